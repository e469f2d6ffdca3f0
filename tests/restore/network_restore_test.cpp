// Network restore end to end with two processes on loopback: this test process is the
// client (the core running headless, restore jobs queued through the user operations), and
// tests/hosts/storage_host is the storage computer holding the stored tree. Each knows the
// other through its peer model; the host logs every line it reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "backup/backup_steps.h"
#include "backup/network_backup_steps.h"
#include "backup/engine_test_util.h"
#include "core/main_thread.h"
#include "fakes/hostile_storage_peer.h"
#include "core/my_file_path.h"
#include "core/password_suffix.h"
#include "core/shared_helpers.h"
#include "core/stowhaven.h"
#include "core/xml_state.h"
#include "network/network_events.h"
#include "network/network_steps.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"
#include "platform/env.h"
#include "restore/engines/network_restore.h"
#include "restore/ops/restore_down_ops.h"
#include "restore/ops/restore_explorer_ops.h"
#include "restore/ops/restore_show_ops.h"
#include "restore/state/restore_model.h"
#include "restore/queue/restore_queue.h"
#include "restore/restore_steps.h"
#include "storage/cloud_steps.h"
#include "support/storage_host_process.h"
#include "support/queue_fixture.h"
#include "transfer/data_cipher.h"
#include "transfer/deleted_edition.h"
#include "transfer/file_mode.h"
#include "transfer/entry_names_test_util.h"
#include "transfer/file_mode_test_util.h"
#include "transfer/file_pack.h"
#include "transfer/local_copy.h"
#include "faces/restore_confirm.h"
#include "faces/restore_page.h"

