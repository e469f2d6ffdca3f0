#pragma once
// Everything that travels over the relay link: the notices between computers, the line
// with which the master introduces itself, and the two wrappers that tell the master
// where to pass a notice on. Members are the JSON members, in wire order.
//
// What a notice does on receipt beyond the network layer (destinations, stored items,
// restore sources, back-connections) goes through RelayMsgHooks, which the backup,
// storage and restore layers fill at start-up; an empty hook does nothing. An answer or a
// notice passed on leaves through TRelayReplyLink or TRelayForwardLink, which the relay
// client and server (above this module) implement.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "core/msg_base.h"

namespace stow::network {

class TMasterSendInfo;

// ---- What received notices do outside the network layer ----

// Values of a stored item ("nb_abi" at the storage computer).
struct TCloudAddBackupParams {
  std::string CloudPath, BackupPath, OwnerID;
  std::string Account;  // the owner's account, told on with "nb_ari"
  bool IsFile = false;
  int32_t FileCount = 0;
  int64_t FileSpace = 0;
  core::TDateTime LastDateTime = 0;
  bool IsSaveDeleted = false, IsEncrypted = false;
  std::string Password, PasswordHint;
  // The version a server's copy of the item carried once it went through to here; 0 for
  // an owner's notice.
  int64_t ItemVersion = 0;
  // The computer an owner's run wrote to (empty: the notice did not say).
  std::string DesPcID;
};

// Values of a restorable item on another computer ("nb_ari").
struct TRestoreAddParams {
  std::string DesItemID, BackupPath, OwnerID, OwnerName;
  bool IsFile = false;
  int32_t FileCount = 0;
  int64_t ItemSize = 0;
  core::TDateTime LastBackupTime = 0;
  bool IsSaveDeleted = false, IsEncrypted = false;
  std::string Password, PasswordHint;
  // The version of the item the source holds, as a server told it (0: unknown).
  int64_t ItemVersion = 0;
};

struct RelayMsgHooks {
  // Backup destinations ("nb_aci", "nb_rci", "nb_sas").
  std::function<void(const std::string& DesItemID, int64_t AvailableSpace)> AddNetworkDes;
  std::function<bool(const std::string& DesItemID)> ReadDesHasBackup;
  std::function<void(const std::string& DesItemID)> RemoveNetworkDes;
  std::function<void(const std::string& DesItemID, int64_t AvailableSpace)> SetNetworkAvailableSpace;
  // Restore sources and items ("nb_aci", "nb_rci", "nb_ari", "nb_rri").
  std::function<void(const std::string& DesItemID)> RestoreDesAddNetwork;
  std::function<void(const std::string& DesItemID)> RestoreDesRemoveNetwork;
  std::function<void(const TRestoreAddParams& params)> RestoreItemAddNetwork;
  // Whether this computer's own item |BackupPath| goes to the network destination |DesItemID|.
  std::function<bool(const std::string& DesItemID, const std::string& BackupPath)> ReadDesHasItem;
  std::function<void(const std::string& DesItemID, const std::string& BackupPath, const std::string& OwnerID)>
      RestoreItemRemoveNetwork;
  // Stored items of this computer's storage folders ("nb_abi", "nb_rbi").
  std::function<void(const TCloudAddBackupParams& params)> CloudAddBackup;
  std::function<void(const std::string& CloudPath, const std::string& OwnerID, const std::string& BackupPath)>
      CloudRemoveBackup;
  // Back-connections ("nb_bbc" ... "nb_rbce"); PcID is the message's sender.
  std::function<void(const std::string& PcID)> AddBackConnBackup;
  std::function<void(const std::string& PcID)> BackupBackConnBusy;
  std::function<void(const std::string& PcID)> BackupBackConnError;
  std::function<void(const std::string& PcID)> AddBackConnRestore;
  std::function<void(const std::string& PcID)> RestoreBackConnBusy;
  std::function<void(const std::string& PcID)> RestoreBackConnError;
};
// Replaces the hooks; the layers that own the actions fill them at start-up.
void SetRelayMsgHooks(RelayMsgHooks hooks);
// A copy, so that a receive thread never reads hooks while they are being replaced.
RelayMsgHooks GetRelayMsgHooks();

// ---- The links a received notice acts through ----

// The relay client as a notice sees it: an answer leaves through it (TMyClient).
class TRelayReplyLink {
 public:
  // Queues |msg| for one computer; nothing is sent while not linked.
  virtual void SendMsgToPc(const std::string& PcID, std::unique_ptr<core::TMsgBase> msg) = 0;
  // Whether the link goes to a server program this computer proved: only then are the
  // accounts its notices name believed.
  virtual bool getIsProvenServerLink() const = 0;
  // The master the link goes to; empty when unknown.
  virtual std::string getLinkServerPcID() const { return {}; }

