// A server's end of the relay: how it links to its master and what each notice does when
// it arrives.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/password_suffix.h"
#include "core/security_proof.h"
#include "network/proven_keys.h"
#include "network/contact_dialogues.h"
#include "network/peer_model.h"
#include "network/relay_client.h"
#include "network/relay_msgs.h"
#include "server/account_fixture.h"
#include "server/account_signup.h"
#include "server/password_hash.h"
#include "server/relay_server_fixture.h"
#include "server/server_msgs.h"
#include "server/server_steps.h"
#include "server/file_notify.h"
#include "storage/cloud_file_handler.h"
#include "storage/cloud_ops.h"
#include "storage/cloud_registry.h"

namespace stow::server {
namespace {

using namespace relay_test;

// Runs a real relay client against a scripted master on the other end of a socket and checks how a
// server reacts to relay notices. Link() plays the master's half of the handshake and leaves its
// socket in master_; Linked() also reads off the announcements that follow. A test then feeds
// envelopes straight to the server's handlers with Receive() and looks at three outputs: Sent()
// for lines that reached the master, Hooks() for storage actions, and store_->Calls() for account
// changes. Sent() reads from master_, so a link must be made before it is called.
class RelayMsgsTest : public ServerRelayTest {
 protected:
  void SetUp() override {
    ServerRelayTest::SetUp();
    store_->Put("alice", {"$argon2id$alice", 3, 10, 20, {"/home/a"}});
    store_->Put("bob", {"$argon2id$bob", 1, 0, 5, {"/home/b"}});
    // The registry is created before the folder and the items are entered in it, and TearDown
    // frees it again.
    storage::CreateMyCloudInfo();
    std::filesystem::create_directories(folder_);
    storage::TCloudPathAddInfo(folder_).Update();
    // One item per account: /home/a is on alice's path list and /home/b on bob's, both owned by
    // OWNERAAA. Tests rely on this pairing to tell whose items were announced.
    for (const char* path : {"/home/a", "/home/b"}) {
      storage::TCloudBackupPathAddInfo item(folder_);
      item.SetBackupPath(path, "OWNERAAA");
      // The 300 comes back as FileSize in the item notices that a newly announced server is sent.
      item.SetSpaceInfo(2, 300);
      item.Update();
      // An item whose copy is not on disk is not offered for restoring, so the directory has to
      // exist for the online tests to see these two.
      std::filesystem::create_directories(Stored("OWNERAAA", path));
    }
    // The hooks record a line of text instead of touching the registry, so a notice about an item
    // leaves the registry as it was unless a test installs its own CloudAddBackup. They capture
    // this, which is why TearDown takes them out again.
    network::RelayMsgHooks hooks;
    hooks.CloudAddBackup = [this](const network::TCloudAddBackupParams& p) {
      Hook("CloudAddBackup " + p.CloudPath + " " + p.OwnerID + " " + p.BackupPath + " [" + p.Account + "]");
    };
    hooks.CloudRemoveBackup = [this](const std::string& cloud, const std::string& owner, const std::string& path) {
      Hook("CloudRemoveBackup " + cloud + " " + owner + " " + path);
    };
    hooks.RestoreItemAddNetwork = [this](const network::TRestoreAddParams& p) {
      Hook("RestoreItemAddNetwork " + p.DesItemID + " " + p.BackupPath);
    };
    network::SetRelayMsgHooks(hooks);
    SetCloudServerBackupAllHook([this](const std::string& account) { Hook("CloudServerBackupAll [" + account + "]"); });
    SetCloudCopyResumeHook([this] { Hook("CloudServerBackupWaiting"); });
    SetCloudItemCopyHook([this](const std::string& account, const std::string& owner, const std::string& path) {
      Hook("CloudServerCopyItem [" + account + "] " + owner + " " + path);
    });
  }
  std::string Stored(const std::string& owner, const std::string& path) const {
    return storage::MyCloudInfoReadUtil::ReadCloudFilePath(folder_, owner, path);
  }
  void TearDown() override {
    // By now the test body's locals are gone, and MyServer may still point at a TMyServer that was
    // one of them. Both globals are cleared before the link is dropped and the hooks are removed.
    network::MyClient = nullptr;
    network::MyServer = nullptr;
    client_.ClientLostConn();
    SetCloudServerBackupAllHook(nullptr);
    SetCloudCopyResumeHook(nullptr);
    SetCloudItemCopyHook(nullptr);
    network::SetRelayMsgHooks({});
    storage::FreeMyCloudInfo();
    ServerRelayTest::TearDown();
  }

