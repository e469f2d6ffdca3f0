// Network backup between two real client programs (apps/peer_client.h): A keeps an
// encrypted folder item whose destination is a storage folder of B. Both are set up the way
// the program keeps them, through their state files written before the start (B's storage
// folder in "mcif", A's destination and item in "mbif"), and watched through the status
// file (backup_done / backup_todo, restore_items) and what arrives in B's storage folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "apps/server_peer.h"
#include "core/app_data.h"
#include "core/ini_file.h"
#include "core/password_suffix.h"
#include "core/shared_helpers.h"
#include "core/string_cipher.h"
#include "transfer/data_cipher.h"

namespace stow::apps {
namespace {

namespace fs = std::filesystem;

constexpr char kOwner[] = "PCA00001";
constexpr char kStorage[] = "PCB00002";
constexpr char kItemPassword[] = "Item-Pw-7731";

std::string Deciphered(const std::string& path) {
  return transfer::CopyFileUtil::DecryptStream(test::ReadFile(path), kItemPassword);
}

// Every file below |root| (relative names) that holds |secret|.
std::vector<std::string> FilesHolding(const std::string& root, const std::string& secret) {
  std::vector<std::string> found;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && test::ReadFile(e.path().string()).find(secret) != std::string::npos)
      found.push_back(fs::relative(e.path(), root).string());
  return found;
}

class PeerBackupTest : public ::testing::Test {
 protected:
  PeerBackupTest()
      : a_(dir_.path(), kOwner, udp_port_, 8383), b_(dir_.path(), kStorage, udp_port_, 8383),
        src_(dir_.Sub("source")), cloud_(dir_.Sub("storage")) {
    fs::create_directories(src_);
    fs::create_directories(cloud_);
    for (int i = 0; i < 4; ++i) tree_["small/s" + std::to_string(i) + ".txt"] = test::Bytes(300 + 211 * i, i);
    tree_["notes.txt"] = test::Bytes(1500, 11);
    tree_["large.bin"] = test::Bytes(2 * 1048576 + 333, 12);
    for (const auto& [rel, data] : tree_) test::PutFile(src_ + "/" + rel, data);
    // B offers its folder; A keeps one encrypted item, never backed up yet, on it.
    b_.SeedState("<mcif><cpl><lc><cp>" + cloud_ + "</cp></lc></cpl></mcif>");
    a_.SeedState(ItemState() + AccountPaths(""));
  }
  ~PeerBackupTest() override {
    a_.Kill();
    b_.Kill();
  }

  // A's "mbif".
  std::string ItemState() const {
    const std::string des = core::NetworkDesItemUtil::getDesItemID(kStorage, cloud_);
    return "<mbif><dil><lc><did>" + des + "</did><dit>Network</dit><bil><lc><bp>" + src_ +
                        "</bp><if>0</if><ic>0</ic><ibn>0</ibn><ias>0</ias><stt>0</stt><stv>1</stv>"
                        "<ie>1</ie><ph>the usual</ph><pw>" +
                        core::MyEncrypt::EncodeStr(kItemPassword) +
                        "</pw><ikd>0</ikd><kec>0</kec><fc>-1</fc><is>0</is><cs>0</cs></lc></bil></lc></dil></mbif>";
  }

  // The account list "mai" with the item's path under |account|: a backup starts only for
  // a path of the account this computer is logged into (the empty name while it is not).
  std::string AccountPaths(const std::string& account, const std::string& server_ip = "127.0.0.1") const {
    return "<mai><al><lc><ac>" + account + "</ac><as>" + (account.empty() ? "" : server_ip) + "</as><bl><lc><bp>" +
           src_ + "</bp></lc></bl></lc></al></mai>";
  }

