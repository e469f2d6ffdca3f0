#pragma once
// The backup notice (form "frmBackupHint"): a borderless window in the bottom-right corner of
// the screen's work area telling that a file is being backed up (80 pixels high) or that a
// backup finished (180 pixels with the list of backed-up files, 80 without). It closes 10
// seconds after it became visible; the mouse over the file list holds it open. A new notice
// while it is visible replaces the content but keeps the running time. Main thread only.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QTimer;
class QWidget;

namespace stow::ui {

struct THintParams {
  std::string DesItemID;
  std::string BackupPath;
  std::string BackupTo;
  int32_t TotalBackup = 0;
  std::vector<std::string> BackupFileList;
};

class TfrmBackupHint : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmBackupHint(QWidget* parent = nullptr);

  void ShowBackuping(const std::string& BackupPath, const std::string& BackupTo);
  void ShowBackupCompleted(const THintParams& Params);

  // "Show Logs": opens the log of the item of the last completed notice; failures are the
  // callee's to swallow. Nothing happens while it is empty.
  std::function<void(const std::string& DesItemID, const std::string& BackupPath)> ShowLog;

  QTimer* CloseTimer() const { return tmrClose; }
  QListWidget* FileList() const { return lvFileBackup; }
  const std::string& DesItemID() const { return des_item_id_; }
  const std::string& BackupPath() const { return backup_path_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void FillItem(const std::string& BackupPath, const std::string& BackupTo);
  void PlaceAndShow();

  std::string des_item_id_;
  std::string backup_path_;
  QLabel* lbTitle = nullptr;
  QLabel* ilShowFile = nullptr;
  QLabel* lbFileName = nullptr;
  QLabel* lbBackupTo = nullptr;
  QWidget* plBackupFiles = nullptr;
  QListWidget* lvFileBackup = nullptr;
  QLabel* lbBackupFiles = nullptr;
  QTimer* tmrClose = nullptr;
};

// The program's notice, made on first use.
TfrmBackupHint* FrmBackupHint();

}  // namespace stow::ui