  // Links client_ to a scripted master; |challenge|: the "SecurityIDResult" it gives after
  // challenging, "proof" for "OK" with its proof of the same id and link secret, "none" for
  // no challenge. Returns what the client said.
  std::string Link(const std::string& challenge, bool& linked) {
    // The type is written with its namespace because inside this class the plain name Link means
    // the method.
    relay_test::Link link = relay_test::Link::Tls(true);
    // ConnectServer goes through the whole dialogue before it returns, so it runs on a thread of
    // its own while this one plays the master. The lambda owns its end of the socket and closes it
    // when linking fails, so that the master's end does not wait for more lines.
    auto result = std::async(std::launch::async, [this, s = std::move(link.ours)]() mutable {
      bool ok = client_.ConnectServer(s);
      if (!ok && s) s->Close();
      return ok;
    });
    TcpSocket* m = link.peer.get();
    std::string said;
    // Adds what the client said to the transcript. For SecurityID and ServerLinkProof just the
    // type is kept, since their values depend on the fresh challenge and the connection and could
    // not be written into a fixed expectation.
    auto read = [&] {
      std::string line = Next(m);
      core::TMsgInfo info = Envelope(line);
      said += info.MsgType == "SecurityID" || info.MsgType == "ServerLinkProof" ? info.MsgType + " "
                                                                               : info.MsgType + "=" + info.MsgStr + " ";
      return line;
    };
    // The handshake goes in steps of one line from the master and two from the client. After
    // IsServer come IsConnectToServer=0 and PcID_Check=OWNPC001; after IsExistClient come
    // PcID_Enter=OWNPC001 and Account_Enter=Zq1014_Server. A read too many or too few here would
    // put both sides out of step.
    SendLine(m, core::MsgUtil::getMsg("IsServer", "-1"));
    read();
    read();
    SendLine(m, core::MsgUtil::getMsg("IsExistClient", "0"));
    read();
    read();
    if (challenge != "none") {
      // The same binding and number go into the challenge, the check of the reply, the result text
      // and the check of the second answer. Using another value in one of these places would make
      // the proofs disagree.
      const std::string binding = core::SecurityProof::ConnectionBinding(*m, false);
      const std::string number = core::SecurityProof::NewProofChallenge(safe_.getCloudID(), binding);
      SendValue(m, "RandomNumStr", number);
      std::string reply = read();
      // The answer proves this server's security id for that very challenge on this
      // connection, and asks to prove its link secret next.
      core::SecurityProof::TReplyCheck check =
          core::SecurityProof::CheckReply(Envelope(reply).MsgStr, number, safe_.getCloudID(), binding, kLinkSecret);
      EXPECT_EQ(check.Result, "OK");
      EXPECT_TRUE(check.IsServerRound);
      // A plain text such as "OK" or "NotMatch" is sent as it stands, while "proof" is replaced by
      // a result text computed from the checked reply. This is how a master that merely claims
      // success is told from one that can prove it.
      SendValue(m, "SecurityIDResult",
                challenge == "proof"
                    ? core::SecurityProof::ResultText(check, number, safe_.getCloudID(), binding, kLinkSecret)
                    : challenge);
      // The client sends its ServerLinkProof just in this case, after accepting the master's
      // proof. The confirmation derived from that answer is what the master sends back to end the
      // exchange.
      if (challenge == "proof") {
        const std::string answer = Envelope(read()).MsgStr;
        const std::string confirmation = core::SecurityProof::CheckServerAnswer(answer, number, binding, kLinkSecret);
        EXPECT_FALSE(confirmation.empty()) << "the link secret proven for that very challenge on this connection";
        SendValue(m, "ServerLinkProofResult", confirmation);
      }
    }
    // "none" gets the server information too, which shows that a client that was not challenged
    // refuses the link even when the rest of the dialogue looks complete.
    if (challenge == "none" || challenge == "proof") {
      network::TServerInfoMsg info;
      info.SetServerPcID("MASTER01");
      SendLine(m, info.getMsg());
    }
    // Waits for the client's thread, so the outcome is settled before the master's end moves to
    // master_. That move replaces the socket of an earlier Link(), and later reads by Sent() use
    // the new one.
    linked = result.get();
    master_ = std::move(link.peer);
    return said;
  }

  // Links and reads the three announcements.
  void Linked() {
    // The three lines read here are the pst_ol, as_as and pst_as announcements. Left unread, they
    // would turn up in the test's first Sent(). A failed ASSERT returns from this helper alone and
    // the test body goes on.
    bool linked = false;
    Link("proof", linked);
    ASSERT_TRUE(linked);
    for (int i = 0; i < 3; ++i) Next(master_.get());
  }

  // "to <id> <type>" or "all <type>" for every line the master gets before a marker.
  std::vector<std::string> Sent() {
    // The heartbeat to MARK0001 goes out behind whatever was sent before, so reading up to it
    // yields those lines without a timeout. It also makes an empty result meaningful: the marker
    // arrived and nothing came ahead of it.
    client_.SendMsgToPc("MARK0001", std::make_unique<network::TPcHeartBeatMsg>());
    std::vector<std::string> out;
    last_.clear();
    for (std::string line = Next(master_.get()); !line.empty(); line = Next(master_.get())) {
      auto wrapper = Parse<network::TSendClientMsg>(line);
      if (wrapper->TargetPcID == "MARK0001") return out;
      core::TMsgInfo carried = Envelope(wrapper->SendMsgStr);
      // The entry in the returned list and the carried text in last_ have the same index, so a
      // test can check types first and then parse last_[i]. If the link ends before the marker,
      // "<closed>" is added to the list alone, which makes it one longer than last_.
      out.push_back((Envelope(line).MsgType == "SendClientMsg_SendAll" ? "all " : "to " + wrapper->TargetPcID + " ") +
                    carried.MsgType);
      last_.push_back(wrapper->SendMsgStr);
    }
    out.push_back("<closed>");
    return out;
  }

  void Receive(const core::TMsgBase& msg) { ReceiveLine(msg.getMsg()); }
  // Hands the envelope to the handlers registered for client_ without passing it through the
  // socket. The answers still go out over the link, where Sent() finds them.
  void ReceiveLine(const std::string& envelope) {
    core::TMsgFactoryList list;
    AddServerClientMsgFactories(list, &client_);
    list.DispatchMsg(envelope);
  }

