// The restore explorer: browse and search of a local destination folder as the explorer
// window sees them (the faces run on the plain view), the faces' placement rules, the
// report, speed and edition operations, and that nothing outside the destination is read.
//
// Stored trees are laid out by hand with the core's naming helpers, as the backup engine
// stores them: <des>/_Driver/<source path>[.e_XXX] and <des>/Recycled/_Driver/...[.d_N].
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "core/change_queue.h"
#include "core/my_file_path.h"
#include "core/password_suffix.h"
#include "core/xml_state.h"
#include "restore/workers/restore_explorer.h"
#include "restore/ops/restore_explorer_ops.h"
#include "restore/state/restore_model.h"
#include "restore/queue/restore_queue.h"
#include "restore/restore_steps.h"
#include "restore/state/restore_xml.h"
#include "support/change_name.h"
#include "support/queue_fixture.h"
#include "support/test_support.h"
#include "faces/preview_faces.h"
#include "faces/restore_explorer_faces.h"
#include "faces/restore_faces.h"

namespace stow::test {
namespace {

namespace fs = std::filesystem;
using namespace restore;
using core::MyFilePath::getAdvanceName;
using core::MyFilePath::getLocalBackupPath;
using core::MyFilePath::getLocalRecyclePath;
using ui::RestoreExplorerView;

const std::string kSrc = "/srv/src";  // the backed-up item, as a path of its owner
const std::string kOwner = "My Computer";

// A UI change queue without its handler: faces wait until the test runs them here.
class HeldFaceQueue : public core::TMyFaceChange {
 public:
  // Stopping the queue's own thread in the constructor, before a test can add anything, keeps
  // Update from running behind the test's back.
  HeldFaceQueue() { StopThread(); }
  // Empties the queue in its own order and hands ownership to the caller without running anything.
  // Tests that only care which faces were queued can inspect them and let them be destroyed unrun.
  std::vector<std::unique_ptr<core::TChangeInfo>> TakeAll() {
    std::vector<std::unique_ptr<core::TChangeInfo>> out;
    while (auto c = ChangeInfoBox->getChange()) out.push_back(std::move(c));
    return out;
  }
};

// The same idea for the XML changes: a save stays queued until the test looks at it with Names or
// applies it with RunAll.
class HeldXmlQueue : public core::TMyXmlChange {
 public:
  HeldXmlQueue() { StopThread(); }
  // Lists what is waiting without using it up, so a later RunAll still applies the same changes in
  // the same order.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    // The queue is emptied completely before anything is put back. Adding a change back inside the
    // draining loop would feed that loop its own output and it would never end.
    std::vector<std::unique_ptr<core::TChangeInfo>> all;
    while (auto c = ChangeInfoBox->getChange()) all.push_back(std::move(c));
    for (auto& c : all) {
      out.push_back(ChangeClassName(*c));
      AddChange(std::move(c));
    }
    return out;
  }
  // Applies the waiting changes on the test's thread, between EnterXml and LeaveXml. Each change
  // is destroyed as soon as its Update returns.
  void RunAll() {
    EnterXml();
    while (auto c = ChangeInfoBox->getChange()) c->Update();
    LeaveXml();
  }
};

// The expected time of a row: the stored file's modification time converted to local time, as the
// tabs show it. With lstat a link would give its own time, not its target's.
core::TDateTime LocalTimeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return core::UnixToDateTime(st.st_mtime, false);
}

// A tree as lines: two blanks per level, the shown name, "/" for a folder, "#N" for an
// edition number, " del" for a deleted search hit.
template <class TData>
void DumpRows(const typename ui::TExplorerTree<TData>::NodeList& list, int depth, std::vector<std::string>* out) {
  // Rows come out parent first, then children, whether or not the parent is expanded, so a dump
  // also reveals children the user would not see yet. A deleted edition one level down reads "
  // gone.txt#1 del".
  for (const auto& node : list) {
    const TData& d = node->Data;
    std::string line(static_cast<size_t>(depth) * 2, ' ');
    line += d.ShowName;
    if (!d.IsFile) line += "/";
    // The requires checks are settled at compile time, so one dump serves row types that have no
    // edition number or no deleted flag. A number of 0 means no edition and prints nothing.
    if constexpr (requires { d.EditionNum; }) {
      if (d.EditionNum > 0) line += "#" + std::to_string(d.EditionNum);
    }
    if constexpr (requires { d.IsDeleted; }) {
      if (d.IsDeleted) line += " del";
    }
    out->push_back(line);
    DumpRows<TData>(node->Children, depth + 1, out);
  }
}

template <class TData>
std::vector<std::string> Dump(const ui::TExplorerTree<TData>& tree) {
  std::vector<std::string> out;
  DumpRows<TData>(tree.Roots(), 0, &out);
  return out;
}

// The full source paths, parent before children. TData sits in a nested type name, from which the
// compiler cannot deduce it, so callers have to spell it out.
template <class TData>
std::vector<std::string> AllPaths(const typename ui::TExplorerTree<TData>::NodeList& list) {
  std::vector<std::string> out;
  for (const auto& node : list) {
    out.push_back(node->Data.FilePath);
    for (const std::string& p : AllPaths<TData>(node->Children)) out.push_back(p);
  }
  return out;
}

// ---- fixture ----

class ExplorerTest : public ::testing::Test {
 protected:
  // The view and the queue pointers are globals shared by all tests in the program, so each test
  // starts by resetting the view and installing its own objects. Only the search queue object is
  // made here, because the requests run directly on the test's thread.
  void SetUp() override {
    des_ = dir_.Sub("des");
    fs::create_directories(des_);
    core::MyFaceChange = &faces_;
    RestoreExplorerView().Reset();
    // An arbitrary but recognisable icon number: the search test expects it on a deleted hit and
    // -1 on a current one.
    RestoreExplorerView().Hooks.RecycleIcon = [] { return 77; };
    search_queue_ = std::make_unique<TMyRestoreSearchHandler>();
    MyRestoreSearchHandler = search_queue_.get();
  }
  void TearDown() override {
    // The global pointers are cleared around the objects they point to: this one before the queue
    // is freed, and the face queue's before the fixture's members are destroyed.
    MyRestoreSearchHandler = nullptr;
    search_queue_.reset();
    RestoreExplorerView().Reset();
    RestoreExplorerView().Hooks = {};
    core::MyFaceChange = nullptr;
  }

  // The stored copy of a source path; with |ext| the encrypted name.
  std::string Stored(const std::string& source, const std::string& ext = "") {
    // An empty extension stands for an unencrypted item throughout this fixture, so the encrypted
    // flag is derived from it and the two cannot disagree.
    return getLocalBackupPath(des_, getAdvanceName(!ext.empty(), false, source, ext, 0));
  }
  // A deleted edition of a source file.
  std::string Recycled(const std::string& source, int32_t edition, const std::string& ext = "") {
    return getLocalRecyclePath(des_, getAdvanceName(!ext.empty(), true, source, ext, edition));
  }

  // Applies the waiting faces to the view in queue order and returns their class names, so a test
  // can check both what was reported and what it did to the trees. Until this is called, a browse
  // or search has changed no row.
  std::vector<std::string> RunFaces() {
    std::vector<std::string> names;
    for (auto& f : faces_.TakeAll()) {
      names.push_back(ChangeClassName(*f));
      f->Update();
    }
    return names;
  }

