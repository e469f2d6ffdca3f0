/*
 * Runs one reusable dialog in two roles: choosing sources, destinations and options for new backup
 * items, and editing the options of one existing item. A Prepare method sets the role, the visible
 * tabs and the widgets, exec() shows the dialog, and OkClicked checks the input before accepting;
 * callers then read the result through the getters. Source ticks live in source_.Tree, while
 * destination ticks live in the rows of the shared BackupPage(), which the two destination lists
 * only mirror. The options last confirmed for adding are kept in default_params_ and written to
 * the ini file on destruction.
 */
#include "ui/widgets/backup_item_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "core/app_data.h"
#include "core/ini_file.h"
#include "core/my_file_path.h"
#include "core/my_size.h"
#include "faces/backup_tree.h"
#include "ui/widgets/backup_item_dialog_tree.h"
#include "ui/widgets/dialog_variant.h"
#include "ui/widgets/filter_frame.h"
#include "ui/widgets/form_util.h"
#include "ui/widgets/icons.h"

namespace stow::ui {

namespace {

// Volumes that are invalid or not ready, such as a drive without a medium, are left out before
// FilterDriveList picks from the rest. This is the default source of drives when the constructor
// gets no function.
std::vector<std::string> MountedVolumes() {
  std::vector<std::string> out;
  for (const QStorageInfo& s : QStorageInfo::mountedVolumes())
    if (s.isValid() && s.isReady()) out.push_back(s.rootPath().toStdString());
  return FilterDriveList(out);
}

// The result has three entries in fixed order: desktop, network folder, documents. An unwanted
// path is blanked, not erased, so the later ones keep their position.
std::vector<std::string> SpecialFolders() {
  std::vector<std::string> out;
  out.push_back(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString());
  out.push_back(core::MyFilePath::getNetworkPcPath());
  out.push_back(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString());
  // The home folder stands in for a missing desktop on many systems: it is no special root.
  std::string home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString();
  for (auto& p : out)
    if (p == home) p.clear();
  return out;
}

QTreeWidget* DesList(QWidget* parent, const char* name) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(QString::fromLatin1(name));
  list->setHeaderLabels({QStringLiteral("Destination"), QStringLiteral("Available Space")});
  list->setRootIsDecorated(false);
  return list;
}

}  // namespace

// The widgets must exist before the options are used, and model_ keeps a pointer to source_.Tree,
// so that member has to outlive the model's use. An ini file that cannot be read leaves the
// built-in defaults. The drive timer is only prepared here; showEvent starts it and hideEvent
// stops it.
TfrmSelectBackupItem::TfrmSelectBackupItem(std::string IniPath, std::function<std::vector<std::string>()> MountSource,
                                           QWidget* parent)
    : QDialog(parent), ini_path_(std::move(IniPath)), mount_source_(std::move(MountSource)) {
  if (!mount_source_) mount_source_ = MountedVolumes;
  // A replaceable callback, so that a caller can take the warning text without a modal box
  // opening.
  Warn = [this](const std::string& text) {
    QMessageBox::warning(this, QStringLiteral("Warning"), QString::fromStdString(text));
  };
  BuildUi();
  source_.Build(mount_source_(), SpecialFolders());
  try {
    core::TIniFile ini(ini_path_.empty() ? core::MyIniFile::getIniFilePath() : ini_path_);
    default_params_ = BackupItemSettings::Read(ini);
  } catch (...) {
    default_params_ = TBackupParams{};
  }
  drive_timer_ = new QTimer(this);
  drive_timer_->setInterval(3000);
  connect(drive_timer_, &QTimer::timeout, this, &TfrmSelectBackupItem::RefreshDrives);
}

TfrmSelectBackupItem::~TfrmSelectBackupItem() { SaveDefaults(); }

void TfrmSelectBackupItem::SaveDefaults() {
  // Called from the destructor, where an escaping exception would end the program, so a failed
  // write just loses the remembered defaults. The ConfirmWriteIni check applies to the program's
  // own ini file only; an explicitly given path is written without it.
  try {
    if (ini_path_.empty() && !core::MyIniFile::ConfirmWriteIni()) return;
    core::TIniFile ini(ini_path_.empty() ? core::MyIniFile::getIniFilePath() : ini_path_);
    BackupItemSettings::Write(ini, default_params_);
    ini.UpdateFile();
  } catch (...) {
  }
}