  // The lock lets a hook be called from a thread other than the test's while Hooks() is reading.
  void Hook(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    hooks_.push_back(text);
  }
  // Swapping empties the record, so a call returns what happened since the previous one. A test
  // that skips a call finds the older entries in its next expectation.
  std::vector<std::string> Hooks() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    out.swap(hooks_);
    return out;
  }

  OwnPc own_;
  std::string folder_ = dir_.Sub("store");
  network::TMyClient client_;
  std::unique_ptr<TcpSocket> master_;
  std::vector<std::string> last_;  // the carried texts of the last Sent()
  std::mutex mu_;
  std::vector<std::string> hooks_;
};

// Just the "proof" row ends in a link. With "none" the transcript stops at Account_Enter, and with
// "OK" or "NotMatch" it stops at SecurityID: the client has answered the challenge but does not go
// on to prove its link secret to a master that has not proved itself.
TEST_F(RelayMsgsTest, ServerLinksAsTheServersAccountAndAnswersAChallenge) {
  struct Case {
    const char* challenge;
    bool linked;
    const char* said;
  } cases[] = {
      {"none", false, "IsConnectToServer=0 PcID_Check=OWNPC001 PcID_Enter=OWNPC001 Account_Enter=Zq1014_Server "},
      {"proof", true,
       "IsConnectToServer=0 PcID_Check=OWNPC001 PcID_Enter=OWNPC001 Account_Enter=Zq1014_Server SecurityID "
       "ServerLinkProof "},
      {"OK", false,
       "IsConnectToServer=0 PcID_Check=OWNPC001 PcID_Enter=OWNPC001 Account_Enter=Zq1014_Server SecurityID "},
      {"NotMatch", false,
       "IsConnectToServer=0 PcID_Check=OWNPC001 PcID_Enter=OWNPC001 Account_Enter=Zq1014_Server SecurityID "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.challenge);
    bool linked = false;
    EXPECT_EQ(Link(c.challenge, linked), c.said);
    EXPECT_EQ(linked, c.linked);
    EXPECT_EQ(client_.getIsConnServer(), c.linked);
    // The rows share client_, so the link of one row is dropped before the next one dials.
    client_.ClientLostConn();
  }
}

// A server that links tells every linked computer, clients included, that it is online:
// a client that saw it go offline sees it back.
TEST_F(RelayMsgsTest, LinkedServerAnnouncesItselfToAll) {
  // Link() is used directly because Linked() would read away the very announcements this test
  // examines.
  bool linked = false;
  Link("proof", linked);
  ASSERT_TRUE(linked);
  std::vector<std::string> lines;
  for (int i = 0; i < 3; ++i) lines.push_back(Next(master_.get()));
  // An announcement is an envelope around another one: the outer type says it goes to all, and
  // SendMsgStr holds the inner notice that the receiving computers get.
  auto carried = [&](int i) { return Parse<network::TSendClientMsg>(lines[i])->SendMsgStr; };
  for (const std::string& line : lines) EXPECT_EQ(Envelope(line).MsgType, "SendClientMsg_SendAll");
  auto online = Parse<network::TPcOnlineMsg>(carried(0));
  EXPECT_EQ(Envelope(carried(0)).MsgType, "pst_ol");
  EXPECT_EQ(online->PcID + " " + online->PcName + " " + online->LanIp + ":" + online->LanPort + " [" + online->Account + "]",
            "OWNPC001 own-name 127.0.0.5:8383 []");
  auto add = Parse<TAccountServerAddMsg>(carried(1));
  EXPECT_EQ(Envelope(carried(1)).MsgType, "as_as");
  EXPECT_EQ(add->PcID + " " + add->PcName + " " + add->Ip, "OWNPC001 own-name 127.0.0.5");
  EXPECT_FALSE(add->IsServer);
  EXPECT_GT(add->AvailableSpace, 0) << "the free space of the first storage folder's disk";
  auto ip = Parse<network::TPcNewServerIpMsg>(carried(2));
  EXPECT_EQ(Envelope(carried(2)).MsgType, "pst_as");
  EXPECT_EQ(ip->PcID + " " + ip->ServerIp, "OWNPC001 127.0.0.5");

  // The watcher's notices go to all while linked, and nowhere after.
  client_.FileChangeHandle("changed: x");
  EXPECT_EQ(Sent(), std::vector<std::string>{"all nb_fcn"});
  EXPECT_EQ(Parse<network::TFileChangeNotifyMsg>(last_[0])->FileChangeStr, "changed: x");
}

TEST_F(RelayMsgsTest, StorageFolderChangesGoToTheOtherServersNotToTheDailyLog) {
  Linked();
  // Code that sends through the global client reaches the scripted master from here on.
  network::MyClient = &client_;
  StartCloudPathWatcher();
  // Waits at most 100 x 50 ms, about five seconds, for the watcher to report that it is set. A
  // file written before that moment could go unnoticed.
  for (int i = 0; i < 100 && !(FrmFileNotify() && FrmFileNotify()->ReadIsSetNotify()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  test::WriteFile(folder_ + "/stored-by-a-client.bin", "data");
  std::vector<std::string> sent;
  // The change is reported some time after the write, so the link is polled. One Sent() collects
  // what has arrived so far; matching texts are copied to sent because the next call clears last_.
  // The second bound on k covers the "<closed>" entry, which has no text in last_.
  for (int i = 0; i < 100 && sent.empty(); ++i) {
    const std::vector<std::string> types = Sent();
    for (size_t k = 0; k < types.size() && k < last_.size(); ++k)
      if (types[k] == "all nb_fcn") sent.push_back(last_[k]);
    if (sent.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Stopped ahead of the assertions, since a failing ASSERT would leave the test with the watcher
  // still running.
  StopCloudPathWatcher();
  ASSERT_FALSE(sent.empty()) << "the change reached no server";
  EXPECT_NE(Parse<network::TFileChangeNotifyMsg>(sent[0])->FileChangeStr.find("stored-by-a-client.bin"), std::string::npos);
  EXPECT_EQ(Log().find("stored-by-a-client.bin"), std::string::npos) << Log();
}

TEST_F(RelayMsgsTest, ServerAnnouncementsFillTheListAndGetEverythingBack) {
  Linked();
  // Generic because the announcement and its reply are two types with the same fields, and the
  // test sends both with equal contents.
  auto announce = [](auto msg) {
    msg->SetPcID("SRV00002");
    msg->PcName = "second";
    msg->Ip = "127.0.0.22";
    msg->IsServer = true;
    msg->AvailableSpace = 7;
    return msg;
  };
  // Six lines: an account and its path for alice, the same pair for bob, then one line for each of
  // the two registered items. After the leading as_asb they sit at last_[1] to last_[6], so
  // last_[5] is the item /home/a.
  const std::vector<std::string> everything{"to SRV00002 acs_aa",  "to SRV00002 acs_aap", "to SRV00002 acs_aa",
                                            "to SRV00002 acs_aap", "to SRV00002 nb_abi",  "to SRV00002 nb_abi"};

  Receive(*announce(std::make_unique<TAccountServerAddMsg>()));
  std::vector<std::string> expected{"to SRV00002 as_asb"};
  expected.insert(expected.end(), everything.begin(), everything.end());
  EXPECT_EQ(Sent(), expected);
  auto back = Parse<TAccountServerAddBackMsg>(last_[0]);
  EXPECT_EQ(back->PcID + " " + back->PcName + " " + back->Ip, "OWNPC001 own-name 127.0.0.5");
  auto account = Parse<TAccountAddMsg>(last_[1]);
  EXPECT_EQ(account->Account + " " + account->Password + " " + std::to_string(account->CopyCount) + " " +
                std::to_string(account->UsedSpace) + " " + std::to_string(account->TotalSpace),
            "alice $argon2id$alice 3 10 20");
  auto path = Parse<TAccountPathAddMsg>(last_[2]);
  EXPECT_EQ(path->Account + " " + path->Path, "alice /home/a");
  auto item = Parse<network::TNetworkBackupAddCloudMsg>(last_[5]);
  EXPECT_EQ(item->PcID + " " + item->BackupPath + " [" + item->CloudPath + "] [" + item->Account + "] " +
                std::to_string(item->FileSize),
            "OWNERAAA /home/a [] [] 300");

  // The reply brings the same six lines but no as_asb in return. If a reply were answered with
  // another reply, two servers would go on answering each other.
  Receive(*announce(std::make_unique<TAccountServerAddBackMsg>()));
  EXPECT_EQ(Sent(), everything);

  ReceiveLine(core::MsgUtil::getMsg("as_rs", R"({"PcID":"SRV00002"})"));
  EXPECT_EQ(Sent(), std::vector<std::string>{});
  // The announcement and the reply both enter the server in the store, hence two equal AddServer
  // calls. The store's text shows IsServer = true as "master".
  EXPECT_EQ(store_->Calls(), (std::vector<std::string>{"AddServer SRV00002 second 127.0.0.22 master space",
                                                       "AddServer SRV00002 second 127.0.0.22 master space",
                                                       "RemoveServer SRV00002"}));
}

TEST_F(RelayMsgsTest, AccountNoticesChangeTheStoreWithPasswordsHashed) {
  Linked();
  auto add = [](const std::string& account, const std::string& password) {
    auto m = std::make_unique<TAccountAddMsg>();
    m->SetAccount(account);
    m->Password = password;
    m->CopyCount = 4;
    m->UsedSpace = 100;
    m->TotalSpace = 200;
    return m;
  };
  const std::string hash = PasswordHash::Hash("kept");
  // A password that is already a hash is stored unchanged, as the expected AddAccount text shows.
  // Hashing it a second time would leave a value the account's real password no longer matches.
  Receive(*add("carol", hash));
  Receive(*add(kServerAccount, hash));  // the servers' account is no account
  Receive(*add("", hash));
  auto path = std::make_unique<TAccountPathAddMsg>();
  path->SetAccount("carol");
  path->Path = "/home/c";
  Receive(*path);
  network::TAccountSetCopyAccountMsg copy;
  copy.SetAccount("carol");
  copy.SetCopyCount(5);
  Receive(copy);
  network::TAccountInfoMsg info;  // for clients only
  info.SetCopyCount(9);
  Receive(info);
  // Five of the seven notices name an account the server could act on, but the one for clients
  // changes nothing. The path notice makes two calls, since a new path also changes the used
  // space, while adding the account or setting its copy count makes one.
  EXPECT_EQ(store_->Calls(), (std::vector<std::string>{"AddAccount carol " + hash + " 4 100 200",
                                                       "AddAccountPath carol /home/c", "RefreshUsedSpace carol",
                                                       "SetAccoutCopy carol 5"}));
  EXPECT_EQ(Sent(), std::vector<std::string>{});

  // A password in the clear is hashed before it is kept.
  store_->ClearCalls();
  Receive(*add("dave", "plain"));
  network::TAccountChangePasswordMsg change;
  change.SetAccount("carol");
  change.SetPassword("new secret");
  Receive(change);
  auto calls = store_->Calls();
  // Stops here when a call is absent, as the next lines index the list and cut at fixed lengths.
  ASSERT_EQ(calls.size(), 2u);
  // The recorded text is "AddAccount dave <hash> 4 100 200". Removing the prefix and cutting at
  // the next space leaves the hash; in the ChangePassword text it runs to the end. The hash is not
  // known beforehand, so it is checked with Verify.
  std::string added = calls[0].substr(std::string("AddAccount dave ").size());
  added = added.substr(0, added.find(' '));
  std::string changed = calls[1].substr(std::string("ChangePassword carol ").size());
  EXPECT_TRUE(PasswordHash::Verify(added, "plain")) << added;
  EXPECT_TRUE(PasswordHash::Verify(changed, "new secret")) << changed;
}

// The time a password was set travels with it; a line of an older server without it reads
// as the oldest, and an older master's change without one is a change made now.
TEST_F(RelayMsgsTest, PasswordTimesTravelWithTheAccountNotices) {
  Linked();
  const std::string hash = PasswordHash::Hash("kept");
  // Alice is stored anew with the password time 5000 and without paths. The missing paths matter
  // at the end of the test: a path notice also carries the account's name and would be picked up
  // by the loop there, reading as time 0.
  store_->Put("alice", {hash, 3, 10, 20, {}, 5000});
  auto add = std::make_unique<TAccountAddMsg>();
  add->SetAccount("carol");
  add->Password = hash;
  add->PasswordTime = 1234;
  Receive(*add);
  // The same line as an older server writes it.
  nlohmann::json old_line = nlohmann::json::parse(add->getMsgStr());
  // Without this check a renamed field would make the erase do nothing, and the line would no
  // longer stand for an older server's.
  ASSERT_TRUE(old_line.contains("PasswordTime"));
  old_line.erase("PasswordTime");
  ReceiveLine(core::MsgUtil::getMsg("acs_aa", old_line.dump()));
  EXPECT_EQ(store_->AddedTimes(), (std::vector<int64_t>{1234, 0}));

  network::TAccountChangePasswordMsg change;
  change.SetAccount("alice");
  change.SetPassword(hash);
  // A given time is handed on as it is, even though 777 is earlier than the stored 5000. With 0
  // the handler puts in a time of its own, which has to be later than 5000.
  change.PasswordTime = 777;
  Receive(change);
  change.PasswordTime = 0;
  Receive(change);
  const std::vector<int64_t> times = store_->PasswordTimes();
  ASSERT_EQ(times.size(), 2u);
  EXPECT_EQ(times[0], 777);
  EXPECT_GT(times[1], 5000) << "later than the stored password's";

  // Every account goes to a server that announces itself with the time of its password.
  Sent();
  auto announce = std::make_unique<TAccountServerAddBackMsg>();
  announce->SetPcID("SRV00002");
  Receive(*announce);
  Sent();
  bool found = false;
  for (const std::string& carried : last_) {
    auto msg = Parse<TAccountAddMsg>(carried);
    if (msg->Account != "alice") continue;
    found = true;
    EXPECT_EQ(msg->PasswordTime, 5000);
  }
  EXPECT_TRUE(found);
}

// Copies that an earlier run left waiting go when a server's row or storage folder arrives,
// also at a server that is no longer the master (it holds the data they copy).
TEST_F(RelayMsgsTest, AServerBackRunsTheCopiesLeftWaitingMasterOrNot) {
  Linked();
  // Not yet in MyServer, so the first round runs as a server that is not the master. The folder
  // notice and the row each start the waiting copies once, which gives two entries.
  network::TMyServer master;
  network::TCloudPathAddMsg folder;
  folder.SetPcID("SRV00002");
  folder.SetCloudPath("/srv");
  auto row = std::make_unique<TAccountServerAddBackMsg>();
  row->SetPcID("SRV00002");
  Receive(folder);
  Receive(*row);
  EXPECT_EQ(Hooks(), std::vector<std::string>(2, "CloudServerBackupWaiting")) << "not the master";
  network::MyServer = &master;
  master.BeServer();
  Receive(folder);
  Receive(*row);
  // The master's round adds a server's first announcement to the folder and the row, hence three
  // entries instead of two.
  auto first = std::make_unique<TAccountServerAddMsg>();
  first->SetPcID("SRV00003");
  Receive(*first);
  EXPECT_EQ(Hooks(), std::vector<std::string>(3, "CloudServerBackupWaiting")) << "the master";
}

TEST_F(RelayMsgsTest, StoredItemNoticesKeepRegistryAndAccountPathsAndStartReplicationOnTheMaster) {
  Linked();
  network::TMyServer master;
  auto item = [](const std::string& account) {
    auto m = std::make_unique<network::TNetworkBackupAddCloudMsg>();
    m->SetPcID("OWNERAAA");
    // The hook's text shows folder_ instead of this path: the receiving server files the item in
    // its own storage folder, whatever folder the notice names.
    m->SetCloudPath("/named/elsewhere");
    m->SetBackupPath("/home/c");
    m->SetAccount(account);
    return m;
  };
  Receive(*item("alice"));  // no master here
  network::MyServer = &master;
  master.BeServer();
  Receive(*item("alice"));
  // Without an account the item is still registered and replication still starts on the master,
  // but there is no account to give the path to. So three notices lead to just two AddAccountPath
  // calls.
  Receive(*item(""));
  // The account goes on with the registered item, so that its "nb_ari" reaches the
  // account's computers.
  EXPECT_EQ(Hooks(), (std::vector<std::string>{"CloudAddBackup " + folder_ + " OWNERAAA /home/c [alice]",
                                               "CloudAddBackup " + folder_ + " OWNERAAA /home/c [alice]",
                                               "CloudServerBackupAll [alice]",
                                               "CloudAddBackup " + folder_ + " OWNERAAA /home/c []",
                                               "CloudServerBackupAll []"}));

  network::TNetworkBackupRemoveCloudMsg remove;
  remove.SetPcID("OWNERAAA");
  remove.SetBackupPath("/home/a");
  remove.SetAccount("alice");
  // Removal takes the path from the account and refreshes the used space, but does not start
  // replication although this server is the master now.
  Receive(remove);
  EXPECT_EQ(Hooks(), std::vector<std::string>{"CloudRemoveBackup " + folder_ + " OWNERAAA /home/a"});
  // Each change of the account's items sets its used space anew.
  EXPECT_EQ(store_->Calls(),
            (std::vector<std::string>{"AddAccountPath alice /home/c", "RefreshUsedSpace alice",
                                      "AddAccountPath alice /home/c", "RefreshUsedSpace alice",
                                      "RemoveAccountPath alice /home/a", "RefreshUsedSpace alice"}));

  // A server keeps restorable items of every account.
  network::TCloudBackupAddRestoreMsg restore;
  restore.SetPcID("SRV00002");
  restore.SetCloudPath("/srv");
  restore.SetBackupPath("/home/z");
  restore.SetAccount("someone else");
  Receive(restore);
  // The item id is built from the notice's computer and folder, "SRV00002" and "/srv" joined by a
  // colon.
  EXPECT_EQ(Hooks(), std::vector<std::string>{"RestoreItemAddNetwork SRV00002:/srv /home/z"});
  EXPECT_EQ(Sent(), std::vector<std::string>{});
}

// A server's copy that went through tells the item's version beside what older servers
// read; the receiving server hands it to its registry, which takes it when higher.
TEST_F(RelayMsgsTest, ACopysNoticeHandsItsVersionToTheRegistry) {
  Linked();
  // Starts from the hooks SetUp installed and replaces one of them with the real registry call, so
  // the others keep recording.
  network::RelayMsgHooks hooks = network::GetRelayMsgHooks();
  hooks.CloudAddBackup = [](const network::TCloudAddBackupParams& p) { storage::MyCloudPcBackupAppApi::AddItem(p); };
  network::SetRelayMsgHooks(hooks);
  network::TNetworkBackupAddCloudMsg copy;
  copy.SetPcID("OWNERAAA");
  copy.SetBackupPath("/home/a");
  copy.SetAccount("alice");
  copy.ItemVersion = 1234;
  const std::string body = copy.getMsgStr();
  // The version is written as a string and stands just before DesPcID at the end of the body. The
  // size check that follows keeps the subtraction from wrapping around when the body is shorter
  // than the tail.
  const std::string tail = R"("OwnerKey":"","ItemVersion":"1234","DesPcID":""})";
  ASSERT_GE(body.size(), tail.size());
  EXPECT_EQ(body.substr(body.size() - tail.size()), tail) << body;
  Receive(copy);
  EXPECT_EQ(storage::MyCloudInfoReadUtil::ReadItemVersion(folder_, "OWNERAAA", "/home/a"), 1234);
  // 1000 is below the registered 1234, so the second notice leaves the version alone. A late or
  // repeated notice therefore cannot set an item back.
  copy.ItemVersion = 1000;
  Receive(copy);
  EXPECT_EQ(storage::MyCloudInfoReadUtil::ReadItemVersion(folder_, "OWNERAAA", "/home/a"), 1234);
}

// The server an owner wrote to holds the newest data of the item once the owner's notice
// raised its version there: master or not, it sends the item on.
TEST_F(RelayMsgsTest, AnOwnersNoticeThatRaisedTheVersionHereSendsTheItemOn) {
  Linked();
  network::RelayMsgHooks hooks = network::GetRelayMsgHooks();
  hooks.CloudAddBackup = [](const network::TCloudAddBackupParams& p) { storage::MyCloudPcBackupAppApi::AddItem(p); };
  network::SetRelayMsgHooks(hooks);
  auto notice = [](int64_t version) {
    auto m = std::make_unique<network::TNetworkBackupAddCloudMsg>();
    m->SetPcID("OWNERAAA");
    m->SetBackupPath("/home/a");
    m->SetAccount("alice");
    m->ItemVersion = version;
    return m;
  };
  const std::string sent_on = "CloudServerCopyItem [alice] OWNERAAA /home/a";
  // The rows run in order on one registry, and the second depends on the first: the write noted
  // there has been used up by the first notice, so the same notice no longer counts as news.
  // Version 0 stands for an owner's notice. The huge version in the copy's row is news to the
  // registry, yet a copy is not sent on.
  struct Case {
    const char* what;
    bool written_here, master;
    int64_t version;  // a server's copy carries one
    std::vector<std::string> hooks;
  } cases[] = {
      {"an owner's notice of a write here", true, false, 0, {sent_on}},
      {"the same notice again", false, false, 0, {}},
      {"an owner's notice of a write elsewhere", false, false, 0, {}},
      {"a copy's notice", false, false, 1'000'000'000'000'000, {}},
      {"on the master all the account's copies run", true, true, 0, {"CloudServerBackupAll [alice]"}},
  };
  network::TMyServer master;
  for (const Case& c : cases) {
    // Notes that the item's data was written on this server. The owner's notice that follows is
    // what turns it into a higher version.
    if (c.written_here) storage::TCloudItemLandedInfo("OWNERAAA", "/home/a").Update();
    if (c.master) {
      // In this row the write landed here as well, yet the expected list holds just the
      // account-wide run: on the master it takes the place of sending the single item.
      network::MyServer = &master;
      master.BeServer();
    }
    Receive(*notice(c.version));
    EXPECT_EQ(Hooks(), c.hooks) << c.what;
  }
  // Cleared while master still exists, as the local is destroyed when the test body ends.
  network::MyServer = nullptr;
}

TEST_F(RelayMsgsTest, OnlineNoticeTellsTheServersAndWhatTheLinksAccountKeeps) {
  Linked();
  network::MyClient = &client_;
  store_->SetServerIps({"127.0.0.21", "127.0.0.22"});
  // Builds the same body under either type, so that the announcement pst_ol and its reply pst_bol
  // can be compared with one claimed account.
  auto online = [](const char* type, const std::string& claimed) {
    network::TPcOnlineMsg m;
    m.SetPcID("PCA00001");
    m.SetPcName("laptop");
    m.SetAccount(claimed);
    return core::MsgUtil::getMsg(type, m.getMsgStr());
  };
  // Not master: the announced account counts (the master's relay guards the rest).
  ReceiveLine(online("pst_ol", "bob"));
  // Two pst_as for the two listed addresses, then the reply pst_bol, then nb_aci and one nb_ari,
  // because bob keeps the single path /home/b. The indexes into last_ below follow this order.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"to PCA00001 pst_as", "to PCA00001 pst_as", "to PCA00001 pst_bol",
                                              "to PCA00001 nb_aci", "to PCA00001 nb_ari"}));
  EXPECT_EQ(Parse<network::TPcNewServerIpMsg>(last_[1])->ServerIp, "127.0.0.22");
  auto item = Parse<network::TCloudBackupAddRestoreMsg>(last_[4]);
  EXPECT_EQ(item->BackupPath + " " + item->Account + " " + item->OwnerID, "/home/b bob OWNERAAA");
  EXPECT_TRUE(network::MyNetPcInfoReadUtil::ReadIsOnline("PCA00001"));

  // The master takes the account from the link table, whatever the notice says.
  network::TMyServer master;
  network::MyServer = &master;
  master.BeServer();
  // Links PCA00001 to the master with alice's login. The notice that follows claims bob, but the
  // item offered is /home/a and the account noted for the computer is alice. Taking the claim at
  // its word would show bob's items to a computer logged in as alice.
  Dialogue d = RunDialogue(master, {"PCA00001", "alice", "alice", ""});
  ASSERT_TRUE(d.linked);
  ReceiveLine(online("pst_bol", "bob"));
  // One line fewer than before: a pst_bol is itself a reply and gets no pst_bol back.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"to PCA00001 pst_as", "to PCA00001 pst_as", "to PCA00001 nb_aci",
                                              "to PCA00001 nb_ari"}));
  item = Parse<network::TCloudBackupAddRestoreMsg>(last_[3]);
  EXPECT_EQ(item->BackupPath + " " + item->Account, "/home/a alice");
  EXPECT_EQ(network::MyNetPcInfoReadUtil::ReadAccount("PCA00001"), "alice");

