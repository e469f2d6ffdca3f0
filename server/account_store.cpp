/*
 * Keeps the accounts in memory and carries each change on to the server's page and the XML state.
 * A change enters through NetworkAccountApi, which fills a handle; the handle runs a short-lived
 * access object against the list and queues face and XML change objects. A read goes through
 * MyAccountReadUtil, where an access object finds the account and copies the value out. The access
 * objects share the one list behind MyAccountInfo and hold its lock for as long as they live, so
 * their lifetime decides what is atomic.
 */
#include "server/account_store.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <set>

#include "core/daily_log.h"
#include "server/account_xml.h"
#include "server/password_hash.h"
#include "storage/cloud_registry.h"
#include "faces/server_faces.h"

namespace stow::server {

// An access object copies this pointer when it is constructed and works on the copy, so the store
// must outlive the access objects still using it.
TMyAccountInfo* MyAccountInfo = nullptr;

// ---- access objects ----

TAccountListAccessInfo::TAccountListAccessInfo() : Store(MyAccountInfo) {
  if (!Store) return;
  Store->EnterData();
  AccountList = &Store->AccountList;
}

// Unlocks through the saved pointer, not through MyAccountInfo, so the store that was locked is
// the one released even if the global has changed since.
TAccountListAccessInfo::~TAccountListAccessInfo() {
  if (Store) Store->LeaveData();
}

// Linear scan. AccountInfo is cleared first, but AccountIndex keeps its old value on a miss, so
// use the index only after true. The pointer stays good while the list grows, because the list
// holds unique_ptrs; it dangles once the account is erased.
bool TAccountAccessInfo::FindAccount() {
  AccountInfo = nullptr;
  if (!AccountList) return false;
  for (size_t i = 0; i < AccountList->size(); ++i) {
    if ((*AccountList)[i]->AccountName == AccountName) {
      AccountIndex = i;
      AccountInfo = (*AccountList)[i].get();
      return true;
    }
  }
  return false;
}

// Goes through FindAccount, so on false AccountInfo tells the two cases apart: null when the
// account is missing, set when just the path is.
bool TBackupListAccessInfo::FindBackupPath() {
  BackupList = nullptr;
  if (!FindAccount()) return false;
  std::vector<std::string>& list = AccountInfo->BackupList;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == BackupPath) {
      BackupList = &list;
      BackupListIndex = i;
      return true;
    }
  }
  return false;
}

// The lock has been held since construction, so no other thread can add the same name between the
// search and push_back. AccountList is tested on its own because FindAccount returns false without
// a store too, and push_back would then go through a null pointer.
bool TAccountAddInfo::Update() {
  if (!AccountList || FindAccount()) return false;
  auto account = std::make_unique<TAccountInfo>(AccountName);
  account->SetPassword(Password);
  account->PasswordTime = PasswordTime;
  account->SetCopyCount(CopyCount);
  account->SetSpaceInfo(TotalSpace, UsedSpace);
  AccountList->push_back(std::move(account));
  return true;
}

// Erasing destroys the account together with its backup paths and moves later accounts down one
// index.
void TAccountRemoveInfo::Update() {
  if (FindAccount()) AccountList->erase(AccountList->begin() + static_cast<std::ptrdiff_t>(AccountIndex));
}

// The comparison is strict: against a stored time of 1000, an offer of 1000 is refused and 1001 is
// taken. Password and time change together under one lock, so a reader cannot see the new one
// paired with the old other within a single access.
bool TAccountPasswordSetInfo::Update() {
  if (!FindAccount() || PasswordTime <= AccountInfo->PasswordTime) return false;
  AccountInfo->SetPassword(Password);
  AccountInfo->PasswordTime = PasswordTime;
  return true;
}

void TAccountCopyCountSetInfo::Update() {
  if (FindAccount()) AccountInfo->SetCopyCount(CopyCount);
}

void TAccountTotalSpaceSetInfo::Update() {
  if (FindAccount()) AccountInfo->TotalSpace = TotalSpace;
}

