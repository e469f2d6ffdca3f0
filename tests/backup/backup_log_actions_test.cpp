// The backup log window's preview and restore actions on a local destination.
#include "backup/backup_log_actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backup/ops_fixture.h"
#include "core/my_file_path.h"
#include "core/password_suffix.h"
#include "transfer/remote_find.h"

namespace stow::backup {
namespace {

constexpr char kItem[] = "/src/dir";
constexpr char kFile[] = "/src/dir/f.txt";

// Runs the log window's actions against a local destination folder and records what reaches the
// restore hooks, so a test can check the parameters handed over. The fixture owns the handler, and
// the global pointer only borrows it.
class BackupLogActionsTest : public test::OpsTest {
 protected:
  void SetUp() override {
    test::OpsTest::SetUp();
    des_ = dir_.Sub("des");
    DesItemUserApi::AddLocalItem(des_);
    AllowPath(kItem);
    BackupLogRestoreHooks hooks;
    hooks.PreviewLocal = [this](const TRestorePreviewParams& p) { previews_.push_back(p); };
    hooks.AddLocalItem = [this](const TRestoreDownAddParams& p) { restores_.push_back(p); };
    // The hooks capture this fixture, so TearDown swaps in empty ones before the fixture goes
    // away.
    SetBackupLogRestoreHooks(hooks);
    handler_ = std::make_unique<TMyBackupLogHandler>();
    MyBackupLogHandler = handler_.get();
  }
  void TearDown() override {
    // The order matters: the scan stops first, then the global is cleared, and only then is the
    // handler destroyed, so the global never points at a dead handler.
    handler_->StopScan();
    MyBackupLogHandler = nullptr;
    handler_.reset();
    SetBackupLogRestoreHooks({});
    test::OpsTest::TearDown();
  }

