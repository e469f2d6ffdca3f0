#pragma once
// The rows of the backup page as plain data: the destination tree (destination roots, the
// backup items under them, error rows under an item), the backup item dialog's two
// destination lists, the destination filter dialog's list and the backup toolbar.
//
// Only the main thread touches these objects: the backup faces (faces/backup_faces.h)
// change them from the UI change queue, and the widgets read them and repaint on the
// observer's calls. Nothing here takes a lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/date_time.h"

namespace stow::ui {

namespace BackupNodeType {
inline constexpr char kLocalDes[] = "LocalDes";
inline constexpr char kNetworkDes[] = "NetworkDes";
inline constexpr char kBackup[] = "Backup";
inline constexpr char kNetworkBackup[] = "NetworkBackup";
inline constexpr char kErrorItem[] = "ErrorItem";
}  // namespace BackupNodeType

// Node record of VstBackup. Which fields a row uses depends on its NodeType.
struct TVstBackupData {
  std::string ItemID;  // destination id (root), backup path (item), failed file (error row)
  bool IsFile = false;
  bool IsCompleted = false;
  bool IsWrite = false;
  bool IsLackSpace = false;
  bool IsOnline = false;
  bool IsConnected = false;
  bool IsExist = false;
  bool IsDesBusy = false;
  int64_t AvailableSpace = 0;  // -1: a network destination whose free space is not known yet
  bool IsAutoSync = false;
  int32_t SyncTimeType = 0;
  int32_t SyncTimeValue = 0;
  core::TDateTime LastSyncTime = 0;
  core::TDateTime NextSyncTime = 0;
  bool IsBackuping = false;
  bool IsBackupNow = false;
  std::string NextSyncTimeShow;
  bool IsSaveDeleted = false;
  int32_t SaveDeletedCount = 0;
  bool IsEncrypted = false;
  std::string PasswordHint;
  std::string IncludeFilterStr;
  std::string ExcludeFilterStr;
  int32_t FileCount = 0;  // -1 while not counted
  int64_t ItemSize = 0;
  int64_t CompletedSize = 0;
  int32_t Percentage = 0;
  int64_t Speed = 0;
  int32_t AnalyizeCount = 0;
  std::string IpStr;
  std::string DesPcName;
  std::string ShowName;
  std::string NodeType;
  std::string NodeStatus;  // status word of an item, or the error text of an error row
  int32_t MainIcon = 0;
};

class TBackupNode {
 public:
  TVstBackupData Data;
  int32_t Height = 0;  // 0: the tree's default height
  bool IsVisible = true;
  bool IsExpanded = false;
  bool IsSelected = false;
  TBackupNode* Parent = nullptr;  // null for a root; the parent owns this node
  std::vector<std::unique_ptr<TBackupNode>> Children;
};

// Told what to repaint; the default does nothing. Called on the main thread, from inside a
// face's Update.
class TBackupPageObserver {
 public:
  virtual ~TBackupPageObserver() = default;
  virtual void NodeRepainted(const TBackupNode& node) {}
  virtual void TreeRepainted() {}
  // Rows were added, removed or moved, in the tree or in a list; or a button changed.
  virtual void LayoutChanged() {}
};

// VstBackup: an ordered list of roots, each with its children. Ids compare as exact text.
class TVstBackup {
 public:
  using NodeList = std::vector<std::unique_ptr<TBackupNode>>;
  static constexpr size_t npos = static_cast<size_t>(-1);

  const NodeList& Roots() const { return roots_; }
  // The first root whose ItemID equals the id; null when none.
  TBackupNode* FindRoot(const std::string& ItemID) const;
  // The first child of |parent| whose ItemID equals the id; null when none (or no parent).
  static TBackupNode* FindChild(const TBackupNode* parent, const std::string& ItemID);
  // Position of a root; npos for a node that is not a root.
  size_t IndexOf(const TBackupNode* root) const;
  // A new zero-filled root at |index| (clamped to the end).
  TBackupNode* InsertRoot(size_t index);
  // A new zero-filled last child of |parent|.
  TBackupNode* AddChild(TBackupNode* parent);
  // Moves a root so that it stands at |index| of the list after the move (clamped).
  void MoveRoot(TBackupNode* root, size_t index);
  // Deletes the node with its children; the pointer is dangling afterwards.
  void DeleteNode(TBackupNode* node);
  void DeleteChildren(TBackupNode* node);
  void Clear();
  bool HasSelection() const;
  // Whether any item row (second level) is visible.
  bool HasVisibleItem() const;

