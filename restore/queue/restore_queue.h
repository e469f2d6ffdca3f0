#pragma once
// The four restore request queues (restore jobs, browse, search, preview) and the request
// objects handed to them. A queue knows requests and the file operator that handles them,
// not what the operator runs: each kind's operator is made by the maker the start-up wiring
// installed for the kind (WireRestoreQueues in restore/restore_steps.h) before the queue of
// the kind is made; a queue made without one drops its requests.
//
// A queue owns its requests from AddRestorePath on. The first request on an idle queue
// starts one worker thread, which runs the kind's start hook once, takes the requests in
// arrival order and hands each to the kind's file operator, and ends (after the stop hook)
// as soon as the queue is empty or stopped. Because the worker clears IsCreateThread under
// the lock in the same step in which it finds the list empty, a request added later always
// starts a new worker. Requests still queued when a worker ends because the queue was
// stopped by the user stay queued and run first when the next request arrives.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/debug_thread.h"

namespace stow::restore {

// ---- requests: the class tells the kind and whether the source is local ----

class TRestorePathInfo {
 public:
  virtual ~TRestorePathInfo() = default;
  void SetItemInfo(const std::string& restore_path, const std::string& owner_id, const std::string& restore_from) {
    RestorePath = restore_path;
    OwnerID = owner_id;
    RestoreFrom = restore_from;
  }
  std::string RestorePath;  // the backed-up path on the owner's computer
  std::string OwnerID;      // "My Computer" for backups of this computer
  std::string RestoreFrom;  // a local destination folder, or "<computer id>:<storage folder>"
};

class TRestoreDownloadInfo : public TRestorePathInfo {};
class TLocalRestorePathInfo : public TRestoreDownloadInfo {};
class TNetworkRestorePathInfo : public TRestoreDownloadInfo {};

class TRestoreAdvancePathInfo : public TRestorePathInfo {
 public:
  void SetEncryptedInfo(bool is_encrypted, const std::string& password_ext) {
    IsEncrypted = is_encrypted;
    PasswordExt = password_ext;
  }
  bool IsEncrypted = false;
  std::string PasswordExt;  // the encryption suffix of stored names
};

class TRestoreExplorerInfo : public TRestoreAdvancePathInfo {
 public:
  void SetExplorerInfo(bool is_file, bool is_deleted) {
    IsFile = is_file;
    IsDeleted = is_deleted;
  }
  void SetIsSearch(bool is_search) { IsSearch = is_search; }
  bool IsFile = false;
  bool IsDeleted = false;
  bool IsSearch = false;  // asked from the explorer's search tab
};
class TLocalRestoreExplorerInfo : public TRestoreExplorerInfo {};
class TNetworkRestoreExplorerInfo : public TRestoreExplorerInfo {};

class TRestoreSearchInfo : public TRestoreAdvancePathInfo {
 public:
  void SetSearchInfo(bool is_file, bool has_deleted) {
    IsFile = is_file;
    HasDeleted = has_deleted;
  }
  void SetSearchName(const std::string& search_name) { SearchName = search_name; }
  bool IsFile = false;
  bool HasDeleted = false;
  std::string SearchName;  // a name mask
};
class TLocalRestoreSearchInfo : public TRestoreSearchInfo {};
class TNetworkRestoreSearchInfo : public TRestoreSearchInfo {};

class TRestorePreviewInfo : public TRestoreAdvancePathInfo {
 public:
  void SetDeletedInfo(bool is_deleted, int32_t edition_num) {
    IsDeleted = is_deleted;
    EditionNum = edition_num;
  }
  void SetPassword(const std::string& password) { Password = password; }
  bool IsDeleted = false;
  int32_t EditionNum = 0;
  std::string Password;  // as typed; never logged
};
class TLocalRestorePreviewInfo : public TRestorePreviewInfo {};
class TNetworkRestorePreviewInfo : public TRestorePreviewInfo {};

// ---- queues ----

class TMyRestoreHandler;

// What a queue's worker does with its requests; one per queue. Its hooks run on the worker
// thread; a worker that is just ending may still run its stop hook while the next one starts.
class TRestoreFileOperator {
 public:
  virtual ~TRestoreFileOperator() = default;
  virtual void StartRestoreHandle() {}
  // Base: when the worker left because the queue no longer runs (stopped by the user or
  // shut down), the queue counts no worker any more, so the next request starts one.
  // Overrides call it last.
  virtual void StopRestoreHandle();
  // One request; a request of a class the kind does not take is ignored.
  virtual void RestorePathHandle(TRestorePathInfo& Request) = 0;
  bool ReadIsRun();
  // Takes one request and handles it; false when the queue was empty.
  bool ReastoreHandle();
  void SetMyRestoreHandler(TMyRestoreHandler* handler) { MyRestoreHandler = handler; }

