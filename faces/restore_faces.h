#pragma once
// The faces of the restore page: what the restore operations queue to show a change of a
// restore source, a restorable item, a restore job or the restore toolbar. A producer on
// any thread creates one with new, fills it through its setters and hands it over with
// AddChange (core/change_queue.h); the UI change queue runs Update on the main thread,
// where it changes RestorePage() (faces/restore_page.h), and frees it. Rows are found
// by an exact walk of the siblings (first match); a face whose row is missing does nothing.
//
// Faces carry plain values only; their fields are public so that what was queued can be
// read back. No face carries a password; an item's password MD5 text is kept in its row
// for the password dialog and never shown.
#include <cstdint>
#include <string>

#include "core/change_queue.h"
#include "core/date_time.h"
#include "faces/restore_page.h"

namespace stow::ui {

// ---- vstRestoreShow: restore sources ----

class TRestoreDesChangeFace : public core::TFaceChangeInfo {
 protected:
  void BindTree();
  TVstRestoreShow* VstRestore = nullptr;  // bound at the start of Update
};

class TRestoreDesWriteFace : public TRestoreDesChangeFace {
 public:
  explicit TRestoreDesWriteFace(std::string DesItemID);
  std::string DesItemID;

 protected:
  // Binds the tree and finds the source row; false when there is none.
  bool FindRestoreDesNode();
  TRestoreNode* RestoreDesNode = nullptr;
  TVstRestoreData* RestoreDesData = nullptr;
};

// Creates the source row at its place when missing, refreshes its name and icon, and shows
// it exactly when it has a visible item.
class TRestoreDesAddFace : public TRestoreDesWriteFace {
 public:
  using TRestoreDesWriteFace::TRestoreDesWriteFace;
  void Update() override;

 protected:
  virtual TRestoreNode* CreateDesNode() = 0;
  virtual void SetDesNodeInfo() = 0;
};

// After the last local source, else first.
class TRestoreDesAddLocalFace : public TRestoreDesAddFace {
 public:
  using TRestoreDesAddFace::TRestoreDesAddFace;

 protected:
  TRestoreNode* CreateDesNode() override;
  void SetDesNodeInfo() override;
};

// Last.
class TRestoreDesAddNetworkFace : public TRestoreDesAddFace {
 public:
  using TRestoreDesAddFace::TRestoreDesAddFace;
  void SetPcName(const std::string& PcName) { this->PcName = PcName; }
  std::string PcName;

 protected:
  TRestoreNode* CreateDesNode() override;
  void SetDesNodeInfo() override;
};

// Deletes a source row (local or network) with its items.
class TNetworkRestoreDesRemoveFace : public TRestoreDesWriteFace {
 public:
  using TRestoreDesWriteFace::TRestoreDesWriteFace;
  void Update() override;
};

// ---- vstRestoreShow: restorable items ----

class TRestoreItemWriteFace : public TRestoreDesWriteFace {
 public:
  using TRestoreDesWriteFace::TRestoreDesWriteFace;
  void SetOwnerID(const std::string& OwnerID) { this->OwnerID = OwnerID; }
  void SetBackupPath(const std::string& BackupPath) { this->BackupPath = BackupPath; }
  std::string OwnerID;
  std::string BackupPath;

 protected:
  // Finds the source row, then its item row with this path and owner; false when either
  // is missing.
  bool FindRestoreItemNode();
  TRestoreNode* RestorePcBackupNode = nullptr;
  TVstRestoreData* RestorePcBackupData = nullptr;
};

// Appends the item row under its source when missing (nothing when the source is missing),
// then stores every value.
class TRestoreItemAddFace : public TRestoreItemWriteFace {
 public:
  using TRestoreItemWriteFace::TRestoreItemWriteFace;
  void SetIsFile(bool IsFile) { this->IsFile = IsFile; }
  void SetOwnerName(const std::string& OwnerName) { this->OwnerName = OwnerName; }
  void SetSpaceInfo(int32_t FileCount, int64_t FileSize);
  void SetLastBackupTime(core::TDateTime LastBackupTime) { this->LastBackupTime = LastBackupTime; }
  void SetIsSaveDeleted(bool IsSaveDeleted) { this->IsSaveDeleted = IsSaveDeleted; }
  // Password: the MD5 text of the item's password.
  void SetEncryptedInfo(bool IsEncrypted, const std::string& Password, const std::string& PasswordHint);
  void Update() override;

