/*
 * Applies changes to backup destinations and items and starts backup jobs. A change can go to four
 * places: the info model, the UI faces, the saved XML and the event hooks. The facade functions at
 * the end build a handle, fill it through its setters and call Update once, which passes the
 * values on. Read handles write info and faces only; their Add and filter Set counterparts reuse
 * those steps and then write the XML. Every backup start here ends in TBackupSelectedItemHandle,
 * which claims the item under a mutex before it queues a job.
 */
#include "backup/backup_item_api.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "backup/backup_engine.h"
#include "backup/backup_log.h"
#include "backup/backup_model.h"
#include "backup/backup_progress_api.h"
#include "backup/backup_xml.h"
#include "core/daily_log.h"
#include "core/my_file_path.h"
#include "core/my_hard_disk.h"
#include "core/password_suffix.h"
#include "core/shared_helpers.h"
#include "core/timer.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "platform/env.h"
#include "transfer/local_copy.h"
#include "faces/backup_faces.h"

namespace stow::backup {
namespace {

// Guards g_hooks alone. It is held just long enough to copy or replace the hooks, never while one
// of them runs.
std::mutex g_hooks_mu;
BackupEventHooks g_hooks;

// Returns a copy, so the lock is released before the caller runs a hook. A hook may therefore call
// back into this code, even SetBackupEventHooks, without deadlocking on g_hooks_mu.
BackupEventHooks Hooks() {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  return g_hooks;
}

// The error_code overload keeps a failed lookup from throwing. A missing path, an unreadable one
// and a folder all give false, so false does not prove that the path is a folder.
bool IsExistingFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Gives an empty account while PcInfo is not set, so callers need no null test of their own.
std::string LoggedInAccount() { return network::PcInfo ? network::PcInfo->Account.get() : std::string(); }

// Empty while PcInfo is not set; a comparison with a real PC id then fails, and the destination is
// treated as belonging to another PC.
std::string MyPcID() { return network::PcInfo ? network::PcInfo->PcID.get() : std::string(); }

// The partial copies named by a local item's resume entries: once the item goes, no run
// finishes or removes them.
void RemoveLocalPartials(const std::string& DesItemID, const std::string& BackupPath) {
  // The resume entries are read from the item itself, so this must run before the item is taken
  // out of the info. Both callers do it ahead of the removing Update.
  const TBackupContinusList list = BackupItemInfoReadUtil::ReadContinuesList(DesItemID, BackupPath);
  if (list.empty()) return;
  // An encrypted item's copies carry an extension derived from its password. Without it the path
  // built below would name a different file and the partial would stay on disk.
  std::string ext;
  if (BackupItemInfoReadUtil::ReadIsEncrypted(DesItemID, BackupPath))
    ext = core::MyEncrypt::getPasswordExt(BackupItemInfoReadUtil::ReadPassword(DesItemID, BackupPath));
  for (const auto& entry : list) {
    // Entries outside the item's own path are left alone, so removing one item does not delete a
    // partial that belongs to another.
    if (!core::MyMatchMask::CheckEqualsOrChild(entry->FilePath, BackupPath)) continue;
    // Built in layers: the source path is mapped into the destination folder, the password
    // extension is appended, and getPartialPath then turns the finished name into that of the
    // partial. The order matters, as the partial name is derived from the full final name.
    const std::string des = core::MyFilePath::getLocalBackupPath(DesItemID, entry->FilePath) + ext;
    platform::CurrentEnv()->RemoveFile(transfer::CopyFileUtil::getPartialPath(des));
  }
}

// Makes the test for "already running" and the setting of the flag one step for every
// start of a backup, so two threads cannot queue the same item twice.
std::mutex g_select_mu;

}  // namespace

// Replaces the whole set at once: a hook left unset in the new value is switched off, not kept
// from the old one. A call that has already copied the old hooks can still run one after this
// returns.
void SetBackupEventHooks(BackupEventHooks hooks) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_hooks = std::move(hooks);
}

// ---- destinations ----

void TDesItemReadLocalHandle::Update() {
  // The info comes first, then the faces. Nothing is written to the XML, which sets this apart
  // from TDesItemAddLocalHandle.
  SetToInfo();
  SetToFace();
}

// Info changes are local objects whose Update does the work before the method returns. Face and
// XML changes are instead allocated with new and handed over by AddChange; they are not deleted
// here, so do not touch the pointer after that call.
void TDesItemReadLocalHandle::SetToInfo() {
  TDesItemAddLocalInfo info(DesItemID);
  info.Update();
}

void TDesItemReadLocalHandle::SetToFace() {
  // Measured once, so the tree and the dialog show the same figure even if the disk's free space
  // changes in between.
  const int64_t free_space = core::MyHardDisk::getHardDiskFreeSize(DesItemID);
  auto* tree = new ui::TDesItemAddLocalFace(DesItemID);
  tree->SetAvailableSpace(free_space);
  tree->AddChange();
  auto* dialog = new ui::TFrmLocalDesAdd(DesItemID);
  dialog->SetAvailableSpace(free_space);
  dialog->SetIsSelect(getIsSelect());
  dialog->AddChange();
}

// Repeats the two steps of the read handle, then saves the destination and announces it. The hook
// comes last, once the info holds the new destination.
void TDesItemAddLocalHandle::Update() {
  SetToInfo();
  SetToFace();
  SetToXml();
  SetToEvent();
}

void TDesItemAddLocalHandle::SetToXml() { (new TDesItemAddLocalXml(DesItemID))->AddChange(); }

// The hook is copied and tested in one expression, so a hook replaced by another thread cannot
// vanish between the test and the call. An unset hook is skipped.
void TDesItemAddLocalHandle::SetToEvent() {
  if (auto hook = Hooks().LocalAddDesPath) hook(DesItemID);
}

void TDesItemReadNetworkHandle::SetIsOnline(bool IsOnline) { this->IsOnline = IsOnline; }
void TDesItemReadNetworkHandle::SetAvailableSpace(int64_t AvailableSpace) { this->AvailableSpace = AvailableSpace; }

// Online state and free space must be set before this call; they go to the faces only, while the
// info gets just the destination's ID.
void TDesItemReadNetworkHandle::Update() {
  SetToInfo();
  SetToFace();
}

void TDesItemReadNetworkHandle::SetToInfo() {
  TDesItemAddNetworkInfo info(DesItemID);
  info.Update();
}

