#pragma once
// The restore explorer window (form "frmRestoreExplorer", "Select Files or Folders to
// Restore"): picks what to restore from one backed-up item. Its three trees are one lazy
// model class over the rows of RestoreExplorerView(), parameterised by the tab; the rules
// live in TRestoreExplorerForm (faces/restore_explorer.h). The preview window opens
// beside it. Main thread only.
#include <QAbstractItemModel>
#include <QDialog>
#include <QStyledItemDelegate>

#include <array>
#include <memory>
#include <string>

#include "faces/restore_explorer.h"

class QAction;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolBar;
class QTreeView;

namespace stow::ui {

// One tab's tree as a Qt model: rows are the view's nodes (never copied), folders show an
// expander before their listing arrived, and check boxes write through the form's rules.
// After a face changed the rows the model resets once, on the next turn of the event loop;
// until then it shows nothing, so no stale row is ever read.
class TExplorerTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  TExplorerTreeModel(TRestoreExplorerTab Tab, TRestoreExplorerForm& Form, QObject* parent = nullptr);

  TRestoreExplorerTab Tab() const { return tab_; }
  // The rows changed: reset soon.
  void MarkChanged();
  // Reset now when rows changed (tests call it instead of waiting).
  void Refresh();
  void* NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOf(const void* node) const;
  bool IsExpandedNode(const void* node) const;
  void SetExpandedNode(void* node, bool expanded);

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 signals:
  void Reset();
  void ChecksChanged();

 private:
  TRestoreExplorerTab tab_;
  TRestoreExplorerForm& form_;
  bool stale_ = false;
};

// Paints an edition row's check indicator as a radio button.
class TExplorerRadioDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// What the window asks of the restore layer: RestoreExplorerUserApi, RestoreSearchUserApi
// and RestorePreviewUserApi, locally or over the network as the item's source says.
class TRestoreExplorerEngine : public TRestoreExplorerRequests {
 public:
  void Browse(const TRestoreSelectParams& Item, const std::string& Path, bool IsDeleted, bool IsSerach) override;
  void Search(const TRestoreSelectParams& Item, const std::string& SerachName) override;
  void StopSearch() override;
  void Preview(const TRestoreSelectParams& Item, const std::string& Path, bool IsDeleted,
               int32_t EditionNum) override;
};

class TfrmRestoreExplorer : public QDialog, public TRestoreExplorerObserver {
  Q_OBJECT
 public:
  // |Requests| (null: the restore layer) must outlive the window. |IniPath|: the settings
  // file ("MyConfig.dat" of the data folder when empty). The first window made is the
  // program's until it is deleted.
  explicit TfrmRestoreExplorer(TRestoreExplorerRequests* Requests = nullptr, std::string IniPath = {},
                               QWidget* parent = nullptr);
  ~TfrmRestoreExplorer() override;

  // Opens the window for one item; true when it was closed with "OK".
  bool getIsRestore(const TRestoreSelectParams& Params);
  // Prepares the window as getIsRestore does, without showing it (tests show it themselves).
  void Prepare(const TRestoreSelectParams& Params);
  TRestoreSelectList getSelectPathList() const { return form_.getSelectPathList(); }
  TFileEditionList getFileEditionList() const { return form_.getFileEditionList(); }

  void ShowPreview(const TExplorerPreviewRow& Row);
  void ShowPreviewForm();
  void ClosePreviewForm();
  void ShowPreiveBtn(bool IsShow);

  void SearchClicked();
  void StopClicked();
  // A toolbar button of a tab: "Preview", "Last file", "Next file", "Select".
  void PreviewClicked(TRestoreExplorerTab Tab);
  void StepClicked(TRestoreExplorerTab Tab, int Step);
  void SelectClicked(TRestoreExplorerTab Tab);

  TRestoreExplorerForm& Form() { return form_; }
  TExplorerTreeModel* Model(TRestoreExplorerTab Tab) const { return tabs_[static_cast<int>(Tab)].model; }
  QTreeView* Tree(TRestoreExplorerTab Tab) const { return tabs_[static_cast<int>(Tab)].tree; }
  QAction* Button(TRestoreExplorerTab Tab, const char* Caption) const;
  QTabWidget* PcMain() const { return pages_; }
  QComboBox* SearchBox() const { return search_; }
  // Every pending model reset now.
  void RefreshTrees();

  void TreeChanged(TRestoreExplorerTab Tab) override;
  void StatusChanged(TRestoreExplorerTab Tab) override;

 protected:
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TabWidgets {
    QWidget* page = nullptr;
    QToolBar* toolbar = nullptr;
    QAction* preview = nullptr;
    QAction* separator = nullptr;
    QAction* last = nullptr;
    QAction* next = nullptr;
    QAction* select = nullptr;
    QTreeView* tree = nullptr;
    TExplorerTreeModel* model = nullptr;
    QProgressBar* progress = nullptr;
    QWidget* status_panel = nullptr;
    QLabel* status = nullptr;
    QTimer* timer = nullptr;
  };
  void BuildTab(TRestoreExplorerTab Tab, const char* PageName, const char* Title, const char* TreeName,
                const char* TimerName);
  void RestoreExpansion(TRestoreExplorerTab Tab);
  void FocusChanged(TRestoreExplorerTab Tab);
  void UpdateOk();
  void RefreshHistory();
  void ConnectPreview();
  void ReleasePreview();

  std::unique_ptr<TRestoreExplorerEngine> engine_;
  TRestoreExplorerForm form_;
  std::string ini_path_;
  std::array<TabWidgets, 3> tabs_{};
  QTabWidget* pages_ = nullptr;
  QComboBox* search_ = nullptr;
  QPushButton* btn_search_ = nullptr;
  QPushButton* btn_stop_ = nullptr;
  QPushButton* btn_ok_ = nullptr;
  QTimer* tmr_stop_ = nullptr;
  bool restoring_ = false;
  bool preview_connected_ = false;
};

// The program's explorer window; null when none exists.
TfrmRestoreExplorer* FrmRestoreExplorer();

}  // namespace stow::ui
