#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/computer_key.h"
#include "core/peer_log.h"
#include "core/msg_base.h"
#include "core/password_suffix.h"
#include "core/security_proof.h"
#include "core/shared_helpers.h"
#include "core/string_cipher.h"
#include "network/conn_to_pc_fixture.h"
#include "network/prompted_contacts.h"
#include "network/contact_fixture.h"
#include "network/peer_key.h"
#include "network/proven_keys.h"
#include "support/loopback_net.h"

namespace stow::network {
namespace {

using namespace test_contact;

std::unique_ptr<TPingMsg> ReadPing(TcpSocket* s) {
  auto ping = std::make_unique<TPingMsg>();
  ping->SetMsgStr(MySocketUtil::RevData(s, 10));
  return ping;
}

void SendPing2(TcpSocket* s, int32_t clients, core::TDateTime start, int32_t ran) {
  TPingMsg2 reply;
  reply.ClientCount = clients;
  reply.StartTime = start;
  reply.RanNum = ran;
  MySocketUtil::SendData(s, reply.getMsgStr());
}

// ---- sending side, against a scripted receiver ----

TEST_F(ContactTest, PingRecordsTheAnsweringAddressAndOffersTheReceiversValues) {
  ScriptedPeer peer;
  KnowPeer(kPeerId);
  MyMasterSendHandler->AddMasterSend(std::make_unique<TMasterSendLanPingInfo>(kPeerId, "127.0.0.1", peer.port_text()));

  std::string conn_type;
  auto s = peer.AcceptContact(&conn_type);
  ASSERT_TRUE(s);
  EXPECT_EQ(conn_type, "SearchServer");
  EXPECT_EQ(ScriptedPeer::AnswerOpening(s.get(), kPeerId), "Ping") << "the id confirmed, then the ping";
  auto ping_msg = ReadPing(s.get());
  TPingMsg& ping = *ping_msg;
  EXPECT_EQ(ping.PcID, kOwnId);
  EXPECT_EQ(ping.Ip, "127.0.0.1");
  EXPECT_EQ(ping.Port, std::to_string(port_));
  EXPECT_TRUE(ping.IsLanConn);
  EXPECT_EQ(ping.StartTime, PcInfo->StartTime) << "the start time survives the trip exactly";
  EXPECT_EQ(ping.RanNum, PcInfo->RanNum);
  SendPing2(s.get(), 2, PcInfo->StartTime + 1, 0);  // more clients beats a later start

  EXPECT_TRUE(Eventually([] { return MasterInfo->getMaxPcID() == kPeerId; }));
  EXPECT_TRUE(MyNetPcInfoReadUtil::ReadIsConnect(kPeerId));
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadIp(kPeerId), "127.0.0.1");
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadPort(kPeerId), peer.port_text());
}

TEST_F(ContactTest, LostPingReplyOffersNothingToTheElection) {
  ScriptedPeer peer;
  KnowPeer(kPeerId);
  MyMasterSendHandler->AddMasterSend(std::make_unique<TMasterSendLanPingInfo>(kPeerId, "127.0.0.1", peer.port_text()));
  auto s = peer.AcceptContact();
  ASSERT_TRUE(s);
  MySocketUtil::SendJsonStr(s.get(), "PcID_Connect", kPeerId);
  MySocketUtil::RevJsonBool(s.get());
  MySocketUtil::SendJsonStr(s.get(), "IsBusy", false);
  MySocketUtil::RevJsonStr(s.get());
  ReadPing(s.get());
  s->Close();  // empty values would read as the earliest start of all
  ASSERT_TRUE(Eventually([] { return !MyMasterSendHandler->getIsRuning(); }));
  EXPECT_EQ(MasterInfo->getMaxPcID(), kOwnId);
}

TEST_F(ContactTest, WrongComputerAtTheLanAddressFallsBackToTheInternetAddress) {
  ScriptedPeer lan, internet;
  KnowPeer(kPeerId);
  auto job = std::make_unique<TMasterSendInternetPingInfo>(kPeerId, "127.0.0.1", lan.port_text());
  job->SetInternetSocket("127.0.0.1", internet.port_text());
  MyMasterSendHandler->AddMasterSend(std::move(job));

  auto wrong = lan.AcceptContact();
  ASSERT_TRUE(wrong);
  MySocketUtil::SendJsonStr(wrong.get(), "PcID_Connect", "OTHERPC1");
  EXPECT_FALSE(MySocketUtil::RevJsonBool(wrong.get())) << "PcIDConfirm for another computer";
  EXPECT_EQ(MySocketUtil::RevData(wrong.get(), 10), "") << "the sender closes";

  auto right = internet.AcceptContact();
  ASSERT_TRUE(right);
  EXPECT_EQ(ScriptedPeer::AnswerOpening(right.get(), kPeerId), "Ping");
  auto ping_msg = ReadPing(right.get());
  TPingMsg& ping = *ping_msg;
  EXPECT_FALSE(ping.IsLanConn);
  EXPECT_EQ(ping.Ip, "127.0.0.3") << "own Internet address";
  EXPECT_EQ(ping.Port, "7001");
  SendPing2(right.get(), 0, PcInfo->StartTime, 0);
  right->Close();
  ASSERT_TRUE(Eventually([] { return MyNetPcInfoReadUtil::ReadIsConnect(kPeerId); }));
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadPort(kPeerId), internet.port_text());
}

TEST_F(ContactTest, WrongComputerAndNoInternetAddressLeavesTheTableUnconfirmed) {
  ScriptedPeer lan;
  KnowPeer(kPeerId);
  MyMasterSendHandler->AddMasterSend(std::make_unique<TMasterSendLanPingInfo>(kPeerId, "127.0.0.1", lan.port_text()));
  auto wrong = lan.AcceptContact();
  ASSERT_TRUE(wrong);
  MySocketUtil::SendJsonStr(wrong.get(), "PcID_Connect", "OTHERPC1");
  EXPECT_FALSE(MySocketUtil::RevJsonBool(wrong.get()));
  ASSERT_TRUE(Eventually([] { return !MyMasterSendHandler->getIsRuning(); }));
  EXPECT_FALSE(MyNetPcInfoReadUtil::ReadIsConnect(kPeerId));
}

