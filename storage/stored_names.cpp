/*
 * Locates a stored item on disk and has its names marked through transfer::EntryNamesUtil. A
 * source path is first matched to the registered item that holds it, or else stands for itself,
 * and is then turned into a live and a recycled path below the owner's folder. Whether the item is
 * encrypted comes from the registry if it is listed there, and otherwise from a look at its file
 * names.
 */
#include "storage/stored_names.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "core/daily_log.h"
#include "core/my_file_path.h"
#include "core/safe_path.h"
#include "storage/cloud_registry.h"
#include "transfer/entry_names.h"
#include "transfer/local_copy.h"

namespace stow::storage::StoredNamesUtil {

namespace {
namespace fs = std::filesystem;

// Gives nothing when JoinBeneath refuses the path, so callers test the result before use. With
// Recycle, "a/b" becomes "a/b" below the recycled folder, still inside the same owner's folder.
std::optional<std::string> StoredPath(const std::string& CloudPath, const std::string& OwnerID,
                                      const std::string& Path, bool Recycle) {
  std::string rel = core::MyFilePath::getDownloadPath(Path);
  if (Recycle) rel = std::string(core::MyFilePath::kRecycledFolder) + "/" + rel;
  return core::JoinBeneath(core::MyFilePath::getCloudPcPath(CloudPath, OwnerID), rel);
}

// lstat does not follow links, so a link to a folder gives false, as a missing path does.
bool IsFolderAt(const std::string& Path) {
  struct stat st;
  return ::lstat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether every file stored below |Folder| (copies in progress aside) ends with one
// encryption suffix: how an earlier build's item that no completed run registered tells
// that it is encrypted. A plain item whose files all end so, one of them in a mark before
// it, is not a thing people make.
bool LooksEncrypted(const std::string& Folder) {
  std::string suffix;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(Folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // is_regular_file follows links, so links are ruled out first; folders are skipped too, but
    // the walk still goes into them.
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    const std::string name = it->path().filename().string();
    if (name.ends_with(transfer::CopyFileUtil::kPartialSuffix)) continue;
    const size_t size = core::MyFilePath::getEncryptSuffixSize(name);
    if (size == 0) return false;
    // The first file that counts sets the suffix, and each later one has to end with the same.
    if (suffix.empty()) suffix = name.substr(name.size() - size);
    if (!name.ends_with(suffix)) return false;
  }
  // A walk that broke off, or one that met no file to judge by, gives false: the item then passes
  // as plain.
  return !ec && !suffix.empty();
}

bool IsWithin(const std::string& Path, const std::string& Item) {
  // When Path is shorter than the prefix, compare looks at what there is and finds a difference,
  // so this gives false and does not throw.
  return Path == Item || Path.compare(0, core::MyFilePath::getPath(Item).size(), core::MyFilePath::getPath(Item)) == 0;
}

}  // namespace

bool EnsureItemNames(const std::string& CloudPath, const std::string& OwnerID, const std::string& Path) {
  if (!core::IsValidPcId(OwnerID) || Path.empty()) return false;
  std::string root = Path;
  // Empty means that no registered item holds the path, which is different from false, a
  // registered item that is plain.
  std::optional<bool> encrypted;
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
  const std::string top = core::MyFilePath::getCloudPcPath(CloudPath, OwnerID);
  // A folder already marked gives false here without a walk through its files; only an unmarked
  // one is searched for suffixes.
  if (!encrypted) encrypted = !transfer::EntryNamesUtil::ReadIsMarked(top, *live) && LooksEncrypted(*live);
  const std::optional<std::string> recycle = StoredPath(CloudPath, OwnerID, root, true);
  // If no recycled path could be built, an empty string goes in and the live folder is still
  // handled.
  if (transfer::EntryNamesUtil::EnsureMarked(top, *live, recycle ? *recycle : std::string(), *encrypted))
    return true;
  core::WriteLog("Error   The names an earlier build stored could not take their marks: " + OwnerID + " " + root);
  return false;
}

// The result for one item is not looked at, so an item that fails does not keep the later ones
// from their turn.
void EnsureAllItemNames() {
  for (const std::string& cloud_path : MyCloudInfoReadUtil::ReadCloudPathList())
    for (const std::string& owner : MyCloudInfoReadUtil::ReadCloudOwnerList(cloud_path))
      for (const auto& item : MyCloudInfoReadUtil::ReadCloudOwnerBackupPathList(cloud_path, owner))
        if (!item->IsFile) EnsureItemNames(cloud_path, owner, item->BackupPath);
}

}  // namespace stow::storage::StoredNamesUtil
