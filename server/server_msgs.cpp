#include "server/server_msgs.h"

#include <mutex>

#include "core/computer_key.h"
#include "core/my_hard_disk.h"
#include "network/my_pc_info_api.h"
#include "network/network_pc_api.h"
#include "network/pc_info.h"
#include "network/peer_key.h"
#include "network/peer_model.h"
#include "network/relay_client.h"
#include "network/relay_server.h"
#include "server/account_store.h"
#include "server/link_vouch.h"
#include "server/password_hash.h"
#include "server/relay_store.h"
#include "storage/cloud_registry.h"

namespace stow::server {

namespace {

std::mutex g_backup_all_mu;
std::function<void(const std::string&)> g_backup_all;
std::function<void()> g_copy_resume;
std::function<void(const std::string&, const std::string&, const std::string&)> g_item_copy;

std::string OwnPcID() { return network::PcInfo ? network::PcInfo->PcID.get() : std::string(); }

bool IsMaster() { return network::MyServer && network::MyServer->getIsBeServer(); }

// Copies that were left waiting go now, as a server is back. Not only on the master: the
// server that kept them holds the newer data, also when another became master while it
// was away (a copy never puts older data over newer).
void ResumeCopies() {
  std::function<void()> resume;
  {
    std::lock_guard<std::mutex> lock(g_backup_all_mu);
    resume = g_copy_resume;
  }
  if (resume) resume();
}


network::TMyClient* Client(network::TMyClient* given) { return given ? given : network::MyClient; }

template <class T>
std::unique_ptr<T> Own() {
  auto msg = std::make_unique<T>();
  msg->SetPcID(OwnPcID());
  return msg;
}

// This server's row as the "as_" notices carry it.
template <class T>
std::unique_ptr<T> OwnServerRow() {
  auto msg = Own<T>();
  if (network::PcInfo) {
    msg->PcName = network::PcInfo->PcName.get();
    msg->Ip = network::PcInfo->LanIp.get();
  }
  msg->IsServer = IsMaster();
  msg->AvailableSpace = ReadFirstCloudAvailableSpace();
  return msg;
}

template <class T>
std::unique_ptr<core::TMsgBase> Make() {
  return std::make_unique<T>();
}

}  // namespace

std::string ReadFirstCloudPath() {
  std::vector<std::string> paths = storage::MyCloudInfoReadUtil::ReadCloudPathList();
  return paths.empty() ? std::string() : paths.front();
}

int64_t ReadFirstCloudAvailableSpace() {
  std::string path = ReadFirstCloudPath();
  return path.empty() ? 0 : core::MyHardDisk::getHardDiskFreeSize(path);
}

void SetCloudServerBackupAllHook(std::function<void(const std::string& Account)> hook) {
  std::lock_guard<std::mutex> lock(g_backup_all_mu);
  g_backup_all = std::move(hook);
}

void SetCloudCopyResumeHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(g_backup_all_mu);
  g_copy_resume = std::move(hook);
}

void SetCloudItemCopyHook(
    std::function<void(const std::string& Account, const std::string& OwnerID, const std::string& BackupPath)> hook) {
  std::lock_guard<std::mutex> lock(g_backup_all_mu);
  g_item_copy = std::move(hook);
}

void TServerCloudPathAddMsg::Update() {
  network::TCloudPathAddMsg::Update();
  ResumeCopies();
}

// ---- Computers ----

void TServerPcOnlineMsg::Update() { Run(true); }
void TServerPcBackOnlineMsg::Update() { Run(false); }

