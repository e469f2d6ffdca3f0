/*
 * Shows an amount and a unit in a modal dialog and hands the answer to the model values_, which
 * turns it into the result. ReadTotalSpace gives the model a function that fills the fields, runs
 * the dialog and reads them back.
 */
#include "server/widgets/total_space_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace stow::server {

TfmTotalSpaceWindow::TfmTotalSpaceWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("fmTotalSpace");
  setWindowTitle("Total Backup Space Settings");
  value_ = new QLineEdit("10", this);
  value_->setObjectName("edtTotalValue");
  // Typing is limited to whole numbers from 0 to 1073741824. An emptied field can still be closed
  // with OK, so the model may receive empty text.
  value_->setValidator(new QIntValidator(0, 1 << 30, value_));
  type_ = new QComboBox(this);
  type_->setObjectName("cbbType");
  type_->addItems({"MB", "GB"});
  type_->setCurrentText("GB");
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("btnOK");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("btnCancel");
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Total Space:", this));
  row->addWidget(value_, 1);
  row->addWidget(type_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* lay = new QVBoxLayout(this);
  lay->addLayout(row);
  lay->addLayout(buttons);
  RunModal = [](QDialog& d) { return d.exec(); };
}

int64_t TfmTotalSpaceWindow::ReadTotalSpace(int64_t LastSpace) {
  // Set before the model's ReadTotalSpace is called, as it is the model's way to this dialog.
  values_.ShowModal = [this] {
    value_->setText(QString::fromStdString(values_.edtTotalValue));
    // The list is not editable, so a text other than "MB" or "GB" leaves the selection unchanged.
    type_->setCurrentText(QString::fromStdString(values_.cbbType));
    // With no RunModal set, the dialog counts as cancelled.
    const int result = RunModal ? RunModal(*this) : QDialog::Rejected;
    // The fields are copied back after a cancel too; only the returned code tells the two apart.
    values_.edtTotalValue = value_->text().toStdString();
    values_.cbbType = type_->currentText().toStdString();
    return result == QDialog::Accepted ? TfmTotalSpace::kModalOk : TfmTotalSpace::kModalCancel;
  };
  return values_.ReadTotalSpace(LastSpace);
}

}  // namespace stow::server