  // A computer without a login on its link is not linked at all.
  Dialogue u = RunDialogue(master, {"PCN00001", "alice", std::nullopt, ""});
  EXPECT_FALSE(u.linked);
  master.ServerLostConn();
}

TEST_F(RelayMsgsTest, ItemsAreAnnouncedOnlyOnceTheirCopyIsOnDisk) {
  Linked();
  network::MyClient = &client_;
  network::RelayMsgHooks hooks = network::GetRelayMsgHooks();
  hooks.CloudAddBackup = [](const network::TCloudAddBackupParams& p) { storage::MyCloudPcBackupAppApi::AddItem(p); };
  network::SetRelayMsgHooks(hooks);
  // An encrypted file is stored under its path with a suffix made from the password. The copy of
  // /home/d.txt is therefore written as that path plus ext, and the server must look for that name
  // to find it.
  const std::string ext = core::MyEncrypt::getPasswordExt("pw");
  auto item = [](const std::string& path, bool encrypted_file) {
    auto m = std::make_unique<network::TNetworkBackupAddCloudMsg>();
    m->SetPcID("OWNERAAA");
    m->SetBackupPath(path);
    m->SetIsFile(encrypted_file);
    m->SetEncryptInfo(encrypted_file, encrypted_file ? "pw" : "", "");
    m->SetAccount("alice");
    return m;
  };
  // Asks the registry directly, since an item can be registered without having been announced.
  auto registered = [this](const std::string& path) {
    for (const auto& i : storage::MyCloudInfoReadUtil::ReadCloudOwnerBackupPathList(folder_, "OWNERAAA"))
      if (i->BackupPath == path) return true;
    return false;
  };

  // Registered at once (another server tells of its items before copying them) ...
  Receive(*item("/home/c", false));
  Receive(*item("/home/d.txt", true));
  EXPECT_TRUE(registered("/home/c"));
  EXPECT_TRUE(registered("/home/d.txt"));
  EXPECT_EQ(Sent(), std::vector<std::string>{}) << "... but nothing offered for restoring yet";
  // Once the copy is there, the same notice announces it.
  std::filesystem::create_directories(Stored("OWNERAAA", "/home/c"));
  test::WriteFile(Stored("OWNERAAA", "/home/d.txt") + ext, "enciphered");
  Receive(*item("/home/c", false));
  Receive(*item("/home/d.txt", true));
  EXPECT_EQ(Sent(), (std::vector<std::string>{"all nb_ari", "all nb_ari"}));
  EXPECT_EQ(Parse<network::TCloudBackupAddRestoreMsg>(last_[1])->BackupPath, "/home/d.txt");

  // A computer coming online hears of the items whose copy is here, and of no other.
  store_->Put("alice", {"$argon2id$alice", 3, 10, 20, {"/home/a", "/home/c", "/home/e"}});
  storage::TCloudBackupPathAddInfo missing(folder_);
  missing.SetBackupPath("/home/e", "OWNERAAA");
  missing.Update();
  std::filesystem::remove_all(Stored("OWNERAAA", "/home/a"));
  ServerCloudPcOnline("PCA00001", "alice");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"to PCA00001 nb_aci", "to PCA00001 nb_ari"}));
  EXPECT_EQ(Parse<network::TCloudBackupAddRestoreMsg>(last_[1])->BackupPath, "/home/c");

  // Without the server's relay the storage side announces as the client's does.
  UninstallServerRelay();
  Receive(*item("/home/e", false));
  InstallServerRelay();
  EXPECT_EQ(Sent(), std::vector<std::string>{"all nb_ari"});
}

