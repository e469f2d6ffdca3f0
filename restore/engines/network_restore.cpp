#include "restore/engines/network_restore.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <ctime>
#include <filesystem>
#include <thread>
#include <utility>

#include "core/daily_log.h"
#include "core/app_data.h"
#include "core/file_edition.h"
#include "core/list_name.h"
#include "core/my_file_path.h"
#include "core/my_size.h"
#include "core/safe_path.h"
#include "core/settings.h"
#include "core/shared_helpers.h"
#include "network/peer_model.h"
#include "network/socket_util.h"
#include "platform/env.h"
#include "platform/system.h"
#include "restore/engines/restore_conn_cache.h"
#include "restore/reports/restore_down_reports.h"
#include "restore/state/restore_model.h"
#include "restore/state/restore_versions.h"
#include "transfer/data_cipher.h"
#include "transfer/file_mode.h"
#include "transfer/file_pack.h"
#include "transfer/local_copy.h"
#include "transfer/source_entry.h"
#include "transfer/speed_meter.h"

namespace stow::restore {

namespace fs = std::filesystem;
using namespace NetworkRestoreLimit;
using network::MySocketUtil::RevData;
using network::MySocketUtil::RevJsonStr;
using network::MySocketUtil::SendData;
using network::MySocketUtil::SendJsonStr;
using transfer::TScanResultAddFileInfo;
using transfer::TScanResultGetZipInfo;
using transfer::TScanResultInfo;

namespace {

// Waits for work are woken by it; this spacing only bounds how late a stop is seen.
constexpr int kStopCheckMs = 100;
constexpr auto kKeepAliveCheck = std::chrono::seconds(1);
constexpr int kThreadHeartSeconds = 10;

TNetworkRestoreParamsData* NetParams(TRestoreParamsData* p) { return dynamic_cast<TNetworkRestoreParamsData*>(p); }

// The job's access reply on a fresh connection.
std::string ReadAccessResult(transfer::TcpSocket* socket) {
  std::string result = RevJsonStr(socket);
  // The storage computer let this one in: its lines (listings among them) may be long.
  if (result == "OK") socket->MarkProven();
  return result;
}

// The "30" request: the entries the storage side refused to pack in this request sequence.
std::string RequestErrorList(transfer::TcpSocket* socket) {
  if (!SendData(socket, "30")) return {};
  return RevData(socket);
}

// The "28" request: one more file for the open package (no reply).
void AppendPackRequest(std::string& out, const std::string& path, bool deleted) {
  out += "28\r\n";
  out += core::ListNameUtil::ToLine(path);
  out += deleted ? "\r\n-1\r\n" : "\r\n0\r\n";
}

bool SendPackRequest(transfer::TcpSocket* socket, const std::string& path, bool deleted) {
  std::string request;
  AppendPackRequest(request, path, deleted);
  return socket && socket->SendAll(request.data(), request.size());
}

// "28" requests an extra connection holds back: a send (and a record) per file costs both
// sides more than the file's own work. About one record's worth leaves at once.
constexpr size_t kPackRequestBatchBytes = 16000;

// Appends the paths of a "30" reply ("<f>"-joined).
void AddErrorList(const std::string& line, std::vector<std::string>& List) {
  size_t pos = 0;
  while (pos <= line.size() && !line.empty()) {
    size_t next = line.find("<f>", pos);
    std::string item = line.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    if (!item.empty()) List.push_back(core::ListNameUtil::FromLine(item));
    if (next == std::string::npos) break;
    pos = next + 3;
  }
}

}  // namespace

namespace NetworkRestoreConnUtil {
std::unique_ptr<platform::TcpSocket> getRestoreConn(const std::string& RestorePath, const std::string& OwnerID,
                                                    const std::string& RestoreFrom, const std::string& Kind) {
  if (!MyRestoreDownConnectHandler) return nullptr;
  return MyRestoreDownConnectHandler->getRestoreConn(RestorePath, OwnerID, RestoreFrom, Kind);
}
void AddLastConn(const std::string& RestoreFrom, std::unique_ptr<platform::TcpSocket> Socket) {
  if (Socket && MyRestoreDownConnectHandler) MyRestoreDownConnectHandler->AddLastConn(RestoreFrom, std::move(Socket));
}
}  // namespace NetworkRestoreConnUtil

// ---- operator ----

void TNetworkRestoreOpterator::SetParams(TRestoreParamsData& P) {
  TRestoreOpterator::SetParams(P);
  if (auto* net = NetParams(&P)) TcpSocket = net->TcpSocket;
}

bool TNetworkRestoreOpterator::ReadRestoreFromIsAvailable() {
  const std::string reply = TcpSocket ? ReadAccessResult(TcpSocket) : std::string();
  RestoreDownAppApi::SetIsConnected(RestorePath, OwnerID, RestoreFrom, true);
  RestoreDownAppApi::SetIsExist(RestorePath, OwnerID, RestoreFrom, reply != "NotExit");
  // The storage computer lists an item's names marked (it gave an earlier build's theirs),
  // but for a file item's own name.
  Params->IsPlainNames = IsFile && RestoreVersionUtil::ReadIsFileItem(OwnerID, RestorePath);
  return reply == "OK";
}

std::optional<uint32_t> TNetworkRestoreOpterator::ReadRestoreFolderMode() {
  const transfer::TFolderEntry folder = transfer::ReadFolderEntry(TcpSocket, RestorePath, IsDeleted);
  if (!folder.Answered) {
    // The connection is closed: the job goes no further, and its row says why.
    if (Params) RestoreJobErrorUtil::ReadFileError(*Params, RestorePath, 0, 0);
    return std::nullopt;
  }
  return folder.FolderMode;
}

std::unique_ptr<TRestoreFileCompareHandler> TNetworkRestoreOpterator::CreateFileCompareHandler() {
  return std::make_unique<TNetworkRestoreFileCompareHandler>();
}

std::unique_ptr<TRestoreFolderCompareHandler> TNetworkRestoreOpterator::CreateFolderCompareHandler() {
  SendData(TcpSocket, "32");
  SendData(TcpSocket, core::FileEditionUtil::getStr(Params ? Params->FileEditionHash.get() : nullptr));
  return std::make_unique<TNetworkRestoreFolderCompareHandler>();
}

std::unique_ptr<TRestoreContinuesHandler> TNetworkRestoreOpterator::CreateContinuesHandler() {
  return std::make_unique<TNetworkRestoreContinuesHandler>();
}

std::unique_ptr<TFileRestoreHandler> TNetworkRestoreOpterator::CreateFileRestoreHandler() {
  return std::make_unique<TNetworkFileRestoreHandler>();
}

// ---- compare ----

void TNetworkRestoreFolderCompareHandler::SetParams(TRestoreParamsData& P) {
  TRestoreFolderCompareHandler::SetParams(P);
  NetworkRestoreParamsData = NetParams(&P);
  if (NetworkRestoreParamsData) TcpSocket = NetworkRestoreParamsData->TcpSocket;
}

transfer::TFolderReadState TNetworkRestoreFolderCompareHandler::ReadSourceFolder() {
  if (IsSourceReaded) return transfer::TFolderReadState::Read;
  transfer::TNetworkFolderFindHandle find;
  find.SetTcpSocket(TcpSocket);
  find.SetFolderPath(SourceFolderPath);
  find.SetScanFile(&SourceFileHash);
  find.SetScanFolder(&SourceFolderHash);
  find.SetIsDeleted(IsDeleted);
  find.SetIsDeep(true);
  find.SetIsFilter(true);
  find.SetEnctyptedInfo(IsEncrypted, PasswordExt);
  find.SetEditionInfo(IsDeleted);
  find.Update();
  if (!find.getIsAnswered()) {
    RestoreJobErrorUtil::ReadFileError(*Params, SourceFolderPath, 0, 0);
    return transfer::TFolderReadState::Unread;
  }
  // What the listing lost cannot be fetched: each gets its row, and the job is not completed.
  const std::string base = core::MyFilePath::getPath(SourceFolderPath);
  for (const std::string& lost : find.getLostList())
    RestoreJobErrorUtil::ReadFileError(*Params, lost.empty() ? SourceFolderPath : base + lost, 0, 0);
  return transfer::TFolderReadState::Read;
}

std::unique_ptr<transfer::TFolderCompareHandler> TNetworkRestoreFolderCompareHandler::CreateChildHandler(
    const std::string& name) {
  auto child = std::make_unique<TNetworkRestoreFolderCompareHandler>();
  PrepareChild(*child, name);
  child->NetworkRestoreParamsData = NetworkRestoreParamsData;
  child->TcpSocket = TcpSocket;
  return child;
}

bool TNetworkRestoreFolderCompareHandler::CheckNextScan() {
  const bool next = TRestoreFolderCompareHandler::CheckNextScan();
  if (next && NetworkRestoreParamsData) NetworkRestoreParamsData->CheckHeartBeat();
  return next;
}

void TNetworkRestoreFileCompareHandler::SetParams(TRestoreParamsData& P) {
  TRestoreFileCompareHandler::SetParams(P);
  if (auto* net = NetParams(&P)) TcpSocket = net->TcpSocket;
}

bool TNetworkRestoreFileCompareHandler::ReadSourceFile() {
  transfer::TNetworkFileFindHandle find;
  find.SetTcpSocket(TcpSocket);
  find.SetFilePath(RestoreFilePath);
  find.SetIsDeleted(IsDeleted);
  find.Update();
  if (!find.getIsExist()) return false;
  SourceFileSize = find.getFileSize();
  SourceFileTime = find.getFileTime();
  IsSourceExist = true;
  return true;
}

// ---- receive callbacks ----

bool TRestoreRecieveFileOperator::ReadIsNextReceive() {
  return Params && Params->RestoreCancelReader && Params->RestoreCancelReader->getIsRun();
}

void TRestoreRecieveFileOperator::AddSpeedSpace(int64_t SendSize) {
  if (transfer::MyRefreshSpeedHandler && SendSize > 0)
    transfer::MyRefreshSpeedHandler->AddDownload(static_cast<int32_t>(std::min<int64_t>(SendSize, INT32_MAX)));
  // Held to the limit here: a reader that waits leaves the sender waiting on the socket.
  RestoreSpeedUtil::AddSpeedSpace(Params, SendSize);
}

void TRestoreRecieveFileOperator::RefreshCompletedSpace() {
  // Negative when the transfer took back a chunk that was not written.
  const int64_t done = ReadCompletedSpace();
  if (!Params || !IsCountCompleted || done == 0) return;
  CompletedAdded += done;
  RestoreDownAppApi::AddCompletedSpace(Params->RestorePath, Params->OwnerID, Params->RestoreFrom, done);
}

void TRestoreRecieveFileOperator::TakeBackCompleted() {
  const int64_t counted = std::exchange(CompletedAdded, 0);
  if (Params && counted != 0)
    RestoreDownAppApi::AddCompletedSpace(Params->RestorePath, Params->OwnerID, Params->RestoreFrom, -counted);
}

void TRestoreRecieveFileOperator::RevFileLackSpaceHandle() {
  if (Params) RestoreDownAppApi::SetIsLackSpace(Params->RestorePath, Params->OwnerID, Params->RestoreFrom, true);
}

void TRestoreRecieveFileOperator::MarkContinusSend() {
  if (!Params || RestoreFilePath.empty() ||
      !RestoreDownInfoReadUtil::ReadIsEnable(Params->RestorePath, Params->OwnerID, Params->RestoreFrom))
    return;
  TRestoreDownContinusAddParams record;
  record.RestorePath = Params->RestorePath;
  record.OwnerPcID = Params->OwnerID;
  record.RestoreFrom = Params->RestoreFrom;
  record.FilePath = RestoreFilePath;
  record.FileSize = ReadFileSize();
  record.Position = ReadFilePos();
  record.FileTime = ReadFileTime();
  RestoreDownContinusApi::AddItem(record);
}

void TRestoreRecieveFileOperator::ReadFileError() {
  if (Params) RestoreJobErrorUtil::ReadFileError(*Params, RestoreFilePath, ReadFileSize(), ReadFilePos());
}
void TRestoreRecieveFileOperator::WriteFileError() {
  if (Params) RestoreJobErrorUtil::WriteFileError(*Params, RestoreFilePath, ReadFileSize(), ReadFilePos());
}
void TRestoreRecieveFileOperator::LostConnectError() {
  if (!Params) return;
  RestoreJobErrorUtil::LostConnectFileError(*Params, RestoreFilePath, ReadFileSize(), ReadFilePos());
  RestoreDownAppApi::SetIsLostConn(Params->RestorePath, Params->OwnerID, Params->RestoreFrom, true);
}
void TRestoreRecieveFileOperator::TransferFileError() {
  if (!Params) return;
  RestoreJobErrorUtil::ReceiveFileError(*Params, RestoreFilePath, ReadFileSize(), ReadFilePos());
  RestoreDownAppApi::SetIsLostConn(Params->RestorePath, Params->OwnerID, Params->RestoreFrom, true);
}

// ---- results ----

namespace {

// The "8" request: the file from |position| on.
void SendFileRequest(transfer::TcpSocket* socket, const std::string& path, bool deleted, int64_t position) {
  SendJsonStr(socket, "CloudReqType", "Json");
  SendJsonStr(socket, "FileReq", "8");
  SendJsonStr(socket, "FilePath", path);
  SendJsonStr(socket, "IsDeleted", deleted);
  SendJsonStr(socket, "FilePosition", position);
  SendJsonStr(socket, "IsZipFile", true);
}

bool ReceiveFile(TRestoreParamsData& params, transfer::TcpSocket* socket, const std::string& stored,
                 const std::string& save, transfer::TTransferBuffers* buffers = nullptr) {
  TRestoreRecieveFileOperator op;
  op.SetParams(params);
  op.RestoreFilePath = stored;
  transfer::TNetworkReceiveFileHandle receive;
  receive.SetTcpSocket(socket);
  receive.SetRecieveFileOperator(&op);
  receive.SetDecryptInfo(params.IsEncrypt, params.Password);
  receive.SetReceiveFilePath(save);
  receive.SetFileModeRule(transfer::TFileModeRule::kUserFile);
  receive.SetBuffers(buffers);
  if (receive.Update()) return true;
  // Restored bytes count only for a file that is in place.
  op.TakeBackCompleted();
  return false;
}

}  // namespace

void TNetworkRestoreResultHandle::AddFileHandle() {
  SendFileRequest(TcpSocket, SourceFilePath, IsDeleted, 0);
  if (IsSaveLink) {
    AddLinkHandle();
    return;
  }
  // A file that is not in place leaves the job incomplete, also when no error was shown.
  if (!ReceiveFile(*Params, TcpSocket, SourceFilePath, SaveFilePath, Buffers)) Params->IsRunError = true;
}

void TNetworkRestoreResultHandle::AddLinkHandle() {
  // A link's stored form is its target text, received whole into memory.
  TRestoreRecieveFileOperator op;
  op.SetParams(*Params);
  op.RestoreFilePath = SourceFilePath;
  std::string target;
  transfer::TNetworkReceiveStreamHandle receive;
  receive.SetTcpSocket(TcpSocket);
  receive.SetRecieveFileOperator(&op);
  receive.SetDecryptInfo(IsEncrypt, Password);
  receive.SetIsFileInfo(true);
  // Room for what a stored link could wrongly hold, so that it is refused here with its
  // reason rather than as a broken dialogue.
  receive.SetMaxStreamSize(kMaxStoredLinkSize);
  receive.SetRevStream(&target);
  if (!receive.Update()) {
    op.TakeBackCompleted();
    Params->IsRunError = true;
    return;
  }
  // Counted once its folder is flushed.
  op.TakeBackCompleted();
  if (transfer::SourceEntryUtil::PlaceLink(SaveFilePath, target, receive.getReceiveFileTime(), false))
    Params->NoteLinkPlaced(SaveFilePath, static_cast<int64_t>(target.size()));
  else
    RestoreJobErrorUtil::WriteFileError(*Params, SourceFilePath, static_cast<int64_t>(target.size()), 0);
}

void TNetworkRestoreResultHandle::GetZipHandle() {
  auto* zip = static_cast<TScanResultGetZipInfo*>(ScanResultInfo);
  auto beat = transfer::HeartBeatReceiver::Clock::now();
  std::unique_ptr<TReceivedPack> pack;
  // Room is taken before the package is asked for: the storage side then never waits on a
  // package this side has no memory for.
  if (UnpackThread) {
    pack = UnpackThread->Reserve(zip->TotalSize, zip->FileCount,
                                 [&] { transfer::HeartBeatReceiver::CheckSend(TcpSocket, beat); });
  } else {
    pack = std::make_unique<TReceivedPack>();
    pack->TotalSize = zip->TotalSize;
    // The memory of an earlier package serves this one: a new one is mapped and faulted in.
    if (Buffers) pack->Stream.swap(Buffers->Whole);
    platform::ReserveLargeBuffer(pack->Stream,
                                 static_cast<size_t>(TRestoreUnpackThread::PackRoom(zip->TotalSize, zip->FileCount)));
  }
  SendData(TcpSocket, "29");
  TRestoreRecieveFileOperator op;
  op.SetParams(*Params);
  op.IsCountCompleted = false;
  transfer::TNetworkReceiveStreamHandle receive;
  receive.SetTcpSocket(TcpSocket);
  receive.SetRecieveFileOperator(&op);
  receive.SetRevStream(&pack->Stream);
  receive.SetMaxStreamSize(kMaxPackStreamSize);
  receive.SetBuffers(Buffers);
  const bool received = receive.Update();
  if (UnpackThread && Buffers) {
    // Chunk memory (megabytes) is not kept while the connection waits for room or work:
    // only connections that receive hold it.
    std::string().swap(Buffers->Wire);
    std::string().swap(Buffers->Plain);
  }
  // The storage side reads this before the next request: sent once the package is here,
  // so that it builds the next one while this one is written.
  const bool open = TcpSocket->IsOpen();
  if (open) SendData(TcpSocket, "24");
  if (!received || !open) {
    Params->IsRunError = true;
    if (UnpackThread) UnpackThread->Release(std::move(pack));
    return;
  }
  if (UnpackThread) {
    UnpackThread->Add(std::move(pack));
    return;
  }
  UnpackReceivedPack(*Params, *pack, TcpSocket);
  if (Buffers) Buffers->Whole.swap(pack->Stream);
}

void JudgeReceivedPack(TRestoreParamsData& Params, const TPackTally& Tally) {
  // Only what was written counts as done; anything missing is found again by the next run,
  // except entries the storage side refused, which are fetched singly after the last result.
  if (Tally.FailedCount > 0) {
    Params.IsRunError = true;
  } else if (Tally.WrittenSize < Tally.TotalSize) {
    if (auto* net = NetParams(&Params))
      net->IsPackShort = true;
    else
      Params.IsRunError = true;
  }
}

namespace {
void UnpackInto(TRestoreParamsData& Params, const TReceivedPack& Pack, transfer::TcpSocket* Socket,
                TRestoreStagedFiles& Staged, TPackTally& Tally) {
  TUncompressEncryptZipStreamHandle unpack(Pack.Stream, Staged, Tally);
  unpack.SetSavePath(Params.SavePath);
  unpack.SetIsDeleted(Params.IsDeleted);
  unpack.SetEncryptedInfo(Params.IsEncrypt, Params.Password, Params.ExtPassword);
  unpack.SetTcpSocket(Socket);
  unpack.SetParams(Params);
  unpack.Update();
}
}  // namespace

void UnpackReceivedPack(TRestoreParamsData& Params, const TReceivedPack& Pack, transfer::TcpSocket* Socket) {
  TPackTally tally;
  tally.TotalSize = Pack.TotalSize;
  try {
    TRestoreStagedFiles staged(&Params, nullptr);
    UnpackInto(Params, Pack, Socket, staged, tally);
    staged.Place();
  } catch (const std::exception& e) {
    // Whatever was not counted is fetched again by the next run.
    Params.IsRunError = true;
    core::WriteLog("Restore unpack: " + std::string(e.what()));
  }
  JudgeReceivedPack(Params, tally);
}

// ---- unpack thread ----

TRestoreUnpackThread::TRestoreUnpackThread(TRestoreParamsData& P, int64_t MaxPackBytes)
    : TDebugThread("TRestoreUnpackThread"), Params(P), MaxPackBytes(MaxPackBytes) {}

TRestoreUnpackThread::~TRestoreUnpackThread() { StopAndWait(); }

void TRestoreUnpackThread::WaitUntil(std::unique_lock<std::mutex>& Lock, const std::function<bool()>& Done,
                                     const std::function<void()>& KeepAlive) {
  while (!Done()) {
    if (PackCond.wait_for(Lock, kKeepAliveCheck, Done)) break;
    Lock.unlock();
    if (KeepAlive) KeepAlive();
    Lock.lock();
  }
}

void TRestoreUnpackThread::CountPackBytes(int64_t Bytes, std::vector<std::string>& Freed) {
  PackBytes += Bytes;
  while (!Spares.empty() && PackBytes + SpareBytes > MaxPackBytes) {
    SpareBytes -= static_cast<int64_t>(Spares.back().capacity());
    Freed.push_back(std::move(Spares.back()));
    Spares.pop_back();
  }
  PeakPackBytes = std::max(PeakPackBytes, PackBytes + SpareBytes);
}

int64_t TRestoreUnpackThread::PackRoom(int64_t TotalSize, int32_t Count) {
  const int64_t bytes =
      std::clamp<int64_t>(TotalSize + int64_t{std::max(Count, 0)} * kPackEntryRoom, 0, kMaxPackStreamSize);
  // An eighth of the order of size: packages of about one size fit each other's memory.
  const int64_t grain = std::max<int64_t>(4096, static_cast<int64_t>(std::bit_floor(static_cast<uint64_t>(bytes))) / 8);
  return std::min((bytes + grain - 1) / grain * grain, kMaxPackStreamSize);
}

std::unique_ptr<TReceivedPack> TRestoreUnpackThread::Reserve(int64_t TotalSize, int32_t Count,
                                                             const std::function<void()>& KeepAlive) {
  auto pack = std::make_unique<TReceivedPack>();
  pack->TotalSize = TotalSize;
  const int64_t want = PackRoom(TotalSize, Count);
  std::vector<std::string> freed;
  {
    std::unique_lock<std::mutex> lock(PackLock);
    WaitUntil(lock, [&] { return PackBytes == 0 || PackBytes + want <= MaxPackBytes; }, KeepAlive);
    // A spare too small would only be grown (doubled) by the receive; one too large for the
    // room left is not taken.
    bool lent = false;
    for (size_t i = Spares.size(); i-- > 0 && !lent;) {
      const int64_t size = static_cast<int64_t>(Spares[i].capacity());
      if (size < want || (PackBytes > 0 && PackBytes + size > MaxPackBytes)) continue;
      pack->Stream = std::move(Spares[i]);
      Spares.erase(Spares.begin() + static_cast<std::ptrdiff_t>(i));
      SpareBytes -= size;
      lent = true;
    }
    if (!lent) ++FreshRoomCount;
    pack->Room = std::max(want, static_cast<int64_t>(pack->Stream.capacity()));
    CountPackBytes(pack->Room, freed);
  }
  // Taken whole now, rounded up, so that the memory serves later packages of about this
  // size instead of being mapped and faulted in again for each.
  platform::ReserveLargeBuffer(pack->Stream, static_cast<size_t>(want));
  return pack;
}

void TRestoreUnpackThread::Add(std::unique_ptr<TReceivedPack> Pack) {
  std::vector<std::string> freed;
  {
    std::lock_guard<std::mutex> lock(PackLock);
    // Started under the lock: several connections may hand over their first package at once.
    Start();
    // A stream larger than its room (entry headers) is counted as it is.
    const int64_t held = static_cast<int64_t>(Pack->Stream.capacity());
    if (held > Pack->Room) {
      CountPackBytes(held - Pack->Room, freed);
      Pack->Room = held;
    }
    Waiting.push_back(std::move(Pack));
  }
  Wake();
}

void TRestoreUnpackThread::Release(std::unique_ptr<TReceivedPack> Pack) {
  if (Pack) GiveBack(*Pack);
}

void TRestoreUnpackThread::GiveBack(TReceivedPack& Pack) {
  std::vector<std::string> freed;
  std::string stream = std::move(Pack.Stream);
  {
    std::lock_guard<std::mutex> lock(PackLock);
    CountPackBytes(-std::exchange(Pack.Room, 0), freed);
    const int64_t size = static_cast<int64_t>(stream.capacity());
    if (size > 0 && PackBytes + SpareBytes + size <= MaxPackBytes) {
      stream.clear();
      Spares.push_back(std::move(stream));
      SpareBytes += size;
      PeakPackBytes = std::max(PeakPackBytes, PackBytes + SpareBytes);
    }
    PackCond.notify_all();
  }
}

void TRestoreUnpackThread::WaitAll(const std::function<void()>& KeepAlive) {
  std::unique_lock<std::mutex> lock(PackLock);
  IsPlaceAsked = true;
  lock.unlock();
  Wake();
  lock.lock();
  WaitUntil(lock, [this] { return Waiting.empty() && !IsBusy && PlacingCount == 0; }, KeepAlive);
  IsPlaceAsked = false;
  // The job's packages are all in: their memory is not needed any more.
  std::vector<std::string> spares = std::move(Spares);
  Spares.clear();
  SpareBytes = 0;
  lock.unlock();
}

int TRestoreUnpackThread::getFreshRoomCount() {
  std::lock_guard<std::mutex> lock(PackLock);
  return FreshRoomCount;
}

int64_t TRestoreUnpackThread::getPeakPackBytes() {
  std::lock_guard<std::mutex> lock(PackLock);
  return PeakPackBytes;
}

namespace {
// Packages written under their partial names, waiting to be placed together.
struct TPlaceBatch {
  explicit TPlaceBatch(TRestoreParamsData& Params, transfer::TParallelSteps* Crew) : Staged(&Params, Crew) {}
  std::deque<TPackTally> Tallies;  // a deque: the staged entries point into it
  TRestoreStagedFiles Staged;
};
}  // namespace

void TRestoreUnpackThread::Execute() {
  using Clock = std::chrono::steady_clock;
  // A crew each: the writer's flushes only when descriptors run short.
  transfer::TParallelSteps write_crew("TRestoreFlushThread", kFlushWays);
  transfer::TParallelSteps place_crew("TRestoreFlushThread", kFlushWays);
  // Freed before the crews, after the batch in hand is placed.
  transfer::TApplyThread placer("TRestorePlaceThread");
  auto batch = std::make_shared<TPlaceBatch>(Params, &write_crew);
  Clock::time_point due = Clock::time_point::max();
  auto place = [&] {
    {
      std::lock_guard<std::mutex> lock(PackLock);
      ++PlacingCount;
    }
    std::shared_ptr<TPlaceBatch> full = std::move(batch);
    placer.Add([this, full, &place_crew] {
      try {
        full->Staged.SetFlushCrew(&place_crew);
        full->Staged.Place();
      } catch (const std::exception& e) {
        Params.IsRunError = true;
        core::WriteLog("Restore unpack: " + std::string(e.what()));
      }
      for (const TPackTally& t : full->Tallies) JudgeReceivedPack(Params, t);
      std::lock_guard<std::mutex> lock(PackLock);
      --PlacingCount;
      PackCond.notify_all();
    });
    batch = std::make_shared<TPlaceBatch>(Params, &write_crew);
    due = Clock::time_point::max();
  };
  for (;;) {
    std::unique_ptr<TReceivedPack> pack;
    bool asked = false;
    {
      std::lock_guard<std::mutex> lock(PackLock);
      if (!Waiting.empty()) {
        pack = std::move(Waiting.front());
        Waiting.pop_front();
      }
      asked = IsPlaceAsked;
      IsBusy = pack != nullptr || !batch->Tallies.empty();
      PackCond.notify_all();
    }
    if (pack) {
      if (batch->Tallies.empty()) due = Clock::now() + kPlaceDelay;
      batch->Tallies.emplace_back().TotalSize = pack->TotalSize;
      try {
        UnpackInto(Params, *pack, nullptr, batch->Staged, batch->Tallies.back());
      } catch (const std::exception& e) {
        Params.IsRunError = true;
        core::WriteLog("Restore unpack: " + std::string(e.what()));
      }
      GiveBack(*pack);
      if (batch->Staged.getSize() >= kPlaceBatchSize) place();
      continue;
    }
    if (!batch->Tallies.empty()) {
      const Clock::time_point now = Clock::now();
      if (asked || Terminated() || now >= due) {
        place();
      } else {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
        WaitForWakeFor(static_cast<int>(std::clamp<int64_t>(left, 1, kStopCheckMs)));
      }
      continue;
    }
    if (Terminated()) break;
    WaitForWake();
  }
  placer.WaitIdle();
}

// ---- idle signal ----

void TRestoreIdleSignal::Notify() {
  // Taken so that a waiter between its check and its wait cannot miss the change.
  { std::lock_guard<std::mutex> lock(Lock); }
  Cond.notify_all();
}

bool TRestoreIdleSignal::WaitFor(int Ms, const std::function<bool()>& Ready) {
  std::unique_lock<std::mutex> lock(Lock);
  return Cond.wait_for(lock, std::chrono::milliseconds(Ms), Ready);
}

// ---- package unpacking ----

namespace {

// A fresh partial file for an entry, private until it gets its final bits. One left by a
// cut-off run (or anything else standing at the name, a link included) makes O_EXCL refuse;
// it is removed once and the open tried again, so nothing at the name is ever written through.
int OpenPartial(const std::string& partial) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(partial.c_str(), kFlags, transfer::kPrivateFileMode);
  if (fd < 0 && errno == EEXIST && ::unlink(partial.c_str()) == 0)
    fd = ::open(partial.c_str(), kFlags, transfer::kPrivateFileMode);
  return fd;
}

bool WriteAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

namespace {
// Open partial files of a batch: a part of the descriptors the process may hold.
size_t MaxOpenStaged() {
  static const size_t limit = [] {
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return size_t{1024};
    return std::clamp<size_t>(static_cast<size_t>(rl.rlim_cur / 4), 16, 4096);
  }();
  return limit;
}
}  // namespace

TRestoreStagedFiles::~TRestoreStagedFiles() {
  for (const TEntry& e : Entries) ::unlink(transfer::CopyFileUtil::getPartialPath(e.Target).c_str());
}

bool TRestoreStagedFiles::Stage(const std::string& Name, std::string Target, std::string_view Data, int64_t UnixTime,
                                std::optional<uint32_t> Mode, TPackTally& Tally) {
  const std::string partial = transfer::CopyFileUtil::getPartialPath(Target);
  const int fd = OpenPartial(partial);
  if (fd < 0) return false;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(UnixTime), 0}};
  // The bits go on before the rename; a file system without them keeps what it made.
  ::fchmod(fd, static_cast<mode_t>(transfer::FileModeUtil::getRestoredMode(Mode, Target)));
  if (!WriteAll(fd, Data) || ::futimens(fd, times) != 0) {
    ::close(fd);
    ::unlink(partial.c_str());
    return false;
  }
  if (Flush.getFileCount() >= MaxOpenStaged()) {
    // Descriptors run short: the data so far is made durable now, the names still wait.
    const bool durable = FlushFiles();
    for (; Flushed < Entries.size(); ++Flushed) Entries[Flushed].IsLost = !durable;
  }
  Flush.Add(fd);
  Entries.push_back({Name, std::move(Target), static_cast<int64_t>(Data.size()), &Tally, false});
  Size += static_cast<int64_t>(Data.size());
  return true;
}

