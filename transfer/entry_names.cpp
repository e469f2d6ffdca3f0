#include "transfer/entry_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/daily_log.h"
#include "core/my_file_path.h"
#include "core/safe_path.h"
#include "platform/env.h"
#include "transfer/file_mode.h"
#include "transfer/local_copy.h"

namespace stow::transfer::EntryNamesUtil {

namespace {
namespace fs = std::filesystem;

std::mutex g_ensure_mu;

std::string Trimmed(std::string Path) {
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  return Path;
}

std::string ParentOf(const std::string& Path) {
  const size_t slash = Path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : Path.substr(0, slash);
}

// |Path| lies strictly below |Top|.
bool IsBelow(const std::string& Path, const std::string& Top) {
  const std::string top = Trimmed(Top);
  if (top == "/") return Path.size() > 1 && Path[0] == '/';
  return Path.size() > top.size() + 1 && Path.compare(0, top.size(), top) == 0 && Path[top.size()] == '/';
}

bool IsFolderAt(const std::string& Path) {
  struct stat st;
  return ::lstat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> ReadRecord(const std::string& Path, bool IsFolder) {
  const int fd = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (IsFolder ? O_DIRECTORY : O_NONBLOCK));
  if (fd < 0) return std::nullopt;
  std::optional<std::string> value = platform::CurrentEnv()->ReadFileRecord(fd, kEntryNamesRecord);
  ::close(fd);
  return value;
}

// The record of the nearest recorded folder from |Folder| up, below |Top|.
std::optional<std::string> FindRecord(const std::string& Top, const std::string& Folder) {
  for (std::string p = Trimmed(Folder); IsBelow(p, Top); p = ParentOf(p))
    if (IsFolderAt(p))
      if (std::optional<std::string> value = ReadRecord(p, true)) return value;
  return std::nullopt;
}

bool EndsWith(const std::string& s, std::string_view suffix) {
  return s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An earlier build's stored name that ends with a mark, in parts: the entry name less its
// mark, the mark, and what follows the entry name (encryption and edition suffixes).
struct TMarkedParts {
  std::string Stem, Mark, Tail;
};

std::optional<TMarkedParts> SplitMarked(const std::string& Name, bool IsEncrypt) {
  std::string base = Name;
  std::string tail;
  if (core::MyFilePath::getDeletedEdition(Name) > 0) {
    base = core::MyFilePath::getUndeleteName(Name);
    tail = Name.substr(base.size());
  }
  if (const size_t suffix = IsEncrypt ? core::MyFilePath::getEncryptSuffixSize(base) : 0; suffix > 0) {
    tail = base.substr(base.size() - suffix) + tail;
    base.resize(base.size() - suffix);
  }
  for (std::string_view mark : {std::string_view(core::MyFilePath::kLinkMark), std::string_view(core::MyFilePath::kFileMark)})
    if (EndsWith(base, mark)) return TMarkedParts{base.substr(0, base.size() - mark.size()), std::string(mark), tail};
  return std::nullopt;
}

// The names the file may take, in order: its marked form, then (where that is too long or
// taken, as by a folder of that name) the stem cut short enough for "~1" .. "~9" before the
// mark, each a name that reads as a file.
std::vector<std::string> MarkedNames(const TMarkedParts& Parts) {
  std::vector<std::string> out;
  const std::string after = Parts.Mark + core::MyFilePath::kFileMark + Parts.Tail;
  out.push_back(Parts.Stem + after);
  for (int k = 1; k <= 9; ++k) {
    const std::string tag = "~" + std::to_string(k);
    if (after.size() + tag.size() >= core::MyFilePath::kMaxNameBytes) break;
    const size_t room = core::MyFilePath::kMaxNameBytes - after.size() - tag.size();
    out.push_back(Parts.Stem.substr(0, std::min(room, Parts.Stem.size())) + tag + after);
  }
  return out;
}

// Whether a file's record says a renaming gave it the name |Name|: the record holds that name.
// An earlier form held only its length, which a name cut to the longest a folder takes
// shares with the name it had before: such a file is renamed once more, and stays a file.
bool IsRenamedRecord(const std::string& Record, const std::string& Name) {
  if (Record == Name) return true;
  return Record == std::to_string(Name.size()) && Name.size() < core::MyFilePath::kMaxNameBytes;
}

// Renames what needs it in |Folder| and below, folders already recorded aside. |Live| is
// the stored folder whose record counts: |Folder| itself, or for deleted editions the live
// folder they belong to (an item inside this one keeps its editions' names as they are).
bool MarkFolder(const std::string& Folder, const std::string& Live, bool IsEncrypt) {
  const int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  std::vector<std::string> folders;
  std::vector<std::string> files;
  while (dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) folders.emplace_back(name);
    else if (S_ISREG(st.st_mode) && !CopyFileUtil::getIsPartialName(name)) files.emplace_back(name);
  }
  ::closedir(dir);

  bool ok = true;
  for (const std::string& name : folders) {
    if (ReadRecord(Live + "/" + name, true) == std::optional<std::string>("1")) continue;
    ok = MarkFolder(Folder + "/" + name, Live + "/" + name, IsEncrypt) && ok;
  }
  // Longer names first: "a.qx_link.qx_file" makes room for the marked "a.qx_link".
  std::sort(files.begin(), files.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  platform::Env* env = platform::CurrentEnv();
  bool renamed = false;
  for (const std::string& name : files) {
    const std::optional<TMarkedParts> parts = SplitMarked(name, IsEncrypt);
    if (!parts) continue;
    const std::string from = Folder + "/" + name;
    // A file renamed by a renaming cut short keeps the name it was given.
    const std::optional<std::string> done = ReadRecord(from, false);
    if (done && IsRenamedRecord(*done, name)) continue;
    const std::vector<std::string> names = MarkedNames(*parts);
    bool placed = false;
    for (const std::string& to : names) {
      if (to.size() > core::MyFilePath::kMaxNameBytes) continue;
      if (!env->WriteFileRecord(from, kEntryNamesRecord, to)) break;
      if (env->RenameNoReplace(from, Folder + "/" + to)) {
        placed = true;
        renamed = true;
        if (to != names.front())
          core::WriteLog("A stored name of an earlier build could not take its mark (too long, or taken) and is kept as \"" +
                         to + "\": " + from);
        break;
      }
      if (errno != EEXIST) break;
    }
    if (!placed) {
      core::WriteLog("Error   A stored name of an earlier build could not take its mark: " + from);
      ok = false;
    }
  }
  if (renamed && !env->SyncDir(Folder)) ok = false;
  return ok;
}

// False only where the file system keeps records and this one could not be kept.
bool WriteRecord(const std::string& Folder, const char* Value) {
  platform::Env* env = platform::CurrentEnv();
  if (env->WriteFileRecord(Folder, kEntryNamesRecord, std::string(Value))) return env->SyncDir(Folder);
  return !env->KeepsFileRecords(Folder);
}

}  // namespace

bool ReadIsMarked(const std::string& Top, const std::string& Folder) {
  if (FindRecord(Top, Folder)) return true;
  return !platform::CurrentEnv()->KeepsFileRecords(Top);
}

bool EnsureMarked(const std::string& Top, const std::string& Root, const std::string& RecycleRoot, bool IsEncrypt) {
  std::lock_guard<std::mutex> lock(g_ensure_mu);
  const std::string root = Trimmed(Root);
  if (!IsBelow(root, Top)) return false;
  // Never through a link on the way: a renaming must not reach a folder outside.
  const std::string top = Trimmed(Top);
  if (!core::JoinBeneath(top, root.substr(top == "/" ? 1 : top.size() + 1))) return false;
  const bool exists = IsFolderAt(root);
  const std::optional<std::string> own = exists ? ReadRecord(root, true) : std::nullopt;
  if (own == std::optional<std::string>("1")) return true;
  if (FindRecord(Top, ParentOf(root))) return true;
  if (!platform::CurrentEnv()->KeepsFileRecords(Top)) return true;
  if (!exists) return FileModeUtil::MakeFolders(root) && WriteRecord(root, "1");
  const std::string recycle = Trimmed(RecycleRoot);
  const bool has_recycle = !recycle.empty() && IsFolderAt(recycle);
  std::error_code ec;
  // Made empty just now (or left so): nothing of an earlier build is there.
  if (fs::is_empty(root, ec) && !ec && (!has_recycle || (fs::is_empty(recycle, ec) && !ec)))
    return WriteRecord(root, "1");
  if (!own && !WriteRecord(root, "0")) return false;
  core::WriteLog("Names stored by an earlier build take their marks: " + root);
  bool ok = MarkFolder(root, root, IsEncrypt);
  if (has_recycle) ok = MarkFolder(recycle, root, IsEncrypt) && ok;
  return ok && WriteRecord(root, "1");
}

bool FinishMarking(const std::string& Top, const std::string& Folder, bool IsEncrypt) {
  std::string root = Trimmed(Folder);
  std::optional<std::string> value;
  for (; IsBelow(root, Top); root = ParentOf(root))
    if (IsFolderAt(root) && (value = ReadRecord(root, true))) break;
  if (value != std::optional<std::string>("0")) return true;
  const std::string top = Trimmed(Top);
  const std::string recycle = core::MyFilePath::getPath(top) + core::MyFilePath::kRecycledFolder + "/" +
                              root.substr(top == "/" ? 1 : top.size() + 1);
  return EnsureMarked(Top, root, recycle, IsEncrypt);
}

bool RecordNewFolder(const std::string& Top, const std::string& Folder) {
  std::lock_guard<std::mutex> lock(g_ensure_mu);
  const std::string folder = Trimmed(Folder);
  if (!IsBelow(folder, Top) || !IsFolderAt(folder) || FindRecord(Top, folder)) return true;
  if (!platform::CurrentEnv()->KeepsFileRecords(Top)) return true;
  return WriteRecord(folder, "1");
}

}  // namespace stow::transfer::EntryNamesUtil
