#include "network/relay_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "network/master_contact.h"
#include "network/relay_fixture.h"
#include "network/relay_keep_alive.h"
#include "network/relay_msgs.h"
#include "network/relay_receive_log.h"

namespace stow::network {
namespace {

using namespace relay_test;

// The server runs its side of the dialogue on a thread of its own; a refused socket is
// closed, as every caller does, so the scripted client sees the end.
std::future<bool> Dialogue(TMyServer& server, std::unique_ptr<TcpSocket> ours) {
  return std::async(std::launch::async, [&server, s = std::move(ours)]() mutable {
    bool linked = server.ConnectClient(s);
    if (!linked && s) s->Close();
    return linked;
  });
}

// What a scripted client answers, "" meaning: close the link instead.
struct ClientAnswers {
  std::string is_connect_line;  // a whole line
  std::string check_id;
  std::string enter_id;
};

// Runs the client's half by hand and returns what the server said, step by step.
std::string ScriptedClient(TcpSocket* peer, const ClientAnswers& a) {
  std::string said;
  auto read = [&](const char* step) {
    std::string line = Next(peer);
    if (line.empty()) return false;
    core::TMsgInfo info = Envelope(line);
    said += std::string(step) + "=" + (info.MsgType == "ServerInfo" ? Parse<TServerInfoMsg>(line)->ServerPcID : info.MsgStr) + " ";
    return true;
  };
  if (!read("IsServer")) return said;
  if (a.is_connect_line.empty()) {
    peer->Close();
    return said;
  }
  SendLine(peer, a.is_connect_line);
  SendValue(peer, "PcID_Check", a.check_id);
  if (!read("IsExistClient")) return said;
  SendValue(peer, "PcID_Enter", a.enter_id);
  SendValue(peer, "Account_Enter", "someone");
  read("ServerInfo");
  return said;
}

std::string IsConnect(bool v) { return core::MsgUtil::getMsg("IsConnectToServer", v ? "-1" : "0"); }

class RelayServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.BeServer();
    SetRelayContactSink([](std::unique_ptr<TMasterSendInfo>) {});
  }
  void TearDown() override { SetRelayContactSink({}); }

  // A scripted client with a finished dialogue; the server's ServerInfo line is consumed.
  std::unique_ptr<TcpSocket> LinkClient(const std::string& id) {
    Link link(stow::test::FakePeerTlsOf(id));
    auto result = Dialogue(server_, std::move(link.ours));
    std::string said = ScriptedClient(link.peer.get(), {IsConnect(false), id, id});
    EXPECT_TRUE(result.get()) << id << ": " << said;
    // The first line the server's receive thread reads is "Account_Enter": dropped.
    return std::move(link.peer);
  }

  static void SendAll(TcpSocket* peer, const core::TMsgBase& carried) {
    TSendClientAllMsg all;
    all.SetSendMsgBase(carried);
    SendLine(peer, all.getMsg());
  }
  static void SendPc(TcpSocket* peer, const std::string& target, const core::TMsgBase& carried) {
    TSendClientMsg one;
    one.SetTargetPcID(target);
    one.SetSendMsgBase(carried);
    SendLine(peer, one.getMsg());
  }
  static std::unique_ptr<TPcHeartBeatMsg> Beat(const std::string& id) {
    auto m = std::make_unique<TPcHeartBeatMsg>();
    m->SetPcID(id);
    return m;
  }

  OwnPc own_{"SERVER01"};
  TMyServer server_;
};

