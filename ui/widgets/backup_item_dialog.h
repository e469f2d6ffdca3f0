#pragma once
// The backup item dialog (form "frmSelectBackupItem"): sources, destinations and options of
// backup items. The main window's commands prepare it with ShowAddItem or
// ShowItemProperies and read the results with the get* operations; the dialog never
// changes the backup model. Its destination lists are BackupPage().vstLocalDes and
// vstNetworkDes, which the backup faces fill. Main thread only.
#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/backup_config.h"
#include "faces/backup_item_dialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QMimeData;
class QLineEdit;
class QSpinBox;
class QTabWidget;
class QTimer;
class QToolButton;
class QTreeView;
class QTreeWidget;
class QPushButton;

namespace stow::ui {

class TPathTreeModel;
class TFrameFilterPage;

class TfrmSelectBackupItem : public QDialog {
  Q_OBJECT
 public:
  // |IniPath| is the settings file ("MyConfig.dat" of the data folder when empty);
  // |MountSource| lists the drive roots (the mounts of QStorageInfo that FilterDriveList
  // keeps, when empty).
  explicit TfrmSelectBackupItem(std::string IniPath = {},
                                std::function<std::vector<std::string>()> MountSource = {},
                                QWidget* parent = nullptr);
  // Writes the remembered defaults when the settings file may be written.
  ~TfrmSelectBackupItem() override;

  // Add use. Without sources: shows the dialog modally, true on "OK". With sources: ticks
  // them, the caller's destinations and (when no network row is ticked) the first network
  // row, and returns true without showing anything.
  bool ShowAddItem(const std::vector<std::string>& DesItemList, const std::vector<std::string>& SourceItemList);
  // Edit use of one item: shows its options modally, true on "OK".
  bool ShowItemProperies(const std::string& SourcePath, bool IsFile, const core::TBackupConfigInfo& info);

  std::vector<std::string> getSourcePathList() const;
  std::vector<std::string> getLocalDesList() const;    // DesPath of the ticked local rows
  std::vector<std::string> getNetworkDesList() const;  // DesItemID of the ticked network rows
  // The options in the controls with the filter lists; no password while encryption is off.
  std::unique_ptr<core::TBackupConfigInfo> getBackupConfigInfo() const;

  // The steps of ShowAddItem / ShowItemProperies without the modal loop; PrepareAddItem
  // returns whether the dialog is to be shown.
  bool PrepareAddItem(const std::vector<std::string>& DesItemList, const std::vector<std::string>& SourceItemList);
  void PrepareItemProperies(const std::string& SourcePath, bool IsFile, const core::TBackupConfigInfo& info);
  // Ticks one source path (the pickers, drops and both uses come here).
  void TickSourcePath(const std::string& Path);
  // Rereads the mount list; also run by a timer while the dialog is visible.
  void RefreshDrives();
  // Rebuilds the two destination lists from the page's rows (after faces changed them).
  void RefreshDesLists();
  // Dropped files: on the "Select Files or Folders" page every local name of |mime| is
  // ticked whole, a symbolic link as its target; on other pages nothing happens.
  void DropMimeData(const QMimeData* mime);
  // "OK": the checks; closes with the result OK when they pass.
  void OkClicked();

  const TBackupParams& DefaultParams() const { return default_params_; }
  TSourceTree& SourceTree() { return source_; }
  // Shows a warning; a message box unless replaced (tests record the text).
  std::function<void(const std::string&)> Warn;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void BuildUi();
  void SetOptions(const TBackupItemOptions& o);
  TBackupItemOptions getOptions() const;
  void ResetToDefaults();
  void UpdateEnabled();
  void UpdateRequired(bool show);
  void SaveDefaults();
  void SelectFiles();
  void SelectFolder();
  void ManuallyInput();
  void UnselectAll();
  void DesItemChanged(QTreeWidget* list, int row, bool checked);
  bool AnyDesTicked() const;

  std::string ini_path_;
  std::function<std::vector<std::string>()> mount_source_;
  TBackupParams default_params_;
  TSourceTree source_;
  bool is_add_item_ = false;

  TPathTreeModel* model_ = nullptr;
  QTabWidget* PcMain = nullptr;
  QWidget* TsSelectFile = nullptr;
  QWidget* tsSelectDes = nullptr;
  QWidget* TsGenernal = nullptr;
  QWidget* TsInclude = nullptr;
  QTreeView* vstSelectPath = nullptr;
  QTreeWidget* vstLocalDes = nullptr;
  QTreeWidget* vstNetworkDes = nullptr;
  QToolButton* tbtnUnSelect = nullptr;
  QCheckBox* chkIsEncrypt = nullptr;
  QLineEdit* edtEncPassword = nullptr;
  QLineEdit* edtEncPassword2 = nullptr;
  QLineEdit* edtEncPasswordHint = nullptr;
  QLabel* lbReqEncPassword = nullptr;
  QLabel* lbReqEncPassword2 = nullptr;
  QCheckBox* ChkSyncTime = nullptr;
  QSpinBox* seSyncTime = nullptr;
  QComboBox* cbbSyncTime = nullptr;
  QCheckBox* chkSyncBackupNow = nullptr;
  QCheckBox* chkIsKeepDeleted = nullptr;
  QSpinBox* seKeepEditionCount = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* BtnCancel = nullptr;
  TFrameFilterPage* FrameFilter = nullptr;
  QTimer* drive_timer_ = nullptr;
  std::string last_folder_;
};

// The program's dialog, made on first use and deleted (writing its defaults) when the
// application quits.
TfrmSelectBackupItem* FrmSelectBackupItem();

}  // namespace stow::ui
