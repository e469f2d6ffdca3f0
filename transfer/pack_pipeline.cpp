#include "transfer/pack_pipeline.h"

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

void TApplyThread::Execute() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> lock(Lock);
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

// ---- TPackPipeline ----

TPackPipeline::TPackPipeline(const std::string& WriterName, const std::string& PlacerName)
    : Placer(PlacerName), Writer(WriterName) {}

TPackPipeline::~TPackPipeline() { WaitIdle(); }

void TPackPipeline::Add(std::shared_ptr<TPackJob> Job) {
  Writer.Add([this, Job] {
    try {
      Job->Write();
    } catch (...) {
      // What was written before is still placed, or its temporary names would stay.
    }
    Placer.Add([Job] { Job->Place(); });
  });
}

void TPackPipeline::WaitIdle() {
  Writer.WaitIdle();
  Placer.WaitIdle();
}

void TPackPipeline::WaitWritten() { Writer.WaitIdle(); }

}  // namespace stow::transfer
