/*
 * Runs queued backup jobs one at a time on a worker thread that lives only while there is work.
 * Adding a job starts a worker if IsCreateThread is false. The worker pulls jobs until it gets
 * null, and the same locked step that finds the queue empty clears that flag, so a job added later
 * starts a new worker. IsRun ends the loop, while IsBackupRun is left to the jobs and picks the
 * closing notice. A copy form reports its outcome through one callback, at the latest from its
 * destructor.
 */
#include "backup/backup_engine.h"

#include <chrono>
#include <exception>
#include <thread>

#include "backup/backup_progress_api.h"
#include "core/my_file_path.h"
#include "core/web_report.h"

namespace stow::backup {

TMyBackupHandler* MyBackupHandler = nullptr;

// ---- copy form ----

TBackupCopyForm::TBackupCopyForm(std::string copy_root, TEnded on_ended)
    : CopyRoot(std::move(copy_root)), OnEnded(std::move(on_ended)) {}

TBackupCopyForm::~TBackupCopyForm() { Ended(false); }

// With CopyRoot "/store", "/store/a/b" gives "a/b" and "/store" gives an empty path. "/storeX/a"
// comes back whole, because the compared prefix includes the separator.
std::string TBackupCopyForm::getCopyPath(const std::string& Path) const {
  const std::string root = core::MyFilePath::getPath(CopyRoot);
  if (Path == CopyRoot || Path == root) return {};
  if (Path.size() > root.size() && Path.compare(0, root.size(), root) == 0) return Path.substr(root.size());
  return Path;
}

void TBackupCopyForm::Ended(bool ReachedEnd) {
  // The first call wins: after a run's Ended(true), the destructor's Ended(false) does nothing.
  if (IsEnded.exchange(true)) return;
  if (!OnEnded) return;
  TCopyEnd end;
  end.ReachedEnd = ReachedEnd;
  // Newer beats equal: with both set, only IsDesNewer is told.
  end.IsDesNewer = end.ReachedEnd && IsDesNewer;
  end.IsDesEqual = end.ReachedEnd && !IsDesNewer && IsDesEqual;
  end.DesVersion = DesVersion;
  // This also runs from the destructor, where an escaping exception would terminate the program.
  try {
    OnEnded(end);
  } catch (...) {
  }
}

// ---- worker ----

TBackupHandleThread::TBackupHandleThread(TMyBackupHandler* handler)
    : core::TDebugThread("TBackupHandleThread"), Handler(handler) {}

TBackupHandleThread::~TBackupHandleThread() { StopAndWait(); }

void TBackupHandleThread::StartBackup(TBackupPathInfo& BackupPathInfo) {
  if (Handler->RunJob) Handler->RunJob(BackupPathInfo);
}

// Takes ownership, so the job is freed on return, and a copy form it still holds reports its end
// then.
void TBackupHandleThread::StopBackup(std::unique_ptr<TBackupPathInfo> BackupPathInfo) {
  BackupItemAppApi::SetStopBackup(BackupPathInfo->DesItemID, BackupPathInfo->SourcePath);
}

void TBackupHandleThread::Execute() {
  BackupItemAppApi::BackupStart();
  Handler->IsBackupRun = true;
  // The loop tests only the shut-down flag: after the user's stop every queued job is still
  // taken, ends at its first cancel check and is closed, so no item stays marked running.
  while (Handler->IsRun) {
    std::unique_ptr<TBackupPathInfo> job = Handler->getScanPathInfo();
    if (!job) break;
    try {
      StartBackup(*job);
    } catch (const std::exception& e) {
      core::MyWebDebug::AddItem("Backup File Error", e.what());
    } catch (...) {
      core::MyWebDebug::AddItem("Backup File Error", "unknown error");
    }
    // Kept apart from the run's try, so a job that threw is still closed.
    try {
      StopBackup(std::move(job));
    } catch (...) {
    }
  }
  if (Handler->IsBackupRun)
    BackupItemAppApi::BackupStop();
  else
    BackupItemAppApi::BackupPause();
  // A loop ended by IsRun leaves IsCreateThread set, and StopScan polls until it clears.
  if (!Handler->IsRun) Handler->WorkerEnded(true);
}

// ---- queue ----

TMyBackupHandler::TMyBackupHandler() = default;

TMyBackupHandler::~TMyBackupHandler() {
  IsRun = false;
  ReapThreads(true);
  std::lock_guard<std::mutex> lock(ThreadLock);
  ScanPathList.clear();
}

void TMyBackupHandler::AddScanPathInfo(std::unique_ptr<TBackupPathInfo> ScanPathInfo) {
  if (!IsRun || !ScanPathInfo) return;
  std::lock_guard<std::mutex> lock(ThreadLock);
  ScanPathList.push_back(std::move(ScanPathInfo));
  if (!IsCreateThread) {
    // Set under the lock before the start, so two callers adding at once cannot both start a
    // worker.
    IsCreateThread = true;
    ReapThreads(false);
    auto thread = std::make_unique<TBackupHandleThread>(this);
    BackupHandleThread = thread.get();
    ThreadList.push_back(std::move(thread));
    BackupHandleThread->Start();
  }
}

std::unique_ptr<TBackupPathInfo> TMyBackupHandler::getScanPathInfo() {
  std::lock_guard<std::mutex> lock(ThreadLock);
  if (ScanPathList.empty()) {
    IsCreateThread = false;
    return nullptr;
  }
  std::unique_ptr<TBackupPathInfo> job = std::move(ScanPathList.front());
  ScanPathList.pop_front();
  return job;
}

void TMyBackupHandler::WorkerEnded(bool by_shut_down) {
  std::lock_guard<std::mutex> lock(ThreadLock);
  if (by_shut_down) IsCreateThread = false;
}

void TMyBackupHandler::StopScan() {
  // Must not be called from the worker: the wait below lasts until that worker has left its loop.
  IsRun = false;
  while (getIsCreateThread()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ReapThreads(true);
}

size_t TMyBackupHandler::getQueueCount() {
  std::lock_guard<std::mutex> lock(ThreadLock);
  return ScanPathList.size();
}

bool TMyBackupHandler::getIsCreateThread() {
  std::lock_guard<std::mutex> lock(ThreadLock);
  return IsCreateThread;
}

// Frees the worker objects whose thread has ended (all of them, waiting, when |wait|).
// Called with ThreadLock held when not waiting; never from a worker of this queue.
void TMyBackupHandler::ReapThreads(bool wait) {
  if (wait) {
    std::vector<std::unique_ptr<TBackupHandleThread>> threads;
    {
      // The list is swapped out and waited for without the lock, since an ending worker needs
      // ThreadLock in getScanPathInfo or WorkerEnded and would deadlock.
      std::lock_guard<std::mutex> lock(ThreadLock);
      threads.swap(ThreadList);
      BackupHandleThread = nullptr;
    }
    for (auto& t : threads) t->WaitFor();
    return;
  }
  for (auto it = ThreadList.begin(); it != ThreadList.end();) {
    if ((*it)->Finished()) {
      if (it->get() == BackupHandleThread) BackupHandleThread = nullptr;
      it = ThreadList.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace stow::backup