 protected:
  ~TRelayReplyLink() = default;
};

// The relay server as the master's wrappers see it: they pass a notice on (TMyServer).
class TRelayForwardLink {
 public:
  // |LinkPcID|: the client the wrapper came from, null for the server's own notice.
  virtual void ForwardToPc(const std::string& TargetPcID, const std::string& text, const std::string* LinkPcID) = 0;
  virtual void ForwardToAll(const std::string& text, const std::string* LinkPcID) = 0;

 protected:
  ~TRelayForwardLink() = default;
};

// Where a notice that names no link acts: the program's relay client and server (MyClient,
// MyServer), read when the notice runs; null while there is none. The relay client and
// server modules install their readers when they are part of the program.
using TRelayReplyLinkReader = TRelayReplyLink* (*)();
using TRelayForwardLinkReader = TRelayForwardLink* (*)();
void SetDefaultRelayReplyLink(TRelayReplyLinkReader reader);
void SetDefaultRelayForwardLink(TRelayForwardLinkReader reader);

// ---- Bases ----

// A message type text as a template argument: TRelayMsg<TPcMsgBase, "pst_hb">.
template <std::size_t N>
struct TMsgTypeText {
  char Text[N];
  constexpr TMsgTypeText(const char (&text)[N]) {
    for (std::size_t i = 0; i < N; ++i) Text[i] = text[i];
  }
};

// A concrete message: the members of |Base| travel under the type text |Type|. Each message
// of this file is a name over one of these, so its type text is written once, where the
// factories also find it (MsgTypeText).
template <class Base, TMsgTypeText Type>
class TRelayMsg : public Base {
 public:
  static constexpr const char* MsgTypeText() { return Type.Text; }
  std::string getMsgType() const override { return Type.Text; }
};

class TPcMsgBase : public core::TMsgBase {
 public:
  std::string PcID;
  void SetPcID(const std::string& pc_id) { PcID = pc_id; }
  void DescribeProperties(core::PropertyList& p) override {
    core::TMsgBase::DescribeProperties(p);
    p.Text("PcID", PcID);
  }
};

// The two addresses a computer announces; DescribeSockets lists them in wire order.
struct TPcSocketFields {
  std::string LanIp, LanPort, InternetIp, InternetPort;
  void SetLanSocket(const std::string& ip, const std::string& port) { LanIp = ip, LanPort = port; }
  void SetInternetSocket(const std::string& ip, const std::string& port) { InternetIp = ip, InternetPort = port; }
  void DescribeSockets(core::PropertyList& p) {
    p.Text("LanIp", LanIp);
    p.Text("LanPort", LanPort);
    p.Text("InternetIp", InternetIp);
    p.Text("InternetPort", InternetPort);
  }
};

class TPcOnlineMsgBase : public TPcMsgBase, public TPcSocketFields {
 public:
  std::string PcName, Account;
  void SetPcName(const std::string& v) { PcName = v; }
  void SetAccount(const std::string& v) { Account = v; }
  void DescribeProperties(core::PropertyList& p) override {
    TPcMsgBase::DescribeProperties(p);
    p.Text("PcName", PcName);
    DescribeSockets(p);
    p.Text("Account", Account);
  }
  void Update() override;

