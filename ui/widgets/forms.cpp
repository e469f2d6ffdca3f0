/*
 * Builds the program's main window and helper windows and ties them to the backup, restore and
 * network sides. CreateForms makes the helpers; the TfrmMainForm constructor lays out the toolbar,
 * pages and status bar and registers callbacks in shared view objects, which its destructor takes
 * back. CreateStowhaven then adds the tray icon, starts the core and picks the first window to
 * show, and ExitCommand saves and stops everything in a fixed order. The branding helpers rename
 * texts in windows that exist when StartSplit runs and in those handed to BrandLateWindow
 * afterwards.
 */
#include "ui/widgets/forms.h"

#include <QAction>
#include <QBoxLayout>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHelpEvent>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "backup/backup_item_api.h"
#include "backup/backup_log.h"
#include "backup/backup_progress_api.h"
#include "core/app_data.h"
#include "core/daily_log.h"
#include "core/hosts.h"
#include "core/ini_file.h"
#include "core/stowhaven.h"
#include "core/system_integration.h"
#include "core/update_check.h"
#include "core/web_url.h"
#include "core/xml_state.h"
#include "network/account_api.h"
#include "network/my_pc_info_api.h"
#include "network/pc_info.h"
#include "faces/backup_tree.h"
#include "ui/widgets/about.h"
#include "ui/widgets/file_manager.h"
#include "ui/widgets/account_settings.h"
#include "ui/widgets/setting_window.h"
#include "faces/backup_run_faces.h"
#include "faces/main_faces.h"
#include "faces/restore_read.h"
#include "ui/widgets/backup_hint.h"
#include "ui/widgets/backup_log_window.h"
#include "ui/widgets/backup_page.h"
#include "ui/widgets/conn_computer.h"
#include "ui/widgets/debug_window.h"
#include "ui/widgets/des_filter_dialog.h"
#include "ui/widgets/edition_not_match.h"
#include "ui/widgets/exit_watchdog.h"
#include "ui/widgets/file_compare.h"
#include "ui/widgets/main_window_dialogs.h"
#include "ui/widgets/network_images.h"
#include "ui/widgets/network_status.h"
#include "ui/widgets/network_window_asks.h"
#include "ui/widgets/speed_limit_dialog.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/join_group.h"
#include "ui/widgets/login_window.h"
#include "ui/widgets/popups.h"
#include "ui/widgets/preview_window.h"
#include "ui/widgets/restore_explorer_window.h"
#include "ui/widgets/qt_dispatcher.h"
#include "ui/widgets/decrypt_dialog.h"
#include "ui/widgets/restore_confirm_dialog.h"
#include "ui/widgets/restore_dialogs.h"
#include "ui/widgets/restore_page.h"
#include "ui/widgets/restore_pc_filter_dialog.h"
#include "ui/widgets/restore_speed_dialog.h"
#include "ui/widgets/restore_child_list.h"
#include "ui/widgets/restore_target_dialog.h"
#include "ui/widgets/window_base.h"
#include "ui/widgets/window_hooks.h"

