#pragma once
// The relay server: the elected master keeps one link to every other computer of the
// network and passes each notice on to the computer it names or to all of them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "network/socket_util.h"

namespace stow::network {

class TMyServer {
 public:
  TMyServer();
  ~TMyServer();
  TMyServer(const TMyServer&) = delete;
  TMyServer& operator=(const TMyServer&) = delete;

  // Runs the server side of the link dialogue. True: the link is set up and |socket| has
  // been taken; false: refused, the caller still owns |socket|.
  bool ConnectClient(std::unique_ptr<TcpSocket>& socket);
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

  bool getIsBeServer() const { return IsBeServer; }
  int32_t getClientCount() const { return ClientCount; }

  std::atomic<bool> IsRun{true};
  std::atomic<bool> IsBeServer{false};
  std::atomic<int32_t> ClientCount{0};

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Created and freed by the core's network steps.
extern TMyServer* MyServer;

}  // namespace stow::network
