// The main window's state rules and its faces, without a display.
#include <string>

#include <gtest/gtest.h>

#include "core/system_integration.h"
#include "support/queue_fixture.h"
#include "faces/backup_run_faces.h"
#include "faces/main_faces.h"

namespace stow::test {
namespace {

// The views tested here are shared objects reached through functions, so state would leak from one
// test to the next. Restore runs before and after each test for that reason.
class MainFacesTest : public ::testing::Test {
 protected:
  void SetUp() override { Restore(); }
  void TearDown() override { Restore(); }
  // Take throws away popups still queued. OnChange is cleared because a test may have set a
  // callback that captures one of its own local variables.
  static void Restore() {
    ui::MainWindowState() = ui::TMainWindowState();
    ui::HintPopupView().Take();
    ui::HintPopupView().OnChange = nullptr;
    ui::FormLogView().Clear();
  }
};

TEST_F(MainFacesTest, PopupsAndCloseFollowTheWindowAndTheTray) {
  // Exiting beats everything for close; otherwise a tray means hide and no tray means minimise. In
  // these rows a minimised window shows popups even while exiting, but a hidden one needs the tray
  // and must not be exiting.
  struct {
    bool tray, hidden, minimized, exiting;
    bool show_hint;
    ui::TCloseAction close;
  } rows[] = {
      {true, false, false, false, false, ui::TCloseAction::kHide},     // on screen
      {true, true, false, false, true, ui::TCloseAction::kHide},       // in the tray
      {true, true, false, true, false, ui::TCloseAction::kClose},      // exiting
      {true, false, true, false, true, ui::TCloseAction::kHide},       // minimised
      {false, false, false, false, false, ui::TCloseAction::kMinimize},
      {false, true, false, false, false, ui::TCloseAction::kMinimize},  // no tray: hidden is not enough
      {false, false, true, false, true, ui::TCloseAction::kMinimize},
      {false, false, true, true, true, ui::TCloseAction::kClose},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.tray << r.hidden << r.minimized << r.exiting);
    ui::TMainWindowState s;
    s.HasTray = r.tray;
    s.IsHideForm = r.hidden;
    s.IsMinimized = r.minimized;
    s.IsExiting = r.exiting;
    EXPECT_EQ(s.getIsShowHint(), r.show_hint);
    EXPECT_EQ(s.getCloseAction(), r.close);
    EXPECT_EQ(s.getStartHiddenHides(), r.tray);
  }
}

TEST_F(MainFacesTest, SavedIndexesOutOfRangeGiveTheFirst) {
  ui::TMainWindowState s;
  EXPECT_EQ(s.EnterMainPage(1), 1);
  // An index outside the range falls back to the first page, not to the nearest: 5 gives 0, and so
  // does BoundIndex(3, 3), as three entries end at index 2.
  EXPECT_EQ(s.EnterMainPage(5), 0);
  EXPECT_EQ(s.EnterMainPage(-1), 0);
  EXPECT_EQ(ui::BoundIndex(2, 3), 2);
  EXPECT_EQ(ui::BoundIndex(3, 3), 0);

  // Restoring from the backup log switches the main window to its restore page.
  ui::TLogFileStartRestore().Update();
  EXPECT_EQ(ui::MainWindowState().ActivePage, 1);
}

TEST_F(MainFacesTest, PopupFaceShowsOnlyKnownTypesWhileTheWindowIsAway) {
  int changes = 0;
  ui::HintPopupView().OnChange = [&] { ++changes; };
  auto queue = [](const std::string& type) {
    ui::TShowHintWriteFace face("/a.txt", "Office");
    face.SetHintType(type);
    face.SetIsFile(true);
    face.Update();
  };
  queue(ui::HintType::kBackuping);  // the window is on screen
  EXPECT_TRUE(ui::HintPopupView().Take().empty());

  ui::MainWindowState().IsMinimized = true;
  for (const char* type : {"Backuping", "BackupCompeted", "Restoring", "RestoreCompleted", "Other"}) queue(type);
  auto shown = ui::HintPopupView().Take();
  // Five types were queued and "Other" was dropped. The popup refused while the window was on
  // screen is not kept for later, and OnChange ran only for the four accepted.
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[3].HintType, "RestoreCompleted");
  EXPECT_EQ(shown[0].FileName, "/a.txt");
  EXPECT_EQ(shown[0].Destination, "Office");
  EXPECT_TRUE(shown[0].IsFile);
  EXPECT_EQ(changes, 4);

  // The setting is in seconds and the view answers in milliseconds.
  ui::TShowHintTimeSetFace(10).Update();
  EXPECT_EQ(ui::HintPopupView().getShowHintTimeMs(), 10000);
}

TEST_F(MainFacesTest, RestorePopupsAreQueuedOnlyWhenTheirSettingIsOn) {
  QueueFixture queues;
  core::THintSettingInfo settings;
  // The global pointer refers to a local variable, so it is set back to null before the test ends.
  core::HintSettingInfo = &settings;
  ui::MainWindowState().IsMinimized = true;
  ui::MyHintAppApi::ShowRestoring("/a/notes.txt", "My Computer", true);
  ui::MyHintAppApi::ShowRestoreCompelted("/a/notes.txt", "My Computer", true);
  settings.IsShowRestoring = false;
  ui::MyHintAppApi::ShowRestoring("/a/off.txt", "My Computer", true);
  // These calls queue their faces, so the queue has to be run through before the view is read.
  // "/a/off.txt" was refused by its setting and must not appear.
  ASSERT_TRUE(FlushFaces());
  core::HintSettingInfo = nullptr;
  auto shown = ui::HintPopupView().Take();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].HintType, ui::HintType::kRestoring);
  EXPECT_EQ(shown[1].HintType, ui::HintType::kRestoreCompleted);
  EXPECT_EQ(shown[1].FileName, "/a/notes.txt");
}

TEST_F(MainFacesTest, BackupPopupsWaitForTheWindowToBeAway) {
  // Restore does not touch this view, so leftovers are taken out here.
  ui::BackupHintView().Take();
  ui::TFrmBackupingHintFace("/src", "/des").Update();
  ui::TFrmBackupCompletedHintFace("/des", "/src").Update();
  EXPECT_TRUE(ui::BackupHintView().Take().empty());
  ui::MainWindowState().IsHideForm = true;
  ui::TFrmBackupingHintFace("/src", "/des").Update();
  ui::TFrmBackupCompletedHintFace("/des", "/src").Update();
  EXPECT_EQ(ui::BackupHintView().Take().size(), 2u);
  // IsHideForm is still set, so exiting alone is what stops this popup.
  ui::MainWindowState().IsExiting = true;
  ui::TFrmBackupingHintFace("/src", "/des").Update();
  EXPECT_TRUE(ui::BackupHintView().Take().empty());
}

TEST_F(MainFacesTest, LogClearsOnlyOnceItHoldsMoreThanAThousandLines) {
  for (int i = 0; i < 1000; ++i) ui::TFormLogAddFace("line " + std::to_string(i)).Update();
  // The limit is checked before adding: with 1000 lines held this one still goes in. The next call
  // finds 1001, clears the log and then adds its own line, leaving one.
  ui::TFormLogAddFace("1001st").Update();
  EXPECT_EQ(ui::FormLogView().getLines().size(), 1001u);
  ui::TFormLogAddFace("after").Update();
  ASSERT_EQ(ui::FormLogView().getLines().size(), 1u);
  EXPECT_EQ(ui::FormLogView().getLines()[0], "after");
}

}  // namespace
}  // namespace stow::test
