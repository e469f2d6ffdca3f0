#include "server/server_relay.h"

#include <ctime>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/computer_key.h"
#include "core/daily_log.h"
#include "core/peer_log.h"
#include "core/my_hard_disk.h"
#include "core/security_proof.h"
#include "core/shared_helpers.h"
#include "core/string_cipher.h"
#include "core/system_integration.h"
#include "network/contact_dialogues.h"
#include "network/network_events.h"
#include "network/pc_info.h"
#include "network/peer_key.h"
#include "network/peer_model.h"
#include "network/proven_keys.h"
#include "network/relay_client.h"
#include "network/relay_dialogue.h"
#include "network/relay_msgs.h"
#include "network/source_penalty.h"
#include "network/source_places.h"
#include "server/account_signup.h"
#include "server/account_store.h"
#include "server/key_change_xml.h"
#include "server/link_vouch.h"
#include "server/password_hash.h"
#include "server/relay_store.h"
#include "server/server_msgs.h"
#include "storage/cloud_file_handler.h"
#include "storage/cloud_ops.h"
#include "storage/cloud_registry.h"
#include "faces/server_faces.h"

namespace stow::server {

namespace {

constexpr int kChallengeWaitSeconds = 60;

std::mutex g_hint_mu;
bool g_hint_logged = false;
std::string g_secret_hint_logged;  // the hint last written, empty while none is due

std::string OwnPcID() { return network::PcInfo ? network::PcInfo->PcID.get() : std::string(); }

bool IsServerLink(const network::TRelayLinkInfo& link) { return link.Account == kServerAccount; }

bool IsServerOnlyType(const std::string& type) {
  return type.rfind("as_", 0) == 0 || type == "acs_aa" || type == "acs_aap" || type == "acs_ai" ||
         type == "acs_cpr" || type == "pst_as" || type == "nb_fcn";
}

// What only servers may hear: every account with its password hash, and the servers'
// own notices.
bool IsServerOnlyDelivery(const std::string& type) {
  return type == "acs_aa" || type == "acs_aap" || type == "nb_fcn";
}

// Texts from a peer go to the log on one line and cut short.
std::string LogText(const std::string& text) {
  std::string out = network::RelayDialogue::OneLine(text.substr(0, 64));
  return text.size() > 64 ? out + "..." : out;
}

bool Refuse(const network::TRelayLinkInfo& from, const std::string& type, const std::string& why) {
  core::PeerLog::Write(from.Ip, "Relay: dropped \"" + LogText(type) + "\" from " + LogText(from.PcID) + ": " + why);
  return false;
}

// A password change reaches every server of the cloud as its stored form: the master hashes
// a client's change once, keeps it in its own state file, and only then sends it to every
// server link (its own included, which finds it made) and answers the client ("acs_cpr"),
// so each holds the new password, also after a failover, and a client never uses a password
// that a restarted master lost. A server takes "acs_cp" as a stored form because only a
// server's link, or this step, ever gets one through.
namespace PasswordSync {

bool MayDeliver(const network::TRelayLinkInfo& to, const core::TMsgInfo& carried) {
  return carried.MsgType != "acs_cp" || IsServerLink(to);
}

// The change of |typed| made here and saved, as |change| carries it on; false when it was
// not made, or could not be saved (then it is undone).
bool MakeChange(const network::TRelayLinkInfo& from, const network::TAccountChangePasswordMsg& typed,
                network::TAccountChangePasswordMsg& change) {
  const std::string stored = PasswordHash::Hash(typed.Password);
  if (stored.empty()) {
    core::WriteLog("Relay: the password change of " + LogText(from.PcID) + " could not be hashed; not made");
    return false;
  }
  std::shared_ptr<TRelayStore> store = RelayStore();
  const std::string before = store->ReadPassword(typed.Account);
  change.SetAccount(typed.Account);
  change.SetPassword(stored);
  change.PasswordTime = NetworkAccountApi::PasswordTimeAfter(store->ReadPasswordTime(typed.Account));
  if (!store->ChangePassword(typed.Account, stored, change.PasswordTime)) return false;
  if (store->SaveAndWait()) return true;
  core::WriteLog("Relay: the state file could not be saved; the password change of " + LogText(from.PcID) +
                 " is undone");
  // The old password again, as the later one, unless another change came meanwhile.
  if (store->ReadPassword(typed.Account) == stored)
    store->ChangePassword(typed.Account, before, NetworkAccountApi::PasswordTimeAfter(change.PasswordTime));
  return false;
}

// True when |carried| was a client's change (it then goes no further as typed).
bool TakeClientChange(network::TMyServer& server, const network::TRelayLinkInfo& from, const core::TMsgInfo& carried) {
  if (carried.MsgType != "acs_cp" || IsServerLink(from)) return false;
  network::TAccountChangePasswordMsg typed;
  typed.SetMsgStr(carried.MsgStr);
  network::TAccountChangePasswordMsg change;
  const bool made = MakeChange(from, typed, change);
  if (made) server.ForwardToAll(change.getMsg(), nullptr);
  network::TAccountChangePasswordResultMsg answer;
  answer.SetAccount(typed.Account);
  answer.ChangeID = typed.ChangeID;
  answer.Result = made ? "Completed" : "Failed";
  server.ForwardToPc(from.PcID, answer.getMsg(), nullptr);
  return true;
}

}  // namespace PasswordSync

// The master's end.
class TServerRelayServerVariant : public network::TRelayServerVariant {
 public:
  std::optional<std::string> BindLink(network::TcpSocket* socket, const std::string& PcID,
                                      const network::TRelayLinkProof* proof) override {
    std::string entered = network::MySocketUtil::RevJsonStr(socket);  // "Account_Enter"
    if (proof) return proof->Account;
    // A stranger's link that ends refused marks its address, as a contact's does.
    const bool known = network::SourceOf(*socket).IsKnown;
    auto failed = [&](const std::string& why) {
      if (!known) network::SourcePenalties().Failed(socket->RemoteIp(), why);
      return std::nullopt;
    };
    // Without a login on this socket only the servers' account can be proved, by the
    // security-id check, or a login that another server of the cloud vouched for; nobody
    // links unbound.
    if (entered != kServerAccount) {
      if (LinkVouchUtil::Take(PcID, entered, socket->PeerKey())) return entered;
      core::PeerLog::Write(socket->RemoteIp(), "Relay: refused the link of " + LogText(PcID) + ": no login on it");
      return failed("a link without a login");
    }
    if (!known && network::SourcePenalties().IsWaiting(socket->RemoteIp())) {
      core::PeerLog::Write(socket->RemoteIp(), "Relay: refused the link of " + LogText(PcID) +
                                                   " as a server for now: its address's contacts keep failing");
      return std::nullopt;
    }
    // A fresh challenge on every link, so that no earlier answer serves again. Without a
    // security id or link secret only this server's own link proves the process's own.
    namespace P = core::SecurityProof;
    const std::string cloud_id = core::ReadCloudID();
    const std::string own_id = cloud_id.empty() ? P::ProcessID() : cloud_id;
    const std::string secret = core::ReadServerLinkSecret();
    const std::string own_secret = secret.empty() ? P::ProcessID() : secret;
    const std::string binding = P::ConnectionBinding(*socket, false);
    const std::string challenge = P::NewProofChallenge(own_id, binding);
    if (challenge.empty() || own_id.empty() || own_secret.empty()) return std::nullopt;
    network::MySocketUtil::SendJsonStr(socket, "RandomNumStr", challenge);
    // Read with an explicit wait: that read never copies the line to the receive log.
    std::string reply =
        network::MySocketUtil::ReadMsgToMsgStr(network::MySocketUtil::RevData(socket, kChallengeWaitSeconds));
    P::TReplyCheck check = P::CheckReply(reply, challenge, own_id, binding, own_secret);
    if (cloud_id.empty() && check.Result != "OK") check.Result = "NotSet";
    // The id alone is what every client of the cloud holds: a server link needs the secret.
    if (check.Result == "OK" && !check.IsServerRound) check.Result = "NotMatch";
    network::MySocketUtil::SendJsonStr(socket, "SecurityIDResult",
                                       P::ResultText(check, challenge, own_id, binding, own_secret));
    if (check.Result == "OK" &&
        !network::ProveServerAsReceiver(socket, check, challenge, own_secret, kChallengeWaitSeconds))
      check.Result = "NotMatch";
    if (check.Result == "OK") {
      network::ProvenKeys::Record(socket->PeerKey(), !cloud_id.empty(), !cloud_id.empty() && !secret.empty());
      return std::string(kServerAccount);
    }
    core::PeerLog::Write(socket->RemoteIp(), "Relay: refused the link of " + LogText(PcID) +
                                                 " as a server: security id or link secret " + LogText(check.Result));
    if (cloud_id.empty()) LogCloudIdHint();
    if (secret.empty()) LogServerSecretHint();
    return failed("a server's link refused");
  }

