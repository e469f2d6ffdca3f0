#include "backup/backup_xml.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "backup/backup_item_api.h"
#include "backup/backup_log.h"
#include "backup/backup_progress_api.h"
#include "backup/backup_run.h"
#include "core/daily_log.h"
#include "core/file_filter.h"
#include "core/my_file_path.h"
#include "core/safe_path.h"
#include "core/shared_helpers.h"
#include "core/state_xml_edit.h"
#include "core/string_cipher.h"
#include "core/xml_state.h"
#include "network/state_xml_lock.h"

namespace stow::backup {

namespace StateXmlEdit = core::StateXmlEdit;
using namespace core::MyXmlUtil;

namespace {

constexpr char kMyBackup[] = "mbif";
constexpr char kDesItemList[] = "dil";
constexpr char kBackupSpeed[] = "bs";
constexpr int kMaxLogDays = 10;
constexpr int kMaxDayFiles = 100;
constexpr int kDroppedDayFiles = 20;

constexpr char kPasswordNotEnciphered[] = "Backup item password could not be enciphered; stored empty";

}  // namespace

// ---- destinations ----

bool TDesItemChangeXml::FindDesItemNodeList() {
  MyBackupNode = StateXmlEdit::RootChild(kMyBackup);
  DesItemNodeList = MyBackupNode ? AddChild(MyBackupNode, kDesItemList) : pugi::xml_node();
  return bool(DesItemNodeList);
}

TDesItemWriteXml::TDesItemWriteXml(std::string DesItemID) : DesItemID(std::move(DesItemID)) {}

bool TDesItemWriteXml::FindDesItemNode() {
  DesNodeIndex = -1;
  DesNode = FindDesItemNodeList() ? StateXmlEdit::FindEntry(DesItemNodeList, {{"did", DesItemID}}, &DesNodeIndex)
                                  : pugi::xml_node();
  return bool(DesNode);
}

void TDesItemAddXml::Update() {
  if (FindDesItemNode() || !DesItemNodeList) return;
  DesNode = StateXmlEdit::AppendEntry(DesItemNodeList, {{"did", DesItemID}});
  AddDesItemType();
}

void TDesItemAddLocalXml::AddDesItemType() { AddChild(DesNode, "dit", "Local"); }
void TDesItemAddNetworkXml::AddDesItemType() { AddChild(DesNode, "dit", "Network"); }

void TDesItemRemoveXml::Update() {
  if (FindDesItemNode()) StateXmlEdit::RemoveNode(DesNode);
}

// ---- backup items ----

bool TBackupWriteXml::FindBackupNodeList() {
  BackupNodeList = FindDesItemNode() ? AddChild(DesNode, "bil") : pugi::xml_node();
  return bool(BackupNodeList);
}

void TBackupItemWriteXml::SetBackupPath(const std::string& BackupPath) { this->BackupPath = BackupPath; }

bool TBackupItemWriteXml::FindBackupItemNode() {
  BackupNodeIndex = -1;
  BackupItemNode = FindBackupNodeList() ? StateXmlEdit::FindEntry(BackupNodeList, {{"bp", BackupPath}}, &BackupNodeIndex)
                                        : pugi::xml_node();
  return bool(BackupItemNode);
}

void TBackupItemAddXml::SetIsFile(bool IsFile) { this->IsFile = IsFile; }
void TBackupItemAddXml::SetIsCompleted(bool IsCompleted) { this->IsCompleted = IsCompleted; }
void TBackupItemAddXml::SetIsBackupNow(bool IsBackupNow) { this->IsBackupNow = IsBackupNow; }
void TBackupItemAddXml::SetAutoSyncInfo(bool IsAutoSync, core::TDateTime LasSyncTime) {
  this->IsAutoSync = IsAutoSync;
  this->LasSyncTime = LasSyncTime;
}
void TBackupItemAddXml::SetSyncTimeInfo(int32_t SyncTimeType, int32_t SyncTimeValue) {
  this->SyncTimeType = SyncTimeType;
  this->SyncTimeValue = SyncTimeValue;
}
void TBackupItemAddXml::SetEncryptInfo(bool IsEncrypt, const std::string& Password, const std::string& PasswordHint) {
  this->IsEncrypt = IsEncrypt;
  this->Password = Password;
  this->PasswordHint = PasswordHint;
}
void TBackupItemAddXml::SetDeleteInfo(bool IsKeepDeleted, int32_t KeepEditionCount) {
  this->IsKeepDeleted = IsKeepDeleted;
  this->KeepEditionCount = KeepEditionCount;
}
void TBackupItemAddXml::SetSpaceInfo(int32_t FileCount, int64_t CompletedSize, int64_t ItemSize) {
  this->FileCount = FileCount;
  this->CompletedSize = CompletedSize;
  this->ItemSize = ItemSize;
}

void TBackupItemAddXml::Update() {
  if (!FindBackupItemNode()) {
    if (!BackupNodeList) return;
    BackupItemNode = StateXmlEdit::AppendEntry(BackupNodeList, {{"bp", BackupPath}});
  }
  pugi::xml_node n = BackupItemNode;
  AddChild(n, "if", IsFile);
  AddChild(n, "ic", IsCompleted);
  AddChild(n, "ibn", IsBackupNow);
  AddChild(n, "ias", IsAutoSync);
  AddChild(n, "stt", SyncTimeType);
  AddChild(n, "stv", SyncTimeValue);
  AddChild(n, "lst", LasSyncTime);
  AddChild(n, "ie", IsEncrypt);
  AddChild(n, "ph", PasswordHint);
  AddChild(n, "pw", StateXmlEdit::EncodePassword(Password, kPasswordNotEnciphered));
  AddChild(n, "ikd", IsKeepDeleted);
  AddChild(n, "kec", KeepEditionCount);
  AddChild(n, "fc", FileCount);
  AddChild(n, "is", ItemSize);
  AddChild(n, "cs", CompletedSize);
}

void TBackupItemRemoveXml::Update() {
  if (FindBackupItemNode()) StateXmlEdit::RemoveNode(BackupItemNode);
}

void TBackupItemSetIsCompletedXml::SetIsCompleted(bool IsCompleted) { this->IsCompleted = IsCompleted; }
void TBackupItemSetIsCompletedXml::Update() {
  if (FindBackupItemNode()) AddChild(BackupItemNode, "ic", IsCompleted);
}

void TDesItemSetMountRootXml::Update() {
  if (FindDesItemNode()) AddChild(DesNode, "dmr", MountRoot);
}

void TBackupItemSetMountRootXml::Update() {
  if (FindBackupItemNode()) AddChild(BackupItemNode, "smr", MountRoot);
}

void TBackupItemSetIsBackupNowXml::SetIsBackupNow(bool IsBackupNow) { this->IsBackupNow = IsBackupNow; }
void TBackupItemSetIsBackupNowXml::Update() {
  if (FindBackupItemNode()) AddChild(BackupItemNode, "ibn", IsBackupNow);
}

void TBackupItemSetLastSyncTimeXml::SetLastSyncTime(core::TDateTime LastSyncTime) { this->LastSyncTime = LastSyncTime; }
void TBackupItemSetLastSyncTimeXml::Update() {
  if (FindBackupItemNode()) AddChild(BackupItemNode, "lst", LastSyncTime);
}

void TBackupItemSetAutoSyncXml::SetIsAutoSync(bool IsAutoSync) { this->IsAutoSync = IsAutoSync; }
void TBackupItemSetAutoSyncXml::SetSyncInterval(int32_t SyncTimeType, int32_t SyncTimeValue) {
  this->SyncTimeType = SyncTimeType;
  this->SyncTimeValue = SyncTimeValue;
}
void TBackupItemSetAutoSyncXml::Update() {
  if (!FindBackupItemNode()) return;
  AddChild(BackupItemNode, "ias", IsAutoSync);
  AddChild(BackupItemNode, "stt", SyncTimeType);
  AddChild(BackupItemNode, "stv", SyncTimeValue);
}

void TBackupItemSetEncryptInfoXml::SetEncryptInfo(bool IsEncrypt, const std::string& Password,
                                                  const std::string& PasswordHint) {
  this->IsEncrypt = IsEncrypt;
  this->Password = Password;
  this->PasswordHint = PasswordHint;
}
void TBackupItemSetEncryptInfoXml::Update() {
  if (!FindBackupItemNode()) return;
  AddChild(BackupItemNode, "ie", IsEncrypt);
  AddChild(BackupItemNode, "ph", PasswordHint);
  AddChild(BackupItemNode, "pw", StateXmlEdit::EncodePassword(Password, kPasswordNotEnciphered));
}

void TBackupItemSetDeletedInfoXml::SetDeleteInfo(bool IsKeepDeleted, int32_t KeepEditionCount) {
  this->IsKeepDeleted = IsKeepDeleted;
  this->KeepEditionCount = KeepEditionCount;
}
void TBackupItemSetDeletedInfoXml::Update() {
  if (!FindBackupItemNode()) return;
  AddChild(BackupItemNode, "ikd", IsKeepDeleted);
  AddChild(BackupItemNode, "kec", KeepEditionCount);
}

void TBackupItemSetSpaceInfoXml::SetSpaceInfo(int32_t FileCount, int64_t ItemSize, int64_t CompletedSize) {
  this->FileCount = FileCount;
  this->ItemSize = ItemSize;
  this->CompletedSize = CompletedSize;
}
void TBackupItemSetSpaceInfoXml::Update() {
  if (!FindBackupItemNode()) return;
  AddChild(BackupItemNode, "fc", FileCount);
  AddChild(BackupItemNode, "is", ItemSize);
  AddChild(BackupItemNode, "cs", CompletedSize);
}

void TBackupItemSetAddCompletedSpaceXml::SetAddCompletedSpace(int64_t AddCompletedSpace) {
  this->AddCompletedSpace = AddCompletedSpace;
}
void TBackupItemSetAddCompletedSpaceXml::Update() {
  if (FindBackupItemNode()) StateXmlEdit::GrowCompletedSize(BackupItemNode, AddCompletedSpace);
}

// ---- filters ----

bool TBackupItemFilterWriteXml::FindFilterListNode() {
  IncludeFilterListNode = pugi::xml_node();
  ExcludeFilterListNode = pugi::xml_node();
  if (!FindBackupItemNode()) return false;
  IncludeFilterListNode = AddChild(BackupItemNode, "ifl");
  ExcludeFilterListNode = AddChild(BackupItemNode, "efl");
  return true;
}

void TBackupItemFilterAddXml::SetFilterXml(const std::string& FilterType, const std::string& FilterValue) {
  this->FilterType = FilterType;
  this->FilterValue = FilterValue;
}

void TBackupItemFilterAddXml::AddTo(pugi::xml_node list) {
  pugi::xml_node entry = AddListChild(list);
  AddChild(entry, "ft", FilterType);
  AddChild(entry, "fv", FilterValue);
}

void TBackupItemIncludeFilterClearXml::Update() {
  if (FindFilterListNode()) StateXmlEdit::ClearList(IncludeFilterListNode);
}

void TBackupItemExcludeFilterClearXml::Update() {
  if (FindFilterListNode()) StateXmlEdit::ClearList(ExcludeFilterListNode);
}

void TBackupItemIncludeFilterAddXml::Update() {
  if (FindFilterListNode()) AddTo(IncludeFilterListNode);
}

void TBackupItemExcludeFilterAddXml::Update() {
  if (FindFilterListNode()) AddTo(ExcludeFilterListNode);
}

// ---- file extensions ----

void TBackupItemFileExtSetXml::SetNewFileExtList(const std::vector<std::string>& FileExtList) {
  this->FileExtList = FileExtList;
}

void TBackupItemFileExtSetXml::Update() {
  if (!FindBackupItemNode()) return;
  pugi::xml_node list = AddChild(BackupItemNode, "fel");
  StateXmlEdit::ClearList(list);
  for (const std::string& ext : FileExtList) AddChild(AddListChild(list), "fe", ext);
}

// ---- resume list ----

bool TBackupContinusChangeXml::FindBackupContinusNodeList() {
  BackupContinusNodeList = FindBackupItemNode() ? AddChild(BackupItemNode, "bcl") : pugi::xml_node();
  return bool(BackupContinusNodeList);
}

void TBackupContinusWriteXml::SetFilePath(const std::string& FilePath) { this->FilePath = FilePath; }

bool TBackupContinusWriteXml::FindBackupContinusNode() {
  BackupContinusIndex = -1;
  BackupContinusNode = FindBackupContinusNodeList()
                           ? StateXmlEdit::FindEntry(BackupContinusNodeList, {{"fp", FilePath}}, &BackupContinusIndex)
                           : pugi::xml_node();
  return bool(BackupContinusNode);
}

void TBackupContinusAddXml::SetFileInfo(int64_t FileSize, core::TDateTime FileTime) {
  this->FileSize = FileSize;
  this->FileTime = FileTime;
}

void TBackupContinusAddXml::Update() {
  if (FindBackupContinusNode() || !BackupContinusNodeList) return;
  BackupContinusNode = StateXmlEdit::AppendEntry(BackupContinusNodeList, {{"fp", FilePath}});
  AddChild(BackupContinusNode, "fs", FileSize);
  AddChild(BackupContinusNode, "ft", FileTime);
}

void TBackupContinusRemoveXml::Update() {
  if (FindBackupContinusNode()) StateXmlEdit::RemoveNode(BackupContinusNode);
}

// ---- backup logs ----

bool TBackupCompletedDateLogChangeXml::FindBackupDateLogNodeList() {
  BackupDateLogNodeList = FindBackupItemNode() ? AddChild(BackupItemNode, "bcdll") : pugi::xml_node();
  return bool(BackupDateLogNodeList);
}

void TBackupCompletedDateLogWriteXml::SetBackupDate(core::TDateTime BackupDate) { this->BackupDate = BackupDate; }

bool TBackupCompletedDateLogWriteXml::FindBackupDateLogNode() {
  BackupDateLogNode = pugi::xml_node();
  if (!FindBackupDateLogNodeList()) return false;
  for (pugi::xml_node c = BackupDateLogNodeList.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    double day = 0;
    if (core::MyXmlUtil::TryXmlToFloat(GetChildValue(c, "bd"), &day) && day == BackupDate) {
      BackupDateLogNode = c;
      return true;
    }
  }
  return false;
}

bool TBackupLogChangeCompletedXml::FindDayFileList() {
  if (!FindBackupDateLogNode()) {
    if (!BackupDateLogNodeList) return false;
    if (StateXmlEdit::CountEntries(BackupDateLogNodeList) >= kMaxLogDays) {
      StateXmlEdit::RemoveNode(StateXmlEdit::FirstEntry(BackupDateLogNodeList));
    }
    BackupDateLogNode = AddListChild(BackupDateLogNodeList);
    AddChild(BackupDateLogNode, "bd", BackupDate);
  }
  BackupFileLogNodeList = AddChild(BackupDateLogNode, "bcfll");
  return true;
}

void TBackupLogChangeCompletedXml::AppendFile(const std::string& FilePath, core::TDateTime FileTime,
                                              core::TDateTime BackupTime) {
  pugi::xml_node entry = AddListChild(BackupFileLogNodeList);
  AddChild(entry, "fp", FilePath);
  AddChild(entry, "ft", FileTime);
  AddChild(entry, "bt", BackupTime);
}

void TBackupLogAddCompletedXml::SetFilePath(const std::string& FilePath) { this->FilePath = FilePath; }
void TBackupLogAddCompletedXml::SetBackupTime(core::TDateTime FileTime, core::TDateTime BackupTime) {
  this->FileTime = FileTime;
  this->BackupTime = BackupTime;
}

void TBackupLogAddCompletedXml::Update() {
  if (!FindDayFileList()) return;
  if (StateXmlEdit::CountEntries(BackupFileLogNodeList) >= kMaxDayFiles) {
    for (int i = 0; i < kDroppedDayFiles; ++i) StateXmlEdit::RemoveNode(StateXmlEdit::FirstEntry(BackupFileLogNodeList));
  }
  AddChild(BackupDateLogNode, "fc", GetChildIntValue(BackupDateLogNode, "fc") + 1);
  AppendFile(FilePath, FileTime, BackupTime);
}

void TBackupLogAddCompletedListXml::AddFile(const std::string& FilePath, core::TDateTime FileTime,
                                            core::TDateTime BackupTime) {
  ++FileCount;
  FileList.push_back({FilePath, FileTime, BackupTime});
  if (FileList.size() > static_cast<size_t>(kMaxDayFiles)) FileList.pop_front();
}

void TBackupLogAddCompletedListXml::Update() {
  if (FileCount == 0) return;
  if (!FindDayFileList()) return;
  // Play the single appends on counts: which of the day's entries and of the new ones stay.
  const int present = StateXmlEdit::CountEntries(BackupFileLogNodeList);
  int kept_old = present, kept_new = 0;
  for (int32_t i = 0; i < FileCount; ++i) {
    if (kept_old + kept_new >= kMaxDayFiles) {
      const int from_old = std::min(kDroppedDayFiles, kept_old);
      kept_old -= from_old;
      kept_new -= kDroppedDayFiles - from_old;
    }
    ++kept_new;
  }
  for (int i = kept_old; i < present; ++i) StateXmlEdit::RemoveNode(StateXmlEdit::FirstEntry(BackupFileLogNodeList));
  AddChild(BackupDateLogNode, "fc", GetChildIntValue(BackupDateLogNode, "fc") + FileCount);
  // At most a day's worth of entries stays, and those are the held ones.
  for (size_t i = FileList.size() - std::min<size_t>(kept_new, FileList.size()); i < FileList.size(); ++i) {
    AppendFile(FileList[i].FilePath, FileList[i].FileTime, FileList[i].BackupTime);
  }
}

void TBackupLogClearCompletedXml::Update() {
  if (FindBackupDateLogNodeList()) StateXmlEdit::ClearList(BackupDateLogNodeList);
}

bool TBackupIncompletedLogChangeXml::FindBackupIncompletedLogNodeList() {
  BackupIncompletedLogNodeList = FindBackupItemNode() ? AddChild(BackupItemNode, "bicll") : pugi::xml_node();
  return bool(BackupIncompletedLogNodeList);
}

void TBackupLogAddIncompletedXml::SetFilePath(const std::string& FilePath) { this->FilePath = FilePath; }

void TBackupLogAddIncompletedXml::Update() {
  if (FindBackupIncompletedLogNodeList()) AddChild(AddListChild(BackupIncompletedLogNodeList), "fp", FilePath);
}

void TBackupLogClearIncompletedXml::Update() {
  if (FindBackupIncompletedLogNodeList()) StateXmlEdit::ClearList(BackupIncompletedLogNodeList);
}

// ---- speed limit ----

bool TBackupSpeedChangeXml::FindBackupSpeedNode() {
  MyBackupNode = StateXmlEdit::RootChild(kMyBackup);
  BackupSpeedNode = MyBackupNode ? AddChild(MyBackupNode, kBackupSpeed) : pugi::xml_node();
  return bool(BackupSpeedNode);
}

void TBackupSpeedLimitXml::Update() {
  if (FindBackupSpeedNode()) Write(BackupSpeedNode);
}

// ---- start-up readers ----

namespace {

// Day serials of years 100 to 9999: anything else in the file is not a time we wrote.
constexpr double kMinDate = -657434.0;
constexpr double kMaxDate = 2958465.0;
constexpr int32_t kMaxSyncTimeType = 4;
constexpr int32_t kMaxSpinValue = 999999;  // the item dialog's bound for intervals and editions

// An absolute path without "." or ".." elements.
bool IsCleanAbsolutePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.find('\0') != std::string::npos) return false;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string element = path.substr(start, end - start);
    if (element == "." || element == "..") return false;
    start = end + 1;
  }
  return true;
}

