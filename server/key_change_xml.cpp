/*
 * Appends key changes to the stored "mkc" list and, at start-up, turns the stored entries back
 * into faces for the page. Writer and reader both go through Entries, so they agree on what counts
 * as an entry, and both keep the same bound: the writer by removing nodes, the reader by skipping
 * them.
 */
#include "server/key_change_xml.h"

#include <vector>

#include "core/xml_state.h"
#include "network/state_xml_lock.h"

namespace stow::server {

using core::MyXmlUtil::AddChild;
using core::MyXmlUtil::GetChildValue;

namespace {

constexpr char kList[] = "mkc";
// A name or a reason written by an older or edited file is shown, never trusted in length.
constexpr size_t kMaxFieldChars = 512;

std::string Field(pugi::xml_node item, const char* name) {
  return GetChildValue(item, name).substr(0, kMaxFieldChars);
}

std::vector<pugi::xml_node> Entries(pugi::xml_node list) {
  std::vector<pugi::xml_node> entries;
  for (pugi::xml_node item : list.children())
    if (item.type() == pugi::node_element) entries.push_back(item);
  return entries;
}

}  // namespace

void TKeyChangeAddXml::Update() {
  pugi::xml_node root = core::MyXmlUtil::getRoot();
  if (!root) return;
  pugi::xml_node list = AddChild(root, kList);
  pugi::xml_node item = core::MyXmlUtil::AddListChild(list);
  AddChild(item, "pi", Change.PcID);
  AddChild(item, "pn", Change.PcName);
  AddChild(item, "ok", Change.OldKey);
  AddChild(item, "nk", Change.NewKey);
  AddChild(item, "wy", Change.Why);
  AddChild(item, "st", Change.ShowTime);
  std::vector<pugi::xml_node> entries = Entries(list);
  // The vector holds node handles of its own, so removing nodes does not upset the walk. With two
  // entries over the bound only indexes 0 and 1, the oldest, go.
  for (size_t i = 0; i + ui::kMaxServerKeyChanges < entries.size(); ++i) list.remove_child(entries[i]);
}

void TKeyChangeXmlRead::Update() {
  std::vector<ui::TServerKeyChangeData> changes;
  {
    network::TStateXmlLock lock;
    // Without a root or a list pugixml hands back a null node with no children, so nothing is
    // queued.
    const std::vector<pugi::xml_node> entries = Entries(core::MyXmlUtil::getRoot().child(kList));
    const size_t first = entries.size() > ui::kMaxServerKeyChanges ? entries.size() - ui::kMaxServerKeyChanges : 0;
    for (size_t i = first; i < entries.size(); ++i) {
      pugi::xml_node item = entries[i];
      changes.push_back({Field(item, "pi"), Field(item, "pn"), Field(item, "ok"), Field(item, "nk"), Field(item, "wy"),
                         Field(item, "st")});
    }
  }
  // The texts were copied out above, so the faces are queued after the state lock is released.
  for (ui::TServerKeyChangeData& change : changes) (new ui::TServerKeyChangeFace(std::move(change)))->AddChange();
}

}  // namespace stow::server
