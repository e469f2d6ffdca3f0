// The restore job store: add-or-update, the writers, and what each reader picks.
#include <gtest/gtest.h>

#include "restore/state/restore_model.h"

namespace stow::test {
namespace {

using namespace restore;
namespace R = RestoreDownInfoReadUtil;

const std::string kLocalFrom = "/media/disk";
// A network source reads "id:/folder". ReadOnlineRestore picks jobs by the id before the colon, as
// the list test below shows with two ids that share a beginning.
const std::string kNetFrom = "PEER0001:/store";

using Keys = std::vector<std::string>;
// Keeps the list's order, so comparing the result with Keys checks which jobs were picked and
// their order too.
Keys Paths(const TRestoreKeyItemList& list) {
  Keys out;
  for (const auto& k : list) out.push_back(k->RestorePath);
  return out;
}

// The store is one global model, made before each test and freed after it, so every test starts
// with no jobs and the speed limit at its defaults.
class RestoreModelTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateMyRestoreDownInfo(); }
  void TearDown() override { FreeMyRestoreDownInfo(); }

  // TAdd picks the kind of job, network unless told otherwise. Besides its arguments it sets fixed
  // values that later checks rely on: a file, 3 files counted, deleted with edition number 2,
  // encrypted with "secret", and saved under "/restore" plus the path.
  template <class TAdd = TRestoreDownAddNetworkInfo>
  void Add(const std::string& path, const std::string& from = kNetFrom, int64_t size = 100, int64_t done = 0,
           const std::string& owner = "OWNER001") {
    TAdd add(path, owner, from);
    add.SetIsFile(true);
    add.SetSpaceInfo(3, size, done);
    add.SetDeletedInfo(true, 2);
    add.SetEncryptInfo(true, "secret");
    add.SetSavePath("/restore" + path);
    add.Update();
  }
  // Runs one flag writer through a pointer to its setter. V is deduced from the setter and from
  // the value, so both must agree on the type. The owner is fixed to OWNER001, so a job added for
  // another owner isn't reached.
  template <class TSet, class V>
  void SetFlag(const std::string& path, void (TSet::*setter)(V), V value, const std::string& from = kNetFrom) {
    TSet set(path, "OWNER001", from);
    (set.*setter)(value);
    set.Update();
  }
};

// "/a" starts as a network job with three flags, one resume record and one edition, and is then
// added again under the same key by the local writer. The kind and both lists must survive that,
// while every plain value is taken from the second add.
TEST_F(RestoreModelTest, AddingAnExistingKeyUpdatesInPlaceAndKeepsKindAndLists) {
  Add("/a");
  Add<TRestoreDownAddLocalInfo>("/b", kLocalFrom);
  SetFlag("/a", &TRestoreDownSetIsRestoringInfo::SetIsRestoring, true);
  SetFlag("/a", &TRestoreDownSetIsDesBusyInfo::SetIsDesBusy, true);
  SetFlag("/a", &TRestoreDownSetIsLostConnInfo::SetIsLostConn, true);
  // The resume record and the edition below are filed before the second add, so that the counts of
  // 1 at the end show the lists outlived the update.
  TRestoreDownContinusAddInfo resume("/a", "OWNER001", kNetFrom);
  resume.SetFilePath("/a/x");
  resume.SetFileInfo(5, 40000.5);
  resume.Update();
  TRestoreFileEditionAddInfo edition("/a", "OWNER001", kNetFrom);
  edition.SetFilePath("/a/y");
  edition.SetEditionNum(3);
  edition.Update();

  // Second add through the other kind's writer, with new values.
  TRestoreDownAddLocalInfo again("/a", "OWNER001", kNetFrom);
  again.SetIsCompleted(true);
  again.SetSpaceInfo(9, 900, 10);
  again.SetEncryptInfo(false, "other");
  again.SetSavePath("/elsewhere");
  again.Update();

  // Only 10 of 900 bytes are done, so sizes alone would still list "/a". It drops out because this
  // list goes by the flag.
  EXPECT_EQ(Paths(R::ReadIncompletedList()), Keys({"/b"}));  // "/a" now carries IsCompleted
  EXPECT_EQ(MyRestoreDownInfo->RestoreDownList->size(), 2u);
  const TRestoreDownInfo& job = *(*MyRestoreDownInfo->RestoreDownList)[0];
  EXPECT_EQ(job.RestorePath, "/a");
  EXPECT_FALSE(R::ReadIsLocal("/a", "OWNER001", kNetFrom));
  // The second add set none of these, nor IsFile and IsDeleted below, yet they fall back to false:
  // an update writes the writer's unset values too instead of leaving the old ones.
  EXPECT_FALSE(job.IsRestoring || job.IsDesBusy || job.IsLostConn);
  EXPECT_FALSE(job.IsFile);
  EXPECT_FALSE(job.IsDeleted);
  EXPECT_EQ(job.FileCount, 9);
  EXPECT_EQ(job.FileSize, 900);
  EXPECT_EQ(R::ReadSavePath("/a", "OWNER001", kNetFrom), "/elsewhere");
  EXPECT_EQ(R::ReadPassword("/a", "OWNER001", kNetFrom), "");  // not encrypted any more
  EXPECT_EQ(R::ReadContinuesList("/a", "OWNER001", kNetFrom).size(), 1u);
  EXPECT_EQ(R::ReadFileEditionHash("/a", "OWNER001", kNetFrom)->Count(), 1u);
}

