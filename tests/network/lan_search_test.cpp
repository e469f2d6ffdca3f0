#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "core/msg_base.h"
#include "core/security_proof.h"
#include "network/conn_to_pc_fixture.h"
#include "network/contact_fixture.h"
#include "network/lan_search.h"
#include "network/network_status_api.h"
#include "network/peer_key.h"
#include "network/proven_keys.h"
#include "platform/udp_socket.h"
#include "support/loopback_net.h"

namespace stow::network {
namespace {

// The protocol edition of this build, and one before and after it.
const std::string kThis = std::to_string(kConnEdition);
const std::string kOlder = std::to_string(kConnEdition - 1);
const std::string kNewer = std::to_string(kConnEdition + 1);

using namespace test_contact;

std::string Datagram(const std::string& edition, const std::string& pc_id, const std::string& lan_ip,
                     const std::string& lan_port, const std::string& kind, const std::string& hash = "",
                     const std::string& salt = "") {
  TLanBroadcastMsg body;
  body.ProofSalt = salt;
  body.PcID = pc_id;
  body.PcName = "Peer";
  body.LanIp = lan_ip;
  body.LanPort = lan_port;
  body.CloudIDNumMD5 = hash;
  body.BroadcastType = kind;
  return core::MsgUtil::getMsg(edition, body.getMsgStr());
}

TBroadcastResult Handle(const std::string& datagram, const std::string& source = "127.0.0.1",
                        const std::string& port = "5000") {
  return TRevBroadcastMsgHandle(datagram, source, port).Update();
}

class LanSearchTest : public ContactTest {
 protected:
  void SetUp() override {
    ContactTest::SetUp();
    ResetSearchPcLimit();
  }
};

TEST_F(LanSearchTest, ReceivedBroadcasts) {
  struct Case {
    const char* name;
    std::string datagram;
    TBroadcastResult expected;
    bool adds_sender;
  };
  const std::vector<Case> cases = {
      {"older protocol", Datagram(kOlder, "PCOLD001", "127.0.0.1", "1", "StartLan"), TBroadcastResult::kOtherEdition, false},
      {"newer protocol", Datagram(kNewer, "PCNEW001", "127.0.0.1", "1", "StartLan"), TBroadcastResult::kOtherEdition, false},
      {"type not a number", Datagram("abc", "PCABC001", "127.0.0.1", "1", "StartLan"), TBroadcastResult::kIgnored, false},
      {"not an envelope", "hello", TBroadcastResult::kIgnored, false},
      {"no computer id", Datagram(kThis, "", "127.0.0.1", "1", "StartLan"), TBroadcastResult::kIgnored, false},
      {"claimed address not the source", Datagram(kThis, "PCFAKE01", "127.0.0.9", "1", "StartLan"),
       TBroadcastResult::kAddressMismatch, false},
      {"a sender with a security id, this computer without",
       Datagram(kThis, "PCHASH01", "127.0.0.1", "1", "StartLan", "0123ABCD"), TBroadcastResult::kOtherCloud, false},
      {"own SearchPc", Datagram(kThis, kOwnId, "127.0.0.1", "1", "SearchPc"), TBroadcastResult::kOwnSearchPc, true},
      {"SearchPc to a computer that is not master", Datagram(kThis, "PCSRCH01", "127.0.0.1", "1", "SearchPc"),
       TBroadcastResult::kIgnored, true},
      {"MobileSearch to a computer that is not master", Datagram(kThis, "PCMOBI01", "127.0.0.1", "1", "MobileSearch"),
       TBroadcastResult::kNotMaster, true},
      {"unknown kind", Datagram(kThis, "PCKIND01", "127.0.0.1", "1", "Hello"), TBroadcastResult::kIgnored, true},
      {"StartLan", Datagram(kThis, "PCSTRT01", "127.0.0.1", "1", "StartLan"), TBroadcastResult::kPingQueued, true},
      {"StartLan salted as this computer's proofs",
       Datagram(kThis, "PCSALT01", "127.0.0.1", "1", "StartLan", "", core::SecurityProof::SaltTag()),
       TBroadcastResult::kPingQueued, true},
      // A server's broadcast heard by a client in the LAN mode: a ping would fail its proof.
      {"StartLan salted otherwise", Datagram(kThis, "PCSALT02", "127.0.0.1", "1", "StartLan", "", "0123456789abcdef"),
       TBroadcastResult::kOtherProofSalt, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Handle(c.datagram), c.expected) << c.name;
    TLanBroadcastMsg body;
    body.SetMsgStr(core::MsgUtil::getMsgStr(c.datagram));
    if (!body.PcID.empty()) {
      EXPECT_EQ(MyNetPcInfoReadUtil::ReadName(body.PcID) == "Peer", c.adds_sender) << c.name << ": peer table";
    }
  }
}

TEST_F(LanSearchTest, SearchPcRestartsTheMasterOncePerSourceWithinTheInterval) {
  server_.IsBeServer = true;
  ScriptedPeer sender;
  const std::string reachable = Datagram(kThis, "PCSRCHA1", "127.0.0.1", sender.port_text(), "SearchPc");
  auto test_conn = std::async(std::launch::async, [&] {
    std::string type;
    sender.AcceptContact(&type);
    return type;
  });
  EXPECT_EQ(Handle(reachable), TBroadcastResult::kSearchPcRestart);
  EXPECT_EQ(test_conn.get(), ConnType::kTestConn);
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadPort("PCSRCHA1"), "") << "a datagram proves no key";
  EXPECT_EQ(Handle(reachable), TBroadcastResult::kSearchPcRateLimited) << "the same sender again";

