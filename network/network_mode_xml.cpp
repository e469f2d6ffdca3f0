#include "network/network_mode_xml.h"

#include <vector>

#include "core/daily_log.h"
#include "core/string_cipher.h"
#include "core/xml_state.h"
#include "network/network_mode_api.h"
#include "network/state_xml_lock.h"

namespace stow::network {

using core::MyXmlUtil::AddChild;
using core::MyXmlUtil::GetChildValue;

namespace {

// A group password never reaches the file in the clear: one that cannot be enciphered is
// stored empty.
std::string EncipherPassword(const std::string& password) {
  try {
    return core::MyEncrypt::EncodeStr(password);
  } catch (const core::CipherError&) {
    core::WriteLog("State file: a group password could not be enciphered and was not saved");
    return {};
  }
}

pugi::xml_node FindModeNode() {
  pugi::xml_node root = core::MyXmlUtil::getRoot();
  return root ? AddChild(root, "mnci") : pugi::xml_node();
}

}  // namespace

pugi::xml_node TNetworkGroupChangeXml::FindGroupList() {
  pugi::xml_node mnci = FindModeNode();
  return mnci ? AddChild(mnci, "ngl") : pugi::xml_node();
}

pugi::xml_node TNetworkGroupWriteXml::FindGroupNode(pugi::xml_node list) {
  for (pugi::xml_node item : list.children()) {
    if (item.type() == pugi::node_element && GetChildValue(item, "gn") == GroupName) return item;
  }
  return {};
}

void TNetworkGroupAddXml::Update() {
  pugi::xml_node list = FindGroupList();
  if (!list || FindGroupNode(list)) return;
  pugi::xml_node item = core::MyXmlUtil::AddListChild(list);
  AddChild(item, "gn", GroupName);
  AddChild(item, "pw", EncipherPassword(Password));
}

void TNetworkGroupRemoveXml::Update() {
  pugi::xml_node list = FindGroupList();
  if (pugi::xml_node item = FindGroupNode(list)) list.remove_child(item);
}

void TNetworkGroupSetPasswordXml::Update() {
  if (pugi::xml_node item = FindGroupNode(FindGroupList())) AddChild(item, "pw", EncipherPassword(Password));
}

pugi::xml_node TNetworkPcConnChangeXml::FindPcConnList() {
  pugi::xml_node mnci = FindModeNode();
  return mnci ? AddChild(mnci, "npcl") : pugi::xml_node();
}

pugi::xml_node TNetworkPcConnWriteXml::FindPcConnNode(pugi::xml_node list) {
  for (pugi::xml_node item : list.children()) {
    if (item.type() != pugi::node_element) continue;
    if (GetChildValue(item, "dm") == Domain && GetChildValue(item, "pt") == Port) return item;
  }
  return {};
}

void TNetworkPcConnAddXml::Update() {
  pugi::xml_node list = FindPcConnList();
  if (!list || FindPcConnNode(list)) return;
  pugi::xml_node item = core::MyXmlUtil::AddListChild(list);
  AddChild(item, "dm", Domain);
  AddChild(item, "pt", Port);
}

void TNetworkPcConnRemoveXml::Update() {
  pugi::xml_node list = FindPcConnList();
  if (pugi::xml_node item = FindPcConnNode(list)) list.remove_child(item);
}

TNetworkModeChangeXml::TNetworkModeChangeXml(std::string select_type) : SelectType(std::move(select_type)) {}

void TNetworkModeChangeXml::SetValue(const std::string& value1, const std::string& value2) {
  SelectValue1 = value1;
  SelectValue2 = value2;
}

void TNetworkModeChangeXml::Update() {
  pugi::xml_node mnci = FindModeNode();
  if (!mnci) return;
  AddChild(mnci, "st", SelectType);
  AddChild(mnci, "sv1", SelectValue1);
  AddChild(mnci, "sv2", SelectValue2);
}

TNetworkGroupReadXml::TNetworkGroupReadXml(pugi::xml_node node)
    : GroupName(GetChildValue(node, "gn")), Password(core::MyEncrypt::DecodeStr(GetChildValue(node, "pw"))) {}

void TNetworkGroupReadXml::Update() {
  TNetworkGroupReadHandle handle(GroupName);
  handle.SetPassword(Password);
  handle.Update();
}

TNetworkPcConnReadXml::TNetworkPcConnReadXml(pugi::xml_node node)
    : Domain(GetChildValue(node, "dm")), Port(GetChildValue(node, "pt")) {}

void TNetworkPcConnReadXml::Update() { TNetworkPcConnReadHandle(Domain, Port).Update(); }

void TNetworkModeXmlRead::Update() {
  std::vector<TNetworkGroupReadXml> groups;
  std::vector<TNetworkPcConnReadXml> pcs;
  std::string type, value1, value2;
  {
    TStateXmlLock lock;
    pugi::xml_node mnci = core::MyXmlUtil::getRoot().child("mnci");
    for (pugi::xml_node item : mnci.child("ngl").children()) {
      if (item.type() == pugi::node_element) groups.emplace_back(item);
    }
    for (pugi::xml_node item : mnci.child("npcl").children()) {
      if (item.type() == pugi::node_element) pcs.emplace_back(item);
    }
    if (mnci) {
      type = GetChildValue(mnci, "st");
      value1 = GetChildValue(mnci, "sv1");
      value2 = GetChildValue(mnci, "sv2");
    }
  }
  for (auto& group : groups) group.Update();
  for (auto& pc : pcs) pc.Update();
  if (type.empty()) type = "Local";
  TNetworkModeReadHandle mode(type);
  mode.SetValue(value1, value2);
  mode.Update();
}

}  // namespace stow::network
