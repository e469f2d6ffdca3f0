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

#include "backup/backup_params.h"
#include "backup/file_type_stats.h"
#include "core/date_time.h"
#include "core/file_filter.h"
#include "platform/socket.h"
#include "transfer/item_version.h"
#include "transfer/local_copy.h"
#include "transfer/scan_compare.h"

namespace stow::backup {

using platform::TcpSocket;

class TBackupPathInfo;
class TBackupCopyForm;
class TBackupFolderCompareHandler;
class TBackupFileCompareHandler;
class TBackupContinuesHandler;
class TFileBackupHandler;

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
  // Keeps the bits of a folder item's own folder with its stored folder, as the scan's
  // results keep those of the folders below, so that a restore gives them back too.
  virtual void RecordItemFolderMode() {}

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
  void RecordItemFolderMode() override;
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
  // Special files (pipes, sockets, devices) the scan left out; they are not backed up, and
  // the daily log names them.
  transfer::TSpecialFileList SpecialFileList;
  // Every result was handed over with the run still allowed to go on (a server's copy:
  // and every source folder was read).
  bool IsReachedEnd = false;
  // What the last completed run and this one note of files written since they began.
  std::shared_ptr<const transfer::TRecentWrites> LastWrites;
  transfer::TRecentWrites RecentWrites;
  bool IsNotesOpen = false;  // this run opened its item's notes before storing (Open)
  // A server's copy (TBackupCopyForm): the destination holds a later version of the item,
  // so nothing was sent; or, after an end reached, it holds every file of the copied path
  // as this server does.
  bool IsCopyDesNewer = false;
  bool IsCopyDesEqual = false;

 protected:
  bool CheckSourceExist();
  bool RunContinues();
  bool ScanSource();
  bool IsCopy() const;
  void ScanFile();
  bool ScanFolder();
  // Names the entries the scan left out (special files, names that cannot be stored).
  void LogLeftOutEntries();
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
  // A server's copy: how the versions decide, and the destination files kept as later.
  transfer::TCopyRule CopyRule = transfer::TCopyRule::ByFileTime;
  int32_t KeptNewerCount = 0;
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

}  // namespace stow::backup
