#pragma once
// Everything that travels over the relay link: the notices between computers, the line
// with which the master introduces itself, and the two wrappers that tell the master
// where to pass a notice on. Members are the JSON members, in wire order.
//
// What a notice does on receipt beyond the network layer (destinations, stored items,
// restore sources, back-connections) goes through RelayMsgHooks, which the backup,
// storage and restore layers fill at start-up; an empty hook does nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "core/msg_base.h"

namespace stow::network {

class TMyClient;
class TMyServer;
class TMasterSendInfo;
struct TCloudAddBackupParams;

// ---- Bases ----

class TPcMsgBase : public core::TMsgBase {
 public:
  std::string PcID;
  void SetPcID(const std::string& pc_id) { PcID = pc_id; }
  void DescribeProperties(core::PropertyList& p) override {
    core::TMsgBase::DescribeProperties(p);
    p.Text("PcID", PcID);
  }
};

class TPcOnlineMsgBase : public TPcMsgBase {
 public:
  std::string PcName, LanIp, LanPort, InternetIp, InternetPort, Account;
  void SetPcName(const std::string& v) { PcName = v; }
  void SetLanSocket(const std::string& ip, const std::string& port) { LanIp = ip, LanPort = port; }
  void SetInternetSocket(const std::string& ip, const std::string& port) { InternetIp = ip, InternetPort = port; }
  void SetAccount(const std::string& v) { Account = v; }
  void DescribeProperties(core::PropertyList& p) override {
    TPcMsgBase::DescribeProperties(p);
    p.Text("PcName", PcName);
    p.Text("LanIp", LanIp);
    p.Text("LanPort", LanPort);
    p.Text("InternetIp", InternetIp);
    p.Text("InternetPort", InternetPort);
    p.Text("Account", Account);
  }
  void Update() override;

 protected:
  // Enters the sender in the peer table and, while its address is not confirmed, queues a
  // confirm-connect contact to the addresses it announced.
  void AddSenderPc();
};

class TPcOnlineMsg : public TPcOnlineMsgBase {
 public:
  // The relay client whose link brought the notice; the "pst_bol" answer leaves through it
  // (null: MyClient). Not on the wire.
  TMyClient* ReplyClient = nullptr;
  std::string getMsgType() const override { return "pst_ol"; }
  void Update() override;
};

class TPcBackOnlineMsg : public TPcOnlineMsgBase {
 public:
  std::string getMsgType() const override { return "pst_bol"; }
};

class TPcOfflineMsg : public TPcMsgBase {
 public:
  std::string getMsgType() const override { return "pst_Ofl"; }
  void Update() override;
};

class TPcHeartBeatMsg : public TPcMsgBase {
 public:
  std::string getMsgType() const override { return "pst_hb"; }
};

class TPcNewServerIpMsg : public TPcMsgBase {
 public:
  std::string ServerIp;
  void SetServerIp(const std::string& v) { ServerIp = v; }
  void DescribeProperties(core::PropertyList& p) override {
    TPcMsgBase::DescribeProperties(p);
    p.Text("ServerIp", ServerIp);
  }
  std::string getMsgType() const override { return "pst_as"; }
};

// "ap_": a computer reached this one in connect-to-computer mode and asks the master to
// contact it. A server at which it logged in adds the account and the address the login
// came from, so that the master binds the computer's link to that account.
class TAdvancePcConnMsg : public TPcMsgBase {
 public:
  std::string ConnPcID, ConnPcName, LanIp, LanPort, InternetIp, InternetPort, Account, AccountIp;
  void SetAccountInfo(const std::string& account, const std::string& ip) { Account = account, AccountIp = ip; }
  void SetConnPcInfo(const std::string& id, const std::string& name) { ConnPcID = id, ConnPcName = name; }
  void SetLanSocket(const std::string& ip, const std::string& port) { LanIp = ip, LanPort = port; }
  void SetInternetSocket(const std::string& ip, const std::string& port) { InternetIp = ip, InternetPort = port; }
  void DescribeProperties(core::PropertyList& p) override {
    TPcMsgBase::DescribeProperties(p);
    p.Text("ConnPcID", ConnPcID);
    p.Text("ConnPcName", ConnPcName);
    p.Text("LanIp", LanIp);
    p.Text("LanPort", LanPort);
    p.Text("InternetIp", InternetIp);
    p.Text("InternetPort", InternetPort);
    p.Text("Account", Account);
    p.Text("AccountIp", AccountIp);
  }
  std::string getMsgType() const override { return "ap_"; }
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

class TCloudPathAddMsg : public TCloudPathChangeMsg {
 public:
  int64_t AvailableSpace = 0;
  void SetAvailableSpace(int64_t v) { AvailableSpace = v; }
  void DescribeProperties(core::PropertyList& p) override {
    TCloudPathChangeMsg::DescribeProperties(p);
    p.Int64("AvailableSpace", AvailableSpace);
  }
  std::string getMsgType() const override { return "nb_aci"; }
  void Update() override;
};

class TCloudPathSetAvailableSpaceMsg : public TCloudPathChangeMsg {
 public:
  int64_t AvailableSpace = 0;
  void SetAvailableSpace(int64_t v) { AvailableSpace = v; }
  void DescribeProperties(core::PropertyList& p) override {
    TCloudPathChangeMsg::DescribeProperties(p);
    p.Int64("AvailableSpace", AvailableSpace);
  }
  std::string getMsgType() const override { return "nb_sas"; }
  void Update() override;
};

class TCloudPathRemoveMsg : public TCloudPathChangeMsg {
 public:
  std::string getMsgType() const override { return "nb_rci"; }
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

// "nb_rbi"
class TNetworkBackupRemoveCloudMsg : public TNetworkBackupChangeMsg {
 public:
  std::string getMsgType() const override { return "nb_rbi"; }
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
  }
};

// "nb_abi"
class TNetworkBackupAddCloudMsg : public TNetworkBackupAddMsg {
 public:
  std::string getMsgType() const override { return "nb_abi"; }
  void Update() override;

