#pragma once
// The server window's Server page (tsServer): the tree vstServer of the servers of this
// server's cloud, drawn from ServerView().vstServer; the master shows the master's icon.
// Above it, while this server has no security id, the hint how servers form a cloud, and
// while the computer to connect to is a client program, the note that no link can be made,
// and the latest key changes of computers (lbKeyChanges). "Forget Key..." forgets the key
// kept for a computer id, after a confirmation. Main thread only.
#include <QWidget>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace stow::server {

class TServerPageWidget : public QWidget {
  Q_OBJECT
 public:
  explicit TServerPageWidget(QWidget* parent = nullptr);
  // Draws the tree again from the view, and the hint from the security setting.
  void Refresh();
  // Shows or hides the hints as the security id and the link secret now are.
  void RefreshCloudIdHint();
  QTreeWidget* vstServer() const { return tree_; }
  QLabel* lbCloudIdHint() const { return hint_; }
  QLabel* lbServerSecretHint() const { return secret_hint_; }
  QLabel* lbConnPcNotServer() const { return not_server_; }
  QLabel* lbKeyChanges() const { return key_changes_; }
  QPushButton* btnForgetKey() const { return forget_key_; }
  // "Forget Key...": asks for the computer id (the selected row's by default), then
  // confirms; true when a key was forgotten.
  bool ForgetKeyClick();

 private:
  QTreeWidget* tree_;
  QLabel* hint_;
  QLabel* secret_hint_;
  QLabel* not_server_;
  QLabel* key_changes_;
  QPushButton* forget_key_;
};

}  // namespace stow::server
