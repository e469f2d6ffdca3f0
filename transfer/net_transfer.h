#pragma once
// One file or one in-memory stream moved over an established connection: the sender cuts
// the data into chunks of at most kMaxChunkSize source bytes, enciphers (optionally) and
// compresses each chunk, and sends it in pieces whose size follows the speed that the
// receiver reports; the receiver writes each chunk and confirms it. Both peers run Update
// at the same point of their dialogue; the request that precedes it is the caller's.
//
// Guarantees the caller can rely on:
// - A received file is written to CopyFileUtil::getPartialPath(target) ("<target>.qx_part"),
//   flushed, given its time and renamed over the target only when every byte arrived. The
//   stored copy is never touched by an interrupted transfer. After a failure the partial
//   file holds exactly the confirmed bytes (ReadFilePos()).
// - Resume: the sender announces its start position; the receiver continues the partial
//   file from there and refuses ("IsCreateWriteSuccess" false) when the partial file is
//   missing or shorter. A resuming sender learns the stored partial size by looking up
//   getPartialPath(target) (request "0"). Enciphered data resumes only on a multiple of
//   kDataBufSize: the sender rounds its position down when it enciphers, a deciphering
//   receiver refuses any other position.
// - The sender announces in "IsZipFile" whether compression was asked for, and compresses
//   unless its data's name is an archive, which goes as it is; so the receiver unframes
//   only when "IsZipFile" is true and its own target's name is not an archive
//   (getIsCompressible). Data whose first 128 KiB would shrink by less than a tenth is
//   sent uncompressed and announced false, whatever was asked.
// - Data the receiver refuses (a piece, chunk or frame out of its bounds) ends the transfer
//   as a lost connection; a refused piece is answered with the single status "Stop", never
//   "Completed", and the file variant removes its partial file.
// - Every size from the peer is bounded before anything is allocated: a piece is at most
//   kDataBufSize, a chunk at most kMaxChunkSize source bytes (its wire form at most
//   kMaxChunkWireSize), a frame must inflate to exactly its chunk's declared size, and a
//   received stream at most its handle's MaxStreamSize.
// - The file receiver writes a plain chunk on a helper thread while the rest of it arrives,
//   and starts the flush of each chunk while the next one arrives; nothing changes on the
//   wire. A chunk is still confirmed only once all of it is written, and a failure drops
//   what was written of an unconfirmed chunk.
// - The file variants move the file's permission bits (transfer/file_mode.h) as the member
//   "FileMode" of the "FileTime" line, only when the sender knows them; a receiver that
//   takes only "MsgStr" ignores it. Every received file is written 0600, and its bits are
//   applied by the receiver's rule just before the rename.
// - The receiver confirms the last chunk only once the data is in place (flushed, timed,
//   renamed). Data that needs no chunk (0 bytes, or resumed at its end) is confirmed all the
//   same: after "IsZipFile" the receiver places it and answers "FileWriteSize" = 0, or -1
//   followed by the room line of a short write when placing failed.
// - Progress (ReadCompletedSpace) moves with the pieces, but what a chunk counted is taken
//   back when that chunk is not confirmed: after Update, on either side, the counts total
//   the confirmed source bytes.
// - Update never throws and never lets an exception leave a thread; each failure is
//   reported once through the operator.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/date_time.h"
#include "core/debug_thread.h"
#include "platform/socket.h"
#include "transfer/apply_thread.h"
#include "transfer/data_cipher.h"

namespace stow::platform {
class WritableFile;
}