 protected:
  TMyRestoreHandler* MyRestoreHandler = nullptr;  // the queue that owns this operator
};

// The kinds of queue, each with the maker of its file operator.
enum class TRestoreQueueKind { Down, Explorer, Search, Preview };
using TRestoreFileOperatorMaker = std::function<std::unique_ptr<TRestoreFileOperator>()>;
void SetRestoreFileOperatorMaker(TRestoreQueueKind Kind, TRestoreFileOperatorMaker Maker);

class TRestoreHandleThread;

class TMyRestoreHandler {
 public:
  TMyRestoreHandler();
  TMyRestoreHandler(const TMyRestoreHandler&) = delete;
  TMyRestoreHandler& operator=(const TMyRestoreHandler&) = delete;
  // Stops and waits (see StopRun) before freeing what is still queued.
  virtual ~TMyRestoreHandler();

  // Queues the request and starts a worker when none exists. After StopRun the request is
  // not queued and is freed here.
  void AddRestorePath(std::unique_ptr<TRestorePathInfo> Request);
  // The next request, or none (then IsCreateThread is cleared in the same locked step).
  std::unique_ptr<TRestorePathInfo> getRestorePath();
  // IsRun and IsRestoreRun.
  bool getIsRun() const;
  // Refuses further requests, then waits for the worker to end, at most kStopWaitMs; a
  // worker still running then is logged and left to end by itself (the destructor waits
  // for it).
  void StopRun();
  static constexpr int kStopWaitMs = 10000;
  // Tests shorten the wait.
  void SetStopWaitMs(int ms) { StopWaitMs = ms; }

  std::atomic<bool> IsRun{true};
  // The current run's flag: cleared by the user's stop buttons (restore-job and search
  // queues), set again by their start hooks.
  std::atomic<bool> IsRestoreRun{true};

  // A helper thread of a run (the overwrite question's) that may outlive the run: kept
  // here, freed once it has ended, waited for by the destructor. Must already be started.
  void AddHelperThread(std::unique_ptr<core::TDebugThread> Thread);

  // For diagnostics and tests.
  size_t getQueueCount();
  bool getIsCreateThread();
  // Workers that have not yet run their stop hook to the end.
  int32_t getRunningCount();

 protected:
  // Called once by the subclass constructor, with the name the log uses for the queue.
  void SetFileOperator(std::unique_ptr<TRestoreFileOperator> Operator);
  // The installed maker's operator of the kind (none when no maker is installed).
  static std::unique_ptr<TRestoreFileOperator> MakeFileOperator(TRestoreQueueKind Kind);
  std::string QueueName = "TMyRestoreHandler";

 private:
  friend class TRestoreFileOperator;
  friend class TRestoreHandleThread;
  // The worker's last step.
  void WorkerEnded();
  // Frees the thread objects that have ended (all of them, waiting, when |wait|). Not
  // waiting needs ThreadLock held; waiting must not.
  void ReapThreads(bool wait);

  int StopWaitMs = kStopWaitMs;
  std::mutex ThreadLock;  // everything below
  std::condition_variable WorkerEndCond;
  std::deque<std::unique_ptr<TRestorePathInfo>> RestorePathList;
  bool IsCreateThread = false;
  // The worker that IsCreateThread stands for; only it may clear the flag in its stop hook.
  const TRestoreHandleThread* CreateThreadOwner = nullptr;
  int32_t RunningCount = 0;  // workers that have not yet run their last step
  TRestoreHandleThread* RestoreHandleThread = nullptr;  // the last worker started
  std::vector<std::unique_ptr<TRestoreHandleThread>> ThreadList;  // workers not yet freed
  std::vector<std::unique_ptr<core::TDebugThread>> HelperThreadList;
  std::unique_ptr<TRestoreFileOperator> RestoreFileOperator;
};

class TMyRestoreDownHandler : public TMyRestoreHandler {
 public:
  TMyRestoreDownHandler();
};
class TMyRestoreExplorerHandler : public TMyRestoreHandler {
 public:
  TMyRestoreExplorerHandler();
};
class TMyRestoreSearchHandler : public TMyRestoreHandler {
 public:
  TMyRestoreSearchHandler();
};
class TMyRestorePreviewHandler : public TMyRestoreHandler {
 public:
  TMyRestorePreviewHandler();
};

// Created and freed by the restore start-up and shut-down steps; null before and after.
extern TMyRestoreDownHandler* MyRestoreDownHandler;
extern TMyRestoreExplorerHandler* MyRestoreExplorerHandler;
extern TMyRestoreSearchHandler* MyRestoreSearchHandler;
extern TMyRestorePreviewHandler* MyRestorePreviewHandler;

}  // namespace stow::restore
