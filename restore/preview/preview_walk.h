#pragma once
// A walk over an XML tree in document order without recursion, so that the depth of a
// file's nesting never reaches the stack.
#include <pugixml.hpp>

namespace stow::restore::preview {

enum TWalk { kDescend, kSkip, kStop };

// Calls enter for every node below root in document order; kSkip passes over the node's
// children, kStop ends the walk. leave is called after the children of every node that
// was descended into (also when it has none); false from it ends the walk. Returns false
// when the walk was ended early.
template <class Enter, class Leave>
bool Walk(pugi::xml_node root, Enter enter, Leave leave) {
  pugi::xml_node n = root.first_child();
  while (n) {
    TWalk action = enter(n);
    if (action == kStop) return false;
    if (action == kDescend && n.first_child()) {
      n = n.first_child();
      continue;
    }
    if (action == kDescend && !leave(n)) return false;
    while (!n.next_sibling()) {
      n = n.parent();
      if (!n || n == root) return true;
      if (!leave(n)) return false;
    }
    n = n.next_sibling();
  }
  return true;
}

template <class Enter>
bool Walk(pugi::xml_node root, Enter enter) {
  return Walk(root, enter, [](pugi::xml_node) { return true; });
}

}  // namespace stow::restore::preview