TEST_F(ContactTest, ConfirmConnectSendsFiveRawLinesWithNamesKeptOnOneLine) {
  PcInfo->SetPcInfo(kOwnId, "Own\r\nPcIDConfirm");
  ScriptedPeer peer;
  KnowPeer(kPeerId);
  MyMasterSendHandler->AddMasterSend(
      std::make_unique<TMasterSendConfirmConnectInfo>(kPeerId, "127.0.0.1", peer.port_text()));
  auto s = peer.AcceptContact();
  ASSERT_TRUE(s);
  EXPECT_EQ(ScriptedPeer::AnswerOpening(s.get(), kPeerId), "ConfirmConnect");
  std::vector<std::string> lines;
  for (int i = 0; i < 5; ++i) lines.push_back(MySocketUtil::RevData(s.get(), 10));
  EXPECT_EQ(lines, (std::vector<std::string>{kOwnId, "Own  PcIDConfirm", "127.0.0.1", std::to_string(port_), "-1"}));
}

TEST_F(ContactTest, BusyReceiverGetsTheSameJobAgain) {
  ScriptedPeer peer;
  KnowPeer(kPeerId);
  MyMasterSendHandler->AddMasterSend(std::make_unique<TMasterSendLanPingInfo>(kPeerId, "127.0.0.1", peer.port_text()));
  auto first = peer.AcceptContact();
  ASSERT_TRUE(first);
  MySocketUtil::SendJsonStr(first.get(), "PcID_Connect", kPeerId);
  EXPECT_TRUE(MySocketUtil::RevJsonBool(first.get()));
  MySocketUtil::SendJsonStr(first.get(), "IsBusy", true);
  first->Close();

  auto again = peer.AcceptContact();
  ASSERT_TRUE(again) << "the job is retried";
  EXPECT_EQ(ScriptedPeer::AnswerOpening(again.get(), kPeerId), "Ping");
  EXPECT_EQ(ReadPing(again.get())->PcID, kOwnId);
}

// A job that counts its own end.
struct CountedJob : TMasterSendLanPingInfo {
  CountedJob(const std::string& port, std::atomic<int>* freed)
      : TMasterSendLanPingInfo(kPeerId, "127.0.0.1", port), freed_(freed) {}
  ~CountedJob() override { ++*freed_; }
  std::atomic<int>* freed_;
};

TEST_F(ContactTest, JobQueuedWhileStoppingIsFreedAtOnce) {
  std::atomic<int> freed{0};
  MyMasterSendHandler->StopRun();
  MyMasterSendHandler->AddMasterSend(std::make_unique<CountedJob>("1", &freed));
  EXPECT_EQ(freed, 1);
  EXPECT_FALSE(MyMasterSendHandler->getIsRuning());
}

TEST_F(ContactTest, JobsQueuedWhileSendThreadsEndAreAllRun) {
  // Jobs to a closed port end at once, so threads keep leaving while others queue.
  test::RefusingTcpPort refusing;
  const std::string port = refusing.port_text();
  std::atomic<int> freed{0};
  constexpr int kThreads = 4, kJobs = 200;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&] {
      for (int i = 0; i < kJobs; ++i) {
        MyMasterSendHandler->AddMasterSend(std::make_unique<CountedJob>(port, &freed));
        if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  for (auto& p : producers) p.join();
  EXPECT_TRUE(Eventually([&] { return freed == kThreads * kJobs; }, 60)) << freed << " jobs ran";
}

// ---- receiving side, against a scripted sender ----

TEST_F(ContactTest, PingReceiverRecordsTheSenderAndAnswersItsOwnValues) {
  bool busy = true;
  std::string named;
  auto s = ScriptedPeer::Contact(port_, true, &busy, &named);
  ASSERT_TRUE(s);
  EXPECT_EQ(named, kOwnId) << "PcID_Connect";
  EXPECT_FALSE(busy);
  MySocketUtil::SendJsonStr(s.get(), "SearchServerType", "Ping");
  TPingMsg ping;
  ping.PcID = kPeerId;
  ping.PcName = "Peer";
  ping.Ip = "127.0.0.1";
  ping.Port = "7777";
  ping.IsLanConn = true;
  ping.ClientCount = 3;
  ping.StartTime = PcInfo->StartTime + 1;
  MySocketUtil::SendData(s.get(), ping.getMsgStr());
  TPingMsg2 reply;
  reply.SetMsgStr(MySocketUtil::RevData(s.get(), 10));
  EXPECT_EQ(reply.ClientCount, 0);
  EXPECT_EQ(reply.StartTime, PcInfo->StartTime);
  EXPECT_EQ(reply.RanNum, PcInfo->RanNum);
  EXPECT_EQ(MySocketUtil::RevData(s.get(), 10), "") << "the receiver closes after its values";

  EXPECT_EQ(MasterInfo->getMaxPcID(), kPeerId);
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadName(kPeerId), "Peer");
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadIp(kPeerId), "127.0.0.1");
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadPort(kPeerId), "7777");
}

TEST_F(ContactTest, ClaimedAddressNeverReplacesAConfirmedOneUntilTheComputerAnswersThere) {
  KnowPeer(kPeerId);
  NetworkPcApi::SetSocketInfo(kPeerId, "127.0.0.1", "7777", true);
  ScriptedPeer claimed;

  auto s = ScriptedPeer::Contact(port_, true, nullptr);
  ASSERT_TRUE(s);
  MySocketUtil::RevJsonBool(s.get());  // IsBusy
  MySocketUtil::SendJsonStr(s.get(), "SearchServerType", "ConfirmConnect");
  for (const std::string& line : {std::string(kPeerId), std::string("Peer"), std::string("127.0.0.1"),
                                  claimed.port_text(), std::string("-1")})
    MySocketUtil::SendData(s.get(), line);

  // The claim is checked by a contact of its own before it counts.
  auto check = claimed.AcceptContact();
  ASSERT_TRUE(check);
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadPort(kPeerId), "7777") << "still the confirmed address";
  EXPECT_EQ(ScriptedPeer::AnswerOpening(check.get(), kPeerId), "Ping");
  check->Close();
  EXPECT_TRUE(Eventually([&] { return MyNetPcInfoReadUtil::ReadPort(kPeerId) == claimed.port_text(); }));
}

TEST_F(ContactTest, ConfirmConnectReceiverRecordsAnUnconfirmedComputer) {
  auto s = ScriptedPeer::Contact(port_, true, nullptr);
  ASSERT_TRUE(s);
  MySocketUtil::RevJsonBool(s.get());
  MySocketUtil::SendJsonStr(s.get(), "SearchServerType", "ConfirmConnect");
  for (const char* line : {kPeerId, "Peer", "127.0.0.4", "7002", "0"}) MySocketUtil::SendData(s.get(), line);
  EXPECT_EQ(MySocketUtil::RevData(s.get(), 10), "");
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadIp(kPeerId), "127.0.0.4");
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadPort(kPeerId), "7002");
}

