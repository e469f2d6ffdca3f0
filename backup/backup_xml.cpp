#include "backup/backup_xml.h"

#include <algorithm>
#include <utility>

#include "core/daily_log.h"
#include "core/string_cipher.h"
#include "core/xml_state.h"

namespace stow::backup {

using core::MyXmlUtil::AddChild;
using core::MyXmlUtil::AddListChild;
using core::MyXmlUtil::GetChildInt64Value;
using core::MyXmlUtil::GetChildIntValue;
using core::MyXmlUtil::GetChildValue;

namespace {

constexpr char kMyBackup[] = "mbif";
constexpr char kDesItemList[] = "dil";
constexpr char kBackupSpeed[] = "bs";
constexpr int kMaxLogDays = 10;
constexpr int kMaxDayFiles = 100;
constexpr int kDroppedDayFiles = 20;

// The first element child of |list| whose child |name| holds |value|, with its index.
pugi::xml_node FindByChild(pugi::xml_node list, const char* name, const std::string& value, int32_t* index) {
  int32_t i = 0;
  for (pugi::xml_node c = list.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (GetChildValue(c, name) == value) {
      if (index) *index = i;
      return c;
    }
    ++i;
  }
  if (index) *index = -1;
  return {};
}

int ElementCount(pugi::xml_node list) {
  int n = 0;
  for (pugi::xml_node c = list.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) ++n;
  }
  return n;
}

pugi::xml_node FirstElement(pugi::xml_node list) {
  for (pugi::xml_node c = list.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) return c;
  }
  return {};
}

void ClearList(pugi::xml_node list) {
  while (pugi::xml_node c = list.first_child()) list.remove_child(c);
}

void RemoveNode(pugi::xml_node node) {
  if (node && node.parent()) node.parent().remove_child(node);
}

// The password as stored: the string cipher's text. A password the cipher refuses (one that
// ends in a 0 byte) is stored empty rather than in the clear.
std::string EncodePassword(const std::string& password) {
  try {
    return core::MyEncrypt::EncodeStr(password);
  } catch (const std::exception&) {
    core::WriteLog("Backup item password could not be enciphered; stored empty");
    return {};
  }
}

pugi::xml_node FindMyBackupNode() {
  pugi::xml_node root = core::MyXmlUtil::getRoot();
  if (!root) return {};
  return AddChild(root, kMyBackup);
}

}  // namespace

// ---- destinations ----

bool TDesItemChangeXml::FindDesItemNodeList() {
  MyBackupNode = FindMyBackupNode();
  if (!MyBackupNode) return false;
  DesItemNodeList = AddChild(MyBackupNode, kDesItemList);
  return bool(DesItemNodeList);
}

TDesItemWriteXml::TDesItemWriteXml(std::string DesItemID) : DesItemID(std::move(DesItemID)) {}

bool TDesItemWriteXml::FindDesItemNode() {
  DesNode = pugi::xml_node();
  DesNodeIndex = -1;
  if (!FindDesItemNodeList()) return false;
  DesNode = FindByChild(DesItemNodeList, "did", DesItemID, &DesNodeIndex);
  return bool(DesNode);
}

void TDesItemAddXml::Update() {
  if (FindDesItemNode() || !DesItemNodeList) return;
  DesNode = AddListChild(DesItemNodeList);
  AddChild(DesNode, "did", DesItemID);
  AddDesItemType();
}

void TDesItemAddLocalXml::AddDesItemType() { AddChild(DesNode, "dit", "Local"); }
void TDesItemAddNetworkXml::AddDesItemType() { AddChild(DesNode, "dit", "Network"); }

void TDesItemRemoveXml::Update() {
  if (FindDesItemNode()) RemoveNode(DesNode);
}

// ---- backup items ----

bool TBackupWriteXml::FindBackupNodeList() {
  BackupNodeList = pugi::xml_node();
  if (!FindDesItemNode()) return false;
  BackupNodeList = AddChild(DesNode, "bil");
  return bool(BackupNodeList);
}

void TBackupItemWriteXml::SetBackupPath(const std::string& BackupPath) { this->BackupPath = BackupPath; }

