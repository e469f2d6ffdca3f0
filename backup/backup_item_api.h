#pragma once
// Operations on backup destinations and backup items: adding, removing and configuring
// them, starting backups, the run flags of an item, completion, and the load handles that
// rebuild the model from the state file.
//
// Every operation builds one handle, sets it and runs Update, which runs some of the steps
// SetToInfo (one locked write of the backup model), SetToFace (faces handed to the UI change
// queue), SetToXml (a change handed to the XML writer queue) and SetToEvent (a notice to the
// restore side or other computers, through BackupEventHooks), in the order each operation
// gives. The model lock is held only inside a write; faces, XML changes and events are
// queued outside it. Operations may be called from any thread; an operation on an absent
// destination or item changes nothing in the model, and its faces and XML changes find
// nothing either. Lists passed in stay the caller's.
#include <cstdint>
#include <functional>
#include <string>

#include "backup/backup_handle.h"
#include "core/backup_config.h"
#include "core/date_time.h"
#include "core/file_filter.h"

namespace stow::backup {

// ---- parameter records ----

struct TBackupAutoSynParams {
  std::string DesItemID;
  std::string BackupPath;
  bool IsAutoSync = false;
  int32_t SyncTimeType = 0;
  int32_t SyncTimeValue = 0;
};

struct TBackupEncryptParams {
  std::string DesItemID;
  std::string BackupPath;
  bool IsEncrypt = false;
  std::string Password;
  std::string PasswordHint;
};

struct TBackupSaveDeletedParams {
  std::string DesItemID;
  std::string BackupPath;
  bool IsSaveDeleted = false;
  int32_t SaveDeletedEdition = 0;
};

// What a completed item tells the restore side or the storage computers. Password is the
// MD5 text of the item's password, never the password.
struct TBackupCompletedEventParams {
  std::string DesItemID;
  std::string SourcePath;
  bool IsFile = false;
  int32_t FileCount = 0;
  int64_t FileSpce = 0;
  bool IsSaveDeleted = false;
  bool IsEncrypted = false;
  std::string Password;
  std::string PasswordHint;
};

// Where the operations reach code that is not built yet: the backup events towards the
// restore side (local destinations) and other computers (relay messages, network
// destinations), and the network warning panel. An empty hook does nothing.
struct BackupEventHooks {
  // Local destinations: the restore side of this computer.
  std::function<void(const std::string& DesPath)> LocalAddDesPath{};
  std::function<void(const std::string& DesPath)> LocalRemoveDesPath{};
  std::function<void(const std::string& DesPath, const std::string& SourcePath)> LocalRemoveBackupItem{};
  std::function<void(const TBackupCompletedEventParams&)> LocalBackupCompleted{};
  // Network destinations: relay messages to every linked computer.
  std::function<void(const std::string& DesItemID, const std::string& SourcePath)> NetworkRemoveBackupItem{};
  std::function<void(const TBackupCompletedEventParams&)> NetworkBackupCompleted{};
  // Hides the main window's network-error panel.
  std::function<void()> HideNetworkError{};
};
// Replaces the hooks; set once at start-up (or by a test) before operations run.
void SetBackupEventHooks(BackupEventHooks hooks);

// ---- destinations ----

// Load form of a local destination: model and faces (not ticked in the dialog).
class TDesItemReadLocalHandle : public TDesItemWriteHandle {
 public:
  using TDesItemWriteHandle::TDesItemWriteHandle;
  virtual void Update();

 protected:
  void SetToInfo();
  virtual void SetToFace();
  virtual bool getIsSelect() { return false; }
};

// The user adds a local destination: model, faces (ticked), XML, restore side.
class TDesItemAddLocalHandle : public TDesItemReadLocalHandle {
 public:
  using TDesItemReadLocalHandle::TDesItemReadLocalHandle;
  void Update() override;

 protected:
  bool getIsSelect() override { return true; }
  void SetToXml();
  void SetToEvent();
};

// Load form of a network destination: model and faces. A destination on this computer
// itself is kept but never shown.
class TDesItemReadNetworkHandle : public TDesItemWriteHandle {
 public:
  using TDesItemWriteHandle::TDesItemWriteHandle;
  void SetIsOnline(bool IsOnline);
  void SetAvailableSpace(int64_t AvailableSpace);
  virtual void Update();

 protected:
  void SetToInfo();
  void SetToFace();

  bool IsOnline = false;
  int64_t AvailableSpace = 0;
};

class TDesItemAddNetworkHandle : public TDesItemReadNetworkHandle {
 public:
  using TDesItemReadNetworkHandle::TDesItemReadNetworkHandle;
  void Update() override;

