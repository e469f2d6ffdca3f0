// Local backup end to end: the user facades driven as the main window drives them, with the
// whole core running headless (queues, timer, backup engine) against temporary folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "backup/backup_engine.h"
#include "backup/backup_item_api.h"
#include "backup/backup_log.h"
#include "backup/backup_model.h"
#include "backup/backup_steps.h"
#include "backup/backup_xml.h"
#include "backup/backup_xml_read.h"
#include "backup/engine_test_util.h"
#include "backup/recent_writes.h"
#include "backup/source_device.h"
#include "core/main_thread.h"
#include "core/my_file_path.h"
#include "core/my_hard_disk.h"
#include "core/password_suffix.h"
#include "core/shared_helpers.h"
#include "core/stowhaven.h"
#include "core/timer.h"
#include "core/xml_state.h"
#include "network/network_steps.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "platform/env.h"
#include "transfer/data_cipher.h"
#include "transfer/fault_env.h"
#include "transfer/file_mode.h"
#include "transfer/local_copy.h"
#include "support/tmpfs_mount.h"
#include "faces/backup_run_faces.h"
#include "faces/backup_tree.h"

namespace stow::backup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kAccount[] = "tester";
constexpr char kServer[] = "127.0.0.1";
constexpr char kPassword[] = "Secret-1";

// ---- fixture data ----

using test::Bytes;

