// The settings window: the checks before Apply, what Apply calls, the start-up load and
// first apply, the share list through its queued faces, and the section it writes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/app_data.h"
#include "core/security_proof.h"
#include "core/change_queue.h"
#include "core/ini_file.h"
#include "core/main_thread.h"
#include "core/string_cipher.h"
#include "core/system_integration.h"
#include "network/my_pc_info_api.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "support/test_support.h"
#include "tests/ui/offscreen_app.h"
#include "faces/main_faces.h"
#include "faces/network_faces.h"
#include "faces/network_view.h"
#include "faces/setting_form.h"
#include "faces/share_path_faces.h"
#include "ui/widgets/qt_dispatcher.h"
#include "ui/widgets/setting_window.h"

namespace stow::ui {
namespace {

using namespace std::chrono_literals;

// Records every call that changes something; reads answer from its fields.
class RecorderEngine : public TSettingEngine {
 public:
  // The starting record. The fixture copies the same values into the view, so an Apply sees as
  // changed only what a test edits.
  TSettingPcRecord Pc{"PCID0001", "desk", "127.0.0.1", "9000", "9001"};
  core::TCloudSafeSettingInfo Safe;
  TSettingNetworkMode Mode;
  std::vector<std::string> CloudPaths;
  core::THintSettingInfo Hint;
  core::TApplicationSettingInfo App;
  // One answer for both the plain and the admin attempt, so setting it to false makes both fail.
  bool StartupWorks = true;
  // Holds the record, network, shared folder and autostart commands. The security, hint and
  // application settings just land in their fields and restarts are counted apart, so an empty
  // list does not mean that nothing was stored.
  std::vector<std::string> Calls;
  int Restarts = 0;

  TSettingPcRecord ReadPcInfo() override { return Pc; }
  // The new record replaces the old one after being noted, so a second Apply compares with the
  // values just set.
  void SetPcItem(const TSettingPcRecord& p) override {
    Calls.push_back("SetPcItem " + p.PcName + " " + p.LanPort + " " + p.InternetPort);
    Pc = p;
  }
  core::TCloudSafeSettingInfo ReadCloudSafe() override { return Safe; }
  void SetCloudSafe(const core::TCloudSafeSettingInfo& i) override { Safe = i; }
  TSettingNetworkMode ReadNetworkMode() override { return Mode; }
  void EnterLan() override { Calls.push_back("EnterLan"); }
  void JoinAGroup(const std::string& g, const std::string& p) override { Calls.push_back("JoinAGroup " + g + " " + p); }
  void ConnToAPc(const std::string& d, const std::string& p) override { Calls.push_back("ConnToAPc " + d + " " + p); }
  void RemoveGroup(const std::string& g) override { Calls.push_back("RemoveGroup " + g); }
  void RemoveConnToPc(const std::string& d, const std::string& p) override {
    Calls.push_back("RemoveConnToPc " + d + " " + p);
  }
  // Only "team" has a password. Any other group reads as empty, so a "pw" in the window must have
  // come through this call.
  std::string ReadGroupPassword(const std::string& g) override { return g == "team" ? "pw" : ""; }
  void RestartNetwork() override { ++Restarts; }
  std::vector<std::string> ReadCloudPathList() override { return CloudPaths; }
  void AddCloudPath(const std::string& p) override { Calls.push_back("AddCloudPath " + p); }
  void RemoveCloudPath(const std::string& p) override { Calls.push_back("RemoveCloudPath " + p); }
  core::THintSettingInfo ReadHint() override { return Hint; }
  void SetHint(const core::THintSettingInfo& i) override { Hint = i; }
  core::TApplicationSettingInfo ReadApplication() override { return App; }
  void SetApplication(const core::TApplicationSettingInfo& i) override { App = i; }
  bool RunAppStartup(bool on) override {
    Calls.push_back(std::string("RunAppStartup ") + (on ? "on" : "off"));
    return StartupWorks;
  }
  bool AdminRunAppStartup(bool on) override {
    Calls.push_back(std::string("AdminRunAppStartup ") + (on ? "on" : "off"));
    return StartupWorks;
  }
};

// A data folder of its own, the window on a recorder, and the view filled as the faces
// would fill it from the recorder's record.
class SettingWindowTest : public ::testing::Test {
 public:
  // The order matters: the application object comes before any widget, then the shared views are
  // emptied and filled, and the window is made last. The data folder and the environment are
  // members, so they are already in place when the settings are loaded here.
  SettingWindowTest() {
    test::OffscreenApp();
    NetworkView().Reset();
    SharePathList().Clear();
    NetworkView().PcID = engine.Pc.PcID;
    NetworkView().PcName = engine.Pc.PcName;
    NetworkView().LanIp = engine.Pc.LanIp;
    NetworkView().LanPort = engine.Pc.LanPort;
    NetworkView().InternetPort = engine.Pc.InternetPort;
    form = std::make_unique<TfrmSetting>(&engine);
    // Replaces the message box and the question with plain functions, so no modal dialog waits for
    // a user. Warnings are collected in the order they come.
    form->Warn = [this](const std::string& text) { warnings.push_back(text); };
    form->ConfirmRemove = [] { return true; };
    // Brings the view's values into the boxes before the first apply, so that the window and the
    // recorder agree from the start.
    form->NetworkViewChanged();
    // Start-up as the program does it.
    form->LoadIni();
    form->SetFirstApplySettings();
  }
  ~SettingWindowTest() override {
    // The window is destroyed before the shared views are emptied, so it never sees them change
    // under it. The next test then starts from blank views.
    form.reset();
    NetworkView().Reset();
    SharePathList().Clear();
  }

