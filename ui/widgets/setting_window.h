#pragma once
// The settings window: this computer's name and ports, the network mode, the security id,
// the shared storage folders, the popup and application switches. The controls hold copies;
// nothing takes effect before Apply or OK. Created once at start-up, then hidden and shown.
// The network faces reach it through the network view (NetworkViewChanged), the share-path
// faces through the share list. Main thread only.
#include <QStringList>
#include <functional>
#include <optional>
#include <string>

#include "faces/network_view.h"
#include "faces/setting_form.h"
#include "faces/share_path_faces.h"
#include "ui/widgets/window_base.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;

namespace stow::ui {

// The engine of the running program: network, storage and settings objects.
TSettingEngine& RealSettingEngine();

class TfrmSetting : public TNamedForm, public TSharePathObserver {
  Q_OBJECT
 public:
  // |engine| must outlive the window; null: RealSettingEngine().
  explicit TfrmSetting(TSettingEngine* engine = nullptr);
  ~TfrmSetting() override;

  // Section "frmSetting" into the controls (start-up, once).
  void LoadIni();
  // The first apply of what LoadIni read; no network restart, no run-at-start write.
  void SetFirstApplySettings();
  // The "Network" page with the security id edit focused.
  void ShowResetCloudID();
  // The "Network" page.
  void ShowNetworkSetting();
  void ReloadIpList();
  // Apply: checks, then the apply and the section. False when a check failed.
  bool SetApplySettings();
  void SetCancelSettings();
  void SaveIni();
  // Dropped files: added to the share list when the "Share" page is active.
  void DropFiles(const QStringList& Paths);

  // Faces changed the network view: controls whose view value moved since the last look
  // take the new value; the rest keep what the user typed.
  void NetworkViewChanged();
  void ListChanged() override;

  // Apply's enabled state.
  bool IsApplyEnabled() const;
  // What the controls hold now.
  TSettingFormValues getValues() const;

  // Replaceable so that tests record instead of showing a box.
  std::function<void(const std::string&)> Warn;
  std::function<bool()> ConfirmRemove;
  // The folder picker ("Select path to share"); nothing when cancelled.
  std::function<std::optional<std::string>()> SelectFolder;
  // The input box "Manually Input" with the proposal; nothing when cancelled.
  std::function<std::optional<std::string>(const std::string& Proposal)> InputPath;
  // The group sign-up page of the group window.
  std::function<void()> ShowSignUpGroup;

 protected:
  void showEvent(QShowEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void BuildUi();
  QWidget* BuildGeneralPage();
  QWidget* BuildNetworkPage();
  QWidget* BuildSharePage();
  QWidget* BuildHintsPage();
  QWidget* BuildApplicationPage();
  void EnableApply();
  void SetValues(const TSettingFormValues& v, bool with_computer);
  void SetIniValues(const core::TFrmSettingIniValues& v);
  core::TFrmSettingIniValues getIniValues() const;
  void SecurityClicked();
  void ModeChanged(int index);
  void GroupSelected(int index);
  void ConnToPcSelected(int index);
  void DeleteGroup();
  void DeleteConnToPc();
  void AddFolders();
  void ManuallyInput();
  void RemoveSharePaths();
  void OkClicked();
  void CancelClicked();
  void RefreshFreeSpace();

  TSettingEngine* engine_;
  bool loading_ = false;
  // The view values the controls last took; a face's change is one that differs from these.
  bool view_seen_ = false;
  TNetworkView seen_;

  QTabWidget* PcMain = nullptr;
  QLineEdit *edtPcID = nullptr, *edtPcName = nullptr, *edtPort = nullptr, *edtInternetIp = nullptr,
            *edtInternetPort = nullptr;
  QComboBox *cbbIP = nullptr, *cbbNetworkMode = nullptr, *cbbGroup = nullptr, *cbbConnToPc = nullptr;
  QStackedWidget* pcNetworkConn = nullptr;
  QLineEdit *edtGroupPassword = nullptr, *edtConnToPcPort = nullptr, *edtCloudIDNum = nullptr;
  QPushButton *btnDeleteGroup = nullptr, *btnDeleteConnToPc = nullptr;
  // Fills a random id from the secure random source, shown once.
  QPushButton* btnGenerateCloudID = nullptr;
  QCheckBox* chkIsCloudID = nullptr;
  QLabel *lbCloudIDNum = nullptr, *lbCloudIDExplain = nullptr, *lbReqCloudIDNum = nullptr;
  QTreeWidget* lvSharePath = nullptr;
  QPushButton *btnAddFolders = nullptr, *btnManuallyInput = nullptr, *btnRemove = nullptr;
  QCheckBox *chkBackupingHint = nullptr, *chkBackupedHint = nullptr, *chkRestoringHint = nullptr,
            *chkRestoredHint = nullptr, *chkRunAppStartup = nullptr, *chkShowAppExistDialog = nullptr;
  QSpinBox* seHintTime = nullptr;
  QPushButton *btnOK = nullptr, *btnCancel = nullptr, *btnApply = nullptr;
};

// Points the window hooks that ask for the settings window (the network menu, the warning
// board) and the window's group sign-up link at |form|; the hooks hold it weakly.
void InstallSettingWindowHooks(TfrmSetting* form);

}  // namespace stow::ui
