// The main window: its settings, hiding without a tray, the exit question, About, and
// dropped files.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/app_data.h"
#include "core/ini_file.h"
#include "core/stowhaven.h"
#include "core/system_integration.h"
#include "server/server_window_rules.h"
#include "support/test_support.h"
#include "tests/ui/offscreen_app.h"
#include "ui/widgets/about.h"
#include "faces/backup_faces.h"
#include "faces/backup_run_faces.h"
#include "faces/backup_tree.h"
#include "faces/des_filter.h"
#include "faces/main_faces.h"
#include "faces/network_view.h"
#include "faces/restore_page.h"
#include "ui/widgets/backup_commands.h"
#include "ui/widgets/backup_hint.h"
#include "ui/widgets/backup_page.h"
#include "ui/widgets/des_filter_dialog.h"
#include "ui/widgets/filter_dialogs.h"
#include "ui/widgets/restore_page.h"
#include "ui/widgets/restore_pc_filter_dialog.h"
#include "ui/widgets/forms.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/popups.h"
#include "ui/widgets/window_base.h"
#include "ui/widgets/window_hooks.h"

namespace stow::ui {
namespace {

// Drives the main window and its companion dialogs and checks what settings, faces and user
// actions leave in them. Each test calls OffscreenApp before it makes a widget, and most keep a
// DataDir, whose temporary directory is set as STOWHAVEN_DATA_DIR, so that settings are read and
// written there. Faces and views are not handed the window: they reach it through shared objects
// such as BackupPage(), NetworkView() and WindowHooks(). These outlive a single test, so several
// tests reset them before or after use.
struct DataDir {
  // Declared before env because env is built from its path. Members are destroyed in reverse
  // order, so env goes first and the directory after it.
  stow::test::TempDir dir;
  stow::test::ScopedEnv env{"STOWHAVEN_DATA_DIR", dir.path()};
  std::string Ini() const { return core::MyIniFile::getIniFilePath(); }
};

// Three windows are built in turn over one settings file: the first saves, the second must read
// the same values back, and the third meets numbers written straight into the file. The inner
// blocks end each window or file object before the next one opens the file.
TEST(MainWindow, SettingsRoundTripAndBoundedIndexes) {
  test::OffscreenApp();
  DataDir data;
  {
    TfrmMainForm form(nullptr, true);
    // No saved values: backup page, "Online Computers", "All Backup Files".
    EXPECT_EQ(form.MainPage(), 0);
    EXPECT_EQ(form.BackupPcFilter(), 0);
    EXPECT_EQ(form.RestorePcFilter(), 2);
    form.EnterMainPage(1);
    form.SetBackupPcFilter(2);
    form.SetRestorePcFilter(1);
    // Saved by an explicit call, so the second window's values do not depend on what happens when
    // this one is destroyed.
    form.SaveIni();
  }
  {
    TfrmMainForm form(nullptr, true);
    EXPECT_EQ(form.MainPage(), 1);
    EXPECT_EQ(form.BackupPcFilter(), 2);
    EXPECT_EQ(form.RestorePcFilter(), 1);
  }
  {
    core::TIniFile ini(data.Ini());
    // Three numbers outside the choices: 5 is far past the pages 0 and 1, -3 lies below the range,
    // and 3 is one more than the restore choice 2 that was valid above.
    ini.WriteInteger("frmMainForm", "PcMain", 5);
    ini.WriteInteger("frmMainForm", "pmBackupPcFilter", -3);
    ini.WriteInteger("frmMainForm", "pmRestorePcFilter", 3);
  }
  TfrmMainForm form(nullptr, true);
  EXPECT_EQ(form.MainPage(), 0);
  EXPECT_EQ(form.BackupPcFilter(), 0);
  // A bad number falls back to 0, not to the value used when nothing is saved, which for this
  // filter was 2.
  EXPECT_EQ(form.RestorePcFilter(), 0);
  // The button has to follow the corrected page as well, not the 5 found in the file.
  EXPECT_TRUE(form.findChild<QAction*>("tbtnBackupPage")->isChecked());
}

// Captions of the columns narrower than their caption or than a shown cell.
QStringList CutColumns(QTreeView* tree) {
  QCoreApplication::processEvents();  // the fitting runs once per batch of changes
  QStringList cut;
  const int count = tree->model()->columnCount();
  for (int c = 0; c < count; ++c) {
    // A stretched last column takes whatever space is left, so its width says nothing about its
    // contents.
    if (c == count - 1 && tree->header()->stretchLastSection()) continue;
    const int width = tree->columnWidth(c);
    tree->resizeColumnToContents(c);  // what the caption and the shown cells need
    // A column 80 pixels wide whose contents need 95 is reported by its caption; one that is 120
    // wide for the same contents is not.
    if (width < tree->columnWidth(c)) cut << tree->model()->headerData(c, Qt::Horizontal).toString();
    // Puts the width back, so the check leaves the tree as it found it and can run again on the
    // same tree, as it does below.
    tree->setColumnWidth(c, width);
  }
  return cut;
}

// Rows with long paths are added through faces, then CutColumns must return an empty list. On a
// failure the printed list names the columns that are too narrow.
TEST(MainWindow, ColumnsFitTheirCaptionsAndTheirRows) {
  test::OffscreenApp();
  DataDir data;
  TfrmMainForm form(nullptr, true);
  TDesItemAddLocalFace des("/media/a-rather-long-destination-folder-name/with/several/levels/of/folders");
  des.Update();
  TBackupItemAddFace item("/media/a-rather-long-destination-folder-name/with/several/levels/of/folders");
  item.SetBackupPath("/home/someone/Documents/a folder whose name is long enough to be cut/report.txt");
  item.Update();
  EXPECT_EQ(CutColumns(form.BackupPageWidget()->VstBackup()), QStringList());
  EXPECT_EQ(CutColumns(form.RestorePageWidget()->vstRestoreShow()), QStringList());
  EXPECT_EQ(CutColumns(form.RestorePageWidget()->vstRestoreDown()), QStringList());
  // The columns are swapped while the long rows are still in the tree, so the new set has to be
  // fitted to cells that already exist.
  form.BackupPageWidget()->SetColumns(server::ServerBackupColumns());
  EXPECT_EQ(CutColumns(form.BackupPageWidget()->VstBackup()), QStringList()) << "the server's columns";
  // Empties the shared page here, as the rest of the test works on a separate dialog.
  BackupPage().Reset();

  // "Files Select": names of the second level show whole once unfolded.
  stow::test::TempDir dir;
  const std::string deep = dir.Sub("first level/a second level folder with a long name/third");
  std::filesystem::create_directories(deep);
  stow::test::WriteFile(deep + "/a file with a long name deep down.txt", "x");
  TfrmFileSelect select;
  select.AddRootFolder({dir.Sub("first level")}, {});
  auto* tree = select.findChild<QTreeView*>("vstSelectPath");
  // Rows inside a folded branch are not measured, so without this the deep names would not be
  // tested.
  tree->expandAll();
  EXPECT_EQ(CutColumns(tree), QStringList());
}

TEST(MainWindow, CheckForUpdatesAnswersInAMessageAndCouldNotCheckIsItsOwnAnswer) {
  test::OffscreenApp();
  DataDir data;
  stow::test::ScopedEnv no_web{"STOWHAVEN_WEB_ROOT", ""};  // nothing to ask: no check possible
  TfrmMainForm form(nullptr, true);
  std::vector<QString> answers;
  // Records the text instead of showing it. It is set before the action is triggered, since the
  // answer may come at any time after that.
  form.ShowUpdateAnswer = [&](const QString& text) { answers.push_back(text); };
  form.findChild<QAction*>("Upgrade1")->trigger();
  // Keeps events running for up to 30 seconds and stops as soon as an answer arrives. It is an
  // ASSERT because the next line reads answers[0], which an empty vector does not have.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.empty(); }, 30000));
  EXPECT_TRUE(answers[0].startsWith("Could not check for updates")) << answers[0].toStdString();

  // The answer depends on the result alone. With the first flag false it is "Could not check";
  // with only the first true it starts with the program's name; with both true it names the newer
  // version, here 9.9.
  const struct {
    core::UpdateCheckResult result;
    const char* starts;
  } cases[] = {{{false, false, ""}, "Could not check"},
               {{true, false, "1.0"}, "Stowhaven"},
               {{true, true, "9.9"}, "A newer version (9.9) is available"}};
  for (const auto& c : cases)
    EXPECT_TRUE(TfrmMainForm::getUpdateAnswer(c.result, "Stowhaven Client").startsWith(c.starts)) << c.starts;
  // The table checks only how each text starts. The ending is what tells the user that nothing
  // needs updating.
  EXPECT_TRUE(TfrmMainForm::getUpdateAnswer({true, false, "1.0"}, "Stowhaven Client").endsWith("is up to date."));
}

TEST(MainWindow, SpeedFacesWriteTheStatusBar) {
  test::OffscreenApp();
  DataDir data;
  TfrmMainForm form(nullptr, true);
  // The faces are given no window, so the form has to exist before Update runs for the text to
  // arrive in its status bar.
  TUpSpeedChangeInfo("12 KB / S").Update();
  TDownSpeedChangeInfo("3 MB / S").Update();
  EXPECT_EQ(form.StatusPanel("sbUpSpeed")->text(), "12 KB / S");
  EXPECT_EQ(form.StatusPanel("sbDownSpeed")->text(), "3 MB / S");
}

TEST(MainWindow, ARestoreStartedFromTheBackupLogShowsTheRestorePage) {
  test::OffscreenApp();
  DataDir data;
  TfrmMainForm form(nullptr, true);
  ASSERT_EQ(form.MainPage(), 0);
  // No button is clicked here. The face alone changes the page, and the checked state of both page
  // buttons has to follow.
  TLogFileStartRestore().Update();
  EXPECT_EQ(form.MainPage(), 1);
  EXPECT_TRUE(form.findChild<QAction*>("tbtnRestorePage")->isChecked());
  EXPECT_FALSE(form.findChild<QAction*>("tbtnBackupPage")->isChecked());
}

// Names of the tool buttons that would draw as blank squares: neither a picture nor a caption.
QStringList BlankButtons(const QWidget& window) {
  QStringList blank;
  for (const QToolButton* b : window.findChildren<QToolButton*>()) {
    // Leaves out Qt's own helper buttons, whose names start with "qt_", and buttons hidden inside
    // the window. isVisibleTo asks whether a button would show if the window did, so the window
    // itself need not be on screen.
    if (b->objectName().startsWith("qt_") || !b->isVisibleTo(&window)) continue;
    const QAction* a = b->defaultAction();
    // A button made for an action is reported under the action's name. A blank button with no name
    // still adds an empty string, so the list is not empty and the test fails as it should.
    const QString name = a ? a->objectName() : b->objectName();
    // A caption of spaces alone counts as blank.
    if (b->icon().isNull() && b->text().trimmed().isEmpty()) blank << name;
  }
  return blank;
}

TEST(MainWindow, EveryToolButtonShowsAPictureOrACaption) {
  test::OffscreenApp();
  DataDir data;
  TfrmMainForm form(nullptr, true);
  // Each page is entered in turn, because BlankButtons skips buttons that are hidden along with a
  // page that is not in front.
  for (int page = 0; page < 2; ++page) {
    form.EnterMainPage(page);
    EXPECT_EQ(BlankButtons(form), QStringList()) << "page " << page;
  }
  TfrmSendPcFilter send(data.Ini());
  EXPECT_EQ(BlankButtons(send), QStringList());
  TfrmRestorePcFilter restore(data.Ini());
  EXPECT_EQ(BlankButtons(restore), QStringList());
}

TEST(MainWindow, WithoutATrayCloseMinimisesAndNoticesMayShow) {
  test::OffscreenApp();
  DataDir data;
  // The second argument decides whether there is a tray: false gives a window without one, which
  // the next line makes sure of before the rest relies on it.
  TfrmMainForm form(nullptr, false);
  ASSERT_FALSE(form.HasTray());
  form.ShowMainForm();
  // Notices are held back while the window is open. The same call must turn true once the window
  // is minimised and false again when it comes back.
  EXPECT_FALSE(form.getIsShowHint());
  // With no tray icon, a hidden window would leave nothing on screen to bring it back. Closing
  // therefore has to minimise the window and must not count as an exit.
  form.close();
  EXPECT_FALSE(form.IsExiting());
  EXPECT_TRUE(form.isMinimized());
  EXPECT_TRUE(form.getIsShowHint());
  form.ShowFromOtherStart();
  EXPECT_FALSE(form.isMinimized());
  EXPECT_FALSE(form.getIsShowHint());
}

TEST(MainWindow, StatusBarPanelsAndToolbarStartState) {
  test::OffscreenApp();
  DataDir data;
  TfrmMainForm form(nullptr, true);
  EXPECT_EQ(form.StatusPanel("sbMyStatus")->text(), "Not Connected");
  EXPECT_EQ(form.StatusPanel("sbDownSpeed")->toolTip(), "Network Download Speed");
  EXPECT_TRUE(form.StatusPanel("sbNetworkMode")->isHidden());
  QStringList tools;
  for (QAction* a : form.findChild<QToolBar*>("tbMainForm")->actions()) tools << a->objectName();
  // The lists are compared item by item, so a button in the wrong place fails as well as a missing
  // or an extra one.
  EXPECT_EQ(tools, (QStringList{"tbtnBackupPage", "tbtnRestorePage", "tbtnSettings", "tbtnHelp", "sbLogout", "tbtnExit"}));
}

TEST(MainWindow, NetworkViewFillsStatusBarAndWarningBoard) {
  test::OffscreenApp();
  DataDir data;
  TfrmMainForm form(nullptr, true);
  TNetworkView& v = NetworkView();
  // Clears what an earlier test may have left in the shared view, so that only the fields set
  // below differ from their start values.
  v.Reset();
  v.ConnStatus = "Connecting..";
  v.ConnImage = 7;
  v.NetworkModeShow = "LAN";
  v.WarningPanel = {true, TNetworkWarningPage::kEdition, "", 0, /*IsNewEdition=*/true};
  // The lines above are plain field writes that tell nobody. Changed() announces them, so all
  // fields are set first and the window takes them in together.
  v.Changed();
  EXPECT_EQ(form.StatusPanel("sbMyStatus")->text(), "Connecting..") << "the view's text, no dots added";
  EXPECT_EQ(form.StatusPanel("sbMyStatusImage")->property("ImageIndex").toInt(), 7);
  // isHidden reads the panel's own state. isVisible would also need the form to be on screen,
  // which this test does not ask for.
  EXPECT_FALSE(form.StatusPanel("sbNetworkMode")->isHidden());
  TBackupPageWidget* page = form.BackupPageWidget();
  EXPECT_FALSE(page->plBackupBoard()->isHidden());
  EXPECT_EQ(page->pcNetworkWarnning()->currentWidget()->objectName(), "tsEditionNotMatch");
  EXPECT_TRUE(page->findChild<QWidget*>("tsOldEdition")->isVisibleTo(page->pcNetworkWarnning()));
  // The height follows the page in front: 115 for the edition page here, and 200 for the page
  // without computers below. A height left over from the previous page would fail the second
  // check.
  EXPECT_EQ(page->plBackupBoard()->height(), 115);

  v.WarningPanel = {true, TNetworkWarningPage::kNoPc, "", 0, false};
  v.Changed();
  EXPECT_EQ(page->plBackupBoard()->height(), 200);
  v.WarningPanel.Visible = false;
  v.Changed();
  EXPECT_TRUE(page->plBackupBoard()->isHidden());
  // Leaves nothing of this board in the shared view for the next test.
  v.Reset();
}

TEST(MainWindow, NoticesQueuedForThePopupAppearInIt) {
  test::OffscreenApp();
  DataDir data;
  TfrmMainForm form(nullptr, true);
  // Set before the notice is added, because Add shows the popup at once and its close timer is
  // expected to run with this time.
  HintPopupView().SetShowHintTimeMs(3000);
  HintPopupView().Add({HintType::kRestoring, "/data/report.txt", "pc1", true});
  TfrmHint* hint = form.Hint();
  EXPECT_TRUE(hint->isVisible());
  EXPECT_EQ(hint->FilePath(), "/data/report.txt");
  EXPECT_EQ(hint->CloseTimer()->interval(), 3000);
  // The window has already taken the notice out of the queue during Add. One left behind could be
  // shown a second time.
  EXPECT_TRUE(HintPopupView().Take().empty());
  hint->close();
}

TEST(MainWindow, BackupNoticesQueuedByFacesAppearInTheCompletionWindow) {
  test::OffscreenApp();
  DataDir data;
  TfrmMainForm form(nullptr, true);
  std::vector<std::string> logs;
  // The recorder holds a reference to logs, a local of this test, so the hook has to be put back
  // with ResetWindowHooks before the test returns.
  WindowHooks().ShowBackupLog = [&](const std::string& des, const std::string& path) {
    logs.push_back(des + " " + path);
  };
  TfrmBackupHint* hint = FrmBackupHint();

  // A notice with no file list gets the low window, 80 pixels high. The next one, with its first
  // flag set and two paths, raises the same window to 180 and fills one row for each path.
  BackupHintView().Add({false, "", "/src/a/x.txt", "pc1", 0, {}});
  EXPECT_TRUE(hint->isVisible());
  EXPECT_EQ(hint->height(), 80);
  BackupHintView().Add({true, "pc1:/des", "/src/a", "pc1", 2, {"/src/a/x.txt", "/src/a/y.txt"}});
  EXPECT_EQ(hint->height(), 180);
  EXPECT_EQ(hint->FileList()->count(), 2);
  EXPECT_TRUE(BackupHintView().Take().empty());

  // The button belongs to the notice shown last, so the recorded pair is the destination and
  // folder of the second notice, not the x.txt of the first.
  hint->findChild<QPushButton*>("btnShowLog")->click();
  EXPECT_EQ(logs, (std::vector<std::string>{"pc1:/des /src/a"}));
  hint->close();
  ResetWindowHooks();
}

TEST(MainWindow, TheDestinationFilterMadeAtStartTicksTheRowsFacesAdd) {
  test::OffscreenApp();
  DataDir data;
  {
    // The choice must be in the file before the window and the forms are made, because the ticks
    // of rows added later come from what was read at start. UpdateFile writes it out before the
    // block ends.
    core::TIniFile ini(data.Ini());
    TSendPcFilter chosen;
    chosen.SelectItemList = {"pc1:/a"};
    chosen.Write(ini);
    ini.UpdateFile();
  }
  BackupPage().Reset();
  TfrmMainForm form(nullptr, true);
  auto forms = CreateForms();
  for (const char* id : {"pc1:/a", "pc2:/b"}) {
    TFrmBackupPcFilterAdd add(id);
    // Both computers are offline, so the ticks and the group choice below cannot depend on a
    // connection.
    add.SetIsOnline(false);
    add.Update();
  }
  const auto& rows = BackupPage().vstGroupPc.Rows;
  // An ASSERT, since the next lines index both rows. The rows stand in the order they were added:
  // pc1 first, then pc2.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Check, TCheckState::kChecked);
  EXPECT_EQ(rows[1].Check, TCheckState::kUnchecked);
  // The group choice shows what the dialog holds ticked, also while nothing is online.
  TBackupNode des;
  des.Data.NodeType = BackupNodeType::kNetworkDes;
  des.Data.ItemID = "pc1:/a";
  // Choice 1 shows the ticked destinations. The same node is asked about twice: as pc1:/a, which
  // is ticked, it shows, and as pc2:/b, which is not, it stays out.
  PcFilterUtil::SetBackupPcFilter(1, BackupPage());
  EXPECT_TRUE(PcFilterUtil::getBackupPcIsShow(des, BackupPage()));
  des.Data.ItemID = "pc2:/b";
  EXPECT_FALSE(PcFilterUtil::getBackupPcIsShow(des, BackupPage()));
  // The filter choice is held outside the window, so it has to be put back for later tests.
  PcFilterUtil::Reset();
  // The test deletes the forms itself, while the main window still exists. Deleting a null pointer
  // does nothing.
  for (auto& f : forms) delete f.data();
  BackupPage().Reset();
}

TEST(ExitConfirm, DontShowAgainIsWrittenOnlyWithYes) {
  test::OffscreenApp();
  DataDir data;
  // Opens the file afresh on each call, so it sees what the dialog has written by then. The
  // default "missing" tells an absent key apart from a stored "0".
  auto stored = [&] {
    core::TIniFile ini(data.Ini());
    return ini.ReadString(core::SettingInfoIni::kSection, "chkShowAppExistDialog", "missing");
  };
  TfrmExitConfirm dialog;
  EXPECT_FALSE(dialog.ChkIsShow()->isChecked());
  dialog.ChkIsShow()->setChecked(true);
  // No with the box ticked: the dialog is rejected and the tick must not reach the file.
  dialog.btnNo()->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(stored(), "missing");
  dialog.btnYes()->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // The box says "don't show" while the key says "show", so a ticked box is stored as "0". It was
  // ticked before No and is still ticked when Yes is pressed.
  EXPECT_EQ(stored(), "0");
}

TEST(ExitConfirm, AnsweringNoLeavesTheProgramRunning) {
  test::OffscreenApp();
  DataDir data;
  core::TApplicationSettingInfo settings;
  settings.IsShowDialogBeforeExist = true;
  // The global points at a local object, so it has to be cleared before the test returns, as the
  // last line does.
  core::ApplicationSettingInfo = &settings;
  TfrmMainForm form(nullptr, false);
  // Queued before the action, because the exit question waits in an event loop of its own inside
  // trigger(). The timer fires in that loop and presses No.
  QTimer::singleShot(0, &form, [&] { form.ExitConfirm()->btnNo()->click(); });
  form.findChild<QAction*>("tbtnExit")->trigger();
  EXPECT_FALSE(form.IsExiting());
  core::ApplicationSettingInfo = nullptr;
}

TEST(ExitConfirm, ExitClosesAnOpenModalDialogFirst) {
  test::OffscreenApp();
  DataDir data;
  TfrmMainForm form(nullptr, false);
  QDialog dialog;
  // The timer can fire only once exec() runs its event loop, so the exit starts while the dialog
  // is open.
  QTimer::singleShot(0, &form, [&] { form.ExitWithoutQuestion(); });
  // Without the exit closing it, this loop would wait for a user.
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_TRUE(form.IsExiting());
}

TEST(MainWindow, AChangedRowHintRestartsTheRefreshWhichShowsTheNewTipOnce) {
  test::OffscreenApp();
  DataDir data;
  BackupPage().Reset();
  // The rows are in the shared tree before the window is built, so the window has to show what is
  // already there.
  TBackupNode* root = BackupPage().VstBackup.InsertRoot(0);
  root->Data.ItemID = "/des";
  root->Data.NodeType = BackupNodeType::kLocalDes;
  TBackupNode* item = BackupPage().VstBackup.AddChild(root);
  item->Data.ItemID = item->Data.ShowName = "/src/a";
  item->Data.NodeType = BackupNodeType::kBackup;
  {
    TfrmMainForm form(nullptr, false);
    form.ShowMainForm();
    // Lets the show and layout events run, so that the row has a real place for the mouse position
    // computed below.
    QApplication::processEvents();
    auto* timer = form.findChild<QTimer*>("tmrRefreshHint");
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 1000);
    // The timer rests until a row's hint changes. Moving onto the row below is that change.
    EXPECT_FALSE(timer->isActive());

    QTreeWidget* tree = form.BackupPageWidget()->VstBackup();
    const QPoint at = tree->visualItemRect(form.BackupPageWidget()->ItemOf(item)).center();
    // Sending an event does not move the cursor. When the timer fires later there is no mouse
    // event to take a position from, so the cursor itself must stand on the row.
    QCursor::setPos(tree->viewport()->mapToGlobal(at));
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(tree->viewport()->mapToGlobal(at)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    // Goes to the viewport, where an item view receives mouse moves, and is handled before the
    // call returns, so the tip can be checked on the next line.
    QApplication::sendEvent(tree->viewport(), &move);
    ASSERT_EQ(tree->toolTip().toStdString(), VstBackupUtil::getBackupHintStr(*item));
    EXPECT_TRUE(timer->isActive());
    // It fires once, and the tip under the mouse then shows the row's hint.
    EXPECT_TRUE(QTest::qWaitFor([timer] { return !timer->isActive(); }, 5000));
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), tree->toolTip());
    // The tip belongs to the application and not to this form, so it is taken down before another
    // test can find it.
    QToolTip::hideText();
  }
  // Runs after the block has destroyed the window, whose rows were made from these nodes.
  BackupPage().Reset();
}