  // |p| logged in to |account| at the server program |server| (connect-to-computer mode),
  // as the login window leaves it, with |more| beside.
  void SeedLoggedIn(PeerClient& p, const PeerClient& server, const std::string& account, const std::string& password,
                    const std::string& more) {
    const std::string port = std::to_string(PortOf(server.ReadStatus()["lan"]));
    // The key it took for the server at its first login there.
    std::string key = ShownServerKey(server);
    std::erase(key, ' ');
    p.SeedState(more + "<mnci><st>ConnPc</st><sv1>" + server.ip() + "</sv1><sv2>" + port + "</sv2></mnci>" +
                "<mnpi><npk><lc><pi>" + server.id() + "</pi><pk>" + key + "</pk><pv>True</pv><sv>True</sv></lc></npk></mnpi>");
    std::string state = test::ReadFile(p.Data() + "/MyInfo.dat");
    state.replace(state.find("<is>0</is>"), 10,
                  "<ac>" + account + "</ac><ap e=\"1\">" + core::MyEncrypt::EncodeStr(password) + "</ap><as>" +
                      server.ip() + "</as><is>-1</is>");
    test::WriteFile(p.Data() + "/MyInfo.dat", state);
  }

  std::string Reports() const { return a_.Report() + b_.Report(); }

  bool Done(const Status& s) const { return s.count("backup_done") && HasItem(s.at("backup_done"), src_); }
  bool Waiting(const Status& s) const { return s.count("backup_todo") && HasItem(s.at("backup_todo"), src_); }

  // <folder>/<owner id>/_Driver/<source path>, with the item password's suffix.
  std::string Stored(const std::string& rel) const {
    return cloud_ + "/" + kOwner + "/_Driver" + src_ + "/" + rel + core::MyEncrypt::getPasswordExt(kItemPassword);
  }

  // Every file of the item arrived enciphered, and nothing else.
  void ExpectStored() const {
    for (const auto& [rel, data] : tree_) {
      ASSERT_TRUE(fs::exists(Stored(rel))) << rel << "\n" << Reports();
      EXPECT_NE(test::ReadFile(Stored(rel)), data) << rel << " stored in the clear";
      EXPECT_EQ(Deciphered(Stored(rel)), data) << rel;
    }
    size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(cloud_)) files += e.is_regular_file();
    EXPECT_EQ(files, tree_.size()) << "one stored copy per file, no part left";
  }

  test::TempDir dir_;
  // This process plays another computer: its key goes to a folder of its own.
  test::ScopedEnv own_{"STOWHAVEN_DATA_DIR", dir_.Sub("tester")};
  int udp_port_ = test::FreeUdpPort();
  PeerClient a_, b_;
  std::string src_, cloud_;
  std::map<std::string, std::string> tree_;
};

TEST_F(PeerBackupTest, ItemOnAStorageFolderOfAnotherClientIsStoredThere) {
  b_.Start();
  ASSERT_TRUE(b_.WaitFor([](const Status& s) { return IsMaster(s) && LinkedTo(s, kStorage); })) << Reports();
  a_.Start();
  ASSERT_TRUE(a_.WaitFor([this](const Status& s) { return Done(s); })) << Reports();
  ExpectStored();
  ASSERT_EQ(a_.Stop(), 0);
  ASSERT_EQ(b_.Stop(), 0);
  // Both keep what they learnt: A the completed item, B the item stored for A.
  pugi::xml_document a_state;
  ASSERT_TRUE(a_state.load_file((a_.Data() + "/MyInfo.dat").c_str()));
  const pugi::xml_node item = a_state.select_node("/qx/mbif/dil/lc/bil/lc").node();
  EXPECT_EQ(std::string(item.child_value("bp")), src_);
  EXPECT_EQ(std::string(item.child_value("ic")), "-1") << "saved as completed (true)";
  const std::string b_state = test::ReadFile(b_.Data() + "/MyInfo.dat");
  EXPECT_NE(b_state.find("<oi>" + std::string(kOwner) + "</oi>"), std::string::npos) << b_state;
}

