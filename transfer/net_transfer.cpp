#include "transfer/net_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/msg_base.h"
#include "core/my_file_path.h"
#include "core/my_hard_disk.h"
#include "core/shared_helpers.h"
#include "network/socket_util.h"
#include "platform/env.h"
#include "platform/system.h"
#include "transfer/file_mode.h"
#include "transfer/source_entry.h"
#include "transfer/local_copy.h"

namespace stow::transfer {
namespace fs = std::filesystem;
using network::MySocketUtil::ReadMsgToMsgStr;
using network::MySocketUtil::RevJsonStr;
using network::MySocketUtil::SendJsonStr;
using network::MySocketUtil::TextToBool;
using network::MySocketUtil::TextToInt64;

namespace {

constexpr int kHeartBeatSeconds = 10;
// The first bytes of data to send are compressed on trial: data that shrinks by less than
// a tenth (media, archives by content, enciphered items) goes uncompressed.
constexpr int64_t kCompressProbeSize = 128 * 1024;
constexpr double kMinCompressGain = 0.10;

void Debug(const char* action, const std::string& name) { core::DebugLock()->Debug(action, name); }

// Swaps lent chunk memory in for one Update and back out after it.
class TBorrowedBuffers {
 public:
  TBorrowedBuffers(TTransferBuffers* lent, std::string& wire, std::string& plain)
      : lent_(lent), wire_(wire), plain_(plain) {
    Swap();
  }
  ~TBorrowedBuffers() { Swap(); }
  TBorrowedBuffers(const TBorrowedBuffers&) = delete;
  TBorrowedBuffers& operator=(const TBorrowedBuffers&) = delete;

