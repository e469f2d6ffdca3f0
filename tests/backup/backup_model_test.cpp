/*
 * Exercises the in-memory backup model through its two sides: small write objects that are filled
 * by setters and applied by Update, and static read functions that answer from the model. A write
 * names its destination in the constructor and its item through SetBackupPath, and it has no
 * effect when that target is absent. Items therefore need their destination added first. The tests
 * cover scheduling, completion, run flags, filters, resume entries and removal, then use without a
 * model and from several threads.
 */
#include "backup/backup_model.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/password_suffix.h"

namespace stow::backup {
namespace {

using Paths = std::vector<std::string>;

const std::string kLocal = "/mnt/disk/backup";
// A network id is the PC id, a colon and the folder. The folder's own colon makes sure that only
// the first colon is taken as the separator.
const std::string kNet = "ABCD1234:C:/store";   // storage folder with a drive colon
const std::string kNet2 = "WXYZ9876:/srv/store";
// Date-times count days, so kDay0 + 1 is one day later and kDay0 + 0.25 is six hours later.
constexpr core::TDateTime kDay0 = 45000.0;       // a fixed local date-time

// Defaults for AddItem describe a finished, idle, unencrypted item with no schedule, so each test
// names just the values it depends on.
struct ItemOpts {
  bool completed = true;
  bool auto_sync = false;
  int32_t type = 0, value = 0;
  core::TDateTime last = kDay0;
  bool backup_now = false;
  int32_t file_count = 0;
  int64_t item_size = 0, completed_size = 0;
  bool encrypt = false;
  std::string password = "";
};

// Each test gets a fresh model that TearDown frees. The helpers build a write object and apply it
// at once, so a read on the next line sees the change.
class BackupModelTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateMyBackupInfo(); }
  void TearDown() override { FreeMyBackupInfo(); }

  static void AddLocal(const std::string& id) { TDesItemAddLocalInfo(id).Update(); }
  static void AddNetwork(const std::string& id) { TDesItemAddNetworkInfo(id).Update(); }

  // Sets every group of values on one add object and applies them in a single Update. Deleted
  // files are kept with 3 editions throughout, which the config test relies on.
  static void AddItem(const std::string& des, const std::string& path, const ItemOpts& o = {}) {
    TBackupItemAddInfo add(des);
    add.SetBackupPath(path);
    add.SetIsCompleted(o.completed);
    add.SetIsBackupNow(o.backup_now);
    add.SetAutoSyncInfo(o.auto_sync, o.last);
    add.SetSyncTimeInfo(o.type, o.value);
    add.SetEncryptInfo(o.encrypt, o.password, "hint");
    add.SetDeletedInfo(true, 3);
    add.SetSpaceInfo(o.file_count, o.item_size, o.completed_size);
    add.Update();
  }

  // Applies one single-value write object to an item. V is deduced from both the setter and the
  // value, so the two types must agree exactly or the call does not compile.
  template <class W, class V>
  static void SetFlag(const std::string& des, const std::string& path, void (W::*setter)(V), V value) {
    W w(des);
    w.SetBackupPath(path);
    (w.*setter)(value);
    w.Update();
  }

  // Flattens key entries to "destination|path", so one comparison covers content and order.
  static Paths Keys(const TBackupKeyItemList& list) {
    Paths out;
    for (const auto& k : list) out.push_back(k->DesItem + "|" + k->BackupPath);
    return out;
  }
};

// The add must not create the missing destination either, which the count of 0 confirms.
TEST_F(BackupModelTest, ItemAddedToAbsentDestinationIsDropped) {
  AddItem(kLocal, "/home/a/docs");
  EXPECT_FALSE(BackupItemInfoReadUtil::ReadIsEnable(kLocal, "/home/a/docs"));
  EXPECT_EQ(DesItemInfoReadUtil::ReadLocalItemCount(), 0);
}

