/*
 * Shows one item's backup log as two trees and sends the user's requests back to the backup side.
 * Refresh copies the lists out of frmBackupLog(), builds tree_ from them and makes the rows, which
 * hold positions in tree_ instead of data. Clicks and focus changes go through DataOf back to
 * tree_, then through ParamsOf to the functions in Commands. A search marks nodes in tree_, and
 * ApplyFilter carries the marks to the rows. Rows and tree_ must therefore change together.
 * Changes in the view arrive as a callback that queues one Refresh.
 */
#include "ui/widgets/backup_log_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

#include "backup/backup_log_actions.h"
#include "backup/backup_model.h"
#include "core/app_data.h"
#include "core/hosts.h"
#include "core/ini_file.h"
#include "core/my_file_path.h"
#include "faces/image_index.h"
#include "faces/preview_faces.h"
#include "ui/widgets/file_manager.h"
#include "ui/widgets/form_util.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/preview_window.h"
#include "ui/widgets/window_hooks.h"

namespace stow::ui {
namespace {

// Column 0 of a completed row stores its position in tree_ under these roles: the day's index,
// then the file's index within that day, or -1 on the day row itself. The second file of the first
// day holds 0 and 1.
constexpr int kTopRole = Qt::UserRole;
constexpr int kChildRole = Qt::UserRole + 1;

// Refresh rebuilds the trees only on a difference found here, so a field that a row displays has
// to be part of this comparison or its change will not appear.
bool SameFiles(const TBackupLogFileRow& a, const TBackupLogFileRow& b) {
  return a.FilePath == b.FilePath && a.FileTime == b.FileTime && a.BackupTime == b.BackupTime && a.IsMore == b.IsMore;
}

// Order counts: the same days in another sequence are a difference. Both sizes are compared before
// the elements, which keeps the indexing of b in range.
bool SameDates(const std::vector<TBackupLogDateRow>& a, const std::vector<TBackupLogDateRow>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].BackupDate != b[i].BackupDate || a[i].ShowCount != b[i].ShowCount ||
        a[i].FileList.size() != b[i].FileList.size())
      return false;
    for (size_t j = 0; j < a[i].FileList.size(); ++j)
      if (!SameFiles(a[i].FileList[j], b[i].FileList[j])) return false;
  }
  return true;
}

// The day in the system's short date format.
QString DateText(core::TDateTime day) {
  // Day 0 of a TDateTime is 30 December 1899 and the fraction is the time of day. For 2.5, floor
  // gives 2, and two days on is 1 January 1900.
  return QLocale::system().toString(QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(day))),
                                    QLocale::ShortFormat);
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Calling an empty std::function throws, so a hook that nobody has set is passed over.
void Call(const std::function<void()>& f) {
  if (f) f();
}

}  // namespace

