// The restore dialogs: the password check, the overwrite confirmation's answer, the target
// proposals and the child list, and the restore computer filter with its saved choice.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/ini_file.h"
#include "core/password_suffix.h"
#include "support/test_support.h"
#include "tests/ui/offscreen_app.h"
#include "faces/restore_faces.h"
#include "faces/restore_page.h"
#include "ui/widgets/decrypt_dialog.h"
#include "ui/widgets/restore_child_list.h"
#include "ui/widgets/restore_confirm_dialog.h"
#include "ui/widgets/restore_pc_filter_dialog.h"
#include "ui/widgets/restore_target_dialog.h"

namespace stow::ui {
namespace {

// Qt widgets need an application object before the first one is built, so the tests here call
// this, directly or through a fixture's SetUp, before they construct a dialog.
void EnsureApp() { test::OffscreenApp(); }

// Runs |steps| once the modal loop of the next dialog has started.
void WhenShown(std::function<void()> steps) { QTimer::singleShot(0, std::move(steps)); }

// Finds the button by its object name, so renaming a button in a dialog breaks these tests. The
// ASSERT leaves this helper and not the calling test: with a missing button the failure is
// recorded, and the caller's next step still runs.
void Click(QWidget* form, const char* name) {
  auto* b = form->findChild<QPushButton*>(name);
  ASSERT_NE(b, nullptr) << name;
  b->click();
}

TEST(DecryptDialog, AWrongPasswordWarnsAndStaysOpenUntilCancelOrTheRightOne) {
  EnsureApp();
  TfrmDecrypt d;
  std::vector<std::string> warnings;
  // Collects the messages, so that both their text and their number can be checked after the
  // dialog has closed.
  d.Warn = [&](const std::string& text) { warnings.push_back(text); };
  TDecryptParams p;
  p.RestorePath = "/home/u/docs";
  // The digest belongs to lower-case "secret". The first attempt types "Secret", which differs in
  // one letter's case and must be refused.
  p.PasswordMD5 = core::MyEncrypt::EncodeMD5String("secret");
  p.PasswordHint = "pet";
  auto* edit = d.findChild<QLineEdit*>("edtPassword");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);

  // Recorded while the dialog is still open. After Cancel neither the visibility nor the text
  // could be told from a dialog that had closed on the wrong password.
  bool still_open = false;
  WhenShown([&] {
    edit->setText("Secret");
    Click(&d, "btnOK");
    still_open = d.isVisible() && edit->text() == "Secret";
    Click(&d, "btnCancel");
  });
  // Cancel is reported as an empty string, so a caller reads an empty result as "no password
  // given".
  EXPECT_EQ(d.getPassword(p), "");
  EXPECT_TRUE(still_open) << "the typed text stays after the warning";
  EXPECT_EQ(warnings, (std::vector<std::string>{"Password is incorrect."}));

