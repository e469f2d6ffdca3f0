#include "network/handshake_log.h"

#include <ctime>
#include <mutex>
#include <set>
#include <utility>

#include "core/daily_log.h"

namespace stow::network::FailedHandshakes {
namespace {

std::mutex g_mu;
std::set<std::pair<std::string, std::string>> g_logged;  // today's, under g_mu
int g_day = -1;
bool g_full_told = false;

int Today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_year * 400 + tm.tm_yday;
}

}  // namespace

void Log(const std::string& ip, const std::string& reason) {
  if (reason.empty()) return;
  std::string line;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // A new day's log names again who still cannot connect.
    if (const int day = Today(); day != g_day) {
      g_day = day;
      g_logged.clear();
      g_full_told = false;
    }
    if (g_logged.count({ip, reason})) return;
    if (g_logged.size() >= kMaxLogged) {
      if (g_full_told) return;
      g_full_told = true;
      line = "Many handshakes failed today; no more of them are logged until tomorrow";
    } else {
      g_logged.emplace(ip, reason);
      line = "Handshake with " + ip + " failed: " + reason;
    }
  }
  core::WriteLog(line);
}

void Clear() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_logged.clear();
  g_day = -1;
  g_full_told = false;
}

}  // namespace stow::network::FailedHandshakes
