#pragma once
// The "mai" part of the state file: the accounts ("al", unkeyed items with "ac" and "as")
// and, under each, the paths backed up into it ("bl", unkeyed items with "bp").
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/change_queue.h"

namespace stow::network {

// Finds or creates "mai" and its "al".
class TAccountChangeXml : public core::TXmlChangeInfo {
 protected:
  pugi::xml_node FindAccountList();
};

class TAccountWriteXml : public TAccountChangeXml {
 public:
  TAccountWriteXml(std::string server_ip, std::string account_name)
      : ServerIp(std::move(server_ip)), AccountName(std::move(account_name)) {}

 protected:
  // The first item whose "as" and "ac" both equal; null when none.
  pugi::xml_node FindAccountNode(pugi::xml_node list);
  std::string ServerIp, AccountName;
};

class TAccountAddXml : public TAccountWriteXml {
 public:
  using TAccountWriteXml::TAccountWriteXml;
  void Update() override;
};

class TAccountRemoveXml : public TAccountWriteXml {
 public:
  using TAccountWriteXml::TAccountWriteXml;
  void Update() override;
};

// The account's "bl"; null when the account has no item.
class TBackupListChangeXml : public TAccountWriteXml {
 public:
  using TAccountWriteXml::TAccountWriteXml;
  void SetBackupPath(const std::string& backup_path) { BackupPath = backup_path; }

 protected:
  pugi::xml_node FindBackupList();
  // The first item of |list| whose "bp" equals BackupPath; null when none.
  pugi::xml_node FindBackupNode(pugi::xml_node list);
  std::string BackupPath;
};

class TBackupListWriteXml : public TBackupListChangeXml {
 public:
  using TBackupListChangeXml::TBackupListChangeXml;
};

class TBackupListAddXml : public TBackupListWriteXml {
 public:
  using TBackupListWriteXml::TBackupListWriteXml;
  void Update() override;
};

class TBackupListRemoveXml : public TBackupListWriteXml {
 public:
  using TBackupListWriteXml::TBackupListWriteXml;
  void Update() override;
};

}  // namespace stow::network