// The order matters: Commands gets its defaults, then the widgets are made, then signals are
// connected, and the view's callback and the first Refresh come last because they use all of
// these. Commands is public, and its functions are looked up at the moment of use, so a
// replacement set after construction takes effect.
TBackupLogWindow::TBackupLogWindow(std::string ini_path, QWidget* parent)
    : QWidget(parent, Qt::Window), ini_path_(std::move(ini_path)) {
  setObjectName("TfrmBackupLog");
  setWindowTitle(" Logs");
  resize(466, 407);

  Commands.Refresh = [](const std::string& des, const std::string& src) {
    backup::BackupLogApi::RefreshLogFace(des, src);
  };
  Commands.IsLocalDes = [](const std::string& des) { return backup::DesItemInfoReadUtil::ReadIsLocalDes(des); };
  Commands.Preview = [](const backup::TBackupLogReadParams& p, bool local) {
    local ? backup::BackupLogReadApi::LocalPreview(p) : backup::BackupLogReadApi::NetworkPreview(p);
  };
  Commands.Restore = [](const backup::TBackupLogReadParams& p, bool local) {
    local ? backup::BackupLogReadApi::LocalRestore(p) : backup::BackupLogReadApi::NetworkRestore(p);
  };
  Commands.OpenFolder = [this](const std::string& path) {
    // The answer callback holds a QPointer, so if it runs after the window is gone it does
    // nothing.
    OpenInFileManager(path, [self = QPointer<TBackupLogWindow>(this)](const std::string& folder) {
      if (self && self->Commands.NoFileManager) self->Commands.NoFileManager(folder);
    });
  };
  Commands.NoFileManager = [this](const std::string& folder) { TellNoFileManager(this, folder); };
  Commands.WorkAreaWidth = [this] {
    // Without a screen of its own the window takes the primary one, and without any screen the
    // width is 0.
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? s->availableGeometry().width() : 0;
  };

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(3, 3, 3, 3);
  pc_main_ = new QTabWidget(this);
  pc_main_->setObjectName("PcMain");
  layout->addWidget(pc_main_);

  // "Completed"
  auto* completed_tab = new QWidget(pc_main_);
  completed_tab->setObjectName("tsCompleted");
  auto* cl = new QVBoxLayout(completed_tab);
  toolbar_ = new QToolBar(completed_tab);
  toolbar_->setObjectName("tbCompleted");
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // The object name given here is the key that Button() searches for. An action without a hint
  // shows its text as the tooltip.
  auto add = [this](const char* name, const QString& text, const QString& hint) {
    QAction* a = toolbar_->addAction(text);
    a->setObjectName(name);
    a->setToolTip(hint.isEmpty() ? text : hint);
    return a;
  };
  QAction* preview = add("tbtnPreview", "Preview", "");
  QAction* restore = add("tbtnRestore", "Restore", "");
  QAction* explorer = add("tbtnExplorer", "", "Explorer");
  explorer->setIcon(MyIcon().Icon(ShellIcon::kFolder));
  toolbar_->addSeparator();
  QAction* expand = add("tbtnExpandAll", "", "Expand All");
  expand->setIcon(MarkIcon(QStringLiteral("+")));
  QAction* collapse = add("tbtnCollapseAll", "", "Collapse All");
  collapse->setIcon(MarkIcon(QStringLiteral("\u2212")));
  // A picture-only button is named by its hint for screen readers.
  for (QAction* a : {explorer, expand, collapse})
    if (QWidget* w = toolbar_->widgetForAction(a)) w->setAccessibleName(a->toolTip());
  toolbar_->addSeparator();
  QAction* search = add("tbtnSearch", "Search", "");
  search->setCheckable(true);
  // These stay off until FocusChanged finds a suitable row. The first Refresh does not call it
  // when the log is empty, so the starting state has to be right here.
  for (QAction* a : {preview, restore, explorer}) a->setEnabled(false);
  cl->addWidget(toolbar_);

  search_bar_ = new QWidget(completed_tab);
  search_bar_->setObjectName("plSearch");
  auto* sl = new QHBoxLayout(search_bar_);
  sl->setContentsMargins(0, 0, 0, 0);
  sl->addWidget(new QLabel("FileName: ", search_bar_));
  search_box_ = new QComboBox(search_bar_);
  search_box_->setObjectName("cbbFileName");
  search_box_->setEditable(true);
  // Return in the box must not add an entry by itself: the list is filled from history_ by
  // ShowHistory.
  search_box_->setInsertPolicy(QComboBox::NoInsert);
  sl->addWidget(search_box_, 1);
  auto* search_button = new QPushButton("Search", search_bar_);
  search_button->setObjectName("btnSearch");
  sl->addWidget(search_button);
  search_bar_->hide();
  cl->addWidget(search_bar_);

  completed_ = new QTreeWidget(completed_tab);
  completed_->setObjectName("vstBackupLog");
  completed_->setHeaderLabels({"File Name", "Directory", "Backup Time"});
  completed_->setColumnWidth(0, 190);
  completed_->setColumnWidth(1, 170);
  completed_->setColumnWidth(2, 100);
  completed_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  completed_->setSelectionBehavior(QAbstractItemView::SelectRows);
  completed_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  cl->addWidget(completed_, 1);

  progress_ = new QProgressBar(completed_tab);
  progress_->setObjectName("pbProgress");
  progress_->setTextVisible(false);
  progress_->hide();
  cl->addWidget(progress_);
  status_panel_ = new QWidget(completed_tab);
  status_panel_->setObjectName("plStatus");
  auto* stl = new QHBoxLayout(status_panel_);
  stl->setContentsMargins(0, 0, 0, 0);
  status_label_ = new QLabel(status_panel_);
  status_label_->setObjectName("lbStatus");
  stl->addWidget(status_label_);
  status_panel_->hide();
  cl->addWidget(status_panel_);
  pc_main_->addTab(completed_tab, MyIcon().Icon(ShellIcon::kDate), "Completed");

  // "Incompleted"
  auto* incompleted_tab = new QWidget(pc_main_);
  incompleted_tab->setObjectName("tsInCompleted");
  auto* il = new QVBoxLayout(incompleted_tab);
  incompleted_ = new QTreeWidget(incompleted_tab);
  incompleted_->setObjectName("vstIncompleted");
  // A file left out on purpose (a special file) says why; one that failed has no reason.
  incompleted_->setHeaderLabels({"File Name", "Directory", "Reason"});
  incompleted_->setColumnWidth(0, 210);
  incompleted_->setColumnWidth(1, 250);
  incompleted_->setRootIsDecorated(false);
  incompleted_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  incompleted_->setSelectionBehavior(QAbstractItemView::SelectRows);
  incompleted_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  il->addWidget(incompleted_);
  pc_main_->addTab(incompleted_tab, MyIcon().Icon(ShellIcon::kFile), "Incompleted");

  // Hidden, and nothing shows it; its buttons act as the toolbar's and close the window.
  auto* buttons = new QWidget(this);
  buttons->setObjectName("plButtons");
  auto* bl = new QHBoxLayout(buttons);
  auto* btn_restore = new QPushButton("Restore", buttons);
  btn_restore->setObjectName("btnRestore");
  auto* btn_preview = new QPushButton("Preview", buttons);
  btn_preview->setObjectName("btnPreview");
  auto* btn_close = new QPushButton("Close", buttons);
  btn_close->setObjectName("btnClose");
  // FocusChanged finds these two by name and uses them without a null check, so they must exist
  // although their panel stays hidden.
  for (QPushButton* b : {btn_restore, btn_preview}) b->setEnabled(false);
  bl->addStretch();
  for (QPushButton* b : {btn_restore, btn_preview, btn_close}) bl->addWidget(b);
  buttons->hide();
  layout->addWidget(buttons);

  // Refresh starts this timer when a load begins and stops it when the load is over, so a load
  // shorter than 1.5 seconds shows no progress bar.
  timer_ = new QTimer(this);
  timer_->setObjectName("tmrProgress");
  timer_->setInterval(1500);
  connect(timer_, &QTimer::timeout, this, [this] {
    // A QTimer repeats by default; one tick is enough to bring up the bar.
    timer_->stop();
    progress_->setRange(0, 0);  // marquee
    progress_->show();
  });

  connect(completed_, &QTreeWidget::currentItemChanged, this, [this] { FocusChanged(); });
  connect(preview, &QAction::triggered, this, [this] {
    TogglePreviewForm();
    // Previewing for a window just closed would only fetch a file nobody sees.
    if (WindowHooks().IsPreviewOpen && WindowHooks().IsPreviewOpen()) PreviewFocusedFile();
  });
  connect(restore, &QAction::triggered, this, &TBackupLogWindow::RestoreSelectedFiles);
  connect(explorer, &QAction::triggered, this, [this] {
    if (const TVstBackupLogData* d = FocusedData(); d && Commands.OpenFolder) Commands.OpenFolder(d->FilePath);
  });
  connect(expand, &QAction::triggered, this, [this] {
    // The fold is changed on the widget only. ApplyFilter and a rebuilding Refresh set it again
    // from the Expanded value in tree_.
    for (int i = 0; i < completed_->topLevelItemCount(); ++i) completed_->topLevelItem(i)->setExpanded(true);
  });
  connect(collapse, &QAction::triggered, this, [this] {
    for (int i = 0; i < completed_->topLevelItemCount(); ++i) completed_->topLevelItem(i)->setExpanded(false);
  });
  connect(search, &QAction::toggled, this, [this](bool on) {
    search_bar_->setVisible(on);
    // Unticking runs the search with "*" in place of the typed text. Without it, rows hidden by
    // the last search would stay hidden with no search bar to explain why.
    if (on) return;
    TLogFileSearchHandle(tree_, "*").Update();
    ApplyFilter();
  });
  connect(search_button, &QPushButton::clicked, this, &TBackupLogWindow::RunSearch);
  // Return goes through the button, so both ways of searching end in RunSearch.
  connect(search_box_->lineEdit(), &QLineEdit::returnPressed, search_button, &QPushButton::click);
  connect(btn_restore, &QPushButton::clicked, this, [this] {
    RestoreSelectedFiles();
    close();
  });
  connect(btn_preview, &QPushButton::clicked, this, [this] {
    Button("tbtnPreview")->trigger();
    close();
  });
  connect(btn_close, &QPushButton::clicked, this, &QWidget::close);
  FormUtil::BindEseClose(this);

  // An unreadable settings file must not keep the window from opening; the search history is a
  // convenience.
  try {
    core::TIniFile ini(ini_path_.empty() ? core::MyIniFile::getIniFilePath() : ini_path_);
    history_.Load(ini);
  } catch (...) {
  }
  ShowHistory();

  // Faces may change the view from the change queue: the window catches up on its own turn.
  QPointer<TBackupLogWindow> self(this);
  // refresh_pending_ folds a burst of changes into one Refresh: of three changes in a row the
  // first sets the flag and queues the call, the other two return. Refresh clears the flag, so if
  // one has run directly in the meantime, the queued call finds nothing to do.
  frmBackupLog().SetOnChange([self] {
    if (!self || self->refresh_pending_) return;
    self->refresh_pending_ = true;
    QMetaObject::invokeMethod(
        self.data(),
        [self] {
          if (self && self->refresh_pending_) self->Refresh();
        },
        Qt::QueuedConnection);
  });
  // The destructor leaves this hook and the next one installed; the QPointer turns them into calls
  // without effect once the window is gone.
  WindowHooks().ShowBackupLog = [self](const std::string& des, const std::string& src) {
    if (self) self->Open(des, src);
  };
  WindowHooks().PreviewClosed = [self] {
    if (self && self->isVisible()) self->ClosePreviewForm();
  };
  Refresh();
}

