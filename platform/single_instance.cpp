/*
 * An flock on one file decides which process owns the folder, and a Unix socket beside it carries
 * requests to that owner. Listen does nothing until TryAcquire has succeeded; it then starts a
 * thread that polls the socket and a wake pipe. NotifyRunning needs no lock, and its message makes
 * that thread run the callback.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace stow::platform {
namespace {

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // A path that would fill sun_path is refused, so at least one zero byte from the memset ends it.
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size());
  return true;
}

}  // namespace

SingleInstance::SingleInstance(std::string folder)
    : lock_path_(folder + "/instance.lock"), socket_path_(folder + "/instance.sock") {}

SingleInstance::~SingleInstance() {
  StopListening();
  for (int fd : {listen_fd_, wake_fd_[0], wake_fd_[1]})
    if (fd >= 0) ::close(fd);
  // Removed while the lock is still held: once that is free, a new copy may bind the same path,
  // and this unlink would delete its socket.
  if (listen_fd_ >= 0) ::unlink(socket_path_.c_str());
  if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
}

void SingleInstance::StopListening() {
  if (!listener_.joinable()) return;
  char c = 'q';
  (void)!::write(wake_fd_[1], &c, 1);
  listener_.join();
}

bool SingleInstance::TryAcquire() {
  if (lock_fd_ >= 0) return true;
  int fd = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The kernel drops this lock when the process ends, even by a crash, so a leftover lock file
  // blocks nobody.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  lock_fd_ = fd;
  return true;
}

void SingleInstance::Listen(std::function<void()> on_show) {
  if (lock_fd_ < 0 || listener_.joinable()) return;
  sockaddr_un addr;
  if (!FillAddress(socket_path_, &addr)) return;
  // Holding the lock means any socket file left here belongs to a copy that has ended.
  ::unlink(socket_path_.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 4) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  ::chmod(socket_path_.c_str(), 0600);
  if (::pipe2(wake_fd_, O_CLOEXEC) != 0) return;
  listener_ = std::thread([this, on_show = std::move(on_show)] {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // Only a short "show" line is understood; anything else is ignored.
      char buf[16] = {};
      pollfd pf{c, POLLIN, 0};
      // A client that connects and stays silent holds the thread for at most a second, which can
      // also delay StopListening.
      ssize_t n = ::poll(&pf, 1, 1000) > 0 ? ::read(c, buf, sizeof buf - 1) : 0;
      ::close(c);
      if (n >= 4 && std::strncmp(buf, "show", 4) == 0 && on_show) on_show();
    }
  });
}

bool SingleInstance::NotifyRunning() {
  sockaddr_un addr;
  if (!FillAddress(socket_path_, &addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // True means the socket took the five bytes; no reply is read, so it does not tell that on_show
  // ran.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::write(fd, "show\n", 5) == 5;
  ::close(fd);
  return ok;
}

}  // namespace stow::platform