TEST_F(RelayServerTest, DialogueRefusals) {
  struct Case {
    const char* name;
    bool be_server;
    ClientAnswers answers;
    const char* said;
  } cases[] = {
      {"not server: refused at once", false, {IsConnect(false), "PEER0001", "PEER0001"}, "IsServer=0 "},
      {"client already linked elsewhere", true, {IsConnect(true), "PEER0001", "PEER0001"}, "IsServer=-1 "},
      {"unreadable IsConnectToServer", true, {"no json here", "PEER0001", "PEER0001"}, "IsServer=-1 "},
      {"IsConnectToServer neither true nor false", true, {core::MsgUtil::getMsg("IsConnectToServer", "maybe"), "PEER0001", "PEER0001"}, "IsServer=-1 "},
      {"no answer at all", true, {"", "", ""}, "IsServer=-1 "},
      {"empty id", true, {IsConnect(false), "", ""}, "IsServer=-1 IsExistClient=-1 "},
      {"id already linked", true, {IsConnect(false), "LINKED01", "LINKED01"}, "IsServer=-1 IsExistClient=-1 "},
      {"entered id differs from the checked one", true, {IsConnect(false), "PEER0001", "LINKED01"}, "IsServer=-1 IsExistClient=0 "},
      {"entered id empty after a good check", true, {IsConnect(false), "PEER0001", ""}, "IsServer=-1 IsExistClient=0 "},
  };
  auto linked = LinkClient("LINKED01");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.IsBeServer = c.be_server;
    Link link;
    auto result = Dialogue(server_, std::move(link.ours));
    EXPECT_EQ(ScriptedClient(link.peer.get(), c.answers), c.said);
    EXPECT_FALSE(result.get());
    EXPECT_EQ(server_.LinkedPcIDs(), std::vector<std::string>{"LINKED01"});
  }
  server_.IsBeServer = true;
  EXPECT_EQ(server_.getClientCount(), 1);
  // The old link is untouched by the refused duplicate.
  auto other = LinkClient("OTHER001");
  SendAll(other.get(), *Beat("OTHER001"));
  EXPECT_EQ(Envelope(Next(linked.get())).MsgType, "pst_hb");
}

TEST_F(RelayServerTest, AcceptedLinkGetsTheServersIntroduction) {
  Link link;
  auto result = Dialogue(server_, std::move(link.ours));
  SendLine(link.peer.get(), IsConnect(false));
  SendValue(link.peer.get(), "PcID_Check", "PEER0001");
  SendValue(link.peer.get(), "PcID_Enter", "PEER0001");
  SendValue(link.peer.get(), "Account_Enter", "anyone");
  EXPECT_EQ(TypeAndValue(Next(link.peer.get())), "IsServer=-1");
  EXPECT_EQ(TypeAndValue(Next(link.peer.get())), "IsExistClient=0");
  auto info = Parse<TServerInfoMsg>(Next(link.peer.get()));
  ASSERT_TRUE(result.get());
  EXPECT_EQ(info->ServerPcID, "SERVER01");
  EXPECT_EQ(info->ServerLanIp + ":" + info->ServerLanPort, "127.0.0.5:8383");
  EXPECT_EQ(info->ServerInternetIp + ":" + info->ServerInternetPort, "127.0.0.6:9393");
  EXPECT_EQ(info->AccountName, "");
  EXPECT_EQ(server_.getClientCount(), 1);
}

TEST_F(RelayServerTest, NoticesGoToOneOrToAllTheSenderIncluded) {
  auto a = LinkClient("PEER000A");
  auto b = LinkClient("PEER000B");
  auto c = LinkClient("PEER000C");

  auto beat = Beat("PEER000A");
  SendAll(a.get(), *beat);
  for (TcpSocket* s : {a.get(), b.get(), c.get()}) EXPECT_EQ(Next(s), beat->getMsg()) << "unchanged text to each";

  TBackupItemBackConnMsg back;
  back.SetPcID("PEER000A");
  SendPc(a.get(), "PEER000B", back);
  SendPc(a.get(), "NOBODY01", back);  // no link: dropped
  SendPc(a.get(), "PEER000A", *beat);  // to itself: back to the sender
  TAccountSetCopyAccountMsg no_sender;  // no PcID member: passes
  no_sender.SetCopyCount(3);
  SendAll(a.get(), no_sender);

  EXPECT_EQ(Next(b.get()), back.getMsg());
  EXPECT_EQ(Next(a.get()), beat->getMsg());
  for (TcpSocket* s : {a.get(), b.get(), c.get()}) EXPECT_EQ(Next(s), no_sender.getMsg());
}