// A job's key is path, owner and source together. The four adds differ in letter case, owner or
// source, one at a time, so none overwrites another. "OWNER00" fails although "OWNER001" begins
// with it.
TEST_F(RestoreModelTest, KeysCompareWholeAndCaseSensitively) {
  Add("/Docs");
  Add("/docs");
  Add("/docs", kNetFrom, 100, 0, "OWNER002");
  Add("/docs", "PEER0001:/store2");
  EXPECT_EQ(MyRestoreDownInfo->RestoreDownList->size(), 4u);
  EXPECT_TRUE(R::ReadIsEnable("/Docs", "OWNER001", kNetFrom));
  EXPECT_FALSE(R::ReadIsEnable("/DOCS", "OWNER001", kNetFrom));
  EXPECT_FALSE(R::ReadIsEnable("/docs", "OWNER00", kNetFrom));
}

// ReadIsCompleted compares the sizes and ignores IsCompleted, which no line here sets. A job of 0
// bytes with 0 done therefore counts as complete, and one with 50 of 100 does not.
TEST_F(RestoreModelTest, CompletedReadsSizesNotTheFlag) {
  Add("/empty", kNetFrom, 0, 0);
  Add("/half", kNetFrom, 100, 50);
  EXPECT_TRUE(R::ReadIsCompleted("/empty", "OWNER001", kNetFrom));
  EXPECT_FALSE(R::ReadIsCompleted("/half", "OWNER001", kNetFrom));
  TRestoreDownSetAddCompletedSpaceInfo grow("/half", "OWNER001", kNetFrom);
  // The addition is relative: 50 plus 2^40 gives 1,099,511,627,826. That far exceeds the size of
  // 100, so the test for completion has to accept more than the size, not just equality. The
  // int64_t is needed because a plain int can't be shifted by 40.
  grow.SetAddCompletedSpace(int64_t{1} << 40);  // 64-bit sums
  grow.Update();
  EXPECT_TRUE(R::ReadIsCompleted("/half", "OWNER001", kNetFrom));
  EXPECT_EQ((*MyRestoreDownInfo->RestoreDownList)[1]->CompletedSize, (int64_t{1} << 40) + 50);
}