 protected:
  // Enters the sender in the peer table and, while its address is not confirmed, queues a
  // confirm-connect contact to the addresses it announced.
  void AddSenderPc();
};

class TPcOnlineMsg : public TRelayMsg<TPcOnlineMsgBase, "pst_ol"> {
 public:
  // The relay client whose link brought the notice; the "pst_bol" answer leaves through it
  // (null: MyClient). Not on the wire.
  TRelayReplyLink* ReplyClient = nullptr;
  void Update() override;
};

class TPcBackOnlineMsg : public TRelayMsg<TPcOnlineMsgBase, "pst_bol"> {};

class TPcOfflineMsg : public TRelayMsg<TPcMsgBase, "pst_Ofl"> {
 public:
  void Update() override;
};

class TPcHeartBeatMsg : public TRelayMsg<TPcMsgBase, "pst_hb"> {};

// "pst_as": a server tells of itself. It adds its own key ("ServerKey"; absent from older
// servers), which a client takes for the server's id where the link's master is a server
// it proved: so a server that came back with a new key is met again without a person.
class TPcNewServerIpMsg : public TRelayMsg<TPcMsgBase, "pst_as"> {
 public:
  std::string ServerIp, ServerKey;
  // The relay client whose link brought the notice (null: MyClient). Not on the wire.
  TRelayReplyLink* ReplyClient = nullptr;
  void SetServerIp(const std::string& v) { ServerIp = v; }
  void DescribeProperties(core::PropertyList& p) override {
    TPcMsgBase::DescribeProperties(p);
    p.Text("ServerIp", ServerIp);
    p.Text("ServerKey", ServerKey);
  }
  void Update() override;
};

// "ap_": a computer reached this one in connect-to-computer mode and asks the master to
// contact it. A server at which it logged in adds the account and the address the login
// came from, so that the master binds the computer's link to that account.
class TAdvancePcConnMsg : public TRelayMsg<TPcMsgBase, "ap_">, public TPcSocketFields {
 public:
  std::string ConnPcID, ConnPcName, Account, AccountIp;
  void SetAccountInfo(const std::string& account, const std::string& ip) { Account = account, AccountIp = ip; }
  void SetConnPcInfo(const std::string& id, const std::string& name) { ConnPcID = id, ConnPcName = name; }
  void DescribeProperties(core::PropertyList& p) override {
    TPcMsgBase::DescribeProperties(p);
    p.Text("ConnPcID", ConnPcID);
    p.Text("ConnPcName", ConnPcName);
    DescribeSockets(p);
    p.Text("Account", Account);
    p.Text("AccountIp", AccountIp);
  }
  void Update() override;
};

// ---- Storage folders and stored items ----

class TCloudPathChangeMsg : public TPcMsgBase {
 public:
  std::string CloudPath;
  void SetCloudPath(const std::string& v) { CloudPath = v; }
  void DescribeProperties(core::PropertyList& p) override {
    TPcMsgBase::DescribeProperties(p);
    p.Text("CloudPath", CloudPath);
  }
};

// A storage folder with the space left in it ("nb_aci", "nb_sas").
class TCloudPathSpaceMsg : public TCloudPathChangeMsg {
 public:
  int64_t AvailableSpace = 0;
  void SetAvailableSpace(int64_t v) { AvailableSpace = v; }
  void DescribeProperties(core::PropertyList& p) override {
    TCloudPathChangeMsg::DescribeProperties(p);
    p.Int64("AvailableSpace", AvailableSpace);
  }
};

class TCloudPathAddMsg : public TRelayMsg<TCloudPathSpaceMsg, "nb_aci"> {
 public:
  void Update() override;
};

class TCloudPathSetAvailableSpaceMsg : public TRelayMsg<TCloudPathSpaceMsg, "nb_sas"> {
 public:
  void Update() override;
};

class TCloudPathRemoveMsg : public TRelayMsg<TCloudPathChangeMsg, "nb_rci"> {
 public:
  void Update() override;
};

class TNetworkBackupChangeMsg : public TCloudPathChangeMsg {
 public:
  std::string BackupPath, Account;
  void SetBackupPath(const std::string& v) { BackupPath = v; }
  void SetAccount(const std::string& v) { Account = v; }
  void DescribeProperties(core::PropertyList& p) override {
    TCloudPathChangeMsg::DescribeProperties(p);
    p.Text("BackupPath", BackupPath);
    p.Text("Account", Account);
  }
};

class TNetworkBackupRemoveCloudMsg : public TRelayMsg<TNetworkBackupChangeMsg, "nb_rbi"> {
 public:
  void Update() override;
};

class TNetworkBackupAddMsg : public TNetworkBackupChangeMsg {
 public:
  bool IsFile = false;
  int32_t FileCount = 0;
  int64_t FileSize = 0;
  core::TDateTime LastBackupTime = 0;
  bool IsSaveDeleted = false;
  bool IsEncrypted = false;
  std::string Password, PasswordHint;
  // The key the sending server pinned for the owner: a server that holds a copy without
  // having met the owner learns it here. Only server links may carry it.
  std::string OwnerKey;
  void SetIsFile(bool v) { IsFile = v; }
  void SetSpaceInfo(int32_t count, int64_t size) { FileCount = count, FileSize = size; }
  void SetLastBackupTime(core::TDateTime v) { LastBackupTime = v; }
  void SetIsSaveDeleted(bool v) { IsSaveDeleted = v; }
  void SetEncryptInfo(bool is_encrypted, const std::string& password, const std::string& hint) {
    IsEncrypted = is_encrypted, Password = password, PasswordHint = hint;
  }
  void DescribeProperties(core::PropertyList& p) override {
    TNetworkBackupChangeMsg::DescribeProperties(p);
    p.Bool("IsFile", IsFile);
    p.Int32("FileCount", FileCount);
    p.Int64("FileSize", FileSize);
    p.DateTime("LastBackupTime", LastBackupTime);
    p.Bool("IsSaveDeleted", IsSaveDeleted);
    p.Bool("IsEncrypted", IsEncrypted);
    p.Text("Password", Password);
    p.Text("PasswordHint", PasswordHint);
    p.Text("OwnerKey", OwnerKey);
  }
};

class TNetworkBackupAddCloudMsg : public TRelayMsg<TNetworkBackupAddMsg, "nb_abi"> {
 public:
  // The copying server's version of the item (storage/cloud_ops.h), after a copy that
  // went through to the receiver; 0 in every other notice. Only server links may carry it,
  // and only a server program reads it.
  int64_t ItemVersion = 0;
  // The computer the owner's run wrote to; the others that hold the item learn that their
  // own unannounced writes of it came before.
  std::string DesPcID;
  // The relay client whose link brought the notice (null: MyClient). Not on the wire.
  TRelayReplyLink* ReplyClient = nullptr;
  void DescribeProperties(core::PropertyList& p) override {
    TNetworkBackupAddMsg::DescribeProperties(p);
    p.Int64("ItemVersion", ItemVersion);
    p.Text("DesPcID", DesPcID);
  }
  void Update() override;

