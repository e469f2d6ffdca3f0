/*
 * Resolves the desktop and documents folders by the XDG convention, and finds the current user's
 * GVFS folder. The two XDG lookups share one resolver that goes through its sources afresh on each
 * call, so nothing is cached. Only the network folder is tested for existence on disk.
 */
#include "core/system_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace stow::core {
namespace {

// One XDG user directory from the environment, then user-dirs.dirs, else the default.
std::string XdgUserDir(const char* key, const char* fallback) {
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  if (const char* v = std::getenv(key); v && *v) return v;
  std::string config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  if (config.empty()) config = home + "/.config";
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  const std::string prefix = std::string(key) + "=";
  while (std::getline(in, line)) {
    // A line shorter than the prefix simply compares unequal, so blank lines and "#" comments are
    // skipped here too.
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::string value = line.substr(prefix.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // With HOME=/home/u, "$HOME/Docs" becomes /home/u/Docs.
    if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
    // A relative or empty value is passed over, and the search goes on with later lines.
    if (!value.empty() && value[0] == '/') return value;
  }
  return home + "/" + fallback;
}

}  // namespace

namespace MySystemPath {

std::string getDesktop() { return XdgUserDir("XDG_DESKTOP_DIR", "Desktop"); }

std::string getMyDoc() { return XdgUserDir("XDG_DOCUMENTS_DIR", "Documents"); }

std::string getNetworkFolder() {
  std::string gvfs = "/run/user/" + std::to_string(::getuid()) + "/gvfs";
  struct stat st;
  return ::stat(gvfs.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? gvfs : std::string();
}

}  // namespace MySystemPath

}  // namespace stow::core
