#pragma once
// The server program's LAN broadcasts: what it sends (its start and master broadcasts and
// its announcement as master) and how it handles a received datagram. Servers of one cloud
// name find each other this way and elect one master; a client's search is answered by the
// master.
#include <string>

#include "network/lan_search.h"

namespace stow::server {

inline constexpr int kSearchPcSeconds = 20;
// A source is answered at most once in this many milliseconds: a datagram's source can be
// forged, and every answer goes to it.
inline constexpr int kAnswerIntervalMs = 1000;
// Sources remembered at once; beyond that, new ones get no answer until old ones expire.
inline constexpr size_t kMaxAnsweredSources = 4096;

namespace SendBroadcastUtil {
// This master's announcement: the envelope of type "MobileBroadcastReturnMsg".
std::string getBroadcastReturnStr();
// Broadcasts the announcement.
void SendBroadcastReturn();
// Broadcasts "StartLan" with this server's cloud name.
void SendStartLan();
// Broadcasts "SearchPc" with this server's cloud name, only while it is master.
void SendSearchPc();
}  // namespace SendBroadcastUtil

// Handles one received datagram, the server's way: other servers count only with this
// server's cloud name and a security id on both (a server without one hears only its own),
// clients only on the master; answers go only to a parsed search or announcement, at most
// one per source within kAnswerIntervalMs.
class TRevBroadcastMsgHandle {
 public:
  TRevBroadcastMsgHandle(std::string broadcast_str, std::string broadcast_ip, std::string broadcast_port);
  network::TBroadcastResult Update();

 private:
  network::TBroadcastResult HandleMobileSearch();

  std::string BroadcastStr, BroadcastIp, BroadcastPort;
};

// The broadcast thread's handling: logs the datagram (its security value masked; once a day
// per address and then at most hourly with a count, core/peer_log.h), then runs
// TRevBroadcastMsgHandle.
void HandleBroadcastMsg(const std::string& text, const std::string& ip, const std::string& port);

// |text| with the value of every "CloudIDNumMD5" member replaced by "***".
std::string MaskBroadcastLog(const std::string& text);

// Forgets which sources were answered (tests).
void ResetAnswerLimit();

}  // namespace stow::server