namespace stow::ui {
namespace {

// Plain pointers that may be null: CreateForms sets this one and clears it when the window is
// destroyed, while g_main is set near the end of the main window's constructor and cleared in its
// destructor.
TfrmSetting* g_setting = nullptr;
TfrmMainForm* g_main = nullptr;

// A status-bar picture of the small network list; the index stays readable as "ImageIndex".
void SetStatusImage(QLabel* label, int32_t index) {
  label->setProperty("ImageIndex", index);
  label->setPixmap(NetworkImage(index).pixmap(16, 16));
  // A negative index means no picture. NetworkViewChanged passes -1 for the mode image while the
  // mode text is empty.
  label->setVisible(index >= 0);
}

// The backup log window of one item, filled by the backup side; failures are ignored.
void OpenBackupLog(const std::string& DesItemID, const std::string& BackupPath) {
  try {
    if (WindowHooks().ShowBackupLog) WindowHooks().ShowBackupLog(DesItemID, BackupPath);
  } catch (...) {
  }
}

}  // namespace

// The number after a tool is the index of its page in the stack; tools without one are commands
// that BuildToolbar wires by name. The names are lookup keys for ToolAction and StatusPanel, so
// renaming one here cuts its link. A variant that shows the network status needs the panels
// sbMyStatus, sbNetworkMode, sbLogin and sbCopyCount, which NetworkViewChanged uses without a
// test.
TMainFormVariant ClientMainFormVariant() {
  TMainFormVariant v;
  v.ClassName = "Stowhaven_Cloud_Client";
  v.Caption = "Stowhaven Client";
  v.Tools = {{"tbtnBackupPage", "Backup", 0}, {"tbtnRestorePage", "Restore", 1}, {"tbtnSettings", "Settings"},
             {"tbtnHelp", "Help"},           {"sbLogout", "Logout"},            {"tbtnExit", "Exit"}};
  v.Panels = {{"sbNetworkMode", "Network Mode", "LAN"},
              {"sbDownSpeed", "Network Download Speed", "0 B/S"},
              {"sbUpSpeed", "Network Upload Speed", "0 B/S"},
              {"sbMyStatus", "My Computer Status", "Not Connected"},
              {"sbLogin", "Account", ""},
              {"sbCopyCount", "Copy Quantity", ""}};
  return v;
}

namespace {
// Asks the widget under the mouse for its tool-tip again, as the pause after a move would.
void RefreshHintAtMouse() {
  const QPoint global = QCursor::pos();
  QWidget* w = QApplication::widgetAt(global);
  if (!w) return;
  QHelpEvent help(QEvent::ToolTip, w->mapFromGlobal(global), global);
  // sendEvent delivers before it returns, so the event may live on the stack. The local position
  // is needed because a widget can pick its hint by the spot under the mouse.
  QApplication::sendEvent(w, &help);
}
}  // namespace

// Builds the window and hooks it up but does not start the core; CreateStowhaven does that. The
// parameter variant is moved from, so the body must read variant_. The saved settings are loaded
// late because they switch pages and filters that have to exist, and g_main and the link follow so
// that others find a window already set up.
TfrmMainForm::TfrmMainForm(QtDispatcher* dispatcher, bool start_hidden, TMainFormVariant variant)
    : dispatcher_(dispatcher), start_hidden_(start_hidden), variant_(std::move(variant)) {
  TMainWindowState& state = MainWindowState();
  state.IsHideForm = start_hidden;
  state.IsExiting = false;
  state.IsMinimized = false;
  state.HasTray = QSystemTrayIcon::isSystemTrayAvailable();
  // The class-name role: a later start finds the running copy by this name.
  setObjectName(QString::fromStdString(variant_.ClassName));
  setWindowTitle(QString::fromStdString(variant_.Caption));
  setWindowIcon(MyIcon().AppIcon());
  resize(900, 600);
  setAcceptDrops(true);
  core::MyProductUrl::IniUrl();
  // The page models get their icons through these hooks, which are in place before the page
  // widgets are made from the models below.
  BackupPage().Hooks.IconByFilePath = [](const std::string& path) { return MyIcon().getIconByFilePath(path); };
  BackupPage().Hooks.FolderIcon = [](const std::string& path) { return MyIcon().getLocalFileIcon(path, false); };
  RestorePage().Hooks.IconByFilePath = [](const std::string& path) { return MyIcon().getIconByFilePath(path); };
  RestorePage().Hooks.IconByFileExt = [](const std::string& path) { return MyIcon().getIconByFileExt(path); };
  RestorePage().Hooks.FolderIcon = [] { return ShellIcon::kFolder; };
  BuildToolbar();
  pages_ = new QStackedWidget(this);
  pages_->setObjectName("PcMain");
  backup_page_ = new TBackupPageWidget(BackupPage(), pages_);
  backup_page_->Commands.OpenFolder = [this](const std::string& path) {
    // The callback may run after this window is gone. The QPointer is null then, and no message is
    // shown on a dead parent.
    OpenInFileManager(path, [self = QPointer<TfrmMainForm>(this)](const std::string& folder) {
      if (self) TellNoFileManager(self, folder);
    });
  };
  backup_page_->Commands.Dialogs = &MainWindowDialogs();
  backup_page_->Commands.SpeedLimit = [] {
    // The limit is read before the dialog opens and compared afterwards, so SetLimit is called
    // only for a real change: opening at 500 and accepting 500 with the same type and switch does
    // nothing.
    const bool is_limit = backup::BackupSpeedInfoReadUtil::getIsLimit();
    const int32_t type = backup::BackupSpeedInfoReadUtil::getLimitType();
    const int32_t value = backup::BackupSpeedInfoReadUtil::getLimitValue();
    TfrmBackupSpeedLimit* form = FrmBackupSpeedLimit();
    if (!form->ResetLimit(is_limit, value, type)) return;
    const int64_t new_value = form->getSpeedValue();
    if (form->getIsLimit() != is_limit || form->getSpeedType() != type || new_value != value)
      backup::BackupSpeedApi::SetLimit(form->getIsLimit(), form->getSpeedType(), static_cast<int32_t>(new_value));
  };
  DropFiles = [this](const QStringList& paths) {
    std::vector<std::string> list;
    for (const QString& p : paths) list.push_back(p.toStdString());
    TBackupPageCommands& c = backup_page_->Commands;
    if (!c.Dialogs) return;
    // DropDestinations is optional. When it is set, its list is passed by address and lives until
    // the call returns; otherwise DropBackupFiles gets no destinations. The flag tells whether the
    // backup page, index 0, is in front.
    if (c.DropDestinations) {
      const std::vector<std::string> des = c.DropDestinations();
      DropBackupFiles(list, MainPage() == 0, BackupPage(), *c.Dialogs, *c.Engine, &des);
    } else {
      DropBackupFiles(list, MainPage() == 0, BackupPage(), *c.Dialogs, *c.Engine);
    }
  };
  HintPopupView().OnChange = [this] {
    // The delay is read again on each change and set before the hints are shown, so they close by
    // the current setting.
    Hint()->CloseTimer()->setInterval(HintPopupView().getShowHintTimeMs());
    for (const TShowHintParams& p : HintPopupView().Take()) Hint()->ShowHint(p);
  };
  tmrRefreshHint_ = new QTimer(this);
  tmrRefreshHint_->setObjectName("tmrRefreshHint");
  tmrRefreshHint_->setInterval(1000);
  // The timer repeats by nature, so the handler stops it first: each OpenRefreshHint leads to one
  // refresh.
  connect(tmrRefreshHint_, &QTimer::timeout, this, [this] {
    tmrRefreshHint_->stop();
    RefreshHintAtMouse();
  });
  backup_page_->Commands.OpenRefreshHint = [this] { OpenRefreshHint(); };
  // The order of addWidget gives the page numbers: backup 0, restore 1, pages of the variant from
  // 2. Tool pages, the saved page and DropFiles all count on this order.
  pages_->addWidget(backup_page_);
  restore_page_ = new TRestorePageWidget(RestorePage(), pages_);
  restore_page_->Commands.Dialogs = &MainRestoreDialogs();
  restore_page_->Commands.OpenRefreshHint = [this] { OpenRefreshHint(); };
  // A copy made once. Later changes come through link.SetCloudName, which sets both pages.
  restore_page_->MainCloudName = backup_page_->MainCloudName;
  pages_->addWidget(restore_page_);
  if (variant_.ExtraPages)
    for (QWidget* page : variant_.ExtraPages(pages_)) pages_->addWidget(page);
  setCentralWidget(pages_);
  BuildStatusBar();
  // The speed faces of the transfer layer write this view once a second.
  MainStatusBarSpeed().SetOnChange([this] {
    // An empty speed leaves the last text in place, and a variant without these panels is skipped.
    const std::string up = MainStatusBarSpeed().getUpSpeed(), down = MainStatusBarSpeed().getDownSpeed();
    if (QLabel* l = StatusPanel("sbUpSpeed"); l && !up.empty()) l->setText(QString::fromStdString(up));
    if (QLabel* l = StatusPanel("sbDownSpeed"); l && !down.empty()) l->setText(QString::fromStdString(down));
  });
  if (variant_.HasLogin) backup_page_->Commands.CopyCount = [this] {
    bool ok = false;
    const QString text = QInputDialog::getText(this, "Input", "Copy Quantity", QLineEdit::Normal,
                                               StatusPanel("sbCopyCount")->text(), &ok);
    if (!ok) return;
    bool is_number = false;
    // Blanks around the number are allowed, so " 3 " gives 3. Text that is no whole number, such
    // as "abc" or an empty line, falls back to 2.
    int count = text.trimmed().toInt(&is_number);
    if (!is_number) count = 2;
    network::NetworkAccountApi::SetRemoteCopyCount(count);
    backup::BackupItemUserApi::BackupAllItem();
  };
  // Goes through the menu action, so the page button and the menu share one path. The action is
  // looked up at the click, in the menu that BuildToolbar made.
  backup_page_->Commands.CheckForUpdates = [this] { help_menu_->findChild<QAction*>("Upgrade1")->trigger(); };
  backup_page_->Commands.ShowLog = OpenBackupLog;
  BackupHintView().SetOnChange([] {
    TfrmBackupHint* hint = FrmBackupHint();
    hint->ShowLog = OpenBackupLog;
    for (const TBackupHintShown& h : BackupHintView().Take()) {
      if (h.IsCompleted)
        hint->ShowBackupCompleted({h.DesItemID, h.BackupPath, h.BackupTo, h.TotalBackup, h.BackupFileList});
      else
        hint->ShowBackuping(h.BackupPath, h.BackupTo);
    }
  });
  // Variants without this timer leave exit_timer_ null, and StartExitTimer then does nothing. The
  // 50 ms are only a start value, as StartExitTimer sets its own delay.
  if (variant_.HasExitTimer) {
    exit_timer_ = new QTimer(this);
    exit_timer_->setObjectName("tmrExit");
    exit_timer_->setInterval(50);
    connect(exit_timer_, &QTimer::timeout, this, [this] {
      exit_timer_->stop();
      ExitWithoutQuestion();
    });
  }
  // A face that moves the page (a restore started from the backup log) sets the state only.
  MainWindowState().OnChange = [this] {
    // The comparison also ends recursion: EnterMainPage switches the stack before it touches the
    // state, so a change reported back from there finds both pages equal.
    const int page = MainWindowState().ActivePage;
    if (page != MainPage()) EnterMainPage(page);
  };
  ShowUpdateAnswer = [this](const QString& text) { QMessageBox::information(this, "Check For Updates", text); };
  NetworkView().Observer = this;
  // Takes the present count as already seen, so only a logout or refused login from now on opens
  // the login window.
  login_again_seen_ = NetworkView().LoginAgainCount;
  LoadIni();
  g_main = this;
  TMainWindowLink& link = MainWindowLink();
  link.Window = this;
  link.SetCloudName = [this](const std::string& name) {
    if (backup_page_) backup_page_->MainCloudName = QString::fromStdString(name);
    if (restore_page_) restore_page_->MainCloudName = QString::fromStdString(name);
  };
  link.RefreshHint = [this] { OpenRefreshHint(); };
  // A good login brings up the main window. A login window closed without one ends the program
  // after half a second, provided the variant has an exit timer.
  link.LoginClosed = [this](bool is_ok) {
    if (is_ok)
      ShowMainForm();
    else
      StartExitTimer(500);
  };
}

TfrmMainForm::~TfrmMainForm() {
  update_check_.reset();  // joined before the window it answers goes
  // The pointers are taken back only if they still name this window, so one made later keeps its
  // own registration. The callbacks below capture this window or show its parts and must not
  // outlive it.
  if (g_main == this) g_main = nullptr;
  if (MainWindowLink().Window == this) MainWindowLink() = TMainWindowLink{};
  if (NetworkView().Observer == this) NetworkView().Observer = nullptr;
  HintPopupView().OnChange = nullptr;
  MainWindowState().OnChange = nullptr;
  MainStatusBarSpeed().SetOnChange(nullptr);
  BackupHintView().SetOnChange(nullptr);
  // These windows were made without a parent, so Qt does not delete them with this one. The
  // QPointer gives null for one never made or already gone, and deleting null is harmless.
  delete exit_confirm_.data();
  delete about_.data();
  delete hint_.data();
}

// Makes the tools of the variant in their order, then wires the known ones by name. A tool with a
// page becomes a checkable button of the group; one without stays a plain command. Apart from
// tbtnHelp, a named tool may be missing from a variant.
void TfrmMainForm::BuildToolbar() {
  toolbar_ = addToolBar("Main");
  toolbar_->setObjectName("tbMainForm");
  toolbar_->setMovable(false);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  auto* group = new QActionGroup(this);
  // A page without a button of its own leaves every page button up.
  group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  QAction* first_page = nullptr;
  for (const TMainFormTool& t : variant_.Tools) {
    auto* a = toolbar_->addAction(QString::fromStdString(t.Caption));
    a->setObjectName(QString::fromStdString(t.Name));
    if (t.Page < 0) continue;
    a->setCheckable(true);
    group->addAction(a);
    if (!first_page) first_page = a;
    // The page number is copied into the lambda, since the loop variable is gone when the button
    // is clicked.
    connect(a, &QAction::triggered, this, [this, page = t.Page] { EnterMainPage(page); });
  }
  // Marks the first page until LoadIni enters the saved one. The debug window opener sits on this
  // button and, if present, on the status panel.
  if (first_page) {
    first_page->setChecked(true);
    InstallDebugWindowOpener(toolbar_->widgetForAction(first_page));
  }
  auto icon = [this](const char* name, const QIcon& i) {
    if (QAction* a = ToolAction(name)) a->setIcon(i);
  };
  icon("tbtnBackupPage", MyIcon().Icon(ShellIcon::kUpLoading));
  icon("tbtnRestorePage", MyIcon().Icon(ShellIcon::kDownLoading));
  icon("tbtnSettings", style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  icon("tbtnHelp", style()->standardIcon(QStyle::SP_DialogHelpButton));
  icon("sbLogout", style()->standardIcon(QStyle::SP_DialogCancelButton));
  icon("tbtnExit", style()->standardIcon(QStyle::SP_DialogCloseButton));
  if (QAction* settings = ToolAction("tbtnSettings")) {
    // Looked up at the click: a variant with its own settings command uses that instead of the
    // shared window.
    connect(settings, &QAction::triggered, this, [this] {
      if (variant_.Settings)
        variant_.Settings();
      else
        OpenNewSettingsForm();
    });
  }
  if (QAction* exit = ToolAction("tbtnExit")) connect(exit, &QAction::triggered, this, [this] { ExitCommand(); });
  if (QAction* logout_button = ToolAction("sbLogout")) {
    connect(logout_button, &QAction::triggered, this, [this] {
      TfrmLogout* logout = LogoutForm();
      if (!logout) return;
      // The account the status bar shows: the network record may not be read yet after a start.
      std::string account = network::PcInfo ? network::PcInfo->Account.get() : std::string();
      if (account.empty()) account = NetworkView().LoginShow;
      logout->SetAccountInfo(backup_page_->MainCloudName.toStdString(), account);
      logout->show();
      logout->raise();
    });
  }

  help_menu_ = new QMenu(this);
  help_menu_->setObjectName("pmHelp");
  QAction* upgrade = help_menu_->addAction("Check For Updates");
  upgrade->setObjectName("Upgrade1");
  help_menu_->addSeparator();
  QAction* account = help_menu_->addAction("Account");
  account->setObjectName("Account1");
  account->setVisible(false);
  connect(help_menu_->addAction("Online Manual"), &QAction::triggered, this,
          [] { core::MyInternetExplorer::OpenWeb(core::MyProductUrl::OnlineManual()); });
  connect(help_menu_->addAction("Contact Us"), &QAction::triggered, this,
          [] { core::MyInternetExplorer::OpenWeb(core::MyProductUrl::ContactUs()); });
  connect(help_menu_->addAction("Home Page"), &QAction::triggered, this,
          [] { core::MyInternetExplorer::OpenWeb(core::MyProductUrl::Home()); });
  help_menu_->addSeparator();
  QAction* about = help_menu_->addAction("About");
  about->setObjectName("miAbout1");
  help_menu_->addAction("Log")->setVisible(false);
  toolbar_->findChild<QAction*>("tbtnHelp")->setMenu(help_menu_);
  // A tool button normally opens its menu only when held down; InstantPopup opens it on a plain
  // press.
  if (auto* b = qobject_cast<QToolButton*>(toolbar_->widgetForAction(toolbar_->findChild<QAction*>("tbtnHelp"))))
    b->setPopupMode(QToolButton::InstantPopup);
  connect(about, &QAction::triggered, this, [this] {
    if (!about_) {
      about_ = new TfrmAbout;
      // Made on first use, after the start-up branding ran.
      AppSplitEditionUtl::BrandLateWindow(about_);
    }
    about_->show();
    about_->raise();
  });
  connect(upgrade, &QAction::triggered, this, &TfrmMainForm::CheckForUpdates);
}

// The order matters: without an answer from the service the newer flag says nothing, so checked is
// tested first. An answer with newer false means up to date and names the running build.
QString TfrmMainForm::getUpdateAnswer(const core::UpdateCheckResult& r, const std::string& Caption) {
  if (!r.checked)
    return "Could not check for updates: the update service did not answer. Please try again later.";
  if (r.newer)
    return QString("A newer version (%1) is available at %2")
        .arg(QString::fromStdString(r.version), QString::fromStdString(core::MyProductUrl::Home()));
  return QString::fromStdString(Caption) + " " + BuildVersion() + " is up to date.";
}

void TfrmMainForm::CheckForUpdates() {
  // One check at a time: a click during a running check is ignored. A finished thread object is
  // dropped before the next is made.
  if (update_check_ && !update_check_->Finished()) return;
  update_check_.reset();
  // Only compares versions and says where the newer one is; nothing is fetched to run.
  update_check_ = std::make_unique<core::TUpdateCheckThread>([this](const core::UpdateCheckResult& r) {
    // The result comes from the checking thread, while message boxes belong to the main thread, so
    // the answer is queued there with its own copy of the result. With this window as context, Qt
    // drops a queued answer once the window is destroyed.
    QMetaObject::invokeMethod(
        this, [this, r] { if (ShowUpdateAnswer) ShowUpdateAnswer(getUpdateAnswer(r, variant_.Caption)); },
        Qt::QueuedConnection);
  });
  update_check_->Start();
}

// Makes one label per panel of the variant, named so that StatusPanel finds it. With the network
// status shown, two panels get a picture label in front, named after the panel plus "Image".
void TfrmMainForm::BuildStatusBar() {
  struct Panel {
    const char* name;
    const char* hint;
    const char* text;
  };
  QStatusBar* bar = statusBar();
  bar->setObjectName("SbMainForm");
  for (const TMainFormPanel& p : variant_.Panels) {
    const QString name = QString::fromStdString(p.Name);
    if (variant_.ShowsNetworkStatus && (name == "sbMyStatus" || name == "sbNetworkMode")) {
      auto* image = new QLabel(bar);
      image->setObjectName(name + "Image");
      bar->addPermanentWidget(image);
    }
    auto* l = new QLabel(QString::fromStdString(p.Text), bar);
    l->setObjectName(name);
    l->setToolTip(QString::fromStdString(p.Hint));
    l->setMargin(2);
    // The stretch factor 1 gives the spare width to the computer status; the other panels keep the
    // size of their text.
    bar->addPermanentWidget(l, name == "sbMyStatus" ? 1 : 0);
    if (!p.Visible) l->hide();
  }
  if (variant_.ShowsNetworkStatus) {
    // There is no mode to show before the first network report. NetworkViewChanged shows this
    // panel again once it has text, and replaces the picture set here.
    StatusPanel("sbNetworkMode")->hide();
    SetStatusImage(StatusPanel("sbMyStatusImage"), 6);
  }
  if (QLabel* status = StatusPanel("sbMyStatus")) InstallDebugWindowOpener(status);
}

QLabel* TfrmMainForm::StatusPanel(const char* name) const { return statusBar()->findChild<QLabel*>(name); }

// True only while an icon is really shown, so it is false before BuildTray and after the exit has
// hidden the icon.
bool TfrmMainForm::HasTray() const { return tray_ && tray_->isVisible(); }

// Copies the shared network view into the status bar, then passes it on to the settings and login
// windows that exist and to the backup page. A variant without the network status has no picture
// labels for it, so only the backup page is updated.
void TfrmMainForm::NetworkViewChanged() {
  const TNetworkView& v = NetworkView();
  if (!variant_.ShowsNetworkStatus) {
    backup_page_->ShowNetworkWarning(v.WarningPanel);
    backup_page_->ShowNetworkMenu(v);
    return;
  }
  StatusPanel("sbMyStatus")->setText(QString::fromStdString(v.ConnStatus));
  StatusPanel("sbNetworkMode")->setText(QString::fromStdString(v.NetworkModeShow));
  StatusPanel("sbNetworkMode")->setVisible(!v.NetworkModeShow.empty());
  SetStatusImage(StatusPanel("sbMyStatusImage"), v.ConnImage);
  SetStatusImage(StatusPanel("sbNetworkModeImage"), v.NetworkModeShow.empty() ? -1 : v.NetworkModeImage);
  StatusPanel("sbLogin")->setText(QString::fromStdString(v.LoginShow));
  // The settings windows show fields of the view too.
  if (g_setting) g_setting->NetworkViewChanged();
  if (TfrmNewSettings* account = NewSettingsForm()) account->NetworkViewChanged();
  if (TfrmLogin* login = LoginForm()) login->NetworkViewChanged();
  StatusPanel("sbCopyCount")->setText(QString::fromStdString(v.CopyCountShow));
  backup_page_->ShowServerNotConn(v);
  backup_page_->ShowNetworkWarning(v.WarningPanel);
  backup_page_->ShowNetworkMenu(v);
  // A logout or a refused login: the login window instead of this one.
  if (v.LoginAgainCount != login_again_seen_) {
    // The new count is stored before the login window opens, so another report during that time
    // does not open it again. With 2 seen and 3 reported, it opens once. During an exit the count
    // is noted but no window appears.
    login_again_seen_ = v.LoginAgainCount;
    if (!exiting_ && LoginForm()) {
      HideMainForm();
      LoginForm()->ShowLogin();
    }
  }
}

void TfrmMainForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // The user can minimise or restore the window without ShowMainForm or HideMainForm, so the
  // shared flag is also kept up to date here.
  if (event->type() == QEvent::WindowStateChange) MainWindowState().IsMinimized = isMinimized();
}

void TfrmMainForm::BuildTray() {
  // Without a tray tray_ stays null, and HideMainForm then minimises the window instead of hiding
  // it.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  tray_ = new QSystemTrayIcon(MyIcon().AppIcon(), this);
  tray_->setObjectName("tiApp");
  tray_->setToolTip(QString::fromStdString(variant_.Caption));
  auto* menu = new QMenu(this);
  menu->setObjectName("pmTrayIcon");
  menu->addAction("Restore", this, [this] { ShowFromOtherStart(); })->setObjectName("miShow1");
  menu->addSeparator();
  menu->addAction("Exit", this, [this] {
    if (!exiting_) ExitCommand();
  })->setObjectName("Exit1");
  tray_->setContextMenu(menu);
  // Single and double clicks bring the window back. Other reasons, such as a right click, are left
  // to the context menu.
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) ShowFromOtherStart();
  });
  tray_->show();
  MainWindowState().HasTray = true;
}

