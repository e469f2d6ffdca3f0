/*
 * Runs named jobs at intervals counted in seconds, together with the backup and restore checks
 * behind some of them. On each tick CheckTimers collects the due jobs and HandleTimer maps each
 * name to an operation, which calls hooks that were installed through the Set functions.
 * TMyTimerHandler forwards calls to the thread until it is stopped, and the one-shot operations
 * use the global handler to remove their own job. Hooks live in process-wide holders and are
 * copied out before use, so a holder's lock is not held while its hook runs.
 */
#include "core/timer.h"

#include <map>
#include <utility>

namespace stow::core {

TMyTimerHandler* MyTimerHandler = nullptr;

namespace {

class SteadyClock : public TimerClock {
 public:
  std::chrono::milliseconds Now() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  }
};

// Hooks are set at start-up and read by the timer thread; each use takes a copy.
template <typename T>
struct Guarded {
  std::mutex mu;
  T value;
  // Returns a copy so that the hooks run after the lock is released; a hook may then call Set on
  // the same holder without deadlock.
  T Get() {
    std::lock_guard<std::mutex> lock(mu);
    return value;
  }
  void Set(T v) {
    std::lock_guard<std::mutex> lock(mu);
    value = std::move(v);
  }
};

// A function-local static is built on first use, so it is ready whichever source file's statics
// are initialised first.
Guarded<std::map<std::string, std::function<void()>>>& Actions() {
  static Guarded<std::map<std::string, std::function<void()>>> a;
  return a;
}
Guarded<StowhavenAutoHooks>& AutoHooks() {
  static Guarded<StowhavenAutoHooks> h;
  return h;
}
Guarded<AutoBackupHooks>& BackupHooks() {
  static Guarded<AutoBackupHooks> h;
  return h;
}
Guarded<AutoRestoreHooks>& RestoreHooks() {
  static Guarded<AutoRestoreHooks> h;
  return h;
}

// Decides both which names TimerActions::Set accepts and which names HandleTimer looks up, so a
// new hooked job needs its name added here.
bool IsHookedName(const std::string& name) {
  return name == "RefreshSpeed" || name == "RestartNetwork" || name == "PortMapping" ||
         name == "ClientHeartBeat" || name == "SaveXml";
}

// Copies the action out under the lock and calls it afterwards, so an action may itself call
// TimerActions::Set or Clear. A missing entry or an empty function runs nothing.
void RunAction(const std::string& name) {
  std::function<void()> action;
  {
    auto& a = Actions();
    std::lock_guard<std::mutex> lock(a.mu);
    auto it = a.value.find(name);
    if (it != a.value.end()) action = it->second;
  }
  if (action) action();
}

void Call(const std::function<void()>& fn) {
  if (fn) fn();
}

// Without a global handler there is no job to remove, and the one-shot operation still goes on to
// its hook.
void RemoveOwnJob(const std::string& name) {
  if (MyTimerHandler) MyTimerHandler->RemoveTimer(name);
}

}  // namespace

TimerClock* SteadyTimerClock() {
  static SteadyClock clock;
  return &clock;
}

// ---- TTimerHandleThread ----

TTimerHandleThread::TTimerHandleThread(TimerClock* clock)
    : TDebugThread("TTimerHandleThread"), clock_(clock ? clock : SteadyTimerClock()) {
  IniTimerData();
}

// The thread has to end here, while the job list and the mutexes that its loop uses still exist.
TTimerHandleThread::~TTimerHandleThread() { StopAndWait(); }

void TTimerHandleThread::AddTimer(const std::string& HandleType, int32_t SecondInterval) {
  auto job = std::make_unique<TTimerDataInfo>();
  job->HandleType = HandleType;
  job->SecondInterval = SecondInterval;
  // The interval counts from the moment of adding: a 60-second job first falls due 60 seconds
  // later, unless NowCheck hurries it.
  job->LastTime = clock_->Now();
  std::lock_guard<std::mutex> lock(DataLock);
  job->Id = next_id_++;
  TimerDataList.push_back(std::move(job));
}