  // The address counts once the sender answered the queued ping there.
  auto s = sender.AcceptContact();
  ASSERT_TRUE(s);
  EXPECT_EQ(ScriptedPeer::AnswerOpening(s.get(), "PCSRCHA1"), "Ping");
  EXPECT_TRUE(Eventually([&] { return MyNetPcInfoReadUtil::ReadPort("PCSRCHA1") == sender.port_text(); }));

  test::RefusingTcpPort refusing;
  const std::string closed_port = refusing.port_text();
  EXPECT_EQ(Handle(Datagram(kThis, "PCSRCHB1", "127.0.0.2", closed_port, "SearchPc"), "127.0.0.2"),
            TBroadcastResult::kSearchPcUnreachable)
      << "another source has its own turn";

  server_.ClientCount = 2;
  EXPECT_EQ(Handle(Datagram(kThis, "PCSRCHC1", "127.0.0.1", std::to_string(port_), "SearchPc")),
            TBroadcastResult::kIgnored)
      << "a master with more than one client stays";
}

// A datagram tells nothing of the sender's id: with one in force, a computer that has not
// proved it in this run is asked for its proof, and makes no restart; once its key proved the
// id, its search counts.
TEST_F(LanSearchTest, WithASecurityIdOnlyAProvenComputersSearchPcRestarts) {
  safe_.IsCloudSafe = true;
  safe_.CloudIDNum = "lan search cloud id";
  server_.IsBeServer = true;
  ProvenKeys::Clear();
  ScriptedPeer sender;
  // A server's search heard by a client in the LAN mode: its proof would fail, and count
  // against this computer's address there.
  EXPECT_EQ(Handle(Datagram(kThis, "PCPROV02", "127.0.0.1", sender.port_text(), "SearchPc",
                            BroadcastIdValue(safe_.getCloudID()), "0123456789abcdef")),
            TBroadcastResult::kOtherProofSalt);
  const std::string search =
      Datagram(kThis, "PCPROV01", "127.0.0.1", sender.port_text(), "SearchPc", BroadcastIdValue(safe_.getCloudID()));
  EXPECT_EQ(Handle(search), TBroadcastResult::kSearchPcProofAsked);
  auto s = sender.AcceptContact();
  ASSERT_TRUE(s);
  EXPECT_EQ(ScriptedPeer::AnswerOpening(s.get(), "PCPROV01"), "ConnectToPc") << "the proof contact";
  s->Close();
  ASSERT_TRUE(Eventually([] { return !MyMasterSendHandler->getIsRuning(); }));
  EXPECT_EQ(PeerKeyUtil::ReadKey("PCPROV01"), "") << "a failed proof pins nothing";

  // Its key proved the id, as a passed proof contact leaves it.
  const std::string key = stow::test::FakePeerTls()->OwnKey();
  ASSERT_TRUE(PeerKeyUtil::AdmitKey("PCPROV01", key));
  ProvenKeys::Record(key, true, false);
  auto test_conn = std::async(std::launch::async, [&] {
    std::string type;
    sender.AcceptContact(&type);
    return type;
  });
  EXPECT_EQ(Handle(search), TBroadcastResult::kSearchPcRestart);
  EXPECT_EQ(test_conn.get(), ConnType::kTestConn);
  ProvenKeys::Clear();
}

// A newcomer may have stopped searching by the time its proof passed: the restart its search
// asked for follows the proof, with a ping where it listens.
TEST_F(LanSearchTest, ASearchThatWaitedForItsProofRestartsOnceItPassed) {
  static std::atomic<int> restarts{0};
  restarts = 0;
  SetRestartNetworkHook([] { ++restarts; });
  safe_.IsCloudSafe = true;
  safe_.CloudIDNum = "lan search cloud id";
  server_.IsBeServer = true;
  ProvenKeys::Clear();
  ScriptedPeer sender;
  EXPECT_EQ(Handle(Datagram(kThis, "PCPROV03", "127.0.0.1", sender.port_text(), "SearchPc",
                            BroadcastIdValue(safe_.getCloudID()))),
            TBroadcastResult::kSearchPcProofAsked);
  auto s = sender.AcceptContact();
  ASSERT_TRUE(s);
  ASSERT_EQ(ScriptedPeer::AnswerOpening(s.get(), "PCPROV03"), "ConnectToPc");
  EXPECT_EQ(restarts, 0) << "no restart before the proof";
  MySocketUtil::SendJsonStr(s.get(), "SecurityIDResult",
                            test_conn_to_pc::AcceptedResult(s.get(), test_conn_to_pc::SecurityID(s.get())));
  auto ping = sender.AcceptContact();
  ASSERT_TRUE(ping);
  EXPECT_EQ(ScriptedPeer::AnswerOpening(ping.get(), "PCPROV03"), "Ping");
  ping->Close();
  EXPECT_TRUE(Eventually([] { return restarts == 1; }));
  ASSERT_TRUE(Eventually([] { return !MyMasterSendHandler->getIsRuning(); }));
  EXPECT_EQ(restarts, 1);
  SetRestartNetworkHook(nullptr);
  ProvenKeys::Clear();
}

TEST_F(LanSearchTest, SearchPcFloodsCauseFewRestartTests) {
  server_.IsBeServer = true;
  const std::string port = std::to_string(port_);
  struct Case {
    const char* name;
    std::function<std::pair<std::string, std::string>(int)> sender;  // PcID, source address of datagram i
    int taken;  // restart tests the flood may cause
  };
  const std::vector<Case> cases = {
      {"same id repeated", [](int) { return std::make_pair(std::string("PCFLOOD0"), std::string("127.0.0.1")); }, 1},
      {"fresh ids from one address",
       [](int i) { return std::make_pair("PCF" + std::to_string(10000 + i), std::string("127.0.0.1")); }, 1},
      {"fresh ids from many addresses",
       [](int i) { return std::make_pair("PCM" + std::to_string(10000 + i), "127.0.1." + std::to_string(1 + i)); },
       TRevBroadcastMsgHandle::kSearchPcTotalPerInterval},
  };
  for (const Case& c : cases) {
    ResetSearchPcLimit();
    int taken = 0;
    for (int i = 0; i < 40; ++i) {
      auto [id, source] = c.sender(i);
      TBroadcastResult r = Handle(Datagram(kThis, id, source, port, "SearchPc"), source);
      if (r != TBroadcastResult::kSearchPcRateLimited) ++taken;
    }
    EXPECT_EQ(taken, c.taken) << c.name;
  }
}

TEST_F(LanSearchTest, StartLanPingsTheSenderAtItsAddress) {
  ScriptedPeer peer;
  EXPECT_EQ(Handle(Datagram(kThis, kPeerId, "127.0.0.1", peer.port_text(), "StartLan")), TBroadcastResult::kPingQueued);
  auto s = peer.AcceptContact();
  ASSERT_TRUE(s);
  EXPECT_EQ(ScriptedPeer::AnswerOpening(s.get(), kPeerId), "Ping");
}

TEST_F(LanSearchTest, MobileSearchIsAnsweredOnlyByTheMaster) {
  platform::UdpSocket asker;
  ASSERT_TRUE(asker.Bind("127.0.0.1", 0, false));
  std::string asker_port = std::to_string(asker.LocalPort());
  const std::string search = Datagram(kThis, kPeerId, "127.0.0.1", "1", "MobileSearch");

  EXPECT_EQ(Handle(search, "127.0.0.1", asker_port), TBroadcastResult::kNotMaster);
  std::string reply;
  // A reply would already be waiting: the handling sends before it returns.
  EXPECT_EQ(asker.ReceiveFrom(&reply, nullptr, nullptr, 0), platform::UdpSocket::RecvStatus::kTimeout);

  server_.IsBeServer = true;
  EXPECT_EQ(Handle(search, "127.0.0.1", asker_port), TBroadcastResult::kAnswered);
  ASSERT_EQ(asker.ReceiveFrom(&reply, nullptr, nullptr, 10000), platform::UdpSocket::RecvStatus::kOk);
  TMobileBroadcastReturnMsg answer;
  answer.SetMsgStr(core::MsgUtil::getMsgStr(reply));
  EXPECT_EQ(answer.Ip, "127.0.0.1");
  EXPECT_EQ(answer.Port, std::to_string(port_));
  EXPECT_EQ(answer.CloudName, "");
}

// Datagrams are 7-bit text, yet names go whole: each character outside ASCII as its JSON
// escape, which also a reader that takes every byte above 127 for "?" reads back.
TEST_F(LanSearchTest, DatagramsAreSevenBitTextThatCarriesNamesWhole) {
  const char* names[] = {"K\xC3\xBC" "che", "Harbour-N\xC3\xB6rth-\xC3\x96" "57", "PC \xF0\x9F\x92\xBE",
                         "quote \" and \\ back", "plain"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    PcInfo->SetPcInfo(kOwnId, name);
    const std::string text = SendBroadcastUtil::getBroadcastStr("StartLan");
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        << text;
    TLanBroadcastMsg body;
    body.SetMsgStr(core::MsgUtil::getMsgStr(BytesToAsciiText(text)));
    EXPECT_EQ(body.PcName, name);
    EXPECT_EQ(body.BroadcastType, "StartLan");
    EXPECT_TRUE(body.IsClient);
    core::TMsgInfo envelope;
    envelope.SetMsg(text);
    EXPECT_EQ(envelope.MsgType, std::to_string(kConnEdition));
  }
  EXPECT_EQ(DatagramText("not json B\xC3\xBCr\xC3\xB6 \xE2\x82\xAC"), "not json B?r? ?") << "one ? per character";
  EXPECT_EQ(BytesToAsciiText("a\xC3\xBC"), "a??") << "one ? per received byte";
}

// Earlier programs sent a "?" for each letter outside ASCII, and a login window may have
// stored a cloud name so: that form still names the cloud, but no other letter does.
TEST(CloudName, ComparedWholeOrInTheFormEarlierDatagramsCarried) {
  const std::string whole = "Harbour-N\xC3\xB6rth-\xC3\x96" "57";
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {whole, whole, true},
      {"Harbour-N?rth-?57", whole, true},
      {whole, "Harbour-N?rth-?57", true},
      {"Harbour-N\xC3\xA4rth-\xC3\x96" "57", whole, false},
      {"harbour-n\xC3\xB6rth-\xC3\x96" "57", whole, false},
      {"Harbour-N?rth-?58", whole, false},
  };
  for (const Case& c : cases) EXPECT_EQ(SameCloudName(c.a, c.b), c.same) << c.a << " / " << c.b;
}

