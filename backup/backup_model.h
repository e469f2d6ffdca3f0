#pragma once
// The backup model: every backup destination of this computer, the items under each, their
// options, progress counters, run flags and resume lists, and the program-wide speed limit.
//
// Nothing reads or writes the model directly. Writers create one write class below, set its
// keys and values, call Update and let it go; readers call the static facades
// DesItemInfoReadUtil and BackupItemInfoReadUtil, which return copies the caller owns. Every
// access object holds the model lock from construction to destruction, so it must be
// short-lived and must not queue faces or XML changes or do I/O while it lives.
// Keys (destination ids, item paths, resume file paths) compare exactly, case-sensitively.
// When no model exists (before CreateMyBackupInfo or after FreeMyBackupInfo) writes do
// nothing and reads answer as for an absent key.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/backup_config.h"
#include "core/continus_info.h"
#include "core/data_info.h"
#include "core/date_time.h"
#include "core/file_filter.h"
#include "core/speed_limit_info.h"

namespace stow::backup {

// ---------------------------------------------------------------------------------------------
// Model records

// A file whose transfer was cut off and is to be resumed; FilePath is the key within its item.
using TBackupContinusInfo = core::TContinusInfo;
using TBackupContinusList = std::vector<std::unique_ptr<TBackupContinusInfo>>;

// One source path backed up to one destination; BackupPath is the key within the destination.
class TBackupItemInfo {
 public:
  explicit TBackupItemInfo(std::string backup_path) : BackupPath(std::move(backup_path)) {}
  TBackupItemInfo(const TBackupItemInfo&) = delete;
  TBackupItemInfo& operator=(const TBackupItemInfo&) = delete;

  // These only store.
  void SetIsFile(bool is_file);
  void SetIsCompleted(bool is_completed);
  void SetIsBackupNow(bool is_backup_now);
  void SetAutoSyncInfo(bool is_auto_sync, core::TDateTime las_sync_time);
  void SetSyncTimeInfo(int32_t sync_time_type, int32_t sync_time_value);
  void SetEncryptInfo(bool is_encrypt, const std::string& password, const std::string& password_hint);
  void SetDeletedInfo(bool is_keep_deleted, int32_t keep_edition_count);
  void SetSpaceInfo(int32_t file_count, int64_t item_size, int64_t completed_size);

  std::string BackupPath;
  bool IsFile = false;
  bool IsCompleted = false;    // the last backup ran to its end
  bool IsBackupNow = false;    // takes part in "back up all"
  bool IsAutoSync = false;
  int32_t SyncTimeType = 0;    // 0 minutes, 1 hours, 2 days, 3 weeks, 4 months
  int32_t SyncTimeValue = 0;
  core::TDateTime LasSyncTime = 0;
  core::TDateTime NextSyncTime = 0;  // LasSyncTime + interval; derived, never stored
  bool IsBackuping = false;    // queued on or running in the engine
  bool IsDesBusy = false;
  bool IsLostConn = false;
  bool IsEncrypt = false;
  std::string Password;        // held in memory as the user gave it
  std::string PasswordHint;
  bool IsKeepDeleted = false;
  int32_t KeepEditionCount = 0;
  int32_t FileCount = 0;       // -1 from the user's adding until the first scan
  int64_t ItemSize = 0;
  int64_t CompletedSize = 0;
  core::TFileFilterList IncludeFilterList;
  core::TFileFilterList ExcludeFilterList;
  std::vector<std::string> FileExtList;  // most frequent first
  TBackupContinusList BackupContinusList;
};
using TBackupItemList = std::vector<std::unique_ptr<TBackupItemInfo>>;

// A backup destination. Local: DesItemID is the folder path. Network: "<computer id>:<storage
// folder>" (core::NetworkDesItemUtil splits it at the first ":").
class TDesItemInfo {
 public:
  explicit TDesItemInfo(std::string des_item_id) : DesItemID(std::move(des_item_id)) {}
  TDesItemInfo(const TDesItemInfo&) = delete;
  TDesItemInfo& operator=(const TDesItemInfo&) = delete;
  virtual ~TDesItemInfo() = default;