  // Finds a control by object name and type together. A miss is reported with its name, and null
  // is returned.
  template <class T>
  T* Get(const char* name) {
    T* w = form->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void Type(const char* edit, const QString& text) {
    auto* e = Get<QLineEdit>(edit);
    e->setValidator(nullptr);  // the check itself is under test, not the key filter
    e->setText(text);
  }
  // Keyboard focus can be checked only in an active window, so this waits for the window to be
  // exposed and then for it to be activated.
  void ShowAndWait() {
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->activateWindow();
    QTest::qWaitForWindowActive(form.get());
  }

  ::stow::test::TempDir dir;
  ::stow::test::ScopedEnv env{"STOWHAVEN_DATA_DIR", dir.path()};
  ::stow::test::ScopedEnv no_autostart{"XDG_CONFIG_HOME", dir.Sub("config")};  // no entry in it
  // Declared before the window, which holds a pointer to it, and so destroyed after it.
  RecorderEngine engine;
  std::unique_ptr<TfrmSetting> form;
  std::vector<std::string> warnings;
};

// One row of the table: a change that spoils one input, then the warning, the page and the focused
// control that must follow from it.
struct CheckCase {
  const char* name;
  std::function<void(SettingWindowTest&)> change;
  const char* message;
  TSettingPage page;
  const char* focus;  // "" when no control is named
};

// Gives the table's tests the whole window fixture, so a row's change can use the same helpers as
// the other tests.
class SettingChecks : public SettingWindowTest, public ::testing::WithParamInterface<CheckCase> {};

// The common course for every row: show the window, spoil one input, move to another page and
// press OK. Then the warning, the page, the focus and the absence of side effects are checked.
TEST_P(SettingChecks, FirstFailureWarnsShowsItsPageAndKeepsTheWindowOpenWithNothingApplied) {
  const CheckCase& c = GetParam();
  // Shown before the change, because showing the window disables Apply. What enables it below must
  // then be the change itself.
  ShowAndWait();
  c.change(*this);
  // No row expects the Application page, so the page check below passes only if the failed check
  // switched to its own page.
  Get<QTabWidget>("PcMain")->setCurrentIndex(static_cast<int>(TSettingPage::kApplication));
  // If Apply were disabled, OK would close the window without checking anything, and the test
  // would prove nothing about the warning.
  ASSERT_TRUE(form->IsApplyEnabled());
  QTest::mouseClick(Get<QPushButton>("btnOK"), Qt::LeftButton);

  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], c.message);
  EXPECT_EQ(Get<QTabWidget>("PcMain")->currentIndex(), static_cast<int>(c.page));
  if (*c.focus) {
    EXPECT_EQ(QApplication::focusWidget(), Get<QWidget>(c.focus));
  }
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->IsApplyEnabled());
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(engine.Calls.empty()) << engine.Calls.front();
  EXPECT_EQ(engine.Restarts, 0);
  // The file is still absent, so neither the fixture's first apply nor the refused OK has written
  // it.
  EXPECT_FALSE(std::filesystem::exists(core::MyIniFile::getIniFilePath()));
}

// Index 1 is the group mode and 2 the mode for a single computer. Going through the combo box lets
// the window react as it does to a change of mode.
void Mode(SettingWindowTest& t, int index) { t.form->findChild<QComboBox*>("cbbNetworkMode")->setCurrentIndex(index); }

// The LAN port, the internet port and the connection's port share this one message, so the
// expected page and focus are what tell the cases apart.
const char* const kPort = TCheckApplyClick::kPortMessage;

