// Network backup end to end with two processes on loopback: this test process is the
// client (the whole core running headless, driven through the user facades as the main
// window drives them, with its own data folder), and tests/hosts/storage_host is the storage
// computer (its own data folder, port and storage folder). Each knows the other through its
// peer model. The storage host logs every line it reads, which shows what travelled.
#include <gtest/gtest.h>

#include "support/storage_host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "backup/backup_conn_pool.h"
#include "backup/backup_item_api.h"
#include "backup/backup_model.h"
#include "backup/backup_progress_api.h"
#include "backup/backup_steps.h"
#include "backup/engine_test_util.h"
#include "backup/network_backup_steps.h"
#include "backup/source_device.h"
#include "core/main_thread.h"
#include "core/my_hard_disk.h"
#include "core/password_suffix.h"
#include "core/safe_path.h"
#include "core/stowhaven.h"
#include "core/xml_state.h"
#include "network/network_steps.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/tcp_conn.h"
#include "transfer/data_cipher.h"
#include "transfer/local_copy.h"
#include "faces/backup_run_faces.h"
#include "faces/backup_tree.h"
#include "support/tmpfs_mount.h"

namespace stow::backup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kAccount[] = "tester";
constexpr char kServer[] = "127.0.0.1";
constexpr char kPassword[] = "Secret-1";
constexpr char kHostID[] = "STOR0001";
// An own address outside 127.0.0.0/8: the storage computer is then not on this LAN. No
// traffic goes there; it is only compared with the storage computer's address.
constexpr char kOtherLanIp[] = "192.0.2.10";

using test::Bytes;

void Put(const std::string& path, const std::string& data, int age = 3600) { test::PutFile(path, data, age); }