// Adding an existing path must update the item in place, not append a second one. Values come from
// the second add, while the flags of a run in progress are reset.
TEST_F(BackupModelTest, AddingExistingItemOverwritesValuesAndClearsRunFlags) {
  AddLocal(kLocal);
  AddItem(kLocal, "/home/a/docs", {.file_count = 5, .item_size = 100, .completed_size = 100});
  SetFlag(kLocal, "/home/a/docs", &TBackupItemSetIsBackupingInfo::SetIsBackuping, true);
  SetFlag(kLocal, "/home/a/docs", &TBackupItemSetIsLostConnInfo::SetIsLostConn, true);
  SetFlag(kLocal, "/home/a/docs", &TBackupItemSetIsDesBusyInfo::SetIsDesBusy, true);

  AddItem(kLocal, "/home/a/docs", {.file_count = 7, .item_size = 200, .completed_size = 50, .encrypt = true,
                                   .password = "pw"});

  // One entry, not two: the second add found the item by its path.
  EXPECT_EQ(DesItemInfoReadUtil::ReadBackupList(kLocal), Paths{"/home/a/docs"});
  EXPECT_FALSE(BackupItemInfoReadUtil::ReadIsBackuping(kLocal, "/home/a/docs"));
  EXPECT_FALSE(BackupItemInfoReadUtil::ReadIsLostConnect(kLocal, "/home/a/docs"));
  EXPECT_EQ(DesItemInfoReadUtil::ReadIncompletedList(kLocal), Paths{});  // completed flag still true
  EXPECT_FALSE(BackupItemInfoReadUtil::ReadIsCompleted(kLocal, "/home/a/docs"));  // 50 < 200
  EXPECT_EQ(BackupItemInfoReadUtil::ReadPassword(kLocal, "/home/a/docs"), "pw");
  auto source = BackupItemInfoReadUtil::ReadRestoreSourceInfo(kLocal, "/home/a/docs");
  EXPECT_EQ(source.FileCount, 7);
  EXPECT_EQ(source.ItemSpace, 200);
}

// An item is due when last sync plus interval is not after the given time, here kDay0 + 1. One day
// from kDay0 is due at exactly that time, two days is not. One week from kDay0 - 6 also ends
// exactly there. For 60000 months, 1,600,001 days have passed out of 1,800,000, so it is not due;
// 2,592,000,000 minutes would exceed the 32-bit maximum of 2,147,483,647 and could wrap to a
// negative interval.
TEST_F(BackupModelTest, OnTimeListHoldsOnlyDueIdleCompletedItems) {
  // Each case is one item of the destination; |due| says whether it is listed at kDay0 + 1 day.
  struct Case {
    const char* path;
    ItemOpts opts;
    bool backuping;
    bool due;
  } cases[] = {
      {"/due-hourly", {.auto_sync = true, .type = 1, .value = 2}, false, true},
      {"/due-exactly-now", {.auto_sync = true, .type = 2, .value = 1}, false, true},
      {"/not-yet", {.auto_sync = true, .type = 2, .value = 2}, false, false},
      {"/not-auto", {.auto_sync = false, .type = 0, .value = 1}, false, false},
      {"/running", {.auto_sync = true, .type = 0, .value = 1}, true, false},
      {"/last-incomplete", {.completed = false, .auto_sync = true, .type = 0, .value = 1}, false, false},
      {"/weeks", {.auto_sync = true, .type = 3, .value = 1, .last = kDay0 - 6}, false, true},
      // 60000 months overflow 32-bit minutes; the interval must still be 1.8 million days.
      {"/many-months", {.auto_sync = true, .type = 4, .value = 60000, .last = kDay0 - 1600000}, false, false},
  };
  AddLocal(kLocal);
  Paths expected;
  for (const auto& c : cases) {
    AddItem(kLocal, c.path, c.opts);
    // The add clears the running flag, so it has to be set afterwards.
    if (c.backuping) SetFlag(kLocal, c.path, &TBackupItemSetIsBackupingInfo::SetIsBackuping, true);
    // Expected paths are gathered in the order they are added, so the comparison also checks that
    // the list keeps model order.
    if (c.due) expected.push_back(c.path);
  }
  EXPECT_EQ(DesItemInfoReadUtil::ReadOnTimeBackupList(kLocal, kDay0 + 1), expected);
  EXPECT_EQ(DesItemInfoReadUtil::ReadOnTimeBackupList("/other", kDay0 + 1), Paths{});
}