TEST(MainWindow, MainWindowAndAboutCarryTheProgramIcon) {
  test::OffscreenApp();
  DataDir data;
  // Equal cache keys mean that both windows carry this very icon, not just one that looks like it.
  const qint64 app = MyIcon().AppIcon().cacheKey();
  // Two null icons also have equal keys, so without this check windows with no icon at all would
  // pass.
  ASSERT_FALSE(MyIcon().AppIcon().isNull());
  TfrmMainForm form(nullptr, true);
  EXPECT_EQ(form.windowIcon().cacheKey(), app);
  TfrmAbout about;
  EXPECT_EQ(about.windowIcon().cacheKey(), app);
  EXPECT_FALSE(about.findChild<QLabel*>("ilApp")->pixmap().isNull());
}

// Restore rows take their icons from the page's hooks, which the main window fills: a folder
// item must not look like a file.
TEST(MainWindow, RestoreRowsGetFolderAndFileTypeIcons) {
  test::OffscreenApp();
  DataDir data;
  TfrmMainForm form(nullptr, true);
  // The folder that holds the settings file. The text of a path does not tell a folder from a
  // file, so one on disk is used.
  const std::string folder = std::filesystem::path(data.Ini()).parent_path().string();
  EXPECT_EQ(RestorePage().getFolderIcon(), ShellIcon::kFolder);
  EXPECT_EQ(RestorePage().getIconByFilePath(folder), ShellIcon::kFolder);
  // Nothing is expected at this path, so the icon has to come from the extension. The bare name on
  // the other side shows that the directory part makes no difference.
  EXPECT_EQ(RestorePage().getIconByFileExt("/gone/notes.txt"), MyIcon().getIconByFileExt("notes.txt"));
  EXPECT_NE(RestorePage().getIconByFileExt("/gone/notes.txt"), RestorePage().getFolderIcon());
}

