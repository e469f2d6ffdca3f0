/*
 * Words handshake failures for core::PeerLog and keeps no state here.
 */
#include "network/handshake_log.h"

#include "core/peer_log.h"

namespace stow::network::FailedHandshakes {

void Log(const std::string& ip, const std::string& reason) {
  if (reason.empty()) return;
  // The second argument includes the reason, so each reason counts separately.
  core::PeerLog::Write(ip, "handshake " + reason, {"Handshake with " + ip + " failed: " + reason});
}

void Clear() { core::PeerLog::Clear(); }

}  // namespace stow::network::FailedHandshakes
