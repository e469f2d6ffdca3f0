// The restore page as drawn: which toolbar buttons a selected row enables, the jobs panel
// folding back to its height, the texts the faces' rows show, and the buttons' commands.
#include <gtest/gtest.h>

#include <QAction>
#include <QFrame>
#include <QHeaderView>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "tests/ui/offscreen_app.h"
#include "faces/restore_faces.h"
#include "faces/restore_page.h"
#include "ui/widgets/restore_page.h"

namespace stow::ui {
namespace {

// Stands in for the restore engine. Each override appends its command and the path to one list, so
// a test can compare which commands ran and in what order. The other two arguments are not
// recorded.
class RecordingEngine : public TRestoreCommandEngine {
 public:
  std::vector<std::string> calls;
  void RemoveJob(const std::string& p, const std::string&, const std::string&) override {
    calls.push_back("RemoveJob " + p);
  }
  void RestoreSelectLocalItem(const std::string& p, const std::string&, const std::string&) override {
    calls.push_back("AgainLocal " + p);
  }
  void RestoreSelectNetworkItem(const std::string& p, const std::string&, const std::string&) override {
    calls.push_back("AgainNetwork " + p);
  }
  void StopRestore() override { calls.push_back("Stop"); }
  void ContinusRestore() override { calls.push_back("Continue"); }
};

// Answers the commands' questions at once, so no modal dialog can hold up a test. Confirm agrees,
// the password and the restore target come back empty, and the explorer choice is nullopt.
class YesDialogs : public TRestoreCommandDialogs {
 public:
  std::string getPassword(const TDecryptParams&) override { return {}; }
  std::string getRestoreTo(const TShowResotreParams&, const std::vector<std::string>&) override { return {}; }
  std::optional<TRestoreExplorerChoice> ShowRestoreExplorer(const TRestoreSelectParams&) override {
    return std::nullopt;
  }
  bool Confirm(const std::string&) override { return true; }
};

// Each test gets a new widget, but the state behind RestorePage() is shared by all of them, so it
// is reset on both sides of a test. The engine and dialogs are members because the widget keeps
// plain pointers to them.
class RestorePageWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs its application object before a widget is made. The shared state and its hooks are
    // then blanked before the widget is built on them, so nothing set by an earlier test shows up
    // in the new page.
    test::OffscreenApp();
    RestorePage().Reset();
    RestorePage().Hooks = TRestorePageHooks{};
    page = std::make_unique<TRestorePageWidget>(RestorePage());
    page->Commands.Engine = &engine;
    page->Commands.Dialogs = &dialogs;
    page->Commands.MyPcID = [] { return std::string("Me"); };
    page->Commands.ShowInFileManager = [this](const std::string& p) { shown.push_back(p); };
  }
  void TearDown() override {
    // The widget goes before the state it was built on is reset.
    page.reset();
    RestorePage().Reset();
  }

  // Takes ownership of the face and runs its Update directly on the calling thread. No change
  // queue is involved, so a test can check the page right after the call.
  template <class T>
  static void Run(T* face) {
    std::unique_ptr<T> owned(face);
    owned->Update();
  }
  // The computer name is passed on for a network source only; a local one ignores it.
  static void AddSource(const std::string& id, bool local, const std::string& pc_name = "Peer") {
    if (local) {
      Run(new TRestoreDesAddLocalFace(id));
    } else {
      auto* f = new TRestoreDesAddNetworkFace(id);
      f->SetPcName(pc_name);
      Run(f);
    }
  }
  // The tests add the source with the same id before its items. The owner string serves as both id
  // and name, so "Me" matches the MyPcID given in SetUp while "Peer" is another computer.
  template <class TFace>
  static void AddItem(const std::string& des, const std::string& path, const std::string& owner, bool encrypted) {
    auto* f = new TFace(des);
    f->SetOwnerID(owner);
    f->SetBackupPath(path);
    f->SetOwnerName(owner);
    f->SetIsFile(true);
    f->SetSpaceInfo(1, 10);
    f->SetEncryptedInfo(encrypted, "ABC", "");
    Run(f);
  }
  // A completed job has 100 of 100 done and a running one 10 of 100, which its row shows as "10
  // %". The two fixed strings are part of what a remove face must repeat to find the job again.
  static void AddJob(const std::string& path, bool completed) {
    auto* f = new TRestoreDownAddLocalFace(path, "My Computer", "/media/d");
    f->SetIsCompleted(completed);
    f->SetSpaceInfo(2, 100, completed ? 100 : 10);
    Run(f);
  }
  // Without a child index the source row itself is selected. The old selection is cleared first,
  // and the row is made both current and selected because Qt keeps these as two separate states.
  void Select(QTreeWidget* tree, int root, int child = -1) {
    QTreeWidgetItem* item = tree->topLevelItem(root);
    if (child >= 0) item = item->child(child);
    tree->clearSelection();
    tree->setCurrentItem(item);
    item->setSelected(true);
  }
  bool Enabled(const char* name) const { return page->Button(name)->isEnabled(); }

