// The preview window: the page for each kind of file, the pages filled from the preview
// texts, the text test, the text search with its history, and the status display.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <memory>
#include <string>

#include "support/test_support.h"
#include "tests/ui/offscreen_app.h"
#include "faces/preview_faces.h"
#include "ui/widgets/preview_window.h"

namespace stow::ui {
namespace {

// Feeds preview faces to a TfrmPreView and reads its pages back through child widgets found by
// object name. The fixture resets the shared preview view around each test and gives the window an
// ini path in a temporary folder. A test first names the file with SetPreviewFile, then runs a
// face for the same path; the order matters, because a face for a file the window does not show
// leaves the page alone. The search function is also tested by itself, without a window.
class PreviewWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    test::OffscreenApp();
    PreviewView().Reset();
    ini = dir.Sub("MyConfig.dat");
  }
  // Runs after the test body, whose windows are locals and so are already destroyed when the view
  // is reset.
  void TearDown() override { PreviewView().Reset(); }

  // Makes a face bound to a path but does not run it; the caller fills in its text and then calls
  // Update.
  template <class TFace>
  std::unique_ptr<TFace> Face(const std::string& path) {
    auto f = std::make_unique<TFace>();
    f->SetFilePath(path);
    return f;
  }
  // Both calls use the same path, otherwise the window would ignore the face.
  void ShowText(TfrmPreView& w, const std::string& stream) {
    w.SetPreviewFile("/f/notes.txt");
    auto f = Face<TRestorePreviewTextFace>("/f/notes.txt");
    f->SetPreviewStream(stream);
    f->Update();
  }

  // The fixture is built anew for each test, so a search history saved by one test is not found by
  // another.
  stow::test::TempDir dir;
  std::string ini;
};

TEST_F(PreviewWindow, EachKindOfFileGetsItsPage) {
  struct Case {
    const char* path;
    TPreviewPage page;
  };
  // The upper-case JPG shows that the extension is matched without case; a name with no extension,
  // like a source file, goes to the text page.
  const Case cases[] = {{"/a/p.JPG", TPreviewPage::kPicture}, {"/a/w.docx", TPreviewPage::kDoc},
                        {"/a/s.xls", TPreviewPage::kExcel},   {"/a/z.rar", TPreviewPage::kZip},
                        {"/a/t.exe", TPreviewPage::kExe},     {"/a/m.mp3", TPreviewPage::kMusic},
                        {"/a/readme", TPreviewPage::kText},   {"/a/x.cpp", TPreviewPage::kText}};
  TfrmPreView w(ini);
  for (const Case& c : cases) {
    w.SetPreviewFile(c.path);
    EXPECT_EQ(w.Page(), c.page) << c.path;
  }
  w.SetPreviewFile("/a/b/report.txt");
  EXPECT_EQ(w.windowTitle(), "report.txt - Preview");
  EXPECT_EQ(w.findChild<QLineEdit*>("edtPreviewPath")->text(), "/a/b/report.txt");
}

TEST_F(PreviewWindow, TextOfUnderHalfTheStreamCannotBePreviewed) {
  TfrmPreView w(ini);
  auto* memo = w.findChild<QPlainTextEdit*>("mmoPreview");
  auto* status = w.findChild<QLabel*>("lbStatus");
  // 400 text bytes out of 1000 are too few. Below, 500 out of 1000 pass, so exactly half is
  // enough.
  ShowText(w, std::string(400, 'a') + std::string(600, '\0'));
  EXPECT_EQ(memo->toPlainText(), "");
  EXPECT_FALSE(w.findChild<QWidget*>("plStatus")->isHidden());
  EXPECT_EQ(status->text(), "Cannot preview this file");

  TRestoreFilePreviewStartFace().Update();  // the next preview hides the panel
  ShowText(w, std::string(500, 'a') + std::string(500, '\0'));
  EXPECT_EQ(memo->toPlainText().size(), 500);
  EXPECT_TRUE(w.findChild<QWidget*>("plStatus")->isHidden());
}

