// The backup page faces on their own: where destination roots and dialog rows go, how
// they move when a computer goes online or offline, and what the item faces store.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/date_time.h"
#include "ui/model/backup_faces.h"
#include "ui/model/backup_tree.h"

namespace stow::test {
namespace {

using Names = std::vector<std::string>;
using ui::BackupPage;

void AddLocal(const std::string& id) {
  ui::TDesItemAddLocalFace face(id);
  face.Update();
}

void AddNet(const std::string& id, bool online) {
  ui::TDesItemAddNetworkFace face(id);
  face.SetIsOnline(online);
  face.SetPcName("name of " + id);
  face.Update();
}

void AddItem(const std::string& des, const std::string& path) {
  ui::TBackupItemAddFace face(des);
  face.SetBackupPath(path);
  face.SetSpaceInfo(2, 1000, 0);
  face.Update();
}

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

template <class TList>
Names RowOrder(const TList& list) {
  Names out;
  for (const auto& r : list.Rows) out.push_back(r.Data.DesItemID);
  return out;
}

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
    BackupPage().Hooks = {};
    BackupPage().Observer = nullptr;
  }
};

TEST_F(FacesTest, LocalRootsComeFirstInTheOrderAdded) {
  AddNet("PCA00001:/s", true);
  AddNet("PCB00001:/s", false);
  AddLocal("/l1");
  AddLocal("/l2");
  EXPECT_EQ(RootOrder(), (Names{"/l1", "/l2", "PCA00001:/s", "PCB00001:/s"}));
  // Adding again neither moves nor duplicates it.
  AddLocal("/l1");
  EXPECT_EQ(RootOrder().size(), 4u);
}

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
      BackupPage().VstBackup.MoveRoot(root, BackupPage().VstBackup.Roots().size());
    }
    SetPcOnline(c.pc, c.online);
    EXPECT_EQ(RootOrder(), c.order);
    for (const auto& r : BackupPage().VstBackup.Roots()) {
      if (r->Data.ItemID.rfind(c.pc, 0) == 0) {
        EXPECT_EQ(r->Data.IsOnline, c.online);
        EXPECT_EQ(r->Data.MainIcon, c.online ? 1 : 0);
      }
    }
  }
}

TEST_F(FacesTest, DestinationFilterDecidesNetworkRootVisibility) {
  BackupPage().Hooks.BackupPcIsShow = [](const ui::TBackupNode& n) { return n.Data.IsOnline; };
  AddLocal("/l");
  AddNet("PCA00001:/a", false);
  EXPECT_TRUE(BackupPage().VstBackup.FindRoot("/l")->IsVisible);
  EXPECT_FALSE(BackupPage().VstBackup.FindRoot("PCA00001:/a")->IsVisible);
  SetPcOnline("PCA00001", true);
  EXPECT_TRUE(BackupPage().VstBackup.FindRoot("PCA00001:/a")->IsVisible);
}

TEST_F(FacesTest, DialogRowsGoByComputerThenOnlineStateAndMoveWhenItChanges) {
  auto add = [](const std::string& id, bool online) {
    ui::TFrmNetworkDesAdd row(id);
    row.SetIsOnline(online);
    row.Update();
    ui::TFrmBackupPcFilterAdd filter(id);
    filter.SetIsOnline(online);
    filter.Update();
  };
  BackupPage().Hooks.SendPcFilterIsChecked = [](const std::string& id) { return id == "PCB00001:/a"; };
  add("PCA00001:/a", false);
  add("PCB00001:/a", true);   // online, none online yet: first
  add("PCC00001:/a", false);  // offline: last
  add("PCA00001:/b", true);   // with its computer
  const Names expected{"PCB00001:/a", "PCA00001:/a", "PCA00001:/b", "PCC00001:/a"};
  EXPECT_EQ(RowOrder(BackupPage().vstNetworkDes), expected);
  EXPECT_EQ(RowOrder(BackupPage().vstGroupPc), expected);
  EXPECT_EQ(BackupPage().vstGroupPc.Rows[0].Check, ui::TCheckState::kChecked);
  EXPECT_EQ(BackupPage().vstGroupPc.Rows[1].Check, ui::TCheckState::kUnchecked);

  ui::TFrmNetworkDesIsOnline online("PCC00001");
  online.SetIsOnline(true);
  online.Update();
  ui::TFrmBackupPcFilterIsOnline offline("PCB00001");
  offline.SetIsOnline(false);
  offline.Update();
  EXPECT_EQ(RowOrder(BackupPage().vstNetworkDes), (Names{"PCB00001:/a", "PCA00001:/a", "PCA00001:/b", "PCC00001:/a"}));
  EXPECT_TRUE(BackupPage().vstNetworkDes.Rows[3].Data.IsOnline);
  EXPECT_EQ(RowOrder(BackupPage().vstGroupPc), (Names{"PCA00001:/a", "PCA00001:/b", "PCC00001:/a", "PCB00001:/a"}));
  EXPECT_EQ(BackupPage().vstGroupPc.Rows[3].Data.MainIcon, 0);
}

TEST_F(FacesTest, AddingAnExistingItemAgainResetsItsRunStateButKeepsSpeed) {
  AddLocal("/l");
  AddItem("/l", "/src");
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
  counter.nodes = 0;
  auto add = [](int64_t n) {
    ui::TBackupItemSetAddCompletedSpaceFace face("/l");
    face.SetBackupPath("/src");
    face.SetAddCompletedSpace(n);
    face.Update();
  };
  add(5);   // 0 %
  add(4);   // 0 %
  EXPECT_EQ(counter.nodes, 0);
  add(1);   // 1 %
  EXPECT_EQ(counter.nodes, 1);
  EXPECT_EQ(ui::TVstBackup::FindChild(BackupPage().VstBackup.FindRoot("/l"), "/src")->Data.CompletedSize, 10);
}

TEST_F(FacesTest, BackUpAllStaysWhileAnyItemRowIsVisible) {
  AddLocal("/l");
  AddNet("PCA00001:/a", true);
  AddItem("/l", "/one");
  AddItem("PCA00001:/a", "/two");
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
  const ui::TBackupToolbar& bar = BackupPage().Toolbar;
  EXPECT_TRUE(bar.BackupStopVisible && bar.BackupStopEnabled);
  EXPECT_FALSE(bar.BackupAllVisible || bar.BackupStartVisible || bar.BackupSelectedEnabled);
  ui::TPauseBackupFace().Update();
  EXPECT_FALSE(bar.BackupStopVisible);
  EXPECT_TRUE(bar.BackupStartVisible);
  BackupPage().VstBackup.FindRoot("/l")->IsSelected = true;
  ui::TStopBackupFace().Update();
  EXPECT_TRUE(bar.BackupAllVisible);
  EXPECT_TRUE(bar.BackupSelectedEnabled);
}

TEST_F(FacesTest, NextBackupTextCountsMinutesLeftAndZeroWhenOverdue) {
  ui::TVstBackupData d;
  d.SyncTimeType = 1;  // hours
  d.SyncTimeValue = 2;
  d.LastSyncTime = 1000.0;
  ui::VstBackupUtil::RefreshSyncNode(d, 1000.0 + 30.0 / 1440.0);
  EXPECT_DOUBLE_EQ(d.NextSyncTime, 1000.0 + 2.0 / 24.0);
  EXPECT_EQ(d.NextSyncTimeShow, "After 1.5 Hours");
  ui::VstBackupUtil::RefreshSyncNode(d, 1001.0);
  EXPECT_EQ(d.NextSyncTimeShow, "After 0 Minutes");
}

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

}  // namespace
}  // namespace stow::test