TEST(About, ShowsTheBuildVersion) {
  test::OffscreenApp();
  TfrmAbout about;
  // Without this, an empty version would match an empty label and the next check would prove
  // nothing.
  EXPECT_FALSE(BuildVersion().isEmpty());
  EXPECT_EQ(about.lbEdition()->text(), BuildVersion());
  EXPECT_EQ(about.findChild<QLabel*>("lbApp")->text(), "Stowhaven-Private Cloud Suite");
}

TEST(MainWindow, DroppedLongPathsComeWholeAndLinksGiveTheirTarget) {
  test::OffscreenApp();
  DataDir data;
  namespace fs = std::filesystem;
  std::string deep = data.dir.path();
  // Adds twelve nested folders of 30 equal letters, "a" to "l". With the slashes that is 12 * 31 =
  // 372 characters on top of the temporary path, while each single name stays short enough for the
  // file system.
  for (int i = 0; i < 12; ++i) deep += "/" + std::string(30, static_cast<char>('a' + i));
  fs::create_directories(deep);
  ASSERT_GT(deep.size(), 256u);
  const std::string target = data.dir.path() + "/target.txt";
  // The unnamed stream closes at the end of this statement, so the file is complete before the
  // link to it is made.
  std::ofstream(target) << "x";
  const std::string link = data.dir.path() + "/link";
  fs::create_symlink(target, link);

  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(deep)), QUrl::fromLocalFile(QString::fromStdString(link)),
                QUrl("http://127.0.0.1/x")});
  // The paths keep the order of the drop, the link is replaced by the file it points to, and the
  // web address, which is no local file, adds nothing.
  const QStringList expected{QString::fromStdString(deep), QString::fromStdString(target)};
  EXPECT_EQ(DroppedPaths(mime), expected);

  // The drop reaches the add command: the dialog is offered the paths whole with the local
  // destination chosen, and each path is added there.
  struct Engine : TBackupCommandEngine {
    std::vector<std::string> added;
    // Writes the destination and the path as one string per call, so a single comparison covers
    // both values, the number of calls and their order.
    void AddItem(const std::string& des, const std::string& path, const core::TBackupConfigInfo&) override {
      added.push_back(des + " " + path);
    }
    void BackupSelectItem(const std::string&, const std::string&) override {}
  } engine;
  struct Dialogs : TBackupCommandDialogs {
    std::vector<std::string> offered;
    // Answers at once like a user who accepts everything: the offered paths and destinations go
    // back unchanged, and the paths are kept for the check below.
    std::optional<TBackupItemChoice> ShowAddItem(const std::vector<std::string>& des,
                                                 const std::vector<std::string>& sources) override {
      offered = sources;
      TBackupItemChoice choice;
      choice.SourcePathList = sources;
      choice.LocalDesList = des;
      return choice;
    }
    std::optional<core::TBackupConfigInfo> ShowItemProperies(const std::string&, bool,
                                                             const core::TBackupConfigInfo&) override {
      return std::nullopt;
    }
    std::optional<bool> ShowRemove() override { return std::nullopt; }
    bool ShowSelectPc() override { return false; }
  } dialogs;
  BackupPage().Reset();
  // The drop needs a local destination to go to. This one comes back as the "/des" in front of
  // each added path.
  TBackupNode* root = BackupPage().VstBackup.InsertRoot(0);
  root->Data.ItemID = "/des";
  root->Data.NodeType = BackupNodeType::kLocalDes;
  TfrmMainForm form(nullptr, false);
  // The page keeps only the addresses of engine and dialogs. Both are declared before form, so
  // they are destroyed after it.
  form.BackupPageWidget()->Commands.Engine = &engine;
  form.BackupPageWidget()->Commands.Dialogs = &dialogs;
  // The event stores a pointer to mime rather than a copy, so mime has to live until the handler
  // has returned.
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // Straight to the window's handler: the application would route a drop only during a drag.
  static_cast<QObject&>(form).event(&drop);
  EXPECT_EQ(dialogs.offered, (std::vector<std::string>{deep, target}));
  EXPECT_EQ(engine.added, (std::vector<std::string>{"/des " + deep, "/des " + target}));
  BackupPage().Reset();
}

