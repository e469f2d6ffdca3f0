#include "storage/stored_names.h"

#include <sys/stat.h>

#include <optional>

#include "core/daily_log.h"
#include "core/my_file_path.h"
#include "core/safe_path.h"
#include "storage/cloud_registry.h"
#include "transfer/entry_names.h"

namespace stow::storage::StoredNamesUtil {

namespace {

std::optional<std::string> StoredPath(const std::string& CloudPath, const std::string& OwnerID,
                                      const std::string& Path, bool Recycle) {
  std::string rel = core::MyFilePath::getDownloadPath(Path);
  if (Recycle) rel = std::string(core::MyFilePath::kRecycledFolder) + "/" + rel;
  return core::JoinBeneath(core::MyFilePath::getCloudPcPath(CloudPath, OwnerID), rel);
}

bool IsFolderAt(const std::string& Path) {
  struct stat st;
  return ::lstat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsWithin(const std::string& Path, const std::string& Item) {
  return Path == Item || Path.compare(0, core::MyFilePath::getPath(Item).size(), core::MyFilePath::getPath(Item)) == 0;
}

}  // namespace

bool EnsureItemNames(const std::string& CloudPath, const std::string& OwnerID, const std::string& Path) {
  if (!core::IsValidPcId(OwnerID) || Path.empty()) return false;
  std::string root = Path;
  bool encrypted = false;
  for (const auto& item : MyCloudInfoReadUtil::ReadCloudOwnerBackupPathList(CloudPath, OwnerID)) {
    if (!IsWithin(Path, item->BackupPath)) continue;
    if (item->IsFile) return true;
    root = item->BackupPath;
    encrypted = item->IsEncrypted;
    break;
  }
  const std::optional<std::string> live = StoredPath(CloudPath, OwnerID, root, false);
  if (!live) return false;
  if (!IsFolderAt(*live)) return true;
  const std::optional<std::string> recycle = StoredPath(CloudPath, OwnerID, root, true);
  if (transfer::EntryNamesUtil::EnsureMarked(core::MyFilePath::getCloudPcPath(CloudPath, OwnerID), *live,
                                             recycle ? *recycle : std::string(), encrypted))
    return true;
  core::WriteLog("Error   The names an earlier build stored could not take their marks: " + OwnerID + " " + root);
  return false;
}

void EnsureAllItemNames() {
  for (const std::string& cloud_path : MyCloudInfoReadUtil::ReadCloudPathList())
    for (const std::string& owner : MyCloudInfoReadUtil::ReadCloudOwnerList(cloud_path))
      for (const auto& item : MyCloudInfoReadUtil::ReadCloudOwnerBackupPathList(cloud_path, owner))
        if (!item->IsFile) EnsureItemNames(cloud_path, owner, item->BackupPath);
}

}  // namespace stow::storage::StoredNamesUtil
