/*
 * Edits the "mnci" subtree of the state document: groups under "ngl", connect-to entries under
 * "npcl", and the chosen mode beside them. An Update walks from the root to its node, creating
 * missing parents on the way, then looks an item up by its key and adds, removes or changes it. A
 * missing root travels down as a null node and ends the edit without a change.
 */
#include "network/network_mode_xml.h"

#include <vector>

#include "core/daily_log.h"
#include "core/string_cipher.h"
#include "core/xml_state.h"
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
    // Skips comments and text between the items. The match is exact, so "Home" and "home" are two
    // groups.
    if (item.type() == pugi::node_element && GetChildValue(item, "gn") == GroupName) return item;
  }
  return {};
}

void TNetworkGroupAddXml::Update() {
  pugi::xml_node list = FindGroupList();
  // A null list must stop here, or the item would be appended to nothing. A group already present
  // keeps its old password: changing that is the work of TNetworkGroupSetPasswordXml.
  if (!list || FindGroupNode(list)) return;
  pugi::xml_node item = core::MyXmlUtil::AddListChild(list);
  AddChild(item, "gn", GroupName);
  AddChild(item, "pw", EncipherPassword(Password));
}

void TNetworkGroupRemoveXml::Update() {
  pugi::xml_node list = FindGroupList();
  // A null list has no children, so the lookup covers it too. One item goes per call; a second
  // with the same name would stay.
  if (pugi::xml_node item = FindGroupNode(list)) list.remove_child(item);
}

void TNetworkGroupSetPasswordXml::Update() {
  // An unknown group is not created; its password is dropped.
  if (pugi::xml_node item = FindGroupNode(FindGroupList())) AddChild(item, "pw", EncipherPassword(Password));
}

pugi::xml_node TNetworkPcConnChangeXml::FindPcConnList() {
  pugi::xml_node mnci = FindModeNode();
  return mnci ? AddChild(mnci, "npcl") : pugi::xml_node();
}

pugi::xml_node TNetworkPcConnWriteXml::FindPcConnNode(pugi::xml_node list) {
  for (pugi::xml_node item : list.children()) {
    if (item.type() != pugi::node_element) continue;
    // Ports are compared as text: "9000" and "09000" make two entries for one domain.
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
  // Without a SetValue call both values are written as empty strings.
  AddChild(mnci, "st", SelectType);
  AddChild(mnci, "sv1", SelectValue1);
  AddChild(mnci, "sv2", SelectValue2);
}

}  // namespace stow::network
