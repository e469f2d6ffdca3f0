#include "backup/backup_conn_pool.h"

#include "backup/backup_engine.h"
#include "backup/backup_item_api.h"
#include "backup/backup_log.h"
#include "core/settings.h"
#include "core/shared_helpers.h"
#include "network/my_pc_info_api.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/socket_util.h"
#include "transfer/item_version.h"

namespace stow::backup {

namespace Sock = network::MySocketUtil;

TMyBackupFileConnectHandler* MyBackupFileConnectHandler = nullptr;

namespace {

std::mutex g_hook_mu;
TBackConnRequestHook g_back_conn_request;

TBackConnRequestHook GetBackConnRequestHook() {
  std::lock_guard<std::mutex> lock(g_hook_mu);
  return g_back_conn_request;
}

// The record that this computer cannot reach the storage computer is the network
// operations' to keep.
void SetCanConnectTo(const std::string& pc_id, bool value) { network::NetworkPcApi::SetCanConnectTo(pc_id, value); }

}  // namespace

void SetBackConnRequestHook(TBackConnRequestHook hook) {
  std::lock_guard<std::mutex> lock(g_hook_mu);
  g_back_conn_request = std::move(hook);
}

TMyBackupFileConnectHandler::~TMyBackupFileConnectHandler() { StopRun(); }

bool TMyBackupFileConnectHandler::getIsWaitRun() const {
  return IsRun() && (MyBackupHandler == nullptr || MyBackupHandler->getIsRun());
}

std::unique_ptr<TcpSocket> TMyBackupFileConnectHandler::getBackupPcConn(const std::string& desItemID,
                                                                        const std::string& sourcePath,
                                                                        const std::string& backupConn,
                                                                        const TBackupCopyForm* copyForm) {
  std::lock_guard<std::mutex> lock(SocketLock);
  if (!IsRun()) return nullptr;
  DesItemID = desItemID;
  SourcePath = sourcePath;
  DesPcID = core::NetworkDesItemUtil::getPcID(desItemID);
  BackupConn = backupConn;
  CopyForm = copyForm;
  std::unique_ptr<TcpSocket> socket;
  try {
    socket = ConnectDesPc();
    if (socket && !SendHeader(socket.get())) {
      socket->Close();
      socket.reset();
    }
  } catch (...) {
    if (socket) socket->Close();
    socket.reset();
  }
  CopyForm = nullptr;
  return socket;
}

bool TMyBackupFileConnectHandler::SendHeader(TcpSocket* socket) {
  const std::string own_id = network::PcInfo ? network::PcInfo->PcID.get() : std::string();
  if (own_id.empty()) return false;
  // A server's copy names no owner: its paths begin with the owners' folders.
  const std::string owner = CopyForm ? std::string() : own_id;
  const std::string source = CopyForm ? CopyForm->CopyRoot : SourcePath;
  if (!Sock::SendJsonStr(socket, "CloudPath", core::NetworkDesItemUtil::getCloudPath(DesItemID)) ||
      !Sock::SendJsonStr(socket, "PcID_Cloud", owner))
    return false;
  if (!CopyForm || CopyForm->ItemOwnerID.empty()) return Sock::SendJsonStr(socket, "SourcePath", source);
  // The copy names its stored item and version beside the source, for the destination to
  // answer its own.
  transfer::TCopySourceLine line;
  line.SetMsgInfo("SourcePath", source);
  line.OwnerID = CopyForm->ItemOwnerID;
  line.BackupPath = CopyForm->ItemBackupPath;
  line.ItemVersion = CopyForm->ItemVersion;
  return Sock::SendData(socket, line.getMsg());
}

std::unique_ptr<TcpSocket> TMyBackupFileConnectHandler::ConnectDesPc() {
  // The storage side answers "24" from its idle wait and opens a new item dialogue.
  if (auto pooled = TakeIdle(DesPcID, kPoolReplySeconds)) return pooled;
  if (DesPcID.empty() || !network::MyNetPcInfoReadUtil::ReadIsOnline(DesPcID)) return nullptr;
  // The online notice that starts a run comes before the contact that confirms the
  // computer's address: an address not known yet is waited for, and is no failed connect.
  std::string ip, port;
  if (!network::MyNetPcInfoReadUtil::ReadSocketWait(DesPcID, core::ScaledSeconds(network::kSocketConfirmWaitSeconds),
                                                    [this] { return getIsWaitRun(); }, ip, port)) {
    // Nothing could be tried, and a back-connection from an unknown address is never taken.
    if (getIsWaitRun() && network::MyNetPcInfoReadUtil::ReadIsOnline(DesPcID)) FlagNotConnected();
    return nullptr;
  }
  if (network::MyNetPcInfoReadUtil::ReadIsCanConnectTo(DesPcID)) {
    std::unique_ptr<TcpSocket> socket = ConnectDirect(DesPcID, ip, port, 0);
    if (socket) {
      const std::string busy = Sock::ReadMsgToMsgStr(ReadReply(socket.get(), kPoolReplySeconds));
      if (!network::ReadIsCloudBusy(busy)) return socket;
      socket->Close();
      if (IsRun()) FlagBusy();
      return nullptr;
    }
    if (!IsRun()) return nullptr;
    SetCanConnectTo(DesPcID, false);
  }
  return WaitBackConn();
}

std::unique_ptr<TcpSocket> TMyBackupFileConnectHandler::WaitBackConn() {
  TBackConnRequestHook request = GetBackConnRequestHook();
  auto answer = AskBackConn(
      DesPcID, core::ScaledSeconds(kBackConnWaitSeconds), [&] { return request && request(DesPcID); },
      [this] { return getIsWaitRun(); });
  if (answer.Busy) {
    FlagBusy();
  } else if (!answer.CanConnectFrom || answer.Error) {
    FlagNotConnected();
  } else if (answer.Sent && !answer.Success && getIsWaitRun()) {
    // The wait ran out: the destination shows that it cannot be reached rather than the
    // item waiting with no sign of why.
    FlagNotConnected();
  }
  return std::move(answer.Socket);
}

void TMyBackupFileConnectHandler::AddLastConn(const std::string& LastDesItemID, std::unique_ptr<TcpSocket> socket) {
  PutIdle(core::NetworkDesItemUtil::getPcID(LastDesItemID), std::move(socket));
}

size_t TMyBackupFileConnectHandler::getPoolCount() { return IdleCount(); }

void TMyBackupFileConnectHandler::FlagBusy() {
  if (BackupConn == BackupConnType::kLog)
    BackupLogAppApi::CloudPcBusy();
  else
    BackupItemAppApi::SetIsDesBusy(DesItemID, SourcePath, true);
}

void TMyBackupFileConnectHandler::FlagNotConnected() {
  if (BackupConn == BackupConnType::kLog)
    BackupLogAppApi::CloudPcNotConn();
  else
    DesItemAppApi::SetIsConnected(DesItemID, false);
}

}  // namespace stow::backup
