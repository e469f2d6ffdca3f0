#include "backup/backup_conn_pool.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "backup/backup_engine.h"
#include "backup/backup_item_api.h"
#include "backup/backup_log.h"
#include "core/debug_thread.h"
#include "core/settings.h"
#include "core/shared_helpers.h"
#include "network/my_pc_info_api.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"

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

// An idle connection is usable when it is open and the peer has sent nothing: on an idle
// dialogue anything readable is the peer closing (or out-of-step data).
bool IsIdleConnected(TcpSocket* socket) { return socket && socket->IsOpen() && socket->WaitReadable(0) == 0; }

// The value of "IsCloudBusy": only an explicit false lets the connection be used.
bool ReadIsBusy(const std::string& value) {
  std::string lower = value;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return !(lower == "0" || lower == "false");
}

// The record that this computer cannot reach the storage computer, or be reached from it,
// is the network operations' to keep.
void SetCanConnectTo(const std::string& pc_id, bool value) { network::NetworkPcApi::SetCanConnectTo(pc_id, value); }

void SetCanConnectFrom(const std::string& pc_id, bool value) {
  network::NetworkPcApi::SetCanConnectFrom(pc_id, value);
}

}  // namespace

void SetBackConnRequestHook(TBackConnRequestHook hook) {
  std::lock_guard<std::mutex> lock(g_hook_mu);
  g_back_conn_request = std::move(hook);
}

void TBackupFileSocketInfo::CloseSocket() {
  if (!TcpSocket) return;
  try {
    Sock::SendData(TcpSocket.get(), "-1");
  } catch (...) {
  }
  TcpSocket->Close();
}

TMyBackupFileConnectHandler::~TMyBackupFileConnectHandler() { StopRun(); }

bool TMyBackupFileConnectHandler::getIsWaitRun() const {
  return IsRun.load() && (MyBackupHandler == nullptr || MyBackupHandler->getIsRun());
}

std::string TMyBackupFileConnectHandler::ReadReply(TcpSocket* socket, int seconds) {
  for (int i = 0; i < seconds; ++i) {
    if (!IsRun.load() || !socket->IsOpen()) return {};
    int ready = socket->WaitReadable(1000);
    if (ready < 0) return {};
    // The line has begun; the framing reads it whole (or closes a broken connection).
    if (ready > 0) return Sock::RevData(socket, 1);
  }
  return {};
}

std::unique_ptr<TcpSocket> TMyBackupFileConnectHandler::getBackupPcConn(const std::string& desItemID,
                                                                        const std::string& sourcePath,
                                                                        const std::string& backupConn,
                                                                        const TBackupCopyForm* copyForm) {
  std::lock_guard<std::mutex> lock(SocketLock);
  if (!IsRun.load()) return nullptr;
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
  return Sock::SendJsonStr(socket, "CloudPath", core::NetworkDesItemUtil::getCloudPath(DesItemID)) &&
         Sock::SendJsonStr(socket, "PcID_Cloud", owner) && Sock::SendJsonStr(socket, "SourcePath", source);
}

std::unique_ptr<TcpSocket> TMyBackupFileConnectHandler::ConnectDesPc() {
  if (auto pooled = getPooledConn()) return pooled;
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
    std::unique_ptr<TcpSocket> socket = ConnectDirect(ip, port);
    if (socket) {
      const std::string busy = Sock::ReadMsgToMsgStr(ReadReply(socket.get(), kPoolReplySeconds));
      if (!ReadIsBusy(busy)) return socket;
      socket->Close();
      if (IsRun.load()) FlagBusy();
      return nullptr;
    }
    if (!IsRun.load()) return nullptr;
    SetCanConnectTo(DesPcID, false);
  }
  return WaitBackConn();
}

std::unique_ptr<TcpSocket> TMyBackupFileConnectHandler::getPooledConn() {
  for (;;) {
    std::unique_ptr<TBackupFileSocketInfo> entry;
    {
      std::lock_guard<std::mutex> lock(ListLock);
      auto it = std::find_if(BackupFileSocketList.begin(), BackupFileSocketList.end(),
                             [&](const auto& e) { return e->DesPcID == DesPcID; });
      if (it == BackupFileSocketList.end()) return nullptr;
      entry = std::move(*it);
      BackupFileSocketList.erase(it);
    }
    std::unique_ptr<TcpSocket> socket = std::move(entry->TcpSocket);
    if (!socket) continue;
    // The storage side answers "24" from its idle wait and opens a new item dialogue.
    if (Sock::SendData(socket.get(), "24") && ReadReply(socket.get(), kPoolReplySeconds) == "24") return socket;
    socket->Close();
    if (!IsRun.load()) return nullptr;
  }
}

