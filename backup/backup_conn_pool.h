#pragma once
// The backup connection pool: every backup run to a storage computer, every extra sender
// of a run and every backup-log action on a network destination gets its connection here,
// with an item dialogue already opened (the header is sent; the caller reads the access
// reply). A connection is taken from the pool when one to the same computer still answers
// the "24" probe, else opened directly with the connection type "CloudFileRequest", else
// asked for through the relay: the storage computer then connects back ("Backup") within a
// minute. A computer online before its address is confirmed is waited for (at most
// network::kSocketConfirmWaitSeconds); a request that cannot be served for want of an
// address, or whose back-connection does not come in time, shows the destination not
// connected. Given back, a connection ends its item dialogue ("-1") and waits in the pool (at
// most kMaxPooledBackupConns).
//
// A back-connection is taken only while a request for it waits, only from the address the
// peer model holds for the awaited computer, and only once; any other is closed at once.
//
// All operations may be called from any thread. Requests are served one at a time (a
// request may wait up to a minute for a back-connection); StopRun ends such a wait.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "network/storage_conn_reuse.h"
#include "platform/socket.h"

namespace stow::backup {

using platform::TcpSocket;

class TBackupCopyForm;

// Connections kept for reuse, all computers together.
inline constexpr size_t kMaxPooledBackupConns = 10;
// How long a request waits for the storage computer to connect back (divided by the test
// time scale).
inline constexpr int kBackConnWaitSeconds = 60;
// How long the pool waits for a reply line ("24" probe, "IsCloudBusy").
inline constexpr int kPoolReplySeconds = 60;

// What a connection is for; decides what a refusal marks.
namespace BackupConnType {
inline constexpr char kBackup[] = "Backup";  // backup runs and extra senders: the item is marked
inline constexpr char kLog[] = "Log";        // backup-log actions: the log window is told
}  // namespace BackupConnType

// One idle pooled connection (no item dialogue open).
using TBackupFileSocketInfo = network::TIdleConnInfo;

// Sends the relay request that asks computer DesPcID to connect back for a backup
// ("nb_bbc" with this computer's id). True when it was handed to the relay link. Filled by
// the core's backup steps; while empty, no back-connection is asked for and the request
// ends at once with nothing flagged (as when the relay link is down).
using TBackConnRequestHook = std::function<bool(const std::string& DesPcID)>;
void SetBackConnRequestHook(TBackConnRequestHook hook);

// The pool (one instance, MyBackupFileConnectHandler, created and freed by the core's
// backup steps, see backup/network_backup_steps.h).
class TMyBackupFileConnectHandler : private network::TStorageConnReuse {
 public:
  TMyBackupFileConnectHandler() : TStorageConnReuse(kMaxPooledBackupConns, 1000) {}
  // Closes every pooled connection.
  ~TMyBackupFileConnectHandler();
  TMyBackupFileConnectHandler(const TMyBackupFileConnectHandler&) = delete;
  TMyBackupFileConnectHandler& operator=(const TMyBackupFileConnectHandler&) = delete;

  // A connection to the storage computer of DesItemID ("<computer id>:<storage folder>")
  // with the dialogue header sent, or null. BackupConn is a BackupConnType. On refusal the
  // item is marked busy or not connected (or the log window told). The caller owns the
  // socket and gives it back with AddLastConn. With |CopyForm| (a server's copy) the header
  // names no owner and gives the copy root as the source.
  std::unique_ptr<TcpSocket> getBackupPcConn(const std::string& DesItemID, const std::string& SourcePath,
                                             const std::string& BackupConn,
                                             const TBackupCopyForm* CopyForm = nullptr);
  // Ends the item dialogue and pools a connected socket; a broken one is closed.
  void AddLastConn(const std::string& LastDesItemID, std::unique_ptr<TcpSocket> TcpSocket);
  // A storage computer connected back (connection type "Backup", after the handshake).
  using TStorageConnReuse::AddBackConn;
  // The relay notices "nb_bbcb" / "nb_bbce" of computer PcID; ignored unless a request for
  // that computer waits.
  using TStorageConnReuse::BackConnBusy;
  using TStorageConnReuse::BackConnError;
  // Shut-down: ends a request in progress (a wait, a connect, a probe) and closes every
  // pooled connection; later requests get null and returned sockets are closed.
  using TStorageConnReuse::StopRun;

  // Pooled connections (for tests and diagnostics).
  size_t getPoolCount();

 private:
  std::unique_ptr<TcpSocket> ConnectDesPc();
  std::unique_ptr<TcpSocket> WaitBackConn();
  bool SendHeader(TcpSocket* socket);
  bool getIsWaitRun() const;
  void FlagBusy();
  void FlagNotConnected();

  std::mutex SocketLock;  // one request at a time

  // The request in progress (written under SocketLock).
  std::string DesItemID;
  std::string SourcePath;
  std::string DesPcID;
  std::string BackupConn;
  const TBackupCopyForm* CopyForm = nullptr;  // the caller's, during the request
};

extern TMyBackupFileConnectHandler* MyBackupFileConnectHandler;

}  // namespace stow::backup