namespace stow::restore {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using network::MySocketUtil::RevJsonStr;
using network::MySocketUtil::SendData;
using network::MySocketUtil::SendJsonStr;
using test::Bytes;

constexpr char kAccount[] = "tester";
constexpr char kServer[] = "127.0.0.1";
constexpr char kPassword[] = "Secret-1";
constexpr char kHostID[] = "STOR0001";
constexpr char kOtherLanIp[] = "192.0.2.10";
constexpr time_t kTime = 1600000000;
const std::string kBig = Bytes(8 * 1048576 + 3 * 524288 + 333, 77);

struct FileState {
  std::string data;
  time_t time = kTime;
};
using Tree = std::map<std::string, FileState>;

time_t MTime(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : 0;
}

void Put(const std::string& path, const std::string& data, time_t time = kTime) {
  fs::create_directories(fs::path(path).parent_path());
  test::WriteFile(path, data);
  struct timespec times[2] = {{time, 0}, {time, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string Ext() { return core::MyEncrypt::getPasswordExt(kPassword); }

// The stored form of an encrypted file: pieces of one cipher buffer, each by itself.
std::string Encipher(std::string data) {
  for (size_t at = 0; at < data.size(); at += transfer::kDataBufSize) {
    const size_t n = std::min<size_t>(transfer::kDataBufSize, data.size() - at);
    transfer::CopyFileUtil::Encrypt(data.data() + at, static_cast<int32_t>(n), kPassword);
  }
  return data;
}

std::vector<std::string> Entries(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
    if (!it->is_directory() || it->is_symlink()) out.push_back(it->path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

void ExpectTree(const std::string& root, const Tree& tree, const std::string& label) {
  std::vector<std::string> want;
  for (const auto& [rel, f] : tree) want.push_back(rel);
  EXPECT_EQ(Entries(root), want) << label;
  for (const auto& [rel, f] : tree) {
    const std::string path = root + "/" + rel;
    EXPECT_TRUE(test::ReadFile(path) == f.data) << label << ": bytes of " << rel;
    EXPECT_EQ(MTime(path), f.time) << label << ": time of " << rel;
  }
}

Tree Files(const std::string& prefix, int count, size_t size) {
  Tree t;
  for (int i = 0; i < count; ++i) t[prefix + "f" + std::to_string(1000 + i) + ".dat"] = {Bytes(size, i), kTime};
  return t;
}


// ---- the storage computer's process ----

using test::HostProcess;

// A file layer that calls a hook before each append to a partial file.
class PartialEnv : public platform::Env {
 public:
  std::function<void(int64_t appended)> on_append;
  std::atomic<int64_t> appended{0};

  PartialEnv() : base_(platform::CurrentEnv()) { platform::SetEnv(this); }
  ~PartialEnv() override { platform::SetEnv(base_); }

  std::unique_ptr<platform::WritableFile> NewWritableFile(const std::string& path, bool append) override {
    auto f = base_->NewWritableFile(path, append);
    if (!f || !transfer::CopyFileUtil::getIsPartialName(path)) return f;
    return std::make_unique<File>(this, std::move(f));
  }
  bool ReadFileToString(const std::string& p, std::string* out) override { return base_->ReadFileToString(p, out); }
  bool RenameFile(const std::string& f, const std::string& t) override { return base_->RenameFile(f, t); }
  bool RenameNoReplace(const std::string& f, const std::string& t) override { return base_->RenameNoReplace(f, t); }
  bool RemoveFile(const std::string& p) override { return base_->RemoveFile(p); }
  bool FileExists(const std::string& p) override { return base_->FileExists(p); }
  bool SyncDir(const std::string& d) override { return base_->SyncDir(d); }

 private:
  class File : public platform::WritableFile {
   public:
    File(PartialEnv* env, std::unique_ptr<platform::WritableFile> f) : env_(env), f_(std::move(f)) {}
    bool Append(std::string_view data) override {
      if (env_->on_append) env_->on_append(env_->appended.load());
      env_->appended += static_cast<int64_t>(data.size());
      return f_->Append(data);
    }
    bool Sync() override { return f_->Sync(); }
    bool Close() override { return f_->Close(); }

   private:
    PartialEnv* env_;
    std::unique_ptr<platform::WritableFile> f_;
  };
  platform::Env* base_;
};

// A file layer whose file data flushes fail, whose folder flushes below a folder fail, or
// whose renames onto chosen targets do; it counts flushes of a whole file system.
class FlushFaultEnv : public platform::Env {
 public:
  bool fail_data_flush = false;
  std::string fail_folder_flush;  // folders beneath it fail their flush; empty: none
  std::function<bool(const std::string& to)> fail_rename;
  // Runs before every file data flush, which waits for it.
  std::function<void()> before_data_flush;
  std::atomic<int> whole_flushes{0};

  FlushFaultEnv() : base_(platform::CurrentEnv()) { platform::SetEnv(this); }
  ~FlushFaultEnv() override { platform::SetEnv(base_); }

  std::unique_ptr<platform::WritableFile> NewWritableFile(const std::string& p, bool append) override {
    return base_->NewWritableFile(p, append);
  }
  bool ReadFileToString(const std::string& p, std::string* out) override { return base_->ReadFileToString(p, out); }
  bool RenameFile(const std::string& f, const std::string& t) override {
    return !(fail_rename && fail_rename(t)) && base_->RenameFile(f, t);
  }
  bool RenameNoReplace(const std::string& f, const std::string& t) override { return base_->RenameNoReplace(f, t); }
  bool RemoveFile(const std::string& p) override { return base_->RemoveFile(p); }
  bool FileExists(const std::string& p) override { return base_->FileExists(p); }
  bool SyncDir(const std::string& d) override {
    return (fail_folder_flush.empty() || d.rfind(fail_folder_flush, 0) != 0) && base_->SyncDir(d);
  }
  bool SyncData(int fd) override {
    if (before_data_flush) before_data_flush();
    return !fail_data_flush && base_->SyncData(fd);
  }
  bool SyncFileSystem(const std::string& d) override {
    ++whole_flushes;
    return base_->SyncFileSystem(d);
  }
  bool SyncFileSystem(int fd) override {
    ++whole_flushes;
    return base_->SyncFileSystem(fd);
  }

 private:
  platform::Env* base_;
};

std::vector<std::string> PartialFiles(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
    if (transfer::CopyFileUtil::getIsPartialName(it->path().filename().string())) out.push_back(it->path().string());
  return out;
}

struct JobState {
  bool exists = false;
  bool IsCompleted = false;
  int64_t FileSize = 0;
  int64_t CompletedSize = 0;
};
class JobReader : public TRestoreDownReadInfo {
 public:
  using TRestoreDownReadInfo::TRestoreDownReadInfo;
  JobState get() {
    JobState s;
    if (!FindRestoreDownInfo()) return s;
    s.exists = true;
    s.IsCompleted = RestoreDownInfo->IsCompleted;
    s.FileSize = RestoreDownInfo->FileSize;
    s.CompletedSize = RestoreDownInfo->CompletedSize;
    return s;
  }
};

// ---- the client ----

class NetworkRestoreTest : public ::testing::Test {
 protected:
  NetworkRestoreTest()
      : data_("STOWHAVEN_DATA_DIR", dir_.Sub("client")),
        web_("STOWHAVEN_WEB_ROOT", ""),
        upnp_("STOWHAVEN_UPNP", "off"),
        bind_("STOWHAVEN_BIND_ADDRESS", "127.0.0.1"),
        src_("/backed/up/tree"),
        cloud_(dir_.Sub("cloud")),
        save_(dir_.Sub("save")),
        lines_(dir_.Sub("host-lines.txt")),
        from_(std::string(kHostID) + ":" + cloud_) {
    fs::create_directories(cloud_);
    fs::create_directories(save_);
    fs::create_directories(dir_.Sub("client/Log"));
    SetLan(false);
  }

  ~NetworkRestoreTest() override {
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
    ASSERT_NO_FATAL_FAILURE(StartHost(0));
  }

  // Connections (host threads) that read a request header since |mark|.
  size_t ConnectionsSince(size_t mark) {
    auto lines = Lines();
    std::set<std::string> threads;
    for (size_t i = mark; i < lines.size(); ++i)
      if (lines[i].second.find("\"PcID_Cloud\"") != std::string::npos) threads.insert(lines[i].first);
    return threads.size();
  }

  void SetLan(bool lan) {
    local_ip_.reset();
    local_ip_ = std::make_unique<test::ScopedEnv>("STOWHAVEN_LOCAL_IP", lan ? "127.0.0.1" : kOtherLanIp);
  }

  void StartCore() {
    core::StowhavenSteps() = core::TStowhavenSteps{};
    network::FillNetworkSteps(core::StowhavenSteps());
    core::StowhavenSteps().StartSearchMaster = {};
    backup::FillBackupSteps(core::StowhavenSteps());
    if (with_network_backup_) backup::FillNetworkBackupSteps(core::StowhavenSteps());
    storage::FillCloudSteps(core::StowhavenSteps());
    FillRestoreSteps(core::StowhavenSteps());
    core_ = std::make_unique<core::TStowhaven>();
    test::LoginAccount(kAccount, kServer, {});
  }
  void StopCore() {
    if (!core_) return;
    core::MyXmlUtil::LastSaveXml();
    core_.reset();
    core::MyXmlUtil::FreeXml();
  }

  void StartHost(int port) {
    std::vector<std::string> args = {"--data",  dir_.Sub("host"), "--cloud", cloud_,  "--pc-id",
                                     kHostID,   "--lines",         lines_,   "--peer", client_id_ + "=127.0.0.1:1"};
    for (const std::string& a : test::OwnKeyArgs(client_id_)) args.push_back(a);
    if (port > 0) {
      args.push_back("--port");
      args.push_back(std::to_string(port));
    }
    ASSERT_TRUE(host_.Start(args)) << "the storage host did not start";
    network::TNetPcAddInfo add(kHostID);
    add.SetPcName("storage computer");
    add.Update();
    PointHostAt(host_.port());
    network::TNetPcOnlineInfo(kHostID).Update();
  }

  // The storage computer's address in the peer model: this loopback port, on the LAN.
  static void PointHostAt(int port) {
    network::TNetPcSocketInfo socket(kHostID);  // holds the peer model while it lives
    socket.SetSocket("127.0.0.1", std::to_string(port));
    socket.SetIsLanConn(true);
    socket.Update();
  }

  // The storage layout: <folder>/<owner>/_Driver/<path>, editions under Recycled.
  std::string Stored(const std::string& path) const { return cloud_ + "/" + client_id_ + "/_Driver" + path; }
  std::string Recycled(const std::string& path) const {
    return cloud_ + "/" + client_id_ + "/Recycled/_Driver" + path;
  }
  void Store(const std::string& item, const Tree& tree, bool enc) {
    for (const auto& [rel, f] : tree)
      Put(Stored(item + "/" + rel) + (enc ? Ext() : ""), enc ? Encipher(f.data) : f.data, f.time);
  }

  TRestoreDownAddParams Job(const std::string& path, const std::string& save, bool is_file, bool enc = false) const {
    TRestoreDownAddParams p;
    p.RestorePath = path;
    p.OwnerPcID = client_id_;
    p.RestoreFrom = from_;
    p.OwnerName = "me";
    p.IsFile = is_file;
    p.IsEncrypt = enc;
    p.Password = enc ? kPassword : "";
    p.SavePath = save;
    return p;
  }

  // Four minutes at most: a job on a loaded machine under the thread sanitizer took more than
  // one; the bound only ends the wait for a job that never ends.
  void WaitJob(const TRestoreDownAddParams& p) {
    for (int i = 0; i < 9600 && RestoreDownInfoReadUtil::ReadIsRestoring(p.RestorePath, p.OwnerPcID, p.RestoreFrom);
         ++i)
      std::this_thread::sleep_for(25ms);
    ASSERT_FALSE(RestoreDownInfoReadUtil::ReadIsRestoring(p.RestorePath, p.OwnerPcID, p.RestoreFrom))
        << "restore of " << p.RestorePath << " did not end";
    for (int i = 0; i < 9600 && MyRestoreDownHandler->getRunningCount() > 0; ++i) std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(test::FlushXml());
    ASSERT_TRUE(test::FlushFaces());
  }
  void Restore(const TRestoreDownAddParams& p) {
    RestoreDownUserApi::AddNetworkItem(p);
    WaitJob(p);
  }
  static JobState Read(const TRestoreDownAddParams& p) {
    return JobReader(p.RestorePath, p.OwnerPcID, p.RestoreFrom).get();
  }
  static size_t Resumes(const TRestoreDownAddParams& p) {
    return RestoreDownInfoReadUtil::ReadContinuesList(p.RestorePath, p.OwnerPcID, p.RestoreFrom).size();
  }
  static std::vector<std::string> ErrorRows(const TRestoreDownAddParams& p) {
    std::vector<std::string> out;
    core::Dispatcher()->Invoke([&] {
      for (const auto& row : ui::RestorePage().vstRestoreDown.Roots()) {
        if (row->Data.RestorePath != p.RestorePath || row->Data.RestoreFrom != p.RestoreFrom) continue;
        for (const auto& child : row->Children) out.push_back(child->Data.NodeStatus + " " + child->Data.RestorePath);
      }
    });
    return out;
  }
  void ExpectDone(const TRestoreDownAddParams& p, int64_t size, const std::string& label) {
    JobState s = Read(p);
    ASSERT_TRUE(s.exists) << label;
    EXPECT_TRUE(s.IsCompleted) << label;
    EXPECT_EQ(s.FileSize, size) << label;
    EXPECT_EQ(s.CompletedSize, s.FileSize) << label;
    EXPECT_EQ(Resumes(p), 0u) << label;
    EXPECT_EQ(ErrorRows(p), std::vector<std::string>{}) << label;
  }

  // Every line the host read: "<thread> <text>".
  std::vector<std::pair<std::string, std::string>> Lines() {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(test::ReadFile(lines_));
    std::string l;
    while (std::getline(in, l)) {
      size_t sp = l.find(' ');
      if (sp != std::string::npos) out.emplace_back(l.substr(0, sp), l.substr(sp + 1));
    }
    return out;
  }

  static int64_t Size(const Tree& tree) {
    int64_t n = 0;
    for (const auto& [rel, f] : tree) n += static_cast<int64_t>(f.data.size());
    return n;
  }

  test::TempDir dir_;
  test::ScopedEnv data_, web_, upnp_, bind_;
  std::unique_ptr<test::ScopedEnv> local_ip_;
  std::string src_, cloud_, save_, lines_, from_;
  std::string client_id_;
  HostProcess host_;
  std::unique_ptr<core::TStowhaven> core_;
  // Set by a fixture that also backs up to the host, before SetUp.
  bool with_network_backup_ = false;
};

TEST_F(NetworkRestoreTest, RestoredItemsEqualWhatIsStored) {
  struct Case {
    std::string name;
    Tree tree;
    bool enc = false;
    bool is_file = false;
  };
  const Tree nested = {
      {"Ünïcødé/日本語/файл.txt", {Bytes(3000, 1), kTime - 86400}},
      {"Ünïcødé/日本語/deeper/ß.dat", {Bytes(100000, 2), kTime}},
      {"Ünïcødé/empty.bin", {"", kTime}},
      {"big.bin", {kBig, kTime - 2}},
      {"top.txt", {Bytes(10, 3), kTime}},
  };
  Tree over = Files("", 2, 100);
  over["odd.bin"] = {Bytes(131073, 5), kTime};
  std::vector<Case> cases = {
      {"nested", nested},
      {"encrypted", nested, true},
      {"pack999", Files("d/", 999, 100)},
      {"pack1000", Files("d/", 1000, 100)},
      {"three packs on one connection", Files("d/", 2500, 100)},
      {"pack80", Files("", 80, 131072), true},
      {"over131072", over},
      {"single", {{"one.bin", {kBig, kTime}}}, true, true},
      {"empty", {{"zero.txt", {"", kTime}}}, false, true},
  };
  for (const Case& c : cases) Store(src_ + "/" + c.name, c.tree, c.enc);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.is_file) {
      const auto& [rel, f] = *c.tree.begin();
      auto job = Job(src_ + "/" + c.name + "/" + rel, save_ + "/" + c.name + "/restored.bin", true, c.enc);
      Restore(job);
      ExpectTree(save_ + "/" + c.name, {{"restored.bin", f}}, c.name);
      ExpectDone(job, static_cast<int64_t>(f.data.size()), c.name);
    } else {
      auto job = Job(src_ + "/" + c.name, save_ + "/" + c.name, false, c.enc);
      Restore(job);
      ExpectTree(save_ + "/" + c.name, c.tree, c.name);
      ExpectDone(job, Size(c.tree), c.name);
    }
  }
  // Small files travelled in packages: no single "8" for them.
  std::string requested;
  for (const auto& [thread, text] : Lines())
    if (text.find("\"FilePath\"") != std::string::npos) requested += text + "\n";
  EXPECT_EQ(requested.find("pack999"), std::string::npos) << requested;
  EXPECT_NE(requested.find("odd.bin"), std::string::npos);
}

// Notes the bits of every file at the moment it takes its final name.
class RenameWatchEnv : public platform::Env {
 public:
  RenameWatchEnv() : base_(platform::CurrentEnv()) { platform::SetEnv(this); }
  ~RenameWatchEnv() override { platform::SetEnv(base_); }

  std::map<std::string, uint32_t> Modes() {
    std::lock_guard<std::mutex> lock(mu_);
    return modes_;
  }

  std::unique_ptr<platform::WritableFile> NewWritableFile(const std::string& p, bool append) override {
    return base_->NewWritableFile(p, append);
  }
  bool ReadFileToString(const std::string& p, std::string* out) override { return base_->ReadFileToString(p, out); }
  bool RenameFile(const std::string& f, const std::string& t) override {
    struct stat st {};
    if (::lstat(f.c_str(), &st) == 0) {
      std::lock_guard<std::mutex> lock(mu_);
      modes_[t] = static_cast<uint32_t>(st.st_mode & 07777);
    }
    return base_->RenameFile(f, t);
  }
  bool RenameNoReplace(const std::string& f, const std::string& t) override { return base_->RenameNoReplace(f, t); }
  bool RemoveFile(const std::string& p) override { return base_->RemoveFile(p); }
  bool FileExists(const std::string& p) override { return base_->FileExists(p); }
  bool SyncDir(const std::string& d) override { return base_->SyncDir(d); }

 private:
  platform::Env* base_;
  std::mutex mu_;
  std::map<std::string, uint32_t> modes_;
};

// The user's answer to the overwrite question: replace them all.
class ReplaceAllDialog : public ui::TRestoreConfirmDialog {
 public:
  ReplaceAllDialog() { ui::SetRestoreConfirmDialog(this); }
  ~ReplaceAllDialog() override { ui::SetRestoreConfirmDialog(nullptr); }
  void ClearItems() override {}
  void AddItem(const ui::TRestoreConfirmRow&) override {}
  bool getIsConfirm() override { return true; }
  std::vector<std::string> getCancelList() override { return {}; }
};

// The storage computer keeps each file's permission bits beside its private copy, and a
// restore gives them back exactly (the umask plays no part), whether the file comes by
// itself, in a package or from a deleted edition, to a new folder or in place. Where they
// are unknown (a copy stored by an older build) it gives no more than the user had: 0600
// for a new file, the file's own bits in place. Every file has its bits before it takes
// its name.
TEST_F(NetworkRestoreTest, RestoredFilesGetTheirSourcesBitsAndNeverMore) {
  struct Source {
    const char* name;
    std::optional<uint32_t> mode;
  };
  const Source sources[] = {{"u600", 0600}, {"g640", 0640}, {"o644", 0644}, {"x755", 0755}, {"unknown", std::nullopt}};
  struct Kind {
    const char* name;
    size_t size;
    bool enc = false;
    bool deleted = false;
  };
  const Kind kinds[] = {{"pack", 100},           {"single", 300000},         {"encrypted pack", 100, true},
                        {"edition pack", 100, false, true}, {"edition single", 300000, false, true}};
  struct Target {
    const char* name;
    std::optional<uint32_t> existing;
  };
  const Target targets[] = {{"new", std::nullopt}, {"over 0600", 0600}, {"over 0644", 0644}};

  for (const Kind& k : kinds) {
    const std::string item = src_ + "/" + k.name;
    for (size_t i = 0; i < std::size(sources); ++i) {
      const std::string rel = item + "/" + sources[i].name + ".dat";
      const std::string stored =
          (k.deleted ? Recycled(rel) : Stored(rel)) + (k.enc ? Ext() : "") + (k.deleted ? ".d_1" : "");
      const std::string data = Bytes(k.size, static_cast<int>(i));
      Put(stored, k.enc ? Encipher(data) : data, kTime);
      ::chmod(stored.c_str(), 0600);
      ASSERT_TRUE(transfer::FileModeUtil::WriteStoredMode(stored, sources[i].mode)) << stored;
    }
  }
  RenameWatchEnv watch;
  const test::ScopedUmask mask(077);
  const ReplaceAllDialog replace;
  for (const Kind& k : kinds) {
    for (const Target& t : targets) {
      const std::string label = std::string(k.name) + ", " + t.name;
      SCOPED_TRACE(label);
      const std::string save = save_ + "/" + k.name + "/" + t.name;
      if (t.existing) {
        for (const Source& src : sources) {
          Put(save + "/" + src.name + ".dat", "the user's own", kTime - 50);
          ::chmod((save + "/" + src.name + ".dat").c_str(), *t.existing);
        }
      }
      auto job = Job(src_ + "/" + k.name, save, false, k.enc);
      job.IsDeleted = k.deleted;
      Restore(job);
      ExpectDone(job, static_cast<int64_t>(k.size * std::size(sources)), label);
      RestoreDownUserApi::RemoveItem(job.RestorePath, job.OwnerPcID, job.RestoreFrom);
      ASSERT_TRUE(test::FlushXml());
      ASSERT_TRUE(test::FlushFaces());
      const auto at_rename = watch.Modes();
      for (const Source& src : sources) {
        const std::string path = save + "/" + src.name + ".dat";
        const uint32_t want = src.mode.value_or(t.existing.value_or(0600));
        EXPECT_EQ(test::ModeOf(path), want) << std::oct << src.name;
        ASSERT_TRUE(at_rename.count(path)) << src.name << " was not renamed into place";
        EXPECT_EQ(at_rename.at(path), want) << std::oct << src.name << " at its rename";
      }
    }
  }
}

// A clock whose time moves only by the limiter's waits.
class WaitCountingClock : public transfer::TSpeedClock {
 public:
  int64_t NowMs() override { return now.load(); }
  void SleepMs(int64_t ms) override {
    if (ms > 0) now += ms;
  }
  std::atomic<int64_t> now{0};
};

// What arrives is held to the limit too: the receiver waits, and the sender with it.
TEST_F(NetworkRestoreTest, TheRestoreSpeedLimitHoldsForWhatArrives) {
  constexpr int64_t kLimit = 1048576;
  // One file by itself, the rest in packages.
  Tree files = {{"big.bin", {Bytes(6 * 1048576 + 3, 1), kTime}}};
  for (const auto& [rel, f] : Files("small/", 30, 100000)) files[rel] = f;
  Store(src_ + "/item", files, false);
  RestoreSpeedApi::SetLimit(true, 1, 1);
  WaitCountingClock clock;
  RestoreSpeedUtil::SetSpeedClock(&clock);
  auto job = Job(src_ + "/item", save_ + "/item", false);
  Restore(job);
  RestoreSpeedUtil::SetSpeedClock(nullptr);
  RestoreSpeedApi::SetLimit(false, 1, 1);
  ExpectTree(save_ + "/item", files, "limited");
  ExpectDone(job, Size(files), "limited");
  EXPECT_GE(clock.now.load() / 1000 + 1, (Size(files) + kLimit - 1) / kLimit);
}

TEST_F(NetworkRestoreTest, ADeletedEditionOfAnEncryptedFileIsRestoredUnderItsPlainName) {
  // A name too long for an edition's mark has its editions kept under a cut name.
  for (const std::string name : {std::string("a.txt"), std::string(249 - Ext().size(), 'n') + ".txt"}) {
    const std::string path = src_ + "/docs/" + name;
    const std::string kept = name.size() > 9 ? transfer::DeletedEditionUtil::getShortBase(Recycled(path) + Ext())
                                             : Recycled(path) + Ext();
    Put(kept + ".d_1", Encipher(Bytes(2100, 1)), kTime);
    Put(kept + ".d_2", Encipher(Bytes(2200, 2)), kTime - 10);
    auto job = Job(path, save_ + "/" + name, true, true);
    job.IsDeleted = true;
    job.EditionNum = 2;
    Restore(job);
    ExpectTree(save_, {{name, {Bytes(2200, 2), kTime - 10}}}, "edition 2 of " + name.substr(0, 9));
    ExpectDone(job, 2200, "edition 2 of " + name.substr(0, 9));
    fs::remove(save_ + "/" + name);
  }
}

TEST_F(NetworkRestoreTest, AKilledHostLeavesAResumeRecordAndTheNextRunContinuesThePartialFile) {
  const Tree tree = {{"huge.bin", {Bytes(48 * 1048576 + 5, 9), kTime}}};
  Store(src_ + "/item", tree, false);
  auto job = Job(src_ + "/item", save_ + "/item", false);
  {
    PartialEnv env;
    std::atomic<bool> killed{false};
    env.on_append = [&](int64_t appended) {
      if (appended >= 20 * 1048576 && !killed.exchange(true)) host_.Kill();
    };
    Restore(job);
    env.on_append = nullptr;
    ASSERT_TRUE(killed);
  }
  EXPECT_FALSE(Read(job).IsCompleted);
  EXPECT_EQ(Resumes(job), 1u);
  const std::string partial = transfer::CopyFileUtil::getPartialPath(save_ + "/item/huge.bin");
  const int64_t kept = static_cast<int64_t>(fs::file_size(partial));
  EXPECT_GE(kept, 16 * 1048576);

  const int port = host_.port();
  ASSERT_NO_FATAL_FAILURE(StartHost(port));
  const size_t mark = Lines().size();
  // The storage computer comes back online: its waiting jobs continue.
  network::NetworkPcEvent::PcOnline(kHostID);
  for (int i = 0; i < 400 && !RestoreDownInfoReadUtil::ReadIsRestoring(job.RestorePath, job.OwnerPcID, job.RestoreFrom) &&
                  !Read(job).IsCompleted;
       ++i)
    std::this_thread::sleep_for(25ms);
  WaitJob(job);
  ExpectTree(save_ + "/item", tree, "resumed");
  ExpectDone(job, Size(tree), "resumed");
  // The continued request named the partial size, not 0.
  auto lines = Lines();
  bool continued = false;
  for (size_t i = mark; i < lines.size(); ++i)
    if (lines[i].second.find("\"FilePosition\"") != std::string::npos &&
        lines[i].second.find("\"0\"") == std::string::npos)
      continued = true;
  EXPECT_TRUE(continued);
}

// The cut-off run's partial file waits for a next run; removing the job ends that wait.
TEST_F(NetworkRestoreTest, RemovingAJobCutOffMidFileRemovesItsPartialFileOnly) {
  const Tree tree = {{"huge.bin", {Bytes(24 * 1048576 + 5, 9), kTime}}, {"small.txt", {Bytes(500, 1), kTime}}};
  Store(src_ + "/item", tree, false);
  Put(save_ + "/item/mine.txt", "the user's own");
  auto job = Job(src_ + "/item", save_ + "/item", false);
  {
    PartialEnv env;
    std::atomic<bool> killed{false};
    env.on_append = [&](int64_t appended) {
      if (appended >= 4 * 1048576 && !killed.exchange(true)) host_.Kill();
    };
    Restore(job);
    env.on_append = nullptr;
    ASSERT_TRUE(killed);
  }
  const std::string partial = transfer::CopyFileUtil::getPartialPath(save_ + "/item/huge.bin");
  ASSERT_TRUE(fs::exists(partial));
  auto expected = Entries(save_);
  expected.erase(std::find(expected.begin(), expected.end(), "item/huge.bin.qx_part"));

  RestoreDownUserApi::RemoveItem(job.RestorePath, job.OwnerPcID, job.RestoreFrom);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(Entries(save_), expected);
  EXPECT_EQ(test::ReadFile(save_ + "/item/mine.txt"), "the user's own");
}

TEST_F(NetworkRestoreTest, AFolderJobFromALanHostUsesUpToFourConnectionsAnInternetHostOne) {
  Tree tree = Files("small/", 300, 2000);
  for (int i = 0; i < 6; ++i) tree["big/b" + std::to_string(i) + ".bin"] = {Bytes(3 * 1048576 + i, 40 + i), kTime};
  Store(src_ + "/item", tree, true);
  struct Case {
    bool lan;
    size_t connections;
  };
  for (const Case c : {Case{false, 1}, Case{true, 4}}) {
    SCOPED_TRACE(c.lan ? "LAN" : "Internet");
    SetLan(c.lan);
    fs::remove_all(save_);
    const size_t mark = Lines().size();
    auto job = Job(src_ + "/item", save_ + "/item", false, true);
    Restore(job);
    ExpectTree(save_ + "/item", tree, c.lan ? "LAN" : "Internet");
    ExpectDone(job, Size(tree), "connections");
    EXPECT_EQ(ConnectionsSince(mark), c.connections);
    RestoreDownUserApi::RemoveItem(job.RestorePath, job.OwnerPcID, job.RestoreFrom);
    ASSERT_TRUE(test::FlushXml());
    ASSERT_TRUE(test::FlushFaces());
  }
}

// A name holding "\\" cannot be a pack entry: the storage side refuses it ("30") and the file
// is fetched by itself, on the main connection off the LAN and on the job's connections on
// it; either way the job completes in the same run.
TEST_F(NetworkRestoreTest, AFileTheStorageSideWillNotPackIsFetchedByItselfAndTheJobCompletes) {
  Tree tree = Files("d/", 5, 700);
  tree["d/back\\slash.txt"] = {Bytes(900, 7), kTime};
  tree["big.bin"] = {Bytes(300000, 8), kTime};
  Store(src_ + "/item", tree, false);
  for (const bool lan : {false, true}) {
    SCOPED_TRACE(lan ? "LAN" : "Internet");
    SetLan(lan);
    fs::remove_all(save_);
    const size_t mark = Lines().size();
    auto job = Job(src_ + "/item", save_ + "/item", false);
    Restore(job);
    ExpectTree(save_ + "/item", tree, "refused entry");
    ExpectDone(job, Size(tree), "refused entry");
    EXPECT_EQ(ConnectionsSince(mark), lan ? 4u : 1u);
    RestoreDownUserApi::RemoveItem(job.RestorePath, job.OwnerPcID, job.RestoreFrom);
    ASSERT_TRUE(test::FlushXml());
    ASSERT_TRUE(test::FlushFaces());
  }
}

// A package's entries count only once their bytes and their names are durable: a failed
// flush or rename leaves no partial file, counts nothing it touched, and the next run
// completes. The files and their folders are flushed, never the whole file system. On the
// LAN the packs of every connection go through the same writer.
TEST_F(NetworkRestoreTest, APackEntryCountsOnlyOnceItsDataAndNameAreDurable) {
  // Three packs: one per connection on the LAN.
  const Tree tree = Files("d/", 2500, 300);
  Store(src_ + "/item", tree, false);
  const std::string lost = save_ + "/item/d/f1003.dat";
  struct Case {
    std::string name;
    bool lan = false;
    bool fail_data_flush = false;
    bool fail_folder_flush = false;
    bool fail_rename = false;
    bool names_in_place = false;  // the files stand under their names, uncounted
    int64_t counted = 0;
  };
  const std::vector<Case> cases = {
      {"the data flush fails", false, true, false, false, false, 0},
      {"the name flush fails", false, false, true, false, true, 0},
      {"one rename fails", false, false, false, true, true, Size(tree) - 300},
      {"the data flush fails on the LAN", true, true, false, false, false, 0},
      {"one rename fails on the LAN", true, false, false, true, true, Size(tree) - 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLan(c.lan);
    fs::remove_all(save_);
    auto job = Job(src_ + "/item", save_ + "/item", false);
    {
      FlushFaultEnv env;
      env.fail_data_flush = c.fail_data_flush;
      if (c.fail_folder_flush) env.fail_folder_flush = save_;
      if (c.fail_rename) env.fail_rename = [&](const std::string& to) { return to == lost; };
      Restore(job);
      EXPECT_EQ(env.whole_flushes.load(), 0);
    }
    const JobState state = Read(job);
    EXPECT_FALSE(state.IsCompleted);
    EXPECT_EQ(state.CompletedSize, c.counted);
    EXPECT_FALSE(ErrorRows(job).empty());
    EXPECT_EQ(PartialFiles(save_), std::vector<std::string>{});
    if (c.names_in_place) {
      Tree present = tree;
      if (c.fail_rename) present.erase("d/f1003.dat");
      ExpectTree(save_ + "/item", present, c.name);
    } else {
      EXPECT_EQ(Entries(save_ + "/item"), std::vector<std::string>{});
    }
    RestoreDownUserApi::RemoveItem(job.RestorePath, job.OwnerPcID, job.RestoreFrom);
    ASSERT_TRUE(test::FlushXml());
    Restore(job);
    ExpectTree(save_ + "/item", tree, c.name + ", next run");
    EXPECT_TRUE(Read(job).IsCompleted);
    RestoreDownUserApi::RemoveItem(job.RestorePath, job.OwnerPcID, job.RestoreFrom);
    ASSERT_TRUE(test::FlushXml());
    ASSERT_TRUE(test::FlushFaces());
  }
}

// A file that travels by itself counts only once it stands under its name: when putting it
// there fails, nothing of it is counted and the job is not completed; the next run restores it.
TEST_F(NetworkRestoreTest, AFileRestoredByItselfCountsOnlyOnceItIsInPlace) {
  const Tree tree = {{"big.bin", {Bytes(600000, 1)}}, {"empty.txt", {""}}, {"small.txt", {Bytes(300, 2)}}};
  Store(src_ + "/item", tree, false);
  for (const std::string rel : {"big.bin", "empty.txt"}) {
    SCOPED_TRACE(rel);
    fs::remove_all(save_);
    auto job = Job(src_ + "/item", save_ + "/item", false);
    const std::string lost = save_ + "/item/" + rel;
    {
      FlushFaultEnv env;
      env.fail_rename = [&](const std::string& to) { return to == lost; };
      Restore(job);
    }
    const JobState state = Read(job);
    EXPECT_FALSE(state.IsCompleted);
    EXPECT_EQ(state.CompletedSize, Size(tree) - static_cast<int64_t>(tree.at(rel).data.size()));
    EXPECT_FALSE(fs::exists(lost));
    EXPECT_FALSE(ErrorRows(job).empty());
    RestoreDownUserApi::RemoveItem(job.RestorePath, job.OwnerPcID, job.RestoreFrom);
    ASSERT_TRUE(test::FlushXml());
    Restore(job);
    ExpectTree(save_ + "/item", tree, rel + ", next run");
    EXPECT_TRUE(Read(job).IsCompleted);
    RestoreDownUserApi::RemoveItem(job.RestorePath, job.OwnerPcID, job.RestoreFrom);
    ASSERT_TRUE(test::FlushXml());
    ASSERT_TRUE(test::FlushFaces());
  }
}

// Every connection hands its pack over and asks for the next while earlier packs are still
// being made durable: with every file flush held until the storage side was asked for every
// pack, the restore still completes (the hold would otherwise end only at its bound).
TEST_F(NetworkRestoreTest, ConnectionsFetchTheNextPackWhileEarlierOnesAreMadeDurable) {
  // Six packs: more than the four connections.
  const Tree tree = Files("d/", 6000, 100);
  Store(src_ + "/item", tree, false);
  SetLan(true);
  const size_t mark = Lines().size();
  auto asked = [&] {
    size_t n = 0;
    const auto lines = Lines();
    for (size_t i = mark; i < lines.size(); ++i) n += lines[i].second == "29";
    return n;
  };
  std::atomic<bool> all_asked{false}, bound_hit{false};
  auto job = Job(src_ + "/item", save_ + "/item", false);
  {
    FlushFaultEnv env;
    env.before_data_flush = [&] {
      for (int i = 0; i < 300 && !all_asked; ++i) {
        if (asked() >= 6) all_asked = true;
        if (!all_asked) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (!all_asked) bound_hit = true;
    };
    Restore(job);
  }
  EXPECT_FALSE(bound_hit) << "packs asked while the flushes were held: " << asked();
  ExpectTree(save_ + "/item", tree, "held flush");
  ExpectDone(job, Size(tree), "held flush");
}

// What a cut-off run left at an entry's partial name (a stale file, a link leading out of
// the save folder) is replaced, never written through nor taken for the file.
TEST_F(NetworkRestoreTest, PartialNamesLeftBeforeAreReplacedNeverWrittenThrough) {
  const Tree tree = Files("d/", 3, 500);
  Store(src_ + "/item", tree, false);
  const std::string outside = dir_.Sub("zone/outside.txt");
  Put(outside, "outside");
  Put(save_ + "/item/d/f1001.dat.qx_part", std::string(4000, 's'));
  ASSERT_EQ(::symlink(outside.c_str(), (save_ + "/item/d/f1000.dat.qx_part").c_str()), 0);
  auto job = Job(src_ + "/item", save_ + "/item", false);
  Restore(job);
  ExpectTree(save_ + "/item", tree, "stale partials");
  ExpectDone(job, Size(tree), "stale partials");
  EXPECT_EQ(test::ReadFile(outside), "outside");
}

// Everything below |root| except |skip| (names, kinds, bytes, times).
std::map<std::string, std::string> Snapshot(const std::string& root, const std::string& skip) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    const std::string p = it->path().string();
    if (p == skip) {
      it.disable_recursion_pending();
      continue;
    }
    std::string v = std::to_string(MTime(p)) + (it->is_directory() ? " dir" : " file " + test::ReadFile(p));
    out[fs::relative(it->path(), root).string()] = v;
  }
  return out;
}

TEST_F(NetworkRestoreTest, AHostilePeerChangesNothingOutsideTheSaveFolderAndLeavesTheJobIncomplete) {
  using Script = test::HostileStoragePeer::Script;
  struct Case {
    std::string name;
    Script script;
    bool lan = false;
    size_t min_errors = 1;
    std::string written;  // a file that does arrive
    int64_t completed = -1;
    std::vector<std::string> rows;  // paths that error rows must name
  };
  Script names;
  names.Listing = {{"..", 10}, {"/abs", 10}, {"C:\\x", 10}, {"a\\..\\..\\x", 10}, {"ok.bin", 200000}};
  Script pack;
  pack.Listing = {{"s1.txt", 100}, {"s2.txt", 100}, {"s3.txt", 100}, {"s4.txt", 100}};
  pack.PackEntries = {{"s1.txt", std::string(100, 'p')},
                      {"../x", "evil"},
                      {"..\\..\\y", "evil"},
                      {"s2.txt/../../../z", "evil"},
                      {"s4.txt", std::string(131073, 'b')}};
  Script deflated = pack;  // read by the general zip reader
  deflated.DeflatePack = true;
  Script damaged;
  damaged.Listing = {{"s1.txt", 100}, {"s2.txt", 100}};
  damaged.PackEntries = {{"s1.txt", std::string(100, 'd')}, {"s2.txt", std::string(100, 'p')}};
  damaged.DamageFirstEntry = true;
  Script failed = pack;
  failed.PackEntries = {{"s1.txt", std::string(100, 'p')}};
  failed.FailedEntries = "/etc/passwd<f>/backed/up/other/x<f>/backed/up/tree2/x";
  Script huge_stream;
  huge_stream.Listing = {{"s1.txt", 100}};
  huge_stream.HugePackStream = true;
  Script huge_line;
  huge_line.HugeListingLine = true;
  // Names holding marks as a writer that does not escape them sends them: all that reads
  // is lost pieces, so nothing is fetched, and the job must not end as completed.
  Script lost;
  lost.ListingText = "<Empty><t>x<f>report<fi>2024.txt<fi>3<fi>" +
                     core::MyRegionUtil::ReadRemoteTimeStr(core::UnixToDateTime(kTime, true));
  const std::vector<Case> cases = {
      {"listing names", names, false, 2, "", -1, {}},
      // Only the entry written counts: 100 bytes, not the packed total less the stream.
      {"pack entries", pack, false, 4, "s1.txt", 100, {}},
      {"compressed pack entries", deflated, false, 4, "s1.txt", 100, {}},
      {"damaged pack entry", damaged, false, 1, "s2.txt", 100, {}},
      {"failed entries outside the item", failed, true, 2, "s1.txt", -1, {}},
      {"4 GiB stream", huge_stream, false, 1, "", -1, {}},
      {"line past the bound", huge_line, false, 1, "", -1, {}},
      {"listing that lost pieces", lost, false, 2, "", -1, {"/backed/up/tree/x", "/backed/up/tree/report"}},
  };
  const std::string zone = dir_.Sub("zone");
  Put(zone + "/sentinel.txt", "keep");
  Put(zone + "/z", "keep z");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::HostileStoragePeer peer(c.script);
    ASSERT_TRUE(peer.Start());
    PointHostAt(peer.port());
    SetLan(c.lan);
    const std::string save = zone + "/save";
    fs::remove_all(save);
    const auto before = Snapshot(zone, save);
    auto job = Job("/backed/up/tree", save, false);
    Restore(job);
    EXPECT_EQ(Snapshot(zone, save), before);
    for (const std::string& e : Entries(save)) EXPECT_EQ(e.find(".."), std::string::npos) << e;
    const JobState state = Read(job);
    EXPECT_FALSE(state.IsCompleted);
    EXPECT_GE(ErrorRows(job).size(), c.min_errors);
    if (!c.written.empty()) {
      EXPECT_EQ(test::ReadFile(save + "/" + c.written), std::string(100, 'p'));
    }
    if (c.completed >= 0) {
      EXPECT_EQ(state.CompletedSize, c.completed);
    }
    const std::vector<std::string> rows = ErrorRows(job);
    for (const std::string& path : c.rows) {
      EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const std::string& r) {
        return r.size() >= path.size() && r.compare(r.size() - path.size(), path.size(), path) == 0;
      })) << "no row names " << path;
    }
    for (const std::string& path : peer.FileRequests()) {
      EXPECT_EQ(path.rfind("/backed/up/tree/", 0), 0u) << path;
      EXPECT_EQ(path.find("/.."), std::string::npos) << path;
    }
    if (c.lan) {
      EXPECT_EQ(peer.Headers(), 4);
    }
    RestoreDownUserApi::RemoveItem(job.RestorePath, job.OwnerPcID, job.RestoreFrom);
    ASSERT_TRUE(test::FlushXml());
    ASSERT_TRUE(test::FlushFaces());
    // Cached connections to this peer fail their probe next time and are dropped.
    peer.Stop();
  }
}

