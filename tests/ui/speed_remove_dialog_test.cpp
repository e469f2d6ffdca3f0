// The speed limit and removal confirmation dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include <cstdlib>

#include "tests/ui/offscreen_app.h"
#include "ui/widgets/remove_item_dialog.h"
#include "ui/widgets/speed_limit_dialog.h"

namespace stow::ui {
namespace {

void EnsureApp() { test::OffscreenApp(); }

TEST(SpeedLimitDialog, LoadsTheLimitKeepsTheUnitForABadTypeAndReadsNoNumberAsZero) {
  EnsureApp();
  TfrmBackupSpeedLimit d;
  auto* edit = d.findChild<QLineEdit*>("edtSpeed");
  auto* unit = d.findChild<QComboBox*>("cbbSpeedType");
  ASSERT_TRUE(edit && unit);
  EXPECT_FALSE(d.getIsLimit());
  EXPECT_FALSE(edit->isEnabled());

  d.LoadLimit(true, 5000000000LL, 1);
  EXPECT_TRUE(d.getIsLimit());
  EXPECT_TRUE(edit->isEnabled());
  EXPECT_EQ(d.getSpeedType(), 1);
  EXPECT_EQ(d.getSpeedValue(), 5000000000LL);

  d.LoadLimit(false, 7, 5);
  EXPECT_EQ(d.getSpeedType(), 1);  // 5 is no entry: the list keeps its own
  EXPECT_FALSE(d.getIsLimit());
  EXPECT_FALSE(unit->isEnabled());
  d.findChild<QRadioButton*>("rbLimit")->setChecked(true);
  EXPECT_TRUE(unit->isEnabled());

  edit->setValidator(nullptr);
  edit->setText("fast");
  EXPECT_EQ(d.getSpeedValue(), 0);
}

TEST(RemoveDialog, AlsoDeleteIsTickedEveryTimeItOpens) {
  EnsureApp();
  TfrmBackupDelete d;
  auto* box = d.findChild<QCheckBox*>("ChkIsDelete");
  ASSERT_NE(box, nullptr);
  d.PrepareShow();
  EXPECT_TRUE(d.getIsDelete());
  box->setChecked(false);
  EXPECT_FALSE(d.getIsDelete());
  d.PrepareShow();
  EXPECT_TRUE(d.getIsDelete());
}

}  // namespace
}  // namespace stow::ui