TBackupLogWindow::~TBackupLogWindow() {
  // The view outlasts this window, so its callback is removed before the members go away.
  frmBackupLog().SetOnChange(nullptr);
  SaveIni();
}

// ConfirmWriteIni is asked only for the program's own settings file; a path given to the
// constructor is written without asking. The destructor calls this, and an exception leaving a
// destructor would end the program, so all are swallowed.
void TBackupLogWindow::SaveIni() {
  try {
    if (ini_path_.empty() && !core::MyIniFile::ConfirmWriteIni()) return;
    core::TIniFile ini(ini_path_.empty() ? core::MyIniFile::getIniFilePath() : ini_path_);
    history_.Save(ini);
    ini.UpdateFile();
  } catch (...) {
  }
}

// Returns null for an unknown name, and the callers here do not check, so the names they pass must
// match those given in the constructor.
QAction* TBackupLogWindow::Button(const char* name) const { return toolbar_->findChild<QAction*>(name); }

void TBackupLogWindow::SetItemInfo(const std::string& DesItemID, const std::string& SourcePath) {
  // ParamsOf puts both values into each request, so they have to name the item whose log is on
  // display.
  des_item_id_ = DesItemID;
  source_path_ = SourcePath;
  setWindowTitle(Q(core::MyFileInfo::getFileName(SourcePath)) + " Logs");
}

