/*
 * Shows a modal list of files with a check box each and reports which ones the user unticked. A
 * round runs in order: ClearItems, SetNote and AddItem fill the window, getIsConfirm shows it and
 * waits, and getCancelList then reads the boxes. Cancel may come from another thread, so it sets
 * an atomic flag and leaves the closing to the window's own thread. FrmUserConfirm makes the
 * shared window and registers it for the restore engine to find.
 */
#include "ui/widgets/restore_confirm_dialog.h"

#include <QApplication>
#include <QDateTime>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "core/date_time.h"
#include "ui/widgets/form_util.h"

namespace stow::ui {

namespace {
// Column 0 shows only the file name, so the full path is kept under this role for getCancelList.
constexpr int kLocalPathRole = Qt::UserRole;
// Rows measured for a column's width, as the view itself bounds it.
constexpr int kMeasuredRows = 1000;

// A UTC day serial as local date-time text.
QString LocalDateText(core::TDateTime utc) {
  // The serial is read as UTC and shifted once, by toLocalTime: 12:00 UTC shows as 14:00 on a
  // computer two hours ahead.
  QDateTime t = QDateTime::fromSecsSinceEpoch(core::DateTimeToUnix(utc, true));
  return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}
}  // namespace

TfrmUserConfirm::TfrmUserConfirm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmUserConfirm"));
  setWindowTitle(QStringLiteral("Restore Confirm"));
  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("lblNote"));
  note_->setWordWrap(true);
  note_->hide();
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("lvFileStatus"));
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({QStringLiteral("File Name"), QStringLiteral("Date Modify"), QStringLiteral("Restore to")});
  FormUtil::KeepColumnsFitted(list_);
  auto* all = new QPushButton(QStringLiteral("Select All"), this);
  all->setObjectName(QStringLiteral("btnSelectAll"));
  auto* none = new QPushButton(QStringLiteral("Unselect All"), this);
  none->setObjectName(QStringLiteral("btnUnselectAll"));
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("btnOK"));
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  connect(all, &QPushButton::clicked, this, &TfrmUserConfirm::SelectAll);
  connect(none, &QPushButton::clicked, this, &TfrmUserConfirm::UnselectAll);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* btns = new QHBoxLayout;
  btns->addWidget(all);
  btns->addWidget(none);
  btns->addStretch();
  btns->addWidget(ok);
  btns->addWidget(cancel);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(note_);
  lay->addWidget(list_);
  lay->addLayout(btns);
}

TfrmUserConfirm::~TfrmUserConfirm() {
  // Only the registered window clears the registration; destroying another instance leaves it
  // alone.
  if (GetRestoreConfirmDialog() == this) SetRestoreConfirmDialog(nullptr);
}

void TfrmUserConfirm::ClearItems() {
  // A cancel left over from the previous round would make getIsConfirm answer false without
  // showing the window.
  cancelled_ = false;
  list_->clear();
}

void TfrmUserConfirm::SetNote(const std::string& Note) {
  note_->setText(QString::fromStdString(Note));
  note_->setVisible(!Note.empty());
}

void TfrmUserConfirm::AddItem(const TRestoreConfirmRow& Row) {
  QString local = QString::fromStdString(Row.LocalPath);
  auto* item = new QTreeWidgetItem(
      list_, {QFileInfo(local).fileName(), LocalDateText(Row.LocalDate), LocalDateText(Row.RestoreDate)});
  item->setIcon(0, QFileIconProvider().icon(QFileInfo(local)));
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  // Ticked means overwrite, so an untouched list lets every file be replaced.
  item->setCheckState(0, Qt::Checked);
  item->setData(0, kLocalPathRole, local);
}

bool TfrmUserConfirm::getIsConfirm() {
  // A Cancel that came before the window was shown must keep it from opening, since its queued
  // close finds nothing visible to close.
  if (cancelled_) return false;
  FitToRows();
  // The flag is read again because the user can press OK between Cancel setting it and the queued
  // close running; the cancel wins.
  return exec() == QDialog::Accepted && !cancelled_;
}

void TfrmUserConfirm::FitToRows() {
  FormUtil::FitColumns(list_);
  // The last column only stretches over what the others leave: the window grows instead,
  // so that no date is cut, up to the screen's width.
  const int last = list_->columnCount() - 1;
  // Adds up frame, scroll bar, the leading columns and the widest last cell. With a frame of 1, a
  // scroll bar of 16, columns of 200 and 130 and a last cell of 130, the list needs 2 + 16 + 330 +
  // 130 = 478 pixels.
  int need = 2 * list_->frameWidth() + list_->verticalScrollBar()->sizeHint().width();
  for (int c = 0; c < last; ++c) need += list_->columnWidth(c);
  // The header text counts as well, so the title fits even over short or missing rows.
  int widest = list_->header()->sectionSizeHint(last);
  const int rows = std::min(list_->topLevelItemCount(), kMeasuredRows);
  for (int r = 0; r < rows; ++r)
    widest = std::max(widest, list_->sizeHintForIndex(list_->model()->index(r, last)).width());
  need += widest;
  // At most nine tenths of the screen: 1728 pixels on a screen 1920 wide.
  if (const QScreen* s = screen()) need = std::min(need, s->availableGeometry().width() * 9 / 10);
  list_->setMinimumWidth(need);
}

std::vector<std::string> TfrmUserConfirm::getCancelList() {
  std::vector<std::string> out;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list_->topLevelItem(i);
    if (item->checkState(0) != Qt::Checked) out.push_back(item->data(0, kLocalPathRole).toString().toStdString());
  }
  return out;
}

void TfrmUserConfirm::Cancel() {
  cancelled_ = true;
  // Widgets may be touched only on their own thread, so the close is queued there. By the time it
  // runs the window may already be closed, hence the visibility test.
  QMetaObject::invokeMethod(this, [this] {
    if (isVisible()) reject();
  }, Qt::QueuedConnection);
}

void TfrmUserConfirm::SelectAll() {
  for (int i = 0; i < list_->topLevelItemCount(); ++i) list_->topLevelItem(i)->setCheckState(0, Qt::Checked);
}

void TfrmUserConfirm::UnselectAll() {
  for (int i = 0; i < list_->topLevelItemCount(); ++i) list_->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
}

TfrmUserConfirm* FrmUserConfirm() {
  static QPointer<TfrmUserConfirm> form;
  // QPointer turns null when the window is destroyed, so a later call builds and registers a new
  // one.
  if (!form) {
    form = new TfrmUserConfirm;
    SetRestoreConfirmDialog(form);
    // Deletes the window while the application object still exists. The captured QPointer is null
    // if the window has gone already, and deleting null does nothing.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [p = form] { delete p.data(); });
  }
  return form;
}

}  // namespace stow::ui
