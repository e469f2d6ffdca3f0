#pragma once
// One backup run: a job taken from the backup queue becomes a run that reads the item's
// settings once, checks the destination, resumes interrupted files, scans and compares
// the source with the destination, applies the results and, when everything arrived,
// marks the item completed and announces it.
//
// Local and network destinations go through the same steps; an operator object chosen
// once per run supplies the destination check, the completion and the classes that
// compare, resume and apply for its kind of destination. The network kind plugs in
// through SetNetworkRunFactory (see below); without it a network job ends at once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup/file_type_stats.h"
#include "core/date_time.h"
#include "core/file_filter.h"
#include "platform/socket.h"
#include "transfer/local_copy.h"
#include "transfer/scan_compare.h"

namespace stow::backup {

using platform::TcpSocket;

class TBackupPathInfo;
class TBackupCopyForm;
class TBackupParamsData;
class TBackupFolderCompareHandler;
class TBackupFileCompareHandler;
class TBackupContinuesHandler;
class TFileBackupHandler;

// Whether the run may go on: the queue's run flags, and (read from the model at most once
// a second) whether the item still exists; a copy has no item, so only the flags count.
// Shared by the threads of one run.
class TBackupCancelReader {
 public:
  TBackupCancelReader();
  virtual ~TBackupCancelReader() = default;
  TBackupCancelReader(const TBackupCancelReader&) = delete;
  TBackupCancelReader& operator=(const TBackupCancelReader&) = delete;

  virtual void SetParams(const TBackupParamsData& Params);
  virtual bool getIsRun();

  std::string DesItemID;
  std::string SourcePath;
  bool IsCheckItem = true;

 private:
  std::atomic<int64_t> ScanTime;  // steady-clock milliseconds of the last model read
};

// The run's parameters, built by the start handle and read by every handler of the run.
class TBackupParamsData {
 public:
  TBackupParamsData() = default;
  virtual ~TBackupParamsData() = default;
  TBackupParamsData(const TBackupParamsData&) = delete;
  TBackupParamsData& operator=(const TBackupParamsData&) = delete;

  std::string DesItemID;
  std::string SourcePath;
  bool IsFile = false;
  bool IsEncrypted = false;
  std::string Password;
  std::string ExtPassword;  // ".e_XXX" of the password; empty when not encrypted
  bool IsSaveDeleted = false;
  int32_t KeepDeletedCount = 0;
  core::TFileFilterList IncludeFilterList;
  core::TFileFilterList ExcludeFilterList;
  transfer::TSpeedReader* SpeedReader = nullptr;                 // owned by the start handle
  TBackupCancelReader* BackupCancelReader = nullptr;   // owned by the start handle
  TBackupAnalyzer* BackupAnalyzer = nullptr;           // owned by the start handle
  const TBackupCopyForm* CopyForm = nullptr;           // the job's, for a server's copy
};

// The path of |Path| as the run sends it: cut below the copy root for a copy, else as is.
std::string getSendPath(const TBackupParamsData& Params, const std::string& Path);

// The parameters of a network run: the connection borrowed from the backup connection
// pool for the whole run, and when a keep-alive was last sent on it.
class TNetworkBackupParamsData : public TBackupParamsData {
 public:
  platform::TcpSocket* TcpSocket = nullptr;  // not owned; returned to the pool at the end
  core::TDateTime HeartBeatTime = 0;
};

// A network run also stops when its connection is gone.
class TNetworkBackupCancelReader : public TBackupCancelReader {
 public:
  void SetParams(const TBackupParamsData& Params) override;
  bool getIsRun() override;

  platform::TcpSocket* TcpSocket = nullptr;  // not owned
};

// The kind of destination of a run.
class TBackupOperater {
 public:
  virtual ~TBackupOperater() = default;

  virtual void SetParams(TBackupParamsData* Params);
  virtual bool getDesItemIsAvailable() = 0;
  virtual void SetBackupCompleted() = 0;
  virtual std::unique_ptr<TBackupFileCompareHandler> CreaterFileCompareHandler() = 0;
  virtual std::unique_ptr<TBackupFolderCompareHandler> CreaterFolderCompareHandler() = 0;
  virtual std::unique_ptr<TBackupContinuesHandler> CreaterContinuesHandler() = 0;
  virtual std::unique_ptr<TFileBackupHandler> CreaterFileBackupHandler() = 0;

  std::string DesItemID;
  std::string SourcePath;
  bool IsFile = false;

 protected:
  TBackupParamsData* Params = nullptr;  // the run's; outlives the operator's use
};

// A folder on this computer. The folder itself must exist: only folders below it are
// created, so an unplugged drive never fills the file system its mount point is on.
class TLocalBackupOperater : public TBackupOperater {
 public:
  bool getDesItemIsAvailable() override;
  void SetBackupCompleted() override;
  std::unique_ptr<TBackupFileCompareHandler> CreaterFileCompareHandler() override;
  std::unique_ptr<TBackupFolderCompareHandler> CreaterFolderCompareHandler() override;
  std::unique_ptr<TBackupContinuesHandler> CreaterContinuesHandler() override;
  std::unique_ptr<TFileBackupHandler> CreaterFileBackupHandler() override;
};

// Runs the steps of one run; see Update.
class TBackupProcessHandle {
 public:
  void SetBackupParamsData(TBackupParamsData* Params);
  void SetBackupOperator(TBackupOperater* Operator) { BackupOperator = Operator; }
  // "Backup Start", destination, source, "Continues", "Scanning", space figures,
  // "Backuping", completion; stops at the first step that fails or is cancelled.
  virtual void Update();
  virtual ~TBackupProcessHandle() = default;

