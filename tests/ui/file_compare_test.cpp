// The text compare window: the line difference (kinds, counts, long files), the line hash
// options, the moves between changes, and the grid the window shows.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <functional>
#include <random>

#include "support/test_support.h"
#include "tests/ui/offscreen_app.h"
#include "faces/text_diff.h"
#include "ui/widgets/file_compare.h"

namespace stow::ui {
namespace {

std::vector<uint32_t> Hashes(const std::string& letters) {
  std::vector<uint32_t> out;
  for (char c : letters) out.push_back(static_cast<uint32_t>(c));
  return out;
}

char KindChar(TChangeKind k) {
  switch (k) {
    case TChangeKind::ckNone:
      return '=';
    case TChangeKind::ckAdd:
      return '+';
    case TChangeKind::ckDelete:
      return '-';
    case TChangeKind::ckModify:
      return '~';
  }
  return '?';
}

std::string Kinds(const TLineDiff& d) {
  std::string out;
  for (const TDiffRow& r : d.Rows()) out += KindChar(r.Kind);
  return out;
}

// Every line of both sides appears once, in order, and matched lines are equal.
void ExpectCoversBoth(const TLineDiff& d, const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                      const std::string& what) {
  int32_t next1 = 0, next2 = 0;
  for (const TDiffRow& r : d.Rows()) {
    if (r.Index1 >= 0) {
      ASSERT_EQ(r.Index1, next1++) << what;
    }
    if (r.Index2 >= 0) {
      ASSERT_EQ(r.Index2, next2++) << what;
    }
    if (r.Kind == TChangeKind::ckNone) {
      ASSERT_EQ(a[r.Index1], b[r.Index2]) << what;
    }
    ASSERT_EQ(r.Kind == TChangeKind::ckAdd, r.Index1 == -1) << what;
    ASSERT_EQ(r.Kind == TChangeKind::ckDelete, r.Index2 == -1) << what;
  }
  EXPECT_EQ(next1, static_cast<int32_t>(a.size())) << what;
  EXPECT_EQ(next2, static_cast<int32_t>(b.size())) << what;
}

TEST(LineDiff, KindsAndCountsOfEachChange) {
  struct Case {
    const char *what, *a, *b, *kinds;
    int matches, modifies, adds, deletes;
  } cases[] = {
      {"equal", "abc", "abc", "===", 3, 0, 0, 0},
      {"insert", "abc", "abXc", "==+=", 3, 0, 1, 0},
      {"delete", "abc", "ac", "=-=", 2, 0, 0, 1},
      {"change", "abc", "aXc", "=~=", 2, 1, 0, 0},
      {"change then insert", "abcd", "aXYd", "=~~=", 2, 2, 0, 0},
      {"more deleted than added", "abcde", "aXe", "=~--=", 2, 1, 0, 2},
      {"empty first", "", "ab", "++", 0, 0, 2, 0},
      {"empty second", "ab", "", "--", 0, 0, 0, 2},
      {"both empty", "", "", "", 0, 0, 0, 0},
      {"nothing in common", "abc", "xyz", "~~~", 0, 3, 0, 0},
      // Either half may be the one kept: only the counts are fixed.
      {"moved block", "abcdef", "defabc", nullptr, 3, 0, 3, 3},
  };
  for (const Case& c : cases) {
    TLineDiff d;
    const auto a = Hashes(c.a), b = Hashes(c.b);
    ASSERT_TRUE(d.Execute(a, b)) << c.what;
    if (c.kinds) {
      EXPECT_EQ(Kinds(d), c.kinds) << c.what;
    }
    EXPECT_EQ(d.Stats().Matches, c.matches) << c.what;
    EXPECT_EQ(d.Stats().Modifies, c.modifies) << c.what;
    EXPECT_EQ(d.Stats().Adds, c.adds) << c.what;
    EXPECT_EQ(d.Stats().Deletes, c.deletes) << c.what;
    ExpectCoversBoth(d, a, b, c.what);
  }
}

TEST(LineDiff, LongFilesGiveTheFewestChanges) {
  std::mt19937 rng(7);
  std::vector<uint32_t> a(20000);
  for (auto& h : a) h = rng();
  std::vector<uint32_t> b = a;
  // 20 changed lines, 10 removed, 5 inserted, far apart.
  for (int i = 0; i < 20; ++i) b[500 + i * 900] = rng();
  for (int i = 0; i < 10; ++i) b.erase(b.begin() + 19050 - i * 1700);
  for (int i = 0; i < 5; ++i) b.insert(b.begin() + 300 + i * 3000, rng());
  TLineDiff d;
  ASSERT_TRUE(d.Execute(a, b));
  EXPECT_EQ(d.Stats().Modifies, 20);
  EXPECT_EQ(d.Stats().Deletes, 10);
  EXPECT_EQ(d.Stats().Adds, 5);
  EXPECT_EQ(d.Stats().Matches, 20000 - 30);
  ExpectCoversBoth(d, a, b, "long");

  // Two unrelated long files still finish, as all changes.
  std::vector<uint32_t> c(3000), e(4000);
  for (auto& h : c) h = rng() | 1;
  for (auto& h : e) h = rng() & ~1u;
  ASSERT_TRUE(d.Execute(c, e));
  EXPECT_EQ(d.Stats().Modifies, 3000);
  EXPECT_EQ(d.Stats().Adds, 1000);
}

TEST(LineDiff, CancelledRunLeavesNoResult) {
  TLineDiff d;
  // A cancel that comes before the run (on another thread) has begun is not lost.
  d.Cancel();
  EXPECT_FALSE(d.Execute(Hashes("ab"), Hashes("ac")));
  EXPECT_EQ(d.Count(), 0u);
  EXPECT_TRUE(d.Cancelled());
  d.ResetCancel();
  ASSERT_TRUE(d.Execute(Hashes("ab"), Hashes("ac")));
  EXPECT_EQ(d.Count(), 2u);
  EXPECT_FALSE(d.Cancelled());
}

TEST(LineHash, OptionsDecideWhichLinesMatch) {
  struct Case {
    const char *a, *b;
    bool ignore_case, ignore_blank, same;
  } cases[] = {
      {"Hello World", "hello world", false, false, false},
      {"Hello World", "hello world", true, false, true},
      {"Hello World", "Hello\tWorld ", false, true, true},
      {"Hello World", "hello  world", true, true, true},
      {"Hello World", "Hello Word", true, true, false},
      {"", "   ", false, true, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(getLineHash(c.a, c.ignore_case, c.ignore_blank) == getLineHash(c.b, c.ignore_case, c.ignore_blank),
              c.same)
        << c.a << " | " << c.b << " " << c.ignore_case << c.ignore_blank;
}

std::vector<TDiffRow> Rows(const std::string& kinds) {
  std::vector<TDiffRow> rows;
  for (char k : kinds)
    rows.push_back({k == '+' ? TChangeKind::ckAdd : k == '-' ? TChangeKind::ckDelete
                                                : k == '~'   ? TChangeKind::ckModify
                                                             : TChangeKind::ckNone});
  return rows;
}

TEST(ChangeMoves, NextAndPreviousSkipToTheNeighbouringChange) {
  //            0123456789
  const auto r = Rows("==++==~~==");
  struct Case {
    int from, next, previous;
  } cases[] = {
      {0, 2, 0},  // row 0: nothing before it
      {2, 6, 0},  // from an add: past the adds and the matches
      {4, 6, 3},  // from a match: up past the matches to the last add
      {6, 9, 3},  // past the modifies, no change after: the last row
      {9, 9, 7},  // the last row: nothing after it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getNextChange(r, c.from), c.next) << c.from;
    EXPECT_EQ(getPreviousChange(r, c.from), c.previous) << c.from;
  }
  // Scrolling: a row above the view ends it, a row below begins it.
  EXPECT_EQ(getTopRowForPrevious(3, 10, 5), 0);
  EXPECT_EQ(getTopRowForPrevious(30, 40, 5), 26);
  EXPECT_EQ(getTopRowForPrevious(42, 40, 5), 40);
  EXPECT_EQ(getTopRowForNext(60, 40, 5, 100), 60);
  EXPECT_EQ(getTopRowForNext(98, 40, 5, 100), 95);
  EXPECT_EQ(getTopRowForNext(42, 40, 5, 100), 40);
}

struct CompareFixture {
  stow::test::TempDir dir;
  TfrmFileCompare form;
  CompareFixture() { form.show(); }
  std::string File(const char* name, const std::string& text) {
    stow::test::WriteFile(dir.Sub(name), text);
    return dir.Sub(name);
  }
  QString Cell(int row, int col) { return form.ResultGrid()->model()->index(row, col).data().toString(); }
  QColor Colour(int row, int col) {
    return form.ResultGrid()->model()->index(row, col).data(Qt::BackgroundRole).value<QColor>();
  }
  int Rows() { return form.ResultGrid()->model()->rowCount(); }
  // Runs |start| (which starts a comparison) and waits until the comparison has ended.
  bool Await(const std::function<void()>& start) {
    QSignalSpy finished(&form, &TfrmFileCompare::CompareFinished);
    start();
    return QTest::qWaitFor([&] { return !finished.isEmpty(); }, 60000);
  }
  int Selected() { return form.ResultGrid()->currentIndex().row(); }
};

TEST(FileCompareWindow, OpeningShowsOneFileAndCompareShowsTheRowsByKind) {
  test::OffscreenApp();
  CompareFixture f;
  QAction* compare = f.form.Action("Compare1");
  EXPECT_FALSE(compare->isEnabled());
  f.form.OpenFile1(f.File("one.txt", "alpha\nbeta\ngamma\ndelta\n"));
  EXPECT_EQ(f.form.lblFile1()->text(), " File1: one.txt");
  EXPECT_FALSE(compare->isEnabled()) << "file 2 is missing";
  f.form.OpenFile2(f.File("empty.txt", ""));
  EXPECT_FALSE(compare->isEnabled()) << "file 2 is empty";
  f.form.OpenFile2(f.File("two.txt", "alpha\r\nBETA\r\ngamma\r\nnew\r\n"));
  EXPECT_TRUE(compare->isEnabled());
  // Until the comparison runs only file 2 shows.
  ASSERT_EQ(f.Rows(), 4);
  EXPECT_EQ(f.Cell(0, 0), "");
  EXPECT_EQ(f.Cell(0, 1), "");
  EXPECT_EQ(f.Cell(3, 2), "4");
  EXPECT_EQ(f.Cell(3, 3), "new");

  ASSERT_TRUE(f.Await([&] { compare->trigger(); }));
  EXPECT_TRUE(f.form.mnuView()->isEnabled());
  ASSERT_EQ(f.Rows(), 4);
  EXPECT_EQ(f.form.StatusPanel(0)->text(), " Matches: 2");
  EXPECT_EQ(f.form.StatusPanel(1)->text(), " Modifies: 2");
  EXPECT_EQ(f.form.StatusPanel(2)->text(), " Adds: 0");
  EXPECT_EQ(f.form.StatusPanel(3)->text(), " Deletes: 0");
  EXPECT_EQ(f.Cell(1, 1), "beta");
  EXPECT_EQ(f.Cell(1, 3), "BETA");
  EXPECT_EQ(f.Colour(1, 1), QColor(0xAA, 0xFF, 0xAA));
  EXPECT_EQ(f.Colour(0, 3), QColor(Qt::white));
  // The grid paints those colours: a point right of the text in the modified row.
  QTableView* grid = f.form.ResultGrid();
  const QImage shot = grid->viewport()->grab().toImage();
  const QRect cell = grid->visualRect(grid->model()->index(1, 1));
  ASSERT_TRUE(cell.isValid());
  EXPECT_EQ(cell.height(), 17);
  EXPECT_EQ(grid->columnWidth(0), 40);
  EXPECT_EQ(cell.width(), (grid->viewport()->width() - 80) / 2);
  EXPECT_EQ(QColor(shot.pixel(cell.right() - 5, cell.center().y())), QColor(0xAA, 0xFF, 0xAA));

  // With "Ignore Case" the lines that differ only in case match.
  ASSERT_TRUE(f.Await([&] { f.form.Action("mnuIgnoreCase")->trigger(); }));
  EXPECT_EQ(f.form.StatusPanel(0)->text(), " Matches: 3");
  EXPECT_EQ(f.form.StatusPanel(1)->text(), " Modifies: 1");
}

TEST(FileCompareWindow, AddAndDeleteRowsLeaveTheOtherSideEmptyAndMovesFindThem) {
  test::OffscreenApp();
  CompareFixture f;
  std::string a, b;
  for (int i = 0; i < 200; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    if (i != 50) a += line;  // line 50 only in file 2: an add
    if (i != 150) b += line;  // line 150 only in file 1: a delete
  }
  f.form.OpenFile1(f.File("a.txt", a));
  f.form.OpenFile2(f.File("b.txt", b));
  ASSERT_TRUE(f.Await([&] { f.form.Compare(); }));
  ASSERT_EQ(f.Rows(), 200);
  EXPECT_EQ(f.Cell(50, 0), "");
  EXPECT_EQ(f.Cell(50, 1), "");
  EXPECT_EQ(f.Cell(50, 3), "line 50");
  EXPECT_EQ(f.Colour(50, 3), QColor(0xAA, 0xAA, 0xFF));
  EXPECT_EQ(f.Cell(150, 1), "line 150");
  EXPECT_EQ(f.Cell(150, 2), "");
  EXPECT_EQ(f.Cell(150, 3), "");
  EXPECT_EQ(f.Colour(150, 1), QColor(0xFF, 0xAA, 0xAA));

  QAction* next = f.form.Action("NextChanges1");
  QAction* previous = f.form.Action("PreviousChanges1");
  f.form.ResultGrid()->setCurrentIndex(f.form.ResultGrid()->model()->index(0, 0));
  next->trigger();
  EXPECT_EQ(f.Selected(), 50);
  next->trigger();
  EXPECT_EQ(f.Selected(), 150);
  EXPECT_EQ(f.form.ResultGrid()->rowAt(0), 150) << "a row below the view becomes its top row";
  next->trigger();
  EXPECT_EQ(f.Selected(), 199);
  previous->trigger();
  EXPECT_EQ(f.Selected(), 150);
  previous->trigger();
  EXPECT_EQ(f.Selected(), 50);
  previous->trigger();
  EXPECT_EQ(f.Selected(), 0);
}

// Six-digit counts and line numbers are shown whole, not cut to five digits.
TEST(FileCompareWindow, PanelsAndNumberColumnsFitLargeCounts) {
  test::OffscreenApp();
  CompareFixture f;
  std::string text;
  for (int i = 1; i <= 400000; ++i) text += "line " + std::to_string(i) + "\n";
  f.form.OpenFile1(f.File("a.txt", text));
  f.form.OpenFile2(f.File("b.txt", text));
  ASSERT_TRUE(f.Await([&] { f.form.Compare(); }));
  QApplication::processEvents();
  EXPECT_EQ(f.form.StatusPanel(0)->text(), " Matches: 400000");
  for (int i = 0; i < 4; ++i) {
    QLabel* panel = f.form.StatusPanel(i);
    EXPECT_GE(panel->contentsRect().width(), panel->fontMetrics().horizontalAdvance(panel->text()))
        << panel->text().toStdString();
  }
  QTableView* grid = f.form.ResultGrid();
  EXPECT_EQ(f.Cell(399999, 0), "400000");
  const int digits = grid->fontMetrics().horizontalAdvance("400000") + 3;  // drawn 3 pixels in
  EXPECT_GE(grid->columnWidth(0), digits);
  EXPECT_GE(grid->columnWidth(2), digits);
  EXPECT_EQ(grid->columnWidth(1), (grid->viewport()->width() - 2 * grid->columnWidth(0)) / 2);
}

// The files named on the command line are opened and compared when the window is first
// activated; a later activation leaves the files the user opened since.
TEST(FileCompareWindow, CommandLineFilesAreComparedOnFirstActivation) {
  test::OffscreenApp();
  CompareFixture f;
  const std::string one = f.File("one.txt", "a\nb\n"), two = f.File("two.txt", "a\nc\n");
  f.form.CommandLine = {QString::fromStdString(one), QString::fromStdString(two)};
  ASSERT_TRUE(f.Await([&] {
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&f.form, &activate);
  }));
  EXPECT_EQ(f.form.lblFile1()->text(), " File1: one.txt");
  EXPECT_EQ(f.form.lblFile2()->text(), " File2: two.txt");
  EXPECT_EQ(f.form.StatusPanel(1)->text(), " Modifies: 1");
  f.form.OpenFile1(f.File("three.txt", "x\n"));
  QEvent again(QEvent::WindowActivate);
  QApplication::sendEvent(&f.form, &again);
  EXPECT_EQ(f.form.lblFile1()->text(), " File1: three.txt");
  EXPECT_FALSE(f.form.IsComparing());
}

TEST(FileCompareWindow, ALongCompareRunsBesideTheWindowAndCancelStopsIt) {
  test::OffscreenApp();
  CompareFixture f;
  std::string a, b;
  for (int i = 0; i < 60000; ++i) {
    a += "a" + std::to_string(i * 7 % 1000) + "\n";
    b += "a" + std::to_string(i * 13 % 1000) + "\n";
  }
  f.form.OpenFile1(f.File("a.txt", a));
  f.form.OpenFile2(f.File("b.txt", b));
  QSignalSpy finished(&f.form, &TfrmFileCompare::CompareFinished);
  f.form.Action("Compare1")->trigger();
  // Back on the main thread at once, with the commands that change the files locked.
  EXPECT_TRUE(f.form.IsComparing());
  EXPECT_TRUE(f.form.Action("Cancel1")->isEnabled());
  EXPECT_FALSE(f.form.Action("Compare1")->isEnabled());
  EXPECT_FALSE(f.form.Action("Open11")->isEnabled());
  EXPECT_TRUE(f.form.findChild<QWidget*>("pbCompare")->isVisible());
  f.form.Action("Cancel1")->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 60000));
  EXPECT_EQ(finished.takeFirst().at(0).toBool(), false);
  EXPECT_FALSE(f.form.IsComparing());
  EXPECT_FALSE(f.form.Action("Cancel1")->isEnabled());
  EXPECT_TRUE(f.form.Action("Compare1")->isEnabled());
  EXPECT_FALSE(f.form.mnuView()->isEnabled());
  EXPECT_EQ(f.form.StatusPanel(0)->text(), " Cancelled");
  // A second run after the cancel completes; shorter files keep it quick under the sanitizers.
  f.form.OpenFile1(f.File("a2.txt", a.substr(0, a.find("\n", 2000) + 1)));
  f.form.OpenFile2(f.File("b2.txt", b.substr(0, b.find("\n", 2000) + 1)));
  ASSERT_TRUE(f.Await([&] { f.form.Compare(); }));
  EXPECT_EQ(f.Rows(), static_cast<int>(f.form.Engine().Count()));
  EXPECT_TRUE(f.form.mnuView()->isEnabled());
}

}  // namespace
}  // namespace stow::ui
