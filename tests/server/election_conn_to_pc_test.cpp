// The server program's connect-to-computer runner against a scripted target on loopback:
// it logs in with the servers' relay account and no password, and a target that cannot be
// reached or refuses is asked again after the countdown instead of logging out.
#include "server/election_conn_to_pc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/daily_log.h"
#include "core/main_thread.h"
#include "core/system_integration.h"
#include "network/conn_to_pc_fixture.h"
#include "network/search_master.h"
#include "network/netops_fixture.h"
#include "network/relay_client.h"
#include "network/relay_msgs.h"
#include "server/account_store.h"
#include "server/election_variants.h"
#include "support/loopback_net.h"
#include "faces/network_faces.h"
#include "faces/server_faces.h"

namespace stow::server {
namespace {

using namespace network::test_conn_to_pc;
namespace socket_util = network::MySocketUtil;

bool Eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 2000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return cond();
}

class ServerConnToPcTest : public test::NetOpsTest {
 protected:
  ServerConnToPcTest() : scale_("STOWHAVEN_TIME_SCALE", "300"), bind_("STOWHAVEN_BIND_ADDRESS", "127.0.0.1") {}

  void SetUp() override {
    test::NetOpsTest::SetUp();
    // Either order: the client's runner factory comes after the variants at start-up.
    InstallServerElection();
    network::InstallConnToPcSearchServer();
    network::SetRestartNetworkHook(&CountRestart);
    restarts_ = 0;
    network::PcInfo->SetLanInfo("127.0.0.1", refusing_.port_text());
    network::PcInfo->SetInternetInfo("127.0.0.1", refusing_.port_text());
    network::PcInfo->CloudName = "Home Cloud";
    old_safe_ = core::CloudSafeSettingInfo;
    safe_.IsCloudSafe = true;
    safe_.CloudIDNum = "4711";
    core::CloudSafeSettingInfo = &safe_;
    core::SetServerLinkSecret("servers' link secret");
    network::MyClient = &client_;
    Shown();
  }
  void TearDown() override {
    client_.StopRun();
    client_.ClientLostConn();
    network::MyClient = nullptr;
    core::SetServerLinkSecret("");
    core::CloudSafeSettingInfo = old_safe_;
    network::SetSearchServerRunFactory("ConnPc", {});
    UninstallServerElection();
    test::NetOpsTest::TearDown();
  }

  // The runner the server program's cycle makes for the "ConnPc" mode.
  std::unique_ptr<network::TConnToPcSearchServer> Runner(const std::string& port) {
    network::MyNetworkConnInfo->SelectValue1 = "127.0.0.1";
    network::MyNetworkConnInfo->SelectValue2 = port;
    network::MyNetworkConnInfo->SelectType = "ConnPc";
    std::unique_ptr<network::TSearchServerRun> run = network::TSearchServerRunCreate().get();
    auto* conn = dynamic_cast<TConnToPcSearchServer*>(run.get());
    EXPECT_NE(conn, nullptr) << "the server's runner";
    if (!conn) return nullptr;
    run.release();
    std::unique_ptr<network::TConnToPcSearchServer> owned(conn);
    owned->SetIsRunCheck([this] { return running_.load(); });
    return owned;
  }

  static std::vector<std::string> Shown() {
    std::vector<std::string> texts;
    if (auto* d = dynamic_cast<core::HeadlessDispatcher*>(core::Dispatcher()))
      for (auto& shown : d->TakeShown()) texts.push_back(shown.text);
    return texts;
  }
  bool HasStep(const std::string& step) {
    Drain();
    for (const std::string& s : steps_)
      if (s == step) return true;
    return false;
  }

  static void CountRestart() { ++restarts_; }
  static inline std::atomic<int> restarts_{0};