// False for an equal value lets the handle skip the page and XML work.
bool TAccountUsedSpaceSetInfo::Update() {
  if (!FindAccount() || AccountInfo->UsedSpace == UsedSpace) return false;
  AccountInfo->UsedSpace = UsedSpace;
  return true;
}

// FindAccount must come first: FindBackupPath is also false for a missing account, and AccountInfo
// would then be null at push_back. A path already listed is not added twice.
void TBackupListAddInfo::Update() {
  if (FindAccount() && !FindBackupPath()) AccountInfo->BackupList.push_back(BackupPath);
}

void TBackupListRemoveInfo::Update() {
  if (FindBackupPath()) BackupList->erase(BackupList->begin() + static_cast<std::ptrdiff_t>(BackupListIndex));
}

bool TAccountReadIsExistInfo::get() { return FindAccount(); }

std::string TAccountReadPasswordInfo::get() { return FindAccount() ? AccountInfo->Password : std::string(); }

// A missing account reads as 0, the same as an unknown time, so NextPasswordTime then simply
// yields the clock for any normal clock value.
int64_t TAccountReadPasswordTimeInfo::get() { return FindAccount() ? AccountInfo->PasswordTime : 0; }

int32_t TAcountReadCopyCountInfo::get() { return FindAccount() ? AccountInfo->CopyCount : 0; }

int64_t TAcountReadUsedSpaceInfo::get() { return FindAccount() ? AccountInfo->UsedSpace : 0; }

int64_t TAcountReadTotalSpaceInfo::get() { return FindAccount() ? AccountInfo->TotalSpace : 0; }

// Returns a copy, so the caller can walk it without holding the lock.
std::vector<std::string> TAccountPathReadListInfo::get() {
  return FindAccount() ? AccountInfo->BackupList : std::vector<std::string>();
}

bool TAccountPathIsExistInfo::get() { return FindBackupPath(); }

std::vector<std::string> TAccountReadListInfo::get() {
  std::vector<std::string> names;
  if (!AccountList) return names;
  for (const auto& account : *AccountList) names.push_back(account->AccountName);
  return names;
}

// ---- readers ----

namespace MyAccountReadUtil {

// The temporary access object lives to the end of the return expression: the lock covers the
// search and the copying of the result, and is released before the caller continues. The one-line
// readers below rely on the same lifetime.
bool ReadIsExist(const std::string& AccountName) { return TAccountReadIsExistInfo(AccountName).get(); }

std::string ReadPassword(const std::string& AccountName) { return TAccountReadPasswordInfo(AccountName).get(); }

int64_t ReadPasswordTime(const std::string& AccountName) { return TAccountReadPasswordTimeInfo(AccountName).get(); }

int32_t ReadCopyCount(const std::string& AccountName) { return TAcountReadCopyCountInfo(AccountName).get(); }

int64_t ReadUsedSpace(const std::string& AccountName) { return TAcountReadUsedSpaceInfo(AccountName).get(); }

int64_t ReadTotalSpace(const std::string& AccountName) { return TAcountReadTotalSpaceInfo(AccountName).get(); }

std::vector<std::string> ReadPathList(const std::string& Account) { return TAccountPathReadListInfo(Account).get(); }

bool ReadAccountPathExist(const std::string& Account, const std::string& BackupPath) {
  TAccountPathIsExistInfo info(Account);
  info.SetBackupPath(BackupPath);
  return info.get();
}

std::vector<std::string> ReadAccountList() { return TAccountReadListInfo().get(); }

// Compares with the stored form as it was when copied; a password change that lands during Verify
// does not affect this answer.
bool CheckPassword(const std::string& AccountName, const std::string& password) {
  const std::string stored = ReadPassword(AccountName);
  return PasswordHash::Verify(stored, password);
}

}  // namespace MyAccountReadUtil

// ---- handles ----

void TAccountReadHandle::Update() {
  AddToInfo();
  AddToFace();
}

// The access object is local, so the lock is released on return, before the face or XML step
// starts.
bool TAccountReadHandle::AddToInfo() {
  TAccountAddInfo info(AccountName);
  info.SetPassword(Password);
  info.SetPasswordTime(PasswordTime);
  info.SetCopyCount(CopyCount);
  info.SetSpaceInfo(TotalSpace, UsedSpace);
  return info.Update();
}

