/*
 * Draws a TBackupPage as a toolbar, a tree of destinations with their items, and two warning
 * panels below. The widget registers as the page's Observer: changed nodes are repainted in place,
 * a changed structure leads to Rebuild. Rows carry pointers to the page's nodes and items_ maps
 * nodes back to rows, so after nodes are added or removed a Rebuild must come before the rows are
 * used again. User actions leave through Commands, WindowHooks() or functions that work on the
 * page. Toolbar actions, board pages and links are found by object name, which makes those names
 * part of the logic.
 */
#include "ui/widgets/backup_page.h"

#include <QAction>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <unordered_set>

#include "backup/backup_engine.h"
#include "backup/backup_item_api.h"
#include "backup/backup_progress_api.h"
#include "core/app_data.h"
#include "core/my_size.h"
#include "core/shared_helpers.h"
#include "network/my_pc_info_api.h"
#include "network/network_status_api.h"
#include "network/server_key_change.h"
#include "ui/widgets/form_util.h"
#include "faces/image_index.h"
#include "faces/main_faces.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/window_hooks.h"

namespace stow::ui {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The name is the key for Button(). An empty caption makes a picture-only button, whose hint then
// also serves as its accessible name; an empty hint leaves the tooltip to Qt.
struct ButtonSpec {
  const char* name;
  const char* caption;
  const char* hint;
  bool visible;
};

// Toolbar order; most buttons are shown by the backup faces.
constexpr ButtonSpec kButtons[] = {
    {"tbtnBackupAll", "Back Up All", "Backup Up All Items", false},
    {"tbtnBackupStop", "Stop Backup", "", false},
    {"tbtnBackupStart", "Start Backup", "", false},
    {"tbtnBackupAdd", "Add Backup Item", "Add Backup Item", true},
    {"tbtnBackupAddLocalDes", "Add Local Destination", "Add a folder of this computer to back up into", true},
    {"tbtnBackupSelected", "", "Backup Items", false},
    {"tbtnBackupRemove", "", "Remove Items", false},
    {"tbtnBackupExplorer", "", "Explorer", false},
    {"tbtnBackupShowLog", "", "Show Log", false},
    {"tbtnBackupOptions", "", "Properties", false},
    {"tbtnBackupCollapse", "", "Collapse All", false},
    {"tbtnBackupExpandAll", "", "Expand All", false},
    {"tbtnBackupSpeed", "Speed", "", false},
    {"tbtnBackupPcFilter", "Online Computers", "", false},
    {"tbtnBackupNetwork", "Network", "", false},
    {"tbtnCopyCount", "Copy Quantity", "", false},
};

// Accepts null, so the click handlers can pass FocusedNode() straight in.
bool IsItem(const TBackupNode* n) { return n && VstBackupUtil::getIsBackupNode(n->Data.NodeType); }

QLabel* Text(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  return l;
}

// The countdown line of the two connect pages; the faces' ticks rewrite it.
QLabel* Remain(QWidget* parent) {
  QLabel* l = Text("It will connect again after 5:00 mins or you can ", parent);
  // Two pages each have a label of this name, and ShowNetworkWarning looks up all of them to write
  // the new text.
  l->setObjectName("lbConnRemain");
  return l;
}

QPushButton* LinkButton(const char* name, const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setFlat(true);
  return b;
}

// A sentence's opening words and the link that ends it, on one line: a word on a line of its
// own reads as broken text.
QWidget* Sentence(const QString& lead, QPushButton* link, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  l->addWidget(new QLabel(lead, row));
  // The link was created with the page as its parent. Moving it into the row does not hide it from
  // lookups by name, as findChild searches all levels.
  link->setParent(row);
  l->addWidget(link);
  l->addStretch();
  return row;
}

// An empty hook does nothing.
template <class F, class... Args>
void Call(const F& f, Args&&... args) {
  if (f) f(std::forward<Args>(args)...);
}

// A network-mode entry: its tick and bold face mark the current mode.
void MakeModeEntry(QAction* a, bool marked) {
  a->setCheckable(true);
  a->setChecked(marked);
  // The mark is stored apart from the tick because Qt flips the tick of a checkable action before
  // triggered is sent. UndoToggle reads the mark from here.
  a->setData(marked);
  QFont f = a->font();
  f.setBold(marked);
  a->setFont(f);
}

// A click toggles the tick; only the faces move the mark. Returns whether the entry was
// marked when clicked.
bool UndoToggle(QAction* a) {
  // Clicking an unmarked entry makes Qt tick it; the stored false removes the tick again and is
  // returned. For a marked entry the tick comes back and the result is true, which the commands
  // take as a click on the current mode.
  const bool marked = a->data().toBool();
  a->setChecked(marked);
  return marked;
}

}  // namespace

// Each default goes to the real backend and can be replaced through Commands. Functions without a
// default here are tested for being set before they are called.
TBackupPageCommands::TBackupPageCommands()
    : Engine(&RealBackupEngine()),
      StopBackup([] {
        // Without a handler there is nothing to stop. Otherwise this sets the flag and returns
        // without waiting for the backup to end.
        if (backup::MyBackupHandler) backup::MyBackupHandler->IsBackupRun = false;
      }),
      ContinueBackup([] { backup::BackupItemAppApi::BackupContinus(); }),
      HideNetworkError([] { network::NetworkErrorStatusApi::HideError(); }),
      RestartNetwork([] { network::NetworkPcApi::RestartNetwork(); }),
      AskServerKeyAgain([] { network::ServerKeyChange::AskAgain(); }),
      SelectLocalNetwork([](bool IsMarked) {
        // Choosing another mode switches to it at once; choosing the mode already in use means a
        // restart of the network, which the user has to confirm.
        if (!IsMarked)
          network::NetworkModeApi::EnterLan();
        else if (core::MyMessageBox::ShowConfirm("Are you sure to restart network?"))
          network::NetworkModeApi::RestartNetwork();
      }),
      SelectGroup([](const std::string& Caption, bool IsMarked) {
        network::NetworkModeApi::PmSelectGroupFace(Caption, IsMarked);
      }),
      SelectConnToPc([](const std::string& Caption, bool IsMarked) {
        network::NetworkModeApi::PmSelectConnToPcFace(Caption, IsMarked);
      }) {}

