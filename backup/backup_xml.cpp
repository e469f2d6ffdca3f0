/*
 * Edits the backup part of the state document, one small change object at a time. An Update first
 * walks down a chain of finders (root, destination list, destination, item list, item, then a list
 * of the item), where each finder calls the one above it and leaves its node in a member for the
 * next. Finders create missing list nodes on the way but not a missing destination or item, so
 * most changes end quietly when their target is gone. Values must be set before Update runs, since
 * it writes whatever the fields hold then.
 */
#include "backup/backup_xml.h"

#include <algorithm>
#include <utility>

#include "core/daily_log.h"
#include "core/state_xml_edit.h"
#include "core/string_cipher.h"
#include "core/xml_state.h"

namespace stow::backup {

namespace StateXmlEdit = core::StateXmlEdit;
using namespace core::MyXmlUtil;

namespace {

constexpr char kMyBackup[] = "mbif";
constexpr char kDesItemList[] = "dil";
constexpr char kBackupSpeed[] = "bs";
constexpr int kMaxLogDays = 10;
// A full day is trimmed in blocks: the append that meets 100 entries drops 20 and leaves 81, so
// the next 19 appends need no trimming.
constexpr int kMaxDayFiles = 100;
constexpr int kDroppedDayFiles = 20;

constexpr char kPasswordNotEnciphered[] = "Backup item password could not be enciphered; stored empty";

}  // namespace

// ---- destinations ----

bool TDesItemChangeXml::FindDesItemNodeList() {
  // Both nodes are assigned anew on each call, so without a document the list becomes null instead
  // of keeping an earlier result.
  MyBackupNode = StateXmlEdit::RootChild(kMyBackup);
  DesItemNodeList = MyBackupNode ? AddChild(MyBackupNode, kDesItemList) : pugi::xml_node();
  return bool(DesItemNodeList);
}

TDesItemWriteXml::TDesItemWriteXml(std::string DesItemID) : DesItemID(std::move(DesItemID)) {}

bool TDesItemWriteXml::FindDesItemNode() {
  // The index goes back to -1 first, so a failed search leaves no old position behind.
  // DesItemNodeList is refreshed even when the destination is not found, and TDesItemAddXml relies
  // on that.
  DesNodeIndex = -1;
  DesNode = FindDesItemNodeList() ? StateXmlEdit::FindEntry(DesItemNodeList, {{"did", DesItemID}}, &DesNodeIndex)
                                  : pugi::xml_node();
  return bool(DesNode);
}

void TDesItemAddXml::Update() {
  // The order of the two tests matters: the search also sets DesItemNodeList. A null list then
  // means there is no document, while a valid list with no match means the destination can be
  // appended.
  if (FindDesItemNode() || !DesItemNodeList) return;
  DesNode = StateXmlEdit::AppendEntry(DesItemNodeList, {{"did", DesItemID}});
  AddDesItemType();
}

void TDesItemAddLocalXml::AddDesItemType() { AddChild(DesNode, "dit", "Local"); }
void TDesItemAddNetworkXml::AddDesItemType() { AddChild(DesNode, "dit", "Network"); }

void TDesItemRemoveXml::Update() {
  // DesNode still refers to the removed node afterwards, so it must not be used again before
  // another search.
  if (FindDesItemNode()) StateXmlEdit::RemoveNode(DesNode);
}

// ---- backup items ----

bool TBackupWriteXml::FindBackupNodeList() {
  // The item list is created only under a destination that was found; a missing destination gives
  // a null list, which callers use to tell the two failures apart.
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
// Completed size comes before item size here, the reverse of
// TBackupItemSetSpaceInfoXml::SetSpaceInfo. Both are int64_t, so a swapped call still compiles.
void TBackupItemAddXml::SetSpaceInfo(int32_t FileCount, int64_t CompletedSize, int64_t ItemSize) {
  this->FileCount = FileCount;
  this->CompletedSize = CompletedSize;
  this->ItemSize = ItemSize;
}

void TBackupItemAddXml::Update() {
  // An existing item is overwritten in place, not replaced: the children written below get new
  // values, while its filters, resume list, extensions and logs stay as they are. Only a new item
  // gets its "bp" here.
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
  // Both writers of "pw", this one and TBackupItemSetEncryptInfoXml, go through EncodePassword, so
  // the plain text does not reach the document. A change to the stored form has to cover both.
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

// This and the similar small writers below touch only their own children and never append an item.
// A change that runs after the item's removal therefore finds nothing and does not bring the item
// back.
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

void TBackupItemSetRecentWritesXml::Update() {
  if (!FindBackupItemNode()) return;
  AddChild(BackupItemNode, "srs", Writes.Since);
  AddChild(BackupItemNode, "sru", Writes.Until);
  AddChild(BackupItemNode, "sro", Writes.IsOverflow);
  AddChild(BackupItemNode, "srx", Writes.OpenFrom);
  pugi::xml_node list = AddChild(BackupItemNode, "srw");
  // The list is emptied before the new entries go in; otherwise paths noted by an earlier run
  // would stay mixed with those that belong to the seconds written above.
  StateXmlEdit::ClearList(list);
  for (const auto& [path, nsec] : Writes.Noted) {
    pugi::xml_node entry = AddListChild(list);
    AddChild(entry, "p", path);
    AddChild(entry, "n", nsec);
  }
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
// The switch and both interval fields are written together, so a caller that changes just one must
// still set the others, or their defaults (false and 0) overwrite the stored values.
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
  // The amount is added to the size stored when this change runs, so queued growths add up: a
  // stored 500 with growths of 200 and 50 becomes 750. A TBackupItemSetSpaceInfoXml that runs
  // later replaces the sum.
  if (FindBackupItemNode()) StateXmlEdit::GrowCompletedSize(BackupItemNode, AddCompletedSpace);
}

// ---- filters ----

bool TBackupItemFilterWriteXml::FindFilterListNode() {
  // Both nodes are cleared first, so a failed search cannot leave the lists of an earlier one in
  // place. On success both lists exist, even when the caller changes just one.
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

// Nothing looks for an equal filter, so adding the same type and value twice gives two entries. To
// replace a set of filters, the matching clear change has to run before the adds.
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
  // The old entries go even when FileExtList is empty, so setting an empty list is the way to
  // clear the extensions.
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
  // A path that is already listed ends the change here, so recording a new size or time for it
  // takes a TBackupContinusRemoveXml first. The null test covers a missing item.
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
  // The days are walked by hand because the key is compared as a number, not as text. An entry
  // whose "bd" cannot be parsed is passed over. Equality is exact, so BackupDate must be the same
  // value for all files of a day: 45000.5 would not match a stored 45000 and would get an entry of
  // its own.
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
    // A null list means the item is missing; with a valid list the day is merely new and is
    // created below.
    if (!BackupDateLogNodeList) return false;
    // Only a new day can push out an old one, so logging more files under a present day drops no
    // day. With 10 days stored, one is removed and one added, which keeps 10. The entry dropped is
    // the first in the list, that is the one added earliest, whatever its date.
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
  // The trim comes before the append, so a day with 100 entries goes to 80 and then to 81, and the
  // file just logged is never among those dropped.
  if (StateXmlEdit::CountEntries(BackupFileLogNodeList) >= kMaxDayFiles) {
    for (int i = 0; i < kDroppedDayFiles; ++i) StateXmlEdit::RemoveNode(StateXmlEdit::FirstEntry(BackupFileLogNodeList));
  }
  // The count is raised but not lowered by a trim, so it can exceed the number of entries listed
  // under the day.
  AddChild(BackupDateLogNode, "fc", GetChildIntValue(BackupDateLogNode, "fc") + 1);
  AppendFile(FilePath, FileTime, BackupTime);
}

void TBackupLogAddCompletedListXml::AddFile(const std::string& FilePath, core::TDateTime FileTime,
                                            core::TDateTime BackupTime) {
  // FileCount goes on counting after the list is full: 250 files give a count of 250 and a list of
  // the 151st to the 250th. Update needs the full count to replay the trims.
  ++FileCount;
  FileList.push_back({FilePath, FileTime, BackupTime});
  if (FileList.size() > static_cast<size_t>(kMaxDayFiles)) FileList.pop_front();
}

void TBackupLogAddCompletedListXml::Update() {
  // Without this return an empty pack would still create its day and might push out the oldest
  // one.
  if (FileCount == 0) return;
  if (!FindDayFileList()) return;
  // Play the single appends on counts: which of the day's entries and of the new ones stay.
  const int present = StateXmlEdit::CountEntries(BackupFileLogNodeList);
  // Example: 95 entries present and 30 files added. The first 5 fill the day to 100, the 6th drops
  // 20 old ones, and the 26th drops 20 more, which ends with 55 old and 30 new. The loop moves
  // only these two numbers; the document changes afterwards.
  int kept_old = present, kept_new = 0;
  for (int32_t i = 0; i < FileCount; ++i) {
    if (kept_old + kept_new >= kMaxDayFiles) {
      // Old entries stand before new ones, so a trim takes from them first and from the new ones
      // for the rest. With 10 present and 95 added, the 91st file drops the 10 old and 10 new
      // entries; 85 new ones remain in the end, and the first 10 files are never written.
      const int from_old = std::min(kDroppedDayFiles, kept_old);
      kept_old -= from_old;
      kept_new -= kDroppedDayFiles - from_old;
    }
    ++kept_new;
  }
  // The surplus is removed before anything is appended, so the front entries taken here are all
  // old ones.
  for (int i = kept_old; i < present; ++i) StateXmlEdit::RemoveNode(StateXmlEdit::FirstEntry(BackupFileLogNodeList));
  // The day's count grows by every file added, including those that the trims left out of the
  // list.
  AddChild(BackupDateLogNode, "fc", GetChildIntValue(BackupDateLogNode, "fc") + FileCount);
  // At most a day's worth of entries stays, and those are the held ones.
  for (size_t i = FileList.size() - std::min<size_t>(kept_new, FileList.size()); i < FileList.size(); ++i) {
    // The loop starts kept_new entries before the end of the held list, so the newest files are
    // written, still oldest first.
    AppendFile(FileList[i].FilePath, FileList[i].FileTime, FileList[i].BackupTime);
  }
}

void TBackupLogClearCompletedXml::Update() {
  // All days go at once, together with their file lists and counts; the emptied "bcdll" stays
  // under the item.
  if (FindBackupDateLogNodeList()) StateXmlEdit::ClearList(BackupDateLogNodeList);
}

bool TBackupIncompletedLogChangeXml::FindBackupIncompletedLogNodeList() {
  BackupIncompletedLogNodeList = FindBackupItemNode() ? AddChild(BackupItemNode, "bicll") : pugi::xml_node();
  return bool(BackupIncompletedLogNodeList);
}

void TBackupLogAddIncompletedXml::SetFilePath(const std::string& FilePath) { this->FilePath = FilePath; }

void TBackupLogAddIncompletedXml::Update() {
  if (!FindBackupIncompletedLogNodeList()) return;
  // Unlike the completed log, this list is not trimmed here and the path is not looked up, so a
  // file reported twice has two entries until TBackupLogClearIncompletedXml runs.
  pugi::xml_node entry = AddListChild(BackupIncompletedLogNodeList);
  AddChild(entry, "fp", FilePath);
  if (!Reason.empty()) AddChild(entry, "er", Reason);
}

void TBackupLogClearIncompletedXml::Update() {
  if (FindBackupIncompletedLogNodeList()) StateXmlEdit::ClearList(BackupIncompletedLogNodeList);
}

// ---- speed limit ----

bool TBackupSpeedChangeXml::FindBackupSpeedNode() {
  // The speed limit hangs directly under "mbif", so this search needs no destination or item and
  // fails only when "mbif" or "bs" cannot be obtained.
  MyBackupNode = StateXmlEdit::RootChild(kMyBackup);
  BackupSpeedNode = MyBackupNode ? AddChild(MyBackupNode, kBackupSpeed) : pugi::xml_node();
  return bool(BackupSpeedNode);
}

void TBackupSpeedLimitXml::Update() {
  // Write and the values it stores come from the TSpeedLimitValues base, so the fields must be
  // filled there before this runs.
  if (FindBackupSpeedNode()) Write(BackupSpeedNode);
}

// ---- log readers ----

namespace MyBackupLogXmlReadUtil {
namespace {
// The item's node, after making sure "mbif" and "dil" exist; null when missing.
class TItemFinder : public TBackupItemWriteXml {
 public:
  using TBackupItemWriteXml::TBackupItemWriteXml;
  // The search is protected in the base class; this makes it callable directly, without queueing a
  // change.
  pugi::xml_node Find() { return FindBackupItemNode() ? BackupItemNode : pugi::xml_node(); }
};

pugi::xml_node ReadList(const std::string& DesItemID, const std::string& SourcePath, const char* name) {
  TItemFinder finder(DesItemID);
  finder.SetBackupPath(SourcePath);
  pugi::xml_node item = finder.Find();
  // The returned node is a handle into the document, so it outlives the local finder. AddChild may
  // add an empty list here, which means that even this read can alter the document.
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