// A real broadcast on loopback: every listener of the port hears it, and the runner's own
// listener makes this computer ping itself, which is how it learns its own address.
TEST_F(LanSearchTest, LanRunnerAnnouncesItselfToEveryListenerAndLearnsItsOwnAddress) {
  stow::test::ScopedEnv target("STOWHAVEN_BROADCAST", "127.255.255.255");
  stow::test::ScopedEnv udp("STOWHAVEN_UDP_PORT", "37411");
  platform::UdpSocket other;
  ASSERT_TRUE(other.Bind("", 37411, true));
  KnowPeer(kOwnId);

  auto runner = NewLanSearchServer();
  runner->Update();

  std::vector<std::string> kinds;
  for (int i = 0; i < 50 && kinds.size() < 2; ++i) {
    std::string data, ip;
    if (other.ReceiveFrom(&data, &ip, nullptr, 200) != platform::UdpSocket::RecvStatus::kOk) continue;
    TLanBroadcastMsg body;
    body.SetMsgStr(core::MsgUtil::getMsgStr(data));
    if (body.PcID != kOwnId) continue;  // another test's datagram
    EXPECT_EQ(ip, "127.0.0.1") << "sent from the LAN address it claims";
    kinds.push_back(body.BroadcastType);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"StartLan", "MobileSearch"}));
  EXPECT_TRUE(Eventually([] { return MyNetPcInfoReadUtil::ReadIsConnect(kOwnId); }));
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadIp(kOwnId), "127.0.0.1");
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadPort(kOwnId), std::to_string(port_));
}

