#include "network/my_pc_info_api.h"

#include "core/computer_id.h"
#include "core/hosts.h"
#include "network/my_pc_info_xml.h"
#include "network/pc_info.h"

namespace stow::network {
namespace {
void (*g_restart)() = nullptr;
}

TMyPcInfoReadHandle::TMyPcInfoReadHandle(std::string pc_id, std::string pc_name)
    : PcID(std::move(pc_id)), PcName(std::move(pc_name)) {}

void TMyPcInfoReadHandle::SetSocketInfo(const std::string& lan_ip, const std::string& lan_port,
                                        const std::string& internet_port) {
  LanIp = lan_ip;
  LanPort = lan_port;
  InternetPort = internet_port;
}

void TMyPcInfoReadHandle::SetAccountInfo(const std::string& account, const std::string& password) {
  Account = account;
  Password = password;
}

void TMyPcInfoReadHandle::SetAccountServer(const std::string& server_ip, const std::string& server_socket) {
  ServerIp = server_ip;
  ServerSocket = server_socket;
}

void TMyPcInfoReadHandle::SetIsLogin(bool is_login) { IsLogin = is_login; }

void TMyPcInfoReadHandle::Update() {
  if (!PcInfo) return;
  PcInfo->SetPcInfo(PcID, PcName);
  PcInfo->SetLanInfo(LanIp, LanPort);
  PcInfo->InternetPort = InternetPort;
  PcInfo->SetAccountInfo(Account, Password, ServerIp);
  PcInfo->SetIsLogin(IsLogin);
  SetToFace();
}

// The settings and login windows show these values once they exist.
void TMyPcInfoReadHandle::SetToFace() {}

void TMyPcInfoFirstSetHandle::Update() {
  TMyPcInfoReadHandle::Update();
  auto* xml = new TMyPcInfoSetXml(PcID, PcName);
  xml->SetSocketInfo(LanIp, LanPort, InternetPort);
  xml->AddChange();
}

namespace MyPcInfoApi {
void FirstSet(const std::string& lan_port) {
  std::string lan_ip = core::MyIp::get();
  TMyPcInfoFirstSetHandle handle(core::MyComputerID::get(), core::MyComputerName::get());
  handle.SetSocketInfo(lan_ip, lan_port, core::MyUpnpUtil::getUpnpPort(lan_ip));
  handle.SetIsLogin(false);
  handle.Update();
}
}  // namespace MyPcInfoApi

namespace NetworkModeApi {
void SelectLocalNetwork() {
  if (MyNetworkConnInfo) {
    MyNetworkConnInfo->SelectType = "Local";
    MyNetworkConnInfo->SelectValue1.clear();
    MyNetworkConnInfo->SelectValue2.clear();
  }
  auto* xml = new TNetworkModeChangeXml("Local");
  xml->SetValue("", "");
  xml->AddChange();
}

void EnterLan() {
  SelectLocalNetwork();
  if (g_restart) g_restart();
}
}  // namespace NetworkModeApi

void SetRestartNetworkHook(void (*restart)()) { g_restart = restart; }

}  // namespace stow::network