// The next sync time is derived, so changing either the last sync time or the interval must
// recompute it.
TEST_F(BackupModelTest, NextSyncTimeFollowsLastSyncTimeAndSchedule) {
  AddLocal(kLocal);
  AddItem(kLocal, "/p", {.auto_sync = true, .type = 2, .value = 1});
  EXPECT_EQ(DesItemInfoReadUtil::ReadOnTimeBackupList(kLocal, kDay0 + 1), Paths{"/p"});

  SetFlag(kLocal, "/p", &TBackupItemSetLastSyncTimeInfo::SetLastSyncTime, kDay0 + 1);
  // The last sync is now kDay0 + 1 and the interval one day, so the next is kDay0 + 2 and nothing
  // is due at kDay0 + 1.5.
  EXPECT_EQ(DesItemInfoReadUtil::ReadOnTimeBackupList(kLocal, kDay0 + 1.5), Paths{});

  TBackupItemSetAutoSyncInfo sync(kLocal);
  sync.SetBackupPath("/p");
  sync.SetIsAutoSync(true);
  sync.SetSyncInterval(1, 6);  // 6 hours
  sync.Update();
  // Six hours is 0.25 day, so the next sync moves to kDay0 + 1.25 and is due at exactly that
  // moment.
  EXPECT_EQ(DesItemInfoReadUtil::ReadOnTimeBackupList(kLocal, kDay0 + 1.25), Paths{"/p"});
}

// Gives each item a different state so that every read picks its own subset: the per-destination
// lists also weigh the run flags, the key lists do not.
TEST_F(BackupModelTest, IncompletedReadsSelectByTheirOwnFlags) {
  AddLocal(kLocal);
  AddNetwork(kNet);
  AddNetwork(kNet2);
  AddItem(kLocal, "/done");
  AddItem(kLocal, "/idle", {.completed = false});
  AddItem(kLocal, "/busy", {.completed = false});
  AddItem(kLocal, "/lost", {.completed = false});
  AddItem(kLocal, "/running", {.completed = false});
  SetFlag(kLocal, "/busy", &TBackupItemSetIsDesBusyInfo::SetIsDesBusy, true);
  SetFlag(kLocal, "/lost", &TBackupItemSetIsLostConnInfo::SetIsLostConn, true);
  SetFlag(kLocal, "/running", &TBackupItemSetIsBackupingInfo::SetIsBackuping, true);
  AddItem(kNet, "/n-open", {.completed = false});
  AddItem(kNet, "/n-done");
  AddItem(kNet2, "/m-open", {.completed = false});
  // This item is completed and busy at once, which shows that the busy list does not depend on
  // completion.
  SetFlag(kNet, "/n-done", &TBackupItemSetIsDesBusyInfo::SetIsDesBusy, true);

  // Busy, lost and running items are left out here although none of them is completed.
  EXPECT_EQ(DesItemInfoReadUtil::ReadIncompletedList(kLocal), Paths{"/idle"});
  EXPECT_EQ(DesItemInfoReadUtil::ReadLostConnBackupList(kLocal), Paths{"/lost"});
  // The key lists look at IsCompleted only, destination by destination in model order.
  EXPECT_EQ(Keys(BackupItemInfoReadUtil::ReadLocalIncompletedList()),
            (Paths{kLocal + "|/idle", kLocal + "|/busy", kLocal + "|/lost", kLocal + "|/running"}));
  EXPECT_EQ(Keys(BackupItemInfoReadUtil::ReadNetworkIncompletedList()),
            (Paths{kNet + "|/n-open", kNet2 + "|/m-open"}));
  // The finished /n-done is left out, and so is /m-open, which belongs to another PC.
  EXPECT_EQ(Keys(BackupItemInfoReadUtil::ReadPcOnline("ABCD1234")), Paths{kNet + "|/n-open"});
  // The PC id ends at the first colon of the destination id, so a longer prefix that runs into the
  // folder matches nothing.
  EXPECT_EQ(Keys(BackupItemInfoReadUtil::ReadPcOnline("ABCD1234:C")), Paths{});
  // Busy items of local destinations are not network busy items.
  EXPECT_EQ(Keys(BackupItemInfoReadUtil::ReadDesBusyList()), Paths{kNet + "|/n-done"});
}

