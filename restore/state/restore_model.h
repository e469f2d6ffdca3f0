#pragma once
// The restore model: every restore job of this computer and the restore speed limit.
//
// Nothing reads or writes the model directly. Writers create one write class below, set its
// values, call Update and let it go; readers call RestoreDownInfoReadUtil, which returns
// copies the caller owns. Every access object holds the model lock from construction to
// destruction, so it must be short-lived and must not queue faces or XML changes or do I/O
// while it lives. A job's key is (RestorePath, OwnerPcID, RestoreFrom), compared exactly.
// When no model exists (before CreateMyRestoreDownInfo or after FreeMyRestoreDownInfo)
// writes do nothing and reads answer as for an absent key.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/continus_info.h"
#include "core/data_info.h"
#include "core/date_time.h"
#include "core/file_edition.h"
#include "core/speed_limit_info.h"

namespace stow::restore {

// ---------------------------------------------------------------------------------------------
// Model records

// A file whose restore was cut off; FilePath (the owner's path) is the key within its job.
using TRestoreDownContinusInfo = core::TContinusInfo;
using TRestoreDownContinusList = std::vector<std::unique_ptr<TRestoreDownContinusInfo>>;
using TFileEditionList = std::vector<std::unique_ptr<core::TFileEditionInfo>>;

// One restore job. Its run flags are read and written only under the model lock.
class TRestoreDownInfo {
 public:
  TRestoreDownInfo(std::string restore_path, std::string owner_pc_id, std::string restore_from)
      : RestorePath(std::move(restore_path)), OwnerPcID(std::move(owner_pc_id)), RestoreFrom(std::move(restore_from)) {}
  TRestoreDownInfo(const TRestoreDownInfo&) = delete;
  TRestoreDownInfo& operator=(const TRestoreDownInfo&) = delete;
  virtual ~TRestoreDownInfo() = default;

  std::string RestorePath;
  std::string OwnerPcID;    // "My Computer" for jobs from this computer's own local folders
  std::string RestoreFrom;  // local folder, or "<computer id>:<storage folder>"
  bool IsFile = false;
  bool IsCompleted = false;
  bool IsRestoring = false;  // queued for the worker or running
  bool IsLostConn = false;
  bool IsDesBusy = false;
  int32_t FileCount = 0;  // -1 while not yet counted
  int64_t FileSize = 0;
  int64_t CompletedSize = 0;
  bool IsDeleted = false;
  int32_t EditionNum = 0;  // 1 = newest deleted edition
  bool IsEncrypt = false;
  std::string Password;  // as typed; enciphered only in the state file
  std::string SavePath;
  TRestoreDownContinusList RestoreDownContinusList;
  TFileEditionList FileEditionList;  // editions chosen for files inside a deleted folder
};
class TRestoreDownLocalInfo : public TRestoreDownInfo {
 public:
  using TRestoreDownInfo::TRestoreDownInfo;
};
class TRestoreDownNetworkInfo : public TRestoreDownInfo {
 public:
  using TRestoreDownInfo::TRestoreDownInfo;
};
using TRestoreDownList = std::vector<std::unique_ptr<TRestoreDownInfo>>;

// The restore speed limit.
using TRestoreSpeedInfo = core::TSpeedLimitInfo;

struct TRestoreExplorerHistoryInfo {
  std::string FilePath;
  std::string OwnerPcID;
  std::string RestoreFrom;
};
using TRestoreExplorerHistoryList = std::vector<std::unique_ptr<TRestoreExplorerHistoryInfo>>;

// The one restore model.
class TMyRestoreDownInfo : public core::TMyDataInfo {
 public:
  TMyRestoreDownInfo();
  ~TMyRestoreDownInfo() override;

