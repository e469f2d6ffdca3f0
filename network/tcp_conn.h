#pragma once
// Every TCP connection starts with one handshake: the accepting side says "ConnResult" OK,
// the connecting side names the protocol number and the connection type, the accepting side
// answers "ConnEdition" and, on OK, hands the socket to the handler of that type.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/debug_thread.h"
#include "core/msg_base.h"
#include "network/accept_stage.h"
#include "network/socket_util.h"

namespace stow::network {

inline constexpr int32_t kConnEdition = 31;

// Connection types.
namespace ConnType {
inline constexpr char kSearchServer[] = "SearchServer";
inline constexpr char kClient[] = "Client";
inline constexpr char kServer[] = "Server";
inline constexpr char kCloudFileRequest[] = "CloudFileRequest";
inline constexpr char kBackup[] = "Backup";
inline constexpr char kRestore[] = "Restore";
inline constexpr char kTestConn[] = "TestConn";
inline constexpr char kReadCloudName[] = "ReadCloudName";
inline constexpr char kAccountSignup[] = "AccountSignup";
}  // namespace ConnType

// The handshake message "TcpConnect".
class TTcpConnInfo : public core::TMsgBase {
 public:
  int32_t ConnEdiiton = 0;
  std::string ConnType;

  std::string getMsgType() const override { return "TcpConnect"; }
  void DescribeProperties(core::PropertyList& p) override;
};

// Version-mismatch reports of the handshake; the network status operations fill them in.
struct ConnEditionHooks {
  // A handshake with |ip| found another protocol number; |is_newer|: the peer's is newer.
  std::function<void(const std::string& ip, bool is_newer)> ShowExistOldEdition;
  // A handshake with |ip| succeeded.
  std::function<void(const std::string& ip)> RemoveItem;
};
void SetConnEditionHooks(ConnEditionHooks hooks);

// One outgoing connection attempt: connect (12 s watchdog), wait for "ConnResult" OK
// (reconnecting after a bad answer, at most 20 reads), announce protocol and type.
class TMyTcpConn {
 public:
  TMyTcpConn() = default;
  void SetConnSocket(const std::string& ip, const std::string& port);
  void SetConnType(const std::string& conn_type);
  // True when the dialogue of the connection type may start; the socket is then Socket().
  bool Conn();
  // The connected socket after Conn (the caller owns it from here).
  std::unique_ptr<TcpSocket> TakeSocket() { return std::move(socket_); }
  // Ends a connect in progress from another thread.
  void Cancel() { cancel_ = true; }
  // Bounds the TCP connect and each handshake reply (default kConnectSeconds and the line
  // wait), and tries once: a quick look whether a computer marked unreachable answers again.
  void SetConnectSeconds(int seconds) { connect_seconds_ = seconds; }

  int32_t ConnTime = 0;
  int32_t ConnEdiiton = kConnEdition;
  std::string ConnType;

  static constexpr int kConnectSeconds = 12;
  static constexpr int kMaxResultReads = 20;

 private:
  bool ConnAndReadResult();
  bool SendConnInfo();

  std::string ip_;
  int port_ = 0;
  int connect_seconds_ = 0;  // 0: the defaults
  std::atomic<bool> cancel_{false};
  std::unique_ptr<TcpSocket> socket_;
};

namespace MyTcpUtil {
bool TestConnect(const std::string& ip, const std::string& port);
std::string ReadCloudName(const std::string& ip, const std::string& port);
}  // namespace MyTcpUtil

// The handlers of the accepting side, by connection type. A handler owns the socket it is
// given and must return soon (keep the socket, or hand it to a thread of its own).
using AcceptHandler = std::function<void(std::unique_ptr<TcpSocket>)>;
namespace AcceptDispatch {
void SetHandler(const std::string& conn_type, AcceptHandler handler);
void ClearHandlers();
}  // namespace AcceptDispatch

// The accepting half of the handshake and the dispatch, for one accepted socket. A socket
// that has no TLS yet gets the whole opening here: the TLS handshake, with |openings| its
// key's place (a key that holds kMaxPerSource already is closed right after the TLS
// handshake; its caller reads no "ConnResult" and tries again a moment later), and
// "ConnResult". A socket whose opening the listener's stage ran (TLS up, "ConnResult" sent,
// the first line buffered) goes on from the first line. Either way the first lines of the
// dialogue that follows (until it is proven) each wait at most kOpeningLineSeconds, on
// whichever thread reads them; the back-connections ("Backup", "Restore"), which are kept
// for later use, are not bound so.
class TAcceptSocketHandle {
 public:
  explicit TAcceptSocketHandle(std::unique_ptr<TcpSocket> socket, std::shared_ptr<TOpeningCounts> openings = nullptr)
      : socket_(std::move(socket)), openings_(std::move(openings)) {}
  void Update();

