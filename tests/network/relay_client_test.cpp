#include "network/relay_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <mutex>
#include <vector>

#include "core/cancel_signal.h"
#include "core/daily_log.h"
#include "core/peer_log.h"
#include "core/timer.h"
#include "network/lan_search.h"
#include "network/master_contact.h"
#include "network/my_pc_info_api.h"
#include "network/peer_key.h"
#include "network/relay_fixture.h"
#include "network/relay_msgs.h"
#include "network/relay_server.h"
#include "support/test_support.h"
#include "support/tls_peer.h"

namespace stow::network {
namespace {

using namespace relay_test;

std::future<bool> Dialogue(TMyClient& client, std::unique_ptr<TcpSocket> ours) {
  return std::async(std::launch::async, [&client, s = std::move(ours)]() mutable {
    bool linked = client.ConnectServer(s);
    if (!linked && s) s->Close();
    return linked;
  });
}

// What a scripted server answers: whole lines, "" meaning: close the link instead.
struct ServerAnswers {
  std::string is_server;
  std::string is_exist;
  std::string info;
};

std::string InfoLine(const std::string& id) {
  TServerInfoMsg info;
  info.SetServerPcID(id);
  info.SetLanInfo("127.0.0.7", "8383");
  info.SetInternetInfo("127.0.0.8", "9393");
  return info.getMsg();
}
ServerAnswers Accepting(const std::string& id = "SERVER01") {
  return {core::MsgUtil::getMsg("IsServer", "-1"), core::MsgUtil::getMsg("IsExistClient", "0"), InfoLine(id)};
}

// Runs the server's half by hand and returns what the client said.
std::string ScriptedServer(TcpSocket* peer, const ServerAnswers& a) {
  std::string said;
  auto answer = [&](const std::string& line) {
    if (line.empty()) {
      peer->Close();
      return false;
    }
    SendLine(peer, line);
    return true;
  };
  auto read = [&] {
    std::string line = Next(peer);
    if (line.empty()) return false;
    said += TypeAndValue(line) + " ";
    return true;
  };
  if (!answer(a.is_server) || !read() || !read() || !answer(a.is_exist) || !read() || !read()) return said;
  answer(a.info);
  return said;
}

class RelayClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PcInfo->SetAccountInfo("acct", "pw", "127.0.0.9");
    SetRelayContactSink([this](std::unique_ptr<TMasterSendInfo> job) {
      std::lock_guard<std::mutex> lock(mu_);
      if (auto* c = dynamic_cast<TMasterSendConfirmConnectInfo*>(job.get())) contacts_.push_back(c->PcID);
    });
  }
  void TearDown() override {
    // The client's wait for its cloud may start a name refresh until it ends.
    client_.StopRun();
    SendBroadcastUtil::StopSettingsMsg();
    SetRelayContactSink({});
    SetRelayClientHooks({});
    PcInfo->SetIsLogin(false);
  }

  // Logged in at the scripted server: the fakes' key is the one pinned for its id.
  void LogIn() {
    PcInfo->SetIsLogin(true);
    MyNetworkConnInfo->SelectType = "ConnPc";
    PcInfo->LoginServerPcID = "SERVER01";
    PeerKeyUtil::AdmitKey("SERVER01", test::FakePeerTls()->OwnKey());
  }

  // A linked client; returns the scripted server's end, past the "pst_ol" line.
  std::unique_ptr<TcpSocket> LinkClient(std::string* online = nullptr) {
    Link link;
    auto result = Dialogue(client_, std::move(link.ours));
    ScriptedServer(link.peer.get(), Accepting());
    EXPECT_TRUE(result.get());
    std::string first = Next(link.peer.get());
    if (online) *online = first;
    return std::move(link.peer);
  }
  std::vector<std::string> Contacts() {
    std::lock_guard<std::mutex> lock(mu_);
    return contacts_;
  }

  OwnPc own_;
  std::mutex mu_;
  std::vector<std::string> contacts_;
  TMyClient client_;
};