 protected:
  // The stored item the notice tells of, with the sender as its owner.
  TCloudAddBackupParams CloudAddParams() const;
};

class TCloudBackupAddRestoreMsg : public TRelayMsg<TNetworkBackupAddMsg, "nb_ari"> {
 public:
  std::string OwnerID, OwnerName;
  // The sending server's version of the item (storage/cloud_registry.h; 0: unknown), so that
  // a restore takes the newest copy held. Only server links may carry it, and it is read
  // only from a proven server's link.
  int64_t ItemVersion = 0;
  // The relay client whose link brought the notice (null: MyClient). Not on the wire.
  TRelayReplyLink* ReplyClient = nullptr;
  void SetOwnerInfo(const std::string& id, const std::string& name) { OwnerID = id, OwnerName = name; }
  void DescribeProperties(core::PropertyList& p) override {
    TNetworkBackupAddMsg::DescribeProperties(p);
    p.Text("OwnerID", OwnerID);
    p.Text("OwnerName", OwnerName);
    p.Int64("ItemVersion", ItemVersion);
  }
  void Update() override;

 protected:
  // Adds the restorable item, whatever its account.
  void AddRestoreItem();

 private:
  // The sender may offer this computer's own item: it is the destination the item names,
  // or a server this computer is linked to.
  bool IsFromOwnItemsStorage() const;
};

class TCloudBackupRemoveRestoreMsg : public TRelayMsg<TNetworkBackupChangeMsg, "nb_rri"> {
 public:
  std::string OwnerID;
  void SetOwnerID(const std::string& v) { OwnerID = v; }
  void DescribeProperties(core::PropertyList& p) override {
    TNetworkBackupChangeMsg::DescribeProperties(p);
    p.Text("OwnerID", OwnerID);
  }
  void Update() override;
};

// ---- Back-connections (PcID: the computer that asks, or that answers) ----

// Runs |Hook| of the relay hooks with the sender; nothing when it is empty.
template <TMsgTypeText Type, std::function<void(const std::string&)> RelayMsgHooks::*Hook>
class TBackConnMsg : public TRelayMsg<TPcMsgBase, Type> {
 public:
  void Update() override {
    const RelayMsgHooks hooks = GetRelayMsgHooks();
    if (hooks.*Hook) (hooks.*Hook)(this->PcID);
  }
};

class TBackupItemBackConnMsg : public TBackConnMsg<"nb_bbc", &RelayMsgHooks::AddBackConnBackup> {};
class TBackupItemBackConnBusyMsg : public TBackConnMsg<"nb_bbcb", &RelayMsgHooks::BackupBackConnBusy> {};
class TBackupItemBackConnErrorMsg : public TBackConnMsg<"nb_bbce", &RelayMsgHooks::BackupBackConnError> {};
class TRestoreItemBackConnMsg : public TBackConnMsg<"nb_rbc", &RelayMsgHooks::AddBackConnRestore> {};
class TRestoreItemBackConnBusyMsg : public TBackConnMsg<"nb_rbcb", &RelayMsgHooks::RestoreBackConnBusy> {};
class TRestoreItemBackConnErrorMsg : public TBackConnMsg<"nb_rbce", &RelayMsgHooks::RestoreBackConnError> {};

// "nb_fcn": a server's storage folder changed. Servers only; nobody acts on it.
class TFileChangeNotifyMsg : public TRelayMsg<TPcMsgBase, "nb_fcn"> {
 public:
  std::string FileChangeStr;
  void SetFileChangeStr(const std::string& v) { FileChangeStr = v; }
  void DescribeProperties(core::PropertyList& p) override {
    TPcMsgBase::DescribeProperties(p);
    p.Text("FileChangeStr", FileChangeStr);
  }
};

// ---- Accounts ----

class TAccountChangeMsg : public core::TMsgBase {
 public:
  std::string Account;
  void SetAccount(const std::string& v) { Account = v; }
  void DescribeProperties(core::PropertyList& p) override {
    core::TMsgBase::DescribeProperties(p);
    p.Text("Account", Account);
  }
};

// The copy count an account keeps of each item, after the members of |Base|.
template <class Base>
class TCopyCountMsg : public Base {
 public:
  int32_t CopyCount = 0;
  void SetCopyCount(int32_t v) { CopyCount = v; }
  void DescribeProperties(core::PropertyList& p) override {
    Base::DescribeProperties(p);
    p.Int32("CopyCount", CopyCount);
  }
};

class TAccountSetCopyAccountMsg : public TRelayMsg<TCopyCountMsg<TAccountChangeMsg>, "acs_scc"> {};

class TAccountChangePasswordMsg : public TRelayMsg<TAccountChangeMsg, "acs_cp"> {
 public:
  std::string Password;
  // When the master took the change (ms since 1970), for servers to tell the later of two
  // passwords; 0 (absent) from a client or an older master.
  int64_t PasswordTime = 0;
  // A client's own random name for its change, which the master's answer ("acs_cpr")
  // carries back; empty from an older client and between servers.
  std::string ChangeID;
  void SetPassword(const std::string& v) { Password = v; }
  void DescribeProperties(core::PropertyList& p) override {
    TAccountChangeMsg::DescribeProperties(p);
    p.Text("Password", Password);
    p.Int64("PasswordTime", PasswordTime);
    p.Text("ChangeID", ChangeID);
  }
};

// The master's answer to a client's "acs_cp", to that client only: Result "Completed" once
// the new password is in the master's state file, "Failed" when it was not made.
class TAccountChangePasswordResultMsg : public TRelayMsg<TAccountChangeMsg, "acs_cpr"> {
 public:
  std::string ChangeID, Result;
  // The relay client whose link brought the notice (null: MyClient). Not on the wire.
  TRelayReplyLink* ReplyClient = nullptr;
  void DescribeProperties(core::PropertyList& p) override {
    TAccountChangeMsg::DescribeProperties(p);
    p.Text("ChangeID", ChangeID);
    p.Text("Result", Result);
  }
  void Update() override;
};

class TAccountInfoMsg : public TRelayMsg<TCopyCountMsg<core::TMsgBase>, "acs_ai"> {
 public:
  // The relay client whose link brought the notice (null: MyClient). Not on the wire.
  TRelayReplyLink* ReplyClient = nullptr;
  void Update() override;
};

// ---- The link itself ----

// The master's introduction, one line of the link dialogue (not relayed).
class TServerInfoMsg : public TRelayMsg<core::TMsgBase, "ServerInfo"> {
 public:
  std::string ServerPcID, ServerLanIp, ServerLanPort, ServerInternetIp, ServerInternetPort, AccountName;
  void SetServerPcID(const std::string& v) { ServerPcID = v; }
  void SetLanInfo(const std::string& ip, const std::string& port) { ServerLanIp = ip, ServerLanPort = port; }
  void SetInternetInfo(const std::string& ip, const std::string& port) {
    ServerInternetIp = ip, ServerInternetPort = port;
  }
  void SetAccountName(const std::string& v) { AccountName = v; }
  void DescribeProperties(core::PropertyList& p) override {
    core::TMsgBase::DescribeProperties(p);
    p.Text("ServerPcID", ServerPcID);
    p.Text("ServerLanIp", ServerLanIp);
    p.Text("ServerLanPort", ServerLanPort);
    p.Text("ServerInternetIp", ServerInternetIp);
    p.Text("ServerInternetPort", ServerInternetPort);
    p.Text("AccountName", AccountName);
  }
};

class TSendClientMsgBase : public core::TMsgBase {
 public:
  std::string SendMsgStr;
  // Not on the wire. A wrapper read from a link carries that link's server and client id,
  // and what it carries is passed on only when its "PcID" member, if any, names that
  // client. One the server builds itself has no link and is passed on as it is. A null
  // server means MyServer.
  TRelayForwardLink* LinkServer = nullptr;
  bool FromLink = false;
  std::string LinkPcID;
  void SetSendMsgStr(const std::string& v) { SendMsgStr = v; }
  // Stores the carried message's whole envelope text.
  void SetSendMsgBase(const core::TMsgBase& msg) { SendMsgStr = msg.getMsg(); }
  void DescribeProperties(core::PropertyList& p) override {
    core::TMsgBase::DescribeProperties(p);
    p.Text("SendMsgStr", SendMsgStr);
  }
};

// On the master: pass SendMsgStr on to TargetPcID.
class TSendClientMsg : public TRelayMsg<TSendClientMsgBase, "SendClientMsg_SendPc"> {
 public:
  std::string TargetPcID;
  void SetTargetPcID(const std::string& v) { TargetPcID = v; }
  void DescribeProperties(core::PropertyList& p) override {
    TSendClientMsgBase::DescribeProperties(p);
    p.Text("TargetPcID", TargetPcID);
  }
  void Update() override;
};

// On the master: pass SendMsgStr on to every linked computer, the sender included.
class TSendClientAllMsg : public TRelayMsg<TSendClientMsgBase, "SendClientMsg_SendAll"> {
 public:
  void Update() override;
};

// ---- Factories ----
// Each builds the messages of its prefix (exact type match) and nothing else.

// The relay server's: the two wrappers, bound to the link they are read from.
class TClientSendMsgFactory : public core::TMsgFactory {
 public:
  // |server| (null: MyServer) must outlive the factory.
  explicit TClientSendMsgFactory(TRelayForwardLink* server = nullptr, std::string link_pc_id = {});
  std::unique_ptr<core::TMsgBase> get() override;

