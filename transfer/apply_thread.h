#pragma once
// A thread that carries out one job at a time for a run: the run hands it work that may go
// on beside its own (writing or placing a pack).
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "core/debug_thread.h"

namespace stow::transfer {

// A thread that carries out one job at a time. One thread alone hands jobs over (Add); any
// thread may wait (WaitIdle). A job must catch its own errors; whatever escapes is dropped.
// Freeing the thread waits for the job in hand.
class TApplyThread : public core::TDebugThread {
 public:
  explicit TApplyThread(std::string ClassName);
  ~TApplyThread() override;

  // Waits until the job in hand has ended, then hands |Job| over. Runs it on the caller
  // when the thread cannot be started.
  void Add(std::function<void()> Job);
  // Returns once no job is in hand.
  void WaitIdle();
  // As WaitIdle, for at most |Ms| milliseconds (negative: no bound); true when idle.
  bool WaitIdleFor(int Ms);

 protected:
  void Execute() override;

 private:
  std::mutex Lock;
  std::condition_variable Idle;
  std::function<void()> Job;  // the job in hand; empty when idle
};

}  // namespace stow::transfer
