// The restore explorer: its rules on the view with a recorder in place of the restore layer
// (order of rows, editions, check boxes, selection, search texts and history, lazy
// listings), then the window under the offscreen platform.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <memory>
#include <string>
#include <vector>

#include "core/ini_file.h"
#include "core/my_size.h"
#include "support/test_support.h"
#include "tests/ui/offscreen_app.h"
#include "faces/preview_faces.h"
#include "faces/restore_explorer.h"
#include "ui/widgets/preview_window.h"
#include "ui/widgets/restore_explorer_window.h"
#include "ui/widgets/window_hooks.h"

namespace stow::ui {
namespace {

using Tab = TRestoreExplorerTab;
// Has no slash at the end: tests append "/name" for an entry inside the folder, or "2/name" for
// one in a sibling whose name starts the same way.
const std::string kItem = "/home/ann/docs";

// Turns each request into one line of text, so a test can compare a whole sequence of calls, their
// order included. Nothing answers a request: a test that needs rows adds them itself through the
// faces.
struct Recorder : TRestoreExplorerRequests {
  std::vector<std::string> calls;
  void Browse(const TRestoreSelectParams& Item, const std::string& Path, bool IsDeleted, bool IsSerach) override {
    calls.push_back(std::string("browse ") + (Item.IsLocal ? "local " : "network ") + Path +
                    (IsDeleted ? " deleted" : "") + (IsSerach ? " search" : ""));
  }
  void Search(const TRestoreSelectParams&, const std::string& SerachName) override {
    calls.push_back("search " + SerachName);
  }
  void StopSearch() override { calls.push_back("stop"); }
  void Preview(const TRestoreSelectParams&, const std::string& Path, bool IsDeleted, int32_t EditionNum) override {
    // Both branches leave a blank before the number, which gives "preview /p deleted 2" for a
    // deleted file and "preview /p 0" for a present one.
    calls.push_back("preview " + Path + (IsDeleted ? " deleted " : " ") + std::to_string(EditionNum));
  }
};

// HasDeleted decides whether the recycled area is listed as well. Tests that look at just one tree
// pass false to keep the other out of the way.
TRestoreSelectParams FolderItem(bool HasDeleted = true) {
  TRestoreSelectParams p;
  p.RestorePath = kItem;
  p.OwnerID = "My Computer";
  p.RestoreFrom = "/des";
  p.IsLocal = true;
  p.HasDeleted = HasDeleted;
  return p;
}

// Adds a row as the restore layer would: the face is filled first and Update comes last. It runs
// on the calling thread, so the view can be checked right after the return.
void AddEntry(const std::string& path, bool is_file, int64_t size = 0) {
  TRestoreExplorerAddFace f(path);
  f.SetIsFile(is_file);
  f.SetFileInfo(size, 45000.0);
  f.Update();
}

void AddDeleted(const std::string& path, bool is_file, int32_t edition, int64_t size) {
  TRestoreDeleteExplorerAddFace f(path);
  f.SetIsFile(is_file);
  // The time grows with the edition number, so each edition has a different one and a test can
  // tell whose time a row carries.
  f.SetFileInfo(size, 45000.0 + edition);
  f.SetEditionNum(edition);
  f.Update();
}

// Leaves the deleted information unset. Tests that need a deleted hit fill the face themselves.
void AddHit(const std::string& path, bool is_file) {
  TRestoreSearchAddFace f(path);
  f.SetIsFile(is_file);
  f.Update();
}

// A template so that it takes any list of pointers to nodes, top rows and children alike. The
// names come out in list order, so comparing them checks the sorting too.
template <class TNodeList>
std::vector<std::string> Names(const TNodeList& list) {
  std::vector<std::string> out;
  for (const auto& n : list) out.push_back(n->Data.ShowName);
  return out;
}

class ExplorerForm : public ::testing::Test {
 protected:
  void SetUp() override { RestoreExplorerView().Reset(); }
  void TearDown() override { RestoreExplorerView().Reset(); }
  // Declared before the form, which is built with a reference to it. Both are constructed before
  // SetUp resets the view, so the form has to work on a view that is reset after its construction.
  Recorder rec;
  TRestoreExplorerForm form{rec};
};

TEST_F(ExplorerForm, OpeningAFolderItemListsItAndItsRecycledArea) {
  struct Case {
    bool is_file, has_deleted;
    std::vector<std::string> calls;
    size_t explorer_rows, deleted_rows;
    bool search_tab, recycled_tab;
  };
  // Each line gives the kind of item and its HasDeleted flag, the requests expected, the number of
  // top rows in the explorer and recycled trees, and whether the search and recycled tabs show.
  const std::vector<Case> cases = {
      {false, true, {"browse local " + kItem, "browse local " + kItem + " deleted"}, 1, 1, true, true},
      {false, false, {"browse local " + kItem}, 1, 0, true, false},
      // A single file waits for its own entry at the top level.
      {true, true, {"browse local " + kItem, "browse local " + kItem + " deleted"}, 0, 0, false, true},
  };
  // The same form is opened again without resetting the view. Open has to clear the former rows
  // itself: the first case leaves one row in the recycled tree and the second expects none.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.is_file) + std::to_string(c.has_deleted));
    rec.calls.clear();
    TRestoreSelectParams p = FolderItem(c.has_deleted);
    p.IsFile = c.is_file;
    form.Open(p);
    EXPECT_EQ(rec.calls, c.calls);
    EXPECT_EQ(RestoreExplorerView().vstExplorer.Roots().size(), c.explorer_rows);
    EXPECT_EQ(RestoreExplorerView().vstDeleteFile.Roots().size(), c.deleted_rows);
    EXPECT_EQ(form.SearchTabVisible(), c.search_tab);
    EXPECT_EQ(form.RecycledTabVisible(), c.recycled_tab);
    // Follows HasDeleted alone, so it also holds for the single file, whose search tab is hidden.
    EXPECT_EQ(form.SearchStateColumnVisible(), c.has_deleted);
  }
}

TEST_F(ExplorerForm, FoldersComeFirstThenFilesEachByName) {
  form.Open(FolderItem());
  // Added in mixed order on purpose. "c" must end up before "a.txt", which shows that the kind of
  // entry counts before its name.
  AddEntry(kItem + "/b.txt", true);
  AddEntry(kItem + "/A", false);
  AddEntry(kItem + "/a.txt", true);
  AddEntry(kItem + "/c", false);
  EXPECT_EQ(Names(RestoreExplorerView().vstExplorer.Roots()[0]->Children),
            (std::vector<std::string>{"A", "c", "a.txt", "b.txt"}));
}

// "Lies below" is a whole-element prefix: /home/ann/docs2 is no folder of /home/ann/docs.
TEST_F(ExplorerForm, AnEntryOfASiblingWithALongerNameIsNotPutUnderTheItem) {
  form.Open(FolderItem());
  AddEntry(kItem + "2/x.txt", true);
  const auto& roots = RestoreExplorerView().vstExplorer.Roots();
  // The stranger becomes a second top row. A plain text comparison would accept
  // "/home/ann/docs2/x.txt" as lying under "/home/ann/docs" and would fail the next check.
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_TRUE(roots[0]->Children.empty());
  EXPECT_EQ(roots[1]->Data.FilePath, kItem + "2/x.txt");
}

TEST_F(ExplorerForm, ChosenEditionIsCarriedByTheFileRowAndTheEditionList) {
  form.Open(FolderItem());
  const std::string path = kItem + "/r.txt";
  // The editions arrive out of order, with sizes 300, 100 and 200, so each size tells which
  // edition a row has taken over.
  for (int32_t n : {3, 1, 2}) AddDeleted(path, true, n, 100 * n);
  AddDeleted(kItem + "/s.txt", true, 1, 1);  // so that the folder is not taken whole
  auto& file_row = *RestoreExplorerView().vstDeleteFile.Roots()[0]->Children[0];
  // The file row shows edition 1 and its size of 100, although edition 3 arrived first. The lowest
  // number is the newest edition.
  EXPECT_EQ(file_row.Data.EditionNum, 1);
  EXPECT_EQ(file_row.Data.FileSize, 100);
  ASSERT_EQ(file_row.Children.size(), 3u);
  std::vector<int32_t> editions;
  for (const auto& c : file_row.Children) editions.push_back(c->Data.EditionNum);
  EXPECT_EQ(editions, (std::vector<int32_t>{1, 2, 3}));
  // The newest edition's radio button stands chosen; the others do not.
  EXPECT_TRUE(TRestoreExplorerForm::IsRadioChosen(Tab::kDeleted, file_row.Children[0].get()));
  EXPECT_FALSE(TRestoreExplorerForm::IsRadioChosen(Tab::kDeleted, file_row.Children[1].get()));
  // A chosen radio button is a preset and no selection: OK stays off and the edition list empty
  // until something is ticked.
  EXPECT_FALSE(form.IsOkEnabled());
  EXPECT_TRUE(form.getFileEditionList().empty());

  // Choosing edition 2 does two things: it copies that edition's number, size and time to the file
  // row, and it ticks the file row, which turns OK on.
  form.SetChecked(Tab::kDeleted, file_row.Children[1].get(), true);
  EXPECT_EQ(file_row.Data.EditionNum, 2);
  EXPECT_EQ(file_row.Data.FileSize, 200);
  EXPECT_EQ(file_row.Data.FileTime, file_row.Children[1]->Data.FileTime);
  EXPECT_EQ(file_row.Check, TExplorerCheck::kChecked);
  EXPECT_TRUE(TRestoreExplorerForm::IsRadioChosen(Tab::kDeleted, file_row.Children[1].get()));
  EXPECT_TRUE(form.IsOkEnabled());
  TFileEditionList list = form.getFileEditionList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].FilePath, path);
  EXPECT_EQ(list[0].EditionNum, 2);
  // The folder is not fully ticked because s.txt is not, so the file is listed by itself, with a
  // count of 1 and the size of edition 2.
  TRestoreSelectList sel = form.getSelectPathList();
  ASSERT_EQ(sel.size(), 1u);
  EXPECT_EQ(sel[0].FilePath, path);
  EXPECT_TRUE(sel[0].IsDeleted);
  EXPECT_EQ(sel[0].EditionNum, 2);
  EXPECT_EQ(sel[0].FileCount, 1);
  EXPECT_EQ(sel[0].FileSize, 200);

  // Choosing again replaces the entry; unticking the file drops it from the list.
  form.SetChecked(Tab::kDeleted, file_row.Children[2].get(), true);
  ASSERT_EQ(form.getFileEditionList().size(), 1u);
  EXPECT_EQ(form.getFileEditionList()[0].EditionNum, 3);
  form.SetChecked(Tab::kDeleted, &file_row, false);
  EXPECT_TRUE(form.getFileEditionList().empty());
  EXPECT_FALSE(form.IsOkEnabled());
}