bool IsDateInRange(double d) { return std::isfinite(d) && d >= kMinDate && d <= kMaxDate; }

void LogSkipped(const std::string& what, const std::string& key, const std::string& why) {
  core::WriteLog("State file: " + what + " \"" + key + "\" skipped: " + why);
}

core::TFileFilterList ReadFilterList(pugi::xml_node list) {
  core::TFileFilterList rules;
  for (pugi::xml_node entry : StateXmlEdit::Elements(list)) {
    rules.push_back(std::make_unique<core::TFileFilterInfo>(GetChildValue(entry, "ft"), GetChildValue(entry, "fv")));
  }
  return rules;
}

}  // namespace

void TBackupReadXmlHandle::Update() {
  // The writer thread may already be applying changes queued earlier in the start-up, and
  // this reader creates missing lists: both must not touch the document at once.
  network::TStateXmlLock lock;
  MyBackupNode = StateXmlEdit::RootChild(kMyBackup);
  if (!MyBackupNode) return;
  pugi::xml_node des_list = AddChild(MyBackupNode, kDesItemList);
  for (pugi::xml_node des_node : StateXmlEdit::Elements(des_list)) {
    try {
      TBackupDesItemReadXml(des_node).Update();
    } catch (const std::exception& e) {
      core::WriteLog(std::string("State file: a backup destination could not be read: ") + e.what());
    }
  }
  TBackupSpeedReadXml(AddChild(MyBackupNode, kBackupSpeed)).Update();
}