void TDesItemReadNetworkHandle::SetToFace() {
  const std::string pc_id = core::NetworkDesItemUtil::getPcID(DesItemID);
  // A destination that lies on this computer gets no face. The return affects the display alone:
  // SetToInfo has already run, and TDesItemAddNetworkHandle still goes on to save the destination.
  if (pc_id == MyPcID()) return;
  const std::string show_name = network::MyNetPcInfoReadUtil::ReadDesItemShow(DesItemID);
  const std::string pc_ip = network::MyNetPcInfoReadUtil::ReadIp(pc_id);
  const std::string pc_name = network::MyNetPcInfoReadUtil::ReadName(pc_id);

  // Three views need the destination: the tree, the dialog for choosing destinations and the PC
  // filter. Each has its own change object, so a new property has to be passed to each view that
  // shows it.
  auto* tree = new ui::TDesItemAddNetworkFace(DesItemID);
  tree->SetPcName(show_name);
  tree->SetIsOnline(IsOnline);
  tree->SetAvailableSpace(AvailableSpace);
  tree->SetIp(pc_ip, pc_name);
  tree->AddChange();

  auto* dialog = new ui::TFrmNetworkDesAdd(DesItemID);
  dialog->SetPcName(show_name);
  dialog->SetIsOnline(IsOnline);
  dialog->SetAvailableSpace(AvailableSpace);
  dialog->AddChange();

  // The filter takes the PC's name and the cloud path as separate values, where the two views
  // above take the combined show name.
  auto* filter = new ui::TFrmBackupPcFilterAdd(DesItemID);
  filter->SetPcName(pc_name);
  filter->SetDirectory(core::NetworkDesItemUtil::getCloudPath(DesItemID));
  filter->SetIsOnline(IsOnline);
  filter->AddChange();
}

// Like the local add, but without an event: no hook is called for a new network destination.
void TDesItemAddNetworkHandle::Update() {
  SetToInfo();
  SetToFace();
  SetToXml();
}

void TDesItemAddNetworkHandle::SetToXml() { (new TDesItemAddNetworkXml(DesItemID))->AddChange(); }

// Shared by both removals. The derived handles widen SetToFace to cover their own dialogs and
// leave the info and XML steps as they are.
void TDesItemRemoveHandle::Update() {
  SetToInfo();
  SetToFace();
  SetToXml();
}

void TDesItemRemoveHandle::SetToInfo() {
  TDesItemRemoveInfo info(DesItemID);
  info.Update();
}

void TDesItemRemoveHandle::SetToFace() { (new ui::TDesItemRemoveFace(DesItemID))->AddChange(); }

void TDesItemRemoveHandle::SetToXml() { (new TDesItemRemoveXml(DesItemID))->AddChange(); }

void TDesItemRemoveLocalHandle::Update() {
  // Must precede the base Update: the list of paths and each item's resume entries are looked up
  // through the destination, which SetToInfo removes. In the other order there would be nothing
  // left to find and the partial files would stay.
  for (const std::string& path : DesItemInfoReadUtil::ReadBackupList(DesItemID)) RemoveLocalPartials(DesItemID, path);
  TDesItemRemoveHandle::Update();
  // Called after the removal, so the hook can rely on the ID it gets but should not expect to read
  // the destination's info any more.
  if (auto hook = Hooks().LocalRemoveDesPath) hook(DesItemID);
}

void TDesItemRemoveLocalHandle::SetToFace() {
  // The base step removes the destination from the tree; the extra change takes it out of the
  // local destination dialog.
  TDesItemRemoveHandle::SetToFace();
  (new ui::TFrmLocalDesRemove(DesItemID))->AddChange();
}

void TDesItemRemoveNetworkHandle::SetToFace() {
  // Undoes the three views that TDesItemReadNetworkHandle::SetToFace fills: the tree through the
  // base, then the dialog and the PC filter.
  TDesItemRemoveHandle::SetToFace();
  (new ui::TFrmNetworkDesRemove(DesItemID))->AddChange();
  (new ui::TFrmBackupPcFilterRemove(DesItemID))->AddChange();
}

void TDesItemSetAvailableSpaceHandle::SetAvailableSpace(int64_t AvailableSpace) { this->AvailableSpace = AvailableSpace; }

// Free space is only displayed. This handle stores it in neither the info nor the XML, so the
// figure lasts no longer than the face that shows it.
void TDesItemSetAvailableSpaceHandle::Update() { SetToFace(); }

void TDesItemSetAvailableSpaceHandle::SetToFace() {
  auto* face = new ui::TDesItemSetAvailableSpaceFace(DesItemID);
  face->SetAvailableSpace(AvailableSpace);
  face->AddChange();
}

void TDesItemSetLocalAvailableSpaceHandle::SetToFace() {
  // The base call updates the tree. Leaving it out would let the tree and the dialog show
  // different figures for the same destination.
  TDesItemSetAvailableSpaceHandle::SetToFace();
  auto* face = new ui::TFrmLocalSetAvailableSpace(DesItemID);
  face->SetAvailableSpace(AvailableSpace);
  face->AddChange();
}

void TDesItemSetNetworkAvailableSpaceHandle::SetToFace() {
  // Same pairing as the local version, with the network dialog as the second view.
  TDesItemSetAvailableSpaceHandle::SetToFace();
  auto* face = new ui::TFrmNetworkSetAvailableSpace(DesItemID);
  face->SetAvailableSpace(AvailableSpace);
  face->AddChange();
}

void TDesItemSetIsExistHandle::SetIsExist(bool IsExist) { this->IsExist = IsExist; }
// This handle and the next three, for write access, lack of space and connection, report a state
// of the moment: they change the face and save nothing.
void TDesItemSetIsExistHandle::Update() {
  auto* face = new ui::TDesItemSetIsExistFace(DesItemID);
  face->SetIsExist(IsExist);
  face->AddChange();
}

void TLocalDesItemSetIsWriteHandle::SetIsWrite(bool IsWrite) { this->IsWrite = IsWrite; }
void TLocalDesItemSetIsWriteHandle::Update() {
  auto* face = new ui::TDesItemSetIsWriteFace(DesItemID);
  face->SetIsWrite(IsWrite);
  face->AddChange();
}

void TDesItemSetIsLackSpaceHandle::SetIsLackSpace(bool IsLackSpace) { this->IsLackSpace = IsLackSpace; }
void TDesItemSetIsLackSpaceHandle::Update() {
  auto* face = new ui::TDesItemSetIsLackSpaceFace(DesItemID);
  face->SetIsLackSpace(IsLackSpace);
  face->AddChange();
}