// A waits for B with its unfinished item; once B is online the item runs by itself, and B
// tells A (as every computer that comes online) what it stores for it.
TEST_F(PeerBackupTest, UnfinishedItemRunsWhenItsStorageComputerComesOnlineAndIsAnnouncedBack) {
  a_.Start();
  ASSERT_TRUE(a_.WaitFor([this](const Status& s) { return IsMaster(s) && LinkedTo(s, kOwner) && Waiting(s); }))
      << Reports();
  b_.Start();
  ASSERT_TRUE(a_.WaitFor([this](const Status& s) { return Done(s); })) << Reports();
  ExpectStored();
  const std::string announced = std::string(kOwner) + ":" + src_;
  EXPECT_TRUE(a_.WaitFor([&](const Status& s) { return HasItem(s.at("restore_items"), announced); }, 20s))
      << Reports();
  // Started again, A hears of the stored item from B at once (B greets it as it comes online).
  ASSERT_EQ(a_.Stop(), 0);
  a_.Start();
  EXPECT_TRUE(a_.WaitFor(
      [&](const Status& s) { return Done(s) && HasItem(s.at("restore_items"), announced); }, 40s))
      << Reports();
}

// In a server's cloud both computers are logged in to one account. B keeps an item of A
// from an earlier backup; A, started while logged in (and started again), hears of it from
// B under A's account and lists it for restoring.
TEST_F(PeerBackupTest, LoggedInOwnerStartedAgainListsWhatAnotherClientKeepsForIt) {
  std::unique_ptr<PeerClient> server = MakeServer(dir_.path(), "SRVS0001", udp_port_, 8484, "", "");
  server->Start();
  ASSERT_TRUE(server->WaitFor([](const Status& s) { return IsMaster(s) && LinkedTo(s, "SRVS0001"); }))
      << server->Report();
  ASSERT_EQ(SignUp(*server, "alice", "alice-secret"), network::TSignupResult::kCompleted) << server->Report();
  fs::create_directories(cloud_ + "/" + kOwner);
  SeedLoggedIn(b_, *server, "alice", "alice-secret",
               "<mcif><cpl><lc><cp>" + cloud_ + "</cp><cbl><lc><bp>" + src_ + "</bp><oi>" + kOwner +
                   "</oi><if>0</if><fc>6</fc><is>2500000</is><lbt>45000.5</lbt><isd>0</isd><ie>0</ie>"
                   "</lc></cbl></lc></cpl></mcif>");
  // The owner's item names B's folder as its destination (completed, so no backup runs):
  // only that storage computer, or a server, may offer a row for the owner's own item.
  std::string item = ItemState();
  item.replace(item.find("<ic>0</ic>"), 10, "<ic>1</ic>");
  SeedLoggedIn(a_, *server, "alice", "alice-secret", item + AccountPaths("alice", server->ip()));
  b_.Start();
  ASSERT_TRUE(b_.WaitFor([](const Status& s) { return LinkedTo(s, "SRVS0001"); })) << Reports() << server->Report();
  const std::string announced = std::string(kOwner) + ":" + src_;
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "first start" : "started again");
    a_.Start();
    EXPECT_TRUE(a_.WaitFor([&](const Status& s) { return HasItem(s.at("restore_items"), announced); }))
        << Reports() << server->Report();
    ASSERT_EQ(a_.Stop(), 0);
  }
  EXPECT_EQ(server->Stop(), 0);
}

// In a server's cloud both computers are logged in to one account: A's item on B's storage
// folder is stored there, over a connection between the two clients. The item starts as B's
// online notice arrives, which may be before B's address is confirmed.
TEST_F(PeerBackupTest, LoggedInOwnerBacksUpToAStorageFolderOfAnotherClientOfTheAccount) {
  std::unique_ptr<PeerClient> server = MakeServer(dir_.path(), "SRVS0001", udp_port_, 8484, "", "");
  server->Start();
  ASSERT_TRUE(server->WaitFor([](const Status& s) { return IsMaster(s) && LinkedTo(s, "SRVS0001"); }))
      << server->Report();
  ASSERT_EQ(SignUp(*server, "alice", "alice-secret"), network::TSignupResult::kCompleted) << server->Report();
  SeedLoggedIn(b_, *server, "alice", "alice-secret", "<mcif><cpl><lc><cp>" + cloud_ + "</cp></lc></cpl></mcif>");
  SeedLoggedIn(a_, *server, "alice", "alice-secret", ItemState() + AccountPaths("alice", server->ip()));
  b_.Start();
  ASSERT_TRUE(b_.WaitFor([](const Status& s) { return LinkedTo(s, "SRVS0001"); })) << Reports() << server->Report();
  a_.Start();
  ASSERT_TRUE(a_.WaitFor([this](const Status& s) { return Done(s); })) << Reports() << server->Report();
  EXPECT_FALSE(HasItem(a_.ReadStatus()["unreachable"], kStorage)) << "no connect to B failed";
  ExpectStored();
  ASSERT_EQ(a_.Stop(), 0);
  ASSERT_EQ(b_.Stop(), 0);
  EXPECT_EQ(server->Stop(), 0);
}

