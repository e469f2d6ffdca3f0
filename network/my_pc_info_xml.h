#pragma once
// The "mpi" (this computer) and "mnci" mode parts of the state file: the changes that
// write them on the XML writer thread, and the reader that rebuilds the record at start.
#include <string>

#include <pugixml.hpp>

#include "core/change_queue.h"

namespace stow::network {

// Finds or creates "mpi" under the root; subclasses write their elements.
class TMyPcInfoWriteXml : public core::TXmlChangeInfo {
 public:
  void Update() override;

 protected:
  virtual void WriteTo(pugi::xml_node mpi) = 0;
};

// Writes "pi", "pn", "li", "lp", "ip".
class TMyPcInfoSetXml : public TMyPcInfoWriteXml {
 public:
  TMyPcInfoSetXml(std::string pc_id, std::string pc_name);
  void SetSocketInfo(const std::string& lan_ip, const std::string& lan_port, const std::string& internet_port);

 protected:
  void WriteTo(pugi::xml_node mpi) override;

 private:
  std::string PcID, PcName, LanIp, LanPort, InternetPort;
};

// Writes "st", "sv1", "sv2" under "mnci".
class TNetworkModeChangeXml : public core::TXmlChangeInfo {
 public:
  explicit TNetworkModeChangeXml(std::string select_type);
  void SetValue(const std::string& value1, const std::string& value2);
  void Update() override;

 private:
  std::string SelectType, SelectValue1, SelectValue2;
};

// Reads "mpi" at start: a saved record is loaded; one without a computer id takes the
// first-set defaults (LAN port "9393") and is written back at once.
class TMyPcXmlReadHandle {
 public:
  void Update();
};

// Reads "st", "sv1", "sv2" of "mnci" ("Local" when empty or missing).
class TNetworkModeXmlRead {
 public:
  void Update();
};

}  // namespace stow::network
