#pragma once
// The storage computer's side of request connections, scripted by the test: the real
// listener and handshake of this process on loopback, then every accepted connection is
// handed to the test, which speaks the storage side's lines itself. Also this process's
// listener for "Restore" back-connections when the test sets that handler.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "network/tcp_conn.h"
#include "platform/socket.h"

namespace stow::test {

class ScriptedStoragePeer {
 public:
  ScriptedStoragePeer() {
    network::AcceptDispatch::SetHandler(network::ConnType::kCloudFileRequest,
                                        [this](std::unique_ptr<platform::TcpSocket> s) {
                                          std::lock_guard<std::mutex> lock(mu_);
                                          accepted_.push_back(std::move(s));
                                          cv_.notify_all();
                                        });
    for (int i = 0; i < 20 && port_ == 0; ++i) {
      int p = FreePort();
      if (p > 0 && listener_.StartListenLan(p)) port_ = p;
    }
  }
  ~ScriptedStoragePeer() {
    listener_.StopListen();
    listener_.StopRun();
    network::AcceptDispatch::ClearHandlers();
  }
  int port() const { return port_; }

  // The next accepted request connection (handshake done), or null after 5 s.
  std::unique_ptr<platform::TcpSocket> Next() {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !accepted_.empty(); })) return nullptr;
    auto s = std::move(accepted_.front());
    accepted_.pop_front();
    return s;
  }
  size_t Accepted() {
    std::lock_guard<std::mutex> lock(mu_);
    return accepted_.size();
  }

  static int FreePort() {
    platform::TcpListener probe;
    if (!probe.Listen("127.0.0.1", 0)) return 0;
    int port = probe.port();
    probe.Close();
    return port;
  }

 private:
  network::TMyListener listener_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<platform::TcpSocket>> accepted_;
};

}  // namespace stow::test
