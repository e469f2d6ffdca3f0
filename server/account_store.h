#pragma once
// The server program's accounts: name, password (kept as a stored form of PasswordHash,
// never in the clear), the backup paths of the account's computers, copy count and space. One store,
// created by the core's network step and freed by it; every read and write is a
// short-lived access object holding the store's lock (see the access classes below).
// Names compare exactly (case-sensitive, whole string).
//
// NetworkAccountApi runs one handle per call: store, face (queued), XML change (queued),
// in the order each operation names; each step takes the lock on its own, so one
// operation's steps are not atomic together. MyAccountReadUtil reads one value under the
// lock. With no store (MyAccountInfo null) every access does nothing and reads give the
// defaults.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/data_info.h"

namespace stow::server {

// The fixed relay account with which every server program links to its master.
inline constexpr char kServerAccount[] = "Zq1014_Server";
inline constexpr int64_t kDefaultTotalSpace = 10LL * 1073741824LL;
inline constexpr int32_t kDefaultCopyCount = 2;

class TAccountInfo {
 public:
  explicit TAccountInfo(std::string account_name) : AccountName(std::move(account_name)) {}
  void SetPassword(const std::string& password) { Password = password; }
  void SetCopyCount(int32_t copy_count) { CopyCount = copy_count; }
  void SetSpaceInfo(int64_t total_space, int64_t used_space) { TotalSpace = total_space, UsedSpace = used_space; }

  std::string AccountName;
  std::string Password;  // a stored form (PasswordHash)
  // When the password was set, in ms since 1970 (UTC): of two servers' passwords the later
  // one wins. 0: not known (an older file or server), older than any change.
  int64_t PasswordTime = 0;
  std::vector<std::string> BackupList;
  int32_t CopyCount = 0;
  int64_t UsedSpace = 0;
  int64_t TotalSpace = kDefaultTotalSpace;
};
using TAccountList = std::vector<std::unique_ptr<TAccountInfo>>;

class TMyAccountInfo : public core::TMyDataInfo {
 public:
  TAccountList AccountList;  // insertion order; only through the access classes
};

// Created and freed by the server's network steps.
extern TMyAccountInfo* MyAccountInfo;

// A new account ("SignupAccount", "acs_aa").
struct TAccountAddParams {
  std::string Account;
  std::string Password;  // a stored form: callers hash a typed password before
  int64_t PasswordTime = 0;
  int32_t CopyCount = kDefaultCopyCount;
  int64_t UsedSpace = 0;
  int64_t TotalSpace = kDefaultTotalSpace;
};

// ---- access objects: each holds the store's lock from construction to destruction ----

class TAccountListAccessInfo {
 public:
  TAccountListAccessInfo();
  ~TAccountListAccessInfo();
  TAccountListAccessInfo(const TAccountListAccessInfo&) = delete;
  TAccountListAccessInfo& operator=(const TAccountListAccessInfo&) = delete;

 protected:
  TAccountList* AccountList = nullptr;  // null without a store

 private:
  TMyAccountInfo* Store;  // the store whose lock is held
};

class TAccountAccessInfo : public TAccountListAccessInfo {
 public:
  explicit TAccountAccessInfo(std::string AccountName) : AccountName(std::move(AccountName)) {}

 protected:
  // The first account whose name equals AccountName; sets AccountIndex and AccountInfo.
  bool FindAccount();
  std::string AccountName;
  size_t AccountIndex = 0;
  TAccountInfo* AccountInfo = nullptr;
};

class TAccountWriteInfo : public TAccountAccessInfo {
 public:
  using TAccountAccessInfo::TAccountAccessInfo;
};

class TAccountReadInfo : public TAccountAccessInfo {
 public:
  using TAccountAccessInfo::TAccountAccessInfo;
};

class TBackupListAccessInfo : public TAccountAccessInfo {
 public:
  using TAccountAccessInfo::TAccountAccessInfo;
  void SetBackupPath(const std::string& BackupPath) { this->BackupPath = BackupPath; }

