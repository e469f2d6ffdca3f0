#include "restore/state/restore_xml.h"

#include <exception>
#include <utility>
#include <vector>

#include "core/daily_log.h"
#include "core/string_cipher.h"
#include "core/xml_state.h"
#include "restore/state/restore_model.h"

namespace stow::restore {

using core::MyXmlUtil::AddChild;
using core::MyXmlUtil::AddListChild;
using core::MyXmlUtil::GetChildBoolValue;
using core::MyXmlUtil::GetChildFloatValue;
using core::MyXmlUtil::GetChildInt64Value;
using core::MyXmlUtil::GetChildIntValue;
using core::MyXmlUtil::GetChildValue;

namespace {

constexpr char kMyRestoreDown[] = "mrdi";
constexpr char kRestoreDownList[] = "rdl";
constexpr char kRestoreShowList[] = "rsl";
constexpr char kRestoreSpeed[] = "rs";

std::vector<pugi::xml_node> Elements(pugi::xml_node list) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c = list.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) out.push_back(c);
  }
  return out;
}

// The first entry of |list| for which |match| holds.
template <class F>
pugi::xml_node FindEntry(pugi::xml_node list, F match) {
  for (pugi::xml_node c : Elements(list)) {
    if (match(c)) return c;
  }
  return {};
}

void RemoveNode(pugi::xml_node node) {
  if (node && node.parent()) node.parent().remove_child(node);
}

pugi::xml_node FindMyRestoreDownNode() {
  pugi::xml_node root = core::MyXmlUtil::getRoot();
  return root ? AddChild(root, kMyRestoreDown) : pugi::xml_node();
}

// A password the cipher refuses (one ending in a 0 byte) is stored empty, never in the clear.
std::string EncodePassword(const std::string& password) {
  try {
    return core::MyEncrypt::EncodeStr(password);
  } catch (const std::exception&) {
    core::WriteLog("Restore job password could not be enciphered; stored empty");
    return {};
  }
}

struct XmlLock {
  XmlLock() {
    if (core::MyXmlChange) core::MyXmlChange->EnterXml();
  }
  ~XmlLock() {
    if (core::MyXmlChange) core::MyXmlChange->LeaveXml();
  }
  XmlLock(const XmlLock&) = delete;
  XmlLock& operator=(const XmlLock&) = delete;
};

RestoreXmlReadHooks& Hooks() {
  static RestoreXmlReadHooks hooks;
  return hooks;
}

}  // namespace

void SetRestoreXmlReadHooks(RestoreXmlReadHooks hooks) { Hooks() = std::move(hooks); }

// ---- restore jobs ----

bool TRestoreDownChangeXml::FindRestoreDownNodeList() {
  MyRestoreDownNode = FindMyRestoreDownNode();
  if (!MyRestoreDownNode) return false;
  RestoreDownNodeList = AddChild(MyRestoreDownNode, kRestoreDownList);
  return bool(RestoreDownNodeList);
}

TRestoreDownWriteXml::TRestoreDownWriteXml(std::string RestorePath, std::string RestoreOwner, std::string RestoreFrom)
    : RestorePath(std::move(RestorePath)), RestoreOwner(std::move(RestoreOwner)), RestoreFrom(std::move(RestoreFrom)) {}