// Toolbar and tree are created before the helpers that fill them, and the page learns of its
// observer only when all widgets exist. The page is held by reference and is used in the
// destructor, so it must outlive this widget.
TBackupPageWidget::TBackupPageWidget(TBackupPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  setObjectName("tsBackup");
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName("tbBackup");
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  tree_ = new QTreeWidget(this);
  tree_->setObjectName("VstBackup");
  columns_ = ClientBackupColumns();
  ApplyColumns();
  FormUtil::KeepColumnsFitted(tree_);
  tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree_->setAllColumnsShowFocus(true);
  tree_->setDragDropMode(QAbstractItemView::NoDragDrop);
  tree_->setMouseTracking(true);
  // This filter catches the Delete and Enter keys; the one on the viewport below catches mouse
  // moves and tooltips, which Qt sends to the viewport and not to the tree.
  tree_->installEventFilter(this);
  BuildToolbar();
  BuildBoard();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(toolbar_);
  layout->addWidget(tree_, 1);
  layout->addWidget(board_);
  layout->addWidget(not_conn_);

  // The buttons depend on both the selection and the current row, and either can change without
  // the other, so both signals are needed.
  connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { SelectionChanged(); });
  // Keeps the fold in the node, so that it survives a Rebuild, and fills the row again because its
  // texts may depend on it. During a Rebuild the nodes are the source of the fold and must not be
  // written from the rows.
  auto fold = [this](QTreeWidgetItem* item, bool expanded) {
    if (rebuilding_) return;
    if (TBackupNode* n = NodeOf(item)) {
      n->IsExpanded = expanded;
      Fill(item, *n);
    }
  };
  connect(tree_, &QTreeWidget::itemExpanded, this, [fold](QTreeWidgetItem* i) { fold(i, true); });
  connect(tree_, &QTreeWidget::itemCollapsed, this, [fold](QTreeWidgetItem* i) { fold(i, false); });
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] {
    // A double click counts as the "Backup Items" button and obeys the same enabled state.
    if (QAction* a = Button("tbtnBackupSelected"); a->isEnabled()) a->trigger();
  });
  // The tree has one hint, that of the row under the mouse (see MouseMoved).
  tree_->viewport()->setMouseTracking(true);
  tree_->viewport()->installEventFilter(this);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  QMenu* popup = FormUtil::getPopMenu(toolbar_);
  local_des_menu_ = new QMenu(this);
  local_des_menu_->setObjectName("pmLocalDes");
  QAction* remove_des = local_des_menu_->addAction("Remove Local Destination");
  remove_des->setObjectName("miRemoveLocalDes");
  connect(remove_des, &QAction::triggered, this, [this] {
    // The node is looked up and checked again when the entry is clicked, as the current row may
    // have changed while the menu was open.
    TBackupNode* n = FocusedNode();
    if (n && !n->Parent && n->Data.NodeType == BackupNodeType::kLocalDes && Commands.Dialogs)
      RemoveLocalDestination(n->Data.ItemID, *Commands.Dialogs, *Commands.Engine);
  });
  connect(tree_, &QWidget::customContextMenuRequested, this, [this, popup](const QPoint& pos) {
    // A local destination's root row has a menu of its own.
    const TBackupNode* n = NodeOf(tree_->itemAt(pos));
    QMenu* menu = n && !n->Parent && n->Data.NodeType == BackupNodeType::kLocalDes ? local_des_menu_ : popup;
    // The menu's handler works on the focused row, so the row under the mouse must become the
    // current one first.
    if (menu == local_des_menu_) tree_->setCurrentItem(tree_->itemAt(pos));
    menu->popup(tree_->viewport()->mapToGlobal(pos));
  });

  // Registered before the first fill, so page changes from now on reach a widget that is ready for
  // them.
  page_.Observer = this;
  Rebuild();
}

TBackupPageWidget::~TBackupPageWidget() {
  // Another widget may have registered with the page since; its registration must stay.
  if (page_.Observer == this) page_.Observer = nullptr;
}

// Returns null for an unknown name, and the callers do not check, so a name must be present in
// kButtons.
QAction* TBackupPageWidget::Button(const char* name) const { return toolbar_->findChild<QAction*>(name); }

