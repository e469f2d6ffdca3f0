/*
 * Applies changes to this computer's own record. Each function of MyPcInfoApi here builds a
 * short-lived handle, and the handle's Update carries the values onward: first into PcInfo when it
 * exists, then to the screen and the state file through objects queued with AddChange. Handles
 * differ in which of these steps they leave out. Setters on a handle only collect values, so they
 * must run before Update. The variant and the restart hook are shared by the whole program, one
 * behind a mutex and the other atomic.
 */
#include "network/my_pc_info_api.h"

#include <atomic>
#include <mutex>

#include "core/computer_id.h"
#include "core/hosts.h"
#include "network/my_pc_info_xml.h"
#include "network/pc_info.h"
#include "faces/network_faces.h"

namespace stow::network {
namespace {
std::atomic<void (*)()> g_restart{nullptr};
std::mutex g_variant_mu;
TMyPcInfoVariant g_variant;
}  // namespace

// Later reads see the new variant, but a record already loaded is not revisited, so it must be
// installed before the first handle runs.
void SetMyPcInfoVariant(TMyPcInfoVariant variant) {
  std::lock_guard<std::mutex> lock(g_variant_mu);
  g_variant = std::move(variant);
}

// Returns a copy, because the variant holds a std::function that must not be read while another
// thread replaces it.
TMyPcInfoVariant GetMyPcInfoVariant() {
  std::lock_guard<std::mutex> lock(g_variant_mu);
  return g_variant;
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

// Overwrites every field it covers, so a value whose setter was not called goes in as an empty
// string. Without the account part, the account fields of PcInfo stay untouched. ServerSocket is
// not stored in PcInfo; it only travels on to the login face.
void TMyPcInfoReadHandle::Update() {
  const bool has_account = GetMyPcInfoVariant().HasAccount;
  if (PcInfo) {
    PcInfo->SetPcInfo(PcID, PcName);
    PcInfo->SetLanInfo(LanIp, LanPort);
    PcInfo->InternetPort = InternetPort;
    if (has_account) {
      PcInfo->SetAccountInfo(Account, Password, ServerIp);
      PcInfo->LoginServerPcID = LoginServerPcID;
      PcInfo->LoginMasterPcID = LoginMasterPcID;
      PcInfo->SetIsLogin(IsLogin);
    }
  }
  SetToFace();
}

// The read face also gives the user interface its copy of this computer's id. The login
// window gets the account and server only; it reads a stored password from the record.
void TMyPcInfoReadHandle::SetToFace() {
  auto* read = new ui::TMyPcInfoRaadFace(PcID, PcName);
  read->SetSocketInfo(LanIp, LanPort, InternetPort);
  read->AddChange();
  if (GetMyPcInfoVariant().HasAccount) (new ui::TAccountSetFace(Account, ServerSocket))->AddChange();
}

// The XML object carries the five identity and socket values only; account values reach memory and
// screen but are not written here.
void TMyPcInfoFirstSetHandle::Update() {
  TMyPcInfoReadHandle::Update();
  auto* xml = new TMyPcInfoSetXml(PcID, PcName);
  xml->SetSocketInfo(LanIp, LanPort, InternetPort);
  xml->AddChange();
}

// Does not call the inherited Update: this handle never receives account values, and the base
// would overwrite the stored ones with blanks.
void TMyPcInfoSetHandle::Update() {
  if (PcInfo) {
    PcInfo->SetPcInfo(PcID, PcName);
    PcInfo->SetLanInfo(LanIp, LanPort);
    PcInfo->InternetPort = InternetPort;
  }
  SetToFace();
  auto* xml = new TMyPcInfoSetXml(PcID, PcName);
  xml->SetSocketInfo(LanIp, LanPort, InternetPort);
  xml->AddChange();
}

void TMyPcInfoSetLanIpHandle::Update() {
  if (PcInfo) {
    PcInfo->LanIp = LanIp;
    PcInfo->RealLanIp = LanIp;
  }
  (new ui::TMyPcInfoSetLanIpFace(LanIp))->AddChange();
  (new TMyPcInfoSetLanIpXml(LanIp))->AddChange();
}

void TMyPcInfoSetTempLanIpHandle::Update() {
  if (PcInfo) PcInfo->LanIp = LanIp;
  (new ui::TMyPcInfoSetLanIpFace(LanIp))->AddChange();
}

void TMyPcInfoSetLanPortHandle::Update() {
  if (PcInfo) PcInfo->LanPort = LanPort;
  (new ui::TMyPcInfoSetLanPortFace(LanPort))->AddChange();
  (new TMyPcInfoSetLanPortXml(LanPort))->AddChange();
}

void TMyPcInfoSetInternetIpHandle::Update() {
  if (PcInfo) PcInfo->InternetIp = InternetIp;
  (new ui::TInternetSocketChangeInfo(InternetIp))->AddChange();
}

void TMyPcInfoSetInternetPortHandle::Update() {
  if (PcInfo) PcInfo->InternetPort = InternetPort;
  (new ui::TMyPcInfoSetInternetPortFace(InternetPort))->AddChange();
  (new TMyPcInfoSetInternetPortXml(InternetPort))->AddChange();
}

namespace MyPcInfoApi {

void FirstSet(const std::string& lan_port) {
  // Read once, so that the recorded address and the port derived from it belong together.
  std::string lan_ip = core::MyIp::get();
  TMyPcInfoFirstSetHandle handle(core::MyComputerID::get(), core::MyComputerName::get());
  handle.SetSocketInfo(lan_ip, lan_port, core::MyUpnpUtil::getUpnpPort(lan_ip, GetMyPcInfoVariant().UpnpPortBase));
  handle.SetIsLogin(false);
  handle.Update();
}

// All five values are applied as given, so a caller changing one must pass the current values of
// the others.
void SetItem(const TMyPcInfoSetParams& params) {
  TMyPcInfoSetHandle handle(params.PcID, params.PcName);
  handle.SetSocketInfo(params.LanIp, params.LanPort, params.InternetPort);
  handle.Update();
}

void SetLanIp(const std::string& LanIp) { TMyPcInfoSetLanIpHandle(LanIp).Update(); }
void SetTempLanIp(const std::string& LanIp) { TMyPcInfoSetTempLanIpHandle(LanIp).Update(); }
void SetLanPort(const std::string& LanPort) { TMyPcInfoSetLanPortHandle(LanPort).Update(); }
void SetInternetPort(const std::string& InternetPort) { TMyPcInfoSetInternetPortHandle(InternetPort).Update(); }
void SetInternetIp(const std::string& InternetIp) { TMyPcInfoSetInternetIpHandle(InternetIp).Update(); }

}  // namespace MyPcInfoApi

void SetRestartNetworkHook(void (*restart)()) { g_restart = restart; }

void RunRestartNetworkHook() {
  // The pointer is loaded once: testing and calling g_restart separately could call null if the
  // hook were cleared in between.
  if (auto restart = g_restart.load()) restart();
}

}  // namespace stow::network
