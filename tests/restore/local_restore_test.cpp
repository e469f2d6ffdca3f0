// Local restore end to end: items backed up by the backup engine into a local destination,
// then restored through the user facades with the whole core running headless, against
// temporary folders; and a crafted destination that must not lead a restore outside.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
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
#include <thread>

#include "backup/backup_item_api.h"
#include "backup/backup_steps.h"
#include "backup/engine_test_util.h"
#include "backup/source_device.h"
#include "core/main_thread.h"
#include "core/my_file_path.h"
#include "core/password_suffix.h"
#include "core/stowhaven.h"
#include "core/xml_state.h"
#include "network/network_steps.h"
#include "platform/env.h"
#include "restore/engines/local_restore.h"
#include "restore/ops/restore_down_ops.h"
#include "restore/ops/restore_explorer_ops.h"
#include "restore/state/restore_model.h"
#include "restore/queue/restore_queue.h"
#include "restore/restore_steps.h"
#include "storage/cloud_steps.h"
#include "transfer/data_cipher.h"
#include "transfer/entry_names_test_util.h"
#include "transfer/fault_env.h"
#include "transfer/file_mode_test_util.h"
#include "faces/restore_confirm.h"
#include "faces/restore_page.h"

namespace stow::restore {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kAccount[] = "tester";
constexpr char kServer[] = "127.0.0.1";
constexpr char kPassword[] = "Secret-1";
constexpr char kMyComputer[] = "My Computer";
constexpr time_t kTime = 1600000000;
constexpr int64_t kChunk = 16 * 524288;
const std::string kBig = test::Bytes(kChunk + 3 * 524288 + 333, 77);

using test::Bytes;

// rel -> bytes and last-write time.
struct FileState {
  std::string data;
  time_t time = kTime;
};
using Tree = std::map<std::string, FileState>;

void Put(const std::string& path, const std::string& data, time_t time = kTime) {
  fs::create_directories(fs::path(path).parent_path());
  test::WriteFile(path, data);
  struct timespec times[2] = {{time, 0}, {time, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void PutTree(const std::string& root, const Tree& tree) {
  for (const auto& [rel, f] : tree) Put(root + "/" + rel, f.data, f.time);
}

time_t MTime(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : 0;
}

ino_t Inode(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every entry below |root| that is not a folder (links included, not followed), relative.
std::vector<std::string> Entries(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
    if (!it->is_directory() || it->is_symlink()) out.push_back(it->path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Exactly the files of |tree| below |root|, with their bytes and times.
void ExpectTree(const std::string& root, const Tree& tree, const std::string& label) {
  std::vector<std::string> want;
  for (const auto& [rel, f] : tree) want.push_back(rel);
  EXPECT_EQ(Entries(root), want) << label;
  for (const auto& [rel, f] : tree) {
    const std::string path = root + "/" + rel;
    EXPECT_EQ(test::ReadFile(path), f.data) << label << ": bytes of " << rel;
    EXPECT_EQ(MTime(path), f.time) << label << ": time of " << rel;
  }
}

// Everything below |root| (names, kinds, bytes, link targets, times), to show it unchanged.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    const std::string p = it->path().string();
    std::string v = std::to_string(MTime(p)) + " ";
    if (it->is_symlink())
      v += "link " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      v += "dir";
    else
      v += "file " + test::ReadFile(p);
    out[fs::relative(it->path(), root).string()] = v;
  }
  return out;
}

// A file layer watching the partial files of one name: counts what is appended to them, can
// fail appends after a byte budget (a copy cut off part-way, as by a kill) and can call a
// hook before each append.
class PartialEnv : public platform::Env {
 public:
  std::atomic<int64_t> budget{-1};  // bytes left before appends fail; -1 = never
  std::atomic<int64_t> appended{0};
  std::function<void()> on_append;  // set before the run; called on the copying thread
  std::string match;

  PartialEnv() : base_(platform::CurrentEnv()) { platform::SetEnv(this); }
  ~PartialEnv() override { platform::SetEnv(base_); }

  std::unique_ptr<platform::WritableFile> NewWritableFile(const std::string& path, bool append) override {
    auto f = base_->NewWritableFile(path, append);
    if (!f || !transfer::CopyFileUtil::getIsPartialName(path) || path.find(match) == std::string::npos) return f;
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
      if (env_->on_append) env_->on_append();
      const int64_t left = env_->budget.load();
      if (left >= 0 && static_cast<int64_t>(data.size()) > left) {
        f_->Append(data.substr(0, static_cast<size_t>(left)));
        env_->appended += left;
        env_->budget = 0;
        return false;
      }
      if (left >= 0) env_->budget -= static_cast<int64_t>(data.size());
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

// The overwrite question, answered at once: OK with the given rows unticked, or Cancel.
class AnsweringDialog : public ui::TRestoreConfirmDialog {
 public:
  bool confirm = true;
  std::vector<std::string> untick;  // LocalPath of the rows to untick
  std::vector<ui::TRestoreConfirmRow> rows;
  int asked = 0;

  void ClearItems() override { rows.clear(); }
  void AddItem(const ui::TRestoreConfirmRow& row) override { rows.push_back(row); }
  bool getIsConfirm() override {
    ++asked;
    return confirm;
  }
  std::vector<std::string> getCancelList() override { return untick; }
};

// What the job store holds of one job.
struct JobState {
  bool exists = false;
  bool IsCompleted = false;
  int32_t FileCount = 0;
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
    s.FileCount = RestoreDownInfo->FileCount;
    s.FileSize = RestoreDownInfo->FileSize;
    s.CompletedSize = RestoreDownInfo->CompletedSize;
    return s;
  }
};

// ---- the program around the tests ----

class LocalRestoreTest : public ::testing::Test {
 protected:
  LocalRestoreTest()
      : data_("STOWHAVEN_DATA_DIR", dir_.Sub("data")),
        web_("STOWHAVEN_WEB_ROOT", ""),
        upnp_("STOWHAVEN_UPNP", "off"),
        src_(dir_.Sub("src")),
        des_(dir_.Sub("des")),
        save_(dir_.Sub("save")) {
    fs::create_directories(src_);
    fs::create_directories(des_);
    fs::create_directories(dir_.Sub("data/Log"));
    backup::BackupSourceDeviceUtil::Clear();
  }
  ~LocalRestoreTest() override {
    StopCore();
    ui::SetRestoreConfirmDialog(nullptr);
    core::StowhavenSteps() = core::TStowhavenSteps{};
    SetRestoreHintHooks({});
    SetRestoreDownSender({});
    ui::SetRestoreConfirmDialog(nullptr);
  }

  void StartCore() {
    core::StowhavenSteps() = core::TStowhavenSteps{};
    network::FillNetworkSteps(core::StowhavenSteps());
    core::StowhavenSteps().StartSearchMaster = {};  // no network cycle: nothing here needs one
    backup::FillBackupSteps(core::StowhavenSteps());
    storage::FillCloudSteps(core::StowhavenSteps());
    FillRestoreSteps(core::StowhavenSteps());
    auto read_backup = core::StowhavenSteps().ReadBackupInfo;
    core::StowhavenSteps().ReadBackupInfo = [this, read_backup] {
      Login();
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
  void Login() { test::LoginAccount(kAccount, kServer, account_paths_); }

  // Backs the item up into the local destination and waits for the run.
  void BackUp(const std::string& path, const core::TBackupConfigInfo& config) {
    if (std::find(account_paths_.begin(), account_paths_.end(), path) == account_paths_.end()) {
      account_paths_.push_back(path);
      Login();
      backup::DesItemUserApi::AddLocalItem(des_);
      backup::BackupItemUserApi::AddItem(des_, path, config);
    }
    ASSERT_TRUE(test::RunItem(des_, path)) << "backup of " << path << " did not complete";
  }
  static core::TBackupConfigInfo Encrypted(int32_t editions) { return test::EncryptedConfig(kPassword, editions); }
  static core::TBackupConfigInfo Plain(int32_t editions) {
    core::TBackupConfigInfo c;
    c.SetDeleteInfo(editions > 0, editions);
    return c;
  }

  // What the restore page's restore command hands on for an item of this destination.
  TRestoreDownAddParams Job(const std::string& path, const std::string& save, bool is_file, bool enc = false) const {
    TRestoreDownAddParams p;
    p.RestorePath = path;
    p.OwnerPcID = kMyComputer;
    p.RestoreFrom = des_;
    p.OwnerName = kMyComputer;
    p.IsFile = is_file;
    p.IsEncrypt = enc;
    p.Password = enc ? kPassword : "";
    p.SavePath = save;
    return p;
  }

  // Waits until the job's run (queued or running) has ended and its changes are applied.
  void WaitJob(const TRestoreDownAddParams& p) {
    for (int i = 0; i < 2400 && RestoreDownInfoReadUtil::ReadIsRestoring(p.RestorePath, p.OwnerPcID, p.RestoreFrom);
         ++i)
      std::this_thread::sleep_for(25ms);
    ASSERT_FALSE(RestoreDownInfoReadUtil::ReadIsRestoring(p.RestorePath, p.OwnerPcID, p.RestoreFrom))
        << "restore of " << p.RestorePath << " did not end";
    // The worker's stop hook (the toolbar) comes after the job's end.
    for (int i = 0; i < 2400 && MyRestoreDownHandler->getRunningCount() > 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(test::FlushXml());
    ASSERT_TRUE(test::FlushFaces());
  }
  void Restore(const TRestoreDownAddParams& p) {
    RestoreDownUserApi::AddLocalItem(p);
    WaitJob(p);
  }
  void Continue(const TRestoreDownAddParams& p) {
    RestoreDownAppApi::ContinusRestore();
    WaitJob(p);
  }

  static JobState Read(const TRestoreDownAddParams& p) {
    return JobReader(p.RestorePath, p.OwnerPcID, p.RestoreFrom).get();
  }
  static size_t Resumes(const TRestoreDownAddParams& p) {
    return RestoreDownInfoReadUtil::ReadContinuesList(p.RestorePath, p.OwnerPcID, p.RestoreFrom).size();
  }
  // "<error text> <file>" of the job's error rows on the restore page.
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
  static ui::TRestoreToolbar Toolbar() {
    ui::TRestoreToolbar bar;
    core::Dispatcher()->Invoke([&] { bar = ui::RestorePage().Toolbar; });
    return bar;
  }

  // Completed, every byte counted, nothing left to resume, no error row.
  void ExpectDone(const TRestoreDownAddParams& p, int64_t size, const std::string& label) {
    JobState s = Read(p);
    ASSERT_TRUE(s.exists) << label;
    EXPECT_TRUE(s.IsCompleted) << label;
    EXPECT_EQ(s.FileSize, size) << label;
    EXPECT_EQ(s.CompletedSize, s.FileSize) << label;
    EXPECT_EQ(Resumes(p), 0u) << label;
    EXPECT_EQ(ErrorRows(p), std::vector<std::string>{}) << label;
    for (const std::string& e : Entries(save_))
      EXPECT_FALSE(transfer::CopyFileUtil::getIsPartialName(e)) << label << ": partial file " << e << " is left";
  }

  // Requests for the restore-job queue are held until ReleaseRequests (as while the
  // restore page still records a job's chosen editions).
  void HoldRequests() {
    RestoreDownSender s;
    s.AddRestorePath = [this](std::unique_ptr<TRestorePathInfo> r) {
      std::lock_guard<std::mutex> lock(held_mu_);
      held_.push_back(std::move(r));
    };
    SetRestoreDownSender(s);
  }
  void ReleaseRequests() {
    SetRestoreDownSender({});
    std::lock_guard<std::mutex> lock(held_mu_);
    for (auto& r : held_) MyRestoreDownHandler->AddRestorePath(std::move(r));
    held_.clear();
  }

  std::string Src(const std::string& rel) const { return src_ + "/" + rel; }
  static int64_t Size(const Tree& tree) {
    int64_t n = 0;
    for (const auto& [rel, f] : tree) n += static_cast<int64_t>(f.data.size());
    return n;
  }

  test::TempDir dir_;
  test::ScopedEnv data_, web_, upnp_;
  std::string src_, des_, save_;
  std::vector<std::string> account_paths_;
  std::unique_ptr<core::TStowhaven> core_;
  std::mutex held_mu_;
  std::vector<std::unique_ptr<TRestorePathInfo>> held_;
  AnsweringDialog dialog_;  // installed by the tests that need it; outlives the core
};

Tree Files(const std::string& prefix, int count, size_t size) {
  Tree t;
  for (int i = 0; i < count; ++i) t[prefix + "f" + std::to_string(1000 + i) + ".dat"] = {Bytes(size, i), kTime};
  return t;
}

// ---- the restore table ----

TEST_F(LocalRestoreTest, RestoredItemsEqualWhatWasBackedUp) {
  struct Case {
    std::string name;
    Tree tree;  // below the item's folder; a file item is the tree's one file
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
  // Names that Linux allows and that look like marks of the network listing text.
  const Tree marks = {
      {"x<f>y", {Bytes(20, 6), kTime}},
      {"report<fi>2024.txt", {Bytes(30, 7), kTime}},
      {"a<t>b/<fo1>", {Bytes(40, 8), kTime}},
      {"<foi2>/new\nline", {Bytes(200000, 9), kTime}},
      {"back\\slash.txt", {Bytes(50, 10), kTime}},
      {"y", {Bytes(10, 11), kTime}},
  };
  // Names that are not UTF-8 and names up to the longest (255 bytes; with the suffix of an
  // encrypted item), at odd seconds, which packs and copies keep.
  const Tree names = {
      {"caf\xe9.txt", {Bytes(50, 12), kTime + 1}},
      {"dossier \xe9t\xe9/big.bin", {kBig, kTime + 3}},
      {std::string(255, 'n'), {Bytes(70, 13), kTime + 5}},
      {std::string(250, 'm'), {Bytes(200000, 14), kTime + 7}},
  };
  const Tree enc_names = {
      {"caf\xe9.txt", {Bytes(50, 15), kTime + 1}},
      {std::string(249, 'n'), {Bytes(70, 16), kTime + 5}},
      {std::string(249, 'm'), {Bytes(200000, 17), kTime + 7}},
  };
  std::vector<Case> cases = {
      {"names", names},
      {"names encrypted", enc_names, true},
      {"marks", marks},
      {"marks encrypted", marks, true},
      {"nested", nested},
      {"encrypted", nested, true},
      {"pack999", Files("d/", 999, 100)},
      {"pack1000", Files("d/", 1000, 100)},
      {"pack80", Files("", 80, 131072), true},
      {"over131072", over},
      {"single", {{"one.bin", {kBig, kTime}}}, true, true},
      {"empty", {{"zero.txt", {"", kTime}}}, false, true},
  };
  StartCore();
  for (const Case& c : cases) {
    PutTree(Src(c.name), c.tree);
    const std::string item = c.is_file ? Src(c.name + "/" + c.tree.begin()->first) : Src(c.name);
    BackUp(item, c.enc ? Encrypted(0) : Plain(0));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.is_file) {
      const auto& [rel, f] = *c.tree.begin();
      auto job = Job(Src(c.name + "/" + rel), save_ + "/" + c.name + "/restored.bin", true, c.enc);
      Restore(job);
      ExpectTree(save_ + "/" + c.name, {{"restored.bin", f}}, c.name);
      ExpectDone(job, static_cast<int64_t>(f.data.size()), c.name);
    } else {
      auto job = Job(Src(c.name), save_ + "/" + c.name, false, c.enc);
      Restore(job);
      ExpectTree(save_ + "/" + c.name, c.tree, c.name);
      ExpectDone(job, Size(c.tree), c.name);
    }
  }
}

TEST_F(LocalRestoreTest, ChosenDeletedEditionsAreRestoredUnderPlainNames) {
  StartCore();
  const std::string item = Src("ed");
  // a.txt: four versions (editions 1..3 keep the three older ones); gone/: x.txt with two
  // versions and y.txt with one, then the whole folder deleted.
  std::vector<FileState> a = {{Bytes(100, 1), kTime - 40}, {Bytes(110, 2), kTime - 30}, {Bytes(120, 3), kTime - 20},
                              {Bytes(130, 4), kTime - 10}};
  FileState x0{Bytes(200, 5), kTime - 40}, x1{Bytes(210, 6), kTime - 30}, y0{Bytes(300, 7), kTime - 40};
  // A name whose stored form leaves no room for an edition's mark: its editions are kept
  // under a cut name, and still restored by this one.
  const std::string long_name =
      std::string(253 - core::MyEncrypt::getPasswordExt(kPassword).size() - 4, 'l') + ".txt";
  Put(item + "/a.txt", a[0].data, a[0].time);
  Put(item + "/" + long_name, a[0].data, a[0].time);
  Put(item + "/gone/x.txt", x0.data, x0.time);
  Put(item + "/gone/y.txt", y0.data, y0.time);
  BackUp(item, Encrypted(3));
  Put(item + "/gone/x.txt", x1.data, x1.time);
  for (int v = 1; v <= 3; ++v) {
    Put(item + "/a.txt", a[v].data, a[v].time);
    Put(item + "/" + long_name, a[v].data, a[v].time);
    BackUp(item, Encrypted(3));
  }
  fs::remove_all(item + "/gone");
  BackUp(item, Encrypted(3));

  // One deleted edition of a single file: edition 2 is the second newest older version.
  auto file_job = Job(item + "/a.txt", save_ + "/a_edition2.txt", true, true);
  file_job.IsDeleted = true;
  file_job.EditionNum = 2;
  Restore(file_job);
  ExpectTree(save_, {{"a_edition2.txt", a[1]}}, "single edition");
  ExpectDone(file_job, static_cast<int64_t>(a[1].data.size()), "single edition");
  auto long_job = Job(item + "/" + long_name, save_ + "/long_edition2.txt", true, true);
  long_job.IsDeleted = true;
  long_job.EditionNum = 2;
  Restore(long_job);
  ExpectTree(save_, {{"a_edition2.txt", a[1]}, {"long_edition2.txt", a[1]}}, "an edition kept under a cut name");
  ExpectDone(long_job, static_cast<int64_t>(a[1].data.size()), "an edition kept under a cut name");

  // The deleted folder with x.txt's older edition chosen; y.txt takes its newest.
  auto folder_job = Job(item + "/gone", save_ + "/gone", false, true);
  folder_job.IsDeleted = true;
  HoldRequests();
  RestoreDownUserApi::AddLocalItem(folder_job);
  RestoreFileEditionApi::ClearItems(folder_job.RestorePath, folder_job.OwnerPcID, folder_job.RestoreFrom);
  TRestoreFileEditionAddParams chosen;
  chosen.RestorePath = folder_job.RestorePath;
  chosen.OwnerPcID = folder_job.OwnerPcID;
  chosen.RestoreFrom = folder_job.RestoreFrom;
  chosen.FilePath = item + "/gone/x.txt";
  chosen.EditionNum = 2;
  RestoreFileEditionApi::AddItem(chosen);
  ReleaseRequests();
  WaitJob(folder_job);
  ExpectTree(save_ + "/gone", {{"x.txt", x0}, {"y.txt", y0}}, "deleted folder");
  ExpectDone(folder_job, static_cast<int64_t>(x0.data.size() + y0.data.size()), "deleted folder");
}

TEST_F(LocalRestoreTest, StopDuringTheScanAndDuringACopyThenContinue) {
  StartCore();
  Tree tree = Files("small/", 30, 500);
  tree["big.bin"] = {kBig, kTime};
  PutTree(Src("item"), tree);
  BackUp(Src("item"), Plain(0));
  auto job = Job(Src("item"), save_ + "/item", false);

  // "Stop Restore" as the scan starts: the job ends at the first entry, counting nothing.
  std::atomic<int> scans{0};
  RestoreHintHooks hints;
  hints.ShowRestoring = [&](const std::string&, const std::string&, bool) {
    if (scans++ == 0) MyRestoreDownHandler->IsRestoreRun = false;
  };
  SetRestoreHintHooks(hints);
  Restore(job);
  EXPECT_EQ(scans.load(), 1);
  EXPECT_FALSE(Read(job).IsCompleted);
  EXPECT_EQ(Read(job).FileCount, -1) << "a stopped scan publishes no counters";
  EXPECT_TRUE(Toolbar().RestoreStartVisible) << "the toolbar shows the pause";
  EXPECT_EQ(Entries(save_), std::vector<std::string>{});

  // "Stop Restore" once the large copy has written its first chunk.
  {
    PartialEnv env;
    env.match = "big.bin";
    env.on_append = [&] {
      if (env.appended.load() >= kChunk / 2) MyRestoreDownHandler->IsRestoreRun = false;
    };
    Continue(job);
    EXPECT_EQ(env.appended.load(), kChunk) << "the copy stops between chunks";
  }
  EXPECT_FALSE(Read(job).IsCompleted);
  EXPECT_EQ(Resumes(job), 1u);
  EXPECT_EQ(fs::file_size(save_ + "/item/big.bin.qx_part"), static_cast<uintmax_t>(kChunk));
  EXPECT_TRUE(Toolbar().RestoreStartVisible);

  // "Start Restore": the copy goes on from its partial file.
  {
    PartialEnv env;
    env.match = "big.bin";
    Continue(job);
    EXPECT_EQ(env.appended.load(), static_cast<int64_t>(kBig.size()) - kChunk) << "resumed, not copied again";
  }
  ExpectTree(save_ + "/item", tree, "continued");
  ExpectDone(job, Size(tree), "continued");
  EXPECT_FALSE(Toolbar().RestoreStartVisible);
  EXPECT_FALSE(Toolbar().RestoreStopVisible);
}

TEST_F(LocalRestoreTest, ACopyCutOffPartWayKeepsTheOldFileAndResumesAfterARestart) {
  StartCore();
  Tree tree = {{"big.bin", {kBig, kTime}}, {"small.txt", {Bytes(700, 9), kTime}}};
  PutTree(Src("item"), tree);
  BackUp(Src("item"), Encrypted(0));
  // An older big.bin stands where the restore goes: it is replaced only by a whole copy.
  const FileState old{Bytes(5000, 10), kTime - 1000};
  Put(save_ + "/item/big.bin", old.data, old.time);
  AnsweringDialog& dialog = dialog_;
  ui::SetRestoreConfirmDialog(&dialog);
  auto job = Job(Src("item"), save_ + "/item", false, true);
  {
    PartialEnv env;
    env.match = "big.bin";
    env.budget = kChunk + 100000;
    Restore(job);
  }
  EXPECT_EQ(dialog.asked, 1);
  EXPECT_FALSE(Read(job).IsCompleted);
  EXPECT_EQ(Resumes(job), 1u);
  EXPECT_EQ(ErrorRows(job), std::vector<std::string>{"Write File Error " + Src("item/big.bin") +
                                                     core::MyEncrypt::getPasswordExt(kPassword)});
  EXPECT_EQ(test::ReadFile(save_ + "/item/big.bin"), old.data) << "the old file was deleted before the copy";
  EXPECT_EQ(fs::file_size(save_ + "/item/big.bin.qx_part"), static_cast<uintmax_t>(kChunk));

  StopCore();
  {
    PartialEnv env;
    env.match = "big.bin";
    StartCore();  // the incomplete local job is queued again at start-up
    WaitJob(job);
    EXPECT_EQ(env.appended.load(), static_cast<int64_t>(kBig.size()) - kChunk)
        << "the copy went on from its last whole cipher buffer";
  }
  EXPECT_EQ(dialog.asked, 1) << "nothing left to confirm";
  ExpectTree(save_ + "/item", tree, "after restart");
  ExpectDone(job, Size(tree), "after restart");
}

// Small files come back in packages, each written while the job reads the next. A disk that
// fills up part-way leaves every restored file whole and no temporary name behind, and only
// files on disk count as completed; the next run restores the rest and completes.
TEST_F(LocalRestoreTest, ADiskThatFillsUpPartWayCountsOnlyFilesOnDiskAndTheNextRunCompletes) {
  constexpr int kWritten = 1050;
  StartCore();
  const Tree tree = Files("many/", 1200, 100);  // two packages: they close at 1000 files
  PutTree(Src("item"), tree);
  BackUp(Src("item"), Plain(0));
  auto job = Job(Src("item"), save_ + "/item", false);
  {
    PartialEnv env;
    env.budget = kWritten * 100 + 50;
    Restore(job);
  }
  const JobState cut = Read(job);
  EXPECT_FALSE(cut.IsCompleted);
  EXPECT_EQ(cut.CompletedSize, kWritten * 100) << "only what is on disk counts";
  int whole = 0;
  for (const auto& [rel, f] : tree) {
    const std::string path = save_ + "/item/" + rel;
    if (!fs::exists(path)) continue;
    EXPECT_TRUE(test::ReadFile(path) == f.data) << rel;
    ++whole;
  }
  EXPECT_EQ(whole, kWritten);
  for (const std::string& e : Entries(save_)) EXPECT_FALSE(transfer::CopyFileUtil::getIsPartialName(e)) << e;

  Restore(job);
  ExpectTree(save_ + "/item", tree, "second run");
  ExpectDone(job, Size(tree), "second run");
}

TEST_F(LocalRestoreTest, AnUntickedRowIsLeftAloneAndTheJobStillCompletes) {
  StartCore();
  Tree tree;
  for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt"}) tree[n] = {Bytes(400, n[0]), kTime};
  PutTree(Src("item"), tree);
  BackUp(Src("item"), Plain(0));
  // Older copies of a, b and c at the save location, which is not where the item came from.
  Tree old;
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) old[n] = {Bytes(90 + n[0], 50 + n[0]), kTime - 5000 - n[0]};
  PutTree(save_ + "/copy", old);
  const ino_t b_inode = Inode(save_ + "/copy/b.txt");

  auto job = Job(Src("item"), save_ + "/copy", false);
  AnsweringDialog& dialog = dialog_;
  ui::SetRestoreConfirmDialog(&dialog);
  // No: nothing is written and the job is not complete.
  dialog.confirm = false;
  Restore(job);
  EXPECT_EQ(dialog.asked, 1);
  ExpectTree(save_ + "/copy", old, "refused");
  EXPECT_FALSE(Read(job).IsCompleted);

  dialog.confirm = true;
  dialog.untick = {Src("item/b.txt")};
  Restore(job);
  ASSERT_EQ(dialog.rows.size(), 3u);
  for (const ui::TRestoreConfirmRow& row : dialog.rows) {
    const std::string name = fs::path(row.LocalPath).filename().string();
    SCOPED_TRACE(name);
    EXPECT_EQ(row.LocalPath, Src("item/" + name)) << "the cancel key is the backed-up path";
    EXPECT_EQ(row.RestorePath, Src("item/" + name));
    EXPECT_EQ(row.LocalSize, static_cast<int64_t>(old[name].data.size())) << "the file at the save location";
    EXPECT_EQ(core::DateTimeToUnix(row.LocalDate, true), old[name].time);
    EXPECT_EQ(row.RestoreSize, 400);
  }
  Tree want = tree;
  want["b.txt"] = old["b.txt"];
  ExpectTree(save_ + "/copy", want, "one unticked");
  EXPECT_EQ(Inode(save_ + "/copy/b.txt"), b_inode);
  ExpectDone(job, 3 * 400, "one unticked");

  // Without a dialog the question is answered "not confirmed".
  ui::SetRestoreConfirmDialog(nullptr);
  Put(save_ + "/copy/a.txt", "changed", kTime - 7);
  Restore(job);
  EXPECT_EQ(test::ReadFile(save_ + "/copy/a.txt"), "changed");
  EXPECT_FALSE(Read(job).IsCompleted);
}

// ---- permissions of restored files ----

// A restored file gets its source's permissions back through the stored copy, whether it is
// copied by itself or travels in a package, to a new place or over the file it came from;
// never more than the source had, and the umask still applies.
TEST_F(LocalRestoreTest, RestoredFilesGetTheirSourcesPermissionsBack) {
  const test::ScopedUmask umask(022);
  struct File {
    const char* rel;
    size_t size;  // over 128 KiB: copied by itself; else in a package
    mode_t mode;
  };
  const File files[] = {
      {"pub.txt", 100, 0644},         {"big.bin", 300000, 0644}, {"private.txt", 100, 0600},
      {"private.bin", 300000, 0600}, {"run.sh", 200, 0755},     {"group.txt", 100, 0664},
  };
  StartCore();
  for (bool enc : {false, true}) {
    const std::string item = Src(enc ? "enc" : "plain");
    for (const File& f : files) {
      Put(item + "/" + f.rel, Bytes(f.size, f.size % 7));
      ::chmod((item + "/" + f.rel).c_str(), f.mode);
    }
    BackUp(item, enc ? Encrypted(0) : Plain(0));
  }
  ui::SetRestoreConfirmDialog(&dialog_);
  struct Kind {
    const char* name;
    bool enc;
    bool in_place;
  };
  for (const Kind k : {Kind{"local", false, false}, Kind{"local encrypted", true, false},
                       Kind{"in place", false, true}, Kind{"in place encrypted", true, true}}) {
    SCOPED_TRACE(k.name);
    const std::string item = Src(k.enc ? "enc" : "plain");
    std::string save = save_ + "/" + k.name;
    if (k.in_place) {
      // Changed since the backup, and more open than the source was: all is put back.
      save = item;
      for (const File& f : files) {
        Put(item + "/" + f.rel, "changed", kTime + 100);
        ::chmod((item + "/" + f.rel).c_str(), 0666);
      }
    }
    Restore(Job(item, save, false, k.enc));
    for (const File& f : files) {
      EXPECT_EQ(test::ReadFile(save + "/" + f.rel), Bytes(f.size, f.size % 7)) << f.rel;
      EXPECT_EQ(test::ModeOf(save + "/" + f.rel), f.mode & ~022u) << std::oct << f.rel;
    }
  }
  // The program's own files stay the user's alone.
  core::MyXmlUtil::LastSaveXml();
  size_t own = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir_.Sub("data"))) {
    if (!e.is_regular_file()) continue;
    ++own;
    EXPECT_EQ(test::ModeOf(e.path().string()) & 077, 0u) << e.path();
  }
  EXPECT_GT(own, 0u);
}

// A link's target and own time, below an item.
struct LinkState {
  std::string target;
  time_t time = kTime;
};

void PutLink(const std::string& path, const std::string& target, time_t time) {
  fs::create_directories(fs::path(path).parent_path());
  fs::create_symlink(target, path);
  struct timespec times[2] = {{time, 0}, {time, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void ExpectLinks(const std::string& root, const std::map<std::string, LinkState>& links, const std::string& label) {
  for (const auto& [rel, l] : links) {
    const std::string path = root + "/" + rel;
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(path))) << label << ": " << rel << " is no link";
    EXPECT_EQ(fs::read_symlink(path).string(), l.target) << label << ": target of " << rel;
    EXPECT_EQ(MTime(path), l.time) << label << ": time of " << rel;
  }
}

// A link is backed up as its target text (enciphered with the item) and never followed; it
// comes back as a link, dangling or not, from the whole item, as a single entry and as an
// older edition; a restore replaces what stands at its name and never writes through a link.
TEST_F(LocalRestoreTest, LinksComeBackAsLinksAndNothingIsWrittenThroughOne) {
  StartCore();
  ui::SetRestoreConfirmDialog(&dialog_);
  // Even seconds: packs keep times to two seconds.
  const Tree files = {{"top.txt", {"top", kTime - 2}}, {"d/in.txt", {"in", kTime - 4}}};
  const std::map<std::string, LinkState> links = {
      {"to-file", {"top.txt", kTime - 6}},       {"to-dir", {"d", kTime - 8}},
      {"d/up", {"../top.txt", kTime - 10}},      {"gone", {"../missing/x", kTime - 12}},
      {"abs", {dir_.Sub("outside"), kTime - 14}},
  };
  Put(dir_.Sub("outside/secret.txt"), "outside the item");
  Put(dir_.Sub("victim.txt"), "untouched");
  for (bool enc : {false, true}) {
    const std::string name = enc ? "enc" : "plain";
    SCOPED_TRACE(name);
    const std::string item = Src(name);
    PutTree(item, files);
    for (const auto& [rel, l] : links) PutLink(item + "/" + rel, l.target, l.time);
    ASSERT_EQ(::mkfifo((item + "/pipe").c_str(), 0600), 0);
    BackUp(item, enc ? Encrypted(2) : Plain(2));

    // Stored as a file holding the target, in the clear only when the item is.
    const std::string ext = enc ? core::MyEncrypt::getPasswordExt(kPassword) : "";
    const std::string stored = core::MyFilePath::getLocalBackupPath(des_, item + "/to-file.qx_link") + ext;
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(stored)));
    EXPECT_EQ(test::ReadFile(stored) == "top.txt", !enc);
    EXPECT_FALSE(fs::exists(core::MyFilePath::getLocalBackupPath(des_, item + "/to-dir/in.txt")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(core::MyFilePath::getLocalBackupPath(des_, item + "/pipe"))));

    int64_t size = 0;
    for (const auto& [rel, f] : files) size += static_cast<int64_t>(f.data.size());
    for (const auto& [rel, l] : links) size += static_cast<int64_t>(l.target.size());
    const std::string save = save_ + "/" + name;
    auto job = Job(item, save, false, enc);
    Restore(job);
    std::vector<std::string> want;
    for (const auto& [rel, f] : files) want.push_back(rel);
    for (const auto& [rel, l] : links) want.push_back(rel);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Entries(save), want);
    ExpectLinks(save, links, "whole item");
    ExpectDone(job, size, "whole item");

    // Unchanged: nothing is made again.
    const ino_t link_inode = Inode(save + "/to-file");
    Restore(job);
    EXPECT_EQ(Inode(save + "/to-file"), link_inode);

    // A file where a link belongs, and a link where a file belongs: asked, then replaced
    // themselves, never written through.
    fs::remove(save + "/to-file");
    Put(save + "/to-file", "a file now");
    fs::remove(save + "/top.txt");
    fs::create_symlink(dir_.Sub("victim.txt"), save + "/top.txt");
    const int asked = dialog_.asked;
    Restore(job);
    EXPECT_EQ(dialog_.asked, asked + 1);
    ExpectLinks(save, links, "in place");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(save + "/top.txt")));
    EXPECT_EQ(test::ReadFile(save + "/top.txt"), "top");
    EXPECT_EQ(test::ReadFile(dir_.Sub("victim.txt")), "untouched");

    // One link by itself, under the path the explorer shows it at.
    auto single = Job(item + "/to-dir.qx_link", save_ + "/one-" + name + "/to-dir.qx_link", true, enc);
    Restore(single);
    ExpectLinks(save_ + "/one-" + name, {{"to-dir", links.at("to-dir")}}, "single entry");
    ExpectDone(single, 1, "single entry");
    // A save name chosen by the user is taken as it is.
    auto renamed = Job(item + "/gone.qx_link", save_ + "/typed-" + name + "/my-link", true, enc);
    Restore(renamed);
    ExpectLinks(save_ + "/typed-" + name, {{"my-link", links.at("gone")}}, "renamed entry");

    // An older edition of a link whose target changed.
    fs::remove(item + "/to-file");
    PutLink(item + "/to-file", "d/in.txt", kTime + 20);
    BackUp(item, enc ? Encrypted(2) : Plain(2));
    auto older = Job(item + "/to-file.qx_link", save_ + "/old-" + name + "/to-file.qx_link", true, enc);
    older.IsDeleted = true;
    older.EditionNum = 1;
    Restore(older);
    ExpectLinks(save_ + "/old-" + name, {{"to-file", links.at("to-file")}}, "older edition");
  }
}

// Links a restore places are flushed once per folder, after all of them, and count only
// then: a folder whose flush fails leaves the job incomplete with their bytes uncounted.
TEST_F(LocalRestoreTest, PlacedLinksAreFlushedOncePerFolderBeforeTheyCount) {
  StartCore();
  const std::string item = Src("many-links");
  Put(item + "/a.txt", "data");
  constexpr int kLinks = 20;
  for (int i = 0; i < kLinks; ++i) PutLink(item + "/links/l" + std::to_string(i), "../a.txt", kTime - 2);
  BackUp(item, Plain(0));
  const int64_t size = 4 + kLinks * 8;
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "the links' folder cannot be flushed" : "every flush passes");
    const std::string save = save_ + (fail ? "/failed" : "/flushed");
    std::mutex mu;
    int flushes = 0;
    test::FaultEnv env;
    env.sync_dir = [&](const std::string& dir) {
      if (dir != save + "/links") return true;
      std::lock_guard<std::mutex> lock(mu);
      ++flushes;
      return !fail;
    };
    auto job = Job(item, save, false);
    Restore(job);
    EXPECT_EQ(Entries(save + "/links").size(), static_cast<size_t>(kLinks));
    EXPECT_LE(flushes, 2) << "a flush per link";
    const JobState s = Read(job);
    EXPECT_EQ(s.IsCompleted, !fail);
    EXPECT_EQ(s.CompletedSize, fail ? size - kLinks * 8 : size);
  }
}

