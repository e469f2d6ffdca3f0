#include "network/relay_msgs.h"

#include <atomic>
#include <mutex>

#include "core/shared_helpers.h"
#include "network/account_copy_count.h"
#include "network/contact_queues.h"
#include "network/my_pc_info_api.h"
#include "network/password_change_wait.h"
#include "network/pc_info.h"
#include "network/peer_key.h"
#include "network/peer_model.h"

namespace stow::network {
namespace {

std::mutex g_hooks_mu;
RelayMsgHooks g_hooks;
TRelayContactSink g_contact_sink;
// Plain pointers, set before main by the modules that install them.
std::atomic<TRelayReplyLinkReader> g_reply_link{nullptr};
std::atomic<TRelayForwardLinkReader> g_forward_link{nullptr};

TRelayReplyLink* DefaultReplyLink() {
  TRelayReplyLinkReader reader = g_reply_link.load();
  return reader ? reader() : nullptr;
}

TRelayForwardLink* DefaultForwardLink() {
  TRelayForwardLinkReader reader = g_forward_link.load();
  return reader ? reader() : nullptr;
}

void AddContact(std::unique_ptr<TMasterSendInfo> job) {
  TRelayContactSink sink;
  {
    std::lock_guard<std::mutex> lock(g_hooks_mu);
    sink = g_contact_sink;
  }
  if (sink) {
    sink(std::move(job));
  } else if (MyMasterSendHandler) {
    MyMasterSendHandler->AddMasterSend(std::move(job));
  }
}

std::string OwnPcID() { return PcInfo ? PcInfo->PcID.get() : std::string(); }

bool IsLoggedIn() { return PcInfo && PcInfo->IsLogin; }

// Whether what a notice says of accounts may be believed: only a server program's relay
// checks it against the sender's login, and a client-run relay vouches for nothing.
bool FromProvenServer(TRelayReplyLink* link) {
  if (!link) link = DefaultReplyLink();
  return IsLoggedIn() && link && link->getIsProvenServerLink();
}

// Steps 1 and 3 of an online notice share the contact check: a computer whose address is
// not confirmed yet gets a confirm-connect job for the addresses it announced.
void AddOnlinePc(const TPcOnlineMsgBase& msg) {
  NetworkPcApi::AddItem(msg.PcID, msg.PcName);
  if (MyNetPcInfoReadUtil::ReadIsConnect(msg.PcID)) return;
  auto job = std::make_unique<TMasterSendConfirmConnectInfo>(msg.PcID, msg.LanIp, msg.LanPort);
  job->SetInternetSocket(msg.InternetIp, msg.InternetPort);
  AddContact(std::move(job));
}

std::string DesItemID(const TCloudPathChangeMsg& msg) {
  return core::NetworkDesItemUtil::getDesItemID(msg.PcID, msg.CloudPath);
}

// A new message of the one class among |Msgs| whose type text is |type|; null when none.
template <class... Msgs>
std::unique_ptr<core::TMsgBase> MakeOfType(const std::string& type) {
  std::unique_ptr<core::TMsgBase> msg;
  ((type == Msgs::MsgTypeText() && (msg = std::make_unique<Msgs>(), true)) || ...);
  return msg;
}

// A new message of class |Msg| that knows the link it came from.
template <class Msg>
std::unique_ptr<core::TMsgBase> FromLink(TRelayReplyLink* client) {
  auto msg = std::make_unique<Msg>();
  msg->ReplyClient = client;
  return msg;
}

}  // namespace

void SetRelayMsgHooks(RelayMsgHooks hooks) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_hooks = std::move(hooks);
}
RelayMsgHooks GetRelayMsgHooks() {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  return g_hooks;
}

void SetDefaultRelayReplyLink(TRelayReplyLinkReader reader) { g_reply_link.store(reader); }
void SetDefaultRelayForwardLink(TRelayForwardLinkReader reader) { g_forward_link.store(reader); }

void SetRelayContactSink(TRelayContactSink sink) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_contact_sink = std::move(sink);
}

// ---- Computers ----

