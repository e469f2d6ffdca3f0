#include "network/account_xml.h"

#include "core/xml_state.h"
#include "network/account_api.h"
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

TBackupListReadXml::TBackupListReadXml(pugi::xml_node node) : BackupPath(GetChildValue(node, "bp")) {}

void TBackupListReadXml::SetAccountName(const std::string& server_ip, const std::string& account_name) {
  ServerIp = server_ip;
  AccountName = account_name;
}

void TBackupListReadXml::Update() {
  TBackupListReadHandle handle(ServerIp, AccountName);
  handle.SetBackupPath(BackupPath);
  handle.Update();
}

TAccountReadXml::TAccountReadXml(pugi::xml_node node)
    : ServerIp(GetChildValue(node, "as")), AccountName(GetChildValue(node, "ac")) {
  for (pugi::xml_node item : node.child("bl").children()) {
    if (item.type() != pugi::node_element) continue;
    Paths.emplace_back(item);
    Paths.back().SetAccountName(ServerIp, AccountName);
  }
}

void TAccountReadXml::Update() {
  TAccountReadHandle(ServerIp, AccountName).Update();
  for (auto& path : Paths) path.Update();
}

void TMyAccountXmlRead::Update() {
  std::vector<TAccountReadXml> accounts;
  {
    TStateXmlLock lock;
    for (pugi::xml_node item : core::MyXmlUtil::getRoot().child("mai").child("al").children()) {
      if (item.type() == pugi::node_element) accounts.emplace_back(item);
    }
  }
  for (auto& account : accounts) account.Update();
}

}  // namespace stow::network