platform::FileBatchFlush::ForEach TRestoreStagedFiles::CrewRun() const {
  if (!FlushCrew) return nullptr;
  return [crew = FlushCrew](size_t count, const std::function<bool(size_t)>& step) { return crew->Run(count, step); };
}

bool TRestoreStagedFiles::FlushFiles() { return Flush.FlushFiles(CrewRun()); }

void TRestoreStagedFiles::Fail(const std::string& Name, int64_t Size, TPackTally& Tally) {
  ++Tally.FailedCount;
  if (Params) RestoreJobErrorUtil::WriteFileError(*Params, Name, Size, 0);
}

void TRestoreStagedFiles::Place() {
  platform::Env* env = platform::CurrentEnv();
  // The data is durable before any entry takes its name, so a crash never leaves a short
  // file under a final name.
  const bool durable = FlushFiles();
  for (; Flushed < Entries.size(); ++Flushed) Entries[Flushed].IsLost = !durable;
  std::vector<const TEntry*> placed;
  for (const TEntry& e : Entries) {
    const std::string partial = transfer::CopyFileUtil::getPartialPath(e.Target);
    if (!e.IsLost && env->RenameFile(partial, e.Target)) {
      placed.push_back(&e);
      const size_t slash = e.Target.rfind('/');
      Flush.AddFolder(slash == std::string::npos ? std::string(".") : e.Target.substr(0, slash));
      continue;
    }
    env->RemoveFile(partial);
    Fail(e.Name, e.Size, *e.Tally);
  }
  // The new names, each folder once; until then nothing counts as done.
  const bool named = Flush.FlushFolders(CrewRun());
  int64_t size = 0;
  for (const TEntry* e : placed) {
    if (!named) {
      Fail(e->Name, e->Size, *e->Tally);
      continue;
    }
    ++e->Tally->WrittenCount;
    e->Tally->WrittenSize += e->Size;
    size += e->Size;
  }
  if (Params && size > 0)
    RestoreDownAppApi::AddCompletedSpace(Params->RestorePath, Params->OwnerID, Params->RestoreFrom, size);
  Entries.clear();
  Flushed = 0;
  Size = 0;
  Flush.Clear();
}

