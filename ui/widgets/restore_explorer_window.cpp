/*
 * Lets the user tick files and folders of one backed-up item in three tabs: the current tree, the
 * recycled files and a search. User actions go to form_, which changes the shared trees and
 * reports back through TreeChanged and StatusChanged. Each tab's model shows its tree directly
 * through raw node pointers, so after a change it answers as empty until it is reset. Expansion is
 * stored in the nodes and put back after a reset. A preview window shared with other windows can
 * be placed beside this one and must be released before this one goes.
 */
#include "ui/widgets/restore_explorer_window.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "core/app_data.h"
#include "core/date_time.h"
#include "core/ini_file.h"
#include "core/my_file_path.h"
#include "core/my_size.h"
#include "core/shared_helpers.h"
#include "restore/ops/restore_explorer_ops.h"
#include "restore/queue/restore_queue.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/preview_window.h"
#include "ui/widgets/window_base.h"

namespace stow::ui {
namespace {

using Tab = TRestoreExplorerTab;

// The search history is read and written under this section and control name; a change to either
// loses the saved entries.
constexpr char kSection[] = "frmRestoreExplorer";
constexpr char kSearchControl[] = "cbbSearchName";
// The model answers under this role whether a row takes a radio button; the delegate asks it when
// painting.
constexpr int kRadioRole = Qt::UserRole + 1;

// The first window built, until it is destroyed; windows made meanwhile do not replace it.
TfrmRestoreExplorer* g_explorer = nullptr;

QString Q(const std::string& s) { return QString::fromStdString(s); }


// Only search rows have a state icon. Overload resolution prefers this exact match, and the other
// row types fall to the template, whose -1 means no icon.
int32_t StateIconOf(const TVstRestoreSearchData& d) { return d.StateIcon; }
template <class TData>
int32_t StateIconOf(const TData&) {
  return -1;
}

}  // namespace

// ---- the model ----

TExplorerTreeModel::TExplorerTreeModel(TRestoreExplorerTab Tab, TRestoreExplorerForm& Form, QObject* parent)
    : QAbstractItemModel(parent), tab_(Tab), form_(Form) {}

// From here until Refresh the model reports no rows, because the indexes the view holds may point
// at deleted nodes. The reset waits for the event loop, so fifty changes made in one go cost a
// single reset.
void TExplorerTreeModel::MarkChanged() {
  if (stale_) return;
  stale_ = true;
  QTimer::singleShot(0, this, &TExplorerTreeModel::Refresh);
}

void TExplorerTreeModel::Refresh() {
  // Prepare may refresh directly before the queued call arrives; that call then finds nothing to
  // do.
  if (!stale_) return;
  beginResetModel();
  // Must be cleared before endResetModel, since the view asks for rows during that call and would
  // be told there are none.
  stale_ = false;
  endResetModel();
  // A reset collapses the view; the window answers this signal by expanding the nodes again.
  emit Reset();
}

// The way to a node for code that starts from an index: null for an invalid index and while the
// model is stale, when the pointer may be dead.
void* TExplorerTreeModel::NodeOf(const QModelIndex& index) const {
  return stale_ || !index.isValid() ? nullptr : index.internalPointer();
}

QModelIndex TExplorerTreeModel::IndexOf(const void* node) const {
  if (stale_ || !node) return {};
  return WithExplorerTree(tab_, [&](auto& tree) -> QModelIndex {
    // Nodes travel as untyped pointers and get their type from the tab alone, so a node of another
    // tab must not be passed in.
    auto* n = static_cast<const TExplorerTreeNode<std::decay_t<decltype(tree)>>*>(node);
    const auto& siblings = tree.ChildrenOf(n->Parent);
    // The row is the node's place among its siblings, found by a linear search: the third child
    // gives row 2.
    for (size_t i = 0; i < siblings.size(); ++i)
      if (siblings[i].get() == n) return createIndex(static_cast<int>(i), 0, const_cast<void*>(node));
    return {};
  });
}

// Neither this nor SetExpandedNode checks its argument: the node must be live, not null and of
// this tab.
bool TExplorerTreeModel::IsExpandedNode(const void* node) const {
  return WithExplorerTree(
      tab_, [&](auto& tree) { return static_cast<const TExplorerTreeNode<std::decay_t<decltype(tree)>>*>(node)->IsExpanded; });
}

void TExplorerTreeModel::SetExpandedNode(void* node, bool expanded) {
  WithExplorerTree(tab_, [&](auto& tree) { static_cast<TExplorerTreeNode<std::decay_t<decltype(tree)>>*>(node)->IsExpanded = expanded; });
}

QModelIndex TExplorerTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (stale_ || row < 0 || column < 0 || column >= columnCount()) return {};
  return WithExplorerTree(tab_, [&](auto& tree) -> QModelIndex {
    using Node = TExplorerTreeNode<std::decay_t<decltype(tree)>>;
    // An invalid parent index stands for the invisible root, for which ChildrenOf(nullptr) gives
    // the top-level nodes.
    const auto& list = tree.ChildrenOf(parent.isValid() ? static_cast<Node*>(parent.internalPointer()) : nullptr);
    if (row >= static_cast<int>(list.size())) return {};
    return createIndex(row, column, list[static_cast<size_t>(row)].get());
  });
}

