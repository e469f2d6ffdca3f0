#pragma once
// Operations on this computer's record, on the known computers and on the network mode.
// Handles of the known computers: network/network_pc_api.h; of the mode lists:
// network/network_mode_api.h; of the account: network/account_api.h.
#include <cstdint>
#include <functional>
#include <string>

#include "core/hosts.h"

namespace stow::network {

// How this program keeps its own record. The default is the client's; the server program
// installs its own before the saved state is read.
struct TMyPcInfoVariant {
  // The record has the client's account part ("ac", "ap", "as", "ass", "is") and its face.
  bool HasAccount = true;
  // The first-run Internet port: the address's last number plus this.
  int32_t UpnpPortBase = core::MyUpnpUtil::kClientPortBase;
  // The LAN port of a saved record without a computer id; empty: "9393".
  std::function<std::string()> MissingIdLanPort;
};
void SetMyPcInfoVariant(TMyPcInfoVariant variant);
TMyPcInfoVariant GetMyPcInfoVariant();

// Loads a saved record into this computer's record.
class TMyPcInfoReadHandle {
 public:
  TMyPcInfoReadHandle(std::string pc_id, std::string pc_name);
  virtual ~TMyPcInfoReadHandle() = default;
  void SetSocketInfo(const std::string& lan_ip, const std::string& lan_port, const std::string& internet_port);
  void SetAccountInfo(const std::string& account, const std::string& password);
  void SetAccountServer(const std::string& server_ip, const std::string& server_socket);
  void SetLoginServerPcID(const std::string& pc_id) { LoginServerPcID = pc_id; }
  void SetLoginMasterPcID(const std::string& pc_id) { LoginMasterPcID = pc_id; }
  void SetIsLogin(bool is_login);
  virtual void Update();

 protected:
  virtual void SetToFace();

  std::string PcID, PcName, LanIp, LanPort, InternetPort, Account, Password, ServerIp, ServerSocket, LoginServerPcID,
      LoginMasterPcID;
  bool IsLogin = false;
};

// First start: the same, then the record is written to the state file.
class TMyPcInfoFirstSetHandle : public TMyPcInfoReadHandle {
 public:
  using TMyPcInfoReadHandle::TMyPcInfoReadHandle;
  void Update() override;
};

// Behind MyPcInfoApi::SetItem: the record and the state file, nothing shown. The account,
// password, server and login flag keep their values.
class TMyPcInfoSetHandle : public TMyPcInfoFirstSetHandle {
 public:
  using TMyPcInfoFirstSetHandle::TMyPcInfoFirstSetHandle;
  void Update() override;

 protected:
  void SetToFace() override {}
};

// LanIp and RealLanIp; shown and saved.
class TMyPcInfoSetLanIpHandle {
 public:
  explicit TMyPcInfoSetLanIpHandle(std::string lan_ip) : LanIp(std::move(lan_ip)) {}
  void Update();

 private:
  std::string LanIp;
};

// LanIp only, shown; RealLanIp and the state file keep the stored address.
class TMyPcInfoSetTempLanIpHandle {
 public:
  explicit TMyPcInfoSetTempLanIpHandle(std::string lan_ip) : LanIp(std::move(lan_ip)) {}
  void Update();

 private:
  std::string LanIp;
};

class TMyPcInfoSetLanPortHandle {
 public:
  explicit TMyPcInfoSetLanPortHandle(std::string lan_port) : LanPort(std::move(lan_port)) {}
  void Update();

 private:
  std::string LanPort;
};

// Shown, not saved.
class TMyPcInfoSetInternetIpHandle {
 public:
  explicit TMyPcInfoSetInternetIpHandle(std::string internet_ip) : InternetIp(std::move(internet_ip)) {}
  void Update();

 private:
  std::string InternetIp;
};

class TMyPcInfoSetInternetPortHandle {
 public:
  explicit TMyPcInfoSetInternetPortHandle(std::string internet_port) : InternetPort(std::move(internet_port)) {}
  void Update();

