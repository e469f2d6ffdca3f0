// The server's own dialogs (settings, total space) and its variants of the shared ones:
// the backup item dialog that needs a destination, excluded hidden and system files, the
// one-line mask, and the restore target's owner and source.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "core/ini_file.h"
#include "core/app_data.h"
#include "core/settings.h"
#include "core/string_cipher.h"
#include "core/system_integration.h"
#include "network/my_pc_info_api.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "server/widgets/server_main_form.h"
#include "server/widgets/settings_new_window.h"
#include "server/widgets/total_space_dialog.h"
#include "support/test_support.h"
#include "tests/ui/offscreen_app.h"
#include "faces/backup_tree.h"
#include "faces/group_input.h"
#include "ui/widgets/backup_item_dialog.h"
#include "ui/widgets/filter_dialogs.h"
#include "ui/widgets/filter_frame.h"
#include "ui/widgets/restore_target_dialog.h"

namespace stow::server {
namespace {

namespace fs = std::filesystem;

// The counter sits outside the fixture because CountRestart captures nothing. SetUp zeroes it and
// installs CountRestart as the network's restart hook, so within one test it holds the running
// total of restarts asked for by the settings window.
int g_restarts = 0;
void CountRestart() { ++g_restarts; }

// Points the data and config folders at temporary directories through the environment before the
// window is made, so the ini file and the autostart entry the tests look at belong to the test
// alone.
class ServerSettingsWindow : public ::testing::Test {
 protected:
  // The order matters: PcInfo has to exist before its CloudName is written, and the counter and
  // hook are in place before the window is built, so a restart asked for during construction would
  // be counted too.
  void SetUp() override {
    ui::test::OffscreenApp();
    network::CreatePcInfo();
    g_restarts = 0;
    network::SetRestartNetworkHook(&CountRestart);
    window = std::make_unique<TfrmSettingsNewWindow>();
    // Gives the network the name the window has just read, so both start out equal. Without it, an
    // OK with an untouched name could count as a change, and the first case below expects no
    // restart.
    network::PcInfo->CloudName = window->Values().ReadCloudName();
    window->CloudNameChanged = [this](const std::string& name) { shown = name; };
  }
  // The window goes first, while PcInfo is still there, and the hook is withdrawn before PcInfo is
  // freed.
  void TearDown() override {
    window.reset();
    network::SetRestartNetworkHook(nullptr);
    network::FreePcInfo();
  }
  std::string SavedName() {
    core::TIniFile ini(core::MyIniFile::getIniFilePath());
    return ini.ReadString("frmSettingsNew", "edtCloudName", "<none>");
  }