namespace stow::transfer {

using platform::TcpSocket;

// The keep-alive line; readers of a dialogue skip it.
inline constexpr char kHeartBeatLine[] = "<23>";
// Largest wire form of one chunk: the compression frame of kMaxChunkSize bytes that do not
// compress (zlib's bound plus the 4-byte length).
inline constexpr int64_t kMaxChunkWireSize = kMaxChunkSize + kMaxChunkSize / 1000 + 4096;
// Default bound of a received in-memory stream (packs, previews).
inline constexpr int64_t kMaxReceiveStreamSize = 256LL << 20;

// ---- Keep-alive -------------------------------------------------------------------------

namespace HeartBeatReceiver {
using Clock = std::chrono::steady_clock;
// Sends "<23>" when more than 10 whole seconds have passed since |StartTime| (11 or
// more), and then sets |StartTime| to now.
void CheckSend(TcpSocket* Socket, Clock::time_point& StartTime);
// Reads lines (60 seconds each) until one is not "<23>" and answers it; empty on a
// time-out or a closed connection.
std::string CheckReceive(TcpSocket* Socket);
}  // namespace HeartBeatReceiver

// Keep-alive for long local work on one connection (not owned; must outlive the helper).
class THeatBeatHelper {
 public:
  explicit THeatBeatHelper(TcpSocket* Socket);
  void CheckHeartBeat();

 private:
  TcpSocket* TcpSocket_;
  HeartBeatReceiver::Clock::time_point StartTime;
};

// ---- Progress gates -----------------------------------------------------------------------

// Belongs to the sending thread.
class TRefreshSendReader {
 public:
  TRefreshSendReader();
  // True at most once a second.
  bool ReadIsRefresh();
  void AddCompletedSize(int64_t Size);
  // The bytes added since the last call.
  int64_t ReadLastCompletedSize();

 private:
  std::chrono::steady_clock::time_point LastRefreshTime;
  int64_t LastCompletedSize = 0;
};

// Belongs to the receiving thread.
class TRefreshRevReader {
 public:
  TRefreshRevReader();
  bool ReadIsRefresh();
  void AddSpace(int64_t Size);
  int64_t ReadCompletedSpace();
  void StartRev();
  // Bytes per second of RevSize bytes since StartRev; at least 2048.
  int64_t StopRev(int64_t RevSize);

 private:
  std::chrono::steady_clock::time_point StartRevTime;
  std::chrono::steady_clock::time_point LastRefreshTime;
  int64_t LastCompletedSpace = 0;
};

// ---- Operators ---------------------------------------------------------------------------

class TNetworkSendBaseHandle;
class TNetworkReceiveBaseHandle;

// What a send reports to its owner; owners derive and override. Called on the sending
// thread only. Each failure is reported once; a stop by either side reports nothing.
class TSendFileOperator {
 public:
  TSendFileOperator() = default;
  TSendFileOperator(const TSendFileOperator&) = delete;
  TSendFileOperator& operator=(const TSendFileOperator&) = delete;
  virtual ~TSendFileOperator() = default;

  // After every piece; false stops the transfer.
  virtual bool ReadIsNextSend() { return true; }
  virtual bool ReadIsLimitSpeed() { return false; }
  // Bytes per second, asked before every piece when limited.
  virtual int64_t ReadLimitSpeed() { return 0; }
  // Wire bytes of every piece, and (source − wire) bytes after each confirmed chunk.
  virtual void AddSpeedSpace(int64_t SendSize) {}
  // At most once a second during the pieces, and once when the chunk loop ends.
  virtual void RefreshCompletedSpace() {}
  virtual void RevFileLackSpaceHandle() {}
  // The file send failed; keep it for a resumed send from ReadFilePos().
  virtual void MarkContinusSend() {}
  virtual void ReadFileError() {}
  virtual void WriteFileError() {}
  virtual void LostConnectError() {}
  virtual void TransferFileError() {}

  // Readers of the linked handle (valid while it lives).
  std::string getSendName() const;
  int64_t ReadFilePos() const;
  int64_t ReadFileSize() const;
  core::TDateTime ReadFileTime() const;
  // Bytes completed since the last call.
  int64_t ReadCompletedSpace();

  void SetNetworkSendBaseHandle(TNetworkSendBaseHandle* Handle) { NetworkSendBaseHandle = Handle; }