  void LinkAdded(network::TMyServer& server, const network::TRelayLinkInfo& link) override {
    if (link.Account.empty()) return;
    if (!IsServerLink(link)) RefreshOnline(server, link.Account);
    network::TAccountInfoMsg info;
    info.SetCopyCount(IsServerLink(link) ? 0 : RelayStore()->ReadCopyCount(link.Account));
    server.ForwardToPc(link.PcID, info.getMsg(), nullptr);
  }

  void LinkRemoved(network::TMyServer& server, const network::TRelayLinkInfo& link) override {
    if (!link.Account.empty() && !IsServerLink(link)) RefreshOnline(server, link.Account);
    if (!IsServerLink(link) || !server.getIsBeServer()) return;
    TAccountServerRemoveMsg removed;
    removed.SetPcID(link.PcID);
    server.ForwardToAll(removed.getMsg(), nullptr);
  }

  bool MayForward(network::TMyServer& server, const network::TRelayLinkInfo& from,
                  const core::TMsgInfo& carried) override {
    return ServerRelayRules::MayForward(from, carried, &server);
  }
  bool MayDeliver(const network::TRelayLinkInfo& to, const core::TMsgInfo& carried) override {
    return PasswordSync::MayDeliver(to, carried) && ServerRelayRules::MayDeliver(to, carried);
  }
  // A server of the cloud proved the link secret; its storage-folder watcher tells every
  // change of a busy folder to all, and a server that joins hears every account and item.
  bool IsRelayBounded(const network::TRelayLinkInfo& from) override { return !IsServerLink(from); }
  bool TakeOver(network::TMyServer& server, const network::TRelayLinkInfo& from,
                const core::TMsgInfo& carried) override {
    return PasswordSync::TakeClientChange(server, from, carried);
  }