TBackupDesItemReadXml::TBackupDesItemReadXml(pugi::xml_node DesItemNode) : DesItemNode(DesItemNode) {}

void TBackupDesItemReadXml::Update() {
  DesItemID = GetChildValue(DesItemNode, "did");
  const bool is_local = GetChildValue(DesItemNode, "dit") == "Local";
  if (is_local) {
    if (!IsCleanAbsolutePath(DesItemID)) return LogSkipped("backup destination", DesItemID, "not an absolute path");
    TDesItemReadLocalHandle(DesItemID).Update();
    const std::string mount_root = GetChildValue(DesItemNode, "dmr");
    if (IsCleanAbsolutePath(mount_root)) BackupSourceDeviceUtil::Write(DesItemID, "", mount_root);
  } else {
    if (!core::IsValidPcId(core::NetworkDesItemUtil::getPcID(DesItemID)) ||
        !IsCleanAbsolutePath(core::NetworkDesItemUtil::getCloudPath(DesItemID))) {
      return LogSkipped("backup destination", DesItemID, "not a computer id and an absolute folder");
    }
    TDesItemReadNetworkHandle handle(DesItemID);
    handle.SetIsOnline(false);
    handle.SetAvailableSpace(-1);
    handle.Update();
  }
  for (pugi::xml_node item_node : StateXmlEdit::Elements(AddChild(DesItemNode, "bil"))) {
    try {
      TBackupItemReadXml(DesItemID, item_node).Update();
    } catch (const std::exception& e) {
      core::WriteLog(std::string("State file: a backup item could not be read: ") + e.what());
    }
  }
}

