#include "transfer/apply_thread.h"

#include <utility>

namespace stow::transfer {

TApplyThread::TApplyThread(std::string ClassName, size_t capacity)
    : TDebugThread(std::move(ClassName)), Capacity(capacity > 0 ? capacity : 1) {}

TApplyThread::~TApplyThread() {
  WaitIdle();
  StopAndWait();
}

void TApplyThread::Add(std::function<void()> Job) {
  {
    std::unique_lock<std::mutex> lock(Lock);
    Changed.wait(lock, [this] { return Jobs.size() < Capacity; });
    Jobs.push_back(std::move(Job));
  }
  try {
    Resume();
    return;
  } catch (...) {
  }
  // No thread: the job runs here. The ones before it ran here too, so it is the only one.
  std::function<void()> here;
  {
    std::lock_guard<std::mutex> lock(Lock);
    here = std::move(Jobs.back());
    Jobs.pop_back();
  }
  Changed.notify_all();
  try {
    if (here) here();
  } catch (...) {
  }
}

void TApplyThread::WaitIdle() {
  std::unique_lock<std::mutex> lock(Lock);
  Changed.wait(lock, [this] { return Jobs.empty(); });
}

void TApplyThread::Execute() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> lock(Lock);
      if (!Jobs.empty()) job = Jobs.front();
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
    job = nullptr;
    {
      std::lock_guard<std::mutex> lock(Lock);
      Jobs.pop_front();
    }
    Changed.notify_all();
  }
}

}  // namespace stow::transfer
