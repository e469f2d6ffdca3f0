#pragma once
// The per-file backup logs of an item (kept only in the state document: the completed
// files by day and the files that failed in the latest run), the refresh that reads them
// into the backup log window, the log window's status, the two backup popups, and the
// operation that stores an item's list of file extensions.
//
// Writes only queue (XML changes, faces) and may be called from any thread. The refresh
// fills the window directly and therefore runs on the main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backup/backup_handle.h"
#include "core/date_time.h"
#include "transfer/scan_compare.h"

namespace stow::backup {

// ---- records ----

struct TBackupLogAddParams {
  std::string DesItemID;
  std::string SourcePath;  // the item
  std::string FilePath;    // the file's source path
  core::TDateTime BackupDate = 0;  // the day (no time part)
  core::TDateTime FileTime = 0;    // the file's last-write time
  core::TDateTime BackupTime = 0;  // when it was backed up
  std::string ErrorStr;            // not used by the log
};

struct TBackupLogReadParams {
  std::string DesItemID;
  std::string SourcePath;
  std::string FilePath;
  core::TDateTime FileTime = 0;
};

struct TCompletedHintParams {
  std::string DesItemID;
  std::string BackupPath;
  std::string BackupTo;
  int32_t TotalBackup = 0;
  std::vector<std::string> BackupFileList;  // the caller's; the popup copies it
};

// What the refresh reads back.
struct TBackupFileLogInfo {
  void SetFilePath(const std::string& path) { FilePath = path; }
  void SetBackupTime(core::TDateTime file_time, core::TDateTime backup_time) {
    FileTime = file_time;
    BackupTime = backup_time;
  }
  std::string FilePath;
  core::TDateTime FileTime = 0;
  core::TDateTime BackupTime = 0;
};
using TBackupFileLogList = std::vector<std::unique_ptr<TBackupFileLogInfo>>;

struct TBackupDateLogInfo {
  explicit TBackupDateLogInfo(core::TDateTime backup_date) : BackupDate(backup_date) {}
  void SetFileCount(int32_t n) { FileCount = n; }
  core::TDateTime BackupDate;
  int32_t FileCount = 0;  // files logged that day; may exceed the entries kept
  TBackupFileLogList BackupFileLogList;
};
using TBackupDateLogList = std::vector<std::unique_ptr<TBackupDateLogInfo>>;

// ---- log write handles (each queues one XML change) ----

class TBackupLogWriteHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void SetFilePath(const std::string& path) { FilePath = path; }
  virtual void Update() = 0;

 protected:
  std::string FilePath;
};

class TBackupLogCompletedAddHandle : public TBackupLogWriteHandle {
 public:
  using TBackupLogWriteHandle::TBackupLogWriteHandle;
  void SetBackupDate(core::TDateTime d) { BackupDate = d; }
  void SetBackupTime(core::TDateTime file_time, core::TDateTime backup_time) {
    FileTime = file_time;
    BackupTime = backup_time;
  }
  void Update() override;

 private:
  core::TDateTime BackupDate = 0, FileTime = 0, BackupTime = 0;
};

class TBackupLogIncompletedAddHandle : public TBackupLogWriteHandle {
 public:
  using TBackupLogWriteHandle::TBackupLogWriteHandle;
  void SetReason(const std::string& reason) { Reason = reason; }
  void Update() override;

 private:
  std::string Reason;
};

class TBackupLogClearCompletedHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void Update();
};

class TBackupLogClearIncompletedHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void Update();
};

// Reads both logs of an item under the XML lock and fills the backup log window.
class TRefreshBackupLogHandle {
 public:
  TRefreshBackupLogHandle(std::string des_item_id, std::string backup_path)
      : DesItemID(std::move(des_item_id)), BackupPath(std::move(backup_path)) {}
  // Never throws.
  void Update();

  // Newest first (the document appends; every entry is read in at the front).
  TBackupDateLogList BackupCompletedDateLogList;
  std::vector<std::string> BackupIncompletedList;
  std::vector<std::string> BackupIncompletedReasons;  // beside BackupIncompletedList

 private:
  void ReadCompleted();
  void ReadIncompleted();
  void SetToFace();

  std::string DesItemID;
  std::string BackupPath;
};

namespace BackupLogApi {
void AddCompleted(const TBackupLogAddParams& Params);
// The completed files of one pack, backed up at |Now|: the log holds them as AddCompleted
// in list order would, through one XML change.
void AddCompletedList(const std::string& DesItemID, const std::string& SourcePath, core::TDateTime Now,
                      const std::vector<transfer::TZipFileInfo>& Files);
// |Reason|: why the file was not backed up, shown beside it; empty for a file that failed.
void AddIncompleted(const std::string& DesItemID, const std::string& BackupPath, const std::string& FilePath,
                    const std::string& Reason = "");
void ClearCompleted(const std::string& DesItemID, const std::string& BackupPath);
void ClearIncompleted(const std::string& DesItemID, const std::string& BackupPath);
// Main thread only: fills the backup log window with the item's logs.
void RefreshLogFace(const std::string& DesItemID, const std::string& SourcePath);
}  // namespace BackupLogApi

// The log window's status (each queues one face).
namespace BackupLogAppApi {
void StartLoading();
void StopLoading();
void FileNotExist();
void CloudPcBusy();
void CloudPcNotConn();
void StartRestore();
}  // namespace BackupLogAppApi

namespace BackupHintAppApi {
void ShowBackuping(const std::string& BackupPath, const std::string& BackupTo);
void ShowBackupCompleted(const TCompletedHintParams& Params);
}  // namespace BackupHintAppApi

// ---- file extensions of an item ----

// The state-document reader's form: the model only.
class TBackupItemFileExtReadHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  // The caller's list; copied.
  void SetFileExtList(const std::vector<std::string>* list) { FileExtList = list; }
  virtual void Update();

 protected:
  void SetToInfo();
  const std::vector<std::string>* FileExtList = nullptr;
};

// The run-time form: the model, then the state document.
class TBackupItemFileExtSetHandle : public TBackupItemFileExtReadHandle {
 public:
  using TBackupItemFileExtReadHandle::TBackupItemFileExtReadHandle;
  void Update() override;

 private:
  void SetToXml();
};

// Part of the item operations of the user facade (the rest is in backup_item_api.h).
namespace BackupItemUserApi {
// The item's extension list becomes a copy of |FileExtList| (most frequent first), in the
// model and the state document. Nothing is shown.
void SetFileExtList(const std::string& DesItemID, const std::string& BackupPath,
                    const std::vector<std::string>& FileExtList);
}  // namespace BackupItemUserApi

}  // namespace stow::backup
