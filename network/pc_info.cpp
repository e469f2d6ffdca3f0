#include "network/pc_info.h"

#include "core/shared_helpers.h"

namespace stow::network {

TPcInfo* PcInfo = nullptr;
TMyNetworkConnInfo* MyNetworkConnInfo = nullptr;

void TPcInfo::SetPcInfo(const std::string& pc_id, const std::string& pc_name) {
  PcID = pc_id;
  PcName = pc_name;
}

void TPcInfo::SetLanInfo(const std::string& lan_ip, const std::string& lan_port) {
  LanIp = lan_ip;
  LanPort = lan_port;
  RealLanIp = lan_ip;
}

void TPcInfo::SetInternetInfo(const std::string& internet_ip, const std::string& internet_port) {
  InternetIp = internet_ip;
  InternetPort = internet_port;
}

void TPcInfo::SetAccountInfo(const std::string& account, const std::string& password, const std::string& server_ip) {
  Account = account;
  Password = password;
  ServerIp = server_ip;
}

void TPcInfo::SetIsLogin(bool is_login) { IsLogin = is_login; }
void TPcInfo::SetPcHardCode(const std::string& hard_code) { PcHardCode = hard_code; }

void TPcInfo::SetSortInfo(int32_t ran_num, core::TDateTime start_time) {
  RanNum = ran_num;
  // Kept as it travels: other computers compare the value they read from a message with
  // their own, so this computer must compare the same value.
  StartTime = core::MyRegionUtil::ReadLocalTime(core::MyRegionUtil::ReadRemoteTimeStr(start_time));
}

}  // namespace stow::network
