#pragma once
// The restore explorer window as plain data, and the faces that fill it: three trees (the
// current backup, the recycled area, the search hits), the status display of each tab and
// the searching flag.
//
// The restore layer's browse and search workers queue the faces (any thread, through
// AddChange); the UI change queue runs them on the main thread, where they change
// RestoreExplorerView(). The widgets read the view and repaint on the observer's calls.
// Only the main thread touches the view: nothing here takes a lock.
//
// Where an entry goes: its parent is the row whose FilePath is the entry's path without its
// last element, found by descending from the top rows through the rows whose path lies
// above it. Under the parent folders come first, then files, each group in name order
// (ASCII letters compared without case); in the search tree the deleted hits follow the
// others. A deleted file whose row already exists becomes an edition row under it, and the
// file row shows the newest edition known (the lowest number). An entry whose parent is not
// found goes to the top level (each tree has its own rule, see the faces).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/change_queue.h"
#include "core/date_time.h"

namespace stow::ui {

// ---- rows ----

// Node record of vstExplorer.
struct TVstRestoreExplorerData {
  std::string FilePath;  // the whole backed-up path
  bool IsFile = false;
  int64_t FileSize = 0;
  core::TDateTime FileTime = 0;  // local time
  bool IsPlainName = false;  // an earlier build's stored name: it stands as it is
  std::string ShowName;
  int32_t MainIcon = 0;
};

// Node record of vstDeleteFile.
struct TVstRestoreDeletedData {
  std::string FilePath;
  bool IsFile = false;
  int64_t FileSize = 0;
  core::TDateTime FileTime = 0;  // local time
  int32_t EditionNum = 0;        // 1 = the newest deleted edition
  bool IsPlainName = false;  // an earlier build's stored name: it stands as it is
  std::string ShowName;
  int32_t MainIcon = 0;
};

// Node record of vstSearchFile.
struct TVstRestoreSearchData {
  std::string FilePath;
  bool IsFile = false;
  int64_t FileSize = 0;
  core::TDateTime FileTime = 0;  // local time
  bool IsDeleted = false;        // a hit from the recycled area
  int32_t EditionNum = 0;
  bool IsPlainName = false;  // an earlier build's stored name: it stands as it is
  std::string ShowName;
  int32_t MainIcon = 0;
  int32_t StateIcon = -1;  // the recycle icon for a deleted hit at the top level
};

// A row's check box. A child of a file row is an edition with a radio button instead: it is
// chosen exactly when its edition number is the one the file row shows.
enum class TExplorerCheck { kUnchecked, kMixed, kChecked };

template <class TData>
class TExplorerNode {
 public:
  TData Data;
  bool HasChildren = false;  // the has-children mark: expanding it asks for its listing
  bool IsExpanded = false;
  bool ListingAsked = false;  // its listing was asked for once
  TExplorerCheck Check = TExplorerCheck::kUnchecked;
  TExplorerNode* Parent = nullptr;  // null for a top row; the parent owns this node
  std::vector<std::unique_ptr<TExplorerNode>> Children;
};

// One tree: an ordered list of top rows, each with its children.
template <class TData>
class TExplorerTree {
 public:
  using Node = TExplorerNode<TData>;
  using NodeList = std::vector<std::unique_ptr<Node>>;

  const NodeList& Roots() const { return roots_; }
  // The children of |parent|, or the top rows for null.
  const NodeList& ChildrenOf(const Node* parent) const { return parent ? parent->Children : roots_; }
  // A new zero-filled row at |index| among the children of |parent| (null: the top level);
  // the index is clamped to the end. It starts ticked when its parent folder is ticked.
  Node* Insert(Node* parent, size_t index) {
    NodeList& list = parent ? parent->Children : roots_;
    if (index > list.size()) index = list.size();
    auto node = std::make_unique<Node>();
    node->Parent = parent;
    if (parent && !parent->Data.IsFile && parent->Check == TExplorerCheck::kChecked)
      node->Check = TExplorerCheck::kChecked;
    Node* made = node.get();
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), std::move(node));
    return made;
  }
  // Deletes the row with its children; the pointer is dangling afterwards.
  void DeleteNode(Node* node) {
    NodeList& list = node->Parent ? node->Parent->Children : roots_;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->get() == node) {
        list.erase(it);
        return;
      }
    }
  }
  void Clear() { roots_.clear(); }

 private:
  NodeList roots_;
};

