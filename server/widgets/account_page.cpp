/*
 * Draws the stored accounts and their backup paths as a two-level tree and offers removal of the
 * selected ones. Refresh throws away all rows and builds them again from the shared view, carrying
 * selection and focus across by a key stored in each row. Selection and focus changes lead to
 * SelectionChanged, which enables the toolbar's actions by the window rules. Removal only passes
 * account names to the RemoveAccount callback and does not touch the tree; rows change at the next
 * Refresh.
 */
#include "server/widgets/account_page.h"

#include <QAction>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QSet>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "server/account_store.h"
#include "server/server_window_rules.h"
#include "faces/server_faces.h"
#include "ui/widgets/form_util.h"

namespace stow::server {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The row key: the account name for an account row, name and path for a path row.
QString KeyOf(const QTreeWidgetItem* item) { return item->data(0, Qt::UserRole).toString(); }

// A head and shoulders, for systems without an icon theme.
QIcon DrawnPersonIcon(const QColor& color) {
  QIcon icon;
  for (int size : {16, 24, 32}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // Shapes are laid out on a grid of 16 units and scaled: at size 24 a unit is 1.5 pixels, so
    // the head is 9 pixels wide.
    const qreal u = size / 16.0;
    p.drawEllipse(QRectF(5 * u, 1 * u, 6 * u, 6 * u));
    // Qt counts these angles in sixteenths of a degree, so this is the upper half of the ellipse.
    // Its box starts at 8 units and is 14 high, which puts the flat edge at 15, just inside the
    // picture.
    p.drawChord(QRectF(2 * u, 8 * u, 12 * u, 14 * u), 0, 180 * 16);
    icon.addPixmap(pm);
  }
  return icon;
}

// Account rows and their path rows must differ at a glance: a person for an account, the
// system's folder for a stored path.
QIcon AccountIcon(const QWidget* widget) {
  // The fallback takes the palette's text colour, so it stays readable on light and dark themes.
  // Refresh asks for the icon again and so picks up a changed palette.
  return QIcon::fromTheme("avatar-default", DrawnPersonIcon(widget->palette().color(QPalette::Text)));
}
QIcon PathIcon() { return QFileIconProvider().icon(QFileIconProvider::Folder); }

}  // namespace