 protected:
  // False without the account; else the first equal path sets BackupList and BackupListIndex.
  bool FindBackupPath();
  std::string BackupPath;
  std::vector<std::string>* BackupList = nullptr;
  size_t BackupListIndex = 0;
};

class TBackupListWriteInfo : public TBackupListAccessInfo {
 public:
  using TBackupListAccessInfo::TBackupListAccessInfo;
};

class TBackupListReadInfo : public TBackupListAccessInfo {
 public:
  using TBackupListAccessInfo::TBackupListAccessInfo;
};

// Appends the account unless one of that name exists (then nothing changes); Update
// tells which.
class TAccountAddInfo : public TAccountWriteInfo {
 public:
  using TAccountWriteInfo::TAccountWriteInfo;
  void SetPassword(const std::string& Password) { this->Password = Password; }
  void SetPasswordTime(int64_t PasswordTime) { this->PasswordTime = PasswordTime; }
  void SetCopyCount(int32_t CopyCount) { this->CopyCount = CopyCount; }
  void SetSpaceInfo(int64_t TotalSpace, int64_t UsedSpace) {
    this->TotalSpace = TotalSpace;
    this->UsedSpace = UsedSpace;
  }
  bool Update();

 private:
  std::string Password;
  int64_t PasswordTime = 0;
  int32_t CopyCount = 0;
  int64_t UsedSpace = 0, TotalSpace = kDefaultTotalSpace;
};

class TAccountRemoveInfo : public TAccountWriteInfo {
 public:
  using TAccountWriteInfo::TAccountWriteInfo;
  void Update();
};

// Sets the password only when |PasswordTime| is later than the stored one's; Update tells.
class TAccountPasswordSetInfo : public TAccountWriteInfo {
 public:
  using TAccountWriteInfo::TAccountWriteInfo;
  void SetPassword(const std::string& Password) { this->Password = Password; }
  void SetPasswordTime(int64_t PasswordTime) { this->PasswordTime = PasswordTime; }
  bool Update();

 private:
  std::string Password;
  int64_t PasswordTime = 0;
};

class TAccountCopyCountSetInfo : public TAccountWriteInfo {
 public:
  using TAccountWriteInfo::TAccountWriteInfo;
  void SetCopyCount(int32_t CopyCount) { this->CopyCount = CopyCount; }
  void Update();

 private:
  int32_t CopyCount = 0;
};

class TAccountTotalSpaceSetInfo : public TAccountWriteInfo {
 public:
  using TAccountWriteInfo::TAccountWriteInfo;
  void SetTotalSpace(int64_t TotalSpace) { this->TotalSpace = TotalSpace; }
  void Update();

 private:
  int64_t TotalSpace = 0;
};

class TAccountUsedSpaceSetInfo : public TAccountWriteInfo {
 public:
  using TAccountWriteInfo::TAccountWriteInfo;
  void SetUsedSpace(int64_t UsedSpace) { this->UsedSpace = UsedSpace; }
  // False when the account is missing or already had that value.
  bool Update();