bool TUncompressEncryptZipStreamHandle::StageEntry(const std::string& Name, std::string_view Data, int64_t UnixTime,
                                                   std::optional<uint32_t> Mode) {
  std::string rel = Name;
  for (char& c : rel)
    if (c == '\\') c = '/';
  const size_t slash = rel.rfind('/');
  const std::string stored = slash == std::string::npos ? rel : rel.substr(slash + 1);
  const std::string plain = core::MyFilePath::getOrinalName(IsEncrypted, IsDeleted, stored, PasswordExt);
  if (plain.empty()) return false;
  rel = (slash == std::string::npos ? std::string() : rel.substr(0, slash + 1)) + plain;
  std::optional<std::string> target = Params ? Params->JoinSave(rel, true) : core::JoinBeneathName(SavePath, rel);
  if (!target) return false;
  if (IsEncrypted) {
    Deciphered.assign(Data);
    transfer::CopyFileUtil::Deccrypt(Deciphered.data(), static_cast<int32_t>(Deciphered.size()), Password);
    Data = Deciphered;
  }
  return Staged.Stage(Name, std::move(*target), Data, UnixTime, Mode, Tally);
}

void TUncompressEncryptZipStreamHandle::UpdatePlain(const std::vector<transfer::MyZipUtil::TPackEntry>& Entries) {
  auto start = transfer::HeartBeatReceiver::Clock::now();
  // Entries past the bound are not looked at.
  if (Entries.size() > static_cast<size_t>(kMaxPackEntries)) Fail(Params ? Params->RestorePath : std::string(), 0);
  const size_t take = std::min(Entries.size(), static_cast<size_t>(kMaxPackEntries));
  for (size_t i = 0; i < take; ++i) {
    const transfer::MyZipUtil::TPackEntry& e = Entries[i];
    const int64_t size = static_cast<int64_t>(e.Size);
    try {
      if (size > kMaxPackEntrySize) {
        Fail(e.Name, size);
      } else if (e.Name.empty() || (e.Name.back() != '/' && e.Name.back() != '\\')) {  // not a folder entry
        // A damaged entry fails before anything is written for it.
        const std::string_view data(ZipStream.data() + e.DataOffset, e.Size);
        if (!transfer::MyZipUtil::getIsEntryWhole(ZipStream, e) ||
            !StageEntry(e.Name, data, transfer::MyZipUtil::getEntryUtc(e), e.Mode))
          Fail(e.Name, size);
      }
    } catch (...) {
      Fail(e.Name, 0);
    }
    if (TcpSocket) transfer::HeartBeatReceiver::CheckSend(TcpSocket, start);
  }
}