TEST_F(RelayMsgsTest, OnlyListedServersMayCopyStoredData) {
  // The keys pinned for the servers' ids when they were met.
  const std::string key21(64, '1'), key22(64, '2'), key23(64, '3');
  network::TNetPcPinKeyInfo("SRV00021").Update(key21);
  network::TNetPcPinKeyInfo("SRV00022").Update(key22);
  network::TNetPcPinKeyInfo("SRV00023").Update(key23);
  // SRV00023 has a pinned key but is not listed, and SRV00024 is listed but has no pinned key. A
  // copy needs both, so of the three keys just those of SRV00021 and SRV00022 count for now.
  store_->SetServerIDs({"SRV00021", "SRV00022", "SRV00024"});
  store_->SetServerIps({"127.0.0.21", "127.0.0.22"});
  EXPECT_TRUE(storage::CloudAccessUtil::CheckServerCopy(key22));
  EXPECT_FALSE(storage::CloudAccessUtil::CheckServerCopy(key23)) << "pinned, but for no listed server";
  EXPECT_FALSE(storage::CloudAccessUtil::CheckServerCopy(std::string(64, '4'))) << "a listed id with no key pinned";
  EXPECT_FALSE(storage::CloudAccessUtil::CheckServerCopy("127.0.0.22")) << "a listed server's address is no key";
  EXPECT_FALSE(storage::CloudAccessUtil::CheckServerCopy(""));
  // The list as it is at each dialogue, not as it was at start-up.
  store_->SetServerIDs({"SRV00023"});
  EXPECT_FALSE(storage::CloudAccessUtil::CheckServerCopy(key22));
  EXPECT_TRUE(storage::CloudAccessUtil::CheckServerCopy(key23));
  UninstallServerRelay();
  EXPECT_FALSE(storage::CloudAccessUtil::CheckServerCopy(key23)) << "no server relay, no copies";
  InstallServerRelay();
}

