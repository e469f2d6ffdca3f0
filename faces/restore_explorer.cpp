/*
 * Turns clicks in the restore explorer window into changes of the three trees and into requests to
 * the restore layer. Open adds the top rows and asks for the first listings; the faces add the
 * rows that come back, and expanding a folder asks for its next level. Ticks live in the rows
 * themselves, while a chosen edition is kept both in its file row and in editions_. The selection
 * lists are worked out from that state when asked for. Rows come in as void pointers that the
 * casts do not check, so a row must belong to the tree its tab names.
 */
#include "faces/restore_explorer.h"

#include <algorithm>
#include <type_traits>

#include "core/ini_file.h"

namespace stow::ui {
namespace {

using Tab = TRestoreExplorerTab;

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}


// The Recycled and Search trees hold editions under their file rows.
template <class TTree>
constexpr bool HasEditions = !std::is_same_v<TTree, TVstRestoreExplorer>;

template <class TNode>
bool IsEditionRow(const TNode* node) {
  return node->Parent && node->Parent->Data.IsFile;
}

template <class TNode>
void SetSubtree(TNode* node, TExplorerCheck check) {
  node->Check = check;
  // Edition rows keep their own Check, since the choice among them is read from EditionNum
  // instead.
  if (node->Data.IsFile) return;  // a file row's children are editions
  for (auto& child : node->Children) SetSubtree(child.get(), check);
}

// A folder shows ticked when all its rows are, mixed when some are.
template <class TNode>
void RecalcParents(TNode* node) {
  // Works from the nearest folder up, so each level reads child states that are already up to
  // date. One ticked and one unticked child clear both flags and give mixed; a mixed child does so
  // by itself.
  for (TNode* p = node->Parent; p; p = p->Parent) {
    bool all = true, none = true;
    for (const auto& child : p->Children) {
      if (child->Check != TExplorerCheck::kChecked) all = false;
      if (child->Check != TExplorerCheck::kUnchecked) none = false;
    }
    p->Check = all ? TExplorerCheck::kChecked : none ? TExplorerCheck::kUnchecked : TExplorerCheck::kMixed;
  }
}

template <class TNodeList, class F>
void WalkRows(const TNodeList& list, F&& f) {
  for (const auto& node : list) {
    f(*node);
    WalkRows(node->Children, f);
  }
}

template <class TTree>
bool AnyTicked(const TTree& tree) {
  bool any = false;
  WalkRows(tree.Roots(), [&](const auto& n) {
    if (!IsEditionRow(&n) && n.Check == TExplorerCheck::kChecked) any = true;
  });
  return any;
}

template <class TTree>
bool Contains(const TTree& tree, const void* node) {
  // Compares addresses and never dereferences node, so it can be asked about a row that has since
  // been deleted.
  bool found = false;
  WalkRows(tree.Roots(), [&](const auto& n) {
    if (&n == node) found = true;
  });
  return found;
}

// Explorer rows count as not deleted with edition 0, recycled rows as deleted, and search rows
// carry both facts themselves.
void DeletedInfoOf(const TVstRestoreExplorerData&, TRestoreSelectInfo& info) { info.SetDeletedInfo(false, 0); }
void DeletedInfoOf(const TVstRestoreDeletedData& d, TRestoreSelectInfo& info) {
  info.SetDeletedInfo(true, d.EditionNum);
}
void DeletedInfoOf(const TVstRestoreSearchData& d, TRestoreSelectInfo& info) {
  info.SetDeletedInfo(d.IsDeleted, d.EditionNum);
}

// Lists rows from the top down. A ticked folder stands for its whole contents and is not descended
// into, a mixed one adds what is ticked below it, and an unticked one is skipped. For a folder
// with a ticked and b unticked, just a is listed.
template <class TNodeList>
void CollectSelection(const TNodeList& list, TRestoreSelectList& out) {
  for (const auto& node : list) {
    if (IsEditionRow(node.get())) continue;
    if (node->Check == TExplorerCheck::kChecked) {
      TRestoreSelectInfo info(node->Data.FilePath, node->Data.IsFile);
      if (node->Data.IsFile) info.SetFileInfo(1, node->Data.FileSize);
      DeletedInfoOf(node->Data, info);
      out.push_back(std::move(info));
    } else if (node->Check == TExplorerCheck::kMixed) {
      CollectSelection(node->Children, out);
    }
  }
}

TExplorerPreviewRow PreviewOf(const TVstRestoreExplorerData& d) { return {d.FilePath, false, 0}; }
TExplorerPreviewRow PreviewOf(const TVstRestoreDeletedData& d) { return {d.FilePath, true, d.EditionNum}; }
TExplorerPreviewRow PreviewOf(const TVstRestoreSearchData& d) { return {d.FilePath, d.IsDeleted, d.EditionNum}; }

// This overload wins over the template for search rows, which record their own deleted state. The
// template lets the generic lambda in Expanding compile for the other trees.
bool RowIsDeleted(const TVstRestoreSearchData& d) { return d.IsDeleted; }
template <class TData>
bool RowIsDeleted(const TData&) {
  return false;
}

}  // namespace