 protected:
  TNetworkSendBaseHandle* NetworkSendBaseHandle = nullptr;  // not owned
};

// What a receive reports to its owner; called on the receiving thread only.
class TReceiveFileOperator {
 public:
  TReceiveFileOperator() = default;
  TReceiveFileOperator(const TReceiveFileOperator&) = delete;
  TReceiveFileOperator& operator=(const TReceiveFileOperator&) = delete;
  virtual ~TReceiveFileOperator() = default;

  virtual bool ReadIsNextReceive() { return true; }
  virtual void AddSpeedSpace(int64_t SendSize) {}
  virtual void RefreshCompletedSpace() {}
  virtual void RevFileLackSpaceHandle() {}
  virtual void MarkContinusSend() {}
  virtual void ReadFileError() {}
  virtual void WriteFileError() {}
  virtual void LostConnectError() {}
  virtual void TransferFileError() {}

  std::string getReceiveName() const;
  int64_t ReadFilePos() const;
  int64_t ReadFileSize() const;
  core::TDateTime ReadFileTime() const;
  int64_t ReadCompletedSpace();

  void SetNetworkReceiveBaseHandle(TNetworkReceiveBaseHandle* Handle) { NetworkReceiveBaseHandle = Handle; }

 protected:
  TNetworkReceiveBaseHandle* NetworkReceiveBaseHandle = nullptr;  // not owned
};

// ---- Watcher -----------------------------------------------------------------------------

// The sender's reader of the receiver's status lines while pieces go out. Sleeps between
// chunks; the sending thread never reads the socket while the watcher is started.
class TWatchRevThread : public core::TDebugThread {
 public:
  TWatchRevThread();
  ~TWatchRevThread() override;

  void SetTcpSocket(TcpSocket* Socket) { TcpSocket_ = Socket; }
  void SetSendFileOperator(TSendFileOperator* Operator) { SendFileOperator = Operator; }
  // Clears the flags and lets the watcher read.
  void StartWatch();
  // Waits until the receiver answered "Completed" or the connection was judged lost.
  void StopWatch();

  std::atomic<bool> IsRevStop{false};
  std::atomic<bool> IsRevLostConn{false};
  std::atomic<bool> IsRevCompleted{false};
  std::atomic<int64_t> RevSpeed{2048};

 protected:
  void Execute() override;

 private:
  TcpSocket* TcpSocket_ = nullptr;                    // not owned
  TSendFileOperator* SendFileOperator = nullptr;      // not owned
  std::atomic<bool> IsWatching{false};
  std::mutex WatchLock;
  std::condition_variable WatchDone;
};

// Chunk memory that outlives one transfer: a connection that moves many files or packs
// lends it to each of its handles in turn, so that chunks are not mapped and faulted in
// anew each time.
struct TTransferBuffers {
  std::string Wire;   // a chunk as it travels
  std::string Plain;  // a chunk before compression or after decompression
  std::string Whole;  // for the owner: a whole received stream (a pack)
};

// ---- Sending side ------------------------------------------------------------------------

// Create a variant, SetTcpSocket, SetSendFileOperator, optionally SetEncryptInfo, SetIsZip,
// SetReadStreamPos, then the file path or stream, then Update once. The socket and the
// operator must outlive the handle.
class TNetworkSendBaseHandle {
 public:
  TNetworkSendBaseHandle();
  TNetworkSendBaseHandle(const TNetworkSendBaseHandle&) = delete;
  TNetworkSendBaseHandle& operator=(const TNetworkSendBaseHandle&) = delete;
  virtual ~TNetworkSendBaseHandle();

  void SetTcpSocket(TcpSocket* Socket);
  void SetEncryptInfo(bool Encrypt, const std::string& Password);
  void SetIsZip(bool Zip) { IsZip = Zip; }
  void SetReadStreamPos(int64_t Pos) { ReadStreamPos = Pos; }
  void SetSendFileOperator(TSendFileOperator* Operator);
  // Not owned; used during Update only, by one handle at a time.
  void SetBuffers(TTransferBuffers* Lent) { Buffers = Lent; }

