#pragma once
// Where restored files go: the places the restore target dialog proposes, the targets of a
// group of chosen paths, the check of names that become part of a target, and the password
// check of the decrypt dialog. Plain functions; the dialogs and commands use them.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "faces/restore_select.h"

namespace stow::ui {

// Input of the restore target dialog (spelled so).
struct TShowResotreParams {
  std::string RestorePath;  // the backed-up path, or the folder whose children are listed
  std::string OwnerPcName;
  std::string RestoreFromName;
  bool IsFile = false;
  bool IsDeleted = false;  // carried, not used by the dialog
};

// Input of the decrypt dialog. PasswordMD5 is compared, never shown.
struct TDecryptParams {
  std::string RestorePath;
  std::string OwnerName;
  std::string RestoreFromName;
  std::string PasswordHint;
  std::string PasswordMD5;
  bool IsFile = false;
};

// The typed password's MD5 text equals the item's, exactly.
bool getIsPasswordMatch(const std::string& Password, const std::string& PasswordMD5);

// A name that may become the last part of a restore target: not empty, ".", "..", and
// without "/" or NUL. Names come from the computer that stores the backup.
bool IsSafeRestoreName(const std::string& Name);
// The last part of a backed-up path (after the last "/").
std::string getRestoreName(const std::string& Path);
// The path without its last part; "" for a name without "/", "/" for "/x".
std::string getParentPath(const std::string& Path);

// A mounted file system as the proposal sees it.
struct TMountInfo {
  std::string Path;
  int64_t FreeSize = 0;
  bool IsWritable = false;
};
// The mounts of this computer with free space and write access.
std::vector<TMountInfo> ReadMountList();

// The writable mount with the most free space; |Home| when none is writable.
std::string getRestoreRoot(const std::vector<TMountInfo>& Mounts, const std::string& Home);
// The two choices of the dialog, in order: the source's own place (a relative path is
// placed under the restore root), then the restore root, "Stowhaven.Restore/" and the
// name. A name that IsSafeRestoreName refuses gives no second choice.
std::vector<std::string> getRestoreToProposals(const std::string& RestorePath,
                                               const std::vector<TMountInfo>& Mounts, const std::string& Home);
// "Browse...": the picked folder, with the name of RestorePath below it for a file;
// empty when the name is refused.
std::string getBrowseRestoreTo(const std::string& Folder, const std::string& RestorePath, bool IsFile);

// The save path of a file restored to |Target|: a folder that exists receives the file
// under its own name (a deleted edition's marker cut); any other target is the file's new
// path itself. Empty when the name may not become a path part.
std::string getFileSavePath(const std::string& Target, const std::string& RestorePath, bool IsDeleted);

// One chosen path of a restore command and its target (spelled as the command's own
// record, distinct from the restore model's job record).
class TRestoreDownInfo {
 public:
  explicit TRestoreDownInfo(std::string RestorePath) : RestorePath(std::move(RestorePath)) {}
  void SetIsFile(bool IsFile) { this->IsFile = IsFile; }
  void SetDeletedInfo(bool IsDeleted, int32_t EditionNum) {
    this->IsDeleted = IsDeleted;
    this->EditionNum = EditionNum;
  }
  void SetSavePath(const std::string& SavePath) { this->SavePath = SavePath; }

  std::string RestorePath;
  bool IsFile = false;
  bool IsDeleted = false;
  int32_t EditionNum = 0;
  std::string SavePath;  // empty until a target is chosen
};
using TRestoreDownList = std::vector<TRestoreDownInfo>;

// The restore target dialog: the chosen path, empty when cancelled. ChildList is empty for
// a single path, else one "name|-1" (file) or "name|0" (folder) line per entry.
using TAskRestoreTo =
    std::function<std::string(const TShowResotreParams& Params, const std::vector<std::string>& ChildList)>;

// Chooses a target for every entry, in order. Entries of one parent folder that still have
// none are asked for together, once, for their parent (each then goes under the answer by
// its name, a deleted one's edition marker cut); a lone entry is asked for by itself.
// Entries whose name IsSafeRestoreName refuses are dropped first. False when an answer is
// empty (nothing is kept then).
bool SetRestoreTargets(TRestoreDownList& List, const std::string& OwnerName, const std::string& RestoreFromName,
                       const TAskRestoreTo& Ask);

}  // namespace stow::ui