// An extra connection is lost while it collects a package (its heartbeat fails while the
// job, held up by a large file on its own connection, still adds to the package): the
// package is never fetched, so the job must not end as completed; the large file arrives.
TEST_F(NetworkRestoreTest, AConnectionLostWhileItCollectsAPackageLeavesTheJobIncomplete) {
  test::ScopedEnv scale("STOWHAVEN_TIME_SCALE", "10");  // heartbeats every second
  test::HostileStoragePeer::Script script;
  script.Listing = {{"a.txt", 100}, {"big.bin", 200000}, {"c.txt", 100}};
  script.PackRoot = "/backed/up/tree/";
  script.GrantedExtraConns = 1;
  script.CutExtraConns = true;
  script.FileSource = dir_.Sub("stored") + "/big.bin";
  // Grown since it was listed by as much as the package holds: the job's byte count alone
  // would call it complete.
  Put(script.FileSource, std::string(200200, 'h'));
  script.FileReplyDelayMs = 3000;  // past the lost connection's second heartbeat
  test::HostileStoragePeer peer(script);
  ASSERT_TRUE(peer.Start());
  PointHostAt(peer.port());
  SetLan(true);
  const std::string save = dir_.Sub("lost");
  auto job = Job("/backed/up/tree", save, false);
  Restore(job);
  EXPECT_FALSE(Read(job).IsCompleted);
  EXPECT_EQ(Entries(save), std::vector<std::string>{"big.bin"});
  EXPECT_TRUE(test::ReadFile(save + "/big.bin") == std::string(200200, 'h'));
  RestoreDownUserApi::RemoveItem(job.RestorePath, job.OwnerPcID, job.RestoreFrom);
  ASSERT_TRUE(test::FlushXml());
  ASSERT_TRUE(test::FlushFaces());
  peer.Stop();
}