  std::string DesItemID;
  TBackupItemList BackupItemList;
};
// A folder reachable from this computer (another disk, a removable drive, a mounted share).
class TLocalDesItemInfo : public TDesItemInfo {
 public:
  using TDesItemInfo::TDesItemInfo;
};
// A storage folder on another computer.
class TNetworkDesItemInfo : public TDesItemInfo {
 public:
  using TDesItemInfo::TDesItemInfo;
};
using TDesItemList = std::vector<std::unique_ptr<TDesItemInfo>>;

// The program-wide backup speed limit.
using TBackupSpeedInfo = core::TSpeedLimitInfo;

// The one backup model.
class TMyBackupInfo : public core::TMyDataInfo {
 public:
  TMyBackupInfo();
  ~TMyBackupInfo() override;

  TDesItemList DesItemList;  // in the order added
  std::unique_ptr<TBackupSpeedInfo> BackupSpeedInfo;
};

// Created and freed by the core's backup steps; the worker threads must have stopped before
// FreeMyBackupInfo.
extern TMyBackupInfo* MyBackupInfo;
void CreateMyBackupInfo();
void FreeMyBackupInfo();

// ---------------------------------------------------------------------------------------------
// Records that reads hand out (owned by the caller)

// What the restore side needs to know of a backed-up item. Password is the MD5 hex text of
// the item's password, never the password.
class TRestoreSourceInfo {
 public:
  TRestoreSourceInfo(std::string des_item_id, std::string source_path)
      : DesItemID(std::move(des_item_id)), SourcePath(std::move(source_path)) {}

  // These only store.
  void SetIsFile(bool is_file);
  void SetSpaceInfo(int32_t file_count, int64_t item_space);
  void SetLastSyncTime(core::TDateTime last_sync_time);
  void SetIsSaveDeleted(bool is_save_deleted);
  void SetEncryptInfo(bool is_encrypted, const std::string& password, const std::string& password_hint);

  std::string DesItemID;
  std::string SourcePath;
  bool IsFile = false;
  int32_t FileCount = 0;
  int64_t ItemSpace = 0;
  core::TDateTime LastSyncTime = 0;
  bool IsSaveDeleted = false;
  bool IsEncrypted = false;
  std::string Password;  // MD5 hex text
  std::string PasswordHint;
};

// A reference to one item.
struct TBackupKeyItemInfo {
  TBackupKeyItemInfo(std::string des_item, std::string backup_path)
      : DesItem(std::move(des_item)), BackupPath(std::move(backup_path)) {}
  std::string DesItem;
  std::string BackupPath;
};
using TBackupKeyItemList = std::vector<std::unique_ptr<TBackupKeyItemInfo>>;

// ---------------------------------------------------------------------------------------------
// Access classes: each holds the model lock for its whole life. Find* record the index and
// the object and report whether they found one.

class TDesItemListAccessInfo {
 public:
  TDesItemListAccessInfo();
  TDesItemListAccessInfo(const TDesItemListAccessInfo&) = delete;
  TDesItemListAccessInfo& operator=(const TDesItemListAccessInfo&) = delete;
  virtual ~TDesItemListAccessInfo();

 protected:
  TMyBackupInfo* BackupModel = nullptr;   // the locked model; null when none exists
  TDesItemList* DesItemList = nullptr;    // its list; null when no model exists
};

class TDesItemAccessInfo : public TDesItemListAccessInfo {
 public:
  explicit TDesItemAccessInfo(std::string des_item_id);

 protected:
  bool FindDesItemInfo();

  std::string DesItemID;
  int32_t DesItemIndex = -1;
  TDesItemInfo* DesItemInfo = nullptr;
};

class TBackupItemListAccessInfo : public TDesItemAccessInfo {
 public:
  using TDesItemAccessInfo::TDesItemAccessInfo;

 protected:
  bool FindBackupItemList();

  TBackupItemList* BackupItemList = nullptr;
};

class TBackupItemAccessInfo : public TBackupItemListAccessInfo {
 public:
  using TBackupItemListAccessInfo::TBackupItemListAccessInfo;
  void SetBackupPath(const std::string& backup_path);