void Put(const std::string& path, const std::string& data, int age = 3600) { test::PutFile(path, data, age); }
// The same with the last-write time |t| and |nsec| nanoseconds.
void PutAt(const std::string& path, const std::string& data, time_t t, long nsec = 0) {
  test::PutFile(path, data);
  const struct timespec times[2] = {{t, nsec}, {t, nsec}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string LogText(const std::string& log_folder) {
  std::string text;
  for (auto& e : fs::directory_iterator(log_folder)) text += test::ReadFile(e.path().string());
  return text;
}

ino_t Inode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every regular file below |root|, relative, sorted.
std::vector<std::string> Files(const std::string& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// A file layer that counts the bytes appended to partial copies and can fail them after a
// budget, so that a copy stops in the middle as if the program had been killed.
class PartialFaultEnv : public platform::Env {
 public:
  std::atomic<int64_t> budget{-1};  // bytes left before appends fail; -1 = never
  std::atomic<int64_t> appended{0};
  std::string match;  // only partial files whose path holds this text
  std::function<void()> on_exhausted;  // runs on the copying thread as the budget runs out

  PartialFaultEnv() : base_(platform::CurrentEnv()) { platform::SetEnv(this); }
  ~PartialFaultEnv() override { platform::SetEnv(base_); }

  std::unique_ptr<platform::WritableFile> NewWritableFile(const std::string& path, bool append) override {
    auto f = base_->NewWritableFile(path, append);
    if (!f || path.size() < 8 || path.compare(path.size() - 8, 8, ".qx_part") != 0) return f;
    if (path.find(match) == std::string::npos) return f;
    return std::make_unique<File>(this, std::move(f));
  }
  // Copies get their bits as without the fault: a later scan compares them.
  std::unique_ptr<platform::WritableFile> NewWritableFileWithMode(const std::string& path, bool append,
                                                                  uint32_t mode) override {
    auto f = base_->NewWritableFileWithMode(path, append, mode);
    if (!f || path.size() < 8 || path.compare(path.size() - 8, 8, ".qx_part") != 0) return f;
    if (path.find(match) == std::string::npos) return f;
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
    File(PartialFaultEnv* env, std::unique_ptr<platform::WritableFile> f) : env_(env), f_(std::move(f)) {}
    bool Append(std::string_view data) override {
      int64_t left = env_->budget.load();
      if (left >= 0 && static_cast<int64_t>(data.size()) > left) {
        f_->Append(data.substr(0, static_cast<size_t>(left)));
        env_->appended += left;
        env_->budget = 0;
        if (env_->on_exhausted) env_->on_exhausted();
        return false;
      }
      if (left >= 0) env_->budget -= static_cast<int64_t>(data.size());
      env_->appended += static_cast<int64_t>(data.size());
      return f_->Append(data);
    }
    bool Sync() override { return f_->Sync(); }
    bool Close() override { return f_->Close(); }

   private:
    PartialFaultEnv* env_;
    std::unique_ptr<platform::WritableFile> f_;
  };
  platform::Env* base_;
};

// ---- the program around the tests ----

class LocalBackupTest : public ::testing::Test {
 protected:
  LocalBackupTest()
      : data_("STOWHAVEN_DATA_DIR", dir_.Sub("data")),
        web_("STOWHAVEN_WEB_ROOT", ""),
        upnp_("STOWHAVEN_UPNP", "off"),
        src_(dir_.Sub("src")),
        des_(dir_.Sub("des")) {
    fs::create_directories(src_);
    fs::create_directories(des_);
    BackupSourceDeviceUtil::Clear();
    BackupRecentWritesUtil::Clear();
  }
  ~LocalBackupTest() override {
    StopCore();
    core::StowhavenSteps() = core::TStowhavenSteps{};
  }

  // Starts the core with the network and backup steps, as the client program does. The
  // computer counts as logged into an account that lists the test's source paths (the
  // login itself is the network's); it is in place before the saved items are reloaded.
  void StartCore() {
    core::StowhavenSteps() = core::TStowhavenSteps{};
    network::FillNetworkSteps(core::StowhavenSteps());
    core::StowhavenSteps().StartSearchMaster = {};  // no network cycle: nothing here needs one
    FillBackupSteps(core::StowhavenSteps());
    auto read_backup = core::StowhavenSteps().ReadBackupInfo;
    core::StowhavenSteps().ReadBackupInfo = [this, read_backup] {
      Login();
      // Only the saved state, without the runs a start resumes.
      if (read_only_)
        TBackupReadXmlHandle().Update();
      else
        read_backup();
    };
    core_ = std::make_unique<core::TStowhaven>();
    Login();
  }

  // The exit command: save the state, stop and free the core.
  void StopCore() {
    if (!core_) return;
    core::MyXmlUtil::LastSaveXml();
    core_.reset();
    core::MyXmlUtil::FreeXml();
  }

  void Restart() {
    StopCore();
    StartCore();
  }
  bool read_only_ = false;

  void Login() { test::LoginAccount(kAccount, kServer, account_paths_); }

  // What the backup item dialog does for a new item on the local destination.
  void AddItem(const std::string& path, const core::TBackupConfigInfo& config) {
    account_paths_.push_back(path);
    Login();
    DesItemUserApi::AddLocalItem(des_);
    BackupItemUserApi::AddItem(des_, path, config);
  }

  static core::TBackupConfigInfo Encrypted(int32_t editions) { return test::EncryptedConfig(kPassword, editions); }

  // Waits until the item's run (queued or running) has ended and its changes are applied.
  void WaitRun(const std::string& path) { test::WaitRun(des_, path); }

  // The user's "back up" on one item. Returns the completed popup of the run, if any.
  std::optional<ui::TBackupHintShown> Run(const std::string& path) { return test::RunItem(des_, path); }

  std::string Src(const std::string& rel) const { return src_ + "/" + rel; }
  // Where a source file is stored (with the suffix of kPassword when |enc|).
  std::string Stored(const std::string& rel, bool enc = false) const {
    return core::MyFilePath::getLocalBackupPath(des_, Src(rel)) + (enc ? Ext() : "");
  }
  std::string Recycled(const std::string& rel, bool enc, int edition) const {
    return core::MyFilePath::getLocalRecyclePath(des_, Src(rel)) + (enc ? Ext() : "") + ".d_" +
           std::to_string(edition);
  }
  static std::string Ext() { return core::MyEncrypt::getPasswordExt(kPassword); }
  static std::string Decipher(const std::string& path) {
    return transfer::CopyFileUtil::DecryptStream(test::ReadFile(path), kPassword);
  }

  // Reads a row of the backup tree on the main thread.
  template <class F>
  void WithItemRow(const std::string& path, F f) {
    core::Dispatcher()->Invoke([&] {
      ui::TBackupNode* root = ui::BackupPage().VstBackup.FindRoot(des_);
      f(root ? ui::TVstBackup::FindChild(root, path) : nullptr);
    });
  }

  test::TempDir dir_;
  test::ScopedEnv data_, web_, upnp_;
  std::string src_, des_;
  std::vector<std::string> account_paths_;
  std::unique_ptr<core::TStowhaven> core_;
};

// A tree with many small files (they travel in packs), a few large ones (several cipher
// buffers, odd sizes), an empty file and nested folders.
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

TEST_F(LocalBackupTest, EncryptedBackupKeepsEditionsAndAnUnchangedRerunCopiesNothing) {
  StartCore();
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

  // Edit one file, delete another and a whole folder.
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

  // Three more edits: only three editions are kept, the newest as ".d_1".
  for (int v = 2; v <= 4; ++v) {
    versions.push_back(Bytes(2000 + 111 * v, 200 + v));
    Put(Src("docs/a.txt"), versions.back(), 0);
    ASSERT_TRUE(Run(src_)) << "edit " << v;
  }
  EXPECT_EQ(Decipher(Stored("docs/a.txt", true)), versions[4]);
  for (int e = 1; e <= 3; ++e) EXPECT_EQ(Decipher(Recycled("docs/a.txt", true, e)), versions[4 - e]) << e;
  EXPECT_FALSE(fs::exists(Recycled("docs/a.txt", true, 4)));

  // Nothing changed: nothing is copied, moved or kept again.
  std::map<std::string, ino_t> before;
  for (const std::string& rel : Files(des_)) before[rel] = Inode(des_ + "/" + rel);
  auto rerun = Run(src_);
  ASSERT_TRUE(rerun);
  EXPECT_EQ(rerun->TotalBackup, 0);
  std::map<std::string, ino_t> after;
  for (const std::string& rel : Files(des_)) after[rel] = Inode(des_ + "/" + rel);
  EXPECT_EQ(after, before);
}

// What a run must see though no size changed: bits narrowed on a folder, a file and a
// subfolder, and files rewritten at their size 1, 2 and 4 seconds after their stored
// version (small ones packed, a large one alone). A rerun with nothing changed copies nothing.
TEST_F(LocalBackupTest, NarrowedBitsAndSameSizeRewritesWithinSecondsAreBackedUp) {
  StartCore();
  const time_t t0 = 1700000000;  // even: a two-second rounding would hide the odd seconds
  Put(Src("top/file.txt"), "plain");
  fs::create_directories(Src("top/sub"));
  ASSERT_EQ(::chmod(Src("top/file.txt").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(Src("top/sub").c_str(), 0750), 0);
  ASSERT_EQ(::chmod(Src("top").c_str(), 0755), 0);
  const std::vector<int> seconds = {1, 2, 4};
  for (int s : seconds) {
    PutAt(Src("r" + std::to_string(s) + ".small"), Bytes(3000, s), t0);
    PutAt(Src("r" + std::to_string(s) + ".big"), Bytes(3 * 1048576, s), t0);
  }
  AddItem(src_, {});
  ASSERT_TRUE(Run(src_));

  ASSERT_EQ(::chmod(Src("top/file.txt").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(Src("top/sub").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(Src("top").c_str(), 0700), 0);
  for (int s : seconds) {
    PutAt(Src("r" + std::to_string(s) + ".small"), Bytes(3000, 50 + s), t0 + s);
    PutAt(Src("r" + std::to_string(s) + ".big"), Bytes(3 * 1048576, 50 + s), t0 + s);
  }
  ASSERT_TRUE(Run(src_));
  struct stat st;
  ASSERT_EQ(::stat(Stored("top/file.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(transfer::FileModeUtil::ReadStoredFolderMode(Stored("top")), std::optional<uint32_t>(0700u));
  EXPECT_EQ(transfer::FileModeUtil::ReadStoredFolderMode(Stored("top/sub")), std::optional<uint32_t>(0700u));
  for (int s : seconds) {
    EXPECT_EQ(test::ReadFile(Stored("r" + std::to_string(s) + ".small")), Bytes(3000, 50 + s)) << s;
    EXPECT_EQ(test::ReadFile(Stored("r" + std::to_string(s) + ".big")), Bytes(3 * 1048576, 50 + s)) << s;
  }

  auto rerun = Run(src_);
  ASSERT_TRUE(rerun);
  EXPECT_EQ(rerun->TotalBackup, 0);
}

// Stores keep whole seconds, so a file written again at its size within the second its copy
// was read looks unchanged afterwards. A run keeps, with the item, what changed while it read
// (here as if "rewritten.txt" had been noted so); the next run sends such a file unless it
// is still as noted, after a restart too. A run leaves its own notes settled: files written
// just before it are not sent again.
TEST_F(LocalBackupTest, ARewriteWithinTheSecondItsCopyWasReadIsSentByTheNextRun) {
  StartCore();
  const time_t now = ::time(nullptr);
  auto put_at = [&](const std::string& name, const std::string& data, time_t t, long nsec) {
    PutAt(Src(name), data, t, nsec);
  };
  const time_t t0 = 1700000001;
  put_at("rewritten.txt", "first", t0, 100);
  put_at("same.txt", "still", t0, 100);
  put_at("just before.txt", "fresh", now, 100);
  AddItem(src_, {});
  ASSERT_TRUE(Run(src_));
  const auto settled = BackupRecentWritesUtil::Read(des_, src_);
  ASSERT_TRUE(settled) << "the run's notes are kept";
  EXPECT_GE(settled->Since, now - 2);
  EXPECT_TRUE(settled->Noted.empty()) << "nothing changed while the run read";

  transfer::TRecentWrites noted;
  noted.Since = t0;
  noted.Until = t0 + 1;
  noted.Noted[Src("rewritten.txt")] = 100;
  noted.Noted[Src("same.txt")] = 100;
  BackupRecentWritesUtil::Save(des_, src_, noted);
  put_at("rewritten.txt", "again", t0, 200);  // the same size and second
  StopCore();
  BackupRecentWritesUtil::Clear();
  StartCore();
  auto second = Run(src_);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->TotalBackup, 1);
  EXPECT_EQ(test::ReadFile(Stored("rewritten.txt")), "again");
  EXPECT_EQ(test::ReadFile(Stored("same.txt")), "still");
  auto third = Run(src_);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->TotalBackup, 0);
}

// A run that began storing and was cut off (its computer stopped) never settled its notes:
// its item stays open, and until a run completes every file of a second from its start on
// is compared again, so a rewrite within the second a file was stored is sent, after a
// restart too.
TEST_F(LocalBackupTest, ARunCutOffAfterStoringLeavesItsFilesToBeComparedAgain) {
  StartCore();
  const time_t now = ::time(nullptr);
  PutAt(Src("rewritten.txt"), "first", now, 100);
  AddItem(src_, {});
  ASSERT_TRUE(Run(src_));
  BackupRecentWritesUtil::Open(des_, src_, now - 1);  // as the cut-off run left it
  PutAt(Src("rewritten.txt"), "again", now, 200);   // the same size and second
  StopCore();
  BackupRecentWritesUtil::Clear();
  StartCore();
  ASSERT_TRUE(Run(src_));
  EXPECT_EQ(test::ReadFile(Stored("rewritten.txt")), "again");
  auto settled = Run(src_);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->TotalBackup, 0) << "a completed run closes the item";
}

// An item whose runs keep failing settles what each run stored: an unchanged file is not sent
// again run after run, where each time its stored copy would become an edition and push a
// real older version out.
TEST_F(LocalBackupTest, AFailingItemDoesNotSendItsUnchangedFilesAgain) {
  StartCore();
  core::TBackupConfigInfo keep_one;
  keep_one.SetDeleteInfo(true, 1);
  Put(Src("g.bin"), "g first");
  Put(Src("h.txt"), "h version 1", 60);
  AddItem(src_, keep_one);
  ASSERT_TRUE(Run(src_));
  Put(Src("g.bin"), "g second, never stored");
  PartialFaultEnv env;
  env.match = "g.bin";
  env.budget = 0;
  EXPECT_FALSE(Run(src_));
  Put(Src("h.txt"), "h version 2", 0);  // written now, after the failing run began
  for (int run = 0; run < 3; ++run) EXPECT_FALSE(Run(src_)) << run;
  EXPECT_EQ(test::ReadFile(Stored("h.txt")), "h version 2");
  EXPECT_EQ(test::ReadFile(Recycled("h.txt", false, 1)), "h version 1");
}

// A link is stored as a file holding its target text, never followed; special files are
// not backed up, and the daily log and the item's backup log (with the same reason) name
// them without making the run incomplete.
TEST_F(LocalBackupTest, LinksAreStoredAsTheirTargetsAndSpecialFilesAreNamedInTheLogs) {
  fs::create_directories(dir_.Sub("data/Log"));
  Put(Src("a.txt"), "data");
  Put(dir_.Sub("outside/secret.txt"), "outside");
  fs::create_symlink("a.txt", Src("link"));
  fs::create_directory_symlink(dir_.Sub("outside"), Src("out"));
  fs::create_directories(Src("sub"));
  ASSERT_EQ(::mkfifo(Src("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(Src("sub/pipe2").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = Src("sock");
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  StartCore();
  AddItem(src_, core::TBackupConfigInfo{});
  auto run = Run(src_);
  ::close(sock);
  ASSERT_TRUE(run) << "the special files made the run incomplete";
  EXPECT_EQ(run->TotalBackup, 3);
  EXPECT_EQ(test::ReadFile(Stored("link.qx_link")), "a.txt");
  EXPECT_EQ(test::ReadFile(Stored("out.qx_link")), dir_.Sub("outside"));
  EXPECT_FALSE(fs::exists(Stored("out")));
  for (const char* special : {"pipe", "sub/pipe2", "sock"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(Stored(special)))) << special;
  const std::string log = LogText(dir_.Sub("data/Log"));
  EXPECT_NE(log.find("3 special files (pipes, sockets, devices) are not backed up: "), std::string::npos) << log;
  for (const char* special : {"pipe", "sub/pipe2", "sock"})
    EXPECT_NE(log.find(Src(special)), std::string::npos) << special;
  core::Dispatcher()->Invoke([&] { BackupLogApi::RefreshLogFace(des_, src_); });
  std::vector<std::string> named = ui::frmBackupLog().getIncompletedList();
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, (std::vector<std::string>{Src("pipe"), Src("sock"), Src("sub/pipe2")}));
  for (const std::string& reason : ui::frmBackupLog().getIncompletedReasons())
    EXPECT_EQ(reason, "special file (pipe, socket or device) is not backed up");

  // A link's new target replaces its stored form; the stored link is never read through.
  fs::remove(Src("link"));
  fs::create_symlink("sub", Src("link"));
  auto rerun = Run(src_);
  ASSERT_TRUE(rerun);
  EXPECT_EQ(rerun->TotalBackup, 1);
  EXPECT_EQ(test::ReadFile(Stored("link.qx_link")), "sub");
}

TEST_F(LocalBackupTest, FiltersDecideWhatIsStoredAndDropTheRest) {
  StartCore();
  Put(Src("a.txt"), Bytes(10, 1));
  Put(Src("b.doc"), Bytes(10, 2));
  Put(Src("big.txt"), Bytes(5000, 3));
  Put(Src("sub/x.txt"), Bytes(10, 4));
  Put(Src("skip/y.txt"), Bytes(10, 5));
  AddItem(src_, core::TBackupConfigInfo{});
  ASSERT_TRUE(Run(src_));
  EXPECT_EQ(Files(Stored("")).size(), 5u);

  core::TFileFilterList include, exclude;
  include.push_back(std::make_unique<core::TFileFilterInfo>(core::FilterTypes::kMask, "*.txt"));
  exclude.push_back(std::make_unique<core::TFileFilterInfo>(core::FilterTypes::kPath, Src("skip")));
  exclude.push_back(std::make_unique<core::TFileFilterInfo>(core::FilterTypes::kLargerThan, "1000"));
  BackupItemUserApi::SetIncludeFilterList(des_, src_, include);
  BackupItemUserApi::SetExcludeFilterList(des_, src_, exclude);
  ASSERT_TRUE(Run(src_));
  EXPECT_EQ(Files(Stored("")), (std::vector<std::string>{"a.txt", "sub/x.txt"}));
  EXPECT_FALSE(fs::exists(Stored("skip")));
  EXPECT_FALSE(fs::exists(des_ + "/Recycled")) << "no editions kept for this item";
}

TEST_F(LocalBackupTest, SingleFileItemStoresOneCopyAndDropsItsOtherStoredForms) {
  StartCore();
  Put(Src("one.dat"), Bytes(4000, 9));
  // Left by earlier settings: the plain form and a form under another password.
  Put(Stored("one.dat"), "old plain");
  Put(Stored("one.dat") + core::MyEncrypt::getPasswordExt("other"), "old other");
  Put(Stored("one.dat.keep"), "another file");
  AddItem(Src("one.dat"), Encrypted(0));
  ASSERT_TRUE(Run(Src("one.dat")));
  EXPECT_EQ(Decipher(Stored("one.dat", true)), Bytes(4000, 9));
  EXPECT_EQ(Files(Stored("")), (std::vector<std::string>{"one.dat" + Ext(), "one.dat.keep"}));
}

TEST_F(LocalBackupTest, BackslashNamesAreStoredApartFromTheFoldersTheirTextLooksLike) {
  StartCore();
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
      std::map<std::string, ino_t> before;
      for (const std::string& rel : Files(des_)) before[rel] = Inode(des_ + "/" + rel);
      auto done = Run(Src(c.root));
      ASSERT_TRUE(done);
      EXPECT_EQ(done->TotalBackup, run == 1 ? static_cast<int32_t>(trees[c.root].size()) : 0);
      for (const auto& [rel, data] : trees[c.root]) {
        const std::string stored = Stored(std::string(c.root) + "/" + rel, c.enc);
        EXPECT_EQ(c.enc ? Decipher(stored) : test::ReadFile(stored), data) << rel;
      }
      EXPECT_EQ(Files(Stored(c.root)).size(), trees[c.root].size()) << "one stored copy per file, nothing else";
      if (run == 2) {
        std::map<std::string, ino_t> after;
        for (const std::string& rel : Files(des_)) after[rel] = Inode(des_ + "/" + rel);
        EXPECT_EQ(after, before) << "an unchanged rerun copies, replaces and keeps nothing";
      }
    }
  }
  EXPECT_FALSE(fs::exists(des_ + "/Recycled"));
}

TEST_F(LocalBackupTest, RestartKeepsItemsOptionsFiltersResumeListAndLogs) {
  StartCore();
  Put(Src("a.txt"), Bytes(50, 1));
  Put(Src("big.bin"), Bytes(1048576 + 3, 2));
  core::TBackupConfigInfo config = Encrypted(2);
  config.SetSyncInfo(true, 2, 3);
  config.IncludeFilterList.push_back(std::make_unique<core::TFileFilterInfo>(core::FilterTypes::kMask, "*.*"));
  config.ExcludeFilterList.push_back(std::make_unique<core::TFileFilterInfo>(core::FilterTypes::kSmallthan, "1"));
  AddItem(src_, config);
  {
    // The large file fails part-way: a resume entry, a failed-file log.
    PartialFaultEnv env;
    env.match = "big.bin";
    env.budget = 700000;
    Run(src_);
  }
  ASSERT_EQ(BackupItemInfoReadUtil::ReadContinuesList(des_, src_).size(), 1u);

  // A start would resume the item at once: the state is read without it.
  read_only_ = true;
  BackupSourceDeviceUtil::Clear();
  Restart();
  ASSERT_EQ(DesItemInfoReadUtil::ReadLocaDesList(), std::vector<std::string>{des_});
  std::string mount_root;
  EXPECT_TRUE(BackupSourceDeviceUtil::Read(des_, src_, &mount_root)) << "the source's mount is kept";
  EXPECT_TRUE(BackupSourceDeviceUtil::Read(des_, "", &mount_root)) << "the destination's mount is kept";
  auto read = BackupItemInfoReadUtil::ReadConfigInfo(des_, src_);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->IsEncrypt);
  EXPECT_EQ(read->Password, kPassword);
  EXPECT_EQ(read->PasswordHint, "the usual");
  EXPECT_TRUE(read->IsKeepDeleted);
  EXPECT_EQ(read->KeepEditionCount, 2);
  EXPECT_TRUE(read->IsAuctoSync);
  EXPECT_EQ(read->SyncTimeType, 2);
  EXPECT_EQ(read->SyncTimeValue, 3);
  EXPECT_EQ(core::FileFilterUtil::getStringList(read->IncludeFilterList),
            core::FileFilterUtil::getStringList(config.IncludeFilterList));
  EXPECT_EQ(core::FileFilterUtil::getStringList(read->ExcludeFilterList),
            core::FileFilterUtil::getStringList(config.ExcludeFilterList));
  auto resume = BackupItemInfoReadUtil::ReadContinuesList(des_, src_);
  ASSERT_EQ(resume.size(), 1u);
  EXPECT_EQ(resume[0]->FilePath, Src("big.bin"));
  EXPECT_EQ(resume[0]->FileSize, 1048576 + 3);

  core::Dispatcher()->Invoke([&] { BackupLogApi::RefreshLogFace(des_, src_); });
  auto dates = ui::frmBackupLog().getCompletedList();
  ASSERT_EQ(dates.size(), 1u);
  ASSERT_EQ(dates[0].FileList.size(), 1u);
  EXPECT_EQ(dates[0].FileList[0].FilePath, Src("a.txt"));
  EXPECT_EQ(ui::frmBackupLog().getIncompletedList(), std::vector<std::string>{Src("big.bin")});
}

TEST_F(LocalBackupTest, KilledRunResumesFromThePartialFileAndDeciphersEqual) {
  // Larger than one copy chunk (16 cipher buffers), so that a whole chunk is kept.
  const int64_t chunk = 16 * 524288;
  const std::string big = Bytes(chunk + 3 * 524288 + 333, 77);
  struct Case {
    const char* item;
    std::string name;
  } cases[] = {
      {"short", "big.bin"},
      // Stored with the suffix it is 255 bytes, the longest name: its partial name is shorter.
      {"longest", std::string(245, 'L') + ".bin"},
  };
  StartCore();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const std::string item = Src(c.item), rel = std::string(c.item) + "/" + c.name;
    Put(Src(rel), big);
    AddItem(item, Encrypted(0));
    {
      // The copy dies part-way through the second chunk.
      PartialFaultEnv env;
      env.budget = chunk + 200000;
      Run(item);
    }
    const std::string partial = transfer::CopyFileUtil::getPartialPath(Stored(rel, true));
    EXPECT_TRUE(core::MyFilePath::getIsNameFit(partial));
    EXPECT_FALSE(fs::exists(Stored(rel, true))) << "no partial file where the good copy goes";
    ASSERT_TRUE(fs::exists(partial));
    EXPECT_FALSE(BackupItemInfoReadUtil::ReadIsCompleted(des_, item));
    ASSERT_EQ(BackupItemInfoReadUtil::ReadContinuesList(des_, item).size(), 1u);
    // A killed writer may leave more bytes than were counted, cut anywhere.
    {
      std::string tail = Bytes(200000, 5);
      FILE* f = std::fopen(partial.c_str(), "ab");
      ASSERT_TRUE(f);
      std::fwrite(tail.data(), 1, tail.size(), f);
      std::fclose(f);
    }

    // A new program start picks the incomplete item up by itself and resumes it.
    PartialFaultEnv count;
    Restart();
    WaitRun(item);
    EXPECT_TRUE(BackupItemInfoReadUtil::ReadIsCompleted(des_, item));
    EXPECT_TRUE(BackupItemInfoReadUtil::ReadContinuesList(des_, item).empty());
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(Decipher(Stored(rel, true)), big);
    // Resumed at a whole cipher buffer, not copied again from the start.
    EXPECT_EQ(count.appended.load(), static_cast<int64_t>(big.size()) - chunk);
  }
}

TEST_F(LocalBackupTest, PartialCopyInASubFolderIsNeitherRemovedNorKeptAsAnEdition) {
  Put(Src("sub/deeper/big.bin"), Bytes(1048576, 8));
  StartCore();
  AddItem(src_, Encrypted(3));
  const std::string partial = Stored("sub/deeper/big.bin", true) + ".qx_part";
  for (int run = 0; run < 2; ++run) {
    PartialFaultEnv env;
    env.budget = 100000;
    Run(src_);
    EXPECT_TRUE(fs::exists(partial)) << "run " << run;
  }
  for (const std::string& f : Files(des_)) EXPECT_EQ(f.find("Recycled"), std::string::npos) << f;
  ASSERT_TRUE(Run(src_));
  EXPECT_EQ(Decipher(Stored("sub/deeper/big.bin", true)), Bytes(1048576, 8));
  EXPECT_FALSE(fs::exists(des_ + "/Recycled"));
}

TEST_F(LocalBackupTest, APartialFileGoesOnceNothingWillResumeIt) {
  // Cut-off copies leave empty partial files and resume entries for each of these.
  for (const char* name : {"kept.bin", "gone.bin", "shrunk.bin"}) Put(Src(name), Bytes(1048576, name[0]));
  StartCore();
  AddItem(src_, Encrypted(0));
  {
    PartialFaultEnv env;
    env.budget = 0;
    Run(src_);
  }
  auto partial = [&](const char* name) { return Stored(name, true) + ".qx_part"; };
  for (const char* name : {"kept.bin", "gone.bin", "shrunk.bin"}) ASSERT_TRUE(fs::exists(partial(name))) << name;
  ASSERT_EQ(BackupItemInfoReadUtil::ReadContinuesList(des_, src_).size(), 3u);

  // One source file goes, one becomes small enough to travel in a pack.
  fs::remove(Src("gone.bin"));
  Put(Src("shrunk.bin"), Bytes(100, 9), 60);
  ASSERT_TRUE(Run(src_));
  EXPECT_TRUE(BackupItemInfoReadUtil::ReadContinuesList(des_, src_).empty());
  for (const std::string& f : Files(des_)) EXPECT_FALSE(transfer::CopyFileUtil::getIsPartialName(f)) << f;
  EXPECT_FALSE(fs::exists(Stored("gone.bin", true)));
  EXPECT_TRUE(fs::exists(Stored("kept.bin", true)));
  EXPECT_EQ(Decipher(Stored("shrunk.bin", true)), Bytes(100, 9));

  // A removed item keeps its stored copy, not the partial files that only it would resume.
  Put(Src("new.bin"), Bytes(1048576, 3), 60);
  {
    PartialFaultEnv env;
    env.budget = 0;
    Run(src_);
  }
  ASSERT_TRUE(fs::exists(partial("new.bin")));
  BackupItemUserApi::RemoveLocalItem(des_, src_, false);
  EXPECT_FALSE(fs::exists(partial("new.bin")));
  EXPECT_TRUE(fs::exists(Stored("kept.bin", true)));
}

TEST_F(LocalBackupTest, AnItemRemovedDuringACopyLeavesNoPartialFile) {
  Put(Src("big.bin"), Bytes(3 * 1048576, 4));
  StartCore();
  AddItem(src_, core::TBackupConfigInfo{});
  PartialFaultEnv env;
  env.budget = 1048576;
  std::atomic<bool> removed{false};
  env.on_exhausted = [&] {
    core::Dispatcher()->Invoke([&] { BackupItemUserApi::RemoveLocalItem(des_, src_, false); });
    removed = true;
  };
  BackupItemUserApi::BackupSelectItem(des_, src_);
  for (int i = 0; i < 1200 && !removed; ++i) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(removed.load()) << "the copy never reached its cut";
  const std::string partial = Stored("big.bin") + ".qx_part";
  for (int i = 0; i < 1200 && fs::exists(partial); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(Stored("big.bin")));
}

// Every name a folder can hold is stored, up to the longest (its copy's temporary name is
// shorter where the name leaves no room), with its exact time; an encrypted item's file
// whose name with the suffix would be longer is not stored, and the daily log and an error
// row say why, while the rest of the run goes on.
TEST_F(LocalBackupTest, NamesUpToTheLimitAreStoredAndAnEncryptedOneThatCannotFitIsNamed) {
  fs::create_directories(dir_.Sub("data/Log"));
  const std::string n249 = std::string(249, 'a'), n250 = std::string(250, 'b'), n255 = std::string(255, 'c');
  const std::map<std::string, std::string> plain = {
      {n255, Bytes(100, 1)}, {n250, Bytes(1048576 + 1, 2)}, {"caf\xe9.txt", Bytes(50, 3)}, {"ok.txt", Bytes(60, 4)}};
  const std::map<std::string, std::string> fits = {
      {n249, Bytes(100, 5)}, {"big-" + std::string(245, 'd'), Bytes(1048576 + 2, 6)}, {"ok.txt", Bytes(60, 7)}};
  const std::map<std::string, std::string> too_long = {{n250, Bytes(100, 8)}, {n255, Bytes(1048576 + 3, 9)}};
  for (const auto& [rel, data] : plain) PutAt(Src("plain/" + rel), data, 1600000001);
  for (const auto& tree : {fits, too_long})
    for (const auto& [rel, data] : tree) PutAt(Src("enc/" + rel), data, 1600000001);
  StartCore();
  AddItem(Src("plain"), core::TBackupConfigInfo{});
  AddItem(Src("enc"), Encrypted(0));

  ASSERT_TRUE(Run(Src("plain")));
  for (const auto& [rel, data] : plain) {
    EXPECT_TRUE(test::ReadFile(Stored("plain/" + rel)) == data) << rel;
    struct stat st{};
    ASSERT_EQ(::stat(Stored("plain/" + rel).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000001) << rel;
  }

  // Names that cannot be stored are left out and named on every run; the rest is stored and
  // the run completes, so the item is offered for restore.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first run" : "again");
    EXPECT_TRUE(Run(Src("enc")));
    for (const auto& [rel, data] : fits) EXPECT_TRUE(Decipher(Stored("enc/" + rel, true)) == data) << rel;
    std::vector<std::string> named;
    for (const auto& [rel, data] : too_long) named.push_back(Src("enc/" + rel));
    test::ExpectLeftOutNames(test::ReadFolderFiles(dir_.Sub("data/Log")), Src("enc"), des_, named, "its stored name (its name with the encryption suffix or a link's mark) is longer than 255 bytes");
  }
  for (const std::string& rel : Files(des_)) EXPECT_FALSE(transfer::CopyFileUtil::getIsPartialName(rel)) << rel;

  // A link's stored name carries its mark: one whose name leaves no room for it is named.
  fs::create_directories(Src("links"));
  fs::create_symlink("ok.txt", Src("links/" + std::string(250, 'l')));
  fs::create_symlink("ok.txt", Src("links/short"));
  AddItem(Src("links"), core::TBackupConfigInfo{});
  EXPECT_TRUE(Run(Src("links")));
  EXPECT_TRUE(fs::exists(Stored("links/short.qx_link")));
  test::ExpectLeftOutNames(test::ReadFolderFiles(dir_.Sub("data/Log")), Src("links"), des_,
                           {Src("links/" + std::string(250, 'l'))}, "its stored name (its name with the encryption suffix or a link's mark) is longer than 255 bytes");
}

// A deleted area that is another mount of the destination's own file system (a bind
// mount), where no rename reaches: old copies are kept there all the same. Where one cannot
// be kept at all, nothing is replaced and the log says why.
TEST_F(LocalBackupTest, EditionsOnAnotherMountOfTheSameFileSystemAreKeptOrTheLogSaysWhyNot) {
  fs::create_directories(dir_.Sub("data/Log"));
  const std::map<std::string, std::string> first = {{"a.txt", Bytes(300, 81)}, {"big.bin", Bytes(1048576 + 3, 82)}};
  for (const auto& [rel, data] : first) Put(Src(rel), data);
  StartCore();
  AddItem(src_, Encrypted(3));
  {
    test::BindMount editions(dir_.Sub("elsewhere"), des_ + "/Recycled");
    if (!editions.Mounted()) GTEST_SKIP() << test::BindMount::kSkipText;
    ASSERT_TRUE(Run(src_));
    for (const auto& [rel, data] : first) Put(Src(rel), data + "changed", 60);
    ASSERT_TRUE(Run(src_)) << test::ReadFolderFiles(dir_.Sub("data/Log"));
    for (const auto& [rel, data] : first) {
      EXPECT_TRUE(Decipher(Stored(rel, true)) == data + "changed") << rel;
      EXPECT_TRUE(Decipher(Recycled(rel, true, 1)) == data) << rel;
    }
  }

  // A rename across mounts whose copy fails too.
  std::map<std::string, std::string> stored;
  for (const auto& [rel, data] : first) {
    stored[rel] = test::ReadFile(Stored(rel, true));
    Put(Src(rel), data + "again", 120);
  }
  {
    test::FaultEnv env;
    env.rename_error = [](const std::string& from, const std::string& to) {
      return to.find("/Recycled/") != std::string::npos && from.find("/Recycled/") == std::string::npos ? EXDEV : 0;
    };
    env.append_budget = 0;
    env.budget_below = des_ + "/Recycled";
    EXPECT_FALSE(Run(src_));
  }
  std::vector<std::string> sources;
  for (const auto& [rel, bytes] : stored) {
    EXPECT_TRUE(test::ReadFile(Stored(rel, true)) == bytes) << rel << " was replaced";
    sources.push_back(Src(rel));
  }
  WithItemRow(src_, [&](ui::TBackupNode* row) { test::ExpectErrorRows(row, sources); });
  test::ExpectLogLines(test::ReadFolderFiles(dir_.Sub("data/Log")), sources, des_,
                       "the destination could not keep its old edition, so the stored file stays as it was (it "
                       "could not be copied there: ");
}

TEST_F(LocalBackupTest, ChangedFileWhoseCopyFailsKeepsItsLastGoodCopy) {
  // Without kept editions an outdated copy is replaced by the rename that ends the new copy;
  // a copy that fails (unreadable source, write error) must leave the last good copy.
  const std::string big_old = Bytes(1048576 + 11, 21), small_old = Bytes(300, 22);
  Put(Src("big.bin"), big_old);
  Put(Src("small.txt"), small_old);
  Put(Src("gone.txt"), Bytes(50, 23));
  StartCore();
  AddItem(src_, core::TBackupConfigInfo{});
  ASSERT_TRUE(Run(src_));
  ASSERT_EQ(test::ReadFile(Stored("big.bin")), big_old);

  const std::string big_new = Bytes(1048576 + 99, 31), small_new = Bytes(310, 32);
  Put(Src("big.bin"), big_new, 60);
  Put(Src("small.txt"), small_new, 60);
  fs::remove(Src("gone.txt"));
  {
    PartialFaultEnv env;
    env.budget = 0;
    EXPECT_FALSE(Run(src_));
  }
  EXPECT_TRUE(test::ReadFile(Stored("big.bin")) == big_old) << "big.bin lost its stored copy";
  EXPECT_TRUE(test::ReadFile(Stored("small.txt")) == small_old) << "small.txt lost its stored copy";
  EXPECT_FALSE(fs::exists(Stored("gone.txt"))) << "a copy without source is still removed";

  ASSERT_TRUE(Run(src_));
  EXPECT_TRUE(test::ReadFile(Stored("big.bin")) == big_new);
  EXPECT_TRUE(test::ReadFile(Stored("small.txt")) == small_new);
}

TEST_F(LocalBackupTest, ChangedFileWhoseOldCopyCannotBeKeptIsNotOverwritten) {
  const std::string old_data = Bytes(300, 41), new_data = Bytes(320, 42);
  Put(Src("a.txt"), old_data);
  StartCore();
  AddItem(src_, Encrypted(3));
  ASSERT_TRUE(Run(src_));
  const std::string stored_old = test::ReadFile(Stored("a.txt", true));

  Put(Src("a.txt"), new_data, 60);
  test::WriteFile(des_ + "/Recycled", "in the way of every edition");
  EXPECT_FALSE(Run(src_)) << "a file that was not stored does not complete the item";
  EXPECT_TRUE(test::ReadFile(Stored("a.txt", true)) == stored_old) << "the copy that could not be kept was overwritten";

  fs::remove(des_ + "/Recycled");
  ASSERT_TRUE(Run(src_));
  EXPECT_TRUE(Decipher(Stored("a.txt", true)) == new_data);
  EXPECT_TRUE(Decipher(Recycled("a.txt", true, 1)) == old_data);
}

// The deleted area on a disk of its own inside the destination. While that disk is full no
// stored copy is replaced or removed, the run is not completed, and the daily log and the
// item's error rows say why; once it has room, the old copies go there byte for byte.
TEST_F(LocalBackupTest, EditionsOnAnotherFileSystemAreKeptByteForByteOrNothingIsReplaced) {
  fs::create_directories(dir_.Sub("data/Log"));
  test::TmpfsMount editions(des_ + "/Recycled", 16 * 1048576);
  if (!editions.Mounted()) GTEST_SKIP() << test::TmpfsMount::kSkipText;
  Put(Src("big.bin"), Bytes(3 * 1048576 + 5, 61));
  Put(Src("small.txt"), Bytes(300, 62));
  Put(Src("gone.txt"), Bytes(200, 63));
  StartCore();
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
  WithItemRow(src_, [&](ui::TBackupNode* row) { test::ExpectErrorRows(row, sources); });
  test::ExpectLogLines(test::ReadFolderFiles(dir_.Sub("data/Log")), sources, des_,
                       "the destination could not keep its old edition");

  editions.Unfill();
  ASSERT_TRUE(Run(src_)) << test::ReadFolderFiles(dir_.Sub("data/Log"));
  for (const auto& [rel, bytes] : old) EXPECT_TRUE(test::ReadFile(Recycled(rel, true, 1)) == bytes) << rel;
  EXPECT_TRUE(Decipher(Stored("big.bin", true)) == big_new);
  EXPECT_TRUE(Decipher(Stored("small.txt", true)) == small_new);
  EXPECT_FALSE(fs::exists(Stored("gone.txt", true)));
}

// A destination without room says so as a storage computer does: the run is not completed,
// the daily log names what was not stored and why, and an error row names the file.
TEST_F(LocalBackupTest, AFullDestinationSaysSoInTheDailyLogAndAnErrorRow) {
  fs::create_directories(dir_.Sub("data/Log"));
  test::TmpfsMount disk(des_, 16 * 1048576);
  if (!disk.Mounted()) GTEST_SKIP() << test::TmpfsMount::kSkipText;
  struct Case {
    std::string item;
    std::vector<std::string> files;
    size_t size;
    int64_t leave;        // free room when the run starts
    std::string subject;  // as the log names what was not stored
  } cases[] = {
      {"large", {"large/big.bin"}, 6 * 1048576, 1048576, Src("large/big.bin")},
      {"packed", {"packed/a.txt", "packed/b.txt"}, 700, 0, "2 small files of " + Src("packed")},
  };
  StartCore();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    for (const std::string& rel : c.files) Put(Src(rel), Bytes(c.size, static_cast<uint32_t>(rel.size())));
    AddItem(Src(c.item), core::TBackupConfigInfo{});
    disk.Unfill();
    ASSERT_TRUE(disk.Fill(c.leave));
    EXPECT_FALSE(Run(Src(c.item)));
    WithItemRow(Src(c.item), [&](ui::TBackupNode* row) {
      ASSERT_TRUE(row);
      EXPECT_FALSE(row->Data.IsCompleted);
      bool named = false;
      for (const auto& e : row->Children)
        for (const std::string& rel : c.files) named |= e->Data.NodeStatus == "Write File Error" && e->Data.ItemID == Src(rel);
      EXPECT_TRUE(named) << "no error row names a file that was not stored";
    });
    core::Dispatcher()->Invoke([&] {
      ui::TBackupNode* root = ui::BackupPage().VstBackup.FindRoot(des_);
      ASSERT_TRUE(root);
      EXPECT_EQ(ui::VstBackupUtil::getDesStatus(root->Data), "Space Insufficient");
    });
    test::ExpectLogLines(test::ReadFolderFiles(dir_.Sub("data/Log")), {c.subject}, des_,
                         "the destination has no space left");
  }
}

// A copy counts once the file stands under its name: when the last rename fails, what the
// copy counted is taken back and the item is not completed, also when the file is empty.
TEST_F(LocalBackupTest, ACopyWhoseRenameFailsCountsNothingAndLeavesTheItemIncomplete) {
  const std::map<std::string, std::string> tree = {{"a.bin", Bytes(1048576 + 7, 51)}, {"empty.txt", ""}};
  for (const auto& [rel, data] : tree) Put(Src(rel), data);
  StartCore();
  AddItem(src_, core::TBackupConfigInfo{});
  int64_t stored_size = 0;
  for (const auto& [rel, data] : tree) {
    SCOPED_TRACE(rel);
    fs::remove(Stored(rel));
    {
      test::FaultEnv env;
      env.fail_rename = [&, rel = rel](const std::string& to) { return to == Stored(rel); };
      EXPECT_FALSE(Run(src_));
    }
    WithItemRow(src_, [](ui::TBackupNode* row) {
      ASSERT_TRUE(row);
      EXPECT_FALSE(row->Data.IsCompleted);
    });
    EXPECT_FALSE(fs::exists(Stored(rel)));
    TBackupItemReadInfo read(des_, src_);
    ASSERT_TRUE(read.getItem());
    EXPECT_EQ(read.getItem()->CompletedSize, stored_size) << "only what stands under its name counts";
    stored_size = static_cast<int64_t>(data.size());
  }
  ASSERT_TRUE(Run(src_));
  for (const auto& [rel, data] : tree) EXPECT_TRUE(test::ReadFile(Stored(rel)) == data) << rel;
}

// Small files travel in packs, each written while the run reads the next. A disk that fills
// up part-way leaves every stored file whole and no temporary name behind, and only a pack
// whose every file is on disk counts as completed.
TEST_F(LocalBackupTest, ADiskThatFillsUpPartWayCountsOnlyPacksStoredWhole) {
  constexpr int kFiles = 1200;  // two packs: they close at 1000 files
  constexpr int kWritten = 1050;
  std::map<std::string, std::string> tree;
  for (int i = 0; i < kFiles; ++i) tree["f" + std::to_string(i / 100) + "/" + std::to_string(i) + ".txt"] = Bytes(100, i);
  for (const auto& [rel, data] : tree) Put(Src(rel), data);
  StartCore();
  AddItem(src_, core::TBackupConfigInfo{});
  {
    PartialFaultEnv env;
    env.budget = kWritten * 100 + 50;
    EXPECT_FALSE(Run(src_));
  }
  EXPECT_FALSE(BackupItemInfoReadUtil::ReadIsCompleted(des_, src_));
  for (const std::string& rel : Files(des_)) EXPECT_EQ(rel.find(".qx_part"), std::string::npos) << rel;
  int whole = 0;
  for (const auto& [rel, data] : tree) {
    if (!fs::exists(Stored(rel))) continue;
    EXPECT_TRUE(test::ReadFile(Stored(rel)) == data) << rel;
    ++whole;
  }
  EXPECT_EQ(whole, kWritten);
  core::Dispatcher()->Invoke([&] { BackupLogApi::RefreshLogFace(des_, src_); });
  auto dates = ui::frmBackupLog().getCompletedList();
  ASSERT_EQ(dates.size(), 1u);
  EXPECT_EQ(dates[0].FileCount, 1000) << "only the first pack is wholly on disk";

  ASSERT_TRUE(Run(src_));
  for (const auto& [rel, data] : tree) EXPECT_TRUE(test::ReadFile(Stored(rel)) == data) << rel;
}

TEST_F(LocalBackupTest, MissingOrUnmountedSourceRemovesNothing) {
  StartCore();
  Put(Src("a.txt"), Bytes(10, 1));
  Put(Src("sub/b.txt"), Bytes(10, 2));
  AddItem(src_, Encrypted(2));
  ASSERT_TRUE(Run(src_));
  const std::vector<std::string> stored = Files(des_);
  ASSERT_EQ(stored.size(), 2u);

  // The source folder is gone.
  fs::rename(src_, src_ + ".away");
  EXPECT_FALSE(Run(src_));
  EXPECT_EQ(Files(des_), stored);
  WithItemRow(src_, [](ui::TBackupNode* row) {
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->Data.IsExist);
  });

  // Its disk is gone: an empty folder stands where the mounted one was (as if the source
  // root had been the mount point, it now lies on the parent file system).
  fs::create_directories(src_);
  std::string root;
  ASSERT_TRUE(BackupSourceDeviceUtil::Read(des_, src_, &root));
  EXPECT_EQ(root, core::MyHardDisk::getMountRoot(src_));
  BackupSourceDeviceUtil::Write(des_, src_, src_);
  EXPECT_FALSE(Run(src_));
  EXPECT_EQ(Files(des_), stored);
}

TEST_F(LocalBackupTest, DestinationWhoseDriveIsUnmountedGetsNothingWritten) {
  StartCore();
  Put(Src("a.txt"), Bytes(10, 1));
  AddItem(src_, core::TBackupConfigInfo{});
  ASSERT_TRUE(Run(src_));
  // As if the destination root had been a mount point and its drive were now unplugged.
  fs::remove_all(des_);
  fs::create_directories(des_);
  BackupSourceDeviceUtil::Write(des_, "", des_ + "/drive");
  EXPECT_FALSE(Run(src_));
  EXPECT_TRUE(Files(des_).empty()) << "nothing lands on the parent file system";
}

// Every entry written to the daily logs so far.

TEST_F(LocalBackupTest, MissingDestinationFolderIsReportedAndGetsNothingWritten) {
  const std::string log = dir_.Sub("data") + "/Log";
  fs::create_directories(log);
  StartCore();
  Put(Src("a.txt"), Bytes(10, 1));
  AddItem(src_, core::TBackupConfigInfo{});
  fs::remove_all(des_);
  // Twice: a later start replaces the error row, it does not add another.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_FALSE(Run(src_));
    EXPECT_FALSE(fs::exists(des_)) << "an unplugged drive's mount point stays empty";
    core::Dispatcher()->Invoke([&] {
      ui::TBackupNode* root = ui::BackupPage().VstBackup.FindRoot(des_);
      ASSERT_TRUE(root);
      EXPECT_FALSE(root->Data.IsExist) << "the destination shows as not there";
      ui::TBackupNode* row = ui::TVstBackup::FindChild(root, src_);
      ASSERT_TRUE(row);
      ASSERT_EQ(row->Children.size(), 1u);
      const ui::TVstBackupData& e = row->Children[0]->Data;
      EXPECT_EQ(e.NodeType, "ErrorItem");
      EXPECT_EQ(e.NodeStatus, "Write File Error");
      EXPECT_EQ(e.ItemID, des_);
      EXPECT_FALSE(row->Data.IsCompleted);
    });
  }
  const std::string text = LogText(log);
  EXPECT_NE(text.find("Backup destination folder not found: " + des_ + " (" + src_ + " was not backed up)"),
            std::string::npos)
      << text;

  // The folder is back: the run stores the file and the error row goes.
  fs::create_directories(des_);
  ASSERT_TRUE(Run(src_));
  EXPECT_EQ(test::ReadFile(Stored("a.txt")), Bytes(10, 1));
  core::Dispatcher()->Invoke([&] {
    ui::TBackupNode* root = ui::BackupPage().VstBackup.FindRoot(des_);
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->Data.IsExist);
    ui::TBackupNode* row = ui::TVstBackup::FindChild(root, src_);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->Children.empty());
  });
}

