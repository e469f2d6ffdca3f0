#pragma once
// What this computer can restore: the restore sources (local destination folders and
// storage folders of other computers) and the restorable items under each. There is no
// model: the restore page's tree holds them, and the local ones are also kept in the state
// file. Each operation queues faces and, for local ones, an XML change; nothing is locked.
#include <string>

#include "network/relay_msgs.h"

namespace stow::restore {

// One record for the peer message, the backup events and the restore page.
using TRestoreAddParams = network::TRestoreAddParams;

namespace RestoreDesAppApi {
void AddLocalItem(const std::string& DesPath);
void AddNetworkItem(const std::string& DesItemID);
void RemoveLocalItem(const std::string& DesPath);
void RemoveNetworkItem(const std::string& DesItemID);
// The network sources of that computer leave the restore page.
void SetPcOffline(const std::string& DesPcID);
}  // namespace RestoreDesAppApi

namespace RestoreItemAppApi {
void AddLocalItem(const TRestoreAddParams& Params);
void AddNetworkItem(const TRestoreAddParams& Params);
// Also queues the item's stored copy and its deleted editions in the local destination for
// deletion on the storage side's remover thread (nothing once that has stopped).
void RemoveLocalItem(const std::string& DesItemID, const std::string& BackupPath, const std::string& OwnerID);
void RemoveNetworkItem(const std::string& DesItemID, const std::string& BackupPath, const std::string& OwnerID);
}  // namespace RestoreItemAppApi

}  // namespace stow::restore
