/*
 * Checks the path of backup logs from the stored document to the log window, along with the status
 * texts, tray popups and extension list that travel the same queues. Changes are queued, so a test
 * must flush the document queue before it refreshes the window or reads the stored state, and
 * flush the face queue before it looks at a view. The window is a snapshot: it follows the stored
 * logs only when it is refreshed.
 */
#include "backup/backup_log.h"

#include <gtest/gtest.h>

#include "backup/backup_item_api.h"
#include "backup/backup_model.h"
#include "backup/engine_test_util.h"
#include "core/xml_state.h"
#include "faces/backup_run_faces.h"

namespace stow::backup {
namespace {

namespace X = core::MyXmlUtil;

// Starts each test with one local destination, "/des", holding one item, "/src", and frees the
// model afterwards. The other helpers assume this pair.
class BackupLogTest : public ::testing::Test {
 protected:
  BackupLogTest() {
    CreateMyBackupInfo();
    DesItemUserApi::AddLocalItem("/des");
    BackupItemUserApi::AddItem("/des", "/src", core::TBackupConfigInfo{});
    // The tests read and change the document on this thread: nothing may be pending.
    EXPECT_TRUE(test::FlushXml());
    EXPECT_TRUE(test::FlushFaces());
  }
  ~BackupLogTest() override { FreeMyBackupInfo(); }

  // |day| is a whole date that groups the rows. The backup time is set a quarter day later, at
  // 06:00, so a test can tell it from the date and from the file's own time.
  void AddCompleted(double day, const std::string& path, double file_time = 40000.5) {
    TBackupLogAddParams p;
    p.DesItemID = "/des";
    p.SourcePath = "/src";
    p.FilePath = path;
    p.BackupDate = day;
    p.FileTime = file_time;
    p.BackupTime = day + 0.25;
    p.ErrorStr = "ignored";
    BackupLogApi::AddCompleted(p);
  }

  // Rows as "date:count" and "  path" lines, in window order.
  std::vector<std::string> Window() {
    std::vector<std::string> rows;
    for (const auto& d : ui::frmBackupLog().getCompletedList()) {
      // The cast drops any fraction, so day 45000 prints as "45000:" followed by the count text.
      rows.push_back(std::to_string(static_cast<int>(d.BackupDate)) + ":" + d.ShowCount);
      for (const auto& f : d.FileList) rows.push_back("  " + f.FilePath);
    }
    for (const auto& p : ui::frmBackupLog().getIncompletedList()) rows.push_back("x " + p);
    return rows;
  }

