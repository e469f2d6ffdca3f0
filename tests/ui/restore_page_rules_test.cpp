// What the restore page reads off its rows: the job status text and icon by the first rule
// that holds, the cell texts, the buttons a selection allows, where a stored copy lies, and
// the restore computer filter.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "faces/image_index.h"
#include "faces/network_view.h"
#include "faces/restore_page.h"
#include "faces/restore_read.h"

namespace stow::test {
namespace {

using namespace ui;

// A job row in the no-problem state an add face leaves.
TVstRestoreDownData CleanJob() {
  // Every condition that would report a problem is switched off here, so a table row below has to
  // set only the fields it is about.
  TVstRestoreDownData d;
  d.NodeType = RestoreDownNodeType::kLocal;
  d.IsOnline = d.IsRestoreExist = d.IsWrite = d.IsConnected = true;
  return d;
}

// Most rows with two conditions pin the order of the rules: completed wins over offline, offline
// over busy, a missing path over an unwritable one, lack of space over busy, busy over not
// connected, and not connected over the waiting phase. The phase text counts only when none of
// these problems holds.
TEST(RestoreDownStatus, FirstMatchingRuleGivesTextAndIcon) {
  struct Row {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*set)(TVstRestoreDownData&);
    const char* text;
    int32_t icon;
  };
  // Phases are matched by their exact spelling, and an unknown one reads as incomplete. A count or
  // speed of 0 leaves the bare phase word, while 2048 bytes give 2 KB. The large speed is 5 * 2^30
  // = 5368709120, above the 32-bit limit; int64_t{5} makes the shift itself 64 bits wide.
  const Row rows[] = {
      {"offline and completed", [](auto& d) { d.IsOnline = false, d.IsCompleted = true; }, "Completed",
       ImageIndex::kFilecompleted},
      {"offline and busy", [](auto& d) { d.IsOnline = false, d.IsDesBusy = true; }, "Restore From PC Offline",
       ImageIndex::kLoadedError},
      {"missing and unwritable", [](auto& d) { d.IsRestoreExist = false, d.IsWrite = false; },
       "Restore Path Not Exist", ImageIndex::kLoadedError},
      {"unwritable", [](auto& d) { d.IsWrite = false; }, "Can not Write", ImageIndex::kLoadedError},
      {"lack space and busy", [](auto& d) { d.IsLackSpace = true, d.IsDesBusy = true; }, "Space Insufficient",
       ImageIndex::kLoadedError},
      {"busy and not connected", [](auto& d) { d.IsDesBusy = true, d.IsConnected = false; }, "Restore From PC Busy",
       ImageIndex::kLoadedError},
      {"not connected while waiting", [](auto& d) { d.IsConnected = false, d.NodeStatus = "Waiting"; },
       "Can not Connect to Restore From PC", ImageIndex::kLoadedError},
      {"waiting", [](auto& d) { d.NodeStatus = "Waiting"; }, "Waiting", ImageIndex::kWaiting},
      {"analyzing 1234", [](auto& d) { d.NodeStatus = "Analyzing", d.AnalyzeCount = 1234; },
       "Analyzing 1,234 Files", ImageIndex::kAnalyze},
      {"analyzing 0", [](auto& d) { d.NodeStatus = "Analyzing"; }, "Analyzing", ImageIndex::kAnalyze},
      {"restoring at 0", [](auto& d) { d.NodeStatus = "Restoreing"; }, "Restoreing", ImageIndex::kDownLoading},
      {"restoring at 2048", [](auto& d) { d.NodeStatus = "Restoreing", d.Speed = 2048; }, "2 KB / S",
       ImageIndex::kDownLoading},
      {"restoring past 32 bits", [](auto& d) { d.NodeStatus = "Restoreing", d.Speed = int64_t{5} << 30; },
       "5 GB / S", ImageIndex::kDownLoading},
      {"no phase", [](auto&) {}, "Incompleted", ImageIndex::kFileIncompleted},
      {"unknown phase", [](auto& d) { d.NodeStatus = "Other"; }, "Incompleted", ImageIndex::kFileIncompleted},
  };
  for (const Row& r : rows) {
    // A fresh job for each row, so that no flag carries over from the row before.
    TVstRestoreDownData d = CleanJob();
    r.set(d);
    EXPECT_EQ(RestoreDownFaceReadUtil::ReadStatusText(d), r.text) << r.name;
    EXPECT_EQ(RestoreDownFaceReadUtil::ReadStatusImg(d), r.icon) << r.name;
  }
}

TEST(RestoreDownStatus, HintKeepsItsLabelsAndAddsEncryptedAndDeletedRows) {
  TVstRestoreDownData d = CleanJob();
  d.RestoreFromName = "Disk";
  d.OwnerPcName = "Anna";
  d.RestorePath = "/data/a<b";
  d.SavePath = "/out";
  std::string plain = RestoreDownFaceReadUtil::ReadHintStr(d);
  // The labels are compared letter by letter as the hint writes them, so changing their spelling
  // there breaks this test.
  EXPECT_NE(plain.find("Retore From"), std::string::npos);
  EXPECT_NE(plain.find("Retore to"), std::string::npos);
  EXPECT_NE(plain.find("/data/a&lt;b"), std::string::npos) << "values are escaped";
  EXPECT_EQ(plain.find("Encrypted"), std::string::npos);
  // Only these two flags change between the two hints, so the added rows must come from them.
  d.IsEncrypt = d.IsDeleted = true;
  std::string marked = RestoreDownFaceReadUtil::ReadHintStr(d);
  EXPECT_NE(marked.find("Encrypted"), std::string::npos);
  EXPECT_NE(marked.find("Deleted Files"), std::string::npos);
}

TEST(RestoreCells, JobColumnsFollowCountAndCompletion) {
  TRestoreDownNode n;
  n.Data = CleanJob();
  n.Data.RestorePath = "/a";
  // A count of -1 means the files have not been counted yet, which gives an empty cell instead of
  // a number.
  n.Data.FileCount = -1;
  n.Data.FileSize = 100;
  EXPECT_EQ(getRestoreDownCellText(n, 0), "/a");
  EXPECT_EQ(getRestoreDownCellText(n, 2), "") << "not yet counted";
  EXPECT_EQ(getRestoreDownCellText(n, 5), "Incompleted");

  n.Data.FileCount = 1200;
  // 50 of 100 bytes are done, so the percentage cell shows the stored 50.
  n.Data.CompletedSize = 50;
  n.Data.Percentage = 50;
  EXPECT_EQ(getRestoreDownCellText(n, 2), "1,200");
  EXPECT_EQ(getRestoreDownCellText(n, 4), "50 %");
  // All 100 of 100 bytes are there, yet the cell stays empty until IsCompleted is set; only then
  // does it read 100 %.
  n.Data.CompletedSize = 100;
  n.Data.Percentage = 100;
  EXPECT_EQ(getRestoreDownCellText(n, 4), "") << "reached the size but not marked completed";
  n.Data.IsCompleted = true;
  EXPECT_EQ(getRestoreDownCellText(n, 4), "100 %");
}

// Column 3 of a source row counts its children while collapsed and is blank when there are none or
// when the row is expanded. An item row shows its own file count in the same column.
TEST(RestoreCells, CollapsedSourceCountsItsItems) {
  TVstRestoreShow tree;
  TRestoreNode* root = tree.InsertRoot(0);
  root->Data.NodeType = RestoreNodeType::kNetworkDes;
  EXPECT_EQ(getRestoreShowCellText(*root, 3, "Cloud"), "") << "no items";
  TVstRestoreShow::AddChild(root)->Data.FileCount = 1234;
  EXPECT_EQ(getRestoreShowCellText(*root, 3, "Cloud"), "1 Item");
  // Two more children make three, which also covers the plural form.
  TVstRestoreShow::AddChild(root);
  TVstRestoreShow::AddChild(root);
  EXPECT_EQ(getRestoreShowCellText(*root, 3, "Cloud"), "3 Items");
  root->IsExpanded = true;
  EXPECT_EQ(getRestoreShowCellText(*root, 3, "Cloud"), "");
  EXPECT_EQ(getRestoreShowCellText(*root->Children[0], 3, "Cloud"), "1,234");
}

// A local copy names its folder, as the backup page does; only the server's is the cloud's.
TEST(RestoreCells, SourceRowSaysWhereTheCopiesAre) {
  // The local text is built from the row's ItemID. The network text leaves the ID out and uses the
  // name passed as the last argument.
  struct Case {
    const char* type;
    const char* id;
    const char* want;
  } cases[] = {
      {RestoreNodeType::kLocalDes, "/media/usb/backups", "Backups stored in local folder /media/usb/backups"},
      {RestoreNodeType::kNetworkDes, "PC000001:/srv/store", "Backups stored in Cloud"},
  };
  for (const Case& c : cases) {
    TVstRestoreShow tree;
    TRestoreNode* root = tree.InsertRoot(0);
    root->Data.NodeType = c.type;
    root->Data.ItemID = c.id;
    EXPECT_EQ(getRestoreShowCellText(*root, 0, "Cloud"), c.want) << c.type;
  }
}

// A source with one item under it.
struct SourceAndItem {
  // des and item point at nodes inserted into this tree, so they are valid only as long as it
  // lives, and a copy of the struct would still point at the original's nodes.
  TVstRestoreShow tree;
  TRestoreNode* des;
  TRestoreNode* item;
  SourceAndItem(const char* des_type, const char* des_id, const char* item_type, const char* owner, bool encrypted) {
    des = tree.InsertRoot(0);
    des->Data.NodeType = des_type;
    des->Data.ItemID = des_id;
    item = TVstRestoreShow::AddChild(des);
    item->Data.NodeType = item_type;
    item->Data.ItemID = "/home/u/docs";
    item->Data.OwnerID = owner;
    item->Data.IsEncrypted = encrypted;
  }
};

// Restore needs an item row. Remove needs an item that is either local or owned by this computer.
// Explorer needs a copy stored here, on a local source or one whose ID starts with this computer's
// ID, and is refused for encrypted items. Source rows offer Explorer at most.
TEST(RestoreSelection, ButtonsFollowTheFocusedRow) {
  struct Row {
    const char* name;
    const char* des_type;
    const char* des_id;
    const char* item_type;
    const char* owner;
    bool encrypted;
    bool focus_item;
    TRestoreSelectionButtons want;
  };
  // A network source ID is a computer ID, a colon and a path: with "Me" as this computer,
  // "Me:/store" lies here and "Peer:/store" does not. The three wanted values are Restore, Remove
  // and Explorer, in that order.
  const Row rows[] = {
      {"local item", "LocalDes", "/media/d", "LocalRestore", "Other", false, true, {true, true, true}},
      {"encrypted local item", "LocalDes", "/media/d", "LocalRestore", "Other", true, true, {true, true, false}},
      {"another computer's network item", "NetworkDes", "Peer:/store", "NetworkRestore", "Peer", false, true,
       {true, false, false}},
      {"own item stored on a peer", "NetworkDes", "Peer:/store", "NetworkRestore", "Me", false, true,
       {true, true, false}},
      {"item stored here for a peer", "NetworkDes", "Me:/store", "NetworkRestore", "Peer", false, true,
       {true, false, true}},
      {"encrypted item stored here", "NetworkDes", "Me:/store", "NetworkRestore", "Peer", true, true,
       {true, false, false}},
      {"local source", "LocalDes", "/media/d", "LocalRestore", "Me", false, false, {false, false, true}},
      {"source stored here", "NetworkDes", "Me:/store", "NetworkRestore", "Me", false, false, {false, false, true}},
      {"peer's source", "NetworkDes", "Peer:/store", "NetworkRestore", "Me", false, false, {false, false, false}},
  };
  for (const Row& r : rows) {
    SourceAndItem t(r.des_type, r.des_id, r.item_type, r.owner, r.encrypted);
    const TRestoreNode* focused = r.focus_item ? t.item : t.des;
    TRestoreSelectionButtons b = getRestoreSelectionButtons(focused, true, "Me");
    EXPECT_EQ(b.RestoreSelected, r.want.RestoreSelected) << r.name;
    EXPECT_EQ(b.Remove, r.want.Remove) << r.name;
    EXPECT_EQ(b.Explorer, r.want.Explorer) << r.name;
    // With the second argument false no button is allowed, even though a row is focused.
    TRestoreSelectionButtons none = getRestoreSelectionButtons(focused, false, "Me");
    EXPECT_FALSE(none.RestoreSelected || none.Remove || none.Explorer) << r.name;
  }
  // The flag alone is not enough either: a null focused row must be accepted and allow nothing.
  TRestoreSelectionButtons nothing = getRestoreSelectionButtons(nullptr, true, "Me");
  EXPECT_FALSE(nothing.RestoreSelected || nothing.Remove || nothing.Explorer);
}

TEST(RestoreSelection, JobButtonsFollowTheFocusedJob) {
  TRestoreDownNode job;
  job.Data.IsFile = true;
  TRestoreDownSelectionButtons b = getRestoreDownSelectionButtons(&job, true);
  EXPECT_TRUE(b.Again && b.Explorer && b.Run && b.Remove);
  // A running job can be neither restored again nor run, but it can still be opened and removed.
  // IsFile changes as well, which shows that Explorer is offered for files and folders alike.
  job.Data.IsRestoring = true;
  job.Data.IsFile = false;
  b = getRestoreDownSelectionButtons(&job, true);
  EXPECT_FALSE(b.Again || b.Run);
  EXPECT_TRUE(b.Explorer && b.Remove);
  b = getRestoreDownSelectionButtons(nullptr, false);
  EXPECT_FALSE(b.Again || b.Explorer || b.Run || b.Remove);
}

// A local copy lies at source folder + "/_Driver" + original path. On a network source the
// computer ID and colon are cut off, and the owner's ID is put before "_Driver", so
// "Me:/srv/store" with owner Peer gives "/srv/store/Peer/_Driver/home/u/docs".
TEST(RestoreSelection, StoredCopyPathOfEachRowType) {
  SourceAndItem local("LocalDes", "/media/d", "LocalRestore", "Me", false);
  EXPECT_EQ(MainFormUtil::getIsRestoreExplorerPath(*local.des), "/media/d");
  EXPECT_EQ(MainFormUtil::getIsRestoreExplorerPath(*local.item), "/media/d/_Driver/home/u/docs");
  SourceAndItem net("NetworkDes", "Me:/srv/store", "NetworkRestore", "Peer", false);
  EXPECT_EQ(MainFormUtil::getIsRestoreExplorerPath(*net.des), "/srv/store");
  EXPECT_EQ(MainFormUtil::getIsRestoreExplorerPath(*net.item), "/srv/store/Peer/_Driver/home/u/docs");
  // An item without a parent has no source folder to start from, so the path is empty.
  TRestoreNode orphan;
  orphan.Data.NodeType = RestoreNodeType::kLocalRestore;
  EXPECT_EQ(MainFormUtil::getIsRestoreExplorerPath(orphan), "");
}

// The page, its hooks, this computer's ID and the filter mode are shared by the whole program, so
// they are set before each test and put back afterwards.
class RestoreFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RestorePage().Reset();
    RestorePage().Hooks = TRestorePageHooks{};
    // Stands in for the ticked computers in the filter list: only the ID "Ticked" counts as
    // checked.
    RestorePage().Hooks.RestorePcFilterIsChecked = [](const std::string& id) { return id == "Ticked"; };
    NetworkView().FaceMyPcID = "Me";
  }
  void TearDown() override {
    PcFilterUtil::ResetRestore();
    RestorePage().Reset();
    RestorePage().Hooks = TRestorePageHooks{};
    NetworkView().FaceMyPcID.clear();
  }
};