 private:
  TRelayForwardLink* server_;
  std::string link_pc_id_;
};

// The relay client's, in this order: pc status, advance connect, network backup, account.
class TPcStatusMsgFactory : public core::TMsgFactory {
 public:
  // |client| (null: MyClient) answers "pst_ol"; it must outlive the factory.
  explicit TPcStatusMsgFactory(TRelayReplyLink* client = nullptr);
  std::unique_ptr<core::TMsgBase> get() override;

 private:
  TRelayReplyLink* client_;
};

class TAdvanceConnMsgFactory : public core::TMsgFactory {
 public:
  TAdvanceConnMsgFactory() : core::TMsgFactory("ap_") {}
  std::unique_ptr<core::TMsgBase> get() override;
};

class TNetworkBackupMsgFactory : public core::TMsgFactory {
 public:
  // |client| (null: MyClient) is the link the notices come from; it must outlive the factory.
  explicit TNetworkBackupMsgFactory(TRelayReplyLink* client = nullptr) : core::TMsgFactory("nb_"), client_(client) {}
  std::unique_ptr<core::TMsgBase> get() override;

 private:
  TRelayReplyLink* client_;
};

class TAccountSyncMsgFactory : public core::TMsgFactory {
 public:
  // |client| (null: MyClient) is the link the notices come from; it must outlive the factory.
  explicit TAccountSyncMsgFactory(TRelayReplyLink* client = nullptr) : core::TMsgFactory("acs_"), client_(client) {}
  std::unique_ptr<core::TMsgBase> get() override;

 private:
  TRelayReplyLink* client_;
};

// The factory lists of the two receive threads.
void AddServerMsgFactories(core::TMsgFactoryList& list, TRelayForwardLink* server, const std::string& link_pc_id);
void AddClientMsgFactories(core::TMsgFactoryList& list, TRelayReplyLink* client);

// Where received notices hand their contact jobs ("pst_ol", "pst_bol", "ap_"): by default
// MyMasterSendHandler, and dropped while there is none. An empty sink restores the default.
using TRelayContactSink = std::function<void(std::unique_ptr<TMasterSendInfo> job)>;
void SetRelayContactSink(TRelayContactSink sink);

}  // namespace stow::network