  std::unique_ptr<TRestoreDownList> RestoreDownList;  // in the order first added
  std::unique_ptr<TRestoreSpeedInfo> RestoreSpeedInfo;
  std::unique_ptr<TRestoreExplorerHistoryList> RestoreExplorerHistoryList;
};

// Created and freed by the core; the restore workers must have stopped before the free.
extern TMyRestoreDownInfo* MyRestoreDownInfo;
void CreateMyRestoreDownInfo();
void FreeMyRestoreDownInfo();

// The key of one job, as list readers hand it out.
struct TRestoreKeyItemInfo {
  TRestoreKeyItemInfo(std::string restore_path, std::string owner_pc_id, std::string restore_from)
      : RestorePath(std::move(restore_path)), OwnerPcID(std::move(owner_pc_id)), RestoreFrom(std::move(restore_from)) {}
  std::string RestorePath;
  std::string OwnerPcID;
  std::string RestoreFrom;
};
using TRestoreKeyItemList = std::vector<std::unique_ptr<TRestoreKeyItemInfo>>;

// ---------------------------------------------------------------------------------------------
// Access classes: each holds the model lock for its whole life. Find* record the index and
// the object and report whether they found one.

class TRestoreDownListAccessInfo {
 public:
  TRestoreDownListAccessInfo();
  TRestoreDownListAccessInfo(const TRestoreDownListAccessInfo&) = delete;
  TRestoreDownListAccessInfo& operator=(const TRestoreDownListAccessInfo&) = delete;
  virtual ~TRestoreDownListAccessInfo();

 protected:
  TMyRestoreDownInfo* RestoreModel = nullptr;  // the locked model; null when none exists
  TRestoreDownList* RestoreDownList = nullptr;
};

class TRestoreDownAccessInfo : public TRestoreDownListAccessInfo {
 public:
  TRestoreDownAccessInfo(std::string restore_path, std::string restore_owner, std::string restore_from);

 protected:
  bool FindRestoreDownInfo();

  std::string RestorePath;
  std::string RestoreOwner;
  std::string RestoreFrom;
  int32_t RestoreDownIndex = -1;
  TRestoreDownInfo* RestoreDownInfo = nullptr;
};

class TRestoreDownWriteInfo : public TRestoreDownAccessInfo {
 public:
  using TRestoreDownAccessInfo::TRestoreDownAccessInfo;
};

class TRestoreDownReadInfo : public TRestoreDownAccessInfo {
 public:
  using TRestoreDownAccessInfo::TRestoreDownAccessInfo;
};

class TRestoreDownContinusListAccessInfo : public TRestoreDownAccessInfo {
 public:
  using TRestoreDownAccessInfo::TRestoreDownAccessInfo;

 protected:
  bool FindRestoreDownContinusList();
  TRestoreDownContinusList* RestoreDownContinusList = nullptr;
};

class TRestoreDownContinusAccessInfo : public TRestoreDownContinusListAccessInfo {
 public:
  using TRestoreDownContinusListAccessInfo::TRestoreDownContinusListAccessInfo;
  void SetFilePath(const std::string& file_path) { FilePath = file_path; }

 protected:
  bool FindRestoreDownContinusInfo();
  std::string FilePath;
  int32_t RestoreDownContinusIndex = -1;
  TRestoreDownContinusInfo* RestoreDownContinusInfo = nullptr;
};

class TRestoreFileEditionListAccessInfo : public TRestoreDownAccessInfo {
 public:
  using TRestoreDownAccessInfo::TRestoreDownAccessInfo;

 protected:
  bool FindFileEditionList();
  TFileEditionList* FileEditionList = nullptr;
};

// The speed record; takes no lock (see TRestoreSpeedInfo).
class TRestoreSpeedAccessInfo {
 public:
  TRestoreSpeedAccessInfo();
  virtual ~TRestoreSpeedAccessInfo() = default;

