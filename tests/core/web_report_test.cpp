/*
 * Sends reports and form posts to a fake HTTP server inside the test process and checks what
 * arrived there. The fixture starts that server and then puts its root address in
 * STOWHAVEN_WEB_ROOT, through which the report calls find it. A test sends a report, takes the
 * recorded request and compares its decoded form with an ordered list of pairs. Later tests call
 * the form poster and its encoder directly, and the last one runs a separate server program,
 * reading its port from a pipe.
 */
#include "core/web_report.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "core/computer_id.h"
#include "core/http_post.h"
#include "support/fake_web_server.h"
#include "support/test_support.h"

namespace stow::core {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using test::FakeWebServer;

class WebReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body but not TearDown, which then finds root_ still
    // null; reset() accepts that.
    ASSERT_NE(server_.Start(), 0);
    root_ = std::make_unique<test::ScopedEnv>("STOWHAVEN_WEB_ROOT", server_.Root());
  }
  void TearDown() override {
    // The hooks are static and outlive the fixture, so they are cleared to keep one test's values
    // out of the next report.
    UsageReport::SetHooks({});
    root_.reset();
    server_.Stop();
  }

  test::TempDir dir_;
  // Its initializer calls dir_.Sub, so dir_ has to be declared first.
  test::ScopedEnv data_{"STOWHAVEN_DATA_DIR", dir_.Sub("data")};
  test::ScopedEnv name_{"STOWHAVEN_PC_NAME", "desk-7"};
  // A proxy from the environment must not catch loopback traffic of the reports.
  test::ScopedEnv proxy_{"http_proxy", "http://127.0.0.1:9/"};
  FakeWebServer server_;
  // A pointer, because the value is known only after SetUp has started the server.
  std::unique_ptr<test::ScopedEnv> root_;
};

TEST_F(WebReportTest, ErrorReportPostsItsFourFieldsInOrder) {
  // Holds characters with a meaning in form data: an unescaped & would split the text and add a
  // fifth pair.
  const std::string text = "Disk full: /home/a b/ü.txt & more=yes\r\nline 2";
  MyWebDebug::AddItem("Backup File Error", text);
  ASSERT_EQ(server_.Requests().size(), 1u);  // AddItem returns once the post is done
  const auto req = server_.Requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/register/ErrorLogAdd.aspx");
  // A vector of pairs, so the comparison also covers order and repeated names.
  const Fields want = {
      {"PcID", MyComputerID::get()},
      {"PcName", "desk-7"},
      {"ErrorType", "Backup File Error"},
      {"ErrorStr", text},
  };
  EXPECT_EQ(FakeWebServer::ParseForm(req.body), want) << req.body;
}

TEST_F(WebReportTest, UsageReportCarriesEightFieldsEndingWithTheAccount) {
  // No PcID hook is set, so the id must come from MyComputerID; the next test sets one and expects
  // its text instead.
  UsageReportHooks hooks;
  hooks.NetworkMode = [] { return std::string("Group"); };
  hooks.NetworkPc = [] { return 3; };
  hooks.LocalBackup = [] { return 2; };
  hooks.NetworkBackup = [] { return 5; };
  hooks.BackupAnalyze = [] { return std::string("doc:3|jpg:10"); };
  UsageReport::SetHooks(hooks);
  UsageReport::Send();
  ASSERT_EQ(server_.Requests().size(), 1u);
  const auto req = server_.Requests()[0];
  EXPECT_EQ(req.target, "/register/AppRunMark.aspx");
  const Fields want = {
      {"PcID", MyComputerID::get()}, {"PcName", "desk-7"},         {"NetworkMode", "Group"},
      {"NetworkPc", "3"},            {"LocalBackup", "2"},         {"NetworkBackup", "5"},
      {"BackupAnalyze", "doc:3|jpg:10"}, {"Account", "Cloud_Client"},
  };
  EXPECT_EQ(FakeWebServer::ParseForm(req.body), want) << req.body;
  EXPECT_EQ(req.body.substr(req.body.rfind('&') + 1), "Account=Cloud_Client");
}

