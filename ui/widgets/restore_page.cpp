/*
 * Shows the page's restore sources and restore jobs as two Qt trees, each with its own toolbar,
 * and turns clicks, keys and menu choices into calls on the restore layer. Each tree item holds a
 * raw pointer to a node of the page, and two maps lead from a node back to its item. When rows
 * change, Rebuild makes all items anew; when one node changes, its item alone is refilled.
 * Selection runs the other way: the widget writes it into the nodes and works out which buttons
 * are enabled. Toolbar state kept in the page is pushed into the widgets last.
 */
#include "ui/widgets/restore_page.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <unordered_set>

#include "core/hosts.h"
#include "faces/image_index.h"
#include "faces/network_view.h"
#include "faces/restore_read.h"
#include "ui/widgets/file_manager.h"
#include "ui/widgets/form_util.h"
#include "ui/widgets/icons.h"

namespace stow::ui {
namespace {

// Reads the bytes as UTF-8, so text from the nodes and captions has to be UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Start state of one toolbar button. An empty hint leaves Qt's own tool tip, and a button with a
// hint but no caption takes the hint as its accessible name.
struct ButtonSpec {
  // Becomes the action's object name, by which Button() finds it, so it must be unique across both
  // toolbars.
  const char* name;
  const char* caption;
  const char* hint;
  bool visible;
  bool enabled;
};

// Table order is the order on the bar. The entries that start hidden are shown by
// ApplyPanelAndToolbar once there is a source.
constexpr ButtonSpec kShowButtons[] = {
    {"tbtnRestoreSelected", "Restore Selected Item", "", true, false},
    {"tbtnRestorePcFilter", "My Backup Files", "", false, true},
    {"tbtnRestoreExplorer", "Explorer", "", false, false},
    {"tbtnRestoreRemove", "Delete Backuped Files", "", false, false},
    {"tbtnRestoreCollapse", "", "Collapse All", false, true},
    {"tbtnRestoreExpand", "", "Expand All", false, true},
};

// Visible and enabled are start values for most of these: the Rebuild at the end of the
// constructor already replaces them with the page's state and the selection's. Explorer and Run
// stay visible and are just enabled or disabled.
constexpr ButtonSpec kDownButtons[] = {
    {"tbtnRestoreStop", "Stop Restore", "", false, true},
    {"tbtnRestoreStart", "Start Restore", "", false, true},
    {"tbtnRestoreDownSplit", "", "", false, true},
    {"tbtnRestoreDownExplorer", "Explorer", "", true, false},
    {"tbtnRestoreDownRun", "Run", "", true, false},
    {"tbtnRestoreDownRemove", "", "Remove selected records", false, false},
    {"tbtnRestoreDownAgain", "", "Restoer Again", false, false},
    {"tbtnRestoreDownClear", "", "clear success records", false, true},
    {"tbtnRestoreSpeed", "Speed", "", false, true},
};

// Collects the nodes of the selected items in tree order, including items under a collapsed
// parent. Items without a node are skipped.
template <class TNode>
std::vector<TNode*> Selected(QTreeWidget* tree, TNode* (*node_of)(const QTreeWidgetItem*)) {
  std::vector<TNode*> out;
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if ((*it)->isSelected())
      if (TNode* n = node_of(*it)) out.push_back(n);
  return out;
}

// Takes back the pointer Rebuild stored under UserRole. A null item gives null, so currentItem()
// and itemAt() can be passed in untested.
TRestoreNode* ShowNodeOf(const QTreeWidgetItem* item) {
  return item ? static_cast<TRestoreNode*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}
// For items of the jobs tree alone: the stored void pointer carries no type, so a source item
// passed here would be read as a job.
TRestoreDownNode* JobNodeOf(const QTreeWidgetItem* item) {
  return item ? static_cast<TRestoreDownNode*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

}  // namespace

// Sets the hooks that have a default. Dialogs gets none here, and the buttons that need it do
// nothing while it is null; Engine is used without a test, so a replacement must not be null.
TRestorePageCommands::TRestorePageCommands() : Engine(&RealRestoreEngine()) {
  ShowInFileManager = [](const std::string& path) {
    // The active window is looked up when the inner callback runs, not when the hook is made, so
    // the message gets the window that is active at that moment.
    ui::OpenInFileManager(path, [](const std::string& folder) { TellNoFileManager(QApplication::activeWindow(), folder); });
  };
  OpenFile = [](const std::string& path) { core::MyExplore::OpenFile(path); };
}

// The page must outlive the widget, which keeps a reference to it and registers as its observer.
TRestorePageWidget::TRestorePageWidget(TRestorePage& page, QWidget* parent) : QWidget(parent), page_(page) {
  setObjectName("tsRestore");
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName("tbRestore");
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  show_ = new QTreeWidget(this);
  show_->setObjectName("vstRestoreShow");
  columns_ = ClientRestoreShowColumns();

  panel_ = new QWidget(this);
  panel_->setObjectName("plRestoreDown");
  splitter_ = new QFrame(this);
  splitter_->setObjectName("slRestoreDown");
  splitter_->setFrameShape(QFrame::HLine);
  auto* title = new QWidget(panel_);
  title->setObjectName("plMyDownloadTitle");
  title->setFixedHeight(TRestoreDownPanel::kTitleHeight);
  auto* title_label = new QLabel("  File Restoring Records", title);
  hide_ = new QPushButton(title);
  hide_->setObjectName("btnHide");
  auto* title_layout = new QHBoxLayout(title);
  title_layout->setContentsMargins(0, 0, 0, 0);
  title_layout->addWidget(title_label, 1);
  title_layout->addWidget(hide_);
  down_toolbar_ = new QToolBar(panel_);
  down_toolbar_->setObjectName("tbRestoreDown");
  down_toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  down_ = new QTreeWidget(panel_);
  down_->setObjectName("vstRestoreDown");
  // The column numbers used elsewhere rest on this order: Fill writes texts 0 to 5 and puts the
  // status picture in column 5.
  down_->setHeaderLabels({"Restored Item", "Owner", "File Count", "File Size", "Percentage", "Status"});
  const int down_widths[] = {407, 120, 70, 70, 80, 150};
  for (int i = 0; i < 6; ++i) down_->setColumnWidth(i, down_widths[i]);
  auto* panel_layout = new QVBoxLayout(panel_);
  panel_layout->setContentsMargins(0, 0, 0, 0);
  panel_layout->setSpacing(0);
  panel_layout->addWidget(title);
  panel_layout->addWidget(down_toolbar_);
  panel_layout->addWidget(down_, 1);

  // The filter sits on both objects because key presses arrive at the tree, while mouse moves and
  // tool tip requests arrive at its viewport. Tracking on the viewport delivers moves without a
  // pressed button, which the hints need.
  for (QTreeWidget* tree : {show_, down_}) {
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setAllColumnsShowFocus(true);
    tree->setMouseTracking(true);
    tree->installEventFilter(this);
    tree->viewport()->setMouseTracking(true);
    tree->viewport()->installEventFilter(this);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
  }
  // Must come before ApplyColumns, which sets a button's text, and before the popup menus below,
  // which are made from the finished toolbars.
  BuildToolbars();
  ApplyColumns();
  FormUtil::KeepColumnsFitted(show_);
  FormUtil::KeepColumnsFittedEliding(down_, 0);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(toolbar_);
  layout->addWidget(show_, 1);
  layout->addWidget(splitter_);
  layout->addWidget(panel_);

  // The buttons depend on the current row as well as on the selection, and one can change without
  // the other, so both signals lead to the same handler.
  connect(show_, &QTreeWidget::itemSelectionChanged, this, [this] { ShowSelectionChanged(); });
  connect(show_, &QTreeWidget::currentItemChanged, this, [this] { ShowSelectionChanged(); });
  connect(down_, &QTreeWidget::itemSelectionChanged, this, [this] { DownSelectionChanged(); });
  connect(down_, &QTreeWidget::currentItemChanged, this, [this] { DownSelectionChanged(); });
  // Goes through the action, so a double click does nothing while the button is disabled.
  connect(show_, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (QAction* a = Button("tbtnRestoreSelected"); a->isEnabled()) a->trigger();
  });
  connect(down_, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (QAction* a = Button("tbtnRestoreDownExplorer"); a->isEnabled()) a->trigger();
  });
  // A collapsed source shows its item count: the text follows the fold.
  auto fold = [this](QTreeWidgetItem* item, bool expanded) {
    // The setExpanded calls in Rebuild raise the same signals; there the fold comes from the node
    // and must not be written back.
    if (rebuilding_) return;
    if (TRestoreNode* n = NodeOf(item)) {
      // Stored before Fill, which takes the cell text from the node. The next Rebuild also
      // restores the fold from here.
      n->IsExpanded = expanded;
      Fill(item, *n);
    }
  };
  connect(show_, &QTreeWidget::itemExpanded, this, [fold](QTreeWidgetItem* i) { fold(i, true); });
  connect(show_, &QTreeWidget::itemCollapsed, this, [fold](QTreeWidgetItem* i) { fold(i, false); });
  QMenu* show_popup = FormUtil::getPopMenu(toolbar_);
  // For a scroll area the position is in viewport coordinates, so the viewport has to map it;
  // mapping through the tree would shift the menu by the header's height.
  connect(show_, &QWidget::customContextMenuRequested, this,
          [this, show_popup](const QPoint& pos) { show_popup->popup(show_->viewport()->mapToGlobal(pos)); });
  QMenu* down_popup = FormUtil::getPopMenu(down_toolbar_);
  connect(down_, &QWidget::customContextMenuRequested, this,
          [this, down_popup](const QPoint& pos) { down_popup->popup(down_->viewport()->mapToGlobal(pos)); });
  connect(hide_, &QPushButton::clicked, this, [this] { page_.ClickHide(); });

