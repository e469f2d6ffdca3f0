/*
 * Sends and receives whole IPv4 datagrams through one descriptor kept in an atomic. Bind stores
 * the descriptor last, once the socket is bound, and the other methods load it once and fail when
 * it is negative. Close swaps in -1 before it closes, so two calls cannot close the same
 * descriptor twice. Sends, polls and receives interrupted by a signal are tried again.
 */
#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace stow::platform {
namespace {

bool ToAddress(const std::string& ip, int port, sockaddr_in* out) {
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<uint16_t>(port));
  if (ip.empty() || ip == "0.0.0.0") {
    out->sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  // Only a dotted IPv4 address passes: a host name is not looked up and gives false.
  return ::inet_pton(AF_INET, ip.c_str(), &out->sin_addr) == 1;
}

}  // namespace

UdpSocket::~UdpSocket() { Close(); }

bool UdpSocket::Bind(const std::string& address, int port, bool reuse) {
  Close();
  if (port < 0 || port > 65535) return false;
  sockaddr_in addr;
  if (!ToAddress(address, port, &addr)) return false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (reuse) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  // With port 0 the system has picked one, so the real port is read back.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) port_ = ntohs(bound.sin_port);
  fd_ = fd;
  return true;
}

// The option belongs to the open socket, and Bind opens a new one, so it has to be set again after
// each Bind.
bool UdpSocket::EnableBroadcast() {
  int fd = fd_.load();
  int one = 1;
  return fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) == 0;
}

bool UdpSocket::SendTo(const std::string& ip, int port, const std::string& data) {
  int fd = fd_.load();
  sockaddr_in addr;
  // ToAddress reads an empty address as all interfaces, which suits a bind but not a destination.
  if (fd < 0 || port <= 0 || port > 65535 || ip.empty() || !ToAddress(ip, port, &addr)) return false;
  if (data.size() > kMaxDatagram) return false;
  ssize_t n;
  do {
    n = ::sendto(fd, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(data.size());
}

UdpSocket::RecvStatus UdpSocket::ReceiveFrom(std::string* data, std::string* ip, int* port, int timeout_ms) {
  int fd = fd_.load();
  if (fd < 0) return RecvStatus::kError;
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return RecvStatus::kError;
  if (r == 0) return RecvStatus::kTimeout;
  if (p.revents & (POLLERR | POLLNVAL)) return RecvStatus::kError;
  std::vector<char> buf(kMaxDatagram);
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n;
  do {
    // MSG_DONTWAIT because the datagram poll saw may be gone by now, and a blocking receive would
    // then hang. That case ends as kTimeout, perhaps before the time is up.
    n = ::recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? RecvStatus::kTimeout : RecvStatus::kError;
  if (data) data->assign(buf.data(), static_cast<size_t>(n));
  char text[INET_ADDRSTRLEN] = {};
  if (ip) *ip = ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text) ? text : "";
  if (port) *port = ntohs(from.sin_port);
  return RecvStatus::kOk;
}

void UdpSocket::Close() {
  int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
  port_ = 0;
}

}  // namespace stow::platform