// The change object is made on the heap, filled, handed over by AddChange and not touched
// afterwards; the other face and XML steps follow this pattern. Fill it completely before
// AddChange.
void TAccountReadHandle::AddToFace() {
  auto* face = new ui::TAccountAddFace(AccountName);
  face->SetCopyCount(CopyCount);
  face->SetSpaceInfo(TotalSpace, UsedSpace);
  face->AddChange();
}

void TAccountAddHandle::Update() {
  // The qualified name calls the base version directly; an unqualified Update() would call this
  // override again without end.
  TAccountReadHandle::Update();
  AddToXml();
}

// Stops at a taken name before anything is queued, so neither the page nor the XML sees the
// refused values.
bool TAccountAddHandle::AddNew() {
  if (!AddToInfo()) return false;
  AddToFace();
  AddToXml();
  return true;
}

// Carries the password's stored form and its time as well, which the face step leaves out.
void TAccountAddHandle::AddToXml() {
  auto* xml = new TAccountAddXml(AccountName);
  xml->SetPassword(Password);
  xml->SetPasswordTime(PasswordTime);
  xml->SetCopyCount(CopyCount);
  xml->SetSpaceInfo(TotalSpace, UsedSpace);
  xml->AddChange();
}

void TAccountRemoveHandle::Update() {
  RemoveFromInfo();
  RemoveFromFace();
  RemoveFromXml();
}

void TAccountRemoveHandle::RemoveFromInfo() { TAccountRemoveInfo(AccountName).Update(); }
void TAccountRemoveHandle::RemoveFromFace() { (new ui::TAccountRemoveFace(AccountName))->AddChange(); }
void TAccountRemoveHandle::RemoveFromXml() { (new TAccountRemoveXml(AccountName))->AddChange(); }

// The store decides first. Queuing the XML change for a refused password would put an older one in
// the saved state, to be loaded at the next start.
bool TAccountChangePasswordHandle::Update() {
  if (!SetToInfo()) return false;
  SetToXml();
  return true;
}

bool TAccountChangePasswordHandle::SetToInfo() {
  TAccountPasswordSetInfo info(AccountName);
  info.SetPassword(Password);
  info.SetPasswordTime(PasswordTime);
  return info.Update();
}

void TAccountChangePasswordHandle::SetToXml() {
  auto* xml = new TAccountSetPasswordXml(AccountName);
  xml->SetPassword(Password);
  xml->SetPasswordTime(PasswordTime);
  xml->AddChange();
}

void TAccountSetCopyCountHandle::Update() {
  SetToInfo();
  SetToFace();
  SetToXml();
}

void TAccountSetCopyCountHandle::SetToInfo() {
  TAccountCopyCountSetInfo info(AccountName);
  info.SetCopyCount(CopyCount);
  info.Update();
}

void TAccountSetCopyCountHandle::SetToFace() {
  auto* face = new ui::TAccountSetCopyCountFace(AccountName);
  face->SetCopyCount(CopyCount);
  face->AddChange();
}

void TAccountSetCopyCountHandle::SetToXml() {
  auto* xml = new TAccountSetCopyCountXml(AccountName);
  xml->SetCopyCount(CopyCount);
  xml->AddChange();
}

// Here the access object lives to the end of the function, so the store's lock is still held while
// both changes are queued; in the other handles it ends with the store step.
void TAccountSetUsedSpaceHandle::Update() {
  TAccountUsedSpaceSetInfo info(AccountName);
  info.SetUsedSpace(UsedSpace);
  if (!info.Update()) return;
  auto* face = new ui::TAccountSetUsedSpaceFace(AccountName);
  face->SetUsedSpace(UsedSpace);
  face->AddChange();
  auto* xml = new TAccountSetUsedSpaceXml(AccountName);
  xml->SetUsedSpace(UsedSpace);
  xml->AddChange();
}

// Makes no comparison with the old value, unlike the used-space handle: page and XML changes are
// queued even when the total is the same.
void TAccountSetTotalSpaceHandle::Update() {
  SetToInfo();
  SetToFace();
  SetToXml();
}

