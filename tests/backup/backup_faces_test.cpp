// The backup page faces on their own: where destination roots and dialog rows go, how
// they move when a computer goes online or offline, and what the item faces store.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/date_time.h"
#include "faces/backup_faces.h"
#include "faces/backup_tree.h"
#include "faces/image_index.h"

namespace stow::test {
namespace {

using Names = std::vector<std::string>;
using ui::BackupPage;

// Checks the in-memory model behind the backup page. A face is a small command object: it is
// built, given values through setters and applied by Update(), after which the tests read the
// page's tree, dialog rows and toolbar. That state sits in the one page returned by BackupPage(),
// so FacesTest resets it around each test. The BackupRowRules tests need no page: they fill row
// data by hand and check the texts, icons and hints derived from it.
void AddLocal(const std::string& id) {
  ui::TDesItemAddLocalFace face(id);
  face.Update();
}

// The online state has to be set before Update(), because the root's place and visibility are
// settled there.
void AddNet(const std::string& id, bool online) {
  ui::TDesItemAddNetworkFace face(id);
  face.SetIsOnline(online);
  face.SetPcName("name of " + id);
  face.Update();
}

// The item has 2 files and 1000 bytes with nothing completed, so 10 bytes make one percent in the
// tests that count progress.
void AddItem(const std::string& des, const std::string& path) {
  ui::TBackupItemAddFace face(des);
  face.SetBackupPath(path);
  face.SetSpaceInfo(2, 1000, 0);
  face.Update();
}

// Takes a computer ID, not a destination ID, so one call reaches all roots of that computer:
// "PCA00001" covers both "PCA00001:/a" and "PCA00001:/b".
void SetPcOnline(const std::string& pc, bool online) {
  ui::TDesItemSetPcIsOnlineFace face(pc);
  face.SetIsOnline(online);
  face.Update();
}

Names RootOrder() {
  Names out;
  for (const auto& r : BackupPage().VstBackup.Roots()) out.push_back(r->Data.ItemID);
  return out;
}

// Serves both dialog lists, as each has Rows whose Data carries a DesItemID.
template <class TList>
Names RowOrder(const TList& list) {
  Names out;
  for (const auto& r : list.Rows) out.push_back(r.Data.DesItemID);
  return out;
}

// Counts repaints of whichever node, so a test sets nodes back to zero after its own setup.
class RepaintCounter : public ui::TBackupPageObserver {
 public:
  void NodeRepainted(const ui::TBackupNode&) override { ++nodes; }
  int nodes = 0;
};

class FacesTest : public ::testing::Test {
 protected:
  void SetUp() override { BackupPage().Reset(); }
  void TearDown() override {
    BackupPage().Reset();
    // Hooks hold lambdas from a test; left in place, one test's filter would decide visibility in
    // the next.
    BackupPage().Hooks = {};
    BackupPage().Observer = nullptr;
  }
};

TEST_F(FacesTest, LocalRootsComeFirstInTheOrderAdded) {
  // Network roots are added first on purpose, so the local ones must be inserted ahead of them and
  // not merely appended.
  AddNet("PCA00001:/s", true);
  AddNet("PCB00001:/s", false);
  AddLocal("/l1");
  AddLocal("/l2");
  EXPECT_EQ(RootOrder(), (Names{"/l1", "/l2", "PCA00001:/s", "PCB00001:/s"}));
  // Adding again neither moves nor duplicates it.
  AddLocal("/l1");
  EXPECT_EQ(RootOrder().size(), 4u);
}

// The rules in order: a root joins the others of its computer, whatever its state; otherwise an
// online one goes after the last online root, else after the local roots, else to the top; an
// offline one goes to the bottom.
TEST_F(FacesTest, NetworkRootGoesByComputerThenOnlineState) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, bool>> existing;  // network roots added first
    bool with_local;
    std::string id;
    bool online;
    Names order;
  };
  const Case cases[] = {
      {"same computer, whatever its state", {{"PCA00001:/a", true}, {"PCB00001:/a", true}}, true, "PCA00001:/b", false,
       {"/l", "PCA00001:/a", "PCA00001:/b", "PCB00001:/a"}},
      {"new offline computer last", {{"PCA00001:/a", false}, {"PCB00001:/a", true}}, true, "PCC00001:/a", false,
       {"/l", "PCB00001:/a", "PCA00001:/a", "PCC00001:/a"}},
      {"new online after last online", {{"PCA00001:/a", true}, {"PCB00001:/a", false}}, true, "PCC00001:/a", true,
       {"/l", "PCA00001:/a", "PCC00001:/a", "PCB00001:/a"}},
      {"new online after the local roots", {{"PCB00001:/a", false}}, true, "PCC00001:/a", true,
       {"/l", "PCC00001:/a", "PCB00001:/a"}},
      {"new online first without local roots", {{"PCB00001:/a", false}}, false, "PCC00001:/a", true,
       {"PCC00001:/a", "PCB00001:/a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackupPage().Reset();
    if (c.with_local) AddLocal("/l");
    // These roots pass through the placement rule too, so the tree may differ from the list. In
    // the second case PCA is added offline, then PCB online moves ahead of it, and the new PCC
    // lands behind both.
    for (const auto& [id, online] : c.existing) AddNet(id, online);
    AddNet(c.id, c.online);
    EXPECT_EQ(RootOrder(), c.order);
  }
}

TEST_F(FacesTest, ComputerGoingOnlineOrOfflineMovesOnlyItsChangedRoots) {
  struct Case {
    std::string name;
    bool with_local;
    std::vector<std::pair<std::string, bool>> roots;
    std::string pc;
    bool online;
    Names order;
  };
  // When several roots of a computer move, they keep their relative order. In the first case
  // PCB00001:/a goes behind PCA00001:/a and PCB00001:/b behind that; in the offline case PCB rises
  // to the top of the network roots and PCA's /a and /b follow it in that order.
  const Case cases[] = {
      {"online after the last online root", true, {{"PCA00001:/a", true}, {"PCB00001:/a", false}, {"PCB00001:/b", false}},
       "PCB00001", true, {"/l", "PCA00001:/a", "PCB00001:/a", "PCB00001:/b"}},
      {"online to the top without online or local roots", false, {{"PCA00001:/a", false}, {"PCB00001:/a", false}},
       "PCB00001", true, {"PCB00001:/a", "PCA00001:/a"}},
      {"online after the local roots", true, {{"PCA00001:/a", false}, {"PCB00001:/a", false}}, "PCB00001", true,
       {"/l", "PCB00001:/a", "PCA00001:/a"}},
      {"offline to the bottom", true, {{"PCA00001:/a", true}, {"PCA00001:/b", true}, {"PCB00001:/a", true}}, "PCA00001",
       false, {"/l", "PCB00001:/a", "PCA00001:/a", "PCA00001:/b"}},
      {"already in place stays", true, {{"PCA00001:/a", true}, {"PCB00001:/a", false}}, "PCB00001", false,
       {"/l", "PCA00001:/a", "PCB00001:/a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackupPage().Reset();
    if (c.with_local) AddLocal("/l");
    // Build the order given, whatever the placement rule would do.
    for (const auto& [id, online] : c.roots) {
      AddNet(id, online);
      auto* root = BackupPage().VstBackup.FindRoot(id);
      // The root count as target index means the end of the list. Doing this after each add yields
      // exactly the listed order, including ones the placement rule wouldn't produce.
      BackupPage().VstBackup.MoveRoot(root, BackupPage().VstBackup.Roots().size());
    }
    SetPcOnline(c.pc, c.online);
    EXPECT_EQ(RootOrder(), c.order);
    for (const auto& r : BackupPage().VstBackup.Roots()) {
      // rfind with position 0 is a prefix test, so this picks the roots of the computer that
      // changed.
      if (r->Data.ItemID.rfind(c.pc, 0) == 0) {
        EXPECT_EQ(r->Data.IsOnline, c.online);
        EXPECT_EQ(r->Data.MainIcon, c.online ? 1 : 0);
      }
    }
  }
}

TEST_F(FacesTest, DestinationFilterDecidesNetworkRootVisibility) {
  // The hook is consulted when a network root is added and again when its computer changes state,
  // so the hidden root appears later without being added anew.
  BackupPage().Hooks.BackupPcIsShow = [](const ui::TBackupNode& n) { return n.Data.IsOnline; };
  AddLocal("/l");
  AddNet("PCA00001:/a", false);
  EXPECT_TRUE(BackupPage().VstBackup.FindRoot("/l")->IsVisible);
  EXPECT_FALSE(BackupPage().VstBackup.FindRoot("PCA00001:/a")->IsVisible);
  SetPcOnline("PCA00001", true);
  EXPECT_TRUE(BackupPage().VstBackup.FindRoot("PCA00001:/a")->IsVisible);
}

TEST_F(FacesTest, DialogRowsGoByComputerThenOnlineStateAndMoveWhenItChanges) {
  // The two dialogs keep separate lists filled by separate faces, so each ID is added to both.
  auto add = [](const std::string& id, bool online) {
    ui::TFrmNetworkDesAdd row(id);
    row.SetIsOnline(online);
    row.Update();
    ui::TFrmBackupPcFilterAdd filter(id);
    filter.SetIsOnline(online);
    filter.Update();
  };
  // Set before any row is added, since the check marks asserted below come from it.
  BackupPage().Hooks.SendPcFilterIsChecked = [](const std::string& id) { return id == "PCB00001:/a"; };
  add("PCA00001:/a", false);
  add("PCB00001:/a", true);   // online, none online yet: first
  add("PCC00001:/a", false);  // offline: last
  add("PCA00001:/b", true);   // with its computer
  // PCB is online and goes ahead of the offline PCA, and PCC goes last. PCA00001:/b is online but
  // joins PCA00001:/a, which puts it in front of PCC.
  const Names expected{"PCB00001:/a", "PCA00001:/a", "PCA00001:/b", "PCC00001:/a"};
  EXPECT_EQ(RowOrder(BackupPage().vstNetworkDes), expected);
  EXPECT_EQ(RowOrder(BackupPage().vstGroupPc), expected);
  EXPECT_EQ(BackupPage().vstGroupPc.Rows[0].Check, ui::TCheckState::kChecked);
  EXPECT_EQ(BackupPage().vstGroupPc.Rows[1].Check, ui::TCheckState::kUnchecked);

  // Each list is changed through its own face: PCC goes online only in the first, PCB goes offline
  // only in the second.
  ui::TFrmNetworkDesIsOnline online("PCC00001");
  online.SetIsOnline(true);
  online.Update();
  ui::TFrmBackupPcFilterIsOnline offline("PCB00001");
  offline.SetIsOnline(false);
  offline.Update();
  // PCC doesn't move, because it already stands right behind PCA00001:/b, the last online row.
  EXPECT_EQ(RowOrder(BackupPage().vstNetworkDes), (Names{"PCB00001:/a", "PCA00001:/a", "PCA00001:/b", "PCC00001:/a"}));
  EXPECT_TRUE(BackupPage().vstNetworkDes.Rows[3].Data.IsOnline);
  // PCB was first and online; going offline sends it to the bottom, while PCC is still offline in
  // this list.
  EXPECT_EQ(RowOrder(BackupPage().vstGroupPc), (Names{"PCA00001:/a", "PCA00001:/b", "PCC00001:/a", "PCB00001:/a"}));
  EXPECT_EQ(BackupPage().vstGroupPc.Rows[3].Data.MainIcon, 0);
}

TEST_F(FacesTest, AddingAnExistingItemAgainResetsItsRunStateButKeepsSpeed) {
  AddLocal("/l");
  AddItem("/l", "/src");
  // The pointer is used again after the second add, which relies on the existing node being
  // updated in place and not replaced.
  ui::TBackupNode* row = ui::TVstBackup::FindChild(BackupPage().VstBackup.FindRoot("/l"), "/src");
  row->Data.IsDesBusy = true;
  row->Data.IsBackuping = true;
  row->Data.IsExist = false;
  row->Data.IncludeFilterStr = "x";
  row->Data.NodeStatus = "Backuping";
  row->Data.Speed = 77;
  AddItem("/l", "/src");
  EXPECT_EQ(BackupPage().VstBackup.FindRoot("/l")->Children.size(), 1u);
  EXPECT_FALSE(row->Data.IsDesBusy || row->Data.IsBackuping);
  EXPECT_TRUE(row->Data.IsExist);
  EXPECT_EQ(row->Data.IncludeFilterStr, "");
  EXPECT_EQ(row->Data.NodeStatus, "");
  // Speed is the one value set above that a repeated add leaves alone.
  EXPECT_EQ(row->Data.Speed, 77);
  // Under a network root the row is a network item.
  AddNet("PCA00001:/a", true);
  AddItem("PCA00001:/a", "/src");
  EXPECT_EQ(BackupPage().VstBackup.FindRoot("PCA00001:/a")->Children[0]->Data.NodeType, "NetworkBackup");
}

TEST_F(FacesTest, CompletedSpaceRepaintsOnlyWhenTheWholePercentChanges) {
  RepaintCounter counter;
  BackupPage().Observer = &counter;
  AddLocal("/l");
  AddItem("/l", "/src");  // 1000 bytes
  // Adding the root and the item may repaint as well, so counting starts here.
  counter.nodes = 0;
  auto add = [](int64_t n) {
    ui::TBackupItemSetAddCompletedSpaceFace face("/l");
    face.SetBackupPath("/src");
    face.SetAddCompletedSpace(n);
    face.Update();
  };
  // The amounts add up to 5, 9 and then 10 of 1000 bytes. The percentage is a whole number, so it
  // stays 0 until the third call makes it 1.
  add(5);   // 0 %
  add(4);   // 0 %
  EXPECT_EQ(counter.nodes, 0);
  add(1);   // 1 %
  EXPECT_EQ(counter.nodes, 1);
  // The completed size grows on each call, even on those that cause no repaint.
  EXPECT_EQ(ui::TVstBackup::FindChild(BackupPage().VstBackup.FindRoot("/l"), "/src")->Data.CompletedSize, 10);
}

TEST_F(FacesTest, BackUpAllStaysWhileAnyItemRowIsVisible) {
  AddLocal("/l");
  AddNet("PCA00001:/a", true);
  AddItem("/l", "/one");
  AddItem("PCA00001:/a", "/two");
  // Only the root is hidden; the row of /two keeps its own visible flag. That flag is what counts,
  // so the button stays after /one is removed.
  BackupPage().VstBackup.FindRoot("PCA00001:/a")->IsVisible = false;  // hidden by the destination filter
  ui::TBackupItemRemoveFace remove_one("/l");
  remove_one.SetBackupPath("/one");
  remove_one.Update();
  EXPECT_TRUE(BackupPage().Toolbar.BackupAllVisible);
  ui::TBackupItemRemoveFace remove_two("PCA00001:/a");
  remove_two.SetBackupPath("/two");
  remove_two.Update();
  EXPECT_FALSE(BackupPage().Toolbar.BackupAllVisible);
  EXPECT_FALSE(BackupPage().IsShowBackupAll);
}

TEST_F(FacesTest, ToolbarFollowsTheWorkerStartPauseAndStop) {
  AddLocal("/l");
  AddItem("/l", "/src");
  ui::TStartBackupFace().Update();
  // A reference, so the checks after each later face see the current toolbar and not a copy.
  const ui::TBackupToolbar& bar = BackupPage().Toolbar;
  EXPECT_TRUE(bar.BackupStopVisible && bar.BackupStopEnabled);
  EXPECT_FALSE(bar.BackupAllVisible || bar.BackupStartVisible || bar.BackupSelectedEnabled);
  ui::TPauseBackupFace().Update();
  EXPECT_FALSE(bar.BackupStopVisible);
  EXPECT_TRUE(bar.BackupStartVisible);
  // Selected before the stop face runs, so that "back up selected" has a row to act on once the
  // worker has stopped.
  BackupPage().VstBackup.FindRoot("/l")->IsSelected = true;
  ui::TStopBackupFace().Update();
  EXPECT_TRUE(bar.BackupAllVisible);
  EXPECT_TRUE(bar.BackupSelectedEnabled);
}

TEST_F(FacesTest, NextBackupTextCountsMinutesLeftAndZeroWhenOverdue) {
  ui::TVstBackupData d;
  // Times are counted in days, so an hour is 1/24 and a minute 1/1440. The item is due two hours
  // after 1000.0; thirty minutes in, 90 minutes remain, shown as 1.5 hours.
  d.SyncTimeType = 1;  // hours
  d.SyncTimeValue = 2;
  d.LastSyncTime = 1000.0;
  ui::VstBackupUtil::RefreshSyncNode(d, 1000.0 + 30.0 / 1440.0);
  EXPECT_DOUBLE_EQ(d.NextSyncTime, 1000.0 + 2.0 / 24.0);
  EXPECT_EQ(d.NextSyncTimeShow, "After 1.5 Hours");
  // A full day after the last run the item is 22 hours overdue. The remainder is held at zero, not
  // shown as negative, and given in minutes.
  ui::VstBackupUtil::RefreshSyncNode(d, 1001.0);
  EXPECT_EQ(d.NextSyncTimeShow, "After 0 Minutes");
}

// Covers an item under an unknown root, a status for an unknown item under a known root, and
// removal of an unknown root and dialog row. None may create a row or disturb the existing root.
TEST_F(FacesTest, FacesOfAMissingRowDoNothing) {
  AddLocal("/l");
  ui::TBackupItemAddFace item("/missing");
  item.SetBackupPath("/src");
  item.Update();
  ui::TBackupItemSetStatusFace status("/l");
  status.SetBackupPath("/src");
  status.SetBackupItemStatus("Waiting");
  status.Update();
  ui::TDesItemRemoveFace remove("/other");
  remove.Update();
  ui::TFrmLocalDesRemove row("/other");
  row.Update();
  EXPECT_EQ(RootOrder(), Names{"/l"});
  EXPECT_TRUE(BackupPage().VstBackup.FindRoot("/l")->Children.empty());
  EXPECT_FALSE(BackupPage().Toolbar.BackupAllVisible);
}


// ---- what VstBackupUtil shows for a row ----

namespace II = ui::ImageIndex;

// One row state with the text and icon expected for it; the text also labels the trace when a
// check fails.
struct ItemStatusRow {
  bool completed, busy, exist;
  const char* status;
  int32_t analyze;
  int64_t speed;
  const char* text;
  int32_t icon;
};

TEST(BackupRowRules, ItemStatusTextAndIconFollowTheFirstRuleThatHolds) {
  const int64_t kFiveGb = 5LL << 30;  // past 32 bits
  // Rows that break several rules at once prove the precedence. The first is completed, busy and
  // missing, and completed wins; the second is busy and missing, and busy wins. Only then does
  // NodeStatus count, with the file count or speed replacing the plain word when above zero. An
  // empty status reads "Incompleted".
  const ItemStatusRow rows[] = {
      {true, true, false, "Backuping", 0, 0, "Completed", II::kFilecompleted},
      {false, true, false, "Analyzing", 0, 0, "Destination Busy", II::kWaiting},
      {false, false, false, "Waiting", 0, 0, "Not Exist", II::kLoadedError},
      {false, false, true, "Analyzing", 1234567, 0, "Analyzing 1,234,567 Files", II::kAnalyze},
      {false, false, true, "Analyzing", 0, 0, "Analyzing", II::kAnalyze},
      {false, false, true, "Backuping", 0, 0, "Backuping", II::kUpLoading},
      {false, false, true, "Backuping", 0, kFiveGb, "5 GB / S", II::kUpLoading},
      {false, false, true, "", 0, 0, "Incompleted", II::kFileIncompleted},
      {false, false, true, "Waiting", 0, 0, "Waiting", II::kWaiting},
      {false, false, true, "Stopped", 0, 0, "Stopped", II::kFileIncompleted},
  };
  for (const ItemStatusRow& r : rows) {
    ui::TVstBackupData d;
    d.IsCompleted = r.completed;
    d.IsDesBusy = r.busy;
    d.IsExist = r.exist;
    d.NodeStatus = r.status;
    d.AnalyizeCount = r.analyze;
    d.Speed = r.speed;
    SCOPED_TRACE(r.text);
    EXPECT_EQ(ui::VstBackupUtil::getBackupStatus(d), r.text);
    EXPECT_EQ(ui::VstBackupUtil::getBackupStatusIcon(d), r.icon);
  }
}

// Flags and free space of a destination with the expected text and icon. The flags stand in the
// order in which the rules test them.
struct DesStatusRow {
  bool exist, write, lack, online, connected;
  int64_t space;
  const char* text;
  int32_t icon;
};

TEST(BackupRowRules, DestinationStatusTextAndIcon) {
  // The first failing flag decides: the fourth row has all five wrong and reads "Not Exist", and
  // lack of space beats being offline. Free space matters only when no flag fails; 0 is shown,
  // while -1 gives no text and no icon. GB is the largest unit, so 3LL << 40 bytes read as 3072
  // GB.
  const DesStatusRow rows[] = {
      {true, true, false, true, true, 0, "0 B Available", II::kLoaded},
      {true, true, false, true, true, 3LL << 40, "3072 GB Available", II::kLoaded},
      {true, true, false, true, true, -1, "", II::kNoIcon},
      {false, false, true, false, false, 5, "Not Exist", II::kLoadedError},
      {true, false, true, false, false, 5, "Cannot Write", II::kLoadedError},
      {true, true, true, false, false, 5, "Space Insufficient", II::kLoadedError},
      {true, true, false, false, false, 5, "Offline", II::kLoadedError},
      {true, true, false, true, false, -1, "Cannot Connect", II::kLoadedError},
  };
  for (const DesStatusRow& r : rows) {
    ui::TVstBackupData d;
    d.IsExist = r.exist;
    d.IsWrite = r.write;
    d.IsLackSpace = r.lack;
    d.IsOnline = r.online;
    d.IsConnected = r.connected;
    d.AvailableSpace = r.space;
    SCOPED_TRACE(r.text);
    EXPECT_EQ(ui::VstBackupUtil::getDesStatus(d), r.text);
    EXPECT_EQ(ui::VstBackupUtil::getDesStatusIcon(d), r.icon);
  }
}

TEST(BackupRowRules, NextBackupTextOnlyForACompletedIdleAutomaticItem) {
  // The first row meets all three conditions and each later row breaks exactly one. The stored
  // text is always filled in, so an empty result can come only from the rule.
  struct {
    bool auto_sync, backuping, completed, shown;
  } rows[] = {{true, false, true, true},
              {true, true, true, false},
              {true, false, false, false},
              {false, false, true, false}};
  for (const auto& r : rows) {
    ui::TVstBackupData d;
    d.IsAutoSync = r.auto_sync;
    d.IsBackuping = r.backuping;
    d.IsCompleted = r.completed;
    d.NextSyncTimeShow = "After 5 Minutes";
    EXPECT_EQ(ui::VstBackupUtil::getNextBackupText(d), r.shown ? "After 5 Minutes" : "")
        << r.auto_sync << r.backuping << r.completed;
  }
}

TEST_F(FacesTest, PercentageOfAnEmptyItemOrOneCompletedPastItsSizeIsAHundred) {
  AddLocal("/l");
  AddItem("/l", "/src");
  // An empty item counts as 100, which also avoids dividing by zero. 2500 of 1000 is capped at
  // 100, 999 of 1000 is cut to 99 and not rounded up, and the shifted pair gives 33 only if the
  // sizes are handled in 64 bits.
  struct {
    int64_t size, completed;
    int32_t percent;
  } rows[] = {{0, 0, 100}, {1000, 2500, 100}, {1000, 999, 99}, {3LL << 32, 1LL << 32, 33}, {1000, 0, 0}};
  // Taken once before the loop, as space updates change the node in place.
  const ui::TVstBackupData& d = BackupPage().VstBackup.FindRoot("/l")->Children[0]->Data;
  for (const auto& r : rows) {
    ui::TBackupItemSetSpaceInfoFace face("/l");
    face.SetBackupPath("/src");
    face.SetSpaceInfo(1, r.size, r.completed);
    face.Update();
    EXPECT_EQ(d.Percentage, r.percent) << r.size << " " << r.completed;
  }
  // The error becomes a child row of the item, and its zero size follows the same rule as an empty
  // item.
  ui::TBackupItemErrorAddFace error("/l");
  error.SetBackupPath("/src");
  error.SetFilePath("/src/empty");
  error.SetSpaceInfo(0, 0);
  error.SetErrorStatus("Read Error");
  error.Update();
  EXPECT_EQ(BackupPage().VstBackup.FindRoot("/l")->Children[0]->Children[0]->Data.Percentage, 100);
}

TEST_F(FacesTest, CellTextsOfRootItemAndErrorRows) {
  AddLocal("/l");
  AddItem("/l", "/src");
  ui::TBackupNode& root = *BackupPage().VstBackup.FindRoot("/l");
  ui::TBackupNode& item = *root.Children[0];
  // A local root's title doesn't use the third argument, so "Cloud" must not appear in it.
  EXPECT_EQ(ui::VstBackupUtil::getCellText(root, 0, "Cloud"), "Backup to local folder /l");
  // Column 6 is the status column, and a fresh local root with no space reported reads as 0 bytes
  // free.
  EXPECT_EQ(ui::VstBackupUtil::getCellText(root, 6, "Cloud"), "0 B Available");
  EXPECT_TRUE(ui::VstBackupUtil::getIsBold(root));

  // Not yet counted: only name and status.
  item.Data.FileCount = -1;
  for (int c = 1; c < 6; ++c) EXPECT_EQ(ui::VstBackupUtil::getCellText(item, c, ""), "") << c;
  EXPECT_EQ(ui::VstBackupUtil::getCellText(item, 0, ""), "/src");
  EXPECT_EQ(ui::VstBackupUtil::getCellText(item, 6, ""), "Incompleted");

  item.Data.FileCount = 12345;
  EXPECT_EQ(ui::VstBackupUtil::getCellText(item, 2, ""), "12,345");
  // Below 100 the number is shown as it is. At 100 it appears only once IsCompleted is set; until
  // then the cell stays empty.
  struct {
    int32_t percent;
    bool completed;
    const char* text;
  } rows[] = {{42, false, "42 %"}, {100, false, ""}, {100, true, "100 %"}};
  for (const auto& r : rows) {
    item.Data.Percentage = r.percent;
    item.Data.IsCompleted = r.completed;
    EXPECT_EQ(ui::VstBackupUtil::getCellText(item, 5, ""), r.text);
  }
  item.Data.IsEncrypted = true;
  EXPECT_EQ(ui::VstBackupUtil::getCellImage(item, 1), II::kEncrypted);
  // IsCompleted is still true from the last pass of the loop above, hence the completed icon.
  EXPECT_EQ(ui::VstBackupUtil::getCellImage(item, 6), II::kFilecompleted);
  EXPECT_EQ(ui::VstBackupUtil::getStateImage(root), II::Nw::kLocalDes);

  AddNet("PCA00001:/a", false);
  EXPECT_FALSE(ui::VstBackupUtil::getIsBold(*BackupPage().VstBackup.FindRoot("PCA00001:/a")));
  EXPECT_EQ(BackupPage().VstBackup.FindRoot("PCA00001:/a")->Data.MainIcon, II::Nw::kPcOffline);
}

// Breaks separate the hint's rows, so their number reveals an extra or lost row without comparing
// the whole text. Stepping on by one character is enough, as the tag can't overlap itself.
size_t CountBreaks(const std::string& s) {
  size_t n = 0;
  for (size_t at = s.find("<br />"); at != std::string::npos; at = s.find("<br />", at + 1)) ++n;
  return n;
}

// Rebuilds the exact markup of one hint row, so that a search matches label and value as a pair.
std::string Row(const std::string& type, const std::string& value) {
  return "<font color=\"#3568BB\"><b> " + type + " </b></font>: " + value;
}

TEST(BackupRowRules, HintsOfRootsAndItems) {
  ui::TVstBackupData local;
  local.NodeType = ui::BackupNodeType::kLocalDes;
  EXPECT_EQ(ui::VstBackupUtil::getDesHintStr(local), Row("Computer Name", "") + "<br />" + Row("Computer IP", ""));

  ui::TBackupNode root;
  root.Data.ShowName = "Office ( /store )";
  // The item is owned here and not by root.Children; setting Parent by hand is enough, because the
  // hint reaches the destination's name through it.
  auto owned = std::make_unique<ui::TBackupNode>();
  ui::TBackupNode& item = *owned;
  item.Parent = &root;
  item.Data.ShowName = "/src";
  item.Data.NodeType = ui::BackupNodeType::kNetworkBackup;
  std::string plain = ui::VstBackupUtil::getBackupHintStr(item);
  EXPECT_EQ(CountBreaks(plain), 10u);
  EXPECT_NE(plain.find(Row("Destination", "Office ( /store )")), std::string::npos);
  EXPECT_NE(plain.find(Row("Backup immediately when clicking \"Back Up All\"", "No")), std::string::npos);
  EXPECT_EQ(plain.find("Auto Backup Interval"), std::string::npos);

  // Type 2 counts in days, so a value of 3 reads "3 Days".
  item.Data.IsAutoSync = true;
  item.Data.SyncTimeType = 2;
  item.Data.SyncTimeValue = 3;
  item.Data.IsSaveDeleted = true;
  item.Data.SaveDeletedCount = 7;
  item.Data.IsEncrypted = true;
  item.Data.PasswordHint = "pet";
  item.Data.IncludeFilterStr = "*.doc";
  item.Data.ExcludeFilterStr = "*.tmp";
  std::string full = ui::VstBackupUtil::getBackupHintStr(item);
  // Seven more than the plain hint: one each for the interval, the deleted editions and the
  // password hint, and two in front of each filter.
  EXPECT_EQ(CountBreaks(full), 17u);
  EXPECT_NE(full.find(Row("Auto Backup Interval", "3 Days")), std::string::npos);
  EXPECT_NE(full.find(Row("Save Deleted Editions", "7")), std::string::npos);
  // The end is compared as one piece, because the searches above prove that a row is present but
  // not where it stands.
  const std::string tail = Row("Password Hints", "pet") + "<br /><br />" + Row("Include Filter", "") + "*.doc" +
                           "<br /><br />" + Row("Exclude Filter", "") + "*.tmp";
  // Sizes are unsigned, so without this check a shorter hint would wrap the subtraction and make
  // substr throw.
  ASSERT_GE(full.size(), tail.size());
  EXPECT_EQ(full.substr(full.size() - tail.size()), tail);

  // Only an exclude filter: one break of its own after the encryption rows.
  item.Data.IncludeFilterStr.clear();
  std::string exclude_only = ui::VstBackupUtil::getBackupHintStr(item);
  EXPECT_EQ(CountBreaks(exclude_only), 15u);

  item.Parent = nullptr;
  // Row with an empty value is also the start of a filled row; the break added after it proves
  // that the value really is empty.
  EXPECT_NE(ui::VstBackupUtil::getBackupHintStr(item).find(Row("Destination", "") + "<br />"), std::string::npos);
  // A null node means that no row is under the pointer, and a general drop hint is returned.
  EXPECT_EQ(ui::VstBackupUtil::getNodeHintStr(nullptr), "Drag and drop files or folders here from the file manager");
}

}  // namespace
}  // namespace stow::test