 private:
  // An account is online while any of its links is up. Each change reads the table after
  // its own link came or went, one at a time, so the last mark set is the table's.
  void RefreshOnline(network::TMyServer& server, const std::string& account) {
    std::lock_guard<std::mutex> lock(online_mu_);
    RelayStore()->SetAccountIsOnline(account, server.HasAccountLink(account));
  }

  std::mutex online_mu_;
};

// This computer's end.
class TServerRelayClientVariant : public network::TRelayClientVariant {
 public:
  std::string EnterAccount() override { return kServerAccount; }
  void AddFactories(core::TMsgFactoryList& list, network::TMyClient* client) override {
    AddServerClientMsgFactories(list, client);
  }

  void Announce(network::TMyClient& client) override {
    if (!network::PcInfo) return;
    const network::TPcInfo& own = *network::PcInfo;
    // "pst_ol" to all, itself included: every linked computer, a client of the cloud as
    // much as another server, learns that this server is back, marks its storage folder
    // online and answers, so this server tells it what it stores. A server leaves the
    // account empty.
    auto online = std::make_unique<network::TPcOnlineMsg>();
    online->SetPcID(own.PcID);
    online->SetPcName(own.PcName);
    online->SetLanSocket(own.LanIp, own.LanPort);
    online->SetInternetSocket(own.InternetIp, own.InternetPort);
    client.SendMsgToAll(std::move(online));
    auto add = std::make_unique<TAccountServerAddMsg>();
    add->SetPcID(own.PcID);
    add->PcName = own.PcName.get();
    add->Ip = own.LanIp.get();
    add->IsServer = network::MyServer && network::MyServer->getIsBeServer();
    add->AvailableSpace = ReadFirstCloudAvailableSpace();
    client.SendMsgToAll(std::move(add));
    auto server_ip = std::make_unique<network::TPcNewServerIpMsg>();
    server_ip->SetPcID(own.PcID);
    server_ip->SetServerIp(own.LanIp);
    server_ip->ServerKey = core::ComputerKey::OwnKey();
    client.SendMsgToAll(std::move(server_ip));
  }
};

// A member of a relayed notice read as its receivers read it.
template <class T, class M>
M ReadMember(const std::string& msg_str, M T::*member) {
  T msg;
  msg.SetMsgStr(msg_str);
  return msg.*member;
}

// A storage computer announces an item it keeps for another computer under the owner's
// account: accepted when the owner's own link is bound to that account, so a sender still
// names no account that neither it nor the item's owner logged in to.
bool IsOwnersLinkAccount(const core::TMsgInfo& carried, const std::string& named, network::TMyServer* server) {
  if (carried.MsgType != "nb_ari" || !server || named == kServerAccount) return false;
  const std::string owner = ReadMember(carried.MsgStr, &network::TCloudBackupAddRestoreMsg::OwnerID);
  return !owner.empty() && server->ReadLinkAccount(owner) == named;
}

// A server's "pst_as" tells of its own key, the one of its link, or of none.
bool IsOwnKeyTold(const network::TRelayLinkInfo& from, const core::TMsgInfo& carried) {
  if (carried.MsgType != network::TPcNewServerIpMsg::MsgTypeText()) return true;
  network::TPcNewServerIpMsg told;
  told.SetMsgStr(carried.MsgStr);
  if (told.ServerKey.empty()) return true;
  if (told.PcID != from.PcID) return false;
  // This server's own link carries its own key, which is pinned for no id.
  if (from.PcID == OwnPcID()) return told.ServerKey == core::ComputerKey::OwnKey();
  return network::PeerKeyUtil::IsPinned(from.PcID, told.ServerKey);
}

}  // namespace

namespace ServerRelayRules {

bool MayForward(const network::TRelayLinkInfo& from, const core::TMsgInfo& carried, network::TMyServer* server) {
  const std::string& type = carried.MsgType;
  if (IsServerOnlyType(type)) {
    if (!IsServerLink(from)) return Refuse(from, type, "only servers send it");
    return IsOwnKeyTold(from, carried) || Refuse(from, type, "a server tells only of its own key");
  }
  // Servers speak for the owners whose items they hold ("nb_abi" of each) and vouch for the
  // logins that passed at them.
  if (IsServerLink(from)) return true;
  // Every member below is read as the receivers read it; a text they would refuse passes no
  // rule, since a rule that skipped it could let through what a receiver reads after all.
  const std::optional<nlohmann::ordered_json> body = core::JsonUtil::ReadObject(carried.MsgStr);
  if (!body) {
    if (nlohmann::ordered_json::parse(carried.MsgStr, nullptr, false).is_object())
      return Refuse(from, type, "a member in a form its receivers refuse");
    return true;  // not a notice's text: no member in it is read by anyone
  }
  if (!ReadMember(carried.MsgStr, &network::TNetworkBackupAddMsg::OwnerKey).empty())
    return Refuse(from, type, "only servers vouch for an owner's key");
  if (ReadMember(carried.MsgStr, &network::TNetworkBackupAddCloudMsg::ItemVersion) != 0)
    return Refuse(from, type, "only servers tell of a copy's version");
  if (body->contains("PcID") && ReadMember(carried.MsgStr, &network::TPcMsgBase::PcID) != from.PcID)
    return Refuse(from, type, "it names another computer");
  // A notice that names an account names the one its sender logged in to, or none.
  if (body->contains("Account")) {
    std::string named = ReadMember(carried.MsgStr, &network::TAccountChangeMsg::Account);
    if (type == "ap_" && !named.empty()) return Refuse(from, type, "only servers vouch for a login");
    if (!named.empty() && named != from.Account && !IsOwnersLinkAccount(carried, named, server))
      return Refuse(from, type, "not the link's account");
  }
  if (type == "acs_cp" || type == "acs_scc") {
    if (from.Account.empty() || ReadMember(carried.MsgStr, &network::TAccountChangeMsg::Account) != from.Account)
      return Refuse(from, type, "not the link's account");
  } else if (type == "nb_abi" || type == "nb_rbi") {
    if (ReadMember(carried.MsgStr, &network::TNetworkBackupChangeMsg::Account) != from.Account)
      return Refuse(from, type, "not the link's account");
  }
  return true;
}

bool MayDeliver(const network::TRelayLinkInfo& to, const core::TMsgInfo& carried) {
  if (IsServerOnlyDelivery(carried.MsgType)) return IsServerLink(to);
  if (carried.MsgType == "nb_ari") {
    if (IsServerLink(to)) return true;
    std::string account = ReadMember(carried.MsgStr, &network::TNetworkBackupChangeMsg::Account);
    return !account.empty() && account == to.Account;
  }
  return true;
}

}  // namespace ServerRelayRules

void LogCloudIdHint() {
  const bool has_id = !core::ReadCloudID().empty();
  std::lock_guard<std::mutex> lock(g_hint_mu);
  if (has_id) {
    g_hint_logged = false;
    return;
  }
  if (g_hint_logged) return;
  g_hint_logged = true;
  core::WriteLog(kNoCloudIdHint);
}

std::string ServerSecretHint() {
  const std::string secret = core::ReadServerLinkSecret();
  if (secret.empty()) return kNoServerSecretHint;
  return core::SecurityProof::IsSecretLongEnough(secret) ? std::string() : std::string(kShortServerSecretHint);
}

void LogServerSecretHint() {
  const std::string hint = ServerSecretHint();
  std::lock_guard<std::mutex> lock(g_hint_mu);
  if (hint == g_secret_hint_logged) return;
  g_secret_hint_logged = hint;
  if (!hint.empty()) core::WriteLog(hint);
}

void ServerCloudPcOnline(const std::string& PcID, const std::string& Account) {
  network::TMyClient* client = network::MyClient;
  if (!client || PcID.empty()) return;
  std::shared_ptr<TRelayStore> store = RelayStore();
  for (const std::string& cloud_path : storage::MyCloudInfoReadUtil::ReadCloudPathList()) {
    auto folder = std::make_unique<network::TCloudPathAddMsg>();
    folder->SetPcID(OwnPcID());
    folder->SetCloudPath(cloud_path);
    folder->SetAvailableSpace(core::MyHardDisk::getHardDiskFreeSize(cloud_path));
    client->SendMsgToPc(PcID, std::move(folder));
    if (Account.empty()) continue;
    for (const std::string& owner : storage::MyCloudInfoReadUtil::ReadCloudOwnerList(cloud_path)) {
      const std::string owner_name = network::MyNetPcInfoReadUtil::ReadName(owner);
      for (const auto& item : storage::MyCloudInfoReadUtil::ReadCloudOwnerBackupPathList(cloud_path, owner)) {
        if (!store->ReadAccountPathExist(Account, item->BackupPath)) continue;
        // A copy still on its way is not offered for restoring.
        if (!storage::MyCloudInfoReadUtil::ReadStoredPathExist(cloud_path, *item)) continue;
        auto msg = std::make_unique<network::TCloudBackupAddRestoreMsg>();
        msg->SetPcID(OwnPcID());
        msg->SetCloudPath(cloud_path);
        msg->SetBackupPath(item->BackupPath);
        msg->SetIsFile(item->IsFile);
        msg->SetSpaceInfo(item->FileCount, item->ItemSize);
        msg->SetLastBackupTime(item->LastBackupTime);
        msg->SetIsSaveDeleted(item->IsSaveDeleted);
        msg->SetEncryptInfo(item->IsEncrypted, item->Password, item->PasswordHint);
        msg->SetAccount(Account);
        msg->SetOwnerInfo(owner, owner_name);
        msg->ItemVersion = item->ItemVersion;
        client->SendMsgToPc(PcID, std::move(msg));
      }
    }
  }
}

void SendNewAccountToServers(const TAccountAddParams& params) {
  network::TMyClient* client = network::MyClient;
  if (!client) return;
  for (const std::string& pc_id : RelayStore()->ReadServerPcIDList()) {
    if (pc_id == OwnPcID()) continue;
    auto add = std::make_unique<TAccountAddMsg>();
    add->SetAccount(params.Account);
    add->Password = params.Password;
    add->CopyCount = params.CopyCount;
    add->UsedSpace = params.UsedSpace;
    add->TotalSpace = params.TotalSpace;
    add->PasswordTime = params.PasswordTime;
    client->SendMsgToPc(pc_id, std::move(add));
  }
}

bool IsListedServerKey(const std::string& Key) {
  if (Key.empty()) return false;
  for (const std::string& listed : RelayStore()->ReadServerPcIDList())
    if (network::PeerKeyUtil::IsPinned(listed, Key)) return true;
  return false;
}

void ShowKeyChange(const network::PeerKeyUtil::TKeyChange& change) {
  ui::TServerKeyChangeData data{change.PcID, network::MyNetPcInfoReadUtil::ReadName(change.PcID), change.OldKey,
                                change.NewKey, change.Why, ""};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32];
  if (localtime_r(&now, &local) && std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local)) data.ShowTime = text;
  // Kept with the server's state: the list outlives a restart.
  (new TKeyChangeAddXml(data))->AddChange();
  (new ui::TServerKeyChangeFace(std::move(data)))->AddChange();
}