std::vector<std::string> Files(const std::string& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

int64_t SizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

int FreePort() {
  platform::TcpListener probe;
  if (!probe.Listen("127.0.0.1", 0)) return 0;
  int port = probe.port();
  probe.Close();
  return port;
}

// ---- the storage computer's process ----

using test::HostProcess;

// One line the storage host read: the thread (one per connection) and the text.
struct WireLine {
  std::string thread;
  std::string text;
};

// ---- the client ----

class NetworkBackupTest : public ::testing::Test {
 protected:
  NetworkBackupTest()
      : data_("STOWHAVEN_DATA_DIR", dir_.Sub("client")),
        web_("STOWHAVEN_WEB_ROOT", ""),
        upnp_("STOWHAVEN_UPNP", "off"),
        bind_("STOWHAVEN_BIND_ADDRESS", "127.0.0.1"),
        src_(dir_.Sub("src")),
        cloud_(dir_.Sub("cloud")),
        lines_(dir_.Sub("host-lines.txt")),
        des_(std::string(kHostID) + ":" + cloud_) {
    fs::create_directories(src_);
    fs::create_directories(dir_.Sub("client/Log"));
    SetLan(false);
    BackupSourceDeviceUtil::Clear();
  }

  ~NetworkBackupTest() override {
    // A test that ends early may leave a notice hook that reaches into the core.
    host_.SetOnLine(nullptr);
    SetBackConnRequestHook(nullptr);
    listener_.reset();
    StopCore();
    host_.Quit();
    core::StowhavenSteps() = core::TStowhavenSteps{};
  }

  void SetUp() override {
#ifndef STOW_STORAGE_HOST_BIN
    GTEST_SKIP() << "the storage host program is not built";
#endif
    StartCore();
    client_id_ = network::PcInfo->PcID.get();
    ASSERT_TRUE(core::IsValidPcId(client_id_)) << client_id_;
    // This computer's listener, for storage computers that connect back.
    listener_ = std::make_unique<network::TMyListener>();
    for (int i = 0; i < 20 && client_port_ == 0; ++i) {
      int p = FreePort();
      if (p > 0 && listener_->StartListenLan(p)) client_port_ = p;
    }
    ASSERT_GT(client_port_, 0);
    ASSERT_NO_FATAL_FAILURE(StartHost(0));
  }

  void SetLan(bool lan) {
    local_ip_.reset();
    local_ip_ = std::make_unique<test::ScopedEnv>("STOWHAVEN_LOCAL_IP", lan ? "127.0.0.1" : kOtherLanIp);
  }

  void StartCore() {
    core::StowhavenSteps() = core::TStowhavenSteps{};
    network::FillNetworkSteps(core::StowhavenSteps());
    // The peers are scripted here; a network cycle would reset them and search the LAN.
    core::StowhavenSteps().StartSearchMaster = {};
    FillBackupSteps(core::StowhavenSteps());
    FillNetworkBackupSteps(core::StowhavenSteps());
    core_ = std::make_unique<core::TStowhaven>();
    Login();
  }

  void StopCore() {
    if (!core_) return;
    core::MyXmlUtil::LastSaveXml();
    core_.reset();
    core::MyXmlUtil::FreeXml();
  }

  void Login() { test::LoginAccount(kAccount, kServer, account_paths_); }

  // Starts the storage computer (on |port|, or a free one) and tells each side where the
  // other is.
  void StartHost(int port) {
    std::vector<std::string> args = {"--data",  dir_.Sub("host"),
                                     "--cloud", cloud_,
                                     "--pc-id", kHostID,
                                     "--lines", lines_,
                                     "--peer",  client_id_ + "=127.0.0.1:" + std::to_string(client_port_)};
    for (const std::string& a : test::OwnKeyArgs(client_id_)) args.push_back(a);
    if (port > 0) {
      args.push_back("--port");
      args.push_back(std::to_string(port));
    }
    ASSERT_TRUE(host_.Start(args)) << "the storage host did not start";
    network::TNetPcAddInfo add(kHostID);
    add.SetPcName("storage computer");
    add.Update();
    network::TNetPcSocketInfo socket(kHostID);
    socket.SetSocket("127.0.0.1", std::to_string(host_.port()));
    socket.SetIsLanConn(true);
    socket.Update();
    network::TNetPcOnlineInfo(kHostID).Update();
  }

  // The storage computer announced its folder; the user adds an item to it.
  void AddItem(const std::string& path, const core::TBackupConfigInfo& config) {
    account_paths_.push_back(path);
    Login();
    DesItemAppApi::AddNetworkItem(des_, 0);
    BackupItemUserApi::AddItem(des_, path, config);
  }

  static core::TBackupConfigInfo Encrypted(int32_t editions) { return test::EncryptedConfig(kPassword, editions); }

  void WaitRun(const std::string& path) { test::WaitRun(des_, path); }

  // The user's "back up" on one item; the completed popup of the run, if any.
  std::optional<ui::TBackupHintShown> Run(const std::string& path) { return test::RunItem(des_, path); }

  // Every line the storage host has read so far (across its restarts).
  std::vector<WireLine> Lines() {
    std::vector<WireLine> out;
    std::istringstream in(test::ReadFile(lines_));
    std::string l;
    while (std::getline(in, l)) {
      size_t sp = l.find(' ');
      if (sp == std::string::npos) continue;
      out.push_back({l.substr(0, sp), l.substr(sp + 1)});
    }
    return out;
  }
  std::vector<WireLine> LinesSince(size_t mark) {
    auto all = Lines();
    return std::vector<WireLine>(all.begin() + std::min(mark, all.size()), all.end());
  }
  static bool IsSendRequest(const WireLine& l) {
    return l.text == "27" || l.text == "2" || l.text.find("\"FileReq\"") != std::string::npos;
  }

  std::string Src(const std::string& rel) const { return src_ + "/" + rel; }
  // The layout on the storage computer: <folder>/<owner id>/_Driver/<source path>.
  std::string Stored(const std::string& rel, bool enc = false) const {
    return cloud_ + "/" + client_id_ + "/_Driver" + Src(rel) + (enc ? Ext() : "");
  }
  std::string Recycled(const std::string& rel, bool enc, int edition) const {
    return cloud_ + "/" + client_id_ + "/Recycled/_Driver" + Src(rel) + (enc ? Ext() : "") + ".d_" +
           std::to_string(edition);
  }
  static std::string Ext() { return core::MyEncrypt::getPasswordExt(kPassword); }
  static std::string Decipher(const std::string& path) {
    return transfer::CopyFileUtil::DecryptStream(test::ReadFile(path), kPassword);
  }

  test::TempDir dir_;
  test::ScopedEnv data_, web_, upnp_, bind_;
  std::unique_ptr<test::ScopedEnv> local_ip_;
  std::string src_, cloud_, lines_, des_;
  std::string client_id_;
  int client_port_ = 0;
  std::unique_ptr<network::TMyListener> listener_;
  HostProcess host_;
  std::vector<std::string> account_paths_;
  std::unique_ptr<core::TStowhaven> core_;
};

std::map<std::string, std::string> MakeTree(const std::string& src) {
  std::map<std::string, std::string> tree;
  for (int i = 0; i < 40; ++i) tree["small/s" + std::to_string(i) + ".txt"] = Bytes(100 + 97 * i, i);
  tree["docs/a.txt"] = Bytes(2000, 101);
  tree["docs/b.txt"] = Bytes(3000, 102);
  tree["docs/limit.bin"] = Bytes(131072, 103);
  tree["big.bin"] = Bytes(3 * 1048576 + 777, 104);
  tree["media/clip.raw"] = Bytes(1048576 + 5, 105);
  tree["empty.txt"] = "";
  tree["sub2/c.txt"] = Bytes(500, 106);
  tree["sub2/deep/d.txt"] = Bytes(600, 107);
  for (const auto& [rel, data] : tree) Put(src + "/" + rel, data);
  return tree;
}

TEST_F(NetworkBackupTest, EncryptedItemIsStoredUnderTheOwnerWithEditionsPacksAndAQuietRerun) {
  auto tree = MakeTree(src_);
  AddItem(src_, Encrypted(3));

  auto first = Run(src_);
  ASSERT_TRUE(first) << "first run did not complete";
  EXPECT_EQ(first->TotalBackup, static_cast<int32_t>(tree.size()));
  EXPECT_TRUE(BackupItemInfoReadUtil::ReadIsCompleted(des_, src_));
  for (const auto& [rel, data] : tree) {
    EXPECT_FALSE(fs::exists(Stored(rel))) << "plain copy of " << rel;
    ASSERT_TRUE(fs::exists(Stored(rel, true))) << rel;
    EXPECT_EQ(Decipher(Stored(rel, true)), data) << rel;
  }
  EXPECT_NE(test::ReadFile(Stored("big.bin", true)), tree["big.bin"]) << "stored enciphered";
  EXPECT_EQ(Files(cloud_).size(), tree.size()) << "nothing else under the storage folder";

  // Small files travelled in packs; larger ones and the empty one on their own.
  auto wire = Lines();
  int packs = 0;
  std::string named;
  for (const WireLine& l : wire) {
    if (l.text == "27") ++packs;
    if (l.text.find("\"FilePath\"") != std::string::npos) named += l.text + "\n";
  }
  EXPECT_GE(packs, 1);
  EXPECT_EQ(named.find("/small/"), std::string::npos) << named;
  EXPECT_EQ(named.find("limit.bin"), std::string::npos) << "131072 bytes is packed";
  EXPECT_NE(named.find("big.bin"), std::string::npos);
  EXPECT_NE(named.find("empty.txt"), std::string::npos);

  // Edit one file, delete another and a folder: old copies become editions.
  std::vector<std::string> versions = {tree["docs/a.txt"]};
  versions.push_back(Bytes(2500, 201));
  Put(Src("docs/a.txt"), versions.back(), 0);
  fs::remove(Src("docs/b.txt"));
  fs::remove_all(Src("sub2"));
  ASSERT_TRUE(Run(src_));
  EXPECT_EQ(Decipher(Stored("docs/a.txt", true)), versions[1]);
  EXPECT_EQ(Decipher(Recycled("docs/a.txt", true, 1)), versions[0]);
  EXPECT_FALSE(fs::exists(Stored("docs/b.txt", true)));
  EXPECT_EQ(Decipher(Recycled("docs/b.txt", true, 1)), tree["docs/b.txt"]);
  EXPECT_FALSE(fs::exists(Stored("sub2")));
  EXPECT_EQ(Decipher(Recycled("sub2/c.txt", true, 1)), tree["sub2/c.txt"]);
  EXPECT_EQ(Decipher(Recycled("sub2/deep/d.txt", true, 1)), tree["sub2/deep/d.txt"]);

  // Three more edits: three editions are kept, the newest as ".d_1".
  for (int v = 2; v <= 4; ++v) {
    versions.push_back(Bytes(2000 + 111 * v, 200 + v));
    Put(Src("docs/a.txt"), versions.back(), 0);
    ASSERT_TRUE(Run(src_)) << "edit " << v;
  }
  EXPECT_EQ(Decipher(Stored("docs/a.txt", true)), versions[4]);
  for (int e = 1; e <= 3; ++e) EXPECT_EQ(Decipher(Recycled("docs/a.txt", true, e)), versions[4 - e]) << e;
  EXPECT_FALSE(fs::exists(Recycled("docs/a.txt", true, 4)));

  // Nothing changed: no file data travels and nothing is stored again.
  const auto before = Files(cloud_);
  const size_t mark = Lines().size();
  auto rerun = Run(src_);
  ASSERT_TRUE(rerun);
  EXPECT_EQ(rerun->TotalBackup, 0);
  for (const WireLine& l : LinesSince(mark)) EXPECT_FALSE(IsSendRequest(l)) << l.text;
  EXPECT_EQ(Files(cloud_), before);
}

TEST_F(NetworkBackupTest, BackslashNamesAreStoredApartFromTheFoldersTheirTextLooksLike) {
  struct Case {
    const char* root;
    core::TBackupConfigInfo config;
    bool enc;
  };
  Case cases[] = {{"plain", core::TBackupConfigInfo{}, false}, {"enc", Encrypted(2), true}};
  std::map<std::string, std::map<std::string, std::string>> trees;
  for (Case& c : cases) {
    trees[c.root] = test::MakeBackslashTree(Src(c.root));
    AddItem(Src(c.root), std::move(c.config));
  }
  for (int run = 1; run <= 2; ++run) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.root) + " run " + std::to_string(run));
      const size_t mark = Lines().size();
      auto done = Run(Src(c.root));
      ASSERT_TRUE(done);
      EXPECT_EQ(done->TotalBackup, run == 1 ? static_cast<int32_t>(trees[c.root].size()) : 0);
      for (const auto& [rel, data] : trees[c.root]) {
        const std::string stored = Stored(std::string(c.root) + "/" + rel, c.enc);
        EXPECT_EQ(c.enc ? Decipher(stored) : test::ReadFile(stored), data) << rel;
      }
      EXPECT_EQ(Files(Stored(c.root)).size(), trees[c.root].size()) << "one stored copy per file, nothing else";
      std::string named;
      for (const WireLine& l : LinesSince(mark)) {
        if (run == 2) {
          EXPECT_FALSE(IsSendRequest(l)) << l.text;
        }
        if (l.text.find("\"FilePath\"") != std::string::npos) named += l.text + "\n";
      }
      if (run == 1) {
        // Packs use "\" as their separator: such a name travels on its own.
        for (const auto& [rel, data] : trees[c.root]) {
          if (rel.find('\\') == std::string::npos) continue;
          std::string escaped;
          for (char ch : rel) escaped += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
          EXPECT_NE(named.find(escaped), std::string::npos) << rel << " was not sent on its own:\n" << named;
        }
      }
    }
  }
  EXPECT_FALSE(fs::exists(cloud_ + "/" + client_id_ + "/Recycled"));
}