// Made at the first question and then kept. It has no parent, so the destructor deletes it.
TfrmExitConfirm* TfrmMainForm::ExitConfirm() {
  if (!exit_confirm_) exit_confirm_ = new TfrmExitConfirm;
  return exit_confirm_;
}

TfrmHint* TfrmMainForm::Hint() {
  if (!hint_) hint_ = new TfrmHint;
  return hint_;
}

// Starts the running part in an order that counts: the tray icon first, because hiding needs it
// and StartSplit renames its hint; then the branding; then the core. An exception from branding or
// core is swallowed, and a window is still shown.
void TfrmMainForm::CreateStowhaven() {
  BuildTray();
  try {
    AppSplitEditionUtl::StartSplit(core::ProductVariant);
  } catch (...) {
  }
  // Set before the core is made, so a result that arrives during its start already finds a
  // receiver.
  core::StowhavenSteps().ShowUpdateResult = [this](const core::UpdateCheckResult& r) { AppUpgrade(r); };
  try {
    core_ = std::make_unique<core::TStowhaven>();
  } catch (...) {
  }
  // A variant without a login counts as logged in. With a login, a missing ReadIsLogin step counts
  // as not logged in.
  const bool is_login =
      !variant_.HasLogin || (core::StowhavenSteps().ReadIsLogin && core::StowhavenSteps().ReadIsLogin());
  if (!is_login && core::StowhavenSteps().EnterLan) core::StowhavenSteps().EnterLan();
  // If there is no login window, the code goes on to the main window even without a login, so the
  // program never starts with nothing to reach it by.
  if (!is_login && LoginForm()) {
    // The main window stays out of sight until a login starts.
    MainWindowState().IsHideForm = true;
    LoginForm()->ShowLogin();
    return;
  }
  if (start_hidden_)
    HideMainForm();
  else
    ShowMainForm();
}

