/*
 * Lets the user pick a cloud server and log in or sign up there; a second small dialog confirms a
 * logout. Both pages share one server menu, and the chosen server lives in the server buttons: the
 * text is the cloud name, the tooltip the address, and the click handlers read them back. Slow
 * calls run on worker threads that queue their results to the main thread, while the network layer
 * reaches the menu through hooks. A completed sign-up fills the login page and presses its button.
 * Closing stops a running sign-up and reports whether a login was made.
 */
#include "ui/widgets/login_window.h"

#include <QCloseEvent>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "core/app_data.h"
#include "core/daily_log.h"
#include "core/hosts.h"
#include "core/ini_file.h"
#include "core/main_thread.h"
#include "core/settings.h"
#include "core/shared_helpers.h"
#include "core/system_integration.h"
#include "network/account_api.h"
#include "network/my_pc_info_api.h"
#include "network/network_status_api.h"
#include "network/relay_client.h"
#include "network/tcp_conn.h"
#include "faces/network_view.h"
#include "ui/widgets/window_base.h"

namespace stow::ui {
namespace {

TfrmLogin* g_login = nullptr;
TfrmLogout* g_logout = nullptr;

// The selected cloud, read by the relay client's search for a lost server.
std::mutex g_cloud_mu;
// A copy of the selected name that other threads may read under g_cloud_mu, since the button that
// shows it belongs to the main thread. ShowIpButton keeps both in step.
std::string g_cloud_name;

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

TLoginServerList& ServerList() { return NetworkView().LoginServerList; }

QLineEdit* MakeEdit(QWidget* parent, const char* name, bool password) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  if (password) e->setEchoMode(QLineEdit::Password);
  return e;
}

QPushButton* MakeLink(QWidget* parent, const char* name, const char* text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setFlat(true);
  b->setAutoDefault(false);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

QToolButton* MakeServerButton(QWidget* parent, const char* name, QMenu* menu) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setMenu(menu);
  b->setPopupMode(QToolButton::InstantPopup);
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  b->setMinimumWidth(220);
  return b;
}

}  // namespace

// Default wiring to the network layer. The functions are members of Facades, so each can be
// replaced or left empty; the code that uses them tests for that before a call.
TLoginFacades RealLoginFacades() {
  TLoginFacades f;
  f.AddAccount = [](const std::string& host, const std::string& account) {
    network::NetworkAccountApi::AddAccount(host, account);
  };
  f.SetAccountInfo = [](const std::string& account, const std::string& password, const std::string& server_ip) {
    network::MyPcInfoApi::SetAccountInfo(account, password, "", server_ip);
  };
  f.EnterConnToPc = [](const std::string& host, const std::string& port) {
    network::NetworkModeApi::EnterConnToPc(host, port);
  };
  f.Signup = [](const std::string& host, const std::string& port, const std::string& account,
                const std::string& password) { return network::AccountSignupApi::Signup(host, port, account, password); };
  f.ReadCloudName = [](const std::string& host, const std::string& port) {
    std::string ip = host;
    // A host name is resolved first and an IP address is used as it is. When the lookup fails the
    // name comes back empty, which AskCloudName treats as no answer.
    if (!core::MyParseHost::IsIpStr(host) && !core::MyParseHost::HostToIP(host, ip)) return std::string();
    return network::MyTcpUtil::ReadCloudName(ip, port);
  };
  f.SetMainCloudName = [](const std::string& name) {
    if (MainWindowLink().SetCloudName) MainWindowLink().SetCloudName(name);
  };
  f.Closed = [](bool is_ok) {
    if (MainWindowLink().LoginClosed) MainWindowLink().LoginClosed(is_ok);
  };
  return f;
}