// Builds the widgets and connections once; which tabs show is decided later by the Prepare
// methods. Handlers here read the current state when they fire, so they serve both roles of the
// dialog.
void TfrmSelectBackupItem::BuildUi() {
  setObjectName(QStringLiteral("frmSelectBackupItem"));
  setAcceptDrops(true);
  PcMain = new QTabWidget(this);
  PcMain->setObjectName(QStringLiteral("PcMain"));

  // "Select Files or Folders"
  TsSelectFile = new QWidget;
  TsSelectFile->setObjectName(QStringLiteral("TsSelectFile"));
  auto* bar = new QToolBar(TsSelectFile);
  bar->setObjectName(QStringLiteral("tbSelectFile"));
  // The visible buttons stay out of the tree's mirrored menu (tag -1).
  auto addButton = [&](const char* name, const QString& text) {
    auto* b = new QToolButton(bar);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    // The tag goes on the action that addWidget returns, not on the button, because the menu is
    // built from the toolbar's actions.
    FormUtil::setTag(bar->addWidget(b), -1);
    return b;
  };
  auto* tbtnSelectFile = addButton("tbtnSelectFile", QStringLiteral("Select Files"));
  auto* tbtnSelectFolder = addButton("tbtnSelectFolder", QStringLiteral("Select Folders"));
  auto* tbtnManually = addButton("tbtnManually", QStringLiteral("Manually Input"));
  tbtnUnSelect = addButton("tbtnUnSelect", QStringLiteral("Unselect All"));
  connect(tbtnSelectFile, &QToolButton::clicked, this, &TfrmSelectBackupItem::SelectFiles);
  connect(tbtnSelectFolder, &QToolButton::clicked, this, &TfrmSelectBackupItem::SelectFolder);
  connect(tbtnManually, &QToolButton::clicked, this, &TfrmSelectBackupItem::ManuallyInput);
  connect(tbtnUnSelect, &QToolButton::clicked, this, &TfrmSelectBackupItem::UnselectAll);

  vstSelectPath = new QTreeView(TsSelectFile);
  vstSelectPath->setObjectName(QStringLiteral("vstSelectPath"));
  model_ = new TPathTreeModel(&source_.Tree,
                              {QStringLiteral("File Name"), QStringLiteral("File Size"), QStringLiteral("Date Modified")},
                              this);
  vstSelectPath->setModel(model_);
  vstSelectPath->header()->resizeSection(0, 300);
  FormUtil::KeepColumnsFitted(vstSelectPath);
  // Covers ticks made by the user in the tree. Ticks made by code go through TickSourcePath or
  // UnselectAll, which call UpdateEnabled themselves.
  connect(model_, &TPathTreeModel::CheckToggled, this, &TfrmSelectBackupItem::UpdateEnabled);
  // "Refresh" is a toolbar button that takes no room there: the tree's menu, mirrored from
  // the toolbar, shows it while it is enabled, that is while the focused node is a folder.
  // (A hidden action would count as disabled, so it is an empty widget action instead.)
  auto* placeholder = new QWidget;
  placeholder->setFixedSize(0, 0);
  auto* refresh = new QWidgetAction(bar);
  refresh->setDefaultWidget(placeholder);
  refresh->setObjectName(QStringLiteral("tbtnRefresh"));
  refresh->setText(QStringLiteral("Refresh"));
  // No node is current yet; the handler below switches the action on and off as the current row
  // changes.
  refresh->setEnabled(false);
  bar->addAction(refresh);
  connect(vstSelectPath->selectionModel(), &QItemSelectionModel::currentChanged, refresh,
          [refresh](const QModelIndex& current) {
            const TPathNode* n = TPathTreeModel::NodeOf(current);
            refresh->setEnabled(n && n->Data.IsFolder);
          });
  connect(refresh, &QAction::triggered, this, [this] {
    TPathNode* n = TPathTreeModel::NodeOf(vstSelectPath->currentIndex());
    if (!n || !n->Data.IsFolder) return;
    // The expanded state is read before the subtree is refreshed and put back afterwards through a
    // newly made index, so that refreshing an open folder does not leave it closed.
    bool expanded = vstSelectPath->isExpanded(vstSelectPath->currentIndex());
    source_.Tree.Refresh(n);
    if (expanded) vstSelectPath->expand(model_->IndexOf(n));
  });
  QMenu* popup = FormUtil::getPopMenu(bar);
  vstSelectPath->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(vstSelectPath, &QWidget::customContextMenuRequested, this, [this, popup](const QPoint& p) {
    // PmPopup runs before each opening, and the actions' visibility is looked at only after it.
    // The menu opens at the first visible action found; with none, nothing opens instead of an
    // empty frame. The point comes in viewport coordinates, hence the mapping through the
    // viewport.
    FormUtil::PmPopup(popup);
    for (QAction* a : popup->actions())
      if (a->isVisible()) {
        popup->popup(vstSelectPath->viewport()->mapToGlobal(p));
        return;
      }
  });

  auto* dropPanel = new QPushButton(QStringLiteral("Drag and drop files or folders here from the file manager"),
                                    TsSelectFile);
  dropPanel->setObjectName(QStringLiteral("plDropFile"));
  dropPanel->setFlat(true);
  // A click opens the documents folder in the file manager, as a place to drag from. The drops are
  // handled by the dialog itself, in dropEvent.
  connect(dropPanel, &QPushButton::clicked, this, [] {
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)));
  });
  auto* selLay = new QVBoxLayout(TsSelectFile);
  selLay->addWidget(bar);
  selLay->addWidget(vstSelectPath);
  selLay->addWidget(dropPanel);

  // "Backup to": always hidden when shown; the lists mirror the page's rows.
  tsSelectDes = new QWidget;
  tsSelectDes->setObjectName(QStringLiteral("tsSelectDes"));
  vstLocalDes = DesList(tsSelectDes, "vstLocalDes");
  vstNetworkDes = DesList(tsSelectDes, "vstNetworkDes");
  auto* desLay = new QVBoxLayout(tsSelectDes);
  // The two lists look alike: each says which kind it holds.
  desLay->addWidget(new QLabel(QStringLiteral("Local Folders"), tsSelectDes));
  desLay->addWidget(vstLocalDes);
  desLay->addWidget(new QLabel(QStringLiteral("Network Computers"), tsSelectDes));
  desLay->addWidget(vstNetworkDes);
  // Only column 0 carries a check box; changes of the space column are ignored. The item's
  // position in the list serves as the index of the page row, so both must keep the same order.
  connect(vstLocalDes, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int col) {
    if (col == 0) DesItemChanged(vstLocalDes, vstLocalDes->indexOfTopLevelItem(item), item->checkState(0) == Qt::Checked);
  });
  connect(vstNetworkDes, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int col) {
    if (col == 0)
      DesItemChanged(vstNetworkDes, vstNetworkDes->indexOfTopLevelItem(item), item->checkState(0) == Qt::Checked);
  });

  // "General"
  TsGenernal = new QWidget;
  TsGenernal->setObjectName(QStringLiteral("TsGenernal"));
  auto* gbEnc = new QGroupBox(QStringLiteral("Encryption Settings"), TsGenernal);
  chkIsEncrypt = new QCheckBox(QStringLiteral("Encrypt backup files"), gbEnc);
  chkIsEncrypt->setObjectName(QStringLiteral("chkIsEncrypt"));
  auto edit = [&](const char* name, bool masked) {
    auto* e = new QLineEdit(gbEnc);
    e->setObjectName(QString::fromLatin1(name));
    if (masked) e->setEchoMode(QLineEdit::Password);
    return e;
  };
  edtEncPassword = edit("edtEncPassword", true);
  edtEncPassword2 = edit("edtEncPassword2", true);
  edtEncPasswordHint = edit("edtEncPasswordHint", false);
  lbReqEncPassword = new QLabel(QStringLiteral("(Required)"), gbEnc);
  lbReqEncPassword->setObjectName(QStringLiteral("lbReqEncPassword"));
  lbReqEncPassword2 = new QLabel(QStringLiteral("(Required)"), gbEnc);
  lbReqEncPassword2->setObjectName(QStringLiteral("lbReqEncPassword2"));
  // Shown only after OkClicked finds the password input lacking; ResetToDefaults hides them again.
  lbReqEncPassword->hide();
  lbReqEncPassword2->hide();
  auto* encLay = new QGridLayout(gbEnc);
  encLay->addWidget(chkIsEncrypt, 0, 0, 1, 3);
  encLay->addWidget(new QLabel(QStringLiteral("Password"), gbEnc), 1, 0);
  encLay->addWidget(edtEncPassword, 1, 1);
  encLay->addWidget(lbReqEncPassword, 1, 2);
  encLay->addWidget(new QLabel(QStringLiteral("Retype Password"), gbEnc), 2, 0);
  encLay->addWidget(edtEncPassword2, 2, 1);
  encLay->addWidget(lbReqEncPassword2, 2, 2);
  encLay->addWidget(new QLabel(QStringLiteral("Password Hint"), gbEnc), 3, 0);
  encLay->addWidget(edtEncPasswordHint, 3, 1);
  // Enter in a password edit moves on instead of pressing "OK".
  edtEncPassword->installEventFilter(this);
  edtEncPassword2->installEventFilter(this);

  auto* gbSync = new QGroupBox(QStringLiteral("Auto Backup Period (Sync Time)"), TsGenernal);
  ChkSyncTime = new QCheckBox(QStringLiteral("Backup every"), gbSync);
  ChkSyncTime->setObjectName(QStringLiteral("ChkSyncTime"));
  seSyncTime = new QSpinBox(gbSync);
  seSyncTime->setObjectName(QStringLiteral("seSyncTime"));
  // The lower bound of 1 rules out a period of zero, and the box clamps values set by code too.
  seSyncTime->setRange(1, 999999);
  cbbSyncTime = new QComboBox(gbSync);
  cbbSyncTime->setObjectName(QStringLiteral("cbbSyncTime"));
  // The order matters: the index of the entry, 0 for minutes to 4 for months, is what the options
  // carry. An added or moved entry also affects the range test in SetOptions.
  cbbSyncTime->addItems({QStringLiteral("Minutes"), QStringLiteral("Hours"), QStringLiteral("Days"),
                         QStringLiteral("Weeks"), QStringLiteral("Months")});
  chkSyncBackupNow = new QCheckBox(QStringLiteral("Backup immediately when clicking \"Back Up All\""), gbSync);
  chkSyncBackupNow->setObjectName(QStringLiteral("chkSyncBackupNow"));
  auto* syncLay = new QGridLayout(gbSync);
  syncLay->addWidget(ChkSyncTime, 0, 0);
  syncLay->addWidget(seSyncTime, 0, 1);
  syncLay->addWidget(cbbSyncTime, 0, 2);
  syncLay->addWidget(chkSyncBackupNow, 1, 0, 1, 3);

  auto* gbDel = new QGroupBox(QStringLiteral("Save Deleted Files"), TsGenernal);
  chkIsKeepDeleted = new QCheckBox(QStringLiteral("Keep deleted/replaced files with latest"), gbDel);
  chkIsKeepDeleted->setObjectName(QStringLiteral("chkIsKeepDeleted"));
  seKeepEditionCount = new QSpinBox(gbDel);
  seKeepEditionCount->setObjectName(QStringLiteral("seKeepEditionCount"));
  seKeepEditionCount->setRange(1, 999999);
  auto* delLay = new QHBoxLayout(gbDel);
  delLay->addWidget(chkIsKeepDeleted);
  delLay->addWidget(seKeepEditionCount);
  delLay->addWidget(new QLabel(QStringLiteral("version only"), gbDel));

  auto* genLay = new QVBoxLayout(TsGenernal);
  genLay->addWidget(gbEnc);
  genLay->addWidget(gbSync);
  genLay->addWidget(gbDel);
  genLay->addStretch();
  connect(chkIsEncrypt, &QCheckBox::toggled, this, &TfrmSelectBackupItem::UpdateEnabled);
  connect(ChkSyncTime, &QCheckBox::toggled, this, &TfrmSelectBackupItem::UpdateEnabled);
  connect(chkIsKeepDeleted, &QCheckBox::toggled, this, &TfrmSelectBackupItem::UpdateEnabled);

  // "Filter"
  TsInclude = new QWidget;
  TsInclude->setObjectName(QStringLiteral("TsInclude"));
  FrameFilter = new TFrameFilterPage(TsInclude);
  FrameFilter->setObjectName(QStringLiteral("FrameFilter"));
  FrameFilter->SetIncludeCaption(QStringLiteral("Include specifications (Files to be considered for Backup)"));
  (new QVBoxLayout(TsInclude))->addWidget(FrameFilter);
  // The ticked sources are collected when a frame calls this, not now, so the frames get the
  // selection as it stands at that moment.
  auto handToFrames = [this] { FrameFilter->SetRootPathList(getSourcePathList()); };
  FrameFilter->FrameInclude->BeforeSelectFiles = handToFrames;
  FrameFilter->FrameExclude->BeforeSelectFiles = handToFrames;

  PcMain->addTab(TsSelectFile, QStringLiteral("Select Files or Folders"));
  PcMain->addTab(tsSelectDes, QStringLiteral("Backup to"));
  PcMain->addTab(TsGenernal, QStringLiteral("General"));
  PcMain->addTab(TsInclude, QStringLiteral("Filter"));

  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  BtnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
  // OK is not connected to accept() directly, so that failed checks can keep the dialog open.
  connect(btnOK, &QPushButton::clicked, this, &TfrmSelectBackupItem::OkClicked);
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* btnLay = new QHBoxLayout;
  btnLay->addStretch();
  btnLay->addWidget(btnOK);
  btnLay->addWidget(BtnCancel);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(PcMain);
  lay->addLayout(btnLay);
  resize(620, 520);
}

