/*
 * Runs queued requests on a background worker that is started on demand. AddRestorePath stores a
 * request and starts a worker unless one holds the IsCreateThread flag; the worker then loops
 * through the operator, which takes requests with getRestorePath and handles them. ThreadLock
 * guards the request list, the flag with its owner, the running count and the thread lists. The
 * named queues fetch their operator from a table of makers, so a maker has to be set before its
 * queue is constructed.
 */
#include "restore/queue/restore_queue.h"

#include <chrono>
#include <exception>
#include <map>

#include "core/daily_log.h"

namespace stow::restore {

TMyRestoreDownHandler* MyRestoreDownHandler = nullptr;
TMyRestoreExplorerHandler* MyRestoreExplorerHandler = nullptr;
TMyRestoreSearchHandler* MyRestoreSearchHandler = nullptr;
TMyRestorePreviewHandler* MyRestorePreviewHandler = nullptr;

namespace {
// The worker running on this thread, so that a stop hook knows whether the queue still
// counts it.
thread_local const TRestoreHandleThread* tls_worker = nullptr;
}  // namespace

// ---- worker ----

// Runs the queue's requests until it is empty or no longer runs. The queue keeps the
// object and frees it once it has ended.
class TRestoreHandleThread : public core::TDebugThread {
 public:
  TRestoreHandleThread(TMyRestoreHandler* handler, TRestoreFileOperator* op)
      : core::TDebugThread("TRestoreHandleThread"), Handler(handler), Operator(op) {}
  // Waits here, in the derived destructor, because Execute still uses the members of this class.
  ~TRestoreHandleThread() override { StopAndWait(); }

 protected:
  void Execute() override {
    // Has to be set before any hook runs and cleared after the last one, since StopRestoreHandle
    // compares it with the flag's owner.
    tls_worker = this;
    try {
      // A failed start is logged and the requests are still tried.
      Operator->StartRestoreHandle();
    } catch (const std::exception& e) {
      core::WriteLog(Handler->QueueName + " start: " + e.what());
    }
    for (;;) {
      bool handled = false;
      try {
        // Asked before each request, so a stopped queue finishes the current request and leaves
        // the rest in the list.
        if (!Operator->ReadIsRun()) break;
        handled = Operator->ReastoreHandle();
      } catch (const std::exception& e) {
        // The request is freed with the exception; the next one still runs.
        core::WriteLog(Handler->QueueName + " request: " + e.what());
        // Counts as handled so that the loop goes on; false would end the worker with requests
        // still waiting.
        handled = true;
      } catch (...) {
        handled = true;
      }
      if (!handled) break;
    }
    try {
      Operator->StopRestoreHandle();
    } catch (const std::exception& e) {
      core::WriteLog(Handler->QueueName + " stop: " + e.what());
    }
    // Comes after the stop hook, because StopRun takes a count of zero to mean that the workers
    // are done with the operator.
    Handler->WorkerEnded();
    tls_worker = nullptr;
  }