 protected:
  TRestoreSpeedInfo* RestoreSpeedInfo = nullptr;  // null when no model exists
};

// ---------------------------------------------------------------------------------------------
// Write classes. Update does nothing when its job (or list) is absent, except the add.

// Creates the job when absent (appended, of the writer's kind); then, new or existing, takes
// every value, clears IsRestoring, IsDesBusy and IsLostConn. An existing job keeps its kind
// and its resume and edition lists.
class TRestoreDownAddInfo : public TRestoreDownWriteInfo {
 public:
  using TRestoreDownWriteInfo::TRestoreDownWriteInfo;
  void SetIsFile(bool is_file) { IsFile = is_file; }
  void SetIsCompleted(bool is_completed) { IsCompleted = is_completed; }
  void SetSpaceInfo(int32_t file_count, int64_t file_size, int64_t completed_size);
  void SetDeletedInfo(bool is_deleted, int32_t edition_num);
  void SetEncryptInfo(bool is_encrypt, const std::string& password);
  void SetSavePath(const std::string& save_path) { SavePath = save_path; }
  void Update();

 protected:
  virtual std::unique_ptr<TRestoreDownInfo> CreateRestoreDownInfo() = 0;

 private:
  bool IsFile = false, IsCompleted = false;
  int32_t FileCount = 0;
  int64_t FileSize = 0, CompletedSize = 0;
  bool IsDeleted = false;
  int32_t EditionNum = 0;
  bool IsEncrypt = false;
  std::string Password;
  std::string SavePath;
};
class TRestoreDownAddLocalInfo : public TRestoreDownAddInfo {
 public:
  using TRestoreDownAddInfo::TRestoreDownAddInfo;

 protected:
  std::unique_ptr<TRestoreDownInfo> CreateRestoreDownInfo() override;
};
class TRestoreDownAddNetworkInfo : public TRestoreDownAddInfo {
 public:
  using TRestoreDownAddInfo::TRestoreDownAddInfo;

 protected:
  std::unique_ptr<TRestoreDownInfo> CreateRestoreDownInfo() override;
};

class TRestoreDownRemoveInfo : public TRestoreDownWriteInfo {
 public:
  using TRestoreDownWriteInfo::TRestoreDownWriteInfo;
  void Update();
};

class TRestoreDownSetIsRestoringInfo : public TRestoreDownWriteInfo {
 public:
  using TRestoreDownWriteInfo::TRestoreDownWriteInfo;
  void SetIsRestoring(bool is_restoring) { IsRestoring = is_restoring; }
  void Update();

 private:
  bool IsRestoring = false;
};

class TRestoreDownSetIsCompletedInfo : public TRestoreDownWriteInfo {
 public:
  using TRestoreDownWriteInfo::TRestoreDownWriteInfo;
  void SetIsCompleted(bool is_completed) { IsCompleted = is_completed; }
  void Update();

 private:
  bool IsCompleted = false;
};

class TRestoreDownSetIsDesBusyInfo : public TRestoreDownWriteInfo {
 public:
  using TRestoreDownWriteInfo::TRestoreDownWriteInfo;
  void SetIsDesBusy(bool is_des_busy) { IsDesBusy = is_des_busy; }
  void Update();

 private:
  bool IsDesBusy = false;
};

class TRestoreDownSetIsLostConnInfo : public TRestoreDownWriteInfo {
 public:
  using TRestoreDownWriteInfo::TRestoreDownWriteInfo;
  void SetIsLostConn(bool is_lost_conn) { IsLostConn = is_lost_conn; }
  void Update();

 private:
  bool IsLostConn = false;
};

class TRestoreDownSetSpaceInfoInfo : public TRestoreDownWriteInfo {
 public:
  using TRestoreDownWriteInfo::TRestoreDownWriteInfo;
  void SetSpaceInfo(int32_t file_count, int64_t file_size, int64_t completed_size);
  void Update();

 private:
  int32_t FileCount = 0;
  int64_t FileSize = 0, CompletedSize = 0;
};

class TRestoreDownSetAddCompletedSpaceInfo : public TRestoreDownWriteInfo {
 public:
  using TRestoreDownWriteInfo::TRestoreDownWriteInfo;
  void SetAddCompletedSpace(int64_t add_completed_space) { AddCompletedSpace = add_completed_space; }
  void Update();

