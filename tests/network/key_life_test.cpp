// A key's life: a server of the cloud that comes back with a new key is taken again once
// that key proved the servers' link secret, and no other pin moves; a key that a proven
// server vouched for is taken; a person can forget a key. Model, state file and log.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/computer_key.h"
#include "core/system_integration.h"
#include "core/xml_state.h"
#include "network/net_pc_xml_read.h"
#include "network/contact_dialogues.h"
#include "network/netops_fixture.h"
#include "network/network_steps.h"
#include "network/peer_key.h"
#include "network/peer_model.h"
#include "network/proven_keys.h"
#include "network/relay_fixture.h"
#include "platform/tls.h"

namespace stow::network {
namespace {

constexpr char kServer[] = "SERVER01";
constexpr char kOther[] = "OTHERPC1";
constexpr char kSecret[] = "servers' link secret";

class KeyLifeTest : public test::NetOpsTest {
 protected:
  void SetUp() override {
    NetOpsTest::SetUp();
    old_safe_ = core::CloudSafeSettingInfo;
    safe_.IsCloudSafe = true;
    safe_.CloudIDNum = "4711";
    core::CloudSafeSettingInfo = &safe_;
    core::SetServerLinkSecret(kSecret);
    ProvenKeys::Clear();
    PeerKeyUtil::SetKeyChangeHook([this](const PeerKeyUtil::TKeyChange& c) { changes_.push_back(c); });
  }
  void TearDown() override {
    PeerKeyUtil::SetKeyChangeHook(nullptr);
    ProvenKeys::Clear();
    core::SetServerLinkSecret("");
    core::CloudSafeSettingInfo = old_safe_;
    NetOpsTest::TearDown();
  }

  // |id| pinned to |key|; a server's pin where the key proved the link secret.
  void Pinned(const std::string& id, const platform::TlsContext& key, bool server) {
    ProvenKeys::Record(key.OwnKey(), true, server);
    ASSERT_TRUE(PeerKeyUtil::AdmitKey(id, key.OwnKey()));
    ProvenKeys::Clear();
  }
  // A case of its own: no pin, no proof and no change of an earlier case.
  void ForgetPins() {
    MyNetPcInfo->PinnedKeys.clear();
    MyNetPcInfo->KeyPcIDs.clear();
    ProvenKeys::Clear();
    changes_.clear();
  }
  std::string Log() {
    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Sub("data/Log"))) log += test::ReadFile(e.path());
    return log;
  }
  pugi::xml_node KeyItem(const std::string& id) {
    RunAll();
    for (pugi::xml_node item : core::MyXmlUtil::getRoot().child("mnpi").child("npk").children())
      if (std::string(item.child_value("pi")) == id) return item;
    return {};
  }

  core::TCloudSafeSettingInfo safe_;
  core::TCloudSafeSettingInfo* old_safe_ = nullptr;
  std::vector<PeerKeyUtil::TKeyChange> changes_;
  std::shared_ptr<platform::TlsContext> old_key_ = core::ComputerKey::EphemeralTls();
  std::shared_ptr<platform::TlsContext> new_key_ = core::ComputerKey::EphemeralTls();
};

