#pragma once
// Joining paths that came from a peer, a file or an archive beneath a root folder.
#include <optional>
#include <string>
#include <unordered_set>

namespace stow::core {

// Folders already found real (present and not a link) by JoinBeneath, for joining the many
// names of one batch (a pack) beneath one root: each folder is looked at once. Only for a
// batch during which nothing but the batch itself changes the folders below the root.
struct TJoinFolderCache {
  std::unordered_set<std::string> Folders;  // joined paths
};

// root + "/" + relative, or nothing when relative is unsafe: empty, absolute, holding an
// empty, "." or ".." element or a NUL, or when an existing element of the result (root
// excluded) is a symbolic link. "/" alone separates elements: "\" is a name character,
// so "a\..\b" is one element. One trailing "/" is allowed and dropped. The caller owns
// root and trusts it. With |cache|, a folder element found there is not looked at again,
// and every folder element found real is added to it; the last element is always looked at.
std::optional<std::string> JoinBeneath(const std::string& root, const std::string& relative,
                                       TJoinFolderCache* cache = nullptr);
// The same for a path whose last element is acted on by its name only (removed, or replaced
// by a rename), never opened, written or listed through: that element may be a link; every
// folder on the way still may not.
std::optional<std::string> JoinBeneathName(const std::string& root, const std::string& relative,
                                           TJoinFolderCache* cache = nullptr);

// |relative| without its one allowed trailing "/" when JoinBeneath's rules for its
// elements allow it; nothing otherwise. Looks at nothing on disk: a path joined from it
// is confined by name only and must still be opened beneath its root (TBeneathFolder).
std::optional<std::string> CheckRelative(const std::string& relative);

// A trusted root folder held open, beneath which many relative paths that came from a
// peer are opened: the kernel resolves each one beneath the root and refuses any symbolic
// link on the way (the last element included) within the one open call, so a link put in
// after a check cannot be followed. The root itself is opened as JoinBeneath trusts it,
// once (retried while it is missing). Where the kernel lacks that open, each path is
// joined with JoinBeneath and opened without following a last link. One thread.
class TBeneathFolder {
 public:
  explicit TBeneathFolder(std::string root);
  ~TBeneathFolder();
  TBeneathFolder(const TBeneathFolder&) = delete;
  TBeneathFolder& operator=(const TBeneathFolder&) = delete;

  // The root without trailing "/"; empty when none was given.
  const std::string& getPath() const { return Root; }
  // A descriptor of root/relative opened with |flags| | O_NOFOLLOW | O_CLOEXEC (the
  // caller closes it), or -1 when relative breaks JoinBeneath's rules, is missing or
  // cannot be opened, or is reached through a link.
  int OpenFile(const std::string& relative, int flags);

 private:
  std::string Root;
  int RootFd = -1;
};

// A computer id: exactly 8 characters of [0-9A-Z].
bool IsValidPcId(const std::string& id);

}  // namespace stow::core
