// The backup log window: its rows and filter from the log view, the actions a logged file
// allows by its modification time, the search history, the placement beside the preview
// window, and Show Log from the backup page and the completion notice.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QToolBar>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>

#include "core/app_data.h"
#include "core/ini_file.h"
#include "core/my_file_path.h"
#include "support/test_support.h"
#include "tests/ui/offscreen_app.h"
#include "faces/backup_log_view.h"
#include "faces/backup_run_faces.h"
#include "faces/backup_tree.h"
#include "faces/main_faces.h"
#include "faces/preview_faces.h"
#include "ui/widgets/backup_hint.h"
#include "ui/widgets/backup_log_window.h"
#include "ui/widgets/backup_page.h"
#include "ui/widgets/file_manager.h"
#include "ui/widgets/forms.h"
#include "ui/widgets/window_hooks.h"

namespace stow::ui {
namespace {

// Whole numbers are days and the fraction is the time of day, so kDay1 + 0.25 is six in the
// morning and kDay2 + 0.5 is noon, which the window prints as "12-10 12:00".
constexpr core::TDateTime kDay1 = 46000, kDay2 = 46001;

// Two days as the refresh lists them: one of 5 files, one of 6 with a "..." row for more,
// and one failed file.
void FillLog(const std::string& dir) {
  TfrmBackupLog& log = frmBackupLog();
  log.ClearItems();
  // The newer day goes in first and the tests read rows by position: day 0 is kDay2 and day 1 is
  // kDay1. Swapping the two blocks would break every File(day, row) lookup.
  log.AddCompletedDate(kDay2, 5);
  // The second argument of AddCompleted is the file's modification time, the third the time of its
  // backup. report.doc and report2.doc sit at rows 0 and 3 so that a search leaves a gap between
  // its matches.
  for (const char* name : {"report.doc", "b.txt", "c.txt", "report2.doc", "e.txt"})
    log.AddCompleted(dir + "/day2/" + name, 45000, kDay2 + 0.5);
  // The total of 7 is made up of the six names below and the "..." row, so this day has seven
  // child rows, with f1.txt at row 0 and "..." at row 6.
  log.AddCompletedDate(kDay1, 7);
  for (const char* name : {"f1.txt", "f2.txt", "f3.txt", "report.xls", "f5.txt", "f6.txt"})
    log.AddCompleted(dir + "/day1/" + name, 45000, kDay1 + 0.25);
  log.AddMoreCompleted();
  // This one failed file is what makes the window open on its "Incompleted (1)" tab.
  log.AddIncompleted(dir + "/locked.db");
}

// Collects the names a search left showing, in row order. A search only clears Visible and leaves
// the node in Children, so hidden rows have to be skipped here.
std::vector<std::string> Names(const TBackupLogNode& top) {
  std::vector<std::string> out;
  for (const TBackupLogNode& c : top.Children)
    if (c.Visible) out.push_back(c.Data.ShowName);
  return out;
}

// Works on the node tree alone, without a window. The searches run one after another over the same
// tree, so each one must also bring back rows that the one before it hid.
TEST(BackupLogView, DaysOpenUpToFiveFilesAndSearchCountsWhatItShows) {
  FillLog("/src");
  std::vector<TBackupLogNode> tree = getCompletedTree(frmBackupLog().getCompletedList());
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_TRUE(tree[0].Expanded) << "a day of 5 files opens";
  EXPECT_FALSE(tree[1].Expanded) << "a day of 6 files stays closed";
  // The caption starts in lower case, "5 files". Once a search has run it is rewritten from the
  // rows that match, with a capital: "5 Files".
  EXPECT_EQ(tree[0].Data.ShowDir, "5 files");
  EXPECT_EQ(tree[1].Children.back().Data.NodeType, kLogNodeTotal);
  EXPECT_EQ(tree[0].Children[0].Data.ShowDir, "/src/day2");

  // visible1 and expanded1 describe the older day only. With one match or none it counts as
  // expanded, with all seven rows it is closed again; a day without a match is hidden as well.
  // Case is ignored: "REPORT.D" finds report.doc, but not report2.doc, where the 2 breaks the run
  // of characters.
  struct Case {
    const char* text;
    std::vector<std::string> day2, day1;
    const char *count2, *count1;
    bool visible1, expanded1;
  } cases[] = {
      {"report", {"report.doc", "report2.doc"}, {"report.xls"}, "2 Files", "1 Files", true, true},
      {"REPORT.D", {"report.doc"}, {}, "1 Files", "0 Files", false, true},
      {"*.doc", {"report.doc", "report2.doc"}, {}, "2 Files", "0 Files", false, true},
      // The closed search bar shows everything again; "..." counts too.
      {"*", {"report.doc", "b.txt", "c.txt", "report2.doc", "e.txt"},
       {"f1.txt", "f2.txt", "f3.txt", "report.xls", "f5.txt", "f6.txt", "..."}, "5 Files", "7 Files", true, false},
  };
  for (const Case& c : cases) {
    // Update changes Visible, Expanded and ShowDir in the tree it was given, which is why the
    // checks below read the same nodes again.
    TLogFileSearchHandle(tree, c.text).Update();
    EXPECT_EQ(Names(tree[0]), c.day2) << c.text;
    EXPECT_EQ(Names(tree[1]), c.day1) << c.text;
    EXPECT_EQ(tree[0].Data.ShowDir, c.count2) << c.text;
    EXPECT_EQ(tree[1].Data.ShowDir, c.count1) << c.text;
    EXPECT_EQ(tree[1].Visible, c.visible1) << c.text;
    EXPECT_EQ(tree[1].Expanded, c.expanded1) << c.text;
  }
}

// Checks the three rules behind the buttons without a window. In these cases a file row can be
// previewed and offers either Restore or Explorer, not both: Explorer while the file on disk is as
// it was logged, Restore once it differs or is gone.
TEST(BackupLogView, ActionsFollowTheFileSinceItsBackup) {
  stow::test::TempDir dir;
  const std::string same = dir.Sub("same.txt"), changed = dir.Sub("changed.txt");
  stow::test::PutFile(same, "x");
  stow::test::PutFile(changed, "y");
  // The times are read back from disk rather than taken from the clock, so the unchanged case
  // compares equal whatever precision the file system keeps.
  const core::TDateTime now_same = core::MyFileInfo::getFileLastWriteTime(same);
  const core::TDateTime now_changed = core::MyFileInfo::getFileLastWriteTime(changed);
  // FileTime is the modification time as logged. Moving it back makes the file on disk look newer
  // than its backup, with no need to wait or to write the file again.
  auto file = [](const std::string& path, core::TDateTime time) {
    TVstBackupLogData d = getLogFileData(path);
    d.FileTime = time;
    return d;
  };
  TVstBackupLogData more;
  more.NodeType = kLogNodeTotal;
  // Times are in days, so 3.0 / kSecondsPerDay is three seconds and 1.0 / 24 is one hour. The day
  // row reuses the data of the unchanged file, so it is top alone that turns its Preview and
  // Explorer off.
  struct Case {
    const char* what;
    TVstBackupLogData data;
    bool top, preview, restore, explorer;
  } cases[] = {
      {"unchanged file", file(same, now_same), false, true, false, true},
      {"same size, rewritten 3 s later", file(same, now_same - 3.0 / core::kSecondsPerDay), false, true, true, false},
      {"changed file", file(changed, now_changed - 1.0 / 24), false, true, true, false},
      {"deleted file", file(dir.Sub("gone.txt"), now_same), false, true, true, false},
      {"\"...\" row", more, false, false, false, false},
      {"day row", file(same, now_same), true, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogFileUtil::getIsPreview(&c.data, c.top), c.preview) << c.what;
    EXPECT_EQ(LogFileUtil::getIsRestore(&c.data, c.top), c.restore) << c.what;
    EXPECT_EQ(LogFileUtil::getIsExplorer(&c.data, c.top), c.explorer) << c.what;
  }
  // Without row data the answer is no, so a caller may ask while no row is focused.
  EXPECT_FALSE(LogFileUtil::getIsPreview(nullptr, false));
}

// Traced: t0 to t11 go in at the front and the list stops at ten, leaving t11 to t2. "T11" matches
// t11 apart from case and adds nothing, and the old spelling stays. The empty text then takes the
// front and pushes out t2, so the last item is t3.
TEST(BackupLogView, HistoryKeepsTenNewestWithoutDuplicatesAndSurvivesTheSettingsFile) {
  TLogSearchHistory h;
  for (int i = 0; i < 12; ++i) h.Add("t" + std::to_string(i));
  h.Add("T11");  // already there, in another case
  h.Add("");
  ASSERT_EQ(h.Items().size(), 10u);
  EXPECT_EQ(h.Items()[0], "");
  EXPECT_EQ(h.Items()[1], "t11");
  EXPECT_EQ(h.Items()[9], "t3");

  stow::test::TempDir dir;
  {
    // The block ends the first ini object before the second one opens the same path, so the values
    // read below have been through the file.
    core::TIniFile ini(dir.Sub("MyConfig.dat"));
    h.Save(ini);
    ini.UpdateFile();
  }
  core::TIniFile ini(dir.Sub("MyConfig.dat"));
  // The count is stored beside the entries, which are numbered from 0: cbbFileName1 is the second
  // item, "t11". The empty first item counts as an entry too, or the loaded list would come back
  // one short.
  EXPECT_EQ(ini.ReadInteger("frmBackupLog", "cbbFileNameCount", 0), 10);
  EXPECT_EQ(ini.ReadString("frmBackupLog", "cbbFileName1", ""), "t11");
  TLogSearchHistory loaded;
  loaded.Load(ini);
  EXPECT_EQ(loaded.Items(), h.Items());
}

TEST(BackupLogView, WindowMovesRightOfThePreview) {
  // work is the width of the work area and width that of the log window. The margin is work less
  // twice the width: 1000 - 932 = 68, halved to 34, and 34 + 466 gives a left edge of 500. For 800
  // the margin would be negative, so the window shrinks to 800 / 2 - 20 = 380 and starts at 380 +
  // 10 = 390.
  struct Case {
    int work, width, new_width, left;
  } cases[] = {
      {1000, 466, 466, 500},  // margin 68 halved to 34; the preview then sits at 24
      {800, 466, 380, 390},   // no room: half the work area less 20, margin 10
      {942, 466, 466, 471},   // margin 10 is still above 9: halved to 5
  };
  for (const Case& c : cases) {
    const TLogWindowPlace p = getLogPlaceForPreview(c.work, c.width);
    EXPECT_EQ(p.Width, c.new_width) << c.work;
    EXPECT_EQ(p.Left, c.left) << c.work;
  }
  // The preview stands directly left of the log window, so its own left edge is the window's left
  // edge less the preview's width.
  EXPECT_EQ(getLogPlaceForPreview(1000, 466).Left - kPreviewWidth, 24);
}

// A window over a fresh settings folder whose backup side is recorded instead of run.
struct LogWindowFixture {
  // Must stay above env, whose initialiser reads dir.path(): members are built in the order they
  // are declared.
  stow::test::TempDir dir;
  stow::test::ScopedEnv env{"STOWHAVEN_DATA_DIR", dir.path()};
  std::unique_ptr<TBackupLogWindow> window;
  // Commands and hooks write here in the order they run. The tests compare the whole list, so an
  // extra call fails them just as a missing one does.
  std::vector<std::string> calls;
  // Takes the place of a real preview window: the hooks below read and set it, and a test may set
  // it by hand.
  bool preview_open = false;

