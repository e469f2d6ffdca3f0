#pragma once
// The relay server: the elected master keeps one link to every other computer of the
// network and passes each notice on to the computer it names or to all of them.
//
// The link table's lock is held only to look up, insert and remove links, never across a
// read or a send: forwarding takes a snapshot of the table and then writes to each link
// under that link's own send lock, so lines never interleave and a slow link cannot stall
// the table. A send that fails or runs out of time closes its link.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/msg_base.h"
#include "network/relay_msgs.h"
#include "network/socket_util.h"

namespace stow::network {

// What a link's socket proved before it reached the relay: the account whose login (or,
// for the servers' account, whose security check) passed on that very socket. Empty: none.
struct TRelayLinkProof {
  std::string Account;
};

class TMyServer;

// One link on the master as the server program's checks see it.
struct TRelayLinkInfo {
  std::string PcID;
  std::string Account;  // the account the link is bound to; empty: unbound
  std::string Ip;       // the link's remote address, which the daily log counts by
};

// What one link, or its sender, may pass on; the master's own notices are not bounded. A
// heartbeat ("pst_hb") goes back to the link it came on, whoever it names, and to nobody else.
//
// A relayed notice is at most kMaxRelayedLineBytes long: the longest a computer sends
// ("nb_abi" and "nb_ari", with two paths of at most 4,095 bytes each and a few names) stays
// near half of it even with paths of nothing but quotes and backslashes, which both levels of
// the nesting escape (four bytes for one).
//
// Notices to all: kRelayAllBurst at once, then kRelayAllPerSecond a second. A computer sends
// one to all per backup item and destination it completes, one per storage folder every
// heartbeat and one on each of a few changes, so a backup run of a thousand item copies
// finishing together passes whole. A server of the cloud is not bounded so (its watcher
// tells every change of its storage folder).
//
// Notices to one computer: to each computer it names, kRelayOneBurst at once, then
// kRelayOnePerSecond a second. The most a computer sends to one other together is one per
// item it stores when that computer comes online, and a storage computer holds far fewer
// backup items than that. The share belongs to the sender, not to the link: the account the
// link is bound to (all its computers together, through every link and its replacements),
// else the link's computer id. What a sender has spent toward a computer is kept until its
// share has refilled: a sender holds shares toward at most kMaxRelayTargetsPerSender
// computers, and while every one of them is still spent it reaches no computer it has not
// named yet; the master keeps the shares of at most kMaxRelayBoundedSenders senders, and
// while every one of them still owes, a new sender reaches no computer at all. A server of
// the cloud is not bounded so either (it sends every account and item to a server that
// joins).
//
// What goes beyond is dropped, counted and logged by the link's address (core/peer_log.h).
inline constexpr size_t kMaxRelayedLineBytes = 64 * 1024;
inline constexpr int kRelayAllBurst = 1000;
inline constexpr int kRelayAllPerSecond = 20;
inline constexpr int kRelayOneBurst = 10000;
inline constexpr int kRelayOnePerSecond = 100;
inline constexpr size_t kMaxRelayTargetsPerSender = 256;
inline constexpr size_t kMaxRelayBoundedSenders = 1024;

// What the server program does differently on the master's end of the links: it binds
// each link to an account, answers a link's coming and going, and checks who may send and
// receive which notice. Installed at start-up before any link is made; without one (the
// client program) nothing is bound and only the sender id of a notice is checked.
class TRelayServerVariant {
 public:
  virtual ~TRelayServerVariant() = default;
  // After "PcID_Enter": reads the rest of the caller's half ("Account_Enter", then any
  // challenge that account needs) and returns the account to bind ("" unbound), or nullopt
  // to refuse. |proof| is what the socket proved before it reached the relay (null: none).
  virtual std::optional<std::string> BindLink(TcpSocket* socket, const std::string& PcID,
                                              const TRelayLinkProof* proof) = 0;
  // The link is in the table and its receive thread runs.
  virtual void LinkAdded(TMyServer& server, const TRelayLinkInfo& link) = 0;
  // The link left the table (not when a newer link of its id replaced it); called outside
  // the table's lock, after the others were told while master.
  virtual void LinkRemoved(TMyServer& server, const TRelayLinkInfo& link) = 0;
  // Whether |carried| (the envelope a wrapper from |from| carries) may go on at all; a
  // refusal is the variant's to log. |server| answers what the other links are bound to.
  virtual bool MayForward(TMyServer& server, const TRelayLinkInfo& from, const core::TMsgInfo& carried) = 0;
  // Whether |carried| may reach the link |to|.
  virtual bool MayDeliver(const TRelayLinkInfo& to, const core::TMsgInfo& carried) = 0;
  // Whether notices from |from| count against the bounds above (to all and to one).
  virtual bool IsRelayBounded(const TRelayLinkInfo& from) {
    (void)from;
    return true;
  }
  // Called once MayForward allowed |carried|: true when the variant has dealt with it itself
  // (it may send its own notices through |server|), so it goes on to nobody.
  virtual bool TakeOver(TMyServer& server, const TRelayLinkInfo& from, const core::TMsgInfo& carried) {
    (void)server, (void)from, (void)carried;
    return false;
  }
};
void SetRelayServerVariant(std::shared_ptr<TRelayServerVariant> variant);
std::shared_ptr<TRelayServerVariant> GetRelayServerVariant();

class TMyServer final : public TRelayForwardLink {
 public:
  TMyServer();
  ~TMyServer();
  TMyServer(const TMyServer&) = delete;
  TMyServer& operator=(const TMyServer&) = delete;