// An index outside 0 to 4 falls back to 1, hours: both -1 and 7 end up there. The final
// UpdateEnabled is needed because a check box emits toggled only when its state really changes, so
// setting the same state again would update nothing.
void TfrmSelectBackupItem::SetOptions(const TBackupItemOptions& o) {
  ChkSyncTime->setChecked(o.ChkSyncTime);
  seSyncTime->setValue(o.seSyncTime);
  cbbSyncTime->setCurrentIndex(o.cbbSyncTime >= 0 && o.cbbSyncTime < 5 ? o.cbbSyncTime : 1);
  chkSyncBackupNow->setChecked(o.chkSyncBackupNow);
  chkIsEncrypt->setChecked(o.chkIsEncrypt);
  edtEncPassword->setText(QString::fromStdString(o.edtEncPassword));
  edtEncPassword2->setText(QString::fromStdString(o.edtEncPassword2));
  edtEncPasswordHint->setText(QString::fromStdString(o.edtEncPasswordHint));
  chkIsKeepDeleted->setChecked(o.chkIsKeepDeleted);
  seKeepEditionCount->setValue(o.seKeepEditionCount);
  UpdateEnabled();
}

// Reads disabled widgets as well, so a period or version count survives while its check box is
// off.
TBackupItemOptions TfrmSelectBackupItem::getOptions() const {
  TBackupItemOptions o;
  o.ChkSyncTime = ChkSyncTime->isChecked();
  o.seSyncTime = seSyncTime->value();
  o.cbbSyncTime = cbbSyncTime->currentIndex();
  o.chkSyncBackupNow = chkSyncBackupNow->isChecked();
  o.chkIsEncrypt = chkIsEncrypt->isChecked();
  o.edtEncPassword = edtEncPassword->text().toStdString();
  o.edtEncPassword2 = edtEncPassword2->text().toStdString();
  o.edtEncPasswordHint = edtEncPasswordHint->text().toStdString();
  o.chkIsKeepDeleted = chkIsKeepDeleted->isChecked();
  o.seKeepEditionCount = seKeepEditionCount->value();
  return o;
}

