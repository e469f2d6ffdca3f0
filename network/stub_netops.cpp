// Placeholder until the network operations land: model steps only.
#include "network/account_api.h"
#include "network/my_pc_info_api.h"
#include "network/network_events.h"
#include "network/network_status_api.h"
#include "network/pc_info.h"
#include "network/peer_model.h"

namespace stow::network {
namespace {
// Carries out the network operations that change state in this process and lets the others return
// at once. State is changed in three ways: the MyPcInfoApi setters and the copy counts write
// straight into the shared PcInfo, the NetworkPcApi operations build a TNetPc step and run its
// Update, and the two hook sets are kept in file-local globals for other code to read back. PcInfo
// has to exist before a setter is called, since a value that comes earlier is dropped.
NetworkEventHooks g_event_hooks;
}
// Replaces the whole set rather than merging into it. No lock is taken, so install the hooks
// before other threads read them.
void SetNetworkEventHooks(NetworkEventHooks hooks) { g_event_hooks = std::move(hooks); }
// Gives out the live object, not a copy: a reference that a caller keeps sees what a later
// SetNetworkEventHooks installs.
const NetworkEventHooks& GetNetworkEventHooks() { return g_event_hooks; }
namespace NetworkPcEvent {
void AddPc(const std::string&) {}
void PcOnline(const std::string&) {}
void PcOffline(const std::string&) {}
}  // namespace NetworkPcEvent

namespace MyPcInfoApi {
void SetItem(const TMyPcInfoSetParams&) {}
void SetLanIp(const std::string&) {}
// Unlike SetLanIp, which ignores its argument, this one changes LanIp. While PcInfo is null the
// value is lost, not held back for later.
void SetTempLanIp(const std::string& v) { if (PcInfo) PcInfo->LanIp = v; }
void SetLanPort(const std::string& v) { if (PcInfo) PcInfo->LanPort = v; }
void SetInternetPort(const std::string& v) { if (PcInfo) PcInfo->InternetPort = v; }
void SetInternetIp(const std::string& v) { if (PcInfo) PcInfo->InternetIp = v; }
void SetAccountInfo(const std::string&, const std::string&, const std::string&, const std::string&) {}
// Sets the flag alone; the account texts passed to SetAccountInfo are not stored with it.
void SetIsLogin(bool v) { if (PcInfo) PcInfo->IsLogin = v; }
}  // namespace MyPcInfoApi

namespace NetworkPcApi {
void AddItem(const std::string& PcID, const std::string& PcName) {
  TNetPcAddInfo add(PcID);
  // The name has to be on the step before Update runs, since the step is a local that is gone when
  // the function returns.
  add.SetPcName(PcName);
  add.Update();
}
// Address, port and the LAN flag travel on one step, so a single Update sees them together and not
// a new address with an old flag.
void SetSocketInfo(const std::string& PcID, const std::string& Ip, const std::string& Port, bool IsLanConn) {
  TNetPcSocketInfo s(PcID);
  s.SetSocket(Ip, Port);
  s.SetIsLanConn(IsLanConn);
  s.Update();
}
// The step is a temporary that lives until the end of the statement, long enough for its Update.
// NetworkPcEvent has a function of the same name that does nothing, so the namespace matters at
// the call.
void PcOnline(const std::string& PcID) { TNetPcOnlineInfo(PcID).Update(); }
void PcOffline(const std::string& PcID) { TNetPcOfflineInfo(PcID).Update(); }
void BeServer(const std::string& PcID) { TNetPcServerInfo(PcID).Update(); }
void SetCanConnectTo(const std::string&, bool) {}
void SetCanConnectFrom(const std::string&, bool) {}
void RestartNetwork() {}
void SetAvailableSpace(const std::string&, int64_t) {}
}  // namespace NetworkPcApi

void TNetworkPcResetHandle::Update() {
  // Runs the offline step once for each id in the list; an empty list changes nothing. The
  // qualified name picks the PcOffline that updates the model, not the empty one in
  // NetworkPcEvent.
  for (const auto& id : MyNetPcInfoReadUtil::ReadActivatePcList()) NetworkPcApi::PcOffline(id);
}

namespace NetworkModeApi {
void SetNetworkMode(const std::string&, const std::string&, const std::string&) {}
void SelectGroup(const std::string&) {}
void SelectConnToPc(const std::string&, const std::string&) {}
void EnterGroup(const std::string&) {}
void EnterConnToPc(const std::string&, const std::string&) {}
void SelectLocalConn(const std::string&) {}
void RestartNetwork() {}
void AddGroup(const std::string&, const std::string&) {}
void SetPassword(const std::string&, const std::string&) {}
void RemoveGroup(const std::string&) {}
void AddConnToPc(const std::string&, const std::string&) {}
void RemoveConnToPc(const std::string&, const std::string&) {}
void JoinAGroup(const std::string&, const std::string&) {}
void ConnToAPc(const std::string&, const std::string&) {}
void PmSelectGroupFace(const std::string&, bool) {}
void PmSelectConnToPcFace(const std::string&, bool) {}
void RefreshSecurity() {}
void AccountNotExist(const std::string&, const std::string&) {}
void PasswordError(const std::string&) {}
void DnsIpError(const std::string&, const std::string&) {}
void CloudIDError() {}
}  // namespace NetworkModeApi

namespace NetworkConnStatusShowApi {
void SetConnecting() {}
void SetConnected() {}
void SetNotConnected() {}
void SetCanChangeNetwork() {}
void SetNotChangeNetwork() {}
}  // namespace NetworkConnStatusShowApi
namespace NetworkStatusApi {
void AddItem(const std::string&, const std::string&) {}
void SetConnInfo(const std::string&, const std::string&, const std::string&, bool, bool) {}
void SetIsOnline(const std::string&, bool) {}
void SetIsServer(const std::string&, bool) {}
void ClearItem() {}
void ShowServerNotConn() {}
void HideServerNotConn() {}
}  // namespace NetworkStatusApi
namespace MyNetworkStatusApi {
void LanConnections() {}
void GroupConnections(const std::string&) {}
void ConnToPcConnections(const std::string&) {}
void SetBroadcastPort(const std::string&, const std::string&) {}
void SetBroadcastDisable() {}
void SetLanSocket(const std::string&, const std::string&) {}
void SetLanSocketSuccess() {}
void SetInternetSocket(const std::string&, const std::string&) {}
void SetInternetSocketSuccess() {}
void SetIsExistUpnp(bool, const std::string&) {}
void SetIsPortMapCompleted(bool) {}
}  // namespace MyNetworkStatusApi
namespace NetworkErrorStatusApi {
void HideError() {}
void ShowNoPc() {}
void HideNoPcError() {}
void ShowCannotConn(const std::string&, const std::string&) {}
void ShowIpError(const std::string&, const std::string&) {}
void ShowSecurityError(const std::string&, const std::string&, const std::string&) {}
void ShowGroupNotExist(const std::string&) {}
void ShowGroupPasswordError(const std::string&) {}
void ShowConnAgainRemain(int32_t) {}
void ShowExistOldEdition(const std::string&, bool) {}
}  // namespace NetworkErrorStatusApi
namespace NetworkConnEditionErrorApi {
void AddItem(const std::string&, const std::string&) {}
void RemoveItem(const std::string&) {}
void ClearItem() {}
}  // namespace NetworkConnEditionErrorApi
namespace {
// Separate from g_event_hooks: installing one set leaves the other as it was.
LoginServerListHooks g_login_hooks;
}
void SetLoginServerListHooks(LoginServerListHooks hooks) { g_login_hooks = std::move(hooks); }
const LoginServerListHooks& GetLoginServerListHooks() { return g_login_hooks; }
namespace NetworkServerIpApi {
void AddServer(const std::string&, const std::string&) {}
void RemoveServer(const std::string&) {}
void ClearServer() {}
// The result does not depend on earlier AddServer calls, which store nothing.
std::string ReadFirstServer() { return {}; }
}  // namespace NetworkServerIpApi
namespace NetworkAccountApi {
void AddAccount(const std::string&, const std::string&) {}
void RemoveAccount(const std::string&, const std::string&) {}
void AddAccountPath(const std::string&, const std::string&, const std::string&) {}
void RemoveAccountPath(const std::string&, const std::string&, const std::string&) {}
void LoginAgain() {}
// Stores the number as given, with no range check, and drops it while PcInfo is null.
void SetLocalCopyCount(int32_t v) { if (PcInfo) PcInfo->CopyCount = v; }
// Shares the CopyCount field with the local setter, so the later call wins: local 2 followed by
// remote 3 leaves 3.
void SetRemoteCopyCount(int32_t v) { SetLocalCopyCount(v); }
}  // namespace NetworkAccountApi
namespace NetworkAccountMsgApi {
void ChangePassword(const std::string&, const std::string&) {}
}  // namespace NetworkAccountMsgApi
}  // namespace stow::network
