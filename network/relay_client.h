#pragma once
// The relay client: a computer that is not the master keeps one link to it, sends its
// notices through it and runs the notices that arrive.
//
// Outgoing notices wait in a queue that one send thread writes, so lines never interleave.
// Once the link is lost nothing more is written: the queue is dropped, new notices are
// discarded, and the loss goes to the daily log, until the network cycle takes the link
// down and a new one is made.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/msg_base.h"
#include "core/shared_text.h"
#include "network/relay_msgs.h"
#include "network/socket_util.h"

namespace stow::network {

class TMyClient;

// What the server program does differently on this computer's end of the link. Installed
// at start-up before any link is made; without one (the client program) the link is made
// with the logged-in account and announced with "pst_ol" to all. With one, the link is a
// server's: it is made only with a security id, and only to a master that proves it.
class TRelayClientVariant {
 public:
  virtual ~TRelayClientVariant() = default;
  // "Account_Enter" of the link dialogue.
  virtual std::string EnterAccount() = 0;
  // The link is up: what this computer announces.
  virtual void Announce(TMyClient& client) = 0;
  // The factories of the link's receive thread.
  virtual void AddFactories(core::TMsgFactoryList& list, TMyClient* client) = 0;
};
void SetRelayClientVariant(std::shared_ptr<TRelayClientVariant> variant);
std::shared_ptr<TRelayClientVariant> GetRelayClientVariant();

class TMyClient final : public TRelayReplyLink {
 public:
  TMyClient();
  ~TMyClient();
  TMyClient(const TMyClient&) = delete;
  TMyClient& operator=(const TMyClient&) = delete;

  // Runs the client side of the link dialogue. True: linked and |socket| has been taken;
  // false: refused, the caller still owns |socket|. |IsMasterProven|: the dialogue before
  // on this socket made the master prove this computer's security id, so a master that
  // does not challenge is still taken (a server's link only). While the client program is
  // logged in in the connect-to-computer mode, only a server program it proved may be its
  // master: its login server with the key pinned for its id, or the master that server
  // named with the key it named (SetVouchedServer; the key is pinned or put in place of
  // another then as PeerKeyUtil::TakeNamedKey says); before its login there passed, none.
  // Other modes link as before, to no proven server. A refusal's reason goes to |why| when
  // given.
  bool ConnectServer(std::unique_ptr<TcpSocket>& socket, bool IsMasterProven = false, std::string* why = nullptr);
  // ConnectServer; a refused socket is closed and freed.
  void AcceptServer(std::unique_ptr<TcpSocket> socket);
  // Queues |msg| for one computer / for every linked computer (this one included). Nothing
  // is sent while not linked; the message is freed in every case.
  void SendMsgToPc(const std::string& PcID, std::unique_ptr<core::TMsgBase> msg) override;
  void SendMsgToAll(std::unique_ptr<core::TMsgBase> msg);
  // A change notice of the storage-folder watcher: "nb_fcn" to all while linked.
  void FileChangeHandle(const std::string& text);
  // The link broke (receive thread); |why| (may be empty) goes to the daily log. The link is
  // closed, but kept until it is taken down.
  void ServerLostConn(const std::string& why = {});
  // Takes the link down (end of a network cycle).
  void ClientLostConn();
  // Shut-down.
  void StopRun();

  // Whether lines are still written: linked and the link not lost. A lost link stays
  // "connected" (getIsConnServer) until the network cycle takes it down, but is no link.
  bool getIsLinkAlive() const;
  // While logged in, a lost link starts a search for a server of the chosen cloud; true
  // while that search runs.
  bool getIsWaitCloud() const;
  void SetSendTimeoutMs(int timeout_ms);
  // Whether the current link goes to a server program this computer proved; cleared when
  // the link ends.
  bool getIsProvenServerLink() const override;
  std::string getLinkServerPcID() const override { return ServerPcID.get(); }

  bool getIsConnServer() const { return IsConnServer; }

  std::atomic<bool> IsRun{true};
  std::atomic<bool> IsConnServer{false};
  core::TSharedText ServerPcID, ServerLanIp, ServerLanPort, ServerInternetIp, ServerInternetPort;
  // The master that this computer's login server named on the login's own connection, and
  // the master's key it named (empty: none, from an older server).
  void SetVouchedServer(const std::string& PcID, const std::string& Key);
  std::pair<std::string, std::string> ReadVouchedServer() const;

  // The link's threads and queue; only the relay's own source file uses it.
  struct Impl;

 private:
  void QueueLine(std::unique_ptr<core::TMsgBase> wrapper);
  std::unique_ptr<Impl> impl_;
};

// Created and freed by the core's network steps.
extern TMyClient* MyClient;

// What the relay client reads from the layers above it; filled at start-up (an empty hook
// gives an empty answer).
struct RelayClientHooks {
  // This computer's storage folders, in list order (each heartbeat tells their free space).
  std::function<std::vector<std::string>()> ReadCloudPathList;
  // The cloud name the user chose in the login window (the search after a lost link).
  std::function<std::string()> ReadLoginCloudName;
  // Diagnostics: the type of each notice the link receives, before it is handled. Runs on
  // the link's receive thread; the programs leave it empty.
  std::function<void(const std::string& MsgType)> NoticeReceived;
};
void SetRelayClientHooks(RelayClientHooks hooks);
RelayClientHooks GetRelayClientHooks();

// The heartbeat: "pst_hb" to this computer itself, then "nb_sas" to all for each own storage
// folder.
class TClientHeartBeatHandle {
 public:
  explicit TClientHeartBeatHandle(TMyClient* client) : client_(client) {}
  void Update();

 private:
  TMyClient* client_;
};

inline constexpr char kClientHeartBeatJob[] = "ClientHeartBeat";
inline constexpr int kClientHeartBeatSeconds = 180;

namespace MyClientOnTimerApi {
// The timer job "ClientHeartBeat": the heartbeat of MyClient while it runs.
void SendHeartBeat();
}  // namespace MyClientOnTimerApi

}  // namespace stow::network
