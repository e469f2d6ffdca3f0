#pragma once
// The backup page of the main window: the toolbar tbBackup, the tree VstBackup drawn from
// the Qt-free rows of ui/model/backup_tree.h (observed, never copied as truth), and the two
// warning panels that the network faces fill. Main thread only.
#include <QHash>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/model/backup_tree.h"

class QAction;
class QMenu;
class QStackedWidget;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace stow::ui {

// Texts of the seven columns of a row, as the tree shows them.
std::array<QString, 7> BackupRowTexts(const TBackupNode& node, const QString& cloud_name);

// What the page's buttons call. The engine calls default to the backup facades; the
// dialog hooks are supplied by the window that owns the dialog. An empty hook makes its
// button do nothing.
struct TBackupPageCommands {
  TBackupPageCommands();
  std::function<void()> BackupAllItem;
  std::function<void(const std::string& DesItemID)> BackupDesItems;
  std::function<void(const std::string& DesItemID, const std::string& BackupPath)> BackupSelectItem;
  std::function<void(const std::string& DesItemID)> RemoveLocalDes;
  std::function<void(const std::string& DesItemID)> RemoveNetworkDes;
  std::function<void(const std::string& DesItemID, const std::string& BackupPath, bool IsDelete)> RemoveLocalItem;
  std::function<void(const std::string& DesItemID, const std::string& BackupPath, bool IsDelete)> RemoveNetworkItem;
  std::function<void()> StopBackup;
  std::function<void()> ContinueBackup;
  // Opens the backup item dialog with a chosen destination ("" for none) and no sources.
  std::function<void(const std::string& DesItemID)> SelectBackupItem;
  // Asks about a removal; nullopt when not confirmed, else whether the files go too.
  std::function<std::optional<bool>()> ConfirmRemove;
  std::function<void(const std::string& DesItemID, const std::string& BackupPath, bool IsFile)> ItemOptions;
  std::function<void(const std::string& DesItemID, const std::string& BackupPath)> ShowLog;
  std::function<void()> SpeedLimit;
  std::function<void()> CopyCount;
  // Removes a network item's path from the logged-in account's list.
  std::function<void(const std::string& BackupPath)> RemoveAccountPath;
  std::function<void(const std::string& Path)> OpenFolder;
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
  QMenu* pmBackupPcFilter() const { return pc_filter_menu_; }
  QMenu* PmNetwork() const { return network_menu_; }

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
  void BuildBoard();
  void Rebuild();
  void Fill(QTreeWidgetItem* item, const TBackupNode& node);
  void ApplyToolbar();
  void SelectionChanged();
  // Selected rows in tree order.
  std::vector<TBackupNode*> SelectedNodes() const;
  TBackupNode* FocusedNode() const;
  void BackupSelected();
  void RemoveSelected();

  TBackupPage& page_;
  QToolBar* toolbar_;
  QTreeWidget* tree_;
  QWidget* board_;
  QStackedWidget* warnings_;
  QWidget* not_conn_;
  QMenu* pc_filter_menu_;
  QMenu* network_menu_;
  QHash<const TBackupNode*, QTreeWidgetItem*> items_;
  bool rebuilding_ = false;
};

}  // namespace stow::ui
