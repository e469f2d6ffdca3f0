#pragma once
// LAN discovery by UDP broadcast: the search datagram and its reply, the sending pass, the
// handling of one received datagram and the LAN mode's runner (which also listens).
#include <cstdint>
#include <functional>
#include <string>

#include "core/msg_base.h"
#include "network/search_server_run.h"

namespace stow::network {

// The body of a broadcast; the envelope's type is the protocol number.
class TLanBroadcastMsg : public core::TMsgBase {
 public:
  std::string PcID, PcName, LanIp, LanPort, CloudIDNumMD5, BroadcastType;
  bool IsClient = true;
  void DescribeProperties(core::PropertyList& p) override;
};

// A master's answer to "MobileSearch".
class TMobileBroadcastReturnMsg : public core::TMsgBase {
 public:
  std::string Ip, Port, CloudName;
  std::string getMsgType() const override { return "MobileBroadcastReturnMsg"; }
  void DescribeProperties(core::PropertyList& p) override;
};

namespace BroadcastType {
inline constexpr char kMobileSearch[] = "MobileSearch";
inline constexpr char kStartLan[] = "StartLan";
inline constexpr char kSearchPc[] = "SearchPc";
}  // namespace BroadcastType

// Datagrams are 7-bit text: each non-ASCII character of |utf8| becomes one "?".
std::string ToAsciiText(const std::string& utf8);
// Received bytes above 127 read as "?".
std::string BytesToAsciiText(const std::string& bytes);

// What became of one received datagram.
enum class TBroadcastResult {
  kIgnored,           // not an envelope of ours, or nothing to do for its kind
  kOtherEdition,      // another protocol number: reported, then ignored
  kAddressMismatch,   // the claimed LAN address is not the sender's address
  kOtherCloud,        // another security-id hash
  kPingQueued,        // "StartLan": a LAN ping to the sender is queued
  kOwnSearchPc,       // "SearchPc" from this computer
  kSearchPcRestart,   // "SearchPc": the sender answered; the network restarts
  kSearchPcUnreachable,
  kSearchPcRateLimited,  // the same sender caused a restart test a short while ago
  kAnswered,          // "MobileSearch" answered by this master
  kNotMaster,         // "MobileSearch" while not master
};

// Handles one received datagram (sender's address and port as text).
class TRevBroadcastMsgHandle {
 public:
  TRevBroadcastMsgHandle(std::string broadcast_str, std::string broadcast_ip, std::string broadcast_port);
  TBroadcastResult Update();

  // A sender may cause a "SearchPc" restart test at most once in this many seconds.
  static constexpr int kSearchPcIntervalSeconds = 60;

 private:
  TBroadcastResult SearchPc();
  TBroadcastResult MobileSearch();

  std::string BroadcastStr, BroadcastIp, BroadcastPort, LanPcMsgStr;
  std::string PcID, PcName, LanIp, LanPort, CloudIDNumMD5, BroadcastType;
};

namespace SendBroadcastUtil {
using ReplyHandler = std::function<void(const std::string& Ip, const std::string& Port, const std::string& CloudName)>;
// The envelope text of this computer's broadcast of |broadcast_type|.
std::string getBroadcastStr(const std::string& broadcast_type);
// Sends |text| to every broadcast address; replies go to FindServerStr.
void SendMsg(const std::string& text, const ReplyHandler& on_reply);
// Sends |text| to one address on the broadcast port and reads the replies (each within
// 200 ms of the previous one).
void SendMsgIp(const std::string& ip, const std::string& text, const ReplyHandler& on_reply);
// Lists the replying server (and gives it to |on_reply| when set).
void FindServerStr(const std::string& reply, const ReplyHandler& on_reply);
// Refreshes the cloud names of the servers entered in the login window.
void SendSetttingsMsg();
// Announces this computer to the LAN once; receivers ping it.
void SendStartLan();
}  // namespace SendBroadcastUtil

}  // namespace stow::network