  // Runs one browse request to its end on the calling thread, bypassing the explorer queue. The
  // rows it finds are only queued as faces; RunFaces has to follow before the view is checked.
  void Browse(const std::string& path, bool is_file, bool is_deleted, bool is_search = false,
              const std::string& ext = "") {
    TLocalRestoreExplorerInfo info;
    info.SetItemInfo(path, kOwner, des_);
    info.SetExplorerInfo(is_file, is_deleted);
    info.SetEncryptedInfo(!ext.empty(), ext);
    info.SetIsSearch(is_search);
    TRestoreExplorerStartHandle(info).Update();
  }

  // Runs one search directly, like Browse. Hits show up only if the view's IsSearching is set when
  // the faces run, and the search ends early if the search queue's run flag is off.
  void Search(const std::string& path, const std::string& mask, bool has_deleted, const std::string& ext = "") {
    TLocalRestoreSearchInfo info;
    info.SetItemInfo(path, kOwner, des_);
    info.SetSearchInfo(false, has_deleted);
    info.SetEncryptedInfo(!ext.empty(), ext);
    info.SetSearchName(mask);
    TLocalRestoreSearchHandle search;
    search.SetRestoreScanInfo(info);
    search.Update();
  }

  // The top rows the window adds when it opens a folder item.
  void OpenFolderItem(const std::string& path) {
    // The top row is named by its full path, which is why the dumps begin with "/srv/src/". Later
    // faces find it by FilePath and go under it; tests that skip this helper get their rows at the
    // top level.
    auto* top = RestoreExplorerView().vstExplorer.Insert(nullptr, 0);
    top->Data.FilePath = top->Data.ShowName = path;
    // Marks the row as one that can be opened, although nothing has been listed below it yet.
    top->HasChildren = true;
    auto* deleted = RestoreExplorerView().vstDeleteFile.Insert(nullptr, 0);
    deleted->Data.FilePath = deleted->Data.ShowName = path;
    deleted->HasChildren = true;
  }

  // Declared first, so it is destroyed last, after the queues that may still refer to files in it.
  TempDir dir_;
  std::string des_;
  HeldFaceQueue faces_;
  std::unique_ptr<TMyRestoreSearchHandler> search_queue_;
};

// ---- browse ----

TEST_F(ExplorerTest, BrowseListsOneLevelFoldersFirstThenFilesByName) {
  PutFile(Stored(kSrc + "/b.txt"), Bytes(20, 1), 7200);
  PutFile(Stored(kSrc + "/a.txt"), Bytes(10, 2), 3600);
  // The files in c and A exist to make those folders, and to show that a browse does not go down
  // into them.
  PutFile(Stored(kSrc + "/c/deep.txt"), "x");
  PutFile(Stored(kSrc + "/A/deeper/deep.txt"), "x");
  // A name ending in .qx_part is a copy still being written and must not be offered for restore.
  PutFile(Stored(kSrc + "/half.bin.qx_part"), "partial copy in progress");
  OpenFolderItem(kSrc);

  Browse(kSrc, false, false);
  // One face for each direct entry: A, c, a.txt and b.txt. The unfinished copy and the two deep
  // files add none.
  EXPECT_EQ(RunFaces(), std::vector<std::string>(4, "TRestoreExplorerAddFace"));

  auto& view = RestoreExplorerView();
  EXPECT_EQ(Dump(view.vstExplorer), (std::vector<std::string>{kSrc + "/", "  A/", "  c/", "  a.txt", "  b.txt"}));
  const auto& top = *view.vstExplorer.Roots()[0];
  // Nobody opened the row here; the arrival of its first child did.
  EXPECT_TRUE(top.IsExpanded);
  const auto& a = top.Children[2]->Data;
  EXPECT_EQ(a.FilePath, kSrc + "/a.txt");
  EXPECT_EQ(a.FileSize, 10);
  EXPECT_EQ(a.FileTime, LocalTimeOf(Stored(kSrc + "/a.txt")));
  EXPECT_EQ(top.Children[1]->Data.FilePath, kSrc + "/c");
  // A listed folder is marked as openable while its children stay unread, so each level costs a
  // request of its own.
  EXPECT_TRUE(top.Children[1]->HasChildren);
  EXPECT_TRUE(top.Children[1]->Children.empty());
  // A browse of current files leaves the deleted tab with just its top row and the search tab
  // empty.
  EXPECT_TRUE(Dump(view.vstDeleteFile).size() == 1 && Dump(view.vstSearchFile).empty());
}

TEST_F(ExplorerTest, BrowseOfOneFileGivesItsRowAndAMissingFileNone) {
  PutFile(Stored(kSrc + "/a.txt"), Bytes(33, 3));
  Browse(kSrc + "/a.txt", true, false);
  // A file that is not in the destination is no error: the request runs through and reports no
  // row.
  Browse(kSrc + "/missing.txt", true, false);
  RunFaces();
  const auto& roots = RestoreExplorerView().vstExplorer.Roots();
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0]->Data.FilePath, kSrc + "/a.txt");
  EXPECT_TRUE(roots[0]->Data.IsFile);
  EXPECT_EQ(roots[0]->Data.FileSize, 33);
}

TEST_F(ExplorerTest, DeletedEditionsAreNumberedAndTheNewestComesFirst) {
  // Sizes tell the editions apart.
  for (int32_t n : {3, 1, 2, 10}) PutFile(Recycled(kSrc + "/a.txt", n), Bytes(100 + n, n));
  // This name also starts with "a", so a careless prefix match would take it for an edition of
  // a.txt.
  PutFile(Recycled(kSrc + "/ab.txt", 1), "other file");
  // A recycled file without an edition suffix belongs to no edition list and must be left out of
  // both views below.
  PutFile(getLocalRecyclePath(des_, kSrc + "/a.txt"), "not an edition");
  PutFile(Recycled(kSrc + "/sub/x.txt", 1), "x");

  // A single-file item: its editions at the top level.
  Browse(kSrc + "/a.txt", true, true);
  RunFaces();
  auto& view = RestoreExplorerView();
  // Editions sort by number, not by text, or 10 would stand between 1 and 2. The lowest number is
  // the newest, and its size of 101 (100 + 1) proves that the row carries that edition's own data.
  EXPECT_EQ(Dump(view.vstDeleteFile),
            (std::vector<std::string>{"a.txt#1", "a.txt#2", "a.txt#3", "a.txt#10"}));
  EXPECT_EQ(view.vstDeleteFile.Roots()[0]->Data.FileSize, 101);
  EXPECT_EQ(view.vstDeleteFile.Roots()[0]->Data.FilePath, kSrc + "/a.txt");

  // A folder item: one file row showing the newest edition, the editions under it.
  view.Reset();
  OpenFolderItem(kSrc);
  Browse(kSrc, false, true);
  RunFaces();
  // The a.txt row stands for its newest edition and repeats it as the first child. ab.txt has a
  // single edition and therefore gets no children, and x.txt is missing because sub was not
  // opened.
  EXPECT_EQ(Dump(view.vstDeleteFile), (std::vector<std::string>{kSrc + "/", "  sub/", "  a.txt#1", "    a.txt#1",
                                                                "    a.txt#2", "    a.txt#3", "    a.txt#10",
                                                                "  ab.txt#1"}));
  // Index 1, because the folder sub comes before the files.
  EXPECT_EQ(view.vstDeleteFile.Roots()[0]->Children[1]->Data.FileSize, 101);
  EXPECT_TRUE(Dump(view.vstExplorer).size() == 1);
}

