#include "network/peer_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/timer.h"

namespace stow::network {
namespace {

using Paths = std::vector<std::string>;

class PeerModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreatePcInfo();
    PcInfo->SetPcInfo("OWNPC001", "own");
    PcInfo->SetSortInfo(500, 45000.5);
  }
  void TearDown() override { FreePcInfo(); }

  static void Add(const std::string& id, const std::string& name) {
    TNetPcAddInfo add(id);
    add.SetPcName(name);
    add.Update();
  }
  static void Socket(const std::string& id, const std::string& ip, const std::string& port, bool lan) {
    TNetPcSocketInfo s(id);
    s.SetSocket(ip, port);
    s.SetIsLanConn(lan);
    s.Update();
  }
};

class HandClock : public core::TimerClock {
 public:
  std::chrono::milliseconds Now() override { return now_.load(); }
  void Advance(std::chrono::milliseconds d) { now_ = now_.load() + d; }

 private:
  std::atomic<std::chrono::milliseconds> now_{std::chrono::hours(1000)};
};

// One failed connect must not keep a computer unreachable until it goes offline.
TEST_F(PeerModelTest, CannotConnectToMarkExpires) {
  HandClock clock;
  SetPeerModelClock(&clock);
  Add("PEER0001", "alpha");
  auto mark = [] {
    TNetPcSetCanConnectToInfo to("PEER0001");
    to.SetCanConnectTo(false);
    to.Update();
  };
  mark();
  EXPECT_FALSE(MyNetPcInfoReadUtil::ReadIsCanConnectTo("PEER0001"));
  clock.Advance(std::chrono::seconds(kCanConnectToMarkSeconds) - std::chrono::milliseconds(1));
  EXPECT_FALSE(MyNetPcInfoReadUtil::ReadIsCanConnectTo("PEER0001")) << "still fresh";
  clock.Advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(MyNetPcInfoReadUtil::ReadIsCanConnectTo("PEER0001")) << "expired";

  // A new failure starts a new mark; the back-connection mark has no such expiry.
  mark();
  EXPECT_FALSE(MyNetPcInfoReadUtil::ReadIsCanConnectTo("PEER0001"));
  {
    TNetPcSetCanConnectFromInfo from("PEER0001");
    from.SetCanConnectFrom(false);
    from.Update();
  }
  clock.Advance(std::chrono::seconds(kCanConnectToMarkSeconds));
  EXPECT_TRUE(MyNetPcInfoReadUtil::ReadIsCanConnectTo("PEER0001"));
  EXPECT_FALSE(MyNetPcInfoReadUtil::ReadIsCanConnectFrom("PEER0001"));
  SetPeerModelClock(nullptr);
}

// An online notice comes before the contact that confirms the address: the address that
// arrives meanwhile is found; a computer that goes offline, or a stop, ends the wait.
TEST_F(PeerModelTest, SocketWaitFindsAnAddressConfirmedMeanwhile) {
  Add("PEER0001", "alpha");
  TNetPcOnlineInfo("PEER0001").Update();
  std::string ip, port;
  std::thread confirm([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Socket("PEER0001", "10.0.0.5", "9393", true);
  });
  EXPECT_TRUE(MyNetPcInfoReadUtil::ReadSocketWait("PEER0001", 60, nullptr, ip, port));
  confirm.join();
  EXPECT_EQ(ip + ":" + port, "10.0.0.5:9393");

  Add("PEER0002", "beta");
  TNetPcOnlineInfo("PEER0002").Update();
  std::atomic<bool> run{true};
  std::thread stop([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run = false;
  });
  EXPECT_FALSE(MyNetPcInfoReadUtil::ReadSocketWait("PEER0002", 60, [&] { return run.load(); }, ip, port));
  stop.join();
  std::thread offline([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    TNetPcOfflineInfo("PEER0002").Update();
  });
  EXPECT_FALSE(MyNetPcInfoReadUtil::ReadSocketWait("PEER0002", 60, nullptr, ip, port));
  offline.join();
  EXPECT_FALSE(MyNetPcInfoReadUtil::ReadSocketWait("ABSENT01", 60, nullptr, ip, port));
}

