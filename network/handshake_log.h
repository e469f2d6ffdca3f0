#pragma once
// Failed connection handshakes in the daily log: a computer that cannot connect (an older
// program without TLS, a refused certificate, one that falls silent) is named there with the
// reason, once per address and reason a day and then with a count at most once an hour,
// within the bounds of core/peer_log.h, so a flood from one address or many cannot fill the
// log nor hide the failures of others. Any thread.
#include <string>

namespace stow::network::FailedHandshakes {

// Writes "Handshake with <ip> failed: <reason>" when it is due; an empty reason is not worth
// a line.
void Log(const std::string& ip, const std::string& reason);

// Forgets what was written (tests).
void Clear();

}  // namespace stow::network::FailedHandshakes
