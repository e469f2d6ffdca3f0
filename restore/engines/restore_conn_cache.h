#pragma once
// The restore connection cache: every restore activity that reads from another computer (a
// restore job, a browse, a search, a preview) gets its request connection here, with the
// request header already sent (the caller reads the access reply). A connection is taken
// from the cache when one to the same computer still answers the "24" probe, else opened
// directly with the connection type "CloudFileRequest", else asked for through the relay
// ("nb_rbc"): the storage computer then connects back ("Restore") within a minute. A
// computer marked "cannot connect to" is still tried directly, briefly, before that. Given
// back, a connection ends its request sequence ("-1") and waits in the cache (at most
// kMaxCachedRestoreConns, all computers together).
//
// A back-connection is taken only while a request for it waits, only from the address the
// peer model holds for the awaited computer, and only once; any other is closed at once.
// Busy and error notices count only from the awaited computer.
//
// All operations may be called from any thread. Requests of the four kinds are served one
// at a time; StopRun, or the requesting kind's queue stopping, ends a back-connection wait.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "network/storage_conn_reuse.h"
#include "platform/socket.h"

namespace stow::restore {

inline constexpr size_t kMaxCachedRestoreConns = 10;
// How long a request waits for the storage computer to connect back (divided by the test
// time scale).
inline constexpr int kRestoreBackConnWaitSeconds = 60;
// The "24" probe of a cached connection runs while every other request waits for the
// cache: a live storage side answers at once, so a dead one is given up on soon.
inline constexpr int kRestoreProbeSeconds = 10;
// The "IsCloudBusy" reply of a new direct connection.
inline constexpr int kRestoreReplySeconds = 60;
// The direct connect to a computer marked "cannot connect to" (the peer model's mark,
// which expires): short, since the back-connection is the way that is expected to work.
inline constexpr int kRestoreQuickConnectSeconds = 3;

// The kind words.
namespace RestoreConnType {
inline constexpr char kDown[] = "Down";
inline constexpr char kExplorer[] = "Explorer";
inline constexpr char kSearch[] = "Search";
inline constexpr char kPreview[] = "Preview";
}  // namespace RestoreConnType

class TMyRestoreDownConnectHandler : private network::TStorageConnReuse {
 public:
  TMyRestoreDownConnectHandler() : TStorageConnReuse(kMaxCachedRestoreConns, 250) {}
  // Closes every cached connection.
  ~TMyRestoreDownConnectHandler();
  TMyRestoreDownConnectHandler(const TMyRestoreDownConnectHandler&) = delete;
  TMyRestoreDownConnectHandler& operator=(const TMyRestoreDownConnectHandler&) = delete;

  // A connection to the storage computer of RestoreFrom ("<computer id>:<storage folder>")
  // with the header (CloudPath, PcID_Cloud, SourcePath) sent, or null. RestoreConn is a
  // RestoreConnType word; a refusal raises that kind's busy or not-connected notice. The
  // caller owns the socket and gives it back with AddLastConn.
  std::unique_ptr<platform::TcpSocket> getRestoreConn(const std::string& RestorePath, const std::string& OwnerID,
                                                      const std::string& RestoreFrom, const std::string& RestoreConn);
  // Ends the request sequence and caches a connected socket; a broken one is closed.
  void AddLastConn(const std::string& LastRestoreFrom, std::unique_ptr<platform::TcpSocket> TcpSocket);
  // A storage computer connected back (connection type "Restore", after the handshake).
  using TStorageConnReuse::AddBackConn;
  // The relay notices "nb_rbcb" / "nb_rbce" of computer PcID.
  using TStorageConnReuse::BackConnBusy;
  using TStorageConnReuse::BackConnError;
  // Shut-down, before the restore queues stop: ends a request in progress and closes every
  // cached connection; later requests get null and returned sockets are closed.
  using TStorageConnReuse::StopRun;

  // Cached connections (for tests and diagnostics).
  size_t getCacheCount();
  // The last direct connect was the quick look at a computer marked unreachable (tests).
  bool getIsQuickConnect() const { return IsQuickConnect.load(); }

 private:
  std::unique_ptr<platform::TcpSocket> ConnectRestorePc();
  std::unique_ptr<platform::TcpSocket> getBackConnSocket();
  bool SendHeader(platform::TcpSocket* socket);
  // The requesting kind's queue still runs (no queue bounds a preview's wait).
  bool getIsKindRun() const;
  void FlagBusy();
  void FlagNotConnected();

  std::atomic<bool> IsQuickConnect{false};
  std::mutex ConnectLock;  // one request at a time

  // The request in progress (written under ConnectLock).
  std::string RestorePath, OwnerID, RestoreFrom, RestoreConn, RestoreFromPcID;
};

// Created and freed by the restore steps; null before and after.
extern TMyRestoreDownConnectHandler* MyRestoreDownConnectHandler;

}  // namespace stow::restore