// A destination of an earlier build holds every name as it stood (a person's own
// "old.qx_link" and "rep.qx_file"): the whole item and one file alone come back under their
// own names. A backup of this build into it gives the names their marks first: a link
// backed up then comes back as a link, and the files still under their names.
TEST_F(LocalRestoreTest, AnEarlierBuildsStoredNamesComeBackAsTheyStand) {
  StartCore();
  const Tree files = {{"old", {"o1", kTime - 2}},
                      {"old.qx_link", {"o2", kTime - 4}},
                      {"rep.qx_file", {"r", kTime - 6}},
                      {"sub/deep.qx_link", {"d", kTime - 8}}};
  // Also one whose renaming to the marked names was cut short before any file was renamed.
  for (const auto& [enc, cut] : {std::pair{false, false}, std::pair{true, false}, std::pair{true, true}}) {
    const std::string name = std::string(enc ? "earlier-enc" : "earlier") + (cut ? "-cut" : "");
    SCOPED_TRACE(name);
    const std::string item = Src(name);
    PutTree(item, files);
    BackUp(item, enc ? Encrypted(2) : Plain(2));
    const std::string ext = enc ? core::MyEncrypt::getPasswordExt(kPassword) : "";
    test::MakeEarlierBuildNames(core::MyFilePath::getLocalBackupPath(des_, item), ext);
    if (cut)
      ASSERT_TRUE(platform::CurrentEnv()->WriteFileRecord(core::MyFilePath::getLocalBackupPath(des_, item),
                                                          transfer::EntryNamesUtil::kEntryNamesRecord,
                                                          std::string("0")));
    ASSERT_TRUE(fs::exists(core::MyFilePath::getLocalBackupPath(des_, item + "/old.qx_link") + ext));

    Restore(Job(item, save_ + "/" + name, false, enc));
    ExpectTree(save_ + "/" + name, files, "an earlier build's item");
    // The explorer names a file by its stored entry: the marked one once the renaming is over.
    Restore(Job(item + (cut ? "/rep.qx_file.qx_file" : "/rep.qx_file"), save_ + "/one-" + name + "/rep.qx_file", true, enc));
    ExpectTree(save_ + "/one-" + name, {{"rep.qx_file", files.at("rep.qx_file")}}, "one file of it");

    PutLink(item + "/lnk", "old.qx_link", kTime - 10);
    BackUp(item, enc ? Encrypted(2) : Plain(2));
    EXPECT_TRUE(fs::exists(core::MyFilePath::getLocalBackupPath(des_, item + "/old.qx_link.qx_file") + ext));
    EXPECT_TRUE(fs::exists(core::MyFilePath::getLocalBackupPath(des_, item + "/lnk.qx_link") + ext));
    const std::string again = save_ + "/again-" + name;
    Restore(Job(item, again, false, enc));
    std::vector<std::string> want = {"lnk"};
    for (const auto& [rel, f] : files) {
      want.push_back(rel);
      EXPECT_EQ(test::ReadFile(again + "/" + rel), f.data) << rel;
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Entries(again), want);
    ASSERT_TRUE(fs::is_symlink(again + "/lnk"));
    EXPECT_EQ(fs::read_symlink(again + "/lnk"), "old.qx_link");
  }
}