void TServerPcOnlineMsg::Run(bool answer) {
  if (PcID.empty()) return;
  AddSenderPc();
  // The master knows which account the computer's link proved; elsewhere the master's
  // relay has checked the notice's account against that link. A notice without one (a
  // "pst_bol") leaves what was vouched before.
  std::string account = IsMaster() ? network::MyServer->ReadLinkAccount(PcID) : Account;
  if (account == kServerAccount) account.clear();
  if (!account.empty()) network::NetworkPcApi::SetAccount(PcID, account);

  network::TMyClient* client = Client(ReplyClient);
  if (client && network::PcInfo) {
    for (const std::string& ip : RelayStore()->ReadServerIpList()) {
      auto server_ip = Own<network::TPcNewServerIpMsg>();
      server_ip->SetServerIp(ip);
      server_ip->ServerKey = core::ComputerKey::OwnKey();
      client->SendMsgToPc(PcID, std::move(server_ip));
    }
    if (answer) {
      auto back = Own<network::TPcBackOnlineMsg>();
      back->SetPcName(network::PcInfo->PcName);
      back->SetLanSocket(network::PcInfo->LanIp, network::PcInfo->LanPort);
      back->SetInternetSocket(network::PcInfo->InternetIp, network::PcInfo->InternetPort);
      client->SendMsgToPc(PcID, std::move(back));
    }
  }
  network::NetworkPcApi::PcOnline(PcID, account);
}

void TServerAdvancePcConnMsg::Update() {
  if (IsMaster() && !Account.empty()) LinkVouchUtil::Add(ConnPcID, Account, AccountIp);
  network::TAdvancePcConnMsg::Update();
}

// ---- Servers ----

void TAccountServerAddBaseMsg::AddServerRow() {
  if (PcID.empty()) return;
  TServerAddParams params;
  params.PcID = PcID;
  params.PcName = PcName;
  params.Ip = Ip;
  params.IsServer = IsServer;
  params.AvailableSpace = AvailableSpace;
  RelayStore()->AddServer(params);
}

void TAccountServerAddBaseMsg::SendAccounts() {
  network::TMyClient* client = Client(ReplyClient);
  if (!client || PcID.empty()) return;
  std::shared_ptr<TRelayStore> store = RelayStore();
  for (const std::string& account : store->ReadAccountList()) {
    // Only the server that announced itself: the account's hash goes nowhere else.
    auto add = std::make_unique<TAccountAddMsg>();
    add->SetAccount(account);
    add->Password = store->ReadPassword(account);
    add->PasswordTime = store->ReadPasswordTime(account);
    add->CopyCount = store->ReadCopyCount(account);
    add->UsedSpace = store->ReadUsedSpace(account);
    add->TotalSpace = store->ReadTotalSpace(account);
    client->SendMsgToPc(PcID, std::move(add));
    for (const std::string& path : store->ReadPathList(account)) {
      auto add_path = std::make_unique<TAccountPathAddMsg>();
      add_path->SetAccount(account);
      add_path->Path = path;
      client->SendMsgToPc(PcID, std::move(add_path));
    }
  }
}

void TAccountServerAddBaseMsg::SendCloudBackupPaths() {
  network::TMyClient* client = Client(ReplyClient);
  std::string cloud_path = ReadFirstCloudPath();
  if (!client || PcID.empty() || cloud_path.empty()) return;
  for (const std::string& owner : storage::MyCloudInfoReadUtil::ReadCloudOwnerList(cloud_path)) {
    for (const auto& item : storage::MyCloudInfoReadUtil::ReadCloudOwnerBackupPathList(cloud_path, owner)) {
      auto add = std::make_unique<network::TNetworkBackupAddCloudMsg>();
      add->SetPcID(owner);
      add->SetBackupPath(item->BackupPath);
      add->SetIsFile(item->IsFile);
      add->SetSpaceInfo(item->FileCount, item->ItemSize);
      add->SetIsSaveDeleted(item->IsSaveDeleted);
      add->SetEncryptInfo(item->IsEncrypted, item->Password, item->PasswordHint);
      add->SetLastBackupTime(item->LastBackupTime);
      add->OwnerKey = network::PeerKeyUtil::ReadKey(owner);
      client->SendMsgToPc(PcID, std::move(add));
    }
  }
}

void TAccountServerAddBaseMsg::SendAll() {
  SendAccounts();
  SendCloudBackupPaths();
}

