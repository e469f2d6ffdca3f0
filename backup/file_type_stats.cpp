/*
 * Gathers file counts and sizes per extension for a backup path, keeps the leading types in an XML
 * tree and sums them up as one short text. Counting fills an in-memory list, which the reset step
 * sorts twice and passes on as separate change objects. In the tree, mui/mbpl holds one item per
 * path with its name in fp; below it, mbcl holds counts (tn, fc) and mbsl holds sizes (tn, fs). A
 * path must be in the tree before its counts and sizes are added, since additions for an unknown
 * path are dropped.
 */
#include "backup/file_type_stats.h"

#include <algorithm>

#include "backup/backup_log.h"
#include "core/xml_state.h"

namespace stow::backup {

namespace {

namespace X = core::MyXmlUtil;

// Largest first; equal keys keep their order (what a bubble sort that swaps only on a
// strictly larger neighbour gives).
template <class List, class Key>
void SortLargestFirst(List& list, Key key) {
  // The comparison has to stay strict: with >= equal elements would each come before the other,
  // which std::stable_sort does not allow.
  std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return key(*a) > key(*b); });
}

// The first "lc" item of |list| whose child |key_name| holds |key|, with its position
// among the element children; null when none.
pugi::xml_node FindItem(pugi::xml_node list, const char* key_name, const std::string& key, int32_t* index) {
  int32_t i = 0;
  for (pugi::xml_node n = list.first_child(); n; n = n.next_sibling()) {
    // Text and comment nodes do not count towards the position, but elements with another name do.
    // When nothing matches, *index keeps its old value.
    if (n.type() != pugi::node_element) continue;
    if (std::string(n.name()) == X::kListItem && X::GetChildValue(n, key_name) == key) {
      if (index) *index = i;
      return n;
    }
    ++i;
  }
  return {};
}

void AppendName(std::string& text, const std::string& name) {
  // A file without extension has an empty name: it adds neither itself nor a separator.
  if (name.empty()) return;
  if (!text.empty()) text += "_";
  text += name;
}

}  // namespace

std::string getStatsExtension(const std::string& FileName) {
  // The type starts at the last dot and includes it: "a.tar.gz" gives ".gz" and ".profile" gives
  // ".profile". A name without a dot belongs to the empty type.
  size_t dot = FileName.rfind('.');
  if (dot == std::string::npos) return {};
  return FileName.substr(dot);
}

// ---- counting ----

void TBackupAnalyzer::AddSpace(const std::string& TypeName, int64_t FileSize) {
  TBackupSpaceInfo* info = nullptr;
  for (auto& s : BackupSpaceList) {
    if (s->TypeName == TypeName) {
      info = s.get();
      break;
    }
  }
  if (!info) {
    // New types go to the end, so the list keeps the order of first appearance, which later
    // decides between equal counts.
    BackupSpaceList.push_back(std::make_unique<TBackupSpaceInfo>(TypeName));
    info = BackupSpaceList.back().get();
  }
  info->AddFileCount(1);
  info->AddFileSize(FileSize);
}

void TAnalyzeReadHandle::Update() {
  if (!BackupAnalyzer) return;
  for (const auto& entry : SourceFileHash) {
    // A link is no file of its type: its size is its target's length.
    if (entry.second->FileKind == transfer::TFileKind::Link) continue;
    BackupAnalyzer->AddSpace(getStatsExtension(entry.second->FileName), entry.second->FileSize);
  }
}

