#pragma once
// The program's data folder and settings file, deleting folder trees, and talking to the
// user through message boxes and folder pickers.
//
// The data folder is Settings().data_dir, created owner-only (0700). "Read-only" here
// means the owner-write bit is clear (or the caller cannot write the path): the Linux
// stand-in for the read-only attribute. The repair that an elevated helper did elsewhere
// runs in-process with the user's rights.
#include <string>

namespace stow::core {

namespace MyAppDataUtil {
// The data folder with a trailing "/", created (with missing parents, mode 0700) when
// absent. Never throws.
std::string getPath();
// Whether the file Path may be written: the target is the file when it exists, else its
// folder, created when missing; the folder holding the file must be writable too (the
// file is replaced by a rename). When not writable, the data folder tree is repaired
// (SetAppDataModify) and tested again. The first failure of a run is written to the daily
// log unless the request flag is already set. Never throws; false on any error.
bool ConfirmWriteFile(const std::string& Path);
// Makes the data folder and everything below it writable for its owner (files u+w,
// folders u+rwx). Symbolic links are not followed. Errors are dropped.
void SetAppDataModify();
// The once-per-run repair request flag; LastSaveXml sets it so that the exit save never
// asks. Plain flag: two simultaneous first failures may both ask.
bool getRepairRequested();
void SetRepairRequested(bool Value);
}  // namespace MyAppDataUtil

namespace MyIniFile {
inline constexpr char kFileName[] = "MyConfig.dat";
// Data folder + "MyConfig.dat".
std::string getIniFilePath();
// ConfirmWriteFile of the settings file; every writer of the settings file calls it first.
bool ConfirmWriteIni();
}  // namespace MyIniFile

namespace MyHideFile {
// Linux has no hidden attribute, and renaming to a dot name would move files that others
// look for by name: this does nothing.
void Hide(const std::string& FilePath);
}  // namespace MyHideFile

namespace MyFolderDelete {
// Deletes the folder's contents depth first, then the folder; true when the folder itself
// was removed. False for a missing folder. Symbolic links are removed, never followed (a
// link given as sDirectory is removed itself). Files whose owner-write bit is clear are
// left in place, so their folders stay too.
bool DeleteDir(const std::string& sDirectory);
// Deletes the file (false when missing), then the folders above it that became empty,
// never RootPath itself nor anything outside it. Returns whether the file was deleted.
bool FileDelete(const std::string& FilePath, const std::string& RootPath);
// Removes the folder holding FilePathPath when empty, then the one above it, upwards,
// stopping at the first folder that has an entry or cannot be removed, and at RootPath,
// which is never removed. Nothing happens when FilePathPath is not below RootPath (an
// empty RootPath included).
void RemoveParentFolder(const std::string& FilePathPath, const std::string& RootPath);
// True when the folder holds any entry. A folder that exists but cannot be read also gives
// true, so that nothing is removed because of it; a missing folder gives false.
bool IsExistChild(const std::string& FolderPath);
}  // namespace MyFolderDelete

// The owner window of a box. The dispatcher picks the owner itself, so this only states
// the caller's intent.
using TWindowHandle = const void*;

// Modal boxes through Dispatcher(); without a display they are logged and answered No.
// Any thread may show the single-button boxes; confirmations come from the main thread.
namespace MyMessageBox {
void ShowError(const std::string& ShowStr);
void ShowError(TWindowHandle Handle, const std::string& ShowStr);
void ShowErrorTop(const std::string& ShowStr);
void ShowWarnning(const std::string& ShowStr);
void ShowWarnning(TWindowHandle Handle, const std::string& ShowStr);
void ShowOk(const std::string& ShowStr);
void ShowOk(TWindowHandle Handle, const std::string& ShowStr);
// Yes/No; true only for Yes.
bool ShowConfirm(const std::string& ShowStr);
bool ShowRemoveComfirm();  // "Are you sure to remove?"
bool ShowClearComfirm();   // "Are you sure to clear all success records?"
}  // namespace MyMessageBox

namespace MyMessageHint {
void ShowError(TWindowHandle Handle, const std::string& HintStr);
void ShowOk(TWindowHandle Handle, const std::string& HintStr);
void ShowWarnning(TWindowHandle Handle, const std::string& HintStr);
}  // namespace MyMessageHint

// Folder pickers through Dispatcher(); main thread only. Each returns true with the chosen
// folder in OutPath, false when cancelled (or without a display).
namespace MySelectFolderDialog {
// Opens at IniPath; OutPath is cleared first.
bool Select(const std::string& ShowStr, const std::string& IniPath, std::string& OutPath);
bool Select(const std::string& ShowStr, const std::string& IniPath, TWindowHandle Handle, std::string& OutPath);
// Opens at the desktop's network folder (MyFilePath::getNetworkPcPath); OutPath cleared first.
bool SelectNetPc(const std::string& ShowStr, std::string& OutPath);
// Opens at OutPath, or at IniPath when OutPath is empty; OutPath is kept when cancelled.
bool SelectNormal(const std::string& ShowStr, const std::string& IniPath, std::string& OutPath);
}  // namespace MySelectFolderDialog

}  // namespace stow::core
