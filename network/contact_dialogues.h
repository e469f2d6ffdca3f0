#pragma once
// The three dialogues of a "SearchServer" contact after its opening: Ping (both sides
// record each other and exchange election values), ConfirmConnect (the sender tells the
// receiver how it can be reached) and, on the receiving side only, ConnectToPc (a computer
// asks to join this computer's master). Each handle works on the contact's socket, which
// the caller owns; the ConnectToPc receiver may hand it to the relay server.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "core/msg_base.h"
#include "network/socket_util.h"

namespace stow::network {

// P1 of a Ping: who the sender is, how it was reached and its election values.
class TPingMsg : public core::TMsgBase {
 public:
  std::string PcID, PcName, CloudName, Ip, Port;
  bool IsLanConn = false;
  int32_t ClientCount = 0;
  core::TDateTime StartTime = 0;
  int32_t RanNum = 0;
  void DescribeProperties(core::PropertyList& p) override;
};

// P2 of a Ping: the receiver's election values.
class TPingMsg2 : public core::TMsgBase {
 public:
  int32_t ClientCount = 0;
  core::TDateTime StartTime = 0;
  int32_t RanNum = 0;
  void DescribeProperties(core::PropertyList& p) override;
};

// Texts of the opening and the dialogue types.
namespace SearchServerType {
inline constexpr char kPing[] = "Ping";
inline constexpr char kConfirmConnect[] = "ConfirmConnect";
inline constexpr char kConnectToPc[] = "ConnectToPc";
}  // namespace SearchServerType

// Relay clients this computer serves (0 unless master).
int32_t getMasterClientCount();

// Records the address a contact claims for |PcID|. An address already confirmed for it is
// never replaced by a claim: a ping job to the claimed address is queued instead, and that
// job records the address once the computer there answers with |PcID|.
void RecordClaimedAddress(const std::string& PcID, const std::string& Ip, const std::string& Port, bool IsLanConn);

// A value sent as a raw line: CR and LF would split it, so they become blanks.
std::string OneLine(const std::string& text);

// ---- sending side ----

class TSendMsgBaseHandle {
 public:
  explicit TSendMsgBaseHandle(TcpSocket* socket) : TcpSocket_(socket) {}
  virtual ~TSendMsgBaseHandle() = default;
  void SetPcID(const std::string& pc_id) { PcID = pc_id; }
  // The target's LAN address answered (else its Internet address).
  void SetIsLanConn(bool is_lan_conn) { IsLanConn = is_lan_conn; }
  virtual void Update() = 0;

 protected:
  // This computer's address of the kind that reached the target.
  std::string OwnIp() const;
  std::string OwnPort() const;

  TcpSocket* TcpSocket_;  // not owned
  std::string PcID;
  bool IsLanConn = true;
};

// P1, then P2 offered to the election.
class TSendPingMsgHandle : public TSendMsgBaseHandle {
 public:
  using TSendMsgBaseHandle::TSendMsgBaseHandle;
  void Update() override;
  // This ping followed a proof contact it waited for: it asks for no further round of its own.
  void SetFollowsProof(bool follows) { FollowsProof = follows; }

 private:
  bool FollowsProof = false;
};

// F1 to F5.
class TSendConfirmConnectMsgHandle : public TSendMsgBaseHandle {
 public:
  using TSendMsgBaseHandle::TSendMsgBaseHandle;
  void Update() override;
};

// ---- receiving side ----

class TReceiveMsgBaseHandle {
 public:
  explicit TReceiveMsgBaseHandle(std::unique_ptr<TcpSocket>& socket) : TcpSocket_(socket) {}
  virtual ~TReceiveMsgBaseHandle() = default;
  virtual void Update() = 0;

 protected:
  std::unique_ptr<TcpSocket>& TcpSocket_;  // the receive thread's; null once handed on
};

class TReceivePingMsgHandle : public TReceiveMsgBaseHandle {
 public:
  using TReceiveMsgBaseHandle::TReceiveMsgBaseHandle;
  void Update() override;
  // The same once the ping's line was read; the answer is one short line.
  void Handle(const std::string& line);
  // Lines the caller sends after the dialogue's type, before any answer.
  static constexpr int kCallerLines = 1;
};

// Whether a ping from another computer lists its address and cloud name among the found
// servers (the client's login window). The server program, which has no such list, turns
// it off.
void SetPingListsServers(bool lists);

class TReceiveConfirmConnectMsgHandle : public TReceiveMsgBaseHandle {
 public:
  using TReceiveMsgBaseHandle::TReceiveMsgBaseHandle;
  void Update() override;
  // The same once the caller's lines were read (kCallerLines of them); nothing is answered.
  void Handle(const std::vector<std::string>& lines);
  static constexpr int kCallerLines = 5;
};

// The receiving side of ConnectToPc, as the client program runs it (no account step).
// Proving the security id does not end the contact's time: a caller's lines up to its
// login's answer all come within it (a server's own check of the password does not count),
// and only the link secret or a login makes the connection proven.
class TReceiveAdvanceMsgHandle : public TReceiveMsgBaseHandle {
 public:
  using TReceiveMsgBaseHandle::TReceiveMsgBaseHandle;
  void Update() override;
  // After Update: why the caller got nothing it came for (a wrong proof, a refused login, no
  // line in time); empty where it did, or left after proving the id, as a proof contact does.
  const std::string& Failure() const { return Failure_; }

 private:
  std::string Failure_;
};

// Why a read of a caller's line on |socket| came back empty, |at| naming the step: this
// computer ended the contact (its time ran out, or it made room for another), or the caller
// closed it.
std::string EndedWhy(const TcpSocket& socket, const std::string& at);

// What the server program's account step made of a login.
struct TLoginStep {
  std::optional<std::string> Account;  // whose login passed; nullopt ends the dialogue
  std::string Result;                  // the "LoginResult" answered; empty: the caller sent no login
};
// The server program's account step of ConnectToPc, between the link-state answer and the
// role answer: reads the account lines from |socket| and answers "LoginResult". |IsIdProven|:
// the caller proved this computer's security id on the socket (false when neither has one);
// |IsServerProven|: it proved the servers' link secret as well. Without a hook (the client
// program) there is no account step.
using TAdvanceLoginHook = std::function<TLoginStep(TcpSocket* socket, bool IsIdProven, bool IsServerProven)>;
void SetAdvanceLoginHook(TAdvanceLoginHook hook);

// Whether the election values a ping brought on |socket| may enter this computer's
// election: taken, refused, or refused until the peer proved itself on a proof contact
// (which the ping's sender then queues). Without an installed check the client program's
// rule holds: with a security id only a key that proved it in this run, or this computer's
// own. A server without a security id or link secret offers none and stays its own master.
enum class TElectionOffer { kTake, kRefuse, kProveFirst };
void SetElectionOfferCheck(std::function<TElectionOffer(const TcpSocket& socket)> check);
TElectionOffer CheckElectionOffer(const TcpSocket& socket);
// Whether |socket| is a connection of this computer to itself.
bool IsOwnKey(const TcpSocket& socket);
// The key of the master |MasterPcID| that a "ConnectToPc" receiver names to the joining
// computer on |socket|: its own where it is the master, else the master's pinned key where
// it proved the servers' link secret in this run; empty otherwise.
std::string MasterKeyToName(const std::string& MasterPcID, const TcpSocket& socket);

}  // namespace stow::network