void TDesItemSetIsConnectedHandle::SetIsConnected(bool IsConnected) { this->IsConnected = IsConnected; }
void TDesItemSetIsConnectedHandle::Update() {
  auto* face = new ui::TDesItemSetIsConnectedFace(DesItemID);
  face->SetIsConnected(IsConnected);
  face->AddChange();
}

// Keyed by the PC, not by a destination ID, and so not built on the bases in backup_handle.h. One
// call serves whatever destinations the views hold for that PC.
TNetworkDesPcSetIsOnline::TNetworkDesPcSetIsOnline(std::string DesPcID) : DesPcID(std::move(DesPcID)) {}
void TNetworkDesPcSetIsOnline::SetIsOnline(bool IsOnline) { this->IsOnline = IsOnline; }
// Touches the same three views that a network destination is added to; skipping one would leave it
// showing the old state.
void TNetworkDesPcSetIsOnline::Update() {
  auto* tree = new ui::TDesItemSetPcIsOnlineFace(DesPcID);
  tree->SetIsOnline(IsOnline);
  tree->AddChange();
  auto* dialog = new ui::TFrmNetworkDesIsOnline(DesPcID);
  dialog->SetIsOnline(IsOnline);
  dialog->AddChange();
  auto* filter = new ui::TFrmBackupPcFilterIsOnline(DesPcID);
  filter->SetIsOnline(IsOnline);
  filter->AddChange();
}

void TBackupDesSelectItemHandle::Update() {
  // Each path goes through the ordinary start, so items already running are skipped there. The
  // list comes from ReadBackupList, while TBackupAllItemsHandle uses ReadBackupAllList; do not
  // swap them without checking how the two differ.
  for (const std::string& path : DesItemInfoReadUtil::ReadBackupList(DesItemID)) {
    BackupItemUserApi::BackupSelectItem(DesItemID, path);
  }
}

// ---- items ----

void TBackupItemReadHandle::SetIsFile(bool IsFile) { this->IsFile = IsFile; }
void TBackupItemReadHandle::SetIsCompleted(bool IsCompleted) { this->IsCompleted = IsCompleted; }
void TBackupItemReadHandle::SetIsBackupNow(bool IsBackupNow) { this->IsBackupNow = IsBackupNow; }
void TBackupItemReadHandle::SetAutoSyncInfo(bool IsAutoSync, core::TDateTime LastSyncTime) {
  this->IsAutoSync = IsAutoSync;
  this->LastSyncTime = LastSyncTime;
}
void TBackupItemReadHandle::SetSyncTimeInfo(int32_t SyncTimeType, int32_t SyncTimeValue) {
  this->SyncTimeType = SyncTimeType;
  this->SyncTimeValue = SyncTimeValue;
}
void TBackupItemReadHandle::SetEncryptInfo(bool IsEncrypt, const std::string& Password, const std::string& PasswordHint) {
  this->IsEncrypt = IsEncrypt;
  this->Password = Password;
  this->PasswordHint = PasswordHint;
}
void TBackupItemReadHandle::SetDeleteInfo(bool IsKeepDeleted, int32_t KeepEditionCount) {
  this->IsKeepDeleted = IsKeepDeleted;
  this->KeepEditionCount = KeepEditionCount;
}
void TBackupItemReadHandle::SetSpaceInfo(int32_t FileCount, int64_t ItemSize, int64_t CompletedSize) {
  this->FileCount = FileCount;
  this->ItemSize = ItemSize;
  this->CompletedSize = CompletedSize;
}

// Puts an item into the info and the faces without saving it. Values not set beforehand are passed
// on as the handle's members hold them, so callers should run all the setters first.
void TBackupItemReadHandle::Update() {
  SetToInfo();
  SetToFace();
}

void TBackupItemReadHandle::SetToInfo() {
  TBackupItemAddInfo info(DesItemID);
  info.SetBackupPath(BackupPath);
  info.SetIsFile(IsFile);
  info.SetIsCompleted(IsCompleted);
  info.SetIsBackupNow(IsBackupNow);
  info.SetAutoSyncInfo(IsAutoSync, LastSyncTime);
  info.SetSyncTimeInfo(SyncTimeType, SyncTimeValue);
  // The info needs the password itself: RemoveLocalPartials and the completion event read it back
  // from there.
  info.SetEncryptInfo(IsEncrypt, Password, PasswordHint);
  info.SetDeletedInfo(IsKeepDeleted, KeepEditionCount);
  info.SetSpaceInfo(FileCount, ItemSize, CompletedSize);
  info.Update();
}

void TBackupItemReadHandle::SetToFace() {
  auto* face = new ui::TBackupItemAddFace(DesItemID);
  face->SetBackupPath(BackupPath);
  face->SetIsFile(IsFile);
  face->SetIsCompleted(IsCompleted);
  face->SetAutoSyncInfo(IsAutoSync, LastSyncTime);
  face->SetSyncTimeInfo(SyncTimeType, SyncTimeValue);
  face->SetIsBackupNow(IsBackupNow);
  face->SetSaveDeletedInfo(IsKeepDeleted, KeepEditionCount);
  // Only the hint goes to the face. Keep the password out of this call, as
  // TBackupItemSetEncryptInfoHandle does too.
  face->SetEncryptInfo(IsEncrypt, PasswordHint);
  face->SetSpaceInfo(FileCount, ItemSize, CompletedSize);
  face->AddChange();
}

void TBackupItemAddHandle::Update() {
  // Adding to a local destination first asks the UI to hide its network error; for a network
  // destination the message is left standing.
  if (DesItemInfoReadUtil::ReadIsLocalDes(DesItemID)) {
    if (auto hook = Hooks().HideNetworkError) hook();
  }
  // The first two steps are those of TBackupItemReadHandle; the XML step is what makes the item
  // permanent.
  SetToInfo();
  SetToFace();
  SetToXml();
}

void TBackupItemAddHandle::SetToXml() {
  auto* xml = new TBackupItemAddXml(DesItemID);
  xml->SetBackupPath(BackupPath);
  xml->SetIsFile(IsFile);
  xml->SetIsCompleted(IsCompleted);
  xml->SetIsBackupNow(IsBackupNow);
  xml->SetAutoSyncInfo(IsAutoSync, LastSyncTime);
  xml->SetSyncTimeInfo(SyncTimeType, SyncTimeValue);
  // Unlike the face, the saved item includes the password as well as the hint.
  xml->SetEncryptInfo(IsEncrypt, Password, PasswordHint);
  xml->SetDeleteInfo(IsKeepDeleted, KeepEditionCount);
  xml->SetSpaceInfo(FileCount, CompletedSize, ItemSize);
  xml->AddChange();
}

