#pragma once
// The file backup handler of a network run: it counts new files for the completion
// notice, gathers the small files of a folder item into packs, and carries out each result
// through storage requests. Folder creation, removals and recycling stay on the run's own
// connection in scan order; file and pack sends go to up to kMaxBackupFileThreads extra
// sender threads, each with its own connection to the storage computer, when that
// computer is on the same LAN, and to the run's connection when every sender is busy.
//
// The handler belongs to the run's worker thread; it must be freed before the run's
// parameters and result list, and freeing it waits for every sender (each finishes the
// result in hand first and gives its connection back to the pool).
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "backup/apply_results.h"
#include "backup/network_backup.h"
#include "core/date_time.h"
#include "core/debug_thread.h"

namespace stow::backup {

using platform::TcpSocket;

// Extra connections a folder run opens to a storage computer on its LAN.
inline constexpr int kMaxBackupFileThreads = 3;
// An idle sender, or a run whose senders work, sends "<23>" after this many seconds.
inline constexpr int kSenderHeartBeatSeconds = 10;

// How the senders tell their handler that one of them has finished its result.
struct TSenderIdleSignal {
  std::mutex Lock;
  std::condition_variable Changed;
  void Notify() {
    { std::lock_guard<std::mutex> lock(Lock); }
    Changed.notify_all();
  }
};

// One extra sender: carries out one add-file or add-pack result at a time on its own
// connection. The worker hands a result only while IsRun is false.
class TBackupFileThread : public core::TDebugThread {
 public:
  TBackupFileThread();
  // Terminates, wakes and waits for the thread.
  ~TBackupFileThread() override;

  void SetParams(TBackupParamsData* Params);
  void SetTcpSocket(std::unique_ptr<TcpSocket> Socket);
  // Assigns a result (not owned; it must outlive its handling), raises IsRun and wakes
  // the sender.
  void AddScanResultInfo(transfer::TScanResultInfo* Result);
  // Told each time this sender becomes idle (not owned; must outlive the sender's run).
  void SetIdleSignal(TSenderIdleSignal* Signal) { IdleSignal = Signal; }

  std::atomic<bool> IsRun{false};       // a result is assigned and not finished
  std::atomic<bool> IsLostConn{false};  // the connection failed; no more results

 protected:
  void Execute() override;

 private:
  // True when a result is there to carry out.
  bool WaitNextResult();

  std::string DesItemID;
  std::string SourcePath;
  TBackupParamsData* Params = nullptr;  // the run's
  std::unique_ptr<TcpSocket> TcpSocket_;
  std::atomic<transfer::TScanResultInfo*> ScanResultInfo{nullptr};
  TSenderIdleSignal* IdleSignal = nullptr;
};


class TNetworkBackupFileHandle : public TFileBackupHandler {
 public:
  ~TNetworkBackupFileHandle() override;
  void SetParams(TBackupParamsData* Params) override;
  // Opens the extra senders (folder items on a LAN storage computer only).
  void IniHandle() override;
  void Handle(transfer::TScanResultInfo* Result) override;
  // Hands on the last pack and waits until every sender is idle (or the run stops).
  void CompletedHandle() override;

  // Senders started by IniHandle (for tests and diagnostics).
  size_t getSenderCount() const { return BackupFileThreadList.size(); }

 private:
  void CheckHeartBeat();
  // Holds a pack framed for its send and keeps its plain bytes' memory for the next pack.
  void FramePack(transfer::TScanResultAddZipInfo* Pack);
  void DispatchResult(transfer::TScanResultInfo* Result);
  void HandleOnMainSocket(transfer::TScanResultInfo* Result);
  std::unique_ptr<TcpSocket> OpenSenderConn();

  TcpSocket* TcpSocket_ = nullptr;  // the run's
  core::TDateTime HeartTime = core::DateTimeNow();
  TSenderIdleSignal SenderIdle;  // declared before the senders: they tell it until they end
  std::vector<std::unique_ptr<TBackupFileThread>> BackupFileThreadList;
  // Room for the packs' frames; declared before the packs, which give it back.
  transfer::TFrameBufferPool FramePool;
  // Packs handed on by this handler; senders may still use them until they are freed.
  std::vector<std::unique_ptr<transfer::TScanResultInfo>> PackList;
};

}  // namespace stow::backup