  RecordingEngine engine;
  YesDialogs dialogs;
  std::vector<std::string> shown;
  std::unique_ptr<TRestorePageWidget> page;
};

// Walks the selection over four kinds of row and compares three buttons for each, after first
// checking that restore is off with nothing selected.
TEST_F(RestorePageWidgetTest, ToolbarFollowsTheSelectedRow) {
  AddSource("/media/d", true);
  AddItem<TRestoreItemAddLocalFace>("/media/d", "/home/u/plain.txt", "My Computer", false);
  AddItem<TRestoreItemAddLocalFace>("/media/d", "/home/u/secret.txt", "My Computer", true);
  AddSource("Peer:/store", false);
  AddItem<TRestoreItemAddNetworkFace>("Peer:/store", "/home/p/theirs.txt", "Peer", false);
  QTreeWidget* tree = page->vstRestoreShow();
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  // Button returns an action, so this reads the action's own visible flag, which can be true
  // although the page is never shown in this test.
  EXPECT_TRUE(page->Button("tbtnRestoreRemove")->isVisible()) << "shown once there is a source";
  EXPECT_FALSE(Enabled("tbtnRestoreSelected")) << "nothing selected";

  struct Row {
    const char* name;
    int root, child;
    bool restore, remove, explorer;
  };
  // The flags are restore, remove and explorer. Encryption takes away only the explorer, another
  // computer's network item can only be restored, and a local source row can only be opened in the
  // explorer.
  const Row rows[] = {
      {"local item", 0, 0, true, true, true},
      {"encrypted local item", 0, 1, true, true, false},
      {"another computer's network item", 1, 0, true, false, false},
      {"local source", 0, -1, false, false, true},
  };
  for (const Row& r : rows) {
    Select(tree, r.root, r.child);
    EXPECT_EQ(Enabled("tbtnRestoreSelected"), r.restore) << r.name;
    EXPECT_EQ(Enabled("tbtnRestoreRemove"), r.remove) << r.name;
    EXPECT_EQ(Enabled("tbtnRestoreExplorer"), r.explorer) << r.name;
  }
  Select(tree, 0, 0);
  // The path handed over is the source, then "_Driver", then the backup path: "/media/d" and
  // "/home/u/plain.txt" give "/media/d/_Driver/home/u/plain.txt".
  page->Button("tbtnRestoreExplorer")->trigger();
  EXPECT_EQ(shown, (std::vector<std::string>{"/media/d/_Driver/home/u/plain.txt"}));
}

