#pragma once
// The server program's main window: the client's main window (ui/widgets/forms.h) in the
// server's variant. Its toolbar has "Account" and "Server" for its own two pages (after the
// backup and restore pages, which it keeps with the server's columns); its status bar shows
// the Internet and LAN addresses and the cloud name; it has no login, no logout and no exit
// timer, and its exit may take 12 s. Main thread only.
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <vector>

#include "faces/server_faces.h"
#include "ui/widgets/backup_commands.h"
#include "ui/widgets/forms.h"

namespace stow::server {

class TAccountPageWidget;
class TServerPageWidget;
class TfrmSettingsNewWindow;
class TfmTotalSpaceWindow;

inline constexpr int kAccountPage = 2;
inline constexpr int kServerPage = 3;

// The server's choices for the shared dialogs and the backup faces; once at start, before
// any dialog exists.
void InstallServerVariants();

// The main window's variant; |Settings| opens the server settings window.
ui::TMainFormVariant ServerMainFormVariant();

// Backup commands on the server: an item's source never joins an account's backup list.
class TServerBackupEngine : public ui::TBackupCommandEngine {
 public:
  void AddAccountPath(const std::string&) override {}
  void RemoveAccountPath(const std::string&) override {}
};

class TServerMainForm : public ui::TfrmMainForm, public ui::TServerViewObserver {
  Q_OBJECT
 public:
  TServerMainForm(ui::QtDispatcher* dispatcher, bool start_hidden, ui::TMainFormVariant variant = ServerMainFormVariant());
  ~TServerMainForm() override;

  TAccountPageWidget* AccountPage() const { return account_; }
  TServerPageWidget* ServerPage() const { return server_; }
  // sbCloudName.
  void ShowCloudName(const std::string& CloudName);
  // The settings window that "Settings" shows (none: the button does nothing).
  void SetSettingsWindow(TfrmSettingsNewWindow* window);
  TfrmSettingsNewWindow* SettingsWindow() const;

  void ServerViewChanged(ui::TServerViewPart Part) override;
  // The destination row under the point a drag last passed over the backup tree (its
  // top-left corner before any drag): dropped files go there; none when no row is there.
  std::vector<std::string> DropDestinations() const;

 protected:
  void dragMoveEvent(QDragMoveEvent* event) override;

 private:
  QPoint drag_point_;  // viewport coordinates of the backup tree
  TAccountPageWidget* account_ = nullptr;
  TServerPageWidget* server_ = nullptr;
  QPointer<TfrmSettingsNewWindow> settings_;
  TServerBackupEngine engine_;
};

// Creates the server program's forms after its main window, in the fixed order: the
// client's shared windows without its account windows, then the settings window (which
// the core's start-up reads the cloud name from) and the total-space dialog.
std::vector<QPointer<QWidget>> CreateServerForms(TServerMainForm& main_form);

}  // namespace stow::server
