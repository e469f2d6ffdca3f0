/*
 * Applies or undoes edits in the account settings window and runs the password change, reaching
 * the rest of the program through TAccountSettingEngine. OK compares the control values with the
 * last known state and the engine's current limit, and passes on only differences, apart from the
 * settings-file entry, which it writes each time. Cancel copies that state back into the controls.
 * A password change goes through Check and then Send, and both report by message text.
 */
#include "faces/account_settings.h"

#include <exception>
#include <utility>

#include "core/app_data.h"
#include "core/daily_log.h"
#include "core/ini_file.h"

namespace stow::ui {

int32_t getNumberOr(const std::string& Text, int32_t Default) {
  // Nine digits at most keep n within int32_t: 999999999 fits, while ten digits could pass
  // 2147483647. Signs, blanks and points give Default too.
  if (Text.empty() || Text.size() > 9) return Default;
  int32_t n = 0;
  for (char c : Text) {
    if (c < '0' || c > '9') return Default;
    n = n * 10 + (c - '0');
  }
  return n;
}

namespace NewSettingsIni {

bool ReadAutoRun() {
  try {
    return core::TIniFile(core::MyIniFile::getIniFilePath()).ReadBool(kSection, "AutoRun", false);
  } catch (...) {
    return false;
  }
}

void WriteAutoRun(bool AutoRun) {
  try {
    core::TIniFile ini(core::MyIniFile::getIniFilePath());
    ini.WriteBool(kSection, "AutoRun", AutoRun);
    if (!ini.UpdateFile()) core::WriteLog("Settings file: the section NewSettings could not be written");
  } catch (const std::exception& e) {
    core::WriteLog(std::string("Settings file: the section NewSettings: ") + e.what());
  }
}

}  // namespace NewSettingsIni

void TSettingOKHandle::Update() {
  // Text that is not a number counts as 2 copies; with LastCopyCount at 3, that is a change and
  // starts a backup of all items.
  const int32_t copy_count = getNumberOr(Values.CopyQuantity, 2);
  if (copy_count != State.LastCopyCount) {
    Engine.SetRemoteCopyCount(copy_count);
    State.LastCopyCount = copy_count;
    Engine.BackupAllItem();
  }

  const TAccountSpeedLimit limit{Values.IsLimit, Values.LimitType, getNumberOr(Values.LimitValue, 1)};
  // All three fields are compared, so a new LimitValue is sent even while IsLimit is false.
  if (!(limit == Engine.ReadSpeedLimit())) Engine.SetSpeedLimit(limit);

  // The state before this OK's switch; the exit writes the new one.
  NewSettingsIni::WriteAutoRun(State.IsAutoRun);

  if (Values.RunAtStartup == State.IsAutoRun) return;
  // The admin variant is tried only when the plain call returns false; if both fail, the box
  // returns to the old state.
  if (Engine.RunAppStartup(Values.RunAtStartup) || Engine.AdminRunAppStartup(Values.RunAtStartup))
    State.IsAutoRun = Values.RunAtStartup;
  else
    Values.RunAtStartup = State.IsAutoRun;
}

void TSettingCancelHandle::Update() {
  Values.CopyQuantity = std::to_string(State.LastCopyCount);
  Values.RunAtStartup = State.IsAutoRun;
}

namespace SpeedLimitCheck {

std::string get(bool IsLimit, const std::string& Text) {
  if (!IsLimit) return "";
  // Default 0 makes unreadable text fail just as "0" does: "abc" gives kMessage, "1" passes.
  return getNumberOr(Text, 0) >= 1 ? "" : kMessage;
}

}  // namespace SpeedLimitCheck

namespace ChangePasswordUtil {

std::string Check(const std::string& Old, const std::string& New, const std::string& Retype,
                  TAccountSettingEngine& Engine) {
  if (Old != Engine.ReadPassword()) return "Password is incorrect.Please input password again.";
  if (New.empty()) return "Please input Password";
  if (Retype != New) return "Password and Retype Password are not matched";
  return "";
}

TChangeResult Send(const std::string& New, TAccountSettingEngine& Engine) {
  if (!Engine.IsServerLinked()) return {false, kNotLinked};
  // The old password stays in use until the server has the new one kept: stored here
  // earlier, a change the server lost would lock this computer out.
  switch (Engine.ChangePassword(Engine.ReadAccount(), New)) {
    case TPasswordChangeAnswer::kCompleted:
      Engine.StorePassword(New);
      return {true, kCompleted};
    case TPasswordChangeAnswer::kFailed: return {false, kFailed};
    case TPasswordChangeAnswer::kNoAnswer: break;
  }
  return {false, kNoAnswer};
}

TChangeResult Change(const std::string& Old, const std::string& New, const std::string& Retype,
                     TAccountSettingEngine& Engine) {
  std::string failure = Check(Old, New, Retype, Engine);
  if (!failure.empty()) return {false, std::move(failure)};
  return Send(New, Engine);
}

}  // namespace ChangePasswordUtil

}  // namespace stow::ui
