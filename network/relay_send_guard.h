#pragma once
// Writes lines on relay links with a time-out. A peer that stops reading would otherwise
// hold its sender for as long as the system keeps the connection open, and on the master
// every forwarding queued behind it. When the time runs out the socket is closed, which
// ends that link (its receive loop finds it closed).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "network/socket_util.h"

namespace stow::network {

inline constexpr int kRelaySendTimeoutMs = 60 * 1000;

class TRelaySendGuard {
 public:
  explicit TRelaySendGuard(int timeout_ms = kRelaySendTimeoutMs);
  ~TRelaySendGuard();
  TRelaySendGuard(const TRelaySendGuard&) = delete;
  TRelaySendGuard& operator=(const TRelaySendGuard&) = delete;

  void SetTimeoutMs(int timeout_ms);
  // Sends |line| and CR LF. False when the send failed or ran out of time; in both cases
  // the socket has been closed. |socket| must stay alive until the call returns; callers
  // serialise their own sends on one socket.
  bool SendLine(TcpSocket* socket, const std::string& line);

 private:
  class TWatchThread;
  struct Entry {
    TcpSocket* socket;
    std::chrono::steady_clock::time_point deadline;
    bool fired;
  };
  void Watch();

  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::map<uint64_t, Entry> entries_;
  uint64_t next_id_ = 1;
  int timeout_ms_;
  bool stop_ = false;
  std::unique_ptr<TWatchThread> thread_;  // started with the first send
};

}  // namespace stow::network
