// Replication on the master: which servers get an account's copies, which stored paths go,
// that a pair is queued once, and what the destination is told when a copy went through.
// Jobs are caught before the backup queue; the landing itself is in replication_landing_test.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backup/backup_engine.h"
#include "backup/backup_item_api.h"
#include "backup/ops_fixture.h"
#include "core/my_file_path.h"
#include "core/password_suffix.h"
#include "network/peer_model.h"
#include "server/relay_server_fixture.h"
#include "server/replication.h"
#include "storage/cloud_registry.h"

namespace stow::server {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

constexpr char kOwner[] = "OWNERAAA";

class ReplicationTest : public test::OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    cloud_ = dir_.Sub("F");
    fs::create_directories(cloud_);
    storage::CreateMyCloudInfo();
    storage::TCloudPathAddInfo(cloud_).Update();
    SetRelayStore(store_);
    CloudCopyReadUtil::ForgetForTest();
    CloudCopyHooks hooks;
    hooks.QueueJob = [this](std::unique_ptr<backup::TNetworkBackupPathInfo> job) { jobs_.push_back(std::move(job)); };
    hooks.SendNotice = [this](const std::string& pc, std::unique_ptr<network::TNetworkBackupAddCloudMsg> m) {
      notices_.push_back(pc + " " + m->PcID + " " + m->BackupPath + " [" + m->Account + "]" +
                         (m->IsEncrypted ? " enc " + m->Password : ""));
    };
    SetCloudCopyHooks(hooks);
  }

  void TearDown() override {
    CloudCopyReadUtil::ForgetForTest();  // no re-run starts while the jobs go
    jobs_.clear();
    SetCloudCopyHooks({});
    SetRelayStore(nullptr);
    storage::FreeMyCloudInfo();
    OpsTest::TearDown();
  }

  // Computer |id| with a storage folder that this server's backup model knows.
  void AddPc(const std::string& id, bool online, bool with_des = true) {
    network::TNetPcAddInfo add(id);
    add.SetPcName("pc-" + id);
    add.Update();
    if (online) network::TNetPcOnlineInfo(id).Update();
    if (with_des) backup::DesItemAppApi::AddNetworkItem(Des(id), 0);
  }
  static std::string Des(const std::string& id) { return id + ":/store/" + id; }

  // A stored item of kOwner; |on_disk|: its stored path exists.
  std::string Store(const std::string& path, bool on_disk, bool is_file = false, const std::string& password = "") {
    storage::TCloudBackupPathAddInfo item(cloud_);
    item.SetBackupPath(path, kOwner);
    item.SetIsFile(is_file);
    item.SetEncryptInfo(!password.empty(), password, "");
    item.Update();
    std::string stored = core::MyFilePath::getCloudFilePath(cloud_, kOwner, path);
    if (!password.empty() && is_file) stored += core::MyEncrypt::getPasswordExt(password);
    if (on_disk) {
      if (is_file)
        test::PutFile(stored, "x");
      else
        fs::create_directories(stored);
    }
    return stored;
  }

  Names JobNames() {
    Names out;
    for (const auto& j : jobs_) out.push_back(j->DesItemID + " " + j->SourcePath);
    return out;
  }

  std::string cloud_;
  std::shared_ptr<relay_test::FakeStore> store_ = std::make_shared<relay_test::FakeStore>();
  std::vector<std::unique_ptr<backup::TNetworkBackupPathInfo>> jobs_;
  Names notices_;
};