// Refresh comes first because it sets incompleted_count_, which decides the tab. With three failed
// files the second tab reads "Incompleted (3)" and is opened; with none the first tab is. The
// caption is set here and not in Refresh.
void TBackupLogWindow::ShowLog() {
  Refresh();
  if (incompleted_count_ > 0) {
    pc_main_->setTabText(1, QString("Incompleted (%1)").arg(incompleted_count_));
    pc_main_->setCurrentIndex(1);
  } else {
    pc_main_->setTabText(1, "Incompleted");
    pc_main_->setCurrentIndex(0);
  }
  show();
  // show() does nothing for a window that is already visible, so it is brought to the front
  // separately.
  raise();
  activateWindow();
}

void TBackupLogWindow::Open(const std::string& DesItemID, const std::string& SourcePath) {
  SetItemInfo(DesItemID, SourcePath);
  // If the refill fails, the window still opens with what the view holds.
  try {
    if (Commands.Refresh) Commands.Refresh(DesItemID, SourcePath);
  } catch (...) {
  }
  ShowLog();
}

void TBackupLogWindow::ClosePreviewForm() {
  try {
    // Only the horizontal position changes: in a work area 1920 wide, a window 466 wide moves to
    // (1920 - 466) / 2 = 727.
    if (Commands.WorkAreaWidth) move((Commands.WorkAreaWidth() - width()) / 2, y());
  } catch (...) {
  }
}

