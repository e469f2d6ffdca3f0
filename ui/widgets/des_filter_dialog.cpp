/*
 * Lets the user tick the destinations the backup tree shows. The ticks live in the rows of
 * BackupPage().vstGroupPc; the tree widget is a copy that RefreshList rebuilds and RowsChanged
 * writes back from. filter_ holds the accepted choice: OK takes it from the rows, and cancelling
 * puts the rows back to it. The choice is read in the constructor and written in the destructor,
 * and a timer catches rows that change while the dialog is shown.
 */
#include "ui/widgets/des_filter_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/app_data.h"
#include "core/ini_file.h"
#include "ui/widgets/form_util.h"
#include "ui/widgets/icons.h"

namespace stow::ui {

TfrmSendPcFilter::TfrmSendPcFilter(std::string IniPath, QWidget* parent)
    : QDialog(parent), ini_path_(std::move(IniPath)) {
  setObjectName(QStringLiteral("frmSendPcFilter"));
  setWindowTitle(QStringLiteral("Select directories you want to show"));
  auto* bar = new QToolBar(this);
  // The three actions work on the page's rows, not on the tree, so the list is rebuilt after each.
  auto addButton = [&](const char* name, const QString& text, void (*act)(TRowList<TBackupPcFilterData>&)) {
    auto* b = new QToolButton(bar);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    bar->addWidget(b);
    connect(b, &QToolButton::clicked, this, [this, act] {
      act(BackupPage().vstGroupPc);
      RefreshList();
    });
    return b;
  };
  addButton("tbtnSelectOnline", QStringLiteral(" Select Online Targets"), &TSendPcFilter::SelectOnline);
  addButton("tbtnSelectAll", QStringLiteral("Select All"), &TSendPcFilter::SelectAll);
  QToolButton* clear = addButton("tbtnRemoveAll", QString(), &TSendPcFilter::RemoveAll);
  clear->setToolTip(QStringLiteral("Clear"));
  clear->setIcon(MyIcon().Icon(ShellIcon::kDisable));

  vstGroupPc = new QTreeWidget(this);
  vstGroupPc->setObjectName(QStringLiteral("vstGroupPc"));
  vstGroupPc->setHeaderLabels({QStringLiteral("Computer"), QStringLiteral("Directory")});
  vstGroupPc->setRootIsDecorated(false);
  connect(vstGroupPc, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int) { RowsChanged(); });

  QPushButton *ok, *cancel;
  QHBoxLayout* btns = FormUtil::OkCancelRow(this, &ok, &cancel);
  connect(ok, &QPushButton::clicked, this, &TfrmSendPcFilter::OkClicked);
  connect(cancel, &QPushButton::clicked, this, &TfrmSendPcFilter::CancelClicked);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(bar);
  lay->addWidget(vstGroupPc);
  lay->addLayout(btns);

  // If reading throws, the dialog is still made, with whatever filter_ holds by then.
  try {
    core::TIniFile ini(ini_path_.empty() ? core::MyIniFile::getIniFilePath() : ini_path_);
    filter_.Read(ini);
  } catch (...) {
  }
  RefreshList();
  // Faces change the rows between the dialog's own events, also while it is shown.
  auto* timer = new QTimer(this);
  // Twice a second the rows are compared with what was last drawn; rebuilding only on a difference
  // keeps the selection and scroll position.
  timer->setInterval(500);
  connect(timer, &QTimer::timeout, this, [this] {
    if (isVisible() && Signature() != shown_) RefreshList();
  });
  timer->start();
  // Rows that faces add start ticked when the choice holds them.
  BackupPage().Hooks.SendPcFilterIsChecked = [this](const std::string& id) { return getIsChecked(id); };
}

TfrmSendPcFilter::~TfrmSendPcFilter() {
  BackupPage().Hooks.SendPcFilterIsChecked = nullptr;
  try {
    // The confirmation concerns only the program's own settings file; a path given by the caller
    // is written without it. Nothing may throw out of a destructor, hence the catch below.
    if (ini_path_.empty() && !core::MyIniFile::ConfirmWriteIni()) return;
    core::TIniFile ini(ini_path_.empty() ? core::MyIniFile::getIniFilePath() : ini_path_);
    filter_.Write(ini);
    ini.UpdateFile();
  } catch (...) {
  }
}

void TfrmSendPcFilter::RefreshList() {
  // Filling the items emits itemChanged as well; the flag makes RowsChanged ignore it, else a
  // half-built list would be written back to the rows.
  filling_ = true;
  vstGroupPc->clear();
  for (const auto& r : BackupPage().vstGroupPc.Rows) {
    auto* item = new QTreeWidgetItem(vstGroupPc, {QString::fromStdString(r.Data.ComputerName),
                                                  QString::fromStdString(r.Data.Directory)});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, r.Check == TCheckState::kChecked ? Qt::Checked : Qt::Unchecked);
    item->setData(0, Qt::UserRole, QString::fromStdString(r.Data.DesItemID));
  }
  shown_ = Signature();
  filling_ = false;
}

// The NUL after each name keeps neighbouring texts apart: "ab" with "c" and "a" with "bc" would
// otherwise look alike. The online mark counts too, though no column shows it.
std::string TfrmSendPcFilter::Signature() {
  std::string sig;
  for (const auto& r : BackupPage().vstGroupPc.Rows) {
    sig += r.Data.DesItemID;
    sig += r.Check == TCheckState::kChecked ? "\x01" : "\x02";
    sig += r.Data.IsOnline ? "\x03" : "\x04";
    sig += r.Data.ComputerName + '\0' + r.Data.Directory + '\0';
  }
  return sig;
}

void TfrmSendPcFilter::RowsChanged() {
  if (filling_) return;
  // By id: faces may have moved rows since the list was filled.
  for (int i = 0; i < vstGroupPc->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = vstGroupPc->topLevelItem(i);
    std::string id = item->data(0, Qt::UserRole).toString().toStdString();
    for (auto& r : BackupPage().vstGroupPc.Rows)
      if (r.Data.DesItemID == id)
        r.Check = item->checkState(0) == Qt::Checked ? TCheckState::kChecked : TCheckState::kUnchecked;
  }
  // Records the user's own tick as already shown, so the timer does not rebuild the list for it.
  shown_ = Signature();
}

void TfrmSendPcFilter::OkClicked() {
  filter_.Accept(BackupPage().vstGroupPc);
  accept();
}

void TfrmSendPcFilter::CancelClicked() {
  filter_.Restore(BackupPage().vstGroupPc);
  RefreshList();
  reject();
}

bool TfrmSendPcFilter::getIsSelectPc() {
  // The timer skips a hidden dialog, so the list may be out of date until now.
  RefreshList();
  bool ok = exec() == QDialog::Accepted;
  // Esc or the close box cancel too.
  if (!ok) {
    filter_.Restore(BackupPage().vstGroupPc);
    RefreshList();
  }
  return ok;
}

TfrmSendPcFilter* FrmSendPcFilter() {
  static QPointer<TfrmSendPcFilter> form;
  if (!form) {
    form = new TfrmSendPcFilter;
    // Deleting the dialog at quit is also what saves the choice, through its destructor.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [p = form] { delete p.data(); });
  }
  return form;
}

}  // namespace stow::ui