TEST_F(PreviewWindow, TextIsDecodedByItsMarkOrAsUtf8ElseAsTheWesternCodePage) {
  // Writes the mark and then two bytes for each code unit, high byte first for big endian: U+00E9
  // becomes 00 E9, or E9 00 in little endian. A character outside the basic plane is already two
  // units in the u16string, so it needs no case of its own.
  auto utf16 = [](bool big_endian, const std::u16string& text) {
    std::string s = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
      const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
      // The braces make a string of the two bytes; with parentheses they would be read as a count
      // and a fill character.
      s += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return s;
  };
  // In the Western row, E9 followed by a space is not valid UTF-8, so the code page is used, where
  // 80 is the euro sign and 93 an opening quote. The last row has a mark and four bytes of text
  // before 40 NULs, far under half of its 46 bytes.
  const struct {
    const char* name;
    std::string stream;
    const char* shown;  // nullptr: "Cannot preview this file"
  } cases[] = {
      {"UTF-16LE with mark", utf16(false, u"Hi\n\u00e9t\u00e9 \U0001F600"), "Hi\n\u00e9t\u00e9 \U0001F600"},
      {"UTF-16BE with mark", utf16(true, u"caf\u00e9"), "caf\u00e9"},
      {"UTF-8 with mark", "\xEF\xBB\xBFna\xC3\xAFve", "na\u00efve"},
      {"UTF-8 without mark", "na\xC3\xAFve", "na\u00efve"},
      {"Western code page", "caf\xE9 \x80 \x93", "caf\u00e9 \u20ac \u201c"},
      {"UTF-16 cut short by NULs", utf16(false, u"ab") + std::string(40, '\0'), nullptr},
  };
  TfrmPreView w(ini);
  auto* memo = w.findChild<QPlainTextEdit*>("mmoPreview");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A status stays until the next start, so each round begins with one; a message from the round
    // before would otherwise fail the hidden check.
    TRestoreFilePreviewStartFace().Update();
    ShowText(w, c.stream);
    if (c.shown) {
      EXPECT_EQ(memo->toPlainText(), QString::fromUtf8(c.shown));
      EXPECT_TRUE(w.findChild<QWidget*>("plStatus")->isHidden());
    } else {
      EXPECT_EQ(memo->toPlainText(), "");
      EXPECT_EQ(w.findChild<QLabel*>("lbStatus")->text(), "Cannot preview this file");
    }
  }
}

TEST_F(PreviewWindow, NextFindsWrapsAndKeepsTheHistoryLowerCased) {
  {
    TfrmPreView w(ini);
    ShowText(w, "xabcx and ABC");
    auto* memo = w.findChild<QPlainTextEdit*>("mmoPreview");
    auto* box = w.findChild<QComboBox*>("cbbSearchName");
    box->setCurrentText("ABC");
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(memo->textCursor().selectionStart(), 1);
    EXPECT_EQ(memo->textCursor().selectedText(), "abc");
    // The search goes on after the selection at 1 to 4 and, without regard to case, next meets ABC
    // at 10.
    w.NextClicked();
    EXPECT_EQ(memo->textCursor().selectionStart(), 10);
    w.NextClicked();  // wraps to the first one
    EXPECT_EQ(memo->textCursor().selectionStart(), 1);
    // Three finds of one word, typed in capitals, leave a single lower-case entry.
    EXPECT_EQ(w.SearchHistory().Items(), std::vector<std::string>{"abc"});

    box->setCurrentText("missing");
    // A word that is not found shows the notice and is not added to the history; neither is the
    // empty search below.
    w.NextClicked();
    EXPECT_FALSE(w.findChild<QLabel*>("plSearchNotFind")->isHidden());
    EXPECT_EQ(w.SearchHistory().Items(), std::vector<std::string>{"abc"});
    box->setCurrentText("");
    w.NextClicked();
    EXPECT_EQ(w.SearchHistory().Items().size(), 1u);
  }
  // The first window is gone by now, and the second one on the same ini file still has the
  // history.
  TfrmPreView again(ini);
  EXPECT_EQ(again.SearchHistory().Items(), std::vector<std::string>{"abc"});
}

