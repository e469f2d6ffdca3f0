/*
 * Bounds how long a line may take to send. SendLine records the socket and a deadline in a shared
 * table, sends without the lock, then takes its entry out again. One watch thread per guard,
 * started by the first send, sleeps until the earliest deadline and closes sockets that are
 * overdue.
 */
#include "network/relay_send_guard.h"

#include "core/debug_thread.h"

namespace stow::network {

class TRelaySendGuard::TWatchThread : public core::TDebugThread {
 public:
  explicit TWatchThread(TRelaySendGuard* guard) : core::TDebugThread("TRelaySendWatchThread"), guard_(guard) {}
  ~TWatchThread() override { StopAndWait(); }

 protected:
  void Execute() override { guard_->Watch(); }

 private:
  TRelaySendGuard* guard_;  // owns this thread and stops it before it goes
};

TRelaySendGuard::TRelaySendGuard(int timeout_ms) : timeout_ms_(timeout_ms) {}

TRelaySendGuard::~TRelaySendGuard() {
  std::unique_ptr<TWatchThread> thread;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    thread = std::move(thread_);
  }
  cv_.notify_all();
  // Joined with mu_ released: Watch needs the lock to see stop_ and return.
  thread.reset();
}

void TRelaySendGuard::SetTimeoutMs(int timeout_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  // Sends already under way keep the deadline they started with.
  timeout_ms_ = timeout_ms;
}

bool TRelaySendGuard::SendLine(TcpSocket* socket, const std::string& line) {
  if (!socket) return false;
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stop_) return false;
    if (!thread_) {
      thread_ = std::make_unique<TWatchThread>(this);
      thread_->Start();
    }
    id = next_id_++;
    entries_[id] = {socket, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_), false};
  }
  // The watcher may be waiting without a deadline, so it must look at the table again.
  cv_.notify_all();
  bool ok = MySocketUtil::SendString(socket, line) >= 0;
  bool fired;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A send that finished after its deadline still fails, as the watcher has closed the socket.
    fired = entries_[id].fired;
    entries_.erase(id);
  }
  if (!ok || fired) {
    socket->Close();
    return false;
  }
  return true;
}

void TRelaySendGuard::Watch() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    for (auto& [id, e] : entries_) {
      // A fired entry stays until its sender erases it; its past deadline would otherwise keep
      // this loop spinning.
      if (e.fired) continue;
      if (e.deadline <= now) {
        // The entry is removed only under this lock, so the socket is still alive here.
        e.fired = true;
        e.socket->Close();
      } else if (e.deadline < next) {
        next = e.deadline;
      }
    }
    if (next == std::chrono::steady_clock::time_point::max()) {
      cv_.wait(lock);
    } else {
      cv_.wait_until(lock, next);
    }
  }
}

}  // namespace stow::network