void TBackupItemRemoveHandle::SetIsDelete(bool IsDelete) { this->IsDelete = IsDelete; }

// IsDelete plays no part here. The item leaves the info, the faces and the XML in either case; the
// derived handles use the flag just to decide on their event.
void TBackupItemRemoveHandle::Update() {
  SetToInfo();
  SetToFace();
  SetToXml();
}

void TBackupItemRemoveHandle::SetToInfo() {
  TBackupItemRemoveInfo info(DesItemID);
  info.SetBackupPath(BackupPath);
  info.Update();
}

void TBackupItemRemoveHandle::SetToFace() {
  auto* face = new ui::TBackupItemRemoveFace(DesItemID);
  face->SetBackupPath(BackupPath);
  face->AddChange();
}

void TBackupItemRemoveHandle::SetToXml() {
  auto* xml = new TBackupItemRemoveXml(DesItemID);
  xml->SetBackupPath(BackupPath);
  xml->AddChange();
}

void TBackupItemRemoveLocalHandle::Update() {
  // Has to come before the base Update, which removes the item whose resume entries and password
  // are needed to name the partial files. It runs whatever IsDelete says.
  RemoveLocalPartials(DesItemID, BackupPath);
  TBackupItemRemoveHandle::Update();
  // Without IsDelete the item is merely forgotten: no hook is called, so no listener is told to
  // act on the copies at the destination.
  if (!IsDelete) return;
  if (auto hook = Hooks().LocalRemoveBackupItem) hook(DesItemID, BackupPath);
}

void TBackupItemRemoveNetworkHandle::Update() {
  // No partial files are removed on this side; that step exists for local destinations alone,
  // where the files can be reached through this computer's file system.
  TBackupItemRemoveHandle::Update();
  if (!IsDelete) return;
  if (auto hook = Hooks().NetworkRemoveBackupItem) hook(DesItemID, BackupPath);
}

void TBackupItemSetIsBackupNowHandle::SetIsBackupNow(bool IsBackupNow) { this->IsBackupNow = IsBackupNow; }
// Pattern of the item settings below: the same values go to the info, the face and the XML in
// turn. A field added to one of the three usually belongs in the others, or the display, the
// running state and the saved state drift apart.
void TBackupItemSetIsBackupNowHandle::Update() {
  TBackupItemSetIsBackupNowInfo info(DesItemID);
  info.SetBackupPath(BackupPath);
  info.SetIsBackupNow(IsBackupNow);
  info.Update();

  auto* face = new ui::TBackupItemSetIsBackupNowFace(DesItemID);
  face->SetBackupPath(BackupPath);
  face->SetIsBackupNow(IsBackupNow);
  face->AddChange();

  auto* xml = new TBackupItemSetIsBackupNowXml(DesItemID);
  xml->SetBackupPath(BackupPath);
  xml->SetIsBackupNow(IsBackupNow);
  xml->AddChange();
}

void TBackupItemSetAutoSyncHandle::SetAutoSyncInfo(bool IsAutoSync, int32_t SyncTimeType, int32_t SyncTimeValue) {
  this->IsAutoSync = IsAutoSync;
  this->SyncTimeType = SyncTimeType;
  this->SyncTimeValue = SyncTimeValue;
}
// Changes the switch and the interval but not the last sync time, so the item's record of when it
// last ran survives a change of settings.
void TBackupItemSetAutoSyncHandle::Update() {
  TBackupItemSetAutoSyncInfo info(DesItemID);
  info.SetBackupPath(BackupPath);
  info.SetIsAutoSync(IsAutoSync);
  info.SetSyncInterval(SyncTimeType, SyncTimeValue);
  info.Update();

  auto* face = new ui::TBackupItemSetAutoSyncFace(DesItemID);
  face->SetBackupPath(BackupPath);
  face->SetIsAutoSync(IsAutoSync);
  face->SetSyncTime(SyncTimeType, SyncTimeValue);
  face->AddChange();

  auto* xml = new TBackupItemSetAutoSyncXml(DesItemID);
  xml->SetBackupPath(BackupPath);
  xml->SetIsAutoSync(IsAutoSync);
  xml->SetSyncInterval(SyncTimeType, SyncTimeValue);
  xml->AddChange();
}

void TBackupItemSetEncryptInfoHandle::SetEncryptInfo(bool IsEncrypt, const std::string& Password,
                                                     const std::string& PasswordHint) {
  this->IsEncrypt = IsEncrypt;
  this->Password = Password;
  this->PasswordHint = PasswordHint;
}
void TBackupItemSetEncryptInfoHandle::Update() {
  TBackupItemSetEncryptInfoInfo info(DesItemID);
  info.SetBackupPath(BackupPath);
  info.SetEncryptInfo(IsEncrypt, Password, PasswordHint);
  info.Update();

  auto* face = new ui::TBackupItemSetEncryptInfoFace(DesItemID);
  face->SetBackupPath(BackupPath);
  // Again the hint without the password; the info above and the XML below get both.
  face->SetEncryptInfo(IsEncrypt, PasswordHint);
  face->AddChange();

  auto* xml = new TBackupItemSetEncryptInfoXml(DesItemID);
  xml->SetBackupPath(BackupPath);
  xml->SetEncryptInfo(IsEncrypt, Password, PasswordHint);
  xml->AddChange();
}

void TBackupItemSetDeletedInfoHandle::SetDeletedInfo(bool IsSaveDeleted, int32_t SaveDeletedEdition) {
  this->IsSaveDeleted = IsSaveDeleted;
  this->SaveDeletedEdition = SaveDeletedEdition;
}
// The flag and the edition count travel together, so callers changing one must pass the current
// value of the other.
void TBackupItemSetDeletedInfoHandle::Update() {
  TBackupItemSetRecycleInfo info(DesItemID);
  info.SetBackupPath(BackupPath);
  info.SetDeleteInfo(IsSaveDeleted, SaveDeletedEdition);
  info.Update();

  auto* face = new ui::TBackupItemSetRecycleFace(DesItemID);
  face->SetBackupPath(BackupPath);
  face->SetDeleteInfo(IsSaveDeleted, SaveDeletedEdition);
  face->AddChange();

  auto* xml = new TBackupItemSetDeletedInfoXml(DesItemID);
  xml->SetBackupPath(BackupPath);
  xml->SetDeleteInfo(IsSaveDeleted, SaveDeletedEdition);
  xml->AddChange();
}

// ---- filters ----

