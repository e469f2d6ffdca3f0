// The "mrdi" part of the state file: what the XML changes write, and a round trip through
// "MyInfo.dat" and the start-up readers into a fresh restore model.
#include <clocale>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/change_queue.h"
#include "core/string_cipher.h"
#include "core/xml_state.h"
#include "restore/state/restore_model.h"
#include "restore/state/restore_xml.h"
#include "support/test_support.h"

namespace stow::test {
namespace {

using namespace restore;
using core::MyXmlUtil::GetChildValue;
namespace R = RestoreDownInfoReadUtil;

// Jobs are looked up by the triple of path, owner and source, so a change reaches a job only when
// all three match the values it was added with.
const std::string kOwner = "OWNER001";
const std::string kNetFrom = "PEER0001:/store";
const std::string kLocalFrom = "/media/disk";

// The writer thread is stopped at construction, so queued changes stay put until RunAll applies
// them on the test's own thread. The document can then be inspected without racing a writer.
class HeldXmlQueue : public core::TMyXmlChange {
 public:
  HeldXmlQueue() { StopThread(); }
  void RunAll() {
    // One lock spans the whole drain. The loop ends at the first null change, so a change queued
    // after that waits for the next RunAll.
    EnterXml();
    while (auto c = ChangeInfoBox->getChange()) c->Update();
    LeaveXml();
  }
};

// The vector holds pugixml handles into the live document, not copies, so it must not outlive a
// reload. A null node has no first child and gives an empty vector, which lets tests ask about
// containers that may not exist.
std::vector<pugi::xml_node> Entries(pugi::xml_node list) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c = list.first_child(); c; c = c.next_sibling()) out.push_back(c);
  return out;
}

std::vector<std::string> ChildNames(pugi::xml_node n) {
  std::vector<std::string> out;
  for (pugi::xml_node c : Entries(n)) out.push_back(c.name());
  return out;
}

// Looked up afresh on each call, because SaveAndReload and LoadDocument replace the tree and would
// leave a kept handle dangling. A missing element gives a null node, and further child() calls on
// it give null again.
pugi::xml_node Mrdi() { return core::MyXmlUtil::getRoot().child("mrdi"); }
pugi::xml_node Jobs() { return Mrdi().child("rdl"); }

class RestoreXmlTest : public ::testing::Test {
 protected:
  // The data folder variable is set before LoadXml so that the state file is sought in this test's
  // temporary folder. The model exists before the hooks are installed, as the speed hook
  // dereferences it.
  void SetUp() override {
    std::filesystem::create_directories(dir_.Sub("data/Log"));
    env_ = std::make_unique<ScopedEnv>("STOWHAVEN_DATA_DIR", dir_.Sub("data"));
    core::MyXmlUtil::LoadXml();
    CreateMyRestoreDownInfo();
    // The global now points at a member of this fixture; TearDown has to clear it before the
    // fixture goes away.
    core::MyXmlChange = &xmls_;
    // The hooks stand in for the page: each one records what a reader reported, so tests can
    // compare the reports with the model.
    SetRestoreXmlReadHooks({
        [this](const TRestoreDownReadParams& p) { jobs_read_.push_back(p); },
        [this](const std::string& des) { sources_read_.push_back(des); },
        [this](const TRestoreAddParams& p) { items_read_.push_back(p); },
        [this] { speed_read_limit_.push_back(MyRestoreDownInfo->RestoreSpeedInfo->LimitValue.load()); },
    });
  }
  // Hooks go first because they capture this fixture and read the model. The environment is put
  // back last, after the document has been freed.
  void TearDown() override {
    SetRestoreXmlReadHooks({});
    core::MyXmlChange = nullptr;
    FreeMyRestoreDownInfo();
    core::MyXmlUtil::FreeXml();
    env_.reset();
  }

  // Queued like the operations do, then run as the writer thread would.
  template <class T>
  void Queue(T* change) {
    change->AddChange();
  }
  void Run() { xmls_.RunAll(); }

