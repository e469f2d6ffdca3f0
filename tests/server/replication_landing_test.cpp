// Replication landing with processes on loopback: this test process is the master (the
// backup engine and the storage registry of its first storage folder F, headless), and each
// other server is a tests/hosts/storage_host with its own storage folder that takes copies
// from this process's key. What each host read is in its line log.
#include <gtest/gtest.h>

#include "support/storage_host_process.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "backup/backup_engine.h"
#include "backup/backup_item_api.h"
#include "backup/backup_model.h"
#include "backup/backup_steps.h"
#include "backup/network_backup_steps.h"
#include "core/msg_base.h"
#include "core/my_file_path.h"
#include "core/password_suffix.h"
#include "core/stowhaven.h"
#include "core/xml_state.h"
#include "network/network_steps.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "server/relay_server_fixture.h"
#include "server/replication.h"
#include "storage/cloud_registry.h"
#include "support/test_support.h"
#include "transfer/file_mode.h"
#include "transfer/file_mode_test_util.h"

namespace stow::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

constexpr char kOwner[] = "OWNERAAA";
constexpr char kPassword[] = "Secret-1";

// Every regular file below |root|, relative path -> bytes.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = test::ReadFile(e.path().string());
  return out;
}

struct Host {
  std::string id, cloud, lines;
  test::HostProcess process;
  std::string Des() const { return id + ":" + cloud; }
  // The lines the host read, without the thread ids.
  Names Lines() const {
    Names out;
    std::istringstream in(test::ReadFile(lines));
    std::string l;
    while (std::getline(in, l)) {
      size_t sp = l.find(' ');
      if (sp != std::string::npos) out.push_back(l.substr(sp + 1));
    }
    return out;
  }
};

class ReplicationLandingTest : public ::testing::Test {
 protected:
  ReplicationLandingTest()
      : data_("STOWHAVEN_DATA_DIR", dir_.Sub("master")),
        web_("STOWHAVEN_WEB_ROOT", ""),
        upnp_("STOWHAVEN_UPNP", "off"),
        bind_("STOWHAVEN_BIND_ADDRESS", "127.0.0.1"),
        local_ip_("STOWHAVEN_LOCAL_IP", "127.0.0.1"),
        cloud_(dir_.Sub("F")) {
    fs::create_directories(dir_.Sub("master/Log"));
    fs::create_directories(cloud_);
  }

  void SetUp() override {
#ifndef STOW_STORAGE_HOST_BIN
    GTEST_SKIP() << "the storage host program is not built";
#endif
    core::StowhavenSteps() = core::TStowhavenSteps{};
    network::FillNetworkSteps(core::StowhavenSteps());
    core::StowhavenSteps().StartSearchMaster = {};
    backup::FillBackupSteps(core::StowhavenSteps());
    backup::FillNetworkBackupSteps(core::StowhavenSteps());
    core_ = std::make_unique<core::TStowhaven>();
    storage::CreateMyCloudInfo();
    storage::TCloudPathAddInfo(cloud_).Update();
    SetRelayStore(store_);
    CloudCopyReadUtil::ForgetForTest();
    CloudCopyHooks hooks;
    hooks.SendNotice = [this](const std::string& pc, std::unique_ptr<network::TNetworkBackupAddCloudMsg> m) {
      std::lock_guard<std::mutex> lock(mu_);
      notices_.push_back(pc + " " + m->PcID + " " + m->BackupPath + " [" + m->Account + "]");
      versions_[pc + " " + m->BackupPath] = m->ItemVersion;
    };
    SetCloudCopyHooks(hooks);
    // A copy is no item's backup: it must never announce one as completed.
    backup::BackupEventHooks events;
    events.NetworkBackupCompleted = [this](const backup::TBackupCompletedEventParams& p) {
      std::lock_guard<std::mutex> lock(mu_);
      completed_.push_back(p.SourcePath);
    };
    backup::SetBackupEventHooks(events);
  }