// Derives the enabled states from the check boxes and ticks alone, so it can be called at any time
// and repeatedly. Whatever changes a tick by code has to call it afterwards, or the OK button
// stays at its old state.
void TfrmSelectBackupItem::UpdateEnabled() {
  bool enc = chkIsEncrypt->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(edtEncPassword), static_cast<QWidget*>(edtEncPassword2),
                     static_cast<QWidget*>(edtEncPasswordHint)})
    w->setEnabled(enc);
  seSyncTime->setEnabled(ChkSyncTime->isChecked());
  cbbSyncTime->setEnabled(ChkSyncTime->isChecked());
  seKeepEditionCount->setEnabled(chkIsKeepDeleted->isChecked());
  bool any = source_.Tree.AnyChecked();
  tbtnUnSelect->setEnabled(any);
  // The edit use has no source tab; its one source stays ticked.
  bool ok = any || !is_add_item_;
  // In this variant a new item needs a source and a destination: three ticked files without a
  // ticked destination leave OK disabled. Otherwise a ticked source is enough.
  if (is_add_item_ && DialogVariant().BackupItemNeedsDestination) ok = any && AnyDesTicked();
  btnOK->setEnabled(ok);
}

void TfrmSelectBackupItem::UpdateRequired(bool show) {
  lbReqEncPassword->setVisible(show);
  lbReqEncPassword2->setVisible(show);
}