  bool IsFile = false;
  std::string OwnerName;
  int32_t FileCount = 0;
  int64_t FileSize = 0;
  core::TDateTime LastBackupTime = 0;
  bool IsSaveDeleted = false;
  bool IsEncrypted = false;
  std::string Password;
  std::string PasswordHint;

 protected:
  // Type, icon and visibility of a new row.
  virtual void SetItemNodeInfo() = 0;
};

// Always shown; shows and expands its source.
class TRestoreItemAddLocalFace : public TRestoreItemAddFace {
 public:
  using TRestoreItemAddFace::TRestoreItemAddFace;

 protected:
  void SetItemNodeInfo() override;
};

// Shown as the restore computer filter says; a shown row shows and expands its source.
class TRestoreItemAddNetworkFace : public TRestoreItemAddFace {
 public:
  using TRestoreItemAddFace::TRestoreItemAddFace;

 protected:
  void SetItemNodeInfo() override;
};

// Deletes the item row; hides the source when no visible item is left under it.
class TRestoreItemRemoveFace : public TRestoreItemWriteFace {
 public:
  using TRestoreItemWriteFace::TRestoreItemWriteFace;
  void Update() override;
};

// Deletes every network source row of one computer, with its items.
class TRestoreDesFaceOffline : public TRestoreDesChangeFace {
 public:
  explicit TRestoreDesFaceOffline(std::string DesPcID);
  void Update() override;
  std::string DesPcID;
};

// ---- vstRestoreDown: restore jobs ----

class TRestoreDownChangeFace : public core::TFaceChangeInfo {
 protected:
  void BindTree();
  TVstRestoreDown* VstRestoreDown = nullptr;  // bound at the start of Update
};

class TRestoreDownWriteFace : public TRestoreDownChangeFace {
 public:
  TRestoreDownWriteFace(std::string RestorePath, std::string OwnerPcID, std::string RestoreFrom);
  std::string RestorePath;
  std::string OwnerPcID;
  std::string RestoreFrom;

 protected:
  // Binds the tree and finds the job row; false when there is none.
  bool FindRestoreDownNode();
  void RepaintNode();
  TRestoreDownNode* RestoreDownNode = nullptr;
  TVstRestoreDownData* RestoreDownData = nullptr;
};

// Creates the job row on top when missing, writes every value and resets the screen-only
// marks to the no-problem state; shows the jobs panel for the first job and unfolds it.
class TRestoreDownAddFace : public TRestoreDownWriteFace {
 public:
  using TRestoreDownWriteFace::TRestoreDownWriteFace;
  void SetIsFile(bool IsFile) { this->IsFile = IsFile; }
  void SetIsCompleted(bool IsCompleted) { this->IsCompleted = IsCompleted; }
  void SetOwnerPcName(const std::string& OwnerPcName) { this->OwnerPcName = OwnerPcName; }
  void SetFromPcName(const std::string& FromPcName) { this->FromPcName = FromPcName; }
  void SetSpaceInfo(int32_t FileCount, int64_t FileSize, int64_t CompletedSize);
  void SetIsDeleted(bool IsDeleted) { this->IsDeleted = IsDeleted; }
  void SetIsEncrypt(bool IsEncrypt) { this->IsEncrypt = IsEncrypt; }
  void SetSavePath(const std::string& SavePath) { this->SavePath = SavePath; }
  void Update() override;

  bool IsFile = false;
  bool IsCompleted = false;
  std::string OwnerPcName;
  std::string FromPcName;
  int32_t FileCount = 0;
  int64_t FileSize = 0;
  int64_t CompletedSize = 0;
  bool IsDeleted = false;
  bool IsEncrypt = false;
  std::string SavePath;