  // Registered once everything a callback touches exists. The Rebuild after it shows the rows the
  // page already holds.
  page_.Observer = this;
  Rebuild();
}

TRestorePageWidget::~TRestorePageWidget() {
  // Another widget may have registered with the page in the meantime; its registration must stay.
  if (page_.Observer == this) page_.Observer = nullptr;
}

// Searches the sources' toolbar first, then the jobs' toolbar, and returns null for an unknown
// name. It works because every action, the separator included, is a child of its bar.
QAction* TRestorePageWidget::Button(const char* name) const {
  if (QAction* a = toolbar_->findChild<QAction*>(name)) return a;
  return down_toolbar_->findChild<QAction*>(name);
}

// The hook wins over the network view's id when it is set.
std::string TRestorePageWidget::MyPcID() const {
  return Commands.MyPcID ? Commands.MyPcID() : NetworkView().FaceMyPcID;
}

// Makes the actions from the tables, then the filter menu, then the connections. The order matters
// because the later parts find their actions through Button().
void TRestorePageWidget::BuildToolbars() {
  auto add = [](QToolBar* bar, const ButtonSpec& b) {
    // Compared as std::string, since comparing two char pointers would compare addresses instead
    // of text.
    QAction* a = std::string(b.name) == "tbtnRestoreDownSplit" ? bar->addSeparator() : new QAction(b.caption, bar);
    a->setObjectName(b.name);
    if (*b.hint) a->setToolTip(b.hint);
    a->setVisible(b.visible);
    a->setEnabled(b.enabled);
    // addSeparator has already put it on the bar.
    if (a->isSeparator()) return;
    bar->addAction(a);
    // A picture-only button is named by its hint for screen readers.
    if (!*b.caption && *b.hint)
      if (QWidget* w = bar->widgetForAction(a)) w->setAccessibleName(b.hint);
  };
  for (const ButtonSpec& b : kShowButtons) add(toolbar_, b);
  for (const ButtonSpec& b : kDownButtons) add(down_toolbar_, b);
  // The buttons without a caption need a picture, or they are blank squares.
  Button("tbtnRestoreCollapse")->setIcon(MarkIcon(QStringLiteral("\u2212")));
  Button("tbtnRestoreExpand")->setIcon(MarkIcon(QStringLiteral("+")));
  Button("tbtnRestoreDownRemove")->setIcon(MyIcon().Icon(ShellIcon::kRecycle));
  Button("tbtnRestoreDownAgain")->setIcon(MyIcon().Icon(ShellIcon::kSync));
  Button("tbtnRestoreDownClear")->setIcon(MyIcon().Icon(ShellIcon::kDisable));
  FormUtil::setTag(Button("tbtnRestorePcFilter"), 1);

  pc_filter_menu_ = new QMenu(this);
  pc_filter_menu_->setObjectName("pmRestorePcFilter");
  // The position in this list is the filter's number: it is passed on with the click, and
  // RefreshPcFilter compares it with the current choice.
  const auto& captions = PcFilterUtil::getRestorePcFilterCaptions();
  for (size_t i = 0; i < captions.size(); ++i) {
    QAction* a = pc_filter_menu_->addAction(Q(captions[i]));
    a->setCheckable(true);
    connect(a, &QAction::triggered, this, [this, i] {
      if (Commands.Dialogs) RestorePcFilterClick(static_cast<int32_t>(i), page_, *Commands.Dialogs);
      // Qt toggles a checkable action on every click, so choosing the entry that is already active
      // would clear its mark. Setting all marks again keeps exactly the active one checked, also
      // when no dialog was available and nothing changed.
      RefreshPcFilter();
    });
  }
  // With InstantPopup a press opens the menu directly and the button's own action is not
  // triggered.
  if (auto* button = qobject_cast<QToolButton*>(toolbar_->widgetForAction(Button("tbtnRestorePcFilter")))) {
    button->setMenu(pc_filter_menu_);
    button->setPopupMode(QToolButton::InstantPopup);
  }
  RefreshPcFilter();

  auto on = [this](const char* name, auto run) { connect(Button(name), &QAction::triggered, this, run); };
  on("tbtnRestoreSelected", [this] {
    if (Commands.Dialogs) TRestoreAllFileHandle(page_.vstRestoreShow, *Commands.Dialogs, *Commands.Engine).Update();
  });
  on("tbtnRestoreExplorer", [this] { OpenExplorer(); });
  on("tbtnRestoreRemove", [this] {
    if (Commands.Dialogs) RemoveRestoreItems(page_.vstRestoreShow, *Commands.Dialogs, *Commands.Engine);
  });
  // Changes the fold of the roots alone; deeper nodes keep theirs. Rebuild then carries the flags
  // over to the items.
  on("tbtnRestoreCollapse", [this] {
    for (const auto& root : page_.vstRestoreShow.Roots()) root->IsExpanded = false;
    Rebuild();
  });
  on("tbtnRestoreExpand", [this] {
    for (const auto& root : page_.vstRestoreShow.Roots()) root->IsExpanded = true;
    Rebuild();
  });
  on("tbtnRestoreStop", [this] {
    // The flag has to change along with the button, because ApplyPanelAndToolbar sets the button
    // from the flag and would enable it again at the next Rebuild.
    page_.Toolbar.RestoreStopEnabled = false;
    Button("tbtnRestoreStop")->setEnabled(false);
    Commands.Engine->StopRestore();
  });
  on("tbtnRestoreStart", [this] {
    // Applied before the engine is called, so toolbar changes that follow from the call are not
    // overwritten by this handler.
    page_.Toolbar.RestoreStartVisible = false;
    page_.Toolbar.RestoreDownSplitVisible = false;
    ApplyPanelAndToolbar();
    Commands.Engine->ContinusRestore();
  });
  // Acts on the current row, even when several rows are selected.
  on("tbtnRestoreDownExplorer", [this] {
    if (TRestoreDownNode* n = JobNodeOf(down_->currentItem())) {
      if (Commands.ShowInFileManager) Commands.ShowInFileManager(n->Data.SavePath);
    }
  });
  on("tbtnRestoreDownRun", [this] {
    TRestoreDownNode* n = JobNodeOf(down_->currentItem());
    // A folder, or a file that no longer exists, is not opened.
    if (n && QFileInfo(Q(n->Data.SavePath)).isFile() && Commands.OpenFile) Commands.OpenFile(n->Data.SavePath);
  });
  on("tbtnRestoreDownRemove", [this] {
    if (Commands.Dialogs) RemoveRestoreJobs(page_.vstRestoreDown, *Commands.Dialogs, *Commands.Engine);
  });
  on("tbtnRestoreDownAgain", [this] {
    // Flag and button change together, as for Stop. The next change of the jobs selection works
    // the state out again.
    page_.Toolbar.RestoreDownAgainEnabled = false;
    Button("tbtnRestoreDownAgain")->setEnabled(false);
    RestoreJobsAgain(page_.vstRestoreDown, *Commands.Engine);
  });
  on("tbtnRestoreDownClear", [this] {
    // Without dialogs, or when the call returns false, the button stays as it was.
    if (!Commands.Dialogs || !ClearCompletedJobs(page_.vstRestoreDown, *Commands.Dialogs, *Commands.Engine)) return;
    page_.Toolbar.RestoreDownClearEnabled = false;
    Button("tbtnRestoreDownClear")->setEnabled(false);
  });
  on("tbtnRestoreSpeed", [this] {
    if (Commands.Dialogs) ChangeRestoreSpeed(*Commands.Dialogs, *Commands.Engine);
  });
}

