/*
 * Deletes the unfinished transfer files that a removed restore job left at its save location.
 * RemoveJobPartials builds one handle, gives it the targets of the other jobs and then runs
 * Update, which either takes the single partial beside a file target or walks a folder target
 * through RemoveBelow. Both ways end in RemoveIfPartial, where name, file type, owner and the
 * other jobs' targets are checked before the unlink. The targets have to be set before Update,
 * since an empty list protects nothing.
 */
#include "restore/state/restore_partial.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/daily_log.h"
#include "transfer/local_copy.h"

namespace stow::restore {

namespace {

// "/data/out//" becomes "/data/out", while "/" stays, so two spellings of a folder compare equal
// as plain strings.
std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// |path| is |root| or lies below it.
bool IsSameOrBelow(const std::string& path, const std::string& root) {
  // An empty root would give the prefix "/" below and so match every absolute path.
  if (root.empty()) return false;
  if (path == root) return true;
  // The closing slash keeps "/data/outer" from counting as below "/data/out".
  const std::string prefix = root == "/" ? root : root + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? folder + name : folder + "/" + name;
}

}  // namespace

TRestorePartialRemoveHandle::TRestorePartialRemoveHandle(std::string save_path, bool is_file)
    : SavePath(Trimmed(std::move(save_path))), IsFile(is_file) {}

bool TRestorePartialRemoveHandle::getIsOthersAbove(const std::string& Folder) const {
  for (const auto& t : OtherTargets)
    if (!t.IsFile && IsSameOrBelow(Folder, Trimmed(t.SavePath))) return true;
  return false;
}

bool TRestorePartialRemoveHandle::getIsOtherFolder(const std::string& Folder) const {
  for (const auto& t : OtherTargets)
    if (!t.IsFile && Trimmed(t.SavePath) == Folder) return true;
  return false;
}

bool TRestorePartialRemoveHandle::getIsOtherPartial(const std::string& Path) const {
  for (const auto& t : OtherTargets)
    if (t.IsFile && transfer::CopyFileUtil::getPartialPath(Trimmed(t.SavePath)) == Path) return true;
  return false;
}

bool TRestorePartialRemoveHandle::RemoveIfPartial(int FolderFd, const std::string& Folder, const std::string& Name) {
  const std::string suffix = transfer::CopyFileUtil::kPartialSuffix;
  // A file whose whole name is the suffix has no target name in front of it and stays.
  if (Name.size() <= suffix.size() || !transfer::CopyFileUtil::getIsPartialName(Name)) return false;
  struct stat st;
  // A regular file of this user only: a link, or anything another user put there, stays.
  if (::fstatat(FolderFd, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid())
    return false;
  if (getIsOtherPartial(Join(Folder, Name))) return false;
  if (::unlinkat(FolderFd, Name.c_str(), 0) != 0) return false;
  ++RemovedCount;
  return true;
}

void TRestorePartialRemoveHandle::RemoveBelow(int FolderFd, const std::string& Folder, int Depth) {
  // closedir also closes the descriptor given to fdopendir, so the listing gets a duplicate and
  // FolderFd stays open for the calls below.
  const int list_fd = ::dup(FolderFd);
  if (list_fd < 0) return;
  DIR* dir = ::fdopendir(list_fd);
  if (!dir) {
    ::close(list_fd);
    return;
  }
  // Names are gathered first, so nothing is deleted while readdir runs and no stream stays open
  // during the recursion.
  std::vector<std::string> names, folders;
  while (dirent* e = ::readdir(dir)) {
    // Entries counts across the whole walk. Past the limit the names gathered so far are still
    // handled, but no further subfolder is entered.
    if (++Entries > kMaxEntries) break;
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(FolderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode))
      folders.push_back(name);
    else if (S_ISREG(st.st_mode))
      names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) RemoveIfPartial(FolderFd, Folder, name);
  if (Depth >= kMaxDepth) return;
  for (const std::string& name : folders) {
    if (Entries > kMaxEntries) return;
    const std::string path = Join(Folder, name);
    if (getIsOtherFolder(path)) continue;
    // O_NOFOLLOW: a folder swapped for a link meanwhile is not entered.
    const int fd = ::openat(FolderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    RemoveBelow(fd, path, Depth + 1);
    ::close(fd);
  }
}

void TRestorePartialRemoveHandle::Update() {
  if (SavePath.empty() || SavePath[0] != '/') return;
  if (IsFile) {
    if (SavePath == "/") return;
    // "/data/a.bin" gives "/data"; for "/a.bin" the slash is at 0 and substr would give an empty
    // path, hence the "/".
    const size_t slash = SavePath.rfind('/');
    const std::string folder = slash == 0 ? "/" : SavePath.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    const std::string partial = transfer::CopyFileUtil::getPartialPath(SavePath);
    RemoveIfPartial(fd, folder, partial.substr(partial.rfind('/') + 1));
    ::close(fd);
    return;
  }
  // Another job writing into this folder, or into one above it, may own what is there.
  if (getIsOthersAbove(SavePath)) return;
  const int fd = ::open(SavePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  RemoveBelow(fd, SavePath, 0);
  ::close(fd);
}

namespace RestorePartialUtil {

void RemoveJobPartials(const std::string& SavePath, bool IsFile) {
  try {
    TRestorePartialRemoveHandle handle(SavePath, IsFile);
    // The job must already be off the list: its own folder among the targets would make Update
    // remove nothing. If this read throws, nothing has been deleted yet.
    handle.SetOtherTargets(RestoreDownInfoReadUtil::ReadSaveTargets());
    handle.Update();
  } catch (const std::exception& e) {
    core::WriteLog("Remove partial files: " + std::string(e.what()));
  }
}

}  // namespace RestorePartialUtil

}  // namespace stow::restore