 protected:
  void SetToXml();
};

class TDesItemRemoveHandle : public TDesItemWriteHandle {
 public:
  using TDesItemWriteHandle::TDesItemWriteHandle;
  virtual void Update();

 protected:
  void SetToInfo();
  virtual void SetToFace();
  void SetToXml();
};

// Also removes the dialog row and tells the restore side.
class TDesItemRemoveLocalHandle : public TDesItemRemoveHandle {
 public:
  using TDesItemRemoveHandle::TDesItemRemoveHandle;
  void Update() override;

 protected:
  void SetToFace() override;
};

// Also removes the dialog and filter rows; no event.
class TDesItemRemoveNetworkHandle : public TDesItemRemoveHandle {
 public:
  using TDesItemRemoveHandle::TDesItemRemoveHandle;

 protected:
  void SetToFace() override;
};

// Shows a destination's free space (the model keeps none).
class TDesItemSetAvailableSpaceHandle : public TDesItemWriteHandle {
 public:
  using TDesItemWriteHandle::TDesItemWriteHandle;
  void SetAvailableSpace(int64_t AvailableSpace);
  void Update();

 protected:
  virtual void SetToFace();
  int64_t AvailableSpace = 0;
};

class TDesItemSetLocalAvailableSpaceHandle : public TDesItemSetAvailableSpaceHandle {
 public:
  using TDesItemSetAvailableSpaceHandle::TDesItemSetAvailableSpaceHandle;

 protected:
  void SetToFace() override;
};

class TDesItemSetNetworkAvailableSpaceHandle : public TDesItemSetAvailableSpaceHandle {
 public:
  using TDesItemSetAvailableSpaceHandle::TDesItemSetAvailableSpaceHandle;

 protected:
  void SetToFace() override;
};

// The four destination flags: shown only.
class TDesItemSetIsExistHandle : public TDesItemWriteHandle {
 public:
  using TDesItemWriteHandle::TDesItemWriteHandle;
  void SetIsExist(bool IsExist);
  void Update();

 private:
  bool IsExist = false;
};

class TLocalDesItemSetIsWriteHandle : public TDesItemWriteHandle {
 public:
  using TDesItemWriteHandle::TDesItemWriteHandle;
  void SetIsWrite(bool IsWrite);
  void Update();

 private:
  bool IsWrite = false;
};

class TDesItemSetIsLackSpaceHandle : public TDesItemWriteHandle {
 public:
  using TDesItemWriteHandle::TDesItemWriteHandle;
  void SetIsLackSpace(bool IsLackSpace);
  void Update();

 private:
  bool IsLackSpace = false;
};

class TDesItemSetIsConnectedHandle : public TDesItemWriteHandle {
 public:
  using TDesItemWriteHandle::TDesItemWriteHandle;
  void SetIsConnected(bool IsConnected);
  void Update();

 private:
  bool IsConnected = false;
};

// A storage computer went online or offline: its destinations move on screen.
class TNetworkDesPcSetIsOnline {
 public:
  explicit TNetworkDesPcSetIsOnline(std::string DesPcID);
  void SetIsOnline(bool IsOnline);
  void Update();

 private:
  std::string DesPcID;
  bool IsOnline = false;
};

// Starts every item of one destination.
class TBackupDesSelectItemHandle : public TDesItemWriteHandle {
 public:
  using TDesItemWriteHandle::TDesItemWriteHandle;
  void Update();
};

// ---- items ----

// Load form of an item: model and face (never the password on screen).
class TBackupItemReadHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void SetIsFile(bool IsFile);
  void SetIsCompleted(bool IsCompleted);
  void SetIsBackupNow(bool IsBackupNow);
  void SetAutoSyncInfo(bool IsAutoSync, core::TDateTime LastSyncTime);
  void SetSyncTimeInfo(int32_t SyncTimeType, int32_t SyncTimeValue);
  void SetEncryptInfo(bool IsEncrypt, const std::string& Password, const std::string& PasswordHint);
  void SetDeleteInfo(bool IsKeepDeleted, int32_t KeepEditionCount);
  void SetSpaceInfo(int32_t FileCount, int64_t ItemSize, int64_t CompletedSize);
  virtual void Update();

 protected:
  void SetToInfo();
  void SetToFace();

  bool IsFile = false;
  bool IsCompleted = false;
  bool IsBackupNow = false;
  bool IsAutoSync = false;
  int32_t SyncTimeType = 0;
  int32_t SyncTimeValue = 0;
  core::TDateTime LastSyncTime = 0;
  bool IsEncrypt = false;
  std::string Password;
  std::string PasswordHint;
  bool IsKeepDeleted = false;
  int32_t KeepEditionCount = 0;
  int32_t FileCount = 0;
  int64_t ItemSize = 0;
  int64_t CompletedSize = 0;
};