TEST_F(ExplorerForm, TicksSpreadDownAndShowUpAsMixedAndSelectionTakesWholeFolders) {
  form.Open(FolderItem(false));
  auto& top = *RestoreExplorerView().vstExplorer.Roots()[0];
  AddEntry(kItem + "/A", false);
  AddEntry(kItem + "/a.txt", true, 5);
  AddEntry(kItem + "/b.txt", true, 7);

  form.SetChecked(Tab::kExplorer, &top, true);
  // Ticking the top row reaches the rows that already exist below it. Rows that arrive later take
  // the tick from their parent.
  for (const auto& c : top.Children) EXPECT_EQ(c->Check, TExplorerCheck::kChecked);
  // A listing that arrives under a ticked folder starts ticked.
  AddEntry(kItem + "/A/in.txt", true);
  EXPECT_EQ(top.Children[0]->Children[0]->Check, TExplorerCheck::kChecked);
  // A fully ticked folder gives a single entry for itself and none for what lies below. Its
  // FileCount is -1, where a single file has 1.
  TRestoreSelectList sel = form.getSelectPathList();
  ASSERT_EQ(sel.size(), 1u);
  EXPECT_EQ(sel[0].FilePath, kItem);
  EXPECT_EQ(sel[0].FileCount, -1);
  EXPECT_FALSE(sel[0].IsDeleted);

  // The children are sorted as A, a.txt, b.txt, so index 1 is a.txt.
  form.SetChecked(Tab::kExplorer, top.Children[1].get(), false);  // a.txt
  EXPECT_EQ(top.Check, TExplorerCheck::kMixed);
  // A mixed folder is not listed itself. Its ticked children are: A as a whole folder, and b.txt
  // with its size of 7.
  sel = form.getSelectPathList();
  ASSERT_EQ(sel.size(), 2u);
  EXPECT_EQ(sel[0].FilePath, kItem + "/A");
  EXPECT_EQ(sel[1].FilePath, kItem + "/b.txt");
  EXPECT_EQ(sel[1].FileSize, 7);

  // With the last tick below it gone, the top row goes from mixed to unchecked, and OK is turned
  // off again.
  for (const auto& c : top.Children) form.SetChecked(Tab::kExplorer, c.get(), false);
  EXPECT_EQ(top.Check, TExplorerCheck::kUnchecked);
  EXPECT_FALSE(form.IsOkEnabled());
}

