#pragma once
// What a backup run reports while it runs an item, and the program-wide backup state:
// status text, counts, sizes, speed, failed files, files to resume, the worker's start,
// stop and pause, and the backup speed limit.
//
// Handles follow backup/backup_item_api.h (SetToInfo, SetToFace, SetToXml in the order each
// operation gives). Most of what they carry is only shown; sizes, the resume list and the
// speed limit reach the model and the state file. Any thread may call them.
#include <atomic>
#include <cstdint>
#include <string>

#include "backup/backup_handle.h"
#include "core/date_time.h"

namespace stow::backup {

// Status texts of an item (shown, never saved).
namespace BackupItemStatus {
inline constexpr char kWaiting[] = "Waiting";
inline constexpr char kAnalyzing[] = "Analyzing";
inline constexpr char kBackuping[] = "Backuping";
}  // namespace BackupItemStatus

// Set while the user's stop command has paused backups; the timer's check for incomplete
// items does nothing meanwhile. False at start.
extern std::atomic<bool> IsBackupPause;

struct TBackupSetSpaceParams {
  std::string DesItemID;
  std::string BackupPath;
  int32_t FileCount = 0;
  int64_t FileSpace = 0;
  int64_t CompletedSpce = 0;
};

struct TBackupContinusAddParams {
  std::string DesItemID;
  std::string SourcePath;
  std::string FilePath;
  int64_t FileSize = 0;
  core::TDateTime FileTime = 0;
};

struct TBackupErrorAddParams {
  std::string SendRootItemID;  // the destination id
  std::string SourcePath;      // the item path
  std::string FilePath;
  int64_t FileSize = 0;
  int64_t CompletedSize = 0;
  std::string ErrorStatus;     // overwritten by each error operation
};

// ---- progress of one item ----

class TBackupItemSetSpaceInfoHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void SetSpaceInfo(int32_t FileCount, int64_t ItemSize, int64_t CompletedSize);
  void Update();

 private:
  int32_t FileCount = 0;
  int64_t ItemSize = 0;
  int64_t CompletedSize = 0;
};

class TBackupItemAddCompletedSpaceHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void SetAddCompletedSpace(int64_t AddCompletedSpace);
  void Update();

 private:
  int64_t AddCompletedSpace = 0;
};

class TBackupItemSetSpeedHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void SetSpeed(int64_t Speed);
  void Update();

 private:
  int64_t Speed = 0;
};

class TBackupItemSetAnalyizeCountHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void SetAnalyizeCount(int32_t AnalyizeCount);
  void Update();

 private:
  int32_t AnalyizeCount = 0;
};

class TBackupItemSetBackupItemStatusHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void SetBackupItemStatus(const std::string& BackupItemStatus);
  void Update();

 private:
  std::string BackupItemStatus;
};

// The item's running flag: model and face; not saved.
class TBackupItemSetIsBackupingHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void SetIsBackuping(bool IsBackuping);
  void Update();

 private:
  bool IsBackuping = false;
};

// Count 0, then "Analyzing".
class TBackupItemAnalyzingHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void Update();
};

// Not backing up, then an empty status.
class TBackupItemStopHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void Update();
};

// ---- resume list ----

class TBackupContinusWriteHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void SetFilePath(const std::string& FilePath);

 protected:
  std::string FilePath;
};

// Load form: the model only.
class TBackupContinusReadHandle : public TBackupContinusWriteHandle {
 public:
  using TBackupContinusWriteHandle::TBackupContinusWriteHandle;
  void SetFileInfo(int64_t FileSize, core::TDateTime FileTime);
  virtual void Update();

 protected:
  void SetToInfo();
  int64_t FileSize = 0;
  core::TDateTime FileTime = 0;
};

// Model, then XML (queued even when the model already had the file).
class TBackupContinusAddHandle : public TBackupContinusReadHandle {
 public:
  using TBackupContinusReadHandle::TBackupContinusReadHandle;
  void Update() override;
};

class TBackupContinusRemoveHandle : public TBackupContinusWriteHandle {
 public:
  using TBackupContinusWriteHandle::TBackupContinusWriteHandle;
  void Update();
};

