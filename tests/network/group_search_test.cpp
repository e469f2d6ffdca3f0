// The group mode's runner against a fake group directory on loopback.
#include "network/group_search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "contact_fixture.h"
#include "core/http_post.h"
#include "core/system_integration.h"
#include "netops_fixture.h"
#include "network/master_contact.h"
#include "network/peer_model.h"
#include "network/relay_server.h"
#include "platform/socket.h"
#include "support/fake_web_server.h"

namespace stow::test {
namespace {

using network::TGroupSearchServer;
using Reply = FakeWebServer::Reply;
using Request = FakeWebServer::Request;

// The login test expects this path followed by "?cmd=" and the command, so the command travels in
// the address and the fields in the POST body.
constexpr char kDirectoryPath[] = "/register/company/GetCompanyList.aspx";
// Holds a space, '&' and '=', which have a meaning of their own in a form body. Sent raw, the '&'
// would end the field after "Team ".
constexpr char kGroup[] = "Team & Co=1";
// Mixes form and URL delimiters for the same reason: a raw '+' would be read back as a space and a
// raw '%' as the start of an escape. The tests also search the daily log for this exact text.
constexpr char kPassword[] = "p&ss word+%/?";

// Returns everything after "?cmd=" (5 characters), so "/x?cmd=login" gives "login". A target
// without a command gives an empty string, which matches no scripted command.
std::string Cmd(const Request& r) {
  size_t at = r.target.find("?cmd=");
  return at == std::string::npos ? std::string() : r.target.substr(at + 5);
}

// Joins the fields with the separator the group list uses. An empty field in the middle still gets
// its separator, so {"2", "", "3"} becomes "2<PcPro/><PcPro/>3".
std::string PcEntry(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& f : fields) out += (out.empty() ? "" : "<PcPro/>") + f;
  return out;
}

// This computer with its model and queues, a group directory on loopback that answers
// each command from a script, and a restart counter in place of the bring-up cycle.
class GroupSearchTest : public NetOpsTest {
 protected:
  // The base set-up comes first because the next lines already use PcInfo. The addresses set here
  // are the ones the login test expects in the request body, so the two must change together.
  void SetUp() override {
    NetOpsTest::SetUp();
    network::PcInfo->SetLanInfo("127.0.0.1", "9393");
    network::PcInfo->SetInternetInfo("127.0.0.2", "16954");
    network::SetRestartNetworkHook(&CountRestart);
    // The counter is static and outlives each fixture, so it has to be zeroed for every test.
    restarts_ = 0;
    // The global is pointed at a member of this fixture; the old pointer is kept so that TearDown
    // can put it back before the member dies.
    old_safe_ = core::CloudSafeSettingInfo;
    core::CloudSafeSettingInfo = &safe_;
    network::MyServer = &server_;
    scale_ = std::make_unique<ScopedEnv>("STOWHAVEN_TIME_SCALE", "1000");
  }

  void TearDown() override {
    // The runner goes first: freeing it sends "logout", which needs the directory still listening,
    // the web root still set and the globals still in place.
    run_.reset();
    directory_.Stop();
    network::MyServer = nullptr;
    core::CloudSafeSettingInfo = old_safe_;
    web_.reset();
    scale_.reset();
    NetOpsTest::TearDown();
  }

  // Starts the directory; |reply| answers each command (called on the server's thread).
  void StartDirectory(std::function<Reply(const std::string& cmd)> reply) {
    // Requests are answered under script_mu_, one at a time. A test that changes its script while
    // the server runs takes the same lock, as the login reply test does.
    directory_.SetHandler([this, reply](const Request& r) {
      std::lock_guard<std::mutex> lock(script_mu_);
      return reply(Cmd(r));
    });
    ASSERT_NE(directory_.Start(), 0);
    // Set only once the server has started, since its address is known only then. Call
    // StartDirectory before RunGroup, or the runner finds a different web root.
    web_ = std::make_unique<ScopedEnv>("STOWHAVEN_WEB_ROOT", directory_.Root());
  }