 protected:
  bool FindBackupItemInfo();

  std::string BackupPath;
  int32_t BackupItemIndex = -1;
  TBackupItemInfo* BackupItemInfo = nullptr;
};

class TBackupContinusListAccessInfo : public TBackupItemAccessInfo {
 public:
  using TBackupItemAccessInfo::TBackupItemAccessInfo;

 protected:
  bool FindBackupContinusList();

  TBackupContinusList* BackupContinusList = nullptr;
};

class TBackupContinusAccessInfo : public TBackupContinusListAccessInfo {
 public:
  using TBackupContinusListAccessInfo::TBackupContinusListAccessInfo;
  void SetFilePath(const std::string& file_path);

 protected:
  bool FindBackupContinusInfo();

  std::string FilePath;
  int32_t BackupContinusIndex = -1;
  TBackupContinusInfo* BackupContinusInfo = nullptr;
};

// The speed record; takes no lock (see TBackupSpeedInfo).
class TBackupSpeedAccessInfo {
 public:
  TBackupSpeedAccessInfo();
  virtual ~TBackupSpeedAccessInfo() = default;

 protected:
  TBackupSpeedInfo* BackupSpeedInfo = nullptr;  // null when no model exists
};

// ---------------------------------------------------------------------------------------------
// Write classes. Update finds its target first and does nothing when it is absent.

class TDesItemAddInfo : public TDesItemAccessInfo {
 public:
  using TDesItemAccessInfo::TDesItemAccessInfo;
  // Appends a new destination unless one has the id; an existing one stays as it is.
  void Update();

 protected:
  virtual std::unique_ptr<TDesItemInfo> CreateDesItemInfo() = 0;
};
class TDesItemAddLocalInfo : public TDesItemAddInfo {
 public:
  using TDesItemAddInfo::TDesItemAddInfo;

 protected:
  std::unique_ptr<TDesItemInfo> CreateDesItemInfo() override;
};
class TDesItemAddNetworkInfo : public TDesItemAddInfo {
 public:
  using TDesItemAddInfo::TDesItemAddInfo;

 protected:
  std::unique_ptr<TDesItemInfo> CreateDesItemInfo() override;
};

// Deletes the destination with all its items.
class TDesItemRemoveInfo : public TDesItemAccessInfo {
 public:
  using TDesItemAccessInfo::TDesItemAccessInfo;
  void Update();
};

// Base of the writes that recompute NextSyncTime.
class TBackupItemWriteInfo : public TBackupItemAccessInfo {
 public:
  using TBackupItemAccessInfo::TBackupItemAccessInfo;

 protected:
  // NextSyncTime := LasSyncTime + the schedule interval (64-bit minutes).
  void RefreshNextSyncTime();
};

// Creates the item when absent (destination must exist), then copies every value, clears the
// three run flags and recomputes NextSyncTime. Lists of an existing item stay as they are.
class TBackupItemAddInfo : public TBackupItemWriteInfo {
 public:
  using TBackupItemWriteInfo::TBackupItemWriteInfo;
  void SetIsFile(bool is_file);
  void SetIsCompleted(bool is_completed);
  void SetIsBackupNow(bool is_backup_now);
  void SetAutoSyncInfo(bool is_auto_sync, core::TDateTime last_sync_time);
  void SetSyncTimeInfo(int32_t sync_time_type, int32_t sync_time_value);
  void SetEncryptInfo(bool is_encrypt, const std::string& password, const std::string& password_hint);
  void SetDeletedInfo(bool is_keep_deleted, int32_t keep_edition_count);
  void SetSpaceInfo(int32_t file_count, int64_t item_size, int64_t completed_size);
  void Update();

