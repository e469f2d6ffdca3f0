#pragma once
// What the server's main window shows, without the window: the six columns of its backup
// tree, the five columns of its restore tree, the texts of the Account and Server pages,
// and which Account-page buttons a selection allows. The widgets of server/widgets/ draw
// these; they are plain functions over the rows of faces/.
#include <cstdint>
#include <string>

#include "faces/backup_tree.h"
#include "faces/restore_read.h"
#include "faces/server_faces.h"

namespace stow::server {

// VstBackup without the padlock column. A destination reads "Backup to ", "local folder "
// for a local one, and its own name; collapsed, it counts its items; it has no hint.
ui::TBackupColumns ServerBackupColumns();
// vstRestoreShow without the padlock column; a source reads "Backups stored in " and its
// own name.
ui::TRestoreShowColumns ServerRestoreShowColumns();

// vstAccount: 0 name, 1 status, and for account rows 2 the copy count and 3 used/total.
inline constexpr int kAccountColumnCount = 4;
const char* getAccountColumnTitle(int Column);
int getAccountColumnWidth(int Column);
std::string getAccountCellText(const ui::TAccountData& Data, bool IsAccountRow, int Column);

// vstServer: 0 name, 1 address, 2 available space.
inline constexpr int kServerColumnCount = 3;
const char* getServerColumnTitle(int Column);
int getServerColumnWidth(int Column);
std::string getServerCellText(const ui::TAccountServerData& Data, int Column);

// The Server page's lines of key changes, one per change, newest last.
std::string getKeyChangeText(const ui::TServerKeyChangeData& Change);
// The question before the server window forgets the key |Key| pinned for |PcID|.
std::string getForgetKeyQuestion(const std::string& PcID, const std::string& Key);

struct TAccountButtons {
  bool Remove = false;         // any row selected
  bool SpaceSettings = false;  // the focused row is an account row
};
TAccountButtons getAccountButtons(bool AnySelected, bool FocusedIsAccountRow);

}  // namespace stow::server
