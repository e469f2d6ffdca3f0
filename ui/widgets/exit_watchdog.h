#pragma once
// Ends the process when the exit sequence has not finished in time: it counts waits of
// 100 ms on its own thread from construction until the destructor says the exit is done.
// A stall past the limit is an error: it is logged and the process ends with a non-zero
// code (or the given callback runs instead, for tests).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace stow::ui {

class TExitWatchdog {
 public:
  using Clock = std::function<std::chrono::milliseconds()>;
  // |now| reads the time the limit is measured in (the steady clock when empty);
  // |stalled| runs once when the limit has passed (log and end the process when empty).
  explicit TExitWatchdog(std::chrono::milliseconds limit, Clock now = {}, std::function<void()> stalled = {});
  // The exit finished: the watchdog stops without acting (unless it already did).
  ~TExitWatchdog();
  TExitWatchdog(const TExitWatchdog&) = delete;
  TExitWatchdog& operator=(const TExitWatchdog&) = delete;

  // Wakes the watchdog to look at the clock at once (tests that move their clock).
  void Poke();
  // Whether the limit passed and the stall action ran.
  bool Fired();

 private:
  std::chrono::milliseconds limit_;
  Clock now_;
  std::function<void()> stalled_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace stow::ui