TEST_F(ExplorerForm, ExpandingAsksForAFoldersListingOnceAndTheTopRowsNever) {
  form.Open(FolderItem());
  AddEntry(kItem + "/A", false);
  AddDeleted(kItem + "/Old", false, 0, 0);
  AddDeleted(kItem + "/gone.txt", true, 1, 1);
  // Drops the two requests made by Open, so that what remains comes from expanding.
  rec.calls.clear();
  auto& view = RestoreExplorerView();
  // No request: Open has already asked for the top row's listing.
  form.Expanding(Tab::kExplorer, view.vstExplorer.Roots()[0].get());
  form.Expanding(Tab::kExplorer, view.vstExplorer.Roots()[0]->Children[0].get());
  // The second expansion of the same folder must add no request, or its listing would be loaded
  // twice.
  form.Expanding(Tab::kExplorer, view.vstExplorer.Roots()[0]->Children[0].get());
  form.Expanding(Tab::kDeleted, view.vstDeleteFile.Roots()[0]->Children[0].get());
  form.Expanding(Tab::kDeleted, view.vstDeleteFile.Roots()[0]->Children[1].get());  // a file

  TRestoreSearchStartFace().Update();
  AddHit(kItem + "/A", false);
  // A hit that is not marked as a file counts as a folder, so this deleted one can be expanded.
  TRestoreSearchAddFace del(kItem + "/Old");
  del.SetDeletedInfo(true, 0);
  del.Update();
  // Search hits are top rows, and each asks with its own deleted flag.
  form.Expanding(Tab::kSearch, view.vstSearchFile.Roots()[0].get());
  form.Expanding(Tab::kSearch, view.vstSearchFile.Roots()[1].get());
  // Seven expansions give four requests: the top row, the repeated folder and the file ask for
  // nothing. Folder A is asked for twice, because its row among the hits has not been listed by
  // the explorer's request.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"browse local " + kItem + "/A",
                                                 "browse local " + kItem + "/Old deleted",
                                                 "browse local " + kItem + "/A search",
                                                 "browse local " + kItem + "/Old deleted search"}));
}