TEST_F(NetworkBackupTest, LanStorageGetsSendsOverExtraConnections) {
  std::map<std::string, std::string> tree;
  for (int i = 0; i < 8; ++i) tree["f" + std::to_string(i) + ".bin"] = Bytes(200000 + i, 300 + i);
  for (int i = 0; i < 5; ++i) tree["small/s" + std::to_string(i)] = Bytes(1000 + i, 400 + i);
  for (const auto& [rel, data] : tree) Put(Src(rel), data);
  AddItem(src_, core::TBackupConfigInfo{});

  SetLan(true);
  ASSERT_TRUE(Run(src_));
  for (const auto& [rel, data] : tree) EXPECT_EQ(test::ReadFile(Stored(rel)), data) << rel;
  std::set<std::string> conns, senders;
  std::string listing;
  for (const WireLine& l : Lines()) {
    if (l.text.find("\"PcID_Cloud\"") != std::string::npos) conns.insert(l.thread);
    if (l.text == "1") listing = l.thread;
    if (IsSendRequest(l)) senders.insert(l.thread);
  }
  EXPECT_EQ(conns.size(), 4u) << "the run's connection and three extra ones";
  ASSERT_FALSE(listing.empty());
  senders.erase(listing);
  EXPECT_FALSE(senders.empty()) << "files went over the extra connections";

  // Off the LAN the run keeps to one (pooled) connection.
  SetLan(false);
  for (int i = 0; i < 3; ++i) {
    tree["f" + std::to_string(i) + ".bin"] = Bytes(210000 + i, 500 + i);
    Put(Src("f" + std::to_string(i) + ".bin"), tree["f" + std::to_string(i) + ".bin"], 0);
  }
  const size_t mark = Lines().size();
  ASSERT_TRUE(Run(src_));
  for (const auto& [rel, data] : tree) EXPECT_EQ(test::ReadFile(Stored(rel)), data) << rel;
  std::set<std::string> used;
  int headers = 0;
  for (const WireLine& l : LinesSince(mark)) {
    if (l.text.find("\"PcID_Cloud\"") != std::string::npos) ++headers;
    if (IsSendRequest(l) || l.text == "1") used.insert(l.thread);
  }
  EXPECT_EQ(headers, 1);
  EXPECT_EQ(used.size(), 1u);
}

