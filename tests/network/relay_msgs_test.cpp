/*
 * Checks, without any network, what a received notice makes this computer do. A test fills in a
 * message, and the fixture sends its envelope line through the factory list that
 * AddClientMsgFactories builds; the handlers then act through hooks and a contact sink, which
 * write each action down as text, or answer on a fake link. Tests compare those notes, the
 * recorded answers, and the peer table and PcInfo that the handlers change. Two switches decide
 * much of the outcome: whether PcInfo is logged in and whether the link counts as a proven server.
 * The last tests cover the dialogue's small parsing helpers and the masking of secrets in logged
 * text.
 */
#include "network/relay_msgs.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "network/master_contact.h"
#include "network/my_pc_info_api.h"
#include "network/peer_key.h"
#include "network/relay_dialogue.h"
#include "network/relay_fixture.h"
#include "network/relay_receive_log.h"

namespace stow::network {
namespace {

using namespace relay_test;

// Separates two questions a factory answers: CheckType claims a type by its prefix, while get()
// builds only for a type it knows exactly. So "pst_ofl" is claimed by the status factory but
// yields null, because the known type is spelled "pst_Ofl".
TEST(RelayFactories, EachTypeBuildsItsClassAndNothingElse) {
  TClientSendMsgFactory send;
  TPcStatusMsgFactory status;
  TAdvanceConnMsgFactory advance;
  TNetworkBackupMsgFactory backup;
  TAccountSyncMsgFactory account;
  struct Case {
    core::TMsgFactory* factory;
    std::vector<const char*> built;
    std::vector<const char*> refused;
  } cases[] = {
      {&send, {"SendClientMsg_SendPc", "SendClientMsg_SendAll"}, {"SendClientMsg", "SendClientMsg_SendPcX"}},
      {&status, {"pst_ol", "pst_bol", "pst_Ofl", "pst_hb", "pst_as"}, {"pst_ofl", "pst_"}},
      {&advance, {"ap_"}, {"ap_x"}},
      {&backup,
       {"nb_aci", "nb_rci", "nb_abi", "nb_sas", "nb_rbi", "nb_ari", "nb_rri", "nb_bbc", "nb_bbcb", "nb_bbce", "nb_rbc",
        "nb_rbcb", "nb_rbce"},
       {"nb_zzz", "nb_"}},
      {&account, {"acs_scc", "acs_ai"}, {"acs_cp", "acs_x"}},
  };
  for (const auto& c : cases) {
    for (const char* type : c.built) {
      // The same factory object serves every type in the row, so SetMsg has to replace what the
      // previous pass left before CheckType and get() are asked.
      c.factory->SetMsg(type);
      EXPECT_TRUE(c.factory->CheckType()) << type;
      auto msg = c.factory->get();
      // An ASSERT, because the next line dereferences the message; a null one would crash the
      // whole test program instead of failing this test.
      ASSERT_TRUE(msg) << type;
      EXPECT_EQ(msg->getMsgType(), type);
    }
    for (const char* type : c.refused) {
      c.factory->SetMsg(type);
      EXPECT_TRUE(c.factory->CheckType()) << type << " is claimed by the prefix";
      EXPECT_FALSE(c.factory->get()) << type;
    }
  }
}

// The link notices arrive on; a proven one goes to a server program this computer proved.
class FakeLink : public TRelayReplyLink {
 public:
  // Keeps only the text, as the message itself is destroyed when this call returns. The form
  // "PEER0003 <envelope>" lets a test check the receiver and the content from one string.
  void SendMsgToPc(const std::string& pc_id, std::unique_ptr<core::TMsgBase> msg) override {
    sent.push_back(pc_id + " " + msg->getMsg());
  }
  bool getIsProvenServerLink() const override { return proven; }
  std::string getLinkServerPcID() const override { return server; }
  bool proven = false;
  std::string server;
  std::vector<std::string> sent;  // "<to> <envelope>"
};

// Records what received notices do, through the hooks and the contact sink.
class RelayMsgTest : public ::testing::Test {
 protected:
  // Installs a recorder for each action. Notes join the arguments with spaces in a fixed order, so
  // an expected string also proves that no two arguments were swapped on the way.
  void SetUp() override {
    RelayMsgHooks h;
    h.AddNetworkDes = [this](const std::string& id, int64_t space) { Note("AddNetworkDes " + id + " " + std::to_string(space)); };
    // A question rather than an action, so it leaves no note. has_backup_ starts empty, which
    // makes the answer false for a real destination id until a test names one.
    h.ReadDesHasBackup = [this](const std::string& id) { return id == has_backup_; };
    h.RemoveNetworkDes = [this](const std::string& id) { Note("RemoveNetworkDes " + id); };
    h.SetNetworkAvailableSpace = [this](const std::string& id, int64_t space) {
      Note("SetNetworkAvailableSpace " + id + " " + std::to_string(space));
    };
    h.RestoreDesAddNetwork = [this](const std::string& id) { Note("RestoreDesAddNetwork " + id); };
    h.RestoreDesRemoveNetwork = [this](const std::string& id) { Note("RestoreDesRemoveNetwork " + id); };
    // The password comes last, so an item without one gives a note that ends in a space, as in
    // "... me 4096 ".
    h.RestoreItemAddNetwork = [this](const TRestoreAddParams& p) {
      Note("RestoreItemAddNetwork " + p.DesItemID + " " + p.BackupPath + " " + p.OwnerID + " " + p.OwnerName + " " +
           std::to_string(p.ItemSize) + " " + p.Password);
    };
    // Compares destination and path as one string: "STORE001:/srv/store" and "/home/a/docs" match
    // own_item_, while the same destination with "/home/a/other" does not.
    h.ReadDesHasItem = [this](const std::string& id, const std::string& path) { return id + " " + path == own_item_; };
    h.RestoreItemRemoveNetwork = [this](const std::string& id, const std::string& path, const std::string& owner) {
      Note("RestoreItemRemoveNetwork " + id + " " + path + " " + owner);
    };
    h.CloudAddBackup = [this](const TCloudAddBackupParams& p) {
      Note("CloudAddBackup " + p.CloudPath + " " + p.BackupPath + " " + p.OwnerID + " " + std::to_string(p.FileCount) + " " +
           std::to_string(p.FileSpace) + " " + (p.IsEncrypted ? "enc " : "plain ") + p.Password + " " + p.PasswordHint);
    };
    h.CloudRemoveBackup = [this](const std::string& cloud, const std::string& owner, const std::string& path) {
      Note("CloudRemoveBackup " + cloud + " " + owner + " " + path);
    };
    h.AddBackConnBackup = [this](const std::string& id) { Note("AddBackConnBackup " + id); };
    h.BackupBackConnBusy = [this](const std::string& id) { Note("BackupBackConnBusy " + id); };
    h.BackupBackConnError = [this](const std::string& id) { Note("BackupBackConnError " + id); };
    h.AddBackConnRestore = [this](const std::string& id) { Note("AddBackConnRestore " + id); };
    h.RestoreBackConnBusy = [this](const std::string& id) { Note("RestoreBackConnBusy " + id); };
    h.RestoreBackConnError = [this](const std::string& id) { Note("RestoreBackConnError " + id); };
    SetRelayMsgHooks(h);
    SetRelayContactSink([this](std::unique_ptr<TMasterSendInfo> job) {
      std::string kind = dynamic_cast<TMasterSendConfirmConnectInfo*>(job.get())  ? "confirm"
                         : dynamic_cast<TMasterSendInternetPingInfo*>(job.get()) ? "ping"
                                                                                  : "other";
      // The second cast reaches the address fields through a type the job may or may not have; a
      // job without them is noted by its kind alone. Empty internet fields leave a bare ":" at the
      // end of the note.
      auto* c = dynamic_cast<TMasterSendInternerInfo*>(job.get());
      Note("contact " + kind + (c ? " " + c->PcID + " " + c->Ip + ":" + c->Port + " " + c->InternetIp + ":" + c->InternetPort : ""));
    });
    // The factories get a pointer to link_, so the handlers' answers end up in link_.sent. link_
    // is declared before factories_ and is therefore destroyed after it.
    AddClientMsgFactories(factories_, &link_);
  }
  // The hooks and the sink capture this fixture, and gtest makes a new fixture for each test; they
  // are emptied here so that none is left pointing at a destroyed one.
  void TearDown() override {
    SetRelayMsgHooks({});
    SetRelayContactSink({});
  }

