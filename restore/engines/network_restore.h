#pragma once
// The network side of the restore pipeline: a job whose source is a storage folder on
// another computer, reached over a request connection of kind "Down" from the restore
// connection cache (the header is sent; the access reply is read here).
//
// Everything the storage peer names is treated as hostile: listing names, package entry
// names and failed-entry paths are joined beneath the save folder (core::JoinBeneath) or
// dropped; a failed-entry path not below the job's item is dropped; a package stream,
// its entry count and each entry's size are bounded before anything is allocated. A
// refused or failed file gets an error row and leaves the run incomplete.
//
// A folder job from a LAN computer may use up to kMaxExtraConns extra connections: large
// files go to an idle one while the job thread goes on; small files are collected into a
// package on one of them (the collector) and fetched there. Entries the storage side
// refused to pack (a name holding a backslash, say) are asked for ("30") on whichever connection
// built the pack, the job's own one included, and fetched singly after the last result.
// Packages fetched on any connection are written by one unpack thread while that
// connection asks for the next; the job waits for it before its last steps, so nothing
// counts early.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/debug_thread.h"
#include "platform/env.h"
#include "restore/engines/restore_job.h"
#include "transfer/file_pack.h"
#include "transfer/pack_pipeline.h"
#include "transfer/remote_find.h"

namespace stow::restore {

namespace NetworkRestoreLimit {
// Small files: packed when 0 < size <= kZipFileMaxSize; a package closes at kZipMaxCount
// files or kZipMaxSize bytes.
inline constexpr int64_t kZipFileMaxSize = 128 * 1024;
inline constexpr int32_t kZipMaxCount = 1000;
inline constexpr int64_t kZipMaxSize = 10 * 1048576;
// A received package: stream bytes, entries, bytes of one entry.
inline constexpr int64_t kMaxPackStreamSize = 32LL << 20;
inline constexpr int32_t kMaxPackEntries = 1000;
inline constexpr int64_t kMaxPackEntrySize = 131072;
inline constexpr int32_t kMaxExtraConns = 3;
// The name packages carry in activity texts only.
inline constexpr char kZipLabelName[] = "vj_restoredown_zip_temp.qxzip";
}  // namespace NetworkRestoreLimit

// A job's connections: the connection cache's (none while there is no cache).
namespace NetworkRestoreConnUtil {
std::unique_ptr<platform::TcpSocket> getRestoreConn(const std::string& RestorePath, const std::string& OwnerID,
                                                    const std::string& RestoreFrom, const std::string& Kind);
void AddLastConn(const std::string& RestoreFrom, std::unique_ptr<platform::TcpSocket> Socket);
}  // namespace NetworkRestoreConnUtil

class TNetworkRestoreOpterator : public TRestoreOpterator {
 public:
  void SetParams(TRestoreParamsData& Params) override;
  // Reads "CloudAccessResult"; "NotExit" shows the source missing.
  bool ReadRestoreFromIsAvailable() override;
  std::unique_ptr<TRestoreFileCompareHandler> CreateFileCompareHandler() override;
  // Sends the job's edition table ("32") first.
  std::unique_ptr<TRestoreFolderCompareHandler> CreateFolderCompareHandler() override;
  std::unique_ptr<TRestoreContinuesHandler> CreateContinuesHandler() override;
  std::unique_ptr<TFileRestoreHandler> CreateFileRestoreHandler() override;
  // From a listing of the folder above, which tells the bits of the folders it lists.
  std::optional<uint32_t> ReadRestoreFolderMode() override;

 private:
  transfer::TcpSocket* TcpSocket = nullptr;
};

class TNetworkRestoreFolderCompareHandler : public TRestoreFolderCompareHandler {
 public:
  void SetParams(TRestoreParamsData& Params) override;

 protected:
  transfer::TFolderReadState ReadSourceFolder() override;
  std::unique_ptr<transfer::TFolderCompareHandler> CreateChildHandler(const std::string& name) override;
  bool CheckNextScan() override;

  TNetworkRestoreParamsData* NetworkRestoreParamsData = nullptr;
  transfer::TcpSocket* TcpSocket = nullptr;
};

class TNetworkRestoreFileCompareHandler : public TRestoreFileCompareHandler {
 public:
  void SetParams(TRestoreParamsData& Params) override;