QModelIndex TExplorerTreeModel::parent(const QModelIndex& child) const {
  if (stale_ || !child.isValid()) return {};
  return WithExplorerTree(tab_, [&](auto& tree) -> QModelIndex {
    using Node = TExplorerTreeNode<std::decay_t<decltype(tree)>>;
    Node* p = static_cast<Node*>(child.internalPointer())->Parent;
    // A top-level node has no parent node, which the view expects as an invalid index.
    return p ? IndexOf(p) : QModelIndex();
  });
}

int TExplorerTreeModel::rowCount(const QModelIndex& parent) const {
  // Only column 0 carries children, as is usual for Qt tree models; without this the rows would
  // repeat under the other columns.
  if (stale_ || parent.column() > 0) return 0;
  return WithExplorerTree(tab_, [&](auto& tree) {
    using Node = TExplorerTreeNode<std::decay_t<decltype(tree)>>;
    return static_cast<int>(
        tree.ChildrenOf(parent.isValid() ? static_cast<Node*>(parent.internalPointer()) : nullptr).size());
  });
}

// The search tab has one column more, for the state icon.
int TExplorerTreeModel::columnCount(const QModelIndex&) const { return tab_ == Tab::kSearch ? 4 : 3; }

bool TExplorerTreeModel::hasChildren(const QModelIndex& parent) const {
  if (stale_) return false;
  // Asked about the invisible root, so the number of top-level rows decides.
  if (!parent.isValid()) return rowCount() > 0;
  if (parent.column() > 0) return false;
  return WithExplorerTree(tab_, [&](auto& tree) {
    auto* n = static_cast<TExplorerTreeNode<std::decay_t<decltype(tree)>>*>(parent.internalPointer());
    // A folder keeps its expander until its listing was asked for and came back empty.
    return !n->Children.empty() || (n->HasChildren && !n->ListingAsked);
  });
}

QVariant TExplorerTreeModel::data(const QModelIndex& index, int role) const {
  void* node = NodeOf(index);
  if (!node) return {};
  // Answered before the tree is visited, as it depends only on the tab and the node.
  if (role == kRadioRole) return TRestoreExplorerForm::IsRadio(tab_, node);
  return WithExplorerTree(tab_, [&](auto& tree) -> QVariant {
    auto* n = static_cast<TExplorerTreeNode<std::decay_t<decltype(tree)>>*>(node);
    const auto& d = n->Data;
    const int col = index.column();
    if (role == Qt::DisplayRole) {
      if (col == 0) return Q(d.ShowName);
      // Folders show a name only, with size and date left blank.
      if (!d.IsFile) return {};
      // A link's size is its target text's length: like a folder, it shows none.
      if (col == 1) {
        if (!d.IsPlainName && core::MyFilePath::getIsLinkEntry(d.FilePath)) return {};
        return Q(core::MySize::getFileSizeStr(d.FileSize));
      }
      if (col == 2)
        return QDateTime::fromSecsSinceEpoch(core::DateTimeToUnix(d.FileTime, false))
            .toString(QLocale().dateTimeFormat(QLocale::ShortFormat));
      return {};
    }
    if (role == Qt::DecorationRole) {
      if (col == 0) return MyIcon().Icon(d.MainIcon);
      if (col == 3 && StateIconOf(d) >= 0) return MyIcon().Icon(StateIconOf(d));
      return {};
    }
    if (role == Qt::CheckStateRole && col == 0) {
      // A radio row is either chosen or not and has no mixed state; the other rows follow the
      // node's own check value.
      if (TRestoreExplorerForm::IsRadio(tab_, node))
        return TRestoreExplorerForm::IsRadioChosen(tab_, node) ? Qt::Checked : Qt::Unchecked;
      switch (n->Check) {
        case TExplorerCheck::kChecked:
          return Qt::Checked;
        case TExplorerCheck::kMixed:
          return Qt::PartiallyChecked;
        case TExplorerCheck::kUnchecked:
          break;
      }
      return Qt::Unchecked;
    }
    return {};
  });
}

