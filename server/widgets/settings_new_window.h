#pragma once
// The server's settings window (form "frmSettingsNew", caption "Settings"): the cloud name
// and the run-at-start choice. It owns the values and what OK and Cancel do to them
// (server/settings_new.h) and is that model's program-wide instance while it lives, so
// the core takes the cloud name from it. Shown modeless from the main window. Main thread
// only.
#include <QDialog>

#include <functional>
#include <string>

#include "server/settings_new.h"

class QCheckBox;
class QLineEdit;

namespace stow::server {

class TfrmSettingsNewWindow : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmSettingsNewWindow(QWidget* parent = nullptr);
  ~TfrmSettingsNewWindow() override;

  // Shows the values in force and brings the window up, modeless.
  void ShowSettings();
  void OkClicked();
  void CancelClicked();

  TfrmSettingsNew& Values() { return values_; }
  QLineEdit* edtCloudName() const { return cloud_; }
  QCheckBox* chkRunAppStartup() const { return run_; }
  // Told the cloud name after OK changed it (the status bar shows it).
  std::function<void(const std::string& CloudName)> CloudNameChanged;

 protected:
  void reject() override;

 private:
  void ShowValues();

  TfrmSettingsNew values_;
  QLineEdit* cloud_;
  QCheckBox* run_;
};

}  // namespace stow::server