// Ids are compared with case, and adding an existing id a second time must neither duplicate it
// nor change it.
TEST_F(BackupModelTest, DestinationListsAndCountsSeparateLocalFromNetwork) {
  AddLocal(kLocal);
  AddLocal("/MNT/DISK/BACKUP");  // differs only in case: a second destination
  AddLocal(kLocal);              // exists: unchanged
  AddNetwork(kNet);
  // Two local destinations exist at this point but hold no items, so destinations alone do not
  // count as a local backup.
  EXPECT_FALSE(DesItemInfoReadUtil::ReadIsExistLocalBackup());
  AddItem(kLocal, "/a");
  AddItem(kLocal, "/b");
  AddItem(kNet, "/c");

  EXPECT_EQ(DesItemInfoReadUtil::ReadLocaDesList(), (Paths{kLocal, "/MNT/DISK/BACKUP"}));
  EXPECT_EQ(DesItemInfoReadUtil::ReadNetworkDesList(), Paths{kNet});
  EXPECT_EQ(DesItemInfoReadUtil::ReadLocalItemCount(), 2);
  EXPECT_EQ(DesItemInfoReadUtil::ReadNetworkItemCount(), 1);
  EXPECT_TRUE(DesItemInfoReadUtil::ReadIsExistLocalBackup());
  EXPECT_TRUE(DesItemInfoReadUtil::ReadIsLocalDes(kLocal));
  EXPECT_FALSE(DesItemInfoReadUtil::ReadIsLocalDes(kNet));
  // An unknown id answers false, the same as a network one, so false does not prove that the
  // destination exists.
  EXPECT_FALSE(DesItemInfoReadUtil::ReadIsLocalDes("/absent"));
  EXPECT_TRUE(BackupItemInfoReadUtil::ReadExistBackup(kNet));
  EXPECT_FALSE(BackupItemInfoReadUtil::ReadExistBackup("/MNT/DISK/BACKUP"));
  EXPECT_FALSE(BackupItemInfoReadUtil::ReadIsEnable("/MNT/DISK/BACKUP", "/a"));

  TBackupItemSetIsBackupNowInfo now(kLocal);
  now.SetBackupPath("/b");
  now.SetIsBackupNow(true);
  now.Update();
  // Only /b is listed because /a kept the default of false for the backup-now flag.
  EXPECT_EQ(DesItemInfoReadUtil::ReadBackupAllList(kLocal), Paths{"/b"});
}