 protected:
  // The stored item the notice tells of, with the sender as its owner.
  TCloudAddBackupParams CloudAddParams() const;
};

// "nb_ari"
class TCloudBackupAddRestoreMsg : public TNetworkBackupAddMsg {
 public:
  std::string OwnerID, OwnerName;
  void SetOwnerInfo(const std::string& id, const std::string& name) { OwnerID = id, OwnerName = name; }
  void DescribeProperties(core::PropertyList& p) override {
    TNetworkBackupAddMsg::DescribeProperties(p);
    p.Text("OwnerID", OwnerID);
    p.Text("OwnerName", OwnerName);
  }
  std::string getMsgType() const override { return "nb_ari"; }
  void Update() override;

 protected:
  // Adds the restorable item, whatever its account.
  void AddRestoreItem();
};

// "nb_rri"
class TCloudBackupRemoveRestoreMsg : public TNetworkBackupChangeMsg {
 public:
  std::string OwnerID;
  void SetOwnerID(const std::string& v) { OwnerID = v; }
  void DescribeProperties(core::PropertyList& p) override {
    TNetworkBackupChangeMsg::DescribeProperties(p);
    p.Text("OwnerID", OwnerID);
  }
  std::string getMsgType() const override { return "nb_rri"; }
  void Update() override;
};

// ---- Back-connections (PcID: the computer that asks, or that answers) ----

class TBackupItemBackConnMsg : public TPcMsgBase {
 public:
  std::string getMsgType() const override { return "nb_bbc"; }
  void Update() override;
};
class TBackupItemBackConnBusyMsg : public TPcMsgBase {
 public:
  std::string getMsgType() const override { return "nb_bbcb"; }
  void Update() override;
};
class TBackupItemBackConnErrorMsg : public TPcMsgBase {
 public:
  std::string getMsgType() const override { return "nb_bbce"; }
  void Update() override;
};
class TRestoreItemBackConnMsg : public TPcMsgBase {
 public:
  std::string getMsgType() const override { return "nb_rbc"; }
  void Update() override;
};
class TRestoreItemBackConnBusyMsg : public TPcMsgBase {
 public:
  std::string getMsgType() const override { return "nb_rbcb"; }
  void Update() override;
};
class TRestoreItemBackConnErrorMsg : public TPcMsgBase {
 public:
  std::string getMsgType() const override { return "nb_rbce"; }
  void Update() override;
};

// "nb_fcn": a server's storage folder changed. Servers only; nobody acts on it.
class TFileChangeNotifyMsg : public TPcMsgBase {
 public:
  std::string FileChangeStr;
  void SetFileChangeStr(const std::string& v) { FileChangeStr = v; }
  void DescribeProperties(core::PropertyList& p) override {
    TPcMsgBase::DescribeProperties(p);
    p.Text("FileChangeStr", FileChangeStr);
  }
  std::string getMsgType() const override { return "nb_fcn"; }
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

class TAccountSetCopyAccountMsg : public TAccountChangeMsg {
 public:
  int32_t CopyCount = 0;
  void SetCopyCount(int32_t v) { CopyCount = v; }
  void DescribeProperties(core::PropertyList& p) override {
    TAccountChangeMsg::DescribeProperties(p);
    p.Int32("CopyCount", CopyCount);
  }
  std::string getMsgType() const override { return "acs_scc"; }
};

class TAccountChangePasswordMsg : public TAccountChangeMsg {
 public:
  std::string Password;
  void SetPassword(const std::string& v) { Password = v; }
  void DescribeProperties(core::PropertyList& p) override {
    TAccountChangeMsg::DescribeProperties(p);
    p.Text("Password", Password);
  }
  std::string getMsgType() const override { return "acs_cp"; }
};

class TAccountInfoMsg : public core::TMsgBase {
 public:
  int32_t CopyCount = 0;
  void SetCopyCount(int32_t v) { CopyCount = v; }
  void DescribeProperties(core::PropertyList& p) override {
    core::TMsgBase::DescribeProperties(p);
    p.Int32("CopyCount", CopyCount);
  }
  std::string getMsgType() const override { return "acs_ai"; }
  void Update() override;
};

// ---- The link itself ----

// The master's introduction, one line of the link dialogue (not relayed).
class TServerInfoMsg : public core::TMsgBase {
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
  std::string getMsgType() const override { return "ServerInfo"; }
};

class TSendClientMsgBase : public core::TMsgBase {
 public:
  std::string SendMsgStr;
  // Not on the wire. A wrapper read from a link carries that link's server and client id,
  // and what it carries is passed on only when its "PcID" member, if any, names that
  // client. One the server builds itself has no link and is passed on as it is. A null
  // server means MyServer.
  TMyServer* LinkServer = nullptr;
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
class TSendClientMsg : public TSendClientMsgBase {
 public:
  std::string TargetPcID;
  void SetTargetPcID(const std::string& v) { TargetPcID = v; }
  void DescribeProperties(core::PropertyList& p) override {
    TSendClientMsgBase::DescribeProperties(p);
    p.Text("TargetPcID", TargetPcID);
  }
  std::string getMsgType() const override { return "SendClientMsg_SendPc"; }
  void Update() override;
};

// On the master: pass SendMsgStr on to every linked computer, the sender included.
class TSendClientAllMsg : public TSendClientMsgBase {
 public:
  std::string getMsgType() const override { return "SendClientMsg_SendAll"; }
  void Update() override;
};

// ---- Factories ----
// Each builds the messages of its prefix (exact type match) and nothing else.

// The relay server's: the two wrappers, bound to the link they are read from.
class TClientSendMsgFactory : public core::TMsgFactory {
 public:
  // |server| (null: MyServer) must outlive the factory.
  explicit TClientSendMsgFactory(TMyServer* server = nullptr, std::string link_pc_id = {});
  std::unique_ptr<core::TMsgBase> get() override;