TEST(PreviewFindNext, SearchesAfterTheSelectionWithoutCase) {
  struct Case {
    std::string text, search;
    size_t sel_start, sel_len;
    std::optional<size_t> at;
  };
  // The search starts at the end of the selection. In the second row that is 3, so the match is at
  // 4; in the third it is 7, the end of the text, so it wraps to 0. A selection past the end, 5
  // plus 5 in a text of two characters, also wraps and finds b at 1. An empty search finds
  // nothing.
  const Case cases[] = {
      {"xabcx", "abc", 0, 0, 1},  {"abc abc", "ABC", 0, 3, 4}, {"abc abc", "abc", 4, 3, 0},
      {"abc", "zz", 0, 0, std::nullopt}, {"abc", "", 0, 0, std::nullopt}, {"ab", "b", 5, 5, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PreviewFindNext(c.text, c.search, c.sel_start, c.sel_len), c.at) << c.text << "/" << c.search;
}

TEST_F(PreviewWindow, PagesFromTheirPreviewTexts) {
  TfrmPreView w(ini);
  w.SetPreviewFile("/f/s.xlsx");
  auto excel = Face<TRestorePreviewExcelFace>("/f/s.xlsx");
  // The text starts with the column count, then comes the row, with a column mark after each cell.
  // An empty cell has a mark of its own, which must show as blank and not as the mark.
  excel->SetExcelText("3<Excel_Row>a<Excel_Col><Excel_Empty><Excel_Col>c<Excel_Col>");
  excel->Update();
  auto* lv = w.findChild<QTreeWidget*>("LvExcel");
  ASSERT_EQ(lv->columnCount(), 3);
  EXPECT_EQ(lv->headerItem()->text(2), "Column 3");
  ASSERT_EQ(lv->topLevelItemCount(), 1);
  EXPECT_EQ(lv->topLevelItem(0)->text(1), "");
  EXPECT_EQ(lv->topLevelItem(0)->text(2), "c");
  // The next sheet of the same shape shows its own cells.
  w.SetPreviewFile("/f/t.xlsx");
  auto next = Face<TRestorePreviewExcelFace>("/f/t.xlsx");
  next->SetExcelText("3<Excel_Row>d<Excel_Col>e<Excel_Col>f<Excel_Col>");
  next->Update();
  ASSERT_EQ(lv->topLevelItemCount(), 1);
  EXPECT_EQ(lv->topLevelItem(0)->text(0), "d");

  w.SetPreviewFile("/f/a.zip");
  auto zip = Face<TRestorePreviewZipFace>("/f/a.zip");
  // Entries are split by the FileList mark and their fields by the FileInfo mark. The third entry
  // has two fields instead of four and is dropped, so two rows remain.
  zip->SetZipText("docs<FileInfo>0<FileInfo>45000<FileInfo>-1<FileList>big<FileInfo>10<FileInfo>45000<FileInfo>-1"
                  "<FileList>bad<FileInfo>1");
  zip->Update();
  auto* z = w.findChild<QTreeWidget*>("LvZip");
  ASSERT_EQ(z->topLevelItemCount(), 2);
  EXPECT_EQ(z->topLevelItem(0)->text(1), "");  // a folder
  EXPECT_NE(z->topLevelItem(1)->text(1), "");  // flagged a folder but not empty: a file

  w.SetPreviewFile("/f/t.exe");
  auto exe = Face<TRestorePreviewExeDetailFace>("/f/t.exe");
  // Two fields where three are needed: the three rows keep their labels, but not even the fields
  // that did arrive are shown.
  exe->SetExeText("1.0<FileInfo>Tool");
  exe->Update();
  auto* ve = w.findChild<QTreeWidget*>("veExe");
  ASSERT_EQ(ve->topLevelItemCount(), 3);
  EXPECT_EQ(ve->topLevelItem(0)->text(0), "File version");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ve->topLevelItem(i)->text(1), "");

  // A face for a file the window no longer shows leaves the page alone.
  auto late = Face<TRestorePreviewExeDetailFace>("/f/old.exe");
  // This text has its three fields, so only the path can be the reason it is ignored.
  late->SetExeText("9<FileInfo>x<FileInfo>y");
  late->Update();
  EXPECT_EQ(ve->topLevelItem(0)->text(1), "");
}

TEST_F(PreviewWindow, BarMovesOnlyAfterASecondAndStatusStaysUntilTheNextStart) {
  TfrmPreView w(ini);
  auto* bar = w.findChild<QProgressBar*>("pbPreview");
  TRestoreFilePreviewStartFace().Update();
  EXPECT_TRUE(bar->isHidden());
  // Called by hand in place of waiting for the timer; until it fires, a start leaves the bar
  // hidden.
  PreviewView().TimerFired();
  EXPECT_FALSE(bar->isHidden());
  EXPECT_EQ(bar->maximum(), 0);  // marquee
  // Busy comes before the stop, so the checks below show that the stop hides the bar but leaves
  // the status text standing.
  TSharePreivewBusyFace().Update();
  TRestoreFilePreviewStopFace().Update();
  EXPECT_TRUE(bar->isHidden());
  EXPECT_EQ(w.findChild<QLabel*>("lbStatus")->text(), "Restore From PC Busy");
  EXPECT_FALSE(w.findChild<QWidget*>("plStatus")->isHidden());
}

TEST_F(PreviewWindow, OpensLeftOfItsCallerAndTellsWhenClosed) {
  TfrmPreView w(ini);
  QWidget caller;
  // The caller stands at 800 to leave room on its left for the 476 pixels of the preview.
  caller.setGeometry(800, 100, 400, 300);
  caller.show();
  int closed = 0;
  QObject::connect(&w, &TfrmPreView::PreviewClosed, [&] { ++closed; });
  w.SetIniPosition(&caller);
  EXPECT_TRUE(getIsPreviewOpen());
  EXPECT_EQ(w.width(), 476);
  EXPECT_EQ(w.frameGeometry().left(), caller.frameGeometry().left() - 476);
  QTest::keyClick(&w, Qt::Key_Escape);
  EXPECT_FALSE(getIsPreviewOpen());
  EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace stow::ui
