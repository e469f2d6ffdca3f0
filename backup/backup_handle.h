#pragma once
// The bases of the operation handles of the backup engine (backup/backup_item_api.h and
// the log and progress operations): a handle names one destination, or one item of it,
// and is built, set and run once by Update.
#include <string>
#include <utility>

namespace stow::backup {

class TDesItemWriteHandle {
 public:
  explicit TDesItemWriteHandle(std::string DesItemID) : DesItemID(std::move(DesItemID)) {}
  TDesItemWriteHandle(const TDesItemWriteHandle&) = delete;
  TDesItemWriteHandle& operator=(const TDesItemWriteHandle&) = delete;
  virtual ~TDesItemWriteHandle() = default;

 protected:
  std::string DesItemID;
};

class TBackupItemWriteHandle : public TDesItemWriteHandle {
 public:
  using TDesItemWriteHandle::TDesItemWriteHandle;
  void SetBackupPath(const std::string& BackupPath) { this->BackupPath = BackupPath; }

 protected:
  std::string BackupPath;
};

}  // namespace stow::backup