void TAccountServerAddMsg::Update() {
  if (PcID.empty()) return;
  AddServerRow();
  if (network::TMyClient* client = Client(ReplyClient)) {
    auto back = OwnServerRow<TAccountServerAddBackMsg>();
    client->SendMsgToPc(PcID, std::move(back));
  }
  SendAll();
  ResumeCopies();
}

void TAccountServerAddBackMsg::Update() {
  if (PcID.empty()) return;
  AddServerRow();
  SendAll();
  ResumeCopies();
}

void TAccountServerRemoveMsg::Update() {
  if (!PcID.empty()) RelayStore()->RemoveServer(PcID);
}

// ---- Accounts ----

namespace {
// The account names a notice may change: the servers' own relay account is none.
bool IsUserAccount(const std::string& account) { return !account.empty() && account != kServerAccount; }
}  // namespace

void TAccountAddMsg::Update() {
  if (!IsUserAccount(Account)) return;
  TAccountAddParams params;
  params.Account = Account;
  // Only proven servers send this: the value is a stored form (an older server's may be
  // unmarked, or in the clear, and is read as such).
  params.Password = PasswordHash::StoredForm(Password);
  if (params.Password.empty()) return;
  params.CopyCount = CopyCount;
  params.UsedSpace = UsedSpace;
  params.TotalSpace = TotalSpace;
  params.PasswordTime = PasswordTime;
  RelayStore()->AddAccount(params);
}

void TAccountPathAddMsg::Update() {
  if (IsUserAccount(Account) && !Path.empty()) {
    RelayStore()->AddAccountPath(Account, Path);
    // Items of that path this server already holds count for the account now.
    RelayStore()->RefreshUsedSpace(Account);
  }
}

void TServerAccountSetCopyMsg::Update() {
  if (IsUserAccount(Account)) RelayStore()->SetAccoutCopy(Account, CopyCount);
}

void TServerAccountChangePasswordMsg::Update() {
  if (!IsUserAccount(Account)) return;
  // The master's relay passes this notice on only from a server, and turns a client's
  // change (the password as typed) into the stored form first.
  std::string stored = PasswordHash::StoredForm(Password);
  if (stored.empty()) return;
  // An older master sends no time: its change is one made now.
  std::shared_ptr<TRelayStore> store = RelayStore();
  const int64_t time = PasswordTime > 0 ? PasswordTime : NetworkAccountApi::PasswordTimeAfter(store->ReadPasswordTime(Account));
  store->ChangePassword(Account, stored, time);
}

// ---- Stored items ----

void TServerBackupAddCloudMsg::Update() {
  if (PcID.empty()) return;
  // From a proven server only (the master's relay sees to it): a key already pinned stays.
  if (!OwnerKey.empty()) network::PeerKeyUtil::AdmitKey(PcID, OwnerKey, Account);
  // Whatever folder the sender named: a server keeps what it is told of in its first one.
  const std::string cloud_path = ReadFirstCloudPath();
  const int64_t version_before = storage::MyCloudInfoReadUtil::ReadItemVersion(cloud_path, PcID, BackupPath);
  network::RelayMsgHooks hooks = network::GetRelayMsgHooks();
  if (hooks.CloudAddBackup) {
    network::TCloudAddBackupParams p = CloudAddParams();
    p.CloudPath = cloud_path;
    p.Account = Account;
    p.ItemVersion = ItemVersion;
    hooks.CloudAddBackup(p);
  }
  if (IsUserAccount(Account)) {
    RelayStore()->AddAccountPath(Account, BackupPath);
    RelayStore()->RefreshUsedSpace(Account);
  }
  std::function<void(const std::string&)> backup_all;
  std::function<void(const std::string&, const std::string&, const std::string&)> item_copy;
  {
    std::lock_guard<std::mutex> lock(g_backup_all_mu);
    backup_all = g_backup_all;
    item_copy = g_item_copy;
  }
  if (IsMaster()) {
    if (backup_all) backup_all(Account);
    return;
  }
  // The owner's own notice (a copy's carries a version) raised the version of what it
  // wrote here: the newest data of the item is here, and goes to the other servers.
  if (ItemVersion <= 0 && item_copy && IsUserAccount(Account) &&
      storage::MyCloudInfoReadUtil::ReadItemVersion(cloud_path, PcID, BackupPath) > version_before)
    item_copy(Account, PcID, BackupPath);
}