// A stored link beside a stored folder of the same name (a destination someone altered): the
// restore never writes the folder's files through the link it makes.
TEST_F(LocalRestoreTest, AStoredLinkBesideAFolderOfItsNameLeadsNoFileOutOfTheSaveFolder) {
  StartCore();
  ui::SetRestoreConfirmDialog(&dialog_);
  const std::string item = Src("crafted");
  PutTree(item, {{"d/x.txt", {"inside", kTime}}, {"top.txt", {"top", kTime}}});
  BackUp(item, Plain(2));
  fs::create_directories(dir_.Sub("elsewhere"));
  Put(core::MyFilePath::getLocalBackupPath(des_, item + "/d.qx_link"), dir_.Sub("elsewhere"));
  Restore(Job(item, save_ + "/crafted", false));
  EXPECT_FALSE(fs::exists(dir_.Sub("elsewhere/x.txt")));
  EXPECT_TRUE(fs::is_empty(dir_.Sub("elsewhere")));
  EXPECT_EQ(test::ReadFile(save_ + "/crafted/top.txt"), "top");
  // The restore met both: "d" stands as the link, or as the folder with its file.
  const fs::path d = save_ + "/crafted/d";
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(d)) || test::ReadFile((d / "x.txt").string()) == "inside");
}

// A local destination's folder has its source's bits itself and a record of them beside
// it; a restore gives the recorded bits back to the folders it makes, the folder restored on
// its own included, never more than the source had, whatever the umask, 0700 where none are
// recorded (a folder stored by an earlier build, with the umask's bits), and leaves a folder
// already in place as it is. The item's own folder at the destination keeps the
// destination's bits, but its source's are recorded beside it, and restored to a new folder
// it gets them back as the folders below it do.
TEST_F(LocalRestoreTest, RestoredFoldersGetTheirSourcesBitsBack) {
  std::vector<test::ModeFolder> folders = test::ModeFolders();
  folders.push_back({"older", 0700, false});
  StartCore();
  const std::string item = Src("folders");
  {
    const test::ScopedUmask mask(022);
    test::MakeModeFolders(item, folders);
    ::chmod(item.c_str(), 0750);
    BackUp(item, Plain(0));
  }
  for (const test::ModeFolder& f : folders) {
    const std::string stored = core::MyFilePath::getLocalBackupPath(des_, item + "/" + f.rel);
    EXPECT_EQ(test::ModeOf(stored), f.mode) << std::oct << f.rel;
    EXPECT_EQ(transfer::FileModeUtil::ReadStoredFolderMode(stored), f.mode) << std::oct << f.rel;
    if (!f.known) {
      // As an earlier build left it.
      ASSERT_TRUE(transfer::FileModeUtil::WriteStoredFolderMode(stored, std::nullopt));
      ::chmod(stored.c_str(), 0755);
    }
  }
  ASSERT_EQ(test::ModeOf(core::MyFilePath::getLocalBackupPath(des_, item)), 0755u);
  EXPECT_EQ(transfer::FileModeUtil::ReadStoredFolderMode(core::MyFilePath::getLocalBackupPath(des_, item)), 0750u);

  ui::SetRestoreConfirmDialog(&dialog_);
  test::ExpectFolderBitsRestored(save_, folders, [&](const std::string& save) { Restore(Job(item, save, false)); });
  test::ExpectFoldersRestoredAloneGetTheirBits(save_, folders, [&](const std::string& rel, const std::string& save) {
    Restore(Job(item + "/" + rel, save, false));
  });
  const test::ScopedUmask mask(022);
  Restore(Job(item, save_ + "/item-new", false));
  EXPECT_EQ(test::ModeOf(save_ + "/item-new"), 0750u) << std::oct;
}