bool TExplorerTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  void* node = NodeOf(index);
  if (!node || role != Qt::CheckStateRole || index.column() != 0) return false;
  // Everything but Unchecked counts as ticking, including a partial check.
  const bool checked = value.toInt() != Qt::Unchecked;
  // This calls back into TreeChanged, which queues a reset. Clearing the flag afterwards makes the
  // queued Refresh return at once, so the view keeps its expansion and scroll position.
  form_.SetChecked(tab_, node, checked);
  // The form's TreeChanged marked the model stale; the rows are the same, so only repaint.
  stale_ = false;
  emit dataChanged(this->index(0, 0), this->index(std::max(rowCount() - 1, 0), columnCount() - 1));
  emit ChecksChanged();
  return true;
}

Qt::ItemFlags TExplorerTreeModel::flags(const QModelIndex& index) const {
  // While the model is stale no row can be selected or ticked.
  if (!NodeOf(index)) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant TExplorerTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kTitles[] = {"File Name", "File Size", "Date Modified", ""};
  return section >= 0 && section < 4 ? QString::fromLatin1(kTitles[section]) : QVariant();
}

void TExplorerRadioDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  // Ordinary rows, and the other columns of radio rows, keep the standard look.
  if (index.column() != 0 || !index.data(kRadioRole).toBool()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QWidget* widget = opt.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  // Taken from the same option the row is drawn with, so the radio button lands exactly on the
  // check box it replaces.
  const QRect check = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, widget);
  const bool on = opt.checkState == Qt::Checked;
  // The row as usual, then its check box covered by a radio button: icon and text keep their
  // places.
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
  const bool selected = opt.state & QStyle::State_Selected;
  // The cover must match the row's background, or a patch shows around the radio button on a
  // selected row.
  painter->fillRect(check, opt.palette.brush(selected ? QPalette::Highlight : QPalette::Base));
  QStyleOptionButton radio;
  radio.rect = check;
  radio.state = QStyle::State_Enabled | (on ? QStyle::State_On : QStyle::State_Off);
  style->drawPrimitive(QStyle::PE_IndicatorRadioButton, &radio, painter, widget);
}

// ---- the restore layer ----

void TRestoreExplorerEngine::Browse(const TRestoreSelectParams& Item, const std::string& Path, bool IsDeleted,
                                    bool IsSerach) {
  restore::TRestoreExplorerParams p;
  // Path is the folder to list and may lie below the item; owner, source and encryption come from
  // the item itself.
  p.RestorePath = Path;
  p.OwnerID = Item.OwnerID;
  p.RestoreFrom = Item.RestoreFrom;
  p.IsFile = Item.IsFile;
  p.IsDeleted = IsDeleted;
  p.IsEncrypted = Item.IsEncrypted;
  p.IsSerach = IsSerach;
  p.PasswordExt = Item.PasswordExt;
  if (Item.IsLocal) {
    restore::RestoreExplorerUserApi::ReadLocal(p);
  } else {
    restore::RestoreExplorerUserApi::ReadNetwork(p);
  }
}

void TRestoreExplorerEngine::Search(const TRestoreSelectParams& Item, const std::string& SerachName) {
  restore::TRestoreSearchParams p;
  // A search always starts at the item's own path, whichever folder the tree has open.
  p.RestorePath = Item.RestorePath;
  p.OwnerID = Item.OwnerID;
  p.RestoreFrom = Item.RestoreFrom;
  p.IsFile = Item.IsFile;
  p.HasDeleted = Item.HasDeleted;
  p.IsEncrypted = Item.IsEncrypted;
  p.PasswordExt = Item.PasswordExt;
  p.SerachName = SerachName;
  if (Item.IsLocal) {
    restore::RestoreSearchUserApi::ReadLocal(p);
  } else {
    restore::RestoreSearchUserApi::ReadNetwork(p);
  }
}

void TRestoreExplorerEngine::StopSearch() {
  // Lowers the search worker's run flag without waiting; with no handler there is no search to
  // stop.
  if (restore::MyRestoreSearchHandler) restore::MyRestoreSearchHandler->IsRestoreRun = false;
}

