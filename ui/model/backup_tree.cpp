/*
 * Holds the backup page's state: a tree of nodes that can be found, inserted, moved and deleted,
 * and a page that passes repaints to an observer and questions to hooks. Each node sits in its own
 * unique_ptr, so a pointer to it stays good while siblings come, go or move, and dies with the
 * node or its parent. Tree changes notify nobody by themselves; the repaint calls are separate.
 * VstBackupUtil works out the fields derived from a node's data.
 */
#include "ui/model/backup_tree.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/my_size.h"
#include "core/shared_helpers.h"

namespace stow::ui {

TBackupNode* TVstBackup::FindRoot(const std::string& ItemID) const {
  for (const auto& root : roots_) {
    if (root->Data.ItemID == ItemID) return root.get();
  }
  return nullptr;
}

TBackupNode* TVstBackup::FindChild(const TBackupNode* parent, const std::string& ItemID) {
  if (!parent) return nullptr;
  for (const auto& child : parent->Children) {
    if (child->Data.ItemID == ItemID) return child.get();
  }
  return nullptr;
}

size_t TVstBackup::IndexOf(const TBackupNode* root) const {
  for (size_t i = 0; i < roots_.size(); ++i) {
    if (roots_[i].get() == root) return i;
  }
  return npos;
}

TBackupNode* TVstBackup::InsertRoot(size_t index) {
  // An index past the end, npos included, appends.
  index = std::min(index, roots_.size());
  auto it = roots_.insert(roots_.begin() + static_cast<std::ptrdiff_t>(index), std::make_unique<TBackupNode>());
  return it->get();
}

TBackupNode* TVstBackup::AddChild(TBackupNode* parent) {
  if (!parent) return nullptr;
  auto node = std::make_unique<TBackupNode>();
  // DeleteNode picks the list to search by this pointer; a null Parent means a root.
  node->Parent = parent;
  parent->Children.push_back(std::move(node));
  return parent->Children.back().get();
}

void TVstBackup::MoveRoot(TBackupNode* root, size_t index) {
  size_t from = IndexOf(root);
  if (from == npos) return;
  // Taken out first, so the erase drops an empty slot and the node keeps its address.
  std::unique_ptr<TBackupNode> owned = std::move(roots_[from]);
  roots_.erase(roots_.begin() + static_cast<std::ptrdiff_t>(from));
  // The index counts positions after the removal: in A B C, moving A to 1 gives B A C, and to 2
  // gives B C A.
  index = std::min(index, roots_.size());
  roots_.insert(roots_.begin() + static_cast<std::ptrdiff_t>(index), std::move(owned));
}

void TVstBackup::DeleteNode(TBackupNode* node) {
  if (!node) return;
  NodeList& list = node->Parent ? node->Parent->Children : roots_;
  // Matched by address, not ItemID. Erasing the owner destroys the node's whole subtree as well.
  auto it = std::find_if(list.begin(), list.end(), [node](const auto& n) { return n.get() == node; });
  if (it != list.end()) list.erase(it);
}

void TVstBackup::DeleteChildren(TBackupNode* node) {
  if (node) node->Children.clear();
}

void TVstBackup::Clear() { roots_.clear(); }

// Looks at three levels, roots, their items and the errors below those, and no deeper.
bool TVstBackup::HasSelection() const {
  for (const auto& root : roots_) {
    if (root->IsSelected) return true;
    for (const auto& item : root->Children) {
      if (item->IsSelected) return true;
      for (const auto& error : item->Children) {
        if (error->IsSelected) return true;
      }
    }
  }
  return false;
}

// Only the items' own flags count; a root's visibility is not looked at.
bool TVstBackup::HasVisibleItem() const {
  for (const auto& root : roots_) {
    for (const auto& item : root->Children) {
      if (item->IsVisible) return true;
    }
  }
  return false;
}

// Observer and Hooks stay set, so the page keeps working with them after a reset. No repaint is
// sent from here.
void TBackupPage::Reset() {
  VstBackup.Clear();
  vstLocalDes.Rows.clear();
  vstNetworkDes.Rows.clear();
  vstGroupPc.Rows.clear();
  Toolbar = TBackupToolbar();
  IsShowBackupAll = false;
}

void TBackupPage::RepaintNode(const TBackupNode& node) {
  if (Observer) Observer->NodeRepainted(node);
}

void TBackupPage::RepaintTree() {
  if (Observer) Observer->TreeRepainted();
}

void TBackupPage::LayoutChanged() {
  if (Observer) Observer->LayoutChanged();
}

bool TBackupPage::getBackupPcIsShow(const TBackupNode& node) const {
  // Local destinations show without asking the hook; with no hook set, other nodes show as well.
  if (node.Data.NodeType == BackupNodeType::kLocalDes) return true;
  return Hooks.BackupPcIsShow ? Hooks.BackupPcIsShow(node) : true;
}

bool TBackupPage::getSendPcFilterIsChecked(const std::string& DesItemID) const {
  return Hooks.SendPcFilterIsChecked ? Hooks.SendPcFilterIsChecked(DesItemID) : false;
}

int32_t TBackupPage::getIconByFilePath(const std::string& Path) const {
  return Hooks.IconByFilePath ? Hooks.IconByFilePath(Path) : 0;
}

int32_t TBackupPage::getFolderIcon(const std::string& Path) const {
  return Hooks.FolderIcon ? Hooks.FolderIcon(Path) : 0;
}

TBackupPage& BackupPage() {
  static TBackupPage page;
  return page;
}

namespace VstBackupUtil {

void RefreshSyncNode(TVstBackupData& data, core::TDateTime now) {
  int64_t minutes = core::TimeTypeUtil::getMins(data.SyncTimeType, data.SyncTimeValue);
  // Times are in days, so 30 minutes add 30 * 60 / 86400, about 0.0208.
  data.NextSyncTime = data.LastSyncTime + static_cast<double>(minutes) * 60.0 / core::kSecondsPerDay;
  // Stays 0 once the sync is overdue. Otherwise part minutes are dropped: 119 seconds left show as
  // 1 minute, while 1799.9999 round to 1800 and show as 30, not 29.
  int64_t remaining = 0;
  // Rounded to whole seconds first: day fractions do not hold minutes exactly.
  if (now <= data.NextSyncTime) remaining = std::llround((data.NextSyncTime - now) * core::kSecondsPerDay) / 60;
  // Capped before the cast below, which would otherwise mangle a very long interval.
  remaining = std::min<int64_t>(remaining, std::numeric_limits<int32_t>::max());
  data.NextSyncTimeShow = "After " + core::TimeTypeUtil::getMinShowStr(static_cast<int32_t>(remaining));
}

void RefreshSyncNode(TVstBackupData& data) { RefreshSyncNode(data, core::DateTimeNow()); }

void RefreshPercentage(TVstBackupData& data) {
  data.Percentage = core::MyPercentage::getPercent(data.CompletedSize, data.ItemSize);
}

bool getIsBackupNode(const std::string& NodeType) {
  return NodeType == BackupNodeType::kBackup || NodeType == BackupNodeType::kNetworkBackup;
}

bool getIsDesNode(const std::string& NodeType) {
  return NodeType == BackupNodeType::kLocalDes || NodeType == BackupNodeType::kNetworkDes;
}

}  // namespace VstBackupUtil

}  // namespace stow::ui
