// Several real server programs on loopback, sharing one broadcast port: the servers of one
// cloud name elect one master, list each other and share their accounts; a server of
// another cloud stays apart; the loss of the master and restarts keep everything.
// One scenario shares its processes, since each start costs an election.
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>
#include <vector>

#include "apps/server_peer.h"

namespace stow::apps {
namespace {

class ServerCloudTest : public ::testing::Test {
 protected:
  PeerClient& Add(const std::string& pc_id, const std::string& cloud = "") {
    servers_.push_back(MakeServer(dir_.path(), pc_id, udp_port_, 8484, cloud));
    return *servers_.back();
  }
  std::string Reports() const {
    std::string text;
    for (auto& s : servers_) text += s->Report();
    return text;
  }

  test::TempDir dir_;
  // This process plays another computer: its key goes to a folder of its own.
  test::ScopedEnv own_{"STOWHAVEN_DATA_DIR", dir_.Sub("tester")};
  int udp_port_ = test::FreeUdpPort();
  std::vector<std::unique_ptr<PeerClient>> servers_;
};

bool HasAccounts(const Status& s, const std::vector<std::string>& accounts) {
  for (const std::string& a : accounts)
    if (!HasAccount(s, a)) return false;
  return true;
}

TEST_F(ServerCloudTest, OneCloudElectsSharesAccountsKeepsThemAndOutlivesItsMaster) {
  PeerClient &a = Add("SRVA0001"), &b = Add("SRVB0002"), &c = Add("SRVC0003", "Harbour East");
  // B holds an account from an earlier run, with a copy count and a backup path of its own.
  b.SeedState(
      "<mai><al><lc><an>carol</an><pw>carol-secret</pw><cc>3</cc><us>0</us><ts>10737418240</ts>"
      "<bl><lc><bp>/home/carol/docs</bp></lc></bl></lc></al></mai>");
  const std::vector<std::string> both{a.id(), b.id()};
  auto cloud_up = [&](const std::string& master) {
    return [&, master](const Status& s) { return ListsServers(s, both) && s.count("server") && s.at("server") == master; };
  };

  // A first: it is master and serves its own link when B pings, so it stays master.
  a.Start();
  ASSERT_TRUE(a.WaitFor([&](const Status& s) { return IsMaster(s) && LinkedTo(s, a.id()); })) << Reports();
  b.Start();
  c.Start();
  for (PeerClient* p : {&a, &b})
    EXPECT_TRUE(p->WaitFor(cloud_up(a.id()))) << p->id() << " lists both servers, linked to A\n" << Reports();
  EXPECT_FALSE(IsMaster(b.ReadStatus())) << Reports();
  EXPECT_TRUE(c.WaitFor([&](const Status& s) { return IsMaster(s) && LinkedTo(s, c.id()); }))
      << "another cloud elects its own master\n" << Reports();

  EXPECT_EQ(SignUp(a, "alice", "alice-secret"), network::TSignupResult::kCompleted) << Reports();
  EXPECT_EQ(SignUp(b, "bob", "bob-secret"), network::TSignupResult::kCompleted) << Reports();
  EXPECT_EQ(SignUp(c, "dave", "dave-secret"), network::TSignupResult::kCompleted) << Reports();
  // Not told the cloud's name beforehand, the sign-up asks for it and proves the id in it.
  EXPECT_EQ(SignUp(c, "erin", "erin-secret", kTestCloudId, false), network::TSignupResult::kCompleted) << Reports();
  const std::vector<std::string> shared{"alice", "bob", "carol"};
  for (PeerClient* p : {&a, &b})
    EXPECT_TRUE(p->WaitFor([&](const Status& s) { return HasAccounts(s, shared); }))
        << p->id() << " holds every account of the cloud\n" << Reports();
  EXPECT_EQ(SignUp(b, "alice", "other"), network::TSignupResult::kExist) << Reports();
  EXPECT_EQ(a.ReadStatus()["account.carol"], "3|/home/carol/docs") << Reports();

  // A restart keeps accounts, paths and copy counts.
  ASSERT_EQ(b.Stop(), 0) << Reports();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((b.Data() + "/MyInfo.dat").c_str()));
  EXPECT_EQ(doc.child("qx").child("mai").child("al").select_nodes("lc").size(), 3u) << test::ReadFile(b.Data() + "/MyInfo.dat");
  b.Start();
  EXPECT_TRUE(b.WaitFor([&](const Status& s) {
    return HasAccounts(s, shared) && s.at("account.carol") == "3|/home/carol/docs" && s.at("account.alice") == "2" &&
           cloud_up(a.id())(s);
  })) << Reports();

  // The master's loss makes B master; A, started again, links to B and keeps its accounts.
  a.Kill();
  EXPECT_TRUE(b.WaitFor([&](const Status& s) { return IsMaster(s) && LinkedTo(s, b.id()); })) << Reports();
  a.Start();
  EXPECT_TRUE(a.WaitFor([&](const Status& s) { return cloud_up(b.id())(s) && HasAccounts(s, shared); })) << Reports();
  EXPECT_TRUE(b.WaitFor(cloud_up(b.id()))) << Reports();

  // The other cloud saw none of this, and none of it saw the other cloud.
  Status sc = c.ReadStatus();
  EXPECT_EQ(sc["servers"], c.id()) << Reports();
  EXPECT_EQ(sc["accounts"], "dave,erin") << Reports();
  for (PeerClient* p : {&a, &b}) {
    Status s = p->ReadStatus();
    EXPECT_FALSE(HasItem(s["servers"], c.id())) << p->id() << "\n" << Reports();
    for (const char* other : {"dave", "erin"}) EXPECT_FALSE(HasAccount(s, other)) << p->id() << "\n" << Reports();
  }
  for (PeerClient* p : {&a, &b, &c}) EXPECT_EQ(p->Stop(), 0) << p->id() << "\n" << Reports();
}

}  // namespace
}  // namespace stow::apps
