/*
 * Lists folders and keeps the results as a tree of nodes whose children are read on first demand.
 * An entry comes from a listing or from a single stat, is copied into a node by FillNode, and the
 * node then hangs from roots_ or from the parent that owns it. Ticks live in the nodes themselves:
 * SetCheck pushes a state down to the children already read, then works out the ancestors along
 * the Parent links. TickExisting joins both halves, reading folders as it walks towards a path.
 * BeginChange and EndChange bracket changes of rows, while ticks alone call neither.
 */
#include "faces/path_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace stow::ui {

namespace fs = std::filesystem;

namespace {

// Folds byte by byte. tolower needs a value in the range of unsigned char, and a plain char above
// 0x7F may be negative, hence the cast.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Fills |out| only on success. When stat fails, as for a link whose target is gone, lstat
// describes the link itself, so a broken link is still listed, but not as a folder.
bool EntryOf(const fs::path& p, TPathEntry* out) {
  struct stat st {};
  // stat follows a symbolic link, so a link to a folder is listed as a folder.
  if (::stat(p.c_str(), &st) != 0 && ::lstat(p.c_str(), &st) != 0) return false;
  out->Path = p.string();
  out->Name = p.filename().string();
  out->IsFolder = S_ISDIR(st.st_mode);
  out->Size = out->IsFolder ? 0 : static_cast<int64_t>(st.st_size);
  out->Time = core::UnixToDateTime(st.st_mtime, false);
  return true;
}

}  // namespace

std::vector<TPathEntry> ListFolderEntries(const std::string& Folder) {
  std::vector<TPathEntry> out;
  std::error_code ec;
  fs::directory_iterator it(Folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return out;
  // An error while advancing ends the loop, and the entries read up to then are returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    TPathEntry e;
    if (EntryOf(it->path(), &e)) out.push_back(std::move(e));
  }
  return out;
}

bool FolderHasEntries(const std::string& Folder) {
  std::error_code ec;
  fs::directory_iterator it(Folder, fs::directory_options::skip_permission_denied, ec);
  return !ec && it != fs::directory_iterator();
}

bool ReadPathEntry(const std::string& Path, TPathEntry* out) {
  if (Path.empty()) return false;
  return EntryOf(fs::path(Path), out);
}

bool PathLiesBelow(const std::string& Child, const std::string& Parent) {
  if (Parent.empty()) return false;
  // The added separator keeps apart names with a common start: Parent "/a" gives the prefix "/a/",
  // which "/a/b" has and "/ab" lacks. The strict size test keeps a path from lying below itself.
  std::string prefix = Parent;
  if (prefix.back() != '/') prefix += '/';
  return Child.size() > prefix.size() && Child.compare(0, prefix.size(), prefix) == 0;
}

void TPathTree::Begin() {
  if (BeginChange) BeginChange();
}

void TPathTree::End() {
  if (EndChange) EndChange();
}

// Leaves a root's text to InsertRoot. HasChildren is only a first answer here, since SkipPaths is
// not considered; AttachChildren corrects it once the children are read.
void TPathTree::FillNode(TPathNode* node, const TPathEntry& e, bool IsRoot) {
  node->Data.FullPath = e.Path;
  if (!IsRoot) node->Data.Display = e.Name;
  node->Data.IsFolder = e.IsFolder;
  node->Data.FileSize = e.IsFolder ? 0 : e.Size;
  // Whole seconds: the column shows no milliseconds.
  node->Data.FileTime = core::UnixToDateTime(core::DateTimeToUnix(e.Time, false), false);
  node->Data.DisplayIcon = IconOf ? IconOf(e.Path) : 0;
  node->HasChildren = false;
  // Only the first entry is looked at: a tree of a whole drive would list every folder.
  if (e.IsFolder) node->HasChildren = ListFolder ? !ListFolder(e.Path).empty() : FolderHasEntries(e.Path);
}