void TRestoreExplorerEngine::Preview(const TRestoreSelectParams& Item, const std::string& Path, bool IsDeleted,
                                     int32_t EditionNum) {
  restore::TRestorePreviewParams p;
  p.RestorePath = Path;
  p.OwnerID = Item.OwnerID;
  p.RestoreFrom = Item.RestoreFrom;
  p.IsDeleted = IsDeleted;
  p.EditionNum = EditionNum;
  p.IsEncrypted = Item.IsEncrypted;
  // Previewing passes the typed password as well, where listing and searching pass only
  // PasswordExt.
  p.Password = Item.Password;
  p.PasswordExt = Item.PasswordExt;
  if (Item.IsLocal) {
    restore::RestorePreviewUserApi::PreviewLocal(p);
  } else {
    restore::RestorePreviewUserApi::PreviewNetwork(p);
  }
}

// ---- the window ----

TfrmRestoreExplorer::TfrmRestoreExplorer(TRestoreExplorerRequests* Requests, std::string IniPath, QWidget* parent)
    : QDialog(parent),
      engine_(Requests ? nullptr : std::make_unique<TRestoreExplorerEngine>()),
      form_(Requests ? *Requests : *engine_),
      ini_path_(std::move(IniPath)) {
  // By now form_ has been built on the caller's Requests or, when none were given, on engine_,
  // which this window owns.
  setObjectName(QStringLiteral("frmRestoreExplorer"));
  setWindowTitle(QStringLiteral("Select Files or Folders to Restore"));
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  resize(640, 460);

  pages_ = new QTabWidget(this);
  pages_->setObjectName(QStringLiteral("PcMain"));
  // The tabs must be built in the order of the enum: its values index tabs_ and are also used as
  // page numbers in Prepare.
  BuildTab(Tab::kExplorer, "tsExplorer", "Explorer", "vstExplorer", "tmrExploring");
  BuildTab(Tab::kDeleted, "tsDeletedFile", "Recycled", "vstDeleteFile", "tmrExploringDeleted");
  BuildTab(Tab::kSearch, "tsSearchFile", "Search", "vstSearchFile", "tmrSearching");

  // The search bar above the search tree.
  auto* bar = new QHBoxLayout;
  search_ = new QComboBox;
  search_->setObjectName(QString::fromLatin1(kSearchControl));
  search_->setEditable(true);
  // The list shows the form's history, so the combo box must not add typed text by itself.
  search_->setInsertPolicy(QComboBox::NoInsert);
  search_->installEventFilter(this);
  bar->addWidget(search_, 1);
  btn_search_ = new QPushButton(QStringLiteral("Search"));
  btn_search_->setObjectName(QStringLiteral("btnSearch"));
  connect(btn_search_, &QPushButton::clicked, this, &TfrmRestoreExplorer::SearchClicked);
  bar->addWidget(btn_search_);
  btn_stop_ = new QPushButton(QStringLiteral("Stop"));
  btn_stop_->setObjectName(QStringLiteral("btnStopSearch"));
  btn_stop_->hide();
  connect(btn_stop_, &QPushButton::clicked, this, &TfrmRestoreExplorer::StopClicked);
  bar->addWidget(btn_stop_);
  // Position 1 is between the toolbar and the tree. The page and its layout come from BuildTab, so
  // this has to follow it.
  static_cast<QVBoxLayout*>(tabs_[2].page->layout())->insertLayout(1, bar);

  btn_ok_ = new QPushButton(QStringLiteral("OK"));
  btn_ok_->setObjectName(QStringLiteral("btnOK"));
  btn_ok_->setEnabled(false);
  connect(btn_ok_, &QPushButton::clicked, this, &QDialog::accept);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName(QStringLiteral("btnCancel"));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btn_ok_);
  buttons->addWidget(cancel);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(pages_, 1);
  lay->addLayout(buttons);

  // Started when the window is hidden; 100 ms later it presses Stop if a search is still running.
  tmr_stop_ = new QTimer(this);
  tmr_stop_->setObjectName(QStringLiteral("tmrStop"));
  tmr_stop_->setInterval(100);
  tmr_stop_->setSingleShot(true);
  connect(tmr_stop_, &QTimer::timeout, this, [this] {
    if (!btn_stop_->isHidden() && btn_stop_->isEnabled()) btn_stop_->click();
  });

  // The history is a convenience: if the settings cannot be read the window opens without it.
  try {
    core::TIniFile ini(ini_path_.empty() ? core::MyIniFile::getIniFilePath() : ini_path_);
    form_.SearchHistory().Read(ini, kSection, kSearchControl);
  } catch (...) {
  }
  RefreshHistory();

  // The view is shared by the program, so the window built last becomes its observer and gets the
  // tree and status changes.
  TRestoreExplorerView& view = RestoreExplorerView();
  view.Hooks.IconByFileExt = [](const std::string& Path) { return MyIcon().getIconByFileExt(Path); };
  view.Hooks.FolderIcon = [] { return ShellIcon::kFolder; };
  view.Hooks.RecycleIcon = [] { return MyShellTransActionIconUtil::getRecycle(); };
  view.Observer = this;
  if (!g_explorer) g_explorer = this;
  ShowPreiveBtn(false);
}

