#pragma once
// The remaining restore operations: browse, search and preview requests handed to their
// queues, the restore speed-limit setting, and the chosen editions of a deleted-folder job.
// What those workers report to the explorer and preview windows is below, in
// restore_explorer_reports.h.
#include <cstdint>
#include <string>

#include "backup/backup_log_actions.h"
#include "restore/reports/restore_explorer_reports.h"

namespace stow::restore {

struct TRestoreExplorerParams {
  std::string RestorePath, OwnerID, RestoreFrom;
  bool IsFile = false;
  bool IsDeleted = false;
  bool IsEncrypted = false;
  bool IsSerach = false;
  std::string PasswordExt;
};

struct TRestoreSearchParams {
  std::string RestorePath, OwnerID, RestoreFrom;
  bool IsFile = false;
  bool HasDeleted = false;
  bool IsEncrypted = false;
  std::string PasswordExt;
  std::string SerachName;
};

// One record for the backup log's preview action and the explorer.
using TRestorePreviewParams = backup::TRestorePreviewParams;

struct TRestoreFileEditionAddParams {
  std::string RestorePath, OwnerPcID, RestoreFrom;
  std::string FilePath;
  int32_t EditionNum = 0;
};

namespace RestoreExplorerUserApi {
void ReadLocal(const TRestoreExplorerParams& Params);
void ReadNetwork(const TRestoreExplorerParams& Params);
}  // namespace RestoreExplorerUserApi

namespace RestoreSearchUserApi {
void ReadLocal(const TRestoreSearchParams& Params);
void ReadNetwork(const TRestoreSearchParams& Params);
}  // namespace RestoreSearchUserApi

namespace RestorePreviewUserApi {
void PreviewLocal(const TRestorePreviewParams& Params);
void PreviewNetwork(const TRestorePreviewParams& Params);
}  // namespace RestorePreviewUserApi

// The speed limit into the model, then the restore page's face; the start-up load uses
// this handle as it is, SetLimit the one below, which also queues the XML change.
class TRestoreSpeedLimitReadHandle {
 public:
  explicit TRestoreSpeedLimitReadHandle(bool IsLimit) : IsLimit(IsLimit) {}
  virtual ~TRestoreSpeedLimitReadHandle() = default;
  void SetLimitInfo(int32_t LimitType, int32_t LimitValue) {
    this->LimitType = LimitType;
    this->LimitValue = LimitValue;
  }
  void Update();

 protected:
  virtual void SetToXml() {}
  bool IsLimit = false;
  int32_t LimitType = 0;
  int32_t LimitValue = 0;
};

class TRestoreSpeedLimitHandle : public TRestoreSpeedLimitReadHandle {
 public:
  using TRestoreSpeedLimitReadHandle::TRestoreSpeedLimitReadHandle;

 protected:
  void SetToXml() override;
};

// The setting is kept, saved and shown.
namespace RestoreSpeedApi {
void SetLimit(bool IsLimit, int32_t LimitType, int32_t LimitValue);
}  // namespace RestoreSpeedApi

namespace RestoreSpeedInfoReadUtil {
bool getIsLimit();
int32_t getLimitType();
int32_t getLimitValue();
// Bytes per second: LimitValue MB for type 1, KB otherwise.
int64_t getLimitSpeed();
}  // namespace RestoreSpeedInfoReadUtil

namespace RestoreFileEditionApi {
void AddItem(const TRestoreFileEditionAddParams& Params);
void ClearItems(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom);
}  // namespace RestoreFileEditionApi

}  // namespace stow::restore
