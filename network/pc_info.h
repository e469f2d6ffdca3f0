#pragma once
// This computer's own record and the network-mode fields. Both are written without a lock,
// one whole field at a time; a reader may see a value one update old.
#include <cstdint>
#include <string>

#include "core/date_time.h"

namespace stow::network {

class TPcInfo {
 public:
  std::string PcID;
  std::string PcName;
  std::string PcHardCode;
  std::string Account;
  std::string Password;
  std::string ServerIp;
  bool IsLogin = false;
  int32_t CopyCount = 0;
  std::string LanIp;
  std::string LanPort;
  std::string InternetIp;
  std::string InternetPort;
  std::string RealLanIp;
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

// The network mode: "Local", "Group" (group name, password) or "ConnPc" (domain, port).
class TMyNetworkConnInfo {
 public:
  std::string SelectType = "Local";
  std::string SelectValue1;
  std::string SelectValue2;
};

// Program-wide records, created and freed by the core's network steps.
extern TPcInfo* PcInfo;
extern TMyNetworkConnInfo* MyNetworkConnInfo;

// Creates this computer's record with its election data (a secure random number below
// 1000000 and the start time) and hardware code, and the network-mode record.
void CreatePcInfo();
void FreePcInfo();

}  // namespace stow::network
