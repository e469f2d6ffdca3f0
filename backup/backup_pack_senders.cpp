#include "backup/backup_pack_senders.h"

#include <chrono>

#include "backup/backup_conn_pool.h"
#include "backup/backup_engine.h"
#include "core/shared_helpers.h"
#include "network/peer_model.h"
#include "network/socket_util.h"

namespace stow::backup {

namespace Sock = network::MySocketUtil;

namespace {

bool IsQueueRun() { return MyBackupHandler == nullptr || MyBackupHandler->getIsRun(); }

bool IsSendResult(transfer::TScanResultInfo* Result) {
  return dynamic_cast<transfer::TScanResultAddFileInfo*>(Result) || dynamic_cast<transfer::TScanResultAddZipInfo*>(Result);
}

}  // namespace

// ---- extra sender ----

TBackupFileThread::TBackupFileThread() : TDebugThread("TBackupFileThread") {}

TBackupFileThread::~TBackupFileThread() { StopAndWait(); }

void TBackupFileThread::SetParams(TBackupParamsData* params) {
  Params = params;
  DesItemID = params->DesItemID;
  SourcePath = params->SourcePath;
}

void TBackupFileThread::SetTcpSocket(std::unique_ptr<TcpSocket> Socket) { TcpSocket_ = std::move(Socket); }

void TBackupFileThread::AddScanResultInfo(transfer::TScanResultInfo* Result) {
  // The result is visible to the sender before it sees IsRun.
  ScanResultInfo.store(Result);
  IsRun.store(true);
  Wake();
}

bool TBackupFileThread::WaitNextResult() {
  auto last_beat = std::chrono::steady_clock::now();
  for (;;) {
    if (IsRun.load()) return true;
    if (Terminated() || !IsQueueRun()) return false;
    // Woken by a new result; the time-out keeps the queue and keep-alive checks going.
    WaitForWakeFor(100);
    if (Terminated()) return false;
    if (std::chrono::steady_clock::now() - last_beat >= std::chrono::seconds(kSenderHeartBeatSeconds)) {
      if (!Sock::SendData(TcpSocket_.get(), transfer::kHeartBeatLine)) {
        TcpSocket_->Close();
        IsLostConn.store(true);
        return false;
      }
      last_beat = std::chrono::steady_clock::now();
    }
  }
}

void TBackupFileThread::Execute() {
  while (TcpSocket_ && !Terminated() && !IsLostConn.load()) {
    if (!WaitNextResult() || Terminated() || !IsRun.load()) break;
    transfer::TScanResultInfo* result = ScanResultInfo.load();
    if (result) {
      TNetworkBackupResultHandle handle;
      handle.SetScanResultInfo(result);
      handle.SetParams(Params);
      handle.SetTcpSocket(TcpSocket_.get());
      handle.Update();
    }
    IsLostConn.store(!TcpSocket_->IsOpen());
    // A sender whose connection is gone keeps IsRun and gets no further result.
    if (!IsLostConn.load()) IsRun.store(false);
    if (IdleSignal) IdleSignal->Notify();
  }
  if (!TcpSocket_) return;
  if (MyBackupFileConnectHandler)
    MyBackupFileConnectHandler->AddLastConn(DesItemID, std::move(TcpSocket_));
  else
    TcpSocket_->Close();
}

// ---- the handler ----

TNetworkBackupFileHandle::~TNetworkBackupFileHandle() {
  // The senders may be using the packs: they go first.
  BackupFileThreadList.clear();
}

void TNetworkBackupFileHandle::SetParams(TBackupParamsData* params) {
  TFileBackupHandler::SetParams(params);
  auto* network = dynamic_cast<TNetworkBackupParamsData*>(params);
  TcpSocket_ = network ? network->TcpSocket : nullptr;
}

std::unique_ptr<TcpSocket> TNetworkBackupFileHandle::OpenSenderConn() {
  if (!MyBackupFileConnectHandler) return nullptr;
  std::unique_ptr<TcpSocket> socket =
      MyBackupFileConnectHandler->getBackupPcConn(DesItemID, SourcePath, BackupConnType::kBackup);
  if (!socket) return nullptr;
  if (NetworkBackupUtil::ReadAccessResult(socket.get()) == "OK") return socket;
  socket->Close();
  return nullptr;
}

void TNetworkBackupFileHandle::IniHandle() {
  // A server's copy sends everything singly on its own connection.
  if (IsFile || Params->CopyForm) return;
  if (!network::MyNetPcInfoReadUtil::ReadIsLanPc(core::NetworkDesItemUtil::getPcID(DesItemID))) return;
  for (int i = 0; i < kMaxBackupFileThreads; ++i) {
    std::unique_ptr<TcpSocket> socket = OpenSenderConn();
    if (!socket) continue;
    auto sender = std::make_unique<TBackupFileThread>();
    sender->SetParams(Params);
    sender->SetIdleSignal(&SenderIdle);
    sender->SetTcpSocket(std::move(socket));
    sender->Start();
    BackupFileThreadList.push_back(std::move(sender));
  }
}

void TNetworkBackupFileHandle::CheckHeartBeat() {
  const core::TDateTime now = core::DateTimeNow();
  if (core::SecondsBetween(HeartTime, now) < kSenderHeartBeatSeconds) return;
  if (TcpSocket_) Sock::SendData(TcpSocket_, transfer::kHeartBeatLine);
  HeartTime = now;
}

void TNetworkBackupFileHandle::HandleOnMainSocket(transfer::TScanResultInfo* Result) {
  if (!TcpSocket_) return;
  TNetworkBackupResultHandle handle;
  handle.SetScanResultInfo(Result);
  handle.SetParams(Params);
  handle.SetTcpSocket(TcpSocket_);
  handle.Update();
  HeartTime = core::DateTimeNow();
}

void TNetworkBackupFileHandle::FramePack(transfer::TScanResultAddZipInfo* Pack) {
  // Framed here, one pack at a time: a pack waiting for or going through a send then
  // holds only its compressed chunks, never its plain bytes beside them.
  try {
    Pack->FramedStream = transfer::SendFileUtil::FrameStream(Pack->ZipStream, &FramePool);
  } catch (...) {
    // Sent plain; the send frames it chunk by chunk.
    Pack->FramedStream = {};
    return;
  }
  BackupPackageHandler.GiveBackBuffer(std::move(Pack->ZipStream));
  Pack->ZipStream.clear();
}

void TNetworkBackupFileHandle::DispatchResult(transfer::TScanResultInfo* Result) {
  for (auto& sender : BackupFileThreadList) {
    if (sender->IsRun.load() || sender->IsLostConn.load()) continue;
    sender->AddScanResultInfo(Result);
    return;
  }
  HandleOnMainSocket(Result);
}

void TNetworkBackupFileHandle::Handle(transfer::TScanResultInfo* Result) {
  LastResultPacked = false;
  // The storage side could not keep the old edition of this file: sending it would
  // replace the only copy of that edition.
  if (!Params->NotKeptPathList.empty() && dynamic_cast<transfer::TScanResultAddFileInfo*>(Result) &&
      Params->NotKeptPathList.count(Params->IsEncrypted ? Result->SourceFilePath + Params->ExtPassword
                                                        : Result->SourceFilePath)) {
    BackupFileLogUtil::AddIncompleted(DesItemID, SourcePath, Result->SourceFilePath);
    return;
  }
  TFileBackupHandler::Handle(Result);
  CheckHeartBeat();
  std::vector<transfer::TScanResultInfo*> todo;
  if (IsFile || Params->CopyForm) {
    todo.push_back(Result);
  } else {
    bool taken = false;
    std::unique_ptr<transfer::TScanResultInfo> pack = BackupPackageHandler.AddZipFile(Result, &taken);
    if (!taken) todo.push_back(Result);
    LastResultPacked = taken;
    if (pack) {
      FramePack(static_cast<transfer::TScanResultAddZipInfo*>(pack.get()));
      todo.push_back(pack.get());
      PackList.push_back(std::move(pack));
    }
  }
  for (transfer::TScanResultInfo* r : todo) {
    if (IsSendResult(r))
      DispatchResult(r);
    else
      HandleOnMainSocket(r);
  }
}

void TNetworkBackupFileHandle::CompletedHandle() {
  if (std::unique_ptr<transfer::TScanResultAddZipInfo> pack = BackupPackageHandler.getLastSendFile()) {
    FramePack(pack.get());
    transfer::TScanResultInfo* raw = pack.get();
    PackList.push_back(std::move(pack));
    DispatchResult(raw);
  }
  auto busy = [this] {
    for (auto& sender : BackupFileThreadList)
      if (sender->IsRun.load() && !sender->IsLostConn.load()) return true;
    return false;
  };
  while (IsQueueRun() && busy()) {
    {
      // Woken when a sender finishes; the time-out keeps the queue and keep-alive checks.
      std::unique_lock<std::mutex> lock(SenderIdle.Lock);
      SenderIdle.Changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return !busy(); });
    }
    CheckHeartBeat();
  }
}

}  // namespace stow::backup