  // The application object has to exist before any widget is built. The log view is shared by all
  // tests, so rows left by an earlier one are dropped before the window is made.
  LogWindowFixture() {
    test::OffscreenApp();
    frmBackupLog().ClearItems();
    window = std::make_unique<TBackupLogWindow>(dir.Sub("MyConfig.dat"));
    // Open runs this to fill the log view. The paths lie under dir but FillLog creates no files,
    // so these rows are all files that are gone from disk.
    window->Commands.Refresh = [this](const std::string& des, const std::string& src) {
      calls.push_back("refresh " + des + " " + src);
      FillLog(dir.path());
    };
    // Only "/des" counts as local. Any other destination, such as "pc1:/des", makes the recorded
    // calls start with "network".
    window->Commands.IsLocalDes = [](const std::string& des) { return des == "/des"; };
    window->Commands.Preview = [this](const backup::TBackupLogReadParams& p, bool local) {
      calls.push_back(std::string(local ? "local" : "network") + "-preview " + core::MyFileInfo::getFileName(p.FilePath));
    };
    window->Commands.Restore = [this](const backup::TBackupLogReadParams& p, bool local) {
      calls.push_back(std::string(local ? "local" : "network") + "-restore " + core::MyFileInfo::getFileName(p.FilePath));
    };
    // A fixed work area makes the placement independent of the screen: a window 466 wide lands at
    // 500.
    window->Commands.WorkAreaWidth = [] { return 1000; };
    WindowHooks().IsPreviewOpen = [this] { return preview_open; };
    WindowHooks().ClosePreview = [this] {
      calls.push_back("close-preview");
      preview_open = false;
    };
    WindowHooks().ShowPreviewBeside = [this](int left, int) {
      calls.push_back("preview-beside " + std::to_string(left));
      preview_open = true;
    };
  }
  // The hooks capture this fixture, so they have to be reset before it is gone, or a later test
  // would call into a dead object. The window goes first, while its hooks and the log rows still
  // exist.
  ~LogWindowFixture() {
    window.reset();
    frmBackupLog().ClearItems();
    ResetWindowHooks();
  }
  QTreeWidget* Tree() { return window->vstBackupLog(); }
  QTreeWidgetItem* File(int day, int row) { return Tree()->topLevelItem(day)->child(row); }
  // Does what a click does: the row becomes the current one and the only selected one. The buttons
  // follow the current row, while Restore acts on the selection.
  void Focus(QTreeWidgetItem* item) {
    Tree()->setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  bool Enabled(const char* name) { return window->Button(name)->isEnabled(); }
};

TEST(BackupLogWindow, OpensOnFailedFilesWithTheDaysAndFilesOfTheLog) {
  LogWindowFixture f;
  // Open refreshes the log for this destination and source, takes the title from the last part of
  // the source path and picks the tab: 1 when a file has failed, otherwise 0.
  f.window->Open("/des", "/home/a/src");
  EXPECT_EQ(f.calls, (std::vector<std::string>{"refresh /des /home/a/src"}));
  EXPECT_TRUE(f.window->isVisible());
  EXPECT_EQ(f.window->windowTitle(), "src Logs");
  EXPECT_EQ(f.window->PcMain()->currentIndex(), 1);
  EXPECT_EQ(f.window->PcMain()->tabText(1), "Incompleted (1)");
  ASSERT_EQ(f.window->vstIncompleted()->topLevelItemCount(), 1);
  EXPECT_EQ(f.window->vstIncompleted()->topLevelItem(0)->text(0), "locked.db");

  QTreeWidget* tree = f.Tree();
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  EXPECT_EQ(tree->topLevelItem(0)->text(1), "5 files");
  EXPECT_TRUE(tree->topLevelItem(0)->isExpanded());
  EXPECT_FALSE(tree->topLevelItem(1)->isExpanded());
  EXPECT_TRUE(tree->topLevelItem(0)->font(0).bold());
  EXPECT_EQ(f.File(0, 0)->text(0), "report.doc");
  // The third column holds the time of the backup, not the file's own time of 45000. The "..." row
  // stands for several files and leaves it empty.
  EXPECT_EQ(f.File(0, 0)->text(2), "12-10 12:00");
  EXPECT_EQ(f.File(1, 6)->text(0), "...");
  EXPECT_EQ(f.File(1, 6)->text(2), "");

  // Nothing failed this time: the "Completed" tab.
  f.window->Commands.Refresh = [](const std::string&, const std::string&) {
    // Refresh empties the shared view itself, as FillLog does, so that locked.db from the first
    // opening does not count again.
    frmBackupLog().ClearItems();
    frmBackupLog().AddCompletedDate(kDay1, 1);
  };
  f.window->Open("/des", "/other");
  EXPECT_EQ(f.window->PcMain()->currentIndex(), 0);
  EXPECT_EQ(f.window->vstIncompleted()->topLevelItemCount(), 0);
  EXPECT_EQ(f.Tree()->topLevelItemCount(), 1);
}

// A file left out on purpose says why beside its name; one that failed has no reason.
TEST(BackupLogWindow, ALeftOutFileShowsItsReason) {
  LogWindowFixture f;
  f.window->Commands.Refresh = [](const std::string&, const std::string&) {
    // The reason is an optional second argument of AddIncompleted; without it the third column
    // stays empty.
    frmBackupLog().ClearItems();
    frmBackupLog().AddIncompleted("/home/a/src/locked.db");
    frmBackupLog().AddIncompleted("/home/a/src/fifo", "special file (pipe, socket or device) is not backed up");
  };
  f.window->Open("/des", "/home/a/src");
  QTreeWidget* rows = f.window->vstIncompleted();
  ASSERT_EQ(rows->topLevelItemCount(), 2);
  EXPECT_EQ(rows->headerItem()->text(2), "Reason");
  EXPECT_EQ(rows->topLevelItem(0)->text(2), "");
  EXPECT_EQ(rows->topLevelItem(1)->text(0), "fifo");
  EXPECT_EQ(rows->topLevelItem(1)->text(2), "special file (pipe, socket or device) is not backed up");
}

TEST(BackupLogWindow, ButtonsFollowTheFocusedFileAndRestoreTakesOnlyChangedOnes) {
  LogWindowFixture f;
  frmBackupLog().ClearItems();
  const std::string same = f.dir.Sub("same.txt"), changed = f.dir.Sub("changed.txt");
  stow::test::PutFile(same, "x");
  stow::test::PutFile(changed, "y");
  frmBackupLog().AddCompletedDate(kDay1, 3);
  frmBackupLog().AddCompleted(same, core::MyFileInfo::getFileLastWriteTime(same), kDay1);
  // Logging a time one day before the one on disk makes the file look changed since its backup.
  // gone.txt below is logged but not created, which is the deleted case.
  frmBackupLog().AddCompleted(changed, core::MyFileInfo::getFileLastWriteTime(changed) - 1, kDay1);
  frmBackupLog().AddCompleted(f.dir.Sub("gone.txt"), kDay1, kDay1);
  // With no Refresh to run, Open shows the rows added by hand above. The destination is not
  // "/des", so the restores further down are recorded as network ones.
  f.window->Commands.Refresh = nullptr;
  f.window->Open("pc1:/des", "/src");

  struct Case {
    const char* what;
    QTreeWidgetItem* row;
    bool preview, restore, explorer;
  } cases[] = {
      {"day", f.Tree()->topLevelItem(0), false, false, false},
      {"unchanged", f.File(0, 0), true, false, true},
      {"changed", f.File(0, 1), true, true, false},
      {"deleted", f.File(0, 2), true, true, false},
  };
  for (const Case& c : cases) {
    f.Focus(c.row);
    EXPECT_EQ(f.Enabled("tbtnPreview"), c.preview) << c.what;
    EXPECT_EQ(f.Enabled("tbtnRestore"), c.restore) << c.what;
    EXPECT_EQ(f.Enabled("tbtnExplorer"), c.explorer) << c.what;
  }

  // The callback gets the path of the file itself, not that of its folder.
  f.window->Commands.OpenFolder = [&](const std::string& path) { f.calls.push_back("open " + path); };
  f.Focus(f.File(0, 0));
  f.window->Button("tbtnExplorer")->trigger();
  EXPECT_EQ(f.calls, (std::vector<std::string>{"open " + same}));
  f.calls.clear();

  // The focused row enables the button; every selected row that may be restored is.
  f.Focus(f.File(0, 1));
  // selectAll leaves the current row where it is, so the button stays enabled through changed.txt.
  // Of the four selected rows the day and same.txt may not be restored and are passed over, which
  // leaves two calls in row order.
  f.Tree()->selectAll();
  f.window->Button("tbtnRestore")->trigger();
  EXPECT_EQ(f.calls, (std::vector<std::string>{"network-restore changed.txt", "network-restore gone.txt"}));

  // A restore that starts closes the window.
  TLogFileStartRestore().Update();
  // Events are processed before the check, so that a close which is only queued has taken effect.
  QCoreApplication::processEvents();
  EXPECT_FALSE(f.window->isVisible());
}

// The buttons that show only a picture: each its own picture, and a name a screen reader
// can say.
TEST(BackupLogWindow, PictureOnlyButtonsHaveTheirOwnPictureAndName) {
  LogWindowFixture f;
  f.window->Open("/des", "/src");
  struct Case {
    const char* button;
    const char* name;
  } cases[] = {{"tbtnExplorer", "Explorer"}, {"tbtnExpandAll", "Expand All"}, {"tbtnCollapseAll", "Collapse All"}};
  QToolBar* bar = f.window->findChild<QToolBar*>("tbCompleted");
  ASSERT_TRUE(bar);
  std::vector<QImage> pictures;
  for (const Case& c : cases) {
    QAction* a = f.window->Button(c.button);
    ASSERT_TRUE(a) << c.button;
    EXPECT_TRUE(a->text().isEmpty()) << c.button;
    // The action has no text, so the name for a screen reader sits on the tool button that the bar
    // made for it.
    QWidget* w = bar->widgetForAction(a);
    ASSERT_TRUE(w) << c.button;
    EXPECT_EQ(w->accessibleName().toStdString(), c.name);
    ASSERT_FALSE(a->icon().isNull()) << c.button;
    // Each icon is drawn at the same size, because images of different sizes would compare unequal
    // whatever they show.
    pictures.push_back(a->icon().pixmap(16, 16).toImage());
  }
  for (size_t i = 0; i < pictures.size(); ++i)
    for (size_t j = i + 1; j < pictures.size(); ++j)
      EXPECT_NE(pictures[i], pictures[j]) << cases[i].button << " and " << cases[j].button << " look alike";
}

// "Explorer" where no file manager opens the folder: the user is told which folder.
TEST(BackupLogWindow, ExplorerWithoutAFileManagerSaysSo) {
  LogWindowFixture f;
  const std::string file = f.dir.Sub("sub/kept.txt");
  stow::test::PutFile(file, "x");
  frmBackupLog().ClearItems();
  frmBackupLog().AddCompletedDate(kDay1, 1);
  frmBackupLog().AddCompleted(file, core::MyFileInfo::getFileLastWriteTime(file), kDay1);
  f.window->Commands.Refresh = nullptr;
  f.window->Open("/des", "/src");
  std::vector<std::string> told;
  f.window->Commands.NoFileManager = [&](const std::string& folder) { told.push_back(folder); };
  // FolderOpenerProgram returns a reference to a setting that outlives this test, so the old value
  // is kept and put back.
  const QString kept = FolderOpenerProgram();
  FolderOpenerProgram() = QString::fromStdString(f.dir.Sub("no-such-opener"));
  f.Focus(f.File(0, 0));
  ASSERT_TRUE(f.Enabled("tbtnExplorer"));
  f.window->Button("tbtnExplorer")->trigger();
  // The failed start is reported through the event loop. The wait ends as soon as the folder is
  // told; 20 seconds is only the upper limit.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !told.empty(); }, 20000));
  FolderOpenerProgram() = kept;
  EXPECT_EQ(told, std::vector<std::string>{f.dir.Sub("sub")});
  EXPECT_NE(NoFileManagerText(f.dir.Sub("sub")).find("No file manager was found"), std::string::npos);
}

// The opener's outcome decides: one that cannot start or fails tells, one that opened the
// folder does not.
TEST(FileManager, OnlyAnOpenerThatFailsTellsThatNoFileManagerWasFound) {
  test::OffscreenApp();
  stow::test::TempDir dir;
  const std::string file = dir.Sub("a/b.txt");
  stow::test::PutFile(file, "x");
  // "false" and "true" are the Unix commands that do nothing but exit with failure and success, so
  // the three cases are an opener that cannot start, one that fails and one that works.
  struct Case {
    std::string program;
    bool tells;
  } cases[] = {{dir.Sub("missing-opener"), true}, {"false", true}, {"true", false}};
  const QString kept = FolderOpenerProgram();
  for (const Case& c : cases) {
    FolderOpenerProgram() = QString::fromStdString(c.program);
    std::vector<std::string> told;
    QProcess* opener = OpenInFileManager(file, [&](const std::string& folder) { told.push_back(folder); });
    ASSERT_TRUE(opener) << c.program;
    // The pointer turns null when the process object is deleted, which marks the end of the
    // opener. Waiting for that, rather than for a message, also lets the successful case prove
    // that nothing was told.
    QPointer<QProcess> alive(opener);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !alive; }, 20000)) << c.program;
    EXPECT_EQ(told, c.tells ? std::vector<std::string>{dir.Sub("a")} : std::vector<std::string>{}) << c.program;
  }
  FolderOpenerProgram() = kept;
  // A path that does not exist starts no process, so the result is null and there is nothing to
  // wait for.
  EXPECT_EQ(OpenInFileManager(dir.Sub("gone.txt"), nullptr), nullptr);
}