namespace {
// Turns a null list into an empty one, so that the loops and the filter text below need no null
// test. The static object lives until the program ends, which keeps the returned reference valid.
const core::TFileFilterList& OrEmpty(const core::TFileFilterList* list) {
  static const core::TFileFilterList kEmpty;
  return list ? *list : kEmpty;
}
}  // namespace

// Keeps the pointer and copies no rules, so the list must stay alive and unchanged until Update
// has returned. Null is allowed and means no rules.
void TBackupItemIncludeFilterReadHandle::SetIncludeFilterList(const core::TFileFilterList* IncludeFilterList) {
  this->IncludeFilterList = IncludeFilterList;
}

void TBackupItemIncludeFilterReadHandle::Update() {
  SetToInfo();
  SetToFace();
}

void TBackupItemIncludeFilterReadHandle::SetToInfo() {
  {
    // Clearing first makes this a replacement, not an addition. If the item has rules A and B and
    // the new list holds C alone, the clear leaves none and the loop adds C; without it the item
    // would end up with A, B and C. An empty or null list just clears.
    TBackupItemIncludeFilterClearInfo clear(DesItemID);
    clear.SetBackupPath(BackupPath);
    clear.Update();
  }
  for (const auto& rule : OrEmpty(IncludeFilterList)) {
    TBackupItemIncludeFilterAddInfo add(DesItemID);
    add.SetBackupPath(BackupPath);
    add.SetFilterInfo(rule->FilterType, rule->FilterStr);
    add.Update();
  }
}

void TBackupItemIncludeFilterReadHandle::SetToFace() {
  auto* face = new ui::TBackupItemSetIncludeFilterFace(DesItemID);
  face->SetBackupPath(BackupPath);
  // The face gets the whole list as one text in a single change, so it needs no clearing step.
  face->SetIncludeFilterStr(core::FileFilterUtil::getFilterStr(OrEmpty(IncludeFilterList)));
  face->AddChange();
}

// The read handle's two steps followed by saving; use the read handle when the rules come from
// storage and need not be written again.
void TBackupItemIncludeFilterSetHandle::Update() {
  SetToInfo();
  SetToFace();
  SetToXml();
}

void TBackupItemIncludeFilterSetHandle::SetToXml() {
  // Each rule is a change of its own behind the clearing one: two rules make three changes, clear,
  // add, add. The result depends on their being applied in the order they are handed over, since a
  // late clear would wipe the new rules.
  auto* clear = new TBackupItemIncludeFilterClearXml(DesItemID);
  clear->SetBackupPath(BackupPath);
  clear->AddChange();
  for (const auto& rule : OrEmpty(IncludeFilterList)) {
    auto* add = new TBackupItemIncludeFilterAddXml(DesItemID);
    add->SetBackupPath(BackupPath);
    add->SetFilterXml(rule->FilterType, rule->FilterStr);
    add->AddChange();
  }
}

// Same lifetime rule as the include list: the pointer is kept, not the rules, and null stands for
// an empty list.
void TBackupItemExcludeFilterReadHandle::SetExcludeFilterList(const core::TFileFilterList* ExcludeFilterList) {
  this->ExcludeFilterList = ExcludeFilterList;
}

void TBackupItemExcludeFilterReadHandle::Update() {
  SetToInfo();
  SetToFace();
}

void TBackupItemExcludeFilterReadHandle::SetToInfo() {
  {
    // Mirrors the include filter: clear, then add, so repeated calls do not pile up duplicates.
    // The two lists are separate, and setting one leaves the other as it was.
    TBackupItemExcludeFilterClearInfo clear(DesItemID);
    clear.SetBackupPath(BackupPath);
    clear.Update();
  }
  for (const auto& rule : OrEmpty(ExcludeFilterList)) {
    TBackupItemExcludeFilterAddInfo add(DesItemID);
    add.SetBackupPath(BackupPath);
    add.SetFilterInfo(rule->FilterType, rule->FilterStr);
    add.Update();
  }
}

void TBackupItemExcludeFilterReadHandle::SetToFace() {
  auto* face = new ui::TBackupItemSetExcludeFilterFace(DesItemID);
  face->SetBackupPath(BackupPath);
  face->SetExcludeFilterStr(core::FileFilterUtil::getFilterStr(OrEmpty(ExcludeFilterList)));
  face->AddChange();
}

void TBackupItemExcludeFilterSetHandle::Update() {
  SetToInfo();
  SetToFace();
  SetToXml();
}

void TBackupItemExcludeFilterSetHandle::SetToXml() {
  // As with the include rules, the clearing change must be handed over before the rules that
  // follow it.
  auto* clear = new TBackupItemExcludeFilterClearXml(DesItemID);
  clear->SetBackupPath(BackupPath);
  clear->AddChange();
  for (const auto& rule : OrEmpty(ExcludeFilterList)) {
    auto* add = new TBackupItemExcludeFilterAddXml(DesItemID);
    add->SetBackupPath(BackupPath);
    add->SetFilterXml(rule->FilterType, rule->FilterStr);
    add->AddChange();
  }
}

// ---- run flags ----

void TBackupItemSetIsCompletedHandle::SetIsCompleted(bool IsCompleted) { this->IsCompleted = IsCompleted; }
// Saved as well as shown. A start sets the flag to false and a completed run sets it to true, so a
// run cut short leaves the item marked as not completed.
void TBackupItemSetIsCompletedHandle::Update() {
  TBackupItemSetIsCompletedInfo info(DesItemID);
  info.SetBackupPath(BackupPath);
  info.SetIsCompleted(IsCompleted);
  info.Update();

  auto* face = new ui::TBackupItemSetIsCompletedFace(DesItemID);
  face->SetBackupPath(BackupPath);
  face->SetIsCompleted(IsCompleted);
  face->AddChange();

  auto* xml = new TBackupItemSetIsCompletedXml(DesItemID);
  xml->SetBackupPath(BackupPath);
  xml->SetIsCompleted(IsCompleted);
  xml->AddChange();
}


void TBackupItemSetIsDesBusyHandle::SetIsDesBusy(bool IsDesBusy) { this->IsDesBusy = IsDesBusy; }
// Reaches the info and the face but not the XML: a busy destination is a passing state, and every
// new start resets it.
void TBackupItemSetIsDesBusyHandle::Update() {
  TBackupItemSetIsDesBusyInfo info(DesItemID);
  info.SetBackupPath(BackupPath);
  info.SetIsDesBusy(IsDesBusy);
  info.Update();

  auto* face = new ui::TBackupItemSetIsDesBusyFace(DesItemID);
  face->SetBackupPath(BackupPath);
  face->SetIsDesBusy(IsDesBusy);
  face->AddChange();
}