// The connection is cut in the middle of a package: what earlier packages brought is in
// place and counted, nothing of the cut one is, and no partial file is left.
TEST_F(NetworkRestoreTest, APackageCutOffMidwayLeavesNothingOfItAndKeepsTheOnesBefore) {
  struct Case {
    int cut;
    int64_t counted;  // files
  };
  for (const Case c : {Case{0, 0}, Case{1, 1000}}) {
    SCOPED_TRACE("cut pack " + std::to_string(c.cut));
    test::HostileStoragePeer::Script script;
    for (int i = 0; i < 1500; ++i) script.Listing.emplace_back("s" + std::to_string(10000 + i) + ".txt", 100);
    script.PackRoot = "/backed/up/tree/";
    script.CutPack = c.cut;
    test::HostileStoragePeer peer(script);
    ASSERT_TRUE(peer.Start());
    PointHostAt(peer.port());
    const std::string save = dir_.Sub("cut");
    fs::remove_all(save);
    auto job = Job("/backed/up/tree", save, false);
    Restore(job);
    const JobState state = Read(job);
    EXPECT_FALSE(state.IsCompleted);
    EXPECT_EQ(state.CompletedSize, c.counted * 100);
    const std::vector<std::string> files = Entries(save);
    EXPECT_EQ(static_cast<int64_t>(files.size()), c.counted);
    for (const std::string& f : files) EXPECT_EQ(test::ReadFile(save + "/" + f), std::string(100, 'p')) << f;
    RestoreDownUserApi::RemoveItem(job.RestorePath, job.OwnerPcID, job.RestoreFrom);
    ASSERT_TRUE(test::FlushXml());
    ASSERT_TRUE(test::FlushFaces());
    peer.Stop();
  }
}

