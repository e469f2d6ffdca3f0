/*
 * Registers a program for log-in start by writing, deleting or probing a single .desktop file.
 * Nothing is remembered between calls: each operation rebuilds the path from the environment and
 * the program name, so they agree only while both stay the same.
 */
#include "platform/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/env.h"

namespace stow::platform {
namespace {

std::string ConfigHome() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  // A relative value is ignored, as is an empty one, and the HOME fallback applies.
  if (x && *x == '/') return x;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/.config";
}

// Desktop-entry quoting: double quotes around the path, with ", `, $ and \ escaped.
std::string QuoteExec(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    // The string-value escape applies first, so each quoting backslash is doubled.
    if (c == '\\') {
      // Four backslashes come out for one: a\b becomes a\\\\b, while $ becomes \\$.
      out += "\\\\\\\\";
      continue;
    }
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string AutostartEntryPath(const std::string& program_name) {
  return ConfigHome() + "/autostart/" + program_name + ".desktop";
}

bool WriteAutostartEntry(const std::string& program_name, const std::string& executable) {
  // Results are ignored because the folders usually exist; if one is really missing, the write
  // below fails.
  std::string dir = ConfigHome();
  ::mkdir(dir.c_str(), 0700);
  dir += "/autostart";
  ::mkdir(dir.c_str(), 0700);
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=" + program_name + "\n"
      "Exec=" + QuoteExec(executable) + " h\n"
      "X-GNOME-Autostart-enabled=true\n";
  return WriteFileAtomically(AutostartEntryPath(program_name), text, false);
}

bool RemoveAutostartEntry(const std::string& program_name) {
  std::string path = AutostartEntryPath(program_name);
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool AutostartEntryExists(const std::string& program_name) {
  struct stat st {};
  return ::stat(AutostartEntryPath(program_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace stow::platform
