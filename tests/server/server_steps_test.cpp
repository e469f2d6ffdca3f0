// The names by which the server program differs from the client.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/settings.h"
#include "core/system_integration.h"
#include "core/web_report.h"
#include "core/web_url.h"
#include "server/server_steps.h"
#include "support/fake_web_server.h"
#include "support/test_support.h"

namespace stow::server {
namespace {

// The names set by SetServerProgramNames outlive a test, so the destructor puts the client's names
// back for later tests in the same process.
class ServerNamesTest : public ::testing::Test {
 protected:
  ~ServerNamesTest() override {
    core::SetProgramName("Stowhaven_Cloud_Client");
    core::MyFireWall::SetRuleName(core::MyFireWall::kRuleName);
    core::UsageReport::SetAccount("Cloud_Client");
  }
  test::ScopedEnv xdg_{"XDG_DATA_HOME", "/tmp/xdg-server-test"};
  test::ScopedEnv data_{"STOWHAVEN_DATA_DIR"};
};

TEST_F(ServerNamesTest, DataFolderFirewallRuleUpdateFileAndUsageAccountAreTheServers) {
  SetServerProgramNames();
  EXPECT_EQ(core::Settings().data_dir, "/tmp/xdg-server-test/Stowhaven_Cloud_Server");
  core::MyFireWall::MakeThrough();
  // rfind with position 0 can match only at the start, so 0 means the rule begins with this
  // prefix.
  EXPECT_EQ(core::MyFireWall::RecordedRules().back().rfind("StowhavenServer: allow ", 0), 0u)
      << core::MyFireWall::RecordedRules().back();

  test::FakeWebServer web;
  ASSERT_NE(web.Start(), 0);
  test::ScopedEnv root("STOWHAVEN_WEB_ROOT", web.Root());
  // The report must still arrive at the fake web server, so it may not go through this proxy.
  test::ScopedEnv proxy("http_proxy", "http://127.0.0.1:9/");
  EXPECT_EQ(core::TNormalProductUrl(kServerUpdateFile).AppUpgrade(), web.Root() + "Download/StowhavenServer.inf");
  core::UsageReport::Send();
  ASSERT_EQ(web.Requests().size(), 1u);
  const std::string body = web.Requests()[0].body;
  // Takes the text after the last '&', so the account must be the final field of the report.
  EXPECT_EQ(body.substr(body.rfind('&') + 1), "Account=Cloud_Server");
  web.Stop();
}

TEST(ServerNames, WithoutAWebRootTheUpdateAddressIsEmpty) {
  test::ScopedEnv root("STOWHAVEN_WEB_ROOT", "");
  EXPECT_EQ(core::TNormalProductUrl(kServerUpdateFile).AppUpgrade(), "");
}

}  // namespace
}  // namespace stow::server

namespace stow::server {
namespace {

// The threadsafe style runs the statement in a freshly started child process, which suits code
// that starts a thread.
TEST(ExitWatchdogDeathTest, AStalledExitIsLoggedAndEndsWithAFailureCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The 50 ms limit passes long before the ten-second sleep ends. Without the watchdog the child
  // would reach exit(0) and fail the check for code 1.
  EXPECT_EXIT(
      {
        StartExitWatchdog(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::seconds(10));  // the stalled exit
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "Exit did not finish within 50 ms");
}

}  // namespace
}  // namespace stow::server