void TBackupItemSetIsLostConnHandle::SetIsLostConn(bool IsLostConn) { this->IsLostConn = IsLostConn; }
// Kept in the info alone, with no face and no XML; like the busy flag it is reset at each start.
void TBackupItemSetIsLostConnHandle::Update() {
  TBackupItemSetIsLostConnInfo info(DesItemID);
  info.SetBackupPath(BackupPath);
  info.SetIsLostConn(IsLostConn);
  info.Update();
}

void TBackupItemSetIsExistHandle::SetIsExist(bool IsExist) { this->IsExist = IsExist; }
// Display only, the reverse of the lost connection flag: nothing is kept in the info.
void TBackupItemSetIsExistHandle::Update() {
  auto* face = new ui::TBackupItemSetIsExistFace(DesItemID);
  face->SetBackupPath(BackupPath);
  face->SetIsExist(IsExist);
  face->AddChange();
}

void TBackupItemSetLastSyncTimeHandle::SetLastSyncTime(core::TDateTime LastSyncTime) { this->LastSyncTime = LastSyncTime; }
// Saved too, since the time of the last sync has to outlive the program's run.
void TBackupItemSetLastSyncTimeHandle::Update() {
  TBackupItemSetLastSyncTimeInfo info(DesItemID);
  info.SetBackupPath(BackupPath);
  info.SetLastSyncTime(LastSyncTime);
  info.Update();

  auto* face = new ui::TBackupItemSetLastSyncTimeFace(DesItemID);
  face->SetBackupPath(BackupPath);
  face->SetLastSyncTime(LastSyncTime);
  face->AddChange();

  auto* xml = new TBackupItemSetLastSyncTimeXml(DesItemID);
  xml->SetBackupPath(BackupPath);
  xml->SetLastSyncTime(LastSyncTime);
  xml->AddChange();
}

// ---- completion ----

void TBackupItemCompletedHandle::Update() {
  // The flag and the time are updated before the event goes out, so a hook that reads the item
  // back finds it completed with its new sync time. SetToEvent comes from the local or network
  // handle derived from this one.
  BackupItemAppApi::SetIsCompleted(DesItemID, BackupPath, true);
  BackupItemAppApi::RefreshLastSyncTime(DesItemID, BackupPath);
  SetToEvent();
}

// Combines the item's stored counts and settings with a fresh look at the source. If a source file
// was deleted after its backup, IsFile comes out false although the item was added as a file.
TBackupCompletedEventParams TBackupItemCompletedHandle::ReadEventParams() {
  TRestoreSourceInfo source = BackupItemInfoReadUtil::ReadRestoreSourceInfo(DesItemID, BackupPath);
  TBackupCompletedEventParams params;
  params.DesItemID = DesItemID;
  params.SourcePath = BackupPath;
  // From the disk now, not from the item.
  params.IsFile = IsExistingFile(BackupPath);
  params.FileCount = source.FileCount;
  params.FileSpce = source.ItemSpace;
  params.IsSaveDeleted = source.IsSaveDeleted;
  params.IsEncrypted = source.IsEncrypted;
  // The clear password travels with the event, so whoever handles these params must not log them
  // whole.
  params.Password = source.Password;
  params.PasswordHint = source.PasswordHint;
  return params;
}

void TBackupItemLocalCompletedHandle::SetToEvent() {
  // Collected before the hook is tested, and passed by value of this moment: later changes to the
  // item do not reach the params.
  TBackupCompletedEventParams params = ReadEventParams();
  if (auto hook = Hooks().LocalBackupCompleted) hook(params);
}

void TBackupItemNetworkCompletedHandle::SetToEvent() {
  // Differs from the local handle in the hook alone; the params are gathered in the same way.
  TBackupCompletedEventParams params = ReadEventParams();
  if (auto hook = Hooks().NetworkBackupCompleted) hook(params);
}

// ---- starting backups ----

void TBackupSelectedItemHandle::Update() {
  // Runs in three stages: claim the item under the lock, reset what the last run left behind, then
  // queue a scan job. Leaving in the first stage changes nothing on the item.
  const bool is_local = DesItemInfoReadUtil::ReadIsLocalDes(DesItemID);
  {
    // Covers the test and the setting of the flag. If threads A and B start the same item, A finds
    // it idle and sets the flag; B gets the lock afterwards, reads the flag as set and returns.
    // Without the lock both could read it as idle and queue two jobs.
    std::lock_guard<std::mutex> lock(g_select_mu);
    // The server's backup list of the account decides for network items only; a local
    // destination folder is this computer's own.
    if (!is_local && !network::AccountBackupReadUtil::ReadBackupPathIsExist(LoggedInAccount(), BackupPath)) {
      core::WriteLog("Backup of " + BackupPath + " to " + DesItemID +
                     " not started: the path is not in the backup list of the logged-in account");
      return;
    }
    // Already claimed by an earlier start. Returning before ClearItem keeps the errors recorded by
    // the run in progress.
    if (BackupItemInfoReadUtil::ReadIsBackuping(DesItemID, BackupPath)) return;
    BackupErrorAppApi::ClearItem(DesItemID, BackupPath);
    BackupItemAppApi::SetWaitingBackup(DesItemID, BackupPath);
    // This is the claim that later starts test, so it has to be made before the lock is released.
    BackupItemAppApi::SetIsBackuping(DesItemID, BackupPath, true);
  }
  // Safe to do outside the lock because the flag now turns other starts away. These calls wipe the
  // outcome of the previous run, so that its busy, lost connection and incomplete entries are not
  // taken for results of this one.
  BackupItemAppApi::SetIsCompleted(DesItemID, BackupPath, false);
  BackupItemAppApi::SetIsDesBusy(DesItemID, BackupPath, false);
  BackupItemAppApi::SetIsLostConn(DesItemID, BackupPath, false);
  BackupLogApi::ClearIncompleted(DesItemID, BackupPath);

  // The job's type is what tells the handler whether it deals with a local or a network
  // destination; the item is identified in the same way for both.
  std::unique_ptr<TBackupPathInfo> job;
  if (is_local) {
    job = std::make_unique<TLocalBackupPathInfo>();
  } else {
    job = std::make_unique<TNetworkBackupPathInfo>();
  }
  job->SetItemInfo(DesItemID, BackupPath);
  // Ownership passes to the handler. Queueing stays last: a scan that began before the resets
  // above could have its own results wiped by them.
  if (MyBackupHandler) MyBackupHandler->AddScanPathInfo(std::move(job));
}

