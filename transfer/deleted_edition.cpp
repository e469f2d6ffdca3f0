#include "transfer/deleted_edition.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "core/app_data.h"
#include "core/daily_log.h"
#include "core/my_file_path.h"
#include "core/my_hard_disk.h"
#include "core/my_size.h"
#include "platform/env.h"
#include "transfer/file_mode.h"
#include "transfer/local_copy.h"
#include "transfer/read_fd.h"

namespace stow::transfer {
namespace fs = std::filesystem;

namespace {

// An entry of any kind (a dangling link too): what a no-replace rename would collide with.
bool EntryExists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// The most editions an item keeps (the item dialog's bound), and its digits.
constexpr int32_t kMaxEditionCount = 999999;
constexpr size_t kMaxEditionDigits = 6;

std::string Edition(const std::string& recycled, int32_t n) {
  return core::MyFilePath::getDeleteName(recycled, n);
}

// A stored name too long to take an edition's mark: its editions are kept under the name
// cut short at a character's end, "~" and eight hex digits of the whole name (two names alike
// up to the cut keep editions apart), then its entry mark and encryption suffix as they were
// (a link's edition still reads as a link), with room for the largest edition count an item
// takes (six digits). Replacing the file must not wait on a name that can never be.
std::string ShortEditionBase(const std::string& recycled) {
  const size_t slash = recycled.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::string leaf = recycled.substr(start);
  std::string stem = leaf.substr(0, leaf.size() - core::MyFilePath::getEncryptSuffixSize(leaf));
  const std::string suffix = leaf.substr(stem.size());
  std::string mark;
  for (const char* m : {core::MyFilePath::kLinkMark, core::MyFilePath::kFileMark})
    if (stem.size() > std::strlen(m) && stem.ends_with(m)) mark = m;
  stem.resize(stem.size() - mark.size());
  uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : leaf) hash = (hash ^ c) * 16777619u;
  char tag[10];
  std::snprintf(tag, sizeof tag, "~%08X", hash);
  size_t room = core::MyFilePath::kMaxNameBytes - suffix.size() - mark.size() - std::strlen(tag) -
                std::strlen(core::MyFilePath::kEditionMark) - kMaxEditionDigits;
  if (stem.size() > room) {
    while (room > 0 && (static_cast<unsigned char>(stem[room]) & 0xC0) == 0x80) --room;
    stem.resize(room);
  }
  return recycled.substr(0, start) + stem + tag + mark + suffix;
}

// Editions an earlier build kept under the full name |Full| (while a small count still fit)
// go after those under the cut name |Cut|, as older ones. The last first: a move that fails
// leaves the first ones, which the next call moves on.
void JoinFullEditions(const std::string& Full, const std::string& Cut) {
  const int32_t full = DeletedEditionUtil::getEditionCount(Full);
  if (full == 0) return;
  const int32_t cut = DeletedEditionUtil::getEditionCount(Cut);
  for (int32_t n = full; n >= 1; --n)
    if (!platform::CurrentEnv()->RenameNoReplace(Edition(Full, n), Edition(Cut, cut + n))) return;
}

// An edition keeps the content of the stored file only when it has its size, its very
// second and its bytes: a version rewritten at the same size, even within its second (stores
// keep whole seconds), is another version.
bool SameContent(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
  if (sa.st_mtim.tv_sec != sb.st_mtim.tv_sec) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 16), bb(1 << 16);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
  }
  return fa.eof() && fb.eof();
}

// What the daily log says of a step that failed; |reason| is why (the system's words).
void LogFailure(const std::string& what, const std::string& from, const std::string& to, const std::string& reason) {
  core::WriteLog("Error   " + what + ": " + from + " -> " + to + ": " + reason + " (nothing was overwritten)");
}

std::string ErrorText(int err) { return err != 0 ? std::strerror(err) : std::string("it failed"); }

std::string ParentOf(const std::string& path) { return fs::path(path).parent_path().string(); }

