/*
 * Turns rows of the restore page into display strings, icon indexes, button states and local
 * paths, without changing the rows. Cell functions pick a value by column and leave the formatting
 * of counts, sizes, percentages and dates to helpers; the status column goes through
 * ReadStatusText, while ReadStatusImg tests the same flags for the icon, so the two must stay in
 * step. Button rules combine the focused row's type with the selection, and the explorer button
 * reuses getIsShowRestoreExplorer. The ids and paths of a child row often depend on its parent's
 * ItemID.
 */
#include "faces/restore_read.h"

#include <ctime>

#include "core/my_file_path.h"
#include "core/my_size.h"
#include "core/shared_helpers.h"
#include "faces/image_index.h"

namespace stow::ui {

namespace {

using core::MyHtmlHintShowStr::getHintRow;
using core::MyHtmlHintShowStr::getHintRowNext;

std::string YesNo(bool b) { return core::MyBoolean::getBooleanStr(b); }

// "yyyy-mm-dd hh:mm" of a local day serial.
std::string ShortDateTimeText(core::TDateTime d) {
  // The time goes through a Unix time so that localtime_r can break it down in the computer's time
  // zone.
  std::time_t t = core::DateTimeToUnix(d, false);
  std::tm tm{};
  // A time that cannot be broken down gives an empty cell. The reentrant call fills the local tm,
  // so no static buffer is shared.
  if (!localtime_r(&t, &tm)) return {};
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

bool IsItem(const TRestoreNode& node) { return RestoreFaceReadUtil::ReadIsRestoreNode(node); }

}  // namespace

// ---- read functions ----

namespace RestoreFaceReadUtil {

bool ReadIsRestoreNode(const TRestoreNode& node) {
  return node.Data.NodeType == RestoreNodeType::kLocalRestore || node.Data.NodeType == RestoreNodeType::kNetworkRestore;
}

bool ReadIsExistVisibleChild(const TRestoreNode& node) { return TVstRestoreShow::HasVisibleChild(node); }

std::string ReadHintStr(const TRestoreNode& node) {
  const TVstRestoreData& d = node.Data;
  // A source row has no parent, so its name falls back to an empty string instead of following a
  // null pointer.
  std::string parent = node.Parent ? node.Parent->Data.ShowName : std::string();
  return getHintRowNext("Item to Restore", parent) + getHintRowNext("Owner", d.OwnerName) +
         getHintRowNext("Restore Path", d.ShowName) + getHintRowNext("Encrypted", YesNo(d.IsEncrypted)) +
         getHintRow("Save Deleted Files", YesNo(d.IsSaveDeleted));
}

}  // namespace RestoreFaceReadUtil

namespace RestoreDownFaceReadUtil {

// The order of the tests is the priority of the messages. A row that is both offline and short of
// space reads "Restore From PC Offline", and a completed row reads "Completed" even if problem
// marks are still set. The phase words are reached only when no problem mark applies.
std::string ReadStatusText(const TVstRestoreDownData& d) {
  if (d.IsCompleted) return "Completed";
  if (!d.IsOnline) return "Restore From PC Offline";
  if (!d.IsRestoreExist) return "Restore Path Not Exist";
  if (!d.IsWrite) return "Can not Write";
  if (d.IsLackSpace) return "Space Insufficient";
  if (d.IsDesBusy) return "Restore From PC Busy";
  if (!d.IsConnected) return "Can not Connect to Restore From PC";
  if (d.NodeStatus == RestoreDownStatus::kWaiting) return "Waiting";
  if (d.NodeStatus == RestoreDownStatus::kAnalyzing) {
    // The count joins the text once it is above zero; until then the bare word stands.
    if (d.AnalyzeCount > 0) return "Analyzing " + core::MyCount::getCountStr(d.AnalyzeCount) + " Files";
    return "Analyzing";
  }
  if (d.NodeStatus == RestoreDownStatus::kRestoreing) {
    // While data flows the speed replaces the phase word, so a zero speed falls back to the word
    // below.
    if (d.Speed > 0) return core::MySize::getFileSizeStr(d.Speed) + " / S";
    return "Restoreing";
  }
  return "Incompleted";
}

int32_t ReadStatusImg(const TVstRestoreDownData& d) {
  if (d.IsCompleted) return ImageIndex::kFilecompleted;
  // These are the six marks that ReadStatusText words one by one; here they share one error icon,
  // so their order does not matter. A new problem mark has to be added in both functions, or text
  // and icon will disagree.
  if (!d.IsRestoreExist || !d.IsOnline || !d.IsWrite || !d.IsConnected || d.IsDesBusy || d.IsLackSpace) {
    return ImageIndex::kLoadedError;
  }
  if (d.NodeStatus == RestoreDownStatus::kWaiting) return ImageIndex::kWaiting;
  if (d.NodeStatus == RestoreDownStatus::kAnalyzing) return ImageIndex::kAnalyze;
  if (d.NodeStatus == RestoreDownStatus::kRestoreing) return ImageIndex::kDownLoading;
  return ImageIndex::kFileIncompleted;
}

std::string ReadHintStr(const TVstRestoreDownData& d) {
  // "Retore" is how these two labels read.
  std::string hint = getHintRowNext("Retore From", d.RestoreFromName) + getHintRowNext("Owner", d.OwnerPcName) +
                     getHintRowNext("Item to Restore", d.RestorePath) + getHintRow("Retore to", d.SavePath);
  // The fixed rows end with getHintRow, not getHintRowNext, so an optional row has to bring its
  // own line break in front.
  if (d.IsEncrypt) hint += "<br />" + getHintRow("Encrypted", "Yes");
  if (d.IsDeleted) hint += "<br />" + getHintRow("Restore Type", "Deleted Files");
  return hint;
}

}  // namespace RestoreDownFaceReadUtil

// ---- cell texts ----

std::string getRestoreShowCellText(const TRestoreNode& node, int32_t Column, const std::string& MainCloudName) {
  const TVstRestoreData& d = node.Data;
  // A row without a parent is a source. It has a caption in column 0 and, while collapsed, an item
  // count in column 3; its other cells stay empty.
  if (!node.Parent) {
    // The backup page's form: a local copy is in a folder here, not on the cloud's server.
    if (Column == 0)
      return d.NodeType == RestoreNodeType::kLocalDes ? "Backups stored in local folder " + d.ItemID
                                                      : "Backups stored in " + MainCloudName;
    // The count stands in for the hidden children: one child gives "1 Item", three give "3 Items".
    // Expanding the row clears the cell.
    if (Column == 3 && !node.IsExpanded && !node.Children.empty()) {
      size_t n = node.Children.size();
      return std::to_string(n) + " Item" + (n > 1 ? "s" : "");
    }
    return {};
  }
  // Column 1 has no case and stays without text; the default EncryptedColumn places the padlock
  // there.
  switch (Column) {
    case 0: return d.ShowName;
    case 2: return d.OwnerName;
    case 3: return core::MyCount::getCountStr(d.FileCount);
    case 4: return core::MySize::getFileSizeStr(d.FileSize);
    case 5: return ShortDateTimeText(d.LastBackupTime);
    default: return {};
  }
}

std::string getRestoreDesCloudName(const TVstRestoreShow& Tree, const TRestoreNode& Root,
                                   const std::string& MainCloudName) {
  // Only a top-level network source with a name of its own can get the longer caption; anything
  // else keeps the plain cloud name.
  if (Root.Parent || Root.Data.NodeType != RestoreNodeType::kNetworkDes || Root.Data.ShowName.empty())
    return MainCloudName;
  // Sources are told apart by address, so Root does not count as its own rival. One other visible
  // network source is enough: with cloud "Main" and ShowName "PC1", the caption becomes "Main on
  // PC1". Hidden sources are ignored, so the result can change when a filter changes visibility.
  for (const auto& other : Tree.Roots())
    if (other.get() != &Root && other->IsVisible && other->Data.NodeType == RestoreNodeType::kNetworkDes)
      return MainCloudName + " on " + Root.Data.ShowName;
  return MainCloudName;
}

TRestoreShowColumns ClientRestoreShowColumns() {
  TRestoreShowColumns c;
  // Titles and Widths match by position and follow the column numbers of getRestoreShowCellText,
  // so a column added or moved here must be changed there too.
  c.Titles = {"Item to Restore", "", "Owner", "File Count", "File Size", "Last Backup Time"};
  c.Widths = {487, 20, 130, 80, 80, 110};
  c.CellText = &getRestoreShowCellText;
  return c;
}

std::string getRestoreDownCellText(const TRestoreDownNode& node, int32_t Column) {
  const TVstRestoreDownData& d = node.Data;
  // Error rows carry their message in NodeStatus itself, so column 5 shows it directly instead of
  // passing it through ReadStatusText. Their owner and count cells stay empty.
  if (d.NodeType == RestoreDownNodeType::kError) {
    switch (Column) {
      case 0: return d.RestorePath;
      case 3: return core::MySize::getFileSizeStr(d.FileSize);
      case 4: return core::MyPercentage::getPercentageStr(d.Percentage);
      case 5: return d.NodeStatus;
      default: return {};
    }
  }
  switch (Column) {
    case 0: return d.RestorePath;
    case 1: return d.OwnerPcName;
    case 5: return RestoreDownFaceReadUtil::ReadStatusText(d);
    default: break;
  }
  // A count of -1 means the totals are not known yet, so count, size and percentage stay blank.
  // The path, owner and status were already answered above and show regardless.
  if (d.FileCount == -1) return {};
  switch (Column) {
    case 2: return core::MyCount::getCountStr(d.FileCount);
    case 3: return core::MySize::getFileSizeStr(d.FileSize);
    case 4:
      // The percentage is hidden in the state between the last byte and completion: 40 of 100
      // bytes shows it, 100 of 100 shows nothing until IsCompleted is set, and then it returns.
      if (d.IsCompleted || d.CompletedSize < d.FileSize) return core::MyPercentage::getPercentageStr(d.Percentage);
      return {};
    default: return {};
  }
}

// ---- buttons ----

TRestoreSelectionButtons getRestoreSelectionButtons(const TRestoreNode* Focused, bool HasSelection,
                                                    const std::string& MyPcID) {
  TRestoreSelectionButtons b;
  if (!Focused) return b;
  const TVstRestoreData& d = Focused->Data;
  bool restore = IsItem(*Focused);
  // A local item may be removed whoever owns it, a network item only when this computer is its
  // owner. Source rows are never removable.
  bool remove = d.NodeType == RestoreNodeType::kLocalRestore ||
                (d.NodeType == RestoreNodeType::kNetworkRestore && d.OwnerID == MyPcID);
  b.RestoreSelected = restore && HasSelection;
  b.Remove = remove && HasSelection;
  // Unlike the two buttons above, this one can also be enabled on a source row.
  b.Explorer = MainFormUtil::getIsShowRestoreExplorer(*Focused, MyPcID) && HasSelection;
  return b;
}

TRestoreDownSelectionButtons getRestoreDownSelectionButtons(const TRestoreDownNode* Focused, bool HasSelection) {
  TRestoreDownSelectionButtons b;
  // Removal needs just a selection, so it is set before the null test; the other buttons read the
  // focused row and stay false without one.
  b.Remove = HasSelection;
  if (!Focused) return b;
  b.Again = !Focused->Data.IsRestoring && HasSelection;
  b.Explorer = HasSelection;
  b.Run = Focused->Data.IsFile && HasSelection;
  return b;
}

namespace MainFormUtil {

bool getIsShowRestoreExplorer(const TRestoreNode& node, const std::string& MyPcID) {
  const TVstRestoreData& d = node.Data;
  if (d.NodeType == RestoreNodeType::kLocalDes) return true;
  if (d.NodeType == RestoreNodeType::kLocalRestore) return !d.IsEncrypted;
  if (d.NodeType == RestoreNodeType::kNetworkDes) {
    // The id of the storing computer is taken out of ItemID. An unknown own id is ruled out first,
    // so that it cannot equal an empty parsed id.
    return !MyPcID.empty() && core::NetworkDesItemUtil::getPcID(d.ItemID) == MyPcID;
  }
  if (d.NodeType == RestoreNodeType::kNetworkRestore) {
    // For an item the place of storage is in the parent's ItemID, not in its own. OwnerID is no
    // substitute, as another computer's backup can be stored here.
    return node.Parent && !MyPcID.empty() && core::NetworkDesItemUtil::getPcID(node.Parent->Data.ItemID) == MyPcID &&
           !d.IsEncrypted;
  }
  return false;
}

// Builds the path from the row alone and does not compare computer ids or look at encryption;
// getIsShowRestoreExplorer answers those questions.
std::string getIsRestoreExplorerPath(const TRestoreNode& node) {
  const TVstRestoreData& d = node.Data;
  if (d.NodeType == RestoreNodeType::kLocalDes) return d.ItemID;
  if (d.NodeType == RestoreNodeType::kNetworkDes) return core::NetworkDesItemUtil::getCloudPath(d.ItemID);
  // The item paths below start from the source's ItemID, so an item without a parent has no path.
  if (!node.Parent) return {};
  if (d.NodeType == RestoreNodeType::kLocalRestore) {
    return core::MyFilePath::getLocalBackupPath(node.Parent->Data.ItemID, d.ItemID);
  }
  if (d.NodeType == RestoreNodeType::kNetworkRestore) {
    std::string cloud = core::NetworkDesItemUtil::getCloudPath(node.Parent->Data.ItemID);
    // Inside the cloud folder the owner's id is part of the path, which keeps equal item paths of
    // different computers apart.
    return core::MyFilePath::getCloudFilePath(cloud, d.OwnerID, d.ItemID);
  }
  return {};
}

}  // namespace MainFormUtil

}  // namespace stow::ui
