#pragma once
// The user's special folders, as the desktop names them.
#include <string>

namespace stow::core {

// The user's special folders (XDG user directories).
namespace MySystemPath {
std::string getDesktop();
std::string getMyDoc();
// Where the desktop mounts network shares (GVFS); empty when there is no such folder.
std::string getNetworkFolder();
}  // namespace MySystemPath

}  // namespace stow::core