TEST_F(ExplorerForm, SearchSendsTheMaskAndKeepsTheTextAsTyped) {
  form.Open(FolderItem());
  struct Case {
    std::string typed, mask;
  };
  // A star is put at each end that has none yet. "*.doc" gets one behind, "a*" one in front, and
  // the empty text becomes a single "*".
  for (const Case& c : std::vector<Case>{{"report", "*report*"}, {"*.doc", "*.doc*"}, {"", "*"}, {"a*", "*a*"}}) {
    rec.calls.clear();
    form.Search(c.typed);
    EXPECT_EQ(rec.calls, std::vector<std::string>{"search " + c.mask}) << c.typed;
    // The history holds the typed text and not the mask, so the box offers "report" again and not
    // "*report*".
    EXPECT_EQ(form.SearchHistory().Items().front(), c.typed);
  }
}

TEST_F(ExplorerForm, HistoryKeepsTenNewestFirstWithoutDuplicates) {
  TSearchHistory h;
  // Eleven entries go in and ten stay: s1 falls out, leaving s11 down to s2.
  for (int i = 1; i <= 11; ++i) h.Add("s" + std::to_string(i));
  ASSERT_EQ(h.Items().size(), 10u);
  EXPECT_EQ(h.Items().front(), "s11");
  EXPECT_EQ(h.Items().back(), "s2");
  const std::vector<std::string> before = h.Items();
  // Adding a text that is already there changes nothing, not even its place: s5 is not moved to
  // the front.
  h.Add("s5");
  EXPECT_EQ(h.Items(), before);
  h.Add("S5");  // the explorer's history tells case apart
  EXPECT_EQ(h.Items().front(), "S5");

  // With true, case does not count: "ABC" is taken as the "abc" already held.
  TSearchHistory lower(true);
  lower.Add("abc");
  lower.Add("ABC");
  EXPECT_EQ(lower.Items(), std::vector<std::string>{"abc"});

  // Stored as a count and numbered keys; an empty entry survives, a count past the keys
  // does not loop.
  stow::test::TempDir dir;
  {
    core::TIniFile ini(dir.Sub("MyConfig.dat"));
    TSearchHistory w;
    // The empty text goes in first and is therefore the older one. It is stored under key 1, and
    // "report" under key 0.
    w.Add("");
    w.Add("report");
    w.Write(ini, "frmRestoreExplorer", "cbbSearchName");
    ini.UpdateFile();
  }
  core::TIniFile ini(dir.Sub("MyConfig.dat"));
  // The "?" default makes a missing key differ from a key whose value is empty.
  EXPECT_EQ(ini.ReadString("frmRestoreExplorer", "cbbSearchName0", "?"), "report");
  TSearchHistory r;
  r.Read(ini, "frmRestoreExplorer", "cbbSearchName");
  EXPECT_EQ(r.Items(), (std::vector<std::string>{"report", ""}));
  // Two numbered keys exist, but the count claims a million. Reading has to end near the real
  // keys, and since r already holds two entries it must not pile them up either.
  ini.WriteInteger("frmRestoreExplorer", "cbbSearchNameCount", 1000000);
  r.Read(ini, "frmRestoreExplorer", "cbbSearchName");
  EXPECT_LE(r.Items().size(), 3u);
}

