#pragma once
// Permission bits in tests: a file's own, those a stored copy keeps beside it, and the umask
// for a scope (what a restore gives back must not depend on it).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace stow::test