// Checks the one entry whose position equals the current choice; a choice outside the list leaves
// all unchecked. The button shows the choice as its text.
void TRestorePageWidget::RefreshPcFilter() {
  const int chosen = PcFilterUtil::getRestorePcFilter();
  const QList<QAction*> actions = pc_filter_menu_->actions();
  for (qsizetype i = 0; i < actions.size(); ++i) actions[i]->setChecked(i == chosen);
  Button("tbtnRestorePcFilter")->setText(Q(PcFilterUtil::getRestorePcFilterCaption()));
}

TRestoreNode* TRestorePageWidget::NodeOf(const QTreeWidgetItem* item) const { return ShowNodeOf(item); }
TRestoreDownNode* TRestorePageWidget::DownNodeOf(const QTreeWidgetItem* item) const { return JobNodeOf(item); }

// The header is set up before the rows, as Fill writes one cell per title of the new column set.
void TRestorePageWidget::SetColumns(TRestoreShowColumns columns) {
  columns_ = std::move(columns);
  ApplyColumns();
  Rebuild();
}

void TRestorePageWidget::ApplyColumns() {
  QStringList titles;
  for (const std::string& t : columns_.Titles) titles << Q(t);
  // Needed when the new set is smaller: setHeaderLabels adds missing columns but removes none, so
  // going from 7 titles to 5 would leave two old columns standing.
  show_->setColumnCount(static_cast<int>(titles.size()));
  show_->setHeaderLabels(titles);
  // Columns beyond the end of Widths keep the width they have.
  for (size_t i = 0; i < columns_.Widths.size(); ++i) show_->setColumnWidth(static_cast<int>(i), columns_.Widths[i]);
  FormUtil::FitColumns(show_);
  if (QAction* a = Button("tbtnRestoreSelected")) a->setText(Q(columns_.RestoreSelectedCaption));
}