// Time types: 0 minutes, 1 hours, 2 days, 3 weeks, 4 months.
TEST_F(LocalBackupTest, TimerStartsTheItemsWhoseScheduleIsDue) {
  StartCore();
  struct Item {
    std::string path;
    int32_t type;
    bool due;
  };
  std::vector<Item> items;
  for (int32_t type = 0; type <= 4; ++type)
    for (bool due : {true, false}) items.push_back({Src("t" + std::to_string(type) + (due ? "due" : "wait")), type, due});
  for (const Item& it : items) {
    Put(it.path + "/first.txt", "1");
    core::TBackupConfigInfo c;
    c.SetSyncInfo(true, it.type, 2);
    AddItem(it.path, c);
    ASSERT_TRUE(Run(it.path)) << it.path;
  }
  const core::TDateTime now = core::DateTimeNow();
  for (const Item& it : items) {
    const int32_t mins = core::TimeTypeUtil::getMins(it.type, 2);
    // Due: the interval passed a minute ago. Waiting: a minute is left.
    TBackupItemSetLastSyncTimeInfo set(des_);
    set.SetBackupPath(it.path);
    set.SetLastSyncTime(now - (mins + (it.due ? 1 : -1)) / 1440.0);
    set.Update();
    Put(it.path + "/second.txt", "2");
  }
  core::MyTimerHandler->NowCheck("AotuBackup");
  auto stored = [&](const Item& it) {
    return fs::exists(core::MyFilePath::getLocalBackupPath(des_, it.path + "/second.txt"));
  };
  for (int i = 0; i < 400; ++i) {
    bool all = true;
    for (const Item& it : items) all = all && (!it.due || stored(it));
    if (all) break;
    std::this_thread::sleep_for(25ms);
  }
  for (const Item& it : items) WaitRun(it.path);
  for (const Item& it : items) EXPECT_EQ(stored(it), it.due) << it.path;
}