  // Runs the server side of the link dialogue. True: the link is set up and |socket| has
  // been taken; false: refused, the caller still owns |socket|.
  bool ConnectClient(std::unique_ptr<TcpSocket>& socket);
  // The same for a socket whose dialogue already proved |proof|: the server program binds
  // the link to that account, and a link of the same id and bound account is replaced
  // (the older one is closed) rather than refused.
  bool ConnectClient(std::unique_ptr<TcpSocket>& socket, const TRelayLinkProof& proof);
  // ConnectClient; a refused socket is closed and freed.
  void AcceptClient(std::unique_ptr<TcpSocket> socket);
  // This computer became master.
  void BeServer();
  // Steps down: every link is closed and the table emptied (no offline notices).
  void ServerLostConn();
  // A link ended (called by its receive thread).
  void ClientLostConn(const std::string& ClientPcID);
  // Shut-down: no more links.
  void StopRun();

  // Passes |text| (a notice's envelope) on as one line to the linked computer |TargetPcID|,
  // or to every linked computer. With |LinkPcID| (the client the wrapper came from) a
  // notice whose "PcID" member names anyone else is dropped; without, it is the server's
  // own notice. A text that is not an envelope is dropped, and so is one from a link that
  // is no longer in the table or beyond what its link or sender may pass on (above). With
  // the server program's variant, the variant judges the sender in place of that id check,
  // and each receiver.
  void ForwardToPc(const std::string& TargetPcID, const std::string& text, const std::string* LinkPcID) override;
  void ForwardToAll(const std::string& text, const std::string* LinkPcID) override;

  // Ids of the linked computers (diagnostics and tests).
  std::vector<std::string> LinkedPcIDs();
  // The account the link of |PcID| is bound to; empty when unbound or not linked.
  std::string ReadLinkAccount(const std::string& PcID);
  // Whether any link is bound to |Account| (never for the empty account).
  bool HasAccountLink(const std::string& Account);
  void SetSendTimeoutMs(int timeout_ms);
  // In place of kRelayAllBurst and kRelayAllPerSecond (tests).
  void SetFanOutBounds(int burst, int per_second);
  // In place of kRelayOneBurst and kRelayOnePerSecond (tests).
  void SetToOneBounds(int burst, int per_second);

  bool getIsBeServer() const { return IsBeServer; }
  int32_t getClientCount() const { return ClientCount; }

  std::atomic<bool> IsRun{true};
  std::atomic<bool> IsBeServer{false};
  std::atomic<int32_t> ClientCount{0};

  // The link table and its threads; only the relay's own source file uses it.
  struct Impl;

 private:
  bool Link(std::unique_ptr<TcpSocket>& socket, const TRelayLinkProof* proof);
  std::unique_ptr<Impl> impl_;
};

// The line a wrapper's carried |text| becomes on its way on, or empty when it must not go
// on: |text| is no envelope, or, with |link_pc_id| (the client the wrapper came from), the
// notice's "PcID" member names another computer. Touches no link; ForwardToPc and
// ForwardToAll send what it returns.
std::string RelayForwardLine(const std::string& text, const std::string* link_pc_id);

// Created and freed by the core's network steps.
extern TMyServer* MyServer;

}  // namespace stow::network
