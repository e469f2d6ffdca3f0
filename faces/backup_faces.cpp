/*
 * Applies changes to the backup page: the destination tree, the rows of three dialog lists and the
 * toolbar. The setters only store values in the face; Update then looks up its target by id or
 * path, writes the values and asks the page for a repaint or a layout update. In the tree,
 * destination roots hold item rows, and item rows hold error rows, so an item face finds its root
 * first. The insert and move code aims to keep local roots ahead of network ones, the roots of one
 * computer together, and online computers ahead of offline ones. The page's IsShowBackupAll
 * outlives the toolbar changes of a running backup, and the add, remove and stop faces rely on it.
 */
#include "faces/backup_faces.h"

#include <algorithm>
#include <cctype>

#include "core/my_size.h"
#include "core/shared_helpers.h"
#include "faces/image_index.h"

namespace stow::ui {
namespace {

// Whether "Back Up All" still has an item to act on after a removal.
bool AnyItemLeft(const TVstBackup& tree, const TBackupPageVariant& variant) {
  // The variant decides what counts as an item. Here hidden rows do not count; in the loop below,
  // a root with children is enough, even if they are all hidden.
  if (variant.BackupAllCountsVisibleItems) return tree.HasVisibleItem();
  for (const auto& root : tree.Roots())
    if (!root->Children.empty()) return true;
  return false;
}

constexpr int32_t kLocalDesIcon = ImageIndex::Nw::kLocalDes;
constexpr int32_t kDesNodeHeight = 28;

int32_t PcIcon(bool IsOnline) { return IsOnline ? ImageIndex::Nw::kPcOnline : ImageIndex::Nw::kPcOffline; }

// Several destinations can carry the same computer id. Grouping and online changes compare this
// id, while the lookup of a single row compares the whole DesItemID.
std::string PcIdOf(const std::string& DesItemID) { return core::NetworkDesItemUtil::getPcID(DesItemID); }

// Compares byte by byte after the length check, so strings of different length are never equal.
bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast is needed because std::tolower is undefined for negative values, which a plain char
    // can hold for bytes above 127.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool IsNetworkRoot(const TBackupNode& node) { return node.Data.NodeType == BackupNodeType::kNetworkDes; }

// Index of the last root that satisfies |pred|; npos when none.
template <class Pred>
size_t LastRootWhere(const TVstBackup& tree, Pred pred) {
  size_t found = TVstBackup::npos;
  for (size_t i = 0; i < tree.Roots().size(); ++i) {
    // The loop does not stop at a match, so a later match replaces an earlier one and the last
    // index remains.
    if (pred(*tree.Roots()[i])) found = i;
  }
  return found;
}

// Marks the border between local and network roots. New local roots go right behind it, and so
// does an online network root when no better neighbour exists.
size_t LastLocalRoot(const TVstBackup& tree) {
  return LastRootWhere(tree, [](const TBackupNode& n) { return n.Data.NodeType == BackupNodeType::kLocalDes; });
}

// ---- rows of the dialog lists ----

template <class TData>
int FindRow(const TRowList<TData>& list, const std::string& id, std::string TData::*key) {
  // The member pointer lets one search serve lists keyed by DesPath and by DesItemID. The
  // comparison is exact, and the first match wins.
  for (size_t i = 0; i < list.Rows.size(); ++i) {
    if (list.Rows[i].Data.*key == id) return static_cast<int>(i);
  }
  return -1;
}

template <class TData>
void DeleteRow(TRowList<TData>& list, int index) {
  // An index of -1, which FindRow gives for a missing row, falls out here and leaves the list as
  // it is.
  if (index < 0 || index >= static_cast<int>(list.Rows.size())) return;
  list.Rows.erase(list.Rows.begin() + index);
}

// A network row goes right after the last row of its computer; else an offline row goes
// last and an online one after the last online row, or first.
template <class TData>
int InsertNetworkRow(TRowList<TData>& list, const std::string& DesItemID, bool IsOnline) {
  // Take rows A1 (online), A2 (online), B1 (offline). A new row of A goes to index 2, a new online
  // computer also to 2 (last_online 1 plus 1), and a new offline one to 3. A new row of B goes to
  // 3 even when it is online, because the computer is tested before the state.
  const std::string pc_id = PcIdOf(DesItemID);
  int same_pc = -1, last_online = -1;
  for (size_t i = 0; i < list.Rows.size(); ++i) {
    if (PcIdOf(list.Rows[i].Data.DesItemID) == pc_id) same_pc = static_cast<int>(i);
    if (list.Rows[i].Data.IsOnline) last_online = static_cast<int>(i);
  }
  int index;
  if (same_pc >= 0) {
    index = same_pc + 1;
  } else if (!IsOnline) {
    index = static_cast<int>(list.Rows.size());
  } else {
    index = last_online + 1;  // 0 when no row is online
  }
  typename TRowList<TData>::Row row;
  // Only the id is filled in here. The caller must store the online state, icon and names through
  // the returned index.
  row.Data.DesItemID = DesItemID;
  list.Rows.insert(list.Rows.begin() + index, std::move(row));
  return index;
}

// Moves the rows of one computer whose online state changes: online after the last online
// row (else first), offline to the end; then marks them.
template <class TData>
void SetRowsPcIsOnline(TRowList<TData>& list, const std::string& DesPcID, bool IsOnline) {
  // Every changed row ends in the new state, so a row met again after a move is skipped.
  for (size_t pass = 0; pass < list.Rows.size(); ++pass) {
    // Each pass moves one row and then searches again from the top, since the erase and insert
    // shift the indices. With X (online), P1, Y, P2 (all offline) and P going online, the first
    // pass leaves P1 at 1, the second puts P2 at 2, giving X, P1, P2, Y, and the third finds
    // nothing and returns. The rows of P keep their order.
    int index = -1;
    for (size_t i = 0; i < list.Rows.size(); ++i) {
      const TData& d = list.Rows[i].Data;
      if (PcIdOf(d.DesItemID) == DesPcID && d.IsOnline != IsOnline) {
        index = static_cast<int>(i);
        break;
      }
    }
    if (index < 0) return;
    // The whole row is moved, not just its data, so its check state goes with it.
    typename TRowList<TData>::Row row = std::move(list.Rows[index]);
    list.Rows.erase(list.Rows.begin() + index);
    // Taken after the erase, so the position refers to the shortened list. The search for the last
    // online row below depends on that too.
    int target = static_cast<int>(list.Rows.size());
    if (IsOnline) {
      int last_online = -1;
      for (size_t i = 0; i < list.Rows.size(); ++i) {
        if (list.Rows[i].Data.IsOnline) last_online = static_cast<int>(i);
      }
      target = last_online + 1;
    }
    // The new state must be stored before the next pass. Otherwise the same row would match again
    // and be moved in place of the remaining ones.
    row.Data.IsOnline = IsOnline;
    row.Data.MainIcon = PcIcon(IsOnline);
    list.Rows.insert(list.Rows.begin() + target, std::move(row));
  }
}

}  // namespace

// ---- destination roots ----

void TDesItemChangeFace::BindTree() { VstBackup = &BackupPage().VstBackup; }

// One time is read up front and used for all items, so their next-backup times are worked out from
// the same moment. Only the direct children of the roots are visited; error rows are not. No row
// moves, so a repaint is enough.
void TDesItemRefreshSyncFace::Update() {
  BindTree();
  const core::TDateTime now = core::DateTimeNow();
  for (const auto& root : VstBackup->Roots()) {
    for (const auto& item : root->Children) VstBackupUtil::RefreshSyncNode(item->Data, now);
  }
  BackupPage().RepaintTree();
}

TDesItemSetPcIsOnlineFace::TDesItemSetPcIsOnlineFace(std::string DesPcID) : DesPcID(std::move(DesPcID)) {}

void TDesItemSetPcIsOnlineFace::SetIsOnline(bool IsOnline) { this->IsOnline = IsOnline; }

// Walks by node pointer rather than by index, because moving a root shifts the others. A root
// moved further down can be met again, but by then it has the new state and fails the test.
void TDesItemSetPcIsOnlineFace::Update() {
  BindTree();
  TBackupPage& page = BackupPage();
  const auto& roots = VstBackup->Roots();
  bool moved = false;
  TBackupNode* node = roots.empty() ? nullptr : roots.front().get();
  while (node) {
    // The next sibling is taken before the root moves.
    size_t at = VstBackup->IndexOf(node);
    TBackupNode* next = at + 1 < roots.size() ? roots[at + 1].get() : nullptr;
    TVstBackupData& data = node->Data;
    if (IsNetworkRoot(*node) && PcIdOf(data.ItemID) == DesPcID && data.IsOnline != IsOnline) {
      if (IsOnline) {
        // Take roots L (local), A (online), B (offline), C (offline), with C coming online. C
        // stands at 3 and the target is A at 1, so C moves to 2, right behind A. Had the target
        // stood below the moving root, its old index would already be the place behind it once the
        // root is taken out.
        size_t target = LastRootWhere(*VstBackup, [](const TBackupNode& n) { return IsNetworkRoot(n) && n.Data.IsOnline; });
        // With no online network root to follow, the root becomes the first network root, directly
        // behind the local ones.
        if (target == TVstBackup::npos) target = LastLocalRoot(*VstBackup);
        if (target == TVstBackup::npos) {
          // There is neither an online network root nor a local one, so the front is the right
          // place. A root already there is left alone and causes no layout update.
          if (at != 0) {
            VstBackup->MoveRoot(node, 0);
            moved = true;
          }
        } else if (target != at) {
          // After removal the target shifts down by one when it stood below the root.
          VstBackup->MoveRoot(node, target > at ? target : target + 1);
          moved = true;
        }
      } else if (at + 1 != roots.size()) {
        VstBackup->MoveRoot(node, roots.size());
        moved = true;
      }
      // Stored only after the search for the last online root. If it were set earlier, that search
      // could find this very root and leave it where it is.
      data.IsOnline = IsOnline;
      data.MainIcon = PcIcon(IsOnline);
      // Asked after the new state is stored, so the page decides with the current IsOnline.
      node->IsVisible = page.getBackupPcIsShow(*node);
      page.RepaintNode(*node);
    }
    node = next;
  }
  if (moved) page.LayoutChanged();
}

void TDesItemSetAccountFace::AddPath(const std::string& Path) { AccountPathList.push_back(Path); }

// With no paths added, all items of network destinations are hidden and only those of local ones
// stay. The "Back Up All" button is shown when at least one item, local or network, is visible
// afterwards.
void TDesItemSetAccountFace::Update() {
  BindTree();
  bool any_shown = false;
  for (const auto& root : VstBackup->Roots()) {
    // Items in a local destination folder belong to this computer, not to an account.
    const bool is_local = root->Data.NodeType == BackupNodeType::kLocalDes;
    for (const auto& item : root->Children) {
      item->IsVisible = is_local || std::any_of(AccountPathList.begin(), AccountPathList.end(), [&](const std::string& p) {
                          return EqualsNoCase(p, item->Data.ItemID);
                        });
      any_shown = any_shown || item->IsVisible;
    }
  }
  BackupPage().Toolbar.BackupAllVisible = any_shown;
  BackupPage().LayoutChanged();
}

TDesItemWriteFace::TDesItemWriteFace(std::string DesItemID) : DesItemID(std::move(DesItemID)) {}

// The lookup happens when Update runs, not when the face is created, because roots may be added,
// moved or deleted in between. Even when it returns false the tree is bound, which TDesItemAddFace
// needs to create the missing root.
bool TDesItemWriteFace::FindDesItemNode() {
  BindTree();
  DesItemNode = VstBackup->FindRoot(DesItemID);
  DesItemData = DesItemNode ? &DesItemNode->Data : nullptr;
  return DesItemNode != nullptr;
}

void TDesItemAddFace::SetAvailableSpace(int64_t AvailableSpace) { this->AvailableSpace = AvailableSpace; }

// Fixes the order of steps for both kinds of destination: the subclass picks the place in
// CreateDesNode and the type in SetDesNodeType, both for a new root only, while SetDesNodeInfo
// runs each time. For a root that exists, its place and its exist, write, space and connection
// flags are kept.
void TDesItemAddFace::Update() {
  TBackupPage& page = BackupPage();
  if (!FindDesItemNode()) {
    DesItemNode = CreateDesNode();
    // Both pointers must be set before the subclass hooks run, since they write through them.
    DesItemData = &DesItemNode->Data;
    DesItemNode->Height = kDesNodeHeight;
    DesItemData->ItemID = DesItemID;
    DesItemData->IsExist = true;
    DesItemData->IsWrite = true;
    DesItemData->IsLackSpace = false;
    DesItemData->IsConnected = true;
    DesItemData->NodeStatus.clear();
    SetDesNodeType();
    page.LayoutChanged();
  }
  DesItemData->AvailableSpace = AvailableSpace;
  SetDesNodeInfo();
  page.RepaintNode(*DesItemNode);
}

TBackupNode* TDesItemAddLocalFace::CreateDesNode() {
  // With roots local, local, network the last local index is 1 and the new root goes to 2, ahead
  // of the network one. Without a local root it goes first.
  size_t last_local = LastLocalRoot(*VstBackup);
  return VstBackup->InsertRoot(last_local == TVstBackup::npos ? 0 : last_local + 1);
}

void TDesItemAddLocalFace::SetDesNodeType() {
  DesItemData->IsOnline = true;
  DesItemData->ShowName = DesItemID;
  DesItemData->MainIcon = kLocalDesIcon;
  DesItemData->NodeType = BackupNodeType::kLocalDes;
}

void TDesItemAddNetworkFace::SetPcName(const std::string& PcName) { this->PcName = PcName; }
void TDesItemAddNetworkFace::SetIsOnline(bool IsOnline) { this->IsOnline = IsOnline; }
void TDesItemAddNetworkFace::SetIp(const std::string& Ip, const std::string& DesPcName) {
  this->Ip = Ip;
  this->DesPcName = DesPcName;
}

// Looks for a neighbour in steps: the last root of the same computer, else the last network root
// with the same online state. With L (local), A (online), B (offline), a second root of A goes to
// 2, a new online computer also to 2, and a new offline one to 3.
TBackupNode* TDesItemAddNetworkFace::CreateDesNode() {
  const std::string pc_id = PcIdOf(DesItemID);
  size_t index = LastRootWhere(*VstBackup, [&](const TBackupNode& n) {
    return IsNetworkRoot(n) && PcIdOf(n.Data.ItemID) == pc_id;
  });
  if (index == TVstBackup::npos) {
    index = LastRootWhere(*VstBackup, [&](const TBackupNode& n) { return IsNetworkRoot(n) && n.Data.IsOnline == IsOnline; });
  }
  if (index != TVstBackup::npos) return VstBackup->InsertRoot(index + 1);
  // No network root is offline yet, so the end of the tree keeps this one behind the online ones.
  if (!IsOnline) return VstBackup->InsertRoot(VstBackup->Roots().size());
  // No network root is online, so this one goes between the local roots and any offline ones.
  size_t last_local = LastLocalRoot(*VstBackup);
  return VstBackup->InsertRoot(last_local == TVstBackup::npos ? 0 : last_local + 1);
}

void TDesItemAddNetworkFace::SetDesNodeType() { DesItemData->NodeType = BackupNodeType::kNetworkDes; }

// Runs for existing roots as well, so adding a destination again refreshes its name, state and
// icon.
void TDesItemAddNetworkFace::SetDesNodeInfo() {
  DesItemData->IsOnline = IsOnline;
  DesItemData->ShowName = PcName;
  DesItemData->MainIcon = PcIcon(IsOnline);
  // Variants that do not keep the address leave both fields as they were, even when SetIp was
  // called.
  if (BackupPage().Variant.KeepsDesAddress) {
    DesItemData->IpStr = Ip;
    DesItemData->DesPcName = DesPcName;
  }
  DesItemNode->IsVisible = BackupPage().getBackupPcIsShow(*DesItemNode);
}

void TDesItemSetAvailableSpaceFace::SetAvailableSpace(int64_t AvailableSpace) { this->AvailableSpace = AvailableSpace; }

void TDesItemSetAvailableSpaceFace::Update() {
  // A change for a missing root is dropped, not kept for later. A root added afterwards starts
  // with the values of its own add face.
  if (!FindDesItemNode()) return;
  DesItemData->AvailableSpace = AvailableSpace;
  BackupPage().RepaintNode(*DesItemNode);
}

void TDesItemRemoveFace::Update() {
  if (!FindDesItemNode()) return;
  VstBackup->DeleteNode(DesItemNode);
  // The deleted node must not be reached through this face any more, so both pointers are cleared.
  DesItemNode = nullptr;
  DesItemData = nullptr;
  BackupPage().LayoutChanged();
}

void TDesItemSetIsExistFace::SetIsExist(bool IsExist) { this->IsExist = IsExist; }
void TDesItemSetIsExistFace::Update() {
  if (!FindDesItemNode()) return;
  DesItemData->IsExist = IsExist;
  BackupPage().RepaintNode(*DesItemNode);
}

void TDesItemSetIsWriteFace::SetIsWrite(bool IsWrite) { this->IsWrite = IsWrite; }
void TDesItemSetIsWriteFace::Update() {
  if (!FindDesItemNode()) return;
  DesItemData->IsWrite = IsWrite;
  BackupPage().RepaintNode(*DesItemNode);
}

void TDesItemSetIsLackSpaceFace::SetIsLackSpace(bool IsLackSpace) { this->IsLackSpace = IsLackSpace; }
void TDesItemSetIsLackSpaceFace::Update() {
  if (!FindDesItemNode()) return;
  DesItemData->IsLackSpace = IsLackSpace;
  BackupPage().RepaintNode(*DesItemNode);
}

void TDesItemSetIsConnectedFace::SetIsConnected(bool IsConnected) { this->IsConnected = IsConnected; }
void TDesItemSetIsConnectedFace::Update() {
  if (!FindDesItemNode()) return;
  DesItemData->IsConnected = IsConnected;
  BackupPage().RepaintNode(*DesItemNode);
}

void TAccountHideBackupBtnFace::Update() {
  BackupPage().Toolbar.BackupAllVisible = false;
  BackupPage().LayoutChanged();
}

// ---- item rows ----

void TBackupItemWriteFace::SetBackupPath(const std::string& BackupPath) { this->BackupPath = BackupPath; }

// Clears the item pointers first, so a missing root cannot leave values from an earlier lookup.
// The path is searched only under the root named by DesItemID; the same path under two
// destinations means two separate rows. SetBackupPath must have been called before Update.
bool TBackupItemWriteFace::FindBackupItemNode() {
  BackupItemNode = nullptr;
  BackupItemData = nullptr;
  if (!FindDesItemNode()) return false;
  BackupItemNode = TVstBackup::FindChild(DesItemNode, BackupPath);
  BackupItemData = BackupItemNode ? &BackupItemNode->Data : nullptr;
  return BackupItemNode != nullptr;
}

void TBackupItemAddFace::SetIsFile(bool IsFile) { this->IsFile = IsFile; }
void TBackupItemAddFace::SetIsCompleted(bool IsCompleted) { this->IsCompleted = IsCompleted; }
// Writes the same field as SetEncryptInfo, so whichever of the two is called last decides.
void TBackupItemAddFace::SetIsEncrypted(bool IsEncrypted) { this->IsEncrypted = IsEncrypted; }
void TBackupItemAddFace::SetAutoSyncInfo(bool IsAutoSync, core::TDateTime LasSyncTime) {
  this->IsAutoSync = IsAutoSync;
  this->LasSyncTime = LasSyncTime;
}
void TBackupItemAddFace::SetSyncTimeInfo(int32_t SyncTimeType, int32_t SyncTimeValue) {
  this->SyncTimeType = SyncTimeType;
  this->SyncTimeValue = SyncTimeValue;
}
void TBackupItemAddFace::SetIsBackupNow(bool IsBackupNow) { this->IsBackupNow = IsBackupNow; }
void TBackupItemAddFace::SetSaveDeletedInfo(bool IsSaveDeleted, int32_t SaveDeletedCount) {
  this->IsSaveDeleted = IsSaveDeleted;
  this->SaveDeletedCount = SaveDeletedCount;
}
void TBackupItemAddFace::SetEncryptInfo(bool IsEncrypted, const std::string& PasswordHint) {
  this->IsEncrypted = IsEncrypted;
  this->PasswordHint = PasswordHint;
}
void TBackupItemAddFace::SetSpaceInfo(int32_t FileCount, int64_t ItemSize, int64_t CompletedSize) {
  this->FileCount = FileCount;
  this->ItemSize = ItemSize;
  this->CompletedSize = CompletedSize;
}

// The destination root must exist by the time this runs, or the item is dropped. The root and the
// item are looked up separately here, because a missing item is created while a missing root ends
// the update.
void TBackupItemAddFace::Update() {
  if (!FindDesItemNode()) return;
  TBackupPage& page = BackupPage();
  BackupItemNode = TVstBackup::FindChild(DesItemNode, BackupPath);
  if (!BackupItemNode) {
    BackupItemNode = VstBackup->AddChild(DesItemNode);
    BackupItemNode->Data.ItemID = BackupPath;
    // The row type follows the root: items under a local destination become kBackup, those under
    // any other kind kNetworkBackup.
    BackupItemNode->Data.NodeType = DesItemData->NodeType == BackupNodeType::kLocalDes
                                        ? BackupNodeType::kBackup
                                        : BackupNodeType::kNetworkBackup;
    page.LayoutChanged();
  }
  TVstBackupData& d = BackupItemNode->Data;
  BackupItemData = &d;
  d.ShowName = BackupPath;
  d.IsFile = IsFile;
  d.IsCompleted = IsCompleted;
  // The flags for existence, a busy destination and a running backup have no setter in this face.
  // Adding an item that already exists resets them too.
  d.IsExist = true;
  d.IsDesBusy = false;
  d.IsBackuping = false;
  d.IsAutoSync = IsAutoSync;
  d.SyncTimeType = SyncTimeType;
  d.SyncTimeValue = SyncTimeValue;
  d.LastSyncTime = LasSyncTime;
  d.IsBackupNow = IsBackupNow;
  d.IsSaveDeleted = IsSaveDeleted;
  d.SaveDeletedCount = SaveDeletedCount;
  d.IsEncrypted = IsEncrypted;
  d.PasswordHint = PasswordHint;
  // Both filters are emptied, also on an existing row. Faces that set the filters must therefore
  // run after this one, or their text is lost.
  d.IncludeFilterStr.clear();
  d.ExcludeFilterStr.clear();
  d.FileCount = FileCount;
  d.ItemSize = ItemSize;
  d.CompletedSize = CompletedSize;
  d.NodeStatus.clear();
  d.MainIcon = page.getIconByFilePath(BackupPath);
  // Opens the destination so that the item can be seen, even when the row already existed and the
  // root had been collapsed.
  DesItemNode->IsExpanded = true;
  // These two derive the next-backup time and the percentage from the fields above, so they must
  // come after all of those are stored.
  VstBackupUtil::RefreshSyncNode(d);
  VstBackupUtil::RefreshPercentage(d);
  page.RepaintNode(*BackupItemNode);
  // Only the first item turns the buttons on. While a backup runs, TStartBackupFace has hidden
  // "Back Up All" but left IsShowBackupAll set, so an item added then does not bring the button
  // back.
  if (!page.IsShowBackupAll) {
    page.Toolbar.BackupAllVisible = true;
    page.Toolbar.ExpandAllEnabled = true;
    page.Toolbar.CollapseEnabled = true;
    page.IsShowBackupAll = true;
    page.LayoutChanged();
  }
}

void TBackupItemRemoveFace::Update() {
  if (!FindBackupItemNode()) return;
  TBackupPage& page = BackupPage();
  VstBackup->DeleteNode(BackupItemNode);
  BackupItemNode = nullptr;
  BackupItemData = nullptr;
  // Must be tested after the deletion, or the removed row could count as an item that is left.
  // Clearing IsShowBackupAll lets the next added item turn the button on again and keeps
  // TStopBackupFace from showing it.
  if (!AnyItemLeft(*VstBackup, page.Variant)) {
    page.IsShowBackupAll = false;
    page.Toolbar.BackupAllVisible = false;
  }
  page.LayoutChanged();
}

void TBackupItemSetAutoSyncFace::SetIsAutoSync(bool IsAutoSync) { this->IsAutoSync = IsAutoSync; }
void TBackupItemSetAutoSyncFace::SetSyncTime(int32_t SyncTimeType, int32_t SyncTimeValue) {
  this->SyncTimeType = SyncTimeType;
  this->SyncTimeValue = SyncTimeValue;
}
void TBackupItemSetAutoSyncFace::Update() {
  if (!FindBackupItemNode()) return;
  BackupItemData->IsAutoSync = IsAutoSync;
  BackupItemData->SyncTimeType = SyncTimeType;
  BackupItemData->SyncTimeValue = SyncTimeValue;
  // The next-backup time depends on the three values just stored, so it is recomputed after them.
  VstBackupUtil::RefreshSyncNode(*BackupItemData);
  BackupPage().RepaintNode(*BackupItemNode);
}

void TBackupItemSetLastSyncTimeFace::SetLastSyncTime(core::TDateTime LastSyncTime) { this->LastSyncTime = LastSyncTime; }
void TBackupItemSetLastSyncTimeFace::Update() {
  if (!FindBackupItemNode()) return;
  BackupItemData->LastSyncTime = LastSyncTime;
  VstBackupUtil::RefreshSyncNode(*BackupItemData);
  BackupPage().RepaintNode(*BackupItemNode);
}

void TBackupItemSetSpaceInfoFace::SetSpaceInfo(int32_t FileCount, int64_t ItemSize, int64_t CompletedSize) {
  this->FileCount = FileCount;
  this->ItemSize = ItemSize;
  this->CompletedSize = CompletedSize;
}
// The sizes replace the old ones, which corrects whatever the steps of
// TBackupItemSetAddCompletedSpaceFace have added up to.
void TBackupItemSetSpaceInfoFace::Update() {
  if (!FindBackupItemNode()) return;
  BackupItemData->FileCount = FileCount;
  BackupItemData->ItemSize = ItemSize;
  BackupItemData->CompletedSize = CompletedSize;
  VstBackupUtil::RefreshPercentage(*BackupItemData);
  BackupPage().RepaintNode(*BackupItemNode);
}

void TBackupItemSetAddCompletedSpaceFace::SetAddCompletedSpace(int64_t AddCompletedSpace) {
  this->AddCompletedSpace = AddCompletedSpace;
}
// Adds a step to the stored size, so each face must run exactly once for its bytes. The step is
// kept even when nothing is repainted: three steps of 2 bytes from 500 leave 506. This spares the
// page a repaint for each small block of a large item.
void TBackupItemSetAddCompletedSpaceFace::Update() {
  if (!FindBackupItemNode()) return;
  // Must be read before RefreshPercentage overwrites it.
  const int32_t before = BackupItemData->Percentage;
  BackupItemData->CompletedSize += AddCompletedSpace;
  VstBackupUtil::RefreshPercentage(*BackupItemData);
  if (BackupItemData->Percentage != before) BackupPage().RepaintNode(*BackupItemNode);
}

void TBackupItemSetSpeedFace::SetSpeed(int64_t Speed) { this->Speed = Speed; }
void TBackupItemSetSpeedFace::Update() {
  if (!FindBackupItemNode()) return;
  BackupItemData->Speed = Speed;
  BackupPage().RepaintNode(*BackupItemNode);
}

void TBackupItemSetStatusFace::SetBackupItemStatus(const std::string& BackupItemStatus) {
  this->BackupItemStatus = BackupItemStatus;
}
void TBackupItemSetStatusFace::Update() {
  if (!FindBackupItemNode()) return;
  BackupItemData->NodeStatus = BackupItemStatus;
  BackupPage().RepaintNode(*BackupItemNode);
}

void TBackupItemSetAnalyizeCountFace::SetAnalyizeCount(int32_t AnalyizeCount) { this->AnalyizeCount = AnalyizeCount; }
void TBackupItemSetAnalyizeCountFace::Update() {
  if (!FindBackupItemNode()) return;
  BackupItemData->AnalyizeCount = AnalyizeCount;
  BackupPage().RepaintNode(*BackupItemNode);
}

void TBackupItemSetIsCompletedFace::SetIsCompleted(bool IsCompleted) { this->IsCompleted = IsCompleted; }
void TBackupItemSetIsCompletedFace::Update() {
  if (!FindBackupItemNode()) return;
  BackupItemData->IsCompleted = IsCompleted;
  BackupPage().RepaintNode(*BackupItemNode);
}

void TBackupItemSetIsDesBusyFace::SetIsDesBusy(bool IsDesBusy) { this->IsDesBusy = IsDesBusy; }
void TBackupItemSetIsDesBusyFace::Update() {
  if (!FindBackupItemNode()) return;
  BackupItemData->IsDesBusy = IsDesBusy;
  BackupPage().RepaintNode(*BackupItemNode);
}

void TBackupItemSetIsExistFace::SetIsExist(bool IsExist) { this->IsExist = IsExist; }
void TBackupItemSetIsExistFace::Update() {
  if (!FindBackupItemNode()) return;
  BackupItemData->IsExist = IsExist;
  BackupPage().RepaintNode(*BackupItemNode);
}

void TBackupItemSetIsBackupingFace::SetIsBackuping(bool IsBackuping) { this->IsBackuping = IsBackuping; }
void TBackupItemSetIsBackupingFace::Update() {
  if (!FindBackupItemNode()) return;
  BackupItemData->IsBackuping = IsBackuping;
  BackupPage().RepaintNode(*BackupItemNode);
}

void TBackupItemSetIsBackupNowFace::SetIsBackupNow(bool IsBackupNow) { this->IsBackupNow = IsBackupNow; }
void TBackupItemSetIsBackupNowFace::Update() {
  if (!FindBackupItemNode()) return;
  BackupItemData->IsBackupNow = IsBackupNow;
}

void TBackupItemSetRecycleFace::SetDeleteInfo(bool IsKeepDeleted, int32_t KeepEditionCount) {
  this->IsKeepDeleted = IsKeepDeleted;
  this->KeepEditionCount = KeepEditionCount;
}
// Writes the same two fields that TBackupItemAddFace fills from SetSaveDeletedInfo, only under
// different parameter names.
void TBackupItemSetRecycleFace::Update() {
  if (!FindBackupItemNode()) return;
  BackupItemData->IsSaveDeleted = IsKeepDeleted;
  BackupItemData->SaveDeletedCount = KeepEditionCount;
}

void TBackupItemSetEncryptInfoFace::SetEncryptInfo(bool IsEncrypt, const std::string& PasswordHint) {
  this->IsEncrypt = IsEncrypt;
  this->PasswordHint = PasswordHint;
}
void TBackupItemSetEncryptInfoFace::Update() {
  if (!FindBackupItemNode()) return;
  BackupItemData->IsEncrypted = IsEncrypt;
  BackupItemData->PasswordHint = PasswordHint;
}

void TBackupItemSetIncludeFilterFace::SetIncludeFilterStr(const std::string& IncludeFilterStr) {
  this->IncludeFilterStr = IncludeFilterStr;
}
void TBackupItemSetIncludeFilterFace::Update() {
  if (!FindBackupItemNode()) return;
  BackupItemData->IncludeFilterStr = IncludeFilterStr;
}

void TBackupItemSetExcludeFilterFace::SetExcludeFilterStr(const std::string& ExcludeFilterStr) {
  this->ExcludeFilterStr = ExcludeFilterStr;
}
void TBackupItemSetExcludeFilterFace::Update() {
  if (!FindBackupItemNode()) return;
  BackupItemData->ExcludeFilterStr = ExcludeFilterStr;
}

void TBackupItemErrorAddFace::SetFilePath(const std::string& FilePath) { this->FilePath = FilePath; }
void TBackupItemErrorAddFace::SetSpaceInfo(int64_t FileSize, int64_t CompletedSpace) {
  this->FileSize = FileSize;
  this->CompletedSpace = CompletedSpace;
}
void TBackupItemErrorAddFace::SetErrorStatus(const std::string& ErrorStatus) { this->ErrorStatus = ErrorStatus; }

// Adds a third level to the tree: destination, item, error. The item itself must exist, otherwise
// the error is dropped.
void TBackupItemErrorAddFace::Update() {
  if (!FindBackupItemNode()) return;
  TBackupPage& page = BackupPage();
  TBackupNode* row = VstBackup->AddChild(BackupItemNode);
  TVstBackupData& d = row->Data;
  d.ItemID = FilePath;
  d.ShowName = FilePath;
  d.ItemSize = FileSize;
  d.NodeType = BackupNodeType::kErrorItem;
  d.MainIcon = page.getIconByFilePath(FilePath);
  // The percentage is worked out here once and the completed size is not stored in the row, so it
  // cannot be recomputed from the row's own data later.
  d.Percentage = core::MyPercentage::getPercent(CompletedSpace, FileSize);
  d.NodeStatus = ErrorStatus;
  BackupItemNode->IsExpanded = true;
  page.LayoutChanged();
}

void TBackupItemErrorClearFace::Update() {
  if (!FindBackupItemNode()) return;
  // Without error rows there is nothing to delete, and the page is spared a layout update.
  if (BackupItemNode->Children.empty()) return;
  VstBackup->DeleteChildren(BackupItemNode);
  BackupPage().LayoutChanged();
}

// ---- toolbar ----

void TStartBackupFace::Update() {
  TBackupToolbar& bar = BackupPage().Toolbar;
  bar.BackupSelectedEnabled = false;
  bar.BackupAllVisible = false;
  bar.BackupStartVisible = false;
  bar.BackupStopEnabled = true;
  bar.BackupStopVisible = true;
  BackupPage().LayoutChanged();
}

// Swaps the stop button for the start button. The "Back Up All" and "selected" buttons stay as
// TStartBackupFace left them.
void TPauseBackupFace::Update() {
  TBackupToolbar& bar = BackupPage().Toolbar;
  bar.BackupStopVisible = false;
  bar.BackupStartVisible = true;
  BackupPage().LayoutChanged();
}

void TStopBackupFace::Update() {
  TBackupPage& page = BackupPage();
  page.Toolbar.BackupStopVisible = false;
  // IsShowBackupAll is kept up to date by the item add and remove faces during the run. If the
  // last item was removed meanwhile, the button stays hidden.
  page.Toolbar.BackupAllVisible = page.IsShowBackupAll;
  // Without a selection the button keeps its state, which after TStartBackupFace is disabled.
  if (page.VstBackup.HasSelection()) page.Toolbar.BackupSelectedEnabled = true;
  page.LayoutChanged();
}

void TBackupSpeedLimitFace::SetIsLimit(bool IsLimit) { this->IsLimit = IsLimit; }
void TBackupSpeedLimitFace::SetLimitSpeed(int64_t LimitSpeed) { this->LimitSpeed = LimitSpeed; }
void TBackupSpeedLimitFace::Update() {
  // LimitSpeed is read only when a limit is set, so a value left over from before has no effect on
  // "Unlimited".
  std::string value = IsLimit ? "Limit to " + core::MySize::getFileSizeStr(LimitSpeed) + " / S" : "Unlimited";
  BackupPage().Toolbar.SpeedHint = core::MyHtmlHintShowStr::getHintRow("Network Backup Speed: ", value);
  BackupPage().LayoutChanged();
}

void TMainBackupSpeedLimitFace::SetIsLimit(bool IsLimit) { this->IsLimit = IsLimit; }
// Changes only the caption; the hint belongs to TBackupSpeedLimitFace. A change of the limit needs
// both faces to show in full.
void TMainBackupSpeedLimitFace::Update() {
  BackupPage().Toolbar.SpeedCaption = IsLimit ? "Speed ( Limited )" : "Speed";
  BackupPage().LayoutChanged();
}

// ---- local destination list ----

TFrmLocalDesWrite::TFrmLocalDesWrite(std::string DesPath) : DesPath(std::move(DesPath)) {}

// Binds the list even when no row is found, so TFrmLocalDesAdd can append through vstLocalDes
// after a result of -1.
int TFrmLocalDesWrite::FindLocalDesNode() {
  vstLocalDes = &BackupPage().vstLocalDes;
  return FindRow(*vstLocalDes, DesPath, &TLocalDesData::DesPath);
}

void TFrmLocalDesAdd::SetAvailableSpace(int64_t AvailableSpace) { this->AvailableSpace = AvailableSpace; }
void TFrmLocalDesAdd::SetIsSelect(bool IsSelect) { this->IsSelect = IsSelect; }

void TFrmLocalDesAdd::Update() {
  int index = FindLocalDesNode();
  if (index < 0) {
    TRowList<TLocalDesData>::Row row;
    row.Data.DesPath = DesPath;
    row.Data.MainIcon = BackupPage().getFolderIcon(DesPath);
    vstLocalDes->Rows.push_back(std::move(row));
    index = static_cast<int>(vstLocalDes->Rows.size()) - 1;
  }
  // Taken only after the append, because push_back may move the rows to new memory and leave an
  // earlier reference dangling.
  auto& row = vstLocalDes->Rows[index];
  row.Data.AvailaleSpace = AvailableSpace;
  // Only ever ticks the row. With IsSelect false, a tick that is already there stays.
  if (IsSelect) row.Check = TCheckState::kChecked;
  BackupPage().LayoutChanged();
}

void TFrmLocalSetAvailableSpace::SetAvailableSpace(int64_t AvailableSpace) { AvaialbleSpace = AvailableSpace; }
void TFrmLocalSetAvailableSpace::Update() {
  int index = FindLocalDesNode();
  if (index < 0) return;
  vstLocalDes->Rows[index].Data.AvailaleSpace = AvaialbleSpace;
  BackupPage().LayoutChanged();
}

void TFrmLocalDesRemove::Update() {
  int index = FindLocalDesNode();
  if (index < 0) return;
  DeleteRow(*vstLocalDes, index);
  BackupPage().LayoutChanged();
}

// ---- network destination list ----

TFrmNetworkDesIsOnline::TFrmNetworkDesIsOnline(std::string DesPcID) : DesPcID(std::move(DesPcID)) {}
void TFrmNetworkDesIsOnline::SetIsOnline(bool IsOnline) { this->IsOnline = IsOnline; }
void TFrmNetworkDesIsOnline::Update() {
  vstNetworkDes = &BackupPage().vstNetworkDes;
  // Takes a computer id, not a destination id, so all rows of that computer change together. The
  // list must be bound first, as no row lookup does it here.
  SetRowsPcIsOnline(*vstNetworkDes, DesPcID, IsOnline);
  BackupPage().LayoutChanged();
}

TFrmNetworkDesWrite::TFrmNetworkDesWrite(std::string DesItemID) : DesItemID(std::move(DesItemID)) {}

int TFrmNetworkDesWrite::FindNetworkDesNode() {
  vstNetworkDes = &BackupPage().vstNetworkDes;
  return FindRow(*vstNetworkDes, DesItemID, &TNetworkDesData::DesItemID);
}

void TFrmNetworkDesAdd::SetPcName(const std::string& PcName) { this->PcName = PcName; }
void TFrmNetworkDesAdd::SetIsOnline(bool IsOnline) { this->IsOnline = IsOnline; }
void TFrmNetworkDesAdd::SetAvailableSpace(int64_t AvailableSpace) { this->AvailableSpace = AvailableSpace; }

void TFrmNetworkDesAdd::Update() {
  int index = FindNetworkDesNode();
  // A new row comes back with just its id, and the lines below fill in the rest. An existing row
  // keeps its place and its check state while its values are replaced.
  if (index < 0) index = InsertNetworkRow(*vstNetworkDes, DesItemID, IsOnline);
  TNetworkDesData& d = vstNetworkDes->Rows[index].Data;
  d.IsOnline = IsOnline;
  d.MainIcon = PcIcon(IsOnline);
  d.DesItemName = PcName;
  d.AvailaleSpace = AvailableSpace;
  BackupPage().LayoutChanged();
}

void TFrmNetworkSetAvailableSpace::SetAvailableSpace(int64_t AvailableSpace) { AvaialbleSpace = AvailableSpace; }
void TFrmNetworkSetAvailableSpace::Update() {
  int index = FindNetworkDesNode();
  if (index < 0) return;
  vstNetworkDes->Rows[index].Data.AvailaleSpace = AvaialbleSpace;
  BackupPage().LayoutChanged();
}

void TFrmNetworkDesRemove::Update() {
  int index = FindNetworkDesNode();
  if (index < 0) return;
  DeleteRow(*vstNetworkDes, index);
  BackupPage().LayoutChanged();
}

// ---- destination filter list ----

TFrmBackupPcFilterIsOnline::TFrmBackupPcFilterIsOnline(std::string DesPcID) : DesPcID(std::move(DesPcID)) {}
void TFrmBackupPcFilterIsOnline::SetIsOnline(bool IsOnline) { this->IsOnline = IsOnline; }
void TFrmBackupPcFilterIsOnline::Update() {
  vstBackupPcFilter = &BackupPage().vstGroupPc;
  // The filter list follows the same ordering rules as the network destination list, since both
  // use this helper.
  SetRowsPcIsOnline(*vstBackupPcFilter, DesPcID, IsOnline);
  BackupPage().LayoutChanged();
}

TFrmBackupPcFilterWrite::TFrmBackupPcFilterWrite(std::string DesItemID) : DesItemID(std::move(DesItemID)) {}

int TFrmBackupPcFilterWrite::FindBackupPcFilterNode() {
  vstBackupPcFilter = &BackupPage().vstGroupPc;
  return FindRow(*vstBackupPcFilter, DesItemID, &TBackupPcFilterData::DesItemID);
}

void TFrmBackupPcFilterAdd::SetPcName(const std::string& PcName) { this->PcName = PcName; }
void TFrmBackupPcFilterAdd::SetDirectory(const std::string& Directory) { this->Directory = Directory; }
void TFrmBackupPcFilterAdd::SetIsOnline(bool IsOnline) { this->IsOnline = IsOnline; }

void TFrmBackupPcFilterAdd::Update() {
  int index = FindBackupPcFilterNode();
  if (index < 0) {
    index = InsertNetworkRow(*vstBackupPcFilter, DesItemID, IsOnline);
    // The page is asked only for a new row. Adding a destination again therefore does not
    // overwrite the choice the user made in the list.
    if (BackupPage().getSendPcFilterIsChecked(DesItemID)) vstBackupPcFilter->Rows[index].Check = TCheckState::kChecked;
  }
  TBackupPcFilterData& d = vstBackupPcFilter->Rows[index].Data;
  d.IsOnline = IsOnline;
  d.MainIcon = PcIcon(IsOnline);
  d.ComputerName = PcName;
  d.Directory = Directory;
  BackupPage().LayoutChanged();
}

void TFrmBackupPcFilterRemove::Update() {
  int index = FindBackupPcFilterNode();
  // A missing row ends the update before the layout call, so a repeated removal does nothing.
  if (index < 0) return;
  DeleteRow(*vstBackupPcFilter, index);
  BackupPage().LayoutChanged();
}

}  // namespace stow::ui