// Two servers of one cloud each hold copies: their sources must not read alike, as the
// backup page's destinations do not. One network source keeps the plain caption.
TEST_F(RestorePageWidgetTest, NetworkSourcesOfOneCloudAreToldApartOnlyWhileThereAreTwo) {
  page->MainCloudName = "Rozov Ori";
  // The hook sits in the shared page state, not in the widget. SetUp puts an empty set of hooks
  // back before the next test.
  RestorePage().Hooks.RestorePcIsShow = [](const TRestoreNode&) { return true; };
  AddSource("/media/d", true);
  AddItem<TRestoreItemAddLocalFace>("/media/d", "/home/u/a.txt", "My Computer", false);
  AddSource("SRVA0001:/store", false, "srv-a ( /store )");
  AddItem<TRestoreItemAddNetworkFace>("SRVA0001:/store", "/home/u/a.txt", "Me", false);
  QTreeWidget* tree = page->vstRestoreShow();
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  EXPECT_EQ(tree->topLevelItem(1)->text(0), "Backups stored in Rozov Ori");

  // The second network source also changes the caption of the first, which was already on screen,
  // so both rows are read again below.
  AddSource("SRVB0001:/store", false, "srv-b ( /store )");
  AddItem<TRestoreItemAddNetworkFace>("SRVB0001:/store", "/home/u/a.txt", "Me", false);
  ASSERT_EQ(tree->topLevelItemCount(), 3);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), "Backups stored in local folder /media/d") << "a local source is no second cloud";
  EXPECT_EQ(tree->topLevelItem(1)->text(0), "Backups stored in Rozov Ori on srv-a ( /store )");
  EXPECT_EQ(tree->topLevelItem(2)->text(0), "Backups stored in Rozov Ori on srv-b ( /store )");

  // A source out of sight is no neighbour to tell apart from.
  RestorePage().vstRestoreShow.Roots()[2]->IsVisible = false;
  // The flag was written straight into the model and no face ran, so the page has to be told
  // before it works out the captions anew. With one network source in sight the plain caption
  // returns.
  page->LayoutChanged();
  EXPECT_EQ(tree->topLevelItem(1)->text(0), "Backups stored in Rozov Ori");
}

TEST_F(RestorePageWidgetTest, TheFirstJobShowsThePanelAndFoldingKeepsItsHeight) {
  // The page has not been shown yet, so isVisible would be false for its children in any case.
  // isVisibleTo asks whether the panel would appear if the page were shown.
  EXPECT_FALSE(page->plRestoreDown()->isVisibleTo(page.get()));
  AddJob("/a", true);
  QWidget* panel = page->plRestoreDown();
  EXPECT_TRUE(panel->isVisibleTo(page.get()));
  EXPECT_TRUE(page->slRestoreDown()->isVisibleTo(page.get()));
  // Kept from before the first fold, so that unfolding can be compared with the height the panel
  // really had.
  const int height = panel->maximumHeight();
  EXPECT_EQ(height, TRestoreDownPanel::kDefaultHeight);

  // Folding caps the panel at the height of its title and hides the control above it. The second
  // click has to undo both and bring the button text back.
  page->btnHide()->click();
  EXPECT_EQ(page->btnHide()->text(), "Show >>");
  EXPECT_EQ(panel->maximumHeight(), TRestoreDownPanel::kTitleHeight);
  EXPECT_FALSE(page->slRestoreDown()->isVisibleTo(page.get()));
  page->btnHide()->click();
  EXPECT_EQ(page->btnHide()->text(), "<< Hide");
  EXPECT_EQ(panel->maximumHeight(), height);
  EXPECT_TRUE(page->slRestoreDown()->isVisibleTo(page.get()));

  // Folded, the button is what a click on it reaches.
  page->resize(800, 500);
  page->show();
  // Positions and hit tests mean something only once the window has been laid out and exposed.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
  page->btnHide()->click();
  // Lets the layout settle after the fold before the button's position is read.
  QApplication::processEvents();
  // childAt gives the widget lying on top at that point, so the comparison fails if the folded
  // panel or a neighbour covers the button. The click then goes to whatever was found there.
  const QPoint centre = page->btnHide()->mapTo(page.get(), page->btnHide()->rect().center());
  EXPECT_EQ(page->childAt(centre), page->btnHide());
  QTest::mouseClick(page->childAt(centre), Qt::LeftButton);
  EXPECT_EQ(page->btnHide()->text(), "<< Hide");

  // The mouse click above left the panel open, so it is folded again; otherwise the new job would
  // have nothing to unfold.
  page->btnHide()->click();
  AddJob("/b", false);
  EXPECT_EQ(panel->maximumHeight(), height) << "a new job unfolds the panel";
}

