// The server program's LAN broadcasts: datagrams sent on loopback to a server whose LAN
// runner listens, and what the server answers or records.
#include "server/lan_broadcast.h"

#include <gtest/gtest.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/daily_log.h"
#include "core/msg_base.h"
#include "core/security_proof.h"
#include "core/settings.h"
#include "network/contact_fixture.h"
#include "network/lan_search.h"
#include "network/proven_keys.h"
#include "platform/socket.h"
#include "platform/udp_socket.h"
#include "server/election_variants.h"
#include "support/loopback_net.h"

namespace stow::server {
namespace {

using namespace network::test_contact;
using network::TBroadcastResult;

constexpr char kCloud[] = "Home Cloud";

struct Body {
  std::string pc_id, ip, kind;
  std::string cloud = kCloud;
  std::string hash;
  bool is_client = false;
  std::string edition = std::to_string(network::kConnEdition);
  std::string port = "1";
  std::string salt;  // the sender's proof salt tag; empty: none sent
};

std::string Datagram(const Body& b) {
  network::TLanBroadcastMsg msg;
  msg.WithCloudName = !b.is_client;
  msg.PcID = b.pc_id;
  msg.PcName = "Peer";
  msg.CloudName = b.cloud;
  msg.LanIp = b.ip;
  msg.LanPort = b.port;
  msg.CloudIDNumMD5 = b.hash;
  msg.BroadcastType = b.kind;
  msg.IsClient = b.is_client;
  msg.ProofSalt = b.salt;
  return core::MsgUtil::getMsg(b.edition, msg.getMsgStr());
}

std::string Announcement(const std::string& pc_id) {
  network::TMobileBroadcastReturnMsg msg;
  msg.WithServerInfo = true;
  msg.Ip = "127.0.0.99";
  msg.Port = "8484";
  msg.CloudName = "Elsewhere";
  msg.PcID = pc_id;
  return msg.getMsg();
}

// The member names of a JSON object text, in order.
std::vector<std::string> Members(const std::string& object_text) {
  std::vector<std::string> names;
  auto json = nlohmann::ordered_json::parse(object_text, nullptr, false);
  if (json.is_object())
    for (auto& item : json.items()) names.push_back(item.key());
  return names;
}

bool IsKnown(const std::string& pc_id) { return network::MyNetPcInfoReadUtil::ReadName(pc_id) == "Peer"; }

// A computer elsewhere on loopback that sends datagrams to the server's broadcast port.
class Sender {
 public:
  explicit Sender(std::string ip) : ip_(std::move(ip)) { bound_ = socket_.Bind(ip_, 0, false); }
  bool bound() const { return bound_; }
  const std::string& ip() const { return ip_; }
  void Send(const std::string& text) { socket_.SendTo("127.0.0.1", core::Settings().udp_port, text); }
  // The answer already waiting, if any: the server answers before it handles the next one.
  bool Answer(std::string* text = nullptr) {
    std::string data;
    if (socket_.ReceiveFrom(&data, nullptr, nullptr, 0) != platform::UdpSocket::RecvStatus::kOk) return false;
    if (text) *text = data;
    return true;
  }

 private:
  std::string ip_;
  platform::UdpSocket socket_;
  bool bound_ = false;
};

// This server (cloud "Home Cloud", LAN address 127.0.0.1) with its variants installed and
// its LAN runner listening on a broadcast port of the test's own.
class ServerLanTest : public ContactTest {
 protected:
  ServerLanTest()
      : udp_("STOWHAVEN_UDP_PORT", std::to_string(test::FreeUdpPort())),
        broadcast_("STOWHAVEN_BROADCAST", "127.255.255.255") {}

  void SetUp() override {
    ContactTest::SetUp();
    // A server of a cloud: only with a security id does it take other servers in.
    safe_.IsCloudSafe = true;
    safe_.CloudIDNum = "4711";
    InstallServerElection();
    ResetAnswerLimit();
    network::PcInfo->CloudName = kCloud;
    runner_ = network::NewLanSearchServer();
  }
  void TearDown() override {
    runner_.reset();
    UninstallServerElection();
    ContactTest::TearDown();
  }