void TBackupAllItemsHandle::Update() {
  // Local destinations are queued before network ones. Items that are running already, or that the
  // account's list does not allow, drop out one by one inside BackupSelectItem without stopping
  // the loop.
  for (const std::string& des : DesItemInfoReadUtil::ReadLocaDesList()) {
    for (const std::string& path : DesItemInfoReadUtil::ReadBackupAllList(des)) {
      BackupItemUserApi::BackupSelectItem(des, path);
    }
  }
  for (const std::string& des : DesItemInfoReadUtil::ReadNetworkDesList()) {
    for (const std::string& path : DesItemInfoReadUtil::ReadBackupAllList(des)) {
      BackupItemUserApi::BackupSelectItem(des, path);
    }
  }
}

void TBackupItemRefreshAutoSyncHandle::Update() { (new ui::TDesItemRefreshSyncFace())->AddChange(); }

// Starts again the local items not yet completed. No test for running items is needed here, as
// BackupSelectItem makes it under its lock.
void TBackupItemLocalOnlineBackup::Update() {
  for (const auto& key : BackupItemInfoReadUtil::ReadLocalIncompletedList()) {
    BackupItemUserApi::BackupSelectItem(key->DesItem, key->BackupPath);
  }
}

TBackupItemNetworkOnlineBackup::TBackupItemNetworkOnlineBackup(std::string OnlinePcID)
    : OnlinePcID(std::move(OnlinePcID)) {}

// Limited to the items that ReadPcOnline returns for this PC, so one computer coming online does
// not restart backups to the others.
void TBackupItemNetworkOnlineBackup::Update() {
  for (const auto& key : BackupItemInfoReadUtil::ReadPcOnline(OnlinePcID)) {
    BackupItemUserApi::BackupSelectItem(key->DesItem, key->BackupPath);
  }
}

void TBackupContinusHandle::Update() {
  // Local items need no connection and go first, without a condition.
  BackupItemAppApi::LocalOnlineBackup();
  for (const auto& key : BackupItemInfoReadUtil::ReadNetworkIncompletedList()) {
    // Items whose PC is offline are passed over, not marked as failed. They remain incomplete, and
    // PcOnlineBackup can start them later by PC id.
    if (network::MyNetPcInfoReadUtil::ReadIsOnline(core::NetworkDesItemUtil::getPcID(key->DesItem))) {
      BackupItemUserApi::BackupSelectItem(key->DesItem, key->BackupPath);
    }
  }
  (new ui::TStartBackupTrayFace())->AddChange();
}

// ---- facades ----

namespace BackupItemUserApi {

// Registers the item and its filters but starts no backup; a caller that wants one at once must
// call BackupSelectItem afterwards.
void AddItem(const std::string& DesItemID, const std::string& BackupPath, const core::TBackupConfigInfo& ConfigInfo) {
  {
    TBackupItemAddHandle handle(DesItemID);
    handle.SetBackupPath(BackupPath);
    // Decided by what is on disk at this moment. A path that does not exist yet is recorded as not
    // being a file.
    handle.SetIsFile(IsExistingFile(BackupPath));
    handle.SetIsCompleted(false);
    handle.SetIsBackupNow(ConfigInfo.IsBackupupNow);
    // The last sync time starts as the moment of adding, although nothing has been copied yet.
    handle.SetAutoSyncInfo(ConfigInfo.IsAuctoSync, core::DateTimeNow());
    handle.SetSyncTimeInfo(ConfigInfo.SyncTimeType, ConfigInfo.SyncTimeValue);
    handle.SetEncryptInfo(ConfigInfo.IsEncrypt, ConfigInfo.Password, ConfigInfo.PasswordHint);
    handle.SetDeleteInfo(ConfigInfo.IsKeepDeleted, ConfigInfo.KeepEditionCount);
    handle.SetSpaceInfo(-1, 0, 0);
    handle.Update();
  }
  // The filters are attached to an existing item, so they come after the handle above has added
  // it. Both calls are made even for empty lists, which leaves the item without rules.
  SetIncludeFilterList(DesItemID, BackupPath, ConfigInfo.IncludeFilterList);
  SetExcludeFilterList(DesItemID, BackupPath, ConfigInfo.ExcludeFilterList);
}

// The item and its partial files go in any case; IsDelete decides only whether the
// LocalRemoveBackupItem hook is told.
void RemoveLocalItem(const std::string& DesItemID, const std::string& BackupPath, bool IsDelete) {
  TBackupItemRemoveLocalHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.SetIsDelete(IsDelete);
  handle.Update();
}

void RemoveNetworkItem(const std::string& DesItemID, const std::string& BackupPath, bool IsDelete) {
  TBackupItemRemoveNetworkHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.SetIsDelete(IsDelete);
  handle.Update();
}

void SetIsBackupNow(const std::string& DesItemID, const std::string& BackupPath, bool IsBackupNow) {
  TBackupItemSetIsBackupNowHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.SetIsBackupNow(IsBackupNow);
  handle.Update();
}

void SetAutoSyncInfo(const TBackupAutoSynParams& Params) {
  TBackupItemSetAutoSyncHandle handle(Params.DesItemID);
  handle.SetBackupPath(Params.BackupPath);
  handle.SetAutoSyncInfo(Params.IsAutoSync, Params.SyncTimeType, Params.SyncTimeValue);
  handle.Update();
}

void SetEncryptInfo(const TBackupEncryptParams& Params) {
  TBackupItemSetEncryptInfoHandle handle(Params.DesItemID);
  handle.SetBackupPath(Params.BackupPath);
  handle.SetEncryptInfo(Params.IsEncrypt, Params.Password, Params.PasswordHint);
  handle.Update();
}

void SetSaveDeletedInfo(const TBackupSaveDeletedParams& Params) {
  TBackupItemSetDeletedInfoHandle handle(Params.DesItemID);
  handle.SetBackupPath(Params.BackupPath);
  handle.SetDeletedInfo(Params.IsSaveDeleted, Params.SaveDeletedEdition);
  handle.Update();
}

void SetIncludeFilterList(const std::string& DesItemID, const std::string& BackupPath,
                          const core::TFileFilterList& IncludeFilterList) {
  TBackupItemIncludeFilterSetHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  // Passing the address is fine here, because the handle is used up before the caller's list can
  // go away.
  handle.SetIncludeFilterList(&IncludeFilterList);
  handle.Update();
}

void SetExcludeFilterList(const std::string& DesItemID, const std::string& BackupPath,
                          const core::TFileFilterList& ExcludeFilterList) {
  TBackupItemExcludeFilterSetHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.SetExcludeFilterList(&ExcludeFilterList);
  handle.Update();
}

// The single entry for starting one item, used by the destination, all-items, online and resume
// handles alike. It may be called for an item in any state: the handle rejects those that are
// running or not allowed.
void BackupSelectItem(const std::string& DesItemID, const std::string& BackupPath) {
  TBackupSelectedItemHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.Update();
}

void BackupAllItem() { TBackupAllItemsHandle().Update(); }

}  // namespace BackupItemUserApi