void TAnalyzeResetHandle::Update() {
  // Counts and sizes are added to what the tree holds, so removing the path first makes them start
  // again; otherwise a second analysis would add to the first. BackupAnalyzer must be set here.
  MaxBackupPathApi::RemovePath(BackupPath);
  MaxBackupPathApi::AddPath(BackupPath);
  TBackupSpaceList& list = BackupAnalyzer->BackupSpaceList;

  SortLargestFirst(list, [](const TBackupSpaceInfo& s) { return s.FileCount; });
  for (size_t i = 0; i < list.size() && i < 3; ++i)
    MaxBackupPathApi::AddCount(BackupPath, list[i]->TypeName, list[i]->FileCount);

  // Takes all types, not just three, and in count order, so it has to be copied before the list is
  // sorted by size. Types of equal size then stay in count order.
  std::vector<std::string> ext_list;
  ext_list.reserve(list.size());
  for (auto& s : list) ext_list.push_back(s->TypeName);
  BackupItemUserApi::SetFileExtList(DesItemID, BackupPath, ext_list);

  SortLargestFirst(list, [](const TBackupSpaceInfo& s) { return s.FileSize; });
  for (size_t i = 0; i < list.size() && i < 3; ++i)
    MaxBackupPathApi::AddSize(BackupPath, list[i]->TypeName, list[i]->FileSize);
}

// ---- XML changes ----

void TMaxBackupPathChangeXml::Update() {
  // The changes below run this step first, because FindPathNode searches the list it sets.
  MyUserNode = X::AddChild(X::getRoot(), "mui");
  MaxBackupPathNodeList = X::AddChild(MyUserNode, "mbpl");
}

bool TMaxBackupPathWriteXml::FindPathNode() {
  MaxBackupPathNode = FindItem(MaxBackupPathNodeList, "fp", FilePath, &MaxBackupPathIndex);
  return static_cast<bool>(MaxBackupPathNode);
}

void TMaxBackupPathAddXml::Update() {
  TMaxBackupPathChangeXml::Update();
  // A path already listed is left alone, together with its counts and sizes.
  if (!MaxBackupPathNodeList || FindPathNode()) return;
  pugi::xml_node item = X::AddListChild(MaxBackupPathNodeList);
  X::AddChild(item, "fp", FilePath);
}

void TMaxBackupPathRemoveXml::Update() {
  TMaxBackupPathChangeXml::Update();
  if (!MaxBackupPathNodeList || !FindPathNode()) return;
  // Deletes by the position FindPathNode has just stored, so nothing may alter the list between
  // the two calls.
  X::DeleteListChild(MaxBackupPathNodeList, MaxBackupPathIndex);
}

void TMaxBackupCountChangeXml::Update() {
  TMaxBackupPathChangeXml::Update();
  // For an unknown path the list node is not set, and TMaxBackupCountAddXml then stops without
  // adding anything.
  if (FindPathNode()) MaxBackupCountNodeList = X::AddChild(MaxBackupPathNode, "mbcl");
}

void TMaxBackupCountAddXml::Update() {
  TMaxBackupCountChangeXml::Update();
  if (!MaxBackupCountNodeList) return;
  MaxBackupCountNode = FindItem(MaxBackupCountNodeList, "tn", TypeName, &MaxBackupCountIndex);
  if (!MaxBackupCountNode) {
    MaxBackupCountNode = X::AddListChild(MaxBackupCountNodeList);
    X::AddChild(MaxBackupCountNode, "tn", TypeName);
  }
  // FileCount is an increment: with 5 stored and 3 passed in, 8 is written.
  int64_t count = static_cast<int64_t>(X::GetChildIntValue(MaxBackupCountNode, "fc")) + FileCount;
  X::AddChild(MaxBackupCountNode, "fc", static_cast<int32_t>(count));
}

void TMaxBackupSizeChangeXml::Update() {
  TMaxBackupPathChangeXml::Update();
  if (FindPathNode()) MaxBackupSizeNodeList = X::AddChild(MaxBackupPathNode, "mbsl");
}

void TMaxBackupSizeAddXml::Update() {
  TMaxBackupSizeChangeXml::Update();
  if (!MaxBackupSizeNodeList) return;
  MaxBackupSizeNode = FindItem(MaxBackupSizeNodeList, "tn", TypeName, &MaxBackupSizeIndex);
  if (!MaxBackupSizeNode) {
    MaxBackupSizeNode = X::AddListChild(MaxBackupSizeNodeList);
    X::AddChild(MaxBackupSizeNode, "tn", TypeName);
  }
  // Adds up like the count, but through the 64-bit accessors, as a type's total size can exceed 32
  // bits.
  X::AddChildInt64(MaxBackupSizeNode, "fs", X::GetChildInt64Value(MaxBackupSizeNode, "fs") + FileSize);
}