using TVstRestoreExplorer = TExplorerTree<TVstRestoreExplorerData>;
using TVstRestoreDeleted = TExplorerTree<TVstRestoreDeletedData>;
using TVstRestoreSearch = TExplorerTree<TVstRestoreSearchData>;

// ---- status of a tab ----

// The progress bar and the status panel under a tab's tree. The values are the start state.
struct TRestoreExplorerTabStatus {
  bool TimerEnabled = false;    // the tab's 1500 ms timer, switched on by a start face
  bool ProgressVisible = false;
  bool ProgressMarquee = false;  // false: the bar's normal style
  bool StatusVisible = false;
  std::string StatusText;
};

// The search tab's buttons besides its status. The values are the start state.
struct TRestoreSearchButtons {
  bool SearchVisible = true;
  bool StopVisible = false;
  bool StopEnabled = true;
};

enum class TRestoreExplorerTab { kExplorer, kDeleted, kSearch };

inline constexpr char kRestoreFromPcBusy[] = "Restore From PC Busy";
inline constexpr char kRestoreFromPcNotConn[] = "Cannot Connect to Restore From PC";

// Told what to repaint; the default does nothing. Called on the main thread, from inside a
// face's Update (or from the view's TimerFired).
class TRestoreExplorerObserver {
 public:
  virtual ~TRestoreExplorerObserver() = default;
  // Rows of the tab's tree were added, moved or removed.
  virtual void TreeChanged(TRestoreExplorerTab Tab) {}
  // The tab's status (timer, progress bar, panel; for the search tab also its buttons and
  // the searching flag) changed.
  virtual void StatusChanged(TRestoreExplorerTab Tab) {}
};

// What the faces ask of the icon lists; each empty hook gives 0.
struct TRestoreExplorerHooks {
  std::function<int32_t(const std::string& Path)> IconByFileExt{};
  std::function<int32_t()> FolderIcon{};
  std::function<int32_t()> RecycleIcon{};
};

// Everything of the explorer window that its faces write.
class TRestoreExplorerView {
 public:
  TVstRestoreExplorer vstExplorer;
  TVstRestoreDeleted vstDeleteFile;
  TVstRestoreSearch vstSearchFile;
  TRestoreExplorerTabStatus ExplorerStatus;
  TRestoreExplorerTabStatus DeletedStatus;
  TRestoreExplorerTabStatus SearchStatus;
  TRestoreSearchButtons SearchButtons;
  // Shared by the search faces and the window: set by the search start face, cleared by the
  // search stop face and the window's "Stop"; search hits are added only while it is set.
  bool IsSearching = false;
  TRestoreExplorerHooks Hooks;
  // Not owned; null for none. Must outlive its registration.
  TRestoreExplorerObserver* Observer = nullptr;

  // Back to the start state (trees, status, buttons, flag); hooks and observer stay.
  void Reset();
  TRestoreExplorerTabStatus& StatusOf(TRestoreExplorerTab Tab);
  // The tab's timer fired: unless a stop face switched it off, it switches itself off and
  // shows the progress bar in marquee style, so that a short request never shows the bar.
  void TimerFired(TRestoreExplorerTab Tab);

  void TreeChanged(TRestoreExplorerTab Tab);
  void StatusChanged(TRestoreExplorerTab Tab);
  int32_t getIconByFileExt(const std::string& Path) const;
  int32_t getFolderIcon() const;
  int32_t getRecycleIcon() const;
};

// The program's explorer window; main thread only.
TRestoreExplorerView& RestoreExplorerView();