  // The directories are declared before the environment overrides because those take their paths
  // as initial values. Destruction runs the other way round: the variables are restored before the
  // directories go.
  stow::test::TempDir data_dir, config_dir;
  stow::test::ScopedEnv data{"STOWHAVEN_DATA_DIR", data_dir.path()}, config{"XDG_CONFIG_HOME", config_dir.path()};
  std::unique_ptr<TfrmSettingsNewWindow> window;
  // The last name handed to CloudNameChanged. It stays empty until the first call.
  std::string shown;
};

TEST_F(ServerSettingsWindow, OkRestartsTheNetworkOnlyForAChangedNameAndSavesIt) {
  EXPECT_EQ(window->objectName(), "frmSettingsNew");
  EXPECT_EQ(window->windowTitle(), "Settings");
  EXPECT_EQ(window->edtCloudName()->text(), "Rozov Ori");
  EXPECT_TRUE(window->chkRunAppStartup()->isChecked());
  // The rounds build on each other. The unchanged name gives no restart and leaves the key
  // unsaved, the upper-case form brings the total to 1, and typing that same name again leaves it
  // at 1.
  struct Case {
    const char* typed;
    int restarts;  // in total, after this OK
    const char* saved;
  } cases[] = {
      {"Rozov Ori", 0, "<none>"},
      {"ROZOV ORI", 1, "ROZOV ORI"},  // names compare exactly
      {"ROZOV ORI", 1, "ROZOV ORI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Needed in each round, since the OK of the round before hid the window.
    window->ShowSettings();
    window->edtCloudName()->setText(c.typed);
    window->findChild<QPushButton*>("btnOK")->click();
    EXPECT_EQ(g_restarts, c.restarts);
    EXPECT_EQ(network::PcInfo->CloudName.get(), c.typed);
    EXPECT_EQ(SavedName(), c.saved);
    EXPECT_FALSE(window->isVisible());
  }
  EXPECT_EQ(shown, "ROZOV ORI");
}

TEST_F(ServerSettingsWindow, TheSecurityIdIsTypedHiddenAndStoredEnciphered) {
  core::TCloudSafeSettingInfo in_force;
  // The global now points at a local object, so it has to be null again before the test returns.
  // The checks in between are EXPECTs, which do not leave the test early, so the reset at the end
  // is reached.
  core::CloudSafeSettingInfo = &in_force;
  EXPECT_EQ(window->edtCloudIDNum()->echoMode(), QLineEdit::Password);
  window->ShowSettings();
  window->chkIsCloudID()->setChecked(true);
  // Box ticked but no id typed: OK must keep the window open, show the request label and leave the
  // network running as it was.
  window->findChild<QPushButton*>("btnOK")->click();
  EXPECT_TRUE(window->isVisible()) << "an id is required";
  EXPECT_FALSE(window->lbReqCloudIDNum()->isHidden());
  EXPECT_EQ(g_restarts, 0);
  // The window is still open from the refused OK, so the id is typed into it without showing it
  // again.
  window->edtCloudIDNum()->setText("harbour 4711");
  window->findChild<QPushButton*>("btnOK")->click();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(g_restarts, 1);
  EXPECT_EQ(core::ReadCloudID(), "harbour 4711");
  // The raw text of the whole file is searched, so the plain id would be found under any key. The
  // check after it decodes the stored value, which proves that the id was saved and not merely
  // left out.
  const std::string file = stow::test::ReadFile(core::MyIniFile::getIniFilePath());
  EXPECT_EQ(file.find("harbour 4711"), std::string::npos) << file;
  core::TIniFile ini(core::MyIniFile::getIniFilePath());
  EXPECT_EQ(core::MyEncrypt::DecodeStr(ini.ReadString("frmSetting", "edtCloudIDNum", "")), "harbour 4711");
  EXPECT_TRUE(ini.ReadBool("frmSetting", "chkIsCloudID", false));
  core::CloudSafeSettingInfo = nullptr;
}

TEST_F(ServerSettingsWindow, AShortLinkSecretIsRefusedWithItsMessageAndGenerateGivesALongOne) {
  window->ShowSettings();
  // Eleven characters, one below the minimum of 12 that the message names, so this tests the edge
  // of the rule.
  window->edtServerLinkSecret()->setText("quay-sec-22");
  window->findChild<QPushButton*>("btnOK")->click();
  EXPECT_TRUE(window->isVisible()) << "eleven characters are refused";
  EXPECT_FALSE(window->lbServerLinkSecretTooShort()->isHidden());
  EXPECT_TRUE(window->lbServerLinkSecretTooShort()->text().contains("at least 12 characters"));
  // A refused secret must not come into force, not even for the running process.
  EXPECT_EQ(core::ReadServerLinkSecret(), "");
  EXPECT_EQ(g_restarts, 0);
  // Generating replaces the refused text, hides the message and switches the box to readable text.
  // The next ShowSettings must hide the text again, which the end of the test checks.
  window->btnGenerateServerLinkSecret()->click();
  const std::string generated = window->edtServerLinkSecret()->text().toStdString();
  EXPECT_GE(generated.size(), 12u) << generated;
  EXPECT_EQ(window->edtServerLinkSecret()->echoMode(), QLineEdit::Normal) << "shown once, to be typed elsewhere";
  EXPECT_TRUE(window->lbServerLinkSecretTooShort()->isHidden());
  window->findChild<QPushButton*>("btnOK")->click();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(core::ReadServerLinkSecret(), generated);
  EXPECT_EQ(g_restarts, 1);
  window->ShowSettings();
  EXPECT_EQ(window->edtServerLinkSecret()->echoMode(), QLineEdit::Password);
  // The secret in force is held by core and not by this fixture, so it is emptied here to keep it
  // out of later tests.
  core::SetServerLinkSecret("");
}

TEST_F(ServerSettingsWindow, CancelShowsTheValuesInForceAgain) {
  window->ShowSettings();
  window->edtCloudName()->setText("Elsewhere");
  window->chkRunAppStartup()->setChecked(false);
  window->findChild<QPushButton*>("btnCancel")->click();
  // Read without another ShowSettings, so Cancel itself has to put the old values back into the
  // boxes.
  EXPECT_EQ(window->edtCloudName()->text(), "Rozov Ori");
  EXPECT_TRUE(window->chkRunAppStartup()->isChecked());
  EXPECT_EQ(g_restarts, 0);
}

TEST_F(ServerSettingsWindow, UntickingRunAtStartRemovesTheAutostartEntry) {
  const std::string entry = config_dir.Sub("autostart/" + core::Settings().program_name + ".desktop");
  fs::create_directories(config_dir.Sub("autostart"));
  // The planted entry has no Exec line. Finding "Exec=" at the end therefore shows that the window
  // wrote a new entry of its own when the box was ticked again.
  stow::test::WriteFile(entry, "[Desktop Entry]\n");
  window->ShowSettings();
  window->chkRunAppStartup()->setChecked(false);
  window->findChild<QPushButton*>("btnOK")->click();
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(window->Values().IsAutoRun);
  window->ShowSettings();
  window->chkRunAppStartup()->setChecked(true);
  window->findChild<QPushButton*>("btnOK")->click();
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_NE(stow::test::ReadFile(entry).find("Exec="), std::string::npos);
}

// The box shows whether the autostart entry is there: a fresh server makes it (running at
// start is the default), and one removed by hand reads as unticked, also at the next start.
TEST_F(ServerSettingsWindow, RunAtStartBoxAgreesWithTheAutostartEntry) {
  const std::string entry = config_dir.Sub("autostart/" + core::Settings().program_name + ".desktop");
  window->ShowSettings();
  EXPECT_TRUE(window->chkRunAppStartup()->isChecked());
  EXPECT_TRUE(fs::exists(entry));
  // Hidden directly, without OK or Cancel, so that no button handler touches the entry before it
  // is removed by hand.
  window->hide();
  fs::remove(entry);
  window->ShowSettings();
  EXPECT_FALSE(window->chkRunAppStartup()->isChecked());
  // A second window stands for the next start: it reads the same folders afresh. It is built
  // before the old one is destroyed, so both exist for a moment.
  window = std::make_unique<TfrmSettingsNewWindow>();
  window->ShowSettings();
  EXPECT_FALSE(window->chkRunAppStartup()->isChecked());
  EXPECT_FALSE(fs::exists(entry)) << "only a first start makes it";
}

// A screen reader names every box of the window.
TEST_F(ServerSettingsWindow, EveryTextBoxHasAnAccessibleName) {
  // Walks the boxes found in the window instead of a fixed list, so a box added later without an
  // accessible name fails here and is reported by its object name.
  for (QLineEdit* box : window->findChildren<QLineEdit*>())
    EXPECT_FALSE(box->accessibleName().isEmpty()) << box->objectName().toStdString();
  EXPECT_EQ(window->edtCloudIDNum()->accessibleName(), "Security ID");
  EXPECT_EQ(window->edtServerLinkSecret()->accessibleName(), "Server link secret");
}

TEST(ServerTotalSpace, ShowsWholeMegabytesOrGigabytesAndCancelGivesMinusOne) {
  ui::test::OffscreenApp();
  TfmTotalSpaceWindow dialog;
  EXPECT_EQ(dialog.windowTitle(), "Total Backup Space Settings");
  struct Case {
    // The unit changes above 1 GB, not at it: 1073741824 / 1048576 gives "1024" MB, while
    // 10737418240 gives "10" GB. Zero is shown as "0" MB.
    int64_t last;
    const char* value;
    const char* unit;
  } cases[] = {{1073741824, "1024", "MB"}, {10737418240, "10", "GB"}, {0, "0", "MB"}};
  for (const Case& c : cases) {
    QString value, unit;
    // Stands in for the modal loop. The fields are read inside it because that is when a user
    // would see them, and returning Rejected plays the cancel. The -1 keeps a cancel apart from 0,
    // which is itself one of the totals passed in.
    dialog.RunModal = [&](QDialog&) {
      value = dialog.edtTotalValue()->text();
      unit = dialog.cbbType()->currentText();
      return int(QDialog::Rejected);
    };
    EXPECT_EQ(dialog.ReadTotalSpace(c.last), -1) << c.last;
    EXPECT_EQ(value, c.value) << c.last;
    EXPECT_EQ(unit, c.unit) << c.last;
  }
}

// The shared dialogs in the server's variant.
class ServerDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::test::OffscreenApp();
    // Comes before any dialog is made, because the tests expect the server's rules and texts from
    // the dialogs.
    InstallServerVariants();
    ui::BackupPage().Reset();
    fs::create_directories(dir.Sub("drive/A"));
    stow::test::WriteFile(dir.Sub("drive/A/a.txt"), "x");
    // One unticked destination in the page's model. The dialog takes it over in RefreshDesLists,
    // and TickDestination then finds it as row 0.
    ui::BackupPage().vstLocalDes.Rows.push_back({{dir.Sub("store"), 0, 1 << 20}, ui::TCheckState::kUnchecked});
  }
  // The backup page's state is shared by the whole process, so it is reset after each test as well
  // as before it.
  void TearDown() override { ui::BackupPage().Reset(); }
  // Builds the dialog with a one-folder source list, and collects warnings in a vector instead of
  // showing message boxes, which would block the test. Both lambdas use the fixture, so the dialog
  // must not outlive it.
  std::unique_ptr<ui::TfrmSelectBackupItem> Make() {
    auto d = std::make_unique<ui::TfrmSelectBackupItem>(dir.Sub("MyConfig.dat"),
                                                        [this] { return std::vector<std::string>{dir.Sub("drive")}; });
    d->Warn = [this](const std::string& w) { warnings.push_back(w); };
    return d;
  }
  // Call RefreshDesLists first: without a row in the list, topLevelItem(0) is null.
  void TickDestination(ui::TfrmSelectBackupItem& d, bool on) {
    auto* list = d.findChild<QTreeWidget*>("vstLocalDes");
    list->topLevelItem(0)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
  }