void TAccountSetTotalSpaceHandle::SetToInfo() {
  TAccountTotalSpaceSetInfo info(AccountName);
  info.SetTotalSpace(TotalSpace);
  info.Update();
}

void TAccountSetTotalSpaceHandle::SetToFace() {
  auto* face = new ui::TAccountSetTotalSpaceFace(AccountName);
  face->SetTotalSpace(TotalSpace);
  face->AddChange();
}

void TAccountSetTotalSpaceHandle::SetToXml() {
  auto* xml = new TAccountSetTotalSpaceXml(AccountName);
  xml->SetTotalSpace(TotalSpace);
  xml->AddChange();
}

void TBackupListReadHandle::Update() {
  AddToFace();
  AddToInfo();
}

void TBackupListReadHandle::AddToFace() {
  auto* face = new ui::TBackupListAddFace(AccountName);
  face->SetBackupPath(BackupPath);
  face->AddChange();
}

void TBackupListReadHandle::AddToInfo() {
  TBackupListAddInfo info(AccountName);
  info.SetBackupPath(BackupPath);
  info.Update();
}

void TBackupListAddHandle::Update() {
  TBackupListReadHandle::Update();
  AddToXml();
}

void TBackupListAddHandle::AddToXml() {
  auto* xml = new TBackupListAddXml(AccountName);
  xml->SetBackupPath(BackupPath);
  xml->AddChange();
}

void TBackupListRemoveHandle::Update() {
  RemoveFromFace();
  RemoveFromInfo();
  RemoveFromXml();
}

void TBackupListRemoveHandle::RemoveFromFace() {
  auto* face = new ui::TBackupListRemoveFace(AccountName);
  face->SetBackupPath(BackupPath);
  face->AddChange();
}

void TBackupListRemoveHandle::RemoveFromInfo() {
  TBackupListRemoveInfo info(AccountName);
  info.SetBackupPath(BackupPath);
  info.Update();
}

void TBackupListRemoveHandle::RemoveFromXml() {
  auto* xml = new TBackupListRemoveXml(AccountName);
  xml->SetBackupPath(BackupPath);
  xml->AddChange();
}

// ---- operations ----