// Runs |f| with the typed tree of |Tab|; the trees differ in their row records.
template <class F>
decltype(auto) WithExplorerTree(TRestoreExplorerTab Tab, F&& f) {
  TRestoreExplorerView& view = RestoreExplorerView();
  switch (Tab) {
    case TRestoreExplorerTab::kDeleted:
      return f(view.vstDeleteFile);
    case TRestoreExplorerTab::kSearch:
      return f(view.vstSearchFile);
    case TRestoreExplorerTab::kExplorer:
      break;
  }
  return f(view.vstExplorer);
}

template <class TTree>
using TExplorerTreeNode = typename TTree::Node;

// ---- faces of the Explorer tab ----

class TRestoreExplorerChangeFace : public core::TFaceChangeInfo {
 protected:
  TVstRestoreExplorer* VstRestoreExplorer = nullptr;  // bound at the start of Update
  void BindTree();
};

// A listing entry of the current backup: placed under its parent folder row (which is then
// expanded), or appended at the top level when there is none.
class TRestoreExplorerAddFace : public TRestoreExplorerChangeFace {
 public:
  explicit TRestoreExplorerAddFace(std::string FilePath) : FilePath(std::move(FilePath)) {}
  void SetIsFile(bool IsFile) { this->IsFile = IsFile; }
  void SetIsPlainName(bool IsPlainName) { this->IsPlainName = IsPlainName; }
  // FileTime in UTC; the row gets it in local time.
  void SetFileInfo(int64_t FileSize, core::TDateTime FileTime) {
    this->FileSize = FileSize;
    this->FileTime = FileTime;
  }
  void Update() override;

  std::string FilePath;
  bool IsFile = false;
  bool IsPlainName = false;
  int64_t FileSize = 0;
  core::TDateTime FileTime = 0;
};

// Base of the Start, Stop, Busy and NotConn faces of the Explorer tab.
class TRestoreExplorerStatusChangeFace : public core::TFaceChangeInfo {};

// A request starts: timer on, status panel hidden.
class TRestoreExplorerStartFace : public TRestoreExplorerStatusChangeFace {
 public:
  void Update() override;
};
// The requests ended: timer off, progress bar hidden in normal style, tree repainted.
class TRestoreExplorerStopFace : public TRestoreExplorerStatusChangeFace {
 public:
  void Update() override;
};
// The storage computer is busy: "Restore From PC Busy" in the shown status panel.
class TRestoreExplorerBusyFace : public TRestoreExplorerStatusChangeFace {
 public:
  void Update() override;
};
// It cannot be reached: "Cannot Connect to Restore From PC" in the shown status panel.
class TRestoreExplorerNotConnFace : public TRestoreExplorerStatusChangeFace {
 public:
  void Update() override;
};

// ---- faces of the Recycled tab ----

class TRestoreDeleteExplorerChangeFace : public core::TFaceChangeInfo {
 protected:
  TVstRestoreDeleted* VstRestoreDeleteExplorer = nullptr;  // bound at the start of Update
  void BindTree();
};

// A listing entry of the recycled area: placed under its parent folder row (then
// expanded); a file whose row exists there becomes one of its editions. Without a parent
// row it goes to the top level before the first top row with a higher edition number, so
// the editions of a single-file item stand newest first.
class TRestoreDeleteExplorerAddFace : public TRestoreDeleteExplorerChangeFace {
 public:
  explicit TRestoreDeleteExplorerAddFace(std::string FilePath) : FilePath(std::move(FilePath)) {}
  void SetIsFile(bool IsFile) { this->IsFile = IsFile; }
  void SetIsPlainName(bool IsPlainName) { this->IsPlainName = IsPlainName; }
  void SetFileInfo(int64_t FileSize, core::TDateTime FileTime) {
    this->FileSize = FileSize;
    this->FileTime = FileTime;
  }
  void SetEditionNum(int32_t EditionNum) { this->EditionNum = EditionNum; }
  void Update() override;

  std::string FilePath;
  bool IsFile = false;
  bool IsPlainName = false;
  int64_t FileSize = 0;
  core::TDateTime FileTime = 0;  // UTC
  int32_t EditionNum = 0;
};