// Builds both pages, installs the hooks and restores the stored servers, in that order:
// ShowIpButton and AddIpToFace write to the buttons and the menu, so these must exist first.
TfrmLogin::TfrmLogin(QWidget* parent) : QDialog(parent) {
  setObjectName("TfrmLogin");
  setAttribute(Qt::WA_QuitOnClose, false);
  Warn = [this](const std::string& text) { QMessageBox::warning(this, "Warning", Q(text)); };
  Inform = [this](const std::string& text) { QMessageBox::information(this, "Information", Q(text)); };
  ConfirmExit = [this] {
    return QMessageBox::question(this, "Confirm", "Are you sure to exit?", QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  };
  InputAddress = [this](std::string& text) {
    bool ok = false;
    text = S(QInputDialog::getText(this, "Input", "IP or Domain", QLineEdit::Normal, QString(), &ok));
    return ok;
  };

  server_menu_ = new QMenu(this);
  server_menu_->setObjectName("pmServer");
  server_menu_->setToolTipsVisible(true);

  pages_ = new QStackedWidget(this);
  pages_->setObjectName("PcMain");

  auto* login = new QWidget(pages_);
  login->setObjectName("tsLogin");
  login->setWindowTitle("Log In Account");
  login_server_ = MakeServerButton(login, "tbtnLogin", server_menu_);
  login_account_ = MakeEdit(login, "edtLoginAccount", false);
  login_password_ = MakeEdit(login, "edtLoginPassword", true);
  login_button_ = new QPushButton("Log In", login);
  login_button_->setObjectName("btnLogin");
  QPushButton* to_signup = MakeLink(login, "lkSignup", "Sign Up");
  {
    auto* form = new QFormLayout;
    form->addRow("Cloud Server", login_server_);
    form->addRow("Account Name", login_account_);
    form->addRow("Account Password", login_password_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(to_signup);
    buttons->addStretch();
    buttons->addWidget(login_button_);
    auto* v = new QVBoxLayout(login);
    v->addLayout(form);
    v->addLayout(buttons);
  }

  auto* signup = new QWidget(pages_);
  signup->setObjectName("tsSingup");
  signup->setWindowTitle("Sign Up Account");
  signup_server_ = MakeServerButton(signup, "tbtnSignup", server_menu_);
  signup_account_ = MakeEdit(signup, "edtSignupAccount", false);
  signup_password_ = MakeEdit(signup, "edtSignupPassword", true);
  signup_password2_ = MakeEdit(signup, "edtSignupPassword2", true);
  signup_button_ = new QPushButton("Sign up", signup);
  signup_button_->setObjectName("btnSignup");
  QPushButton* to_login = MakeLink(signup, "lkLogin", "Log In");
  // The button is greyed while the server works on the account: say why.
  signup_waiting_ = new QLabel(kSignupWaitingText, signup);
  signup_waiting_->setObjectName("lbSignupWaiting");
  signup_waiting_->setWordWrap(true);
  signup_waiting_->hide();
  {
    auto* form = new QFormLayout;
    form->addRow("Cloud Server", signup_server_);
    form->addRow("Account Name", signup_account_);
    form->addRow("Account Password", signup_password_);
    form->addRow("Retype Password", signup_password2_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(to_login);
    buttons->addStretch();
    buttons->addWidget(signup_button_);
    auto* v = new QVBoxLayout(signup);
    v->addLayout(form);
    v->addWidget(signup_waiting_);
    v->addLayout(buttons);
  }
  pages_->addWidget(login);
  pages_->addWidget(signup);
  (new QVBoxLayout(this))->addWidget(pages_);

  // Enter moves on to the next control; no button is pressed by it.
  for (QPushButton* b : {login_button_, signup_button_}) b->setAutoDefault(false);
  for (QLineEdit* e : {login_account_, login_password_, signup_account_, signup_password_, signup_password2_})
    connect(e, &QLineEdit::returnPressed, this, [this] { focusNextChild(); });
  connect(login_button_, &QPushButton::clicked, this, [this] { LoginClick(); });
  connect(signup_button_, &QPushButton::clicked, this, [this] { SignupClick(); });
  connect(to_signup, &QPushButton::clicked, this, [this] { SetPage(1); });
  connect(to_login, &QPushButton::clicked, this, [this] { SetPage(0); });
  connect(server_menu_, &QMenu::aboutToShow, this, [this] { RefreshServerMenu(); });

  // The network layer reaches the server menu through these, from any thread.
  network::LoginServerListHooks hooks;
  hooks.ReadIpList = [] {
    std::vector<std::string> list;
    // The lambda fills a local by reference, so this depends on Invoke returning after the lambda
    // has run. g_login is tested inside it, on the main thread, and not on the calling one.
    core::Dispatcher()->Invoke([&] {
      if (g_login) list = g_login->ReadIpList();
    });
    return list;
  };
  hooks.AddIpToFace = [](const std::string& ip, const std::string& name, bool is_auto) {
    core::Dispatcher()->Invoke([&] {
      if (g_login) g_login->AddIpToFace(ip, name, is_auto);
    });
  };
  hooks.RemoveIpFromFace = [](const std::string& ip) {
    core::Dispatcher()->Invoke([&] {
      if (g_login) g_login->RemoveIpFromFace(ip);
    });
  };
  hooks.RemoveInputIpFromFace = [](const std::string& ip) {
    core::Dispatcher()->Invoke([&] {
      if (g_login) g_login->RemoveInputIpFromFace(ip);
    });
  };
  network::SetLoginServerListHooks(hooks);
  // The present hooks are read first and written back with one field changed, so the other relay
  // hooks stay as they were. The new function reads globals and no window, so it can outlive this
  // dialog.
  network::RelayClientHooks relay = network::GetRelayClientHooks();
  relay.ReadLoginCloudName = [] {
    std::lock_guard<std::mutex> lock(g_cloud_mu);
    return g_cloud_name;
  };
  network::SetRelayClientHooks(relay);
  g_login = this;

  // The menu starts empty; the stored typed-in addresses come back without a name, then the stored server is
  // selected whether or not the menu lists it.
  ServerList() = TLoginServerList();
  // loaded_ keeps what was read, and SaveIni compares with it. The buttons are still blank here,
  // so the two texts handed in are empty.
  const TLoginSection stored = loaded_ = ReadLoginSection(core::TIniFile(core::MyIniFile::getIniFilePath()),
                                                S(login_server_->text()), S(login_server_->toolTip()));
  for (const std::string& ip : stored.IpList)
    if (ip_list_.Add(ip)) AddIpToFace(ip, "", false);
  ShowIpButton(stored.Ip, stored.CloudName);
  // The cloud of the last login salts the proofs of its security id until another is chosen
  // by a login or a sign-up (not by a mere look at the menu).
  core::SetProofCloudName(stored.CloudName);
  // A start that logs in with the stored account names the stored cloud in the captions.
  if (!stored.CloudName.empty() && Facades.SetMainCloudName) Facades.SetMainCloudName(stored.CloudName);
  SetPage(0);
}

// The order matters: the hooks go first so that no new request finds the window, then the workers
// are stopped and joined while the members they use still exist, and last the settings are saved
// from buttons that are still alive. Results the workers queued are dropped with this object,
// their receiver.
TfrmLogin::~TfrmLogin() {
  if (g_login == this) {
    network::SetLoginServerListHooks({});
    g_login = nullptr;
  }
  // A sign-up still waiting for its server must not hold the exit.
  signup_stop_.Raise();
  if (signup_thread_.joinable()) signup_thread_.join();
  name_stop_.Raise();
  for (std::thread& t : name_threads_) t.join();
  SaveIni();
}

// Called from the destructor, from which an escaping exception would end the program; hence the
// catch that writes a log line instead.
void TfrmLogin::SaveIni() {
  // Only addresses and cloud names go into the file; a failed write must not stop the exit.
  try {
    const TLoginSection now{S(login_server_->text()), S(login_server_->toolTip()), ip_list_.Items()};
    if (now == loaded_) return;
    core::TIniFile ini(core::MyIniFile::getIniFilePath());
    WriteLoginSection(ini, now);
    if (!ini.UpdateFile()) {
      core::WriteLog("The login window's settings could not be written to " + ini.FileName());
      return;
    }
    // Set after a successful write, so a failed save is tried again at the next call and an
    // unchanged section is not rewritten.
    loaded_ = now;
  } catch (const std::exception& e) {
    core::WriteLog(std::string("The login window's settings could not be written: ") + e.what());
  }
}

void TfrmLogin::SetPage(int index) {
  pages_->setCurrentIndex(index);
  setWindowTitle(index == 0 ? "Stowhaven - Login" : "Stowhaven - Signup");
}

void TfrmLogin::NetworkViewChanged() {
  const TNetworkView& v = NetworkView();
  // A change of this number, not of the text, marks a newly set account. What the user typed stays
  // until then, and the same account set again still replaces it.
  if (v.LoginAccountSets == account_sets_seen_) return;
  account_sets_seen_ = v.LoginAccountSets;
  login_account_->setText(Q(v.LoginAccount));
}

void TfrmLogin::ShowLogin() {
  NetworkViewChanged();
  SetPage(0);
  // Cleared at each showing, because done reports this value: a login made earlier must not count
  // for a window that is now closed without one.
  is_ok_ = false;
  show();
  raise();
  activateWindow();
}

std::string TfrmLogin::SelectedCloudName() const {
  std::lock_guard<std::mutex> lock(g_cloud_mu);
  return g_cloud_name;
}

void TfrmLogin::AddIpToFace(const std::string& IpStr, const std::string& CloudName, bool IsAuto) {
  TLoginServerList& list = ServerList();
  // Taken before the list is changed, as the list itself may select the new server. With both
  // fields empty, a new entry "Home" that the list selects goes through ShowIpButton; with a
  // server already chosen, the same call just rebuilds the menu.
  const bool was_selected = !list.ButtonIp.empty() || !list.ButtonName.empty();
  list.AddIpToFace(IpStr, CloudName, IsAuto);
  // A first named server goes onto both buttons.
  if (!was_selected && !list.ButtonName.empty())
    ShowIpButton(list.ButtonIp, list.ButtonName);
  else
    RefreshServerMenu();
}

void TfrmLogin::RemoveIpFromFace(const std::string& IpStr) {
  ServerList().RemoveIpFromFace(IpStr);
  RefreshServerMenu();
}

void TfrmLogin::RemoveInputIpFromFace(const std::string& IpStr) {
  ServerList().RemoveInputIpFromFace(IpStr);
  RefreshServerMenu();
}

// Brings the shared list, both buttons and the copy for other threads to the same server.
// LoginClick and SignupClick read the server back from the buttons, so a selection has to be made
// here and not in the list alone.
void TfrmLogin::ShowIpButton(const std::string& IpStr, const std::string& CloudName) {
  ServerList().ButtonIp = IpStr;
  ServerList().ButtonName = CloudName;
  for (QToolButton* b : {login_server_, signup_server_}) {
    b->setText(Q(CloudName));
    b->setToolTip(Q(IpStr));
  }
  {
    std::lock_guard<std::mutex> lock(g_cloud_mu);
    g_cloud_name = CloudName;
  }
  RefreshServerMenu();
}

void TfrmLogin::RefreshServerMenu() {
  server_menu_->clear();
  const TLoginServerList& list = ServerList();
  const QString selected = login_server_->text();
  // Entries that are automatic and enabled are expected first; the first other entry closes that
  // group with a separator. With two such servers and one typed in, the menu reads server, server,
  // line, typed one, line, add item.
  bool in_first = true;
  auto add_separator = [this] { server_menu_->addSeparator(); };
  for (const TLoginServerEntry& e : list.Entries) {
    const bool found = e.IsAuto && e.Enabled;
    if (in_first && !found) {
      add_separator();
      in_first = false;
    }
    QAction* a = server_menu_->addAction(Q(e.Caption));
    a->setToolTip(Q(e.Hint));
    a->setEnabled(e.Enabled);
    a->setCheckable(true);
    const bool is_selected = Q(e.Caption) == selected;
    a->setChecked(is_selected);
    QFont font = a->font();
    font.setBold(is_selected);
    a->setFont(font);
    const std::string ip = e.Hint, name = e.Caption;
    connect(a, &QAction::triggered, this, [this, ip, name] { ShowIpButton(ip, name); });
  }
  if (in_first) add_separator();
  add_separator();
  QAction* add = server_menu_->addAction("Add Cloud Server Address");
  add->setObjectName("miAddServer");
  connect(add, &QAction::triggered, this, [this] { AddServerClick(); });
}

void TfrmLogin::AddServerClick() {
  std::string text;
  if (!InputAddress || !InputAddress(text) || text.empty()) return;
  if (!ip_list_.Add(text)) return;
  // Listed at once without a name, so that the address appears while AskCloudName is still waiting
  // for the server.
  AddIpToFace(text, "", false);
  AskCloudName(text);
}

// Asks on a thread of its own, since the lookup and the connection can block. The threads are kept
// until the destructor joins them, and several questions may run at once.
void TfrmLogin::AskCloudName(const std::string& Address) {
  const THostPort hp = SplitServerAddress(Address, std::to_string(core::Settings().server_port));
  auto read = Facades.ReadCloudName;
  name_threads_.emplace_back([this, read, hp, Address] {
    core::TCancelScope scope(&name_stop_);
    const std::string name = read ? read(hp.Host, hp.Port) : std::string();
    QMetaObject::invokeMethod(
        this,
        [this, name, Address] {
          // Without a name the unnamed entry stays as it is. With one, the entry is removed and
          // added again under its name, and then selected.
          if (!name.empty()) {
            RemoveIpFromFace(Address);
            AddIpToFace(Address, name, false);
            ShowIpButton(Address, name);
          }
          emit CloudNameAsked();
        },
        Qt::QueuedConnection);
  });
}

// Hands the input to the network layer and closes; whether the server takes the account is not
// known here. The account calls come before EnterConnToPc, so the connection is entered with the
// new account already in place.
void TfrmLogin::LoginClick() {
  const std::string account = S(login_account_->text());
  const std::string password = S(login_password_->text());
  if (const std::string warning = LoginInputWarning(account, password); !warning.empty()) {
    if (Warn) Warn(warning);
    return;
  }
  const std::string address = S(login_server_->toolTip());
  // Set before the connection is entered, as the proof made for that login depends on the cloud
  // name.
  core::SetProofCloudName(S(login_server_->text()));
  if (Facades.SetMainCloudName) Facades.SetMainCloudName(S(login_server_->text()));
  const THostPort hp = SplitServerAddress(address, std::to_string(core::Settings().server_port));
  if (Facades.AddAccount) Facades.AddAccount(hp.Host, account);
  if (Facades.SetAccountInfo) Facades.SetAccountInfo(account, password, hp.Host);
  if (Facades.EnterConnToPc) Facades.EnterConnToPc(hp.Host, hp.Port);
  // Must come before accept, which runs done at once, and done passes is_ok_ on.
  is_ok_ = true;
  accept();
}

void TfrmLogin::SignupClick() {
  if (IsSigningUp()) return;
  const std::string account = S(signup_account_->text());
  const std::string password = S(signup_password_->text());
  if (const std::string warning = SignupInputWarning(account, password, S(signup_password2_->text()));
      !warning.empty()) {
    if (Warn) Warn(warning);
    return;
  }
  // The previous worker has queued its result by now and ends soon. Joining it first is required,
  // because assigning to a joinable std::thread terminates the program.
  if (signup_thread_.joinable()) signup_thread_.join();
  // A close during an earlier sign-up leaves the signal raised; unless it is lowered,
  // OnSignupResult would ignore this sign-up's result as stopped.
  signup_stop_.Reset();
  const THostPort hp = SplitServerAddress(core::MyServerUtil::getIp(S(signup_server_->toolTip())), "");
  core::SetProofCloudName(S(signup_server_->text()));
  // The flag, the button and the waiting text are set back at the top of OnSignupResult, for a
  // stopped sign-up too.
  signing_up_ = true;
  signup_button_->setEnabled(false);
  ShowWhole(signup_waiting_);
  // Copied here on the main thread, as are the account, the password and the address: the worker
  // reads neither widgets nor Facades.
  auto signup = Facades.Signup;
  // The answer may take minutes from a busy server: the window stays responsive, and its
  // close stops the sign-up.
  const std::string address = S(signup_server_->toolTip());
  signup_thread_ = std::thread([this, signup, hp, address, account, password] {
    core::TCancelScope scope(&signup_stop_);
    const network::TSignupAnswer result = signup ? signup(hp.Host, hp.Port, account, password)
                                                 : network::TSignupAnswer{network::TSignupResult::kCannotConnect};
    QMetaObject::invokeMethod(
        this,
        [this, result, address, account, password] {
          // Comes before OnSignupResult, which may press the login button: LoginClick takes the
          // cloud name from the server button's text, so the name has to be there already.
          TakeSignupCloudName(address, result.CloudName);
          OnSignupResult(result, account, password);
        },
        Qt::QueuedConnection);
  });
}

// Gives the text for an outcome, or an empty string for those that need no warning: completed,
// existing with the same password, and stopped. OnSignupResult deals with these three before it
// asks. The switch has no default, so compilers can warn when a new outcome is added.
std::string SignupWarning(const network::TSignupAnswer& Answer) {
  using network::TSignupResult;
  switch (Answer.Result) {
    case TSignupResult::kCannotConnect: return "Cannot Connect to server";
    case TSignupResult::kExist: return "Account Name is exist";
    case TSignupResult::kNotProven:
      return "The server takes sign-ups only from computers of its cloud. Set the cloud's Network Security ID "
             "Number in Settings, then sign up again.";
    case TSignupResult::kTooMany: {
      // At least one minute is named, even when the answer holds 0 or less. A WaitMinutes of 0
      // reads "1 minute." and 5 reads "5 minutes."
      const int32_t n = std::max(1, Answer.WaitMinutes);
      return "The server has taken too many sign-ups lately. Please try again in " + std::to_string(n) +
             (n == 1 ? " minute." : " minutes.");
    }
    case TSignupResult::kInvalidName: return "This Account Name cannot be used. Please choose another one.";
    case TSignupResult::kFailed: return "The server could not create the account. Please try again later.";
    case TSignupResult::kIdNotMatched:
      return "Your Network Security ID Number and the server's are not matched. Set the cloud's Network Security ID "
             "Number in Settings, then sign up again.";
    case TSignupResult::kProofFailed:
      return "Your Network Security ID Number could not be proved to the server. Please try again.";
    case TSignupResult::kNoAnswer:
      return "The server did not answer, and whether the account was created could not be found out. Please log "
             "in with it, or sign up again later.";
    case TSignupResult::kNoCloudName:
      return "The server did not tell its cloud name, which your Network Security ID Number is proved with. "
             "Please try again.";
    case TSignupResult::kKeyDeclined:
      return "The server's key has changed and was not accepted. Nothing was sent, and no account was created.";
    case TSignupResult::kFirstKeyDeclined:
      return "The key of the server, which this computer has not met before, was not accepted. Nothing was sent, "
             "and no account was created.";
    case TSignupResult::kNotAServer:
      return "This computer knows the computer at that address, but not as a server of the cloud. Nothing was "
             "sent, and no account was created.";
    case TSignupResult::kCompleted:
    case TSignupResult::kExistSamePassword:
    case TSignupResult::kStopped: break;
  }
  return "";
}

// A server chosen without its cloud name (no broadcast told it) is named by what the sign-up
// learned from it, so that the login that follows proves for that cloud too.
void TfrmLogin::TakeSignupCloudName(const std::string& Address, const std::string& CloudName) {
  // Leaves an existing name alone, and does nothing when another server was picked while the
  // sign-up ran: the address on the button must still be the one signed up at.
  if (CloudName.empty() || !login_server_->text().isEmpty() || S(login_server_->toolTip()) != Address) return;
  ShowIpButton(Address, CloudName);
}

void TfrmLogin::OnSignupResult(network::TSignupAnswer answer, const std::string& account,
                               const std::string& password) {
  signing_up_ = false;
  signup_button_->setEnabled(true);
  signup_waiting_->hide();
  // Stopped by the window's close: whatever came, nothing is told and nobody logs in.
  if (signup_stop_.IsRaised() || answer.Result == network::TSignupResult::kStopped) {
    emit SignupFinished();
    return;
  }
  if (answer.Result == network::TSignupResult::kExistSamePassword) {
    if (Inform) Inform(kSignupExistText);
    // Nothing was made: the account is there to log in with.
    login_account_->setText(Q(account));
    login_password_->setText(Q(password));
    SetPage(0);
    emit SignupFinished();
    return;
  }
  if (answer.Result == network::TSignupResult::kCompleted) {
    if (Inform) Inform("Signup is completed");
    // Logs in at once with the new account on the selected server.
    login_account_->setText(Q(account));
    login_password_->setText(Q(password));
    emit SignupFinished();
    login_button_->click();
    return;
  }
  if (const std::string warning = SignupWarning(answer); !warning.empty() && Warn) Warn(warning);
  emit SignupFinished();
}

void TfrmLogin::keyPressEvent(QKeyEvent* event) {
  // The return below keeps the key from QDialog, which would close the window on Escape without
  // asking. When no ConfirmExit is set, Escape closes at once.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Without a login, closing this window ends the program: a stray key must not do that.
    if (!ConfirmExit || ConfirmExit()) reject();
    return;
  }
  QDialog::keyPressEvent(event);
}

// accept and reject both end here, and so does closing the window by its frame, which QDialog
// turns into a reject. The stop is raised first, so that a late sign-up result stays silent;
// Closed is told last, when the window is already hidden, and gets true when LoginClick led here.
void TfrmLogin::done(int r) {
  if (IsSigningUp()) signup_stop_.Raise();
  QDialog::done(r);
  if (Facades.Closed) Facades.Closed(is_ok_);
}

TfrmLogout::TfrmLogout(QWidget* parent) : QDialog(parent) {
  setObjectName("TfrmLogout");
  setAttribute(Qt::WA_QuitOnClose, false);
  setWindowTitle("Are you sure to logout?");
  LoginAgain = [] { network::NetworkAccountApi::LoginAgain(); };
  auto* ip = new QLabel(this);
  ip->setObjectName("lbIp");
  auto* account = new QLabel(this);
  account->setObjectName("lbAccount");
  auto* yes = new QPushButton("Yes", this);
  yes->setObjectName("btnYes");
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("btnCancel");
  auto* form = new QFormLayout;
  form->addRow("Cloud Server:", ip);
  form->addRow("Account Name:", account);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(yes);
  buttons->addWidget(cancel);
  auto* v = new QVBoxLayout(this);
  v->addLayout(form);
  v->addLayout(buttons);
  connect(yes, &QPushButton::clicked, this, [this] {
    // The dialog is closed first, so it is gone from the screen when the new login begins.
    accept();
    if (LoginAgain) LoginAgain();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  g_logout = this;
}

TfrmLogout::~TfrmLogout() {
  if (g_logout == this) g_logout = nullptr;
}

// Finds the labels by the object names given in the constructor; the names must change in both
// places together, as findChild returns null for an unknown one.
void TfrmLogout::SetAccountInfo(const std::string& Server, const std::string& Account) {
  findChild<QLabel*>("lbIp")->setText(Q(Server));
  findChild<QLabel*>("lbAccount")->setText(Q(Account));
}

TfrmLogin* LoginForm() { return g_login; }
TfrmLogout* LogoutForm() { return g_logout; }

}  // namespace stow::ui