TEST_F(ContactTest, PcIDConfirmFalseClosesWithoutAThread) {
  auto s = ScriptedPeer::Contact(port_, false, nullptr);
  ASSERT_TRUE(s);
  EXPECT_EQ(MySocketUtil::RevData(s.get(), 10), "") << "closed, no IsBusy line";
  EXPECT_FALSE(MyMasterReceiveHandler->getIsRuning());
}

// The receive threads as a caller meets them: strangers (keys not proven) share five, two
// for one address and two for one key, however many keys they make; a key this computer
// knows has five threads of its own; a dialogue that ends frees its thread.
TEST_F(ContactTest, StrangersShareTheirThreadsByAddressAndKeyAndKnownKeysAreServedBesideThem) {
  // Held contacts wait in their dialogue: this handler's deadline, and the time before one of
  // them may be dropped, outlast the test.
  MyMasterReceiveHandler->StopRun();
  delete MyMasterReceiveHandler;
  MyMasterReceiveHandler = new TMyMasterReceiveHandler(300, std::chrono::seconds(300));
  std::vector<std::shared_ptr<platform::TlsContext>> keys;
  for (int i = 0; i < 9; ++i) keys.push_back(core::ComputerKey::EphemeralTls());
  std::vector<std::unique_ptr<TcpSocket>> held;
  struct Step {
    const char* name;
    int key;
    const char* from;
    bool busy;
  };
  auto run = [&](const Step& step) {
    bool busy = !step.busy;
    auto s = ScriptedPeer::Contact(port_, true, &busy, nullptr, keys[step.key].get(), "127.0.0.1", step.from);
    ASSERT_TRUE(s) << step.name;
    EXPECT_EQ(busy, step.busy) << step.name;
    if (busy)
      EXPECT_EQ(MySocketUtil::RevData(s.get(), 10), "") << step.name << ": closed after the busy answer";
    else
      held.push_back(std::move(s));
  };
  for (const Step& step : {
           Step{"a stranger", 0, "127.0.0.2", false},
           Step{"a second stranger of that address", 1, "127.0.0.2", false},
           Step{"a third of that address, with a fresh key", 2, "127.0.0.2", true},
           Step{"the first stranger's key from another address", 0, "127.0.0.3", false},
           Step{"a third contact of one key", 0, "127.0.0.4", true},
           Step{"a stranger of a third address", 3, "127.0.0.4", false},
           Step{"the fifth stranger", 4, "127.0.0.5", false},
           Step{"a sixth stranger: their threads are taken", 5, "127.0.0.6", true},
       })
    run(step);
  // A key that proved only the security id is a stranger still: anyone who holds the id
  // makes such keys at will.
  ProvenKeys::Record(keys[5]->OwnKey(), true, false);
  run(Step{"a key that proved only the id", 5, "127.0.0.6", true});
  // Keys that proved the link secret in this run are served beside them, also from a crowded
  // address.
  ProvenKeys::Record(keys[6]->OwnKey(), true, true);
  ProvenKeys::Record(keys[7]->OwnKey(), true, true);
  for (const Step& step : {
           Step{"a known key from the crowded address", 6, "127.0.0.2", false},
           Step{"its second contact", 6, "127.0.0.2", false},
           Step{"its third contact", 6, "127.0.0.7", true},
           Step{"another known key", 7, "127.0.0.2", false},
       })
    run(step);

  held[0]->Close();  // one stranger's dialogue ends: the next stranger finds its thread
  EXPECT_TRUE(Eventually([&] {
    bool again = true;
    auto s = ScriptedPeer::Contact(port_, true, &again, nullptr, keys[8].get(), "127.0.0.1", "127.0.0.8");
    return s && !again;
  }));
  for (auto& s : held) s->Close();
  ProvenKeys::Clear();
}

// Strangers that space the lines of a ConfirmConnect hold no thread while they do; strangers
// from several addresses that hold every strangers' thread and keep this computer waiting for
// their dialogue's type are dropped for a new computer's proof contact: one of them makes
// room at random, the new computer proves the id and is answered, the others keep theirs,
// and once all have ended no thread is held.
TEST_F(ContactTest, SlowStrangersMakeRoomForANewComputersProof) {
  MyMasterReceiveHandler->StopRun();
  delete MyMasterReceiveHandler;
  auto* handler = new TMyMasterReceiveHandler(300, std::chrono::milliseconds(300));
  MyMasterReceiveHandler = handler;
  safe_.IsCloudSafe = true;
  safe_.CloudIDNum = "contact test cloud id";
  auto stranger = [&](const char* from) {
    bool busy = true;
    auto key = core::ComputerKey::EphemeralTls();
    auto s = ScriptedPeer::Contact(port_, true, &busy, nullptr, key.get(), "127.0.0.1", from);
    EXPECT_TRUE(s && !busy) << from;
    return s;
  };
  std::vector<std::unique_ptr<TcpSocket>> spacing, silent;
  for (const char* from : {"127.0.0.6", "127.0.0.6"}) {
    spacing.push_back(stranger(from));
    // The first of a ConfirmConnect's lines after its type, and no more.
    MySocketUtil::SendJsonStr(spacing.back().get(), "SearchServerType", SearchServerType::kConfirmConnect);
    MySocketUtil::SendData(spacing.back().get(), "SLOWPC01");
  }
  EXPECT_TRUE(Eventually([&] { return handler->ReadHeldPlaces() == 0; }));
  for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3", "127.0.0.4"}) silent.push_back(stranger(from));
  ASSERT_EQ(handler->ReadHeldPlaces(), 5u);

  // The new computer is told busy until the strangers have kept this computer waiting long
  // enough, as a caller would try again.
  auto key = core::ComputerKey::EphemeralTls();
  std::unique_ptr<TcpSocket> proof;
  ASSERT_TRUE(Eventually([&] {
    bool busy = true;
    proof = ScriptedPeer::Contact(port_, true, &busy, nullptr, key.get(), "127.0.0.1", "127.0.0.5");
    return proof && !busy;
  }));
  MySocketUtil::SendJsonStr(proof.get(), "SearchServerType", SearchServerType::kConnectToPc);
  const std::string number = MySocketUtil::RevJsonStr(proof.get());
  ASSERT_FALSE(number.empty());
  MySocketUtil::SendJsonStr(proof.get(), "SecurityID",
                            core::SecurityProof::BuildReply(number, safe_.CloudIDNum, core::SecurityProof::NewChallenge(),
                                                            "", core::SecurityProof::ConnectionBinding(*proof, true)));
  const std::string result = MySocketUtil::RevJsonStr(proof.get());
  EXPECT_EQ(result.substr(0, result.find("<Split>")), "OK");
  EXPECT_TRUE(ProvenKeys::IsIdProven(key->OwnKey()));

  auto cut = [](std::vector<std::unique_ptr<TcpSocket>>& contacts) {
    int n = 0;
    char c;
    for (auto& s : contacts) {
      const int ready = s->WaitReadable(0);
      if (ready < 0 || (ready > 0 && s->RecvSome(&c, 1) <= 0)) ++n;
    }
    return n;
  };
  EXPECT_TRUE(Eventually([&] { return cut(silent) >= 1; }));
  EXPECT_EQ(cut(silent), 1) << "one made room";
  EXPECT_EQ(cut(spacing), 0) << "held nothing to give";
  proof->Close();
  for (auto& s : silent) s->Close();
  for (auto& s : spacing) s->Close();
  EXPECT_TRUE(Eventually([] { return !MyMasterReceiveHandler->getIsRuning(); }));
  EXPECT_EQ(handler->ReadHeldPlaces(), 0u);
  ProvenKeys::Clear();
}

