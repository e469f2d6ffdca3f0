#pragma once
// The rules of the backup item dialog without its widgets: the options it remembers
// between uses, the source tree with its drive and special-folder roots, ticking a source
// path, the checks of "OK" and the options it hands back.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/backup_config.h"
#include "faces/path_tree.h"

namespace stow::core {
class TIniFile;
}

namespace stow::ui {

// The options offered when items are added. The password of the defaults is never
// remembered: it is not written to the settings file and a stored one is ignored.
struct TBackupParams {
  bool IsAutoSync = true;
  int32_t SyncType = 1;  // hours
  int32_t SyncValue = 1;
  bool IsBackupNow = true;
  bool IsSaveDeleted = true;
  int32_t SaveEdition = 5;
  bool IsEncrypted = false;
  std::string PasswrodHint;
};

namespace BackupItemSettings {
inline constexpr char kSection[] = "frmSelectBackupItem";
TBackupParams Read(const core::TIniFile& ini);
// "edtEncPassword" is written empty so that an older file loses its stored password.
void Write(core::TIniFile& ini, const TBackupParams& params);
}  // namespace BackupItemSettings

// The option controls of the "General" page as values.
struct TBackupItemOptions {
  bool ChkSyncTime = true;
  int32_t cbbSyncTime = 1;
  int32_t seSyncTime = 1;
  bool chkSyncBackupNow = true;
  bool chkIsEncrypt = false;
  std::string edtEncPassword;
  std::string edtEncPassword2;
  std::string edtEncPasswordHint;
  bool chkIsKeepDeleted = true;
  int32_t seKeepEditionCount = 5;

  static TBackupItemOptions FromParams(const TBackupParams& p);
  static TBackupItemOptions FromConfig(const core::TBackupConfigInfo& info);
  TBackupParams ToParams() const;
  // The options with no filters; no password while encryption is off.
  std::unique_ptr<core::TBackupConfigInfo> ToConfig() const;
};

// What "OK" found wrong, with the page to show; kNone lets the dialog close.
struct TOkCheck {
  enum TPage { kNone, kSelectFile, kGeneral, kSelectDes } Page = kNone;
  std::string Warning;
  bool ShowRequired = false;  // the two "(Required)" labels
};
// |AnyDesTicked|, when given, is checked right after the sources (the server's dialog,
// whose destinations are on a page of their own).
TOkCheck CheckOk(bool IsAddItem, bool AnySourceTicked, const TBackupItemOptions& o,
                 std::optional<bool> AnyDesTicked = std::nullopt);

// The source tree: drive roots first (in the order they were found, new ones after the
// others), then the special-folder roots, then roots for paths found under none of them.
class TSourceTree {
 public:
  TPathTree Tree;

  // Builds the roots; |Drives| are mount points, |OtherPaths| the special folders (desktop,
  // network folder, documents; empty or missing ones are skipped).
  void Build(const std::vector<std::string>& Drives, const std::vector<std::string>& OtherPaths);
  // The drive list changed: new drives are added after the last drive root, drives that
  // are gone lose their roots.
  void RefreshDrives(const std::vector<std::string>& Drives);
  const std::vector<std::string>& LastDriverList() const { return last_drives_; }
  const std::vector<std::string>& OtherPathList() const { return other_paths_; }

  // Ticks |Path|: from the special-folder roots when it is one of them or lies below one,
  // else from the first root; a path found nowhere becomes a new ticked root at the end.
  // Null only for an empty path.
  TPathNode* TickPath(const std::string& Path);

 private:
  size_t DriveRootCount() const;
  size_t FirstOtherRoot() const;
  void AddDriveRoot(size_t index, const std::string& Drive);

  std::vector<std::string> last_drives_;
  std::vector<std::string> other_paths_;
};

// Mount points worth offering: "/" and the mounts below /media, /mnt and /run/media.
std::vector<std::string> FilterDriveList(const std::vector<std::string>& MountPoints);

}  // namespace stow::ui
