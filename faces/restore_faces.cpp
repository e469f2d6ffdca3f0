/*
 * Applies queued changes to the restore page: its tree of restore sources and items, its list of
 * restore jobs with their error rows, the toolbar and the computer filter. A face carries the
 * values set on it beforehand, and its Update binds the tree, looks the row up by its key, then
 * creates, changes or deletes it. The find methods leave their result in members of the face, so
 * they must run before any step that uses those pointers. Base classes keep the shared flow, while
 * the local and network subclasses supply position, icon and node type through virtual steps. A
 * change to rows or toolbar ends in LayoutChanged; a change to the values of one row needs only
 * RepaintNode.
 */
#include "faces/restore_faces.h"

#include "core/my_file_path.h"
#include "core/my_size.h"
#include "core/shared_helpers.h"

namespace stow::ui {
namespace {

constexpr int32_t kLocalDesIcon = 5;
constexpr int32_t kNetworkDesIcon = 1;
constexpr int32_t kDesNodeHeight = 28;
constexpr int32_t kPcFilterIcon = 1;

// Network sources are matched by computer through this id, taken out of the source id, so one
// computer can match more than one row.
std::string PcIdOf(const std::string& DesItemID) { return core::NetworkDesItemUtil::getPcID(DesItemID); }

// The first child of |parent| holding the item (path and owner, exact); null when none.
TRestoreNode* FindItem(const TRestoreNode* parent, const std::string& BackupPath, const std::string& OwnerID) {
  // A null parent is accepted and gives null. Path and owner form the key together, so the same
  // path backed up by two owners makes two rows.
  if (!parent) return nullptr;
  for (const auto& child : parent->Children) {
    if (child->Data.ItemID == BackupPath && child->Data.OwnerID == OwnerID) return child.get();
  }
  return nullptr;
}

// Derived from both sizes, so it must be called again after either of them changes; nothing else
// here keeps Percentage of a job row in step.
void RefreshPercentage(TVstRestoreDownData& d) { d.Percentage = core::MyPercentage::getPercent(d.CompletedSize, d.FileSize); }

}  // namespace

// ---- restore sources ----

void TRestoreDesChangeFace::BindTree() { VstRestore = &RestorePage().vstRestoreShow; }

TRestoreDesWriteFace::TRestoreDesWriteFace(std::string DesItemID) : DesItemID(std::move(DesItemID)) {}

// Binds the tree as a side effect, so VstRestore is usable even when the result is false;
// CreateDesNode relies on that. Both pointers are cleared first, so a miss never leaves the row of
// an earlier lookup behind.
bool TRestoreDesWriteFace::FindRestoreDesNode() {
  BindTree();
  RestoreDesNode = nullptr;
  RestoreDesData = nullptr;
  for (const auto& root : VstRestore->Roots()) {
    if (root->Data.ItemID == DesItemID) {
      RestoreDesNode = root.get();
      RestoreDesData = &root->Data;
      return true;
    }
  }
  return false;
}

void TRestoreDesAddFace::Update() {
  if (!FindRestoreDesNode()) {
    // The subclass picks the position. ItemID has to be stored here, since it is the key by which
    // later faces find this row again.
    RestoreDesNode = CreateDesNode();
    RestoreDesData = &RestoreDesNode->Data;
    RestoreDesNode->Height = kDesNodeHeight;
    RestoreDesData->ItemID = DesItemID;
  }
  // Runs for a found row too, so adding a known source again refreshes its name, icon and type
  // without making a second row.
  SetDesNodeInfo();
  // A source without a visible item stays out of sight.
  RestoreDesNode->IsVisible = TVstRestoreShow::HasVisibleChild(*RestoreDesNode);
  RestorePage().LayoutChanged();
}

// Inserts right behind the last local source. With the rows local, local, network the index goes
// from 0 to 1 to 2, and the new row lands at 2, before the network row. Without a local source it
// stays 0, the top.
TRestoreNode* TRestoreDesAddLocalFace::CreateDesNode() {
  size_t index = 0;
  const auto& roots = VstRestore->Roots();
  for (size_t i = 0; i < roots.size(); ++i) {
    if (roots[i]->Data.NodeType == RestoreNodeType::kLocalDes) index = i + 1;
  }
  return VstRestore->InsertRoot(index);
}

void TRestoreDesAddLocalFace::SetDesNodeInfo() {
  RestoreDesData->ShowName = DesItemID;
  RestoreDesData->MainIcon = kLocalDesIcon;
  RestoreDesData->NodeType = RestoreNodeType::kLocalDes;
}

// Appends at the end; since local sources are inserted behind the last local row, the two groups
// stay apart with the local ones on top.
TRestoreNode* TRestoreDesAddNetworkFace::CreateDesNode() { return VstRestore->InsertRoot(VstRestore->Roots().size()); }

void TRestoreDesAddNetworkFace::SetDesNodeInfo() {
  RestoreDesData->ShowName = PcName;
  RestoreDesData->MainIcon = kNetworkDesIcon;
  RestoreDesData->NodeType = RestoreNodeType::kNetworkDes;
}

void TNetworkRestoreDesRemoveFace::Update() {
  if (!FindRestoreDesNode()) return;
  VstRestore->DeleteNode(RestoreDesNode);
  // The row is gone after DeleteNode, so the members must not keep pointing at it.
  RestoreDesNode = nullptr;
  RestoreDesData = nullptr;
  RestorePage().LayoutChanged();
}

TRestoreDesFaceOffline::TRestoreDesFaceOffline(std::string DesPcID) : DesPcID(std::move(DesPcID)) {}

void TRestoreDesFaceOffline::Update() {
  BindTree();
  bool removed = false;
  size_t i = 0;
  // The size is read afresh on each pass because deleting shortens the list, and the index
  // advances only past rows that stay. If rows 1 and 2 both belong to the computer, deleting row 1
  // moves the other to 1, where the next pass catches it.
  while (i < VstRestore->Roots().size()) {
    TRestoreNode* node = VstRestore->Roots()[i].get();
    // The type is tested first, so a local source is never taken for one of the computer's,
    // whatever its id looks like.
    if (node->Data.NodeType == RestoreNodeType::kNetworkDes && PcIdOf(node->Data.ItemID) == DesPcID) {
      VstRestore->DeleteNode(node);  // the next row moves up to |i|
      removed = true;
    } else {
      ++i;
    }
  }
  if (removed) RestorePage().LayoutChanged();
}

// ---- restorable items ----

bool TRestoreItemWriteFace::FindRestoreItemNode() {
  RestorePcBackupNode = nullptr;
  RestorePcBackupData = nullptr;
  if (!FindRestoreDesNode()) return false;
  RestorePcBackupNode = FindItem(RestoreDesNode, BackupPath, OwnerID);
  RestorePcBackupData = RestorePcBackupNode ? &RestorePcBackupNode->Data : nullptr;
  return RestorePcBackupNode != nullptr;
}

void TRestoreItemAddFace::SetSpaceInfo(int32_t FileCount, int64_t FileSize) {
  this->FileCount = FileCount;
  this->FileSize = FileSize;
}

void TRestoreItemAddFace::SetEncryptedInfo(bool IsEncrypted, const std::string& Password,
                                           const std::string& PasswordHint) {
  this->IsEncrypted = IsEncrypted;
  this->Password = Password;
  this->PasswordHint = PasswordHint;
}

void TRestoreItemAddFace::Update() {
  if (!FindRestoreItemNode()) {
    // An item cannot stand without its source, so it is dropped when the source row does not
    // exist; the source has to be added first.
    if (!RestoreDesNode) return;
    RestorePcBackupNode = TVstRestoreShow::AddChild(RestoreDesNode);
    RestorePcBackupData = &RestorePcBackupNode->Data;
    RestorePcBackupData->ItemID = BackupPath;
    RestorePcBackupData->ShowName = BackupPath;
    RestorePcBackupData->IsFile = IsFile;
    RestorePcBackupData->OwnerID = OwnerID;
    // Comes after the key fields and IsFile but before the details below, so the step may read
    // OwnerID from the row, while OwnerName and the sizes are not filled in yet. It runs for a new
    // row only: icon, type and visibility of an existing item are left alone.
    SetItemNodeInfo();
    RestorePage().LayoutChanged();
  }
  // From here on new and existing rows are treated alike, so adding a known item again updates its
  // details in place.
  TVstRestoreData& d = *RestorePcBackupData;
  d.OwnerName = OwnerName;
  d.FileCount = FileCount;
  d.FileSize = FileSize;
  d.LastBackupTime = LastBackupTime;
  d.IsSaveDeleted = IsSaveDeleted;
  d.IsEncrypted = IsEncrypted;
  d.Password = Password;
  d.PasswordHint = PasswordHint;
  RestorePage().RepaintNode(*RestorePcBackupNode);
}

void TRestoreItemAddLocalFace::SetItemNodeInfo() {
  TRestorePage& page = RestorePage();
  TVstRestoreData& d = *RestorePcBackupData;
  const std::string copy = core::MyFilePath::getLocalBackupPath(DesItemID, BackupPath);
  // A file takes its icon from the path of its local copy whether or not that copy exists. A
  // folder does so only when the copy exists, and otherwise gets the general folder icon.
  d.MainIcon = IsFile || core::MyFilePath::getIsExist(copy) ? page.getIconByFilePath(copy) : page.getFolderIcon();
  d.NodeType = RestoreNodeType::kLocalRestore;
  // The source may have been hidden for want of a visible item. It is expanded only when it comes
  // into sight, so a source the user has collapsed stays collapsed when more items arrive.
  if (!RestoreDesNode->IsVisible) {
    RestoreDesNode->IsExpanded = true;
    RestoreDesNode->IsVisible = true;
  }
}

void TRestoreItemAddNetworkFace::SetItemNodeInfo() {
  TRestorePage& page = RestorePage();
  TVstRestoreData& d = *RestorePcBackupData;
  d.NodeType = RestoreNodeType::kNetworkRestore;
  d.MainIcon = IsFile ? page.getIconByFileExt(BackupPath) : page.getFolderIcon();
  // The page decides whether the item is shown, and it is asked only after NodeType and the key
  // fields are on the row. An item that is not shown stays in the tree, hidden.
  RestorePcBackupNode->IsVisible = page.getRestorePcIsShow(*RestorePcBackupNode);
  // Only a visible item may bring its source into sight; otherwise a source would appear with
  // nothing under it.
  if (RestorePcBackupNode->IsVisible && !RestoreDesNode->IsVisible) {
    RestoreDesNode->IsExpanded = true;
    RestoreDesNode->IsVisible = true;
  }
}

void TRestoreItemRemoveFace::Update() {
  if (!FindRestoreItemNode()) return;
  // Must precede the visibility test below, or the item being removed would still count as a
  // visible child. RestoreDesNode stays valid, because only its child is deleted.
  VstRestore->DeleteNode(RestorePcBackupNode);
  RestorePcBackupNode = nullptr;
  RestorePcBackupData = nullptr;
  // The source stays, hidden, so that a later item shows it again in its place.
  if (!TVstRestoreShow::HasVisibleChild(*RestoreDesNode)) RestoreDesNode->IsVisible = false;
  RestorePage().LayoutChanged();
}

// ---- restore jobs ----

void TRestoreDownChangeFace::BindTree() { VstRestoreDown = &RestorePage().vstRestoreDown; }

TRestoreDownWriteFace::TRestoreDownWriteFace(std::string RestorePath, std::string OwnerPcID, std::string RestoreFrom)
    : RestorePath(std::move(RestorePath)), OwnerPcID(std::move(OwnerPcID)), RestoreFrom(std::move(RestoreFrom)) {}

// A job is identified by path, owner and source together, so restoring the same path from two
// sources gives two jobs. As with the sources, the tree is bound even on a miss, which the add
// face needs in order to insert.
bool TRestoreDownWriteFace::FindRestoreDownNode() {
  BindTree();
  RestoreDownNode = nullptr;
  RestoreDownData = nullptr;
  for (const auto& root : VstRestoreDown->Roots()) {
    const TVstRestoreDownData& d = root->Data;
    if (d.RestorePath == RestorePath && d.OwnerPcID == OwnerPcID && d.RestoreFrom == RestoreFrom) {
      RestoreDownNode = root.get();
      RestoreDownData = &root->Data;
      return true;
    }
  }
  return false;
}

void TRestoreDownWriteFace::RepaintNode() { RestorePage().RepaintNode(*RestoreDownNode); }

void TRestoreDownAddFace::SetSpaceInfo(int32_t FileCount, int64_t FileSize, int64_t CompletedSize) {
  this->FileCount = FileCount;
  this->FileSize = FileSize;
  this->CompletedSize = CompletedSize;
}

// Adds a job or restarts an existing row in its place. The status flags go back to their start
// values either way, while Speed, AnalyzeCount and the error rows of an existing job are not
// touched here.
void TRestoreDownAddFace::Update() {
  TRestorePage& page = RestorePage();
  if (!FindRestoreDownNode()) {
    // The newest job is on top.
    RestoreDownNode = VstRestoreDown->InsertRoot(0);
    RestoreDownData = &RestoreDownNode->Data;
    RestoreDownData->RestorePath = RestorePath;
    RestoreDownData->OwnerPcID = OwnerPcID;
    RestoreDownData->RestoreFrom = RestoreFrom;
  }
  TVstRestoreDownData& d = *RestoreDownData;
  d.OwnerPcName = OwnerPcName;
  d.RestoreFromName = FromPcName;
  d.IsFile = IsFile;
  d.IsCompleted = IsCompleted;
  d.FileCount = FileCount;
  d.FileSize = FileSize;
  d.CompletedSize = CompletedSize;
  d.IsDeleted = IsDeleted;
  d.IsEncrypt = IsEncrypt;
  d.SavePath = SavePath;
  d.IsRestoring = false;
  d.IsOnline = true;
  d.IsRestoreExist = true;
  d.IsWrite = true;
  d.IsLackSpace = false;
  d.IsConnected = true;
  d.IsDesBusy = false;
  d.NodeStatus.clear();
  d.MainIcon = IsFile ? page.getIconByFilePath(RestorePath) : page.getFolderIcon();
  // Must follow the resets above: the network version replaces the default IsOnline of true with
  // the face's own value, which would be lost if the order were turned round.
  SetNodeType();
  // Needs FileSize and CompletedSize already stored on the row.
  RefreshPercentage(d);
  // Tests the count after a possible insert, so the first job brings up the panel and its
  // splitter; with two or more jobs their visibility is left as it is.
  if (VstRestoreDown->Roots().size() == 1) {
    page.RestoreDownPanel.IsVisible = true;
    page.RestoreDownPanel.IsSplitterVisible = true;
  }
  // The clear button is only switched on here; a job that is not completed does not switch it off,
  // since another row may be.
  if (IsCompleted) page.Toolbar.RestoreDownClearEnabled = true;
  if (page.RestoreDownPanel.HideTag == 1) page.ClickHide();
  page.LayoutChanged();
}

void TRestoreDownAddLocalFace::SetNodeType() { RestoreDownData->NodeType = RestoreDownNodeType::kLocal; }

// A local job keeps the IsOnline of true set by Update; only a network job can start out offline.
void TRestoreDownAddNtworkFace::SetNodeType() {
  RestoreDownData->NodeType = RestoreDownNodeType::kNetwork;
  RestoreDownData->IsOnline = IsOnline;
}

void TRestoreDownRemoveFace::Update() {
  if (!FindRestoreDownNode()) return;
  VstRestoreDown->DeleteNode(RestoreDownNode);
  RestoreDownNode = nullptr;
  RestoreDownData = nullptr;
  RestorePage().LayoutChanged();
}

void TRestoreDownErrorClearFace::Update() {
  // The lookup must come first, as RestoreDownNode is null when it fails. A job without error rows
  // ends here too and causes no layout pass.
  if (!FindRestoreDownNode() || RestoreDownNode->Children.empty()) return;
  TVstRestoreDown::DeleteChildren(RestoreDownNode);
  RestorePage().LayoutChanged();
}

// As with the other setters below, a change for a job that has no row is dropped: only the add
// face creates jobs, so a late status cannot bring back a removed one.
void TRestoreDownSetStautsFace::Update() {
  if (!FindRestoreDownNode()) return;
  RestoreDownData->NodeStatus = NodeStatus;
  RepaintNode();
}

void TRestoreDownSetIsExistFace::Update() {
  if (!FindRestoreDownNode()) return;
  RestoreDownData->IsRestoreExist = IsExist;
  RepaintNode();
}

void TRestoreDownSetIsWriteFace::Update() {
  if (!FindRestoreDownNode()) return;
  RestoreDownData->IsWrite = IsWrite;
  RepaintNode();
}

void TRestoreDownSetIsLackSpaceFace::Update() {
  if (!FindRestoreDownNode()) return;
  RestoreDownData->IsLackSpace = IsLackSpace;
  RepaintNode();
}

void TRestoreDownSetSpeedFace::Update() {
  if (!FindRestoreDownNode()) return;
  RestoreDownData->Speed = Speed;
  RepaintNode();
}

void TRestoreDownSetAnalyzeCountFace::Update() {
  if (!FindRestoreDownNode()) return;
  RestoreDownData->AnalyzeCount = AnalyzeCount;
  RepaintNode();
}

void TRestoreDownSetIsCompletedFace::Update() {
  if (!FindRestoreDownNode()) return;
  RestoreDownData->IsCompleted = IsCompleted;
  RepaintNode();
  // The row repaint does not cover the toolbar, hence the extra layout call. Setting the flag back
  // to false leaves the clear button enabled.
  if (IsCompleted) {
    RestorePage().Toolbar.RestoreDownClearEnabled = true;
    RestorePage().LayoutChanged();
  }
}

void TRestoreDownSetIsRestoringFace::Update() {
  if (!FindRestoreDownNode()) return;
  RestoreDownData->IsRestoring = IsRestoring;
  RepaintNode();
}

void TRestoreDownSetIsDesBusyFace::Update() {
  if (!FindRestoreDownNode()) return;
  RestoreDownData->IsDesBusy = IsDesBusy;
  RepaintNode();
}

void TRestoreDownSetIsConnectedFace::Update() {
  if (!FindRestoreDownNode()) return;
  RestoreDownData->IsConnected = IsConnected;
  RepaintNode();
}

void TRestoreDownSetSpaceInfoFace::SetSpaceInfo(int32_t FileCount, int64_t FileSize, int64_t CompletedSize) {
  this->FileCount = FileCount;
  this->FileSize = FileSize;
  this->CompletedSize = CompletedSize;
}

void TRestoreDownSetSpaceInfoFace::Update() {
  if (!FindRestoreDownNode()) return;
  RestoreDownData->FileCount = FileCount;
  RestoreDownData->FileSize = FileSize;
  RestoreDownData->CompletedSize = CompletedSize;
  // Both sizes may have changed, so the percentage is worked out only after they are stored.
  RefreshPercentage(*RestoreDownData);
  RepaintNode();
}

void TRestoreDownSetAddCompletedSpaceFace::Update() {
  if (!FindRestoreDownNode()) return;
  // This is an increment, not a total, so each queued face has to run exactly once. With 300 of
  // 1000 done and 50 added, the row holds 350 and the percentage is derived from 350 and 1000. The
  // face below sets the total outright instead.
  RestoreDownData->CompletedSize += AddCompletedSpace;
  RefreshPercentage(*RestoreDownData);
  RepaintNode();
}

void TRestoreDownSetCompletedSizeFace::Update() {
  if (!FindRestoreDownNode()) return;
  RestoreDownData->CompletedSize = CompletedSize;
  RefreshPercentage(*RestoreDownData);
  RepaintNode();
}

void TRestoreDownErrorAddFace::SetSpaceInfo(int64_t FileSize, int64_t CompletedSpace) {
  this->FileSize = FileSize;
  this->CompletedSpace = CompletedSpace;
}

// Appends a new row each time without looking for an earlier one for the same file, so repeated
// errors of one file stand side by side until the clear face deletes them all.
void TRestoreDownErrorAddFace::Update() {
  if (!FindRestoreDownNode()) return;
  TRestorePage& page = RestorePage();
  TRestoreDownNode* row = TVstRestoreDown::AddChild(RestoreDownNode);
  TVstRestoreDownData& d = row->Data;
  d.RestorePath = FilePath;
  d.FileSize = FileSize;
  // The completed size is used only for the percentage and is not stored on the error row, so
  // RefreshPercentage cannot be used here.
  d.Percentage = core::MyPercentage::getPercent(CompletedSpace, FileSize);
  d.NodeType = RestoreDownNodeType::kError;
  d.NodeStatus = ErrorStatus;
  d.MainIcon = page.getIconByFileExt(FilePath);
  // Opens the job so that the new error is seen, even if the user had collapsed it.
  RestoreDownNode->IsExpanded = true;
  page.LayoutChanged();
}

TRestoreDownSetPcIsOnlineFace::TRestoreDownSetPcIsOnlineFace(std::string DesPcID) : DesPcID(std::move(DesPcID)) {}

// Touches every network job whose source lies on this computer, not just the first. Local jobs are
// skipped and keep their IsOnline; no rows come or go, so repainting the matching ones is enough.
void TRestoreDownSetPcIsOnlineFace::Update() {
  BindTree();
  for (const auto& root : VstRestoreDown->Roots()) {
    TVstRestoreDownData& d = root->Data;
    if (d.NodeType != RestoreDownNodeType::kNetwork || PcIdOf(d.RestoreFrom) != DesPcID) continue;
    d.IsOnline = IsOnline;
    RestorePage().RepaintNode(*root);
  }
}

// ---- toolbar ----

void TRestoreDownStartFace::Update() {
  TRestoreToolbar& bar = RestorePage().Toolbar;
  bar.RestoreDownAgainEnabled = false;
  bar.RestoreStartVisible = false;
  // The stop and pause faces only hide the stop button and leave its enabled state alone, so a
  // start has to enable it again as well as show it.
  bar.RestoreStopEnabled = true;
  bar.RestoreStopVisible = true;
  bar.RestoreDownSplitVisible = true;
  RestorePage().LayoutChanged();
}

void TRestoreDownStopFace::Update() {
  TRestorePage& page = RestorePage();
  // Restoring again acts on selected jobs, so the button comes back only if something is selected
  // at this moment; the start face had disabled it.
  page.Toolbar.RestoreDownAgainEnabled = page.vstRestoreDown.HasSelection();
  page.Toolbar.RestoreStartVisible = false;
  page.Toolbar.RestoreStopVisible = false;
  page.Toolbar.RestoreDownSplitVisible = false;
  page.LayoutChanged();
}

// Swaps stop for start but leaves the splitter and the restore-again button as they were, unlike a
// full stop, which hides start, stop and splitter together.
void TRestoreDownPauseFace::Update() {
  TRestoreToolbar& bar = RestorePage().Toolbar;
  bar.RestoreStartVisible = true;
  bar.RestoreStopVisible = false;
  RestorePage().LayoutChanged();
}

void TRestoreSpeedLimitFace::Update() {
  // The whole 64-bit limit is shown: a limit of 2 GB/s or more would wrap in 32 bits.
  std::string value = IsLimit ? "Limit to " + core::MySize::getFileSizeStr(LimitSpeed) + " / S" : "Unlimited";
  RestorePage().Toolbar.RestoreSpeedHint = core::MyHtmlHintShowStr::getHintRow("Network Restore Speed: ", value);
  RestorePage().LayoutChanged();
}

// ---- restore computer filter ----

TFrmRestorePcFilterWrite::TFrmRestorePcFilterWrite(std::string PcID) : PcID(std::move(PcID)) {}

// Gives an index rather than a pointer, since the add face may append to the list, which can move
// the rows in memory; -1 means the computer is not listed.
int TFrmRestorePcFilterWrite::FindRestorePcFilterNode() {
  vstRestorePcFilter = &RestorePage().vstRestorePcFilter;
  for (size_t i = 0; i < vstRestorePcFilter->Rows.size(); ++i) {
    if (vstRestorePcFilter->Rows[i].Data.PcID == PcID) return static_cast<int>(i);
  }
  return -1;
}

void TFrmRestorePcFilterAdd::Update() {
  int index = FindRestorePcFilterNode();
  if (index < 0) {
    TRowList<TRestorePcFilterData>::Row row;
    row.Data.PcID = PcID;
    row.Data.MainIcon = kPcFilterIcon;
    // The tick is set only when the row is made, so a later face that brings a new name does not
    // undo a choice made in the meantime.
    if (RestorePage().getRestorePcFilterIsChecked(PcID)) row.Check = TCheckState::kChecked;
    vstRestorePcFilter->Rows.push_back(std::move(row));
    index = static_cast<int>(vstRestorePcFilter->Rows.size()) - 1;
  }
  // Done for new and known computers alike, so a renamed computer shows its current name without a
  // second row.
  vstRestorePcFilter->Rows[index].Data.PcName = PcName;
  RestorePage().LayoutChanged();
}

}  // namespace stow::ui