void TBackupLogWindow::Refresh() {
  // Cleared before the view is read, so a change reported while this runs queues a new Refresh
  // instead of being dropped.
  refresh_pending_ = false;
  TfrmBackupLog& view = frmBackupLog();
  if (view.getIsLoading()) {
    // Starting a running timer would begin its 1.5 seconds again; with frequent refreshes during a
    // load the bar would then never appear.
    if (!timer_->isActive() && !progress_->isVisible()) timer_->start();
  } else {
    timer_->stop();
    progress_->hide();
    // Leaves the marquee state that the timer's range of 0 to 0 had set.
    progress_->setRange(0, 100);
  }
  const std::string status = view.getStatusText();
  status_label_->setText(Q(status));
  status_panel_->setVisible(!status.empty());

  std::vector<TBackupLogDateRow> dates = view.getCompletedList();
  std::vector<std::string> failed = view.getIncompletedList();
  std::vector<std::string> reasons = view.getIncompletedReasons();
  // Unchanged lists skip the rebuild, so selection, folds and scroll position survive a refresh
  // that only brought a new status text.
  if (!SameDates(dates, shown_dates_) || failed != shown_incompleted_ || reasons != shown_reasons_) {
    // From here until the loops end, rows and tree_ are replaced as a pair. Pointers handed out
    // earlier by DataOf are invalid after this line.
    tree_ = getCompletedTree(dates);
    completed_->clear();
    QFont bold = completed_->font();
    bold.setBold(true);
    for (size_t i = 0; i < tree_.size(); ++i) {
      TBackupLogNode& top = tree_[i];
      top.Data.ShowName = DateText(top.Data.FileTime).toStdString();
      top.Data.MainIcon = MyShellTransActionIconUtil::getDate();
      auto* item = new QTreeWidgetItem(completed_, {Q(top.Data.ShowName), Q(top.Data.ShowDir), QString()});
      item->setData(0, kTopRole, static_cast<int>(i));
      item->setData(0, kChildRole, -1);
      item->setIcon(0, MyIcon().Icon(top.Data.MainIcon));
      for (int c = 0; c < 3; ++c) item->setFont(c, bold);
      for (size_t j = 0; j < top.Children.size(); ++j) {
        TVstBackupLogData& d = top.Children[j].Data;
        // Only file nodes get an icon looked up by path. Other nodes keep the value they came
        // with, and a negative one means no icon.
        if (d.NodeType == kLogNodeFile) d.MainIcon = MyIcon().getIconByFilePath(d.FilePath);
        auto* child = new QTreeWidgetItem(item, {Q(d.ShowName), Q(d.ShowDir), Q(getBackupTimeText(d))});
        child->setData(0, kTopRole, static_cast<int>(i));
        child->setData(0, kChildRole, static_cast<int>(j));
        if (d.MainIcon >= 0) child->setIcon(0, MyIcon().Icon(d.MainIcon));
      }
      item->setExpanded(top.Expanded);
    }
    incompleted_->clear();
    for (size_t i = 0; i < failed.size(); ++i) {
      const std::string& path = failed[i];
      TVstBackupLogData d = getLogFileData(path);
      // The reasons match the failed files by position, and the list may be shorter: with three
      // files and one reason, the second and third rows stay blank.
      const QString reason = i < reasons.size() ? Q(reasons[i]) : QString();
      auto* item = new QTreeWidgetItem(incompleted_, {Q(d.ShowName), Q(d.ShowDir), reason});
      item->setIcon(0, MyIcon().Icon(MyIcon().getIconByFilePath(path)));
    }
    incompleted_count_ = static_cast<int32_t>(failed.size());
    // The lists are moved only now, after the loops and the count have used them; they become the
    // reference for the next comparison.
    shown_dates_ = std::move(dates);
    shown_incompleted_ = std::move(failed);
    shown_reasons_ = std::move(reasons);
    // The old current row is gone, so the buttons must be worked out again.
    FocusChanged();
  }
  // Asked on each Refresh, even when no row changed, and last, so the lists are up to date before
  // the window closes.
  if (view.TakeClosedForRestore()) close();
}