// ---- search history ----

void TSearchHistory::Add(const std::string& Text) {
  const std::string key = ignore_case_ ? LowerAscii(Text) : Text;
  for (const std::string& item : items_)
    if ((ignore_case_ ? LowerAscii(item) : item) == key) return;
  // Cuts the list to nine entries before inserting, so it ends at ten. It erases up to the end,
  // not just one entry, because Read can load more than ten.
  if (items_.size() >= kMaxCount) items_.erase(items_.begin() + (kMaxCount - 1), items_.end());
  items_.insert(items_.begin(), Text);
}

void TSearchHistory::Read(const core::TIniFile& Ini, const std::string& Section, const std::string& Control) {
  items_.clear();
  // A count larger than the section could hold is the file's fault, not a reason to loop.
  const int32_t count = std::min<int32_t>(Ini.ReadInteger(Section, Control + "Count", 0),
                                          static_cast<int32_t>(Ini.ReadSection(Section).size()));
  // A negative count runs no pass, and a missing value becomes an empty entry.
  for (int32_t i = 0; i < count; ++i) items_.push_back(Ini.ReadString(Section, Control + std::to_string(i), ""));
}

void TSearchHistory::Write(core::TIniFile& Ini, const std::string& Section, const std::string& Control) const {
  Ini.WriteInteger(Section, Control + "Count", static_cast<int32_t>(items_.size()));
  for (size_t i = 0; i < items_.size(); ++i) Ini.WriteString(Section, Control + std::to_string(i), items_[i]);
}

std::string MakeSearchName(const std::string& Text) {
  std::string s = Text;
  // After this step there is at least one star, so back() is valid even for empty text; that same
  // star then counts as the last one.
  if (s.empty() || s.front() != '*') s.insert(s.begin(), '*');
  if (s.back() != '*') s.push_back('*');
  return s;
}

TSideBySide PlaceSideBySide(int WorkAreaWidth, int Width) {
  // When two widths fit, the spare space is split evenly: 1920 and 800 leave 320, so margin is 160
  // and Left 960. Otherwise the explorer shrinks to fit its half: 1024 and 800 give Width 492 and
  // Left 502.
  int margin = WorkAreaWidth - 2 * Width;
  if (margin >= 10) {
    margin /= 2;
  } else {
    Width = WorkAreaWidth / 2 - 20;
    margin = 10;
  }
  return {Width, margin + Width};
}

// ---- the form ----

void TRestoreExplorerForm::Open(const TRestoreSelectParams& Params) {
  // The records hold pointers to rows that Reset destroys, so they must not outlive the trees.
  editions_.clear();
  params_ = Params;
  TRestoreExplorerView& view = RestoreExplorerView();
  view.Reset();
  // A single file gets no top row; its entries find no parent and become top rows themselves.
  if (!params_.IsFile) {
    auto* top = view.vstExplorer.Insert(nullptr, 0);
    top->Data.FilePath = top->Data.ShowName = params_.RestorePath;
    top->Data.IsFile = false;
    top->Data.FileSize = params_.FileSize;
    top->Data.MainIcon = view.getFolderIcon();
    top->HasChildren = true;
    top->IsExpanded = true;
    if (params_.HasDeleted) {
      auto* del = view.vstDeleteFile.Insert(nullptr, 0);
      del->Data.FilePath = del->Data.ShowName = params_.RestorePath;
      del->Data.MainIcon = view.getFolderIcon();
      del->HasChildren = true;
      del->IsExpanded = true;
    }
  }
  view.TreeChanged(Tab::kExplorer);
  view.TreeChanged(Tab::kDeleted);
  view.TreeChanged(Tab::kSearch);
  // Asked after the top rows exist, because the faces attach listed entries to the row whose path
  // is RestorePath.
  requests_.Browse(params_, params_.RestorePath, false, false);
  if (params_.HasDeleted) requests_.Browse(params_, params_.RestorePath, true, false);
}

