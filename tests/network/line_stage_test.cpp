// Connections waiting for their lines without a thread: each whole line reaches its handler,
// one deadline ends a peer however it spaces its lines, and the stage's shares hold per
// address and per key, a known key passing its address's share.
#include "network/line_stage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/computer_key.h"
#include "support/tls_peer.h"

namespace stow::network {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool Eventually(const std::function<bool()>& cond, std::chrono::seconds limit = 20s) {
  for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms))
    if (cond()) return true;
  return cond();
}

struct Conn {
  std::unique_ptr<TcpSocket> caller, received;
};

// A loopback TLS connection from |ip| (127.0.0.x) with |key|: both ends.
Conn From(const std::string& ip, const platform::TlsContext* key) {
  platform::TcpListener listener;
  Conn c;
  if (!listener.Listen("127.0.0.1", 0)) return c;
  std::thread accept([&] {
    c.received = listener.Accept(5000);
    if (c.received && !test::AcceptTls(c.received.get())) c.received.reset();
  });
  c.caller = test::ConnectTlsTcp("127.0.0.1", listener.port(), 5000, ip, key);
  accept.join();
  return c;
}

// Whether the other end closes |s| within a generous bound (what it sent before is read past).
bool ClosedByPeer(TcpSocket* s) {
  char buf[4096];
  for (auto end = Clock::now() + 20s; Clock::now() < end;) {
    const int w = s->WaitReadable(200);
    if (w < 0 || (w > 0 && s->RecvSome(buf, sizeof buf) <= 0)) return true;
  }
  return false;
}

TEST(LineStage, EachWholeLineReachesItsHandlerAndOneDeadlineEndsASlowPeer) {
  TLineStage stage("TestLineStage", {});
  auto key = core::ComputerKey::EphemeralTls();

  // Lines that came before the stage took the connection are handed over all the same; the
  // handler takes the connection once it has what it waited for.
  Conn fast = From("127.0.0.2", key.get());
  ASSERT_TRUE(fast.caller && fast.received);
  MySocketUtil::SendLines(fast.caller.get(), {"one", "two", "three"});
  std::mutex mu;
  std::vector<std::string> lines;
  std::unique_ptr<TcpSocket> taken;
  bool admitted_first = false;
  ASSERT_TRUE(stage.Add(
      fast.received, Clock::now() + 60s, false,
      [&](std::unique_ptr<TcpSocket>& s) {
        std::lock_guard<std::mutex> lock(mu);
        lines.push_back(TLineStage::TakeLine(*s));
        if (lines.size() == 2) taken = std::move(s);
        return true;
      },
      [&](TcpSocket& s) { admitted_first = MySocketUtil::SendData(&s, "admitted"); }));
  EXPECT_TRUE(admitted_first);
  EXPECT_EQ(MySocketUtil::RevData(fast.caller.get(), 5), "admitted");
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> lock(mu);
    return taken != nullptr;
  }));
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(MySocketUtil::RevData(taken.get(), 1), "three") << "the rest stays with the connection";
  EXPECT_TRUE(Eventually([&] { return stage.ReadSize() == 0; }));

  // A peer that sends a line every 300 ms, twenty in all: it is heard until its deadline,
  // then closed.
  Conn slow = From("127.0.0.3", key.get());
  ASSERT_TRUE(slow.caller && slow.received);
  std::atomic<int> heard{0};
  ASSERT_TRUE(stage.Add(slow.received, Clock::now() + 1500ms, false, [&](std::unique_ptr<TcpSocket>& s) {
    TLineStage::TakeLine(*s);
    ++heard;
    return true;
  }));
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (int i = 0; i < 20 && !stop; ++i) {
      MySocketUtil::SendData(slow.caller.get(), "line " + std::to_string(i));
      std::this_thread::sleep_for(300ms);
    }
  });
  EXPECT_TRUE(Eventually([&] { return stage.ReadSize() == 0; }, 10s)) << "closed at its deadline";
  stop = true;
  trickle.join();
  EXPECT_GE(heard.load(), 1);
  EXPECT_LT(heard.load(), 20) << "the deadline counts from the start, not from each line";
  EXPECT_TRUE(ClosedByPeer(slow.caller.get()));
}

