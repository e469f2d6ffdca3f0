#pragma once
// The first icon of an executable as the bytes of an icon file (".ico") holding one image:
// of the file's first icon group, the image nearest the system's large icon size (32 × 32),
// the deepest colours among equals.
#include <optional>
#include <string>

#include "restore/preview/byte_source.h"

namespace stow::restore::preview {

// The icon images kept; the client takes icon streams up to 8 MiB.
inline constexpr uint32_t kMaxExeIconImage = 4u << 20;

// None when the file is no executable, has no icon group, or the group's images are missing
// or too large. Never throws.
std::optional<std::string> ReadFirstExeIcon(const std::string& FilePath);
std::optional<std::string> ReadFirstExeIcon(const TByteSource& Source);

}  // namespace stow::restore::preview