// Writes everything shown for one source node, so it can be repeated on the same item at any time.
// The item must already be in the tree, because hiding has no effect on an item without a view.
void TRestorePageWidget::Fill(QTreeWidgetItem* item, const TRestoreNode& node) {
  const std::string cloud = getRestoreDesCloudName(page_.vstRestoreShow, node, MainCloudName.toStdString());
  for (int c = 0; c < static_cast<int>(columns_.Titles.size()); ++c) item->setText(c, Q(columns_.CellText(node, c, cloud)));
  // Roots take their picture from the network icons and are bold; nodes below them use the
  // ordinary icons.
  if (!node.Parent) {
    item->setIcon(0, MyIcon().NwIcon(node.Data.MainIcon));
  } else {
    item->setIcon(0, MyIcon().Icon(node.Data.MainIcon));
    // A negative number means this column set has no such column. The empty icon matters on a
    // refill, where it removes a picture set earlier.
    if (columns_.EncryptedColumn >= 0)
      item->setIcon(columns_.EncryptedColumn, node.Data.IsEncrypted ? MyIcon().Icon(ImageIndex::kEncrypted) : QIcon());
  }
  QFont f = item->font(0);
  f.setBold(!node.Parent);
  item->setFont(0, f);
  // A hidden item stays in the tree and in the map, so a later repaint can show it again.
  item->setHidden(!node.IsVisible);
}