class TRestoreDeleteExplorerStatusChangeFace : public core::TFaceChangeInfo {};

class TRestoreDeleteExplorerStartFace : public TRestoreDeleteExplorerStatusChangeFace {
 public:
  void Update() override;
};
class TRestoreDeleteExplorerStopFace : public TRestoreDeleteExplorerStatusChangeFace {
 public:
  void Update() override;
};
class TRestoreDeleteExplorerBusyFace : public TRestoreDeleteExplorerStatusChangeFace {
 public:
  void Update() override;
};
class TRestoreDeleteExplorerNotConnFace : public TRestoreDeleteExplorerStatusChangeFace {
 public:
  void Update() override;
};

// ---- faces of the Search tab ----

class TRestoreSearchChangeFace : public core::TFaceChangeInfo {
 protected:
  TVstRestoreSearch* VstRestoreSearch = nullptr;  // bound at the start of Update
  void BindTree();
};

class TRestoreSearchAddBaseFace : public TRestoreSearchChangeFace {
 public:
  explicit TRestoreSearchAddBaseFace(std::string FilePath) : FilePath(std::move(FilePath)) {}
  void SetIsFile(bool IsFile) { this->IsFile = IsFile; }
  void SetIsPlainName(bool IsPlainName) { this->IsPlainName = IsPlainName; }
  void SetFileInfo(int64_t FileSize, core::TDateTime FileTime) {
    this->FileSize = FileSize;
    this->FileTime = FileTime;
  }
  void SetDeletedInfo(bool IsDeleted, int32_t EditionNum) {
    this->IsDeleted = IsDeleted;
    this->EditionNum = EditionNum;
  }

  std::string FilePath;
  bool IsFile = false;
  bool IsPlainName = false;
  int64_t FileSize = 0;
  core::TDateTime FileTime = 0;  // UTC
  bool IsDeleted = false;
  int32_t EditionNum = 0;

 protected:
  // Places the row among the children of |Parent| (null: the top level); a deleted file
  // whose deleted row exists there becomes one of its editions. A new deleted row at the
  // top level gets TopStateIcon, any other -1. The placed row, or for an edition its file row.
  TExplorerNode<TVstRestoreSearchData>* AddNode(TExplorerNode<TVstRestoreSearchData>* Parent, int32_t TopStateIcon);
};

// A search hit: a top row (editions of a deleted file under its row); dropped unless the
// view is searching. Expands nothing.
class TRestoreSearchAddFace : public TRestoreSearchAddBaseFace {
 public:
  using TRestoreSearchAddBaseFace::TRestoreSearchAddBaseFace;
  void Update() override;
};

// A listing entry of a folder opened in the search tree: placed under its parent row (same
// deleted flag, found through expanded rows only), which is then expanded; without one it is
// appended at the top level with its whole path as name. Afterwards the first top-level
// folder row with the entry's path and deleted flag is deleted, so a folder hit that also
// shows up inside an opened folder is not listed twice.
class TRestoreSearchExplorerAddFace : public TRestoreSearchAddBaseFace {
 public:
  using TRestoreSearchAddBaseFace::TRestoreSearchAddBaseFace;
  void Update() override;
};

class TRestoreSearchStatusChangeFace : public core::TFaceChangeInfo {};

// Also: "Search" hidden, "Stop" enabled and shown, searching flag set.
class TRestoreSearchStartFace : public TRestoreSearchStatusChangeFace {
 public:
  void Update() override;
};
// Also: "Stop" hidden, "Search" shown, searching flag cleared.
class TRestoreSearchStopFace : public TRestoreSearchStatusChangeFace {
 public:
  void Update() override;
};
class TRestoreSearchBusyFace : public TRestoreSearchStatusChangeFace {
 public:
  void Update() override;
};
class TRestoreSearchNotConnFace : public TRestoreSearchStatusChangeFace {
 public:
  void Update() override;
};

}  // namespace stow::ui