// ---- the restore speed limit ----

// A clock whose time moves only by the limiter's waits: the waits it was asked for tell how
// long the restore took at the limit, with no real waiting.
class WaitCountingClock : public transfer::TSpeedClock {
 public:
  int64_t NowMs() override { return now.load(); }
  void SleepMs(int64_t ms) override {
    if (ms <= 0) return;
    ++waits;
    now += ms;
  }
  std::atomic<int64_t> now{0};
  std::atomic<int> waits{0};
};

TEST_F(LocalRestoreTest, TheRestoreSpeedLimitHoldsForCopiesAndPacks) {
  constexpr int64_t kLimit = 2 * 1048576;  // 2 MB/s as the speed dialog sets it
  struct Case {
    std::string name;
    Tree tree;
    bool enc = false;
  };
  const std::vector<Case> cases = {
      {"plain", {{"big.bin", {Bytes(30 * 1048576, 1), kTime}}}},
      {"encrypted", {{"big.bin", {Bytes(12 * 1048576 + 5, 2), kTime}}}, true},
      {"small files", Files("", 120, 100000)},
  };
  StartCore();
  for (const Case& c : cases) {
    PutTree(Src(c.name), c.tree);
    BackUp(Src(c.name), c.enc ? Encrypted(0) : Plain(0));
  }
  RestoreSpeedApi::SetLimit(true, 1, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaitCountingClock clock;
    RestoreSpeedUtil::SetSpeedClock(&clock);
    auto job = Job(Src(c.name), save_ + "/" + c.name, false, c.enc);
    Restore(job);
    RestoreSpeedUtil::SetSpeedClock(nullptr);
    ExpectTree(save_ + "/" + c.name, c.tree, c.name);
    ExpectDone(job, Size(c.tree), c.name);
    // Every second (of the clock) moved at most the limit, the last one perhaps in part.
    const int64_t seconds = clock.now.load() / 1000;
    EXPECT_GE(seconds + 1, (Size(c.tree) + kLimit - 1) / kLimit) << clock.waits.load() << " waits";
    EXPECT_GT(clock.waits.load(), 0);
  }
  // Off again: nothing waits.
  RestoreSpeedApi::SetLimit(false, 1, 2);
  WaitCountingClock clock;
  RestoreSpeedUtil::SetSpeedClock(&clock);
  auto job = Job(Src("plain"), save_ + "/unlimited", false);
  Restore(job);
  RestoreSpeedUtil::SetSpeedClock(nullptr);
  ExpectDone(job, 30 * 1048576, "unlimited");
  EXPECT_EQ(clock.waits.load(), 0);
}

