#pragma once
// The backup queue: items the user or the program asked to back up wait here in arrival
// order, and one worker thread, started on demand, runs them one after another through
// the run job the start-up steps install (a backup run, backup/backup_run.h). The queue
// also carries the two run flags that every part of a run reads to know whether it may
// go on.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/debug_thread.h"

namespace stow::backup {

// One queued job. The class alone tells the kind of run.
class TBackupPathInfo {
 public:
  TBackupPathInfo() = default;
  TBackupPathInfo(const TBackupPathInfo&) = delete;
  TBackupPathInfo& operator=(const TBackupPathInfo&) = delete;
  virtual ~TBackupPathInfo() = default;

  void SetItemInfo(const std::string& desItemID, const std::string& sourcePath) {
    DesItemID = desItemID;
    SourcePath = sourcePath;
  }

  std::string SourcePath;  // the item's source folder or file
  std::string DesItemID;   // a local folder, or "<computer id>:<storage folder>"
};

// The destination is a local folder.
class TLocalBackupPathInfo : public TBackupPathInfo {};

// How a server copies what it stores to another server: the source is a stored path below
// its storage folder CopyRoot, and there is no item of the backup model behind the job.
// The dialogue header names no owner and gives CopyRoot as its source; every path sent is
// cut by the length of CopyRoot + "/" (CopyRoot itself goes out as the empty path), so it
// lands in the same layout below the other server's storage folder. Such a job reads no
// item options (defaults: no encryption, no filters, no editions), and marks, logs or
// announces nothing of an item. It removes at the destination only what the source lacks
// inside the item's own stored path, and only where the versions decided (SetIsItemPath);
// the destination keeps what it removes as the item's editions where it keeps any.
//
// A copy that names the stored item its path belongs to (SetItem) carries this server's
// version of it; the destination answers its own, and the versions decide
// (transfer/item_version.h): a destination holding a later version gets nothing, else it
// is made equal to the source, file times aside; where a version is unknown a destination
// file later than the source's stays.
class TBackupCopyForm {
 public:
  // How a copy ended, told once.
  struct TCopyEnd {
    // The job went through to its end: every file it sent is stored there.
    bool ReachedEnd = false;
    // The destination holds a later version of the item: nothing was sent.
    bool IsDesNewer = false;
    // The destination now holds the copied path as this server does (beyond what only it
    // holds), so it may take the version the copy carried.
    bool IsDesEqual = false;
    // The destination's version of the item as it answered (0: unknown or no answer),
    // whether or not the job went through.
    int64_t DesVersion = 0;
  };
  // Told once: when the run ended, or when the job is freed without having run (not
  // reached its end).
  using TEnded = std::function<void(const TCopyEnd& End)>;
  TBackupCopyForm(std::string CopyRoot, TEnded OnEnded);
  TBackupCopyForm(const TBackupCopyForm&) = delete;
  TBackupCopyForm& operator=(const TBackupCopyForm&) = delete;
  ~TBackupCopyForm();

  // The stored item (owner and backup path) the copied path belongs to, and this server's
  // version of it (0: unknown). Set before the job is queued.
  void SetItem(const std::string& OwnerID, const std::string& BackupPath, int64_t Version) {
    ItemOwnerID = OwnerID;
    ItemBackupPath = BackupPath;
    ItemVersion = Version;
  }
  // The copied path is the item's stored path (not its recycled editions): a destination
  // whose version is older loses what the source lacks.
  void SetIsItemPath(bool Is) { IsItemPath = Is; }
  // The path as the destination is to see it; a path outside CopyRoot is returned as it is.
  std::string getCopyPath(const std::string& Path) const;
  // Set by the run before it ends.
  void SetDesNewer() { IsDesNewer = true; }
  void SetDesEqual() { IsDesEqual = true; }
  void SetDesVersion(int64_t Version) { DesVersion = Version; }
  void Ended(bool ReachedEnd);

  const std::string CopyRoot;
  std::string ItemOwnerID;
  std::string ItemBackupPath;
  int64_t ItemVersion = 0;
  bool IsItemPath = false;

 private:
  TEnded OnEnded;
  std::atomic<bool> IsEnded{false};
  bool IsDesNewer = false;
  bool IsDesEqual = false;
  int64_t DesVersion = 0;
};

// The destination is a storage folder on another computer. A job with a copy form is a
// server's copy; without one it is the client's (or the server's own) backup item.
class TNetworkBackupPathInfo : public TBackupPathInfo {
 public:
  std::unique_ptr<TBackupCopyForm> CopyForm;
};

using TBackupPathList = std::deque<std::unique_ptr<TBackupPathInfo>>;

class TMyBackupHandler;

// The worker. It ends by itself when the queue is empty or shut-down began; the queue
// keeps the object and frees it once it has ended.
class TBackupHandleThread : public core::TDebugThread {
 public:
  explicit TBackupHandleThread(TMyBackupHandler* handler);
  ~TBackupHandleThread() override;

  void StartBackup(TBackupPathInfo& BackupPathInfo);
  void StopBackup(std::unique_ptr<TBackupPathInfo> BackupPathInfo);

 protected:
  void Execute() override;

 private:
  TMyBackupHandler* Handler;  // outlives the thread
};

// The program-wide queue, created and freed by the core (MyBackupHandler). Any thread may
// queue a job; the queue owns it from then on.
class TMyBackupHandler {
 public:
  TMyBackupHandler();
  TMyBackupHandler(const TMyBackupHandler&) = delete;
  TMyBackupHandler& operator=(const TMyBackupHandler&) = delete;
  // Frees the jobs still queued. StopScan must have run when a worker was ever started.
  ~TMyBackupHandler();

  // Appends the job and starts a worker when none is consuming the queue. A job handed to
  // a stopped queue is dropped.
  void AddScanPathInfo(std::unique_ptr<TBackupPathInfo> ScanPathInfo);
  // The oldest job, or null (and the worker is then no longer counted as running).
  std::unique_ptr<TBackupPathInfo> getScanPathInfo();
  // Whether a backup may go on: not stopped by the user and not shutting down.
  bool getIsRun() const { return IsBackupRun.load() && IsRun.load(); }
  // Shut-down: no new jobs; waits until the worker has left its loop.
  void StopScan();

  // The user's stop command clears it; every new worker sets it again.
  std::atomic<bool> IsBackupRun{true};
  std::atomic<bool> IsRun{true};

  // Waiting jobs (for diagnostics and tests).
  size_t getQueueCount();
  bool getIsCreateThread();

  // What a worker does with one job: the start-up steps set the backup run, tests of the
  // queue their own; without one a job only ends. Must be set while no worker runs.
  using TRunJob = std::function<void(TBackupPathInfo&)>;
  void SetRunJob(TRunJob run) { RunJob = std::move(run); }

 private:
  friend class TBackupHandleThread;
  void WorkerEnded(bool by_shut_down);
  void ReapThreads(bool wait);

  std::mutex ThreadLock;  // guards ScanPathList, IsCreateThread and the thread objects
  TBackupPathList ScanPathList;
  bool IsCreateThread = false;
  TBackupHandleThread* BackupHandleThread = nullptr;  // the latest worker (not owned here)
  std::vector<std::unique_ptr<TBackupHandleThread>> ThreadList;  // workers not yet freed
  TRunJob RunJob;
};

extern TMyBackupHandler* MyBackupHandler;

}  // namespace stow::backup
