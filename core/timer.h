#pragma once
// The timer: one thread that ticks about once a second and runs the named jobs whose
// interval has passed; and the automatic backup and restore checks that some jobs run.
// Job actions belong to other subsystems: they plug in through the hooks below, and a job
// whose hook is empty does nothing.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/debug_thread.h"

namespace stow::core {

// Where the timer reads the time. Intervals are measured on a monotonic clock so that a
// change of the wall clock neither hurries nor stalls jobs. Tests install a clock they
// move by hand.
class TimerClock {
 public:
  virtual ~TimerClock() = default;
  virtual std::chrono::milliseconds Now() = 0;
};

// The process's steady clock.
TimerClock* SteadyTimerClock();

// One job. LastTime is a reading of the timer's clock.
struct TTimerDataInfo {
  std::string HandleType;
  int32_t SecondInterval = 0;
  bool IsNowCheck = false;
  std::chrono::milliseconds LastTime{0};
  uint64_t Id = 0;              // tells jobs of the same name apart
  uint64_t NowCheckCount = 0;   // a hurry asked while the job runs is kept for the next tick
};

// The timer thread and its job list. Jobs due in one tick run last-added first; the list
// lock is never held while an action runs, so actions (and any other thread) may add or
// remove jobs meanwhile. |clock| (null = steady clock) is not owned and must outlive it.
class TTimerHandleThread : public TDebugThread {
 public:
  explicit TTimerHandleThread(TimerClock* clock = nullptr);
  ~TTimerHandleThread() override;

  void AddTimer(const std::string& HandleType, int32_t SecondInterval);
  // Removes the first job of that name.
  void RemoveTimer(const std::string& HandleType);
  // The first job of that name runs at the next tick.
  void NowCheck(const std::string& HandleType);
  // Adds the built-in jobs.
  void IniTimerData();
  // One tick, on the caller's thread (the thread loop calls it once a second). An action
  // that raises ends the tick; that job keeps its old LastTime.
  void CheckTimers();
  // Runs the action of a job name; a name outside the job table does nothing.
  static void HandleTimer(const std::string& HandleType);

  // The job names in list order (for diagnostics and tests).
  std::vector<std::string> JobNames();

 protected:
  void Execute() override;

 private:
  TimerClock* clock_;
  std::mutex DataLock;  // guards TimerDataList and next_id_
  std::vector<std::unique_ptr<TTimerDataInfo>> TimerDataList;
  uint64_t next_id_ = 1;
  std::mutex tick_mu_;  // one tick at a time
};

// The program-wide timer, made and freed by the core. Add, remove and now-check are
// ignored once StopRun has begun. |clock| as for TTimerHandleThread.
class TMyTimerHandler {
 public:
  explicit TMyTimerHandler(TimerClock* clock = nullptr);
  TMyTimerHandler(const TMyTimerHandler&) = delete;
  TMyTimerHandler& operator=(const TMyTimerHandler&) = delete;
  ~TMyTimerHandler();

  void AddTimer(const std::string& HandleType, int32_t SecondInterval);
  void RemoveTimer(const std::string& HandleType);
  void NowCheck(const std::string& HandleType);
  void StartRun();
  // Returns when the thread has ended; must not be called from a job's action.
  void StopRun();
  // One tick now, on the caller's thread; for tests, which drive the timer by hand.
  void CheckTimers();
  std::vector<std::string> JobNames();

 private:
  std::atomic<bool> IsRun{true};
  std::mutex run_mu_;  // guards the pointer; never held while a job runs
  std::shared_ptr<TTimerHandleThread> TimerHandleThread;
  std::shared_ptr<TTimerHandleThread> Thread();
};

extern TMyTimerHandler* MyTimerHandler;

// Actions of the jobs that other subsystems own: "RefreshSpeed", "RestartNetwork",
// "PortMapping", "ClientHeartBeat", "SaveXml". The other names of the table run the
// operations below.
namespace TimerActions {
// False (and nothing set) for a name that is not one of the five.
bool Set(const std::string& HandleType, std::function<void()> action);
// Empties every action.
void Clear();
}  // namespace TimerActions

// The one-shot jobs added at start; each removes its own job first, then runs its hook.
struct StowhavenAutoHooks {
  std::function<void()> CheckForUpdate{};
  std::function<void()> DownloadRarDllFile{};
  std::function<void()> MarkAppRunTime{};
};
namespace MyStowhavenAutoApi {
void SetHooks(StowhavenAutoHooks hooks);
void CheckForUpdate();
void DownloadRarDllFile();
void MarkAppRunTime();
}  // namespace MyStowhavenAutoApi

// The steps of the automatic backup checks, filled in by the backup subsystem.
struct AutoBackupHooks {
  // CheckAuto, in this order.
  std::function<void()> CheckLocalOnTime{};
  std::function<void()> CheckNetworkOnTime{};
  std::function<void()> CheckLostConn{};
  std::function<void()> RefreshAutoSyncTime{};
  // CheckBusy.
  std::function<void()> CheckBusy{};
  // CheckIncompleted: nothing while all backups are paused; else CheckLocal, then
  // CheckNetwork (which starts items only of destinations whose computer is online).
  std::function<bool()> IsBackupPaused{};
  std::function<void()> CheckLocal{};
  std::function<void()> CheckNetwork{};
};
namespace AutoBackupApi {
void SetHooks(AutoBackupHooks hooks);
void CheckAuto();
void CheckBusy();
void CheckIncompleted();
}  // namespace AutoBackupApi

// One restore job: restore path, owner computer id, restore source.
struct TRestoreJobKey {
  std::string RestorePath;
  std::string OwnerPcID;
  std::string RestoreFrom;
};

// The reads and starts of the automatic restore checks, filled in by the restore
// subsystem.
struct AutoRestoreHooks {
  std::function<std::vector<TRestoreJobKey>()> ReadDesBusyList{};
  std::function<std::vector<TRestoreJobKey>()> ReadLostConnList{};
  std::function<std::vector<TRestoreJobKey>()> ReadIncompletedList{};
  std::function<bool(const TRestoreJobKey&)> ReadIsLocal{};
  // Whether a computer (the id before the first ":" of a network restore source) is online.
  std::function<bool(const std::string& PcID)> ReadIsOnline{};
  std::function<void(const TRestoreJobKey&)> RestoreSelectNetworkItem{};
  std::function<void(const TRestoreJobKey&)> RestoreSelectLocalItem{};
};
namespace AutoRestoreApi {
void SetHooks(AutoRestoreHooks hooks);
void CheckBusy();
void CheckLostConn();
// Local jobs start; network jobs start only when their source computer is online.
void CheckIncompleted();
}  // namespace AutoRestoreApi

}  // namespace stow::core
