#pragma once
// The rows and buttons of the restore page as plain data: vstRestoreShow (restore sources
// with the restorable items under them), vstRestoreDown (restore jobs with the error rows
// of their failed files), the restore computer filter's list, the jobs panel and the two
// restore toolbars.
//
// Only the main thread touches these objects: the restore faces (faces/restore_faces.h)
// change them from the UI change queue, and the widgets read them and repaint on the
// observer's calls. Nothing here takes a lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "faces/backup_tree.h"

namespace stow::ui {

namespace RestoreNodeType {
inline constexpr char kLocalDes[] = "LocalDes";
inline constexpr char kNetworkDes[] = "NetworkDes";
inline constexpr char kLocalRestore[] = "LocalRestore";
inline constexpr char kNetworkRestore[] = "NetworkRestore";
}  // namespace RestoreNodeType

namespace RestoreDownNodeType {
inline constexpr char kLocal[] = "Local";
inline constexpr char kNetwork[] = "Network";
inline constexpr char kError[] = "Error";
}  // namespace RestoreDownNodeType

// Phase words of a job row, as the restore layer sets them.
namespace RestoreDownStatus {
inline constexpr char kWaiting[] = "Waiting";
inline constexpr char kAnalyzing[] = "Analyzing";
inline constexpr char kRestoreing[] = "Restoreing";
}  // namespace RestoreDownStatus

// Node record of vstRestoreShow. Source rows use ItemID, ShowName, NodeType and MainIcon.
struct TVstRestoreData {
  std::string ItemID;  // source id (source row) or backed-up path (item row)
  bool IsFile = false;
  std::string OwnerID;
  std::string OwnerName;
  int32_t FileCount = 0;
  int64_t FileSize = 0;
  core::TDateTime LastBackupTime = 0;
  bool IsSaveDeleted = false;
  bool IsEncrypted = false;
  // The MD5 text of the item's password: the password dialog compares against it. Never
  // shown, never the password itself.
  std::string Password;
  std::string PasswordHint;
  std::string ShowName;
  std::string NodeType;
  int32_t MainIcon = 0;  // source rows: image of ilNw (5 local folder, 1 computer)
};

// Node record of vstRestoreDown: a job row, or an "Error" row under its job.
struct TVstRestoreDownData {
  std::string RestorePath;  // error rows: the failed file
  std::string OwnerPcID;
  std::string RestoreFrom;
  std::string OwnerPcName;
  std::string RestoreFromName;
  bool IsFile = false;
  bool IsCompleted = false;
  bool IsRestoring = false;
  bool IsOnline = false;
  bool IsRestoreExist = false;
  bool IsDesBusy = false;
  bool IsWrite = false;
  bool IsLackSpace = false;
  bool IsConnected = false;
  int32_t FileCount = 0;  // -1 while not counted
  int64_t FileSize = 0;
  int64_t CompletedSize = 0;
  int32_t Percentage = 0;
  int64_t Speed = 0;  // bytes per second
  int32_t AnalyzeCount = 0;
  bool IsDeleted = false;
  bool IsEncrypt = false;
  std::string SavePath;
  int32_t MainIcon = 0;
  std::string NodeStatus;  // job rows: the phase word; error rows: the error text
  std::string NodeType;
};

// A row of a tree; its parent owns it.
template <class TData>
class TTreeNode {
 public:
  TData Data;
  int32_t Height = 0;  // 0: the tree's default height
  bool IsVisible = true;
  bool IsExpanded = false;
  bool IsSelected = false;
  TTreeNode* Parent = nullptr;  // null for a root
  std::vector<std::unique_ptr<TTreeNode>> Children;
};

// An ordered list of roots, each with its children.
template <class TData>
class TPlainTree {
 public:
  using Node = TTreeNode<TData>;
  using NodeList = std::vector<std::unique_ptr<Node>>;
  static constexpr size_t npos = static_cast<size_t>(-1);

  const NodeList& Roots() const { return roots_; }

  // Position of a root; npos for a node that is not a root.
  size_t IndexOf(const Node* root) const {
    for (size_t i = 0; i < roots_.size(); ++i) {
      if (roots_[i].get() == root) return i;
    }
    return npos;
  }

  // A new zero-filled root at |index| (clamped to the end).
  Node* InsertRoot(size_t index) {
    if (index > roots_.size()) index = roots_.size();
    auto it = roots_.insert(roots_.begin() + static_cast<std::ptrdiff_t>(index), std::make_unique<Node>());
    return it->get();
  }

  // A new zero-filled last child of |parent|.
  static Node* AddChild(Node* parent) {
    if (!parent) return nullptr;
    auto node = std::make_unique<Node>();
    node->Parent = parent;
    parent->Children.push_back(std::move(node));
    return parent->Children.back().get();
  }

  // Deletes the node with its children; the pointer dangles afterwards.
  void DeleteNode(Node* node) {
    if (!node) return;
    NodeList& list = node->Parent ? node->Parent->Children : roots_;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->get() == node) {
        list.erase(it);
        return;
      }
    }
  }

  static void DeleteChildren(Node* node) {
    if (node) node->Children.clear();
  }

  void Clear() { roots_.clear(); }

  bool HasSelection() const {
    for (const auto& root : roots_) {
      if (HasSelection(*root)) return true;
    }
    return false;
  }

  // Whether a direct child of |node| is visible.
  static bool HasVisibleChild(const Node& node) {
    for (const auto& child : node.Children) {
      if (child->IsVisible) return true;
    }
    return false;
  }

 private:
  static bool HasSelection(const Node& node) {
    if (node.IsSelected) return true;
    for (const auto& child : node.Children) {
      if (HasSelection(*child)) return true;
    }
    return false;
  }

  NodeList roots_;
};

