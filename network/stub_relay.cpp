// Placeholder until the relay lands: refuses every link and sends nothing.
#include "network/relay_client.h"
#include "network/relay_msgs.h"
#include "network/relay_server.h"

namespace stow::network {
namespace {
// Keeps the relay's message hooks and its server and client state flags while no link is ever
// made. Both connect calls return false, both accept calls close the socket they are given, and
// messages are dropped. What does change is IsBeServer, ClientCount and IsRun.
RelayMsgHooks g_hooks;
}
// Replaces the whole set without a lock, so call it before other threads read the hooks.
void SetRelayMsgHooks(RelayMsgHooks hooks) { g_hooks = std::move(hooks); }
const RelayMsgHooks& GetRelayMsgHooks() { return g_hooks; }

void TPcOnlineMsgBase::Update() {}
void TPcOnlineMsg::Update() {}
void TPcOfflineMsg::Update() {}
void TAdvancePcConnMsg::Update() {}
void TCloudPathAddMsg::Update() {}
void TCloudPathSetAvailableSpaceMsg::Update() {}
void TCloudPathRemoveMsg::Update() {}
void TNetworkBackupRemoveCloudMsg::Update() {}
void TNetworkBackupAddCloudMsg::Update() {}
void TCloudBackupAddRestoreMsg::Update() {}
void TCloudBackupRemoveRestoreMsg::Update() {}
void TBackupItemBackConnMsg::Update() {}
void TBackupItemBackConnBusyMsg::Update() {}
void TBackupItemBackConnErrorMsg::Update() {}
void TRestoreItemBackConnMsg::Update() {}
void TRestoreItemBackConnBusyMsg::Update() {}
void TRestoreItemBackConnErrorMsg::Update() {}
void TAccountInfoMsg::Update() {}
void TSendClientMsg::Update() {}
void TSendClientAllMsg::Update() {}

TMyServer* MyServer = nullptr;
struct TMyServer::Impl {};
TMyServer::TMyServer() = default;
TMyServer::~TMyServer() = default;
// The socket comes by reference and is left untouched, so the caller still owns it after the
// false.
bool TMyServer::ConnectClient(std::unique_ptr<TcpSocket>&) { return false; }
void TMyServer::AcceptClient(std::unique_ptr<TcpSocket> socket) {
  if (socket) socket->Close();
}
// Zeroes the count as well, so a new spell as server does not start with an earlier one's clients.
void TMyServer::BeServer() { IsBeServer = true, ClientCount = 0; }
void TMyServer::ServerLostConn() { IsBeServer = false, ClientCount = 0; }
void TMyServer::ClientLostConn(const std::string&) {}
// Clears IsRun only; IsBeServer and ClientCount keep their values.
void TMyServer::StopRun() { IsRun = false; }

TMyClient* MyClient = nullptr;
struct TMyClient::Impl {};
TMyClient::TMyClient() = default;
TMyClient::~TMyClient() = default;
bool TMyClient::ConnectServer(std::unique_ptr<TcpSocket>&) { return false; }
void TMyClient::AcceptServer(std::unique_ptr<TcpSocket> socket) {
  if (socket) socket->Close();
}
// The message is owned by the parameter and destroyed on return.
void TMyClient::SendMsgToPc(const std::string&, std::unique_ptr<core::TMsgBase>) {}
void TMyClient::SendMsgToAll(std::unique_ptr<core::TMsgBase>) {}
void TMyClient::ServerLostConn() {}
void TMyClient::ClientLostConn() {}
void TMyClient::StopRun() { IsRun = false; }
}  // namespace stow::network
