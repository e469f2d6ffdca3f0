// The destination filter dialog: accepted ticks, Cancel, the face hook and the settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QToolButton>
#include <QTreeWidget>

#include <cstdlib>
#include <memory>

#include "core/ini_file.h"
#include "support/test_support.h"
#include "tests/ui/offscreen_app.h"
#include "faces/backup_faces.h"
#include "ui/widgets/des_filter_dialog.h"

namespace stow::ui {
namespace {

void EnsureApp() { test::OffscreenApp(); }

// Reads the ticks from the shared page rows, not from the dialog's list, so a match shows that a
// click in the dialog reached the data.
std::vector<bool> Ticks() {
  std::vector<bool> out;
  for (const auto& r : BackupPage().vstGroupPc.Rows) out.push_back(r.Check == TCheckState::kChecked);
  return out;
}

class SendPcFilterDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    BackupPage().Reset();
    auto& rows = BackupPage().vstGroupPc.Rows;
    // Both pc1 rows are online and the pc2 row is offline, so selecting the online ones must give
    // true, true, false.
    rows.push_back({{"pc1:/a", "pc1", "/a", true, 1}, TCheckState::kUnchecked});
    rows.push_back({{"pc1:/b", "pc1", "/b", true, 1}, TCheckState::kUnchecked});
    rows.push_back({{"pc2:/c", "pc2", "/c", false, 0}, TCheckState::kUnchecked});
    // Dialogs built on this same path within a test share their saved settings, which is how a
    // restart is played.
    ini = dir.Sub("MyConfig.dat");
  }
  void TearDown() override { BackupPage().Reset(); }

  void Click(QWidget* d, const char* name) {
    auto* b = d->findChild<QToolButton*>(name);
    ASSERT_NE(b, nullptr) << name;
    b->click();
  }

  stow::test::TempDir dir;
  std::string ini;
};

TEST_F(SendPcFilterDialog, CancelRestoresTheTicksOfTheLastOk) {
  TfrmSendPcFilter d(ini);
  Click(&d, "tbtnSelectOnline");
  EXPECT_EQ(Ticks(), (std::vector<bool>{true, true, false}));
  d.OkClicked();
  EXPECT_EQ(d.getSelectItemList(), (std::vector<std::string>{"pc1:/a", "pc1:/b"}));

  Click(&d, "tbtnRemoveAll");
  auto* list = d.findChild<QTreeWidget*>("vstGroupPc");
  list->topLevelItem(2)->setCheckState(0, Qt::Checked);  // a click on the box
  EXPECT_EQ(Ticks(), (std::vector<bool>{false, false, true}));
  // Cancel has to undo two kinds of change since OK, the button's clearing and the tick made by
  // hand, both in the page rows and in the visible list.
  d.CancelClicked();
  EXPECT_EQ(Ticks(), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(list->topLevelItem(0)->checkState(0), Qt::Checked);
  EXPECT_EQ(list->topLevelItem(2)->checkState(0), Qt::Unchecked);
  EXPECT_EQ(d.getSelectItemList(), (std::vector<std::string>{"pc1:/a", "pc1:/b"}));

  Click(&d, "tbtnSelectAll");
  EXPECT_EQ(Ticks(), (std::vector<bool>{true, true, true}));
}

TEST_F(SendPcFilterDialog, ChoiceSurvivesARestartAndTicksARowAddedAgain) {
  {
    TfrmSendPcFilter d(ini);
    Click(&d, "tbtnSelectAll");
    d.OkClicked();
    Click(&d, "tbtnRemoveAll");
    // The tick is set in the page row directly; OK takes its choice from there.
    BackupPage().vstGroupPc.Rows[2].Check = TCheckState::kChecked;
    d.OkClicked();  // the shorter list replaces the longer one
  }
  core::TIniFile file(ini);
  EXPECT_EQ(file.ReadInteger("frmSendPcFilter", "vstGroupPc.Count", -1), 1);
  EXPECT_EQ(file.ReadString("frmSendPcFilter", "vstGroupPc.0", ""), "pc2:/c");
  // The first OK saved three entries, 0 to 2. A right count alone would not show that the surplus
  // ones were removed from the file.
  EXPECT_FALSE(file.ValueExists("frmSendPcFilter", "vstGroupPc.1"));

  // With the rows gone, the new dialog can know the earlier choice only from the settings file.
  BackupPage().Reset();
  {
    TfrmSendPcFilter d(ini);
    EXPECT_TRUE(d.getIsChecked("PC2:/c"));  // letter case ignored
    EXPECT_FALSE(d.getIsChecked("pc1:/a"));
    auto add = std::make_unique<TFrmBackupPcFilterAdd>("pc2:/c");
    add->SetPcName("pc2");
    add->SetDirectory("/c");
    // Adding the row asks the dialog through the page's hook whether this destination was chosen,
    // so the row starts ticked without a click.
    add->Update();
    // Stops the test before Rows[0] is read from an empty list.
    ASSERT_EQ(BackupPage().vstGroupPc.Rows.size(), 1u);
    EXPECT_EQ(BackupPage().vstGroupPc.Rows[0].Check, TCheckState::kChecked);
  }
  EXPECT_FALSE(BackupPage().Hooks.SendPcFilterIsChecked);  // the hook goes with the dialog
}

TEST_F(SendPcFilterDialog, ATickAfterFacesMovedRowsLandsOnTheClickedDestination) {
  TfrmSendPcFilter d(ini);
  auto* list = d.findChild<QTreeWidget*>("vstGroupPc");
  ASSERT_EQ(list->topLevelItem(2)->text(0), "pc2");
  // pc1 goes offline: its rows move to the end while the list still shows the old order.
  auto offline = std::make_unique<TFrmBackupPcFilterIsOnline>("pc1");
  offline->SetIsOnline(false);
  offline->Update();
  ASSERT_EQ(BackupPage().vstGroupPc.Rows[0].Data.DesItemID, "pc2:/c");
  ASSERT_EQ(BackupPage().vstGroupPc.Rows[2].Data.DesItemID, "pc1:/b");
  // List place 2 still shows pc2:/c, whose row is now Rows[0], while Rows[2] holds pc1:/b. The
  // tick must therefore find its row by destination id; going by position would tick pc1:/b.
  list->topLevelItem(2)->setCheckState(0, Qt::Checked);
  EXPECT_EQ(Ticks(), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(BackupPage().vstGroupPc.Rows[2].Check, TCheckState::kUnchecked)
      << "the row that moved into the clicked place must stay clear";
}

}  // namespace
}  // namespace stow::ui
