/*
 * Writes restore jobs, their resume records and chosen editions, the local restore sources with
 * their items, and the speed limit into the state file's XML tree, and reads them back at
 * start-up. Each writer works down from the root: it finds its parent, then the list, then its own
 * entry by key children, and only the add classes append an entry that is not there. The start-up
 * readers hold the state lock for a whole pass. A job is entered in the restore model before its
 * resume records and editions, which refer to it by its three keys, while source items go to the
 * hooks alone.
 */
#include "restore/state/restore_xml.h"

#include <exception>
#include <utility>
#include <vector>

#include "core/daily_log.h"
#include "core/state_xml_edit.h"
#include "core/string_cipher.h"
#include "core/xml_state.h"
#include "network/state_xml_lock.h"
#include "restore/state/restore_model.h"

namespace stow::restore {

namespace StateXmlEdit = core::StateXmlEdit;
using namespace core::MyXmlUtil;

namespace {

// Element names as they stand in the stored file. Readers and writers share them, so changing one
// hides the lists already written under the old name.
constexpr char kMyRestoreDown[] = "mrdi";
constexpr char kRestoreDownList[] = "rdl";
constexpr char kRestoreShowList[] = "rsl";
constexpr char kRestoreSpeed[] = "rs";

constexpr char kPasswordNotEnciphered[] = "Restore job password could not be enciphered; stored empty";

// A local static is built on first use, so the hooks can be set before this file's own globals
// would be ready.
RestoreXmlReadHooks& Hooks() {
  static RestoreXmlReadHooks hooks;
  return hooks;
}

}  // namespace

// Replaces the whole set; a hook left empty is skipped. To receive the stored values the hooks
// have to be set before the start-up readers run.
void SetRestoreXmlReadHooks(RestoreXmlReadHooks hooks) { Hooks() = std::move(hooks); }

// ---- restore jobs ----

bool TRestoreDownChangeXml::FindRestoreDownNodeList() {
  MyRestoreDownNode = StateXmlEdit::RootChild(kMyRestoreDown);
  // An empty node tests false, so a missing root child also clears a list handle left from an
  // earlier call.
  RestoreDownNodeList = MyRestoreDownNode ? AddChild(MyRestoreDownNode, kRestoreDownList) : pugi::xml_node();
  return bool(RestoreDownNodeList);
}

TRestoreDownWriteXml::TRestoreDownWriteXml(std::string RestorePath, std::string RestoreOwner, std::string RestoreFrom)
    : RestorePath(std::move(RestorePath)), RestoreOwner(std::move(RestoreOwner)), RestoreFrom(std::move(RestoreFrom)) {}

bool TRestoreDownWriteXml::FindRestoreDownNode() {
  // A job is known by path, owner and source together: the same path restored from two sources is
  // two entries. When this fails, RestoreDownNodeList still tells a missing entry (list valid)
  // from a missing list, and TRestoreDownAddXml::Update relies on that.
  RestoreDownNode = FindRestoreDownNodeList()
                        ? StateXmlEdit::FindEntry(RestoreDownNodeList,
                                             {{"rp", RestorePath}, {"ro", RestoreOwner}, {"rf", RestoreFrom}})
                        : pugi::xml_node();
  return bool(RestoreDownNode);
}

void TRestoreDownAddXml::SetSpaceInfo(int32_t FileCount, int64_t FileSize, int64_t CompletedSize) {
  this->FileCount = FileCount;
  this->FileSize = FileSize;
  this->CompletedSize = CompletedSize;
}

void TRestoreDownAddXml::SetDeletedInfo(bool IsDeleted, int32_t EditionNum) {
  this->IsDeleted = IsDeleted;
  this->EditionNum = EditionNum;
}

void TRestoreDownAddXml::SetEncryptInfo(bool IsEncrypt, const std::string& Password) {
  this->IsEncrypt = IsEncrypt;
  this->Password = Password;
}

void TRestoreDownAddXml::Update() {
  // Adding a job that is already listed overwrites its fields below instead of making a second
  // entry.
  if (!FindRestoreDownNode()) {
    // Without a list there is no place to append to, so the job is not stored.
    if (!RestoreDownNodeList) return;
    RestoreDownNode = StateXmlEdit::AppendEntry(RestoreDownNodeList,
                                           {{"rp", RestorePath}, {"ro", RestoreOwner}, {"rf", RestoreFrom}});
  }
  pugi::xml_node n = RestoreDownNode;
  AddChild(n, "if", IsFile);
  AddChild(n, "ic", IsCompleted);
  AddChild(n, "OwnerName", OwnerName);
  AddChild(n, "fc", FileCount);
  AddChild(n, "fs", FileSize);
  AddChild(n, "cs", CompletedSize);
  AddChild(n, "id", IsDeleted);
  AddChild(n, "en", EditionNum);
  AddChild(n, "ie", IsEncrypt);
  // The counterpart of DecodeStr in TRestoreDownReadXml::Update; the two have to change together.
  AddChild(n, "pd", StateXmlEdit::EncodePassword(Password, kPasswordNotEnciphered));
  AddChild(n, "sp", SavePath);
  // Comes last because the subclass writes into RestoreDownNode, which is set only after the entry
  // was found or appended.
  AddRestoreDownType();
}

// The reader compares with this exact "l"; any other value, a missing one included, is read as a
// network job.
void TRestoreDownAddLocalXml::AddRestoreDownType() { AddChild(RestoreDownNode, "rdt", "l"); }
void TRestoreDownAddNetworkXml::AddRestoreDownType() { AddChild(RestoreDownNode, "rdt", "n"); }

void TRestoreDownRemoveXml::Update() {
  // The resume records and editions are children of the job's node, so they go with it.
  if (FindRestoreDownNode()) StateXmlEdit::RemoveNode(RestoreDownNode);
}

void TRestoreDownSetIsCompletedXml::Update() {
  // Only an existing entry is changed, so a late report from a job that was just removed does not
  // bring it back.
  if (FindRestoreDownNode()) AddChild(RestoreDownNode, "ic", IsCompleted);
}

void TRestoreDownSetSpaceInfoXml::SetSpaceInfo(int32_t FileCount, int64_t FileSize, int64_t CompletedSize) {
  this->FileCount = FileCount;
  this->FileSize = FileSize;
  this->CompletedSize = CompletedSize;
}

void TRestoreDownSetSpaceInfoXml::Update() {
  if (!FindRestoreDownNode()) return;
  AddChild(RestoreDownNode, "fc", FileCount);
  AddChild(RestoreDownNode, "fs", FileSize);
  AddChild(RestoreDownNode, "cs", CompletedSize);
}

void TRestoreDownSetAddCompletedSpaceXml::Update() {
  // Takes the increase since the last call, whereas TRestoreDownSetSpaceInfoXml writes a total.
  if (FindRestoreDownNode()) StateXmlEdit::GrowCompletedSize(RestoreDownNode, AddCompletedSpace);
}

// ---- resume records ----

bool TRestoreDownContinusChangeXml::FindRestoreDownContinusNodeList() {
  // The list lies inside the job's entry, so a job that is not stored has none and the record
  // writers then do nothing.
  RestoreDownContinusNodeList = FindRestoreDownNode() ? AddChild(RestoreDownNode, "sdcl") : pugi::xml_node();
  return bool(RestoreDownContinusNodeList);
}

bool TRestoreDownContinusWriteXml::FindRestoreDownContinusNode() {
  RestoreDownContinusNode = FindRestoreDownContinusNodeList()
                                ? StateXmlEdit::FindEntry(RestoreDownContinusNodeList, {{"fp", FilePath}})
                                : pugi::xml_node();
  return bool(RestoreDownContinusNode);
}

void TRestoreDownContinusAddXml::SetFileInfo(int64_t FileSize, core::TDateTime FileTime) {
  this->FileSize = FileSize;
  this->FileTime = FileTime;
}

void TRestoreDownContinusAddXml::Update() {
  // Unlike a job, a record that exists is left as it stands: a second add with another size or
  // time changes nothing. To replace one, remove it first with TRestoreDownContinusRemoveXml.
  if (FindRestoreDownContinusNode() || !RestoreDownContinusNodeList) return;
  pugi::xml_node n = StateXmlEdit::AppendEntry(RestoreDownContinusNodeList, {{"fp", FilePath}});
  AddChild(n, "fs", FileSize);
  AddChild(n, "ft", FileTime);
}

void TRestoreDownContinusRemoveXml::Update() {
  if (FindRestoreDownContinusNode()) StateXmlEdit::RemoveNode(RestoreDownContinusNode);
}

// ---- chosen editions ----

bool TRestoreFileEditionWriteXml::FindFileEditionNodeList() {
  FileEditionNodeList = FindRestoreDownNode() ? AddChild(RestoreDownNode, "fei") : pugi::xml_node();
  return bool(FileEditionNodeList);
}

void TRestoreFileEditionAddXml::Update() {
  if (!FindFileEditionNodeList()) return;
  // Appended without looking for the same path, so a path added twice stands twice and start-up
  // passes on both in list order. To replace a choice, clear the list first with
  // TRestoreFileEditonClearXml.
  pugi::xml_node n = StateXmlEdit::AppendEntry(FileEditionNodeList, {{"fp", FilePath}});
  AddChild(n, "en", EditionNum);
}

void TRestoreFileEditonClearXml::Update() {
  // Empties the list only; the job's entry and its resume records stay.
  if (FindFileEditionNodeList()) StateXmlEdit::ClearList(FileEditionNodeList);
}

// ---- local restore sources and items ----

bool TRestoreShowChangeXml::FindRestoreShowNodeList() {
  MyRestoreDownNode = StateXmlEdit::RootChild(kMyRestoreDown);
  RestoreShowNodeList = MyRestoreDownNode ? AddChild(MyRestoreDownNode, kRestoreShowList) : pugi::xml_node();
  return bool(RestoreShowNodeList);
}

TRestoreShowWriteXml::TRestoreShowWriteXml(std::string DesItemID) : DesItemID(std::move(DesItemID)) {}

bool TRestoreShowWriteXml::FindRestoreShowNode() {
  RestoreShowNode = FindRestoreShowNodeList() ? StateXmlEdit::FindEntry(RestoreShowNodeList, {{"diid", DesItemID}})
                                              : pugi::xml_node();
  return bool(RestoreShowNode);
}

void TRestoreShowAddXml::Update() {
  // A source already listed keeps its node and with it the items stored below; only a new one is
  // appended.
  if (FindRestoreShowNode() || !RestoreShowNodeList) return;
  RestoreShowNode = StateXmlEdit::AppendEntry(RestoreShowNodeList, {{"diid", DesItemID}});
}

void TRestoreShowRemoveXml::Update() {
  // The source's item list is nested in this node and goes with it.
  if (FindRestoreShowNode()) StateXmlEdit::RemoveNode(RestoreShowNode);
}

bool TRestoreShowItemChangeXml::FindRestoreShowItemNodeList() {
  // Looks the source up but does not create it, so TRestoreShowAddXml has to run before items of a
  // new source can be stored.
  RestoreShowItemNodeList = FindRestoreShowNode() ? AddChild(RestoreShowNode, "rsil") : pugi::xml_node();
  return bool(RestoreShowItemNodeList);
}

void TRestoreShowItemWriteXml::SetBackupPath(const std::string& BackupPath, const std::string& OwnerID) {
  this->BackupPath = BackupPath;
  this->OwnerID = OwnerID;
}

bool TRestoreShowItemWriteXml::FindRestoreShowItemNode() {
  // Path and owner form the key within one source: the same path backed up by two owners is two
  // items.
  RestoreShowItemNode = FindRestoreShowItemNodeList()
                            ? StateXmlEdit::FindEntry(RestoreShowItemNodeList, {{"bp", BackupPath}, {"oid", OwnerID}})
                            : pugi::xml_node();
  return bool(RestoreShowItemNode);
}

void TRestoreShowItemAddXml::SetSpaceInfo(int32_t FileCount, int64_t ItemSize) {
  this->FileCount = FileCount;
  this->ItemSize = ItemSize;
}

void TRestoreShowItemAddXml::SetEncryptedInfo(bool IsEncrypted, const std::string& Password,
                                              const std::string& PasswordHint) {
  this->IsEncrypted = IsEncrypted;
  this->Password = Password;
  this->PasswordHint = PasswordHint;
}

void TRestoreShowItemAddXml::Update() {
  // A repeated announcement of an item refreshes its fields in place.
  if (!FindRestoreShowItemNode()) {
    if (!RestoreShowItemNodeList) return;
    RestoreShowItemNode = StateXmlEdit::AppendEntry(RestoreShowItemNodeList, {{"bp", BackupPath}, {"oid", OwnerID}});
  }
  pugi::xml_node n = RestoreShowItemNode;
  AddChild(n, "OwnerName", OwnerName);
  AddChild(n, "fc", FileCount);
  AddChild(n, "is", ItemSize);
  AddChild(n, "lbt", LastBackupTime);
  AddChild(n, "isd", IsSaveDeleted);
  AddChild(n, "ie", IsEncrypted);
  AddChild(n, "pd", Password);
  AddChild(n, "ph", PasswordHint);
  AddChild(n, "if", IsFile);
}

void TRestoreShowItemRemoveXml::Update() {
  if (FindRestoreShowItemNode()) StateXmlEdit::RemoveNode(RestoreShowItemNode);
}

// ---- speed limit ----

bool TRestoreSpeedChangeXml::FindRestoreSpeedNode() {
  // The speed node hangs directly below the same root child as the two lists and has no key, since
  // there is one limit for all restores.
  MyRestoreDownNode = StateXmlEdit::RootChild(kMyRestoreDown);
  RestoreSpeedNode = MyRestoreDownNode ? AddChild(MyRestoreDownNode, kRestoreSpeed) : pugi::xml_node();
  return bool(RestoreSpeedNode);
}

void TRestoreSpeedLimitXml::Update() {
  // The fields come from Write; TRestoreSpeedReadXml reads them back as "il", "lv" and "lt", so
  // the names must agree.
  if (FindRestoreSpeedNode()) Write(RestoreSpeedNode);
}

// ---- start-up readers ----

void TMyRestoreDownReadXml::Update() {
  // Taken before the first node is fetched and held to the end, because the node handles point
  // into the shared tree and must not outlive a change made by another thread.
  network::TStateXmlLock lock;
  pugi::xml_node mrdi = StateXmlEdit::RootChild(kMyRestoreDown);
  if (!mrdi) return;
  for (pugi::xml_node job : StateXmlEdit::Elements(AddChild(mrdi, kRestoreDownList))) {
    // Caught for each job, so one unreadable entry is logged and the jobs after it are still read.
    try {
      TRestoreDownReadXml(job).Update();
    } catch (const std::exception& e) {
      core::WriteLog(std::string("State file: a restore job could not be read: ") + e.what());
    }
  }
  // Outside the loop, so the limit is read even when the list is empty or some jobs failed.
  TRestoreSpeedReadXml(AddChild(mrdi, kRestoreSpeed)).Update();
}

void TRestoreDownReadXml::Update() {
  pugi::xml_node n = RestoreDownNode;
  TRestoreDownReadParams p;
  p.RestorePath = GetChildValue(n, "rp");
  p.OwnerPcID = GetChildValue(n, "ro");
  p.RestoreFrom = GetChildValue(n, "rf");
  p.IsFile = GetChildBoolValue(n, "if");
  p.IsCompleted = GetChildBoolValue(n, "ic");
  p.OwnerName = GetChildValue(n, "OwnerName");
  p.FileCount = GetChildIntValue(n, "fc");
  p.FileSize = GetChildInt64Value(n, "fs");
  p.CompletedSize = GetChildInt64Value(n, "cs");
  p.IsDeleted = GetChildBoolValue(n, "id");
  p.EditionNum = GetChildIntValue(n, "en");
  p.IsEncrypt = GetChildBoolValue(n, "ie");
  p.Password = core::MyEncrypt::DecodeStr(GetChildValue(n, "pd"));
  p.SavePath = GetChildValue(n, "sp");
  p.IsLocal = GetChildValue(n, "rdt") == "l";

  // Local and network jobs differ only in the class built below. The shared fields are set through
  // the common base, and the Update at the end enters the job, so it has to stay after the
  // setters.
  auto fill = [&p](TRestoreDownAddInfo& add) {
    add.SetIsFile(p.IsFile);
    add.SetIsCompleted(p.IsCompleted);
    add.SetSpaceInfo(p.FileCount, p.FileSize, p.CompletedSize);
    add.SetDeletedInfo(p.IsDeleted, p.EditionNum);
    add.SetEncryptInfo(p.IsEncrypt, p.Password);
    add.SetSavePath(p.SavePath);
    add.Update();
  };
  if (p.IsLocal) {
    TRestoreDownAddLocalInfo add(p.RestorePath, p.OwnerPcID, p.RestoreFrom);
    fill(add);
  } else {
    TRestoreDownAddNetworkInfo add(p.RestorePath, p.OwnerPcID, p.RestoreFrom);
    fill(add);
  }
  // Runs when the job's own fields are in the model but its resume records and editions are not
  // yet, so a hook cannot count on those.
  if (Hooks().RestoreDownRead) Hooks().RestoreDownRead(p);

  // Has to follow add.Update() above: each record names its job by path, owner and source, and the
  // job must be there to take it.
  for (pugi::xml_node c : StateXmlEdit::Elements(AddChild(n, "sdcl"))) TRestoreDownContinusReadXml(c, p).Update();
  for (pugi::xml_node c : StateXmlEdit::Elements(AddChild(n, "fei"))) TRestoreFileEditonReadXml(c, p).Update();
}

TRestoreDownContinusReadXml::TRestoreDownContinusReadXml(pugi::xml_node RestoreDownContinusNode,
                                                         const TRestoreDownReadParams& Job)
    : RestoreDownContinusNode(RestoreDownContinusNode), Job(Job) {}

void TRestoreDownContinusReadXml::Update() {
  // The record itself stores only file path, size and time; the keys of the job come from the
  // entry it was nested in.
  TRestoreDownContinusAddInfo add(Job.RestorePath, Job.OwnerPcID, Job.RestoreFrom);
  add.SetFilePath(GetChildValue(RestoreDownContinusNode, "fp"));
  add.SetFileInfo(GetChildInt64Value(RestoreDownContinusNode, "fs"), GetChildFloatValue(RestoreDownContinusNode, "ft"));
  add.Update();
}

TRestoreFileEditonReadXml::TRestoreFileEditonReadXml(pugi::xml_node FileEditionNode, const TRestoreDownReadParams& Job)
    : FileEditionNode(FileEditionNode), Job(Job) {}

void TRestoreFileEditonReadXml::Update() {
  // Entries are entered one at a time in list order, under the same three job keys as the resume
  // records.
  TRestoreFileEditionAddInfo add(Job.RestorePath, Job.OwnerPcID, Job.RestoreFrom);
  add.SetFilePath(GetChildValue(FileEditionNode, "fp"));
  add.SetEditionNum(GetChildIntValue(FileEditionNode, "en"));
  add.Update();
}

void TRestoreSpeedReadXml::Update() {
  TRestoreSpeedLimitInfo speed;
  speed.SetIsLimit(GetChildBoolValue(RestoreSpeedNode, "il"));
  speed.SetLimitInfo(GetChildIntValue(RestoreSpeedNode, "lv"), GetChildIntValue(RestoreSpeedNode, "lt"));
  speed.Update();
  // Called after the limit is in the model and without arguments, so a listener has to fetch the
  // new values from there.
  if (Hooks().RestoreSpeedRead) Hooks().RestoreSpeedRead();
}

void TRestoreShowXmlReadHandle::Update() {
  // A pass of its own with its own lock, so sources can be read at another moment than the jobs.
  network::TStateXmlLock lock;
  pugi::xml_node mrdi = StateXmlEdit::RootChild(kMyRestoreDown);
  if (!mrdi) return;
  for (pugi::xml_node source : StateXmlEdit::Elements(AddChild(mrdi, kRestoreShowList))) {
    // Caught for each source: if one item throws, the rest of that source's items are skipped,
    // those already handed on stay, and the next source is read.
    try {
      TRestoreShowReadXml(source).Update();
    } catch (const std::exception& e) {
      core::WriteLog(std::string("State file: a restore source could not be read: ") + e.what());
    }
  }
}

void TRestoreShowReadXml::Update() {
  const std::string des_item_id = GetChildValue(RestoreShowNode, "diid");
  // The source is reported before its items, so a hook can set it up first, and a source without
  // items is reported too.
  if (Hooks().RestoreDesRead) Hooks().RestoreDesRead(des_item_id);
  for (pugi::xml_node item : StateXmlEdit::Elements(AddChild(RestoreShowNode, "rsil"))) {
    TRestoreShowItemReadXml(des_item_id, item).Update();
  }
}

TRestoreShowItemReadXml::TRestoreShowItemReadXml(std::string DesItemID, pugi::xml_node RestoreShowItemNode)
    : DesItemID(std::move(DesItemID)), RestoreShowItemNode(RestoreShowItemNode) {}

void TRestoreShowItemReadXml::Update() {
  pugi::xml_node n = RestoreShowItemNode;
  TRestoreAddParams p;
  // The item's element does not hold its source, so the ID is handed down from the enclosing
  // entry.
  p.DesItemID = DesItemID;
  p.BackupPath = GetChildValue(n, "bp");
  p.OwnerID = GetChildValue(n, "oid");
  p.OwnerName = GetChildValue(n, "OwnerName");
  p.FileCount = GetChildIntValue(n, "fc");
  p.ItemSize = GetChildInt64Value(n, "is");
  p.LastBackupTime = GetChildFloatValue(n, "lbt");
  p.IsSaveDeleted = GetChildBoolValue(n, "isd");
  p.IsEncrypted = GetChildBoolValue(n, "ie");
  p.Password = GetChildValue(n, "pd");
  p.PasswordHint = GetChildValue(n, "ph");
  p.IsFile = GetChildBoolValue(n, "if");
  // The hook is the only receiver here: without one the values read are dropped, while a job is
  // entered in the model in either case.
  if (Hooks().RestoreItemRead) Hooks().RestoreItemRead(p);
}

}  // namespace stow::restore
