/*
 * Checks that the server's accounts and its list of key changes go into the xml file and come out
 * of it with the right values. Most tests follow one path: put a file in place or make changes,
 * load the document, run a reader's Update, call Settle, then compare the account reads and the
 * page's rows with what the file held. The account store, the page's view, the xml writer and the
 * timer are reached through globals, so a test that swaps one has to put it back or clear it.
 * Restarts are played by emptying that memory and loading the saved file again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/timer.h"
#include "server/account_fixture.h"
#include "server/account_xml_read.h"
#include "server/key_change_xml.h"
#include "server/server_relay.h"
#include "support/held_queue.h"
#include "support/test_support.h"

namespace stow::server {
namespace {

using core::MyXmlUtil::GetChildValue;
using namespace test_account;

// One "al" entry; a null value leaves the element out.
std::string Entry(const std::string& name, const char* pw, const char* cc, const char* ts,
                  const std::vector<std::string>& paths = {}) {
  // Values go in unescaped, so names and paths must not hold markup characters. An empty pw is not
  // the same as a null one: it still writes an empty element. The used space is the fixed 12 that
  // the defaults test reads back.
  std::string xml = "<lc><an>" + name + "</an>";
  if (pw) xml += std::string("<pw>") + pw + "</pw>";
  if (cc) xml += std::string("<cc>") + cc + "</cc>";
  xml += "<us>12</us>";
  if (ts) xml += std::string("<ts>") + ts + "</ts>";
  if (!paths.empty()) {
    xml += "<bl>";
    for (const std::string& p : paths) xml += "<lc><bp>" + p + "</bp></lc>";
    xml += "</bl>";
  }
  return xml + "</lc>";
}

// LoadFile covers only the file and the document. A test still has to run
// TAccountXmlRead().Update() and then Settle() before it reads accounts or rows.
class AccountXmlTest : public AccountTest {
 protected:
  // Puts "MyInfo.dat" with these entries in place and loads it as the start-up does.
  void LoadFile(const std::string& entries) {
    stow::test::WriteFile(core::MyXmlUtil::getXmlPath(), "<?xml version=\"1.0\"?><qx><mai><al>" + entries + "</al></mai></qx>");
    // A failed ASSERT leaves only this helper, not the test that called it, so checks after a
    // failed load still run and may fail as well.
    ASSERT_EQ(core::MyXmlUtil::LoadXml(), core::MyXmlUtil::LoadResult::kLoaded);
  }
};

TEST_F(AccountXmlTest, MissingOrBadValuesLoadWithTheirDefaults) {
  // cc and ts are the raw texts for the file, null for a missing element; the last two fields are
  // the numbers expected after loading.
  struct Case {
    const char* name;
    const char* cc;
    const char* ts;
    int32_t copy_count;
    int64_t total_space;
  };
  // A copy count of 0, a missing one and a text one all load as 2, yet 1 stays 1, so 2 is a
  // default and not a lower limit. For the total space 0 is a real value and is kept; only a
  // missing or unreadable one gets kDefaultTotalSpace.
  const std::vector<Case> cases = {
      {"cc0", "0", "100", 2, 100},
      {"cc-missing", nullptr, "100", 2, 100},
      {"cc-text", "two", "100", 2, 100},
      {"cc1", "1", "100", 1, 100},
      {"cc3", "3", "100", 3, 100},
      {"ts-missing", "2", nullptr, 2, kDefaultTotalSpace},
      {"ts-text", "2", "lots", 2, kDefaultTotalSpace},
      {"ts-zero", "2", "0", 2, 0},
  };
  std::string entries;
  // The temporary from HashOf lives until the end of the whole statement, so its c_str() is still
  // valid while Entry copies it.
  for (const Case& c : cases) entries += Entry(c.name, HashOf("pw").c_str(), c.cc, c.ts);
  LoadFile(entries);
  TAccountXmlRead().Update();
  Settle();
  for (const Case& c : cases) {
    EXPECT_EQ(MyAccountReadUtil::ReadCopyCount(c.name), c.copy_count) << c.name;
    EXPECT_EQ(MyAccountReadUtil::ReadTotalSpace(c.name), c.total_space) << c.name;
    EXPECT_EQ(MyAccountReadUtil::ReadUsedSpace(c.name), 12) << c.name;
    ASSERT_TRUE(AccountRow(c.name)) << c.name;
    EXPECT_EQ(AccountRow(c.name)->Data.CopyCount, c.copy_count) << c.name;
    EXPECT_EQ(AccountRow(c.name)->Data.TotalSpace, c.total_space) << c.name;
  }
  // Accounts keep the order of the file. A list sorted by bytes would fail here, because
  // "cc-missing" sorts before "cc0" but comes second in the cases.
  std::vector<std::string> order;
  for (const Case& c : cases) order.push_back(c.name);
  EXPECT_EQ(MyAccountReadUtil::ReadAccountList(), order);
}

TEST_F(AccountXmlTest, LoadingQueuesNoXmlChange) {
  // "/a" is there twice on purpose: the three path entries must end up as two, in the order they
  // first appear.
  LoadFile(Entry("ann", HashOf("pw").c_str(), "2", "100", {"/a", "/b", "/a"}) + Entry("bob", HashOf("pw").c_str(), "2", "100"));
  core::TMyXmlChange* writer = core::MyXmlChange;
  stow::test::HeldQueue<core::TMyXmlChange> held;
  // The held queue takes the writer's place only while Update runs, so it catches what the load
  // itself queues. The real writer must be back before Settle, and before the local queue goes
  // away.
  core::MyXmlChange = &held;
  TAccountXmlRead().Update();
  core::MyXmlChange = writer;
  EXPECT_TRUE(held.TakeAll().empty());

  Settle();
  EXPECT_EQ(MyAccountReadUtil::ReadAccountList(), (std::vector<std::string>{"ann", "bob"}));
  EXPECT_EQ(MyAccountReadUtil::ReadPathList("ann"), (std::vector<std::string>{"/a", "/b"}));
  ASSERT_TRUE(AccountRow("ann"));
  ASSERT_EQ(AccountRow("ann")->Children.size(), 2u);
  EXPECT_EQ(AccountRow("ann")->Children[1].BackupPath, "/b");
  EXPECT_TRUE(MyAccountReadUtil::CheckPassword("bob", "pw"));
}

TEST_F(AccountXmlTest, OlderPasswordFormsBecomeTodaysAtLoadAndStillCheck) {
  // Cutting the mark off the front of a current hash gives the older, unmarked form. Putting kMark
  // before it again must give exactly the value expected for "dan" below.
  const std::string unmarked = HashOf("dan's").substr(std::string(PasswordHash::kMark).size());
  // One entry for each form: plain text for ann, a current hash for bob, an empty password for cid
  // and an unmarked hash for dan.
  LoadFile(Entry("ann", "old secret", "2", "100", {"/a"}) + Entry("bob", HashOf("pw").c_str(), "2", "100") +
           Entry("cid", "", "2", "100") + Entry("dan", unmarked.c_str(), "2", "100"));
  const std::string path = core::MyXmlUtil::getXmlPath();
  // Shows that the plain text really is in the file before the update; without this, its absence
  // at the end would prove nothing.
  ASSERT_NE(stow::test::ReadFile(path).find("old secret"), std::string::npos);
  TAccountXmlRead().Update();
  Settle();

  EXPECT_TRUE(PasswordHash::IsStoredHash(MyAccountReadUtil::ReadPassword("ann")));
  EXPECT_TRUE(MyAccountReadUtil::CheckPassword("ann", "old secret"));
  EXPECT_FALSE(MyAccountReadUtil::CheckPassword("ann", "other"));
  EXPECT_TRUE(MyAccountReadUtil::CheckPassword("cid", "")) << "an empty password stays the password";
  EXPECT_EQ(MyAccountReadUtil::ReadPassword("bob"), HashOf("pw")) << "a hash is kept as it is";
  EXPECT_EQ(MyAccountReadUtil::ReadPassword("dan"), PasswordHash::kMark + unmarked) << "an older hash gets the mark";
  EXPECT_TRUE(MyAccountReadUtil::CheckPassword("dan", "dan's"));
  // If the unmarked hash were taken for a plain password and hashed again, its own text would pass
  // as the password. This check and the one above tell the two apart.
  EXPECT_FALSE(MyAccountReadUtil::CheckPassword("dan", unmarked));
  EXPECT_EQ(GetChildValue(AccountXml("dan"), "pw"), PasswordHash::kMark + unmarked);
  EXPECT_EQ(GetChildValue(AccountXml("ann"), "pw"), MyAccountReadUtil::ReadPassword("ann"));
  EXPECT_EQ(MyAccountReadUtil::ReadPathList("ann"), (std::vector<std::string>{"/a"}));
  // Written back at once, and the backup copy of the file does not keep the old form.
  for (const std::string& file : {path, path + ".bak"}) {
    const std::string text = stow::test::ReadFile(file);
    EXPECT_EQ(text.find("old secret"), std::string::npos) << file;
    // An empty text would pass the check above, so this one also asks for a marked hash in the
    // file.
    EXPECT_NE(text.find("<pw>" + std::string(PasswordHash::kMark) + "$argon2id$"), std::string::npos) << file;
  }
}

TEST_F(AccountXmlTest, APasswordTimeLoadsAndAnEntryWithoutOneIsTheOldest) {
  // Entry writes no pt, so two entries are spelled out by hand. A missing time and a text one both
  // load as 0, while 1700000000123 is beyond 32 bits and must come through whole.
  LoadFile(Entry("old", HashOf("pw").c_str(), "2", "100") +
           "<lc><an>new</an><pw>" + HashOf("pw") + "</pw><cc>2</cc><pt>1700000000123</pt></lc>" +
           "<lc><an>bad</an><pw>" + HashOf("pw") + "</pw><pt>soon</pt></lc>");
  TAccountXmlRead().Update();
  Settle();
  EXPECT_EQ(MyAccountReadUtil::ReadPasswordTime("old"), 0);
  EXPECT_EQ(MyAccountReadUtil::ReadPasswordTime("new"), 1700000000123LL);
  EXPECT_EQ(MyAccountReadUtil::ReadPasswordTime("bad"), 0);
  EXPECT_TRUE(MyAccountReadUtil::CheckPassword("new", "pw"));
}

TEST_F(AccountXmlTest, SavedAccountsComeBackAfterARestart) {
  TAccountAddParams ann = Account("ann", "pw", 3);
  ann.PasswordTime = 1700000000999LL;
  NetworkAccountApi::AddAccount(ann);
  NetworkAccountApi::AddAccountPath("ann", "/home/ann");
  NetworkAccountApi::SetAccountTotalSpace("ann", 777);
  // The changes have to be settled before SaveNow, so that the document it writes already holds
  // them.
  Settle();
  ASSERT_TRUE(core::MyXmlSaveAutoApi::SaveNow());
  const std::string text = stow::test::ReadFile(core::MyXmlUtil::getXmlPath());
  EXPECT_NE(text.find("<pw>" + std::string(PasswordHash::kMark) + "$argon2id$"), std::string::npos);

  // Throws away the accounts and rows in memory, so that what is read from here on can only come
  // from the saved file.
  delete MyAccountInfo;
  MyAccountInfo = new TMyAccountInfo;
  ui::ServerView().Reset();
  ASSERT_EQ(core::MyXmlUtil::LoadXml(), core::MyXmlUtil::LoadResult::kLoaded);
  TAccountXmlRead().Update();
  Settle();
  EXPECT_EQ(MyAccountReadUtil::ReadCopyCount("ann"), 3);
  EXPECT_EQ(MyAccountReadUtil::ReadTotalSpace("ann"), 777);
  EXPECT_EQ(MyAccountReadUtil::ReadPathList("ann"), (std::vector<std::string>{"/home/ann"}));
  EXPECT_TRUE(MyAccountReadUtil::CheckPassword("ann", "pw"));
  EXPECT_EQ(MyAccountReadUtil::ReadPasswordTime("ann"), 1700000000999LL);
  ASSERT_TRUE(AccountRow("ann"));
  EXPECT_EQ(AccountRow("ann")->Children.size(), 1u);
}

// A server killed before its ten-minute save must not come back with older accounts: each
// change asks the timer for a save at its next tick.
TEST_F(AccountXmlTest, AccountChangesAreSavedAtTheNextTickNotTenMinutesLater) {
  core::TMyTimerHandler timer;
  core::MyTimerHandler = &timer;
  // The interval is 600 seconds, so a save at one of the direct CheckTimers calls below comes from
  // the change's request and not from the interval running out.
  timer.AddTimer("SaveXml", 600);
  core::TimerActions::Set("SaveXml", [] { core::MyXmlSaveAutoApi::SaveNow(); });
  NetworkAccountApi::AddAccount(Account("ann", "pw", 1));
  Settle();
  // saved is the text that must be missing from the file before the tick and present after it.
  // Each one differs from what earlier steps wrote, as with ann's copy count going from 1 to 2.
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string saved;
  } cases[] = {
      {"copy count", [] { NetworkAccountApi::SetAccoutCopy("ann", 2); }, "<cc>2</cc>"},
      {"password", [] { NetworkAccountApi::ChangePassword("ann", "new-pw", 1800000000000LL); }, "<pt>1800000000000</pt>"},
      {"total space", [] { NetworkAccountApi::SetAccountTotalSpace("ann", 4242); }, "<ts>4242</ts>"},
      {"backup path", [] { NetworkAccountApi::AddAccountPath("ann", "/home/ann/x"); }, "<bp>/home/ann/x</bp>"},
      {"new account", [] { NetworkAccountApi::AddAccount(Account("bob", "pw", 1)); }, "<an>bob</an>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lets a save still asked for by an earlier step, such as adding ann, happen first, so that it
    // cannot be mistaken for this change's save.
    timer.CheckTimers();
    c.change();
    Settle();
    EXPECT_EQ(stow::test::ReadFile(core::MyXmlUtil::getXmlPath()).find(c.saved), std::string::npos) << "saved before the tick";
    timer.CheckTimers();
    EXPECT_NE(stow::test::ReadFile(core::MyXmlUtil::getXmlPath()).find(c.saved), std::string::npos);
  }
  core::TimerActions::Clear();
  // The timer is a local of this test, so the global must not point to it after the test ends.
  core::MyTimerHandler = nullptr;
}

// The Server page's list of key changes is kept with the server's state: after a restart it
// shows the same changes, the newest twenty, oldest first.
TEST_F(AccountXmlTest, KeyChangesComeBackAfterARestartBoundedToTheNewest) {
  // Four over the limit, and the hook adds one more, so the five oldest must drop out. With a
  // limit of twenty, 25 are written and numbers 5 to 23 plus the hook's stay.
  const size_t written = ui::kMaxServerKeyChanges + 4;
  for (size_t i = 0; i < written; ++i)
    (new TKeyChangeAddXml({"PCID" + std::to_string(1000 + i), "name " + std::to_string(i), std::string(64, 'c'),
                           i % 2 ? std::string(64, 'd') : std::string(), "why " + std::to_string(i),
                           "2026-12-16 12:0" + std::to_string(i % 10)}))
        ->AddChange();
  // The newest through the program's own hook.
  ShowKeyChange({"PCID0000", std::string(64, 'a'), std::string(64, 'b'), "it proved the secret"});
  Settle();
  // The changes added in the loop go to the xml only; the hook is what also puts its change on the
  // page.
  ASSERT_EQ(ui::ServerView().KeyChanges.size(), 1u) << "the hook shows its change too";
  ASSERT_TRUE(core::MyXmlSaveAutoApi::SaveNow());

  ui::ServerView().Reset();
  ASSERT_EQ(core::MyXmlUtil::LoadXml(), core::MyXmlUtil::LoadResult::kLoaded);
  TKeyChangeXmlRead().Update();
  Settle();
  const std::vector<ui::TServerKeyChangeData>& shown = ui::ServerView().KeyChanges;
  ASSERT_EQ(shown.size(), ui::kMaxServerKeyChanges);
  EXPECT_EQ(core::MyXmlUtil::getRoot().child("mkc").select_nodes("*").size(), ui::kMaxServerKeyChanges)
      << "the file holds no more than the page shows";
  // Stops one short of the end, because the last row is the hook's change and is checked on its
  // own below.
  for (size_t k = 0; k + 1 < shown.size(); ++k) {
    // Turns a row into the number it was written with: for a limit of twenty, row 0 is 24 + 1 - 20
    // + 0 = 5 and row 18 is 23.
    const size_t i = written + 1 - ui::kMaxServerKeyChanges + k;
    SCOPED_TRACE(i);
    EXPECT_EQ(shown[k].PcID, "PCID" + std::to_string(1000 + i));
    EXPECT_EQ(shown[k].PcName, "name " + std::to_string(i));
    EXPECT_EQ(shown[k].OldKey, std::string(64, 'c'));
    EXPECT_EQ(shown[k].NewKey, i % 2 ? std::string(64, 'd') : std::string()) << "a forgotten key stays forgotten";
    EXPECT_EQ(shown[k].Why, "why " + std::to_string(i));
    EXPECT_EQ(shown[k].ShowTime, "2026-12-16 12:0" + std::to_string(i % 10));
  }
  EXPECT_EQ(shown.back().PcID, "PCID0000");
  EXPECT_EQ(shown.back().OldKey, std::string(64, 'a'));
  EXPECT_EQ(shown.back().NewKey, std::string(64, 'b'));
  EXPECT_EQ(shown.back().Why, "it proved the secret");
  // The hook was given no time, so the test can only ask that one was filled in and kept.
  EXPECT_FALSE(shown.back().ShowTime.empty());
}

}  // namespace
}  // namespace stow::server