// Each row leaves the other inputs valid, so the first failure is the one it names. The port rows
// try 0 and 65536, the values just outside 1 to 65535. The last argument turns the row's name into
// the test's name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingChecks,
    ::testing::Values(
        CheckCase{"EmptyName", [](auto& t) { t.Type("edtPcName", ""); }, "Please input Computer Name",
                  TSettingPage::kGenernal, "edtPcName"},
        CheckCase{"LanPortZero", [](auto& t) { t.Type("edtPort", "0"); }, kPort, TSettingPage::kGenernal, "edtPort"},
        CheckCase{"LanPortTooBig", [](auto& t) { t.Type("edtPort", "65536"); }, kPort, TSettingPage::kGenernal,
                  "edtPort"},
        CheckCase{"LanPortLetters", [](auto& t) { t.Type("edtPort", "abc"); }, kPort, TSettingPage::kGenernal,
                  "edtPort"},
        CheckCase{"InternetPortEmpty", [](auto& t) { t.Type("edtInternetPort", ""); }, kPort, TSettingPage::kGenernal,
                  "edtInternetPort"},
        // Checked even in the LAN mode, where no id is sent.
        CheckCase{"SecurityWithoutId",
                  [](auto& t) {
                    // Inside a generic lambda the type of t is not known yet, so the word template
                    // is needed for the compiler to read the angle brackets as template arguments.
                    t.template Get<QCheckBox>("chkIsCloudID")->click();
                  },
                  "Please input ID Number", TSettingPage::kNetwork, "edtCloudIDNum"},
        CheckCase{"SecurityIdOfElevenCharacters",
                  [](auto& t) {
                    t.template Get<QCheckBox>("chkIsCloudID")->click();
                    // One character short: these 11 are refused, while the 12 of "my-secret-id"
                    // are accepted in a later test.
                    t.Type("edtCloudIDNum", "elevenchars");
                  },
                  core::SecurityProof::kShortSecretText, TSettingPage::kNetwork, "edtCloudIDNum"},
        CheckCase{"GroupWithoutName", [](auto& t) { Mode(t, 1); }, "Please input Group Name", TSettingPage::kNetwork, ""},
        CheckCase{"GroupWithoutPassword",
                  [](auto& t) {
                    Mode(t, 1);
                    // The name has to be filled in, or the check for it would stop the run before
                    // the password is looked at.
                    t.template Get<QComboBox>("cbbGroup")->setEditText("team");
                  },
                  "Please input Password", TSettingPage::kNetwork, ""},
        CheckCase{"ComputerWithoutAddress", [](auto& t) { Mode(t, 2); }, "Please input Domain or Ip",
                  TSettingPage::kNetwork, ""},
        CheckCase{"ComputerPortTooBig",
                  [](auto& t) {
                    Mode(t, 2);
                    // With an address given, the check gets as far as the port, and 70000 is above
                    // the highest port, 65535.
                    t.template Get<QComboBox>("cbbConnToPc")->setEditText("host.example");
                    t.Type("edtConnToPcPort", "70000");
                  },
                  kPort, TSettingPage::kNetwork, ""}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// The port and the security id would each call for a restart, yet one Apply must make just one.
// The record is written before the other recorded calls.
TEST_F(SettingWindowTest, ApplyChangingPortAndSecurityIdRestartsTheNetworkOnce) {
  Type("edtPort", "9100");
  Get<QCheckBox>("chkIsCloudID")->click();
  Type("edtCloudIDNum", "secret-id-4711");
  ASSERT_TRUE(form->SetApplySettings());
  EXPECT_EQ(engine.Restarts, 1);
  ASSERT_FALSE(engine.Calls.empty());
  EXPECT_EQ(engine.Calls[0], "SetPcItem desk 9100 9001");
  EXPECT_TRUE(engine.Safe.IsCloudSafe);
  EXPECT_EQ(engine.Safe.CloudIDNum, "secret-id-4711");
  // A successful Apply leaves nothing pending, so the button goes off again and the mark beside
  // the id is hidden.
  EXPECT_FALSE(form->IsApplyEnabled());
  EXPECT_TRUE(Get<QLabel>("lbReqCloudIDNum")->isHidden());
}

// "Generate" fills an id that Apply takes; a short id already in force is kept as it is.
TEST_F(SettingWindowTest, GeneratedIdIsAppliedAndAShortIdInForceStays) {
  Get<QCheckBox>("chkIsCloudID")->click();
  QTest::mouseClick(Get<QPushButton>("btnGenerateCloudID"), Qt::LeftButton);
  // The generated value cannot be known beforehand, so it is read back from the box and compared
  // with what reaches the engine.
  const std::string generated = Get<QLineEdit>("edtCloudIDNum")->text().toStdString();
  EXPECT_GE(generated.size(), core::SecurityProof::kMinSecretChars);
  ASSERT_TRUE(form->SetApplySettings());
  EXPECT_EQ(engine.Safe.CloudIDNum, generated);

  // Setting the engine's field makes "4711" the id in force. Its four characters pass because they
  // match that id; a new id of this length would be refused.
  engine.Safe.CloudIDNum = "4711";
  Type("edtCloudIDNum", "4711");
  EXPECT_TRUE(form->SetApplySettings());
  EXPECT_TRUE(warnings.empty());
}

TEST_F(SettingWindowTest, UnchangedGroupModeJoinsAgainWithoutARestartByTheWindow) {
  // Both sides are set to the same group: the engine's mode is what Apply compares with, and the
  // view is what the window shows.
  engine.Mode = {"Group", "team", ""};
  NetworkView().SettingGroups = {"team"};
  NetworkView().ModeIndex = 1;
  NetworkView().SelectedGroup = "team";
  form->NetworkViewChanged();
  // The password was given neither in the mode nor in the view; the window asked the engine for it
  // by the group's name.
  EXPECT_EQ(Get<QLineEdit>("edtGroupPassword")->text(), "pw");
  EXPECT_EQ(Get<QStackedWidget>("pcNetworkConn")->currentIndex(), 1);
  ASSERT_TRUE(form->SetApplySettings());
  // The mode is unchanged, yet the join is still sent to the engine. The window adds no restart of
  // its own.
  EXPECT_EQ(engine.Restarts, 0);
  EXPECT_EQ(engine.Calls, std::vector<std::string>{"JoinAGroup team pw"});
}

TEST_F(SettingWindowTest, ComputerLoggedInAtShowsItsAddressAndAppliesWithoutBeingRemembered) {
  // A login enters the mode without adding the computer to the combo's list.
  engine.Mode = {"ConnPc", "10.1.2.3", "8585"};
  // The face is run here directly rather than through the change queue, so the view is up to date
  // before the window is told to read it.
  TCbbNetworkModeSelectFace face("ConnPc");
  face.SetValue("10.1.2.3", "8585");
  face.Update();
  form->NetworkViewChanged();
  EXPECT_EQ(Get<QStackedWidget>("pcNetworkConn")->currentIndex(), 2);
  EXPECT_EQ(Get<QComboBox>("cbbConnToPc")->currentText(), "10.1.2.3");
  EXPECT_EQ(Get<QLineEdit>("edtConnToPcPort")->text(), "8585");
  // The address is shown but is not an entry of the list, so there is nothing to delete. The
  // window is not on screen, hence the question is asked relative to it.
  EXPECT_FALSE(Get<QPushButton>("btnDeleteConnToPc")->isVisibleTo(form.get()));
  Type("edtPcName", "renamed");
  ASSERT_TRUE(form->SetApplySettings()) << (warnings.empty() ? "" : warnings[0]);
  // The renamed computer causes a record call first, so the connection is looked for at the end of
  // the list.
  EXPECT_EQ(engine.Calls.back(), "ConnToAPc 10.1.2.3 8585");
}

// The first Apply finds the LAN mode on both sides and calls nothing. Then only the engine's mode
// is moved to a computer while the window still shows LAN, which makes the second Apply a change
// of mode.
TEST_F(SettingWindowTest, LanModeEntersTheLanOnlyWhenLeavingAnotherMode) {
  ASSERT_TRUE(form->SetApplySettings());
  EXPECT_TRUE(engine.Calls.empty());
  engine.Mode = {"ConnPc", "host", "80"};
  ASSERT_TRUE(form->SetApplySettings());
  EXPECT_EQ(engine.Calls, std::vector<std::string>{"EnterLan"});
}

// The plain way is tried first and the admin way only after it fails. When both fail, the box and
// the stored setting must both say off, so that neither claims an autostart that was not set up.
TEST_F(SettingWindowTest, RunAtStartFailingBothWaysTurnsTheSwitchBack) {
  engine.App.IsRunAppStartUp = false;
  engine.StartupWorks = false;
  // Put to off first, so the click is sure to turn it on whatever state was loaded.
  Get<QCheckBox>("chkRunAppStartup")->setChecked(false);
  Get<QCheckBox>("chkRunAppStartup")->click();
  ASSERT_TRUE(form->SetApplySettings());
  EXPECT_EQ(engine.Calls, (std::vector<std::string>{"RunAppStartup on", "AdminRunAppStartup on"}));
  EXPECT_FALSE(engine.App.IsRunAppStartUp);
  EXPECT_FALSE(Get<QCheckBox>("chkRunAppStartup")->isChecked());
}

TEST_F(SettingWindowTest, FirstStartWithoutFileLoadsDefaultsAndFirstApplyTouchesNeitherNetworkNorAutostart) {
  engine.App.IsRunAppStartUp = true;  // differs from the loaded state: still no write
  // The fixture has already gone through these two steps. They are repeated because the recorder
  // now disagrees with what is loaded.
  form->LoadIni();
  form->SetFirstApplySettings();
  for (const char* box : {"chkBackupingHint", "chkBackupedHint", "chkRestoringHint", "chkRestoredHint",
                          "chkShowAppExistDialog"})
    EXPECT_TRUE(Get<QCheckBox>(box)->isChecked()) << box;
  // Run at start-up shows the desktop's autostart entry, and there is none.
  EXPECT_FALSE(Get<QCheckBox>("chkRunAppStartup")->isChecked());
  EXPECT_FALSE(Get<QCheckBox>("chkIsCloudID")->isChecked());
  EXPECT_FALSE(Get<QLineEdit>("edtCloudIDNum")->isEnabled());
  EXPECT_EQ(Get<QLineEdit>("edtCloudIDNum")->text(), "");
  EXPECT_EQ(Get<QSpinBox>("seHintTime")->value(), 10);

  // The first apply hands the loaded values to the settings but runs no command, so the autostart
  // entry is left alone although the stored switch differed.
  EXPECT_TRUE(engine.Calls.empty()) << engine.Calls.front();
  EXPECT_EQ(engine.Restarts, 0);
  EXPECT_EQ(engine.Hint.ShowHintTime, 10);
  EXPECT_TRUE(engine.Hint.IsShowRestorCompleted);
  // The engine's true was replaced by the loaded false: the setting follows the desktop, not the
  // other way round.
  EXPECT_FALSE(engine.App.IsRunAppStartUp);
  EXPECT_TRUE(engine.App.IsShowDialogBeforeExist);
  EXPECT_FALSE(engine.Safe.IsCloudSafe);
}

// What a screen reader announces for the security id box: what it holds, not its group's
// caption.
TEST_F(SettingWindowTest, SecurityIdBoxIsAnnouncedByWhatItHolds) {
  // Asks Qt's accessibility interface rather than the widget's property, so the check covers what
  // a screen reader is actually given.
  QAccessibleInterface* box = QAccessible::queryAccessibleInterface(Get<QLineEdit>("edtCloudIDNum"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(QAccessible::Name), "Network Security ID Number");
}

// Every box of the window is announced by its caption, the connection's address and port
// included (an editable combo box by its text field: the box itself reads out its value).
TEST_F(SettingWindowTest, EveryBoxIsAnnouncedByItsCaption) {
  const struct {
    const char* box;
    const char* caption;
  } boxes[] = {
      {"edtPcID", "Computer ID"},          {"edtPcName", "Computer Name"},
      {"cbbIP", "LAN IP"},                 {"edtPort", "LAN Port"},
      {"edtInternetIp", "Internet IP"},    {"edtInternetPort", "Internet Port"},
      {"cbbNetworkMode", "Connect to"},    {"cbbGroup", "Group Account"},
      {"edtGroupPassword", "Password"},    {"cbbConnToPc", "Domain/IP Address"},
      {"edtConnToPcPort", "Port Number"},
  };
  for (const auto& b : boxes) {
    // Looked up as a plain widget, because the table mixes line edits with combo boxes.
    QWidget* box = form->findChild<QWidget*>(b.box);
    ASSERT_NE(box, nullptr) << b.box;
    EXPECT_EQ(box->accessibleName(), b.caption) << b.box;
    QWidget* field = box;
    if (auto* combo = qobject_cast<QComboBox*>(box)) {
      // A combo box that cannot be edited has no text field, and lineEdit() would return null. For
      // such a box the name checked above is all there is to compare.
      if (!combo->isEditable()) continue;
      field = combo->lineEdit();
    }
    QAccessibleInterface* announced = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(announced, nullptr) << b.box;
    EXPECT_EQ(announced->text(QAccessible::Name), b.caption) << b.box;
  }
}

// Reads the whole file at once. A file that cannot be opened gives an empty string, so a test for
// missing text should go with one for text that must be there.
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Moves several settings away from their defaults, applies them, reads the raw file and then loads
// it into a second window. The raw text shows how values are stored, and the second window shows
// that they are understood again.
TEST_F(SettingWindowTest, SectionRoundTripsWithOnesAndZerosAndTheIdEnciphered) {
  Get<QCheckBox>("chkIsCloudID")->click();
  Type("edtCloudIDNum", "my-secret-id");
  Get<QCheckBox>("chkBackupedHint")->setChecked(false);
  Get<QCheckBox>("chkRunAppStartup")->setChecked(false);
  Get<QSpinBox>("seHintTime")->setValue(42);
  // The group mode is chosen so that a real group password takes part in this Apply, and its
  // absence from the file can be checked below.
  form->findChild<QComboBox*>("cbbNetworkMode")->setCurrentIndex(1);
  form->findChild<QComboBox*>("cbbGroup")->setEditText("team");
  Type("edtGroupPassword", "group-password");
  ASSERT_TRUE(form->SetApplySettings());

  const std::string text = FileText(core::MyIniFile::getIniFilePath());
  EXPECT_NE(text.find("[frmSetting]"), std::string::npos);
  EXPECT_NE(text.find("chkIsCloudID=1"), std::string::npos);
  EXPECT_NE(text.find("chkBackupedHint=0"), std::string::npos);
  EXPECT_NE(text.find("chkRunAppStartup=0"), std::string::npos);
  EXPECT_NE(text.find("seHintTime=42"), std::string::npos);
  EXPECT_EQ(text.find("my-secret-id"), std::string::npos);
  EXPECT_EQ(text.find("group-password"), std::string::npos);
  // Comparing with a fresh EncodeStr works only because the same text is enciphered to the same
  // result each time.
  EXPECT_NE(text.find("edtCloudIDNum=" + core::MyEncrypt::EncodeStr("my-secret-id")), std::string::npos);
  // Keeps only the permission bits of the group and of others, and all of them must be off. What
  // the owner may do is not checked.
  EXPECT_EQ(std::filesystem::status(core::MyIniFile::getIniFilePath()).permissions() &
                (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);

  // A new window has none of the first one's typed values, so what it returns after loading comes
  // from the file or from the defaults.
  TfrmSetting again(&engine);
  again.LoadIni();
  const core::TFrmSettingIniValues back = again.getValues().Ini;
  EXPECT_TRUE(back.Safe.IsCloudSafe);
  EXPECT_EQ(back.Safe.CloudIDNum, "my-secret-id");
  EXPECT_FALSE(back.Hint.IsShowBackupCompleted);
  EXPECT_TRUE(back.Hint.IsShowBackuping);
  EXPECT_EQ(back.Hint.ShowHintTime, 42);
  EXPECT_FALSE(back.App.IsRunAppStartUp);
  EXPECT_TRUE(back.App.IsShowDialogBeforeExist);
}

TEST_F(SettingWindowTest, HandWrittenSectionReadsOnesZerosAndMissingKeysAsDefaults) {
  {
    // The inner block closes the stream at its end, so the text is on disk before the window loads
    // it.
    std::ofstream out(core::MyIniFile::getIniFilePath());
    out << "[frmSetting]\nchkIsCloudID=1\nedtCloudIDNum=" << core::MyEncrypt::EncodeStr("abc")
        << "\nchkBackupingHint=0\nchkRestoringHint=1\nseHintTime=7\nchkShowAppExistDialog=0\n";
  }
  form->LoadIni();
  const core::TFrmSettingIniValues v = form->getValues().Ini;
  EXPECT_TRUE(v.Safe.IsCloudSafe);
  // Three characters load without complaint: the length is checked when applying, not when reading
  // the file.
  EXPECT_EQ(v.Safe.CloudIDNum, "abc");
  // The loaded switch must also unlock the box beside it, just as a click on it does.
  EXPECT_TRUE(Get<QLineEdit>("edtCloudIDNum")->isEnabled());
  EXPECT_FALSE(v.Hint.IsShowBackuping);
  EXPECT_TRUE(v.Hint.IsShowBackupCompleted);  // missing
  EXPECT_TRUE(v.Hint.IsShowRestoring);
  EXPECT_EQ(v.Hint.ShowHintTime, 7);
  EXPECT_FALSE(v.App.IsRunAppStartUp);  // the desktop has no autostart entry
  EXPECT_FALSE(v.App.IsShowDialogBeforeExist);
}

// Uses the exit warning box as the only change and looks at Apply through a click, a close and a
// second showing.
TEST_F(SettingWindowTest, ExitWarningBoxAloneEnablesApplyAndShowingDisablesIt) {
  ShowAndWait();
  EXPECT_FALSE(form->IsApplyEnabled());
  Get<QCheckBox>("chkShowAppExistDialog")->click();
  EXPECT_TRUE(form->IsApplyEnabled());
  // Closed by the title bar: nothing applied; shown again, OK closes without applying.
  form->close();
  // The box was clicked but never applied. Showing the window again has to forget that change, or
  // OK would apply it now.
  ShowAndWait();
  EXPECT_FALSE(form->IsApplyEnabled());
  QTest::mouseClick(Get<QPushButton>("btnOK"), Qt::LeftButton);
  EXPECT_FALSE(form->isVisible());
  // The click had turned the box off, so a value that is still true shows that neither closing nor
  // OK passed it on.
  EXPECT_TRUE(engine.App.IsShowDialogBeforeExist);
  EXPECT_FALSE(std::filesystem::exists(core::MyIniFile::getIniFilePath()));
}

TEST_F(SettingWindowTest, EscapeCancelsClosingTheWindowAndShowingTheAppliedValuesAgain) {
  ShowAndWait();
  Type("edtPcName", "typed");
  Get<QCheckBox>("chkBackupingHint")->setChecked(false);
  Get<QSpinBox>("seHintTime")->setValue(77);
  // The key goes to the field with the typed text, as it would for a user, and has to reach the
  // window from there.
  QTest::keyClick(Get<QLineEdit>("edtPcName"), Qt::Key_Escape);
  EXPECT_FALSE(form->isVisible());
  // The name returns to the recorder's "desk", while the hint box and the 10 seconds are the
  // defaults taken over by the first apply.
  EXPECT_EQ(Get<QLineEdit>("edtPcName")->text(), "desk");
  EXPECT_TRUE(Get<QCheckBox>("chkBackupingHint")->isChecked());
  EXPECT_EQ(Get<QSpinBox>("seHintTime")->value(), 10);
  EXPECT_TRUE(engine.Calls.empty()) << engine.Calls.front();
}

// The window copies a field from the view only when the view's value differs from the last one it
// took. The typed name therefore survives a change of the port from 9000 to 9200, but not a change
// of the name itself.
TEST_F(SettingWindowTest, FacesOverwriteOnlyTheFieldsTheyChanged) {
  Type("edtPcName", "typed");
  NetworkView().LanPort = "9200";
  form->NetworkViewChanged();
  EXPECT_EQ(Get<QLineEdit>("edtPcName")->text(), "typed");
  EXPECT_EQ(Get<QLineEdit>("edtPort")->text(), "9200");
  NetworkView().PcName = "renamed";
  form->NetworkViewChanged();
  EXPECT_EQ(Get<QLineEdit>("edtPcName")->text(), "renamed");
}

TEST_F(SettingWindowTest, GroupPickedFromTheListBringsItsPasswordAndDeleteTypingClearsThem) {
  NetworkView().SettingGroups = {"other", "team"};
  form->NetworkViewChanged();
  auto* group = Get<QComboBox>("cbbGroup");
  auto* password = Get<QLineEdit>("edtGroupPassword");
  auto* remove = Get<QPushButton>("btnDeleteGroup");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Get<QLineEdit>("edtCloudIDNum")->echoMode(), QLineEdit::Password);
  ASSERT_EQ(group->count(), 2);
  group->setCurrentIndex(1);
  // Qt sends activated only when a user picks an entry, not when the index is set from code, so
  // the signal is emitted by hand.
  emit group->activated(1);
  EXPECT_EQ(password->text(), "pw");
  EXPECT_FALSE(remove->isHidden());
  EXPECT_TRUE(form->IsApplyEnabled());
  remove->click();
  // Deleting needs no Apply: the call goes to the engine as soon as the button is pressed and the
  // question is answered with yes.
  EXPECT_EQ(engine.Calls, std::vector<std::string>{"RemoveGroup team"});

  // A real key press is sent to the text field, so the window sees typing and not a pick from the
  // list. The password belonged to the picked group and must not stay beside another name.
  QTest::keyClick(group->lineEdit(), Qt::Key_X);
  EXPECT_EQ(password->text(), "");
  EXPECT_TRUE(remove->isHidden());
}

// Same course as for a group, but the port is part of the list entry itself, so the engine is not
// asked for it.
TEST_F(SettingWindowTest, ComputerPickedFromTheListBringsItsPort) {
  NetworkView().SettingConnToPcs = {{"host.example", "8484"}};
  form->NetworkViewChanged();
  auto* pc = Get<QComboBox>("cbbConnToPc");
  pc->setCurrentIndex(0);
  emit pc->activated(0);
  EXPECT_EQ(Get<QLineEdit>("edtConnToPcPort")->text(), "8484");
  // The address and the port are both passed, since an entry of this list is made of the two
  // together.
  Get<QPushButton>("btnDeleteConnToPc")->click();
  EXPECT_EQ(engine.Calls, std::vector<std::string>{"RemoveConnToPc host.example 8484"});
}

// Kept outside the test so that the hook, a lambda without captures, can count in it.
int g_restarts = 0;

// The program's own engine on the network record and the settings objects: an apply that
// changes the port and the security id reaches both and restarts the network once.
TEST(SettingWindowRealEngine, ApplyReachesTheRecordTheSettingsObjectsAndOneRestart) {
  test::OffscreenApp();
  ::stow::test::TempDir dir;
  ::stow::test::ScopedEnv env{"STOWHAVEN_DATA_DIR", dir.path()};
  NetworkView().Reset();
  // The record gets the same values as the view below, so the port typed later is the only
  // difference between them.
  network::CreatePcInfo();
  network::PcInfo->SetPcInfo("PCID0001", "desk");
  network::PcInfo->SetLanInfo("127.0.0.1", "9000");
  network::PcInfo->InternetPort = "9001";
  core::TCloudSafeSettingInfo safe;
  core::THintSettingInfo hint;
  core::TApplicationSettingInfo app;
  // The program reaches its settings through these global pointers. Here they point to locals of
  // the test, so they have to be cleared before it returns.
  core::CloudSafeSettingInfo = &safe;
  core::HintSettingInfo = &hint;
  core::ApplicationSettingInfo = &app;
  g_restarts = 0;
  // Counts in place of a real restart, so no network is started by the test.
  network::SetRestartNetworkHook([] { ++g_restarts; });
  {
    // Made without an engine argument, so it uses the program's own. The inner block ends its life
    // before the record and the settings objects are taken away.
    TfrmSetting form;
    NetworkView().PcID = "PCID0001";
    NetworkView().PcName = "desk";
    NetworkView().LanIp = "127.0.0.1";
    NetworkView().LanPort = "9000";
    NetworkView().InternetPort = "9001";
    form.NetworkViewChanged();
    form.LoadIni();
    form.SetFirstApplySettings();
    // Start-up must not restart the network, and checking here keeps such a restart from being
    // mistaken for the one Apply makes.
    EXPECT_EQ(g_restarts, 0);
    form.findChild<QLineEdit*>("edtPort")->setText("9100");
    form.findChild<QCheckBox*>("chkIsCloudID")->click();
    form.findChild<QLineEdit*>("edtCloudIDNum")->setText("harbour-id-7");
    form.findChild<QSpinBox*>("seHintTime")->setValue(5);
    // Any warning fails the test with its text, instead of opening a message box.
    form.Warn = [](const std::string& text) { ADD_FAILURE() << text; };
    EXPECT_TRUE(form.SetApplySettings());
  }
  EXPECT_EQ(g_restarts, 1);
  EXPECT_EQ(network::PcInfo->LanPort.get(), "9100");
  EXPECT_EQ(network::PcInfo->PcName.get(), "desk");
  EXPECT_TRUE(safe.IsCloudSafe);
  EXPECT_EQ(safe.CloudIDNum, "harbour-id-7");
  EXPECT_EQ(hint.ShowHintTime, 5);
  // The box counts seconds and the popup view milliseconds, so 5 becomes 5000.
  EXPECT_EQ(HintPopupView().getShowHintTimeMs(), 5000);
  // Everything global is undone in turn: the hook, the pointers to the locals, the record, the
  // popup time and the view, so the next test does not inherit them.
  network::SetRestartNetworkHook(nullptr);
  core::CloudSafeSettingInfo = nullptr;
  core::HintSettingInfo = nullptr;
  core::ApplicationSettingInfo = nullptr;
  network::FreePcInfo();
  HintPopupView().SetShowHintTimeMs(8000);
  NetworkView().Reset();
}

// The share list changes only through faces on the UI change queue.
class ShareListTest : public SettingWindowTest {
 protected:
  // The base fixture has already built the window. The dispatcher is installed before the queue is
  // made, so the queue has a way to the main thread from its first face on.
  ShareListTest() {
    core::SetDispatcher(&dispatcher);
    queue = std::make_unique<core::TMyFaceChange>();
    core::MyFaceChange = queue.get();
  }
  ~ShareListTest() override {
    // The thread is stopped before the pointer and the queue go, and the dispatcher is taken away
    // last because the queue relies on it. All this runs before the base destructor, while the
    // window still exists.
    queue->StopThread();
    core::MyFaceChange = nullptr;
    queue.reset();
    core::SetDispatcher(nullptr);
  }
  // Reads the paths in the order shown, so comparisons with it also check the order.
  QStringList Rows() {
    QStringList out;
    auto* list = Get<QTreeWidget>("lvSharePath");
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
    return out;
  }
  // The faces arrive from another thread, so the rows are polled while events are processed. It
  // stops at the first match and gives up after 500 rounds of 5 ms, about 2.5 seconds.
  bool WaitForRows(const QStringList& want) {
    for (int i = 0; i < 500 && Rows() != want; ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(5ms);
    }
    return Rows() == want;
  }

  // Declared before the queue so that it outlives it.
  QtDispatcher dispatcher;
  std::unique_ptr<core::TMyFaceChange> queue;
};

TEST_F(ShareListTest, CancelAfterRemovingAFolderShowsEveryRegisteredFolderAgain) {
  const QString a = QString::fromStdString(dir.Sub("a")), b = QString::fromStdString(dir.Sub("b"));
  // These are the folders registered with the engine. Adding them to the list below is a separate
  // step, as the list shows a working copy that can differ until Apply.
  engine.CloudPaths = {a.toStdString(), b.toStdString()};
  SharePathChangeUtil::AddPath(a.toStdString());
  SharePathChangeUtil::AddPath(b.toStdString());
  ASSERT_TRUE(WaitForRows({a, b}));

  auto* list = Get<QTreeWidget>("lvSharePath");
  list->topLevelItem(0)->setSelected(true);
  // The remove button depends on the selection, so this also shows that selecting a row from code
  // has been noticed.
  ASSERT_TRUE(Get<QPushButton>("tbtnRemove")->isEnabled());
  Get<QPushButton>("tbtnRemove")->click();
  ASSERT_TRUE(WaitForRows({b}));
  EXPECT_TRUE(form->IsApplyEnabled());

  Get<QPushButton>("btnCancel")->click();
  // Cancel refills the list from the engine's folders, and this too goes through the queue, so it
  // has to be waited for.
  EXPECT_TRUE(WaitForRows({a, b}));
  EXPECT_TRUE(engine.Calls.empty()) << engine.Calls.front();
}

// Apply compares the list with the registered folders. "/data/share" and "/Data/Share" count as
// the same, so neither is touched; "/new" is only in the list and is added, and "/old" is only
// registered and is removed.
TEST_F(ShareListTest, ApplyAddsAndRemovesByPathWithoutRegardToLetterCase) {
  engine.CloudPaths = {"/Data/Share", "/old"};
  SharePathChangeUtil::AddPath("/data/share");
  SharePathChangeUtil::AddPath("/new");
  ASSERT_TRUE(WaitForRows({"/data/share", "/new"}));
  ASSERT_TRUE(form->SetApplySettings());
  EXPECT_EQ(engine.Calls, (std::vector<std::string>{"AddCloudPath /new", "RemoveCloudPath /old"}));
}

TEST_F(ShareListTest, ManuallyInputAddsAnExistingFolderEnablesApplyAndWarnsForAMissingOne) {
  const std::string folder = dir.Sub("typed");
  // The folder has to exist on disk, since this way of adding checks for it.
  std::filesystem::create_directories(folder);
  std::string answer = folder;
  // Stands in for the input prompt. It captures answer by reference, so changing the variable
  // later changes what the second click receives.
  form->InputPath = [&](const std::string&) { return std::optional<std::string>(answer); };
  form->findChild<QPushButton*>("tbtnManuallyInput")->click();
  EXPECT_TRUE(WaitForRows({QString::fromStdString(folder)}));
  EXPECT_TRUE(form->IsApplyEnabled());

  answer = dir.path() + "/missing";
  form->findChild<QPushButton*>("tbtnManuallyInput")->click();
  // The whole list is compared, which also shows that the existing folder caused no warning.
  EXPECT_EQ(warnings, std::vector<std::string>{answer + " does not exist."});
}

// A picture-only button: without its own name a screen reader says the group's title.
TEST_F(ShareListTest, ManuallyInputIsNamedForScreenReaders) {
  auto* button = form->findChild<QPushButton*>("tbtnManuallyInput");
  ASSERT_TRUE(button);
  // With no text on the button there is no caption to fall back on, so the name has to be set
  // explicitly.
  EXPECT_TRUE(button->text().isEmpty());
  EXPECT_EQ(button->accessibleName().toStdString(), "Manually Input");
}

TEST_F(ShareListTest, DroppedFoldersAreAddedOnlyOnTheSharePage) {
  form->DropFiles({"/dropped"});
  // There is no change to wait for when a drop is ignored, so a fixed 20 rounds of events give a
  // wrongly queued face the chance to appear.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(Rows().isEmpty());
  EXPECT_FALSE(form->IsApplyEnabled());
  Get<QTabWidget>("PcMain")->setCurrentIndex(static_cast<int>(TSettingPage::kShare));
  // The same drop again, with only the page changed, so the page is what decides. The test does
  // not create "/dropped", yet it is listed.
  form->DropFiles({"/dropped"});
  EXPECT_TRUE(WaitForRows({"/dropped"}));
  EXPECT_TRUE(form->IsApplyEnabled());
}

}  // namespace
}  // namespace stow::ui