// Whether |path| and the folder |folder| lie on different file systems, or on different
// mounts of one (a bind mount), where no rename can move one into the other.
bool OnOtherFileSystem(const std::string& path, const std::string& folder) {
  struct stat a{}, b{};
  if (::lstat(path.c_str(), &a) == 0 && ::stat(folder.c_str(), &b) == 0 && a.st_dev != b.st_dev) return true;
  struct statx ma{}, mb{};
  return ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &ma) == 0 &&
         ::statx(AT_FDCWD, folder.c_str(), 0, STATX_MNT_ID, &mb) == 0 && (ma.stx_mask & STATX_MNT_ID) &&
         (mb.stx_mask & STATX_MNT_ID) && ma.stx_mnt_id != mb.stx_mnt_id;
}

// Writes a copy of the regular file or link |from| at |partial|, whole and flushed, or
// nothing.
bool CopyToPartial(const std::string& from, const std::string& partial) {
  platform::Env* env = platform::CurrentEnv();
  env->RemoveFile(partial);
  struct stat st{};
  if (::lstat(from.c_str(), &st) != 0) return false;
  bool written = false;
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return false;
    target.resize(static_cast<size_t>(n));
    written = ::symlink(target.c_str(), partial.c_str()) == 0;
  } else if (S_ISREG(st.st_mode)) {
    TReadFd source(from, O_NOFOLLOW);
    struct stat opened{};
    if (source.get() < 0 || ::fstat(source.get(), &opened) != 0 || opened.st_ino != st.st_ino) return false;
    const uint32_t mode = static_cast<uint32_t>(opened.st_mode) & kFileModeBits;
    std::unique_ptr<platform::WritableFile> out = env->NewWritableFileWithMode(partial, false, mode);
    if (!out) return false;
    bool read_failed = false;
    written = opened.st_size == 0 || out->AppendFrom(source.get(), 0, opened.st_size, &read_failed);
    // Bits and time as the stored copy had them (the edition is compared and restored by
    // them), set after the last write and before the flush, which takes them along.
    if (written) {
      if (std::optional<uint32_t> kept = FileModeUtil::ReadStoredMode(source.get()))
        FileModeUtil::WriteStoredMode(partial, kept);
      written = env->SetFileMode(partial, mode) && env->SetFileTime(partial, opened.st_mtim.tv_sec);
    }
    written = written && out->Sync();
    written = out->Close() && written;
    out.reset();
  }
  // Anything else (a device, a pipe) is no content a backup stores; it stays where it is.
  if (!written) {
    const int err = errno;  // why, for the log
    env->RemoveFile(partial);
    errno = err;
  }
  return written;
}

// Why a copy onto the file system of |folder| failed, |err| being the last error seen.
std::string CopyFailure(const std::string& from, const std::string& folder, int err) {
  struct stat st{};
  const int64_t size = ::lstat(from.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  const int64_t free = core::MyHardDisk::getHardDiskFreeSize(folder);
  if (err == ENOSPC || (free >= 0 && free <= size)) return "its file system has no space left";
  return "it could not be copied there: " + ErrorText(err);
}

}  // namespace

