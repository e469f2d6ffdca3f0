/*
 * Defines the browse, search, preview, speed limit and file edition operations without effect: the
 * reporting and request functions return at once, and the speed limit getters give fixed values.
 * The rows made by the browse and search handles arrive at the ShowResult and ShowExplorer
 * functions here.
 */
#include "restore/restore_explorer_ops.h"


namespace stow::restore {

namespace RestoreExplorerUserApi {
void ReadLocal(const TRestoreExplorerParams& Params) {}
void ReadNetwork(const TRestoreExplorerParams& Params) {}
}  // namespace RestoreExplorerUserApi

namespace RestoreSearchUserApi {
void ReadLocal(const TRestoreSearchParams& Params) {}
void ReadNetwork(const TRestoreSearchParams& Params) {}
}  // namespace RestoreSearchUserApi

namespace RestorePreviewUserApi {
// The backup log hooks hold the addresses of both preview functions, so their signatures are tied
// to that struct.
void PreviewLocal(const TRestorePreviewParams& Params) {}
void PreviewNetwork(const TRestorePreviewParams& Params) {}
}  // namespace RestorePreviewUserApi

namespace RestoreExplorerAppApi {
void ShowResult(const TExplorerResultParams& Params) {}
void StartExplorer() {}
void StopExplorer() {}
void CloudPcBusy() {}
void CloudPcNotConn() {}
}  // namespace RestoreExplorerAppApi

namespace RestoreDeleteExplorerAppApi {
void ShowResult(const TExplorerResultParams& Params) {}
void StartExplorer() {}
void StopExplorer() {}
void CloudPcBusy() {}
void CloudPcNotConn() {}
}  // namespace RestoreDeleteExplorerAppApi

namespace RestoreSearchAppApi {
// A browse started from the search window reports here or to ShowExplorerDeleted, depending on its
// deleted flag; hits of a search go to ShowResult, which takes a different record.
void ShowExplorer(const TExplorerResultParams& Params) {}
void ShowExplorerDeleted(const TExplorerResultParams& Params) {}
void ShowResult(const TSearchResultParams& Params) {}
void StartExplorer() {}
void StopExplorer() {}
void CloudPcBusy() {}
void CloudPcNotConn() {}
}  // namespace RestoreSearchAppApi

namespace RestorePreviewAppApi {
void StartPreview() {}
void StopPreview() {}
void CloudPcBusy() {}
void CloudPcNotConn() {}
void NotPreviewEncrypted() {}
void NotPreviewFile() {}
}  // namespace RestorePreviewAppApi

namespace RestoreSpeedApi {
void SetLimit(bool IsLimit, int32_t LimitType, int32_t LimitValue) {}
}  // namespace RestoreSpeedApi

namespace RestoreSpeedInfoReadUtil {
// At start-up these getters feed the speed limit handle, which receives false, 0 and 0.
bool getIsLimit() { return false; }
int32_t getLimitType() { return 0; }
int32_t getLimitValue() { return 0; }
int64_t getLimitSpeed() { return 0; }
}  // namespace RestoreSpeedInfoReadUtil

namespace RestoreFileEditionApi {
void AddItem(const TRestoreFileEditionAddParams& Params) {}
void ClearItems(const std::string& RestorePath, const std::string& OwnerPcID, const std::string& RestoreFrom) {}
}  // namespace RestoreFileEditionApi

}  // namespace stow::restore
