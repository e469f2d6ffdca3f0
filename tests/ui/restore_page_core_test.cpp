// The restore page's commands with the real core: a local backup of a temporary folder and
// of a single file, restored from the rows the faces put on the page, gives the same bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backup/backup_item_api.h"
#include "backup/backup_steps.h"
#include "backup/engine_test_util.h"
#include "backup/source_device.h"
#include "core/main_thread.h"
#include "core/stowhaven.h"
#include "core/xml_state.h"
#include "network/network_steps.h"
#include "restore/state/restore_model.h"
#include "restore/queue/restore_queue.h"
#include "restore/restore_steps.h"
#include "storage/cloud_steps.h"
#include "support/queue_fixture.h"
#include "support/test_support.h"
#include "faces/restore_page.h"
#include "ui/widgets/restore_commands.h"

namespace stow::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kAccount[] = "tester";
constexpr char kServer[] = "127.0.0.1";
constexpr char kMyComputer[] = "My Computer";

// The target dialog answers the save folder; the explorer chooses the whole item.
class SaveFolderDialogs : public ui::TRestoreCommandDialogs {
 public:
  // Answers are taken from the front, one for each call of getRestoreTo, so they must be listed in
  // the order the restore command asks for them. There has to be one for every call, because
  // front() on an empty vector is undefined.
  std::vector<std::string> targets;
  std::string getPassword(const ui::TDecryptParams&) override { return {}; }
  std::string getRestoreTo(const ui::TShowResotreParams&, const std::vector<std::string>&) override {
    std::string t = targets.front();
    targets.erase(targets.begin());
    return t;
  }
  std::optional<ui::TRestoreExplorerChoice> ShowRestoreExplorer(const ui::TRestoreSelectParams& p) override {
    return ui::TRestoreExplorerChoice{{{p.RestorePath, p.IsFile, false, 0}}, {}};
  }
};

// Runs a real core against folders below one temporary directory. The expected calls are
// StartCore, then BackUp for each path, then WaitJob for each restore started; the destructor also
// copes with a test that never started the core.
class RestorePageCoreTest : public ::testing::Test {
 protected:
  RestorePageCoreTest()
      : data_("STOWHAVEN_DATA_DIR", dir_.Sub("data")),
        web_("STOWHAVEN_WEB_ROOT", ""),
        upnp_("STOWHAVEN_UPNP", "off") {
    fs::create_directories(src_ + "/sub");
    fs::create_directories(des_);
    fs::create_directories(save_);
    fs::create_directories(dir_.Sub("data/Log"));
    // The device state is static and outlives a fixture, so it is emptied before each test.
    backup::BackupSourceDeviceUtil::Clear();
  }
  ~RestorePageCoreTest() override {
    if (core_) {
      // The XML state is saved while the core still exists and freed only after the core is gone.
      core::MyXmlUtil::LastSaveXml();
      core_.reset();
      core::MyXmlUtil::FreeXml();
    }
    // The step table is shared by the whole program; an empty one keeps this test's steps from
    // reaching the next.
    core::StowhavenSteps() = core::TStowhavenSteps{};
  }

  void StartCore() {
    core::StowhavenSteps() = core::TStowhavenSteps{};
    network::FillNetworkSteps(core::StowhavenSteps());
    // Emptied after FillNetworkSteps, since filling afterwards could set it again. The table is
    // complete before the core is constructed.
    core::StowhavenSteps().StartSearchMaster = {};
    backup::FillBackupSteps(core::StowhavenSteps());
    storage::FillCloudSteps(core::StowhavenSteps());
    restore::FillRestoreSteps(core::StowhavenSteps());
    core_ = std::make_unique<core::TStowhaven>();
  }
  void BackUp(const std::string& path) {
    // Paths accumulate, so the second login passes the first path along with the new one.
    paths_.push_back(path);
    LoginAccount(kAccount, kServer, paths_);
    backup::DesItemUserApi::AddLocalItem(des_);
    backup::BackupItemUserApi::AddItem(des_, path, core::TBackupConfigInfo());
    // Waited for by the run's end, not its popup: other tests of this program may have
    // left the main window where popups do not show.
    backup::BackupItemUserApi::BackupSelectItem(des_, path);
    WaitRun(des_, path);
  }
  void WaitJob(const std::string& path) {
    using restore::RestoreDownInfoReadUtil::ReadIsRestoring;
    // The job may not have started yet, so up to 500 ms (50 polls of 10 ms) are allowed for it to
    // appear. Missing it is no failure: a quick restore can be over before the first poll.
    for (int i = 0; i < 50 && !ReadIsRestoring(path, kMyComputer, des_); ++i) std::this_thread::sleep_for(10ms);
    // Up to 60 s (2400 polls of 25 ms) for the job to end.
    for (int i = 0; i < 2400 && ReadIsRestoring(path, kMyComputer, des_); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_FALSE(ReadIsRestoring(path, kMyComputer, des_)) << "restore of " << path << " did not end";
    // A job can stop reading as restoring while the handler still counts it as running, so this
    // waits up to 12 s more and then goes on without a check.
    for (int i = 0; i < 2400 && restore::MyRestoreDownHandler->getRunningCount() > 0; ++i)
      std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(FlushFaces());
  }

  // Declared first because the environment values and the paths below are built from it; being
  // first also makes it the last to be destroyed.
  TempDir dir_;
  ScopedEnv data_, web_, upnp_;
  std::string src_ = dir_.Sub("src"), des_ = dir_.Sub("des"), save_ = dir_.Sub("save");
  std::string single_ = dir_.Sub("single.bin");
  std::vector<std::string> paths_;
  std::unique_ptr<core::TStowhaven> core_;
};

TEST_F(RestorePageCoreTest, ALocalBackupRestoredThroughThePageIsByteEqual) {
  WriteFile(src_ + "/a.txt", "alpha text\n");
  WriteFile(src_ + "/sub/b.bin", Bytes(70000, 7));
  WriteFile(single_, Bytes(5000, 3));
  StartCore();
  BackUp(src_);
  BackUp(single_);
  ASSERT_TRUE(FlushFaces());

  SaveFolderDialogs dialogs;
  // The folder's answer is a new name, which replaces the source name: a.txt lands directly in
  // save/folder. The file's answer is an existing folder. This relies on the rows being handled in
  // the order they were backed up.
  dialogs.targets = {save_ + "/folder", save_};
  size_t rows = 0;
  // The lambda works on locals by reference and rows is read right after, so this depends on
  // Invoke returning only once the lambda has run.
  core::Dispatcher()->Invoke([&] {
    for (const auto& des : ui::RestorePage().vstRestoreShow.Roots()) {
      if (des->Data.ItemID != des_) continue;
      for (const auto& item : des->Children) {
        item->IsSelected = true;
        ++rows;
      }
    }
    ui::TRestoreAllFileHandle(ui::RestorePage().vstRestoreShow, dialogs).Update();
  });
  // Checked before waiting, because WaitJob would also pass for a job that never started.
  ASSERT_EQ(rows, 2u) << "both items are on the page";
  WaitJob(src_);
  WaitJob(single_);

  EXPECT_EQ(ReadFile(save_ + "/folder/a.txt"), "alpha text\n");
  EXPECT_EQ(ReadFile(save_ + "/folder/sub/b.bin"), Bytes(70000, 7));
  EXPECT_EQ(ReadFile(save_ + "/single.bin"), Bytes(5000, 3)) << "a folder answer for a file gets its name";
}

}  // namespace
}  // namespace stow::test