 private:
  int64_t UsedSpace = 0;
};

class TBackupListAddInfo : public TBackupListWriteInfo {
 public:
  using TBackupListWriteInfo::TBackupListWriteInfo;
  void Update();
};

class TBackupListRemoveInfo : public TBackupListWriteInfo {
 public:
  using TBackupListWriteInfo::TBackupListWriteInfo;
  void Update();
};

class TAccountReadIsExistInfo : public TAccountReadInfo {
 public:
  using TAccountReadInfo::TAccountReadInfo;
  bool get();
};

class TAccountReadPasswordInfo : public TAccountReadInfo {
 public:
  using TAccountReadInfo::TAccountReadInfo;
  std::string get();
};

class TAccountReadPasswordTimeInfo : public TAccountReadInfo {
 public:
  using TAccountReadInfo::TAccountReadInfo;
  int64_t get();
};

class TAcountReadCopyCountInfo : public TAccountReadInfo {
 public:
  using TAccountReadInfo::TAccountReadInfo;
  int32_t get();
};

class TAcountReadUsedSpaceInfo : public TAccountReadInfo {
 public:
  using TAccountReadInfo::TAccountReadInfo;
  int64_t get();
};

class TAcountReadTotalSpaceInfo : public TAccountReadInfo {
 public:
  using TAccountReadInfo::TAccountReadInfo;
  int64_t get();
};

class TAccountPathReadListInfo : public TAccountReadInfo {
 public:
  using TAccountReadInfo::TAccountReadInfo;
  std::vector<std::string> get();
};

class TAccountPathIsExistInfo : public TBackupListReadInfo {
 public:
  using TBackupListReadInfo::TBackupListReadInfo;
  bool get();
};

class TAccountReadListInfo : public TAccountListAccessInfo {
 public:
  std::vector<std::string> get();
};

namespace MyAccountReadUtil {
bool ReadIsExist(const std::string& AccountName);
std::string ReadPassword(const std::string& AccountName);  // the stored (hashed) form
int64_t ReadPasswordTime(const std::string& AccountName);
int32_t ReadCopyCount(const std::string& AccountName);
int64_t ReadUsedSpace(const std::string& AccountName);
int64_t ReadTotalSpace(const std::string& AccountName);
std::vector<std::string> ReadPathList(const std::string& Account);
bool ReadAccountPathExist(const std::string& Account, const std::string& BackupPath);
std::vector<std::string> ReadAccountList();
// Whether |password| (as the user typed it) is the account's: false for an unknown account.
// The slow verification runs after the lock is released.
bool CheckPassword(const std::string& AccountName, const std::string& password);
}  // namespace MyAccountReadUtil

// ---- handles ----

class TAccountWriteHandle {
 public:
  explicit TAccountWriteHandle(std::string AccountName) : AccountName(std::move(AccountName)) {}
  virtual ~TAccountWriteHandle() = default;

 protected:
  std::string AccountName;
};

// Store, then face; the start-up reader uses it, so loading queues no XML change.
class TAccountReadHandle : public TAccountWriteHandle {
 public:
  using TAccountWriteHandle::TAccountWriteHandle;
  void SetPassword(const std::string& Password) { this->Password = Password; }
  void SetPasswordTime(int64_t PasswordTime) { this->PasswordTime = PasswordTime; }
  void SetCopyCount(int32_t CopyCount) { this->CopyCount = CopyCount; }
  void SetSpaceInfo(int64_t TotalSpace, int64_t UsedSpace) {
    this->TotalSpace = TotalSpace;
    this->UsedSpace = UsedSpace;
  }
  virtual void Update();

 protected:
  // False when the account existed already (nothing changed).
  bool AddToInfo();
  void AddToFace();
  std::string Password;
  int64_t PasswordTime = 0;
  int32_t CopyCount = 0;
  int64_t UsedSpace = 0, TotalSpace = kDefaultTotalSpace;
};

// Store, face, XML.
class TAccountAddHandle : public TAccountReadHandle {
 public:
  using TAccountReadHandle::TAccountReadHandle;
  void Update() override;
  // Store, face, XML only when the name was free, with the store's test and add as one
  // locked step; false when the name exists.
  bool AddNew();

 protected:
  void AddToXml();
};

class TAccountRemoveHandle : public TAccountWriteHandle {
 public:
  using TAccountWriteHandle::TAccountWriteHandle;
  void Update();

 private:
  void RemoveFromInfo();
  void RemoveFromFace();
  void RemoveFromXml();
};

// Store, XML (the page shows no password); both only when PasswordTime is later than the
// stored password's. Update tells whether they were made.
class TAccountChangePasswordHandle : public TAccountWriteHandle {
 public:
  using TAccountWriteHandle::TAccountWriteHandle;
  void SetPassword(const std::string& Password) { this->Password = Password; }
  void SetPasswordTime(int64_t PasswordTime) { this->PasswordTime = PasswordTime; }
  bool Update();

 private:
  bool SetToInfo();
  void SetToXml();
  std::string Password;
  int64_t PasswordTime = 0;
};

class TAccountSetCopyCountHandle : public TAccountWriteHandle {
 public:
  using TAccountWriteHandle::TAccountWriteHandle;
  void SetCopyCount(int32_t CopyCount) { this->CopyCount = CopyCount; }
  void Update();

