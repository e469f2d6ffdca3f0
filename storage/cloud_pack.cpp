/*
 * Builds and sends packs of stored files for a restore, unpacks received packs, and deletes
 * removed paths in the background. For a restore, AddFile collects files, ClosePack yields the
 * pack's bytes, and getErrorStr lists the files that did not get in; TRestorePackSender then sends
 * the bytes and learns from its measurements whether compressing pays on this connection. Received
 * packs are unpacked under limits on count and size, with heartbeats to the sender. Removals wait
 * in a locked queue that TRemoveFolderThread works off one by one. The transfer operators and the
 * removal thread ask the service whether it still runs, so they stop between steps and not in the
 * middle of one.
 */
#include "storage/cloud_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/list_name.h"
#include "core/my_file_path.h"
#include "core/safe_path.h"
#include "core/shared_helpers.h"
#include "network/socket_util.h"
#include "platform/env.h"
#include "transfer/data_cipher.h"
#include "transfer/local_copy.h"
#include "transfer/scan_compare.h"
#include "transfer/speed_meter.h"

namespace stow::storage {

namespace fs = std::filesystem;

namespace {

// The "30" reply is one line; failures beyond it could not be sent anyway.
constexpr size_t kMaxErrorListChars = network::kMaxLineBytes / 2;

// Gives a closed pack without entries, so the peer still has an archive to read. The plain empty
// string comes out only when the writer cannot close.
std::string EmptyPack() {
  transfer::TFilePackWriter writer;
  writer.Open();
  return writer.Close().value_or(std::string());
}

// Limits instead of wrapping: 3000000000 becomes 2147483647, where a bare cast would typically
// turn negative.
int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Compression choice

namespace {
// Each new measure weighs this much against what was learnt before.
constexpr double kNewWeight = 0.75;
// An old value of 0 means nothing was measured yet, so the first measure counts in full. After
// that 100 followed by 200 gives 175, which follows a changing connection quickly.
double Blend(double old_value, double new_value) {
  return old_value <= 0 ? new_value : old_value * (1 - kNewWeight) + new_value * kNewWeight;
}
}  // namespace

void TPackSendChoice::AddCompress(int64_t Plain, int64_t Packed, double Seconds) {
  if (Plain <= 0 || Packed <= 0 || Seconds < 0) return;
  // Capped at 1, so data that grows when compressed counts as no saving and not as a negative one.
  const double ratio = std::min(1.0, static_cast<double>(Packed) / static_cast<double>(Plain));
  // Has to come before CompressRate is updated, because a rate of 0 is what marks the first
  // measure. In the other order the first ratio would be blended with the initial value.
  Ratio = CompressRate <= 0 ? ratio : Blend(Ratio, ratio);
  // A clock too coarse to see the work: at least a microsecond.
  CompressRate = Blend(CompressRate, static_cast<double>(Plain) / std::max(Seconds, 1e-6));
}

// Counts the bytes that went over the connection, compressed or not, so the rate describes the
// connection and not the data.
void TPackSendChoice::AddWire(int64_t Wire, double Seconds) {
  if (Wire <= 0 || Seconds < 0) return;
  WireRate = Blend(WireRate, static_cast<double>(Wire) / std::max(Seconds, 1e-6));
}

// Sending P bytes plain takes P/WireRate; compressing first takes P/CompressRate plus
// P*Ratio/WireRate. The second is shorter when WireRate is below CompressRate*(1-Ratio). With a
// compress rate of 100 and a ratio of 0.4 the limit is 60: a connection at 50 gets compressed
// packs, one at 80 plain ones. Until both rates are known the answer is plain.
bool TPackSendChoice::getIsZip() const {
  if (CompressRate <= 0 || WireRate <= 0) return false;
  return WireRate < CompressRate * (1 - Ratio);
}

bool TRestorePackSender::Send(TcpSocket* Socket, TCloudServiceState* Service, const std::string& Pack,
                              transfer::TTransferBuffers* Buffers) {
  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); };
  TCloudSendFileOperator op(Service);
  if (!Choice.getIsCompressKnown() && !Pack.empty()) {
    // From the middle: a pack begins with an entry's header.
    const size_t n = std::min(Pack.size(), kSampleSize);
    // Centres the sample: 200 bytes out of a pack of 1000 start at offset 400.
    const size_t from = (Pack.size() - n) / 2;
    std::string sample;
    const auto start = Clock::now();
    // A sample that fails teaches nothing and does not stop the send; with no compress rate known
    // the pack simply goes out plain.
    try {
      // The measured size is the sample's output less 4 bytes, but at least 1, since AddCompress
      // ignores a size of 0.
      transfer::SendFileUtil::CompressStream(Pack.data() + from, n, sample);
      // The frame's length word is not compressed data.
      Choice.AddCompress(static_cast<int64_t>(n), static_cast<int64_t>(std::max<size_t>(sample.size(), 5) - 4),
                         since(start));
    } catch (...) {
    }
  }
  const bool zip = Choice.getIsZip();
  transfer::TFramedStream framed;
  int64_t wire = static_cast<int64_t>(Pack.size());
  if (zip) {
    const auto start = Clock::now();
    try {
      // The whole pack is framed before anything is written to the socket, so a failure here can
      // still fall back to an ordinary send.
      framed = transfer::SendFileUtil::FrameStream(Pack, &FramePool);
    } catch (...) {
      // Not compressed after all: the send's own compression decides.
      transfer::TNetworkSendStreamHandle send;
      send.SetTcpSocket(Socket);
      send.SetBuffers(Buffers);
      send.SetSendFileOperator(&op);
      send.SetSendStream(&Pack);
      // Returns without AddWire, because the number of bytes this send puts on the wire is not
      // known here.
      return send.Update();
    }
    wire = 0;
    for (const transfer::TFramedChunk& c : framed.Chunks) wire += static_cast<int64_t>(c.FrameSize);
    // The full pack is a better measure than the sample and takes three quarters of the weight
    // from it.
    Choice.AddCompress(static_cast<int64_t>(Pack.size()), wire, since(start));
  }
  // Started after the framing, so the time spent compressing does not make the connection look
  // slower than it is.
  const auto start = Clock::now();
  bool sent;
  if (zip) {
    transfer::TNetworkSendFramedHandle send;
    send.SetTcpSocket(Socket);
    send.SetSendFileOperator(&op);
    send.SetFramedStream(&framed);
    sent = send.Update();
  } else {
    transfer::TNetworkSendStreamHandle send;
    send.SetTcpSocket(Socket);
    send.SetBuffers(Buffers);
    send.SetSendFileOperator(&op);
    send.SetSendStream(&Pack);
    // Switched off explicitly so that the bytes sent match the pack's size, which is what wire
    // holds in this branch.
    send.SetIsZip(false);
    sent = send.Update();
  }
  // A send that broke off says nothing reliable about the rate, so only complete ones are counted.
  if (sent) Choice.AddWire(wire, since(start));
  return sent;
}