TEST_F(PeerModelTest, ElectionKeepsTheBestCandidate) {
  struct Offer {
    const char* id;
    int32_t count;
    double start;
    int32_t ran;
  };
  struct Case {
    const char* name;
    std::vector<Offer> offers;
    const char* winner;
  } cases[] = {
      {"own id ignored even when it would win", {{"OWNPC001", 99, 1.0, 1}}, "OWNPC001"},
      {"negative count never beats the reset", {{"PEER0001", -1, 1.0, 999999}}, "OWNPC001"},
      {"more clients win", {{"PEER0001", 0, 1.0, 1}, {"PEER0002", 2, 45001.0, 0}}, "PEER0002"},
      {"same count: earlier start wins", {{"PEER0001", 0, 45000.4, 0}, {"PEER0002", 0, 45000.3, 0}}, "PEER0002"},
      {"later start loses", {{"PEER0001", 0, 45000.6, 999}}, "OWNPC001"},
      {"same count and start: larger random wins", {{"PEER0001", 0, 45000.5, 501}}, "PEER0001"},
      {"all equal: first seen stays", {{"PEER0001", 1, 45000.0, 7}, {"PEER0002", 1, 45000.0, 7}}, "PEER0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MasterInfo->ResetMasterPc();
    EXPECT_EQ(MasterInfo->getMaxPcID(), "OWNPC001");
    for (const auto& o : c.offers) MasterInfo->AddItem({o.id, o.count, o.start, o.ran});
    EXPECT_EQ(MasterInfo->getMaxPcID(), c.winner);
  }
}

TEST_F(PeerModelTest, AbsentComputerReadsDefaults) {
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadName("NOPC0001"), "NOPC0001");
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadIp("NOPC0001"), "");
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadPort("NOPC0001"), "");
  EXPECT_TRUE(MyNetPcInfoReadUtil::ReadIsLanPc("NOPC0001"));
  EXPECT_FALSE(MyNetPcInfoReadUtil::ReadIsOnline("NOPC0001"));
  EXPECT_FALSE(MyNetPcInfoReadUtil::ReadIsConnect("NOPC0001"));
  EXPECT_FALSE(MyNetPcInfoReadUtil::ReadIsCanConnectTo("NOPC0001"));
  EXPECT_FALSE(MyNetPcInfoReadUtil::ReadIsCanConnectFrom("NOPC0001"));
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadDesItemShow("NOPC0001:C:/store"), "NOPC0001 ( C:/store )");
}

TEST_F(PeerModelTest, ComputerLifecycleKeepsNameAndAddressWhenOffline) {
  Socket("PEER0001", "10.0.0.5", "9393", true);  // not added yet: nothing
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadPcCount(), 0);

  Add("PEER0001", "alpha");
  Socket("PEER0001", "10.0.0.5", "9393", true);
  TNetPcOnlineInfo("PEER0001").Update();
  TNetPcServerInfo("PEER0001").Update();
  TNetPcSetCanConnectToInfo to("PEER0001");
  to.SetCanConnectTo(false);
  to.Update();
  EXPECT_TRUE(MyNetPcInfoReadUtil::ReadIsOnline("PEER0001"));
  EXPECT_TRUE(MyNetPcInfoReadUtil::ReadIsConnect("PEER0001"));
  EXPECT_FALSE(MyNetPcInfoReadUtil::ReadIsCanConnectTo("PEER0001"));
  EXPECT_TRUE(MyNetPcInfoReadUtil::ReadIsCanConnectFrom("PEER0001"));

  Add("PEER0001", "alpha2");  // known again: renamed, address and flags untouched
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadName("PEER0001"), "alpha2");
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadIp("PEER0001"), "10.0.0.5");
  EXPECT_FALSE(MyNetPcInfoReadUtil::ReadIsCanConnectTo("PEER0001"));

  TNetPcOfflineInfo("PEER0001").Update();
  EXPECT_FALSE(MyNetPcInfoReadUtil::ReadIsOnline("PEER0001"));
  EXPECT_FALSE(MyNetPcInfoReadUtil::ReadIsConnect("PEER0001"));
  EXPECT_TRUE(MyNetPcInfoReadUtil::ReadIsCanConnectTo("PEER0001"));
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadActivatePcList(), Paths{});
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadName("PEER0001"), "alpha2");
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadPort("PEER0001"), "9393");
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadPcCount(), 1);
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadPcNameByIp("10.0.0.5"), "alpha2");
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadPcNameByIp("10.0.0.50"), "");
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadDesItemShow("PEER0001:/srv/s"), "alpha2 ( /srv/s )");

  Add("PEER0002", "beta");
  Add("peer0002", "other case");  // ids are case-sensitive
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadActivatePcList().size(), 2u);
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadPcCount(), 3);
}