// ---- the memory of received packages ----

// The unpack thread alone, fed by several "connections" that reserve room, receive (the
// package's bytes put in the stream they were lent) and hand over, as a job's threads do.
class UnpackBudgetTest : public ::testing::Test {
 protected:
  UnpackBudgetTest() {
    params_.RestorePath = "/home/u/item";
    params_.OwnerID = "OWNER001";
    params_.RestoreFrom = "STOR0001:/cloud";
    params_.SavePath = dir_.Sub("save");
    fs::create_directories(params_.SavePath);
  }

  struct TestPack {
    std::string bytes;
    int64_t total = 0;
    int32_t count = 0;
  };

  // Package |p| of |files| entries of |size| bytes each, named "p<p>/f<i>".
  TestPack Pack(int p, int files, size_t size) {
    // The job makes an item's folders before their files arrive.
    fs::create_directories(params_.SavePath + "/p" + std::to_string(p));
    transfer::TFilePackWriter w;
    EXPECT_TRUE(w.Open());
    for (int i = 0; i < files; ++i) {
      const std::string name = "p" + std::to_string(p) + "/f" + std::to_string(i);
      EXPECT_TRUE(w.AddData(name, Bytes(size, static_cast<uint32_t>(p * 1000 + i)), 45000.25));
      tree_[name] = Bytes(size, static_cast<uint32_t>(p * 1000 + i));
    }
    std::optional<std::string> bytes = w.Close();
    EXPECT_TRUE(bytes.has_value());
    return {bytes.value_or(std::string()), static_cast<int64_t>(files * size), files};
  }

