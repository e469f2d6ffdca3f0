/*
 * Supplies the core with the backup layer's start-up and shut-down work as stored lambdas: filling
 * the steps runs none of it, and each piece runs when the core calls its step. The create steps
 * build the speed meter, the backup model and the two handlers behind global pointers; the stop
 * steps tell them to stop, and the free steps delete them and set the handler pointers to null.
 * The automatic checks read lists of item paths and hand each path to BackupSelectItem.
 */
#include "backup/backup_steps.h"

#include "backup/backup_engine.h"
#include "backup/backup_events.h"
#include "backup/backup_item_api.h"
#include "backup/backup_log_actions.h"
#include "backup/backup_model.h"
#include "backup/backup_progress_api.h"
#include "backup/backup_run.h"
#include "backup/backup_xml_read.h"
#include "backup/file_type_stats.h"
#include "core/change_queue.h"
#include "core/my_hard_disk.h"
#include "core/shared_helpers.h"
#include "core/timer.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "transfer/speed_meter.h"

namespace stow::backup {

namespace {

void SelectAll(const std::string& DesItemID, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) BackupItemUserApi::BackupSelectItem(DesItemID, path);
}

core::AutoBackupHooks MakeAutoBackupHooks() {
  core::AutoBackupHooks h;
  h.CheckLocalOnTime = [] {
    for (const std::string& des : DesItemInfoReadUtil::ReadLocaDesList()) {
      // The free space is set before this destination's items are selected, so the selection
      // follows a figure read in the same pass.
      DesItemAppApi::SetLocalAvaialbleSpace(des, core::MyHardDisk::getHardDiskFreeSize(des));
      SelectAll(des, DesItemInfoReadUtil::ReadOnTimeBackupList(des));
    }
  };
  h.CheckNetworkOnTime = [] {
    for (const std::string& des : DesItemInfoReadUtil::ReadNetworkDesList())
      SelectAll(des, DesItemInfoReadUtil::ReadOnTimeBackupList(des));
  };
  h.CheckLostConn = [] {
    for (const std::string& des : DesItemInfoReadUtil::ReadNetworkDesList())
      SelectAll(des, DesItemInfoReadUtil::ReadLostConnBackupList(des));
  };
  h.RefreshAutoSyncTime = [] { BackupItemAppApi::RefresAutoSyncTime(); };
  // Busy items come as pairs of destination and path, not as one list per destination, so
  // SelectAll does not fit here.
  h.CheckBusy = [] {
    for (const auto& key : BackupItemInfoReadUtil::ReadDesBusyList())
      BackupItemUserApi::BackupSelectItem(key->DesItem, key->BackupPath);
  };
  h.IsBackupPaused = [] { return IsBackupPause.load(); };
  h.CheckLocal = [] {
    for (const std::string& des : DesItemInfoReadUtil::ReadLocaDesList())
      SelectAll(des, DesItemInfoReadUtil::ReadIncompletedList(des));
  };
  h.CheckNetwork = [] {
    for (const std::string& des : DesItemInfoReadUtil::ReadNetworkDesList()) {
      // Incomplete items of an offline computer are passed over in this check; the on-time and
      // lost-connection hooks above select without such a test.
      if (!network::MyNetPcInfoReadUtil::ReadIsOnline(core::NetworkDesItemUtil::getPcID(des))) continue;
      SelectAll(des, DesItemInfoReadUtil::ReadIncompletedList(des));
    }
  };
  return h;
}

// The summary is read once while the state file is loaded; the writer thread may already
// run, so the document is read under its lock.
std::string ReadBackupMaxAnalyze() {
  if (core::MyXmlChange) core::MyXmlChange->EnterXml();
  std::string text;
  // An exception is swallowed so that LeaveXml is still reached; a lock left held would block the
  // writer thread. A failed read gives an empty text.
  try {
    text = TBackupMaxAnalyzeReadXml().get();
  } catch (...) {
  }
  if (core::MyXmlChange) core::MyXmlChange->LeaveXml();
  return text;
}

}  // namespace

void AddBackupUsageHooks(core::UsageReportHooks& hooks) {
  hooks.LocalBackup = [] { return DesItemInfoReadUtil::ReadLocalItemCount(); };
  hooks.NetworkBackup = [] { return DesItemInfoReadUtil::ReadNetworkItemCount(); };
  hooks.BackupAnalyze = [] { return core::BackupAnalyzeText; };
}

void FillBackupSteps(core::TStowhavenSteps& steps) {
  steps.CreateSpeedMeter = [] {
    transfer::MyRefreshSpeedHandler = new transfer::TMyRefreshSpeedHandler;
    // The action looks at the global pointer on each call instead of capturing it, so a missing
    // meter is simply skipped.
    core::TimerActions::Set("RefreshSpeed", [] {
      if (transfer::MyRefreshSpeedHandler) transfer::MyRefreshSpeedHandler->RefreshSpeed();
    });
  };
  steps.CreateBackupInfo = [] {
    CreateMyBackupInfo();
    MyBackupHandler = new TMyBackupHandler;
    // The start handle is a temporary, so the objects the run owns are destroyed before this
    // lambda returns to the queue.
    MyBackupHandler->SetRunJob([](TBackupPathInfo& job) { BackupRun::TBackupStartHandle(&job).Update(); });
    MyBackupLogHandler = new TMyBackupLogHandler;
    SetBackupEventHooks(MakeBackupEventHooks());
    core::AutoBackupApi::SetHooks(MakeAutoBackupHooks());
  };
  steps.ReadBackupInfo = [] {
    // A failed load does not stop the start: the exception ends here, and the two calls below work
    // on whatever was loaded.
    try {
      TBackupReadXmlHandle().Update();
    } catch (...) {
    }
    BackupItemAppApi::LocalOnlineBackup();
    BackupItemAppApi::AutoBackupNowCheck();
  };
  steps.ReadBackupMaxAnalyze = [] { core::BackupAnalyzeText = ReadBackupMaxAnalyze(); };
  steps.StopBackupThreads = [] {
    if (MyBackupHandler) MyBackupHandler->StopScan();
    if (MyBackupLogHandler) MyBackupLogHandler->StopScan();
  };
  steps.StopSpeedMeter = [] {
    if (transfer::MyRefreshSpeedHandler) transfer::MyRefreshSpeedHandler->StopRun();
  };
  steps.FreeBackupInfo = [] {
    // Both sets of hooks are emptied before the deletes, so they no longer lead to objects that
    // are going away. The model, created first, goes last.
    core::AutoBackupApi::SetHooks({});
    SetBackupEventHooks({});
    delete MyBackupLogHandler;
    MyBackupLogHandler = nullptr;
    delete MyBackupHandler;
    MyBackupHandler = nullptr;
    FreeMyBackupInfo();
  };
  steps.FreeSpeedMeter = [] {
    // The timer action is taken away before the meter it uses is deleted.
    core::TimerActions::Set("RefreshSpeed", nullptr);
    delete transfer::MyRefreshSpeedHandler;
    transfer::MyRefreshSpeedHandler = nullptr;
  };
}

}  // namespace stow::backup
