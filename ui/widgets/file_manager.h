#pragma once
// Shows a file or folder in the desktop's file manager: the file manager's own D-Bus call
// selects it; without one, the folder holding it (or the folder itself) is opened.
// Main thread only.
#include <string>

namespace stow::ui {

// Nothing for a path that does not exist.
void ShowInFileManager(const std::string& Path);

}  // namespace stow::ui
