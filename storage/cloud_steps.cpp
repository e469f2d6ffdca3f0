/*
 * Ties the storage side into the core and network code through hooks and step functions, so that
 * those layers reach it without calling it by name. The create step builds the registry, then the
 * service, then sets the hooks and the connection handler; the free step clears the hooks before
 * it deletes the service and the registry. In between, the read step loads the stored state and
 * then sees to the stored names. MyCloudFileHandler is shared by the steps and the handler, and
 * null means that no service exists.
 */
#include "storage/cloud_steps.h"

#include "core/change_queue.h"
#include "network/network_events.h"
#include "network/peer_model.h"
#include "network/relay_msgs.h"
#include "network/tcp_conn.h"
#include "storage/cloud_file_handler.h"
#include "storage/cloud_ops.h"
#include "storage/cloud_registry.h"
#include "storage/stored_names.h"

namespace stow::storage {

namespace {

void ReadCloudPath(const std::string& cloud_path) { TCloudPathReadHandle(cloud_path).Update(); }

// Update takes no arguments, so everything it is to apply has to be set on the handle before it; a
// field added to TCloudBackupPathInfo needs its own setter call above Update.
void ReadCloudBackupPath(const std::string& cloud_path, const TCloudBackupPathInfo& item) {
  TCloudBackupPathReadHandle handle(cloud_path);
  handle.SetBackupInfo(item.BackupPath, item.OwnerID);
  handle.SetIsFile(item.IsFile);
  handle.SetSpaceInfo(item.FileCount, item.ItemSize);
  handle.SetLastBackupTime(item.LastBackupTime);
  handle.SetIsSaveDeleted(item.IsSaveDeleted);
  handle.SetEncryptInfo(item.IsEncrypted, item.Password, item.PasswordHint);
  handle.SetItemVersion(item.ItemVersion, item.SeenVersion);
  handle.SetUnsentVersion(item.UnsentVersion);
  handle.Update();
}

// The hooks structs are shared with the other layers: only the storage fields change.
void SetStorageHooks(bool install) {
  SetCloudReadHooks(install ? CloudReadHooks{&ReadCloudPath, &ReadCloudBackupPath} : CloudReadHooks{});
  CloudBackConnHooks back_conn;
  if (install) {
    back_conn.BackupConnBusy = &CloudBackConnEvent::BackupConnBusy;
    back_conn.BackupConnError = &CloudBackConnEvent::BackupConnError;
    back_conn.RestoreConnBusy = &CloudBackConnEvent::RestoreConnBusy;
    back_conn.RestoreConnError = &CloudBackConnEvent::RestoreConnError;
  }
  // Without install the struct goes in as it was built by default, so this one call both sets and
  // clears.
  SetCloudBackConnHooks(back_conn);

  // The setter takes a whole struct, so the current one is fetched, changed and put back; starting
  // from an empty one would wipe the fields of other layers.
  network::RelayMsgHooks relay = network::GetRelayMsgHooks();
  relay.CloudAddBackup = nullptr;
  relay.CloudRemoveBackup = nullptr;
  relay.AddBackConnBackup = nullptr;
  relay.AddBackConnRestore = nullptr;
  if (install) {
    relay.CloudAddBackup = [](const network::TCloudAddBackupParams& p) { MyCloudPcBackupAppApi::AddItem(p); };
    relay.CloudRemoveBackup = [](const std::string& cloud_path, const std::string& owner_id,
                                 const std::string& backup_path) {
      MyCloudPcBackupAppApi::RemoveItem(cloud_path, owner_id, backup_path);
    };
    relay.AddBackConnBackup = &MyCloudPathAppApi::AddBackConnBackup;
    relay.AddBackConnRestore = &MyCloudPathAppApi::AddBackConnRestore;
  }
  network::SetRelayMsgHooks(std::move(relay));

  network::ChangeNetworkEventHooks([install](network::NetworkEventHooks& events) {
    events.CloudPcOnline = install ? &MyCloudPcPathAppApi::PcOnline : nullptr;
  });
  // The key of an owner of data stored here is what grants its data: no bound lets it go.
  network::SetPinKeeper(network::TPinKeeper::kStoredData,
                        install ? network::TPinKeeperFunc(&MyCloudInfoReadUtil::ReadStoredOwnerIDs) : nullptr);
}

}  // namespace

void FillCloudSteps(core::TStowhavenSteps& steps) {
  steps.CreateCloudInfo = [] {
    CreateMyCloudInfo();
    if (!MyCloudFileHandler) MyCloudFileHandler = new TMyCloudFileHandler;
    // Comes after the registry and the service are created, so a call through a hook finds both.
    SetStorageHooks(true);
    // The listener stops before the service is freed, so the service outlives every call.
    network::AcceptDispatch::SetHandler(network::ConnType::kCloudFileRequest,
                                        [](std::unique_ptr<platform::TcpSocket> socket) {
                                          // Without a service the socket is not passed on, and the
                                          // lambda's own unique_ptr destroys it on return.
                                          if (MyCloudFileHandler) MyCloudFileHandler->ReceiveConn(std::move(socket));
                                        });
  };
  steps.ReadCloudInfo = [] {
    // The writer thread may already run: the document is read under its lock.
    if (core::MyXmlChange) core::MyXmlChange->EnterXml();
    TMyCloudInfoReadXml().Update();
    if (core::MyXmlChange) core::MyXmlChange->LeaveXml();
    // Needs the registry that Update has just filled, and works on the disk, so it runs after the
    // document lock is released.
    StoredNamesUtil::EnsureAllItemNames();
  };
  steps.StopCloudThreads = [] {
    if (MyCloudFileHandler) MyCloudFileHandler->StopRun();
  };
  steps.FreeCloudInfo = [] {
    // Goes first: in the other order a hook could still lead into storage objects that are already
    // deleted.
    SetStorageHooks(false);
    delete MyCloudFileHandler;
    MyCloudFileHandler = nullptr;
    FreeMyCloudInfo();
  };
}

}  // namespace stow::storage