// Makes the actions from kButtons, then the two drop-down menus, then the connections. The
// handlers read Commands and the focused node at the click, so neither has to be ready when this
// runs.
void TBackupPageWidget::BuildToolbar() {
  for (const ButtonSpec& b : kButtons) {
    auto* a = new QAction(b.caption, toolbar_);
    a->setObjectName(b.name);
    if (*b.hint) a->setToolTip(b.hint);
    a->setVisible(b.visible);
    toolbar_->addAction(a);
    // A picture-only button is named by its hint for screen readers.
    if (!*b.caption && *b.hint)
      if (QWidget* w = toolbar_->widgetForAction(a)) w->setAccessibleName(b.hint);
  }
  // Off until there is something to act on: SelectionChanged later decides about the first five,
  // ApplyToolbar about the last two.
  for (const char* name : {"tbtnBackupSelected", "tbtnBackupRemove", "tbtnBackupExplorer", "tbtnBackupShowLog",
                           "tbtnBackupOptions", "tbtnBackupCollapse", "tbtnBackupExpandAll"})
    Button(name)->setEnabled(false);
  // Captions that the faces change at run time are copied into the mirrored menu.
  FormUtil::setTag(Button("tbtnBackupSpeed"), 1);
  FormUtil::setTag(Button("tbtnBackupPcFilter"), 1);
  Button("tbtnBackupAll")->setIcon(MyIcon().Icon(ShellIcon::kSync));
  Button("tbtnBackupStop")->setIcon(MyIcon().Icon(ShellIcon::kDisable));
  Button("tbtnBackupStart")->setIcon(MyIcon().Icon(ShellIcon::kUpLoading));
  Button("tbtnBackupAdd")->setIcon(MyIcon().Icon(ShellIcon::kFolder));
  Button("tbtnBackupAddLocalDes")->setIcon(MyIcon().NwIcon(ImageIndex::Nw::kLocalDes));
  Button("tbtnBackupSelected")->setIcon(MyIcon().Icon(ShellIcon::kUpLoading));
  Button("tbtnBackupRemove")->setIcon(MyIcon().Icon(ShellIcon::kRecycle));
  Button("tbtnBackupExplorer")->setIcon(MyIcon().Icon(ShellIcon::kFolderExpand));
  Button("tbtnBackupShowLog")->setIcon(MyIcon().Icon(ShellIcon::kDate));
  Button("tbtnBackupOptions")->setIcon(MyIcon().Icon(ShellIcon::kSystem));
  Button("tbtnBackupCollapse")->setIcon(MarkIcon(QStringLiteral("\u2212")));
  Button("tbtnBackupExpandAll")->setIcon(MarkIcon(QStringLiteral("+")));

  pc_filter_menu_ = new QMenu(this);
  pc_filter_menu_->setObjectName("pmBackupPcFilter");
  for (const std::string& t : PcFilterUtil::getBackupPcFilterCaptions()) {
    QAction* a = pc_filter_menu_->addAction(Q(t));
    a->setCheckable(true);
    connect(a, &QAction::triggered, this, [this, a] {
      // The position in the menu is the filter's number, so the entries must stay in the order of
      // the captions.
      const int index = static_cast<int>(pc_filter_menu_->actions().indexOf(a));
      // Without dialogs entry 1 is ignored and the others are set directly.
      if (Commands.Dialogs)
        BackupPcFilterClick(index, page_, *Commands.Dialogs);
      else if (index != 1)
        PcFilterUtil::SetBackupPcFilter(index, page_);
      // The click has already flipped the tick. This sets all ticks from the filter really in
      // force, also when the choice did not go through.
      RefreshPcFilter();
    });
  }
  network_menu_ = new QMenu(this);
  network_menu_->setObjectName("PmNetwork");
  QAction* local = network_menu_->addAction("Local Network");
  local->setObjectName("miLocalNetwork");
  MakeModeEntry(local, false);
  connect(local, &QAction::triggered, this, [this, local] {
    const bool marked = UndoToggle(local);
    if (Commands.SelectLocalNetwork) Commands.SelectLocalNetwork(marked);
  });
  // Groups go before the second separator, computers before the third.
  for (const char* name : {"miGroupSection", "miConnToPcSection", "miCommandSection"})
    network_menu_->addSeparator()->setObjectName(name);
  struct MenuCommand {
    const char* name;
    const char* caption;
    std::function<void()> run;
  };
  // The hooks are looked up inside the functions, at the click, so a window that installs its hook
  // later is still reached.
  const MenuCommand commands[] = {
      {"miJoinGroup", "Join a Group ( Recommended for Remote Network )",
       [] { Call(WindowHooks().ShowJoinGroup, TJoinGroupAsk::kJoin, std::string()); }},
      {"miConnToPc", "Connect to a Computer( for Advanced Users )",
       [] { Call(WindowHooks().ShowConnComputer, std::string(), std::string()); }},
      {"miNetworkStatus", "Network Status", [] { Call(WindowHooks().ShowNetworkStatus); }},
      {"miNetworkSettings", "Settings", [] { Call(WindowHooks().ShowSettings, TSettingsAsk::kNetwork); }},
  };
  for (const MenuCommand& c : commands) {
    QAction* a = network_menu_->addAction(c.caption);
    a->setObjectName(c.name);
    // connect stores a copy of the function, so it outlives the local array.
    connect(a, &QAction::triggered, this, c.run);
  }

  connect(Button("tbtnBackupAdd"), &QAction::triggered, this, [this] {
    if (!Commands.Dialogs) return;
    const TBackupNode* focused = FocusedNode();
    // The destination is chosen in three steps: AddItemDestinations decides if it is set, then the
    // root above the focused row, and with no focused row AddBackupItem works from the page.
    if (Commands.AddItemDestinations) {
      TSelectBackupItemHandle(Commands.AddItemDestinations(), *Commands.Dialogs, *Commands.Engine).Update();
    } else if (focused) {
      // With a local destination among the roots the first root is no longer the only one:
      // the destination of the focused row is the one the user means.
      while (focused->Parent) focused = focused->Parent;
      TSelectBackupItemHandle({focused->Data.ItemID}, *Commands.Dialogs, *Commands.Engine).Update();
    } else {
      AddBackupItem(page_, *Commands.Dialogs, *Commands.Engine);
    }
  });
  connect(Button("tbtnBackupAddLocalDes"), &QAction::triggered, this, [this] {
    if (Commands.Dialogs) AddLocalDestination(page_.VstBackup, *Commands.Dialogs, *Commands.Engine);
  });
  connect(Button("tbtnBackupAll"), &QAction::triggered, this, [this] { Commands.Engine->BackupAllItem(); });
  connect(Button("tbtnBackupStop"), &QAction::triggered, this, [this] {
    // Turned off at once so that a second click cannot follow; ApplyToolbar later sets it from
    // page_.Toolbar.
    Button("tbtnBackupStop")->setEnabled(false);
    if (Commands.StopBackup) Commands.StopBackup();
  });
  connect(Button("tbtnBackupStart"), &QAction::triggered, this, [this] {
    // Hidden without waiting for the backend; the next ApplyToolbar takes its visibility from
    // page_.Toolbar again.
    Button("tbtnBackupStart")->setVisible(false);
    if (Commands.ContinueBackup) Commands.ContinueBackup();
  });
  connect(Button("tbtnBackupSelected"), &QAction::triggered, this, [this] {
    // Prevents a second start with the same rows. SelectionChanged turns the button on again when
    // the rows allow it.
    Button("tbtnBackupSelected")->setEnabled(false);
    BackupSelectedRows(page_.VstBackup, *Commands.Engine);
  });
  connect(Button("tbtnBackupRemove"), &QAction::triggered, this, [this] {
    if (Commands.Dialogs) RemoveSelectedRows(page_.VstBackup, *Commands.Dialogs, *Commands.Engine);
  });
  connect(Button("tbtnBackupExplorer"), &QAction::triggered, this, [this] {
    if (TBackupNode* n = FocusedNode(); n && Commands.OpenFolder) Commands.OpenFolder(n->Data.ItemID);
  });
  connect(Button("tbtnBackupShowLog"), &QAction::triggered, this, [this] {
    TBackupNode* n = FocusedNode();
    // A log belongs to a pair, the destination in the parent row and the item itself, so a row
    // without a parent has none to show.
    if (IsItem(n) && n->Parent && Commands.ShowLog) Commands.ShowLog(n->Parent->Data.ItemID, n->Data.ItemID);
  });
  connect(Button("tbtnBackupOptions"), &QAction::triggered, this, [this] {
    TBackupNode* n = FocusedNode();
    // The options, too, are kept per destination and item. The handle is told whether the item is
    // a file before Update runs.
    if (!IsItem(n) || !n->Parent || !Commands.Dialogs) return;
    TBackupItemOptionsHandle handle(n->Parent->Data.ItemID, n->Data.ItemID, *Commands.Dialogs, *Commands.Engine);
    handle.SetIsFile(n->Data.IsFile);
    handle.Update();
  });
  connect(Button("tbtnBackupCollapse"), &QAction::triggered, tree_, &QTreeView::collapseAll);
  connect(Button("tbtnBackupExpandAll"), &QAction::triggered, this, [this] {
    // Opens the roots only; rows further down keep their own fold.
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) tree_->topLevelItem(i)->setExpanded(true);
  });
  connect(Button("tbtnBackupSpeed"), &QAction::triggered, this, [this] {
    if (Commands.SpeedLimit) Commands.SpeedLimit();
  });
  connect(Button("tbtnCopyCount"), &QAction::triggered, this, [this] {
    if (Commands.CopyCount) Commands.CopyCount();
  });
  connect(Button("tbtnBackupPcFilter"), &QAction::triggered, this, [this] {
    // Opens the menu at the button's lower left corner. An action that has no widget in the
    // toolbar opens nothing.
    if (QWidget* w = toolbar_->widgetForAction(Button("tbtnBackupPcFilter")))
      pc_filter_menu_->popup(w->mapToGlobal(QPoint(0, w->height())));
  });
  connect(Button("tbtnBackupNetwork"), &QAction::triggered, this, [this] {
    if (QWidget* w = toolbar_->widgetForAction(Button("tbtnBackupNetwork")))
      network_menu_->popup(w->mapToGlobal(QPoint(0, w->height())));
  });
}