  // True when every byte was confirmed by the receiver. Never throws.
  bool Update();

  virtual std::string getSendName() = 0;
  int64_t getReadStreamPos() const { return ReadStreamPos; }
  int64_t getReadStreamSize() const { return ReadStreamSize; }
  virtual core::TDateTime getReadFileTime() { return core::DateTimeNowUtc(); }
  TRefreshSendReader& getRefreshSendReader() { return RefreshSendReader; }

 protected:
  // Opens the data; sets ReadStreamSize.
  virtual bool CreateReadStream() = 0;
  virtual void SendFileInfo() {}
  virtual bool getIsCompressible() { return true; }
  virtual void SendFailedHandle() {}
  // Reads Count bytes at Pos into Buf; the bytes read, fewer only at the end of the data.
  virtual int64_t ReadData(char* Buf, int64_t Count, int64_t Pos) = 0;
  // The data from Pos on when it already lies in memory (valid during Update), else null.
  virtual const char* getDirectData(int64_t Pos) { return nullptr; }
  // The wire bytes of the chunk at ReadStreamPos, framed when |zip|, in *Chunk (valid
  // until the next call or the handle's end); returns the source bytes they cover, 0 on
  // failure. The base reads them through ReadData.
  virtual int64_t NextChunk(bool zip, std::string_view* Chunk);
  // The chunk from NextChunk has gone out (or failed to); its bytes are not needed again.
  virtual void DropChunk() {}

  TcpSocket* TcpSocket_ = nullptr;  // not owned
  TSendFileOperator* SendFileOperator = nullptr;  // not owned
  bool IsEncrypt = false;
  std::string EncPassword;
  bool IsZip = true;
  int64_t ReadStreamSize = 0;
  int64_t ReadStreamPos = 0;

 private:
  bool SendOpening(bool* zip);
  // Compresses the data's first bytes on trial; false when they hardly shrink.
  bool getIsWorthCompressing();
  bool ChunkLoop(bool zip);
  // Source bytes read into BufStream; 0 on failure.
  int64_t ReadChunk(bool zip);
  // True when every byte of Chunk went out.
  bool SendPieces(std::string_view Chunk);
  // Reads the receiver's "FileWriteSize" for a chunk of Expected source bytes (0 when
  // nothing was left to send); anything else is reported once. True when it matched.
  bool ReadWriteAnswer(int64_t Expected);
  void CloseConn();

  std::string BufStream;
  std::string PlainStream;  // a chunk before compression; its memory serves every chunk
  TTransferBuffers* Buffers = nullptr;  // not owned
  std::unique_ptr<TWatchRevThread> WatchRevThread;
  TRefreshSendReader RefreshSendReader;
  int64_t ChunkCounted = 0;  // bytes of the unconfirmed chunk added to the progress gate
  bool IsStopTransfer = false;
  bool IsLostConn = false;
};

// Sends a file of this computer. Compression is off when the file's name is an archive.
class TNetworkSendFileHandle : public TNetworkSendBaseHandle {
 public:
  ~TNetworkSendFileHandle() override;
  void SetSendFilePath(const std::string& Path) { SendFilePath = Path; }
  // The file is a stored copy (a storage computer sends it back, a server copies it): the
  // bits sent are those kept with it, none when it keeps none. Otherwise the file's own.
  void SetIsStoredCopy(bool IsStoredCopy) { this->IsStoredCopy = IsStoredCopy; }
  // The path is an entry path of a backup's source (transfer/source_entry.h): a link is
  // sent as its target text with its own time and no bits, and nothing is followed.
  void SetIsSourceEntry(bool IsSourceEntry) { this->IsSourceEntry = IsSourceEntry; }
  // The bits sent, once the file is open.
  std::optional<uint32_t> getSendFileMode() const { return SendFileMode; }
  std::string getSendName() override { return SendFilePath; }
  core::TDateTime getReadFileTime() override { return SendFileTime; }

