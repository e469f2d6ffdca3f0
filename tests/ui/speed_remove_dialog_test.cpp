// The speed limit and removal confirmation dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/ui/offscreen_app.h"
#include "faces/account_settings.h"
#include "ui/widgets/remove_item_dialog.h"
#include "ui/widgets/speed_limit_dialog.h"

namespace stow::ui {
namespace {

// Qt needs an application object before the first widget is built, so each test calls this first.
void EnsureApp() { test::OffscreenApp(); }

TEST(SpeedLimitDialog, LoadsTheLimitKeepsTheUnitForABadTypeAndReadsNoNumberAsZero) {
  EnsureApp();
  TfrmBackupSpeedLimit d;
  auto* edit = d.findChild<QLineEdit*>("edtSpeed");
  auto* unit = d.findChild<QComboBox*>("cbbSpeedType");
  ASSERT_TRUE(edit && unit);
  EXPECT_FALSE(d.getIsLimit());
  EXPECT_FALSE(edit->isEnabled());

  // 5000000000 is past the largest 32-bit value (4294967295), so reading it back shows the limit
  // keeps 64 bits through the dialog.
  d.LoadLimit(true, 5000000000LL, 1);
  EXPECT_TRUE(d.getIsLimit());
  EXPECT_TRUE(edit->isEnabled());
  EXPECT_EQ(d.getSpeedType(), 1);
  EXPECT_EQ(d.getSpeedValue(), 5000000000LL);

  d.LoadLimit(false, 7, 5);
  EXPECT_EQ(d.getSpeedType(), 1);  // 5 is no entry: the list keeps its own
  EXPECT_FALSE(d.getIsLimit());
  EXPECT_FALSE(unit->isEnabled());
  // Ticking the button itself, not calling LoadLimit, shows that the unit list follows the button.
  d.findChild<QRadioButton*>("rbLimit")->setChecked(true);
  EXPECT_TRUE(unit->isEnabled());

  // With no validator the field may hold text that is no number.
  edit->setValidator(nullptr);
  edit->setText("fast");
  EXPECT_EQ(d.getSpeedValue(), 0);
}

// With the limit on, "0" and an empty field are refused and "1" is the lowest value to pass; with
// it off, "0" passes because the value does not count.
TEST(SpeedLimitDialog, OkRefusesALimitBelowOneWithAWarning) {
  EnsureApp();
  TfrmBackupSpeedLimit d;
  std::vector<std::string> warned;
  d.Warn = [&](const std::string& text) { warned.push_back(text); };
  auto* ok = d.findChild<QPushButton*>("btnOK");
  const struct {
    bool limit;
    const char* text;
    bool accepted;
  } cases[] = {{true, "0", false}, {true, "", false}, {true, "1", true}, {false, "0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    warned.clear();
    d.LoadLimit(c.limit, 0, 0);
    d.findChild<QLineEdit*>("edtSpeed")->setText(c.text);
    d.show();
    ok->click();
    EXPECT_EQ(d.isVisible(), !c.accepted);
    EXPECT_EQ(d.result() == QDialog::Accepted, c.accepted);
    EXPECT_EQ(warned, c.accepted ? std::vector<std::string>{} : std::vector<std::string>{SpeedLimitCheck::kMessage});
    d.hide();
    // One dialog serves all the cases: the Accepted left by the third would otherwise let the
    // fourth pass unearned.
    d.setResult(QDialog::Rejected);
  }
}

TEST(RemoveDialog, AlsoDeleteIsTickedEveryTimeItOpens) {
  EnsureApp();
  TfrmBackupDelete d;
  auto* box = d.findChild<QCheckBox*>("ChkIsDelete");
  ASSERT_NE(box, nullptr);
  d.PrepareShow();
  EXPECT_TRUE(d.getIsDelete());
  // Unticking before the second PrepareShow shows that the box is set afresh and the last choice
  // is not kept.
  box->setChecked(false);
  EXPECT_FALSE(d.getIsDelete());
  d.PrepareShow();
  EXPECT_TRUE(d.getIsDelete());
}

}  // namespace
}  // namespace stow::ui
