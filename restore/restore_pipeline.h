#pragma once
// The restore job pipeline: for one queued job, the start handle prepares the job's
// parameters and its local or network operator and runs the fixed sequence of steps
// (source check, save folder check, resume, scan, overwrite confirmation, totals, restore,
// completion), reporting every state change through RestoreDownAppApi.
#include "restore/restore_queue.h"

namespace stow::restore {

// Runs the job of one request on the restore-job worker. The request must outlive it.
class TRestoreStartHandle {
 public:
  explicit TRestoreStartHandle(TRestorePathInfo& RestorePathInfo);
  TRestoreStartHandle(const TRestoreStartHandle&) = delete;
  TRestoreStartHandle& operator=(const TRestoreStartHandle&) = delete;
  ~TRestoreStartHandle();
  void Update();

 private:
  TRestorePathInfo& RestorePathInfo;
};

}  // namespace stow::restore