 protected:
  bool CreateReadStream() override;
  void SendFileInfo() override;
  bool getIsCompressible() override;
  void SendFailedHandle() override;
  int64_t ReadData(char* Buf, int64_t Count, int64_t Pos) override;

 private:
  std::string SendFilePath;
  core::TDateTime SendFileTime = 0;
  bool IsStoredCopy = false;
  bool IsSourceEntry = false;
  std::optional<uint32_t> SendFileMode;
  int ReadFd = -1;
};

// Sends bytes held in memory (a pack, a preview). The stream is not owned and must
// outlive Update.
class TNetworkSendStreamHandle : public TNetworkSendBaseHandle {
 public:
  void SetSendStream(const std::string* Stream) { SendStream = Stream; }
  std::string getSendName() override { return "qx_send_zip"; }

 protected:
  bool CreateReadStream() override;
  int64_t ReadData(char* Buf, int64_t Count, int64_t Pos) override;
  const char* getDirectData(int64_t Pos) override;

 private:
  const std::string* SendStream = nullptr;
};

// Sends data held framed (a pack made ready before its send): the same lines and bytes
// as TNetworkSendStreamHandle sends for the plain data, compressed. Each chunk is freed
// as soon as its pieces have gone out. The stream is not owned and must outlive the
// handle; the handle uses up its chunks. Data held framed cannot go uncompressed: with
// SetIsZip(false) the send fails as unreadable.
class TNetworkSendFramedHandle : public TNetworkSendBaseHandle {
 public:
  void SetFramedStream(TFramedStream* Stream) { FramedStream = Stream; }
  std::string getSendName() override { return "qx_send_zip"; }

 protected:
  bool CreateReadStream() override;
  int64_t ReadData(char* Buf, int64_t Count, int64_t Pos) override { return -1; }
  int64_t NextChunk(bool zip, std::string_view* Chunk) override;
  void DropChunk() override;

 private:
  TFramedStream* FramedStream = nullptr;
  int64_t FrontPos = 0;  // source offset of the first chunk still held
};

// ---- Receiving side ----------------------------------------------------------------------

// Create a variant, SetTcpSocket, SetRecieveFileOperator, optionally SetDecryptInfo, the
// target path or stream, then Update once. The socket and the operator must outlive it.
class TNetworkReceiveBaseHandle {
 public:
  TNetworkReceiveBaseHandle();
  TNetworkReceiveBaseHandle(const TNetworkReceiveBaseHandle&) = delete;
  TNetworkReceiveBaseHandle& operator=(const TNetworkReceiveBaseHandle&) = delete;
  virtual ~TNetworkReceiveBaseHandle();

  void SetTcpSocket(TcpSocket* Socket) { TcpSocket_ = Socket; }
  void SetDecryptInfo(bool Decrypt, const std::string& Password);
  void SetRecieveFileOperator(TReceiveFileOperator* Operator);
  // Not owned; used during Update only, by one handle at a time.
  void SetBuffers(TTransferBuffers* Lent) { Buffers = Lent; }

  // True when every byte arrived and the data is in place. Never throws.
  bool Update();

  virtual std::string getReceiveName() = 0;
  int64_t getWriteStreamPos() const { return WriteStreamPos; }
  int64_t getWriteStreamSize() const { return WriteStreamSize; }
  virtual core::TDateTime getReceiveFileTime() { return core::DateTimeNowUtc(); }
  bool getIsZipFile() const { return IsZipFile; }
  // Whether the chunks arrived compressed (announced, and the target is no archive).
  bool getIsUnframe() const { return IsUnframe; }
  // True once the receiver refused the sender's data (see the top).
  bool getIsRefused() const { return IsRefused; }
  TRefreshRevReader& getRefreshRevReader() { return RefreshRevReader; }