TEST_F(ExplorerTest, EncryptedItemShowsOnlyItsNamesAndThemPlain) {
  // The suffix is derived from the password, so copies made with another password carry a
  // different one and can be told apart by name alone.
  const std::string ext = core::MyEncrypt::getPasswordExt("Secret-1");
  ASSERT_FALSE(ext.empty());
  PutFile(Stored(kSrc + "/a.txt", ext), Bytes(11, 1));
  PutFile(Stored(kSrc + "/left.txt"), "a leftover without the suffix");
  // This copy has a suffix of the right form but not the one of this item, so it has to be skipped
  // just like the plain leftover.
  PutFile(Stored(kSrc + "/other.txt", ".e_ZZZ"), "another password's name");
  PutFile(Stored(kSrc + "/sub/b.txt", ext), "b");
  PutFile(Recycled(kSrc + "/a.txt", 2, ext), Bytes(12, 2));
  PutFile(Recycled(kSrc + "/a.txt", 1), "an edition without the suffix");

  OpenFolderItem(kSrc);
  Browse(kSrc, false, false, false, ext);
  Browse(kSrc, false, true, false, ext);
  RunFaces();
  auto& view = RestoreExplorerView();
  // The suffix is cut off in both the shown name and the path. The folder is listed as it is,
  // since only file names carry a suffix.
  EXPECT_EQ(Dump(view.vstExplorer), (std::vector<std::string>{kSrc + "/", "  sub/", "  a.txt"}));
  EXPECT_EQ(view.vstExplorer.Roots()[0]->Children[1]->Data.FilePath, kSrc + "/a.txt");
  // Edition 1 was stored without the suffix and does not count, so the list begins at 2 and the
  // row needs no children.
  EXPECT_EQ(Dump(view.vstDeleteFile), (std::vector<std::string>{kSrc + "/", "  a.txt#2"}));

  // One file and its editions.
  view.Reset();
  Browse(kSrc + "/a.txt", true, false, false, ext);
  Browse(kSrc + "/a.txt", true, true, false, ext);
  RunFaces();
  EXPECT_EQ(AllPaths<ui::TVstRestoreExplorerData>(view.vstExplorer.Roots()), std::vector<std::string>{kSrc + "/a.txt"});
  // Eleven bytes is the size of the encrypted copy, read from the suffixed file although the
  // request named the plain path.
  EXPECT_EQ(view.vstExplorer.Roots()[0]->Data.FileSize, 11);
  EXPECT_EQ(Dump(view.vstDeleteFile), std::vector<std::string>{"a.txt#2"});
}

TEST_F(ExplorerTest, BrowseFromTheSearchTabReachesTheSearchTab) {
  PutFile(Stored(kSrc + "/A/x.txt"), "x");
  PutFile(Recycled(kSrc + "/A/gone.txt", 1), "g");
  for (bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted" : "current");
    auto& view = RestoreExplorerView();
    // The second pass needs a fresh view, or the hit and listing of the first pass would still be
    // there.
    view.Reset();
    // A folder hit of the search tab, opened by the user.
    auto* hit = view.vstSearchFile.Insert(nullptr, 0);
    hit->Data.FilePath = kSrc + "/A";
    hit->Data.ShowName = "A";
    // The hit's deleted flag has to agree with the kind of listing requested, because a deleted
    // listing is not put under a current row.
    hit->Data.IsDeleted = deleted;
    hit->IsExpanded = true;

    Browse(kSrc + "/A", false, deleted, true);
    // The search flag of the request selects another face class, and that is what sends the rows
    // to the search tab.
    EXPECT_EQ(RunFaces(), std::vector<std::string>{"TRestoreSearchExplorerAddFace"});
    EXPECT_EQ(Dump(view.vstSearchFile), (std::vector<std::string>{
                                            deleted ? "A/ del" : "A/",
                                            deleted ? "  gone.txt#1 del" : "  x.txt",
                                        }));
    // Both browse tabs stay untouched, even though the same handle serves them when the search
    // flag is off.
    EXPECT_TRUE(view.vstExplorer.Roots().empty());
    EXPECT_TRUE(view.vstDeleteFile.Roots().empty());
  }
}

// ---- search ----

TEST_F(ExplorerTest, SearchMatchesPlainNamesBelowTheItemWithTheDeletedHitsAfter) {
  const std::string ext = core::MyEncrypt::getPasswordExt("pw");
  PutFile(Stored(kSrc + "/report.doc", ext), Bytes(5, 1));
  PutFile(Stored(kSrc + "/sub/Report2.txt", ext), Bytes(6, 2));
  PutFile(Stored(kSrc + "/sub/notes.txt", ext), "n");
  PutFile(Stored(kSrc + "/reports/in.txt", ext), "i");
  // The name matches the mask, but the ending after the password suffix marks an unfinished copy,
  // so the search passes over it as a browse does.
  PutFile(Stored(kSrc + "/sub/report-part.bin", ext) + ".qx_part", "a copy in progress");
  // Edition 2 is written before edition 1, so the expected order cannot come from the order in
  // which the files were made.
  PutFile(Recycled(kSrc + "/old/report.doc", 2, ext), Bytes(7, 3));
  PutFile(Recycled(kSrc + "/old/report.doc", 1, ext), Bytes(8, 4));
  PutFile(Recycled(kSrc + "/old/notes.doc", 1, ext), "n");
  // Another folder of the same destination: it matches the mask, but a search must stay below its
  // item.
  PutFile(Stored("/srv/elsewhere/report.doc", ext), "outside the item");

  // Has to be set before the faces run, since hits that reach a view that is not searching are
  // dropped.
  RestoreExplorerView().IsSearching = true;
  Search(kSrc, "*report*", true, ext);
  for (const std::string& name : RunFaces()) EXPECT_EQ(name, "TRestoreSearchAddFace");

  auto& view = RestoreExplorerView();
  // The mask ignores case, so Report2.txt matches. It is tested against each entry's own name:
  // in.txt is no hit although its folder reports is. Current hits come first with folders ahead of
  // files, and deleted hits follow.
  EXPECT_EQ(Dump(view.vstSearchFile), (std::vector<std::string>{
                                          "reports/",
                                          "report.doc",
                                          "Report2.txt",
                                          "report.doc#1 del",
                                          "  report.doc#1 del",
                                          "  report.doc#2 del",
                                      }));
  std::vector<std::string> paths;
  for (const auto& row : view.vstSearchFile.Roots()) paths.push_back(row->Data.FilePath);
  // Rows are sorted by shown name, not by path, so a hit from sub can stand beside one from the
  // item's own folder. FilePath still tells where each came from.
  EXPECT_EQ(paths, (std::vector<std::string>{kSrc + "/reports", kSrc + "/report.doc", kSrc + "/sub/Report2.txt",
                                             kSrc + "/old/report.doc"}));
  const auto& deleted = view.vstSearchFile.Roots()[3]->Data;
  // Edition 1 was written with 8 bytes and edition 2 with 7, so 8 shows that the newest edition
  // supplies the row.
  EXPECT_EQ(deleted.FileSize, 8);
  EXPECT_EQ(deleted.StateIcon, 77);
  EXPECT_EQ(view.vstSearchFile.Roots()[1]->Data.StateIcon, -1);
}

