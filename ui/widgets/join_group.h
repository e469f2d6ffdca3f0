#pragma once
// The group window "Join a Group": joins a group (the network switches to the group mode)
// or signs up a new group on the web service. Lives from program start to exit, on the main
// thread; the sign-up post runs on a thread of its own and hands its reply back.
#include <QDialog>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QLineEdit;
class QPushButton;
class QTabWidget;

namespace stow::ui {

// What the group window calls below; tests put recorders in. PostSignup runs on a worker
// thread and gives the reply body, empty on any failure.
struct TJoinGroupFacades {
  std::function<void(const std::string& GroupName, const std::string& Password)> JoinAGroup;
  std::function<std::string(const std::string& Url, const std::vector<std::pair<std::string, std::string>>& Fields)>
      PostSignup;
  std::function<void(const std::string& Url)> OpenWeb;
};
TJoinGroupFacades RealJoinGroupFacades();

class TfrmJoinGroup : public QDialog {
  Q_OBJECT
 public:
  // Becomes the main window's way to open the group window.
  explicit TfrmJoinGroup(QWidget* parent = nullptr);
  ~TfrmJoinGroup() override;

  TJoinGroupFacades Facades = RealJoinGroupFacades();
  // Message boxes owned by the window.
  std::function<void(const std::string&)> Warn;
  std::function<void(const std::string&)> Inform;

  // Empty name and password, join tab, focus on the name.
  void ShowJobaGroup();
  // Both filled, join tab, focus on the password.
  void ShowGroupNotExist(const std::string& GroupName, const std::string& Password);
  // The name filled, the password emptied, join tab, focus on the password.
  void ShowResetPassword(const std::string& GroupName);
  // The sign-up tab with the name; focus on the e-mail when a name was given.
  void ShowSignUpGroup(const std::string& GroupName);

  void OkClick();
  void SignUpClick();
  bool IsSigningUp() const { return signing_up_; }

 signals:
  // A sign-up's reply was handled on the main thread.
  void SignupFinished();

 private:
  void ShowOnPage(int index);
  void RefreshWebLinks();
  void OnSignupReply(const std::string& reply, const std::string& name, const std::string& password);

  QTabWidget* tabs_ = nullptr;
  QLineEdit *group_name_ = nullptr, *password_ = nullptr;
  QLineEdit *sign_name_ = nullptr, *sign_email_ = nullptr, *sign_password_ = nullptr, *sign_password2_ = nullptr;
  QPushButton *ok_ = nullptr, *sign_ok_ = nullptr;
  QPushButton *forget_ = nullptr, *information_ = nullptr;
  bool signing_up_ = false;
  std::thread signup_thread_;
};

// The window made by CreateForms (null before and after): the network faces reach it here.
TfrmJoinGroup* JoinGroupForm();

}  // namespace stow::ui