 protected:
  virtual bool CheckSpace() = 0;
  // False when the target's name is an archive: its chunks are never unframed.
  virtual bool getIsCompressible() { return true; }
  virtual void ReadFileInfo() {}
  // Opens the target at WriteStreamPos (size and position are already bounded).
  virtual bool CreateWriteStream() = 0;
  virtual void ReceiveFailedHandle() {}
  // Puts the completed data in place; false when that failed (reported as a write error).
  virtual bool ReceiveCompletedHandle() { return true; }
  // Appends Count bytes; false on failure.
  virtual bool WriteData(const char* Buf, int64_t Count) = 0;
  // True when a failed transfer drops every unconfirmed byte (ReceiveFailedHandle): then
  // a chunk received plainly is written on a thread of its own while the rest of it arrives,
  // and WriteData and StartFlush run there.
  virtual bool getIsWriteWhileReceiving() { return false; }
  // Starts putting what was written on stable storage, without waiting for it.
  virtual void StartFlush() {}
  // Room for Count more bytes at the end of the data, which the caller fills in place of
  // WriteData (an inflated chunk lands there without a copy); null when the variant has
  // none. Count never passes the announced size. DropRoom gives unfilled room back.
  virtual char* TakeRoom(int64_t Count) { return nullptr; }
  virtual void DropRoom(int64_t Count) {}
  // Largest data size this variant accepts.
  virtual int64_t getMaxSize() { return INT64_MAX; }

  TcpSocket* TcpSocket_ = nullptr;  // not owned
  TReceiveFileOperator* RecieveFileOperator = nullptr;  // not owned
  bool IsDecrypt = false;
  std::string DecPassword;
  int64_t WriteStreamSize = 0;
  int64_t WriteStreamPos = 0;
  bool IsZipFile = false;

 private:
  bool ChunkLoop();
  // Puts data that needed no chunk (empty, or resumed at its end) in place and tells the
  // sender how that went.
  bool PlaceWithoutChunks();
  // Collects the chunk: a framed one by appending to BufStream, a plain one in place at
  // |Into| (BufStream already WireSize long, or the variant's room), telling the writer
  // what arrived.
  bool ReceivePieces(int64_t WireSize, char* Into);
  // Bytes written of the chunk in BufStream (of SourceSize source bytes).
  int64_t WriteChunk(int64_t SourceSize);
  // Writes Count plain bytes in whole buffers as the sender cut them; the bytes written.
  // Keep-alives go to Beat when it is set.
  int64_t WriteBlocks(const char* Data, int64_t Count, char* Scratch, TcpSocket* Beat);
  // The writer beside the arrival: started before the pieces, ended once they all arrived
  // (|Whole|) or never will; returns the bytes written.
  // False when no writer thread could be started: the chunk is then written after it arrived.
  bool StartWriteBeside(bool Flush);
  int64_t EndWriteBeside(bool Whole);
  void WriteBeside(const char* Data, bool Flush);
  void CloseConn();

