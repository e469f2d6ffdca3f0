/*
 * Turns network events into user interface changes: an operation builds a face object from its
 * arguments, then AddChange queues it, and the caller goes on without waiting. Per-computer rows
 * go through small handle classes that hold the PcID and the values until Update; other messages
 * build their face directly. The login window's server list has another route, a set of callbacks
 * kept under a mutex, which AddServer and RemoveServer run through MyFaceChange->Sync and wait
 * for.
 */
#include "network/network_status_api.h"

#include <mutex>

#include "core/change_queue.h"
#include "network/peer_model.h"
#include "faces/network_faces.h"
#include "faces/network_view.h"

namespace stow::network {

namespace {
LoginServerListHooks g_login_hooks;
// Guards g_login_hooks while it is replaced or copied. No hook runs with it held, so a hook may
// call the getter or setter itself.
std::mutex g_login_hooks_mu;

// Builds a face from constructor arguments and queues it at once. A face with setters to call is
// built by hand instead, since its values must be in place before AddChange. The code does not
// free or use a face after that call.
template <class TFace, class... Args>
void Queue(Args&&... args) {
  (new TFace(std::forward<Args>(args)...))->AddChange();
}
}  // namespace

void TNetworkStatusAddHandle::Update() {
  auto* face = new ui::TNetworkStatusAddFace(PcID);
  face->SetPcName(PcName);
  face->AddChange();
}

void TNetworkStatusSetConnectInfoHandle::Update() {
  auto* face = new ui::TNetworkStatusSetConnectInfoFace(PcID);
  face->SetConnectInfo(Ip, Port, IsLanConn, IsConnect);
  face->AddChange();
}

// Without SetIsOnline first, the field's default of false would set the row offline.
void TNetworkStatusSetIsOnlineHandle::Update() {
  auto* face = new ui::TNetworkStatusSetIsOnlineFace(PcID);
  face->SetIsOnline(IsOnline);
  face->AddChange();
}

void TNetworkStatusSetIsServerHandle::Update() {
  auto* face = new ui::TNetworkStatusSetIsServerFace(PcID);
  face->SetIsServer(IsServer);
  face->AddChange();
}

void TNetworkStatusClearItemHandle::Update() { Queue<ui::TNetworkStatusClearFace>(); }

namespace NetworkConnStatusShowApi {
void SetConnecting() { Queue<ui::TSbMyStatusConningInfo>(); }
void SetConnected() { Queue<ui::TSbMyStatusConnInfo>(); }
void SetNotConnected() { Queue<ui::TSbMyStatusNotConnInfo>(); }
// Setting the connection status does not touch this: a caller wanting both queues two faces.
void SetCanChangeNetwork() { Queue<ui::TPmNetworkOpenChangeInfo>(); }
void SetNotChangeNetwork() { Queue<ui::TPmNetworkCloseChangeInfo>(); }
}  // namespace NetworkConnStatusShowApi

namespace NetworkStatusApi {

void AddItem(const std::string& PcID, const std::string& PcName) {
  TNetworkStatusAddHandle handle(PcID);
  handle.SetPcName(PcName);
  handle.Update();
}

void SetConnInfo(const std::string& PcID, const std::string& Ip, const std::string& Port, bool IsConnect,
                 bool IsLanConn) {
  TNetworkStatusSetConnectInfoHandle handle(PcID);
  handle.SetConnectInfo(Ip, Port, IsConnect, IsLanConn);
  handle.Update();
}

void SetIsOnline(const std::string& PcID, bool IsOnline) {
  TNetworkStatusSetIsOnlineHandle handle(PcID);
  handle.SetIsOnline(IsOnline);
  handle.Update();
}

void SetIsServer(const std::string& PcID, bool IsServer) {
  TNetworkStatusSetIsServerHandle handle(PcID);
  handle.SetIsServer(IsServer);
  handle.Update();
}

void ClearItem() { TNetworkStatusClearItemHandle().Update(); }
void ShowServerNotConn() { Queue<ui::TServerNotConnShowFace>(); }
void HideServerNotConn() { Queue<ui::TServerNotConnHideFace>(); }
void ShowServerKeyDeclined(const std::string& Shown) { Queue<ui::TServerKeyDeclinedFace>(Shown); }

}  // namespace NetworkStatusApi

namespace MyNetworkStatusApi {

// The mode is a plain text key. "LAN" has no detail, while "Group" and "Connect to pc" set one
// before the face is queued.
void LanConnections() { Queue<ui::TMyPcStatusNetworkModeSetFace>("LAN"); }

void GroupConnections(const std::string& GroupName) {
  auto* face = new ui::TMyPcStatusNetworkModeSetFace("Group");
  face->SetDetailShow(GroupName);
  face->AddChange();
}

void ConnToPcConnections(const std::string& PcSocketInfo) {
  auto* face = new ui::TMyPcStatusNetworkModeSetFace("Connect to pc");
  face->SetDetailShow(PcSocketInfo);
  face->AddChange();
}

void SetBroadcastPort(const std::string& BroadcastPort, const std::string& ErrorStr) {
  auto* face = new ui::TMyPcStatusBroadcastSetPortFace(BroadcastPort);
  face->SetErrorStr(ErrorStr);
  face->AddChange();
}

void SetBroadcastDisable() { Queue<ui::TMyPcStatusBroadcastDisableFace>(); }
void SetLanSocket(const std::string& LanIp, const std::string& LanPort) {
  Queue<ui::TMyPcStatusLanSetSocketFace>(LanIp, LanPort);
}
void SetLanSocketSuccess() { Queue<ui::TMyPcStatusLanSuccessFace>(); }
void SetInternetSocket(const std::string& InternetIp, const std::string& InternetPort) {
  Queue<ui::TMyPcStatusInternetSetSocketFace>(InternetIp, InternetPort);
}
void SetInternetSocketSuccess() { Queue<ui::TMyPcStatusInternetSuccessFace>(); }
void SetIsExistUpnp(bool IsExist, const std::string& UpnpUrl) { Queue<ui::TMyPcStatusUpnpServerFace>(IsExist, UpnpUrl); }
void SetIsPortMapCompleted(bool IsCompleted) { Queue<ui::TMyPcStatusUpnpPortMapFace>(IsCompleted); }

}  // namespace MyNetworkStatusApi

namespace NetworkErrorStatusApi {

void HideError() { Queue<ui::TPlNetworkConnHideInfo>(); }
void ShowNoPc() { Queue<ui::TPlNetworkNotPcShowInfo>(); }
void HideNoPcError() { Queue<ui::TPlNetworkNoPcErrorHindeInfo>(); }

void ShowCannotConn(const std::string& Domain, const std::string& Port) {
  auto* face = new ui::TPlNetworkConnPcError;
  face->SetConnPcInfo(Domain, Port);
  face->AddChange();
}

void ShowIpError(const std::string& Domain, const std::string& Port) {
  auto* face = new ui::TPlNetworkConnPcIpError;
  face->SetConnPcInfo(Domain, Port);
  face->AddChange();
}

// ErrorType goes to the face unchecked, so a caller must keep to the three texts the header lists.
void ShowSecurityError(const std::string& Domain, const std::string& Port, const std::string& ErrorType) {
  auto* face = new ui::TPlNetworkConnPcSecurityNumberError;
  face->SetConnPcInfo(Domain, Port);
  face->SetErrorType(ErrorType);
  face->AddChange();
}

void ShowGroupNotExist(const std::string& GroupName) {
  auto* face = new ui::TPlNetworkGroupNotExist;
  face->SetGroupName(GroupName);
  face->AddChange();
}

void ShowGroupPasswordError(const std::string& GroupName) {
  auto* face = new ui::TPlNetworkGroupPasswordError;
  face->SetGroupName(GroupName);
  face->AddChange();
}

void ShowConnAgainRemain(int32_t RemainSecond) { Queue<ui::TPlNetworkConnRemainInfo>(RemainSecond); }

void ShowExistOldEdition(const std::string& Ip, bool IsNewEdition) {
  // For a newer computer there is a notice and no list entry. An older one also enters the version
  // list under its address, with the name found by that address; RemoveItem with the same address
  // takes it out.
  if (IsNewEdition) return Queue<ui::TPlNetworkPcExistNewEditionInfo>();
  Queue<ui::TPlNetworkPcExistOldEditionInfo>();
  NetworkConnEditionErrorApi::AddItem(Ip, MyNetPcInfoReadUtil::ReadPcNameByIp(Ip));
}

}  // namespace NetworkErrorStatusApi

namespace NetworkConnEditionErrorApi {

void AddItem(const std::string& Ip, const std::string& PcName) {
  auto* face = new ui::TConnEditionAddFace(Ip);
  face->SetPcName(PcName);
  face->AddChange();
}

void RemoveItem(const std::string& Ip) { Queue<ui::TConnEditionRemoveFace>(Ip); }
void ClearItem() { Queue<ui::TConnEditionClearFace>(); }

}  // namespace NetworkConnEditionErrorApi

void SetLoginServerListHooks(LoginServerListHooks hooks) {
  std::lock_guard<std::mutex> lock(g_login_hooks_mu);
  g_login_hooks = std::move(hooks);
}
LoginServerListHooks GetLoginServerListHooks() {
  std::lock_guard<std::mutex> lock(g_login_hooks_mu);
  // Copied under the lock, so the caller's set stays whole even if the hooks are replaced a moment
  // later.
  return g_login_hooks;
}

LoginServerListHooks ViewLoginServerListHooks() {
  LoginServerListHooks hooks;
  // The list belongs to the main thread, and the refresh that reads it runs on its own.
  hooks.ReadIpList = [] {
    std::vector<std::string> list;
    // Sync waits for the lambda, which is what keeps the reference to the local list valid.
    // Without MyFaceChange the list is read on the calling thread.
    if (core::MyFaceChange)
      core::MyFaceChange->Sync([&list] { list = ui::NetworkView().LoginServerList.ReadIpList(); });
    else
      list = ui::NetworkView().LoginServerList.ReadIpList();
    return list;
  };
  // Unlike ReadIpList this does not switch threads itself: AddServer already runs it inside Sync.
  // Changed comes after the edit, so whatever follows from it finds the new entry.
  hooks.AddIpToFace = [](const std::string& Entry, const std::string& CloudName, bool IsAuto) {
    ui::NetworkView().LoginServerList.AddIpToFace(Entry, CloudName, IsAuto);
    ui::NetworkView().Changed();
  };
  hooks.RemoveIpFromFace = [](const std::string& Entry) {
    ui::NetworkView().LoginServerList.RemoveIpFromFace(Entry);
    ui::NetworkView().Changed();
  };
  hooks.RemoveInputIpFromFace = [](const std::string& Entry) {
    ui::NetworkView().LoginServerList.RemoveInputIpFromFace(Entry);
    ui::NetworkView().Changed();
  };
  return hooks;
}

namespace NetworkServerIpApi {

void AddServer(const std::string& Ip, const std::string& CloudName) {
  // With no face queue the request is dropped, and the caller is not told.
  if (!core::MyFaceChange) return;
  core::MyFaceChange->Sync([Ip, CloudName] {
    // The reference binds to the returned copy and keeps it alive to the end of the lambda.
    const auto& hooks = GetLoginServerListHooks();
    // An unset hook must be tested for, as calling an empty std::function throws. The true is
    // IsAuto.
    if (hooks.AddIpToFace) hooks.AddIpToFace(Ip, CloudName, true);
  });
}

void RemoveServer(const std::string& Ip) {
  if (!core::MyFaceChange) return;
  core::MyFaceChange->Sync([Ip] {
    const auto& hooks = GetLoginServerListHooks();
    if (hooks.RemoveIpFromFace) hooks.RemoveIpFromFace(Ip);
  });
}

// Queued, not waited for: the list may still hold its entries when this returns, whereas
// RemoveServer returns once its hook has run.
void ClearServer() { Queue<ui::TServerIpClearFace>(); }
std::string ReadFirstServer() { return ui::TServerIpReadFirst().get(); }

}  // namespace NetworkServerIpApi

}  // namespace stow::network