TEST(Branding, OnlyAnotherVariantRenamesCaptionsAndLabels) {
  test::OffscreenApp();
  // The name is found in capitals or small letters and as one word or two. The spacing is kept but
  // the case is not: "STOW HAVEN" becomes "Tallow Brook" and "stowhaven" becomes "Tallowbrook".
  const std::pair<const char*, const char*> names[] = {
      {"Stowhaven Client", "Tallowbrook Client"},
      {"STOW HAVEN and stowhaven", "Tallow Brook and Tallowbrook"},
      {"Nothing here", "Nothing here"}};
  for (auto& [in, out] : names) EXPECT_EQ(AppSplitEditionUtl::ReplaceProductName(in), out) << in;

  DataDir data;
  TfrmMainForm form(nullptr, true);
  TfrmAbout about;
  auto* lb_app = about.findChild<QLabel*>("lbApp");
  // Both windows already exist at this point, so StartSplit has to reach open windows. "Normal"
  // must leave their texts alone.
  AppSplitEditionUtl::StartSplit("Normal");
  EXPECT_EQ(form.windowTitle(), "Stowhaven Client");
  EXPECT_EQ(lb_app->text(), "Stowhaven-Private Cloud Suite");
  AppSplitEditionUtl::StartSplit("Other");
  EXPECT_EQ(form.windowTitle(), "Tallowbrook Client");
  EXPECT_EQ(lb_app->text(), "Tallowbrook-Private Cloud Suite");
  // The chosen variant is held outside the windows and would otherwise rename the captions of
  // later tests.
  AppSplitEditionUtl::StartSplit("Normal");
}