TEST_F(ExplorerTest, SearchEndsAtItsNextEntryOnceTheSearchQueueStops) {
  for (int i = 0; i < 300; ++i) PutFile(Stored(kSrc + "/f" + std::to_string(i) + ".txt"), "x");
  RestoreExplorerView().IsSearching = true;
  // The flag is already off when the search starts, so it must end without showing one hit.
  search_queue_->IsRestoreRun = false;
  Search(kSrc, "*", true);
  RunFaces();
  EXPECT_TRUE(RestoreExplorerView().vstSearchFile.Roots().empty());

  // The same tree with the flag on gives 300 rows, one per file. This shows that the empty result
  // above came from the flag and not from the files or the mask.
  search_queue_->IsRestoreRun = true;
  Search(kSrc, "*", false);
  RunFaces();
  EXPECT_EQ(RestoreExplorerView().vstSearchFile.Roots().size(), 300u);
}

// ---- the destination is the only place read ----

TEST_F(ExplorerTest, LinksAndDotDotInTheDestinationShowNothingFromOutside) {
  const std::string outside = dir_.Sub("outside");
  PutFile(outside + "/secret.txt", "sentinel");
  // Named like an edition, so that a recycled folder link that was followed would yield a
  // valid-looking row instead of being skipped for its name.
  PutFile(outside + "/secret.txt.d_1", "sentinel");
  // Laid out like a recycled tree: if the linked recycled area of the second destination were
  // followed, this file would sit exactly where an edition of secret.txt is looked for.
  PutFile(outside + "/_Driver/srv/src/secret.txt.d_1", "sentinel");
  PutFile(Stored(kSrc + "/own.txt"), "own");
  PutFile(Recycled(kSrc + "/own.txt", 1), "own");
  // The links cover different positions: a folder and a file below the item, a folder that is
  // itself the item, and then the same for a recycled edition and a recycled folder.
  fs::create_directory_symlink(outside, Stored(kSrc + "/outdir"));
  fs::create_symlink(outside + "/secret.txt", Stored(kSrc + "/secret.txt"));
  fs::create_directory_symlink(outside, Stored("/srv/lnk"));
  fs::create_symlink(outside + "/secret.txt", Recycled(kSrc + "/secret.txt", 1));
  fs::create_directory_symlink(outside, getLocalRecyclePath(des_, kSrc + "/outdir"));

  // A second destination whose recycled area is itself a link to outside.
  const std::string des2 = dir_.Sub("des2");
  fs::create_directories(des2);
  fs::create_directory_symlink(outside, core::MyFilePath::getDesRecyclePath(des2));

  OpenFolderItem(kSrc);
  // Without this the search hits would be dropped by the view, and the test would pass without
  // showing anything about the search.
  RestoreExplorerView().IsSearching = true;
  Browse(kSrc, false, false);
  Browse(kSrc, false, true);
  // Each path leads outside in its own way: through a linked subfolder, a linked item, ".." steps
  // in the text of the path, and a file behind a linked folder. Every combination of file, folder,
  // current and deleted is then requested.
  for (const std::string& path : {kSrc + "/outdir", std::string("/srv/lnk"), kSrc + "/../../../" + outside,
                                  std::string("/srv/lnk/secret.txt")}) {
    Browse(path, false, false);
    Browse(path, false, true);
    Browse(path, true, false);
    Browse(path, true, true);
    Search(path, "*", true);
  }
  Browse(kSrc + "/secret.txt", true, false);
  Browse(kSrc + "/secret.txt", true, true);
  Search(kSrc, "*", true);
  // Browse and Search read des_, so from here on they work on the second destination.
  des_ = des2;
  Browse(kSrc, false, true);
  Browse(kSrc + "/secret.txt", true, true);
  Search(kSrc, "*", true);
  RunFaces();

  auto& view = RestoreExplorerView();
  std::vector<std::string> shown = AllPaths<ui::TVstRestoreExplorerData>(view.vstExplorer.Roots());
  for (const std::string& p : AllPaths<ui::TVstRestoreDeletedData>(view.vstDeleteFile.Roots())) shown.push_back(p);
  for (const std::string& p : AllPaths<ui::TVstRestoreSearchData>(view.vstSearchFile.Roots())) shown.push_back(p);
  // Only the set of shown paths matters here, not the tab or the order they came from.
  std::sort(shown.begin(), shown.end());
  // The item's own file, in each tab (and the two top rows); nothing else.
  EXPECT_EQ(shown, (std::vector<std::string>{kSrc, kSrc, kSrc + "/own.txt", kSrc + "/own.txt", kSrc + "/own.txt",
                                             kSrc + "/own.txt"}));
}

// ---- through the queues, with the UI change queue running ----

// The explorer and search queues with their workers; faces run on the UI queue's thread,
// where this fixture watches the view as the window would.
class ExplorerQueueTest : public ::testing::Test, public ui::TRestoreExplorerObserver {
 protected:
  using Tab = ui::TRestoreExplorerTab;

  void SetUp() override {
    des_ = queues_.dir().Sub("des");
    fs::create_directories(des_);
    RestoreExplorerView().Reset();
    // The view reports to the fixture from here on, so the counters below must be usable before a
    // queue can run.
    RestoreExplorerView().Observer = this;
    WireRestoreQueues();
    MyRestoreExplorerHandler = new TMyRestoreExplorerHandler;
    MyRestoreSearchHandler = new TMyRestoreSearchHandler;
  }
  void TearDown() override {
    // Both workers are stopped before either queue is deleted, so no worker is left running on a
    // freed object.
    for (TMyRestoreHandler* queue : std::vector<TMyRestoreHandler*>{MyRestoreExplorerHandler, MyRestoreSearchHandler})
      queue->StopRun();
    delete MyRestoreExplorerHandler;
    MyRestoreExplorerHandler = nullptr;
    delete MyRestoreSearchHandler;
    MyRestoreSearchHandler = nullptr;
    // With the workers gone no new faces can come from them. The remaining ones must run before
    // the observer is removed, because they still call back into this fixture.
    EXPECT_TRUE(FlushFaces());
    RestoreExplorerView().Observer = nullptr;
    RestoreExplorerView().Reset();
  }

  // On the UI thread: a stop face has just run when the tab's timer is off.
  void StatusChanged(Tab tab) override {
    // Any status change that finds the timer off is counted, so the number can exceed the number
    // of runs. Tests therefore compare with "at least".
    if (!RestoreExplorerView().StatusOf(tab).TimerEnabled) ++stops_[static_cast<int>(tab)];
  }
  // On the UI thread: the user presses "Stop" once the search tree shows |stop_at_rows_| hits.
  void TreeChanged(Tab tab) override {
    auto& view = RestoreExplorerView();
    // The comparison is exact and zero switches it off. Hits must therefore arrive such that the
    // tree is reported at precisely this number of top rows, and children do not count.
    if (tab != Tab::kSearch || stop_at_rows_ == 0 || view.vstSearchFile.Roots().size() != stop_at_rows_) return;
    view.SearchButtons.StopEnabled = false;
    // Two flags are needed: the queue's flag makes the worker end its search, and IsSearching
    // makes the view drop hits that were already on their way.
    MyRestoreSearchHandler->IsRestoreRun = false;
    view.IsSearching = false;
  }