TfrmRestoreExplorer::~TfrmRestoreExplorer() {
  // Must come first: as a child of this window the shared preview would be deleted along with it.
  ReleasePreview();
  TRestoreExplorerView& view = RestoreExplorerView();
  // A newer window may have taken over as observer; clearing it then would cut that window off.
  if (view.Observer == this) view.Observer = nullptr;
  if (g_explorer == this) g_explorer = nullptr;
  try {
    // The check applies only to the program's own settings file, not to a path given by the
    // caller. The return leaves the destructor, so cleanup that must happen belongs above.
    if (ini_path_.empty() && !core::MyIniFile::ConfirmWriteIni()) return;
    core::TIniFile ini(ini_path_.empty() ? core::MyIniFile::getIniFilePath() : ini_path_);
    form_.SearchHistory().Write(ini, kSection, kSearchControl);
    ini.UpdateFile();
  } catch (...) {
  }
}

void TfrmRestoreExplorer::BuildTab(TRestoreExplorerTab T, const char* PageName, const char* Title, const char* TreeName,
                                   const char* TimerName) {
  TabWidgets& w = tabs_[static_cast<int>(T)];
  w.page = new QWidget;
  w.page->setObjectName(QString::fromLatin1(PageName));
  auto* lay = new QVBoxLayout(w.page);
  w.toolbar = new QToolBar(w.page);
  w.preview = w.toolbar->addAction(QStringLiteral("Preview"));
  w.preview->setCheckable(true);
  w.separator = w.toolbar->addSeparator();
  w.last = w.toolbar->addAction(QStringLiteral("Last file"));
  w.next = w.toolbar->addAction(QStringLiteral("Next file"));
  w.select = w.toolbar->addAction(QStringLiteral("Select"));
  // triggered fires on user clicks but not on setChecked, so ShowPreiveBtn can set the buttons
  // without starting a preview.
  connect(w.preview, &QAction::triggered, this, [this, T] { PreviewClicked(T); });
  connect(w.last, &QAction::triggered, this, [this, T] { StepClicked(T, -1); });
  connect(w.next, &QAction::triggered, this, [this, T] { StepClicked(T, 1); });
  connect(w.select, &QAction::triggered, this, [this, T] { SelectClicked(T); });
  lay->addWidget(w.toolbar);

  w.model = new TExplorerTreeModel(T, form_, this);
  w.tree = new QTreeView(w.page);
  w.tree->setObjectName(QString::fromLatin1(TreeName));
  w.tree->setModel(w.model);
  w.tree->setItemDelegate(new TExplorerRadioDelegate(w.tree));
  w.tree->setColumnWidth(0, 260);
  if (T == Tab::kSearch) w.tree->setColumnWidth(3, 20);
  // Without tracking, mouse moves arrive only while a button is held, and the search tab's hints
  // need them all the time.
  w.tree->setMouseTracking(true);
  lay->addWidget(w.tree, 1);
  connect(w.tree, &QTreeView::expanded, this, [this, T](const QModelIndex& index) {
    // RestoreExpansion expands rows by code; without this test each of them would ask for its
    // listing again.
    if (restoring_) return;
    TExplorerTreeModel* m = Model(T);
    void* node = m->NodeOf(index);
    if (!node) return;
    // Stored before the form is called, because Expanding may change the tree and bring a reset,
    // after which the row is reopened from this flag.
    m->SetExpandedNode(node, true);
    form_.Expanding(T, node);
  });
  connect(w.tree, &QTreeView::collapsed, this, [this, T](const QModelIndex& index) {
    if (restoring_) return;
    if (void* node = Model(T)->NodeOf(index)) Model(T)->SetExpandedNode(node, false);
  });
  connect(w.model, &TExplorerTreeModel::Reset, this, [this, T] { RestoreExpansion(T); });
  connect(w.model, &TExplorerTreeModel::ChecksChanged, this, &TfrmRestoreExplorer::UpdateOk);
  // Has to follow setModel, which gives the view a new selection model.
  connect(w.tree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this, T] { FocusChanged(T); });
  if (T == Tab::kSearch) {
    w.tree->viewport()->installEventFilter(this);
  }

  w.progress = new QProgressBar(w.page);
  w.progress->hide();
  lay->addWidget(w.progress);
  w.status_panel = new QWidget(w.page);
  w.status = new QLabel(w.status_panel);
  auto* status_lay = new QHBoxLayout(w.status_panel);
  status_lay->addWidget(w.status);
  w.status_panel->hide();
  lay->addWidget(w.status_panel);

  w.timer = new QTimer(this);
  w.timer->setObjectName(QString::fromLatin1(TimerName));
  w.timer->setInterval(1500);
  w.timer->setSingleShot(true);
  // The timer only measures the delay; what a tab still waiting after 1.5 seconds should show is
  // decided by the shared view.
  connect(w.timer, &QTimer::timeout, this, [T] { RestoreExplorerView().TimerFired(T); });

  pages_->addTab(w.page, QString::fromLatin1(Title));
}