  void TearDown() override {
    for (auto& h : hosts_) h->process.Quit();
    if (core_) {
      core::MyXmlUtil::LastSaveXml();
      core_.reset();
      core::MyXmlUtil::FreeXml();
    }
    core::StowhavenSteps() = core::TStowhavenSteps{};
    backup::SetBackupEventHooks({});
    SetCloudCopyHooks({});
    CloudCopyReadUtil::ForgetForTest();
    SetRelayStore(nullptr);
    storage::FreeMyCloudInfo();
  }

  // Starts another server with storage folder |files| seeded beforehand, and makes it known
  // here as an online computer whose storage folder the backup model holds. |takes_copies|:
  // it knows this process's key as a listed server's.
  // |items|: stored items of kOwner it has registered, backup path -> version.
  Host& StartServer(const std::string& id, const std::map<std::string, std::string>& files = {},
                    bool takes_copies = true, const std::map<std::string, int64_t>& items = {}) {
    auto host = std::make_unique<Host>();
    host->id = id;
    host->cloud = dir_.Sub("F-" + id);
    host->lines = dir_.Sub("lines-" + id + ".txt");
    for (const auto& [rel, data] : files) test::PutFile(host->cloud + "/" + rel, data);
    const std::string own = network::PcInfo->PcID.get();
    std::vector<std::string> args = {"--data",  dir_.Sub("data-" + id), "--cloud", host->cloud, "--pc-id", id,
                                     "--lines", host->lines, "--peer", own + "=127.0.0.1:1"};
    if (takes_copies) {
      for (const std::string& a : test::OwnServerKeyArgs()) args.push_back(a);
    }
    for (const auto& [path, version] : items) {
      args.push_back("--item");
      args.push_back(std::string(kOwner) + "=" + std::to_string(version) + "=" + path);
    }
    EXPECT_TRUE(host->process.Start(args)) << "the storage host did not start";
    network::TNetPcAddInfo add(id);
    add.SetPcName("server " + id);
    add.Update();
    network::TNetPcSocketInfo socket(id);
    socket.SetSocket("127.0.0.1", std::to_string(host->process.port()));
    socket.SetIsLanConn(true);
    socket.Update();
    network::TNetPcOnlineInfo(id).Update();
    backup::DesItemAppApi::AddNetworkItem(host->Des(), 0);
    hosts_.push_back(std::move(host));
    return *hosts_.back();
  }

  // Registers an item of kOwner under F, with |version| (0: unknown), and |files| below its
  // stored path.
  void Store(const std::string& path, const std::map<std::string, std::string>& files, bool encrypted = false,
             int64_t version = 0) {
    storage::TCloudBackupPathAddInfo item(cloud_);
    item.SetBackupPath(path, kOwner);
    item.SetEncryptInfo(encrypted, encrypted ? kPassword : "", "");
    item.SetItemVersion(version);
    item.Update();
    const std::string stored = core::MyFilePath::getCloudFilePath(cloud_, kOwner, path);
    fs::create_directories(stored);
    for (const auto& [rel, data] : files) test::PutFile(stored + "/" + rel, data);
  }

  // Registers an encrypted single-file item of kOwner, stored with |data|, and a deleted
  // edition of it.
  void StoreFile(const std::string& path, const std::string& data) {
    storage::TCloudBackupPathAddInfo item(cloud_);
    item.SetBackupPath(path, kOwner);
    item.SetIsFile(true);
    item.SetEncryptInfo(true, kPassword, "");
    item.Update();
    const std::string ext = core::MyEncrypt::getPasswordExt(kPassword);
    test::PutFile(core::MyFilePath::getCloudFilePath(cloud_, kOwner, path) + ext, data);
    test::PutFile(core::MyFilePath::getCloudRecyclePath(cloud_, kOwner, path) + ext + ".d_1", "older " + data);
  }