  // Waits (at most 20 s) until the tab has seen |count| stop faces; the view may be read
  // afterwards, while no request runs.
  bool WaitStops(Tab tab, int count) {
    // The counter runs on over the whole test, so a second run has to be awaited with 2, not with
    // 1 again.
    for (int i = 0; i < 2000 && stops_[static_cast<int>(tab)] < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return stops_[static_cast<int>(tab)] >= count;
  }
  // Waits until the queue has handled everything, then lets its worker end.
  void Drain(TMyRestoreHandler* queue) {
    // An empty queue alone is not enough, since the last request may have been taken out and still
    // be running. The wait therefore also looks at the worker thread.
    for (int i = 0; i < 2000 && (queue->getQueueCount() > 0 || queue->getIsCreateThread()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    queue->StopRun();
    // The worker's last faces may still be queued for the UI thread, so they are flushed before
    // the caller reads the view.
    ASSERT_TRUE(FlushFaces());
  }

  std::string Stored(const std::string& source) { return getLocalBackupPath(des_, source); }
  std::string Recycled(const std::string& source, int32_t edition) {
    return getLocalRecyclePath(des_, getAdvanceName(false, true, source, "", edition));
  }

  QueueFixture queues_;
  std::string des_;
  // Indexed by the tab's enum value. They are atomic because the UI thread counts while the test's
  // thread polls.
  std::atomic<int> stops_[3] = {0, 0, 0};
  std::atomic<size_t> stop_at_rows_{0};
};

TEST_F(ExplorerQueueTest, BrowseRequestsRunOnTheExplorerQueueAndReachTheirTabs) {
  PutFile(Stored(kSrc + "/A/x.txt"), "x");
  PutFile(Stored(kSrc + "/b.txt"), "b");
  PutFile(Recycled(kSrc + "/b.txt", 1), "b1");
  PutFile(Recycled(kSrc + "/A/y.txt", 1), "y1");

  TRestoreExplorerParams params;
  params.RestorePath = kSrc;
  params.OwnerID = kOwner;
  params.RestoreFrom = des_;
  RestoreExplorerUserApi::ReadLocal(params);
  // The same parameters are reused and changed step by step, so the third request is still a
  // deleted one when the search flag is added.
  params.IsDeleted = true;
  RestoreExplorerUserApi::ReadLocal(params);
  params.RestorePath = kSrc + "/A";
  params.IsSerach = true;
  RestoreExplorerUserApi::ReadLocal(params);
  Drain(MyRestoreExplorerHandler);

  auto& view = RestoreExplorerView();
  // No top rows were inserted here, so the entries of the item stand at the top level.
  EXPECT_EQ(Dump(view.vstExplorer), (std::vector<std::string>{"A/", "b.txt"}));
  EXPECT_EQ(Dump(view.vstDeleteFile), (std::vector<std::string>{"A/", "b.txt#1"}));
  // There is no row for folder A in the search tab, so the edition stands alone and shows its full
  // path as its name.
  EXPECT_EQ(Dump(view.vstSearchFile), std::vector<std::string>{kSrc + "/A/y.txt#1 del"});
  // Both browse tabs saw the run start and end; the search tab saw neither.
  EXPECT_GE(stops_[static_cast<int>(Tab::kExplorer)], 1);
  EXPECT_GE(stops_[static_cast<int>(Tab::kDeleted)], 1);
  // Even the request whose rows went to the search tab reports its start and stop to the browse
  // tabs.
  EXPECT_EQ(stops_[static_cast<int>(Tab::kSearch)], 0);
  EXPECT_FALSE(view.ExplorerStatus.TimerEnabled || view.DeletedStatus.TimerEnabled);
}

TEST_F(ExplorerQueueTest, StopAfterTheFirstBatchShowsThatBatchOnly) {
  for (const char* name : {"report1.txt", "report2.txt", "sub/report3.txt", "sub/other.txt"})
    PutFile(Stored(kSrc + "/" + name), "r");
  // Both editions match the mask, so their absence after the first run can only come from the
  // stop.
  for (int32_t n : {1, 2}) PutFile(Recycled(kSrc + "/old-report.txt", n), "o");

  TRestoreSearchParams params;
  params.RestorePath = kSrc;
  params.OwnerID = kOwner;
  params.RestoreFrom = des_;
  params.HasDeleted = true;
  params.SerachName = "*report*";
  // The backup copy's hits come first, as one batch; "Stop" once they are shown.
  stop_at_rows_ = 3;
  RestoreSearchUserApi::ReadLocal(params);
  ASSERT_TRUE(WaitStops(Tab::kSearch, 1));
  auto& view = RestoreExplorerView();
  // The deleted hits are missing because the stop came before them, and other.txt because it does
  // not match.
  EXPECT_EQ(Dump(view.vstSearchFile), (std::vector<std::string>{"report1.txt", "report2.txt", "report3.txt"}));
  EXPECT_FALSE(view.IsSearching);
  EXPECT_TRUE(view.SearchButtons.SearchVisible);
  EXPECT_FALSE(view.SearchButtons.StopVisible);

  // The next search runs in full: a new run sets the queue's run flag again.
  stop_at_rows_ = 0;
  // Removes the first run's hits, so the dump below shows the second run alone.
  view.vstSearchFile.Clear();
  RestoreSearchUserApi::ReadLocal(params);
  ASSERT_TRUE(WaitStops(Tab::kSearch, 2));
  EXPECT_EQ(Dump(view.vstSearchFile), (std::vector<std::string>{"report1.txt", "report2.txt", "report3.txt",
                                                                 "old-report.txt#1 del", "  old-report.txt#1 del",
                                                                 "  old-report.txt#2 del"}));
}

// ---- faces on the view ----

template <class TFace>
void RunFace() {
  // Wrapping this in a function template gives every face type a plain function that can be put in
  // the case tables below.
  TFace().Update();
}

// Builds faces by hand and runs them at once, so these tests check where the view places rows
// without any files or queue involved.
class ExplorerFacesTest : public ExplorerTest {
 protected:
  template <class TFace>
  void Add(const std::string& path, bool is_file, int32_t edition = 0, int64_t size = 0,
           std::function<void(TFace&)> more = {}) {
    TFace face(path);
    face.SetIsFile(is_file);
    // The time is the same for every row; only the first test below looks at it.
    face.SetFileInfo(size, 45000.5);
    // Only the deleted tab's face takes its number here, and for other types the edition argument
    // has no effect. The search faces get theirs through SetDeletedInfo in the more callback.
    if constexpr (std::is_same_v<TFace, ui::TRestoreDeleteExplorerAddFace>) face.SetEditionNum(edition);
    if (more) more(face);
    face.Update();
  }
};

TEST_F(ExplorerFacesTest, EntriesTakeTheirPlaceWhateverTheirArrivalOrder) {
  OpenFolderItem(kSrc);
  for (const auto& [name, is_file] : std::vector<std::pair<std::string, bool>>{
           {"b.txt", true}, {"A", false}, {"a.txt", true}, {"c", false}, {"B.txt", true}, {"b", false}}) {
    Add<ui::TRestoreExplorerAddFace>(kSrc + "/" + name, is_file);
  }
  Add<ui::TRestoreExplorerAddFace>(kSrc + "/c/in.txt", true);
  // No row matches this path's folder, so the entry goes to the top level after the item's own
  // row.
  Add<ui::TRestoreExplorerAddFace>("/elsewhere/x.txt", true);
  // Names compare without case, so B.txt is no name before b.txt: the later one goes first.
  auto& view = RestoreExplorerView();
  EXPECT_EQ(Dump(view.vstExplorer), (std::vector<std::string>{kSrc + "/", "  A/", "  b/", "  c/", "    in.txt",
                                                              "  a.txt", "  B.txt", "  b.txt", "x.txt"}));
  const auto& c = *view.vstExplorer.Roots()[0]->Children[2];
  // The folder was opened by the arrival of in.txt, in the same way as the top row.
  EXPECT_TRUE(c.IsExpanded);
  // Times arrive in UTC and are shown in local time.
  EXPECT_EQ(c.Children[0]->Data.FileTime, core::UnixToDateTime(core::DateTimeToUnix(45000.5, true), false));
}

TEST_F(ExplorerFacesTest, EditionsArrivingOutOfOrderShowTheNewestOnTheFileRow) {
  OpenFolderItem(kSrc);
  // Edition 3 makes the file row first; when 1 arrives, the row must switch to its number and its
  // size of 100, and 2 must not change it back.
  for (int32_t n : {3, 1, 2}) Add<ui::TRestoreDeleteExplorerAddFace>(kSrc + "/r.txt", true, n, 100 * n);
  auto& tree = RestoreExplorerView().vstDeleteFile;
  EXPECT_EQ(Dump(tree), (std::vector<std::string>{kSrc + "/", "  r.txt#1", "    r.txt#1", "    r.txt#2",
                                                  "    r.txt#3"}));
  EXPECT_EQ(tree.Roots()[0]->Children[0]->Data.FileSize, 100);

  // Without a parent row (a single-file item) the editions stand at the top, newest first.
  RestoreExplorerView().Reset();
  // The tree reference taken above stays good across the reset, which empties the tree but does
  // not replace it.
  for (int32_t n : {2, 3, 1}) Add<ui::TRestoreDeleteExplorerAddFace>(kSrc + "/r.txt", true, n, 100 * n);
  EXPECT_EQ(Dump(tree), (std::vector<std::string>{"r.txt#1", "r.txt#2", "r.txt#3"}));
}

TEST_F(ExplorerFacesTest, SearchHitsAreShownOnlyWhileSearching) {
  auto hit = [&](const std::string& name, bool is_file, bool deleted, int32_t edition = 0) {
    // A search face carries its edition together with the deleted flag, so the number goes through
    // the callback and not through Add's own argument.
    Add<ui::TRestoreSearchAddFace>(kSrc + "/" + name, is_file, 0, 0,
                                   [&](ui::TRestoreSearchAddFace& f) { f.SetDeletedInfo(deleted, edition); });
  };
  // This hit comes before the start face has set IsSearching, so it is dropped and not kept for
  // later.
  hit("early.txt", true, false);
  ui::TRestoreSearchStartFace().Update();
  hit("gone.txt", true, true, 1);
  hit("a.txt", true, false);
  // A deleted folder has no edition number, so it prints "del" without a number.
  hit("Old", false, true);
  hit("B", false, false);
  hit("gone.txt", true, true, 2);
  // From here on the view is no longer searching, so late.txt is dropped like early.txt.
  ui::TRestoreSearchStopFace().Update();
  hit("late.txt", true, false);
  // Deleted hits form a second group after the current ones, each group with folders first. That
  // puts the deleted folder Old behind the file a.txt. The gone.txt row has children because two
  // editions arrived.
  EXPECT_EQ(Dump(RestoreExplorerView().vstSearchFile),
            (std::vector<std::string>{"B/", "a.txt", "Old/ del", "gone.txt#1 del", "  gone.txt#1 del",
                                      "  gone.txt#2 del"}));
}

TEST_F(ExplorerFacesTest, ListingOfAnOpenedSearchFolderGoesUnderItAndReplacesItsDuplicateHit) {
  auto& view = RestoreExplorerView();
  ui::TRestoreSearchStartFace().Update();
  // Both A and the folder B inside it are hits of their own, so at first they stand side by side
  // at the top level.
  for (const char* name : {"A", "A/B"}) {
    Add<ui::TRestoreSearchAddFace>(kSrc + "/" + std::string(name), false);
  }
  view.vstSearchFile.Roots()[0]->IsExpanded = true;  // the user opens A
  // B is now listed under A, and its row at the top level must go, or the same folder would be
  // shown twice.
  Add<ui::TRestoreSearchExplorerAddFace>(kSrc + "/A/B", false);
  Add<ui::TRestoreSearchExplorerAddFace>(kSrc + "/A/z.txt", true);
  // A deleted listing does not go under a current-backup row.
  Add<ui::TRestoreSearchExplorerAddFace>(kSrc + "/A/gone.txt", true, 0, 0,
                                         [](ui::TRestoreSearchExplorerAddFace& f) { f.SetDeletedInfo(true, 1); });
  // The deleted entry finds no deleted row for its folder, so it stands at the top level with its
  // full path as its name.
  EXPECT_EQ(Dump(view.vstSearchFile),
            (std::vector<std::string>{"A/", "  B/", "  z.txt", kSrc + "/A/gone.txt#1 del"}));
}

TEST_F(ExplorerFacesTest, StatusFacesDriveEachTabAndTheSearchButtons) {
  using Tab = ui::TRestoreExplorerTab;
  struct Case {
    Tab tab;
    std::function<void()> start, busy, notconn, stop;
  };
  // The three tabs have separate face classes but are expected to behave alike, so one sequence is
  // run against each of them.
  std::vector<Case> cases = {
      {Tab::kExplorer, RunFace<ui::TRestoreExplorerStartFace>, RunFace<ui::TRestoreExplorerBusyFace>,
       RunFace<ui::TRestoreExplorerNotConnFace>, RunFace<ui::TRestoreExplorerStopFace>},
      {Tab::kDeleted, RunFace<ui::TRestoreDeleteExplorerStartFace>, RunFace<ui::TRestoreDeleteExplorerBusyFace>,
       RunFace<ui::TRestoreDeleteExplorerNotConnFace>, RunFace<ui::TRestoreDeleteExplorerStopFace>},
      {Tab::kSearch, RunFace<ui::TRestoreSearchStartFace>, RunFace<ui::TRestoreSearchBusyFace>,
       RunFace<ui::TRestoreSearchNotConnFace>, RunFace<ui::TRestoreSearchStopFace>},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.tab));
    auto& view = RestoreExplorerView();
    view.Reset();
    // A reference into the view, taken after the reset, so every check below sees what the latest
    // face changed.
    auto& s = view.StatusOf(c.tab);
    const bool search = c.tab == Tab::kSearch;

    // Sent before the start face to show that a start hides the status left by an earlier run.
    c.busy();
    EXPECT_TRUE(s.StatusVisible);
    EXPECT_EQ(s.StatusText, "Restore From PC Busy");
    c.start();
    EXPECT_TRUE(s.TimerEnabled);
    EXPECT_FALSE(s.StatusVisible);
    // Only the search tab's start face sets IsSearching and swaps the Search button for Stop. For
    // the other two tabs the buttons stay as the reset left them.
    EXPECT_EQ(view.IsSearching, search);
    EXPECT_EQ(view.SearchButtons.StopVisible, search);
    EXPECT_EQ(view.SearchButtons.SearchVisible, !search);
    // The start face just arms the timer; the progress bar appears when the timer fires, which
    // also switches the timer off.
    view.TimerFired(c.tab);
    EXPECT_TRUE(s.ProgressVisible && s.ProgressMarquee && !s.TimerEnabled);
    c.notconn();
    EXPECT_EQ(s.StatusText, "Cannot Connect to Restore From PC");
    c.stop();
    EXPECT_FALSE(s.TimerEnabled || s.ProgressVisible || s.ProgressMarquee);
    EXPECT_TRUE(s.StatusVisible);  // stays until the next start
    EXPECT_FALSE(view.IsSearching);
    EXPECT_TRUE(view.SearchButtons.SearchVisible);
    EXPECT_FALSE(view.SearchButtons.StopVisible);
    // A short request: the stop face switched the timer off before it fired.
    c.start();
    c.stop();
    // A timer call that comes after the stop must not bring the progress bar back, since no later
    // face would hide it.
    view.TimerFired(c.tab);
    EXPECT_FALSE(s.ProgressVisible);
  }
}

TEST(PreviewFaces, StartStatusAndStopDriveThePreviewWindow) {
  auto& view = ui::PreviewView();
  // Done before the observer is set, so the reset cannot add to the recorded calls.
  view.Reset();
  struct Recorder : ui::TPreviewViewObserver {
    int calls = 0;
    void PreviewStatusChanged() override { ++calls; }
  } recorder;
  view.Observer = &recorder;

  RunFace<ui::TRestoreFilePreviewStartFace>();
  EXPECT_TRUE(view.TimerEnabled);
  view.TimerFired();
  EXPECT_TRUE(view.ProgressVisible && view.ProgressMarquee && !view.TimerEnabled);
  struct Case {
    std::function<void()> face;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {RunFace<ui::TSharePreivewBusyFace>, "Restore From PC Busy"},
           {RunFace<ui::TSharePreivewNotConnFace>, "Cannot Connect to Restore From PC"},
           {RunFace<ui::TSharePreivewNotPreviewFace>, "Cannot preview this file"},
           {RunFace<ui::TSharePreivewNotPreviewEncryptedFace>, "Cannot preview this encrypted file"},
       }) {
    c.face();
    EXPECT_TRUE(view.StatusVisible);
    EXPECT_EQ(view.StatusText, c.text);
  }
  ui::TRestoreFilePreviewStopFace().Update();
  EXPECT_FALSE(view.ProgressVisible || view.ProgressMarquee || view.TimerEnabled);
  EXPECT_TRUE(view.StatusVisible);
  ui::TRestoreFilePreviewStartFace().Update();
  // The status text outlives the stop and is hidden by the next start, as in the explorer tabs.
  EXPECT_FALSE(view.StatusVisible);
  ui::TRestoreFilePreviewStopFace().Update();
  view.TimerFired();
  EXPECT_FALSE(view.ProgressVisible);
  // Nine calls: start, timer, four status faces, stop, start and stop. The late timer call finds
  // the timer off and reports nothing.
  EXPECT_EQ(recorder.calls, 9);
  // The recorder lives on this function's stack while the view is global, so the pointer must be
  // cleared before the test returns.
  view.Observer = nullptr;
}