// The real file system refusing to list a folder. Root may read anything, so the scenario
// runs in a child process that gives up root's rights first.
TEST_F(LocalBackupTest, UnreadableSubFolderRemovesNothingAndLeavesTheItemIncomplete) {
  Put(Src("a.txt"), Bytes(10, 1));
  Put(Src("locked/b.txt"), Bytes(10, 2));
  Put(Src("locked/deeper/c.txt"), Bytes(10, 3));
  if (::geteuid() == 0) {
    for (auto& e : fs::recursive_directory_iterator(dir_.path()))
      (void)!::lchown(e.path().c_str(), 65534, 65534);
    (void)!::chown(dir_.path().c_str(), 65534, 65534);
  }
  std::fflush(nullptr);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
      if (!ok) {
        std::fprintf(stderr, "child check failed: %s\n", what);
        ++failures;
      }
    };
    StartCore();
    AddItem(src_, Encrypted(0));
    check(Run(src_).has_value(), "first run completes");
    const std::vector<std::string> stored = Files(des_);
    check(stored.size() == 3, "three files stored");
    ::chmod(Src("locked").c_str(), 0);
    Put(Src("new.txt"), Bytes(10, 4));
    check(!Run(src_).has_value(), "run with an unread folder does not complete");
    ::chmod(Src("locked").c_str(), 0700);
    std::vector<std::string> now = Files(des_);
    check(now.size() == 4, "locked folder's copies kept, new file added");
    check(std::includes(now.begin(), now.end(), stored.begin(), stored.end()), "nothing removed");
    StopCore();
    std::fflush(nullptr);
    ::_exit(failures == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot drop root's rights here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace stow::backup
