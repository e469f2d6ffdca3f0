#pragma once
// How a relay link stays honest. A link that brings nothing for a keep-alive period is dead
// on either end and is closed, so a peer that vanished without a word (its machine
// unreachable, its program stopped) is noticed within that period. To keep a live link
// inside it however idle it is, the client sends a beat several times a period addressed to
// itself: the master hears it on the way in and passes it straight back, so each end hears
// the other. The beat is the heartbeat notice "pst_hb", which every receiver ignores.
#include <string>

#include "network/socket_util.h"

namespace stow::network {

inline constexpr int kRelayKeepAliveSeconds = 60;
// Beats in one period: all but one may be lost or late and the link still holds.
inline constexpr int kRelayKeepAliveBeats = 4;
// However short tests make the intervals, a period never ends a link sooner than this.
inline constexpr int kRelayKeepAliveMinSeconds = 5;

// The period in force (divided by the time scale in tests).
int RelayKeepAliveSeconds();
// How often the client beats.
int RelayKeepAliveBeatMs();
// The beat of the client |PcID|: "pst_hb" of |PcID| for |PcID| itself, wrapped for the relay.
std::string RelayKeepAliveLine(const std::string& PcID);
// Has the system give up on a link whose peer's machine no longer acknowledges anything,
// within the period, as a backstop for the beat.
void TuneRelaySocket(TcpSocket* socket);

}  // namespace stow::network
