#pragma once
// The master's record of logins that passed at another server of the cloud. A client that
// logs in at a server which is not the master is linked by the master afterwards, over a
// connection on which it has proved nothing; that server vouches for the login (its "ap_"
// notice, which only a server link may send with an account), and the master binds the
// link to the account when the link matches what was vouched.
#include <cstddef>
#include <string>

namespace stow::server {

// How long a vouch waits for its link, and how many wait at most.
inline constexpr int kLinkVouchSeconds = 120;
inline constexpr size_t kMaxLinkVouches = 1024;

namespace LinkVouchUtil {
// Records that |Account| logged in as computer |PcID| over a connection that carried |Key|;
// a newer vouch for the same computer replaces the older. The servers' own account is never
// vouched for.
void Add(const std::string& PcID, const std::string& Account, const std::string& Key);
// Whether a link of |PcID| entering |Account| with |Key| was vouched for and is still in
// time; a vouch that matches is used up.
bool Take(const std::string& PcID, const std::string& Account, const std::string& Key);
// Tests and shut-down.
void Clear();
}  // namespace LinkVouchUtil

}  // namespace stow::server
