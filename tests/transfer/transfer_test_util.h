#pragma once
// Connected socket pairs for dialogue tests, and a socket that cuts the connection after a
// byte budget (the peer then sees a closed connection, as after a cable pull).
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/socket.h"

namespace stow::test {

class CutSocket : public platform::TcpSocket {
 public:
  // Negative budgets never cut.
  CutSocket(int fd, int64_t send_budget, int64_t recv_budget)
      : TcpSocket(fd), send_left_(send_budget), recv_left_(recv_budget) {}

 protected:
  bool RawSend(const void* data, size_t size) override {
    if (send_left_ >= 0) {
      if (static_cast<int64_t>(size) > send_left_) {
        TcpSocket::RawSend(data, static_cast<size_t>(send_left_));
        send_left_ = 0;
        Cut();
        return false;
      }
      send_left_ -= static_cast<int64_t>(size);
    }
    return TcpSocket::RawSend(data, size);
  }
  long RawRecv(void* data, size_t size) override {
    if (recv_left_ == 0) {
      Cut();
      return 0;
    }
    if (recv_left_ > 0 && static_cast<int64_t>(size) > recv_left_) size = static_cast<size_t>(recv_left_);
    long n = TcpSocket::RawRecv(data, size);
    if (recv_left_ > 0 && n > 0) recv_left_ -= n;
    return n;
  }

 private:
  void Cut() { ::shutdown(fd(), SHUT_RDWR); }
  std::atomic<int64_t> send_left_;
  std::atomic<int64_t> recv_left_;
};

struct SocketPair {
  std::unique_ptr<platform::TcpSocket> a, b;
};

// Two connected stream sockets; either end may be a CutSocket.
inline SocketPair MakeSocketPair(int64_t a_send_budget = -1, int64_t a_recv_budget = -1,
                                 int64_t b_send_budget = -1, int64_t b_recv_budget = -1) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
  SocketPair p;
  p.a = std::make_unique<CutSocket>(fds[0], a_send_budget, a_recv_budget);
  p.b = std::make_unique<CutSocket>(fds[1], b_send_budget, b_recv_budget);
  return p;
}

// Runs |peer| on a thread of its own while |self| runs here; joins before returning.
template <typename Self, typename Peer>
void RunBoth(Self&& self, Peer&& peer) {
  std::thread t(std::forward<Peer>(peer));
  self();
  t.join();
}

}  // namespace stow::test
