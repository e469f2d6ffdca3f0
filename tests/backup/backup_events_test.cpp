// What completed and removed backups tell the storage computers and the restore side.
#include "backup/backup_events.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "backup/backup_conn_pool.h"
#include "backup/backup_log_actions.h"
#include "backup/backup_steps.h"
#include "backup/network_backup_steps.h"
#include "core/stowhaven.h"
#include "network/network_events.h"
#include "network/peer_model.h"
#include "backup/ops_fixture.h"
#include "core/date_time.h"
#include "network/relay_msgs.h"

namespace stow::backup {
namespace {

// Records what the backup layer would tell other computers and the restore side, then checks it.
// The fixture replaces the message sender and the local restore hooks with lambdas that append to
// vectors, so a test triggers an event and reads those vectors afterwards. Messages sent without a
// target are recorded under "*", addressed ones under the computer ID. The last test installs the
// backup step functions instead and watches the shared hook tables being filled and cleared.
constexpr char kAll[] = "*";
constexpr char kStoragePc[] = "STORE001";

class BackupEventsTest : public test::OpsTest {
 protected:
  void SetUp() override {
    test::OpsTest::SetUp();
    SetBackupEventHooks(MakeBackupEventHooks());
    SetBackupMsgSender({[this](std::unique_ptr<core::TMsgBase> m) { Record(kAll, std::move(m)); },
                        [this](const std::string& pc, std::unique_ptr<core::TMsgBase> m) { Record(pc, std::move(m)); }});
    LocalRestoreHooks restore;
    restore.AddLocalDes = [this](const std::string& d) { restore_.push_back("AddLocalDes " + d); };
    restore.RemoveLocalDes = [this](const std::string& d) { restore_.push_back("RemoveLocalDes " + d); };
    restore.AddLocalItem = [this](const network::TRestoreAddParams& p) {
      restore_.push_back("AddLocalItem " + p.BackupPath);
      added_.push_back(p);
    };
    restore.RemoveLocalItem = [this](const std::string& d, const std::string& p, const std::string& owner) {
      restore_.push_back("RemoveLocalItem " + d + " " + p + " " + owner);
    };
    SetLocalRestoreHooks(restore);
  }
  // Both hook sets capture this, so they are emptied while the fixture still exists; a later event
  // would otherwise write into destroyed vectors.
  void TearDown() override {
    SetLocalRestoreHooks({});
    SetBackupMsgSender({});
    test::OpsTest::TearDown();
  }
  // The two vectors grow together, so the same index gives a message and its receiver. Clear both
  // or neither.
  void Record(const std::string& to, std::unique_ptr<core::TMsgBase> m) {
    to_.push_back(to);
    sent_.push_back(std::move(m));
  }
  // Password and hint are passed even when encrypted is false, so the flag alone separates the two
  // kinds of item.
  void AddItem(const std::string& des, const std::string& path, bool encrypted) {
    AllowPath(path);
    core::TBackupConfigInfo config;
    config.SetEncryptInfo(encrypted, "secret", "hint");
    BackupItemUserApi::AddItem(des, path, config);
  }

  std::vector<std::string> to_;
  std::vector<std::unique_ptr<core::TMsgBase>> sent_;
  std::vector<std::string> restore_;
  // Full parameters of each AddLocalItem call, since restore_ keeps only the path as text.
  std::vector<network::TRestoreAddParams> added_;
};

TEST_F(BackupEventsTest, CompletedNetworkBackupTellsEveryoneWithTheCurrentTime) {
  const std::string des = std::string(kStoragePc) + ":/srv/store";
  DesItemAppApi::AddNetworkItem(des, 0);
  AddItem(des, "/home/me/docs", true);
  // Drops whatever the setup recorded, so the size check below counts the completion message
  // alone.
  sent_.clear(), to_.clear();

  // The time is taken inside the call and can't be known exactly, so it is bracketed by two
  // readings.
  const core::TDateTime before = core::DateTimeNow();
  BackupItemAppApi::SetNetworkBackupCompleted(des, "/home/me/docs");
  const core::TDateTime after = core::DateTimeNow();

  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(to_[0], kAll);
  auto* m = dynamic_cast<network::TNetworkBackupAddCloudMsg*>(sent_[0].get());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->PcID, kMyPcID);
  // The destination ID "STORE001:/srv/store" is split at the colon: the left part becomes DesPcID,
  // the right part CloudPath.
  EXPECT_EQ(m->CloudPath, "/srv/store");
  EXPECT_EQ(m->DesPcID, kStoragePc) << "the computer the run wrote to";
  EXPECT_EQ(m->BackupPath, "/home/me/docs");
  EXPECT_GE(m->LastBackupTime, before);
  EXPECT_LE(m->LastBackupTime, after);
  EXPECT_EQ(m->Account, kAccount);
  EXPECT_TRUE(m->IsEncrypted);
  EXPECT_EQ(m->PasswordHint, "hint");
  EXPECT_TRUE(restore_.empty());
}

TEST_F(BackupEventsTest, RemovedNetworkItemIsToldToItsStorageComputerOnly) {
  // The event is raised directly, with no destination or item created first, so the message must
  // be built from the two strings alone.
  NetworkBackupEvent::RemoveBackupItem(std::string(kStoragePc) + ":/srv/store", "/home/me/docs");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(to_[0], kStoragePc);
  auto* m = dynamic_cast<network::TNetworkBackupRemoveCloudMsg*>(sent_[0].get());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->CloudPath, "/srv/store");
  EXPECT_EQ(m->BackupPath, "/home/me/docs");
  EXPECT_EQ(m->PcID, kMyPcID);
}