void TRestorePageWidget::Fill(QTreeWidgetItem* item, const TRestoreDownNode& node) {
  for (int c = 0; c < 6; ++c) item->setText(c, Q(getRestoreDownCellText(node, c)));
  item->setToolTip(0, item->text(0));  // the path may be elided
  item->setIcon(0, MyIcon().Icon(node.Data.MainIcon));
  // An error row gets a fixed picture; for other rows it is derived from the node's data.
  const bool is_error = node.Data.NodeType == RestoreDownNodeType::kError;
  item->setIcon(5, MyIcon().Icon(is_error ? ImageIndex::kLoadedError : RestoreDownFaceReadUtil::ReadStatusImg(node.Data)));
  item->setHidden(!node.IsVisible);
}

// Makes both trees anew from the page's nodes and keeps selection, current row and fold. The old
// items may point to nodes the page has already removed, so the remembered pointers are compared
// with the new nodes but not followed.
void TRestorePageWidget::Rebuild() {
  // Clearing and filling the trees raises selection signals. Without this guard the handlers would
  // write IsSelected through map keys whose nodes may be gone.
  rebuilding_ = true;
  std::unordered_set<const void*> selected;
  for (auto* n : Selected(show_, &ShowNodeOf)) selected.insert(n);
  for (auto* n : Selected(down_, &JobNodeOf)) selected.insert(n);
  const void* show_current = NodeOf(show_->currentItem());
  const void* down_current = DownNodeOf(down_->currentItem());
  show_->clear();
  down_->clear();
  // clear() has deleted the items, so the maps must not keep pointers to them.
  show_items_.clear();
  down_items_.clear();

  QTreeWidgetItem* current = nullptr;
  // A std::function, since the lambda calls itself for the children.
  std::function<void(QTreeWidgetItem*, const TRestoreNode&)> add_show = [&](QTreeWidgetItem* parent,
                                                                           const TRestoreNode& n) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(show_);
    item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(const_cast<TRestoreNode*>(&n))));
    show_items_.insert(&n, item);
    Fill(item, n);
    for (const auto& c : n.Children) add_show(item, *c);
    // Fold and selection belong to the view, so they are set once the item and its children are in
    // the tree.
    item->setExpanded(n.IsExpanded);
    item->setSelected(selected.count(&n) > 0);
    if (&n == show_current) current = item;
  };
  for (const auto& r : page_.vstRestoreShow.Roots()) add_show(nullptr, *r);
  // By default setCurrentItem also selects the row and drops the others; NoUpdate keeps the
  // multiple selection restored above.
  if (current) show_->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);

  // Reset for the second tree: if the current job is gone, a source item left here would be handed
  // to the jobs tree.
  current = nullptr;
  std::function<void(QTreeWidgetItem*, const TRestoreDownNode&)> add_down = [&](QTreeWidgetItem* parent,
                                                                               const TRestoreDownNode& n) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(down_);
    item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(const_cast<TRestoreDownNode*>(&n))));
    down_items_.insert(&n, item);
    Fill(item, n);
    for (const auto& c : n.Children) add_down(item, *c);
    item->setExpanded(n.IsExpanded);
    item->setSelected(selected.count(&n) > 0);
    if (&n == down_current) current = item;
  };
  for (const auto& r : page_.vstRestoreDown.Roots()) add_down(nullptr, *r);
  if (current) down_->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
  // Has to be off before the handlers below, which return at once while it is set.
  rebuilding_ = false;

  ShowSelectionChanged();
  // The faces' toolbar state wins over the selection here: they ran last.
  const bool again = page_.Toolbar.RestoreDownAgainEnabled;
  DownSelectionChanged();
  // This puts back just the flag; the button still shows the selection's answer until the next
  // call. If the page says false and the selection says true, the button is briefly enabled, then
  // ApplyPanelAndToolbar disables it from the restored false.
  page_.Toolbar.RestoreDownAgainEnabled = again;
  ApplyPanelAndToolbar();
}

