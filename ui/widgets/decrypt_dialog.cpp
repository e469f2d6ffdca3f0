/*
 * Asks for an item's password in a modal dialog and hands it out only when it matches the item's
 * digest. getPassword loads the item, runs the dialog and then wipes the box and the digest;
 * OkClicked, reached from the button or Enter, decides whether the dialog may close as accepted.
 * FrmDecrypt hands out one shared dialog.
 */
#include "ui/widgets/decrypt_dialog.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace stow::ui {

TfrmDecrypt::TfrmDecrypt(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmDecrypt"));
  setWindowTitle(QStringLiteral("Restore File Decrypt"));
  iIcon = new QLabel(this);
  iIcon->setObjectName(QStringLiteral("iIcon"));
  auto label = [this](const char* name) {
    auto* l = new QLabel(this);
    l->setObjectName(QString::fromLatin1(name));
    return l;
  };
  lbRestorePath = label("lbRestorePath");
  lbOwner = label("lbOwner");
  lbRestoreFrom = label("lbRestoreFrom");
  lbHints = label("lbHints");
  edtPassword = new QLineEdit(this);
  edtPassword->setObjectName(QStringLiteral("edtPassword"));
  edtPassword->setEchoMode(QLineEdit::Password);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("btnOK"));
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  connect(ok, &QPushButton::clicked, this, &TfrmDecrypt::OkClicked);
  connect(edtPassword, &QLineEdit::returnPressed, this, &TfrmDecrypt::OkClicked);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Restore Path: "), lbRestorePath);
  form->addRow(QStringLiteral("Owner: "), lbOwner);
  form->addRow(QStringLiteral("Restore From: "), lbRestoreFrom);
  form->addRow(QStringLiteral("Hints:"), lbHints);
  form->addRow(QStringLiteral("Password:"), edtPassword);
  auto* top = new QHBoxLayout;
  top->addWidget(iIcon);
  top->addLayout(form);
  auto* btns = new QHBoxLayout;
  btns->addStretch();
  btns->addWidget(ok);
  btns->addWidget(cancel);
  auto* lay = new QVBoxLayout(this);
  lay->addLayout(top);
  lay->addLayout(btns);

  Warn = [this](const std::string& text) { QMessageBox::warning(this, windowTitle(), QString::fromStdString(text)); };
}

void TfrmDecrypt::LoadParams(const TDecryptParams& Params) {
  lbRestorePath->setText(QString::fromStdString(Params.RestorePath));
  lbOwner->setText(QString::fromStdString(Params.OwnerName));
  lbRestoreFrom->setText(QString::fromStdString(Params.RestoreFromName));
  lbHints->setText(QString::fromStdString(Params.PasswordHint));
  edtPassword->clear();
  PasswordMD5 = Params.PasswordMD5;
  // A stock icon of the widget style, so the item need not exist on disk.
  QStyle::StandardPixmap icon = Params.IsFile ? QStyle::SP_FileIcon : QStyle::SP_DirIcon;
  iIcon->setPixmap(style()->standardIcon(icon).pixmap(32, 32));
}

void TfrmDecrypt::OkClicked() {
  // Compares with the digest that LoadParams stored, so LoadParams must have run first. On a
  // mismatch the typed text stays in the box to be corrected.
  if (!getIsPasswordMatch(edtPassword->text().toStdString(), PasswordMD5)) {
    if (Warn) Warn("Password is incorrect.");
    return;
  }
  accept();
}

std::string TfrmDecrypt::getPassword(const TDecryptParams& Params) {
  LoadParams(Params);
  edtPassword->setFocus();
  bool ok = exec() == QDialog::Accepted;
  // accept() only hides the dialog, so the text can still be read here; it must be copied before
  // the box is cleared below. Esc and the close box end like Cancel and give an empty string.
  std::string password = ok ? edtPassword->text().toStdString() : std::string();
  // Nothing of the password stays in the dialog.
  edtPassword->clear();
  PasswordMD5.clear();
  return password;
}

TfrmDecrypt* FrmDecrypt() {
  static QPointer<TfrmDecrypt> form;
  if (!form) {
    form = new TfrmDecrypt;
    // Deleted on aboutToQuit, while the application object still exists, as widgets must not
    // outlive it. The QPointer then turns null, so a later call would make a new dialog.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [p = form] { delete p.data(); });
  }
  return form;
}

}  // namespace stow::ui