  // The same dialog object is used again, which shows that the wrong text of the first round does
  // not carry over. This round confirms with the Enter key in the field instead of the OK button.
  WhenShown([&] {
    EXPECT_EQ(edit->text(), "") << "emptied on every call";
    edit->setText("secret");
    emit edit->returnPressed();
  });
  EXPECT_EQ(d.getPassword(p), "secret");
  // Still the one warning of the first round: the right password adds none.
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_EQ(edit->text(), "") << "the password does not stay in the dialog";
  for (QLabel* l : d.findChildren<QLabel*>()) {
    EXPECT_EQ(l->text().toStdString().find(p.PasswordMD5), std::string::npos) << "the digest is never shown";
  }
}

TEST(UserConfirm, OkReturnsExactlyTheUntickedRowsAndCancelNone) {
  EnsureApp();
  TfrmUserConfirm d;
  d.ClearItems();
  // The rows start ticked. Of f0 to f4, the two unticked below are the ones that come back, and
  // the other three stay out of the cancel list.
  for (int i = 0; i < 5; ++i) d.AddItem({"/out/f" + std::to_string(i), "/src/f", 1, 2, 45000.0, 45001.0});
  QTreeWidget* list = d.lvFileStatus();
  ASSERT_EQ(list->topLevelItemCount(), 5);
  // The row shows the bare file name, while the cancel list further down gives back the full
  // target path.
  EXPECT_EQ(list->topLevelItem(0)->text(0), "f0");
  EXPECT_FALSE(list->topLevelItem(0)->text(1).isEmpty()) << "the local file's date";
  WhenShown([&] {
    list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    list->topLevelItem(3)->setCheckState(0, Qt::Unchecked);
    Click(&d, "btnOK");
  });
  ASSERT_TRUE(d.getIsConfirm());
  // Full paths in row order. The list names what the user does not want overwritten, so a row that
  // stays ticked is absent.
  EXPECT_EQ(d.getCancelList(), (std::vector<std::string>{"/out/f1", "/out/f3"}));

  WhenShown([&] { Click(&d, "btnCancel"); });
  EXPECT_FALSE(d.getIsConfirm());

  // The restore queue stopping closes an open question from its own thread.
  WhenShown([&] { std::thread([&] { d.Cancel(); }).join(); });
  // The steps above join the other thread on the GUI thread. Cancel therefore has to return
  // without waiting for the GUI thread, or the two would wait for each other and this call would
  // not come back.
  EXPECT_FALSE(d.getIsConfirm());
  EXPECT_FALSE(d.isVisible());

  // A stop that came before the question opened answers at once.
  d.ClearItems();
  d.AddItem({"/out/a", "/src/a", 1, 1, 0, 0});
  // The five earlier rows are gone, so the cancel list of a new question cannot contain paths of
  // the previous one.
  EXPECT_EQ(d.lvFileStatus()->topLevelItemCount(), 1);
  // No steps are queued this time. If the dialog opened in spite of the earlier Cancel, nothing
  // would close it and the test would hang.
  d.Cancel();
  EXPECT_FALSE(d.getIsConfirm());
  // Works on the rows without the dialog being shown: the one row loses its tick and so appears in
  // the cancel list.
  d.UnselectAll();
  EXPECT_EQ(d.getCancelList(), (std::vector<std::string>{"/out/a"}));
}

// No column is cut: the window grows until the last one, which only stretches over what the
// others leave, shows its date whole.
TEST(UserConfirm, EveryColumnShowsItsTextWhole) {
  EnsureApp();
  TfrmUserConfirm d;
  d.ClearItems();
  d.AddItem({"/out/quarterly report of the harbour office, final version.docx", "/src/r", 1, 2, 46370.5, 46371.75});
  QTreeWidget* list = d.lvFileStatus();
  WhenShown([&] {
    // Lets pending layout and resize events run first, since the widths measured below are settled
    // by them.
    QApplication::processEvents();
    QHeaderView* header = list->header();
    // Two conditions per column: the section is at least as wide as the cell's size hint, and its
    // right edge lies inside the viewport. The first alone would pass with a last column that has
    // to be scrolled to.
    for (int c = 0; c < list->columnCount(); ++c) {
      SCOPED_TRACE(list->topLevelItem(0)->text(c).toStdString());
      EXPECT_GE(header->sectionSize(c), list->sizeHintForIndex(list->model()->index(0, c)).width());
      EXPECT_LE(header->sectionViewportPosition(c) + header->sectionSize(c), list->viewport()->width());
    }
    Click(&d, "btnCancel");
  });
  EXPECT_FALSE(d.getIsConfirm());
}

// A screen reader names the target box (and its text field) by its caption, as the other
// boxes are named.
TEST(SelectRestore, TheTargetBoxIsAnnouncedByItsCaption) {
  EnsureApp();
  TfrmSelectRestore d;
  QComboBox* combo = d.cbbRestoreTo();
  EXPECT_EQ(combo->accessibleName(), "Restore to");
  ASSERT_NE(combo->lineEdit(), nullptr);
  // The text field inside an editable combo box is a widget with its own accessible interface. A
  // name on the combo box alone does not prove that the field has one, so the field is asked
  // directly.
  QAccessibleInterface* announced = QAccessible::queryAccessibleInterface(combo->lineEdit());
  ASSERT_NE(announced, nullptr);
  EXPECT_EQ(announced->text(QAccessible::Name), "Restore to");
}

TEST(SelectRestore, ProposalsComeFromTheFakedMountsAndBrowseAddsTheFileName) {
  EnsureApp();
  TfrmSelectRestore d;
  // Of the mounts whose flag is true, the one with the larger number gives the second proposal:
  // 900 for /mnt/big beats 5 for /mnt/small. "/" is passed over because its flag is false.
  d.MountSource = [] {
    return std::vector<TMountInfo>{{"/", 10, false}, {"/mnt/big", 900, true}, {"/mnt/small", 5, true}};
  };
  d.HomeSource = [] { return std::string("/home/u"); };
  // Stands in for the folder picker, so BrowseClicked gets its answer without opening a second
  // dialog.
  d.SelectFolder = [] { return std::string("/out"); };
  TShowResotreParams p;
  p.RestorePath = "/data/report.doc";
  p.IsFile = true;
  QComboBox* combo = d.cbbRestoreTo();
  WhenShown([&] {
    EXPECT_LE(d.height(), d.sizeHint().height()) << "no empty panel below the two rows";
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), "/data/report.doc");
    EXPECT_EQ(combo->itemText(1), "/mnt/big/Stowhaven.Restore/report.doc");
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_TRUE(d.getFileIntoFolderLabel()->isVisible()) << "a file: says what a folder as target does";
    // For a file the picked folder is completed with the file's name: "/out" and
    // "/data/report.doc" give "/out/report.doc". For a folder, as in the next round, "/out" stays
    // as picked.
    d.BrowseClicked();
    Click(&d, "btnOK");
  });
  EXPECT_EQ(d.getRestoreTo(p), "/out/report.doc");

  p.IsFile = false;
  p.RestorePath = "/data/docs";
  WhenShown([&] {
    EXPECT_EQ(combo->count(), 2) << "refilled on every call";
    EXPECT_FALSE(d.getFileIntoFolderLabel()->isVisible());
    d.BrowseClicked();
    EXPECT_EQ(combo->currentText(), "/out");
    // Text typed over the browsed folder wins: the result is what the box holds when OK is
    // clicked.
    combo->setEditText("/typed/here");
    Click(&d, "btnOK");
  });
  EXPECT_EQ(d.getRestoreTo(p), "/typed/here");

  d.MountSource = [] { return std::vector<TMountInfo>{{"/", 10, false}}; };
  WhenShown([&] {
    EXPECT_EQ(combo->itemText(1), "/home/u/Stowhaven.Restore/docs") << "no writable mount: the home folder";
    // The two entries come from the second argument of the getRestoreTo call below. The child form
    // is filled and titled with the restore path by the time the steps run.
    EXPECT_EQ(d.ChildForm()->lvChild()->count(), 2);
    EXPECT_EQ(d.ChildForm()->windowTitle(), "/data/docs");
    Click(&d, "btnCancel");
  });
  EXPECT_EQ(d.getRestoreTo(p, {"a.txt|-1", "notes|0"}), "");
  EXPECT_FALSE(d.ChildForm()->isVisible()) << "closed with the dialog";
}

