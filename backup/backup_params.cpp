#include "backup/backup_params.h"

#include <chrono>

#include "backup/backup_engine.h"
#include "backup/backup_model.h"

namespace stow::backup {

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string getSendPath(const TBackupParamsData& Params, const std::string& Path) {
  return Params.CopyForm ? Params.CopyForm->getCopyPath(Path) : Path;
}

// ---- cancel check ----

TBackupCancelReader::TBackupCancelReader() : ScanTime(SteadyMs()) {}

void TBackupCancelReader::SetParams(const TBackupParamsData& Params) {
  DesItemID = Params.DesItemID;
  SourcePath = Params.SourcePath;
  IsCheckItem = Params.CopyForm == nullptr;
}

bool TBackupCancelReader::getIsRun() {
  bool r = MyBackupHandler && MyBackupHandler->getIsRun();
  if (!IsCheckItem) return r;
  const int64_t now = SteadyMs();
  if (now - ScanTime.load() < 1000) return r;
  r = r && BackupItemInfoReadUtil::ReadIsEnable(DesItemID, SourcePath);
  // A failed check leaves the clock, so every later call reads the model again.
  if (r) ScanTime = now;
  return r;
}

void TNetworkBackupCancelReader::SetParams(const TBackupParamsData& Params) {
  TBackupCancelReader::SetParams(Params);
  if (auto* network = dynamic_cast<const TNetworkBackupParamsData*>(&Params)) TcpSocket = network->TcpSocket;
}

bool TNetworkBackupCancelReader::getIsRun() {
  return TBackupCancelReader::getIsRun() && TcpSocket && TcpSocket->IsOpen();
}

}  // namespace stow::backup