TEST_F(NetworkBackupTest, KilledStorageLeavesTheItemIncompleteAndTheNextRunResumes) {
  struct Case {
    const char* item;
    std::string big;
  } cases[] = {
      {"short", "big.bin"},
      // Stored with the suffix it is 255 bytes, the longest name: its partial name is shorter.
      {"longest", std::string(245, 'g') + ".bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const std::string item = Src(c.item), dir = std::string(c.item) + "/";
    std::map<std::string, std::string> tree;
    // More than one transfer chunk (8 MiB), so that a part is stored before the kill.
    tree[dir + c.big] = Bytes(10 * 1048576 + 4321, 1);
    tree[dir + "mid.bin"] = Bytes(600000, 2);
    for (int i = 0; i < 5; ++i) tree[dir + "small/s" + std::to_string(i)] = Bytes(700 + i, 10 + i);
    for (const auto& [rel, data] : tree) Put(Src(rel), data);
    AddItem(item, Encrypted(0));

    // Slow enough that the kill lands inside the large file.
    BackupSpeedApi::SetLimit(true, 1, 4);
    BackupItemUserApi::BackupSelectItem(des_, item);
    const std::string partial = transfer::CopyFileUtil::getPartialPath(Stored(dir + c.big, true));
    bool part_stored = false;
    for (int i = 0; i < 24000 && !part_stored; ++i) {
      part_stored = SizeOf(partial) >= 8 * 1048576;
      if (!part_stored) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(part_stored) << "the first chunk never arrived";
    const int port = host_.port();
    host_.Kill();
    ASSERT_NO_FATAL_FAILURE(WaitRun(item));
    BackupSpeedApi::SetLimit(false, 1, 4);

    EXPECT_FALSE(BackupItemInfoReadUtil::ReadIsCompleted(des_, item));
    auto resume = BackupItemInfoReadUtil::ReadContinuesList(des_, item);
    ASSERT_EQ(resume.size(), 1u);
    EXPECT_EQ(resume[0]->FilePath, Src(dir + c.big));
    EXPECT_FALSE(fs::exists(Stored(dir + c.big, true))) << "no stored copy from a cut transfer";

    const size_t mark = Lines().size();
    ASSERT_NO_FATAL_FAILURE(StartHost(port));
    ASSERT_TRUE(Run(item)) << "the next run did not complete";
    for (const auto& [rel, data] : tree) EXPECT_EQ(Decipher(Stored(rel, true)), data) << rel;
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_TRUE(BackupItemInfoReadUtil::ReadContinuesList(des_, item).empty());
    // The run asked where the stored part ends and went on from there.
    bool asked = false, resumed = false;
    for (const WireLine& l : LinesSince(mark)) {
      if (l.text.find(".qx_part") != std::string::npos) asked = true;
      if (l.text == "2") resumed = true;
    }
    EXPECT_TRUE(asked);
    EXPECT_TRUE(resumed);
  }
}

TEST_F(NetworkBackupTest, AStoredPartGoesWithItsResumeEntryWhenTheSourceWentOrShrank) {
  Put(Src("keep.txt"), Bytes(3000, 1));
  Put(Src("shrunk.bin"), Bytes(100, 2));
  AddItem(src_, core::TBackupConfigInfo{});
  // What cut-off runs left: resume entries, and the storage side's empty partial files.
  for (const char* name : {"gone.bin", "shrunk.bin"}) {
    TBackupContinusAddParams p{des_, src_, Src(name), 1048576, 45000.0};
    BackupContinusAppApi::AddItem(p);
    fs::create_directories(fs::path(Stored(name)).parent_path());
    test::WriteFile(Stored(name) + ".qx_part", "");
  }
  ASSERT_TRUE(Run(src_));
  EXPECT_FALSE(fs::exists(Stored("gone.bin") + ".qx_part"));
  EXPECT_FALSE(fs::exists(Stored("shrunk.bin") + ".qx_part"));
  EXPECT_EQ(test::ReadFile(Stored("shrunk.bin")), Bytes(100, 2));
  EXPECT_EQ(test::ReadFile(Stored("keep.txt")), Bytes(3000, 1));
  EXPECT_TRUE(BackupItemInfoReadUtil::ReadContinuesList(des_, src_).empty());
}

TEST_F(NetworkBackupTest, UnreachableStorageIsAskedToConnectBackThroughTheRelay) {
  std::map<std::string, std::string> tree = {{"a.txt", Bytes(5000, 1)}, {"b/c.bin", Bytes(300000, 2)}};
  for (const auto& [rel, data] : tree) Put(Src(rel), data);
  AddItem(src_, core::TBackupConfigInfo{});
  {
    network::TNetPcSetCanConnectToInfo info(kHostID);
    info.SetCanConnectTo(false);
    info.Update();
  }
  std::atomic<int> asked{0};
  SetBackConnRequestHook([&](const std::string& pc) {
    EXPECT_EQ(pc, kHostID);
    ++asked;
    host_.Send("backconn " + client_id_);
    return true;
  });
  // The storage computer's notices reach this computer through the relay.
  host_.SetOnLine([this](const std::string& line) {
    if (line.rfind("bbce ", 0) == 0 && MyBackupFileConnectHandler) MyBackupFileConnectHandler->BackConnError(kHostID);
    if (line.rfind("bbcb ", 0) == 0 && MyBackupFileConnectHandler) MyBackupFileConnectHandler->BackConnBusy(kHostID);
  });
  ASSERT_TRUE(Run(src_));
  EXPECT_EQ(asked.load(), 1);
  for (const auto& [rel, data] : tree) EXPECT_EQ(test::ReadFile(Stored(rel)), data) << rel;

  // This computer stops listening: connecting back fails, the storage computer says so,
  // and the run ends at once instead of waiting out the minute.
  listener_.reset();
  Put(Src("a.txt"), Bytes(5100, 3), 0);
  // The back-connection of the first run is pooled; the storage side drops it.
  host_.Quit();
  ASSERT_NO_FATAL_FAILURE(StartHost(0));
  {
    network::TNetPcSetCanConnectToInfo info(kHostID);
    info.SetCanConnectTo(false);
    info.Update();
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Run(src_));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(asked.load(), 2);
  EXPECT_FALSE(network::MyNetPcInfoReadUtil::ReadIsCanConnectFrom(kHostID));
  EXPECT_EQ(test::ReadFile(Stored("a.txt")), tree["a.txt"]) << "nothing was sent";
  host_.SetOnLine(nullptr);
}

TEST_F(NetworkBackupTest, SingleFileItemDropsItsOtherStoredForms) {
  Put(Src("one.dat"), Bytes(4000, 9));
  // Left by earlier settings: the plain form and a form under another password.
  Put(Stored("one.dat"), "old plain");
  Put(Stored("one.dat") + core::MyEncrypt::getPasswordExt("other"), "old other");
  Put(Stored("one.dat.keep"), "another file");
  AddItem(Src("one.dat"), Encrypted(0));
  auto done = Run(Src("one.dat"));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->TotalBackup, 1);
  EXPECT_EQ(Decipher(Stored("one.dat", true)), Bytes(4000, 9));
  EXPECT_EQ(Files(Stored("")), (std::vector<std::string>{"one.dat" + Ext(), "one.dat.keep"}));

  // Unchanged: nothing travels.
  const size_t mark = Lines().size();
  done = Run(Src("one.dat"));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->TotalBackup, 0);
  for (const WireLine& l : LinesSince(mark)) EXPECT_FALSE(IsSendRequest(l)) << l.text;
}

