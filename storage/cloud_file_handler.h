#pragma once
// The storage service: every computer that offers storage folders accepts storage
// connections ("CloudFileRequest", after the handshake) or opens them itself towards a
// computer that asked to be connected back ("Backup"/"Restore"), and serves on each a
// series of item dialogues:
//
//   owner side                         storage side
//   "CloudPath", "PcID_Cloud",
//   "SourcePath" (value lines)   ->
//                                <-    "CloudAccessResult" = "OK" | "NotExit" | "CannotWrite"
//   requests (plain or value-line
//   form), special lines         <->   replies per request code; a received pack ("27")
//                                      is answered "24" only when every entry was stored
//                                      (else "0", see cloud_pack.h)
//   "-1"                         ->    end of the item dialogue; idle wait
//   "24" (idle)                  ->
//                                <-    "24"; the next item dialogue begins
//
// Safety rules of this service (each refusal uses a reply the protocol already has):
// - the owner id must have the computer-id form and the storage folder must be
//   registered before anything is created; every path from the peer is confined beneath
//   the owner's folder (core::JoinBeneath; the files of a restore pack are opened
//   beneath it through core::TBeneathFolder), or the request is refused;
// - CloudAccessUtil decides, per owner and remote key, whether the connection may read
//   and whether it may write or delete that owner's data;
// - every size from the peer is bounded before anything is allocated;
// - a dialogue with an empty owner (a server copying stored data, see SetServerCopyRule)
//   names stored paths relative to the storage folder, each beginning with an owner id,
//   and can neither delete nor recycle anything.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/debug_thread.h"
#include "core/file_edition.h"
#include "platform/socket.h"
#include "storage/cloud_pack.h"

namespace stow::storage {

using platform::TcpSocket;

class TCompressRestoreFileHandle;

// At most this many connection workers run at once; one more is refused as busy.
inline constexpr size_t kMaxCloudFileThreads = 30;
// Of those, one source (a key, or an address) holds at most this many, so that one caller
// cannot keep every other computer waiting; a client's parallel backup and restore
// connections to one storage computer fit. One more is refused as busy, as a full service is.
inline constexpr size_t kMaxCloudFileThreadsPerSource = 12;
// Idle polls (one second each) after which a silent connection ends: one more than this.
inline constexpr int32_t kCloudIdleMaxCount = 60;
// Wait for one line inside an item dialogue.
inline constexpr int32_t kCloudLineSeconds = 60;

// Who may use an owner's stored data. The rule is one function so that tests and the
// relay work can seed it; an empty rule restores the default.
namespace CloudAccessUtil {
// OwnerID: the owner named in the dialogue header; RemoteKey: the key fingerprint the
// connection's peer proved (a computer is its key, never its address); IsWrite: the
// request writes or deletes (else it only reads).
using TCloudAccessRule =
    std::function<bool(const std::string& OwnerID, const std::string& RemoteKey, bool IsWrite)>;
void SetAccessRule(TCloudAccessRule rule);
bool CheckAccess(const std::string& OwnerID, const std::string& RemoteKey, bool IsWrite);
// The default: RemoteKey is the key pinned for computer OwnerID; reads are also allowed to
// the key of a computer whose account is the same as OwnerID's, both as a server program
// vouched for them (the peer model holds no other accounts).
bool DefaultAccessRule(const std::string& OwnerID, const std::string& RemoteKey, bool IsWrite);

// The servers of one cloud copy stored data to each other in dialogues whose header names
// no owner ("PcID_Cloud" empty). Such a dialogue is served only when this rule says the
// key of its peer is a listed server's; its paths then begin with an owner id and nothing
// is deleted. Without a rule (every program but the server) it is refused.
using TServerCopyRule = std::function<bool(const std::string& RemoteKey)>;
void SetServerCopyRule(TServerCopyRule rule);
bool CheckServerCopy(const std::string& RemoteKey);
}  // namespace CloudAccessUtil

// The notices of a refused or failed back-connection, sent through the relay to the
// asking computer ("nb_bbcb", "nb_bbce", "nb_rbcb", "nb_rbce"). Filled by the storage
// operations; an empty function sends nothing.
struct CloudBackConnHooks {
  std::function<void(const std::string& PcID)> BackupConnBusy;
  std::function<void(const std::string& PcID)> BackupConnError;
  std::function<void(const std::string& PcID)> RestoreConnBusy;
  std::function<void(const std::string& PcID)> RestoreConnError;
};
void SetCloudBackConnHooks(CloudBackConnHooks hooks);

// The preview builders of the restore side, for requests "33" to "40" (text preview "37"
// is built here). Each gets the stored path; an empty function, or one that throws, gives
// the empty answer (no stream, empty text). Texts answered as one line ("35", "36", "38",
// "40") have their line breaks turned into blanks; the Word text ("34") may span lines.
struct CloudPreviewHooks {
  std::function<std::optional<std::string>(const std::string& FilePath)> PictureStream;  // "33"
  std::function<std::string(const std::string& FilePath)> WordText;                     // "34"
  std::function<std::string(const std::string& FilePath)> ExcelText;                    // "35"
  std::function<std::string(const std::string& FilePath)> CompressText;                 // "36"
  std::function<std::string(const std::string& FilePath)> ExeText;                      // "38"
  std::function<std::optional<std::string>(const std::string& FilePath)> ExeIconStream;  // "39"
  std::function<std::string(const std::string& FilePath)> MusicText;                    // "40"
};
void SetCloudPreviewHooks(CloudPreviewHooks hooks);

class TMyCloudFileHandler;

// One connection: owns its socket and runs item dialogues and idle waits on it. For a
// back-connection it first connects to the address the peer model holds for DesPcID (waiting
// for it while that computer's address is not confirmed yet).
// Created and started only by TMyCloudFileHandler, which outlives it.
class TCloudFileHandleThread : public core::TDebugThread {
 public:
  explicit TCloudFileHandleThread(TMyCloudFileHandler* handler);
  ~TCloudFileHandleThread() override;

