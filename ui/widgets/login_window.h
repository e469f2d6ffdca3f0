#pragma once
// The login window (form "frmLogin"): chooses the server, logs in through the network layer,
// signs up a new account on the chosen server; and the logout window that confirms a
// logout. Both live from program start to exit and run on the main thread; the sign-up and
// the cloud-name question for a typed-in address run on threads of their own and hand
// their outcome back to the main thread.
#include <QDialog>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/cancel_signal.h"
#include "network/account_signup_api.h"
#include "faces/login_input.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace stow::ui {

// What the login window calls in the layers below; tests put recorders in. The sign-up and
// the cloud-name question are called on a worker thread, the others on the main thread.
struct TLoginFacades {
  std::function<void(const std::string& Host, const std::string& Account)> AddAccount;
  std::function<void(const std::string& Account, const std::string& Password, const std::string& ServerIp)>
      SetAccountInfo;
  std::function<void(const std::string& Host, const std::string& Port)> EnterConnToPc;
  // |Port| empty: the server port of the settings.
  std::function<network::TSignupAnswer(const std::string& Host, const std::string& Port, const std::string& Account,
                                       const std::string& Password)>
      Signup;
  // The cloud name the server at |Host| answers, empty for none.
  std::function<std::string(const std::string& Host, const std::string& Port)> ReadCloudName;
  // The chosen cloud's name becomes the main window's.
  std::function<void(const std::string& CloudName)> SetMainCloudName;
  // The window closed: after a started login (true) or without one (false).
  std::function<void(bool IsOK)> Closed;
};
// The network layer and the main window.
TLoginFacades RealLoginFacades();

// Shown on the sign-up page while a sign-up waits for its server.
inline constexpr char kSignupWaitingText[] =
    "Waiting for the server to create the account (a busy server can take a few minutes)...";
// Told when the account was there already, with the password typed: nothing was made.
inline constexpr char kSignupExistText[] = "This account exists already. Please log in with it.";

// The warning the sign-up window shows for a server's refusal or a failed sign-up; empty
// where it informs instead ("Completed", kSignupExistText) and for a stopped sign-up.
std::string SignupWarning(const network::TSignupAnswer& Answer);

class TfrmLogin : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmLogin(QWidget* parent = nullptr);
  // Writes the "frmLogin" section; a failed write is logged.
  ~TfrmLogin() override;

  TLoginFacades Facades = RealLoginFacades();
  // Message boxes owned by the window.
  std::function<void(const std::string&)> Warn;
  std::function<void(const std::string&)> Inform;
  // The "IP or Domain" input box; false for Cancel.
  std::function<bool(std::string& Text)> InputAddress;
  // Escape closes the window, which ends the program: true lets it.
  std::function<bool()> ConfirmExit;

  // The login page, IsOK cleared, the window shown.
  void ShowLogin();
  // Takes an account name that the network record set since the last call into the
  // "Account Name" edit.
  void NetworkViewChanged();
  bool IsOK() const { return is_ok_; }

  // The server menu (also called by the network layer, on the main thread).
  void AddIpToFace(const std::string& IpStr, const std::string& CloudName, bool IsAuto);
  void RemoveIpFromFace(const std::string& IpStr);
  void RemoveInputIpFromFace(const std::string& IpStr);
  std::vector<std::string> ReadIpList() const { return ip_list_.Items(); }
  void ShowIpButton(const std::string& IpStr, const std::string& CloudName);

  // The selected server's cloud name; safe from any thread.
  std::string SelectedCloudName() const;

  // The button actions.
  void LoginClick();
  void SignupClick();
  void AddServerClick();
  // A sign-up is running: the button stays disabled and the page says that it waits, until
  // its answer is shown. Closing the window stops it: nothing of it is reported then.
  bool IsSigningUp() const { return signup_thread_.joinable() && signing_up_; }

  void SaveIni();

 signals:
  // A sign-up's answer was handled on the main thread (its message is out).
  void SignupFinished();
  // A typed-in address got its cloud name, or none.
  void CloudNameAsked();

 protected:
  void done(int r) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void SetPage(int index);
  void RefreshServerMenu();
  void AskCloudName(const std::string& Address);
  void OnSignupResult(network::TSignupAnswer answer, const std::string& account, const std::string& password);
  void TakeSignupCloudName(const std::string& Address, const std::string& CloudName);

  QStackedWidget* pages_ = nullptr;
  QToolButton* login_server_ = nullptr;
  QToolButton* signup_server_ = nullptr;
  QMenu* server_menu_ = nullptr;
  QLineEdit *login_account_ = nullptr, *login_password_ = nullptr;
  int32_t account_sets_seen_ = 0;
  QLineEdit *signup_account_ = nullptr, *signup_password_ = nullptr, *signup_password2_ = nullptr;
  QPushButton *login_button_ = nullptr, *signup_button_ = nullptr;
  QLabel* signup_waiting_ = nullptr;

  bool is_ok_ = false;
  TLoginIpList ip_list_;
  TLoginSection loaded_;  // as read or last written: an unchanged section is not rewritten
  bool signing_up_ = false;
  std::thread signup_thread_;
  // Raised when the window closes during a sign-up; lowered for the next one.
  core::TCancelSignal signup_stop_;
  std::vector<std::thread> name_threads_;
  // Raised when the window goes: a typed-in address that never answers must not hold the exit.
  core::TCancelSignal name_stop_;
};

// Confirms a logout; "Yes" logs out.
class TfrmLogout : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmLogout(QWidget* parent = nullptr);
  ~TfrmLogout() override;
  void SetAccountInfo(const std::string& Server, const std::string& Account);
  // Not logged in, local network mode, the login window asked for again.
  std::function<void()> LoginAgain;
};

// The windows made by CreateForms (null before and after).
TfrmLogin* LoginForm();
TfrmLogout* LogoutForm();

}  // namespace stow::ui
