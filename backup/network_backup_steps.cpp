#include "backup/network_backup_steps.h"

#include <algorithm>
#include <set>
#include <string>

#include "backup/backup_conn_pool.h"
#include "backup/backup_events.h"
#include "backup/backup_item_api.h"
#include "backup/backup_model.h"
#include "backup/backup_run.h"
#include "backup/network_backup_run.h"
#include "core/shared_helpers.h"
#include "network/network_events.h"
#include "network/peer_model.h"
#include "network/relay_msgs.h"
#include "network/tcp_conn.h"

namespace stow::backup {

namespace {

bool ReadDestinationPcIDs(std::set<std::string>& PcIDs) {
  for (const std::string& des : DesItemInfoReadUtil::ReadNetworkDesList())
    if (!DesItemInfoReadUtil::ReadBackupList(des).empty()) PcIDs.insert(core::NetworkDesItemUtil::getPcID(des));
  return true;
}

// The hooks structs are shared with the other layers: only the backup fields change.
void SetNetworkBackupHooks(bool install) {
  network::RelayMsgHooks relay = network::GetRelayMsgHooks();
  relay.AddNetworkDes = nullptr;
  relay.ReadDesHasBackup = nullptr;
  relay.ReadDesHasItem = nullptr;
  relay.RemoveNetworkDes = nullptr;
  relay.SetNetworkAvailableSpace = nullptr;
  relay.BackupBackConnBusy = nullptr;
  relay.BackupBackConnError = nullptr;
  if (install) {
    relay.AddNetworkDes = &DesItemAppApi::AddNetworkItem;
    relay.ReadDesHasBackup = &BackupItemInfoReadUtil::ReadExistBackup;
    relay.ReadDesHasItem = [](const std::string& des, const std::string& path) {
      const std::vector<std::string> items = DesItemInfoReadUtil::ReadBackupList(des);
      return std::find(items.begin(), items.end(), path) != items.end();
    };
    relay.RemoveNetworkDes = &DesItemUserApi::RemoveNetworkItem;
    relay.SetNetworkAvailableSpace = &DesItemAppApi::SetNetworkAvaialbleSpace;
    // The pool outlives the relay link: the network threads stop before it is freed.
    relay.BackupBackConnBusy = [](const std::string& pc_id) {
      if (MyBackupFileConnectHandler) MyBackupFileConnectHandler->BackConnBusy(pc_id);
    };
    relay.BackupBackConnError = [](const std::string& pc_id) {
      if (MyBackupFileConnectHandler) MyBackupFileConnectHandler->BackConnError(pc_id);
    };
  }
  network::SetRelayMsgHooks(std::move(relay));

  network::ChangeNetworkEventHooks([install](network::NetworkEventHooks& events) {
    events.SetDesPcIsOnline = nullptr;
    events.PcOnlineBackup = nullptr;
    events.LocalOnlineBackup = nullptr;
    if (install) {
      events.SetDesPcIsOnline = &DesItemAppApi::SetNetworkPcIsOnline;
      events.PcOnlineBackup = &BackupItemAppApi::PcOnlineBackup;
      events.LocalOnlineBackup = &BackupItemAppApi::LocalOnlineBackup;
    }
  });

  SetBackConnRequestHook(install ? TBackConnRequestHook(&NetworkBackConnEvent::AddItem) : nullptr);
  // A computer that holds this computer's backups keeps its pin whatever its age: a
  // stranger under its id would be sent them.
  network::SetPinKeeper(network::TPinKeeper::kDestination,
                        install ? network::TPinKeeperFunc(&ReadDestinationPcIDs) : nullptr);
}

}  // namespace

void FillNetworkBackupSteps(core::TStowhavenSteps& steps) {
  auto create = steps.CreateBackupInfo;
  steps.CreateBackupInfo = [create] {
    if (create) create();
    if (!MyBackupFileConnectHandler) MyBackupFileConnectHandler = new TMyBackupFileConnectHandler;
    SetNetworkRunFactory(&NetworkBackupUtil::CreateNetworkRun);
    SetNetworkBackupHooks(true);
    // The listener stops before the pool is freed, so the pool outlives every call.
    network::AcceptDispatch::SetHandler(network::ConnType::kBackup, [](std::unique_ptr<platform::TcpSocket> socket) {
      if (MyBackupFileConnectHandler)
        MyBackupFileConnectHandler->AddBackConn(std::move(socket));
      else if (socket)
        socket->Close();
    });
  };
  auto stop = steps.StopBackupThreads;
  steps.StopBackupThreads = [stop] {
    // The pool first: a run waiting for a connection ends, so the queue can stop.
    if (MyBackupFileConnectHandler) MyBackupFileConnectHandler->StopRun();
    if (stop) stop();
  };
  auto free_info = steps.FreeBackupInfo;
  steps.FreeBackupInfo = [free_info] {
    if (free_info) free_info();
    SetNetworkRunFactory(nullptr);
    SetNetworkBackupHooks(false);
    delete MyBackupFileConnectHandler;
    MyBackupFileConnectHandler = nullptr;
  };
}

}  // namespace stow::backup
