/*
 * Holds the backup page's rows as a tree of destination roots, backup items and error rows, and
 * turns a row's data into the texts, pictures and hints of its cells. Parents own their children
 * through unique_ptr, so node pointers stay valid while siblings are added or moved and end only
 * with deletion. Changing the tree does not notify anyone: the code that edits it must call
 * RepaintNode, RepaintTree or LayoutChanged on the page afterwards. The computer filter is a
 * process-wide index; setting it recomputes the visibility of the page's roots and then reports a
 * layout change. There is no locking, so everything belongs to the main thread.
 */
#include "faces/backup_tree.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include "core/my_size.h"
#include "core/shared_helpers.h"
#include "faces/image_index.h"

namespace stow::ui {

TBackupNode* TVstBackup::FindRoot(const std::string& ItemID) const {
  for (const auto& root : roots_) {
    if (root->Data.ItemID == ItemID) return root.get();
  }
  return nullptr;
}

TBackupNode* TVstBackup::FindChild(const TBackupNode* parent, const std::string& ItemID) {
  if (!parent) return nullptr;
  for (const auto& child : parent->Children) {
    if (child->Data.ItemID == ItemID) return child.get();
  }
  return nullptr;
}

// Compares addresses, not ids, so two roots with the same ItemID are still told apart.
size_t TVstBackup::IndexOf(const TBackupNode* root) const {
  for (size_t i = 0; i < roots_.size(); ++i) {
    if (roots_[i].get() == root) return i;
  }
  return npos;
}

TBackupNode* TVstBackup::InsertRoot(size_t index) {
  // An index past the end appends: with 3 roots, index 9 becomes 3. Callers may pass npos to mean
  // last.
  index = std::min(index, roots_.size());
  auto it = roots_.insert(roots_.begin() + static_cast<std::ptrdiff_t>(index), std::make_unique<TBackupNode>());
  return it->get();
}

TBackupNode* TVstBackup::AddChild(TBackupNode* parent) {
  if (!parent) return nullptr;
  auto node = std::make_unique<TBackupNode>();
  // Parent must be set here, since the rest of the code takes a node with a null Parent for a
  // root.
  node->Parent = parent;
  parent->Children.push_back(std::move(node));
  return parent->Children.back().get();
}

void TVstBackup::MoveRoot(TBackupNode* root, size_t index) {
  size_t from = IndexOf(root);
  if (from == npos) return;
  // Ownership is taken out of the slot before the erase; erasing the slot while it still owned the
  // node would destroy it.
  std::unique_ptr<TBackupNode> owned = std::move(roots_[from]);
  roots_.erase(roots_.begin() + static_cast<std::ptrdiff_t>(from));
  // The index is clamped against the shortened list and counts positions after the removal. Moving
  // A to 2 in A B C D leaves B C D, then gives B C A D.
  index = std::min(index, roots_.size());
  roots_.insert(roots_.begin() + static_cast<std::ptrdiff_t>(index), std::move(owned));
}

void TVstBackup::DeleteNode(TBackupNode* node) {
  if (!node) return;
  // A node without a parent is looked up among the roots. If the address is not in the chosen
  // list, nothing is deleted.
  NodeList& list = node->Parent ? node->Parent->Children : roots_;
  auto it = std::find_if(list.begin(), list.end(), [node](const auto& n) { return n.get() == node; });
  if (it != list.end()) list.erase(it);
}

void TVstBackup::DeleteChildren(TBackupNode* node) {
  if (node) node->Children.clear();
}

void TVstBackup::Clear() { roots_.clear(); }

// Walks the three levels the tree uses: roots, items and error rows. A deeper level would need
// another loop here.
bool TVstBackup::HasSelection() const {
  for (const auto& root : roots_) {
    if (root->IsSelected) return true;
    for (const auto& item : root->Children) {
      if (item->IsSelected) return true;
      for (const auto& error : item->Children) {
        if (error->IsSelected) return true;
      }
    }
  }
  return false;
}

// Tests only the items' own flags, so an item under a root hidden by the computer filter still
// counts as visible.
bool TVstBackup::HasVisibleItem() const {
  for (const auto& root : roots_) {
    for (const auto& item : root->Children) {
      if (item->IsVisible) return true;
    }
  }
  return false;
}

// The observer is not called here, so a caller with attached widgets has to report the change
// itself.
void TBackupPage::Reset() {
  VstBackup.Clear();
  vstLocalDes.Rows.clear();
  vstNetworkDes.Rows.clear();
  vstGroupPc.Rows.clear();
  Toolbar = TBackupToolbar();
  IsShowBackupAll = false;
}

void TBackupPage::RepaintNode(const TBackupNode& node) {
  if (Observer) Observer->NodeRepainted(node);
}

void TBackupPage::RepaintTree() {
  if (Observer) Observer->TreeRepainted();
}

void TBackupPage::LayoutChanged() {
  if (Observer) Observer->LayoutChanged();
}

bool TBackupPage::getBackupPcIsShow(const TBackupNode& node) const {
  // Local destinations are answered before the hook is asked, so a hook cannot hide them. Without
  // a hook the built-in computer filter decides, and for its "Group" entry it calls back into
  // getSendPcFilterIsChecked.
  if (node.Data.NodeType == BackupNodeType::kLocalDes) return true;
  return Hooks.BackupPcIsShow ? Hooks.BackupPcIsShow(node) : PcFilterUtil::getBackupPcIsShow(node, *this);
}

bool TBackupPage::getSendPcFilterIsChecked(const std::string& DesItemID) const {
  return Hooks.SendPcFilterIsChecked ? Hooks.SendPcFilterIsChecked(DesItemID) : false;
}

int32_t TBackupPage::getIconByFilePath(const std::string& Path) const {
  return Hooks.IconByFilePath ? Hooks.IconByFilePath(Path) : 0;
}

int32_t TBackupPage::getFolderIcon(const std::string& Path) const {
  return Hooks.FolderIcon ? Hooks.FolderIcon(Path) : 0;
}

TBackupPage& BackupPage() {
  static TBackupPage page;
  return page;
}

namespace VstBackupUtil {

void RefreshSyncNode(TVstBackupData& data, core::TDateTime now) {
  int64_t minutes = core::TimeTypeUtil::getMins(data.SyncTimeType, data.SyncTimeValue);
  // Date-times count in days, so minutes are turned into a fraction of a day: 90 minutes are 5400
  // seconds, or 0.0625 days.
  data.NextSyncTime = data.LastSyncTime + static_cast<double>(minutes) * 60.0 / core::kSecondsPerDay;
  // Stays 0 once the due time has passed, so the text never shows a negative wait. Otherwise part
  // minutes are cut off: 125 seconds left give 2.
  int64_t remaining = 0;
  // Rounded to whole seconds first: day fractions do not hold minutes exactly.
  if (now <= data.NextSyncTime) remaining = std::llround((data.NextSyncTime - now) * core::kSecondsPerDay) / 60;
  // Capped before the cast below, because a larger 64-bit count would not survive the narrowing to
  // 32 bits.
  remaining = std::min<int64_t>(remaining, std::numeric_limits<int32_t>::max());
  data.NextSyncTimeShow = "After " + core::TimeTypeUtil::getMinShowStr(static_cast<int32_t>(remaining));
}

void RefreshSyncNode(TVstBackupData& data) { RefreshSyncNode(data, core::DateTimeNow()); }

void RefreshPercentage(TVstBackupData& data) {
  data.Percentage = core::MyPercentage::getPercent(data.CompletedSize, data.ItemSize);
}

bool getIsBackupNode(const std::string& NodeType) {
  return NodeType == BackupNodeType::kBackup || NodeType == BackupNodeType::kNetworkBackup;
}

bool getIsDesNode(const std::string& NodeType) {
  return NodeType == BackupNodeType::kLocalDes || NodeType == BackupNodeType::kNetworkDes;
}

namespace {

// These words are compared with NodeStatus as exact text. Any other word is displayed unchanged
// and gets the incompleted picture.
constexpr char kAnalyzing[] = "Analyzing";
constexpr char kBackuping[] = "Backuping";
constexpr char kWaiting[] = "Waiting";

// The date-time text of the hints, in local time.
std::string DateTimeText(core::TDateTime d) {
  std::time_t t = core::DateTimeToUnix(d, false);
  std::tm tm{};
  // A time that cannot be converted gives an empty value in the hint instead of a made-up date.
  if (!localtime_r(&t, &tm)) return {};
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string YesNo(bool b) { return core::MyBoolean::getBooleanStr(b); }

}  // namespace

// The order of the tests is the priority: completed hides busy, busy hides a missing source, and
// only then does the status word count. An analyzing item with a count of 0 shows the bare word,
// and a running one shows its speed as soon as that is above 0.
std::string getBackupStatus(const TVstBackupData& d) {
  if (d.IsCompleted) return "Completed";
  if (d.IsDesBusy) return "Destination Busy";
  if (!d.IsExist) return "Not Exist";
  if (d.NodeStatus == kAnalyzing) {
    if (d.AnalyizeCount > 0) return "Analyzing " + core::MyCount::getCountStr(d.AnalyizeCount) + " Files";
    return "Analyzing";
  }
  if (d.NodeStatus == kBackuping) {
    // Sized text of a 64-bit speed; the shared helper takes 32 bits only.
    if (d.Speed > 0) return core::MySize::getFileSizeStr(d.Speed) + " / S";
    return "Backuping";
  }
  if (d.NodeStatus.empty()) return "Incompleted";
  return d.NodeStatus;
}

// The first three tests follow the order of getBackupStatus so that picture and text agree; a
// change of priority has to be made in both. Waiting items share their picture with items whose
// destination is busy.
int32_t getBackupStatusIcon(const TVstBackupData& d) {
  if (d.IsCompleted) return MyShellBackupStatusIconUtil::getFilecompleted();
  if (d.IsDesBusy) return MyShellTransActionIconUtil::getWaiting();
  if (!d.IsExist) return MyShellTransActionIconUtil::getLoadedError();
  if (d.NodeStatus == kWaiting) return MyShellTransActionIconUtil::getWaiting();
  if (d.NodeStatus == kAnalyzing) return MyShellTransActionIconUtil::getAnalyze();
  if (d.NodeStatus == kBackuping) return MyShellTransActionIconUtil::getUpLoading();
  return MyShellBackupStatusIconUtil::getFileIncompleted();
}

// The first problem found is the one shown, so a destination that is both offline and out of space
// reads "Space Insufficient". An unknown free space of -1 gives no text, while 0 is a known value
// and is shown.
std::string getDesStatus(const TVstBackupData& d) {
  if (!d.IsExist) return "Not Exist";
  if (!d.IsWrite) return "Cannot Write";
  if (d.IsLackSpace) return "Space Insufficient";
  if (!d.IsOnline) return "Offline";
  if (!d.IsConnected) return "Cannot Connect";
  if (d.AvailableSpace >= 0) return core::MySize::getFileSizeStr(d.AvailableSpace) + " Available";
  return {};
}

int32_t getDesStatusIcon(const TVstBackupData& d) {
  // These are the same five conditions that getDesStatus reports as problems. When they all hold
  // but the space is still unknown, the row has neither text nor picture, rather than an error
  // mark.
  if (d.IsExist && d.IsWrite && d.IsOnline && d.IsConnected && !d.IsLackSpace) {
    return d.AvailableSpace >= 0 ? MyShellTransActionIconUtil::getLoaded() : ImageIndex::kNoIcon;
  }
  return MyShellTransActionIconUtil::getLoadedError();
}

std::string getNextBackupText(const TVstBackupData& d) {
  // Returns the text stored by the last RefreshSyncNode and does not recompute it, so the minutes
  // are only as fresh as that call.
  if (d.IsAutoSync && !d.IsBackuping && d.IsCompleted) return d.NextSyncTimeShow;
  return {};
}

// Builds the hint in blocks that each end with an extra break. Rows that depend on a switch, such
// as the interval or the number of saved editions, appear only while that switch is on.
std::string getBackupHintStr(const TBackupNode& node) {
  using core::MyHtmlHintShowStr::getHintRow;
  using core::MyHtmlHintShowStr::getHintRowNext;
  const TVstBackupData& d = node.Data;
  std::string item = getHintRowNext("Backup Item", d.ShowName) +
                     getHintRowNext("Destination", node.Parent ? node.Parent->Data.ShowName : std::string()) +
                     getHintRowNext("Last Backup Time", DateTimeText(d.LastSyncTime)) + "<br />";
  std::string sync = getHintRowNext("Auto Backup", YesNo(d.IsAutoSync));
  if (d.IsAutoSync) {
    sync += getHintRowNext("Auto Backup Interval", core::TimeTypeUtil::getTimeShow(d.SyncTimeType, d.SyncTimeValue));
    sync += getHintRowNext("Next Auto Backup Time", DateTimeText(d.NextSyncTime));
  }
  sync += getHintRowNext("Backup immediately when clicking \"Back Up All\"", YesNo(d.IsBackupNow)) + "<br />";
  std::string deleted = getHintRowNext("Save Deleted Files", YesNo(d.IsSaveDeleted));
  if (d.IsSaveDeleted) deleted += getHintRowNext("Save Deleted Editions", std::to_string(d.SaveDeletedCount));
  deleted += "<br />";
  std::string encrypt = getHintRowNext("Encrypted", YesNo(d.IsEncrypted));
  if (d.IsEncrypted) encrypt += getHintRowNext("Password Hints", d.PasswordHint);
  std::string filter;
  if (!d.IncludeFilterStr.empty()) filter += "<br />" + getHintRow("Include Filter", "") + d.IncludeFilterStr;
  if (!d.ExcludeFilterStr.empty()) {
    // The extra break is added only after an include filter, leaving a blank line between the two;
    // an exclude filter alone begins with a single break.
    if (!filter.empty()) filter += "<br />";
    filter += "<br />" + getHintRow("Exclude Filter", "") + d.ExcludeFilterStr;
  }
  return item + sync + deleted + encrypt + filter;
}

std::string getDesHintStr(const TVstBackupData& d) {
  return core::MyHtmlHintShowStr::getHintRowNext("Computer Name", d.DesPcName) +
         core::MyHtmlHintShowStr::getHintRow("Computer IP", d.IpStr);
}

std::string getNodeHintStr(const TBackupNode* node) {
  // Null means the mouse is over no row, and the hint then invites the user to add something.
  if (!node) return "Drag and drop files or folders here from the file manager";
  if (getIsBackupNode(node->Data.NodeType)) return getBackupHintStr(*node);
  return getDesHintStr(node->Data);
}

const char* getColumnTitle(int Column) {
  // Titles and widths share the column index with getCellText and getCellImage, so reordering
  // columns means changing all four. Column 1 has no title because it holds only the encryption
  // picture.
  static const char* const kTitles[kColumnCount] = {"Backup Item",      "", "File Count", "File Size",
                                                    "Next Backup Time", "Percentage", "Status"};
  return Column >= 0 && Column < kColumnCount ? kTitles[Column] : "";
}

int getColumnWidth(int Column) {
  static const int kWidths[kColumnCount] = {287, 20, 70, 70, 100, 80, 150};
  return Column >= 0 && Column < kColumnCount ? kWidths[Column] : 0;
}

std::string getDesCloudName(const TVstBackup& Tree, const TBackupNode& Root, const std::string& MainCloudName) {
  // Child rows, local roots and roots without a name keep the plain cloud name, as there is
  // nothing to tell apart or nothing to append.
  if (Root.Parent || Root.Data.NodeType != BackupNodeType::kNetworkDes || Root.Data.ShowName.empty())
    return MainCloudName;
  // One other visible network root is enough to add the suffix. With cloud "X" and roots "P" and
  // "Q" both shown, P reads "X on P"; once the filter hides Q it reads "X" again, so the caption
  // has to be read anew after a filter change.
  for (const auto& other : Tree.Roots())
    if (other.get() != &Root && other->IsVisible && other->Data.NodeType == BackupNodeType::kNetworkDes)
      return MainCloudName + " on " + Root.Data.ShowName;
  return MainCloudName;
}

std::string getCellText(const TBackupNode& node, int Column, const std::string& MainCloudName) {
  const TVstBackupData& d = node.Data;
  // Roots fill only the first and last columns, and this branch must come first because the code
  // below assumes an item or error row.
  if (!node.Parent) {
    // A local destination names its folder: "Backup to" the cloud would send the user looking
    // for files on the server.
    if (Column == 0)
      return d.NodeType == BackupNodeType::kLocalDes ? "Backup to local folder " + d.ItemID : "Backup to " + MainCloudName;
    if (Column == 6) return getDesStatus(d);
    return {};
  }
  // Error rows use NodeStatus for the error text, so it is printed as it is and not passed through
  // getBackupStatus.
  if (d.NodeType == BackupNodeType::kErrorItem) {
    switch (Column) {
      case 0: return d.ShowName;
      case 3: return core::MySize::getFileSizeStr(d.ItemSize);
      case 5: return core::MyPercentage::getPercentageStr(d.Percentage);
      case 6: return d.NodeStatus;
      default: return {};
    }
  }
  if (Column == 0) return d.ShowName;
  if (Column == 6) return getBackupStatus(d);
  // Until the files are counted, the columns for count, size, next backup and percentage stay
  // blank. Name and status are answered above, so they show from the start.
  if (d.FileCount == -1) return {};
  switch (Column) {
    case 2: return core::MyCount::getCountStr(d.FileCount);
    case 3: return core::MySize::getFileSizeStr(d.ItemSize);
    case 4: return getNextBackupText(d);
    case 5:
      // An item at 100 percent that is not marked completed shows nothing here, so the column does
      // not claim an end the status does not confirm; 99 is shown either way.
      if (d.Percentage < 100 || d.IsCompleted) return core::MyPercentage::getPercentageStr(d.Percentage);
      return {};
    default: return {};
  }
}

int32_t getCellImage(const TBackupNode& node, int Column) {
  const TVstBackupData& d = node.Data;
  if (!node.Parent) return Column == 6 ? getDesStatusIcon(d) : ImageIndex::kNoIcon;
  switch (Column) {
    case 0: return d.MainIcon;
    case 1: return d.IsEncrypted ? MyShellTransActionIconUtil::getEncrypted() : ImageIndex::kNoIcon;
    case 6:
      // Decided by node type before the status fields are looked at, since those describe a backup
      // item.
      if (d.NodeType == BackupNodeType::kErrorItem) return MyShellTransActionIconUtil::getLoadedError();
      return getBackupStatusIcon(d);
    default: return ImageIndex::kNoIcon;
  }
}

// Together with column 0 of getCellImage this places MainIcon once per row: roots get it as state
// picture, other rows as cell picture.
int32_t getStateImage(const TBackupNode& node) { return node.Parent ? ImageIndex::kNoIcon : node.Data.MainIcon; }

bool getIsBold(const TBackupNode& node) {
  return !node.Parent && (node.Data.NodeType == BackupNodeType::kLocalDes || node.Data.IsOnline);
}

}  // namespace VstBackupUtil

// Titles and Widths are filled in one loop and so have equal length. StateColumn stays 0 and
// RemoveOnAnySelection stays false from the struct's defaults.
TBackupColumns ClientBackupColumns() {
  TBackupColumns c;
  for (int i = 0; i < VstBackupUtil::kColumnCount; ++i) {
    c.Titles.emplace_back(VstBackupUtil::getColumnTitle(i));
    c.Widths.push_back(VstBackupUtil::getColumnWidth(i));
  }
  c.CellText = &VstBackupUtil::getCellText;
  c.CellImage = &VstBackupUtil::getCellImage;
  c.NodeHint = &VstBackupUtil::getNodeHintStr;
  return c;
}

// ---- computer filter ----

int32_t BoundIndex(int32_t Index, int32_t Count) { return Index < 0 || Index >= Count ? 0 : Index; }

namespace PcFilterUtil {
namespace {
// Stays within 0 to 2, because only Reset and the bounded SetBackupPcFilter write it. It is one
// value for the whole program, not one per page.
int32_t g_backup_index = 0;
}

const std::vector<std::string>& getBackupPcFilterCaptions() {
  // The position is the filter index, so the order must match getBackupPcFilterType and the number
  // of entries must match kBackupPcFilterCount.
  static const std::vector<std::string> captions = {"Online Computers", "Group Computers", "All Computers"};
  return captions;
}

int32_t getBackupPcFilter() { return g_backup_index; }

std::string getBackupPcFilterType() {
  if (g_backup_index == 0) return kOnline;
  if (g_backup_index == 1) return kGroup;
  return kAll;
}

// Indexes without a check and relies on the stored index being in range.
std::string getBackupPcFilterCaption() { return getBackupPcFilterCaptions()[g_backup_index]; }

void SetBackupPcFilter(int32_t SelectIndex, TBackupPage& page) {
  // Out-of-range values such as -1 or 3 become 0, the online filter. The index is stored before
  // the refresh, because the refresh reads it to decide each root's visibility.
  g_backup_index = BoundIndex(SelectIndex, kBackupPcFilterCount);
  RefreshBackupShowNode(page);
}

void SetBackupPcFilter(int32_t SelectIndex) { SetBackupPcFilter(SelectIndex, BackupPage()); }

bool getBackupPcIsShow(const TBackupNode& node, const TBackupPage& page) {
  if (node.Data.NodeType == BackupNodeType::kLocalDes) return true;
  std::string type = getBackupPcFilterType();
  if (type == kOnline) return node.Data.IsOnline;
  if (type == kAll) return true;
  // What is left is the "Group" filter, which depends on the page's hook. With no hook set the
  // answer is false, so network roots are hidden.
  return page.getSendPcFilterIsChecked(node.Data.ItemID);
}

void RefreshBackupShowNode(TBackupPage& page) {
  // Goes through the page rather than the function above, so that a BackupPcIsShow hook can
  // override the filter. Only roots are touched; items keep their own flags. The observer is told
  // once, after the last root.
  for (const auto& root : page.VstBackup.Roots()) root->IsVisible = page.getBackupPcIsShow(*root);
  page.LayoutChanged();
}

// Resets the index only; roots keep their visibility until the next RefreshBackupShowNode.
void Reset() { g_backup_index = 0; }
}  // namespace PcFilterUtil

}  // namespace stow::ui
