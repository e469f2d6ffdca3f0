#include "restore/engines/restore_conn_cache.h"

#include <algorithm>
#include <chrono>

#include "core/debug_thread.h"
#include "core/settings.h"
#include "core/shared_helpers.h"
#include "network/my_pc_info_api.h"
#include "network/peer_model.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"
#include "restore/reports/restore_down_reports.h"
#include "restore/reports/restore_explorer_reports.h"
#include "restore/state/restore_model.h"
#include "restore/queue/restore_queue.h"

namespace stow::restore {

namespace Sock = network::MySocketUtil;
using platform::TcpSocket;

TMyRestoreDownConnectHandler* MyRestoreDownConnectHandler = nullptr;

namespace {

// An idle connection is usable when it is open and the peer has sent nothing: on an idle
// connection anything readable is the peer closing (or out-of-step data).
bool IsIdleConnected(TcpSocket* socket) { return socket && socket->IsOpen() && socket->WaitReadable(0) == 0; }

// The value of "IsCloudBusy": only an explicit false lets the connection be used.
bool ReadIsBusy(const std::string& value) {
  std::string lower = value;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return !(lower == "0" || lower == "false");
}

}  // namespace

void TMyRestoreDownConnectHandler::TRestoreDownSocketInfo::CloseSocket() {
  if (!TcpSocket) return;
  try {
    Sock::SendData(TcpSocket.get(), "-1");
  } catch (...) {
  }
  TcpSocket->Close();
  TcpSocket.reset();
}

TMyRestoreDownConnectHandler::TMyRestoreDownConnectHandler() = default;

TMyRestoreDownConnectHandler::~TMyRestoreDownConnectHandler() { StopRun(); }

std::unique_ptr<TcpSocket> TMyRestoreDownConnectHandler::getRestoreConn(const std::string& restorePath,
                                                                       const std::string& ownerID,
                                                                       const std::string& restoreFrom,
                                                                       const std::string& restoreConn) {
  std::lock_guard<std::mutex> lock(ConnectLock);
  if (!IsRun.load()) return nullptr;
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

std::string TMyRestoreDownConnectHandler::ReadReply(TcpSocket* socket, int seconds) {
  for (int i = 0; i < seconds * 4; ++i) {
    if (!IsRun.load() || !socket->IsOpen()) return {};
    int ready = socket->WaitReadable(250);
    if (ready < 0) return {};
    // The line has begun; the framing reads it whole (or closes a broken connection).
    if (ready > 0) return Sock::RevData(socket, 1);
  }
  return {};
}

std::unique_ptr<TcpSocket> TMyRestoreDownConnectHandler::ConnectRestorePc() {
  if (auto cached = getCacheConn()) return cached;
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
  std::unique_ptr<TcpSocket> socket = ConnectDirect(ip, port, marked ? kRestoreQuickConnectSeconds : 0);
  if (socket) {
    if (marked) network::NetworkPcApi::SetCanConnectTo(RestoreFromPcID, true);
    const std::string busy = Sock::ReadMsgToMsgStr(ReadReply(socket.get(), kRestoreReplySeconds));
    if (!ReadIsBusy(busy)) return socket;
    socket->Close();
    if (IsRun.load()) FlagBusy();
    return nullptr;
  }
  if (!IsRun.load()) return nullptr;
  // A failed quick look leaves the mark's age alone: a full connect is tried once it expires.
  if (!marked) network::NetworkPcApi::SetCanConnectTo(RestoreFromPcID, false);
  return getBackConnSocket();
}

std::unique_ptr<TcpSocket> TMyRestoreDownConnectHandler::getCacheConn() {
  for (;;) {
    std::unique_ptr<TRestoreDownSocketInfo> entry;
    {
      std::lock_guard<std::mutex> lock(ListLock);
      auto it = std::find_if(RestoreDownSocketList.begin(), RestoreDownSocketList.end(),
                             [&](const auto& e) { return e->RestoreFromPcID == RestoreFromPcID; });
      if (it == RestoreDownSocketList.end()) return nullptr;
      entry = std::move(*it);
      RestoreDownSocketList.erase(it);
    }
    std::unique_ptr<TcpSocket> socket = std::move(entry->TcpSocket);
    if (!socket) continue;
    // The storage side answers "24" from its idle wait and opens a new request sequence.
    if (Sock::SendData(socket.get(), "24") && ReadReply(socket.get(), kRestoreProbeSeconds) == "24") return socket;
    socket->Close();
    if (!IsRun.load()) return nullptr;
  }
}

std::unique_ptr<TcpSocket> TMyRestoreDownConnectHandler::ConnectDirect(const std::string& ip,
                                                                      const std::string& port, int seconds) {
  if (ip.empty() || port.empty() || core::Settings().test_refuse_direct) return nullptr;
  network::TMyTcpConn conn;
  conn.SetConnSocket(ip, port);
  conn.SetConnType(network::ConnType::kCloudFileRequest);
  if (seconds > 0) conn.SetConnectSeconds(seconds);
  {
    std::lock_guard<std::mutex> lock(BackConnLock);
    if (!IsRun.load()) return nullptr;
    ConnInProgress = &conn;
  }
  const bool ok = conn.Conn();
  {
    std::lock_guard<std::mutex> lock(BackConnLock);
    ConnInProgress = nullptr;
  }
  if (!ok) return nullptr;
  return conn.TakeSocket();
}

bool TMyRestoreDownConnectHandler::getIsKindRun() const {
  if (!IsRun.load()) return false;
  if (RestoreConn == RestoreConnType::kDown) return !MyRestoreDownHandler || MyRestoreDownHandler->getIsRun();
  // A browse is bounded by its queue's life only: the explorer has no stop button.
  if (RestoreConn == RestoreConnType::kExplorer) return !MyRestoreExplorerHandler || MyRestoreExplorerHandler->IsRun;
  if (RestoreConn == RestoreConnType::kSearch) return !MyRestoreSearchHandler || MyRestoreSearchHandler->getIsRun();
  return true;
}

std::unique_ptr<TcpSocket> TMyRestoreDownConnectHandler::getBackConnSocket() {
  core::DebugLock()->Debug("BackConnHandle");
  if (!network::MyNetPcInfoReadUtil::ReadIsCanConnectFrom(RestoreFromPcID)) {
    FlagNotConnected();
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(BackConnLock);
    IsConnSuccess = IsConnError = IsConnBusy = false;
    BackConnSocket.reset();
    WaitPcID = RestoreFromPcID;
    WaitIp = network::MyNetPcInfoReadUtil::ReadIp(RestoreFromPcID);
    IsWaitBackConn = true;
  }
  RestoreDownBackConnEvent::AddDown(RestoreFromPcID);

  bool success, error, busy;
  std::unique_ptr<TcpSocket> socket;
  {
    std::unique_lock<std::mutex> lock(BackConnLock);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(core::ScaledSeconds(kRestoreBackConnWaitSeconds));
    // Woken by an answer or StopRun; the kind's queue stopping is seen at the next step.
    while (!(IsConnSuccess || IsConnError || IsConnBusy) && getIsKindRun() &&
           std::chrono::steady_clock::now() < deadline)
      BackConnCond.wait_for(lock, std::chrono::milliseconds(100));
    IsWaitBackConn = false;
    success = IsConnSuccess;
    error = IsConnError;
    busy = IsConnBusy;
    socket = std::move(BackConnSocket);
  }
  if (busy || error || !success || !IsRun.load()) {
    if (socket) socket->Close();
    socket.reset();
  }
  if (busy) {
    FlagBusy();
  } else if (error) {
    network::NetworkPcApi::SetCanConnectFrom(RestoreFromPcID, false);
    FlagNotConnected();
  }
  return socket;
}

void TMyRestoreDownConnectHandler::AddBackConn(std::unique_ptr<TcpSocket> socket) {
  if (!socket) return;
  {
    std::lock_guard<std::mutex> lock(BackConnLock);
    // Only the awaited computer, only while its request waits, only once.
    const bool wanted = IsRun.load() && IsWaitBackConn && !IsConnSuccess && !IsConnError && !IsConnBusy &&
                        !WaitIp.empty() && socket->RemoteIp() == WaitIp;
    if (wanted) {
      BackConnSocket = std::move(socket);
      IsConnSuccess = true;
    }
  }
  if (socket) {
    socket->Close();
    return;
  }
  BackConnCond.notify_all();
}

void TMyRestoreDownConnectHandler::BackConnBusy(const std::string& PcID) {
  {
    std::lock_guard<std::mutex> lock(BackConnLock);
    if (!IsWaitBackConn || PcID != WaitPcID) return;
    IsConnBusy = true;
  }
  BackConnCond.notify_all();
}

void TMyRestoreDownConnectHandler::BackConnError(const std::string& PcID) {
  {
    std::lock_guard<std::mutex> lock(BackConnLock);
    if (!IsWaitBackConn || PcID != WaitPcID) return;
    IsConnError = true;
  }
  BackConnCond.notify_all();
}

void TMyRestoreDownConnectHandler::AddLastConn(const std::string& LastRestoreFrom, std::unique_ptr<TcpSocket> socket) {
  if (!socket) return;
  try {
    if (!IsRun.load() || !IsIdleConnected(socket.get()) || !Sock::SendData(socket.get(), "-1")) {
      socket->Close();
      return;
    }
    auto entry = std::make_unique<TRestoreDownSocketInfo>();
    entry->RestoreFromPcID = core::NetworkDesItemUtil::getPcID(LastRestoreFrom);
    entry->TcpSocket = std::move(socket);
    std::unique_ptr<TRestoreDownSocketInfo> evicted;
    {
      std::lock_guard<std::mutex> lock(ListLock);
      if (RestoreDownSocketList.size() >= kMaxCachedRestoreConns) {
        evicted = std::move(RestoreDownSocketList.front());
        RestoreDownSocketList.pop_front();
      }
      RestoreDownSocketList.push_back(std::move(entry));
    }
    if (evicted) evicted->CloseSocket();
    // A stop that came meanwhile must not leave this one open.
    if (!IsRun.load()) StopRun();
  } catch (...) {
    if (socket) socket->Close();
  }
}

void TMyRestoreDownConnectHandler::StopRun() {
  {
    std::lock_guard<std::mutex> lock(BackConnLock);
    IsRun.store(false);
    if (ConnInProgress) ConnInProgress->Cancel();
    if (BackConnSocket) BackConnSocket->Close();
  }
  BackConnCond.notify_all();
  std::deque<std::unique_ptr<TRestoreDownSocketInfo>> closing;
  {
    std::lock_guard<std::mutex> lock(ListLock);
    closing.swap(RestoreDownSocketList);
  }
  for (auto& entry : closing) entry->CloseSocket();
}

size_t TMyRestoreDownConnectHandler::getCacheCount() {
  std::lock_guard<std::mutex> lock(ListLock);
  return RestoreDownSocketList.size();
}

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
