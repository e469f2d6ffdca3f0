/*
 * Keeps the backup destinations and the items under each in one shared model, with small
 * short-lived objects to change and query it. An access object enters the model's data in its
 * constructor and leaves it in its destructor; in between, lookups build on each other, from
 * destination ID to backup path to file path. Writers collect values through their constructors or
 * setters and apply them in Update, while readers return copies from get, which stay usable after
 * the access has ended. The functions in the two namespaces at the end wrap one reader per call.
 * Without a model, or for an unknown key, writes do nothing and reads give empty, null or default
 * results.
 */
#include "backup/backup_model.h"

#include "core/password_suffix.h"
#include "core/shared_helpers.h"

namespace stow::backup {

TMyBackupInfo* MyBackupInfo = nullptr;

// A second call keeps the existing model with its data.
void CreateMyBackupInfo() {
  if (!MyBackupInfo) MyBackupInfo = new TMyBackupInfo;
}

// Access objects must be gone by now, since their destructors call LeaveData through the pointer
// they took at construction. Resetting the pointer lets later ones find no model and do nothing.
void FreeMyBackupInfo() {
  delete MyBackupInfo;
  MyBackupInfo = nullptr;
}

TMyBackupInfo::TMyBackupInfo() : BackupSpeedInfo(std::make_unique<TBackupSpeedInfo>()) {}
TMyBackupInfo::~TMyBackupInfo() = default;

namespace {

// The kind of a destination is the dynamic type of its record, not a stored flag, so it is fixed
// when the record is created.
bool IsLocal(const TDesItemInfo& des) { return dynamic_cast<const TLocalDesItemInfo*>(&des) != nullptr; }
bool IsNetwork(const TDesItemInfo& des) { return dynamic_cast<const TNetworkDesItemInfo*>(&des) != nullptr; }

// Adds the sync interval to the last sync time. With a unit of 60 minutes and a value of 6, mins
// is 360, which is 21600 seconds or 0.25 day, so a last time of 100.0 gives 100.25.
core::TDateTime NextSyncTimeOf(core::TDateTime last, int32_t type, int32_t value) {
  // Minutes per unit times the count in 64 bits: months of a large count overflow 32 bits.
  int64_t mins = static_cast<int64_t>(core::TimeTypeUtil::getMins(type, 1)) * value;
  // A TDateTime counts days, hence the division. The cast to double keeps the fraction; in whole
  // numbers an interval under a day would come out as 0.
  return last + static_cast<double>(mins * 60) / core::kSecondsPerDay;
}

}  // namespace

// ---- records ----

void TBackupItemInfo::SetIsFile(bool is_file) { IsFile = is_file; }
void TBackupItemInfo::SetIsCompleted(bool is_completed) { IsCompleted = is_completed; }
void TBackupItemInfo::SetIsBackupNow(bool is_backup_now) { IsBackupNow = is_backup_now; }
// Neither this nor SetSyncTimeInfo updates NextSyncTime. Whoever calls them has to run
// RefreshNextSyncTime afterwards, as TBackupItemAddInfo::Update does.
void TBackupItemInfo::SetAutoSyncInfo(bool is_auto_sync, core::TDateTime las_sync_time) {
  IsAutoSync = is_auto_sync;
  LasSyncTime = las_sync_time;
}
void TBackupItemInfo::SetSyncTimeInfo(int32_t sync_time_type, int32_t sync_time_value) {
  SyncTimeType = sync_time_type;
  SyncTimeValue = sync_time_value;
}
// The password is kept as given even when is_encrypt is false, so a reader has to look at
// IsEncrypt as well.
void TBackupItemInfo::SetEncryptInfo(bool is_encrypt, const std::string& password, const std::string& password_hint) {
  IsEncrypt = is_encrypt;
  Password = password;
  PasswordHint = password_hint;
}
void TBackupItemInfo::SetDeletedInfo(bool is_keep_deleted, int32_t keep_edition_count) {
  IsKeepDeleted = is_keep_deleted;
  KeepEditionCount = keep_edition_count;
}
void TBackupItemInfo::SetSpaceInfo(int32_t file_count, int64_t item_size, int64_t completed_size) {
  FileCount = file_count;
  ItemSize = item_size;
  CompletedSize = completed_size;
}

void TRestoreSourceInfo::SetIsFile(bool is_file) { IsFile = is_file; }
void TRestoreSourceInfo::SetSpaceInfo(int32_t file_count, int64_t item_space) {
  FileCount = file_count;
  ItemSpace = item_space;
}
void TRestoreSourceInfo::SetLastSyncTime(core::TDateTime last_sync_time) { LastSyncTime = last_sync_time; }
void TRestoreSourceInfo::SetIsSaveDeleted(bool is_save_deleted) { IsSaveDeleted = is_save_deleted; }
void TRestoreSourceInfo::SetEncryptInfo(bool is_encrypted, const std::string& password,
                                        const std::string& password_hint) {
  IsEncrypted = is_encrypted;
  Password = password;
  PasswordHint = password_hint;
}

// ---- access ----

TDesItemListAccessInfo::TDesItemListAccessInfo() : BackupModel(MyBackupInfo) {
  if (BackupModel) {
    // Entered once for the object's whole life, so a lookup and the change that relies on it fall
    // into the same access. Pointers and indexes found through the object must not be used after
    // it is gone, which is also why it should live only briefly.
    BackupModel->EnterData();
    DesItemList = &BackupModel->DesItemList;
  }
}

TDesItemListAccessInfo::~TDesItemListAccessInfo() {
  // Leaves the model that was entered, even if MyBackupInfo has changed meanwhile.
  if (BackupModel) BackupModel->LeaveData();
}

TDesItemAccessInfo::TDesItemAccessInfo(std::string des_item_id) : DesItemID(std::move(des_item_id)) {}

// Searches from the front for an exact match of the ID. Index and pointer are reset before
// anything else, so a failed search leaves no result of an earlier one behind.
bool TDesItemAccessInfo::FindDesItemInfo() {
  DesItemIndex = -1;
  DesItemInfo = nullptr;
  if (!DesItemList) return false;
  for (size_t i = 0; i < DesItemList->size(); ++i) {
    if ((*DesItemList)[i]->DesItemID == DesItemID) {
      DesItemIndex = static_cast<int32_t>(i);
      DesItemInfo = (*DesItemList)[i].get();
      return true;
    }
  }
  return false;
}

// Repeats the destination search on every call and sets the list to null when it fails. Callers
// may therefore ignore the result and pass BackupItemList on to a helper that accepts null.
bool TBackupItemListAccessInfo::FindBackupItemList() {
  BackupItemList = FindDesItemInfo() ? &DesItemInfo->BackupItemList : nullptr;
  return BackupItemList != nullptr;
}

void TBackupItemAccessInfo::SetBackupPath(const std::string& backup_path) { BackupPath = backup_path; }

// Runs the whole chain, destination first and then item, so callers need no separate destination
// lookup. The index is kept beside the pointer because removal erases by position.
bool TBackupItemAccessInfo::FindBackupItemInfo() {
  BackupItemIndex = -1;
  BackupItemInfo = nullptr;
  if (!FindBackupItemList()) return false;
  for (size_t i = 0; i < BackupItemList->size(); ++i) {
    if ((*BackupItemList)[i]->BackupPath == BackupPath) {
      BackupItemIndex = static_cast<int32_t>(i);
      BackupItemInfo = (*BackupItemList)[i].get();
      return true;
    }
  }
  return false;
}

bool TBackupContinusListAccessInfo::FindBackupContinusList() {
  BackupContinusList = FindBackupItemInfo() ? &BackupItemInfo->BackupContinusList : nullptr;
  return BackupContinusList != nullptr;
}

void TBackupContinusAccessInfo::SetFilePath(const std::string& file_path) { FilePath = file_path; }

// One call searches three levels: the destination, the item under it, then the item's own file
// entries. False does not tell which level failed.
bool TBackupContinusAccessInfo::FindBackupContinusInfo() {
  BackupContinusIndex = -1;
  BackupContinusInfo = nullptr;
  if (!FindBackupContinusList()) return false;
  for (size_t i = 0; i < BackupContinusList->size(); ++i) {
    if ((*BackupContinusList)[i]->FilePath == FilePath) {
      BackupContinusIndex = static_cast<int32_t>(i);
      BackupContinusInfo = (*BackupContinusList)[i].get();
      return true;
    }
  }
  return false;
}

TBackupSpeedAccessInfo::TBackupSpeedAccessInfo() {
  // Takes the pointer without entering the model's data here; with no model there is nothing to
  // take.
  if (MyBackupInfo) BackupSpeedInfo = MyBackupInfo->BackupSpeedInfo.get();
}

// ---- writes ----

void TDesItemAddInfo::Update() {
  // An ID already present keeps its record and its items, so adding a destination again changes
  // nothing.
  if (!DesItemList || FindDesItemInfo()) return;
  DesItemList->push_back(CreateDesItemInfo());
}

// The subclass decides the record type, and that type is what IsLocal and IsNetwork test later.
std::unique_ptr<TDesItemInfo> TDesItemAddLocalInfo::CreateDesItemInfo() {
  return std::make_unique<TLocalDesItemInfo>(DesItemID);
}

std::unique_ptr<TDesItemInfo> TDesItemAddNetworkInfo::CreateDesItemInfo() {
  return std::make_unique<TNetworkDesItemInfo>(DesItemID);
}

void TDesItemRemoveInfo::Update() {
  if (!FindDesItemInfo()) return;
  // The index is still right because the search ran within this same access. Erasing the
  // destination drops the items it holds too.
  DesItemList->erase(DesItemList->begin() + DesItemIndex);
  // The record behind the pointer has just been erased.
  DesItemInfo = nullptr;
}

// NextSyncTime is derived from the last sync time and the interval, so each writer that changes
// one of these calls this afterwards. It does not look at IsAutoSync; the on-time query does that.
void TBackupItemWriteInfo::RefreshNextSyncTime() {
  if (!BackupItemInfo) return;
  BackupItemInfo->NextSyncTime =
      NextSyncTimeOf(BackupItemInfo->LasSyncTime, BackupItemInfo->SyncTimeType, BackupItemInfo->SyncTimeValue);
}

// These setters only collect values. Update writes the whole set, so a value left unset replaces
// that of an existing item with this object's own initial value.
void TBackupItemAddInfo::SetIsFile(bool is_file) { IsFile = is_file; }
void TBackupItemAddInfo::SetIsCompleted(bool is_completed) { IsCompleted = is_completed; }
void TBackupItemAddInfo::SetIsBackupNow(bool is_backup_now) { IsBackupNow = is_backup_now; }
void TBackupItemAddInfo::SetAutoSyncInfo(bool is_auto_sync, core::TDateTime last_sync_time) {
  IsAutoSync = is_auto_sync;
  LastSyncTime = last_sync_time;
}
void TBackupItemAddInfo::SetSyncTimeInfo(int32_t sync_time_type, int32_t sync_time_value) {
  SyncTimeType = sync_time_type;
  SyncTimeValue = sync_time_value;
}
void TBackupItemAddInfo::SetEncryptInfo(bool is_encrypt, const std::string& password,
                                        const std::string& password_hint) {
  IsEncrypt = is_encrypt;
  Password = password;
  PasswordHint = password_hint;
}
void TBackupItemAddInfo::SetDeletedInfo(bool is_keep_deleted, int32_t keep_edition_count) {
  IsKeepDeleted = is_keep_deleted;
  KeepEditionCount = keep_edition_count;
}
void TBackupItemAddInfo::SetSpaceInfo(int32_t file_count, int64_t item_size, int64_t completed_size) {
  FileCount = file_count;
  ItemSize = item_size;
  CompletedSize = completed_size;
}

// Adds the item or, when the path is already there, overwrites its settings in place. An existing
// item keeps its filter lists, FileExtList and BackupContinusList, as nothing here touches them.
void TBackupItemAddInfo::Update() {
  // The destination is tested by itself because a failed FindBackupItemInfo could mean either a
  // missing destination, where nothing can be added, or merely a new path.
  if (!FindBackupItemList()) return;
  if (!FindBackupItemInfo()) {
    BackupItemList->push_back(std::make_unique<TBackupItemInfo>(BackupPath));
    // The failed search left index and pointer empty; they are filled in as a successful one would
    // have done, so that the code below and RefreshNextSyncTime work for both cases.
    BackupItemIndex = static_cast<int32_t>(BackupItemList->size() - 1);
    BackupItemInfo = BackupItemList->back().get();
  }
  TBackupItemInfo& item = *BackupItemInfo;
  item.SetIsFile(IsFile);
  item.SetIsCompleted(IsCompleted);
  item.SetIsBackupNow(IsBackupNow);
  item.SetAutoSyncInfo(IsAutoSync, LastSyncTime);
  item.SetSyncTimeInfo(SyncTimeType, SyncTimeValue);
  item.SetEncryptInfo(IsEncrypt, Password, PasswordHint);
  item.SetDeletedInfo(IsKeepDeleted, KeepEditionCount);
  item.SetSpaceInfo(FileCount, ItemSize, CompletedSize);
  // The running, busy and lost-connection states are not inputs of this writer. They start out
  // false even when an existing item is overwritten.
  item.IsBackuping = false;
  item.IsDesBusy = false;
  item.IsLostConn = false;
  // Comes last because it reads the last sync time and the interval written above.
  RefreshNextSyncTime();
}

void TBackupItemRemoveInfo::Update() {
  if (!FindBackupItemInfo()) return;
  // Erases by the position found in this same access; a position kept from an earlier object could
  // name another item by now.
  BackupItemList->erase(BackupItemList->begin() + BackupItemIndex);
  BackupItemInfo = nullptr;
}

// Writes the flag as given and does not compare it with the sizes. TBackupItemReadIsCompleted goes
// by the sizes instead, so the two can differ.
void TBackupItemSetIsCompletedInfo::Update() {
  if (FindBackupItemInfo()) BackupItemInfo->IsCompleted = IsCompleted;
}

void TBackupItemSetIsDesBusyInfo::Update() {
  if (FindBackupItemInfo()) BackupItemInfo->IsDesBusy = IsDesBusy;
}

void TBackupItemSetIsLostConnInfo::Update() {
  if (FindBackupItemInfo()) BackupItemInfo->IsLostConn = IsLostConn;
}

void TBackupItemSetIsBackupingInfo::Update() {
  if (FindBackupItemInfo()) BackupItemInfo->IsBackuping = IsBackuping;
}

void TBackupItemSetIsBackupNowInfo::Update() {
  if (FindBackupItemInfo()) BackupItemInfo->IsBackupNow = IsBackupNow;
}

// Moves the schedule along with the last sync. With an interval of 0.5 day, a new last time of
// 200.0 makes the item due at 200.5.
void TBackupItemSetLastSyncTimeInfo::Update() {
  if (!FindBackupItemInfo()) return;
  BackupItemInfo->LasSyncTime = LastSyncTime;
  RefreshNextSyncTime();
}

void TBackupItemSetAutoSyncInfo::SetSyncInterval(int32_t sync_time_type, int32_t sync_time_value) {
  SyncTimeType = sync_time_type;
  SyncTimeValue = sync_time_value;
}

// The last sync time stays, so a new interval counts from the past. With a last sync at 100.0,
// going from 1 day to 0.25 day moves the next one from 101.0 to 100.25; at 100.5 the time is then
// already reached.
void TBackupItemSetAutoSyncInfo::Update() {
  if (!FindBackupItemInfo()) return;
  BackupItemInfo->IsAutoSync = IsAutoSync;
  BackupItemInfo->SyncTimeType = SyncTimeType;
  BackupItemInfo->SyncTimeValue = SyncTimeValue;
  RefreshNextSyncTime();
}

void TBackupItemSetEncryptInfoInfo::SetEncryptInfo(bool is_encrypt, const std::string& password,
                                                   const std::string& password_hint) {
  IsEncrypt = is_encrypt;
  Password = password;
  PasswordHint = password_hint;
}

void TBackupItemSetEncryptInfoInfo::Update() {
  if (FindBackupItemInfo()) BackupItemInfo->SetEncryptInfo(IsEncrypt, Password, PasswordHint);
}

void TBackupItemSetRecycleInfo::SetDeleteInfo(bool is_keep_deleted, int32_t keep_edition_count) {
  IsKeepDeleted = is_keep_deleted;
  KeepEditionCount = keep_edition_count;
}

void TBackupItemSetRecycleInfo::Update() {
  if (FindBackupItemInfo()) BackupItemInfo->SetDeletedInfo(IsKeepDeleted, KeepEditionCount);
}

void TBackupItemSetSpaceInfoInfo::SetSpaceInfo(int32_t file_count, int64_t item_size, int64_t completed_size) {
  FileCount = file_count;
  ItemSize = item_size;
  CompletedSize = completed_size;
}

// Replaces all three figures, including the progress that TBackupItemSetAddCompletedSpaceInfo has
// added up.
void TBackupItemSetSpaceInfoInfo::Update() {
  if (FindBackupItemInfo()) BackupItemInfo->SetSpaceInfo(FileCount, ItemSize, CompletedSize);
}

void TBackupItemSetAddCompletedSpaceInfo::Update() {
  // Adds to the stored progress instead of replacing it: 400 done and 100 more gives 500. The sum
  // is not limited to ItemSize.
  if (FindBackupItemInfo()) BackupItemInfo->CompletedSize += AddCompletedSpace;
}

// Adding a filter only appends, so replacing a list means clearing it first and then adding the
// entries one by one.
void TBackupItemIncludeFilterClearInfo::Update() {
  if (FindBackupItemInfo()) BackupItemInfo->IncludeFilterList.clear();
}

void TBackupItemExcludeFilterClearInfo::Update() {
  if (FindBackupItemInfo()) BackupItemInfo->ExcludeFilterList.clear();
}

void TBackupItemFilterAddInfo::SetFilterInfo(const std::string& filter_type, const std::string& filter_value) {
  FilterType = filter_type;
  FilterValue = filter_value;
}

void TBackupItemFilterAddInfo::Update() {
  if (!FindBackupItemInfo()) return;
  // The subclass names the list to extend. Entries are appended in call order, and equal ones are
  // not merged.
  getFilterList(*BackupItemInfo).push_back(std::make_unique<core::TFileFilterInfo>(FilterType, FilterValue));
}

// Has to return a reference to the item's own list; the entry would otherwise land in a temporary
// and never reach the model.
core::TFileFilterList& TBackupItemIncludeFilterAddInfo::getFilterList(TBackupItemInfo& item) {
  return item.IncludeFilterList;
}

core::TFileFilterList& TBackupItemExcludeFilterAddInfo::getFilterList(TBackupItemInfo& item) {
  return item.ExcludeFilterList;
}

void TBackupItemFileExtSetInfo::Update() {
  // Replaces the whole list; nothing is merged with the previous one.
  if (FindBackupItemInfo()) BackupItemInfo->FileExtList = NewFileExtList;
}

void TBackupContinusAddInfo::SetFileInfo(int64_t file_size, core::TDateTime file_time) {
  FileSize = file_size;
  FileTime = file_time;
}

void TBackupContinusAddInfo::Update() {
  // The first test makes sure there is an item to hold the entry, the second keeps each file path
  // unique. An entry already present keeps its old size and time, so new figures need a removal
  // first.
  if (!FindBackupContinusList() || FindBackupContinusInfo()) return;
  BackupContinusList->push_back(std::make_unique<TBackupContinusInfo>(FilePath, FileSize, FileTime));
}

void TBackupContinusRemoveInfo::Update() {
  if (!FindBackupContinusInfo()) return;
  BackupContinusList->erase(BackupContinusList->begin() + BackupContinusIndex);
  BackupContinusInfo = nullptr;
}

// ---- readers: destinations ----

namespace {

// Copies the IDs out, so the result stays usable after the reader has left the model. A null list,
// as without a model, gives an empty result.
template <class Pred>
std::vector<std::string> DesIds(const TDesItemList* list, Pred pred) {
  std::vector<std::string> ids;
  if (!list) return ids;
  for (const auto& des : *list)
    if (pred(*des)) ids.push_back(des->DesItemID);
  return ids;
}

// Counts backup items, not destinations: two matching destinations with 3 and 2 items give 5.
template <class Pred>
int32_t ItemCount(const TDesItemList* list, Pred pred) {
  int32_t count = 0;
  if (!list) return 0;
  for (const auto& des : *list)
    if (pred(*des)) count += static_cast<int32_t>(des->BackupItemList.size());
  return count;
}

// Accepts the null list that a failed FindBackupItemList leaves, so an unknown destination gives
// no paths.
template <class Pred>
std::vector<std::string> ItemPaths(const TBackupItemList* list, Pred pred) {
  std::vector<std::string> paths;
  if (!list) return paths;
  for (const auto& item : *list)
    if (pred(*item)) paths.push_back(item->BackupPath);
  return paths;
}

// Goes through all destinations, and an item must pass both tests. The destination ID is stored
// with each path because the same path may be backed up to several destinations.
template <class DesPred, class ItemPred>
TBackupKeyItemList KeyItems(const TDesItemList* list, DesPred des_pred, ItemPred item_pred) {
  TBackupKeyItemList keys;
  if (!list) return keys;
  for (const auto& des : *list) {
    if (!des_pred(*des)) continue;
    for (const auto& item : des->BackupItemList)
      if (item_pred(*item)) keys.push_back(std::make_unique<TBackupKeyItemInfo>(des->DesItemID, item->BackupPath));
  }
  return keys;
}

// The member pointer chooses between the include and the exclude list. The entries are cloned, so
// the caller gets a list that is independent of the model.
core::TFileFilterList CloneOrEmpty(const TBackupItemInfo* item, core::TFileFilterList TBackupItemInfo::*list) {
  return item ? core::FileFilterUtil::getCloneFilter(item->*list) : core::TFileFilterList{};
}

}  // namespace

std::vector<std::string> TDesItemListReadLocalList::get() { return DesIds(DesItemList, IsLocal); }
std::vector<std::string> TDesItemListReadNetworkList::get() { return DesIds(DesItemList, IsNetwork); }

// A local destination without items does not count.
bool TDesItemListReadIsExistLocalBackup::get() {
  if (!DesItemList) return false;
  for (const auto& des : *DesItemList)
    if (IsLocal(*des) && !des->BackupItemList.empty()) return true;
  return false;
}

int32_t TDesItemListReadLocalItemCount::get() { return ItemCount(DesItemList, IsLocal); }
int32_t TDesItemListReadNetworkItemCount::get() { return ItemCount(DesItemList, IsNetwork); }

// An unknown destination gives false as well, so false does not prove a network destination.
bool TDesItemReadIsLocalDes::get() { return FindDesItemInfo() && IsLocal(*DesItemInfo); }

std::vector<std::string> TDesItemReadBackupList::get() {
  // The result can be ignored because ItemPaths copes with the null list.
  FindBackupItemList();
  return ItemPaths(BackupItemList, [](const TBackupItemInfo&) { return true; });
}

std::vector<std::string> TDesItemReadBackupAllList::get() {
  FindBackupItemList();
  // Despite the name, this lists only the items marked IsBackupNow; TDesItemReadBackupList gives
  // every path.
  return ItemPaths(BackupItemList, [](const TBackupItemInfo& i) { return i.IsBackupNow; });
}

std::vector<std::string> TDesItemReadOnTimeBackupList::get(core::TDateTime now) {
  FindBackupItemList();
  return ItemPaths(BackupItemList, [now](const TBackupItemInfo& i) {
    // An item is due from the exact moment of NextSyncTime on. A running one is left out so that
    // it is not started twice, and an incomplete one is left to the incompleted list.
    return i.IsAutoSync && now >= i.NextSyncTime && !i.IsBackuping && i.IsCompleted;
  });
}

std::vector<std::string> TDesItemReadLostConnBackupList::get() {
  FindBackupItemList();
  return ItemPaths(BackupItemList, [](const TBackupItemInfo& i) { return i.IsLostConn; });
}

std::vector<std::string> TDesItemReadIncompletedList::get() {
  FindBackupItemList();
  return ItemPaths(BackupItemList, [](const TBackupItemInfo& i) {
    // Busy and disconnected items are held back although incomplete. They can be fetched through
    // the desbusy and lost-connection readers instead.
    return !i.IsDesBusy && !i.IsLostConn && !i.IsBackuping && !i.IsCompleted;
  });
}

// ---- readers: items ----

TBackupItemReadInfo::TBackupItemReadInfo(std::string des_item_id, const std::string& backup_path)
    : TBackupItemAccessInfo(std::move(des_item_id)) {
  SetBackupPath(backup_path);
}

// The pointer is valid only while this reader lives, so each get copies what it returns.
const TBackupItemInfo* TBackupItemReadInfo::getItem() { return FindBackupItemInfo() ? BackupItemInfo : nullptr; }

bool TBackupItemReadIsEnable::get() { return getItem() != nullptr; }

// Asks about the destination as a whole and ignores the backup path.
bool TBackupItemReadExistBackup::get() { return FindBackupItemList() && !BackupItemList->empty(); }

bool TBackupItemReadIsCompleted::get() {
  const TBackupItemInfo* item = getItem();
  // Judged by the sizes, not by the IsCompleted flag that the list queries use. With an ItemSize
  // of 1000, a CompletedSize of 999 is not complete and 1000 is; an item of size 0 with nothing
  // done counts as complete.
  return item && item->CompletedSize >= item->ItemSize;
}

bool TBackupItemReadIsBackuping::get() {
  const TBackupItemInfo* item = getItem();
  return item && item->IsBackuping;
}

bool TBackupItemReadIsLostConnect::get() {
  const TBackupItemInfo* item = getItem();
  return item && item->IsLostConn;
}

bool TBackupItemReadIsFile::get() {
  const TBackupItemInfo* item = getItem();
  return item && item->IsFile;
}

bool TBackupItemReadIsKeepDeleted::get() {
  const TBackupItemInfo* item = getItem();
  return item && item->IsKeepDeleted;
}

bool TBackupItemReadIsEncrypted::get() {
  const TBackupItemInfo* item = getItem();
  return item && item->IsEncrypt;
}

int32_t TBackupItemReadIsKeepEditionCount::get() {
  const TBackupItemInfo* item = getItem();
  // A missing item also gives 0, so the caller cannot tell it from an item whose count is 0.
  return item ? item->KeepEditionCount : 0;
}

std::string TBackupItemReadPassword::get() {
  const TBackupItemInfo* item = getItem();
  // A password left on an item that is not encrypted is held back, matching what
  // TBackupItemReadIsEncrypted reports.
  return item && item->IsEncrypt ? item->Password : std::string();
}

core::TFileFilterList TBackupItemReadIncludeFilter::get() {
  return CloneOrEmpty(getItem(), &TBackupItemInfo::IncludeFilterList);
}

core::TFileFilterList TBackupItemReadExcludeFilter::get() {
  return CloneOrEmpty(getItem(), &TBackupItemInfo::ExcludeFilterList);
}

// Null means that the item does not exist, unlike the other item readers, which fall back to a
// default value.
std::unique_ptr<core::TBackupConfigInfo> TBackupItemReadConfigInfo::get() {
  const TBackupItemInfo* item = getItem();
  if (!item) return nullptr;
  auto config = std::make_unique<core::TBackupConfigInfo>();
  config->SetIsBackupNow(item->IsBackupNow);
  config->SetSyncInfo(item->IsAutoSync, item->SyncTimeType, item->SyncTimeValue);
  config->SetEncryptInfo(item->IsEncrypt, item->Password, item->PasswordHint);
  config->SetDeleteInfo(item->IsKeepDeleted, item->KeepEditionCount);
  // The config gets clones, so editing it leaves the item's own filters unchanged until they are
  // written back.
  config->SetIncludeFilterList(core::FileFilterUtil::getCloneFilter(item->IncludeFilterList));
  config->SetExcludeFilterList(core::FileFilterUtil::getCloneFilter(item->ExcludeFilterList));
  return config;
}

TRestoreSourceInfo TBackupItemReadRestoreSourceInfo::get() {
  TRestoreSourceInfo info(DesItemID, BackupPath);
  const TBackupItemInfo* item = getItem();
  // For a missing item only the two keys are filled in and the rest keeps its initial values, so
  // the caller cannot rely on the result to learn whether the item exists.
  if (!item) return info;
  info.SetIsFile(item->IsFile);
  info.SetSpaceInfo(item->FileCount, item->ItemSize);
  info.SetLastSyncTime(item->LasSyncTime);
  info.SetIsSaveDeleted(item->IsKeepDeleted);
  // The password goes out as the result of EncodeMD5String, whereas TBackupItemReadConfigInfo
  // gives it as stored. The two forms are not interchangeable.
  info.SetEncryptInfo(item->IsEncrypt, core::MyEncrypt::EncodeMD5String(item->Password), item->PasswordHint);
  return info;
}

TBackupContinusList TBackupItemReadContinuesList::get() {
  TBackupContinusList list;
  const TBackupItemInfo* item = getItem();
  if (!item) return list;
  // Each entry is built anew, because the model keeps its own and may remove them once this reader
  // is done.
  for (const auto& entry : item->BackupContinusList)
    list.push_back(std::make_unique<TBackupContinusInfo>(entry->FilePath, entry->FileSize, entry->FileTime));
  return list;
}

TBackupKeyItemList TBackupItemReadLocalIncompletedList::get() {
  // Goes by the IsCompleted flag alone, so running items are listed too;
  // TDesItemReadIncompletedList is narrower.
  return KeyItems(DesItemList, IsLocal, [](const TBackupItemInfo& i) { return !i.IsCompleted; });
}

TBackupKeyItemList TBackupItemReadNetworkIncompletedList::get() {
  return KeyItems(DesItemList, IsNetwork, [](const TBackupItemInfo& i) { return !i.IsCompleted; });
}

TBackupKeyItemList TBackupItemReadPcOnlineInfo::get() {
  // A reference is enough here, since KeyItems uses the tests before it returns and keeps none of
  // them.
  const std::string& pc_id = OnlinePcID;
  return KeyItems(
      DesItemList,
      [&pc_id](const TDesItemInfo& des) {
        return IsNetwork(des) && core::NetworkDesItemUtil::getPcID(des.DesItemID) == pc_id;
      },
      [](const TBackupItemInfo& i) { return !i.IsCompleted; });
}

TBackupKeyItemList TBackupItemReadDesBusyList::get() {
  // Only network destinations are searched, so a busy flag on a local item does not show up here.
  return KeyItems(DesItemList, IsNetwork, [](const TBackupItemInfo& i) { return i.IsDesBusy; });
}

// ---- facades ----

namespace DesItemInfoReadUtil {

// The temporary reader holds the model's data until the end of the return statement, by which time
// the result has been built. This goes for the other one-line functions too.
std::vector<std::string> ReadLocaDesList() { return TDesItemListReadLocalList().get(); }
std::vector<std::string> ReadNetworkDesList() { return TDesItemListReadNetworkList().get(); }
bool ReadIsLocalDes(const std::string& DesItemID) { return TDesItemReadIsLocalDes(DesItemID).get(); }
bool ReadIsExistLocalBackup() { return TDesItemListReadIsExistLocalBackup().get(); }
int32_t ReadLocalItemCount() { return TDesItemListReadLocalItemCount().get(); }
int32_t ReadNetworkItemCount() { return TDesItemListReadNetworkItemCount().get(); }
std::vector<std::string> ReadBackupList(const std::string& DesItemID) { return TDesItemReadBackupList(DesItemID).get(); }
std::vector<std::string> ReadBackupAllList(const std::string& DesItemID) {
  return TDesItemReadBackupAllList(DesItemID).get();
}
std::vector<std::string> ReadOnTimeBackupList(const std::string& DesItemID) {
  // Takes the time once, so all the items are compared with the same moment. The other overload
  // lets the caller supply it.
  return ReadOnTimeBackupList(DesItemID, core::DateTimeNow());
}
std::vector<std::string> ReadOnTimeBackupList(const std::string& DesItemID, core::TDateTime Now) {
  return TDesItemReadOnTimeBackupList(DesItemID).get(Now);
}
std::vector<std::string> ReadLostConnBackupList(const std::string& DesItemID) {
  return TDesItemReadLostConnBackupList(DesItemID).get();
}
std::vector<std::string> ReadIncompletedList(const std::string& DesItemID) {
  return TDesItemReadIncompletedList(DesItemID).get();
}

}  // namespace DesItemInfoReadUtil

namespace BackupItemInfoReadUtil {

// Each function here is an access of its own. Two calls in a row, such as ReadIsEncrypted and then
// ReadPassword, can see different states if the item is changed in between.
bool ReadIsEnable(const std::string& DesItemID, const std::string& BackupPath) {
  return TBackupItemReadIsEnable(DesItemID, BackupPath).get();
}
bool ReadExistBackup(const std::string& DesItemID) { return TBackupItemReadExistBackup(DesItemID).get(); }
bool ReadIsCompleted(const std::string& DesItemID, const std::string& BackupPath) {
  return TBackupItemReadIsCompleted(DesItemID, BackupPath).get();
}
bool ReadIsBackuping(const std::string& DesItemID, const std::string& BackupPath) {
  return TBackupItemReadIsBackuping(DesItemID, BackupPath).get();
}
bool ReadIsLostConnect(const std::string& DesItemID, const std::string& BackupPath) {
  return TBackupItemReadIsLostConnect(DesItemID, BackupPath).get();
}
bool ReadIsFile(const std::string& DesItemID, const std::string& BackupPath) {
  return TBackupItemReadIsFile(DesItemID, BackupPath).get();
}
bool ReadIsKeepDeleted(const std::string& DesItemID, const std::string& BackupPath) {
  return TBackupItemReadIsKeepDeleted(DesItemID, BackupPath).get();
}
bool ReadIsEncrypted(const std::string& DesItemID, const std::string& BackupPath) {
  return TBackupItemReadIsEncrypted(DesItemID, BackupPath).get();
}
int32_t ReadIsKeepEditionCount(const std::string& DesItemID, const std::string& BackupPath) {
  return TBackupItemReadIsKeepEditionCount(DesItemID, BackupPath).get();
}
std::string ReadPassword(const std::string& DesItemID, const std::string& BackupPath) {
  return TBackupItemReadPassword(DesItemID, BackupPath).get();
}
core::TFileFilterList ReadIncludeFilter(const std::string& DesItemID, const std::string& BackupPath) {
  return TBackupItemReadIncludeFilter(DesItemID, BackupPath).get();
}
core::TFileFilterList ReadExcludeFilter(const std::string& DesItemID, const std::string& BackupPath) {
  return TBackupItemReadExcludeFilter(DesItemID, BackupPath).get();
}
std::unique_ptr<core::TBackupConfigInfo> ReadConfigInfo(const std::string& DesItemID, const std::string& BackupPath) {
  return TBackupItemReadConfigInfo(DesItemID, BackupPath).get();
}
TRestoreSourceInfo ReadRestoreSourceInfo(const std::string& DesItemID, const std::string& BackupPath) {
  return TBackupItemReadRestoreSourceInfo(DesItemID, BackupPath).get();
}
TBackupContinusList ReadContinuesList(const std::string& DesItemID, const std::string& BackupPath) {
  return TBackupItemReadContinuesList(DesItemID, BackupPath).get();
}
TBackupKeyItemList ReadLocalIncompletedList() { return TBackupItemReadLocalIncompletedList().get(); }
TBackupKeyItemList ReadNetworkIncompletedList() { return TBackupItemReadNetworkIncompletedList().get(); }
TBackupKeyItemList ReadPcOnline(const std::string& OnlinePcID) {
  TBackupItemReadPcOnlineInfo reader;
  // The ID has to be set before get, which matches the destinations against it.
  reader.SetOnlinePcID(OnlinePcID);
  return reader.get();
}
TBackupKeyItemList ReadDesBusyList() { return TBackupItemReadDesBusyList().get(); }

}  // namespace BackupItemInfoReadUtil

}  // namespace stow::backup
