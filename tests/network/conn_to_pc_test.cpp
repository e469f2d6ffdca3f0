#include "network/conn_to_pc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/main_thread.h"
#include "core/msg_base.h"
#include "core/string_cipher.h"
#include "core/system_integration.h"
#include "network/conn_to_pc_fixture.h"
#include "network/master_contact.h"
#include "network/peer_key.h"
#include "network/netops_fixture.h"
#include "network/relay_client.h"
#include "network/relay_msgs.h"
#include "network/tcp_conn.h"
#include "platform/socket.h"
#include "faces/network_faces.h"

namespace stow::network {
namespace {

using namespace test_conn_to_pc;

bool Eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 2000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return cond();
}

int ThreadCount() {
  int n = 0;
  for (auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory() ? 1 : 0;
  return n;
}

class ConnToPcTest : public test::NetOpsTest {
 protected:
  ConnToPcTest() : scale_("STOWHAVEN_TIME_SCALE", "100"), bind_("STOWHAVEN_BIND_ADDRESS", "127.0.0.1") {}

  void SetUp() override {
    test::NetOpsTest::SetUp();
    network::SetRestartNetworkHook(&CountRestart);
    restarts_ = 0;
    PcInfo->SetPcInfo(kMyPcID, "me\r\nagain");
    PcInfo->SetLanInfo("127.0.0.1", DeadPort());
    PcInfo->SetInternetInfo("127.0.0.1", DeadPort());
    PcInfo->SetAccountInfo("acct", "s3cret-pw", "127.0.0.1");
    old_safe_ = core::CloudSafeSettingInfo;
    core::CloudSafeSettingInfo = &safe_;
    MyClient = &client_;
    // The target is a server this computer knows: the password may go to it.
    ASSERT_TRUE(PeerKeyUtil::AdmitKey("TARGET01", test::FakePeerTls()->OwnKey()));
    ASSERT_TRUE(PeerKeyUtil::MarkServerPin("TARGET01", test::FakePeerTls()->OwnKey()));
    Shown();  // forget boxes of earlier tests
  }
  void TearDown() override {
    client_.StopRun();  // a lost link may have started the wait for the cloud
    client_.ClientLostConn();
    MyClient = nullptr;
    core::CloudSafeSettingInfo = old_safe_;
    test::NetOpsTest::TearDown();
  }

  // A loopback port where nothing listens.
  static std::string DeadPort() {
    platform::TcpListener l;
    l.Listen("127.0.0.1", 0);
    return std::to_string(l.port());
  }

  std::unique_ptr<TConnToPcSearchServer> Runner(const std::string& domain, const std::string& port) {
    auto run = std::make_unique<TConnToPcSearchServer>();
    run->SetConnPcInfo(domain, port);
    run->SetAccountInfo("acct", "s3cret-pw");
    run->SetIsRunCheck([this] { return running_.load(); });
    return run;
  }

  static std::vector<std::string> Shown() {
    std::vector<std::string> texts;
    if (auto* d = dynamic_cast<core::HeadlessDispatcher*>(core::Dispatcher()))
      for (auto& shown : d->TakeShown()) texts.push_back(shown.text);
    return texts;
  }

  bool HasStep(const std::string& step) {
    for (const std::string& s : TakeStepsKeep())
      if (s == step) return true;
    return false;
  }
  std::vector<std::string> TakeStepsKeep() {
    Drain();
    return steps_;
  }

  static void CountRestart() { ++restarts_; }
  static inline std::atomic<int> restarts_{0};

  test::ScopedEnv scale_, bind_;
  core::TCloudSafeSettingInfo safe_;
  core::TCloudSafeSettingInfo* old_safe_ = nullptr;
  TMyClient client_;
  std::atomic<bool> running_{true};
};

std::string ServerInfoLine() {
  TServerInfoMsg info;
  info.SetServerPcID("TARGET01");
  info.SetLanInfo("127.0.0.1", "8383");
  info.SetInternetInfo("127.0.0.1", "9393");
  return info.getMsg();
}

// What a master target that logs the caller in saw of it.
struct TMasterLoginSeen {
  std::string account, password, after_link;
  std::vector<std::string> pieces;
};

// A master target's whole login dialogue, up to the relay link on the same socket.
void ServeMasterLogin(TcpSocket* s, TMasterLoginSeen* seen) {
  if (!Opening(s, false)) return;
  seen->pieces = SecurityID(s);
  Say(s, "SecurityIDResult", "OK");
  MySocketUtil::SendJsonStr(s, "IsConnectToServer_Confirm", true);
  seen->account = NextValue(s);
  seen->password = NextValue(s);
  Say(s, "LoginResult", "Completed");
  MySocketUtil::SendJsonStr(s, "IsServer_Confirm", true);
  // The relay server's opening, by hand.
  MySocketUtil::SendData(s, core::MsgUtil::getMsg("IsServer", "-1"));
  Next(s), Next(s);
  MySocketUtil::SendData(s, core::MsgUtil::getMsg("IsExistClient", "0"));
  Next(s), Next(s);
  MySocketUtil::SendData(s, ServerInfoLine());
  seen->after_link = Next(s);  // the client's first notice, not address lines
}

TEST_F(ConnToPcTest, MasterTargetAfterABusyTurnBecomesTheRelayLinkOnTheSameSocket) {
  TMasterLoginSeen seen;
  ScriptedTarget target({[](TcpSocket* s) { Opening(s, true); }, [&](TcpSocket* s) { ServeMasterLogin(s, &seen); }},
                        2);
  auto run = Runner("127.0.0.1", target.port());
  run->Update();
  EXPECT_EQ(run->getRunNetworkStatus(), "OK");
  EXPECT_TRUE(client_.getIsConnServer());
  EXPECT_TRUE(PcInfo->IsLogin);
  run.reset();
  EXPECT_TRUE(Eventually([&] { return target.contacts() == 2; }));
  EXPECT_EQ(seen.account, "acct");
  EXPECT_EQ(seen.password, "s3cret-pw");
  ASSERT_EQ(seen.pieces.size(), 3u);
  EXPECT_TRUE(core::SecurityProof::IsChallengeText(seen.pieces[0])) << "no id: a bare challenge, echoed";
  EXPECT_EQ(seen.pieces[1], "<Empty>");
  EXPECT_NE(seen.after_link.find("pst_ol"), std::string::npos) << seen.after_link;
  EXPECT_TRUE(Shown().empty());
}

// A target that closes before it says who it is (a server still starting, or one that just
// restarted) gave no answer about its key: it is asked again a few times, and one that
// never says is a server that cannot be reached, never one whose key changed.
TEST_F(ConnToPcTest, ATargetThatClosesBeforeNamingItselfIsAskedAgainAndNoKeyIsBlamed) {
  // A login again, so that the key check applies.
  PcInfo->LoginServerPcID = "TARGET01";
  const auto closes = [](TcpSocket*) {};
  {
    SCOPED_TRACE("closed at once, then answering");
    TMasterLoginSeen seen;
    ScriptedTarget target({closes, [&](TcpSocket* s) { ServeMasterLogin(s, &seen); }}, 2);
    ASSERT_TRUE(PeerKeyUtil::AdmitKey("TARGET01", test::FakePeerTls()->OwnKey()));
    auto run = Runner("127.0.0.1", target.port());
    run->Update();
    EXPECT_EQ(run->getRunNetworkStatus(), "OK");
    EXPECT_EQ(seen.password, "s3cret-pw");
    EXPECT_TRUE(Shown().empty());
    client_.StopRun();
    client_.ClientLostConn();
  }
  {
    SCOPED_TRACE("closed at once every time");
    ScriptedTarget target({closes}, 1 + kTargetClosedTries);
    auto run = Runner("127.0.0.1", target.port());
    run->Update();
    EXPECT_EQ(Shown(), std::vector<std::string>{"Server cannot connect."});
    // The target counts a contact once it closed it, which may come after the answer.
    EXPECT_TRUE(Eventually([&] { return target.contacts() == 1 + kTargetClosedTries; })) << target.contacts();
  }
}

TEST_F(ConnToPcTest, TargetNotMasterGetsSixOneLineValuesAndItsMasterIsPingedWhenItDoesNotLink) {
  // The target's master: its LAN address is dead, its Internet address answers the ping.
  std::atomic<bool> pinged{false};
  std::string confirm;
  ScriptedTarget master({[&](TcpSocket* s) {
                          Say(s, "PcID_Connect", "MASTER01");
                          confirm = NextValue(s);
                          pinged = true;
                        }},
                        1, stow::test::FakePeerTlsOf("MASTER01"));
  std::vector<std::string> ours;
  const std::string dead = DeadPort();
  ScriptedTarget target({[&](TcpSocket* s) {
    std::string account, password;
    UpToLogin(s, &account, &password);
    Say(s, "LoginResult", "Completed");
    MySocketUtil::SendJsonStr(s, "IsServer_Confirm", false);
    for (std::string line : {"MASTER01", "master pc", "127.0.0.1", dead.c_str(), "127.0.0.1"})
      MySocketUtil::SendData(s, line);
    MySocketUtil::SendData(s, master.port());
    for (int i = 0; i < 6; ++i) ours.push_back(Next(s));
  }});
  MyMasterSendHandler = new TMyMasterSendHandler;
  auto run = Runner("127.0.0.1", target.port());
  run->Update();
  EXPECT_EQ(run->getRunNetworkStatus(), "OK");
  EXPECT_TRUE(Eventually([&] { return pinged.load(); }));
  // What the script collected is read once it has ended.
  ASSERT_TRUE(Eventually([&] { return target.contacts() >= 1; }));
  MyMasterSendHandler->StopRun();
  delete MyMasterSendHandler;
  MyMasterSendHandler = nullptr;
  EXPECT_EQ(confirm, "-1");
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadName("MASTER01"), "master pc");
  std::vector<std::string> expected = {kMyPcID, "me  again", "127.0.0.1", PcInfo->LanPort.get(), "127.0.0.1",
                                       PcInfo->InternetPort.get()};
  EXPECT_EQ(ours, expected);
}

// A login from a window that knows no cloud name: the proof is salted with the name its
// server tells, as a sign-up's is, not with none (which fits no server's).
TEST_F(ConnToPcTest, ALoginThatKnowsNoCloudNameProvesForTheCloudItsServerNames) {
  safe_.IsCloudSafe = true;
  safe_.CloudIDNum = "own-id";
  ASSERT_EQ(core::ReadProofCloudName(), "");
  core::SecurityProof::TReplyCheck verdict;
  ScriptedTarget target({[&](TcpSocket* s) {
    if (Opening(s, false)) verdict = CheckPieces(s, SecurityID(s));
  }});
  auto run = Runner("127.0.0.1", target.port());
  run->Update();
  EXPECT_EQ(core::ReadProofCloudName(), kScriptedCloud);
  // Read once the script has ended (its count orders its writes before this read).
  ASSERT_TRUE(Eventually([&] { return target.contacts() >= 1; }));
  EXPECT_EQ(verdict.Result, "OK");
}

// The network cycle may change the mode's salt while a login proves the id (the LAN mode
// ends as the login begins): the login checks the server's proof under the salt it answered
// with, and is not told that the ids differ.
TEST_F(ConnToPcTest, ASaltChangedDuringTheProofDoesNotFailIt) {
  safe_.IsCloudSafe = true;
  safe_.CloudIDNum = "own-id";
  core::SetProofCloudName(kScriptedCloud);
  core::SetProofSalt(core::TProofSaltKind::kCloud);
  std::string account, password;
  ScriptedTarget target({[&](TcpSocket* s) {
    if (!Opening(s, false)) return;
    const std::vector<std::string> pieces = SecurityID(s);
    const std::string result = AcceptedResult(s, pieces);
    core::SetProofSalt(core::TProofSaltKind::kLan);  // the cycle, between the reply and the verdict
    Say(s, "SecurityIDResult", result);
    MySocketUtil::SendJsonStr(s, "IsConnectToServer_Confirm", true);
    account = NextValue(s);
    password = NextValue(s);
    Say(s, "LoginResult", "Completed");
  }});
  auto run = Runner("127.0.0.1", target.port());
  run->Update();
  ASSERT_TRUE(Eventually([&] { return target.contacts() >= 1; }));
  EXPECT_FALSE(account.empty()) << "the login went on past the proof";
  core::SetProofSalt(core::TProofSaltKind::kCloud);
}

TEST_F(ConnToPcTest, SecurityAnswersGiveTheErrorKindAndNoLogout) {
  struct Case {
    const char* name;
    const char* own_id;  // empty: this computer has no security id
    const char* answer;  // empty: the target closed
    const char* kind;
    const char* text;
  } cases[] = {
      {"target has none", "own-id", "NotSet", "MySet", "You set up Security ID Number but %s did not"},
      {"only the target has one", "", "NotMatch", "OtherSet", "%s set up Security ID Number but You did not"},
      {"both differ", "own-id", "NotMatch", "NotMatch",
       "Your Security ID Number and %s Security ID Number are not matched"},
      {"lost connection", "own-id", "", "NotMatch", "Your Security ID Number and %s Security ID Number are not matched"},
      {"an OK without the target's proof", "own-id", "OK", "NotMatch",
       "Your Security ID Number and %s Security ID Number are not matched"},
  };
  std::vector<std::string> logged;
  static std::mutex log_mu;
  static std::vector<std::string>* log_sink = nullptr;
  log_sink = &logged;
  SetReceiveLogHook([](const std::string& line) {
    std::lock_guard<std::mutex> lock(log_mu);
    if (log_sink) log_sink->push_back(line);
  });
  IsMarkReceive = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    safe_.IsCloudSafe = *c.own_id != 0;
    safe_.CloudIDNum = c.own_id;
    std::vector<std::string> pieces;
    core::SecurityProof::TReplyCheck verdict;
    ScriptedTarget target({[&](TcpSocket* s) {
      if (!Opening(s, false)) return;
      pieces = SecurityID(s);
      verdict = CheckPieces(s, pieces);
      if (*c.answer) Say(s, "SecurityIDResult", c.answer);
    }});
    auto run = Runner("127.0.0.1", target.port());
    run->Update();
    EXPECT_EQ(run->getRunNetworkStatus(), "SecurityError");
    auto* face = Taken<ui::TPlNetworkConnPcSecurityNumberError>();
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->ErrorType, c.kind);
    std::string text = c.text;
    text.replace(text.find("%s"), 2, "127.0.0.1:" + target.port());
    EXPECT_EQ(Shown(), std::vector<std::string>{text});
    EXPECT_FALSE(HasStep("face:TAccountLoginAgainFace"));
    EXPECT_TRUE(HasStep("face:TAdvanceSecurityIDError"));
    run.reset();
    ASSERT_TRUE(Eventually([&] { return target.contacts() >= 1; }));
    ASSERT_EQ(pieces.size(), 3u);
    if (*c.own_id) {
      // The answer to this challenge bound to the sender's own nonce and this connection;
      // never the id or its digest.
      ASSERT_EQ(pieces[2].rfind("nonce:", 0), 0u) << pieces[2];
      EXPECT_EQ(verdict.Result, "OK");
      std::lock_guard<std::mutex> lock(log_mu);
      for (const std::string& line : logged) {
        EXPECT_EQ(line.find(safe_.getCloudIDNumMD5()), std::string::npos) << line;
        EXPECT_EQ(line.find(c.own_id), std::string::npos) << line;
      }
    } else {
      EXPECT_EQ(pieces[1], "<Empty>");
    }
    RunAll();
  }
  IsMarkReceive = false;
  SetReceiveLogHook(nullptr);
  log_sink = nullptr;
}

