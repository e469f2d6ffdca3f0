#include "support/loopback_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>

namespace stow::test {

std::string RandomLoopbackIp() {
  std::random_device rd;
  std::uniform_int_distribution<int> octet(1, 254);
  return "127." + std::to_string(octet(rd)) + "." + std::to_string(octet(rd)) + "." + std::to_string(octet(rd));
}

namespace {

// A port the kernel just gave out and took back.
int EphemeralUdpPort() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// Whether this process now holds |port| for its life: broadcast listeners share a port, so
// two tests running at once that drew the same one would hear each other's computers. The
// hold is a name in the abstract socket space, which leaves no file and ends with the process.
bool HoldForThisProcess(int port) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string name = "stowhaven-test-udp-" + std::to_string(port);
  std::copy(name.begin(), name.end(), a.sun_path + 1);  // sun_path[0] stays 0: abstract
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // the socket stays open, and the name held, until the process ends
}

}  // namespace

int FreeUdpPort() {
  int port = 0;
  for (int tries = 0; tries < 64; ++tries) {
    port = EphemeralUdpPort();
    if (port == 0 || HoldForThisProcess(port)) return port;
  }
  return port;
}

RefusingTcpPort::RefusingTcpPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port_ = ntohs(a.sin_port);
}

RefusingTcpPort::~RefusingTcpPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> LoopbackNetworkEnv(const std::string& ip, int udp_port) {
  return {"STOWHAVEN_LOCAL_IP=" + ip,
          "STOWHAVEN_BIND_ADDRESS=" + ip,
          "STOWHAVEN_BROADCAST=127.255.255.255",
          "STOWHAVEN_UDP_PORT=" + std::to_string(udp_port),
          "STOWHAVEN_UPNP=off",
          "STOWHAVEN_WEB_ROOT="};
}

ScopedLoopbackNetwork::ScopedLoopbackNetwork() : ip_(RandomLoopbackIp()), udp_port_(FreeUdpPort()) {
  for (const std::string& entry : LoopbackNetworkEnv(ip_, udp_port_)) {
    const size_t eq = entry.find('=');
    env_.push_back(std::make_unique<ScopedEnv>(entry.substr(0, eq), entry.substr(eq + 1)));
  }
}

}  // namespace stow::test