  // Waits until no copy is queued or running (bounded).
  void WaitCopies() {
    for (int i = 0; i < 2400 && !server::CloudCopyReadUtil::ReadRunningList().empty(); ++i)
      std::this_thread::sleep_for(50ms);
    ASSERT_EQ(CloudCopyReadUtil::ReadRunningList(), Names{}) << "copies did not end";
  }

  Names Notices() {
    std::lock_guard<std::mutex> lock(mu_);
    Names out = notices_;
    std::sort(out.begin(), out.end());
    return out;
  }

  // The version the last notice to |pc| for |path| told it to take; -1 when none came.
  int64_t NoticeVersion(const std::string& pc, const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = versions_.find(pc + " " + path);
    return it == versions_.end() ? -1 : it->second;
  }

  test::TempDir dir_;
  test::ScopedEnv data_, web_, upnp_, bind_, local_ip_;
  std::string cloud_;
  std::unique_ptr<core::TStowhaven> core_;
  std::shared_ptr<relay_test::FakeStore> store_ = std::make_shared<relay_test::FakeStore>();
  std::vector<std::unique_ptr<Host>> hosts_;
  std::mutex mu_;
  Names notices_;
  std::map<std::string, int64_t> versions_;
  Names completed_;
};

TEST_F(ReplicationLandingTest, CopiesLandByteForByteInTheSameLayoutAndDeleteNothingThere) {
  const std::string item_dir = std::string(kOwner) + "/_Driver/home/a/";
  const std::string ext = core::MyEncrypt::getPasswordExt(kPassword);
  // The first server already holds a file of the item that the master lacks, an outdated
  // copy of one it has, a later one of another (where the owner's last backup may have
  // gone while the master was away: the items' versions are unknown, as for items stored
  // before versions were kept), and an owner folder of its own.
  Host& s1 = StartServer("SRV00001", {{item_dir + "keep.txt", "only here"},
                                      {item_dir + "top.txt", "stale"},
                                      {item_dir + "later.txt", "later there"},
                                      {"OWNERBBB/_Driver/x.txt", "own"}});
  fs::last_write_time(s1.cloud + "/" + item_dir + "later.txt", fs::file_time_type::clock::now() + 1h);
  Host& s2 = StartServer("SRV00002");
  Host& s3 = StartServer("SRV00003");
  store_->SetServerIDs({"SRV00001", "SRV00002", "SRV00003"});
  store_->Put("alice", {"pw", 3, 0, 0, {"/home/a", "/home/e", "/home/f.txt"}});
  Store("/home/a", {{"top.txt", test::Bytes(100, 1)},
                    {"sub/deep/more.bin", test::Bytes(70000, 2)},
                    {"big.bin", test::Bytes(9 * 1024 * 1024 + 17, 3)},
                    {"r\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt", test::Bytes(300, 4)},
                    {"empty.txt", ""},
                    {"later.txt", "older here"}});
  // Enciphered names and bytes are copied as they are stored.
  Store("/home/e", {{"doc.txt" + ext, test::Bytes(5000, 5)}}, /*encrypted=*/true);
  StoreFile("/home/f.txt", test::Bytes(4000, 6));
  test::PutFile(core::MyFilePath::getCloudRecyclePath(cloud_, kOwner, "/home/a") + "/old.txt.d_1", "edition");
  const auto master = Tree(cloud_);

  BackupItemUserApi::CloudServerBackupAll("alice");
  // A second notice while the copies run makes each pair run once more after its job, and
  // that run sends only what differs: nothing here.
  BackupItemUserApi::CloudServerBackupAll("alice");
  ASSERT_NO_FATAL_FAILURE(WaitCopies());

  for (Host* h : {&s1, &s2}) {
    auto got = Tree(h->cloud);
    for (const auto& [rel, data] : master) {
      ASSERT_TRUE(got.count(rel)) << h->id << " lacks " << rel;
      if (h == &s1 && rel == item_dir + "later.txt") continue;
      EXPECT_TRUE(got[rel] == data) << h->id << " differs at " << rel;
    }
    // Each file travelled once to each server.
    const Names lines = h->Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), core::MsgUtil::getMsg("FilePath", item_dir + "big.bin")), 1)
        << h->id;
    // No remove or recycle request was sent at all (the storage side would refuse it too).
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      const bool remove = lines[i] == "4" || lines[i] == "5" || lines[i] == "6" || lines[i] == "7";
      EXPECT_FALSE(remove && lines[i + 1].find(kOwner) != std::string::npos)
          << h->id << " was asked to delete " << lines[i + 1];
    }
  }
  auto kept = Tree(s1.cloud);
  EXPECT_EQ(kept[item_dir + "keep.txt"], "only here");
  EXPECT_EQ(kept[item_dir + "later.txt"], "later there") << "older data copied over newer (versions unknown)";
  EXPECT_EQ(kept["OWNERBBB/_Driver/x.txt"], "own");
  EXPECT_TRUE(Tree(s3.cloud).empty()) << "a third copy was made";
  const std::string o = kOwner;
  Names once = {"SRV00001 " + o + " /home/a [alice]", "SRV00001 " + o + " /home/e [alice]",
                "SRV00001 " + o + " /home/f.txt [alice]", "SRV00002 " + o + " /home/a [alice]",
                "SRV00002 " + o + " /home/e [alice]", "SRV00002 " + o + " /home/f.txt [alice]"};
  Names twice;
  for (const std::string& n : once) twice.insert(twice.end(), {n, n});
  EXPECT_EQ(Notices(), twice) << "each run that went through is announced";
  // No item of the backup model stands behind a copy, and none was completed.
  for (Host* h : {&s1, &s2}) EXPECT_EQ(backup::DesItemInfoReadUtil::ReadBackupList(h->Des()), Names{}) << h->id;
  std::lock_guard<std::mutex> lock(mu_);
  EXPECT_EQ(completed_, Names{});
}

