/*
 * Turns backup results into relay messages for other computers and hook calls for this one's
 * restore side. MakeBackupEventHooks packs the functions into a table for the backup operations.
 * Network events build a message stamped with this computer's id and pass it to an installed
 * sender, or else to the relay client while it is connected. Local events call whichever restore
 * hook is set. The sender and the hooks are shared by all threads under one mutex and are copied
 * out before use, so no callback runs while it is held.
 */
#include "backup/backup_events.h"

#include <mutex>

#include "core/date_time.h"
#include "core/shared_helpers.h"
#include "network/network_status_api.h"
#include "network/pc_info.h"
#include "network/relay_client.h"

namespace stow::backup {

namespace {

std::mutex g_mu;
BackupMsgSender g_sender;
LocalRestoreHooks g_restore;

// Returns a copy, so a callback may itself install a new sender without deadlocking on g_mu. A
// call already under way still uses the old one.
BackupMsgSender Sender() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_sender;
}

// Empty while PcInfo does not exist, so messages built that early carry an empty id.
std::string MyPcID() { return network::PcInfo ? network::PcInfo->PcID.get() : std::string(); }
std::string MyAccount() { return network::PcInfo ? network::PcInfo->Account.get() : std::string(); }

template <class T>
std::unique_ptr<T> NewMsg() {
  auto msg = std::make_unique<T>();
  msg->SetPcID(MyPcID());
  return msg;
}

// True when the message was handed on.
bool SendToAll(std::unique_ptr<core::TMsgBase> msg) {
  BackupMsgSender sender = Sender();
  // Each field is tested on its own: a sender with only SendMsgToPc set still leaves broadcasts to
  // the relay client.
  if (sender.SendMsgToAll) {
    sender.SendMsgToAll(std::move(msg));
    return true;
  }
  // Without a server connection the message is freed here, not kept for later.
  if (!network::MyClient || !network::MyClient->getIsConnServer()) return false;
  network::MyClient->SendMsgToAll(std::move(msg));
  return true;
}

// True means handed on, not delivered; an installed sender gives true whatever the link state.
bool SendToPc(const std::string& pc_id, std::unique_ptr<core::TMsgBase> msg) {
  BackupMsgSender sender = Sender();
  if (sender.SendMsgToPc) {
    sender.SendMsgToPc(pc_id, std::move(msg));
    return true;
  }
  if (!network::MyClient || !network::MyClient->getIsConnServer()) return false;
  network::MyClient->SendMsgToPc(pc_id, std::move(msg));
  return true;
}

}  // namespace

void SetBackupMsgSender(BackupMsgSender sender) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_sender = std::move(sender);
}

void SetLocalRestoreHooks(LocalRestoreHooks hooks) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_restore = std::move(hooks);
}

LocalRestoreHooks GetLocalRestoreHooks() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_restore;
}

namespace NetworkBackupEvent {

// The destination id is split over two fields: "PC1:/store" gives cloud path "/store" and DesPcID
// "PC1". As the message goes to all, DesPcID is what names the storage computer meant.
void BackupCompleted(const TBackupCompletedEventParams& Params) {
  auto msg = NewMsg<network::TNetworkBackupAddCloudMsg>();
  msg->SetCloudPath(core::NetworkDesItemUtil::getCloudPath(Params.DesItemID));
  msg->SetBackupPath(Params.SourcePath);
  msg->SetIsFile(Params.IsFile);
  msg->SetSpaceInfo(Params.FileCount, Params.FileSpce);
  // The storage computer records when the backup completed, not the model's older time.
  msg->SetLastBackupTime(core::DateTimeNow());
  msg->SetIsSaveDeleted(Params.IsSaveDeleted);
  msg->SetEncryptInfo(Params.IsEncrypted, Params.Password, Params.PasswordHint);
  msg->SetAccount(MyAccount());
  msg->DesPcID = core::NetworkDesItemUtil::getPcID(Params.DesItemID);
  SendToAll(std::move(msg));
}

void RemoveBackupItem(const std::string& DesItemID, const std::string& SourcePath) {
  auto msg = NewMsg<network::TNetworkBackupRemoveCloudMsg>();
  msg->SetCloudPath(core::NetworkDesItemUtil::getCloudPath(DesItemID));
  msg->SetBackupPath(SourcePath);
  msg->SetAccount(MyAccount());
  // Only the destination's own storage computer deletes the stored copy: another computer
  // with a storage folder of the same path must not hear of it.
  SendToPc(core::NetworkDesItemUtil::getPcID(DesItemID), std::move(msg));
}

}  // namespace NetworkBackupEvent

namespace LocalBackupEvent {

void AddDesPath(const std::string& DesPath) {
  // The hook is a copy held for the whole call, so replacing the hooks meanwhile cannot destroy it
  // while it runs. An empty one tests false and is skipped.
  if (auto hook = GetLocalRestoreHooks().AddLocalDes) hook(DesPath);
}

void BackupCompleted(const TBackupCompletedEventParams& Params) {
  network::TRestoreAddParams p;
  p.DesItemID = Params.DesItemID;
  // RemoveBackupItem passes the same constant as owner; change both together, or a removal names
  // another owner than the one the item was added under.
  p.OwnerID = kMyComputerOwner;
  p.OwnerName = kMyComputerOwner;
  p.BackupPath = Params.SourcePath;
  p.IsFile = Params.IsFile;
  p.FileCount = Params.FileCount;
  p.ItemSize = Params.FileSpce;
  // The time of this call, as in the network notice, since Params is not consulted for it.
  p.LastBackupTime = core::DateTimeNow();
  p.IsSaveDeleted = Params.IsSaveDeleted;
  p.IsEncrypted = Params.IsEncrypted;
  p.Password = Params.Password;
  p.PasswordHint = Params.PasswordHint;
  if (auto hook = GetLocalRestoreHooks().AddLocalItem) hook(p);
}

void RemoveBackupItem(const std::string& DesPath, const std::string& SourcePath) {
  if (auto hook = GetLocalRestoreHooks().RemoveLocalItem) hook(DesPath, SourcePath, kMyComputerOwner);
}

void RemoveDesPath(const std::string& DesPath) {
  if (auto hook = GetLocalRestoreHooks().RemoveLocalDes) hook(DesPath);
}

}  // namespace LocalBackupEvent

namespace NetworkBackConnEvent {
// NewMsg's sender id is the only field filled in here, and it tells the other computer whom to
// connect back to.
bool AddItem(const std::string& DesPcID) { return SendToPc(DesPcID, NewMsg<network::TBackupItemBackConnMsg>()); }
}  // namespace NetworkBackConnEvent

// The table holds plain function addresses and no state. The sender and restore hooks are looked
// up at each event, so they may be installed or replaced after the table is made.
BackupEventHooks MakeBackupEventHooks() {
  BackupEventHooks h;
  h.LocalAddDesPath = &LocalBackupEvent::AddDesPath;
  h.LocalRemoveDesPath = &LocalBackupEvent::RemoveDesPath;
  h.LocalRemoveBackupItem = &LocalBackupEvent::RemoveBackupItem;
  h.LocalBackupCompleted = &LocalBackupEvent::BackupCompleted;
  h.NetworkRemoveBackupItem = &NetworkBackupEvent::RemoveBackupItem;
  h.NetworkBackupCompleted = &NetworkBackupEvent::BackupCompleted;
  h.HideNetworkError = &network::NetworkErrorStatusApi::HideError;
  return h;
}

}  // namespace stow::backup