  static constexpr int kConnInfoSeconds = 5;
  static constexpr int kOpeningLineSeconds = network::kOpeningLineSeconds;
  static constexpr size_t kMaxConnInfoBytes = network::kMaxConnInfoBytes;

 private:
  // The TLS handshake, the key's place and "ConnResult"; false when the socket is done with.
  bool Open();
  void DispatchConnType(const std::string& conn_type);
  std::unique_ptr<platform::TcpSocket> socket_;
  std::shared_ptr<TOpeningCounts> openings_;
  std::unique_ptr<TOpeningPlace> place_;
};

class TListenThread;
class THandleListenThread;

// The listener: one listen thread per port of the current network cycle, an opening stage
// that runs every accepted connection's TLS handshake and waits for its first line without a
// worker (TAcceptStage), then a queue and up to 10 accept workers started on demand. A
// connection reaches the queue only once its first line is there; one that waits there
// longer than kMaxQueuedSeconds is closed. Workers serve the keys this computer knows (proven
// in this run or pinned to a computer) before unknown ones. One source address has at most
// kMaxWorkersPerSource connections in workers and kMaxQueuedPerSource waiting: its further
// ones wait behind other sources' or are closed, so one caller cannot take every worker.
// An address that waits for its record of contacts that ended without a login
// (network/source_penalty.h) has one connection at a time in the opening stage, at most one a
// second, and its connections of keys not known are closed once their handshake is done.
class TMyListener {
 public:
  // |opening_seconds|: what the TLS handshake, and then the first line, may each take (tests
  // that build a large flood first lengthen it).
  explicit TMyListener(int opening_seconds = TAcceptSocketHandle::kConnInfoSeconds);
  ~TMyListener();
  TMyListener(const TMyListener&) = delete;
  TMyListener& operator=(const TMyListener&) = delete;

  // False when the port cannot be bound.
  bool StartListenLan(int port);
  bool StartListenInternet(int port);
  void StopListen();
  // Shut-down: no more accepting; waits until every worker has ended.
  void StopRun();

  // An accepted connection, for the opening stage.
  void AddTcpAccept(std::unique_ptr<TcpSocket> socket);

  static constexpr size_t kMaxWorkers = 10;
  // Connections whose first line is there, waiting for a worker; more are closed at once.
  static constexpr size_t kMaxQueued = 256;
  static constexpr int kMaxQueuedSeconds = 10;
  static constexpr int kMaxWorkersPerSource = 3;
  static constexpr int kMaxQueuedPerSource = 16;
  // How often a waiting address has a connection taken into the opening stage, and how many
  // such addresses are remembered.
  static constexpr std::chrono::seconds kWaitingLetInEvery{1};
  static constexpr size_t kMaxWaitingLetIn = 4096;

  // For tests: the workers running, the connections of address |ip| in them, waiting for
  // them, and in the opening stage.
  size_t ReadWorkerCount();
  int ReadOpeningCount(const std::string& ip);
  int ReadQueuedCount(const std::string& ip);
  int ReadStageCount(const std::string& ip);

 private:
  friend class THandleListenThread;
  struct TQueued {
    std::unique_ptr<TcpSocket> Socket;
    std::unique_ptr<TOpeningPlace> Place;
    std::string Ip;
    bool IsKnown = false;
    std::chrono::steady_clock::time_point Since;
  };
  // From the opening stage: a connection whose first line is there.
  void AddOpened(std::unique_ptr<TcpSocket> socket, std::unique_ptr<TOpeningPlace> place);
  // Closes the queued connections that waited too long.
  void DropExpired();
  // The next queued connection for |worker|; false when none, and the worker has then left
  // the worker list.
  bool getTcpAccept(THandleListenThread* worker, TQueued* out);
  void ReapFinished();

  std::atomic<bool> IsRun{true};
  std::unique_ptr<TListenThread> ListenLanThread, ListenInternetThread;
  std::shared_ptr<TOpeningCounts> openings_ = std::make_shared<TOpeningCounts>();
  std::mutex stage_mu_;  // over stage_ itself, which StopRun ends
  // Under stage_mu_: when each waiting address last had a connection taken into the stage.
  std::map<std::string, std::chrono::steady_clock::time_point> waiting_let_in_;
  std::unique_ptr<TAcceptStage> stage_;
  std::mutex DataLock;  // the queue and the worker list together: no socket is left behind
  std::deque<TQueued> TcpAcceptList;
  std::list<std::unique_ptr<THandleListenThread>> HandleListenThreadList;
  std::list<std::unique_ptr<THandleListenThread>> finished_;
  std::map<std::string, int> queued_by_ip_, working_by_ip_;  // under DataLock
};

extern TMyListener* MyListener;

}  // namespace stow::network