namespace DeletedEditionUtil {

bool IsSameContent(const std::string& A, const std::string& B) { return SameContent(A, B); }

int32_t getEditionCount(const std::string& RecycledFilePath) {
  int32_t c = 0;
  while (EntryExists(Edition(RecycledFilePath, c + 1))) ++c;
  return c;
}

std::string getShortBase(const std::string& RecycledFilePath) { return ShortEditionBase(RecycledFilePath); }

bool getIsKept(const std::string& Path) { return EntryExists(Path); }

std::optional<std::string> getShortEditionPath(const std::string& Path) {
  const std::string leaf = core::MyFileInfo::getFileName(Path);
  const int32_t n = core::MyFilePath::getDeletedEdition(leaf);
  if (n <= 0) return std::nullopt;
  const std::string base = Path.substr(0, Path.size() - (leaf.size() - core::MyFilePath::getUndeleteName(leaf).size()));
  // Only a name that a mark could not follow was ever cut.
  if (core::MyFilePath::getIsNameFit(Edition(base, kMaxEditionCount))) return std::nullopt;
  return Edition(ShortEditionBase(base), n);
}

std::string getKeptPath(const std::string& Path) {
  const std::optional<std::string> cut = getShortEditionPath(Path);
  return cut && EntryExists(*cut) ? *cut : Path;
}

std::optional<std::string> getFullEditionName(const std::string& Listed, const std::string& Name) {
  const int32_t n = core::MyFilePath::getDeletedEdition(Listed);
  const std::string base = core::MyFilePath::getUndeleteName(Listed);
  if (n <= 0 || base.find('~') == std::string::npos) return std::nullopt;
  const std::string suffix = base.substr(base.size() - core::MyFilePath::getEncryptSuffixSize(base));
  for (const char* mark : {"", core::MyFilePath::kLinkMark, core::MyFilePath::kFileMark})
    for (const std::string& end : {std::string(), suffix}) {
      const std::string full = Name + mark + end;
      if (!core::MyFilePath::getIsNameFit(Edition(full, kMaxEditionCount)) && ShortEditionBase(full) == base)
        return Edition(full, n);
    }
  return std::nullopt;
}
}  // namespace DeletedEditionUtil

// ---- TFileRecycleHandle ------------------------------------------------------------------

void TFileRecycleHandle::SetPathInfo(const std::string& Des, const std::string& Recycled) {
  DesFilePath = Des;
  RecycledFilePath = Recycled;
}

void TFileRecycleHandle::SetSaveDeletedEdition(int32_t Count) { SaveDeletedEdition = Count; }

bool TFileRecycleHandle::Failed(const std::string& What, const std::string& From, const std::string& To,
                                const std::string& Why) {
  Reason = Why;
  LogFailure(What, From, To, Why);
  return false;
}

void TFileRecycleHandle::ShiftBack(int32_t Count) {
  for (int32_t n = 1; n <= Count; ++n)
    platform::CurrentEnv()->RenameNoReplace(Edition(RecycledFilePath, n + 1), Edition(RecycledFilePath, n));
}