TEST_F(ConnToPcTest, RefusedLoginsLogOutWithTheirBox) {
  struct Case {
    const char* answer;
    std::vector<std::string> boxes;
  } cases[] = {
      {"AccountNotExist", {"Account name \"acct\" does not exist."}},
      {"PasswordError", {"Password is incorrect.Please input password again."}},
      // A client program as target sends "IsServer_Confirm" where the answer belongs.
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    PcInfo->SetIsLogin(true);
    ScriptedTarget target({[&](TcpSocket* s) {
      std::string account, password;
      UpToLogin(s, &account, &password);
      if (*c.answer)
        Say(s, "LoginResult", c.answer);
      else
        MySocketUtil::SendJsonStr(s, "IsServer_Confirm", false);
    }});
    auto run = Runner("127.0.0.1", target.port());
    run->Update();
    EXPECT_EQ(run->getRunNetworkStatus(), "NotConn");
    EXPECT_EQ(Shown(), c.boxes);
    EXPECT_TRUE(HasStep("face:TAccountLoginAgainFace"));
    EXPECT_FALSE(PcInfo->IsLogin);
    RunAll();
  }
}

TEST_F(ConnToPcTest, RefusedTargetShowsCannotConnectAndLogsOut) {
  auto run = Runner("127.0.0.1", DeadPort());
  run->Update();
  EXPECT_EQ(run->getRunNetworkStatus(), "NotConn");
  EXPECT_EQ(Shown(), std::vector<std::string>{"Server cannot connect."});
  EXPECT_TRUE(HasStep("face:TAccountLoginAgainFace"));
}