  stow::test::TempDir dir;
  std::vector<std::string> warnings;
};

TEST_F(ServerDialogs, BackupItemOkNeedsASourceAndADestinationCheckedInOrder) {
  auto d = Make();
  d->PrepareAddItem({}, {});
  d->RefreshDesLists();
  auto* ok = d->findChild<QPushButton*>("btnOK");
  auto* tabs = d->findChild<QTabWidget*>("PcMain");
  EXPECT_FALSE(ok->isEnabled());
  d->TickSourcePath(dir.Sub("drive/A/a.txt"));
  EXPECT_FALSE(ok->isEnabled()) << "a source without a destination";
  TickDestination(*d, true);
  EXPECT_TRUE(ok->isEnabled());
  TickDestination(*d, false);
  EXPECT_FALSE(ok->isEnabled());

  // The checks themselves: source, then destination, then the password.
  struct Case {
    // The cases pin the order of the checks. The first lacks both source and destination and must
    // name the source; the second lacks the destination and the password and must name the
    // destination. A null warning means the input is accepted.
    bool source, des, encrypt;
    const char* warning;
    const char* page;
  } cases[] = {
      {false, false, false, "Please select backup Source.", "TsSelectFile"},
      {true, false, true, "Please select backup Destination.", "tsSelectDes"},
      {true, true, true, "Please Input Password.", "TsGenernal"},
      {true, true, false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning ? c.warning : "accepted");
    warnings.clear();
    // One dialog serves all rounds, so this must also drop earlier ticks: the first case expects
    // the source warning although a.txt was ticked above.
    d->PrepareAddItem({}, {});
    d->RefreshDesLists();
    // Clears the result of the round before, so an Accepted seen below can come only from this
    // OkClicked.
    d->setResult(QDialog::Rejected);
    if (c.source) d->TickSourcePath(dir.Sub("drive/A/a.txt"));
    TickDestination(*d, c.des);
    d->findChild<QCheckBox*>("chkIsEncrypt")->setChecked(c.encrypt);
    // Starts on the first page, so the page found afterwards is the one that the failed check
    // turned to.
    tabs->setCurrentIndex(0);
    // Called directly because the button is disabled while the source or destination is missing,
    // and a click on it would do nothing.
    d->OkClicked();
    if (c.warning) {
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
      EXPECT_EQ(tabs->currentWidget()->objectName(), c.page);
      EXPECT_EQ(d->result(), QDialog::Rejected);
    } else {
      EXPECT_TRUE(warnings.empty());
      EXPECT_EQ(d->result(), QDialog::Accepted);
    }
  }
}

TEST_F(ServerDialogs, ANewItemExcludesHiddenAndSystemFiles) {
  auto d = Make();
  d->PrepareAddItem({}, {});
  auto config = d->getBackupConfigInfo();
  std::vector<std::string> excluded, included;
  for (const auto& f : config->ExcludeFilterList) excluded.push_back(f->FilterType);
  for (const auto& f : config->IncludeFilterList) included.push_back(f->FilterType);
  // Sorted because the test cares which rules are there, not in what order they were added.
  std::sort(excluded.begin(), excluded.end());
  EXPECT_EQ(excluded, (std::vector<std::string>{"HiddenFile", "SystemFile"}));
  EXPECT_TRUE(included.empty());
  QStringList rows;
  // The same rules as the user reads them: the list must show the readable names, not the type
  // names held in the config.
  auto* list = d->findChild<ui::TFrameFilter*>("FrameExclude")->LvMask;
  for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
  rows.sort();
  EXPECT_EQ(rows, (QStringList{"Hidden Files", "System Files"}));
}

TEST_F(ServerDialogs, ARepeatedMaskReplacesTheEqualRule) {
  ui::TFrameFilter frame;
  frame.SetIsInclude(false);
  frame.SetDefaultStatus();
  // The mask dialog is shared and keeps its text between uses, so the default "*.doc" is checked
  // before the loop types anything.
  ui::TFrmEnterMask* mask = ui::FrmEnterMask();
  ASSERT_NE(mask->Edit(), nullptr);
  EXPECT_EQ(mask->Edit()->text(), "*.doc");
  EXPECT_EQ(mask->Memo(), nullptr);
  const auto saved = ui::TFrameFilter::RunDialog;
  // RunDialog is a static member, so the replacement reaches other frames too. The old one is
  // saved above and put back after the loop.
  ui::TFrameFilter::RunDialog = [](QDialog&) { return int(QDialog::Accepted); };
  // The third mask repeats the first. Plain appending would leave two "*.tmp" rules; replacing the
  // equal one leaves one of each.
  for (const char* typed : {"*.tmp", "*.log", "*.tmp"}) {
    mask->Edit()->setText(typed);
    frame.AddMasks();
  }
  ui::TFrameFilter::RunDialog = saved;
  int tmp = 0, log = 0;
  for (const auto& f : frame.getFilterList()) {
    tmp += f->FilterStr == "*.tmp";
    log += f->FilterStr == "*.log";
  }
  EXPECT_EQ(tmp, 1);
  EXPECT_EQ(log, 1);
  // The box keeps the last mask for the next use.
  EXPECT_EQ(mask->getMaskStr(), "*.tmp");
}

TEST_F(ServerDialogs, RestoreTargetShowsOwnerSourceAndIcon) {
  ui::TfrmSelectRestore d;
  // Fixed answers for the mounts and the home folder, so the result does not depend on the machine
  // that runs the test.
  d.MountSource = [] { return std::vector<ui::TMountInfo>{}; };
  d.HomeSource = [] { return std::string("/home/u"); };
  ui::TShowResotreParams p;
  p.RestorePath = "/src/report.txt";
  p.OwnerPcName = "office-pc";
  p.RestoreFromName = "hub";
  p.IsFile = true;
  d.LoadParams(p, {});
  ASSERT_NE(d.getOwnerLabel(), nullptr);
  EXPECT_EQ(d.getOwnerLabel()->objectName(), "lbOwner");
  EXPECT_EQ(d.getOwnerLabel()->text(), "office-pc");
  EXPECT_EQ(d.getRestoreFromLabel()->objectName(), "lbRestoreFrom");
  EXPECT_EQ(d.getRestoreFromLabel()->text(), "hub");
  EXPECT_EQ(d.getIconLabel()->objectName(), "igShow");
  // The test does not create /src/report.txt, so an icon has to appear even for a file that is not
  // on this computer.
  EXPECT_FALSE(d.getIconLabel()->pixmap().isNull());
}

TEST(ServerGroupSignup, TheTwoEmailWarningsLackTheFinalPeriod) {
  struct Case {
    const char* email;
    const char* client;
    const char* server;
  } cases[] = {{"", "Please input email adress.", "Please input email adress"},
               {"nobody", "Email address is invalid.", "Email address is invalid"}};
  for (const Case& c : cases) {
    // Leaving out the last argument gives the client's wording; passing false gives the server's,
    // without the final period. The group name and passwords are filled in so that the email is
    // the only thing to complain about.
    EXPECT_EQ(ui::SignupGroupInputWarning("g", c.email, "p", "p"), c.client);
    EXPECT_EQ(ui::SignupGroupInputWarning("g", c.email, "p", "p", false), c.server);
  }
  EXPECT_EQ(ui::SignupGroupInputWarning("g", "a@b.org", "", ""), "Please input Password");
}

}  // namespace
}  // namespace stow::server