// ---- report operations ----

TEST_F(ExplorerTest, EachReportOperationQueuesItsOneFace) {
  TExplorerResultParams row;
  row.FilePath = kSrc + "/a.txt";
  row.IsFile = true;
  // A number other than 0, so the checks at the end can tell a passed-on edition from a default.
  row.EditionNum = 4;
  struct Case {
    std::function<void()> op;
    const char* face;
  };
  std::vector<Case> cases = {
      {[&] { RestoreExplorerAppApi::ShowResult(row); }, "TRestoreExplorerAddFace"},
      {RestoreExplorerAppApi::StartExplorer, "TRestoreExplorerStartFace"},
      {RestoreExplorerAppApi::StopExplorer, "TRestoreExplorerStopFace"},
      {RestoreExplorerAppApi::CloudPcBusy, "TRestoreExplorerBusyFace"},
      {RestoreExplorerAppApi::CloudPcNotConn, "TRestoreExplorerNotConnFace"},
      {[&] { RestoreDeleteExplorerAppApi::ShowResult(row); }, "TRestoreDeleteExplorerAddFace"},
      {RestoreDeleteExplorerAppApi::StartExplorer, "TRestoreDeleteExplorerStartFace"},
      {RestoreDeleteExplorerAppApi::StopExplorer, "TRestoreDeleteExplorerStopFace"},
      {RestoreDeleteExplorerAppApi::CloudPcBusy, "TRestoreDeleteExplorerBusyFace"},
      {RestoreDeleteExplorerAppApi::CloudPcNotConn, "TRestoreDeleteExplorerNotConnFace"},
      {[&] { RestoreSearchAppApi::ShowExplorer(row); }, "TRestoreSearchExplorerAddFace"},
      {[&] { RestoreSearchAppApi::ShowExplorerDeleted(row); }, "TRestoreSearchExplorerAddFace"},
      {[&] { RestoreSearchAppApi::ShowResult({}); }, "TRestoreSearchAddFace"},
      {RestoreSearchAppApi::StartExplorer, "TRestoreSearchStartFace"},
      {RestoreSearchAppApi::StopExplorer, "TRestoreSearchStopFace"},
      {RestoreSearchAppApi::CloudPcBusy, "TRestoreSearchBusyFace"},
      {RestoreSearchAppApi::CloudPcNotConn, "TRestoreSearchNotConnFace"},
      {RestorePreviewAppApi::StartPreview, "TRestoreFilePreviewStartFace"},
      {RestorePreviewAppApi::StopPreview, "TRestoreFilePreviewStopFace"},
      {RestorePreviewAppApi::CloudPcBusy, "TSharePreivewBusyFace"},
      {RestorePreviewAppApi::CloudPcNotConn, "TSharePreivewNotConnFace"},
      {RestorePreviewAppApi::NotPreviewEncrypted, "TSharePreivewNotPreviewEncryptedFace"},
      {RestorePreviewAppApi::NotPreviewFile, "TSharePreivewNotPreviewFace"},
  };
  for (const Case& c : cases) {
    c.op();
    // The faces are taken but not run, so the view plays no part here. The size is asserted first
    // because the next check reads element 0.
    auto queued = faces_.TakeAll();
    ASSERT_EQ(queued.size(), 1u) << c.face;
    EXPECT_EQ(ChangeClassName(*queued[0]), c.face);
  }
  // The edition number travels to the recycled tab and to the search tab's listing, with the
  // deleted flag the operation names.
  RestoreDeleteExplorerAppApi::ShowResult(row);
  RestoreSearchAppApi::ShowExplorerDeleted(row);
  RestoreSearchAppApi::ShowExplorer(row);
  auto queued = faces_.TakeAll();
  ASSERT_EQ(queued.size(), 3u);
  // A cast to a reference throws if the face has another type, which fails the test instead of
  // reading a wrong object.
  EXPECT_EQ(dynamic_cast<ui::TRestoreDeleteExplorerAddFace&>(*queued[0]).EditionNum, 4);
  auto& deleted = dynamic_cast<ui::TRestoreSearchExplorerAddFace&>(*queued[1]);
  EXPECT_TRUE(deleted.IsDeleted);
  EXPECT_EQ(deleted.EditionNum, 4);
  // ShowExplorer and ShowExplorerDeleted queue the same face class, so this flag is what tells
  // their rows apart.
  EXPECT_FALSE(dynamic_cast<ui::TRestoreSearchExplorerAddFace&>(*queued[2]).IsDeleted);
}

