/*
 * Sets up a backup run over a pooled TCP connection and supplies the operator that steers it.
 * CreateNetworkRun puts a bare socket pointer in the run's parameters; SetParams later copies it
 * into the operator, where the access check and the folder-mode step use it. The closure in
 * TearDown owns the socket, so that pointer must not be used once it has run.
 */
#include "backup/network_backup_run.h"

#include "backup/apply_results.h"
#include "backup/backup_conn_pool.h"
#include "backup/backup_item_api.h"
#include "backup/backup_pack_senders.h"
#include "backup/backup_progress_api.h"
#include "backup/network_backup.h"
#include "transfer/local_copy.h"

namespace stow::backup {

void TNetworkBackupOperater::SetParams(TBackupParamsData* params) {
  TBackupOperater::SetParams(params);
  TcpSocket_ = NetworkBackupUtil::RunSocket(params);
}

bool TNetworkBackupOperater::getDesItemIsAvailable() {
  const std::string access =
      NetworkBackupUtil::ReadAccessResult(TcpSocket_, Params ? &Params->CopyDesVersion : nullptr);
  DesItemAppApi::SetIsConnected(DesItemID, true);
  DesItemAppApi::SetIsLackSpace(DesItemID, false);
  // Only "NotExit", matched in that spelling, clears the exist flag, and only "CannotWrite" clears
  // the write flag. A different reply other than "OK" leaves both true and still returns false.
  DesItemAppApi::SetIsExist(DesItemID, access != "NotExit");
  DesItemAppApi::SetIsWrite(DesItemID, access != "CannotWrite");
  return access == "OK";
}

void TNetworkBackupOperater::SetBackupCompleted() { BackupItemAppApi::SetNetworkBackupCompleted(DesItemID, SourcePath); }

void TNetworkBackupOperater::RecordItemFolderMode() {
  if (!IsFile && TcpSocket_ && Params) NetworkBackupUtil::RecordItemFolderMode(TcpSocket_, *Params, SourcePath);
}

std::unique_ptr<TBackupFileCompareHandler> TNetworkBackupOperater::CreaterFileCompareHandler() {
  return std::make_unique<TNetworkFileCompareHandler>();
}

std::unique_ptr<TBackupFolderCompareHandler> TNetworkBackupOperater::CreaterFolderCompareHandler() {
  return std::make_unique<TNetworkFolderCompareHandler>();
}

std::unique_ptr<TBackupContinuesHandler> TNetworkBackupOperater::CreaterContinuesHandler() {
  return std::make_unique<TNetworkSendContinuesHandler>();
}

std::unique_ptr<TFileBackupHandler> TNetworkBackupOperater::CreaterFileBackupHandler() {
  return std::make_unique<TNetworkBackupFileHandle>();
}

namespace NetworkBackupUtil {

bool CreateNetworkRun(const std::string& DesItemID, const std::string& SourcePath, TNetworkRunObjects& Objects) {
  TMyBackupFileConnectHandler* pool = MyBackupFileConnectHandler;
  if (!pool) return false;
  std::unique_ptr<TcpSocket> socket =
      pool->getBackupPcConn(DesItemID, SourcePath, BackupConnType::kBackup, Objects.CopyForm);
  // On either early return this function has set no TearDown, so there is no connection to hand
  // back.
  if (!socket) return false;
  Objects.SpeedReader = std::make_unique<transfer::TSpeedReader>();
  Objects.SpeedReader->SetLimitInfo(BackupSpeedInfoReadUtil::getIsLimit(), BackupSpeedInfoReadUtil::getLimitSpeed());
  Objects.BackupCancelReader = std::make_unique<TNetworkBackupCancelReader>();
  auto params = std::make_unique<TNetworkBackupParamsData>();
  // Taken before the socket is moved below; the move changes the owner, not the address.
  params->TcpSocket = socket.get();
  params->HeartBeatTime = core::DateTimeNow();
  Objects.BackupParamsData = std::move(params);
  Objects.BackupOperator = std::make_unique<TNetworkBackupOperater>();
  // The tear-down owns the connection until it hands it back to the pool.
  auto held = std::make_shared<std::unique_ptr<TcpSocket>>(std::move(socket));
  // The shared_ptr keeps the closure copyable, which a captured unique_ptr would not. The global
  // pool is looked up again at call time, since it may have been freed and nulled after the run
  // was built.
  Objects.TearDown = [held, DesItemID] {
    if (MyBackupFileConnectHandler)
      MyBackupFileConnectHandler->AddLastConn(DesItemID, std::move(*held));
    else if (*held)
      (*held)->Close();
    // On the Close path this is what frees the socket.
    held->reset();
  };
  return true;
}

}  // namespace NetworkBackupUtil

}  // namespace stow::backup