// Builds the warning board as a stack of pages, two of which hold a stack of their own for the
// exact cause. ShowNetworkWarning picks pages by object name and writes its message into the first
// label of the chosen page, so the headline has to be added before any other label. The separate
// panel about the server is made at the end.
void TBackupPageWidget::BuildBoard() {
  board_ = new QWidget(this);
  board_->setObjectName("plBackupBoard");
  // The background role is painted only when the widget fills its own background.
  board_->setAutoFillBackground(true);
  board_->setBackgroundRole(QPalette::ToolTipBase);
  warnings_ = new QStackedWidget(board_);
  warnings_->setObjectName("pcNetworkWarnning");
  auto* bl = new QVBoxLayout(board_);
  bl->addWidget(warnings_);

  auto page = [this](const char* name) {
    auto* w = new QWidget(warnings_);
    w->setObjectName(name);
    // A layout created with a widget as its parent installs itself there, which is why add can
    // reach it through layout().
    new QVBoxLayout(w);
    warnings_->addWidget(w);
    return w;
  };
  auto add = [](QWidget* page, QWidget* child) { page->layout()->addWidget(child); };

  QWidget* not_conn = page("tsNotConn");
  auto* not_conn_pages = new QStackedWidget(not_conn);
  add(not_conn, not_conn_pages);
  auto sub = [not_conn_pages](const char* name) {
    auto* w = new QWidget(not_conn_pages);
    w->setObjectName(name);
    new QVBoxLayout(w);
    not_conn_pages->addWidget(w);
    return w;
  };
  QWidget* p = sub("tsGroupNotEixst");
  // The "%s" is not formatted here; it stands until ShowNetworkWarning replaces the label's whole
  // text.
  add(p, Text("Group \"%s\" does not exist.", p));
  add(p, Text("If you want to join a group, your first step is ", p));
  add(p, LinkButton("btnSignupGroup", "Sign Up a group", p));
  add(p, Text("If you have a other group account, you can", p));
  add(p, LinkButton("btnJoinGroup", "Join a group", p));
  p = sub("tsGroupPasswordError");
  add(p, Text("Group \"%s\" password is incorrect.", p));
  add(p, Sentence("Please ", LinkButton("btnInputAgain", "input password again", p), p));
  p = sub("tsIpError");
  add(p, Text("Can not parse \"%s\" to ip address.", p));
  add(p, Remain(p));
  add(p, LinkButton("btnConnNow", "Connect Now", p));
  add(p, Text("If domain is incorrect, you can ", p));
  add(p, LinkButton("btnInputDomain", "Input Again", p));
  p = sub("tsNotConnPc");
  add(p, Text("Remote computer cannot connect.", p));
  auto* remote = Text("Please also run Stowhaven program on the remote computer.", p);
  remote->setObjectName("lbRemotePcNotConn");
  add(p, remote);
  add(p, Remain(p));
  add(p, LinkButton("btnConnPcNow", "Connect Now", p));
  add(p, Text("If domain or port is incorrect, you can ", p));
  add(p, LinkButton("btnInputPcAgain", "Input Again", p));
  p = sub("tsSecurityIDError");
  add(p, Text("Your Security ID Number and %s Security ID Number are not matched", p));
  add(p, Sentence("Please ", LinkButton("btnInputSecurityID", "input security ID number again", p), p));

  p = page("tsNoPc");
  add(p, Text("<b>Tips</b>", p));
  add(p, Text("Backup to  Local Folders or Network Folders: Available.", p));
  auto* na = Text("Backup to Network Computers: Not Available ( Network Computer Not Found ).", p);
  na->setObjectName("lbNotAvailable");
  add(p, na);
  add(p, Text("Please also run Stowhaven program on other computers you wish to backup files to.", p));
  add(p, Text("If you want to backup files over the Internet/Intranet, the recommended network mode is ", p));
  add(p, LinkButton("btnAddLocalItems", "Add Local Backup Items", p));
  add(p, LinkButton("btnNoPcJoinGroup", "Join a group", p));
  add(p, LinkButton("btnNoPcClose", "X", p));
  // Connected here because it needs the dialogs and the page; the other links of the board are in
  // the table of BuildBoardButtons.
  connect(p->findChild<QPushButton*>("btnAddLocalItems"), &QPushButton::clicked, this, [this] {
    if (Commands.Dialogs) AddLocalBackupItem(page_, *Commands.Dialogs, *Commands.Engine);
  });

  QWidget* edition = page("tsEditionNotMatch");
  // These two pages tell apart which side is the older one; ShowNetworkWarning chooses by
  // IsNewEdition.
  auto* edition_pages = new QStackedWidget(edition);
  add(edition, edition_pages);
  auto* np = new QWidget(edition_pages);
  np->setObjectName("tsNewEdition");
  new QVBoxLayout(np);
  edition_pages->addWidget(np);
  add(np, Text("A new version program is unable to back up files to an old version program.", np));
  add(np, Text("You must upgrade Stowhaven old version programs running on all the computers.", np));
  add(np, LinkButton("btnEditionDetails", "Details", np));
  add(np, LinkButton("btnEditionClose", "X", np));
  auto* op = new QWidget(edition_pages);
  op->setObjectName("tsOldEdition");
  new QVBoxLayout(op);
  edition_pages->addWidget(op);
  auto* old_text = Text("A old version program is unable to back up files to an new version program.", op);
  old_text->setObjectName("lbOldProgram");
  add(op, old_text);
  add(op, Sentence("please ", LinkButton("btnCheckForUpdates", "Check For Updates", op), op));

  // Must follow the creation of all pages, since it finds the links by name and a link not yet
  // made could not be connected.
  BuildBoardButtons();

  // The height is fixed per page: 200 for "tsNoPc", which has the most lines, and 115 for the
  // others.
  connect(warnings_, &QStackedWidget::currentChanged, this, [this] {
    board_->setFixedHeight(warnings_->currentWidget()->objectName() == "tsNoPc" ? 200 : 115);
  });
  // The first page became current while the stack was filled, before the handler above was
  // connected, so its height is set by hand.
  board_->setFixedHeight(115);
  board_->hide();

  not_conn_ = new QWidget(this);
  not_conn_->setObjectName("plNotConn");
  not_conn_->setAutoFillBackground(true);
  not_conn_->setBackgroundRole(QPalette::ToolTipBase);
  not_conn_->setFixedHeight(102);
  auto* nl = new QVBoxLayout(not_conn_);
  // Either why the server is not reached, or that its key changed and was declined: then
  // running the server is no advice, and the question can be had again.
  auto* unreached = new QWidget(not_conn_);
  unreached->setObjectName("plServerUnreached");
  auto* ul = new QVBoxLayout(unreached);
  ul->setContentsMargins(0, 0, 0, 0);
  ul->addWidget(Text("Cannot connect Stowhaven Server.", unreached));
  ul->addWidget(Text("Please also run Stowhaven Server program on the server computer.", unreached));
  ul->addWidget(Text("It will connect again after 10 seconds.", unreached));
  nl->addWidget(unreached);
  auto* key_changed = new QWidget(not_conn_);
  key_changed->setObjectName("plServerKeyChanged");
  auto* kl = new QVBoxLayout(key_changed);
  kl->setContentsMargins(0, 0, 0, 0);
  QLabel* key_text = Text("", key_changed);
  key_text->setObjectName("lbServerKeyChanged");
  kl->addWidget(key_text);
  kl->addWidget(Text("Nothing was sent to it. Accept its new key only when the server's administrator confirms it; "
                     "a newer key is asked about by itself.",
                     key_changed));
  QPushButton* again = LinkButton("btnServerKeyAgain", "Check the New Key Again", key_changed);
  kl->addWidget(again, 0, Qt::AlignLeft);
  connect(again, &QPushButton::clicked, this, [this] { Call(Commands.AskServerKeyAgain); });
  nl->addWidget(key_changed);
  // Exactly one of the two blocks is meant to show. ShowServerNotConn swaps them; until then it is
  // the one about the unreached server.
  key_changed->hide();
  not_conn_->hide();
}