// Two notions of completion live side by side: ReadIsCompleted compares completed size with item
// size, whereas the lists use the stored flag. They can disagree, and this test pins that down.
TEST_F(BackupModelTest, CompletionIsReadFromSizesNotFromTheFlag) {
  AddLocal(kLocal);
  AddItem(kLocal, "/fresh", {.completed = false, .file_count = -1});
  // 0 >= 0: reads completed, yet the flag keeps it out of the due list and in the incompleted ones.
  EXPECT_TRUE(BackupItemInfoReadUtil::ReadIsCompleted(kLocal, "/fresh"));
  EXPECT_EQ(DesItemInfoReadUtil::ReadIncompletedList(kLocal), Paths{"/fresh"});

  TBackupItemSetSpaceInfoInfo space(kLocal);
  space.SetBackupPath("/fresh");
  // The sizes do not fit in 32 bits, so a narrowing anywhere on the way would break the
  // comparison.
  space.SetSpaceInfo(3, 6'000'000'000, 1'000'000'000);
  space.Update();
  EXPECT_FALSE(BackupItemInfoReadUtil::ReadIsCompleted(kLocal, "/fresh"));

  // Each Update adds to the stored amount instead of replacing it: 1,000,000,000 + 5 x
  // 1,000,000,000 reaches the item size of 6,000,000,000.
  for (int i = 0; i < 5; ++i) {
    TBackupItemSetAddCompletedSpaceInfo add(kLocal);
    add.SetBackupPath("/fresh");
    add.SetAddCompletedSpace(1'000'000'000);
    add.Update();
  }
  EXPECT_TRUE(BackupItemInfoReadUtil::ReadIsCompleted(kLocal, "/fresh"));
  // Adding completed space must leave the item's total size as it was.
  EXPECT_EQ(BackupItemInfoReadUtil::ReadRestoreSourceInfo(kLocal, "/fresh").ItemSpace, 6'000'000'000);
}

// Covers both ways to miss: a path absent from a known destination, and a known path under an
// unknown destination. The second catches a lookup that ignores the destination.
TEST_F(BackupModelTest, ReadsOfAbsentItemAnswerDefaults) {
  AddLocal(kLocal);
  AddItem(kLocal, "/present", {.encrypt = true, .password = "pw"});
  for (const auto& [des, path] : {std::pair{kLocal, std::string("/absent")}, std::pair{std::string("/nodes"),
                                                                                       std::string("/present")}}) {
    SCOPED_TRACE(des + path);
    EXPECT_FALSE(BackupItemInfoReadUtil::ReadIsEnable(des, path));
    EXPECT_FALSE(BackupItemInfoReadUtil::ReadIsCompleted(des, path));
    EXPECT_FALSE(BackupItemInfoReadUtil::ReadIsEncrypted(des, path));
    EXPECT_FALSE(BackupItemInfoReadUtil::ReadIsFile(des, path));
    EXPECT_FALSE(BackupItemInfoReadUtil::ReadIsKeepDeleted(des, path));
    EXPECT_EQ(BackupItemInfoReadUtil::ReadIsKeepEditionCount(des, path), 0);
    EXPECT_EQ(BackupItemInfoReadUtil::ReadPassword(des, path), "");
    EXPECT_TRUE(BackupItemInfoReadUtil::ReadIncludeFilter(des, path).empty());
    // The config read answers a null pointer instead of an empty object, so callers must check it
    // before use.
    EXPECT_EQ(BackupItemInfoReadUtil::ReadConfigInfo(des, path), nullptr);
    EXPECT_TRUE(BackupItemInfoReadUtil::ReadContinuesList(des, path).empty());
    auto source = BackupItemInfoReadUtil::ReadRestoreSourceInfo(des, path);
    // The restore info repeats the requested ids even when nothing was found, so filled ids are no
    // sign that the item exists.
    EXPECT_EQ(source.DesItemID, des);
    EXPECT_EQ(source.SourcePath, path);
    EXPECT_EQ(source.Password, "");
  }
  // Writes on the absent item change nothing and create nothing.
  SetFlag(kLocal, "/absent", &TBackupItemSetIsCompletedInfo::SetIsCompleted, false);
  EXPECT_EQ(DesItemInfoReadUtil::ReadBackupList(kLocal), Paths{"/present"});
}

TEST_F(BackupModelTest, PasswordIsReadOnlyWhileEncryptedAndNeverGivenToRestore) {
  AddLocal(kLocal);
  AddItem(kLocal, "/p", {.encrypt = true, .password = "secret"});
  EXPECT_EQ(BackupItemInfoReadUtil::ReadPassword(kLocal, "/p"), "secret");
  auto source = BackupItemInfoReadUtil::ReadRestoreSourceInfo(kLocal, "/p");
  EXPECT_TRUE(source.IsEncrypted);
  // The restore source carries the encoded form of the password, not the plain text that
  // ReadPassword returns.
  EXPECT_EQ(source.Password, core::MyEncrypt::EncodeMD5String("secret"));
  EXPECT_EQ(source.PasswordHint, "hint");

  TBackupItemSetEncryptInfoInfo off(kLocal);
  off.SetBackupPath("/p");
  // A password is still passed while encryption is turned off, so the empty answer below comes
  // from the flag and not from a missing value.
  off.SetEncryptInfo(false, "secret", "");
  off.Update();
  EXPECT_EQ(BackupItemInfoReadUtil::ReadPassword(kLocal, "/p"), "");
}

// Reads must hand out copies, so that a caller may alter or keep them without the model changing
// underneath, and the reverse.
TEST_F(BackupModelTest, FilterAndConfigReadsAreCopies) {
  AddLocal(kLocal);
  AddItem(kLocal, "/p", {.auto_sync = true, .type = 3, .value = 2, .backup_now = true});
  for (auto [type, value] : {std::pair{"Mask", "*.doc"}, std::pair{"Path", "/p/x"}}) {
    TBackupItemIncludeFilterAddInfo add(kLocal);
    add.SetBackupPath("/p");
    add.SetFilterInfo(type, value);
    add.Update();
  }
  TBackupItemExcludeFilterAddInfo ex(kLocal);
  ex.SetBackupPath("/p");
  ex.SetFilterInfo("LargerThan", "1000");
  ex.Update();

  auto include = BackupItemInfoReadUtil::ReadIncludeFilter(kLocal, "/p");
  ASSERT_EQ(include.size(), 2u);
  // Filters keep the order they were added in: the mask first, then the path.
  EXPECT_EQ(include[1]->FilterType, "Path");
  EXPECT_EQ(include[1]->FilterStr, "/p/x");
  include.clear();  // the model keeps its own
  EXPECT_EQ(BackupItemInfoReadUtil::ReadIncludeFilter(kLocal, "/p").size(), 2u);

  auto config = BackupItemInfoReadUtil::ReadConfigInfo(kLocal, "/p");
  ASSERT_NE(config, nullptr);
  EXPECT_TRUE(config->IsBackupupNow);
  EXPECT_TRUE(config->IsAuctoSync);
  EXPECT_EQ(config->SyncTimeType, 3);
  EXPECT_EQ(config->SyncTimeValue, 2);
  // The 3 comes from the fixed deleted-file setting in AddItem.
  EXPECT_EQ(config->KeepEditionCount, 3);
  EXPECT_EQ(config->IncludeFilterList.size(), 2u);
  ASSERT_EQ(config->ExcludeFilterList.size(), 1u);
  EXPECT_EQ(config->ExcludeFilterList[0]->FilterStr, "1000");

  TBackupItemIncludeFilterClearInfo clear(kLocal);
  clear.SetBackupPath("/p");
  clear.Update();
  EXPECT_TRUE(BackupItemInfoReadUtil::ReadIncludeFilter(kLocal, "/p").empty());
  // The config was read before the clear and still holds both filters, so it does not share its
  // list with the model.
  EXPECT_EQ(config->IncludeFilterList.size(), 2u);
  // Clearing the include filters leaves the exclude filters alone.
  EXPECT_EQ(BackupItemInfoReadUtil::ReadExcludeFilter(kLocal, "/p").size(), 1u);
}

// Resume entries are keyed by file path within an item. The first mark of a file wins, so its size
// and time stay those of the version the transfer started with.
TEST_F(BackupModelTest, ResumeEntryKeepsFirstMarkAndGoesWithItsDestination) {
  AddLocal(kLocal);
  AddItem(kLocal, "/p");
  auto mark = [](const std::string& file, int64_t size, core::TDateTime time) {
    TBackupContinusAddInfo add(kLocal);
    add.SetBackupPath("/p");
    add.SetFilePath(file);
    add.SetFileInfo(size, time);
    add.Update();
  };
  mark("/p/a.bin", 10, kDay0);
  mark("/p/b.bin", 20, kDay0);
  mark("/p/a.bin", 99, kDay0 + 1);  // second mark of the same file: ignored

  auto list = BackupItemInfoReadUtil::ReadContinuesList(kLocal, "/p");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->FilePath, "/p/a.bin");
  // Still 10 and not 99: the repeated mark neither added an entry nor updated the old one.
  EXPECT_EQ(list[0]->FileSize, 10);
  EXPECT_EQ(list[0]->FileTime, kDay0);

  TBackupContinusRemoveInfo remove(kLocal);
  remove.SetBackupPath("/p");
  remove.SetFilePath("/p/a.bin");
  remove.Update();
  list = BackupItemInfoReadUtil::ReadContinuesList(kLocal, "/p");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->FilePath, "/p/b.bin");

  // Removing the destination takes its items and their resume entries along; re-adding the id
  // below must not bring them back.
  TDesItemRemoveInfo(kLocal).Update();
  EXPECT_TRUE(BackupItemInfoReadUtil::ReadContinuesList(kLocal, "/p").empty());
  EXPECT_EQ(DesItemInfoReadUtil::ReadLocalItemCount(), 0);
  AddLocal(kLocal);  // a new destination of that id starts empty
  EXPECT_EQ(DesItemInfoReadUtil::ReadBackupList(kLocal), Paths{});
}