// The id is pinned to its old key; a connection with a new key names it.
TEST_F(KeyLifeTest, ANewKeyTakesAPinnedIdOnlyWhereAServerProvedTheLinkSecretWithIt) {
  using A = PeerKeyUtil::TAdmit;
  struct Case {
    const char* name;
    bool server_pin;      // the old key proved the link secret when it was pinned
    bool id_proof, server_proof;  // what the new key proved in this run
    bool own_secret;      // this computer holds a link secret (a server)
    bool key_of_another;  // the new key is pinned for another id already
    A check;
    bool taken;
  } cases[] = {
      {"a server's pin, the new key proved the link secret", true, true, true, true, false, A::kAdmitted, true},
      {"a server's pin, the new key proved the id only", true, true, false, true, false, A::kUnproven, false},
      {"a server's pin, the new key proved nothing yet", true, false, false, true, false, A::kUnproven, false},
      {"a client's pin, the new key proved the link secret", false, true, true, true, false, A::kRefused, false},
      {"a server's pin at a computer without a link secret", true, true, false, false, false, A::kRefused, false},
      {"a server's pin, the new key stands for another computer", true, true, true, true, true, A::kRefused, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MyNetPcInfo->PinnedKeys.clear();
    MyNetPcInfo->KeyPcIDs.clear();
    changes_.clear();
    core::SetServerLinkSecret(kSecret);
    Pinned(kServer, *old_key_, c.server_pin);
    if (c.key_of_another) Pinned(kOther, *new_key_, false);
    if (!c.own_secret) core::SetServerLinkSecret("");
    ProvenKeys::Record(new_key_->OwnKey(), c.id_proof, c.server_proof);
    relay_test::Link link(new_key_.get());
    ASSERT_EQ(link.ours->PeerKey(), new_key_->OwnKey());

    EXPECT_EQ(PeerKeyUtil::Check(kServer, link.ours.get()), c.check);
    EXPECT_EQ(PeerKeyUtil::ReadKey(kServer), (c.taken ? new_key_ : old_key_)->OwnKey());
    ASSERT_EQ(changes_.size(), c.taken ? 1u : 0u);
    if (c.taken) {
      EXPECT_EQ(changes_[0].OldKey, old_key_->OwnKey());
      EXPECT_EQ(changes_[0].NewKey, new_key_->OwnKey());
      EXPECT_NE(Log().find("The key of computer SERVER01 changed from " + PeerKeyUtil::ShowKey(old_key_->OwnKey()) +
                           " to " + PeerKeyUtil::ShowKey(new_key_->OwnKey())),
                std::string::npos);
      EXPECT_EQ(std::string(KeyItem(kServer).child_value("pk")), new_key_->OwnKey()) << "the state file follows";
    }
  }
}

TEST_F(KeyLifeTest, AServersPinStaysAServersAcrossARestartAndAForgottenKeyIsGoneFromTheStateFile) {
  Pinned(kServer, *old_key_, true);
  Pinned(kOther, *new_key_, false);
  EXPECT_TRUE(KeyItem(kServer).child("sv")) << "marked in the state file";
  EXPECT_FALSE(KeyItem(kOther).child("sv"));

  // A new run: the model comes from the state file, no proof of the last run counts.
  MyNetPcInfo->PinnedKeys.clear();
  MyNetPcInfo->KeyPcIDs.clear();
  TNetPcXmlRead().Update();
  EXPECT_TRUE(PeerKeyUtil::IsServerPin(kServer));
  EXPECT_FALSE(PeerKeyUtil::IsServerPin(kOther));

  EXPECT_EQ(PeerKeyUtil::Forget(kServer, "a test"), old_key_->OwnKey());
  EXPECT_EQ(PeerKeyUtil::ReadKey(kServer), "");
  EXPECT_FALSE(PeerKeyUtil::IsServerPin(kServer));
  EXPECT_FALSE(KeyItem(kServer));
  EXPECT_NE(Log().find("Forgot the key " + PeerKeyUtil::ShowKey(old_key_->OwnKey()) + " of computer SERVER01: a test"),
            std::string::npos);
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_EQ(changes_[0].NewKey, "");
  EXPECT_EQ(PeerKeyUtil::Forget(kServer, "again"), "") << "nothing left to forget";
  // The next key met is met as a first one.
  std::shared_ptr<platform::TlsContext> third = core::ComputerKey::EphemeralTls();
  EXPECT_TRUE(PeerKeyUtil::AdmitKey(kServer, third->OwnKey()));
}

TEST_F(KeyLifeTest, AKeyVouchedForByAProvenServerIsTakenForTheId) {
  struct Case {
    const char* name;
    const char* id;
    bool pinned_before;   // the id carries the old key
    bool key_of_another;  // the vouched key is pinned for another id
    bool malformed;
    bool taken;
  } cases[] = {
      {"a server met first", kServer, false, false, false, true},
      {"a server with a new key", kServer, true, false, false, true},
      {"this computer's own id", kMyPcID, false, false, false, false},
      {"a key that stands for another computer", kServer, true, true, false, false},
      {"a malformed key", kServer, true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MyNetPcInfo->PinnedKeys.clear();
    MyNetPcInfo->KeyPcIDs.clear();
    if (c.pinned_before) Pinned(kServer, *old_key_, false);
    if (c.key_of_another) Pinned(kOther, *new_key_, false);
    const std::string key = c.malformed ? "not a key" : new_key_->OwnKey();
    EXPECT_EQ(PeerKeyUtil::TakeVouchedKey(c.id, key, "VOUCHER1"), c.taken);
    EXPECT_EQ(PeerKeyUtil::IsPinned(c.id, key), c.taken);
    if (c.taken && c.pinned_before) {
      EXPECT_NE(Log().find("server VOUCHER1, proven in this run, vouched for it"), std::string::npos);
    }
  }
}

// The login server names its master's key. A pin that was taken for the master's id in the
// LAN mode (by whatever computer held the id) goes for it, and from then on every contact
// of the id admits that key and no other; a server's pin is left to a person.
TEST_F(KeyLifeTest, AMasterKeyTheLoginServerNamesReplacesAPinThatWasNoServers) {
  using N = PeerKeyUtil::TNamed;
  auto stranger = core::ComputerKey::EphemeralTls();
  constexpr char kLogin[] = "LOGIN001";
  struct Case {
    const char* name;
    const char* id;
    const platform::TlsContext* pinned;  // the id's pin before (null: none)
    bool proven;                         // that pin proved something (the id, say)
    bool server_pin;
    bool key_of_another;  // the named key is pinned for another id
    bool malformed;
    N named;
  } cases[] = {
      {"a master met first", kServer, nullptr, false, false, false, false, N::kTaken},
      {"the master's own key met in the LAN mode", kServer, new_key_.get(), false, false, false, false, N::kTaken},
      {"a key met in the LAN mode", kServer, stranger.get(), false, false, false, false, N::kTaken},
      {"a key that proved the id in the LAN mode", kServer, stranger.get(), true, false, false, false, N::kTaken},
      {"a server's pin with another key", kServer, stranger.get(), true, true, false, false, N::kAsk},
      {"the login server itself with another key", kLogin, stranger.get(), true, false, false, false, N::kRefused},
      {"a key that stands for another computer", kServer, stranger.get(), true, false, true, false, N::kRefused},
      {"this computer's own id", kMyPcID, nullptr, false, false, false, false, N::kRefused},
      {"a malformed key", kServer, stranger.get(), true, false, false, true, N::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetPins();
    if (c.pinned && c.proven) Pinned(c.id, *c.pinned, c.server_pin);
    if (c.pinned && !c.proven) {
      ASSERT_EQ(TNetPcPinKeyInfo(c.id).Update(c.pinned->OwnKey(), false), TNetPcPinKeyInfo::TResult::kPinned);
    }
    if (c.key_of_another) Pinned(kOther, *new_key_, false);
    const std::string key = c.malformed ? "not a key" : new_key_->OwnKey();
    const std::string before = PeerKeyUtil::ReadKey(c.id);
    EXPECT_EQ(PeerKeyUtil::TakeNamedKey(c.id, key, kLogin), c.named);
    const bool taken = c.named == N::kTaken;
    EXPECT_EQ(PeerKeyUtil::ReadKey(c.id), taken ? key : before);
    if (taken) {
      EXPECT_TRUE(MyNetPcInfo->PinnedKeys[c.id].IsProven) << "a pin that does not expire";
    }
    if (taken && c.pinned && c.pinned != new_key_.get()) {
      ASSERT_EQ(changes_.size(), 1u);
      EXPECT_NE(Log().find("server LOGIN001, where this computer logged in, named it for its master"),
                std::string::npos);
    }
    // The contact stage: the named key's contacts are admitted, the key the id had is not.
    relay_test::Link named(new_key_.get()), old(stranger.get());
    if (c.id != std::string(kMyPcID) && !c.malformed) {
      EXPECT_EQ(PeerKeyUtil::Admit(c.id, named.ours.get()), taken || (c.pinned == new_key_.get()));
      EXPECT_EQ(PeerKeyUtil::Admit(c.id, old.ours.get()), !taken && c.pinned == stranger.get());
    }
  }
}

// At a first login, a pin that proved only the security id (an insider dialled this computer
// under the server's id) gives way to the key of the connection to the server the person
// chose, which proved the id too; a pin that proved more, or guards data, does not.
TEST_F(KeyLifeTest, AFirstLoginTakesTheServersKeyInPlaceOfAPinThatProvedOnlyTheId) {
  auto insider = core::ComputerKey::EphemeralTls();
  enum Pin { kIdOnly, kLoggedIn, kServerPin, kGuardsData };
  struct Case {
    const char* name;
    Pin pin;
    bool conn_proved_id;
    bool taken;
  } cases[] = {
      {"a pin that proved only the id", kIdOnly, true, true},
      {"a connection that proved nothing", kIdOnly, false, false},
      {"a pin a login proved", kLoggedIn, true, false},
      {"a server's pin", kServerPin, true, false},
      {"a pin that guards data", kGuardsData, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetPins();
    relay_test::Link dialled(insider.get()), conn(new_key_.get());
    ProvenKeys::Record(insider->OwnKey(), true, c.pin == kServerPin);
    if (c.pin == kLoggedIn)
      ASSERT_TRUE(PeerKeyUtil::AdmitChecked(kServer, dialled.ours.get(), "alice"));
    else
      ASSERT_TRUE(PeerKeyUtil::Admit(kServer, dialled.ours.get()));
    EXPECT_EQ(MyNetPcInfo->PinnedKeys[kServer].IsIdOnly, c.pin == kIdOnly || c.pin == kGuardsData);
    if (c.pin == kGuardsData) SetPinKeeper(TPinKeeper::kStoredData, [](std::set<std::string>& ids) {
      ids.insert(kServer);
      return true;
    });
    ProvenKeys::Clear();
    if (c.conn_proved_id) ProvenKeys::Record(new_key_->OwnKey(), true, false);
    EXPECT_EQ(PeerKeyUtil::TakeFirstLoginKey(kServer, conn.ours.get()), c.taken);
    EXPECT_EQ(PeerKeyUtil::ReadKey(kServer), c.taken ? new_key_->OwnKey() : insider->OwnKey());
    EXPECT_EQ(PeerKeyUtil::Admit(kServer, conn.ours.get()), c.taken);
    EXPECT_EQ(changes_.size(), c.taken ? 1u : 0u);
    SetPinKeeper(TPinKeeper::kStoredData, nullptr);
  }
  EXPECT_NE(Log().find("this computer's first login went to it"), std::string::npos);
}

// A person saw a key and said yes: exactly that key is the id's from now on, in place of any
// other, and the decision is logged. A key that stands for an unrelated computer is not
// moved for it.
TEST_F(KeyLifeTest, APersonsDecisionTakesTheKeyShownForTheId) {
  auto other_key = core::ComputerKey::EphemeralTls();
  struct Case {
    const char* name;
    const platform::TlsContext* pinned;  // kServer's pin before (null: none)
    const char* key_of;                  // the shown key is pinned for this id before (null: none)
    const char* from;
    bool taken;
    const char* logged;
  } cases[] = {
      {"an id with another key", old_key_.get(), nullptr, "", true, "The key of computer SERVER01 changed from "},
      {"an id without a key", nullptr, nullptr, "", true, "Took the key "},
      {"the server told of came back under another id", old_key_.get(), kOther, kOther, true, "Forgot the key "},
      {"a key that stands for an unrelated computer", old_key_.get(), kOther, "", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MyNetPcInfo->PinnedKeys.clear();
    MyNetPcInfo->KeyPcIDs.clear();
    if (c.pinned) Pinned(kServer, *c.pinned, true);
    if (c.key_of) Pinned(c.key_of, *new_key_, false);
    const std::string before = PeerKeyUtil::ReadKey(kServer);
    EXPECT_EQ(PeerKeyUtil::MayDecideKey(kServer, new_key_->OwnKey(), c.from), c.taken);
    EXPECT_EQ(PeerKeyUtil::TakeDecidedKey(kServer, new_key_->OwnKey(), c.from, "a person said yes"), c.taken);
    EXPECT_EQ(PeerKeyUtil::ReadKey(kServer), c.taken ? new_key_->OwnKey() : before);
    if (c.key_of) {
      EXPECT_EQ(PeerKeyUtil::ReadKey(c.key_of), c.taken ? "" : new_key_->OwnKey());
    }
    if (c.logged) {
      EXPECT_NE(Log().find(std::string(c.logged)), std::string::npos);
    }
    if (c.taken) {
      EXPECT_NE(Log().find("a person said yes"), std::string::npos);
      EXPECT_EQ(std::string(KeyItem(kServer).child_value("pk")), new_key_->OwnKey()) << "the state file follows";
    }
  }
  EXPECT_FALSE(PeerKeyUtil::TakeDecidedKey(kMyPcID, other_key->OwnKey(), "", "own id"));
  EXPECT_FALSE(PeerKeyUtil::TakeDecidedKey("bad id", other_key->OwnKey(), "", "malformed id"));
}

TEST_F(KeyLifeTest, ALoginServerNamesItsMastersKeyOnlyWhereItIsPinnedAndProvenAServer) {
  relay_test::Link link(new_key_.get());
  Pinned(kServer, *old_key_, false);
  struct Case {
    const char* name;
    std::string master;
    bool id_proof, server_proof;  // of the master's pinned key in this run
    std::string named;
  } cases[] = {
      {"itself", kMyPcID, false, false, link.ours->OwnKey()},
      {"a master that proved the link secret", kServer, true, true, old_key_->OwnKey()},
      {"a master that proved the id only", kServer, true, false, ""},
      {"a master met in no proof of this run", kServer, false, false, ""},
      {"a master never met", kOther, true, true, ""},
      {"no master", "", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProvenKeys::Clear();
    ProvenKeys::Record(old_key_->OwnKey(), c.id_proof, c.server_proof);
    EXPECT_EQ(MasterKeyToName(c.master, *link.ours), c.named);
  }
}

// What a bound refuses is told once, not once per newcomer: each source at its share (one
// pin here), and a table full of keys that may not go (three here).
TEST_F(KeyLifeTest, BoundsTellTheirRefusalsOncePerCause) {
  TPinBounds bounds;
  bounds.MaxPins = 3;
  bounds.MaxPerSource = 1;
  bounds.Reserve = 0;
  SetPinBounds(bounds);
  auto key = [](int n) { return std::string(62, 'a') + std::to_string(10 + n); };
  ASSERT_TRUE(PeerKeyUtil::AdmitKey("MALLORY1", key(1), "mallory"));
  EXPECT_FALSE(PeerKeyUtil::AdmitKey("MALLORY2", key(2), "mallory"));
  EXPECT_FALSE(PeerKeyUtil::AdmitKey("MALLORY3", key(3), "mallory"));
  ASSERT_TRUE(PeerKeyUtil::AdmitKey("ALICEPC1", key(4), "alice"));
  ASSERT_TRUE(PeerKeyUtil::AdmitKey("VOUCHED1", key(5)));
  for (int i = 6; i < 9; ++i) EXPECT_FALSE(PeerKeyUtil::AdmitKey("LATEPC0" + std::to_string(i), key(i)));
  ASSERT_TRUE(PeerKeyUtil::AdmitKey("ALICEPC1", key(4), "alice")) << "a key met again needs no place";
  const std::string log = Log();
  EXPECT_EQ(test::CountOf(log, "met from account mallory: that source holds its share"), 1u) << log;
  EXPECT_EQ(test::CountOf(log, "The table of pinned keys is full"), 1u) << log;
  EXPECT_EQ(test::CountOf(log, "LATEPC07"), 0u) << "later newcomers are not told one by one";
  SetPinBounds();
}

std::atomic<int64_t> g_pin_now{2'000'000'000};
int64_t PinNow() { return g_pin_now.load(); }

// At a client, the pins of its login server and of the master that server named guard its
// account and password, though servers never prove the link secret to a client: neither
// goes when not met for a month nor to make room in a full table, as long as they are this
// computer's login (kept in the state file with it).
TEST_F(KeyLifeTest, AClientKeepsItsLoginServersAndNamedMastersPinsUnmetAndInAFullTable) {
  TPinBounds bounds;
  bounds.MaxPins = 4;
  bounds.MaxPerSource = 16;
  bounds.Reserve = 0;
  SetPinBounds(bounds);
  SetPinClock(&PinNow);
  SetPinKeeper(TPinKeeper::kLogin, &ReadLoginPcIDs);
  auto key = [](int n) { return std::string(62, 'c') + std::to_string(10 + n); };
  using R = TNetPcPinKeyInfo::TResult;
  // A key met without a proof (in the LAN mode, say), with what the keepers say as the
  // table asks them.
  auto unproven = [](const std::string& id, const std::string& key) {
    const std::optional<std::set<std::string>> kept = ReadKeptPcIDs();
    TNetPcPinKeyInfo pin(id);
    pin.SetKeptPcIDs(kept ? &*kept : nullptr);
    return pin.Update(key, false);
  };
  MyPcInfoApi::SetLoginServerPcID("LOGIN001");
  MyPcInfoApi::SetLoginMasterPcID(kServer);
  RunAll();
  const pugi::xml_node mpi = core::MyXmlUtil::getRoot().child("mpi");
  EXPECT_EQ(std::string(mpi.child_value("lsi")) + " " + mpi.child_value("lmi"), "LOGIN001 " + std::string(kServer));
  // The login server proved the security id at the first login; the master was met
  // unproven in the LAN mode before that login named it.
  ASSERT_TRUE(PeerKeyUtil::AdmitKey("LOGIN001", key(1)));
  ASSERT_EQ(unproven(kServer, key(2)), R::kPinned);
  ASSERT_TRUE(PeerKeyUtil::AdmitKey("PROVEN01", key(3)));
  ASSERT_EQ(unproven("STRANGE1", key(4)), R::kPinned);

  g_pin_now += kUnmetPinSeconds + 24 * 3600;
  ASSERT_TRUE(PeerKeyUtil::AdmitKey("NEWPC001", key(5))) << "a newcomer 31 days later";
  EXPECT_EQ(PeerKeyUtil::ReadKey("PROVEN01"), "");
  EXPECT_EQ(PeerKeyUtil::ReadKey("STRANGE1"), "");
  EXPECT_EQ(PeerKeyUtil::ReadKey("LOGIN001"), key(1));
  EXPECT_EQ(PeerKeyUtil::ReadKey(kServer), key(2));

  // The table fills: an unproven pin that guards nothing makes room, never the master's.
  ASSERT_EQ(unproven("NEWPC002", key(6)), R::kPinned);
  g_pin_now += 10;
  ASSERT_EQ(unproven("NEWPC003", key(7)), R::kPinned);
  EXPECT_EQ(PeerKeyUtil::ReadKey("NEWPC002"), "") << "met longest ago after the master";
  EXPECT_EQ(PeerKeyUtil::ReadKey(kServer), key(2));
  EXPECT_TRUE(PeerKeyUtil::IsPinned("LOGIN001", key(1))) << "met again, the key is the one pinned: nothing to ask";

  // A login at another server: the old ones guard nothing any more.
  MyPcInfoApi::SetLoginServerPcID("LOGIN002");
  MyPcInfoApi::SetLoginMasterPcID("LOGIN002");
  g_pin_now += kUnmetPinSeconds;
  ASSERT_TRUE(PeerKeyUtil::AdmitKey("NEWPC004", key(8)));
  EXPECT_EQ(PeerKeyUtil::ReadKey("LOGIN001"), "");
  EXPECT_EQ(PeerKeyUtil::ReadKey(kServer), "");
  SetPinKeeper(TPinKeeper::kLogin, nullptr);
  SetPinClock(nullptr);
  SetPinBounds();
}

TEST(PeerKeyShow, FingerprintsReadInGroupsOfFour) {
  EXPECT_EQ(PeerKeyUtil::ShowKey("0123456789abcdef"), "0123 4567 89ab cdef");
  EXPECT_EQ(PeerKeyUtil::ShowKey(""), "");
}

}  // namespace
}  // namespace stow::network
