#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/line_budget.h"

namespace stow::platform {
namespace {

void Tune(int fd) {
  int one = 1;
  // Dialogues are strict alternations of short lines: never wait to fill a segment.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
}

bool Resolve(const std::string& host, int port, sockaddr_in* out) {
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  out->sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  ::freeaddrinfo(res);
  return true;
}

int MsUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(std::min<long>(left.count(), 1 << 30));
}

}  // namespace

TcpSocket::TcpSocket(int fd) : fd_(fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (fd >= 0 && ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
    remote_ip_ = ip;
    remote_port_ = ntohs(addr.sin_port);
  }
  if (fd >= 0) Tune(fd);
}

TcpSocket::~TcpSocket() {
  int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void TcpSocket::Close() {
  closed_.store(true);
  int fd = fd_.load();
  // shutdown wakes a reader blocked in another thread; the descriptor is closed with the object.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool TcpSocket::RawSend(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd_.load(), p, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

long TcpSocket::RawRecv(void* data, size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd_.load(), data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

bool TcpSocket::SendAll(const void* data, size_t size) { return fd_.load() >= 0 && RawSend(data, size); }

long TcpSocket::RecvSome(void* data, size_t size) {
  if (size == 0) return 0;
  if (buffer_pos_ < buffer_.size()) {
    size_t n = std::min(size, buffer_.size() - buffer_pos_);
    std::memcpy(data, buffer_.data() + buffer_pos_, n);
    buffer_pos_ += n;
    if (buffer_pos_ == buffer_.size()) {
      buffer_.clear();
      buffer_pos_ = 0;
    }
    return static_cast<long>(n);
  }
  return RawRecv(data, size);
}

int TcpSocket::WaitReadable(int timeout_ms) {
  if (buffer_pos_ < buffer_.size()) return 1;
  int fd = fd_.load();
  if (fd < 0) return -1;
  const int cancel_fd = cancel_fd_.load();
  pollfd p[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
  int rc;
  do {
    rc = ::poll(p, cancel_fd >= 0 ? 2 : 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return -1;
  if (rc == 0) return 0;
  if (cancel_fd >= 0 && p[1].revents) return -1;
  if (p[0].revents & (POLLERR | POLLNVAL)) return -1;
  return 1;  // readable, or closed by the peer (the read then gives 0)
}

TcpSocket::LineStatus TcpSocket::ReadLine(std::string* line, size_t max_bytes,
                                          std::chrono::steady_clock::time_point deadline) {
  line->clear();
  std::optional<LineHold> hold;
  if (!IsProven()) hold.emplace();
  // The rest of the stream is out of step: nothing of it is worth keeping.
  auto too_long = [&] {
    std::string().swap(*line);
    std::string().swap(buffer_);
    buffer_pos_ = 0;
    return LineStatus::kTooLong;
  };
  for (;;) {
    // Take what the buffer holds first.
    if (buffer_pos_ < buffer_.size()) {
      size_t nl = buffer_.find('\n', buffer_pos_);
      size_t end = nl == std::string::npos ? buffer_.size() : nl;
      const size_t need = line->size() + (end - buffer_pos_);
      if (need > max_bytes + 1) return too_long();
      if (need > line->capacity()) {
        // Grown here rather than by append, so that the hold covers what is allocated.
        size_t grow = std::max(need, std::min(line->capacity() * 2, max_bytes + 1));
        if (hold && !hold->Reserve(grow)) {
          grow = need;
          if (!hold->Reserve(grow)) return too_long();
        }
        line->reserve(grow);
      }
      line->append(buffer_, buffer_pos_, end - buffer_pos_);
      buffer_pos_ = nl == std::string::npos ? buffer_.size() : nl + 1;
      if (buffer_pos_ >= buffer_.size()) {
        buffer_.clear();
        buffer_pos_ = 0;
      }
      if (nl != std::string::npos) {
        if (!line->empty() && line->back() == '\r') line->pop_back();
        if (line->size() > max_bytes) return too_long();
        return LineStatus::kOk;
      }
    }
    int w = WaitReadable(MsUntil(deadline));
    if (w == 0) return LineStatus::kTimeout;
    if (w < 0) return LineStatus::kClosed;
    char tmp[65536];
    long n = RawRecv(tmp, sizeof tmp);
    if (n <= 0) return LineStatus::kClosed;
    buffer_.assign(tmp, static_cast<size_t>(n));
    buffer_pos_ = 0;
  }
}

std::unique_ptr<TcpSocket> ConnectTcp(const std::string& host, int port, int timeout_ms,
                                      const std::atomic<bool>* cancel, const std::string& local_address,
                                      int cancel_fd) {
  if (port <= 0 || port > 65535) return nullptr;
  sockaddr_in addr;
  if (!Resolve(host, port, &addr)) return nullptr;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  if (!local_address.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, local_address.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return nullptr;
    }
  }
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return nullptr;
  }
  if (rc != 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (cancel && cancel->load()) {
        ::close(fd);
        return nullptr;
      }
      int left = MsUntil(deadline);
      if (left <= 0) {
        ::close(fd);
        return nullptr;
      }
      pollfd p[2] = {{fd, POLLOUT, 0}, {cancel_fd, POLLIN, 0}};
      int pr = ::poll(p, cancel_fd >= 0 ? 2 : 1, std::min(left, 100));
      if (pr < 0 && errno != EINTR) {
        ::close(fd);
        return nullptr;
      }
      if (pr > 0 && cancel_fd >= 0 && p[1].revents) {
        ::close(fd);
        return nullptr;
      }
      if (pr > 0) break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      ::close(fd);
      return nullptr;
    }
  }
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::make_unique<TcpSocket>(fd);
}

TcpListener::~TcpListener() {
  Close();
  for (int fd : {wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
  int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

bool TcpListener::Listen(const std::string& address, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (address.empty() || address == "0.0.0.0") {
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    return false;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return false;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

std::unique_ptr<TcpSocket> TcpListener::Accept(int timeout_ms) {
  accept_failed_ = false;
  int fd = fd_.load();
  if (fd < 0) return nullptr;
  pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  int rc;
  do {
    rc = ::poll(p, 2, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0 || p[1].revents) return nullptr;
  int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) {
    accept_failed_ = errno != EAGAIN && errno != EINTR && errno != ECONNABORTED;
    return nullptr;
  }
  return std::make_unique<TcpSocket>(c);
}

void TcpListener::Close() {
  if (wake_[1] >= 0) {
    char c = 'q';
    (void)!::write(wake_[1], &c, 1);
  }
}

bool PortAvailable(const std::string& address, int port) {
  TcpListener probe;
  return probe.Listen(address, port);
}

}  // namespace stow::platform
