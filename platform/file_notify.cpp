/*
 * Watches directories through inotify and lists them, reaching both kinds of target by the same
 * link-refusing walk from a root. A caller adds watches, then loops on Read, which waits on two
 * descriptors: the inotify queue and an eventfd that Stop writes to. Stopping is permanent, since
 * neither the flag nor the eventfd is ever reset.
 */
#include "platform/file_notify.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace stow::platform {
namespace {

// IN_CLOSE_WRITE reports a file once its writer closes it, not at each write. IN_EXCL_UNLINK
// silences entries already unlinked but still open, and IN_ONLYDIR makes adding anything but a
// directory fail.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_CLOSE_WRITE |
                                IN_EXCL_UNLINK | IN_ONLYDIR;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(-1); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the old descriptor before taking the new one, so |fd| must not be the one already held.
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Opens the directory |relative| below |root| one element at a time, each without
// following a link, so that a link swapped in on the way cannot lead outside root.
int OpenBeneath(const std::string& root, const std::string& relative, int flags) {
  // No O_NOFOLLOW here: the root itself may be a link, unlike the elements below it.
  Fd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return -1;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string element = relative.substr(start, end - start);
    start = end + 1;
    // Doubled or trailing slashes yield empty elements: "a//b" opens a, skips one, then opens b.
    if (element.empty()) continue;
    // ".." is no link, so O_NOFOLLOW would let it climb above the root; it has to be refused by
    // name.
    if (element == "." || element == "..") return -1;
    int next = ::openat(dir.get(), element.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    dir.Reset(next);
  }
  if (flags == O_PATH) return dir.Release();
  // "." of the descriptor: the same directory, now opened for reading.
  return ::openat(dir.get(), ".", flags | O_DIRECTORY | O_CLOEXEC);
}

class PosixFileNotify : public FileNotify {
 public:
  PosixFileNotify(int inotify_fd, int stop_fd) : inotify_(inotify_fd), stop_(stop_fd) {}

  int AddWatch(const std::string& root, const std::string& relative) override {
    Fd dir(OpenBeneath(root, relative, O_PATH));
    if (dir.get() < 0) return -1;
    // The descriptor's own entry names exactly the directory opened above.
    const std::string by_fd = "/proc/self/fd/" + std::to_string(dir.get());
    // The /proc entry is itself a link that must be followed to reach the directory, so
    // IN_DONT_FOLLOW cannot be used here. The watch stays with the directory after |dir| closes.
    int wd = ::inotify_add_watch(inotify_.get(), by_fd.c_str(), kWatchMask);
    if (wd < 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
      // No /proc: the path, checked just above, without following its last element.
      const std::string path = relative.empty() ? root : root + "/" + relative;
      wd = ::inotify_add_watch(inotify_.get(), path.c_str(), kWatchMask | IN_DONT_FOLLOW);
    }
    return wd;
  }

  // The kernel answers with an IN_IGNORED event for |wd|, which a later Read hands on like any
  // other.
  void RemoveWatch(int wd) override { ::inotify_rm_watch(inotify_.get(), wd); }

  ReadResult Read(std::vector<FileNotifyEvent>* events, int timeout_ms) override {
    if (stopped_.load()) return ReadResult::kStopped;
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    int n = ::poll(fds, 2, timeout_ms);
    // Checked again because Stop may have come during the wait; it wins over events that are
    // ready, which stay unread.
    if (stopped_.load()) return ReadResult::kStopped;
    // A signal counts as a timeout, so Read can return before |timeout_ms| has passed.
    if (n < 0) return errno == EINTR ? ReadResult::kTimeout : ReadResult::kError;
    if (n == 0 || !(fds[0].revents & POLLIN)) return ReadResult::kTimeout;

    alignas(inotify_event) char buf[64 * 1024];
    bool any = false;
    // A bounded number of reads, so that a steady stream of changes still lets the caller
    // look at its stop request.
    for (int reads = 0; reads < 16; ++reads) {
      ssize_t got = ::read(inotify_.get(), buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR) continue;
        // The descriptor is non-blocking, so EAGAIN means the queue is drained.
        if (errno == EAGAIN) break;
        // Events already appended are reported as such, so that a late failure does not hide them.
        return any ? ReadResult::kEvents : ReadResult::kError;
      }
      if (got == 0) break;
      size_t at = 0;
      while (at + sizeof(inotify_event) <= static_cast<size_t>(got)) {
        inotify_event header;
        std::memcpy(&header, buf + at, sizeof header);
        // |len| counts the zero padding after the name. With a 16-byte header, "a.txt" padded to
        // 16 bytes makes a record of 32; strnlen below cuts the name back to 5 characters.
        const size_t size = sizeof(inotify_event) + header.len;
        if (at + size > static_cast<size_t>(got)) break;
        FileNotifyEvent e;
        e.wd = header.wd;
        e.mask = header.mask;
        e.cookie = header.cookie;
        if (header.len > 0) {
          const char* name = buf + at + sizeof(inotify_event);
          e.name.assign(name, ::strnlen(name, header.len));
        }
        events->push_back(std::move(e));
        any = true;
        at += size;
      }
    }
    return any ? ReadResult::kEvents : ReadResult::kTimeout;
  }

  void Stop() override {
    // The flag is set before the wake-up, so a Read roused by the eventfd is sure to see it.
    stopped_.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(stop_.get(), &one, sizeof one);
  }

 private:
  Fd inotify_;
  Fd stop_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

bool ListBeneath(const std::string& root, const std::string& relative, std::vector<DirEntry>* entries) {
  int fd = OpenBeneath(root, relative, O_RDONLY);
  if (fd < 0) return false;
  // On success the stream owns |fd| and closedir closes it; on failure it is still ours to close.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems leave the type out, so the entry is examined itself, without following a
    // link. If that fails it is still listed, as no directory.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries->push_back({e->d_name, is_dir});
  }
  ::closedir(d);
  return true;
}

std::unique_ptr<FileNotify> NewPosixFileNotify() {
  int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return nullptr;
  int stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop_fd < 0) {
    ::close(inotify_fd);
    return nullptr;
  }
  return std::make_unique<PosixFileNotify>(inotify_fd, stop_fd);
}

}  // namespace stow::platform
