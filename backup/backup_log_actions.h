#pragma once
// The backup log window's preview and restore buttons: each request becomes an action on
// the program-wide log queue (MyBackupLogHandler). Its worker carries the actions out one
// at a time: it looks on the item's destination for the logged version of the file (the
// current stored copy, or a deleted edition with the logged time) and hands it to the
// restore side, or tells the log window that the file no longer exists.
//
// The restore side is reached through BackupLogRestoreHooks (an empty hook does nothing).
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "backup/backup_engine.h"
#include "backup/backup_log.h"
#include "core/date_time.h"
#include "core/debug_thread.h"
#include "platform/socket.h"
#include "transfer/scan_compare.h"

namespace stow::backup {

// ---- what the restore side gets ----

struct TRestorePreviewParams {
  std::string RestorePath;  // the file's source path
  std::string OwnerID;      // this computer
  std::string RestoreFrom;  // the destination id
  bool IsDeleted = false;
  int32_t EditionNum = 0;
  bool IsEncrypted = false;
  std::string Password, PasswordExt;
};

struct TRestoreDownAddParams {
  std::string RestorePath;
  std::string OwnerPcID;
  std::string RestoreFrom;
  std::string OwnerName;
  bool IsFile = true;
  bool IsDeleted = false;
  int32_t EditionNum = 0;
  bool IsEncrypt = false;
  std::string Password;
  int32_t FileCount = -1;
  int64_t FileSize = 0;
  std::string SavePath;
  // A deleted folder's: the editions chosen below it (path, number), filed with the job
  // before it is queued.
  std::vector<std::pair<std::string, int32_t>> FileEditions;
};

struct BackupLogRestoreHooks {
  std::function<void(const TRestorePreviewParams&)> PreviewLocal;    // RestorePreviewUserApi
  std::function<void(const TRestorePreviewParams&)> PreviewNetwork;
  std::function<void(const TRestoreDownAddParams&)> AddLocalItem;    // RestoreDownUserApi
  std::function<void(const TRestoreDownAddParams&)> AddNetworkItem;
};
void SetBackupLogRestoreHooks(BackupLogRestoreHooks hooks);

// ---- actions ----

class TLogPathInfo : public TBackupPathInfo {
 public:
  void SetFileInfo(const std::string& file_path, core::TDateTime file_time) {
    FilePath = file_path;
    FileTime = file_time;
  }
  std::string FilePath;
  core::TDateTime FileTime = 0;
};

class TPreviewLogInfo : public TLogPathInfo {};
class TLocalPreviewLogInfo : public TPreviewLogInfo {};
class TNetworkPreviewLogInfo : public TPreviewLogInfo {};
class TRestoreLogInfo : public TLogPathInfo {};
class TLocalRestoreLogInfo : public TRestoreLogInfo {};
class TNetworkRestoreLogInfo : public TRestoreLogInfo {};

using TLogPathList = std::deque<std::unique_ptr<TLogPathInfo>>;

// ---- carrying out one action ----

class TBackupLogStartHandle {
 public:
  TBackupLogStartHandle() = default;
  TBackupLogStartHandle(const TBackupLogStartHandle&) = delete;
  TBackupLogStartHandle& operator=(const TBackupLogStartHandle&) = delete;
  virtual ~TBackupLogStartHandle() = default;

  // |info| must outlive the handle.
  void SetLogPathInfo(TLogPathInfo* info);
  virtual void Update();

 protected:
  virtual void HandleLogFile() = 0;
  // The current stored copy exists and has the logged time.
  virtual bool ReadIsCurrentExist() = 0;
  virtual void ReadDeletedList() = 0;
  void FindDeletedEdition();
  // The stored name of FilePath (with the encryption suffix when encrypted).
  std::string getStoredName(const std::string& path) const;
  TRestorePreviewParams getPreviewParams() const;
  TRestoreDownAddParams getRestoreParams() const;

