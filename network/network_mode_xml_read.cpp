/*
 * Loads the saved groups, connect-to entries and mode at start. TNetworkModeXmlRead::Update first
 * copies the nodes into plain strings, then feeds the load handles from the copies, so nothing
 * after the locked block touches the document.
 */
#include "network/network_mode_xml_read.h"

#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/string_cipher.h"
#include "core/xml_state.h"
#include "network/network_mode_api.h"
#include "network/state_xml_lock.h"

namespace stow::network {

using core::MyXmlUtil::GetChildValue;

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
    // With no root or no "mnci", the child calls give null nodes, both loops run zero times and
    // the mode strings stay empty.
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
  // The two values are passed on even when the type falls back: an empty "st" with "sv1" of "X"
  // becomes "Local" with "X".
  if (type.empty()) type = "Local";
  TNetworkModeReadHandle mode(type);
  mode.SetValue(value1, value2);
  mode.Update();
}

}  // namespace stow::network