bool TBackupItemWriteXml::FindBackupItemNode() {
  BackupItemNode = pugi::xml_node();
  BackupNodeIndex = -1;
  if (!FindBackupNodeList()) return false;
  BackupItemNode = FindByChild(BackupNodeList, "bp", BackupPath, &BackupNodeIndex);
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
    BackupItemNode = AddListChild(BackupNodeList);
    AddChild(BackupItemNode, "bp", BackupPath);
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
  AddChild(n, "pw", EncodePassword(Password));
  AddChild(n, "ikd", IsKeepDeleted);
  AddChild(n, "kec", KeepEditionCount);
  AddChild(n, "fc", FileCount);
  AddChild(n, "is", ItemSize);
  AddChild(n, "cs", CompletedSize);
}

void TBackupItemRemoveXml::Update() {
  if (FindBackupItemNode()) RemoveNode(BackupItemNode);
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
  AddChild(BackupItemNode, "pw", EncodePassword(Password));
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
  if (!FindBackupItemNode()) return;
  // Wraps like the model's 64-bit counter instead of overflowing.
  uint64_t sum = static_cast<uint64_t>(GetChildInt64Value(BackupItemNode, "cs")) + static_cast<uint64_t>(AddCompletedSpace);
  AddChild(BackupItemNode, "cs", static_cast<int64_t>(sum));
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
  if (FindFilterListNode()) ClearList(IncludeFilterListNode);
}

void TBackupItemExcludeFilterClearXml::Update() {
  if (FindFilterListNode()) ClearList(ExcludeFilterListNode);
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
  ClearList(list);
  for (const std::string& ext : FileExtList) AddChild(AddListChild(list), "fe", ext);
}

// ---- resume list ----

bool TBackupContinusChangeXml::FindBackupContinusNodeList() {
  BackupContinusNodeList = pugi::xml_node();
  if (!FindBackupItemNode()) return false;
  BackupContinusNodeList = AddChild(BackupItemNode, "bcl");
  return bool(BackupContinusNodeList);
}

void TBackupContinusWriteXml::SetFilePath(const std::string& FilePath) { this->FilePath = FilePath; }

bool TBackupContinusWriteXml::FindBackupContinusNode() {
  BackupContinusNode = pugi::xml_node();
  BackupContinusIndex = -1;
  if (!FindBackupContinusNodeList()) return false;
  BackupContinusNode = FindByChild(BackupContinusNodeList, "fp", FilePath, &BackupContinusIndex);
  return bool(BackupContinusNode);
}

void TBackupContinusAddXml::SetFileInfo(int64_t FileSize, core::TDateTime FileTime) {
  this->FileSize = FileSize;
  this->FileTime = FileTime;
}

void TBackupContinusAddXml::Update() {
  if (FindBackupContinusNode() || !BackupContinusNodeList) return;
  BackupContinusNode = AddListChild(BackupContinusNodeList);
  AddChild(BackupContinusNode, "fp", FilePath);
  AddChild(BackupContinusNode, "fs", FileSize);
  AddChild(BackupContinusNode, "ft", FileTime);
}

void TBackupContinusRemoveXml::Update() {
  if (FindBackupContinusNode()) RemoveNode(BackupContinusNode);
}

// ---- backup logs ----