// Setting extensions replaces the whole list, so the second call leaves "txt" alone instead of
// appending it to "doc" and "jpg".
TEST_F(BackupModelTest, ItemRemovalAndExtensionListReplace) {
  AddLocal(kLocal);
  AddItem(kLocal, "/a");
  AddItem(kLocal, "/b");
  TBackupItemFileExtSetInfo ext(kLocal);
  ext.SetBackupPath("/a");
  ext.SetNewFileExtList({"doc", "jpg"});
  ext.Update();
  {
    TBackupItemFileExtSetInfo again(kLocal);
    again.SetBackupPath("/a");
    again.SetNewFileExtList({"txt"});
    again.Update();
  }
  // Reads the model directly, without EnterData, which is fine while no other thread is running.
  // Index 0 is /a, the first item added, so this check has to come before the removal.
  EXPECT_EQ(MyBackupInfo->DesItemList[0]->BackupItemList[0]->FileExtList, Paths{"txt"});

  TBackupItemRemoveInfo remove(kLocal);
  remove.SetBackupPath("/a");
  remove.Update();
  EXPECT_EQ(DesItemInfoReadUtil::ReadBackupList(kLocal), Paths{"/b"});
}

TEST_F(BackupModelTest, SpeedLimitIsStoredWhole) {
  TBackupSpeedLimitInfo limit;
  limit.SetIsLimit(true);
  // The value comes first and the type second, as the two reads below confirm.
  limit.SetLimitInfo(5, 1);
  limit.Update();
  EXPECT_TRUE(MyBackupInfo->BackupSpeedInfo->IsLimit);
  EXPECT_EQ(MyBackupInfo->BackupSpeedInfo->LimitValue, 5);
  EXPECT_EQ(MyBackupInfo->BackupSpeedInfo->LimitType, 1);
}

