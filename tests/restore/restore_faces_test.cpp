// The faces of the restore page: where rows go, when sources show, what the job rows and
// the toolbar hold after the faces the restore layer queues.
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "core/my_size.h"
#include "core/shared_helpers.h"
#include "faces/restore_faces.h"
#include "faces/restore_page.h"

namespace stow::test {
namespace {

using namespace ui;

// Every test takes the same path: build a face with new, fill it through its setters, hand it to
// Run, which applies it to the page at once, then read the page's rows, panel or toolbar back.
// RestorePage() hands out one shared object, so whatever a test leaves there would be seen by the
// next, which is why the fixture resets on both sides of each test.
class RestoreFacesTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // The hooks are replaced as well as the page being reset, so a lambda installed by one test
  // cannot choose icons or visibility in a later one.
  static void Reset() {
    RestorePage().Reset();
    RestorePage().Hooks = TRestorePageHooks{};
  }

  // Runs a face as the UI change queue would, and frees it.
  template <class T>
  static void Run(T* face) {
    // Takes ownership, so the argument must come from new and must not be touched after Run
    // returns. The rows it changed belong to the page and outlive it.
    std::unique_ptr<T> owned(face);
    owned->Update();
  }

  static void AddLocalDes(const std::string& des) { Run(new TRestoreDesAddLocalFace(des)); }
  static void AddNetworkDes(const std::string& des, const std::string& name = "Peer ( /store )") {
    auto* f = new TRestoreDesAddNetworkFace(des);
    f->SetPcName(name);
    Run(f);
  }
  template <class TFace = TRestoreItemAddLocalFace>
  static TFace* ItemFace(const std::string& des, const std::string& path, const std::string& owner = "My Computer") {
    // The result is not owned by anything until it reaches Run. Callers use that gap to override
    // single values, such as the space info or the file flag.
    auto* f = new TFace(des);
    f->SetOwnerID(owner);
    f->SetBackupPath(path);
    // The default owner uses one text as both id and name; every other owner id gets the same
    // made-up name, so items of different owners differ by id and not by name.
    f->SetOwnerName(owner == "My Computer" ? owner : "Anna");
    f->SetIsFile(true);
    f->SetSpaceInfo(3, 300);
    return f;
  }
  static void RemoveItem(const std::string& des, const std::string& path, const std::string& owner = "My Computer") {
    auto* f = new TRestoreItemRemoveFace(des);
    f->SetOwnerID(owner);
    f->SetBackupPath(path);
    Run(f);
  }

  template <class TFace = TRestoreDownAddLocalFace>
  static TFace* JobFace(const std::string& path, const std::string& from = "/media/disk") {
    // Path, owner and source folder together form the key of a job. A later face for the same job
    // must repeat all three, so jobs built with the defaults are addressed with "My Computer" and
    // "/media/disk".
    auto* f = new TFace(path, "My Computer", from);
    f->SetIsFile(false);
    f->SetOwnerPcName("My Computer");
    f->SetFromPcName(from);
    // Four files, 1000 bytes in total, 250 of them done, which makes a fresh job 25 percent
    // complete.
    f->SetSpaceInfo(4, 1000, 250);
    f->SetSavePath("/restore" + path);
    // The branch is discarded at compile time for other face types, so the local face does not
    // need a SetIsOnline to be used with this template.
    if constexpr (std::is_same_v<TFace, TRestoreDownAddNtworkFace>) f->SetIsOnline(true);
    return f;
  }