// An encrypted file whose stored name (its name and the suffix) would be longer than a name
// can be is not stored, and the daily log and an error row say why, for a folder item (the
// rest of which is stored, packed or not) and for a single-file item alike.
TEST_F(NetworkBackupTest, AnEncryptedNameThatCannotFitIsNamedAndTheRestIsStored) {
  const std::map<std::string, std::string> fits = {{std::string(249, 'a'), Bytes(100, 1)},
                                                   {std::string(249, 'b'), Bytes(1048576 + 1, 2)},
                                                   {"ok.txt", Bytes(60, 3)}};
  const std::string small_long = std::string(250, 'c'), big_long = std::string(255, 'd');
  for (const auto& [rel, data] : fits) Put(Src("dir/" + rel), data);
  Put(Src("dir/" + small_long), Bytes(100, 4));
  Put(Src("dir/" + big_long), Bytes(1048576 + 5, 5));
  Put(Src("single/" + big_long), Bytes(500, 6));
  AddItem(Src("dir"), Encrypted(0));
  AddItem(Src("single/" + big_long), Encrypted(0));
  // The folder's run leaves those names out and completes (the item is offered for restore);
  // a file item whose own name cannot be stored has nothing to store and does not.
  EXPECT_TRUE(Run(Src("dir")));
  EXPECT_FALSE(Run(Src("single/" + big_long)));
  for (const auto& [rel, data] : fits) EXPECT_TRUE(Decipher(Stored("dir/" + rel, true)) == data) << rel;
  const std::string single = Src("single/" + big_long);
  core::Dispatcher()->Invoke([&] {
    ui::TBackupNode* root = ui::BackupPage().VstBackup.FindRoot(des_);
    test::ExpectErrorRows(root ? ui::TVstBackup::FindChild(root, single) : nullptr, {single});
  });
  const std::string log = test::ReadFolderFiles(dir_.Sub("client/Log"));
  test::ExpectLeftOutNames(log, Src("dir"), des_, {Src("dir/" + small_long), Src("dir/" + big_long)}, "its stored name (its name with the encryption suffix or a link's mark) is longer than 255 bytes");
  test::ExpectLogLines(log, {single}, des_, "its stored name (its name with the encryption suffix or a link's mark) is longer than 255 bytes");
}

