#pragma once
// The program's windows. The main window carries the class-name role of the running copy and
// owns the core object; the others are created once each, in the fixed order, before the core
// exists. A window whose own content is not built yet is an empty window of that name.
#include <QMainWindow>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "core/update_check.h"

class QSystemTrayIcon;

namespace stow::core {
class TStowhaven;
}

namespace stow::ui {

class QtDispatcher;

// A window known by its form name ("TfrmAbout", ...).
class TNamedForm : public QWidget {
  Q_OBJECT
 public:
  explicit TNamedForm(const QString& form_name, QWidget* parent = nullptr);
};

// The settings window: loads the settings file into the settings objects and applies them.
class TfrmSetting : public TNamedForm {
  Q_OBJECT
 public:
  TfrmSetting();
  void LoadIni();
  void SetFirstApplySettings();
};

class TfrmMainForm : public QMainWindow {
  Q_OBJECT
 public:
  // |dispatcher| is released at exit so that no worker waits for this thread then.
  TfrmMainForm(QtDispatcher* dispatcher, bool start_hidden);
  ~TfrmMainForm() override;

  // Constructs the core object; called once after every form exists.
  void CreateStowhaven();
  // A later start asked for the window: show it unless the program is exiting.
  void ShowFromOtherStart();
  // The exit command: save the state, stop and free the core, quit. Runs once.
  void ExitCommand();
  // Tells the user of a newer version that the update check found; nothing else.
  void AppUpgrade(const core::UpdateCheckResult& r);

  bool IsExiting() const { return exiting_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QtDispatcher* dispatcher_;
  bool start_hidden_;
  bool exiting_ = false;
  QSystemTrayIcon* tray_ = nullptr;
  std::unique_ptr<core::TStowhaven> core_;
};

// Creates the forms after the main window, in the fixed order (the file-compare window
// twice, the second replacing the first). Returns them in creation order.
std::vector<QPointer<QWidget>> CreateForms();

// The settings window created by CreateForms (null before).
TfrmSetting* SettingForm();
// The main window (null before it exists).
TfrmMainForm* MainForm();

}  // namespace stow::ui
