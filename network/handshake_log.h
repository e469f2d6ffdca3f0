#pragma once
// Failed connection handshakes in the daily log: a computer that cannot connect (an older
// program without TLS, a refused certificate, one that falls silent) is named there with the
// reason, once per address and reason a day. The table that remembers what was written is
// bounded, so a flood from many addresses cannot fill the log. Any thread.
#include <string>

namespace stow::network::FailedHandshakes {

// Writes "Handshake with <ip> failed: <reason>" unless it was written today already; an
// empty reason is not worth a line.
void Log(const std::string& ip, const std::string& reason);

// At most this many address and reason pairs a day; beyond, one line says that the rest
// go unlogged.
inline constexpr size_t kMaxLogged = 256;

// Forgets what was written (tests).
void Clear();

}  // namespace stow::network::FailedHandshakes
