#include "server/election_conn_to_pc.h"

#include "core/daily_log.h"
#include "network/network_status_api.h"
#include "network/socket_util.h"
#include "server/account_store.h"

namespace stow::server {

bool TConnToPcSearchServer::LoginTarget() {
  network::MySocketUtil::SendJsonStr(TcpSocket_.get(), "AccountName", std::string(kServerAccount));
  network::MySocketUtil::SendJsonStr(TcpSocket_.get(), "AccountPassword", std::string());
  // A client program as target has no account step: its role answer arrives here instead.
  const std::string result = network::MySocketUtil::RevJsonStr(TcpSocket_.get());
  if (result == "Completed") return true;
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