  // Builds the change but does not queue it, so a caller can override single values before calling
  // AddChange. The type argument picks the network or the local kind, which ends up as "n" or "l"
  // in "rdt".
  template <class TAdd = TRestoreDownAddNetworkXml>
  TAdd* AddJob(const std::string& path, const std::string& from = kNetFrom) {
    auto* add = new TAdd(path, kOwner, from);
    add->SetIsFile(true);
    add->SetIsCompleted(false);
    add->SetOwnerName("Anna's PC");
    // 5 << 32 is 21474836480, whose low 32 bits are all zero, so a size cut to 32 bits anywhere on
    // the way would show up as 0.
    add->SetSpaceInfo(12, int64_t{5} << 32, 1000);
    add->SetDeletedInfo(true, 3);
    add->SetEncryptInfo(true, "pa55word");
    add->SetSavePath("/restore" + path);
    return add;
  }

  // The source is fixed to kNetFrom, so this reaches only jobs added with that source, not one
  // added with kLocalFrom.
  void AddResume(const std::string& job, const std::string& file, int64_t size, double time) {
    auto* add = new TRestoreDownContinusAddXml(job, kOwner, kNetFrom);
    add->SetFilePath(file);
    add->SetFileInfo(size, time);
    add->AddChange();
  }
  // Uses the same fixed owner and source as AddResume, and the job has to be queued earlier or the
  // edition is dropped.
  void AddEdition(const std::string& job, const std::string& file, int32_t n) {
    auto* add = new TRestoreFileEditionAddXml(job, kOwner, kNetFrom);
    add->SetFilePath(file);
    add->SetEditionNum(n);
    add->AddChange();
  }

  // Saves "MyInfo.dat", throws the document and the model away, and loads both again.
  void SaveAndReload() {
    // The ASSERT macros return from the function on failure, which is why this helper has to
    // return void.
    ASSERT_TRUE(core::MyXmlSaveAutoApi::SaveNow());
    // Both the document and the model are discarded, so whatever the later checks find can only
    // have come out of the file.
    core::MyXmlUtil::FreeXml();
    FreeMyRestoreDownInfo();
    CreateMyRestoreDownInfo();
    // Insisting on kLoaded rules out that the document was merely started anew, without the saved
    // file having been read.
    ASSERT_EQ(core::MyXmlUtil::LoadXml(), core::MyXmlUtil::LoadResult::kLoaded);
    Load();
  }
  // Runs the two readers in turn on whatever document is current. They fill the model and fire the
  // hooks, so the recorded vectors grow with each call.
  void Load() {
    TRestoreShowXmlReadHandle().Update();
    TMyRestoreDownReadXml().Update();
  }
  // Replaces the whole document with hand-written content, for values that the change classes
  // themselves would not write.
  void LoadDocument(const std::string& mrdi) {
    core::MyXmlDoc->load_string(("<qx><mrdi>" + mrdi + "</mrdi></qx>").c_str());
  }

  // Declared first and so destroyed last: the folder outlives the other members that depend on it.
  TempDir dir_;
  std::unique_ptr<ScopedEnv> env_;
  HeldXmlQueue xmls_;
  std::vector<TRestoreDownReadParams> jobs_read_;
  std::vector<std::string> sources_read_;
  std::vector<TRestoreAddParams> items_read_;
  std::vector<int32_t> speed_read_limit_;  // the model's limit value when the hook ran
};