void InstallServerRelay() {
  network::PeerKeyUtil::SetKeyChangeHook(&ShowKeyChange);
  SetNewAccountHook(&SendNewAccountToServers);
  storage::CloudAccessUtil::SetServerCopyRule(&IsListedServerKey);
  storage::MyCloudPcBackupPathEvent::SetAnnounceStoredOnly(true);
  storage::MyCloudPcBackupPathEvent::SetAnnounceVersions(true);
  network::SetRelayServerVariant(std::make_shared<TServerRelayServerVariant>());
  network::SetRelayClientVariant(std::make_shared<TServerRelayClientVariant>());
  network::ChangeNetworkEventHooks(
      [](network::NetworkEventHooks& hooks) { hooks.CloudPcOnlineAccount = &ServerCloudPcOnline; });
}

void UninstallServerRelay() {
  network::PeerKeyUtil::SetKeyChangeHook(nullptr);
  LinkVouchUtil::Clear();
  SetNewAccountHook(nullptr);
  storage::CloudAccessUtil::SetServerCopyRule(nullptr);
  storage::MyCloudPcBackupPathEvent::SetAnnounceStoredOnly(false);
  storage::MyCloudPcBackupPathEvent::SetAnnounceVersions(false);
  network::ChangeNetworkEventHooks([](network::NetworkEventHooks& hooks) { hooks.CloudPcOnlineAccount = nullptr; });
  network::SetRelayClientVariant(nullptr);
  network::SetRelayServerVariant(nullptr);
}

}  // namespace stow::server
