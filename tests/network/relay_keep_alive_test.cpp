// Relay links whose peer falls silent (it keeps its connection open but neither reads nor
// answers, as a stopped program or an unreachable machine does): each end takes such a link
// for dead within the keep-alive period and closes it, while a live link, however idle,
// holds.
#include "network/relay_keep_alive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "network/master_contact.h"
#include "network/relay_client.h"
#include "network/relay_fixture.h"
#include "network/relay_msgs.h"
#include "network/relay_server.h"
#include "support/test_support.h"

namespace stow::network {
namespace {

using namespace relay_test;
using namespace std::chrono_literals;

// 60 s divided by 12: a period of 5 s. Bounds are whole periods, never a tighter time.
constexpr char kTimeScale[] = "12";

class RelayKeepAliveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Sub("data/Log"));
    SetRelayContactSink([](std::unique_ptr<TMasterSendInfo>) {});
  }
  void TearDown() override { SetRelayContactSink({}); }

  std::chrono::seconds Periods(int n) const { return std::chrono::seconds(n * RelayKeepAliveSeconds()); }

  // True once |cond| holds, or false after |limit|.
  static bool Within(std::chrono::seconds limit, const std::function<bool()>& cond) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (cond()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return cond();
  }

  std::string DailyLog() const {
    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Sub("data/Log"))) log += test::ReadFile(e.path());
    return log;
  }

  // Whether the far end sees its connection closed (not merely quiet) within |limit|.
  static bool SeesClose(TcpSocket* peer, std::chrono::seconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      char byte;
      const int ready = peer->WaitReadable(100);
      if (ready < 0) return true;
      if (ready > 0 && peer->RecvSome(&byte, 1) <= 0) return true;
    }
    return false;
  }

  test::TempDir dir_;
  test::ScopedEnv data_{"STOWHAVEN_DATA_DIR", dir_.Sub("data")};
  test::ScopedEnv scale_{"STOWHAVEN_TIME_SCALE", kTimeScale};
};

// A master that links this computer and then falls silent: the client gives up on it.
std::future<bool> LinkToSilentMaster(TMyClient& client, Link& link) {
  auto linked = std::async(std::launch::async, [&] { return client.ConnectServer(link.ours); });
  TcpSocket* master = link.peer.get();
  SendValue(master, "IsServer", "-1");
  Next(master);  // IsConnectToServer
  Next(master);  // PcID_Check
  SendValue(master, "IsExistClient", "0");
  Next(master);  // PcID_Enter
  Next(master);  // Account_Enter
  TServerInfoMsg info;
  info.SetServerPcID("SILENT01");
  SendLine(master, info.getMsg());
  return linked;
}

// A client that links to the master and then falls silent.
bool LinkSilentClient(TcpSocket* client, const std::string& id) {
  if (Next(client).empty()) return false;  // IsServer
  SendValue(client, "IsConnectToServer", "0");
  SendValue(client, "PcID_Check", id);
  if (Next(client).empty()) return false;  // IsExistClient
  SendValue(client, "PcID_Enter", id);
  SendValue(client, "Account_Enter", "someone");
  return Envelope(Next(client)).MsgType == "ServerInfo";
}

TEST_F(RelayKeepAliveTest, SilentPeerIsDroppedOnEitherEndOfTheLink) {
  OwnPc own("OWNPC001");
  {
    SCOPED_TRACE("the client's master falls silent");
    TMyClient client;
    Link link = Link::Tls(/*OursCalls=*/false);
    ASSERT_TRUE(link.ours && link.peer);
    ASSERT_TRUE(LinkToSilentMaster(client, link).get());
    ASSERT_TRUE(client.getIsLinkAlive());
    // The master reads nothing more and says nothing more; its connection stays open.
    EXPECT_TRUE(Within(Periods(3), [&] { return !client.getIsLinkAlive(); }))
        << "the client still counts on a master that has said nothing for three periods";
    EXPECT_TRUE(SeesClose(link.peer.get(), Periods(1))) << "the client closed the dead link";
    // The line follows the close: the far end may see the close first.
    EXPECT_TRUE(Within(Periods(1), [&] {
      return DailyLog().find("Lost the link to the master SILENT01 (it brought nothing for") != std::string::npos;
    })) << DailyLog();
    client.ClientLostConn();
  }
  {
    SCOPED_TRACE("a client of the master falls silent");
    TMyServer server;
    server.BeServer();
    Link link = Link::Tls(/*OursCalls=*/false, stow::test::FakePeerTlsOf("SILENT02"));
    ASSERT_TRUE(link.ours && link.peer);
    auto linked = std::async(std::launch::async, [&] { return server.ConnectClient(link.ours); });
    ASSERT_TRUE(LinkSilentClient(link.peer.get(), "SILENT02"));
    ASSERT_TRUE(linked.get());
    ASSERT_EQ(server.getClientCount(), 1);
    EXPECT_TRUE(Within(Periods(3), [&] { return server.LinkedPcIDs().empty(); }))
        << "the master still keeps a client that has said nothing for three periods";
    EXPECT_EQ(server.getClientCount(), 0);
    EXPECT_TRUE(SeesClose(link.peer.get(), Periods(1))) << "the master closed the dead link";
    EXPECT_TRUE(Within(Periods(1), [&] {
      return DailyLog().find("Relay: the link of SILENT02 brought nothing for") != std::string::npos;
    })) << DailyLog();
    server.ServerLostConn();
  }
}

// A master and its client that have nothing to say to each other: the client's beats keep
// the link on both ends, period after period.
TEST_F(RelayKeepAliveTest, IdleLinkHoldsOverSeveralPeriods) {
  OwnPc own("MASTER01");
  TMyServer server;
  TMyClient client;
  server.BeServer();
  Link link(OursTls());  // the master's own client: this computer on both ends
  auto server_side = std::async(std::launch::async, [&] { return server.ConnectClient(link.ours); });
  ASSERT_TRUE(client.ConnectServer(link.peer));
  ASSERT_TRUE(server_side.get());

  const auto end = std::chrono::steady_clock::now() + Periods(3);
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(client.getIsLinkAlive()) << "a live, idle link was dropped by the client";
    ASSERT_EQ(server.LinkedPcIDs(), std::vector<std::string>{"MASTER01"}) << "a live, idle link was dropped by the master";
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(DailyLog().find("brought nothing"), std::string::npos) << DailyLog();

  client.ClientLostConn();
  EXPECT_TRUE(Eventually([&] { return server.getClientCount() == 0; }));
  server.ServerLostConn();
}

}  // namespace
}  // namespace stow::network