void TPcOnlineMsgBase::Update() {
  // A notice without a sender would add a nameless computer to the table.
  if (PcID.empty()) return;
  AddOnlinePc(*this);
  NetworkPcApi::PcOnline(PcID);
}

void TPcOnlineMsgBase::AddSenderPc() { AddOnlinePc(*this); }

void TPcOnlineMsg::Update() {
  if (PcID.empty()) return;
  AddOnlinePc(*this);
  // Storage grants same-account reads on this. Recorded before the computer counts as
  // online, since going online makes storage tell it what is stored for it.
  if (FromProvenServer(ReplyClient) && !Account.empty()) NetworkPcApi::SetAccount(PcID, Account);

  TRelayReplyLink* client = ReplyClient ? ReplyClient : DefaultReplyLink();
  if (client && PcInfo) {
    auto back = std::make_unique<TPcBackOnlineMsg>();
    back->SetPcID(PcInfo->PcID);
    back->SetPcName(PcInfo->PcName);
    back->SetLanSocket(PcInfo->LanIp, PcInfo->LanPort);
    back->SetInternetSocket(PcInfo->InternetIp, PcInfo->InternetPort);
    // A server that came back while this computer stayed linked hears its account from the
    // answer (the master checks it against the link's login) and so tells what it stores of
    // the account.
    if (FromProvenServer(client)) back->SetAccount(PcInfo->Account);
    client->SendMsgToPc(PcID, std::move(back));
  }
  NetworkPcApi::PcOnline(PcID);
}

void TPcNewServerIpMsg::Update() {
  if (PcID.empty() || ServerKey.empty() || !FromProvenServer(ReplyClient)) return;
  TRelayReplyLink* link = ReplyClient ? ReplyClient : DefaultReplyLink();
  PeerKeyUtil::TakeVouchedKey(PcID, ServerKey, link ? link->getLinkServerPcID() : std::string());
}

void TPcOfflineMsg::Update() { NetworkPcApi::PcOffline(PcID); }

void TAdvancePcConnMsg::Update() {
  if (ConnPcID.empty()) return;
  NetworkPcApi::AddItem(ConnPcID, ConnPcName);
  auto job = std::make_unique<TMasterSendInternetPingInfo>(ConnPcID, LanIp, LanPort);
  job->SetInternetSocket(InternetIp, InternetPort);
  AddContact(std::move(job));
}

// ---- Storage folders and stored items ----

void TCloudPathAddMsg::Update() {
  const RelayMsgHooks& h = GetRelayMsgHooks();
  std::string id = DesItemID(*this);
  if (h.AddNetworkDes) h.AddNetworkDes(id, AvailableSpace);
  if (h.RestoreDesAddNetwork) h.RestoreDesAddNetwork(id);
}

void TCloudPathSetAvailableSpaceMsg::Update() {
  // Every heartbeat comes back to its sender; its own folders are not destinations.
  if (PcID == OwnPcID()) return;
  const RelayMsgHooks& h = GetRelayMsgHooks();
  if (h.SetNetworkAvailableSpace) h.SetNetworkAvailableSpace(DesItemID(*this), AvailableSpace);
}

void TCloudPathRemoveMsg::Update() {
  const RelayMsgHooks& h = GetRelayMsgHooks();
  std::string id = DesItemID(*this);
  // A destination that still holds backup items stays, shown as offline.
  bool has_backup = h.ReadDesHasBackup && h.ReadDesHasBackup(id);
  if (!has_backup && h.RemoveNetworkDes) h.RemoveNetworkDes(id);
  if (h.RestoreDesRemoveNetwork) h.RestoreDesRemoveNetwork(id);
}

void TNetworkBackupRemoveCloudMsg::Update() {
  const RelayMsgHooks& h = GetRelayMsgHooks();
  if (h.CloudRemoveBackup) h.CloudRemoveBackup(CloudPath, PcID, BackupPath);
}