// ---- shut-down with the question open ----

// A main thread as the windowed program has one: the test thread serves work posted to it
// (in a modal dialog too), and from the start of shut-down waiting callers are released.
class ModalMainThread : public core::MainThreadDispatcher {
 public:
  ModalMainThread() : main_(std::this_thread::get_id()) {}
  void Invoke(const std::function<void()>& fn) override {
    if (std::this_thread::get_id() == main_) {
      fn();
      return;
    }
    auto call = std::make_shared<Call>();
    call->fn = fn;
    std::unique_lock<std::mutex> lock(mu_);
    if (shutting_down_) return;
    pending_.push_back(call);
    cv_.notify_all();
    cv_.wait(lock, [&] { return call->done || shutting_down_; });
  }
  bool ShowMessage(core::MessageKind, const std::string&, const std::string&) override { return false; }
  void BeginShutdown() {
    std::lock_guard<std::mutex> lock(mu_);
    shutting_down_ = true;
    cv_.notify_all();
  }
  // Runs what was posted so far.
  void Serve() {
    std::deque<std::shared_ptr<Call>> work;
    {
      std::lock_guard<std::mutex> lock(mu_);
      work.swap(pending_);
    }
    for (auto& c : work) {
      bool drop;
      {
        // Its caller may be gone: released work is dropped, as the windowed program does.
        std::lock_guard<std::mutex> lock(mu_);
        drop = shutting_down_;
      }
      try {
        if (!drop) c->fn();
      } catch (...) {
      }
      std::lock_guard<std::mutex> lock(mu_);
      c->done = true;
      cv_.notify_all();
    }
  }
  // Serves until |done| (at most about a minute); whether it came.
  bool ServeUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 12000 && !done(); ++i) {
      Serve();
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait_for(lock, 5ms, [&] { return !pending_.empty(); });
    }
    return done();
  }

 private:
  struct Call {
    std::function<void()> fn;
    bool done = false;
  };
  const std::thread::id main_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Call>> pending_;
  bool shutting_down_ = false;
};

