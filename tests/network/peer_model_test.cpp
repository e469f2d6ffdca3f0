#include "network/peer_model.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// ---- pinned keys ----

std::atomic<int64_t> g_pin_now{1'000'000'000};
int64_t PinNowForTest() { return g_pin_now.load(); }

class PinTableTest : public PeerModelTest {
 protected:
  void SetUp() override {
    PeerModelTest::SetUp();
    g_pin_now = 1'000'000'000;
    SetPinClock(&PinNowForTest, 4);
  }
  void TearDown() override {
    SetPinClock(nullptr);
    PeerModelTest::TearDown();
  }
  static std::string Key(char digit) { return std::string(64, digit); }
  static TNetPcPinKeyInfo::TResult Pin(const std::string& id, const std::string& key, bool proven,
                                       std::vector<std::string>* dropped = nullptr) {
    TNetPcPinKeyInfo pin(id);
    TNetPcPinKeyInfo::TResult r = pin.Update(key, proven);
    if (dropped) *dropped = pin.Dropped;
    return r;
  }
  static std::string KeyOf(const std::string& id) { return TNetPcItemReadKey(id).get(); }
};

using R = TNetPcPinKeyInfo::TResult;

// A key stands for one computer: neither a second key for an id nor a second id for a key.
TEST_F(PinTableTest, AKeySpeaksForOneIdAndAnIdForOneKey) {
  struct Case {
    const char* id;
    char key;
    R result;
    const char* what;
  } cases[] = {
      {"PEER0001", '1', R::kPinned, "first meeting"},
      {"PEER0001", '1', R::kMatches, "met again"},
      {"PEER0001", '2', R::kOtherKey, "another key for the id"},
      {"MADEUP01", '1', R::kKeyTaken, "a second id for the key"},
      {"MADEUP02", '1', R::kKeyTaken, "and a third"},
      {"PEER0002", '2', R::kPinned, "another computer"},
  };
  for (const Case& c : cases) EXPECT_EQ(Pin(c.id, Key(c.key), true), c.result) << c.what;
  {
    TNetPcPinKeyInfo taken("MADEUP03");
    EXPECT_EQ(taken.Update(Key('1'), true), R::kKeyTaken);
    EXPECT_EQ(taken.KeyPcID, "PEER0001") << "names the id the key speaks for";
  }
  EXPECT_EQ(KeyOf("PEER0001"), Key('1'));
  EXPECT_EQ(KeyOf("MADEUP01"), "");
  EXPECT_EQ(TNetPcReadPcIDsByKey().get(Key('1')), std::vector<std::string>{"PEER0001"});
  EXPECT_EQ(TNetPcReadPinCount().get(), 2u);
}

// A pin that never proved anything goes once it was not met for a while, and its key and id
// are free again; a meeting keeps it, a proof makes it stay.
TEST_F(PinTableTest, UnprovenPinsExpireUnlessMetAndProvenPinsStay) {
  SetPinClock(&PinNowForTest, 16);  // no bound in the way
  ASSERT_EQ(Pin("STRANGE1", Key('1'), false), R::kPinned);
  ASSERT_EQ(Pin("MET00001", Key('2'), false), R::kPinned);
  ASSERT_EQ(Pin("PROVEN01", Key('3'), true), R::kPinned);
  ASSERT_EQ(Pin("LATER001", Key('4'), false), R::kPinned);
  // Only a proven pin makes its key one the listener serves first.
  EXPECT_FALSE(TNetPcReadIsKeyProven().get(Key('1')));
  EXPECT_TRUE(TNetPcReadIsKeyProven().get(Key('3')));
  EXPECT_FALSE(TNetPcReadIsKeyProven().get(Key('9'))) << "not pinned";
  g_pin_now += kUnprovenPinSeconds / 2;
  EXPECT_EQ(Pin("MET00001", Key('2'), false), R::kMatches) << "met again half-way";
  EXPECT_EQ(Pin("LATER001", Key('4'), true), R::kMatches) << "proved itself";
  EXPECT_TRUE(TNetPcReadIsKeyProven().get(Key('4')));
  g_pin_now += kUnprovenPinSeconds / 2;
  EXPECT_EQ(KeyOf("STRANGE1"), "") << "not met for the whole while";
  EXPECT_EQ(TNetPcReadPcIDsByKey().get(Key('1')), std::vector<std::string>{});
  EXPECT_EQ(KeyOf("MET00001"), Key('2'));
  EXPECT_EQ(KeyOf("PROVEN01"), Key('3'));
  EXPECT_EQ(KeyOf("LATER001"), Key('4'));
  std::vector<std::string> dropped;
  EXPECT_EQ(Pin("STRANGE1", Key('5'), false, &dropped), R::kPinned) << "the id is free for another key";
  EXPECT_EQ(dropped, std::vector<std::string>{}) << "its own old pin is replaced, not dropped";
  EXPECT_EQ(Pin("STRANGE2", Key('1'), false, &dropped), R::kPinned) << "the key is free for another id";

  g_pin_now += 100 * kUnprovenPinSeconds;
  EXPECT_EQ(KeyOf("MET00001"), "");
  EXPECT_EQ(KeyOf("PROVEN01"), Key('3'));
  EXPECT_EQ(KeyOf("LATER001"), Key('4'));
  EXPECT_EQ(Pin("NEWPC001", Key('6'), false, &dropped), R::kPinned);
  std::sort(dropped.begin(), dropped.end());
  EXPECT_EQ(dropped, (std::vector<std::string>{"MET00001", "STRANGE1", "STRANGE2"})) << "leave the state file";
  EXPECT_EQ(TNetPcReadPinCount().get(), 3u);
}

// At the bound (4 here) the unproven pin met longest ago makes room, never a proven one;
// a table full of proven pins takes no more.
TEST_F(PinTableTest, AtTheBoundTheUnprovenPinMetLongestAgoMakesRoom) {
  ASSERT_EQ(Pin("PROVEN01", Key('1'), true), R::kPinned);
  g_pin_now += 10;
  ASSERT_EQ(Pin("OLDEST01", Key('2'), false), R::kPinned);
  g_pin_now += 10;
  ASSERT_EQ(Pin("MIDDLE01", Key('3'), false), R::kPinned);
  g_pin_now += 10;
  ASSERT_EQ(Pin("NEWEST01", Key('4'), false), R::kPinned);
  g_pin_now += kPinMetRefreshSeconds;
  ASSERT_EQ(Pin("OLDEST01", Key('2'), false), R::kMatches) << "met again: now the newest";
  std::vector<std::string> dropped;
  EXPECT_EQ(Pin("FLOOD001", Key('5'), false, &dropped), R::kPinned);
  EXPECT_EQ(dropped, std::vector<std::string>{"MIDDLE01"});
  EXPECT_EQ(Pin("FLOOD002", Key('6'), true, &dropped), R::kPinned) << "a proven pin takes room as well";
  EXPECT_EQ(dropped, std::vector<std::string>{"NEWEST01"});
  EXPECT_EQ(TNetPcReadPinCount().get(), 4u);
  for (const char* id : {"PROVEN01", "OLDEST01", "FLOOD001", "FLOOD002"}) EXPECT_NE(KeyOf(id), "") << id;

  ASSERT_EQ(Pin("OLDEST01", Key('2'), true), R::kMatches);
  ASSERT_EQ(Pin("FLOOD001", Key('5'), true), R::kMatches);
  EXPECT_EQ(Pin("FLOOD003", Key('7'), false, &dropped), R::kFull) << "every pin proved itself";
  EXPECT_EQ(Pin("FLOOD004", Key('8'), true), R::kFull);
  EXPECT_EQ(dropped, std::vector<std::string>{});
  EXPECT_EQ(TNetPcReadPinCount().get(), 4u);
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
