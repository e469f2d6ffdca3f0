/*
 * Carries backup options between the settings file, the dialog's values and a backup
 * configuration, checks them when the dialog is confirmed, and keeps the roots of the source tree.
 * TBackupItemOptions sits in the middle: it converts to and from both TBackupParams, the form kept
 * in the settings, and the configuration. The tree code shares last_drives_ and other_paths_,
 * which tell by path what kind of root an entry is. Build fills both lists, so it has to run
 * before RefreshDrives and TickPath, which find their positions in the tree through them.
 */
#include "faces/backup_item_dialog.h"

#include <algorithm>

#include "core/ini_file.h"

namespace stow::ui {

namespace BackupItemSettings {

TBackupParams Read(const core::TIniFile& ini) {
  TBackupParams p;
  p.IsAutoSync = ini.ReadBool(kSection, "ChkSyncTime", true);
  p.SyncType = ini.ReadInteger(kSection, "cbbSyncTime", 1);
  // An index outside 0 to 4 falls back to the default, so a stored 9 gives 1 and not 4. The two
  // quantities are clamped instead: 0 becomes 1 and 2000000 becomes 999999.
  if (p.SyncType < 0 || p.SyncType > 4) p.SyncType = 1;
  p.SyncValue = std::clamp(ini.ReadInteger(kSection, "seSyncTime", 1), 1, 999999);
  p.IsBackupNow = ini.ReadBool(kSection, "chkSyncBackupNow", true);
  p.IsSaveDeleted = ini.ReadBool(kSection, "chkIsKeepDeleted", true);
  p.SaveEdition = std::clamp(ini.ReadInteger(kSection, "seKeepEditionCount", 5), 1, 999999);
  p.IsEncrypted = ini.ReadBool(kSection, "chkIsEncrypt", false);
  p.PasswrodHint = ini.ReadString(kSection, "edtEncPasswordHint", "");
  return p;
}

void Write(core::TIniFile& ini, const TBackupParams& p) {
  ini.WriteBool(kSection, "ChkSyncTime", p.IsAutoSync);
  ini.WriteInteger(kSection, "cbbSyncTime", p.SyncType);
  ini.WriteInteger(kSection, "seSyncTime", p.SyncValue);
  ini.WriteBool(kSection, "chkSyncBackupNow", p.IsBackupNow);
  ini.WriteBool(kSection, "chkIsKeepDeleted", p.IsSaveDeleted);
  ini.WriteInteger(kSection, "seKeepEditionCount", p.SaveEdition);
  ini.WriteBool(kSection, "chkIsEncrypt", p.IsEncrypted);
  ini.WriteString(kSection, "edtEncPassword", "");
  ini.WriteString(kSection, "edtEncPasswordHint", p.PasswrodHint);
}

}  // namespace BackupItemSettings

// Both password fields stay empty, so when encryption was remembered as on, CheckOk refuses until
// a password is typed.
TBackupItemOptions TBackupItemOptions::FromParams(const TBackupParams& p) {
  TBackupItemOptions o;
  o.ChkSyncTime = p.IsAutoSync;
  o.cbbSyncTime = p.SyncType;
  o.seSyncTime = p.SyncValue;
  o.chkSyncBackupNow = p.IsBackupNow;
  o.chkIsKeepDeleted = p.IsSaveDeleted;
  o.seKeepEditionCount = p.SaveEdition;
  o.chkIsEncrypt = p.IsEncrypted;
  o.edtEncPasswordHint = p.PasswrodHint;
  return o;
}

TBackupItemOptions TBackupItemOptions::FromConfig(const core::TBackupConfigInfo& info) {
  TBackupItemOptions o;
  o.ChkSyncTime = info.IsAuctoSync;
  o.seSyncTime = info.SyncTimeValue;
  o.cbbSyncTime = info.SyncTimeType;
  o.chkSyncBackupNow = info.IsBackupupNow;
  o.chkIsEncrypt = info.IsEncrypt;
  // The same password fills both fields, so options that are left untouched pass the comparison in
  // CheckOk.
  o.edtEncPassword = info.Password;
  o.edtEncPassword2 = info.Password;
  o.edtEncPasswordHint = info.PasswordHint;
  o.chkIsKeepDeleted = info.IsKeepDeleted;
  o.seKeepEditionCount = info.KeepEditionCount;
  return o;
}

// TBackupParams has no place for a password, so both fields are dropped here and cannot reach
// Write.
TBackupParams TBackupItemOptions::ToParams() const {
  TBackupParams p;
  p.IsAutoSync = ChkSyncTime;
  p.SyncType = cbbSyncTime;
  p.SyncValue = seSyncTime;
  p.IsBackupNow = chkSyncBackupNow;
  p.IsSaveDeleted = chkIsKeepDeleted;
  p.SaveEdition = seKeepEditionCount;
  p.IsEncrypted = chkIsEncrypt;
  p.PasswrodHint = edtEncPasswordHint;
  return p;
}

std::unique_ptr<core::TBackupConfigInfo> TBackupItemOptions::ToConfig() const {
  auto info = std::make_unique<core::TBackupConfigInfo>();
  info->SetSyncInfo(ChkSyncTime, cbbSyncTime, seSyncTime);
  info->SetIsBackupNow(chkSyncBackupNow);
  // A password typed before encryption was switched off is replaced by an empty string, while the
  // hint is passed on either way.
  info->SetEncryptInfo(chkIsEncrypt, chkIsEncrypt ? edtEncPassword : std::string(), edtEncPasswordHint);
  info->SetDeleteInfo(chkIsKeepDeleted, seKeepEditionCount);
  return info;
}

// Stops at the first problem: sources, then destinations, then password. When an existing item is
// edited, IsAddItem is false and just the password rules apply.
TOkCheck CheckOk(bool IsAddItem, bool AnySourceTicked, const TBackupItemOptions& o, std::optional<bool> AnyDesTicked) {
  TOkCheck r;
  if (IsAddItem && !AnySourceTicked) {
    r.Page = TOkCheck::kSelectFile;
    r.Warning = "Please select backup Source.";
    return r;
  }
  // Without a value the destination check is skipped; a value of false is what fails it.
  if (IsAddItem && AnyDesTicked && !*AnyDesTicked) {
    r.Page = TOkCheck::kSelectDes;
    r.Warning = "Please select backup Destination.";
    return r;
  }
  if (o.chkIsEncrypt) {
    if (o.edtEncPassword.empty())
      r.Warning = "Please Input Password.";
    else if (o.edtEncPassword != o.edtEncPassword2)
      r.Warning = "Password and Retype Password are not matched";
    if (!r.Warning.empty()) {
      r.Page = TOkCheck::kGeneral;
      r.ShowRequired = true;
    }
  }
  return r;
}

namespace {
// "/home/ann/Desktop" gives "Desktop"; a path without a slash comes back whole, and one ending in
// a slash gives an empty string.
std::string LastPart(const std::string& Path) {
  size_t pos = Path.rfind('/');
  return pos == std::string::npos ? Path : Path.substr(pos + 1);
}
}  // namespace

// Counts from the front and stops at the first root that is not a known drive, which works because
// drive roots stand before all others. The result is also the index where the next drive root
// belongs.
size_t TSourceTree::DriveRootCount() const {
  size_t n = 0;
  for (const auto& r : Tree.Roots()) {
    if (std::find(last_drives_.begin(), last_drives_.end(), r->Data.FullPath) == last_drives_.end()) break;
    ++n;
  }
  return n;
}

size_t TSourceTree::FirstOtherRoot() const {
  const auto& roots = Tree.Roots();
  for (size_t i = 0; i < roots.size(); ++i)
    if (std::find(other_paths_.begin(), other_paths_.end(), roots[i]->Data.FullPath) != other_paths_.end())
      return i;
  // With no special-folder root in the tree this is one past the last root, so a search from here
  // has no roots to visit.
  return roots.size();
}

// Adds nothing when the path cannot be read or is not a folder. Callers learn this by comparing
// the number of roots before and after.
void TSourceTree::AddDriveRoot(size_t index, const std::string& Drive) {
  TPathEntry e;
  bool ok = Tree.ReadEntry ? Tree.ReadEntry(Drive, &e) : ReadPathEntry(Drive, &e);
  if (!ok || !e.IsFolder) return;
  Tree.InsertRoot(index, Drive, Drive);
}

void TSourceTree::Build(const std::vector<std::string>& Drives, const std::vector<std::string>& OtherPaths) {
  Tree.Clear();
  last_drives_.clear();
  other_paths_.clear();
  for (const auto& d : Drives) {
    if (std::find(last_drives_.begin(), last_drives_.end(), d) != last_drives_.end()) continue;
    size_t before = Tree.Roots().size();
    AddDriveRoot(before, d);
    // Recorded after the root exists, so a drive that was refused is not listed and RefreshDrives
    // will try it again.
    if (Tree.Roots().size() > before) last_drives_.push_back(d);
  }
  for (const auto& p : OtherPaths) {
    if (p.empty() || std::find(other_paths_.begin(), other_paths_.end(), p) != other_paths_.end()) continue;
    TPathEntry e;
    bool ok = Tree.ReadEntry ? Tree.ReadEntry(p, &e) : ReadPathEntry(p, &e);
    if (!ok || !e.IsFolder) continue;
    other_paths_.push_back(p);
    Tree.AddRoot(p, LastPart(p));
  }
  Tree.SkipPaths = other_paths_;
}

// Works on a copy of the old list: each drive still present is struck from it, and what remains at
// the end has gone. With roots "/", "/mnt/a", "Desktop" and new drives "/", "/media/b", the new
// root goes in at index 2, then "/mnt/a" is removed.
void TSourceTree::RefreshDrives(const std::vector<std::string>& Drives) {
  std::vector<std::string> old = last_drives_;
  std::vector<std::string> now;
  size_t insert_at = DriveRootCount();
  for (const auto& d : Drives) {
    if (std::find(now.begin(), now.end(), d) != now.end()) continue;
    auto it = std::find(old.begin(), old.end(), d);
    // A known drive keeps its root untouched, and with it the ticks below, and is not read again.
    if (it != old.end()) {
      old.erase(it);
      now.push_back(d);
      continue;
    }
    size_t before = Tree.Roots().size();
    AddDriveRoot(insert_at, d);
    if (Tree.Roots().size() > before) {
      now.push_back(d);
      ++insert_at;
    }
  }
  // Removal waits until the insertions are done, because deleting a drive root earlier would shift
  // the positions insert_at counts on.
  for (auto it = old.rbegin(); it != old.rend(); ++it) {
    for (const auto& r : Tree.Roots()) {
      if (r->Data.FullPath == *it) {
        Tree.DeleteRoot(r.get());
        // The deletion changes the list being walked, so the loop must end here.
        break;
      }
    }
  }
  // Drive roots are recognised by this list, so it keeps the tree's order.
  last_drives_.clear();
  for (const auto& r : Tree.Roots())
    if (std::find(now.begin(), now.end(), r->Data.FullPath) != now.end()) last_drives_.push_back(r->Data.FullPath);
}

TPathNode* TSourceTree::TickPath(const std::string& Path) {
  if (Path.empty()) return nullptr;
  size_t start = 0;
  // A special folder can also be reachable through a drive root such as "/", so for these paths
  // the search skips the drives and starts at the first special-folder root.
  for (const auto& o : other_paths_)
    if (Path == o || PathLiesBelow(Path, o)) start = FirstOtherRoot();
  if (TPathNode* n = Tree.TickExisting(start, Path)) return n;
  TPathEntry e;
  bool ok = Tree.ReadEntry ? Tree.ReadEntry(Path, &e) : ReadPathEntry(Path, &e);
  // The last part of a path ending in a slash, such as "/", would be empty anyway, so the name is
  // left blank.
  std::string display = Path.back() == '/' ? std::string() : LastPart(Path);
  TPathNode* n = Tree.AddRoot(Path, display);
  // An unreadable path still gets its ticked root, but as a plain file, so a source that is
  // currently missing stays in the selection.
  if (!ok) n->Data.IsFolder = false;
  Tree.SetCheck(n, TTriState::kChecked);
  return n;
}

// Keeps the incoming order and the first of any duplicates: "/", "/home", "/media/b", "/media/b"
// gives "/", "/media/b".
std::vector<std::string> FilterDriveList(const std::vector<std::string>& MountPoints) {
  std::vector<std::string> out;
  for (const auto& m : MountPoints) {
    bool keep = m == "/" || PathLiesBelow(m, "/media") || PathLiesBelow(m, "/mnt") || PathLiesBelow(m, "/run/media");
    if (keep && std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
  }
  return out;
}

}  // namespace stow::ui