TEST_F(ReplicationTest, TargetsAreOnlineListedServersInListOrderUpToCopyCountLessOne) {
  struct Case {
    const char* name;
    int32_t copy_count;
    Names servers;  // the server list, in its order
    Names offline;  // listed servers that are not online
    Names expected;
  };
  const std::string me = kMyPcID;
  const std::vector<Case> cases = {
      {"three copies, four servers", 3, {"SRV00001", "SRV00002", "SRV00003", "SRV00004"}, {}, {"SRV00001", "SRV00002"}},
      {"two copies, the other one offline", 2, {me, "SRV00001"}, {"SRV00001"}, {}},
      {"one copy", 1, {"SRV00001", "SRV00002"}, {}, {}},
      {"no account", 0, {"SRV00001"}, {}, {}},
      {"this server is skipped, not counted", 2, {me, "SRV00002", "SRV00001"}, {}, {"SRV00002"}},
      {"offline ones are not counted", 3, {"SRV00001", "SRV00002", "SRV00003", "SRV00004"}, {"SRV00001"},
       {"SRV00002", "SRV00003"}},
      {"more copies than servers", 5, {"SRV00001", "SRV00002"}, {}, {"SRV00001", "SRV00002"}},
      {"a client is never a target", 3, {"SRV00004"}, {}, {"SRV00004"}},
  };
  // A client's storage folder is known to the backup model, online, and first in it.
  AddPc("CLIENT01", true);
  // Destinations enter the model in reverse: the server list's order decides.
  for (int i = 4; i >= 1; --i) AddPc("SRV0000" + std::to_string(i), true);
  backup::DesItemAppApi::AddNetworkItem(Des(me), 0);
  for (const Case& c : cases) {
    for (int i = 1; i <= 4; ++i) network::TNetPcOnlineInfo("SRV0000" + std::to_string(i)).Update();
    for (const auto& id : c.offline) network::TNetPcOfflineInfo(id).Update();
    store_->SetServerIDs(c.servers);
    Names want;
    for (const auto& id : c.expected) want.push_back(Des(id));
    EXPECT_EQ(CloudCopyReadUtil::ReadCopyDesList(c.copy_count), want) << c.name;
  }
}

TEST_F(ReplicationTest, AServerWithoutADestinationIsPassedOver) {
  AddPc("SRV00001", true, /*with_des=*/false);
  AddPc("SRV00002", true);
  AddPc("SRV00003", true);
  store_->SetServerIDs({"SRV00001", "SRV00002", "SRV00003"});
  EXPECT_EQ(CloudCopyReadUtil::ReadCopyDesList(3), (Names{Des("SRV00002"), Des("SRV00003")}));
}

TEST_F(ReplicationTest, OnlyTheAccountsHeldItemsGoWithTheirRecycledEditions) {
  AddPc("SRV00001", true);
  AddPc("SRV00002", true);
  store_->SetServerIDs({"SRV00001", "SRV00002"});
  store_->Put("alice", {"pw", 3, 0, 0, {"/home/a", "/home/gone", "/home/f.txt"}});
  store_->Put("bob", {"pw", 3, 0, 0, {"/home/b"}});
  const std::string a = Store("/home/a", true);
  Store("/home/gone", false);
  Store("/home/b", true);
  const std::string f = Store("/home/f.txt", true, /*is_file=*/true, "Secret-1");
  const std::string recycle = core::MyFilePath::getCloudRecyclePath(cloud_, kOwner, "/home/a");
  fs::create_directories(recycle);
  // A file item's editions lie beside where its recycled copy would be, among others'.
  const std::string f_recycled = core::MyFilePath::getCloudRecyclePath(cloud_, kOwner, "/home/f.txt") +
                                 core::MyEncrypt::getPasswordExt("Secret-1");
  test::PutFile(f_recycled + ".d_2", "2");
  test::PutFile(f_recycled + ".d_1", "1");
  test::PutFile(core::MyFilePath::getCloudRecyclePath(cloud_, kOwner, "/home/f.txt.d_1"), "another item's");
  test::PutFile(core::MyFilePath::getCloudRecyclePath(cloud_, kOwner, "/home/f.txt"), "not an edition");

  BackupItemUserApi::CloudServerBackupAll("alice");

  const std::string d1 = Des("SRV00001"), d2 = Des("SRV00002");
  const std::string e1 = f_recycled + ".d_1", e2 = f_recycled + ".d_2";
  EXPECT_EQ(JobNames(), (Names{d1 + " " + a, d1 + " " + recycle, d2 + " " + a, d2 + " " + recycle,  //
                               d1 + " " + f, d1 + " " + e1, d1 + " " + e2, d2 + " " + f, d2 + " " + e1,
                               d2 + " " + e2}));
  // The encrypted file goes under its stored name, suffix and all.
  EXPECT_NE(f.find(".e_"), std::string::npos) << f;
  for (const auto& job : jobs_) {
    ASSERT_NE(job->CopyForm, nullptr);
    EXPECT_EQ(job->CopyForm->CopyRoot, cloud_);
  }
  EXPECT_EQ(notices_, Names{});
}

TEST_F(ReplicationTest, ABackupPathThatLeavesTheOwnersFolderIsNotCopied) {
  AddPc("SRV00001", true);
  store_->SetServerIDs({"SRV00001"});
  // The backup path came with a peer's notice: "/../../x" would name F/x, beside the owners.
  store_->Put("alice", {"pw", 2, 0, 0, {"/../../x", "/../../F2"}});
  Store("/../../x", false);
  Store("/../../F2", false);
  fs::create_directories(cloud_ + "/x");
  fs::create_directories(dir_.Sub("F2"));
  // With these folders present, the operating system resolves the ".." elements.
  fs::create_directories(core::MyFilePath::getCloudPcPath(cloud_, kOwner) + "/_Driver");

  BackupItemUserApi::CloudServerBackupAll("alice");

  EXPECT_EQ(JobNames(), Names{});
}

