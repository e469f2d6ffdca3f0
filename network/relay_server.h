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
#include <string>
#include <vector>

#include "network/socket_util.h"

namespace stow::network {

// What a link's socket proved before it reached the relay: the account whose login (or,
// for the servers' account, whose security check) passed on that very socket. Empty: none.
struct TRelayLinkProof {
  std::string Account;
};

class TMyServer {
 public:
  TMyServer();
  ~TMyServer();
  TMyServer(const TMyServer&) = delete;
  TMyServer& operator=(const TMyServer&) = delete;

  // Runs the server side of the link dialogue. True: the link is set up and |socket| has
  // been taken; false: refused, the caller still owns |socket|.
  bool ConnectClient(std::unique_ptr<TcpSocket>& socket);
  // The same for a socket whose dialogue already proved |proof| (the server program binds
  // the link to that account).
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
  // own notice. A text that is not an envelope is dropped.
  void ForwardToPc(const std::string& TargetPcID, const std::string& text, const std::string* LinkPcID);
  void ForwardToAll(const std::string& text, const std::string* LinkPcID);

  // Ids of the linked computers (diagnostics and tests).
  std::vector<std::string> LinkedPcIDs();
  void SetSendTimeoutMs(int timeout_ms);

  bool getIsBeServer() const { return IsBeServer; }
  int32_t getClientCount() const { return ClientCount; }

  std::atomic<bool> IsRun{true};
  std::atomic<bool> IsBeServer{false};
  std::atomic<int32_t> ClientCount{0};

  // The link table and its threads; only the relay's own source file uses it.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The line a wrapper's carried |text| becomes on its way on, or empty when it must not go
// on: |text| is no envelope, or, with |link_pc_id| (the client the wrapper came from), the
// notice's "PcID" member names another computer. Touches no link; ForwardToPc and
// ForwardToAll send what it returns.
std::string RelayForwardLine(const std::string& text, const std::string* link_pc_id);

// Created and freed by the core's network steps.
extern TMyServer* MyServer;

// The receive time-out of a relay link, both ends: the heartbeat keeps a live link well
// inside it.
inline constexpr int kRelayReceiveSeconds = 600;

}  // namespace stow::network