void TfrmMainForm::ShowMainForm() {
  // showNormal also undoes a minimised state, which plain show would keep; raise and
  // activateWindow bring a window that is already open to the front.
  showNormal();
  raise();
  activateWindow();
  MainWindowState().IsHideForm = false;
  MainWindowState().IsMinimized = false;
}

void TfrmMainForm::HideMainForm() {
  // Without a tray icon a hidden window could not be reached again: it is minimised.
  MainWindowState().HasTray = HasTray();
  if (HasTray()) {
    hide();
  } else {
    showMinimized();
    MainWindowState().IsMinimized = true;
    core::WriteLog("No system tray: the main window is minimised instead of hidden");
  }
  // Set for the minimised window as well, so the shared state treats both cases as out of sight.
  MainWindowState().IsHideForm = true;
}

bool TfrmMainForm::getIsShowHint() const { return MainWindowState().getIsShowHint(); }

void TfrmMainForm::ShowFromOtherStart() {
  // A request that comes during an exit is dropped; otherwise the closing window would appear
  // again.
  if (exiting_) return;
  ShowMainForm();
  core::WriteLog("A later start asked for the main window: it is shown");
}

// An index outside the stack becomes the default page. That covers the -1 LoadIni uses when
// nothing is saved, and a saved 3 in a program with only pages 0 to 2.
void TfrmMainForm::EnterMainPage(int MainPage) {
  if (MainPage < 0 || MainPage >= pages_->count()) MainPage = variant_.DefaultPage;
  // The page may change without a click, so the buttons are set to match. setChecked does not fire
  // triggered, so this does not call EnterMainPage again.
  for (const TMainFormTool& t : variant_.Tools)
    if (t.Page >= 0)
      if (QAction* a = ToolAction(t.Name.c_str())) a->setChecked(t.Page == MainPage);
  pages_->setCurrentIndex(MainPage);
  TMainWindowState& state = MainWindowState();
  // The state knows the two shared pages; the program's own pages count as themselves.
  if (MainPage < TMainWindowState::kPageCount) {
    state.EnterMainPage(MainPage);
  } else {
    state.ActivePage = MainPage;
    // Setting the field tells nobody, so the change has to be announced here by hand.
    state.Changed();
  }
}

