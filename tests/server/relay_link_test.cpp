// The master's end of the server relay: which link is bound to which account, what a
// link's coming and going tells, and which relayed notices are dropped.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/list_name.h"
#include "network/relay_client.h"
#include "network/relay_keep_alive.h"
#include "network/relay_msgs.h"
#include "network/relay_server.h"
#include "network/peer_key.h"
#include "network/peer_model.h"
#include "server/link_vouch.h"
#include "server/relay_server_fixture.h"
#include "server/password_hash.h"
#include "server/server_msgs.h"

namespace stow::server {
namespace {

using namespace relay_test;

// Runs the tests against one live relay server over socket pairs. Linked takes a caller through
// the handshake and hands back its end of the link. A test then sends notices from one link,
// follows them with a mark, and reads another link up to that mark. A dropped notice therefore
// shows as a gap in an ordered stream, not as a wait that ran out. ids_ ties each socket back to
// its computer's id, which the marks and beats need.
class RelayLinkTest : public ServerRelayTest {
 protected:
  void SetUp() override {
    ServerRelayTest::SetUp();
    server_.BeServer();
    // The second value is the account's copy count: alice's 3 and bob's 1 come back as CopyCount
    // in the "acs_ai" that follows a user's link, which is how a test tells whose account was
    // read.
    store_->Put("alice", {"$argon2id$alice", 3, 0, 0, {}});
    store_->Put("bob", {"$argon2id$bob", 1, 0, 0, {}});
  }

  // A linked caller; its "acs_ai", when bound, is read.
  std::unique_ptr<TcpSocket> Linked(const Caller& c) {
    // A failed handshake is only recorded, since a function that returns a value can't use ASSERT.
    // The peer is returned all the same, so a test that goes on after such a failure works with a
    // socket that isn't linked.
    Dialogue d = RunDialogue(server_, c);
    EXPECT_TRUE(d.linked) << c.id << ": " << d.said;
    // The "acs_ai" has to be taken off the link here. Left unread, it would be the first line
    // LinesUntilMark returns and would upset every exact list a test compares. A caller with
    // neither a login nor the servers' account is not read from.
    if (d.linked && (c.proof || c.account_enter == kServerAccount)) {
      // A link that ended just before may still be told offline to this one first.
      std::string type = Envelope(Next(d.peer.get())).MsgType;
      while (type == "pst_Ofl") type = Envelope(Next(d.peer.get())).MsgType;
      EXPECT_EQ(type, "acs_ai") << c.id;
    }
    // The key is the raw socket address, which stays the same when the unique_ptr is moved out on
    // the next line. If a later socket gets the address of a destroyed one, its own entry
    // overwrites the old id.
    ids_[d.peer.get()] = c.id;
    return std::move(d.peer);
  }
  // A link holds only while its computer beats: a test that takes long on a busy machine
  // (each password change is hashed) beats its quiet links as a client would. The beat comes
  // back to its own link only.
  void Beat(TcpSocket* link) {
    // The very next line on the link must be the returned beat, so call this only when everything
    // sent to the link has been read. The link must come from Linked, or ids_ yields an empty id.
    SendLine(link, network::RelayKeepAliveLine(ids_[link]));
    EXPECT_EQ(Envelope(Next(link)).MsgType, network::TPcHeartBeatMsg::MsgTypeText()) << ids_[link];
  }
  // A user claims its account and has it proved by the login step, with no security number. A
  // server, built below, is the reverse: no login, but the number and the link secret.
  Caller User(const std::string& id, const std::string& account) { return {id, account, account, ""}; }
  Caller Server(const std::string& id) { return {id, kServerAccount, std::nullopt, "4711", kLinkSecret}; }

  // Sends a mark from |from| to |peer| only and returns the lines |peer| reads before it.
  std::vector<std::string> LinesUntilMark(TcpSocket* from, const std::string& from_id, TcpSocket* peer) {
    // The mark goes to the peer alone, so no other link has to be drained afterwards. It travels
    // behind whatever |from| sent before it, which is what makes its arrival mean that nothing
    // more is on the way. |from| and |peer| may be the same link.
    SendPc(from, ids_[peer], *Parse<network::TBackupItemBackConnBusyMsg>(Mark(from_id)));
    std::vector<std::string> lines;
    // An empty line means there is nothing more to read from the link. It ends the loop and leaves
    // "<closed>" at the end of the list, so that a link lost before the mark is not taken for one
    // that received no notices.
    for (std::string line = Next(peer); !line.empty(); line = Next(peer)) {
      if (line == Mark(from_id)) return lines;
      lines.push_back(line);
    }
    lines.push_back("<closed>");
    return lines;
  }
  std::vector<std::string> TypesUntilMark(TcpSocket* from, const std::string& from_id, TcpSocket* peer) {
    std::vector<std::string> types;
    // "<closed>" is kept as it stands because it is no envelope and has no type to read.
    for (const std::string& line : LinesUntilMark(from, from_id, peer))
      types.push_back(line == "<closed>" ? line : Envelope(line).MsgType);
    return types;
  }

