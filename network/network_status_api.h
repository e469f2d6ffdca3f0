#pragma once
// What the network code tells the user: each operation queues one face (or, for the
// login window's server list, runs on the main thread and waits). No model changes.
#include <cstdint>
#include <string>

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

namespace NetworkServerIpApi {
void AddServer(const std::string& Ip, const std::string& CloudName);
void RemoveServer(const std::string& Ip);
void ClearServer();
std::string ReadFirstServer();
}  // namespace NetworkServerIpApi

}  // namespace stow::network
