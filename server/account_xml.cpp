#include "server/account_xml.h"

#include "core/xml_state.h"

namespace stow::server {

using core::MyXmlUtil::AddChild;
using core::MyXmlUtil::GetChildValue;

void TAccountChangeXml::Update() {
  pugi::xml_node root = core::MyXmlUtil::getRoot();
  AccountListNode = root ? AddChild(AddChild(root, "mai"), "al") : pugi::xml_node();
}

bool TAccountWriteXml::FindAccountNode() {
  AccountNode = pugi::xml_node();
  ForEachEntry(AccountListNode, [&](pugi::xml_node item, int32_t index) {
    if (GetChildValue(item, "an") != AccountName) return false;
    AccountNode = item;
    AccountIndex = index;
    return true;
  });
  return static_cast<bool>(AccountNode);
}

void TAccountAddXml::Update() {
  TAccountChangeXml::Update();
  if (!AccountListNode || FindAccountNode()) return;
  pugi::xml_node item = core::MyXmlUtil::AddListChild(AccountListNode);
  AddChild(item, "an", AccountName);
  AddChild(item, "pw", Password);
  AddChild(item, "cc", CopyCount);
  AddChild(item, "us", UsedSpace);
  AddChild(item, "ts", TotalSpace);
  AddChild(item, "pt", PasswordTime);
}

void TAccountRemoveXml::Update() {
  TAccountChangeXml::Update();
  if (FindAccountNode()) AccountListNode.remove_child(AccountNode);
}

void TAccountSetPasswordXml::Update() {
  TAccountChangeXml::Update();
  if (!FindAccountNode()) return;
  AddChild(AccountNode, "pw", Password);
  AddChild(AccountNode, "pt", PasswordTime);
}

void TAccountSetCopyCountXml::Update() {
  TAccountChangeXml::Update();
  if (FindAccountNode()) AddChild(AccountNode, "cc", CopyCount);
}

void TAccountSetTotalSpaceXml::Update() {
  TAccountChangeXml::Update();
  if (FindAccountNode()) AddChild(AccountNode, "ts", TotalSpace);
}

void TAccountSetUsedSpaceXml::Update() {
  TAccountChangeXml::Update();
  if (FindAccountNode()) AddChild(AccountNode, "us", UsedSpace);
}

bool TBackupListChangeXml::FindBackupListNode() {
  BackupListNode = pugi::xml_node();
  if (!FindAccountNode()) return false;
  BackupListNode = AddChild(AccountNode, "bl");
  return true;
}

bool TBackupListChangeXml::FindBackupPathNode() {
  BackupPathNode = pugi::xml_node();
  if (!FindBackupListNode()) return false;
  ForEachEntry(BackupListNode, [&](pugi::xml_node item, int32_t index) {
    if (GetChildValue(item, "bp") != BackupPath) return false;
    BackupPathNode = item;
    BackupPathIndex = index;
    return true;
  });
  return static_cast<bool>(BackupPathNode);
}

void TBackupListAddXml::Update() {
  TAccountChangeXml::Update();
  if (!FindBackupListNode() || FindBackupPathNode()) return;
  AddChild(core::MyXmlUtil::AddListChild(BackupListNode), "bp", BackupPath);
}

void TBackupListRemoveXml::Update() {
  TAccountChangeXml::Update();
  if (FindBackupPathNode()) BackupListNode.remove_child(BackupPathNode);
}

}  // namespace stow::server