TEST_F(LanSearchTest, CloudSearchHearsTheMaster) {
  stow::test::ScopedEnv target("STOWHAVEN_BROADCAST", "127.255.255.255");
  stow::test::ScopedEnv udp("STOWHAVEN_UDP_PORT", "37412");
  server_.IsBeServer = true;
  auto runner = NewLanSearchServer();  // this computer listens, and is master
  std::mutex mu;
  std::vector<std::string> heard;
  // Replies must come within 200 ms of the search; a busy machine may miss one pass.
  for (int i = 0; i < 20; ++i) {
    SendBroadcastUtil::SendCloudSearch([&](const std::string& ip, const std::string& port, const std::string& name) {
      std::lock_guard<std::mutex> lock(mu);
      heard.push_back(ip + ":" + port + ":" + name);
    });
    std::lock_guard<std::mutex> lock(mu);
    if (!heard.empty()) break;
  }
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard[0], "127.0.0.1:" + std::to_string(port_) + ":");
}

TEST_F(LanSearchTest, LoginServerNamesAreRefreshedForServersThatAnswer) {
  stow::test::ScopedEnv server_port("STOWHAVEN_SERVER_PORT", std::to_string(port_));
  AcceptDispatch::SetHandler(ConnType::kReadCloudName, [](std::unique_ptr<TcpSocket> s) {
    MySocketUtil::SendData(s.get(), std::string("Home Cloud"));
  });
  std::vector<std::string> calls;
  LoginServerListHooks hooks;
  const std::string typed = "127.0.0.1:" + std::to_string(port_);  // typed in with its port
  hooks.ReadIpList = [&] { return std::vector<std::string>{"127.0.0.1", "127.0.0.2", typed}; };
  hooks.RemoveInputIpFromFace = [&](const std::string& entry) { calls.push_back("remove " + entry); };
  hooks.AddIpToFace = [&](const std::string& entry, const std::string& name, bool is_auto) {
    calls.push_back("add " + entry + " " + name + (is_auto ? " auto" : " manual"));
  };
  SetLoginServerListHooks(hooks);
  SendBroadcastUtil::SendSetttingsMsg();
  SetLoginServerListHooks({});
  // 127.0.0.2 does not answer (the listener is on 127.0.0.1 only): its item stays.
  EXPECT_EQ(calls, (std::vector<std::string>{"remove 127.0.0.1", "add 127.0.0.1 Home Cloud manual", "remove " + typed,
                                             "add " + typed + " Home Cloud manual"}));
}

