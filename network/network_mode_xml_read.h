#pragma once
// Start-up's reading of the "mnci" part of the state file (network/network_mode_xml.h) into
// the network-mode lists.
#include <string>

#include <pugixml.hpp>

namespace stow::network {

// One saved group: "gn" and the deciphered "pw".
class TNetworkGroupReadXml {
 public:
  explicit TNetworkGroupReadXml(pugi::xml_node node);
  void Update();

 private:
  std::string GroupName, Password;
};

class TNetworkPcConnReadXml {
 public:
  explicit TNetworkPcConnReadXml(pugi::xml_node node);
  void Update();

 private:
  std::string Domain, Port;
};

// Reads "mnci" at start: groups, connect-to entries, then the mode ("Local" when "st" is
// empty or missing), through the load handles (model and faces, no XML change). The
// document is read under the XML lock; the handles run after it is released.
class TNetworkModeXmlRead {
 public:
  void Update();
};

}  // namespace stow::network