  // Returns once every datagram sent before has been handled: the broadcast thread takes
  // them in order, and this one's sender becomes known.
  void Settle() {
    static int n = 0;
    const std::string marker = "MARK" + std::to_string(1000 + n++);
    Sender(kMarkerIp).Send(Datagram({marker, kMarkerIp, "Marker", kCloud, Member()}));
    ASSERT_TRUE(Eventually([&] { return IsKnown(marker); })) << "the datagrams were not handled";
  }

  // What a computer with a security id sends.
  std::string Member() const { return network::BroadcastIdValue(safe_.getCloudID()); }

  static constexpr char kMarkerIp[] = "127.0.0.1";
  test::ScopedEnv udp_, broadcast_;
  std::unique_ptr<network::TSearchServerRun> runner_;
};

// A datagram only prompts a contact, whose proof decides: whatever value a sender with a
// security id carries, it counts as one with an id.
TEST_F(ServerLanTest, ReceivedDatagramsByRoleCloudNameAndHash) {
  const std::string digest = safe_.getCloudIDNumMD5();
  struct Case {
    const char* name;
    std::function<std::string(const std::string& id, const std::string& ip)> datagram;
    bool adds[2];      // not master, master
    bool answered[2];  // not master, master
  };
  const std::vector<Case> cases = {
      {"server of this cloud", [&](auto id, auto ip) { return Datagram({id, ip, "StartLan", kCloud, Member()}); },
       {true, true}, {false, false}},
      {"server sending an earlier build's digest of the id",
       [&](auto id, auto ip) { return Datagram({id, ip, "StartLan", kCloud, digest}); }, {true, true},
       {false, false}},
      {"server of another cloud name",
       [&](auto id, auto ip) { return Datagram({id, ip, "StartLan", "Other Cloud", Member()}); },
       {false, false}, {false, false}},
      {"cloud name differing in case only",
       [&](auto id, auto ip) { return Datagram({id, ip, "StartLan", "home cloud", Member()}); },
       {false, false}, {false, false}},
      {"server with any other value",
       [&](auto id, auto ip) { return Datagram({id, ip, "StartLan", kCloud, "0123ABCD"}); },
       {true, true}, {false, false}},
      {"server without a security hash", [&](auto id, auto ip) { return Datagram({id, ip, "StartLan", kCloud, ""}); },
       {false, false}, {false, false}},
      {"client search",
       [&](auto id, auto ip) { return Datagram({id, ip, "MobileSearch", "", Member(), true}); },
       {false, true}, {false, true}},
      {"client search with any other value",
       [&](auto id, auto ip) { return Datagram({id, ip, "MobileSearch", "", "0123ABCD", true}); },
       {false, true}, {false, true}},
      {"client search without an id",
       [&](auto id, auto ip) { return Datagram({id, ip, "MobileSearch", "", "", true}); },
       {false, false}, {false, false}},
      {"another master's announcement", [&](auto id, auto) { return Announcement(id); }, {false, false},
       {false, true}},
      {"its own announcement come back", [&](auto, auto) { return SendBroadcastUtil::getBroadcastReturnStr(); },
       {false, false}, {false, false}},
      {"announcement whose body is no object",
       [&](auto, auto) { return core::MsgUtil::getMsg("MobileBroadcastReturnMsg", "Ip=127.0.0.9"); },
       {false, false}, {false, false}},
      {"foreign text", [&](auto, auto) { return std::string("M-SEARCH * HTTP/1.1\r\n\r\n"); }, {false, false},
       {false, false}},
      {"foreign JSON", [&](auto id, auto) { return R"({"MsgType":"Hello","MsgStr":"{\"PcID\":\")" + id + "\"}\"}"; },
       {false, false}, {false, false}},
      {"older protocol",
       [&](auto id, auto ip) {
         Body b{id, ip, "MobileSearch", "", Member(), true, std::to_string(network::kConnEdition - 1)};
         return Datagram(b);
       },
       {false, false}, {false, false}},
      {"claims another address",
       [&](auto id, auto) { return Datagram({id, "127.0.0.1", "StartLan", kCloud, Member()}); },
       {false, false}, {false, false}},
  };
  for (int master = 0; master < 2; ++master) {
    server_.IsBeServer = master == 1;
    std::vector<std::unique_ptr<Sender>> senders;
    std::vector<std::string> ids;
    for (size_t i = 0; i < cases.size(); ++i) {
      const std::string ip = "127.0." + std::to_string(10 + master) + "." + std::to_string(10 + i);
      ids.push_back("PC" + std::to_string(master) + "CASE" + std::to_string(10 + i));
      senders.push_back(std::make_unique<Sender>(ip));
      ASSERT_TRUE(senders.back()->bound()) << ip;
      senders.back()->Send(cases[i].datagram(ids.back(), ip));
    }
    Settle();
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(std::string(cases[i].name) + (master ? " (master)" : " (not master)"));
      EXPECT_EQ(IsKnown(ids[i]), cases[i].adds[master]);
      std::string answer;
      ASSERT_EQ(senders[i]->Answer(&answer), cases[i].answered[master]);
      if (answer.empty()) continue;
      core::TMsgInfo envelope;
      envelope.SetMsg(answer);
      EXPECT_EQ(envelope.MsgType, "MobileBroadcastReturnMsg");
      network::TMobileBroadcastReturnMsg reply;
      reply.WithServerInfo = true;
      reply.SetMsgStr(envelope.MsgStr);
      EXPECT_EQ(reply.Ip, "127.0.0.1");
      EXPECT_EQ(reply.Port, std::to_string(port_));
      EXPECT_EQ(reply.CloudName, kCloud);
      EXPECT_EQ(reply.ServerName, "Own Pc");
      EXPECT_EQ(reply.EditionNumber, std::to_string(network::kConnEdition));
      EXPECT_EQ(reply.InternetIp, "127.0.0.3");
      EXPECT_EQ(reply.InternetPort, "7001");
      EXPECT_EQ(reply.PcID, kOwnId);
    }
  }
}

TEST_F(ServerLanTest, AnswersAreRateLimitedPerSource) {
  server_.IsBeServer = true;
  Sender a("127.0.20.1"), b("127.0.20.2");
  ASSERT_TRUE(a.bound() && b.bound());
  a.Send(Datagram({"PCRATEA1", a.ip(), "MobileSearch", "", Member(), true}));
  a.Send(Datagram({"PCRATEA1", a.ip(), "MobileSearch", "", Member(), true}));
  a.Send(Announcement("PCRATEA2"));
  b.Send(Datagram({"PCRATEB1", b.ip(), "MobileSearch", "", Member(), true}));
  Settle();
  EXPECT_TRUE(a.Answer());
  EXPECT_FALSE(a.Answer()) << "the same source again within the interval";
  EXPECT_TRUE(b.Answer()) << "another source has its own turn";
  EXPECT_EQ(TRevBroadcastMsgHandle(Datagram({"PCRATEA1", a.ip(), "MobileSearch", "", Member(), true}), a.ip(), "5000")
                .Update(),
            TBroadcastResult::kAnswerRateLimited);
}

// What the client program sends and reads stays as it was; the server's forms add their
// members in their own places.
TEST_F(ServerLanTest, ClientAndServerWireMembers) {
  auto body_of = [](const std::string& envelope) { return core::MsgUtil::getMsgStr(envelope); };
  EXPECT_EQ(Members(body_of(network::SendBroadcastUtil::getBroadcastStr("MobileSearch"))),
            (std::vector<std::string>{"PcID", "PcName", "LanIp", "LanPort", "CloudIDNumMD5", "BroadcastType",
                                      "IsClient", "ProofSalt"}));
  const std::string server_form = network::SendBroadcastUtil::getBroadcastStr("StartLan", true);
  EXPECT_EQ(Members(body_of(server_form)),
            (std::vector<std::string>{"PcID", "PcName", "CloudName", "LanIp", "LanPort", "CloudIDNumMD5",
                                      "BroadcastType", "IsClient", "ProofSalt"}));
  network::TLanBroadcastMsg read;
  read.WithCloudName = true;
  read.SetMsgStr(body_of(server_form));
  EXPECT_EQ(read.CloudName, kCloud);
  EXPECT_FALSE(read.IsClient);

  network::TMobileBroadcastReturnMsg client_answer;
  EXPECT_EQ(Members(client_answer.getMsgStr()), (std::vector<std::string>{"Ip", "Port", "CloudName"}));
  EXPECT_EQ(Members(body_of(SendBroadcastUtil::getBroadcastReturnStr())),
            (std::vector<std::string>{"Ip", "Port", "CloudName", "ServerName", "EditionNumber", "InternetIp",
                                      "InternetPort", "PcID"}));
}

// The client's own search, as its login and relay client run it, hears this master.
TEST_F(ServerLanTest, ClientSearchReadsTheMastersAnswer) {
  server_.IsBeServer = true;
  std::vector<std::string> heard;
  // Answers must come within 200 ms of the search; a busy machine may miss one pass.
  for (int i = 0; i < 20 && heard.empty(); ++i) {
    ResetAnswerLimit();
    network::SendBroadcastUtil::SendMsgIp(
        "127.0.0.1", network::SendBroadcastUtil::getBroadcastStr("MobileSearch"),
        [&](const std::string& ip, const std::string& port, const std::string& name) {
          heard.push_back(ip + ":" + port + ":" + name);
        });
  }
  EXPECT_EQ(heard, std::vector<std::string>{"127.0.0.1:" + std::to_string(port_) + ":" + kCloud});
}

TEST_F(ServerLanTest, StartLanOfAServerOfThisCloudPingsItWithTheCloudName) {
  ScriptedPeer peer;
  // Met before: a first key would be asked for its proof before the ping.
  network::ProvenKeys::Record(stow::test::FakePeerTls()->OwnKey(), true, true);
  Body body{kPeerId, "127.0.0.1", "StartLan", kCloud, Member()};
  body.port = peer.port_text();
  EXPECT_EQ(TRevBroadcastMsgHandle(Datagram(body), "127.0.0.1", "5000").Update(), TBroadcastResult::kPingQueued);
  auto s = peer.AcceptContact();
  ASSERT_TRUE(s);
  namespace socket_util = network::MySocketUtil;
  socket_util::SendJsonStr(s.get(), "PcID_Connect", kPeerId);
  EXPECT_TRUE(socket_util::RevJsonBool(s.get()));
  socket_util::SendJsonStr(s.get(), "IsBusy", false);
  EXPECT_EQ(socket_util::RevJsonStr(s.get()), "Ping");
  network::TPingMsg ping;
  ping.SetMsgStr(socket_util::RevData(s.get(), 20));
  EXPECT_EQ(ping.CloudName, kCloud);
}

// A client in the LAN mode salts its proofs otherwise than the cloud's servers: a ping to it
// would only fail its proof, and count against this server's address there.
TEST_F(ServerLanTest, StartLanOfAComputerSaltedOtherwisePromptsNoPing) {
  server_.IsBeServer = true;
  struct Case {
    const char* name;
    std::string salt;
    TBroadcastResult result;
  } cases[] = {
      {"salted for this cloud", core::SecurityProof::SaltTag(), TBroadcastResult::kPingQueued},
      {"an earlier build's, without a tag", "", TBroadcastResult::kPingQueued},
      {"salted for the LAN mode", "0123456789abcdef", TBroadcastResult::kOtherProofSalt},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Body body{"CLIENT0" + std::to_string(++n), "127.0.0.1", "StartLan", "", Member(), true};
    body.salt = c.salt;
    EXPECT_EQ(TRevBroadcastMsgHandle(Datagram(body), "127.0.0.1", "5000").Update(), c.result);
  }
}

// A cloud name with letters outside ASCII travels whole in the 7-bit datagram and is
// compared exactly; only the "?" form that earlier servers sent still names the cloud.
TEST_F(ServerLanTest, ACloudNameOutsideAsciiTravelsWholeAndIsComparedExactly) {
  network::PcInfo->CloudName = "Harbour \xC3\x96" "57";
  struct Case {
    const char* name;
    const char* pc_id;
    const char* cloud;
    TBroadcastResult result;
  } cases[] = {
      {"its own broadcast", kOwnId, "Harbour \xC3\x96" "57", TBroadcastResult::kPingQueued},
      {"another server of the cloud", kPeerId, "Harbour \xC3\x96" "57", TBroadcastResult::kPingQueued},
      {"an earlier server of the cloud", kPeerId, "Harbour ?57", TBroadcastResult::kPingQueued},
      {"another letter outside ASCII", "OTHERPC1", "Harbour \xC3\x84" "57", TBroadcastResult::kOtherCloudName},
      {"another cloud", "OTHERPC1", "Harbour X57", TBroadcastResult::kOtherCloudName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sent = network::DatagramText(Datagram({c.pc_id, "127.0.0.1", "StartLan", c.cloud, Member()}));
    EXPECT_EQ(TRevBroadcastMsgHandle(network::BytesToAsciiText(sent), "127.0.0.1", "5000").Update(), c.result);
  }
}

// A broadcast tells nothing of the id: every id gives the same datagrams, so that one heard
// tests no guess of it; only whether an id is set shows.
TEST_F(ServerLanTest, BroadcastsCarryNothingMadeFromTheId) {
  struct Case {
    const char* id;  // empty: none
  } cases[] = {{"4711"}, {"Quay-7731-Lantern"}, {"another cloud's id"}, {""}};
  std::vector<std::string> with_id;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    safe_.IsCloudSafe = *c.id != 0;
    safe_.CloudIDNum = c.id;
    std::string sent;
    bool any_value = false;
    for (const auto& [kind, is_server] : {std::pair{"StartLan", true}, {"SearchPc", true}, {"MobileSearch", false}}) {
      const std::string datagram = network::SendBroadcastUtil::getBroadcastStr(kind, is_server);
      network::TLanBroadcastMsg body;
      body.WithCloudName = is_server;
      body.SetMsgStr(core::MsgUtil::getMsgStr(datagram));
      any_value = any_value || !body.CloudIDNumMD5.empty();
      sent += datagram;
    }
    if (*c.id == 0) {
      EXPECT_FALSE(any_value) << sent;
      continue;
    }
    EXPECT_EQ(sent.find(c.id), std::string::npos) << sent;
    EXPECT_EQ(sent.find(safe_.getCloudIDNumMD5()), std::string::npos) << sent;
    with_id.push_back(sent);
    EXPECT_EQ(sent, with_id.front()) << "differs from the datagrams under id " << cases[0].id;
  }
  safe_.IsCloudSafe = true;
  safe_.CloudIDNum = "4711";
}

// Anyone may send broadcasts, so the pings they prompt are bounded as proof contacts are:
// one waits per id, and only so many at once; the rest are dropped, not queued.
TEST_F(ServerLanTest, AFloodOfBroadcastsPromptsABoundedNumberOfContacts) {
  // The contact threads (five) stay in their handshake with this listener, which accepts
  // nothing until the flood is over: only jobs that were kept are ever seen here.
  struct Case {
    const char* name;
    int broadcasts;
    bool same_id;
    int at_most;  // contacts, in flight (five) and waiting
  } cases[] = {{"one id again and again", 40, true, 5 + 1}, {"made-up ids", 80, false, 5 + 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::TcpListener peer;
    ASSERT_TRUE(peer.Listen("127.0.0.1", 0));
    for (int i = 0; i < c.broadcasts; ++i) {
      Body body{c.same_id ? std::string("FLOOD000") : "FLOOD" + std::to_string(100 + i), "127.0.0.1", "StartLan",
                kCloud, Member()};
      body.port = std::to_string(peer.port());
      ASSERT_EQ(TRevBroadcastMsgHandle(Datagram(body), "127.0.0.1", "5000").Update(), TBroadcastResult::kPingQueued);
    }
    int contacts = 0;
    // Each contact is closed at once, so its job ends and the next one comes.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (network::MyMasterSendHandler->getIsRuning() && std::chrono::steady_clock::now() < give_up) {
      if (auto s = peer.Accept(200)) {
        ++contacts;
        s->Close();
      }
    }
    ASSERT_FALSE(network::MyMasterSendHandler->getIsRuning());
    EXPECT_GE(contacts, 1);
    EXPECT_LE(contacts, c.at_most);
  }
}

TEST(BroadcastLog, SecurityHashIsMaskedWhereverItStands) {
  struct Case {
    const char* name;
    std::string text, expected;
  };
  const Case cases[] = {
      {"inside the envelope", R"({"MsgType":"28","MsgStr":"{\"PcID\":\"A\",\"CloudIDNumMD5\":\"0123ABCD\",\"X\":\"1\"}"})",
       R"({"MsgType":"28","MsgStr":"{\"PcID\":\"A\",\"CloudIDNumMD5\":\"***\",\"X\":\"1\"}"})"},
      {"plain member with blanks", R"({"CloudIDNumMD5" : "0123ABCD"})", R"({"CloudIDNumMD5" : "***"})"},
      {"cut short", R"({"MsgStr":"{\"CloudIDNumMD5\":\"0123AB)", R"({"MsgStr":"{\"CloudIDNumMD5\":\"***)"},
      {"empty hash stays empty", R"({"CloudIDNumMD5":""})", R"({"CloudIDNumMD5":""})"},
      {"twice", R"({"CloudIDNumMD5":"A1","x":{"CloudIDNumMD5":"B2"}})", R"({"CloudIDNumMD5":"***","x":{"CloudIDNumMD5":"***"}})"},
      {"name without a value", "CloudIDNumMD5 is a member", "CloudIDNumMD5 is a member"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskBroadcastLog(c.text), c.expected) << c.name;
}

TEST_F(ServerLanTest, ReceivedBroadcastIsLoggedWithoutItsSecurityHash) {
  std::filesystem::create_directories(core::LogFolder());
  // An earlier build's digest of the id.
  const std::string hash = safe_.getCloudIDNumMD5();
  HandleBroadcastMsg(Datagram({"PCLOG001", "127.0.0.1", "Hello", kCloud, hash}), "127.0.0.1", "5123");
  EXPECT_TRUE(IsKnown("PCLOG001")) << "handled after logging";
  std::string log;
  for (auto& entry : std::filesystem::directory_iterator(core::LogFolder())) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    log += text.str();
  }
  EXPECT_NE(log.find("Rev Broadcast: 127.0.0.1_5123"), std::string::npos) << log;
  EXPECT_NE(log.find("PCLOG001"), std::string::npos) << log;
  EXPECT_EQ(log.find(hash), std::string::npos) << log;
}

// Without a security id a server works alone: other servers' broadcasts are dropped before
// the sender is even known, while its own still tells it its address and a client without
// an id is still answered by it as master.
TEST_F(ServerLanTest, AServerWithoutAnIdTakesNoOtherServerIn) {
  safe_.IsCloudSafe = false;
  server_.IsBeServer = true;
  struct Case {
    const char* name;
    Body body;
    TBroadcastResult expected;
    bool known;
  } cases[] = {
      {"server without an id", {"PCNOID01", "127.0.0.1", "StartLan", kCloud, ""}, TBroadcastResult::kOtherCloud, false},
      {"server with an id", {"PCNOID02", "127.0.0.1", "StartLan", kCloud, Member()}, TBroadcastResult::kOtherCloud,
       false},
      {"SearchPc of a server", {"PCNOID03", "127.0.0.1", "SearchPc", kCloud, ""}, TBroadcastResult::kOtherCloud, false},
      {"its own StartLan", {kOwnId, "127.0.0.1", "StartLan", kCloud, ""}, TBroadcastResult::kPingQueued, true},
      {"client without an id", {"PCNOID04", "127.0.0.1", "MobileSearch", "", "", true}, TBroadcastResult::kAnswered,
       true},
  };
  for (const auto& c : cases) {
    ResetAnswerLimit();
    EXPECT_EQ(TRevBroadcastMsgHandle(Datagram(c.body), "127.0.0.1", "5000").Update(), c.expected) << c.name;
    EXPECT_EQ(IsKnown(c.body.pc_id), c.known) << c.name;
  }
  safe_.IsCloudSafe = true;
}

}  // namespace
}  // namespace stow::server
