#pragma once
// A thread that carries out one job at a time for a run: the run hands it work that may go
// on beside its own (writing or placing a pack, reading the other tree of a comparison).
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "core/debug_thread.h"

namespace stow::transfer {

// A thread that carries out jobs one at a time, in the order they were handed over, with
// at most |Capacity| jobs in hand (the one running included). One thread alone hands jobs
// over (Add); any thread may wait (WaitIdle). A job must catch its own errors; whatever
// escapes is dropped. Freeing the thread waits for every job in hand.
class TApplyThread : public core::TDebugThread {
 public:
  explicit TApplyThread(std::string ClassName, size_t Capacity = 1);
  ~TApplyThread() override;

  // Waits until fewer than Capacity jobs are in hand, then hands |Job| over. Runs it on the
  // caller when the thread cannot be started.
  void Add(std::function<void()> Job);
  // Returns once no job is in hand.
  void WaitIdle();

 protected:
  void Execute() override;

 private:
  const size_t Capacity;
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<std::function<void()>> Jobs;  // the first one runs
};

}  // namespace stow::transfer