// Rebuilds both lists from the page's rows, one item per row in the same order, which
// DesItemChanged relies on when it takes an item's position as the row index. Changes made
// directly to the rows show up only after this call.
void TfrmSelectBackupItem::RefreshDesLists() {
  TBackupPage& page = BackupPage();
  // Setting the check states would otherwise emit itemChanged for each row and run DesItemChanged
  // in the middle of the rebuild.
  QSignalBlocker b1(vstLocalDes), b2(vstNetworkDes);
  vstLocalDes->clear();
  for (const auto& r : page.vstLocalDes.Rows) {
    auto* item = new QTreeWidgetItem(vstLocalDes, {QString::fromStdString(r.Data.DesPath),
                                                   QString::fromStdString(core::MySize::getFileSizeStr(r.Data.AvailaleSpace))});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, r.Check == TCheckState::kChecked ? Qt::Checked : Qt::Unchecked);
  }
  vstNetworkDes->clear();
  for (const auto& r : page.vstNetworkDes.Rows) {
    auto* item = new QTreeWidgetItem(vstNetworkDes, {QString::fromStdString(r.Data.DesItemName),
                                                     QString::fromStdString(core::MySize::getFileSizeStr(r.Data.AvailaleSpace))});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, r.Check == TCheckState::kChecked ? Qt::Checked : Qt::Unchecked);
  }
}

// Carries a user's tick from the list back to the page row, from which the getters read. A
// position of -1, or one past the rows, changes nothing.
void TfrmSelectBackupItem::DesItemChanged(QTreeWidget* list, int row, bool checked) {
  TBackupPage& page = BackupPage();
  auto state = checked ? TCheckState::kChecked : TCheckState::kUnchecked;
  if (list == vstLocalDes && row >= 0 && static_cast<size_t>(row) < page.vstLocalDes.Rows.size())
    page.vstLocalDes.Rows[static_cast<size_t>(row)].Check = state;
  if (list == vstNetworkDes && row >= 0 && static_cast<size_t>(row) < page.vstNetworkDes.Rows.size())
    page.vstNetworkDes.Rows[static_cast<size_t>(row)].Check = state;
  UpdateEnabled();
}

bool TfrmSelectBackupItem::AnyDesTicked() const { return !getLocalDesList().empty() || !getNetworkDesList().empty(); }