TEST(BackupLogWindow, PreviewOpensBesideAndFollowsTheFocusThenCloses) {
  LogWindowFixture f;
  f.window->Open("/des", "/src");
  // The width decides the placement: with a work area of 1000, a window 466 wide moves to 500.
  f.window->resize(466, 407);
  f.Focus(f.File(0, 1));
  f.window->Button("tbtnPreview")->trigger();
  EXPECT_EQ(f.window->x(), 500);
  EXPECT_EQ(PreviewView().FilePath, f.dir.path() + "/day2/b.txt");
  f.Focus(f.File(0, 2));  // the open preview follows the focus
  f.Focus(f.Tree()->topLevelItem(1));  // a day row previews nothing
  EXPECT_FALSE(f.Enabled("tbtnPreview"));
  f.Focus(f.File(0, 3));
  f.window->Button("tbtnPreview")->trigger();
  // The day row adds no entry between c.txt and report2.doc, yet the preview stays open and
  // follows the focus to report2.doc. The second click on the button then closes it instead of
  // previewing again.
  EXPECT_EQ(f.calls, (std::vector<std::string>{"refresh /des /src", "preview-beside 500", "local-preview b.txt",
                                               "local-preview c.txt", "local-preview report2.doc", "close-preview"}));
  f.calls.clear();
  // The click above has closed the preview, so it is marked open by hand to show that closing the
  // log window takes an open preview with it.
  f.preview_open = true;
  f.window->close();
  EXPECT_EQ(f.calls, (std::vector<std::string>{"close-preview"}));
}

