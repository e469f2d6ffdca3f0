// The client's windows and core in this process against a real server program on loopback:
// not logged in, the login window comes up; the server typed into its menu answers with its
// cloud name; signing up through the window creates the account and logs in with it.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <chrono>
#include <functional>
#include <thread>

#include "apps/server_peer.h"
#include "core/main_thread.h"
#include "core/settings.h"
#include "core/stowhaven.h"
#include "network/my_pc_info_api.h"
#include "network/pc_info.h"
#include "network/relay_client.h"
#include "restore/restore_steps.h"
#include "support/loopback_net.h"
#include "support/test_support.h"
#include "tests/ui/offscreen_app.h"
#include "ui/widgets/backup_page.h"
#include "ui/widgets/forms.h"
#include "ui/widgets/login_window.h"
#include "ui/widgets/qt_dispatcher.h"

namespace stow::apps {
namespace {

// The program's one application, shared with the other tests of this program.
QApplication& App() { return stow::ui::test::OffscreenApp(); }

// Runs the event loop until |cond| holds; false after |limit|.
bool PumpUntil(const std::function<bool()>& cond, std::chrono::seconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; !cond() && std::chrono::steady_clock::now() < end;) {
    App().processEvents(QEventLoop::AllEvents, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// The window's boxes, with the person's Yes to the first meeting with one server's key.
class AcceptsServerKeyOnScreen : public ui::QtDispatcher {
 public:
  explicit AcceptsServerKeyOnScreen(std::string shown_key) : shown_key_(std::move(shown_key)) {}
  bool ShowMessage(core::MessageKind kind, const std::string& caption, const std::string& text) override {
    if (kind == core::MessageKind::kConfirm && IsFirstMeetingWith(text, shown_key_)) return true;
    return ui::QtDispatcher::ShowMessage(kind, caption, text);
  }

 private:
  std::string shown_key_;
};

bool LinkedToServer() {
  return network::PcInfo && network::PcInfo->IsLogin.load() && network::MyClient &&
         network::MyClient->getIsConnServer();
}

TEST(LoginProgram, SignsUpThroughTheLoginWindowAndLogsInToARealServer) {
  App();
  test::TempDir dir;
  // A lone server, and a client without a security id: neither has one.
  std::unique_ptr<PeerClient> server = MakeServer(dir.path(), "SRVL0001", test::FreeUdpPort(), 0, "Login Cloud", "");
  server->Start();
  ASSERT_TRUE(server->WaitFor([](const Status& s) { return s.count("lan") && PortOf(s.at("lan")) > 0; }))
      << server->Report();
  const std::string address = server->ip() + ":" + std::to_string(PortOf(server->ReadStatus()["lan"]));

  test::ScopedLoopbackNetwork net;
  test::ScopedEnv data("STOWHAVEN_DATA_DIR", dir.Sub("client"));
  test::ScopedEnv scale("STOWHAVEN_TIME_SCALE", kTimeScale);
  core::ReloadSettings();
  {
    AcceptsServerKeyOnScreen dispatcher(ShownServerKey(*server));
    ASSERT_NE(ShownServerKey(*server), "") << server->Report();
    core::SetDispatcher(&dispatcher);
    restore::FillClientLayerSteps(core::StowhavenSteps());
    ui::TfrmMainForm main_form(&dispatcher, false);
    auto forms = ui::CreateForms();
    main_form.CreateStowhaven();

    ui::TfrmLogin* login = ui::LoginForm();
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(login->isVisible()) << "not logged in: the login window";
    EXPECT_FALSE(main_form.isVisible());
    std::vector<std::string> messages;
    login->Warn = [&](const std::string& t) { messages.push_back("warning " + t); };
    login->Inform = [&](const std::string& t) { messages.push_back("info " + t); };

    // The address as typed; the server answers the cloud-name question and is selected.
    login->InputAddress = [&](std::string& text) {
      text = address;
      return true;
    };
    login->AddServerClick();
    auto* button = login->findChild<QToolButton*>("tbtnSignup");
    EXPECT_TRUE(PumpUntil([&] { return button->text() == "Login Cloud"; }, std::chrono::seconds(20)))
        << server->Report();

    login->findChild<QPushButton*>("lkSignup")->click();
    login->findChild<QLineEdit*>("edtSignupAccount")->setText("walker");
    login->findChild<QLineEdit*>("edtSignupPassword")->setText("pa&ss word");
    login->findChild<QLineEdit*>("edtSignupPassword2")->setText("pa&ss word");
    login->findChild<QPushButton*>("btnSignup")->click();
    ASSERT_TRUE(PumpUntil([&] { return !messages.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(messages, std::vector<std::string>{"info Signup is completed"});
    EXPECT_TRUE(server->WaitFor([](const Status& s) { return HasAccount(s, "walker"); }, std::chrono::seconds(20)))
        << server->Report();

    // The window logged in with the new account at once.
    EXPECT_FALSE(login->isVisible());
    EXPECT_TRUE(main_form.isVisible());
    EXPECT_TRUE(PumpUntil(LinkedToServer, std::chrono::seconds(90))) << server->Report();
    EXPECT_EQ(network::MyClient ? network::MyClient->ServerPcID.get() : "", "SRVL0001");
    EXPECT_EQ(main_form.BackupPageWidget()->MainCloudName.toStdString(), "Login Cloud");

    // A second sign-up of that name with another password: the name is someone else's.
    login->ShowLogin();
    login->findChild<QPushButton*>("lkSignup")->click();
    login->findChild<QLineEdit*>("edtSignupPassword")->setText("other pass");
    login->findChild<QLineEdit*>("edtSignupPassword2")->setText("other pass");
    messages.clear();
    login->findChild<QPushButton*>("btnSignup")->click();
    ASSERT_TRUE(PumpUntil([&] { return !messages.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(messages, std::vector<std::string>{"warning Account Name is exist"});
    login->hide();

    main_form.ExitWithoutQuestion();
    core::SetDispatcher(nullptr);
    for (auto& f : forms) delete f.data();
  }
  core::ReloadSettings();
  EXPECT_EQ(server->Stop(), 0) << server->Report();
}

// The account of a stored login reaches the login window after a restart: a logout there
// shows the login window with "Account Name" filled. The first run logs in through the window
// (to a server that refuses) and is then marked logged in as a completed login marks it; the
// second run makes every program and window object anew from the state file.
TEST(LoginProgram, AfterARestartLogoutShowsTheStoredAccountName) {
  App();
  test::TempDir dir;
  test::RefusingTcpPort refusing;
  test::ScopedLoopbackNetwork net;
  test::ScopedEnv data("STOWHAVEN_DATA_DIR", dir.Sub("client"));
  test::ScopedEnv scale("STOWHAVEN_TIME_SCALE", kTimeScale);
  core::ReloadSettings();
  // The refused login's warning is noted, not shown in a box that would wait for a click.
  struct NoBoxDispatcher : ui::QtDispatcher {
    bool ShowMessage(core::MessageKind, const std::string&, const std::string&) override { return false; }
  };
  auto run = [&](const std::function<void(ui::TfrmMainForm&, ui::TfrmLogin&)>& body) {
    NoBoxDispatcher dispatcher;
    core::SetDispatcher(&dispatcher);
    restore::FillClientLayerSteps(core::StowhavenSteps());
    ui::TfrmMainForm main_form(&dispatcher, false);
    auto forms = ui::CreateForms();
    main_form.CreateStowhaven();
    ASSERT_NE(ui::LoginForm(), nullptr);
    body(main_form, *ui::LoginForm());
    main_form.ExitWithoutQuestion();
    core::SetDispatcher(nullptr);
    for (auto& f : forms) delete f.data();
  };
  run([&](ui::TfrmMainForm&, ui::TfrmLogin& login) {
    ASSERT_TRUE(PumpUntil([&] { return login.isVisible(); }, std::chrono::seconds(20)));
    login.Warn = [](const std::string&) {};
    login.ShowIpButton("127.0.0.1:" + refusing.port_text(), "Gone Cloud");
    login.findChild<QLineEdit*>("edtLoginAccount")->setText("walker");
    login.findChild<QLineEdit*>("edtLoginPassword")->setText("pa ss");
    login.LoginClick();
    // The refused connection brings the window back, logged out.
    ASSERT_TRUE(PumpUntil([&] { return login.isVisible(); }, std::chrono::seconds(60)));
    network::MyPcInfoApi::SetIsLogin(true);
    login.hide();
  });
  run([&](ui::TfrmMainForm& main_form, ui::TfrmLogin& login) {
    login.Warn = [](const std::string&) {};
    ASSERT_TRUE(PumpUntil([&] { return main_form.isVisible() || login.isVisible(); }, std::chrono::seconds(20)));
    if (main_form.isVisible()) ui::LogoutForm()->findChild<QPushButton*>("btnYes")->click();
    ASSERT_TRUE(PumpUntil([&] { return login.isVisible(); }, std::chrono::seconds(60)));
    App().processEvents();
    EXPECT_EQ(login.findChild<QLineEdit*>("edtLoginAccount")->text().toStdString(), "walker");
    EXPECT_EQ(login.findChild<QLineEdit*>("edtLoginPassword")->text().toStdString(), "");
    login.hide();
  });
  core::ReloadSettings();
}

}  // namespace
}  // namespace stow::apps