// The user adds an item: model, face, XML (the password enciphered there).
class TBackupItemAddHandle : public TBackupItemReadHandle {
 public:
  using TBackupItemReadHandle::TBackupItemReadHandle;
  void Update() override;

 protected:
  void SetToXml();
};

class TBackupItemRemoveHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  // Whether the restore side or the storage computers are told as well.
  void SetIsDelete(bool IsDelete);
  virtual void Update();

 protected:
  void SetToInfo();
  void SetToFace();
  void SetToXml();
  bool IsDelete = false;
};

class TBackupItemRemoveLocalHandle : public TBackupItemRemoveHandle {
 public:
  using TBackupItemRemoveHandle::TBackupItemRemoveHandle;
  void Update() override;
};

class TBackupItemRemoveNetworkHandle : public TBackupItemRemoveHandle {
 public:
  using TBackupItemRemoveHandle::TBackupItemRemoveHandle;
  void Update() override;
};

class TBackupItemSetIsBackupNowHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void SetIsBackupNow(bool IsBackupNow);
  void Update();

 private:
  bool IsBackupNow = false;
};

class TBackupItemSetAutoSyncHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void SetAutoSyncInfo(bool IsAutoSync, int32_t SyncTimeType, int32_t SyncTimeValue);
  void Update();

 private:
  bool IsAutoSync = false;
  int32_t SyncTimeType = 0;
  int32_t SyncTimeValue = 0;
};

class TBackupItemSetEncryptInfoHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void SetEncryptInfo(bool IsEncrypt, const std::string& Password, const std::string& PasswordHint);
  void Update();

 private:
  bool IsEncrypt = false;
  std::string Password;
  std::string PasswordHint;
};

class TBackupItemSetDeletedInfoHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void SetDeletedInfo(bool IsSaveDeleted, int32_t SaveDeletedEdition);
  void Update();

 private:
  bool IsSaveDeleted = false;
  int32_t SaveDeletedEdition = 0;
};

// Load form of an item's include rules: model and face.
class TBackupItemIncludeFilterReadHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  // Not owned; must outlive Update.
  void SetIncludeFilterList(const core::TFileFilterList* IncludeFilterList);
  virtual void Update();

 protected:
  void SetToInfo();
  void SetToFace();
  const core::TFileFilterList* IncludeFilterList = nullptr;
};

// Replaces the include rules: model (one clear, one add per rule), face, XML.
class TBackupItemIncludeFilterSetHandle : public TBackupItemIncludeFilterReadHandle {
 public:
  using TBackupItemIncludeFilterReadHandle::TBackupItemIncludeFilterReadHandle;
  void Update() override;

 protected:
  void SetToXml();
};

class TBackupItemExcludeFilterReadHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void SetExcludeFilterList(const core::TFileFilterList* ExcludeFilterList);
  virtual void Update();

 protected:
  void SetToInfo();
  void SetToFace();
  const core::TFileFilterList* ExcludeFilterList = nullptr;
};

class TBackupItemExcludeFilterSetHandle : public TBackupItemExcludeFilterReadHandle {
 public:
  using TBackupItemExcludeFilterReadHandle::TBackupItemExcludeFilterReadHandle;
  void Update() override;

 protected:
  void SetToXml();
};

class TBackupItemSetIsCompletedHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void SetIsCompleted(bool IsCompleted);
  void Update();

 private:
  bool IsCompleted = false;
};

// Model and face; not saved.
class TBackupItemSetIsDesBusyHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void SetIsDesBusy(bool IsDesBusy);
  void Update();

 private:
  bool IsDesBusy = false;
};

// Model only.
class TBackupItemSetIsLostConnHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void SetIsLostConn(bool IsLostConn);
  void Update();

 private:
  bool IsLostConn = false;
};

// Face only: the model keeps no such flag.
class TBackupItemSetIsExistHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void SetIsExist(bool IsExist);
  void Update();

 private:
  bool IsExist = false;
};

class TBackupItemSetLastSyncTimeHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void SetLastSyncTime(core::TDateTime LastSyncTime);
  void Update();

 private:
  core::TDateTime LastSyncTime = 0;
};

// A run finished: completed, last sync time now, then the completion event.
class TBackupItemCompletedHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void Update();

 protected:
  virtual void SetToEvent() {}
  TBackupCompletedEventParams ReadEventParams();
};

class TBackupItemLocalCompletedHandle : public TBackupItemCompletedHandle {
 public:
  using TBackupItemCompletedHandle::TBackupItemCompletedHandle;

 protected:
  void SetToEvent() override;
};

class TBackupItemNetworkCompletedHandle : public TBackupItemCompletedHandle {
 public:
  using TBackupItemCompletedHandle::TBackupItemCompletedHandle;