TEST_F(RelayClientTest, DialogueRefusals) {
  const std::string yes_server = core::MsgUtil::getMsg("IsServer", "-1");
  const std::string up_to_check = "IsConnectToServer=0 PcID_Check=OWNPC001 ";
  const std::string up_to_account = up_to_check + "PcID_Enter=OWNPC001 Account_Enter=acct ";
  struct Case {
    const char* name;
    ServerAnswers answers;
    std::string said;
  } cases[] = {
      {"not a server", {core::MsgUtil::getMsg("IsServer", "0"), "", ""}, ""},
      {"unreadable IsServer", {"garbage", "", ""}, ""},
      {"no IsServer at all", {"", "", ""}, ""},
      {"id already linked there", {yes_server, core::MsgUtil::getMsg("IsExistClient", "-1"), ""}, up_to_check},
      {"unreadable IsExistClient", {yes_server, core::MsgUtil::getMsg("IsExistClient", "perhaps"), ""}, up_to_check},
      {"no IsExistClient at all", {yes_server, "", ""}, up_to_check},
      {"no introduction after the ids", {yes_server, core::MsgUtil::getMsg("IsExistClient", "0"), ""}, up_to_account},
      {"introduction without an id", {yes_server, core::MsgUtil::getMsg("IsExistClient", "0"), InfoLine("")}, up_to_account},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    auto result = Dialogue(client_, std::move(link.ours));
    EXPECT_EQ(ScriptedServer(link.peer.get(), c.answers), c.said);
    EXPECT_FALSE(result.get());
    EXPECT_FALSE(client_.getIsConnServer());
  }
}

// A stranger may dial as a master as often as it likes: its refusals cost the daily log one
// line per address and reason, and a dial from another address is still told.
TEST_F(RelayClientTest, RefusedMasterDialsAreLoggedOncePerAddressAndReason) {
  test::TempDir dir;
  test::ScopedEnv data("STOWHAVEN_DATA_DIR", dir.path());
  std::filesystem::create_directories(core::LogFolder());
  core::PeerLog::Clear();
  // In the connect-to-computer mode no master is taken before the login named it.
  MyNetworkConnInfo->SelectType = "ConnPc";
  auto dial = [&](const std::string& from) {
    Link link = TcpLinkFrom(from, stow::test::FakePeerTlsOf("SERVER01"));
    auto result = Dialogue(client_, std::move(link.ours));
    EXPECT_EQ(Next(link.peer.get()), "") << from << ": closed without a word";
    EXPECT_FALSE(result.get()) << from;
  };
  for (int i = 0; i < 40; ++i) dial("127.0.0.21");
  dial("127.0.0.22");
  const std::string log = test::ReadFolderFiles(core::LogFolder());
  for (const std::string from : {"127.0.0.21", "127.0.0.22"}) {
    const std::string line = "A master at " + from + " that dialed before the login passed was refused";
    EXPECT_EQ(test::CountOf(log, line), 1u) << log;
  }
  EXPECT_EQ(test::CountOf(log, "\r\n\r\n"), 2u) << "nothing else\n" << log;
  EXPECT_FALSE(client_.getIsConnServer());
}

// A master that stops answering halfway through the link dialogue holds that dialogue for
// its read's whole wait. Neither the cycle's take-down nor a link attempt of a network that
// is starting again waits behind it.
TEST_F(RelayClientTest, TakeDownAndAStoppedAttemptDoNotWaitBehindADialogueInProgress) {
  using namespace std::chrono_literals;
  Link stuck;
  auto first = Dialogue(client_, std::move(stuck.ours));
  SendValue(stuck.peer.get(), "IsServer", "-1");
  ASSERT_FALSE(Next(stuck.peer.get()).empty());  // IsConnectToServer
  ASSERT_FALSE(Next(stuck.peer.get()).empty());  // PcID_Check; no answer follows

  core::TCancelSignal restart;
  restart.Raise();
  Link other;
  auto attempt = std::async(std::launch::async, [&] {
    core::TCancelScope scope(&restart);
    std::string why;
    const bool linked = client_.ConnectServer(other.ours, false, &why);
    return linked ? std::string("linked") : why;
  });
  ASSERT_EQ(attempt.wait_for(10s), std::future_status::ready) << "the attempt waited for the other dialogue";
  EXPECT_EQ(attempt.get(), "the network starts again");

  auto take_down = std::async(std::launch::async, [&] { client_.ClientLostConn(); });
  ASSERT_EQ(take_down.wait_for(10s), std::future_status::ready) << "the take-down waited for the dialogue";
  EXPECT_FALSE(first.get()) << "the dialogue in progress ended with the take-down";
  EXPECT_FALSE(client_.getIsConnServer());
}