TEST_F(WebReportTest, UsageReportWithoutHooksOrWithFailingHooksSendsDefaults) {
  UsageReportHooks hooks;
  // A throwing count hook must not stop the report: the field goes out as 0, like the counts whose
  // hooks are unset, while unset text hooks give empty fields.
  hooks.NetworkPc = []() -> int32_t { throw std::runtime_error("model gone"); };
  hooks.PcID = [] { return std::string("PCID0001"); };
  UsageReport::SetHooks(hooks);
  UsageReport::Send();
  ASSERT_EQ(server_.Requests().size(), 1u);
  const Fields want = {
      {"PcID", "PCID0001"}, {"PcName", "desk-7"},  {"NetworkMode", ""},   {"NetworkPc", "0"},
      {"LocalBackup", "0"}, {"NetworkBackup", "0"}, {"BackupAnalyze", ""}, {"Account", "Cloud_Client"},
  };
  EXPECT_EQ(FakeWebServer::ParseForm(server_.Requests()[0].body), want);
}

TEST_F(WebReportTest, EmptyWebRootSendsNothing) {
  // Overrides the fixture's root and is destroyed before TearDown, so the two overrides end in
  // reverse order.
  test::ScopedEnv off("STOWHAVEN_WEB_ROOT", "");
  MyWebDebug::AddItem("Cloud File Error", "x");
  UsageReport::Send();
  // The server's address is known to nobody now; it must also not be reached through any
  // default address.
  EXPECT_FALSE(server_.WaitForRequests(1, std::chrono::milliseconds(300)));
}

TEST(HttpPostForm, FailuresAreResultsNotExceptions) {
  FakeWebServer server;
  server.SetHandler([](const FakeWebServer::Request& r) {
    return r.target == "/missing" ? FakeWebServer::Reply{404, "no"} : FakeWebServer::Reply{200, "reply text"};
  });
  ASSERT_NE(server.Start(), 0);
  HttpPostResult ok = HttpPostForm(server.Root() + "ok", {{"a", "1"}}, 2000, 5000);
  EXPECT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.body, "reply text");
  HttpPostResult missing = HttpPostForm(server.Root() + "missing", {}, 2000, 5000);
  // An HTTP error keeps its status with ok false; a connection that never came about, as below,
  // has status 0.
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.status, 404);
  server.Stop();

  // Nobody listens any more.
  HttpPostResult refused = HttpPostForm(server.Root(), {{"a", "1"}}, 2000, 5000);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.status, 0);
  EXPECT_FALSE(HttpPostForm("", {}, 1000, 1000).ok);
  EXPECT_FALSE(HttpPostForm("file:///etc/passwd", {}, 1000, 1000).ok);
}

TEST(HttpPostForm, FieldsArePercentEncodedUtf8) {
  // A space becomes +, so a literal + has to be sent as %2B. The two UTF-8 bytes of ü are escaped
  // one by one, giving %C3%BC.
  EXPECT_EQ(EncodeFormFields({{"A b", "x&y=z"}, {"u", "\xC3\xBC+"}}), "A+b=x%26y%3Dz&u=%C3%BC%2B");
}

// The stand-alone fake that tests of whole programs start.
TEST(FakeWebService, ProgramAnswersAndLogsRequests) {
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/fakes/fake_web_service";
  if (!std::filesystem::exists(exe)) GTEST_SKIP() << "not built: " << exe;
  test::TempDir dir;
  const std::string log = dir.Sub("requests.log");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child's standard output becomes the pipe, which carries the port line to the parent. If
  // exec fails, 127 keeps the child from running on into the test code.
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(exe.c_str(), exe.c_str(), "--lifetime", "20", "--log", log.c_str(), "--reply", "hello", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent's write end is closed by now; otherwise a child that died early would leave fscanf
  // waiting instead of giving it end of file.
  FILE* f = ::fdopen(out[0], "r");
  int port = 0;
  // Not an ASSERT: the child must still be killed and reaped when no port arrives.
  EXPECT_EQ(std::fscanf(f, "PORT %d", &port), 1);
  if (port > 0) {
    HttpPostResult r = HttpPostForm("http://127.0.0.1:" + std::to_string(port) + "/register/x.aspx?cmd=1",
                                    {{"k", "v\tw"}}, 2000, 5000);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(test::ReadFile(log), "POST\t/register/x.aspx?cmd=1\tk=v%09w\n");
  }
  // Ends it early; it would also end by itself after its lifetime.
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::fclose(f);
  // Requires a normal exit with code 0; plain death by SIGTERM would make WIFEXITED false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace stow::core