  void RunGroup(const std::string& group = kGroup, const std::string& password = kPassword) {
    // On assignment the new runner is built before the old one is freed. Tests that run several in
    // a row therefore reset run_ themselves, so that one has logged out before the next begins.
    run_ = std::make_unique<TGroupSearchServer>();
    run_->SetGroupInfo(group, password);
    // Callers read the status straight after this returns, so they count on Update having dealt
    // with the login reply by then.
    run_->Update();
  }

  std::vector<std::string> Cmds() {
    std::vector<std::string> out;
    for (const Request& r : directory_.Requests()) out.push_back(Cmd(r));
    return out;
  }

  size_t CountCmd(const std::string& cmd) {
    size_t n = 0;
    for (const std::string& c : Cmds()) n += c == cmd;
    return n;
  }

  // Waits until the directory has seen |count| requests of |cmd|.
  bool WaitForCmd(const std::string& cmd, size_t count) {
    // Only a lower bound: more requests may have arrived by the time it returns. Tests that need
    // an exact number check CountCmd afterwards.
    return network::test_contact::Eventually([&] { return CountCmd(cmd) >= count; }, 30);
  }

  std::string DailyLog() {
    std::string all;
    // Without an error code the iterator throws when the folder is absent, so a missing log fails
    // the test instead of passing as an empty one.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Sub("data/Log"))) all += ReadFile(entry.path());
    return all;
  }

  static void CountRestart() { ++restarts_; }

  static inline std::atomic<int> restarts_{0};
  FakeWebServer directory_;
  std::mutex script_mu_;
  std::unique_ptr<ScopedEnv> web_, scale_;
  core::TCloudSafeSettingInfo safe_;
  core::TCloudSafeSettingInfo* old_safe_ = nullptr;
  network::TMyServer server_;
  std::unique_ptr<TGroupSearchServer> run_;
};

TEST_F(GroupSearchTest, LoginSendsEveryFieldEncodedAddsAndPingsTheListedPcsAndLogsOutWhenFreed) {
  // Listens from construction on a port the system picks, so the port can be written into the list
  // below.
  network::test_contact::ScriptedPeer peer;
  const std::string list = PcEntry({"PEERA001", "Peer A", "127.0.0.1", peer.port_text(), "127.0.0.9", "1"}) +
                           "<Pc/>" + PcEntry({"PEERB001", "Peer B", "127.0.0.1", "2", "", "3"});
  StartDirectory([&](const std::string& cmd) { return Reply{200, cmd == "login" ? "OK<Result/>" + list : "OK"}; });
  // Created before the login so that it is there when the listed computers are to be contacted.
  network::MyMasterSendHandler = new network::TMyMasterSendHandler;

  RunGroup();
  EXPECT_EQ(run_->getRunNetworkStatus(), "OK");

  // The listed computer with six fields is in the peer table and gets a contact; the one
  // without an Internet address has five pieces and is left out.
  EXPECT_EQ(network::MyNetPcInfoReadUtil::ReadName("PEERA001"), "Peer A");
  // An id the table does not know comes back as its own name; had the entry been taken, this would
  // be "Peer B".
  EXPECT_EQ(network::MyNetPcInfoReadUtil::ReadName("PEERB001"), "PEERB001");
  std::string conn_type;
  EXPECT_NE(peer.AcceptContact(&conn_type), nullptr);
  EXPECT_EQ(conn_type, "SearchServer");
  network::MyMasterSendHandler->StopRun();
  delete network::MyMasterSendHandler;
  network::MyMasterSendHandler = nullptr;

  std::vector<Request> requests = directory_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, std::string(kDirectoryPath) + "?cmd=login");
  // Compares the whole body, so the order of the fields counts, and CloudIDNumber must be sent
  // even when empty.
  EXPECT_EQ(requests[0].body, core::EncodeFormFields({{"CompanyName", kGroup}, {"Password", kPassword},
                                                      {"PcID", kMyPcID}, {"PcName", "me"},
                                                      {"LanIp", "127.0.0.1"}, {"LanPort", "9393"},
                                                      {"InternetIp", "127.0.0.2"}, {"InternetPort", "16954"},
                                                      {"CloudIDNumber", ""}}));
  // Starts 12 characters on, just past "CompanyName=", and expects the first '&' from there to be
  // the one that opens the next field. A raw group name would put one 5 characters into the value.
  EXPECT_EQ(requests[0].body.find('&', requests[0].body.find("CompanyName=") + 12),
            requests[0].body.find("&Password="))
      << "the group name's own '&' must be encoded";

