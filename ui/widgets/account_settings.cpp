/*
 * Connects the account settings window and the password dialog to the engines that do the work.
 * The settings window fills its widgets from an engine, the stored limits and the network view,
 * then collects them into one value struct that the OK and Cancel handles work on together with
 * state_. The password dialog checks its entries on the main thread, sends the change on a worker
 * thread and gets the result back through Qt's event queue. CreateAccountForm makes both windows
 * and links them, which works only when the settings window is made first.
 */
#include "ui/widgets/account_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "backup/backup_item_api.h"
#include "backup/backup_progress_api.h"
#include "core/system_integration.h"
#include "network/account_api.h"
#include "network/password_change_engine.h"
#include "network/pc_info.h"
#include "faces/network_view.h"

namespace stow::ui {
namespace {

// A QPointer turns null by itself when the window is destroyed, so later lookups cannot reach a
// dead form. A second settings window made by CreateAccountForm would replace the first here.
QPointer<TfrmNewSettings> g_new_settings;

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Passes each call on to the static APIs and holds no state, so one instance can serve both
// windows.
class TRealAccountSettingEngine : public network::TPasswordChangeEngine {
 public:
  void SetRemoteCopyCount(int32_t CopyCount) override { network::NetworkAccountApi::SetRemoteCopyCount(CopyCount); }
  void BackupAllItem() override { backup::BackupItemUserApi::BackupAllItem(); }
  TAccountSpeedLimit ReadSpeedLimit() override {
    return {backup::BackupSpeedInfoReadUtil::getIsLimit(), backup::BackupSpeedInfoReadUtil::getLimitType(),
            backup::BackupSpeedInfoReadUtil::getLimitValue()};
  }
  void SetSpeedLimit(const TAccountSpeedLimit& l) override {
    backup::BackupSpeedApi::SetLimit(l.IsLimit, l.LimitType, l.LimitValue);
  }
  bool ReadAutoRun() override { return core::RunAppStartupUtil::IsStartup(); }
  bool RunAppStartup(bool IsRun) override { return core::RunAppStartupUtil::Startup(IsRun); }
  bool AdminRunAppStartup(bool IsRun) override { return core::MyAppAdminRunasUtil::StartUp(IsRun); }
};

// The validator accepts digits or nothing at all, so an empty field is possible and whoever reads
// the text must cope with it. It sets no upper limit either. The edit owns its validator.
QLineEdit* DigitsEdit(const char* name, const char* text, QWidget* parent) {
  auto* e = new QLineEdit(text, parent);
  e->setObjectName(name);
  e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
  return e;
}

QPushButton* Button(const char* name, const char* caption, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  return b;
}

}  // namespace

QWidget* CreateAccountForm(const QString& FormName) {
  if (FormName == "TfrmNewSettings") {
    g_new_settings = new TfrmNewSettings;
    return g_new_settings;
  }
  if (FormName == "TfrmChangePassword") {
    auto* change = new TfrmChangePassword;
    // The link is made only at this moment. If the password dialog were created first, nothing
    // here would connect the two afterwards and "Change Password" would just close the settings
    // window.
    if (g_new_settings) g_new_settings->ChangePasswordForm = change;
    return change;
  }
  return nullptr;
}

TfrmNewSettings* NewSettingsForm() { return g_new_settings.data(); }

// Refills the speed fields from the stored values at each opening, which also drops speed edits
// left over from a cancelled visit. Without a window it does nothing.
void OpenNewSettingsForm() {
  TfrmNewSettings* form = NewSettingsForm();
  if (!form) return;
  form->ResetLimit(backup::BackupSpeedInfoReadUtil::getIsLimit(), backup::BackupSpeedInfoReadUtil::getLimitValue(),
                   backup::BackupSpeedInfoReadUtil::getLimitType());
  form->SetAcccount(network::PcInfo ? network::PcInfo->Account.get() : std::string());
  form->ShowNormalSetting();
}

// The engine is built on first use and stays until the program ends, so the windows can keep a
// plain pointer to it.
TAccountSettingEngine& RealAccountSettingEngine() {
  static TRealAccountSettingEngine engine;
  return engine;
}

TfrmNewSettings::TfrmNewSettings(TAccountSettingEngine* engine)
    : TNamedForm("TfrmNewSettings"), engine_(engine ? engine : &RealAccountSettingEngine()) {
  setWindowTitle("Settings");
  Warn = [this](const std::string& text) { QMessageBox::warning(this, "Warning", Q(text)); };
  auto* grid = new QGridLayout(this);
  lbAccountName = new QLabel(this);
  lbAccountName->setObjectName("lbAccountName");
  edtCopyQuantity = DigitsEdit("edtCopyQuantity", "2", this);
  chkBackupSpeed = new QCheckBox("Backup Speed:", this);
  chkBackupSpeed->setObjectName("chkBackupSpeed");
  edtBackupSpeed = DigitsEdit("edtBackupSpeed", "512", this);
  cbbSpeedType = new QComboBox(this);
  cbbSpeedType->setObjectName("cbbSpeedType");
  cbbSpeedType->addItems({"KB / S", "MB / S"});
  // The check box before them is their caption; a screen reader would name neither.
  edtBackupSpeed->setAccessibleName("Backup Speed");
  cbbSpeedType->setAccessibleName("Backup Speed Unit");
  chkShowAppExistDialog = new QCheckBox("Start application when the desktop session starts.", this);
  chkShowAppExistDialog->setObjectName("chkShowAppExistDialog");
  btnChangePassword = Button("btnChangePassword", "Change Password", this);
  btnOK = Button("btnOK", "OK", this);
  btnCancel = Button("btnCancel", "Cancel", this);
  grid->addWidget(new QLabel("Account:", this), 0, 0);
  grid->addWidget(lbAccountName, 0, 1, 1, 2);
  grid->addWidget(CaptionOf(edtCopyQuantity, "Copy Quantity:"), 1, 0);
  grid->addWidget(edtCopyQuantity, 1, 1, 1, 2);
  grid->addWidget(chkBackupSpeed, 2, 0);
  grid->addWidget(edtBackupSpeed, 2, 1);
  grid->addWidget(cbbSpeedType, 2, 2);
  grid->addWidget(chkShowAppExistDialog, 3, 0, 1, 3);
  grid->addWidget(btnChangePassword, 4, 0);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  grid->addLayout(buttons, 5, 0, 1, 3);
  // No signal is connected yet and the box starts unticked, so the speed fields are greyed by a
  // direct call.
  SpeedClicked();

  state_.IsAutoRun = engine_->ReadAutoRun();
  chkShowAppExistDialog->setChecked(state_.IsAutoRun);

  connect(chkBackupSpeed, &QCheckBox::toggled, this, &TfrmNewSettings::SpeedClicked);
  connect(btnOK, &QPushButton::clicked, this, &TfrmNewSettings::OkClicked);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmNewSettings::CancelClicked);
  // This path closes the window directly: neither OkClicked nor CancelClicked runs, so pending
  // edits are not applied by it. The pointer is tested at the click because the dialog may be gone
  // by then.
  connect(btnChangePassword, &QPushButton::clicked, this, [this] {
    close();
    if (ChangePasswordForm) {
      ChangePasswordForm->show();
      ChangePasswordForm->raise();
    }
  });
}

