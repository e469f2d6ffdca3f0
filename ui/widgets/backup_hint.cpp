/*
 * Draws a small always-on-top notice that tells of a running or finished backup and then closes
 * itself. Both Show methods fill the labels through FillItem, set the height and end in
 * PlaceAndShow, which positions the window from that height, so the height has to be set first.
 * Becoming visible starts the single-shot close timer, and the event filter on the file list stops
 * it while the mouse is there. Closing only hides the window, so FrmBackupHint hands out the same
 * one for the next notice.
 */
#include "ui/widgets/backup_hint.h"

#include <QApplication>
#include <QEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace stow::ui {

namespace {
constexpr int kWidth = 245;
constexpr int kSmallHeight = 80;
constexpr int kLargeHeight = 180;
constexpr int kCloseMs = 10000;

// A directory gets the provider's general folder icon; anything else, a missing path included, is
// left to the provider's lookup by file. The provider is a local static so that it is first built
// when an icon is needed, by which time the application object exists.
QIcon PathIcon(const std::string& Path) {
  static QFileIconProvider provider;
  QFileInfo fi(QString::fromStdString(Path));
  return fi.isDir() ? provider.icon(QFileIconProvider::Folder) : provider.icon(fi);
}

// "/home/a/b.txt" gives "b.txt"; a text without a slash comes back whole, and one that ends in a
// slash gives an empty text.
QString LastPart(const std::string& Path) {
  size_t pos = Path.rfind('/');
  return QString::fromStdString(pos == std::string::npos ? Path : Path.substr(pos + 1));
}
}  // namespace

TfrmBackupHint::TfrmBackupHint(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("frmBackupHint"));
  // The notice pops up while the user works in another window; without this attribute showing it
  // could take the keyboard focus from there.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFixedWidth(kWidth);

  auto* plHintTitle = new QWidget(this);
  plHintTitle->setObjectName(QStringLiteral("plHintTitle"));
  lbTitle = new QLabel(plHintTitle);
  lbTitle->setObjectName(QStringLiteral("lbTitle"));
  auto* tbnClose = new QToolButton(plHintTitle);
  tbnClose->setObjectName(QStringLiteral("tbnClose"));
  tbnClose->setText(QStringLiteral("X"));
  connect(tbnClose, &QToolButton::clicked, this, &QWidget::close);
  auto* titleLay = new QHBoxLayout(plHintTitle);
  titleLay->setContentsMargins(4, 0, 0, 0);
  titleLay->addWidget(lbTitle, 1);
  titleLay->addWidget(tbnClose);

  auto* plMain = new QWidget(this);
  plMain->setObjectName(QStringLiteral("plMain"));
  ilShowFile = new QLabel(plMain);
  ilShowFile->setObjectName(QStringLiteral("ilShowFile"));
  lbFileName = new QLabel(plMain);
  lbFileName->setObjectName(QStringLiteral("lbFileName"));
  lbBackupTo = new QLabel(plMain);
  lbBackupTo->setObjectName(QStringLiteral("lbBackupTo"));
  auto* texts = new QVBoxLayout;
  auto* row1 = new QHBoxLayout;
  row1->addWidget(new QLabel(QStringLiteral("File Name:"), plMain));
  row1->addWidget(lbFileName, 1);
  auto* row2 = new QHBoxLayout;
  row2->addWidget(new QLabel(QStringLiteral("Backup to:"), plMain));
  row2->addWidget(lbBackupTo, 1);
  texts->addLayout(row1);
  texts->addLayout(row2);
  auto* mainLay = new QHBoxLayout(plMain);
  mainLay->setContentsMargins(4, 0, 4, 0);
  mainLay->addWidget(ilShowFile);
  mainLay->addLayout(texts, 1);

  plBackupFiles = new QWidget(this);
  plBackupFiles->setObjectName(QStringLiteral("plBackupFiles"));
  lvFileBackup = new QListWidget(plBackupFiles);
  lvFileBackup->setObjectName(QStringLiteral("lvFileBackup"));
  lvFileBackup->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvFileBackup->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Enter and Leave go to the list, not to this window, so eventFilter sees them only through this
  // installation.
  lvFileBackup->installEventFilter(this);
  lbBackupFiles = new QLabel(plBackupFiles);
  lbBackupFiles->setObjectName(QStringLiteral("lbBackupFiles"));
  auto* btnShowLog = new QPushButton(QStringLiteral("Show Logs"), plBackupFiles);
  btnShowLog->setObjectName(QStringLiteral("btnShowLog"));
  connect(btnShowLog, &QPushButton::clicked, this, [this] {
    // Calling an empty std::function would throw. Exceptions from the callback end here as well,
    // because Qt does not support them passing out of a slot.
    if (!ShowLog) return;
    try {
      ShowLog(des_item_id_, backup_path_);
    } catch (...) {
    }
  });
  auto* filesLay = new QVBoxLayout(plBackupFiles);
  filesLay->setContentsMargins(4, 0, 4, 4);
  filesLay->setSpacing(2);
  filesLay->addWidget(lvFileBackup, 1);
  filesLay->addWidget(lbBackupFiles);
  filesLay->addWidget(btnShowLog, 0, Qt::AlignRight);

  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  lay->addWidget(plHintTitle);
  lay->addWidget(plMain);
  lay->addWidget(plBackupFiles, 1);

  tmrClose = new QTimer(this);
  tmrClose->setObjectName(QStringLiteral("tmrClose"));
  tmrClose->setSingleShot(true);
  tmrClose->setInterval(kCloseMs);
  connect(tmrClose, &QTimer::timeout, this, &QWidget::close);
}