void TUncompressEncryptZipStreamHandle::Update() {
  if (TcpSocket && !TcpSocket->IsOpen()) return;
  if (std::optional<std::vector<transfer::MyZipUtil::TPackEntry>> plain =
          transfer::MyZipUtil::ReadPlainPack(ZipStream)) {
    UpdatePlain(*plain);
    return;
  }
  // Any other zip, through the zip library.
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(ZipStream.data(), ZipStream.size(), 0, &err);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  if (!za) {
    if (src) zip_source_free(src);
    zip_error_fini(&err);
    Fail(Params ? Params->RestorePath : std::string(), 0);
    return;
  }
  auto start = transfer::HeartBeatReceiver::Clock::now();
  const zip_int64_t count = zip_get_num_entries(za, 0);
  // Entries past the bound are not looked at.
  if (count > kMaxPackEntries) Fail(Params ? Params->RestorePath : std::string(), 0);
  const zip_int64_t take = std::min<zip_int64_t>(count, kMaxPackEntries);
  std::string data;
  for (zip_int64_t i = 0; i < take; ++i) {
    std::string name;
    try {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(za, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) {
        Fail(name, 0);
        continue;
      }
      name = st.name;
      if (st.size > static_cast<zip_uint64_t>(kMaxPackEntrySize)) {
        Fail(name, static_cast<int64_t>(st.size));
        continue;
      }
      if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;  // a folder entry
      zip_file_t* f = zip_fopen_index(za, i, 0);
      if (!f) {
        Fail(name, static_cast<int64_t>(st.size));
        continue;
      }
      // One byte more than declared (itself bounded above) shows an entry that lied about
      // its size. The buffer serves every entry: only growth is filled.
      data.resize(static_cast<size_t>(st.size) + 1);
      zip_int64_t got = 0, n = 0;
      while (got < static_cast<zip_int64_t>(data.size()) &&
             (n = zip_fread(f, data.data() + got, data.size() - static_cast<size_t>(got))) > 0)
        got += n;
      zip_fclose(f);
      if (n < 0 || got != static_cast<zip_int64_t>(st.size)) {
        Fail(name, static_cast<int64_t>(st.size));
        continue;
      }
      data.resize(static_cast<size_t>(got));
      const int64_t utc =
          transfer::MyZipUtil::getLibraryEntryUtc(za, static_cast<zip_uint64_t>(i)).value_or(std::time(nullptr));
      // The source's bits, where the storage side knew them (see transfer/file_pack.h).
      std::optional<uint32_t> mode;
      zip_uint8_t host = 0;
      zip_uint32_t external = 0;
      if (zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &host, &external) == 0)
        mode = transfer::MyZipUtil::getUnixMode(host, external);
      if (!StageEntry(name, data, utc, mode)) Fail(name, got);
    } catch (...) {
      Fail(name, 0);
    }
    if (TcpSocket) transfer::HeartBeatReceiver::CheckSend(TcpSocket, start);
  }
  zip_discard(za);
  zip_error_fini(&err);
}