 protected:
  bool ReadSourceFile() override;

  transfer::TcpSocket* TcpSocket = nullptr;
};

// Receive callbacks of one stored file (or package stream).
class TRestoreRecieveFileOperator : public transfer::TReceiveFileOperator {
 public:
  void SetParams(TRestoreParamsData& Params) { this->Params = &Params; }
  bool ReadIsNextReceive() override;
  void AddSpeedSpace(int64_t SendSize) override;
  void RefreshCompletedSpace() override;
  void RevFileLackSpaceHandle() override;
  void MarkContinusSend() override;
  void ReadFileError() override;
  void WriteFileError() override;
  void LostConnectError() override;
  void TransferFileError() override;

  // Takes back from the job what this operator added: its file is not in place.
  void TakeBackCompleted();

  std::string RestoreFilePath;
  // A package stream counts its entries as they are written, not its bytes.
  bool IsCountCompleted = true;

 private:
  TRestoreParamsData* Params = nullptr;  // not owned
  int64_t CompletedAdded = 0;
};

class TRestoreUnpackThread;

// Runs results on one connection (the job's or an extra one). A received package is
// unpacked on the calling thread, or handed to the unpack thread when one is set.
class TNetworkRestoreResultHandle : public TRestoreResultHandler {
 public:
  void SetTcpSocket(transfer::TcpSocket* Socket) { TcpSocket = Socket; }
  // Not owned; must outlive the handle.
  void SetUnpackThread(TRestoreUnpackThread* Thread) { UnpackThread = Thread; }
  // The connection's chunk memory; not owned, must outlive the handle.
  void SetBuffers(transfer::TTransferBuffers* Lent) { Buffers = Lent; }

 protected:
  void AddFileHandle() override;
  void GetZipHandle() override;
  // After the "8" request of a link's stored form: receives it and makes the link.
  void AddLinkHandle();

  // A stored link that holds more than a link can is refused after its transfer.
  static constexpr int64_t kMaxStoredLinkSize = 64 * 1024;

  transfer::TcpSocket* TcpSocket = nullptr;
  TRestoreUnpackThread* UnpackThread = nullptr;
  transfer::TTransferBuffers* Buffers = nullptr;
};

// A package received whole, and the bytes its entries should add up to.
struct TReceivedPack {
  std::string Stream;
  int64_t TotalSize = 0;
  int64_t Room = 0;  // bytes the unpack thread counts for it (TRestoreUnpackThread::Reserve)
};

// What one package brought, judged once every entry of it was placed or failed.
struct TPackTally {
  int64_t TotalSize = 0;  // the bytes its entries should add up to
  int64_t WrittenSize = 0;
  int32_t WrittenCount = 0;
  int32_t FailedCount = 0;
};

// Entries of one or more packages, written under their partial names and kept aside until
// Place: their data is made durable file by file (never the whole file system), they are
// renamed into place, their folders flushed, and only then is each counted (its package's
// tally, the job's completed space). An entry that does not get there leaves an error row,
// no partial file and nothing new under its name. Stage and Place may run on different
// threads, one after the other. |Params| (may be null), the crew (may be null: one flush
// after another) and every tally given must outlive it.
class TRestoreStagedFiles {
 public:
  TRestoreStagedFiles(TRestoreParamsData* Params, transfer::TParallelSteps* FlushCrew)
      : Params(Params), FlushCrew(FlushCrew) {}
  ~TRestoreStagedFiles();
  TRestoreStagedFiles(const TRestoreStagedFiles&) = delete;
  TRestoreStagedFiles& operator=(const TRestoreStagedFiles&) = delete;

  // Writes |Data| to the partial name of |Target| (a path JoinSave gave) with its time and
  // the bits of its source (|Mode|; unknown: transfer::FileModeUtil::getRestoredMode);
  // false when it was not written (nothing of it stays).
  bool Stage(const std::string& Name, std::string Target, std::string_view Data, int64_t UnixTime,
             std::optional<uint32_t> Mode, TPackTally& Tally);
  // An error row for an entry that was not written.
  void Fail(const std::string& Name, int64_t Size, TPackTally& Tally);
  void Place();
  // The crew of the flushes from now on (see the constructor).
  void SetFlushCrew(transfer::TParallelSteps* Crew) { FlushCrew = Crew; }
  int64_t getSize() const { return Size; }