TEST(SelectRestore, ChildListSkipsLinesWithoutExactlyTwoParts) {
  EnsureApp();
  TfrmRestoreChildTo child;
  child.SetTitle("/home/u/docs");
  // Split at "|", "noflag" has one part and "b|c|d" has three, so both are dropped. The other
  // three keep their given order.
  child.ShowChild({"notes|0", "a.txt|-1", "noflag", "b|c|d", "odd|x"});
  QListWidget* list = child.lvChild();
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(child.windowTitle(), "/home/u/docs");
  // The second value says whether the row is a file: flag 0 makes a folder, -1 a file, and the
  // unreadable "x" a file too.
  const std::vector<std::pair<QString, bool>> want = {{"notes", false}, {"a.txt", true}, {"odd", true}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list->item(i)->text(), want[i].first);
    EXPECT_EQ(list->item(i)->data(Qt::UserRole).toBool(), want[i].second) << "an unreadable flag counts as a file";
  }
}

// RestorePage() is shared by the whole program, so it is reset before and after each test.
// Otherwise rows left by one test would be counted in the next.
class RestorePcFilterDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    RestorePage().Reset();
  }
  void TearDown() override { RestorePage().Reset(); }
  static void AddPc(const std::string& id, const std::string& name) {
    TFrmRestorePcFilterAdd add(id);
    add.SetPcName(name);
    add.Update();
  }
  // Declared before the ini path, whose initializer uses it: members are initialized in the order
  // of their declaration.
  stow::test::TempDir dir;
  std::string ini = dir.Sub("MyConfig.dat");
};

