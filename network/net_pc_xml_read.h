#pragma once
// Start-up's reading of the "mnpi" part of the state file (network/net_pc_xml.h) into the
// peer table.
#include <string>

#include <pugixml.hpp>

namespace stow::network {

// One saved computer: read from its item (under the XML lock), then loaded into the model
// (after the lock is released) without any event, face or XML change.
class TNetPcNodeReadHandle {
 public:
  explicit TNetPcNodeReadHandle(pugi::xml_node node);
  void Update();

 private:
  std::string PcID, PcName, Ip, Port, Account;
  bool IsLanConn = true;
};

// Loads every saved computer in document order.
class TNetPcXmlRead {
 public:
  void Update();
};

}  // namespace stow::network
