#pragma once
// LAN discovery by UDP broadcast: the search datagram and its reply, the sending pass, the
// handling of one received datagram and the LAN mode's runner (which also listens).
#include <cstdint>
#include <functional>
#include <string>

#include "core/msg_base.h"
#include "network/search_server_run.h"

namespace stow::platform {
class UdpSocket;
}

namespace stow::network {

// The body of a broadcast; the envelope's type is the protocol number.
class TLanBroadcastMsg : public core::TMsgBase {
 public:
  std::string PcID, PcName, CloudName, LanIp, LanPort, CloudIDNumMD5, BroadcastType;
  bool IsClient = true;
  // The sender's SecurityProof::SaltTag; empty from a build that sends none.
  std::string ProofSalt;
  // Not a property: the server program's broadcasts carry CloudName (after PcName); the
  // client's neither send nor read it.
  bool WithCloudName = false;
  void DescribeProperties(core::PropertyList& p) override;
};

// A master's answer to "MobileSearch", and the server program's announcement.
class TMobileBroadcastReturnMsg : public core::TMsgBase {
 public:
  std::string Ip, Port, CloudName;
  // The server program's further members; the client neither sends nor reads them.
  std::string ServerName, EditionNumber, InternetIp, InternetPort, PcID;
  bool WithServerInfo = false;  // not a property
  std::string getMsgType() const override { return "MobileBroadcastReturnMsg"; }
  void DescribeProperties(core::PropertyList& p) override;
};

namespace BroadcastType {
inline constexpr char kMobileSearch[] = "MobileSearch";
inline constexpr char kStartLan[] = "StartLan";
inline constexpr char kSearchPc[] = "SearchPc";
}  // namespace BroadcastType

// Datagrams are 7-bit text. |json|, a JSON text, goes with each character outside ASCII as
// its JSON escape, so a name travels whole and a reader that takes every byte above 127 for
// "?" still reads it; a text that is not JSON goes as QuestionMarkText.
std::string DatagramText(const std::string& json);
// What a broadcast carries as "CloudIDNumMD5": nothing without a security id, the same mark
// with any. A datagram only prompts a contact, whose proof decides; a value made from the
// id would let anyone who hears it test guesses of the id at leisure.
inline constexpr char kCloudIdMark[] = "Set";
std::string BroadcastIdValue(const std::string& own_id);
// Whether a received value tells the same use of a security id as |own_id|: none on both
// sides, or one on both.
bool IsSameIdUse(const std::string& own_id, const std::string& value);
// Received bytes above 127 read as "?".
std::string BytesToAsciiText(const std::string& bytes);
// |utf8| as earlier programs put it into a datagram: each character outside ASCII one "?".
std::string QuestionMarkText(const std::string& utf8);
// Whether two cloud names name one cloud: equal, or one is the other as an earlier program
// sent it (QuestionMarkText), which a login window may also have stored so.
bool SameCloudName(const std::string& a, const std::string& b);

// What became of one received datagram.
enum class TBroadcastResult {
  kIgnored,           // not an envelope of ours, or nothing to do for its kind
  kOtherEdition,      // another protocol number: reported, then ignored
  kAddressMismatch,   // the claimed LAN address is not the sender's address
  kOtherCloud,        // a security id where this computer has none, or none where it has one
  kPingQueued,        // "StartLan": a LAN ping to the sender is queued
  kOtherProofSalt,    // "StartLan" or "SearchPc" of a computer whose proofs are salted otherwise: no contact
  kOwnSearchPc,       // "SearchPc" from this computer
  kSearchPcRestart,   // "SearchPc": the sender answered; the network restarts
  kSearchPcUnreachable,
  kSearchPcRateLimited,  // the same source, or too many sources, caused a restart test a short while ago
  kSearchPcProofAsked,   // "SearchPc" of a computer that has not proved the security id: a proof contact first
  kAnswered,          // "MobileSearch" (in the server also an announcement) answered by this master
  kNotMaster,         // the same while not master
  // The server program's handling only:
  kOtherCloudName,    // a server of another cloud
  kAnswerRateLimited, // the source was answered a short while ago
};

// Whether a computer whose broadcast carried |Tag| can prove the security id to this one: a
// LAN-mode client and a server, say, salt their proofs differently, and a ping between them
// would only fail (and count against the caller's address). An empty tag: not known.
bool SameProofSalt(const std::string& Tag);

// The protocol number of an envelope type; 0 when it is not a whole number.
int32_t BroadcastEdition(const std::string& msg_type);

// "SearchPc" from |PcID| at |LanIp|:|LanPort|, a datagram that came from |SourceIp|: a lone
// master in LAN mode that can reach the sender joins it (records the address, selects it
// and restarts the network). With a security id in force the sender must have proved it in
// this run; otherwise a proof contact goes to it instead. Within TRevBroadcastMsgHandle::kSearchPcIntervalSeconds one
// source address causes this test at most once, and all of them together at most
// kSearchPcTotalPerInterval times.
TBroadcastResult HandleSearchPc(const std::string& PcID, const std::string& LanIp, const std::string& LanPort,
                                const std::string& SourceIp);
// Forgets which sources had their "SearchPc" turn (tests).
void ResetSearchPcLimit();

// What the LAN runner sends: once when its search runs, then every RepeatSeconds (scaled)
// while it lives. An empty member keeps the client's: "StartLan" and a "MobileSearch" pass
// at start, the pass again every 10 s.
struct TLanRunnerSends {
  std::function<void()> SendStart;
  std::function<void()> SendRepeat;
  int RepeatSeconds = 10;
};
// The server program installs its own; {} restores the client's.
void SetLanRunnerSends(TLanRunnerSends sends);

// Handles one received datagram (sender's address and port as text).
class TRevBroadcastMsgHandle {
 public:
  TRevBroadcastMsgHandle(std::string broadcast_str, std::string broadcast_ip, std::string broadcast_port);
  TBroadcastResult Update();