 protected:
  virtual void SetNodeType() = 0;
};

class TRestoreDownAddLocalFace : public TRestoreDownAddFace {
 public:
  using TRestoreDownAddFace::TRestoreDownAddFace;

 protected:
  void SetNodeType() override;
};

// Spelled so.
class TRestoreDownAddNtworkFace : public TRestoreDownAddFace {
 public:
  using TRestoreDownAddFace::TRestoreDownAddFace;
  void SetIsOnline(bool IsOnline) { this->IsOnline = IsOnline; }
  bool IsOnline = false;

 protected:
  void SetNodeType() override;
};

// Deletes the job row with its error rows.
class TRestoreDownRemoveFace : public TRestoreDownWriteFace {
 public:
  using TRestoreDownWriteFace::TRestoreDownWriteFace;
  void Update() override;
};

// Deletes the job's error rows.
class TRestoreDownErrorClearFace : public TRestoreDownWriteFace {
 public:
  using TRestoreDownWriteFace::TRestoreDownWriteFace;
  void Update() override;
};

// Spelled so.
class TRestoreDownSetStautsFace : public TRestoreDownWriteFace {
 public:
  using TRestoreDownWriteFace::TRestoreDownWriteFace;
  void SetNodeStatus(const std::string& NodeStatus) { this->NodeStatus = NodeStatus; }
  void Update() override;
  std::string NodeStatus;
};

class TRestoreDownSetIsExistFace : public TRestoreDownWriteFace {
 public:
  using TRestoreDownWriteFace::TRestoreDownWriteFace;
  void SetIsExist(bool IsExist) { this->IsExist = IsExist; }
  void Update() override;
  bool IsExist = false;
};

class TRestoreDownSetIsWriteFace : public TRestoreDownWriteFace {
 public:
  using TRestoreDownWriteFace::TRestoreDownWriteFace;
  void SetIsWrite(bool IsWrite) { this->IsWrite = IsWrite; }
  void Update() override;
  bool IsWrite = false;
};

class TRestoreDownSetIsLackSpaceFace : public TRestoreDownWriteFace {
 public:
  using TRestoreDownWriteFace::TRestoreDownWriteFace;
  void SetIsLackSpace(bool IsLackSpace) { this->IsLackSpace = IsLackSpace; }
  void Update() override;
  bool IsLackSpace = false;
};

class TRestoreDownSetSpeedFace : public TRestoreDownWriteFace {
 public:
  using TRestoreDownWriteFace::TRestoreDownWriteFace;
  void SetSpeed(int64_t Speed) { this->Speed = Speed; }
  void Update() override;
  int64_t Speed = 0;
};

class TRestoreDownSetAnalyzeCountFace : public TRestoreDownWriteFace {
 public:
  using TRestoreDownWriteFace::TRestoreDownWriteFace;
  void SetAnalyzeCount(int32_t AnalyzeCount) { this->AnalyzeCount = AnalyzeCount; }
  void Update() override;
  int32_t AnalyzeCount = 0;
};

// True also enables the button that clears completed jobs.
class TRestoreDownSetIsCompletedFace : public TRestoreDownWriteFace {
 public:
  using TRestoreDownWriteFace::TRestoreDownWriteFace;
  void SetIsCompleted(bool IsCompleted) { this->IsCompleted = IsCompleted; }
  void Update() override;
  bool IsCompleted = false;
};

class TRestoreDownSetIsRestoringFace : public TRestoreDownWriteFace {
 public:
  using TRestoreDownWriteFace::TRestoreDownWriteFace;
  void SetIsRestoring(bool IsRestoring) { this->IsRestoring = IsRestoring; }
  void Update() override;
  bool IsRestoring = false;
};

class TRestoreDownSetIsDesBusyFace : public TRestoreDownWriteFace {
 public:
  using TRestoreDownWriteFace::TRestoreDownWriteFace;
  void SetIsDesBusy(bool IsDesBusy) { this->IsDesBusy = IsDesBusy; }
  void Update() override;
  bool IsDesBusy = false;
};

class TRestoreDownSetIsConnectedFace : public TRestoreDownWriteFace {
 public:
  using TRestoreDownWriteFace::TRestoreDownWriteFace;
  void SetIsConnected(bool IsConnected) { this->IsConnected = IsConnected; }
  void Update() override;
  bool IsConnected = false;
};

// The three space faces recompute the percentage.
class TRestoreDownSetSpaceInfoFace : public TRestoreDownWriteFace {
 public:
  using TRestoreDownWriteFace::TRestoreDownWriteFace;
  void SetSpaceInfo(int32_t FileCount, int64_t FileSize, int64_t CompletedSize);
  void Update() override;
  int32_t FileCount = 0;
  int64_t FileSize = 0;
  int64_t CompletedSize = 0;
};

class TRestoreDownSetAddCompletedSpaceFace : public TRestoreDownWriteFace {
 public:
  using TRestoreDownWriteFace::TRestoreDownWriteFace;
  void SetAddCompletedSpace(int64_t AddCompletedSpace) { this->AddCompletedSpace = AddCompletedSpace; }
  void Update() override;
  int64_t AddCompletedSpace = 0;
};

class TRestoreDownSetCompletedSizeFace : public TRestoreDownWriteFace {
 public:
  using TRestoreDownWriteFace::TRestoreDownWriteFace;
  void SetCompletedSize(int64_t CompletedSize) { this->CompletedSize = CompletedSize; }
  void Update() override;
  int64_t CompletedSize = 0;
};

// Appends one error row under the job (rows are never merged) and expands the job.
class TRestoreDownErrorAddFace : public TRestoreDownWriteFace {
 public:
  using TRestoreDownWriteFace::TRestoreDownWriteFace;
  void SetFilePath(const std::string& FilePath) { this->FilePath = FilePath; }
  void SetSpaceInfo(int64_t FileSize, int64_t CompletedSpace);
  void SetErrorStatus(const std::string& ErrorStatus) { this->ErrorStatus = ErrorStatus; }
  void Update() override;
  std::string FilePath;
  int64_t FileSize = 0;
  int64_t CompletedSpace = 0;
  std::string ErrorStatus;
};

// Sets IsOnline of every network job whose source is on that computer; local jobs stay.
class TRestoreDownSetPcIsOnlineFace : public TRestoreDownChangeFace {
 public:
  explicit TRestoreDownSetPcIsOnlineFace(std::string DesPcID);
  void SetIsOnline(bool IsOnline) { this->IsOnline = IsOnline; }
  void Update() override;
  std::string DesPcID;
  bool IsOnline = false;
};

// ---- the restore toolbar ----

// The restore worker started.
class TRestoreDownStartFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};

