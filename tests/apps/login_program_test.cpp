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
    ui::QtDispatcher dispatcher;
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

    // A second sign-up of that name: the server says it exists.
    login->ShowLogin();
    login->findChild<QPushButton*>("lkSignup")->click();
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

}  // namespace
}  // namespace stow::apps