// Clears what the previous use of the form left behind, in the tree, the page rows and the option
// widgets. An exception stops the reset at that step without reaching the caller.
void TfrmSelectBackupItem::ResetToDefaults() {
  try {
    source_.Tree.ClearChecks();
    // The checks were changed in the tree behind the model's back, so the model has to be told
    // before the view can show it.
    model_->ChecksChanged();
    for (auto& r : BackupPage().vstLocalDes.Rows) r.Check = TCheckState::kUnchecked;
    for (auto& r : BackupPage().vstNetworkDes.Rows) r.Check = TCheckState::kUnchecked;
    SetOptions(TBackupItemOptions::FromParams(default_params_));
    UpdateRequired(false);
    FrameFilter->SetDefaultStatus();
  } catch (...) {
  }
}

// Ticks a path and brings it into view by expanding its ancestors and scrolling to it. If TickPath
// gives no node, the view stays as it is, but the buttons are still judged anew.
void TfrmSelectBackupItem::TickSourcePath(const std::string& Path) {
  TPathNode* n = source_.TickPath(Path);
  model_->ChecksChanged();
  if (n) {
    for (TPathNode* p = n->Parent; p; p = p->Parent) vstSelectPath->expand(model_->IndexOf(p));
    vstSelectPath->scrollTo(model_->IndexOf(n));
  }
  UpdateEnabled();
}

// Sets the dialog up for adding and returns whether the user must be asked. Given sources are
// ticked and the destinations selected even when the answer is no, so the getters already hold a
// usable choice.
bool TfrmSelectBackupItem::PrepareAddItem(const std::vector<std::string>& DesItemList,
                                          const std::vector<std::string>& SourceItemList) {
  // The form is reused, and PrepareItemProperies may have hidden these tabs and the tab bar in an
  // earlier use.
  PcMain->setTabVisible(PcMain->indexOf(TsGenernal), true);
  PcMain->setTabVisible(PcMain->indexOf(TsInclude), true);
  PcMain->setTabVisible(PcMain->indexOf(TsSelectFile), true);
  PcMain->tabBar()->show();
  // Set before the reset because UpdateEnabled, which the following calls run, reads it. The reset
  // in turn has to come before the ticks below, or it would clear them.
  is_add_item_ = true;
  setWindowTitle(QStringLiteral("Select Files or Folders to Backup"));
  setWindowIcon(MyIcon().PcMain16(4));
  ResetToDefaults();
  for (const auto& p : SourceItemList) TickSourcePath(p);
  TBackupPage& page = BackupPage();
  // One list holds both kinds of id: each is compared with the local folder paths first, then with
  // the network ids. An id that matches neither is skipped.
  for (const auto& id : DesItemList) {
    bool found = false;
    for (auto& r : page.vstLocalDes.Rows)
      if (r.Data.DesPath == id) {
        r.Check = TCheckState::kChecked;
        found = true;
        break;
      }
    if (found) continue;
    for (auto& r : page.vstNetworkDes.Rows)
      if (r.Data.DesItemID == id) {
        r.Check = TCheckState::kChecked;
        break;
      }
  }
  // With sources already given the choice left is the options, so the dialog starts there instead
  // of at the file selection.
  PcMain->setCurrentWidget(SourceItemList.empty() ? TsSelectFile : TsGenernal);
  UpdateEnabled();
  if (!SourceItemList.empty()) {
    bool any_network = false;
    // Given sources go to a network destination too: if DesItemList named just a local folder, the
    // first network row is ticked in addition. Without network rows nothing is added.
    for (const auto& r : page.vstNetworkDes.Rows)
      if (r.Check == TCheckState::kChecked) any_network = true;
    // The list has no hidden rows, so its first visible row is its first row.
    if (!any_network && !page.vstNetworkDes.Rows.empty()) page.vstNetworkDes.Rows.front().Check = TCheckState::kChecked;
  }
  RefreshDesLists();
  // Defaults that say "encrypt" never carry the password: adding without asking would
  // encrypt under an empty one.
  const TBackupItemOptions o = getOptions();
  // With one source and encryption off this is false and no dialog is needed; with encryption on
  // and an empty password it is true.
  return SourceItemList.empty() || (o.chkIsEncrypt && o.edtEncPassword.empty());
}

// True means that the getters can be read, not that the dialog was shown: outside the destination
// variant, given sources are accepted at once when nothing needs asking. In that case OkClicked
// does not run and the remembered defaults stay as they are.
bool TfrmSelectBackupItem::ShowAddItem(const std::vector<std::string>& DesItemList,
                                       const std::vector<std::string>& SourceItemList) {
  if (DialogVariant().BackupItemNeedsDestination) {
    // Always asked, with the destinations on a page of their own.
    PrepareAddItem(DesItemList, SourceItemList);
    PcMain->setTabVisible(PcMain->indexOf(tsSelectDes), true);
    setWindowTitle(QStringLiteral("Add Backup Items"));
    // PrepareAddItem may tick the first network row after its own UpdateEnabled, and in this
    // variant that tick counts for the OK button.
    UpdateEnabled();
    return exec() == QDialog::Accepted;
  }
  if (!PrepareAddItem(DesItemList, SourceItemList)) return true;
  PcMain->setTabVisible(PcMain->indexOf(tsSelectDes), false);
  return exec() == QDialog::Accepted;
}