// An unproven contact has one deadline from its hand-over to its proof, however it spaces
// its lines: a "ConfirmConnect" whose lines come 600 ms apart, each well within a line's own
// wait, is cut at the deadline and gives its thread back, long before a line's wait would.
TEST_F(ContactTest, AnUnprovenContactHasOneDeadlineHoweverItSpacesItsLines) {
  MyMasterReceiveHandler->StopRun();
  delete MyMasterReceiveHandler;
  MyMasterReceiveHandler = new TMyMasterReceiveHandler(2);
  bool busy = true;
  auto s = ScriptedPeer::Contact(port_, true, &busy);
  ASSERT_TRUE(s);
  ASSERT_FALSE(busy);
  MySocketUtil::SendJsonStr(s.get(), "SearchServerType", SearchServerType::kConfirmConnect);
  // Four of its five lines; the fifth never comes.
  for (const char* line : {"SLOWPC01", "Slow", "127.0.0.9", "7009"}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    MySocketUtil::SendData(s.get(), line);
  }
  EXPECT_TRUE(Eventually([] { return !MyMasterReceiveHandler->getIsRuning(); }, 10));
  const int ready = s->WaitReadable(5000);
  char c;
  EXPECT_TRUE(ready < 0 || (ready > 0 && s->RecvSome(&c, 1) <= 0)) << "closed by the receiver";
}

// With a security id in force a key met for the first time is believed only once it proved
// the id: a contact to a computer not met yet runs the proof first, pins the key and notes
// the address only when the proof holds, and then does the errand it was called for.
TEST_F(ContactTest, WithASecurityIdAFirstKeyIsPinnedOnlyAfterItProvedTheId) {
  struct Case {
    const char* name;
    const char* pc_id;
    const char* peer_id;  // the security id the peer holds
    bool pinned;
  } cases[] = {
      {"the peer holds the id", "PEERPC01", "contact test cloud id", true},
      {"the peer holds another id", "PEERPC02", "another cloud's id", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    safe_.IsCloudSafe = true;
    safe_.CloudIDNum = "contact test cloud id";
    ProvenKeys::Clear();
    ScriptedPeer peer;
    KnowPeer(c.pc_id);
    MyMasterSendHandler->AddMasterSend(
        std::make_unique<TMasterSendLanPingInfo>(c.pc_id, "127.0.0.1", peer.port_text()));
    auto s = peer.AcceptContact();
    ASSERT_TRUE(s);
    ASSERT_EQ(ScriptedPeer::AnswerOpening(s.get(), c.pc_id), "ConnectToPc")
        << "met for its proof, which comes before the ping";
    const std::string binding = core::SecurityProof::ConnectionBinding(*s, false);
    const std::string challenge = core::SecurityProof::NewProofChallenge(c.peer_id, binding);
    std::vector<std::string> pieces = test_conn_to_pc::SecurityID(s.get(), challenge);
    core::SecurityProof::TReplyCheck check =
        core::SecurityProof::CheckReply(core::MyEncrypt::EncodeStr([&] {
                                          std::string plain;
                                          for (const auto& piece : pieces) plain = core::MsgUtil::AddMsg(plain, piece);
                                          return plain;
                                        }()),
                                        challenge, c.peer_id, binding, "");
    MySocketUtil::SendJsonStr(s.get(), "SecurityIDResult",
                              core::SecurityProof::ResultText(check, challenge, c.peer_id, binding, ""));
    if (c.pinned) {
      auto ping = peer.AcceptContact();
      ASSERT_TRUE(ping);
      EXPECT_EQ(ScriptedPeer::AnswerOpening(ping.get(), c.pc_id), "Ping") << "the errand follows the proof";
      ping->Close();
    }
    ASSERT_TRUE(Eventually([] { return !MyMasterSendHandler->getIsRuning(); }));
    EXPECT_EQ(PeerKeyUtil::ReadKey(c.pc_id), c.pinned ? stow::test::FakePeerTls()->OwnKey() : "");
    EXPECT_EQ(MyNetPcInfoReadUtil::ReadPort(c.pc_id), c.pinned ? peer.port_text() : "");
  }
}

// A proof contact that this computer (a server) makes, answered by a scripted receiver that
// says "OK" and offers a link-secret share whatever it could prove: the link secret's answer
// goes only to a receiver that proved the id, each secret is judged on its own, and a failed
// proof is logged with the receiver's address.
TEST_F(ContactTest, AProofContactGivesTheLinkSecretOnlyToAReceiverThatProvedTheId) {
  namespace P = core::SecurityProof;
  constexpr char kId[] = "contact test cloud id";
  constexpr char kSecret[] = "contact test link secret";
  struct Case {
    const char* name;
    const char* peer_id;
    const char* peer_secret;
    bool gets_answer;  // a "ServerLinkProof" came
    bool server_proven;
    const char* logged;
  } cases[] = {
      {"wrong id, right secret", "another cloud's id", kSecret, false, false, "security id (this computer called)"},
      {"right id, wrong secret", kId, "another link secret", true, false, "link secret (this computer called)"},
      {"right id, right secret", kId, kSecret, true, true, nullptr},
  };
  safe_.IsCloudSafe = true;
  safe_.CloudIDNum = kId;
  core::SetServerLinkSecret(kSecret);
  KeepDailyLog();
  const std::string key = stow::test::FakePeerTls()->OwnKey();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProvenKeys::Clear();
    core::PeerLog::Clear();
    SourcePenalties().Clear();  // each case from the same address and key, as if the first
    const size_t logged_before = DailyLog().size();
    ScriptedPeer peer;
    KnowPeer(kPeerId);
    MyMasterSendHandler->AddMasterSend(std::make_unique<TMasterSendProveInfo>(kPeerId, "127.0.0.1", peer.port_text()));
    auto s = peer.AcceptContact();
    ASSERT_TRUE(s);
    ASSERT_EQ(ScriptedPeer::AnswerOpening(s.get(), kPeerId), "ConnectToPc");
    const std::string binding = P::ConnectionBinding(*s, false);
    const std::string challenge = P::NewProofChallenge(c.peer_id, binding);
    const std::vector<std::string> pieces = test_conn_to_pc::SecurityID(s.get(), challenge);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[1].size(), 128u + std::string("<Server>").size()) << "the id's answer, and no more";
    // "OK" with the receiver's confirmation of its id (wrong where its id is) and its share.
    P::TReplyCheck check;
    check.Result = "OK";
    check.CallerShare = pieces[1].substr(0, 64);
    check.CallerNonce = pieces[2].substr(std::string(P::kNonceMark).size());
    check.IsServerRound = true;
    MySocketUtil::SendJsonStr(s.get(), "SecurityIDResult",
                              P::ResultText(check, challenge, c.peer_id, binding, c.peer_secret));
    core::TMsgInfo next;
    next.SetMsg(MySocketUtil::RevData(s.get(), 10));
    EXPECT_EQ(next.MsgType == "ServerLinkProof", c.gets_answer) << next.MsgType;
    if (c.gets_answer) {
      const std::string confirmation = P::CheckServerAnswer(next.MsgStr, challenge, binding, c.peer_secret);
      EXPECT_EQ(!confirmation.empty(), c.server_proven);
      MySocketUtil::SendJsonStr(s.get(), "ServerLinkProofResult", confirmation.empty() ? "NotMatch" : confirmation);
    }
    // A computer that proved the id may get the errand's ping next.
    for (int i = 0; i < 40 && MyMasterSendHandler->getIsRuning(); ++i)
      if (auto ping = peer.AcceptContact(nullptr, 500)) ping->Close();
    ASSERT_FALSE(MyMasterSendHandler->getIsRuning());
    s->Close();
    EXPECT_EQ(ProvenKeys::IsServerProven(key), c.server_proven);
    auto logged_now = [&] { return DailyLog().substr(logged_before); };
    if (c.logged) {
      const std::string line = "The computer at 127.0.0.1 failed the proof of the " + std::string(c.logged);
      EXPECT_TRUE(Eventually([&] { return logged_now().find(line) != std::string::npos; })) << logged_now();
    } else {
      EXPECT_EQ(logged_now().find("failed the proof"), std::string::npos) << logged_now();
    }
  }
  core::SetServerLinkSecret("");
}