TEST_F(LocalRestoreTest, ExitWithTheQuestionOpenEndsAndCancelsIt) {
  StartCore();
  Tree tree = {{"a.txt", {Bytes(400, 1), kTime}}, {"b.txt", {Bytes(500, 2), kTime}}};
  PutTree(Src("item"), tree);
  BackUp(Src("item"), Plain(0));
  StopCore();
  const Tree old = {{"a.txt", {Bytes(30, 3), kTime - 100}}};
  PutTree(save_ + "/item", old);

  ModalMainThread main;
  core::SetDispatcher(&main);
  core::SetMainThreadPump([&] { main.Serve(); });
  // The question stays open; the user ends the program from the tray meanwhile, which the
  // modal loop runs; then the loop goes on until the question is closed.
  struct OpenDialog : ui::TRestoreConfirmDialog {
    std::function<void()> exit;
    std::function<bool(const std::function<bool()>&)> modal_loop;
    std::atomic<bool> opened{false}, cancelled{false};
    bool closed = false;
    void ClearItems() override {}
    void AddItem(const ui::TRestoreConfirmRow&) override {}
    bool getIsConfirm() override {
      opened = true;
      exit();
      closed = modal_loop([&] { return cancelled.load(); });
      return true;  // a late "OK": dropped
    }
    std::vector<std::string> getCancelList() override { return {}; }
    void Cancel() override { cancelled = true; }
  } dialog;
  dialog.exit = [&] {
    main.BeginShutdown();
    StopCore();
  };
  dialog.modal_loop = [&](const std::function<bool()>& done) { return main.ServeUntil(done); };
  // Whatever happens, the core ends before the dispatcher and the dialog go.
  struct Cleanup {
    std::function<void()> fn;
    ~Cleanup() { fn(); }
  } cleanup{[&] {
    main.BeginShutdown();
    StopCore();
    ui::SetRestoreConfirmDialog(nullptr);
    core::SetMainThreadPump(nullptr);
    core::SetDispatcher(nullptr);
  }};
  StartCore();
  ui::SetRestoreConfirmDialog(&dialog);

  RestoreDownUserApi::AddLocalItem(Job(Src("item"), save_ + "/item", false));
  ASSERT_TRUE(main.ServeUntil([&] { return dialog.opened.load(); })) << "the question was not asked";
  main.ServeUntil([&] { return core_ == nullptr; });
  EXPECT_TRUE(dialog.cancelled) << "the open question was not closed";
  EXPECT_TRUE(dialog.closed);
  ExpectTree(save_ + "/item", old, "nothing restored");
}

