/*
 * Turns the results and state changes of browsing, the recycled tab, search and preview into
 * faces, one new face per call. Nothing is remembered here and no model or XML is written, so the
 * screen is the only receiver. The namespaces offer much the same calls but use different face
 * classes, so a caller must pick the namespace of the tab that asked.
 */
#include "restore/reports/restore_explorer_reports.h"

#include "faces/preview_faces.h"
#include "faces/restore_explorer_faces.h"

namespace stow::restore {
namespace {

// For faces that carry no data: the class alone says what happened, so TFace needs a default
// constructor.
template <class TFace>
void AddFace() {
  (new TFace)->AddChange();
}

// A browse row; the recycled tab's face also takes the edition number.
template <class TFace>
TFace* ExplorerFace(const TExplorerResultParams& Params) {
  // Returned before AddChange so that the caller can still add fields; each caller must queue it.
  auto* face = new TFace(Params.FilePath);
  face->SetIsFile(Params.IsFile);
  face->SetIsPlainName(Params.IsPlainName);
  face->SetFileInfo(Params.FileSize, Params.FileTime);
  return face;
}

}  // namespace

namespace RestoreExplorerAppApi {
// EditionNum is ignored here; only the recycled and search tabs pass it on.
void ShowResult(const TExplorerResultParams& Params) {
  ExplorerFace<ui::TRestoreExplorerAddFace>(Params)->AddChange();
}
void StartExplorer() { AddFace<ui::TRestoreExplorerStartFace>(); }
void StopExplorer() { AddFace<ui::TRestoreExplorerStopFace>(); }
void CloudPcBusy() { AddFace<ui::TRestoreExplorerBusyFace>(); }
void CloudPcNotConn() { AddFace<ui::TRestoreExplorerNotConnFace>(); }
}  // namespace RestoreExplorerAppApi

namespace RestoreDeleteExplorerAppApi {
void ShowResult(const TExplorerResultParams& Params) {
  auto* face = ExplorerFace<ui::TRestoreDeleteExplorerAddFace>(Params);
  face->SetEditionNum(Params.EditionNum);
  face->AddChange();
}
void StartExplorer() { AddFace<ui::TRestoreDeleteExplorerStartFace>(); }
void StopExplorer() { AddFace<ui::TRestoreDeleteExplorerStopFace>(); }
void CloudPcBusy() { AddFace<ui::TRestoreDeleteExplorerBusyFace>(); }
void CloudPcNotConn() { AddFace<ui::TRestoreDeleteExplorerNotConnFace>(); }
}  // namespace RestoreDeleteExplorerAppApi

namespace RestoreSearchAppApi {
// Differs from ShowExplorerDeleted only in the deleted flag: with EditionNum 3 the face gets
// (false, 3) here and (true, 3) there. Calling the wrong one mislabels the row.
void ShowExplorer(const TExplorerResultParams& Params) {
  auto* face = ExplorerFace<ui::TRestoreSearchExplorerAddFace>(Params);
  face->SetDeletedInfo(false, Params.EditionNum);
  face->AddChange();
}
void ShowExplorerDeleted(const TExplorerResultParams& Params) {
  auto* face = ExplorerFace<ui::TRestoreSearchExplorerAddFace>(Params);
  face->SetDeletedInfo(true, Params.EditionNum);
  face->AddChange();
}
// Here the deleted flag comes from the params, so one call serves both kinds of hit. The fields
// are set by hand because ExplorerFace takes only TExplorerResultParams.
void ShowResult(const TSearchResultParams& Params) {
  auto* face = new ui::TRestoreSearchAddFace(Params.FilePath);
  face->SetIsFile(Params.IsFile);
  face->SetIsPlainName(Params.IsPlainName);
  face->SetDeletedInfo(Params.IsDeleted, Params.EditionNum);
  face->SetFileInfo(Params.FileSize, Params.FileTime);
  face->AddChange();
}
// One set of state calls serves the whole search tab, both for hits and for folders browsed in it.
void StartExplorer() { AddFace<ui::TRestoreSearchStartFace>(); }
void StopExplorer() { AddFace<ui::TRestoreSearchStopFace>(); }
void CloudPcBusy() { AddFace<ui::TRestoreSearchBusyFace>(); }
void CloudPcNotConn() { AddFace<ui::TRestoreSearchNotConnFace>(); }
}  // namespace RestoreSearchAppApi

namespace RestorePreviewAppApi {
void StartPreview() { AddFace<ui::TRestoreFilePreviewStartFace>(); }
void StopPreview() { AddFace<ui::TRestoreFilePreviewStopFace>(); }
// From here on the preview uses the TSharePreivew face classes, unlike start and stop above, so a
// change to those classes also affects restore previews.
void CloudPcBusy() { AddFace<ui::TSharePreivewBusyFace>(); }
void CloudPcNotConn() { AddFace<ui::TSharePreivewNotConnFace>(); }
void NotPreviewEncrypted() { AddFace<ui::TSharePreivewNotPreviewEncryptedFace>(); }
void NotPreviewFile() { AddFace<ui::TSharePreivewNotPreviewFace>(); }
}  // namespace RestorePreviewAppApi

}  // namespace stow::restore
