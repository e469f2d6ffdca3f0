#pragma once
// The status bar's two transfer figures: bytes this computer sent and received in file
// transfers during the last second. Transfer callbacks add their bytes from any thread;
// the timer job "RefreshSpeed" turns the sums into texts once a second and starts over.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace stow::transfer {

// One program-wide instance, created and stopped by the core. After StopRun every call
// does nothing, so late callbacks of a stopping transfer are harmless.
class TMyRefreshSpeedHandler {
 public:
  TMyRefreshSpeedHandler() = default;
  TMyRefreshSpeedHandler(const TMyRefreshSpeedHandler&) = delete;
  TMyRefreshSpeedHandler& operator=(const TMyRefreshSpeedHandler&) = delete;

  // Bytes sent by a backup transfer.
  void AddUpload(int32_t Space);
  // Bytes received or served by the storage side and received by restores.
  void AddDownload(int32_t Space);
  // Queues the two status-bar faces with "<size text> / S" and resets both sums.
  void RefreshSpeed();
  void StopRun();

  bool getIsRun() const { return IsRun.load(); }

 private:
  std::atomic<bool> IsRun{true};
  std::mutex DataLock;
  // 64-bit sums so that a second of traffic above 2 GiB cannot wrap.
  int64_t UploadSize = 0;
  int64_t DownloadSize = 0;
};

// Set by the core's speed-meter step; null before and after.
extern TMyRefreshSpeedHandler* MyRefreshSpeedHandler;

}  // namespace stow::transfer
