#pragma once
// The notices only servers send or act on, the server forms of shared notices, and the
// factory list of a server's relay link. Members are the JSON members, in wire order.
//
// A notice that answers or sends goes out through the relay client whose link brought it
// (null: MyClient); a notice that reads the link table asks MyServer.
#include <cstdint>
#include <functional>
#include <string>

#include "core/msg_base.h"
#include "network/relay_msgs.h"

namespace stow::network {
class TMyClient;
}

namespace stow::server {

// ---- Computers ----

// "pst_ol" and "pst_bol" on a server: the sender is entered and confirmed, hears of every
// listed server ("pst_as"), and comes online with its account: on the master the account
// its link is bound to, elsewhere the one it announced.
class TServerPcOnlineMsg : public network::TPcOnlineMsgBase {
 public:
  network::TMyClient* ReplyClient = nullptr;  // not on the wire
  std::string getMsgType() const override { return "pst_ol"; }
  void Update() override;

 protected:
  void Run(bool answer);
};

class TServerPcBackOnlineMsg : public TServerPcOnlineMsg {
 public:
  std::string getMsgType() const override { return "pst_bol"; }
  void Update() override;
};

// "ap_" on a server: as on any computer, and the master also takes note of the login that
// the sending server vouches for (the relay lets only server links send one).
class TServerAdvancePcConnMsg : public network::TAdvancePcConnMsg {
 public:
  void Update() override;
};

// ---- Servers ----

class TAccountServerAddBaseMsg : public network::TPcMsgBase {
 public:
  std::string PcName, Ip;
  bool IsServer = false;
  int64_t AvailableSpace = 0;
  network::TMyClient* ReplyClient = nullptr;  // not on the wire
  void DescribeProperties(core::PropertyList& p) override {
    network::TPcMsgBase::DescribeProperties(p);
    p.Text("PcName", PcName);
    p.Text("Ip", Ip);
    p.Bool("IsServer", IsServer);
    p.Int64("AvailableSpace", AvailableSpace);
  }
  // Every account ("acs_aa") and its paths ("acs_aap") to the sender.
  void SendAccounts();
  // Every item of the first storage folder ("nb_abi") to the sender.
  void SendCloudBackupPaths();
  void SendAll();

