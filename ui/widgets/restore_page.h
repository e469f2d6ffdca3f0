#pragma once
// The restore page of the main window: the toolbar tbRestore, the tree vstRestoreShow of
// restore sources and their items, and the folding jobs panel plRestoreDown with its
// toolbar tbRestoreDown and the tree vstRestoreDown. Drawn from the Qt-free rows of
// faces/restore_page.h (observed, never copied as truth). Main thread only.
#include <QHash>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "faces/restore_page.h"
#include "faces/restore_read.h"
#include "ui/widgets/restore_commands.h"

class QAction;
class QFrame;
class QMenu;
class QPushButton;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace stow::ui {

// What the page's buttons call: the engine and dialogs of ui/widgets/restore_commands.h
// (tests give recorders) and the desktop. A null dialogs object makes its buttons do nothing.
struct TRestorePageCommands {
  TRestorePageCommands();
  TRestoreCommandEngine* Engine;             // not owned
  TRestoreCommandDialogs* Dialogs = nullptr;  // not owned
  // Shows a file or folder in the file manager; opens a file with its program.
  std::function<void(const std::string& Path)> ShowInFileManager;
  std::function<void(const std::string& Path)> OpenFile;
  // This computer's id (the network view's by default).
  std::function<std::string()> MyPcID;
  std::function<void()> OpenRefreshHint;
};

class TRestorePageWidget : public QWidget, public TRestorePageObserver {
  Q_OBJECT
 public:
  // |page| must outlive the widget; the widget registers itself as its observer.
  explicit TRestorePageWidget(TRestorePage& page, QWidget* parent = nullptr);
  ~TRestorePageWidget() override;

  TRestorePageCommands Commands;
  QString MainCloudName = "Rozov Ori";

  QTreeWidget* vstRestoreShow() const { return show_; }
  QTreeWidget* vstRestoreDown() const { return down_; }
  QWidget* plRestoreDown() const { return panel_; }
  QFrame* slRestoreDown() const { return splitter_; }
  QPushButton* btnHide() const { return hide_; }
  QMenu* pmRestorePcFilter() const { return pc_filter_menu_; }
  // A button of either toolbar by name.
  QAction* Button(const char* name) const;
  // Check mark and button caption from the chosen computer filter.
  void RefreshPcFilter();
  // The columns of vstRestoreShow (the client's by default); the rows are drawn again.
  void SetColumns(TRestoreShowColumns columns);

  TRestoreNode* NodeOf(const QTreeWidgetItem* item) const;
  TRestoreDownNode* DownNodeOf(const QTreeWidgetItem* item) const;
  QTreeWidgetItem* ItemOf(const TRestoreNode* node) const { return show_items_.value(node); }
  QTreeWidgetItem* ItemOf(const TRestoreDownNode* node) const { return down_items_.value(node); }

  void RestoreNodeRepainted(const TRestoreNode& node) override;
  void RestoreDownNodeRepainted(const TRestoreDownNode& node) override;
  void LayoutChanged() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildToolbars();
  void ApplyColumns();
  void Rebuild();
  void Fill(QTreeWidgetItem* item, const TRestoreNode& node);
  void Fill(QTreeWidgetItem* item, const TRestoreDownNode& node);
  void ApplyPanelAndToolbar();
  void ShowSelectionChanged();
  void DownSelectionChanged();
  void ShowMouseMoved(const QPoint& pos);
  void DownMouseMoved(const QPoint& pos);
  void OpenExplorer();
  std::string MyPcID() const;

  TRestorePage& page_;
  TRestoreShowColumns columns_;
  QToolBar* toolbar_;
  QToolBar* down_toolbar_;
  QTreeWidget* show_;
  QTreeWidget* down_;
  QWidget* panel_;
  QFrame* splitter_;
  QPushButton* hide_;
  QMenu* pc_filter_menu_;
  QHash<const TRestoreNode*, QTreeWidgetItem*> show_items_;
  QHash<const TRestoreDownNode*, QTreeWidgetItem*> down_items_;
  bool rebuilding_ = false;
};

}  // namespace stow::ui