  void AddItem(bool encrypted) {
    core::TBackupConfigInfo config;
    config.SetEncryptInfo(encrypted, "secret", "hint");
    BackupItemUserApi::AddItem(des_, kItem, config);
    Drop();
  }
  // Writes a file |age| seconds old and answers its time as the log holds it.
  static core::TDateTime Put(const std::string& path, int age) {
    test::PutFile(path, "data", age);
    transfer::TLocalFileFindHandle find;
    find.SetFilePath(path);
    // The time is read back through the find handle instead of being computed from |age|, so any
    // rounding is the handle's own and the result can be compared with the stored file.
    find.Update();
    return find.getFileTime();
  }
  std::string Stored(const std::string& ext = "") const {
    return core::MyFilePath::getLocalBackupPath(des_, kFile) + ext;
  }
  // Editions of one file differ only in the suffix: edition 2 is the recycle path followed by
  // ".d_2".
  std::string Recycled(int edition) const {
    return core::MyFilePath::getLocalRecyclePath(des_, kFile) + ".d_" + std::to_string(edition);
  }
  // Queues one action through the log window's entry point and waits until the worker is done.
  void Run(void (*entry)(const TBackupLogReadParams&), core::TDateTime file_time) {
    TBackupLogReadParams p;
    p.DesItemID = des_;
    p.SourcePath = kItem;
    p.FilePath = kFile;
    p.FileTime = file_time;
    entry(p);
    // Polls up to 1000 times at 10 ms, about ten seconds, so a stuck worker fails the test instead
    // of hanging it.
    for (int i = 0; i < 1000 && handler_->getIsCreateThread(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // ASSERT returns from the function it stands in, so a failure here ends Run but not the test
    // that called it.
    ASSERT_FALSE(handler_->getIsCreateThread());
  }

  std::string des_;
  std::unique_ptr<TMyBackupLogHandler> handler_;
  std::vector<TRestorePreviewParams> previews_;
  std::vector<TRestoreDownAddParams> restores_;
};

TEST_F(BackupLogActionsTest, UnchangedFileIsPreviewedFromTheCurrentCopy) {
  AddItem(false);
  const core::TDateTime t = Put(Stored(), 3600);
  Run(&BackupLogReadApi::LocalPreview, t);
  ASSERT_EQ(previews_.size(), 1u);
  const TRestorePreviewParams& p = previews_[0];
  EXPECT_EQ(p.RestorePath, kFile);
  EXPECT_EQ(p.OwnerID, kMyPcID);
  EXPECT_EQ(p.RestoreFrom, des_);
  EXPECT_FALSE(p.IsDeleted);
  // Edition 0 with IsDeleted false denotes the current copy; recycled versions come with IsDeleted
  // true and their edition number.
  EXPECT_EQ(p.EditionNum, 0);
  EXPECT_FALSE(p.IsEncrypted);
  EXPECT_EQ(FaceNames(), (std::vector<std::string>{"TLogFileStartFace", "TLogFileStopFace"}));
}

// The current copy is 60 s old and cannot match. The two editions are 7199 s and 7200 s old, so a
// lookup that tolerated one second could stop at edition 1; the logged time must select edition 2.
TEST_F(BackupLogActionsTest, OverwrittenFileIsPreviewedFromTheEditionOfTheLoggedSecond) {
  AddItem(false);
  Put(Stored(), 60);
  Put(Recycled(1), 7199);  // a second later: another version
  const core::TDateTime t2 = Put(Recycled(2), 7200);
  Run(&BackupLogReadApi::LocalPreview, t2);
  ASSERT_EQ(previews_.size(), 1u);
  EXPECT_TRUE(previews_[0].IsDeleted);
  EXPECT_EQ(previews_[0].EditionNum, 2);
}

TEST_F(BackupLogActionsTest, FileWithoutTheLoggedVersionIsReportedMissing) {
  AddItem(false);
  const core::TDateTime t = Put(Stored(), 3600);
  Put(Recycled(1), 600);
  // Date-times count days, so 60.0 / 86400 is one minute. The wanted version is 3660 s old, which
  // neither the current copy (3600 s) nor edition 1 (600 s) matches.
  Run(&BackupLogReadApi::LocalPreview, t - 60.0 / 86400);
  Run(&BackupLogReadApi::LocalRestore, t - 60.0 / 86400);
  EXPECT_TRUE(previews_.empty());
  EXPECT_TRUE(restores_.empty());
  EXPECT_EQ(FaceNames(), (std::vector<std::string>{"TLogFileStartFace", "TLogFileNotExistFace", "TLogFileStopFace",
                                                   "TLogFileStartFace", "TLogFileNotExistFace", "TLogFileStopFace"}));
}

TEST_F(BackupLogActionsTest, RestoreOfAnEncryptedItemPassesThePasswordAndRestoresToTheSourcePath) {
  AddItem(true);
  // Encrypted items are stored under their suffixed name; the plain name is not the copy.
  const core::TDateTime t = Put(Stored(core::MyEncrypt::getPasswordExt("secret")), 3600);
  Run(&BackupLogReadApi::LocalRestore, t);
  ASSERT_EQ(restores_.size(), 1u);
  const TRestoreDownAddParams& r = restores_[0];
  EXPECT_TRUE(r.IsEncrypt);
  EXPECT_EQ(r.Password, "secret");
  EXPECT_EQ(r.SavePath, kFile);
  EXPECT_EQ(r.RestorePath, kFile);
  // As the restore page's job of a local copy: its owner shows, and its popups name the folder.
  EXPECT_EQ(r.OwnerPcID, "My Computer");
  EXPECT_EQ(r.OwnerName, "My Computer");
  EXPECT_EQ(r.RestoreFrom, des_);
  EXPECT_TRUE(r.IsFile);
  EXPECT_EQ(r.FileCount, -1);
  EXPECT_EQ(r.FileSize, 0);
  EXPECT_FALSE(r.IsDeleted);
  EXPECT_EQ(FaceNames(), (std::vector<std::string>{"TLogFileStartFace", "TLogFileStartRestore", "TLogFileStopFace"}));
}

// Once stopped, the handler must neither queue the action nor start a thread, so Run returns
// without waiting. TearDown calls StopScan again, so a second call has to be harmless.
TEST_F(BackupLogActionsTest, ActionsAfterStopScanAreIgnored) {
  AddItem(false);
  const core::TDateTime t = Put(Stored(), 3600);
  handler_->StopScan();
  Run(&BackupLogReadApi::LocalPreview, t);
  EXPECT_EQ(handler_->getQueueCount(), 0u);
  EXPECT_TRUE(previews_.empty());
  EXPECT_TRUE(FaceNames().empty());
}

}  // namespace
}  // namespace stow::backup