  void SetTcpSocket(std::unique_ptr<TcpSocket> socket);
  void SetBackConnInfo(const std::string& des_pc_id, const std::string& back_conn_type);
  // Who the connection serves, for the per-source share: the peer's key (for a
  // back-connection the key pinned for the computer, else its id) and its address.
  const std::string& getSourceKey() const { return SourceKey; }
  const std::string& getSourceIp() const { return SourceIp; }

 protected:
  void Execute() override;

 private:
  bool ConnectBack();

  TMyCloudFileHandler* Handler;  // not owned
  std::unique_ptr<TcpSocket> TcpSocket_;
  std::string DesPcID;
  std::string BackConnType;
  bool IsConnnected = false;
  std::string SourceKey;
  std::string SourceIp;
};

// The service (one instance, owned by the core through storage/cloud_steps.h).
class TMyCloudFileHandler : public TCloudServiceState {
 public:
  TMyCloudFileHandler();
  // Stops the service (StopRun) and frees every worker.
  ~TMyCloudFileHandler();
  TMyCloudFileHandler(const TMyCloudFileHandler&) = delete;
  TMyCloudFileHandler& operator=(const TMyCloudFileHandler&) = delete;

  // An accepted "CloudFileRequest" connection after the handshake; takes the socket.
  // Answers "IsCloudBusy" "0" and starts a worker, or "-1" and closes it when
  // kMaxCloudFileThreads workers run. Returns at once.
  void ReceiveConn(std::unique_ptr<TcpSocket> socket);
  // A computer asked through the relay to be connected back for a backup or a restore.
  void ReceiveBackConnBackup(const std::string& PcID);
  void ReceiveBackConnRestore(const std::string& PcID);
  // Queues a file or folder for deletion in the background. The caller vouches for the
  // path (the service confines the paths it takes from peers itself).
  void AddRemovePath(const std::string& Path);
  bool getIsRun() const override { return IsRun.load(); }
  // Shut-down: no new work; waits until every worker and the removal worker have ended.
  // A worker blocked in a transfer's 60-second read finishes that read first.
  void StopRun();

