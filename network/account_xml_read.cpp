/*
 * Turns the saved accounts into runs of the account handles, in two phases. The constructors first
 * copy the texts of each item into strings and keep no XML node, so the later Updates do not touch
 * the document. An account's own handle runs before those of its paths.
 */
#include "network/account_xml_read.h"

#include <vector>

#include <pugixml.hpp>

#include "core/xml_state.h"
#include "network/account_api.h"
#include "network/state_xml_lock.h"

namespace stow::network {

using core::MyXmlUtil::GetChildValue;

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
    // The path takes only "bp" from its node; without this call its handle would get an empty
    // server and account.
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