// Writes state_ and not the check box, so a tick that was never confirmed is not stored.
TfrmNewSettings::~TfrmNewSettings() { NewSettingsIni::WriteAutoRun(state_.IsAutoRun); }

void TfrmNewSettings::SpeedClicked() {
  const bool on = chkBackupSpeed->isChecked();
  edtBackupSpeed->setEnabled(on);
  cbbSpeedType->setEnabled(on);
}

void TfrmNewSettings::ResetLimit(bool IsLimit, int64_t LimitValue, int32_t LimitType) {
  chkBackupSpeed->setChecked(IsLimit);
  // No limit ever set stores 0: the field offers its default instead.
  edtBackupSpeed->setText(QString::number(LimitValue >= 1 ? LimitValue : SpeedLimitCheck::kDefaultValue));
  if (LimitType >= 0 && LimitType < cbbSpeedType->count()) cbbSpeedType->setCurrentIndex(LimitType);
  // setChecked emits toggled only when the state changes. The direct call keeps the fields enabled
  // or greyed correctly when IsLimit equals what the box already showed.
  SpeedClicked();
}

void TfrmNewSettings::SetAcccount(const std::string& AccountName) { lbAccountName->setText(Q(AccountName)); }

void TfrmNewSettings::ShowNormalSetting() {
  // The settings window may have changed the entry since.
  state_.IsAutoRun = engine_->ReadAutoRun();
  chkShowAppExistDialog->setChecked(state_.IsAutoRun);
  show();
  raise();
  activateWindow();
}

