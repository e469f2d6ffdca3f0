#include "backup/network_backup_steps.h"

#include "backup/backup_conn_pool.h"
#include "backup/backup_run.h"
#include "backup/network_backup.h"
#include "network/tcp_conn.h"

namespace stow::backup {

void FillNetworkBackupSteps(core::TStowhavenSteps& steps) {
  auto create = steps.CreateBackupInfo;
  steps.CreateBackupInfo = [create] {
    if (create) create();
    if (!MyBackupFileConnectHandler) MyBackupFileConnectHandler = new TMyBackupFileConnectHandler;
    SetNetworkRunFactory(&NetworkBackupUtil::CreateNetworkRun);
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
    delete MyBackupFileConnectHandler;
    MyBackupFileConnectHandler = nullptr;
  };
}

}  // namespace stow::backup
