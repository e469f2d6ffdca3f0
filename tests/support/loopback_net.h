#pragma once
// Keeps the peer network of an in-process core or of a started program on loopback: an own
// address of 127.x.y.z picked at random (so that parallel tests never share a port), the
// listener bound to it, broadcasts to 127.255.255.255 on a free UDP port of its own, no
// gateway discovery and no web calls.
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace stow::test {

// A random loopback address, never 127.0.0.1 nor a broadcast or network address.
std::string RandomLoopbackIp();
// A UDP port that was free on loopback a moment ago and that no other caller of this, in this
// process or another, has drawn while it runs.
int FreeUdpPort();

// A TCP port on 127.0.0.1 that refuses every connection for the object's life: bound but
// not listening, so no parallel test can take it over the way a freed port can be.
class RefusingTcpPort {
 public:
  RefusingTcpPort();
  ~RefusingTcpPort();
  RefusingTcpPort(const RefusingTcpPort&) = delete;
  RefusingTcpPort& operator=(const RefusingTcpPort&) = delete;
  std::string port_text() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The environment entries ("NAME=value") of a loopback network for a started program.
std::vector<std::string> LoopbackNetworkEnv(const std::string& ip, int udp_port);

// Sets them in this process for one scope (settings re-read on entry and exit).
class ScopedLoopbackNetwork {
 public:
  ScopedLoopbackNetwork();
  ScopedLoopbackNetwork(const ScopedLoopbackNetwork&) = delete;
  ScopedLoopbackNetwork& operator=(const ScopedLoopbackNetwork&) = delete;
  const std::string& ip() const { return ip_; }
  int udp_port() const { return udp_port_; }

 private:
  std::string ip_;
  int udp_port_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace stow::test
