#pragma once
// The core object: it owns every application-wide object from start-up to shut-down. Its
// constructor runs the creation steps in their fixed order, reloads the saved state (or sets
// first-run defaults), schedules the three one-shot jobs and starts the timer; its destructor
// stops every thread before it frees any object, and frees the XML writer queue last but one.
//
// The objects of networking, backup, storage and restore are created, reloaded, stopped and
// freed through named steps that those layers fill in before the core is constructed; a step
// left empty does nothing. The order of the steps is this file's.
#include <functional>
#include <string>
#include <vector>

#include "core/update_check.h"

namespace stow::core {

// Program-wide texts of the entry routine.
extern std::string ProductVariant;     // "Normal"
extern std::string LastArgument;       // the last command-line argument
extern std::string BackupAnalyzeText;  // read from the state file at start, sent in the usage report

struct TStowhavenSteps {
  using Step = std::function<void()>;
  // Creation, after the settings objects, the XML document and queue, the UI queue and the timer.
  Step CreateSpeedMeter;  // before the timer
  Step CreateBackupInfo;
  Step CreateCloudInfo;
  Step CreateRestoreInfo;
  Step CreateNetworkInfo;
  Step LoadSettings;  // the settings window loads the settings file and applies it once
  Step StartSearchMaster;
  // Reload of a state file that exists.
  Step ReadMyPcInfo;
  Step ReadNetworkInfo;
  Step ReadBackupInfo;
  Step ReadCloudInfo;
  Step ReadRestoreShowInfo;
  Step ReadRestoreDownInfo;
  Step ReadBackupMaxAnalyze;
  // First run (no state file).
  Step FirstSetMyPcInfo;
  Step FirstSetNetworkMode;
  // Stopping threads, in order around the core's own queue and timer.
  Step StopNetworkThreads;  // bring-up, listener, contact pools, relay client and server
  Step StopBackupThreads;   // connection pool, backup engine, log engine
  Step StopCloudThreads;    // storage request handler
  Step StopRestoreThreads;  // connection cache, explorer, search, down, preview handlers
  Step StopSpeedMeter;
  // Freeing.
  Step FreeNetworkInfo;
  Step FreeRestoreInfo;
  Step FreeCloudInfo;
  Step FreeBackupInfo;
  Step FreeSpeedMeter;  // after the timer
  // Tells the user what the update check found; runs on the main thread.
  std::function<void(const UpdateCheckResult&)> ShowUpdateResult;
  // What the main window asks after the core exists: is this computer logged in, and
  // entering LAN mode when it is not.
  std::function<bool()> ReadIsLogin;
  Step EnterLan;
};

// The steps in force; fill them before constructing TStowhaven.
TStowhavenSteps& StowhavenSteps();

class TStowhaven {
 public:
  // Never throws: a failing creation step ends creation and the program runs with what exists.
  TStowhaven();
  // Never throws: a failing stop step ends shut-down (the watchdog of the caller still ends the process).
  ~TStowhaven();
  TStowhaven(const TStowhaven&) = delete;
  TStowhaven& operator=(const TStowhaven&) = delete;
};

class TStowhavenCreate {
 public:
  void Update();

  void CreateSettingInfo();
  void CreateXmlInfo();
  void CreateFaceChange();
  void CreateTimer();
  void CreateBackupInfo();
  void CreateCloudInfo();
  void CreateRestoreInfo();
  void CreateNetworkInfo();
  void LoadSettings();
  void ReadXmlInfo();
  void StartSearchMaster();
  void AddMarkAppRunTimeTimer();
  void AddDownloadRarDllTimer();
  void AddCheckForUpdateTimer();
  void StartTimer();
};

class TStowhavenDestory {
 public:
  void Update();

  void StopThreads();
  void FreeNetworkInfo();
  void FreeRestoreInfo();
  void FreeCloudInfo();
  void FreeBackupInfo();
  void FreeTimer();
  void FreeFaceChange();
  void FreeXmlChange();
  void FreeSettingInfo();
};

// Reload of the saved state, or first-run defaults when there is no state file.
class TMyXmlReadHandle {
 public:
  void Update();

  void ReadMyPcInfo();
  void ReadNetworkInfo();
  void ReadBackupInfo();
  void ReadCloudInfo();
  void ReadRestoreShowInfo();
  void ReadRestoreDownInfo();
  void ReadBackupMaxAnalyze();
  void FirstSetMyPcInfo();
  void FirstSetNetworkMode();
};

// Points the one-shot jobs "CheckForUpdate", "DownloadRarDll" and "MarkAppRunTime" at their
// actions: StartUpdateCheck, one log line and nothing else (the archive library ships with
// the program), and the usage report.
void InstallStowhavenAutoHooks();

// Starts the update check on its worker thread, once: a later call does nothing while the
// worker exists. Its result goes to StowhavenSteps().ShowUpdateResult (as it stood at
// this call) through the dispatcher.
void StartUpdateCheck();
// Stops the update check's worker, waits for it and frees it; shut-down calls it once
// the timer has stopped.
void FreeUpdateCheck();

// For diagnostics and tests: the names of the steps run so far by the last start-up and
// shut-down, in order.
std::vector<std::string> StowhavenTrace();

}  // namespace stow::core
