/*
 * Edits the saved accounts in the state document's tree: an Update walks from the root to its
 * list, looks for a matching item, then adds or removes it. An add that finds a match and a
 * removal that finds none leave the items as they are, so repeating a change is harmless. Path
 * changes go through their account's item, so an account must be added before its paths.
 */
#include "network/account_xml.h"

#include "core/xml_state.h"
#include "network/state_xml_lock.h"

namespace stow::network {

using core::MyXmlUtil::AddChild;
using core::MyXmlUtil::GetChildValue;

pugi::xml_node TAccountChangeXml::FindAccountList() {
  pugi::xml_node root = core::MyXmlUtil::getRoot();
  return root ? AddChild(AddChild(root, "mai"), "al") : pugi::xml_node();
}

pugi::xml_node TAccountWriteXml::FindAccountNode(pugi::xml_node list) {
  for (pugi::xml_node item : list.children()) {
    if (item.type() != pugi::node_element) continue;
    if (GetChildValue(item, "as") == ServerIp && GetChildValue(item, "ac") == AccountName) return item;
  }
  return {};
}

void TAccountAddXml::Update() {
  pugi::xml_node list = FindAccountList();
  if (!list || FindAccountNode(list)) return;
  pugi::xml_node item = core::MyXmlUtil::AddListChild(list);
  AddChild(item, "ac", AccountName);
  AddChild(item, "as", ServerIp);
}

void TAccountRemoveXml::Update() {
  pugi::xml_node list = FindAccountList();
  // A null list has no children in pugixml, so the search gives null and nothing is removed. The
  // account's "bl" goes with its item.
  if (pugi::xml_node item = FindAccountNode(list)) list.remove_child(item);
}

pugi::xml_node TBackupListChangeXml::FindBackupList() {
  pugi::xml_node account = FindAccountNode(FindAccountList());
  return account ? AddChild(account, "bl") : pugi::xml_node();
}

pugi::xml_node TBackupListChangeXml::FindBackupNode(pugi::xml_node list) {
  for (pugi::xml_node item : list.children()) {
    if (item.type() == pugi::node_element && GetChildValue(item, "bp") == BackupPath) return item;
  }
  return {};
}

void TBackupListAddXml::Update() {
  pugi::xml_node list = FindBackupList();
  if (!list || FindBackupNode(list)) return;
  AddChild(core::MyXmlUtil::AddListChild(list), "bp", BackupPath);
}

void TBackupListRemoveXml::Update() {
  pugi::xml_node list = FindBackupList();
  if (pugi::xml_node item = FindBackupNode(list)) list.remove_child(item);
}

}  // namespace stow::network