 protected:
  void SetToEvent() override;
};

// Every start of a backup comes here. Refused silently when the path is not in the
// logged-in account's list or the item is already queued or running; the test and the
// setting of the running flag are one step for all callers of this handle.
class TBackupSelectedItemHandle : public TBackupItemWriteHandle {
 public:
  using TBackupItemWriteHandle::TBackupItemWriteHandle;
  void Update();
};

// Every back-up-now item: local destinations first, then network ones.
class TBackupAllItemsHandle {
 public:
  void Update();
};

class TBackupItemRefreshAutoSyncHandle {
 public:
  void Update();
};

// Starts every incomplete item of every local destination.
class TBackupItemLocalOnlineBackup {
 public:
  void Update();
};

// Starts every incomplete item of the destinations on one computer.
class TBackupItemNetworkOnlineBackup {
 public:
  explicit TBackupItemNetworkOnlineBackup(std::string OnlinePcID);
  void Update();

 private:
  std::string OnlinePcID;
};

// The start button: every incomplete local item, and every incomplete network item whose
// computer is online, is started.
class TBackupContinusHandle {
 public:
  void Update();
};

// ---- facades ----

namespace BackupItemUserApi {
// Adds (or overwrites) the item with the options: not completed, last sync time now, file
// count -1, sizes 0; then its filter rules. Does not start a backup.
void AddItem(const std::string& DesItemID, const std::string& BackupPath, const core::TBackupConfigInfo& ConfigInfo);
void RemoveLocalItem(const std::string& DesItemID, const std::string& BackupPath, bool IsDelete);
void RemoveNetworkItem(const std::string& DesItemID, const std::string& BackupPath, bool IsDelete);
void SetIsBackupNow(const std::string& DesItemID, const std::string& BackupPath, bool IsBackupNow);
void SetAutoSyncInfo(const TBackupAutoSynParams& Params);
void SetEncryptInfo(const TBackupEncryptParams& Params);
void SetSaveDeletedInfo(const TBackupSaveDeletedParams& Params);
void SetIncludeFilterList(const std::string& DesItemID, const std::string& BackupPath,
                          const core::TFileFilterList& IncludeFilterList);
void SetExcludeFilterList(const std::string& DesItemID, const std::string& BackupPath,
                          const core::TFileFilterList& ExcludeFilterList);
void BackupSelectItem(const std::string& DesItemID, const std::string& BackupPath);
void BackupAllItem();
}  // namespace BackupItemUserApi

namespace BackupItemAppApi {
void SetIsCompleted(const std::string& DesItemID, const std::string& BackupPath, bool IsCompleted);
void SetIsDesBusy(const std::string& DesItemID, const std::string& BackupPath, bool IsDesBusy);
void SetIsLostConn(const std::string& DesItemID, const std::string& BackupPath, bool IsLostConn);
void SetIsExist(const std::string& DesItemID, const std::string& BackupPath, bool IsExist);
// Last sync time := now (local time).
void RefreshLastSyncTime(const std::string& DesItemID, const std::string& BackupPath);
void SetLocalBackupCompleted(const std::string& DesItemID, const std::string& BackupPath);
void SetNetworkBackupCompleted(const std::string& DesItemID, const std::string& BackupPath);
// Every item row's next-backup text is recomputed.
void RefresAutoSyncTime();
// The timer runs its automatic backup check at the next tick.
void AutoBackupNowCheck();
void LocalOnlineBackup();
void PcOnlineBackup(const std::string& OnlinePcID);
// The toolbar's start button.
void BackupContinus();
}  // namespace BackupItemAppApi

namespace DesItemUserApi {
void AddLocalItem(const std::string& DesItemID);
void RemoveLocalItem(const std::string& DesItemID);
void RemoveNetworkItem(const std::string& DesItemID);
void BackupSelectItem(const std::string& DesItemID);
}  // namespace DesItemUserApi

namespace DesItemAppApi {
void AddNetworkItem(const std::string& DesItemID, int64_t AvailableSpace);
void SetNetworkPcIsOnline(const std::string& DesPcID, bool IsOnline);
void SetLocalAvaialbleSpace(const std::string& DesItemID, int64_t AvailableSpace);
void SetNetworkAvaialbleSpace(const std::string& DesItemID, int64_t AvailableSpace);
void SetIsExist(const std::string& DesItemID, bool IsExist);
void SetIsWrite(const std::string& DesItemID, bool IsWrite);
void SetIsLackSpace(const std::string& DesItemID, bool IsLackSpace);
void SetIsConnected(const std::string& DesItemID, bool IsConnected);
// Shows only the items of the logged-in account.
void RefreshAccountFace();
void HideBackupBtn();
}  // namespace DesItemAppApi

}  // namespace stow::backup