TPathNode* TPathTree::InsertRoot(size_t index, const std::string& Path, const std::string& Display) {
  Begin();
  auto node = std::make_unique<TPathNode>();
  TPathEntry e;
  bool found = ReadEntry ? ReadEntry(Path, &e) : ReadPathEntry(Path, &e);
  // A root whose path cannot be read still gets a node, which keeps the path but counts as no
  // folder and has no children.
  if (!found) {
    e = TPathEntry{};
    e.Path = Path;
  }
  FillNode(node.get(), e, true);
  node->Data.Display = Display;
  // Taken before the move. It stays valid when roots_ grows, because the vector moves the owning
  // pointers and not the nodes.
  TPathNode* raw = node.get();
  index = std::min(index, roots_.size());
  roots_.insert(roots_.begin() + static_cast<std::ptrdiff_t>(index), std::move(node));
  End();
  return raw;
}

TPathNode* TPathTree::AddRoot(const std::string& Path, const std::string& Display) {
  return InsertRoot(roots_.size(), Path, Display);
}

// Destroys the whole subtree, so pointers to its nodes become invalid. A pointer that is not a
// root removes nothing, yet both hooks still run.
void TPathTree::DeleteRoot(TPathNode* root) {
  Begin();
  roots_.erase(std::remove_if(roots_.begin(), roots_.end(), [&](const auto& n) { return n.get() == root; }),
               roots_.end());
  End();
}

void TPathTree::Clear() {
  Begin();
  roots_.clear();
  End();
}

// Gives the largest size_t value when the node is not in its list.
size_t TPathTree::IndexOf(const TPathNode* node) const {
  const NodeList& list = node->Parent ? node->Parent->Children : roots_;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == node) return i;
  return static_cast<size_t>(-1);
}

TPathTree::NodeList TPathTree::MakeChildren(TPathNode* node) {
  NodeList out;
  if (node->ChildrenRead || (!node->Data.IsFolder && !node->HasChildren)) return out;
  auto entries = ListFolder ? ListFolder(node->Data.FullPath) : ListFolderEntries(node->Data.FullPath);
  std::vector<std::string> skip;
  for (const auto& s : SkipPaths) skip.push_back(Lower(s));
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const TPathEntry& e) {
                                 return std::find(skip.begin(), skip.end(), Lower(e.Path)) != skip.end();
                               }),
                entries.end());
  if (Order == TChildOrder::kFoldersFirstByName) {
    // The sort is stable, so names that differ only in letter case, such as "A" and "a", keep
    // their listed order.
    std::stable_sort(entries.begin(), entries.end(), [](const TPathEntry& a, const TPathEntry& b) {
      if (a.IsFolder != b.IsFolder) return a.IsFolder;
      return Lower(a.Name) < Lower(b.Name);
    });
  }
  for (const auto& e : entries) {
    auto child = std::make_unique<TPathNode>();
    FillNode(child.get(), e, false);
    child->Parent = node;
    // Only a full tick is inherited; children read below a mixed node start clear.
    if (node->Check == TTriState::kChecked) child->Check = TTriState::kChecked;
    out.push_back(std::move(child));
  }
  return out;
}

// Marks the node as read even when |children| is empty, so an empty folder is not listed again.
void TPathTree::AttachChildren(TPathNode* node, NodeList children) {
  node->ChildrenRead = true;
  for (auto& c : children) node->Children.push_back(std::move(c));
  node->HasChildren = !node->Children.empty();
}

void TPathTree::ReadChildren(TPathNode* node) {
  if (node->ChildrenRead) return;
  // The listing is done before Begin, so the hooks enclose only the change of rows.
  NodeList children = MakeChildren(node);
  Begin();
  AttachChildren(node, std::move(children));
  End();
}

// Frees everything below the node, so pointers into it become invalid. The node keeps its own
// tick, and a folder claims children until the next read settles it.
void TPathTree::Refresh(TPathNode* node) {
  Begin();
  node->Children.clear();
  node->ChildrenRead = false;
  node->HasChildren = node->Data.IsFolder;
  End();
}

