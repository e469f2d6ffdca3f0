#include "transfer/deleted_edition.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/app_data.h"
#include "core/daily_log.h"
#include "core/my_file_path.h"
#include "core/my_size.h"
#include "platform/env.h"
#include "transfer/local_copy.h"

namespace stow::transfer {
namespace fs = std::filesystem;

namespace {

// An entry of any kind (a dangling link too): what a no-replace rename would collide with.
bool EntryExists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Edition(const std::string& recycled, int32_t n) {
  return core::MyFilePath::getDeleteName(recycled, n);
}

// The equality rule on what is on the disk: equal sizes, times less than 5 seconds apart.
bool SameContent(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
  return core::MyDatetime::Equals(core::MyFileInfo::getFileLastWriteTime(a),
                                  core::MyFileInfo::getFileLastWriteTime(b));
}

bool ReportFailure(const std::string& what, const std::string& from, const std::string& to) {
  core::WriteLog("Error   " + what + ": " + from + " -> " + to + " (nothing was overwritten)");
  return false;
}

}  // namespace

namespace DeletedEditionUtil {
int32_t getEditionCount(const std::string& RecycledFilePath) {
  int32_t c = 0;
  while (EntryExists(Edition(RecycledFilePath, c + 1))) ++c;
  return c;
}
}  // namespace DeletedEditionUtil

// ---- TFileRecycleHandle ------------------------------------------------------------------

void TFileRecycleHandle::SetPathInfo(const std::string& Des, const std::string& Recycled) {
  DesFilePath = Des;
  RecycledFilePath = Recycled;
}

void TFileRecycleHandle::SetSaveDeletedEdition(int32_t Count) { SaveDeletedEdition = Count; }

bool TFileRecycleHandle::Update() {
  platform::Env* env = platform::CurrentEnv();
  if (!EntryExists(DesFilePath)) return true;  // nothing left to keep

  int32_t c = DeletedEditionUtil::getEditionCount(RecycledFilePath);
  for (int32_t n = 1; n <= c; ++n) {
    if (SameContent(Edition(RecycledFilePath, n), DesFilePath)) {
      // That content is already kept.
      if (env->RemoveFile(DesFilePath)) return true;
      return ReportFailure("Cannot delete a file whose content is kept", DesFilePath,
                           Edition(RecycledFilePath, n));
    }
  }

  const int32_t keep = std::max<int32_t>(1, SaveDeletedEdition);
  if (c >= keep) {
    for (int32_t n = keep; n <= c; ++n) env->RemoveFile(Edition(RecycledFilePath, n));
    c = keep - 1;
  }
  for (int32_t n = c; n >= 1; --n) {
    std::string from = Edition(RecycledFilePath, n), to = Edition(RecycledFilePath, n + 1);
    if (!env->RenameNoReplace(from, to)) return ReportFailure("Cannot shift an edition", from, to);
  }
  std::error_code ec;
  fs::create_directories(fs::path(RecycledFilePath).parent_path(), ec);
  std::string first = Edition(RecycledFilePath, 1);
  if (!env->RenameNoReplace(DesFilePath, first)) {
    return ReportFailure("Cannot keep a deleted edition", DesFilePath, first);
  }
  return true;
}

// ---- TFolderRecycleHandle ----------------------------------------------------------------

void TFolderRecycleHandle::SetPathInfo(const std::string& DesFolder, const std::string& RecycleFolder) {
  DesFolderPath = DesFolder;
  RecycleFolderPath = RecycleFolder;
}

void TFolderRecycleHandle::SetKeepEditionCount(int32_t Count) { KeepEditionCount = Count; }

bool TFolderRecycleHandle::Update() {
  std::error_code ec;
  fs::create_directories(RecycleFolderPath, ec);

  std::vector<std::string> names;
  if (DIR* dir = ::opendir(DesFolderPath.c_str())) {
    bool listed = true;
    for (;;) {
      errno = 0;
      dirent* e = ::readdir(dir);
      if (!e) {
        listed = errno == 0;
        break;
      }
      std::string name = e->d_name;
      // An unfinished copy is no content to keep; it goes with the folder.
      if (name != "." && name != ".." && !CopyFileUtil::getIsPartialName(name)) names.push_back(name);
    }
    ::closedir(dir);
    // A listing cut short by an error would let the folder go with entries never kept.
    if (!listed) return false;
  } else {
    // A folder that cannot be read is not empty: leave it.
    return !EntryExists(DesFolderPath);
  }

  bool allKept = true;
  for (const std::string& name : names) {
    std::string des = DesFolderPath + "/" + name;
    std::string recycled = RecycleFolderPath + "/" + name;
    struct stat st{};
    bool isFolder = ::lstat(des.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (isFolder) {
      TFolderRecycleHandle child;
      child.SetPathInfo(des, recycled);
      child.SetKeepEditionCount(KeepEditionCount);
      allKept = child.Update() && allKept;
    } else {
      TFileRecycleHandle file;
      file.SetPathInfo(des, recycled);
      file.SetSaveDeletedEdition(KeepEditionCount);
      allKept = file.Update() && allKept;
    }
  }
  // Deleting the tree now would lose what could not be kept; a later run tries again.
  if (!allKept) return false;
  return core::MyFolderDelete::DeleteDir(DesFolderPath);
}

}  // namespace stow::transfer
