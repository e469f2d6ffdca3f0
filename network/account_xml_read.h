#pragma once
// Start-up's reading of the "mai" part of the state file (network/account_xml.h) into the
// accounts.
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace stow::network {

// One saved path of an account.
class TBackupListReadXml {
 public:
  explicit TBackupListReadXml(pugi::xml_node node);
  void SetAccountName(const std::string& server_ip, const std::string& account_name);
  void Update();

 private:
  std::string ServerIp, AccountName, BackupPath;
};

// One saved account with its paths.
class TAccountReadXml {
 public:
  explicit TAccountReadXml(pugi::xml_node node);
  void Update();

 private:
  std::string ServerIp, AccountName;
  std::vector<TBackupListReadXml> Paths;
};

// Loads every saved account and path in document order (model only, no XML change). The
// document is read under the XML lock; the handles run after it is released.
class TMyAccountXmlRead {
 public:
  void Update();
};

}  // namespace stow::network