// Refills one item and leaves selection, fold and scroll position alone. A node that has no item
// yet is ignored; it appears with the next Rebuild.
void TRestorePageWidget::RestoreNodeRepainted(const TRestoreNode& node) {
  if (QTreeWidgetItem* item = show_items_.value(&node)) Fill(item, node);
}

void TRestorePageWidget::RestoreDownNodeRepainted(const TRestoreDownNode& node) {
  if (QTreeWidgetItem* item = down_items_.value(&node)) Fill(item, node);
}

// Used when the set of rows may differ, which refilling single items cannot show. The filter
// button is brought up to date as well.
void TRestorePageWidget::LayoutChanged() {
  Rebuild();
  RefreshPcFilter();
}

// Carries the page's panel and toolbar state into the widgets. Buttons that depend purely on the
// selection are shown or hidden here but not enabled; the selection handlers do that.
void TRestorePageWidget::ApplyPanelAndToolbar() {
  const TRestoreDownPanel& p = page_.RestoreDownPanel;
  panel_->setVisible(p.IsVisible);
  panel_->setFixedHeight(p.Height);
  splitter_->setVisible(p.IsSplitterVisible);
  hide_->setText(Q(p.HideCaption));
  // Folded, only the title row fits: the toolbar and the list would lie over its button.
  down_toolbar_->setVisible(p.HideTag == 0);
  down_->setVisible(p.HideTag == 0);

  // The row buttons appear once there is a row to act on.
  const bool has_source = !page_.vstRestoreShow.Roots().empty();
  for (const char* name : {"tbtnRestorePcFilter", "tbtnRestoreExplorer", "tbtnRestoreRemove", "tbtnRestoreCollapse",
                           "tbtnRestoreExpand"})
    Button(name)->setVisible(has_source);
  const bool has_job = !page_.vstRestoreDown.Roots().empty();
  for (const char* name : {"tbtnRestoreDownRemove", "tbtnRestoreDownAgain", "tbtnRestoreDownClear", "tbtnRestoreSpeed"})
    Button(name)->setVisible(has_job);

  const TRestoreToolbar& t = page_.Toolbar;
  Button("tbtnRestoreStop")->setVisible(t.RestoreStopVisible);
  Button("tbtnRestoreStop")->setEnabled(t.RestoreStopEnabled);
  Button("tbtnRestoreStart")->setVisible(t.RestoreStartVisible);
  Button("tbtnRestoreDownSplit")->setVisible(t.RestoreDownSplitVisible);
  Button("tbtnRestoreDownAgain")->setEnabled(t.RestoreDownAgainEnabled);
  Button("tbtnRestoreDownClear")->setEnabled(t.RestoreDownClearEnabled);
  Button("tbtnRestoreSpeed")->setToolTip(Q(t.RestoreSpeedHint));
}

