/*
 * Supplies the texts, widths, icons and hints that the server's windows show, computed from the
 * row data passed in, with no state kept between calls. The backup and restore lists are handed
 * out as column sets whose callbacks answer for one cell at a time. Those callbacks word the
 * top-level rows here and pass the rows below them to the client's functions, after converting the
 * column number. The account and server lists use plain functions by column index, and the key
 * texts are built as whole sentences.
 */
#include "server/server_window_rules.h"

#include "core/my_size.h"
#include "network/peer_key.h"
#include "faces/image_index.h"

namespace stow::server {

namespace {

// The plural starts at 2, so 1 gives "1 Item" and 0 would give "0 Item"; the caller below asks
// only when there are children.
std::string ItemCount(size_t n) { return std::to_string(n) + " Item" + (n > 1 ? "s" : ""); }

// The client's column of a server column: the padlock column (1) is left out.
int ClientBackupColumn(int Column) { return Column == 0 ? 0 : Column + 1; }

}  // namespace

ui::TBackupColumns ServerBackupColumns() {
  using namespace ui;
  TBackupColumns c;
  c.Titles = {"Backup Item", "File Count", "File Size", "Next Backup Time", "Percentage", "Status"};
  c.Widths = {224, 70, 70, 100, 80, 150};
  // Column numbers here are the server's. For a child row, 0 stays 0 and 5 becomes the client's 6,
  // because the client has the padlock at 1; passing the number on unshifted would show the wrong
  // field.
  c.CellText = [](const TBackupNode& node, int Column, const std::string& MainCloudName) -> std::string {
    if (node.Parent) return VstBackupUtil::getCellText(node, ClientBackupColumn(Column), MainCloudName);
    const TVstBackupData& d = node.Data;
    switch (Column) {
      case 0: return std::string("Backup to ") + (d.NodeType == BackupNodeType::kLocalDes ? "local folder " : "") + d.ShowName;
      // The count stands in for hidden children, so it disappears once the row is expanded.
      case 1: return !node.IsExpanded && !node.Children.empty() ? ItemCount(node.Children.size()) : std::string();
      case 5: return VstBackupUtil::getDesStatus(d);
      default: return {};
    }
  };
  c.CellImage = [](const TBackupNode& node, int Column) -> int32_t {
    if (Column != 0 && Column != 5) return ImageIndex::kNoIcon;
    return VstBackupUtil::getCellImage(node, ClientBackupColumn(Column));
  };
  c.NodeHint = [](const TBackupNode* node) -> std::string {
    // Only a top-level row is silenced; a null node still goes on to the shared hint function.
    if (node && !node->Parent) return {};
    return VstBackupUtil::getNodeHintStr(node);
  };
  c.RemoveOnAnySelection = true;
  return c;
}

ui::TRestoreShowColumns ServerRestoreShowColumns() {
  using namespace ui;
  TRestoreShowColumns c;
  c.Titles = {"Item to Restore", "Owner", "File Count", "File Size", "Last Backup Time"};
  c.Widths = {294, 130, 80, 80, 110};
  c.CellText = [](const TRestoreNode& node, int32_t Column, const std::string& MainCloudName) -> std::string {
    if (!node.Parent && Column == 0) return "Backups stored in " + node.Data.ShowName;
    // The same shift as in the backup list: Owner is 1 here and 2 for the client's function.
    return getRestoreShowCellText(node, Column == 0 ? 0 : Column + 1, MainCloudName);
  };
  // No column index equals -1, as this list has no padlock column.
  c.EncryptedColumn = -1;
  c.RestoreSelectedCaption = "Restore Files...";
  return c;
}

const char* getAccountColumnTitle(int Column) {
  // Keep one title per column: a missing entry would be a null pointer that the range check below
  // does not catch.
  static const char* const kTitles[kAccountColumnCount] = {"Account Name", "Status", "Copy Quantity",
                                                           "Used/Total Space"};
  return Column >= 0 && Column < kAccountColumnCount ? kTitles[Column] : "";
}

int getAccountColumnWidth(int Column) {
  static const int kWidths[kAccountColumnCount] = {496, 100, 100, 100};
  return Column >= 0 && Column < kAccountColumnCount ? kWidths[Column] : 0;
}

std::string getAccountCellText(const ui::TAccountData& Data, bool IsAccountRow, int Column) {
  switch (Column) {
    case 0: return Data.ShowName;
    case 1: return Data.ShowStatus;
    case 2: return IsAccountRow ? std::to_string(Data.CopyCount) : std::string();
    case 3:
      // Space figures belong to the account as a whole, so rows beneath it stay blank here, as
      // they do for the copy count.
      if (!IsAccountRow) return {};
      return core::MySize::getFileSizeStr(Data.UsedSpace) + "/" + core::MySize::getFileSizeStr(Data.TotalSpace);
    default: return {};
  }
}

const char* getServerColumnTitle(int Column) {
  static const char* const kTitles[kServerColumnCount] = {"Server Name", "IP", "Available Space"};
  return Column >= 0 && Column < kServerColumnCount ? kTitles[Column] : "";
}

int getServerColumnWidth(int Column) {
  static const int kWidths[kServerColumnCount] = {596, 100, 100};
  return Column >= 0 && Column < kServerColumnCount ? kWidths[Column] : 0;
}

std::string getServerCellText(const ui::TAccountServerData& Data, int Column) {
  switch (Column) {
    case 0: return Data.PcName;
    case 1: return Data.Ip;
    case 2: return Data.ShowAvailable;
    default: return {};
  }
}

// An empty NewKey marks a forgotten key, anything else a replacement. With a PcName the computer
// reads as "Name (ID)", otherwise as the bare ID, and an empty ShowTime drops the leading time
// with its two spaces.
std::string getKeyChangeText(const ui::TServerKeyChangeData& Change) {
  const std::string who = (Change.PcName.empty() ? Change.PcID : Change.PcName + " (" + Change.PcID + ")");
  const std::string when = Change.ShowTime.empty() ? std::string() : Change.ShowTime + "  ";
  if (Change.NewKey.empty())
    return when + "Forgot the key " + network::PeerKeyUtil::ShowKey(Change.OldKey) + " of " + who + ": " + Change.Why +
           ".";
  return when + who + " has a new key " + network::PeerKeyUtil::ShowKey(Change.NewKey) + " in place of " +
         network::PeerKeyUtil::ShowKey(Change.OldKey) + ": " + Change.Why + ".";
}

std::string getForgetKeyQuestion(const std::string& PcID, const std::string& Key) {
  return "Forget the key " + network::PeerKeyUtil::ShowKey(Key) + " of computer " + PcID +
         "?\n\nThe next computer that names itself " + PcID +
         " is then met as a first one and its key is taken. Do this only when that computer was replaced or "
         "lost its key.";
}

TAccountButtons getAccountButtons(bool AnySelected, bool FocusedIsAccountRow) {
  // Filled by position, so the order must match the fields of TAccountButtons; both are bools and
  // a swap would still compile.
  return {AnySelected, FocusedIsAccountRow};
}

}  // namespace stow::server