bool TBackupCompletedDateLogChangeXml::FindBackupDateLogNodeList() {
  BackupDateLogNodeList = pugi::xml_node();
  if (!FindBackupItemNode()) return false;
  BackupDateLogNodeList = AddChild(BackupItemNode, "bcdll");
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

void TBackupLogAddCompletedXml::SetFilePath(const std::string& FilePath) { this->FilePath = FilePath; }
void TBackupLogAddCompletedXml::SetBackupTime(core::TDateTime FileTime, core::TDateTime BackupTime) {
  this->FileTime = FileTime;
  this->BackupTime = BackupTime;
}

void TBackupLogAddCompletedXml::Update() {
  if (!FindBackupDateLogNode()) {
    if (!BackupDateLogNodeList) return;
    if (ElementCount(BackupDateLogNodeList) >= kMaxLogDays) RemoveNode(FirstElement(BackupDateLogNodeList));
    BackupDateLogNode = AddListChild(BackupDateLogNodeList);
    AddChild(BackupDateLogNode, "bd", BackupDate);
  }
  BackupFileLogNodeList = AddChild(BackupDateLogNode, "bcfll");
  if (ElementCount(BackupFileLogNodeList) >= kMaxDayFiles) {
    for (int i = 0; i < kDroppedDayFiles; ++i) RemoveNode(FirstElement(BackupFileLogNodeList));
  }
  AddChild(BackupDateLogNode, "fc", GetChildIntValue(BackupDateLogNode, "fc") + 1);
  pugi::xml_node entry = AddListChild(BackupFileLogNodeList);
  AddChild(entry, "fp", FilePath);
  AddChild(entry, "ft", FileTime);
  AddChild(entry, "bt", BackupTime);
}

void TBackupLogAddCompletedListXml::AddFile(const std::string& FilePath, core::TDateTime FileTime,
                                            core::TDateTime BackupTime) {
  ++FileCount;
  FileList.push_back({FilePath, FileTime, BackupTime});
  if (FileList.size() > static_cast<size_t>(kMaxDayFiles)) FileList.pop_front();
}

void TBackupLogAddCompletedListXml::Update() {
  if (FileCount == 0) return;
  if (!FindBackupDateLogNode()) {
    if (!BackupDateLogNodeList) return;
    if (ElementCount(BackupDateLogNodeList) >= kMaxLogDays) RemoveNode(FirstElement(BackupDateLogNodeList));
    BackupDateLogNode = AddListChild(BackupDateLogNodeList);
    AddChild(BackupDateLogNode, "bd", BackupDate);
  }
  BackupFileLogNodeList = AddChild(BackupDateLogNode, "bcfll");
  // Play the single appends on counts: which of the day's entries and of the new ones stay.
  const int present = ElementCount(BackupFileLogNodeList);
  int kept_old = present, kept_new = 0;
  for (int32_t i = 0; i < FileCount; ++i) {
    if (kept_old + kept_new >= kMaxDayFiles) {
      const int from_old = std::min(kDroppedDayFiles, kept_old);
      kept_old -= from_old;
      kept_new -= kDroppedDayFiles - from_old;
    }
    ++kept_new;
  }
  for (int i = kept_old; i < present; ++i) RemoveNode(FirstElement(BackupFileLogNodeList));
  AddChild(BackupDateLogNode, "fc", GetChildIntValue(BackupDateLogNode, "fc") + FileCount);
  // At most a day's worth of entries stays, and those are the held ones.
  for (size_t i = FileList.size() - std::min<size_t>(kept_new, FileList.size()); i < FileList.size(); ++i) {
    pugi::xml_node entry = AddListChild(BackupFileLogNodeList);
    AddChild(entry, "fp", FileList[i].FilePath);
    AddChild(entry, "ft", FileList[i].FileTime);
    AddChild(entry, "bt", FileList[i].BackupTime);
  }
}

void TBackupLogClearCompletedXml::Update() {
  if (FindBackupDateLogNodeList()) ClearList(BackupDateLogNodeList);
}

bool TBackupIncompletedLogChangeXml::FindBackupIncompletedLogNodeList() {
  BackupIncompletedLogNodeList = pugi::xml_node();
  if (!FindBackupItemNode()) return false;
  BackupIncompletedLogNodeList = AddChild(BackupItemNode, "bicll");
  return bool(BackupIncompletedLogNodeList);
}

void TBackupLogAddIncompletedXml::SetFilePath(const std::string& FilePath) { this->FilePath = FilePath; }

void TBackupLogAddIncompletedXml::Update() {
  if (FindBackupIncompletedLogNodeList()) AddChild(AddListChild(BackupIncompletedLogNodeList), "fp", FilePath);
}

void TBackupLogClearIncompletedXml::Update() {
  if (FindBackupIncompletedLogNodeList()) ClearList(BackupIncompletedLogNodeList);
}

// ---- speed limit ----

bool TBackupSpeedChangeXml::FindBackupSpeedNode() {
  MyBackupNode = FindMyBackupNode();
  if (!MyBackupNode) return false;
  BackupSpeedNode = AddChild(MyBackupNode, kBackupSpeed);
  return bool(BackupSpeedNode);
}

void TBackupSpeedLimitXml::SetIsLimit(bool IsLimit) { this->IsLimit = IsLimit; }
void TBackupSpeedLimitXml::SetLimitXml(int32_t LimitValue, int32_t LimitType) {
  this->LimitValue = LimitValue;
  this->LimitType = LimitType;
}

void TBackupSpeedLimitXml::Update() {
  if (!FindBackupSpeedNode()) return;
  AddChild(BackupSpeedNode, "il", IsLimit);
  AddChild(BackupSpeedNode, "lt", LimitType);
  AddChild(BackupSpeedNode, "lv", LimitValue);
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
