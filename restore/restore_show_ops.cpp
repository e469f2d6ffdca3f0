/*
 * Defines the operations on restore sources and restorable items with empty bodies, so a call has
 * no effect. The restore steps install them as hooks of the backup side, the relay messages and
 * the network events, which ties their signatures to those hook structs.
 */
#include "restore/restore_show_ops.h"


namespace stow::restore {

namespace RestoreDesAppApi {
void AddLocalItem(const std::string& DesPath) {}
void AddNetworkItem(const std::string& DesItemID) {}
void RemoveLocalItem(const std::string& DesPath) {}
void RemoveNetworkItem(const std::string& DesItemID) {}
void SetPcOffline(const std::string& DesPcID) {}
}  // namespace RestoreDesAppApi

namespace RestoreItemAppApi {
void AddLocalItem(const TRestoreAddParams& Params) {}
void AddNetworkItem(const TRestoreAddParams& Params) {}
void RemoveLocalItem(const std::string& DesItemID, const std::string& BackupPath, const std::string& OwnerID) {}
void RemoveNetworkItem(const std::string& DesItemID, const std::string& BackupPath, const std::string& OwnerID) {}
}  // namespace RestoreItemAppApi

}  // namespace stow::restore
