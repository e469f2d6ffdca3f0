#include "server/election_conn_to_pc.h"

#include <mutex>

#include "core/daily_log.h"
#include "core/peer_log.h"
#include "core/msg_base.h"
#include "core/system_integration.h"
#include "network/network_status_api.h"
#include "network/pc_info.h"
#include "network/socket_util.h"
#include "server/account_store.h"
#include "server/server_relay.h"
#include "faces/server_faces.h"

namespace stow::server {

namespace {

std::mutex g_not_server_mu;
std::string g_not_server;  // the target last found to be a client program, "domain:port"

void ShowNotServer(const std::string& target) { (new ui::TServerConnPcNotServerFace(target))->AddChange(); }

}  // namespace

bool TConnToPcSearchServer::LoginTarget() {
  // The servers' login is let in only on a proven security id; without one this server
  // makes no server link.
  if (!IsTargetProven) {
    core::PeerLog::Write(Domain,
                         "Connect to pc: no server link to " + PcSocketShow() + " without a proven security id");
    LogCloudIdHint();
    RetryLater();
    return false;
  }
  if (core::ReadServerLinkSecret().empty()) {
    core::PeerLog::Write(Domain,
                         "Connect to pc: no server link to " + PcSocketShow() + " without a server link secret");
    LogServerSecretHint();
    RetryLater();
    return false;
  }
  network::MySocketUtil::SendJsonStr(TcpSocket_.get(), "AccountName", std::string(kServerAccount));
  network::MySocketUtil::SendJsonStr(TcpSocket_.get(), "AccountPassword", std::string());
  core::TMsgInfo reply;
  try {
    reply.SetMsg(network::MySocketUtil::RevData(TcpSocket_.get()));
  } catch (...) {
  }
  // A target that let the servers' account in without proving the link secret back is no
  // server of this cloud.
  if (reply.MsgStr == "Completed" && IsTargetServerProven) {
    TargetIsAServer();
    return true;
  }
  if (!IsRun()) {  // a restart or stop cut the read short
    RunNetworkStatus = "NotConn";
    return false;
  }
  // A client program as target has no account step: its role answer arrives here instead.
  if (reply.MsgType == "IsServer_Confirm") {
    TargetIsNotAServer();
    return false;
  }
  core::PeerLog::Write(Domain, "Connect to pc: " + PcSocketShow() + " refused the server login");
  RetryLater();
  return false;
}

void TConnToPcSearchServer::TargetUnreachable() { RetryLater(); }

void TConnToPcSearchServer::RetryLater() {
  network::NetworkErrorStatusApi::ShowCannotConn(Domain, Port);
  RestartConnectToPcThread->RunRestart();
  RunNetworkStatus = "NotConn";
}

// Asking again cannot help, so no countdown runs: the network stays parked until a
// restart, which the user's change of the setting brings.
void TConnToPcSearchServer::TargetIsNotAServer() {
  const std::string target = PcSocketShow();
  bool said;
  {
    std::lock_guard<std::mutex> lock(g_not_server_mu);
    said = g_not_server == target;
    g_not_server = target;
  }
  if (!said) {
    core::WriteLog("Connect to pc: " + target +
                   " is a client program, not a server: no server link can be made to it; choose a server "
                   "program in the network setting");
    ShowNotServer(target);
  }
  RunNetworkStatus = "NotConn";
}

void TConnToPcSearchServer::TargetIsAServer() {
  std::lock_guard<std::mutex> lock(g_not_server_mu);
  if (g_not_server != PcSocketShow()) return;
  g_not_server.clear();
  ShowNotServer("");
}

void ConnPcNotServerCycleReset() {
  std::string target;
  if (network::MyNetworkConnInfo && network::MyNetworkConnInfo->SelectType.get() == "ConnPc")
    target = network::MyNetworkConnInfo->SelectValue1.get() + ":" + network::MyNetworkConnInfo->SelectValue2.get();
  std::lock_guard<std::mutex> lock(g_not_server_mu);
  if (g_not_server.empty() || g_not_server == target) return;
  g_not_server.clear();
  ShowNotServer("");
}

}  // namespace stow::server