bool TFileRecycleHandle::Update() {
  platform::Env* env = platform::CurrentEnv();
  Reason.clear();
  KeptPath.clear();
  if (!EntryExists(DesFilePath)) return true;  // nothing left to keep
  const int32_t keep = std::max<int32_t>(1, SaveDeletedEdition);
  // Whether a name is cut never depends on the count kept, which a person may change: one
  // file's editions stay one set.
  if (!core::MyFilePath::getIsNameFit(Edition(RecycledFilePath, kMaxEditionCount))) {
    const std::string full = RecycledFilePath;
    RecycledFilePath = ShortEditionBase(full);
    core::WriteLog("A name too long for an edition's mark: the editions of " + DesFilePath + " are kept as " +
                   RecycledFilePath);
    JoinFullEditions(full, RecycledFilePath);
  }

  int32_t c = DeletedEditionUtil::getEditionCount(RecycledFilePath);
  for (int32_t n = 1; n <= c; ++n) {
    if (Edition(RecycledFilePath, n) == DesFilePath) continue;
    if (SameContent(Edition(RecycledFilePath, n), DesFilePath)) {
      // That content is already kept.
      if (env->RemoveFile(DesFilePath)) return true;
      return Failed("Cannot delete a file whose content is kept", DesFilePath, Edition(RecycledFilePath, n),
                    ErrorText(errno));
    }
  }

  std::error_code ec;
  const std::string first = Edition(RecycledFilePath, IsLast ? c + 1 : 1);
  const std::string folder = ParentOf(first);
  fs::create_directories(folder, ec);
  // A disk mounted inside the destination: no rename reaches the deleted area, so the
  // edition is a copy, made before any edition moves; the file goes only once it is kept.
  const bool copied = OnOtherFileSystem(DesFilePath, folder);
  const std::string partial = CopyFileUtil::getPartialPath(first);
  if (copied && !CopyToPartial(DesFilePath, partial))
    return Failed("Cannot keep a deleted edition", DesFilePath, first, CopyFailure(DesFilePath, folder, errno));

  if (IsLast) {
    c = 0;  // nothing moves, nothing to move back
  } else if (c >= keep) {
    for (int32_t n = keep; n <= c; ++n) env->RemoveFile(Edition(RecycledFilePath, n));
    c = keep - 1;
  }
  for (int32_t n = c; n >= 1; --n) {
    std::string from = Edition(RecycledFilePath, n), to = Edition(RecycledFilePath, n + 1);
    if (!env->RenameNoReplace(from, to)) {
      const int err = errno;
      if (copied) env->RemoveFile(partial);
      return Failed("Cannot shift an edition", from, to, ErrorText(err));
    }
  }
  if (!copied) {
    if (env->RenameNoReplace(DesFilePath, first)) {
      KeptPath = first;
      // What takes the file's place next must not reach the disk before it.
      if (IsLast && !env->SyncDir(folder)) return Failed("Cannot keep an edition", DesFilePath, first, ErrorText(errno));
      return true;
    }
    const int err = errno;
    // Another mount that the checks did not tell (a rename across mounts fails even on one
    // file system): the edition is a copy after all. Otherwise, or when that copy fails,
    // the editions move back, so that edition 1 is again the newest kept.
    if (err != EXDEV || !CopyToPartial(DesFilePath, partial)) {
      const std::string why = err == EXDEV ? CopyFailure(DesFilePath, folder, errno) : ErrorText(err);
      ShiftBack(c);
      return Failed("Cannot keep a deleted edition", DesFilePath, first, why);
    }
  }
  if (!env->RenameNoReplace(partial, first)) {
    const int err = errno;
    env->RemoveFile(partial);
    ShiftBack(c);
    return Failed("Cannot keep a deleted edition", DesFilePath, first, ErrorText(err));
  }
  if (!env->SyncDir(folder)) {
    // The copy stands as edition 1 but may not last a crash: the file stays too, and the
    // next run finds its content kept.
    return Failed("Cannot keep a deleted edition", DesFilePath, first, ErrorText(errno));
  }
  KeptPath = first;
  if (!env->RemoveFile(DesFilePath))
    return Failed("Cannot delete a file whose content is kept", DesFilePath, first, ErrorText(errno));
  return true;
}

// ---- TFolderRecycleHandle ----------------------------------------------------------------

void TFolderRecycleHandle::SetPathInfo(const std::string& DesFolder, const std::string& RecycleFolder) {
  DesFolderPath = DesFolder;
  RecycleFolderPath = RecycleFolder;
}

void TFolderRecycleHandle::SetKeepEditionCount(int32_t Count) { KeepEditionCount = Count; }

bool TFolderRecycleHandle::Update() {
  Reason.clear();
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
    const int err = errno;
    ::closedir(dir);
    // A listing cut short by an error would let the folder go with entries never kept.
    if (!listed) return Failed("Cannot read a folder to keep its files", ErrorText(err));
  } else {
    // A folder that cannot be read is not empty: leave it.
    const int err = errno;
    return !EntryExists(DesFolderPath) || Failed("Cannot read a folder to keep its files", ErrorText(err));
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
      const bool kept = child.Update();
      if (!kept && Reason.empty()) Reason = child.getReason();
      allKept = kept && allKept;
    } else {
      TFileRecycleHandle file;
      file.SetPathInfo(des, recycled);
      file.SetSaveDeletedEdition(KeepEditionCount);
      const bool kept = file.Update();
      if (!kept && Reason.empty()) Reason = file.getReason();
      allKept = kept && allKept;
    }
  }
  // Deleting the tree now would lose what could not be kept; a later run tries again.
  if (!allKept) return false;
  return core::MyFolderDelete::DeleteDir(DesFolderPath) ||
         Failed("Cannot remove a folder whose files are kept", "not every entry could be removed");
}

bool TFolderRecycleHandle::Failed(const std::string& What, const std::string& Why) {
  Reason = Why;
  core::WriteLog("Error   " + What + ": " + DesFolderPath + ": " + Why);
  return false;
}

}  // namespace stow::transfer
