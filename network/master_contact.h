#pragma once
// Contacts between computers on connections of type "SearchServer": outgoing contact jobs
// (ping, confirm-connect, and the master's linking of a client) run on up to 5 send
// threads; incoming contacts on up to 5 receive threads. The pings feed the master
// election (TMasterInfo). The receiving handler also queues received LAN broadcasts.
#include <atomic>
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
};

// Ping over the LAN address only.
class TMasterSendLanPingInfo : public TMasterSendConnInfo {
 public:
  using TMasterSendConnInfo::TMasterSendConnInfo;
  const char* getClassName() const override { return "TMasterSendLanPingInfo"; }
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

// ---- Handlers ----

class TMyMasterSendHandler {
 public:
  TMyMasterSendHandler();
  ~TMyMasterSendHandler();
  TMyMasterSendHandler(const TMyMasterSendHandler&) = delete;
  TMyMasterSendHandler& operator=(const TMyMasterSendHandler&) = delete;

  // Queues a job and starts another send thread while fewer than kMaxThreads run; once
  // stopping the job is freed at once.
  void AddMasterSend(std::unique_ptr<TMasterSendInfo> job);
  // Queues a job again, due 1000 ms from now.
  void AddMasterBusySend(std::unique_ptr<TMasterSendInfo> job);
  // Running and at least one send thread busy.
  bool getIsRuning();
  // No new jobs; waits until every send thread has ended.
  void StopRun();

  static constexpr size_t kMaxThreads = 5;
  // A receiver that answered busy is tried again after this delay.
  static constexpr int kBusyDelayMs = 1000;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

class TMyMasterReceiveHandler {
 public:
  TMyMasterReceiveHandler();
  ~TMyMasterReceiveHandler();
  TMyMasterReceiveHandler(const TMyMasterReceiveHandler&) = delete;
  TMyMasterReceiveHandler& operator=(const TMyMasterReceiveHandler&) = delete;

  // The handler of connection type "SearchServer"; owns |socket|.
  void ReceiveConn(std::unique_ptr<TcpSocket> socket);
  // Queues one received datagram (text, sender address, sender port).
  void ReceiveBroadcast(const std::string& text, const std::string& ip, const std::string& port);
  // Running and a receive thread or the broadcast thread busy.
  bool getIsRuning();
  // No new contacts; waits until the receive threads and the broadcast thread have ended.
  void StopRun();

  static constexpr size_t kMaxThreads = 5;
  // Datagrams waiting for the broadcast thread; more are dropped (a flood must not grow
  // the queue without end).
  static constexpr size_t kMaxQueuedBroadcasts = 256;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// How the broadcast thread handles one received datagram (text, sender address, sender
// port). Empty: the client's TRevBroadcastMsgHandle. The server program installs its own.
using TBroadcastHandler = std::function<void(const std::string& text, const std::string& ip, const std::string& port)>;
void SetBroadcastHandler(TBroadcastHandler handler);

// Created and freed by the core's network steps.
extern TMyMasterSendHandler* MyMasterSendHandler;
extern TMyMasterReceiveHandler* MyMasterReceiveHandler;

}  // namespace stow::network