// Contacts that anyone can prompt are bounded per address they go to and in all, with each
// address's own share kept for it once the others spent the allowance.
TEST_F(ContactTest, PromptedContactsAreBoundedPerAddressAndInAll) {
  constexpr size_t kPerAddress = TPromptedContacts::kMaxPerAddress;
  constexpr size_t kOwn = TPromptedContacts::kOwnShare;
  constexpr int kAddresses = 7;
  constexpr size_t kSpenders = TPromptedContacts::kMaxShared / (kPerAddress - kOwn);
  static_assert(kSpenders < kAddresses, "the last addresses find the allowance spent");
  KeepDailyLog();
  std::vector<std::unique_ptr<platform::TcpListener>> listeners;
  std::vector<std::atomic<int>> accepted(kAddresses);
  std::atomic<bool> stop{false};
  std::vector<std::thread> acceptors;
  for (int a = 0; a < kAddresses; ++a) {
    listeners.push_back(std::make_unique<platform::TcpListener>());
    ASSERT_TRUE(listeners.back()->Listen("127.0.0." + std::to_string(a + 1), 0));
  }
  for (int a = 0; a < kAddresses; ++a)
    acceptors.emplace_back([&, a] {
      while (!stop)
        if (auto socket = listeners[a]->Accept(100)) ++accepted[a];  // closed at once: the contact ends
    });
  // Each with an id of its own, so none waits behind another of its id; one address after
  // another, each once the jobs before it ran (fewer wait at once than a queue holds).
  bool ended = true;
  for (int a = 0; a < kAddresses; ++a) {
    for (size_t i = 0; i < kPerAddress + 4; ++i)
      MyMasterSendHandler->AddMasterSend(std::make_unique<TMasterSendProveInfo>(
          "PRM" + std::to_string(a) + std::string(4 - std::to_string(i).size(), '0') + std::to_string(i),
          "127.0.0." + std::to_string(a + 1), std::to_string(listeners[a]->port())));
    ended = ended && Eventually([] { return !MyMasterSendHandler->getIsRuning(); }, 60);
  }
  stop = true;
  for (auto& t : acceptors) t.join();
  ASSERT_TRUE(ended);
  for (int a = 0; a < kAddresses; ++a)
    EXPECT_EQ(accepted[a].load(), static_cast<int>(static_cast<size_t>(a) < kSpenders ? kPerAddress : kOwn))
        << "127.0.0." << a + 1;
  EXPECT_TRUE(Eventually([&] { return DailyLog().find("Contacts prompted toward 127.0.0.7 beyond") != std::string::npos; }));
}

// The receiving side of the same rule: a ping or address claim from a key not met yet gets no
// answer and changes nothing, and this computer calls nobody back to prove itself: the
// claimant asked, so it proves first, by a contact of its own.
TEST_F(ContactTest, WithASecurityIdAClaimFromAFirstKeyIsAnsweredByNothing) {
  safe_.IsCloudSafe = true;
  safe_.CloudIDNum = "contact test cloud id";
  for (const char* kind : {"Ping", "ConfirmConnect"}) {
    SCOPED_TRACE(kind);
    ProvenKeys::Clear();
    ScriptedPeer claimed;
    bool busy = true;
    auto s = ScriptedPeer::Contact(port_, true, &busy);
    ASSERT_TRUE(s);
    ASSERT_FALSE(busy);
    MySocketUtil::SendJsonStr(s.get(), "SearchServerType", kind);
    if (std::string(kind) == "Ping") {
      TPingMsg ping;
      ping.PcID = kPeerId;
      ping.PcName = "Peer";
      ping.Ip = "127.0.0.1";
      ping.Port = claimed.port_text();
      ping.IsLanConn = true;
      ping.ClientCount = 9;
      ping.StartTime = PcInfo->StartTime - 1;
      MySocketUtil::SendData(s.get(), ping.getMsgStr());
    } else {
      for (const std::string& line : {std::string(kPeerId), std::string("Peer"), std::string("127.0.0.1"),
                                      claimed.port_text(), std::string("-1")})
        MySocketUtil::SendData(s.get(), line);
    }
    EXPECT_EQ(MySocketUtil::RevData(s.get(), 10), "") << "no answer before the proof";
    // Once the contact is over and no job runs, anything called back would have come.
    ASSERT_TRUE(Eventually([] { return !MyMasterReceiveHandler->getIsRuning() && !MyMasterSendHandler->getIsRuning(); }));
    EXPECT_FALSE(claimed.AcceptContact(nullptr, 500)) << "nobody is called back to prove itself";
    EXPECT_EQ(PeerKeyUtil::ReadKey(kPeerId), "");
    EXPECT_NE(MyNetPcInfoReadUtil::ReadName(kPeerId), "Peer") << "no row for the claim";
    EXPECT_EQ(MyNetPcInfoReadUtil::ReadIp(kPeerId), "");
    EXPECT_NE(MasterInfo->getMaxPcID(), kPeerId) << "no election offer either";
  }
}