// ---- errors (shown only) ----

class TBackupItemErrorAddHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void SetFilePath(const std::string& FilePath);
  void SetSpaceInfo(int64_t FileSize, int64_t CompletedSpace);
  void SetErrorStatus(const std::string& ErrorStatus);
  void Update();

 private:
  std::string FilePath;
  int64_t FileSize = 0;
  int64_t CompletedSpace = 0;
  std::string ErrorStatus;
};

class TBackupItemErrorClearHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void Update();
};

// ---- speed limit ----

// Load form: model and faces.
class TBackupSpeedLimitReadHandle {
 public:
  explicit TBackupSpeedLimitReadHandle(bool IsLimit);
  virtual ~TBackupSpeedLimitReadHandle() = default;
  void SetLimitInfo(int32_t LimitType, int32_t LimitValue);
  virtual void Update();

 protected:
  void SetToInfo();
  void SetToFace();
  bool IsLimit = false;
  int32_t LimitType = 0;
  int32_t LimitValue = 0;
};

// Model, faces, XML.
class TBackupSpeedLimitHandle : public TBackupSpeedLimitReadHandle {
 public:
  using TBackupSpeedLimitReadHandle::TBackupSpeedLimitReadHandle;
  void Update() override;
};

// ---- the backup worker and the toolbar ----

class TBackupStartHandle {
 public:
  void Update();
};
class TBackupStopHandle {
 public:
  void Update();
};
class TBackupPauseHandle {
 public:
  void Update();
};

// ---- facades ----

namespace BackupItemAppApi {
void SetSpaceInfo(const TBackupSetSpaceParams& Params);
void AddBackupCompletedSpace(const std::string& DesItemID, const std::string& BackupPath, int64_t CompletedSpace);
void SetSpeed(const std::string& DesItemID, const std::string& BackupPath, int64_t Speed);
void SetScaningCount(const std::string& DesItemID, const std::string& BackupPath, int32_t FileCount);
void SetBackupItemStatus(const std::string& DesItemID, const std::string& BackupPath, const std::string& ItemStatus);
void SetWaitingBackup(const std::string& DesItemID, const std::string& BackupPath);
void SetAnalyzeBackup(const std::string& DesItemID, const std::string& BackupPath);
void SetStartBackup(const std::string& DesItemID, const std::string& BackupPath);
void SetIsBackuping(const std::string& DesItemID, const std::string& BackupPath, bool IsBackuping);
void SetStopBackup(const std::string& DesItemID, const std::string& BackupPath);
// The worker: when it begins, when it ends normally, when it ends after the user's stop.
void BackupStart();
void BackupStop();
void BackupPause();
}  // namespace BackupItemAppApi

namespace BackupContinusAppApi {
void AddItem(const TBackupContinusAddParams& Params);
void RemoveItem(const std::string& DesItemID, const std::string& SourcePath, const std::string& SourceFilePath);
}  // namespace BackupContinusAppApi

namespace BackupErrorAppApi {
// Each shows one error row with its own text, whatever Params.ErrorStatus holds.
void ReadFileError(const TBackupErrorAddParams& Params);
void WriteFileError(const TBackupErrorAddParams& Params);
void SendFileError(const TBackupErrorAddParams& Params);
void LostConnectError(const TBackupErrorAddParams& Params);
// Removes every error row of the item.
void ClearItem(const std::string& DesItemID, const std::string& SourcePath);
}  // namespace BackupErrorAppApi

namespace BackupSpeedApi {
void SetLimit(bool IsLimit, int32_t LimitType, int32_t LimitValue);
}  // namespace BackupSpeedApi

// Reads of the speed record, without the model lock.
namespace BackupSpeedInfoReadUtil {
bool getIsLimit();
int32_t getLimitType();
int32_t getLimitValue();
// Bytes per second: LimitValue * 1048576 for type 1, * 1024 for any other type; it does
// not look at IsLimit.
int64_t getLimitSpeed();
}  // namespace BackupSpeedInfoReadUtil

}  // namespace stow::backup