TBackupItemReadXml::TBackupItemReadXml(std::string DesItemID, pugi::xml_node BackupItemNode)
    : DesItemID(std::move(DesItemID)), BackupItemNode(BackupItemNode) {}

void TBackupItemReadXml::Update() {
  pugi::xml_node n = BackupItemNode;
  BackupPath = GetChildValue(n, "bp");
  const bool is_file = GetChildBoolValue(n, "if");
  const bool is_completed = GetChildBoolValue(n, "ic");
  const bool is_backup_now = GetChildBoolValue(n, "ibn");
  const bool is_auto_sync = GetChildBoolValue(n, "ias");
  const int32_t sync_time_type = GetChildIntValue(n, "stt");
  const int32_t sync_time_value = GetChildIntValue(n, "stv");
  const core::TDateTime last_sync_time = GetChildFloatValue(n, "lst");
  const bool is_keep_deleted = GetChildBoolValue(n, "ikd");
  const int32_t keep_edition_count = GetChildIntValue(n, "kec");
  const bool is_encrypt = GetChildBoolValue(n, "ie");
  const std::string password_hint = GetChildValue(n, "ph");
  const std::string password = core::MyEncrypt::DecodeStr(GetChildValue(n, "pw"));
  const int32_t file_count = GetChildIntValue(n, "fc");
  const int64_t item_size = GetChildInt64Value(n, "is");
  const int64_t completed_size = GetChildInt64Value(n, "cs");

  const char* bad = nullptr;
  if (!IsCleanAbsolutePath(BackupPath)) bad = "not an absolute path";
  else if (sync_time_type < 0 || sync_time_type > kMaxSyncTimeType) bad = "unknown schedule unit";
  else if (sync_time_value < 0 || sync_time_value > kMaxSpinValue) bad = "schedule interval out of range";
  else if (keep_edition_count < 0 || keep_edition_count > kMaxSpinValue) bad = "edition count out of range";
  else if (file_count < -1 || item_size < 0 || completed_size < 0) bad = "negative count or size";
  else if (!IsDateInRange(last_sync_time)) bad = "last backup time out of range";
  if (bad) return LogSkipped("backup item", BackupPath, bad);

  TBackupItemReadHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.SetIsFile(is_file);
  handle.SetIsCompleted(is_completed);
  handle.SetIsBackupNow(is_backup_now);
  handle.SetAutoSyncInfo(is_auto_sync, last_sync_time);
  handle.SetSyncTimeInfo(sync_time_type, sync_time_value);
  handle.SetSpaceInfo(file_count, item_size, completed_size);
  handle.SetDeleteInfo(is_keep_deleted, keep_edition_count);
  handle.SetEncryptInfo(is_encrypt, password, password_hint);
  handle.Update();
  const std::string mount_root = GetChildValue(n, "smr");
  if (IsCleanAbsolutePath(mount_root)) BackupSourceDeviceUtil::Write(DesItemID, BackupPath, mount_root);

  TBackupItemIncludeFilterReadXml(DesItemID, BackupPath, AddChild(n, "ifl")).Update();
  TBackupItemExcludeFilterReadXml(DesItemID, BackupPath, AddChild(n, "efl")).Update();
  for (pugi::xml_node entry : StateXmlEdit::Elements(AddChild(n, "bcl"))) {
    TBackupContinusReadXml reader(entry);
    reader.SetItemInfo(DesItemID, BackupPath);
    reader.Update();
  }
  TBackupItemFileExtReadXml(DesItemID, BackupPath, AddChild(n, "fel")).Update();
}