// Sets the dialog up for one existing item. The source and destination tabs are hidden, since only
// the options can change, and a file item has no filter tab because there is nothing inside it to
// filter.
void TfrmSelectBackupItem::PrepareItemProperies(const std::string& SourcePath, bool IsFile,
                                                const core::TBackupConfigInfo& info) {
  PcMain->setTabVisible(PcMain->indexOf(TsGenernal), true);
  PcMain->setTabVisible(PcMain->indexOf(TsInclude), !IsFile);
  PcMain->setTabVisible(PcMain->indexOf(TsSelectFile), false);
  PcMain->setTabVisible(PcMain->indexOf(tsSelectDes), false);
  // A file item shows its options without tab headers.
  PcMain->tabBar()->setVisible(!IsFile);
  // Has to precede SetOptions and TickSourcePath, whose UpdateEnabled would otherwise ask for a
  // source and perhaps a destination.
  is_add_item_ = false;
  QString name = QFileInfo(QString::fromStdString(SourcePath)).fileName();
  setWindowTitle(QStringLiteral("%1 Properies").arg(name));
  setWindowIcon(MyIcon().PcMain16(5));
  PcMain->setCurrentWidget(TsGenernal);
  // Drops the ticks of an earlier use, so that the path ticked below is the only source the filter
  // frames are handed.
  source_.Tree.ClearChecks();
  SetOptions(TBackupItemOptions::FromConfig(info));
  // Both filter lists are reset first and then replaced by the item's own, so nothing from the
  // previous item remains.
  FrameFilter->SetDefaultStatus();
  FrameFilter->SetIncludeFilterList(info.IncludeFilterList);
  FrameFilter->SetExcludeFilterList(info.ExcludeFilterList);
  TickSourcePath(SourcePath);
  RefreshDesLists();
  btnOK->setEnabled(true);
}

bool TfrmSelectBackupItem::ShowItemProperies(const std::string& SourcePath, bool IsFile,
                                             const core::TBackupConfigInfo& info) {
  PrepareItemProperies(SourcePath, IsFile, info);
  return exec() == QDialog::Accepted;
}

void TfrmSelectBackupItem::OkClicked() {
  TBackupItemOptions o = getOptions();
  // Stays without a value unless the variant requires a destination, so CheckOk can tell "not
  // required" from "required but none ticked".
  std::optional<bool> any_des;
  if (DialogVariant().BackupItemNeedsDestination) any_des = AnyDesTicked();
  TOkCheck check = CheckOk(is_add_item_, source_.Tree.AnyChecked(), o, any_des);
  // A failed check warns, turns to the page to be corrected and returns without accept(), so the
  // dialog stays open with the input intact.
  if (check.Page != TOkCheck::kNone) {
    if (Warn) Warn(check.Warning);
    PcMain->setCurrentWidget(check.Page == TOkCheck::kSelectFile ? TsSelectFile
                             : check.Page == TOkCheck::kSelectDes ? tsSelectDes
                                                                  : TsGenernal);
    if (check.ShowRequired) UpdateRequired(true);
    return;
  }
  // Only options confirmed for adding become the new defaults; editing one item's properties must
  // not change what the next new item starts with.
  if (is_add_item_) default_params_ = o.ToParams();
  accept();
}

std::vector<std::string> TfrmSelectBackupItem::getSourcePathList() const { return source_.Tree.getCheckedPaths(); }

// A local destination is identified by its folder path, a network one by its DesItemID;
// PrepareAddItem matches given ids by the same two fields.
std::vector<std::string> TfrmSelectBackupItem::getLocalDesList() const {
  std::vector<std::string> out;
  for (const auto& r : BackupPage().vstLocalDes.Rows)
    if (r.Check == TCheckState::kChecked) out.push_back(r.Data.DesPath);
  return out;
}

std::vector<std::string> TfrmSelectBackupItem::getNetworkDesList() const {
  std::vector<std::string> out;
  for (const auto& r : BackupPage().vstNetworkDes.Rows)
    if (r.Check == TCheckState::kChecked) out.push_back(r.Data.DesItemID);
  return out;
}

// Joins the option widgets and both filter lists into a new object that the caller owns. The lists
// are set separately because getOptions does not cover them.
std::unique_ptr<core::TBackupConfigInfo> TfrmSelectBackupItem::getBackupConfigInfo() const {
  auto info = getOptions().ToConfig();
  info->SetIncludeFilterList(FrameFilter->getIncludeFilterList());
  info->SetExcludeFilterList(FrameFilter->getExcludeFilterList());
  return info;
}

