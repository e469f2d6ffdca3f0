#pragma once
// Datagram sockets for the LAN search: one bound socket that sends and receives whole
// datagrams of IPv4. Methods are virtual so that a test can drop or rewrite datagrams.
#include <atomic>
#include <cstddef>
#include <string>

namespace stow::platform {

class UdpSocket {
 public:
  UdpSocket() = default;
  virtual ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Opens and binds the socket to |address| ("" or "0.0.0.0" for all) and |port| (0 picks a
  // free one). |reuse|: several sockets may share the port, and each receives every
  // broadcast sent to it. False when the socket cannot be opened or bound.
  bool Bind(const std::string& address, int port, bool reuse);
  // Allows sending to broadcast addresses.
  bool EnableBroadcast();
  // Sends |data| as one datagram; false when it could not be sent whole.
  virtual bool SendTo(const std::string& ip, int port, const std::string& data);

  enum class RecvStatus { kOk, kTimeout, kError };
  // Waits up to |timeout_ms| for one datagram (at most kMaxDatagram bytes; the rest of a
  // longer one is lost) and gives its bytes and the sender's address and port.
  virtual RecvStatus ReceiveFrom(std::string* data, std::string* ip, int* port, int timeout_ms);

  // Closes the socket; a later receive fails at once. Not while another thread uses it.
  void Close();
  bool IsOpen() const { return fd_.load() >= 0; }
  // The bound port; 0 before Bind.
  int LocalPort() const { return port_; }

  static constexpr size_t kMaxDatagram = 65507;

 private:
  std::atomic<int> fd_{-1};
  int port_ = 0;
};

}  // namespace stow::platform