QAction* TfrmRestoreExplorer::Button(TRestoreExplorerTab T, const char* Caption) const {
  // The caption is the key, so renaming a button breaks the lookup; null when none matches.
  for (QAction* a : tabs_[static_cast<int>(T)].toolbar->actions())
    if (a->text() == QString::fromLatin1(Caption)) return a;
  return nullptr;
}

void TfrmRestoreExplorer::Prepare(const TRestoreSelectParams& Params) {
  // Everything below reads the form's state, so Open comes first.
  form_.Open(Params);
  pages_->setTabVisible(static_cast<int>(Tab::kSearch), form_.SearchTabVisible());
  pages_->setTabVisible(static_cast<int>(Tab::kDeleted), form_.RecycledTabVisible());
  Tree(Tab::kSearch)->setColumnHidden(3, !form_.SearchStateColumnVisible());
  search_->setCurrentText(QString());
  // Resets the models now instead of waiting for the queued refresh, so the window does not open
  // on stale, empty trees.
  RefreshTrees();
  pages_->setCurrentIndex(static_cast<int>(Tab::kExplorer));
  btn_ok_->setEnabled(false);
  for (int i = 0; i < 3; ++i) StatusChanged(static_cast<Tab>(i));
}

bool TfrmRestoreExplorer::getIsRestore(const TRestoreSelectParams& Params) {
  Prepare(Params);
  // Centres on the main window when that is visible: with its centre at 960, 540, a window of 640
  // by 460 moves to 640, 310.
  if (QWidget* main = MainWindowLink().Window; main && main->isVisible())
    move(main->frameGeometry().center() - QPoint(width() / 2, height() / 2));
  return exec() == QDialog::Accepted;
}

void TfrmRestoreExplorer::RefreshTrees() {
  for (auto& w : tabs_) w.model->Refresh();
}

void TfrmRestoreExplorer::TreeChanged(TRestoreExplorerTab T) { Model(T)->MarkChanged(); }

void TfrmRestoreExplorer::StatusChanged(TRestoreExplorerTab T) {
  TRestoreExplorerView& view = RestoreExplorerView();
  const TRestoreExplorerTabStatus& s = view.StatusOf(T);
  TabWidgets& w = tabs_[static_cast<int>(T)];
  // A running timer is left alone, since start would begin the 1.5 seconds again with each status
  // change.
  if (s.TimerEnabled && !w.timer->isActive()) w.timer->start();
  if (!s.TimerEnabled) w.timer->stop();
  // A range of 0 to 0 makes Qt show a moving busy bar, for work of unknown length.
  w.progress->setRange(0, s.ProgressMarquee ? 0 : 100);
  w.progress->setVisible(s.ProgressVisible);
  w.status->setText(Q(s.StatusText));
  w.status_panel->setVisible(s.StatusVisible);
  if (T == Tab::kSearch) {
    btn_search_->setVisible(view.SearchButtons.SearchVisible);
    btn_stop_->setVisible(view.SearchButtons.StopVisible);
    btn_stop_->setEnabled(view.SearchButtons.StopEnabled);
  }
}