TEST_F(ExplorerForm, StopDropsHitsStillQueued) {
  form.Open(FolderItem());
  TRestoreSearchStartFace().Update();
  AddHit(kItem + "/one.txt", true);
  form.StopSearch();
  // Plays a hit that was on its way when the user pressed Stop. The one that arrived before stays
  // in the list.
  AddHit(kItem + "/two.txt", true);
  EXPECT_EQ(Names(RestoreExplorerView().vstSearchFile.Roots()), std::vector<std::string>{"one.txt"});
  // The stop reaches the restore layer as well, and the Stop button goes off at once, without an
  // answer from that layer.
  EXPECT_EQ(rec.calls.back(), "stop");
  EXPECT_FALSE(RestoreExplorerView().SearchButtons.StopEnabled);
}

TEST_F(ExplorerForm, FocusedRowDecidesStepButtonsAndWhatAPreviewShows) {
  form.Open(FolderItem());
  AddEntry(kItem + "/A", false);
  AddEntry(kItem + "/a.txt", true);
  AddDeleted(kItem + "/g.txt", true, 2, 1);
  const auto& kids = RestoreExplorerView().vstExplorer.Roots()[0]->Children;
  // The third argument tells whether the preview is open. LastFile is the step back to the row
  // before: the first row has it off, and the final row has it on with NextFile off.
  TExplorerFocusButtons first = form.FocusButtons(Tab::kExplorer, kids[0].get(), false);
  EXPECT_FALSE(first.LastFile);
  EXPECT_TRUE(first.NextFile);
  EXPECT_FALSE(first.Preview);  // a folder, preview closed
  // With the preview open, the button is enabled even on a folder.
  EXPECT_TRUE(form.FocusButtons(Tab::kExplorer, kids[0].get(), true).Preview);
  TExplorerFocusButtons last = form.FocusButtons(Tab::kExplorer, kids[1].get(), false);
  EXPECT_TRUE(last.LastFile && !last.NextFile && last.Preview && last.Select);

  // The preview of a deleted row has to carry the deleted flag and the row's edition, here 2, for
  // otherwise another copy of the file could be shown.
  auto row = TRestoreExplorerForm::PreviewRow(Tab::kDeleted, RestoreExplorerView().vstDeleteFile.Roots()[0]->Children[0].get());
  ASSERT_TRUE(row);
  form.Preview(*row);
  EXPECT_EQ(rec.calls.back(), "preview " + kItem + "/g.txt deleted 2");
}

TEST(SideBySide, NarrowScreensShrinkTheExplorer) {
  // 1600 less twice 600 leaves 400, half of it on each side, so the second window starts at 200 +
  // 600 = 800.
  EXPECT_EQ(PlaceSideBySide(1600, 600).Left, 200 + 600);
  // Two windows of 600 do not fit into 1000, so the width drops to 480. The second window then
  // starts at 490, just past a first one of that width.
  const TSideBySide narrow = PlaceSideBySide(1000, 600);
  EXPECT_EQ(narrow.Width, 480);
  EXPECT_EQ(narrow.Left, 490);
}

// ---- the window ----

class ExplorerWindow : public ::testing::Test {
 protected:
  // The view is reset before a test builds its window. The windows are locals of the tests and are
  // gone before TearDown resets the view again.
  void SetUp() override {
    test::OffscreenApp();
    RestoreExplorerView().Reset();
    ini = dir.Sub("MyConfig.dat");
  }
  void TearDown() override { RestoreExplorerView().Reset(); }
  stow::test::TempDir dir;
  std::string ini;
  Recorder rec;
};