 private:
  struct TEntry {
    std::string Name;  // as the package names it
    std::string Target;
    int64_t Size = 0;
    TPackTally* Tally = nullptr;
    bool IsLost = false;  // its data could not be made durable
  };

  // Makes the data of the files added so far durable; false when it could not.
  bool FlushFiles();
  // The crew's way of running a batch of flushes; none (one after another) without a crew.
  platform::FileBatchFlush::ForEach CrewRun() const;

  TRestoreParamsData* Params;  // not owned
  std::vector<TEntry> Entries;
  size_t Flushed = 0;  // entries whose data an earlier flush covered
  int64_t Size = 0;
  platform::FileBatchFlush Flush;
  transfer::TParallelSteps* FlushCrew;  // not owned
};

// Judges a package whose entries are all placed: a failed entry makes the run incomplete,
// a package short of entries the storage side refused sets IsPackShort.
void JudgeReceivedPack(TRestoreParamsData& Params, const TPackTally& Tally);

// Unpacks, places and judges a received package at once (see TRestoreStagedFiles): only
// what was written counts. |Socket| (may be null) gets keep-alives.
void UnpackReceivedPack(TRestoreParamsData& Params, const TReceivedPack& Pack, transfer::TcpSocket* Socket);

// The writer of a job's received packages: every connection hands its package over and asks
// for the next while this one unpacks, so that both computers and all connections work at
// once. Packages are placed together (one flush for several) once their bytes reach
// kPlaceBatchSize, kPlaceDelay after the first of them, or when WaitAll asks; nothing is
// counted before. A batch is placed on a thread of its own while the next one is written.
// The memory of packages is bounded in bytes, not in packages: a connection reserves room
// before it asks for a package, and the room is freed once the package is unpacked; the
// packages asked for, waiting or unpacking and the spare memory kept for the next ones
// stay within the budget (one package larger than it goes alone). Never touches a
// connection. A stop still unpacks and places what was taken (bounded by the budget).
// |Params| must outlive it; Reserve, Add and Release may be called from any thread.
class TRestoreUnpackThread : public core::TDebugThread {
 public:
  static constexpr int64_t kMaxPackBytes = 32LL << 20;
  // The room of an entry's headers (its name twice among them); a package whose names are
  // longer is counted as it is once it is here.
  static constexpr int64_t kPackEntryRoom = 256;
  static constexpr int64_t kPlaceBatchSize = 16LL << 20;
  static constexpr auto kPlaceDelay = std::chrono::seconds(1);
  // Flushes of a batch's files at once: each waits for the disk, and waits that overlap are
  // served together.
  static constexpr size_t kFlushWays = 32;

  // The memory a package of |Count| files whose bytes add up to |TotalSize| is given.
  static int64_t PackRoom(int64_t TotalSize, int32_t Count);

  // |MaxPackBytes|: the budget of package memory.
  explicit TRestoreUnpackThread(TRestoreParamsData& Params, int64_t MaxPackBytes = kMaxPackBytes);
  ~TRestoreUnpackThread() override;
  // Room for a package of |Count| files whose bytes add up to |TotalSize|, to be asked for
  // now: waits while the packages held leave too little (|KeepAlive| runs about once a
  // second meanwhile). The package returned lends the memory of an earlier one for its
  // stream.
  std::unique_ptr<TReceivedPack> Reserve(int64_t TotalSize, int32_t Count, const std::function<void()>& KeepAlive);
  // Takes a package received into what Reserve gave (its room grows to its stream's memory).
  void Add(std::unique_ptr<TReceivedPack> Pack);
  // Gives back the room of a package that did not come.
  void Release(std::unique_ptr<TReceivedPack> Pack);
  // Returns once every package taken is placed and judged, and frees the spare memory;
  // |KeepAlive| as above.
  void WaitAll(const std::function<void()>& KeepAlive);
  // The most package memory counted at once so far.
  int64_t getPeakPackBytes();
  // Packages that were given new memory rather than a spare's.
  int getFreshRoomCount();