TEST_F(ReplicationTest, NothingForOneCopyOrAnUnknownAccount) {
  AddPc("SRV00001", true);
  store_->SetServerIDs({"SRV00001"});
  store_->Put("solo", {"pw", 1, 0, 0, {"/home/a"}});
  Store("/home/a", true);
  BackupItemUserApi::CloudServerBackupAll("solo");
  BackupItemUserApi::CloudServerBackupAll("nobody");
  BackupItemUserApi::CloudServerBackupAll("");
  EXPECT_EQ(JobNames(), Names{});
}

TEST_F(ReplicationTest, APairIsQueuedOnceUntilItsJobEndsAndOnlyACompleteCopyIsAnnounced) {
  AddPc("SRV00001", true);
  store_->SetServerIDs({"SRV00001"});
  store_->Put("alice", {"pw", 2, 0, 0, {"/home/a"}});
  const std::string a = Store("/home/a", true);
  const std::string d1 = Des("SRV00001");

  BackupItemUserApi::CloudServerBackupAll("alice");
  ASSERT_EQ(JobNames(), Names{d1 + " " + a});
  EXPECT_EQ(CloudCopyReadUtil::ReadRunningList(), Names{d1 + "\n" + a});

  // A copy that did not go through tells the destination nothing, and frees the pair.
  jobs_[0]->CopyForm->Ended(false);
  EXPECT_EQ(notices_, Names{});
  EXPECT_EQ(CloudCopyReadUtil::ReadRunningList(), Names{});
  BackupItemUserApi::CloudServerBackupAll("alice");
  ASSERT_EQ(jobs_.size(), 2u);

  // One that did registers the item there, owner, path and account, once.
  jobs_[1]->CopyForm->Ended(true);
  jobs_[1]->CopyForm->Ended(true);
  EXPECT_EQ(notices_, Names{"SRV00001 " + std::string(kOwner) + " /home/a [alice]"});
  EXPECT_EQ(CloudCopyReadUtil::ReadRunningList(), Names{});

  // A job freed unrun (a stopped queue) frees its pair too, silently.
  BackupItemUserApi::CloudServerBackupAll("alice");
  ASSERT_EQ(jobs_.size(), 3u);
  jobs_.pop_back();
  EXPECT_EQ(CloudCopyReadUtil::ReadRunningList(), Names{});
  EXPECT_EQ(notices_.size(), 1u);
}