// ---- a destination that tries to lead the restore elsewhere ----

TEST_F(LocalRestoreTest, ACraftedDestinationChangesAndReadsNothingOutsideTheSaveFolder) {
  // Outside: what links point at, compared before and after.
  const std::string outside = dir_.Sub("outside");
  Put(outside + "/secret.txt", "secret");
  Put(outside + "/dir/inner.txt", "inner");
  Put(outside + "/victim.txt", "victim");
  fs::create_directories(outside + "/landing");

  // The stored item, made by hand: names holding "\" and "..", links to outside.
  const std::string item = Src("item");
  const std::string stored = core::MyFilePath::getLocalBackupPath(des_, item);
  const Tree plain = {
      {"normal.txt", {Bytes(100, 1), kTime}},
      {"..\\up.txt", {Bytes(110, 2), kTime}},
      {"a\\b.txt", {Bytes(120, 3), kTime}},
      {"sub\\..\\x.txt", {Bytes(130, 4), kTime}},
      {"top.txt", {Bytes(140, 5), kTime}},
      {"sub/in.txt", {Bytes(150, 6), kTime}},
      {"large/l.bin", {Bytes(200000, 7), kTime}},
  };
  PutTree(stored, plain);
  fs::create_directory_symlink(outside + "/dir", stored + "/linkdir");
  fs::create_symlink(outside + "/secret.txt", stored + "/linkfile.txt");
  Put(stored + "/half.txt.qx_part", "a copy in progress");

  // The save folder holds links to outside where the item's folder and a file go.
  const std::string save = save_ + "/item";
  fs::create_directories(save);
  fs::create_directory_symlink(outside + "/landing", save + "/sub");
  fs::create_directory_symlink(outside + "/landing", save + "/large");
  fs::create_symlink(outside + "/victim.txt", save + "/top.txt");
  const auto before = Snapshot(outside);

  StartCore();
  ui::SetRestoreConfirmDialog(&dialog_);  // top.txt stands there: a row; every row ticked
  auto job = Job(item, save, false);
  // A resume record and a chosen edition whose paths climb out.
  Restore(job);
  TRestoreDownContinusAddParams resume;
  resume.RestorePath = job.RestorePath;
  resume.OwnerPcID = job.OwnerPcID;
  resume.RestoreFrom = job.RestoreFrom;
  resume.FilePath = item + "/../../outside/victim.txt";
  resume.FileSize = 6;
  RestoreDownContinusApi::AddItem(resume);
  Restore(job);
  // A job whose own path climbs out of the destination.
  // des/_Driver/../../outside is the folder outside.
  auto climbing = Job("/../../outside", save_ + "/climb", false);
  Restore(climbing);

  EXPECT_EQ(Snapshot(outside), before) << "something outside changed";
  // What could be restored was; a link where a file goes was replaced itself, links where
  // folders go stay; none was read or written through.
  for (const char* rel : {"normal.txt", "..\\up.txt", "a\\b.txt", "sub\\..\\x.txt", "top.txt"}) {
    EXPECT_EQ(test::ReadFile(save + "/" + rel), plain.at(rel).data) << rel;
    EXPECT_EQ(MTime(save + "/" + rel), kTime) << rel;
  }
  EXPECT_TRUE(fs::is_symlink(save + "/sub"));
  EXPECT_TRUE(fs::is_symlink(save + "/large"));
  EXPECT_FALSE(fs::is_symlink(save + "/top.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(save + "/linkdir")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(save + "/linkfile.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(save + "/half.txt")));
  EXPECT_EQ(Entries(save_ + "/climb"), std::vector<std::string>{});
  EXPECT_EQ(Resumes(job), 0u) << "the climbing resume record is dropped";
  // Refused names give error rows; the job is not complete.
  EXPECT_FALSE(Read(job).IsCompleted);
  EXPECT_FALSE(ErrorRows(job).empty());
  EXPECT_FALSE(Read(climbing).IsCompleted);
}