void TTimerHandleThread::RemoveTimer(const std::string& HandleType) {
  // Declared before the lock so that it is destroyed after it: the job is freed once DataLock has
  // been released.
  std::unique_ptr<TTimerDataInfo> removed;
  std::lock_guard<std::mutex> lock(DataLock);
  for (auto it = TimerDataList.begin(); it != TimerDataList.end(); ++it) {
    if ((*it)->HandleType == HandleType) {
      removed = std::move(*it);
      TimerDataList.erase(it);
      return;
    }
  }
}

void TTimerHandleThread::NowCheck(const std::string& HandleType) {
  std::lock_guard<std::mutex> lock(DataLock);
  for (auto& job : TimerDataList) {
    if (job->HandleType == HandleType) {
      job->IsNowCheck = true;
      ++job->NowCheckCount;
      return;
    }
  }
}

// These names must match those in HandleTimer letter for letter, "AotuBackup" included, because an
// unmatched name is silently ignored.
void TTimerHandleThread::IniTimerData() {
  AddTimer("RefreshSpeed", 1);
  AddTimer("AotuBackup", 60);
  AddTimer("BackupBusy", 300);
  AddTimer("BackupIncompleted", 300);
  AddTimer("RestoreBusy", 300);
  AddTimer("RestoreLostConn", 60);
  AddTimer("RestoreIncompleted", 300);
  AddTimer("SaveXml", 600);
}

void TTimerHandleThread::CheckTimers() {
  // Held for the whole tick, actions included, so an action must not call CheckTimers itself: the
  // mutex is not recursive. Adding and removing jobs needs only DataLock and stays possible.
  std::lock_guard<std::mutex> tick(tick_mu_);
  struct Due {
    uint64_t id;
    std::string name;
    uint64_t now_checks;
  };
  // Holds copies rather than pointers, because a job may be removed and freed while an earlier
  // action runs.
  std::vector<Due> due;
  {
    std::lock_guard<std::mutex> lock(DataLock);
    auto now = clock_->Now();
    for (auto it = TimerDataList.rbegin(); it != TimerDataList.rend(); ++it) {
      const TTimerDataInfo& job = **it;
      // The cast drops the fraction: 59,999 ms counts as 59 seconds, so a 60-second job waits for
      // a later tick.
      int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now - job.LastTime).count();
      if (job.IsNowCheck || seconds >= job.SecondInterval) due.push_back({job.Id, job.HandleType, job.NowCheckCount});
    }
  }
  // The caller must hold DataLock, and the returned pointer is good only while it does. Looking up
  // by id keeps a job that was removed and added again under the same name from being taken for
  // the old one.
  auto find = [this](uint64_t id) -> TTimerDataInfo* {
    for (auto& job : TimerDataList) {
      if (job->Id == id) return job.get();
    }
    return nullptr;
  };
  // The actions run without the lock: they may take seconds or wait for the main thread,
  // and may add or remove jobs themselves.
  for (const Due& d : due) {
    {
      std::lock_guard<std::mutex> lock(DataLock);
      if (!find(d.id)) continue;  // removed by an earlier action or another thread
    }
    try {
      HandleTimer(d.name);
    } catch (...) {
      return;  // the failing job keeps its LastTime; the rest wait for the next tick
    }
    std::lock_guard<std::mutex> lock(DataLock);
    if (TTimerDataInfo* job = find(d.id)) {
      // If NowCheck raises the count from 1 to 2 while the action runs, the copy still says 1, so
      // the flag stays set and the job runs again at the next tick.
      if (job->NowCheckCount == d.now_checks) job->IsNowCheck = false;
      // Read after the action, so the interval runs from the end of one run to the start of the
      // next: a 60-second job that takes 20 seconds starts about every 80.
      job->LastTime = clock_->Now();
    }
  }
}

