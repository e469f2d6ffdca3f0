// The backup item dialog under the offscreen platform: defaults, ticking sources, the checks
// of "OK", drives coming and going, drops and the remembered options.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/ini_file.h"
#include "core/string_cipher.h"
#include "support/test_support.h"
#include "tests/ui/offscreen_app.h"
#include "faces/backup_tree.h"
#include "ui/widgets/backup_item_dialog.h"
#include "ui/widgets/backup_item_dialog_tree.h"
#include "ui/widgets/filter_dialogs.h"
#include "ui/widgets/filter_frame.h"
#include "ui/widgets/form_util.h"
#include "ui/widgets/icons.h"

namespace stow::ui {
namespace {

namespace fs = std::filesystem;

// Called before the first widget is built, because Qt widgets cannot exist without a QApplication.
void EnsureApp() { test::OffscreenApp(); }

// Looks through the whole child tree by object name and by type, so a right name on a widget of
// another class also gives null. The failed EXPECT_NE is recorded but does not stop the test: a
// caller that dereferences the result at once would then crash, so pointers used over several
// lines may deserve an ASSERT as well.
template <class T>
T* Find(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(c, nullptr) << name;
  return c;
}

// A drive with two folders, a deep file beside a sibling, and a file at the top.
class BackupItemDialog : public ::testing::Test {
 protected:
  // Builds the files first and the settings path last. "other" lies beside the drive folder, not
  // below it, which gives the tests a path that no mounted root covers.
  void SetUp() override {
    EnsureApp();
    // The page is shared by the whole process, not owned by the fixture. It is reset here and
    // again in TearDown, so destination rows pushed by one test do not reach the next.
    BackupPage().Reset();
    drive = dir.Sub("drive");
    for (const char* d : {"drive/A/sub", "drive/B", "other"}) fs::create_directories(dir.Sub(d));
    for (const char* f : {"drive/A/sub/deep.txt", "drive/A/sub/side.txt", "drive/A/a1.txt", "drive/z.txt",
                          "other/x.txt"})
      stow::test::WriteFile(dir.Sub(f), "x");
    mounts = {drive};
    // Just the name is set and no file is written, so a dialog starts from its built-in defaults
    // unless the test fills the file before calling Make().
    ini = dir.Sub("MyConfig.dat");
  }
  void TearDown() override { BackupPage().Reset(); }

  // Both callbacks hold the fixture pointer, so the dialog must go before the fixture does;
  // keeping it in a local of the test body ensures that. The drive list is taken from mounts at
  // the time of the call, which lets a test change mounts and then call RefreshDrives(). Warnings
  // land in a vector that the test can compare.
  std::unique_ptr<TfrmSelectBackupItem> Make() {
    auto d = std::make_unique<TfrmSelectBackupItem>(ini, [this] { return mounts; });
    d->Warn = [this](const std::string& w) { warnings.push_back(w); };
    return d;
  }

  // Gives the top-level paths in tree order, so tests can check the position of a root as well as
  // its presence.
  std::vector<std::string> RootPaths(TfrmSelectBackupItem& d) {
    std::vector<std::string> out;
    for (const auto& r : d.SourceTree().Tree.Roots()) out.push_back(r->Data.FullPath);
    return out;
  }

