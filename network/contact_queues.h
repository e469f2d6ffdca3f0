#pragma once
// Contact jobs between computers (ping, confirm-connect, the master's linking of a client)
// and the two handlers of contacts as the code below them sees them: whatever learns of a
// computer to contact (a received notice, a broadcast, a contact dialogue) queues a job,
// and the LAN listener hands on what it receives. The handlers themselves, which run the
// contact dialogues, are in network/master_contact.h.
#include <functional>
#include <memory>
#include <string>

#include "core/date_time.h"
#include "network/socket_util.h"

namespace stow::network {

// ---- Contact jobs ----

class TMasterSendInfo {
 public:
  virtual ~TMasterSendInfo() = default;
  // The job's kind, as the thread registry shows it.
  virtual const char* getClassName() const { return "TMasterSendInfo"; }
};

// The master links a client: a "Client" connection handed to the relay server.
class TMasterConnClientInfo : public TMasterSendInfo {
 public:
  explicit TMasterConnClientInfo(std::string client_pc_id) : ClientPcID(std::move(client_pc_id)) {}
  const char* getClassName() const override { return "TMasterConnClientInfo"; }
  std::string ClientPcID;
};

class TMasterSendConnInfo : public TMasterSendInfo {
 public:
  // SendTime is the creation time.
  TMasterSendConnInfo(std::string pc_id, std::string ip, std::string port);
  const char* getClassName() const override { return "TMasterSendConnInfo"; }
  std::string PcID, Ip, Port;  // the computer to contact and its LAN address
  core::TDateTime SendTime = 0;  // not before
  // Queued for a datagram that anyone may send (a broadcast): such jobs are bounded as proof
  // contacts are.
  bool IsPrompted = false;
  // A ping sent again once the proof it waited for passed.
  bool FollowsProof = false;
};

// Ping over the LAN address only.
class TMasterSendLanPingInfo : public TMasterSendConnInfo {
 public:
  using TMasterSendConnInfo::TMasterSendConnInfo;
  const char* getClassName() const override { return "TMasterSendLanPingInfo"; }
};

// A proof contact at the address a ping reached: a "ConnectToPc" opening whose security-id
// exchange is the whole job, so both ends learn each other's key as proven; a ping follows
// when the proof lets the election take the target.
class TMasterSendProveInfo : public TMasterSendConnInfo {
 public:
  using TMasterSendConnInfo::TMasterSendConnInfo;
  const char* getClassName() const override { return "TMasterSendProveInfo"; }
  // Run on the contact thread once the target proved the id, after its ping was queued:
  // the errand that had to wait for the proof.
  std::function<void()> AfterProof;
  // A ping that the target left unanswered until this proof: it is sent again once the
  // target proved the id.
  bool PingWaits = false;
};

// Jobs that fall back to the Internet address.
class TMasterSendInternerInfo : public TMasterSendConnInfo {
 public:
  using TMasterSendConnInfo::TMasterSendConnInfo;
  const char* getClassName() const override { return "TMasterSendInternerInfo"; }
  void SetInternetSocket(const std::string& ip, const std::string& port) { InternetIp = ip, InternetPort = port; }
  std::string InternetIp, InternetPort;
};

class TMasterSendInternetPingInfo : public TMasterSendInternerInfo {
 public:
  using TMasterSendInternerInfo::TMasterSendInternerInfo;
  const char* getClassName() const override { return "TMasterSendInternetPingInfo"; }
};

class TMasterSendConfirmConnectInfo : public TMasterSendInternerInfo {
 public:
  using TMasterSendInternerInfo::TMasterSendInternerInfo;
  const char* getClassName() const override { return "TMasterSendConfirmConnectInfo"; }
};

// Where contact jobs are queued.
class TMasterSendQueue {
 public:
  virtual ~TMasterSendQueue() = default;
  // Takes the job; a queue that has stopped frees it at once.
  virtual void AddMasterSend(std::unique_ptr<TMasterSendInfo> job) = 0;
  // Running and a job being worked on.
  virtual bool getIsRuning() = 0;
  // No new jobs; returns once the running ones have ended.
  virtual void StopRun() = 0;
};

// Where incoming contacts and received LAN datagrams go.
class TContactReceiver {
 public:
  virtual ~TContactReceiver() = default;
  // A connection of type "SearchServer"; takes |socket|.
  virtual void ReceiveConn(std::unique_ptr<TcpSocket> socket) = 0;
  // One received datagram (text, sender address, sender port).
  virtual void ReceiveBroadcast(const std::string& text, const std::string& ip, const std::string& port) = 0;
  // Running and a contact or datagram being handled.
  virtual bool getIsRuning() = 0;
  // Takes nothing more; returns once the running handling has ended.
  virtual void StopRun() = 0;
};

// The program's handlers (TMyMasterSendHandler, TMyMasterReceiveHandler), created and freed
// by the core's network steps; null while there are none.
extern TMasterSendQueue* MyMasterSendHandler;
extern TContactReceiver* MyMasterReceiveHandler;

// For a connection this computer opened itself, to |PcID| at |Ip|:|Port|: PeerKeyUtil::Admit;
// a first key that has not proven the security id yet gets a proof contact there, in which
// this computer, the one that called, proves first (false meanwhile). Never for a
// connection another computer opened: whoever asks proves first.
bool AdmitOrAskProof(const std::string& PcID, const std::string& Ip, const std::string& Port,
                     const TcpSocket* socket);

}  // namespace stow::network