TEST_F(RestoreXmlTest, NewJobEntryHasItsChildrenInOrderAndAPasswordThatIsNotClear) {
  AddJob("/a")->AddChange();
  AddResume("/a", "/a/x", 5, 45000.25);
  AddEdition("/a", "/a/y", 2);
  Run();
  ASSERT_EQ(Entries(Jobs()).size(), 1u);
  pugi::xml_node job = Jobs().first_child();
  // The whole list is compared, so an added, missing or moved child fails here. The two lists
  // "sdcl" and "fei" come after the plain values.
  EXPECT_EQ(ChildNames(job), (std::vector<std::string>{"rp", "ro", "rf", "if", "ic", "OwnerName", "fc", "fs", "cs",
                                                       "id", "en", "ie", "pd", "sp", "rdt", "sdcl", "fei"}));
  // True is written as "-1" and false as "0"; the next check shows the other half.
  EXPECT_EQ(GetChildValue(job, "if"), "-1");
  EXPECT_EQ(GetChildValue(job, "ic"), "0");
  EXPECT_EQ(GetChildValue(job, "fs"), std::to_string(int64_t{5} << 32));
  EXPECT_EQ(GetChildValue(job, "rdt"), "n");
  const std::string pd = GetChildValue(job, "pd");
  EXPECT_NE(pd, "pa55word");
  // The inequality above would still pass if the password were embedded in a longer text, so the
  // substring is searched for as well.
  EXPECT_EQ(pd.find("pa55word"), std::string::npos);
  // The stored form has to be reversible, since a restore needs the password itself again and not
  // just a way to check it.
  EXPECT_EQ(core::MyEncrypt::DecodeStr(pd), "pa55word");
  EXPECT_EQ(ChildNames(job.child("sdcl").first_child()), (std::vector<std::string>{"fp", "fs", "ft"}));
  EXPECT_EQ(GetChildValue(job.child("sdcl").first_child(), "ft"), "45000.25");
}

TEST_F(RestoreXmlTest, ReAddUpdatesInPlaceKeepsListsAndTakesTheNewKind) {
  AddJob("/a")->AddChange();
  AddJob("/b")->AddChange();
  AddResume("/a", "/a/x", 5, 1.5);
  AddResume("/a", "/a/x", 9, 2.5);  // same path: no change
  AddEdition("/a", "/a/y", 2);
  AddEdition("/a", "/a/y", 4);  // both kept
  // Same path, owner and source as the first add, but of the local class. The kind is not part of
  // the key, so this finds the existing entry instead of making a third.
  auto* again = AddJob<TRestoreDownAddLocalXml>("/a");
  again->SetSpaceInfo(1, 2, 3);
  again->AddChange();
  Run();
  auto jobs = Entries(Jobs());
  // Still two jobs, with "/a" in first place: the entry was updated where it stood, not removed
  // and appended.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(GetChildValue(jobs[0], "rp"), "/a");
  EXPECT_EQ(GetChildValue(jobs[0], "rdt"), "l");
  EXPECT_EQ(GetChildValue(jobs[0], "cs"), "3");
  auto resume = Entries(jobs[0].child("sdcl"));
  ASSERT_EQ(resume.size(), 1u);
  // The first resume entry wins: its size 5 stays and the later 9 for the same file is ignored.
  EXPECT_EQ(GetChildValue(resume[0], "fs"), "5");
  // Editions are not merged by path, so the entries with 2 and 4 both remain under the updated
  // job.
  EXPECT_EQ(Entries(jobs[0].child("fei")).size(), 2u);
}

