/*
 * Keeps a table in memory of logins waiting for their link, one per computer id. Add and Take both
 * drop expired vouches under the same mutex before they look at the table, so no timer is needed
 * and a late link finds nothing.
 */
#include "server/link_vouch.h"

#include <chrono>
#include <map>
#include <mutex>

#include "server/account_store.h"

namespace stow::server {

namespace {

using Clock = std::chrono::steady_clock;

struct TLinkVouch {
  std::string Account, Key;
  Clock::time_point Deadline;
};

std::mutex g_mu;
std::map<std::string, TLinkVouch> g_vouches;

// Under g_mu.
void DropExpired(Clock::time_point now) {
  for (auto it = g_vouches.begin(); it != g_vouches.end();)
    it = it->second.Deadline <= now ? g_vouches.erase(it) : std::next(it);
}

}  // namespace

namespace LinkVouchUtil {

void Add(const std::string& PcID, const std::string& Account, const std::string& Key) {
  if (PcID.empty() || Account.empty() || Key.empty() || Account == kServerAccount) return;
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(g_mu);
  DropExpired(now);
  // A flood of vouches waits in a bounded table; what does not fit is not vouched for.
  if (g_vouches.size() >= kMaxLinkVouches && !g_vouches.count(PcID)) return;
  // The deadline starts afresh, so a repeated login gets the full time again.
  g_vouches[PcID] = TLinkVouch{Account, Key, now + std::chrono::seconds(kLinkVouchSeconds)};
}

bool Take(const std::string& PcID, const std::string& Account, const std::string& Key) {
  std::lock_guard<std::mutex> lock(g_mu);
  DropExpired(Clock::now());
  auto it = g_vouches.find(PcID);
  // A mismatch leaves the vouch in place, so a wrong link does not use up the right one's.
  if (it == g_vouches.end() || Account.empty() || it->second.Account != Account || it->second.Key != Key)
    return false;
  g_vouches.erase(it);
  return true;
}

void Clear() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_vouches.clear();
}

}  // namespace LinkVouchUtil

}  // namespace stow::server