// The stage tells of a connection it ends itself (a peer's mark on its record), and of no
// other: one past its deadline or with a line too long is told, one its peer closed or its
// handler let go is not, and one that made room for a newcomer is.
TEST(LineStage, TheStageTellsOfWhatItEndsItselfAndOfNothingElse) {
  auto key = core::ComputerKey::EphemeralTls();
  struct Case {
    const char* name;
    std::function<void(TcpSocket& caller)> act;  // what the caller does once it waits
    bool handler_lets_go;
    const char* told;  // nullptr: nothing
  } cases[] = {
      {"silent past its deadline", [](TcpSocket&) {}, false, "timed out"},
      {"a line too long",
       [](TcpSocket& c) { MySocketUtil::SendData(&c, std::string(TLineStage::kMaxLineBytes + 10, 'x')); }, false,
       "line too long"},
      {"closed by its peer", [](TcpSocket& c) { c.Close(); }, false, nullptr},
      {"let go by its handler", [](TcpSocket& c) { MySocketUtil::SendData(&c, "done"); }, true, nullptr},
  };
  for (const Case& c : cases) {
    TLineStage stage("TestLineStage", {});
    Conn conn = From("127.0.0.2", key.get());
    ASSERT_TRUE(conn.caller && conn.received) << c.name;
    std::mutex mu;
    std::vector<std::string> told;
    ASSERT_TRUE(stage.Add(
        conn.received, Clock::now() + 800ms, false,
        [&](std::unique_ptr<TcpSocket>& s) {
          TLineStage::TakeLine(*s);
          return !c.handler_lets_go;
        },
        {},
        [&](TcpSocket&, const char* why) {
          std::lock_guard<std::mutex> lock(mu);
          told.push_back(why);
        }))
        << c.name;
    c.act(*conn.caller);
    ASSERT_TRUE(Eventually([&] { return stage.ReadSize() == 0; }, 10s)) << c.name;
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(told, c.told ? std::vector<std::string>{c.told} : std::vector<std::string>{}) << c.name;
  }

  // A full stage: the connection that makes room is told so.
  TLineStage stage("TestLineStage", {2, 2, 2});
  auto other = core::ComputerKey::EphemeralTls();
  std::string told;
  Conn a = From("127.0.0.2", key.get()), b = From("127.0.0.2", other.get());
  Conn newcomer = From("127.0.0.3", core::ComputerKey::EphemeralTls().get());
  auto wait = [](std::unique_ptr<TcpSocket>& s) {
    TLineStage::TakeLine(*s);
    return true;
  };
  std::mutex mu;
  ASSERT_TRUE(stage.Add(a.received, Clock::now() + 60s, false, wait, {}, [&](TcpSocket&, const char* why) {
    std::lock_guard<std::mutex> lock(mu);
    told = why;
  }));
  ASSERT_TRUE(stage.Add(b.received, Clock::now() + 60s, false, wait));
  ASSERT_TRUE(stage.Add(newcomer.received, Clock::now() + 60s, false, wait));
  EXPECT_TRUE(ClosedByPeer(a.caller.get()));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(told, "dropped to make room");
}

TEST(LineStage, SharesHoldPerAddressAndPerKeyAndAFullStageMakesRoomFromTheAddressHoldingMost) {
  std::vector<std::shared_ptr<platform::TlsContext>> keys;
  for (int i = 0; i < 5; ++i) keys.push_back(core::ComputerKey::EphemeralTls());
  struct Src {
    int ip;  // 127.0.0.<ip>
    int key;
    bool known;
  };
  struct Case {
    const char* name;
    std::vector<Src> held;  // oldest first
    Src newcomer;
    bool admitted;
    int evicted;  // the address whose oldest connection made room; 0: none
  };
  const std::vector<Case> cases = {
      {"another address", {{2, 0, false}, {2, 1, false}}, {3, 2, false}, true, 0},
      {"a third of one address, each with a fresh key", {{2, 0, false}, {2, 1, false}}, {2, 2, false}, false, 0},
      {"a third of one key, from a third address", {{2, 0, false}, {3, 0, false}}, {4, 0, false}, false, 0},
      {"a known key behind an address at its share", {{2, 0, false}, {2, 1, false}}, {2, 2, true}, true, 0},
      {"full: the address holding the most gives up its oldest",
       {{2, 0, false}, {2, 1, false}, {3, 2, false}, {4, 3, false}}, {5, 4, false}, true, 2},
      {"full of one connection an address: the newcomer is turned away",
       {{2, 0, false}, {3, 1, false}, {4, 2, false}, {5, 3, false}}, {6, 4, false}, false, 0},
      {"full: a known key takes a stranger's place",
       {{2, 0, false}, {3, 1, false}, {4, 2, false}, {5, 3, false}}, {6, 4, true}, true, 2},
  };
  for (const Case& c : cases) {
    TLineStage stage("TestLineStage", {4, 2, 2});
    auto wait = [](std::unique_ptr<TcpSocket>& s) {
      TLineStage::TakeLine(*s);
      return true;
    };
    auto ip = [](int n) { return "127.0.0." + std::to_string(n); };
    std::vector<Conn> held;
    for (const Src& s : c.held) {
      held.push_back(From(ip(s.ip), keys[s.key].get()));
      ASSERT_TRUE(held.back().received) << c.name;
      ASSERT_TRUE(stage.Add(held.back().received, Clock::now() + 60s, s.known, wait)) << c.name << ": setting up";
      std::this_thread::sleep_for(5ms);  // so that "oldest" means something
    }
    Conn newcomer = From(ip(c.newcomer.ip), keys[c.newcomer.key].get());
    ASSERT_TRUE(newcomer.received) << c.name;
    EXPECT_EQ(stage.Add(newcomer.received, Clock::now() + 60s, c.newcomer.known, wait), c.admitted) << c.name;
    EXPECT_EQ(newcomer.received == nullptr, c.admitted) << c.name << ": a refused connection stays with its caller";
    if (c.evicted) {
      EXPECT_TRUE(ClosedByPeer(held.front().caller.get())) << c.name << ": the oldest of the address holding the most";
      EXPECT_TRUE(Eventually([&] { return stage.ReadSize() == c.held.size(); })) << c.name;
    }
  }
}

}  // namespace
}  // namespace stow::network
