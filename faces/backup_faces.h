#pragma once
// The faces of the backup page: what the backup operations queue to show a change of a
// destination or an item. A producer on any thread creates one with new, fills it through
// its setters and hands it over with AddChange (core/change_queue.h); the UI change queue
// runs Update on the main thread, where it changes the rows of BackupPage()
// (faces/backup_tree.h), and frees it. A face whose row is missing does nothing.
//
// Faces carry plain values only; their fields are public so that what was queued can be
// read back. No face carries a password.
#include <cstdint>
#include <string>
#include <vector>

#include "core/change_queue.h"
#include "core/date_time.h"
#include "faces/backup_tree.h"

namespace stow::ui {

// ---- Destination roots of VstBackup ----

class TDesItemChangeFace : public core::TFaceChangeInfo {
 protected:
  TVstBackup* VstBackup = nullptr;  // bound at the start of Update
  void BindTree();
};

// Recomputes the next-backup time of every item row, then repaints the tree.
class TDesItemRefreshSyncFace : public TDesItemChangeFace {
 public:
  void Update() override;
};

// Moves and marks the network roots of one computer that goes online or offline.
class TDesItemSetPcIsOnlineFace : public TDesItemChangeFace {
 public:
  explicit TDesItemSetPcIsOnlineFace(std::string DesPcID);
  void SetIsOnline(bool IsOnline);
  void Update() override;

  std::string DesPcID;
  bool IsOnline = false;
};

// Shows the item rows of local destinations and, of network ones, exactly those whose path
// the logged-in account lists (any letter case).
class TDesItemSetAccountFace : public TDesItemChangeFace {
 public:
  void AddPath(const std::string& Path);
  void Update() override;

  std::vector<std::string> AccountPathList;
};

// Base of the faces that address one destination root.
class TDesItemWriteFace : public TDesItemChangeFace {
 public:
  explicit TDesItemWriteFace(std::string DesItemID);

  std::string DesItemID;

 protected:
  // Binds the tree and finds the root; false when there is none.
  bool FindDesItemNode();
  TBackupNode* DesItemNode = nullptr;
  TVstBackupData* DesItemData = nullptr;
};

// Adds a destination root at its place when missing, then stores its values.
class TDesItemAddFace : public TDesItemWriteFace {
 public:
  using TDesItemWriteFace::TDesItemWriteFace;
  void SetAvailableSpace(int64_t AvailableSpace);
  void Update() override;

  int64_t AvailableSpace = 0;

 protected:
  virtual TBackupNode* CreateDesNode() = 0;
  virtual void SetDesNodeType() = 0;
  virtual void SetDesNodeInfo() {}
};

class TDesItemAddLocalFace : public TDesItemAddFace {
 public:
  using TDesItemAddFace::TDesItemAddFace;

 protected:
  TBackupNode* CreateDesNode() override;
  void SetDesNodeType() override;
};

class TDesItemAddNetworkFace : public TDesItemAddFace {
 public:
  using TDesItemAddFace::TDesItemAddFace;
  void SetPcName(const std::string& PcName);
  void SetIsOnline(bool IsOnline);
  void SetIp(const std::string& Ip, const std::string& DesPcName);

  std::string PcName;
  bool IsOnline = false;
  std::string Ip;
  std::string DesPcName;

 protected:
  TBackupNode* CreateDesNode() override;
  void SetDesNodeType() override;
  void SetDesNodeInfo() override;
};

class TDesItemSetAvailableSpaceFace : public TDesItemWriteFace {
 public:
  using TDesItemWriteFace::TDesItemWriteFace;
  void SetAvailableSpace(int64_t AvailableSpace);
  void Update() override;

  int64_t AvailableSpace = 0;
};

class TDesItemRemoveFace : public TDesItemWriteFace {
 public:
  using TDesItemWriteFace::TDesItemWriteFace;
  void Update() override;
};

class TDesItemSetIsExistFace : public TDesItemWriteFace {
 public:
  using TDesItemWriteFace::TDesItemWriteFace;
  void SetIsExist(bool IsExist);
  void Update() override;
  bool IsExist = false;
};

class TDesItemSetIsWriteFace : public TDesItemWriteFace {
 public:
  using TDesItemWriteFace::TDesItemWriteFace;
  void SetIsWrite(bool IsWrite);
  void Update() override;
  bool IsWrite = false;
};

class TDesItemSetIsLackSpaceFace : public TDesItemWriteFace {
 public:
  using TDesItemWriteFace::TDesItemWriteFace;
  void SetIsLackSpace(bool IsLackSpace);
  void Update() override;
  bool IsLackSpace = false;
};

class TDesItemSetIsConnectedFace : public TDesItemWriteFace {
 public:
  using TDesItemWriteFace::TDesItemWriteFace;
  void SetIsConnected(bool IsConnected);
  void Update() override;
  bool IsConnected = false;
};

// Hides "Back Up All".
class TAccountHideBackupBtnFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};

