#pragma once
// Port mapping on a UPnP Internet gateway: an SSDP search, the device description, and the
// SOAP actions of the gateway's WANIPConnection:1 service, over plain HTTP. Discovery runs
// in the constructor and blocks (a few seconds with no gateway); afterwards the mapper only
// reads what discovery settled, so the cycle and its renewal job may use it at once.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "network/port_mapping.h"

namespace stow::network {

// What a search reply says, once it is known to be a usable gateway answer.
struct TUpnpSearchReply {
  std::string location, server, usn, st;
  std::string routerip;  // the answering address; the description lives there
  int routerport = -1;
  std::string path;  // of the description, from "/" on
};

namespace UpnpWire {
// Reads a search reply that came from |sender_ip|. Empty unless it is an HTTP answer for
// root devices whose description is served over http by the address that answered.
std::optional<TUpnpSearchReply> ParseSearchReply(const std::string& reply, const std::string& sender_ip);
// The control URL of the WANIPConnection:1 service from a device description, made
// absolute on |router_ip|:|router_port|; empty when the service is missing or the URL
// points anywhere but that address over http.
std::string FindControlUrl(const std::string& description, const std::string& router_ip, int router_port);
// The external address in a GetExternalIPAddress response; empty unless it is an address.
std::string ReadExternalIp(const std::string& response);
// The SOAP request body of |action| with its arguments in order, values XML-escaped.
std::string SoapBody(const std::string& action, const std::vector<std::pair<std::string, std::string>>& args);
}  // namespace UpnpWire

class TUpnpPortMapping : public TPortMapping {
 public:
  // Searches at |target| ("host:port" with a dotted IPv4 host; anything else, "off"
  // included, searches nothing and finds no gateway).
  explicit TUpnpPortMapping(const std::string& target);

  bool getIsEnable() override { return IsPortMapable; }
  std::string getControlUrl() override { return controlurl; }
  std::string getInternetIp() override;
  bool AddMapping(const std::string& LanIp, const std::string& Port) override;
  void RemoveMapping(const std::string& Port) override;

  // Searches sent by discovery (for the status window's log and for tests).
  int getSearchCount() const { return search_count_; }

  static constexpr int kSearchTries = 10;
  static constexpr int kTimeoutMs = 2000;
  static constexpr size_t kMaxDatagram = 8 * 1024;
  static constexpr size_t kMaxDescription = 256 * 1024;
  static constexpr size_t kMaxSoapReply = 64 * 1024;

 private:
  bool SearchDevice(const std::string& host, int port);
  bool ReadDescription();
  // Posts |action|; the reply body when the gateway answered 2xx.
  std::optional<std::string> Soap(const std::string& action,
                                  const std::vector<std::pair<std::string, std::string>>& args);

  TUpnpSearchReply reply_;
  std::string controlurl;
  std::string control_path_;
  int control_port_ = -1;
  bool HasDivice = false;
  bool IsPortMapable = false;
  int search_count_ = 0;
};

// The description of this program's mappings on the gateway; empty restores "Stowhaven".
void SetUpnpMappingDescription(const std::string& description);

// Makes every network cycle search for a gateway at the configured address, unless the
// setting says "off" (then nothing is installed and the default mapper stays).
void InstallUpnpPortMapping();

}  // namespace stow::network
