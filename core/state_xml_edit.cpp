/*
 * Finds, adds and removes entries of lists in the XML state document and writes values that both
 * engines store alike. Nodes are handles into that document, so each change acts on it directly.
 * Lookups and counts pass over comments and loose text, while ClearList removes those too.
 */
#include "core/state_xml_edit.h"

#include <exception>

#include "core/daily_log.h"
#include "core/string_cipher.h"
#include "core/xml_state.h"

namespace stow::core::StateXmlEdit {

// The handles are collected first, so a caller can remove entries while looping over the result
// without losing its place.
std::vector<pugi::xml_node> Elements(pugi::xml_node List) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c = List.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) out.push_back(c);
  }
  return out;
}

int CountEntries(pugi::xml_node List) {
  int n = 0;
  for (pugi::xml_node c = List.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) ++n;
  }
  return n;
}

pugi::xml_node FirstEntry(pugi::xml_node List) {
  for (pugi::xml_node c = List.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) return c;
  }
  return {};
}

// The index counts elements only: a match in the second entry gives 1, even with a comment before
// it. An empty Keys matches the first entry.
pugi::xml_node FindEntry(pugi::xml_node List, std::initializer_list<TKey> Keys, int32_t* Index) {
  int32_t i = 0;
  for (pugi::xml_node c = List.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    bool match = true;
    for (const TKey& key : Keys) {
      if (MyXmlUtil::GetChildValue(c, key.Name) != key.Value) {
        match = false;
        break;
      }
    }
    if (match) {
      if (Index) *Index = i;
      return c;
    }
    ++i;
  }
  if (Index) *Index = -1;
  return {};
}

pugi::xml_node AppendEntry(pugi::xml_node List, std::initializer_list<TKey> Keys) {
  pugi::xml_node entry = MyXmlUtil::AddListChild(List);
  for (const TKey& key : Keys) MyXmlUtil::AddChild(entry, key.Name, key.Value);
  return entry;
}

// The removed node is destroyed, so Entry and other handles to it must not be used afterwards.
void RemoveNode(pugi::xml_node Entry) {
  if (Entry && Entry.parent()) Entry.parent().remove_child(Entry);
}

void ClearList(pugi::xml_node List) {
  while (pugi::xml_node c = List.first_child()) List.remove_child(c);
}

pugi::xml_node RootChild(const char* Name) {
  pugi::xml_node root = MyXmlUtil::getRoot();
  return root ? MyXmlUtil::AddChild(root, Name) : pugi::xml_node();
}

std::string EncodePassword(const std::string& Password, const char* FailureLog) {
  try {
    // A refused password must not abort the surrounding change, so the exception ends here.
    return MyEncrypt::EncodeStr(Password);
  } catch (const std::exception&) {
    WriteLog(FailureLog);
    return {};
  }
}

void GrowCompletedSize(pugi::xml_node Node, int64_t Amount) {
  // Unsigned addition wraps where a signed overflow would be undefined.
  const uint64_t sum =
      static_cast<uint64_t>(MyXmlUtil::GetChildInt64Value(Node, "cs")) + static_cast<uint64_t>(Amount);
  MyXmlUtil::AddChild(Node, "cs", static_cast<int64_t>(sum));
}

void TSpeedLimitValues::Write(pugi::xml_node Node) const {
  MyXmlUtil::AddChild(Node, "il", IsLimit);
  MyXmlUtil::AddChild(Node, "lt", LimitType);
  MyXmlUtil::AddChild(Node, "lv", LimitValue);
}

}  // namespace stow::core::StateXmlEdit