// ---- extra connections ----

TRestoreDownThread::TRestoreDownThread() : TDebugThread("TRestoreDownThread") {}

TRestoreDownThread::~TRestoreDownThread() {
  Terminate();
  WaitFor();
}

bool TRestoreDownThread::AddScanResultInfo(std::unique_ptr<TScanResultInfo> Result) {
  {
    std::lock_guard<std::mutex> lock(HandOverLock);
    if (IsEnded.load(std::memory_order_acquire)) return false;
    ScanResultInfo = std::move(Result);
    IsRun.store(true, std::memory_order_release);
  }
  Wake();
  return true;
}

void TRestoreDownThread::SendZip(const std::string& Path) {
  std::lock_guard<std::mutex> lock(SocketLock);
  AppendPackRequest(HeldRequests, Path, Params && Params->IsDeleted);
  if (HeldRequests.size() >= kPackRequestBatchBytes) SendHeldRequests();
}

bool TRestoreDownThread::SendHeldRequests() {
  if (HeldRequests.empty()) return true;
  const bool sent = TcpSocket && TcpSocket->SendAll(HeldRequests.data(), HeldRequests.size());
  HeldRequests.clear();
  return sent;
}

void TRestoreDownThread::getErrorList(std::vector<std::string>& List) {
  std::string line;
  {
    std::lock_guard<std::mutex> lock(SocketLock);
    if (!TcpSocket || !TcpSocket->IsOpen()) return;
    SendHeldRequests();
    line = RequestErrorList(TcpSocket.get());
  }
  AddErrorList(line, List);
}