// Returns null for no item or for indices outside tree_. With indices 2 and -1 it gives the third
// day, with 2 and 4 that day's fifth file. The pointer leads into tree_ and lasts until Refresh
// replaces it.
const TVstBackupLogData* TBackupLogWindow::DataOf(const QTreeWidgetItem* item) const {
  if (!item) return nullptr;
  const int top = item->data(0, kTopRole).toInt(), child = item->data(0, kChildRole).toInt();
  if (top < 0 || static_cast<size_t>(top) >= tree_.size()) return nullptr;
  if (child < 0) return &tree_[top].Data;
  if (static_cast<size_t>(child) >= tree_[top].Children.size()) return nullptr;
  return &tree_[top].Children[child].Data;
}

const TVstBackupLogData* TBackupLogWindow::FocusedData(bool* is_top) const {
  QTreeWidgetItem* item = completed_->currentItem();
  // Without a current row is_top is false and the result null, so the callers pass both on to
  // LogFileUtil for the decision.
  if (is_top) *is_top = item && !item->parent();
  return DataOf(item);
}

// The result owns copies, so it stays usable after tree_ has been replaced.
backup::TBackupLogReadParams TBackupLogWindow::ParamsOf(const TVstBackupLogData& data) const {
  backup::TBackupLogReadParams p;
  p.DesItemID = des_item_id_;
  p.SourcePath = source_path_;
  p.FilePath = data.FilePath;
  p.FileTime = data.FileTime;
  return p;
}

void TBackupLogWindow::FocusChanged() {
  bool top = false;
  const TVstBackupLogData* d = FocusedData(&top);
  const bool can_preview = LogFileUtil::getIsPreview(d, top);
  const bool can_restore = LogFileUtil::getIsRestore(d, top);
  Button("tbtnPreview")->setEnabled(can_preview);
  Button("tbtnRestore")->setEnabled(can_restore);
  Button("tbtnExplorer")->setEnabled(LogFileUtil::getIsExplorer(d, top));
  findChild<QPushButton*>("btnPreview")->setEnabled(can_preview);
  findChild<QPushButton*>("btnRestore")->setEnabled(can_restore);
  // An open preview window follows the focus from file to file; a row that cannot be previewed
  // leaves it as it is.
  if (can_preview && WindowHooks().IsPreviewOpen && WindowHooks().IsPreviewOpen()) PreviewFocusedFile();
}

// One click opens the preview and the next one closes it. Opening needs a current row. The log
// window is moved first, because ShowPreviewBeside gets the position it has afterwards; if placing
// fails, the preview opens beside the old position.
void TBackupLogWindow::TogglePreviewForm() {
  TWindowHooks& hooks = WindowHooks();
  if (hooks.IsPreviewOpen && hooks.IsPreviewOpen()) {
    Call(hooks.ClosePreview);
    return;
  }
  if (!completed_->currentItem()) return;
  try {
    const TLogWindowPlace place = getLogPlaceForPreview(Commands.WorkAreaWidth ? Commands.WorkAreaWidth() : 0, width());
    if (place.Width != width()) resize(place.Width, height());
    move(place.Left, y());
  } catch (...) {
  }
  if (hooks.ShowPreviewBeside) hooks.ShowPreviewBeside(x(), y());
}