 private:
  NodeList roots_;
};

enum class TCheckState { kUnchecked, kChecked };

// Rows of the backup item dialog's local destination list.
struct TLocalDesData {
  std::string DesPath;
  int32_t MainIcon = 0;
  int64_t AvailaleSpace = 0;
};

// Rows of the backup item dialog's network destination list.
struct TNetworkDesData {
  std::string DesItemID;
  std::string DesItemName;
  bool IsOnline = false;
  int32_t MainIcon = 0;
  int64_t AvailaleSpace = 0;
};

// Rows of the destination filter dialog's list.
struct TBackupPcFilterData {
  std::string DesItemID;
  std::string ComputerName;
  std::string Directory;
  bool IsOnline = false;
  int32_t MainIcon = 0;
};

// A flat list of rows with tri-state check boxes (only checked or unchecked are set here).
template <class TData>
struct TRowList {
  struct Row {
    TData Data;
    TCheckState Check = TCheckState::kUnchecked;
  };
  std::vector<Row> Rows;
};

// The backup toolbar buttons the faces change; the values are the start state.
struct TBackupToolbar {
  bool BackupAllVisible = false;
  bool BackupStopVisible = false;
  bool BackupStopEnabled = true;
  bool BackupStartVisible = false;
  bool BackupSelectedEnabled = false;
  bool ExpandAllEnabled = false;
  bool CollapseEnabled = false;
  std::string SpeedCaption = "Speed";
  std::string SpeedHint;
};

// What the faces ask of other windows; each empty hook gives the stated default.
struct TBackupPageHooks {
  // Whether a destination root passes the main window's destination filter (true).
  std::function<bool(const TBackupNode&)> BackupPcIsShow{};
  // Whether the destination filter dialog has the id ticked (false).
  std::function<bool(const std::string& DesItemID)> SendPcFilterIsChecked{};
  // Image index of a file or folder path (0).
  std::function<int32_t(const std::string& Path)> IconByFilePath{};
  // Image index of a destination folder in the dialog list: the folder's own when it
  // exists, else the generic folder icon (0).
  std::function<int32_t(const std::string& Path)> FolderIcon{};
};

// Where the server program's faces differ from the client's.
struct TBackupPageVariant {
  // A network destination row keeps the computer's address and destination name.
  bool KeepsDesAddress = true;
  // After an item row is removed, "Back Up All" stays while any visible item row is left;
  // false: while any destination row has any child row left, visible or not.
  bool BackupAllCountsVisibleItems = true;
};

// Everything of the backup page that the backup faces write.
class TBackupPage {
 public:
  TBackupPageVariant Variant;
  TVstBackup VstBackup;
  TRowList<TLocalDesData> vstLocalDes;
  TRowList<TNetworkDesData> vstNetworkDes;
  TRowList<TBackupPcFilterData> vstGroupPc;
  TBackupToolbar Toolbar;
  // Set when an added item made "Back Up All" visible; cleared when no visible item is left.
  bool IsShowBackupAll = false;
  TBackupPageHooks Hooks;
  // Not owned; null for none. Must outlive its registration.
  TBackupPageObserver* Observer = nullptr;

  // Back to the start state (rows, buttons, flag); hooks, variant and observer stay.
  void Reset();

  void RepaintNode(const TBackupNode& node);
  void RepaintTree();
  void LayoutChanged();