// Each stored copy keeps its source's permission bits beside it, and a copy to another
// server takes them along (editions and enciphered names alike) while the copy there stays
// private; a copy whose bits are unknown stays unknown.
TEST_F(ReplicationLandingTest, CopiesTakeThePermissionBitsOfTheirSourcesAlong) {
  Host& s1 = StartServer("SRV00001");
  store_->SetServerIDs({"SRV00001"});
  store_->Put("alice", {"pw", 2, 0, 0, {"/home/a", "/home/e"}});
  const std::string ext = core::MyEncrypt::getPasswordExt(kPassword);
  Store("/home/a", {{"g640.txt", "group"}, {"x755.sh", test::Bytes(300000, 1)}, {"unknown.txt", "older build"}});
  Store("/home/e", {{"doc.txt" + ext, test::Bytes(5000, 5)}}, /*encrypted=*/true);
  const std::string a = core::MyFilePath::getCloudFilePath(cloud_, kOwner, "/home/a");
  const std::string edition = core::MyFilePath::getCloudRecyclePath(cloud_, kOwner, "/home/a") + "/old.txt.d_1";
  test::PutFile(edition, "edition");
  const std::map<std::string, std::optional<uint32_t>> modes = {
      {a + "/g640.txt", 0640},
      {a + "/x755.sh", 0755},
      {a + "/unknown.txt", std::nullopt},
      {core::MyFilePath::getCloudFilePath(cloud_, kOwner, "/home/e") + "/doc.txt" + ext, 0600},
      {edition, 0604},
  };
  for (const auto& [path, mode] : modes) {
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(transfer::FileModeUtil::WriteStoredMode(path, mode)) << path;
  }
  BackupItemUserApi::CloudServerBackupAll("alice");
  ASSERT_NO_FATAL_FAILURE(WaitCopies());
  for (const auto& [path, mode] : modes) {
    const std::string there = s1.cloud + path.substr(cloud_.size());
    EXPECT_EQ(test::ModeOf(there), 0600u) << there;
    EXPECT_EQ(test::StoredModeOf(there), mode) << there;
  }
}