// ---- Item rows (children of a destination root, found by path) ----

class TBackupItemWriteFace : public TDesItemWriteFace {
 public:
  using TDesItemWriteFace::TDesItemWriteFace;
  void SetBackupPath(const std::string& BackupPath);

  std::string BackupPath;

 protected:
  // Finds the root, then the item row; false when either is missing.
  bool FindBackupItemNode();
  TBackupNode* BackupItemNode = nullptr;
  TVstBackupData* BackupItemData = nullptr;
};

// Adds the item row when missing, then stores every value (never a password).
class TBackupItemAddFace : public TBackupItemWriteFace {
 public:
  using TBackupItemWriteFace::TBackupItemWriteFace;
  void SetIsFile(bool IsFile);
  void SetIsCompleted(bool IsCompleted);
  void SetIsEncrypted(bool IsEncrypted);
  void SetAutoSyncInfo(bool IsAutoSync, core::TDateTime LasSyncTime);
  void SetSyncTimeInfo(int32_t SyncTimeType, int32_t SyncTimeValue);
  void SetIsBackupNow(bool IsBackupNow);
  void SetSaveDeletedInfo(bool IsSaveDeleted, int32_t SaveDeletedCount);
  void SetEncryptInfo(bool IsEncrypted, const std::string& PasswordHint);
  void SetSpaceInfo(int32_t FileCount, int64_t ItemSize, int64_t CompletedSize);
  void Update() override;

  bool IsFile = false;
  bool IsCompleted = false;
  bool IsAutoSync = false;
  int32_t SyncTimeType = 0;
  int32_t SyncTimeValue = 0;
  core::TDateTime LasSyncTime = 0;
  bool IsBackupNow = false;
  bool IsSaveDeleted = false;
  int32_t SaveDeletedCount = 0;
  bool IsEncrypted = false;
  std::string PasswordHint;
  int32_t FileCount = 0;
  int64_t ItemSize = 0;
  int64_t CompletedSize = 0;
};

// Deletes the item row; hides "Back Up All" when no visible item row is left.
class TBackupItemRemoveFace : public TBackupItemWriteFace {
 public:
  using TBackupItemWriteFace::TBackupItemWriteFace;
  void Update() override;
};

class TBackupItemSetAutoSyncFace : public TBackupItemWriteFace {
 public:
  using TBackupItemWriteFace::TBackupItemWriteFace;
  void SetIsAutoSync(bool IsAutoSync);
  void SetSyncTime(int32_t SyncTimeType, int32_t SyncTimeValue);
  void Update() override;
  bool IsAutoSync = false;
  int32_t SyncTimeType = 0;
  int32_t SyncTimeValue = 0;
};

class TBackupItemSetLastSyncTimeFace : public TBackupItemWriteFace {
 public:
  using TBackupItemWriteFace::TBackupItemWriteFace;
  void SetLastSyncTime(core::TDateTime LastSyncTime);
  void Update() override;
  core::TDateTime LastSyncTime = 0;
};

class TBackupItemSetSpaceInfoFace : public TBackupItemWriteFace {
 public:
  using TBackupItemWriteFace::TBackupItemWriteFace;
  void SetSpaceInfo(int32_t FileCount, int64_t ItemSize, int64_t CompletedSize);
  void Update() override;
  int32_t FileCount = 0;
  int64_t ItemSize = 0;
  int64_t CompletedSize = 0;
};

// Adds to the completed size; repaints only when the whole percentage changed.
class TBackupItemSetAddCompletedSpaceFace : public TBackupItemWriteFace {
 public:
  using TBackupItemWriteFace::TBackupItemWriteFace;
  void SetAddCompletedSpace(int64_t AddCompletedSpace);
  void Update() override;
  int64_t AddCompletedSpace = 0;
};

class TBackupItemSetSpeedFace : public TBackupItemWriteFace {
 public:
  using TBackupItemWriteFace::TBackupItemWriteFace;
  void SetSpeed(int64_t Speed);
  void Update() override;
  int64_t Speed = 0;
};

class TBackupItemSetStatusFace : public TBackupItemWriteFace {
 public:
  using TBackupItemWriteFace::TBackupItemWriteFace;
  void SetBackupItemStatus(const std::string& BackupItemStatus);
  void Update() override;
  std::string BackupItemStatus;
};

