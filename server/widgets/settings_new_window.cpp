/*
 * Moves settings between the input fields and the model values_, which decides what OK, Cancel and
 * Generate do. ShowValues copies model to fields, and OkClicked copies fields to model before
 * asking it to apply them. After a refusal the window stays open with the typed text; after
 * success the callbacks run and the fields are filled again. The model's address is registered
 * program-wide while the window lives, so the destructor has to withdraw it.
 */
#include "server/widgets/settings_new_window.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/security_proof.h"
#include "network/pc_info.h"

namespace stow::server {

// The three message labels start hidden; OkClicked shows them when the model reports a missing or
// short value.
TfrmSettingsNewWindow::TfrmSettingsNewWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("frmSettingsNew");
  setWindowTitle("Settings");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setModal(false);
  cloud_ = new QLineEdit(this);
  cloud_->setObjectName("edtCloudName");
  cloud_->setAccessibleName("Cloud Name");
  run_ = new QCheckBox("Start application when the desktop session starts.", this);
  run_->setObjectName("chkRunAppStartup");
  safe_ = new QCheckBox("Use a security ID: only servers and computers with the same ID form one cloud.", this);
  safe_->setObjectName("chkIsCloudID");
  id_ = new QLineEdit(this);
  id_->setObjectName("edtCloudIDNum");
  id_->setAccessibleName("Security ID");
  id_->setEchoMode(QLineEdit::Password);
  required_ = new QLabel("(Required)", this);
  required_->setObjectName("lbReqCloudIDNum");
  required_->hide();
  too_short_ = new QLabel(QString::fromUtf8(core::SecurityProof::kShortSecretText), this);
  too_short_->setObjectName("lbCloudIDTooShort");
  too_short_->setWordWrap(true);
  too_short_->hide();
  generate_ = new QPushButton("Generate", this);
  generate_->setObjectName("btnGenerateCloudID");
  // This follows the user's clicks, but toggled fires only when the state changes, so ShowValues
  // also sets the enabled state itself.
  connect(safe_, &QCheckBox::toggled, id_, &QLineEdit::setEnabled);
  connect(generate_, &QPushButton::clicked, this, &TfrmSettingsNewWindow::GenerateClicked);
  secret_ = new QLineEdit(this);
  secret_->setObjectName("edtServerLinkSecret");
  secret_->setAccessibleName("Server link secret");
  secret_->setEchoMode(QLineEdit::Password);
  secret_too_short_ = new QLabel(QString::fromUtf8(core::SecurityProof::kShortLinkSecretText), this);
  secret_too_short_->setObjectName("lbServerLinkSecretTooShort");
  secret_too_short_->setWordWrap(true);
  secret_too_short_->hide();
  generate_secret_ = new QPushButton("Generate", this);
  generate_secret_->setObjectName("btnGenerateServerLinkSecret");
  connect(generate_secret_, &QPushButton::clicked, this, &TfrmSettingsNewWindow::GenerateSecretClicked);
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("btnOK");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("btnCancel");
  connect(ok, &QPushButton::clicked, this, &TfrmSettingsNewWindow::OkClicked);
  connect(cancel, &QPushButton::clicked, this, &TfrmSettingsNewWindow::CancelClicked);

  auto* lay = new QVBoxLayout(this);
  lay->addWidget(new QLabel("Cloud Name:", this));
  lay->addWidget(cloud_);
  lay->addSpacing(8);
  lay->addWidget(run_);
  lay->addSpacing(8);
  lay->addWidget(safe_);
  auto* id_row = new QHBoxLayout;
  id_row->addWidget(new QLabel("ID Number", this));
  id_row->addWidget(id_);
  id_row->addWidget(generate_);
  id_row->addWidget(required_);
  lay->addLayout(id_row);
  lay->addWidget(too_short_);
  lay->addSpacing(8);
  auto* secret_row = new QHBoxLayout;
  secret_row->addWidget(new QLabel("Server link secret", this));
  secret_row->addWidget(secret_);
  secret_row->addWidget(generate_secret_);
  lay->addLayout(secret_row);
  lay->addWidget(secret_too_short_);
  lay->addWidget(new QLabel("Servers prove it to each other; client computers never hold it. Without it this "
                            "server works alone.",
                            this));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  lay->addLayout(buttons);
  resize(360, sizeHint().height());
  ShowValues();
  // A plain pointer to a member is handed out here, valid only as long as this window.
  SetFrmSettingsNew(&values_);
}