// A stored folder's record of its source's bits goes along with a copy too, the item's own
// folder's included; the folder there stays private, and one whose bits are unknown stays
// unknown.
TEST_F(ReplicationLandingTest, CopiesTakeTheBitsOfTheirSourcesFoldersAlong) {
  Host& s1 = StartServer("SRV00001");
  store_->SetServerIDs({"SRV00001"});
  store_->Put("alice", {"pw", 2, 0, 0, {"/home/a"}});
  Store("/home/a", {{"g750/f.txt", "1"}, {"g750/p700/f.txt", "2"}, {"older/f.txt", "3"}});
  const std::string a = core::MyFilePath::getCloudFilePath(cloud_, kOwner, "/home/a");
  const std::map<std::string, std::optional<uint32_t>> modes = {
      {a, 0751}, {a + "/g750", 0750}, {a + "/g750/p700", 0700}, {a + "/older", std::nullopt}};
  for (const auto& [path, mode] : modes)
    ASSERT_TRUE(transfer::FileModeUtil::WriteStoredFolderMode(path, mode)) << path;
  BackupItemUserApi::CloudServerBackupAll("alice");
  ASSERT_NO_FATAL_FAILURE(WaitCopies());
  for (const auto& [path, mode] : modes) {
    const std::string there = s1.cloud + path.substr(cloud_.size());
    EXPECT_EQ(test::ModeOf(there), 0700u) << there;
    EXPECT_EQ(transfer::FileModeUtil::ReadStoredFolderMode(there), mode) << there;
  }
}

TEST_F(ReplicationLandingTest, ARefusedCopyEndsAndRegistersNothingThere) {
  Host& s1 = StartServer("SRV00001", {}, /*takes_copies=*/false);
  store_->SetServerIDs({"SRV00001"});
  store_->Put("alice", {"pw", 2, 0, 0, {"/home/a"}});
  Store("/home/a", {{"top.txt", "x"}});
  BackupItemUserApi::CloudServerBackupAll("alice");
  ASSERT_NO_FATAL_FAILURE(WaitCopies());
  EXPECT_TRUE(Tree(s1.cloud).empty());
  EXPECT_EQ(Notices(), Names{});
}