// The worker ran its queue empty.
class TRestoreDownStopFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};

// The worker ended because the user stopped it.
class TRestoreDownPauseFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};

// Hint of the speed button; LimitSpeed in bytes per second.
class TRestoreSpeedLimitFace : public core::TFaceChangeInfo {
 public:
  void SetIsLimit(bool IsLimit) { this->IsLimit = IsLimit; }
  void SetLimitSpeed(int64_t LimitSpeed) { this->LimitSpeed = LimitSpeed; }
  void Update() override;
  bool IsLimit = false;
  int64_t LimitSpeed = 0;
};

// ---- the restore computer filter's list ----

class TFrmRestorePcFilterChange : public core::TFaceChangeInfo {
 protected:
  TRowList<TRestorePcFilterData>* vstRestorePcFilter = nullptr;
};

class TFrmRestorePcFilterWrite : public TFrmRestorePcFilterChange {
 public:
  explicit TFrmRestorePcFilterWrite(std::string PcID);
  std::string PcID;

 protected:
  // Binds the list and finds the row; -1 when there is none.
  int FindRestorePcFilterNode();
};

// Appends the computer (ticked when the dialog has it ticked) when missing, then names it.
// Rows are never removed.
class TFrmRestorePcFilterAdd : public TFrmRestorePcFilterWrite {
 public:
  using TFrmRestorePcFilterWrite::TFrmRestorePcFilterWrite;
  void SetPcName(const std::string& PcName) { this->PcName = PcName; }
  void Update() override;
  std::string PcName;
};

}  // namespace stow::ui
