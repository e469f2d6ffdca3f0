#pragma once
// A tree of files and folders with tri-state ticks, read lazily from the file system: the
// source tree of the backup item dialog and the tree of the file selection dialog. Plain
// data; the widgets show it through a Qt item model and tell it about clicks.
//
// Ticks follow the usual tri-state rule: ticking or clearing a node does the same to every
// child already read, and each ancestor becomes ticked when all its children are, clear
// when none is, mixed otherwise. A child read below a ticked node starts ticked.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/date_time.h"

namespace stow::ui {

enum class TTriState { kUnchecked, kMixed, kChecked };

struct TShellObjectData {
  std::string FullPath;
  std::string Display;  // text of the first column
  bool IsFolder = false;
  int64_t FileSize = 0;  // files only
  core::TDateTime FileTime = 0;
  int32_t DisplayIcon = 0;
};

struct TPathNode {
  TShellObjectData Data;
  TTriState Check = TTriState::kUnchecked;
  bool ChildrenRead = false;
  bool HasChildren = false;  // a folder with at least one entry
  TPathNode* Parent = nullptr;  // null for a root; the parent owns this node
  std::vector<std::unique_ptr<TPathNode>> Children;
};

// One entry of a folder as the file system gives it.
struct TPathEntry {
  std::string Path;
  std::string Name;
  bool IsFolder = false;
  int64_t Size = 0;
  core::TDateTime Time = 0;
};

// Lists a folder (without "." and ".."); the default reads the file system, ignores entries
// it cannot stat and gives nothing for a folder it cannot open.
std::vector<TPathEntry> ListFolderEntries(const std::string& Folder);
// Whether a folder holds at least one entry (false when it cannot be opened).
bool FolderHasEntries(const std::string& Folder);
// The entry for one path; false when it does not exist.
bool ReadPathEntry(const std::string& Path, TPathEntry* out);

// "Lies below": |Child| starts with |Parent| followed by the separator ("/" is not doubled
// for the root folder). Exact text, letter case matters.
bool PathLiesBelow(const std::string& Child, const std::string& Parent);

class TPathTree {
 public:
  enum class TChildOrder {
    kFoldersFirstByName,  // folders, then files, each sorted by name without regard to case
    kAsListed,            // the order the file system gives
  };
  using NodeList = std::vector<std::unique_ptr<TPathNode>>;

  TChildOrder Order = TChildOrder::kFoldersFirstByName;
  // Children with these paths are left out (compared without regard to case).
  std::vector<std::string> SkipPaths;
  // Swappable for tests; empty means ListFolderEntries / ReadPathEntry.
  std::function<std::vector<TPathEntry>(const std::string&)> ListFolder;
  std::function<bool(const std::string&, TPathEntry*)> ReadEntry;
  // Image index of a path (0 when empty).
  std::function<int32_t(const std::string&)> IconOf;
  // Told before and after every change of rows (not of ticks); the item model resets.
  std::function<void()> BeginChange;
  std::function<void()> EndChange;

  const NodeList& Roots() const { return roots_; }
  // A root for |Path| with the given text; |index| is clamped to the end.
  TPathNode* InsertRoot(size_t index, const std::string& Path, const std::string& Display);
  TPathNode* AddRoot(const std::string& Path, const std::string& Display);
  void DeleteRoot(TPathNode* root);
  void Clear();
  size_t IndexOf(const TPathNode* node) const;  // among its siblings

  // Reads the children of a folder once (the ticks of a ticked node pass to them).
  void ReadChildren(TPathNode* node);
  // ReadChildren in two steps, for an item model that announces the rows in between:
  // MakeChildren reads without changing the tree, AttachChildren adds them (no hooks).
  NodeList MakeChildren(TPathNode* node);
  void AttachChildren(TPathNode* node, NodeList children);
  // Drops the children so that they are read again.
  void Refresh(TPathNode* node);

  // Ticks (kChecked) or clears (kUnchecked) the node with its read children and updates
  // the ancestors.
  void SetCheck(TPathNode* node, TTriState state);
  void ClearChecks();
  bool AnyChecked() const;
  // Fully ticked nodes; a mixed node is descended, a ticked node's children are not listed.
  std::vector<std::string> getCheckedPaths() const;

  // Walks from |start| (a root index) to the node of |Path|, marking the way mixed and
  // reading children; ticks it and returns it. Null when no node has that path.
  TPathNode* TickExisting(size_t start, const std::string& Path);

 private:
  void Begin();
  void End();
  void FillNode(TPathNode* node, const TPathEntry& e, bool IsRoot);
  void UpdateParents(TPathNode* node);
  static void SetDown(TPathNode* node, TTriState state);

  NodeList roots_;
};

}  // namespace stow::ui
