// The filter editor: row order and replacement, 64-bit sizes, the mask memo, and the
// "Files Select" and "Space Limit" dialogs behind the frame's buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QPlainTextEdit>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "support/test_support.h"
#include "tests/ui/offscreen_app.h"
#include "faces/filter_editor.h"
#include "ui/widgets/filter_dialogs.h"
#include "ui/widgets/filter_frame.h"

namespace stow::ui {
namespace {

namespace fs = std::filesystem;

// Exercises the filter editor from its row model up to its dialogs. The first tests feed rules
// into TFilterRows and read them back as "type:value" strings, so a single vector comparison
// covers both content and order. The later ones build a TFrameFilter or a dialog and press its
// buttons, with the frame's static RunDialog replaced by DialogAnswer so that no modal loop blocks
// the test. Qt widgets need an application object, so a test that creates one makes sure of it
// first.
void EnsureApp() { test::OffscreenApp(); }

core::TFileFilterList Rules(std::initializer_list<std::pair<const char*, const char*>> rules) {
  core::TFileFilterList out;
  // The rules arrive as text pairs because an initializer list hands out const elements, and a
  // unique_ptr could not be moved out of one.
  for (const auto& [type, value] : rules) out.push_back(std::make_unique<core::TFileFilterInfo>(type, value));
  return out;
}

std::vector<std::string> Types(const TFilterRows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows.Rows()) out.push_back(r.MaskType + ":" + r.MaskStr);
  return out;
}

// Answers the frame's dialogs: |fill| prepares the dialog, then OK (or Cancel).
struct DialogAnswer {
  // RunDialog is static, so the answer holds for every frame while this object lives; it must be
  // in scope around the call that opens the dialog. Answers do not nest, since the destructor puts
  // back the plain exec and not an earlier answer.
  explicit DialogAnswer(std::function<bool(QDialog&)> fill) {
    TFrameFilter::RunDialog = [fill](QDialog& d) { return fill(d) ? QDialog::Accepted : QDialog::Rejected; };
  }
  ~DialogAnswer() {
    TFrameFilter::RunDialog = [](QDialog& d) { return d.exec(); };
  }
};

TEST(FilterRows, LoadedRulesAreSortedByTypeWithPathsInTheirOrder) {
  TFilterRows rows;
  rows.SetFilterList(Rules({{"Path", "/p2"},
                            {"Mask", "*.doc"},
                            {"HiddenFile", ""},
                            {"Path", "/p1"},
                            {"Bogus", "x"},
                            {"LargerThan", "not a number"},
                            {"SystemFile", ""},
                            {"Smallthan", "10"}}));
  // "Bogus" is no known type and is dropped, and a size that is not a number reads as 0. The paths
  // stay as loaded, /p2 before /p1, so they are not sorted by value.
  EXPECT_EQ(Types(rows), (std::vector<std::string>{"Smallthan:10", "LargerThan:0", "SystemFile:", "HiddenFile:",
                                                   "Mask:*.doc", "Path:/p2", "Path:/p1"}));
}

TEST(FilterRows, SizeAndAttributeRowsReplaceTheirOldRowAndGoInTypeOrder) {
  TFilterRows rows;
  rows.SetFilterList(Rules({{"Mask", "*.txt"}, {"Path", "/p"}, {"LargerThan", "5"}}));
  rows.ReplaceType("LargerThan", "7");
  rows.ReplaceType("Smallthan", "3");
  rows.ReplaceType("HiddenFile", "");
  rows.ReplaceType("HiddenFile", "");
  EXPECT_EQ(Types(rows),
            (std::vector<std::string>{"Smallthan:3", "LargerThan:7", "HiddenFile:", "Mask:*.txt", "Path:/p"}));
}

TEST(FilterRows, MasksAreListedOnceAndEmptyLinesAddAnEmptyMask) {
  TFilterRows rows;
  rows.SetFilterList(Rules({{"Mask", "*.doc"}}));
  // The text is split into lines and trimmed: "*.doc" is listed already, the second "*.xls" counts
  // as a repeat in spite of its "\r", and the blank line gives the empty mask. That mask stands
  // before "*.xls" in the result.
  rows.AddMasks(getMaskList("  *.doc \n*.xls\n\n*.xls\r\n"));
  EXPECT_EQ(Types(rows), (std::vector<std::string>{"Mask:*.doc", "Mask:", "Mask:*.xls"}));
}

TEST(FilterRows, CaptionsOfSizesAndFolders) {
  EXPECT_EQ(LvMaskUtil::getCaption({"LargerThan", "1048576"}, false), "Larger Than 1 MB");
  EXPECT_EQ(LvMaskUtil::getCaption({"Smallthan", "0"}, false), "Smaller Than 0 B");
  EXPECT_EQ(LvMaskUtil::getCaption({"Path", "/data/docs"}, true), "/data/docs/*.*");
  EXPECT_EQ(LvMaskUtil::getCaption({"Path", "/data/a.txt"}, false), "/data/a.txt");
}

// 2 GB is 2 * 1024^3 = 2147483648, one more than a signed 32-bit integer holds, and 5 GB is beyond
// an unsigned one too. An unknown unit such as "XB" multiplies by 1, so the number counts as
// bytes.
TEST(SpaceLimit, UnitsMultiplyIn64Bits) {
  struct Case {
    int64_t value;
    const char* unit;
    int64_t bytes;
  } cases[] = {{2, "GB", 2147483648LL}, {5, "GB", 5368709120LL}, {3, "MB", 3145728},
               {4, "KB", 4096},         {9, "B", 9},               {2, "XB", 2}};
  for (const auto& c : cases) EXPECT_EQ(getSpaceLimitValue(c.value, c.unit), c.bytes) << c.value << " " << c.unit;

  EnsureApp();
  TfrmSpaceLimit dialog;
  dialog.SetValue(2, "GB");
  EXPECT_EQ(dialog.getSpaceValue(), 2147483648LL);
  dialog.SetValue(2, "gigs");  // typed by hand, not in the list
  EXPECT_EQ(dialog.getSpaceValue(), 2);
}

TEST(FilterFrame, FiveGigabytesComeBackUnchanged) {
  EnsureApp();
  TFrameFilter frame;
  frame.SetFilterList(Rules({{"LargerThan", "5368709120"}}));
  auto out = frame.getFilterList();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->FilterStr, "5368709120");
  EXPECT_EQ(frame.LvMask->item(0)->text(), "Larger Than 5 GB");
}