 private:
  bool IsFile = false, IsCompleted = false, IsBackupNow = false, IsAutoSync = false;
  core::TDateTime LastSyncTime = 0;
  int32_t SyncTimeType = 0, SyncTimeValue = 0;
  bool IsEncrypt = false;
  std::string Password, PasswordHint;
  bool IsKeepDeleted = false;
  int32_t KeepEditionCount = 0;
  int32_t FileCount = 0;
  int64_t ItemSize = 0, CompletedSize = 0;
};

class TBackupItemRemoveInfo : public TBackupItemAccessInfo {
 public:
  using TBackupItemAccessInfo::TBackupItemAccessInfo;
  void Update();
};

class TBackupItemSetIsCompletedInfo : public TBackupItemWriteInfo {
 public:
  using TBackupItemWriteInfo::TBackupItemWriteInfo;
  void SetIsCompleted(bool is_completed) { IsCompleted = is_completed; }
  void Update();

 private:
  bool IsCompleted = false;
};

class TBackupItemSetIsDesBusyInfo : public TBackupItemWriteInfo {
 public:
  using TBackupItemWriteInfo::TBackupItemWriteInfo;
  void SetIsDesBusy(bool is_des_busy) { IsDesBusy = is_des_busy; }
  void Update();

 private:
  bool IsDesBusy = false;
};

class TBackupItemSetIsLostConnInfo : public TBackupItemWriteInfo {
 public:
  using TBackupItemWriteInfo::TBackupItemWriteInfo;
  void SetIsLostConn(bool is_lost_conn) { IsLostConn = is_lost_conn; }
  void Update();

 private:
  bool IsLostConn = false;
};

class TBackupItemSetIsBackupingInfo : public TBackupItemWriteInfo {
 public:
  using TBackupItemWriteInfo::TBackupItemWriteInfo;
  void SetIsBackuping(bool is_backuping) { IsBackuping = is_backuping; }
  void Update();

 private:
  bool IsBackuping = false;
};

class TBackupItemSetIsBackupNowInfo : public TBackupItemAccessInfo {
 public:
  using TBackupItemAccessInfo::TBackupItemAccessInfo;
  void SetIsBackupNow(bool is_backup_now) { IsBackupNow = is_backup_now; }
  void Update();

 private:
  bool IsBackupNow = false;
};

class TBackupItemSetLastSyncTimeInfo : public TBackupItemWriteInfo {
 public:
  using TBackupItemWriteInfo::TBackupItemWriteInfo;
  void SetLastSyncTime(core::TDateTime last_sync_time) { LastSyncTime = last_sync_time; }
  void Update();

 private:
  core::TDateTime LastSyncTime = 0;
};

class TBackupItemSetAutoSyncInfo : public TBackupItemWriteInfo {
 public:
  using TBackupItemWriteInfo::TBackupItemWriteInfo;
  void SetIsAutoSync(bool is_auto_sync) { IsAutoSync = is_auto_sync; }
  void SetSyncInterval(int32_t sync_time_type, int32_t sync_time_value);
  void Update();

 private:
  bool IsAutoSync = false;
  int32_t SyncTimeType = 0, SyncTimeValue = 0;
};

class TBackupItemSetEncryptInfoInfo : public TBackupItemWriteInfo {
 public:
  using TBackupItemWriteInfo::TBackupItemWriteInfo;
  void SetEncryptInfo(bool is_encrypt, const std::string& password, const std::string& password_hint);
  void Update();

 private:
  bool IsEncrypt = false;
  std::string Password, PasswordHint;
};

class TBackupItemSetRecycleInfo : public TBackupItemAccessInfo {
 public:
  using TBackupItemAccessInfo::TBackupItemAccessInfo;
  void SetDeleteInfo(bool is_keep_deleted, int32_t keep_edition_count);
  void Update();

 private:
  bool IsKeepDeleted = false;
  int32_t KeepEditionCount = 0;
};

class TBackupItemSetSpaceInfoInfo : public TBackupItemAccessInfo {
 public:
  using TBackupItemAccessInfo::TBackupItemAccessInfo;
  void SetSpaceInfo(int32_t file_count, int64_t item_size, int64_t completed_size);
  void Update();

 private:
  int32_t FileCount = 0;
  int64_t ItemSize = 0, CompletedSize = 0;
};

// CompletedSize += the amount.
class TBackupItemSetAddCompletedSpaceInfo : public TBackupItemAccessInfo {
 public:
  using TBackupItemAccessInfo::TBackupItemAccessInfo;
  void SetAddCompletedSpace(int64_t add_completed_space) { AddCompletedSpace = add_completed_space; }
  void Update();

