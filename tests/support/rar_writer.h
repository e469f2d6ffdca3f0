#pragma once
// Small RAR 4 and RAR 5 archives for the listing tests, written from scratch: every entry
// stored as is (no compression), headers with their checksums.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace stow::test {

struct RarEntry {
  std::string name;  // "/" between parts; RAR 4 archives store "\" as their makers do
  std::string data;  // stored unchanged
  bool folder = false;
  // Written as local DOS time in RAR 4 (even seconds) and as UTC Unix time in RAR 5.
  std::time_t mtime = 1623752430;  // 2021-06-15 10:20:30 UTC
  // RAR 4 only: when non-zero the header claims this unpacked size (high words included)
  // with a compressed method, and |data| stands for the packed bytes.
  uint64_t claimed_size = 0;
};

std::string MakeRar4(const std::vector<RarEntry>& entries);
std::string MakeRar5(const std::vector<RarEntry>& entries);

// a.txt ("hello"), docs/ and docs/b.txt ("bee").
std::vector<RarEntry> SampleRarEntries();

}  // namespace stow::test