// Overwrites whatever is in the edit, including text the user is typing, and records the same
// count as LastCopyCount.
void TfrmNewSettings::SetCopyCount(int32_t CopyCount) {
  edtCopyQuantity->setText(QString::number(CopyCount));
  state_.LastCopyCount = CopyCount;
}

// Copies the count only when it differs from the last one seen, so other changes of the view leave
// a half-typed number alone. With views of 0, 3, 3 the first is ignored because seen_copy_count_
// starts at 0, so the edit keeps its initial 2. The second sets 3 and the third does nothing.
void TfrmNewSettings::NetworkViewChanged() {
  const int32_t count = NetworkView().CopyCount;
  if (count == seen_copy_count_) return;
  seen_copy_count_ = count;
  SetCopyCount(count);
}

// Takes a snapshot of the widgets without checking it. Both numbers stay trimmed text, and
// LimitType is the combo index: 0 for KB / S, 1 for MB / S.
TAccountSettingValues TfrmNewSettings::getValues() const {
  TAccountSettingValues v;
  v.CopyQuantity = S(edtCopyQuantity->text().trimmed());
  v.IsLimit = chkBackupSpeed->isChecked();
  v.LimitType = cbbSpeedType->currentIndex();
  v.LimitValue = S(edtBackupSpeed->text().trimmed());
  v.RunAtStartup = chkShowAppExistDialog->isChecked();
  return v;
}

void TfrmNewSettings::OkClicked() {
  TAccountSettingValues v = getValues();
  // The check comes before anything is applied, so a bad speed value leaves all settings untouched
  // and the window open, with focus on the field to correct.
  if (const std::string failure = SpeedLimitCheck::get(v.IsLimit, v.LimitValue); !failure.empty()) {
    if (Warn) Warn(failure);
    edtBackupSpeed->setFocus();
    return;
  }
  TSettingOKHandle(v, state_, *engine_).Update();
  // The box is set from v after Update, not from the user's click, so it shows whatever value
  // Update left there.
  chkShowAppExistDialog->setChecked(v.RunAtStartup);
  close();
}

// Puts back the copy quantity and the start-up box from v after the handle has run. The speed
// fields are not touched here; OpenNewSettingsForm refills them next time.
void TfrmNewSettings::CancelClicked() {
  TAccountSettingValues v = getValues();
  TSettingCancelHandle(v, state_).Update();
  edtCopyQuantity->setText(Q(v.CopyQuantity));
  chkShowAppExistDialog->setChecked(v.RunAtStartup);
  close();
}

