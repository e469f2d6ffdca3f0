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
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/debug_thread.h"
#include "core/file_edition.h"
#include "network/line_stage.h"
#include "network/source_places.h"
#include "platform/socket.h"
#include "storage/cloud_pack.h"

namespace stow::storage {

using platform::TcpSocket;

class TCompressRestoreFileHandle;

// At most this many connection workers run at once; one more is refused as busy. A worker
// serves only a connection whose item header passed the owner's key check (or a
// back-connection): until then a connection waits in the header stage, without a worker.
inline constexpr size_t kMaxCloudFileThreads = 30;
// One source holds at most this many connections, in the header stage, waiting for a worker
// or on one: one key, and the keys this computer does not know of one address together, so
// that one caller cannot keep every other computer waiting; a client's parallel backup and
// restore connections to one storage computer fit. One more is refused as busy, as a full
// service is.
inline constexpr size_t kMaxCloudFileThreadsPerSource = 12;
// From the hand-over to a passed key check, a connection has this long in all for its item
// header (a genuine owner sends it at once); past it, it is closed.
inline constexpr int kCloudHeaderSeconds = 10;
// Connections in the header stage at once (of all sources).
inline constexpr size_t kMaxCloudHeaderConns = 128;
// Connections whose header passed while every worker was held wait for one, owners whose
// keys this computer knows first: at most this many, each at most kCloudHeaderSeconds.
inline constexpr size_t kMaxCloudWaitingConns = 32;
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

// What an item header earns the key |RemoteKey|, decided without touching anything:
// "NotExit" (no such owner or folder, or the key may neither read nor write the owner's
// data: no worker serves it), else "OK" or "CannotWrite" (the folder cannot be written).
struct TCloudAccess {
  std::string Result = "NotExit";
  bool IsServerCopy = false;
  bool CanRead = false;
  bool CanWrite = false;
};
TCloudAccess ReadAccess(const std::string& CloudPath, const std::string& OwnerPcID, const std::string& RemoteKey);

// The servers of one cloud copy stored data to each other in dialogues whose header names
// no owner ("PcID_Cloud" empty). Such a dialogue is served only when this rule says the
// key of its peer is a listed server's; its paths then begin with an owner id and nothing
// is deleted. Without a rule (every program but the server) it is refused.
using TServerCopyRule = std::function<bool(const std::string& RemoteKey)>;
void SetServerCopyRule(TServerCopyRule rule);
bool CheckServerCopy(const std::string& RemoteKey);

// A server's copy of a stored item was kept out because this computer holds a later
// version of it: the server program copies the item the other way, to the server whose key
// is |RemoteKey|. Called on the dialogue's worker; it must only queue work. Empty: nothing.
// Not called while an owner's write waits for its notice (then the notice's rise of the
// version sends the item on).
using TCopyKeptOutHook = std::function<void(const std::string& RemoteKey, const std::string& CloudPath,
                                            const std::string& OwnerID, const std::string& BackupPath)>;
void SetCopyKeptOutHook(TCopyKeptOutHook hook);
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

// The three lines of an item header as they came: the value lines "CloudPath" and
// "PcID_Cloud", then "SourcePath" (a server copy's carries its item).
struct TCloudItemHeader {
  std::string CloudPathLine;
  std::string OwnerLine;
  std::string SourceLine;
  std::string CloudPath() const;
  std::string OwnerPcID() const;
};

// One connection: owns its socket and runs item dialogues and idle waits on it. For a
// back-connection it first connects to the address the peer model holds for DesPcID (waiting
// for it while that computer's address is not confirmed yet).
// Created and started only by TMyCloudFileHandler, which outlives it.
class TCloudFileHandleThread : public core::TDebugThread {
 public:
  explicit TCloudFileHandleThread(TMyCloudFileHandler* handler);
  ~TCloudFileHandleThread() override;

  // An accepted connection whose item header (already read) passed the key check.
  void SetTcpSocket(std::unique_ptr<TcpSocket> socket, TCloudItemHeader header);
  void SetBackConnInfo(const std::string& des_pc_id, const std::string& back_conn_type);
  // The place of the connection's source, given back when the worker ends.
  void SetPlace(std::unique_ptr<network::TSourcePlaces::TPlace> place) { Place = std::move(place); }

 protected:
  void Execute() override;

 private:
  bool ConnectBack();

  TMyCloudFileHandler* Handler;  // not owned
  std::unique_ptr<TcpSocket> TcpSocket_;
  std::string DesPcID;
  std::string BackConnType;
  bool IsConnnected = false;
  TCloudItemHeader Header;
  std::unique_ptr<network::TSourcePlaces::TPlace> Place;
};

// The service (one instance, owned by the core through storage/cloud_steps.h).
class TMyCloudFileHandler : public TCloudServiceState {
 public:
  // |header_seconds|: what an unproven connection has for its header (tests lengthen or
  // shorten it).
  explicit TMyCloudFileHandler(int header_seconds = kCloudHeaderSeconds);
  // Stops the service (StopRun) and frees every worker.
  ~TMyCloudFileHandler();
  TMyCloudFileHandler(const TMyCloudFileHandler&) = delete;
  TMyCloudFileHandler& operator=(const TMyCloudFileHandler&) = delete;

  // An accepted "CloudFileRequest" connection after the handshake; takes the socket and
  // returns at once. Answers "IsCloudBusy" "-1" and closes it when kMaxCloudFileThreads
  // workers run or its source holds its share; else "0", and the connection says its item
  // header in the header stage. A header that fails the key check is answered there
  // ("NotExit") and the connection idles on in the stage; one that passes gets a worker,
  // or waits for one.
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
  // Connections held: in the header stage, waiting for a worker, or on one.
  size_t getConnCount();
  // Connections waiting for a worker.
  size_t getWaitingCount();
  // From the header stage: a connection whose header passed the key check.
  void Admit(std::unique_ptr<TcpSocket> socket, TCloudItemHeader header,
             std::unique_ptr<network::TSourcePlaces::TPlace> place);