 protected:
  void Execute() override;

 private:
  // Waits until |Done| holds, running KeepAlive between waits; PackLock is held.
  void WaitUntil(std::unique_lock<std::mutex>& Lock, const std::function<bool()>& Done,
                 const std::function<void()>& KeepAlive);
  // Counts |Bytes| more (or fewer) for packages, then moves into |Freed| the spares that no
  // longer fit the budget; PackLock is held.
  void CountPackBytes(int64_t Bytes, std::vector<std::string>& Freed);
  // The memory of a package done with: kept for the next one when it fits, else freed.
  void GiveBack(TReceivedPack& Pack);

  TRestoreParamsData& Params;
  const int64_t MaxPackBytes;
  std::mutex PackLock;
  std::condition_variable PackCond;
  std::deque<std::unique_ptr<TReceivedPack>> Waiting;
  bool IsBusy = false;  // unpacking, or holding entries not yet handed to be placed
  int PlacingCount = 0;  // batches handed over to be placed and not placed yet
  bool IsPlaceAsked = false;
  int64_t PackBytes = 0;  // the rooms of packages reserved and not yet unpacked
  std::vector<std::string> Spares;
  int64_t SpareBytes = 0;  // their capacity
  int64_t PeakPackBytes = 0;
  int FreshRoomCount = 0;
};

// Tells the job thread that one of its extra connections became free or was lost.
class TRestoreIdleSignal {
 public:
  void Notify();
  // Waits until |Ready| holds, a Notify or |Ms| milliseconds; returns Ready().
  bool WaitFor(int Ms, const std::function<bool()>& Ready);

 private:
  std::mutex Lock;
  std::condition_variable Cond;
};

// Unpacks a received package beneath SavePath into |Staged|: entries bounded, names
// confined and made plain, deciphered when encrypted, each counted in |Tally| as it fails
// or (by Staged.Place) as it is placed. Without a connection no keep-alive is sent.
class TUncompressEncryptZipStreamHandle {
 public:
  // All three must outlive the handle.
  TUncompressEncryptZipStreamHandle(const std::string& ZipStream, TRestoreStagedFiles& Staged, TPackTally& Tally)
      : ZipStream(ZipStream), Staged(Staged), Tally(Tally) {}
  void SetSavePath(const std::string& Path) { SavePath = Path; }
  void SetIsDeleted(bool Deleted) { IsDeleted = Deleted; }
  void SetEncryptedInfo(bool Encrypted, const std::string& Pass, const std::string& Ext) {
    IsEncrypted = Encrypted;
    Password = Pass;
    PasswordExt = Ext;
  }
  void SetTcpSocket(transfer::TcpSocket* Socket) { TcpSocket = Socket; }
  void SetParams(TRestoreParamsData& P) { Params = &P; }
  void Update();

 private:
  // A package as every storage computer packs it, read in place.
  void UpdatePlain(const std::vector<transfer::MyZipUtil::TPackEntry>& Entries);
  // Writes the entry under its partial name, not yet durable; false when it was not.
  bool StageEntry(const std::string& Name, std::string_view Data, int64_t UnixTime, std::optional<uint32_t> Mode);
  void Fail(const std::string& Name, int64_t Size) { Staged.Fail(Name, Size, Tally); }