// A request for the refresh returns at once: the names come later from a thread of its own,
// and a request made while a refresh runs is kept for one more.
TEST_F(LanSearchTest, LoginServerNamesComeLaterAndARequestDuringARefreshIsKept) {
  using namespace std::chrono_literals;
  stow::test::ScopedEnv server_port("STOWHAVEN_SERVER_PORT", std::to_string(port_));
  AcceptDispatch::SetHandler(ConnType::kReadCloudName, [](std::unique_ptr<TcpSocket> s) {
    MySocketUtil::SendData(s.get(), std::string("Home Cloud"));
  });
  std::mutex mu;
  std::condition_variable cv;
  int reads = 0;
  bool release = false;
  std::vector<std::string> named;
  LoginServerListHooks hooks;
  hooks.ReadIpList = [&] {
    std::unique_lock<std::mutex> lock(mu);
    ++reads;
    cv.notify_all();
    // The first refresh waits here until the test has asked again.
    cv.wait_for(lock, 30s, [&] { return release; });
    return std::vector<std::string>{"127.0.0.1"};
  };
  hooks.AddIpToFace = [&](const std::string& entry, const std::string& name, bool) {
    std::lock_guard<std::mutex> lock(mu);
    named.push_back(entry + " " + name);
    cv.notify_all();
  };
  SetLoginServerListHooks(hooks);

  SendBroadcastUtil::StartSettingsMsg();  // returns while its refresh is held
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return reads == 1; }));
    EXPECT_TRUE(named.empty());
  }
  SendBroadcastUtil::StartSettingsMsg();
  SendBroadcastUtil::StartSettingsMsg();
  {
    std::unique_lock<std::mutex> lock(mu);
    release = true;
    cv.notify_all();
    EXPECT_TRUE(cv.wait_for(lock, 30s, [&] { return named.size() >= 2; }));
  }
  SendBroadcastUtil::StopSettingsMsg();
  SetLoginServerListHooks({});
  AcceptDispatch::SetHandler(ConnType::kReadCloudName, {});
  EXPECT_EQ(reads, 2) << "two requests during the first refresh make one more";
  EXPECT_EQ(named, (std::vector<std::string>{"127.0.0.1 Home Cloud", "127.0.0.1 Home Cloud"}));
}

}  // namespace
}  // namespace stow::network