TEST_F(LocalRestoreTest, AFolderThatCannotBeWrittenKeepsTheJobIncompleteUntilItCanBe) {
  StartCore();
  const Tree tree = {{"a.txt", {Bytes(100, 1), kTime}}, {"sub/in.txt", {Bytes(200, 2), kTime}}};
  PutTree(Src("item"), tree);
  BackUp(Src("item"), Plain(0));
  // Where sub/ goes stands a link to outside: that level is neither read nor counted.
  fs::create_directories(dir_.Sub("outside"));
  fs::create_directories(save_ + "/item");
  fs::create_directory_symlink(dir_.Sub("outside"), save_ + "/item/sub");
  auto job = Job(Src("item"), save_ + "/item", false);
  Restore(job);
  EXPECT_EQ(test::ReadFile(save_ + "/item/a.txt"), tree.at("a.txt").data) << "the job goes on";
  EXPECT_EQ(Entries(dir_.Sub("outside")), std::vector<std::string>{});
  EXPECT_FALSE(ErrorRows(job).empty());
  const JobState s = Read(job);
  EXPECT_EQ(s.CompletedSize, s.FileSize) << "what was counted arrived";
  EXPECT_FALSE(s.IsCompleted) << "a run with an error row never completes";

  fs::remove(save_ + "/item/sub");
  Restore(job);
  ExpectTree(save_ + "/item", tree, "second run");
  ExpectDone(job, Size(tree), "second run");
}

// ---- the small-file package ----

class PackageTest : public ::testing::Test {
 protected:
  PackageTest() {
    params_.RestorePath = "/home/u/item";
    params_.RestoreFrom = dir_.Sub("des");
    params_.OwnerID = kMyComputer;
  }
  // A stored file of the item, and its add result as the compare makes it.
  std::unique_ptr<transfer::TScanResultAddFileInfo> Stored(const std::string& rel, const std::string& data,
                                                            int64_t compared_size = -1) {
    Put(core::MyFilePath::getLocalBackupPath(params_.RestoreFrom, params_.RestorePath + "/" + rel), data);
    auto add = std::make_unique<transfer::TScanResultAddFileInfo>(params_.RestorePath + "/" + rel);
    add->SetFileSize(compared_size >= 0 ? compared_size : static_cast<int64_t>(data.size()),
                     core::UnixToDateTime(kTime, true));
    return add;
  }
  test::TempDir dir_;
  TRestoreParamsData params_;
};

TEST_F(PackageTest, PackagesCloseAtTheirEdgesAndHoldWholeFilesOnly) {
  struct Case {
    const char* name;
    int count;
    size_t size;
    int full_at;        // the file (1-based) whose add hands on a full package; 0 none
    size_t last_count;  // entries of the package LastCompleted hands on
  };
  const Case cases[] = {
      {"999 of 100", 999, 100, 0, 999},
      {"1000 of 100", 1000, 100, 1000, 0},
      {"80 of 131072", 80, 131072, 80, 0},
      {"79 of 131072", 79, 131072, 0, 79},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRestorePackageHandler pack;
    pack.SetParams(params_);
    int full_at = 0;
    size_t full_count = 0;
    for (int i = 1; i <= c.count; ++i) {
      auto add = Stored(std::string(c.name) + "/f" + std::to_string(i), Bytes(c.size, i));
      std::unique_ptr<transfer::TScanResultAddZipInfo> full;
      ASSERT_TRUE(pack.AddZipFile(*add, &full)) << i;
      if (full) {
        EXPECT_EQ(full_at, 0) << "a second package";
        full_at = i;
        full_count = transfer::MyZipUtil::getPathList(full->ZipStream).size();
        EXPECT_EQ(full->TotalSize, static_cast<int64_t>(c.size) * i);
      }
    }
    EXPECT_EQ(full_at, c.full_at);
    if (c.full_at) {
      EXPECT_EQ(full_count, static_cast<size_t>(c.count));
    }
    auto last = pack.getLastSendFile();
    EXPECT_EQ(last ? transfer::MyZipUtil::getPathList(last->ZipStream).size() : 0u, c.last_count);
  }
}

TEST_F(PackageTest, FilesThatDoNotFitWholeAreLeftToASingleCopy) {
  TRestorePackageHandler pack;
  pack.SetParams(params_);
  std::unique_ptr<transfer::TScanResultAddZipInfo> full;
  EXPECT_FALSE(pack.AddZipFile(*Stored("over.bin", Bytes(131073, 1)), &full)) << "over 131072 bytes";
  EXPECT_FALSE(pack.AddZipFile(*Stored("empty.bin", ""), &full)) << "empty";
  EXPECT_FALSE(pack.AddZipFile(*Stored("grew.bin", Bytes(131073, 2), 131072), &full))
      << "grew past 131072 bytes since the compare";
  EXPECT_FALSE(pack.AddZipFile(*Stored("a\\b.txt", Bytes(10, 3)), &full)) << "a name holding \\";
  EXPECT_FALSE(pack.AddZipFile(transfer::TScanResultAddFolderInfo(params_.RestorePath + "/dir"), &full));
  EXPECT_TRUE(pack.AddZipFile(*Stored("fits.bin", Bytes(131072, 4)), &full));
  EXPECT_FALSE(full);
  auto last = pack.getLastSendFile();
  ASSERT_TRUE(last);
  EXPECT_EQ(transfer::MyZipUtil::getPathList(last->ZipStream), std::vector<std::string>{"fits.bin"});
}

TEST_F(PackageTest, AnEncryptedItemsEntriesHoldThePlainBytes) {
  params_.IsEncrypt = true;
  params_.Password = kPassword;
  params_.ExtPassword = core::MyEncrypt::getPasswordExt(kPassword);
  const std::string plain = Bytes(5000, 8);
  std::string cipher = plain;
  transfer::CopyFileUtil::Encrypt(cipher.data(), static_cast<int32_t>(cipher.size()), kPassword);
  TRestorePackageHandler pack;
  pack.SetParams(params_);
  std::unique_ptr<transfer::TScanResultAddZipInfo> full;
  ASSERT_TRUE(pack.AddZipFile(*Stored("doc.txt" + params_.ExtPassword, cipher), &full));
  auto last = pack.getLastSendFile();
  ASSERT_TRUE(last);
  EXPECT_EQ(transfer::MyZipUtil::getPathList(last->ZipStream), std::vector<std::string>{"doc.txt"});
  const std::string unpacked = dir_.Sub("out");
  fs::create_directories(unpacked);
  transfer::TFileUnpackHandle unpack(last->ZipStream);
  unpack.SetSavePath(unpacked);
  ASSERT_TRUE(unpack.Update());
  EXPECT_EQ(test::ReadFile(unpacked + "/doc.txt"), plain);
}

}  // namespace
}  // namespace stow::restore