  // Freeing the runner sends the logout before it returns, so a fresh copy of the requests must
  // already end with it.
  run_.reset();
  requests = directory_.Requests();
  EXPECT_EQ(Cmd(requests.back()), "logout");
  EXPECT_EQ(requests.back().body, requests[0].body);
  EXPECT_EQ(DailyLog().find(kPassword), std::string::npos);
}

TEST_F(GroupSearchTest, LoginRepliesSetTheStatusAndTheErrorFaces) {
  struct Case {
    std::string reply;
    int status;
    std::string run_status;
    std::vector<std::string> error_faces;
  };
  const std::vector<Case> cases = {
      {"CompanyNotFind", 200, "GroupNotExist", {"face:TStandardAccountError", "face:TPlNetworkGroupNotExist"}},
      {"PasswordError", 200, "GroupPassowrdError", {"face:TStandardPasswordError", "face:TPlNetworkGroupPasswordError"}},
      {"ConnError", 200, "OK", {}},
      {"CompanyNotFind", 500, "OK", {}},  // an HTTP error is an outage, whatever the body
      {"<html>busy</html>", 200, "OK", {}},
      {"OK", 200, "OK", {}},
  };
  std::string reply;
  int status = 200;
  StartDirectory([&](const std::string& cmd) { return cmd == "login" ? Reply{status, reply} : Reply{200, "1"}; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply + " " + std::to_string(c.status));
    {
      std::lock_guard<std::mutex> lock(script_mu_);
      reply = c.reply;
      status = c.status;
    }
    // Drops steps left by the set-up or by the previous case's runner, so that steps[0] belongs to
    // this login.
    TakeSteps();
    RunGroup();
    EXPECT_EQ(run_->getRunNetworkStatus(), c.run_status);
    std::vector<std::string> steps = TakeSteps();
    // Must stop the test here when steps are short: the index and begin() + 2 below would
    // otherwise run past the end.
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[0], "face:TMyPcStatusNetworkModeSetFace");
    std::vector<std::string> rest(steps.begin() + 2, steps.end());
    EXPECT_EQ(rest, c.error_faces);
    run_.reset();
  }
  EXPECT_EQ(restarts_, 0);
}

TEST_F(GroupSearchTest, ServerNumberChangeRestartsOnceAndAnOutageChangesNothing) {
  // After registering 5 the directory answers: 5, an HTTP error, garbage, "ConnError",
  // then 7 for good. Only the move to 7 is a change.
  const std::vector<Reply> reads = {{200, "5"}, {500, "9"}, {200, "<html/>"}, {200, "ConnError"}, {200, "7"}};
  size_t read_count = 0;
  StartDirectory([&](const std::string& cmd) {
    if (cmd == "addservernumber") return Reply{200, "5\r\n"};
    // Reads 1 to 5 walk through the list; the clamp makes every later read repeat the final "7".
    if (cmd == "readservernumber") return reads[std::min(read_count++, reads.size() - 1)];
    return Reply{200, "OK"};
  });
  server_.BeServer();
  RunGroup();
  // Waits for seven reads, the five scripted ones and two repeats of 7, so that a restart wrongly
  // triggered by an unchanged number gets a chance to show.
  ASSERT_TRUE(WaitForCmd("readservernumber", reads.size() + 2));
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(CountCmd("addservernumber"), 1u);
}

