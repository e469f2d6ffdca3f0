/*
 * Backs the restore page's plain data with its reset, its repaint notices, the folding of the jobs
 * panel and the computer filter. Visibility questions go through the page first, which prefers an
 * installed hook and falls back on the filter rules; those come back to the page only to ask
 * whether a computer is ticked. The chosen filter index is shared by the whole process rather than
 * kept in a page.
 */
#include "faces/restore_page.h"

#include "faces/network_view.h"

namespace stow::ui {

void TRestorePage::Reset() {
  vstRestoreShow.Clear();
  vstRestoreDown.Clear();
  vstRestorePcFilter.Rows.clear();
  RestoreDownPanel = TRestoreDownPanel();
  Toolbar = TRestoreToolbar();
}

void TRestorePage::RepaintNode(const TRestoreNode& node) {
  if (Observer) Observer->RestoreNodeRepainted(node);
}

void TRestorePage::RepaintNode(const TRestoreDownNode& node) {
  if (Observer) Observer->RestoreDownNodeRepainted(node);
}

void TRestorePage::LayoutChanged() {
  if (Observer) Observer->LayoutChanged();
}

void TRestorePage::ClickHide() {
  TRestoreDownPanel& p = RestoreDownPanel;
  if (p.HideTag == 0) {
    p.HideCaption = "Show >>";
    // Must be saved before Height is overwritten: a panel 200 high folds to 24, and the next click
    // brings back 200.
    p.RestoreDownHeight = p.Height;
    p.Height = TRestoreDownPanel::kTitleHeight;
    p.IsSplitterVisible = false;
    p.HideTag = 1;
  } else {
    p.HideCaption = "<< Hide";
    p.Height = p.RestoreDownHeight;
    p.IsSplitterVisible = true;
    p.HideTag = 0;
  }
  LayoutChanged();
}

bool TRestorePage::getRestorePcIsShow(const TRestoreNode& node) const {
  // Tested before the hook, so no hook can hide a local item.
  if (node.Data.NodeType == RestoreNodeType::kLocalRestore) return true;
  return Hooks.RestorePcIsShow ? Hooks.RestorePcIsShow(node) : PcFilterUtil::getRestorePcIsShow(node, *this);
}

bool TRestorePage::getRestorePcFilterIsChecked(const std::string& PcID) const {
  return Hooks.RestorePcFilterIsChecked ? Hooks.RestorePcFilterIsChecked(PcID) : false;
}

int32_t TRestorePage::getIconByFilePath(const std::string& Path) const {
  return Hooks.IconByFilePath ? Hooks.IconByFilePath(Path) : 0;
}

int32_t TRestorePage::getIconByFileExt(const std::string& Path) const {
  return Hooks.IconByFileExt ? Hooks.IconByFileExt(Path) : 0;
}

int32_t TRestorePage::getFolderIcon() const { return Hooks.FolderIcon ? Hooks.FolderIcon() : 0; }

TRestorePage& RestorePage() {
  static TRestorePage page;
  return page;
}

// ---- computer filter ----

namespace PcFilterUtil {
namespace {
constexpr int32_t kRestoreDefault = 2;
// Lives outside TRestorePage, so Reset leaves the chosen filter as it is.
int32_t g_restore_index = kRestoreDefault;
}  // namespace

const std::vector<std::string>& getRestorePcFilterCaptions() {
  static const std::vector<std::string> captions = {"My Backup Files", "Group Backup Files", "All Backup Files"};
  return captions;
}

int32_t getRestorePcFilter() { return g_restore_index; }

std::string getRestorePcFilterType() {
  if (g_restore_index == 0) return kMyPc;
  if (g_restore_index == 1) return kGroupPc;
  return kAllPc;
}

// The index needs no check here because SetRestorePcFilter bounds it; the caption list must keep
// kRestorePcFilterCount entries.
std::string getRestorePcFilterCaption() { return getRestorePcFilterCaptions()[g_restore_index]; }

void SetRestorePcFilter(int32_t SelectIndex, TRestorePage& page) {
  // Both -1 and 3 give 0, "My Backup Files", not the start value 2.
  g_restore_index = SelectIndex < 0 || SelectIndex >= kRestorePcFilterCount ? 0 : SelectIndex;
  RefreshRestoreShowNode(page);
}

bool getRestorePcIsShow(const TRestoreNode& node, const TRestorePage& page) {
  if (node.Data.NodeType == RestoreNodeType::kLocalRestore) return true;
  std::string type = getRestorePcFilterType();
  if (type == kMyPc) return node.Data.OwnerID == NetworkView().FaceMyPcID;
  if (type == kAllPc) return true;
  // Without a tick hook this is false, so the group filter then hides network items.
  return page.getRestorePcFilterIsChecked(node.Data.OwnerID);
}

void RefreshRestoreShowNode(TRestorePage& page) {
  for (const auto& root : page.vstRestoreShow.Roots()) {
    // Items come first because the source's state is computed from their new flags; a source
    // without items ends up hidden and folded.
    for (const auto& child : root->Children) child->IsVisible = page.getRestorePcIsShow(*child);
    bool shown = TVstRestoreShow::HasVisibleChild(*root);
    root->IsVisible = shown;
    root->IsExpanded = shown;
  }
  page.LayoutChanged();
}

void ResetRestore() { g_restore_index = kRestoreDefault; }
}  // namespace PcFilterUtil

}  // namespace stow::ui