void TPathTree::SetDown(TPathNode* node, TTriState state) {
  node->Check = state;
  for (auto& c : node->Children) SetDown(c.get(), state);
}

// Climbs upwards because each level is derived from the one just updated. One ticked and one clear
// child make both flags false, which gives mixed. A node without children keeps its state, as both
// flags would otherwise stay true and tick it.
void TPathTree::UpdateParents(TPathNode* node) {
  for (TPathNode* p = node->Parent; p; p = p->Parent) {
    bool all = true, none = true;
    for (const auto& c : p->Children) {
      if (c->Check != TTriState::kChecked) all = false;
      if (c->Check != TTriState::kUnchecked) none = false;
    }
    p->Check = p->Children.empty() ? p->Check : all ? TTriState::kChecked : none ? TTriState::kUnchecked : TTriState::kMixed;
  }
}

void TPathTree::SetCheck(TPathNode* node, TTriState state) {
  // The node must have its new state first, since UpdateParents reads it among the parent's
  // children.
  SetDown(node, state);
  UpdateParents(node);
}

void TPathTree::ClearChecks() {
  for (auto& r : roots_) SetDown(r.get(), TTriState::kUnchecked);
}

namespace {
// The top level is enough: SetCheck and TickExisting leave no ancestor of a ticked node clear.
bool AnyCheckedIn(const TPathTree::NodeList& list) {
  for (const auto& n : list)
    if (n->Check != TTriState::kUnchecked) return true;
  return false;
}

// If "/a" is mixed and only "/a/b" below it is ticked, the result is "/a/b"; once "/a" itself is
// ticked, the result is just "/a".
void CollectChecked(const TPathTree::NodeList& list, std::vector<std::string>* out) {
  for (const auto& n : list) {
    if (n->Check == TTriState::kChecked)
      out->push_back(n->Data.FullPath);
    else if (n->Check == TTriState::kMixed)
      CollectChecked(n->Children, out);
  }
}
}  // namespace

bool TPathTree::AnyChecked() const { return AnyCheckedIn(roots_); }

std::vector<std::string> TPathTree::getCheckedPaths() const {
  std::vector<std::string> out;
  CollectChecked(roots_, &out);
  return out;
}

TPathNode* TPathTree::TickExisting(size_t start, const std::string& Path) {
  const NodeList* list = &roots_;
  size_t i = start;
  std::vector<TPathNode*> way;
  while (i < list->size()) {
    TPathNode* node = (*list)[i].get();
    if (node->Data.FullPath == Path) {
      // The ancestors stay mixed even when this is their only child: the source list must
      // name this path, not a folder that later holds more.
      SetDown(node, TTriState::kChecked);
      return node;
    }
    if (PathLiesBelow(Path, node->Data.FullPath)) {
      // Lets MakeChildren list this node even if it was not marked as a folder, as with a root
      // that could not be read earlier.
      node->HasChildren = true;
      if (node->Check == TTriState::kUnchecked) node->Check = TTriState::kMixed;
      ReadChildren(node);
      way.push_back(node);
      // The walk goes on in this node's children and never returns to the level above, so the
      // first node that contains the path decides the branch.
      list = &node->Children;
      i = 0;
      continue;
    }
    ++i;
  }
  // Not found: the nodes marked on the way go back to what their children say.
  for (auto it = way.rbegin(); it != way.rend(); ++it) {
    // Deepest first, so that a parent sees the child below it already reset.
    TPathNode* n = *it;
    if (n->Check != TTriState::kMixed) continue;
    bool any = false;
    for (const auto& c : n->Children)
      if (c->Check != TTriState::kUnchecked) any = true;
    if (!any) n->Check = TTriState::kUnchecked;
  }
  return nullptr;
}

}  // namespace stow::ui