bool TRestoreDownWriteXml::FindRestoreDownNode() {
  RestoreDownNode = pugi::xml_node();
  if (!FindRestoreDownNodeList()) return false;
  RestoreDownNode = FindEntry(RestoreDownNodeList, [this](pugi::xml_node c) {
    return GetChildValue(c, "rp") == RestorePath && GetChildValue(c, "ro") == RestoreOwner &&
           GetChildValue(c, "rf") == RestoreFrom;
  });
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
  if (!FindRestoreDownNode()) {
    if (!RestoreDownNodeList) return;
    RestoreDownNode = AddListChild(RestoreDownNodeList);
    AddChild(RestoreDownNode, "rp", RestorePath);
    AddChild(RestoreDownNode, "ro", RestoreOwner);
    AddChild(RestoreDownNode, "rf", RestoreFrom);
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
  AddChild(n, "pd", EncodePassword(Password));
  AddChild(n, "sp", SavePath);
  AddRestoreDownType();
}

void TRestoreDownAddLocalXml::AddRestoreDownType() { AddChild(RestoreDownNode, "rdt", "l"); }
void TRestoreDownAddNetworkXml::AddRestoreDownType() { AddChild(RestoreDownNode, "rdt", "n"); }

void TRestoreDownRemoveXml::Update() {
  if (FindRestoreDownNode()) RemoveNode(RestoreDownNode);
}

void TRestoreDownSetIsCompletedXml::Update() {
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
  if (!FindRestoreDownNode()) return;
  const int64_t now = GetChildInt64Value(RestoreDownNode, "cs");
  AddChild(RestoreDownNode, "cs", now + AddCompletedSpace);
}

// ---- resume records ----

bool TRestoreDownContinusChangeXml::FindRestoreDownContinusNodeList() {
  RestoreDownContinusNodeList = pugi::xml_node();
  if (!FindRestoreDownNode()) return false;
  RestoreDownContinusNodeList = AddChild(RestoreDownNode, "sdcl");
  return bool(RestoreDownContinusNodeList);
}

bool TRestoreDownContinusWriteXml::FindRestoreDownContinusNode() {
  RestoreDownContinusNode = pugi::xml_node();
  if (!FindRestoreDownContinusNodeList()) return false;
  RestoreDownContinusNode = FindEntry(RestoreDownContinusNodeList,
                                      [this](pugi::xml_node c) { return GetChildValue(c, "fp") == FilePath; });
  return bool(RestoreDownContinusNode);
}

void TRestoreDownContinusAddXml::SetFileInfo(int64_t FileSize, core::TDateTime FileTime) {
  this->FileSize = FileSize;
  this->FileTime = FileTime;
}

void TRestoreDownContinusAddXml::Update() {
  if (FindRestoreDownContinusNode() || !RestoreDownContinusNodeList) return;
  pugi::xml_node n = AddListChild(RestoreDownContinusNodeList);
  AddChild(n, "fp", FilePath);
  AddChild(n, "fs", FileSize);
  AddChild(n, "ft", FileTime);
}

void TRestoreDownContinusRemoveXml::Update() {
  if (FindRestoreDownContinusNode()) RemoveNode(RestoreDownContinusNode);
}

// ---- chosen editions ----

bool TRestoreFileEditionWriteXml::FindFileEditionNodeList() {
  FileEditionNodeList = pugi::xml_node();
  if (!FindRestoreDownNode()) return false;
  FileEditionNodeList = AddChild(RestoreDownNode, "fei");
  return bool(FileEditionNodeList);
}

void TRestoreFileEditionAddXml::Update() {
  if (!FindFileEditionNodeList()) return;
  pugi::xml_node n = AddListChild(FileEditionNodeList);
  AddChild(n, "fp", FilePath);
  AddChild(n, "en", EditionNum);
}

void TRestoreFileEditonClearXml::Update() {
  if (!FindFileEditionNodeList()) return;
  while (pugi::xml_node c = FileEditionNodeList.first_child()) FileEditionNodeList.remove_child(c);
}

// ---- local restore sources and items ----

bool TRestoreShowChangeXml::FindRestoreShowNodeList() {
  MyRestoreDownNode = FindMyRestoreDownNode();
  if (!MyRestoreDownNode) return false;
  RestoreShowNodeList = AddChild(MyRestoreDownNode, kRestoreShowList);
  return bool(RestoreShowNodeList);
}

TRestoreShowWriteXml::TRestoreShowWriteXml(std::string DesItemID) : DesItemID(std::move(DesItemID)) {}

bool TRestoreShowWriteXml::FindRestoreShowNode() {
  RestoreShowNode = pugi::xml_node();
  if (!FindRestoreShowNodeList()) return false;
  RestoreShowNode =
      FindEntry(RestoreShowNodeList, [this](pugi::xml_node c) { return GetChildValue(c, "diid") == DesItemID; });
  return bool(RestoreShowNode);
}

void TRestoreShowAddXml::Update() {
  if (FindRestoreShowNode() || !RestoreShowNodeList) return;
  RestoreShowNode = AddListChild(RestoreShowNodeList);
  AddChild(RestoreShowNode, "diid", DesItemID);
}

void TRestoreShowRemoveXml::Update() {
  if (FindRestoreShowNode()) RemoveNode(RestoreShowNode);
}

bool TRestoreShowItemChangeXml::FindRestoreShowItemNodeList() {
  RestoreShowItemNodeList = pugi::xml_node();
  if (!FindRestoreShowNode()) return false;
  RestoreShowItemNodeList = AddChild(RestoreShowNode, "rsil");
  return bool(RestoreShowItemNodeList);
}

void TRestoreShowItemWriteXml::SetBackupPath(const std::string& BackupPath, const std::string& OwnerID) {
  this->BackupPath = BackupPath;
  this->OwnerID = OwnerID;
}

bool TRestoreShowItemWriteXml::FindRestoreShowItemNode() {
  RestoreShowItemNode = pugi::xml_node();
  if (!FindRestoreShowItemNodeList()) return false;
  RestoreShowItemNode = FindEntry(RestoreShowItemNodeList, [this](pugi::xml_node c) {
    return GetChildValue(c, "bp") == BackupPath && GetChildValue(c, "oid") == OwnerID;
  });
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
  if (!FindRestoreShowItemNode()) {
    if (!RestoreShowItemNodeList) return;
    RestoreShowItemNode = AddListChild(RestoreShowItemNodeList);
    AddChild(RestoreShowItemNode, "bp", BackupPath);
    AddChild(RestoreShowItemNode, "oid", OwnerID);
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
  if (FindRestoreShowItemNode()) RemoveNode(RestoreShowItemNode);
}

// ---- speed limit ----

bool TRestoreSpeedChangeXml::FindRestoreSpeedNode() {
  MyRestoreDownNode = FindMyRestoreDownNode();
  if (!MyRestoreDownNode) return false;
  RestoreSpeedNode = AddChild(MyRestoreDownNode, kRestoreSpeed);
  return bool(RestoreSpeedNode);
}

void TRestoreSpeedLimitXml::SetLimitXml(int32_t LimitValue, int32_t LimitType) {
  this->LimitValue = LimitValue;
  this->LimitType = LimitType;
}

void TRestoreSpeedLimitXml::Update() {
  if (!FindRestoreSpeedNode()) return;
  AddChild(RestoreSpeedNode, "il", IsLimit);
  AddChild(RestoreSpeedNode, "lt", LimitType);
  AddChild(RestoreSpeedNode, "lv", LimitValue);
}

// ---- start-up readers ----

void TMyRestoreDownReadXml::Update() {
  XmlLock lock;
  pugi::xml_node mrdi = FindMyRestoreDownNode();
  if (!mrdi) return;
  for (pugi::xml_node job : Elements(AddChild(mrdi, kRestoreDownList))) {
    try {
      TRestoreDownReadXml(job).Update();
    } catch (const std::exception& e) {
      core::WriteLog(std::string("State file: a restore job could not be read: ") + e.what());
    }
  }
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
  if (Hooks().RestoreDownRead) Hooks().RestoreDownRead(p);

  for (pugi::xml_node c : Elements(AddChild(n, "sdcl"))) TRestoreDownContinusReadXml(c, p).Update();
  for (pugi::xml_node c : Elements(AddChild(n, "fei"))) TRestoreFileEditonReadXml(c, p).Update();
}

TRestoreDownContinusReadXml::TRestoreDownContinusReadXml(pugi::xml_node RestoreDownContinusNode,
                                                         const TRestoreDownReadParams& Job)
    : RestoreDownContinusNode(RestoreDownContinusNode), Job(Job) {}

void TRestoreDownContinusReadXml::Update() {
  TRestoreDownContinusAddInfo add(Job.RestorePath, Job.OwnerPcID, Job.RestoreFrom);
  add.SetFilePath(GetChildValue(RestoreDownContinusNode, "fp"));
  add.SetFileInfo(GetChildInt64Value(RestoreDownContinusNode, "fs"), GetChildFloatValue(RestoreDownContinusNode, "ft"));
  add.Update();
}

TRestoreFileEditonReadXml::TRestoreFileEditonReadXml(pugi::xml_node FileEditionNode, const TRestoreDownReadParams& Job)
    : FileEditionNode(FileEditionNode), Job(Job) {}

void TRestoreFileEditonReadXml::Update() {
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
  if (Hooks().RestoreSpeedRead) Hooks().RestoreSpeedRead();
}

void TRestoreShowXmlReadHandle::Update() {
  XmlLock lock;
  pugi::xml_node mrdi = FindMyRestoreDownNode();
  if (!mrdi) return;
  for (pugi::xml_node source : Elements(AddChild(mrdi, kRestoreShowList))) {
    try {
      TRestoreShowReadXml(source).Update();
    } catch (const std::exception& e) {
      core::WriteLog(std::string("State file: a restore source could not be read: ") + e.what());
    }
  }
}

void TRestoreShowReadXml::Update() {
  const std::string des_item_id = GetChildValue(RestoreShowNode, "diid");
  if (Hooks().RestoreDesRead) Hooks().RestoreDesRead(des_item_id);
  for (pugi::xml_node item : Elements(AddChild(RestoreShowNode, "rsil"))) {
    TRestoreShowItemReadXml(des_item_id, item).Update();
  }
}

TRestoreShowItemReadXml::TRestoreShowItemReadXml(std::string DesItemID, pugi::xml_node RestoreShowItemNode)
    : DesItemID(std::move(DesItemID)), RestoreShowItemNode(RestoreShowItemNode) {}

void TRestoreShowItemReadXml::Update() {
  pugi::xml_node n = RestoreShowItemNode;
  TRestoreAddParams p;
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
  if (Hooks().RestoreItemRead) Hooks().RestoreItemRead(p);
}

}  // namespace stow::restore
