// The transfer notice: contents per kind, one notice at a time, and the mouse holding it.
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <thread>

#include "tests/ui/offscreen_app.h"
#include "ui/widgets/popups.h"

namespace stow::ui {
namespace {

// Shows transfer notices on one TfrmHint per test and reads the labels, buttons and close timer
// back, finding the labels by object name. The same window is filled again and again, so each
// check also shows that the notice before it was overwritten. The second test follows the timer: a
// new notice starts it, the mouse entering stops it, leaving starts it again, and its end hides
// the window.
QString Label(const TfrmHint& h, const char* name) { return h.findChild<QLabel*>(name)->text(); }

TEST(TfrmHint, KindsFillTitleDestinationAndButtons) {
  test::OffscreenApp();
  TfrmHint hint;
  EXPECT_EQ(hint.size(), QSize(263, 112));
  // The path ends in a slash, yet the name shown is photos, not an empty string.
  hint.ShowRestoring({"", "/home/u/photos/", "pc1", /*IsFile=*/false});
  EXPECT_EQ(Label(hint, "lbTitle"), "File Restoring");
  EXPECT_EQ(Label(hint, "lbFileName"), "File Name: photos");
  EXPECT_EQ(Label(hint, "lbDestination"), "Restore From: pc1");
  EXPECT_FALSE(hint.findChild<QToolButton*>("tbtnRun")->isEnabled());
  EXPECT_TRUE(hint.findChild<QToolButton*>("tbtnExplorer")->isEnabled());

  hint.ShowBackupCompleted({"", "/home/u/a.txt", "/backup", true});
  EXPECT_EQ(Label(hint, "lbTitle"), "Backup File Completed");
  EXPECT_EQ(Label(hint, "lbDestination"), "Backup To: /backup");
  EXPECT_TRUE(hint.findChild<QToolButton*>("tbtnRun")->isEnabled());
  hint.ShowRestoreCompelted({"", "/x/b.txt", "pc2", true});
  EXPECT_EQ(Label(hint, "lbTitle"), "Restore File Completed");
  // ShowHint takes the kind from the first field, which the calls above leave empty because their
  // method already fixes it.
  hint.ShowHint({HintType::kBackuping, "/x/c.txt", "pc3", true});
  EXPECT_EQ(Label(hint, "lbTitle"), "File Backuping");
}

TEST(TfrmHint, ANewerNoticeReplacesTheOlderAndTheMouseHoldsIt) {
  test::OffscreenApp();
  TfrmHint hint;
  EXPECT_EQ(hint.CloseTimer()->interval(), 8000);
  // The time is given in seconds and kept in milliseconds: 3 becomes 3000.
  hint.SetShowHintTime(3);
  EXPECT_EQ(hint.CloseTimer()->interval(), 3000);

  hint.ShowRestoring({"", "/a/first.txt", "pc1", true});
  hint.CloseTimer()->stop();  // as if most of its time had passed
  hint.ShowRestoring({"", "/a/second.txt", "pc1", true});
  EXPECT_EQ(hint.FilePath(), "/a/second.txt");
  EXPECT_EQ(Label(hint, "lbFileName"), "File Name: second.txt");
  EXPECT_TRUE(hint.isVisible());
  EXPECT_TRUE(hint.CloseTimer()->isActive());

  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  // sendEvent delivers before it returns, so the timer can be checked on the next line without
  // running the event loop.
  QCoreApplication::sendEvent(&hint, &enter);
  EXPECT_FALSE(hint.CloseTimer()->isActive());
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&hint, &leave);
  EXPECT_TRUE(hint.CloseTimer()->isActive());
  EXPECT_EQ(hint.CloseTimer()->interval(), 3000);

  // Its time up, the notice closes.
  hint.CloseTimer()->start(1);
  // The timer fires only while events are processed. The loop ends as soon as the notice hides and
  // gives up after 200 rounds of 5 ms, about a second.
  for (int i = 0; i < 200 && hint.isVisible(); ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(hint.isVisible());
}

}  // namespace
}  // namespace stow::ui