bool TRestoreDownThread::WaitResult() {
  for (;;) {
    auto start = std::chrono::steady_clock::now();
    const auto spacing = std::chrono::seconds(core::ScaledSeconds(kThreadHeartSeconds));
    while (std::chrono::steady_clock::now() - start < spacing) {
      if (IsRun.load(std::memory_order_acquire)) return true;
      if (Terminated() || IsLostConn.load() || !Params || !Params->RestoreHandler ||
          !Params->RestoreHandler->getIsRun())
        return false;
      WaitForWakeFor(kStopCheckMs);
      // Requests held longer than a stop check leave: the storage side starts on them. A
      // failed send shows when the package is fetched, which accounts for its files.
      std::lock_guard<std::mutex> lock(SocketLock);
      SendHeldRequests();
    }
    std::lock_guard<std::mutex> lock(SocketLock);
    if (!SendData(TcpSocket.get(), transfer::kHeartBeatLine)) {
      TcpSocket->Close();
      IsLostConn.store(true, std::memory_order_release);
      return false;
    }
  }
}

void TRestoreDownThread::HandleResult() {
  {
    std::lock_guard<std::mutex> lock(SocketLock);
    SendHeldRequests();  // a failed send shows as a closed connection below
  }
  TNetworkRestoreResultHandle handler;
  handler.SetScanResultInfo(*ScanResultInfo);
  handler.SetParams(*Params);
  handler.SetTcpSocket(TcpSocket.get());
  handler.SetUnpackThread(UnpackThread);
  handler.SetBuffers(&Buffers);
  handler.Update();
  IsLostConn.store(!TcpSocket->IsOpen(), std::memory_order_release);
}