TfrmSettingsNewWindow::~TfrmSettingsNewWindow() {
  // Withdrawn only if it is still this window's model, so that an instance registered later stays
  // in place.
  if (FrmSettingsNew() == &values_) SetFrmSettingsNew(nullptr);
}

// Also returns both secret fields to password mode, which hides a value that Generate had made
// readable.
void TfrmSettingsNewWindow::ShowValues() {
  cloud_->setText(QString::fromStdString(values_.edtCloudName));
  run_->setChecked(values_.chkRunAppStartup);
  safe_->setChecked(values_.chkIsCloudID);
  id_->setEchoMode(QLineEdit::Password);
  id_->setText(QString::fromStdString(values_.edtCloudIDNum));
  id_->setEnabled(values_.chkIsCloudID);
  secret_->setEchoMode(QLineEdit::Password);
  secret_->setText(QString::fromStdString(values_.edtServerLinkSecret));
}

void TfrmSettingsNewWindow::GenerateClicked() {
  // The model makes the id and may change the switch too, so both are read back from it. Ticking
  // the box also enables the id field through the toggled connection.
  values_.btnGenerateClick();
  safe_->setChecked(values_.chkIsCloudID);
  // Shown once, so that the same id can be typed on the other computers of the cloud.
  id_->setEchoMode(QLineEdit::Normal);
  id_->setText(QString::fromStdString(values_.edtCloudIDNum));
  too_short_->hide();
}

void TfrmSettingsNewWindow::GenerateSecretClicked() {
  values_.btnGenerateSecretClick();
  // Shown once, so that the same secret can be typed on the other servers.
  secret_->setEchoMode(QLineEdit::Normal);
  secret_->setText(QString::fromStdString(values_.edtServerLinkSecret));
  secret_too_short_->hide();
}

void TfrmSettingsNewWindow::ShowSettings() {
  // The start choice is read again on each opening, before the fields are filled, since ShowValues
  // only copies what the model holds.
  values_.ReadAutoRun();
  ShowValues();
  // Centres the window on its parent: with the parent's centre at (500, 400) and a 360 by 300
  // window, whose own centre is (179, 149), the corner goes to (321, 251).
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
  show();
  raise();
  activateWindow();
}

void TfrmSettingsNewWindow::OkClicked() {
  // Taken before btnOKClick, so that a name it changes can be told from the old one. Without
  // PcInfo both readings are empty and no name change is reported.
  const std::string before = network::PcInfo ? network::PcInfo->CloudName.get() : std::string();
  values_.edtCloudName = cloud_->text().toStdString();
  values_.chkRunAppStartup = run_->isChecked();
  values_.chkIsCloudID = safe_->isChecked();
  values_.edtCloudIDNum = id_->text().toStdString();
  values_.edtServerLinkSecret = secret_->text().toStdString();
  const bool closes = values_.btnOKClick();
  // All three labels are set at each OK, so a message from an earlier attempt goes away once its
  // value is accepted.
  required_->setVisible(values_.IsCloudIDMissing());
  too_short_->setVisible(values_.IsCloudIDTooShort());
  secret_too_short_->setVisible(values_.IsServerLinkSecretTooShort());
  // Returning here skips the callbacks and ShowValues, so the typed text stays for correction. If
  // both secrets are too short, both messages show but the id gets the focus first.
  if (values_.IsCloudIDMissing() || values_.IsCloudIDTooShort()) {
    id_->setFocus();
    return;
  }
  if (values_.IsServerLinkSecretTooShort()) {
    secret_->setFocus();
    return;
  }
  const std::string after = network::PcInfo ? network::PcInfo->CloudName.get() : std::string();
  if (after != before && CloudNameChanged) CloudNameChanged(after);
  if (CloudIDChanged) CloudIDChanged();
  // Shows what the model holds after OK, which need not be the text as typed, and masks the
  // secrets again.
  ShowValues();
  // The window stays open when the model accepted the values but did not ask to close.
  if (closes) hide();
}

void TfrmSettingsNewWindow::CancelClicked() {
  // The model handles the cancel first; ShowValues then replaces whatever was typed with the
  // values it holds.
  values_.btnCancelClick();
  required_->hide();
  too_short_->hide();
  secret_too_short_->hide();
  ShowValues();
  hide();
}

// Qt calls this for Escape and for the title bar's close button, so both discard the typed text
// just as Cancel does.
void TfrmSettingsNewWindow::reject() { CancelClicked(); }

}  // namespace stow::server