  // Running connection workers.
  size_t getThreadCount();

  // Called by the workers themselves as they end.
  void RemoveThread(TCloudFileHandleThread* thread);
  bool RemoveCreateThread(TRemoveFolderThread* thread) override;

 private:
  void StartWorker(std::unique_ptr<TCloudFileHandleThread> worker);
  // Whether another worker may start for this source; ThreadLock held.
  bool HasRoomFor(const std::string& key, const std::string& ip) const;
  void ReceiveBackConn(const std::string& PcID, const std::string& conn_type);
  void ReapFinished();

  std::atomic<bool> IsRun{true};
  std::mutex ThreadLock;
  std::list<std::unique_ptr<TCloudFileHandleThread>> CloudFileThreadList;
  std::list<std::unique_ptr<TCloudFileHandleThread>> FinishedThreadList;
  bool IsCreateThread = false;
  std::unique_ptr<TRemoveFolderThread> RemoveFolderThread;
  std::unique_ptr<TRemoveFolderThread> EndedRemoveFolderThread;
};

// Set by the core's storage steps; null before and after.
extern TMyCloudFileHandler* MyCloudFileHandler;

// One item dialogue on a connection (header, access reply, command loop until "-1").
// Belongs to the connection's worker; the socket, the handler and |buffers| (the
// connection's transfer memory, lent to each file or pack moved) are borrowed.
class TCloudFileRequestHandle {
 public:
  // |buffers| and |pack_sender| (may be null: packs go compressed) belong to the connection.
  TCloudFileRequestHandle(TcpSocket* socket, TMyCloudFileHandler* handler, transfer::TTransferBuffers* buffers,
                          TRestorePackSender* pack_sender = nullptr);
  ~TCloudFileRequestHandle();
  void Update();

 private:
  bool ReadHeader();
  std::string CheckAccess();
  // A server copy that named its stored item: its version here decides whether the copy
  // may write (transfer/item_version.h).
  void CheckCopyVersion();
  // An owner's dialogue wrote to its item: the item's next version rise counts it.
  void MarkLanded();
  // The folder the header's source path names (stored or recycle form); empty when it
  // would leave the owner's folder.
  std::string ItemRootPath(bool recycle) const;
  void CommandLoop();
  void HandleLine(const std::string& line);

  TcpSocket* TcpSocket_;
  TMyCloudFileHandler* Handler;
  std::string CloudPath;
  std::string OwnerPcID;
  std::string BackupPath;
  bool CanRead = false;
  bool CanWrite = false;
  bool IsServerCopy = false;
  // What a server copy's header named: the stored item and the copying server's version
  // of it (the item is empty when the copier named none).
  std::string CopyOwnerID, CopyBackupPath;
  int64_t CopyItemVersion = 0;
  bool IsCopyItem = false;     // a server copy that named its stored item
  int64_t DesItemVersion = 0;  // this computer's version of that item (0: unknown)
  std::unique_ptr<TCompressRestoreFileHandle> CompressRestoreFileHandle;
  core::TFileEditionHash FileEditionHash;
  transfer::TTransferBuffers* TransferBuffers;  // not owned
  TRestorePackSender* PackSender;  // not owned
};

// Item dialogues and idle waits on one connection until it ends.
class TCloudRootRequestHandle {
 public:
  TCloudRootRequestHandle(TcpSocket* socket, TMyCloudFileHandler* handler) : TcpSocket_(socket), Handler(handler) {}
  void Update();

 private:
  // True when the peer asked for another item dialogue ("24").
  bool IdleWait();

  TcpSocket* TcpSocket_;
  TMyCloudFileHandler* Handler;
  // Lent to every file and pack of a dialogue, so that a pack or a chunk is not mapped
  // and faulted in anew for each one; freed when the dialogue ends.
  transfer::TTransferBuffers Buffers;
  // What this connection learnt about its link and its packs.
  TRestorePackSender PackSender;
};

}  // namespace stow::storage
