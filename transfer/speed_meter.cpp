/*
 * Sums transferred bytes under one lock; each refresh turns both sums into texts, zeroes them and
 * queues them for display.
 */
#include "transfer/speed_meter.h"

#include <memory>

#include "core/my_size.h"
#include "faces/backup_run_faces.h"

namespace stow::transfer {

TMyRefreshSpeedHandler* MyRefreshSpeedHandler = nullptr;

void TMyRefreshSpeedHandler::AddUpload(int32_t Space) {
  if (!IsRun) return;
  std::lock_guard<std::mutex> lock(DataLock);
  UploadSize += Space;
}

void TMyRefreshSpeedHandler::AddDownload(int32_t Space) {
  if (!IsRun) return;
  std::lock_guard<std::mutex> lock(DataLock);
  DownloadSize += Space;
}

void TMyRefreshSpeedHandler::RefreshSpeed() {
  if (!IsRun) return;
  std::string down, up;
  {
    std::lock_guard<std::mutex> lock(DataLock);
    // Read and reset under one lock hold, or bytes added in between would be lost.
    down = core::MySize::getFileSizeStr(DownloadSize) + " / S";
    DownloadSize = 0;
    up = core::MySize::getFileSizeStr(UploadSize) + " / S";
    UploadSize = 0;
  }
  // Queued outside the lock: a queue never blocks, but adds need not wait for it either.
  (new ui::TDownSpeedChangeInfo(down))->AddChange();
  (new ui::TUpSpeedChangeInfo(up))->AddChange();
}

// A call already past its IsRun test still finishes.
void TMyRefreshSpeedHandler::StopRun() { IsRun = false; }

}  // namespace stow::transfer