 private:
  int64_t AddCompletedSpace = 0;
};

class TBackupItemIncludeFilterClearInfo : public TBackupItemAccessInfo {
 public:
  using TBackupItemAccessInfo::TBackupItemAccessInfo;
  void Update();
};
class TBackupItemExcludeFilterClearInfo : public TBackupItemAccessInfo {
 public:
  using TBackupItemAccessInfo::TBackupItemAccessInfo;
  void Update();
};

// Appends one rule (type, text) to the item's include or exclude list.
class TBackupItemFilterAddInfo : public TBackupItemAccessInfo {
 public:
  using TBackupItemAccessInfo::TBackupItemAccessInfo;
  void SetFilterInfo(const std::string& filter_type, const std::string& filter_value);
  void Update();

 protected:
  virtual core::TFileFilterList& getFilterList(TBackupItemInfo& item) = 0;

  std::string FilterType;
  std::string FilterValue;
};
class TBackupItemIncludeFilterAddInfo : public TBackupItemFilterAddInfo {
 public:
  using TBackupItemFilterAddInfo::TBackupItemFilterAddInfo;

 protected:
  core::TFileFilterList& getFilterList(TBackupItemInfo& item) override;
};
class TBackupItemExcludeFilterAddInfo : public TBackupItemFilterAddInfo {
 public:
  using TBackupItemFilterAddInfo::TBackupItemFilterAddInfo;

 protected:
  core::TFileFilterList& getFilterList(TBackupItemInfo& item) override;
};

// Replaces FileExtList with a copy of the given lines, in order.
class TBackupItemFileExtSetInfo : public TBackupItemAccessInfo {
 public:
  using TBackupItemAccessInfo::TBackupItemAccessInfo;
  void SetNewFileExtList(const std::vector<std::string>& new_file_ext_list) { NewFileExtList = new_file_ext_list; }
  void Update();

 private:
  std::vector<std::string> NewFileExtList;
};

class TBackupContinusWriteInfo : public TBackupContinusAccessInfo {
 public:
  using TBackupContinusAccessInfo::TBackupContinusAccessInfo;
};

// Appends the entry unless the item already holds one for FilePath (the first mark stays).
class TBackupContinusAddInfo : public TBackupContinusWriteInfo {
 public:
  using TBackupContinusWriteInfo::TBackupContinusWriteInfo;
  void SetFileInfo(int64_t file_size, core::TDateTime file_time);
  void Update();

