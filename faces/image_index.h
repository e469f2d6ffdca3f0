#pragma once
// Stable indexes of the pictures the trees and lists draw. The widgets' image registry
// (ui/widgets/icons*) puts its pictures at exactly these indexes; the views only store and
// compare them. Index -1 draws nothing.
//
// One list holds the program's own pictures first (file and folder pictures, the backup
// status pictures, the transfer pictures, in this order) and the file-type icons of the
// system from kFirstFileTypeIcon on. The destination list of the backup tree's first column
// and the check mark of the computer-filter menus are small lists of their own.
#include <cstdint>

namespace stow::ui::ImageIndex {

inline constexpr int32_t kNoIcon = -1;

// ---- the main list: file and folder pictures ----
inline constexpr int32_t kFileIcon = 0;
inline constexpr int32_t kFolderIcon = 1;
inline constexpr int32_t kFolderExpandIcon = 2;
inline constexpr int32_t kSystemIcon = 3;
inline constexpr int32_t kSmallThenIcon = 4;
inline constexpr int32_t kBigThenIcon = 5;

// ---- backup status pictures ----
inline constexpr int32_t kBackupStatusBase = 6;
inline constexpr int32_t kFileIncompleted = kBackupStatusBase + 0;
inline constexpr int32_t kFilePartcompleted = kBackupStatusBase + 1;
inline constexpr int32_t kFilecompleted = kBackupStatusBase + 2;

// ---- transfer pictures ----
inline constexpr int32_t kTransActionBase = 9;
inline constexpr int32_t kWaiting = kTransActionBase + 0;
inline constexpr int32_t kDownLoading = kTransActionBase + 1;
inline constexpr int32_t kLoaded = kTransActionBase + 2;
inline constexpr int32_t kLoadedError = kTransActionBase + 3;
inline constexpr int32_t kRecycle = kTransActionBase + 4;
inline constexpr int32_t kCopyFile = kTransActionBase + 5;
inline constexpr int32_t kDisable = kTransActionBase + 6;
inline constexpr int32_t kUpLoading = kTransActionBase + 7;
inline constexpr int32_t kAnalyze = kTransActionBase + 8;
inline constexpr int32_t kSave = kTransActionBase + 9;
inline constexpr int32_t kRecycle2 = kTransActionBase + 10;
inline constexpr int32_t kSync = kTransActionBase + 11;
inline constexpr int32_t kEncrypted = kTransActionBase + 12;
inline constexpr int32_t kDate = kTransActionBase + 13;
inline constexpr int32_t kTransActionCount = 14;

// File-type icons of the system are registered from here on, in the order first asked for.
inline constexpr int32_t kFirstFileTypeIcon = 32;

// ---- destination pictures (first column of a destination root) ----
namespace Nw {
inline constexpr int32_t kPcOffline = 0;
inline constexpr int32_t kPcOnline = 1;
inline constexpr int32_t kLocalDes = 5;
inline constexpr int32_t kCount = 6;
}  // namespace Nw

// The check mark of the chosen entry of a computer-filter menu.
inline constexpr int32_t kMenuCheck = 3;

}  // namespace stow::ui::ImageIndex

namespace stow::ui {

// The named pictures under the names the lookups use.
namespace MyShellIconUtil {
constexpr int32_t getFileIcon() { return ImageIndex::kFileIcon; }
constexpr int32_t getFolderIcon() { return ImageIndex::kFolderIcon; }
constexpr int32_t getFolderExpandIcon() { return ImageIndex::kFolderExpandIcon; }
constexpr int32_t getSystemIcon() { return ImageIndex::kSystemIcon; }
constexpr int32_t getSmallThenIcon() { return ImageIndex::kSmallThenIcon; }
constexpr int32_t getBigThenIcon() { return ImageIndex::kBigThenIcon; }
}  // namespace MyShellIconUtil

namespace MyShellBackupStatusIconUtil {
constexpr int32_t getFileIncompleted() { return ImageIndex::kFileIncompleted; }
constexpr int32_t getFilePartcompleted() { return ImageIndex::kFilePartcompleted; }
constexpr int32_t getFilecompleted() { return ImageIndex::kFilecompleted; }
}  // namespace MyShellBackupStatusIconUtil

namespace MyShellTransActionIconUtil {
constexpr int32_t getWaiting() { return ImageIndex::kWaiting; }
constexpr int32_t getDownLoading() { return ImageIndex::kDownLoading; }
constexpr int32_t getLoaded() { return ImageIndex::kLoaded; }
constexpr int32_t getLoadedError() { return ImageIndex::kLoadedError; }
constexpr int32_t getRecycle() { return ImageIndex::kRecycle; }
constexpr int32_t getCopyFile() { return ImageIndex::kCopyFile; }
constexpr int32_t getDisable() { return ImageIndex::kDisable; }
constexpr int32_t getUpLoading() { return ImageIndex::kUpLoading; }
constexpr int32_t getAnalyze() { return ImageIndex::kAnalyze; }
constexpr int32_t getSave() { return ImageIndex::kSave; }
constexpr int32_t getRecycle2() { return ImageIndex::kRecycle2; }
constexpr int32_t getSync() { return ImageIndex::kSync; }
constexpr int32_t getEncrypted() { return ImageIndex::kEncrypted; }
constexpr int32_t getDate() { return ImageIndex::kDate; }
}  // namespace MyShellTransActionIconUtil

}  // namespace stow::ui