TEST_F(RestoreXmlTest, RoundTripThroughTheStateFile) {
  AddJob("/net")->AddChange();
  AddJob<TRestoreDownAddLocalXml>("/loc", kLocalFrom)->AddChange();
  auto* plain = AddJob("/plain");
  // A job without encryption, to show that its password reads back empty rather than as some
  // deciphered leftover.
  plain->SetEncryptInfo(false, "");
  plain->AddChange();
  AddResume("/net", "/net/a", 77, 45123.5);
  AddResume("/net", "/net/b", 88, 45124.75);
  AddEdition("/net", "/net/e", 2);
  // A second edition of the same file. Both entries are saved, and the hash built on reading keeps
  // the later one, 5.
  AddEdition("/net", "/net/e", 5);
  auto* done = new TRestoreDownSetIsCompletedXml("/plain", kOwner, kNetFrom);
  done->SetIsCompleted(true);
  done->AddChange();
  auto* grow = new TRestoreDownSetAddCompletedSpaceXml("/net", kOwner, kNetFrom);
  // AddJob set the completed size to 1000, so the value expected after the reload is 1000 + 24 =
  // 1024.
  grow->SetAddCompletedSpace(24);
  grow->AddChange();
  auto* speed = new TRestoreSpeedLimitXml;
  speed->SetIsLimit(true);
  speed->SetLimitXml(300, 1);
  speed->AddChange();
  (new TRestoreShowAddXml(kLocalFrom))->AddChange();
  // Queued after its source was added, since an item whose source has no entry is not written.
  auto* item = new TRestoreShowItemAddXml(kLocalFrom);
  item->SetBackupPath("/home/a/docs", "My Computer");
  item->SetIsFile(false);
  item->SetOwnerName("me");
  item->SetSpaceInfo(4, 4096);
  item->SetLastBackupTime(45200.125);
  item->SetIsSaveDeleted(true);
  item->SetEncryptedInfo(true, "0c9669ec677a29edba9daea8a68227df", "a letter");
  item->AddChange();
  Run();

  SaveAndReload();

  // The password is still enciphered in the reloaded document; only the reader turns it back into
  // clear text for the model.
  EXPECT_EQ(core::MyEncrypt::DecodeStr(GetChildValue(Jobs().first_child(), "pd")), "pa55word");
  ASSERT_EQ(MyRestoreDownInfo->RestoreDownList->size(), 3u);
  // Indexing works because the model keeps the order of the document: 0 is "/net", 1 is "/loc" and
  // 2 is "/plain".
  const TRestoreDownInfo& net = *(*MyRestoreDownInfo->RestoreDownList)[0];
  EXPECT_EQ(net.RestorePath, "/net");
  EXPECT_TRUE(net.IsFile);
  EXPECT_EQ(net.FileCount, 12);
  EXPECT_EQ(net.FileSize, int64_t{5} << 32);
  EXPECT_EQ(net.CompletedSize, 1024);
  EXPECT_TRUE(net.IsDeleted);
  EXPECT_EQ(net.EditionNum, 3);
  EXPECT_EQ(R::ReadPassword("/net", kOwner, kNetFrom), "pa55word");
  EXPECT_EQ(R::ReadSavePath("/net", kOwner, kNetFrom), "/restore/net");
  EXPECT_FALSE(R::ReadIsLocal("/net", kOwner, kNetFrom));
  EXPECT_TRUE(R::ReadIsLocal("/loc", kOwner, kLocalFrom));
  // The completed flag came from a separate change queued after the job, so this also covers an
  // update of a single value.
  EXPECT_TRUE((*MyRestoreDownInfo->RestoreDownList)[2]->IsCompleted);
  EXPECT_EQ(R::ReadPassword("/plain", kOwner, kNetFrom), "");
  auto resume = R::ReadContinuesList("/net", kOwner, kNetFrom);
  ASSERT_EQ(resume.size(), 2u);
  EXPECT_EQ(resume[1]->FilePath, "/net/b");
  EXPECT_EQ(resume[1]->FileSize, 88);
  EXPECT_EQ(resume[1]->FileTime, 45124.75);
  EXPECT_EQ(R::ReadFileEditionHash("/net", kOwner, kNetFrom)->TryGetValue("/net/e")->EditionNum, 5);
  EXPECT_TRUE(MyRestoreDownInfo->RestoreSpeedInfo->IsLimit);
  EXPECT_EQ(MyRestoreDownInfo->RestoreSpeedInfo->LimitValue, 300);
  EXPECT_EQ(MyRestoreDownInfo->RestoreSpeedInfo->LimitType, 1);
  // The page is told once the model holds the loaded limit.
  EXPECT_EQ(speed_read_limit_, std::vector<int32_t>{300});

  // One report for each job that was read, in the order of the list.
  ASSERT_EQ(jobs_read_.size(), 3u);
  EXPECT_EQ(jobs_read_[0].OwnerName, "Anna's PC");
  EXPECT_EQ(sources_read_, std::vector<std::string>{kLocalFrom});
  ASSERT_EQ(items_read_.size(), 1u);
  const TRestoreAddParams& p = items_read_[0];
  EXPECT_EQ(p.DesItemID, kLocalFrom);
  EXPECT_EQ(p.BackupPath, "/home/a/docs");
  EXPECT_EQ(p.OwnerID, "My Computer");
  EXPECT_EQ(p.FileCount, 4);
  EXPECT_EQ(p.ItemSize, 4096);
  EXPECT_EQ(p.LastBackupTime, 45200.125);
  EXPECT_TRUE(p.IsSaveDeleted);
  EXPECT_TRUE(p.IsEncrypted);
  EXPECT_EQ(p.Password, "0c9669ec677a29edba9daea8a68227df");  // the digest, stored as given
  // Unlike a job's "pd", which is enciphered, an item's "pd" holds the given text unchanged.
  EXPECT_EQ(GetChildValue(Mrdi().child("rsl").first_child().child("rsil").first_child(), "pd"),
            "0c9669ec677a29edba9daea8a68227df");
  EXPECT_EQ(p.PasswordHint, "a letter");
  EXPECT_FALSE(p.IsFile);
}