  TLogPathInfo* LogPathInfo = nullptr;
  std::string DesItemID, SourcePath, FilePath;
  core::TDateTime FileTime = 0;
  bool IsEncryted = false;
  std::string Password, PasswordExt;
  bool IsExist = false;
  bool IsDeleted = false;
  int32_t EditionNum = 0;
  std::unique_ptr<transfer::TScanFileHash> ScanFileHash;
};

class TLocalLogHandle : public TBackupLogStartHandle {
 protected:
  bool ReadIsCurrentExist() override;
  void ReadDeletedList() override;
};

class TLocalPreviewLogHandle : public TLocalLogHandle {
 protected:
  void HandleLogFile() override;
};

class TLocalRestoreLogHandle : public TLocalLogHandle {
 protected:
  void HandleLogFile() override;
};

// Opens an item dialogue through the backup connection pool.
class TNetworkLogHandle : public TBackupLogStartHandle {
 public:
  void Update() override;

 protected:
  bool ReadIsCurrentExist() override;
  void ReadDeletedList() override;

  platform::TcpSocket* TcpSocket = nullptr;  // owned by Update while it runs
};

class TNetworkPreviewLogHandle : public TNetworkLogHandle {
 protected:
  void HandleLogFile() override;
};

class TNetworkRestoreLogHandle : public TNetworkLogHandle {
 protected:
  void HandleLogFile() override;
};

// ---- the queue ----

class TMyBackupLogHandler;

// The worker; ends when the queue is empty or stopped. The queue frees it once it has ended.
class TBackupLogHandleThread : public core::TDebugThread {
 public:
  explicit TBackupLogHandleThread(TMyBackupLogHandler* handler);
  ~TBackupLogHandleThread() override;
  void StartHandle(TLogPathInfo* LogPathInfo);

 protected:
  void Execute() override;

 private:
  TMyBackupLogHandler* Handler;  // outlives the thread
};

class TMyBackupLogHandler {
 public:
  TMyBackupLogHandler() = default;
  TMyBackupLogHandler(const TMyBackupLogHandler&) = delete;
  TMyBackupLogHandler& operator=(const TMyBackupLogHandler&) = delete;
  // Stops (StopScan) and frees the actions still queued.
  ~TMyBackupLogHandler();

  // Takes the action; dropped once StopScan began.
  void AddLogPathInfo(std::unique_ptr<TLogPathInfo> LogPathInfo);
  // The oldest action, or null (the worker is then no longer counted as running).
  std::unique_ptr<TLogPathInfo> getLogPathInfo();
  bool getIsRun() const { return IsRun.load(); }
  // Shut-down: no new actions; waits until the worker has left its loop (it finishes the
  // action in hand, leaving the rest queued).
  void StopScan();

  size_t getQueueCount();
  bool getIsCreateThread();

  std::atomic<bool> IsRun{true};

 private:
  friend class TBackupLogHandleThread;
  void WorkerEnded();
  void ReapThreads(bool wait);

  std::mutex ThreadLock;  // LogPathList, IsCreateThread, the thread objects
  TLogPathList LogPathList;
  bool IsCreateThread = false;
  TBackupLogHandleThread* BackupLogHandleThread = nullptr;
  std::vector<std::unique_ptr<TBackupLogHandleThread>> ThreadList;
};

// Created and freed by the core's backup steps; null before and after.
extern TMyBackupLogHandler* MyBackupLogHandler;

// The log window's buttons: each queues one action on MyBackupLogHandler (nothing when
// there is none).
namespace BackupLogReadApi {
void LocalPreview(const TBackupLogReadParams& Params);
void NetworkPreview(const TBackupLogReadParams& Params);
void LocalRestore(const TBackupLogReadParams& Params);
void NetworkRestore(const TBackupLogReadParams& Params);
}  // namespace BackupLogReadApi

}  // namespace stow::backup