// Copies Qt's selection into the nodes, then enables the buttons from the current row, whether
// anything is selected, and this computer's id.
void TRestorePageWidget::ShowSelectionChanged() {
  if (rebuilding_) return;
  // Visits every item so that deselected nodes are cleared too. The commands are given the page's
  // tree rather than Qt items, so the selection has to be in the nodes.
  for (auto it = show_items_.begin(); it != show_items_.end(); ++it)
    const_cast<TRestoreNode*>(it.key())->IsSelected = it.value()->isSelected();
  const TRestoreSelectionButtons b =
      getRestoreSelectionButtons(NodeOf(show_->currentItem()), !show_->selectedItems().isEmpty(), MyPcID());
  Button("tbtnRestoreSelected")->setEnabled(b.RestoreSelected);
  Button("tbtnRestoreRemove")->setEnabled(b.Remove);
  Button("tbtnRestoreExplorer")->setEnabled(b.Explorer);
}

void TRestorePageWidget::DownSelectionChanged() {
  if (rebuilding_) return;
  for (auto it = down_items_.begin(); it != down_items_.end(); ++it)
    const_cast<TRestoreDownNode*>(it.key())->IsSelected = it.value()->isSelected();
  const TRestoreDownSelectionButtons b =
      getRestoreDownSelectionButtons(DownNodeOf(down_->currentItem()), !down_->selectedItems().isEmpty());
  // Kept in the page as well, because ApplyPanelAndToolbar sets this button from the flag. The
  // other three buttons have no flag there and are set directly.
  page_.Toolbar.RestoreDownAgainEnabled = b.Again;
  Button("tbtnRestoreDownAgain")->setEnabled(b.Again);
  Button("tbtnRestoreDownExplorer")->setEnabled(b.Explorer);
  Button("tbtnRestoreDownRun")->setEnabled(b.Run);
  Button("tbtnRestoreDownRemove")->setEnabled(b.Remove);
}

