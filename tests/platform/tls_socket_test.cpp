// The TLS stream under the line framing: who the peer is, what both ends share, and that
// reads keep their deadlines and a sender and a reader may share one connection.
#include <gtest/gtest.h>
#include <sys/socket.h>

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

// Reads |size| bytes in reads of up to |max_read|; short when the stream ends or stalls.
std::string ReadBytes(TcpSocket* s, size_t size, size_t max_read) {
  std::string got, buf(max_read, '\0');
  while (got.size() < size && s->WaitReadable(10000) == 1) {
    const long n = s->RecvSome(buf.data(), std::min(max_read, size - got.size()));
    if (n <= 0) break;
    got.append(buf.data(), static_cast<size_t>(n));
  }
  return got;
}

TEST(TlsSocket, BulkBothWaysAtOnceArrivesWholeAndInOrder) {
  // Each end sends more than the kernel's buffers hold while its own reader drains the
  // other's: a sender that kept the session's lock while its held records waited for room
  // would starve both readers.
  Pair p = Connect();
  ASSERT_TRUE(p.client && p.server);
  // Small kernel buffers, so that held records must wait for room again and again.
  for (TcpSocket* s : {p.client.get(), p.server.get()}) {
    int size = 32 * 1024;
    ::setsockopt(s->fd(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(s->fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  const std::string up = test::Bytes(12 << 20, 1), down = test::Bytes(12 << 20, 2);
  std::atomic<int> done{0};
  std::string client_got, server_got, client_line, server_line;
  auto send = [&](TcpSocket* s, const std::string& data) {
    for (size_t at = 0; at < data.size(); at += 512 * 1024) s->SendAll(data.data() + at, 512 * 1024);
    s->SendAll("end\r\n", 5);
    ++done;
  };
  auto read = [&](TcpSocket* s, std::string* got, std::string* line) {
    *got = ReadBytes(s, up.size(), 300 * 1024);
    *line = Line(s);
    ++done;
  };
  std::thread threads[] = {std::thread(send, p.client.get(), std::cref(up)),
                           std::thread(send, p.server.get(), std::cref(down)),
                           std::thread(read, p.client.get(), &client_got, &client_line),
                           std::thread(read, p.server.get(), &server_got, &server_line)};
  // Bounded: a stuck transfer is cut so that the threads end and the test fails.
  for (int i = 0; i < 3000 && done.load() < 4; ++i) std::this_thread::sleep_for(10ms);
  const bool finished = done.load() == 4;
  p.client->Close();
  p.server->Close();
  for (auto& t : threads) t.join();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(server_got == up);
  EXPECT_TRUE(client_got == down);
  EXPECT_EQ(server_line, "end");
  EXPECT_EQ(client_line, "end");
}

TEST(TlsSocket, WhatWasSentBeforeACloseIsReadWholeThenTheEnd) {
  // Several records arrive at once: a large read takes them all, the last bytes are not lost
  // to the end of the stream behind them, and the end is told after them.
  for (const size_t size : {size_t{5}, size_t{16384}, size_t{16385}, size_t{1} << 20}) {
    Pair p = Connect();
    ASSERT_TRUE(p.client && p.server);
    const std::string data = test::Bytes(size, 3);
    ASSERT_TRUE(p.client->SendAll(data.data(), data.size()));
    p.client.reset();
    EXPECT_TRUE(ReadBytes(p.server.get(), size + 1, 1 << 20) == data) << size;
    char c;
    EXPECT_EQ(p.server->RecvSome(&c, 1), 0) << size;
  }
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

// An opening's one deadline ends every wait of the socket, a line's or a raw read's, however
// long the caller meant to wait; a connection proven before it is not held to it.
TEST(TlsSocket, AnOpeningDeadlineEndsEveryWaitUnlessTheConnectionWasProvenFirst) {
  struct Case {
    const char* name;
    bool proven;
    bool raw;
  };
  for (const Case& c : {Case{"a line read", false, false}, Case{"a raw read", false, true},
                        Case{"proven before the deadline", true, false}}) {
    Pair p = Connect();
    ASSERT_TRUE(p.client && p.server) << c.name;
    p.server->SetOpeningDeadline(std::chrono::steady_clock::now() + 300ms);
    if (c.proven) p.server->MarkProven();
    // The line comes long after the deadline, well within the read's own wait.
    std::thread late([&] {
      std::this_thread::sleep_for(2s);
      p.client->SendAll("late\r\n", 6);
    });
    if (c.raw) {
      char buf[16];
      EXPECT_LT(p.server->RecvSome(buf, sizeof buf), 0) << c.name;
    } else {
      EXPECT_EQ(Line(p.server.get(), 20s), c.proven ? "late" : "<none>") << c.name;
    }
    EXPECT_EQ(p.server->IsOpen(), c.proven) << c.name << ": closed at the deadline";
    late.join();
  }
}

}  // namespace
}  // namespace stow