  bool getBackupPcIsShow(const TBackupNode& node) const;
  bool getSendPcFilterIsChecked(const std::string& DesItemID) const;
  int32_t getIconByFilePath(const std::string& Path) const;
  int32_t getFolderIcon(const std::string& Path) const;
};

// The program's backup page; main thread only.
TBackupPage& BackupPage();

// Node rules shared by the faces and the page.
namespace VstBackupUtil {
// NextSyncTime := LastSyncTime + the schedule interval; NextSyncTimeShow := "After " and
// the whole minutes left from |now| (0 when past).
void RefreshSyncNode(TVstBackupData& data, core::TDateTime now);
void RefreshSyncNode(TVstBackupData& data);
// Percentage from ItemSize and CompletedSize (100 for an empty item).
void RefreshPercentage(TVstBackupData& data);
bool getIsBackupNode(const std::string& NodeType);
bool getIsDesNode(const std::string& NodeType);

// Status text and status picture (faces/image_index.h) of an item row.
std::string getBackupStatus(const TVstBackupData& data);
int32_t getBackupStatusIcon(const TVstBackupData& data);
// Status text and status picture of a destination root (-1: none).
std::string getDesStatus(const TVstBackupData& data);
int32_t getDesStatusIcon(const TVstBackupData& data);
// NextSyncTimeShow while automatic backup is on, the item is completed and not backing up.
std::string getNextBackupText(const TVstBackupData& data);
// HTML hints of an item row (its parent root gives "Destination") and of a root.
std::string getBackupHintStr(const TBackupNode& node);
std::string getDesHintStr(const TVstBackupData& data);
// Hint of the row under the mouse (null: none).
std::string getNodeHintStr(const TBackupNode* node);

// Columns of VstBackup.
inline constexpr int kColumnCount = 7;
const char* getColumnTitle(int Column);
int getColumnWidth(int Column);
// Text of a cell; a root's first column names the cloud.
std::string getCellText(const TBackupNode& node, int Column, const std::string& MainCloudName);
// The cloud as the caption of network root |Root| of |Tree| names it: the cloud's name alone,
// or, while another shown network root would read the same (two servers of the cloud each
// offering their folder), followed by " on " and the destination's computer and folder.
std::string getDesCloudName(const TVstBackup& Tree, const TBackupNode& Root, const std::string& MainCloudName);
// Picture of a cell (-1: none). The destination picture of a root's first column is its
// state picture (getStateImage), from the destination list.
int32_t getCellImage(const TBackupNode& node, int Column);
int32_t getStateImage(const TBackupNode& node);
// A root's name is bold when it is local or online.
bool getIsBold(const TBackupNode& node);
}  // namespace VstBackupUtil

// How VstBackup shows its rows: the client's columns, or a program's own.
struct TBackupColumns {
  std::vector<std::string> Titles;
  std::vector<int> Widths;
  // Text and picture of a cell (-1: none); a root's picture in StateColumn is its state
  // picture (VstBackupUtil::getStateImage).
  std::function<std::string(const TBackupNode&, int Column, const std::string& MainCloudName)> CellText;
  std::function<int32_t(const TBackupNode&, int Column)> CellImage;
  int StateColumn = 0;
  // Hint of the row under the mouse (null: none).
  std::function<std::string(const TBackupNode*)> NodeHint;
  // "Remove" is enabled by any selected row, not only by a focused item row.
  bool RemoveOnAnySelection = false;
};
TBackupColumns ClientBackupColumns();

// Index read from the settings file, bounded to 0..count-1 (anything else gives 0).
int32_t BoundIndex(int32_t Index, int32_t Count);

// ---- computer filter of the backup tree ----

namespace PcFilterUtil {
inline constexpr int32_t kBackupPcFilterCount = 3;  // "Online Computers", "Group Computers", "All Computers"
inline constexpr char kOnline[] = "Online";
inline constexpr char kGroup[] = "Group";
inline constexpr char kAll[] = "All";
// Captions of pmBackupPcFilter's entries, in order.
const std::vector<std::string>& getBackupPcFilterCaptions();

// Index of the checked entry (0 at start).
int32_t getBackupPcFilter();
// "Online", "Group" or "All".
std::string getBackupPcFilterType();
// Caption of tbtnBackupPcFilter.
std::string getBackupPcFilterCaption();
// Bounds the index (out of range gives 0), checks that entry, sets the type and the
// caption, then refreshes the roots of the backup tree of |page|.
void SetBackupPcFilter(int32_t SelectIndex, TBackupPage& page);
void SetBackupPcFilter(int32_t SelectIndex);
// A local root always; a network root under "Online" when online, under "All" always,
// under "Group" when the destination filter dialog has it ticked.
bool getBackupPcIsShow(const TBackupNode& node, const TBackupPage& page);
// Sets every root's visibility from getBackupPcIsShow.
void RefreshBackupShowNode(TBackupPage& page);
// Back to "Online" (tests).
void Reset();
}  // namespace PcFilterUtil

}  // namespace stow::ui
