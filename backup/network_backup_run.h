#pragma once
// The network kind of a backup run: the operator that checks the destination on the
// storage computer's access reply, completes the item and creates the network handlers
// (backup/network_backup.h, backup/backup_pack_senders.h), and the run factory that the
// start-up steps install (SetNetworkRunFactory).
#include <memory>
#include <string>

#include "backup/backup_params.h"
#include "backup/backup_run.h"

namespace stow::backup {

using platform::TcpSocket;

// A storage folder on another computer, reached through the run's connection.
class TNetworkBackupOperater : public TBackupOperater {
 public:
  void SetParams(TBackupParamsData* Params) override;
  // Reads the access reply ("CloudAccessResult") and records what it says about the
  // destination; true only for "OK".
  bool getDesItemIsAvailable() override;
  void SetBackupCompleted() override;
  std::unique_ptr<TBackupFileCompareHandler> CreaterFileCompareHandler() override;
  std::unique_ptr<TBackupFolderCompareHandler> CreaterFolderCompareHandler() override;
  std::unique_ptr<TBackupContinuesHandler> CreaterContinuesHandler() override;
  std::unique_ptr<TFileBackupHandler> CreaterFileBackupHandler() override;
  void RecordItemFolderMode() override;

  TcpSocket* TcpSocket_ = nullptr;  // the run's (not owned)
};

namespace NetworkBackupUtil {
// The network run factory of backup/backup_run.h: borrows a connection from the pool
// (MyBackupFileConnectHandler) and builds the run objects; the tear-down gives the
// connection back.
bool CreateNetworkRun(const std::string& DesItemID, const std::string& SourcePath, TNetworkRunObjects& Objects);
}  // namespace NetworkBackupUtil

}  // namespace stow::backup