TEST_F(RelayServerTest, NoticeNamingAnotherSenderOrSplittingTheLineIsDropped) {
  auto a = LinkClient("PEER000A");
  auto b = LinkClient("PEER000B");

  TPcOfflineMsg spoof;
  spoof.SetPcID("PEER000B");  // a claims b went offline
  SendAll(a.get(), spoof);
  SendPc(a.get(), "PEER000B", spoof);

  // Members that do not read as text leave PcID empty at the receiver: not the sender.
  TSendClientAllMsg odd;
  odd.SetSendMsgStr(core::MsgUtil::getMsg("pst_Ofl", R"({"PcID":{"x":"PEER000A"}})"));
  SendLine(a.get(), odd.getMsg());

  // A line break inside the carried text must not give b a line of a's choosing.
  TSendClientAllMsg split;
  split.SetSendMsgStr(Beat("PEER000A")->getMsg() + "\r\n" + spoof.getMsg());
  SendLine(a.get(), split.getMsg());

  TSendClientAllMsg not_envelope;
  not_envelope.SetSendMsgStr(kBigStrStart);
  SendLine(a.get(), not_envelope.getMsg());

  // A line break between the tokens of a good envelope travels as a blank, on one line.
  std::string beat = Beat("PEER000A")->getMsg();
  std::string broken = beat;
  broken.insert(broken.find(",\"MsgStr\"") + 1, "\r\n");
  TSendClientAllMsg spread;
  spread.SetSendMsgStr(broken);
  SendLine(a.get(), spread.getMsg());
  std::string one_line = beat;
  one_line.insert(one_line.find(",\"MsgStr\"") + 1, "  ");
  EXPECT_EQ(Next(b.get()), one_line);
  EXPECT_EQ(Next(a.get()), one_line);
}

TEST_F(RelayServerTest, LostLinkIsAnnouncedToTheOthersButNotOnStepDown) {
  auto a = LinkClient("PEER000A");
  auto b = LinkClient("PEER000B");
  auto c = LinkClient("PEER000C");
  ASSERT_EQ(server_.getClientCount(), 3);

  a->Close();
  for (TcpSocket* s : {b.get(), c.get()}) {
    auto off = Parse<TPcOfflineMsg>(Next(s));
    EXPECT_EQ(off->PcID, "PEER000A");
  }
  EXPECT_TRUE(Eventually([&] { return server_.getClientCount() == 2; }));

  server_.ServerLostConn();
  EXPECT_FALSE(server_.getIsBeServer());
  EXPECT_EQ(server_.getClientCount(), 0);
  EXPECT_TRUE(server_.LinkedPcIDs().empty());
  // Both links end with nothing said: no "pst_Ofl" for the other.
  EXPECT_EQ(Next(b.get()), "");
  EXPECT_EQ(Next(c.get()), "");

  // A step-down refuses new links until the next election.
  Link late;
  auto result = Dialogue(server_, std::move(late.ours));
  EXPECT_EQ(ScriptedClient(late.peer.get(), {IsConnect(false), "PEER000D", "PEER000D"}), "IsServer=0 ");
  EXPECT_FALSE(result.get());
}

TEST_F(RelayServerTest, ClientCountNeverGoesBelowZero) {
  server_.ClientLostConn("NOBODY01");
  EXPECT_EQ(server_.getClientCount(), 0);
  auto a = LinkClient("PEER000A");
  EXPECT_EQ(server_.getClientCount(), 1);
  server_.ClientLostConn("PEER000A");
  server_.ClientLostConn("PEER000A");
  EXPECT_EQ(server_.getClientCount(), 0);
  // The link's own end, later, finds its entry gone and changes nothing.
  auto b = LinkClient("PEER000B");
  a->Close();
  SendAll(b.get(), *Beat("PEER000B"));
  EXPECT_EQ(Next(b.get()), Beat("PEER000B")->getMsg());
  EXPECT_EQ(server_.getClientCount(), 1);
}

