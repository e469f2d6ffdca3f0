#pragma once
// "TfrmBackupLog": the backup log of one item on one destination, the files backed up per
// day and those that failed, filled from the stored log through frmBackupLog(). From a
// logged file the user previews the stored copy, restores it or opens its folder. Main
// thread only; the window installs itself as WindowHooks().ShowBackupLog.
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "backup/backup_log.h"
#include "faces/backup_log_view.h"

class QAction;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace stow::ui {

// What the window asks of the backup side; each replaceable by tests.
struct TBackupLogCommands {
  std::function<void(const std::string& DesItemID, const std::string& SourcePath)> Refresh;
  std::function<bool(const std::string& DesItemID)> IsLocalDes;
  std::function<void(const backup::TBackupLogReadParams& Params, bool IsLocal)> Preview;
  std::function<void(const backup::TBackupLogReadParams& Params, bool IsLocal)> Restore;
  std::function<void(const std::string& FilePath)> OpenFolder;
  // No file manager could open |Folder|: the user is told.
  std::function<void(const std::string& Folder)> NoFileManager;
  // The work area's width for placing the window beside the preview window.
  std::function<int()> WorkAreaWidth;
};

class TBackupLogWindow : public QWidget {
  Q_OBJECT
 public:
  // |ini_path| empty: the program's settings file.
  explicit TBackupLogWindow(std::string ini_path = {}, QWidget* parent = nullptr);
  ~TBackupLogWindow() override;

  TBackupLogCommands Commands;

  void SetItemInfo(const std::string& DesItemID, const std::string& SourcePath);
  void ShowLog();
  // The three steps of an opening: item, refill from the stored log, show.
  void Open(const std::string& DesItemID, const std::string& SourcePath);
  // The preview window closed: back to the middle of the work area.
  void ClosePreviewForm();
  // Rebuilds the trees and the status panel from frmBackupLog(); the view's changes call it.
  void Refresh();

  QTabWidget* PcMain() const { return pc_main_; }
  QTreeWidget* vstBackupLog() const { return completed_; }
  QTreeWidget* vstIncompleted() const { return incompleted_; }
  QAction* Button(const char* name) const;
  QComboBox* cbbFileName() const { return search_box_; }
  QWidget* plSearch() const { return search_bar_; }
  QWidget* plStatus() const { return status_panel_; }
  QLabel* lbStatus() const { return status_label_; }
  QProgressBar* pbProgress() const { return progress_; }
  QTimer* tmrProgress() const { return timer_; }
  int32_t IncompletedCount() const { return incompleted_count_; }
  const std::vector<std::string>& SearchHistory() const { return history_.Items(); }

  void RunSearch();
  void RestoreSelectedFiles();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  const TVstBackupLogData* DataOf(const QTreeWidgetItem* item) const;
  const TVstBackupLogData* FocusedData(bool* is_top = nullptr) const;
  backup::TBackupLogReadParams ParamsOf(const TVstBackupLogData& data) const;
  void FocusChanged();
  void TogglePreviewForm();
  void PreviewFocusedFile();
  void ApplyFilter();
  void ShowHistory();
  void SaveIni();

  std::string ini_path_;
  std::string des_item_id_, source_path_;
  int32_t incompleted_count_ = 0;
  std::vector<TBackupLogNode> tree_;
  std::vector<TBackupLogDateRow> shown_dates_;
  std::vector<std::string> shown_incompleted_;
  std::vector<std::string> shown_reasons_;
  TLogSearchHistory history_;

  QTabWidget* pc_main_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QTreeWidget* completed_ = nullptr;
  QTreeWidget* incompleted_ = nullptr;
  QWidget* search_bar_ = nullptr;
  QComboBox* search_box_ = nullptr;
  QWidget* status_panel_ = nullptr;
  QLabel* status_label_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QTimer* timer_ = nullptr;
  bool refresh_pending_ = false;
};

}  // namespace stow::ui