  // Every package through |conns| threads; |lost|: packages (by number) that never arrive.
  void Feed(TRestoreUnpackThread& unpack, const std::vector<TestPack>& packs, int conns,
            const std::set<size_t>& lost = {}) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < conns; ++c)
      threads.emplace_back([&] {
        for (size_t i; (i = next++) < packs.size();) {
          std::unique_ptr<TReceivedPack> pack = unpack.Reserve(packs[i].total, packs[i].count, nullptr);
          if (lost.count(i)) {
            unpack.Release(std::move(pack));
            continue;
          }
          pack->Stream.assign(packs[i].bytes);
          unpack.Add(std::move(pack));
        }
      });
    for (auto& t : threads) t.join();
    unpack.WaitAll(nullptr);
  }

  void ExpectRestored(const std::string& label) {
    for (const auto& [rel, data] : tree_)
      EXPECT_TRUE(test::ReadFile(params_.SavePath + "/" + rel) == data) << label << ": " << rel;
  }

  test::TempDir dir_;
  TRestoreParamsData params_;
  std::map<std::string, std::string> tree_;
};

TEST_F(UnpackBudgetTest, PackagesHeldNeverExceedTheByteBudget) {
  struct Case {
    const char* name;
    int packs, files;
    size_t size;
    int conns;
  };
  const Case cases[] = {
      {"four connections, many small packages", 24, 40, 1000, 4},
      {"four connections, packages a third of the budget", 12, 100, 1000, 4},
      {"one connection", 8, 100, 1000, 1},
  };
  for (const Case& c : cases) {
    tree_.clear();
    std::vector<TestPack> packs;
    for (int p = 0; p < c.packs; ++p) packs.push_back(Pack(p, c.files, c.size));
    // Room for about three of the larger packages.
    const int64_t budget = 3 * 110000;
    TRestoreUnpackThread unpack(params_, budget);
    Feed(unpack, packs, c.conns);
    EXPECT_LE(unpack.getPeakPackBytes(), budget) << c.name;
    EXPECT_GT(unpack.getPeakPackBytes(), 0) << c.name;
    EXPECT_FALSE(params_.IsRunError) << c.name;
    ExpectRestored(c.name);
  }
}

// A package larger than the whole budget still goes through, by itself, and room that a
// package that never came had taken is free again for the next ones.
TEST_F(UnpackBudgetTest, APackageLargerThanTheBudgetGoesAloneAndRoomOfALostOneComesBack) {
  std::vector<TestPack> packs;
  for (int p = 0; p < 6; ++p) packs.push_back(Pack(p, p == 2 ? 200 : 20, 1000));
  for (const auto& [rel, data] : std::map<std::string, std::string>(tree_))
    if (rel.rfind("p4/", 0) == 0) tree_.erase(rel);
  const int64_t budget = static_cast<int64_t>(packs[2].bytes.size()) / 2;
  TRestoreUnpackThread unpack(params_, budget);
  Feed(unpack, packs, 3, {4});
  // The large one was held alone: nothing beside its room.
  EXPECT_LE(unpack.getPeakPackBytes(), TRestoreUnpackThread::PackRoom(packs[2].total, packs[2].count));
  EXPECT_FALSE(params_.IsRunError);
  ExpectRestored("oversized");
  EXPECT_TRUE(fs::is_empty(params_.SavePath + "/p4"));
}