  // Members are built before the constructor body and destroyed after the destructor body, so the
  // queues exist for the first flush and outlast the model.
  test::QueueFixture queues;
};

// Entries go in oldest first, and each list must come out reversed: day 45001 before 45000, b
// before a, and y before x.
TEST_F(BackupLogTest, RefreshShowsNewestDatesAndFilesFirst) {
  AddCompleted(45000, "/src/a");
  AddCompleted(45000, "/src/b");
  AddCompleted(45001, "/src/c");
  BackupLogApi::AddIncompleted("/des", "/src", "/src/x");
  BackupLogApi::AddIncompleted("/des", "/src", "/src/y");
  ASSERT_TRUE(test::FlushXml());
  BackupLogApi::RefreshLogFace("/des", "/src");
  EXPECT_EQ(Window(), (std::vector<std::string>{"45001:1 files", "  /src/c", "45000:2 files", "  /src/b", "  /src/a",
                                                "x /src/y", "x /src/x"}));
  auto dates = ui::frmBackupLog().getCompletedList();
  // dates[1] is day 45000 and its first row is /src/b, so the backup time is 45000 + 0.25.
  EXPECT_DOUBLE_EQ(dates[1].FileList[0].FileTime, 40000.5);
  EXPECT_DOUBLE_EQ(dates[1].FileList[0].BackupTime, 45000.25);
}

TEST_F(BackupLogTest, DateHoldingFewerEntriesThanItsCountEndsWithMoreRow) {
  // 101 files on one day: the document keeps fewer entries than it counts.
  for (int i = 0; i < 101; ++i) AddCompleted(45000, "/src/f" + std::to_string(i));
  AddCompleted(45001, "/src/g");
  ASSERT_TRUE(test::FlushXml());
  BackupLogApi::RefreshLogFace("/des", "/src");
  auto dates = ui::frmBackupLog().getCompletedList();
  ASSERT_EQ(dates.size(), 2u);
  EXPECT_FALSE(dates[0].FileList.back().IsMore) << "count equals entries: no extra row";
  EXPECT_EQ(dates[1].FileCount, 101);
  // 101 stored entries plus the extra row would make 102, so fewer than 102 rows means that at
  // least one entry was dropped.
  ASSERT_LT(dates[1].FileList.size(), 102u);
  EXPECT_TRUE(dates[1].FileList.back().IsMore);
  EXPECT_EQ(dates[1].FileList.back().FilePath, "...");
  // Only the newest date opens expanded; the older one starts collapsed.
  EXPECT_FALSE(dates[1].IsExpanded);
  EXPECT_TRUE(dates[0].IsExpanded);
}

// Covers an item with no logs, an unknown source and an unknown destination. Stale rows are
// planted before each refresh, so an early return that skipped the clearing would show.
TEST_F(BackupLogTest, ItemWithoutLogsOrUnknownItemEmptiesTheWindow) {
  for (const auto& [des, src] : std::vector<std::pair<std::string, std::string>>{{"/des", "/src"}, {"/des", "/none"},
                                                                                    {"/other", "/src"}}) {
    ui::frmBackupLog().AddCompletedDate(1, 1);
    ui::frmBackupLog().AddIncompleted("stale");
    BackupLogApi::RefreshLogFace(des, src);
    EXPECT_TRUE(Window().empty()) << des << " " << src;
  }
}

TEST_F(BackupLogTest, ClearingEmptiesTheStoredLogsButNotAnOpenWindow) {
  AddCompleted(45000, "/src/a");
  BackupLogApi::AddIncompleted("/des", "/src", "/src/x");
  ASSERT_TRUE(test::FlushXml());
  BackupLogApi::RefreshLogFace("/des", "/src");
  BackupLogApi::ClearCompleted("/des", "/src");
  BackupLogApi::ClearIncompleted("/des", "/src");
  ASSERT_TRUE(test::FlushXml());
  // The three rows left are the date line, /src/a and the incomplete /src/x; the clear calls
  // changed the document only.
  EXPECT_EQ(Window().size(), 3u);
  BackupLogApi::RefreshLogFace("/des", "/src");
  EXPECT_TRUE(Window().empty());
}

TEST_F(BackupLogTest, StatusFacesAndPopupsReachTheirViews) {
  test::WindowInTray in_tray;
  // Empties hints left by earlier tests, so the count of two below covers this test alone.
  ui::BackupHintView().Take();
  BackupLogAppApi::StartLoading();
  BackupLogAppApi::CloudPcBusy();
  ASSERT_TRUE(test::FlushFaces());
  EXPECT_TRUE(ui::frmBackupLog().getIsLoading());
  // The busy report changes the status text but leaves the loading state on; only StopLoading ends
  // it.
  EXPECT_EQ(ui::frmBackupLog().getStatusText(), "Backup Destination PC Busy");
  BackupLogAppApi::StopLoading();
  BackupLogAppApi::FileNotExist();
  ASSERT_TRUE(test::FlushFaces());
  EXPECT_FALSE(ui::frmBackupLog().getIsLoading());
  EXPECT_EQ(ui::frmBackupLog().getStatusText(), "Backup file not exist");

  BackupHintAppApi::ShowBackuping("/src", "/des");
  TCompletedHintParams done;
  done.DesItemID = "/des";
  done.BackupPath = "/src";
  done.BackupTo = "/des";
  done.TotalBackup = 2;
  done.BackupFileList = {"/src/a", "/src/b"};
  BackupHintAppApi::ShowBackupCompleted(done);
  done.BackupFileList.clear();  // the popup kept its own copy
  ASSERT_TRUE(test::FlushFaces());
  auto hints = ui::BackupHintView().Take();
  ASSERT_EQ(hints.size(), 2u);
  EXPECT_FALSE(hints[0].IsCompleted);
  EXPECT_EQ(hints[1].TotalBackup, 2);
  EXPECT_EQ(hints[1].BackupFileList, (std::vector<std::string>{"/src/a", "/src/b"}));
}

// Copies the list of the first item of the first destination, the pair the fixture adds. The copy
// is made between EnterData and LeaveData, so callers compare it after leaving the model.
std::vector<std::string> ModelExtList() {
  MyBackupInfo->EnterData();
  std::vector<std::string> out = MyBackupInfo->DesItemList.at(0)->BackupItemList.at(0)->FileExtList;
  MyBackupInfo->LeaveData();
  return out;
}

TEST_F(BackupLogTest, ExtensionListIsReplacedAndAnEmptyListEmptiesIt) {
  std::vector<std::string> list = {".txt", ".jpg"};
  BackupItemUserApi::SetFileExtList("/des", "/src", list);
  // Clearing the caller's list before the flush shows that the queued change holds its own copy.
  list.clear();
  ASSERT_TRUE(test::FlushXml());
  EXPECT_EQ(ModelExtList(), (std::vector<std::string>{".txt", ".jpg"}));
  // The node is a handle into the live document and is used again after the second change, so
  // replacing the list must keep the item's node in place.
  pugi::xml_node item = X::getRoot().child("mbif").child("dil").first_child().child("bil").first_child();
  EXPECT_EQ(std::distance(item.child("fel").begin(), item.child("fel").end()), 2);

  BackupItemUserApi::SetFileExtList("/des", "/src", {});
  ASSERT_TRUE(test::FlushXml());
  EXPECT_TRUE(ModelExtList().empty());
  EXPECT_EQ(std::distance(item.child("fel").begin(), item.child("fel").end()), 0);
}

}  // namespace
}  // namespace stow::backup
