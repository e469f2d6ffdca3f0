/*
 * Replays the backup part of the state document into the model, from the outside in: destinations,
 * then their items, then what hangs on an item, with the speed limit last. Readers are built on a
 * node, take the ids of their parents as strings, pull the child values, check them where a check
 * applies and pass them to a load handle whose setters come before its Update. A parent is loaded
 * before its parts because the parts name it by DesItemID and BackupPath. A refused element
 * returns before its children are looked at, so refusing a destination also leaves out its items,
 * while its siblings still load.
 */
#include "backup/backup_xml_read.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "backup/backup_item_api.h"
#include "backup/backup_log.h"
#include "backup/backup_progress_api.h"
#include "backup/recent_writes.h"
#include "backup/source_device.h"
#include "core/change_queue.h"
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

using core::MyXmlUtil::AddChild;
using core::MyXmlUtil::GetChildBoolValue;
using core::MyXmlUtil::GetChildFloatValue;
using core::MyXmlUtil::GetChildInt64Value;
using core::MyXmlUtil::GetChildIntValue;
using core::MyXmlUtil::GetChildValue;

namespace {

constexpr char kMyBackup[] = "mbif";
constexpr char kDesItemList[] = "dil";
constexpr char kBackupSpeed[] = "bs";

// Day serials of years 100 to 9999: anything else in the file is not a time we wrote.
constexpr double kMinDate = -657434.0;
// The bound is inclusive but stands for the very start of the last day: 2958465.0 passes and
// 2958465.5 is refused.
constexpr double kMaxDate = 2958465.0;
// Units 0 to 4 are accepted, so a new schedule unit needs this raised, or items using it are
// dropped at the next start.
constexpr int32_t kMaxSyncTimeType = 4;
constexpr int32_t kMaxSpinValue = 999999;  // the item dialog's bound for intervals and editions

// An absolute path without "." or ".." elements.
bool IsCleanAbsolutePath(const std::string& path) {
  // The path is checked as text, without touching the disk, so a folder on an unplugged drive
  // still passes. An embedded null is refused because C file calls would stop there and use a
  // shorter path than the one checked.
  if (path.empty() || path[0] != '/') return false;
  if (path.find('\0') != std::string::npos) return false;
  // Walks the elements after the leading slash. For "/a/.." the first is "a" (start 1, end 2),
  // then start becomes 3, no further slash is found, end becomes 5 and ".." is refused. Empty
  // elements pass, so "/", "/a/" and "/a//b" are all accepted; names such as "..a" pass too, since
  // only a whole element counts.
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

// Zero lies inside the range and passes; NaN and the infinities do not.
bool IsDateInRange(double d) { return std::isfinite(d) && d >= kMinDate && d <= kMaxDate; }

// Returns void, so that callers can log and leave in one statement with "return LogSkipped(...)".
void LogSkipped(const std::string& what, const std::string& key, const std::string& why) {
  core::WriteLog("State file: " + what + " \"" + key + "\" skipped: " + why);
}

// Keeps the document order and any duplicates. The list owns its rules through unique_ptr, so it
// can be moved but not copied. Types and values are taken as they are, without a check here.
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
  // An xml_node is only a reference into the document, so this member and the nodes handed to the
  // readers below are valid only as long as the document and those elements exist.
  MyBackupNode = StateXmlEdit::RootChild(kMyBackup);
  if (!MyBackupNode) return;
  pugi::xml_node des_list = AddChild(MyBackupNode, kDesItemList);
  for (pugi::xml_node des_node : StateXmlEdit::Elements(des_list)) {
    // The catch sits inside the loop so that one failing destination costs only itself; later
    // destinations and the speed limit are still read. What was loaded before the exception is not
    // taken back.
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
  // Only the exact text "Local" selects a local folder. Any other type is treated as a network
  // destination and must then pass the stricter id check below.
  const bool is_local = GetChildValue(DesItemNode, "dit") == "Local";
  if (is_local) {
    if (!IsCleanAbsolutePath(DesItemID)) return LogSkipped("backup destination", DesItemID, "not an absolute path");
    TDesItemReadLocalHandle(DesItemID).Update();
    // A mount root that fails the check is passed over without a log line, and the destination
    // stays loaded. The empty second argument records the root for the destination itself; items
    // pass their own path there.
    const std::string mount_root = GetChildValue(DesItemNode, "dmr");
    if (IsCleanAbsolutePath(mount_root)) BackupSourceDeviceUtil::Write(DesItemID, "", mount_root);
  } else {
    // A network id carries two parts, the computer id and the folder on that computer. Both must
    // be valid, since either one alone does not name a destination.
    if (!core::IsValidPcId(core::NetworkDesItemUtil::getPcID(DesItemID)) ||
        !IsCleanAbsolutePath(core::NetworkDesItemUtil::getCloudPath(DesItemID))) {
      return LogSkipped("backup destination", DesItemID, "not a computer id and an absolute folder");
    }
    TDesItemReadNetworkHandle handle(DesItemID);
    // Online state and free space are not taken from the file: a loaded network destination starts
    // offline with a space of -1, whatever was true in the last session.
    handle.SetIsOnline(false);
    handle.SetAvailableSpace(-1);
    handle.Update();
  }
  for (pugi::xml_node item_node : StateXmlEdit::Elements(AddChild(DesItemNode, "bil"))) {
    // Same containment one level down: an item that throws is logged and the next item of this
    // destination is still read.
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
  // The item's own values are fetched and checked before a handle exists, so a refused item leaves
  // nothing half loaded in the model.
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
  // The password is stored encoded and is plain text from here on. Skipping an item logs just its
  // path and a reason; keep it that way when adding checks.
  const std::string password = core::MyEncrypt::DecodeStr(GetChildValue(n, "pw"));
  const int32_t file_count = GetChildIntValue(n, "fc");
  const int64_t item_size = GetChildInt64Value(n, "is");
  const int64_t completed_size = GetChildInt64Value(n, "cs");

  // The first failing test supplies the logged reason. A file count of -1 is allowed and -2 is
  // not, whereas the two sizes may not go below zero.
  const char* bad = nullptr;
  if (!IsCleanAbsolutePath(BackupPath)) bad = "not an absolute path";
  else if (sync_time_type < 0 || sync_time_type > kMaxSyncTimeType) bad = "unknown schedule unit";
  else if (sync_time_value < 0 || sync_time_value > kMaxSpinValue) bad = "schedule interval out of range";
  else if (keep_edition_count < 0 || keep_edition_count > kMaxSpinValue) bad = "edition count out of range";
  else if (file_count < -1 || item_size < 0 || completed_size < 0) bad = "negative count or size";
  else if (!IsDateInRange(last_sync_time)) bad = "last backup time out of range";
  if (bad) return LogSkipped("backup item", BackupPath, bad);

  // The item must be in place before the source device, recent writes, filters, resume entries and
  // extensions that follow, as these refer to it by destination id and path.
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
  transfer::TRecentWrites writes;
  writes.Since = GetChildInt64Value(n, "srs");
  writes.Until = GetChildInt64Value(n, "sru");
  writes.IsOverflow = GetChildBoolValue(n, "sro");
  // A negative offset is raised to 0 instead of costing the whole record.
  writes.OpenFrom = std::max<int64_t>(0, GetChildInt64Value(n, "srx"));
  for (pugi::xml_node entry : StateXmlEdit::Elements(AddChild(n, "srw"))) {
    // The value is the nanosecond part of a second, 0 to 999999999, which also makes the narrowing
    // to int32_t lossless. An entry outside that range is dropped without a log line; when a path
    // occurs twice, the later entry wins.
    const int64_t nsec = GetChildInt64Value(entry, "n");
    if (nsec >= 0 && nsec < 1000000000) writes.Noted[GetChildValue(entry, "p")] = static_cast<int32_t>(nsec);
  }
  // Without a positive start the record is discarded together with the entries just collected. The
  // move leaves it unusable afterwards, so this has to stay the last use.
  if (writes.Since > 0) BackupRecentWritesUtil::Write(DesItemID, BackupPath, std::move(writes));

  TBackupItemIncludeFilterReadXml(DesItemID, BackupPath, AddChild(n, "ifl")).Update();
  TBackupItemExcludeFilterReadXml(DesItemID, BackupPath, AddChild(n, "efl")).Update();
  for (pugi::xml_node entry : StateXmlEdit::Elements(AddChild(n, "bcl"))) {
    TBackupContinusReadXml reader(entry);
    // Must come before Update: the reader compares the entry's file with the item path set here,
    // and its constructor takes just the node.
    reader.SetItemInfo(DesItemID, BackupPath);
    reader.Update();
  }
  TBackupItemFileExtReadXml(DesItemID, BackupPath, AddChild(n, "fel")).Update();
}

TBackupItemIncludeFilterReadXml::TBackupItemIncludeFilterReadXml(std::string DesItemID, std::string BackupPath,
                                                                 pugi::xml_node IncludeFilterListNode)
    : DesItemID(std::move(DesItemID)), BackupPath(std::move(BackupPath)), IncludeFilterListNode(IncludeFilterListNode) {}

void TBackupItemIncludeFilterReadXml::Update() {
  // The handle receives a pointer to this local list, so the list has to live until the handle's
  // Update has returned. An empty list is handed over as well.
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
  // Same lifetime rule as for the include rules: the handle only points at the local list.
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
  // The test for "." and ".." comes first because the comparison with the item path works on the
  // text: "/home/a/../b" begins like a child of "/home/a" but names something else. The item path
  // itself is accepted, which covers an item that is a single file.
  if (!IsCleanAbsolutePath(file_path) || !core::MyMatchMask::CheckEqualsOrChild(file_path, SourcePath)) {
    bad = "not a path of its item";
  } else if (file_size < 0) {
    bad = "negative size";
  } else if (!IsDateInRange(file_time)) {
    bad = "time out of range";
  }
  // Dropping an entry loses only the stored resume point; the item and its other entries stay
  // loaded.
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
  // Extensions keep their document order and duplicates. As with the filters, the handle points at
  // this local vector until its Update is done.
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
  // Returning here also leaves out the on/off flag, so a negative value means that no limit
  // setting is loaded at all. Zero passes.
  if (limit_value < 0) return LogSkipped("backup speed limit", std::to_string(limit_value), "negative value");
  TBackupSpeedLimitReadHandle handle(is_limit);
  handle.SetLimitInfo(limit_type, limit_value);
  handle.Update();
}

}  // namespace stow::backup