 private:
  TMyServer* server_;
  std::string link_pc_id_;
};

// The relay client's, in this order: pc status, advance connect, network backup, account.
class TPcStatusMsgFactory : public core::TMsgFactory {
 public:
  // |client| (null: MyClient) answers "pst_ol"; it must outlive the factory.
  explicit TPcStatusMsgFactory(TMyClient* client = nullptr);
  std::unique_ptr<core::TMsgBase> get() override;

 private:
  TMyClient* client_;
};

class TAdvanceConnMsgFactory : public core::TMsgFactory {
 public:
  TAdvanceConnMsgFactory() : core::TMsgFactory("ap_") {}
  std::unique_ptr<core::TMsgBase> get() override;
};

class TNetworkBackupMsgFactory : public core::TMsgFactory {
 public:
  TNetworkBackupMsgFactory() : core::TMsgFactory("nb_") {}
  std::unique_ptr<core::TMsgBase> get() override;
};

class TAccountSyncMsgFactory : public core::TMsgFactory {
 public:
  TAccountSyncMsgFactory() : core::TMsgFactory("acs_") {}
  std::unique_ptr<core::TMsgBase> get() override;
};

// The factory lists of the two receive threads.
void AddServerMsgFactories(core::TMsgFactoryList& list, TMyServer* server, const std::string& link_pc_id);
void AddClientMsgFactories(core::TMsgFactoryList& list, TMyClient* client);

// Where received notices hand their contact jobs ("pst_ol", "pst_bol", "ap_"): by default
// MyMasterSendHandler, and dropped while there is none. An empty sink restores the default.
using TRelayContactSink = std::function<void(std::unique_ptr<TMasterSendInfo> job)>;
void SetRelayContactSink(TRelayContactSink sink);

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

}  // namespace stow::network
