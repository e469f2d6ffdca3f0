#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "network/tcp_conn.h"
#include "support/loopback_net.h"
#include "support/test_support.h"
#include "support/tls_peer.h"

namespace stow::network {
namespace {

using namespace std::chrono_literals;

// A listener on a loopback port with recording handlers and version-mismatch hooks.
class HandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AcceptDispatch::ClearHandlers();
    AcceptDispatch::SetHandler(ConnType::kBackup, [this](std::unique_ptr<TcpSocket> s) {
      std::lock_guard<std::mutex> lock(mu_);
      handed_.push_back(std::move(s));
      cv_.notify_all();
    });
    ConnEditionHooks hooks;
    hooks.ShowExistOldEdition = [this](const std::string& ip, bool newer) {
      std::lock_guard<std::mutex> lock(mu_);
      mismatches_.push_back(ip + (newer ? " newer" : " older"));
      cv_.notify_all();
    };
    SetConnEditionHooks(hooks);
    listener_ = std::make_unique<TMyListener>();
    for (port_ = 34000; port_ < 34100 && !listener_->StartListenLan(port_); ++port_) {
    }
    ASSERT_LT(port_, 34100);
  }
  void TearDown() override {
    listener_.reset();
    AcceptDispatch::ClearHandlers();
    SetConnEditionHooks({});
  }

  // A raw peer that speaks the connecting half by hand.
  std::unique_ptr<TcpSocket> RawConnect() { return test::ConnectTlsTcp("127.0.0.1", port_, 5000); }
  // A connection that never starts TLS.
  std::unique_ptr<TcpSocket> PlainConnect() { return platform::ConnectTcp("127.0.0.1", port_, 5000); }

  bool WaitFor(const std::function<bool()>& cond) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 10s, cond);
  }

  // Both ends make this computer's key in a folder of the test's own.
  test::TempDir dir_;
  test::ScopedEnv data_{"STOWHAVEN_DATA_DIR", dir_.path()};
  std::unique_ptr<TMyListener> listener_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<TcpSocket>> handed_;
  std::vector<std::string> mismatches_;
};

TEST_F(HandshakeTest, MatchingProtocolReachesTheHandlerOfItsType) {
  TMyTcpConn conn;
  conn.SetConnSocket("127.0.0.1", std::to_string(port_));
  conn.SetConnType(ConnType::kBackup);
  ASSERT_TRUE(conn.Conn());
  auto mine = conn.TakeSocket();
  ASSERT_TRUE(WaitFor([&] { return handed_.size() == 1; }));
  // The dialogue of the type follows on the same connection.
  MySocketUtil::SendData(mine.get(), std::string("after handshake"));
  EXPECT_EQ(MySocketUtil::RevData(handed_[0].get(), 5), "after handshake");
  EXPECT_TRUE(mismatches_.empty());
}

// Peers compare a connection's source with the address this computer announced, so a
// computer that listens on one address of several connects from it too.
TEST_F(HandshakeTest, ConnectionLeavesFromTheListenAddress) {
  const std::string own = test::RandomLoopbackIp();
  test::ScopedEnv bind("STOWHAVEN_BIND_ADDRESS", own);
  TMyTcpConn conn;
  conn.SetConnSocket("127.0.0.1", std::to_string(port_));
  conn.SetConnType(ConnType::kBackup);
  ASSERT_TRUE(conn.Conn());
  ASSERT_TRUE(WaitFor([&] { return handed_.size() == 1; }));
  EXPECT_EQ(handed_[0]->RemoteIp(), own);
}

std::string ConnInfoLine(int32_t edition) {
  TTcpConnInfo info;
  info.ConnEdiiton = edition;
  info.ConnType = ConnType::kBackup;
  return info.getMsg();
}