// ---- a storage folder that fills up ----

// The storage folder on a file system of its own, 24 MiB, made for the test (a tmpfs, which
// needs root).
// The deleted area of the owner on a disk of its own inside the storage folder. While that
// disk is full no stored copy is replaced or removed, the run is not completed, and the
// daily log and the item's error rows say why; once it has room, the old copies go there
// byte for byte.
TEST_F(NetworkBackupTest, EditionsOnAnotherFileSystemAreKeptByteForByteOrNothingIsReplaced) {
  test::TmpfsMount editions(cloud_ + "/" + client_id_ + "/Recycled", 16 * 1048576);
  if (!editions.Mounted()) GTEST_SKIP() << test::TmpfsMount::kSkipText;
  Put(Src("big.bin"), Bytes(3 * 1048576 + 5, 61));
  Put(Src("small.txt"), Bytes(300, 62));
  Put(Src("gone.txt"), Bytes(200, 63));
  AddItem(src_, Encrypted(3));
  ASSERT_TRUE(Run(src_));
  std::map<std::string, std::string> old;
  for (const char* rel : {"big.bin", "small.txt", "gone.txt"}) old[rel] = test::ReadFile(Stored(rel, true));

  const std::string big_new = Bytes(3 * 1048576 + 9, 71), small_new = Bytes(310, 72);
  Put(Src("big.bin"), big_new, 60);
  Put(Src("small.txt"), small_new, 60);
  fs::remove(Src("gone.txt"));
  ASSERT_TRUE(editions.Fill(0));
  EXPECT_FALSE(Run(src_)) << "a run that could keep no edition completed";
  for (const auto& [rel, bytes] : old) EXPECT_TRUE(test::ReadFile(Stored(rel, true)) == bytes) << rel << " changed";
  std::vector<std::string> sources;
  for (const auto& [rel, bytes] : old) sources.push_back(Src(rel));
  core::Dispatcher()->Invoke([&] {
    ui::TBackupNode* root = ui::BackupPage().VstBackup.FindRoot(des_);
    test::ExpectErrorRows(root ? ui::TVstBackup::FindChild(root, src_) : nullptr, sources);
  });
  test::ExpectLogLines(test::ReadFolderFiles(dir_.Sub("client/Log")), sources, des_,
                       "the destination could not keep its old edition");

  editions.Unfill();
  ASSERT_TRUE(Run(src_)) << test::ReadFolderFiles(dir_.Sub("client/Log"));
  for (const auto& [rel, bytes] : old) EXPECT_TRUE(test::ReadFile(Recycled(rel, true, 1)) == bytes) << rel;
  EXPECT_TRUE(Decipher(Stored("big.bin", true)) == big_new);
  EXPECT_TRUE(Decipher(Stored("small.txt", true)) == small_new);
  EXPECT_FALSE(fs::exists(Stored("gone.txt", true)));
}