 private:
  void Swap() {
    if (!lent_) return;
    wire_.swap(lent_->Wire);
    plain_.swap(lent_->Plain);
  }
  TTransferBuffers* lent_;
  std::string& wire_;
  std::string& plain_;
};

// The "FileTime" line as a receiver reads it: the time text as its body, the bits beside it.
class TFileInfoLine : public core::TMsgInfo {
 public:
  std::string FileMode;
  void DescribeProperties(core::PropertyList& props) override {
    core::TMsgInfo::DescribeProperties(props);
    props.Text("FileMode", FileMode);
  }
};

// The "FileTime" line: "MsgType" and "MsgStr" as every envelope, "FileMode" after them only
// when the bits are known.
std::string FileInfoLine(const std::string& TimeText, std::optional<uint32_t> Mode) {
  core::TMsgInfo info;
  info.SetMsgInfo("FileTime", TimeText);
  nlohmann::ordered_json line = core::JsonUtil::getJsonObj(info);
  if (Mode) line["FileMode"] = FileModeUtil::ToText(*Mode);
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Cuts a partial file back to the confirmed bytes; a half-written chunk is dropped.
void CutPartial(const std::string& partial, int64_t size) { platform::CurrentEnv()->TruncateFile(partial, size); }

}  // namespace

// ---- Keep-alive -------------------------------------------------------------------------

namespace HeartBeatReceiver {

void CheckSend(TcpSocket* Socket, Clock::time_point& StartTime) {
  auto now = Clock::now();
  if (std::chrono::duration_cast<std::chrono::seconds>(now - StartTime).count() <= kHeartBeatSeconds) return;
  StartTime = now;
  network::MySocketUtil::SendData(Socket, kHeartBeatLine);
}

std::string CheckReceive(TcpSocket* Socket) {
  for (;;) {
    std::string line = network::MySocketUtil::RevData(Socket);
    if (line != kHeartBeatLine) return line;
  }
}

}  // namespace HeartBeatReceiver

THeatBeatHelper::THeatBeatHelper(TcpSocket* Socket)
    : TcpSocket_(Socket), StartTime(HeartBeatReceiver::Clock::now()) {}

void THeatBeatHelper::CheckHeartBeat() { HeartBeatReceiver::CheckSend(TcpSocket_, StartTime); }

// ---- Progress gates -----------------------------------------------------------------------

TRefreshSendReader::TRefreshSendReader() : LastRefreshTime(std::chrono::steady_clock::now()) {}

bool TRefreshSendReader::ReadIsRefresh() {
  auto now = std::chrono::steady_clock::now();
  if (now - LastRefreshTime < std::chrono::seconds(1)) return false;
  LastRefreshTime = now;
  return true;
}

void TRefreshSendReader::AddCompletedSize(int64_t Size) { LastCompletedSize += Size; }

int64_t TRefreshSendReader::ReadLastCompletedSize() { return std::exchange(LastCompletedSize, 0); }

TRefreshRevReader::TRefreshRevReader()
    : StartRevTime(std::chrono::steady_clock::now()), LastRefreshTime(StartRevTime) {}

bool TRefreshRevReader::ReadIsRefresh() {
  auto now = std::chrono::steady_clock::now();
  if (now - LastRefreshTime < std::chrono::seconds(1)) return false;
  LastRefreshTime = now;
  return true;
}

void TRefreshRevReader::AddSpace(int64_t Size) { LastCompletedSpace += Size; }

int64_t TRefreshRevReader::ReadCompletedSpace() { return std::exchange(LastCompletedSpace, 0); }

void TRefreshRevReader::StartRev() { StartRevTime = std::chrono::steady_clock::now(); }

int64_t TRefreshRevReader::StopRev(int64_t RevSize) {
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                     StartRevTime)
                   .count();
  ms = std::max<int64_t>(ms, 1);
  return std::max<int64_t>(RevSize * 1000 / ms, 2048);
}

// ---- Operators ---------------------------------------------------------------------------

std::string TSendFileOperator::getSendName() const {
  return NetworkSendBaseHandle ? NetworkSendBaseHandle->getSendName() : std::string();
}
int64_t TSendFileOperator::ReadFilePos() const {
  return NetworkSendBaseHandle ? NetworkSendBaseHandle->getReadStreamPos() : 0;
}
int64_t TSendFileOperator::ReadFileSize() const {
  return NetworkSendBaseHandle ? NetworkSendBaseHandle->getReadStreamSize() : 0;
}
core::TDateTime TSendFileOperator::ReadFileTime() const {
  return NetworkSendBaseHandle ? NetworkSendBaseHandle->getReadFileTime() : core::DateTimeNowUtc();
}
int64_t TSendFileOperator::ReadCompletedSpace() {
  return NetworkSendBaseHandle ? NetworkSendBaseHandle->getRefreshSendReader().ReadLastCompletedSize() : 0;
}

std::string TReceiveFileOperator::getReceiveName() const {
  return NetworkReceiveBaseHandle ? NetworkReceiveBaseHandle->getReceiveName() : std::string();
}
int64_t TReceiveFileOperator::ReadFilePos() const {
  return NetworkReceiveBaseHandle ? NetworkReceiveBaseHandle->getWriteStreamPos() : 0;
}
int64_t TReceiveFileOperator::ReadFileSize() const {
  return NetworkReceiveBaseHandle ? NetworkReceiveBaseHandle->getWriteStreamSize() : 0;
}
core::TDateTime TReceiveFileOperator::ReadFileTime() const {
  return NetworkReceiveBaseHandle ? NetworkReceiveBaseHandle->getReceiveFileTime() : core::DateTimeNowUtc();
}
int64_t TReceiveFileOperator::ReadCompletedSpace() {
  return NetworkReceiveBaseHandle ? NetworkReceiveBaseHandle->getRefreshRevReader().ReadCompletedSpace() : 0;
}

// ---- Watcher -----------------------------------------------------------------------------

TWatchRevThread::TWatchRevThread() : core::TDebugThread("TWatchRevThread") {}

TWatchRevThread::~TWatchRevThread() { StopAndWait(); }

void TWatchRevThread::StartWatch() {
  {
    std::lock_guard<std::mutex> lock(WatchLock);
    IsRevStop = false;
    IsRevLostConn = false;
    IsRevCompleted = false;
    IsWatching = true;
  }
  Resume();
}

void TWatchRevThread::StopWatch() {
  std::unique_lock<std::mutex> lock(WatchLock);
  WatchDone.wait(lock, [this] { return !IsWatching.load(); });
}

void TWatchRevThread::Execute() {
  while (!Terminated()) {
    WaitForWake();
    if (Terminated()) break;
    if (!IsWatching.load()) continue;
    bool completed = false;
    try {
      for (;;) {
        std::string status = RevJsonStr(TcpSocket_);
        if (status == "Speed") {
          RevSpeed = network::MySocketUtil::RevJsonInt64(TcpSocket_);
        } else if (status == "Stop") {
          IsRevStop = true;
        } else if (status == "Completed") {
          completed = true;
          break;
        } else {
          break;
        }
      }
    } catch (...) {
    }
    std::lock_guard<std::mutex> lock(WatchLock);
    // The flags are set before the sending thread may read the socket again.
    if (completed) {
      IsRevCompleted = true;
    } else {
      IsRevLostConn = true;
    }
    IsWatching = false;
    WatchDone.notify_all();
  }
}

// ---- Sending side ------------------------------------------------------------------------

TNetworkSendBaseHandle::TNetworkSendBaseHandle() : WatchRevThread(std::make_unique<TWatchRevThread>()) {}

TNetworkSendBaseHandle::~TNetworkSendBaseHandle() = default;

void TNetworkSendBaseHandle::SetTcpSocket(TcpSocket* Socket) {
  TcpSocket_ = Socket;
  WatchRevThread->SetTcpSocket(Socket);
}

void TNetworkSendBaseHandle::SetEncryptInfo(bool Encrypt, const std::string& Password) {
  IsEncrypt = Encrypt;
  EncPassword = Password;
}

void TNetworkSendBaseHandle::SetSendFileOperator(TSendFileOperator* Operator) {
  SendFileOperator = Operator;
  if (Operator) Operator->SetNetworkSendBaseHandle(this);
  WatchRevThread->SetSendFileOperator(Operator);
}

void TNetworkSendBaseHandle::CloseConn() {
  if (TcpSocket_) TcpSocket_->Close();
}

bool TNetworkSendBaseHandle::Update() {
  if (!TcpSocket_ || !SendFileOperator) return false;
  TBorrowedBuffers borrowed(Buffers, BufStream, PlainStream);
  try {
    bool zip = false;
    if (!SendOpening(&zip)) return false;
    // With nothing left to send the receiver still confirms that the data is in place.
    bool ok = ReadStreamSize == ReadStreamPos ? ReadWriteAnswer(0) : ChunkLoop(zip);
    if (!ok) SendFailedHandle();
    return ok;
  } catch (...) {
    return false;
  }
}

bool TNetworkSendBaseHandle::SendOpening(bool* zip) {
  TSendFileOperator* op = SendFileOperator;
  bool readable = false;
  try {
    readable = CreateReadStream();
  } catch (...) {
    readable = false;
  }
  SendJsonStr(TcpSocket_, "IsCreateReadSuccess", readable);
  if (!readable) {
    op->ReadFileError();
    return false;
  }

  if (ReadStreamPos < 0 || ReadStreamPos > ReadStreamSize) ReadStreamPos = 0;
  // Enciphered pieces are cut at multiples of the buffer from the file's start.
  ReadStreamPos = CopyFileUtil::getResumePos(ReadStreamPos, IsEncrypt);
  SendJsonStr(TcpSocket_, "ReadFileSize", ReadStreamSize);
  SendJsonStr(TcpSocket_, "ReadFilePos", ReadStreamPos);

  std::string space = HeartBeatReceiver::CheckReceive(TcpSocket_);
  if (space.empty()) {
    CloseConn();
    op->LostConnectError();
    return false;
  }
  if (!TextToBool(ReadMsgToMsgStr(space))) {
    op->RevFileLackSpaceHandle();
    return false;
  }
  std::string created = HeartBeatReceiver::CheckReceive(TcpSocket_);
  if (created.empty()) {
    CloseConn();
    op->LostConnectError();
    return false;
  }
  if (!TextToBool(ReadMsgToMsgStr(created))) {
    op->WriteFileError();
    return false;
  }

  SendFileInfo();
  // The announcement is the request; archives still go as they are, and the receiver
  // knows them by name just as the sender does. Data that would hardly shrink is announced
  // as uncompressed: every receiver takes the flag per transfer.
  *zip = IsZip && getIsCompressible();
  bool announce = IsZip;
  if (*zip && !getIsWorthCompressing()) {
    *zip = false;
    announce = false;
  }
  SendJsonStr(TcpSocket_, "IsZipFile", announce);
  return true;
}

bool TNetworkSendBaseHandle::getIsWorthCompressing() {
  const int64_t n = std::min<int64_t>(kCompressProbeSize, ReadStreamSize - ReadStreamPos);
  if (n <= 0) return true;
  try {
    std::string probe(static_cast<size_t>(n), '\0');
    // A read failure is the chunk loop's to report.
    if (ReadData(probe.data(), n, ReadStreamPos) != n) return true;
    if (IsEncrypt) SendFileUtil::Encrypt(probe.data(), static_cast<int32_t>(n), EncPassword);
    std::string framed;
    SendFileUtil::CompressStream(probe, framed);
    return static_cast<double>(framed.size() - 4) <= static_cast<double>(n) * (1 - kMinCompressGain);
  } catch (...) {
    return true;
  }
}

int64_t TNetworkSendBaseHandle::ReadChunk(bool zip) {
  const int64_t chunk = std::min<int64_t>(kMaxChunkSize, ReadStreamSize - ReadStreamPos);
  if (chunk <= 0) return 0;
  // Data already in memory is compressed where it lies, not copied first.
  if (const char* direct = zip && !IsEncrypt ? getDirectData(ReadStreamPos) : nullptr) {
    BufStream.clear();
    try {
      SendFileUtil::CompressStream(direct, static_cast<size_t>(chunk), BufStream);
    } catch (...) {
      BufStream.clear();
      return 0;
    }
    return chunk;
  }
  std::string& target = zip ? PlainStream : BufStream;
  // The bytes are read straight into the chunk's memory; its size changes only when the
  // chunk's does, as growing fills it with zeros first.
  try {
    if (static_cast<int64_t>(target.size()) != chunk) platform::SizeChunkBuffer(target, static_cast<size_t>(chunk));
  } catch (...) {
    return 0;
  }
  auto start = HeartBeatReceiver::Clock::now();
  int64_t done = 0;
  try {
    while (done < chunk) {
      const int64_t want = std::min<int64_t>(kDataBufSize, chunk - done);
      char* at = target.data() + done;
      // A short read means the data shrank; a part buffer would also shift the cipher's
      // cuts, so the chunk fails as a whole.
      if (ReadData(at, want, ReadStreamPos + done) != want) return 0;
      if (IsEncrypt) SendFileUtil::Encrypt(at, static_cast<int32_t>(want), EncPassword);
      done += want;
      HeartBeatReceiver::CheckSend(TcpSocket_, start);
    }
    if (zip) {
      BufStream.clear();
      SendFileUtil::CompressStream(PlainStream, BufStream);
    }
  } catch (...) {
    BufStream.clear();
    return 0;
  }
  return chunk;
}

int64_t TNetworkSendBaseHandle::NextChunk(bool zip, std::string_view* Chunk) {
  const int64_t n = ReadChunk(zip);
  *Chunk = BufStream;
  return n;
}

bool TNetworkSendBaseHandle::SendPieces(std::string_view Chunk) {
  TSendFileOperator* op = SendFileOperator;
  const std::string name = getSendName();
  size_t offset = 0;
  int64_t left = static_cast<int64_t>(Chunk.size());
  while (left > 0) {
    if (RefreshSendReader.ReadIsRefresh()) op->RefreshCompletedSpace();
    int64_t speed = WatchRevThread->RevSpeed.load();
    if (op->ReadIsLimitSpeed()) speed = std::min(speed, op->ReadLimitSpeed());
    speed = std::max<int64_t>(speed, 1024);
    int64_t piece = std::min<int64_t>({speed, left, kDataBufSize});

    if (!SendJsonStr(TcpSocket_, "SendFileSizeNow", piece)) {
      IsLostConn = true;
      break;
    }
    Debug("Send Data Buf Start", name);
    int64_t sent = TcpSocket_->SendAll(Chunk.data() + offset, static_cast<size_t>(piece)) ? piece : 0;
    if (sent == 0) IsLostConn = true;
    Debug("Send Data Buf Stop", name + " " + std::to_string(sent));
    left -= sent;
    offset += static_cast<size_t>(sent);
    RefreshSendReader.AddCompletedSize(sent);
    ChunkCounted += sent;
    op->AddSpeedSpace(sent);
    if (IsLostConn || WatchRevThread->IsRevLostConn.load()) break;

    bool next = op->ReadIsNextSend();
    if (!SendJsonStr(TcpSocket_, "SendFileCompletedNow", !next)) {
      IsLostConn = true;
      break;
    }
    if (!next || WatchRevThread->IsRevStop.load()) {
      IsStopTransfer = true;
      break;
    }
  }
  return left == 0;
}

bool TNetworkSendBaseHandle::ChunkLoop(bool zip) {
  TSendFileOperator* op = SendFileOperator;
  const std::string name = getSendName();
  try {
    while (ReadStreamSize - ReadStreamPos > 0) {
      Debug("Read Stream Data", name);
      std::string_view chunk;
      int64_t n = NextChunk(zip, &chunk);
      SendJsonStr(TcpSocket_, "FileReadStatus", n > 0);
      if (n <= 0) {
        op->ReadFileError();
        break;
      }
      int64_t m = static_cast<int64_t>(chunk.size());
      SendJsonStr(TcpSocket_, "FileReadSize", static_cast<int32_t>(n));
      SendJsonStr(TcpSocket_, "FileSendSize", static_cast<int32_t>(m));

      Debug("Send Stream Data", name);
      WatchRevThread->StartWatch();
      bool all_sent = false;
      try {
        all_sent = SendPieces(chunk);
      } catch (...) {
        IsLostConn = true;
      }
      // Nothing is sent twice: the chunk's bytes may go while the receiver writes them.
      DropChunk();
      // A failed send means a broken connection, which also ends the watcher's read.
      WatchRevThread->StopWatch();

      if (IsStopTransfer || WatchRevThread->IsRevStop.load()) {
        CloseConn();
        break;
      }
      if (IsLostConn || WatchRevThread->IsRevLostConn.load()) {
        CloseConn();
        op->LostConnectError();
        break;
      }
      if (!all_sent) {
        CloseConn();
        op->TransferFileError();
        break;
      }

      Debug("Rev Write Size", name);
      if (!ReadWriteAnswer(n)) break;
      if (n != m) {
        op->AddSpeedSpace(n - m);
        RefreshSendReader.AddCompletedSize(n - m);
      }
      ChunkCounted = 0;
      ReadStreamPos += n;
    }
  } catch (...) {
  }
  // Bytes count only once the receiver confirmed their chunk: what went out of a chunk
  // that was not confirmed is taken back.
  RefreshSendReader.AddCompletedSize(-std::exchange(ChunkCounted, 0));
  op->RefreshCompletedSpace();
  return ReadStreamSize - ReadStreamPos == 0;
}

bool TNetworkSendBaseHandle::ReadWriteAnswer(int64_t Expected) {
  TSendFileOperator* op = SendFileOperator;
  std::string answer = HeartBeatReceiver::CheckReceive(TcpSocket_);
  if (answer.empty()) {
    CloseConn();
    op->LostConnectError();
    return false;
  }
  if (TextToInt64(ReadMsgToMsgStr(answer)) == Expected) return true;
  std::string room = HeartBeatReceiver::CheckReceive(TcpSocket_);
  if (room.empty()) {
    CloseConn();
    op->LostConnectError();
  } else if (TextToBool(room)) {
    op->WriteFileError();
  } else {
    op->RevFileLackSpaceHandle();
  }
  return false;
}

// ---- File and stream senders --------------------------------------------------------------

TNetworkSendFileHandle::~TNetworkSendFileHandle() {
  if (ReadFd >= 0) ::close(ReadFd);
}

bool TNetworkSendFileHandle::CreateReadStream() {
  if (ReadFd >= 0) {
    ::close(ReadFd);
    ReadFd = -1;
  }
  if (IsSourceEntry) {
    struct stat st{};
    ReadFd = SourceEntryUtil::OpenEntry(SendFilePath, &st);
    if (ReadFd < 0) return false;
    ReadStreamSize = static_cast<int64_t>(st.st_size);
    SendFileTime = core::UnixToDateTime(st.st_mtim.tv_sec, true);
    // A link has no bits of its own.
    if (!core::MyFilePath::getIsLinkEntry(SendFilePath)) SendFileMode = FileModeUtil::ReadOwnMode(ReadFd);
    return true;
  }
  // A stored copy is ours: a link or pipe that stands at its name is not followed or waited on.
  ReadFd = ::open(SendFilePath.c_str(), O_RDONLY | O_CLOEXEC | (IsStoredCopy ? O_NOFOLLOW | O_NONBLOCK : 0));
  if (ReadFd < 0) return false;
  struct stat opened{}, entry{};
  if (::fstat(ReadFd, &opened) != 0 || !S_ISREG(opened.st_mode) || ::stat(SendFilePath.c_str(), &entry) != 0 ||
      opened.st_size != entry.st_size) {
    return false;
  }
  ReadStreamSize = static_cast<int64_t>(opened.st_size);
  SendFileMode = IsStoredCopy ? FileModeUtil::ReadStoredMode(ReadFd) : FileModeUtil::ReadOwnMode(ReadFd);
  return true;
}

int64_t TNetworkSendFileHandle::ReadData(char* Buf, int64_t Count, int64_t Pos) {
  return CopyFileUtil::ReadFull(ReadFd, Buf, Count, Pos);
}

void TNetworkSendFileHandle::SendFileInfo() {
  if (!IsSourceEntry) SendFileTime = core::MyFileInfo::getFileLastWriteTime(SendFilePath);
  network::MySocketUtil::SendData(TcpSocket_,
                                  FileInfoLine(core::MyRegionUtil::ReadRemoteTimeStr(SendFileTime), SendFileMode));
}

bool TNetworkSendFileHandle::getIsCompressible() {
  // The name only: a folder called "x.zip" does not make its files archives.
  return !core::MyFilePath::getIsZip(core::MyFileInfo::getFileName(SendFilePath));
}

void TNetworkSendFileHandle::SendFailedHandle() { SendFileOperator->MarkContinusSend(); }

bool TNetworkSendStreamHandle::CreateReadStream() {
  if (!SendStream) return false;
  ReadStreamSize = static_cast<int64_t>(SendStream->size());
  return true;
}

const char* TNetworkSendStreamHandle::getDirectData(int64_t Pos) {
  if (!SendStream || Pos < 0 || Pos > static_cast<int64_t>(SendStream->size())) return nullptr;
  return SendStream->data() + Pos;
}

int64_t TNetworkSendStreamHandle::ReadData(char* Buf, int64_t Count, int64_t Pos) {
  if (!SendStream || Pos < 0 || Pos > static_cast<int64_t>(SendStream->size())) return -1;
  int64_t n = std::min<int64_t>(Count, static_cast<int64_t>(SendStream->size()) - Pos);
  std::memcpy(Buf, SendStream->data() + Pos, static_cast<size_t>(n));
  return n;
}

bool TNetworkSendFramedHandle::CreateReadStream() {
  if (!FramedStream || !IsZip) return false;
  ReadStreamSize = FramedStream->Size;
  FrontPos = 0;
  return true;
}

int64_t TNetworkSendFramedHandle::NextChunk(bool zip, std::string_view* Chunk) {
  // Framed data start at their beginning: there is nothing to resume from.
  if (!zip || FramedStream->Chunks.empty() || FrontPos != ReadStreamPos) return 0;
  const TFramedChunk& front = FramedStream->Chunks.front();
  *Chunk = front.View();
  return front.SourceSize;
}

void TNetworkSendFramedHandle::DropChunk() {
  if (FramedStream->Chunks.empty()) return;
  FrontPos += FramedStream->Chunks.front().SourceSize;
  FramedStream->Chunks.pop_front();
}

// ---- Receiving side ------------------------------------------------------------------------

TNetworkReceiveBaseHandle::TNetworkReceiveBaseHandle() = default;
TNetworkReceiveBaseHandle::~TNetworkReceiveBaseHandle() = default;

void TNetworkReceiveBaseHandle::SetDecryptInfo(bool Decrypt, const std::string& Password) {
  IsDecrypt = Decrypt;
  DecPassword = Password;
}

void TNetworkReceiveBaseHandle::SetRecieveFileOperator(TReceiveFileOperator* Operator) {
  RecieveFileOperator = Operator;
  if (Operator) Operator->SetNetworkReceiveBaseHandle(this);
}

void TNetworkReceiveBaseHandle::CloseConn() {
  if (TcpSocket_) TcpSocket_->Close();
}

bool TNetworkReceiveBaseHandle::Update() {
  if (!TcpSocket_ || !RecieveFileOperator) return false;
  TBorrowedBuffers borrowed(Buffers, BufStream, PlainStream);
  TReceiveFileOperator* op = RecieveFileOperator;
  try {
    std::string readable = HeartBeatReceiver::CheckReceive(TcpSocket_);
    if (readable.empty()) {
      CloseConn();
      op->LostConnectError();
      return false;
    }
    if (!TextToBool(ReadMsgToMsgStr(readable))) {
      op->ReadFileError();
      return false;
    }
    std::string size_line = RevJsonStr(TcpSocket_);
    std::string pos_line = RevJsonStr(TcpSocket_);
    if (size_line.empty() || pos_line.empty()) {
      CloseConn();
      op->LostConnectError();
      return false;
    }
    WriteStreamSize = TextToInt64(size_line);
    WriteStreamPos = TextToInt64(pos_line);
    // Sizes from the peer are judged before anything is created; a deciphering receiver
    // can only continue where the sender's cipher cuts agree with ours.
    bool valid = WriteStreamSize >= 0 && WriteStreamPos >= 0 && WriteStreamPos <= WriteStreamSize &&
                 WriteStreamSize <= getMaxSize() && (!IsDecrypt || WriteStreamPos % kDataBufSize == 0);
    if (!valid) {
      WriteStreamSize = 0;
      WriteStreamPos = 0;
    }

    bool space = !valid || CheckSpace();
    SendJsonStr(TcpSocket_, "IsEnouthSpace", space);
    if (!space) {
      op->RevFileLackSpaceHandle();
      return false;
    }
    bool created = false;
    if (valid) {
      try {
        created = CreateWriteStream();
      } catch (...) {
        created = false;
      }
    }
    SendJsonStr(TcpSocket_, "IsCreateWriteSuccess", created);
    if (!created) {
      op->WriteFileError();
      return false;
    }

    ReadFileInfo();
    std::string zip_line = RevJsonStr(TcpSocket_);
    if (zip_line.empty()) {
      CloseConn();
      op->LostConnectError();
      ReceiveFailedHandle();
      return false;
    }
    IsZipFile = TextToBool(zip_line);
    // An archive travels as it is even when the sender announced compression.
    IsUnframe = IsZipFile && getIsCompressible();

    bool ok;
    if (WriteStreamSize == WriteStreamPos) {
      ok = PlaceWithoutChunks();
    } else {
      ok = ChunkLoop();
    }
    if (!ok) ReceiveFailedHandle();
    return ok;
  } catch (...) {
    try {
      ReceiveFailedHandle();
    } catch (...) {
    }
    return false;
  }
}

bool TNetworkReceiveBaseHandle::PlaceWithoutChunks() {
  TReceiveFileOperator* op = RecieveFileOperator;
  bool placed = false;
  try {
    placed = ReceiveCompletedHandle();
  } catch (...) {
  }
  // Answered as a chunk of 0 bytes would be: the sender counts nothing as stored on its own.
  SendJsonStr(TcpSocket_, "FileWriteSize", placed ? 0 : -1);
  if (placed) return true;
  bool room = CheckSpace();
  network::MySocketUtil::SendData(TcpSocket_, room);
  if (room) {
    op->WriteFileError();
  } else {
    op->RevFileLackSpaceHandle();
  }
  return false;
}

bool TNetworkReceiveBaseHandle::ReceivePieces(int64_t WireSize, char* Into) {
  TReceiveFileOperator* op = RecieveFileOperator;
  const std::string name = getReceiveName();
  int64_t left = WireSize;
  while (left > 0) {
    RefreshRevReader.StartRev();
    if (RefreshRevReader.ReadIsRefresh()) op->RefreshCompletedSpace();
    int64_t piece = TextToInt64(RevJsonStr(TcpSocket_));
    // A piece fills at most one buffer and never runs past its chunk. A refused piece gets
    // the refusal alone: "Completed" would tell the sender that the chunk arrived.
    if (piece <= 0 || piece > kDataBufSize || piece > left) {
      IsLostConn = true;
      if (piece != 0) {
        IsRefused = true;
        SendJsonStr(TcpSocket_, "ReceiveStatus", "Stop");
        return false;
      }
      break;
    }
    Debug("Start Rev Data Buf ", name + " " + std::to_string(piece));
    char* into = Into ? Into + (WireSize - left) : SendDataBuf.data();
    int64_t got = 0;
    while (got < piece) {
      long n = network::MySocketUtil::RevBuf(TcpSocket_, into + got, static_cast<size_t>(piece - got));
      if (n <= 0) {
        IsLostConn = true;
        break;
      }
      got += n;
    }
    Debug("Stop Rev Data Buf ", name + " " + std::to_string(got));
    if (!Into) BufStream.append(SendDataBuf.data(), static_cast<size_t>(got));
    left -= got;
    if (IsWritingBeside) {
      {
        std::lock_guard<std::mutex> lock(WriteLock);
        Arrived = WireSize - left;
      }
      WriteMoved.notify_one();
    }
    RefreshRevReader.AddSpace(got);
    ChunkCounted += got;
    op->AddSpeedSpace(got);
    if (IsLostConn) break;

    std::string sender_stop = RevJsonStr(TcpSocket_);
    if (sender_stop.empty()) {
      IsLostConn = true;
      break;
    }
    bool next = op->ReadIsNextReceive();
    if (!next) SendJsonStr(TcpSocket_, "ReceiveStatus", "Stop");
    if (!next || TextToBool(sender_stop)) {
      IsStopTransfer = true;
      break;
    }
    SendJsonStr(TcpSocket_, "ReceiveStatus", "Speed");
    SendJsonStr(TcpSocket_, "ReceiveSpeed", RefreshRevReader.StopRev(got));
  }
  SendJsonStr(TcpSocket_, "ReceiveStatus", "Completed");
  return left == 0;
}

int64_t TNetworkReceiveBaseHandle::WriteChunk(int64_t SourceSize) {
  const std::string* source = &BufStream;
  if (IsUnframe && !IsDecrypt) {
    char* room = nullptr;
    try {
      room = TakeRoom(SourceSize);
    } catch (...) {
      return 0;  // nothing written: a write error
    }
    if (room) {
      try {
        SendFileUtil::DecompressStreamInto(BufStream, room, SourceSize);
      } catch (...) {
        DropRoom(SourceSize);
        IsRefused = true;
        return 0;
      }
      return SourceSize;
    }
  }
  if (IsUnframe) {
    try {
      // The frame must inflate to exactly the declared chunk size, straight into the
      // chunk memory (lent memory is zeroed only where it grows).
      PlainStream.resize(static_cast<size_t>(SourceSize));
      SendFileUtil::DecompressStreamInto(BufStream, PlainStream.data(), SourceSize);
    } catch (...) {
      IsRefused = true;
      return 0;
    }
    source = &PlainStream;
  } else if (static_cast<int64_t>(BufStream.size()) != SourceSize) {
    IsRefused = true;
    return 0;
  }
  return WriteBlocks(source->data(), SourceSize, SendDataBuf.data(), TcpSocket_);
}

int64_t TNetworkReceiveBaseHandle::WriteBlocks(const char* Data, int64_t Count, char* Scratch, TcpSocket* Beat) {
  auto start = HeartBeatReceiver::Clock::now();
  int64_t written = 0;
  try {
    while (written < Count) {
      int64_t piece = std::min<int64_t>(kDataBufSize, Count - written);
      const char* bytes = Data + written;
      // Only deciphering needs a copy of its own: plain bytes are written where they lie.
      if (IsDecrypt) {
        std::memcpy(Scratch, bytes, static_cast<size_t>(piece));
        SendFileUtil::Deccrypt(Scratch, static_cast<int32_t>(piece), DecPassword);
        bytes = Scratch;
      }
      if (!WriteData(bytes, piece)) break;
      written += piece;
      if (Beat) HeartBeatReceiver::CheckSend(Beat, start);
    }
  } catch (...) {
  }
  return written;
}

bool TNetworkReceiveBaseHandle::StartWriteBeside(bool Flush) {
  if (!WriteThread) WriteThread = std::make_unique<TApplyThread>("TChunkWriteThread");
  // Started here, not by the hand-over: a job run in place would wait for data that only
  // this thread receives.
  try {
    WriteThread->Start();
  } catch (...) {
    return false;
  }
  if (IsDecrypt && !WriteDataBuf) WriteDataBuf = std::make_unique<TDataBuf>();
  {
    std::lock_guard<std::mutex> lock(WriteLock);
    Arrived = 0;
    ArrivalEnded = false;
    WriteStop = false;
    Written = 0;
  }
  IsWritingBeside = true;
  const char* data = BufStream.data();
  WriteThread->Add([this, data, Flush] { WriteBeside(data, Flush); });
  return true;
}

void TNetworkReceiveBaseHandle::WriteBeside(const char* Data, bool Flush) {
  // The chunk before is complete: the disk starts on it while this one arrives, so that the
  // flush at the end has little left.
  if (Flush) StartFlush();
  char* scratch = WriteDataBuf ? WriteDataBuf->data() : nullptr;
  int64_t done = 0;
  for (;;) {
    int64_t upto;
    {
      std::unique_lock<std::mutex> lock(WriteLock);
      WriteMoved.wait(lock, [&] { return WriteStop || ArrivalEnded || Arrived - done >= kDataBufSize; });
      if (WriteStop) break;
      // Whole buffers until the end, so that a deciphering receiver cuts where the sender did;
      // each is written soon after it arrived, while it is still in the processor's cache.
      upto = ArrivalEnded ? Arrived : done + (Arrived - done) / kDataBufSize * kDataBufSize;
    }
    if (upto <= done) break;
    const int64_t want = upto - done;
    const int64_t n = WriteBlocks(Data + done, want, scratch, nullptr);
    done += n;
    if (n != want) break;
  }
  std::lock_guard<std::mutex> lock(WriteLock);
  Written = done;
}

int64_t TNetworkReceiveBaseHandle::EndWriteBeside(bool Whole) {
  if (!IsWritingBeside) return 0;
  IsWritingBeside = false;
  {
    std::lock_guard<std::mutex> lock(WriteLock);
    (Whole ? ArrivalEnded : WriteStop) = true;
  }
  WriteMoved.notify_one();
  // The sender waits for the written size now, so keep-alives may go before it.
  auto start = HeartBeatReceiver::Clock::now();
  while (!WriteThread->WaitIdleFor(Whole ? 1000 : -1)) HeartBeatReceiver::CheckSend(TcpSocket_, start);
  std::lock_guard<std::mutex> lock(WriteLock);
  return Written;
}

bool TNetworkReceiveBaseHandle::ChunkLoop() {
  TReceiveFileOperator* op = RecieveFileOperator;
  const std::string name = getReceiveName();
  const int64_t first_pos = WriteStreamPos;
  try {
    while (WriteStreamSize - WriteStreamPos > 0) {
      ChunkCounted = 0;
      std::string status = HeartBeatReceiver::CheckReceive(TcpSocket_);
      if (status.empty()) {
        CloseConn();
        op->LostConnectError();
        break;
      }
      if (!TextToBool(ReadMsgToMsgStr(status))) {
        op->ReadFileError();
        break;
      }
      std::string d_line = RevJsonStr(TcpSocket_);
      std::string e_line = RevJsonStr(TcpSocket_);
      int64_t source_size = TextToInt64(d_line);
      int64_t wire_size = TextToInt64(e_line);
      // Declared sizes are bounded before the chunk is collected in memory.
      bool sane = source_size > 0 && source_size <= kMaxChunkSize &&
                  source_size <= WriteStreamSize - WriteStreamPos && wire_size > 0 &&
                  (IsUnframe ? wire_size <= kMaxChunkWireSize : wire_size == source_size);
      if (!sane) {
        IsRefused = true;
        CloseConn();
        op->LostConnectError();
        break;
      }

      Debug("Rev Stream Data", name);
      // A plain chunk arrives straight into memory: the room of a variant that has one (a
      // stream), with neither chunk memory nor a copy, else the chunk's memory, which changes
      // size only when the chunk's does (growing fills with zeros first). A framed one is
      // collected whole.
      const bool direct = !IsUnframe;
      char* landing = nullptr;
      if (direct && !IsDecrypt) {
        try {
          landing = TakeRoom(source_size);
        } catch (...) {
          landing = nullptr;
        }
      }
      if (!direct) {
        BufStream.clear();
        platform::ReserveLargeBuffer(BufStream, static_cast<size_t>(wire_size));  // bounded above
      } else if (!landing && static_cast<int64_t>(BufStream.size()) != wire_size) {
        platform::SizeChunkBuffer(BufStream, static_cast<size_t>(wire_size));
      }
      // One buffer alone gains nothing from a writer beside it.
      const bool beside = !landing && direct && wire_size > kDataBufSize && getIsWriteWhileReceiving() &&
                          StartWriteBeside(WriteStreamPos > first_pos);
      bool whole = ReceivePieces(wire_size, !direct ? nullptr : landing ? landing : BufStream.data());
      // Nothing of an incomplete chunk counts: the failure handler drops what was written.
      const bool arrived = whole && !IsStopTransfer && !IsLostConn;
      int64_t written = EndWriteBeside(arrived);
      if (landing && !arrived) DropRoom(source_size);
      if (IsStopTransfer) {
        CloseConn();
        break;
      }
      if (IsLostConn) {
        CloseConn();
        op->LostConnectError();
        break;
      }
      if (!whole) {
        CloseConn();
        op->TransferFileError();
        break;
      }

      Debug("Write Stream Data", name);
      if (landing)
        written = source_size;
      else if (!beside)
        written = WriteChunk(source_size);
      if (!direct) BufStream.clear();
      // The last confirmation is sent only once the data is in place, so a sender never
      // counts a file as stored when the final rename failed.
      if (written == source_size && WriteStreamPos + written == WriteStreamSize) {
        bool placed = false;
        try {
          placed = ReceiveCompletedHandle();
        } catch (...) {
        }
        if (!placed) written = 0;
      }
      SendJsonStr(TcpSocket_, "FileWriteSize", written);
      if (written != source_size) {
        bool room = CheckSpace();
        network::MySocketUtil::SendData(TcpSocket_, room);
        if (room) {
          op->WriteFileError();
        } else {
          op->RevFileLackSpaceHandle();
        }
        break;
      }
      if (wire_size != written) {
        op->AddSpeedSpace(written - wire_size);
        RefreshRevReader.AddSpace(written - wire_size);
      }
      ChunkCounted = 0;
      WriteStreamPos += written;
    }
  } catch (...) {
  }
  // A writer left running by an exception ends before the handle's data goes.
  EndWriteBeside(false);
  // What arrived of a chunk that was not written and confirmed does not count.
  RefreshRevReader.AddSpace(-std::exchange(ChunkCounted, 0));
  op->RefreshCompletedSpace();
  return WriteStreamSize - WriteStreamPos == 0;
}

// ---- File receiver -----------------------------------------------------------------------

TNetworkReceiveFileHandle::TNetworkReceiveFileHandle() = default;

TNetworkReceiveFileHandle::~TNetworkReceiveFileHandle() {
  if (WriteFile) WriteFile->Close();
}

bool TNetworkReceiveFileHandle::getIsCompressible() {
  return !core::MyFilePath::getIsZip(core::MyFileInfo::getFileName(ReceiveFilePath));
}

bool TNetworkReceiveFileHandle::CheckSpace() {
  std::error_code ec;
  fs::path folder = fs::path(ReceiveFilePath).parent_path();
  // A folder made here has no known bits of its own yet: owner-only.
  if (!folder.empty()) FileModeUtil::MakeFolders(folder.string());
  int64_t free = core::MyHardDisk::getHardDiskFreeSize(folder.empty() ? "." : folder.string());
  return free < 0 || free >= WriteStreamSize - WriteStreamPos;
}

void TNetworkReceiveFileHandle::ReadFileInfo() {
  TFileInfoLine line;
  core::JsonUtil::SetJsobStr(line, network::MySocketUtil::RevData(TcpSocket_));
  ReceiveFileTime = core::MyRegionUtil::ReadLocalTime(line.MsgStr);
  ReceiveFileMode = FileModeUtil::FromText(line.FileMode);
}

bool TNetworkReceiveFileHandle::CreateWriteStream() {
  if (ReceiveFilePath.empty()) return false;
  const std::string partial = CopyFileUtil::getPartialPath(ReceiveFilePath);
  platform::Env* env = platform::CurrentEnv();
  std::error_code ec;
  if (WriteStreamPos > 0) {
    // Continue only what an earlier transfer really left (a regular file, never a link),
    // cut to the agreed position.
    if (!env->TruncateFile(partial, WriteStreamPos)) return false;
    // An older build left the user's partial files readable by others.
    if (FileModeRule == TFileModeRule::kUserFile) env->SetFileMode(partial, kPrivateFileMode);
    WriteFile = env->NewWritableFile(partial, true);
  } else {
    fs::path folder = fs::path(ReceiveFilePath).parent_path();
    if (!folder.empty()) {
      FileModeUtil::MakeFolders(folder.string());
      if (!fs::is_directory(folder, ec)) return false;
    }
    WriteFile = env->NewWritableFile(partial, false);
  }
  return WriteFile != nullptr;
}

bool TNetworkReceiveFileHandle::WriteData(const char* Buf, int64_t Count) {
  return WriteFile && WriteFile->Append(std::string_view(Buf, static_cast<size_t>(Count)));
}

void TNetworkReceiveFileHandle::StartFlush() {
  if (WriteFile) WriteFile->BeginSync();
}

bool TNetworkReceiveFileHandle::ReceiveCompletedHandle() {
  if (!WriteFile) return false;
  const std::string partial = CopyFileUtil::getPartialPath(ReceiveFilePath);
  bool ok = WriteFile->Sync();
  ok = WriteFile->Close() && ok;
  WriteFile.reset();
  platform::Env* env = platform::CurrentEnv();
  // The time and the bits go on before the rename, so the target never shows a wrong time
  // and is never readable by more than it will be.
  ok = ok && env->SetFileTime(partial, core::DateTimeToUnix(ReceiveFileTime, true));
  if (ok) ApplyFileMode(partial);
  if (ok) {
    bool tried = false;
    auto place = [&] {
      tried = true;
      return env->RenameFile(partial, ReceiveFilePath);
    };
    ok = PlaceGuard ? PlaceGuard(partial, ReceiveFilePath, place) : place();
    if (!tried) env->RemoveFile(partial);
  }
  if (ok) {
    fs::path folder = fs::path(ReceiveFilePath).parent_path();
    env->SyncDir(folder.empty() ? "." : folder.string());
  }
  return ok;
}

void TNetworkReceiveFileHandle::ApplyFileMode(const std::string& Partial) {
  if (FileModeRule == TFileModeRule::kStoredCopy) {
    // A file system that keeps no records leaves the bits unknown, which a restore takes as
    // it takes a copy of an older build's: never more than the user had.
    if (!FileModeUtil::WriteStoredMode(Partial, ReceiveFileMode) && ReceiveFileMode)
      Debug("File Mode Not Kept", ReceiveFilePath);
  } else if (FileModeRule == TFileModeRule::kUserFile) {
    // A file system without bits (where setting them fails) places the file as it made it.
    if (!platform::CurrentEnv()->SetFileMode(Partial, FileModeUtil::getRestoredMode(ReceiveFileMode, ReceiveFilePath)))
      Debug("File Mode Not Set", ReceiveFilePath);
  }
}

void TNetworkReceiveFileHandle::ReceiveFailedHandle() {
  if (WriteFile) {
    WriteFile->Sync();
    WriteFile->Close();
    WriteFile.reset();
  }
  const std::string partial = CopyFileUtil::getPartialPath(ReceiveFilePath);
  // Data the receiver refused cannot be trusted for a resume either.
  if (getIsRefused()) {
    platform::CurrentEnv()->RemoveFile(partial);
  } else {
    CutPartial(partial, WriteStreamPos);
  }
  RecieveFileOperator->MarkContinusSend();
}

// ---- Stream receiver ---------------------------------------------------------------------

void TNetworkReceiveStreamHandle::ReadFileInfo() {
  if (!IsFileInfo) return;
  TFileInfoLine line;
  core::JsonUtil::SetJsobStr(line, network::MySocketUtil::RevData(TcpSocket_));
  ReceiveFileTime = core::MyRegionUtil::ReadLocalTime(line.MsgStr);
}

bool TNetworkReceiveStreamHandle::CreateWriteStream() {
  if (!RevStream || WriteStreamPos != 0) return false;
  RevStream->clear();
  // The size was checked against the handle's bound; growing piece by piece would copy
  // the stream again and again. Lent memory that is too small is given up rather than
  // grown, which would double it.
  platform::ReserveLargeBuffer(*RevStream, static_cast<size_t>(WriteStreamSize));
  return true;
}

bool TNetworkReceiveStreamHandle::WriteData(const char* Buf, int64_t Count) {
  RevStream->append(Buf, static_cast<size_t>(Count));
  return true;
}

char* TNetworkReceiveStreamHandle::TakeRoom(int64_t Count) {
  const size_t size = RevStream->size();
  RevStream->resize(size + static_cast<size_t>(Count));  // within the reserve for the announced size
  return RevStream->data() + size;
}

void TNetworkReceiveStreamHandle::DropRoom(int64_t Count) {
  RevStream->resize(RevStream->size() - static_cast<size_t>(Count));
}

}  // namespace stow::transfer
