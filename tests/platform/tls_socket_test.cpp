// The TLS stream under the line framing: who the peer is, what both ends share, and that
// reads keep their deadlines and a sender and a reader may share one connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/computer_key.h"
#include "platform/socket.h"
#include "platform/tls.h"
#include "support/test_support.h"

namespace stow {
namespace {

using namespace std::chrono_literals;
using platform::TcpSocket;

struct Pair {
  std::unique_ptr<TcpSocket> client, server;
};

std::shared_ptr<platform::TlsContext> Key() {
  static std::shared_ptr<platform::TlsContext> a = core::ComputerKey::EphemeralTls();
  return a;
}
std::shared_ptr<platform::TlsContext> OtherKey() {
  static std::shared_ptr<platform::TlsContext> b = core::ComputerKey::EphemeralTls();
  return b;
}

// A loopback connection with TLS on both ends (|tls| false: plain).
Pair Connect(bool tls = true) {
  platform::TcpListener listener;
  EXPECT_TRUE(listener.Listen("127.0.0.1", 0));
  Pair p;
  std::thread accept([&] {
    p.server = listener.Accept(5000);
    if (tls && p.server && !p.server->StartTls(*OtherKey(), true, 5000)) p.server.reset();
  });
  p.client = platform::ConnectTcp("127.0.0.1", listener.port(), 5000);
  if (tls && p.client && !p.client->StartTls(*Key(), false, 5000)) p.client.reset();
  accept.join();
  return p;
}

std::string Line(TcpSocket* s, std::chrono::milliseconds wait = 5s) {
  std::string line;
  return s->ReadLine(&line, 1 << 20, std::chrono::steady_clock::now() + wait) == TcpSocket::LineStatus::kOk
             ? line
             : "<" + std::string(line.empty() ? "none" : line) + ">";
}

TEST(TlsSocket, EachEndSeesTheOthersKeyAndBothShareTheSessionsKeyingMaterial) {
  Pair p = Connect();
  ASSERT_TRUE(p.client && p.server);
  EXPECT_EQ(p.client->PeerKey(), OtherKey()->OwnKey());
  EXPECT_EQ(p.server->PeerKey(), Key()->OwnKey());
  EXPECT_NE(p.client->PeerKey(), p.server->PeerKey());
  const std::string label = "EXPORTER-test";
  EXPECT_EQ(p.client->ExportKeyingMaterial(label).size(), 64u);
  EXPECT_EQ(p.client->ExportKeyingMaterial(label), p.server->ExportKeyingMaterial(label));
  EXPECT_NE(p.client->ExportKeyingMaterial(label), p.client->ExportKeyingMaterial("EXPORTER-other"));
  // Another session of the same two keys shares nothing with this one.
  Pair q = Connect();
  ASSERT_TRUE(q.client);
  EXPECT_NE(q.client->ExportKeyingMaterial(label), p.client->ExportKeyingMaterial(label));
}

TEST(TlsSocket, APeerThatSpeaksPlainTextOrNothingFailsTheHandshake) {
  Pair p = Connect(false);
  ASSERT_TRUE(p.client && p.server);
  ASSERT_TRUE(p.server->SendAll("{\"MsgType\":\"ConnResult\",\"MsgStr\":\"OK\"}\r\n", 41));
  EXPECT_FALSE(p.client->StartTls(*Key(), false, 2000));
  EXPECT_TRUE(p.client->PeerKey().empty());

  // A silent peer: the handshake gives up at its deadline.
  Pair q = Connect(false);
  ASSERT_TRUE(q.client);
  EXPECT_FALSE(q.client->StartTls(*Key(), false, 300));
}

TEST(TlsSocket, HalfARecordEndsTheReadAtItsDeadlineAndTheRestCompletesTheLine) {
  // The client's bytes pass through a relay that holds back the last byte of the record.
  platform::TcpListener relay_listener, server_listener;
  ASSERT_TRUE(relay_listener.Listen("127.0.0.1", 0));
  ASSERT_TRUE(server_listener.Listen("127.0.0.1", 0));
  std::unique_ptr<TcpSocket> server, relay_in, relay_out;
  std::thread accept([&] {
    relay_in = relay_listener.Accept(5000);
    relay_out = platform::ConnectTcp("127.0.0.1", server_listener.port(), 5000);
  });
  std::thread serve([&] {
    server = server_listener.Accept(5000);
    if (server && !server->StartTls(*OtherKey(), true, 5000)) server.reset();
  });
  auto client = platform::ConnectTcp("127.0.0.1", relay_listener.port(), 5000);
  accept.join();
  ASSERT_TRUE(client && relay_in && relay_out);
  std::atomic<bool> hold{false}, stop{false};
  std::atomic<int> held{-1};
  auto pump = [&](TcpSocket* from, TcpSocket* to, bool may_hold) {
    char buf[65536];
    while (!stop) {
      if (from->WaitReadable(50) <= 0) continue;
      long n = from->RecvSome(buf, sizeof buf);
      if (n <= 0) return;
      if (may_hold && hold.exchange(false)) {
        to->SendAll(buf, static_cast<size_t>(n - 1));
        held = static_cast<unsigned char>(buf[n - 1]);
      } else {
        to->SendAll(buf, static_cast<size_t>(n));
      }
    }
  };
  std::thread up([&] { pump(relay_in.get(), relay_out.get(), true); });
  std::thread down([&] { pump(relay_out.get(), relay_in.get(), false); });
  ASSERT_TRUE(client->StartTls(*Key(), false, 5000));
  serve.join();
  ASSERT_TRUE(server);
  hold = true;
  client->SendAll("held\r\n", 6);
  EXPECT_EQ(Line(server.get(), 300ms), "<none>");
  ASSERT_GE(held.load(), 0);
  const char last = static_cast<char>(held.load());
  relay_out->SendAll(&last, 1);
  EXPECT_EQ(Line(server.get()), "held");
  stop = true;
  up.join();
  down.join();
}

TEST(TlsSocket, LinesAndRawDataTravelWholeAndAReadKeepsItsDeadline) {
  Pair p = Connect();
  ASSERT_TRUE(p.client && p.server);
  const std::string big = test::Bytes(3 << 20, 7);
  std::thread send([&] {
    p.client->SendAll("one\r\ntwo\r\n", 10);
    p.client->SendAll(big.data(), big.size());
  });
  EXPECT_EQ(Line(p.server.get()), "one");
  EXPECT_EQ(Line(p.server.get()), "two");
  std::string got;
  char buf[70000];
  while (got.size() < big.size()) {
    long n = p.server->RecvSome(buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  send.join();
  EXPECT_TRUE(got == big);
  // Nothing more comes: the read ends at its deadline, and the connection still works.
  EXPECT_EQ(Line(p.server.get(), 200ms), "<none>");
  p.client->SendAll("three\n", 6);
  EXPECT_EQ(Line(p.server.get()), "three");
}

TEST(TlsSocket, ASenderAndAReaderShareOneConnection) {
  Pair p = Connect();
  ASSERT_TRUE(p.client && p.server);
  constexpr int kLines = 2000;
  std::atomic<int> echoed{0};
  // The server echoes every line; the client sends from one thread and reads on another.
  std::thread echo([&] {
    for (int i = 0; i < kLines; ++i) {
      const std::string line = Line(p.server.get()) + "\r\n";
      p.server->SendAll(line.data(), line.size());
    }
  });
  std::thread read([&] {
    for (int i = 0; i < kLines; ++i)
      if (Line(p.client.get()) == "line " + std::to_string(i)) ++echoed;
  });
  for (int i = 0; i < kLines; ++i) {
    const std::string line = "line " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(p.client->SendAll(line.data(), line.size()));
  }
  read.join();
  echo.join();
  EXPECT_EQ(echoed.load(), kLines);
}

TEST(TlsSocket, AClosedPeerEndsReadsAndWritesWithoutASignal) {
  Pair p = Connect();
  ASSERT_TRUE(p.client && p.server);
  p.server.reset();
  EXPECT_EQ(Line(p.client.get()), "<none>");
  // Writing into the closed connection fails instead of killing the process.
  const std::string block(1 << 16, 'x');
  bool failed = false;
  for (int i = 0; i < 64 && !failed; ++i) failed = !p.client->SendAll(block.data(), block.size());
  EXPECT_TRUE(failed);
}

TEST(TlsSocket, CloseFromAnotherThreadEndsABlockedRead) {
  Pair p = Connect();
  ASSERT_TRUE(p.client && p.server);
  std::thread closer([&] {
    std::this_thread::sleep_for(100ms);
    p.client->Close();
  });
  char c;
  EXPECT_LE(p.client->RecvSome(&c, 1), 0);
  closer.join();
}

}  // namespace
}  // namespace stow
