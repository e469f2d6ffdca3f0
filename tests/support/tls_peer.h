#pragma once
// TLS for the fakes of a test: every link between the programs runs inside TLS, so a fake
// that accepts or opens a connection by hand starts TLS itself, with a key of its own.
#include <memory>
#include <string>

#include "platform/socket.h"
#include "platform/tls.h"

namespace stow::test {

// The key the fakes of this test process show: made once, never the program's own key, so a
// fake is another computer to the code under test.
std::shared_ptr<platform::TlsContext> FakePeerTls();
// A key of its own for each computer id a fake plays, made once per id in this test process:
// a key speaks for one computer only, so a test that plays several computers gives each one
// its own. Never the fakes' key above.
const platform::TlsContext* FakePeerTlsOf(const std::string& PcID);
// The handshake as the accepting or the connecting side, with |context| (default the fakes'
// key); false when it fails.
bool AcceptTls(platform::TcpSocket* socket, const platform::TlsContext* context = nullptr);
bool ConnectTls(platform::TcpSocket* socket, const platform::TlsContext* context = nullptr);
// Connects and starts TLS as the connecting side; null on failure.
std::unique_ptr<platform::TcpSocket> ConnectTlsTcp(const std::string& host, int port, int timeout_ms = 5000,
                                                   const std::string& from_ip = {},
                                                   const platform::TlsContext* context = nullptr);

// Both ends of one loopback TLS connection, each with its own key (defaults: the fakes' key
// for the caller, another fixed one for the receiver). Null ends when it fails.
struct TTlsPair {
  std::unique_ptr<platform::TcpSocket> Caller, Receiver;
};
TTlsPair MakeTlsPair(const platform::TlsContext* caller_context = nullptr,
                     const platform::TlsContext* receiver_context = nullptr);

}  // namespace stow::test
