#pragma once
// The backup page of the main window: the toolbar tbBackup, the tree VstBackup drawn from
// the Qt-free rows of faces/backup_tree.h (observed, never copied as truth), and the two
// warning panels that the network faces fill. Main thread only.
#include <QHash>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "faces/backup_tree.h"
#include "faces/network_view.h"
#include "ui/widgets/backup_commands.h"

class QAction;
class QMenu;
class QPoint;
class QStackedWidget;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace stow::ui {

// What the page's buttons call besides the backup commands: the engine and the dialogs of
// ui/widgets/backup_commands.h (tests give recorders), and hooks for the windows of other
// parts. An empty hook or a null dialogs object makes its button do nothing.
struct TBackupPageCommands {
  TBackupPageCommands();
  TBackupCommandEngine* Engine;  // not owned
  TBackupCommandDialogs* Dialogs = nullptr;  // not owned
  std::function<void()> StopBackup;
  std::function<void()> ContinueBackup;
  std::function<void(const std::string& DesItemID, const std::string& BackupPath)> ShowLog;
  std::function<void()> SpeedLimit;
  std::function<void()> CopyCount;
  std::function<void(const std::string& Path)> OpenFolder;
  // The warning board and the network menu; by default the network operations.
  std::function<void()> HideNetworkError;
  std::function<void()> RestartNetwork;
  // The server-not-connected panel's "Check the New Key Again".
  std::function<void()> AskServerKeyAgain;
  std::function<void()> CheckForUpdates;
  // A click on a network menu entry; IsMarked: the entry shows the current mode.
  std::function<void(bool IsMarked)> SelectLocalNetwork;
  std::function<void(const std::string& Caption, bool IsMarked)> SelectGroup;
  std::function<void(const std::string& Caption, bool IsMarked)> SelectConnToPc;
  // Run when the tree's hint text changed, so that a tip already up shows the new text.
  std::function<void()> OpenRefreshHint;
  // The destinations "Add Backup Item" passes (the first visible one when empty).
  std::function<std::vector<std::string>()> AddItemDestinations;
  // The destinations passed with dropped files (the first visible one when empty).
  std::function<std::vector<std::string>()> DropDestinations;
};

class TBackupPageWidget : public QWidget, public TBackupPageObserver {
  Q_OBJECT
 public:
  // |page| must outlive the widget; the widget registers itself as its observer.
  explicit TBackupPageWidget(TBackupPage& page, QWidget* parent = nullptr);
  ~TBackupPageWidget() override;

  TBackupPageCommands Commands;
  QString MainCloudName = "Rozov Ori";

  QTreeWidget* VstBackup() const { return tree_; }
  QToolBar* tbBackup() const { return toolbar_; }
  QAction* Button(const char* name) const;
  QWidget* plBackupBoard() const { return board_; }
  QStackedWidget* pcNetworkWarnning() const { return warnings_; }
  QWidget* plNotConn() const { return not_conn_; }
  // The server-not-connected panel as the view says: shown or not, and whether it tells of
  // a declined key change.
  void ShowServerNotConn(const TNetworkView& View);
  QMenu* pmBackupPcFilter() const { return pc_filter_menu_; }
  QMenu* PmNetwork() const { return network_menu_; }
  QMenu* pmLocalDes() const { return local_des_menu_; }
  // The warning board shows the panel the network faces last set (hidden when not visible).
  void ShowNetworkWarning(const TNetworkWarningPanel& panel);
  // The network menu's group and computer entries, the mark of the current mode, and
  // whether the "Network" button may be used.
  void ShowNetworkMenu(const TNetworkView& view);
  // Check mark and button caption from the chosen computer filter.
  void RefreshPcFilter();
  // The columns of VstBackup (the client's by default); the rows are drawn again.
  void SetColumns(TBackupColumns columns);
  const TBackupColumns& Columns() const { return columns_; }

  // The row of a tree item; null for none.
  TBackupNode* NodeOf(const QTreeWidgetItem* item) const;
  QTreeWidgetItem* ItemOf(const TBackupNode* node) const { return items_.value(node); }

  void NodeRepainted(const TBackupNode& node) override;
  void TreeRepainted() override;
  void LayoutChanged() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildToolbar();
  void ApplyColumns();
  void BuildBoard();
  void BuildBoardButtons();
  void Rebuild();
  void Fill(QTreeWidgetItem* item, const TBackupNode& node);
  void ApplyToolbar();
  void SelectionChanged();
  // The hint of the row at |pos| (viewport coordinates) becomes the tree's hint.
  void MouseMoved(const QPoint& pos);
  // Selected rows in tree order.
  std::vector<TBackupNode*> SelectedNodes() const;
  TBackupNode* FocusedNode() const;

  TBackupPage& page_;
  TBackupColumns columns_;
  QToolBar* toolbar_;
  QTreeWidget* tree_;
  QWidget* board_;
  QStackedWidget* warnings_;
  QWidget* not_conn_;
  QMenu* pc_filter_menu_;
  QMenu* network_menu_;
  QMenu* local_des_menu_ = nullptr;  // the menu of a local destination's root row
  QHash<const TBackupNode*, QTreeWidgetItem*> items_;
  bool rebuilding_ = false;
};

}  // namespace stow::ui