  void Note(const std::string& s) {
    std::lock_guard<std::mutex> lock(mu_);
    notes_.push_back(s);
  }
  // Dispatches one received line and returns what it did.
  std::vector<std::string> Receive(const core::TMsgBase& msg) { return ReceiveLine(msg.getMsg()); }
  // Clears the notes first, so the result belongs to this line alone. It holds what the handlers
  // did before DispatchMsg returned. link_.sent is not cleared here; a test that counts answers
  // does that itself.
  std::vector<std::string> ReceiveLine(const std::string& line) {
    notes_.clear();
    factories_.DispatchMsg(line);
    return notes_;
  }

  // Creates PcInfo for the id OWNPC001 and frees it again. Being the first member, it exists
  // before the others are built and goes last.
  OwnPc own_;
  FakeLink link_;
  std::string has_backup_;
  std::string own_item_ = "STORE001:/srv/store /home/a/docs";  // destination, then path
  core::TMsgFactoryList factories_;
  std::mutex mu_;
  std::vector<std::string> notes_;
};

using Notes = std::vector<std::string>;

// A storage folder is known by "<PcID>:<CloudPath>". One notice serves two lists, the backup
// destinations and the restore destinations, and the exact comparison fixes the order in which
// they are told.
TEST_F(RelayMsgTest, StorageFolderNotices) {
  TCloudPathAddMsg add;
  add.SetPcID("PEER0001");
  add.SetCloudPath("/srv/store");
  add.SetAvailableSpace(500);
  EXPECT_EQ(Receive(add), (Notes{"AddNetworkDes PEER0001:/srv/store 500", "RestoreDesAddNetwork PEER0001:/srv/store"}));

  TCloudPathRemoveMsg remove;
  remove.SetPcID("PEER0001");
  remove.SetCloudPath("/srv/store");
  EXPECT_EQ(Receive(remove), (Notes{"RemoveNetworkDes PEER0001:/srv/store", "RestoreDesRemoveNetwork PEER0001:/srv/store"}));
  // Now ReadDesHasBackup answers true for this id, so the backup side is left alone, while the
  // restore side still drops the folder.
  has_backup_ = "PEER0001:/srv/store";
  EXPECT_EQ(Receive(remove), (Notes{"RestoreDesRemoveNetwork PEER0001:/srv/store"}))
      << "a destination that holds backup items stays";

  TCloudPathSetAvailableSpaceMsg space;
  space.SetPcID("PEER0001");
  space.SetCloudPath("/srv/store");
  space.SetAvailableSpace(77);
  EXPECT_EQ(Receive(space), (Notes{"SetNetworkAvailableSpace PEER0001:/srv/store 77"}));
  space.SetPcID("OWNPC001");
  EXPECT_EQ(Receive(space), Notes{}) << "own heartbeat comes back and is ignored";
}

TEST_F(RelayMsgTest, StoredAndRestorableItemNotices) {
  TNetworkBackupAddCloudMsg add;
  add.SetPcID("PEER0001");
  add.SetCloudPath("/srv/store");
  add.SetBackupPath("/home/a/docs");
  add.SetAccount("ignored");
  add.SetSpaceInfo(3, 4096);
  add.SetEncryptInfo(true, "pw", "hint");
  // The owner in the note is the sender's id, PEER0001, and not the account set above.
  EXPECT_EQ(Receive(add), (Notes{"CloudAddBackup /srv/store /home/a/docs PEER0001 3 4096 enc pw hint"}));

  TNetworkBackupRemoveCloudMsg remove;
  remove.SetPcID("PEER0001");
  remove.SetCloudPath("/srv/store");
  remove.SetBackupPath("/home/a/docs");
  // The hook takes the owner before the path, the other way round from CloudAddBackup, and both
  // are plain strings that the compiler would let change places.
  EXPECT_EQ(Receive(remove), (Notes{"CloudRemoveBackup /srv/store PEER0001 /home/a/docs"}));

  // Here the sender STORE001 stores the data and the owner is named separately. The one message is
  // sent again and again with single fields changed, so a field not set again, such as the empty
  // account, carries over to the next step.
  TCloudBackupAddRestoreMsg restore;
  restore.SetPcID("STORE001");
  restore.SetCloudPath("/srv/store");
  restore.SetBackupPath("/home/a/docs");
  restore.SetOwnerInfo("PEER0001", "alice");
  restore.SetSpaceInfo(3, 4096);
  EXPECT_EQ(Receive(restore), Notes{}) << "without a login another computer's item cannot be restored here";
  // With this owner the item is this computer's own, and its destination and path are exactly
  // own_item_, so ReadDesHasItem confirms it.
  restore.SetOwnerInfo("OWNPC001", "me");
  EXPECT_EQ(Receive(restore), (Notes{"RestoreItemAddNetwork STORE001:/srv/store /home/a/docs OWNPC001 me 4096 "}))
      << "its own item, two empty accounts";
  restore.SetOwnerInfo("PEER0001", "alice");
  // Login and a proven link are both in place from here, yet the row still has an empty account,
  // which does not match "acct". Only the SetAccount call further down changes the outcome.
  PcInfo->SetAccountInfo("acct", "secret", "127.0.0.9");
  PcInfo->SetIsLogin(true);
  link_.proven = true;
  EXPECT_EQ(Receive(restore), Notes{}) << "another account's item is not ours to restore";
  restore.SetAccount("acct");
  EXPECT_EQ(Receive(restore).size(), 1u) << "a computer of its account";
  // Nothing but the link changes in this step, which shows that a matching account and a login are
  // not enough by themselves.
  link_.proven = false;
  EXPECT_EQ(Receive(restore), Notes{}) << "a master this computer did not prove vouches for no account";

  TCloudBackupRemoveRestoreMsg gone;
  gone.SetPcID("STORE001");
  gone.SetCloudPath("/srv/store");
  gone.SetBackupPath("/home/a/docs");
  gone.SetOwnerID("PEER0001");
  EXPECT_EQ(Receive(gone), (Notes{"RestoreItemRemoveNetwork STORE001:/srv/store /home/a/docs PEER0001"}));
}

// A row for this computer's own item says where its data can be restored from: a computer
// of another account that names this computer's account and id must not plant one.
TEST_F(RelayMsgTest, OwnItemRowsComeOnlyFromItsDestinationOrItsServer) {
  PcInfo->SetAccountInfo("acct", "secret", "127.0.0.9");
  PcInfo->SetIsLogin(true);
  PcInfo->LoginServerPcID = "LOGIN001";
  link_.proven = true;
  link_.server = "MASTER01";
  // Each row claims the right account and owner, so the result depends on sender, path and link.
  // STORE001 passes through ReadDesHasItem, which needs no proven link but does need the path to
  // match. MASTER01 is not in own_item_; it passes as link_.server, and only while the link is
  // proven. LOGIN001 passes as LoginServerPcID, and OWNPC001 as this computer itself.
  struct Case {
    const char* name;
    const char* sender;
    const char* path;
    bool proven_link;
    bool added;
  } cases[] = {
      {"the destination the item names", "STORE001", "/home/a/docs", true, true},
      {"the destination, over an unproven link", "STORE001", "/home/a/docs", false, true},
      {"the destination, for another item", "STORE001", "/home/a/other", true, false},
      {"another computer naming this account", "EVILPC01", "/home/a/docs", true, false},
      {"the master's server, holding a copy", "MASTER01", "/home/a/docs", true, true},
      {"the login server, holding a copy", "LOGIN001", "/home/a/docs", true, true},
      {"the master's id over an unproven link", "MASTER01", "/home/a/docs", false, false},
      {"this computer's own storage folder", "OWNPC001", "/home/a/docs", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link_.proven = c.proven_link;
    TCloudBackupAddRestoreMsg row;
    row.SetPcID(c.sender);
    row.SetCloudPath("/srv/store");
    row.SetBackupPath(c.path);
    row.SetAccount("acct");
    row.SetOwnerInfo("OWNPC001", "me");
    EXPECT_EQ(Receive(row).size(), c.added ? 1u : 0u);
  }
}

TEST_F(RelayMsgTest, BackConnectionNoticesNameTheirSender) {
  struct Case {
    std::unique_ptr<TPcMsgBase> msg;
    const char* note;
  };
  // Filled with push_back because a Case owns a unique_ptr: an initializer list would have to copy
  // its elements, which such a type does not allow.
  std::vector<Case> cases;
  cases.push_back({std::make_unique<TBackupItemBackConnMsg>(), "AddBackConnBackup PEER0001"});
  cases.push_back({std::make_unique<TBackupItemBackConnBusyMsg>(), "BackupBackConnBusy PEER0001"});
  cases.push_back({std::make_unique<TBackupItemBackConnErrorMsg>(), "BackupBackConnError PEER0001"});
  cases.push_back({std::make_unique<TRestoreItemBackConnMsg>(), "AddBackConnRestore PEER0001"});
  cases.push_back({std::make_unique<TRestoreItemBackConnBusyMsg>(), "RestoreBackConnBusy PEER0001"});
  cases.push_back({std::make_unique<TRestoreItemBackConnErrorMsg>(), "RestoreBackConnError PEER0001"});
  for (auto& c : cases) {
    // The id is set through the shared base TPcMsgBase, so the six message classes go through the
    // same lines; the hook receives just that id.
    c.msg->SetPcID("PEER0001");
    EXPECT_EQ(Receive(*c.msg), Notes{c.note}) << c.msg->getMsgType();
  }
}

TEST_F(RelayMsgTest, ComputerNotices) {
  TAdvancePcConnMsg advance;
  advance.SetPcID("PEER0001");
  // Two computers appear in this message: PEER0001 sends it, and FAR00001 is the one to be
  // contacted. The contact note and the recorded name must both belong to FAR00001.
  advance.SetConnPcInfo("FAR00001", "far");
  advance.SetLanSocket("127.0.0.7", "8383");
  advance.SetInternetSocket("127.0.0.8", "9393");
  EXPECT_EQ(Receive(advance), (Notes{"contact ping FAR00001 127.0.0.7:8383 127.0.0.8:9393"}));
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadName("FAR00001"), "far");

  TPcBackOnlineMsg back;
  back.SetPcID("PEER0002");
  back.SetPcName("second");
  back.SetLanSocket("127.0.0.2", "8383");
  back.SetAccount("not recorded");
  // No internet address was set, hence the lone ":" that closes the note.
  EXPECT_EQ(Receive(back), (Notes{"contact confirm PEER0002 127.0.0.2:8383 :"}));
  EXPECT_TRUE(MyNetPcInfoReadUtil::ReadIsOnline("PEER0002"));
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadAccount("PEER0002"), "");