 private:
  void SetToInfo();
  void SetToFace();
  void SetToXml();
  int32_t CopyCount = 0;
};

// Store, then face and XML only when the value changed.
class TAccountSetUsedSpaceHandle : public TAccountWriteHandle {
 public:
  using TAccountWriteHandle::TAccountWriteHandle;
  void SetUsedSpace(int64_t UsedSpace) { this->UsedSpace = UsedSpace; }
  void Update();

 private:
  int64_t UsedSpace = 0;
};

class TAccountSetTotalSpaceHandle : public TAccountWriteHandle {
 public:
  using TAccountWriteHandle::TAccountWriteHandle;
  void SetTotalSpace(int64_t TotalSpace) { this->TotalSpace = TotalSpace; }
  void Update();

 private:
  void SetToInfo();
  void SetToFace();
  void SetToXml();
  int64_t TotalSpace = 0;
};

class TBackupListWriteHandle : public TAccountWriteHandle {
 public:
  using TAccountWriteHandle::TAccountWriteHandle;
  void SetBackupPath(const std::string& BackupPath) { this->BackupPath = BackupPath; }

 protected:
  std::string BackupPath;
};

// Face, then store; used by the start-up reader (no XML change).
class TBackupListReadHandle : public TBackupListWriteHandle {
 public:
  using TBackupListWriteHandle::TBackupListWriteHandle;
  virtual void Update();

 protected:
  void AddToFace();
  void AddToInfo();
};

// Face, store, XML.
class TBackupListAddHandle : public TBackupListReadHandle {
 public:
  using TBackupListReadHandle::TBackupListReadHandle;
  void Update() override;

 protected:
  void AddToXml();
};

// Face, store, XML.
class TBackupListRemoveHandle : public TBackupListWriteHandle {
 public:
  using TBackupListWriteHandle::TBackupListWriteHandle;
  void Update();

 private:
  void RemoveFromFace();
  void RemoveFromInfo();
  void RemoveFromXml();
};

// The passwords handed in are values of a stored context (PasswordHash::StoredForm reads
// them): a caller hashes a typed password first. A password that cannot be hashed changes
// nothing.
namespace NetworkAccountApi {
// An account that exists keeps its values, except a password whose PasswordTime is later.
void AddAccount(const TAccountAddParams& params);
// Test and add as one step under the store's lock: false when the name exists already
// (nothing changes then).
bool AddNewAccount(const TAccountAddParams& params);
void RemoveAccount(const std::string& Account);
// A stored form set at |PasswordTime|; it replaces only an earlier password. A negative
// time is a change made now (NextPasswordTime). False when nothing changed (no such
// account, a later password, or one that cannot be hashed).
bool ChangePassword(const std::string& Account, const std::string& Password, int64_t PasswordTime = -1);
// The time to give a change made now of a password set at |Stored|: the clock, and always
// later than |Stored|, so the change wins even where the clock went back.
int64_t PasswordTimeAfter(int64_t Stored);
int64_t NextPasswordTime(const std::string& Account);
void SetAccoutCopy(const std::string& Account, int32_t CopyCount);
void SetAccountTotalSpace(const std::string& Account, int64_t TotalSpace);
// The bytes this server stores for |Account|: the sizes at their last completed backup of
// the items in its storage folders whose backup path is one of the account's paths.
int64_t ReadStoredSpace(const std::string& Account);
// The account's used space made what ReadStoredSpace says (store, Account page, XML).
void RefreshUsedSpace(const std::string& Account);
void AddAccountPath(const std::string& Account, const std::string& BackupPath);
void RemoveAccountPath(const std::string& Account, const std::string& BackupPath);
void SetAccountIsOnline(const std::string& Account, bool IsOnline);
void SetIpInfo(const std::string& LanIp, const std::string& LanPort, const std::string& InternetIp,
               const std::string& InternetPort);
}  // namespace NetworkAccountApi

}  // namespace stow::server