void TRestoreDownThread::Execute() {
  while (!Terminated() && !IsLostConn.load()) {
    if (!WaitResult()) break;
    HandleResult();
    ScanResultInfo.reset();
    if (!IsLostConn.load()) IsRun.store(false, std::memory_order_release);
    if (IdleSignal) IdleSignal->Notify();
  }
  if (Params) NetworkRestoreConnUtil::AddLastConn(Params->RestoreFrom, std::move(TcpSocket));
  {
    std::lock_guard<std::mutex> lock(HandOverLock);
    // Handed over while the connection was being lost: nothing fetches it.
    if (ScanResultInfo && Params) Params->IsRunError = true;
    ScanResultInfo.reset();
    IsEnded.store(true, std::memory_order_release);
  }
  if (IdleSignal) IdleSignal->Notify();
}

// ---- file restore handler ----

TNetworkFileRestoreHandler::~TNetworkFileRestoreHandler() {
  ShareDownThreadList.clear();
  UnpackThread.reset();
}

void TNetworkFileRestoreHandler::SetParams(TRestoreParamsData& P) {
  TFileRestoreHandler::SetParams(P);
  RestorePath = P.RestorePath;
  OwnerID = P.OwnerID;
  RestoreFrom = P.RestoreFrom;
  IsFile = P.IsFile;
  IsDeleted = P.IsDeleted;
  if (auto* net = NetParams(&P)) TcpSocket = net->TcpSocket;
}

bool TNetworkFileRestoreHandler::getIsQueueRun() const {
  return Params && Params->RestoreHandler && Params->RestoreHandler->getIsRun();
}

std::unique_ptr<platform::TcpSocket> TNetworkFileRestoreHandler::getShareConn() {
  auto socket = NetworkRestoreConnUtil::getRestoreConn(RestorePath, OwnerID, RestoreFrom, RestoreConnType::kDown);
  if (!socket) return nullptr;
  if (ReadAccessResult(socket.get()) != "OK") return nullptr;
  return socket;
}

void TNetworkFileRestoreHandler::IniHandle() {
  IsExistThread = false;
  if (Params) UnpackThread = std::make_unique<TRestoreUnpackThread>(*Params);
  if (IsFile || !network::MyNetPcInfoReadUtil::ReadIsLanPc(core::NetworkDesItemUtil::getPcID(RestoreFrom))) return;
  for (int i = 0; i < kMaxExtraConns; ++i) {
    auto socket = getShareConn();
    if (!socket) continue;
    auto thread = std::make_unique<TRestoreDownThread>();
    thread->SetParams(*Params);
    thread->SetIdleSignal(&IdleSignal);
    thread->SetUnpackThread(UnpackThread.get());
    thread->SetTcpSocket(std::move(socket));
    thread->Resume();
    ShareDownThreadList.push_back(std::move(thread));
  }
  IsExistThread = !ShareDownThreadList.empty();
}

void TNetworkFileRestoreHandler::CheckHeartBeat() {
  if (TcpSocket) transfer::HeartBeatReceiver::CheckSend(TcpSocket, HeartTime);
}

void TNetworkFileRestoreHandler::HandleOnMainSocket(TScanResultInfo& Result) {
  TNetworkRestoreResultHandle handler;
  handler.SetScanResultInfo(Result);
  handler.SetParams(*Params);
  handler.SetTcpSocket(TcpSocket);
  handler.SetUnpackThread(UnpackThread.get());
  handler.SetBuffers(&MainBuffers);
  handler.Update();
}

void TNetworkFileRestoreHandler::WaitIdle(const std::function<bool()>& Ready) {
  IdleSignal.WaitFor(kStopCheckMs, Ready);
  CheckHeartBeat();
}

void TNetworkFileRestoreHandler::DispatchResult(TScanResultAddFileInfo& Result) {
  for (size_t i = 0; i < ShareDownThreadList.size(); ++i) {
    TRestoreDownThread& t = *ShareDownThreadList[i];
    if (t.getIsRun() || t.getIsLostConn() || static_cast<int32_t>(i) == ZipThreadIndex) continue;
    // The job's list frees its results as it goes: the connection gets its own copy.
    auto copy = std::make_unique<TScanResultAddFileInfo>(Result.SourceFilePath);
    copy->SetFileSize(Result.FileSize, Result.FileTime);
    if (t.AddScanResultInfo(std::move(copy))) return;
  }
  HandleOnMainSocket(Result);
}

