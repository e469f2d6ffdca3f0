#pragma once
// The server's settings window (form "frmSettingsNew", caption "Settings"): the cloud name,
// the run-at-start choice, the network security id that servers and computers of one cloud
// share and the server link secret that only its servers share (each with "Generate"). It
// owns the values and what OK and Cancel do to them (server/settings_new.h) and is that
// model's program-wide instance while it lives, so the core takes the cloud name from it.
// Shown modeless from the main window. Main thread only.
#include <QDialog>

#include <functional>
#include <string>

#include "server/settings_new.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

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
  void GenerateClicked();
  void GenerateSecretClicked();

  TfrmSettingsNew& Values() { return values_; }
  QLineEdit* edtCloudName() const { return cloud_; }
  QCheckBox* chkRunAppStartup() const { return run_; }
  QCheckBox* chkIsCloudID() const { return safe_; }
  QLineEdit* edtCloudIDNum() const { return id_; }
  // "(Required)" beside the id while the switch is ticked without an id at OK.
  QLabel* lbReqCloudIDNum() const { return required_; }
  // The least-length message while OK refused a new id as too short.
  QLabel* lbCloudIDTooShort() const { return too_short_; }
  QPushButton* btnGenerateCloudID() const { return generate_; }
  QLineEdit* edtServerLinkSecret() const { return secret_; }
  // The least-length message while OK refused a new link secret as too short.
  QLabel* lbServerLinkSecretTooShort() const { return secret_too_short_; }
  QPushButton* btnGenerateServerLinkSecret() const { return generate_secret_; }
  // Told the cloud name after OK changed it (the status bar shows it).
  std::function<void(const std::string& CloudName)> CloudNameChanged;
  // Told after OK, which may have changed the security id (the Server page's hint).
  std::function<void()> CloudIDChanged;

 protected:
  void reject() override;

 private:
  void ShowValues();

  TfrmSettingsNew values_;
  QLineEdit* cloud_;
  QCheckBox* run_;
  QCheckBox* safe_;
  QLineEdit* id_;
  QLabel* required_;
  QLabel* too_short_;
  QPushButton* generate_;
  QLineEdit* secret_;
  QLabel* secret_too_short_;
  QPushButton* generate_secret_;
};

}  // namespace stow::server