 private:
  int64_t FileSize = 0;
  core::TDateTime FileTime = 0;
};

class TBackupContinusRemoveInfo : public TBackupContinusWriteInfo {
 public:
  using TBackupContinusWriteInfo::TBackupContinusWriteInfo;
  void Update();
};

class TBackupSpeedLimitInfo : public TBackupSpeedAccessInfo, public core::TSpeedLimitSetting {
 public:
  void Update() { WriteTo(BackupSpeedInfo); }
};

// ---------------------------------------------------------------------------------------------
// Reader classes behind the facades; each get() reads under the lock and returns a copy.

class TDesItemListReadLocalList : public TDesItemListAccessInfo {
 public:
  std::vector<std::string> get();
};
class TDesItemListReadNetworkList : public TDesItemListAccessInfo {
 public:
  std::vector<std::string> get();
};
class TDesItemListReadIsExistLocalBackup : public TDesItemListAccessInfo {
 public:
  bool get();
};
class TDesItemListReadLocalItemCount : public TDesItemListAccessInfo {
 public:
  int32_t get();
};
class TDesItemListReadNetworkItemCount : public TDesItemListAccessInfo {
 public:
  int32_t get();
};
class TDesItemReadIsLocalDes : public TDesItemAccessInfo {
 public:
  using TDesItemAccessInfo::TDesItemAccessInfo;
  bool get();
};
class TDesItemReadBackupList : public TBackupItemListAccessInfo {
 public:
  using TBackupItemListAccessInfo::TBackupItemListAccessInfo;
  std::vector<std::string> get();
};
class TDesItemReadBackupAllList : public TBackupItemListAccessInfo {
 public:
  using TBackupItemListAccessInfo::TBackupItemListAccessInfo;
  std::vector<std::string> get();
};
class TDesItemReadOnTimeBackupList : public TBackupItemListAccessInfo {
 public:
  using TBackupItemListAccessInfo::TBackupItemListAccessInfo;
  // Due items as of |now| (local time).
  std::vector<std::string> get(core::TDateTime now);
};
class TDesItemReadLostConnBackupList : public TBackupItemListAccessInfo {
 public:
  using TBackupItemListAccessInfo::TBackupItemListAccessInfo;
  std::vector<std::string> get();
};
class TDesItemReadIncompletedList : public TBackupItemListAccessInfo {
 public:
  using TBackupItemListAccessInfo::TBackupItemListAccessInfo;
  std::vector<std::string> get();
};

// Reads of one item: the item (null when absent) under the lock, for the facade's getter.
class TBackupItemReadInfo : public TBackupItemAccessInfo {
 public:
  TBackupItemReadInfo(std::string des_item_id, const std::string& backup_path);
  // The found item, or null; valid only while this reader lives.
  const TBackupItemInfo* getItem();
};
class TBackupItemReadIsEnable : public TBackupItemReadInfo {
 public:
  using TBackupItemReadInfo::TBackupItemReadInfo;
  bool get();
};
class TBackupItemReadExistBackup : public TBackupItemListAccessInfo {
 public:
  using TBackupItemListAccessInfo::TBackupItemListAccessInfo;
  bool get();
};
class TBackupItemReadIsCompleted : public TBackupItemReadInfo {
 public:
  using TBackupItemReadInfo::TBackupItemReadInfo;
  bool get();
};
class TBackupItemReadIsBackuping : public TBackupItemReadInfo {
 public:
  using TBackupItemReadInfo::TBackupItemReadInfo;
  bool get();
};
class TBackupItemReadIsLostConnect : public TBackupItemReadInfo {
 public:
  using TBackupItemReadInfo::TBackupItemReadInfo;
  bool get();
};
class TBackupItemReadIsFile : public TBackupItemReadInfo {
 public:
  using TBackupItemReadInfo::TBackupItemReadInfo;
  bool get();
};
class TBackupItemReadIsKeepDeleted : public TBackupItemReadInfo {
 public:
  using TBackupItemReadInfo::TBackupItemReadInfo;
  bool get();
};
class TBackupItemReadIsEncrypted : public TBackupItemReadInfo {
 public:
  using TBackupItemReadInfo::TBackupItemReadInfo;
  bool get();
};
class TBackupItemReadIsKeepEditionCount : public TBackupItemReadInfo {
 public:
  using TBackupItemReadInfo::TBackupItemReadInfo;
  int32_t get();
};
class TBackupItemReadPassword : public TBackupItemReadInfo {
 public:
  using TBackupItemReadInfo::TBackupItemReadInfo;
  std::string get();
};
class TBackupItemReadIncludeFilter : public TBackupItemReadInfo {
 public:
  using TBackupItemReadInfo::TBackupItemReadInfo;
  core::TFileFilterList get();
};
class TBackupItemReadExcludeFilter : public TBackupItemReadInfo {
 public:
  using TBackupItemReadInfo::TBackupItemReadInfo;
  core::TFileFilterList get();
};
class TBackupItemReadConfigInfo : public TBackupItemReadInfo {
 public:
  using TBackupItemReadInfo::TBackupItemReadInfo;
  std::unique_ptr<core::TBackupConfigInfo> get();
};
class TBackupItemReadRestoreSourceInfo : public TBackupItemReadInfo {
 public:
  using TBackupItemReadInfo::TBackupItemReadInfo;
  TRestoreSourceInfo get();
};
class TBackupItemReadContinuesList : public TBackupItemReadInfo {
 public:
  using TBackupItemReadInfo::TBackupItemReadInfo;
  TBackupContinusList get();
};
class TBackupItemReadLocalIncompletedList : public TDesItemListAccessInfo {
 public:
  TBackupKeyItemList get();
};
class TBackupItemReadNetworkIncompletedList : public TDesItemListAccessInfo {
 public:
  TBackupKeyItemList get();
};
class TBackupItemReadPcOnlineInfo : public TDesItemListAccessInfo {
 public:
  void SetOnlinePcID(const std::string& online_pc_id) { OnlinePcID = online_pc_id; }
  TBackupKeyItemList get();