// Date-times must not depend on the locale the program runs under.
TEST_F(RestoreXmlTest, DateTimesSurviveACommaLocale) {
  // Puts the locale back on every way out, including the skip and a failed ASSERT. The name is
  // copied into a string because a later setlocale call may overwrite the buffer it returned.
  struct Restore {
    std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    ~Restore() { std::setlocale(LC_NUMERIC, saved.c_str()); }
  } restore_locale;
  // This locale uses a decimal comma, so locale-bound formatting would give "45000,5". A null
  // result means the locale is missing and nothing was changed.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  AddJob("/a")->AddChange();
  AddResume("/a", "/a/x", 5, 45000.5);
  Run();
  EXPECT_EQ(GetChildValue(Jobs().first_child().child("sdcl").first_child(), "ft"), "45000.5");
  // The comma locale is still active here, so parsing is covered as well as writing: a
  // locale-bound parse would stop at the point and give 45000.
  SaveAndReload();
  auto resume = R::ReadContinuesList("/a", kOwner, kNetFrom);
  ASSERT_EQ(resume.size(), 1u);
  EXPECT_EQ(resume[0]->FileTime, 45000.5);
}

// Neither the job "/none" nor the source "/no/source" exists. The writers must look up their
// parent and give up, not create it on the way.
TEST_F(RestoreXmlTest, WritersWithoutTheirEntryWriteNothing) {
  auto* done = new TRestoreDownSetIsCompletedXml("/none", kOwner, kNetFrom);
  done->AddChange();
  AddResume("/none", "/none/x", 1, 1);
  AddEdition("/none", "/none/y", 1);
  (new TRestoreDownRemoveXml("/none", kOwner, kNetFrom))->AddChange();
  auto* item = new TRestoreShowItemAddXml("/no/source");
  item->SetBackupPath("/p", "My Computer");
  item->AddChange();
  Run();
  EXPECT_TRUE(Entries(Jobs()).empty());
  EXPECT_TRUE(Entries(Mrdi().child("rsl")).empty());
}