class TBackupItemSetAnalyizeCountFace : public TBackupItemWriteFace {
 public:
  using TBackupItemWriteFace::TBackupItemWriteFace;
  void SetAnalyizeCount(int32_t AnalyizeCount);
  void Update() override;
  int32_t AnalyizeCount = 0;
};

class TBackupItemSetIsCompletedFace : public TBackupItemWriteFace {
 public:
  using TBackupItemWriteFace::TBackupItemWriteFace;
  void SetIsCompleted(bool IsCompleted);
  void Update() override;
  bool IsCompleted = false;
};

class TBackupItemSetIsDesBusyFace : public TBackupItemWriteFace {
 public:
  using TBackupItemWriteFace::TBackupItemWriteFace;
  void SetIsDesBusy(bool IsDesBusy);
  void Update() override;
  bool IsDesBusy = false;
};

class TBackupItemSetIsExistFace : public TBackupItemWriteFace {
 public:
  using TBackupItemWriteFace::TBackupItemWriteFace;
  void SetIsExist(bool IsExist);
  void Update() override;
  bool IsExist = false;
};

class TBackupItemSetIsBackupingFace : public TBackupItemWriteFace {
 public:
  using TBackupItemWriteFace::TBackupItemWriteFace;
  void SetIsBackuping(bool IsBackuping);
  void Update() override;
  bool IsBackuping = false;
};

// The next five store their values without a repaint.
class TBackupItemSetIsBackupNowFace : public TBackupItemWriteFace {
 public:
  using TBackupItemWriteFace::TBackupItemWriteFace;
  void SetIsBackupNow(bool IsBackupNow);
  void Update() override;
  bool IsBackupNow = false;
};

class TBackupItemSetRecycleFace : public TBackupItemWriteFace {
 public:
  using TBackupItemWriteFace::TBackupItemWriteFace;
  void SetDeleteInfo(bool IsKeepDeleted, int32_t KeepEditionCount);
  void Update() override;
  bool IsKeepDeleted = false;
  int32_t KeepEditionCount = 0;
};

class TBackupItemSetEncryptInfoFace : public TBackupItemWriteFace {
 public:
  using TBackupItemWriteFace::TBackupItemWriteFace;
  void SetEncryptInfo(bool IsEncrypt, const std::string& PasswordHint);
  void Update() override;
  bool IsEncrypt = false;
  std::string PasswordHint;
};

class TBackupItemSetIncludeFilterFace : public TBackupItemWriteFace {
 public:
  using TBackupItemWriteFace::TBackupItemWriteFace;
  void SetIncludeFilterStr(const std::string& IncludeFilterStr);
  void Update() override;
  std::string IncludeFilterStr;
};

class TBackupItemSetExcludeFilterFace : public TBackupItemWriteFace {
 public:
  using TBackupItemWriteFace::TBackupItemWriteFace;
  void SetExcludeFilterStr(const std::string& ExcludeFilterStr);
  void Update() override;
  std::string ExcludeFilterStr;
};

// Appends one error row under the item (rows are never merged) and expands the item.
class TBackupItemErrorAddFace : public TBackupItemWriteFace {
 public:
  using TBackupItemWriteFace::TBackupItemWriteFace;
  void SetFilePath(const std::string& FilePath);
  void SetSpaceInfo(int64_t FileSize, int64_t CompletedSpace);
  void SetErrorStatus(const std::string& ErrorStatus);
  void Update() override;
  std::string FilePath;
  int64_t FileSize = 0;
  int64_t CompletedSpace = 0;
  std::string ErrorStatus;
};

// Deletes every child row of the item.
class TBackupItemErrorClearFace : public TBackupItemWriteFace {
 public:
  using TBackupItemWriteFace::TBackupItemWriteFace;
  void Update() override;
};

// ---- Backup toolbar ----

class TStartBackupFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};

class TPauseBackupFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};

class TStopBackupFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};

// The tray shows nothing of a backup's start or stop.
class TStartBackupTrayFace : public core::TFaceChangeInfo {};
class TStopBackupTrayFace : public core::TFaceChangeInfo {};

// Hint of the speed button: the limit in bytes per second, or "Unlimited".
class TBackupSpeedLimitFace : public core::TFaceChangeInfo {
 public:
  void SetIsLimit(bool IsLimit);
  void SetLimitSpeed(int64_t LimitSpeed);
  void Update() override;
  bool IsLimit = false;
  int64_t LimitSpeed = 0;
};

// Caption of the speed button: "Speed", with " ( Limited )" when limited.
class TMainBackupSpeedLimitFace : public core::TFaceChangeInfo {
 public:
  void SetIsLimit(bool IsLimit);
  void Update() override;
  bool IsLimit = false;
};