 private:
  int64_t AddCompletedSpace = 0;
};

// Appends the record unless one has that path (the first size and time stay).
class TRestoreDownContinusAddInfo : public TRestoreDownContinusAccessInfo {
 public:
  using TRestoreDownContinusAccessInfo::TRestoreDownContinusAccessInfo;
  void SetFileInfo(int64_t file_size, core::TDateTime file_time);
  void Update();

 private:
  int64_t FileSize = 0;
  core::TDateTime FileTime = 0;
};

// Removes the first record with that path.
class TRestoreDownContinusRemoveInfo : public TRestoreDownContinusAccessInfo {
 public:
  using TRestoreDownContinusAccessInfo::TRestoreDownContinusAccessInfo;
  void Update();
};

// Appends, without looking for an earlier record of the path.
class TRestoreFileEditionAddInfo : public TRestoreFileEditionListAccessInfo {
 public:
  using TRestoreFileEditionListAccessInfo::TRestoreFileEditionListAccessInfo;
  void SetFilePath(const std::string& file_path) { FilePath = file_path; }
  void SetEditionNum(int32_t edition_num) { EditionNum = edition_num; }
  void Update();

 private:
  std::string FilePath;
  int32_t EditionNum = 0;
};

class TRestoreFileEditionClearInfo : public TRestoreFileEditionListAccessInfo {
 public:
  using TRestoreFileEditionListAccessInfo::TRestoreFileEditionListAccessInfo;
  void Update();
};

class TRestoreSpeedLimitInfo : public TRestoreSpeedAccessInfo, public core::TSpeedLimitSetting {
 public:
  void Update() { WriteTo(RestoreSpeedInfo); }
};

// ---------------------------------------------------------------------------------------------
// Readers. Per-job readers answer false / 0 / empty for an absent job; list readers walk the
// jobs in the order first added.

// Where one job writes: its save path, and whether that is a file or a folder.
struct TRestoreSaveTarget {
  std::string SavePath;
  bool IsFile = false;
};

namespace RestoreDownInfoReadUtil {
// Every job's save target, in list order.
std::vector<TRestoreSaveTarget> ReadSaveTargets();
bool ReadIsEnable(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom);
bool ReadIsRestoring(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom);
// CompletedSize >= FileSize; the IsCompleted flag is not consulted.
bool ReadIsCompleted(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom);
bool ReadIsFile(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom);
bool ReadIsLocal(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom);
bool ReadIsDeleted(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom);
int32_t ReadIsEditionNum(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom);
bool ReadIsEncrypt(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom);
// Empty unless the job is encrypted.
std::string ReadPassword(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom);
std::string ReadSavePath(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom);
TRestoreDownContinusList ReadContinuesList(const std::string& RestorePath, const std::string& OwnerPcID,
                                           const std::string& RestoreFrom);
// Filled in list order, so of two records for one path the later wins.
std::unique_ptr<core::TFileEditionHash> ReadFileEditionHash(const std::string& RestorePath,
                                                            const std::string& OwnerPcID,
                                                            const std::string& RestoreFrom);
TRestoreKeyItemList ReadLocalStartRestore();
TRestoreKeyItemList ReadNetworkStartRestore();
// Network jobs not completed whose source computer is exactly OnlinePcID.
TRestoreKeyItemList ReadOnlineRestore(const std::string& OnlinePcID);
TRestoreKeyItemList ReadDesBusyList();
TRestoreKeyItemList ReadLostConnList();
// Jobs of either kind that are not busy, disconnected, restoring or completed.
TRestoreKeyItemList ReadIncompletedList();
// The speed record, read without the lock like its writers: whether restores are limited,
// and to how many bytes a second (LimitValue MB/s when LimitType is 1, else KB/s).
bool ReadIsSpeedLimit();
int64_t ReadLimitSpeed();
}  // namespace RestoreDownInfoReadUtil

}  // namespace stow::restore