// With a variant word set: the board's label of an unreachable computer takes the other
// name, "Details" and the About window's version move 10 pixels right, and the About
// window, made only when the menu first opens it, is branded too.
TEST(Branding, AnotherVariantReachesTheBoardTheMovesAndTheLaterAboutWindow) {
  test::OffscreenApp();
  DataDir data;
  TfrmMainForm form(nullptr, true);
  auto* remote = form.findChild<QLabel*>("lbRemotePcNotConn");
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->text(), "Please also run Stowhaven program on the remote computer.");
  auto* details = form.findChild<QWidget*>("btnEditionDetails");
  ASSERT_TRUE(details);
  QWidget* details_page = details->parentWidget();
  // Gives the page a fixed size, so the button's place can be compared before and after without
  // showing the window.
  details_page->resize(400, 200);
  // Layout changes normally wait for an event. activate() carries them out now, so the position
  // read is the current one.
  auto left_of_details = [&] {
    details_page->layout()->activate();
    return details->geometry().x();
  };
  const int details_before = left_of_details();
  // A temporary About window, gone at the end of this line, gives the margin without a variant.
  // The checks below compare against these starting values, so they test the shift of 10 and no
  // fixed position.
  const int edition_margin = TfrmAbout().lbEdition()->contentsMargins().left();

  // The global is changed only for this one call and then put back. The branding started by the
  // call stays in force, which the About window opened later depends on.
  const std::string kept = core::ProductVariant;
  core::ProductVariant = "Tallow";
  AppSplitEditionUtl::StartSplit(core::ProductVariant);
  core::ProductVariant = kept;
  EXPECT_EQ(remote->text(), "Please also run Tallowbrook program on the remote computer.");
  EXPECT_EQ(left_of_details(), details_before + 10);

  form.findChild<QAction*>("miAbout1")->trigger();
  // The menu hands back no pointer to the window it makes, so it is looked up among the top-level
  // windows. Asking for a visible one passes over any About window that is hidden.
  TfrmAbout* about = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* a = dynamic_cast<TfrmAbout*>(w); a && a->isVisible()) about = a;
  ASSERT_TRUE(about);
  EXPECT_EQ(about->findChild<QLabel*>("lbApp")->text(), "Tallowbrook-Private Cloud Suite");
  EXPECT_EQ(about->lbEdition()->contentsMargins().left(), edition_margin + 10);
  about->hide();
  AppSplitEditionUtl::StartSplit("Normal");
}

}  // namespace
}  // namespace stow::ui
