#include "ui/widgets/forms.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/daily_log.h"
#include "core/stowhaven.h"
#include "core/system_integration.h"
#include "core/update_check.h"
#include "core/web_url.h"
#include "core/xml_state.h"
#include "ui/widgets/qt_dispatcher.h"

namespace stow::ui {
namespace {

TfrmSetting* g_setting = nullptr;
TfrmMainForm* g_main = nullptr;

// How long the exit may take before the process is ended regardless.
constexpr auto kExitWatchdog = std::chrono::seconds(5);

void StartExitWatchdog() {
  std::thread([] {
    std::this_thread::sleep_for(kExitWatchdog);
    core::WriteLog("Exit did not finish within 5 seconds; ending the process");
    std::_Exit(0);
  }).detach();
}

}  // namespace

TNamedForm::TNamedForm(const QString& form_name, QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(form_name);
  setWindowTitle(form_name);
}

TfrmSetting::TfrmSetting() : TNamedForm("TfrmSetting") {}

void TfrmSetting::LoadIni() { core::SettingInfoIni::Load(); }

void TfrmSetting::SetFirstApplySettings() { core::SettingInfoIni::ApplyFirst(); }

TfrmMainForm::TfrmMainForm(QtDispatcher* dispatcher, bool start_hidden)
    : dispatcher_(dispatcher), start_hidden_(start_hidden) {
  // The class-name role: a later start finds the running copy by this name.
  setObjectName("Stowhaven_Cloud_Client");
  setWindowTitle("Stowhaven Cloud");
  resize(900, 600);
  auto* label = new QLabel("Stowhaven Cloud", this);
  label->setAlignment(Qt::AlignCenter);
  setCentralWidget(label);
  statusBar()->hide();
  core::MyProductUrl::IniUrl();
  g_main = this;
}

TfrmMainForm::~TfrmMainForm() {
  if (g_main == this) g_main = nullptr;
}

void TfrmMainForm::CreateStowhaven() {
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_DriveNetIcon), this);
    tray_->setToolTip("Stowhaven Cloud");
    auto* menu = new QMenu(this);
    menu->addAction("Show", this, [this] { ShowFromOtherStart(); });
    menu->addAction("Exit", this, [this] { ExitCommand(); });
    tray_->setContextMenu(menu);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
      if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) ShowFromOtherStart();
    });
    tray_->show();
  }
  core::StowhavenSteps().ShowUpdateResult = [this](const core::UpdateCheckResult& r) { AppUpgrade(r); };
  try {
    core_ = std::make_unique<core::TStowhaven>();
  } catch (...) {
  }
  if (core::StowhavenSteps().ReadIsLogin && core::StowhavenSteps().ReadIsLogin()) {
    statusBar()->show();
  } else if (core::StowhavenSteps().EnterLan) {
    core::StowhavenSteps().EnterLan();
  }
  if (!start_hidden_) show();
}

void TfrmMainForm::ShowFromOtherStart() {
  if (exiting_) return;
  showNormal();
  raise();
  activateWindow();
}

void TfrmMainForm::ExitCommand() {
  if (exiting_) return;
  exiting_ = true;
  StartExitWatchdog();
  core::MyXmlUtil::LastSaveXml();
  // Workers waiting for this thread are released before their threads are joined.
  if (dispatcher_) dispatcher_->BeginShutdown();
  core_.reset();
  // The writer queue has drained while the core stopped: what it applied is saved too.
  core::MyXmlUtil::LastSaveXml();
  if (tray_) tray_->hide();
  core::MyProductUrl::UniniUrl();
  QApplication::quit();
}

void TfrmMainForm::AppUpgrade(const core::UpdateCheckResult& r) {
  if (!r.newer) return;
  QString text = QString("A newer version (%1) is available.").arg(QString::fromStdString(r.version));
  if (tray_ && tray_->isVisible())
    tray_->showMessage("Stowhaven Cloud", text);
  else
    statusBar()->showMessage(text);
}

void TfrmMainForm::closeEvent(QCloseEvent* event) {
  if (!exiting_ && tray_ && tray_->isVisible()) {
    // The tray keeps the program running; Exit in its menu ends it.
    hide();
    event->ignore();
    return;
  }
  if (!exiting_) {
    event->ignore();
    QTimer::singleShot(0, this, [this] { ExitCommand(); });
    return;
  }
  event->accept();
}

std::vector<QPointer<QWidget>> CreateForms() {
  static const char* const kForms[] = {
      "TfrmAbout", "TfrmBackupLog", "TfrmSetting", "TfrmJoinGroup", "TfrmConnComputer", "TfrmExitConfirm",
      "TfrmDebug", "TfrmFileSelect", "TFrmEnterMask", "TfrmSpaceLimit", "TfrmSelectBackupItem",
      "TfrmSelectRestore", "TfrmRestoreExplorer", "TfrmNeworkStatus", "TfrmDecrypt", "TfrmBackupDelete",
      "TfrmBackupSpeedLimit", "TfrmRestoreSpeedLimit", "TfrmHint", "TfrmSendPcFilter", "TfrmRestorePcFilter",
      "TfrmRestoreChildTo", "TfrmUserConfirm", "TfrmEditonNotMatch", "TfrmPreView", "TfrmBackupHint",
      "TfrmFileCompare", "TfrmFileCompare", "TfrmAppSplitEdition", "TfrmLogin", "TfrmLogout",
      "TfrmNewSettings", "TfrmChangePassword"};
  std::vector<QPointer<QWidget>> forms;
  QWidget* file_compare = nullptr;
  for (const char* name : kForms) {
    QWidget* w;
    if (QString(name) == "TfrmSetting") {
      g_setting = new TfrmSetting;
      w = g_setting;
    } else {
      w = new TNamedForm(name);
    }
    w->setAttribute(Qt::WA_QuitOnClose, false);
    if (QString(name) == "TfrmFileCompare") {
      // Created twice into one reference: the second replaces the first.
      delete file_compare;
      file_compare = w;
    }
    forms.emplace_back(w);
  }
  return forms;
}

TfrmSetting* SettingForm() { return g_setting; }
TfrmMainForm* MainForm() { return g_main; }

}  // namespace stow::ui
