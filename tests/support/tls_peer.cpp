/*
 * Opens and accepts TLS connections for tests. A null context falls back to one ephemeral key,
 * made on first use and shared by both directions, while keys per computer id sit in a map behind
 * a mutex. MakeTlsPair runs the accepting and the connecting helper against each other over
 * loopback.
 */
#include "tls_peer.h"

#include "core/computer_key.h"

#include <map>
#include <mutex>
#include <thread>

namespace stow::test {

std::shared_ptr<platform::TlsContext> FakePeerTls() {
  static std::shared_ptr<platform::TlsContext> context = core::ComputerKey::EphemeralTls();
  return context;
}

const platform::TlsContext* FakePeerTlsOf(const std::string& PcID) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<platform::TlsContext>> keys;
  std::lock_guard<std::mutex> lock(mu);
  // A new id inserts a null entry, and the reference lets the next lines fill it in place. Entries
  // are not erased, so the raw pointer stays valid after the lock is released.
  std::shared_ptr<platform::TlsContext>& key = keys[PcID];
  if (!key) key = core::ComputerKey::EphemeralTls();
  return key.get();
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

TTlsPair MakeTlsPair(const platform::TlsContext* caller_context, const platform::TlsContext* receiver_context) {
  static std::shared_ptr<platform::TlsContext> receiver_key = core::ComputerKey::EphemeralTls();
  if (!receiver_context) receiver_context = receiver_key.get();
  TTlsPair pair;
  platform::TcpListener listener;
  if (!listener.Listen("127.0.0.1", 0)) return pair;
  bool accepted = false;
  // Each side of a handshake waits for the other, so accepting needs its own thread. The join
  // comes before accepted and pair.Receiver are read.
  std::thread accept([&] {
    pair.Receiver = listener.Accept(5000);
    accepted = pair.Receiver && AcceptTls(pair.Receiver.get(), receiver_context);
  });
  pair.Caller = ConnectTlsTcp("127.0.0.1", listener.port(), 5000, {}, caller_context);
  accept.join();
  if (!pair.Caller || !accepted) return {};
  return pair;
}

}  // namespace stow::test