void TServerBackupRemoveCloudMsg::Update() {
  if (PcID.empty()) return;
  network::RelayMsgHooks hooks = network::GetRelayMsgHooks();
  if (hooks.CloudRemoveBackup) hooks.CloudRemoveBackup(ReadFirstCloudPath(), PcID, BackupPath);
  if (IsUserAccount(Account)) {
    RelayStore()->RemoveAccountPath(Account, BackupPath);
    RelayStore()->RefreshUsedSpace(Account);
  }
}

// ---- Factories ----

std::unique_ptr<core::TMsgBase> TServerPcStatusMsgFactory::get() {
  if (MsgType == "pst_ol") {
    auto msg = std::make_unique<TServerPcOnlineMsg>();
    msg->ReplyClient = client_;
    return msg;
  }
  if (MsgType == "pst_bol") {
    auto msg = std::make_unique<TServerPcBackOnlineMsg>();
    msg->ReplyClient = client_;
    return msg;
  }
  if (MsgType == "pst_Ofl") return Make<network::TPcOfflineMsg>();
  if (MsgType == "pst_hb") return Make<network::TPcHeartBeatMsg>();
  return nullptr;
}

std::unique_ptr<core::TMsgBase> TServerAdvanceConnMsgFactory::get() {
  return MsgType == "ap_" ? Make<TServerAdvancePcConnMsg>() : nullptr;
}

std::unique_ptr<core::TMsgBase> TServerNetworkBackupMsgFactory::get() {
  if (MsgType == "nb_abi") return Make<TServerBackupAddCloudMsg>();
  if (MsgType == "nb_rbi") return Make<TServerBackupRemoveCloudMsg>();
  if (MsgType == "nb_ari") return Make<TServerBackupAddRestoreMsg>();
  if (MsgType == "nb_aci") return Make<TServerCloudPathAddMsg>();
  return network::TNetworkBackupMsgFactory::get();
}

std::unique_ptr<core::TMsgBase> TAccountServerMsgFactory::get() {
  if (MsgType == "as_as") {
    auto msg = std::make_unique<TAccountServerAddMsg>();
    msg->ReplyClient = client_;
    return msg;
  }
  if (MsgType == "as_asb") {
    auto msg = std::make_unique<TAccountServerAddBackMsg>();
    msg->ReplyClient = client_;
    return msg;
  }
  if (MsgType == "as_rs") return Make<TAccountServerRemoveMsg>();
  return nullptr;
}

std::unique_ptr<core::TMsgBase> TServerAccountSyncMsgFactory::get() {
  if (MsgType == "acs_aa") return Make<TAccountAddMsg>();
  if (MsgType == "acs_aap") return Make<TAccountPathAddMsg>();
  if (MsgType == "acs_scc") return Make<TServerAccountSetCopyMsg>();
  if (MsgType == "acs_ai") return Make<TServerAccountInfoMsg>();
  if (MsgType == "acs_cp") return Make<TServerAccountChangePasswordMsg>();
  return nullptr;
}

void AddServerClientMsgFactories(core::TMsgFactoryList& list, network::TMyClient* client) {
  list.Add(std::make_unique<TServerPcStatusMsgFactory>(client));
  list.Add(std::make_unique<TServerAdvanceConnMsgFactory>());
  list.Add(std::make_unique<TServerNetworkBackupMsgFactory>());
  list.Add(std::make_unique<TAccountServerMsgFactory>(client));
  list.Add(std::make_unique<TServerAccountSyncMsgFactory>());
}

}  // namespace stow::server