// Which side of a copy is newer is told by the item's versions, never by the file times:
// an owner's restored older edition (older time, newer data) reaches the other server,
// and a server that holds a later version keeps it whatever its times. Where a version is
// unknown the later file stays, as before versions were kept.
TEST_F(ReplicationLandingTest, VersionsDecideWhetherTheOtherServerBecomesEqual) {
  constexpr int64_t kUnregistered = -1, kNone = -1;
  struct Case {
    const char* name;
    int64_t source, des;  // the item's versions (0: unknown)
    bool des_later;       // the destination's file is later than the source's
    bool equal;           // the destination's item ends equal to the source's
    int64_t taken;        // the version the destination is told to take (kNone: no notice)
    bool removed;         // what only the destination held of the item went
  } cases[] = {
      {"source newer, destination file later", 20, 10, true, true, 20, true},
      {"source newer, destination file earlier", 20, 10, false, true, 20, true},
      {"versions equal, destination file later", 20, 20, true, true, 20, true},
      {"destination newer, its file later", 10, 20, true, false, kNone, false},
      {"destination newer, its file earlier", 10, 20, false, false, kNone, false},
      {"source unknown, destination file later", 0, 20, true, false, 0, false},
      {"source unknown, destination file earlier", 0, 20, false, true, 0, false},
      {"destination unknown, its file later", 20, 0, true, false, 0, false},
      {"destination unknown, its file earlier", 20, 0, false, true, 20, false},
      {"destination unregistered, its file later", 20, kUnregistered, true, false, 0, false},
  };
  const auto now = fs::file_time_type::clock::now();
  std::map<std::string, std::string> des_files;
  std::map<std::string, int64_t> des_items;
  std::vector<std::string> paths;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = "/home/c" + std::to_string(i);
    paths.push_back(path);
    const std::string dir = std::string(kOwner) + "/_Driver" + path + "/";
    des_files[dir + "f.txt"] = "there " + std::to_string(i);
    des_files[dir + "only-there.txt"] = "mine";
    if (cases[i].des != kUnregistered) des_items[path] = cases[i].des;
  }
  // The master's files are written now; the host's get their times once it started.
  Host& s1 = StartServer("SRV00001", des_files, true, des_items);
  for (size_t i = 0; i < std::size(cases); ++i)
    fs::last_write_time(s1.cloud + "/" + kOwner + "/_Driver" + paths[i] + "/f.txt",
                        cases[i].des_later ? now + 1h : now - 1h);
  store_->SetServerIDs({"SRV00001"});
  store_->Put("alice", {"pw", 2, 0, 0, paths});
  for (size_t i = 0; i < std::size(cases); ++i)
    Store(paths[i], {{"f.txt", "source " + std::to_string(i)}, {"new.txt", "new"}}, false, cases[i].source);

  BackupItemUserApi::CloudServerBackupAll("alice");
  ASSERT_NO_FATAL_FAILURE(WaitCopies());

  const auto got = Tree(s1.cloud);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string dir = std::string(kOwner) + "/_Driver" + paths[i] + "/";
    auto at = [&](const std::string& name) { return got.count(dir + name) ? got.at(dir + name) : "(none)"; };
    EXPECT_EQ(at("f.txt"), c.equal ? "source " + std::to_string(i) : "there " + std::to_string(i));
    // A destination holding a later version gets nothing at all; any other gets what it lacks.
    EXPECT_EQ(at("new.txt"), c.taken == kNone ? "(none)" : "new");
    // Only where the versions decided does the destination become the source's tree; where
    // one is unknown, what the destination alone holds may be the newer.
    EXPECT_EQ(at("only-there.txt"), c.removed ? "(none)" : "mine");
    EXPECT_EQ(NoticeVersion("SRV00001", paths[i]), c.taken);
  }
  EXPECT_EQ(CloudCopyReadUtil::ReadWaitingAccounts(), Names{}) << "a copy kept out by a later version is done";

  // Whatever the answer, this server saw the other's version: an owner's next landing
  // here goes above it even with a clock far behind (one set a day before 1970 here).
  const int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  test::ScopedEnv clock("STOWHAVEN_TEST_CLOCK_OFFSET_MS", std::to_string(-(now_ms + 86400000)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    storage::TCloudItemLandedInfo(kOwner, paths[i]).Update();
    storage::TCloudBackupPathVersionInfo info(cloud_);
    info.SetBackupPath(paths[i], kOwner);
    EXPECT_EQ(info.RaiseLanded(), std::max(cases[i].source, cases[i].des) + 1);
  }
}

// A copy that could not store every file there claims nothing: no notice, no version, and
// the account waits for the copies to run again.
TEST_F(ReplicationLandingTest, ACopyThatCouldNotStoreAFileTellsNothing) {
  const std::string dir = std::string(kOwner) + "/_Driver/home/b/";
  // Where the master has a file, the other server has a folder of that name.
  Host& s1 = StartServer("SRV00001", {{dir + "f.txt/inside.txt", "in the way"}}, true, {{"/home/b", 10}});
  store_->SetServerIDs({"SRV00001"});
  store_->Put("alice", {"pw", 2, 0, 0, {"/home/b"}});
  Store("/home/b", {{"f.txt", "source"}, {"g.txt", "stored"}}, false, 20);
  BackupItemUserApi::CloudServerBackupAll("alice");
  ASSERT_NO_FATAL_FAILURE(WaitCopies());
  EXPECT_EQ(test::ReadFile(s1.cloud + "/" + dir + "g.txt"), "stored");
  EXPECT_EQ(NoticeVersion("SRV00001", "/home/b"), -1);
  EXPECT_EQ(CloudCopyReadUtil::ReadWaitingAccounts(), Names{"alice"});
}

