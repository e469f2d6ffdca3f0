/*
 * Builds one small frameless window by hand and refills it for every transfer event. The four
 * named entry points, and the type switch in front of them, differ only in their texts and meet in
 * Show, which stores the path, fills the labels and starts the single-shot close timer. The path
 * kept there is what the two buttons read when clicked, so they act on the latest event. Mouse
 * enter and leave stop and restart that same timer.
 */
#include "ui/widgets/popups.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/widgets/form_util.h"
#include "ui/widgets/icons.h"

namespace stow::ui {

TfrmHint::TfrmHint() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("frmHint");
  // The notice appears while the user works elsewhere, so it must not take the keyboard focus, and
  // its closing must not count as the last window closing and end the program.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_QuitOnClose, false);
  setFixedSize(263, 112);

  auto* title_bar = new QWidget(this);
  title_bar->setAutoFillBackground(true);
  QPalette pal = title_bar->palette();
  pal.setColor(QPalette::Window, QColor(0x3a, 0x6e, 0xa5));
  pal.setColor(QPalette::WindowText, Qt::white);
  title_bar->setPalette(pal);
  lb_title_ = new QLabel(title_bar);
  lb_title_->setObjectName("lbTitle");
  auto* close = new QToolButton(title_bar);
  close->setObjectName("tbnClose");
  close->setText("X");
  close->setAutoRaise(true);
  auto* tl = new QHBoxLayout(title_bar);
  tl->setContentsMargins(6, 2, 2, 2);
  tl->addWidget(lb_title_, 1);
  tl->addWidget(close);

  il_show_file_ = new QLabel(this);
  il_show_file_->setObjectName("ilShowFile");
  il_show_file_->setFixedSize(32, 32);
  lb_file_name_ = new QLabel(this);
  lb_file_name_->setObjectName("lbFileName");
  lb_destination_ = new QLabel(this);
  lb_destination_->setObjectName("lbDestination");
  tbtn_explorer_ = new QToolButton(this);
  tbtn_explorer_->setObjectName("tbtnExplorer");
  tbtn_explorer_->setText("Explorer");
  tbtn_run_ = new QToolButton(this);
  tbtn_run_->setObjectName("tbtnRun");
  tbtn_run_->setText("Run");

  auto* texts = new QVBoxLayout;
  texts->addWidget(lb_file_name_);
  texts->addWidget(lb_destination_);
  auto* body = new QHBoxLayout;
  body->addWidget(il_show_file_);
  body->addLayout(texts, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(tbtn_explorer_);
  buttons->addWidget(tbtn_run_);
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 4);
  main->addWidget(title_bar);
  main->addLayout(body);
  main->addLayout(buttons);

  tmr_close_ = new QTimer(this);
  tmr_close_->setObjectName("tmrClose");
  tmr_close_->setSingleShot(true);
  tmr_close_->setInterval(8000);
  connect(tmr_close_, &QTimer::timeout, this, &QWidget::close);
  connect(close, &QToolButton::clicked, this, &QWidget::close);
  // Neither button closes the notice; a missing path makes them do nothing.
  connect(tbtn_explorer_, &QToolButton::clicked, this, [this] {
    // The disk is asked at click time, since the file may have gone after the notice was filled. A
    // folder opens itself, a file opens the folder that holds it.
    QFileInfo fi(file_path_);
    if (fi.exists()) QDesktopServices::openUrl(QUrl::fromLocalFile(fi.isDir() ? file_path_ : fi.absolutePath()));
  });
  connect(tbtn_run_, &QToolButton::clicked, this, [this] {
    if (QFileInfo(file_path_).isFile()) QDesktopServices::openUrl(QUrl::fromLocalFile(file_path_));
  });
  FormUtil::BindEseClose(this);

  // Placed once, in the bottom-right corner of the primary screen's work area.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // QRect::right() and bottom() are the last pixels inside the area, hence the + 1. With a work
    // area 1920 wide starting at 0, x is 1919 + 1 - 263 = 1657.
    move(area.right() + 1 - width(), area.bottom() + 1 - height());
  }
}

void TfrmHint::ShowBackuping(const TShowHintParams& p) { Show(p, "File Backuping", "Backup To"); }
void TfrmHint::ShowBackupCompleted(const TShowHintParams& p) { Show(p, "Backup File Completed", "Backup To"); }
void TfrmHint::ShowRestoring(const TShowHintParams& p) { Show(p, "File Restoring", "Restore From"); }
void TfrmHint::ShowRestoreCompelted(const TShowHintParams& p) { Show(p, "Restore File Completed", "Restore From"); }

void TfrmHint::ShowHint(const TShowHintParams& p) {
  if (p.HintType == HintType::kBackuping)
    ShowBackuping(p);
  else if (p.HintType == HintType::kBackupCompeted)
    ShowBackupCompleted(p);
  else if (p.HintType == HintType::kRestoring)
    ShowRestoring(p);
  else if (p.HintType == HintType::kRestoreCompleted)
    ShowRestoreCompelted(p);
}

void TfrmHint::SetShowHintTime(int seconds) { tmr_close_->setInterval(seconds * 1000); }

// Fills and shows the notice for all operations. The path is stored first because the name below
// is cut from it and the buttons use it later.
void TfrmHint::Show(const TShowHintParams& p, const QString& caption, const QString& destination_type) {
  file_path_ = QString::fromStdString(p.FileName);
  tbtn_explorer_->setEnabled(true);
  tbtn_run_->setEnabled(p.IsFile);
  // A folder takes the fixed folder icon and no lookup by path; Run is disabled for it as well.
  const int32_t index = p.IsFile ? MyIcon().getIconByFilePath(p.FileName) : ShellIcon::kFolder;
  il_show_file_->setPixmap(MyIcon().Icon(index).pixmap(32, 32));
  lb_title_->setText(caption);
  // Trailing slashes are cut from a copy, as the part after the last slash would otherwise be
  // empty: "/data/docs/" becomes "/data/docs" and shows "docs". The stored path keeps its slashes.
  QString name = file_path_;
  while (name.size() > 1 && name.endsWith('/')) name.chop(1);
  lb_file_name_->setText("File Name: " + name.section('/', -1));
  lb_destination_->setText(destination_type + ": " + QString::fromStdString(p.Destination));
  tmr_close_->stop();
  tmr_close_->start();
  show();
}

void TfrmHint::enterEvent(QEnterEvent* event) {
  tmr_close_->stop();
  QWidget::enterEvent(event);
}

void TfrmHint::leaveEvent(QEvent* event) {
  // A leave event can also arrive as the window goes away; the timer must not be started for a
  // hidden notice.
  if (isVisible()) tmr_close_->start();
  QWidget::leaveEvent(event);
}

}  // namespace stow::ui
