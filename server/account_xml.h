#pragma once
// The server program's "mai" subtree of "MyInfo.dat": "al" holds one unkeyed entry "lc"
// per account ("an" name, "pw" its Argon2id string, "cc" copy count, "us" used space, "ts"
// total space, "pt" when the password was set (ms since 1970; missing in older files: 0,
// the oldest), "bl" its backup paths as entries with "bp"), in the order the accounts were
// added. The changes below run on the XML writer thread under the XML lock (queued by the
// account handles of server/account_store.h); the start-up reader is TAccountXmlRead
// (server/account_xml_read.h).
#include <cstdint>
#include <string>

#include <pugixml.hpp>

#include "core/change_queue.h"

namespace stow::server {

// Calls |fn(entry, index)| for the entries of an "al" or "bl" list, in document order,
// until it returns true.
template <class Fn>
void ForEachEntry(pugi::xml_node list, Fn&& fn) {
  int32_t index = 0;
  for (pugi::xml_node item : list.children()) {
    if (item.type() != pugi::node_element) continue;
    if (fn(item, index++)) return;
  }
}

// Finds or creates "mai" below the root and "al" below it.
class TAccountChangeXml : public core::TXmlChangeInfo {
 public:
  void Update() override;

 protected:
  pugi::xml_node AccountListNode;  // "al" once Update has run; null without a document
};

class TAccountWriteXml : public TAccountChangeXml {
 public:
  explicit TAccountWriteXml(std::string AccountName) : AccountName(std::move(AccountName)) {}

 protected:
  // The first entry whose "an" equals the name; sets AccountNode and AccountIndex.
  bool FindAccountNode();
  std::string AccountName;
  pugi::xml_node AccountNode;
  int32_t AccountIndex = 0;
};

// Appends an entry unless one has the name (then nothing changes).
class TAccountAddXml : public TAccountWriteXml {
 public:
  using TAccountWriteXml::TAccountWriteXml;
  void SetPassword(const std::string& Password) { this->Password = Password; }
  void SetPasswordTime(int64_t PasswordTime) { this->PasswordTime = PasswordTime; }
  void SetCopyCount(int32_t CopyCount) { this->CopyCount = CopyCount; }
  void SetSpaceInfo(int64_t TotalSpace, int64_t UsedSpace) {
    this->TotalSpace = TotalSpace;
    this->UsedSpace = UsedSpace;
  }
  void Update() override;

 private:
  std::string Password;
  int64_t PasswordTime = 0;
  int32_t CopyCount = 0;
  int64_t UsedSpace = 0, TotalSpace = 0;
};

// Deletes the entry with its "bl".
class TAccountRemoveXml : public TAccountWriteXml {
 public:
  using TAccountWriteXml::TAccountWriteXml;
  void Update() override;
};

class TAccountSetPasswordXml : public TAccountWriteXml {
 public:
  using TAccountWriteXml::TAccountWriteXml;
  void SetPassword(const std::string& Password) { this->Password = Password; }
  void SetPasswordTime(int64_t PasswordTime) { this->PasswordTime = PasswordTime; }
  void Update() override;

 private:
  std::string Password;
  int64_t PasswordTime = 0;
};

class TAccountSetCopyCountXml : public TAccountWriteXml {
 public:
  using TAccountWriteXml::TAccountWriteXml;
  void SetCopyCount(int32_t CopyCount) { this->CopyCount = CopyCount; }
  void Update() override;

 private:
  int32_t CopyCount = 0;
};

class TAccountSetTotalSpaceXml : public TAccountWriteXml {
 public:
  using TAccountWriteXml::TAccountWriteXml;
  void SetTotalSpace(int64_t TotalSpace) { this->TotalSpace = TotalSpace; }
  void Update() override;

 private:
  int64_t TotalSpace = 0;
};

class TAccountSetUsedSpaceXml : public TAccountWriteXml {
 public:
  using TAccountWriteXml::TAccountWriteXml;
  void SetUsedSpace(int64_t UsedSpace) { this->UsedSpace = UsedSpace; }
  void Update() override;

 private:
  int64_t UsedSpace = 0;
};

class TBackupListChangeXml : public TAccountWriteXml {
 public:
  using TAccountWriteXml::TAccountWriteXml;
  void SetBackupPath(const std::string& BackupPath) { this->BackupPath = BackupPath; }

 protected:
  // The account's "bl", created when missing; false without the account.
  bool FindBackupListNode();
  // The first "bl" entry whose "bp" equals the path; sets BackupPathNode and BackupPathIndex.
  bool FindBackupPathNode();
  std::string BackupPath;
  pugi::xml_node BackupListNode, BackupPathNode;
  int32_t BackupPathIndex = 0;
};

class TBackupListWriteXml : public TBackupListChangeXml {
 public:
  using TBackupListChangeXml::TBackupListChangeXml;
};

// Appends a path entry when the account has one and the path is not in it.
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

}  // namespace stow::server