// A name in ServerKeyDeclined selects the block about the changed key: "office" gives "The key of
// server office has changed." An empty name selects the other block. The blocks are set even when
// the panel as a whole stays hidden, so it appears with the right text.
void TBackupPageWidget::ShowServerNotConn(const TNetworkView& View) {
  const bool declined = !View.ServerKeyDeclined.empty();
  not_conn_->findChild<QWidget*>("plServerUnreached")->setVisible(!declined);
  not_conn_->findChild<QWidget*>("plServerKeyChanged")->setVisible(declined);
  if (declined)
    not_conn_->findChild<QLabel*>("lbServerKeyChanged")
        ->setText(QString::fromStdString("The key of server " + View.ServerKeyDeclined + " has changed."));
  not_conn_->setVisible(View.ServerNotConnVisible);
}

void TBackupPageWidget::BuildBoardButtons() {
  // The windows open with what the network faces reported last, read at the click.
  const TNetworkView& v = NetworkView();
  // Each name must be that of a link made in BuildBoard. The two "connect now" links exist on
  // different pages but do the same, as do the two links for entering the address again.
  const std::pair<const char*, std::function<void()>> actions[] = {
      {"btnSignupGroup", [&v] { Call(WindowHooks().ShowJoinGroup, TJoinGroupAsk::kSignUp, v.LastErrorGroupName); }},
      {"btnJoinGroup", [] { Call(WindowHooks().ShowJoinGroup, TJoinGroupAsk::kJoin, std::string()); }},
      {"btnNoPcJoinGroup", [] { Call(WindowHooks().ShowJoinGroup, TJoinGroupAsk::kJoin, std::string()); }},
      {"btnInputAgain",
       [&v] { Call(WindowHooks().ShowJoinGroup, TJoinGroupAsk::kPasswordAgain, v.LastErrorGroupName); }},
      {"btnConnNow", [this] { Call(Commands.RestartNetwork); }},
      {"btnConnPcNow", [this] { Call(Commands.RestartNetwork); }},
      {"btnInputDomain", [&v] { Call(WindowHooks().ShowConnComputer, v.LastErrorDomain, v.LastErrorPort); }},
      {"btnInputPcAgain", [&v] { Call(WindowHooks().ShowConnComputer, v.LastErrorDomain, v.LastErrorPort); }},
      {"btnInputSecurityID", [] { Call(WindowHooks().ShowSettings, TSettingsAsk::kSecurityID); }},
      {"btnNoPcClose", [this] { Call(Commands.HideNetworkError); }},
      {"btnEditionClose", [this] { Call(Commands.HideNetworkError); }},
      {"btnEditionDetails", [] { Call(WindowHooks().ShowProgramVersions); }},
      {"btnCheckForUpdates",
       [this] {
         // The warning is hidden after the check has been asked for, whether or not a
         // CheckForUpdates command is set.
         Call(Commands.CheckForUpdates);
         Call(Commands.HideNetworkError);
       }},
  };
  for (const auto& [name, run] : actions)
    connect(warnings_->findChild<QPushButton*>(name), &QPushButton::clicked, this, run);
}