using TRestoreNode = TTreeNode<TVstRestoreData>;
using TVstRestoreShow = TPlainTree<TVstRestoreData>;
using TRestoreDownNode = TTreeNode<TVstRestoreDownData>;
using TVstRestoreDown = TPlainTree<TVstRestoreDownData>;

// Rows of the restore computer filter's list.
struct TRestorePcFilterData {
  std::string PcID;
  std::string PcName;
  int32_t MainIcon = 0;
};

// plRestoreDown with its splitter and fold button. The values are the start state.
struct TRestoreDownPanel {
  static constexpr int32_t kDefaultHeight = 164;
  static constexpr int32_t kTitleHeight = 24;
  bool IsVisible = false;          // plRestoreDown
  bool IsSplitterVisible = false;  // slRestoreDown
  int32_t Height = kDefaultHeight;
  int32_t RestoreDownHeight = kDefaultHeight;  // the height to go back to when unfolded
  int32_t HideTag = 0;                         // btnHide: 0 unfolded, 1 folded
  std::string HideCaption = "<< Hide ";
};

// The restore page's buttons that the faces change. The values are the start state.
struct TRestoreToolbar {
  bool RestoreStopVisible = false;  // tbtnRestoreStop
  bool RestoreStopEnabled = true;
  bool RestoreStartVisible = false;      // tbtnRestoreStart
  bool RestoreDownSplitVisible = false;  // tbtnRestoreDownSplit
  bool RestoreDownAgainEnabled = true;   // tbtnRestoreDownAgain
  bool RestoreDownClearEnabled = true;   // tbtnRestoreDownClear
  std::string RestoreSpeedHint;          // tbtnRestoreSpeed
};

// What the faces ask of the main window and the image lists; each empty hook gives the
// stated default.
struct TRestorePageHooks {
  // The restore computer filter for a "NetworkRestore" row (PcFilterUtil::getRestorePcIsShow).
  std::function<bool(const TRestoreNode&)> RestorePcIsShow{};
  // Whether the restore computer filter dialog has the computer ticked (false).
  std::function<bool(const std::string& PcID)> RestorePcFilterIsChecked{};
  // Image index of an existing file or folder (0).
  std::function<int32_t(const std::string& Path)> IconByFilePath{};
  // Image index of a file type, by the extension of the name (0).
  std::function<int32_t(const std::string& Path)> IconByFileExt{};
  // Image index of a folder (0).
  std::function<int32_t()> FolderIcon{};
};

// Told what to repaint; the default does nothing. Called on the main thread, from inside a
// face's Update.
class TRestorePageObserver {
 public:
  virtual ~TRestorePageObserver() = default;
  virtual void RestoreNodeRepainted(const TRestoreNode& node) {}
  virtual void RestoreDownNodeRepainted(const TRestoreDownNode& node) {}
  // Rows were added, removed, shown or hidden, or a panel or button changed.
  virtual void LayoutChanged() {}
};

// Everything of the restore page that the restore faces write.
class TRestorePage {
 public:
  TVstRestoreShow vstRestoreShow;
  TVstRestoreDown vstRestoreDown;
  TRowList<TRestorePcFilterData> vstRestorePcFilter;
  TRestoreDownPanel RestoreDownPanel;
  TRestoreToolbar Toolbar;
  TRestorePageHooks Hooks;
  // Not owned; null for none. Must outlive its registration.
  TRestorePageObserver* Observer = nullptr;

  // Back to the start state (rows, panel, buttons); hooks and observer stay.
  void Reset();

  void RepaintNode(const TRestoreNode& node);
  void RepaintNode(const TRestoreDownNode& node);
  void LayoutChanged();

  // btnHide: folds the jobs panel to its title bar, or unfolds it to its former height.
  void ClickHide();

  // A "LocalRestore" row is always shown; otherwise the filter hook decides.
  bool getRestorePcIsShow(const TRestoreNode& node) const;
  bool getRestorePcFilterIsChecked(const std::string& PcID) const;
  int32_t getIconByFilePath(const std::string& Path) const;
  int32_t getIconByFileExt(const std::string& Path) const;
  int32_t getFolderIcon() const;
};

// The program's restore page; main thread only.
TRestorePage& RestorePage();

// ---- computer filter of the restore tree ----

namespace PcFilterUtil {
inline constexpr int32_t kRestorePcFilterCount = 3;  // "My Backup Files", "Group Backup Files", "All Backup Files"
inline constexpr char kMyPc[] = "MyPc";
inline constexpr char kGroupPc[] = "GroupPc";
inline constexpr char kAllPc[] = "AllPc";
const std::vector<std::string>& getRestorePcFilterCaptions();
// Index of the checked entry ("All Backup Files" until the settings are read).
int32_t getRestorePcFilter();
// "MyPc", "GroupPc" or "AllPc".
std::string getRestorePcFilterType();
std::string getRestorePcFilterCaption();
// Bounds the index (out of range gives 0), checks that entry and refreshes the rows of
// |page|.
void SetRestorePcFilter(int32_t SelectIndex, TRestorePage& page);
// A local item always; a network item under "MyPc" when this computer made it, under
// "AllPc" always, under "GroupPc" when the restore computer filter has its owner ticked.
bool getRestorePcIsShow(const TRestoreNode& node, const TRestorePage& page);
// Every item's visibility from getRestorePcIsShow; a source is shown, and expanded,
// exactly when an item under it is shown.
void RefreshRestoreShowNode(TRestorePage& page);
// Back to "All Backup Files" (tests).
void ResetRestore();
}  // namespace PcFilterUtil

}  // namespace stow::ui