 private:
  std::string OnlinePcID;
};
class TBackupItemReadDesBusyList : public TDesItemListAccessInfo {
 public:
  TBackupKeyItemList get();
};

// ---------------------------------------------------------------------------------------------
// Read facades. Lists keep model order (destinations, then items within each).

namespace DesItemInfoReadUtil {
std::vector<std::string> ReadLocaDesList();
std::vector<std::string> ReadNetworkDesList();
bool ReadIsLocalDes(const std::string& DesItemID);
// Some local destination holds at least one item.
bool ReadIsExistLocalBackup();
int32_t ReadLocalItemCount();
int32_t ReadNetworkItemCount();
// BackupPath of every item of the destination; empty when absent.
std::vector<std::string> ReadBackupList(const std::string& DesItemID);
// Items with IsBackupNow.
std::vector<std::string> ReadBackupAllList(const std::string& DesItemID);
// Due items: IsAutoSync, now >= NextSyncTime, not IsBackuping, IsCompleted.
std::vector<std::string> ReadOnTimeBackupList(const std::string& DesItemID);
// The same as of a given local time.
std::vector<std::string> ReadOnTimeBackupList(const std::string& DesItemID, core::TDateTime Now);
std::vector<std::string> ReadLostConnBackupList(const std::string& DesItemID);
// Items with IsDesBusy, IsLostConn, IsBackuping and IsCompleted all false.
std::vector<std::string> ReadIncompletedList(const std::string& DesItemID);
}  // namespace DesItemInfoReadUtil

namespace BackupItemInfoReadUtil {
bool ReadIsEnable(const std::string& DesItemID, const std::string& BackupPath);
bool ReadExistBackup(const std::string& DesItemID);
// CompletedSize >= ItemSize (the sizes decide, not the IsCompleted flag); false when absent.
bool ReadIsCompleted(const std::string& DesItemID, const std::string& BackupPath);
bool ReadIsBackuping(const std::string& DesItemID, const std::string& BackupPath);
bool ReadIsLostConnect(const std::string& DesItemID, const std::string& BackupPath);
bool ReadIsFile(const std::string& DesItemID, const std::string& BackupPath);
bool ReadIsKeepDeleted(const std::string& DesItemID, const std::string& BackupPath);
bool ReadIsEncrypted(const std::string& DesItemID, const std::string& BackupPath);
int32_t ReadIsKeepEditionCount(const std::string& DesItemID, const std::string& BackupPath);
// The password when the item exists and is encrypted; otherwise empty.
std::string ReadPassword(const std::string& DesItemID, const std::string& BackupPath);
core::TFileFilterList ReadIncludeFilter(const std::string& DesItemID, const std::string& BackupPath);
core::TFileFilterList ReadExcludeFilter(const std::string& DesItemID, const std::string& BackupPath);
// Null when absent.
std::unique_ptr<core::TBackupConfigInfo> ReadConfigInfo(const std::string& DesItemID, const std::string& BackupPath);
// Always a record carrying the two keys; defaults when absent.
TRestoreSourceInfo ReadRestoreSourceInfo(const std::string& DesItemID, const std::string& BackupPath);
TBackupContinusList ReadContinuesList(const std::string& DesItemID, const std::string& BackupPath);
// Items with IsCompleted false of every local destination.
TBackupKeyItemList ReadLocalIncompletedList();
// Items with IsCompleted false of every network destination.
TBackupKeyItemList ReadNetworkIncompletedList();
// Items with IsCompleted false of every network destination on computer OnlinePcID.
TBackupKeyItemList ReadPcOnline(const std::string& OnlinePcID);
// Items with IsDesBusy of every network destination.
TBackupKeyItemList ReadDesBusyList();
}  // namespace BackupItemInfoReadUtil

}  // namespace stow::backup
