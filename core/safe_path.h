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

// A computer id: exactly 8 characters of [0-9A-Z].
bool IsValidPcId(const std::string& id);

}  // namespace stow::core
