#pragma once
// This computer's own record and the network-mode model. The record and the mode fields are
// written without the model lock, one whole field at a time (each text field guards itself);
// a reader may see a value one update old.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/data_info.h"
#include "core/date_time.h"
#include "core/shared_text.h"

namespace stow::network {

class TPcInfo {
 public:
  core::TSharedText PcID;
  core::TSharedText PcName;
  core::TSharedText PcHardCode;
  core::TSharedText Account;
  core::TSharedText Password;
  core::TSharedText ServerIp;
  // The computer id of the server the login was made at; only its pinned key gets the password.
  core::TSharedText LoginServerPcID;
  // The computer id of the master that login server named, whose key the login took.
  core::TSharedText LoginMasterPcID;
  std::atomic<bool> IsLogin{false};
  std::atomic<int32_t> CopyCount{0};
  core::TSharedText LanIp;
  core::TSharedText LanPort;
  core::TSharedText InternetIp;
  core::TSharedText InternetPort;
  core::TSharedText RealLanIp;
  core::TSharedText CloudName;  // the server program's cloud (empty in the client)
  core::TDateTime StartTime = 0;
  int32_t RanNum = 0;

  void SetPcInfo(const std::string& pc_id, const std::string& pc_name);
  // Also sets RealLanIp to LanIp.
  void SetLanInfo(const std::string& lan_ip, const std::string& lan_port);
  void SetInternetInfo(const std::string& internet_ip, const std::string& internet_port);
  void SetAccountInfo(const std::string& account, const std::string& password, const std::string& server_ip);
  void SetIsLogin(bool is_login);
  void SetPcHardCode(const std::string& hard_code);
  void SetSortInfo(int32_t ran_num, core::TDateTime start_time);
};

// A group of the group-directory mode; GroupName is the key.
class TNetworkGroupInfo {
 public:
  TNetworkGroupInfo(std::string group_name, std::string password)
      : GroupName(std::move(group_name)), Password(std::move(password)) {}
  void SetPassword(const std::string& password) { Password = password; }

  std::string GroupName;
  std::string Password;  // held in memory as the user gave it
};
using TNetworkGroupList = std::vector<std::unique_ptr<TNetworkGroupInfo>>;

// An entry of the connect-to-computer list; Domain and Port together are the key.
class TNetworkPcConnInfo {
 public:
  TNetworkPcConnInfo(std::string domain, std::string port) : Domain(std::move(domain)), Port(std::move(port)) {}

  std::string Domain;  // host name or address
  std::string Port;    // decimal text
};
using TNetworkPcConnList = std::vector<std::unique_ptr<TNetworkPcConnInfo>>;

// The network-mode model. The two lists are read and written only through the access
// classes of network/peer_model.h (under the model lock). The mode fields are assigned
// directly by the network-mode operations, without the lock:
//   "Local"  (LAN): SelectValue1 = id of a computer whose LAN search reached this one (memory
//            only), SelectValue2 empty;
//   "Group": SelectValue1 = group name;
//   "ConnPc": SelectValue1 = domain or address, SelectValue2 = port.
class TMyNetworkConnInfo : public core::TMyDataInfo {
 public:
  TNetworkGroupList NetworkGroupList;    // in the order added
  TNetworkPcConnList NetworkPcConnList;  // in the order added
  core::TSharedText SelectType = "Local";
  core::TSharedText SelectValue1;
  core::TSharedText SelectValue2;
};

// Program-wide records, created and freed with the peer model (CreatePcInfo / FreePcInfo).
extern TPcInfo* PcInfo;
extern TMyNetworkConnInfo* MyNetworkConnInfo;

}  // namespace stow::network
