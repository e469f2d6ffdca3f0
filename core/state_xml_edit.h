#pragma once
// What the engines' state-file changes share. Their lists hold unkeyed entries ("lc"): an
// entry is found by the text of one or more of its value children (exact text, the first
// match in document order wins), appended with those key values first, and removed or
// cleared in place. Only element children count as entries.
//
// Call with the XML lock held (from a TXmlChangeInfo, or between EnterXml and LeaveXml).
// Every function accepts null nodes: finds then give a null node, changes do nothing.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace stow::core::StateXmlEdit {

// One key value of an entry: the child Name holds Value. Value must outlive the call.
struct TKey {
  const char* Name;
  const std::string& Value;
};

// The element children of List, in document order.
std::vector<pugi::xml_node> Elements(pugi::xml_node List);
int CountEntries(pugi::xml_node List);
pugi::xml_node FirstEntry(pugi::xml_node List);

// The first entry whose key children all hold the key values; Index (when given) gets its
// place among the entries, -1 when there is none.
pugi::xml_node FindEntry(pugi::xml_node List, std::initializer_list<TKey> Keys, int32_t* Index = nullptr);
// Appends a new entry holding the key children, in the order given.
pugi::xml_node AppendEntry(pugi::xml_node List, std::initializer_list<TKey> Keys);

// Removes Entry from its parent.
void RemoveNode(pugi::xml_node Entry);
// Removes every child of List.
void ClearList(pugi::xml_node List);

// The child Name of the root (created when missing); null when there is no document.
pugi::xml_node RootChild(const char* Name);

// A password as stored: the string cipher's text. One the cipher refuses (one that ends in
// a 0 byte) is stored empty rather than in the clear, and FailureLog goes to the daily log.
std::string EncodePassword(const std::string& Password, const char* FailureLog);

// "cs" (a completed size) of Node grows by Amount, counted from 0 when missing or not a
// number; it wraps like the models' 64-bit counters instead of overflowing.
void GrowCompletedSize(pugi::xml_node Node, int64_t Amount);

// The values of a speed-limit change as both engines queue them; Write stores them as
// "il", "lt", "lv" under Node.
struct TSpeedLimitValues {
  void SetIsLimit(bool IsLimit) { this->IsLimit = IsLimit; }
  void SetLimitXml(int32_t LimitValue, int32_t LimitType) {
    this->LimitValue = LimitValue;
    this->LimitType = LimitType;
  }
  void Write(pugi::xml_node Node) const;

  bool IsLimit = false;
  int32_t LimitValue = 0;
  int32_t LimitType = 0;
};

}  // namespace stow::core::StateXmlEdit