  TPcOfflineMsg off;
  off.SetPcID("PEER0002");
  EXPECT_EQ(Receive(off), Notes{});
  EXPECT_FALSE(MyNetPcInfoReadUtil::ReadIsOnline("PEER0002"));

  TPcOnlineMsg nameless;  // no sender: nothing is added
  EXPECT_EQ(Receive(nameless), Notes{});
  // The two are FAR00001, named by the first notice, and PEER0002, which keeps its row after going
  // offline. PEER0001 merely sent a notice and gets no row.
  EXPECT_EQ(MyNetPcInfoReadUtil::ReadPcCount(), 2);
}

// Only a server program's relay checks the account a notice names against the sender's
// login: it is believed while logged in, from a master this computer proved to be one. The
// answer tells this computer's account there alone, so that a server that came back tells
// what it stores of the account.
TEST_F(RelayMsgTest, AnnouncedAccountIsBelievedOnlyWhileLoggedInAtAProvenServer) {
  PcInfo->SetAccountInfo("mine", "secret", "127.0.0.9");
  // The rows build on each other, since PEER0003 stays in the peer table between them. The
  // recorded account goes "", "acct", "acct", "other", "other": an empty announcement does not
  // erase "acct", and the last row's "acct" does not replace "other". Reordering the rows would
  // change the expected values.
  struct Case {
    const char* name;
    bool logged_in;
    bool proven;
    const char* announced;
    const char* recorded;
  } cases[] = {
      {"LAN mode: a claim", false, false, "acct", ""},
      {"logged in: vouched by the server's relay", true, true, "acct", "acct"},
      {"logged in: no account leaves the vouched one", true, true, "", "acct"},
      {"logged in: another login of that computer", true, true, "other", "other"},
      {"logged in: forged by a master not proven", true, false, "acct", "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PcInfo->SetIsLogin(c.logged_in);
    link_.proven = c.proven;
    TPcOnlineMsg online;
    online.SetPcID("PEER0003");
    online.SetAccount(c.announced);
    // Receive resets the notes but not the sent answers; without this, the count of one below
    // would fail from the second row on.
    link_.sent.clear();
    Receive(online);
    EXPECT_TRUE(MyNetPcInfoReadUtil::ReadIsOnline("PEER0003"));
    EXPECT_EQ(MyNetPcInfoReadUtil::ReadAccount("PEER0003"), c.recorded);
    ASSERT_EQ(link_.sent.size(), 1u);
    // rfind with position 0 tests for a prefix. It also guards the substr(9) that follows: eight
    // characters of id and one space.
    ASSERT_EQ(link_.sent[0].rfind("PEER0003 ", 0), 0u) << link_.sent[0];
    core::TMsgInfo envelope;
    envelope.SetMsg(link_.sent[0].substr(9));
    EXPECT_EQ(envelope.MsgType, "pst_bol");
    TPcBackOnlineMsg back;
    // SetMsgStr takes the inner body, which is why the envelope is opened first to get at MsgStr.
    back.SetMsgStr(envelope.MsgStr);
    // The && binds tighter than the ?:, so "mine" is expected only when both switches are on; in
    // the other rows the answer still goes out, with an empty account.
    EXPECT_EQ(back.Account, c.logged_in && c.proven ? "mine" : "");
  }
}

// A server tells of its own key ("pst_as"): a client takes it for the server's id only from
// a master it proved to be a server while logged in there, as that server vouches for it.
TEST_F(RelayMsgTest, AServersKeyIsTakenOnlyFromAMasterProvenToBeAServer) {
  const std::string old_key(64, 'a'), new_key(64, 'b');
  struct Case {
    const char* name;
    bool logged_in, proven;
    std::string told;
    std::string pinned;  // afterwards
  } cases[] = {
      {"LAN mode: a claim", false, false, new_key, old_key},
      {"logged in: a master not proven", true, false, new_key, old_key},
      {"logged in: an older server tells no key", true, true, "", old_key},
      {"logged in: a proven master passes the server's new key on", true, true, new_key, new_key},
  };
  // The link's server is MASTER01 while the key told is for SERVER02, so the accepted row shows a
  // proven master passing on the key of a different computer.
  link_.server = "MASTER01";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Pins live in the peer table and would outlast a row. Both maps are emptied and the old key
    // is pinned again, so these rows do not depend on their order.
    MyNetPcInfo->PinnedKeys.clear();
    MyNetPcInfo->KeyPcIDs.clear();
    TNetPcPinKeyInfo("SERVER02").Update(old_key);
    PcInfo->SetIsLogin(c.logged_in);
    link_.proven = c.proven;
    TPcNewServerIpMsg told;
    told.SetPcID("SERVER02");
    told.SetServerIp("127.0.0.3");
    told.ServerKey = c.told;
    EXPECT_EQ(Receive(told), Notes{});
    EXPECT_EQ(PeerKeyUtil::ReadKey("SERVER02"), c.pinned);
  }
}

TEST_F(RelayMsgTest, NoticesWithoutEffectOrForAnotherProgram) {
  TPcHeartBeatMsg beat;
  beat.SetPcID("PEER0001");
  TPcNewServerIpMsg server_ip;
  server_ip.SetServerIp("127.0.0.3");
  TAccountSetCopyAccountMsg set_copy;
  set_copy.SetCopyCount(4);
  TAccountChangePasswordMsg change;
  change.SetPassword("new");
  // The list type is written out because the four pointers have different types, from which the
  // compiler could not deduce a common one.
  for (const core::TMsgBase* m : std::initializer_list<const core::TMsgBase*>{&beat, &server_ip, &set_copy, &change}) {
    EXPECT_EQ(Receive(*m), Notes{}) << m->getMsgType();
  }
  EXPECT_EQ(PcInfo->CopyCount, 0);
  TAccountInfoMsg info;
  info.SetCopyCount(5);
  Receive(info);
  EXPECT_EQ(PcInfo->CopyCount, 0) << "without a login no server sent it";
  PcInfo->SetIsLogin(true);
  // A count different from the 5 before it, so a failure would show which of the messages had been
  // taken. It takes the login and the proven link together to let the final 5 through.
  info.SetCopyCount(9);
  Receive(info);
  EXPECT_EQ(PcInfo->CopyCount, 0) << "a master not proven to be a server forged it";
  link_.proven = true;
  info.SetCopyCount(5);
  Receive(info);
  EXPECT_EQ(PcInfo->CopyCount, 5);
}

// Being claimed and having an effect are separate. "pst_nb_aci" contains two known prefixes; the
// status factory comes first, claims it, builds nothing, and the backup factory is not tried
// afterwards. DispatchMsg is called directly here because its result, which ReceiveLine drops, is
// what is being tested.
TEST_F(RelayMsgTest, FirstFactoryWhosePrefixOccursDecides) {
  struct Case {
    const char* type;
    bool claimed;
  } cases[] = {
      {"nb_aci", true},
      {"nb_zzz", true},      // the "nb_" factory builds nothing: dropped
      {"x_nb_aci", true},    // the prefix may occur anywhere
      {"pst_nb_aci", true},  // "pst_" comes first in the list and does not know it
      {"acs_cp", true},
      {"SendClientMsg_SendAll", false},  // not a client's message at all
      {"", false},
  };
  // The same valid body goes out under each type, so a missing note can only come from the type.
  TCloudPathAddMsg body;
  body.SetPcID("PEER0001");
  body.SetCloudPath("/c");
  for (const auto& c : cases) {
    notes_.clear();
    EXPECT_EQ(factories_.DispatchMsg(core::MsgUtil::getMsg(c.type, body.getMsgStr())), c.claimed) << c.type;
    bool added = !notes_.empty();
    EXPECT_EQ(added, std::string(c.type) == "nb_aci") << c.type;
  }
}

TEST(RelayDialogue, AnswersReadAsBooleansFailTowardsTheGivenDefault) {
  // Each text is read with both defaults. A readable one gives the same answer twice: "7" is true
  // like any nonzero number, and "True" counts whatever its case. "", "yes" and "0x" are
  // unreadable and return whichever default the caller passed.
  struct Case {
    const char* text;
    bool if_unreadable_true;
    bool if_unreadable_false;
  } cases[] = {{"-1", true, true}, {"0", false, false}, {"True", true, true}, {"false", false, false},
               {"7", true, true},  {"", true, false},   {"yes", true, false}, {"0x", true, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(RelayDialogue::ReadBool(c.text, true), c.if_unreadable_true) << c.text;
    EXPECT_EQ(RelayDialogue::ReadBool(c.text, false), c.if_unreadable_false) << c.text;
  }
  // Each line-break character becomes one space of its own, so "\r\n" leaves two spaces and "\n"
  // one.
  EXPECT_EQ(RelayDialogue::OneLine("a\r\nb\nc"), "a  b c");
}

TEST(RelayReceiveLog, SecretsAreMaskedAtAnyDepth) {
  TNetworkBackupAddCloudMsg item;
  item.SetPcID("PEER0001");
  // The password has to disappear while the hint beside it stays readable in the masked text.
  item.SetEncryptInfo(true, "hunter2", "pet name");
  TSendClientAllMsg all;
  all.SetSendMsgBase(item);
  // Wraps an envelope that already carries one. With each layer the inner JSON becomes a string
  // value and its quotes are escaped once more, so the masking must open layer after layer to find
  // the password.
  TSendClientAllMsg twice;
  twice.SetSendMsgStr(all.getMsg());
  struct Case {
    std::string text;
    std::vector<std::string> kept;
  } cases[] = {
      {item.getMsg(), {"pet name", "PEER0001"}},
      {"Receive From PEER0001: " + all.getMsg(), {"Receive From PEER0001: ", "pet name"}},
      {twice.getMsg(), {"pet name"}},
      {R"({"SecurityID":"1234","CloudIDNumMD5":"abcd","PasswordMD5":"ef01","SecurityIDResult":"OK"})", {"OK"}},
      {R"x({"MsgType":"x","MsgStr":"{\"Password\":\"hunter2\", broken)"})x", {}},
      {R"(not json "Password":"hunter2")", {"not json "}},
      // A dialogue's value line whose type names the secret.
      {R"({"MsgType":"AccountPassword","MsgStr":"hunter2"})", {"AccountPassword"}},
      {R"({"MsgType":"SecurityID","MsgStr":"1234"})", {"SecurityID"}},
      // A secret that is not UTF-8 goes with its exact bytes beside it.
      {core::MsgUtil::getMsg("AccountPassword", "hunter2\xe9"), {"AccountPassword"}},
      {R"({"Password":"hunter2?","PasswordBytes":"hunter2<xe9>"})", {"PasswordBytes"}},
  };
  for (const auto& c : cases) {
    std::string masked = MaskSecrets(c.text);
    SCOPED_TRACE(masked);
    // All four secrets are searched for in every text, whichever it carried. A plain substring
    // search also catches "hunter2?" and the copy in PasswordBytes. The kept parts on the next
    // line rule out a masking that simply throws everything away.
    for (const char* secret : {"hunter2", "1234", "abcd", "ef01"}) EXPECT_EQ(masked.find(secret), std::string::npos);
    for (const auto& k : c.kept) EXPECT_NE(masked.find(k), std::string::npos) << k;
  }
  // Text without a secret must come back unchanged, including a bare dialogue value and a notice
  // whose body is escaped JSON.
  for (const char* plain : {"", "-1", R"({"MsgType":"pst_hb","MsgStr":"{\"PcID\":\"A\"}"})"}) {
    EXPECT_EQ(MaskSecrets(plain), plain);
  }
}

// Where the text does not parse, the value may come before the name that marks it, or the
// name may be written with escapes; a text nested deeper than the walk goes is still masked.
TEST(RelayReceiveLog, SecretsAreMaskedWhereTheTextDoesNotTellWhereTheyAre) {
  std::string deep = R"({"Password":"hunter2"})";
  // Twelve arrays around the object, to reach past the depth the walk covers; only a "[" is
  // expected to survive for certain.
  for (int i = 0; i < 12; ++i) deep = "[" + deep + "]";
  struct Case {
    std::string text;
    std::string kept;
  } cases[] = {
      {R"(x: {"MsgStr":"hunter2","MsgType":"Password"} trailing)", "x: "},
      {R"(x: {"MsgType":"x","MsgStr":"{\"MsgStr\":\"hunter2\",\"MsgType\":\"SecurityID\"} broken"})", "x: "},
      {R"(x: [ {"Pass\u0077ord":"hunter2"})", "x: "},
      {R"({"MsgType":"x","MsgStr":"[ {\"P\\u0061ssword\":\"hunter2\"}"})", "MsgType"},
      {deep, "["},
      {R"({"a":{"b":{"c":{"d":{"e":{"f":{"g":{"h":{"i":{"j":{"SecurityID":"hunter2"}}}}}}}}}}})", "\"a\""},
  };
  for (const auto& c : cases) {
    std::string masked = MaskSecrets(c.text);
    EXPECT_EQ(masked.find("hunter2"), std::string::npos) << masked;
    EXPECT_NE(masked.find(c.kept), std::string::npos) << masked;
  }
  // Deep text without a secret stays as it was.
  std::string plain = R"({"PcID":"A"})";
  // The same twelve layers as above, so depth alone must not cause any masking.
  for (int i = 0; i < 12; ++i) plain = "[" + plain + "]";
  EXPECT_EQ(MaskSecrets(plain), plain);
}

}  // namespace
}  // namespace stow::network
