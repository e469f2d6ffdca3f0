// The account settings window (OK and Cancel, its settings-file section) and the password
// change dialog.
#include <gtest/gtest.h>

#include <future>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <functional>
#include <memory>

#include "core/app_data.h"
#include "core/ini_file.h"
#include "support/test_support.h"
#include "tests/ui/offscreen_app.h"
#include "faces/account_settings.h"
#include "faces/network_view.h"
#include "ui/widgets/account_settings.h"

namespace stow::ui {
namespace {

// Plays the engine behind both dialogs. Commands are appended to Calls as text in the order they
// arrive, while the Read methods and IsServerLinked answer from the fields and leave no entry. The
// tests compare the whole list, so an extra, missing or reordered command fails them.
class RecorderEngine : public TAccountSettingEngine {
 public:
  TAccountSpeedLimit Limit{false, 0, 512};
  bool StartupWorks = true;
  bool Linked = true;
  std::string Password = "old-pw";
  TPasswordChangeAnswer Answer = TPasswordChangeAnswer::kCompleted;
  std::vector<std::string> Calls;

  void SetRemoteCopyCount(int32_t n) override { Calls.push_back("SetRemoteCopyCount " + std::to_string(n)); }
  void BackupAllItem() override { Calls.push_back("BackupAllItem"); }
  TAccountSpeedLimit ReadSpeedLimit() override { return Limit; }
  // The flag prints as a digit, so a limit that is on, with unit 1 and value 1, is logged as
  // "SetSpeedLimit 1 1 1". The value is kept as well, so a later ReadSpeedLimit returns what was
  // last set.
  void SetSpeedLimit(const TAccountSpeedLimit& l) override {
    Calls.push_back("SetSpeedLimit " + std::to_string(l.IsLimit) + " " + std::to_string(l.LimitType) + " " +
                    std::to_string(l.LimitValue));
    Limit = l;
  }
  bool Entry = false;  // the autostart entry
  bool ReadAutoRun() override { return Entry; }
  // Entry follows the request only when StartupWorks is set, so after a failure ReadAutoRun still
  // reports the state from before.
  bool RunAppStartup(bool on) override {
    Calls.push_back(std::string("RunAppStartup ") + (on ? "on" : "off"));
    if (StartupWorks) Entry = on;
    return StartupWorks;
  }
  // Shares StartupWorks with the plain call, so one flag makes both ways fail.
  bool AdminRunAppStartup(bool on) override {
    Calls.push_back(std::string("AdminRunAppStartup ") + (on ? "on" : "off"));
    return StartupWorks;
  }
  std::string ReadAccount() override { return "alice"; }
  std::string ReadPassword() override { return Password; }
  bool IsServerLinked() override { return Linked; }
  // The password in use while the server's answer is awaited.
  std::string PasswordWhileSent;
  // Takes a copy of Password before it answers, which lets a test see whether the dialog had
  // already stored the new one while the answer was still open.
  TPasswordChangeAnswer ChangePassword(const std::string& a, const std::string& p) override {
    Calls.push_back("acs_cp " + a + " " + p);
    PasswordWhileSent = Password;
    return Answer;
  }
  void StorePassword(const std::string& p) override {
    Calls.push_back("StorePassword " + p);
    Password = p;
  }
};

// The order of the members matters: env is initialised from dir.path(), so dir must be declared
// first. Destruction runs the other way round, so the variable is let go before the folder.
struct DataDir {
  ::stow::test::TempDir dir;
  ::stow::test::ScopedEnv env{"STOWHAVEN_DATA_DIR", dir.path()};
  // Opens the ini file anew for each call, so it sees what has been written by then. The default
  // "missing" keeps an absent key apart from a stored "0".
  std::string AutoRun() const {
    return core::TIniFile(core::MyIniFile::getIniFilePath()).ReadString("NewSettings", "AutoRun", "missing");
  }
};

// Looks a child up by type and object name, so the strings in the tests must match the names set
// in the widgets. A missing child is recorded as a failure, but the caller still gets the null
// pointer.
template <class T>
T* Get(QWidget& w, const char* name) {
  T* c = w.findChild<T*>(name);
  EXPECT_NE(c, nullptr) << name;
  return c;
}

// One row of the table: change edits the open form, then OK or Cancel is clicked, and the rest is
// what must follow. The warning defaults to an empty text, so a row that leaves it out also
// demands that nobody was warned.
struct OkCancelCase {
  const char* name;
  std::function<void(TfrmNewSettings&)> change;
  bool ok;  // OK, else Cancel
  std::vector<std::string> calls;
  const char* copy_text_after;
  const char* warning = "";
};

// The copy count 3 has arrived from the server before each case.
TEST(AccountSettingsWindow, OkAndCancelSendOnlyWhatChanged) {
  test::OffscreenApp();
  const std::vector<OkCancelCase> cases = {
      {"ok without change", [](TfrmNewSettings&) {}, true, {}, "3"},
      {"ok with a new quantity", [](TfrmNewSettings& f) { Get<QLineEdit>(f, "edtCopyQuantity")->setText("5"); },
       true, {"SetRemoteCopyCount 5", "BackupAllItem"}, "5"},
      {"ok with no number takes 2",
       [](TfrmNewSettings& f) {
         // The validator is taken off first, so that the text reaches the OK handler whatever a
         // validator would say about it. The handler then sends 2 but leaves "many" standing in
         // the edit.
         Get<QLineEdit>(f, "edtCopyQuantity")->setValidator(nullptr);
         Get<QLineEdit>(f, "edtCopyQuantity")->setText("many");
       },
       true, {"SetRemoteCopyCount 2", "BackupAllItem"}, "many"},
      {"ok with a limit of 1",
       [](TfrmNewSettings& f) {
         // The value 1 lies right beside the refused 0. Index 1 of the combo is sent on as the
         // unit, hence the expected "1 1 1" for flag, unit and value.
         Get<QCheckBox>(f, "chkBackupSpeed")->setChecked(true);
         Get<QComboBox>(f, "cbbSpeedType")->setCurrentIndex(1);
         Get<QLineEdit>(f, "edtBackupSpeed")->setText("1");
       },
       true, {"SetSpeedLimit 1 1 1"}, "3"},
      {"ok with a limit of 0 is refused",
       [](TfrmNewSettings& f) {
         // With the limit on, 0 must produce the warning and no engine call. The row further down
         // types the same 0 with the box off, and there it is accepted and sent.
         Get<QCheckBox>(f, "chkBackupSpeed")->setChecked(true);
         Get<QLineEdit>(f, "edtBackupSpeed")->setText("0");
       },
       true, {}, "3", SpeedLimitCheck::kMessage},
      {"ok with a limit and no number is refused",
       [](TfrmNewSettings& f) {
         // Here the limit is on but the text is empty, and the answer must be the same refusal as
         // for 0.
         Get<QCheckBox>(f, "chkBackupSpeed")->setChecked(true);
         Get<QLineEdit>(f, "edtBackupSpeed")->setText("");
       },
       true, {}, "3", SpeedLimitCheck::kMessage},
      {"ok with 0 while the limit is off", [](TfrmNewSettings& f) { Get<QLineEdit>(f, "edtBackupSpeed")->setText("0"); },
       true, {"SetSpeedLimit 0 0 0"}, "3"},
      {"cancel after typing", [](TfrmNewSettings& f) { Get<QLineEdit>(f, "edtCopyQuantity")->setText("9"); }, false,
       {}, "3"},
  };
  // Each row gets its own data folder, engine and form, so a value remembered from one row can't
  // hide or cause a call in the next.
  for (const OkCancelCase& c : cases) {
    SCOPED_TRACE(c.name);
    DataDir data;
    RecorderEngine engine;
    TfrmNewSettings form(&engine);
    std::string warned;
    // Texts are appended rather than assigned, so a warning given twice would no longer equal the
    // expected one.
    form.Warn = [&](const std::string& text) { warned += text; };
    // ResetLimit takes the value before the unit, while the struct lists the unit before the
    // value. With the default limit the form starts at off, 512 and unit 0.
    form.ResetLimit(engine.Limit.IsLimit, engine.Limit.LimitValue, engine.Limit.LimitType);
    // Makes 3 the count that OK compares with. That is why the row without a change expects no
    // call, although the edit holds a number.
    form.SetCopyCount(3);
    c.change(form);
    if (c.ok)
      Get<QPushButton>(form, "btnOK")->click();
    else
      Get<QPushButton>(form, "btnCancel")->click();
    EXPECT_EQ(engine.Calls, c.calls);
    EXPECT_EQ(warned, c.warning);
    // For the Cancel row this shows that the typed 9 was thrown away and the known count 3 put
    // back.
    EXPECT_EQ(Get<QLineEdit>(form, "edtCopyQuantity")->text().toStdString(), c.copy_text_after);
    // A second OK without further change sends nothing.
    engine.Calls.clear();
    // This click also checks what the form remembers: after the "many" row the count in force is
    // already 2, and after Cancel the typed 9 must not come back. The streamed front() below is
    // evaluated only when the check fails, so it never reads an empty list.
    Get<QPushButton>(form, "btnOK")->click();
    EXPECT_TRUE(engine.Calls.empty()) << engine.Calls.front();
  }
}

TEST(AccountSettingsWindow, CopyCountFromTheViewFillsTheEditAndTheLastCount) {
  test::OffscreenApp();
  DataDir data;
  RecorderEngine engine;
  TfrmNewSettings form(&engine);
  // The count goes into the shared view and the form is told by hand. Reset comes before the
  // checks, so the 4 they find must have been copied into the form, and the shared view is not
  // left filled for other tests.
  NetworkView().CopyCount = 4;
  form.NetworkViewChanged();
  NetworkView().Reset();
  EXPECT_EQ(Get<QLineEdit>(form, "edtCopyQuantity")->text(), "4");
  EXPECT_EQ(form.State().LastCopyCount, 4);
}

TEST(AccountSettingsWindow, UnitOutsideTheTwoEntriesKeepsTheComboAndTheBoxGatesTheSpeedControls) {
  test::OffscreenApp();
  DataDir data;
  RecorderEngine engine;
  TfrmNewSettings form(&engine);
  form.ResetLimit(true, 64, 1);
  // Unit 7 matches neither entry of the combo. The index must stay at 1 from the call before,
  // while the value still moves from 64 to 32.
  form.ResetLimit(true, 32, 7);
  EXPECT_EQ(Get<QComboBox>(form, "cbbSpeedType")->currentIndex(), 1);
  EXPECT_EQ(Get<QLineEdit>(form, "edtBackupSpeed")->text(), "32");
  EXPECT_TRUE(Get<QComboBox>(form, "cbbSpeedType")->isEnabled());
  // The box is on after ResetLimit with true, so this click turns it off and must grey both the
  // unit and the value.
  Get<QCheckBox>(form, "chkBackupSpeed")->click();
  EXPECT_FALSE(Get<QComboBox>(form, "cbbSpeedType")->isEnabled());
  EXPECT_FALSE(Get<QLineEdit>(form, "edtBackupSpeed")->isEnabled());
  // No limit ever set is stored as 0: the field offers its default.
  form.ResetLimit(false, 0, 0);
  EXPECT_EQ(Get<QLineEdit>(form, "edtBackupSpeed")->text(), "512");
}

TEST(AccountSettingsWindow, RunAtStartKeyHoldsTheStateBeforeOkAndTheNewOneAfterExit) {
  test::OffscreenApp();
  DataDir data;
  RecorderEngine engine;
  {
    // The inner block is there to destroy the form at its closing brace. The key is expected to
    // read "0" after OK and "1" only once the form is gone, so keeping the form alive longer would
    // break the check that follows.
    TfrmNewSettings form(&engine);
    // The edit and the last known count agree, so OK has no copy count to send and the startup
    // call stands alone in the list.
    form.SetCopyCount(2);
    EXPECT_FALSE(Get<QCheckBox>(form, "chkShowAppExistDialog")->isChecked());
    Get<QCheckBox>(form, "chkShowAppExistDialog")->setChecked(true);
    Get<QPushButton>(form, "btnOK")->click();
    EXPECT_EQ(engine.Calls, std::vector<std::string>{"RunAppStartup on"});
    EXPECT_EQ(data.AutoRun(), "0");
    EXPECT_TRUE(form.State().IsAutoRun);
  }
  EXPECT_EQ(data.AutoRun(), "1");
  // A second window over the same engine and data folder must start with the box ticked, at a
  // point where both the entry and the key are on. Afterwards only the entry is taken away, and
  // ShowNormalSetting must bring the box and IsAutoRun down to it.
  TfrmNewSettings next(&engine);
  EXPECT_TRUE(Get<QCheckBox>(next, "chkShowAppExistDialog")->isChecked());
  // The entry removed elsewhere (the settings window): the box follows when shown.
  engine.Entry = false;
  next.ShowNormalSetting();
  EXPECT_FALSE(Get<QCheckBox>(next, "chkShowAppExistDialog")->isChecked());
  EXPECT_FALSE(next.State().IsAutoRun);
}

TEST(AccountSettingsWindow, RunAtStartFailingBothWaysTurnsTheBoxBack) {
  test::OffscreenApp();
  DataDir data;
  RecorderEngine engine;
  engine.StartupWorks = false;
  TfrmNewSettings form(&engine);
  form.SetCopyCount(2);
  Get<QCheckBox>(form, "chkShowAppExistDialog")->setChecked(true);
  Get<QPushButton>(form, "btnOK")->click();
  // The administrator call comes second and only because the plain one failed; in the test above,
  // where the plain call works, it doesn't appear. After both fail, the box, the state and the key
  // must all read off again.
  EXPECT_EQ(engine.Calls, (std::vector<std::string>{"RunAppStartup on", "AdminRunAppStartup on"}));
  EXPECT_FALSE(Get<QCheckBox>(form, "chkShowAppExistDialog")->isChecked());
  EXPECT_FALSE(form.State().IsAutoRun);
  EXPECT_EQ(data.AutoRun(), "0");
}

// One row of the dialog's table. The closed flag stands for success as a whole: it also decides
// whether "Completed" is reported and which password must be in force at the end.
struct PasswordCase {
  const char* name;
  const char *old_pw, *new_pw, *retype;
  bool linked;
  TPasswordChangeAnswer answer;
  std::vector<std::string> calls;
  std::vector<std::string> warnings;
  bool closed;
};

// The new password is stored here only once the server said it has stored it; until then,
// and whenever it did not say so, the old one stays in use.
TEST(ChangePasswordDialog, ChecksInOrderAndStoresOnlyWhatTheServerKept) {
  test::OffscreenApp();
  using A = TPasswordChangeAnswer;
  // The first four rows carry kCompleted on purpose: if a local check let one of them through, the
  // password would be stored and the row would fail. In the row with an empty new password both
  // boxes match, so only the check for emptiness can stop it. The "new&=pw" row shows that & and =
  // reach the engine and the store unchanged.
  const std::vector<PasswordCase> cases = {
      {"wrong old", "bad", "new", "new", true, A::kCompleted, {}, {"Password is incorrect.Please input password again."}, false},
      {"empty new", "old-pw", "", "", true, A::kCompleted, {}, {"Please input Password"}, false},
      {"retype differs", "old-pw", "new", "neu", true, A::kCompleted, {}, {"Password and Retype Password are not matched"}, false},
      {"not linked", "old-pw", "new", "new", false, A::kCompleted, {}, {ChangePasswordUtil::kNotLinked}, false},
      {"stored by the server", "old-pw", "new&=pw", "new&=pw", true, A::kCompleted,
       {"acs_cp alice new&=pw", "StorePassword new&=pw"}, {}, true},
      {"not stored by the server", "old-pw", "new", "new", true, A::kFailed, {"acs_cp alice new"},
       {ChangePasswordUtil::kFailed}, false},
      {"no answer from the server", "old-pw", "new", "new", true, A::kNoAnswer, {"acs_cp alice new"},
       {ChangePasswordUtil::kNoAnswer}, false},
  };
  for (const PasswordCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecorderEngine engine;
    engine.Linked = c.linked;
    engine.Answer = c.answer;
    TfrmChangePassword dialog(&engine);
    std::vector<std::string> warnings, infos;
    dialog.Warn = [&](const std::string& t) { warnings.push_back(t); };
    dialog.Inform = [&](const std::string& t) { infos.push_back(t); };
    dialog.show();
    Get<QLineEdit>(dialog, "edtOldPassword")->setText(c.old_pw);
    Get<QLineEdit>(dialog, "edtNewPassword")->setText(c.new_pw);
    Get<QLineEdit>(dialog, "edtNewPassword2")->setText(c.retype);
    Get<QPushButton>(dialog, "btnOK")->click();
    // An exchange with the server can outlast the click, so the event loop is run until it is
    // over, for at most 10 seconds. Only then may Calls and Password be read, since the engine may
    // fill them until that point.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsChanging(); }, 10000));
    EXPECT_EQ(engine.Calls, c.calls);
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(infos, c.closed ? std::vector<std::string>{"Completed"} : std::vector<std::string>{});
    EXPECT_EQ(dialog.isVisible(), !c.closed);
    EXPECT_EQ(engine.Password, c.closed ? c.new_pw : "old-pw");
    // PasswordWhileSent is filled only by ChangePassword. Rows stopped by a local check never get
    // there and have an empty list, so they are left out.
    if (!engine.Calls.empty()) {
      EXPECT_EQ(engine.PasswordWhileSent, "old-pw");
    }
    if (!c.closed) {
      EXPECT_EQ(Get<QLineEdit>(dialog, "edtOldPassword")->text(), c.old_pw) << "texts kept";
      EXPECT_TRUE(Get<QPushButton>(dialog, "btnOK")->isEnabled());
    }
  }
}

TEST(ChangePasswordDialog, EditsUsePasswordEcho) {
  test::OffscreenApp();
  RecorderEngine engine;
  TfrmChangePassword dialog(&engine);
  for (const char* name : {"edtOldPassword", "edtNewPassword", "edtNewPassword2"})
    EXPECT_EQ(Get<QLineEdit>(dialog, name)->echoMode(), QLineEdit::Password) << name;
}

// A screen reader names each password box by its caption.
TEST(ChangePasswordDialog, PasswordBoxesAreNamedByTheirCaptions) {
  test::OffscreenApp();
  RecorderEngine engine;
  TfrmChangePassword dialog(&engine);
  for (auto [name, caption] : {std::pair{"edtOldPassword", "Old Password"}, std::pair{"edtNewPassword", "New Password"},
                               std::pair{"edtNewPassword2", "Retype Password"}})
    EXPECT_EQ(Get<QLineEdit>(dialog, name)->accessibleName(), caption) << name;
}

// A screen reader names the copy count and speed boxes by their captions.
TEST(AccountSettingsWindow, BoxesAreAnnouncedByTheirCaptions) {
  test::OffscreenApp();
  DataDir data;
  RecorderEngine engine;
  TfrmNewSettings window(&engine);
  for (auto [name, caption] : {std::pair{"edtCopyQuantity", "Copy Quantity"}, std::pair{"edtBackupSpeed", "Backup Speed"},
                               std::pair{"cbbSpeedType", "Backup Speed Unit"}}) {
    // Looking the child up as a plain QWidget lets one loop handle the two edits and the combo.
    QWidget* box = Get<QWidget>(window, name);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->accessibleName(), caption) << name;
    // The edits are also asked through the accessibility interface, which is the way a screen
    // reader gets the name. For the combo only the property is compared.
    if (qobject_cast<QLineEdit*>(box)) {
      QAccessibleInterface* announced = QAccessible::queryAccessibleInterface(box);
      ASSERT_NE(announced, nullptr) << name;
      EXPECT_EQ(announced->text(QAccessible::Name), caption) << name;
    }
  }
}

// While the server saves the new password OK is greyed, and the dialog says that it waits,
// every line of it: the dialog grows for them.
TEST(ChangePasswordDialog, SaysThatItWaitsForTheServerWhileOkIsGreyed) {
  test::OffscreenApp();
  // Blocks the password change until the test fulfils the promise, which holds the dialog in its
  // waiting state for as long as the checks need. This works only because the dialog calls the
  // engine away from the test's thread; otherwise click() would not return. The promise must be
  // declared before the future that is taken from it.
  struct HeldEngine : RecorderEngine {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    TPasswordChangeAnswer ChangePassword(const std::string& a, const std::string& p) override {
      released.wait();
      return RecorderEngine::ChangePassword(a, p);
    }
  } engine;
  // Not stored: the dialog stays, and must stop saying that it waits.
  engine.Answer = TPasswordChangeAnswer::kFailed;
  TfrmChangePassword dialog(&engine);
  dialog.Warn = dialog.Inform = [](const std::string&) {};
  // A child widget counts as visible only while its window is shown, so without this call the
  // checks on the label would say nothing.
  dialog.show();
  QLabel* waiting = dialog.findChild<QLabel*>("lbWaiting");
  ASSERT_NE(waiting, nullptr);
  EXPECT_FALSE(waiting->isVisible());
  Get<QLineEdit>(dialog, "edtOldPassword")->setText("old-pw");
  Get<QLineEdit>(dialog, "edtNewPassword")->setText("new-pw");
  Get<QLineEdit>(dialog, "edtNewPassword2")->setText("new-pw");
  Get<QPushButton>(dialog, "btnOK")->click();
  EXPECT_TRUE(dialog.IsChanging());
  EXPECT_FALSE(Get<QPushButton>(dialog, "btnOK")->isEnabled());
  EXPECT_TRUE(waiting->isVisible());
  EXPECT_EQ(waiting->text(), "Waiting for the server to save the new password (at most 30 seconds)...");
  // The dialog may need several turns of the event loop to grow, so the label's size is polled
  // instead of being checked once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return test::ShownWhole(*waiting); }, 10000))
      << waiting->height() << " high, " << waiting->heightForWidth(waiting->width()) << " needed";
  // The checks between the click and this line are EXPECTs, so a failing one still lets the test
  // come here and free the blocked call.
  engine.release.set_value();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsChanging(); }, 10000));
  // The window must still be open for the next check to mean something, because closing it would
  // hide the label as well.
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(waiting->isVisible());
}

}  // namespace
}  // namespace stow::ui