void TfrmBackupHint::FillItem(const std::string& BackupPath, const std::string& BackupTo) {
  ilShowFile->setPixmap(PathIcon(BackupPath).pixmap(32, 32));
  lbFileName->setText(LastPart(BackupPath));
  lbFileName->setToolTip(QString::fromStdString(BackupPath));
  lbBackupTo->setText(QString::fromStdString(BackupTo));
}

// Puts the window's right and bottom edges at the work area's width and height: with 1920 by 1040
// and a notice of 245 by 80 it moves to (1675, 960). Without a primary screen it is shown where it
// was.
void TfrmBackupHint::PlaceAndShow() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect work = screen->availableGeometry();
    move(work.width() - width(), work.height() - height());
  }
  show();
}

// Leaves the stored item of the last completed notice alone; the log button that uses it is hidden
// together with the file panel.
void TfrmBackupHint::ShowBackuping(const std::string& BackupPath, const std::string& BackupTo) {
  plBackupFiles->hide();
  setFixedHeight(kSmallHeight);
  lbTitle->setText(QStringLiteral("File Backuping"));
  FillItem(BackupPath, BackupTo);
  PlaceAndShow();
}

void TfrmBackupHint::ShowBackupCompleted(const THintParams& Params) {
  des_item_id_ = Params.DesItemID;
  backup_path_ = Params.BackupPath;
  // The count decides on the panel and the height, not the length of the path list: a total of 0
  // gives the small notice even if paths were passed.
  bool files = Params.TotalBackup >= 1;
  plBackupFiles->setVisible(files);
  setFixedHeight(files ? kLargeHeight : kSmallHeight);
  lbTitle->setText(QStringLiteral("Backup File Completed"));
  FillItem(Params.BackupPath, Params.BackupTo);
  lbBackupFiles->setText(QString::number(Params.TotalBackup) + QStringLiteral(" files has been backed up"));
  // The window is reused, so rows of the previous notice have to go first. Each new item adds
  // itself to the list given as its parent, which then owns it.
  lvFileBackup->clear();
  for (const auto& path : Params.BackupFileList) {
    auto* item = new QListWidgetItem(PathIcon(path), LastPart(path), lvFileBackup);
    item->setData(Qt::UserRole, QString::fromStdString(path));
    // The full path shows as the hint of the row under the mouse.
    item->setToolTip(QString::fromStdString(path));
  }
  PlaceAndShow();
}

void TfrmBackupHint::showEvent(QShowEvent* event) {
  // Started when the window becomes visible, not by a notice that refills it.
  tmrClose->start();
  QWidget::showEvent(event);
}

bool TfrmBackupHint::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lvFileBackup) {
    // Leaving the list starts the full interval again, not the rest of it. The visibility test
    // keeps a Leave that arrives while the window is hidden from starting a timer with nothing to
    // close.
    if (event->type() == QEvent::Enter) tmrClose->stop();
    if (event->type() == QEvent::Leave && isVisible()) tmrClose->start();
  }
  return QWidget::eventFilter(watched, event);
}

// The QPointer turns null if the window is deleted elsewhere, and the next call then makes a new
// one instead of returning a dangling pointer.
TfrmBackupHint* FrmBackupHint() {
  static QPointer<TfrmBackupHint> form;
  if (!form) form = new TfrmBackupHint;
  return form;
}

}  // namespace stow::ui
