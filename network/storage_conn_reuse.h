#pragma once
// What the backup connection pool and the restore connection cache share: direct connections
// to a storage computer (connection type "CloudFileRequest"), idle ones kept for reuse, and
// the wait for a storage computer to connect back.
//
// An idle connection has its dialogue ended ("-1"); taken again, it must answer the "24"
// probe (the storage side then opens a new dialogue). A back-connection is taken only while
// a wait for it runs, only from the address given for the awaited computer, and only once;
// any other is closed at once. Busy and error notices count only from the awaited computer.
//
// The owner serves one request at a time (connect, wait); the other operations may come
// from any thread. StopRun ends a connect, a wait or a reply read in progress and closes every
// idle connection; afterwards nothing connects and every socket handed in is closed.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/socket.h"

namespace stow::network {

class TMyTcpConn;

// One idle kept connection (no dialogue open).
struct TIdleConnInfo {
  std::string PcID;
  std::unique_ptr<platform::TcpSocket> TcpSocket;
  // "-1" (the storage side then ends the connection), then close; errors are ignored.
  void CloseSocket();
};

// The value of "IsCloudBusy": only an explicit false lets the connection be used.
bool ReadIsCloudBusy(const std::string& value);

// The base of the backup pool and the restore cache.
class TStorageConnReuse {
 public:
  // MaxIdle: idle connections kept, all computers together. ReplyStepMs: how often a reply
  // read looks whether StopRun came.
  TStorageConnReuse(size_t MaxIdle, int ReplyStepMs);
  // Closes every idle connection.
  ~TStorageConnReuse();
  TStorageConnReuse(const TStorageConnReuse&) = delete;
  TStorageConnReuse& operator=(const TStorageConnReuse&) = delete;

  bool IsRun() const { return IsRun_.load(); }
  void StopRun();

  // One line within Seconds; empty on silence, a closed connection or StopRun.
  std::string ReadReply(platform::TcpSocket* socket, int Seconds);

  // The oldest idle connection to PcID that answers the probe within ProbeSeconds; those
  // that do not are closed on the way. Null when none is left (or on StopRun).
  std::unique_ptr<platform::TcpSocket> TakeIdle(const std::string& PcID, int ProbeSeconds);
  // Ends the dialogue and keeps a connected socket, closing the oldest idle one when full; a
  // broken one is closed.
  void PutIdle(const std::string& PcID, std::unique_ptr<platform::TcpSocket> socket);
  size_t IdleCount();

  // Seconds > 0 bounds the connect. Null when it fails, on StopRun, or when the test settings
  // refuse direct connections.
  std::unique_ptr<platform::TcpSocket> ConnectDirect(const std::string& PcID, const std::string& ip,
                                                     const std::string& port, int Seconds);

  // Asks computer PcID to connect back and waits for it: not at all when the peer model
  // says it cannot reach this computer; else Ask sends the request (false: it could not),
  // and the wait lasts until the computer connects or sends a notice, StopRun, KeepWaiting
  // turning false (asked without the lock) or Seconds pass. An error notice marks the
  // computer as one that cannot connect back.
  struct TBackConnResult {
    bool CanConnectFrom = false;  // false: nothing was asked
    bool Sent = false;
    bool Success = false;
    bool Error = false;
    bool Busy = false;
    // Only on success, without a notice and before StopRun.
    std::unique_ptr<platform::TcpSocket> Socket;
  };
  TBackConnResult AskBackConn(const std::string& PcID, int Seconds, const std::function<bool()>& Ask,
                              const std::function<bool()>& KeepWaiting);
  // A storage computer connected back; taken when it is the one awaited, else closed.
  void AddBackConn(std::unique_ptr<platform::TcpSocket> socket);
  // The relay's busy and error notices of computer PcID; ignored unless it is awaited.
  void BackConnBusy(const std::string& PcID);
  void BackConnError(const std::string& PcID);

 private:
  void WaitBackConnAnswer(int Seconds, const std::function<bool()>& KeepWaiting, TBackConnResult& result);

  const size_t MaxIdle;
  const int ReplyStepMs;
  std::atomic<bool> IsRun_{true};

  std::mutex ListLock;
  std::deque<std::unique_ptr<TIdleConnInfo>> IdleList;  // oldest first

  // BackConnLock, never held across I/O.
  std::mutex BackConnLock;
  std::condition_variable BackConnCond;
  bool IsWaitBackConn = false;
  std::string WaitPcID;
  bool IsConnSuccess = false;
  bool IsConnError = false;
  bool IsConnBusy = false;
  std::unique_ptr<platform::TcpSocket> BackConnSocket;
  TMyTcpConn* ConnInProgress = nullptr;  // the direct connect in progress
};

}  // namespace stow::network
