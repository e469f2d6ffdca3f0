#include "restore/engines/restore_conn_cache.h"

#include "core/settings.h"
#include "core/shared_helpers.h"
#include "network/my_pc_info_api.h"
#include "network/peer_model.h"
#include "network/socket_util.h"
#include "restore/reports/restore_down_reports.h"
#include "restore/reports/restore_explorer_reports.h"
#include "restore/queue/restore_queue.h"
#include "restore/state/restore_model.h"

namespace stow::restore {

namespace Sock = network::MySocketUtil;
using platform::TcpSocket;

TMyRestoreDownConnectHandler* MyRestoreDownConnectHandler = nullptr;

TMyRestoreDownConnectHandler::~TMyRestoreDownConnectHandler() { StopRun(); }

std::unique_ptr<TcpSocket> TMyRestoreDownConnectHandler::getRestoreConn(const std::string& restorePath,
                                                                       const std::string& ownerID,
                                                                       const std::string& restoreFrom,
                                                                       const std::string& restoreConn) {
  std::lock_guard<std::mutex> lock(ConnectLock);
  if (!IsRun()) return nullptr;
  RestorePath = restorePath;
  OwnerID = ownerID;
  RestoreFrom = restoreFrom;
  RestoreConn = restoreConn;
  RestoreFromPcID = core::NetworkDesItemUtil::getPcID(restoreFrom);
  std::unique_ptr<TcpSocket> socket;
  try {
    socket = ConnectRestorePc();
    if (socket && !SendHeader(socket.get())) {
      socket->Close();
      socket.reset();
    }
  } catch (...) {
    if (socket) socket->Close();
    socket.reset();
  }
  return socket;
}

bool TMyRestoreDownConnectHandler::SendHeader(TcpSocket* socket) {
  return Sock::SendJsonStr(socket, "CloudPath", core::NetworkDesItemUtil::getCloudPath(RestoreFrom)) &&
         Sock::SendJsonStr(socket, "PcID_Cloud", OwnerID) && Sock::SendJsonStr(socket, "SourcePath", RestorePath);
}

std::unique_ptr<TcpSocket> TMyRestoreDownConnectHandler::ConnectRestorePc() {
  // The storage side answers "24" from its idle wait and opens a new request sequence.
  if (auto cached = TakeIdle(RestoreFromPcID, kRestoreProbeSeconds)) return cached;
  if (RestoreFromPcID.empty() || !network::MyNetPcInfoReadUtil::ReadIsOnline(RestoreFromPcID)) return nullptr;
  // A computer marked unreachable gets a quick direct look first: the mark may come from a
  // single failed connect (a restart), and the back-connection costs up to a minute.
  const bool marked = !network::MyNetPcInfoReadUtil::ReadIsCanConnectTo(RestoreFromPcID);
  IsQuickConnect = marked;
  // An online computer whose address is not confirmed yet is waited for: connecting to no
  // address would mark it, and a back-connection from an unknown address is never taken.
  std::string ip, port;
  if (!network::MyNetPcInfoReadUtil::ReadSocketWait(RestoreFromPcID,
                                                    core::ScaledSeconds(network::kSocketConfirmWaitSeconds),
                                                    [this] { return getIsKindRun(); }, ip, port)) {
    if (getIsKindRun() && network::MyNetPcInfoReadUtil::ReadIsOnline(RestoreFromPcID)) FlagNotConnected();
    return nullptr;
  }
  // A quick look is bounded and tried once.
  std::unique_ptr<TcpSocket> socket = ConnectDirect(RestoreFromPcID, ip, port, marked ? kRestoreQuickConnectSeconds : 0);
  if (socket) {
    if (marked) network::NetworkPcApi::SetCanConnectTo(RestoreFromPcID, true);
    const std::string busy = Sock::ReadMsgToMsgStr(ReadReply(socket.get(), kRestoreReplySeconds));
    if (!network::ReadIsCloudBusy(busy)) return socket;
    socket->Close();
    if (IsRun()) FlagBusy();
    return nullptr;
  }
  if (!IsRun()) return nullptr;
  // A failed quick look leaves the mark's age alone: a full connect is tried once it expires.
  if (!marked) network::NetworkPcApi::SetCanConnectTo(RestoreFromPcID, false);
  return getBackConnSocket();
}

bool TMyRestoreDownConnectHandler::getIsKindRun() const {
  if (!IsRun()) return false;
  if (RestoreConn == RestoreConnType::kDown) return !MyRestoreDownHandler || MyRestoreDownHandler->getIsRun();
  // A browse is bounded by its queue's life only: the explorer has no stop button.
  if (RestoreConn == RestoreConnType::kExplorer) return !MyRestoreExplorerHandler || MyRestoreExplorerHandler->IsRun;
  if (RestoreConn == RestoreConnType::kSearch) return !MyRestoreSearchHandler || MyRestoreSearchHandler->getIsRun();
  return true;
}

std::unique_ptr<TcpSocket> TMyRestoreDownConnectHandler::getBackConnSocket() {
  auto answer = AskBackConn(
      RestoreFromPcID, core::ScaledSeconds(kRestoreBackConnWaitSeconds),
      [this] { return RestoreDownBackConnEvent::AddDown(RestoreFromPcID); },
      [this] { return getIsKindRun(); });
  if (answer.Busy) {
    FlagBusy();
  } else if (!answer.CanConnectFrom || answer.Error) {
    FlagNotConnected();
  } else if (!answer.Sent && getIsKindRun()) {
    // No relay to carry the request: nothing will connect back, so no wait either.
    FlagNotConnected();
  }
  return std::move(answer.Socket);
}

void TMyRestoreDownConnectHandler::AddLastConn(const std::string& LastRestoreFrom, std::unique_ptr<TcpSocket> socket) {
  PutIdle(core::NetworkDesItemUtil::getPcID(LastRestoreFrom), std::move(socket));
}

size_t TMyRestoreDownConnectHandler::getCacheCount() { return IdleCount(); }

void TMyRestoreDownConnectHandler::FlagBusy() {
  if (RestoreConn == RestoreConnType::kDown) {
    RestoreDownAppApi::SetIsDesBusy(RestorePath, OwnerID, RestoreFrom, true);
  } else if (RestoreConn == RestoreConnType::kExplorer) {
    if (RestoreDownInfoReadUtil::ReadIsDeleted(RestorePath, OwnerID, RestoreFrom))
      RestoreDeleteExplorerAppApi::CloudPcBusy();
    else
      RestoreExplorerAppApi::CloudPcBusy();
  } else if (RestoreConn == RestoreConnType::kSearch) {
    RestoreSearchAppApi::CloudPcBusy();
  } else if (RestoreConn == RestoreConnType::kPreview) {
    RestorePreviewAppApi::CloudPcBusy();
  }
}

void TMyRestoreDownConnectHandler::FlagNotConnected() {
  if (RestoreConn == RestoreConnType::kDown) {
    RestoreDownAppApi::SetIsConnected(RestorePath, OwnerID, RestoreFrom, false);
  } else if (RestoreConn == RestoreConnType::kExplorer) {
    if (RestoreDownInfoReadUtil::ReadIsDeleted(RestorePath, OwnerID, RestoreFrom))
      RestoreDeleteExplorerAppApi::CloudPcNotConn();
    else
      RestoreExplorerAppApi::CloudPcNotConn();
  } else if (RestoreConn == RestoreConnType::kSearch) {
    RestoreSearchAppApi::CloudPcNotConn();
  } else if (RestoreConn == RestoreConnType::kPreview) {
    RestorePreviewAppApi::CloudPcNotConn();
  }
}

}  // namespace stow::restore
