/*
 * Shows and removes restore sources and their items by queuing faces for the restore page. Local
 * operations also queue an XML change, while network ones keep RestoreVersionUtil up to date
 * instead and save nothing. The start-up handles queue the face alone, and the local add
 * operations reuse them before queuing their XML change. Removing a local item goes one step
 * further and hands its stored copy and deleted editions to the storage side's remover.
 */
#include "restore/ops/restore_show_ops.h"

#include "core/daily_log.h"
#include "core/my_file_path.h"
#include "core/safe_path.h"
#include "network/peer_model.h"
#include "restore/state/restore_versions.h"
#include "restore/state/restore_xml.h"
#include "storage/cloud_file_handler.h"
#include "faces/restore_faces.h"

namespace stow::restore {

namespace {

// Shared by the local and network item faces, whose constructors already took DesItemID.
// ItemVersion is not shown; AddNetworkItem passes it to RestoreVersionUtil.
template <class TFace>
void FillItemFace(TFace* face, const TRestoreAddParams& p) {
  face->SetOwnerID(p.OwnerID);
  face->SetBackupPath(p.BackupPath);
  face->SetIsFile(p.IsFile);
  face->SetOwnerName(p.OwnerName);
  face->SetSpaceInfo(p.FileCount, p.ItemSize);
  face->SetLastBackupTime(p.LastBackupTime);
  face->SetIsSaveDeleted(p.IsSaveDeleted);
  face->SetEncryptedInfo(p.IsEncrypted, p.Password, p.PasswordHint);
}

void QueueItemRemoveFace(const std::string& DesItemID, const std::string& BackupPath, const std::string& OwnerID) {
  auto* face = new ui::TRestoreItemRemoveFace(DesItemID);
  face->SetOwnerID(OwnerID);
  face->SetBackupPath(BackupPath);
  face->AddChange();
}

// The stored copy and the deleted editions of a removed local item go on the storage
// side's remover thread (which removes links as entries and never follows them); nothing
// once the storage side has stopped.
void RemoveLocalItemCopy(const std::string& DesItemID, const std::string& BackupPath) {
  TLocalItemCopyPaths paths = getLocalItemCopyPaths(DesItemID, BackupPath);
  // Logged only when both paths were refused. If just one is empty, the other is still queued for
  // removal.
  if (paths.BackupPath.empty() && paths.RecyclePath.empty()) {
    core::WriteLog("Restore item removal: stored copy of " + BackupPath + " not deleted (outside " + DesItemID + ")");
    return;
  }
  storage::TMyCloudFileHandler* remover = storage::MyCloudFileHandler;
  if (!remover) return;
  if (!paths.BackupPath.empty()) remover->AddRemovePath(paths.BackupPath);
  if (!paths.RecyclePath.empty()) remover->AddRemovePath(paths.RecyclePath);
}

}  // namespace

// Both paths start empty and are filled only when their join succeeds. With DesPath "/mnt/copy"
// and BackupPath "docs/a" the second path is not absolute, so both stay empty and
// RemoveLocalItemCopy logs the refusal and deletes nothing.
TLocalItemCopyPaths getLocalItemCopyPaths(const std::string& DesPath, const std::string& BackupPath) {
  TLocalItemCopyPaths paths;
  // Only an absolute source path has a stored form below "_Driver"; a relative one could
  // name the recycled area or the destination itself.
  if (DesPath.empty() || DesPath[0] != '/' || BackupPath.empty() || BackupPath[0] != '/') return paths;
  const std::string rel = core::MyFilePath::getDownloadPath(BackupPath);
  // The two joins are independent: a link in the recycled area empties RecyclePath but leaves
  // BackupPath usable. Both use the same relative path, the second beneath kRecycledFolder.
  if (auto copy = core::JoinBeneath(DesPath, rel)) paths.BackupPath = *copy;
  if (auto recycle = core::JoinBeneath(DesPath, std::string(core::MyFilePath::kRecycledFolder) + "/" + rel))
    paths.RecyclePath = *recycle;
  return paths;
}

void TRestoreDesReadLocalHandle::Update() { (new ui::TRestoreDesAddLocalFace(DesItemID))->AddChange(); }

void TRestoreItemReadLocalHandle::Update() {
  auto* face = new ui::TRestoreItemAddLocalFace(Params.DesItemID);
  FillItemFace(face, Params);
  face->AddChange();
}

namespace RestoreDesAppApi {

void AddLocalItem(const std::string& DesPath) {
  TRestoreDesReadLocalHandle(DesPath).Update();
  (new TRestoreShowAddXml(DesPath))->AddChange();
}

// The name shown comes from the network peer model, looked up at this moment. No XML change
// follows, so a network source is not saved by this call.
void AddNetworkItem(const std::string& DesItemID) {
  auto* face = new ui::TRestoreDesAddNetworkFace(DesItemID);
  face->SetPcName(network::MyNetPcInfoReadUtil::ReadDesItemShow(DesItemID));
  face->AddChange();
}

// The same remove face serves local and network sources. No stored copy is queued for deletion
// here, unlike when a single local item is removed.
void RemoveLocalItem(const std::string& DesPath) {
  (new ui::TNetworkRestoreDesRemoveFace(DesPath))->AddChange();
  (new TRestoreShowRemoveXml(DesPath))->AddChange();
}

// The source's versions are dropped before its row goes, because network restore jobs choose their
// source through RestoreVersionUtil.
void RemoveNetworkItem(const std::string& DesItemID) {
  RestoreVersionUtil::RemoveSource(DesItemID);
  (new ui::TNetworkRestoreDesRemoveFace(DesItemID))->AddChange();
}

void SetPcOffline(const std::string& DesPcID) {
  RestoreVersionUtil::SetPcOffline(DesPcID);
  (new ui::TRestoreDesFaceOffline(DesPcID))->AddChange();
}

}  // namespace RestoreDesAppApi

namespace RestoreItemAppApi {

// A field added to TRestoreAddParams has to be set twice to be both shown and saved: in
// FillItemFace and in the XML change below.
void AddLocalItem(const TRestoreAddParams& Params) {
  if (Params.IsFile) RestoreVersionUtil::NoteFileItem(Params.OwnerID, Params.BackupPath);
  TRestoreItemReadLocalHandle(Params).Update();
  auto* xml = new TRestoreShowItemAddXml(Params.DesItemID);
  // Path first, then owner; RestoreVersionUtil takes the owner first. Both are strings, so a swap
  // would compile.
  xml->SetBackupPath(Params.BackupPath, Params.OwnerID);
  xml->SetIsFile(Params.IsFile);
  xml->SetOwnerName(Params.OwnerName);
  xml->SetSpaceInfo(Params.FileCount, Params.ItemSize);
  xml->SetLastBackupTime(Params.LastBackupTime);
  xml->SetIsSaveDeleted(Params.IsSaveDeleted);
  xml->SetEncryptedInfo(Params.IsEncrypted, Params.Password, Params.PasswordHint);
  xml->AddChange();
}

void AddNetworkItem(const TRestoreAddParams& Params) {
  RestoreVersionUtil::Note(Params.DesItemID, Params.OwnerID, Params.BackupPath, Params.ItemVersion);
  if (Params.IsFile) RestoreVersionUtil::NoteFileItem(Params.OwnerID, Params.BackupPath);
  auto* face = new ui::TRestoreItemAddNetworkFace(Params.DesItemID);
  FillItemFace(face, Params);
  face->AddChange();
  // Queued once per item, not once per owner: three items of one computer queue three filter faces
  // with the same OwnerID.
  auto* filter = new ui::TFrmRestorePcFilterAdd(Params.OwnerID);
  filter->SetPcName(Params.OwnerName);
  filter->AddChange();
}

// The row and the saved entry go even when RemoveLocalItemCopy finds no usable path and leaves the
// files in place.
void RemoveLocalItem(const std::string& DesItemID, const std::string& BackupPath, const std::string& OwnerID) {
  QueueItemRemoveFace(DesItemID, BackupPath, OwnerID);
  auto* xml = new TRestoreShowItemRemoveXml(DesItemID);
  xml->SetBackupPath(BackupPath, OwnerID);
  xml->AddChange();
  RemoveLocalItemCopy(DesItemID, BackupPath);
}

void RemoveNetworkItem(const std::string& DesItemID, const std::string& BackupPath, const std::string& OwnerID) {
  // Withdraws this one item's version from the source; the source's other items are not named
  // here.
  RestoreVersionUtil::Withdraw(DesItemID, OwnerID, BackupPath);
  QueueItemRemoveFace(DesItemID, BackupPath, OwnerID);
}

}  // namespace RestoreItemAppApi

}  // namespace stow::restore
