#pragma once
// Who is who: a computer is its key, never its address. The first connection that names a
// computer id pins the key it carried (trust on first use, saved with the peer table); from
// then on only that key may speak for the id, and the key speaks for no other id. A pin that
// never proved anything (no security id, link secret, login or proven server's word behind
// it) expires when not met for a while and makes room first when the table is full (see
// peer_model.h). Any thread may call these.
#include <string>

#include "platform/socket.h"

namespace stow::network {

namespace PeerKeyUtil {

// A key fingerprint as the socket layer gives it: 64 lower-case hex digits.
bool IsKeyText(const std::string& Key);

enum class TAdmit {
  kAdmitted,
  // Nothing is pinned for the id, a security id is in force and this key has not proven it
  // in this run: nothing was pinned, a proof may still admit it.
  kUnproven,
  kRefused,
};

// Whether |socket| may speak for |PcID|: its key is the one pinned for the id, or the id has
// none yet and this key is pinned now (model and state file). Where a security id is in
// force a first key is pinned only once it proved the id in this run, so that no stranger
// can reserve the id of a computer not met yet. Refused: no TLS key on the socket, a
// malformed id, another key pinned for the id, the key pinned for another id, a table full
// of proven pins, or this computer's own id with any key but its own. A refusal changes
// nothing and is written to the daily log once per id.
TAdmit Check(const std::string& PcID, const platform::TcpSocket* socket);
// Check == kAdmitted.
bool Admit(const std::string& PcID, const platform::TcpSocket* socket);
// For a link whose own checks passed (a server's proof, a login on it, or a login a proven
// server vouched for on this key): a first key needs no further proof.
bool AdmitChecked(const std::string& PcID, const platform::TcpSocket* socket);
// The same for a key learned from a proven peer rather than met on a connection.
bool AdmitKey(const std::string& PcID, const std::string& Key);

// The key pinned for |PcID|; empty when none.
std::string ReadKey(const std::string& PcID);
// Whether |Key| is the key pinned for |PcID| (both non-empty).
bool IsPinned(const std::string& PcID, const std::string& Key);

}  // namespace PeerKeyUtil

}  // namespace stow::network