  test::ScopedEnv scale_, bind_;
  test::RefusingTcpPort refusing_;
  core::TCloudSafeSettingInfo safe_;
  core::TCloudSafeSettingInfo* old_safe_ = nullptr;
  network::TMyClient client_;
  std::atomic<bool> running_{true};
};

TEST_F(ServerConnToPcTest, LogsInAsTheRelayAccountAndBecomesTheMastersLink) {
  std::string account = "unread", password = "unread", after_link;
  ScriptedTarget target({[&](network::TcpSocket* s) {
    UpToLogin(s, &account, &password);
    Say(s, "LoginResult", "Completed");
    socket_util::SendJsonStr(s, "IsServer_Confirm", true);
    // The relay server's opening, by hand.
    socket_util::SendData(s, core::MsgUtil::getMsg("IsServer", "-1"));
    Next(s), Next(s);
    socket_util::SendData(s, core::MsgUtil::getMsg("IsExistClient", "0"));
    Next(s), Next(s);
    network::TServerInfoMsg info;
    info.SetServerPcID("TARGET01");
    info.SetLanInfo("127.0.0.1", "8484");
    info.SetInternetInfo("127.0.0.1", "9494");
    socket_util::SendData(s, info.getMsg());
    after_link = Next(s);
  }});
  auto run = Runner(target.port());
  ASSERT_TRUE(run);
  run->Update();
  EXPECT_EQ(run->getRunNetworkStatus(), "OK");
  EXPECT_TRUE(client_.getIsConnServer());
  EXPECT_FALSE(network::PcInfo->IsLogin) << "the server has no login of its own";
  run.reset();
  ASSERT_TRUE(Eventually([&] { return target.contacts() == 1; }));
  EXPECT_EQ(account, kServerAccount);
  EXPECT_EQ(password, "");
  EXPECT_NE(after_link.find("pst_ol"), std::string::npos) << after_link;
  EXPECT_FALSE(HasStep("face:TDesItemSetAccountFace"));
  EXPECT_TRUE(Shown().empty());
}

// Refusals end the attempt with the connection error and the countdown to the next one;
// the server neither logs out nor shows a box.
TEST_F(ServerConnToPcTest, UnreachableOrRefusingTargetIsAskedAgainAfterTheCountdown) {
  struct Case {
    const char* name;
    std::function<void(network::TcpSocket*)> script;  // null: nothing listens
    bool own_id = true;
  };
  const Case cases[] = {
      {"nothing listens", nullptr},
      // Neither has an id: the target says "OK", but this server makes no server link.
      {"no security id here",
       [](network::TcpSocket* s) {
         std::string account = "unread", password;
         UpToLogin(s, &account, &password);
         EXPECT_EQ(account, "") << "no login sent";
       },
       false},
      {"login refused",
       [](network::TcpSocket* s) {
         std::string account, password;
         UpToLogin(s, &account, &password);
         Say(s, "LoginResult", "PasswordError");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restarts_ = 0;
    safe_.IsCloudSafe = c.own_id;
    std::unique_ptr<ScriptedTarget> target;
    std::string port = refusing_.port_text();
    if (c.script) {
      target = std::make_unique<ScriptedTarget>(std::vector<TScript>{c.script});
      port = target->port();
    }
    auto run = Runner(port);
    ASSERT_TRUE(run);
    run->Update();
    EXPECT_EQ(run->getRunNetworkStatus(), "NotConn");
    auto* error = Taken<ui::TPlNetworkConnPcError>();
    EXPECT_NE(error, nullptr) << "the connection error is shown";
    EXPECT_TRUE(Eventually([] { return restarts_ >= 1; })) << "the countdown asks for a restart";
    run.reset();
    EXPECT_FALSE(HasStep("face:TAccountLoginAgainFace"));
    EXPECT_TRUE(Shown().empty());
    RunAll();
  }
}

// A client program as target has no account step: its role answer comes where the login's
// result is read. Asking again cannot help, so it is said once and not asked again.
TEST_F(ServerConnToPcTest, AClientProgramAsTargetIsSaidOnceAndNotAskedAgain) {
  auto client_program = [](network::TcpSocket* s) {
    std::string account, password;
    UpToLogin(s, &account, &password);
    socket_util::SendJsonStr(s, "IsServer_Confirm", false);
  };
  ui::ServerView().Reset();
  ScriptedTarget target({client_program}, 2);
  const std::string shown = "127.0.0.1:" + target.port();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    restarts_ = 0;
    auto run = Runner(target.port());
    ASSERT_TRUE(run);
    run->Update();
    EXPECT_EQ(run->getRunNetworkStatus(), "NotConn");
    EXPECT_EQ(Taken<ui::TPlNetworkConnPcError>(), nullptr) << "not shown as a connection error";
    auto* note = Taken<ui::TServerConnPcNotServerFace>();
    if (round == 1) {
      ASSERT_NE(note, nullptr);
      EXPECT_EQ(note->Target, shown);
    } else {
      EXPECT_EQ(note, nullptr) << "said once";
    }
    // Three times the countdown's scaled length passes without a restart.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(restarts_.load(), 0) << "no countdown";
    run.reset();
    EXPECT_FALSE(HasStep("face:TAccountLoginAgainFace"));
    EXPECT_TRUE(Shown().empty()) << "no box";
    RunAll();
  }
  EXPECT_EQ(ui::ServerView().ConnPcNotServer, shown);
  std::string log;
  for (const auto& file : std::filesystem::directory_iterator(core::LogFolder())) log += test::ReadFile(file.path());
  size_t said = 0;
  for (size_t at = log.find("is a client program"); at != std::string::npos; at = log.find("is a client program", at + 1)) ++said;
  EXPECT_EQ(said, 1u) << log;

  // The same target after a restart keeps the note; another mode takes it away.
  ConnPcNotServerCycleReset();
  EXPECT_EQ(Taken<ui::TServerConnPcNotServerFace>(), nullptr);
  network::MyNetworkConnInfo->SelectType = "Local";
  ConnPcNotServerCycleReset();
  auto* hidden = Taken<ui::TServerConnPcNotServerFace>();
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(hidden->Target, "");
  RunAll();
  EXPECT_EQ(ui::ServerView().ConnPcNotServer, "");
}

}  // namespace
}  // namespace stow::server
