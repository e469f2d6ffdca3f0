#include "network/net_pc_xml_read.h"

#include <vector>

#include <pugixml.hpp>

#include "core/xml_state.h"
#include "network/network_pc_api.h"
#include "network/peer_key.h"
#include "network/peer_model.h"
#include "network/state_xml_lock.h"

namespace stow::network {

using core::MyXmlUtil::GetChildValue;

TNetPcNodeReadHandle::TNetPcNodeReadHandle(pugi::xml_node node)
    : PcID(GetChildValue(node, "pi")),
      PcName(GetChildValue(node, "pn")),
      Ip(GetChildValue(node, "ip")),
      Port(GetChildValue(node, "pt")),
      Account(GetChildValue(node, "ac")) {
  // Items written before the flag existed were LAN computers.
  bool value = true;
  if (core::MyXmlUtil::TryXmlToBool(GetChildValue(node, "ilc"), &value)) IsLanConn = value;
}

void TNetPcNodeReadHandle::Update() {
  if (PcID.empty()) return;
  TNetPcReadHandle add(PcID);
  add.SetPcName(PcName);
  add.Update();
  TNetPcSocketReadHandle socket(PcID);
  socket.SetSocket(Ip, Port);
  socket.SetIsLanConn(IsLanConn);
  socket.Update();
  if (Account.empty()) return;
  TNetPcSetAccountInfo account(PcID);
  account.SetAccount(Account);
  account.Update();
}

void TNetPcXmlRead::Update() {
  std::vector<TNetPcNodeReadHandle> computers;
  {
    TStateXmlLock lock;
    pugi::xml_node root = core::MyXmlUtil::getRoot();
    pugi::xml_node hash = root.child("mnpi").child("nph");
    for (pugi::xml_node item : hash.children()) {
      if (item.type() == pugi::node_element) computers.emplace_back(item);
    }
  }
  for (auto& computer : computers) computer.Update();
  struct TKeyItem {
    std::string PcID, Key;
    bool IsServer = false;
  };
  std::vector<TKeyItem> keys;
  {
    TStateXmlLock lock;
    for (pugi::xml_node item : core::MyXmlUtil::getRoot().child("mnpi").child("npk").children()) {
      if (item.type() == pugi::node_element)
        keys.push_back(
            {GetChildValue(item, "pi"), GetChildValue(item, "pk"), core::MyXmlUtil::GetChildBoolValue(item, "sv")});
    }
  }
  // A damaged entry pins nothing: the computer is then met anew.
  for (const TKeyItem& item : keys) {
    if (!PeerKeyUtil::IsKeyText(item.Key) || item.PcID.empty()) continue;
    TNetPcPinKeyInfo(item.PcID).Update(item.Key);
    if (item.IsServer) TNetPcMarkServerKeyInfo(item.PcID).Update();
  }
}

}  // namespace stow::network