// ---- speed limit and chosen editions ----

class RestoreSettingTest : public ::testing::Test {
 protected:
  // The data folder must be set in the environment before LoadXml, so that settings are read from
  // and saved to the temporary folder. TearDown undoes the steps in the opposite order.
  void SetUp() override {
    fs::create_directories(dir_.Sub("data/Log"));
    env_ = std::make_unique<ScopedEnv>("STOWHAVEN_DATA_DIR", dir_.Sub("data"));
    core::MyXmlUtil::LoadXml();
    CreateMyRestoreDownInfo();
    core::MyXmlChange = &xmls_;
    core::MyFaceChange = &faces_;
  }
  void TearDown() override {
    core::MyFaceChange = nullptr;
    core::MyXmlChange = nullptr;
    FreeMyRestoreDownInfo();
    core::MyXmlUtil::FreeXml();
    env_.reset();
  }

  // A job has to exist both in the model and in the saved settings before editions can be attached
  // to it. The first line changes the model directly; the second queues the save, which RunAll
  // then applies.
  void AddJob(const std::string& path) {
    TRestoreDownAddLocalInfo(path, kOwner, "/media/des").Update();
    (new TRestoreDownAddLocalXml(path, kOwner, "/media/des"))->AddChange();
    xmls_.RunAll();
  }
  // The first saved job. If a level is missing, pugixml returns an empty node and further child
  // calls on it stay empty, so a test sees a failed check and not a crash.
  pugi::xml_node Job() {
    return core::MyXmlUtil::getRoot().child("mrdi").child("rdl").first_child();
  }

