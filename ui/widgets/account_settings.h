#pragma once
// The account settings window (copy quantity, backup speed limit, run at start-up) and the
// password change dialog it opens. Both are created once at start-up. Main thread only.
#include <QPointer>
#include <functional>
#include <string>
#include <thread>

#include "faces/account_settings.h"
#include "ui/widgets/window_base.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace stow::ui {

// The engine of the running program: network account, backup speed, run-at-start entry.
TAccountSettingEngine& RealAccountSettingEngine();

class TfrmChangePassword;

class TfrmNewSettings : public TNamedForm {
  Q_OBJECT
 public:
  // |engine| must outlive the window; null: RealAccountSettingEngine(). Reads "AutoRun".
  explicit TfrmNewSettings(TAccountSettingEngine* engine = nullptr);
  // Writes "AutoRun" with the state last applied.
  ~TfrmNewSettings() override;

  // Unit index outside the two entries leaves the combo as it is.
  void ResetLimit(bool IsLimit, int64_t LimitValue, int32_t LimitType);
  void SetAcccount(const std::string& AccountName);
  void ShowNormalSetting();
  // The copy-count face: the edit and LastCopyCount.
  void SetCopyCount(int32_t CopyCount);
  // The copy count of the network view, when it moved since the last look.
  void NetworkViewChanged();

  void OkClicked();
  void CancelClicked();

  const TAccountSettingState& State() const { return state_; }
  TAccountSettingValues getValues() const;
  // The dialog that "Change Password" opens; set by the program (null: none).
  QPointer<TfrmChangePassword> ChangePasswordForm;
  // Replaceable so that tests record instead of showing a box.
  std::function<void(const std::string&)> Warn;

 private:
  void SpeedClicked();

  TAccountSettingEngine* engine_;
  TAccountSettingState state_;
  int32_t seen_copy_count_ = 0;
  QLabel* lbAccountName = nullptr;
  QLineEdit *edtCopyQuantity = nullptr, *edtBackupSpeed = nullptr;
  QCheckBox *chkBackupSpeed = nullptr, *chkShowAppExistDialog = nullptr;
  QComboBox* cbbSpeedType = nullptr;
  QPushButton *btnChangePassword = nullptr, *btnOK = nullptr, *btnCancel = nullptr;
};

class TfrmChangePassword : public TNamedForm {
  Q_OBJECT
 public:
  explicit TfrmChangePassword(TAccountSettingEngine* engine = nullptr);
  // Waits for a change still waiting for the server's answer.
  ~TfrmChangePassword() override;

  // "OK": the checks, then the change, which waits for the server's answer on a thread of
  // its own (OK disabled meanwhile); the dialog shows the outcome and closes on success.
  // True when the checks passed and the change was started.
  bool OkClicked();
  bool IsChanging() const { return changing_; }

  // Replaceable so that tests record instead of showing a box.
  std::function<void(const std::string&)> Warn;
  std::function<void(const std::string&)> Inform;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void OnChanged(const ChangePasswordUtil::TChangeResult& r);

  TAccountSettingEngine* engine_;
  QLineEdit *edtOldPassword = nullptr, *edtNewPassword = nullptr, *edtNewPassword2 = nullptr;
  QPushButton *btnOK = nullptr, *btnCancel = nullptr;
  QLabel* lbWaiting = nullptr;  // shown while the change waits for the server
  bool changing_ = false;
  std::thread change_thread_;
};

// For the program's list of windows: a new account settings window or password dialog
// (linked to the account window made before it) for those two form names, else null.
QWidget* CreateAccountForm(const QString& FormName);
// The account settings window made by CreateAccountForm (null before and after it).
TfrmNewSettings* NewSettingsForm();
// The main window's "Settings": the stored speed limit and this computer's account, shown.
void OpenNewSettingsForm();

}  // namespace stow::ui