// The sending side: a ping asked, so where the two have not both seen each other's proof in
// this run, the pinger proves first by a proof contact of its own, whether the receiver gave
// its values (this computer has not seen its proof) or withheld them (it has not seen this
// computer's, say after a restart).
TEST_F(ContactTest, APingerProvesFirstWhereEitherSideLacksTheOthersProof) {
  safe_.IsCloudSafe = true;
  safe_.CloudIDNum = "contact test cloud id";
  struct Case {
    const char* name;
    bool proven_here;  // the peer proved the id to this computer in this run
    bool gives_values;
    bool proof_contact;
  } cases[] = {
      {"neither has seen a proof", false, true, true},
      {"the receiver waits for this computer's proof", true, false, true},
      {"the receiver is not proven here", false, false, true},
      {"both proven", true, true, false},
  };
  const std::string key = stow::test::FakePeerTls()->OwnKey();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProvenKeys::Clear();
    ASSERT_TRUE(PeerKeyUtil::AdmitKey(kPeerId, key));
    if (c.proven_here) ProvenKeys::Record(key, true, false);
    ScriptedPeer peer;
    KnowPeer(kPeerId);
    MyMasterSendHandler->AddMasterSend(std::make_unique<TMasterSendLanPingInfo>(kPeerId, "127.0.0.1", peer.port_text()));
    auto ping = peer.AcceptContact();
    ASSERT_TRUE(ping);
    ASSERT_EQ(ScriptedPeer::AnswerOpening(ping.get(), kPeerId), "Ping");
    EXPECT_FALSE(MySocketUtil::RevData(ping.get(), 10).empty()) << "the ping's values";
    if (c.gives_values) {
      TPingMsg2 values;
      values.StartTime = PcInfo->StartTime + 1;
      MySocketUtil::SendData(ping.get(), values.getMsgStr());
    }
    ping->Close();
    auto next = peer.AcceptContact(nullptr, c.proof_contact ? 20000 : 500);
    if (c.proof_contact) {
      ASSERT_TRUE(next);
      EXPECT_EQ(ScriptedPeer::AnswerOpening(next.get(), kPeerId), "ConnectToPc");
      next->Close();
    } else {
      EXPECT_FALSE(next) << "nothing to prove";
    }
    ASSERT_TRUE(Eventually([] { return !MyMasterSendHandler->getIsRuning(); }));
  }
}

// A receiver that held its values back until this computer proved itself gets the ping again
// once the proof contact passed (a master told of a new computer by another server links it
// so); a ping that follows a proof asks for no further round, and a failed proof brings none.
TEST_F(ContactTest, APingHeldBackForTheProofIsSentOnceMoreAfterIt) {
  namespace P = core::SecurityProof;
  constexpr char kId[] = "contact test cloud id";
  safe_.IsCloudSafe = true;
  safe_.CloudIDNum = kId;
  struct Case {
    const char* name;
    const char* peer_id;  // the security id the receiver proves
    bool pinged_again;
  } cases[] = {
      {"the receiver proves the id", kId, true},
      {"the receiver proves another id", "another cloud's id", false},
  };
  // This computer is a server: the receiver, a client, never takes part in its election, so
  // no ping follows the proof for the election's sake.
  SetElectionOfferCheck([](const TcpSocket&) { return TElectionOffer::kProveFirst; });
  const std::string key = stow::test::FakePeerTls()->OwnKey();
  auto ping_held_back = [](TcpSocket* s) {
    ASSERT_EQ(ScriptedPeer::AnswerOpening(s, kPeerId), "Ping");
    EXPECT_FALSE(MySocketUtil::RevData(s, 10).empty()) << "the ping's values";
    s->Close();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProvenKeys::Clear();
    ASSERT_TRUE(PeerKeyUtil::AdmitKey(kPeerId, key));
    ScriptedPeer peer;
    KnowPeer(kPeerId);
    MyMasterSendHandler->AddMasterSend(std::make_unique<TMasterSendLanPingInfo>(kPeerId, "127.0.0.1", peer.port_text()));
    auto ping = peer.AcceptContact();
    ASSERT_TRUE(ping);
    ping_held_back(ping.get());
    auto proof = peer.AcceptContact(nullptr, 20000);
    ASSERT_TRUE(proof);
    ASSERT_EQ(ScriptedPeer::AnswerOpening(proof.get(), kPeerId), "ConnectToPc");
    const std::string binding = P::ConnectionBinding(*proof, false);
    const std::string challenge = P::NewProofChallenge(c.peer_id, binding);
    const std::vector<std::string> pieces = test_conn_to_pc::SecurityID(proof.get(), challenge);
    std::string plain;
    for (const auto& piece : pieces) plain = core::MsgUtil::AddMsg(plain, piece);
    const P::TReplyCheck check = P::CheckReply(core::MyEncrypt::EncodeStr(plain), challenge, c.peer_id, binding, "");
    MySocketUtil::SendJsonStr(proof.get(), "SecurityIDResult", P::ResultText(check, challenge, c.peer_id, binding, ""));
    auto again = peer.AcceptContact(nullptr, c.pinged_again ? 20000 : 1000);
    proof->Close();
    if (c.pinged_again) {
      ASSERT_TRUE(again) << "the ping the receiver held back";
      ping_held_back(again.get());
    } else {
      EXPECT_FALSE(again) << "a failed proof brings no ping";
    }
    EXPECT_FALSE(peer.AcceptContact(nullptr, 1000)) << "no further round";
    ASSERT_TRUE(Eventually([] { return !MyMasterSendHandler->getIsRuning(); }));
  }
  SetElectionOfferCheck({});
}

// A ping claiming |id| from a computer with |key| (default the fakes'): the receiver's
// values line, empty when it answered nothing.
std::string PingAs(int port, const std::string& id, const platform::TlsContext* key = nullptr) {
  bool busy = true;
  auto s = ScriptedPeer::Contact(port, true, &busy, nullptr, key);
  if (!s || busy) return "no contact";
  MySocketUtil::SendJsonStr(s.get(), "SearchServerType", "Ping");
  TPingMsg ping;
  ping.PcID = id;
  ping.PcName = "name-" + id;
  ping.StartTime = PcInfo->StartTime + 1;
  MySocketUtil::SendData(s.get(), ping.getMsgStr());
  return MySocketUtil::RevData(s.get(), 10);
}

