/*
 * Runs a small modal form for choosing between no speed limit and a number with a unit. LoadLimit
 * puts the caller's values into the controls, exec runs the form, and the caller reads the result
 * back through the getters. The controls are the only state, so nothing is stored or applied here.
 * The OK button and the Return key both end in accept, which refuses a value that fails
 * SpeedLimitCheck.
 */
#include "ui/widgets/speed_limit_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "faces/account_settings.h"

namespace stow::ui {

TfrmBackupSpeedLimit::TfrmBackupSpeedLimit(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmBackupSpeedLimit"));
  setWindowTitle(QStringLiteral("Network Backup Speed"));
  Warn = [this](const std::string& text) { QMessageBox::warning(this, QStringLiteral("Warning"), QString::fromStdString(text)); };
  rbNoLimit = new QRadioButton(QStringLiteral("Don't limit"), this);
  rbNoLimit->setObjectName(QStringLiteral("rbNoLimit"));
  rbNoLimit->setChecked(true);
  rbLimit = new QRadioButton(QStringLiteral("Limit to:  "), this);
  rbLimit->setObjectName(QStringLiteral("rbLimit"));
  edtSpeed = new QLineEdit(this);
  edtSpeed->setObjectName(QStringLiteral("edtSpeed"));
  // The pattern admits digits only, so no sign or decimal point can be typed, but it also matches
  // empty text; accept still has to check the value.
  edtSpeed->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edtSpeed));
  cbbSpeedType = new QComboBox(this);
  cbbSpeedType->setObjectName(QStringLiteral("cbbSpeedType"));
  cbbSpeedType->addItems({QStringLiteral("KB / S"), QStringLiteral("MB / S")});
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("btnOK"));
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  // accept is virtual, so this pointer to the base method still reaches the checking override
  // below.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The two radio buttons share a parent and exclude each other, so rbLimit toggles whichever one
  // is clicked and one connection is enough.
  connect(rbLimit, &QRadioButton::toggled, this, &TfrmBackupSpeedLimit::UpdateEnabled);
  connect(edtSpeed, &QLineEdit::returnPressed, this, &QDialog::accept);

  auto* limitRow = new QHBoxLayout;
  limitRow->addWidget(rbLimit);
  limitRow->addWidget(edtSpeed);
  limitRow->addWidget(cbbSpeedType);
  auto* btns = new QHBoxLayout;
  btns->addStretch();
  btns->addWidget(ok);
  btns->addWidget(cancel);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(rbNoLimit);
  lay->addLayout(limitRow);
  lay->addLayout(btns);
  UpdateEnabled();
}

void TfrmBackupSpeedLimit::UpdateEnabled() {
  edtSpeed->setEnabled(rbLimit->isChecked());
  cbbSpeedType->setEnabled(rbLimit->isChecked());
}

void TfrmBackupSpeedLimit::LoadLimit(bool IsLimit, int64_t LimitValue, int32_t LimitType) {
  (IsLimit ? rbLimit : rbNoLimit)->setChecked(true);
  edtSpeed->setText(QString::number(LimitValue));
  // With two entries, a LimitType of 2 fails the test; passing it on would clear the selection and
  // make getSpeedType return -1.
  if (LimitType >= 0 && LimitType < cbbSpeedType->count()) cbbSpeedType->setCurrentIndex(LimitType);
  UpdateEnabled();
}

void TfrmBackupSpeedLimit::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (rbLimit->isChecked()) edtSpeed->setFocus();
}

// After a cancel the controls still hold what the user typed, so the getters are meaningful only
// when this returns true.
bool TfrmBackupSpeedLimit::ResetLimit(bool IsLimit, int64_t LimitValue, int32_t LimitType) {
  LoadLimit(IsLimit, LimitValue, LimitType);
  return exec() == QDialog::Accepted;
}

void TfrmBackupSpeedLimit::accept() {
  if (const std::string failure = SpeedLimitCheck::get(getIsLimit(), edtSpeed->text().trimmed().toStdString());
      !failure.empty()) {
    if (Warn) Warn(failure);
    edtSpeed->setFocus();
    // Returning without calling the base accept keeps the modal loop running, with the user's
    // input intact.
    return;
  }
  QDialog::accept();
}

bool TfrmBackupSpeedLimit::getIsLimit() const { return rbLimit->isChecked(); }
int32_t TfrmBackupSpeedLimit::getSpeedType() const { return cbbSpeedType->currentIndex(); }

// The number is not scaled by the unit: 5 with "MB / S" gives 5 here and 1 from getSpeedType. Text
// beyond the 64-bit range fails to convert and gives 0, as empty text does.
int64_t TfrmBackupSpeedLimit::getSpeedValue() const {
  bool ok = false;
  qlonglong v = edtSpeed->text().toLongLong(&ok);
  return ok ? static_cast<int64_t>(v) : 0;
}

TfrmBackupSpeedLimit* FrmBackupSpeedLimit() {
  static QPointer<TfrmBackupSpeedLimit> form;
  if (!form) {
    form = new TfrmBackupSpeedLimit;
    // The dialog has no parent, so it is deleted here while the application object still exists.
    // The captured QPointer is null if the dialog has already gone, which makes the delete
    // harmless.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [p = form] { delete p.data(); });
  }
  return form;
}

}  // namespace stow::ui
