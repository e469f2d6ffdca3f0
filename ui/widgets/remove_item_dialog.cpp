/*
 * Asks a yes/no question with one extra choice, in a dialog that is kept and reused. A caller
 * takes it from FrmBackupDelete, runs getIsRemove and, on true, reads the box with getIsDelete.
 * The box keeps its state after the dialog closes, until the next PrepareShow ticks it again.
 */
#include "ui/widgets/remove_item_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace stow::ui {

TfrmBackupDelete::TfrmBackupDelete(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmBackupDelete"));
  setWindowTitle(QStringLiteral("Confirm"));
  auto* image = new QLabel(this);
  image->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
  auto* text = new QLabel(QStringLiteral("Are you sure to remove?"), this);
  ChkIsDelete = new QCheckBox(QStringLiteral("Also delete backuped files"), this);
  ChkIsDelete->setObjectName(QStringLiteral("ChkIsDelete"));
  btnYes = new QPushButton(QStringLiteral("Yes"), this);
  btnYes->setObjectName(QStringLiteral("btnYes"));
  auto* btnNo = new QPushButton(QStringLiteral("No"), this);
  btnNo->setObjectName(QStringLiteral("btnNo"));
  connect(btnYes, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnNo, &QPushButton::clicked, this, &QDialog::reject);
  auto* top = new QHBoxLayout;
  top->addWidget(image);
  top->addWidget(text, 1);
  auto* btns = new QHBoxLayout;
  btns->addStretch();
  btns->addWidget(btnYes);
  btns->addWidget(btnNo);
  auto* lay = new QVBoxLayout(this);
  lay->addLayout(top);
  lay->addWidget(ChkIsDelete);
  lay->addLayout(btns);
}

void TfrmBackupDelete::PrepareShow() {
  ChkIsDelete->setChecked(true);
  btnYes->setDefault(true);
  btnYes->setFocus();
}

// Escape and the window's close button end the dialog as rejected, just as No does, so they give
// false.
bool TfrmBackupDelete::getIsRemove() {
  PrepareShow();
  return exec() == QDialog::Accepted;
}

// Reads the box whatever the answer was; it has a meaning only after getIsRemove returned true.
bool TfrmBackupDelete::getIsDelete() const { return ChkIsDelete->isChecked(); }

TfrmBackupDelete* FrmBackupDelete() {
  // Becomes null by itself when the dialog is deleted, and the next call then makes a new one.
  static QPointer<TfrmBackupDelete> form;
  if (!form) {
    form = new TfrmBackupDelete;
    // Deletes the dialog while the application object still exists, which a widget needs. The
    // lambda holds its own QPointer, so if the dialog has gone already this deletes null and does
    // nothing.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [p = form] { delete p.data(); });
  }
  return form;
}

}  // namespace stow::ui