  // Lists the sources from top to bottom, hidden ones included, so order can be checked before any
  // source has an item.
  static std::vector<std::string> RootIds() {
    std::vector<std::string> ids;
    for (const auto& r : RestorePage().vstRestoreShow.Roots()) ids.push_back(r->Data.ItemID);
    return ids;
  }
  static std::vector<std::string> JobPaths() {
    std::vector<std::string> paths;
    for (const auto& r : RestorePage().vstRestoreDown.Roots()) paths.push_back(r->Data.RestorePath);
    return paths;
  }
  // Gives null when no source has this id. The pointer refers to a row owned by the page and is
  // good only until that row is removed.
  static TRestoreNode* Source(const std::string& des) {
    for (const auto& r : RestorePage().vstRestoreShow.Roots())
      if (r->Data.ItemID == des) return r.get();
    return nullptr;
  }
  // Looks at top-level rows only and compares the path alone, not the full three-part key, so jobs
  // in one test need different paths to be told apart.
  static TRestoreDownNode* Job(const std::string& path) {
    for (const auto& r : RestorePage().vstRestoreDown.Roots())
      if (r->Data.RestorePath == path) return r.get();
    return nullptr;
  }
};

// ---- sources and items ----

TEST_F(RestoreFacesTest, LocalSourcesStayTogetherAboveNetworkSourcesInTheOrderAdded) {
  AddLocalDes("/a");
  AddLocalDes("/b");
  AddNetworkDes("PEER0001:/n");
  // Added after a network source on purpose: it must still land third, below "/b" and above
  // "PEER0001:/n", and not at the end.
  AddLocalDes("/c");
  AddNetworkDes("PEER0002:/m");
  EXPECT_EQ(RootIds(), (std::vector<std::string>{"/a", "/b", "/c", "PEER0001:/n", "PEER0002:/m"}));
  const TRestoreNode* n = Source("PEER0001:/n");
  EXPECT_EQ(n->Data.NodeType, "NetworkDes");
  EXPECT_EQ(n->Data.MainIcon, 1);
  EXPECT_EQ(n->Data.ShowName, "Peer ( /store )");
  EXPECT_EQ(n->Height, 28);
  EXPECT_EQ(Source("/a")->Data.MainIcon, 5);
  EXPECT_EQ(Source("/a")->Data.ShowName, "/a");

  // Announced again: one row, name refreshed.
  AddNetworkDes("PEER0001:/n", "Renamed ( /n )");
  EXPECT_EQ(RootIds().size(), 5u);
  EXPECT_EQ(Source("PEER0001:/n")->Data.ShowName, "Renamed ( /n )");
}

TEST_F(RestoreFacesTest, ASourceIsHiddenUntilAnItemIsShownUnderIt) {
  AddLocalDes("/a");
  AddNetworkDes("PEER0001:/n");
  EXPECT_FALSE(Source("/a")->IsVisible);
  EXPECT_FALSE(Source("PEER0001:/n")->IsVisible);

  // A network item that the computer filter hides keeps its source hidden.
  RestorePage().Hooks.RestorePcIsShow = [](const TRestoreNode& n) { return n.Data.OwnerID != "OTHER001"; };
  Run(ItemFace<TRestoreItemAddNetworkFace>("PEER0001:/n", "/x", "OTHER001"));
  EXPECT_FALSE(Source("PEER0001:/n")->IsVisible);
  // The filtered item still gets a row, it is merely not visible. That is why Children[0] exists
  // here and the next item becomes Children[1].
  EXPECT_FALSE(Source("PEER0001:/n")->Children[0]->IsVisible);
  Run(ItemFace<TRestoreItemAddNetworkFace>("PEER0001:/n", "/y", "MINE0001"));
  // One visible child is enough to show the source, even though its first child stays hidden.
  // Showing it also expands it.
  EXPECT_TRUE(Source("PEER0001:/n")->IsVisible);
  EXPECT_TRUE(Source("PEER0001:/n")->IsExpanded);
  EXPECT_EQ(Source("PEER0001:/n")->Children[1]->Data.NodeType, "NetworkRestore");

  // A local item is always shown, whatever the filter says.
  RestorePage().Hooks.RestorePcIsShow = [](const TRestoreNode&) { return false; };
  Run(ItemFace("/a", "/home/u/doc"));
  EXPECT_TRUE(Source("/a")->IsVisible);
  EXPECT_TRUE(Source("/a")->Children[0]->IsVisible);
  EXPECT_EQ(Source("/a")->Children[0]->Data.NodeType, "LocalRestore");

  // A source announced again keeps the visibility its items give it.
  AddLocalDes("/a");
  EXPECT_TRUE(Source("/a")->IsVisible);
}

TEST_F(RestoreFacesTest, RemovingTheLastVisibleItemHidesTheSourceAndALaterItemShowsItInPlace) {
  AddLocalDes("/a");
  AddLocalDes("/b");
  Run(ItemFace("/a", "/p"));
  Run(ItemFace("/b", "/q"));
  RemoveItem("/a", "/p");
  EXPECT_FALSE(Source("/a")->IsVisible);
  EXPECT_TRUE(Source("/a")->Children.empty());
  Run(ItemFace("/a", "/r"));
  // Hiding keeps the source row where it was. Had it been deleted and added again, "/a" would now
  // come after "/b".
  EXPECT_EQ(RootIds(), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_TRUE(Source("/a")->IsVisible);
  // Removing an item that is not there, or under a source that is not there, does nothing.
  RemoveItem("/a", "/r", "OTHER001");
  RemoveItem("/zzz", "/r");
  EXPECT_EQ(Source("/a")->Children.size(), 1u);
}

TEST_F(RestoreFacesTest, AnItemAddedTwiceIsUpdatedInPlaceAndAnItemWithoutSourceIsDropped) {
  AddLocalDes("/a");
  Run(ItemFace("/a", "/p"));
  // Same source, owner and path as the row above, so this face must overwrite the 3 files and 300
  // bytes instead of adding a second child.
  auto* again = ItemFace("/a", "/p");
  again->SetSpaceInfo(9, 900);
  again->SetEncryptedInfo(true, "5f4dcc3b5aa765d61d8327deb882cf99", "the usual");
  Run(again);
  ASSERT_EQ(Source("/a")->Children.size(), 1u);
  const TVstRestoreData& d = Source("/a")->Children[0]->Data;
  EXPECT_EQ(d.FileCount, 9);
  EXPECT_EQ(d.FileSize, 900);
  EXPECT_TRUE(d.IsEncrypted);
  EXPECT_EQ(d.PasswordHint, "the usual");
  // The same path of another owner is another item.
  Run(ItemFace<TRestoreItemAddNetworkFace>("/a", "/p", "OTHER001"));
  EXPECT_EQ(Source("/a")->Children.size(), 2u);

  // An item face never creates its source: with no "/missing" row the item is dropped and the list
  // of sources stays as it was.
  Run(ItemFace("/missing", "/p"));
  EXPECT_EQ(RootIds(), std::vector<std::string>{"/a"});
}

TEST_F(RestoreFacesTest, ItemIconsComeFromTheStoredCopyOrTheFileType) {
  // Only one exact path gives 11, so seeing 11 proves that a local item is looked up under its
  // source as "/a" + "/_Driver" + "/p.txt". Any other path would show up as 12.
  RestorePage().Hooks.IconByFilePath = [](const std::string& p) { return p == "/a/_Driver/p.txt" ? 11 : 12; };
  // For a network item the lookup gets the bare backup path, without the source id in front.
  RestorePage().Hooks.IconByFileExt = [](const std::string& p) { return p == "/x.doc" ? 21 : 22; };
  RestorePage().Hooks.FolderIcon = [] { return 3; };
  AddLocalDes("/a");
  AddNetworkDes("PEER0001:/n");
  Run(ItemFace("/a", "/p.txt"));
  // This folder does not exist on disk and still gets the folder icon, because the choice rests on
  // the file flag given to the face.
  auto* folder = ItemFace("/a", "/no/such/folder");
  folder->SetIsFile(false);
  Run(folder);
  Run(ItemFace<TRestoreItemAddNetworkFace>("PEER0001:/n", "/x.doc", "OTHER001"));
  EXPECT_EQ(Source("/a")->Children[0]->Data.MainIcon, 11);
  EXPECT_EQ(Source("/a")->Children[1]->Data.MainIcon, 3);
  EXPECT_EQ(Source("PEER0001:/n")->Children[0]->Data.MainIcon, 21);
}

TEST_F(RestoreFacesTest, AComputerGoingOfflineLosesItsNetworkSourcesButKeepsItsJobsShownOffline) {
  AddLocalDes("/a");
  AddNetworkDes("PEER0001:/n");
  AddNetworkDes("PEER00012:/x");  // an id that starts with the other
  AddNetworkDes("PEER0001:/m");
  Run(ItemFace<TRestoreItemAddNetworkFace>("PEER0001:/n", "/p", "OTHER001"));
  Run(JobFace<TRestoreDownAddNtworkFace>("/net", "PEER0001:/n"));
  Run(JobFace<TRestoreDownAddNtworkFace>("/other", "PEER00012:/x"));
  Run(JobFace("/loc", "PEER0001:/n"));  // a local job whose folder text looks like an id

  // Two faces are needed when a computer goes away: this one marks its network jobs offline, the
  // other removes its sources. Neither removes a job.
  auto* offline = new TRestoreDownSetPcIsOnlineFace("PEER0001");
  offline->SetIsOnline(false);
  Run(offline);
  Run(new TRestoreDesFaceOffline("PEER0001"));

  // "PEER00012" begins with "PEER0001", so a plain prefix test would have removed its source too.
  // The id has to match as a whole.
  EXPECT_EQ(RootIds(), (std::vector<std::string>{"/a", "PEER00012:/x"}));
  // Newest first, the reverse of the order in which the jobs were added.
  EXPECT_EQ(JobPaths(), (std::vector<std::string>{"/loc", "/other", "/net"}));
  EXPECT_FALSE(Job("/net")->Data.IsOnline);
  EXPECT_TRUE(Job("/other")->Data.IsOnline);
  EXPECT_TRUE(Job("/loc")->Data.IsOnline);
}

TEST_F(RestoreFacesTest, RemovingASourceTakesItsItems) {
  AddLocalDes("/a");
  Run(ItemFace("/a", "/p"));
  // Despite its name this face also removes a local source such as "/a", and the items below go
  // with the row.
  Run(new TNetworkRestoreDesRemoveFace("/a"));
  EXPECT_TRUE(RootIds().empty());
}

// ---- jobs ----

TEST_F(RestoreFacesTest, TheFirstJobShowsThePanelAndNewerJobsGoOnTop) {
  TRestorePage& page = RestorePage();
  ASSERT_FALSE(page.RestoreDownPanel.IsVisible);
  Run(JobFace("/one"));
  EXPECT_TRUE(page.RestoreDownPanel.IsVisible);
  EXPECT_TRUE(page.RestoreDownPanel.IsSplitterVisible);

  // The user hid the panel and the splitter stays as the user left it for a second job.
  page.RestoreDownPanel.IsSplitterVisible = false;
  // The panel is already visible and not folded, so adding a job leaves the splitter alone. Only
  // the first job, or one that arrives while the panel is folded, turns it on.
  Run(JobFace("/two"));
  EXPECT_FALSE(page.RestoreDownPanel.IsSplitterVisible);
  EXPECT_EQ(JobPaths(), (std::vector<std::string>{"/two", "/one"}));

  // Added again: updated in place, not moved.
  auto* again = JobFace("/one");
  again->SetSpaceInfo(5, 2000, 2000);
  Run(again);
  EXPECT_EQ(JobPaths(), (std::vector<std::string>{"/two", "/one"}));
  EXPECT_EQ(Job("/one")->Data.FileSize, 2000);
}

TEST_F(RestoreFacesTest, AJobAddedWhileThePanelIsFoldedUnfoldsIt) {
  TRestorePage& page = RestorePage();
  Run(JobFace("/one"));
  // Set before the fold, because unfolding has to bring back the height the panel had at that
  // moment.
  page.RestoreDownPanel.Height = 200;
  page.ClickHide();
  ASSERT_EQ(page.RestoreDownPanel.HideTag, 1);
  ASSERT_FALSE(page.RestoreDownPanel.IsSplitterVisible);
  Run(JobFace("/two"));
  EXPECT_EQ(page.RestoreDownPanel.HideTag, 0);
  EXPECT_EQ(page.RestoreDownPanel.Height, 200);
  EXPECT_TRUE(page.RestoreDownPanel.IsSplitterVisible);
}

TEST_F(RestoreFacesTest, AnAddResetsTheScreenOnlyMarksButKeepsSpeedAndCount) {
  RestorePage().Hooks.IconByFilePath = [](const std::string&) { return 7; };
  RestorePage().Hooks.FolderIcon = [] { return 3; };
  Run(JobFace<TRestoreDownAddNtworkFace>("/j", "PEER0001:/n"));
  const std::string k1 = "/j", k2 = "My Computer", k3 = "PEER0001:/n";
  auto set = [&](auto* f) { Run(f); };
  // No setter is called, so the face applies its initial value. For this flag that is false, as
  // the ASSERT_FALSE further down confirms.
  auto* exist = new TRestoreDownSetIsExistFace(k1, k2, k3);
  set(exist);
  auto* write = new TRestoreDownSetIsWriteFace(k1, k2, k3);
  set(write);
  auto* lack = new TRestoreDownSetIsLackSpaceFace(k1, k2, k3);
  lack->SetIsLackSpace(true);
  set(lack);
  auto* conn = new TRestoreDownSetIsConnectedFace(k1, k2, k3);
  set(conn);
  auto* busy = new TRestoreDownSetIsDesBusyFace(k1, k2, k3);
  busy->SetIsDesBusy(true);
  set(busy);
  auto* restoring = new TRestoreDownSetIsRestoringFace(k1, k2, k3);
  restoring->SetIsRestoring(true);
  set(restoring);
  auto* status = new TRestoreDownSetStautsFace(k1, k2, k3);
  status->SetNodeStatus("Restoreing");
  set(status);
  auto* speed = new TRestoreDownSetSpeedFace(k1, k2, k3);
  speed->SetSpeed(4096);
  set(speed);
  auto* count = new TRestoreDownSetAnalyzeCountFace(k1, k2, k3);
  count->SetAnalyzeCount(1234);
  set(count);
  // A reference to the live row, read both before and after the second add. This works because
  // adding the same key updates the row in place and does not replace it.
  const TVstRestoreDownData& d = Job("/j")->Data;
  ASSERT_FALSE(d.IsRestoreExist);
  ASSERT_TRUE(d.IsLackSpace);
  ASSERT_EQ(d.NodeStatus, "Restoreing");
  EXPECT_EQ(d.MainIcon, 3);

  auto* again = JobFace<TRestoreDownAddNtworkFace>("/j", "PEER0001:/n");
  again->SetIsOnline(false);  // as the start-up load shows network jobs
  // The job turns from folder to file, so the icon must be worked out again: 3 from the folder
  // hook becomes 7 from the path hook.
  again->SetIsFile(true);
  Run(again);
  EXPECT_TRUE(d.IsRestoreExist);
  EXPECT_TRUE(d.IsWrite);
  EXPECT_FALSE(d.IsLackSpace);
  EXPECT_TRUE(d.IsConnected);
  EXPECT_FALSE(d.IsDesBusy);
  EXPECT_FALSE(d.IsRestoring);
  EXPECT_EQ(d.NodeStatus, "");
  EXPECT_FALSE(d.IsOnline) << "a network add sets IsOnline last, from its own value";
  EXPECT_EQ(d.NodeType, "Network");
  // Speed and analyze count are not among the values an add resets, so both keep what their own
  // faces set earlier.
  EXPECT_EQ(d.Speed, 4096);
  EXPECT_EQ(d.AnalyzeCount, 1234);
  EXPECT_EQ(d.MainIcon, 7);
}

TEST_F(RestoreFacesTest, PercentageFollowsTheSpaceFaces) {
  struct Case {
    int64_t file_size, completed;
    int32_t percent;
  };
  // A size of zero or below counts as 100 percent, which also avoids dividing by zero, and 1500 of
  // 1000 is capped at 100. The last pair, half of 2 to the power 40, needs 64-bit arithmetic to
  // come out as 50.
  for (const Case& c : std::vector<Case>{{0, 0, 100}, {1000, 250, 25}, {1000, 1500, 100}, {-5, 0, 100},
                                         {int64_t{1} << 40, int64_t{1} << 39, 50}}) {
    // The first pass creates the job and the later ones update that same row, so the percentage
    // must be recomputed on each add.
    auto* add = JobFace("/j");
    add->SetSpaceInfo(1, c.file_size, c.completed);
    Run(add);
    EXPECT_EQ(Job("/j")->Data.Percentage, c.percent) << c.file_size << " " << c.completed;
  }
  auto* space = new TRestoreDownSetSpaceInfoFace("/j", "My Computer", "/media/disk");
  // 100 of 400 bytes gives 25 percent. The next face adds its 100 to what is already there, making
  // 200 of 400, while the last one replaces the total with 500, which is capped at 100.
  space->SetSpaceInfo(2, 400, 100);
  Run(space);
  EXPECT_EQ(Job("/j")->Data.Percentage, 25);
  auto* more = new TRestoreDownSetAddCompletedSpaceFace("/j", "My Computer", "/media/disk");
  more->SetAddCompletedSpace(100);
  Run(more);
  EXPECT_EQ(Job("/j")->Data.CompletedSize, 200);
  EXPECT_EQ(Job("/j")->Data.Percentage, 50);
  auto* size = new TRestoreDownSetCompletedSizeFace("/j", "My Computer", "/media/disk");
  size->SetCompletedSize(500);
  Run(size);
  EXPECT_EQ(Job("/j")->Data.Percentage, 100);
}

TEST_F(RestoreFacesTest, ErrorRowsGoUnderTheirJobAndAreClearedTogether) {
  RestorePage().Hooks.IconByFileExt = [](const std::string&) { return 9; };
  Run(JobFace("/j"));
  Run(JobFace("/k"));
  // "/j/a.txt" comes twice on purpose: each error gets a row of its own, even for a file already
  // listed.
  for (const char* file : {"/j/a.txt", "/j/a.txt", "/j/b.txt"}) {
    auto* e = new TRestoreDownErrorAddFace("/j", "My Computer", "/media/disk");
    e->SetFilePath(file);
    // Error faces take size and completed size without a file count: 50 of 200 is the 25 percent
    // checked below.
    e->SetSpaceInfo(200, 50);
    e->SetErrorStatus("Write File Error");
    Run(e);
  }
  TRestoreDownNode* j = Job("/j");
  ASSERT_EQ(j->Children.size(), 3u) << "rows are never merged";
  EXPECT_TRUE(j->IsExpanded);
  // Rows are appended in order of arrival, so index 2 is the "/j/b.txt" error.
  const TVstRestoreDownData& e = j->Children[2]->Data;
  EXPECT_EQ(e.RestorePath, "/j/b.txt");
  EXPECT_EQ(e.NodeType, "Error");
  EXPECT_EQ(e.NodeStatus, "Write File Error");
  EXPECT_EQ(e.Percentage, 25);
  EXPECT_EQ(e.MainIcon, 9);
  // Error rows are not jobs: a job face never finds them.
  auto* status = new TRestoreDownSetStautsFace("/j/b.txt", "", "");
  status->SetNodeStatus("Waiting");
  Run(status);
  EXPECT_EQ(e.NodeStatus, "Write File Error");

  // This deletes the error rows, so the reference e must not be read from here on.
  Run(new TRestoreDownErrorClearFace("/j", "My Computer", "/media/disk"));
  EXPECT_TRUE(Job("/j")->Children.empty());
  Run(new TRestoreDownRemoveFace("/k", "My Computer", "/media/disk"));
  EXPECT_EQ(JobPaths(), std::vector<std::string>{"/j"});
}

TEST_F(RestoreFacesTest, FacesOfAJobWithoutRowDoNothing) {
  Run(JobFace("/j"));
  auto* status = new TRestoreDownSetStautsFace("/j", "Somebody", "/media/disk");  // key differs in one part
  status->SetNodeStatus("Waiting");
  Run(status);
  // Differs from the existing job only in the case of the path, which is enough to miss it: keys
  // are compared case-sensitively.
  auto* completed = new TRestoreDownSetIsCompletedFace("/J", "My Computer", "/media/disk");
  completed->SetIsCompleted(true);
  // Forced off first, so that a completed face wrongly reaching the button would be noticed.
  RestorePage().Toolbar.RestoreDownClearEnabled = false;
  Run(completed);
  auto* error = new TRestoreDownErrorAddFace("/x", "My Computer", "/media/disk");
  Run(error);
  EXPECT_EQ(Job("/j")->Data.NodeStatus, "");
  EXPECT_FALSE(Job("/j")->Data.IsCompleted);
  EXPECT_FALSE(RestorePage().Toolbar.RestoreDownClearEnabled);
  EXPECT_EQ(JobPaths(), std::vector<std::string>{"/j"});
}

TEST_F(RestoreFacesTest, ACompletedJobEnablesTheClearButton) {
  RestorePage().Toolbar.RestoreDownClearEnabled = false;
  Run(JobFace("/j"));
  EXPECT_FALSE(RestorePage().Toolbar.RestoreDownClearEnabled);
  auto* done = new TRestoreDownSetIsCompletedFace("/j", "My Computer", "/media/disk");
  done->SetIsCompleted(true);
  Run(done);
  EXPECT_TRUE(Job("/j")->Data.IsCompleted);
  EXPECT_TRUE(RestorePage().Toolbar.RestoreDownClearEnabled);

  // Switched off again so the second half stands alone: a job that is already completed when added
  // must enable the button without a separate completed face.
  RestorePage().Toolbar.RestoreDownClearEnabled = false;
  auto* add = JobFace("/k");
  add->SetIsCompleted(true);
  Run(add);
  EXPECT_TRUE(RestorePage().Toolbar.RestoreDownClearEnabled);
}

// ---- toolbar ----

TEST_F(RestoreFacesTest, ToolbarFollowsTheWorker) {
  TRestoreToolbar& bar = RestorePage().Toolbar;
  Run(new TRestoreDownStartFace);
  EXPECT_FALSE(bar.RestoreDownAgainEnabled);
  EXPECT_FALSE(bar.RestoreStartVisible);
  EXPECT_TRUE(bar.RestoreStopVisible);
  EXPECT_TRUE(bar.RestoreStopEnabled);
  EXPECT_TRUE(bar.RestoreDownSplitVisible);

  // A pause only swaps the start and stop buttons. The two checks with messages still hold the
  // values the start face left.
  Run(new TRestoreDownPauseFace);
  EXPECT_TRUE(bar.RestoreStartVisible);
  EXPECT_FALSE(bar.RestoreStopVisible);
  EXPECT_TRUE(bar.RestoreDownSplitVisible) << "unchanged by a pause";
  EXPECT_FALSE(bar.RestoreDownAgainEnabled) << "unchanged by a pause";

  // The worker ends by itself: "again" is enabled only with a selected job.
  Run(new TRestoreDownStopFace);
  EXPECT_FALSE(bar.RestoreDownAgainEnabled);
  EXPECT_FALSE(bar.RestoreStartVisible);
  EXPECT_FALSE(bar.RestoreStopVisible);
  EXPECT_FALSE(bar.RestoreDownSplitVisible);
  Run(JobFace("/j"));
  // The selection is set straight on the row, and the stop face reads it when it runs. The same
  // face left "again" disabled above, when there was no job to select.
  Job("/j")->IsSelected = true;
  Run(new TRestoreDownStopFace);
  EXPECT_TRUE(bar.RestoreDownAgainEnabled);
}

TEST_F(RestoreFacesTest, SpeedHintShowsTheLimitOrUnlimited) {
  auto hint = [](bool limit, int64_t speed) {
    auto* f = new TRestoreSpeedLimitFace;
    f->SetIsLimit(limit);
    f->SetLimitSpeed(speed);
    Run(f);
    return RestorePage().Toolbar.RestoreSpeedHint;
  };
  const std::string label = "Network Restore Speed: ";
  // With the limit off the given speed is ignored; with it on, 2048 bytes are shown as 2 KB.
  EXPECT_EQ(hint(false, 2048), core::MyHtmlHintShowStr::getHintRow(label, "Unlimited"));
  EXPECT_EQ(hint(true, 2048), core::MyHtmlHintShowStr::getHintRow(label, "Limit to 2 KB / S"));
  // A limit past 32 bits is shown as it is, not wrapped.
  const int64_t big = int64_t{3} << 31;
  EXPECT_EQ(hint(true, big),
            core::MyHtmlHintShowStr::getHintRow(label, "Limit to " + core::MySize::getFileSizeStr(big) + " / S"));
}

TEST_F(RestoreFacesTest, ComputerFilterListGetsEachOwnerOnce) {
  RestorePage().Hooks.RestorePcFilterIsChecked = [](const std::string& id) { return id == "PEER0002"; };
  // The third entry repeats the first id under a new name. It must rename row 0 and not add a row,
  // which leaves two rows in the order first seen.
  for (auto [id, name] : std::vector<std::pair<std::string, std::string>>{
           {"PEER0001", "Anna"}, {"PEER0002", "Ben"}, {"PEER0001", "Anna's laptop"}}) {
    auto* f = new TFrmRestorePcFilterAdd(id);
    f->SetPcName(name);
    Run(f);
  }
  const auto& rows = RestorePage().vstRestorePcFilter.Rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Data.PcName, "Anna's laptop");
  // The initial check mark comes from the hook, asked by owner id, and it accepts only "PEER0002".
  EXPECT_EQ(rows[0].Check, TCheckState::kUnchecked);
  EXPECT_EQ(rows[1].Check, TCheckState::kChecked);
  EXPECT_EQ(rows[1].Data.MainIcon, 1);
}

}  // namespace
}  // namespace stow::test
