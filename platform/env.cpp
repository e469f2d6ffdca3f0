#include "platform/env.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/system.h"

namespace stow::platform {
namespace {

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  ~PosixWritableFile() override { Close(); }

  bool Append(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  bool AppendFrom(int fd, int64_t offset, int64_t count, bool* read_failed) override {
    *read_failed = false;
    while (count > 0) {
      loff_t from = offset;
      ssize_t n = ::copy_file_range(fd, &from, fd_, nullptr, static_cast<size_t>(count), 0);
      if (n < 0 && errno == EINTR) continue;
      // Not between these two (another file system, a file opened for appending): the
      // bytes go through memory.
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF))
        return WritableFile::AppendFrom(fd, offset, count, read_failed);
      if (n < 0) {
        // Which side failed is not told; a source that still reads is not the one.
        char probe;
        *read_failed = ::pread(fd, &probe, 1, offset) != 1;
        return false;
      }
      if (n == 0) {
        *read_failed = true;  // the source ended early
        return false;
      }
      offset += n;
      count -= n;
    }
    return true;
  }
  void BeginSync() override {
    if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  bool Sync() override { return fd_ >= 0 && ::fsync(fd_) == 0; }
  bool Close() override {
    if (fd_ < 0) return true;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_;
};

class PosixEnvImpl final : public Env {
 public:
  std::unique_ptr<WritableFile> NewWritableFile(const std::string& path, bool append) override {
    return NewWritableFileWithMode(path, append, 0600);
  }

  std::unique_ptr<WritableFile> NewWritableFileWithMode(const std::string& path, bool append, uint32_t Mode) override {
    const mode_t mode = static_cast<mode_t>(Mode & 0777);
    int fd;
    if (append) {
      // Non-blocking, so that a pipe planted at the name cannot hold the writer.
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
      struct stat st;
      if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
      }
    } else {
      // Whatever stands at the name goes first: writing through a link, or truncating a
      // file that is linked elsewhere, would change data outside the writer's folder. The
      // name is mostly free, so the removal is tried only when it is not.
      const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
      fd = ::open(path.c_str(), flags, mode);
      if (fd < 0 && errno == EEXIST) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return nullptr;
        fd = ::open(path.c_str(), flags, mode);
      }
    }
    if (fd < 0) return nullptr;
    return std::make_unique<PosixWritableFile>(fd);
  }

  bool ReadFileToString(const std::string& path, std::string* out) override {
    out->clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    bool ok = true;
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      if (n == 0) break;
      out->append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
  }

  bool RenameFile(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }

  bool RenameNoReplace(const std::string& from, const std::string& to) override {
#ifdef SYS_renameat2
    long rc = ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1 /*RENAME_NOREPLACE*/);
    if (rc == 0) return true;
    if (errno != ENOSYS && errno != EINVAL) return false;
#endif
    // Filesystems without renameat2: a hard link fails when |to| exists.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
  }

  bool RemoveFile(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

  bool FileExists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  bool SyncDir(const std::string& dir) override {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
  }

  bool SyncFileSystem(const std::string& dir) override {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
  }

  bool TruncateFile(const std::string& path, int64_t size) override {
    if (size < 0) return false;
    int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= size;
    if (ok && st.st_size > size) ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    return ok;
  }

  bool SetFileTime(const std::string& path, int64_t unix_seconds) override {
    // Not following is enough: a link at |path| gets its own time, nothing beyond it changes.
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(unix_seconds);
    times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
  }

  bool SetFileMode(const std::string& path, uint32_t Mode) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(Mode & 07777), AT_SYMLINK_NOFOLLOW) == 0;
  }

  std::optional<std::string> ReadFileRecord(int fd, const std::string& name) override {
    if (fd < 0) return std::nullopt;
    // Records of ours are a few bytes; anything longer is not one.
    char value[64];
    const ssize_t n = ::fgetxattr(fd, ("user." + name).c_str(), value, sizeof value);
    if (n < 0) return std::nullopt;
    return std::string(value, static_cast<size_t>(n));
  }

  bool WriteFileRecord(const std::string& path, const std::string& name,
                       const std::optional<std::string>& value) override {
    const std::string key = "user." + name;
    // The l-forms act on a link itself, where user records are refused.
    if (!value) return ::lremovexattr(path.c_str(), key.c_str()) == 0 || errno == ENODATA;
    return ::lsetxattr(path.c_str(), key.c_str(), value->data(), value->size(), 0) == 0;
  }

  bool KeepsFileRecords(const std::string& path) override {
    // A file system without user values refuses to read any (listing them may still pass).
    return ::lgetxattr(path.c_str(), "user.stowhaven.probe", nullptr, 0) >= 0 || errno != ENOTSUP;
  }

  bool SyncFileSystem(int fd) override { return fd >= 0 && ::syncfs(fd) == 0; }

  bool SyncData(int fd) override { return fd >= 0 && ::fdatasync(fd) == 0; }
};

