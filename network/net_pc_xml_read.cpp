#include "network/net_pc_xml_read.h"

#include <vector>

#include <pugixml.hpp>

#include "core/xml_state.h"
#include "network/net_pc_xml.h"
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
  for (const std::string& id : add.getDropped()) (new TNetPcRemoveXml(id))->AddChange();
  if (add.getRefused()) {
    (new TNetPcRemoveXml(PcID))->AddChange();
    return;
  }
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
  std::vector<std::pair<std::string, TPinnedKey>> pins;
  {
    TStateXmlLock lock;
    for (pugi::xml_node item : core::MyXmlUtil::getRoot().child("mnpi").child("npk").children()) {
      if (item.type() != pugi::node_element) continue;
      TPinnedKey pin;
      std::string pc_id = GetChildValue(item, "pi");
      pin.Key = GetChildValue(item, "pk");
      // A damaged entry pins nothing: the computer is then met anew.
      if (pc_id.empty() || !PeerKeyUtil::IsKeyText(pin.Key)) continue;
      core::MyXmlUtil::TryXmlToBool(GetChildValue(item, "pv"), &pin.IsProven);
      // A server's pin proved the link secret: older files knew no other kind.
      pin.IsServer = core::MyXmlUtil::GetChildBoolValue(item, "sv");
      pin.IsIdOnly = pin.IsProven && !pin.IsServer && core::MyXmlUtil::GetChildBoolValue(item, "io");
      if (pin.IsServer) pin.IsProven = true;
      // A file that kept no time for its pins kept no proof either: what an earlier build
      // trusted is kept, as this build cannot tell whether it guards data.
      pin.FromEarlierFile = core::MyXmlUtil::GetChildBoolValue(item, "ef");
      if (!core::MyXmlUtil::TryXmlToInt64(GetChildValue(item, "mt"), &pin.MetTime)) {
        pin.MetTime = PinClockNow();
        pin.FromEarlierFile = true;
      }
      pins.emplace_back(std::move(pc_id), pin);
    }
  }
  // What was not taken leaves the state file, so that it shrinks back within the bounds.
  for (const std::string& pc_id : TNetPcLoadKeysInfo().Update(pins)) (new TNetPcKeyRemoveXml(pc_id))->AddChange();
  // The rows after the pins: a computer whose key is pinned is not held to the bound of rows.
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
}

}  // namespace stow::network