// Gives null for no item, so the result of itemAt or currentItem can be passed in directly. The
// page owns the node; the pointer is good only as long as the page keeps that node.
TBackupNode* TBackupPageWidget::NodeOf(const QTreeWidgetItem* item) const {
  if (!item) return nullptr;
  return static_cast<TBackupNode*>(item->data(0, Qt::UserRole).value<void*>());
}

// The cells depend on the column set, so all rows are made again after the header has changed.
void TBackupPageWidget::SetColumns(TBackupColumns columns) {
  columns_ = std::move(columns);
  ApplyColumns();
  Rebuild();
}

void TBackupPageWidget::ApplyColumns() {
  QStringList titles;
  for (const std::string& t : columns_.Titles) titles << Q(t);
  // setHeaderLabels can add columns but does not remove any, so going from five titles to three
  // needs the count set explicitly.
  tree_->setColumnCount(static_cast<int>(titles.size()));
  tree_->setHeaderLabels(titles);
  for (size_t i = 0; i < columns_.Widths.size(); ++i) tree_->setColumnWidth(static_cast<int>(i), columns_.Widths[i]);
  FormUtil::FitColumns(tree_);
}

// Writes all that a row shows from its node: texts, icons, bold face and hidden state. It leaves
// selection and fold alone, so it can run at any time on a row that already exists.
void TBackupPageWidget::Fill(QTreeWidgetItem* item, const TBackupNode& node) {
  const std::string cloud = VstBackupUtil::getDesCloudName(page_.VstBackup, node, MainCloudName.toStdString());
  for (int c = 0; c < static_cast<int>(columns_.Titles.size()); ++c) {
    item->setText(c, Q(columns_.CellText(node, c, cloud)));
    // A root's state picture comes from the network icon list and all other pictures from the
    // shell list, so the same number means different pictures and the right list must be chosen. A
    // negative number sets an empty icon, which also removes one left from an earlier fill.
    const bool is_state = c == columns_.StateColumn && !node.Parent;
    const int32_t image = is_state ? VstBackupUtil::getStateImage(node) : columns_.CellImage(node, c);
    item->setIcon(c, image < 0 ? QIcon() : (is_state ? MyIcon().NwIcon(image) : MyIcon().Icon(image)));
  }
  QFont f = item->font(0);
  f.setBold(VstBackupUtil::getIsBold(node));
  item->setFont(0, f);
  item->setHidden(!node.IsVisible);
}

// Makes all rows anew and carries selection and focus over by node address. The remembered
// pointers may belong to nodes that the page has already removed, so they are compared and never
// dereferenced.
void TBackupPageWidget::Rebuild() {
  // Clearing and filling the tree sends selection and fold signals. Their handlers must stay quiet
  // meanwhile, as items_ does not match the tree and may still name removed nodes.
  rebuilding_ = true;
  std::unordered_set<const TBackupNode*> selected;
  for (TBackupNode* n : SelectedNodes()) selected.insert(n);
  const TBackupNode* current = FocusedNode();
  tree_->clear();
  items_.clear();
  QTreeWidgetItem* current_item = nullptr;
  // A std::function because the lambda has to call itself for the children.
  std::function<void(QTreeWidgetItem*, const TBackupNode&)> add = [&](QTreeWidgetItem* parent, const TBackupNode& n) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    // The row stores a pointer without const, since the fold handler and the commands change the
    // node through it.
    item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(const_cast<TBackupNode*>(&n))));
    items_.insert(&n, item);
    // A root with items opens; its row texts may follow the fold.
    if (!parent && !n.Children.empty()) const_cast<TBackupNode&>(n).IsExpanded = true;
    Fill(item, n);
    for (auto& c : n.Children) add(item, *c);
    item->setExpanded(n.IsExpanded);
    if (&n == current) current_item = item;
  };
  for (auto& r : page_.VstBackup.Roots()) add(nullptr, *r);
  // NoUpdate moves only the focus. The default would select the row as well, even if it had not
  // been selected before.
  if (current_item) tree_->setCurrentItem(current_item, 0, QItemSelectionModel::NoUpdate);
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if (selected.count(it.key())) it.value()->setSelected(true);
  // Lowered before SelectionChanged is called, which would otherwise return at once and leave the
  // buttons and the nodes' IsSelected out of date.
  rebuilding_ = false;
  ApplyToolbar();
  SelectionChanged();
  // While a backup runs (its stop button shown) "Backup Items" stays off.
  if (page_.Toolbar.BackupStopVisible) Button("tbtnBackupSelected")->setEnabled(false);
}