TEST(FilterFrame, DeleteIsEnabledBySelectionAndRemovesTheSelectedRows) {
  EnsureApp();
  TFrameFilter frame;
  frame.SetFilterList(Rules({{"Mask", "*.a"}, {"Mask", "*.b"}, {"Path", "/p"}}));
  EXPECT_FALSE(frame.btnDelete->isEnabled());
  // Rows 0 and 2 are chosen with an unselected one between them: once row 0 is gone the old row 2
  // is row 1, so a removal that kept using the old indexes would miss it.
  frame.LvMask->item(0)->setSelected(true);
  frame.LvMask->item(2)->setSelected(true);
  EXPECT_TRUE(frame.btnDelete->isEnabled());
  frame.btnDelete->click();
  EXPECT_EQ(Types(frame.Rows()), std::vector<std::string>{"Mask:*.b"});
  EXPECT_FALSE(frame.btnDelete->isEnabled());
  frame.ExcludeHidden();
  frame.ExcludeHidden();
  EXPECT_EQ(Types(frame.Rows()), (std::vector<std::string>{"HiddenFile:", "Mask:*.b"}));
}

TEST(FilterFrame, SizeDialogAddsOrReplacesUnlessCancelled) {
  EnsureApp();
  TFrameFilter frame;
  frame.SetFilterList(Rules({{"Mask", "*.doc"}, {"LargerThan", "1"}}));
  {
    // The callback runs while AddLargerThan is waiting for its dialog. The cast to a reference
    // throws if another kind of dialog was opened.
    DialogAnswer answer([](QDialog& d) {
      auto& s = dynamic_cast<TfrmSpaceLimit&>(d);
      EXPECT_EQ(s.TypeText(), "Larger than");
      s.SetValue(2, "GB");
      return true;
    });
    frame.AddLargerThan();
  }
  {
    DialogAnswer cancel([](QDialog&) { return false; });
    frame.AddSmallerThan();
  }
  // The accepted dialog replaced "LargerThan:1" instead of adding a second row, and the cancelled
  // one left no "Smallthan" row.
  EXPECT_EQ(Types(frame.Rows()), (std::vector<std::string>{"LargerThan:2147483648", "Mask:*.doc"}));
}

