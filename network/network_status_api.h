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
void SetLoginServerListHooks(LoginServerListHooks hooks);
const LoginServerListHooks& GetLoginServerListHooks();

namespace NetworkServerIpApi {
void AddServer(const std::string& Ip, const std::string& CloudName);
void RemoveServer(const std::string& Ip);
void ClearServer();
std::string ReadFirstServer();
}  // namespace NetworkServerIpApi

}  // namespace stow::network
