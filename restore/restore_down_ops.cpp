/*
 * Defines the operations on restore jobs, their resume records, their errors and their
 * back-connections, all with empty bodies: a call returns at once and changes nothing. Where a
 * call concerns one job, the job is named by RestorePath, OwnerPcID and RestoreFrom together. The
 * restore steps put the addresses of several of these functions into hooks of the backup and
 * network layers, so those signatures have to keep matching the hook fields.
 */
#include "restore/restore_down_ops.h"


namespace stow::restore {

// Start-up passes two hint callbacks and shut-down passes an empty struct through this same call;
// the argument is a copy and is dropped on return.
void SetRestoreHintHooks(RestoreHintHooks hooks) {}

namespace RestoreDownUserApi {
// The backup log hooks point straight at this function and at AddNetworkItem, so a changed
// parameter list has to be changed in the hook struct as well.
void AddLocalItem(const TRestoreDownAddParams& Params) {}
void AddNetworkItem(const TRestoreDownAddParams& Params) {}
void RemoveItem(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {}
// The timer's hooks call this and RestoreSelectNetworkItem with the fields of a job key. All three
// parameters are strings of the same type, so swapped arguments would still compile and name a
// different job.
void RestoreSelectLocalItem(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {}
void RestoreSelectNetworkItem(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {}
}  // namespace RestoreDownUserApi

namespace RestoreDownAppApi {
void SetIsRestoring(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom, bool IsRestoring) {}
void SetIsCompleted(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom, bool IsCompleted) {}
void SetIsDesBusy(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom, bool IsDesBusy) {}
void SetIsLostConn(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom, bool IsLostConn) {}
void SetIsExist(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom, bool IsExist) {}
void SetIsWrite(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom, bool IsWrite) {}
void SetIsLackSpace(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom, bool IsLackSpace) {}
void SetIsConnected(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom, bool IsConnected) {}
void SetStatus(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom, const std::string& NodeStatus) {}
void SetSpeed(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom, int64_t Speed) {}
void SetScaningCount(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom, int32_t FileCount) {}
void SetSpaceInfo(const TRestoreDownSetSpaceParams& Params) {}
void AddCompletedSpace(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom, int64_t CompletedSpace) {}
void WaitingRestore(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {}
void SetAnalyzeRestore(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {}
void SetStartRestore(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {}
void RestoreCompleted(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {}
void RestoreStop(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {}
// Keyed by computer, not by job, as is CheckPcOnlineRestore; both serve as network event hooks.
void SetPcOnline(const std::string& DesPcID, bool IsOnline) {}
void StartRestore() {}
void StopRestore() {}
void PauseRestore() {}
// Called at the end of the start-up step that reads the restore jobs, also when that reading threw
// an exception.
void CheckLocalRestoreOnline() {}
void CheckPcOnlineRestore(const std::string& DesPcID) {}
void ContinusRestore() {}
}  // namespace RestoreDownAppApi

namespace RestoreDownContinusApi {
void AddItem(const TRestoreDownContinusAddParams& Params) {}
void RemoveItem(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom, const std::string& FilePath) {}
}  // namespace RestoreDownContinusApi

namespace RestoreDownErrorApi {
// The four file error reports take their record by value, so the caller's own record stays
// independent of the call.
void ReadFileError(TRestoreDownErrorAddParams Params) {}
void WriteFileError(TRestoreDownErrorAddParams Params) {}
void ReceiveFileError(TRestoreDownErrorAddParams Params) {}
void LostConnectFileError(TRestoreDownErrorAddParams Params) {}
void ClearItem(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {}
}  // namespace RestoreDownErrorApi

namespace RestoreDownBackConnEvent {
void AddDown(const std::string& CloudPcID) {}
}  // namespace RestoreDownBackConnEvent

}  // namespace stow::restore
