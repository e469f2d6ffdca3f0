#pragma once
// The update check: reads the update description from the web service and says whether it
// names a newer version than this program's. It never downloads or runs anything.
#include <functional>
#include <string>

#include "core/debug_thread.h"

namespace stow::core {

// This program's version, "major.minor.patch".
extern const char kProgramVersion[];

struct UpdateCheckResult {
  // False when no version could be read (no web root, no answer, no version in it):
  // "could not check" is an answer of its own, never "up to date".
  bool checked = false;
  bool newer = false;
  std::string version;  // the version the description names; empty when none was read
};

// Nothing is fetched while the web root is empty. A fetch whose |stop| answers true ends
// early with no version.
UpdateCheckResult CheckForUpdate(const std::function<bool()>& stop = {});

// Runs CheckForUpdate once on a thread of its own, so that a slow or unreachable web
// service holds up neither the main thread nor the timer. |OnResult| is called on that
// thread, unless a stop was requested first; it must reach the screen only through the
// dispatcher. A stop request ends a fetch in progress within about a second.
class TUpdateCheckThread : public TDebugThread {
 public:
  explicit TUpdateCheckThread(std::function<void(const UpdateCheckResult&)> OnResult);
  ~TUpdateCheckThread() override;

 protected:
  void Execute() override;

 private:
  const std::function<void(const UpdateCheckResult&)> OnResult;
};

// The version named by a description text: the value of its first "Version=" line.
std::string ParseUpdateVersion(const std::string& description);
// True when dotted version |a| is later than |b| (missing parts count as 0).
bool IsLaterVersion(const std::string& a, const std::string& b);

}  // namespace stow::core
