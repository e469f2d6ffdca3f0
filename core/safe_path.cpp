/*
 * Checks relative paths element by element and then against the disk, so that what is joined or
 * opened lies beneath a given root. SplitRelative is the common gate that CheckRelative, both
 * joins and OpenFile pass first. The joins then inspect the elements from the root downwards,
 * while OpenFile leaves that to the kernel's openat2 and falls back to a join and a plain open
 * where the call is unavailable. A refused path comes back as nullopt or -1.
 */
#include "core/safe_path.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace stow::core {

namespace {

// The elements of |relative| when every one is a plain name; nothing otherwise.
std::optional<std::vector<std::string>> SplitRelative(const std::string& relative) {
  if (relative.empty()) return std::nullopt;
  // System calls stop at the first NUL and would act on a shorter path than the one checked here.
  if (relative.find('\0') != std::string::npos) return std::nullopt;
  auto is_sep = [](char c) { return c == '/'; };
  if (is_sep(relative[0])) return std::nullopt;  // absolute
  std::string rel = relative;
  if (is_sep(rel.back())) rel.pop_back();  // one trailing separator names a folder
  std::vector<std::string> parts(1);
  for (char c : rel) {
    if (is_sep(c))
      parts.emplace_back();
    else
      parts.back() += c;
  }
  // An empty element comes from a doubled separator: "a//b" is refused, and so is "a//", since
  // only one trailing "/" was removed.
  for (const auto& p : parts)
    if (p.empty() || p == "." || p == "..") return std::nullopt;
  return parts;
}

// A root of "/" keeps its slash; Join adds a separator only where none is present, so "/" and "a"
// give "/a".
std::string TrimRoot(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// Set once the kernel has answered that it lacks openat2.
std::atomic<bool> NoOpenat2{false};

}  // namespace

std::optional<std::string> CheckRelative(const std::string& relative) {
  if (!SplitRelative(relative)) return std::nullopt;
  return relative.back() == '/' ? relative.substr(0, relative.size() - 1) : relative;
}

namespace {
std::optional<std::string> Join(const std::string& root, const std::string& relative, TJoinFolderCache* cache,
                                bool IsLastLinkAllowed) {
  if (root.empty()) return std::nullopt;
  std::optional<std::vector<std::string>> split = SplitRelative(relative);
  if (!split) return std::nullopt;
  const std::vector<std::string>& parts = *split;

  std::string path = TrimRoot(root);
  bool probing = true;  // once a prefix is missing, nothing below it can exist
  for (size_t i = 0; i < parts.size(); ++i) {
    if (path.back() != '/') path += '/';
    path += parts[i];
    if (!probing) continue;
    const bool folder = i + 1 < parts.size();
    if (folder && cache && cache->Folders.count(path)) continue;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      // Any other error, such as a folder that may not be searched, leaves open whether the
      // element is a link, so the path is refused.
      if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
      probing = false;
      continue;
    }
    // lstat reports the link itself, not its target, so a dangling link is caught here too.
    if (S_ISLNK(st.st_mode) && (folder || !IsLastLinkAllowed)) return std::nullopt;
    // Missing folders are not remembered, because the batch may create them before its next name
    // is joined.
    if (folder && cache && S_ISDIR(st.st_mode)) cache->Folders.insert(path);
  }
  return path;
}
}  // namespace

std::optional<std::string> JoinBeneath(const std::string& root, const std::string& relative,
                                       TJoinFolderCache* cache) {
  return Join(root, relative, cache, false);
}

std::optional<std::string> JoinBeneathName(const std::string& root, const std::string& relative,
                                           TJoinFolderCache* cache) {
  return Join(root, relative, cache, true);
}

TBeneathFolder::TBeneathFolder(std::string root) : Root(root.empty() ? root : TrimRoot(std::move(root))) {}

TBeneathFolder::~TBeneathFolder() {
  if (RootFd >= 0) ::close(RootFd);
}

int TBeneathFolder::OpenFile(const std::string& relative, int flags) {
  std::optional<std::string> rel = CheckRelative(relative);
  if (Root.empty() || !rel) return -1;
  flags |= O_NOFOLLOW | O_CLOEXEC;
  if (!NoOpenat2.load(std::memory_order_relaxed)) {
    // O_PATH gives a descriptor that serves only as the starting point for openat2; it is kept for
    // later calls and closed by the destructor.
    if (RootFd < 0) RootFd = ::open(Root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (RootFd < 0) return -1;
    struct open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
      fd = ::syscall(SYS_openat2, RootFd, rel->c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return static_cast<int>(fd);
    // A filter that forbids the call says EPERM; the open by path below still holds.
    if (errno != ENOSYS && errno != EPERM) return -1;
    // Only ENOSYS is remembered for the whole process; after EPERM the next call tries openat2
    // again. Relaxed order is enough, since a thread that misses the flag merely makes one more
    // failing call.
    if (errno == ENOSYS) NoOpenat2.store(true, std::memory_order_relaxed);
  }
  // JoinBeneath refuses links it finds, and O_NOFOLLOW in |flags| makes the open fail if the last
  // element has become one since.
  std::optional<std::string> path = JoinBeneath(Root, *rel);
  if (!path) return -1;
  int fd;
  do {
    fd = ::open(path->c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// With only digits and capitals allowed, an accepted id has no "/" or "." and is always one plain
// path element.
bool IsValidPcId(const std::string& id) {
  if (id.size() != 8) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

}  // namespace stow::core
