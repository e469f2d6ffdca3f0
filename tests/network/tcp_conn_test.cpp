#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/computer_key.h"
#include "core/daily_log.h"
#include "network/accept_stage.h"
#include "network/handshake_log.h"
#include "network/proven_keys.h"
#include "network/source_penalty.h"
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
    StartListener(TAcceptSocketHandle::kConnInfoSeconds);
  }
  // A listener whose openings get |seconds|: a flood that takes a while to build on a busy
  // machine is still all there once it is built.
  void StartListener(int seconds) {
    listener_.reset();
    listener_ = std::make_unique<TMyListener>(seconds);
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
  std::unique_ptr<TcpSocket> PlainConnect(const std::string& from = {}) {
    return platform::ConnectTcp("127.0.0.1", port_, 5000, nullptr, from);
  }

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
      // The build before the last wire changes is another edition, not a peer that fails in silence.
      {ConnInfoLine(kConnEdition - 1), "NewEditiion", "127.0.0.1 older"},
      {ConnInfoLine(kConnEdition + 1), "Error", "127.0.0.1 newer"},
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

// The connection line padded with blanks inside its envelope to |size| bytes.
std::string PaddedConnInfo(size_t size) {
  std::string line = ConnInfoLine(kConnEdition);
  line.insert(line.size() - 1, size - line.size(), ' ');
  return line;
}

// However the reads that bring it fall, the first line is held to its bound, which the
// reading worker applies as well: a read brings up to a buffer more than was asked for.
TEST_F(HandshakeTest, TheConnectionLineIsCappedAtItsBound) {
  std::filesystem::create_directories(core::LogFolder());
  FailedHandshakes::Clear();
  const struct Case {
    const char* name;
    size_t size;
    bool handed;
  } cases[] = {
      {"at the bound", TAcceptSocketHandle::kMaxConnInfoBytes, true},
      {"one byte beyond", TAcceptSocketHandle::kMaxConnInfoBytes + 1, false},
      {"below two reads' worth", 2 * TAcceptSocketHandle::kMaxConnInfoBytes - 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = RawConnect();
    ASSERT_TRUE(peer);
    ASSERT_EQ(MySocketUtil::RevJsonStr(peer.get()), "OK");
    const std::string line = PaddedConnInfo(c.size);
    ASSERT_EQ(line.size(), c.size);
    MySocketUtil::SendData(peer.get(), line);
    EXPECT_EQ(MySocketUtil::RevJsonStr(peer.get()), c.handed ? "OK" : "") << "the edition check, or the close";
  }
  ASSERT_TRUE(WaitFor([&] { return handed_.size() == 1; }));
  EXPECT_TRUE(mismatches_.empty());
  const std::string log = test::ReadFolderFiles(core::LogFolder());
  EXPECT_EQ(test::CountOf(log, "Handshake with 127.0.0.1 failed: connection line too long\r\n"), 1u) << log;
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

// Closed by the server within |limit|; what it sent before (a TLS alert, say) in |got|.
bool ClosedWithin(TcpSocket* s, std::chrono::milliseconds limit, std::string* got = nullptr) {
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[512];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (!s || left.count() <= 0 || s->WaitReadable(static_cast<int>(left.count())) == 0) return false;
    const long n = s->RecvSome(buf, sizeof buf);
    if (n <= 0) return true;
    if (got) got->append(buf, static_cast<size_t>(n));
  }
}

// Long enough for any flood a test builds.
constexpr int kFloodOpeningSeconds = 120;

std::string From(int group, size_t n) { return "127.0." + std::to_string(group) + "." + std::to_string(n + 1); }

// The first bytes of a TLS record that carries a ClientHello, and no more of it.
constexpr char kPartialHello[] = "\x16\x03\x01\x00\xc8\x01\x00\x00\xc4\x03\x03";

// Connections that never say their first line: a silent one, one that stops in the middle of
// its ClientHello, and one whose TLS handshake is done (with a key of its own).
enum class Idle { kSilent, kPartialHello, kTlsNoLine };

std::unique_ptr<TcpSocket> IdleConnection(int port, Idle kind, const std::string& from) {
  if (kind == Idle::kTlsNoLine)
    return test::ConnectTlsTcp("127.0.0.1", port, 5000, from, core::ComputerKey::EphemeralTls().get());
  auto s = platform::ConnectTcp("127.0.0.1", port, 5000, nullptr, from);
  if (s && kind == Idle::kPartialHello && !s->SendAll(kPartialHello, sizeof kPartialHello - 1)) return nullptr;
  return s;
}

TEST_F(HandshakeTest, SilentAndHalfOpenConnectionsHoldNoWorkerAndOthersAreServed) {
  StartListener(kFloodOpeningSeconds);
  // A flood from 20 addresses, each at its share of the opening stage.
  std::vector<std::unique_ptr<TcpSocket>> idle;
  const Idle kinds[] = {Idle::kSilent, Idle::kPartialHello, Idle::kTlsNoLine};
  for (size_t a = 0; a < 20; ++a)
    for (int i = 0; i < TAcceptStage::kMaxPerSource; ++i) {
      idle.push_back(IdleConnection(port_, kinds[(a + static_cast<size_t>(i)) % 3], From(1, a)));
      ASSERT_TRUE(idle.back()) << a << " " << i;
    }
  auto all_held = [&] {
    for (size_t a = 0; a < 20; ++a)
      if (listener_->ReadStageCount(From(1, a)) != TAcceptStage::kMaxPerSource) return false;
    return true;
  };
  for (int i = 0; i < 500 && !all_held(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(all_held());
  EXPECT_EQ(listener_->ReadWorkerCount(), 0u) << "a connection without its first line holds no worker";
  // Another computer's connection gets its handshake replies and reaches its handler while
  // the flood is all there.
  TMyTcpConn conn;
  conn.SetConnSocket("127.0.0.1", std::to_string(port_));
  conn.SetConnType(ConnType::kBackup);
  EXPECT_TRUE(conn.Conn());
  EXPECT_TRUE(WaitFor([&] { return handed_.size() == 1; }));
  EXPECT_TRUE(all_held());
}

TEST_F(HandshakeTest, OneAddressPastItsShareIsClosedAtOnce) {
  StartListener(kFloodOpeningSeconds);
  std::vector<std::unique_ptr<TcpSocket>> silent;
  for (int i = 0; i < TAcceptStage::kMaxPerSource; ++i) {
    silent.push_back(platform::ConnectTcp("127.0.0.1", port_, 5000, nullptr, "127.0.0.2"));
    ASSERT_TRUE(silent.back()) << i;
  }
  for (int i = 0; i < 200 && listener_->ReadStageCount("127.0.0.2") < TAcceptStage::kMaxPerSource; ++i)
    std::this_thread::sleep_for(20ms);  // the listen thread hands them on
  ASSERT_EQ(listener_->ReadStageCount("127.0.0.2"), TAcceptStage::kMaxPerSource);
  for (int i = 0; i < 3; ++i) {
    auto s = platform::ConnectTcp("127.0.0.1", port_, 5000, nullptr, "127.0.0.2");
    ASSERT_TRUE(s);
    EXPECT_TRUE(ClosedByServer(s.get())) << i;
  }
}

TEST_F(HandshakeTest, AFullStageMakesRoomFromTheAddressThatHoldsTheMost) {
  // Both ends of every connection are in this process: more than a stock soft limit (1,024)
  // allows, so the test takes what the hard limit gives.
  const rlim_t needed = 2 * TAcceptStage::kMaxConnections + 256;
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_max != RLIM_INFINITY && files.rlim_max < needed)
    GTEST_SKIP() << "needs " << needed << " open files, the hard limit allows " << files.rlim_max;
  if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < needed) {
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0) << "cannot raise the open-file limit to " << files.rlim_max;
  }
  StartListener(kFloodOpeningSeconds);
  const size_t addresses = TAcceptStage::kMaxConnections / TAcceptStage::kMaxPerSource;
  std::vector<std::unique_ptr<TcpSocket>> silent;
  for (size_t a = 0; a < addresses; ++a)
    for (int i = 0; i < TAcceptStage::kMaxPerSource; ++i) {
      silent.push_back(platform::ConnectTcp("127.0.0.1", port_, 5000, nullptr, From(2, a)));
      ASSERT_TRUE(silent.back());
    }
  auto held = [&] {
    int total = 0;
    for (size_t a = 0; a < addresses; ++a) total += listener_->ReadStageCount(From(2, a));
    return total;
  };
  for (int i = 0; i < 1000 && held() < static_cast<int>(TAcceptStage::kMaxConnections); ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(held(), static_cast<int>(TAcceptStage::kMaxConnections));
  // A newcomer is not turned away: one of the full addresses gives up a place.
  // Its handshake waits its turn behind the full stage's: on a busy machine that is slow.
  auto newcomer = test::ConnectTlsTcp("127.0.0.1", port_, kFloodOpeningSeconds * 1000, From(3, 0));
  ASSERT_TRUE(newcomer);
  EXPECT_EQ(MySocketUtil::RevJsonStr(newcomer.get()), "OK");
  EXPECT_EQ(held(), static_cast<int>(TAcceptStage::kMaxConnections) - 1);
  EXPECT_EQ(listener_->ReadStageCount(From(3, 0)), 1);
}

// Speaks the connecting half by hand up to the connection line, with a key of its own.
std::unique_ptr<TcpSocket> Announce(int port, const std::string& from, const platform::TlsContext& key,
                                    const char* type = ConnType::kTestConn) {
  auto s = test::ConnectTlsTcp("127.0.0.1", port, 5000, from, &key);
  if (!s || MySocketUtil::RevJsonStr(s.get()) != "OK") return nullptr;
  TTcpConnInfo info;
  info.ConnEdiiton = kConnEdition;
  info.ConnType = type;
  if (!MySocketUtil::SendData(s.get(), info.getMsg())) return nullptr;
  return s;
}

// An address whose contacts kept ending without a login costs one handshake at a time, one a
// second, and its strangers take no worker; its known computers and other addresses are served.
TEST_F(HandshakeTest, AnAddressThatWaitsOpensOneAtATimeAndOnlyItsKnownKeysReachAHandler) {
  SourcePenalties().Clear();
  const std::string waiting = From(6, 0), clean = From(6, 1);
  // Enough ends that its wait outlasts the test however slow the machine.
  for (int i = 0; i < 12; ++i) SourcePenalties().Failed(waiting, "timed out");
  ASSERT_TRUE(SourcePenalties().IsWaiting(waiting));
  auto first = PlainConnect(waiting);
  ASSERT_TRUE(first);
  for (int i = 0; i < 200 && listener_->ReadStageCount(waiting) == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(listener_->ReadStageCount(waiting), 1);
  auto second = PlainConnect(waiting);
  ASSERT_TRUE(second);
  EXPECT_TRUE(ClosedByServer(second.get()));
  std::vector<std::unique_ptr<TcpSocket>> others;
  for (int i = 0; i < 3; ++i) others.push_back(PlainConnect(clean));
  for (int i = 0; i < 200 && listener_->ReadStageCount(clean) < 3; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(listener_->ReadStageCount(clean), 3);
  first.reset();
  for (int i = 0; i < 200 && listener_->ReadStageCount(waiting) > 0; ++i) std::this_thread::sleep_for(20ms);
  // One a second: a connection within a second of the last one let in is closed unopened,
  // one after the second is taken. Where the machine took longer than that between the two,
  // the first half tells nothing and is not judged.
  std::this_thread::sleep_for(TMyListener::kWaitingLetInEvery + 100ms);
  const auto let_in = std::chrono::steady_clock::now();
  auto opener = PlainConnect(waiting);
  ASSERT_TRUE(opener);
  for (int i = 0; i < 200 && listener_->ReadStageCount(waiting) == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(listener_->ReadStageCount(waiting), 1) << "a second after the last, one is let in";
  opener.reset();
  for (int i = 0; i < 200 && listener_->ReadStageCount(waiting) > 0; ++i) std::this_thread::sleep_for(20ms);
  auto hasty = PlainConnect(waiting);
  ASSERT_TRUE(hasty);
  const bool within = std::chrono::steady_clock::now() - let_in < TMyListener::kWaitingLetInEvery;
  const bool closed = ClosedByServer(hasty.get());
  if (within) EXPECT_TRUE(closed) << "let in within a second of the last";
  std::this_thread::sleep_for(TMyListener::kWaitingLetInEvery + 100ms);

  auto stranger_key = core::ComputerKey::EphemeralTls();
  auto stranger = Announce(port_, waiting, *stranger_key, ConnType::kBackup);
  ASSERT_TRUE(stranger) << "the handshake itself is served";
  EXPECT_TRUE(ClosedWithin(stranger.get(), std::chrono::seconds(10)));
  std::this_thread::sleep_for(TMyListener::kWaitingLetInEvery + 100ms);
  auto known_key = core::ComputerKey::EphemeralTls();
  ProvenKeys::Record(known_key->OwnKey(), true, true);
  auto known = Announce(port_, waiting, *known_key, ConnType::kBackup);
  ASSERT_TRUE(known);
  EXPECT_TRUE(WaitFor([&] { return handed_.size() == 1; }));
  {
    std::lock_guard<std::mutex> lock(mu_);
    ASSERT_EQ(handed_.size(), 1u);
    EXPECT_EQ(handed_[0]->PeerKey(), known_key->OwnKey());
  }
  ProvenKeys::Clear();
  SourcePenalties().Clear();
}

TEST_F(HandshakeTest, WorkersServeAKnownKeyFirstAndAConnectionWaitsABoundedTime) {
  // A handler that keeps its worker until the test lets one go. Its state outlives the
  // test's frame: workers let go at the end still look at it after the test returned.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    int let_go = 0;
    std::vector<std::string> served;  // keys, in the order the workers took them
  };
  auto gate = std::make_shared<Gate>();
  std::mutex& gate_mu = gate->mu;
  std::vector<std::string>& served = gate->served;
  AcceptDispatch::SetHandler(ConnType::kTestConn, [gate](std::unique_ptr<TcpSocket> s) {
    std::unique_lock<std::mutex> lock(gate->mu);
    gate->served.push_back(s->PeerKey());
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->let_go > 0; });
    --gate->let_go;
  });
  auto release = [gate](int n) {
    std::lock_guard<std::mutex> lock(gate->mu);
    gate->let_go += n;
    gate->cv.notify_all();
  };
  auto served_count = [gate] {
    std::lock_guard<std::mutex> lock(gate->mu);
    return gate->served.size();
  };
  // Every worker is let go however the test ends, so that the listener can stop.
  struct ReleaseAll {
    std::function<void()> Release;
    ~ReleaseAll() { Release(); }
  } release_all{[release] { release(1000); }};
  std::vector<std::shared_ptr<platform::TlsContext>> keys;
  auto new_key = [&] { return keys.emplace_back(core::ComputerKey::EphemeralTls()); };
  // Every worker busy, each address at most at its share.
  std::vector<std::unique_ptr<TcpSocket>> busy;
  for (size_t i = 0; i < TMyListener::kMaxWorkers; ++i) {
    busy.push_back(Announce(port_, From(4, i / TMyListener::kMaxWorkersPerSource), *new_key()));
    ASSERT_TRUE(busy.back()) << i;
  }
  for (int i = 0; i < 250 && served_count() < TMyListener::kMaxWorkers; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(served_count(), TMyListener::kMaxWorkers);
  // An unknown key queues first, then a key that proved the link secret in this run.
  auto unknown = Announce(port_, From(5, 0), *new_key());
  ASSERT_TRUE(unknown);
  for (int i = 0; i < 250 && listener_->ReadQueuedCount(From(5, 0)) == 0; ++i) std::this_thread::sleep_for(20ms);
  const auto proven_key = new_key();
  ProvenKeys::Record(proven_key->OwnKey(), true, true);
  auto proven = Announce(port_, From(5, 1), *proven_key);
  ASSERT_TRUE(proven);
  for (int i = 0; i < 250 && listener_->ReadQueuedCount(From(5, 1)) == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(listener_->ReadQueuedCount(From(5, 0)), 1);
  ASSERT_EQ(listener_->ReadQueuedCount(From(5, 1)), 1);

  release(1);
  for (int i = 0; i < 250 && served_count() <= TMyListener::kMaxWorkers; ++i) std::this_thread::sleep_for(20ms);
  {
    std::lock_guard<std::mutex> lock(gate_mu);
    ASSERT_GT(served.size(), TMyListener::kMaxWorkers);
    EXPECT_EQ(served[TMyListener::kMaxWorkers], proven_key->OwnKey()) << "the known key goes first";
  }
  // The unknown one, still without a worker, is closed once it waited its bound (not left
  // for as long as its caller would wait), without an edition line.
  std::string got;
  EXPECT_TRUE(ClosedWithin(unknown.get(), std::chrono::seconds(3 * TMyListener::kMaxQueuedSeconds), &got));
  EXPECT_EQ(got, "");
  EXPECT_EQ(listener_->ReadQueuedCount(From(5, 0)), 0);
  EXPECT_TRUE(mismatches_.empty());
  ProvenKeys::Clear();
}

// A TLS client that shows no certificate: its own part of the handshake ends before the
// server looks for one.
std::unique_ptr<TcpSocket> TlsWithoutCertificate(int port, const std::string& from) {
  auto s = platform::ConnectTcp("127.0.0.1", port, 5000, nullptr, from);
  if (!s) return nullptr;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, s->fd());
  const bool done = SSL_connect(ssl) == 1;
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return done ? std::move(s) : nullptr;
}

std::string DailyLog() { return test::ReadFolderFiles(core::LogFolder()); }

TEST_F(HandshakeTest, AFailedHandshakeIsLoggedOncePerAddressWithItsReason) {
  std::filesystem::create_directories(core::LogFolder());
  FailedHandshakes::Clear();
  struct Case {
    std::string name, from, reason;
    std::function<std::unique_ptr<TcpSocket>(const std::string& from)> open;
  };
  const std::vector<Case> cases = {
      {"a peer without TLS", From(6, 0), "not TLS",
       [&](const std::string& from) {
         auto s = PlainConnect(from);
         if (s) MySocketUtil::SendData(s.get(), ConnInfoLine(kConnEdition));
         return s;
       }},
      {"a peer that stops in its ClientHello", From(6, 1), "handshake timed out",
       [&](const std::string& from) { return IdleConnection(port_, Idle::kPartialHello, from); }},
      {"a peer without a certificate", From(6, 2), "certificate refused",
       [&](const std::string& from) { return TlsWithoutCertificate(port_, from); }},
      {"a peer that never says its connection line", From(6, 3), "no connection line in time",
       [&](const std::string& from) { return IdleConnection(port_, Idle::kTlsNoLine, from); }},
      {"a connection line without an end", From(6, 4), "connection line too long",
       [&](const std::string& from) {
         auto s = test::ConnectTlsTcp("127.0.0.1", port_, 5000, from, core::ComputerKey::EphemeralTls().get());
         if (s && MySocketUtil::RevJsonStr(s.get()) == "OK") {
           const std::string endless(TAcceptSocketHandle::kMaxConnInfoBytes + 100, 'x');
           s->SendAll(endless.data(), endless.size());
         }
         return s;
       }},
  };
  // Each twice from its address: the second attempt adds no line.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<std::unique_ptr<TcpSocket>> peers;
    for (const Case& c : cases) {
      peers.push_back(c.open(c.from));
      ASSERT_TRUE(peers.back()) << c.name;
    }
    for (size_t i = 0; i < cases.size(); ++i)
      EXPECT_TRUE(ClosedWithin(peers[i].get(), 15s)) << cases[i].name << ", attempt " << attempt;
  }
  const std::string log = DailyLog();
  for (const Case& c : cases) {
    EXPECT_EQ(test::CountOf(log, "Handshake with " + c.from + " failed: " + c.reason + "\r\n"), 1u) << c.name << "\n" << log;
    EXPECT_EQ(test::CountOf(log, c.from + " "), 1u) << c.name << ": no other line for its address\n" << log;
  }
  EXPECT_TRUE(mismatches_.empty()) << "a failed handshake is no edition report";
}

}  // namespace
}  // namespace stow::network
