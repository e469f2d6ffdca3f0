#pragma once
// The partial files (".qx_part") a restore job leaves at its save location when it is cut
// off: they wait there for the job's next run. When the job is removed there is no next
// run, so they are removed with it.
//
// Only what the job itself writes is touched: for a file job the partial beside its save
// path; for a folder job "<name>.qx_part" regular files of this user below its save
// folder. Links are never followed (a linked save path is left alone), nothing above the
// save path is looked at, and the targets of the other jobs are left to those jobs: a
// folder that is another job's save folder is not entered, another file job's partial is
// kept, and when another job saves into the same folder or one above it, nothing is removed.
#include <cstdint>
#include <string>
#include <vector>

#include "restore/state/restore_model.h"

namespace stow::restore {

class TRestorePartialRemoveHandle {
 public:
  TRestorePartialRemoveHandle(std::string SavePath, bool IsFile);
  // The save targets of the jobs that remain (the removed job not among them).
  void SetOtherTargets(std::vector<TRestoreSaveTarget> Targets) { OtherTargets = std::move(Targets); }
  void Update();
  int32_t getRemovedCount() const { return RemovedCount; }

  // A folder walk looks at no more entries than this, and no deeper.
  static constexpr int64_t kMaxEntries = 1000000;
  static constexpr int kMaxDepth = 128;

 private:
  bool getIsOthersAbove(const std::string& Folder) const;
  bool getIsOtherFolder(const std::string& Folder) const;
  bool getIsOtherPartial(const std::string& Path) const;
  void RemoveBelow(int FolderFd, const std::string& Folder, int Depth);
  bool RemoveIfPartial(int FolderFd, const std::string& Folder, const std::string& Name);

  std::string SavePath;
  bool IsFile = false;
  std::vector<TRestoreSaveTarget> OtherTargets;
  int32_t RemovedCount = 0;
  int64_t Entries = 0;
};

// Removes the partial files of a job that is no longer listed: RestoreDownUserApi.RemoveItem
// calls it, and so does the job's worker when it finds its job removed under it.
namespace RestorePartialUtil {
void RemoveJobPartials(const std::string& SavePath, bool IsFile);
}  // namespace RestorePartialUtil

}  // namespace stow::restore