std::unique_ptr<TcpSocket> TMyBackupFileConnectHandler::ConnectDirect(const std::string& ip, const std::string& port) {
  if (ip.empty() || port.empty() || core::Settings().test_refuse_direct) return nullptr;
  network::TMyTcpConn conn;
  conn.SetConnSocket(ip, port);
  conn.SetConnType(network::ConnType::kCloudFileRequest);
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

std::unique_ptr<TcpSocket> TMyBackupFileConnectHandler::WaitBackConn() {
  core::DebugLock()->Debug("BackConnHandle");
  if (!network::MyNetPcInfoReadUtil::ReadIsCanConnectFrom(DesPcID)) {
    FlagNotConnected();
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(BackConnLock);
    IsConnSuccess = IsConnError = IsConnBusy = false;
    BackConnSocket.reset();
    WaitPcID = DesPcID;
    WaitIp = network::MyNetPcInfoReadUtil::ReadIp(DesPcID);
    IsWaitBackConn = true;
  }
  TBackConnRequestHook request = GetBackConnRequestHook();
  bool sent = false;
  try {
    sent = request && request(DesPcID);
  } catch (...) {
    sent = false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(core::ScaledSeconds(kBackConnWaitSeconds));
  while (sent && getIsWaitRun() && std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(BackConnLock);
      if (IsConnSuccess || IsConnError || IsConnBusy) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  bool success, error, busy;
  std::unique_ptr<TcpSocket> socket;
  {
    std::lock_guard<std::mutex> lock(BackConnLock);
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
    SetCanConnectFrom(DesPcID, false);
    FlagNotConnected();
  } else if (sent && !success && getIsWaitRun()) {
    // The wait ran out: the destination shows that it cannot be reached rather than the
    // item waiting with no sign of why.
    FlagNotConnected();
  }
  return socket;
}

void TMyBackupFileConnectHandler::AddBackConn(std::unique_ptr<TcpSocket> socket) {
  if (!socket) return;
  std::lock_guard<std::mutex> lock(BackConnLock);
  // Only the awaited computer, only while its request waits, only once.
  const bool wanted = IsRun.load() && IsWaitBackConn && !IsConnSuccess && !IsConnError && !IsConnBusy &&
                      !WaitIp.empty() && socket->RemoteIp() == WaitIp;
  if (!wanted) {
    socket->Close();
    return;
  }
  BackConnSocket = std::move(socket);
  IsConnSuccess = true;
}

void TMyBackupFileConnectHandler::BackConnBusy(const std::string& PcID) {
  std::lock_guard<std::mutex> lock(BackConnLock);
  if (IsWaitBackConn && PcID == WaitPcID) IsConnBusy = true;
}

void TMyBackupFileConnectHandler::BackConnError(const std::string& PcID) {
  std::lock_guard<std::mutex> lock(BackConnLock);
  if (IsWaitBackConn && PcID == WaitPcID) IsConnError = true;
}

void TMyBackupFileConnectHandler::AddLastConn(const std::string& LastDesItemID, std::unique_ptr<TcpSocket> socket) {
  if (!socket) return;
  try {
    if (!IsRun.load() || !IsIdleConnected(socket.get()) || !Sock::SendData(socket.get(), "-1")) {
      socket->Close();
      return;
    }
    auto entry = std::make_unique<TBackupFileSocketInfo>(core::NetworkDesItemUtil::getPcID(LastDesItemID),
                                                         std::move(socket));
    std::unique_ptr<TBackupFileSocketInfo> evicted;
    {
      std::lock_guard<std::mutex> lock(ListLock);
      if (BackupFileSocketList.size() >= kMaxPooledBackupConns) {
        evicted = std::move(BackupFileSocketList.front());
        BackupFileSocketList.pop_front();
      }
      BackupFileSocketList.push_back(std::move(entry));
    }
    if (evicted) evicted->CloseSocket();
    // A stop that came meanwhile must not leave this one open.
    if (!IsRun.load()) StopRun();
  } catch (...) {
    if (socket) socket->Close();
  }
}

void TMyBackupFileConnectHandler::StopRun() {
  IsRun.store(false);
  {
    std::lock_guard<std::mutex> lock(BackConnLock);
    if (ConnInProgress) ConnInProgress->Cancel();
    if (BackConnSocket) BackConnSocket->Close();
  }
  TBackupFileSocketList closing;
  {
    std::lock_guard<std::mutex> lock(ListLock);
    closing.swap(BackupFileSocketList);
  }
  for (auto& entry : closing) entry->CloseSocket();
}

size_t TMyBackupFileConnectHandler::getPoolCount() {
  std::lock_guard<std::mutex> lock(ListLock);
  return BackupFileSocketList.size();
}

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
