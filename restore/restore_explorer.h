#pragma once
// Browse and search of a backup copy: what the browse and search queues run. Reads the
// stored copy (locally from a destination folder, or through the storage side of another
// computer) and hands every found folder and file to the explorer faces. Changes no file.
#include "restore/restore_queue.h"

namespace stow::restore {

// One browse request. The request must outlive the handle.
class TRestoreExplorerStartHandle {
 public:
  explicit TRestoreExplorerStartHandle(TRestoreExplorerInfo& RestoreExplorerInfo);
  TRestoreExplorerStartHandle(const TRestoreExplorerStartHandle&) = delete;
  TRestoreExplorerStartHandle& operator=(const TRestoreExplorerStartHandle&) = delete;
  void Update();

 private:
  TRestoreExplorerInfo& RestoreExplorerInfo;
};

// One search.
class TRestoreSearchHandle {
 public:
  virtual ~TRestoreSearchHandle() = default;
  void SetRestoreScanInfo(const TRestoreSearchInfo& Request);
  virtual void Update() = 0;

 protected:
  std::string RestorePath, OwnerID, RestoreFrom;
  bool HasDeleted = false;
  bool IsFile = false;
  bool IsEncrypted = false;
  std::string PasswordExt;
  std::string SearchName;
};

class TLocalRestoreSearchHandle : public TRestoreSearchHandle {
 public:
  void Update() override;
};

class TNetworkRestoreSearchHandle : public TRestoreSearchHandle {
 public:
  void Update() override;
};

}  // namespace stow::restore