TEST_F(RelayClientTest, LinkedClientAnnouncesItselfAndKeepsItsHeartbeatUntilTakenDown) {
  core::TMyTimerHandler timer;
  core::MyTimerHandler = &timer;
  Link link;
  auto result = Dialogue(client_, std::move(link.ours));
  EXPECT_EQ(ScriptedServer(link.peer.get(), Accepting()),
            "IsConnectToServer=0 PcID_Check=OWNPC001 PcID_Enter=OWNPC001 Account_Enter=acct ");
  ASSERT_TRUE(result.get());
  EXPECT_TRUE(client_.getIsConnServer());
  EXPECT_EQ(client_.ServerPcID.get(), "SERVER01");
  EXPECT_EQ(client_.ServerLanIp.get() + ":" + client_.ServerLanPort.get(), "127.0.0.7:8383");
  EXPECT_EQ(client_.ServerInternetIp.get() + ":" + client_.ServerInternetPort.get(), "127.0.0.8:9393");

  // Announced to every computer, itself included.
  const std::string line = Next(link.peer.get());
  EXPECT_EQ(Envelope(line).MsgType, "SendClientMsg_SendAll");
  auto wrapper = Parse<TSendClientAllMsg>(line);
  auto online = Parse<TPcOnlineMsg>(wrapper->SendMsgStr);
  EXPECT_EQ(Envelope(wrapper->SendMsgStr).MsgType, "pst_ol");
  EXPECT_EQ(online->PcID + " " + online->PcName + " " + online->LanIp + ":" + online->LanPort + " " + online->InternetIp + ":" +
                online->InternetPort + " " + online->Account,
            "OWNPC001 own-name 127.0.0.5:8383 127.0.0.6:9393 acct");
  auto heartbeats = [&] {
    auto jobs = timer.JobNames();
    return std::count(jobs.begin(), jobs.end(), "ClientHeartBeat");
  };
  EXPECT_EQ(heartbeats(), 1);

  // A second master is told this computer is linked, and the first link stays.
  Link second;
  auto refused = Dialogue(client_, std::move(second.ours));
  EXPECT_EQ(ScriptedServer(second.peer.get(), Accepting("SERVER02")), "IsConnectToServer=-1 ");
  EXPECT_FALSE(refused.get());
  EXPECT_EQ(client_.ServerPcID.get(), "SERVER01");

  client_.ClientLostConn();
  EXPECT_FALSE(client_.getIsConnServer());
  EXPECT_EQ(heartbeats(), 0);
  EXPECT_EQ(Next(link.peer.get()), "") << "the socket is closed";
  core::MyTimerHandler = nullptr;
}

TEST_F(RelayClientTest, NoticesLeaveInOrderWrappedForOneOrForAll) {
  auto peer = LinkClient();
  for (int i = 0; i < 20; ++i) {
    auto beat = std::make_unique<TPcHeartBeatMsg>();
    beat->SetPcID("N" + std::to_string(i));
    if (i % 2) {
      client_.SendMsgToPc("PEER0001", std::move(beat));
    } else {
      client_.SendMsgToAll(std::move(beat));
    }
  }
  for (int i = 0; i < 20; ++i) {
    std::string line = Next(peer.get());
    core::TMsgInfo outer = Envelope(line);
    EXPECT_EQ(outer.MsgType, i % 2 ? "SendClientMsg_SendPc" : "SendClientMsg_SendAll");
    if (i % 2) {
      EXPECT_EQ(Parse<TSendClientMsg>(line)->TargetPcID, "PEER0001");
    }
    EXPECT_EQ(Parse<TPcHeartBeatMsg>(Parse<TSendClientAllMsg>(line)->SendMsgStr)->PcID, "N" + std::to_string(i));
  }
}