void TfrmRestoreExplorer::RestoreExpansion(TRestoreExplorerTab T) {
  TExplorerTreeModel* m = Model(T);
  QTreeView* tree = Tree(T);
  // Held during the walk so that the expanded handler ignores these signals.
  restoring_ = true;
  WithExplorerTree(T, [&](auto& t) {
    auto walk = [&](auto& self, const auto& list) -> void {
      for (const auto& node : list) {
        // A parent is expanded before its children are visited. Each lookup searches the node's
        // siblings, so only expanded nodes pay for it.
        if (node->IsExpanded) tree->setExpanded(m->IndexOf(node.get()), true);
        self(self, node->Children);
      }
    };
    walk(walk, t.Roots());
  });
  restoring_ = false;
  // A reset can bring other nodes with other ticks, so OK is worked out again.
  UpdateOk();
}

void TfrmRestoreExplorer::UpdateOk() { btn_ok_->setEnabled(form_.IsOkEnabled()); }

void TfrmRestoreExplorer::FocusChanged(TRestoreExplorerTab T) {
  TabWidgets& w = tabs_[static_cast<int>(T)];
  // Null when there is no current row or the model is stale; the form still decides the buttons
  // for that case.
  void* node = w.model->NodeOf(w.tree->currentIndex());
  const TExplorerFocusButtons b = form_.FocusButtons(T, node, getIsPreviewOpen());
  w.last->setEnabled(b.LastFile);
  w.next->setEnabled(b.NextFile);
  w.select->setEnabled(b.Select);
  w.preview->setEnabled(b.Preview);
  if (!node || !getIsPreviewOpen()) return;
  // With the preview open, moving to another file loads it at once; folders leave the shown file
  // in place.
  if (auto row = TRestoreExplorerForm::PreviewRow(T, node);
      row && WithExplorerTree(T, [&](auto& t) { return static_cast<TExplorerTreeNode<std::decay_t<decltype(t)>>*>(node)->Data.IsFile; }))
    ShowPreview(*row);
}

void TfrmRestoreExplorer::ShowPreview(const TExplorerPreviewRow& Row) {
  // The preview window learns the path before the content is requested, so it already names the
  // right file when content arrives.
  if (TfrmPreView* preview = FrmPreView()) preview->SetPreviewFile(Row.FilePath);
  form_.Preview(Row);
}

void TfrmRestoreExplorer::ConnectPreview() {
  TfrmPreView* preview = FrmPreView();
  // Connected once per preview window, or one close would be handled several times. The flag drops
  // when that window is destroyed, so its successor gets connected.
  if (!preview || preview_connected_) return;
  preview_connected_ = true;
  connect(preview, &TfrmPreView::PreviewClosed, this, [this] {
    // The preview also serves other windows; a hidden explorer must not move itself when it closes
    // there.
    if (isVisible()) ClosePreviewForm();
  });
  connect(preview, &QObject::destroyed, this, [this] { preview_connected_ = false; });
}

void TfrmRestoreExplorer::ShowPreviewForm() {
  TfrmPreView* preview = FrmPreView();
  if (!preview) return;
  ConnectPreview();
  // This window runs modally: a preview of its own takes input beside it, a top-level one
  // would be blocked.
  if (preview->parentWidget() != this) preview->setParent(this, preview->windowFlags());
  const QRect area = screen() ? screen()->availableGeometry() : QRect(0, 0, 1280, 800);
  // The placement is worked out within the screen's width, so the screen's left edge is added
  // afterwards: a Left of 100 on a screen starting at 1920 gives x 2120 less 100, that is 2020.
  const TSideBySide place = PlaceSideBySide(area.width(), width());
  resize(place.Width, height());
  move(area.left() + place.Left, y());
  // Called after the resize and move, because the preview takes its place from this window.
  preview->SetIniPosition(this);
  ShowPreiveBtn(true);
}

void TfrmRestoreExplorer::ReleasePreview() {
  // The preview outlives this window and also stands beside the backup log window.
  TfrmPreView* preview = FrmPreView();
  // Passing the flags again keeps it a window of the same kind; setParent without them would reset
  // the window type.
  if (preview && preview->parentWidget() == this) preview->setParent(nullptr, preview->windowFlags());
}

void TfrmRestoreExplorer::ClosePreviewForm() {
  const QRect area = screen() ? screen()->availableGeometry() : QRect(0, 0, 1280, 800);
  // Recentres across the screen and keeps the height: 640 wide on 1920 gives an offset of 640.
  move(area.left() + (area.width() - width()) / 2, y());
  ShowPreiveBtn(false);
}

void TfrmRestoreExplorer::ShowPreiveBtn(bool IsShow) {
  // The three tabs share one preview, so their buttons change together.
  for (TabWidgets& w : tabs_) {
    w.preview->setChecked(IsShow);
    w.separator->setVisible(IsShow);
    w.last->setVisible(IsShow);
    w.next->setVisible(IsShow);
    w.select->setVisible(IsShow);
  }
}