TEST_F(RestoreXmlTest, RemoversDeleteOnlyTheirEntry) {
  AddJob("/a")->AddChange();
  AddJob("/b")->AddChange();
  AddResume("/a", "/a/1", 1, 1);
  AddResume("/a", "/a/2", 1, 1);
  AddEdition("/a", "/a/e", 1);
  (new TRestoreShowAddXml("/s1"))->AddChange();
  (new TRestoreShowAddXml("/s1"))->AddChange();  // no second entry
  (new TRestoreShowAddXml("/s2"))->AddChange();
  // Two items with one path but different owners, so that the removal below has to compare both.
  for (const char* owner : {"A", "B"}) {
    auto* item = new TRestoreShowItemAddXml("/s1");
    item->SetBackupPath("/p", owner);
    item->AddChange();
  }
  // Everything is added in a first batch; the removers then work on a document that already holds
  // all entries.
  Run();
  auto* rm_resume = new TRestoreDownContinusRemoveXml("/a", kOwner, kNetFrom);
  rm_resume->SetFilePath("/a/1");
  rm_resume->AddChange();
  (new TRestoreFileEditonClearXml("/a", kOwner, kNetFrom))->AddChange();
  (new TRestoreDownRemoveXml("/b", kOwner, kNetFrom))->AddChange();
  auto* rm_item = new TRestoreShowItemRemoveXml("/s1");
  rm_item->SetBackupPath("/p", "A");
  rm_item->AddChange();
  (new TRestoreShowRemoveXml("/s2"))->AddChange();
  Run();
  auto jobs = Entries(Jobs());
  ASSERT_EQ(jobs.size(), 1u);
  auto resume = Entries(jobs[0].child("sdcl"));
  ASSERT_EQ(resume.size(), 1u);
  EXPECT_EQ(GetChildValue(resume[0], "fp"), "/a/2");
  // Clearing takes no file path and empties the job's whole edition list, while the remaining
  // resume entry is untouched.
  EXPECT_TRUE(Entries(jobs[0].child("fei")).empty());
  auto sources = Entries(Mrdi().child("rsl"));
  ASSERT_EQ(sources.size(), 1u);
  auto items = Entries(sources[0].child("rsil"));
  ASSERT_EQ(items.size(), 1u);
  // Removing ("/p", "A") left the item of the same path that belongs to "B".
  EXPECT_EQ(GetChildValue(items[0], "oid"), "B");
}

TEST_F(RestoreXmlTest, AddCompletedSpaceCountsFromZeroWhenTheValueIsMissingOrGarbled) {
  LoadDocument(
      "<rdl><lc><rp>/a</rp><ro>OWNER001</ro><rf>PEER0001:/store</rf></lc>"
      "<lc><rp>/b</rp><ro>OWNER001</ro><rf>PEER0001:/store</rf><cs>lots</cs></lc>"
      "<lc><rp>/c</rp><ro>OWNER001</ro><rf>PEER0001:/store</rf><cs>40</cs></lc></rdl>");
  // Three jobs differing only in "cs": absent, not a number, and a valid 40. Each grows by 3 <<
  // 32, which is 12884901888.
  for (const char* path : {"/a", "/b", "/c"}) {
    auto* grow = new TRestoreDownSetAddCompletedSpaceXml(path, kOwner, kNetFrom);
    grow->SetAddCompletedSpace(int64_t{3} << 32);
    grow->AddChange();
  }
  Run();
  auto jobs = Entries(Jobs());
  // An absent value and the text "lots" both count as 0, giving 12884901888, while the valid one
  // adds up to 12884901928.
  EXPECT_EQ(GetChildValue(jobs[0], "cs"), std::to_string(int64_t{3} << 32));
  EXPECT_EQ(GetChildValue(jobs[1], "cs"), std::to_string(int64_t{3} << 32));
  EXPECT_EQ(GetChildValue(jobs[2], "cs"), std::to_string((int64_t{3} << 32) + 40));
}