void TNetworkFileRestoreHandler::Handle(TScanResultInfo& Result) {
  auto* add = dynamic_cast<TScanResultAddFileInfo*>(&Result);
  if (!add) {
    HandleOnMainSocket(Result);
  } else if (!IsFile && add->FileSize > 0 && add->FileSize <= kZipFileMaxSize &&
             RestoreSavePathUtil::getIsPlainEntry(*Params, add->SourceFilePath)) {
    ZipFileHandle(*add);
  } else if (IsExistThread) {
    DispatchResult(*add);
  } else {
    HandleOnMainSocket(Result);
  }
  CheckHeartBeat();
}

bool TNetworkFileRestoreHandler::ReadZipThread() {
  if (ZipThreadIndex >= 0) return true;
  while (getIsQueueRun()) {
    bool all_lost = true;
    for (size_t i = 0; i < ShareDownThreadList.size(); ++i) {
      TRestoreDownThread& t = *ShareDownThreadList[i];
      if (!t.getIsLostConn()) all_lost = false;
      if (!t.getIsRun() && !t.getIsLostConn()) {
        ZipThreadIndex = static_cast<int32_t>(i);
        return true;
      }
    }
    if (all_lost) return false;
    WaitIdle([this] {
      for (auto& t : ShareDownThreadList)
        if (!t->getIsRun() || t->getIsLostConn()) return true;
      return false;
    });
  }
  return false;
}

void TNetworkFileRestoreHandler::ZipFileHandle(TScanResultAddFileInfo& Result) {
  if (IsExistThread && !ReadZipThread()) {
    if (!getIsQueueRun()) {
      // Stopping: the file is skipped and the job stays incomplete.
      Params->IsRunError = true;
      return;
    }
    IsExistThread = false;
  }
  if (IsExistThread) {
    ShareDownThreadList[static_cast<size_t>(ZipThreadIndex)]->SendZip(Result.SourceFilePath);
  } else {
    SendPackRequest(TcpSocket, Result.SourceFilePath, IsDeleted);
    IsMainZipUsed = true;
  }
  ZipSize += Result.FileSize;
  ++ZipCount;
  if (ZipCount >= kZipMaxCount || ZipSize >= kZipMaxSize) {
    if (IsExistThread)
      GetZipOnThread();
    else
      GetZipOnMainSocket();
  }
}

void TNetworkFileRestoreHandler::GetZipOnThread() {
  if (ZipThreadIndex < 0) return;
  auto zip = std::make_unique<TScanResultGetZipInfo>(RestorePath + "/" + kZipLabelName);
  zip->SetTotalSize(ZipSize);
  zip->FileCount = ZipCount;
  // Its files were asked for on that connection alone: lost with it, the run is incomplete.
  if (!ShareDownThreadList[static_cast<size_t>(ZipThreadIndex)]->AddScanResultInfo(std::move(zip)))
    Params->IsRunError = true;
  ZipThreadIndex = -1;
  ZipCount = 0;
  ZipSize = 0;
}

void TNetworkFileRestoreHandler::GetZipOnMainSocket() {
  if (ZipCount > 0) {
    TScanResultGetZipInfo zip(RestorePath + "/" + kZipLabelName);
    zip.SetTotalSize(ZipSize);
    zip.FileCount = ZipCount;
    HandleOnMainSocket(zip);
  }
  ZipCount = 0;
  ZipSize = 0;
}

void TNetworkFileRestoreHandler::LastCompleted() {
  if (IsExistThread)
    GetZipOnThread();
  else
    GetZipOnMainSocket();
  // A lost connection counts once its thread has ended: a result it was handed is judged then.
  auto all_free = [this] {
    for (auto& t : ShareDownThreadList)
      if (t->getIsLostConn() ? !t->getIsEnded() : t->getIsRun()) return false;
    return true;
  };
  bool busy = !all_free();
  while (busy && getIsQueueRun()) {
    WaitIdle(all_free);
    busy = !all_free();
  }
  // Nothing counts until its package is written and placed: the job's end waits for that,
  // once no connection can hand over another.
  if (UnpackThread && !busy) UnpackThread->WaitAll([this] { CheckHeartBeat(); });
  if (busy) {
    // Stopped while a connection still transfers: it is not asked; the run is incomplete.
    Params->IsRunError = true;
    return;
  }
  const size_t fetched = HandleErrorList();
  // A pack came short and nothing was named to fetch instead, or a lost connection's list of
  // refusals cannot be asked: the run is incomplete.
  const bool any_lost = std::any_of(ShareDownThreadList.begin(), ShareDownThreadList.end(),
                                    [](const auto& t) { return t->getIsLostConn(); });
  auto* net = NetParams(Params);
  if (net && net->IsPackShort && (fetched == 0 || any_lost)) Params->IsRunError = true;
}

size_t TNetworkFileRestoreHandler::HandleErrorList() {
  std::vector<std::string> errors;
  for (auto& t : ShareDownThreadList)
    if (!t->getIsLostConn()) t->getErrorList(errors);
  // Packs built on the job's own connection: the storage side keeps their refusals there.
  // Asked only when a pack came whole but short: after a failed fetch the connection may be
  // out of step.
  auto* net = NetParams(Params);
  if (IsMainZipUsed && net && net->IsPackShort && TcpSocket && TcpSocket->IsOpen())
    AddErrorList(RequestErrorList(TcpSocket), errors);
  const std::string root = core::MyFilePath::getPath(RestorePath);
  size_t fetched = 0;
  for (const std::string& path : errors) {
    if (!getIsQueueRun() || !TcpSocket || !TcpSocket->IsOpen()) {
      Params->IsRunError = true;
      break;
    }
    // Only files of this job are fetched again.
    if (root.empty() || path.size() <= root.size() || path.compare(0, root.size(), root) != 0) {
      RestoreJobErrorUtil::ReadFileError(*Params, path, 0, 0);
      continue;
    }
    TScanResultAddFileInfo add(path);
    HandleOnMainSocket(add);
    ++fetched;
  }
  return fetched;
}

// ---- resume ----

void TNetworkRestoreContinuesHandler::SetParams(TRestoreParamsData& P) {
  TRestoreContinuesHandler::SetParams(P);
  if (auto* net = NetParams(&P)) TcpSocket = net->TcpSocket;
}

bool TNetworkRestoreContinuesHandler::ReadSourceIsChange() {
  transfer::TNetworkFileFindHandle find;
  find.SetTcpSocket(TcpSocket);
  find.SetFilePath(FilePath);
  find.SetIsDeleted(IsDeleted);
  find.Update();
  return !find.getIsExist() || find.getFileSize() != FileSize || !core::MyDatetime::Equals(find.getFileTime(), FileTime);
}

bool TNetworkRestoreContinuesHandler::FileCopy() {
  SendFileRequest(TcpSocket, FilePath, IsDeleted, Position);
  return ReceiveFile(*Params, TcpSocket, FilePath, SaveFilePath);
}

}  // namespace stow::restore
