#pragma once
// Permission bits in tests: a file's own, those a stored copy keeps beside it, and the umask
// for a scope (what a restore gives back must not depend on it).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "transfer/file_mode.h"

namespace stow::test {

// The mode bits of |path| (setuid, setgid and sticky included); 07777 when it is missing.
inline uint32_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<uint32_t>(st.st_mode & 07777) : 07777;
}

inline std::optional<uint32_t> StoredModeOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  std::optional<uint32_t> mode = transfer::FileModeUtil::ReadStoredMode(fd);
  if (fd >= 0) ::close(fd);
  return mode;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// A folder of a backed-up tree with its bits; |known| false: stored without the record of
// them, as an earlier build stored folders.
struct ModeFolder {
  const char* rel;
  uint32_t mode;
  bool known = true;
};

// Private, group-readable, passable only, open, and one inside another.
inline std::vector<ModeFolder> ModeFolders() {
  return {{"m700", 0700}, {"m750", 0750}, {"m750/inner", 0700}, {"m711", 0711}, {"m755", 0755}};
}

// Each folder below |root| with one file named after it, then its bits.
inline void MakeModeFolders(const std::string& root, const std::vector<ModeFolder>& folders) {
  for (const ModeFolder& f : folders) PutFile(root + "/" + f.rel + "/f.txt", f.rel);
  for (const ModeFolder& f : folders) ::chmod((root + "/" + f.rel).c_str(), f.mode);
}

// Restores |folders| with |restore| (to the folder it is given) under umask 022, to new
// folders and over folders in place (0751): new ones get their sources' bits (0700 where
// unknown), those in place keep theirs, and every file comes back.
inline void ExpectFolderBitsRestored(const std::string& save_root, const std::vector<ModeFolder>& folders,
                                     const std::function<void(const std::string& save)>& restore) {
  const ScopedUmask mask(022);
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over folders in place" : "to new folders");
    const std::string save = save_root + (existing ? "/existing" : "/new");
    if (existing) {
      for (const ModeFolder& f : folders) {
        std::filesystem::create_directories(save + "/" + f.rel);
        ::chmod((save + "/" + f.rel).c_str(), 0751);
      }
    }
    restore(save);
    for (const ModeFolder& f : folders) {
      EXPECT_TRUE(ReadFile(save + "/" + f.rel + "/f.txt") == f.rel) << f.rel;
      const uint32_t want = existing ? 0751u : f.known ? f.mode : 0700u;
      EXPECT_EQ(ModeOf(save + "/" + f.rel), want) << std::oct << f.rel;
    }
  }
}

// Restores each of |folders| on its own (|restore| with its path below the item and the
// folder it goes to) under umask 022, to a new folder and over one in place (0751): a new
// one gets its source's bits (0700 where unknown), one in place keeps its own.
inline void ExpectFoldersRestoredAloneGetTheirBits(
    const std::string& save_root, const std::vector<ModeFolder>& folders,
    const std::function<void(const std::string& rel, const std::string& save)>& restore) {
  const ScopedUmask mask(022);
  for (const bool existing : {false, true}) {
    for (size_t i = 0; i < folders.size(); ++i) {
      const ModeFolder& f = folders[i];
      SCOPED_TRACE(std::string(f.rel) + (existing ? " restored alone into a folder in place" : " restored alone"));
      const std::string save = save_root + (existing ? "/alone-existing-" : "/alone-new-") + std::to_string(i);
      if (existing) {
        std::filesystem::create_directories(save);
        ::chmod(save.c_str(), 0751);
      }
      restore(f.rel, save);
      EXPECT_TRUE(ReadFile(save + "/f.txt") == f.rel);
      EXPECT_EQ(ModeOf(save), existing ? 0751u : f.known ? f.mode : 0700u) << std::oct;
    }
  }
}

}  // namespace stow::test
