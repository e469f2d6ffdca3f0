/*
 * Connects the restore code to start-up, shut-down and the other layers. FillClientLayerSteps lets
 * each layer fill its part of the step table; FillRestoreSteps stores lambdas there, and nothing
 * of restore is created until the table's owner calls them. CreateRestoreInfo has to run before
 * the reading steps, because it installs the hooks through which loaded data is shown. At
 * shut-down StopRestoreThreads comes before FreeRestoreInfo, which removes the hooks and then
 * deletes the objects. The hook functions in between translate between this layer's types and
 * those of the others.
 */
#include "restore/restore_steps.h"

#include <vector>

#include "backup/backup_events.h"
#include "backup/backup_log_actions.h"
#include "backup/backup_model.h"
#include "backup/backup_steps.h"
#include "backup/network_backup_steps.h"
#include "core/daily_log.h"
#include "core/timer.h"
#include "core/web_report.h"
#include "network/network_events.h"
#include "network/network_steps.h"
#include "network/peer_model.h"
#include "network/relay_msgs.h"
#include "network/search_master.h"
#include "network/tcp_conn.h"
#include "restore/ops/restore_down_ops.h"
#include "restore/ops/restore_explorer_ops.h"
#include "restore/ops/restore_show_ops.h"
#include "restore/workers/preview_request.h"
#include "restore/workers/restore_explorer.h"
#include "restore/workers/restore_pipeline.h"
#include "restore/engines/restore_conn_cache.h"
#include "restore/queue/restore_queue.h"
#include "restore/state/restore_model.h"
#include "restore/state/restore_xml.h"
#include "storage/cloud_steps.h"
#include "faces/main_faces.h"
#include "faces/restore_faces.h"

