#pragma once
// Start at log-in through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<program name>.desktop with Exec=<quoted executable> h.
#include <string>

namespace stow::platform {

std::string AutostartEntryPath(const std::string& program_name);
// Writes the entry (replacing an old one); false when it cannot be written.
bool WriteAutostartEntry(const std::string& program_name, const std::string& executable);
// Removes the entry; true also when there was none.
bool RemoveAutostartEntry(const std::string& program_name);
// Whether the entry is there: the one truth of "start at log-in" that every window shows.
bool AutostartEntryExists(const std::string& program_name);

}  // namespace stow::platform