void TfrmRestoreExplorer::PreviewClicked(TRestoreExplorerTab T) {
  if (getIsPreviewOpen()) {
    // Closing makes the preview signal PreviewClosed, and ClosePreviewForm then resets the buttons
    // and the position.
    if (TfrmPreView* preview = FrmPreView()) preview->close();
    return;
  }
  TabWidgets& w = tabs_[static_cast<int>(T)];
  std::optional<TExplorerPreviewRow> row = TRestoreExplorerForm::PreviewRow(T, w.model->NodeOf(w.tree->currentIndex()));
  if (!row) {
    // The click has already checked the button; with no row to preview that is undone.
    w.preview->setChecked(false);
    return;
  }
  ShowPreview(*row);
  ShowPreviewForm();
}

void TfrmRestoreExplorer::StepClicked(TRestoreExplorerTab T, int Step) {
  TabWidgets& w = tabs_[static_cast<int>(T)];
  const QModelIndex cur = w.tree->currentIndex();
  if (!cur.isValid()) return;
  // Moves among siblings only and does not enter folders. On row 0 a step of -1 asks for row -1,
  // which gives an invalid index, and nothing moves.
  const QModelIndex to = cur.siblingAtRow(cur.row() + Step);
  if (!to.isValid()) return;
  // Changing the current row runs FocusChanged, which updates the buttons and loads the preview.
  w.tree->setCurrentIndex(to);
}

void TfrmRestoreExplorer::SelectClicked(TRestoreExplorerTab T) {
  TabWidgets& w = tabs_[static_cast<int>(T)];
  const QModelIndex cur = w.tree->currentIndex();
  // Goes through setData so that OK and the repaint follow as for a click; column 0 is needed
  // because setData refuses the others. This only ticks and does not toggle.
  if (cur.isValid()) w.model->setData(cur.siblingAtColumn(0), Qt::Checked, Qt::CheckStateRole);
}

void TfrmRestoreExplorer::SearchClicked() {
  const std::string text = search_->currentText().toStdString();
  form_.Search(text);
  // Runs after the search, so that a term it adds to the history is listed; the searched text is
  // then put back.
  RefreshHistory();
  search_->setCurrentText(QString::fromStdString(text));
}

void TfrmRestoreExplorer::StopClicked() { form_.StopSearch(); }

void TfrmRestoreExplorer::RefreshHistory() {
  // Refilling the combo box replaces its edit text, so the typed text is saved and restored around
  // it.
  const QString typed = search_->currentText();
  search_->clear();
  for (const std::string& item : form_.SearchHistory().Items()) search_->addItem(Q(item));
  search_->setCurrentText(typed);
}

void TfrmRestoreExplorer::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // The preview is closed while it still belongs to this window and only then released.
  if (getIsPreviewOpen())
    if (TfrmPreView* preview = FrmPreView()) preview->close();
  ReleasePreview();
  // Hiding covers OK, Cancel and closing the window, so a search does not run on after any of
  // them.
  tmr_stop_->start();
}

bool TfrmRestoreExplorer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Enter searches whenever the button is enabled, also while a search hides it.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && btn_search_->isEnabled()) {
      SearchClicked();
      // Reported as handled, since Enter passed on to the dialog could press its default button.
      return true;
    }
  }
  if (watched == Tree(Tab::kSearch)->viewport() && event->type() == QEvent::MouseMove) {
    auto* tree = Tree(Tab::kSearch);
    const QModelIndex index = tree->indexAt(static_cast<QMouseEvent*>(event)->pos());
    QString hint;
    // Over empty space there is no node, and the empty hint removes the old one.
    if (void* node = Model(Tab::kSearch)->NodeOf(index)) {
      const auto* n = static_cast<const TExplorerNode<TVstRestoreSearchData>*>(node);
      std::string text = core::MyHtmlHintShowStr::getHintRowNext("File Path", n->Data.FilePath);
      if (n->Data.IsDeleted) text += core::MyHtmlHintShowStr::getHintRow("File Type", "Deleted File");
      hint = Q(text);
    }
    // Mouse moves come in quick succession; the hint is touched only when its text changes.
    if (tree->toolTip() != hint) {
      tree->setToolTip(hint);
      if (MainWindowLink().RefreshHint) MainWindowLink().RefreshHint();
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Null until a window has been built and again after it is destroyed, so callers must test it.
TfrmRestoreExplorer* FrmRestoreExplorer() { return g_explorer; }

}  // namespace stow::ui