TEST_F(ReplicationTest, ARequestWhileItsPairRunsRunsOnceMoreAfterIt) {
  AddPc("SRV00001", true);
  store_->SetServerIDs({"SRV00001"});
  store_->Put("alice", {"pw", 2, 0, 0, {"/home/a"}});
  const std::string a = Store("/home/a", true);
  const std::string d1 = Des("SRV00001");

  // The job may have read the item before the second backup landed: that backup must
  // still reach the destination. Any number of requests meanwhile make one re-run.
  BackupItemUserApi::CloudServerBackupAll("alice");
  for (int i = 0; i < 3; ++i) BackupItemUserApi::CloudServerBackupAll("alice");
  ASSERT_EQ(JobNames(), Names{d1 + " " + a}) << "never two jobs of one pair at once";

  struct Step {
    const char* what;
    bool reached_end;
    size_t jobs_after;
    size_t notices_after;
    Names running_after;
  };
  const std::vector<Step> steps = {
      {"the first run ends: the re-run starts at once", true, 2, 1, {d1 + "\n" + a}},
      {"the re-run ends with nothing asked meanwhile: the pair is free", true, 2, 2, {}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    jobs_[i]->CopyForm->Ended(steps[i].reached_end);
    EXPECT_EQ(jobs_.size(), steps[i].jobs_after) << steps[i].what;
    EXPECT_EQ(notices_.size(), steps[i].notices_after) << steps[i].what;
    EXPECT_EQ(CloudCopyReadUtil::ReadRunningList(), steps[i].running_after) << steps[i].what;
  }
  EXPECT_EQ(JobNames(), (Names{d1 + " " + a, d1 + " " + a}));

  // A run that did not go through is followed by its re-run all the same.
  BackupItemUserApi::CloudServerBackupAll("alice");
  BackupItemUserApi::CloudServerBackupAll("alice");
  ASSERT_EQ(jobs_.size(), 3u);
  jobs_[2]->CopyForm->Ended(false);
  ASSERT_EQ(jobs_.size(), 4u);
  EXPECT_EQ(CloudCopyReadUtil::ReadRunningList(), Names{d1 + "\n" + a});
}

TEST_F(ReplicationTest, CopiesNotThroughOutliveTheMasterAndRunWhenAServerIsBack) {
  AddPc("SRV00001", true);
  store_->SetServerIDs({"SRV00001"});
  store_->Put("alice", {"pw", 2, 0, 0, {"/home/a"}});
  store_->Put("bob", {"pw", 2, 0, 0, {"/home/b"}});
  const std::string a = Store("/home/a", true);
  Store("/home/b", true);
  const std::string d1 = Des("SRV00001");
  const std::string record = dir_.Sub("data") + "/" + kCloudCopyWaitFile;

  BackupItemUserApi::CloudServerBackupAll("alice");
  BackupItemUserApi::CloudServerBackupAll("alice");  // a re-run waits behind the job
  BackupItemUserApi::CloudServerBackupAll("bob");
  EXPECT_EQ(CloudCopyReadUtil::ReadWaitingAccounts(), (Names{"alice", "bob"}));
  // bob's copy goes through: only alice's work is left.
  ASSERT_EQ(jobs_.size(), 2u);
  jobs_[1]->CopyForm->Ended(true);
  EXPECT_EQ(CloudCopyReadUtil::ReadWaitingAccounts(), Names{"alice"});

  // The master stops with alice's job and its re-run outstanding; a new run knows only the file.
  CloudCopyReadUtil::ForgetForTest();
  jobs_.clear();
  notices_.clear();
  EXPECT_EQ(stow::test::ReadFile(record), "alice\n");
  EXPECT_EQ(CloudCopyReadUtil::ReadWaitingAccounts(), Names{"alice"});

  // A server comes back to this server as master: alice's copies run again.
  BackupItemUserApi::CloudServerBackupWaiting();
  ASSERT_EQ(JobNames(), Names{d1 + " " + a});
  // One that does not go through leaves the work kept.
  jobs_[0]->CopyForm->Ended(false);
  EXPECT_EQ(CloudCopyReadUtil::ReadWaitingAccounts(), Names{"alice"});
  BackupItemUserApi::CloudServerBackupWaiting();
  ASSERT_EQ(jobs_.size(), 2u);
  jobs_[1]->CopyForm->Ended(true);
  EXPECT_EQ(CloudCopyReadUtil::ReadWaitingAccounts(), Names{});
  EXPECT_EQ(stow::test::ReadFile(record), "");
  EXPECT_EQ(notices_, Names{"SRV00001 " + std::string(kOwner) + " /home/a [alice]"});

  // A run that fails while the server's return queued a re-run behind it: the re-run copies
  // the pair again, and once it goes through nothing is left waiting.
  BackupItemUserApi::CloudServerBackupAll("alice");
  BackupItemUserApi::CloudServerBackupWaiting();
  BackupItemUserApi::CloudServerBackupAll("alice");
  ASSERT_EQ(jobs_.size(), 3u);
  jobs_[2]->CopyForm->Ended(false);
  ASSERT_EQ(jobs_.size(), 4u);
  jobs_[3]->CopyForm->Ended(true);
  EXPECT_EQ(CloudCopyReadUtil::ReadWaitingAccounts(), Names{});
}

// Where fewer servers than the copy count asks for are there, the account waits for one to
// come back, also once every copy that could be made went through.
TEST_F(ReplicationTest, CopiesNoServerCouldTakeWaitForAServerToComeBack) {
  AddPc("SRV00001", false);
  store_->SetServerIDs({"SRV00001"});
  store_->Put("alice", {"pw", 2, 0, 0, {"/home/a"}});
  const std::string a = Store("/home/a", true);
  const std::string d1 = Des("SRV00001");

  BackupItemUserApi::CloudServerBackupAll("alice");
  EXPECT_EQ(JobNames(), Names{}) << "the other server is away";
  EXPECT_EQ(CloudCopyReadUtil::ReadWaitingAccounts(), Names{"alice"});
  network::TNetPcOnlineInfo("SRV00001").Update();
  BackupItemUserApi::CloudServerBackupWaiting();
  ASSERT_EQ(JobNames(), Names{d1 + " " + a});
  jobs_[0]->CopyForm->Ended(true);
  EXPECT_EQ(CloudCopyReadUtil::ReadWaitingAccounts(), Names{});

  // Three copies asked for, one other server: the copy to it does not end the wait.
  store_->Put("alice", {"pw", 3, 0, 0, {"/home/a"}});
  BackupItemUserApi::CloudServerBackupAll("alice");
  ASSERT_EQ(jobs_.size(), 2u);
  jobs_[1]->CopyForm->Ended(true);
  EXPECT_EQ(CloudCopyReadUtil::ReadWaitingAccounts(), Names{"alice"});
}

// A server that holds newer data of an item than the master sends that item on: once an
// owner's notice raised its version here (to every other server the account's copies go
// to), and to the server whose older copy it kept out.
TEST_F(ReplicationTest, NewerDataHereGoesOnItemByItemAndBackToTheServerWhoseCopyWasKeptOut) {
  AddPc("SRV00001", true);
  AddPc("SRV00002", true);
  const std::string key2(64, 'b');
  ASSERT_EQ(network::TNetPcPinKeyInfo("SRV00002").Update(key2), network::TNetPcPinKeyInfo::TResult::kPinned);
  ASSERT_EQ(network::TNetPcPinKeyInfo("CLIENT01").Update(std::string(64, 'c')),
            network::TNetPcPinKeyInfo::TResult::kPinned);
  store_->SetServerIDs({"SRV00001", "SRV00002"});
  store_->Put("alice", {"pw", 3, 0, 0, {"/home/a", "/home/b"}});
  store_->Put("solo", {"pw", 1, 0, 0, {"/home/s"}});
  const std::string a = Store("/home/a", true);
  const std::string b = Store("/home/b", true);
  Store("/home/s", true);
  const std::string d1 = Des("SRV00001"), d2 = Des("SRV00002");

  BackupItemUserApi::CloudServerCopyItem("alice", kOwner, "/home/a");
  EXPECT_EQ(JobNames(), (Names{d1 + " " + a, d2 + " " + a})) << "that item only, to every other server";
  BackupItemUserApi::CloudServerCopyItem("alice", kOwner, "/home/none");
  BackupItemUserApi::CloudServerCopyItem("bob", kOwner, "/home/b");
  BackupItemUserApi::CloudServerCopyItem("solo", kOwner, "/home/s");
  EXPECT_EQ(jobs_.size(), 2u) << "an item not held, of another account, or of an account with one copy";

  struct Case {
    const char* what;
    std::string key, cloud, path;
    bool queued;
  } cases[] = {
      {"a listed server's key", key2, cloud_, "/home/b", true},
      {"a client's key", std::string(64, 'c'), cloud_, "/home/b", false},
      {"a key met for nobody", std::string(64, 'd'), cloud_, "/home/b", false},
      {"another storage folder than the first", key2, dir_.Sub("G"), "/home/b", false},
      {"an account with one copy", key2, cloud_, "/home/s", false},
  };
  for (const Case& c : cases) {
    const size_t before = jobs_.size();
    BackupItemUserApi::CloudServerCopyBack(c.key, c.cloud, kOwner, c.path);
    EXPECT_EQ(jobs_.size() - before, c.queued ? 1u : 0u) << c.what;
  }
  EXPECT_EQ(JobNames().back(), d2 + " " + b);
  // What went through is told to that server with the version it now holds.
  jobs_.back()->CopyForm->Ended(true);
  EXPECT_EQ(notices_, Names{"SRV00002 " + std::string(kOwner) + " /home/b [alice]"});
}

TEST(CopyForm, PathsAreCutBelowTheStorageFolderAndTheFolderItselfIsEmpty) {
  backup::TBackupCopyForm form("/srv/Data", nullptr);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/srv/Data/X1/a.txt", "X1/a.txt"},
      {"/srv/Data/X1", "X1"},
      {"/srv/Data", ""},
      {"/srv/Data/", ""},
      {"/srv/Data/OWNERAAA/Recycled/_Driver/home/a", "OWNERAAA/Recycled/_Driver/home/a"},
      // Only whole path elements: a sibling folder sharing the prefix is not below F.
      {"/srv/DataX/a.txt", "/srv/DataX/a.txt"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(form.getCopyPath(in), out) << in;
  backup::TBackupCopyForm slash("/srv/Data/", nullptr);
  EXPECT_EQ(slash.getCopyPath("/srv/Data/X1/a.txt"), "X1/a.txt");
}

}  // namespace
}  // namespace stow::server