 private:
  std::string InternetPort;
};

// The values the settings window sets in one go.
struct TMyPcInfoSetParams {
  std::string PcID, PcName, LanIp, LanPort, InternetPort;
};

namespace MyPcInfoApi {
// Sets this computer from the first-run defaults with the given LAN port and saves it.
void FirstSet(const std::string& lan_port);
void SetItem(const TMyPcInfoSetParams& params);
void SetLanIp(const std::string& LanIp);
// This cycle's LAN address only: neither the stored choice nor the state file change.
void SetTempLanIp(const std::string& LanIp);
void SetLanPort(const std::string& LanPort);
void SetInternetPort(const std::string& InternetPort);
void SetInternetIp(const std::string& InternetIp);
// Account part.
void SetAccountInfo(const std::string& Account, const std::string& Password, const std::string& ServerSocket,
                    const std::string& ServerIp);
void SetIsLogin(bool IsLogin);
// The server a login was completed at: record and state file, when it changes.
void SetLoginServerPcID(const std::string& PcID);
// The master the login server named: record and state file, when it changes.
void SetLoginMasterPcID(const std::string& PcID);
// The account password alone (after a password change): record and state file.
void SetPassword(const std::string& Password);
}  // namespace MyPcInfoApi

// The known computers. Each operation changes the model, then the state file, the events
// and the screen, in the order of its kind.
namespace NetworkPcApi {
void AddItem(const std::string& PcID, const std::string& PcName);
void SetSocketInfo(const std::string& PcID, const std::string& Ip, const std::string& Port, bool IsLanConn);
void PcOnline(const std::string& PcID);
void PcOffline(const std::string& PcID);
void BeServer(const std::string& PcID);
void SetCanConnectTo(const std::string& PcID, bool CanConnectTo);
void SetCanConnectFrom(const std::string& PcID, bool CanConnectFrom);
void RestartNetwork();
void SetAvailableSpace(const std::string& PcID, int64_t Space);
// The account a server program vouched for |PcID|: model and state file; no change, no
// write.
void SetAccount(const std::string& PcID, const std::string& Account);
// This computer logged out or changed account: no computer's account is believed any more.
void ForgetAccounts();
}  // namespace NetworkPcApi

// Every activated computer goes offline and the status lists are cleared.
class TNetworkPcResetHandle {
 public:
  void Update();
};

namespace NetworkModeApi {
void SetNetworkMode(const std::string& SelectType, const std::string& SelectValue1, const std::string& SelectValue2);
// The mode becomes LAN ("Local") and is saved; the network is not restarted.
void SelectLocalNetwork();
void SelectGroup(const std::string& GroupName);
void SelectConnToPc(const std::string& Domain, const std::string& Port);
// The Select... operation, then a network restart.
void EnterLan();
void EnterGroup(const std::string& GroupName);
void EnterConnToPc(const std::string& Domain, const std::string& Port);
// LAN mode only: remembers (in memory) the computer whose search reached this one.
void SelectLocalConn(const std::string& PcID);
void RestartNetwork();
void AddGroup(const std::string& GroupName, const std::string& Password);
void SetPassword(const std::string& GroupName, const std::string& Password);
void RemoveGroup(const std::string& GroupName);
void AddConnToPc(const std::string& Domain, const std::string& Port);
void RemoveConnToPc(const std::string& Domain, const std::string& Port);
void JoinAGroup(const std::string& GroupName, const std::string& Password);
void ConnToAPc(const std::string& Domain, const std::string& Port);
// Clicks on an entry of the network-mode menu: its caption and whether it is the marked
// (current) entry.
void PmSelectGroupFace(const std::string& Caption, bool IsMarked);
void PmSelectConnToPcFace(const std::string& Caption, bool IsMarked);
void RefreshSecurity();
void AccountNotExist(const std::string& GroupName, const std::string& Password);
void PasswordError(const std::string& GroupName);
void DnsIpError(const std::string& Domain, const std::string& Port);
void CloudIDError();
}  // namespace NetworkModeApi

// Filled by the network bring-up once it exists.
void SetRestartNetworkHook(void (*restart)());
// Asks the bring-up to start again through that hook; nothing when none is set.
void RunRestartNetworkHook();

}  // namespace stow::network
