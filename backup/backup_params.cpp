#include "backup/backup_params.h"

#include <ctime>

#include "backup/backup_engine.h"
#include "backup/backup_model.h"

namespace stow::backup {

namespace {

// The coarse monotonic clock: the cancel check runs before every scanned file and every
// copied piece, and only asks whether a second has passed.
int64_t SteadyMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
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