// A long path is elided in its own column: Percentage and Status stay in the view, and the
// whole path is the cell's tooltip.
TEST_F(RestorePageWidgetTest, ALongJobPathLeavesTheOtherColumnsInView) {
  page->resize(1200, 600);
  page->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
  // The lengths add up to 8 + 200 + 1 + 41 = 250 characters, with single names of 200 and 41.
  const std::string path = "/home/u/" + std::string(200, 'd') + "/" + std::string(41, 'f');
  ASSERT_EQ(path.size(), 250u);
  QTreeWidget* jobs = page->vstRestoreDown();
  // Read while the list is still empty, as the width to return to at the end.
  const int made = jobs->columnWidth(0);
  // The short job stays when the long one is removed, so the width is checked on a list that still
  // has a row. Newest comes first, which puts the long path in row 0.
  AddJob("/short", true);
  AddJob(path, false);
  QApplication::processEvents();
  const int view = jobs->viewport()->width();
  // Columns 4 and 5 hold the percentage and the status. A column's right edge is its position in
  // the viewport plus its width, and it may not pass the viewport's own width.
  for (int c : {4, 5}) {
    const int right = jobs->header()->sectionViewportPosition(c) + jobs->columnWidth(c);
    EXPECT_LE(right, view) << "column " << c;
  }
  EXPECT_EQ(jobs->textElideMode(), Qt::ElideMiddle);
  EXPECT_EQ(jobs->topLevelItem(0)->toolTip(0).toStdString(), path);

  // Once the long path is gone, the path column is back to the width it was made with.
  Run(new TRestoreDownRemoveFace(path, "My Computer", "/media/d"));
  QApplication::processEvents();
  EXPECT_EQ(jobs->columnWidth(0), made);
}

// Runs the row buttons first and then a worker's start and pause, with the engine only recording.
// The rows therefore stay as the faces made them, whatever command is triggered.
TEST_F(RestorePageWidgetTest, JobRowsShowTheirTextsAndTheButtonsRunTheCommands) {
  AddJob("/done", true);
  AddJob("/running", false);
  QTreeWidget* jobs = page->vstRestoreDown();
  ASSERT_EQ(jobs->topLevelItemCount(), 2);
  EXPECT_EQ(jobs->topLevelItem(0)->text(0), "/running") << "newest first";
  EXPECT_EQ(jobs->topLevelItem(0)->text(4), "10 %");
  EXPECT_EQ(jobs->topLevelItem(0)->text(5), "Incompleted");
  EXPECT_EQ(jobs->topLevelItem(1)->text(5), "Completed");

  Select(jobs, 0);
  EXPECT_TRUE(Enabled("tbtnRestoreDownAgain"));
  // The command switches its own button off at once, with no face from the engine needed.
  page->Button("tbtnRestoreDownAgain")->trigger();
  EXPECT_FALSE(Enabled("tbtnRestoreDownAgain"));
  page->Button("tbtnRestoreDownClear")->trigger();
  EXPECT_FALSE(Enabled("tbtnRestoreDownClear"));
  // Again went to the selected running job, while Clear picked the completed one by itself and
  // left "/running" alone.
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"AgainLocal /running", "RemoveJob /done"}));

  Run(new TRestoreDownStartFace);
  EXPECT_TRUE(page->Button("tbtnRestoreStop")->isVisible());
  EXPECT_FALSE(Enabled("tbtnRestoreDownAgain")) << "the running worker wins over the selection";
  // Stop disables itself on the first press. It is the pause face that then brings up the Start
  // button.
  page->Button("tbtnRestoreStop")->trigger();
  EXPECT_FALSE(Enabled("tbtnRestoreStop"));
  Run(new TRestoreDownPauseFace);
  EXPECT_TRUE(page->Button("tbtnRestoreStart")->isVisible());
  page->Button("tbtnRestoreStart")->trigger();
  EXPECT_FALSE(page->Button("tbtnRestoreStart")->isVisible());
  // Read from the end, because the list still holds the two calls made before the worker started.
  EXPECT_EQ(engine.calls.back(), "Continue");
  EXPECT_EQ(engine.calls[engine.calls.size() - 2], "Stop");
}

}  // namespace
}  // namespace stow::ui
