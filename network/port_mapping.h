#pragma once
// Port mapping on the Internet gateway, one mapper per network cycle. Until a gateway
// protocol is plugged in, the mapper finds no gateway and maps nothing, and the cycle falls
// back to the address echo and the LAN address.
#include <functional>
#include <memory>
#include <string>

namespace stow::network {

class TPortMapping {
 public:
  virtual ~TPortMapping() = default;
  // A gateway that can map ports was found.
  virtual bool getIsEnable() { return false; }
  // The gateway's control address (shown in the status window).
  virtual std::string getControlUrl() { return {}; }
  // The gateway's external address; empty when unknown.
  virtual std::string getInternetIp() { return {}; }
  // Maps |Port| on the gateway to the same port of |LanIp|; true when the gateway agreed.
  virtual bool AddMapping(const std::string& LanIp, const std::string& Port) {
    (void)LanIp, (void)Port;
    return false;
  }
  virtual void RemoveMapping(const std::string& Port) { (void)Port; }
};

// Makes a cycle's mapper (gateway discovery happens here). The default makes the mapper
// above; an empty factory restores it.
using TPortMappingFactory = std::function<std::unique_ptr<TPortMapping>()>;
void SetPortMappingFactory(TPortMappingFactory factory);
std::unique_ptr<TPortMapping> NewPortMapping();

}  // namespace stow::network