TEST_F(GroupSearchTest, UnansweredRegistrationIsRetriedAtTheCheckIntervalNotAtOnce) {
  // Atomic because the test thread sets it without script_mu_ while the server's thread reads it.
  std::atomic<bool> answer{false};
  StartDirectory([&](const std::string& cmd) {
    if (cmd == "addservernumber") return answer ? Reply{200, "4"} : Reply{200, "ConnError"};
    return Reply{200, "OK"};
  });
  server_.BeServer();
  RunGroup();
  ASSERT_TRUE(WaitForCmd("addservernumber", 1));
  answer = true;
  ASSERT_TRUE(WaitForCmd("addservernumber", 2));
  ASSERT_TRUE(WaitForCmd("readservernumber", 1));
  // Retried at the interval, the registration is sent twice, not every 100 ms.
  EXPECT_EQ(CountCmd("addservernumber"), 2u);
  // Reads are answered "OK" here, which is not a number, so the registered 4 stands and nothing
  // restarts.
  EXPECT_EQ(restarts_, 0);
}

TEST_F(GroupSearchTest, HeartbeatRunsButTheServerNumberIsLeftAloneWhileNotALoneMaster) {
  StartDirectory([](const std::string&) { return Reply{200, "OK<Result/>"}; });
  RunGroup();
  // BeServer is not called in this test. Two heartbeats show that the runner has been cycling,
  // which gives the zero counts below their meaning.
  ASSERT_TRUE(WaitForCmd("heartbeat", 2));
  EXPECT_EQ(CountCmd("addservernumber"), 0u);
  EXPECT_EQ(CountCmd("readservernumber"), 0u);
}

TEST_F(GroupSearchTest, WithoutAUsableWebRootNothingIsSentAndTheLogSaysWhy) {
  StartDirectory([](const std::string&) { return Reply{200, "OK"}; });
  struct Case {
    std::string root;
    std::string log;
  };
  // The second root leads to the running directory by name, so a request that slipped through
  // would be recorded and fail the final check.
  const std::vector<Case> cases = {
      {"", "no web service address is set"},
      {"http://localhost:" + std::to_string(directory_.port()) + "/", "not https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    ScopedEnv root("STOWHAVEN_WEB_ROOT", c.root);
    server_.BeServer();
    RunGroup();
    EXPECT_EQ(run_->getRunNetworkStatus(), "OK");
    // Freed while the unusable root is still in force. After this scope the working root returns,
    // and a logout would then reach the directory.
    run_.reset();
    EXPECT_NE(DailyLog().find(c.log), std::string::npos);
  }
  EXPECT_TRUE(directory_.Requests().empty());
  EXPECT_EQ(DailyLog().find(kPassword), std::string::npos);
}

// A directory that takes the connection and never answers must not hold up a stop: the
// request ends as soon as it is told to.
TEST_F(GroupSearchTest, RequestToASilentDirectoryEndsWhenStopped) {
  platform::TcpListener silent;
  ASSERT_TRUE(silent.Listen("127.0.0.1", 0));
  web_ = std::make_unique<ScopedEnv>("STOWHAVEN_WEB_ROOT", "http://127.0.0.1:" + std::to_string(silent.port()));
  std::atomic<int> asked{0};
  network::TFindStandardNetworkHttp http(kGroup, kPassword);
  http.SetCmd("login");
  // Answers false twice and true from the third call on, so the request is already under way when
  // it is told to end.
  http.SetStop([&] { return ++asked > 2; });
  EXPECT_EQ(http.get(), network::kGroupConnError);
  EXPECT_GT(asked.load(), 2) << "the stop was asked and obeyed";
}

TEST(GroupDirectoryAddress, PasswordGoesOnlyToHttpsOrAPlainLoopbackAddress) {
  // Plain http passes only with a full dotted address in 127.x.x.x and, if present, a numeric
  // port. In the '@' rows the real host is what follows the '@'; the loopback address before it is
  // just user information.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://groups.example.com/register/company/GetCompanyList.aspx", true},
      {"HTTPS://groups.example.com/x", true},
      {"http://127.0.0.1:8080/register/x", true},
      {"http://127.4.5.6/x", true},
      {"http://groups.example.com/x", false},
      {"http://localhost:8080/x", false},
      {"http://0127.0.0.1/x", false},       // octal: not 127
      {"http://127.1/x", false},            // shortened
      {"http://127.0.0.1@evil.example/x", false},
      {"http://127.0.0.1:80@evil.example/x", false},
      {"http://127.0.0.1:notaport/x", false},
      {"http://128.0.0.1/x", false},
      {"ftp://127.0.0.1/x", false},
      {"https:// spaced/x", false},
      {"", false},
  };
  for (const auto& [url, safe] : cases) EXPECT_EQ(network::IsGroupDirectorySafe(url), safe) << url;
}

