/*
 * Works out where restored files are written, mostly by cutting and joining path strings.
 * SetRestoreTargets drives the process: it drops entries with unusable names, groups the rest by
 * parent folder, asks through a callback and stores each answer in the list. The proposal and
 * browse functions supply candidate paths from the mounts, the home folder and the backed-up path.
 * Names are checked with IsSafeRestoreName before they are joined to a folder, and that order has
 * to be kept.
 */
#include "faces/restore_targets.h"

#include <unistd.h>

#include <filesystem>

#include "core/my_file_path.h"
#include "core/my_hard_disk.h"
#include "core/password_suffix.h"

namespace stow::ui {

namespace {

// The name an entry keeps below a chosen folder: a deleted edition's marker cut, unless
// that leaves a name that must not become a path part.
std::string NameBelowFolder(const std::string& RestorePath, bool IsDeleted) {
  // The result may still be a refused name when the plain name is one; getFileSavePath checks it
  // afterwards and SetRestoreTargets removes such entries beforehand.
  const std::string plain = getRestoreName(RestorePath);
  if (!IsDeleted) return plain;
  const std::string cut = core::MyFilePath::getRecycleShowName(plain);
  return IsSafeRestoreName(cut) ? cut : plain;
}
constexpr char kRestoreFolder[] = "Stowhaven.Restore/";
}  // namespace

bool getIsPasswordMatch(const std::string& Password, const std::string& PasswordMD5) {
  // An empty password is refused before hashing, so it fails even against the digest of an empty
  // text.
  return !Password.empty() && core::MyEncrypt::EncodeMD5String(Password) == PasswordMD5;
}

bool IsSafeRestoreName(const std::string& Name) {
  // The dot names would point at the folder itself or its parent, and a slash would add further
  // path levels.
  if (Name.empty() || Name == "." || Name == "..") return false;
  return Name.find('/') == std::string::npos && Name.find('\0') == std::string::npos;
}

std::string getRestoreName(const std::string& Path) {
  // A path ending in "/" gives an empty name, which IsSafeRestoreName then refuses.
  size_t slash = Path.rfind('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

std::string getParentPath(const std::string& Path) {
  size_t slash = Path.rfind('/');
  if (slash == std::string::npos) return {};
  // The root is kept for "/x", since cutting at position 0 would leave an empty string, the result
  // for a name without any folder.
  if (slash == 0) return "/";
  return Path.substr(0, slash);
}

std::vector<TMountInfo> ReadMountList() {
  std::vector<TMountInfo> out;
  for (const std::string& path : core::MyHardDisk::getAllHardDisk()) {
    TMountInfo m;
    m.Path = path;
    m.FreeSize = core::MyHardDisk::getHardDiskFreeSize(path);
    // The access call tests the real user id of the process and changes nothing on the disk.
    m.IsWritable = ::access(path.c_str(), W_OK) == 0;
    out.push_back(std::move(m));
  }
  return out;
}

std::string getRestoreRoot(const std::vector<TMountInfo>& Mounts, const std::string& Home) {
  const TMountInfo* best = nullptr;
  for (const TMountInfo& m : Mounts) {
    if (!m.IsWritable || m.Path.empty()) continue;
    // The strict comparison keeps the earlier mount when two have equal free space.
    if (!best || m.FreeSize > best->FreeSize) best = &m;
  }
  return best ? best->Path : Home;
}

std::vector<std::string> getRestoreToProposals(const std::string& RestorePath,
                                               const std::vector<TMountInfo>& Mounts, const std::string& Home) {
  // The root is used as a bare prefix below, so it needs the trailing separator that getPath is
  // relied on to supply.
  std::string root = core::MyFilePath::getPath(getRestoreRoot(Mounts, Home));
  std::vector<std::string> out;
  // With root "/mnt/big/", "/data/a.txt" is proposed unchanged, while "docs/a.txt" becomes
  // "/mnt/big/docs/a.txt". An empty path gives no proposal at all.
  if (!RestorePath.empty() && RestorePath[0] == '/') {
    out.push_back(RestorePath);
  } else if (!RestorePath.empty()) {
    out.push_back(root + RestorePath);
  }
  std::string name = getRestoreName(RestorePath);
  if (IsSafeRestoreName(name)) out.push_back(root + kRestoreFolder + name);
  return out;
}

std::string getBrowseRestoreTo(const std::string& Folder, const std::string& RestorePath, bool IsFile) {
  if (!IsFile) return Folder;
  std::string name = getRestoreName(RestorePath);
  if (!IsSafeRestoreName(name)) return {};
  return core::MyFilePath::getPath(Folder) + name;
}

std::string getFileSavePath(const std::string& Target, const std::string& RestorePath, bool IsDeleted) {
  std::error_code ec;
  // The error_code form does not throw on a file system error; a target that cannot be examined
  // counts as no folder and is returned as given.
  if (!std::filesystem::is_directory(Target, ec)) return Target;
  const std::string name = NameBelowFolder(RestorePath, IsDeleted);
  return IsSafeRestoreName(name) ? core::MyFilePath::getPath(Target) + name : std::string();
}

bool SetRestoreTargets(TRestoreDownList& List, const std::string& OwnerName, const std::string& RestoreFromName,
                       const TAskRestoreTo& Ask) {
  // This runs before any index is taken, because erasing would shift the positions kept in group.
  std::erase_if(List, [](const TRestoreDownInfo& e) { return !IsSafeRestoreName(getRestoreName(e.RestorePath)); });
  for (size_t i = 0; i < List.size(); ++i) {
    if (!List[i].SavePath.empty()) continue;
    std::string parent = getParentPath(List[i].RestorePath);
    std::vector<size_t> group;
    // The scan can start at i, since earlier entries already have a target. For "/a/x", "/b/y",
    // "/a/z" the first pass takes entries 0 and 2 together, the second asks for "/b/y" alone and
    // the third is skipped.
    for (size_t j = i; j < List.size(); ++j) {
      if (List[j].SavePath.empty() && getParentPath(List[j].RestorePath) == parent) group.push_back(j);
    }
    TShowResotreParams params;
    params.OwnerPcName = OwnerName;
    params.RestoreFromName = RestoreFromName;
    if (group.size() < 2) {
      params.RestorePath = List[i].RestorePath;
      params.IsFile = List[i].IsFile;
      params.IsDeleted = List[i].IsDeleted;
      std::string answer = Ask(params, {});
      if (answer.empty()) return false;
      // Only a file may land inside an existing folder under its own name; for a folder the answer
      // is already the full target.
      if (List[i].IsFile) answer = getFileSavePath(answer, List[i].RestorePath, List[i].IsDeleted);
      if (answer.empty()) return false;
      List[i].SetSavePath(answer);
      continue;
    }
    params.RestorePath = parent;
    std::vector<std::string> children;
    for (size_t j : group) {
      // The name is safe to join with "|" only as far as the receiver splits at the last one,
      // since a name may contain that character itself.
      children.push_back(getRestoreName(List[j].RestorePath) + "|" + (List[j].IsFile ? "-1" : "0"));
    }
    std::string answer = Ask(params, children);
    if (answer.empty()) return false;
    for (size_t j : group)
      List[j].SetSavePath(core::MyFilePath::getPath(answer) + NameBelowFolder(List[j].RestorePath, List[j].IsDeleted));
  }
  return true;
}

}  // namespace stow::ui
