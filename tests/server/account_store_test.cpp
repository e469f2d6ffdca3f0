/*
 * Tests the server's accounts and the password hashing beneath them. Most account tests run
 * operations through NetworkAccountApi, call Settle so that both queues have drained, and then
 * compare the store, the page's row and the state document, which must agree. Checking the row or
 * the document before Settle would race the queues. The hash tests need no store: they cover the
 * stored forms of a password and the gate that limits how many hash computations run at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <thread>
#include <vector>

#include "core/my_size.h"
#include "server/account_fixture.h"
#include "server/server_window_rules.h"
#include "storage/cloud_registry.h"
#include "support/test_support.h"

namespace stow::server {
namespace {

using core::MyXmlUtil::GetChildValue;
using namespace test_account;

TEST_F(AccountTest, NewAccountGetsTenGigabytesWhenNoSpaceIsGiven) {
  // No space is set, so the value comes from the parameter struct's own default: 10 * 1073741824 =
  // 10737418240, the text expected in "ts" below.
  TAccountAddParams params = Account("ann");
  EXPECT_EQ(params.TotalSpace, 10LL * 1073741824LL);
  NetworkAccountApi::AddAccount(params);
  Settle();

  EXPECT_EQ(MyAccountReadUtil::ReadTotalSpace("ann"), 10LL * 1073741824LL);
  EXPECT_EQ(MyAccountReadUtil::ReadCopyCount("ann"), 2);
  EXPECT_EQ(MyAccountReadUtil::ReadUsedSpace("ann"), 0);
  const ui::TAccountNode* row = AccountRow("ann");
  // Asserted rather than expected, because the lines below dereference the pointer.
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Data.TotalSpace, 10LL * 1073741824LL);
  EXPECT_EQ(row->Data.ShowName, "ann");
  EXPECT_EQ(row->Data.ShowStatus, "Offline");
  pugi::xml_node entry = AccountXml("ann");
  ASSERT_TRUE(entry);
  EXPECT_EQ(GetChildValue(entry, "ts"), "10737418240");
  EXPECT_EQ(GetChildValue(entry, "cc"), "2");
  EXPECT_EQ(GetChildValue(entry, "us"), "0");
  // Children in the order a new entry gets them.
  std::vector<std::string> names;
  for (pugi::xml_node child : entry.children()) names.push_back(child.name());
  // There is no "bl" child yet; a new entry has no path list until a first path is added.
  EXPECT_EQ(names, (std::vector<std::string>{"an", "pw", "cc", "us", "ts", "pt"}));
}

// A server that was offline while a password changed must not keep, hand on, or win with
// the old one: in every exchange of accounts the password set later wins.
TEST_F(AccountTest, OfTwoPasswordsTheOneSetLaterWins) {
  // The stored and incoming columns are password times, with 0 standing for no time. The last
  // column says whether the second add replaces the password.
  struct Case {
    const char* what;
    int64_t stored, incoming;
    bool takes_incoming;
  };
  const std::vector<Case> cases = {
      {"a change this server missed, over a file without times", 0, 5000, true},
      {"a later change", 1000, 2000, true},
      {"an earlier password", 2000, 1000, false},
      {"the same time", 2000, 2000, false},
      {"an older server's line without a time", 1000, 0, false},
      {"neither has a time", 0, 0, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Each case gets an account of its own, u0, u1 and so on, so no case inherits a password or
    // time from the one before.
    const std::string name = "u" + std::to_string(i);
    TAccountAddParams held = Account(name, "held");
    held.PasswordTime = c.stored;
    NetworkAccountApi::AddAccount(held);
    // The copy count 5 differs from the stored 2 on purpose: an add for a known name may bring a
    // newer password but nothing else.
    TAccountAddParams came = Account(name, "came", 5);
    came.PasswordTime = c.incoming;
    NetworkAccountApi::AddAccount(came);
    Settle();
    // The incoming password wins only with a strictly later time. For 0 and 5000 it is taken; for
    // 2000 and 2000 the held one stays.
    EXPECT_EQ(MyAccountReadUtil::CheckPassword(name, "came"), c.takes_incoming) << c.what;
    EXPECT_EQ(MyAccountReadUtil::CheckPassword(name, "held"), !c.takes_incoming) << c.what;
    const int64_t time = c.takes_incoming ? c.incoming : c.stored;
    EXPECT_EQ(MyAccountReadUtil::ReadPasswordTime(name), time) << c.what;
    EXPECT_EQ(GetChildValue(AccountXml(name), "pt"), std::to_string(time)) << c.what;
    // Hashes are salted, so hashing again would give another text. Comparing works because HashOf
    // returns the same cached string for the same password.
    EXPECT_EQ(GetChildValue(AccountXml(name), "pw"), HashOf(c.takes_incoming ? "came" : "held")) << c.what;
    EXPECT_EQ(MyAccountReadUtil::ReadCopyCount(name), 2) << c.what << ": only the password is taken";
  }
}

TEST_F(AccountTest, AChangeMadeHereWinsOverAnyStoredTime) {
  TAccountAddParams params = Account("ann", "old");
  // Set on a server whose clock ran ahead.
  const int64_t ahead = NetworkAccountApi::PasswordTimeAfter(0) + 86400000LL;
  params.PasswordTime = ahead;
  NetworkAccountApi::AddAccount(params);
  // No time is passed, so the operation has to pick one that beats the stored time, even though
  // that lies ahead of the local clock.
  NetworkAccountApi::ChangePassword("ann", HashOf("new"));
  Settle();
  EXPECT_TRUE(MyAccountReadUtil::CheckPassword("ann", "new"));
  // The stored time plus one: just enough for the new password to win on other servers that still
  // hold the old one.
  EXPECT_EQ(MyAccountReadUtil::ReadPasswordTime("ann"), ahead + 1);
  // An explicit earlier time loses.
  NetworkAccountApi::ChangePassword("ann", HashOf("older"), ahead);
  // The change carried the time ahead, while ahead + 1 is stored, so it lost and neither password
  // nor time moved.
  Settle();
  EXPECT_TRUE(MyAccountReadUtil::CheckPassword("ann", "new"));
  EXPECT_EQ(GetChildValue(AccountXml("ann"), "pt"), std::to_string(ahead + 1));
}

TEST_F(AccountTest, AddingAnExistingAccountChangesNothing) {
  NetworkAccountApi::AddAccount(Account("ann", "first", 2));
  // Neither add sets a password time, so the second is not later than the first and its password
  // is not taken either.
  TAccountAddParams again = Account("ann", "second", 5);
  again.TotalSpace = 7;
  NetworkAccountApi::AddAccount(again);
  // AddAccount is silent about a known name; AddNewAccount reports by its result whether this call
  // created the account.
  EXPECT_FALSE(NetworkAccountApi::AddNewAccount(again));
  Settle();

  EXPECT_TRUE(MyAccountReadUtil::CheckPassword("ann", "first"));
  EXPECT_FALSE(MyAccountReadUtil::CheckPassword("ann", "second"));
  EXPECT_EQ(MyAccountReadUtil::ReadCopyCount("ann"), 2);
  EXPECT_EQ(MyAccountReadUtil::ReadTotalSpace("ann"), kDefaultTotalSpace);
  ASSERT_EQ(ui::ServerView().vstAccount.size(), 1u);
  EXPECT_EQ(ui::ServerView().vstAccount[0].Data.CopyCount, 2);
  // pugixml gives a range of children without a size, so the entries are counted by walking it.
  EXPECT_EQ(std::distance(AccountListXml().children("lc").begin(), AccountListXml().children("lc").end()), 1);
  EXPECT_EQ(GetChildValue(AccountXml("ann"), "pw"), HashOf("first"));
  EXPECT_EQ(GetChildValue(AccountXml("ann"), "cc"), "2");
}

TEST_F(AccountTest, NamesThatDifferOnlyInCaseAreTwoAccounts) {
  NetworkAccountApi::AddAccount(Account("Ann"));
  NetworkAccountApi::AddAccount(Account("ann"));
  NetworkAccountApi::AddAccountPath("ann", "/home/ann");
  // Matches neither account, so both must survive; a lookup that ignored case would have removed
  // one.
  NetworkAccountApi::RemoveAccount("ANN");
  Settle();
  EXPECT_EQ(MyAccountReadUtil::ReadAccountList(), (std::vector<std::string>{"Ann", "ann"}));
  // The path went to "ann" alone and must not appear under the name that differs only in case.
  EXPECT_TRUE(MyAccountReadUtil::ReadPathList("Ann").empty());
  EXPECT_EQ(ui::ServerView().vstAccount.size(), 2u);
  EXPECT_TRUE(AccountXml("Ann"));
  EXPECT_TRUE(AccountXml("ann"));

  NetworkAccountApi::RemoveAccount("ann");
  Settle();
  EXPECT_EQ(MyAccountReadUtil::ReadAccountList(), (std::vector<std::string>{"Ann"}));
  EXPECT_TRUE(AccountRow("Ann"));
  EXPECT_FALSE(AccountRow("ann"));
  EXPECT_FALSE(AccountXml("ann"));
}

TEST_F(AccountTest, PathAddedTwiceIsKeptOnce) {
  NetworkAccountApi::AddAccount(Account("ann"));
  NetworkAccountApi::AddAccountPath("ann", "/home/ann/docs");
  NetworkAccountApi::AddAccountPath("ann", "/home/ann/docs");
  NetworkAccountApi::AddAccountPath("ann", "/home/ann/music");
  Settle();
  // The second add of the docs path is dropped, and the remaining paths keep the order in which
  // they were added.
  EXPECT_EQ(MyAccountReadUtil::ReadPathList("ann"), (std::vector<std::string>{"/home/ann/docs", "/home/ann/music"}));
  std::vector<std::string> xml_paths;
  for (pugi::xml_node item : AccountXml("ann").child("bl").children("lc")) xml_paths.push_back(GetChildValue(item, "bp"));
  EXPECT_EQ(xml_paths, (std::vector<std::string>{"/home/ann/docs", "/home/ann/music"}));
  const ui::TAccountNode* row = AccountRow("ann");
  ASSERT_TRUE(row);
  // The size is asserted first, since the checks below index into the children.
  ASSERT_EQ(row->Children.size(), 2u);
  EXPECT_TRUE(row->IsExpanded);
  EXPECT_EQ(row->Children[0].BackupPath, "/home/ann/docs");
  EXPECT_EQ(row->Children[0].ShowIcon, 1);
  EXPECT_EQ(row->Children[0].ShowStatus, "");
}

TEST_F(AccountTest, RemovingAPathTheAccountDoesNotHoldChangesNothing) {
  NetworkAccountApi::AddAccount(Account("ann"));
  NetworkAccountApi::AddAccountPath("ann", "/a");
  // Three near misses: a path the account lacks, an unknown account with a path that exists
  // elsewhere, and a path that differs only in case.
  NetworkAccountApi::RemoveAccountPath("ann", "/b");
  NetworkAccountApi::RemoveAccountPath("bob", "/a");
  NetworkAccountApi::RemoveAccountPath("ann", "/A");
  Settle();
  EXPECT_EQ(MyAccountReadUtil::ReadPathList("ann"), (std::vector<std::string>{"/a"}));
  EXPECT_EQ(AccountRow("ann")->Children.size(), 1u);
  EXPECT_EQ(GetChildValue(AccountXml("ann").child("bl").child("lc"), "bp"), "/a");

  NetworkAccountApi::RemoveAccountPath("ann", "/a");
  Settle();
  EXPECT_TRUE(MyAccountReadUtil::ReadPathList("ann").empty());
  EXPECT_TRUE(AccountRow("ann")->Children.empty());
  // Only the path entry has to be gone; the check leaves open whether an empty "bl" element stays
  // behind.
  EXPECT_FALSE(AccountXml("ann").child("bl").child("lc"));
}

TEST_F(AccountTest, RemovingAnAccountTakesItsPathsAlong) {
  NetworkAccountApi::AddAccount(Account("ann"));
  NetworkAccountApi::AddAccount(Account("bob"));
  NetworkAccountApi::AddAccountPath("ann", "/a");
  NetworkAccountApi::AddAccountPath("ann", "/b");
  NetworkAccountApi::RemoveAccount("ann");
  Settle();
  EXPECT_FALSE(MyAccountReadUtil::ReadIsExist("ann"));
  // The path is asked for separately, as a lookup by account and path must not find leftovers of a
  // removed account.
  EXPECT_FALSE(MyAccountReadUtil::ReadAccountPathExist("ann", "/a"));
  EXPECT_FALSE(AccountRow("ann"));
  EXPECT_FALSE(AccountXml("ann"));
  EXPECT_TRUE(AccountXml("bob"));
  ASSERT_EQ(ui::ServerView().vstAccount.size(), 1u);

  // A new account of that name starts without the old paths.
  NetworkAccountApi::AddAccount(Account("ann"));
  Settle();
  EXPECT_TRUE(MyAccountReadUtil::ReadPathList("ann").empty());
  EXPECT_TRUE(AccountRow("ann")->Children.empty());
  // A "bl" element here would mean that the old entry had been reused instead of a new one being
  // made.
  EXPECT_FALSE(AccountXml("ann").child("bl"));
}

TEST_F(AccountTest, OperationsOnAnUnknownAccountDoNothing) {
  NetworkAccountApi::AddAccount(Account("ann"));
  // The known account is fully in place before the first case, so every later difference comes
  // from the operation under test.
  Settle();
  struct Case {
    const char* name;
    std::function<void()> op;
  };
  const std::vector<Case> cases = {
      {"remove", [] { NetworkAccountApi::RemoveAccount("ghost"); }},
      {"password", [] { NetworkAccountApi::ChangePassword("ghost", HashOf("x")); }},
      {"copy count", [] { NetworkAccountApi::SetAccoutCopy("ghost", 4); }},
      {"total space", [] { NetworkAccountApi::SetAccountTotalSpace("ghost", 99); }},
      {"add path", [] { NetworkAccountApi::AddAccountPath("ghost", "/g"); }},
      {"remove path", [] { NetworkAccountApi::RemoveAccountPath("ghost", "/g"); }},
      {"online", [] { NetworkAccountApi::SetAccountIsOnline("ghost", true); }},
  };
  // Settling after every single operation ties a stray row or entry to the case that caused it,
  // which the name in the message then shows.
  for (const Case& c : cases) {
    c.op();
    Settle();
    EXPECT_EQ(MyAccountReadUtil::ReadAccountList(), (std::vector<std::string>{"ann"})) << c.name;
    EXPECT_FALSE(AccountXml("ghost")) << c.name;
    EXPECT_EQ(ui::ServerView().vstAccount.size(), 1u) << c.name;
  }
  // Readers answer for an unknown name with empty text, 0 or false, so callers cannot tell a
  // missing account from a zero by these values alone.
  EXPECT_EQ(MyAccountReadUtil::ReadPassword("ghost"), "");
  EXPECT_EQ(MyAccountReadUtil::ReadCopyCount("ghost"), 0);
  EXPECT_EQ(MyAccountReadUtil::ReadUsedSpace("ghost"), 0);
  EXPECT_EQ(MyAccountReadUtil::ReadTotalSpace("ghost"), 0);
  EXPECT_TRUE(MyAccountReadUtil::ReadPathList("ghost").empty());
  EXPECT_FALSE(MyAccountReadUtil::ReadAccountPathExist("ghost", "/g"));
  EXPECT_FALSE(MyAccountReadUtil::CheckPassword("ghost", "x"));
}

TEST_F(AccountTest, ChangesReachStoreRowAndFile) {
  // Four operations are queued without waiting in between, so this also shows that they are
  // applied in order: the later values must end up in all three places.
  NetworkAccountApi::AddAccount(Account("ann", "old"));
  NetworkAccountApi::SetAccoutCopy("ann", 3);
  NetworkAccountApi::SetAccountTotalSpace("ann", 5000);
  NetworkAccountApi::ChangePassword("ann", HashOf("new"));
  Settle();
  EXPECT_EQ(MyAccountReadUtil::ReadCopyCount("ann"), 3);
  EXPECT_EQ(MyAccountReadUtil::ReadTotalSpace("ann"), 5000);
  EXPECT_TRUE(MyAccountReadUtil::CheckPassword("ann", "new"));
  EXPECT_FALSE(MyAccountReadUtil::CheckPassword("ann", "old"));
  EXPECT_EQ(AccountRow("ann")->Data.CopyCount, 3);
  EXPECT_EQ(AccountRow("ann")->Data.TotalSpace, 5000);
  EXPECT_EQ(GetChildValue(AccountXml("ann"), "cc"), "3");
  EXPECT_EQ(GetChildValue(AccountXml("ann"), "ts"), "5000");
  EXPECT_EQ(GetChildValue(AccountXml("ann"), "pw"), HashOf("new"));
}

// Used space is what this server's storage folders hold under the account's backup paths:
// it follows the items and the account's paths, and reaches the store, the Account page's
// "Used/Total Space" text and the state file.
TEST_F(AccountTest, UsedSpaceIsWhatTheStorageFoldersHoldUnderTheAccountsPaths) {
  stow::test::TempDir dir;
  // The storage model is a global of its own, apart from the account store, so this test creates
  // it here and frees it at the end.
  storage::CreateMyCloudInfo();
  struct Item {
    const char* folder;
    const char* path;
    const char* owner;
    int64_t size;
  };
  // The owner is not part of the match: the same path under two owners in two folders counts twice
  // for the account, while another account's path does not count at all.
  const Item items[] = {{"one", "/home/ann", "OWNERAAA", 29 * 1024 * 1024},
                        {"one", "/home/ann/music", "OWNERAAA", 1000},
                        {"two", "/home/ann", "OWNERCCC", 24},  // a second computer of the account
                        {"one", "/home/bob", "OWNERBBB", 500}};
  // Folders are added first, as each backup path below belongs to one. Update runs directly,
  // without a queue, so the model is filled at once.
  for (const char* folder : {"one", "two"}) storage::TCloudPathAddInfo(dir.Sub(folder)).Update();
  for (const Item& i : items) {
    // Built anew in each round, so its hold on the model ends with the loop body and the next one
    // can be made.
    storage::TCloudBackupPathAddInfo add(dir.Sub(i.folder));
    add.SetBackupPath(i.path, i.owner);
    add.SetSpaceInfo(3, i.size);
    add.Update();
  }
  NetworkAccountApi::AddAccount(Account("ann"));
  NetworkAccountApi::AddAccount(Account("bob"));
  NetworkAccountApi::AddAccount(Account("cid"));
  NetworkAccountApi::AddAccountPath("ann", "/home/ann");
  NetworkAccountApi::AddAccountPath("ann", "/home/ann/music");
  NetworkAccountApi::AddAccountPath("bob", "/home/bob");
  // Nothing is stored under this path, so the account is expected to read 0 rather than to fail.
  NetworkAccountApi::AddAccountPath("cid", "/home/nothing/stored");
  struct Expect {
    const char* account;
    int64_t used;
  };
  // Refreshes all three accounts, settles, and compares five views of the same number: the
  // computed sum, the store, the row, the cell text and the document.
  auto check = [&](std::initializer_list<Expect> expects, const char* when) {
    for (const char* a : {"ann", "bob", "cid"}) NetworkAccountApi::RefreshUsedSpace(a);
    Settle();
    for (const Expect& e : expects) {
      SCOPED_TRACE(std::string(when) + ": " + e.account);
      EXPECT_EQ(NetworkAccountApi::ReadStoredSpace(e.account), e.used);
      EXPECT_EQ(MyAccountReadUtil::ReadUsedSpace(e.account), e.used);
      ASSERT_TRUE(AccountRow(e.account));
      EXPECT_EQ(AccountRow(e.account)->Data.UsedSpace, e.used);
      EXPECT_EQ(getAccountCellText(AccountRow(e.account)->Data, true, 3),
                core::MySize::getFileSizeStr(e.used) + "/" + core::MySize::getFileSizeStr(10LL * 1073741824LL));
      EXPECT_EQ(GetChildValue(AccountXml(e.account), "us"), std::to_string(e.used));
    }
  };
  // For "ann": 29 * 1024 * 1024 = 30408704, plus 1000 and 24, gives 30409728.
  check({{"ann", 29 * 1024 * 1024 + 1000 + 24}, {"bob", 500}, {"cid", 0}}, "stored");
  // The music folder lies below "/home/ann", which the account still holds, yet its 1000 bytes
  // stop counting. Items are matched by their exact path, not by prefix, which also keeps nested
  // paths from being counted twice.
  NetworkAccountApi::RemoveAccountPath("ann", "/home/ann/music");
  {
    // The access object holds the model's lock until it goes.
    storage::TCloudBackupPathAddInfo grown(dir.Sub("one"));
    grown.SetBackupPath("/home/bob", "OWNERBBB");
    // Adding the same path and owner again replaces the figures: "bob" goes from 500 to 700, not
    // to 1200.
    grown.SetSpaceInfo(4, 700);
    grown.Update();
  }
  check({{"ann", 29 * 1024 * 1024 + 24}, {"bob", 700}, {"cid", 0}}, "changed");
  storage::FreeMyCloudInfo();
}

TEST_F(AccountTest, APasswordHandedInTheClearIsStoredHashed) {
  TAccountAddParams params = Account("ann");
  // Replaces the ready-made hash from the helper with clear text, so the store has to do the
  // hashing itself.
  params.Password = "plain text";
  NetworkAccountApi::AddAccount(params);
  Settle();
  // The form is checked and not the exact text, because each hash has a new salt.
  EXPECT_TRUE(PasswordHash::IsStoredHash(MyAccountReadUtil::ReadPassword("ann")));
  EXPECT_TRUE(MyAccountReadUtil::CheckPassword("ann", "plain text"));
  EXPECT_NE(GetChildValue(AccountXml("ann"), "pw"), "plain text");

  // Changing a password takes a separate way into the store, so it is checked for clear text as
  // well.
  NetworkAccountApi::ChangePassword("ann", "other text");
  Settle();
  EXPECT_TRUE(MyAccountReadUtil::CheckPassword("ann", "other text"));
  EXPECT_TRUE(PasswordHash::IsStoredHash(GetChildValue(AccountXml("ann"), "pw")));
}

TEST_F(AccountTest, TwoAddsOfOneNameAtOnceAddItOnce) {
  // Made once before the threads start, so they share a finished hash and spend their time
  // competing for the name, not computing.
  const TAccountAddParams params = Account("ann");
  std::atomic<int> added{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { added += NetworkAccountApi::AddNewAccount(params) ? 1 : 0; });
  for (auto& t : threads) t.join();
  Settle();
  // Exactly one of the eight calls may report success. Looking up the name and adding it therefore
  // have to be one step; done apart, two threads could both find the name free.
  EXPECT_EQ(added.load(), 1);
  EXPECT_EQ(MyAccountReadUtil::ReadAccountList().size(), 1u);
  EXPECT_EQ(ui::ServerView().vstAccount.size(), 1u);
  EXPECT_EQ(std::distance(AccountListXml().children("lc").begin(), AccountListXml().children("lc").end()), 1);
}

TEST_F(AccountTest, WithoutAStoreNothingIsFound) {
  // The pointer is kept so that it can be put back: the fixture's destructor deletes whatever
  // MyAccountInfo points to at the end.
  TMyAccountInfo* store = MyAccountInfo;
  MyAccountInfo = nullptr;
  EXPECT_FALSE(NetworkAccountApi::AddNewAccount(Account("ann")));
  NetworkAccountApi::AddAccountPath("ann", "/a");
  EXPECT_FALSE(MyAccountReadUtil::ReadIsExist("ann"));
  EXPECT_TRUE(MyAccountReadUtil::ReadAccountList().empty());
  EXPECT_FALSE(MyAccountReadUtil::CheckPassword("ann", "pw"));
  MyAccountInfo = store;
  // The real store is still empty, so the operations made without it were dropped and not held
  // back for later.
  EXPECT_TRUE(MyAccountReadUtil::ReadAccountList().empty());
}

TEST_F(AccountTest, AccountRowShowsOnlineUntilTheNextChange) {
  // The account's computer linked before its row existed: the row still starts "Offline".
  NetworkAccountApi::SetAccountIsOnline("ann", true);
  NetworkAccountApi::AddAccount(Account("ann"));
  Settle();
  EXPECT_EQ(AccountRow("ann")->Data.ShowStatus, "Offline");
  // Now that the row exists, the same call takes effect; the earlier one, made before the row, was
  // not remembered.
  NetworkAccountApi::SetAccountIsOnline("ann", true);
  Settle();
  EXPECT_EQ(AccountRow("ann")->Data.ShowStatus, "Online");
  NetworkAccountApi::SetAccountIsOnline("ann", false);
  Settle();
  EXPECT_EQ(AccountRow("ann")->Data.ShowStatus, "Offline");
}

TEST_F(AccountTest, AddressesGoToTheStatusBar) {
  NetworkAccountApi::SetIpInfo("192.168.1.5", "8484", "203.0.113.7", "16165");
  Settle();
  // Address and port are joined with a colon, and the two pairs go to separate panels of the bar.
  EXPECT_EQ(ui::ServerView().sbLanIp.Caption, "192.168.1.5:8484");
  EXPECT_EQ(ui::ServerView().sbLanIp.Hint, "LAN IP");
  EXPECT_EQ(ui::ServerView().sbInternetIp.Caption, "203.0.113.7:16165");
  EXPECT_EQ(ui::ServerView().sbInternetIp.Hint, "Internet IP");
}

TEST(PasswordHash, HashesVerifyOnlyTheirOwnPassword) {
  const std::string hash = PasswordHash::Hash("secret");
  ASSERT_TRUE(PasswordHash::IsStoredHash(hash));
  // Searching with rfind from position 0 can only match at the very start, so this is a prefix
  // test: the mark, then the Argon2id header.
  EXPECT_EQ(hash.rfind(std::string(PasswordHash::kMark) + "$argon2id$", 0), 0u);
  EXPECT_NE(PasswordHash::Hash("secret"), hash) << "salted";
  EXPECT_TRUE(PasswordHash::Verify(hash, "secret"));
  EXPECT_FALSE(PasswordHash::Verify(hash, "Secret"));
  EXPECT_FALSE(PasswordHash::Verify(hash, ""));
  // Whoever has read the stored text must not be able to log in with it, so a match by plain
  // comparison has to be ruled out.
  EXPECT_FALSE(PasswordHash::Verify(hash, hash)) << "the stored form is no password";
  // An empty password is hashed like any other and verifies, unlike the empty stored text below.
  EXPECT_TRUE(PasswordHash::Verify(PasswordHash::Hash(""), ""));
  // A stored text that is not a hash never matches, not even itself.
  EXPECT_FALSE(PasswordHash::Verify("secret", "secret"));
  EXPECT_FALSE(PasswordHash::Verify("", ""));
  // Well formed, but of the argon2i variant; only argon2id is accepted.
  EXPECT_FALSE(PasswordHash::IsStoredHash("$argon2i$v=19$m=4096,t=3,p=1$c2FsdA$aGFzaA"));
  // The length is given because a plain literal would end at the null byte: 10 characters of
  // header, the null and the "x" make 12. A text with a null inside is no hash.
  EXPECT_FALSE(PasswordHash::IsLegacyHash(std::string("$argon2id$\0x", 12)));
  // The mark alone proves nothing; a real hash has to follow it.
  EXPECT_FALSE(PasswordHash::IsStoredHash(std::string(PasswordHash::kMark) + "plain"));
}

// The forms that stored contexts (state file, a server's notices) hold, older ones included.
TEST(PasswordHash, StoredFormsOfEveryAgeVerify) {
  const std::string marked = PasswordHash::Hash("pw");
  // Cutting off the mark gives the older form of the very same hash, so it must verify with the
  // same password.
  const std::string legacy = marked.substr(std::string(PasswordHash::kMark).size());
  ASSERT_TRUE(PasswordHash::IsLegacyHash(legacy));
  struct Case {
    const char* name;
    std::string value;
    bool same;  // kept as it is
  } cases[] = {
      {"today's marked form", marked, true},
      {"an older unmarked hash", legacy, false},
      {"a password an older program kept in the clear", "pw", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A marked hash passes through unchanged, while an unmarked hash and clear text are both
    // rewritten. All three end up marked and verify "pw".
    const std::string stored = PasswordHash::StoredForm(c.value);
    EXPECT_TRUE(PasswordHash::IsStoredHash(stored)) << stored;
    EXPECT_EQ(stored == c.value, c.same);
    EXPECT_TRUE(PasswordHash::Verify(stored, "pw"));
    EXPECT_FALSE(PasswordHash::Verify(stored, "other"));
  }
  EXPECT_TRUE(PasswordHash::Verify(legacy, "pw")) << "an unmarked hash still verifies as it is";
}

// Computations kept in their turn by the hook, released by the test: no timing involved.
class HashGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stored_ = PasswordHash::Hash("pw");  // before the hook holds anything
    // Earlier hashing, including the line above, has already raised the peak, which would blur the
    // check at the end of the test.
    PasswordHash::ResetGatePeak();
    // The hook runs while a computation holds its turn. It counts the arrival and then blocks, so
    // turns stay taken until Open is called; afterwards later arrivals pass straight through.
    PasswordHash::SetInsideHookForTest([this] {
      std::unique_lock<std::mutex> lock(mu_);
      ++inside_;
      // One condition variable serves both the test waiting for arrivals and the blocked
      // computations, so all waiters are woken and each checks its own condition.
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
    });
  }
  // The gate is opened before joining, or blocked threads would never end, even after a failed
  // ASSERT. The hook goes only after the joins, because running threads still use it and this
  // fixture's mutex.
  void TearDown() override {
    Open();
    for (auto& t : threads_) t.join();
    PasswordHash::SetInsideHookForTest({});
  }
  // May be called twice, by the test and again by TearDown; the second call changes nothing.
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  // Until |n| computations are inside the hook; false if that never happens.
  bool WaitInside(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    // The minute is only a limit for a broken run; normally the notification from the hook ends
    // the wait.
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return inside_ >= n; });
  }
  // Callers queued at the gate have not reached the hook and so signal nothing here, which leaves
  // polling: up to 60000 rounds of one millisecond, about a minute.
  bool WaitWaiting(int n) {
    for (int i = 0; i < 60000; ++i) {
      if (PasswordHash::ReadGateState().Waiting >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::string stored_;

  // Guards inside_ and open_, which the hook changes or reads on the computing threads.
  std::mutex mu_;
  std::condition_variable changed_;
  int inside_ = 0;
  bool open_ = false;
  std::vector<std::thread> threads_;
};

TEST_F(HashGateTest, AtMostTwoRunTheRestWaitAndBeyondTheBoundAreRefused) {
  std::atomic<int> hashed{0}, verified{0};
  const std::string& stored = stored_;
  // Exactly as many callers as fill all running turns and all waiting places, so none of them is
  // refused and the next one must be.
  const int callers = PasswordHash::kMaxRunning + PasswordHash::kMaxWaiting;
  for (int i = 0; i < callers; ++i)
    threads_.emplace_back([&, i] {
      // Odd callers verify and even ones hash, so the bound is shown to hold for both kinds
      // together.
      if (i % 2) verified += PasswordHash::Verify(stored, "pw") ? 1 : 0;
      else hashed += PasswordHash::Hash("pw").empty() ? 0 : 1;
    });
  // The gate is known to be full only once both waits have succeeded; the refusals below depend on
  // it.
  ASSERT_TRUE(WaitInside(PasswordHash::kMaxRunning));
  ASSERT_TRUE(WaitWaiting(PasswordHash::kMaxWaiting));
  EXPECT_EQ(PasswordHash::ReadGateState().Running, PasswordHash::kMaxRunning);

  // One caller more, of either kind, is refused at once.
  EXPECT_EQ(PasswordHash::Hash("pw"), "");
  // The password is right, but a refused check reads as a mismatch, just as a refused hash above
  // comes back as empty text.
  EXPECT_FALSE(PasswordHash::Verify(stored, "pw"));
  EXPECT_EQ(PasswordHash::ReadGateState().Refused, 2);

  Open();
  for (auto& t : threads_) t.join();
  // Emptied because TearDown joins whatever is left in the list, and joining a thread a second
  // time throws.
  threads_.clear();
  EXPECT_EQ(hashed.load() + verified.load(), callers) << "every waiter got its turn";
  const PasswordHash::TGateState after = PasswordHash::ReadGateState();
  // The peak covers the whole run, including the time after opening when the waiters moved up, so
  // the limit was never exceeded.
  EXPECT_EQ(after.Peak, PasswordHash::kMaxRunning);
  EXPECT_EQ(after.Running, 0);
  EXPECT_EQ(after.Waiting, 0);
  // Read without the mutex, as all threads have been joined. The count equals the callers, so the
  // two refused calls never got as far as the hook.
  EXPECT_EQ(inside_, callers);
}

}  // namespace
}  // namespace stow::server