  int32_t TotalCount = 0;
  int64_t TotalSize = 0;
  int64_t TotalCompleted = 0;
  int32_t NewBackupCount = 0;
  std::vector<std::string> NewBackupFileList;
  // Source folders that could not be read in this run's scan.
  std::vector<std::string> UnreadFolderList;
  // Every result was handed over with the run still allowed to go on.
  bool IsReachedEnd = false;

 protected:
  bool CheckSourceExist();
  bool RunContinues();
  bool ScanSource();
  bool IsCopy() const;
  void ScanFile();
  bool ScanFolder();
  void ResetSpaceInfo();
  bool RunBackup();
  void BackupCompleted();

  TBackupParamsData* BackupParamsData = nullptr;
  std::string DesItemID;
  std::string SourcePath;
  bool IsFile = false;
  TBackupCancelReader* BackupCancelReader = nullptr;
  TBackupOperater* BackupOperator = nullptr;
  transfer::TScanResultList ScanResultList;
  bool IsSourceMissing = false;
};

// The objects of a network run, built by the network layer's factory.
struct TNetworkRunObjects {
  // Given to the factory: the job's copy form, or null (outlives the run).
  const TBackupCopyForm* CopyForm = nullptr;
  std::unique_ptr<transfer::TSpeedReader> SpeedReader;
  std::unique_ptr<TBackupCancelReader> BackupCancelReader;
  std::unique_ptr<TBackupParamsData> BackupParamsData;
  std::unique_ptr<TBackupOperater> BackupOperator;
  // Run after the steps, before anything above is freed (gives the socket back).
  std::function<void()> TearDown;
};
// Asks for a connection to the storage computer and builds the network run objects;
// false when no connection was obtained (the run then ends). Empty until the network
// backup is built: network jobs then end at once.
using TNetworkRunFactory =
    std::function<bool(const std::string& DesItemID, const std::string& SourcePath, TNetworkRunObjects& Objects)>;
void SetNetworkRunFactory(TNetworkRunFactory Factory);

// The run's start handle shares its name with the worker-start handle of the progress
// operations (backup_progress_api.h), so it lives in a namespace of its own.
namespace BackupRun {

// Builds, runs and tears down the run of one job. The job must outlive Update.
class TBackupStartHandle {
 public:
  explicit TBackupStartHandle(TBackupPathInfo* BackupPathInfo);
  void Update();

 private:
  bool CreateLocalRun();
  bool CreateNetworkRun();
  void FillParams();
  std::string getBackupToShow();

  TBackupPathInfo* BackupPathInfo;  // not owned
  TBackupCopyForm* CopyForm = nullptr;  // the job's, when it is a server's copy
  std::string DesItemID;
  std::string SourcePath;
  bool IsLocalBackup;
  std::unique_ptr<transfer::TSpeedReader> TimeReader;
  std::unique_ptr<TBackupCancelReader> BackupCancelReader;
  std::unique_ptr<TBackupParamsData> BackupParamsData;
  std::unique_ptr<TBackupOperater> BackupOperator;
  std::unique_ptr<TBackupAnalyzer> BackupAnalyzer;
  std::function<void()> TearDown;
};

}  // namespace BackupRun

// Where each item's source root and each local destination root were mounted when first
// seen, kept in the state file. An unmounted drive leaves an empty mount-point folder
// behind: its path then falls under the parent file system, so the source reads as
// missing rather than as empty (nothing is removed at the destination), and a destination
// reads as not there (nothing fills the parent file system). A drive mounted again at its
// place, even as another device, is accepted.
namespace BackupSourceDeviceUtil {
// The recorded mount root of a source (|SourcePath| empty: of the destination itself).
bool Read(const std::string& DesItemID, const std::string& SourcePath, std::string* MountRoot);
// Records it in memory only (the state file's reader uses this).
void Write(const std::string& DesItemID, const std::string& SourcePath, const std::string& MountRoot);
void Clear();
// True when |Path| is on the file system recorded for it; records (and saves) the mount
// root at the first sight, and follows a new mount at or below the recorded place.
bool IsMountPresent(const std::string& DesItemID, const std::string& SourcePath, const std::string& Path);
// The device to hold the source root to: the one it is on now when its mount is present,
// else one no file is on. False when the source is not there at all.
bool ReadOrRecord(const std::string& DesItemID, const std::string& SourcePath, uint64_t* Device);
}  // namespace BackupSourceDeviceUtil

// The local copy's callbacks: progress, speed, resume entries and errors of the item.
class TBackupCopyFileOperator : public transfer::TCopyFileOperator {
 public:
  void SetParams(const TBackupParamsData& Params);
  bool ReadIsNextCopy() override;
  void AddSpeedSpace(int64_t SendSize) override;
  void RefreshCompletedSpace() override;
  void MarkContinusCopy() override;
  void DesWriteSpaceLack() override;
  void ReadFileError() override;
  void WriteFileError() override;

 private:
  std::string DesItemID;
  std::string SourcePath;
  transfer::TSpeedReader* SpeedReader = nullptr;
  TBackupCancelReader* BackupCancelReader = nullptr;
};

}  // namespace stow::backup