// A file the other server could not put in place (a folder holds its name there) means the
// copy did not go through: nothing is announced there, and the account keeps waiting for
// its copies.
TEST_F(ReplicationLandingTest, ACopyWhoseFileTheOtherServerDidNotStoreDoesNotGoThrough) {
  const std::string item_dir = std::string(kOwner) + "/_Driver/home/a/";
  Host& s1 = StartServer("SRV00001", {{item_dir + "top.txt/inside.txt", "a folder's file"}});
  store_->SetServerIDs({"SRV00001"});
  store_->Put("alice", {"pw", 2, 0, 0, {"/home/a"}});
  Store("/home/a", {{"top.txt", test::Bytes(100, 1)}, {"other.txt", test::Bytes(200, 2)}});
  BackupItemUserApi::CloudServerBackupAll("alice");
  ASSERT_NO_FATAL_FAILURE(WaitCopies());
  auto got = Tree(s1.cloud);
  EXPECT_EQ(got[item_dir + "top.txt/inside.txt"], "a folder's file");
  EXPECT_EQ(got[item_dir + "other.txt"], test::Bytes(200, 2)) << "the rest was copied";
  EXPECT_EQ(Notices(), Names{}) << "a copy that did not go through is announced";
  EXPECT_EQ(CloudCopyReadUtil::ReadWaitingAccounts(), Names{"alice"});
}

TEST_F(ReplicationLandingTest, TheDialogueNamesNoOwnerAndPathsAreCutBelowTheStorageFolder) {
  Host& s1 = StartServer("SRV00001");
  test::PutFile(cloud_ + "/PC000001/a.txt", "a");
  bool reached = false, told = false;
  std::mutex m;
  auto job = std::make_unique<backup::TNetworkBackupPathInfo>();
  job->SetItemInfo(s1.Des(), cloud_);
  job->CopyForm = std::make_unique<backup::TBackupCopyForm>(cloud_, [&](const backup::TBackupCopyForm::TCopyEnd& e) {
    std::lock_guard<std::mutex> lock(m);
    reached = e.ReachedEnd;
    told = true;
  });
  backup::MyBackupHandler->AddScanPathInfo(std::move(job));
  for (int i = 0; i < 1200; ++i) {
    {
      std::lock_guard<std::mutex> lock(m);
      if (told) break;
    }
    std::this_thread::sleep_for(50ms);
  }
  {
    std::lock_guard<std::mutex> lock(m);
    ASSERT_TRUE(told) << "the copy did not end";
    EXPECT_TRUE(reached);
  }
  EXPECT_EQ(test::ReadFile(s1.cloud + "/PC000001/a.txt"), "a");
  const Names lines = s1.Lines();
  auto has = [&](const Names& seq) {
    return std::search(lines.begin(), lines.end(), seq.begin(), seq.end()) != lines.end();
  };
  EXPECT_TRUE(has({core::MsgUtil::getMsg("CloudPath", s1.cloud), core::MsgUtil::getMsg("PcID_Cloud", ""),
                   core::MsgUtil::getMsg("SourcePath", cloud_)}));
  EXPECT_TRUE(has({"1", ""})) << "F itself is listed as the empty path";
  EXPECT_TRUE(has({core::MsgUtil::getMsg("FileReq", "3"), core::MsgUtil::getMsg("FilePath", "PC000001")}))
      << "the folder is created below the storage folder";
  EXPECT_TRUE(has({core::MsgUtil::getMsg("FilePath", "PC000001/a.txt")}));
  for (const std::string& l : lines)
    EXPECT_EQ(l.find(cloud_ + "/"), std::string::npos) << "a full path went out: " << l;
}

}  // namespace
}  // namespace stow::server