TEST(BackupLogWindow, SearchFiltersKeepsHistoryAndClosingTheBarShowsAll) {
  LogWindowFixture f;
  f.window->Open("/des", "/src");
  QAction* toggle = f.window->Button("tbtnSearch");
  toggle->trigger();
  EXPECT_FALSE(f.window->plSearch()->isHidden());
  f.window->cbbFileName()->setEditText("report");
  // Return in the edit field runs the search; further down the button does the same with another
  // text.
  QTest::keyClick(f.window->cbbFileName()->lineEdit(), Qt::Key_Return);
  QTreeWidgetItem* day2 = f.Tree()->topLevelItem(0);
  EXPECT_EQ(day2->text(1), "2 Files");
  // Rows that do not match are hidden, not removed, so row numbers and the day2 pointer stay good
  // through all the searches.
  EXPECT_TRUE(f.File(0, 1)->isHidden());
  EXPECT_FALSE(f.File(0, 3)->isHidden());
  f.window->cbbFileName()->setEditText("nothing-like-this");
  f.window->findChild<QPushButton*>("btnSearch")->click();
  EXPECT_TRUE(day2->isHidden());
  ASSERT_EQ(f.window->cbbFileName()->count(), 2);
  EXPECT_EQ(f.window->cbbFileName()->itemText(0), "nothing-like-this");

  toggle->trigger();
  EXPECT_TRUE(f.window->plSearch()->isHidden());
  EXPECT_FALSE(day2->isHidden());
  EXPECT_FALSE(f.File(0, 1)->isHidden());
  EXPECT_EQ(f.Tree()->topLevelItem(1)->text(1), "7 Files");

  // The history outlives the window.
  const std::string ini = f.dir.Sub("MyConfig.dat");
  // The first window is gone before the second is built on the same file, so the history can only
  // have come from there, newest first. The fixture's window is null from here on.
  f.window.reset();
  TBackupLogWindow again(ini);
  EXPECT_EQ(again.SearchHistory(), (std::vector<std::string>{"nothing-like-this", "report"}));
}