TEST_F(RestoreFilterTest, EachModeShowsItsItemsAndASourceOnlyWithAShownItem) {
  TRestorePage& page = RestorePage();
  TRestoreNode* local = page.vstRestoreShow.InsertRoot(0);
  local->Data.NodeType = RestoreNodeType::kLocalDes;
  TRestoreNode* local_item = TVstRestoreShow::AddChild(local);
  local_item->Data.NodeType = RestoreNodeType::kLocalRestore;
  // Owned by a peer that is neither this computer nor ticked, so this row would be hidden in two
  // of the modes if local items were filtered by owner.
  local_item->Data.OwnerID = "Peer";
  TRestoreNode* net = page.vstRestoreShow.InsertRoot(1);
  net->Data.NodeType = RestoreNodeType::kNetworkDes;
  const char* owners[] = {"Me", "Ticked", "Peer"};
  for (const char* owner : owners) {
    TRestoreNode* n = TVstRestoreShow::AddChild(net);
    n->Data.NodeType = RestoreNodeType::kNetworkRestore;
    n->Data.OwnerID = owner;
  }
  struct Row {
    int32_t index;
    const char* type;
    std::vector<bool> shown;  // Me, Ticked, Peer
  };
  // Index 0 shows only this computer's items, 1 only those of ticked computers and 2 all of them.
  // Indexes outside that range, here 7 and -1, fall back to the first mode.
  const Row rows[] = {{0, "MyPc", {true, false, false}},
                      {1, "GroupPc", {false, true, false}},
                      {2, "AllPc", {true, true, true}},
                      {7, "MyPc", {true, false, false}},
                      {-1, "MyPc", {true, false, false}}};
  for (const Row& r : rows) {
    PcFilterUtil::SetRestorePcFilter(r.index, page);
    EXPECT_EQ(PcFilterUtil::getRestorePcFilterType(), r.type) << r.index;
    // The children were added in the order of owners, so child i belongs to column i of shown.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(net->Children[i]->IsVisible, r.shown[i]) << r.index << " " << i;
    EXPECT_TRUE(local_item->IsVisible && local->IsVisible) << "local items always show";
    // Each mode leaves at least one network item visible, so the source must stay visible and be
    // expanded.
    EXPECT_TRUE(net->IsVisible && net->IsExpanded) << r.index;
  }
  // Without the hook no computer counts as ticked, so mode 1 hides all three network items, and
  // their source is hidden and collapsed with them.
  RestorePage().Hooks.RestorePcFilterIsChecked = nullptr;
  PcFilterUtil::SetRestorePcFilter(1, page);
  EXPECT_FALSE(net->IsVisible) << "no item of the source is shown";
  EXPECT_FALSE(net->IsExpanded);
}

}  // namespace
}  // namespace stow::test