  // A source address may cause a "SearchPc" restart test at most once in this many seconds,
  static constexpr int kSearchPcIntervalSeconds = 60;
  // and all sources together at most this many times.
  static constexpr int kSearchPcTotalPerInterval = 3;

 private:
  TBroadcastResult MobileSearch();

  std::string BroadcastStr, BroadcastIp, BroadcastPort, LanPcMsgStr;
  std::string PcID, PcName, LanIp, LanPort, CloudIDNumMD5, BroadcastType, ProofSalt;
};

namespace SendBroadcastUtil {
// A UDP socket whose datagrams leave from this computer's LAN address (so that receivers
// see the source they are told), allowed to broadcast.
bool OpenSender(platform::UdpSocket& socket);
// Sends |text| as one datagram to |ip|:|port| from the LAN address; errors are ignored.
void SendMsgTo(const std::string& ip, int port, const std::string& text);
// Sends |text| to every broadcast address on the broadcast port, reading no replies.
void SendMsgAll(const std::string& text);
using ReplyHandler = std::function<void(const std::string& Ip, const std::string& Port, const std::string& CloudName)>;
// The envelope text of this computer's broadcast of |broadcast_type|; the server program's
// form (|is_server|) carries this computer's cloud name and IsClient false.
std::string getBroadcastStr(const std::string& broadcast_type, bool is_server = false);
// Sends |text| to every broadcast address; replies go to FindServerStr.
void SendMsg(const std::string& text, const ReplyHandler& on_reply);
// Sends |text| to one address on the broadcast port and reads the replies (each within
// 200 ms of the previous one).
void SendMsgIp(const std::string& ip, const std::string& text, const ReplyHandler& on_reply);
// Lists the replying server (and gives it to |on_reply| when set).
void FindServerStr(const std::string& reply, const ReplyHandler& on_reply);
// Refreshes the cloud names of the servers entered in the login window, on the calling
// thread (it waits for each server in turn).
void SendSetttingsMsg();
// Runs SendSetttingsMsg on a thread of its own and returns at once: a typed-in server that
// accepts and never answers must not hold the caller (the network bring-up) for minutes. A
// request while a refresh runs is kept, and one more refresh follows it.
void StartSettingsMsg();
// Ends a refresh in progress (its connects and reads end at once), drops a kept request and
// returns once its thread has ended. Called by the cycle's stop step and at shut-down; any
// thread, the main one included (its wait keeps serving the main thread).
void StopSettingsMsg();
// Announces this computer to the LAN once; receivers ping it.
void SendStartLan();
}  // namespace SendBroadcastUtil

}  // namespace stow::network
