#pragma once
// The update check: reads the update description from the web service and says whether it
// names a newer version than this program's. It never downloads or runs anything.
#include <string>

namespace stow::core {

// This program's version, "major.minor.patch".
extern const char kProgramVersion[];

struct UpdateCheckResult {
  bool newer = false;
  std::string version;  // the version the description names; empty when none was read
};

// Nothing is fetched while the web root is empty.
UpdateCheckResult CheckForUpdate();

// The version named by a description text: the value of its first "Version=" line.
std::string ParseUpdateVersion(const std::string& description);
// True when dotted version |a| is later than |b| (missing parts count as 0).
bool IsLaterVersion(const std::string& a, const std::string& b);

}  // namespace stow::core