TEST_F(PeerModelTest, ModeListsKeepTheFirstEntry) {
  TNetworkGroupAddInfo g1("team");
  g1.SetPassword("first");
  g1.Update();
  TNetworkGroupAddInfo g2("team");
  g2.SetPassword("second");
  g2.Update();
  EXPECT_EQ(NetworkGroupInfoReadUtil::ReadPassword("team"), "first");
  EXPECT_FALSE(NetworkGroupInfoReadUtil::ReadIsExist("Team"));
  TNetworkGroupSetPasswordInfo set("team");
  set.SetPassword("third");
  set.Update();
  EXPECT_EQ(NetworkGroupInfoReadUtil::ReadPassword("team"), "third");
  TNetworkGroupRemoveInfo("team").Update();
  EXPECT_FALSE(NetworkGroupInfoReadUtil::ReadIsExist("team"));
  EXPECT_EQ(NetworkGroupInfoReadUtil::ReadPassword("team"), "");

  TNetworkPcConnAddInfo("host.example", "9393").Update();
  TNetworkPcConnAddInfo("host.example", "9393").Update();
  EXPECT_EQ(MyNetworkConnInfo->NetworkPcConnList.size(), 1u);
  EXPECT_TRUE(NetworkConnToPcInfoReadUtil::ReadIsExist("host.example", "9393"));
  EXPECT_FALSE(NetworkConnToPcInfoReadUtil::ReadIsExist("host.example", "9394"));
  TNetworkPcConnRemoveInfo("host.example", "9393").Update();
  EXPECT_FALSE(NetworkConnToPcInfoReadUtil::ReadIsExist("host.example", "9393"));
}

TEST_F(PeerModelTest, AccountPathsMatchExactlyOrIgnoringCaseAsAsked) {
  TBackupListAddInfo orphan("10.0.0.1", "ann");  // no such account: nothing
  orphan.SetBackupPath("/home/ann/docs");
  orphan.Update();
  EXPECT_EQ(AccountBackupReadUtil::ReadBackupList("10.0.0.1", "ann"), Paths{});

  TAccountAddInfo("10.0.0.1", "ann").Update();
  TAccountAddInfo("10.0.0.2", "ann").Update();
  TAccountAddInfo("10.0.0.1", "bob").Update();
  auto add_path = [](const char* server, const char* account, const char* path) {
    TBackupListAddInfo add(server, account);
    add.SetBackupPath(path);
    add.Update();
  };
  add_path("10.0.0.1", "ann", "/home/ann/Docs");
  add_path("10.0.0.1", "ann", "/home/ann/Docs");  // held: not twice
  add_path("10.0.0.2", "ann", "/home/ann/music");
  add_path("10.0.0.1", "bob", "/home/bob");

  EXPECT_EQ(AccountBackupReadUtil::ReadBackupList("10.0.0.1", "ann"), Paths{"/home/ann/Docs"});
  EXPECT_EQ(AccountBackupReadUtil::ReadAccountPathList("ann"), (Paths{"/home/ann/Docs", "/home/ann/music"}));
  EXPECT_TRUE(AccountBackupReadUtil::ReadBackupPathIsExist("ann", "/HOME/ANN/docs"));
  EXPECT_FALSE(AccountBackupReadUtil::ReadBackupPathIsExist("ann", "/home/bob"));
  EXPECT_TRUE(AccountBackupReadUtil::ReadPathIsExist("10.0.0.1", "ann", "/home/ann/Docs"));
  EXPECT_FALSE(AccountBackupReadUtil::ReadPathIsExist("10.0.0.1", "ann", "/home/ann/docs"));

  TBackupListRemoveInfo remove("10.0.0.1", "ann");
  remove.SetBackupPath("/home/ann/Docs");
  remove.Update();
  EXPECT_EQ(AccountBackupReadUtil::ReadAccountPathList("ann"), Paths{"/home/ann/music"});
  TAccountRemoveInfo("10.0.0.2", "ann").Update();
  EXPECT_EQ(AccountBackupReadUtil::ReadAccountPathList("ann"), Paths{});
}

}  // namespace
}  // namespace stow::network

namespace stow::network {
namespace {

// This computer's record is read and written by many threads without a lock of its own.
TEST(PcInfoFields, ConcurrentReadsAndWritesAreSafe) {
  TPcInfo info;
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) info.LanIp = (i % 2) ? std::string(200, 'a') : std::string("10.0.0.1");
  });
  // Every value read is one that was written whole (a torn string would be neither).
  for (int i = 0; i < 20000; ++i) {
    std::string ip = info.LanIp;
    ASSERT_TRUE(ip == "10.0.0.1" || ip == std::string(200, 'a') || ip.empty()) << ip.size();
  }
  writer.join();
}

}  // namespace
}  // namespace stow::network
