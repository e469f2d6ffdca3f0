// The backup notice: its two heights, the file list, the close time held by the mouse, and
// "Show Logs".
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>

#include "tests/ui/offscreen_app.h"
#include "ui/widgets/backup_hint.h"

namespace stow::ui {
namespace {

void EnsureApp() { test::OffscreenApp(); }

TEST(BackupHintDialog, CompletedNoticeIs80HighWithoutFilesAnd180WithThem) {
  EnsureApp();
  TfrmBackupHint hint;
  auto* files = hint.findChild<QWidget*>("plBackupFiles");
  auto* count = hint.findChild<QLabel*>("lbBackupFiles");
  ASSERT_TRUE(files && count);

  hint.ShowBackupCompleted({"D1", "/data/docs", "/backup", 0, {}});
  EXPECT_EQ(hint.height(), 80);
  EXPECT_FALSE(files->isVisible());

  hint.ShowBackupCompleted({"D2", "/data/pics", "/backup", 2, {"/data/pics/a.jpg", "/data/pics/b.jpg"}});
  EXPECT_EQ(hint.height(), 180);
  EXPECT_EQ(hint.width(), 245);
  EXPECT_TRUE(files->isVisible());
  EXPECT_EQ(count->text(), "2 files has been backed up");
  ASSERT_EQ(hint.FileList()->count(), 2);
  EXPECT_EQ(hint.FileList()->item(0)->text(), "a.jpg");
  EXPECT_EQ(hint.FileList()->item(1)->toolTip(), "/data/pics/b.jpg");
  EXPECT_EQ(hint.findChild<QLabel*>("lbFileName")->text(), "pics");

  hint.ShowBackuping("/data/x.txt", "/backup");
  EXPECT_EQ(hint.height(), 80);
  EXPECT_FALSE(files->isVisible());

  std::string log;
  hint.ShowLog = [&](const std::string& des, const std::string& path) { log = des + "|" + path; };
  hint.findChild<QPushButton*>("btnShowLog")->click();
  EXPECT_EQ(log, "D2|/data/pics");  // the item of the last completed notice
  hint.close();
}

TEST(BackupHintDialog, MouseOverTheListHoldsTheNoticeOpenAndANewNoticeKeepsTheTime) {
  EnsureApp();
  TfrmBackupHint hint;
  hint.ShowBackupCompleted({"D", "/p", "/b", 1, {"/p/f"}});
  QTimer* timer = hint.CloseTimer();
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 10000);

  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(hint.FileList(), &enter);
  EXPECT_FALSE(timer->isActive());
  // A notice that arrives meanwhile does not start the time while the mouse stays.
  hint.ShowBackupCompleted({"D", "/p", "/b", 1, {"/p/g"}});
  EXPECT_FALSE(timer->isActive());
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(hint.FileList(), &leave);
  EXPECT_TRUE(timer->isActive());

  // The time runs out: the notice closes.
  QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
  EXPECT_FALSE(hint.isVisible());
}

}  // namespace
}  // namespace stow::ui