TCloudAddBackupParams TNetworkBackupAddCloudMsg::CloudAddParams() const {
  TCloudAddBackupParams p;
  p.CloudPath = CloudPath;
  p.BackupPath = BackupPath;
  p.OwnerID = PcID;
  // The owner's account goes on with the item's announcement, from a proven server's relay
  // only; elsewhere it is a bare claim, and computers without an account would drop the
  // announcement.
  if (FromProvenServer(ReplyClient)) p.Account = Account;
  p.IsFile = IsFile;
  p.FileCount = FileCount;
  p.FileSpace = FileSize;
  p.LastDateTime = LastBackupTime;
  p.IsSaveDeleted = IsSaveDeleted;
  p.IsEncrypted = IsEncrypted;
  p.Password = Password;
  p.PasswordHint = PasswordHint;
  p.DesPcID = DesPcID;
  return p;
}

void TNetworkBackupAddCloudMsg::Update() {
  const RelayMsgHooks& h = GetRelayMsgHooks();
  if (h.CloudAddBackup) h.CloudAddBackup(CloudAddParams());
}

void TCloudBackupAddRestoreMsg::Update() {
  std::string own_account = PcInfo ? PcInfo->Account.get() : std::string();
  if (Account != own_account) return;
  // Unless a proven server vouches for the account, no storage computer lets this one read
  // another owner's items.
  if (!FromProvenServer(ReplyClient) && OwnerID != OwnPcID()) return;
  // A row for this computer's own item offers data to restore onto it: only from the
  // storage computer the item names, or from a server it is linked to (which may hold a
  // copy), never from any computer that names its account.
  if (OwnerID == OwnPcID() && !IsFromOwnItemsStorage()) return;
  AddRestoreItem();
}

bool TCloudBackupAddRestoreMsg::IsFromOwnItemsStorage() const {
  if (PcID.empty()) return false;
  if (PcID == OwnPcID()) return true;
  const RelayMsgHooks h = GetRelayMsgHooks();
  if (h.ReadDesHasItem && h.ReadDesHasItem(DesItemID(*this), BackupPath)) return true;
  if (!FromProvenServer(ReplyClient)) return false;
  TRelayReplyLink* link = ReplyClient ? ReplyClient : DefaultReplyLink();
  const std::string login_server = PcInfo ? PcInfo->LoginServerPcID.get() : std::string();
  return (link && PcID == link->getLinkServerPcID()) || PcID == login_server;
}

void TCloudBackupAddRestoreMsg::AddRestoreItem() {
  const RelayMsgHooks& h = GetRelayMsgHooks();
  if (!h.RestoreItemAddNetwork) return;
  TRestoreAddParams p;
  p.DesItemID = DesItemID(*this);
  p.BackupPath = BackupPath;
  p.OwnerID = OwnerID;
  p.OwnerName = OwnerName;
  p.IsFile = IsFile;
  p.FileCount = FileCount;
  p.ItemSize = FileSize;
  p.LastBackupTime = LastBackupTime;
  p.IsSaveDeleted = IsSaveDeleted;
  p.IsEncrypted = IsEncrypted;
  p.Password = Password;
  p.PasswordHint = PasswordHint;
  // Versions are the servers' word.
  if (FromProvenServer(ReplyClient)) p.ItemVersion = ItemVersion;
  h.RestoreItemAddNetwork(p);
}

void TCloudBackupRemoveRestoreMsg::Update() {
  const RelayMsgHooks& h = GetRelayMsgHooks();
  if (h.RestoreItemRemoveNetwork) h.RestoreItemRemoveNetwork(DesItemID(*this), BackupPath, OwnerID);
}

// ---- Accounts ----

void TAccountInfoMsg::Update() {
  // Only a server program's relay keeps others from sending this.
  if (!FromProvenServer(ReplyClient)) return;
  NetworkAccountApi::SetLocalCopyCount(CopyCount);
}

void TAccountChangePasswordResultMsg::Update() {
  if (!FromProvenServer(ReplyClient)) return;
  PasswordChangeWait::TakeAnswer(ChangeID, Account, Result);
}

// ---- Relay execution on the master ----

void TSendClientMsg::Update() {
  TRelayForwardLink* server = LinkServer ? LinkServer : DefaultForwardLink();
  if (!server) return;
  server->ForwardToPc(TargetPcID, SendMsgStr, FromLink ? &LinkPcID : nullptr);
}

