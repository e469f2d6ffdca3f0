// Which server a logged-in client trusts: the password goes only to the key pinned at the
// first login there, and only a server program it proved may be its master.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
#include "network/conn_to_pc.h"
#include "network/conn_to_pc_fixture.h"
#include "network/lan_search.h"
#include "network/netops_fixture.h"
#include "network/peer_key.h"
#include "network/relay_client.h"
#include "network/relay_fixture.h"
#include "network/relay_msgs.h"
#include "network/search_master.h"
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
  TlsTarget(std::shared_ptr<platform::TlsContext> key, std::string pc_id) : key_(std::move(key)), id_(std::move(pc_id)) {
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
      Say(s.get(), "SecurityIDResult", AcceptedResult(s.get(), SecurityID(s.get())));
      MySocketUtil::SendJsonStr(s.get(), "IsConnectToServer_Confirm", true);
      std::vector<std::string> lines;
      for (std::string line = MySocketUtil::RevData(s.get(), 2); !line.empty() && lines.size() < 2;
           line = lines.size() < 2 ? MySocketUtil::RevData(s.get(), 2) : std::string()) {
        lines.push_back(MySocketUtil::ReadMsgToMsgStr(line));
      }
      if (lines.size() == 2) {
        Say(s.get(), "LoginResult", "Completed");
        MySocketUtil::SendJsonStr(s.get(), "IsServer_Confirm", false);
        for (int i = 0; i < 6; ++i) MySocketUtil::SendData(s.get(), "");
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        heard_.push_back(lines);
      }
      s->Close();
    }
  }

  std::shared_ptr<platform::TlsContext> key_;
  std::string id_;
  platform::TcpListener listener_;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::vector<std::string>> heard_;
  std::thread thread_;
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
  static std::string KeyChanged(const std::string& port) {
    return std::string("The key of server ") + kCloud + " (127.0.0.1:" + port +
           ") has changed. Your password was not sent.";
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
    RunnerTo(server)->Update();
    ASSERT_EQ(server.Heard().size(), 1u);
    EXPECT_EQ(server.Heard()[0], (std::vector<std::string>{"acct", "s3cret-pw"}));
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
  EXPECT_EQ(Shown(), std::vector<std::string>{KeyChanged(impostor.port())});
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
    EXPECT_EQ(Shown(), c.gets_password ? std::vector<std::string>{} : std::vector<std::string>{KeyChanged(target.port())});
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
// program this client proved is taken, checked on the key before the account is named. The
// rows run in order on one client.
TEST_F(ServerTrustTest, LoggedInClientLinksOnlyToAServerItProved) {
  auto master_key = core::ComputerKey::EphemeralTls();
  auto group_key = core::ComputerKey::EphemeralTls();  // a key speaks for one computer
  struct Case {
    const char* name;
    bool logged_in;
    const char* mode;
    const platform::TlsContext* key;
    const char* id;
    bool linked;
    bool proven;
    bool names_account;
  } cases[] = {
      {"not logged in: a master of the LAN, as before", false, "ConnPc", stranger_key_.get(), "LANPC001", true, false,
       true},
      {"logged in, in a group: a master of the group, as before", true, "Group", group_key.get(), "GRPPC001",
       true, false, true},
      {"the login server", true, "ConnPc", server_key_.get(), kServerID, true, true, true},
      {"the master the login server named, met here first", true, "ConnPc", master_key.get(), "MASTER01", true, true,
       true},
      {"a stranger", true, "ConnPc", stranger_key_.get(), "STRANGE1", false, false, false},
      {"another key under the login server's id", true, "ConnPc", stranger_key_.get(), kServerID, false, false, false},
      {"another key under the named master's id", true, "ConnPc", stranger_key_.get(), "MASTER01", false, false,
       false},
      {"the login server's key under another id", true, "ConnPc", server_key_.get(), "STRANGE2", false, false, true},
  };
  LoggedInAt(kServerID, *server_key_);
  client_.VouchedServerPcID = "MASTER01";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PcInfo->SetIsLogin(c.logged_in);
    MyNetworkConnInfo->SelectType = c.mode;
    std::string said;
    std::unique_ptr<TcpSocket> master_end;  // held open: a lost link ends the flag
    EXPECT_EQ(MasterAsks(client_, *c.key, c.id, &said, &master_end), c.linked);
    EXPECT_EQ(client_.getIsProvenServerLink(), c.proven);
    EXPECT_EQ(said.find("Account_Enter") != std::string::npos, c.names_account) << said;
    client_.ClientLostConn();
    EXPECT_FALSE(client_.getIsProvenServerLink()) << "the flag ends with the link";
  }
  EXPECT_TRUE(PeerKeyUtil::IsPinned("MASTER01", master_key->OwnKey()));
}

// The logged-in client's master goes away; a stranger on the LAN answers the search for the
// cloud first, under the login server's id. The search passes over it (the stranger hears
// no account line, the login stays) and goes on until the login server answers.
TEST_F(ServerTrustTest, MobileSearchAnswerFromAStrangerIsPassedOver) {
  const int udp = test::FreeUdpPort();
  test::ScopedEnv udp_port("STOWHAVEN_UDP_PORT", std::to_string(udp));
  LoggedInAt(kServerID, *server_key_);
  TlsTarget stranger(stranger_key_, kServerID);
  TlsTarget server(server_key_, kServerID);
  platform::UdpSocket ear;
  ASSERT_TRUE(ear.Bind("", udp, true));
  std::atomic<bool> stop{false};
  std::atomic<bool> server_answers{false};
  std::thread answering([&] {
    while (!stop) {
      std::string data, ip;
      int port = 0;
      if (ear.ReceiveFrom(&data, &ip, &port, 100) != platform::UdpSocket::RecvStatus::kOk) continue;
      TMobileBroadcastReturnMsg answer;
      answer.Ip = "127.0.0.1";
      answer.Port = server_answers ? server.port() : stranger.port();
      answer.CloudName = kCloud;
      platform::UdpSocket back;
      if (back.Bind("127.0.0.1", 0, false)) back.SendTo(ip, port, DatagramText(answer.getMsg()));
    }
  });

  std::string said;
  std::unique_ptr<TcpSocket> login_server;
  const bool linked = MasterAsks(client_, *server_key_, kServerID, &said, &login_server);
  if (linked) login_server->Close();
  // The stranger was contacted and passed over: only then does the login server answer.
  const auto checked = stranger.Heard(1);
  server_answers = true;
  const bool selected = linked && relay_test::Eventually([] { return restarts_ > 0; });
  stop = true;
  answering.join();
  ASSERT_TRUE(linked) << said;
  ASSERT_EQ(checked.size(), 1u) << "the stranger was never contacted";
  EXPECT_EQ(checked[0], std::vector<std::string>{}) << "no account line left";
  ASSERT_TRUE(selected) << "the search ended without a server";
  EXPECT_EQ(MyNetworkConnInfo->SelectValue2.get(), server.port());
  EXPECT_TRUE(PcInfo->IsLogin);
  EXPECT_TRUE(Shown().empty());
}

}  // namespace
}  // namespace stow::network