  // Counts occurrences in the whole log so far, moving on by one character after each hit. Since
  // earlier cases stay in the log, a caller that runs several cases compares the count before and
  // after.
  size_t Logged(const std::string& text) {
    std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // Declared ahead of the server, so this computer's identity is set before the server is built
  // and outlasts it. Changing the order of these members changes that.
  OwnPc own_{"MASTER01"};
  network::TMyServer server_;
  std::map<TcpSocket*, std::string> ids_;
};

// All cases run against one server and their peers stay open, so each uses an id of its own. A
// repeated id would meet an existing link and take another path through the handshake.
TEST_F(RelayLinkTest, HandshakeBindsOnlyWhatTheSocketProved) {
  struct Case {
    const char* name;
    // An empty number also switches IsCloudSafe off in the loop. With it off, SRV00005 is answered
    // "NotSet" although it has a number, while MASTER01, whose proof is this process's own
    // ProcessID, is still answered "OK".
    const char* master_number;
    Caller caller;
    // Compared as one whole string, so a step too many, a step too few or a changed order fails as
    // well as a wrong value. The missing ServerLinkProofResult in the SRV00012 case, for example,
    // shows that the dialogue ended at the security id.
    const char* said;
    // The account the link ends up with, not the one claimed: PCA00002 claims the servers' account
    // but logs in as bob, so it is bound to bob and gets bob's copy count of 1.
    const char* bound;    // nullptr: refused
    int copy_count;       // of the "acs_ai", -1: none
    // Only user accounts are marked online in the store; a link bound to the servers' account
    // leaves the list empty.
    std::vector<std::string> calls;
  } cases[] = {
      {"servers' account, right number", "4711", {"SRV00002", kServerAccount, std::nullopt, "4711", kLinkSecret},
       "IsServer=-1 IsExistClient=0 RandomNumStr SecurityIDResult=OK ServerLinkProofResult ServerInfo ", kServerAccount, 0, {}},
      {"servers' account, right number, no link secret", "4711", {"SRV00012", kServerAccount, std::nullopt, "4711"},
       "IsServer=-1 IsExistClient=0 RandomNumStr SecurityIDResult=NotMatch ", nullptr, -1, {}},
      {"servers' account, right number, another link secret", "4711",
       {"SRV00013", kServerAccount, std::nullopt, "4711", "another link secret"},
       "IsServer=-1 IsExistClient=0 RandomNumStr SecurityIDResult=OK ServerLinkProofResult=NotMatch ", nullptr, -1, {}},
      {"servers' account, wrong number", "4711", {"SRV00003", kServerAccount, std::nullopt, "1234"},
       "IsServer=-1 IsExistClient=0 RandomNumStr SecurityIDResult=NotMatch ", nullptr, -1, {}},
      {"servers' account, no number at the caller", "4711", {"SRV00004", kServerAccount, std::nullopt, ""},
       "IsServer=-1 IsExistClient=0 RandomNumStr SecurityIDResult=NotMatch ", nullptr, -1, {}},
      {"servers' account, number only at the caller", "", {"SRV00005", kServerAccount, std::nullopt, "4711"},
       "IsServer=-1 IsExistClient=0 RandomNumStr SecurityIDResult=NotSet ", nullptr, -1, {}},
      {"servers' account, no number at either", "", {"SRV00006", kServerAccount, std::nullopt, ""},
       "IsServer=-1 IsExistClient=0 RandomNumStr SecurityIDResult=NotSet ", nullptr, -1, {}},
      {"its own link, without a number", "",
       {"MASTER01", kServerAccount, std::nullopt, core::SecurityProof::ProcessID(), kLinkSecret},
       "IsServer=-1 IsExistClient=0 RandomNumStr SecurityIDResult=OK ServerLinkProofResult ServerInfo ", kServerAccount, 0, {}},
      {"servers' account proved by the login step", "4711", {"SRV00007", kServerAccount, kServerAccount, ""},
       "IsServer=-1 IsExistClient=0 ServerInfo ", kServerAccount, 0, {}},
      {"user account proved by its login", "4711", {"PCA00001", "alice", "alice", ""},
       "IsServer=-1 IsExistClient=0 ServerInfo ", "alice", 3, {"SetAccountIsOnline alice on"}},
      {"the proof wins over the claim", "4711", {"PCA00002", kServerAccount, "bob", ""},
       "IsServer=-1 IsExistClient=0 ServerInfo ", "bob", 1, {"SetAccountIsOnline bob on"}},
      {"user account only claimed: refused", "4711", {"PCB00001", "alice", std::nullopt, ""},
       "IsServer=-1 IsExistClient=0 ", nullptr, -1, {}},
      {"no account and no login: refused", "4711", {"PCB00002", "", std::nullopt, ""},
       "IsServer=-1 IsExistClient=0 ", nullptr, -1, {}},
  };
  std::vector<std::unique_ptr<TcpSocket>> kept;  // a closed peer would drop its link
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    network::SourcePenalties().Clear();  // each case from the same address, as if the first
    safe_.IsCloudSafe = *c.master_number != '\0';
    safe_.CloudIDNum = c.master_number;
    // Each case then compares only the calls its own handshake caused.
    store_->ClearCalls();
    Dialogue d = RunDialogue(server_, c.caller);
    EXPECT_EQ(d.said, c.said);
    EXPECT_EQ(d.linked, c.bound != nullptr);
    // A refused caller must leave no binding behind: its id reads back as the empty account.
    EXPECT_EQ(server_.ReadLinkAccount(c.caller.id), c.bound ? c.bound : "");
    if (!c.bound) {
      EXPECT_NE(Log().find("refused the link of " + c.caller.id), std::string::npos) << Log();
      // An empty read shows that the master ended the refused connection without sending anything
      // further, such as an "acs_ai".
      EXPECT_EQ(Next(d.peer.get()), "");
    } else {
      std::string line = Next(d.peer.get());
      EXPECT_EQ(Envelope(line).MsgType, "acs_ai");
      EXPECT_EQ(Parse<network::TAccountInfoMsg>(line)->CopyCount, c.copy_count);
    }
    EXPECT_EQ(store_->Calls(), c.calls);
    kept.push_back(std::move(d.peer));
  }
  // Five cases bind: SRV00002, MASTER01, SRV00007, PCA00001 and PCA00002. The refused ones must
  // not be counted.
  EXPECT_EQ(server_.getClientCount(), 5);
}

TEST_F(RelayLinkTest, ServerLinksToItsMasterAnsweringTheChallengeAndAnnouncesItself) {
  // The global pointers are set for code that reaches the server and client through them. Both are
  // cleared again below, the client's before the object it points to leaves its scope.
  network::MyServer = &server_;
  {
    network::TMyClient client;
    network::MyClient = &client;
    Link link(OursTls());  // this computer on both ends
    // Each side waits for the other's lines, so the two handshakes can't run one after the other
    // on this thread. The master's half gets a thread of its own, and get() below joins it before
    // anything is checked.
    auto master = std::async(std::launch::async, [&] { return server_.ConnectClient(link.ours); });
    ASSERT_TRUE(client.ConnectServer(link.peer));
    ASSERT_TRUE(master.get());
    EXPECT_EQ(server_.ReadLinkAccount("MASTER01"), kServerAccount);
    // Its "as_as" came back to it through the master: its own row, as master.
    EXPECT_TRUE(Eventually([&] {
      for (const auto& call : store_->Calls())
        if (call == "AddServer MASTER01 own-name 127.0.0.5 master nospace") return true;
      return false;
    }));
    EXPECT_TRUE(Eventually([] { return network::MyNetPcInfoReadUtil::ReadIsOnline("MASTER01"); }));
    // The client end goes first, and the master notices the loss in its own time. Waiting for the
    // count to reach zero makes sure it has let go of the link before the client is destroyed.
    client.ClientLostConn();
    EXPECT_TRUE(Eventually([&] { return server_.getClientCount() == 0; }));
    network::MyClient = nullptr;
  }
  network::MyServer = nullptr;
  server_.ServerLostConn();
}

// This server's end: it links only to a master that proves the same id and link secret
// back over this server's own nonce, on this connection; without an id, to no other master
// at all.
TEST_F(RelayLinkTest, ServerLinksOnlyToAMasterThatProvesItsIdAndLinkSecret) {
  namespace P = core::SecurityProof;
  // What the hand-played master sends as its SecurityIDResult. kProof is the real computation, and
  // the last case but one shows it succeeding; the other three are texts that must not be taken
  // for it.
  enum class How { kPlainOk, kProof, kOwnAnswerBack, kOtherConnection };
  struct Case {
    const char* name;
    bool own_id;
    // The master's security id and link secret, which its challenge carries shares for;
    // nullptr: no challenge at all.
    const char* master_id;
    // Used for checking the reply, for the result and for the second round, so one field decides
    // what this master can prove. The empty and the different secret both go with the right id,
    // which shows that the id is not enough.
    const char* master_secret;
    How how;
    bool linked;
  } cases[] = {
      {"no challenge", true, nullptr, "", How::kProof, false},
      {"a plain OK", true, "4711", kLinkSecret, How::kPlainOk, false},
      {"proof of another id", true, "9999", kLinkSecret, How::kProof, false},
      {"this server's own answer sent back", true, "4711", kLinkSecret, How::kOwnAnswerBack, false},
      {"proof of the same id without the link secret", true, "4711", "", How::kProof, false},
      {"proof of the same id and another link secret", true, "4711", "another link secret", How::kProof, false},
      {"proofs made on another connection", true, "4711", kLinkSecret, How::kOtherConnection, false},
      {"proof of the same id and link secret", true, "4711", kLinkSecret, How::kProof, true},
      {"no id at this server", false, "4711", kLinkSecret, How::kProof, false},
  };
  // This thread plays the master line by line while the real client runs on another. The order of
  // the sends and reads is the protocol's own; a step moved here would leave both sides waiting
  // for each other.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    network::SourcePenalties().Clear();  // each case from the same address and key, as if the first
    safe_.IsCloudSafe = c.own_id;
    network::TMyClient client;
    Link link = Link::Tls(true);
    ASSERT_TRUE(link.ours && link.peer);
    // The future is read only after the master's last line is sent, because the client can still
    // be waiting for that line. Reading it also ends the client's thread before ClientLostConn is
    // called.
    auto linked = std::async(std::launch::async, [&] { return client.ConnectServer(link.ours); });
    TcpSocket* master = link.peer.get();
    SendValue(master, "IsServer", "-1");
    {
      EXPECT_EQ(Envelope(Next(master)).MsgType, "IsConnectToServer");
      EXPECT_EQ(Envelope(Next(master)).MsgType, "PcID_Check");
      SendValue(master, "IsExistClient", "0");
      EXPECT_EQ(Envelope(Next(master)).MsgType, "PcID_Enter");
      EXPECT_EQ(Envelope(Next(master)).MsgStr, kServerAccount);
      network::TServerInfoMsg info;
      // The master names itself MASTER02, while this computer is MASTER01, so the client takes it
      // for another computer and the rule for a server's own link doesn't apply.
      info.SetServerPcID("MASTER02");
      // Without a challenge the master goes straight on to its server info. The client must refuse
      // this too, or a master could avoid the proof by not asking for one.
      if (c.master_id) {
        // The binding ties every proof to this one TLS connection. The challenge, the check of the
        // reply, the result and the second round all have to use the same binding for the proof to
        // hold.
        const std::string b = P::ConnectionBinding(*master, false);
        const std::string challenge = P::NewProofChallenge(c.master_id, b);
        SendValue(master, "RandomNumStr", challenge);
        const std::string reply = Envelope(Next(master)).MsgStr;
        // Decoded, the reply has three parts: the challenge echoed back, this server's answer, and
        // its own nonce after "nonce:". The master's result must cover that nonce, so a result
        // prepared earlier doesn't fit.
        std::vector<std::string> parts = core::MsgUtil::getMsgList(core::MyEncrypt::DecodeStr(reply));
        // Has to stop the test on a mismatch, since the lines below index up to the third part.
        ASSERT_EQ(parts.size(), 3u);
        EXPECT_EQ(parts[0], challenge);
        ASSERT_EQ(parts[2].rfind("nonce:", 0), 0u) << parts[2];
        const P::TReplyCheck check = P::CheckReply(reply, challenge, c.master_id, b, c.master_secret);
        std::string result;
        switch (c.how) {
          case How::kPlainOk: result = "OK"; break;
          case How::kProof: result = P::ResultText(check, challenge, c.master_id, b, c.master_secret); break;
          // The answer is valid for the id and the connection, but this server made it itself.
          // Accepting it would prove only that the master can repeat what it was sent.
          case How::kOwnAnswerBack: result = "OK<Split>" + parts[1]; break;
          case How::kOtherConnection: {
            // A second connection with the same id and secret supplies the binding, and nothing
            // else differs from kProof. A refusal here therefore comes from the binding alone.
            Link other = Link::Tls(false);
            result = P::ResultText(check, challenge, c.master_id, P::ConnectionBinding(*other.ours, false),
                                   c.master_secret);
            break;
          }
        }
        SendValue(master, "SecurityIDResult", result);
        // Only a master that gave a computed result goes on to the round in which this server
        // proves the link secret to it. The other kinds have nothing to continue from.
        if (c.how == How::kProof) AnswerServerRound(master, check, challenge, b, c.master_secret);
      }
      // Sent in every case, even after a proof that must fail. Not linking is then the client's
      // own decision and not the effect of a dialogue that broke off early.
      SendLine(master, info.getMsg());
    }
    EXPECT_EQ(linked.get(), c.linked);
    client.ClientLostConn();
  }
  // The last case runs with the flag off, so it is switched back on before the test ends.
  safe_.IsCloudSafe = true;
}

// Four links stay up through the whole test: two users, the server that sends, and a second server
// that only listens. Every case is judged by what the listening server receives and by the log.
// The end of the test shows that the refusals left the links as they were.
TEST_F(RelayLinkTest, RefusalTable) {
  auto user = Linked(User("PCU00001", "alice"));
  auto bob = Linked(User("PCB00001", "bob"));
  auto srv = Linked(Server("SRV00001"));
  auto watcher = Linked(Server("SRV00009"));
  std::vector<std::string> calls;
  // Taken before any notice is sent, to be compared after all drops and takeovers.
  const auto linked = server_.LinkedPcIDs();

  // This and the lambdas below build one notice each and return it as a base pointer, so that
  // notices of different types fit in one table. The return type is spelled out through the
  // conversion because the lambda would otherwise return the derived pointer.
  auto change_password = [](const std::string& account) {
    auto m = std::make_unique<network::TAccountChangePasswordMsg>();
    m->SetAccount(account);
    m->SetPassword("plain");
    return std::unique_ptr<core::TMsgBase>(std::move(m));
  };
  auto set_copy = [](const std::string& account) {
    auto m = std::make_unique<network::TAccountSetCopyAccountMsg>();
    m->SetAccount(account);
    m->SetCopyCount(9);
    return std::unique_ptr<core::TMsgBase>(std::move(m));
  };
  auto remove_item = [](const std::string& pc, const std::string& account) {
    auto m = std::make_unique<network::TNetworkBackupRemoveCloudMsg>();
    m->SetPcID(pc);
    m->SetBackupPath("/home/a");
    m->SetAccount(account);
    return std::unique_ptr<core::TMsgBase>(std::move(m));
  };
  // A version other than 0 says which version a copy holds. A server may tell this and a user may
  // not: 99 is dropped from PCU00001 and passes from SRV00001.
  auto add_item = [](const std::string& pc, const std::string& account, int64_t version = 0) {
    auto m = std::make_unique<network::TNetworkBackupAddCloudMsg>();
    m->SetPcID(pc);
    m->SetBackupPath("/home/a");
    m->SetAccount(account);
    m->ItemVersion = version;
    return std::unique_ptr<core::TMsgBase>(std::move(m));
  };
  // The sender is PCB00001 in every use, and the owner and account vary. The master compares the
  // account with the one the owner's own link is bound to, so alice passes for PCU00001 while
  // carol, or an owner without a link, does not.
  auto kept_item = [](const std::string& owner, const std::string& account) {
    auto m = std::make_unique<network::TCloudBackupAddRestoreMsg>();
    m->SetPcID("PCB00001");
    m->SetBackupPath("/home/a");
    m->SetOwnerInfo(owner, owner);
    m->SetAccount(account);
    return std::unique_ptr<core::TMsgBase>(std::move(m));
  };
  auto server_add = [](const std::string& pc) {
    auto m = std::make_unique<TAccountServerAddMsg>();
    m->SetPcID(pc);
    return std::unique_ptr<core::TMsgBase>(std::move(m));
  };
  auto file_change = [](const std::string& pc) {
    auto m = std::make_unique<network::TFileChangeNotifyMsg>();
    m->SetPcID(pc);
    return std::unique_ptr<core::TMsgBase>(std::move(m));
  };
  auto account_add = [] {
    auto m = std::make_unique<TAccountAddMsg>();
    m->SetAccount("mallory");
    return std::unique_ptr<core::TMsgBase>(std::move(m));
  };
  auto online = [](const std::string& pc, const std::string& account) {
    auto m = std::make_unique<network::TPcOnlineMsg>();
    m->SetPcID(pc);
    m->SetAccount(account);
    return std::unique_ptr<core::TMsgBase>(std::move(m));
  };
  auto copy_count = [] {
    auto m = std::make_unique<network::TAccountInfoMsg>();
    m->SetCopyCount(9);
    return std::unique_ptr<core::TMsgBase>(std::move(m));
  };
  // The key is what decides here. It must be the one the named server itself presents, so srv_key
  // passes for SRV00001 but is dropped when the same server sends it for SRV00009.
  auto server_ip = [](const std::string& pc, const std::string& key) {
    auto m = std::make_unique<network::TPcNewServerIpMsg>();
    m->SetPcID(pc);
    m->SetServerIp("127.0.0.3");
    m->ServerKey = key;
    return std::unique_ptr<core::TMsgBase>(std::move(m));
  };
  const std::string srv_key = stow::test::FakePeerTlsOf("SRV00001")->OwnKey();
  // A notice with an account vouches that the connecting computer logged in, which only a server
  // may do. With the account left empty it merely tells of a connection, and a user's link may
  // send it.
  auto advance = [](const std::string& pc, const std::string& account) {
    auto m = std::make_unique<network::TAdvancePcConnMsg>();
    m->SetPcID(pc);
    m->SetConnPcInfo("PCV00001", "laptop");
    m->SetAccountInfo(account, "127.0.0.7");
    return std::unique_ptr<core::TMsgBase>(std::move(m));
  };

  // |from| and |from_id| must name the same link, because the id goes into both the mark and the
  // log line searched for. |passes| stands for two outcomes: the watcher gets exactly one notice
  // of the type, or it gets none and one more drop is logged.
  struct Case {
    const char* name;
    TcpSocket* from;
    const char* from_id;
    std::unique_ptr<core::TMsgBase> msg;
    bool passes;
  } cases[] = {
      {"acs_cp for another account", user.get(), "PCU00001", change_password("bob"), false},
      {"acs_cp for its own account", user.get(), "PCU00001", change_password("alice"), true},
      {"acs_scc of another account", bob.get(), "PCB00001", set_copy("alice"), false},
      {"pst_ol naming another account", bob.get(), "PCB00001", online("PCB00001", "alice"), false},
      {"pst_ol naming its own account", bob.get(), "PCB00001", online("PCB00001", "bob"), true},
      {"pst_ol naming none", bob.get(), "PCB00001", online("PCB00001", ""), true},
      {"acs_ai from a user link", user.get(), "PCU00001", copy_count(), false},
      {"ap_ vouching for a login from a user link", user.get(), "PCU00001", advance("PCU00001", "alice"), false},
      {"ap_ without an account from a user link", user.get(), "PCU00001", advance("PCU00001", ""), true},
      {"nb_rbi with another PcID", user.get(), "PCU00001", remove_item("PCZ00001", "alice"), false},
      {"nb_rbi of another account", user.get(), "PCU00001", remove_item("PCU00001", "bob"), false},
      {"nb_abi of another account", user.get(), "PCU00001", add_item("PCU00001", "bob"), false},
      {"nb_abi of its own", user.get(), "PCU00001", add_item("PCU00001", "alice"), true},
      {"nb_abi of its own telling a copy's version", user.get(), "PCU00001", add_item("PCU00001", "alice", 99),
       false},
      {"nb_ari kept for a computer of its own account", bob.get(), "PCB00001", kept_item("PCU00001", "bob"), true},
      {"nb_ari kept for a computer under that owner's account", bob.get(), "PCB00001",
       kept_item("PCU00001", "alice"), true},
      {"nb_ari under an account its owner does not hold", bob.get(), "PCB00001", kept_item("PCU00001", "carol"),
       false},
      {"nb_ari under an account of an owner not linked", bob.get(), "PCB00001", kept_item("PCZ00001", "alice"),
       false},
      {"nb_ari under the servers' account", bob.get(), "PCB00001", kept_item("SRV00001", kServerAccount), false},
      {"as_as from a user link", user.get(), "PCU00001", server_add("PCU00001"), false},
      {"acs_aa from a user link", user.get(), "PCU00001", account_add(), false},
      {"nb_fcn from a user link", user.get(), "PCU00001", file_change("PCU00001"), false},
      {"as_as from a server", srv.get(), "SRV00001", server_add("SRV00001"), true},
      {"nb_abi a server holds for an owner", srv.get(), "SRV00001", add_item("PCO00001", ""), true},
      {"nb_abi of a copy with its version", srv.get(), "SRV00001", add_item("PCO00001", "alice", 99), true},
      {"pst_ol of a server naming an account", srv.get(), "SRV00001", online("SRV00001", "alice"), true},
      {"acs_ai from a server", srv.get(), "SRV00001", copy_count(), true},
      {"ap_ vouching for a login from a server", srv.get(), "SRV00001", advance("SRV00001", "alice"), true},
      {"pst_as from a user link", user.get(), "PCU00001", server_ip("PCU00001", ""), false},
      {"pst_as of a server with its own key", srv.get(), "SRV00001", server_ip("SRV00001", srv_key), true},
      {"pst_as of a server with another key", srv.get(), "SRV00001", server_ip("SRV00001", std::string(64, 'b')),
       false},
      {"pst_as of a server telling another server's key", srv.get(), "SRV00001", server_ip("SRV00009", srv_key),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All from one address: each case is the first of its kind that day, as the daily log counts.
    core::PeerLog::Clear();
    const std::string type = c.msg->getMsgType();
    const std::string drop_line = "dropped \"" + type + "\" from " + c.from_id;
    // The log keeps growing and some cases share a text. Both refused "nb_abi" notices come from
    // PCU00001, so the count goes from 0 to 1 in the first and from 1 to 2 in the second, and only
    // the difference tells whether this case was logged.
    const size_t logged_before = Logged(drop_line);
    SendAll(c.from, *c.msg);
    std::vector<std::string> expected;
    if (c.passes) expected.push_back(type);
    EXPECT_EQ(TypesUntilMark(c.from, c.from_id, watcher.get()), expected);
    EXPECT_EQ(Logged(drop_line), logged_before + (c.passes ? 0 : 1)) << Log();
  }
  // The same over the one-target wrapper.
  SendPc(user.get(), "SRV00009", *change_password("bob"));
  // A notice sent to one named computer goes through the same rules as one sent to all, so naming
  // the target is no way round the account check.
  EXPECT_EQ(TypesUntilMark(user.get(), "PCU00001", watcher.get()), std::vector<std::string>{});
  // Drain the other links' copies of what passed.
  TypesUntilMark(srv.get(), "SRV00001", srv.get());
  // The results are not compared, since these links received various copies while the table ran.
  // They only have to be empty before the last check, which expects to find nothing on them.
  TypesUntilMark(srv.get(), "SRV00001", bob.get());
  TypesUntilMark(srv.get(), "SRV00001", user.get());
  // Taken after the draining, so any calls the passed notices caused are already in it and a later
  // difference can only come from the takeovers.
  calls = store_->Calls();

  struct Takeover {
    const char* name;
    Caller caller;
    const char* said;
    // nullptr where no log line is looked for. In that case the id is held by alice's link and bob
    // claims it, which the dialogue itself already shows with IsExistClient=-1.
    const char* logged;
  } takeovers[] = {
      {"a server's id claimed with the wrong number", {"SRV00001", kServerAccount, std::nullopt, "1234"},
       "IsServer=-1 IsExistClient=0 RandomNumStr SecurityIDResult=NotMatch ", "refused the link of SRV00001 as a server"},
      {"a user's id under another account", {"PCU00001", "bob", "bob", ""}, "IsServer=-1 IsExistClient=-1 ", nullptr},
      {"a user's id without a login", {"PCU00001", "alice", std::nullopt, ""}, "IsServer=-1 IsExistClient=0 ",
       "refused the link of PCU00001: no login on it"},
  };
  for (const auto& t : takeovers) {
    SCOPED_TRACE(t.name);
    Dialogue d = RunDialogue(server_, t.caller);
    EXPECT_EQ(d.said, t.said);
    EXPECT_FALSE(d.linked);
    // The caller that tried to take the id is cut off; the link that holds it is checked further
    // down.
    EXPECT_EQ(Next(d.peer.get()), "");
    if (t.logged) {
      EXPECT_NE(Log().find(t.logged), std::string::npos) << Log();
    }
  }
  // Nothing changed: the same links, bound as before, and every one still carries.
  EXPECT_EQ(server_.LinkedPcIDs(), linked);
  EXPECT_EQ(server_.ReadLinkAccount("SRV00001"), kServerAccount);
  EXPECT_EQ(server_.ReadLinkAccount("PCU00001"), "alice");
  EXPECT_EQ(server_.getClientCount(), 4);
  // Each link sends a mark to itself. Reading it back with nothing before it shows that the link
  // still carries both ways and that the takeovers sent it nothing.
  for (auto [peer, id] : std::vector<std::pair<TcpSocket*, std::string>>{
           {user.get(), "PCU00001"}, {bob.get(), "PCB00001"}, {srv.get(), "SRV00001"}}) {
    EXPECT_EQ(TypesUntilMark(peer, id, peer), std::vector<std::string>{}) << id;
  }
  // A refused takeover must not touch the store: no account is marked online or offline by it.
  EXPECT_EQ(store_->Calls(), calls);
}

// A member in each form the reader takes, or refuses, under every rule the master applies to
// a user's link: the rule reads the member as the receiver does, so that a value the rule
// would refuse never reaches a receiver in another form.
TEST_F(RelayLinkTest, EveryRuleReadsAMemberInEveryFormAsItsReceiverDoes) {
  using Json = nlohmann::ordered_json;
  // The sender in every combination is alice's computer, so a rule passes only values that fit
  // this id and this account.
  const network::TRelayLinkInfo link{"PCU00001", "alice", "127.0.0.9"};
  struct Rule {
    const char* name;
    // Called twice for each form: once for the message that is altered and judged, and once for a
    // fresh receiver, which must not carry over anything from the first.
    std::function<std::unique_ptr<core::TMsgBase>()> make;  // a notice the rule passes
    const char* member;
    std::string good;  // passes the rule (plain text)
    std::string bad;   // refused by the rule when read; holds a byte that is not UTF-8 where it can
    bool text;         // a text member (else a number, which has no "Bytes" form of its own)
  };
  auto online = [] {
    auto m = std::make_unique<network::TPcOnlineMsg>();
    m->SetPcID("PCU00001");
    m->SetAccount("alice");
    return std::unique_ptr<core::TMsgBase>(std::move(m));
  };
  auto add_item = [] {
    auto m = std::make_unique<network::TNetworkBackupAddCloudMsg>();
    m->SetPcID("PCU00001");
    m->SetBackupPath("/home/a");
    m->SetAccount("alice");
    return std::unique_ptr<core::TMsgBase>(std::move(m));
  };
  auto advance = [] {
    auto m = std::make_unique<network::TAdvancePcConnMsg>();
    m->SetPcID("PCU00001");
    m->SetConnPcInfo("PCV00001", "laptop");
    return std::unique_ptr<core::TMsgBase>(std::move(m));
  };
  // Two of the bad values are split into two literals because a hex escape takes in every hex
  // digit after it: "\xe9b" would be read as one escape. "k\xe9y" needs no split, since y is not a
  // hex digit.
  const Rule rules[] = {
      {"sender id", online, "PcID", "PCU00001", "PCZ\xe9" "0001", true},
      {"account", online, "Account", "alice", "b\xe9" "b", true},
      {"owner key", add_item, "OwnerKey", "", "k\xe9y", true},
      {"vouched login", advance, "Account", "", "alice\xe9", true},
      {"copy's version", add_item, "ItemVersion", "0", "99", false},
  };
  // How the member goes: its plain form and its "Bytes" form (nullopt: left out).
  struct Form {
    const char* name;
    // Each form is a pair of functions of the rule, so one table of forms serves all rules.
    // Returning nullopt leaves that member out of the body altogether, which is not the same as
    // sending it empty.
    std::function<std::optional<std::string>(const Rule&)> plain, bytes;
    bool accepted;     // by the reader (and so by the relay's reading)
    // Only has a meaning where the form is accepted. A notice may be forwarded when both flags are
    // true, which among these forms holds for "plain, good" alone.
    bool reads_good;   // what is read then: the good value (else the bad one)
  };
  auto none = [](const Rule&) { return std::optional<std::string>(); };
  auto utf8 = [](const std::string& text) { return core::ListNameUtil::ToUtf8Form(text); };
  // Gives the plain text that goes with a value that isn't valid UTF-8: writing it as JSON puts
  // the replacement character in place of each bad byte. "b\xe9b" becomes a b, U+FFFD and a b, and
  // the true bytes travel in the "Bytes" member.
  auto replaced = [](const std::string& text) {
    return Json::parse(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)).get<std::string>();
  };
  // The second form is the well-formed way to send a bad value, so the reader takes it and the
  // rule has to refuse it. The last three are refused by the reader itself: a lone "Bytes" member,
  // two members that contradict each other, and a "Bytes" member for text that needed none.
  const Form forms[] = {
      {"plain, good", [](const Rule& r) { return std::optional(r.good); }, none, true, true},
      {"plain, bad", [&](const Rule& r) { return std::optional(r.text ? replaced(r.bad) : r.bad); },
       [&](const Rule& r) { return r.text ? std::optional(utf8(r.bad)) : std::nullopt; }, true, false},
      {"bytes only", none, [&](const Rule& r) { return std::optional(utf8(r.bad)); }, false, false},
      {"both disagreeing", [](const Rule& r) { return std::optional(r.good); },
       [&](const Rule& r) { return std::optional(utf8(r.bad)); }, false, false},
      {"bytes holding valid UTF-8", [](const Rule& r) { return std::optional(r.good); },
       [](const Rule& r) { return std::optional(std::string("alice")); }, false, false},
  };
  for (const Rule& rule : rules) {
    for (const Form& form : forms) {
      SCOPED_TRACE(std::string(rule.name) + ", " + form.name);
      std::unique_ptr<core::TMsgBase> msg = rule.make();
      Json body = Json::parse(msg->getMsgStr());
      // The member is removed first, so that what the message builder wrote can't stand in for a
      // form that leaves it out.
      body.erase(rule.member);
      if (auto plain = form.plain(rule)) body[rule.member] = *plain;
      if (auto bytes = form.bytes(rule)) body[std::string(rule.member) + "Bytes"] = *bytes;
      const std::string text = body.dump();
      core::TMsgInfo carried;
      carried.SetMsgInfo(msg->getMsgType(), text);
      const bool passes = form.accepted && form.reads_good;
      // The rule is asked on the altered text before the receiver reads the same text below. The
      // two answers together show that nothing is passed which the receiver would read as the bad
      // value.
      EXPECT_EQ(ServerRelayRules::MayForward(link, carried, nullptr), passes) << text;
      // What the receiver reads: nothing at all, or the value the rule judged.
      std::unique_ptr<core::TMsgBase> received = rule.make();
      // Must agree with the form before anything is read back; on a refused body there is no value
      // to compare.
      ASSERT_EQ(received->SetMsgStr(text), form.accepted) << text;
      if (!form.accepted) continue;
      const Json read = received->getMsgStr().empty() ? Json() : Json::parse(received->getMsgStr());
      const std::string expect = form.reads_good ? rule.good : rule.bad;
      if (rule.text) {
        // A bad text value is written out again with its "Bytes" member, and only that one holds
        // the original bytes; the plain member has the replacement character. A good value has no
        // such member, so it is taken from the plain one.
        const std::string got = read.contains(std::string(rule.member) + "Bytes")
                                    ? core::ListNameUtil::FromUtf8Form(read[std::string(rule.member) + "Bytes"])
                                    : read[rule.member].get<std::string>();
        EXPECT_EQ(got, expect);
      } else {
        EXPECT_EQ(read[rule.member], expect);
      }
    }
  }
}

// The master's own link carries its own key, which is pinned for no id.
TEST_F(RelayLinkTest, TheMastersOwnLinkTellsOfItsOwnKeyOnly) {
  const auto own = core::ComputerKey::EphemeralTls();
  // Replaces the key of this computer for the whole process, so it is put back at the end of the
  // test. Without it the test could not know which key counts as the master's own.
  core::ComputerKey::SetOwnTlsForTest(own);
  auto told = [](const std::string& key) {
    network::TPcNewServerIpMsg m;
    m.SetPcID("MASTER01");
    m.ServerKey = key;
    core::TMsgInfo carried;
    carried.SetMsg(m.getMsg());
    return carried;
  };
  const network::TRelayLinkInfo own_link{"MASTER01", kServerAccount, {}};
  EXPECT_TRUE(ServerRelayRules::MayForward(own_link, told(own->OwnKey())));
  // No pin exists to compare with on this link, so the key must be measured against the computer's
  // own. Any other key, here 64 times the letter b, is refused even though the link belongs to the
  // servers' account.
  EXPECT_FALSE(ServerRelayRules::MayForward(own_link, told(std::string(64, 'b'))));
  core::ComputerKey::SetOwnTlsForTest(nullptr);
}

// What a server does with a password change it receives: the stored form it keeps.
std::string KeptBy(FakeStore& store, const std::string& line) {
  // Clears the store's record of calls, so a caller that still needs earlier calls must read them
  // first.
  store.ClearCalls();
  auto change = Parse<TServerAccountChangePasswordMsg>(line);
  change->Update();
  std::vector<std::string> calls = store.Calls();
  const std::string prefix = "ChangePassword " + change->Account + " ";
  // Anything but exactly one password change for the account comes back in angle brackets with the
  // calls inside. Such a text is no stored form, so the caller's checks fail and show what
  // happened instead.
  if (calls.size() != 1 || calls[0].rfind(prefix, 0) != 0) return "<" + ::testing::PrintToString(calls) + ">";
  // What follows the prefix is the stored form. For alice the prefix "ChangePassword alice " is 21
  // characters long and the rest of the call is returned unchanged.
  return calls[0].substr(prefix.size());
}

// The path runs from the client to the master alone, where the typed password is hashed, and from
// there to each server. The two servers are played by KeptBy, which applies the line each link
// received to the same fake store, one after the other.
TEST_F(RelayLinkTest, AClientsPasswordChangeReachesEveryServerAsItsStoredForm) {
  auto alice = Linked(User("PCU00001", "alice"));
  auto bob = Linked(User("PCB00001", "bob"));
  auto srv1 = Linked(Server("SRV00001"));
  auto srv2 = Linked(Server("SRV00002"));
  const std::string old_form = PasswordHash::Hash("old");  // what a server had, say
  const std::string other_form = PasswordHash::Hash("other");

  struct Case {
    const char* name;
    // The last two are typed passwords that look like hashes. They must be hashed like any other
    // text; taken over as they are, they would let the password "other" log in.
    std::string typed;
  } cases[] = {
      {"ordinary", "new secret"},
      {"empty", ""},
      {"shaped like a stored form", other_form},
      {"shaped like an Argon2id string", other_form.substr(std::string(PasswordHash::kMark).size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These three must have nothing unread at this point, as Beat expects its own line next. Each
    // round leaves them so by reading them up to a mark. alice is not among them, since she sends
    // in every round.
    for (TcpSocket* quiet : {bob.get(), srv1.get(), srv2.get()}) Beat(quiet);
    network::TAccountChangePasswordMsg change;
    change.SetAccount("alice");
    change.SetPassword(c.typed);
    SendPc(alice.get(), "MASTER01", change);  // the client sends it to the master only
    std::vector<std::string> kept;
    for (TcpSocket* server : {srv1.get(), srv2.get()}) {
      const std::vector<std::string> lines = LinesUntilMark(alice.get(), "PCU00001", server);
      // Must stop the test if it fails, because the first line is used right after. More than one
      // line would mean that the change was handed on twice or that something else leaked through.
      ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
      ASSERT_EQ(Envelope(lines[0]).MsgType, "acs_cp");
      kept.push_back(KeptBy(*store_, lines[0]));
    }
    EXPECT_EQ(kept[0], kept[1]) << "both servers hold one stored form, hashed once on the master";
    EXPECT_TRUE(PasswordHash::IsStoredHash(kept[0])) << kept[0];
    EXPECT_TRUE(PasswordHash::Verify(kept[0], c.typed)) << "the new password works";
    EXPECT_FALSE(PasswordHash::Verify(kept[0], "old"));
    EXPECT_FALSE(PasswordHash::Verify(kept[0], "other")) << "the shape of a password is never read as a hash";
    // Neither the password as typed nor its hash reaches a client: alice hears the outcome.
    EXPECT_EQ(TypesUntilMark(alice.get(), "PCU00001", alice.get()), std::vector<std::string>{"acs_cpr"});
    EXPECT_EQ(TypesUntilMark(alice.get(), "PCU00001", bob.get()), std::vector<std::string>{});
  }

  // A server's change is already a stored form: passed on as it is, and kept as it is.
  network::TAccountChangePasswordMsg synced;
  synced.SetAccount("alice");
  synced.SetPassword(old_form);
  SendAll(srv1.get(), synced);
  const std::vector<std::string> lines = LinesUntilMark(srv1.get(), "SRV00001", srv2.get());
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  // Compared for equality and not merely verified: a form hashed a second time would also be a
  // stored form, but not this one, and alice's old password would stop working.
  EXPECT_EQ(KeptBy(*store_, lines[0]), old_form);
  EXPECT_EQ(TypesUntilMark(srv1.get(), "SRV00001", bob.get()), std::vector<std::string>{});
}

// The master answers a client's change only once it is in its state file, and hands it on
// to the servers only then; a change it could not save is undone and answered "Failed".
TEST_F(RelayLinkTest, APasswordChangeIsAnsweredAndHandedOnOnlyOnceSaved) {
  // The save is held open by the test so that the moment before it ends can be observed. Two
  // promises do this: one tells the test that the save has begun, and the other lets it finish.
  auto alice = Linked(User("PCU00001", "alice"));
  auto srv1 = Linked(Server("SRV00001"));
  auto srv2 = Linked(Server("SRV00002"));
  const std::string old_form = PasswordHash::Hash("old");
  // Makes the fake store hold on to changed passwords, so that ReadPassword at the end of each
  // case shows whether the change stayed or was undone.
  store_->KeepPasswords = true;
  struct Case {
    const char* name;
    bool saved;
    const char* result;
  } cases[] = {
      {"saved", true, "Completed"},
      {"the save failed", false, "Failed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the old password back before each case; otherwise the second would start with the one
    // the first had saved.
    store_->Put("alice", {old_form, 3, 0, 0, {}, 1000});
    std::promise<void> saving, release;
    // Runs on the server's side and blocks there until released. It refers to the promises and the
    // case by reference, so it is removed at the end of each round before they go away.
    store_->OnSave = [&] {
      saving.set_value();
      release.get_future().wait();
      return c.saved;
    };
    network::TAccountChangePasswordMsg change;
    change.SetAccount("alice");
    change.SetPassword("new secret");
    // A different id for each case, change-1 and change-2. The answer has to repeat it, which ties
    // the result to this request and not to an earlier one.
    change.ChangeID = "change-" + std::to_string(++n);
    SendPc(alice.get(), "MASTER01", change);
    // A limit on the wait, so that a master which answers without saving fails the test and
    // doesn't hang it. If the save has not begun by then, it is released in advance so that a late
    // one doesn't block.
    const bool saves = saving.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!saves) release.set_value();
    ASSERT_TRUE(saves) << "answered without a save";
    // While the save runs, neither the client nor a server has heard of the change.
    EXPECT_EQ(TypesUntilMark(srv2.get(), "SRV00002", alice.get()), std::vector<std::string>{});
    EXPECT_EQ(TypesUntilMark(srv2.get(), "SRV00002", srv1.get()), std::vector<std::string>{});
    release.set_value();

    // alice's mark follows her change on the same link, so by the time it returns the answer has
    // been sent, and exactly one is expected.
    const std::vector<std::string> answers = LinesUntilMark(alice.get(), "PCU00001", alice.get());
    ASSERT_EQ(answers.size(), 1u) << ::testing::PrintToString(answers);
    auto answer = Parse<network::TAccountChangePasswordResultMsg>(answers[0]);
    EXPECT_EQ(answer->getMsgType(), "acs_cpr");
    EXPECT_EQ(answer->Account, "alice");
    EXPECT_EQ(answer->ChangeID, change.ChangeID);
    EXPECT_EQ(answer->Result, c.result);
    // Looks through the whole line, so neither the typed password's member nor one for its stored
    // form may be present under any name containing that word.
    EXPECT_EQ(answers[0].find("Password"), std::string::npos) << answers[0];
    for (TcpSocket* server : {srv1.get(), srv2.get()}) {
      EXPECT_EQ(TypesUntilMark(alice.get(), "PCU00001", server),
                c.saved ? std::vector<std::string>{"acs_cp"} : std::vector<std::string>{});
    }
    const std::string kept = store_->ReadPassword("alice");
    EXPECT_EQ(PasswordHash::Verify(kept, "new secret"), c.saved) << kept;
    // Either the new password works or the old one does, as the answer said. After "Failed" the
    // store must be back at the old form, or alice would be locked out of an account she was told
    // had not changed.
    EXPECT_EQ(PasswordHash::Verify(kept, "old"), !c.saved) << "a change not saved is undone";
    store_->OnSave = nullptr;
  }
}

TEST_F(RelayLinkTest, NewLinkWithTheSameProofReplacesTheOldOneQuietly) {
  auto watcher = Linked(Server("SRV00009"));
  auto first = Linked(User("PCU00001", "alice"));
  auto server_first = Linked(Server("SRV00001"));

  // The first link is still open at this moment, so the master has to replace it while it handles
  // the new one, with no loss noticed beforehand.
  auto second = Linked(User("PCU00001", "alice"));
  auto server_second = Linked(Server("SRV00001"));
  EXPECT_EQ(Next(first.get()), "") << "the old link is closed";
  EXPECT_EQ(Next(server_first.get()), "");
  // Its end removed nothing: no "pst_Ofl" nor "as_rs", the account stays online.
  EXPECT_EQ(TypesUntilMark(second.get(), "PCU00001", watcher.get()), std::vector<std::string>{});
  EXPECT_EQ(TypesUntilMark(server_second.get(), "SRV00001", watcher.get()), std::vector<std::string>{});
  // The watcher, PCU00001 and SRV00001: a replacement takes the old link's place and is not
  // counted beside it.
  EXPECT_EQ(server_.getClientCount(), 3);
  // Each of alice's two links marks her online. An "off" between or after them would mean that the
  // end of the old link was treated as the account's last.
  EXPECT_EQ(store_->Calls(), (std::vector<std::string>{"SetAccountIsOnline alice on", "SetAccountIsOnline alice on"}));
}

// A server of the cloud tells every change of its storage folder to all, and tells a server
// that joins every account and item: only a computer's notices are held to a link's shares.
TEST_F(RelayLinkTest, OnlyAComputersNoticesAreHeldToALinksShares) {
  // Both shares are set to two, one for notices to all and one for notices to a single computer,
  // so four notices in a row are enough to tell a held link from a free one.
  server_.SetFanOutBounds(2, 0);
  server_.SetToOneBounds(2, 0);
  auto user = Linked(User("PCU00001", "alice"));
  auto srv = Linked(Server("SRV00001"));
  auto watcher = Linked(Server("SRV00009"));
  network::TFileChangeNotifyMsg change;
  change.SetPcID("SRV00001");
  network::TBackupItemBackConnMsg back;
  back.SetPcID("PCU00001");
  using V = std::vector<std::string>;
  for (int i = 0; i < 4; ++i) SendAll(srv.get(), change);
  // The list is in parentheses because the preprocessor doesn't treat braces as grouping and would
  // split the macro's arguments at the commas. All four arrive, twice the share.
  EXPECT_EQ(TypesUntilMark(srv.get(), "SRV00001", watcher.get()), (V{"nb_fcn", "nb_fcn", "nb_fcn", "nb_fcn"}));
  for (int i = 0; i < 4; ++i) SendPc(srv.get(), "SRV00009", change);
  EXPECT_EQ(TypesUntilMark(srv.get(), "SRV00001", watcher.get()), (V{"nb_fcn", "nb_fcn", "nb_fcn", "nb_fcn"}));
  for (int i = 0; i < 4; ++i) SendAll(user.get(), back);
  // Two of the four get through. The mark still arrives because it is sent to one computer and so
  // is counted against the other share, which these notices haven't touched.
  EXPECT_EQ(TypesUntilMark(user.get(), "PCU00001", watcher.get()), (V{"nb_bbc", "nb_bbc"}));
}

// The share toward one computer is the sender's: an account's computers, and a link that
// replaces another, spend one share; another account has its own.
TEST_F(RelayLinkTest, TheLinksOfOneAccountSpendOneShareTowardAComputer) {
  // Three notices for each sender toward one computer. alice's first computer uses two, so her
  // second gets one of its two through, and the replaced link none; bob still has all three of
  // his.
  server_.SetToOneBounds(3, 0);
  auto watcher = Linked(Server("SRV00009"));
  auto a1 = Linked(User("PCA00001", "alice"));
  auto a2 = Linked(User("PCA00002", "alice"));
  auto b1 = Linked(User("PCB00001", "bob"));
  // Sends |n| notices from |from| to the watcher and counts those that reach it; a notice to
  // all, which is not counted against this share, marks the end.
  auto reaching = [&](TcpSocket* from, const std::string& from_id, int n) {
    network::TBackupItemBackConnMsg back;
    back.SetPcID(from_id);
    for (int i = 0; i < n; ++i) SendPc(from, "SRV00009", back);
    SendAll(from, *Parse<network::TBackupItemBackConnBusyMsg>(Mark(from_id)));
    int count = 0;
    for (std::string line = Next(watcher.get()); line != Mark(from_id); line = Next(watcher.get())) {
      if (line.empty()) return -1;
      if (Envelope(line).MsgType == "nb_bbc") ++count;
    }
    return count;
  };
  EXPECT_EQ(reaching(a1.get(), "PCA00001", 2), 2);
  EXPECT_EQ(reaching(a2.get(), "PCA00002", 2), 1) << "the other computer of the account";
  EXPECT_EQ(reaching(b1.get(), "PCB00001", 2), 2) << "another account";
  // The link it replaces is still open and has used part of the share. Were the share kept for
  // each link, reconnecting would give a fresh one.
  auto a1_again = Linked(User("PCA00001", "alice"));
  EXPECT_EQ(server_.getClientCount(), 4) << "a replacement";
  EXPECT_EQ(reaching(a1_again.get(), "PCA00001", 1), 0) << "the link that replaced another";
  EXPECT_EQ(Logged("Relay: dropped notices from PCA00002 (account alice) to one computer"), 1u) << Log();
  // The drop on the renewed link is not logged again, because the account counts as the sender and
  // its first drop was already told under PCA00002.
  EXPECT_EQ(Logged("(account alice) to one computer"), 1u) << "once per sender\n" << Log();
  EXPECT_EQ(Logged("(account bob)"), 0u) << Log();
}

TEST_F(RelayLinkTest, DroppedLinksAreToldAndTheAccountGoesOfflineWithItsLastLink) {
  // The watcher is linked first so that it is there for every departure. Its notices are read one
  // by one, which also checks their order.
  auto watcher = Linked(Server("SRV00009"));
  auto a1 = Linked(User("PCA00001", "alice"));
  auto a2 = Linked(User("PCA00002", "alice"));
  auto srv = Linked(Server("SRV00001"));

  a1->Close();
  EXPECT_EQ(Parse<network::TPcOfflineMsg>(Next(watcher.get()))->PcID, "PCA00001");
  // The mark follows the offline notice; it must be in before the last link goes, or both
  // ends could read a table without alice.
  EXPECT_TRUE(Eventually([&] { return store_->Calls().size() == 3; })) << ::testing::PrintToString(store_->Calls());
  a2->Close();
  EXPECT_EQ(Parse<network::TPcOfflineMsg>(Next(watcher.get()))->PcID, "PCA00002");
  EXPECT_TRUE(Eventually([&] {
    return store_->Calls() == std::vector<std::string>{"SetAccountIsOnline alice on", "SetAccountIsOnline alice on",
                                                       "SetAccountIsOnline alice on", "SetAccountIsOnline alice off"};
  })) << ::testing::PrintToString(store_->Calls());

  srv->Close();
  // A server's departure is told twice, first as a computer gone offline and then as a server
  // removed. A user's departure above brings only the first.
  EXPECT_EQ(Parse<network::TPcOfflineMsg>(Next(watcher.get()))->PcID, "SRV00001");
  std::string removed = Next(watcher.get());
  EXPECT_EQ(Envelope(removed).MsgType, "as_rs");
  EXPECT_EQ(Parse<TAccountServerRemoveMsg>(removed)->PcID, "SRV00001");
  // The end of a server's link leaves the accounts alone, so the four calls from alice's links are
  // still all there are.
  EXPECT_EQ(store_->Calls().size(), 4u);
  EXPECT_EQ(server_.getClientCount(), 1);
}

// Each notice is sent once, and only afterwards are the three readers compared. The server is the
// sender throughout, so what is withheld depends on who receives it and not on who may send it.
TEST_F(RelayLinkTest, RestorableItemsReachOnlyTheirAccountAndAccountsAndFileChangesOnlyServers) {
  auto watcher = Linked(Server("SRV00009"));
  auto alice = Linked(User("PCA00001", "alice"));
  auto bob = Linked(User("PCB00001", "bob"));
  auto srv = Linked(Server("SRV00001"));

  auto item = [](const std::string& account) {
    network::TCloudBackupAddRestoreMsg m;
    m.SetPcID("SRV00001");
    m.SetAccount(account);
    return m.getMsg();
  };
  // One item of alice's and one without an account, both to all. The second reaches servers only:
  // with no account, it belongs to neither user.
  for (const char* account : {"alice", ""}) SendAll(srv.get(), *Parse<network::TCloudBackupAddRestoreMsg>(item(account)));
  // Names bob's computer directly for an item of alice's. The limit to the item's account holds
  // for a single target as well, so bob's list stays empty.
  SendPc(srv.get(), "PCB00001", *Parse<network::TCloudBackupAddRestoreMsg>(item("alice")));
  network::TFileChangeNotifyMsg change;
  change.SetPcID("SRV00001");
  SendAll(srv.get(), change);
  // Every account with its password hash, and every backup path of one.
  TAccountAddMsg account;
  account.SetAccount("alice");
  account.Password = "$argon2id$alice";
  SendAll(srv.get(), account);
  TAccountPathAddMsg path;
  path.SetAccount("alice");
  path.Path = "/home/a";
  // A path of alice's own account, sent to her own computer, is still withheld: her list below
  // holds the one restorable item and nothing else.
  SendPc(srv.get(), "PCA00001", path);

  using V = std::vector<std::string>;
  EXPECT_EQ(TypesUntilMark(srv.get(), "SRV00001", alice.get()), V{"nb_ari"});
  EXPECT_EQ(TypesUntilMark(srv.get(), "SRV00001", bob.get()), V{});
  // Two items, the file change and the account. The two notices sent to a single user don't
  // appear, as they were never addressed to this server.
  EXPECT_EQ(TypesUntilMark(srv.get(), "SRV00001", watcher.get()), (V{"nb_ari", "nb_ari", "nb_fcn", "acs_aa"}));
}

// A server reinstalled without its data folder (or its key file) comes back under its id
// with a new key: its proof of the id and link secret makes it the same server again; no
// other proof moves a pin, nor moves a computer that never proved the secret.
TEST_F(RelayLinkTest, AServerBackWithANewKeyIsTakenByItsProofAndNothingElseMovesAPin) {
  const auto user_key = core::ComputerKey::EphemeralTls();
  const auto new_key = core::ComputerKey::EphemeralTls();
  const auto stranger = core::ComputerKey::EphemeralTls();
  // Linking once pins the key the computer presented to its id. The link is then closed at once,
  // as only the pin is needed.
  Linked(Server("SRV00001"))->Close();  // met with the fakes' key
  Linked({"PCU00001", "alice", "alice", "", {}, user_key.get()})->Close();
  // The old links must be gone before the cases start, so that each is decided by its key and
  // proof and not by a link that still holds the id.
  ASSERT_TRUE(Eventually([&] { return server_.getClientCount() == 0; }));
  struct Case {
    const char* name;
    Caller caller;
    bool linked;
    // Checked after every case, the refused ones included, since a refusal that still moved the
    // pin would lock out the real computer. The pointers refer to contexts that outlive the loop.
    const platform::TlsContext* pinned;  // the id's key afterwards
  } cases[] = {
      {"the server's id, another key, the id without the link secret",
       {"SRV00001", kServerAccount, std::nullopt, "4711", "", stranger.get()}, false, stow::test::FakePeerTlsOf("SRV00001")},
      {"the server's id, another key, a login as a user",
       {"SRV00001", "alice", "alice", "", {}, stranger.get()}, false, stow::test::FakePeerTlsOf("SRV00001")},
      {"a user's computer's id, another key that proves the link secret",
       {"PCU00001", kServerAccount, std::nullopt, "4711", kLinkSecret, new_key.get()}, false, user_key.get()},
      {"the server's id, a new key that proves the id and link secret",
       {"SRV00001", kServerAccount, std::nullopt, "4711", kLinkSecret, new_key.get()}, true, new_key.get()},
  };
  std::vector<std::unique_ptr<TcpSocket>> kept;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dialogue d = RunDialogue(server_, c.caller);
    EXPECT_EQ(d.linked, c.linked) << d.said;
    EXPECT_EQ(network::PeerKeyUtil::ReadKey(c.caller.id), c.pinned->OwnKey());
    kept.push_back(std::move(d.peer));
  }
  // Exactly one such line for the whole table: the change is logged when the pin moves, and none
  // of the refused attempts may produce it.
  EXPECT_EQ(Logged("The key of computer SRV00001 changed from " +
                   network::PeerKeyUtil::ShowKey(stow::test::FakePeerTlsOf("SRV00001")->OwnKey()) + " to " +
                   network::PeerKeyUtil::ShowKey(new_key->OwnKey())),
            1u);
}

// A client that logged in at another server is linked by the master over a connection on
// which it proved nothing: that server's "ap_" vouches for the login.
TEST_F(RelayLinkTest, LoginVouchedByAnotherServerBindsOneLinkWithTheKeyItSaw) {
  network::MyServer = &server_;  // the master's "ap_" reads it
  // Plays the notice as it would arrive from SRV00002: Update carries it out on the master and
  // leaves a vouch for the computer, the account and the key. The second argument of
  // SetAccountInfo is that key.
  auto vouch = [](const std::string& pc, const std::string& account, const std::string& key) {
    TServerAdvancePcConnMsg ap;
    ap.SetPcID("SRV00002");
    ap.SetConnPcInfo(pc, "laptop");
    ap.SetAccountInfo(account, key);
    ap.Update();
  };
  // The server saw each login with the key of the computer it names (each computer has a key
  // of its own), from 127.0.0.7.
  const std::string seen = stow::test::FakePeerTls()->OwnKey();
  const auto another = core::ComputerKey::EphemeralTls();
  struct Case {
    const char* name;
    // With nullptr the case depends on what an earlier one left. The second case uses this to show
    // that a vouch is spent by the link it binds: the same computer, account and key are refused
    // the next time.
    const char* vouched_account;  // nullptr: no new vouch
    Caller caller;
    const char* from_ip;
    const char* bound;  // nullptr: refused
  } cases[] = {
      {"vouched, with the key the server saw", "alice", {"PCV00001", "alice", std::nullopt, ""}, "127.0.0.7", "alice"},
      {"the same vouch again", nullptr, {"PCV00001", "alice", std::nullopt, ""}, "127.0.0.7", nullptr},
      {"vouched, from the address the server saw with another key", "alice",
       {"PCV00002", "alice", std::nullopt, "", {}, another.get()}, "127.0.0.7", nullptr},
      {"vouched for another account", "alice", {"PCV00003", "bob", std::nullopt, ""}, "127.0.0.7", nullptr},
      {"another computer's vouch", "alice", {"PCV00004", "alice", std::nullopt, ""}, "127.0.0.7", nullptr},
      {"vouched, with the key the server saw from another address", "alice",
       {"PCV00006", "alice", std::nullopt, ""}, "127.0.0.8", "alice"},
  };
  std::vector<std::unique_ptr<TcpSocket>> kept;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_->ClearCalls();
    if (c.vouched_account) {
      // The fifth case vouches for a neighbour of the caller.
      std::string pc = c.caller.id == std::string("PCV00004") ? "PCV00005" : c.caller.id;
      // The key is the caller's own even where the vouch names its neighbour, so PCV00004 is
      // refused for its id alone.
      vouch(pc, c.vouched_account, stow::test::FakePeerTlsOf(c.caller.id)->OwnKey());
    }
    Dialogue d = RunDialogue(server_, c.caller, c.from_ip);
    EXPECT_EQ(d.linked, c.bound != nullptr);
    if (c.bound) {
      EXPECT_EQ(server_.ReadLinkAccount(c.caller.id), c.bound);
      std::string line = Next(d.peer.get());
      EXPECT_EQ(Envelope(line).MsgType, "acs_ai");
      // The link is bound to alice as fully as one with a login: it is sent her copy count of 3,
      // and she is marked online.
      EXPECT_EQ(Parse<network::TAccountInfoMsg>(line)->CopyCount, 3);
      EXPECT_EQ(store_->Calls(), std::vector<std::string>{"SetAccountIsOnline alice on"}) << "shown online";
    } else {
      EXPECT_NE(Log().find("refused the link of " + c.caller.id + ": no login on it"), std::string::npos) << Log();
      EXPECT_EQ(store_->Calls(), std::vector<std::string>{});
    }
    kept.push_back(std::move(d.peer));
  }
  // PCV00001 is still listed although its second attempt was refused: the failed attempt left the
  // first link in place. The ids of the other refused callers don't appear.
  EXPECT_EQ(server_.LinkedPcIDs(), (std::vector<std::string>{"PCV00001", "PCV00006"}));
  // Nobody vouches for the servers' account: that one proves itself.
  LinkVouchUtil::Add("SRV00003", kServerAccount, seen);
  // A vouch with matching values is put in directly and still can't be taken, so the servers'
  // account can't be bound this way whatever a notice says.
  EXPECT_FALSE(LinkVouchUtil::Take("SRV00003", kServerAccount, seen));
  network::MyServer = nullptr;
}

}  // namespace
}  // namespace stow::server