// ---- operations ----

void TMaxBackupPathAddHandle::Update() { (new TMaxBackupPathAddXml(FilePath))->AddChange(); }
void TMaxBackupPathRemoveHandle::Update() { (new TMaxBackupPathRemoveXml(FilePath))->AddChange(); }
void TMaxBackupCountAddHandle::Update() { (new TMaxBackupCountAddXml(FilePath, TypeName, FileCount))->AddChange(); }
void TMaxBackupSizeAddHandle::Update() { (new TMaxBackupSizeAddXml(FilePath, TypeName, FileSize))->AddChange(); }

namespace MaxBackupPathApi {
void AddPath(const std::string& FilePath) { TMaxBackupPathAddHandle(FilePath).Update(); }
void RemovePath(const std::string& FilePath) { TMaxBackupPathRemoveHandle(FilePath).Update(); }
void AddCount(const std::string& FilePath, const std::string& TypeName, int32_t FileCount) {
  TMaxBackupCountAddHandle(FilePath, TypeName, FileCount).Update();
}
void AddSize(const std::string& FilePath, const std::string& TypeName, int64_t FileSize) {
  TMaxBackupSizeAddHandle(FilePath, TypeName, FileSize).Update();
}
}  // namespace MaxBackupPathApi

// ---- summary ----

std::string TBackupMaxAnalyzeReadXml::get() {
  try {
    MaxBackupCountList.clear();
    MaxBackupSizeList.clear();
    pugi::xml_node root = X::getRoot();
    if (!root) return {};
    pugi::xml_node path_list = X::AddChild(X::AddChild(root, "mui"), "mbpl");
    for (pugi::xml_node path : path_list.children(X::kListItem)) {
      // If a path has no mbcl, pugixml returns a null node whose children form an empty range, so
      // no check is needed.
      for (pugi::xml_node c : path.child("mbcl").children(X::kListItem)) {
        std::string name = X::GetChildValue(c, "tn");
        auto it = std::find_if(MaxBackupCountList.begin(), MaxBackupCountList.end(),
                               [&](const auto& e) { return e->TypeName == name; });
        if (it == MaxBackupCountList.end()) {
          MaxBackupCountList.push_back(std::make_unique<TMaxBackupCountInfo>(name));
          // push_back may move the list's storage, so the iterator is taken anew.
          it = std::prev(MaxBackupCountList.end());
        }
        (*it)->AddFileCount(X::GetChildIntValue(c, "fc"));
      }
      for (pugi::xml_node s : path.child("mbsl").children(X::kListItem)) {
        std::string name = X::GetChildValue(s, "tn");
        auto it = std::find_if(MaxBackupSizeList.begin(), MaxBackupSizeList.end(),
                               [&](const auto& e) { return e->TypeName == name; });
        if (it == MaxBackupSizeList.end()) {
          MaxBackupSizeList.push_back(std::make_unique<TMaxBackupSizeInfo>(name));
          it = std::prev(MaxBackupSizeList.end());
        }
        (*it)->AddFileSize(X::GetChildInt64Value(s, "fs"));
      }
    }
    SortLargestFirst(MaxBackupCountList, [](const TMaxBackupCountInfo& e) { return e.FileCount; });
    SortLargestFirst(MaxBackupSizeList, [](const TMaxBackupSizeInfo& e) { return e.FileSize; });
    std::string a, b;
    // An empty name still uses up one of the three places: ".jpg", "" and ".txt" give ".jpg_.txt",
    // and no fourth type moves up.
    for (size_t i = 0; i < MaxBackupCountList.size() && i < 3; ++i) AppendName(a, MaxBackupCountList[i]->TypeName);
    for (size_t i = 0; i < MaxBackupSizeList.size() && i < 3; ++i) AppendName(b, MaxBackupSizeList[i]->TypeName);
    return a + "|" + b;
  } catch (...) {
    return {};
  }
}

}  // namespace stow::backup