TEST_F(RelayMsgsTest, ASignedUpAccountGoesToEveryOtherListedServer) {
  stow::test::QueueFixture queues;
  test_account::AccountStoreFixture accounts;
  Linked();
  network::MyClient = &client_;
  // The list includes this server's own id, OWNPC001. The two lines expected below show that it is
  // left out when the new account is passed on.
  store_->SetServerIDs({"SRV00002", "OWNPC001", "SRV00003"});
  relay_test::Link link;
  // The caller proved the cloud's security id on a contact before.
  network::ProvenKeys::Record(link.ours->PeerKey(), true, false);
  // SignupAccount reads the caller's lines and answers them, so it runs on its own thread while
  // the test plays the caller.
  std::thread signup([s = std::move(link.ours)]() mutable { SignupAccount(std::move(s)); });
  SendValue(link.peer.get(), "SignupAccount", "erin");
  SendValue(link.peer.get(), "SignupPassword", "pw");
  EXPECT_EQ(TypeAndValue(Next(link.peer.get())), "SignupResult=Completed");
  // Joined before Sent(), so the notices to the other servers are on their way before the marker
  // is sent behind them.
  signup.join();
  EXPECT_EQ(Sent(), (std::vector<std::string>{"to SRV00002 acs_aa", "to SRV00003 acs_aa"}));
  auto add = Parse<TAccountAddMsg>(last_[0]);
  EXPECT_EQ(add->Account + " " + std::to_string(add->CopyCount), "erin 2");
  EXPECT_TRUE(PasswordHash::Verify(add->Password, "pw")) << "the hash, never the password";
}

TEST_F(RelayMsgsTest, NoticesNoServerActsOnAreDropped) {
  Linked();
  network::TPcNewServerIpMsg server_ip;
  server_ip.SetPcID("SRV00002");
  network::TFileChangeNotifyMsg change;
  change.SetPcID("SRV00002");
  // Pointers to the base class let two different message types share one loop. The three checks
  // after it cover the link, the storage hooks and the account store.
  for (const core::TMsgBase* msg : std::initializer_list<const core::TMsgBase*>{&server_ip, &change}) Receive(*msg);
  EXPECT_EQ(Sent(), std::vector<std::string>{});
  EXPECT_EQ(Hooks(), std::vector<std::string>{});
  EXPECT_EQ(store_->Calls(), std::vector<std::string>{});
}

}  // namespace
}  // namespace stow::server
