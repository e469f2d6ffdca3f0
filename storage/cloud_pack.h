#pragma once
// The parts of the storage service that work on many files at once or in the background:
// the restore pack that collects small stored files for a restoring computer (requests
// "28", "29", "30"), the unpacking of a small-file pack sent by a backing-up computer
// (line "27"), the removal queue that deletes stored folders and files on a worker of its
// own, and the storage side's two transfer operators.
//
// Every path given to these classes must already be confined beneath the owner's folder
// (the storage service does that); entry names read from a pack are confined here.
// Stored copies stay 0600 and keep their sources' permission bits in a record beside them
// (transfer/file_mode.h): a received pack's entries give them, a restore pack's entries
// carry them back.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/debug_thread.h"
#include "core/safe_path.h"
#include "transfer/file_pack.h"
#include "transfer/net_transfer.h"

namespace stow::storage {

using platform::TcpSocket;

class TRemoveFolderThread;

// What the removal worker and the transfer operators need of the storage service that
// owns them (the service implements it).
class TCloudServiceState {
 public:
  virtual ~TCloudServiceState() = default;
  // False once the service began to stop.
  virtual bool getIsRun() const = 0;
  // Called by the removal worker when its list is empty or the service stops; true when
  // it may end (nothing was queued meanwhile, or the service stopped).
  virtual bool RemoveCreateThread(TRemoveFolderThread* thread) = 0;
};

// Entries of packs in either direction hold at most this many bytes.
inline constexpr int64_t kMaxPackEntrySize = 128 * 1024;
// A received pack: at most this many stream bytes, entries and entry bytes in total. The
// sender closes a pack at 1000 entries or 10 MiB of data.
inline constexpr int64_t kMaxPackStreamSize = 32LL << 20;
inline constexpr int32_t kMaxPackEntryCount = 1000;
inline constexpr int64_t kMaxPackTotalSize = 32LL << 20;
// A restore pack holds at most this many bytes of file data; later files are listed as
// failures and fetched on their own.
inline constexpr int64_t kMaxRestorePackSize = 32LL << 20;
// The storage side's answer to a received pack: "24" when every entry is stored, "0" when
// the pack or any entry was refused (the sender then counts none of them as done).
inline constexpr char kPackStoredLine[] = "24";
inline constexpr char kPackFailedLine[] = "0";

// Whether restore packs on one connection travel compressed. Compressing pays only while
// the link is slower than what the compressor saves: with the compressor's rate Rc (plain
// bytes per second, on this data), its ratio r (packed / plain) and the link's rate Rw
// (wire bytes per second), a pack goes compressed only when Rw < Rc * (1 - r). Learns from
// every pack sent; until the link was measured, packs go as they are (the first pack
// measures it). Belongs to one thread.
class TPackSendChoice {
 public:
  // |Plain| bytes were compressed to |Packed| in |Seconds|.
  void AddCompress(int64_t Plain, int64_t Packed, double Seconds);
  // |Wire| bytes crossed the link in |Seconds|, the receiver's confirmations included.
  void AddWire(int64_t Wire, double Seconds);
  bool getIsZip() const;
  bool getIsCompressKnown() const { return CompressRate > 0; }

 private:
  double CompressRate = 0;  // plain bytes per second
  double Ratio = 1;
  double WireRate = 0;  // wire bytes per second
};

// Sends the restore packs of one connection, each compressed or as it is as TPackSendChoice
// says. A pack to compress is compressed whole before its send, so that the compressor and
// the link are timed apart; before the compressor was timed on a pack, a sample of
// kSampleSize bytes is. Belongs to the connection's worker.
class TRestorePackSender {
 public:
  static constexpr size_t kSampleSize = 64 * 1024;

  // True when every byte was confirmed. |Service| must outlive the call.
  bool Send(TcpSocket* Socket, TCloudServiceState* Service, const std::string& Pack, transfer::TTransferBuffers* Buffers);
  const TPackSendChoice& getChoice() const { return Choice; }

 private:
  TPackSendChoice Choice;
  transfer::TFrameBufferPool FramePool;
};

// The restore pack of one item dialogue. Belongs to the dialogue's worker.
class TCompressRestoreFileHandle {
 public:
  // |base_path|: the trusted folder that every file of the dialogue lies beneath (the
  // owner's folder); |restore_path| and |recycle_path|: the stored and recycle path of the
  // dialogue's source path, beneath |base_path| (empty when they could not be confined:
  // every add then fails).
  TCompressRestoreFileHandle(std::string base_path, std::string restore_path, std::string recycle_path);

