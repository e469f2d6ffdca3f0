// Real server programs whose relay link falls silent: a program stopped with SIGSTOP keeps
// its connections open but reads and answers nothing, as a hung program or an unreachable
// machine does. Its master, or the server linked to it, closes the link within the
// keep-alive period, its status says so, and the cloud elects again; a link that is merely
// idle holds.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>

#include "apps/server_peer.h"
#include "network/relay_keep_alive.h"

namespace stow::apps {
namespace {

// Continues a stopped program when the test ends early, so that it can be killed.
struct Stopped {
  explicit Stopped(const PeerClient& p) : pid(p.pid()) { ::kill(pid, SIGSTOP); }
  ~Stopped() { ::kill(pid, SIGCONT); }
  pid_t pid;
};

int Clients(const Status& s) { return s.count("clients") ? std::atoi(s.at("clients").c_str()) : -1; }

TEST(RelayKeepAliveProgram, StoppedPeerIsDroppedOnEitherEndAndAnIdleLinkHolds) {
  test::TempDir dir;
  test::ScopedEnv own("STOWHAVEN_DATA_DIR", dir.Sub("tester"));
  test::ScopedEnv scale("STOWHAVEN_TIME_SCALE", kTimeScale);  // the programs' period, known here
  const std::chrono::seconds period(network::RelayKeepAliveSeconds());
  const int udp_port = test::FreeUdpPort();
  std::unique_ptr<PeerClient> servers[] = {MakeServer(dir.path(), "SRVA0001", udp_port, 8484),
                                           MakeServer(dir.path(), "SRVB0002", udp_port, 8484)};
  auto reports = [&] { return servers[0]->Report() + servers[1]->Report(); };
  servers[0]->Start();
  ASSERT_TRUE(servers[0]->WaitFor([&](const Status& s) { return IsMaster(s) && LinkedTo(s, "SRVA0001"); }))
      << reports();
  servers[1]->Start();
  // Whichever the election made master: the test needs one master and one server linked to it.
  auto linked_to_one = [&] {
    Status a = servers[0]->ReadStatus(), b = servers[1]->ReadStatus();
    return (LinkedTo(a, "SRVA0001") && LinkedTo(b, "SRVA0001")) || (LinkedTo(a, "SRVB0002") && LinkedTo(b, "SRVB0002"));
  };
  ASSERT_TRUE(servers[0]->WaitFor([&](const Status&) { return linked_to_one(); }, 120s)) << reports();
  const int m = servers[0]->ReadStatus()["server"] == "SRVA0001" ? 0 : 1;
  PeerClient &master = *servers[m], &other = *servers[1 - m];
  ASSERT_TRUE(master.WaitFor([](const Status& s) { return Clients(s) == 2; })) << reports();

  // Idle for three periods: nobody drops the link or starts the network again.
  const std::string cycles = other.ReadStatus()["cycles"];
  EXPECT_FALSE(other.WaitFor(
      [&](const Status& s) { return !LinkedTo(s, master.id()) || s.at("cycles") != cycles; }, 3 * period))
      << "an idle link was dropped\n" << reports();
  EXPECT_EQ(Clients(master.ReadStatus()), 2) << reports();

  {
    SCOPED_TRACE("the master's client stops");
    Stopped stopped(other);
    EXPECT_TRUE(master.WaitFor([](const Status& s) { return Clients(s) == 1; }, 3 * period + 30s))
        << "the master kept the link of a stopped computer\n" << reports();
  }
  // Its link was closed meanwhile: once it runs again it links anew.
  EXPECT_TRUE(other.WaitFor([&](const Status& s) { return LinkedTo(s, master.id()); }, 120s)) << reports();

  {
    SCOPED_TRACE("the master stops");
    Stopped stopped(master);
    EXPECT_TRUE(other.WaitFor([](const Status& s) { return s.at("linked") == "0"; }, 3 * period + 30s))
        << "a server kept counting on a stopped master\n" << reports();
    // And it elects again: alone now, it is its own master.
    EXPECT_TRUE(other.WaitFor([&](const Status& s) { return IsMaster(s) && LinkedTo(s, other.id()); }, 120s))
        << reports();
  }
  for (auto& s : servers) s->Kill();
}

}  // namespace
}  // namespace stow::apps
