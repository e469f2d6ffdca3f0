/*
 * Edits the account list in the shared XML document, one change object per edit. An Update first
 * locates the list, then searches it by account name, and for path edits searches that account's
 * path list, before it touches a node. The nodes found stay in base-class fields, so the base
 * Update must run before a Find call.
 */
#include "server/account_xml.h"

#include "core/xml_state.h"

namespace stow::server {

using core::MyXmlUtil::AddChild;
using core::MyXmlUtil::GetChildValue;

namespace {
// Accounts, passwords and copy counts must outlive a crash: a server killed before its
// periodic save would come back with older ones and hand them on.
void SaveSoon() { core::MyXmlSaveAutoApi::SaveSoon(); }
}  // namespace

void TAccountChangeXml::Update() {
  pugi::xml_node root = core::MyXmlUtil::getRoot();
  // Without a root the list stays null; a search over it finds nothing, so no node is changed.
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
  // The list is tested apart from the name, because a null list also makes the search return
  // false, which would otherwise lead to an append.
  if (!AccountListNode || FindAccountNode()) return;
  pugi::xml_node item = core::MyXmlUtil::AddListChild(AccountListNode);
  AddChild(item, "an", AccountName);
  AddChild(item, "pw", Password);
  AddChild(item, "cc", CopyCount);
  AddChild(item, "us", UsedSpace);
  AddChild(item, "ts", TotalSpace);
  AddChild(item, "pt", PasswordTime);
  SaveSoon();
}

void TAccountRemoveXml::Update() {
  TAccountChangeXml::Update();
  if (FindAccountNode()) AccountListNode.remove_child(AccountNode);
  SaveSoon();
}

void TAccountSetPasswordXml::Update() {
  TAccountChangeXml::Update();
  if (!FindAccountNode()) return;
  AddChild(AccountNode, "pw", Password);
  AddChild(AccountNode, "pt", PasswordTime);
  SaveSoon();
}

void TAccountSetCopyCountXml::Update() {
  TAccountChangeXml::Update();
  if (FindAccountNode()) AddChild(AccountNode, "cc", CopyCount);
  SaveSoon();
}

void TAccountSetTotalSpaceXml::Update() {
  TAccountChangeXml::Update();
  if (FindAccountNode()) AddChild(AccountNode, "ts", TotalSpace);
  SaveSoon();
}

void TAccountSetUsedSpaceXml::Update() {
  TAccountChangeXml::Update();
  // Unlike the other account changes, this one asks for no early save; the figure waits for a
  // later one.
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
  // Both lookups are false for an unknown account, so the first rules that case out; a false
  // second lookup then means a new path.
  if (!FindBackupListNode() || FindBackupPathNode()) return;
  AddChild(core::MyXmlUtil::AddListChild(BackupListNode), "bp", BackupPath);
  SaveSoon();
}

void TBackupListRemoveXml::Update() {
  TAccountChangeXml::Update();
  // The path search also sets BackupListNode, the parent that remove_child needs.
  if (FindBackupPathNode()) BackupListNode.remove_child(BackupPathNode);
  SaveSoon();
}

}  // namespace stow::server
