/*
 * Builds the program-wide objects in a fixed order, reloads saved state or runs the first-run
 * steps, starts the timer, and later takes it all down again. TStowhaven's constructor and
 * destructor each hand over to a temporary object whose Update is the list of steps. Other layers
 * join in through the function slots of StowhavenSteps(), which are looked up when their step
 * runs. Run and Guarded call those slots and note each name in a mutex-guarded trace. Timer jobs
 * reach the update check through hooks set just before the timer starts, and its single worker
 * sits behind a mutex of its own.
 */
#include "core/stowhaven.h"

#include <memory>
#include <mutex>

#include "core/change_queue.h"
#include "core/daily_log.h"
#include "core/main_thread.h"
#include "core/system_integration.h"
#include "core/timer.h"
#include "core/web_report.h"
#include "core/xml_state.h"
#include "platform/env.h"

namespace stow::core {

std::string ProductVariant;
std::string LastArgument;
std::string BackupAnalyzeText;

namespace {

std::mutex g_trace_mu;
std::vector<std::string> g_trace;

// Guards the pointer below. A non-null pointer means the check was started, even if its work is
// long done, and it stays so until FreeUpdateCheck empties it.
std::mutex g_update_mu;
std::unique_ptr<TUpdateCheckThread> g_update_check;

void Trace(const char* step) {
  std::lock_guard<std::mutex> lock(g_trace_mu);
  g_trace.emplace_back(step);
}

// Runs a step that a later layer filled in; an empty one does nothing.
void Run(const char* name, const TStowhavenSteps::Step& step) {
  // Noted before the call, so an empty step still appears in the trace and a step that throws has
  // already left its name.
  Trace(name);
  if (step) step();
}

// A step whose failure must not stop the next one.
void Guarded(const char* name, const TStowhavenSteps::Step& step) {
  try {
    Run(name, step);
  } catch (...) {
  }
}

}  // namespace

// Built on the first call and handed out by reference, so a slot filled late still counts for any
// step that has not run yet. There is no lock here: fill the slots before other threads use them.
TStowhavenSteps& StowhavenSteps() {
  static TStowhavenSteps steps;
  return steps;
}

std::vector<std::string> StowhavenTrace() {
  std::lock_guard<std::mutex> lock(g_trace_mu);
  return g_trace;
}

TStowhaven::TStowhaven() {
  {
    // Cleared at start-up but not at shut-down, so the trace holds one start-up followed by its
    // own shut-down.
    std::lock_guard<std::mutex> lock(g_trace_mu);
    g_trace.clear();
  }
  try {
    // A throw from an unguarded step skips everything after it. If CreateCloudInfo throws, for
    // example, the restore and network objects, the settings, the reload and the timer start are
    // all left out, while the objects already made stay.
    TStowhavenCreate().Update();
  } catch (...) {
  }
}

TStowhaven::~TStowhaven() {
  // An exception leaving a destructor would end the process through std::terminate, so it is
  // caught here.
  try {
    TStowhavenDestory().Update();
  } catch (...) {
  }
}

// ---- creation ----

void TStowhavenCreate::Update() {
  // CreateTimer has to precede the three Add steps, which use MyTimerHandler without a null test.
  // The reload follows the Create steps so that its slots find their objects, and the timer starts
  // last, after the reload.
  CreateSettingInfo();
  CreateXmlInfo();
  CreateFaceChange();
  CreateTimer();
  CreateBackupInfo();
  CreateCloudInfo();
  CreateRestoreInfo();
  CreateNetworkInfo();
  LoadSettings();
  ReadXmlInfo();
  StartSearchMaster();
  AddMarkAppRunTimeTimer();
  AddDownloadRarDllTimer();
  AddCheckForUpdateTimer();
  StartTimer();
}

void TStowhavenCreate::CreateSettingInfo() {
  Trace("CreateSettingInfo");
  CloudSafeSettingInfo = new TCloudSafeSettingInfo;
  ApplicationSettingInfo = new TApplicationSettingInfo;
  HintSettingInfo = new THintSettingInfo;
}

void TStowhavenCreate::CreateXmlInfo() {
  Trace("CreateXmlInfo");
  try {
    // Loads "MyInfo.dat" (or its backup) and ensures the root element.
    MyXmlUtil::LoadXml();
  } catch (...) {
  }
  // Outside the try, so the change queue exists even when loading the document threw.
  MyXmlChange = new TMyXmlChange;
}

void TStowhavenCreate::CreateFaceChange() {
  Trace("CreateFaceChange");
  MyFaceChange = new TMyFaceChange;
}

void TStowhavenCreate::CreateTimer() {
  // The slot and the timer share one trace entry, "CreateTimer"; there is no separate name for the
  // speed meter here.
  Run("CreateTimer", StowhavenSteps().CreateSpeedMeter);
  MyTimerHandler = new TMyTimerHandler;
  TimerActions::Set("SaveXml", [] { MyXmlSaveAutoApi::SaveNow(); });
}

void TStowhavenCreate::CreateBackupInfo() { Run("CreateBackupInfo", StowhavenSteps().CreateBackupInfo); }
void TStowhavenCreate::CreateCloudInfo() { Run("CreateCloudInfo", StowhavenSteps().CreateCloudInfo); }
void TStowhavenCreate::CreateRestoreInfo() { Run("CreateRestoreInfo", StowhavenSteps().CreateRestoreInfo); }
void TStowhavenCreate::CreateNetworkInfo() { Run("CreateNetworkInfo", StowhavenSteps().CreateNetworkInfo); }
// Guarded, unlike the Create steps above: if the settings cannot be loaded, the reload and the
// timer still go ahead.
void TStowhavenCreate::LoadSettings() { Guarded("LoadSettings", StowhavenSteps().LoadSettings); }

void TStowhavenCreate::ReadXmlInfo() {
  Trace("ReadXmlInfo");
  // The reload steps are guarded one by one inside; this try covers what lies between them, such
  // as the file check that picks the branch.
  try {
    TMyXmlReadHandle().Update();
  } catch (...) {
  }
}

void TStowhavenCreate::StartSearchMaster() { Run("StartSearchMaster", StowhavenSteps().StartSearchMaster); }

void TStowhavenCreate::AddMarkAppRunTimeTimer() {
  Trace("AddMarkAppRunTimeTimer");
  MyTimerHandler->AddTimer("MarkAppRunTime", 30);
}

void TStowhavenCreate::AddDownloadRarDllTimer() {
  Trace("AddDownloadRarDllTimer");
  MyTimerHandler->AddTimer("DownloadRarDll", 10);
}

void TStowhavenCreate::AddCheckForUpdateTimer() {
  Trace("AddCheckForUpdateTimer");
  MyTimerHandler->AddTimer("CheckForUpdate", 5);
}

void TStowhavenCreate::StartTimer() {
  Trace("StartTimer");
  // Set before the timer runs, so that a job falling due finds its action in place.
  InstallStowhavenAutoHooks();
  MyTimerHandler->StartRun();
}

void InstallStowhavenAutoHooks() {
  StowhavenAutoHooks hooks;
  hooks.CheckForUpdate = [] { StartUpdateCheck(); };
  // The archive library ships with the program: nothing is downloaded.
  hooks.DownloadRarDllFile = [] { WriteLog("Archive library download skipped: the library ships with the program"); };
  hooks.MarkAppRunTime = [] { UsageReport::Send(); };
  MyStowhavenAutoApi::SetHooks(hooks);
}

void StartUpdateCheck() {
  // Copied into the worker's callback, so a slot changed after this call does not affect a check
  // already started.
  auto show = StowhavenSteps().ShowUpdateResult;
  std::lock_guard<std::mutex> lock(g_update_mu);
  if (g_update_check) return;
  g_update_check = std::make_unique<TUpdateCheckThread>([show](const UpdateCheckResult& result) {
    // The inner lambda borrows result and show by reference, so it must have run before Invoke
    // returns.
    if (show) Dispatcher()->Invoke([&] { show(result); });
  });
  g_update_check->Start();
}

void FreeUpdateCheck() {
  std::unique_ptr<TUpdateCheckThread> worker;
  {
    // The swap empties the global, so a second call finds null and does nothing. A
    // StartUpdateCheck after it would start a new worker, which is why the timer must be stopped
    // first.
    std::lock_guard<std::mutex> lock(g_update_mu);
    worker.swap(g_update_check);
  }
  // Joined outside the lock: a stop ends a fetch in progress within about a second.
  worker.reset();
}

// ---- reload ----

void TMyXmlReadHandle::Update() {
  // The choice rests on the file being on disk, not on whether it loaded. Each step of the chosen
  // branch is guarded, so one failing part of the state does not keep the others from being read.
  if (platform::CurrentEnv()->FileExists(MyXmlUtil::getXmlPath())) {
    ReadMyPcInfo();
    ReadNetworkInfo();
    ReadBackupInfo();
    ReadCloudInfo();
    ReadRestoreShowInfo();
    ReadRestoreDownInfo();
    ReadBackupMaxAnalyze();
  } else {
    FirstSetMyPcInfo();
    FirstSetNetworkMode();
  }
}

void TMyXmlReadHandle::ReadMyPcInfo() { Guarded("ReadMyPcInfo", StowhavenSteps().ReadMyPcInfo); }
void TMyXmlReadHandle::ReadNetworkInfo() { Guarded("ReadNetworkInfo", StowhavenSteps().ReadNetworkInfo); }
void TMyXmlReadHandle::ReadBackupInfo() { Guarded("ReadBackupInfo", StowhavenSteps().ReadBackupInfo); }
void TMyXmlReadHandle::ReadCloudInfo() { Guarded("ReadCloudInfo", StowhavenSteps().ReadCloudInfo); }
void TMyXmlReadHandle::ReadRestoreShowInfo() { Guarded("ReadRestoreShowInfo", StowhavenSteps().ReadRestoreShowInfo); }
void TMyXmlReadHandle::ReadRestoreDownInfo() { Guarded("ReadRestoreDownInfo", StowhavenSteps().ReadRestoreDownInfo); }
void TMyXmlReadHandle::ReadBackupMaxAnalyze() {
  Guarded("ReadBackupMaxAnalyze", StowhavenSteps().ReadBackupMaxAnalyze);
}
void TMyXmlReadHandle::FirstSetMyPcInfo() { Guarded("FirstSetMyPcInfo", StowhavenSteps().FirstSetMyPcInfo); }
void TMyXmlReadHandle::FirstSetNetworkMode() {
  Guarded("FirstSetNetworkMode", StowhavenSteps().FirstSetNetworkMode);
}

// ---- shut-down ----

void TStowhavenDestory::Update() {
  // Every thread is stopped before the first object is freed, since a running thread could still
  // use it. The Free steps then mirror the creation order exactly, from the network objects back
  // to the settings objects.
  StopThreads();
  FreeNetworkInfo();
  FreeRestoreInfo();
  FreeCloudInfo();
  FreeBackupInfo();
  FreeTimer();
  FreeFaceChange();
  FreeXmlChange();
  FreeSettingInfo();
}

void TStowhavenDestory::StopThreads() {
  Run("StopNetworkThreads", StowhavenSteps().StopNetworkThreads);
  Trace("StopFaceChange");
  if (MyFaceChange) MyFaceChange->StopThread();
  Trace("StopTimer");
  if (MyTimerHandler) MyTimerHandler->StopRun();
  FreeUpdateCheck();  // the timer started it
  Run("StopBackupThreads", StowhavenSteps().StopBackupThreads);
  Run("StopCloudThreads", StowhavenSteps().StopCloudThreads);
  Run("StopRestoreThreads", StowhavenSteps().StopRestoreThreads);
  Run("StopSpeedMeter", StowhavenSteps().StopSpeedMeter);
}

void TStowhavenDestory::FreeNetworkInfo() { Run("FreeNetworkInfo", StowhavenSteps().FreeNetworkInfo); }
void TStowhavenDestory::FreeRestoreInfo() { Run("FreeRestoreInfo", StowhavenSteps().FreeRestoreInfo); }
void TStowhavenDestory::FreeCloudInfo() { Run("FreeCloudInfo", StowhavenSteps().FreeCloudInfo); }
void TStowhavenDestory::FreeBackupInfo() { Run("FreeBackupInfo", StowhavenSteps().FreeBackupInfo); }

void TStowhavenDestory::FreeTimer() {
  Trace("FreeTimer");
  // Deleting null does nothing, so this also works after a start-up that ended before the timer
  // was made. The speed meter goes after the timer because it was created before it.
  delete MyTimerHandler;
  MyTimerHandler = nullptr;
  Run("FreeSpeedMeter", StowhavenSteps().FreeSpeedMeter);
}

void TStowhavenDestory::FreeFaceChange() {
  Trace("FreeFaceChange");
  // Faces still queued are freed without running.
  delete MyFaceChange;
  MyFaceChange = nullptr;
}

void TStowhavenDestory::FreeXmlChange() {
  Trace("FreeXmlChange");
  // Stopped here and not in StopThreads, so that changes queued by the earlier stop and free steps
  // are still carried out.
  if (MyXmlChange) MyXmlChange->StopThread();  // runs every XML change still queued first
  delete MyXmlChange;
  MyXmlChange = nullptr;
}

void TStowhavenDestory::FreeSettingInfo() {
  Trace("FreeSettingInfo");
  delete HintSettingInfo;
  HintSettingInfo = nullptr;
  delete CloudSafeSettingInfo;
  CloudSafeSettingInfo = nullptr;
  delete ApplicationSettingInfo;
  ApplicationSettingInfo = nullptr;
}

}  // namespace stow::core
