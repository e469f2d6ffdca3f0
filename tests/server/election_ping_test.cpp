// The server program's pings, against a scripted peer on loopback: the ping carries the
// cloud name and ends after the election values; a received ping is stored as the client
// stores it, without listing the pinger as a found server.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network/contact_dialogues.h"
#include "network/contact_fixture.h"
#include "network/master_contact.h"
#include "network/network_status_api.h"
#include "network/proven_keys.h"
#include "server/election_variants.h"
#include "support/queue_fixture.h"
#include "support/tls_peer.h"

namespace stow::server {
namespace {

using namespace network::test_contact;
namespace socket_util = network::MySocketUtil;

class ServerPingTest : public ContactTest {
 protected:
  void SetUp() override {
    ContactTest::SetUp();
    // A server of a cloud: without a security id and link secret it would elect no one else.
    safe_.IsCloudSafe = true;
    safe_.CloudIDNum = "4711";
    core::SetServerLinkSecret("servers' link secret");
    network::ProvenKeys::Clear();
    InstallServerElection();
    network::PcInfo->CloudName = "Home Cloud";
  }
  void TearDown() override {
    UninstallServerElection();
    network::ProvenKeys::Clear();
    core::SetServerLinkSecret("");
    ContactTest::TearDown();
  }

  // A ping from another computer (the fakes' key) that would win the election; false
  // when the dialogue did not run.
  bool WinningPingFromAnother() {
    bool busy = true;
    auto s = ScriptedPeer::ForeignContact(port_, &busy);
    if (!s || busy) return false;
    socket_util::SendJsonStr(s.get(), "SearchServerType", "Ping");
    network::TPingMsg ping;
    ping.PcID = kPeerId;
    ping.PcName = "Peer";
    ping.Ip = "127.0.0.1";
    ping.Port = "7777";
    ping.IsLanConn = true;
    ping.ClientCount = 5;
    ping.StartTime = network::PcInfo->StartTime - 1;
    socket_util::SendData(s.get(), ping.getMsgStr());
    // Its values come back unless this computer waits for the pinger's proof of the id.
    return !socket_util::RevData(s.get(), 10).empty();
  }
};

// A client of the cloud holds the id as well: only a key that proved the link secret on a
// link of this run takes part in a server's election.
TEST_F(ServerPingTest, OnlyAKeyThatProvedTheLinkSecretTakesPartInTheElection) {
  const std::string fake_key = stow::test::FakePeerTls()->OwnKey();
  struct Case {
    const char* name;
    bool id_proven, server_proven;
    bool answered, elected;
  } cases[] = {
      // A key met first must prove the id before this computer answers or pins it.
      {"never proved anything", false, false, false, false},
      {"proved the id only", true, false, true, false},
      {"proved the link secret", true, true, true, true},
  };
  for (const auto& c : cases) {
    network::MasterInfo->ResetMasterPc();
    network::ProvenKeys::Clear();
    network::ProvenKeys::Record(fake_key, c.id_proven, c.server_proven);
    ASSERT_EQ(WinningPingFromAnother(), c.answered) << c.name;
    // The receive thread offers before it answers: the answer read means the offer is made.
    EXPECT_EQ(network::MasterInfo->getMaxPcID() == kPeerId, c.elected) << c.name;
  }
  // Proofs made under another setting no longer count: the values wait for a new proof.
  core::SetServerLinkSecret("a new link secret");
  network::MasterInfo->ResetMasterPc();
  EXPECT_FALSE(WinningPingFromAnother());
  EXPECT_NE(network::MasterInfo->getMaxPcID(), kPeerId);
}

TEST_F(ServerPingTest, PingCarriesTheCloudNameAndEndsAfterTheElectionValues) {
  ScriptedPeer peer;
  KnowPeer(kPeerId);
  // A server that proved the link secret before, so that its values count.
  network::ProvenKeys::Record(stow::test::FakePeerTls()->OwnKey(), true, true);
  network::MyMasterSendHandler->AddMasterSend(
      std::make_unique<network::TMasterSendLanPingInfo>(kPeerId, "127.0.0.1", peer.port_text()));
  auto s = peer.AcceptContact();
  ASSERT_TRUE(s);
  socket_util::SendJsonStr(s.get(), "PcID_Connect", kPeerId);
  EXPECT_TRUE(socket_util::RevJsonBool(s.get()));
  socket_util::SendJsonStr(s.get(), "IsBusy", false);
  EXPECT_EQ(socket_util::RevJsonStr(s.get()), "Ping");
  network::TPingMsg ping;
  ping.SetMsgStr(socket_util::RevData(s.get(), 10));
  EXPECT_EQ(ping.PcID, kOwnId);
  EXPECT_EQ(ping.PcName, "Own Pc");
  EXPECT_EQ(ping.CloudName, "Home Cloud");
  EXPECT_EQ(ping.Ip, "127.0.0.1");
  EXPECT_EQ(ping.Port, std::to_string(port_));
  EXPECT_TRUE(ping.IsLanConn);
  EXPECT_EQ(ping.StartTime, network::PcInfo->StartTime);

  network::TPingMsg2 values;
  values.ClientCount = 1;
  values.StartTime = network::PcInfo->StartTime + 1;
  socket_util::SendData(s.get(), values.getMsgStr());
  EXPECT_EQ(socket_util::RevData(s.get(), 10), "") << "no role step follows the values";
  EXPECT_TRUE(Eventually([] { return network::MasterInfo->getMaxPcID() == kPeerId; }));
}

// The client program lists a pinging computer among the servers its login window offers;
// the server program has no such list. The same ping is received once with the server's
// variants and once with the client's, to show the difference.
TEST_F(ServerPingTest, WithoutASecurityIdNoPingMakesAnotherComputerMaster) {
  safe_.IsCloudSafe = false;
  const std::string before = network::MasterInfo->getMaxPcID();
  bool busy = true;
  auto s = ScriptedPeer::Contact(port_, true, &busy);
  ASSERT_TRUE(s);
  ASSERT_FALSE(busy);
  socket_util::SendJsonStr(s.get(), "SearchServerType", "Ping");
  network::TPingMsg ping;
  ping.PcID = kPeerId;
  ping.PcName = "Peer";
  ping.Ip = "127.0.0.1";
  ping.Port = "7777";
  ping.IsLanConn = true;
  ping.ClientCount = 5;
  ping.StartTime = network::PcInfo->StartTime - 1;
  socket_util::SendData(s.get(), ping.getMsgStr());
  EXPECT_FALSE(socket_util::RevData(s.get(), 10).empty()) << "its own values are still answered";
  EXPECT_EQ(network::MasterInfo->getMaxPcID(), before);
  EXPECT_NE(before, kPeerId);
}

TEST_F(ServerPingTest, ReceivedPingIsStoredForTheElectionWithoutListingAServer) {
  test::QueueFixture queues;
  std::mutex mu;
  std::vector<std::string> listed;
  network::LoginServerListHooks hooks;
  hooks.AddIpToFace = [&](const std::string& ip, const std::string& name, bool) {
    std::lock_guard<std::mutex> lock(mu);
    listed.push_back(ip + " " + name);
  };
  network::SetLoginServerListHooks(hooks);
  // The pinger (the fakes' key) proved the link secret earlier in this run: its values count.
  network::ProvenKeys::Record(stow::test::FakePeerTls()->OwnKey(), true, true);

  auto ping_from = [&](const std::string& pc_id, int32_t clients, const platform::TlsContext* key = nullptr) {
    bool busy = true;
    auto s = ScriptedPeer::Contact(port_, true, &busy, nullptr, key);
    ASSERT_TRUE(s);
    ASSERT_FALSE(busy);
    socket_util::SendJsonStr(s.get(), "SearchServerType", "Ping");
    network::TPingMsg ping;
    ping.PcID = pc_id;
    ping.PcName = "Peer";
    ping.CloudName = "Home Cloud";
    ping.Ip = "127.0.0.1";
    ping.Port = "7777";
    ping.IsLanConn = true;
    ping.ClientCount = clients;
    ping.StartTime = network::PcInfo->StartTime + 1;
    socket_util::SendData(s.get(), ping.getMsgStr());
    network::TPingMsg2 reply;
    reply.SetMsgStr(socket_util::RevData(s.get(), 10));
    EXPECT_EQ(reply.StartTime, network::PcInfo->StartTime);
    EXPECT_EQ(socket_util::RevData(s.get(), 10), "");
  };

  ping_from(kPeerId, 2);
  EXPECT_EQ(network::MasterInfo->getMaxPcID(), kPeerId);
  EXPECT_EQ(network::MyNetPcInfoReadUtil::ReadName(kPeerId), "Peer");
  EXPECT_EQ(network::MyNetPcInfoReadUtil::ReadIp(kPeerId), "127.0.0.1");
  EXPECT_EQ(network::MyNetPcInfoReadUtil::ReadPort(kPeerId), "7777");
  ASSERT_TRUE(test::FlushFaces());
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_TRUE(listed.empty());
  }

  UninstallServerElection();
  // Another computer, with a key of its own, proven as well.
  network::ProvenKeys::Record(stow::test::FakePeerTlsOf("PEERPC02")->OwnKey(), true, true);
  ping_from("PEERPC02", 3, stow::test::FakePeerTlsOf("PEERPC02"));
  ASSERT_TRUE(test::FlushFaces());
  network::SetLoginServerListHooks({});
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(listed, std::vector<std::string>{"127.0.0.1 Home Cloud"}) << "the client's way";
}

}  // namespace
}  // namespace stow::server