void TRestoreExplorerForm::Expanding(TRestoreExplorerTab T, void* Node) {
  WithExplorerTree(T, [&](auto& tree) {
    auto* node = static_cast<TExplorerTreeNode<std::decay_t<decltype(tree)>>*>(Node);
    // ListingAsked stops a second request while the first is unanswered or when the folder turned
    // out to be empty.
    if (!node || node->Data.IsFile || !node->HasChildren || node->ListingAsked || !node->Children.empty()) return;
    if (T != Tab::kSearch && !node->Parent) return;  // listed on opening
    node->ListingAsked = true;
    // A search hit can be deleted or not, so its row decides; in the other tabs the tab itself
    // does.
    requests_.Browse(params_, node->Data.FilePath, T == Tab::kSearch ? RowIsDeleted(node->Data) : T == Tab::kDeleted,
                     T == Tab::kSearch);
  });
}

bool TRestoreExplorerForm::IsRadio(TRestoreExplorerTab T, const void* Node) {
  if (T == Tab::kExplorer || !Node) return false;
  return WithExplorerTree(
      T, [&](auto& tree) { return IsEditionRow(static_cast<const TExplorerTreeNode<std::decay_t<decltype(tree)>>*>(Node)); });
}

bool TRestoreExplorerForm::IsRadioChosen(TRestoreExplorerTab T, const void* Node) {
  if (!IsRadio(T, Node)) return false;
  return WithExplorerTree(T, [&](auto& tree) {
    using TTree = std::decay_t<decltype(tree)>;
    if constexpr (HasEditions<TTree>) {
      auto* node = static_cast<const TExplorerTreeNode<TTree>*>(Node);
      // There is no separate flag: ChooseEdition copies the number to the file row, and before a
      // choice the row carries the lowest number among its editions.
      return node->Data.EditionNum == node->Parent->Data.EditionNum;
    } else {
      return false;
    }
  });
}

void TRestoreExplorerForm::SetChecked(TRestoreExplorerTab T, void* Node, bool Checked) {
  if (!Node) return;
  if (IsRadio(T, Node)) {
    ChooseEdition(T, Node);
    return;
  }
  WithExplorerTree(T, [&](auto& tree) {
    auto* node = static_cast<TExplorerTreeNode<std::decay_t<decltype(tree)>>*>(Node);
    SetSubtree(node, Checked ? TExplorerCheck::kChecked : TExplorerCheck::kUnchecked);
    RecalcParents(node);
  });
  RestoreExplorerView().TreeChanged(T);
}

// Makes the file row stand for the chosen edition: with editions 1, 2 and 5 and a click on 5, the
// row takes the size, time and number of 5 and becomes ticked, and editions_ records 5 for the
// path. Node must be an edition row, which SetChecked ensures through IsRadio, because its Parent
// is used without a test.
void TRestoreExplorerForm::ChooseEdition(TRestoreExplorerTab T, void* Node) {
  WithExplorerTree(T, [&](auto& tree) {
    using TTree = std::decay_t<decltype(tree)>;
    if constexpr (HasEditions<TTree>) {
      auto* node = static_cast<TExplorerTreeNode<TTree>*>(Node);
      auto* file_row = node->Parent;
      file_row->Data.FileSize = node->Data.FileSize;
      file_row->Data.FileTime = node->Data.FileTime;
      file_row->Data.EditionNum = node->Data.EditionNum;
      if (file_row->Check != TExplorerCheck::kChecked) {
        file_row->Check = TExplorerCheck::kChecked;
        RecalcParents(file_row);
      }
      const std::string& path = file_row->Data.FilePath;
      auto it = std::find_if(editions_.begin(), editions_.end(),
                             [&](const TRestoreOtherEdition& e) { return e.FilePath == path; });
      if (it != editions_.end()) {
        it->EditionNum = node->Data.EditionNum;
      } else {
        editions_.push_back({path, node->Data.EditionNum, T, file_row});
      }
    }
  });
  RestoreExplorerView().TreeChanged(T);
}