TBackupItemIncludeFilterReadXml::TBackupItemIncludeFilterReadXml(std::string DesItemID, std::string BackupPath,
                                                                 pugi::xml_node IncludeFilterListNode)
    : DesItemID(std::move(DesItemID)), BackupPath(std::move(BackupPath)), IncludeFilterListNode(IncludeFilterListNode) {}

void TBackupItemIncludeFilterReadXml::Update() {
  core::TFileFilterList rules = ReadFilterList(IncludeFilterListNode);
  TBackupItemIncludeFilterReadHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.SetIncludeFilterList(&rules);
  handle.Update();
}

TBackupItemExcludeFilterReadXml::TBackupItemExcludeFilterReadXml(std::string DesItemID, std::string BackupPath,
                                                                 pugi::xml_node ExcludeFilterListNode)
    : DesItemID(std::move(DesItemID)), BackupPath(std::move(BackupPath)), ExcludeFilterListNode(ExcludeFilterListNode) {}

void TBackupItemExcludeFilterReadXml::Update() {
  core::TFileFilterList rules = ReadFilterList(ExcludeFilterListNode);
  TBackupItemExcludeFilterReadHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.SetExcludeFilterList(&rules);
  handle.Update();
}

TBackupContinusReadXml::TBackupContinusReadXml(pugi::xml_node BackupContinusNode)
    : BackupContinusNode(BackupContinusNode) {}