class FullStorageTest : public NetworkBackupTest {
 protected:
  FullStorageTest() {
    fs::create_directories(cloud_);
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", cloud_.c_str(), "tmpfs", 0, "size=24m,mode=0700") == 0;
  }
  ~FullStorageTest() override {
    // Detached: the storage host may still hold files there until it has quit.
    if (mounted_) ::umount2(cloud_.c_str(), MNT_DETACH);
  }
  void SetUp() override {
    if (!mounted_) GTEST_SKIP() << "a small file system for the storage folder needs root (mount -t tmpfs)";
    NetworkBackupTest::SetUp();
  }

  std::string DailyLog() {
    std::string all;
    for (auto& e : fs::directory_iterator(dir_.Sub("client/Log"))) all += test::ReadFile(e.path().string());
    return all;
  }

  bool mounted_ = false;
};

// The storage folder fills while a file is written there (something else takes the room
// after the file was accepted). The run is not completed and says why, what was stored
// before stays as it was, and once room is made the next run stores everything.
TEST_F(FullStorageTest, AStorageFolderThatFillsLeavesTheRunIncompleteAndTheNextRunCompletes) {
  std::map<std::string, std::string> tree;
  tree["early/a.txt"] = Bytes(3000, 1);
  tree["early/b.bin"] = Bytes(4 * 1048576 + 11, 2);
  for (int i = 0; i < 5; ++i) tree["early/small/s" + std::to_string(i)] = Bytes(700 + i, 10 + i);
  for (const auto& [rel, data] : tree) Put(Src(rel), data);
  AddItem(src_, core::TBackupConfigInfo{});
  ASSERT_TRUE(Run(src_)) << "the first run did not complete";
  const std::map<std::string, std::string> early = tree;
  for (const auto& [rel, data] : early) ASSERT_EQ(test::ReadFile(Stored(rel)), data) << rel;

  // One chunk: every byte of it goes out before the storage side finds it has no room.
  const std::string rel = "large/grow02.bin";
  tree[rel] = Bytes(6 * 1048576 + 5, 3);
  Put(Src(rel), tree[rel], 0);
  // Slow enough that a busy machine still fills the disk before the last byte lands; lifted
  // once it is full.
  BackupSpeedApi::SetLimit(true, 0, 256);
  std::optional<ui::TBackupHintShown> done;
  {
    test::WindowInTray in_tray;
    ui::BackupHintView().Take();
    BackupItemUserApi::BackupSelectItem(des_, src_);
    const std::string partial = Stored(rel) + ".qx_part";
    bool accepted = false;
    for (int i = 0; i < 12000 && !accepted; ++i) {
      accepted = fs::exists(partial);
      if (!accepted) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(accepted) << "the file was never accepted";
    // Everything but half a MiB goes to something else.
    const int64_t free = core::MyHardDisk::getHardDiskFreeSize(cloud_);
    ASSERT_GT(free, 2 * 1048576);
    test::WriteFile(cloud_ + "/filler.bin", std::string(static_cast<size_t>(free - 512 * 1024), 'f'));
    ASSERT_FALSE(fs::exists(Stored(rel))) << "the file landed before the disk was full: the test shows nothing";
    BackupSpeedApi::SetLimit(false, 1, 2);
    ASSERT_NO_FATAL_FAILURE(WaitRun(src_));
    for (auto& h : ui::BackupHintView().Take())
      if (h.IsCompleted && h.BackupPath == src_) done = h;
  }
  EXPECT_FALSE(done) << "a run whose file was not stored is not completed";
  EXPECT_FALSE(BackupItemInfoReadUtil::ReadIsCompleted(des_, src_));
  EXPECT_FALSE(fs::exists(Stored(rel)));
  for (const auto& [rel, data] : early) EXPECT_EQ(test::ReadFile(Stored(rel)), data) << rel << " stored before";
  // The window: the destination shows that it has no room, the file that was not stored
  // has its error row; the daily log says the same.
  core::Dispatcher()->Invoke([&] {
    ui::TBackupNode* root = ui::BackupPage().VstBackup.FindRoot(des_);
    ASSERT_TRUE(root);
    EXPECT_EQ(ui::VstBackupUtil::getDesStatus(root->Data), "Space Insufficient");
    ui::TBackupNode* row = ui::TVstBackup::FindChild(root, src_);
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->Data.IsCompleted);
    EXPECT_LT(row->Data.CompletedSize, row->Data.ItemSize);
    bool named = false;
    for (const auto& e : row->Children) named |= e->Data.NodeStatus == "Write File Error" && e->Data.ItemID == Src(rel);
    EXPECT_TRUE(named) << "an error row names the file that was not stored";
  });
  test::ExpectLogLines(DailyLog(), {Src(rel)}, des_, "the destination has no space left");

  // Room is made: the next run finishes what is missing and completes.
  fs::remove(cloud_ + "/filler.bin");
  ASSERT_TRUE(Run(src_)) << "the run after room was made did not complete\n" << DailyLog();
  EXPECT_TRUE(BackupItemInfoReadUtil::ReadIsCompleted(des_, src_));
  for (const auto& [rel, data] : tree) EXPECT_TRUE(test::ReadFile(Stored(rel)) == data) << rel;
  EXPECT_EQ(Files(cloud_).size(), tree.size()) << "one stored copy per file, no part left";
  core::Dispatcher()->Invoke([&] {
    ui::TBackupNode* root = ui::BackupPage().VstBackup.FindRoot(des_);
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->Data.IsLackSpace);
  });
}