void TTimerHandleThread::HandleTimer(const std::string& HandleType) {
  const std::string& t = HandleType;
  if (t == "MarkAppRunTime") {
    MyStowhavenAutoApi::MarkAppRunTime();
  } else if (t == "DownloadRarDll") {
    MyStowhavenAutoApi::DownloadRarDllFile();
  } else if (t == "AotuBackup") {
    AutoBackupApi::CheckAuto();
  } else if (t == "BackupBusy") {
    AutoBackupApi::CheckBusy();
  } else if (t == "BackupIncompleted") {
    AutoBackupApi::CheckIncompleted();
  } else if (t == "RestoreBusy") {
    AutoRestoreApi::CheckBusy();
  } else if (t == "RestoreLostConn") {
    AutoRestoreApi::CheckLostConn();
  } else if (t == "RestoreIncompleted") {
    AutoRestoreApi::CheckIncompleted();
  } else if (t == "CheckForUpdate") {
    MyStowhavenAutoApi::CheckForUpdate();
  } else if (IsHookedName(t)) {
    RunAction(t);
  }
}

std::vector<std::string> TTimerHandleThread::JobNames() {
  std::vector<std::string> names;
  std::lock_guard<std::mutex> lock(DataLock);
  for (auto& job : TimerDataList) names.push_back(job->HandleType);
  return names;
}

void TTimerHandleThread::Execute() {
  while (SleepUnlessTerminated(1000)) {
    // An exception that leaves a tick must not end the loop, or the remaining jobs would stop for
    // good.
    try {
      CheckTimers();
    } catch (...) {
    }
  }
}

// ---- TMyTimerHandler ----

TMyTimerHandler::TMyTimerHandler(TimerClock* clock)
    : TimerHandleThread(std::make_shared<TTimerHandleThread>(clock)) {}

TMyTimerHandler::~TMyTimerHandler() { StopRun(); }

// The shared reference keeps the thread object alive through a forwarded call even if StopRun
// gives up the pointer meanwhile. After StopRun the result is null, which turns StartRun into a
// no-op as well: a stopped handler cannot be started again.
std::shared_ptr<TTimerHandleThread> TMyTimerHandler::Thread() {
  std::lock_guard<std::mutex> lock(run_mu_);
  if (!IsRun.load()) return nullptr;
  return TimerHandleThread;
}

void TMyTimerHandler::AddTimer(const std::string& HandleType, int32_t SecondInterval) {
  if (auto t = Thread()) t->AddTimer(HandleType, SecondInterval);
}

void TMyTimerHandler::RemoveTimer(const std::string& HandleType) {
  if (auto t = Thread()) t->RemoveTimer(HandleType);
}

void TMyTimerHandler::NowCheck(const std::string& HandleType) {
  if (auto t = Thread()) t->NowCheck(HandleType);
}

void TMyTimerHandler::StartRun() {
  if (auto t = Thread()) t->Start();
}

void TMyTimerHandler::StopRun() {
  std::shared_ptr<TTimerHandleThread> t;
  {
    // The lock covers only the flag and the swap. Waiting with it held would deadlock against a
    // running action that calls RemoveTimer, which needs the same mutex. A second StopRun finds a
    // null pointer and does nothing.
    std::lock_guard<std::mutex> lock(run_mu_);
    IsRun.store(false);
    t.swap(TimerHandleThread);
  }
  // Ended here, so that no action is left running when the jobs are freed, whoever holds
  // the last reference.
  if (t) t->StopAndWait();
}

void TMyTimerHandler::CheckTimers() {
  if (auto t = Thread()) t->CheckTimers();
}

std::vector<std::string> TMyTimerHandler::JobNames() {
  if (auto t = Thread()) return t->JobNames();
  return {};
}

// ---- job actions ----

namespace TimerActions {
bool Set(const std::string& HandleType, std::function<void()> action) {
  if (!IsHookedName(HandleType)) return false;
  auto& a = Actions();
  std::lock_guard<std::mutex> lock(a.mu);
  // Replaces an earlier action of that name; an empty function switches the job's action off.
  a.value[HandleType] = std::move(action);
  return true;
}

void Clear() { Actions().Set({}); }
}  // namespace TimerActions