TEST(GroupDirectoryReplies, PcListKeepsSixFieldEntriesLaterIdWinsAndIsBounded) {
  // Of these entries only the two for "A" count: "B" has five fields, the next is empty, "C" has
  // seven, and "D" has a 300-character name. The second "A" replaces the first, which leaves one
  // entry.
  const std::string msg = PcEntry({"A", "a1", "1.1.1.1", "1", "2.2.2.2", "2"}) + "<Pc/>" +
                          PcEntry({"B", "b", "1.1.1.2", "1", "2.2.2.2"}) + "<Pc/><Pc/>" +
                          PcEntry({"C", "c", "1.1.1.3", "1", "2.2.2.3", "3", "extra"}) + "<Pc/>" +
                          PcEntry({"D", std::string(300, 'x'), "1.1.1.4", "1", "2.2.2.4", "4"}) + "<Pc/>" +
                          PcEntry({"A", "a2", "1.1.1.5", "5", "2.2.2.5", "6"});
  network::TStandardPcHash hash = network::ReadStandardPcList(msg);
  // Checked before the lookups, because operator[] would add a blank entry for a missing id.
  ASSERT_EQ(hash.size(), 1u);
  EXPECT_EQ(hash["A"].PcName, "a2");
  EXPECT_EQ(hash["A"].InternetPort, "6");

  std::string many;
  for (size_t i = 0; i < network::kMaxGroupPcs + 50; ++i)
    many += PcEntry({"P" + std::to_string(i), "n", "1.1.1.1", "1", "2.2.2.2", "2"}) + "<Pc/>";
  // All the ids differ, so the 50 extra entries are dropped by the limit and not as duplicates.
  EXPECT_EQ(network::ReadStandardPcList(many).size(), network::kMaxGroupPcs);
}

TEST(GroupDirectoryReplies, ServerNumberIsReadOnlyFromANumber) {
  // Surrounding white space is allowed, but the rest must be one whole number that fits 32 bits:
  // 99999999999 is above 2147483647 and gives no value. Zero is a real number, distinct from no
  // answer.
  const std::vector<std::pair<std::string, std::optional<int32_t>>> cases = {
      {"12", 12}, {" 0\r\n", 0}, {"-3", -3}, {"ConnError", std::nullopt}, {"", std::nullopt},
      {"12a", std::nullopt}, {"99999999999", std::nullopt}, {"-", std::nullopt}, {"<html>", std::nullopt},
  };
  for (const auto& [text, number] : cases) EXPECT_EQ(network::ReadServerNumber(text), number) << text;
}

}  // namespace
}  // namespace stow::test