TEST_F(RestorePcFilterDialogTest, OkKeepsTheTicksCancelRestoresThemAndExitSavesThem) {
  {
    core::TIniFile f(ini);
    // The saved choice is a count plus numbered keys. The count of 3 includes the empty value at
    // index 1, so a reader has to go on past it to reach pc3.
    f.WriteInteger("frmRestorePcFilter", "vstGroupPc.Count", 3);
    f.WriteString("frmRestorePcFilter", "vstGroupPc.0", "pc1");
    f.WriteString("frmRestorePcFilter", "vstGroupPc.1", "");
    f.WriteString("frmRestorePcFilter", "vstGroupPc.2", "pc3");
    f.UpdateFile();
  }
  {
    TfrmRestorePcFilter d(ini);
    // The saved ids can be read before any computer has been added as a row.
    EXPECT_EQ(d.getSelectItemList(), (std::vector<std::string>{"pc1", "pc3"})) << "empty values are skipped";
    AddPc("pc1", "Old name");
    AddPc("pc2", "Two");
    AddPc("pc1", "One");
    auto& rows = RestorePage().vstRestorePcFilter.Rows;
    ASSERT_EQ(rows.size(), 2u) << "a computer added twice is listed once";
    // The second pc1 renames the existing row and leaves it in first place, instead of adding a
    // third row behind pc2.
    EXPECT_EQ(rows[0].Data.PcName, "One");
    EXPECT_EQ(rows[0].Check, TCheckState::kChecked) << "ticked from the saved choice";
    EXPECT_EQ(rows[1].Check, TCheckState::kUnchecked);

    WhenShown([&] {
      d.vstRestorePcFilter()->topLevelItem(1)->setCheckState(0, Qt::Checked);
      Click(&d, "btnOK");
    });
    ASSERT_TRUE(d.getIsSelectPc());
    // OK builds the choice anew from the rows. pc3 was in the saved choice but was not added as a
    // row, so it drops out, and the freshly ticked pc2 comes in.
    EXPECT_EQ(d.getSelectItemList(), (std::vector<std::string>{"pc1", "pc2"}));

    WhenShown([&] {
      d.SetAllChecked(false);
      Click(&d, "btnCancel");
    });
    EXPECT_FALSE(d.getIsSelectPc());
    EXPECT_EQ(rows[0].Check, TCheckState::kChecked) << "cancel brings back the last OK";
    EXPECT_EQ(rows[1].Check, TCheckState::kChecked);
    // The page answers this question through the dialog while the dialog exists. After the closing
    // brace the same question gives false.
    EXPECT_TRUE(RestorePage().getRestorePcFilterIsChecked("pc2"));
    EXPECT_FALSE(RestorePage().getRestorePcFilterIsChecked("PC2")) << "ids compare exactly";
  }
  EXPECT_FALSE(RestorePage().getRestorePcFilterIsChecked("pc2")) << "the hook leaves with the dialog";
  // Read back once the dialog is gone. The count went from 3 to 2, and key 1, empty at the start,
  // now holds pc2.
  core::TIniFile f(ini);
  EXPECT_EQ(f.ReadInteger("frmRestorePcFilter", "vstGroupPc.Count", -1), 2);
  EXPECT_EQ(f.ReadString("frmRestorePcFilter", "vstGroupPc.1", ""), "pc2");
}

}  // namespace
}  // namespace stow::ui
