/*
 * Turns an entry path into readable data, or into a size and time, and puts a link back in place
 * on restore. OpenEntry and getEntryInfo let getEntryRealName say whether the path means a link or
 * a file, then check that the disk still holds that kind. ReadLink supplies the text that
 * OpenEntry serves from memory, and getIsLinkTarget guards PlaceLink. Nothing is kept between
 * calls, and only the descriptor that OpenEntry returns outlives its call.
 */
#include "transfer/source_entry.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/my_file_path.h"
#include "platform/env.h"
#include "platform/system.h"
#include "transfer/file_mode.h"

namespace stow::transfer::SourceEntryUtil {

namespace {

// Drops the nanoseconds, as PlaceLink does when it sets a time, so a restored link lists with the
// same time it was read with.
core::TDateTime StatTime(const struct stat& st) { return core::UnixToDateTime(st.st_mtim.tv_sec, true); }

// The folder part of |Path| ("." when there is none) and its last element.
void SplitPath(const std::string& Path, std::string* Folder, std::string* Name) {
  // "a/b" splits into "a" and "b", "/b" into "/" and "b". "a/" leaves an empty name, which
  // PlaceLink refuses.
  const size_t slash = Path.find_last_of('/');
  if (slash == std::string::npos) {
    *Folder = ".";
    *Name = Path;
    return;
  }
  *Folder = slash == 0 ? "/" : Path.substr(0, slash);
  *Name = Path.substr(slash + 1);
}

// Written from the start without moving the file's offset: readers read from 0 on.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too: |done| would not advance and the loop would never end.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ReadLink(const std::string& Path, std::string* Target, core::TDateTime* Time) {
  struct stat st{};
  if (::lstat(Path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  // One byte more than the longest target: a longer one (some file systems allow it) is
  // not taken cut short.
  std::string buf(static_cast<size_t>(kMaxLinkSize) + 1, '\0');
  const ssize_t n = ::readlink(Path.c_str(), buf.data(), buf.size());
  // readlink cuts silently and adds no end mark, so a count of 4096, the whole buffer, is the sign
  // of a target that is too long.
  if (n <= 0 || n > kMaxLinkSize) return false;
  buf.resize(static_cast<size_t>(n));
  *Target = std::move(buf);
  if (Time) *Time = StatTime(st);
  return true;
}

bool getIsLinkTarget(const std::string& Target) {
  return !Target.empty() && static_cast<int64_t>(Target.size()) <= kMaxLinkSize &&
         Target.find('\0') == std::string::npos;
}

int OpenEntry(const std::string& EntryPath, struct stat* St) {
  bool is_link = false;
  const std::string path = core::MyFilePath::getEntryRealName(EntryPath, &is_link);
  struct stat st{};
  if (!is_link) {
    // Non-blocking: a pipe that took the file's place must not hold the run.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return -1;
    }
    if (St) *St = st;
    return fd;
  }
  std::string target;
  if (::lstat(path.c_str(), &st) != 0 || !ReadLink(path, &target, nullptr)) return -1;
  const int fd = ::memfd_create("stowhaven-link", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (!WriteAll(fd, target)) {
    ::close(fd);
    return -1;
  }
  if (St) {
    *St = st;
    St->st_mode = S_IFREG | kPrivateFileMode;
    // Taken from the text just read, not from lstat: the link may have been replaced between the
    // two calls, and the size must match the bytes in memory.
    St->st_size = static_cast<off_t>(target.size());
  }
  return fd;
}

bool getEntryInfo(const std::string& EntryPath, int64_t* Size, core::TDateTime* Time) {
  bool is_link = false;
  const std::string path = core::MyFilePath::getEntryRealName(EntryPath, &is_link);
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || (is_link ? !S_ISLNK(st.st_mode) : !S_ISREG(st.st_mode))) return false;
  *Size = static_cast<int64_t>(st.st_size);
  *Time = StatTime(st);
  return true;
}

bool PlaceLink(const std::string& Path, const std::string& Target, core::TDateTime Time, bool SyncFolder) {
  if (!getIsLinkTarget(Target)) return false;
  std::string folder, name;
  SplitPath(Path, &folder, &name);
  if (name.empty()) return false;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  // A short temporary name of its own: it fits wherever the real name fits.
  std::string temp;
  bool made = false;
  for (int attempt = 0; attempt < 8 && !made; ++attempt) {
    temp = std::string(".qx_link_") + platform::RandomHex(4);
    if (::symlinkat(Target.c_str(), dir, temp.c_str()) == 0)
      made = true;
    else if (errno != EEXIST)
      break;
  }
  bool ok = made;
  if (ok) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(core::DateTimeToUnix(Time, true));
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // The time is set before the rename, so the link never shows under its real name with a wrong
    // one. Without AT_SYMLINK_NOFOLLOW the target's time would change instead.
    ok = ::utimensat(dir, temp.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::renameat(dir, temp.c_str(), dir, name.c_str()) == 0;
    if (!ok) ::unlinkat(dir, temp.c_str(), 0);
  }
  ::close(dir);
  // A failed flush also gives false, with the renamed link left standing.
  return ok && (!SyncFolder || platform::CurrentEnv()->SyncDir(folder));
}

}  // namespace stow::transfer::SourceEntryUtil
