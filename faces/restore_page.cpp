#include "faces/restore_page.h"

#include "faces/restore_read.h"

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

}  // namespace stow::ui