bool TRestoreExplorerForm::IsOkEnabled() const {
  const TRestoreExplorerView& view = RestoreExplorerView();
  return AnyTicked(view.vstExplorer) || AnyTicked(view.vstDeleteFile) || AnyTicked(view.vstSearchFile);
}

TRestoreSelectList TRestoreExplorerForm::getSelectPathList() const {
  const TRestoreExplorerView& view = RestoreExplorerView();
  TRestoreSelectList out;
  CollectSelection(view.vstExplorer.Roots(), out);
  CollectSelection(view.vstDeleteFile.Roots(), out);
  CollectSelection(view.vstSearchFile.Roots(), out);
  return out;
}

TFileEditionList TRestoreExplorerForm::getFileEditionList() const {
  TFileEditionList out;
  // An unticked file keeps its record but is left out, so ticking it again brings the earlier
  // choice back.
  for (const TRestoreOtherEdition& e : editions_) {
    // The row may have gone with a search folder that was listed twice.
    const bool ticked = WithExplorerTree(e.Tab, [&](auto& tree) {
      // Must come before the dereference below, as ParentNode may point to a row that no longer
      // exists.
      if (!Contains(tree, e.ParentNode)) return false;
      return static_cast<const TExplorerTreeNode<std::decay_t<decltype(tree)>>*>(e.ParentNode)->Check == TExplorerCheck::kChecked;
    });
    if (ticked) out.emplace_back(e.FilePath, e.EditionNum);
  }
  return out;
}

void TRestoreExplorerForm::Search(const std::string& Text) {
  TRestoreExplorerView& view = RestoreExplorerView();
  view.vstSearchFile.Clear();
  view.TreeChanged(Tab::kSearch);
  // IsSearching is set by the search start face, not here, so hits are accepted once that face has
  // run.
  requests_.Search(params_, MakeSearchName(Text));
  history_.Add(Text);
}

void TRestoreExplorerForm::StopSearch() {
  TRestoreExplorerView& view = RestoreExplorerView();
  view.SearchButtons.StopEnabled = false;
  requests_.StopSearch();
  // Cleared without waiting for the stop face, because TRestoreSearchAddFace drops hits while this
  // is false. The Search button comes back later, in TabStop.
  view.IsSearching = false;
  view.StatusChanged(Tab::kSearch);
}

TExplorerFocusButtons TRestoreExplorerForm::FocusButtons(TRestoreExplorerTab T, const void* Node,
                                                         bool PreviewOpen) const {
  TExplorerFocusButtons b;
  if (!Node) return b;
  WithExplorerTree(T, [&](auto& tree) {
    auto* node = static_cast<const TExplorerTreeNode<std::decay_t<decltype(tree)>>*>(Node);
    const auto& siblings = tree.ChildrenOf(node->Parent);
    for (size_t i = 0; i < siblings.size(); ++i) {
      if (siblings[i].get() != node) continue;
      // Of three siblings, the first gets NextFile, the middle one both, and the last one
      // LastFile.
      b.LastFile = i > 0;
      b.NextFile = i + 1 < siblings.size();
    }
    b.Select = true;
    b.Preview = PreviewOpen || node->Data.IsFile;
  });
  return b;
}

std::optional<TExplorerPreviewRow> TRestoreExplorerForm::PreviewRow(TRestoreExplorerTab T, const void* Node) {
  if (!Node) return std::nullopt;
  return WithExplorerTree(T, [&](auto& tree) {
    return std::optional<TExplorerPreviewRow>(
        PreviewOf(static_cast<const TExplorerTreeNode<std::decay_t<decltype(tree)>>*>(Node)->Data));
  });
}

void TRestoreExplorerForm::Preview(const TExplorerPreviewRow& Row) {
  requests_.Preview(params_, Row.FilePath, Row.IsDeleted, Row.EditionNum);
}

}  // namespace stow::ui