int TfrmMainForm::MainPage() const { return pages_->currentIndex(); }
int TfrmMainForm::PageCount() const { return pages_->count(); }
QWidget* TfrmMainForm::Page(int index) const { return pages_->widget(index); }
// Searches the toolbar only and gives null for an unknown name; actions of the help menu, such as
// Upgrade1, are not found here.
QAction* TfrmMainForm::ToolAction(const char* name) const { return toolbar_->findChild<QAction*>(name); }

int TfrmMainForm::BackupPcFilter() const { return PcFilterUtil::getBackupPcFilter(); }

// The filter is applied to the page data first, and the widget then refreshes its view of it.
void TfrmMainForm::SetBackupPcFilter(int index) {
  PcFilterUtil::SetBackupPcFilter(index, BackupPage());
  backup_page_->RefreshPcFilter();
}

int TfrmMainForm::RestorePcFilter() const { return PcFilterUtil::getRestorePcFilter(); }

void TfrmMainForm::SetRestorePcFilter(int index) {
  PcFilterUtil::SetRestorePcFilter(index, RestorePage());
  restore_page_->RefreshPcFilter();
}

// Reads the keys that SaveIni writes; the two must keep the same section and names. The filters go
// through their setters, so the pages show the loaded choice at once.
void TfrmMainForm::LoadIni() {
  core::TIniFile ini(core::MyIniFile::getIniFilePath());
  EnterMainPage(ini.ReadInteger("frmMainForm", "PcMain", -1));
  SetBackupPcFilter(ini.ReadInteger("frmMainForm", "pmBackupPcFilter", 0));
  SetRestorePcFilter(ini.ReadInteger("frmMainForm", "pmRestorePcFilter", variant_.DefaultRestorePcFilter));
}

