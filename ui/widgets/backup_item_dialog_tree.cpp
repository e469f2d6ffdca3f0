/*
 * Presents a tree of path nodes to a Qt view, with tick boxes, sizes and times, and reads a
 * folder's children only when the view asks for them. The nodes belong to the tree object; each
 * model index carries a raw node pointer, so structural changes must be announced to Qt before
 * they happen. Ticks go from the view through setData into the tree, and the changed states come
 * back to the view as dataChanged signals.
 */
#include "ui/widgets/backup_item_dialog_tree.h"

#include <QApplication>
#include <QDateTime>
#include <QFileIconProvider>
#include <QFileInfo>

#include "core/my_size.h"

namespace stow::ui {

TPathTreeModel::TPathTreeModel(TPathTree* tree, QStringList headers, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree), headers_(std::move(headers)) {
  // The tree brackets its own structural changes with these two calls, so views drop their indexes
  // before nodes vanish. Both capture this model, so they must not run after it is gone.
  tree_->BeginChange = [this] { beginResetModel(); };
  tree_->EndChange = [this] { endResetModel(); };
}

TPathNode* TPathTreeModel::NodeOf(const QModelIndex& index) {
  return index.isValid() ? static_cast<TPathNode*>(index.internalPointer()) : nullptr;
}

// An invalid index stands for the invisible root, whose children are the tree's root list.
const TPathTree::NodeList& TPathTreeModel::ListOf(const QModelIndex& parent) const {
  TPathNode* p = NodeOf(parent);
  return p ? p->Children : tree_->Roots();
}

// Gives an invalid index for null, which is how a root node reports having no parent, and for a
// node the tree can't find.
QModelIndex TPathTreeModel::IndexOf(const TPathNode* node) const {
  if (!node) return {};
  size_t row = tree_->IndexOf(node);
  if (row == static_cast<size_t>(-1)) return {};
  return createIndex(static_cast<int>(row), 0, const_cast<TPathNode*>(node));
}

QModelIndex TPathTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const auto& list = ListOf(parent);
  if (row < 0 || column < 0 || column >= columnCount() || static_cast<size_t>(row) >= list.size()) return {};
  return createIndex(row, column, list[static_cast<size_t>(row)].get());
}

QModelIndex TPathTreeModel::parent(const QModelIndex& child) const {
  TPathNode* n = NodeOf(child);
  return n ? IndexOf(n->Parent) : QModelIndex();
}

int TPathTreeModel::rowCount(const QModelIndex& parent) const {
  // Only column 0 carries children, as Qt tree views expect.
  if (parent.column() > 0) return 0;
  return static_cast<int>(ListOf(parent).size());
}

int TPathTreeModel::columnCount(const QModelIndex&) const { return static_cast<int>(headers_.size()); }

bool TPathTreeModel::hasChildren(const QModelIndex& parent) const {
  TPathNode* n = NodeOf(parent);
  if (!n) return !tree_->Roots().empty();
  // A folder not yet read still gets its expand arrow; once read and found empty, it loses it.
  return !n->Children.empty() || (n->HasChildren && !n->ChildrenRead);
}

bool TPathTreeModel::canFetchMore(const QModelIndex& parent) const {
  TPathNode* n = NodeOf(parent);
  return n && !n->ChildrenRead && n->HasChildren;
}

void TPathTreeModel::fetchMore(const QModelIndex& parent) {
  TPathNode* n = NodeOf(parent);
  if (!n || n->ChildrenRead) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The children are built detached first because beginInsertRows needs their count before the
  // tree changes: three children announce rows 0 to 2.
  TPathTree::NodeList children = tree_->MakeChildren(n);
  QModelIndex first = parent.sibling(parent.row(), 0);
  if (children.empty()) {
    // With no children the row range would be 0 to -1, which Qt doesn't accept, so nothing is
    // announced.
    tree_->AttachChildren(n, std::move(children));
  } else {
    beginInsertRows(first, 0, static_cast<int>(children.size()) - 1);
    tree_->AttachChildren(n, std::move(children));
    endInsertRows();
  }
  QApplication::restoreOverrideCursor();
}

QVariant TPathTreeModel::data(const QModelIndex& index, int role) const {
  TPathNode* n = NodeOf(index);
  if (!n) return {};
  const auto& d = n->Data;
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case 0:
        return QString::fromStdString(d.Display);
      case 1:
        return d.IsFolder ? QString() : QString::fromStdString(core::MySize::getFileSizeStr(d.FileSize));
      case 2:
        if (d.FileTime == 0) return QString();
        return QDateTime::fromSecsSinceEpoch(core::DateTimeToUnix(d.FileTime, false))
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
  }
  if (role == Qt::CheckStateRole && index.column() == 0) {
    switch (n->Check) {
      case TTriState::kChecked:
        return Qt::Checked;
      case TTriState::kMixed:
        return Qt::PartiallyChecked;
      default:
        return Qt::Unchecked;
    }
  }
  if (role == Qt::DecorationRole && index.column() == 0) {
    static QFileIconProvider provider;
    return d.IsFolder ? provider.icon(QFileIconProvider::Folder)
                      : provider.icon(QFileInfo(QString::fromStdString(d.FullPath)));
  }
  if (role == Qt::ToolTipRole) return QString::fromStdString(d.FullPath);
  return {};
}

bool TPathTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  TPathNode* n = NodeOf(index);
  if (!n || role != Qt::CheckStateRole || index.column() != 0) return false;
  // A click on a mixed box ticks it, as on a clear one.
  auto state = static_cast<Qt::CheckState>(value.toInt());
  tree_->SetCheck(n, state == Qt::Unchecked ? TTriState::kUnchecked : TTriState::kChecked);
  // SetCheck may alter other nodes too, so all loaded rows are refreshed, not just this one.
  ChecksChanged();
  emit CheckToggled();
  return true;
}

Qt::ItemFlags TPathTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant TPathTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < headers_.size()) return headers_[section];
  return {};
}

// Sends one signal per sibling list, then descends into rows with loaded children; unread folders
// have nothing to refresh.
void TPathTreeModel::EmitChanged(const QModelIndex& parent) {
  const auto& list = ListOf(parent);
  if (list.empty()) return;
  emit dataChanged(index(0, 0, parent), index(static_cast<int>(list.size()) - 1, 0, parent), {Qt::CheckStateRole});
  for (size_t i = 0; i < list.size(); ++i)
    if (!list[i]->Children.empty()) EmitChanged(index(static_cast<int>(i), 0, parent));
}

void TPathTreeModel::ChecksChanged() { EmitChanged({}); }

}  // namespace stow::ui
