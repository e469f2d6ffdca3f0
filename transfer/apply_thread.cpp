/*
 * Passes jobs through a single slot, Job, guarded by Lock. Add waits for the slot to empty, fills
 * it and wakes the worker; Execute runs the job and empties the slot. Idle is signalled after each
 * emptying, which releases the waiters.
 */
#include "transfer/apply_thread.h"

#include <chrono>
#include <utility>

namespace stow::transfer {

TApplyThread::TApplyThread(std::string ClassName) : TDebugThread(std::move(ClassName)) {}

TApplyThread::~TApplyThread() {
  WaitIdle();
  StopAndWait();
}

void TApplyThread::Add(std::function<void()> NewJob) {
  WaitIdle();
  {
    std::lock_guard<std::mutex> lock(Lock);
    Job = std::move(NewJob);
  }
  try {
    Resume();
    return;
  } catch (...) {
  }
  // Resume threw, so the job is taken back out of the slot and run here.
  std::function<void()> here;
  {
    std::lock_guard<std::mutex> lock(Lock);
    here.swap(Job);
  }
  Idle.notify_all();
  try {
    if (here) here();
  } catch (...) {
  }
}

void TApplyThread::WaitIdle() {
  std::unique_lock<std::mutex> lock(Lock);
  Idle.wait(lock, [this] { return !Job; });
}

bool TApplyThread::WaitIdleFor(int Ms) {
  if (Ms < 0) {
    WaitIdle();
    return true;
  }
  std::unique_lock<std::mutex> lock(Lock);
  return Idle.wait_for(lock, std::chrono::milliseconds(Ms), [this] { return !Job; });
}

void TApplyThread::Execute() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> lock(Lock);
      // Copied, not moved: Job must stay set while the work runs, since waiters take an empty Job
      // for idle.
      job = Job;
    }
    if (!job) {
      // A stop is only asked for once no job is in hand (see the destructor).
      if (Terminated()) return;
      WaitForWake();
      continue;
    }
    try {
      job();
    } catch (...) {
    }
    {
      std::lock_guard<std::mutex> lock(Lock);
      Job = nullptr;
    }
    Idle.notify_all();
  }
}

}  // namespace stow::transfer
