/*
 * Puts the entries that the restore layer reports into the three trees of the explorer window, one
 * entry per Update call. An add face binds its tree, looks for the parent folder's row, works out
 * the position, fills the row and tells the view's observer. The start, stop, busy and
 * not-connected faces change a tab's status instead. They share the one view from
 * RestoreExplorerView without a lock, so they belong on the main thread. A folder should arrive
 * before its contents, since an entry whose parent is not found becomes a top row.
 */
#include "faces/restore_explorer_faces.h"

#include <cctype>

#include "core/my_file_path.h"

namespace stow::ui {
namespace {

using TExplorerTab = TRestoreExplorerTab;

// A case-insensitive text comparison (ASCII letters), as the trees order their names.
int CompareText(const std::string& a, const std::string& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // The cast is needed because tolower is undefined for negative values, which bytes of
    // non-ASCII names are where char is signed.
    int x = std::tolower(static_cast<unsigned char>(a[i]));
    int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

core::TDateTime UtcToLocal(core::TDateTime utc) {
  return core::UnixToDateTime(core::DateTimeToUnix(utc, true), false);
}

std::string ParentFolderOf(const std::string& FilePath) { return core::MyString::CutLastFolder(FilePath); }

// The parent row of an entry whose parent folder is |ParentPath|: walks the top rows; a row
// with that path is the parent, a row above it (and allowed by |CanDescend|) is descended
// into, any other row is passed for its next sibling. Only rows |CanUse| allows count.
template <class TData, class Use, class Descend>
TExplorerNode<TData>* FindParentNode(TExplorerTree<TData>& Tree, const std::string& ParentPath, Use CanUse,
                                     Descend CanDescend) {
  // The walk goes down and never back up. For parent a/b/c it enters row a, then a/b among its
  // children, and returns a/b/c there. If a level it has entered holds no match, the result is
  // null, and later siblings higher up are not tried.
  const auto* list = &Tree.Roots();
  size_t i = 0;
  while (i < list->size()) {
    TExplorerNode<TData>* node = (*list)[i].get();
    if (CanUse(*node)) {
      if (node->Data.FilePath == ParentPath) return node;
      if (CanDescend(*node) && core::MyMatchMask::CheckChild(ParentPath, node->Data.FilePath)) {
        list = &node->Children;
        i = 0;
        continue;
      }
    }
    ++i;
  }
  return nullptr;
}

template <class TData>
TExplorerNode<TData>* FindParentNode(TExplorerTree<TData>& Tree, const std::string& ParentPath) {
  auto any = [](const TExplorerNode<TData>&) { return true; };
  return FindParentNode(Tree, ParentPath, any, any);
}

// File rule: from the last child backwards, stop at a folder, a row whose name sorts before
// the new one, or a row |AlsoStop| names; insert after it, else first.
template <class TData, class Stop>
size_t FileIndex(const typename TExplorerTree<TData>::NodeList& List, const std::string& Name, Stop AlsoStop) {
  // Testing i before decreasing it lets the unsigned index stop at zero. With folder docs, a.txt
  // and c.txt, a new b.txt passes c.txt, stops at a.txt and gets index 2. An equal name is passed
  // too, so the new row goes before it.
  for (size_t i = List.size(); i-- > 0;) {
    const TData& d = List[i]->Data;
    if (!d.IsFile || CompareText(d.ShowName, Name) < 0 || AlsoStop(d)) return i + 1;
  }
  return 0;
}

template <class TData>
size_t FileIndex(const typename TExplorerTree<TData>::NodeList& List, const std::string& Name) {
  return FileIndex<TData>(List, Name, [](const TData&) { return false; });
}

// Folder rule: from the first child forwards, stop at a file or a row whose name sorts after
// the new one; insert before it, else last.
template <class TData>
size_t FolderIndex(const typename TExplorerTree<TData>::NodeList& List, const std::string& Name) {
  // With folders A and C and file x, a new B gets index 1 and a new Z index 2, before the file. An
  // equal name does not stop the loop, so the new row follows it.
  for (size_t i = 0; i < List.size(); ++i) {
    const TData& d = List[i]->Data;
    if (d.IsFile || CompareText(d.ShowName, Name) > 0) return i;
  }
  return List.size();
}

// Search tree, deleted folder: from the last child backwards past deleted files; stop at a
// row that is no deleted hit or a deleted folder whose name sorts before; insert after it.
size_t DeletedFolderIndex(const TVstRestoreSearch::NodeList& List, const std::string& Name) {
  // With a not deleted, deleted folder d and deleted file f, a new deleted folder e passes f,
  // stops at d and gets index 2; a new c passes d as well, stops at a and gets index 1.
  for (size_t i = List.size(); i-- > 0;) {
    const TVstRestoreSearchData& d = List[i]->Data;
    if (!d.IsDeleted) return i + 1;
    if (!d.IsFile && CompareText(d.ShowName, Name) < 0) return i + 1;
  }
  return 0;
}

// The file row |FileRow| gets |Edition| as a child: on the first edition the row's own
// edition becomes a child too; children stay in edition order and the row shows the newest.
template <class TData, class CopyFix>
void AddEditionNode(TExplorerTree<TData>& Tree, TExplorerNode<TData>* FileRow, const TData& Edition, CopyFix Fix) {
  // The row's own edition is copied before the code below can change the row, or its size and time
  // would be lost. Fix adjusts the copy for its place as a child.
  if (FileRow->Children.empty()) {
    TExplorerNode<TData>* self = Tree.Insert(FileRow, 0);
    self->Data = FileRow->Data;
    Fix(self->Data);
  }
  // A lower number is a newer edition. If the row holds 3 and edition 1 arrives, the children
  // become 1 and 3 and the row takes over 1; a later 2 goes between them and the row stays at 1.
  size_t index = FileRow->Children.size();
  for (size_t i = 0; i < FileRow->Children.size(); ++i) {
    if (FileRow->Children[i]->Data.EditionNum > Edition.EditionNum) {
      index = i;
      break;
    }
  }
  Tree.Insert(FileRow, index)->Data = Edition;
  if (Edition.EditionNum < FileRow->Data.EditionNum) {
    FileRow->Data.FileSize = Edition.FileSize;
    FileRow->Data.FileTime = Edition.FileTime;
    FileRow->Data.EditionNum = Edition.EditionNum;
  }
}

template <class TData>
void ExpandNode(TExplorerNode<TData>* Node) {
  if (Node && !Node->IsExpanded) Node->IsExpanded = true;
}

// What every new row takes from its entry.
template <class TData>
void FillRow(TExplorerNode<TData>* Node, const std::string& FilePath, bool IsFile, bool IsPlainName, int64_t FileSize,
             core::TDateTime FileTimeUtc) {
  const TRestoreExplorerView& view = RestoreExplorerView();
  // Node may be a row of a tree or a loose one. EditionNum, IsDeleted and StateIcon are not set
  // here; callers add them where their tree has them.
  TData& d = Node->Data;
  d.FilePath = FilePath;
  d.IsFile = IsFile;
  d.FileSize = FileSize;
  d.FileTime = UtcToLocal(FileTimeUtc);
  // A file's path is an entry path: a link shows as one, a file under its own name.
  const std::string name = core::MyFileInfo::getFileName(FilePath);
  const bool is_entry = IsFile && !IsPlainName;
  d.IsPlainName = IsPlainName;
  d.ShowName = is_entry ? core::MyFilePath::getEntryShowName(name) : name;
  d.MainIcon = IsFile ? view.getIconByFileExt(is_entry ? core::MyFilePath::getEntryRealName(FilePath) : FilePath)
                      : view.getFolderIcon();
  // Marks a folder as expandable before its contents are known; Expanding asks for a listing only
  // when this is set.
  Node->HasChildren = !IsFile;
}

void TabStart(TExplorerTab Tab) {
  TRestoreExplorerView& view = RestoreExplorerView();
  TRestoreExplorerTabStatus& s = view.StatusOf(Tab);
  // This only arms the timer. TimerFired shows the progress bar if the work has not stopped by
  // then, so a quick listing ends without one.
  s.TimerEnabled = true;
  s.StatusVisible = false;
  if (Tab == TExplorerTab::kSearch) {
    view.SearchButtons.SearchVisible = false;
    view.SearchButtons.StopEnabled = true;
    view.SearchButtons.StopVisible = true;
    // Lets TRestoreSearchAddFace accept hits, so the start face must run before the first hit
    // arrives.
    view.IsSearching = true;
  }
  view.StatusChanged(Tab);
}

void TabStop(TExplorerTab Tab) {
  TRestoreExplorerView& view = RestoreExplorerView();
  TRestoreExplorerTabStatus& s = view.StatusOf(Tab);
  // Prevents a progress bar that has not appeared yet; the lines below hide one that has. The
  // status text is left alone, so a busy or not-connected message stays visible.
  s.TimerEnabled = false;
  s.ProgressVisible = false;
  s.ProgressMarquee = false;
  if (Tab == TExplorerTab::kSearch) {
    view.SearchButtons.StopVisible = false;
    view.SearchButtons.SearchVisible = true;
    view.IsSearching = false;
  }
  view.TreeChanged(Tab);
  view.StatusChanged(Tab);
}

void TabStatusText(TExplorerTab Tab, const char* Text) {
  TRestoreExplorerView& view = RestoreExplorerView();
  TRestoreExplorerTabStatus& s = view.StatusOf(Tab);
  s.StatusText = Text;
  s.StatusVisible = true;
  view.StatusChanged(Tab);
}

}  // namespace

// ---- the view ----

void TRestoreExplorerView::Reset() {
  // Observer and Hooks stay as they are, and nobody is notified from here; Open reports the
  // emptied trees through TreeChanged.
  vstExplorer.Clear();
  vstDeleteFile.Clear();
  vstSearchFile.Clear();
  ExplorerStatus = TRestoreExplorerTabStatus();
  DeletedStatus = TRestoreExplorerTabStatus();
  SearchStatus = TRestoreExplorerTabStatus();
  SearchButtons = TRestoreSearchButtons();
  IsSearching = false;
}

TRestoreExplorerTabStatus& TRestoreExplorerView::StatusOf(TRestoreExplorerTab Tab) {
  switch (Tab) {
    case TExplorerTab::kDeleted:
      return DeletedStatus;
    case TExplorerTab::kSearch:
      return SearchStatus;
    case TExplorerTab::kExplorer:
      break;
  }
  return ExplorerStatus;
}

void TRestoreExplorerView::TimerFired(TRestoreExplorerTab Tab) {
  TRestoreExplorerTabStatus& s = StatusOf(Tab);
  // A timer event may still come in after TabStop; without this check it would show progress for
  // finished work.
  if (!s.TimerEnabled) return;
  s.TimerEnabled = false;
  s.ProgressMarquee = true;
  s.ProgressVisible = true;
  StatusChanged(Tab);
}

void TRestoreExplorerView::TreeChanged(TRestoreExplorerTab Tab) {
  if (Observer) Observer->TreeChanged(Tab);
}

void TRestoreExplorerView::StatusChanged(TRestoreExplorerTab Tab) {
  if (Observer) Observer->StatusChanged(Tab);
}

int32_t TRestoreExplorerView::getIconByFileExt(const std::string& Path) const {
  // A hook that is not set gives icon 0, so the faces also work without a window.
  return Hooks.IconByFileExt ? Hooks.IconByFileExt(Path) : 0;
}

int32_t TRestoreExplorerView::getFolderIcon() const { return Hooks.FolderIcon ? Hooks.FolderIcon() : 0; }

int32_t TRestoreExplorerView::getRecycleIcon() const { return Hooks.RecycleIcon ? Hooks.RecycleIcon() : 0; }

TRestoreExplorerView& RestoreExplorerView() {
  static TRestoreExplorerView view;
  return view;
}

// ---- Explorer tab ----

void TRestoreExplorerChangeFace::BindTree() { VstRestoreExplorer = &RestoreExplorerView().vstExplorer; }

void TRestoreExplorerAddFace::Update() {
  BindTree();
  TVstRestoreExplorer& tree = *VstRestoreExplorer;
  TExplorerNode<TVstRestoreExplorerData>* parent = FindParentNode(tree, ParentFolderOf(FilePath));
  TExplorerNode<TVstRestoreExplorerData>* node;
  if (parent) {
    const std::string name = core::MyFileInfo::getFileName(FilePath);
    size_t index = IsFile ? FileIndex<TVstRestoreExplorerData>(parent->Children, name)
                          : FolderIndex<TVstRestoreExplorerData>(parent->Children, name);
    node = tree.Insert(parent, index);
  } else {
    // Reached when the item is a single file, for example, as Open then adds no top row.
    node = tree.Insert(nullptr, tree.Roots().size());
  }
  FillRow(node, FilePath, IsFile, IsPlainName, FileSize, FileTime);
  ExpandNode(parent);
  RestoreExplorerView().TreeChanged(TExplorerTab::kExplorer);
}

void TRestoreExplorerStartFace::Update() { TabStart(TExplorerTab::kExplorer); }
void TRestoreExplorerStopFace::Update() { TabStop(TExplorerTab::kExplorer); }
void TRestoreExplorerBusyFace::Update() { TabStatusText(TExplorerTab::kExplorer, kRestoreFromPcBusy); }
void TRestoreExplorerNotConnFace::Update() { TabStatusText(TExplorerTab::kExplorer, kRestoreFromPcNotConn); }

// ---- Recycled tab ----

void TRestoreDeleteExplorerChangeFace::BindTree() { VstRestoreDeleteExplorer = &RestoreExplorerView().vstDeleteFile; }

void TRestoreDeleteExplorerAddFace::Update() {
  BindTree();
  TVstRestoreDeleted& tree = *VstRestoreDeleteExplorer;
  using Node = TExplorerNode<TVstRestoreDeletedData>;
  Node* parent = FindParentNode(tree, ParentFolderOf(FilePath));
  if (!parent) {
    // Top rows are ordered by edition number: with 1 and 3 present, a new 2 gets index 1. When the
    // item is a single file, its editions land here as top rows with check boxes, because they
    // have no file row above them.
    size_t index = tree.Roots().size();
    for (size_t i = 0; i < tree.Roots().size(); ++i) {
      if (tree.Roots()[i]->Data.EditionNum > EditionNum) {
        index = i;
        break;
      }
    }
    Node* node = tree.Insert(nullptr, index);
    FillRow(node, FilePath, IsFile, IsPlainName, FileSize, FileTime);
    node->Data.EditionNum = EditionNum;
    RestoreExplorerView().TreeChanged(TExplorerTab::kDeleted);
    return;
  }

  Node* file_row = nullptr;
  if (IsFile) {
    // A second deleted file with the same path is another edition under the existing row, not a
    // new row beside it. Folders are not grouped this way.
    for (const auto& child : parent->Children) {
      if (child->Data.IsFile && child->Data.FilePath == FilePath) {
        file_row = child.get();
        break;
      }
    }
  }
  if (file_row) {
    Node edition;
    FillRow(&edition, FilePath, IsFile, IsPlainName, FileSize, FileTime);
    edition.Data.EditionNum = EditionNum;
    AddEditionNode(tree, file_row, edition.Data, [](TVstRestoreDeletedData&) {});
  } else {
    const std::string name = core::MyFileInfo::getFileName(FilePath);
    size_t index = IsFile ? FileIndex<TVstRestoreDeletedData>(parent->Children, name)
                          : FolderIndex<TVstRestoreDeletedData>(parent->Children, name);
    Node* node = tree.Insert(parent, index);
    FillRow(node, FilePath, IsFile, IsPlainName, FileSize, FileTime);
    node->Data.EditionNum = EditionNum;
  }
  ExpandNode(parent);
  RestoreExplorerView().TreeChanged(TExplorerTab::kDeleted);
}

void TRestoreDeleteExplorerStartFace::Update() { TabStart(TExplorerTab::kDeleted); }
void TRestoreDeleteExplorerStopFace::Update() { TabStop(TExplorerTab::kDeleted); }
void TRestoreDeleteExplorerBusyFace::Update() { TabStatusText(TExplorerTab::kDeleted, kRestoreFromPcBusy); }
void TRestoreDeleteExplorerNotConnFace::Update() { TabStatusText(TExplorerTab::kDeleted, kRestoreFromPcNotConn); }

// ---- Search tab ----

void TRestoreSearchChangeFace::BindTree() { VstRestoreSearch = &RestoreExplorerView().vstSearchFile; }

TExplorerNode<TVstRestoreSearchData>* TRestoreSearchAddBaseFace::AddNode(TExplorerNode<TVstRestoreSearchData>* Parent,
                                                                        int32_t TopStateIcon) {
  using Node = TExplorerNode<TVstRestoreSearchData>;
  TVstRestoreSearch& tree = *VstRestoreSearch;
  const TVstRestoreSearch::NodeList& list = tree.ChildrenOf(Parent);

  // Built outside the tree, because its ShowName is needed to find the position before anything is
  // inserted.
  Node row;
  FillRow(&row, FilePath, IsFile, IsPlainName, FileSize, FileTime);
  row.Data.IsDeleted = IsDeleted;
  row.Data.EditionNum = EditionNum;
  row.Data.StateIcon = -1;

  // Deleted files with the same path share one row, and that file row is returned. If it is a top
  // row it may carry TopStateIcon, so the callback sets StateIcon back to -1 in the copy that
  // becomes a child.
  if (IsDeleted && IsFile) {
    for (const auto& child : list) {
      if (child->Data.IsDeleted && child->Data.IsFile && child->Data.FilePath == FilePath) {
        AddEditionNode(tree, child.get(), row.Data, [](TVstRestoreSearchData& d) {
          d.IsDeleted = true;
          d.StateIcon = -1;
        });
        return child.get();
      }
    }
  }

  const std::string& name = row.Data.ShowName;
  size_t index;
  // A deleted hit lands behind the last row that is not deleted, because both of its searches run
  // backwards and stop there.
  if (!IsDeleted) {
    index = IsFile ? FileIndex<TVstRestoreSearchData>(list, name) : FolderIndex<TVstRestoreSearchData>(list, name);
  } else if (IsFile) {
    index = FileIndex<TVstRestoreSearchData>(list, name, [](const TVstRestoreSearchData& d) { return !d.IsDeleted; });
  } else {
    index = DeletedFolderIndex(list, name);
  }
  Node* node = tree.Insert(Parent, index);
  node->Data = row.Data;
  node->HasChildren = row.HasChildren;
  if (Parent == nullptr && IsDeleted) node->Data.StateIcon = TopStateIcon;
  return node;
}

void TRestoreSearchAddFace::Update() {
  BindTree();
  TRestoreExplorerView& view = RestoreExplorerView();
  if (!view.IsSearching) return;  // a hit still queued when the search was stopped
  AddNode(nullptr, view.getRecycleIcon());
  view.TreeChanged(TExplorerTab::kSearch);
}

void TRestoreSearchExplorerAddFace::Update() {
  // IsSearching is not checked here, since a folder among the hits can be expanded after the
  // search has ended.
  BindTree();
  using Node = TExplorerNode<TVstRestoreSearchData>;
  TVstRestoreSearch& tree = *VstRestoreSearch;
  const bool deleted = IsDeleted;
  // The same folder can be present both as deleted and as not deleted, so rows of the other kind
  // are passed over. A collapsed row can still be the parent, but its children are not searched.
  auto same_kind = [deleted](const Node& n) { return n.Data.IsDeleted == deleted; };
  auto expanded = [](const Node& n) { return n.IsExpanded; };
  Node* parent = FindParentNode(tree, ParentFolderOf(FilePath), same_kind, expanded);
  if (parent) {
    AddNode(parent, -1);
    ExpandNode(parent);
  } else {
    Node* node = tree.Insert(nullptr, tree.Roots().size());
    FillRow(node, FilePath, IsFile, IsPlainName, FileSize, FileTime);
    // With no parent row to show the location, the row displays the full path instead of the bare
    // name.
    node->Data.ShowName = FilePath;
    node->Data.IsDeleted = IsDeleted;
    node->Data.EditionNum = EditionNum;
    node->Data.StateIcon = -1;
  }
  for (const auto& root : tree.Roots()) {
    if (!root->Data.IsFile && root->Data.FilePath == FilePath && root->Data.IsDeleted == IsDeleted) {
      tree.DeleteNode(root.get());
      // DeleteNode changes the list this loop runs over, so the loop must end at once.
      break;
    }
  }
  RestoreExplorerView().TreeChanged(TExplorerTab::kSearch);
}

void TRestoreSearchStartFace::Update() { TabStart(TExplorerTab::kSearch); }
void TRestoreSearchStopFace::Update() { TabStop(TExplorerTab::kSearch); }
void TRestoreSearchBusyFace::Update() { TabStatusText(TExplorerTab::kSearch, kRestoreFromPcBusy); }
void TRestoreSearchNotConnFace::Update() { TabStatusText(TExplorerTab::kSearch, kRestoreFromPcNotConn); }

}  // namespace stow::ui