TEST_F(ConnToPcTest, StoppedCycleEndsTheAttemptWithoutLoggingOut) {
  auto run = Runner("127.0.0.1", DeadPort());
  running_ = false;  // a restart or a mode change came first
  run->Update();
  EXPECT_EQ(run->getRunNetworkStatus(), "NotConn");
  EXPECT_TRUE(Shown().empty());
  EXPECT_FALSE(HasStep("face:TAccountLoginAgainFace"));
}

TEST_F(ConnToPcTest, UnresolvableNameCountsDownThenAsksForRestartsUntilFreed) {
  // A label longer than 63 characters fails inside the resolver: no query leaves this host.
  const std::string name = std::string(64, 'a') + ".invalid";
  auto run = Runner(name, "9393");
  run->Update();
  EXPECT_EQ(run->getRunNetworkStatus(), "IpError");
  ASSERT_TRUE(Eventually([] { return restarts_ >= 2; }));
  run.reset();  // ends the countdown
  const int after = restarts_;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(restarts_, after);

  Drain();
  std::vector<int> remain;
  bool ip_error = false;
  for (auto& change : taken_) {
    if (auto* f = dynamic_cast<ui::TPlNetworkConnRemainInfo*>(change.get())) remain.push_back(f->ShowTime);
    if (auto* f = dynamic_cast<ui::TPlNetworkConnPcIpError*>(change.get())) ip_error = f != nullptr;
  }
  EXPECT_TRUE(ip_error);
  ASSERT_GE(remain.size(), 4u);
  EXPECT_EQ(remain.front(), 3);  // 300 s at time scale 100
  for (size_t i = 1; i < remain.size(); ++i) EXPECT_LE(remain[i], remain[i - 1]);
  EXPECT_EQ(remain.back(), 0);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(ConnToPcTest, TargetNotYetLinkedIsAskedAgainInALoopWithoutDeeperStackOrMoreThreads) {
  constexpr int kRetries = 200;
  ScriptedTarget target({[](TcpSocket* s) {
                          if (!Opening(s, false)) return;
                          SecurityID(s);
                          Say(s, "SecurityIDResult", "OK");
                          MySocketUtil::SendJsonStr(s, "IsConnectToServer_Confirm", false);
                        }},
                        kRetries);
  auto run = Runner("127.0.0.1", target.port());
  uintptr_t low = UINTPTR_MAX, high = 0;
  int threads_first = 0, threads_max = 0, attempts = 0;
  run->SetAttemptHook([&](int attempt) {
    // The frame itself, not a local: a sanitizer may move locals off the stack.
    auto at = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    low = std::min(low, at), high = std::max(high, at);
    int threads = ThreadCount();
    if (attempt == 1) threads_first = threads;
    threads_max = std::max(threads_max, threads);
    attempts = attempt;
    if (attempt >= kRetries) running_ = false;
  });
  run->Update();
  EXPECT_EQ(run->getRunNetworkStatus(), "OK");
  EXPECT_GE(attempts, kRetries);
  EXPECT_EQ(high - low, 0u) << "the stack grew with the retries";
  EXPECT_LE(threads_max, threads_first + 1);
  EXPECT_TRUE(Shown().empty());
}

}  // namespace
}  // namespace stow::network