  stow::test::TempDir dir;
  std::string drive;
  std::string ini;
  std::vector<std::string> mounts;
  std::vector<std::string> warnings;
};

TEST_F(BackupItemDialog, EmptySettingsOfferHourlyBackupAllAndFiveEditionsWithoutEncryption) {
  auto d = Make();
  // True means the user still has to complete the dialog, here because no source was given. With
  // sources and no encryption the result is false, as the destination test below shows.
  EXPECT_TRUE(d->PrepareAddItem({}, {}));
  EXPECT_TRUE(Find<QCheckBox>(d.get(), "ChkSyncTime")->isChecked());
  EXPECT_EQ(Find<QSpinBox>(d.get(), "seSyncTime")->value(), 1);
  EXPECT_EQ(Find<QComboBox>(d.get(), "cbbSyncTime")->currentText(), "Hours");
  EXPECT_TRUE(Find<QCheckBox>(d.get(), "chkSyncBackupNow")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(d.get(), "chkIsKeepDeleted")->isChecked());
  EXPECT_EQ(Find<QSpinBox>(d.get(), "seKeepEditionCount")->value(), 5);
  EXPECT_FALSE(Find<QCheckBox>(d.get(), "chkIsEncrypt")->isChecked());
  EXPECT_FALSE(Find<QLineEdit>(d.get(), "edtEncPassword")->isEnabled());
  // Nothing is ticked yet, and OK follows the ticks: it becomes enabled once a source is chosen.
  EXPECT_FALSE(Find<QWidget>(d.get(), "btnOK")->isEnabled());
  EXPECT_EQ(Find<QTabWidget>(d.get(), "PcMain")->currentWidget()->objectName(), "TsSelectFile");
}

TEST_F(BackupItemDialog, DeepTickMixesAncestorsAndListsOnlyThatPath) {
  // "solo" holds a single entry, for the only-child case at the end. It is made before the first
  // tick, since that tick reads the folders of the drive.
  fs::create_directories(dir.Sub("drive/solo/only"));
  stow::test::WriteFile(dir.Sub("drive/solo/only/f.txt"), "x");
  auto d = Make();
  d->PrepareAddItem({}, {});
  std::string deep = dir.Sub("drive/A/sub/deep.txt");
  // The tree reads folders lazily, so ticking a path has to read the drive, A and sub on its way
  // down. That is why the nodes below can be reached through Children without expanding anything.
  d->TickSourcePath(deep);

  const auto& root = d->SourceTree().Tree.Roots().front();
  ASSERT_EQ(root->Data.FullPath, drive);
  // Each ancestor has something unticked beside the path: B and z.txt in the drive, a1.txt in A,
  // side.txt in sub. A mixed folder is passed through when the list is built and is not listed
  // itself.
  EXPECT_EQ(root->Check, TTriState::kMixed);
  TPathNode* a = root->Children.front().get();  // folders first: A, B, then z.txt
  ASSERT_EQ(a->Data.Display, "A");
  EXPECT_EQ(a->Check, TTriState::kMixed);
  TPathNode* sub = a->Children.front().get();
  ASSERT_EQ(sub->Data.Display, "sub");
  EXPECT_EQ(sub->Check, TTriState::kMixed);
  EXPECT_EQ(d->getSourcePathList(), std::vector<std::string>{deep});
  EXPECT_TRUE(Find<QWidget>(d.get(), "btnOK")->isEnabled());

  // A ticked folder stands for its children, which come ticked and are not listed.
  d->TickSourcePath(dir.Sub("drive/A/sub"));
  // The earlier tick on deep.txt is absorbed: sub goes from mixed to checked and the list holds
  // one path, not two.
  EXPECT_EQ(sub->Check, TTriState::kChecked);
  EXPECT_EQ(d->getSourcePathList(), std::vector<std::string>{dir.Sub("drive/A/sub")});

  // Children read below a ticked folder come ticked.
  TPathNode* b = root->Children[1].get();
  ASSERT_EQ(b->Data.Display, "B");
  // B is ticked while it has no entries on disk. The folder "new" appears afterwards, so its tick
  // can come just from the parent at the time ReadChildren runs.
  d->SourceTree().Tree.SetCheck(b, TTriState::kChecked);
  fs::create_directories(dir.Sub("drive/B/new"));
  d->SourceTree().Tree.ReadChildren(b);
  // An ASSERT, because the next line indexes the first child.
  ASSERT_EQ(b->Children.size(), 1u);
  EXPECT_EQ(b->Children[0]->Check, TTriState::kChecked);

  // An only child ticked by path leaves its folder mixed: the folder itself is not the source.
  d->SourceTree().Tree.ClearChecks();
  d->TickSourcePath(dir.Sub("drive/solo/only"));
  EXPECT_EQ(d->getSourcePathList(), std::vector<std::string>{dir.Sub("drive/solo/only")});

  auto* unselect = Find<QToolButton>(d.get(), "tbtnUnSelect");
  // One click has to clear the ticks and also bring both buttons back to their disabled state, as
  // neither has anything left to act on.
  unselect->click();
  EXPECT_TRUE(d->getSourcePathList().empty());
  EXPECT_FALSE(unselect->isEnabled());
  EXPECT_FALSE(Find<QWidget>(d.get(), "btnOK")->isEnabled());
}

TEST_F(BackupItemDialog, FilterFileChooserOffersTheTickedSources) {
  auto d = Make();
  d->PrepareAddItem({}, {dir.Sub("drive/A"), dir.Sub("drive/z.txt")});
  auto* frame = Find<TFrameFilter>(d.get(), "FrameExclude");
  std::vector<std::string> roots;
  TFrameFilter::RunDialog = [&](QDialog& dialog) {
    // The cast is to a reference, so a dialog of another type throws std::bad_cast instead of
    // passing unnoticed.
    for (const auto& r : dynamic_cast<TfrmFileSelect&>(dialog).Tree().Roots()) roots.push_back(r->Data.FullPath);
    return int(QDialog::Rejected);
  };
  frame->SelectFiles();
  // Must be replaced before the test ends: the lambda above refers to the local vector roots,
  // which would be gone when a later test ran a dialog.
  TFrameFilter::RunDialog = [](QDialog& dialog) { return dialog.exec(); };
  EXPECT_EQ(roots, (std::vector<std::string>{dir.Sub("drive/A"), dir.Sub("drive/z.txt")}));
  EXPECT_TRUE(frame->Rows().Rows().empty());  // cancelled
}

TEST_F(BackupItemDialog, EnterInAPasswordEditMovesOnWithoutPressingOk) {
  auto d = Make();
  d->PrepareAddItem({}, {});
  d->TickSourcePath(dir.Sub("drive/z.txt"));
  // Set beforehand so that Accepted could come just from OK having been run.
  d->setResult(QDialog::Rejected);
  d->show();
  // With encryption on and no password typed, running OK would add a warning. The empty warning
  // list below therefore shows that OK was not run, not merely that it was refused.
  Find<QCheckBox>(d.get(), "chkIsEncrypt")->setChecked(true);
  auto* pw = Find<QLineEdit>(d.get(), "edtEncPassword");
  pw->setFocus();
  // In a QDialog, Return in a line edit normally presses the default button, so the dialog has to
  // take the key itself for this to hold.
  QTest::keyClick(pw, Qt::Key_Return);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(d->result(), QDialog::Rejected);
  EXPECT_TRUE(d->isVisible());
  d->hide();
}

TEST_F(BackupItemDialog, PathUnderNoRootBecomesATickedLastRoot) {
  auto d = Make();
  d->PrepareAddItem({}, {});
  std::string outside = dir.Sub("other/x.txt");
  // "drive2" shares the drive's text but is not below it.
  std::string lookalike = dir.Sub("drive2");
  fs::create_directories(lookalike);
  d->TickSourcePath(outside);
  d->TickSourcePath(lookalike);
  const auto& roots = d->SourceTree().Tree.Roots();
  // At least three: the drive and the two added paths. Other special roots may stand between them,
  // their number depending on the machine, so the added ones are counted from the end.
  ASSERT_GE(roots.size(), 3u);
  EXPECT_EQ(roots[roots.size() - 2]->Data.FullPath, outside);
  EXPECT_EQ(roots[roots.size() - 2]->Data.Display, "x.txt");
  EXPECT_FALSE(roots[roots.size() - 2]->Data.IsFolder);
  EXPECT_EQ(roots.back()->Data.FullPath, lookalike);
  EXPECT_EQ(roots.back()->Check, TTriState::kChecked);
  // The drive stays unticked although "drive2" starts with the same text; matching by plain prefix
  // would have looked for it below this root.
  EXPECT_EQ(roots.front()->Check, TTriState::kUnchecked);
  EXPECT_EQ(d->getSourcePathList(), (std::vector<std::string>{outside, lookalike}));
}

TEST_F(BackupItemDialog, OkRefusesWithoutSourceAndWithBadPasswords) {
  auto d = Make();
  auto* tabs = Find<QTabWidget>(d.get(), "PcMain");
  auto* enc = Find<QCheckBox>(d.get(), "chkIsEncrypt");
  auto* pw = Find<QLineEdit>(d.get(), "edtEncPassword");
  auto* pw2 = Find<QLineEdit>(d.get(), "edtEncPassword2");
  auto* req = Find<QLabel>(d.get(), "lbReqEncPassword");
  // One row is one press of OK. The rows cover the refusals first, then a matching password and an
  // unencrypted item that are accepted.
  struct Case {
    bool tick;
    bool encrypt;
    const char* p1;
    const char* p2;
    const char* warning;  // null: accepted
    const char* page;
  } cases[] = {
      {false, false, "", "", "Please select backup Source.", "TsSelectFile"},
      {true, true, "", "", "Please Input Password.", "TsGenernal"},
      {true, true, "abc", "abd", "Password and Retype Password are not matched", "TsGenernal"},
      {true, true, "abc", "abc", nullptr, nullptr},
      {true, false, "", "", nullptr, nullptr},
  };
  // One dialog serves all rows, so each pass first sets back the warnings, the ticks, the result
  // and the page; otherwise an outcome could be left over from the row before.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.warning ? c.warning : "accepted") + " encrypt=" + std::to_string(c.encrypt));
    warnings.clear();
    d->PrepareAddItem({}, {});
    d->setResult(QDialog::Rejected);
    if (c.tick) d->TickSourcePath(dir.Sub("drive/z.txt"));
    tabs->setCurrentIndex(0);
    // These come after PrepareAddItem, which loads the remembered options. An accepted row may
    // have changed those, so the values of the row must be written last.
    enc->setChecked(c.encrypt);
    pw->setText(c.p1);
    pw2->setText(c.p2);
    // Called directly, not through the button: the button is disabled while no source is ticked,
    // and the first row needs the check behind it.
    d->OkClicked();
    if (c.warning) {
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
      EXPECT_EQ(d->result(), QDialog::Rejected);
      EXPECT_EQ(tabs->currentWidget()->objectName(), c.page);
      // The dialog is not shown here, so isVisible() would be false for all its children.
      // isVisibleTo() asks whether the label would appear if the dialog did.
      EXPECT_EQ(req->isVisibleTo(d.get()), c.encrypt);
    } else {
      EXPECT_TRUE(warnings.empty());
      EXPECT_EQ(d->result(), QDialog::Accepted);
    }
  }
}

TEST_F(BackupItemDialog, MountedAndRemovedDrivesAddAndDropRoots) {
  std::string drive2 = dir.Sub("drive2");
  fs::create_directories(drive2);
  auto d = Make();
  d->PrepareAddItem({}, {});
  d->TickSourcePath(dir.Sub("other/x.txt"));  // a root of its own, after the drives

  // The folder already exists on disk, but it counts as a drive from here on, when the next
  // refresh finds it in the mount list.
  mounts = {drive, drive2};
  d->RefreshDrives();
  auto roots = RootPaths(*d);
  ASSERT_GE(roots.size(), 3u);
  EXPECT_EQ(roots[0], drive);
  // A new drive goes after the known drives and before the other roots: drive, drive2, ...,
  // other/x.txt.
  EXPECT_EQ(roots[1], drive2);
  EXPECT_EQ(roots.back(), dir.Sub("other/x.txt"));

  mounts = {drive2};
  d->RefreshDrives();
  roots = RootPaths(*d);
  EXPECT_EQ(roots[0], drive2);
  EXPECT_EQ(std::count(roots.begin(), roots.end(), drive), 0);
  // The remembered list must follow the removal too, since later refreshes are measured against
  // it.
  EXPECT_EQ(d->SourceTree().LastDriverList(), std::vector<std::string>{drive2});
  // The path of a gone drive is no longer found below a drive root.
  d->TickSourcePath(dir.Sub("drive2"));
  EXPECT_EQ(d->SourceTree().Tree.Roots().front()->Check, TTriState::kChecked);
}

// Every row's parent is the index it was reached from; returns the number of rows seen.
int CheckParents(const TPathTreeModel& model, const QModelIndex& parent) {
  // Counts rows that are already loaded: rowCount() does not read folders, so an unread folder
  // counts as one row and the recursion ends there.
  int seen = 0;
  for (int r = 0; r < model.rowCount(parent); ++r) {
    QModelIndex i = model.index(r, 0, parent);
    EXPECT_EQ(model.parent(i), parent) << i.data().toString().toStdString();
    // Qt expects cells of one row to share the same parent index, whichever column they are in, so
    // a later column is checked as well.
    EXPECT_EQ(model.index(r, 2, parent).parent(), parent);
    seen += 1 + CheckParents(model, i);
  }
  return seen;
}

TEST(PathTreeModel, StaysConsistentWhileFoldersAreReadTickedAndRefreshed) {
  EnsureApp();
  stow::test::TempDir dir;
  for (const char* d : {"r/a/b", "r/c"}) fs::create_directories(dir.Sub(d));
  stow::test::WriteFile(dir.Sub("r/a/b/f.txt"), "x");
  stow::test::WriteFile(dir.Sub("r/a/g.txt"), "x");
  TPathTree tree;
  TPathTreeModel model(&tree, {"File Name", "File Size", "Date Modified"});
  // The root is added after the model was attached to the tree, so the model has to pick up the
  // change.
  TPathNode* root = tree.AddRoot(dir.Sub("r"), dir.Sub("r"));
  QModelIndex ri = model.index(0, 0);
  ASSERT_TRUE(model.canFetchMore(ri));
  model.fetchMore(ri);
  EXPECT_EQ(model.rowCount(ri), 2);
  QModelIndex a = model.index(0, 0, ri);
  EXPECT_EQ(a.data().toString(), "a");
  EXPECT_EQ(model.parent(a), ri);
  // a is ticked before its children are read. The root turns partially checked because its other
  // folder, c, stays unticked.
  model.setData(a, Qt::Checked, Qt::CheckStateRole);
  EXPECT_EQ(ri.data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
  // Reading after the tick: b and g.txt must arrive ticked like their folder.
  model.fetchMore(a);
  EXPECT_EQ(model.index(0, 0, a).data(Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(CheckParents(model, {}), 5);  // r, a, c, and a's b and g.txt; b is not read yet
  // Refresh drops the children, so indexes taken before it, such as a, must not be used again. The
  // checks below ask the model for a new root index.
  tree.Refresh(root);
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
  // No rows are loaded, yet the folder must still report children: a view then keeps its expander,
  // and canFetchMore lets the next opening read the disk again.
  EXPECT_TRUE(model.hasChildren(model.index(0, 0)));
  EXPECT_TRUE(model.canFetchMore(model.index(0, 0)));
}

TEST(SourceTree, SpecialRootsAreFoundByPathAfterDrivesCameAndWent) {
  stow::test::TempDir dir;
  for (const char* d : {"d1", "d2", "desk/inner", "docs"}) fs::create_directories(dir.Sub(d));
  stow::test::WriteFile(dir.Sub("desk/inner/f.txt"), "x");
  TSourceTree t;
  t.Build({dir.Sub("d1")}, {dir.Sub("desk"), "", dir.Sub("docs")});
  EXPECT_EQ(t.OtherPathList(), (std::vector<std::string>{dir.Sub("desk"), dir.Sub("docs")}));
  // One drive is inserted before the special roots, then another is taken away, so their positions
  // shift twice. A lookup by a position noted in Build would miss "desk" now.
  t.RefreshDrives({dir.Sub("d1"), dir.Sub("d2")});
  t.RefreshDrives({dir.Sub("d2")});
  size_t before = t.Tree.Roots().size();
  TPathNode* n = t.TickPath(dir.Sub("desk/inner/f.txt"));
  ASSERT_NE(n, nullptr);
  // The file was found below an existing root; a failed search would have added the path as a root
  // of its own.
  EXPECT_EQ(t.Tree.Roots().size(), before);
  // Two steps up from f.txt: inner, then desk.
  EXPECT_EQ(n->Parent->Parent->Data.FullPath, dir.Sub("desk"));
  // Its only entry is ticked, yet it stays mixed: the source is the file, not the folder.
  EXPECT_EQ(n->Parent->Parent->Check, TTriState::kMixed);
  EXPECT_EQ(t.Tree.getCheckedPaths(), std::vector<std::string>{dir.Sub("desk/inner/f.txt")});
}

TEST_F(BackupItemDialog, SourcesGivenTickCallerDestinationsAndTheFirstNetworkRow) {
  auto& page = BackupPage();
  page.vstLocalDes.Rows.push_back({{"/l1", 0, 0}, TCheckState::kUnchecked});
  page.vstLocalDes.Rows.push_back({{"/l2", 0, 0}, TCheckState::kChecked});
  page.vstNetworkDes.Rows.push_back({{"pc1:/s", "pc1", true, 1, 0}, TCheckState::kUnchecked});
  page.vstNetworkDes.Rows.push_back({{"pc2:/s", "pc2", true, 1, 0}, TCheckState::kUnchecked});
  auto d = Make();
  std::string src = dir.Sub("drive/B");
  // False: the sources are given and the defaults do not encrypt, so nothing has to be asked. The
  // caller names a local destination and no network one, and the first network row is ticked in
  // its place.
  EXPECT_FALSE(d->PrepareAddItem({"/l1"}, {src}));
  EXPECT_EQ(d->getSourcePathList(), std::vector<std::string>{src});
  EXPECT_EQ(d->getLocalDesList(), std::vector<std::string>{"/l1"});  // the old tick is cleared
  EXPECT_EQ(d->getNetworkDesList(), std::vector<std::string>{"pc1:/s"});
  // With the source already chosen, the dialog opens on the next thing to settle instead of the
  // source page.
  EXPECT_EQ(Find<QTabWidget>(d.get(), "PcMain")->currentWidget()->objectName(), "TsGenernal");

  // Now the caller names a network row. It replaces the first-row choice, the tick on /l1 from the
  // previous call is gone, and no local row is ticked by default.
  EXPECT_FALSE(d->PrepareAddItem({"pc2:/s"}, {src}));
  EXPECT_TRUE(d->getLocalDesList().empty());
  EXPECT_EQ(d->getNetworkDesList(), std::vector<std::string>{"pc2:/s"});
}

TEST_F(BackupItemDialog, DropOfALongPathAndOfASymlinkTicksWholeNamesAndTargets) {
  // The names have 120 and 150 characters, each within the usual limit of 255 for one name, while
  // the two together already take the path past 256. The ASSERT below confirms this for the actual
  // temp folder.
  std::string longdir = dir.Sub("drive/B/" + std::string(120, 'l') + "/" + std::string(150, 'm'));
  fs::create_directories(longdir);
  std::string longfile = longdir + "/f.txt";
  stow::test::WriteFile(longfile, "x");
  stow::test::WriteFile(longdir + "/g.txt", "x");  // a sibling, so that no folder becomes fully ticked
  ASSERT_GT(longfile.size(), 256u);
  std::string link = dir.Sub("link");
  fs::create_symlink(dir.Sub("drive/A/a1.txt"), link);

  auto d = Make();
  d->PrepareAddItem({}, {});
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(longfile)), QUrl::fromLocalFile(QString::fromStdString(link))});
  d->DropMimeData(&mime);
  // The list follows the tree, not the drop: a1.txt in A comes before the long file in B although
  // it was dropped second. The link is replaced by its target, so the path of the link does not
  // appear.
  EXPECT_EQ(d->getSourcePathList(), (std::vector<std::string>{dir.Sub("drive/A/a1.txt"), longfile}));

  // On another page a drop ticks nothing.
  d->PrepareAddItem({}, {});
  // Set after PrepareAddItem, which chooses the page itself and clears the ticks of the first
  // drop.
  Find<QTabWidget>(d.get(), "PcMain")->setCurrentIndex(2);
  d->DropMimeData(&mime);
  EXPECT_TRUE(d->getSourcePathList().empty());
}

TEST_F(BackupItemDialog, PropertiesOfAFileShowGeneralWithoutTabsAndHideAnUnusedPassword) {
  // Most values differ from the defaults (every 3 units instead of 1, 9 editions instead of 5, no
  // immediate backup), so reading them back shows that they came from info.
  core::TBackupConfigInfo info;
  info.SetSyncInfo(true, 2, 3);
  info.SetIsBackupNow(false);
  info.SetEncryptInfo(false, "kept-secret", "hint");
  info.SetDeleteInfo(false, 9);
  info.IncludeFilterList.push_back(std::make_unique<core::TFileFilterInfo>("Mask", "*.doc"));
  auto d = Make();
  std::string file = dir.Sub("drive/z.txt");
  // The flag says that the path is a file. A file has a single page to show, so the tab bar is
  // hidden; the folder case further down passes false and gets the tabs back.
  d->PrepareItemProperies(file, true, info);
  auto* tabs = Find<QTabWidget>(d.get(), "PcMain");
  EXPECT_EQ(tabs->currentWidget()->objectName(), "TsGenernal");
  EXPECT_FALSE(tabs->tabBar()->isVisibleTo(d.get()));
  EXPECT_EQ(d->windowTitle(), "z.txt Properies");
  EXPECT_EQ(d->getSourcePathList(), std::vector<std::string>{file});

  auto out = d->getBackupConfigInfo();
  EXPECT_TRUE(out->IsAuctoSync);
  EXPECT_EQ(out->SyncTimeType, 2);
  EXPECT_EQ(out->SyncTimeValue, 3);
  EXPECT_FALSE(out->IsBackupupNow);
  EXPECT_FALSE(out->IsKeepDeleted);
  EXPECT_EQ(out->KeepEditionCount, 9);
  EXPECT_FALSE(out->IsEncrypt);
  EXPECT_EQ(out->Password, "");
  EXPECT_EQ(out->PasswordHint, "hint");
  ASSERT_EQ(out->IncludeFilterList.size(), 1u);
  EXPECT_EQ(out->IncludeFilterList[0]->FilterStr, "*.doc");

  info.SetEncryptInfo(true, "pw", "hint");
  d->PrepareItemProperies(dir.Sub("drive/A"), false, info);
  EXPECT_TRUE(tabs->tabBar()->isVisibleTo(d.get()));
  EXPECT_EQ(d->getBackupConfigInfo()->Password, "pw");
  // Accepted although the test types nothing into the password edits: opening the properties of an
  // encrypted item must not force the user to enter the password again.
  d->OkClicked();
  EXPECT_EQ(d->result(), QDialog::Accepted);
  EXPECT_TRUE(d->DefaultParams().IsAutoSync);  // the edit use leaves the defaults alone
  EXPECT_EQ(d->DefaultParams().SyncValue, 1);
}

TEST_F(BackupItemDialog, TreeMenuMirrorsTheToolbarAndOffersRefreshOnlyOnFolders) {
  auto d = Make();
  auto* tree = Find<QTreeView>(d.get(), "vstSelectPath");
  auto* menu = Find<QMenu>(d.get(), "PmtbSelectFile");
  auto* refresh = Find<QAction>(d.get(), "tbtnRefresh");
  ASSERT_TRUE(tree && menu && refresh);
  // The four visible buttons are left out: the menu is "Refresh" alone.
  ASSERT_EQ(menu->actions().size(), 1);
  QAction* item = menu->actions()[0];
  EXPECT_EQ(item->text(), "Refresh");

  QAbstractItemModel* model = tree->model();
  // Finds a direct child by full path, loading the folder first if needed. It returns an invalid
  // index when there is no match, which the ASSERT and EXPECT lines test with isValid().
  auto find = [model](const QModelIndex& parent, const std::string& path) {
    if (model->canFetchMore(parent)) model->fetchMore(parent);
    for (int r = 0; r < model->rowCount(parent); ++r) {
      QModelIndex i = model->index(r, 0, parent);
      if (TPathTreeModel::NodeOf(i)->Data.FullPath == path) return i;
    }
    return QModelIndex();
  };
  QModelIndex root = find(QModelIndex(), drive);
  ASSERT_TRUE(root.isValid());
  // Opened here so that the later isExpanded() check can tell whether the refresh preserved it.
  tree->expand(root);
  QModelIndex file = find(root, dir.Sub("drive/z.txt"));
  ASSERT_TRUE(file.isValid());

  struct Case {
    const char* what;
    QModelIndex focus;
    bool shown;
  } cases[] = {{"a folder", root, true}, {"a file", file, false}, {"no node", QModelIndex(), false}};
  for (const Case& c : cases) {
    tree->setCurrentIndex(c.focus);
    // Visibility is worked out when the menu is about to appear, so each case sets the focus first
    // and then runs the popup step.
    FormUtil::PmPopup(menu);
    EXPECT_EQ(item->isVisible(), c.shown) << c.what;
  }

  // The menu item runs the button, which reads the focused folder again and keeps it open.
  tree->setCurrentIndex(root);
  // The folder has been read already, so this file can show up just through a second read.
  stow::test::WriteFile(dir.Sub("drive/new.txt"), "x");
  const int before = model->rowCount(root);
  QSignalSpy runs(refresh, &QAction::triggered);
  item->trigger();
  EXPECT_EQ(runs.count(), 1);
  // The refresh rebuilds the nodes below the drive, so the index is looked up again instead of
  // reusing the old one.
  root = find(QModelIndex(), drive);
  EXPECT_TRUE(tree->isExpanded(root));
  EXPECT_TRUE(find(root, dir.Sub("drive/new.txt")).isValid());
  EXPECT_EQ(model->rowCount(root), before + 1);
}

TEST_F(BackupItemDialog, WindowIconFollowsTheUse) {
  auto d = Make();
  d->PrepareAddItem({}, {});
  // Copies of one QIcon share a cache key, while icons built separately have different ones, so
  // this compares identity and not pixels. It relies on MyIcon() handing out the same icon each
  // time.
  EXPECT_EQ(d->windowIcon().cacheKey(), MyIcon().PcMain16(4).cacheKey());
  d->PrepareItemProperies(dir.Sub("drive/A"), false, core::TBackupConfigInfo{});
  EXPECT_EQ(d->windowIcon().cacheKey(), MyIcon().PcMain16(5).cacheKey());
  // Without this, the two checks above would also pass if both uses had the same picture.
  EXPECT_NE(MyIcon().PcMain16(4).cacheKey(), MyIcon().PcMain16(5).cacheKey());
}

TEST_F(BackupItemDialog, DefaultsSurviveARestartWithoutThePassword) {
  {
    // A file of an older version with a stored password.
    core::TIniFile old(ini);
    old.WriteString("frmSelectBackupItem", "edtEncPassword", core::MyEncrypt::EncodeStr("old-secret"));
    // Written to disk before the block ends, so the dialog below reads a finished file.
    old.UpdateFile();
  }
  {
    auto d = Make();
    d->PrepareAddItem({}, {});
    EXPECT_EQ(Find<QLineEdit>(d.get(), "edtEncPassword")->text(), "");
    d->TickSourcePath(dir.Sub("drive/z.txt"));
    Find<QCheckBox>(d.get(), "chkIsEncrypt")->setChecked(true);
    Find<QLineEdit>(d.get(), "edtEncPassword")->setText("new-secret");
    // Both edits need the same text, or OkClicked would warn and the ASSERT below would stop the
    // test.
    Find<QLineEdit>(d.get(), "edtEncPassword2")->setText("new-secret");
    Find<QLineEdit>(d.get(), "edtEncPasswordHint")->setText("my hint");
    Find<QSpinBox>(d.get(), "seSyncTime")->setValue(7);
    Find<QComboBox>(d.get(), "cbbSyncTime")->setCurrentIndex(2);
    Find<QCheckBox>(d.get(), "chkIsKeepDeleted")->setChecked(false);
    // Accepting is what stores the options; the block then ends and destroys the dialog before the
    // file is read.
    d->OkClicked();
    ASSERT_EQ(d->result(), QDialog::Accepted);
  }
  std::string text = stow::test::ReadFile(ini);
  // "secret" is part of both the old and the new password, so one search covers both in plain
  // form. The next two lines look for the encoded forms.
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(text.find(core::MyEncrypt::EncodeStr("new-secret")), std::string::npos);
  EXPECT_EQ(text.find(core::MyEncrypt::EncodeStr("old-secret")), std::string::npos);
  core::TIniFile file(ini);
  EXPECT_EQ(file.ReadString("frmSelectBackupItem", "edtEncPassword", "?"), "");
  EXPECT_EQ(file.ReadInteger("frmSelectBackupItem", "seSyncTime", 0), 7);

  // A second dialog on the same settings file plays the part of the restarted program.
  auto d = Make();
  d->PrepareAddItem({}, {});
  EXPECT_TRUE(Find<QCheckBox>(d.get(), "chkIsEncrypt")->isChecked());
  EXPECT_EQ(Find<QLineEdit>(d.get(), "edtEncPassword")->text(), "");
  EXPECT_EQ(Find<QLineEdit>(d.get(), "edtEncPasswordHint")->text(), "my hint");
  EXPECT_EQ(Find<QSpinBox>(d.get(), "seSyncTime")->value(), 7);
  EXPECT_EQ(Find<QComboBox>(d.get(), "cbbSyncTime")->currentIndex(), 2);
  EXPECT_FALSE(Find<QCheckBox>(d.get(), "chkIsKeepDeleted")->isChecked());
  // A drop with these defaults asks for the password instead of adding at once.
  EXPECT_TRUE(d->PrepareAddItem({}, {dir.Sub("drive/B")}));
}

}  // namespace
}  // namespace stow::ui