// A repaint changes texts only: the buttons keep what the selection and the faces set.
void TBackupPageWidget::NodeRepainted(const TBackupNode& node) {
  // A node that has no row yet is skipped; its row comes with the next Rebuild.
  if (QTreeWidgetItem* item = items_.value(&node)) Fill(item, node);
}

void TBackupPageWidget::TreeRepainted() {
  // Fills the existing rows, so focus, selection and scroll position stay. This requires that no
  // node was added or removed since the last Rebuild; LayoutChanged is the call for that.
  for (auto it = items_.begin(); it != items_.end(); ++it) Fill(it.value(), *it.key());
  ApplyToolbar();
}

void TBackupPageWidget::LayoutChanged() { Rebuild(); }

void TBackupPageWidget::ApplyToolbar() {
  const TBackupToolbar& t = page_.Toolbar;
  // Nothing else shows the row buttons: they appear once there is a destination to act on
  // (a hidden action also counts as disabled for the keys and the mirrored menu).
  const bool has_root = !page_.VstBackup.Roots().empty();
  for (const char* name : {"tbtnBackupSelected", "tbtnBackupRemove", "tbtnBackupExplorer", "tbtnBackupShowLog",
                           "tbtnBackupOptions", "tbtnBackupCollapse", "tbtnBackupExpandAll", "tbtnBackupSpeed",
                           "tbtnBackupPcFilter", "tbtnBackupNetwork"})
    Button(name)->setVisible(has_root);
  // From here on page_.Toolbar decides, whether or not there is a root. The stop button needs both
  // values, as it can be visible and already pressed.
  Button("tbtnBackupAll")->setVisible(t.BackupAllVisible);
  Button("tbtnBackupStop")->setVisible(t.BackupStopVisible);
  Button("tbtnBackupStop")->setEnabled(t.BackupStopEnabled);
  Button("tbtnBackupStart")->setVisible(t.BackupStartVisible);
  Button("tbtnBackupExpandAll")->setEnabled(t.ExpandAllEnabled);
  Button("tbtnBackupCollapse")->setEnabled(t.CollapseEnabled);
  Button("tbtnBackupSpeed")->setText(Q(t.SpeedCaption));
  Button("tbtnBackupSpeed")->setToolTip(Q(t.SpeedHint));
}

// The iterator also visits rows inside folded parents, so a selected item stays in the list when
// its destination is collapsed.
std::vector<TBackupNode*> TBackupPageWidget::SelectedNodes() const {
  std::vector<TBackupNode*> out;
  // Tree order: walk the items rather than the selection list, which keeps click order.
  for (QTreeWidgetItemIterator it(tree_); *it; ++it)
    if ((*it)->isSelected())
      if (TBackupNode* n = NodeOf(*it)) out.push_back(n);
  return out;
}

TBackupNode* TBackupPageWidget::FocusedNode() const { return NodeOf(tree_->currentItem()); }

// Copies the selection into the nodes and then sets the row buttons. The copy matters because
// BackupSelectedRows and RemoveSelectedRows are given the page's tree and no list of rows.
void TBackupPageWidget::SelectionChanged() {
  if (rebuilding_) return;
  for (auto it = items_.begin(); it != items_.end(); ++it)
    const_cast<TBackupNode*>(it.key())->IsSelected = it.value()->isSelected();
  const bool has_selection = !tree_->selectedItems().isEmpty();
  TBackupSelectionButtons b = getBackupSelectionButtons(FocusedNode(), has_selection);
  // Some column sets allow removal for any selection, whatever kind of row has the focus.
  if (columns_.RemoveOnAnySelection) b.Remove = has_selection;
  Button("tbtnBackupSelected")->setEnabled(b.BackupSelected);
  Button("tbtnBackupExplorer")->setEnabled(b.Explorer);
  Button("tbtnBackupOptions")->setEnabled(b.Options);
  Button("tbtnBackupShowLog")->setEnabled(b.ShowLog);
  Button("tbtnBackupRemove")->setEnabled(b.Remove);
}

// Translates the faces' panel into an outer page and, where there is one, an inner page. For
// kConnPcIpError these are "tsNotConn" and "tsIpError", and the panel's text then replaces the
// line about parsing the address. With kNone, or a panel that is not visible, the board is hidden.
void TBackupPageWidget::ShowNetworkWarning(const TNetworkWarningPanel& panel) {
  const char* page = nullptr;
  const char* sub = nullptr;
  switch (panel.Page) {
    case TNetworkWarningPage::kNoPc: page = "tsNoPc"; break;
    case TNetworkWarningPage::kConnPcError:
    case TNetworkWarningPage::kConnRemain: page = "tsNotConn"; sub = "tsNotConnPc"; break;
    case TNetworkWarningPage::kConnPcIpError: page = "tsNotConn"; sub = "tsIpError"; break;
    case TNetworkWarningPage::kSecurityError: page = "tsNotConn"; sub = "tsSecurityIDError"; break;
    case TNetworkWarningPage::kGroupNotExist: page = "tsNotConn"; sub = "tsGroupNotEixst"; break;
    case TNetworkWarningPage::kGroupPasswordError: page = "tsNotConn"; sub = "tsGroupPasswordError"; break;
    case TNetworkWarningPage::kEdition:
      page = "tsEditionNotMatch";
      // A newer program elsewhere makes this one the old one, which should update.
      sub = panel.IsNewEdition ? "tsOldEdition" : "tsNewEdition";
      break;
    case TNetworkWarningPage::kNone: break;
  }
  // Written before the test for visibility, so the countdown is current on both pages even while
  // the board is hidden.
  if (!panel.RemainText.empty())
    for (auto* l : warnings_->findChildren<QLabel*>("lbConnRemain")) l->setText(Q(panel.RemainText));
  if (!panel.Visible || !page) {
    board_->hide();
    return;
  }
  auto* w = warnings_->findChild<QWidget*>(page);
  warnings_->setCurrentWidget(w);
  QWidget* shown = w;
  // Pages without inner pages leave sub null, and then the outer page itself receives the message.
  if (sub) {
    auto* inner = w->findChild<QStackedWidget*>();
    shown = w->findChild<QWidget*>(sub);
    if (inner && shown) inner->setCurrentWidget(shown);
  }
  // The faces' message replaces the page's first line, which holds the placeholder text.
  if (shown && !panel.Text.empty())
    if (auto* first = shown->findChild<QLabel*>()) first->setText(Q(panel.Text));
  // Shown last, so the board does not appear with the page or message of an earlier warning.
  board_->show();
}

