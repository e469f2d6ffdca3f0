/*
 * Derives the beat interval and the socket's dead-peer limit from one period, so both follow the
 * time scale together, and builds the beat line.
 */
#include "network/relay_keep_alive.h"

#include <algorithm>

#include "core/settings.h"
#include "network/relay_msgs.h"

namespace stow::network {

int RelayKeepAliveSeconds() { return std::max(kRelayKeepAliveMinSeconds, core::ScaledSeconds(kRelayKeepAliveSeconds)); }

// A 60-second period gives 15000 ms, the 5-second minimum 1250 ms.
int RelayKeepAliveBeatMs() { return RelayKeepAliveSeconds() * 1000 / kRelayKeepAliveBeats; }

std::string RelayKeepAliveLine(const std::string& PcID) {
  TPcHeartBeatMsg beat;
  beat.SetPcID(PcID);
  TSendClientMsg wrapper;
  wrapper.SetTargetPcID(PcID);
  wrapper.SetSendMsgBase(beat);
  return wrapper.getMsg();
}

void TuneRelaySocket(TcpSocket* socket) {
  if (socket) socket->SetDeadPeerSeconds(RelayKeepAliveSeconds());
}

}  // namespace stow::network