void TBackupContinusReadXml::SetItemInfo(const std::string& DesItemID, const std::string& SourcePath) {
  this->DesItemID = DesItemID;
  this->SourcePath = SourcePath;
}

void TBackupContinusReadXml::Update() {
  const std::string file_path = GetChildValue(BackupContinusNode, "fp");
  const int64_t file_size = GetChildInt64Value(BackupContinusNode, "fs");
  const core::TDateTime file_time = GetChildFloatValue(BackupContinusNode, "ft");
  // A resume entry names a file of its own item; anything else would have the run read a
  // file the user never chose.
  const char* bad = nullptr;
  if (!IsCleanAbsolutePath(file_path) || !core::MyMatchMask::CheckEqualsOrChild(file_path, SourcePath)) {
    bad = "not a path of its item";
  } else if (file_size < 0) {
    bad = "negative size";
  } else if (!IsDateInRange(file_time)) {
    bad = "time out of range";
  }
  if (bad) return LogSkipped("resume entry", file_path, bad);

  TBackupContinusReadHandle handle(DesItemID);
  handle.SetBackupPath(SourcePath);
  handle.SetFilePath(file_path);
  handle.SetFileInfo(file_size, file_time);
  handle.Update();
}

TBackupItemFileExtReadXml::TBackupItemFileExtReadXml(std::string DesItemID, std::string BackupPath,
                                                     pugi::xml_node FileExtListNode)
    : DesItemID(std::move(DesItemID)), BackupPath(std::move(BackupPath)), FileExtListNode(FileExtListNode) {}