TEST_F(BackupEventsTest, LocalBackupsReachTheRestoreSideUnderMyComputerAndSendNothing) {
  const std::string des = dir_.Sub("des");
  DesItemUserApi::AddLocalItem(des);
  AddItem(des, "/home/me/docs", false);
  const core::TDateTime before = core::DateTimeNow();
  BackupItemAppApi::SetLocalBackupCompleted(des, "/home/me/docs");
  // The item goes before its destination, and the expected list below depends on that order.
  BackupItemUserApi::RemoveLocalItem(des, "/home/me/docs", true);
  DesItemUserApi::RemoveLocalItem(des);

  EXPECT_TRUE(sent_.empty());
  // Comparing the whole list checks order and count together; a repeated or extra call fails too.
  EXPECT_EQ(restore_, (std::vector<std::string>{"AddLocalDes " + des, "AddLocalItem /home/me/docs",
                                                "RemoveLocalItem " + des + " /home/me/docs My Computer",
                                                "RemoveLocalDes " + des}));
  ASSERT_EQ(added_.size(), 1u);
  EXPECT_EQ(added_[0].DesItemID, des);
  EXPECT_EQ(added_[0].OwnerID, "My Computer");
  EXPECT_EQ(added_[0].OwnerName, "My Computer");
  EXPECT_GE(added_[0].LastBackupTime, before);
}

TEST_F(BackupEventsTest, BackConnectionRequestIsSentOnlyOverALink) {
  EXPECT_TRUE(NetworkBackConnEvent::AddItem(kStoragePc));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(to_[0], kStoragePc);
  EXPECT_EQ(sent_[0]->getMsgType(), "nb_bbc");
  EXPECT_EQ(dynamic_cast<network::TPcMsgBase*>(sent_[0].get())->PcID, kMyPcID);
  // No relay client: nothing to wait for.
  SetBackupMsgSender({});
  EXPECT_FALSE(NetworkBackConnEvent::AddItem(kStoragePc));
}

TEST_F(BackupEventsTest, BackupStepsFillOnlyTheirOwnHookFieldsAndClearThemAgain) {
  network::RelayMsgHooks relay;
  bool other_called = false;
  // Another layer's field is set before the fill functions run, to prove that they merge into the
  // table and don't replace it.
  relay.CloudAddBackup = [&](const network::TCloudAddBackupParams&) { other_called = true; };
  network::SetRelayMsgHooks(relay);
  core::TStowhavenSteps steps;
  FillBackupSteps(steps);
  FillNetworkBackupSteps(steps);
  // Start without backup info; otherwise the handler check below could pass on an object that was
  // already there.
  FreeMyBackupInfo();
  steps.CreateBackupInfo();
  EXPECT_TRUE(MyBackupLogHandler);

  const std::string des = std::string(kStoragePc) + ":/srv/store";
  ASSERT_TRUE(network::GetRelayMsgHooks().AddNetworkDes);
  network::GetRelayMsgHooks().AddNetworkDes(des, 100);
  EXPECT_EQ(DesItemInfoReadUtil::ReadNetworkDesList(), std::vector<std::string>{des});
  EXPECT_FALSE(network::GetRelayMsgHooks().ReadDesHasBackup(des));
  // A computer that holds this computer's backups keeps its pin; one that only offers room not.
  using Kept = std::optional<std::set<std::string>>;
  // An engaged but empty optional is expected, which is not equal to nullopt.
  EXPECT_EQ(network::ReadKeptPcIDs(), Kept(std::set<std::string>{}));
  AddItem(des, "/home/me/docs", false);
  EXPECT_EQ(network::ReadKeptPcIDs(), Kept(std::set<std::string>{kStoragePc}));
  EXPECT_TRUE(network::GetNetworkEventHooks().PcOnlineBackup);
  EXPECT_TRUE(network::GetNetworkEventHooks().SetDesPcIsOnline);
  EXPECT_TRUE(network::GetNetworkEventHooks().LocalOnlineBackup);
  EXPECT_TRUE(network::GetRelayMsgHooks().BackupBackConnBusy);
  network::GetRelayMsgHooks().CloudAddBackup({});
  EXPECT_TRUE(other_called) << "another layer's field survives";

  // Threads stop before the info is freed, so none of them can still be using it.
  steps.StopBackupThreads();
  steps.FreeBackupInfo();
  EXPECT_FALSE(MyBackupLogHandler);
  EXPECT_FALSE(network::GetRelayMsgHooks().AddNetworkDes);
  EXPECT_FALSE(network::GetNetworkEventHooks().SetDesPcIsOnline);
  EXPECT_EQ(network::ReadKeptPcIDs(), Kept(std::set<std::string>{}));
  EXPECT_TRUE(network::GetRelayMsgHooks().CloudAddBackup);
  // The CloudAddBackup lambda refers to the local other_called, so it must leave the table before
  // this function returns.
  network::SetRelayMsgHooks({});
  // Rebuilds what the free step removed, so the teardown runs with backup info in place.
  CreateMyBackupInfo();
}

}  // namespace
}  // namespace stow::backup
