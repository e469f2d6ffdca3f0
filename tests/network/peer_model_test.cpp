#include "network/peer_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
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

using R = TNetPcPinKeyInfo::TResult;
using Ids = std::vector<std::string>;

// Who meets a key: the connection's address, the account its link proved, and whether a
// first key must prove itself.
struct Meeting {
  Meeting(std::string ip = "", std::string account = "", bool needs_proof = false, bool id_only = false)
      : ip(std::move(ip)), account(std::move(account)), needs_proof(needs_proof), id_only(id_only) {}
  std::string ip, account;
  bool needs_proof;
  bool id_only;  // what the meeting proved was the security id alone
};
const Meeting kNeedsProof("", "", true);

TPinBounds Bounds(size_t max_pins, size_t per_source, size_t reserve, size_t reserve_share = kPinReserveShare,
                  size_t unpinned_rows = kMaxUnpinnedRows) {
  TPinBounds b;
  b.MaxPins = max_pins;
  b.MaxPerSource = per_source;
  b.Reserve = reserve;
  b.ReserveShare = reserve_share;
  b.MaxUnpinnedRows = unpinned_rows;
  return b;
}

class PinTableTest : public PeerModelTest {
 protected:
  void SetUp() override {
    PeerModelTest::SetUp();
    g_pin_now = 1'000'000'000;
    SetPinClock(&PinNowForTest);
    SetPinBounds(Bounds(4, 4, 0));
  }
  void TearDown() override {
    SetPinClock(nullptr);
    SetPinBounds();
    PeerModelTest::TearDown();
  }
  static std::string Key(int n) {
    std::string key = std::to_string(n);
    return std::string(64 - key.size(), 'a') + key;
  }
  // One meeting as PeerKeyUtil has it: asked without the kept ids, then again with |kept_|
  // where the table needs them.
  R Pin(const std::string& id, const std::string& key, bool proven, const Meeting& from = {}) {
    dropped_.clear();
    dropped_rows_.clear();
    for (bool with_kept : {false, true}) {
      TNetPcPinKeyInfo pin(id);
      pin.SetSource(from.ip, from.account);
      pin.SetNeedsProof(from.needs_proof);
      pin.SetIdOnly(from.id_only);
      if (with_kept) pin.SetKeptPcIDs(&kept_);
      R r = pin.Update(key, proven);
      dropped_.insert(dropped_.end(), pin.Dropped.begin(), pin.Dropped.end());
      dropped_rows_.insert(dropped_rows_.end(), pin.DroppedRows.begin(), pin.DroppedRows.end());
      key_pc_id_ = pin.KeyPcID;
      if (r != R::kNeedKept) return r;
    }
    return R::kNeedKept;
  }
  static std::string KeyOf(const std::string& id) { return TNetPcItemReadKey(id).get(); }
  static Ids Sorted(Ids ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::set<std::string> kept_;  // what the keepers (storage, backups) would say
  Ids dropped_, dropped_rows_;
  std::string key_pc_id_;
};

// A key stands for one computer: neither a second key for an id nor a second id for a key.
TEST_F(PinTableTest, AKeySpeaksForOneIdAndAnIdForOneKey) {
  struct Case {
    const char* id;
    int key;
    R result;
    const char* what;
  } cases[] = {
      {"PEER0001", 1, R::kPinned, "first meeting"},
      {"PEER0001", 1, R::kMatches, "met again"},
      {"PEER0001", 2, R::kOtherKey, "another key for the id"},
      {"MADEUP01", 1, R::kKeyTaken, "a second id for the key"},
      {"MADEUP02", 1, R::kKeyTaken, "and a third"},
      {"PEER0002", 2, R::kPinned, "another computer"},
  };
  for (const Case& c : cases) EXPECT_EQ(Pin(c.id, Key(c.key), true), c.result) << c.what;
  EXPECT_EQ(Pin("MADEUP03", Key(1), true), R::kKeyTaken);
  EXPECT_EQ(key_pc_id_, "PEER0001") << "names the id the key speaks for";
  EXPECT_EQ(KeyOf("PEER0001"), Key(1));
  EXPECT_EQ(KeyOf("MADEUP01"), "");
  EXPECT_EQ(TNetPcReadPcIDsByKey().get(Key(1)), Ids{"PEER0001"});
  EXPECT_EQ(TNetPcReadPinCount().get(), 2u);
  // Where a first key must prove itself, an unproven one is not taken, and asks nothing of
  // a key that is pinned already.
  EXPECT_EQ(Pin("PEER0003", Key(3), false, kNeedsProof), R::kUnproven);
  EXPECT_EQ(KeyOf("PEER0003"), "");
  EXPECT_EQ(Pin("PEER0001", Key(1), false, kNeedsProof), R::kMatches);
}

// A pin that guards nothing goes once it was not met for a while, proven or not, and its id
// and key are free again; a meeting keeps it. A pin that guards data (the keepers name its
// id), a server's and one from an earlier file never go.
TEST_F(PinTableTest, PinsThatGuardNothingExpireWhenNotMetAndPinsThatGuardDataNever) {
  SetPinBounds(Bounds(16, 16, 0));
  ASSERT_EQ(Pin("STRANGE1", Key(1), false), R::kPinned);
  ASSERT_EQ(Pin("MET00001", Key(2), false), R::kPinned);
  ASSERT_EQ(Pin("PROVEN01", Key(3), true), R::kPinned);
  ASSERT_EQ(Pin("OWNER001", Key(4), false), R::kPinned);
  ASSERT_EQ(Pin("OWNER002", Key(5), true), R::kPinned);
  ASSERT_EQ(Pin("SERVER01", Key(6), true), R::kPinned);
  ASSERT_TRUE(TNetPcMarkServerKeyInfo("SERVER01").Update());
  TPinnedKey earlier;
  earlier.Key = Key(7);
  earlier.MetTime = g_pin_now;
  earlier.FromEarlierFile = true;
  ASSERT_TRUE(TNetPcLoadKeysInfo().Update({{"OLDFILE1", earlier}}).empty());
  kept_ = {"OWNER001", "OWNER002"};
  // Only a proven pin makes its key one the listener serves first.
  EXPECT_FALSE(TNetPcReadIsKeyProven().get(Key(1)));
  EXPECT_TRUE(TNetPcReadIsKeyProven().get(Key(3)));
  EXPECT_FALSE(TNetPcReadIsKeyProven().get(Key(99))) << "not pinned";

  g_pin_now += kUnmetPinSeconds / 2;
  EXPECT_EQ(Pin("MET00001", Key(2), false), R::kMatches) << "met again half-way";
  g_pin_now += kUnmetPinSeconds / 2;
  EXPECT_EQ(Pin("NEWPC001", Key(10), false), R::kPinned) << "a newcomer sweeps";
  EXPECT_EQ(Sorted(dropped_), (Ids{"PROVEN01", "STRANGE1"})) << "they leave the state file";
  EXPECT_EQ(KeyOf("PROVEN01"), "");
  EXPECT_EQ(TNetPcReadPcIDsByKey().get(Key(1)), Ids{});
  for (const char* id : {"MET00001", "OWNER001", "OWNER002", "SERVER01", "OLDFILE1"}) EXPECT_NE(KeyOf(id), "") << id;

  struct Claim {
    const char* id;
    int key;
    R result;
    const char* what;
  } claims[] = {
      {"STRANGE1", 11, R::kPinned, "the id of a pin that went is free for another key"},
      {"STRANGE2", 3, R::kPinned, "so is its key for another id"},
      {"OWNER001", 12, R::kOtherKey, "an owner's unproven pin, a month unmet"},
      {"OWNER002", 12, R::kOtherKey, "an owner's proven pin, a month unmet"},
      {"SERVER01", 12, R::kOtherKey, "a server's pin"},
      {"OLDFILE1", 12, R::kOtherKey, "a pin from an earlier file"},
      {"MET00001", 12, R::kOtherKey, "a pin met within the while"},
  };
  for (const Claim& c : claims) EXPECT_EQ(Pin(c.id, Key(c.key), false), c.result) << c.what;

  // Once it owns nothing any more, an owner's pin goes as any other; a keeper that cannot
  // tell keeps every pin.
  g_pin_now += 100 * kUnmetPinSeconds;
  {
    TNetPcPinKeyInfo pin("NEWPC002");
    pin.SetKeptPcIDs(nullptr);
    EXPECT_EQ(pin.Update(Key(13), false), R::kPinned);
    EXPECT_EQ(pin.Dropped, Ids{}) << "nothing goes while what guards data is unknown";
  }
  kept_ = {"OWNER002"};
  EXPECT_EQ(Pin("OWNER001", Key(12), false), R::kPinned);
  EXPECT_EQ(Sorted(dropped_), (Ids{"MET00001", "NEWPC001", "STRANGE1", "STRANGE2"}));
  EXPECT_EQ(KeyOf("OWNER002"), Key(5));
  EXPECT_EQ(TNetPcReadPinCount().get(), 5u) << "OWNER001, OWNER002, SERVER01, OLDFILE1, NEWPC002";
}

// At the bound (4 here) the unproven pin met longest ago that guards nothing makes room,
// never a proven one nor one that guards data; a table full of pins that may not go takes no
// more.
TEST_F(PinTableTest, AtTheBoundOnlyAnUnprovenPinThatGuardsNothingMakesRoom) {
  ASSERT_EQ(Pin("PROVEN01", Key(1), true), R::kPinned);
  g_pin_now += 10;
  ASSERT_EQ(Pin("OWNER001", Key(2), false), R::kPinned);
  g_pin_now += 10;
  ASSERT_EQ(Pin("MIDDLE01", Key(3), false), R::kPinned);
  g_pin_now += 10;
  ASSERT_EQ(Pin("NEWEST01", Key(4), false), R::kPinned);
  kept_ = {"OWNER001"};
  g_pin_now += 10;
  EXPECT_EQ(Pin("FLOOD001", Key(5), false), R::kPinned);
  EXPECT_EQ(dropped_, Ids{"MIDDLE01"}) << "met longest ago after the owner";
  EXPECT_EQ(Pin("FLOOD002", Key(6), true), R::kPinned) << "a proven pin takes room as well";
  EXPECT_EQ(dropped_, Ids{"NEWEST01"});
  ASSERT_EQ(Pin("FLOOD001", Key(5), true), R::kMatches);
  EXPECT_EQ(Pin("FLOOD003", Key(7), false), R::kFull) << "every pin proved itself or guards data";
  EXPECT_EQ(Pin("FLOOD004", Key(8), true), R::kFull);
  EXPECT_EQ(dropped_, Ids{});
  EXPECT_EQ(Pin("OWNER001", Key(9), false), R::kOtherKey);
  EXPECT_EQ(KeyOf("OWNER001"), Key(2));
  EXPECT_EQ(TNetPcReadPinCount().get(), 4u);
}

// One source (an address, or an account its link proved) holds its share and no more; the
// last places stay open to computers never met, whatever one source sent.
TEST_F(PinTableTest, OneSourceCannotFillTheTableAndRoomStaysForComputersNeverMet) {
  SetPinBounds(Bounds(16, 5, 4, 1));
  int key = 0;
  auto pin_n = [&](const std::string& prefix, int n, bool proven, const Meeting& from) {
    std::vector<R> results;
    for (int i = 0; i < n; ++i) results.push_back(Pin(prefix + std::to_string(i), Key(++key), proven, from));
    return results;
  };
  const std::vector<R> five_pinned(5, R::kPinned);
  EXPECT_EQ(pin_n("ADDRA00", 5, true, Meeting("10.0.0.1")), five_pinned);
  EXPECT_EQ(Pin("ADDRA099", Key(++key), true, Meeting("10.0.0.1")), R::kSourceFull) << "the address's share";
  EXPECT_EQ(Pin("ADDRA098", Key(++key), false, Meeting("10.0.0.1")), R::kSourceFull) << "proven or not";
  EXPECT_EQ(pin_n("ACCTA00", 5, true, Meeting("10.0.0.1", "mallory")), five_pinned)
      << "a proven account counts apart from its address";
  EXPECT_EQ(Pin("ACCTA099", Key(++key), true, Meeting("10.0.0.9", "mallory")), R::kSourceFull)
      << "the account's share, from any address";
  EXPECT_EQ(Pin("ADDRB000", Key(++key), true, Meeting("10.0.0.2")), R::kPinned);
  EXPECT_EQ(Pin("ADDRB001", Key(++key), true, Meeting("10.0.0.2")), R::kPinned);
  // 12 proven pins: the last 4 places are for sources that hold none yet.
  EXPECT_EQ(Pin("ADDRB002", Key(++key), true, Meeting("10.0.0.2")), R::kSourceFull);
  EXPECT_EQ(Pin("NEVERMET", Key(++key), true, Meeting("10.0.0.3")), R::kPinned) << "a computer never met";
  EXPECT_EQ(Pin("UNPROVEN", Key(++key), false, Meeting("10.0.0.2")), R::kPinned) << "it could make room in turn";
  EXPECT_EQ(Pin("NOSOURCE", Key(++key), true), R::kPinned) << "a proven server's word";
  EXPECT_EQ(Pin("LASTONE1", Key(++key), true, Meeting("10.0.0.4")), R::kPinned);
  EXPECT_EQ(TNetPcReadPinCount().get(), 16u);
  EXPECT_EQ(Pin("NEWCOMER", Key(++key), true, Meeting("10.0.0.5")), R::kPinned) << "the unproven pin made room";
  EXPECT_EQ(dropped_, Ids{"UNPROVEN"});
  EXPECT_EQ(Pin("TOOLATE1", Key(++key), true, Meeting("10.0.0.6")), R::kFull);
  // What went frees its source's share.
  g_pin_now += kUnmetPinSeconds;
  EXPECT_EQ(Pin("ADDRA099", Key(++key), true, Meeting("10.0.0.1")), R::kPinned);
  EXPECT_EQ(TNetPcReadPinCount().get(), 1u);
}

// Anyone with the security id can make keys that prove it: at the bound such pins make room
// (after pins that proved nothing, the one met longest ago first), so that one insider cannot
// fill the table for good; a login on its link makes a pin keep its place, and a source still
// holds only its share.
TEST_F(PinTableTest, APinThatProvedOnlyTheIdMakesRoomAtTheBound) {
  SetPinBounds(Bounds(4, 2, 0));
  auto id_only = [](const std::string& ip) { return Meeting(ip, "", false, true); };
  ASSERT_EQ(Pin("INSIDER1", Key(1), true, id_only("10.0.0.1")), R::kPinned);
  g_pin_now += 10;
  ASSERT_EQ(Pin("INSIDER2", Key(2), true, id_only("10.0.0.2")), R::kPinned);
  g_pin_now += 10;
  ASSERT_EQ(Pin("LOGGEDIN", Key(3), true, id_only("10.0.0.3")), R::kPinned);
  ASSERT_EQ(Pin("LOGGEDIN", Key(3), true, Meeting("10.0.0.3", "alice")), R::kMatches) << "its login";
  EXPECT_FALSE(TNetPcItemReadPin("LOGGEDIN").get()->IsIdOnly);
  g_pin_now += 10;
  ASSERT_EQ(Pin("INSIDER3", Key(4), true, id_only("10.0.0.1")), R::kPinned);
  EXPECT_TRUE(TNetPcItemReadPin("INSIDER3").get()->IsIdOnly);

  g_pin_now += 10;
  EXPECT_EQ(Pin("NEWCOMER", Key(5), true, id_only("10.0.0.9")), R::kPinned) << "the table is full of the id's pins";
  EXPECT_EQ(dropped_, Ids{"INSIDER1"}) << "met longest ago";
  EXPECT_EQ(Pin("INSIDER4", Key(6), true, id_only("10.0.0.1")), R::kPinned) << "its share freed by what went";
  EXPECT_EQ(dropped_, Ids{"INSIDER2"});
  EXPECT_EQ(Pin("INSIDER5", Key(7), true, id_only("10.0.0.1")), R::kSourceFull) << "but no more than its share";
  g_pin_now += 10;
  EXPECT_EQ(Pin("STRANGER", Key(8), false, Meeting("10.0.0.7")), R::kPinned);
  EXPECT_EQ(dropped_, Ids{"INSIDER3"});
  EXPECT_EQ(Pin("NEWCOMR2", Key(9), true, id_only("10.0.0.8")), R::kPinned);
  EXPECT_EQ(dropped_, Ids{"STRANGER"}) << "a pin that proved nothing goes first, though met last";
  for (int i = 0; i < 6; ++i) {
    g_pin_now += 10;
    EXPECT_EQ(Pin("LATER00" + std::to_string(i), Key(20 + i), true, id_only("10.1.0." + std::to_string(i))),
              R::kPinned);
  }
  EXPECT_EQ(KeyOf("LOGGEDIN"), Key(3)) << "a login keeps its place";
  EXPECT_EQ(TNetPcReadPinCount().get(), 4u);
}

// Rows of computers whose key is not pinned are bounded (3 here): the offline one added
// longest ago makes room, an online one never; a computer whose key is pinned always has a
// row, and its row goes with its pin unless it is online.
TEST_F(PinTableTest, RowsAreBoundedWithTheirPins) {
  SetPinBounds(Bounds(2, 2, 0, kPinReserveShare, 3));
  auto add = [](const std::string& id) {
    TNetPcAddInfo row(id);
    row.SetPcName(id);
    row.Update();
    return std::make_pair(row.Refused, row.Dropped);
  };
  using Added = std::pair<bool, Ids>;
  EXPECT_EQ(add("NOTICE01"), Added(false, {}));
  EXPECT_EQ(add("NOTICE02"), Added(false, {}));
  EXPECT_EQ(add("NOTICE03"), Added(false, {}));
  TNetPcOnlineInfo("NOTICE01").Update();
  EXPECT_EQ(add("NOTICE04"), Added(false, {"NOTICE02"})) << "the first is online: the next makes room";
  EXPECT_EQ(add("NOTICE03"), Added(false, {})) << "known rows are renamed, not added";
  TNetPcOnlineInfo("NOTICE03").Update();
  TNetPcOnlineInfo("NOTICE04").Update();
  EXPECT_EQ(add("NOTICE05"), Added(true, {})) << "every unpinned row is online";
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadPcCount(), 3);

  ASSERT_EQ(Pin("PINNED01", Key(1), false), R::kPinned);
  EXPECT_EQ(add("PINNED01"), Added(false, {})) << "a pinned computer has its row";
  ASSERT_EQ(Pin("PINNED02", Key(2), false), R::kPinned);
  EXPECT_EQ(add("PINNED02"), Added(false, {}));
  TNetPcOnlineInfo("PINNED02").Update();
  g_pin_now += 10;
  EXPECT_EQ(Pin("PINNED03", Key(3), false), R::kPinned);
  EXPECT_EQ(dropped_, Ids{"PINNED01"});
  EXPECT_EQ(dropped_rows_, Ids{"PINNED01"}) << "its row went with it";
  EXPECT_EQ(Pin("PINNED04", Key(4), false), R::kPinned);
  EXPECT_EQ(dropped_, Ids{"PINNED02"});
  EXPECT_EQ(dropped_rows_, Ids{}) << "online: its row stays";
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadPcCount(), 4);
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
