#include "network/relay_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/daily_log.h"
#include "core/peer_log.h"
#include "network/master_contact.h"
#include "network/relay_fixture.h"
#include "network/relay_keep_alive.h"
#include "network/relay_msgs.h"
#include "network/relay_receive_log.h"
#include "support/test_support.h"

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
  // A notice of |id| that goes wherever it is sent.
  static std::unique_ptr<TBackupItemBackConnMsg> Notice(const std::string& id) {
    auto m = std::make_unique<TBackupItemBackConnMsg>();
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
  SendAll(other.get(), *Notice("OTHER001"));
  EXPECT_EQ(Envelope(Next(linked.get())).MsgType, "nb_bbc");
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

  auto notice = Notice("PEER000A");
  SendAll(a.get(), *notice);
  for (TcpSocket* s : {a.get(), b.get(), c.get()}) EXPECT_EQ(Next(s), notice->getMsg()) << "unchanged text to each";

  TBackupItemBackConnBusyMsg back;
  back.SetPcID("PEER000A");
  SendPc(a.get(), "PEER000B", back);
  SendPc(a.get(), "NOBODY01", back);  // no link: dropped
  SendPc(a.get(), "PEER000A", *notice);  // to itself: back to the sender
  TAccountSetCopyAccountMsg no_sender;  // no PcID member: passes
  no_sender.SetCopyCount(3);
  SendAll(a.get(), no_sender);

  EXPECT_EQ(Next(b.get()), back.getMsg());
  EXPECT_EQ(Next(a.get()), notice->getMsg());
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
  split.SetSendMsgStr(Notice("PEER000A")->getMsg() + "\r\n" + spoof.getMsg());
  SendLine(a.get(), split.getMsg());

  TSendClientAllMsg not_envelope;
  not_envelope.SetSendMsgStr(kBigStrStart);
  SendLine(a.get(), not_envelope.getMsg());

  // A line break between the tokens of a good envelope travels as a blank, on one line.
  std::string notice = Notice("PEER000A")->getMsg();
  std::string broken = notice;
  broken.insert(broken.find(",\"MsgStr\"") + 1, "\r\n");
  TSendClientAllMsg spread;
  spread.SetSendMsgStr(broken);
  SendLine(a.get(), spread.getMsg());
  std::string one_line = notice;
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

  // More than any socket buffer holds, sent to b only, in notices as long as a link may pass.
  TCloudPathAddMsg big;
  big.SetPcID("PEER000A");
  big.SetCloudPath(std::string(kMaxRelayedLineBytes - 200, 'x'));
  for (int i = 0; i < 64; ++i) SendPc(a.get(), "PEER000B", big);

  // Building and relaying the 4 MiB alone takes about 20 s under the thread sanitizer,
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

// The daily log in a folder of the test's own, with nothing counted yet.
struct ScopedDailyLog {
  ScopedDailyLog() {
    std::filesystem::create_directories(core::LogFolder());
    core::PeerLog::Clear();
  }
  ~ScopedDailyLog() { core::PeerLog::Clear(); }
  std::string Read() const { return test::ReadFolderFiles(core::LogFolder()); }
  test::TempDir dir;
  test::ScopedEnv data{"STOWHAVEN_DATA_DIR", dir.path()};
};

// The lines |s| reads before |mark|; -1 when the link ends first.
int LinesBefore(TcpSocket* s, const std::string& mark) {
  for (int n = 0;; ++n) {
    const std::string line = Next(s);
    if (line.empty()) return -1;
    if (line == mark) return n;
  }
}

// A heartbeat keeps its own link alive and is for nobody else, however it is addressed.
TEST_F(RelayServerTest, AHeartbeatGoesBackToItsOwnLinkOnly) {
  auto a = LinkClient("PEER000A");
  auto b = LinkClient("PEER000B");
  auto c = LinkClient("PEER000C");
  const std::string beat = Beat("PEER000A")->getMsg();
  const struct Case {
    const char* name;
    std::function<void()> send;
  } cases[] = {
      {"to all", [&] { SendAll(a.get(), *Beat("PEER000A")); }},
      {"to another computer", [&] { SendPc(a.get(), "PEER000B", *Beat("PEER000A")); }},
      {"to a computer without a link", [&] { SendPc(a.get(), "NOBODY01", *Beat("PEER000A")); }},
      {"to itself", [&] { SendPc(a.get(), "PEER000A", *Beat("PEER000A")); }},
  };
  const std::string mark = Notice("PEER000A")->getMsg();
  for (const Case& c_ : cases) {
    SCOPED_TRACE(c_.name);
    c_.send();
    EXPECT_EQ(Next(a.get()), beat);
    SendAll(a.get(), *Notice("PEER000A"));
    for (TcpSocket* s : {a.get(), b.get(), c.get()}) EXPECT_EQ(LinesBefore(s, mark), 0);
  }
}

TEST_F(RelayServerTest, NoticesToAllBeyondALinksShareAreDroppedAndLoggedOnce) {
  ScopedDailyLog log;
  server_.SetFanOutBounds(5, 0);
  auto a = LinkClient("PEER000A");
  auto b = LinkClient("PEER000B");
  auto c = LinkClient("PEER000C");
  const std::string mark = Notice("PEER000A")->getMsg();
  TCloudPathSetAvailableSpaceMsg space;
  space.SetPcID("PEER000A");
  for (int i = 0; i < 8; ++i) SendAll(a.get(), space);
  // Notices to one computer are not counted.
  SendPc(a.get(), "PEER000B", *Notice("PEER000A"));
  EXPECT_EQ(LinesBefore(b.get(), mark), 5);
  // Each link has a share of its own.
  SendPc(c.get(), "PEER000B", *Beat("PEER000C"));  // its own: goes back to c only
  SendAll(c.get(), *Notice("PEER000C"));
  EXPECT_EQ(LinesBefore(b.get(), Notice("PEER000C")->getMsg()), 0);
  // Time gives the share back.
  server_.SetFanOutBounds(5, 1000 * 1000);
  SendAll(a.get(), *Notice("PEER000A"));
  EXPECT_EQ(LinesBefore(b.get(), mark), 0);
  EXPECT_EQ(test::CountOf(log.Read(), "Relay: dropped notices to all from PEER000A"), 1u) << log.Read();
}

// Notices to one computer are held to a share for each computer a link names: a flood to
// one costs neither the sender's notices to another nor another sender's to the same one.
TEST_F(RelayServerTest, NoticesToOneComputerBeyondALinksShareAreDroppedAndLoggedOnce) {
  ScopedDailyLog log;
  server_.SetToOneBounds(5, 0);
  auto a = LinkClient("PEER000A");
  auto b = LinkClient("PEER000B");
  auto c = LinkClient("PEER000C");
  // A notice to all, which is not counted here, follows each step as its mark.
  const std::string mark_a = Notice("PEER000A")->getMsg(), mark_c = Notice("PEER000C")->getMsg();
  TCloudPathSetAvailableSpaceMsg from_a, from_c;
  from_a.SetPcID("PEER000A");
  from_c.SetPcID("PEER000C");
  for (int i = 0; i < 8; ++i) SendPc(a.get(), "PEER000B", from_a);
  SendAll(a.get(), *Notice("PEER000A"));
  EXPECT_EQ(LinesBefore(b.get(), mark_a), 5);
  EXPECT_EQ(LinesBefore(c.get(), mark_a), 0);

  SendPc(a.get(), "PEER000C", from_a);
  SendAll(a.get(), *Notice("PEER000A"));
  EXPECT_EQ(LinesBefore(c.get(), mark_a), 1) << "the same sender to another computer";
  EXPECT_EQ(LinesBefore(b.get(), mark_a), 0);
  SendPc(c.get(), "PEER000B", from_c);
  SendAll(c.get(), *Notice("PEER000C"));
  EXPECT_EQ(LinesBefore(b.get(), mark_c), 1) << "another sender to the same computer";

  // Time gives the share back.
  server_.SetToOneBounds(5, 1000 * 1000);
  SendPc(a.get(), "PEER000B", from_a);
  SendAll(a.get(), *Notice("PEER000A"));
  EXPECT_EQ(LinesBefore(b.get(), mark_a), 1);
  EXPECT_EQ(test::CountOf(log.Read(), "Relay: dropped notices from PEER000A to one computer"), 1u) << log.Read();
  EXPECT_EQ(test::CountOf(log.Read(), "Relay: dropped notices from PEER000C"), 0u) << log.Read();
}

// A spent share is what its sender owes: naming more computers than the table holds never
// makes room by forgetting it, so the flood stays bounded toward the first computer, and a
// computer not yet named waits until a share has refilled.
TEST_F(RelayServerTest, ASpentShareIsNotForgottenWhenItsSenderNamesManyOtherComputers) {
  ScopedDailyLog log;
  server_.SetToOneBounds(2, 0);
  auto a = LinkClient("PEER000A");
  auto b = LinkClient("PEER000B");
  auto c = LinkClient("PEER000C");
  const std::string mark = Notice("PEER000A")->getMsg();
  TCloudPathSetAvailableSpaceMsg from_a;
  from_a.SetPcID("PEER000A");
  for (int i = 0; i < 3; ++i) SendPc(a.get(), "PEER000B", from_a);
  SendAll(a.get(), *Notice("PEER000A"));
  ASSERT_EQ(LinesBefore(b.get(), mark), 2);
  ASSERT_EQ(LinesBefore(c.get(), mark), 0);

  // Computers without a link: each takes a share, and the last ones find no room.
  for (size_t i = 0; i < kMaxRelayTargetsPerSender + 8; ++i) {
    char other[16];
    std::snprintf(other, sizeof other, "OTHER%03zu", i);
    SendPc(a.get(), other, from_a);
  }
  for (int i = 0; i < 3; ++i) SendPc(a.get(), "PEER000B", from_a);
  SendPc(a.get(), "PEER000C", from_a);
  SendAll(a.get(), *Notice("PEER000A"));
  EXPECT_EQ(LinesBefore(b.get(), mark), 0) << "the first computer's spent share was forgotten";
  EXPECT_EQ(LinesBefore(c.get(), mark), 0) << "a computer not yet named while every share is spent";

  // Once the shares have refilled they hold nothing owed, and make room.
  server_.SetToOneBounds(2, 1000 * 1000);
  SendPc(a.get(), "PEER000C", from_a);
  SendPc(a.get(), "PEER000B", from_a);
  SendAll(a.get(), *Notice("PEER000A"));
  EXPECT_EQ(LinesBefore(c.get(), mark), 1);
  EXPECT_EQ(LinesBefore(b.get(), mark), 1);
  EXPECT_EQ(test::CountOf(log.Read(), "Relay: dropped notices from PEER000A to a computer it had not named"), 1u)
      << log.Read();
}

// The longest notice a computer sends is well inside the bound; one padded beyond it reaches
// nobody, whoever it is addressed to.
TEST_F(RelayServerTest, ANoticeLongerThanALinkMayPassGoesNowhere) {
  ScopedDailyLog log;
  auto a = LinkClient("PEER000A");
  auto b = LinkClient("PEER000B");
  // Every byte of both paths is escaped on both levels of the nesting.
  std::string worst_path;
  for (int i = 0; i < 4095; ++i) worst_path += i % 2 ? '"' : '\\';
  TCloudBackupAddRestoreMsg longest;
  longest.SetPcID("PEER000A");
  longest.SetCloudPath(worst_path);
  longest.SetBackupPath(worst_path);
  longest.SetOwnerInfo("PEER000C", std::string(255, 'n'));
  longest.SetEncryptInfo(true, std::string(256, 'p'), std::string(1024, 'h'));
  auto padded = [](size_t size) {
    TCloudPathAddMsg msg;
    msg.SetPcID("PEER000A");
    const size_t bare = msg.getMsg().size();
    msg.SetCloudPath(std::string(size - bare, 'x'));
    return msg.getMsg();
  };
  const struct Case {
    const char* name;
    std::string carried;
    bool to_all, passes;
  } cases[] = {
      {"the longest a computer sends", longest.getMsg(), true, true},
      {"exactly at the bound", padded(kMaxRelayedLineBytes), true, true},
      {"one byte beyond", padded(kMaxRelayedLineBytes + 1), true, false},
      {"padded to 100 KB, to all", padded(100 * 1000), true, false},
      {"padded to 100 KB, to one", padded(100 * 1000), false, false},
  };
  const std::string mark = Notice("PEER000A")->getMsg();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.to_all) {
      TSendClientAllMsg all;
      all.SetSendMsgStr(c.carried);
      SendLine(a.get(), all.getMsg());
    } else {
      TSendClientMsg one;
      one.SetTargetPcID("PEER000B");
      one.SetSendMsgStr(c.carried);
      SendLine(a.get(), one.getMsg());
    }
    SendPc(a.get(), "PEER000B", *Notice("PEER000A"));
    if (c.passes) {
      EXPECT_EQ(Next(b.get()), c.carried);
      EXPECT_EQ(Next(a.get()), c.carried) << "the sender's own copy";
    }
    EXPECT_EQ(LinesBefore(b.get(), mark), 0);
  }
  EXPECT_LT(longest.getMsg().size(), kMaxRelayedLineBytes * 2 / 3);
  EXPECT_EQ(test::CountOf(log.Read(), "Relay: dropped a notice from PEER000A: longer than"), 1u) << log.Read();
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