TfrmChangePassword::TfrmChangePassword(TAccountSettingEngine* engine)
    : TNamedForm("TfrmChangePassword"), engine_(engine ? engine : &RealAccountSettingEngine()) {
  setWindowTitle("Change Password");
  Warn = [this](const std::string& text) { QMessageBox::warning(this, "Warning", Q(text)); };
  Inform = [this](const std::string& text) { QMessageBox::information(this, "Information", Q(text)); };
  auto* grid = new QGridLayout(this);
  int row = 0;
  // Each entry carries the address of a member pointer, which the loop fills. The boxes are
  // created in the order old, new, retype, and this is also their tab order, on which eventFilter
  // relies.
  for (auto [name, caption, edit] : std::initializer_list<std::tuple<const char*, const char*, QLineEdit**>>{
           {"edtOldPassword", "Old Password", &edtOldPassword},
           {"edtNewPassword", "New Password", &edtNewPassword},
           {"edtNewPassword2", "Retype Password", &edtNewPassword2}}) {
    *edit = new QLineEdit(this);
    (*edit)->setObjectName(name);
    // Never shown in clear, unlike the design.
    (*edit)->setEchoMode(QLineEdit::Password);
    (*edit)->installEventFilter(this);
    // A screen reader names each box by its caption.
    (*edit)->setAccessibleName(caption);
    auto* label = new QLabel(caption, this);
    label->setBuddy(*edit);
    grid->addWidget(label, row, 0);
    grid->addWidget(*edit, row++, 1);
  }
  // OK is greyed while the server saves the new password: say why.
  lbWaiting = new QLabel(Q("Waiting for the server to save the new password (at most " +
                           std::to_string(network::NetworkAccountMsgApi::kPasswordAnswerSeconds) + " seconds)..."),
                         this);
  lbWaiting->setObjectName("lbWaiting");
  lbWaiting->setWordWrap(true);
  lbWaiting->hide();
  grid->addWidget(lbWaiting, row++, 0, 1, 2);
  btnOK = Button("btnOK", "OK", this);
  btnCancel = Button("btnCancel", "Cancel", this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  grid->addLayout(buttons, row, 0, 1, 2);
  connect(btnOK, &QPushButton::clicked, this, [this] { OkClicked(); });
  connect(btnCancel, &QPushButton::clicked, this, &QWidget::close);
}

// In the three password boxes Enter moves on to the next widget, as Tab does. Returning true
// swallows the key so that it triggers nothing else; other events take the normal path.
bool TfrmChangePassword::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      focusNextChild();
      return true;
    }
  }
  return TNamedForm::eventFilter(watched, e);
}

// Destroying a std::thread that is still joinable terminates the program, and the worker uses this
// window as the target of its queued call. The join therefore blocks until Send has returned.
TfrmChangePassword::~TfrmChangePassword() {
  if (change_thread_.joinable()) change_thread_.join();
}

bool TfrmChangePassword::OkClicked() {
  // changing_ is set here and cleared in OnChanged, both on the main thread, so a plain bool is
  // enough to keep a second change from starting.
  if (changing_) return false;
  const std::string new_password = S(edtNewPassword->text());
  if (const std::string failure = ChangePasswordUtil::Check(S(edtOldPassword->text()), new_password,
                                                            S(edtNewPassword2->text()), *engine_);
      !failure.empty()) {
    if (Warn) Warn(failure);
    return false;
  }
  // A finished thread stays joinable until joined, and assigning over it would terminate the
  // program. The wait is short: changing_ is false, so the previous worker has already posted its
  // result.
  if (change_thread_.joinable()) change_thread_.join();
  changing_ = true;
  btnOK->setEnabled(false);
  ShowWhole(lbWaiting);
  // The worker gets its own copies of the engine pointer and the password, so it reads no member
  // or widget while the main thread carries on.
  TAccountSettingEngine* engine = engine_;
  // The server answers once the new password is saved there: the window stays responsive.
  change_thread_ = std::thread([this, engine, new_password] {
    const ChangePasswordUtil::TChangeResult r = ChangePasswordUtil::Send(new_password, *engine);
    // Widgets may be touched only on the main thread, so the result is queued to this window's
    // event loop instead of being handled by the worker.
    QMetaObject::invokeMethod(this, [this, r] { OnChanged(r); }, Qt::QueuedConnection);
  });
  return true;
}

// Restores the idle state before showing a box, for success and failure alike. After a failure the
// dialog stays open with its entries, so the user can try again.
void TfrmChangePassword::OnChanged(const ChangePasswordUtil::TChangeResult& r) {
  changing_ = false;
  btnOK->setEnabled(true);
  lbWaiting->hide();
  if (!r.Changed) {
    if (Warn) Warn(r.Message);
    return;
  }
  if (Inform) Inform(r.Message);
  close();
}

}  // namespace stow::ui