void TfrmMainForm::SaveIni() {
  // When writing is not confirmed, the page and filters of this run are not saved.
  if (!core::MyIniFile::ConfirmWriteIni()) return;
  core::TIniFile ini(core::MyIniFile::getIniFilePath());
  ini.WriteInteger("frmMainForm", "PcMain", MainPage());
  ini.WriteInteger("frmMainForm", "pmBackupPcFilter", BackupPcFilter());
  ini.WriteInteger("frmMainForm", "pmRestorePcFilter", RestorePcFilter());
  ini.UpdateFile();
}

// The one way out of the program: asks if the setting wants it, closes modal dialogs, hides the
// window, saves, stops the workers and quits. Later calls return at once because of exiting_.
void TfrmMainForm::ExitCommand() {
  if (exiting_) return;
  if (core::ApplicationSettingInfo && core::ApplicationSettingInfo->IsShowDialogBeforeExist) {
    if (ExitConfirm()->exec() != QDialog::Accepted) return;
  }
  // Set only after the question, so a cancelled exit leaves the program running. From here on
  // closeEvent accepts, and requests to show the window are ignored.
  exiting_ = true;
  MainWindowState().IsExiting = true;
  // Open modal dialogs would keep their own loops running under the closing window.
  for (int i = 0; i < 16 && QApplication::activeModalWidget(); ++i) {
    QWidget* w = QApplication::activeModalWidget();
    if (auto* d = qobject_cast<QDialog*>(w))
      d->reject();
    else
      w->close();
  }
  HideMainForm();
  {
    // The inner block bounds the life of the watchdog: it covers the saving and the joining of
    // threads and is gone before quit is called.
    TExitWatchdog watchdog(variant_.ExitWatchdog);
    try {
      // This first save comes before the workers stop, so the state is written even if stopping
      // them hangs or throws. An exception skips the remaining steps of the block but not the quit
      // after it.
      core::MyXmlUtil::LastSaveXml();
      SaveIni();
      // Workers waiting for this thread are released before their threads are joined.
      if (dispatcher_) dispatcher_->BeginShutdown();
      core_.reset();
      // The writer queue has drained while the core stopped: what it applied is saved too.
      core::MyXmlUtil::LastSaveXml();
      if (tray_) tray_->hide();
      core::MyProductUrl::UniniUrl();
    } catch (...) {
    }
  }
  QApplication::quit();
}