// Packages of about one size, one after another, are received into the memory of the
// first: new memory would be mapped and faulted in again for each.
TEST_F(UnpackBudgetTest, PackagesOfAboutOneSizeReuseTheFirstOnesMemory) {
  std::vector<TestPack> packs;
  for (int p = 0; p < 6; ++p) packs.push_back(Pack(p, 40, 1000 + static_cast<size_t>((p * 37) % 5) * 10));
  // Room for one package at a time: each Reserve waits for the one before to be done.
  const int64_t largest = TRestoreUnpackThread::PackRoom(40 * 1040, 40);
  TRestoreUnpackThread unpack(params_, largest + largest / 2);
  Feed(unpack, packs, 1);
  EXPECT_EQ(unpack.getFreshRoomCount(), 1);
  EXPECT_FALSE(params_.IsRunError);
  ExpectRestored("one size");
}

// ---- names that the listing text and raw lines must carry ----

// The same client also backs up to the host: what it stores is restored back.
class NetworkRoundTripTest : public NetworkRestoreTest {
 protected:
  NetworkRoundTripTest() { with_network_backup_ = true; }

  // The user adds an item on the host's folder and backs it up once; true when it completed.
  bool BackUp(const std::string& path) {
    account_paths_.push_back(path);
    test::LoginAccount(kAccount, kServer, account_paths_);
    backup::DesItemAppApi::AddNetworkItem(from_, 0);
    backup::BackupItemUserApi::AddItem(from_, path, core::TBackupConfigInfo{});
    return test::RunItem(from_, path).has_value();
  }

  // Off the LAN (one connection) and on it (extra connections): |tree| is backed up, stored
  // as it is, restored byte for byte and to the second as a completed job, and a second run
  // sends nothing. The files' times are odd seconds, which DOS date-times cannot hold.
  void RoundTrip(const std::map<std::string, std::string>& tree) {
    const time_t odd = kTime + 1;
    struct Case {
      const char* name;
      bool lan;
    };
    for (const Case c : {Case{"off the LAN", false}, Case{"on the LAN", true}}) {
      SCOPED_TRACE(c.name);
      SetLan(c.lan);
      const std::string src = dir_.Sub(c.lan ? "lan-src" : "wan-src");
      for (const auto& [rel, data] : tree) Put(src + "/" + rel, data, odd);
      ASSERT_TRUE(BackUp(src)) << "the backup did not complete";
      for (const auto& [rel, data] : tree) {
        EXPECT_TRUE(test::ReadFile(Stored(src + "/" + rel)) == data) << "stored bytes of " << rel;
        EXPECT_EQ(MTime(Stored(src + "/" + rel)), odd) << "stored time of " << rel;
      }

      const std::string save = save_ + (c.lan ? "/lan" : "/wan");
      auto job = Job(src, save, false);
      Restore(job);
      std::vector<std::string> names;
      int64_t size = 0;
      for (const auto& [rel, data] : tree) {
        names.push_back(rel);
        size += static_cast<int64_t>(data.size());
      }
      EXPECT_EQ(Entries(save), names);
      for (const auto& [rel, data] : tree) {
        EXPECT_TRUE(test::ReadFile(save + "/" + rel) == data) << "restored bytes of " << rel;
        EXPECT_EQ(MTime(save + "/" + rel), odd) << "restored time of " << rel;
      }
      const JobState state = Read(job);
      EXPECT_TRUE(state.IsCompleted);
      EXPECT_EQ(state.FileSize, size);
      EXPECT_EQ(ErrorRows(job), std::vector<std::string>{});

      const size_t mark = Lines().size();
      ASSERT_TRUE(test::RunItem(from_, src).has_value());
      auto lines = Lines();
      for (size_t i = mark; i < lines.size(); ++i) {
        const std::string& text = lines[i].second;
        EXPECT_FALSE(text == "27" || text == "2" || text.find("\"FileReq\"") != std::string::npos)
            << "sent again: " << text;
      }
    }
  }

  std::vector<std::string> account_paths_;
};

// Names that Linux allows and that look like marks of the listing text or break a line,
// beside ordinary files; small ones travel in packs, large ones on their own.
TEST_F(NetworkRoundTripTest, NamesHoldingListMarksAndLineBreaksComeBackWhole) {
  RoundTrip({
      {"y", Bytes(10, 1)},
      {"x<f>y", Bytes(20, 2)},
      {"report<fi>2024.txt", Bytes(30, 3)},
      {"a<t>b/inner.txt", Bytes(40, 4)},
      {"a<t>b/<Empty>", Bytes(45, 14)},
      {"<fo1>", Bytes(50, 5)},
      {"<foi2>/<fo2>/deep<f>.txt", Bytes(60, 6)},
      {"<lt>", Bytes(65, 13)},
      {"new\nline.txt", Bytes(70, 7)},
      {"cr\rname", Bytes(75, 15)},
      {"big<f>one.bin", Bytes(300000, 9)},
      {"big\nline.bin", Bytes(300001, 10)},
      {"plain/ordinary.txt", Bytes(2000, 11)},
      {"plain/large.bin", Bytes(1048576 + 7, 12)},
  });
}

// A link travels as its target text (enciphered with the item), is stored on the storage
// computer as a file holding it, and comes back as a link, dangling or not, with its own
// time: the whole item over one connection and over several, and one link by itself. An
// unchanged second run sends nothing; a special file is never sent.
TEST_F(NetworkRoundTripTest, LinksComeBackAsLinksFromTheStorageComputer) {
  struct Case {
    const char* name;
    bool lan;
    bool enc;
  };
  struct Link {
    std::string rel, target;
    time_t time;
  };
  for (const Case c : {Case{"off the LAN", false, false}, Case{"on the LAN, encrypted", true, true}}) {
    SCOPED_TRACE(c.name);
    SetLan(c.lan);
    const std::string src = dir_.Sub(std::string("links-") + (c.lan ? "lan" : "wan"));
    Put(src + "/a.txt", "data");
    Put(src + "/sub/big.bin", Bytes(300000, 1));
    // Even seconds: packs keep times to two seconds.
    const std::vector<Link> links = {{"to-file", "a.txt", kTime - 2},
                                     {"sub/up", "../a.txt", kTime - 4},
                                     {"to-dir", "sub", kTime - 6},
                                     {"gone", "/no/such/place", kTime - 8}};
    for (const Link& l : links) {
      fs::create_symlink(l.target, src + "/" + l.rel);
      struct timespec times[2] = {{l.time, 0}, {l.time, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (src + "/" + l.rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0600), 0);
    account_paths_.push_back(src);
    test::LoginAccount(kAccount, kServer, account_paths_);
    backup::DesItemAppApi::AddNetworkItem(from_, 0);
    backup::BackupItemUserApi::AddItem(from_, src, c.enc ? test::EncryptedConfig(kPassword, 0) : core::TBackupConfigInfo{});
    ASSERT_TRUE(test::RunItem(from_, src).has_value()) << "the backup did not complete";

    const std::string ext = c.enc ? Ext() : "";
    for (const Link& l : links) {
      const std::string stored = Stored(src + "/" + l.rel + ".qx_link") + ext;
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(stored))) << l.rel;
      EXPECT_EQ(test::ReadFile(stored) == l.target, !c.enc) << l.rel;
    }
    EXPECT_FALSE(fs::exists(Stored(src + "/to-dir/big.bin")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Stored(src + "/pipe") + ext)));

    const std::string save = save_ + (c.lan ? "/lan" : "/wan");
    auto job = Job(src, save, false, c.enc);
    Restore(job);
    EXPECT_EQ(Entries(save), (std::vector<std::string>{"a.txt", "gone", "sub/big.bin", "sub/up", "to-dir", "to-file"}));
    for (const Link& l : links) {
      const std::string path = save + "/" + l.rel;
      ASSERT_TRUE(fs::is_symlink(fs::symlink_status(path))) << l.rel;
      EXPECT_EQ(fs::read_symlink(path).string(), l.target) << l.rel;
      EXPECT_EQ(MTime(path), l.time) << l.rel;
    }
    EXPECT_EQ(test::ReadFile(save + "/sub/big.bin"), Bytes(300000, 1));
    EXPECT_TRUE(Read(job).IsCompleted);
    EXPECT_EQ(ErrorRows(job), std::vector<std::string>{});

    const std::string one = save_ + (c.lan ? "/one-lan" : "/one-wan");
    auto single = Job(src + "/gone.qx_link", one + "/gone.qx_link", true, c.enc);
    Restore(single);
    EXPECT_EQ(fs::read_symlink(one + "/gone").string(), "/no/such/place");
    EXPECT_EQ(MTime(one + "/gone"), kTime - 8);
    EXPECT_TRUE(Read(single).IsCompleted);

    const size_t mark = Lines().size();
    ASSERT_TRUE(test::RunItem(from_, src).has_value());
    auto lines = Lines();
    for (size_t i = mark; i < lines.size(); ++i) {
      const std::string& text = lines[i].second;
      EXPECT_FALSE(text == "27" || text == "2" || text.find("\"FileReq\"") != std::string::npos) << "sent again: " << text;
    }
  }
}