  std::string BufStream;
  std::string PlainStream;  // a chunk after decompression; its memory serves every chunk
  TTransferBuffers* Buffers = nullptr;  // not owned
  TDataBuf SendDataBuf;
  // The writer beside the arrival and what it shares with the receiving thread (under
  // WriteLock). Declared after the memory its job uses, so it ends first.
  std::unique_ptr<TDataBuf> WriteDataBuf;
  std::mutex WriteLock;
  std::condition_variable WriteMoved;
  int64_t Arrived = 0;
  bool ArrivalEnded = false;  // every byte of the chunk arrived
  bool WriteStop = false;     // the rest of the chunk will not come
  int64_t Written = 0;
  bool IsWritingBeside = false;  // the receiving thread's own record
  std::unique_ptr<TApplyThread> WriteThread;
  TRefreshRevReader RefreshRevReader;
  int64_t ChunkCounted = 0;  // bytes of the unconfirmed chunk added to the progress gate
  bool IsStopTransfer = false;
  bool IsLostConn = false;
  bool IsUnframe = false;  // IsZipFile and getIsCompressible
  bool IsRefused = false;
};

// What a file receiver does with the permission bits the sender announced.
enum class TFileModeRule {
  kKeepPrivate,  // nothing: the file stays 0600
  kStoredCopy,   // kept with the stored copy (a storage computer); the file stays 0600
  kUserFile,     // the file gets them (a restore); unknown: FileModeUtil::getRestoredMode
};

// Receives into a file of this computer through its partial name (see the top). The partial
// file is made afresh, 0600 (an entry at its name, a link included, is removed first) or,
// on a resume, continued only when it is a regular file; no link is ever followed.
class TNetworkReceiveFileHandle : public TNetworkReceiveBaseHandle {
 public:
  TNetworkReceiveFileHandle();
  ~TNetworkReceiveFileHandle() override;
  void SetReceiveFilePath(const std::string& Path) { ReceiveFilePath = Path; }
  // kKeepPrivate unless set.
  void SetFileModeRule(TFileModeRule Rule) { FileModeRule = Rule; }
  std::string getReceiveName() override { return ReceiveFilePath; }
  core::TDateTime getReceiveFileTime() override { return ReceiveFileTime; }
  // The bits the sender announced; nothing when it sent none.
  std::optional<uint32_t> getReceiveFileMode() const { return ReceiveFileMode; }
  // Runs the rename that puts the received file (Written, its partial name) in place at
  // Target, so that a caller can hold a lock through it, keep what it replaces, or refuse it
  // (false without calling Place): nothing is replaced then, and the partial file goes.
  using TPlaceGuard =
      std::function<bool(const std::string& Written, const std::string& Target, const std::function<bool()>& Place)>;
  void SetPlaceGuard(TPlaceGuard Guard) { PlaceGuard = std::move(Guard); }

 protected:
  bool CheckSpace() override;
  bool getIsCompressible() override;
  void ReadFileInfo() override;
  bool CreateWriteStream() override;
  void ReceiveFailedHandle() override;
  bool ReceiveCompletedHandle() override;
  bool WriteData(const char* Buf, int64_t Count) override;
  bool getIsWriteWhileReceiving() override { return true; }
  void StartFlush() override;

 private:
  // Gives the partial file, or its record, the bits of the rule.
  void ApplyFileMode(const std::string& Partial);

  std::string ReceiveFilePath;
  core::TDateTime ReceiveFileTime = 0;
  std::optional<uint32_t> ReceiveFileMode;
  TFileModeRule FileModeRule = TFileModeRule::kKeepPrivate;
  std::unique_ptr<platform::WritableFile> WriteFile;
  TPlaceGuard PlaceGuard;
};

// Receives into memory. The stream is not owned; it is cleared first (a resume position
// other than 0 is refused).
class TNetworkReceiveStreamHandle : public TNetworkReceiveBaseHandle {
 public:
  void SetRevStream(std::string* Stream) { RevStream = Stream; }
  // Streams that announce more bytes are refused before anything is allocated.
  void SetMaxStreamSize(int64_t Size) { MaxStreamSize = Size; }
  // The sender sends a file (its "FileTime" line comes as in a file's dialogue): what a
  // link's stored form holds is received this way.
  void SetIsFileInfo(bool IsFileInfo) { this->IsFileInfo = IsFileInfo; }
  std::string getReceiveName() override { return "qx_receive_zip"; }
  core::TDateTime getReceiveFileTime() override {
    return IsFileInfo ? ReceiveFileTime : TNetworkReceiveBaseHandle::getReceiveFileTime();
  }

 protected:
  bool CheckSpace() override { return true; }
  void ReadFileInfo() override;
  bool CreateWriteStream() override;
  bool WriteData(const char* Buf, int64_t Count) override;
  char* TakeRoom(int64_t Count) override;
  void DropRoom(int64_t Count) override;
  int64_t getMaxSize() override { return MaxStreamSize; }

 private:
  std::string* RevStream = nullptr;
  int64_t MaxStreamSize = kMaxReceiveStreamSize;
  bool IsFileInfo = false;
  core::TDateTime ReceiveFileTime = 0;
};

}  // namespace stow::transfer
