#pragma once
// The server window's Server page (tsServer): the tree vstServer of the servers of this
// server's cloud, drawn from ServerView().vstServer; the master shows the master's icon.
// Main thread only.
#include <QWidget>

class QTreeWidget;

namespace stow::server {

class TServerPageWidget : public QWidget {
  Q_OBJECT
 public:
  explicit TServerPageWidget(QWidget* parent = nullptr);
  // Draws the tree again from the view.
  void Refresh();
  QTreeWidget* vstServer() const { return tree_; }

 private:
  QTreeWidget* tree_;
};

}  // namespace stow::server
