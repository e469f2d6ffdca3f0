/*
 * Gives the program a data folder it can write to, removes folder trees along with the folders a
 * deletion leaves empty, and passes user prompts on to Dispatcher(). A writer's check runs from
 * ConfirmWriteFile through folder creation and a permission test to, if needed, one repair and a
 * second test. Deletion works on open folder descriptors, while the climb through emptied parents
 * compares normalized path text. The only state kept here is the atomic repair flag, which limits
 * logging. Failures, including caught exceptions, come back as false or are dropped, so callers
 * must check the results they depend on.
 */
#include "core/app_data.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "core/daily_log.h"
#include "core/main_thread.h"
#include "core/my_file_path.h"
#include "core/settings.h"

namespace stow::core {
namespace {

// While this is true, a failed ConfirmWriteFile still returns false but writes no log line.
std::atomic<bool> g_repair_requested{false};

// Deeper trees are left in place rather than holding a descriptor per level without bound.
constexpr int kMaxDeleteDepth = 256;

// At least one character is kept, so "/a/b//" becomes "/a/b" while "/" stays "/".
std::string StripTrailingSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Works on the text alone: "/a/b/" gives "/a", "/a" gives "/", and a bare name such as "a" gives
// ".".
std::string ParentOf(const std::string& path) {
  std::string p = StripTrailingSlashes(path);
  auto pos = p.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return p.substr(0, pos);
}

// mkdir -p; new folders are owner-only.
bool MakeFolders(const std::string& path) {
  std::string p = StripTrailingSlashes(path);
  if (p.empty()) return false;
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = ParentOf(p);
  // "/" and "." are their own parents, so this comparison is what ends the recursion.
  if (parent != p && !MakeFolders(parent)) return false;
  if (::mkdir(p.c_str(), 0700) == 0) return true;
  // Another thread or process may create the folder between the stat and the mkdir; that counts as
  // success provided a folder is what now exists.
  return errno == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Deletes everything inside the open folder |dirfd| (closed here); true when it is empty
// afterwards.
bool DeleteContents(int dirfd, int depth) {
  // From here the stream owns dirfd, and closedir closes it. Only when fdopendir fails must the
  // descriptor be closed by hand.
  DIR* d = ::fdopendir(dirfd);
  if (!d) {
    ::close(dirfd);
    return false;
  }
  // An entry that cannot be removed clears this flag without ending the loop, so its siblings are
  // still deleted.
  bool all = true;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // Without AT_SYMLINK_NOFOLLOW a link to a folder would look like a folder here and not be
    // unlinked as a link.
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      all = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      bool emptied = false;
      if (depth < kMaxDeleteDepth) {
        // O_NOFOLLOW: a folder swapped for a link since the stat is not entered.
        int sub = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) emptied = DeleteContents(sub, depth + 1);
      }
      if (!emptied || ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0) all = false;
    } else if (S_ISLNK(st.st_mode) || (st.st_mode & S_IWUSR) != 0) {
      if (::unlinkat(dirfd, name.c_str(), 0) != 0) all = false;
    } else {
      // A read-only file stays, as it did where read-only files could not be deleted.
      all = false;
    }
  }
  ::closedir(d);
  return all;
}

// Strictly below: a path equal to root gives false. The separator test keeps "/a/bc" from counting
// as below "/a/b", since the character at index 4 is "c". Root "/" is exempt because it already
// ends in the separator.
bool IsBelow(const std::string& path, const std::string& root) {
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         (root == "/" || path[root.size()] == '/');
}

// IsBelow compares text, so dot parts must go first: "/r/../x" would otherwise seem to lie below
// "/r". "/a/./b/../c/" becomes "/a/c". The disk is not consulted, so links are not resolved.
std::string Normal(const std::string& p) {
  std::string n = std::filesystem::path(p).lexically_normal().string();
  return StripTrailingSlashes(n);
}