TEST_F(ExplorerWindow, TreesShowTheRowsAndTicksEnableOk) {
  TfrmRestoreExplorer w(&rec, ini);
  w.Prepare(FolderItem(false));
  // The tabs are addressed by position: 1 is the recycled area, hidden for an item without deleted
  // files, and 2 is the search.
  EXPECT_FALSE(w.PcMain()->isTabVisible(1));
  EXPECT_TRUE(w.PcMain()->isTabVisible(2));
  EXPECT_TRUE(w.Tree(Tab::kSearch)->isColumnHidden(3));
  AddEntry(kItem + "/b.txt", true, 2048);
  AddEntry(kItem + "/A", false);
  // Gives the window the chance to bring its trees in line with the view before the model is read.
  QApplication::processEvents();
  TExplorerTreeModel* m = w.Model(Tab::kExplorer);
  ASSERT_EQ(m->rowCount(), 1);
  const QModelIndex top = m->index(0, 0);
  ASSERT_EQ(m->rowCount(top), 2);
  EXPECT_EQ(m->index(0, 0, top).data().toString(), "A");
  // An unlisted folder has to claim children although none are known. Without that the tree would
  // offer nothing to expand, and its listing would not be asked for.
  EXPECT_TRUE(m->hasChildren(m->index(0, 0, top)));  // not listed yet
  EXPECT_EQ(m->index(1, 1, top).data().toString().toStdString(), core::MySize::getFileSizeStr(2048));
  EXPECT_EQ(m->index(0, 1, top).data().toString(), "");  // folders show only their name
  EXPECT_TRUE(w.Tree(Tab::kExplorer)->isExpanded(top));

  auto* ok = w.findChild<QPushButton*>("btnOK");
  EXPECT_FALSE(ok->isEnabled());
  // The same path as a click on the check box: the model passes the tick on, the top row turns
  // partly checked and OK goes on. Row 1 is b.txt, since folder A comes first.
  m->setData(m->index(1, 0, top), Qt::Checked, Qt::CheckStateRole);
  EXPECT_TRUE(ok->isEnabled());
  EXPECT_EQ(m->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
  m->setData(m->index(1, 0, top), Qt::Unchecked, Qt::CheckStateRole);
  EXPECT_FALSE(ok->isEnabled());

  // Expanding a folder in the tree asks for its listing.
  rec.calls.clear();
  // The request is made during the call, so the recorder can be checked without running events.
  w.Tree(Tab::kExplorer)->expand(m->index(0, 0, top));
  EXPECT_EQ(rec.calls, std::vector<std::string>{"browse local " + kItem + "/A"});
}

// A link's stored size is its target text's length: the row names it a link and shows no
// size, as a folder shows none, in the listing and among deleted files alike.
TEST_F(ExplorerWindow, ALinkShowsNoSize) {
  TfrmRestoreExplorer w(&rec, ini);
  w.Prepare(FolderItem());
  // All three entries get the same size of 17, so an empty size cell can come just from the entry
  // being a link.
  AddEntry(kItem + "/to-notes.qx_link", true, 17);
  AddEntry(kItem + "/notes.txt", true, 17);
  AddDeleted(kItem + "/gone.qx_link", true, 1, 17);
  w.RefreshTrees();
  QApplication::processEvents();
  for (Tab tab : {Tab::kExplorer, Tab::kDeleted}) {
    TExplorerTreeModel* m = w.Model(tab);
    const QModelIndex top = m->index(0, 0);
    for (int r = 0; r < m->rowCount(top); ++r) {
      const std::string name = m->index(r, 0, top).data().toString().toStdString();
      // " (link)" is seven characters long. The length is tested first, because size() - 7 would
      // wrap around for a shorter name.
      const bool link = name.size() > 7 && name.compare(name.size() - 7, 7, " (link)") == 0;
      EXPECT_EQ(m->index(r, 1, top).data().toString().toStdString(), link ? "" : core::MySize::getFileSizeStr(17))
          << name;
    }
  }
  // The loop above would pass on an empty tree without checking anything. These two lines make
  // sure that the rows were there, and that the link ending gave way to the suffix.
  EXPECT_EQ(w.Model(Tab::kExplorer)->rowCount(w.Model(Tab::kExplorer)->index(0, 0)), 2);
  EXPECT_EQ(w.Model(Tab::kDeleted)->index(0, 0, w.Model(Tab::kDeleted)->index(0, 0)).data().toString(), "gone (link)");
}

TEST_F(ExplorerWindow, EditionRowsAreRadioButtonsAndPickTheFileRowsEdition) {
  TfrmRestoreExplorer w(&rec, ini);
  w.Prepare(FolderItem());
  // Only the edition list is checked at the end, so this test needs no second file to keep the
  // folder from being taken whole.
  for (int32_t n : {3, 1, 2}) AddDeleted(kItem + "/r.txt", true, n, 10 * n);
  w.RefreshTrees();
  TExplorerTreeModel* m = w.Model(Tab::kDeleted);
  const QModelIndex file = m->index(0, 0, m->index(0, 0));
  ASSERT_EQ(m->rowCount(file), 3);
  // This role tells the view to draw a radio button. It is false for the file row, which keeps its
  // check box, and true for the editions below.
  EXPECT_FALSE(file.data(Qt::UserRole + 1).toBool());
  EXPECT_TRUE(m->index(1, 0, file).data(Qt::UserRole + 1).toBool());
  EXPECT_EQ(m->index(0, 0, file).data(Qt::CheckStateRole).toInt(), Qt::Checked);
  // Choosing the second edition takes the mark from the first, ticks the file row and turns OK on,
  // all through this one call.
  m->setData(m->index(1, 0, file), Qt::Checked, Qt::CheckStateRole);
  EXPECT_EQ(m->index(0, 0, file).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_EQ(file.data(Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_TRUE(w.findChild<QPushButton*>("btnOK")->isEnabled());
  ASSERT_EQ(w.getFileEditionList().size(), 1u);
  EXPECT_EQ(w.getFileEditionList()[0].EditionNum, 2);
}

TEST_F(ExplorerWindow, EnterSearchesStopEndsAndTheHistoryOutlivesTheWindow) {
  {
    // The block ends the first window's life, so that the second one below can get the history
    // from nowhere but the ini file.
    TfrmRestoreExplorer w(&rec, ini);
    w.Prepare(FolderItem());
    w.SearchBox()->setCurrentText("report");
    QTest::keyClick(w.SearchBox(), Qt::Key_Return);
    EXPECT_EQ(rec.calls.back(), "search *report*");
    // The recorder starts no search, so the test itself reports the start. That is what swaps the
    // Search button for the Stop button.
    TRestoreSearchStartFace().Update();
    auto* stop = w.findChild<QPushButton*>("btnStopSearch");
    // Asks isHidden and not isVisible, because the window is not shown here and isVisible would be
    // false for both buttons.
    EXPECT_FALSE(stop->isHidden());
    EXPECT_TRUE(w.findChild<QPushButton*>("btnSearch")->isHidden());
    stop->click();
    EXPECT_EQ(rec.calls.back(), "stop");
    EXPECT_FALSE(stop->isEnabled());
  }
  TfrmRestoreExplorer again(&rec, ini);
  // The history is filled in when the window is built, before Prepare is called.
  ASSERT_GE(again.SearchBox()->count(), 1);
  EXPECT_EQ(again.SearchBox()->itemText(0), "report");
  again.Prepare(FolderItem());
  // Prepare empties the text field and keeps the history, so a former search is offered but not
  // preset.
  EXPECT_EQ(again.SearchBox()->currentText(), "");
  EXPECT_EQ(again.SearchBox()->count(), 1);
}

TEST_F(ExplorerWindow, SearchHintNamesThePathAndADeletedHit) {
  TfrmRestoreExplorer w(&rec, ini);
  w.Prepare(FolderItem());
  TRestoreSearchStartFace().Update();
  // The angle brackets are there for the hint, which is rich text: unescaped, "<b>" would be read
  // as a tag and vanish from the shown name.
  TRestoreSearchAddFace hit(kItem + "/a<b>.txt");
  hit.SetIsFile(true);
  hit.SetDeletedInfo(true, 1);
  hit.Update();
  w.RefreshTrees();
  w.PcMain()->setCurrentIndex(2);
  // The window has to be shown and the search tab be current, so that the row has a place on
  // screen for the mouse to move to.
  w.show();
  QTreeView* tree = w.Tree(Tab::kSearch);
  QTest::mouseMove(tree->viewport(), tree->visualRect(w.Model(Tab::kSearch)->index(0, 0)).center());
  const QString hint = tree->toolTip();
  EXPECT_TRUE(hint.contains("a&lt;b&gt;.txt")) << hint.toStdString();
  EXPECT_TRUE(hint.contains("Deleted File")) << hint.toStdString();
  w.hide();
}

TEST_F(ExplorerWindow, PreviewOpensBesideAndStepsThroughFiles) {
  TfrmPreView preview(dir.Sub("preview.dat"));
  TfrmRestoreExplorer w(&rec, ini);
  w.Prepare(FolderItem(false));
  AddEntry(kItem + "/a.txt", true);
  AddEntry(kItem + "/b.txt", true);
  w.RefreshTrees();
  w.show();
  QTreeView* tree = w.Tree(Tab::kExplorer);
  TExplorerTreeModel* m = w.Model(Tab::kExplorer);
  const QModelIndex top = m->index(0, 0);
  // The step buttons are tied to the preview: hidden before it opens, shown while it is open, and
  // hidden again once it is closed.
  EXPECT_FALSE(w.Button(Tab::kExplorer, "Next file")->isVisible());
  tree->setCurrentIndex(m->index(0, 0, top));
  w.Button(Tab::kExplorer, "Preview")->trigger();
  EXPECT_TRUE(getIsPreviewOpen());
  // A file that is not deleted is previewed with edition 0.
  EXPECT_EQ(rec.calls.back(), "preview " + kItem + "/a.txt 0");
  EXPECT_EQ(PreviewView().FilePath, kItem + "/a.txt");
  EXPECT_TRUE(w.Button(Tab::kExplorer, "Next file")->isVisible());
  // Moves on to b.txt and previews it right away. As that is the last row, the button goes off.
  w.Button(Tab::kExplorer, "Next file")->trigger();
  EXPECT_EQ(rec.calls.back(), "preview " + kItem + "/b.txt 0");
  EXPECT_FALSE(w.Button(Tab::kExplorer, "Next file")->isEnabled());
  const size_t calls = rec.calls.size();
  // Called directly, because triggering the disabled button would not reach the code under test.
  w.StepClicked(Tab::kExplorer, 1);  // past the last row: nothing
  EXPECT_EQ(rec.calls.size(), calls);
  // Ticks the current row. Row 1 being checked shows that the step moved the tree's current row
  // along with the preview.
  w.Button(Tab::kExplorer, "Select")->trigger();
  EXPECT_EQ(m->index(1, 0, top).data(Qt::CheckStateRole).toInt(), Qt::Checked);

  preview.close();
  EXPECT_FALSE(getIsPreviewOpen());
  EXPECT_FALSE(w.Button(Tab::kExplorer, "Next file")->isVisible());
  w.hide();
}

// The explorer runs modally; the preview it opens beside itself must still take the keys a
// person types (delivered through the window system, where modal blocking happens).
TEST_F(ExplorerWindow, PreviewBesideTheModalExplorerTakesSearchAndEsc) {
  TfrmPreView preview(dir.Sub("preview.dat"));
  TfrmRestoreExplorer w(&rec, ini);
  // Proves that the queued steps ran. Without it, a window that closed at once would also return
  // false and pass.
  bool ran = false;
  QTimer::singleShot(0, &w, [&] {
    ran = true;
    // Added inside the modal loop, because getIsRestore opens the item anew and rows added before
    // the call would be lost.
    AddEntry(kItem + "/a.txt", true);
    w.RefreshTrees();
    TExplorerTreeModel* m = w.Model(Tab::kExplorer);
    w.Tree(Tab::kExplorer)->setCurrentIndex(m->index(0, 0, m->index(0, 0)));
    w.Button(Tab::kExplorer, "Preview")->trigger();
    EXPECT_TRUE(preview.isVisible());
    // Plays the answer of the restore layer, since the recorder sends no text back.
    auto text = std::make_unique<TRestorePreviewTextFace>();
    text->SetFilePath(kItem + "/a.txt");
    text->SetPreviewStream("one word and another word");
    text->Update();
    auto* box = preview.findChild<QComboBox*>("cbbSearchName");
    auto* memo = preview.findChild<QPlainTextEdit*>("mmoPreview");
    box->setFocus();
    // The keys go to the window and not to the widget. Sent to the widget directly they would
    // arrive even if the modal explorer blocked the preview, and the test would prove nothing.
    QWindow* win = preview.windowHandle();
    ASSERT_NE(win, nullptr);
    for (char c : std::string("word")) QTest::keyClick(win, c);
    EXPECT_EQ(box->currentText(), "word");
    QTest::keyClick(win, Qt::Key_Return);
    // In "one word and another word" the first match starts at 4, after "one ", and the second at
    // 21.
    EXPECT_EQ(memo->textCursor().selectionStart(), 4);
    preview.findChild<QPushButton*>("btnNext")->setFocus();
    QTest::keyClick(win, Qt::Key_Space);  // "Next"
    EXPECT_EQ(memo->textCursor().selectionStart(), 21);
    QTest::keyClick(win, Qt::Key_Escape);
    EXPECT_FALSE(preview.isVisible());
    EXPECT_FALSE(getIsPreviewOpen());
    EXPECT_TRUE(w.isVisible());  // Esc in the preview leaves the explorer open
    // Ends the explorer's modal loop. Without this click getIsRestore below would not return.
    w.findChild<QPushButton*>("btnCancel")->click();
  });
  EXPECT_FALSE(w.getIsRestore(FolderItem(false)));
  EXPECT_TRUE(ran);
}

TEST_F(ExplorerWindow, TheHookHandsBackTheSelectionOnOk) {
  TfrmRestoreExplorer w(&rec, ini);
  ResetWindowHooks();
  QTimer::singleShot(0, &w, [&] {
    AddEntry(kItem + "/a.txt", true, 3);
    AddEntry(kItem + "/b.txt", true, 4);
    w.RefreshTrees();
    TExplorerTreeModel* m = w.Model(Tab::kExplorer);
    m->setData(m->index(0, 0, m->index(0, 0)), Qt::Checked, Qt::CheckStateRole);
    w.findChild<QPushButton*>("btnOK")->click();
  });
  // The hook is given just the item, yet the answer comes from w: the rows, the tick and the OK
  // click of the steps all happen there.
  std::optional<TRestoreExplorerChoice> choice = WindowHooks().ShowRestoreExplorer(FolderItem(false));
  ASSERT_TRUE(choice);
  ASSERT_EQ(choice->SelectList.size(), 1u);
  EXPECT_EQ(choice->SelectList[0].FilePath, kItem + "/a.txt");
  // Empty because no deleted file was ticked. Entries of present files need no edition.
  EXPECT_TRUE(choice->FileEditionList.empty());

  // Cancel gives an empty optional, so a caller can tell it from an OK.
  QTimer::singleShot(0, &w, [&] { w.findChild<QPushButton*>("btnCancel")->click(); });
  EXPECT_FALSE(WindowHooks().ShowRestoreExplorer(FolderItem(false)));
}

}  // namespace
}  // namespace stow::ui