TEST_F(RelayClientTest, NothingIsWrittenWhileNotLinkedOrAfterTheLinkIsLost) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.Sub("data/Log"));
  test::ScopedEnv data("STOWHAVEN_DATA_DIR", dir.Sub("data"));

  client_.SendMsgToAll(std::make_unique<TPcHeartBeatMsg>());  // not linked: dropped, no harm
  EXPECT_FALSE(client_.getIsLinkAlive());

  auto peer = LinkClient();
  ASSERT_TRUE(client_.getIsLinkAlive());
  SendLine(peer.get(), "");  // an empty line reads as a lost link
  ASSERT_TRUE(Eventually([&] { return !client_.getIsLinkAlive(); }));
  EXPECT_TRUE(client_.getIsConnServer()) << "the cycle takes the link down, not the loss";
  EXPECT_FALSE(client_.getIsWaitCloud()) << "not logged in: no search";

  client_.SendMsgToAll(std::make_unique<TPcHeartBeatMsg>());
  client_.SendMsgToPc("PEER0001", std::make_unique<TPcHeartBeatMsg>());
  TClientHeartBeatHandle(&client_).Update();
  client_.ClientLostConn();
  EXPECT_EQ(Next(peer.get()), "") << "nothing was written after the loss";

  std::string log;
  for (const auto& e : std::filesystem::directory_iterator(dir.Sub("data/Log"))) log += test::ReadFile(e.path());
  EXPECT_NE(log.find("Lost the link to the master SERVER01"), std::string::npos) << log;
}

TEST_F(RelayClientTest, LossWhileLoggedInSearchesForTheCloudUntilShutDown) {
  LogIn();
  auto peer = LinkClient();
  peer->Close();
  // The search starts just after the link is marked lost.
  EXPECT_TRUE(Eventually([&] { return client_.getIsWaitCloud(); }));
  EXPECT_FALSE(client_.getIsLinkAlive());
  // The search ends with the program (the client's destructor waits for it).
}

TEST_F(RelayClientTest, HeartbeatTellsEachStorageFolderWithItsFreeSpace) {
  test::TempDir store;
  const std::vector<std::string> folders{store.Sub("b"), store.Sub("a")};
  for (const auto& f : folders) std::filesystem::create_directories(f);
  RelayClientHooks hooks;
  hooks.ReadCloudPathList = [&] { return folders; };
  SetRelayClientHooks(hooks);
  auto peer = LinkClient();
  TClientHeartBeatHandle(&client_).Update();

  auto beat = Parse<TSendClientMsg>(Next(peer.get()));
  EXPECT_EQ(beat->TargetPcID, "OWNPC001") << "a beat is for its own link";
  EXPECT_EQ(Parse<TPcHeartBeatMsg>(beat->SendMsgStr)->PcID, "OWNPC001");
  for (const std::string& path : folders) {
    std::string carried = Parse<TSendClientAllMsg>(Next(peer.get()))->SendMsgStr;
    EXPECT_EQ(Envelope(carried).MsgType, "nb_sas");
    auto space = Parse<TCloudPathSetAvailableSpaceMsg>(carried);
    EXPECT_EQ(space->PcID, "OWNPC001");
    EXPECT_EQ(space->CloudPath, path);
    EXPECT_GT(space->AvailableSpace, 0);
  }
}

