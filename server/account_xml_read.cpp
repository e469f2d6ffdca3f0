#include "server/account_xml_read.h"

#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/daily_log.h"
#include "core/xml_state.h"
#include "network/state_xml_lock.h"
#include "server/account_store.h"
#include "server/account_xml.h"
#include "server/password_hash.h"

namespace stow::server {

using core::MyXmlUtil::AddChild;
using core::MyXmlUtil::GetChildValue;

namespace {

class TBackupListReadXml {
 public:
  explicit TBackupListReadXml(pugi::xml_node node) : BackupPath(GetChildValue(node, "bp")) {}
  void SetAccountName(const std::string& AccountName) { this->AccountName = AccountName; }
  void Update() {
    TBackupListReadHandle handle(AccountName);
    handle.SetBackupPath(BackupPath);
    handle.Update();
  }

 private:
  std::string AccountName, BackupPath;
};

class TAccountReadXml {
 public:
  // Reads the entry; the "pw" of an older file becomes today's stored form in the document:
  // an unmarked hash gets the mark, and a password in the clear is replaced by its hash and
  // sets |migrated|.
  TAccountReadXml(pugi::xml_node node, bool* migrated) : AccountName(GetChildValue(node, "an")) {
    Password = GetChildValue(node, "pw");
    if (!PasswordHash::IsStoredHash(Password)) {
      const bool in_clear = !PasswordHash::IsLegacyHash(Password);
      std::string stored = PasswordHash::StoredForm(Password);
      if (stored.empty()) {
        core::WriteLog("Account " + AccountName + ": its password could not be hashed; it cannot log in");
      } else {
        AddChild(node, "pw", stored);
        if (in_clear) *migrated = true;
      }
      Password = stored;
    }
    PasswordTime = core::MyXmlUtil::GetChildInt64Value(node, "pt");
    CopyCount = core::MyXmlUtil::GetChildIntValue(node, "cc");
    if (CopyCount == 0) CopyCount = kDefaultCopyCount;
    UsedSpace = core::MyXmlUtil::GetChildInt64Value(node, "us");
    if (!core::MyXmlUtil::TryXmlToInt64(GetChildValue(node, "ts"), &TotalSpace)) TotalSpace = kDefaultTotalSpace;
    ForEachEntry(node.child("bl"), [&](pugi::xml_node item, int32_t) {
      Paths.emplace_back(item);
      Paths.back().SetAccountName(AccountName);
      return false;
    });
  }

  void Update() {
    TAccountReadHandle handle(AccountName);
    handle.SetPassword(Password);
    handle.SetPasswordTime(PasswordTime);
    handle.SetCopyCount(CopyCount);
    handle.SetSpaceInfo(TotalSpace, UsedSpace);
    handle.Update();
    for (TBackupListReadXml& path : Paths) path.Update();
  }

 private:
  std::string AccountName, Password;
  int64_t PasswordTime = 0;
  int32_t CopyCount = 0;
  int64_t UsedSpace = 0, TotalSpace = kDefaultTotalSpace;
  std::vector<TBackupListReadXml> Paths;
};

}  // namespace

// The document is read under the XML lock; the handles run after it is released.
void TAccountXmlRead::Update() {
  std::vector<TAccountReadXml> accounts;
  bool migrated = false;
  {
    network::TStateXmlLock lock;
    pugi::xml_node list = core::MyXmlUtil::getRoot().child("mai").child("al");
    ForEachEntry(list, [&](pugi::xml_node item, int32_t) {
      accounts.emplace_back(item, &migrated);
      return false;
    });
  }
  for (TAccountReadXml& account : accounts) account.Update();
  if (!migrated) return;
  // The clear passwords must not wait for the next save, nor stay in the backup copy that a
  // save keeps of the file before it.
  core::MyXmlSaveAutoApi::SaveNow();
  core::MyXmlSaveAutoApi::SaveNow();
  core::WriteLog("Account passwords kept in the clear were replaced by their hashes");
}

}  // namespace stow::server
