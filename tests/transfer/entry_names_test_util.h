#pragma once
// A stored item as an earlier build left it: every name as it stands (a person's own
// "old.qx_link" stored under that very name) and no record of how the names read.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "transfer/entry_names.h"

namespace stow::test {

// Turns the marked names of the stored tree |root| (this build's) back into the names they
// stand for, as an earlier build stored them, and removes the records: |ext| is the
// encryption suffix of an encrypted item's names (empty for a plain item).
inline void MakeEarlierBuildNames(const std::string& root, const std::string& ext = "") {
  namespace fs = std::filesystem;
  platform::CurrentEnv()->WriteFileRecord(root, transfer::EntryNamesUtil::kEntryNamesRecord, std::nullopt);
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.push_back(e.path());
  constexpr std::string_view kMark = ".qx_file";
  for (const fs::path& p : files) {
    std::string name = p.filename().string();
    std::string tail;
    const size_t edition = name.rfind(".d_");
    if (edition != std::string::npos && name.find_first_not_of("0123456789", edition + 3) == std::string::npos) {
      tail = name.substr(edition);
      name.resize(edition);
    }
    if (!ext.empty() && name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
      tail = ext + tail;
      name.resize(name.size() - ext.size());
    }
    const bool marked = name.size() > 2 * kMark.size() && name.compare(name.size() - kMark.size(), kMark.size(), kMark) == 0;
    if (!marked) continue;
    const std::string base = name.substr(0, name.size() - kMark.size());
    if (!base.ends_with(".qx_link") && !base.ends_with(".qx_file")) continue;
    platform::CurrentEnv()->WriteFileRecord(p.string(), transfer::EntryNamesUtil::kEntryNamesRecord, std::nullopt);
    fs::rename(p, p.parent_path() / (base + tail));
  }
}

}  // namespace stow::test