void TSendClientAllMsg::Update() {
  TRelayForwardLink* server = LinkServer ? LinkServer : DefaultForwardLink();
  if (!server) return;
  server->ForwardToAll(SendMsgStr, FromLink ? &LinkPcID : nullptr);
}

// ---- Factories ----

TClientSendMsgFactory::TClientSendMsgFactory(TRelayForwardLink* server, std::string link_pc_id)
    : core::TMsgFactory("SendClientMsg"), server_(server), link_pc_id_(std::move(link_pc_id)) {}

std::unique_ptr<core::TMsgBase> TClientSendMsgFactory::get() {
  std::unique_ptr<TSendClientMsgBase> msg;
  if (MsgType == TSendClientMsg::MsgTypeText()) {
    msg = std::make_unique<TSendClientMsg>();
  } else if (MsgType == TSendClientAllMsg::MsgTypeText()) {
    msg = std::make_unique<TSendClientAllMsg>();
  } else {
    return nullptr;
  }
  // Whatever a factory builds was read from a link, so it is always checked against one.
  msg->LinkServer = server_;
  msg->FromLink = true;
  msg->LinkPcID = link_pc_id_;
  return msg;
}

TPcStatusMsgFactory::TPcStatusMsgFactory(TRelayReplyLink* client) : core::TMsgFactory("pst_"), client_(client) {}

std::unique_ptr<core::TMsgBase> TPcStatusMsgFactory::get() {
  if (MsgType == TPcOnlineMsg::MsgTypeText()) return FromLink<TPcOnlineMsg>(client_);
  if (MsgType == TPcNewServerIpMsg::MsgTypeText()) return FromLink<TPcNewServerIpMsg>(client_);
  return MakeOfType<TPcBackOnlineMsg, TPcOfflineMsg, TPcHeartBeatMsg>(MsgType);
}

std::unique_ptr<core::TMsgBase> TAdvanceConnMsgFactory::get() { return MakeOfType<TAdvancePcConnMsg>(MsgType); }

std::unique_ptr<core::TMsgBase> TNetworkBackupMsgFactory::get() {
  if (MsgType == TNetworkBackupAddCloudMsg::MsgTypeText()) return FromLink<TNetworkBackupAddCloudMsg>(client_);
  if (MsgType == TCloudBackupAddRestoreMsg::MsgTypeText()) return FromLink<TCloudBackupAddRestoreMsg>(client_);
  return MakeOfType<TCloudPathAddMsg, TCloudPathRemoveMsg, TCloudPathSetAvailableSpaceMsg,
                    TNetworkBackupRemoveCloudMsg, TCloudBackupRemoveRestoreMsg,
                    TBackupItemBackConnMsg, TBackupItemBackConnBusyMsg, TBackupItemBackConnErrorMsg,
                    TRestoreItemBackConnMsg, TRestoreItemBackConnBusyMsg, TRestoreItemBackConnErrorMsg>(MsgType);
}

std::unique_ptr<core::TMsgBase> TAccountSyncMsgFactory::get() {
  // "acs_cp" is for the server program: a client never runs it.
  if (MsgType == TAccountInfoMsg::MsgTypeText()) return FromLink<TAccountInfoMsg>(client_);
  if (MsgType == TAccountChangePasswordResultMsg::MsgTypeText())
    return FromLink<TAccountChangePasswordResultMsg>(client_);
  return MakeOfType<TAccountSetCopyAccountMsg>(MsgType);
}

void AddServerMsgFactories(core::TMsgFactoryList& list, TRelayForwardLink* server, const std::string& link_pc_id) {
  list.Add(std::make_unique<TClientSendMsgFactory>(server, link_pc_id));
}

void AddClientMsgFactories(core::TMsgFactoryList& list, TRelayReplyLink* client) {
  list.Add(std::make_unique<TPcStatusMsgFactory>(client));
  list.Add(std::make_unique<TAdvanceConnMsgFactory>());
  list.Add(std::make_unique<TNetworkBackupMsgFactory>(client));
  list.Add(std::make_unique<TAccountSyncMsgFactory>(client));
}

}  // namespace stow::network