TEST_F(HandshakeTest, ProtocolNumbersAndGarbageGetTheirReplies) {
  struct Case {
    std::string line;
    std::string reply;
    std::string reported;
  } cases[] = {
      {ConnInfoLine(27), "NewEditiion", "127.0.0.1 older"},
      {ConnInfoLine(29), "Error", "127.0.0.1 newer"},
      {"not json at all", "NewEditiion", "127.0.0.1 older"},  // counts as protocol 0
  };
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      mismatches_.clear();
    }
    auto peer = RawConnect();
    ASSERT_TRUE(peer);
    EXPECT_EQ(MySocketUtil::RevJsonStr(peer.get()), "OK");
    MySocketUtil::SendData(peer.get(), c.line);
    EXPECT_EQ(MySocketUtil::RevJsonStr(peer.get()), c.reply) << c.line;
    EXPECT_EQ(MySocketUtil::RevData(peer.get(), 5), "") << "closed after a mismatch";
    ASSERT_TRUE(WaitFor([&] { return !mismatches_.empty(); }));
    EXPECT_EQ(mismatches_[0], c.reported) << c.line;
  }
  EXPECT_TRUE(handed_.empty());
}

TEST_F(HandshakeTest, SilentClientIsClosedWithoutAnEditionLine) {
  auto peer = RawConnect();
  ASSERT_TRUE(peer);
  EXPECT_EQ(MySocketUtil::RevJsonStr(peer.get()), "OK");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MySocketUtil::RevData(peer.get(), 15), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(HandshakeTest, PeerWithoutTlsIsClosedWithoutAnyDialogue) {
  auto peer = PlainConnect();
  ASSERT_TRUE(peer);
  MySocketUtil::SendData(peer.get(), ConnInfoLine(28));
  // Whatever comes back (at most a TLS alert) holds no line of the dialogue, and the close
  // comes at once rather than after the handshake's time limit.
  std::string got;
  char buf[512];
  const auto start = std::chrono::steady_clock::now();
  while (peer->WaitReadable(4000) == 1) {
    const long n = peer->RecvSome(buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "closed, not left waiting";
  EXPECT_EQ(got.find("ConnResult"), std::string::npos) << got;
  std::this_thread::sleep_for(200ms);
  std::lock_guard<std::mutex> lock(mu_);
  EXPECT_TRUE(handed_.empty());
  EXPECT_TRUE(mismatches_.empty());
}

TEST_F(HandshakeTest, TypeWithoutHandlerIsClosedAndTestConnectSucceeds) {
  EXPECT_TRUE(MyTcpUtil::TestConnect("127.0.0.1", std::to_string(port_)));
  EXPECT_FALSE(MyTcpUtil::TestConnect("127.0.0.1", "1"));  // nothing listens there
}

TEST_F(HandshakeTest, PeerOnANewerProtocolIsReportedOnTheConnectingSide) {
  // A scripted accepting side that answers "Error" as a newer program's would for 28.
  platform::TcpListener newer;
  ASSERT_TRUE(newer.Listen("127.0.0.1", 0));
  std::thread server([&] {
    auto s = newer.Accept(5000);
    if (!s || !test::AcceptTls(s.get())) return;
    MySocketUtil::SendJsonStr(s.get(), "ConnResult", "OK");
    MySocketUtil::RevData(s.get(), 5);
    MySocketUtil::SendJsonStr(s.get(), "ConnEdition", "NewEditiion");
  });
  TMyTcpConn conn;
  conn.SetConnSocket("127.0.0.1", std::to_string(newer.port()));
  conn.SetConnType(ConnType::kBackup);
  EXPECT_FALSE(conn.Conn());
  server.join();
  ASSERT_EQ(mismatches_.size(), 1u);
  EXPECT_EQ(mismatches_[0], "127.0.0.1 newer");
}

TEST_F(HandshakeTest, TwelveAtOnceAreAllServed) {
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < 12; ++i)
    clients.emplace_back([&] {
      TMyTcpConn conn;
      conn.SetConnSocket("127.0.0.1", std::to_string(port_));
      conn.SetConnType(ConnType::kBackup);
      if (conn.Conn()) ++ok;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok, 12);
  EXPECT_TRUE(WaitFor([&] { return handed_.size() == 12; }));
}

}  // namespace
}  // namespace stow::network

namespace stow::network {
namespace {

// Closed by the server without a word (not left waiting): readable at once, and at its end.
bool ClosedByServer(TcpSocket* s) {
  if (!s || s->WaitReadable(4000) == 0) return false;
  char c;
  return s->RecvSome(&c, 1) <= 0;
}

std::string From(int group, size_t n) { return "127.0." + std::to_string(group) + "." + std::to_string(n + 1); }

TEST_F(HandshakeTest, FloodOfSilentConnectionsIsBoundedAndTheRestClosedAtOnce) {
  // Connections that never start TLS: every worker waits up to 5 s for the handshake. Each
  // comes from an address of its own, so no address is held to its share.
  std::vector<std::unique_ptr<TcpSocket>> silent;
  for (size_t i = 0; i < TMyListener::kMaxWorkers; ++i) {
    silent.push_back(platform::ConnectTcp("127.0.0.1", port_, 5000, nullptr, From(1, i)));
    ASSERT_TRUE(silent.back()) << i;
  }
  for (int i = 0; i < 100 && listener_->ReadWorkerCount() < TMyListener::kMaxWorkers; ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(listener_->ReadWorkerCount(), TMyListener::kMaxWorkers);
  // Queued ones get no handshake until a worker takes them.
  const size_t per = TMyListener::kMaxQueuedPerSource;
  for (size_t i = 0; i < TMyListener::kMaxQueued; ++i) {
    silent.push_back(platform::ConnectTcp("127.0.0.1", port_, 5000, nullptr, From(2, i / per)));
    ASSERT_TRUE(silent.back()) << i;
  }
  std::this_thread::sleep_for(300ms);  // the listen thread queues them
  std::vector<std::unique_ptr<TcpSocket>> extra;
  for (size_t i = 0; i < 5; ++i) extra.push_back(platform::ConnectTcp("127.0.0.1", port_, 5000, nullptr, From(3, i)));
  for (auto& s : extra) {
    ASSERT_TRUE(s);
    EXPECT_TRUE(ClosedByServer(s.get())) << "closed, not left waiting";
  }
}

TEST_F(HandshakeTest, OneAddressHoldsAtMostItsShareAndOthersAreStillServed) {
  // One address's silent connections: as many as its share of the workers and of the queue.
  std::vector<std::unique_ptr<TcpSocket>> silent;
  const size_t share = TMyListener::kMaxWorkersPerSource + TMyListener::kMaxQueuedPerSource;
  for (size_t i = 0; i < share; ++i) {
    silent.push_back(platform::ConnectTcp("127.0.0.1", port_, 5000, nullptr, "127.0.0.2"));
    ASSERT_TRUE(silent.back()) << i;
  }
  for (int i = 0; i < 200 && listener_->ReadQueuedCount("127.0.0.2") < TMyListener::kMaxQueuedPerSource; ++i)
    std::this_thread::sleep_for(20ms);  // the listen thread queues them
  ASSERT_EQ(listener_->ReadQueuedCount("127.0.0.2"), TMyListener::kMaxQueuedPerSource);
  EXPECT_EQ(listener_->ReadWorkerCount(), static_cast<size_t>(TMyListener::kMaxWorkersPerSource));
  // Any more from that address are closed.
  for (int i = 0; i < 3; ++i) {
    auto s = platform::ConnectTcp("127.0.0.1", port_, 5000, nullptr, "127.0.0.2");
    ASSERT_TRUE(s);
    EXPECT_TRUE(ClosedByServer(s.get())) << i;
  }
  // Another address is served while every worker the first may hold still waits: its
  // handshake replies are bounded below the 5 s those wait.
  TMyTcpConn conn;
  conn.SetConnSocket("127.0.0.1", std::to_string(port_));
  conn.SetConnType(ConnType::kBackup);
  conn.SetConnectSeconds(3);
  EXPECT_TRUE(conn.Conn());
  EXPECT_TRUE(WaitFor([&] { return handed_.size() == 1; }));
}

}  // namespace
}  // namespace stow::network
