#pragma once
// Joining paths that came from a peer, a file or an archive beneath a root folder.
#include <optional>
#include <string>

namespace stow::core {

// root + "/" + relative, or nothing when relative is unsafe: empty, absolute, holding an
// empty, "." or ".." element or a NUL, or when an existing element of the result (root
// excluded) is a symbolic link. "/" alone separates elements: "\" is a name character,
// so "a\..\b" is one element. One trailing "/" is allowed and dropped. The caller owns
// root and trusts it.
std::optional<std::string> JoinBeneath(const std::string& root, const std::string& relative);

// A computer id: exactly 8 characters of [0-9A-Z].
bool IsValidPcId(const std::string& id);

}  // namespace stow::core