namespace NetworkAccountApi {

namespace {

// The store never holds a password in the clear, whatever a caller hands in; null when the
// password could not be hashed (the account would have no password that works).
std::unique_ptr<TAccountAddHandle> MakeAddHandle(const TAccountAddParams& params) {
  // Hashing runs before any access object exists, so the store is not locked during it.
  std::string stored = PasswordHash::StoredForm(params.Password);
  if (stored.empty()) {
    core::WriteLog("Account " + params.Account + ": its password could not be hashed; not added");
    return nullptr;
  }
  auto handle = std::make_unique<TAccountAddHandle>(params.Account);
  handle->SetPassword(stored);
  handle->SetPasswordTime(params.PasswordTime);
  handle->SetCopyCount(params.CopyCount);
  handle->SetSpaceInfo(params.TotalSpace, params.UsedSpace);
  return handle;
}

}  // namespace

void AddAccount(const TAccountAddParams& params) {
  auto handle = MakeAddHandle(params);
  if (!handle) return;
  // Update leaves an existing account's stored values alone, so the ChangePassword call below is
  // what brings a later password to it. For an account just added that call changes nothing: with
  // PasswordTime 5000 the stored time is already 5000, and an equal time is refused. A time of 0
  // skips the call.
  handle->Update();
  // A server that missed a change (it was offline) learns it here, whichever side links.
  if (params.PasswordTime > 0) ChangePassword(params.Account, params.Password, params.PasswordTime);
}

// False also when the password could not be hashed, so a caller cannot take it to mean that the
// name exists.
bool AddNewAccount(const TAccountAddParams& params) {
  auto handle = MakeAddHandle(params);
  return handle && handle->AddNew();
}

void RemoveAccount(const std::string& Account) { TAccountRemoveHandle(Account).Update(); }

// Works in milliseconds. With the clock at 5000, a stored 4000 gives 5000, while a stored 7000
// gives 7001.
int64_t PasswordTimeAfter(int64_t Stored) {
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return std::max(now, Stored + 1);
}

// The lock is released once the stored time is read. If another change with an equal or later time
// lands before this one is applied, the strict test in TAccountPasswordSetInfo refuses this one.
int64_t NextPasswordTime(const std::string& Account) {
  return PasswordTimeAfter(MyAccountReadUtil::ReadPasswordTime(Account));
}

bool ChangePassword(const std::string& Account, const std::string& Password, int64_t PasswordTime) {
  std::string stored = PasswordHash::StoredForm(Password);
  if (stored.empty()) {
    core::WriteLog("Account " + Account + ": the new password could not be hashed; unchanged");
    return false;
  }
  TAccountChangePasswordHandle handle(Account);
  handle.SetPassword(stored);
  // Just negative times are replaced; 0 is passed on as given and so cannot replace a password
  // stored at 0 or later.
  handle.SetPasswordTime(PasswordTime < 0 ? NextPasswordTime(Account) : PasswordTime);
  return handle.Update();
}

void SetAccoutCopy(const std::string& Account, int32_t CopyCount) {
  TAccountSetCopyCountHandle handle(Account);
  handle.SetCopyCount(CopyCount);
  handle.Update();
}

void SetAccountTotalSpace(const std::string& Account, int64_t TotalSpace) {
  TAccountSetTotalSpaceHandle handle(Account);
  handle.SetTotalSpace(TotalSpace);
  handle.Update();
}

// The paths are copied out first, so the account lock is not held while the cloud registry is
// walked. The set makes each lookup cheap; an account without paths returns 0 without the walk.
int64_t ReadStoredSpace(const std::string& Account) {
  const std::vector<std::string> paths = MyAccountReadUtil::ReadPathList(Account);
  const std::set<std::string> account_paths(paths.begin(), paths.end());
  int64_t used = 0;
  if (account_paths.empty()) return used;
  // Matching goes by backup path alone; the owner is not compared with Account. With paths P and
  // Q, items P of 300 and 200 bytes under two cloud paths and R of 50 add up to 500. Sizes of zero
  // or less are skipped, so they cannot lower the sum.
  for (const std::string& cloud_path : storage::MyCloudInfoReadUtil::ReadCloudPathList())
    for (const std::string& owner : storage::MyCloudInfoReadUtil::ReadCloudOwnerList(cloud_path))
      for (const auto& item : storage::MyCloudInfoReadUtil::ReadCloudOwnerBackupPathList(cloud_path, owner))
        if (account_paths.count(item->BackupPath) && item->ItemSize > 0) used += item->ItemSize;
  return used;
}

// The sum is complete before Update takes the store's lock. For an unknown account it is 0, and
// Update then stops without queuing anything.
void RefreshUsedSpace(const std::string& Account) {
  TAccountSetUsedSpaceHandle handle(Account);
  handle.SetUsedSpace(ReadStoredSpace(Account));
  handle.Update();
}

void AddAccountPath(const std::string& Account, const std::string& BackupPath) {
  TBackupListAddHandle handle(Account);
  handle.SetBackupPath(BackupPath);
  handle.Update();
}

void RemoveAccountPath(const std::string& Account, const std::string& BackupPath) {
  TBackupListRemoveHandle handle(Account);
  handle.SetBackupPath(BackupPath);
  handle.Update();
}

// Reaches the page alone: online state is neither kept in the store nor written to the XML.
void SetAccountIsOnline(const std::string& Account, bool IsOnline) {
  auto* face = new ui::TAccountSetIsOnlineFace(Account);
  face->SetIsOnline(IsOnline);
  face->AddChange();
}

void SetIpInfo(const std::string& LanIp, const std::string& LanPort, const std::string& InternetIp,
               const std::string& InternetPort) {
  auto* face = new ui::TAccountServerSetIpFace(LanIp, InternetIp);
  face->SetPortInfo(LanPort, InternetPort);
  face->AddChange();
}

}  // namespace NetworkAccountApi

}  // namespace stow::server