TEST(BackupLogWindow, LoadingShowsTheBarOnlyAfterItsDelayAndMessagesInTheStatusPanel) {
  LogWindowFixture f;
  f.window->Open("/des", "/src");
  EXPECT_EQ(f.window->tmrProgress()->interval(), 1500);
  TLogFileStartFace().Update();
  QCoreApplication::processEvents();
  EXPECT_TRUE(f.window->tmrProgress()->isActive());
  EXPECT_TRUE(f.window->pbProgress()->isHidden());
  // Changing the interval restarts the running timer, so the test does not sit out the 1500 ms.
  // The loop below gives it up to 500 waits of 2 ms.
  f.window->tmrProgress()->setInterval(1);
  for (int i = 0; i < 500 && f.window->pbProgress()->isHidden(); ++i) QTest::qWait(2);
  EXPECT_FALSE(f.window->pbProgress()->isHidden());
  EXPECT_FALSE(f.window->tmrProgress()->isActive());
  // With a minimum and maximum of 0 a Qt progress bar shows activity without a percentage.
  EXPECT_EQ(f.window->pbProgress()->maximum(), 0) << "a marquee bar";

  // The message arrives before the stop and must outlast it: stopping hides the bar and leaves the
  // status panel showing.
  TLogFileNotExistFace().Update();
  TLogFileStopFace().Update();
  QCoreApplication::processEvents();
  EXPECT_TRUE(f.window->pbProgress()->isHidden());
  EXPECT_FALSE(f.window->plStatus()->isHidden());
  EXPECT_EQ(f.window->lbStatus()->text(), "Backup file not exist");
  // The next preview starts with the panel hidden again.
  TLogFileStartFace().Update();
  QCoreApplication::processEvents();
  EXPECT_TRUE(f.window->plStatus()->isHidden());
  TLogFileStopFace().Update();
}

