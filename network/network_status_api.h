#pragma once
// What the network code tells the user: each operation queues one face (or, for the
// login window's server list, runs on the main thread and waits). No model changes.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace stow::network {

namespace NetworkConnStatusShowApi {
void SetConnecting();
void SetConnected();
void SetNotConnected();
void SetCanChangeNetwork();
void SetNotChangeNetwork();
}  // namespace NetworkConnStatusShowApi

namespace NetworkStatusApi {
void AddItem(const std::string& PcID, const std::string& PcName);
void SetConnInfo(const std::string& PcID, const std::string& Ip, const std::string& Port, bool IsConnect,
                 bool IsLanConn);
void SetIsOnline(const std::string& PcID, bool IsOnline);
void SetIsServer(const std::string& PcID, bool IsServer);
void ClearItem();
void ShowServerNotConn();
void HideServerNotConn();
// The person declined the changed key of server |Shown|; empty: the key was taken since.
void ShowServerKeyDeclined(const std::string& Shown);
}  // namespace NetworkStatusApi

namespace MyNetworkStatusApi {
void LanConnections();
void GroupConnections(const std::string& GroupName);
void ConnToPcConnections(const std::string& PcSocketInfo);
void SetBroadcastPort(const std::string& BroadcastPort, const std::string& ErrorStr);
void SetBroadcastDisable();
void SetLanSocket(const std::string& LanIp, const std::string& LanPort);
void SetLanSocketSuccess();
void SetInternetSocket(const std::string& InternetIp, const std::string& InternetPort);
void SetInternetSocketSuccess();
void SetIsExistUpnp(bool IsExist, const std::string& UpnpUrl);
void SetIsPortMapCompleted(bool IsCompleted);
}  // namespace MyNetworkStatusApi

namespace NetworkErrorStatusApi {
void HideError();
void ShowNoPc();
void HideNoPcError();
void ShowCannotConn(const std::string& Domain, const std::string& Port);
void ShowIpError(const std::string& Domain, const std::string& Port);
// ErrorType: "MySet", "OtherSet" or "NotMatch".
void ShowSecurityError(const std::string& Domain, const std::string& Port, const std::string& ErrorType);
void ShowGroupNotExist(const std::string& GroupName);
void ShowGroupPasswordError(const std::string& GroupName);
void ShowConnAgainRemain(int32_t RemainSecond);
// IsNewEdition: the other computer speaks a higher protocol number.
void ShowExistOldEdition(const std::string& Ip, bool IsNewEdition);
}  // namespace NetworkErrorStatusApi

namespace NetworkConnEditionErrorApi {
void AddItem(const std::string& Ip, const std::string& PcName);
void RemoveItem(const std::string& Ip);
void ClearItem();
}  // namespace NetworkConnEditionErrorApi

// The login window's server list, reached from network threads. The user interface fills
// these at start-up (each runs on the main thread); empty ones do nothing.
struct LoginServerListHooks {
  std::function<std::vector<std::string>()> ReadIpList;  // the entries as the user typed them
  std::function<void(const std::string& Entry, const std::string& CloudName, bool IsAuto)> AddIpToFace;
  std::function<void(const std::string& Entry)> RemoveIpFromFace;
  std::function<void(const std::string& Entry)> RemoveInputIpFromFace;
};
// Set at start-up, before any network thread runs.
void SetLoginServerListHooks(LoginServerListHooks hooks);
// A copy: the hooks may be replaced while another thread reads them.
LoginServerListHooks GetLoginServerListHooks();
// Hooks that work on the server menu of ui::NetworkView() (faces/network_view.h); each
// must run on the main thread, as every hook does.
LoginServerListHooks ViewLoginServerListHooks();

namespace NetworkServerIpApi {
// AddServer and RemoveServer run the hook on the main thread and wait for it; they must not
// be called from the main thread while it waits for the caller.
void AddServer(const std::string& Ip, const std::string& CloudName);
void RemoveServer(const std::string& Ip);
void ClearServer();
std::string ReadFirstServer();
}  // namespace NetworkServerIpApi

// ---- Handles of the per-computer rows; each Update queues one face. ----

class TNetworkStatusWriteHandle {
 public:
  explicit TNetworkStatusWriteHandle(std::string pc_id) : PcID(std::move(pc_id)) {}
  virtual ~TNetworkStatusWriteHandle() = default;

 protected:
  std::string PcID;
};

class TNetworkStatusAddHandle : public TNetworkStatusWriteHandle {
 public:
  using TNetworkStatusWriteHandle::TNetworkStatusWriteHandle;
  void SetPcName(const std::string& pc_name) { PcName = pc_name; }
  virtual void Update();

 private:
  std::string PcName;
};

class TNetworkStatusSetConnectInfoHandle : public TNetworkStatusWriteHandle {
 public:
  using TNetworkStatusWriteHandle::TNetworkStatusWriteHandle;
  void SetConnectInfo(const std::string& ip, const std::string& port, bool is_connect, bool is_lan_conn) {
    Ip = ip;
    Port = port;
    IsConnect = is_connect;
    IsLanConn = is_lan_conn;
  }
  void Update();

 private:
  std::string Ip, Port;
  bool IsConnect = false;
  bool IsLanConn = false;
};

class TNetworkStatusSetIsOnlineHandle : public TNetworkStatusWriteHandle {
 public:
  using TNetworkStatusWriteHandle::TNetworkStatusWriteHandle;
  void SetIsOnline(bool is_online) { IsOnline = is_online; }
  void Update();

 private:
  bool IsOnline = false;
};

class TNetworkStatusSetIsServerHandle : public TNetworkStatusWriteHandle {
 public:
  using TNetworkStatusWriteHandle::TNetworkStatusWriteHandle;
  void SetIsServer(bool is_server) { IsServer = is_server; }
  void Update();

 private:
  bool IsServer = false;
};

class TNetworkStatusClearItemHandle {
 public:
  void Update();
};

}  // namespace stow::network
