/*
 * Gives the targets one process-wide scratch folder and a fake peer run by its own thread. The
 * first ScratchDir call points the program's environment at that folder, so it has to come before
 * code that reads a data path. PeerFeed makes a socket pair, hands one end to the code under test
 * and lets Pump play the other until Finish wakes and joins it. CheckOnlyChild ends the process
 * when something was written beside the save folder.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/settings.h"
#include "support/test_support.h"

namespace stow::fuzz {

const std::string& ScratchDir() {
  static test::TempDir* dir = [] {
    // Leaked on purpose: removed by the exit handler below, after every target has ended.
    auto* d = new test::TempDir;
    std::filesystem::create_directories(d->Sub("data"));
    ::setenv("STOWHAVEN_DATA_DIR", d->Sub("data").c_str(), 1);
    ::setenv("STOWHAVEN_WEB_ROOT", "", 1);
    ::setenv("STOWHAVEN_BIND_ADDRESS", "127.0.0.1", 1);
    // Comes after the setenv calls, so that the reload sees the new values.
    core::ReloadSettings();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchDir(), ec);
    });
    return d;
  }();
  return dir->path();
}

void ResetDir(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  std::filesystem::create_directories(path, ec);
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

PeerFeed::PeerFeed(std::string bytes) : bytes_(std::move(bytes)) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  peer_fd_ = fds[1];
  if (::pipe2(wake_, O_CLOEXEC) != 0) std::abort();
  ::fcntl(peer_fd_, F_SETFL, ::fcntl(peer_fd_, F_GETFL) | O_NONBLOCK);
  socket_ = std::make_unique<platform::TcpSocket>(fds[0]);
  // Started last, because Pump uses bytes_, peer_fd_ and wake_ from its first step.
  thread_ = std::thread([this] { Pump(); });
}

PeerFeed::~PeerFeed() { Finish(); }

void PeerFeed::Finish() {
  // Set before the wake byte is written, so the pump finds it true when poll returns. A second
  // call, such as the destructor's after an explicit Finish, meets no joinable thread and
  // descriptors of -1.
  done_.store(true);
  if (thread_.joinable()) {
    char one = 1;
    (void)!::write(wake_[1], &one, 1);
    thread_.join();
  }
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (peer_fd_ >= 0) ::close(peer_fd_);
  peer_fd_ = -1;
}

void PeerFeed::Pump() {
  size_t sent = 0;
  bool write_closed = false;
  bool other_closed = false;
  char sink[65536];
  while (!done_.load()) {
    // Holds at once for empty input, so the reader then gets the end of the stream first.
    if (!write_closed && sent == bytes_.size()) {
      ::shutdown(peer_fd_, SHUT_WR);
      write_closed = true;
    }
    // Built anew on each pass, so the peer's revents stay 0 when only the wake pipe is polled.
    // POLLOUT is left out once writing is over, or poll would return at once again and again.
    pollfd fds[2] = {{peer_fd_, static_cast<short>(POLLIN | (write_closed ? 0 : POLLOUT)), 0}, {wake_[0], POLLIN, 0}};
    pollfd& p = fds[0];
    // Once the other end has gone there is nothing to read: wait for Finish alone.
    int rc = ::poll(other_closed ? fds + 1 : fds, other_closed ? 1 : 2, -1);
    if (rc < 0 && errno != EINTR) return;
    if (rc <= 0) continue;
    if (p.revents & (POLLIN | POLLHUP)) {
      ssize_t n = ::recv(peer_fd_, sink, sizeof sink, MSG_DONTWAIT);
      // The other end closed: nothing more will be read or sent.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        if (!write_closed) ::shutdown(peer_fd_, SHUT_WR);
        write_closed = true;
        other_closed = true;
        continue;
      }
    }
    if (!write_closed && (p.revents & POLLOUT)) {
      ssize_t n = ::send(peer_fd_, bytes_.data() + sent, bytes_.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR) write_closed = true;
    }
    if (p.revents & (POLLERR | POLLNVAL)) return;
  }
}

}  // namespace stow::fuzz

namespace stow::fuzz {
void CheckOnlyChild(const std::string& root, const std::string& keep) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(root, ec)) {
    if (e.path().filename() != keep) {
      std::fprintf(stderr, "written outside the save folder: %s\n", e.path().c_str());
      std::abort();
    }
  }
}
}  // namespace stow::fuzz
