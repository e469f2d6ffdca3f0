#pragma once
// The server window's Account page (tsAccount): the tree vstAccount of the accounts stored
// on this server with their backup paths below them, drawn from ServerView().vstAccount
// (faces/server_faces.h), and the hidden toolbar tbAccount whose buttons the tree's
// popup menu mirrors. Main thread only.
#include <QWidget>

#include <functional>
#include <string>

class QAction;
class QMenu;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace stow::server {

class TAccountPageWidget : public QWidget {
  Q_OBJECT
 public:
  explicit TAccountPageWidget(QWidget* parent = nullptr);

  // "Remove" of one row's account (the account store's removal by default).
  std::function<void(const std::string& AccountName)> RemoveAccount;

  // Draws the tree again from the view, keeping the selection by row key.
  void Refresh();
  // "Remove": every selected row's account name, in tree order (a path row gives "").
  void RemoveSelected();

  QTreeWidget* vstAccount() const { return tree_; }
  QToolBar* tbAccount() const { return toolbar_; }
  QMenu* Popup() const { return popup_; }
  QAction* Button(const char* name) const;

 private:
  void SelectionChanged();

  QToolBar* toolbar_;
  QTreeWidget* tree_;
  QMenu* popup_;
  bool rebuilding_ = false;
};

}  // namespace stow::server