namespace stow::restore {

namespace {

// ---- the start-up load: the readers have filled the model; these show it ----

void ShowReadRestoreDown(const TRestoreDownReadParams& p) {
  // Takes the common base class, so local and network jobs share one list of setters. Update comes
  // last because it works on the values set before it.
  auto fill = [&p](TRestoreDownReadHandle& h) {
    h.SetIsFile(p.IsFile);
    h.SetIsCompleted(p.IsCompleted);
    h.SetOwnerName(p.OwnerName);
    h.SetSpaceInfo(p.FileCount, p.FileSize, p.CompletedSize);
    h.SetDeletedInfo(p.IsDeleted, p.EditionNum);
    h.SetEncryptInfo(p.IsEncrypt, p.Password);
    h.SetSavePath(p.SavePath);
    h.Update();
  };
  if (p.IsLocal) {
    TRestoreDownReadLocalHandle h(p.RestorePath, p.OwnerPcID, p.RestoreFrom);
    fill(h);
  } else {
    // Shown offline until the computer announces itself.
    TRestoreDownReadNetworkHandle h(p.RestorePath, p.OwnerPcID, p.RestoreFrom);
    // Has to precede fill, which ends with Update; set afterwards, the flag would come too late.
    h.SetIsOnline(false);
    fill(h);
  }
}

// The reader has put the limit into the model; the handle shows it (and writes the same
// values again).
void ShowReadSpeedLimit() {
  TRestoreSpeedLimitReadHandle h(RestoreSpeedInfoReadUtil::getIsLimit());
  h.SetLimitInfo(RestoreSpeedInfoReadUtil::getLimitType(), RestoreSpeedInfoReadUtil::getLimitValue());
  h.Update();
}

// Each callback builds a handle, runs it and drops it within the call, so nothing of the loaded
// record is kept here.
RestoreXmlReadHooks MakeXmlReadHooks() {
  RestoreXmlReadHooks h;
  h.RestoreDownRead = &ShowReadRestoreDown;
  h.RestoreDesRead = [](const std::string& des) { TRestoreDesReadLocalHandle(des).Update(); };
  h.RestoreItemRead = [](const TRestoreAddParams& p) { TRestoreItemReadLocalHandle(p).Update(); };
  h.RestoreSpeedRead = &ShowReadSpeedLimit;
  return h;
}

// ---- the timer's automatic checks ----

std::vector<core::TRestoreJobKey> ToJobKeys(const TRestoreKeyItemList& list) {
  std::vector<core::TRestoreJobKey> keys;
  keys.reserve(list.size());
  // The key's fields are filled by position and all hold strings, so this order has to follow the
  // declaration of TRestoreJobKey; a swap would compile unnoticed. The strings are copied, so the
  // keys stay valid once the list is gone.
  for (const auto& k : list) keys.push_back({k->RestorePath, k->OwnerPcID, k->RestoreFrom});
  return keys;
}

core::AutoRestoreHooks MakeAutoRestoreHooks() {
  core::AutoRestoreHooks h;
  // The lists are read each time the timer calls the hook, not when it is installed, so every
  // check sees the current state of the jobs.
  h.ReadDesBusyList = [] { return ToJobKeys(RestoreDownInfoReadUtil::ReadDesBusyList()); };
  h.ReadLostConnList = [] { return ToJobKeys(RestoreDownInfoReadUtil::ReadLostConnList()); };
  h.ReadIncompletedList = [] { return ToJobKeys(RestoreDownInfoReadUtil::ReadIncompletedList()); };
  h.ReadIsLocal = [](const core::TRestoreJobKey& k) {
    return RestoreDownInfoReadUtil::ReadIsLocal(k.RestorePath, k.OwnerPcID, k.RestoreFrom);
  };
  h.ReadIsOnline = [](const std::string& pc_id) { return network::MyNetPcInfoReadUtil::ReadIsOnline(pc_id); };
  h.RestoreSelectNetworkItem = [](const core::TRestoreJobKey& k) {
    RestoreDownUserApi::RestoreSelectNetworkItem(k.RestorePath, k.OwnerPcID, k.RestoreFrom);
  };
  h.RestoreSelectLocalItem = [](const core::TRestoreJobKey& k) {
    RestoreDownUserApi::RestoreSelectLocalItem(k.RestorePath, k.OwnerPcID, k.RestoreFrom);
  };
  return h;
}

// ---- the backup side ----

backup::LocalRestoreHooks MakeLocalRestoreHooks() {
  // These are plain function addresses: the backup side calls the restore operations directly, on
  // whatever thread it happens to be running.
  backup::LocalRestoreHooks h;
  h.AddLocalDes = &RestoreDesAppApi::AddLocalItem;
  h.RemoveLocalDes = &RestoreDesAppApi::RemoveLocalItem;
  h.AddLocalItem = &RestoreItemAppApi::AddLocalItem;
  h.RemoveLocalItem = &RestoreItemAppApi::RemoveLocalItem;
  return h;
}

backup::BackupLogRestoreHooks MakeBackupLogRestoreHooks() {
  backup::BackupLogRestoreHooks h;
  h.PreviewLocal = &RestorePreviewUserApi::PreviewLocal;
  h.PreviewNetwork = &RestorePreviewUserApi::PreviewNetwork;
  h.AddLocalItem = &RestoreDownUserApi::AddLocalItem;
  h.AddNetworkItem = &RestoreDownUserApi::AddNetworkItem;
  return h;
}

// The relay and network-event hook structs are shared with the other layers: only the
// restore fields change. The answers to a restore back-connection ("nb_rbcb", "nb_rbce")
// go to the restore connection cache.
void SetRestoreHooks(bool install) {
  // With install false each setter receives an empty struct, which takes the restore functions out
  // of the other layers before their objects are deleted.
  SetRestoreXmlReadHooks(install ? MakeXmlReadHooks() : RestoreXmlReadHooks{});
  core::AutoRestoreApi::SetHooks(install ? MakeAutoRestoreHooks() : core::AutoRestoreHooks{});
  backup::SetLocalRestoreHooks(install ? MakeLocalRestoreHooks() : backup::LocalRestoreHooks{});
  backup::SetBackupLogRestoreHooks(install ? MakeBackupLogRestoreHooks() : backup::BackupLogRestoreHooks{});
  SetRestoreHintHooks(install ? RestoreHintHooks{&ui::MyHintAppApi::ShowRestoring, &ui::MyHintAppApi::ShowRestoreCompelted}
                              : RestoreHintHooks{});

  // Works on a copy of the current hooks and writes the whole struct back, so fields set by other
  // layers survive.
  network::RelayMsgHooks relay = network::GetRelayMsgHooks();
  // The six restore fields are cleared in either case. Removal needs nothing more, and an install
  // fills them again below.
  relay.RestoreDesAddNetwork = nullptr;
  relay.RestoreDesRemoveNetwork = nullptr;
  relay.RestoreItemAddNetwork = nullptr;
  relay.RestoreItemRemoveNetwork = nullptr;
  relay.RestoreBackConnBusy = nullptr;
  relay.RestoreBackConnError = nullptr;
  if (install) {
    // The cache outlives the relay link: the network threads stop before it is freed.
    relay.RestoreBackConnBusy = [](const std::string& pc_id) {
      // The lambda captures nothing and reads the global on each call, so it finds null once the
      // cache has been freed.
      if (MyRestoreDownConnectHandler) MyRestoreDownConnectHandler->BackConnBusy(pc_id);
    };
    relay.RestoreBackConnError = [](const std::string& pc_id) {
      if (MyRestoreDownConnectHandler) MyRestoreDownConnectHandler->BackConnError(pc_id);
    };
    relay.RestoreDesAddNetwork = &RestoreDesAppApi::AddNetworkItem;
    relay.RestoreDesRemoveNetwork = &RestoreDesAppApi::RemoveNetworkItem;
    relay.RestoreItemAddNetwork = &RestoreItemAppApi::AddNetworkItem;
    relay.RestoreItemRemoveNetwork = &RestoreItemAppApi::RemoveNetworkItem;
  }
  network::SetRelayMsgHooks(std::move(relay));

  // Changes three fields in place and leaves the other network events alone; install is captured
  // by value.
  network::ChangeNetworkEventHooks([install](network::NetworkEventHooks& events) {
    events.RestoreSetPcOnline = install ? &RestoreDownAppApi::SetPcOnline : nullptr;
    events.CheckPcOnlineRestore = install ? &RestoreDownAppApi::CheckPcOnlineRestore : nullptr;
    events.RestoreDesSetPcOffline = install ? &RestoreDesAppApi::SetPcOffline : nullptr;
  });
}

// The restore connection cache stops first at shut-down, so that no queue worker waits on
// a connection while its queue stops.
void StopRestoreConnectionCache() {
  if (MyRestoreDownConnectHandler) MyRestoreDownConnectHandler->StopRun();
}

// Takes the pointer by reference so that the global itself becomes null and later null tests see
// it. A queue that was never created is fine, since deleting null does nothing.
template <class T>
void FreeQueue(T*& queue) {
  delete queue;
  queue = nullptr;
}

}  // namespace

// Registers one maker for each kind of queue. A maker returns a new operator on every call and
// hands over its ownership, so queues do not share one. This runs before the queues are
// constructed, so a maker is in place by the time a queue exists.
void WireRestoreQueues() {
  SetRestoreFileOperatorMaker(TRestoreQueueKind::Down, [] { return std::make_unique<TRestoreDownFileOperator>(); });
  SetRestoreFileOperatorMaker(TRestoreQueueKind::Explorer,
                              [] { return std::make_unique<TRestoreExplorerFileOperator>(); });
  SetRestoreFileOperatorMaker(TRestoreQueueKind::Search, [] { return std::make_unique<TRestoreSearchFileOperator>(); });
  SetRestoreFileOperatorMaker(TRestoreQueueKind::Preview,
                              [] { return std::make_unique<TRestorePreviewFileOperator>(); });
}

void FillRestoreSteps(core::TStowhavenSteps& steps) {
  steps.CreateRestoreInfo = [] {
    // The model comes first, as the queues and hooks created below work with it.
    CreateMyRestoreDownInfo();
    // Before the queues: their workers ask it for connections.
    if (!MyRestoreDownConnectHandler) MyRestoreDownConnectHandler = new TMyRestoreDownConnectHandler;
    WireRestoreQueues();
    MyRestoreDownHandler = new TMyRestoreDownHandler;
    MyRestoreExplorerHandler = new TMyRestoreExplorerHandler;
    MyRestoreSearchHandler = new TMyRestoreSearchHandler;
    MyRestorePreviewHandler = new TMyRestorePreviewHandler;
    // Hooks are installed last because they let other layers call in, and by now the model, the
    // cache and the queues all exist.
    SetRestoreHooks(true);
    // The listener stops before the cache is freed, so the cache outlives every call.
    network::AcceptDispatch::SetHandler(network::ConnType::kRestore, [](std::unique_ptr<platform::TcpSocket> socket) {
      // With a cache the socket's ownership moves to it. Without one the connection is closed
      // here, and a null socket is left alone.
      if (MyRestoreDownConnectHandler)
        MyRestoreDownConnectHandler->AddBackConn(std::move(socket));
      else if (socket)
        socket->Close();
    });
  };
  steps.ReadRestoreShowInfo = [] { TRestoreShowXmlReadHandle().Update(); };
  steps.ReadRestoreDownInfo = [] {
    // A state file that cannot be read is logged and start-up goes on. Only exceptions derived
    // from std::exception are caught.
    try {
      TMyRestoreDownReadXml().Update();
    } catch (const std::exception& e) {
      core::WriteLog(std::string("State file: restore jobs could not be read: ") + e.what());
    }
    // Interrupted local restores resume at every start, also after a failed load.
    RestoreDownAppApi::CheckLocalRestoreOnline();
  };
  steps.StopRestoreThreads = [] {
    StopRestoreConnectionCache();
    // The base class pointers let one loop stop all four queues, and those that were never created
    // are skipped. The objects remain in place until FreeRestoreInfo.
    for (TMyRestoreHandler* queue : std::vector<TMyRestoreHandler*>{
             MyRestoreExplorerHandler, MyRestoreSearchHandler, MyRestoreDownHandler, MyRestorePreviewHandler}) {
      if (queue) queue->StopRun();
    }
  };
  steps.FreeRestoreInfo = [] {
    // Undoes CreateRestoreInfo in exact reverse order: hooks, queues, connection cache, model. The
    // queues go before the cache because their workers ask it for connections. The handler for
    // accepted connections stays registered, so its null test matters from here on.
    SetRestoreHooks(false);
    FreeQueue(MyRestorePreviewHandler);
    FreeQueue(MyRestoreSearchHandler);
    FreeQueue(MyRestoreExplorerHandler);
    FreeQueue(MyRestoreDownHandler);
    delete MyRestoreDownConnectHandler;
    MyRestoreDownConnectHandler = nullptr;
    FreeMyRestoreDownInfo();
  };
}

// The single entry that fills the step table for network, backup, storage and restore. The calls
// only store functions; the steps themselves run later.
void FillClientLayerSteps(core::TStowhavenSteps& steps) {
  network::FillNetworkSteps(steps);
  backup::FillBackupSteps(steps);
  backup::FillNetworkBackupSteps(steps);
  storage::FillCloudSteps(steps);
  InstallCloudPreviewHooks();
  FillRestoreSteps(steps);
  // The question is asked anew at each call of the hook, so the answer follows later changes to
  // the backup items.
  network::SetLocalBackupExistHook([] { return backup::DesItemInfoReadUtil::ReadIsExistLocalBackup(); });
  // The current usage hooks are fetched, extended and set again, so hooks that others have
  // installed are kept.
  core::UsageReportHooks usage = core::UsageReport::GetHooks();
  backup::AddBackupUsageHooks(usage);
  core::UsageReport::SetHooks(usage);
}

}  // namespace stow::restore