TEST_F(RelayClientTest, OnlineNoticeIsAnsweredAndConfirmedOnlyWhenTheAddressIsNot) {
  NetworkPcApi::AddItem("PEER0002", "second");
  NetworkPcApi::SetSocketInfo("PEER0002", "127.0.0.2", "8383", true);
  LogIn();  // its master is a server program, which vouches for accounts
  auto peer = LinkClient();

  for (const char* id : {"PEER0001", "PEER0002"}) {
    TPcOnlineMsg online;
    online.SetPcID(id);
    online.SetPcName(std::string("name of ") + id);
    online.SetLanSocket("127.0.0.3", "8383");
    online.SetAccount(std::string("account of ") + id);
    SendLine(peer.get(), online.getMsg());  // as the master passes it on
  }
  for (const char* id : {"PEER0001", "PEER0002"}) {
    SCOPED_TRACE(id);
    auto wrapper = Parse<TSendClientMsg>(Next(peer.get()));
    EXPECT_EQ(wrapper->TargetPcID, id);
    EXPECT_EQ(Envelope(wrapper->SendMsgStr).MsgType, "pst_bol");
    auto back = Parse<TPcBackOnlineMsg>(wrapper->SendMsgStr);
    // Logged in at a server program: the answer names this computer's account, which that
    // relay checks, so that a server that came back tells what it stores of it.
    EXPECT_EQ(back->PcID + " " + back->PcName + " " + back->LanIp + " " + back->InternetPort + " [" + back->Account + "]",
              "OWNPC001 own-name 127.0.0.5 9393 [acct]");
    // The answer leaves before the computer is marked online.
    EXPECT_TRUE(Eventually([&] { return MyNetPcInfoReadUtil::ReadIsOnline(id); }));
    EXPECT_EQ(MyNetPcInfoReadUtil::ReadAccount(id), std::string("account of ") + id);
  }
  // A logged-in client that loses its link searches the LAN for its cloud.
  PcInfo->SetIsLogin(false);
  EXPECT_EQ(Contacts(), std::vector<std::string>{"PEER0001"});
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadIp("PEER0002"), "127.0.0.2") << "a confirmed address is kept";
}

// The observer sees every notice's type in arrival order, the unknown ones too, and the
// notices are still handled.
TEST_F(RelayClientTest, NoticeObserverSeesEveryTypeAndTheNoticeIsStillHandled) {
  std::mutex seen_mu;
  std::vector<std::string> seen;
  RelayClientHooks hooks;
  hooks.NoticeReceived = [&](const std::string& type) {
    std::lock_guard<std::mutex> lock(seen_mu);
    seen.push_back(type);
  };
  SetRelayClientHooks(hooks);
  auto peer = LinkClient();
  SendLine(peer.get(), core::MsgUtil::getMsg("nb_fcn", "{}"));
  TPcOnlineMsg online;
  online.SetPcID("PEER0001");
  online.SetLanSocket("127.0.0.3", "8383");
  SendLine(peer.get(), online.getMsg());
  // The answer to the online notice shows both lines were read and the second one handled.
  EXPECT_EQ(Envelope(Parse<TSendClientMsg>(Next(peer.get()))->SendMsgStr).MsgType, "pst_bol");
  std::lock_guard<std::mutex> lock(seen_mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"nb_fcn", online.getMsgType()}));
}

// The master links its own client to its own server, so notices to all come back to it.
TEST(RelayLink, MasterLinkedToItselfHearsItsOwnNotices) {
  OwnPc own("MASTER01");
  std::vector<std::string> added;
  std::mutex mu;
  RelayMsgHooks hooks;
  hooks.AddNetworkDes = [&](const std::string& id, int64_t) {
    std::lock_guard<std::mutex> lock(mu);
    added.push_back(id);
  };
  SetRelayMsgHooks(hooks);
  SetRelayContactSink([](std::unique_ptr<TMasterSendInfo>) {});
  {
    TMyServer server;
    TMyClient client;
    server.BeServer();
    Link link(OursTls());  // this computer on both ends
    auto server_side = std::async(std::launch::async, [&] { return server.ConnectClient(link.ours); });
    ASSERT_TRUE(client.ConnectServer(link.peer));
    ASSERT_TRUE(server_side.get());
    EXPECT_EQ(server.LinkedPcIDs(), std::vector<std::string>{"MASTER01"});

    // "pst_ol" went to the master (itself) and came back: it is online in its own table.
    EXPECT_TRUE(Eventually([] { return MyNetPcInfoReadUtil::ReadIsOnline("MASTER01"); }));
    auto folder = std::make_unique<TCloudPathAddMsg>();
    folder->SetPcID("MASTER01");
    folder->SetCloudPath("/srv/store");
    client.SendMsgToAll(std::move(folder));
    EXPECT_TRUE(Eventually([&] {
      std::lock_guard<std::mutex> lock(mu);
      return added == std::vector<std::string>{"MASTER01:/srv/store"};
    }));

    client.ClientLostConn();
    EXPECT_TRUE(Eventually([&] { return server.getClientCount() == 0; }));
    server.ServerLostConn();
  }
  SetRelayMsgHooks({});
  SetRelayContactSink({});
}

}  // namespace
}  // namespace stow::network
