/*
 * Carries out the backup page's commands: adding, removing and starting items, editing their
 * options, managing local destinations, and setting speed and copy count. A command typically
 * reads the tree or the engine, asks the user through TBackupCommandDialogs and then calls
 * TBackupCommandEngine. Dialog answers are optionals, and an empty one ends the command before the
 * engine is told to change anything. TBackupCommandEngine forwards to the backup, network and
 * storage APIs. The commands themselves do not alter the tree's rows.
 */
#include "ui/widgets/backup_commands.h"

#include <charconv>
#include <filesystem>
#include <utility>

#include "backup/backup_item_api.h"
#include "backup/backup_model.h"
#include "backup/backup_progress_api.h"
#include "core/my_file_path.h"
#include "network/account_api.h"
#include "network/pc_info.h"
#include "storage/cloud_registry.h"
#include "faces/main_faces.h"

namespace stow::ui {

// ---- the real engine ----

void TBackupCommandEngine::AddItem(const std::string& DesItemID, const std::string& BackupPath,
                                   const core::TBackupConfigInfo& ConfigInfo) {
  backup::BackupItemUserApi::AddItem(DesItemID, BackupPath, ConfigInfo);
}
void TBackupCommandEngine::BackupSelectItem(const std::string& DesItemID, const std::string& BackupPath) {
  backup::BackupItemUserApi::BackupSelectItem(DesItemID, BackupPath);
}
// Takes no path and goes to the destination API, unlike BackupSelectItem, which names one item
// within a destination.
void TBackupCommandEngine::BackupDesItem(const std::string& DesItemID) {
  backup::DesItemUserApi::BackupSelectItem(DesItemID);
}
void TBackupCommandEngine::BackupAllItem() { backup::BackupItemUserApi::BackupAllItem(); }
void TBackupCommandEngine::SetIsBackupNow(const std::string& DesItemID, const std::string& BackupPath,
                                          bool IsBackupNow) {
  backup::BackupItemUserApi::SetIsBackupNow(DesItemID, BackupPath, IsBackupNow);
}
void TBackupCommandEngine::SetAutoSyncInfo(const backup::TBackupAutoSynParams& Params) {
  backup::BackupItemUserApi::SetAutoSyncInfo(Params);
}
void TBackupCommandEngine::AutoBackupNowCheck() { backup::BackupItemAppApi::AutoBackupNowCheck(); }
void TBackupCommandEngine::SetEncryptInfo(const backup::TBackupEncryptParams& Params) {
  backup::BackupItemUserApi::SetEncryptInfo(Params);
}
void TBackupCommandEngine::SetSaveDeletedInfo(const backup::TBackupSaveDeletedParams& Params) {
  backup::BackupItemUserApi::SetSaveDeletedInfo(Params);
}
void TBackupCommandEngine::SetIncludeFilterList(const std::string& DesItemID, const std::string& BackupPath,
                                                const core::TFileFilterList& List) {
  backup::BackupItemUserApi::SetIncludeFilterList(DesItemID, BackupPath, List);
}
void TBackupCommandEngine::SetExcludeFilterList(const std::string& DesItemID, const std::string& BackupPath,
                                                const core::TFileFilterList& List) {
  backup::BackupItemUserApi::SetExcludeFilterList(DesItemID, BackupPath, List);
}
void TBackupCommandEngine::AddLocalDes(const std::string& DesItemID) {
  backup::DesItemUserApi::AddLocalItem(DesItemID);
}
void TBackupCommandEngine::RemoveLocalDes(const std::string& DesItemID) {
  backup::DesItemUserApi::RemoveLocalItem(DesItemID);
}
std::vector<std::string> TBackupCommandEngine::ReadStoragePaths() { return storage::MyCloudInfoReadUtil::ReadCloudPathList(); }
void TBackupCommandEngine::RemoveNetworkDes(const std::string& DesItemID) {
  backup::DesItemUserApi::RemoveNetworkItem(DesItemID);
}
void TBackupCommandEngine::RemoveLocalItem(const std::string& DesItemID, const std::string& BackupPath,
                                           bool IsDelete) {
  backup::BackupItemUserApi::RemoveLocalItem(DesItemID, BackupPath, IsDelete);
}
void TBackupCommandEngine::RemoveNetworkItem(const std::string& DesItemID, const std::string& BackupPath,
                                             bool IsDelete) {
  backup::BackupItemUserApi::RemoveNetworkItem(DesItemID, BackupPath, IsDelete);
}
// Does nothing while there is no PcInfo. TSelectBackupItemHandle gets no sign of this and goes on
// to start the backup of the item it has just added.
void TBackupCommandEngine::AddAccountPath(const std::string& BackupPath) {
  if (!network::PcInfo) return;
  network::NetworkAccountApi::AddAccountPath(network::PcInfo->ServerIp.get(), network::PcInfo->Account.get(),
                                             BackupPath);
}
void TBackupCommandEngine::RemoveAccountPath(const std::string& BackupPath) {
  if (!network::PcInfo) return;
  network::NetworkAccountApi::RemoveAccountPath(network::PcInfo->ServerIp.get(), network::PcInfo->Account.get(),
                                                BackupPath);
}
// The braces fill TBackupSpeedChoice by position, so the order flag, unit, value must match the
// order of its fields.
TBackupSpeedChoice TBackupCommandEngine::ReadSpeedLimit() {
  return {backup::BackupSpeedInfoReadUtil::getIsLimit(), backup::BackupSpeedInfoReadUtil::getLimitType(),
          backup::BackupSpeedInfoReadUtil::getLimitValue()};
}
void TBackupCommandEngine::SetSpeedLimit(const TBackupSpeedChoice& Limit) {
  backup::BackupSpeedApi::SetLimit(Limit.IsLimit, Limit.LimitType, Limit.LimitValue);
}
void TBackupCommandEngine::SetRemoteCopyCount(int32_t CopyCount) {
  network::NetworkAccountApi::SetRemoteCopyCount(CopyCount);
}
std::unique_ptr<core::TBackupConfigInfo> TBackupCommandEngine::ReadConfigInfo(const std::string& DesItemID,
                                                                              const std::string& BackupPath) {
  return backup::BackupItemInfoReadUtil::ReadConfigInfo(DesItemID, BackupPath);
}

// One shared instance, built on first use; it is never destroyed before the program ends, so
// callers may keep the reference.
TBackupCommandEngine& RealBackupEngine() {
  static TBackupCommandEngine engine;
  return engine;
}

// ---- adding items ----

TSelectBackupItemHandle::TSelectBackupItemHandle(std::vector<std::string> DesItemList,
                                                 TBackupCommandDialogs& Dialogs, TBackupCommandEngine& Engine)
    : DesItemList(std::move(DesItemList)), Dialogs(Dialogs), Engine(Engine) {}

void TSelectBackupItemHandle::SetSourceItemList(std::vector<std::string> List) { SourceItemList = std::move(List); }

// Pairs each chosen destination with each chosen source: two local destinations and three sources
// give six AddItem calls, each followed at once by its own backup. A cancelled dialog adds
// nothing.
void TSelectBackupItemHandle::Update() {
  std::optional<TBackupItemChoice> choice = Dialogs.ShowAddItem(DesItemList, SourceItemList);
  if (!choice) return;
  for (const std::string& des : choice->LocalDesList) {
    for (const std::string& source : choice->SourcePathList) {
      // The item has to be added with its configuration before a backup can be asked for by the
      // same pair of IDs.
      Engine.AddItem(des, source, choice->ConfigInfo);
      Engine.BackupSelectItem(des, source);
    }
  }
  for (const std::string& des : choice->NetworkDesList) {
    for (const std::string& source : choice->SourcePathList) {
      Engine.AddItem(des, source, choice->ConfigInfo);
      // Network items are also entered in the account, between adding and starting. This happens
      // once per destination, so a source sent to two network destinations is passed on twice.
      Engine.AddAccountPath(source);
      Engine.BackupSelectItem(des, source);
    }
  }
}

namespace {

// ItemID of the first visible destination root; none when no root is visible.
std::vector<std::string> FirstVisibleDes(const TBackupPage& Page) {
  for (const auto& root : Page.VstBackup.Roots()) {
    if (root->IsVisible) return {root->Data.ItemID};
  }
  return {};
}

}  // namespace

// Turns dropped files into a prefilled add dialog; drops outside the backup page are ignored. A
// null DesItemList means the first visible destination, whereas a list that is given but empty is
// used as it is.
void DropBackupFiles(const std::vector<std::string>& PathList, bool IsBackupPage, const TBackupPage& Page,
                     TBackupCommandDialogs& Dialogs, TBackupCommandEngine& Engine,
                     const std::vector<std::string>* DesItemList) {
  if (!IsBackupPage) return;
  std::vector<std::string> sources;
  sources.reserve(PathList.size());
  for (const std::string& path : PathList) {
    // Empty paths are left out. If none remain, the dialog still opens, with no sources filled in.
    if (path.empty()) continue;
    sources.push_back(core::MyFilePath::getLinkPath(path));
  }
  TSelectBackupItemHandle handle(DesItemList ? *DesItemList : FirstVisibleDes(Page), Dialogs, Engine);
  handle.SetSourceItemList(std::move(sources));
  handle.Update();
}

void AddBackupItem(const TBackupPage& Page, TBackupCommandDialogs& Dialogs, TBackupCommandEngine& Engine) {
  TSelectBackupItemHandle(FirstVisibleDes(Page), Dialogs, Engine).Update();
}

// Looks only at the first root and does not ask whether it is visible. If that root is not a local
// destination, the dialog opens with no destination filled in, even if a local one follows further
// down.
void AddLocalBackupItem(const TBackupPage& Page, TBackupCommandDialogs& Dialogs, TBackupCommandEngine& Engine) {
  std::vector<std::string> des;
  const auto& roots = Page.VstBackup.Roots();
  if (!roots.empty() && roots.front()->Data.NodeType == BackupNodeType::kLocalDes) {
    des.push_back(roots.front()->Data.ItemID);
  }
  TSelectBackupItemHandle(std::move(des), Dialogs, Engine).Update();
}

// ---- item options ----

TResetBackupOptionHandle::TResetBackupOptionHandle(const core::TBackupConfigInfo& NewBackupConfigInfo,
                                                   TBackupCommandEngine& Engine)
    : NewBackupConfigInfo(NewBackupConfigInfo), Engine(Engine) {}

// Keeps only the address, so the old configuration must live until Update has returned.
void TResetBackupOptionHandle::SetOldBackupConfigInfo(const core::TBackupConfigInfo& Old) {
  OldBackupConfigInfo = &Old;
}

void TResetBackupOptionHandle::SetItemInfo(const std::string& DesItemID, const std::string& BackupPath) {
  this->DesItemID = DesItemID;
  this->BackupPath = BackupPath;
}

// Compares old and new settings group by group and sends just the groups that differ. A group goes
// out whole: if only SyncTimeValue changes, the switch and the time type are sent along with it.
// Without an old configuration there is nothing to compare and nothing is sent.
void TResetBackupOptionHandle::Update() {
  IsBackupNow = false;
  if (!OldBackupConfigInfo) return;
  const core::TBackupConfigInfo& n = NewBackupConfigInfo;
  const core::TBackupConfigInfo& o = *OldBackupConfigInfo;
  if (n.IsBackupupNow != o.IsBackupupNow) Engine.SetIsBackupNow(DesItemID, BackupPath, n.IsBackupupNow);
  if (n.IsAuctoSync != o.IsAuctoSync || n.SyncTimeType != o.SyncTimeType || n.SyncTimeValue != o.SyncTimeValue) {
    Engine.SetAutoSyncInfo({DesItemID, BackupPath, n.IsAuctoSync, n.SyncTimeType, n.SyncTimeValue});
    // The check must follow the setter so that it runs against the new schedule.
    Engine.AutoBackupNowCheck();
  }
  if (n.IsEncrypt != o.IsEncrypt || n.Password != o.Password || n.PasswordHint != o.PasswordHint) {
    Engine.SetEncryptInfo({DesItemID, BackupPath, n.IsEncrypt, n.Password, n.PasswordHint});
    // Changes to encryption or to either filter list call for a new backup, and a new password
    // hint alone is enough. The sync schedule and the rules for deleted files do not set this
    // flag.
    IsBackupNow = true;
  }
  if (n.IsKeepDeleted != o.IsKeepDeleted || n.KeepEditionCount != o.KeepEditionCount) {
    Engine.SetSaveDeletedInfo({DesItemID, BackupPath, n.IsKeepDeleted, n.KeepEditionCount});
  }
  if (!core::FileFilterUtil::getIsEquals(n.IncludeFilterList, o.IncludeFilterList)) {
    Engine.SetIncludeFilterList(DesItemID, BackupPath, n.IncludeFilterList);
    IsBackupNow = true;
  }
  if (!core::FileFilterUtil::getIsEquals(n.ExcludeFilterList, o.ExcludeFilterList)) {
    Engine.SetExcludeFilterList(DesItemID, BackupPath, n.ExcludeFilterList);
    IsBackupNow = true;
  }
  // Runs after all setters, so the backup starts with the complete new settings. It starts once
  // even when encryption and both filters have changed.
  if (IsBackupNow) Engine.BackupSelectItem(DesItemID, BackupPath);
}

TBackupItemOptionsHandle::TBackupItemOptionsHandle(std::string DesItemID, std::string BackupPath,
                                                   TBackupCommandDialogs& Dialogs, TBackupCommandEngine& Engine)
    : DesItemID(std::move(DesItemID)), BackupPath(std::move(BackupPath)), Dialogs(Dialogs), Engine(Engine) {}

// Reads the stored options, lets the user edit them and applies the difference. The comparison
// uses the options as they were before the dialog opened. No stored options, or a cancelled
// dialog, means no change.
void TBackupItemOptionsHandle::Update() {
  std::unique_ptr<core::TBackupConfigInfo> old_info = Engine.ReadConfigInfo(DesItemID, BackupPath);
  if (!old_info) return;
  std::optional<core::TBackupConfigInfo> new_info = Dialogs.ShowItemProperies(BackupPath, IsFile, *old_info);
  if (!new_info) return;
  TResetBackupOptionHandle reset(*new_info, Engine);
  // reset holds a pointer to *old_info, so old_info must stay alive until Update below is done.
  reset.SetOldBackupConfigInfo(*old_info);
  reset.SetItemInfo(DesItemID, BackupPath);
  reset.Update();
}

// ---- selected rows ----

std::vector<const TBackupNode*> SelectedRows(const TVstBackup& Tree) {
  // Walks three levels: destinations, their items, and the rows below those. A parent always comes
  // before its children. The pointers belong to the tree and are good only as long as its rows
  // are.
  std::vector<const TBackupNode*> rows;
  for (const auto& root : Tree.Roots()) {
    if (root->IsSelected) rows.push_back(root.get());
    for (const auto& item : root->Children) {
      if (item->IsSelected) rows.push_back(item.get());
      for (const auto& error : item->Children) {
        if (error->IsSelected) rows.push_back(error.get());
      }
    }
  }
  return rows;
}

// An item is skipped when its destination is selected too, since the destination's own backup is
// started instead. With D and its item A selected only D is started; with A and B selected but not
// D, each is started by itself.
void BackupSelectedRows(const TVstBackup& Tree, TBackupCommandEngine& Engine) {
  for (const TBackupNode* row : SelectedRows(Tree)) {
    const TVstBackupData& d = row->Data;
    if (VstBackupUtil::getIsDesNode(d.NodeType) && !row->Parent) {
      Engine.BackupDesItem(d.ItemID);
    } else if (VstBackupUtil::getIsBackupNode(d.NodeType) && row->Parent && !row->Parent->IsSelected) {
      Engine.BackupSelectItem(row->Parent->Data.ItemID, d.ItemID);
    }
  }
}

// An empty answer from ShowRemove cancels, while true or false is the delete choice handed on for
// item rows. The return value tells whether the user confirmed, so it is true even when no row was
// selected.
bool RemoveSelectedRows(const TVstBackup& Tree, TBackupCommandDialogs& Dialogs, TBackupCommandEngine& Engine) {
  std::optional<bool> is_delete = Dialogs.ShowRemove();
  if (!is_delete) return false;
  // Read first: the engines may queue faces that change the tree.
  struct Row {
    // The strings are copied because the row pointers could dangle once the tree changes.
    std::string NodeType, ItemID, ParentID;
    bool HasParent;
  };
  std::vector<Row> rows;
  for (const TBackupNode* row : SelectedRows(Tree)) {
    rows.push_back({row->Data.NodeType, row->Data.ItemID, row->Parent ? row->Parent->Data.ItemID : std::string(),
                    row->Parent != nullptr});
  }
  // Node types that match no branch are passed over. The delete choice reaches only the item
  // calls; removing a destination takes no such flag.
  for (const Row& r : rows) {
    if (r.NodeType == BackupNodeType::kLocalDes) {
      Engine.RemoveLocalDes(r.ItemID);
    } else if (r.NodeType == BackupNodeType::kBackup && r.HasParent) {
      Engine.RemoveLocalItem(r.ParentID, r.ItemID, *is_delete);
    } else if (r.NodeType == BackupNodeType::kNetworkDes) {
      Engine.RemoveNetworkDes(r.ItemID);
    } else if (r.NodeType == BackupNodeType::kNetworkBackup && r.HasParent) {
      Engine.RemoveNetworkItem(r.ParentID, r.ItemID, *is_delete);
      // Counterpart of AddAccountPath when adding: the path is taken out of the account as well.
      Engine.RemoveAccountPath(r.ItemID);
    }
  }
  return true;
}

namespace {

// The path with symbolic links resolved as far as it exists, without a trailing "/".
std::filesystem::path Resolved(const std::string& Path) {
  std::error_code ec;
  // The folder may not exist yet, and weakly_canonical needs only the leading part to exist. If it
  // fails, the path is tidied as text alone and its links stay unresolved.
  std::filesystem::path p = std::filesystem::weakly_canonical(Path, ec);
  if (ec) p = std::filesystem::path(Path).lexically_normal();
  // A trailing "/" leaves an empty file name, so "/data/a/" becomes "/data/a" and the two compare
  // equal. The root "/" also has no file name and is returned as it is.
  if (p.has_filename() || p == p.root_path()) return p;
  return p.parent_path();
}

// Whether |Path| is |Folder| or lies below it.
bool IsWithin(const std::filesystem::path& Path, const std::filesystem::path& Folder) {
  // Compares whole path components, not characters: "/data/ab" is not within "/data/a", though the
  // text begins the same. A folder counts as within itself.
  auto f = Folder.begin(), p = Path.begin();
  for (; f != Folder.end(); ++f, ++p)
    if (p == Path.end() || *p != *f) return false;
  return true;
}

}  // namespace

// Returns the text for the user, or an empty string when the folder is acceptable. The first rule
// that matches decides. Comparisons use resolved paths, so a link to a forbidden folder is caught,
// while the message shows the paths as they were given.
std::string getLocalDesRefusal(const std::string& Folder, const TVstBackup& Tree,
                               const std::vector<std::string>& StoragePaths) {
  const std::filesystem::path folder = Resolved(Folder);
  for (const auto& root : Tree.Roots()) {
    if (root->Data.NodeType == BackupNodeType::kLocalDes && Resolved(root->Data.ItemID) == folder)
      return "The folder " + Folder + " is a backup destination already.";
  }
  // A destination inside a backed-up folder would make the backup take in its own copies. Items of
  // all destinations count, not just local ones. With the item /home/docs, both /home/docs and
  // /home/docs/bak are refused, but /home passes this rule.
  for (const auto& root : Tree.Roots()) {
    for (const auto& item : root->Children) {
      if (IsWithin(folder, Resolved(item->Data.ItemID)))
        return "The folder " + Folder + " lies inside the backup item " + item->Data.ItemID +
               ". Please choose a folder outside what is backed up.";
    }
  }
  for (const std::string& storage : StoragePaths) {
    if (IsWithin(folder, Resolved(storage)))
      return "The folder " + Folder + " lies inside the shared folder " + storage +
             ", which keeps the backups of other computers. Please choose another folder.";
  }
  return "";
}

bool AddLocalDestination(const TVstBackup& Tree, TBackupCommandDialogs& Dialogs, TBackupCommandEngine& Engine) {
  std::optional<std::string> folder = Dialogs.ChooseLocalDes();
  // No answer and an empty path both count as cancelled, without a warning.
  if (!folder || folder->empty()) return false;
  if (const std::string refusal = getLocalDesRefusal(*folder, Tree, Engine.ReadStoragePaths()); !refusal.empty()) {
    Dialogs.Warn(refusal);
    return false;
  }
  Engine.AddLocalDes(*folder);
  return true;
}

// The result true means that the user agreed and the engine was called; it says nothing about how
// the removal went.
bool RemoveLocalDestination(const std::string& DesItemID, TBackupCommandDialogs& Dialogs,
                            TBackupCommandEngine& Engine) {
  if (!Dialogs.ConfirmRemove()) return false;
  Engine.RemoveLocalDes(DesItemID);
  return true;
}

void ChangeBackupSpeed(TBackupCommandDialogs& Dialogs, TBackupCommandEngine& Engine) {
  TBackupSpeedChoice old_limit = Engine.ReadSpeedLimit();
  std::optional<TBackupSpeedChoice> new_limit = Dialogs.ShowSpeedLimit(old_limit);
  // An unchanged choice is not sent, so confirming the dialog without an edit leaves the limit
  // alone.
  if (!new_limit || *new_limit == old_limit) return;
  Engine.SetSpeedLimit(*new_limit);
}

// The whole text must be a number that fits 32 bits, otherwise the result is 2. "3" gives 3. "3x"
// gives 2 because parsing stops before the end, and " 3" gives 2 because from_chars skips no
// spaces. "99999999999" is out of range and also gives 2.
int32_t getCopyCountValue(const std::string& Text) {
  int32_t value = 0;
  const char* end = Text.data() + Text.size();
  auto [ptr, ec] = std::from_chars(Text.data(), end, value);
  if (Text.empty() || ec != std::errc() || ptr != end) return 2;
  return value;
}

// The new count is set before all items are started. There is no comparison with CurrentText, so
// confirming the same number also sets it and starts the backup.
void ChangeCopyCount(const std::string& CurrentText, TBackupCommandDialogs& Dialogs, TBackupCommandEngine& Engine) {
  std::optional<std::string> text = Dialogs.AskCopyCount(CurrentText);
  if (!text) return;
  Engine.SetRemoteCopyCount(getCopyCountValue(*text));
  Engine.BackupAllItem();
}

void BackupPcFilterClick(int32_t EntryIndex, TBackupPage& Page, TBackupCommandDialogs& Dialogs) {
  // Entry 1 needs a choice of computers first. If that dialog is cancelled, the filter in use
  // stays; other entries take effect at once.
  if (EntryIndex == 1 && !Dialogs.ShowSelectPc()) return;
  PcFilterUtil::SetBackupPcFilter(EntryIndex, Page);
}

}  // namespace stow::ui
