#pragma once
// Shows a TPathTree (faces/path_tree.h) in a QTreeView: three columns (name with a
// tri-state box, size, date), children read when a folder is expanded. The tree must
// outlive the model; the model takes over the tree's change hooks.
#include <QAbstractItemModel>
#include <QStringList>

#include "faces/path_tree.h"

namespace stow::ui {

class TPathTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  TPathTreeModel(TPathTree* tree, QStringList headers, QObject* parent = nullptr);

  QModelIndex IndexOf(const TPathNode* node) const;
  static TPathNode* NodeOf(const QModelIndex& index);
  // Repaints every row after ticks changed outside setData.
  void ChecksChanged();

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 signals:
  // A box was clicked.
  void CheckToggled();

 private:
  const TPathTree::NodeList& ListOf(const QModelIndex& parent) const;
  void EmitChanged(const QModelIndex& parent);

  TPathTree* tree_;
  QStringList headers_;
};

}  // namespace stow::ui