 protected:
  // The sender's row on the Server page, unless it has one.
  void AddServerRow();
};

// "as_as": a server linked; it gets this server's row back ("as_asb") and everything.
class TAccountServerAddMsg : public TAccountServerAddBaseMsg {
 public:
  std::string getMsgType() const override { return "as_as"; }
  void Update() override;
};

// "as_asb": the answer to "as_as".
class TAccountServerAddBackMsg : public TAccountServerAddBaseMsg {
 public:
  std::string getMsgType() const override { return "as_asb"; }
  void Update() override;
};

// "as_rs": the master lost a server's link.
class TAccountServerRemoveMsg : public network::TPcMsgBase {
 public:
  std::string getMsgType() const override { return "as_rs"; }
  void Update() override;
};

// ---- Accounts ----

// "acs_aa": the password travels as stored (an Argon2id string), with the time it was set
// (last, so an older server's line without it reads as 0, the oldest).
class TAccountAddMsg : public network::TAccountChangeMsg {
 public:
  std::string Password;
  int32_t CopyCount = 0;
  int64_t UsedSpace = 0, TotalSpace = 0;
  int64_t PasswordTime = 0;
  void DescribeProperties(core::PropertyList& p) override {
    network::TAccountChangeMsg::DescribeProperties(p);
    p.Text("Password", Password);
    p.Int32("CopyCount", CopyCount);
    p.Int64("UsedSpace", UsedSpace);
    p.Int64("TotalSpace", TotalSpace);
    p.Int64("PasswordTime", PasswordTime);
  }
  std::string getMsgType() const override { return "acs_aa"; }
  void Update() override;
};

// "acs_aap"
class TAccountPathAddMsg : public network::TAccountChangeMsg {
 public:
  std::string Path;
  void DescribeProperties(core::PropertyList& p) override {
    network::TAccountChangeMsg::DescribeProperties(p);
    p.Text("Path", Path);
  }
  std::string getMsgType() const override { return "acs_aap"; }
  void Update() override;
};

class TServerAccountSetCopyMsg : public network::TAccountSetCopyAccountMsg {
 public:
  void Update() override;
};

class TServerAccountChangePasswordMsg : public network::TAccountChangePasswordMsg {
 public:
  void Update() override;
};

// "acs_ai" is for clients: a server does nothing with it.
class TServerAccountInfoMsg : public network::TAccountInfoMsg {
 public:
  void Update() override {}
};

// ---- Stored items ----

// "nb_abi": registered under this server's first storage folder, its path added to the
// account; the master then starts replication for the account.
class TServerBackupAddCloudMsg : public network::TNetworkBackupAddCloudMsg {
 public:
  void Update() override;
};

// "nb_aci": as on any computer; on the master, copies left waiting may now find the
// sender's storage folder.
class TServerCloudPathAddMsg : public network::TCloudPathAddMsg {
 public:
  void Update() override;
};

// "nb_rbi"
class TServerBackupRemoveCloudMsg : public network::TNetworkBackupRemoveCloudMsg {
 public:
  void Update() override;
};

// "nb_ari": a server keeps the restorable items of every account.
class TServerBackupAddRestoreMsg : public network::TCloudBackupAddRestoreMsg {
 public:
  void Update() override { AddRestoreItem(); }
};

// ---- Factories ----

class TServerPcStatusMsgFactory : public core::TMsgFactory {
 public:
  explicit TServerPcStatusMsgFactory(network::TMyClient* client) : core::TMsgFactory("pst_"), client_(client) {}
  std::unique_ptr<core::TMsgBase> get() override;

 private:
  network::TMyClient* client_;
};

class TServerAdvanceConnMsgFactory : public network::TAdvanceConnMsgFactory {
 public:
  std::unique_ptr<core::TMsgBase> get() override;
};

class TServerNetworkBackupMsgFactory : public network::TNetworkBackupMsgFactory {
 public:
  std::unique_ptr<core::TMsgBase> get() override;
};

class TAccountServerMsgFactory : public core::TMsgFactory {
 public:
  explicit TAccountServerMsgFactory(network::TMyClient* client) : core::TMsgFactory("as_"), client_(client) {}
  std::unique_ptr<core::TMsgBase> get() override;

 private:
  network::TMyClient* client_;
};

class TServerAccountSyncMsgFactory : public core::TMsgFactory {
 public:
  TServerAccountSyncMsgFactory() : core::TMsgFactory("acs_") {}
  std::unique_ptr<core::TMsgBase> get() override;
};

// The factories of a server's relay link, in matching order: "pst_", "ap_", "nb_", "as_",
// "acs_".
void AddServerClientMsgFactories(core::TMsgFactoryList& list, network::TMyClient* client);

// Replication of an account's stored data, which the master starts on "nb_abi". Empty:
// nothing happens.
void SetCloudServerBackupAllHook(std::function<void(const std::string& Account)> hook);
// What a server runs when a server's row or storage folder arrives (copies left waiting,
// BackupItemUserApi::CloudServerBackupWaiting), master or not. Empty: nothing.
void SetCloudCopyResumeHook(std::function<void()> hook);
// What a server that is not master runs once an owner's notice raised the version of an
// item written here (BackupItemUserApi::CloudServerCopyItem): it holds the newest data of
// the item. Empty: nothing.
void SetCloudItemCopyHook(
    std::function<void(const std::string& Account, const std::string& OwnerID, const std::string& BackupPath)> hook);

// The first storage folder of this server; empty when it has none.
std::string ReadFirstCloudPath();
// Free bytes of the disk that holds the first storage folder (0 without one).
int64_t ReadFirstCloudAvailableSpace();

}  // namespace stow::server