std::atomic<Env*> g_env{nullptr};

std::string DirOf(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

}  // namespace

bool WritableFile::AppendFrom(int fd, int64_t offset, int64_t count, bool* read_failed) {
  *read_failed = false;
  std::string buf;
  while (count > 0) {
    buf.resize(static_cast<size_t>(std::min<int64_t>(count, 524288)));
    ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *read_failed = true;
      return false;
    }
    if (!Append(std::string_view(buf.data(), static_cast<size_t>(n)))) return false;
    offset += n;
    count -= n;
  }
  return true;
}

bool Env::SyncFileSystem(const std::string& dir) { return PosixEnv()->SyncFileSystem(dir); }

bool Env::TruncateFile(const std::string& path, int64_t size) { return PosixEnv()->TruncateFile(path, size); }

bool Env::SetFileTime(const std::string& path, int64_t unix_seconds) {
  return PosixEnv()->SetFileTime(path, unix_seconds);
}

bool Env::SetFileMode(const std::string& path, uint32_t Mode) { return PosixEnv()->SetFileMode(path, Mode); }

std::optional<std::string> Env::ReadFileRecord(int fd, const std::string& name) {
  return PosixEnv()->ReadFileRecord(fd, name);
}

bool Env::WriteFileRecord(const std::string& path, const std::string& name, const std::optional<std::string>& value) {
  return PosixEnv()->WriteFileRecord(path, name, value);
}

bool Env::KeepsFileRecords(const std::string& path) { return PosixEnv()->KeepsFileRecords(path); }

bool Env::SyncFileSystem(int fd) { return PosixEnv()->SyncFileSystem(fd); }

bool Env::SyncData(int fd) { return PosixEnv()->SyncData(fd); }

namespace {
bool RunSerially(size_t count, const std::function<bool(size_t)>& step) {
  bool ok = true;
  for (size_t i = 0; i < count; ++i) ok = step(i) && ok;
  return ok;
}
}  // namespace

bool FileBatchFlush::FlushFiles(const ForEach& Run) {
  const ForEach run = Run ? Run : ForEach(RunSerially);
  // Every file's data on its way to the disk before the first flush: that one then commits
  // the whole batch's metadata and the later ones find it done. Starting a write does not
  // wait, so one thread does it (many only contend for the same queue).
  for (int fd : fds_) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  Env* env = CurrentEnv();
  bool ok = run(fds_.size(), [this, env](size_t i) { return env->SyncData(fds_[i]); });
  for (int fd : fds_) ok = ::close(fd) == 0 && ok;
  fds_.clear();
  return ok;
}

void FileBatchFlush::AddFolder(const std::string& dir) {
  if (folder_set_.insert(dir).second) folders_.push_back(dir);
}

bool FileBatchFlush::FlushFolders(const ForEach& Run) {
  Env* env = CurrentEnv();
  // Each folder flush waits for the disk; flushes under way together are served together.
  const ForEach run = Run ? Run : ForEach(RunSerially);
  const bool ok = run(folders_.size(), [this, env](size_t i) { return env->SyncDir(folders_[i]); });
  folders_.clear();
  folder_set_.clear();
  return ok;
}

void FileBatchFlush::Clear() {
  for (int fd : fds_) ::close(fd);
  fds_.clear();
  folders_.clear();
  folder_set_.clear();
}

Env* PosixEnv() {
  static PosixEnvImpl env;
  return &env;
}

Env* CurrentEnv() {
  Env* e = g_env.load();
  return e ? e : PosixEnv();
}

void SetEnv(Env* env) { g_env.store(env); }

bool WriteFileAtomically(const std::string& path, std::string_view data, bool keep_backup) {
  Env* env = CurrentEnv();
  std::string tmp = path + ".tmp" + RandomHex(4);
  auto file = env->NewWritableFile(tmp, false);
  if (!file) return false;
  bool ok = file->Append(data) && file->Sync();
  ok = file->Close() && ok;
  if (!ok) {
    env->RemoveFile(tmp);
    return false;
  }
  if (keep_backup && env->FileExists(path)) {
    // Keep the previous good file: a hard link leaves |path| in place until the rename.
    std::string bak = path + ".bak";
    env->RemoveFile(bak);
    if (::link(path.c_str(), bak.c_str()) != 0) {
      std::string prev;
      if (env->ReadFileToString(path, &prev)) {
        auto bf = env->NewWritableFile(bak, false);
        if (bf) {
          bf->Append(prev);
          bf->Sync();
          bf->Close();
        }
      }
    }
  }
  if (!env->RenameFile(tmp, path)) {
    env->RemoveFile(tmp);
    return false;
  }
  env->SyncDir(DirOf(path));
  return true;
}

}  // namespace stow::platform