void TfrmMainForm::StartExitTimer(int ms) {
  if (!exit_timer_) return;
  // Starting a running timer begins its wait anew, so the delay of the latest call counts.
  exit_timer_->setInterval(ms);
  exit_timer_->start();
}

void TfrmMainForm::ExitWithoutQuestion() {
  if (exiting_) return;
  // Switches the question off in the shared settings, because ExitCommand reads it there.
  if (core::ApplicationSettingInfo) core::ApplicationSettingInfo->IsShowDialogBeforeExist = false;
  ExitCommand();
}

// Each call starts the second over, so a burst gives one refresh after its last call: calls at 0,
// 400 and 900 ms refresh the hint at 1900 ms.
void TfrmMainForm::OpenRefreshHint() {
  tmrRefreshHint_->stop();
  tmrRefreshHint_->start();
}

// Unlike the menu check, which also reports failure or no news, this one speaks up only for a
// newer version. It uses a tray message, or the status bar when no tray icon is shown.
void TfrmMainForm::AppUpgrade(const core::UpdateCheckResult& r) {
  if (!r.newer) return;
  const QString text = QString("A newer version (%1) is available at %2")
                           .arg(QString::fromStdString(r.version), QString::fromStdString(core::MyProductUrl::Home()));
  if (HasTray())
    tray_->showMessage(QString::fromStdString(variant_.Caption), text);
  else
    statusBar()->showMessage(text);
}

// Closing the window does not end the program: it only goes out of sight. Once an exit has begun
// the close is accepted, so that it no longer turns into a hide.
void TfrmMainForm::closeEvent(QCloseEvent* event) {
  if (exiting_) {
    event->accept();
    return;
  }
  event->ignore();
  HideMainForm();
}

void TfrmMainForm::dragEnterEvent(QDragEnterEvent* event) {
  // Only drags that carry URLs, as files do, are accepted; Qt sends no drop for a drag refused
  // here.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TfrmMainForm::dropEvent(QDropEvent* event) {
  const QStringList paths = DroppedPaths(*event->mimeData());
  // DropFiles is a replaceable member and may be empty. A drop that yields no paths is accepted
  // and starts nothing.
  if (!paths.isEmpty() && DropFiles) DropFiles(paths);
  event->acceptProposedAction();
}

namespace AppSplitEditionUtl {

// Case is ignored when matching, but the new name comes out in its own fixed spelling, so a name
// in capitals loses them. The result holds neither old name, so running it twice on one text
// changes nothing more.
QString ReplaceProductName(const QString& text) {
  QString out = text;
  out.replace("Stow Haven", "Tallow Brook", Qt::CaseInsensitive);
  out.replace("Stowhaven", "Tallowbrook", Qt::CaseInsensitive);
  return out;
}

namespace {

// The variant StartSplit applied; empty for "Normal".
std::string g_split_variant;

// Moves |w| 10 pixels to the right within its layout (or its parent without one).
void MoveRight10(QWidget* w) {
  // A window inside another is reached from both: move once.
  if (w->property("stowMovedRight").toBool()) return;
  w->setProperty("stowMovedRight", true);
  if (auto* label = qobject_cast<QLabel*>(w)) {
    // A label's text starts at its contents rectangle.
    QMargins m = label->contentsMargins();
    // Adds to the margin already there: a left margin of 4 becomes 14. The label itself stays in
    // its place in the layout.
    m.setLeft(m.left() + 10);
    label->setContentsMargins(m);
    return;
  }
  auto* box = w->parentWidget() ? qobject_cast<QBoxLayout*>(w->parentWidget()->layout()) : nullptr;
  const int at = box ? box->indexOf(w) : -1;
  // Covers a widget without a box layout around it as well as one that sits deeper in a nested
  // layout; both are simply moved.
  if (at < 0) {
    w->move(w->x() + 10, w->y());
    return;
  }
  // The index was read before the removal, so the new row takes the old place of the widget: one
  // at index 2 returns to index 2 inside a row with 10 pixels in front and a stretch behind. It
  // has to leave the box first, as a widget belongs in one layout at a time.
  box->removeWidget(w);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addSpacing(10);
  row->addWidget(w);
  row->addStretch();
  box->insertLayout(at, row);
}

// Works by object names alone, so a renamed window or label silently keeps its old text. The label
// search covers all levels below the window.
void SetBranding(QWidget* w) {
  static const char* const kCaptioned[] = {"frmAbout", "TfrmSetting", "TfrmEditonNotMatch", "Stowhaven_Cloud_Client"};
  static const char* const kLabels[] = {"lbApp", "llbApp", "lbNotAvailable", "lbOldProgram", "lbRemotePcNotConn",
                                        "plMain"};
  for (const char* name : kCaptioned)
    if (w->objectName() == name) w->setWindowTitle(ReplaceProductName(w->windowTitle()));
  for (const char* name : kLabels)
    for (QLabel* l : w->findChildren<QLabel*>(name)) l->setText(ReplaceProductName(l->text()));
  // The group join window's two links have no place in the variant.
  if (w->objectName() == "TfrmJoinGroup")
    for (const char* name : {"llbForget", "llbInformation"})
      if (QWidget* link = w->findChild<QWidget*>(name)) link->hide();
  // The tray icon is a child of the main window, so it is found only if BuildTray ran earlier, as
  // it does in CreateStowhaven.
  if (auto* tray = w->findChild<QSystemTrayIcon*>("tiApp")) tray->setToolTip(ReplaceProductName(tray->toolTip()));
  // The longer name pushes these along.
  if (w->objectName() == "frmAbout")
    if (QWidget* edition = w->findChild<QWidget*>("lbEdition")) MoveRight10(edition);
  for (QWidget* details : w->findChildren<QWidget*>("btnEditionDetails")) MoveRight10(details);
}

}  // namespace

void StartSplit(const std::string& variant) {
  // Cleared first, so that after a call with "Normal" late windows are left alone. Texts replaced
  // by an earlier call are not turned back.
  g_split_variant.clear();
  if (variant == "Normal") return;
  g_split_variant = variant;
  for (QWidget* w : QApplication::topLevelWidgets()) SetBranding(w);
}

// For windows made after StartSplit went through the open ones, such as the About window. Null is
// accepted, and without an applied variant nothing changes.
void BrandLateWindow(QWidget* window) {
  if (window && !g_split_variant.empty()) SetBranding(window);
}

}  // namespace AppSplitEditionUtl