namespace MyStowhavenAutoApi {
void SetHooks(StowhavenAutoHooks hooks) { AutoHooks().Set(std::move(hooks)); }

void CheckForUpdate() {
  // Removal comes first, so a hook that throws is not tried again at the next tick.
  RemoveOwnJob("CheckForUpdate");
  Call(AutoHooks().Get().CheckForUpdate);
}

void DownloadRarDllFile() {
  RemoveOwnJob("DownloadRarDll");
  Call(AutoHooks().Get().DownloadRarDllFile);
}

void MarkAppRunTime() {
  RemoveOwnJob("MarkAppRunTime");
  Call(AutoHooks().Get().MarkAppRunTime);
}
}  // namespace MyStowhavenAutoApi

namespace AutoBackupApi {
void SetHooks(AutoBackupHooks hooks) { BackupHooks().Set(std::move(hooks)); }

void CheckAuto() {
  // One copy serves all four steps, so a SetHooks call in between cannot mix two sets. If a step
  // throws, the later ones are skipped, and the timer starts again from the first step at its next
  // tick.
  AutoBackupHooks h = BackupHooks().Get();
  Call(h.CheckLocalOnTime);
  Call(h.CheckNetworkOnTime);
  Call(h.CheckLostConn);
  Call(h.RefreshAutoSyncTime);
}

void CheckBusy() { Call(BackupHooks().Get().CheckBusy); }

void CheckIncompleted() {
  AutoBackupHooks h = BackupHooks().Get();
  // With no IsBackupPaused hook, backups count as not paused.
  if (h.IsBackupPaused && h.IsBackupPaused()) return;
  Call(h.CheckLocal);
  Call(h.CheckNetwork);
}
}  // namespace AutoBackupApi

namespace AutoRestoreApi {
namespace {
std::vector<TRestoreJobKey> Read(const std::function<std::vector<TRestoreJobKey>()>& read) {
  return read ? read() : std::vector<TRestoreJobKey>{};
}

void StartNetwork(const AutoRestoreHooks& h, const std::vector<TRestoreJobKey>& jobs) {
  if (!h.RestoreSelectNetworkItem) return;
  for (const auto& job : jobs) h.RestoreSelectNetworkItem(job);
}

// The computer id of a network source "<computer id>:<path>".
std::string SourcePcID(const std::string& restore_from) {
  // Cuts at the first colon, so "PC1:C:/data" gives "PC1"; text without a colon gives an empty id.
  size_t colon = restore_from.find(':');
  return colon == std::string::npos ? std::string() : restore_from.substr(0, colon);
}
}  // namespace

void SetHooks(AutoRestoreHooks hooks) { RestoreHooks().Set(std::move(hooks)); }

void CheckBusy() {
  AutoRestoreHooks h = RestoreHooks().Get();
  StartNetwork(h, Read(h.ReadDesBusyList));
}

void CheckLostConn() {
  AutoRestoreHooks h = RestoreHooks().Get();
  StartNetwork(h, Read(h.ReadLostConnList));
}

void CheckIncompleted() {
  AutoRestoreHooks h = RestoreHooks().Get();
  for (const auto& job : Read(h.ReadIncompletedList)) {
    // A job that is not known to be local takes the network branch, and without a ReadIsOnline
    // hook nothing starts there. A local job that has no start hook is not tried as a network job.
    if (h.ReadIsLocal && h.ReadIsLocal(job)) {
      if (h.RestoreSelectLocalItem) h.RestoreSelectLocalItem(job);
    } else if (h.ReadIsOnline && h.ReadIsOnline(SourcePcID(job.RestoreFrom))) {
      if (h.RestoreSelectNetworkItem) h.RestoreSelectNetworkItem(job);
    }
  }
}
}  // namespace AutoRestoreApi

}  // namespace stow::core
