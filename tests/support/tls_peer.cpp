#include "tls_peer.h"

#include "core/computer_key.h"

namespace stow::test {

std::shared_ptr<platform::TlsContext> FakePeerTls() {
  static std::shared_ptr<platform::TlsContext> context = core::ComputerKey::EphemeralTls();
  return context;
}

bool AcceptTls(platform::TcpSocket* socket, const platform::TlsContext* context) {
  if (!context) context = FakePeerTls().get();
  return socket && context && socket->StartTls(*context, true, 5000);
}

bool ConnectTls(platform::TcpSocket* socket, const platform::TlsContext* context) {
  if (!context) context = FakePeerTls().get();
  return socket && context && socket->StartTls(*context, false, 5000);
}

std::unique_ptr<platform::TcpSocket> ConnectTlsTcp(const std::string& host, int port, int timeout_ms,
                                                   const std::string& from_ip, const platform::TlsContext* context) {
  auto socket = platform::ConnectTcp(host, port, timeout_ms, nullptr, from_ip);
  if (!socket || !ConnectTls(socket.get(), context)) return nullptr;
  return socket;
}

}  // namespace stow::test