  // Called by the workers themselves as they end.
  void RemoveThread(TCloudFileHandleThread* thread);
  bool RemoveCreateThread(TRemoveFolderThread* thread) override;

 private:
  struct TWaiting {
    std::unique_ptr<TcpSocket> Socket;
    TCloudItemHeader Header;
    std::unique_ptr<network::TSourcePlaces::TPlace> Place;
    std::chrono::steady_clock::time_point Since;
  };
  // ThreadLock held.
  void StartWorker(std::unique_ptr<TCloudFileHandleThread> worker);
  void StartWorker(TWaiting waiting);
  // ThreadLock held: moves the connections that waited too long for a worker to |expired|.
  void ExpireWaiting(std::vector<TWaiting>* expired);
  // ThreadLock held: the next connection waiting for a worker, a known key's first (after
  // ExpireWaiting).
  bool TakeWaiting(TWaiting* next, std::vector<TWaiting>* expired);
  // Closes the connections that waited too long for a worker (the header stage's tick).
  void DropExpiredWaiting();
  void ReceiveBackConn(const std::string& PcID, const std::string& conn_type);
  void ReapFinished();

  std::atomic<bool> IsRun{true};
  const int HeaderSeconds;
  const std::shared_ptr<network::TSourcePlaces> Places;
  std::mutex StageLock;  // over HeaderStage itself, which StopRun ends
  std::unique_ptr<network::TLineStage> HeaderStage;
  std::mutex ThreadLock;
  std::deque<TWaiting> WaitingList;  // under ThreadLock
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
  // |buffers| and |pack_sender| (may be null: packs go compressed) belong to the connection;
  // |header| (may be null: read from the socket) is the header the stage read already.
  TCloudFileRequestHandle(TcpSocket* socket, TMyCloudFileHandler* handler, transfer::TTransferBuffers* buffers,
                          TRestorePackSender* pack_sender = nullptr, const TCloudItemHeader* header = nullptr);
  ~TCloudFileRequestHandle();
  void Update();

 private:
  bool ReadHeader();
  void SetHeader(const TCloudItemHeader& header);
  std::string CheckAccess();
  // A server copy that named its stored item: its version here decides whether the copy
  // may write (transfer/item_version.h). An owner's write that its notice has not counted
  // yet makes the item here newer than any copy.
  void CheckCopyVersion();
  // Before each request of such a copy: an owner's write that came after the header keeps
  // the rest of the copy out as well.
  void CheckCopyStillBehind();
  // An owner's dialogue wrote to its item: the item's next version rise counts it.
  void MarkLanded();
  // Runs a copy's Place (the rename of the received file |Written| to |Target|) unless an
  // owner's write came meanwhile; false when it did not run.
  bool PlaceCopied(const std::string& Written, const std::string& Target, const std::function<bool()>& Place);
  // Place, keeping first what it replaces while this item's writes are unsent
  // (UnsentVersion): a stored file (or edition) that differs becomes the edition after the
  // last of its name. The caller holds the item's place lock.
  bool PlaceKeeping(const std::string& Written, const std::string& Target, const std::function<bool()>& Place);
  // A copy whose versions decided removes what its source lacks beneath the item's stored
  // path, under the item's place lock, as the owner's run would.
  void RemoveCopied(const std::string& Path, bool IsFolder);
  void EnsureItemNames();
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
  // of it (the item is empty when the copier named none; the version as
  // ItemVersionUtil::getOtherVersion counts it).
  std::string CopyOwnerID, CopyBackupPath;
  int64_t CopyItemVersion = 0;
  bool IsCopyItem = false;     // a server copy that named its stored item
  int64_t DesItemVersion = 0;  // this computer's version of that item (0: unknown)
  // The version answered: DesItemVersion, or one above the copy's while an owner's write
  // here waits for its notice.
  int64_t AnswerVersion = 0;
  // The item's UnsentVersion once the copy was let in (registry).
  int64_t UnsentVersion = 0;
  std::unique_ptr<TCompressRestoreFileHandle> CompressRestoreFileHandle;
  core::TFileEditionHash FileEditionHash;
  // Stored files whose old edition a recycle request could not keep: nothing of this
  // dialogue writes over them.
  std::set<std::string> NotKeptPaths;
  transfer::TTransferBuffers* TransferBuffers;  // not owned
  TRestorePackSender* PackSender;  // not owned
  const TCloudItemHeader* Header;  // not owned; null once used
};

// Item dialogues and idle waits on one connection until it ends.
class TCloudRootRequestHandle {
 public:
  // |header| (may be null) is the first dialogue's, read already; it must outlive Update.
  TCloudRootRequestHandle(TcpSocket* socket, TMyCloudFileHandler* handler, const TCloudItemHeader* header = nullptr)
      : TcpSocket_(socket), Handler(handler), Header(header) {}
  void Update();

 private:
  // True when the peer asked for another item dialogue ("24").
  bool IdleWait();

  TcpSocket* TcpSocket_;
  TMyCloudFileHandler* Handler;
  const TCloudItemHeader* Header;
  // Lent to every file and pack of a dialogue, so that a pack or a chunk is not mapped
  // and faulted in anew for each one; freed when the dialogue ends.
  transfer::TTransferBuffers Buffers;
  // What this connection learnt about its link and its packs.
  TRestorePackSender PackSender;
};

}  // namespace stow::storage