// A file item's own name is stored as it stands, marks and all: restored from the storage
// computer it keeps that name and stays a file holding what it held.
TEST_F(NetworkRoundTripTest, AFileItemWhoseNameEndsWithAMarkComesBackUnderItsName) {
  for (const std::string name : {"note.qx_link", "plain.qx_file"}) {
    SCOPED_TRACE(name);
    const std::string file = dir_.Sub("file-items/" + name);
    Put(file, "/etc/hostname", kTime - 2);
    ASSERT_TRUE(BackUp(file)) << "the backup did not complete";
    // As the storage computer announces its items.
    TRestoreAddParams item;
    item.DesItemID = from_;
    item.OwnerID = client_id_;
    item.BackupPath = file;
    item.IsFile = true;
    RestoreItemAppApi::AddNetworkItem(item);
    const std::string save = save_ + "/file-item-" + name;
    Restore(Job(file, save + "/" + name, true));
    ExpectTree(save, {{name, {"/etc/hostname", kTime - 2}}}, name);
  }
}

// An item a storage computer holds from an earlier build keeps every name as it stood (a
// person's own "old.qx_link" and "rep.qx_file"): the storage computer gives the names their
// marks before it lists any, so a restore brings each file back under its own name; a
// backup into the item afterwards adds a link that comes back as a link.
TEST_F(NetworkRoundTripTest, AnEarlierBuildsStoredNamesComeBackAsTheyStand) {
  const std::string src = dir_.Sub("earlier-src");
  const Tree files = {{"old", {"o1", kTime - 2}},
                      {"old.qx_link", {"o2", kTime - 4}},
                      {"rep.qx_file", {"r", kTime - 6}},
                      {"sub/deep.qx_link", {"d", kTime - 8}}};
  for (const auto& [rel, f] : files) Put(src + "/" + rel, f.data, f.time);
  ASSERT_TRUE(BackUp(src)) << "the backup did not complete";
  test::MakeEarlierBuildNames(Stored(src));
  ASSERT_TRUE(fs::exists(Stored(src + "/old.qx_link")));

  Restore(Job(src, save_ + "/earlier", false));
  ExpectTree(save_ + "/earlier", files, "an earlier build's item");
  EXPECT_TRUE(fs::exists(Stored(src + "/old.qx_link.qx_file"))) << "the stored names took their marks";

  fs::create_symlink("old.qx_link", src + "/lnk");
  ASSERT_TRUE(test::RunItem(from_, src).has_value()) << "the second backup did not complete";
  Restore(Job(src, save_ + "/again", false));
  std::vector<std::string> want = {"lnk"};
  for (const auto& [rel, f] : files) {
    want.push_back(rel);
    EXPECT_EQ(test::ReadFile(save_ + "/again/" + rel), f.data) << rel;
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Entries(save_ + "/again"), want);
  ASSERT_TRUE(fs::is_symlink(save_ + "/again/lnk"));
  EXPECT_EQ(fs::read_symlink(save_ + "/again/lnk"), "old.qx_link");
}

// A backup keeps each file's bits with its copy on the storage computer, where the copy
// itself stays private; a restore gives them back to a new folder, and in place over files
// whose bytes the user changed since and opened to everybody.
TEST_F(NetworkRoundTripTest, PermissionBitsComeBackFromTheStorageComputer) {
  const std::string src = dir_.Sub("modes-src");
  struct File {
    std::string rel;
    uint32_t mode;
    std::string data;
  };
  std::vector<File> files;
  for (const uint32_t mode : {0600u, 0640u, 0644u, 0755u}) {
    char name[16];
    std::snprintf(name, sizeof name, "m%03o", mode);
    // Small ones travel in packages, large ones by themselves.
    files.push_back({std::string(name) + ".txt", mode, Bytes(100, static_cast<int>(mode))});
    files.push_back({std::string(name) + ".bin", mode, Bytes(300000, static_cast<int>(mode) + 1)});
  }
  for (const File& f : files) {
    test::PutFile(src + "/" + f.rel, f.data);
    ::chmod((src + "/" + f.rel).c_str(), f.mode);
  }
  ASSERT_TRUE(BackUp(src)) << "the backup did not complete";
  for (const File& f : files) {
    const std::string stored = Stored(src + "/" + f.rel);
    EXPECT_EQ(test::ModeOf(stored), 0600u) << f.rel << ": the stored copy is private";
    EXPECT_EQ(test::StoredModeOf(stored), f.mode) << f.rel;
  }

  const test::ScopedUmask mask(022);
  const ReplaceAllDialog replace;
  const auto job = Job(src, save_ + "/new", false);
  Restore(job);
  RestoreDownUserApi::RemoveItem(job.RestorePath, job.OwnerPcID, job.RestoreFrom);
  ASSERT_TRUE(test::FlushXml());
  ASSERT_TRUE(test::FlushFaces());
  for (const File& f : files) {
    EXPECT_TRUE(test::ReadFile(save_ + "/new/" + f.rel) == f.data) << f.rel;
    EXPECT_EQ(test::ModeOf(save_ + "/new/" + f.rel), f.mode) << std::oct << f.rel << " restored to a new folder";
  }
  for (const File& f : files) {
    test::PutFile(src + "/" + f.rel, "changed since");
    ::chmod((src + "/" + f.rel).c_str(), 0666);
  }
  Restore(Job(src, src, false));
  for (const File& f : files) {
    EXPECT_TRUE(test::ReadFile(src + "/" + f.rel) == f.data) << f.rel;
    EXPECT_EQ(test::ModeOf(src + "/" + f.rel), f.mode) << std::oct << f.rel << " restored in place";
  }
}

// A backup keeps each folder's bits in the record beside its stored folder, which itself
// stays private; a restore gives them back to the folders it makes, the folder restored on
// its own and the item's own folder included, 0700 where they are not known (a folder stored by an older build), and
// leaves a folder already in place as it is. The umask never adds to that.
TEST_F(NetworkRoundTripTest, FolderBitsComeBackFromTheStorageComputer) {
  const std::string src = dir_.Sub("folders-src");
  std::vector<test::ModeFolder> folders = test::ModeFolders();
  folders.push_back({"older", 0750, false});
  test::MakeModeFolders(src, folders);
  ::chmod(src.c_str(), 0750);
  ASSERT_TRUE(BackUp(src)) << "the backup did not complete";
  EXPECT_EQ(test::ModeOf(Stored(src)), 0700u) << "the stored item folder is private";
  EXPECT_EQ(transfer::FileModeUtil::ReadStoredFolderMode(Stored(src)), 0750u);
  for (const test::ModeFolder& f : folders) {
    const std::string stored = Stored(src + "/" + f.rel);
    EXPECT_EQ(test::ModeOf(stored), 0700u) << f.rel << ": the stored folder is private";
    EXPECT_EQ(transfer::FileModeUtil::ReadStoredFolderMode(stored), f.mode) << f.rel;
    if (!f.known) {
      ASSERT_TRUE(transfer::FileModeUtil::WriteStoredFolderMode(stored, std::nullopt));
    }
  }
  test::ExpectFolderBitsRestored(save_, folders, [&](const std::string& save) { Restore(Job(src, save, false)); });
  test::ExpectFoldersRestoredAloneGetTheirBits(save_, folders, [&](const std::string& rel, const std::string& save) {
    Restore(Job(src + "/" + rel, save, false));
  });
  const test::ScopedUmask mask(022);
  Restore(Job(src, save_ + "/item-new", false));
  EXPECT_EQ(test::ModeOf(save_ + "/item-new"), 0750u) << std::oct;
}

// A name is bytes: names that are not UTF-8 (Latin-1, as old disks give them) travel whole
// in listings, requests and packs; names up to the longest a folder holds (255 bytes) are
// stored and restored although their temporary names could not be theirs plus a suffix.
TEST_F(NetworkRoundTripTest, NamesThatAreNotUtf8OrAsLongAsANameCanBeComeBackWhole) {
  RoundTrip({
      {"caf\xe9.txt", Bytes(100, 20)},
      {"caf\xe9 big.bin", Bytes(300003, 21)},
      {"dossier \xe9t\xe9/inner<f>\xff.txt", Bytes(110, 22)},
      {std::string(255, 'a'), Bytes(120, 23)},
      {std::string(250, 'b') + ".bin", Bytes(300004, 24)},
      {"plain.txt", Bytes(95, 25)},
  });
}

TEST_F(NetworkRoundTripTest, NamesHoldingBackslashesComeBackWhole) {
  RoundTrip({
      {"back\\slash.txt", Bytes(80, 8)},
      {"dir\\name/in.txt", Bytes(85, 16)},
      {"mark<f>and\\slash.txt", Bytes(90, 17)},
      {"big\\slash.bin", Bytes(300002, 18)},
      {"plain.txt", Bytes(95, 19)},
  });
}

}  // namespace
}  // namespace stow::restore