// The two lists treat a repeated path differently. A resume record is kept from the first add and
// later ones are ignored; editions are all appended, and the hash made from them lets the last one
// win.
TEST_F(RestoreModelTest, ResumeRecordsKeepTheFirstOfAPathAndEditionsTheLast) {
  Add("/a");
  // Both rounds name the same file with different values, so the size 5 and time 1.5 read below
  // prove that the second round changed nothing.
  for (auto [size, time] : {std::pair<int64_t, double>{5, 1.5}, {7, 2.5}}) {
    TRestoreDownContinusAddInfo add("/a", "OWNER001", kNetFrom);
    add.SetFilePath("/a/f");
    add.SetFileInfo(size, time);
    add.Update();
  }
  TRestoreDownContinusAddInfo other("/a", "OWNER001", kNetFrom);
  other.SetFilePath("/a/g");
  other.SetFileInfo(1, 1);
  other.Update();
  auto resume = R::ReadContinuesList("/a", "OWNER001", kNetFrom);
  ASSERT_EQ(resume.size(), 2u);
  EXPECT_EQ(resume[0]->FilePath, "/a/f");
  EXPECT_EQ(resume[0]->FileSize, 5);
  EXPECT_EQ(resume[0]->FileTime, 1.5);

  TRestoreDownContinusRemoveInfo remove("/a", "OWNER001", kNetFrom);
  remove.SetFilePath("/a/f");
  remove.Update();
  resume = R::ReadContinuesList("/a", "OWNER001", kNetFrom);
  ASSERT_EQ(resume.size(), 1u);
  EXPECT_EQ(resume[0]->FilePath, "/a/g");

  // Both editions stay in the job's list, which has 2 entries, but the hash has one entry for
  // "/a/e", holding 4 from the later add.
  for (int32_t n : {2, 4}) {
    TRestoreFileEditionAddInfo add("/a", "OWNER001", kNetFrom);
    add.SetFilePath("/a/e");
    add.SetEditionNum(n);
    add.Update();
  }
  EXPECT_EQ((*MyRestoreDownInfo->RestoreDownList)[0]->FileEditionList.size(), 2u);
  auto hash = R::ReadFileEditionHash("/a", "OWNER001", kNetFrom);
  // ASSERT instead of EXPECT, because the next line dereferences the pointer.
  ASSERT_NE(hash->TryGetValue("/a/e"), nullptr);
  EXPECT_EQ(hash->TryGetValue("/a/e")->EditionNum, 4);
  TRestoreFileEditionClearInfo("/a", "OWNER001", kNetFrom).Update();
  EXPECT_EQ(R::ReadFileEditionHash("/a", "OWNER001", kNetFrom)->Count(), 0u);
}

// Eight jobs, each in a different state or from a different source, are run through every list
// reader. The expected lists follow the order in which the jobs were added.
TEST_F(RestoreModelTest, ListReadersPickByKindAndFlags) {
  Add("/net-idle");
  Add("/net-busy");
  Add("/net-lost");
  Add("/net-running");
  Add("/net-done");
  Add("/other-pc", "PEER00011:/store");
  Add<TRestoreDownAddLocalInfo>("/local-idle", kLocalFrom);
  Add<TRestoreDownAddLocalInfo>("/local-flags", kLocalFrom);
  SetFlag("/net-busy", &TRestoreDownSetIsDesBusyInfo::SetIsDesBusy, true);
  SetFlag("/net-lost", &TRestoreDownSetIsLostConnInfo::SetIsLostConn, true);
  SetFlag("/net-running", &TRestoreDownSetIsRestoringInfo::SetIsRestoring, true);
  SetFlag("/net-done", &TRestoreDownSetIsCompletedInfo::SetIsCompleted, true);
  // The source must be passed here. With the default kNetFrom the key would match no job and the
  // writer would silently do nothing.
  SetFlag("/local-flags", &TRestoreDownSetIsDesBusyInfo::SetIsDesBusy, true, kLocalFrom);
  SetFlag("/local-flags", &TRestoreDownSetIsLostConnInfo::SetIsLostConn, true, kLocalFrom);

  // A job is left out as soon as it is busy, without connection, restoring or completed, and that
  // holds for both kinds: "/local-flags" is missing too.
  EXPECT_EQ(Paths(R::ReadIncompletedList()), Keys({"/net-idle", "/other-pc", "/local-idle"}));
  // "/local-flags" carries both the busy and the lost-connection flag, yet is in neither this list
  // nor the next, since both take network jobs only.
  EXPECT_EQ(Paths(R::ReadDesBusyList()), Keys({"/net-busy"}));
  EXPECT_EQ(Paths(R::ReadLostConnList()), Keys({"/net-lost"}));
  // The start lists ignore the busy and lost-connection flags, so "/local-flags" is back. The
  // network one below also keeps the running job and drops just the completed one.
  EXPECT_EQ(Paths(R::ReadLocalStartRestore()), Keys({"/local-idle", "/local-flags"}));
  EXPECT_EQ(Paths(R::ReadNetworkStartRestore()),
            Keys({"/net-idle", "/net-busy", "/net-lost", "/net-running", "/other-pc"}));
  // "PEER0001" is a prefix of "PEER00011": only the exact id counts.
  EXPECT_EQ(Paths(R::ReadOnlineRestore("PEER0001")), Keys({"/net-idle", "/net-busy", "/net-lost", "/net-running"}));
  EXPECT_EQ(Paths(R::ReadOnlineRestore("PEER00011")), Keys({"/other-pc"}));
  EXPECT_TRUE(R::ReadIsLocal("/local-idle", "OWNER001", kLocalFrom));
  EXPECT_TRUE(R::ReadIsRestoring("/net-running", "OWNER001", kNetFrom));

  TRestoreDownRemoveInfo("/net-idle", "OWNER001", kNetFrom).Update();
  EXPECT_FALSE(R::ReadIsEnable("/net-idle", "OWNER001", kNetFrom));
  EXPECT_EQ(MyRestoreDownInfo->RestoreDownList->size(), 7u);
}