// An exception from the dispatcher becomes false, which a confirmation's caller reads as No.
bool Show(MessageKind kind, const std::string& caption, const std::string& text) {
  try {
    return Dispatcher()->ShowMessage(kind, caption, text);
  } catch (...) {
    return false;
  }
}

bool PickFolder(const std::string& title, const std::string& initial, std::string* out) {
  try {
    return Dispatcher()->SelectFolder(title, initial, out);
  } catch (...) {
    return false;
  }
}

}  // namespace

namespace MyAppDataUtil {

std::string getPath() {
  std::string dir;
  try {
    dir = Settings().data_dir;
    // The result is ignored: the path is returned even when the folder could not be made.
    MakeFolders(dir);
  } catch (...) {
  }
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

bool ConfirmWriteFile(const std::string& Path) {
  try {
    const std::string folder = ParentOf(Path);
    if (!MakeFolders(folder)) return false;
    struct stat st;
    // Looked up once and used by both tests below; only the permissions are read again after the
    // repair.
    const bool file_exists = ::lstat(Path.c_str(), &st) == 0;
    auto writable = [&] { return !MyFilePath::ReadIsReadOnly(folder) && !(file_exists && MyFilePath::ReadIsReadOnly(Path)); };
    if (writable()) return true;
    // The repair covers the data folder tree only, so a Path elsewhere gains nothing from it.
    SetAppDataModify();
    if (writable()) return true;
    // exchange sets the flag and returns its old value in one step, so of several threads failing
    // at once only the one that saw false logs.
    if (!g_repair_requested.exchange(true)) {
      WriteLog("Cannot make the data folder writable: " + Path);
    }
    return false;
  } catch (...) {
    return false;
  }
}

void SetAppDataModify() {
  try {
    MyFilePath::SetFolderNotReadOnly(StripTrailingSlashes(getPath()));
  } catch (...) {
  }
}

bool getRepairRequested() { return g_repair_requested.load(); }
void SetRepairRequested(bool Value) { g_repair_requested.store(Value); }

}  // namespace MyAppDataUtil

namespace MyIniFile {
// Asking for this path also tries to create the data folder, through getPath.
std::string getIniFilePath() { return MyAppDataUtil::getPath() + kFileName; }
bool ConfirmWriteIni() { return MyAppDataUtil::ConfirmWriteFile(getIniFilePath()); }
}  // namespace MyIniFile

namespace MyHideFile {
void Hide(const std::string&) {}
}  // namespace MyHideFile

namespace MyFolderDelete {

bool DeleteDir(const std::string& sDirectory) {
  try {
    // With a trailing slash lstat would follow a link to its folder, and the link check below
    // would miss it.
    std::string dir = StripTrailingSlashes(sDirectory);
    if (dir.empty()) return false;
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      // A link to a folder: remove the link, never what it points at.
      struct stat target;
      // A link to a file, or one whose target is missing, is refused and left in place.
      if (::stat(dir.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return false;
      return ::unlink(dir.c_str()) == 0;
    }
    if (!S_ISDIR(st.st_mode)) return false;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The result is not needed, because rmdir succeeds only on an empty folder and so decides the
    // outcome.
    if (fd >= 0) DeleteContents(fd, 0);
    return ::rmdir(dir.c_str()) == 0;
  } catch (...) {
    return false;
  }
}

bool FileDelete(const std::string& FilePath, const std::string& RootPath) {
  try {
    struct stat st;
    if (::lstat(FilePath.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    bool ok = ::unlink(FilePath.c_str()) == 0;
    // Runs even when the unlink failed; a file still present keeps its folder occupied, which
    // stops the climb at once.
    RemoveParentFolder(FilePath, RootPath);
    return ok;
  } catch (...) {
    return false;
  }
}

void RemoveParentFolder(const std::string& FilePathPath, const std::string& RootPath) {
  try {
    if (RootPath.empty() || FilePathPath.empty()) return;
    const std::string root = Normal(RootPath);
    std::string folder = ParentOf(Normal(FilePathPath));
    // For "/r/a/b/f" with root "/r" this removes "/r/a/b", then "/r/a", and ends at "/r", which is
    // not below itself.
    while (IsBelow(folder, root)) {
      if (IsExistChild(folder)) return;
      // rmdir refuses a folder that gained an entry after the check above, so a file created
      // meanwhile survives.
      if (::rmdir(folder.c_str()) != 0) return;
      folder = ParentOf(folder);
    }
  } catch (...) {
  }
}

bool IsExistChild(const std::string& FolderPath) {
  DIR* d = ::opendir(FolderPath.c_str());
  if (!d) {
    struct stat st;
    // Unreadable but there: report it as occupied so that nobody removes it as empty.
    return ::stat(FolderPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  bool any = false;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") {
      any = true;
      break;
    }
  }
  ::closedir(d);
  return any;
}

}  // namespace MyFolderDelete

namespace MyMessageBox {
void ShowError(const std::string& ShowStr) { Show(MessageKind::kError, "Error", ShowStr); }
void ShowError(TWindowHandle, const std::string& ShowStr) { ShowError(ShowStr); }
void ShowErrorTop(const std::string& ShowStr) { Show(MessageKind::kErrorTop, "Error", ShowStr); }
void ShowWarnning(const std::string& ShowStr) { Show(MessageKind::kWarning, "Warning", ShowStr); }
void ShowWarnning(TWindowHandle, const std::string& ShowStr) { ShowWarnning(ShowStr); }
void ShowOk(const std::string& ShowStr) { Show(MessageKind::kOk, "OK", ShowStr); }
void ShowOk(TWindowHandle, const std::string& ShowStr) { ShowOk(ShowStr); }
bool ShowConfirm(const std::string& ShowStr) { return Show(MessageKind::kConfirm, "Confirm", ShowStr); }
bool ShowRemoveComfirm() { return ShowConfirm("Are you sure to remove?"); }
bool ShowClearComfirm() { return ShowConfirm("Are you sure to clear all success records?"); }
}  // namespace MyMessageBox

namespace MyMessageHint {
void ShowError(TWindowHandle Handle, const std::string& HintStr) { MyMessageBox::ShowError(Handle, HintStr); }
void ShowOk(TWindowHandle Handle, const std::string& HintStr) { MyMessageBox::ShowOk(Handle, HintStr); }
void ShowWarnning(TWindowHandle Handle, const std::string& HintStr) { MyMessageBox::ShowWarnning(Handle, HintStr); }
}  // namespace MyMessageHint

namespace MySelectFolderDialog {

bool Select(const std::string& ShowStr, const std::string& IniPath, std::string& OutPath) {
  // IniPath and OutPath must be different strings, since clearing a shared one would also lose the
  // starting folder.
  OutPath.clear();
  std::string chosen;
  if (!PickFolder(ShowStr, IniPath, &chosen)) return false;
  OutPath = chosen;
  return true;
}

bool Select(const std::string& ShowStr, const std::string& IniPath, TWindowHandle, std::string& OutPath) {
  return Select(ShowStr, IniPath, OutPath);
}

bool SelectNetPc(const std::string& ShowStr, std::string& OutPath) {
  std::string start;
  try {
    start = MyFilePath::getNetworkPcPath();
  } catch (...) {
  }
  // If the lookup threw, start is empty and the picker is still opened.
  return Select(ShowStr, start, OutPath);
}

bool SelectNormal(const std::string& ShowStr, const std::string& IniPath, std::string& OutPath) {
  // The picker fills a local string because OutPath may be serving as the starting folder and must
  // survive a cancel.
  std::string chosen;
  if (!PickFolder(ShowStr, OutPath.empty() ? IniPath : OutPath, &chosen)) return false;
  OutPath = chosen;
  return true;
}

}  // namespace MySelectFolderDialog

}  // namespace stow::core
