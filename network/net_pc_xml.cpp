/*
 * Edits the saved table of known computers and their pinned keys, one change object per edit. Rows
 * lie under "nph" and pins under "npk", both keyed by computer id, so a computer's row and its pin
 * are written and removed independently. Address and account changes touch only a row that is
 * already there, so the change that adds the computer has to run before them.
 */
#include "network/net_pc_xml.h"

#include <vector>

#include "core/xml_state.h"
#include "network/state_xml_lock.h"

namespace stow::network {

using core::MyXmlUtil::AddChild;

pugi::xml_node TNetPcChangeXml::FindNetPcHash() {
  pugi::xml_node root = core::MyXmlUtil::getRoot();
  if (!root) return {};
  return AddChild(AddChild(root, "mnpi"), "nph");
}

void TNetPcAddXml::Update() {
  pugi::xml_node hash = FindNetPcHash();
  if (!hash) return;
  pugi::xml_node item = core::MyXmlUtil::FindListChild(hash, PcID);
  if (!item) {
    item = core::MyXmlUtil::AddListChild(hash, PcID);
    AddChild(item, "pi", PcID);
  }
  // Outside the branch, so a known computer that comes with a new name is renamed in place and
  // keeps its address and account.
  AddChild(item, "pn", PcName);
}

void TNetPcSocketXml::Update() {
  pugi::xml_node item = core::MyXmlUtil::FindListChild(FindNetPcHash(), PcID);
  if (!item) return;
  AddChild(item, "ip", Ip);
  AddChild(item, "pt", Port);
  AddChild(item, "ilc", IsLanConn);
}

void TNetPcAccountXml::Update() {
  pugi::xml_node item = core::MyXmlUtil::FindListChild(FindNetPcHash(), PcID);
  if (!item) return;
  if (Account.empty()) {
    item.remove_child("ac");
    return;
  }
  AddChild(item, "ac", Account);
}

void TNetPcKeyXml::Update() {
  pugi::xml_node root = core::MyXmlUtil::getRoot();
  if (!root) return;
  pugi::xml_node keys = AddChild(AddChild(root, "mnpi"), "npk");
  pugi::xml_node item = core::MyXmlUtil::FindListChild(keys, PcID);
  if (!item) {
    item = core::MyXmlUtil::AddListChild(keys, PcID);
    AddChild(item, "pi", PcID);
  }
  AddChild(item, "pk", Key);
  AddChild(item, "pv", IsProven);
  AddChild(item, "mt", MetTime);
  // Removed when not set, so rewriting a pin also clears a mark left by an earlier write.
  if (FromEarlierFile)
    AddChild(item, "ef", true);
  else
    item.remove_child("ef");
  if (IsIdOnly)
    AddChild(item, "io", true);
  else
    item.remove_child("io");
}

void TNetPcRemoveXml::Update() {
  pugi::xml_node root = core::MyXmlUtil::getRoot();
  if (!root) return;
  core::MyXmlUtil::DeleteListChild(root.child("mnpi").child("nph"), PcID);
}

void TNetPcKeyRemoveXml::Update() {
  pugi::xml_node root = core::MyXmlUtil::getRoot();
  if (!root) return;
  core::MyXmlUtil::DeleteListChild(root.child("mnpi").child("npk"), PcID);
}

void TNetPcServerKeyXml::Update() {
  pugi::xml_node root = core::MyXmlUtil::getRoot();
  pugi::xml_node item = core::MyXmlUtil::FindListChild(root.child("mnpi").child("npk"), PcID);
  if (!item) return;
  AddChild(item, "sv", true);
  // A server's pin counts as proven; the start-up reader applies the same rule when it finds "sv".
  AddChild(item, "pv", true);
}

void TNetPcClearAccountsXml::Update() {
  pugi::xml_node hash = FindNetPcHash();
  // remove_child takes out one child per call, so the loop runs until it fails and repeated "ac"
  // elements go too.
  for (pugi::xml_node item : hash.children())
    while (item.remove_child("ac")) {
    }
}

}  // namespace stow::network
