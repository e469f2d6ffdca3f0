#pragma once
// What the server's relay reads and changes in the account store and the server list.
// By default the store's and the list's own facades; a test puts a recording one in their
// place to watch exactly what a notice or a link did.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/account_store.h"
#include "server/server_list.h"

namespace stow::server {

class TRelayStore {
 public:
  virtual ~TRelayStore() = default;
  // Accounts.
  virtual void AddAccount(const TAccountAddParams& params);
  virtual void AddAccountPath(const std::string& Account, const std::string& BackupPath);
  virtual void RemoveAccountPath(const std::string& Account, const std::string& BackupPath);
  virtual void SetAccoutCopy(const std::string& Account, int32_t CopyCount);
  // |PasswordTime| as NetworkAccountApi::ChangePassword takes it; false when nothing changed.
  virtual bool ChangePassword(const std::string& Account, const std::string& Password, int64_t PasswordTime);
  virtual void SetAccountIsOnline(const std::string& Account, bool IsOnline);
  virtual std::vector<std::string> ReadAccountList();
  virtual std::string ReadPassword(const std::string& Account);
  virtual int64_t ReadPasswordTime(const std::string& Account);
  virtual int32_t ReadCopyCount(const std::string& Account);
  virtual int64_t ReadUsedSpace(const std::string& Account);
  virtual int64_t ReadTotalSpace(const std::string& Account);
  virtual std::vector<std::string> ReadPathList(const std::string& Account);
  virtual bool ReadAccountPathExist(const std::string& Account, const std::string& BackupPath);
  // The account's used space made what this server's storage folders hold for it.
  virtual void RefreshUsedSpace(const std::string& Account);
  // Returns once what the calls before it changed is in the state file; false when it is
  // not (core::MyXmlSaveAutoApi::SaveAndWait).
  virtual bool SaveAndWait();
  // The server list.
  virtual void AddServer(const TServerAddParams& params);
  virtual void RemoveServer(const std::string& PcID);
  virtual std::vector<std::string> ReadServerIpList();
  virtual std::vector<std::string> ReadServerPcIDList();
};

// Null puts the default back.
void SetRelayStore(std::shared_ptr<TRelayStore> store);
std::shared_ptr<TRelayStore> RelayStore();

}  // namespace stow::server
