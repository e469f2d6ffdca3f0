#pragma once
// The relay client: a computer that is not the master keeps one link to it, sends its
// notices through it and runs the notices that arrive.
#include <atomic>
#include <memory>
#include <string>

#include "core/msg_base.h"
#include "core/shared_text.h"
#include "network/socket_util.h"

namespace stow::network {

class TMyClient {
 public:
  TMyClient();
  ~TMyClient();
  TMyClient(const TMyClient&) = delete;
  TMyClient& operator=(const TMyClient&) = delete;

  // Runs the client side of the link dialogue. True: linked and |socket| has been taken;
  // false: refused, the caller still owns |socket|.
  bool ConnectServer(std::unique_ptr<TcpSocket>& socket);
  // ConnectServer; a refused socket is closed and freed.
  void AcceptServer(std::unique_ptr<TcpSocket> socket);
  // Queues |msg| for one computer / for every linked computer (this one included). Nothing
  // is sent while not linked; the message is freed in every case.
  void SendMsgToPc(const std::string& PcID, std::unique_ptr<core::TMsgBase> msg);
  void SendMsgToAll(std::unique_ptr<core::TMsgBase> msg);
  // The link broke (receive thread).
  void ServerLostConn();
  // Takes the link down (end of a network cycle).
  void ClientLostConn();
  // Shut-down.
  void StopRun();

  bool getIsConnServer() const { return IsConnServer; }

  std::atomic<bool> IsRun{true};
  std::atomic<bool> IsConnServer{false};
  core::TSharedText ServerPcID, ServerLanIp, ServerLanPort, ServerInternetIp, ServerInternetPort;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Created and freed by the core's network steps.
extern TMyClient* MyClient;

}  // namespace stow::network