// Writes, reads and the second FreeMyBackupInfo in TearDown must all cope with a model that is
// already gone. Lists then come back empty and flags false.
TEST_F(BackupModelTest, WithoutModelWritesAndReadsAreHarmless) {
  FreeMyBackupInfo();
  AddLocal(kLocal);
  AddItem(kLocal, "/a");
  TBackupSpeedLimitInfo().Update();
  EXPECT_EQ(DesItemInfoReadUtil::ReadLocaDesList(), Paths{});
  EXPECT_FALSE(BackupItemInfoReadUtil::ReadIsEnable(kLocal, "/a"));
  EXPECT_TRUE(BackupItemInfoReadUtil::ReadLocalIncompletedList().empty());
}

// Each thread works on its own "/t<n>/" paths, so the final state does not depend on timing even
// though all of them change the same destination's item list.
TEST_F(BackupModelTest, ConcurrentWritersAndReadersKeepTheModelWhole) {
  AddLocal(kLocal);
  constexpr int kThreads = 4, kItems = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kItems; ++i) {
        std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        AddItem(kLocal, path, {.completed = false});
        TBackupItemSetAddCompletedSpaceInfo add(kLocal);
        add.SetBackupPath(path);
        add.SetAddCompletedSpace(1);
        // The item starts with sizes 0 and 0, so adding 1 leaves completed space above the item
        // size.
        add.Update();
        (void)BackupItemInfoReadUtil::ReadLocalIncompletedList();
        // Odd items are removed right away, so list reads in other threads overlap with both adds
        // and removals.
        if (i % 2) {
          TBackupItemRemoveInfo remove(kLocal);
          remove.SetBackupPath(path);
          remove.Update();
        }
      }
    });
  }
  // All writers must have ended before the totals are checked.
  for (auto& th : threads) th.join();
  // Half of each thread's 200 items remain, so 4 x 200 / 2 = 400. A lost add or removal would
  // change the count.
  EXPECT_EQ(DesItemInfoReadUtil::ReadLocalItemCount(), kThreads * kItems / 2);
  // Item 0 has an even index and survives. Its flag is false, yet it reads completed because only
  // the sizes count.
  EXPECT_TRUE(BackupItemInfoReadUtil::ReadIsCompleted(kLocal, "/t3/0"));  // 1 >= 0
}

}  // namespace
}  // namespace stow::backup