// Runs every three seconds while the dialog is visible, so a failure is dropped here and the next
// tick tries again.
void TfrmSelectBackupItem::RefreshDrives() {
  try {
    source_.RefreshDrives(mount_source_());
  } catch (...) {
  }
}

void TfrmSelectBackupItem::SelectFiles() {
  QStringList files = QFileDialog::getOpenFileNames(this, QStringLiteral("Select Files"));
  // A cancelled dialog gives an empty list, so nothing is ticked. New choices add to the existing
  // ticks.
  for (const QString& f : files) TickSourcePath(f.toStdString());
}

void TfrmSelectBackupItem::SelectFolder() {
  QString start = QString::fromStdString(last_folder_);
  std::string net = core::MyFilePath::getNetworkPcPath();
  // The picker does not start in the network folder or below it: if that was the last choice, the
  // start is cleared and the picker uses its own default. Other last folders are offered again.
  if (!net.empty() && (last_folder_ == net || PathLiesBelow(last_folder_, net))) start.clear();
  QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("Select your backup folder"), start);
  // Cancelling keeps the remembered folder for the next time.
  if (dir.isEmpty()) return;
  last_folder_ = dir.toStdString();
  TickSourcePath(last_folder_);
}

void TfrmSelectBackupItem::ManuallyInput() {
  // The clipboard text is proposed only if it names an existing path, so copying a path in the
  // file manager and opening this box is enough. Other text leaves the edit empty.
  QString proposal = QApplication::clipboard()->text().trimmed();
  if (!QFileInfo::exists(proposal)) proposal.clear();
  bool ok = false;
  QString path = QInputDialog::getText(this, QStringLiteral("Manually Input"), QStringLiteral("File or Folder Name"),
                                       QLineEdit::Normal, proposal, &ok);
  if (!ok) return;
  // The user may have changed the proposal, so the final text is tested again before it is ticked.
  if (!QFileInfo::exists(path)) {
    if (Warn) Warn(path.toStdString() + " does not exist.");
    return;
  }
  TickSourcePath(path.toStdString());
}

void TfrmSelectBackupItem::UnselectAll() {
  tbtnUnSelect->setEnabled(false);
  source_.Tree.ClearChecks();
  model_->ChecksChanged();
  UpdateEnabled();
}

bool TfrmSelectBackupItem::eventFilter(QObject* watched, QEvent* e) {
  if ((watched == edtEncPassword || watched == edtEncPassword2) && e->type() == QEvent::KeyPress) {
    int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      (watched == edtEncPassword ? edtEncPassword2 : edtEncPasswordHint)->setFocus();
      // Returning true consumes the key. Passed on, it would reach the dialog and press the
      // default OK button while the password is still being typed. Focus moves from password to
      // retype and from there to the hint.
      return true;
    }
  }
  return QDialog::eventFilter(watched, e);
}

void TfrmSelectBackupItem::dragEnterEvent(QDragEnterEvent* e) {
  // Without accepting here, Qt would not deliver the drop. Text or images without URLs are
  // refused.
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TfrmSelectBackupItem::dropEvent(QDropEvent* e) {
  DropMimeData(e->mimeData());
  e->acceptProposedAction();
}

// Paths are ticked only while the source tab is current; on other tabs a drop just brings the
// window forward. URLs that are not local files are skipped one by one, so a mixed drop still adds
// its files. A symbolic link is replaced by its target.
void TfrmSelectBackupItem::DropMimeData(const QMimeData* mime) {
  if (PcMain->currentWidget() == TsSelectFile) {
    for (const QUrl& url : mime->urls()) {
      if (!url.isLocalFile()) continue;
      QFileInfo fi(url.toLocalFile());
      QString path = fi.isSymLink() ? fi.symLinkTarget() : fi.filePath();
      TickSourcePath(path.toStdString());
    }
  }
  activateWindow();
  raise();
}

void TfrmSelectBackupItem::showEvent(QShowEvent* e) {
  // Page rows may have changed since the dialog was prepared, so the lists are built again right
  // before they are seen.
  RefreshDesLists();
  if (!DialogVariant().BackupItemNeedsDestination) PcMain->setTabVisible(PcMain->indexOf(tsSelectDes), false);
  // Drives are polled only while the dialog is visible; hideEvent ends it.
  drive_timer_->start();
  QDialog::showEvent(e);
}

void TfrmSelectBackupItem::hideEvent(QHideEvent* e) {
  drive_timer_->stop();
  QDialog::hideEvent(e);
}

TfrmSelectBackupItem* FrmSelectBackupItem() {
  static QPointer<TfrmSelectBackupItem> form;
  if (!form) {
    form = new TfrmSelectBackupItem;
    // Deleting writes the remembered defaults.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [p = form] { delete p.data(); });
  }
  return form;
}

}  // namespace stow::ui