// Writers aimed at a key that isn't in the store must not create it, and readers must return plain
// defaults.
TEST_F(RestoreModelTest, AbsentJobReadsDefaultsAndWritersDoNothing) {
  Add("/a");
  const std::string p = "/missing", o = "OWNER001", f = kNetFrom;
  SetFlag(p, &TRestoreDownSetIsRestoringInfo::SetIsRestoring, true);
  SetFlag(p, &TRestoreDownSetIsCompletedInfo::SetIsCompleted, true);
  TRestoreDownContinusAddInfo resume(p, o, f);
  resume.SetFilePath("/missing/x");
  resume.Update();
  TRestoreFileEditionAddInfo edition(p, o, f);
  edition.Update();
  TRestoreDownSetAddCompletedSpaceInfo(p, o, f).Update();
  TRestoreDownRemoveInfo(p, o, f).Update();
  EXPECT_EQ(MyRestoreDownInfo->RestoreDownList->size(), 1u);

  EXPECT_FALSE(R::ReadIsEnable(p, o, f));
  EXPECT_FALSE(R::ReadIsRestoring(p, o, f));
  // An absent job also has nothing left to restore, but it doesn't count as complete the way the
  // present 0 of 0 job does.
  EXPECT_FALSE(R::ReadIsCompleted(p, o, f));
  EXPECT_FALSE(R::ReadIsFile(p, o, f));
  EXPECT_FALSE(R::ReadIsLocal(p, o, f));
  EXPECT_FALSE(R::ReadIsDeleted(p, o, f));
  EXPECT_EQ(R::ReadIsEditionNum(p, o, f), 0);
  EXPECT_FALSE(R::ReadIsEncrypt(p, o, f));
  EXPECT_EQ(R::ReadPassword(p, o, f), "");
  EXPECT_EQ(R::ReadSavePath(p, o, f), "");
  EXPECT_TRUE(R::ReadContinuesList(p, o, f).empty());
  // The reader hands back an empty hash for an absent job, not a null one, so callers may use the
  // result without a check.
  EXPECT_EQ(R::ReadFileEditionHash(p, o, f)->Count(), 0u);

  // Present job: the values that were added.
  EXPECT_TRUE(R::ReadIsFile("/a", o, f));
  EXPECT_TRUE(R::ReadIsDeleted("/a", o, f));
  EXPECT_EQ(R::ReadIsEditionNum("/a", o, f), 2);
  EXPECT_TRUE(R::ReadIsEncrypt("/a", o, f));
  EXPECT_EQ(R::ReadPassword("/a", o, f), "secret");
}

// With the model freed, writers and readers must cope with the missing global. TearDown frees it
// again afterwards, so FreeMyRestoreDownInfo has to bear a second call.
TEST_F(RestoreModelTest, NoModelMeansNothingHappens) {
  FreeMyRestoreDownInfo();
  Add("/a");
  TRestoreSpeedLimitInfo speed;
  speed.SetIsLimit(true);
  speed.Update();
  EXPECT_FALSE(R::ReadIsEnable("/a", "OWNER001", kNetFrom));
  EXPECT_TRUE(R::ReadIncompletedList().empty());
}

TEST_F(RestoreModelTest, SpeedLimitStartsOffAndIsOverwritten) {
  // A reference taken before the update. The later checks read through it, so the writer has to
  // change this object in place; replacing it would leave the reference dangling.
  const TRestoreSpeedInfo& s = *MyRestoreDownInfo->RestoreSpeedInfo;
  EXPECT_FALSE(s.IsLimit);
  EXPECT_EQ(s.LimitValue, 0);
  EXPECT_EQ(s.LimitType, 0);
  TRestoreSpeedLimitInfo speed;
  speed.SetIsLimit(true);
  speed.SetLimitInfo(20, 1);
  speed.Update();
  EXPECT_TRUE(s.IsLimit);
  EXPECT_EQ(s.LimitValue, 20);
  EXPECT_EQ(s.LimitType, 1);
  EXPECT_TRUE(MyRestoreDownInfo->RestoreExplorerHistoryList->empty());
}

}  // namespace
}  // namespace stow::test
