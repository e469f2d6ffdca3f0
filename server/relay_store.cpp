/*
 * Forwards account calls, server-list calls and the state save to the facades that do the work,
 * and keeps the one process-wide object through which callers reach them. The forwarding methods
 * hold no state and take no lock of their own. The shared pointer is the only state here:
 * SetRelayStore replaces it, and RelayStore hands it out, making a default object when it is null.
 */
#include "server/relay_store.h"

#include <mutex>

#include "core/xml_state.h"

namespace stow::server {

namespace {
// Guards only the pointer g_store. Calls made on the store run outside it.
std::mutex g_store_mu;
std::shared_ptr<TRelayStore> g_store;
}  // namespace

void TRelayStore::AddAccount(const TAccountAddParams& params) { NetworkAccountApi::AddAccount(params); }
void TRelayStore::AddAccountPath(const std::string& Account, const std::string& BackupPath) {
  NetworkAccountApi::AddAccountPath(Account, BackupPath);
}
void TRelayStore::RemoveAccountPath(const std::string& Account, const std::string& BackupPath) {
  NetworkAccountApi::RemoveAccountPath(Account, BackupPath);
}
void TRelayStore::SetAccoutCopy(const std::string& Account, int32_t CopyCount) {
  NetworkAccountApi::SetAccoutCopy(Account, CopyCount);
}
bool TRelayStore::ChangePassword(const std::string& Account, const std::string& Password, int64_t PasswordTime) {
  return NetworkAccountApi::ChangePassword(Account, Password, PasswordTime);
}
void TRelayStore::SetAccountIsOnline(const std::string& Account, bool IsOnline) {
  NetworkAccountApi::SetAccountIsOnline(Account, IsOnline);
}
std::vector<std::string> TRelayStore::ReadAccountList() { return MyAccountReadUtil::ReadAccountList(); }
std::string TRelayStore::ReadPassword(const std::string& Account) { return MyAccountReadUtil::ReadPassword(Account); }
int64_t TRelayStore::ReadPasswordTime(const std::string& Account) {
  return MyAccountReadUtil::ReadPasswordTime(Account);
}
int32_t TRelayStore::ReadCopyCount(const std::string& Account) { return MyAccountReadUtil::ReadCopyCount(Account); }
int64_t TRelayStore::ReadUsedSpace(const std::string& Account) { return MyAccountReadUtil::ReadUsedSpace(Account); }
int64_t TRelayStore::ReadTotalSpace(const std::string& Account) { return MyAccountReadUtil::ReadTotalSpace(Account); }
std::vector<std::string> TRelayStore::ReadPathList(const std::string& Account) {
  return MyAccountReadUtil::ReadPathList(Account);
}
bool TRelayStore::ReadAccountPathExist(const std::string& Account, const std::string& BackupPath) {
  return MyAccountReadUtil::ReadAccountPathExist(Account, BackupPath);
}
void TRelayStore::RefreshUsedSpace(const std::string& Account) { NetworkAccountApi::RefreshUsedSpace(Account); }
bool TRelayStore::SaveAndWait() { return core::MyXmlSaveAutoApi::SaveAndWait(); }
void TRelayStore::AddServer(const TServerAddParams& params) { NetworkAccountServerApi::AddServer(params); }
void TRelayStore::RemoveServer(const std::string& PcID) { NetworkAccountServerApi::RemoveServer(PcID); }
std::vector<std::string> TRelayStore::ReadServerIpList() { return NetworkAccountServerApi::ReadServerIpList(); }
// Takes the ids from one copy of the list, in list order. ReadServerIpList makes a separate read,
// so if the list changes between the two calls, the same index may name different servers.
std::vector<std::string> TRelayStore::ReadServerPcIDList() {
  std::vector<std::string> ids;
  for (const TServerAddParams& row : NetworkAccountServerApi::ReadServerList()) ids.push_back(row.PcID);
  return ids;
}

void SetRelayStore(std::shared_ptr<TRelayStore> store) {
  std::lock_guard<std::mutex> lock(g_store_mu);
  // Drops the previous store while the lock is held. If this was its last reference, its
  // destructor runs here and must not call RelayStore, as the mutex is not recursive.
  g_store = std::move(store);
}

std::shared_ptr<TRelayStore> RelayStore() {
  std::lock_guard<std::mutex> lock(g_store_mu);
  // Checked and filled under one lock, so concurrent first callers get the same object.
  if (!g_store) g_store = std::make_shared<TRelayStore>();
  return g_store;
}

}  // namespace stow::server