void TBackupLogWindow::PreviewFocusedFile() {
  bool top = false;
  const TVstBackupLogData* d = FocusedData(&top);
  // d is dereferenced below, so getIsPreview has to answer no for a null d.
  if (!LogFileUtil::getIsPreview(d, top)) return;
  try {
    if (TfrmPreView* preview = FrmPreView()) {
      preview->SetPreviewFile(d->FilePath);
    } else {
      PreviewView().SetPreviewFile(d->FilePath);
    }
    // Without an IsLocalDes function the destination counts as a network one.
    if (Commands.Preview) Commands.Preview(ParamsOf(*d), Commands.IsLocalDes && Commands.IsLocalDes(des_item_id_));
  } catch (...) {
  }
}

void TBackupLogWindow::RestoreSelectedFiles() {
  // All requests are collected before the first one is sent, since a restore may change the log
  // and with it the rows and tree_ being walked here.
  std::vector<backup::TBackupLogReadParams> list;
  for (QTreeWidgetItem* item : completed_->selectedItems()) {
    const TVstBackupLogData* d = DataOf(item);
    if (LogFileUtil::getIsRestore(d, !item->parent())) list.push_back(ParamsOf(*d));
  }
  if (list.empty() || !Commands.Restore) return;
  const bool local = Commands.IsLocalDes && Commands.IsLocalDes(des_item_id_);
  for (const backup::TBackupLogReadParams& p : list) {
    // Each file has its own try, so one failure does not stop the files after it.
    try {
      Commands.Restore(p, local);
    } catch (...) {
    }
  }
}

void TBackupLogWindow::RunSearch() {
  // The text is copied first because ShowHistory empties and refills the box.
  const std::string text = search_box_->currentText().toStdString();
  TLogFileSearchHandle(tree_, text).Update();
  ApplyFilter();
  history_.Add(text);
  ShowHistory();
}

// Row i belongs to tree_[i] because Refresh made them in that order, and nothing sorts the rows.
// The directory text of a day is written again, as the search may have changed it together with
// visibility and fold.
void TBackupLogWindow::ApplyFilter() {
  for (int i = 0; i < completed_->topLevelItemCount() && static_cast<size_t>(i) < tree_.size(); ++i) {
    QTreeWidgetItem* item = completed_->topLevelItem(i);
    const TBackupLogNode& top = tree_[i];
    item->setHidden(!top.Visible);
    item->setText(1, Q(top.Data.ShowDir));
    for (int j = 0; j < item->childCount() && static_cast<size_t>(j) < top.Children.size(); ++j)
      item->child(j)->setHidden(!top.Children[j].Visible);
    item->setExpanded(top.Expanded);
  }
}

void TBackupLogWindow::ShowHistory() {
  // Clearing an editable combo box empties its edit field, and the first item added becomes the
  // current text, so what the user typed is kept and put back.
  const QString text = search_box_->currentText();
  search_box_->clear();
  for (const std::string& s : history_.Items()) search_box_->addItem(Q(s));
  search_box_->setCurrentText(text);
}

// Each showing starts with the search closed. Unticking the button also runs its toggled handler,
// which lifts the old filter. ShowLog refreshes before it shows the window, so the two buttons
// stay off here until the focus changes.
void TBackupLogWindow::showEvent(QShowEvent* event) {
  Button("tbtnRestore")->setEnabled(false);
  Button("tbtnPreview")->setEnabled(false);
  Button("tbtnPreview")->setChecked(false);
  Button("tbtnSearch")->setChecked(false);
  search_bar_->hide();
  QWidget::showEvent(event);
}

void TBackupLogWindow::closeEvent(QCloseEvent* event) {
  // The preview belongs to a row of this log, so it closes along with the window.
  if (WindowHooks().IsPreviewOpen && WindowHooks().IsPreviewOpen()) Call(WindowHooks().ClosePreview);
  QWidget::closeEvent(event);
}

}  // namespace stow::ui
