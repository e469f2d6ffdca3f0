#pragma once
// The "mnci" part of the state file: the remembered groups (passwords enciphered), the
// connect-to list and the selected network mode.
#include <string>

#include <pugixml.hpp>

#include "core/change_queue.h"

namespace stow::network {

// Finds or creates "mnci" and its "ngl".
class TNetworkGroupChangeXml : public core::TXmlChangeInfo {
 protected:
  pugi::xml_node FindGroupList();
};

class TNetworkGroupWriteXml : public TNetworkGroupChangeXml {
 public:
  explicit TNetworkGroupWriteXml(std::string group_name) : GroupName(std::move(group_name)) {}

 protected:
  // The first item whose "gn" equals GroupName; null when none.
  pugi::xml_node FindGroupNode(pugi::xml_node list);
  std::string GroupName;
};

// Appends "gn" and the enciphered "pw" unless an item has the name.
class TNetworkGroupAddXml : public TNetworkGroupWriteXml {
 public:
  using TNetworkGroupWriteXml::TNetworkGroupWriteXml;
  void SetPassword(const std::string& password) { Password = password; }
  void Update() override;

 private:
  std::string Password;
};

class TNetworkGroupRemoveXml : public TNetworkGroupWriteXml {
 public:
  using TNetworkGroupWriteXml::TNetworkGroupWriteXml;
  void Update() override;
};

class TNetworkGroupSetPasswordXml : public TNetworkGroupWriteXml {
 public:
  using TNetworkGroupWriteXml::TNetworkGroupWriteXml;
  void SetPassword(const std::string& password) { Password = password; }
  void Update() override;

 private:
  std::string Password;
};

// Finds or creates "mnci" and its "npcl".
class TNetworkPcConnChangeXml : public core::TXmlChangeInfo {
 protected:
  pugi::xml_node FindPcConnList();
};

class TNetworkPcConnWriteXml : public TNetworkPcConnChangeXml {
 public:
  TNetworkPcConnWriteXml(std::string domain, std::string port) : Domain(std::move(domain)), Port(std::move(port)) {}

 protected:
  // The first item whose "dm" and "pt" both equal; null when none.
  pugi::xml_node FindPcConnNode(pugi::xml_node list);
  std::string Domain, Port;
};

class TNetworkPcConnAddXml : public TNetworkPcConnWriteXml {
 public:
  using TNetworkPcConnWriteXml::TNetworkPcConnWriteXml;
  void Update() override;
};

class TNetworkPcConnRemoveXml : public TNetworkPcConnWriteXml {
 public:
  using TNetworkPcConnWriteXml::TNetworkPcConnWriteXml;
  void Update() override;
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

}  // namespace stow::network