// ---------------------------------------------------------------------------------------------
// Restore pack

TCompressRestoreFileHandle::TCompressRestoreFileHandle(std::string base_path, std::string restore_path,
                                                       std::string recycle_path)
    : BaseFolder(std::move(base_path)), RestorePath(std::move(restore_path)), RecyclePath(std::move(recycle_path)) {}

void TCompressRestoreFileHandle::AddError(const std::string& path) {
  // The 3 characters stand for the separator that getErrorStr puts between paths, so an escaped
  // path of 20 counts as 23. A path that no longer fits is left out, while a shorter one after it
  // may still get in.
  const size_t size = core::ListNameUtil::ToLine(path).size() + 3;
  if (ZipErrorSize + size > kMaxErrorListChars) return;
  ZipErrorSize += size;
  ZipErrorList.push_back(path);
}

// Puts one file into the pack or records it as failed. Failures go under request_path, the name
// used in the request, and not under the path on disk.
void TCompressRestoreFileHandle::AddFile(const std::string& request_path, const std::string& file_path,
                                         bool is_deleted) {
  ZipRootPath = is_deleted ? RecyclePath : RestorePath;
  // The file must lie beneath this root and its entry name is the rest of the path: with the root
  // /s/p/ the file /s/p/d/a becomes d/a. The root itself is refused, as it would leave an empty
  // name.
  const std::string root = core::MyFilePath::getPath(ZipRootPath);
  if (file_path.empty() || ZipRootPath.empty() || file_path.size() <= root.size() ||
      file_path.compare(0, root.size(), root) != 0) {
    AddError(request_path);
    return;
  }
  const std::string entry = file_path.substr(root.size());
  const std::string base = core::MyFilePath::getPath(BaseFolder.getPath());
  // A base of one character or none would be the file system's root or nothing at all, so it is
  // refused as well.
  if (base.size() <= 1 || file_path.compare(0, base.size(), base) != 0) {
    AddError(request_path);
    return;
  }
  // Non-blocking, so that a FIFO put in place of a file cannot hold the dialogue.
  const int fd = BaseFolder.OpenFile(file_path.substr(base.size()), O_RDONLY | O_NONBLOCK);
  // Checked on the open descriptor and not on the path, so the result holds for the file that is
  // then read, even if the path is replaced meanwhile. Empty files are refused too and end up in
  // the error list.
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      st.st_size > kMaxPackEntrySize) {
    if (fd >= 0) ::close(fd);
    AddError(request_path);
    return;
  }
  // The writer is opened only once a file has passed the checks, so a request without usable files
  // ends in EmptyPack.
  if (!IsCreated) {
    ZipFile = std::make_unique<transfer::TFilePackWriter>();
    ZipFile->SetIsStoredCopy(true);
    if (!ZipFile->Open(0, std::move(SpareBuffer))) {
      ZipFile.reset();
      ::close(fd);
      AddError(request_path);
      return;
    }
    IsCreated = true;
  }
  // The size test comes first, so a file that would push the pack over its limit is never begun.
  // The pack stays open, and a smaller file may still be added afterwards.
  const bool added = ZipFile->getZipSize() + st.st_size <= kMaxRestorePackSize &&
                     ZipFile->AddOpenFile(entry, fd, false, std::string(), 0, transfer::kDataBufSize, &st);
  ::close(fd);
  if (!added) {
    AddError(request_path);
    return;
  }
  // Remembered until ClosePack, which turns these paths into errors if the pack cannot be
  // finished.
  ZipPathList.push_back(request_path);
}

