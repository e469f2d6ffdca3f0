// Which server a logged-in client trusts: the password goes only to the key pinned at the
// first login there, and only a server program it proved may be its master.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/computer_key.h"
#include "core/main_thread.h"
#include "core/msg_base.h"
#include "core/system_integration.h"
#include "network/account_signup_api.h"
#include "network/conn_to_pc.h"
#include "network/conn_to_pc_fixture.h"
#include "network/lan_search.h"
#include "network/netops_fixture.h"
#include "network/peer_key.h"
#include "network/proven_keys.h"
#include "network/relay_client.h"
#include "network/relay_fixture.h"
#include "network/relay_msgs.h"
#include "network/search_master.h"
#include "network/server_key_change.h"
#include "platform/socket.h"
#include "platform/tls.h"
#include "platform/udp_socket.h"
#include "support/loopback_net.h"
#include "support/tls_peer.h"

namespace stow::network {
namespace {

using test_conn_to_pc::AcceptedResult;
using test_conn_to_pc::NextValue;
using test_conn_to_pc::Say;
using test_conn_to_pc::SecurityID;

// Letters outside ASCII: the search and the messages must carry the name whole.
constexpr char kCloud[] = "Harbour-N\xC3\xB6rth-\xC3\x96" "57";
constexpr char kServerID[] = "TARGET01";

// A computer on loopback with a key of its own that answers each contact inside TLS: it
// says |pc_id| is who answers, accepts the security id, asks for the login and keeps what
// arrives after that (the account lines, if any are sent), answering "Completed".
class TlsTarget {
 public:
  // |master|: the master it names after the login, with |master_key| as the line that
  // follows the joining computer's (nullptr: an older server, which sends none).
  TlsTarget(std::shared_ptr<platform::TlsContext> key, std::string pc_id, std::string master = "",
            const char* master_key = nullptr)
      : key_(std::move(key)), id_(std::move(pc_id)), master_(std::move(master)), master_key_(master_key) {
    listening_ = listener_.Listen("127.0.0.1", 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TlsTarget() {
    stop_ = true;
    thread_.join();
  }
  std::string port() const { return std::to_string(listener_.port()); }
  // The lines that followed the login question, one entry per contact, once |contacts|
  // contacts have ended (or 20 s passed).
  std::vector<std::vector<std::string>> Heard(size_t contacts = 1) {
    relay_test::Eventually([&] {
      std::lock_guard<std::mutex> lock(mu_);
      return heard_.size() >= contacts;
    });
    std::lock_guard<std::mutex> lock(mu_);
    return heard_;
  }
  // The contacts whose caller answered the challenge (a proof, or its want of an id).
  int Proved() const { return proofs_; }

 private:
  void Serve() {
    while (listening_ && !stop_) {
      auto s = listener_.Accept(200);
      if (!s || !test::AcceptTls(s.get(), key_.get())) continue;
      MySocketUtil::SendJsonStr(s.get(), "ConnResult", "OK");
      MySocketUtil::RevData(s.get(), 5);
      MySocketUtil::SendJsonStr(s.get(), "ConnEdition", "OK");
      Say(s.get(), "PcID_Connect", id_);
      NextValue(s.get());  // "PcIDConfirm"
      MySocketUtil::SendJsonStr(s.get(), "IsBusy", false);
      NextValue(s.get());  // "SearchServerType"
      const std::vector<std::string> reply = SecurityID(s.get());
      if (reply.size() == 3) ++proofs_;
      Say(s.get(), "SecurityIDResult", AcceptedResult(s.get(), reply));
      MySocketUtil::SendJsonStr(s.get(), "IsConnectToServer_Confirm", true);
      std::vector<std::string> lines;
      for (std::string line = MySocketUtil::RevData(s.get(), 2); !line.empty() && lines.size() < 2;
           line = lines.size() < 2 ? MySocketUtil::RevData(s.get(), 2) : std::string()) {
        lines.push_back(MySocketUtil::ReadMsgToMsgStr(line));
      }
      if (lines.size() == 2) {
        Say(s.get(), "LoginResult", "Completed");
        MySocketUtil::SendJsonStr(s.get(), "IsServer_Confirm", false);
        MySocketUtil::SendData(s.get(), master_);
        for (int i = 0; i < 5; ++i) MySocketUtil::SendData(s.get(), "");
        for (int i = 0; i < 6; ++i) MySocketUtil::RevData(s.get(), 5);
        if (master_key_) MySocketUtil::SendData(s.get(), master_key_);
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        heard_.push_back(lines);
      }
      s->Close();
    }
  }

  std::shared_ptr<platform::TlsContext> key_;
  std::string id_, master_;
  const char* master_key_;
  platform::TcpListener listener_;
  bool listening_ = false;
  std::atomic<int> proofs_{0};
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::vector<std::string>> heard_;
  std::thread thread_;
};

// Answers the questions in turn (any after the last: No) and keeps every message shown.
class AnsweringDispatcher : public core::HeadlessDispatcher {
 public:
  explicit AnsweringDispatcher(std::vector<bool> answers) : answers_(std::move(answers)) {}
  bool ShowMessage(core::MessageKind kind, const std::string& caption, const std::string& text) override {
    core::HeadlessDispatcher::ShowMessage(kind, caption, text);
    std::lock_guard<std::mutex> lock(mu_);
    return kind == core::MessageKind::kConfirm && next_ < answers_.size() && answers_[next_++];
  }

 private:
  std::mutex mu_;
  std::vector<bool> answers_;
  size_t next_ = 0;
};

class ServerTrustTest : public test::NetOpsTest {
 protected:
  ServerTrustTest()
      : scale_("STOWHAVEN_TIME_SCALE", "100"),
        bind_("STOWHAVEN_BIND_ADDRESS", "127.0.0.1"),
        broadcast_("STOWHAVEN_BROADCAST", "127.255.255.255") {}

  void SetUp() override {
    test::NetOpsTest::SetUp();
    core::ComputerKey::SetOwnTlsForTest(core::ComputerKey::EphemeralTls());
    SetRestartNetworkHook(&CountRestart);
    restarts_ = 0;
    PcInfo->SetLanInfo("127.0.0.1", "1");
    PcInfo->SetAccountInfo("acct", "s3cret-pw", "127.0.0.1");
    old_safe_ = core::CloudSafeSettingInfo;
    core::CloudSafeSettingInfo = &safe_;
    RelayClientHooks hooks;
    hooks.ReadLoginCloudName = [] { return std::string(kCloud); };
    SetRelayClientHooks(hooks);
    MyClient = &client_;
    Shown();
  }
  void TearDown() override {
    client_.StopRun();
    client_.ClientLostConn();
    MyClient = nullptr;
    SetRelayClientHooks({});
    core::CloudSafeSettingInfo = old_safe_;
    core::ComputerKey::SetOwnTlsForTest(nullptr);
    test::NetOpsTest::TearDown();
  }

  // The login runner as the network cycle makes it for the selected mode.
  std::unique_ptr<TConnToPcSearchServer> CycleRunner() {
    InstallConnToPcSearchServer();
    std::unique_ptr<TSearchServerRun> run = TSearchServerRunCreate().get();
    auto* conn = dynamic_cast<TConnToPcSearchServer*>(run.get());
    if (!conn) return nullptr;
    run.release();
    std::unique_ptr<TConnToPcSearchServer> runner(conn);
    runner->SetIsRunCheck([] { return true; });
    return runner;
  }
  std::unique_ptr<TConnToPcSearchServer> RunnerTo(const TlsTarget& target) {
    NetworkModeApi::SelectConnToPc("127.0.0.1", target.port());
    return CycleRunner();
  }

  // What a completed login left behind: logged in at |id| in its mode, that server's key
  // pinned.
  void LoggedInAt(const std::string& id, const platform::TlsContext& key) {
    ASSERT_TRUE(PeerKeyUtil::AdmitKey(id, key.OwnKey()));
    MyPcInfoApi::SetLoginServerPcID(id);
    PcInfo->SetIsLogin(true);
    NetworkModeApi::SelectConnToPc("127.0.0.1", "8484");
  }

  static std::vector<std::string> Shown() {
    std::vector<std::string> texts;
    if (auto* d = dynamic_cast<core::HeadlessDispatcher*>(core::Dispatcher()))
      for (auto& shown : d->TakeShown()) texts.push_back(shown.text);
    return texts;
  }
  // The key-changed question for the target at |port| that showed |key|.
  static std::string KeyChanged(const std::string& port, const platform::TlsContext& key) {
    return ServerKeyChange::Question(std::string(kCloud) + " (127.0.0.1:" + port + ")", key.OwnKey());
  }
  bool HasStep(const std::string& step) {
    Drain();
    for (const std::string& s : steps_)
      if (s == step) return true;
    return false;
  }

  static void CountRestart() { ++restarts_; }
  static inline std::atomic<int> restarts_{0};

  test::ScopedEnv scale_, bind_, broadcast_;
  core::TCloudSafeSettingInfo safe_;
  core::TCloudSafeSettingInfo* old_safe_ = nullptr;
  TMyClient client_;
  std::shared_ptr<platform::TlsContext> server_key_ = core::ComputerKey::EphemeralTls();
  std::shared_ptr<platform::TlsContext> stranger_key_ = core::ComputerKey::EphemeralTls();
};

TEST_F(ServerTrustTest, FirstLoginPinsTheServerAndALaterLoginWithAnotherKeyGetsNoPassword) {
  {
    TlsTarget server(server_key_, kServerID);
    AnsweringDispatcher yes({true});
    core::SetDispatcher(&yes);
    RunnerTo(server)->Update();
    const std::vector<std::string> shown = Shown();
    core::SetDispatcher(nullptr);
    EXPECT_EQ(shown, std::vector<std::string>{ServerKeyChange::FirstMeetingQuestion(
                         std::string(kCloud) + " (127.0.0.1:" + server.port() + ")", server_key_->OwnKey())});
    ASSERT_EQ(server.Heard(2).size(), 2u) << "the contact of the question, then the login";
    EXPECT_EQ(server.Heard()[0], std::vector<std::string>{});
    EXPECT_EQ(server.Heard()[1], (std::vector<std::string>{"acct", "s3cret-pw"}));
    EXPECT_TRUE(PcInfo->IsLogin);
    EXPECT_EQ(PcInfo->LoginServerPcID.get(), kServerID);
    EXPECT_TRUE(PeerKeyUtil::IsPinned(kServerID, server_key_->OwnKey()));
    RunAll();
    EXPECT_EQ(std::string(core::MyXmlUtil::getRoot().child("mpi").child_value("lsi")), kServerID)
        << "a re-login after a restart is tied to the same server";
  }
  EXPECT_TRUE(Shown().empty());

  TlsTarget impostor(stranger_key_, kServerID);
  auto run = RunnerTo(impostor);
  run->Update();
  EXPECT_EQ(run->getRunNetworkStatus(), "NotConn");
  ASSERT_EQ(impostor.Heard().size(), 1u);
  EXPECT_EQ(impostor.Heard()[0], std::vector<std::string>{}) << "no account line left";
  const std::vector<std::string> shown = Shown();
  EXPECT_EQ(shown, std::vector<std::string>{KeyChanged(impostor.port(), *stranger_key_)});
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind(std::string("The key of server ") + kCloud + " (127.0.0.1:" + impostor.port() +
                               ") has changed. Your password was not sent.",
                           0),
            0u);
  EXPECT_NE(shown[0].find(PeerKeyUtil::ShowKey(stranger_key_->OwnKey())), std::string::npos) << "the new key shows";
  EXPECT_TRUE(HasStep("face:TAccountLoginAgainFace"));
  EXPECT_FALSE(PcInfo->IsLogin);
  EXPECT_TRUE(PeerKeyUtil::IsPinned(kServerID, server_key_->OwnKey())) << "the pin stays";
}

// What answers at the address when the client logs in again: only its login server's key
// gets the password, under whatever id it claims.
TEST_F(ServerTrustTest, ReLoginSendsThePasswordOnlyToTheLoginServersPinnedKey) {
  struct Case {
    const char* name;
    bool stranger_key;
    const char* claims;
    bool gets_password;
  } cases[] = {
      {"the login server", false, kServerID, true},
      {"another key under the login server's id", true, kServerID, false},
      {"a stranger under an id of its own", true, "STRANGE1", false},
      {"the login server's key under another id", false, "STRANGE2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedInAt(kServerID, *server_key_);
    TlsTarget target(c.stranger_key ? stranger_key_ : server_key_, c.claims);
    RunnerTo(target)->Update();
    ASSERT_EQ(target.Heard().size(), 1u);
    EXPECT_EQ(!target.Heard()[0].empty(), c.gets_password);
    EXPECT_EQ(PcInfo->IsLogin.load(), c.gets_password);
    EXPECT_EQ(PcInfo->LoginServerPcID.get(), kServerID);
    EXPECT_EQ(Shown(), c.gets_password ? std::vector<std::string>{}
                                       : std::vector<std::string>{KeyChanged(
                                             target.port(), c.stranger_key ? *stranger_key_ : *server_key_)});
    RunAll();
  }
}

// A master with |key| opens a "Client" connection to this computer and introduces itself
// as |id|. Returns whether the link was made; |said| gets what this computer said on it.
bool MasterAsks(TMyClient& client, const platform::TlsContext& key, const std::string& id, std::string* said,
                std::unique_ptr<TcpSocket>* master_end = nullptr) {
  relay_test::Link link(&key);
  if (!link.peer->IsOpen() || !link.ours->IsOpen()) return false;
  TcpSocket* peer = link.peer.get();
  auto linking = std::async(std::launch::async, [&client, ours = std::move(link.ours)]() mutable {
    client.AcceptServer(std::move(ours));
  });
  auto read = [&] {
    std::string line = relay_test::Next(peer);
    if (!line.empty()) *said += relay_test::TypeAndValue(line) + " ";
    return !line.empty();
  };
  TServerInfoMsg info;
  info.SetServerPcID(id);
  relay_test::SendLine(peer, core::MsgUtil::getMsg("IsServer", "-1"));
  if (read() && read()) {
    relay_test::SendLine(peer, core::MsgUtil::getMsg("IsExistClient", "0"));
    if (read() && read()) relay_test::SendLine(peer, info.getMsg());
  }
  linking.get();
  if (master_end) *master_end = std::move(link.peer);
  return client.getIsConnServer();
}

// Between links, or whenever a master asks: while logged in at a server only a server
// program this client proved is taken, checked on the key before the account is named: its
// login server, or the master that server named with the key it named. The rows run in
// order on one client.
TEST_F(ServerTrustTest, LoggedInClientLinksOnlyToAServerItProved) {
  auto master_key = core::ComputerKey::EphemeralTls();
  auto group_key = core::ComputerKey::EphemeralTls();  // a key speaks for one computer
  auto new_master_key = core::ComputerKey::EphemeralTls();
  struct Case {
    const char* name;
    bool logged_in;
    const char* mode;
    const platform::TlsContext* named;  // the master's key the login server named
    const platform::TlsContext* key;
    const char* id;
    bool linked;
    bool proven;
    bool names_account;
  } cases[] = {
      {"not logged in: a master of the LAN, as before", false, "Local", master_key.get(), stranger_key_.get(),
       "LANPC001", true, false, true},
      // Its login in the mode names the master: before it passed, nobody is.
      {"logging in, under the master's id", false, "ConnPc", master_key.get(), stranger_key_.get(), "MASTER01",
       false, false, false},
      {"logged in, in a group: a master of the group, as before", true, "Group", master_key.get(), group_key.get(),
       "GRPPC001", true, false, true},
      {"the login server", true, "ConnPc", master_key.get(), server_key_.get(), kServerID, true, true, true},
      // A computer that holds only the cloud's id dials first under the master's id.
      {"another key under the named master's id, first", true, "ConnPc", master_key.get(), stranger_key_.get(),
       "MASTER01", false, false, false},
      {"the master the login server named, with the key it named", true, "ConnPc", master_key.get(),
       master_key.get(), "MASTER01", true, true, true},
      {"a stranger", true, "ConnPc", master_key.get(), stranger_key_.get(), "STRANGE1", false, false, false},
      {"another key under the login server's id", true, "ConnPc", master_key.get(), stranger_key_.get(), kServerID,
       false, false, false},
      {"another key under the named master's id", true, "ConnPc", master_key.get(), stranger_key_.get(),
       "MASTER01", false, false, false},
      {"the login server's key under another id", true, "ConnPc", master_key.get(), server_key_.get(), "STRANGE2",
       false, false, true},
      // The master came back with a new key, and the login server names it.
      {"the named master with its new key", true, "ConnPc", new_master_key.get(), new_master_key.get(), "MASTER01",
       true, true, true},
      {"the named master's old key", true, "ConnPc", new_master_key.get(), master_key.get(), "MASTER01", false,
       false, false},
  };
  LoggedInAt(kServerID, *server_key_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PcInfo->SetIsLogin(c.logged_in);
    MyNetworkConnInfo->SelectType = c.mode;
    client_.SetVouchedServer("MASTER01", c.named->OwnKey());
    std::string said;
    std::unique_ptr<TcpSocket> master_end;  // held open: a lost link ends the flag
    EXPECT_EQ(MasterAsks(client_, *c.key, c.id, &said, &master_end), c.linked);
    EXPECT_EQ(client_.getIsProvenServerLink(), c.proven);
    EXPECT_EQ(said.find("Account_Enter") != std::string::npos, c.names_account) << said;
    client_.ClientLostConn();
    EXPECT_FALSE(client_.getIsProvenServerLink()) << "the flag ends with the link";
  }
  EXPECT_TRUE(PeerKeyUtil::IsPinned("MASTER01", new_master_key->OwnKey()));
}

// The login server names its master and the master's key after the joining computer's
// address lines; an older server names no key, and then no master met for the first time is
// taken.
TEST_F(ServerTrustTest, TheLoginServerNamesItsMasterWithTheMastersKey) {
  const std::string key = core::ComputerKey::EphemeralTls()->OwnKey();
  struct Case {
    const char* name;
    const char* key_line;  // nullptr: none
    std::string named;
  } cases[] = {
      {"the master's key", key.c_str(), key},
      {"an older server: no key", nullptr, ""},
      {"no key it holds proven", "", ""},
      {"not a key", "0123", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedInAt(kServerID, *server_key_);
    PcInfo->SetIsLogin(false);
    TlsTarget server(server_key_, kServerID, "MASTER01", c.key_line);
    RunnerTo(server)->Update();
    ASSERT_EQ(server.Heard().size(), 1u);
    EXPECT_EQ(client_.ReadVouchedServer(), std::make_pair(std::string("MASTER01"), c.named));
    RunAll();
  }
}


// Before this login, in the LAN mode, a computer holding the security id got the master's
// id pinned to its own key. The login server names the master's key: that key takes the
// id's pin, so the master's contacts and its "Client" connection are taken and the other
// key's no longer; where the pin is a server's, a person decides.
TEST_F(ServerTrustTest, TheMasterKeyTheLoginServerNamesReplacesAPinTakenInTheLanMode) {
  struct Case {
    const char* name;
    bool pinned, server_pin;
    std::vector<bool> answers;
    size_t questions;
    bool taken;
  } cases[] = {
      {"a pin taken in the LAN mode", true, false, {}, 0, true},
      {"no pin", false, false, {}, 0, true},
      {"a server's pin, and the person says no", true, true, {false}, 1, false},
      {"a server's pin, and the person says yes twice", true, true, {true, true}, 2, true},
  };
  ASSERT_TRUE(PeerKeyUtil::AdmitKey(kServerID, server_key_->OwnKey()));
  ASSERT_TRUE(PeerKeyUtil::MarkServerPin(kServerID, server_key_->OwnKey()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerKeyUtil::Forget("MASTER01", "the next case");
    // A key of its own in each case: a master's key is asked about once in a run.
    const auto master_key = core::ComputerKey::EphemeralTls();
    if (c.pinned) {
      ProvenKeys::Record(stranger_key_->OwnKey(), true, c.server_pin);
      ASSERT_TRUE(PeerKeyUtil::AdmitKey("MASTER01", stranger_key_->OwnKey()));
      ProvenKeys::Clear();
      ASSERT_EQ(PeerKeyUtil::IsServerPin("MASTER01"), c.server_pin);
    }
    const std::string named = master_key->OwnKey();
    TlsTarget server(server_key_, kServerID, "MASTER01", named.c_str());
    AnsweringDispatcher dispatcher(c.answers);
    core::SetDispatcher(&dispatcher);
    RunnerTo(server)->Update();
    const std::vector<std::string> shown = Shown();
    core::SetDispatcher(nullptr);
    ASSERT_EQ(server.Heard().size(), 1u);
    ASSERT_TRUE(PcInfo->IsLogin) << "the login passed";
    ASSERT_EQ(shown.size(), c.questions);
    if (c.questions) {
      EXPECT_EQ(shown[0], ServerKeyChange::Question("MASTER01", named));
    }
    EXPECT_EQ(PeerKeyUtil::ReadKey("MASTER01"), c.taken ? named : c.pinned ? stranger_key_->OwnKey() : "");

    relay_test::Link master(master_key.get()), stranger(stranger_key_.get());
    EXPECT_EQ(PeerKeyUtil::Admit("MASTER01", master.ours.get()), c.taken) << "the master's ping is taken";
    EXPECT_EQ(PeerKeyUtil::Admit("MASTER01", stranger.ours.get()), !c.taken && c.pinned);
    std::string said;
    std::unique_ptr<TcpSocket> master_end;
    EXPECT_EQ(MasterAsks(client_, *master_key, "MASTER01", &said, &master_end), c.taken);
    client_.ClientLostConn();
    RunAll();
  }
}

struct SearchRun {
  bool linked = false, selected = false;
  std::vector<std::vector<std::string>> heard;  // what the first to answer heard
};

// The logged-in client's link to its login server breaks; its search for the cloud is
// answered by |first| until |first| was contacted, then by |then| (null: |first| still).
SearchRun SearchAfterLostLink(int udp, TMyClient& client, const platform::TlsContext& login_key, TlsTarget& first,
                              TlsTarget* then, const std::atomic<int>& restarts) {
  platform::UdpSocket ear;
  EXPECT_TRUE(ear.Bind("", udp, true));
  std::atomic<bool> stop{false};
  std::atomic<bool> first_answers{true};
  std::thread answering([&] {
    while (!stop) {
      std::string data, ip;
      int port = 0;
      if (ear.ReceiveFrom(&data, &ip, &port, 100) != platform::UdpSocket::RecvStatus::kOk) continue;
      TMobileBroadcastReturnMsg answer;
      answer.Ip = "127.0.0.1";
      answer.Port = first_answers || !then ? first.port() : then->port();
      answer.CloudName = kCloud;
      platform::UdpSocket back;
      if (back.Bind("127.0.0.1", 0, false)) back.SendTo(ip, port, DatagramText(answer.getMsg()));
    }
  });
  SearchRun run;
  std::string said;
  std::unique_ptr<TcpSocket> login_server;
  run.linked = MasterAsks(client, login_key, kServerID, &said, &login_server);
  if (run.linked) login_server->Close();
  run.heard = first.Heard(1);
  first_answers = false;
  run.selected = run.linked && relay_test::Eventually([&] { return restarts > 0; });
  stop = true;
  answering.join();
  return run;
}

// The logged-in client's master goes away; a stranger on the LAN answers the search for the
// cloud first, under the login server's id. It learns nothing (no account line, the login
// stays); the person is asked about the new key once and says no, and the search goes on
// until the login server answers.
TEST_F(ServerTrustTest, MobileSearchAnswerFromAStrangerIsPassedOver) {
  const int udp = test::FreeUdpPort();
  test::ScopedEnv udp_port("STOWHAVEN_UDP_PORT", std::to_string(udp));
  LoggedInAt(kServerID, *server_key_);
  TlsTarget stranger(stranger_key_, kServerID);
  TlsTarget server(server_key_, kServerID);
  const SearchRun run = SearchAfterLostLink(udp, client_, *server_key_, stranger, &server, restarts_);
  ASSERT_TRUE(run.linked);
  ASSERT_EQ(run.heard.size(), 1u) << "the stranger was never contacted";
  EXPECT_EQ(run.heard[0], std::vector<std::string>{}) << "no account line left";
  ASSERT_TRUE(run.selected) << "the search ended without a server";
  EXPECT_EQ(MyNetworkConnInfo->SelectValue2.get(), server.port());
  EXPECT_TRUE(PcInfo->IsLogin);
  EXPECT_EQ(Shown(), std::vector<std::string>{KeyChanged(stranger.port(), *stranger_key_)});
  EXPECT_TRUE(PeerKeyUtil::IsPinned(kServerID, server_key_->OwnKey()));
}

// The login server was reinstalled: same id, a new key. A client already logged in is
// shown the new key when its search meets it; a Yes and a second Yes take that key for the
// server, and the client goes to log in there, which then sends the password to that key.
TEST_F(ServerTrustTest, ALoggedInClientTakesItsServersShownKeyAfterAConfirmation) {
  const int udp = test::FreeUdpPort();
  test::ScopedEnv udp_port("STOWHAVEN_UDP_PORT", std::to_string(udp));
  // A key of its own: each new key is asked about once in a run.
  auto new_key = core::ComputerKey::EphemeralTls();
  AnsweringDispatcher yes_twice({true, true});
  core::SetDispatcher(&yes_twice);
  LoggedInAt(kServerID, *server_key_);
  TlsTarget reinstalled(new_key, kServerID);
  const SearchRun run = SearchAfterLostLink(udp, client_, *server_key_, reinstalled, nullptr, restarts_);
  const std::vector<std::string> shown = Shown();
  core::SetDispatcher(nullptr);
  ASSERT_TRUE(run.selected) << "the search ended without a server";
  EXPECT_EQ(run.heard[0], std::vector<std::string>{}) << "nothing of the login before the person decided";
  EXPECT_EQ(MyNetworkConnInfo->SelectValue2.get(), reinstalled.port());
  const std::string where = std::string(kCloud) + " (127.0.0.1:" + reinstalled.port() + ")";
  EXPECT_EQ(shown, (std::vector<std::string>{ServerKeyChange::Question(where, new_key->OwnKey()),
                                             ServerKeyChange::Confirmation(where, new_key->OwnKey())}));
  EXPECT_EQ(PeerKeyUtil::ReadKey(kServerID), new_key->OwnKey()) << "the key shown, before any login there";
  EXPECT_EQ(PcInfo->LoginServerPcID.get(), kServerID);

  CycleRunner()->Update();
  ASSERT_EQ(reinstalled.Heard(2).size(), 2u);
  EXPECT_EQ(reinstalled.Heard().back(), (std::vector<std::string>{"acct", "s3cret-pw"}));
  EXPECT_TRUE(Shown().empty());
}

// A sign-up checks the server's key as a login does: at a server pinned with another key the
// person is asked first, and without a Yes nothing of the sign-up goes there (no contact
// beyond the key's, no password); the key met before, or a new key taken, lets it go on.
TEST_F(ServerTrustTest, ASignupToAChangedKeyAsksFirstAndSendsNothingWithoutAYes) {
  struct Case {
    const char* name;
    bool key_replaced;
    std::vector<bool> answers;
    size_t questions;
    bool goes_on;
  } cases[] = {
      {"the key met before", false, {}, 0, true},
      {"a new key, and the person says no", true, {false}, 1, false},
      {"a new key, and the person says yes twice", true, {true, true}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerKeyUtil::Forget(kServerID, "the next case");
    LoggedInAt(kServerID, *server_key_);
    // A key of its own in each case: a key is asked about once in a run.
    auto key = c.key_replaced ? core::ComputerKey::EphemeralTls() : server_key_;
    TlsTarget server(key, kServerID);
    AnsweringDispatcher dispatcher(c.answers);
    core::SetDispatcher(&dispatcher);
    const TSignupAnswer answer = AccountSignupApi::Signup("127.0.0.1", server.port(), "newacct", "new-s3cret-pw");
    const std::vector<std::string> shown = Shown();
    core::SetDispatcher(nullptr);
    ASSERT_EQ(shown.size(), c.questions);
    if (c.questions)
      EXPECT_EQ(shown[0], ServerKeyChange::Question(std::string(kServerID) + " (127.0.0.1:" + server.port() + ")",
                                                    key->OwnKey()));
    if (c.goes_on) {
      EXPECT_GE(server.Heard(2).size(), 2u) << "the sign-up went on after the key's check";
      EXPECT_EQ(PeerKeyUtil::ReadKey(kServerID), key->OwnKey());
    } else {
      EXPECT_EQ(answer.Result, TSignupResult::kKeyDeclined);
      EXPECT_EQ(server.Heard(1).size(), 1u) << "the key's check alone";
      EXPECT_EQ(server.Heard()[0], std::vector<std::string>{}) << "no account line";
      EXPECT_EQ(server.Proved(), 0) << "not even the security id's answer";
      EXPECT_EQ(PeerKeyUtil::ReadKey(kServerID), server_key_->OwnKey());
    }
    RunAll();
  }
}

// What answers at a typed address before anything of a first login, or of a sign-up by a
// computer logged in elsewhere, goes there: the password goes to a key pinned as a server's,
// or to a server met for the first time once the person accepted its key; a computer known
// only as another computer of the cloud gets nothing and asks nothing, and a changed key is
// asked about as such.
TEST_F(ServerTrustTest, APasswordGoesToAKnownServerOrToAFirstMeetingThePersonAccepted) {
  enum Pin { kNone, kAsServer, kAsComputer, kOtherKey, kUnproven };
  enum Asked { kNothing, kFirstMeeting, kChanged };
  struct Case {
    const char* name;
    Pin pin;
    std::vector<bool> answers;
    bool sent;
    Asked asked;
    TSignupResult refused;  // the sign-up's result where nothing is sent
  } cases[] = {
      {"a key pinned as a server's", kAsServer, {}, true, kNothing, {}},
      {"a key pinned for a computer not known as a server", kAsComputer, {true}, false, kNothing,
       TSignupResult::kNotAServer},
      {"a first meeting, accepted", kNone, {true}, true, kFirstMeeting, {}},
      // Anyone can make such a pin (a contact on the LAN of a cloud without a security id).
      {"a key pinned by a contact that proved nothing", kUnproven, {true}, true, kFirstMeeting, {}},
      {"a first meeting, declined", kNone, {false}, false, kFirstMeeting, TSignupResult::kFirstKeyDeclined},
      {"a changed key, declined", kOtherKey, {false}, false, kChanged, TSignupResult::kKeyDeclined},
  };
  const auto home_key = core::ComputerKey::EphemeralTls();
  for (const bool signup : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(signup ? "sign-up: " : "login: ") + c.name);
      PeerKeyUtil::Forget(kServerID, "the next case");
      if (signup) {
        LoggedInAt("HOMESRV1", *home_key);
      } else {
        MyPcInfoApi::SetLoginServerPcID("");
        PcInfo->SetIsLogin(false);
      }
      const auto key = core::ComputerKey::EphemeralTls();
      if (c.pin == kUnproven) {
        const test::TTlsPair pair = test::MakeTlsPair(key.get());
        ASSERT_TRUE(pair.Receiver);
        ASSERT_TRUE(PeerKeyUtil::Admit(kServerID, pair.Receiver.get()));
        ASSERT_FALSE(TNetPcItemReadPin(kServerID).get()->IsProven);
      } else if (c.pin != kNone) {
        const std::string pinned = (c.pin == kOtherKey ? stranger_key_ : key)->OwnKey();
        ASSERT_TRUE(PeerKeyUtil::AdmitKey(kServerID, pinned));
        if (c.pin != kAsComputer) ASSERT_TRUE(PeerKeyUtil::MarkServerPin(kServerID, pinned));
      }
      TlsTarget server(key, kServerID);
      AnsweringDispatcher dispatcher(c.answers);
      core::SetDispatcher(&dispatcher);
      TSignupAnswer answer;
      if (signup)
        answer = AccountSignupApi::Signup("127.0.0.1", server.port(), "newacct", "new-s3cret-pw");
      else
        RunnerTo(server)->Update();
      const std::vector<std::string> shown = Shown();
      core::SetDispatcher(nullptr);
      const std::string where = std::string(signup ? kServerID : kCloud) + " (127.0.0.1:" + server.port() + ")";
      ASSERT_FALSE(c.asked != kNothing && shown.empty()) << "nothing asked";
      if (c.asked == kFirstMeeting) EXPECT_EQ(shown[0], ServerKeyChange::FirstMeetingQuestion(where, key->OwnKey()));
      if (c.asked == kChanged) EXPECT_EQ(shown[0], ServerKeyChange::Question(where, key->OwnKey()));
      for (const std::string& text : shown)
        EXPECT_EQ(text.find("has changed") != std::string::npos, c.asked == kChanged) << "told of a change: " << text;
      if (c.sent) {
        if (signup) {
          EXPECT_GE(server.Heard(2).size(), 2u) << "the sign-up went on after the key's check";
        } else {
          EXPECT_EQ(server.Heard(c.asked == kNothing ? 1 : 2).back(),
                    (std::vector<std::string>{"acct", "s3cret-pw"}));
          EXPECT_TRUE(PcInfo->IsLogin);
        }
        EXPECT_TRUE(PeerKeyUtil::IsServerPin(kServerID)) << "known as a server from now on";
        EXPECT_EQ(PeerKeyUtil::ReadKey(kServerID), key->OwnKey());
      } else {
        ASSERT_EQ(server.Heard(1).size(), 1u) << "the key's contact alone";
        EXPECT_EQ(server.Heard()[0], std::vector<std::string>{}) << "no account line";
        EXPECT_EQ(server.Proved(), 0) << "not even the security id's answer";
        if (signup) {
          EXPECT_EQ(answer.Result, c.refused);
        }
        if (!signup) {
          EXPECT_FALSE(PcInfo->IsLogin);
          const std::string told = c.pin == kAsComputer ? ServerKeyChange::NotAServer(where)
                                   : c.pin == kNone     ? ServerKeyChange::FirstMeetingDeclined(where)
                                                        : "";
          if (!told.empty()) {
            EXPECT_EQ(shown.back(), told) << "the person is told why";
          }
        }
      }
      RunAll();
    }
  }
}

// A No leaves no dead end: the server that answered with K1 is declined, and when it comes
// back with K2 the search asks about K2 by itself; a Yes there takes K2.
TEST_F(ServerTrustTest, AfterANoToAChangedKeyANewerKeyIsAskedAboutByItself) {
  const int udp = test::FreeUdpPort();
  test::ScopedEnv udp_port("STOWHAVEN_UDP_PORT", std::to_string(udp));
  auto k1 = core::ComputerKey::EphemeralTls(), k2 = core::ComputerKey::EphemeralTls();
  AnsweringDispatcher no_then_yes({false, true, true});
  core::SetDispatcher(&no_then_yes);
  LoggedInAt(kServerID, *server_key_);
  TlsTarget first(k1, kServerID);
  TlsTarget newer(k2, kServerID);
  const SearchRun run = SearchAfterLostLink(udp, client_, *server_key_, first, &newer, restarts_);
  const std::vector<std::string> shown = Shown();
  core::SetDispatcher(nullptr);
  ASSERT_TRUE(run.selected) << "the newer key was never asked about";
  const std::string at_first = std::string(kCloud) + " (127.0.0.1:" + first.port() + ")";
  const std::string at_newer = std::string(kCloud) + " (127.0.0.1:" + newer.port() + ")";
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown[0], ServerKeyChange::Question(at_first, k1->OwnKey()));
  EXPECT_EQ(shown[1], ServerKeyChange::Question(at_newer, k2->OwnKey()));
  EXPECT_EQ(shown[2], ServerKeyChange::Confirmation(at_newer, k2->OwnKey()));
  EXPECT_EQ(PeerKeyUtil::ReadKey(kServerID), k2->OwnKey());
  EXPECT_EQ(MyNetworkConnInfo->SelectValue2.get(), newer.port());
  EXPECT_TRUE(HasStep("face:TServerKeyDeclinedFace")) << "the panel told of the declined key";
  EXPECT_EQ(ServerKeyChange::Declined(), "") << "taking the newer key ends the declined question";
}

// The declined question can be had again, with the key it showed then: a No keeps it
// offered, a Yes twice takes exactly that key.
TEST_F(ServerTrustTest, ADeclinedQuestionIsAskedAgainOnRequestWithTheKeyItShowed) {
  LoggedInAt(kServerID, *server_key_);
  const std::string key = stranger_key_->OwnKey();
  const std::string where = "Harbour (127.0.0.1:9)";
  {
    AnsweringDispatcher no({false});
    core::SetDispatcher(&no);
    EXPECT_FALSE(ServerKeyChange::Ask(where, kServerID, key, kServerID, /*Once=*/true));
    core::SetDispatcher(nullptr);
  }
  EXPECT_EQ(ServerKeyChange::Declined(), where);
  EXPECT_TRUE(HasStep("face:TServerKeyDeclinedFace"));
  {
    AnsweringDispatcher yes_then_no({true, false});
    core::SetDispatcher(&yes_then_no);
    EXPECT_FALSE(ServerKeyChange::AskAgain()) << "asked again although asked once in this run";
    EXPECT_EQ(Shown(), (std::vector<std::string>{ServerKeyChange::Question(where, key),
                                                 ServerKeyChange::Confirmation(where, key)}));
    core::SetDispatcher(nullptr);
  }
  EXPECT_EQ(PeerKeyUtil::ReadKey(kServerID), server_key_->OwnKey());
  EXPECT_EQ(ServerKeyChange::Declined(), where) << "still offered after another No";
  {
    AnsweringDispatcher yes_twice({true, true});
    core::SetDispatcher(&yes_twice);
    EXPECT_TRUE(ServerKeyChange::AskAgain());
    core::SetDispatcher(nullptr);
  }
  EXPECT_EQ(PeerKeyUtil::ReadKey(kServerID), key);
  EXPECT_EQ(ServerKeyChange::Declined(), "");
  EXPECT_FALSE(ServerKeyChange::AskAgain()) << "nothing left to ask";
  RunAll();
}

// A server whose use of a security id differs from this computer's ignores the search's
// broadcast. The waiting client asks its login address directly after a few silent rounds
// and goes to log in there, where the login says what is wrong, rather than waiting forever
// for a server that runs.
TEST_F(ServerTrustTest, ASilentSearchAsksTheLoginAddressDirectly) {
  const int udp = test::FreeUdpPort();
  test::ScopedEnv udp_port("STOWHAVEN_UDP_PORT", std::to_string(udp));
  LoggedInAt(kServerID, *server_key_);
  TlsTarget server(server_key_, kServerID);
  NetworkModeApi::SelectConnToPc("127.0.0.1", server.port());
  std::string said;
  std::unique_ptr<TcpSocket> login_server;
  ASSERT_TRUE(MasterAsks(client_, *server_key_, kServerID, &said, &login_server));
  login_server->Close();
  EXPECT_TRUE(relay_test::Eventually([&] { return restarts_ > 0; })) << "the login address was never asked";
  ASSERT_EQ(server.Heard().size(), 1u);
  EXPECT_EQ(server.Heard()[0], std::vector<std::string>{}) << "the direct question sends nothing of the login";
  EXPECT_EQ(MyNetworkConnInfo->SelectValue2.get(), server.port());
  EXPECT_TRUE(Shown().empty());
}

// The question shows key K1 at a login, and the person answers; the next login there meets
// K1 again or another key K2. Only a key that was shown and taken gets the password; any
// other is asked about with its own fingerprint, and a No changes nothing.
TEST_F(ServerTrustTest, YesTakesTheKeyThatWasShownAndNoOther) {
  struct Case {
    const char* name;
    std::vector<bool> answers;
    bool taken;
    bool next_is_shown;  // the next login meets K1 (else K2)
  } cases[] = {
      {"yes twice, then the key shown", {true, true}, true, true},
      {"yes twice, then another key", {true, true}, true, false},
      {"yes, then no at the confirmation", {true, false}, false, true},
      {"no", {false}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerKeyUtil::Forget(kServerID, "the next case");
    LoggedInAt(kServerID, *server_key_);
    const auto shown_key = core::ComputerKey::EphemeralTls(), other_key = core::ComputerKey::EphemeralTls();
    {
      TlsTarget first(shown_key, kServerID);
      AnsweringDispatcher dispatcher(c.answers);
      core::SetDispatcher(&dispatcher);
      RunnerTo(first)->Update();
      const std::vector<std::string> shown = Shown();
      core::SetDispatcher(nullptr);
      ASSERT_EQ(first.Heard().size(), 1u);
      EXPECT_EQ(first.Heard()[0], std::vector<std::string>{}) << "nothing sent while the person decides";
      EXPECT_EQ(first.Proved(), 0) << "a login again proves nothing to a key it does not know";
      ASSERT_EQ(shown.size(), c.answers.size());
      EXPECT_EQ(shown[0], KeyChanged(first.port(), *shown_key));
    }
    const std::string pinned = (c.taken ? shown_key : server_key_)->OwnKey();
    EXPECT_EQ(PeerKeyUtil::ReadKey(kServerID), pinned);
    EXPECT_EQ(PcInfo->LoginServerPcID.get(), kServerID);
    RunAll();

    const auto& next_key = c.next_is_shown ? shown_key : other_key;
    TlsTarget next(next_key, kServerID);
    RunnerTo(next)->Update();
    const bool gets_password = c.taken && c.next_is_shown;
    ASSERT_EQ(next.Heard().size(), 1u);
    const std::vector<std::string> sent = gets_password ? std::vector<std::string>{"acct", "s3cret-pw"}
                                                         : std::vector<std::string>{};
    EXPECT_EQ(next.Heard()[0], sent);
    EXPECT_EQ(next.Proved(), c.taken && c.next_is_shown ? 1 : 0);
    EXPECT_EQ(PcInfo->IsLogin.load(), gets_password);
    EXPECT_EQ(Shown(), gets_password ? std::vector<std::string>{}
                                     : std::vector<std::string>{KeyChanged(next.port(), *next_key)})
        << "any other key is asked about, with its own fingerprint";
    EXPECT_EQ(PeerKeyUtil::ReadKey(kServerID), pinned) << "a No takes nothing";
    RunAll();
  }
}

// An answer from many made-up servers asks about each new key once in a run, and at most a
// bounded number of times.
TEST_F(ServerTrustTest, TheSearchAsksAboutANewKeyOncePerRun) {
  const std::string key = stranger_key_->OwnKey();
  EXPECT_FALSE(ServerKeyChange::Ask("s (a:1)", "ONCE0001", key, "", true));
  EXPECT_FALSE(ServerKeyChange::Ask("s (a:1)", "ONCE0001", key, "", true));
  EXPECT_EQ(Shown().size(), 1u);
  EXPECT_FALSE(ServerKeyChange::Ask("s (a:1)", "ONCE0001", key, ""));
  EXPECT_EQ(Shown().size(), 1u) << "a login asks every time";
}

// What the search remembers of the keys it asked about is bounded per computer: one
// computer's stream of new keys never stops a question about another's, and the computers
// themselves are bounded, the one met longest ago forgotten first.
TEST_F(ServerTrustTest, OneComputersManyKeysLeaveTheQuestionsAboutAnothers) {
  auto key = [](int n) {
    char text[65];
    std::snprintf(text, sizeof(text), "%064x", n);
    return std::string(text);
  };
  auto asks = [](const std::string& id, const std::string& k) {
    ServerKeyChange::Ask("s (a:1)", id, k, "", true);
    return Shown().size() == 1;
  };
  ASSERT_TRUE(asks("DECL0002", key(1)));
  for (int n = 1000; n < 1200; ++n) EXPECT_TRUE(asks("DECL0001", key(n))) << "each new key of one computer";
  EXPECT_FALSE(asks("DECL0001", key(1199))) << "its last key is still remembered";
  EXPECT_FALSE(asks("DECL0002", key(1))) << "another computer's key is still remembered";
  EXPECT_TRUE(asks("DECL0002", key(2))) << "and its next key is asked about";
  for (int n = 0; n < 300; ++n) {
    char id[9];
    std::snprintf(id, sizeof(id), "DM%06d", n);
    ASSERT_TRUE(asks(id, key(1)));
  }
  EXPECT_TRUE(asks("DECL0002", key(2))) << "met longest ago: forgotten, so asked about again";
}

}  // namespace
}  // namespace stow::network
