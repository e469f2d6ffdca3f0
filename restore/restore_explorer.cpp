#include "restore/restore_explorer.h"

namespace stow::restore {

TRestoreExplorerStartHandle::TRestoreExplorerStartHandle(TRestoreExplorerInfo& RestoreExplorerInfo)
    : RestoreExplorerInfo(RestoreExplorerInfo) {}
void TRestoreExplorerStartHandle::Update() {}

void TRestoreSearchHandle::SetRestoreScanInfo(const TRestoreSearchInfo& Request) {
  RestorePath = Request.RestorePath;
  OwnerID = Request.OwnerID;
  RestoreFrom = Request.RestoreFrom;
  HasDeleted = Request.HasDeleted;
  IsFile = Request.IsFile;
  IsEncrypted = Request.IsEncrypted;
  PasswordExt = Request.PasswordExt;
  SearchName = Request.SearchName;
}
void TLocalRestoreSearchHandle::Update() {}
void TNetworkRestoreSearchHandle::Update() {}

}  // namespace stow::restore
