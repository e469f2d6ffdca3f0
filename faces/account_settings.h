#pragma once
// The rules of the account settings window and the password change dialog without the
// windows: OK and Cancel of the account window, its settings-file section "NewSettings",
// and the password checks. Engine operations come through TAccountSettingEngine; the window
// gives the real one (ui/widgets/account_settings.h), tests give a recorder.
//
// Main thread only.
#include <cstdint>
#include <string>

namespace stow::ui {

struct TAccountSpeedLimit {
  bool IsLimit = false;
  int32_t LimitType = 0;  // 0 KB/s, 1 MB/s
  int32_t LimitValue = 0;
  bool operator==(const TAccountSpeedLimit&) const = default;
};

// What the server said of a password change.
enum class TPasswordChangeAnswer {
  kCompleted,  // the server has stored the new password
  kFailed,     // not made (or not sent)
  kNoAnswer,   // no answer in time: made or not, this computer cannot tell
};

class TAccountSettingEngine {
 public:
  virtual ~TAccountSettingEngine() = default;
  // Tells the server; the local count, the status bar and the window follow through faces.
  virtual void SetRemoteCopyCount(int32_t CopyCount) = 0;
  virtual void BackupAllItem() = 0;
  virtual TAccountSpeedLimit ReadSpeedLimit() = 0;
  virtual void SetSpeedLimit(const TAccountSpeedLimit& Limit) = 0;
  // Whether the run-at-start entry exists: what the box shows whenever the window opens.
  virtual bool ReadAutoRun() = 0;
  // Writes or deletes the run-at-start entry; false when that failed.
  virtual bool RunAppStartup(bool IsRun) = 0;
  virtual bool AdminRunAppStartup(bool IsRun) = 0;
  // This computer's record.
  virtual std::string ReadAccount() = 0;
  virtual std::string ReadPassword() = 0;
  // Whether the link to the server is up, so that a password change can reach it.
  virtual bool IsServerLinked() = 0;
  // Sends "acs_cp" with the account and the new password to the server and waits for its
  // answer (up to half a minute: not on the main thread).
  virtual TPasswordChangeAnswer ChangePassword(const std::string& Account, const std::string& Password) = 0;
  // The new password in this computer's record (and, enciphered, in its state file).
  virtual void StorePassword(const std::string& Password) = 0;
};

// What the account window's controls hold.
struct TAccountSettingValues {
  std::string CopyQuantity = "2";
  bool IsLimit = false;
  int32_t LimitType = 0;
  std::string LimitValue = "512";
  bool RunAtStartup = false;
};

// The window's own fields besides its controls.
struct TAccountSettingState {
  int32_t LastCopyCount = 0;
  bool IsAutoRun = false;
};

// Section "NewSettings" of the settings file, without the write-permission step.
namespace NewSettingsIni {
inline constexpr char kSection[] = "NewSettings";
// "AutoRun"; false when missing. Never throws.
bool ReadAutoRun();
// A failed write is logged, never thrown.
void WriteAutoRun(bool AutoRun);
}  // namespace NewSettingsIni

// OK of the account window: copy quantity, speed limit, the section, run at start-up.
// Changes Values.RunAtStartup back when the run-at-start entry could not be changed.
class TSettingOKHandle {
 public:
  TSettingOKHandle(TAccountSettingValues& Values, TAccountSettingState& State, TAccountSettingEngine& Engine)
      : Values(Values), State(State), Engine(Engine) {}
  void Update();

 private:
  TAccountSettingValues& Values;
  TAccountSettingState& State;
  TAccountSettingEngine& Engine;
};

// Cancel: the copy quantity and the run-at-start box show the last known state again.
class TSettingCancelHandle {
 public:
  TSettingCancelHandle(TAccountSettingValues& Values, const TAccountSettingState& State)
      : Values(Values), State(State) {}
  void Update();

 private:
  TAccountSettingValues& Values;
  const TAccountSettingState& State;
};

// The number of a text of decimal digits; Default when it is not one.
int32_t getNumberOr(const std::string& Text, int32_t Default);

// A backup speed limit must be at least 1: a 0 would throttle every backup to a crawl.
namespace SpeedLimitCheck {
inline constexpr char kMessage[] = "Speed is incorrect. Please Input a number greater than 0";
// The value the limit fields show when the stored one is not a usable limit.
inline constexpr int32_t kDefaultValue = 512;
// kMessage when the limit is on and Text is not a number of at least 1; empty otherwise.
std::string get(bool IsLimit, const std::string& Text);
}  // namespace SpeedLimitCheck

namespace ChangePasswordUtil {
inline constexpr char kNotLinked[] =
    "Not connected to the server. The password was not changed; please try again once connected.";
inline constexpr char kCompleted[] = "Completed";
inline constexpr char kFailed[] =
    "The server could not store the new password, so it was not changed. Please try again later.";
inline constexpr char kNoAnswer[] =
    "The server did not confirm the new password in time: it may or may not have been changed. "
    "This computer keeps using the old password; if that is refused, log in with the new one.";
// The checks in their order; the message of the first failure, empty when all pass.
std::string Check(const std::string& Old, const std::string& New, const std::string& Retype,
                  TAccountSettingEngine& Engine);
// Message is what the dialog shows: the failed check's, kNotLinked, kFailed, kNoAnswer, or
// kCompleted when Changed.
struct TChangeResult {
  bool Changed = false;
  std::string Message;
};
// After the checks passed: over a live link only, the new password sent to the server, and
// stored here only once the server answered that it has stored it. Blocks until the
// server's answer (up to half a minute).
TChangeResult Send(const std::string& New, TAccountSettingEngine& Engine);
// OK of the password change dialog: Check, then Send.
TChangeResult Change(const std::string& Old, const std::string& New, const std::string& Retype,
                     TAccountSettingEngine& Engine);
}  // namespace ChangePasswordUtil

}  // namespace stow::ui