// A cannot reach B directly: the pool asks B through the relay to connect back.
TEST_F(PeerBackupTest, StorageComputerThatCannotBeReachedConnectsBackThroughTheRelay) {
  a_.SetEnv("STOWHAVEN_TEST_REFUSE_DIRECT", "1");
  b_.Start();
  ASSERT_TRUE(b_.WaitFor([](const Status& s) { return IsMaster(s) && LinkedTo(s, kStorage); })) << Reports();
  a_.Start();
  ASSERT_TRUE(a_.WaitFor([this](const Status& s) { return Done(s); })) << Reports();
  EXPECT_TRUE(HasItem(a_.ReadStatus()["unreachable"], kStorage)) << "the direct connection was tried and failed";
  ExpectStored();
}

// After a backup with a security number in use (so its digest travels) and an account
// password kept by an older version in the clear, no secret is left readable in any file of
// either data folder: state, settings, logs, status.
TEST_F(PeerBackupTest, NoSecretIsLeftInTheClearInEitherDataFolder) {
  const std::string security_number = "Sec-Num-4417", account_password = "Acc-Pw-9052";
  for (PeerClient* p : {&a_, &b_}) {
    core::TIniFile ini(p->Data() + "/" + core::MyIniFile::kFileName);
    ini.WriteBool("frmSetting", "chkIsCloudID", true);
    ini.WriteString("frmSetting", "edtCloudIDNum", core::MyEncrypt::EncodeStr(security_number));
    ini.UpdateFile();
  }
  {
    // A logged in to an account once; an older version kept its password in the clear.
    a_.SeedState(ItemState() + AccountPaths("tester"));
    std::string state = test::ReadFile(a_.Data() + "/MyInfo.dat");
    state.replace(state.find("</mpi>"), 0, "<ac>tester</ac><ap>" + account_password + "</ap><as>127.0.0.1</as>");
    test::WriteFile(a_.Data() + "/MyInfo.dat", state);
  }
  b_.Start();
  ASSERT_TRUE(b_.WaitFor([](const Status& s) { return IsMaster(s) && LinkedTo(s, kStorage); })) << Reports();
  a_.Start();
  ASSERT_TRUE(a_.WaitFor([this](const Status& s) { return Done(s) && HasItem(s.at("online"), kStorage); }))
      << Reports();
  ExpectStored();
  ASSERT_EQ(a_.Stop(), 0);
  ASSERT_EQ(b_.Stop(), 0);
  for (const std::string& secret : {security_number, account_password, std::string(kItemPassword)}) {
    for (PeerClient* p : {&a_, &b_}) {
      const std::string folder = dir_.path() + "/" + p->id();
      EXPECT_EQ(FilesHolding(folder, secret), std::vector<std::string>{}) << p->id() << " holds " << secret;
    }
  }
  // Both are still kept, enciphered.
  const std::string a_state = test::ReadFile(a_.Data() + "/MyInfo.dat");
  EXPECT_NE(a_state.find(core::MyEncrypt::EncodeStr(account_password)), std::string::npos) << a_state;
  core::TIniFile settings(a_.Data() + "/" + core::MyIniFile::kFileName);
  EXPECT_EQ(core::MyEncrypt::DecodeStr(settings.ReadString("frmSetting", "edtCloudIDNum", "")), security_number);
}

}  // namespace
}  // namespace stow::apps