namespace BackupItemAppApi {

void SetIsCompleted(const std::string& DesItemID, const std::string& BackupPath, bool IsCompleted) {
  TBackupItemSetIsCompletedHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.SetIsCompleted(IsCompleted);
  handle.Update();
}

void SetIsDesBusy(const std::string& DesItemID, const std::string& BackupPath, bool IsDesBusy) {
  TBackupItemSetIsDesBusyHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.SetIsDesBusy(IsDesBusy);
  handle.Update();
}

void SetIsLostConn(const std::string& DesItemID, const std::string& BackupPath, bool IsLostConn) {
  TBackupItemSetIsLostConnHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.SetIsLostConn(IsLostConn);
  handle.Update();
}

void SetIsExist(const std::string& DesItemID, const std::string& BackupPath, bool IsExist) {
  TBackupItemSetIsExistHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.SetIsExist(IsExist);
  handle.Update();
}

// The time is taken here and not passed in, so call it when the sync ends.
void RefreshLastSyncTime(const std::string& DesItemID, const std::string& BackupPath) {
  TBackupItemSetLastSyncTimeHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.SetLastSyncTime(core::DateTimeNow());
  handle.Update();
}

// Ends a local run: marks the item completed, renews its sync time and then raises the event.
// TBackupItemCompletedHandle makes the first two steps, so callers should not repeat them.
void SetLocalBackupCompleted(const std::string& DesItemID, const std::string& BackupPath) {
  TBackupItemLocalCompletedHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.Update();
}

void SetNetworkBackupCompleted(const std::string& DesItemID, const std::string& BackupPath) {
  TBackupItemNetworkCompletedHandle handle(DesItemID);
  handle.SetBackupPath(BackupPath);
  handle.Update();
}

void RefresAutoSyncTime() { TBackupItemRefreshAutoSyncHandle().Update(); }

void AutoBackupNowCheck() {
  // The key has to match the timer's registered name letter for letter, so keep its spelling
  // unless both places change. Without a timer handler the call does nothing.
  if (core::MyTimerHandler) core::MyTimerHandler->NowCheck("AotuBackup");
}

void LocalOnlineBackup() { TBackupItemLocalOnlineBackup().Update(); }

void PcOnlineBackup(const std::string& OnlinePcID) { TBackupItemNetworkOnlineBackup(OnlinePcID).Update(); }

// Resumes whatever is incomplete and can be reached now; LocalOnlineBackup is part of it and need
// not be called as well.
void BackupContinus() { TBackupContinusHandle().Update(); }

}  // namespace BackupItemAppApi

namespace DesItemUserApi {

void AddLocalItem(const std::string& DesItemID) { TDesItemAddLocalHandle(DesItemID).Update(); }

// Also deletes the partial copies of every item listed for the destination, which
// RemoveNetworkItem below does not do.
void RemoveLocalItem(const std::string& DesItemID) { TDesItemRemoveLocalHandle(DesItemID).Update(); }

void RemoveNetworkItem(const std::string& DesItemID) { TDesItemRemoveNetworkHandle(DesItemID).Update(); }

void BackupSelectItem(const std::string& DesItemID) { TBackupDesSelectItemHandle(DesItemID).Update(); }

}  // namespace DesItemUserApi

namespace DesItemAppApi {

// The caller supplies the free space, where AddLocalItem has it measured from the disk. The
// destination is shown as online from the start, so use this for a PC that is connected.
void AddNetworkItem(const std::string& DesItemID, int64_t AvailableSpace) {
  TDesItemAddNetworkHandle handle(DesItemID);
  handle.SetIsOnline(true);
  handle.SetAvailableSpace(AvailableSpace);
  handle.Update();
}

// Takes a PC id, unlike the functions around it, which take a destination ID.
void SetNetworkPcIsOnline(const std::string& DesPcID, bool IsOnline) {
  TNetworkDesPcSetIsOnline handle(DesPcID);
  handle.SetIsOnline(IsOnline);
  handle.Update();
}

void SetLocalAvaialbleSpace(const std::string& DesItemID, int64_t AvailableSpace) {
  TDesItemSetLocalAvailableSpaceHandle handle(DesItemID);
  handle.SetAvailableSpace(AvailableSpace);
  handle.Update();
}

void SetNetworkAvaialbleSpace(const std::string& DesItemID, int64_t AvailableSpace) {
  TDesItemSetNetworkAvailableSpaceHandle handle(DesItemID);
  handle.SetAvailableSpace(AvailableSpace);
  handle.Update();
}

void SetIsExist(const std::string& DesItemID, bool IsExist) {
  TDesItemSetIsExistHandle handle(DesItemID);
  handle.SetIsExist(IsExist);
  handle.Update();
}

void SetIsWrite(const std::string& DesItemID, bool IsWrite) {
  TLocalDesItemSetIsWriteHandle handle(DesItemID);
  handle.SetIsWrite(IsWrite);
  handle.Update();
}

void SetIsLackSpace(const std::string& DesItemID, bool IsLackSpace) {
  TDesItemSetIsLackSpaceHandle handle(DesItemID);
  handle.SetIsLackSpace(IsLackSpace);
  handle.Update();
}

void SetIsConnected(const std::string& DesItemID, bool IsConnected) {
  TDesItemSetIsConnectedHandle handle(DesItemID);
  handle.SetIsConnected(IsConnected);
  handle.Update();
}

void RefreshAccountFace() {
  auto* face = new ui::TDesItemSetAccountFace();
  // Collects all paths in one change object, so the face receives the account's complete list in
  // one step and not path by path.
  for (const std::string& path : network::AccountBackupReadUtil::ReadAccountPathList(LoggedInAccount())) {
    face->AddPath(path);
  }
  face->AddChange();
}

void HideBackupBtn() { (new ui::TAccountHideBackupBtnFace())->AddChange(); }

}  // namespace DesItemAppApi

}  // namespace stow::backup
