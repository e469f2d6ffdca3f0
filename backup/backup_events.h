#pragma once
// What the backup operations tell others: the storage computers about completed and
// removed items on network destinations (relay notices), the restore side of this computer
// about local destinations, and a storage computer that it should connect back.
//
// These fill BackupEventHooks and the pool's back-connection request (backup_steps.cpp,
// network_backup_steps.cpp). May be called from any thread.
#include <functional>
#include <memory>
#include <string>

#include "backup/backup_item_api.h"
#include "core/msg_base.h"
#include "network/relay_msgs.h"

namespace stow::backup {

// Owner id and owner name under which the restore side lists local backups.
inline constexpr char kMyComputerOwner[] = "My Computer";

// Where the backup notices go. An empty field means the relay client (MyClient; nothing
// is sent while there is none). Tests install their own to watch what is sent.
struct BackupMsgSender {
  std::function<void(std::unique_ptr<core::TMsgBase> msg)> SendMsgToAll;
  std::function<void(const std::string& PcID, std::unique_ptr<core::TMsgBase> msg)> SendMsgToPc;
};
void SetBackupMsgSender(BackupMsgSender sender);

// The restore side of this computer for local destinations; filled by the restore layer
// (an empty hook does nothing). RemoveLocalItem also queues the local copies for deletion.
struct LocalRestoreHooks {
  std::function<void(const std::string& DesPath)> AddLocalDes;
  std::function<void(const std::string& DesPath)> RemoveLocalDes;
  std::function<void(const network::TRestoreAddParams& Params)> AddLocalItem;
  std::function<void(const std::string& DesPath, const std::string& BackupPath, const std::string& OwnerID)>
      RemoveLocalItem;
};
void SetLocalRestoreHooks(LocalRestoreHooks hooks);
LocalRestoreHooks GetLocalRestoreHooks();

namespace NetworkBackupEvent {
// "nb_abi" to all, last backup time = now.
void BackupCompleted(const TBackupCompletedEventParams& Params);
// "nb_rbi" to the destination's storage computer only.
void RemoveBackupItem(const std::string& DesItemID, const std::string& SourcePath);
}  // namespace NetworkBackupEvent

namespace LocalBackupEvent {
void AddDesPath(const std::string& DesPath);
void BackupCompleted(const TBackupCompletedEventParams& Params);
void RemoveBackupItem(const std::string& DesPath, const std::string& SourcePath);
void RemoveDesPath(const std::string& DesPath);
}  // namespace LocalBackupEvent

namespace NetworkBackConnEvent {
// "nb_bbc" to DesPcID. True when it was handed to a linked relay client (or to the
// installed sender).
bool AddItem(const std::string& DesPcID);
}  // namespace NetworkBackConnEvent

// BackupEventHooks filled with the events above (and the network warning panel).
BackupEventHooks MakeBackupEventHooks();

}  // namespace stow::backup