TEST_F(RelayServerTest, LinkWhoseSendRunsOutOfTimeIsDropped) {
  server_.SetSendTimeoutMs(200);
  auto a = LinkClient("PEER000A");
  auto b = LinkClient("PEER000B");  // never reads
  auto c = LinkClient("PEER000C");

  // More than any socket buffer holds, sent to b only.
  TCloudPathAddMsg big;
  big.SetPcID("PEER000A");
  big.SetCloudPath(std::string(4 << 20, 'x'));
  SendPc(a.get(), "PEER000B", big);

  // Building and relaying the 4 MiB line alone takes about 20 s under the thread sanitizer,
  // and more on a busy machine: a and c beat meanwhile, as real clients do, so that the
  // server's keep-alive period does not end their quiet links.
  std::atomic<bool> beating{true};
  std::thread beater([&] {
    for (int i = 0; i < 3000 && beating; ++i) {
      if (i % 20 == 0)
        for (TcpSocket* s : {a.get(), c.get()}) SendLine(s, RelayKeepAliveLine(s == a.get() ? "PEER000A" : "PEER000C"));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // The next line that is no beat coming back.
  auto next = [](TcpSocket* s, int seconds) {
    for (int i = 0; i < 1000; ++i) {
      std::string line = MySocketUtil::RevData(s, seconds);
      if (line.find("pst_hb") == std::string::npos) return line;
    }
    return std::string();
  };
  auto off = Parse<TPcOfflineMsg>(next(c.get(), 120));
  EXPECT_EQ(off->PcID, "PEER000B");
  EXPECT_TRUE(Eventually([&] { return server_.getClientCount() == 2; }));
  beating = false;
  beater.join();
  // The others go on being served.
  TCloudPathAddMsg after;
  after.SetPcID("PEER000A");
  after.SetCloudPath("/after");
  SendAll(a.get(), after);
  EXPECT_EQ(Parse<TPcOfflineMsg>(next(a.get(), 20))->PcID, "PEER000B");
  EXPECT_EQ(next(a.get(), 20), after.getMsg());
  EXPECT_EQ(next(c.get(), 20), after.getMsg());
}

std::mutex g_log_mu;
std::vector<std::string> g_log;
void CaptureLog(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_log_mu);
  g_log.push_back(text);
}

TEST_F(RelayServerTest, ReceiveLogShowsLinesWithSecretsMasked) {
  {
    std::lock_guard<std::mutex> lock(g_log_mu);
    g_log.clear();
  }
  SetReceiveLogHook(&CaptureLog);
  IsMarkReceive = true;
  auto a = LinkClient("PEER000A");
  TNetworkBackupAddCloudMsg item;
  item.SetPcID("PEER000A");
  item.SetEncryptInfo(true, "hunter2", "the usual");
  SendAll(a.get(), item);
  ASSERT_FALSE(Next(a.get()).empty());
  IsMarkReceive = false;
  SendAll(a.get(), *Beat("PEER000A"));  // not logged: the log is off
  ASSERT_FALSE(Next(a.get()).empty());
  SetReceiveLogHook(nullptr);

  std::lock_guard<std::mutex> lock(g_log_mu);
  // Every line read while the log was on lands there too; none may hold the secret.
  std::vector<std::string> relayed;
  for (const std::string& text : g_log) {
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    if (text.rfind("Receive From PEER000A: ", 0) == 0) relayed.push_back(text);
  }
  ASSERT_EQ(relayed.size(), 2u);  // "Account_Enter" and the notice
  EXPECT_NE(relayed[1].find("***"), std::string::npos) << relayed[1];
  EXPECT_NE(relayed[1].find("the usual"), std::string::npos) << "a hint is no secret";
}

}  // namespace
}  // namespace stow::network