  TempDir dir_;
  std::unique_ptr<ScopedEnv> env_;
  HeldXmlQueue xmls_;
  HeldFaceQueue faces_;
};

TEST_F(RestoreSettingTest, LimitSpeedIsMegabytesForTypeOneAndKilobytesOtherwise) {
  struct Case {
    int32_t type, value;
    int64_t speed;
  };
  // Type 1 multiplies by 1048576, so 2 gives 2097152; other types, even a negative one, multiply
  // by 1024 and give 2048. The last case gives 2 to the power of 32, which does not fit in 32
  // bits, so the product must be computed in 64.
  for (const Case& c : std::vector<Case>{{1, 2, 2097152}, {0, 2, 2048}, {2, 2, 2048}, {-1, 2, 2048},
                                         {1, 4096, 4294967296LL}}) {
    RestoreSpeedApi::SetLimit(true, c.type, c.value);
    EXPECT_EQ(RestoreSpeedInfoReadUtil::getLimitSpeed(), c.speed) << c.type << " " << c.value;
  }
}

TEST_F(RestoreSettingTest, SetLimitStoresTheValuesAndSavesThem) {
  RestoreSpeedApi::SetLimit(true, 1, 5);
  EXPECT_TRUE(RestoreSpeedInfoReadUtil::getIsLimit());
  EXPECT_EQ(RestoreSpeedInfoReadUtil::getLimitType(), 1);
  EXPECT_EQ(RestoreSpeedInfoReadUtil::getLimitValue(), 5);
  auto faces = faces_.TakeAll();
  ASSERT_EQ(faces.size(), 1u);
  auto& face = dynamic_cast<ui::TRestoreSpeedLimitFace&>(*faces[0]);
  EXPECT_TRUE(face.IsLimit);
  EXPECT_EQ(face.LimitSpeed, 5 * 1048576);
  // Names leaves the change in the queue, so the RunAll below still has something to save.
  EXPECT_EQ(xmls_.Names(), std::vector<std::string>{"TRestoreSpeedLimitXml"});
  xmls_.RunAll();
  pugi::xml_node rs = core::MyXmlUtil::getRoot().child("mrdi").child("rs");
  // True is written as "-1" in the settings, not as "1" or "true".
  EXPECT_STREQ(rs.child_value("il"), "-1");
  EXPECT_STREQ(rs.child_value("lt"), "1");
  EXPECT_STREQ(rs.child_value("lv"), "5");

  // The start-up load's handle changes the model and the face but writes nothing.
  TRestoreSpeedLimitReadHandle read(false);
  read.SetLimitInfo(0, 7);
  read.Update();
  EXPECT_FALSE(RestoreSpeedInfoReadUtil::getIsLimit());
  EXPECT_EQ(RestoreSpeedInfoReadUtil::getLimitValue(), 7);
  // The assignment frees the first batch, so the reference named face above must not be used from
  // here on.
  faces = faces_.TakeAll();
  ASSERT_EQ(faces.size(), 1u);
  // Type 0 counts in kilobytes, so 7 becomes 7168. The speed is worked out and sent even though
  // the limit itself is off.
  EXPECT_EQ(dynamic_cast<ui::TRestoreSpeedLimitFace&>(*faces[0]).LimitSpeed, 7 * 1024);
  EXPECT_TRUE(xmls_.Names().empty());
}

TEST_F(RestoreSettingTest, ClearedEditionsWithoutAnAddLeaveAnEmptyList) {
  AddJob("/srv/gone");
  // The edition is added before the clear, so the clear has something to remove.
  RestoreFileEditionApi::AddItem({"/srv/gone", kOwner, "/media/des", "/srv/gone/a.txt", 2});
  RestoreFileEditionApi::ClearItems("/srv/gone", kOwner, "/media/des");
  xmls_.RunAll();
  pugi::xml_node fei = Job().child("fei");
  // The list node itself must remain and only its entries go. Testing the node first keeps the
  // next check from passing merely because the node is missing.
  ASSERT_TRUE(fei);
  EXPECT_FALSE(fei.first_child());
  // The model has to agree with the saved settings: clearing empties both.
  EXPECT_EQ(RestoreDownInfoReadUtil::ReadFileEditionHash("/srv/gone", kOwner, "/media/des")->Count(), 0u);
}

TEST_F(RestoreSettingTest, TwoEditionsOfOneFileAreBothKeptAndTheLaterWins) {
  AddJob("/srv/gone");
  RestoreFileEditionApi::ClearItems("/srv/gone", kOwner, "/media/des");
  RestoreFileEditionApi::AddItem({"/srv/gone", kOwner, "/media/des", "/srv/gone/a.txt", 2});
  RestoreFileEditionApi::AddItem({"/srv/gone", kOwner, "/media/des", "/srv/gone/a.txt", 3});
  xmls_.RunAll();
  std::vector<std::string> saved;
  for (pugi::xml_node lc : Job().child("fei").children())
    saved.push_back(std::string(lc.child_value("fp")) + " " + lc.child_value("en"));
  // The saved list keeps one entry per call in the order of the calls and does not merge entries
  // for the same file.
  EXPECT_EQ(saved, (std::vector<std::string>{"/srv/gone/a.txt 2", "/srv/gone/a.txt 3"}));
  auto hash = RestoreDownInfoReadUtil::ReadFileEditionHash("/srv/gone", kOwner, "/media/des");
  ASSERT_NE(hash->TryGetValue("/srv/gone/a.txt"), nullptr);
  // The lookup is keyed by file path, so both entries meet in one slot and the one added last, 3,
  // remains.
  EXPECT_EQ(hash->TryGetValue("/srv/gone/a.txt")->EditionNum, 3);
}

TEST_F(RestoreSettingTest, EditionsOfAJobThatDoesNotExistChangeNothing) {
  RestoreFileEditionApi::AddItem({"/srv/none", kOwner, "/media/des", "/srv/none/a.txt", 2});
  RestoreFileEditionApi::ClearItems("/srv/none", kOwner, "/media/des");
  // An unknown job is ignored before anything is queued, so no save is triggered for it.
  EXPECT_TRUE(xmls_.Names().empty());
}

}  // namespace
}  // namespace stow::test