// Leaves the handle ready for another pack: the writer is gone and the list of packed paths is
// empty. The error list is kept and goes on growing across packs.
std::string TCompressRestoreFileHandle::ClosePack() {
  if (!IsCreated) return EmptyPack();
  IsCreated = false;
  std::optional<std::string> bytes = ZipFile->Close();
  ZipFile.reset();
  std::vector<std::string> packed;
  packed.swap(ZipPathList);
  if (!bytes) {
    // Nothing of this pack reaches the peer: it must fetch these files on their own.
    for (const std::string& path : packed) AddError(path);
    return EmptyPack();
  }
  return std::move(*bytes);
}

std::string TCompressRestoreFileHandle::getErrorStr() const {
  std::string out;
  for (size_t i = 0; i < ZipErrorList.size(); ++i) {
    // Two failed paths a and b come out as a<f>b, with no separator at either end.
    if (i) out += "<f>";
    // Escaped, a path can hold neither the separator nor a line break.
    out += core::ListNameUtil::ToLine(ZipErrorList[i]);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Received pack

namespace {
// Keeps the sender from timing out while a large pack is stored.
class THeartBeatUnpackOperator : public transfer::TFileUnpackOperator {
 public:
  explicit THeartBeatUnpackOperator(TcpSocket* socket) : socket_(socket), beat_(transfer::HeartBeatReceiver::Clock::now()) {}
  // Answers true every time, so this operator never ends an unpack; it only uses the call to send
  // a heartbeat when there is a socket.
  bool ReadIsNextCopy() override {
    if (socket_) transfer::HeartBeatReceiver::CheckSend(socket_, beat_);
    return true;
  }

 private:
  TcpSocket* socket_;
  transfer::HeartBeatReceiver::Clock::time_point beat_;
};
}  // namespace

bool TUncompressZipStreamHandle::Update() {
  THeartBeatUnpackOperator op(TcpSocket_);
  transfer::TFileUnpackHandle unpack(ZipStream);
  unpack.SetSavePath(SavePath);
  unpack.SetIsCreateFolders(true);
  unpack.SetEntryNameRule(EntryNameRule);
  unpack.SetPlaceGuard(PlaceGuard);
  // Limits on the number of entries, the size of one and the total, set before Update so that they
  // apply from the first entry.
  unpack.SetLimits(kMaxPackEntryCount, kMaxPackEntrySize, kMaxPackTotalSize);
  unpack.SetIsStoredCopy(true);
  unpack.SetFileUnpackOperator(&op);
  const bool stored = unpack.Update();
  // Read whether or not the unpack succeeded, so the caller can tell a full disk from other
  // failures.
  IsLackSpace = unpack.getIsLackSpace();
  return stored;
}

// ---------------------------------------------------------------------------------------------
// Removal queue

void TRemoveFolderHandle::Update() {
  const std::string& path = RemoveFolderInfo.FilePath;
  if (!RemoveFolderInfo.IsFile) {
    core::TFolderDeleteHandle(path).Update();
    return;
  }
  // A file goes together with its stored forms (encryption and edition suffixes).
  const std::string folder = core::MyString::CutLastFolder(path);
  const std::string name = core::MyFileInfo::getFileName(path);
  transfer::TScanFileHash files;
  transfer::TScanFolderHash folders;
  transfer::TLocalFolderFindHandle find;
  find.SetFolderPath(folder);
  find.SetScanFile(&files);
  find.SetScanFolder(&folders);
  // Links are not followed and are listed as files, so the unlink below removes the link itself
  // and leaves its target alone.
  find.SetIsFollowLink(false);
  find.SetIsLinkAsFile(true);
  find.Update();
  const std::string base = core::MyFilePath::getPath(folder);
  for (const auto& [file_name, info] : files) {
    // The scanned names are compared one by one because a stored name can have suffixes that the
    // queued path lacks. A failed unlink is passed over and the remaining forms are still tried.
    if (core::MyFilePath::getIsEquals(name, file_name)) ::unlink((base + file_name).c_str());
  }
}

TRemoveFolderThread::TRemoveFolderThread(TCloudServiceState* handler)
    : TDebugThread("TRemoveFolderThread"), Handler(handler) {}

// Waits for the thread before the queue and its mutex are destroyed, as Execute uses both.
TRemoveFolderThread::~TRemoveFolderThread() { StopAndWait(); }

void TRemoveFolderThread::AddRemovePath(const std::string& path) {
  std::error_code ec;
  TRemoveFolderInfo info;
  info.FilePath = path;
  // Looks at the path itself, so a link to a folder counts as a file. So does a path that does not
  // exist, which lets the removal still find the file's suffixed forms.
  info.IsFile = !fs::is_directory(fs::symlink_status(path, ec));
  std::lock_guard<std::mutex> lock(DataLock);
  RemoveFolderList.push_back(std::move(info));
}

bool TRemoveFolderThread::IsEmpty() {
  std::lock_guard<std::mutex> lock(DataLock);
  return RemoveFolderList.empty();
}

std::optional<TRemoveFolderInfo> TRemoveFolderThread::TakeNext() {
  std::lock_guard<std::mutex> lock(DataLock);
  if (RemoveFolderList.empty()) return std::nullopt;
  // The entry leaves the queue before its removal starts, so the lock is not held during the
  // deletion and paths can be added meanwhile.
  TRemoveFolderInfo info = std::move(RemoveFolderList.front());
  RemoveFolderList.pop_front();
  return info;
}

void TRemoveFolderThread::Execute() {
  for (;;) {
    // Asked anew before each entry. On a stop the remaining entries are not worked off, but the
    // thread still signs off with RemoveCreateThread before it returns.
    bool go_on = !Terminated() && Handler->getIsRun();
    if (go_on) {
      if (std::optional<TRemoveFolderInfo> next = TakeNext()) {
        core::DebugLock()->DebugFile("Remove", next->FilePath);
        // One removal that throws must not end the thread, or the entries behind it would stay
        // queued.
        try {
          TRemoveFolderHandle(std::move(*next)).Update();
        } catch (...) {
        }
        continue;
      }
    }
    // Leaves only when the service agrees that nothing was queued meanwhile.
    if (Handler->RemoveCreateThread(this) || !go_on) return;
  }
}

// ---------------------------------------------------------------------------------------------
// Transfer operators

bool TCloudSendFileOperator::ReadIsNextSend() {
  // The base operator can stop the send on its own. A missing service counts as stopped, so the
  // pointer is tested before it is used.
  return transfer::TSendFileOperator::ReadIsNextSend() && Handler && Handler->getIsRun();
}

void TCloudSendFileOperator::AddSpeedSpace(int64_t SendSize) {
  if (transfer::MyRefreshSpeedHandler) transfer::MyRefreshSpeedHandler->AddDownload(ClampToInt32(SendSize));
}

// The same rule for receiving: both the base operator and a running service have to agree before
// each step.
bool TCloudRecieveFileOperator::ReadIsNextReceive() {
  return transfer::TReceiveFileOperator::ReadIsNextReceive() && Handler && Handler->getIsRun();
}

void TCloudRecieveFileOperator::AddSpeedSpace(int64_t SendSize) {
  if (transfer::MyRefreshSpeedHandler) transfer::MyRefreshSpeedHandler->AddDownload(ClampToInt32(SendSize));
}

}  // namespace stow::storage