TEST(BackupLogWindow, ShowLogFromThePageAndTheNoticeOpensIt) {
  test::OffscreenApp();
  stow::test::TempDir dir;
  stow::test::ScopedEnv env{"STOWHAVEN_DATA_DIR", dir.path()};
  // The page is shared by all tests, so it is emptied before this tree is built and again at the
  // end.
  BackupPage().Reset();
  TBackupNode* des = BackupPage().VstBackup.InsertRoot(0);
  des->Data.ItemID = "/des";
  des->Data.NodeType = BackupNodeType::kLocalDes;
  TBackupNode* item = BackupPage().VstBackup.AddChild(des);
  item->Data.ItemID = "/src/item";
  item->Data.ShowName = "/src/item";
  item->Data.NodeType = BackupNodeType::kBackup;
  {
    TfrmMainForm form(nullptr, true);
    TBackupLogWindow window(dir.Sub("log.ini"));
    std::vector<std::string> opened;
    window.Commands.Refresh = [&](const std::string& d, const std::string& s) {
      opened.push_back(d + " " + s);
      FillLog("/src/item");
    };
    TBackupPageWidget* page = form.BackupPageWidget();
    page->VstBackup()->setCurrentItem(page->ItemOf(item), 0,
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    page->Button("tbtnBackupShowLog")->trigger();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), "item Logs");
    EXPECT_EQ(window.vstBackupLog()->topLevelItemCount(), 2);
    // Closed so that the second visibility check can only pass if the notice opens the window
    // again.
    window.close();

    // The notice carries its own destination and source, and its button hands both on: the second
    // refresh is for "pc1:/des /src/a", whatever row the page has focused.
    BackupHintView().Add({true, "pc1:/des", "/src/a", "pc1", 1, {"/src/a/x.txt"}});
    FrmBackupHint()->findChild<QPushButton*>("btnShowLog")->click();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), "a Logs");
    EXPECT_EQ(opened, (std::vector<std::string>{"/des /src/item", "pc1:/des /src/a"}));
    FrmBackupHint()->close();
  }
  // The block above has destroyed the form and the window, so no widget is left showing the nodes
  // and log rows dropped here.
  BackupPage().Reset();
  frmBackupLog().ClearItems();
  ResetWindowHooks();
}

}  // namespace
}  // namespace stow::ui