void TBackupItemFileExtReadXml::Update() {
  std::vector<std::string> exts;
  for (pugi::xml_node entry : StateXmlEdit::Elements(FileExtListNode)) exts.push_back(GetChildValue(entry, "fe"));
  TBackupItemFileExtReadHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.SetFileExtList(&exts);
  handle.Update();
}

TBackupSpeedReadXml::TBackupSpeedReadXml(pugi::xml_node BackupSpeedNode) : BackupSpeedNode(BackupSpeedNode) {}

void TBackupSpeedReadXml::Update() {
  const bool is_limit = GetChildBoolValue(BackupSpeedNode, "il");
  const int32_t limit_type = GetChildIntValue(BackupSpeedNode, "lt");
  const int32_t limit_value = GetChildIntValue(BackupSpeedNode, "lv");
  if (limit_value < 0) return LogSkipped("backup speed limit", std::to_string(limit_value), "negative value");
  TBackupSpeedLimitReadHandle handle(is_limit);
  handle.SetLimitInfo(limit_type, limit_value);
  handle.Update();
}

// ---- log readers ----

namespace MyBackupLogXmlReadUtil {
namespace {
// The item's node, after making sure "mbif" and "dil" exist; null when missing.
class TItemFinder : public TBackupItemWriteXml {
 public:
  using TBackupItemWriteXml::TBackupItemWriteXml;
  pugi::xml_node Find() { return FindBackupItemNode() ? BackupItemNode : pugi::xml_node(); }
};

pugi::xml_node ReadList(const std::string& DesItemID, const std::string& SourcePath, const char* name) {
  TItemFinder finder(DesItemID);
  finder.SetBackupPath(SourcePath);
  pugi::xml_node item = finder.Find();
  return item ? AddChild(item, name) : pugi::xml_node();
}
}  // namespace

pugi::xml_node ReadCompletedDateLogList(const std::string& DesItemID, const std::string& SourcePath) {
  return ReadList(DesItemID, SourcePath, "bcdll");
}

pugi::xml_node ReadIncompletedLogList(const std::string& DesItemID, const std::string& SourcePath) {
  return ReadList(DesItemID, SourcePath, "bicll");
}
}  // namespace MyBackupLogXmlReadUtil

}  // namespace stow::backup
