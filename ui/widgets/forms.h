#pragma once
// The program's windows. The main window carries the class-name role of the running copy and
// owns the core object; the others are created once each, in the fixed order, before the core
// exists. A window whose own content is not built yet is an empty window of that name.
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/update_check.h"
#include "faces/network_view.h"

class QLabel;
class QMenu;
class QStackedWidget;
class QSystemTrayIcon;
class QTimer;
class QToolBar;

namespace stow::core {
class TStowhaven;
}

namespace stow::ui {

class QtDispatcher;
class TBackupPageWidget;
class TRestorePageWidget;
class TfrmExitConfirm;
class TfrmAbout;
class TfrmHint;
class TfrmSetting;  // ui/widgets/setting_window.h

// A button of the main toolbar; one with a page index shows that page when clicked and is
// shown pressed while the page is active.
struct TMainFormTool {
  std::string Name, Caption;
  int Page = -1;
};

// A panel of the status bar.
struct TMainFormPanel {
  std::string Name, Hint, Text;
  bool Visible = true;
};

// What makes one program's main window: the client's by default (ClientMainFormVariant),
// the server's from its own library.
struct TMainFormVariant {
  std::string ClassName;  // the class-name role a later start looks for
  std::string Caption;    // window caption, tray hint and the update notices
  std::vector<TMainFormTool> Tools;
  std::vector<TMainFormPanel> Panels;
  // Pages after the backup (0) and restore (1) pages, made with the page stack as parent.
  std::function<std::vector<QWidget*>(QWidget* parent)> ExtraPages;
  // The page shown when the saved index is out of range, and the restore filter default.
  int DefaultPage = 0;
  int DefaultRestorePcFilter = 2;
  // The exit sequence's limit before the process is ended.
  std::chrono::milliseconds ExitWatchdog{5000};
  // The login window at start and after a logout, the copy quantity and the server panel.
  bool HasLogin = true;
  // tmrExit, which the account windows start.
  bool HasExitTimer = true;
  // The status bar follows the network view (connection, mode, account).
  bool ShowsNetworkStatus = true;
  // "Settings" (the account settings window when empty).
  std::function<void()> Settings;
};
TMainFormVariant ClientMainFormVariant();

// The main window: toolbar, the backup and restore pages, status bar, tray icon, and the
// exit sequence. Without a system tray, hiding means minimising.
class TfrmMainForm : public QMainWindow, public TNetworkViewObserver {
  Q_OBJECT
 public:
  // |dispatcher| is released at exit so that no worker waits for this thread then.
  TfrmMainForm(QtDispatcher* dispatcher, bool start_hidden, TMainFormVariant variant = ClientMainFormVariant());
  ~TfrmMainForm() override;

  // Constructs the core object; called once after every form exists.
  void CreateStowhaven();
  // A later start asked for the window: show it unless the program is exiting.
  void ShowFromOtherStart();
  void ShowMainForm();
  void HideMainForm();
  // Whether notices may pop up: the window is minimised, or hidden while not exiting.
  bool getIsShowHint() const;
  // The exit action: the optional question, then save the state, stop and free the core,
  // quit. Runs once.
  void ExitCommand();
  // The session or the system ends the program (log-off, SIGTERM): the question is switched
  // off for this run, then the exit action.
  void ExitWithoutQuestion();
  // Restarts tmrRefreshHint (1000 ms, one shot): when it fires, the tool-tip under the mouse
  // is shown again, with the text its widget holds by then.
  void OpenRefreshHint();
  QTimer* RefreshHintTimer() const { return tmrRefreshHint_; }
  // Starts tmrExit with |ms|: the exit action without the question when it fires.
  void StartExitTimer(int ms);
  QTimer* ExitTimer() const { return exit_timer_; }  // null without one
  // Tells the user of a newer version that the update check found; nothing else.
  void AppUpgrade(const core::UpdateCheckResult& r);
  // "Check For Updates": checks on a thread of its own and answers in a message box
  // (newer version, up to date, or could not check). A click during a check does nothing.
  void CheckForUpdates();
  static QString getUpdateAnswer(const core::UpdateCheckResult& r, const std::string& Caption);
  // The message box of the answer; tests record it instead.
  std::function<void(const QString&)> ShowUpdateAnswer;

  // Page 0 backup, 1 restore, then the variant's pages; out of range gives the variant's
  // default page. The tool button of the page is pressed.
  void EnterMainPage(int MainPage);
  int PageCount() const;
  QWidget* Page(int index) const;
  QAction* ToolAction(const char* name) const;
  const TMainFormVariant& Variant() const { return variant_; }
  int MainPage() const;
  // Section "frmMainForm" of the settings file.
  void LoadIni();
  void SaveIni();
  int BackupPcFilter() const;
  void SetBackupPcFilter(int index);
  int RestorePcFilter() const;
  void SetRestorePcFilter(int index);

  bool IsExiting() const { return exiting_; }
  // Status bar, server panel and warning board from the network view.
  void NetworkViewChanged() override;
  bool HasTray() const;
  TBackupPageWidget* BackupPageWidget() const { return backup_page_; }
  TRestorePageWidget* RestorePageWidget() const { return restore_page_; }
  QLabel* StatusPanel(const char* name) const;
  TfrmExitConfirm* ExitConfirm();
  TfrmHint* Hint();

  // Paths dropped on the window go here (the backup item command of the page).
  std::function<void(const QStringList&)> DropFiles;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildToolbar();
  void BuildStatusBar();
  void BuildTray();

  QtDispatcher* dispatcher_;
  bool start_hidden_;
  TMainFormVariant variant_;
  bool exiting_ = false;
  QToolBar* toolbar_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  TBackupPageWidget* backup_page_ = nullptr;
  TRestorePageWidget* restore_page_ = nullptr;
  QMenu* help_menu_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QTimer* tmrRefreshHint_ = nullptr;
  QTimer* exit_timer_ = nullptr;
  int login_again_seen_ = 0;
  QPointer<TfrmExitConfirm> exit_confirm_;
  std::unique_ptr<core::TUpdateCheckThread> update_check_;
  QPointer<TfrmAbout> about_;
  QPointer<TfrmHint> hint_;
  std::unique_ptr<core::TStowhaven> core_;
};

// The product variant: with any word other than "Normal", the windows already made show the
// other product's name in their captions, labels and tray hint. The variant's icons would
// come from an image holder that has none in this system, so icons stay as they are.
namespace AppSplitEditionUtl {
// The two-word form of the product name, then the one-word form, each replaced by the
// other product's name in the same form, without regard to letter case.
QString ReplaceProductName(const QString& text);
// Nothing for "Normal"; run once at start-up, after every window exists.
void StartSplit(const std::string& variant);
// The same branding for one window made after StartSplit (nothing while the variant is
// "Normal").
void BrandLateWindow(QWidget* window);
}  // namespace AppSplitEditionUtl

// Creates the forms after the main window, in the fixed order (the file-compare window
// twice, the second replacing the first). Returns them in creation order. Without
// |WithAccountWindows| the login, logout, account settings and password windows are left
// out (a program that has no login).
std::vector<QPointer<QWidget>> CreateForms(bool WithAccountWindows = true);

// The settings window created by CreateForms (null before).
TfrmSetting* SettingForm();
// The main window (null before it exists).
TfrmMainForm* MainForm();

}  // namespace stow::ui