// ---- The backup item dialog's local destination list ----

class TFrmLocalDesChange : public core::TFaceChangeInfo {
 protected:
  TRowList<TLocalDesData>* vstLocalDes = nullptr;
};

class TFrmLocalDesWrite : public TFrmLocalDesChange {
 public:
  explicit TFrmLocalDesWrite(std::string DesPath);
  std::string DesPath;

 protected:
  // Binds the list and finds the row; -1 when there is none.
  int FindLocalDesNode();
};

// Appends the row when missing, stores the free space and ticks it when IsSelect.
class TFrmLocalDesAdd : public TFrmLocalDesWrite {
 public:
  using TFrmLocalDesWrite::TFrmLocalDesWrite;
  void SetAvailableSpace(int64_t AvailableSpace);
  void SetIsSelect(bool IsSelect);
  void Update() override;
  int64_t AvailableSpace = 0;
  bool IsSelect = false;
};

class TFrmLocalSetAvailableSpace : public TFrmLocalDesWrite {
 public:
  using TFrmLocalDesWrite::TFrmLocalDesWrite;
  void SetAvailableSpace(int64_t AvailableSpace);
  void Update() override;
  int64_t AvaialbleSpace = 0;
};

class TFrmLocalDesRemove : public TFrmLocalDesWrite {
 public:
  using TFrmLocalDesWrite::TFrmLocalDesWrite;
  void Update() override;
};

// ---- The backup item dialog's network destination list ----

class TFrmNetworkDesChange : public core::TFaceChangeInfo {
 protected:
  TRowList<TNetworkDesData>* vstNetworkDes = nullptr;
};

class TFrmNetworkDesIsOnline : public TFrmNetworkDesChange {
 public:
  explicit TFrmNetworkDesIsOnline(std::string DesPcID);
  void SetIsOnline(bool IsOnline);
  void Update() override;
  std::string DesPcID;
  bool IsOnline = false;
};

class TFrmNetworkDesWrite : public TFrmNetworkDesChange {
 public:
  explicit TFrmNetworkDesWrite(std::string DesItemID);
  std::string DesItemID;

 protected:
  int FindNetworkDesNode();
};

class TFrmNetworkDesAdd : public TFrmNetworkDesWrite {
 public:
  using TFrmNetworkDesWrite::TFrmNetworkDesWrite;
  void SetPcName(const std::string& PcName);
  void SetIsOnline(bool IsOnline);
  void SetAvailableSpace(int64_t AvailableSpace);
  void Update() override;
  std::string PcName;
  bool IsOnline = false;
  int64_t AvailableSpace = 0;
};

class TFrmNetworkSetAvailableSpace : public TFrmNetworkDesWrite {
 public:
  using TFrmNetworkDesWrite::TFrmNetworkDesWrite;
  void SetAvailableSpace(int64_t AvailableSpace);
  void Update() override;
  int64_t AvaialbleSpace = 0;
};

class TFrmNetworkDesRemove : public TFrmNetworkDesWrite {
 public:
  using TFrmNetworkDesWrite::TFrmNetworkDesWrite;
  void Update() override;
};

// ---- The destination filter dialog's list ----

class TFrmBackupPcFilterChange : public core::TFaceChangeInfo {
 protected:
  TRowList<TBackupPcFilterData>* vstBackupPcFilter = nullptr;
};

class TFrmBackupPcFilterIsOnline : public TFrmBackupPcFilterChange {
 public:
  explicit TFrmBackupPcFilterIsOnline(std::string DesPcID);
  void SetIsOnline(bool IsOnline);
  void Update() override;
  std::string DesPcID;
  bool IsOnline = false;
};

class TFrmBackupPcFilterWrite : public TFrmBackupPcFilterChange {
 public:
  explicit TFrmBackupPcFilterWrite(std::string DesItemID);
  std::string DesItemID;

 protected:
  int FindBackupPcFilterNode();
};

class TFrmBackupPcFilterAdd : public TFrmBackupPcFilterWrite {
 public:
  using TFrmBackupPcFilterWrite::TFrmBackupPcFilterWrite;
  void SetPcName(const std::string& PcName);
  void SetDirectory(const std::string& Directory);
  void SetIsOnline(bool IsOnline);
  void Update() override;
  std::string PcName;
  std::string Directory;
  bool IsOnline = false;
};

class TFrmBackupPcFilterRemove : public TFrmBackupPcFilterWrite {
 public:
  using TFrmBackupPcFilterWrite::TFrmBackupPcFilterWrite;
  void Update() override;
};

}  // namespace stow::ui
