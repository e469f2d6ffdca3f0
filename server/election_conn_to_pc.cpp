#include "server/election_conn_to_pc.h"

#include "core/daily_log.h"
#include "network/network_status_api.h"
#include "network/socket_util.h"
#include "server/account_store.h"
#include "server/server_relay.h"

namespace stow::server {

bool TConnToPcSearchServer::LoginTarget() {
  // The servers' login is let in only on a proven security id; without one this server
  // makes no server link.
  if (!IsTargetProven) {
    core::WriteLog("Connect to pc: no server link to " + PcSocketShow() + " without a proven security id");
    LogCloudIdHint();
    RetryLater();
    return false;
  }
  network::MySocketUtil::SendJsonStr(TcpSocket_.get(), "AccountName", std::string(kServerAccount));
  network::MySocketUtil::SendJsonStr(TcpSocket_.get(), "AccountPassword", std::string());
  // A client program as target has no account step: its role answer arrives here instead.
  const std::string result = network::MySocketUtil::RevJsonStr(TcpSocket_.get());
  if (result == "Completed") return true;
  if (!IsRun()) {  // a restart or stop cut the read short
    RunNetworkStatus = "NotConn";
    return false;
  }
  core::WriteLog("Connect to pc: " + PcSocketShow() + " refused the server login");
  RetryLater();
  return false;
}

void TConnToPcSearchServer::TargetUnreachable() { RetryLater(); }

void TConnToPcSearchServer::RetryLater() {
  network::NetworkErrorStatusApi::ShowCannotConn(Domain, Port);
  RestartConnectToPcThread->RunRestart();
  RunNetworkStatus = "NotConn";
}

}  // namespace stow::server