 private:
  TMyRestoreHandler* Handler;       // outlives the thread
  TRestoreFileOperator* Operator;   // owned by the queue
};

// ---- operator base ----

void TRestoreFileOperator::StopRestoreHandle() {
  // Gives the flag back for a worker that left with requests still queued; otherwise
  // AddRestorePath would go on believing that a worker is there to take them. On a thread that is
  // no worker, tls_worker is null and matches no owner.
  if (!MyRestoreHandler) return;
  std::lock_guard<std::mutex> lock(MyRestoreHandler->ThreadLock);
  // A worker that found the queue empty gave the flag up already, and a later worker may
  // own it by now; one that still holds it left because the queue stopped running.
  if (MyRestoreHandler->IsCreateThread && MyRestoreHandler->CreateThreadOwner == tls_worker) {
    MyRestoreHandler->IsCreateThread = false;
    MyRestoreHandler->CreateThreadOwner = nullptr;
  }
}

bool TRestoreFileOperator::ReadIsRun() { return MyRestoreHandler && MyRestoreHandler->getIsRun(); }

// False means that there was nothing to take, which ends the worker. The request is already off
// the list when it is handled, so one that throws is freed and not tried again.
bool TRestoreFileOperator::ReastoreHandle() {
  if (!MyRestoreHandler) return false;
  std::unique_ptr<TRestorePathInfo> request = MyRestoreHandler->getRestorePath();
  if (!request) return false;
  RestorePathHandle(*request);
  return true;
}

// ---- kinds ----

namespace {
std::mutex g_makers_mu;
std::map<TRestoreQueueKind, TRestoreFileOperatorMaker> g_makers;
}  // namespace

// Replaces an earlier maker of the same kind; queues that already have their operator keep it.
void SetRestoreFileOperatorMaker(TRestoreQueueKind Kind, TRestoreFileOperatorMaker Maker) {
  std::lock_guard<std::mutex> lock(g_makers_mu);
  g_makers[Kind] = std::move(Maker);
}

std::unique_ptr<TRestoreFileOperator> TMyRestoreHandler::MakeFileOperator(TRestoreQueueKind Kind) {
  TRestoreFileOperatorMaker maker;
  {
    std::lock_guard<std::mutex> lock(g_makers_mu);
    auto it = g_makers.find(Kind);
    // The maker is copied under the lock but called after it is released, so a maker may itself
    // use the table without a deadlock.
    if (it != g_makers.end()) maker = it->second;
  }
  return maker ? maker() : nullptr;
}

// ---- queue ----

TMyRestoreHandler::TMyRestoreHandler() = default;

// Clearing IsRun first lets each worker leave after its current request. The operator is freed
// only after the wait, as workers hold a plain pointer to it.
TMyRestoreHandler::~TMyRestoreHandler() {
  IsRun = false;
  // No worker may outlive the queue and operator it reads, however long it takes.
  ReapThreads(true);
  std::lock_guard<std::mutex> lock(ThreadLock);
  RestorePathList.clear();
  RestoreFileOperator.reset();
}

// Meant to be called before the first request, because a running worker keeps the pointer to the
// operator it was started with.
void TMyRestoreHandler::SetFileOperator(std::unique_ptr<TRestoreFileOperator> Operator) {
  RestoreFileOperator = std::move(Operator);
  if (RestoreFileOperator) RestoreFileOperator->SetMyRestoreHandler(this);
}

void TMyRestoreHandler::AddRestorePath(std::unique_ptr<TRestorePathInfo> Request) {
  // A request refused here is freed on return, and the caller is not told.
  if (!Request || !IsRun || !RestoreFileOperator) return;
  std::lock_guard<std::mutex> lock(ThreadLock);
  RestorePathList.push_back(std::move(Request));
  ReapThreads(false);
  // The flag's holder will still see the new request: it gives the flag up only under this same
  // lock, on finding the list empty.
  if (IsCreateThread) return;
  auto thread = std::make_unique<TRestoreHandleThread>(this, RestoreFileOperator.get());
  IsCreateThread = true;
  CreateThreadOwner = thread.get();
  RestoreHandleThread = thread.get();
  // Can pass 1 for a moment, when an earlier worker has given up the flag but is still in its stop
  // hook.
  ++RunningCount;
  ThreadList.push_back(std::move(thread));
  // Resumed last, once the flag, owner, count and list all describe the new worker.
  RestoreHandleThread->Resume();
}

std::unique_ptr<TRestorePathInfo> TMyRestoreHandler::getRestorePath() {
  std::lock_guard<std::mutex> lock(ThreadLock);
  // Finding the list empty and giving up the flag happen under one lock. Were they apart, a
  // request added in between would start no worker and be left lying.
  if (RestorePathList.empty()) {
    IsCreateThread = false;
    CreateThreadOwner = nullptr;
    return nullptr;
  }
  std::unique_ptr<TRestorePathInfo> request = std::move(RestorePathList.front());
  RestorePathList.pop_front();
  return request;
}

bool TMyRestoreHandler::getIsRun() const { return IsRun.load() && IsRestoreRun.load(); }

void TMyRestoreHandler::WorkerEnded() {
  {
    std::lock_guard<std::mutex> lock(ThreadLock);
    --RunningCount;
  }
  WorkerEndCond.notify_all();
}

// Waits at most StopWaitMs for the count to reach zero. On a timeout the threads stay in their
// lists, and the destructor waits for them without a limit. IsRun stays false, so later requests
// are dropped.
void TMyRestoreHandler::StopRun() {
  IsRun = false;
  bool ended;
  {
    std::unique_lock<std::mutex> lock(ThreadLock);
    ended = WorkerEndCond.wait_for(lock, std::chrono::milliseconds(StopWaitMs), [this] { return RunningCount == 0; });
  }
  if (!ended) {
    core::WriteLog(QueueName + ".StopRun: a worker is still running after " + std::to_string(StopWaitMs) + " ms");
    return;
  }
  ReapThreads(true);
}

// Takes ownership of a thread that is not counted in RunningCount; it is freed by a later reap
// once it has finished.
void TMyRestoreHandler::AddHelperThread(std::unique_ptr<core::TDebugThread> Thread) {
  if (!Thread) return;
  std::lock_guard<std::mutex> lock(ThreadLock);
  ReapThreads(false);
  HelperThreadList.push_back(std::move(Thread));
}

size_t TMyRestoreHandler::getQueueCount() {
  std::lock_guard<std::mutex> lock(ThreadLock);
  return RestorePathList.size();
}

int32_t TMyRestoreHandler::getRunningCount() {
  std::lock_guard<std::mutex> lock(ThreadLock);
  return RunningCount;
}

bool TMyRestoreHandler::getIsCreateThread() {
  std::lock_guard<std::mutex> lock(ThreadLock);
  return IsCreateThread;
}

// The caller must hold ThreadLock when wait is false and must not hold it when wait is true, as
// that branch locks the mutex itself.
void TMyRestoreHandler::ReapThreads(bool wait) {
  if (wait) {
    std::vector<std::unique_ptr<TRestoreHandleThread>> workers;
    std::vector<std::unique_ptr<core::TDebugThread>> helpers;
    {
      std::lock_guard<std::mutex> lock(ThreadLock);
      workers.swap(ThreadList);
      helpers.swap(HelperThreadList);
      RestoreHandleThread = nullptr;
    }
    // The waits run outside the lock because an ending worker needs it in WorkerEnded; holding it
    // here would block both sides.
    for (auto& t : workers) t->WaitFor();
    for (auto& t : helpers) t->WaitFor();
    return;
  }
  for (auto it = ThreadList.begin(); it != ThreadList.end();) {
    if ((*it)->Finished()) {
      // The plain pointer is cleared before erase frees the thread it refers to.
      if (it->get() == RestoreHandleThread) RestoreHandleThread = nullptr;
      it = ThreadList.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = HelperThreadList.begin(); it != HelperThreadList.end();) {
    if ((*it)->Finished())
      it = HelperThreadList.erase(it);
    else
      ++it;
  }
}

// Without a maker for its kind the queue has no operator, and AddRestorePath then drops every
// request. The same holds for the three queues below.
TMyRestoreDownHandler::TMyRestoreDownHandler() {
  QueueName = "TMyRestoreDownHandler";
  SetFileOperator(MakeFileOperator(TRestoreQueueKind::Down));
}

TMyRestoreExplorerHandler::TMyRestoreExplorerHandler() {
  QueueName = "TMyRestoreExplorerHandler";
  SetFileOperator(MakeFileOperator(TRestoreQueueKind::Explorer));
}

TMyRestoreSearchHandler::TMyRestoreSearchHandler() {
  QueueName = "TMyRestoreSearchHandler";
  SetFileOperator(MakeFileOperator(TRestoreQueueKind::Search));
}

TMyRestorePreviewHandler::TMyRestorePreviewHandler() {
  QueueName = "TMyRestorePreviewHandler";
  SetFileOperator(MakeFileOperator(TRestoreQueueKind::Preview));
}

}  // namespace stow::restore
