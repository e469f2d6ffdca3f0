/*
 * Ends the process when an exit takes longer than a limit. A thread started by the constructor
 * checks the clock until the destructor stops it or the limit passes and stalled_ runs.
 */
#include "ui/widgets/exit_watchdog.h"

#include <cstdlib>
#include <string>

#include "core/daily_log.h"

namespace stow::ui {

TExitWatchdog::TExitWatchdog(std::chrono::milliseconds limit, Clock now, std::function<void()> stalled)
    : limit_(limit), now_(std::move(now)), stalled_(std::move(stalled)) {
  if (!now_) {
    now_ = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    };
  }
  if (!stalled_) {
    stalled_ = [limit] {
      // 5000 ms is logged as "5 seconds", 1500 ms as "1500 ms".
      const std::string span = limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " seconds"
                                                         : std::to_string(limit.count()) + " ms";
      core::WriteLog("Exit did not finish within " + span + "; ending the process");
      // _Exit runs no destructors or atexit handlers, which could hang again.
      std::_Exit(3);
    };
  }
  const std::chrono::milliseconds start = now_();
  thread_ = std::thread([this, start] {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
      if (now_() - start >= limit_) {
        fired_ = true;
        // Unlocked first, so that Fired() can be called while stalled_ runs.
        lock.unlock();
        stalled_();
        return;
      }
      // Poke cuts this wait short, so a replaced clock is read at once.
      cv_.wait_for(lock, std::chrono::milliseconds(100));
    }
  });
}

TExitWatchdog::~TExitWatchdog() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void TExitWatchdog::Poke() { cv_.notify_all(); }

bool TExitWatchdog::Fired() {
  std::lock_guard<std::mutex> lock(mu_);
  return fired_;
}

}  // namespace stow::ui