void TBackupPageWidget::ShowNetworkMenu(const TNetworkView& view) {
  // The entries between two separators are the faces' own. They are remade only when the
  // list changed, so that a status face does not pull an entry from under an open menu.
  auto section = [this](const char* from, const char* to) {
    QAction* first = network_menu_->findChild<QAction*>(from);
    QAction* end = network_menu_->findChild<QAction*>(to);
    std::vector<QAction*> out;
    bool inside = false;
    for (QAction* a : network_menu_->actions()) {
      // The end is tested before an entry is taken and the start after it, so neither separator is
      // included: from separator, A, B, separator the result is A and B.
      if (a == end) break;
      if (inside) out.push_back(a);
      if (a == first) inside = true;
    }
    return out;
  };
  auto sync = [&](const char* from, const char* to, const std::vector<std::string>& captions, const char* type) {
    std::vector<QAction*> entries = section(from, to);
    std::vector<std::string> shown;
    for (QAction* a : entries) shown.push_back(a->text().toStdString());
    // Compares captions in order, so a mere change of order also remakes the entries.
    if (shown != captions) {
      // Deleting an action takes it out of the menu as well. The pointers in entries are dead
      // after this loop, which is why the list is read again once the new actions are in.
      for (QAction* a : entries) delete a;
      QAction* end = network_menu_->findChild<QAction*>(to);
      const bool is_group = std::string(type) == "Group";
      for (const std::string& caption : captions) {
        auto* a = new QAction(Q(caption), network_menu_);
        // Inserting each one before the closing separator keeps the order of the captions.
        network_menu_->insertAction(end, a);
        connect(a, &QAction::triggered, this, [this, a, caption, is_group] {
          // The tick is put back before the command runs, so the entry shows the old mode until
          // the faces report a new mark.
          const bool marked = UndoToggle(a);
          Call(is_group ? Commands.SelectGroup : Commands.SelectConnToPc, caption, marked);
        });
      }
      entries = section(from, to);
    }
    // Runs also when no entry was remade, since the mark can move while the list stays the same.
    // Type and caption must both match: with a group and a computer both called "office", only the
    // one of the marked type is ticked.
    for (QAction* a : entries)
      MakeModeEntry(a, view.MenuMarkedType == type && view.MenuMarked == a->text().toStdString());
  };
  sync("miGroupSection", "miConnToPcSection", view.MenuEntries("Group"), "Group");
  sync("miConnToPcSection", "miCommandSection", view.MenuEntries("ConnPc"), "ConnPc");
  MakeModeEntry(network_menu_->findChild<QAction*>("miLocalNetwork"), view.MenuMarkedType == "Local");
  Button("tbtnBackupNetwork")->setEnabled(view.NetworkModeEnabled);
}

void TBackupPageWidget::RefreshPcFilter() {
  const auto actions = pc_filter_menu_->actions();
  const int chosen = PcFilterUtil::getBackupPcFilter();
  // Sets each tick from the chosen number, so at most one entry is ticked whatever the clicks did
  // before.
  for (qsizetype i = 0; i < actions.size(); ++i) actions[i]->setChecked(i == chosen);
  Button("tbtnBackupPcFilter")->setText(Q(PcFilterUtil::getBackupPcFilterCaption()));
}

// The position is in viewport coordinates, as itemAt expects. The tree's tooltip doubles as the
// memory of the last hint, and over blank space NodeHint is asked with a null node.
void TBackupPageWidget::MouseMoved(const QPoint& pos) {
  QString hint;
  try {
    hint = Q(columns_.NodeHint(NodeOf(tree_->itemAt(pos))));
  } catch (const std::exception&) {
    // An exception must not travel through Qt's event handling, so a hint that fails counts as
    // none.
    hint.clear();
  }
  // Restarting the refresh on every move would keep the tip from ever settling.
  if (hint == tree_->toolTip()) return;
  tree_->setToolTip(hint);
  if (Commands.OpenRefreshHint) Commands.OpenRefreshHint();
}

bool TBackupPageWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tree_->viewport()) {
    if (event->type() == QEvent::MouseMove) {
      // The move is only observed: the event is passed on below, so the tree still handles it
      // itself.
      MouseMoved(static_cast<QMouseEvent*>(event)->position().toPoint());
    } else if (event->type() == QEvent::ToolTip) {
      // The hints are rich text ("<br />" rows): QToolTip renders them as such.
      const QString hint = tree_->toolTip();
      if (hint.isEmpty())
        QToolTip::hideText();
      else
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), hint, tree_->viewport());
      // Reporting the event as handled keeps Qt from showing a tooltip of its own on top of this
      // one.
      return true;
    }
    return QWidget::eventFilter(watched, event);
  }
  if (watched == tree_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Return and the keypad's Enter are different keys in Qt, so both are listed.
    const char* name = key == Qt::Key_Delete                             ? "tbtnBackupRemove"
                       : (key == Qt::Key_Return || key == Qt::Key_Enter) ? "tbtnBackupSelected"
                                                                         : nullptr;
    // The key is consumed even if the button is disabled, so the tree's own handling of it does
    // not step in.
    if (name) {
      if (QAction* a = Button(name); a->isEnabled()) a->trigger();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace stow::ui
