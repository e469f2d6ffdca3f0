/*
 * Keeps connections to storage computers for reuse, opens direct ones and waits for a computer to
 * connect back. PutIdle and TakeIdle pass sockets through the idle list under ListLock.
 * AskBackConn opens a wait, which AddBackConn, BackConnBusy or BackConnError answers from another
 * thread through flags under BackConnLock. Sending, probing and connecting happen outside both
 * locks, so StopRun can always get in to cancel a connect and empty the list.
 */
#include "network/storage_conn_reuse.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "core/debug_thread.h"
#include "core/settings.h"
#include "network/contact_queues.h"
#include "network/my_pc_info_api.h"
#include "network/peer_key.h"
#include "network/peer_model.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"

namespace stow::network {

namespace Sock = MySocketUtil;
using platform::TcpSocket;

namespace {

// An idle connection is usable when it is open and the peer has sent nothing: on an idle
// dialogue anything readable is the peer closing (or out-of-step data).
bool IsIdleConnected(TcpSocket* socket) { return socket && socket->IsOpen() && socket->WaitReadable(0) == 0; }

}  // namespace

void TIdleConnInfo::CloseSocket() {
  if (!TcpSocket) return;
  // A failed send must not prevent the close below, nor stop StopRun from closing the remaining
  // entries.
  try {
    Sock::SendData(TcpSocket.get(), "-1");
  } catch (...) {
  }
  TcpSocket->Close();
  TcpSocket.reset();
}

bool ReadIsCloudBusy(const std::string& value) {
  std::string lower = value;
  // The cast is needed because tolower is undefined for negative char values. "FALSE" and "0" mean
  // not busy; an unexpected word such as "no" counts as busy.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return !(lower == "0" || lower == "false");
}

TStorageConnReuse::TStorageConnReuse(size_t MaxIdle, int ReplyStepMs) : MaxIdle(MaxIdle), ReplyStepMs(ReplyStepMs) {}

// Every wake-up happens under BackConnLock, which StopRun takes too: a notice still in
// flight from another thread ends before the condition is destroyed.
TStorageConnReuse::~TStorageConnReuse() { StopRun(); }

void TStorageConnReuse::StopRun() {
  {
    std::lock_guard<std::mutex> lock(BackConnLock);
    // Cleared under the lock under which ConnectDirect registers its connect: either that call
    // sees the stop, or its connect is already registered and gets cancelled here.
    IsRun_.store(false);
    if (ConnInProgress) ConnInProgress->Cancel();
    if (BackConnSocket) BackConnSocket->Close();
    BackConnCond.notify_all();
  }
  std::deque<std::unique_ptr<TIdleConnInfo>> closing;
  {
    std::lock_guard<std::mutex> lock(ListLock);
    // The list is swapped out so that the closing, which sends to each peer, runs without
    // ListLock. A repeated call finds only what was added since.
    closing.swap(IdleList);
  }
  for (auto& entry : closing) entry->CloseSocket();
}

std::string TStorageConnReuse::ReadReply(TcpSocket* socket, int Seconds) {
  // The time is cut into steps so that a stop is noticed within about one step: 5 s at 100 ms
  // makes 50 steps. ReplyStepMs must lie between 1 and 1000, as a larger step makes the quotient
  // 0.
  const int steps = Seconds * (1000 / ReplyStepMs);
  for (int i = 0; i < steps; ++i) {
    if (!IsRun_.load() || !socket->IsOpen()) return {};
    int ready = socket->WaitReadable(ReplyStepMs);
    if (ready < 0) return {};
    // The line has begun; the framing reads it whole (or closes a broken connection).
    if (ready > 0) return Sock::RevData(socket, 1);
  }
  return {};
}

std::unique_ptr<TcpSocket> TStorageConnReuse::TakeIdle(const std::string& PcID, int ProbeSeconds) {
  for (;;) {
    std::unique_ptr<TIdleConnInfo> entry;
    {
      std::lock_guard<std::mutex> lock(ListLock);
      auto it = std::find_if(IdleList.begin(), IdleList.end(), [&](const auto& e) { return e->PcID == PcID; });
      if (it == IdleList.end()) return nullptr;
      // The entry leaves the list before it is probed, so no two callers can get the same socket
      // and a slow probe holds up nobody else. Each silent connection can cost the full
      // ProbeSeconds: three of them at 2 s take about 6 s.
      entry = std::move(*it);
      IdleList.erase(it);
    }
    std::unique_ptr<TcpSocket> socket = std::move(entry->TcpSocket);
    if (!socket) continue;
    if (Sock::SendData(socket.get(), "24") && ReadReply(socket.get(), ProbeSeconds) == "24") return socket;
    socket->Close();
    if (!IsRun_.load()) return nullptr;
  }
}

void TStorageConnReuse::PutIdle(const std::string& PcID, std::unique_ptr<TcpSocket> socket) {
  if (!socket) return;
  try {
    if (!IsRun_.load() || !IsIdleConnected(socket.get()) || !Sock::SendData(socket.get(), "-1")) {
      socket->Close();
      return;
    }
    auto entry = std::make_unique<TIdleConnInfo>();
    entry->PcID = PcID;
    entry->TcpSocket = std::move(socket);
    std::unique_ptr<TIdleConnInfo> evicted;
    {
      std::lock_guard<std::mutex> lock(ListLock);
      // With MaxIdle 4 and 4 kept, the front one makes room and the count stays 4. It is closed
      // only after the lock is released, since closing sends.
      if (IdleList.size() >= MaxIdle) {
        evicted = std::move(IdleList.front());
        IdleList.pop_front();
      }
      IdleList.push_back(std::move(entry));
    }
    if (evicted) evicted->CloseSocket();
    // A stop that came meanwhile must not leave this one open.
    if (!IsRun_.load()) StopRun();
  } catch (...) {
    // The socket is still held here only if the failure came before it moved into the entry.
    if (socket) socket->Close();
  }
}

size_t TStorageConnReuse::IdleCount() {
  std::lock_guard<std::mutex> lock(ListLock);
  return IdleList.size();
}

std::unique_ptr<TcpSocket> TStorageConnReuse::ConnectDirect(const std::string& PcID, const std::string& ip,
                                                            const std::string& port, int Seconds) {
  if (ip.empty() || port.empty() || core::Settings().test_refuse_direct) return nullptr;
  TMyTcpConn conn;
  conn.SetConnSocket(ip, port);
  conn.SetConnType(ConnType::kCloudFileRequest);
  if (Seconds > 0) conn.SetConnectSeconds(Seconds);
  {
    std::lock_guard<std::mutex> lock(BackConnLock);
    if (!IsRun_.load()) return nullptr;
    // StopRun reaches the connect through this pointer to a local object, so it is set and cleared
    // under the lock. There is one such pointer, which is why only one connect may run at a time.
    ConnInProgress = &conn;
  }
  const bool ok = conn.Conn();
  {
    std::lock_guard<std::mutex> lock(BackConnLock);
    ConnInProgress = nullptr;
  }
  if (!ok) return nullptr;
  std::unique_ptr<TcpSocket> socket = conn.TakeSocket();
  // Whoever answers at the address must hold the key first met for the storage computer.
  if (!AdmitOrAskProof(PcID, ip, port, socket.get())) return nullptr;
  return socket;
}

TStorageConnReuse::TBackConnResult TStorageConnReuse::AskBackConn(const std::string& PcID, int Seconds,
                                                                  const std::function<bool()>& Ask,
                                                                  const std::function<bool()>& KeepWaiting) {
  core::DebugLock()->Debug("BackConnHandle");
  TBackConnResult result;
  result.CanConnectFrom = MyNetPcInfoReadUtil::ReadIsCanConnectFrom(PcID);
  if (!result.CanConnectFrom) return result;
  {
    std::lock_guard<std::mutex> lock(BackConnLock);
    // The wait is set up before Ask runs, because the computer may answer before Ask returns; an
    // answer that finds no wait open is dropped.
    IsConnSuccess = IsConnError = IsConnBusy = false;
    BackConnSocket.reset();
    WaitPcID = PcID;
    IsWaitBackConn = true;
  }
  try {
    result.Sent = Ask();
  } catch (...) {
    result.Sent = false;
  }
  // Runs even when the request was not sent: it then ends at its first check, but still closes the
  // wait and collects whatever arrived.
  WaitBackConnAnswer(Seconds, [&] { return result.Sent && KeepWaiting(); }, result);
  // A notice can follow a connection that was already taken, and that socket is then closed.
  // Success may stay true while Socket is null, so callers must go by Socket.
  if (result.Busy || result.Error || !result.Success || !IsRun_.load()) {
    if (result.Socket) result.Socket->Close();
    result.Socket.reset();
  }
  // Busy outranks an error: with both notices, the computer is not marked as unable to connect
  // back.
  if (!result.Busy && result.Error) NetworkPcApi::SetCanConnectFrom(PcID, false);
  return result;
}

void TStorageConnReuse::WaitBackConnAnswer(int Seconds, const std::function<bool()>& KeepWaiting,
                                           TBackConnResult& result) {
  std::unique_lock<std::mutex> lock(BackConnLock);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  for (;;) {
    if (IsConnSuccess || IsConnError || IsConnBusy) break;
    lock.unlock();
    const bool keep = KeepWaiting();
    lock.lock();
    if (!keep || std::chrono::steady_clock::now() >= deadline) break;
    // Woken by an answer or StopRun; KeepWaiting turning false is seen at the next step.
    if (!(IsConnSuccess || IsConnError || IsConnBusy)) BackConnCond.wait_for(lock, std::chrono::milliseconds(100));
  }
  // The wait is closed and its result taken under one lock, so a connection that comes later is no
  // longer wanted.
  IsWaitBackConn = false;
  result.Success = IsConnSuccess;
  result.Error = IsConnError;
  result.Busy = IsConnBusy;
  result.Socket = std::move(BackConnSocket);
}

void TStorageConnReuse::AddBackConn(std::unique_ptr<TcpSocket> socket) {
  if (!socket) return;
  std::string awaited;
  {
    std::lock_guard<std::mutex> lock(BackConnLock);
    if (IsWaitBackConn) awaited = WaitPcID;
  }
  // The awaited computer is its key: a connection from its address proves nothing.
  const bool is_awaited = !awaited.empty() && PeerKeyUtil::Admit(awaited, socket.get());
  {
    std::lock_guard<std::mutex> lock(BackConnLock);
    // Only the awaited computer, only while its request waits, only once.
    const bool wanted = is_awaited && IsRun_.load() && IsWaitBackConn && WaitPcID == awaited && !IsConnSuccess &&
                        !IsConnError && !IsConnBusy;
    if (wanted) {
      BackConnSocket = std::move(socket);
      IsConnSuccess = true;
      BackConnCond.notify_all();
    }
  }
  // A socket that was taken has been moved away and is null here, so this closes only the unwanted
  // ones.
  if (socket) socket->Close();
}

// Sets only the flag; a socket that has already arrived is closed by AskBackConn once the wait
// ends.
void TStorageConnReuse::BackConnBusy(const std::string& PcID) {
  {
    std::lock_guard<std::mutex> lock(BackConnLock);
    if (!IsWaitBackConn || PcID != WaitPcID) return;
    IsConnBusy = true;
    BackConnCond.notify_all();
  }
}

void TStorageConnReuse::BackConnError(const std::string& PcID) {
  {
    std::lock_guard<std::mutex> lock(BackConnLock);
    if (!IsWaitBackConn || PcID != WaitPcID) return;
    IsConnError = true;
    BackConnCond.notify_all();
  }
}

}  // namespace stow::network
