#pragma once
// Start-up's reading of the "mnpi" part of the state file (network/net_pc_xml.h) into the
// peer table.
#include <string>

#include <pugixml.hpp>

namespace stow::network {

// One saved computer: read from its item (under the XML lock), then loaded into the model
// (after the lock is released) without any event or face. Its item leaves the file only
// when the bound of unpinned rows takes no row for it (and so for a row that made room).
class TNetPcNodeReadHandle {
 public:
  explicit TNetPcNodeReadHandle(pugi::xml_node node);
  void Update();

 private:
  std::string PcID, PcName, Ip, Port, Account;
  bool IsLanConn = true;
};

// Loads the pinned keys, then every saved computer in document order (a computer whose key
// is pinned always has its row).
class TNetPcXmlRead {
 public:
  void Update();
};

}  // namespace stow::network