// A key stands for one computer: once a key is pinned for its id, a claim of another id with
// it changes nothing, with or without a security id (where one is set, the key proved it),
// and the log says so once per claimed id.
TEST_F(ContactTest, AKeyPinnedForOneIdClaimsNoOther) {
  std::filesystem::create_directories(dir_.Sub("Log"));
  struct Case {
    const char* name;
    bool with_id;
    const char* pc_id;
    const char* made_up_prefix;
  } cases[] = {
      {"no security id", false, "PEERPC11", "MADEUPA"},
      {"a computer of the cloud", true, "PEERPC12", "MADEUPB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = core::ComputerKey::EphemeralTls();
    safe_.IsCloudSafe = c.with_id;
    safe_.CloudIDNum = c.with_id ? "contact test cloud id" : "";
    if (c.with_id) ProvenKeys::Record(key->OwnKey(), true, false);
    EXPECT_NE(PingAs(port_, c.pc_id, key.get()), "");
    EXPECT_EQ(PeerKeyUtil::ReadKey(c.pc_id), key->OwnKey());
    for (int i = 1; i <= 6; ++i) {
      const std::string made_up = c.made_up_prefix + std::to_string(i % 3);  // each claimed twice
      EXPECT_EQ(PingAs(port_, made_up, key.get()), "") << made_up << ": no answer";
      EXPECT_EQ(PeerKeyUtil::ReadKey(made_up), "") << made_up;
      EXPECT_EQ(MyNetPcInfoReadUtil::ReadName(made_up), made_up) << made_up << ": no row";
    }
    EXPECT_EQ(TNetPcReadPcIDsByKey().get(key->OwnKey()), std::vector<std::string>{c.pc_id});
    EXPECT_NE(PingAs(port_, c.pc_id, key.get()), "") << "its own id still answers";
    ASSERT_TRUE(Eventually([] { return !MyMasterReceiveHandler->getIsRuning(); }));
    const std::string log = test::ReadFolderFiles(dir_.Sub("Log"));
    EXPECT_EQ(test::CountOf(log, std::string("its key speaks for computer ") + c.pc_id), 3u) << log;
    for (int i = 0; i < 3; ++i) {
      const std::string made_up = c.made_up_prefix + std::to_string(i);
      EXPECT_EQ(test::CountOf(log, "claims to be computer " + made_up + ": its key speaks for computer " + c.pc_id), 1u)
          << made_up;
    }
  }
}

std::atomic<int64_t> g_pin_now{1'000'000'000};
int64_t PinNowForTest() { return g_pin_now.load(); }

// Without a security id nothing proves a stranger's key: each one pins the id it claims, but
// the table keeps its bound (3 here), the pins met longest ago make room, and a proven pin stays.
TEST_F(ContactTest, WithoutASecurityIdStrangersPinNoMoreThanTheBound) {
  SetPinClock(&PinNowForTest);
  TPinBounds bounds;
  bounds.MaxPins = 3;
  bounds.Reserve = 0;
  SetPinBounds(bounds);
  auto server_key = core::ComputerKey::EphemeralTls();
  ASSERT_TRUE(PeerKeyUtil::AdmitKey("SERVER01", server_key->OwnKey())) << "a proven server's word";
  std::vector<std::string> ids;
  for (int i = 1; i <= 6; ++i) {
    g_pin_now += 1;
    auto stranger = core::ComputerKey::EphemeralTls();
    ids.push_back("STRANGE" + std::to_string(i));
    EXPECT_NE(PingAs(port_, ids.back(), stranger.get()), "") << ids.back();
  }
  ASSERT_TRUE(Eventually([] { return !MyMasterReceiveHandler->getIsRuning(); }));
  EXPECT_EQ(TNetPcReadPinCount().get(), 3u);
  EXPECT_EQ(PeerKeyUtil::ReadKey("SERVER01"), server_key->OwnKey());
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(PeerKeyUtil::ReadKey(ids[i]).empty(), i < 4) << ids[i];
  SetPinClock(nullptr);
  SetPinBounds();
}

TEST_F(ContactTest, ConnectToPcSecurityCheck) {
  const std::string own_id = "1234";
  struct Case {
    const char* name;
    bool receiver_has_id;
    // The reply to |number| on a connection whose binding is |b|.
    std::function<std::string(const std::string& number, const std::string& id, const std::string& b)> reply;
    const char* expected;
  };
  auto encode = [](const std::string& s) { return core::MyEncrypt::EncodeStr(s); };
  std::vector<Case> cases = {
      {"both without", false, [&](auto& n, auto&, auto&) { return encode(n + "<Split><Empty><Split>45000.5"); },
       "OK"},
      {"same id", true,
       [&](auto& n, auto& id, auto& b) { return core::SecurityProof::BuildReply(n, id, core::SecurityProof::NewChallenge(), "", b); }, "OK"},
      {"same id, answered unbound", true,
       [&](auto& n, auto& id, auto&) { return core::SecurityProof::BuildReply(n, id, core::SecurityProof::NewChallenge(), "", ""); },
       "NotMatch"},
      {"receiver only", true, [&](auto& n, auto&, auto&) { return encode(n + "<Split><Empty><Split>45000.5"); },
       "NotMatch"},
      {"sender only", false,
       [&](auto& n, auto& id, auto& b) { return core::SecurityProof::BuildReply(n, id, core::SecurityProof::NewChallenge(), "", b); },
       "NotSet"},
      {"other id", true,
       [&](auto& n, auto&, auto& b) { return core::SecurityProof::BuildReply(n, "9999", core::SecurityProof::NewChallenge(), "", b); },
       "NotMatch"},
      {"the id's digest", true,
       [&](auto& n, auto& id, auto&) {
         return encode(n + "<Split>" + core::MyEncrypt::EncodeMD5String(id) + "<Split>45000.5");
       },
       "NotMatch"},
      {"wrong number", false, [&](auto& n, auto&, auto&) { return encode(n + "9<Split><Empty><Split>45000.5"); },
       "NotMatch"},
      {"two pieces", false, [&](auto& n, auto&, auto&) { return encode(n + "<Split><Empty>"); }, "NotMatch"},
      {"undecodable", false, [&](auto&, auto&, auto&) { return std::string("not hex at all"); }, "NotMatch"},
  };
  for (const Case& c : cases) {
    SourcePenalties().Clear();  // each case from the same address, as if the first
    safe_.IsCloudSafe = c.receiver_has_id;
    safe_.CloudIDNum = own_id;
    auto s = ScriptedPeer::Contact(port_, true, nullptr);
    ASSERT_TRUE(s) << c.name;
    MySocketUtil::RevJsonBool(s.get());
    MySocketUtil::SendJsonStr(s.get(), "SearchServerType", "ConnectToPc");
    std::string number = MySocketUtil::RevJsonStr(s.get());
    ASSERT_FALSE(number.empty()) << c.name;
    MySocketUtil::SendJsonStr(s.get(), "SecurityID",
                              c.reply(number, own_id, core::SecurityProof::ConnectionBinding(*s, true)));
    // A receiver with an id adds its own proof to "OK".
    const std::string result = MySocketUtil::RevJsonStr(s.get());
    EXPECT_EQ(result.substr(0, result.find("<Split>")), c.expected) << c.name;
    if (std::string(c.expected) == "OK") {
      // Not linked to a master: nothing to join.
      EXPECT_FALSE(MySocketUtil::RevJsonBool(s.get())) << c.name << ": IsConnectToServer_Confirm";
    }
    EXPECT_EQ(MySocketUtil::RevData(s.get(), 10), "") << c.name << ": closed";
  }
}

std::mutex g_logged_mu;
std::vector<std::string> g_logged;

TEST_F(ContactTest, SecurityIdNeverReachesTheReceiveLog) {
  SetReceiveLogHook([](const std::string& line) {
    std::lock_guard<std::mutex> lock(g_logged_mu);
    g_logged.push_back(line);
  });
  IsMarkReceive = true;
  auto s = ScriptedPeer::Contact(port_, true, nullptr);
  ASSERT_TRUE(s);
  MySocketUtil::RevJsonBool(s.get());
  MySocketUtil::SendJsonStr(s.get(), "SearchServerType", "ConnectToPc");
  std::string number = MySocketUtil::RevJsonStr(s.get());
  const std::string secret = core::MyEncrypt::EncodeStr(number + "<Split><Empty><Split>45000.5");
  MySocketUtil::SendJsonStr(s.get(), "SecurityID", secret);
  EXPECT_EQ(MySocketUtil::RevJsonStr(s.get()), "OK");
  s->Close();
  ASSERT_TRUE(Eventually([] { return !MyMasterReceiveHandler->getIsRuning(); }));
  IsMarkReceive = false;
  SetReceiveLogHook(nullptr);
  std::lock_guard<std::mutex> lock(g_logged_mu);
  for (const std::string& line : g_logged) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(ContactTest, ConnectToPcNumbersDifferBetweenDialogues) {
  std::vector<std::string> numbers;
  for (int i = 0; i < 3; ++i) {
    auto s = ScriptedPeer::Contact(port_, true, nullptr);
    ASSERT_TRUE(s);
    MySocketUtil::RevJsonBool(s.get());
    MySocketUtil::SendJsonStr(s.get(), "SearchServerType", "ConnectToPc");
    numbers.push_back(MySocketUtil::RevJsonStr(s.get()));
    s->Close();
  }
  EXPECT_FALSE(numbers[0] == numbers[1] && numbers[1] == numbers[2]);
}

// ---- two computers ----

// The other computer of TwoComputersAgreeOnTheMaster, run as a process of its own: this test
// program started again on that test with STOW_CONTACT_PEER set to "<their port>,<start>".
// |port| is the port this process listens on.
void RunAsThePeer(int port, const char* peer_env) {
  int their_port = 0;
  double start = 0;
  ASSERT_EQ(std::sscanf(peer_env, "%d,%lf", &their_port, &start), 2);
  PcInfo->SetPcInfo(kPeerId, "Peer");
  PcInfo->SetSortInfo(7, start);
  MasterInfo->ResetMasterPc();
  std::printf("PORT %d\n", port);
  std::fflush(stdout);
  NetworkPcApi::AddItem(kOwnId, "Peer");  // as a broadcast would
  MyMasterSendHandler->AddMasterSend(
      std::make_unique<TMasterSendLanPingInfo>(kOwnId, "127.0.0.1", std::to_string(their_port)));
  // Done when both pings have run: ours (the other's values offered) and theirs (recorded).
  bool done = Eventually([] { return !MyMasterSendHandler->getIsRuning() && MyNetPcInfoReadUtil::ReadIsConnect(kOwnId); });
  std::printf("MASTER %s %d\n", MasterInfo->getMaxPcID().c_str(), done ? 1 : 0);
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
}

TEST_F(ContactTest, TwoComputersAgreeOnTheMaster) {
  if (const char* peer_env = std::getenv("STOW_CONTACT_PEER")) {
    RunAsThePeer(port_, peer_env);
    return;
  }
  // A start time that its travelling form rounds up: unless each keeps its own time as it
  // travels, each sees the other as later and both claim to be master.
  const double start = 45000.12345678919;
  PcInfo->SetSortInfo(5, start);
  MasterInfo->ResetMasterPc();
  KnowPeer(kPeerId);

  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  char peer_env[96];
  std::snprintf(peer_env, sizeof peer_env, "STOW_CONTACT_PEER=%d,%.17g", port_, start);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(peer_env);
  env.push_back(nullptr);
  char arg0[] = "network_tests", arg1[] = "--gtest_filter=ContactTest.TwoComputersAgreeOnTheMaster";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[1]);
    ::close(from_child[0]);
    ::execve("/proc/self/exe", argv, env.data());
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  FILE* out = ::fdopen(from_child[0], "r");
  auto read_line = [&](const char* prefix) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, out))
      if (std::strncmp(buf, prefix, std::strlen(prefix)) == 0) return std::string(buf + std::strlen(prefix));
    return std::string();
  };
  int child_port = std::atoi(read_line("PORT ").c_str());
  EXPECT_GT(child_port, 0);
  if (child_port > 0)
    MyMasterSendHandler->AddMasterSend(
        std::make_unique<TMasterSendLanPingInfo>(kPeerId, "127.0.0.1", std::to_string(child_port)));
  EXPECT_TRUE(Eventually([] { return !MyMasterSendHandler->getIsRuning() && MyNetPcInfoReadUtil::ReadIsConnect(kPeerId); }));
  std::string child_view = read_line("MASTER ");
  ::close(to_child[1]);
  std::fclose(out);
  int status = 0;
  ::waitpid(pid, &status, 0);

  // Equal start times: the larger random number (the other computer's 7) wins on both.
  EXPECT_EQ(MasterInfo->getMaxPcID(), kPeerId);
  EXPECT_EQ(child_view, std::string(kPeerId) + " 1\n");
}

}  // namespace
}  // namespace stow::network