  const std::string& ZipStream;
  TRestoreStagedFiles& Staged;
  TPackTally& Tally;
  std::string SavePath;
  bool IsDeleted = false, IsEncrypted = false;
  std::string Password, PasswordExt;
  transfer::TcpSocket* TcpSocket = nullptr;
  TRestoreParamsData* Params = nullptr;
  std::string Deciphered;  // an encrypted entry's bytes; the memory serves every entry
};

// One extra download connection.
class TRestoreDownThread : public core::TDebugThread {
 public:
  TRestoreDownThread();
  ~TRestoreDownThread() override;
  void SetParams(TRestoreParamsData& P) { Params = &P; }
  void SetTcpSocket(std::unique_ptr<platform::TcpSocket> Socket) { TcpSocket = std::move(Socket); }
  // Notified whenever this connection becomes free or is lost; must outlive the thread.
  void SetIdleSignal(TRestoreIdleSignal* Signal) { IdleSignal = Signal; }
  // Takes the packages received here; must outlive the thread.
  void SetUnpackThread(TRestoreUnpackThread* Thread) { UnpackThread = Thread; }
  // The result is published before the run flag (the thread reads them in that order), and
  // the thread is woken. False once the thread has ended: the result was not taken.
  bool AddScanResultInfo(std::unique_ptr<transfer::TScanResultInfo> Result);
  void SendZip(const std::string& Path);
  void getErrorList(std::vector<std::string>& List);
  bool getIsRun() const { return IsRun.load(std::memory_order_acquire); }
  bool getIsLostConn() const { return IsLostConn.load(std::memory_order_acquire); }
  // Set last: what the thread did to the job's state is visible by then.
  bool getIsEnded() const { return IsEnded.load(std::memory_order_acquire); }

 protected:
  void Execute() override;

 private:
  bool WaitResult();
  void HandleResult();
  // Sends the "28" requests held back; with SocketLock held. False when the send failed.
  bool SendHeldRequests();

  std::atomic<bool> IsRun{false};
  std::atomic<bool> IsLostConn{false};
  std::atomic<bool> IsEnded{false};
  std::mutex HandOverLock;  // a hand-over and the thread's end never cross
  TRestoreParamsData* Params = nullptr;
  TRestoreIdleSignal* IdleSignal = nullptr;  // not owned
  TRestoreUnpackThread* UnpackThread = nullptr;  // not owned
  std::unique_ptr<platform::TcpSocket> TcpSocket;
  std::mutex SocketLock;
  std::string HeldRequests;  // "28" requests not sent yet; guarded by SocketLock
  std::unique_ptr<transfer::TScanResultInfo> ScanResultInfo;
  transfer::TTransferBuffers Buffers;
};

class TNetworkFileRestoreHandler : public TFileRestoreHandler {
 public:
  ~TNetworkFileRestoreHandler() override;
  void SetParams(TRestoreParamsData& Params) override;
  void Handle(transfer::TScanResultInfo& Result) override;
  void IniHandle() override;
  void LastCompleted() override;

 private:
  std::unique_ptr<platform::TcpSocket> getShareConn();
  void DispatchResult(transfer::TScanResultAddFileInfo& Result);
  void HandleOnMainSocket(transfer::TScanResultInfo& Result);
  void ZipFileHandle(transfer::TScanResultAddFileInfo& Result);
  bool ReadZipThread();
  void GetZipOnThread();
  void GetZipOnMainSocket();
  void CheckHeartBeat();
  // Fetches singly every entry a storage side refused to pack; returns how many were asked.
  size_t HandleErrorList();
  bool getIsQueueRun() const;
  // Waits for a connection to become free (or lost), at most about a stop-check spacing.
  void WaitIdle(const std::function<bool()>& Ready);

  std::string RestorePath, OwnerID, RestoreFrom;
  bool IsFile = false, IsDeleted = false;
  transfer::TcpSocket* TcpSocket = nullptr;
  transfer::HeartBeatReceiver::Clock::time_point HeartTime = transfer::HeartBeatReceiver::Clock::now();
  int32_t ZipThreadIndex = -1;
  int32_t ZipCount = 0;
  int64_t ZipSize = 0;
  TRestoreIdleSignal IdleSignal;  // outlives the threads below
  std::vector<std::unique_ptr<TRestoreDownThread>> ShareDownThreadList;
  std::unique_ptr<TRestoreUnpackThread> UnpackThread;  // packages of every connection
  transfer::TTransferBuffers MainBuffers;  // the job's own connection's chunk memory
  bool IsExistThread = false;
  bool IsMainZipUsed = false;  // a "28" went over the job's own connection
};

class TNetworkRestoreContinuesHandler : public TRestoreContinuesHandler {
 public:
  void SetParams(TRestoreParamsData& Params) override;

 protected:
  bool ReadSourceIsChange() override;
  bool FileCopy() override;

  transfer::TcpSocket* TcpSocket = nullptr;
};

}  // namespace stow::restore