TAccountPageWidget::TAccountPageWidget(QWidget* parent) : QWidget(parent) {
  setObjectName("tsAccount");
  // A default that the owner may replace; RemoveSelected also copes with an empty function.
  RemoveAccount = [](const std::string& AccountName) { NetworkAccountApi::RemoveAccount(AccountName); };

  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName("tbAccount");
  auto* remove = toolbar_->addAction(style()->standardIcon(QStyle::SP_TrashIcon), "Remove");
  remove->setObjectName("tbtnAccountRemove");
  auto* space = toolbar_->addAction(style()->standardIcon(QStyle::SP_DriveHDIcon), "Space Settings");
  space->setObjectName("tbtnSpaceSettings");
  remove->setEnabled(false);
  space->setEnabled(false);
  toolbar_->hide();
  connect(remove, &QAction::triggered, this, [this] { RemoveSelected(); });
  // "Space Settings" has no action: nothing sets an account's space from this window.

  tree_ = new QTreeWidget(this);
  tree_->setObjectName("vstAccount");
  tree_->setColumnCount(kAccountColumnCount);
  QStringList titles;
  for (int c = 0; c < kAccountColumnCount; ++c) titles << getAccountColumnTitle(c);
  tree_->setHeaderLabels(titles);
  for (int c = 0; c < kAccountColumnCount; ++c) tree_->setColumnWidth(c, getAccountColumnWidth(c));
  tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree_->setAllColumnsShowFocus(true);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  popup_ = ui::FormUtil::getPopMenu(toolbar_);
  // A scroll area reports this position in viewport coordinates, so the viewport has to map it.
  // Mapping from the tree itself would put the menu too high by the header's height.
  connect(tree_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { popup_->popup(tree_->viewport()->mapToGlobal(pos)); });
  // Both signals are needed: "Remove" depends on the selection and "Space Settings" on the focused
  // row, and either can change without the other.
  connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { SelectionChanged(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(toolbar_);
  layout->addWidget(tree_, 1);
  // Comes last, because it ends in SelectionChanged, which looks up both toolbar actions by name.
  Refresh();
}

// Finds the action by its object name among the toolbar's children, and gives null for an unknown
// name.
QAction* TAccountPageWidget::Button(const char* name) const { return toolbar_->findChild<QAction*>(name); }

void TAccountPageWidget::Refresh() {
  // Clearing and refilling the tree emits selection signals; the flag makes SelectionChanged
  // ignore them while the rows are incomplete.
  rebuilding_ = true;
  QSet<QString> selected;
  // Keys are copied out rather than item pointers, because clear() deletes the items.
  for (QTreeWidgetItem* item : tree_->selectedItems()) selected.insert(KeyOf(item));
  const QString current = tree_->currentItem() ? KeyOf(tree_->currentItem()) : QString();
  tree_->clear();
  QTreeWidgetItem* current_item = nullptr;
  const QIcon account_icon = AccountIcon(this);
  const QIcon path_icon = PathIcon();
  auto fill = [&](QTreeWidgetItem* item, const ui::TAccountData& d, bool is_account, const QString& key) {
    for (int c = 0; c < kAccountColumnCount; ++c) item->setText(c, Q(getAccountCellText(d, is_account, c)));
    item->setIcon(0, d.ShowIcon == 0 ? account_icon : path_icon);
    item->setData(0, Qt::UserRole, key);
    // Kept apart from the key, since a path row's key also holds its path. RemoveSelected reads
    // this value.
    item->setData(0, Qt::UserRole + 1, Q(d.AccountName));
    // Works only on an item already in the tree, which is why the callers create each item with
    // its parent first.
    if (selected.contains(key)) item->setSelected(true);
    if (key == current) current_item = item;
  };
  for (const ui::TAccountNode& node : ui::ServerView().vstAccount) {
    auto* item = new QTreeWidgetItem(tree_);
    const QString key = Q(node.Data.AccountName);
    fill(item, node.Data, true, key);
    // The zero character keeps the two parts of the key distinct: name "a" with path "bc" cannot
    // be mistaken for name "ab" with path "c".
    for (const ui::TAccountData& path : node.Children)
      fill(new QTreeWidgetItem(item), path, false, key + QChar(0) + Q(path.BackupPath));
    item->setExpanded(node.IsExpanded);
  }
  // Without NoUpdate, making a row current would also select it and drop the selection restored
  // above.
  if (current_item) tree_->setCurrentItem(current_item, 0, QItemSelectionModel::NoUpdate);
  // Has to be cleared before the call below, which would otherwise return at once and leave the
  // buttons as they were.
  rebuilding_ = false;
  SelectionChanged();
}

void TAccountPageWidget::SelectionChanged() {
  if (rebuilding_) return;
  const QTreeWidgetItem* focused = tree_->currentItem();
  // Account rows are the top-level ones, so a focused row without a parent is an account.
  const TAccountButtons b = getAccountButtons(!tree_->selectedItems().isEmpty(), focused && !focused->parent());
  Button("tbtnAccountRemove")->setEnabled(b.Remove);
  Button("tbtnSpaceSettings")->setEnabled(b.SpaceSettings);
}

void TAccountPageWidget::RemoveSelected() {
  // Names are collected before the first removal, because a removal may lead to a Refresh that
  // deletes the items being walked.
  std::vector<std::string> names;
  for (QTreeWidgetItemIterator it(tree_); *it; ++it)
    if ((*it)->isSelected()) names.push_back((*it)->data(0, Qt::UserRole + 1).toString().toStdString());
  for (const std::string& name : names)
    if (RemoveAccount) RemoveAccount(name);
}

}  // namespace stow::server