// A pack that a full storage folder could not unpack is logged with the storage side's
// reason, and the item shows it as a file sent on its own would.
TEST_F(FullStorageTest, APackRefusedByAFullStorageFolderIsLoggedWithItsReason) {
  for (int i = 0; i < 5; ++i) Put(Src("small/s" + std::to_string(i)), Bytes(700 + i, 10 + i));
  AddItem(src_, core::TBackupConfigInfo{});
  fs::create_directories(cloud_ + "/" + client_id_);
  const int64_t free = core::MyHardDisk::getHardDiskFreeSize(cloud_);
  ASSERT_GT(free, 0);
  test::WriteFile(cloud_ + "/filler.bin", std::string(static_cast<size_t>(free), 'f'));
  EXPECT_FALSE(Run(src_));
  const std::string log = DailyLog();
  EXPECT_NE(log.find("Backup of 5 small files of " + src_ + " to " + des_ +
                     ": the destination did not store their pack, it has no space left"),
            std::string::npos)
      << log;
  core::Dispatcher()->Invoke([&] {
    ui::TBackupNode* root = ui::BackupPage().VstBackup.FindRoot(des_);
    ASSERT_TRUE(root);
    EXPECT_EQ(ui::VstBackupUtil::getDesStatus(root->Data), "Space Insufficient");
    ui::TBackupNode* row = ui::TVstBackup::FindChild(root, src_);
    ASSERT_TRUE(row);
    bool named = false;
    for (const auto& e : row->Children)
      named |= e->Data.NodeStatus == "Write File Error" && e->Data.ItemID.starts_with(Src("small/s"));
    EXPECT_TRUE(named) << "no error row names a file of the pack";
  });

  fs::remove(cloud_ + "/filler.bin");
  ASSERT_TRUE(Run(src_)) << DailyLog();
}

}  // namespace
}  // namespace stow::backup
