// Many connections at once whose line never ends, before and after the handshake: each is
// refused, what they made the program gather is given back, and it goes on serving.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/server_peer.h"
#include "core/settings.h"
#include "network/tcp_conn.h"
#include "platform/line_budget.h"
#include "platform/socket.h"
#include "support/loopback_net.h"
#include "support/tls_peer.h"

namespace stow::apps {
namespace {

constexpr int kConnections = 40;
constexpr size_t kLineBytes = 20u << 20;
constexpr long kMarginKb = 40 * 1024;

// A sanitizer's allocator keeps what is freed for a while on purpose: there the figures
// say nothing, and only the refusals and the serving afterwards are checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlainAllocator = false;
#else
constexpr bool kPlainAllocator = true;
#endif

// A "Vm..." figure of /proc/<pid>/status in kB; -1 when it cannot be read.
long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}
long ResidentKb(pid_t pid) { return StatusKb(pid, "VmRSS"); }

// Sends a line of kLineBytes without its end, until the program drops the connection.
void SendEndlessLine(platform::TcpSocket* socket) {
  // A program that neither reads nor drops the line must not hang the test. A send time-out
  // does not reach the waits of a TLS socket, so the socket is closed after 30 s instead.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread guard([&] {
    std::unique_lock<std::mutex> lock(mu);
    if (!cv.wait_for(lock, 30s, [&] { return done; })) socket->Close();
  });
  const std::string chunk(1 << 20, 'x');
  for (size_t sent = 0; sent < kLineBytes; sent += chunk.size())
    if (!socket->SendAll(chunk.data(), chunk.size())) break;
  {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
  }
  cv.notify_one();
  guard.join();
}

// kConnections such lines at once: in turn one where the handshake expects its line, and
// one as the first line of the dialogue of each of |types|.
// |check| as another computer, from an address of its own: the flood's address waits for its
// record of contacts that ended without a login.
template <class TCheck>
auto FromAnotherAddress(TCheck check) {
  test::ScopedEnv bind("STOWHAVEN_BIND_ADDRESS", test::RandomLoopbackIp());
  core::ReloadSettings();
  auto result = check();
  return result;
}

void SendEndlessLines(const PeerClient& pc, const std::vector<std::string>& types) {
  const int port = PortOf(pc.ReadStatus()["lan"]);
  // Each from an address of its own: an address whose contacts end without a login is soon
  // made to wait, and the flood is to reach the lines' budget. Opened one after the other (the
  // address is a setting), then all send at once.
  std::vector<std::unique_ptr<platform::TcpSocket>> sockets(kConnections);
  for (int i = 0; i < kConnections; ++i) {
    const size_t kind = i % (types.size() + 1);
    const std::string from = test::RandomLoopbackIp();
    if (kind == types.size()) {
      sockets[i] = test::ConnectTlsTcp(pc.ip(), port, 5000, from);
      continue;
    }
    test::ScopedEnv bind("STOWHAVEN_BIND_ADDRESS", from);
    core::ReloadSettings();
    network::TMyTcpConn conn;
    conn.SetConnSocket(pc.ip(), std::to_string(port));
    conn.SetConnType(types[kind]);
    if (conn.Conn()) sockets[i] = conn.TakeSocket();
  }
  core::ReloadSettings();
  std::vector<std::thread> senders;
  for (auto& socket : sockets)
    if (socket) senders.emplace_back([&socket] { SendEndlessLine(socket.get()); });
  for (std::thread& t : senders) t.join();
}

// Floods |pc| twice and checks that the lines never held more than the budget allows and
// that after each round its memory comes back near what it was (polled, within a bound).
// What the lines held at once is the program's own count: its resident peak also holds
// whatever the machine's load made overlap (threads, TLS buffers, copies as lines grow).
// |through_budget|: some of |types| gather their first lines through the budget (others
// wait for them in a stage that refuses a line past TLineStage::kMaxLineBytes outright).
void ExpectMemoryGivenBack(const PeerClient& pc, const std::vector<std::string>& types, bool through_budget) {
  const long start = ResidentKb(pc.pid());
  ASSERT_GT(start, 0);
  for (int round = 1; round <= 2; ++round) {
    SendEndlessLines(pc, types);
    if (!kPlainAllocator) continue;
    long now = ResidentKb(pc.pid());
    for (int i = 0; i < 300 && now > start + kMarginKb; ++i) {
      std::this_thread::sleep_for(100ms);
      now = ResidentKb(pc.pid());
    }
    EXPECT_LE(now, start + kMarginKb) << "round " << round << ": resident " << now << " kB, " << start
                                      << " kB at the start\n" << pc.Report();
  }
  const Status status = pc.ReadStatus();
  ASSERT_TRUE(status.count("line_budget_peak")) << pc.Report();
  const unsigned long long peak = std::stoull(status.at("line_budget_peak"));
  // A line of kLineBytes runs past the longest line a peer may send, so each one was
  // gathered through the budget up to that length (or refused earlier by a full budget).
  if (through_budget) {
    EXPECT_GE(peak, platform::kUnprovenLineBudget / 4) << "the lines were not gathered through the budget";
  }
  EXPECT_LE(peak, platform::kUnprovenLineBudget) << "the most the lines held at once";
}

TEST(OverlongLines, TheClientProgramGivesTheirMemoryBackAndGoesOnServing) {
  test::TempDir dir;
  // This process plays another computer: its key goes to a folder of its own.
  test::ScopedEnv own("STOWHAVEN_DATA_DIR", dir.Sub("tester"));
  PeerClient a(dir.path(), "PCA00001", test::FreeUdpPort(), 8383);
  a.Start();
  ASSERT_TRUE(a.WaitFor([&](const Status& s) { return IsMaster(s) && LinkedTo(s, a.id()); })) << a.Report();

  // Contacts and storage headers wait for their first lines in stages of their own.
  ExpectMemoryGivenBack(a, {network::ConnType::kSearchServer, network::ConnType::kCloudFileRequest}, false);

  EXPECT_TRUE(FromAnotherAddress(
      [&] { return network::MyTcpUtil::TestConnect(a.ip(), std::to_string(PortOf(a.ReadStatus()["lan"]))); }))
      << a.Report();
  core::ReloadSettings();
  EXPECT_TRUE(LinkedTo(a.ReadStatus(), a.id())) << a.Report();
}

TEST(OverlongLines, TheServerProgramGivesTheirMemoryBackAndGoesOnServing) {
  test::TempDir dir;
  // This process plays another computer: its key goes to a folder of its own.
  test::ScopedEnv own("STOWHAVEN_DATA_DIR", dir.Sub("tester"));
  std::unique_ptr<PeerClient> server = MakeServer(dir.path(), "SRVA0001", test::FreeUdpPort(), 28484, "Harbour East");
  server->Start();
  ASSERT_TRUE(server->WaitFor([](const Status& s) { return s.count("cycles") && s.at("cycles") != "0"; }))
      << server->Report();

  ExpectMemoryGivenBack(*server, {network::ConnType::kSearchServer, network::ConnType::kAccountSignup,
                                  network::ConnType::kCloudFileRequest},
                        true);

  EXPECT_EQ(FromAnotherAddress([&] {
              return network::MyTcpUtil::ReadCloudName(server->ip(), std::to_string(PortOf(server->ReadStatus()["lan"])));
            }),
            "Harbour East")
      << server->Report();
  core::ReloadSettings();
}

}  // namespace
}  // namespace stow::apps