TEST(FilterFrame, SelectFilesOffersRootsTickedOnlyForTheIncludeList) {
  EnsureApp();
  stow::test::TempDir dir;
  fs::create_directories(dir.Sub("root/docs"));
  stow::test::WriteFile(dir.Sub("root/a.txt"), "x");
  std::string root = dir.Sub("root");
  for (bool include : {true, false}) {
    SCOPED_TRACE(include ? "include" : "exclude");
    TFrameFilter frame;
    frame.SetIsInclude(include);
    frame.SetRootPathList({root});
    std::vector<std::string> offered;
    {
      DialogAnswer answer([&](QDialog& d) {
        auto& s = dynamic_cast<TfrmFileSelect&>(d);
        // What the dialog offers is read before the ticks are cleared; afterwards the list would
        // be empty for both kinds of frame. Only the docs folder is then ticked, so it is the one
        // row expected below.
        offered = s.getSelectFileList();
        s.Tree().ClearChecks();
        s.AddRootFolder({root}, {dir.Sub("root/docs")});
        return true;
      });
      frame.SelectFiles();
    }
    EXPECT_EQ(offered, include ? std::vector<std::string>{root} : std::vector<std::string>{});
    ASSERT_EQ(frame.Rows().Rows().size(), 1u);
    EXPECT_EQ(frame.Rows().Rows()[0].MaskStr, dir.Sub("root/docs"));
    EXPECT_EQ(frame.LvMask->item(0)->text().toStdString(), dir.Sub("root/docs") + "/*.*");
  }
}

TEST(FileSelect, TicksPathsUnderTheRootsAndIgnoresOthers) {
  EnsureApp();
  stow::test::TempDir dir;
  fs::create_directories(dir.Sub("r/sub"));
  stow::test::WriteFile(dir.Sub("r/sub/f.txt"), "x");
  stow::test::WriteFile(dir.Sub("r/sub/g.txt"), "x");
  stow::test::WriteFile(dir.Sub("r/h.txt"), "x");
  TfrmFileSelect d;
  d.AddRootFolder({dir.Sub("r")}, {dir.Sub("r/sub/f.txt"), dir.Sub("elsewhere/x"), dir.Sub("r/h.txt")});
  auto chosen = d.getSelectFileList();  // in the order the file system lists them
  std::sort(chosen.begin(), chosen.end());
  EXPECT_EQ(chosen, (std::vector<std::string>{dir.Sub("r/h.txt"), dir.Sub("r/sub/f.txt")}));
  // In "sub" only f.txt is ticked and g.txt is not, so the folder above them is neither fully
  // ticked nor clear.
  EXPECT_EQ(d.Tree().Roots()[0]->Check, TTriState::kMixed);
  d.AddDefaultRoot();  // only clear roots are ticked: this one is mixed
  EXPECT_EQ(d.getSelectFileList().size(), 2u);
}

TEST(EnterMask, MemoIsEmptiedEachTimeItShows) {
  EnsureApp();
  TFrmEnterMask d;
  d.Memo()->setPlainText("*.a\n *.b ");
  EXPECT_EQ(d.getMaskList(), (std::vector<std::string>{"*.a", "*.b"}));
  // The masks typed above are still in the memo here, so an empty list afterwards can only come
  // from showing the dialog.
  d.show();
  EXPECT_TRUE(d.getMaskList().empty());
  d.hide();
}

}  // namespace
}  // namespace stow::ui