TEST_F(RestoreXmlTest, MissingAndGarbledValuesReadAsDefaults) {
  LoadDocument(
      // no key, no values, no kind
      "<rdl><lc/>"
      // garbled values; "True" in odd case; a cipher text that does not decipher
      "<lc><rp>/g</rp><ro>o</ro><rf>f</rf><if>tRUE</if><ic>yes</ic><fc>many</fc><fs>1e</fs><cs/>"
      "<id>2</id><en>x</en><ie>-1</ie><pd>ZZ-not-hex</pd><rdt>local</rdt>"
      "<sdcl><lc><fp>/g/1</fp><fs>?</fs><ft>12,5,3</ft></lc></sdcl><fei><lc><fp>/g/2</fp><en>?</en></lc></fei></lc>"
      "<lc><rp>/l</rp><ro>o</ro><rf>f</rf><rdt>l</rdt></lc></rdl>"
      "<rs><il>maybe</il><lt/><lv>fast</lv></rs>"
      "<rsl><lc><rsil><lc><lbt>soon</lbt></lc></rsil></lc></rsl>");
  // An unreadable date falls back to the current time. Taking the clock on both sides of Load
  // bounds that value without knowing it exactly.
  const double before = core::DateTimeNow();
  Load();
  const double after = core::DateTimeNow();

  // Even the entry with no children becomes a job; bad input costs values, not entries.
  ASSERT_EQ(MyRestoreDownInfo->RestoreDownList->size(), 3u);
  EXPECT_TRUE(R::ReadIsEnable("", "", ""));
  EXPECT_FALSE(R::ReadIsLocal("", "", ""));
  const TRestoreDownInfo& g = *(*MyRestoreDownInfo->RestoreDownList)[1];
  // "tRUE" counts as true whatever its case, but "yes" is no known word and reads as false.
  EXPECT_TRUE(g.IsFile);
  EXPECT_FALSE(g.IsCompleted);
  EXPECT_EQ(g.FileCount, 0);
  // "1e" gives 0, not 1: a number that is only valid at its start is rejected as a whole.
  EXPECT_EQ(g.FileSize, 0);
  EXPECT_EQ(g.CompletedSize, 0);
  // Any accepted number other than 0 is true here: this flag holds "2", and the encryption flag
  // below holds "-1".
  EXPECT_TRUE(g.IsDeleted);
  EXPECT_EQ(g.EditionNum, 0);
  EXPECT_TRUE(g.IsEncrypt);
  EXPECT_EQ(g.Password, "");
  // Only the exact text "l" means a local job; "local" falls back to the network kind, as does a
  // missing value.
  EXPECT_FALSE(R::ReadIsLocal("/g", "o", "f"));
  EXPECT_TRUE(R::ReadIsLocal("/l", "o", "f"));
  ASSERT_EQ(g.RestoreDownContinusList.size(), 1u);
  EXPECT_EQ(g.RestoreDownContinusList[0]->FileSize, 0);
  EXPECT_GE(g.RestoreDownContinusList[0]->FileTime, before);
  EXPECT_LE(g.RestoreDownContinusList[0]->FileTime, after);
  ASSERT_EQ(g.FileEditionList.size(), 1u);
  EXPECT_EQ(g.FileEditionList[0]->EditionNum, 0);

  EXPECT_FALSE(MyRestoreDownInfo->RestoreSpeedInfo->IsLimit);
  EXPECT_EQ(MyRestoreDownInfo->RestoreSpeedInfo->LimitValue, 0);
  ASSERT_EQ(items_read_.size(), 1u);
  EXPECT_EQ(items_read_[0].DesItemID, "");
  EXPECT_GE(items_read_[0].LastBackupTime, before);
  EXPECT_LE(items_read_[0].LastBackupTime, after);
}

TEST_F(RestoreXmlTest, NoSubtreeLoadsNothingAndLeavesEmptyContainers) {
  Load();
  EXPECT_TRUE(MyRestoreDownInfo->RestoreDownList->empty());
  EXPECT_TRUE(sources_read_.empty());
  // Nothing was loaded, yet the three containers are there afterwards, so later writers have a
  // place to append to.
  EXPECT_EQ(ChildNames(Mrdi()), (std::vector<std::string>{"rsl", "rdl", "rs"}));
}

}  // namespace
}  // namespace stow::test