// Does nothing without a current row or when the node yields an empty path.
void TRestorePageWidget::OpenExplorer() {
  const TRestoreNode* n = NodeOf(show_->currentItem());
  if (!n) return;
  std::string path = MainFormUtil::getIsRestoreExplorerPath(*n);
  if (!path.empty() && Commands.ShowInFileManager) Commands.ShowInFileManager(path);
}

// The position must be in viewport coordinates, as itemAt expects. Over empty space, or over a
// node that is not a restore node, the hint becomes empty.
void TRestorePageWidget::ShowMouseMoved(const QPoint& pos) {
  QString hint;
  const TRestoreNode* n = NodeOf(show_->itemAt(pos));
  if (n && RestoreFaceReadUtil::ReadIsRestoreNode(*n)) hint = Q(RestoreFaceReadUtil::ReadHintStr(*n));
  // Moves arrive in quick succession; the rest runs only when the text differs, usually on
  // reaching another row.
  if (hint == show_->toolTip()) return;
  show_->setToolTip(hint);
  if (Commands.OpenRefreshHint) Commands.OpenRefreshHint();
}

// Works like ShowMouseMoved for the jobs tree, with error rows giving an empty hint.
void TRestorePageWidget::DownMouseMoved(const QPoint& pos) {
  QString hint;
  const TRestoreDownNode* n = DownNodeOf(down_->itemAt(pos));
  if (n && n->Data.NodeType != RestoreDownNodeType::kError) hint = Q(RestoreDownFaceReadUtil::ReadHintStr(n->Data));
  if (hint == down_->toolTip()) return;
  down_->setToolTip(hint);
  if (Commands.OpenRefreshHint) Commands.OpenRefreshHint();
}

// Handles mouse moves and tool tips of the viewports and key presses of the trees. Moves are
// passed on afterwards, so the trees still react to them.
bool TRestorePageWidget::eventFilter(QObject* watched, QEvent* event) {
  const bool is_show_view = watched == show_->viewport();
  if (is_show_view || watched == down_->viewport()) {
    if (event->type() == QEvent::MouseMove) {
      QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
      is_show_view ? ShowMouseMoved(pos) : DownMouseMoved(pos);
    } else if (event->type() == QEvent::ToolTip) {
      // The jobs tree keeps its hint text but shows none, only a path cell's whole path.
      const QPoint at = static_cast<QHelpEvent*>(event)->pos();
      // Fill gives a tool tip to column 0 alone, so other cells and the space below the rows yield
      // an empty text, which hides a tip still showing.
      const QString hint = is_show_view ? show_->toolTip() : down_->indexAt(at).data(Qt::ToolTipRole).toString();
      if (hint.isEmpty())
        QToolTip::hideText();
      else
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), hint, static_cast<QWidget*>(watched));
      // Stops the view from answering the same request with a tip of its own.
      return true;
    }
    return QWidget::eventFilter(watched, event);
  }
  if ((watched == show_ || watched == down_) && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    const char* name = nullptr;
    if (key == Qt::Key_Delete) name = watched == show_ ? "tbtnRestoreRemove" : "tbtnRestoreDownRemove";
    if (enter) name = watched == show_ ? "tbtnRestoreSelected" : "tbtnRestoreDownExplorer";
    // The key counts as handled even when the button is disabled, so neither the tree nor a parent
    // window reacts to that Enter or Delete.
    if (name) {
      if (QAction* a = Button(name); a->isEnabled()) a->trigger();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace stow::ui