  // Request "28": adds the file |file_path| (empty = refused) under its path relative to
  // the restore or recycle root. |file_path| need only be confined by name (see
  // core::CheckRelative): it is opened beneath the base folder, and refused when any
  // element below the base is a link. Files of 0 or more than kMaxPackEntrySize bytes,
  // files outside the root, files whose relative path holds a "\" (the pack's separator)
  // and files that cannot be read go to ZipErrorList (under |request_path|, the path as
  // the peer named it), so the peer fetches them on their own.
  void AddFile(const std::string& request_path, const std::string& file_path, bool is_deleted);
  // Request "29": closes the open pack and hands over its bytes; an empty archive when no
  // pack is open. The next AddFile opens a new pack.
  std::string ClosePack();
  // Takes back what ClosePack handed over once it was sent: the next pack is built in its
  // memory rather than in a buffer grown anew.
  void ReturnPackBuffer(std::string Bytes) { SpareBuffer = std::move(Bytes); }
  // Request "30": every failure of the dialogue so far, joined by "<f>".
  std::string getErrorStr() const;

  bool getIsCreated() const { return IsCreated; }

 private:
  void AddError(const std::string& path);

  core::TBeneathFolder BaseFolder;
  std::string RestorePath;
  std::string RecyclePath;
  std::string ZipRootPath;
  std::unique_ptr<transfer::TFilePackWriter> ZipFile;
  bool IsCreated = false;
  std::vector<std::string> ZipErrorList;
  size_t ZipErrorSize = 0;
  std::vector<std::string> ZipPathList;  // request paths of the open pack's entries
  std::string SpareBuffer;
};

// Unpacks a received pack (line "27") under SavePath, creating sub-folders. Entry names
// are confined beneath SavePath; an entry that cannot be written, that is too large or
// whose name would leave SavePath is skipped. Each file is written to a temporary name and
// renamed into place, so a stored copy is replaced only by a whole entry. Sends "<23>"
// every 10 seconds of unpacking.
class TUncompressZipStreamHandle {
 public:
  TUncompressZipStreamHandle(const std::string& zip_stream, std::string save_path, TcpSocket* socket)
      : ZipStream(zip_stream), SavePath(std::move(save_path)), TcpSocket_(socket) {}
  // Entries whose name ("/"-separated, relative to SavePath) this refuses are skipped.
  void SetEntryNameRule(std::function<bool(const std::string& Name)> rule) { EntryNameRule = std::move(rule); }
  void SetPlaceGuard(transfer::TFileUnpackHandle::TPlaceGuard guard) { PlaceGuard = std::move(guard); }
  // True when every entry was stored; false when the archive could not be opened or any
  // entry was skipped. Never throws.
  bool Update();
  // After Update: an entry was not stored for lack of room in the storage folder.
  bool getIsLackSpace() const { return IsLackSpace; }

 private:
  const std::string& ZipStream;  // not owned
  std::string SavePath;
  std::function<bool(const std::string&)> EntryNameRule;
  transfer::TFileUnpackHandle::TPlaceGuard PlaceGuard;
  TcpSocket* TcpSocket_;  // not owned
  bool IsLackSpace = false;
};

// One queued removal.
struct TRemoveFolderInfo {
  std::string FilePath;
  bool IsFile = false;  // the path was not an existing folder when queued
};

// Deletes one queued path: a folder with its whole tree, or a file with its stored
// variants (the same name with encryption and edition suffixes) in its folder.
class TRemoveFolderHandle {
 public:
  explicit TRemoveFolderHandle(TRemoveFolderInfo info) : RemoveFolderInfo(std::move(info)) {}
  void Update();

 private:
  TRemoveFolderInfo RemoveFolderInfo;
};

// The removal worker of the storage service: takes queued paths first in, first out, and
// ends when its list is empty or the service stops. Created and queued only by
// the service's AddRemovePath; the service must outlive it.
class TRemoveFolderThread : public core::TDebugThread {
 public:
  explicit TRemoveFolderThread(TCloudServiceState* handler);
  ~TRemoveFolderThread() override;

  void AddRemovePath(const std::string& path);
  // True when nothing is queued (under DataLock).
  bool IsEmpty();

 protected:
  void Execute() override;

 private:
  std::optional<TRemoveFolderInfo> TakeNext();

  TCloudServiceState* Handler;  // not owned
  std::mutex DataLock;
  std::deque<TRemoveFolderInfo> RemoveFolderList;
};

// The storage side's transfer operators: a stopping service ends every transfer at its
// next piece, and transferred bytes count as "download" in the speed meter. |handler| must
// outlive the operator.
class TCloudSendFileOperator : public transfer::TSendFileOperator {
 public:
  explicit TCloudSendFileOperator(TCloudServiceState* handler) : Handler(handler) {}
  bool ReadIsNextSend() override;
  void AddSpeedSpace(int64_t SendSize) override;

 private:
  TCloudServiceState* Handler;
};

class TCloudRecieveFileOperator : public transfer::TReceiveFileOperator {
 public:
  explicit TCloudRecieveFileOperator(TCloudServiceState* handler) : Handler(handler) {}
  bool ReadIsNextReceive() override;
  void AddSpeedSpace(int64_t SendSize) override;

 private:
  TCloudServiceState* Handler;
};

}  // namespace stow::storage