// Makes the helper windows in the order of the list and returns a guarded pointer to each. A
// pointer turns null when its window is deleted, so callers must test each entry before use.
// WithAccountWindows false leaves out the login, logout, account settings and password windows.
std::vector<QPointer<QWidget>> CreateForms(bool WithAccountWindows) {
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
  static const char* const kAccountForms[] = {"TfrmLogin", "TfrmLogout", "TfrmNewSettings", "TfrmChangePassword"};
  for (const char* name : kForms) {
    if (!WithAccountWindows && std::any_of(std::begin(kAccountForms), std::end(kAccountForms),
                                           [name](const char* n) { return QString(n) == name; }))
      continue;
    // Gives null for a name that is not its own, and the chain below then finds the right class.
    QWidget* w = CreateAccountForm(name);
    if (w) {
      // the account settings window or its password dialog
    } else if (QString(name) == "TfrmSetting") {
      g_setting = new TfrmSetting;
      w = g_setting;
    } else if (QString(name) == "TfrmJoinGroup") {
      w = new TfrmJoinGroup;
    } else if (QString(name) == "TfrmLogin") {
      w = new TfrmLogin;
    } else if (QString(name) == "TfrmLogout") {
      w = new TfrmLogout;
    } else if (QString(name) == "TfrmSendPcFilter") {
      // Before the core starts: rows that faces add are ticked from its saved choice.
      w = FrmSendPcFilter();
    } else if (QString(name) == "TfrmRestorePcFilter") {
      // Before the core starts, like the destination filter.
      w = FrmRestorePcFilter();
    } else if (QString(name) == "TfrmSelectRestore") {
      w = FrmSelectRestore();
    } else if (QString(name) == "TfrmRestoreChildTo") {
      // The child window is taken from the restore selection form, which keeps using it, so no
      // second one is made here.
      w = FrmSelectRestore()->ChildForm();
    } else if (QString(name) == "TfrmDecrypt") {
      w = FrmDecrypt();
    } else if (QString(name) == "TfrmRestoreSpeedLimit") {
      w = FrmRestoreSpeedLimit();
    } else if (QString(name) == "TfrmUserConfirm") {
      w = FrmUserConfirm();
    } else if (QString(name) == "TfrmBackupHint") {
      w = FrmBackupHint();
    } else if (QString(name) == "TfrmConnComputer") {
      w = CreateConnComputer();
      InstallNetworkWindowAsks();
    } else if (QString(name) == "TfrmNeworkStatus") {
      w = new TfrmNeworkStatus;
    } else if (QString(name) == "TfrmEditonNotMatch") {
      w = new TfrmEditonNotMatch;
    } else if (QString(name) == "TfrmBackupLog") {
      w = new TBackupLogWindow;
    } else if (QString(name) == "TfrmDebug") {
      w = new TfrmDebug;
    } else if (QString(name) == "TfrmFileCompare") {
      auto* compare = new TfrmFileCompare;
      // Drops the program's own name, which comes first, and keeps only the real arguments.
      compare->CommandLine = QCoreApplication::arguments().mid(1);
      w = compare;
    } else if (QString(name) == "TfrmRestoreExplorer") {
      w = new TfrmRestoreExplorer;
    } else if (QString(name) == "TfrmPreView") {
      auto* preview = new TfrmPreView;
      // The backup log window stands beside it too and learns of the close through its hook.
      QObject::connect(preview, &TfrmPreView::PreviewClosed, [] {
        // The hook is looked up when the signal fires, so it may be set after this point or stay
        // unset.
        if (WindowHooks().PreviewClosed) WindowHooks().PreviewClosed();
      });
      w = preview;
    } else {
      // Names without a branch of their own get a plain window that carries the name.
      w = new TNamedForm(name);
    }
    // Closing one of these windows must not make Qt end the program while the main window is
    // hidden in the tray.
    w->setAttribute(Qt::WA_QuitOnClose, false);
    if (QString(name) == "TfrmFileCompare") {
      // Created twice into one reference: the second replaces the first.
      delete file_compare;
      // On the first pass the pointer was null and the delete did nothing. On the second the
      // earlier window goes, and its entry in the list turns null.
      file_compare = w;
    }
    forms.emplace_back(w);
  }
  if (g_setting) {
    // NetworkViewChanged tests this plain pointer on each report, so it has to become null as soon
    // as the window is gone.
    QObject::connect(g_setting, &QObject::destroyed, [] { g_setting = nullptr; });
    InstallSettingWindowHooks(g_setting);
  }
  return forms;
}

// Null before CreateForms has made the settings window and after it is destroyed; callers have to
// test it.
TfrmSetting* SettingForm() { return g_setting; }
TfrmMainForm* MainForm() { return g_main; }

}  // namespace stow::ui
