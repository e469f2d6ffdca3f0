// The restore side inside the whole core: what a restart brings back, how the other layers
// reach restore through the hooks the steps install, and that nothing is left installed
// once the core is gone.
#include <chrono>
#include <clocale>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/backup_events.h"
#include "backup/backup_item_api.h"
#include "backup/backup_steps.h"
#include "backup/engine_test_util.h"
#include "core/main_thread.h"
#include "core/my_file_path.h"
#include "core/my_size.h"
#include "core/shared_helpers.h"
#include "core/stowhaven.h"
#include "core/timer.h"
#include "core/xml_state.h"
#include "network/network_events.h"
#include "network/network_steps.h"
#include "network/relay_msgs.h"
#include "restore/ops/restore_down_ops.h"
#include "restore/ops/restore_explorer_ops.h"
#include "restore/state/restore_model.h"
#include "restore/ops/restore_show_ops.h"
#include "restore/restore_steps.h"
#include "restore/state/restore_xml.h"
#include "storage/cloud_steps.h"
#include "support/queue_fixture.h"
#include "support/test_support.h"
#include "faces/restore_page.h"

namespace stow::test {
namespace {

namespace fs = std::filesystem;
using namespace restore;
namespace R = RestoreDownInfoReadUtil;
using Strs = std::vector<std::string>;

constexpr char kMyComputer[] = "My Computer";
// The part before the colon is the ID that the jobs carry as owner and that PcOnline and PcOffline
// are called with.
constexpr char kNetFrom[] = "PEER0001:/store";
constexpr char kAccount[] = "acc";
constexpr char kServer[] = "10.0.0.1";

// The fixture runs a real core on a temporary data folder, but swaps the way restore jobs are
// handed over: a recording sender notes each requested path and runs nothing. Tests can therefore
// check exactly which jobs were queued, and must themselves make the calls that would end a job.
class RestoreStepsTest : public ::testing::Test {
 protected:
  // dir_ is declared before the members built here, so it exists when they ask it for their paths.
  RestoreStepsTest()
      : data_("STOWHAVEN_DATA_DIR", dir_.Sub("data")),
        web_("STOWHAVEN_WEB_ROOT", ""),
        upnp_("STOWHAVEN_UPNP", "off"),
        des_(dir_.Sub("des")),
        src_(dir_.Sub("src")) {
    fs::create_directories(des_);
    fs::create_directories(src_);
    // The lambda holds this and writes under mu_, so it must be uninstalled before the fixture's
    // members go.
    RestoreDownSender sender;
    sender.AddRestorePath = [this](std::unique_ptr<TRestorePathInfo> r) {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(r->RestorePath);
    };
    SetRestoreDownSender(sender);
  }
  // The core goes first, while the recorder and the data folder are still there. Then the globals
  // are cleared, since steps, sender and page would otherwise carry over into the next test.
  ~RestoreStepsTest() override {
    StopCore();
    core::StowhavenSteps() = core::TStowhavenSteps{};
    SetRestoreDownSender({});
    ui::RestorePage().Reset();
  }

  // The core with the steps of the client program, without its network cycle. The page
  // starts empty, as in a new process.
  void StartCore() {
    core::StowhavenSteps() = core::TStowhavenSteps{};
    core::TStowhavenSteps& steps = core::StowhavenSteps();
    network::FillNetworkSteps(steps);
    // Cleared after the network steps are filled in, so that the fill cannot set it again.
    steps.StartSearchMaster = {};
    backup::FillBackupSteps(steps);
    storage::FillCloudSteps(steps);
    FillRestoreSteps(steps);
    // The page is emptied before the core exists. Done later, it would wipe the rows the core
    // loads; not done at all, rows left from the previous run could make a restart check pass.
    core::Dispatcher()->Invoke([] { ui::RestorePage().Reset(); });
    core_ = std::make_unique<core::TStowhaven>();
    ASSERT_TRUE(FlushFaces());
  }

  // The exit command: save the state, stop and free the core.
  void StopCore() {
    // With no core there is nothing to save, so the destructor may call this after a test has
    // already stopped the core.
    if (!core_) return;
    // Saving comes before the core and the document in memory are freed, so the next StartCore
    // depends on what was saved and not on leftovers in memory.
    core::MyXmlUtil::LastSaveXml();
    core_.reset();
    core::MyXmlUtil::FreeXml();
  }

  // Call this between a change and a look at the saved state or the page. A failed ASSERT leaves
  // only this helper, and the calling test goes on.
  void Flush() {
    ASSERT_TRUE(FlushXml());
    ASSERT_TRUE(FlushFaces());
  }

  // The swap empties the list, so each call returns just the requests since the previous call, in
  // the order they arrived. Call it once and drop the result to ignore what came before.
  Strs TakeRequests() {
    std::lock_guard<std::mutex> lock(mu_);
    Strs out;
    out.swap(requests_);
    return out;
  }

  // The callable is captured by reference, so this relies on Invoke having finished it on return.
  // An ASSERT inside the callable ends the callable, not the test.
  template <class F>
  static void OnPage(F f) {
    core::Dispatcher()->Invoke([&] { f(ui::RestorePage()); });
  }
  // Matches by path alone and takes the first hit, so jobs in one test need different paths. The
  // result is null without a match and points into the page, so use it only inside OnPage.
  static const ui::TRestoreDownNode* JobRow(const ui::TRestorePage& page, const std::string& path) {
    for (const auto& r : page.vstRestoreDown.Roots())
      if (r->Data.RestorePath == path) return r.get();
    return nullptr;
  }
  // Hidden sources are listed too: a source whose last item went still shows up here, and its
  // IsVisible has to be checked separately.
  static Strs SourceIds(const ui::TRestorePage& page) {
    Strs ids;
    for (const auto& r : page.vstRestoreShow.Roots()) ids.push_back(r->Data.ItemID);
    return ids;
  }

  TRestoreAddParams Item(const std::string& des, const std::string& path, const std::string& owner) const {
    TRestoreAddParams p;
    p.DesItemID = des;
    p.BackupPath = path;
    p.OwnerID = owner;
    p.OwnerName = owner == kMyComputer ? kMyComputer : "Anna";
    p.FileCount = 3;
    p.ItemSize = 300;
    // A quarter is exact in binary, so the loaded value can be compared with EXPECT_EQ. The
    // fraction also reveals a decimal separator that was saved or read wrongly.
    p.LastBackupTime = 45100.25;
    p.IsSaveDeleted = true;
    p.IsEncrypted = true;
    p.Password = "5f933566e6a228758725650790720349";
    p.PasswordHint = "the usual";
    return p;
  }
  TRestoreDownAddParams Job(const std::string& path, const std::string& from, const std::string& owner) const {
    TRestoreDownAddParams p;
    p.RestorePath = path;
    p.OwnerPcID = owner;
    p.RestoreFrom = from;
    p.OwnerName = owner == kMyComputer ? kMyComputer : "Anna";
    p.IsFile = false;
    // Network jobs are made as jobs of a deleted folder and local ones are not, so the owner
    // passed in also decides this flag.
    p.IsDeleted = owner != kMyComputer;
    p.EditionNum = 1;
    p.FileCount = 3;
    p.FileSize = 300;
    // The path must start with a slash, as it is appended directly: "/l" is restored to "save/l"
    // below the temporary folder.
    p.SavePath = dir_.Sub("save") + path;
    return p;
  }

  // What the user and the peers did before the exit: a local source with an item, a
  // network source with an item, an unfinished and a finished local job, a network job of
  // a deleted folder with a chosen edition, a resume record and a speed limit.
  void Populate() {
    // Each source is added before the item that belongs to it.
    RestoreDesAppApi::AddLocalItem(des_);
    RestoreItemAppApi::AddLocalItem(Item(des_, "/home/u/docs", kMyComputer));
    RestoreDesAppApi::AddNetworkItem(kNetFrom);
    RestoreItemAppApi::AddNetworkItem(Item(kNetFrom, "/home/a/pics", "PEER0001"));

    // Nothing runs the jobs here, so each one added below is ended by hand with RestoreStop, as
    // otherwise it would still count as restoring.
    TRestoreDownAddParams docs = Job("/home/u/docs", des_, kMyComputer);
    docs.IsEncrypt = true;
    docs.Password = "pa55word";
    RestoreDownUserApi::AddLocalItem(docs);
    RestoreDownAppApi::RestoreStop("/home/u/docs", kMyComputer, des_);
    // The first three values are the same path, owner and source that identify the job, and
    // ReadContinuesList finds the record by them.
    RestoreDownContinusApi::AddItem({"/home/u/docs", kMyComputer, des_, "/home/u/docs/a.bin", 1000, 400, 45000.5});
    RestoreDownUserApi::AddLocalItem(Job("/home/u/done", des_, kMyComputer));
    // Completion is reported before the stop, which leaves a job that is finished and no longer
    // restoring.
    RestoreDownAppApi::RestoreCompleted("/home/u/done", kMyComputer, des_);
    RestoreDownAppApi::RestoreStop("/home/u/done", kMyComputer, des_);
    RestoreDownUserApi::AddNetworkItem(Job("/home/a/old", kNetFrom, "PEER0001"));
    RestoreDownAppApi::RestoreStop("/home/a/old", "PEER0001", kNetFrom);

    // The job itself has edition 1 and this file edition 2, so a lost record cannot be hidden by
    // the job's own number.
    RestoreFileEditionApi::AddItem({"/home/a/old", "PEER0001", kNetFrom, "/home/a/old/x.txt", 2});
    // Type 1 and value 3 differ, so mixing them up on save or load would show. Together they give
    // the "3 MB / S" expected in the toolbar hint.
    RestoreSpeedApi::SetLimit(true, 1, 3);
    Flush();
    // Requests made by adding the jobs are dropped, so CheckRestored sees only those of the next
    // start.
    TakeRequests();
  }

  // Meant to run once after each StartCore, because it takes the recorded requests. It completes
  // no job, so "/home/u/docs" is still unfinished and is queued again by the following start.
  void CheckRestored() {
    Flush();
    // Jobs, with their kind, completion, password, resume record and chosen edition.
    ASSERT_EQ(MyRestoreDownInfo->RestoreDownList->size(), 3u);
    EXPECT_TRUE(R::ReadIsLocal("/home/u/docs", kMyComputer, des_));
    EXPECT_FALSE(R::ReadIsLocal("/home/a/old", "PEER0001", kNetFrom));
    EXPECT_EQ(R::ReadPassword("/home/u/docs", kMyComputer, des_), "pa55word");
    auto resume = R::ReadContinuesList("/home/u/docs", kMyComputer, des_);
    ASSERT_EQ(resume.size(), 1u);
    EXPECT_EQ(resume[0]->FilePath, "/home/u/docs/a.bin");
    EXPECT_EQ(resume[0]->FileSize, 1000);
    EXPECT_EQ(resume[0]->FileTime, 45000.5);
    auto editions = R::ReadFileEditionHash("/home/a/old", "PEER0001", kNetFrom);
    ASSERT_NE(editions->TryGetValue("/home/a/old/x.txt"), nullptr);
    EXPECT_EQ(editions->TryGetValue("/home/a/old/x.txt")->EditionNum, 2);
    EXPECT_TRUE(MyRestoreDownInfo->RestoreSpeedInfo->IsLimit);
    EXPECT_EQ(MyRestoreDownInfo->RestoreSpeedInfo->LimitValue, 3);
    EXPECT_EQ(MyRestoreDownInfo->RestoreSpeedInfo->LimitType, 1);

    // Only the unfinished local job is queued at start.
    EXPECT_EQ(TakeRequests(), Strs{"/home/u/docs"});
    // The queued job counts as restoring from the request on, although the recorder never runs it.
    // The finished job and the one whose computer is not online stay idle.
    EXPECT_TRUE(R::ReadIsRestoring("/home/u/docs", kMyComputer, des_));
    EXPECT_FALSE(R::ReadIsRestoring("/home/u/done", kMyComputer, des_));
    EXPECT_FALSE(R::ReadIsRestoring("/home/a/old", "PEER0001", kNetFrom));

    OnPage([&](const ui::TRestorePage& page) {
      ASSERT_EQ(page.vstRestoreDown.Roots().size(), 3u);
      const ui::TRestoreDownNode* docs = JobRow(page, "/home/u/docs");
      const ui::TRestoreDownNode* done = JobRow(page, "/home/u/done");
      const ui::TRestoreDownNode* old = JobRow(page, "/home/a/old");
      ASSERT_TRUE(docs && done && old);
      // Queued but not picked up by any worker, hence still waiting.
      EXPECT_EQ(docs->Data.NodeStatus, "Waiting");
      EXPECT_TRUE(docs->Data.IsRestoring);
      EXPECT_TRUE(docs->Data.IsEncrypt);
      EXPECT_TRUE(done->Data.IsCompleted);
      EXPECT_EQ(done->Data.NodeStatus, "");
      EXPECT_EQ(old->Data.NodeType, "Network");
      EXPECT_FALSE(old->Data.IsOnline) << "network jobs are shown offline until their computer comes";
      EXPECT_TRUE(old->Data.IsDeleted);
      EXPECT_TRUE(page.RestoreDownPanel.IsVisible);

      // Only the local source comes back, with its item.
      EXPECT_EQ(SourceIds(page), Strs{des_});
      const auto& src = page.vstRestoreShow.Roots()[0];
      EXPECT_TRUE(src->IsVisible);
      ASSERT_EQ(src->Children.size(), 1u);
      const ui::TVstRestoreData& item = src->Children[0]->Data;
      EXPECT_EQ(item.ItemID, "/home/u/docs");
      EXPECT_EQ(item.NodeType, "LocalRestore");
      EXPECT_EQ(item.LastBackupTime, 45100.25);
      EXPECT_TRUE(item.IsEncrypted);
      EXPECT_TRUE(item.IsSaveDeleted);
      EXPECT_EQ(item.Password, "5f933566e6a228758725650790720349");
      EXPECT_EQ(item.PasswordHint, "the usual");

      // The expected hint is built with the program's own helper, so this pins the wording and the
      // numbers, not the markup around them.
      EXPECT_EQ(page.Toolbar.RestoreSpeedHint,
                core::MyHtmlHintShowStr::getHintRow("Network Restore Speed: ", "Limit to 3 MB / S"));
    });
  }

  // Declared first and so destroyed last: the folder outlives the environment settings and the
  // core that refer to it.
  TempDir dir_;
  ScopedEnv data_, web_, upnp_;
  std::string des_, src_;
  std::unique_ptr<core::TStowhaven> core_;
  std::mutex mu_;
  Strs requests_;
};

TEST_F(RestoreStepsTest, ARestartBringsBackJobsSourcesItemsResumeRecordsEditionsAndSpeed) {
  StartCore();
  Populate();
  StopCore();
  StartCore();
  CheckRestored();
  // Loading rewrote nothing: another restart reads the same.
  StopCore();
  // A value altered by each round of loading and saving, such as a password encoded once too
  // often, would differ by now even if the first restart looked right.
  StartCore();
  CheckRestored();
}

TEST_F(RestoreStepsTest, StateSavedUnderACommaLocaleLoadsTheSame) {
  // The name is copied into a string because a later setlocale call may overwrite the returned
  // text. The destructor puts the locale back on a skip or a failed ASSERT as well.
  struct Restore {
    std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    ~Restore() { std::setlocale(LC_NUMERIC, saved.c_str()); }
  } restore_locale;
  // On failure setlocale returns null and leaves the locale as it was.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  StartCore();
  Populate();
  StopCore();
  // Switched only after StopCore has saved. A time written as "45100,25" would now be read as
  // 45100 and fail the comparison.
  std::setlocale(LC_NUMERIC, "C");
  StartCore();
  CheckRestored();
}

TEST_F(RestoreStepsTest, OtherLayersReachRestoreThroughTheInstalledHooks) {
  StartCore();
  // Storage and restore put their functions into the same set of hooks, so installing one must not
  // wipe the other's.
  ASSERT_TRUE(network::GetRelayMsgHooks().CloudAddBackup) << "the storage fields stay";
  RestoreDownUserApi::AddNetworkItem(Job("/home/a/old", kNetFrom, "PEER0001"));
  RestoreDownAppApi::RestoreStop("/home/a/old", "PEER0001", kNetFrom);
  RestoreDownUserApi::AddLocalItem(Job("/l", des_, kMyComputer));
  RestoreDownAppApi::RestoreStop("/l", kMyComputer, des_);
  TakeRequests();

  // Peer messages: a storage folder and an item of it.
  network::RelayMsgHooks relay = network::GetRelayMsgHooks();
  // The folder message comes before the item message, since the item is attached to that source.
  relay.RestoreDesAddNetwork(kNetFrom);
  relay.RestoreItemAddNetwork(Item(kNetFrom, "/home/a/pics", "PEER0001"));
  Flush();
  OnPage([&](const ui::TRestorePage& page) {
    EXPECT_EQ(SourceIds(page), Strs{kNetFrom});
    EXPECT_EQ(page.vstRestorePcFilter.Rows.size(), 1u);
  });
  relay.RestoreItemRemoveNetwork(kNetFrom, "/home/a/pics", "PEER0001");
  Flush();
  // Losing its last item hides the source row but does not remove it.
  OnPage([&](const ui::TRestorePage& page) { EXPECT_FALSE(page.vstRestoreShow.Roots()[0]->IsVisible); });

  // The computer comes online: its jobs are shown online and queued.
  network::NetworkPcEvent::PcOnline("PEER0001");
  Flush();
  // Only the job of the computer that came online is requested; the stopped local job "/l" is not.
  EXPECT_EQ(TakeRequests(), Strs{"/home/a/old"});
  OnPage([&](const ui::TRestorePage& page) { EXPECT_TRUE(JobRow(page, "/home/a/old")->Data.IsOnline); });
  // ... and goes offline: its sources go, its jobs stay, shown offline.
  RestoreDownAppApi::RestoreStop("/home/a/old", "PEER0001", kNetFrom);
  // Coming online had set the job restoring again, so it is stopped once more before the computer
  // leaves.
  network::NetworkPcEvent::PcOffline("PEER0001");
  Flush();
  OnPage([&](const ui::TRestorePage& page) {
    EXPECT_TRUE(SourceIds(page).empty());
    EXPECT_FALSE(JobRow(page, "/home/a/old")->Data.IsOnline);
  });

  // The timer's incomplete check: local jobs always, network jobs of online computers.
  core::AutoRestoreApi::CheckIncompleted();
  // The network job is unfinished too, but its computer is offline by now, so it is passed over.
  EXPECT_EQ(TakeRequests(), Strs{"/l"});

  StopCore();
  // The hooks are fetched again because relay is a copy and keeps its functions whatever is
  // uninstalled.
  const network::RelayMsgHooks after = network::GetRelayMsgHooks();
  EXPECT_FALSE(after.RestoreDesAddNetwork);
  EXPECT_FALSE(after.RestoreItemAddNetwork);
  EXPECT_FALSE(network::GetNetworkEventHooks().CheckPcOnlineRestore);
  EXPECT_FALSE(backup::GetLocalRestoreHooks().AddLocalItem);
}

// A local backup, run by the backup engine, becomes a restorable item; removing the backup
// item with its files takes the row, the saved entry, the stored copy and its editions.
TEST_F(RestoreStepsTest, ALocalBackupBecomesARestorableItemAndItsRemovalDeletesTheCopy) {
  StartCore();
  PutFile(src_ + "/a.txt", "one");
  PutFile(src_ + "/sub/b.txt", "two");
  LoginAccount(kAccount, kServer, {src_});
  backup::DesItemUserApi::AddLocalItem(des_);
  core::TBackupConfigInfo config;
  config.SetDeleteInfo(true, 2);
  backup::BackupItemUserApi::AddItem(des_, src_, config);
  ASSERT_TRUE(RunItem(des_, src_));
  // With a.txt gone from the source, the second run moves its stored copy to the recycle folder as
  // "a.txt.d_1". The removal below then has something to delete in both places.
  fs::remove(src_ + "/a.txt");
  ASSERT_TRUE(RunItem(des_, src_));
  const std::string copy = core::MyFilePath::getLocalBackupPath(des_, src_);
  const std::string recycled = core::MyFilePath::getLocalRecyclePath(des_, src_);
  ASSERT_TRUE(fs::exists(copy + "/sub/b.txt"));
  ASSERT_TRUE(fs::exists(recycled + "/a.txt.d_1"));
  Flush();
  OnPage([&](const ui::TRestorePage& page) {
    ASSERT_EQ(SourceIds(page), Strs{des_});
    ASSERT_EQ(page.vstRestoreShow.Roots()[0]->Children.size(), 1u);
    const ui::TVstRestoreData& item = page.vstRestoreShow.Roots()[0]->Children[0]->Data;
    EXPECT_EQ(item.ItemID, src_);
    EXPECT_EQ(item.OwnerID, kMyComputer);
    EXPECT_TRUE(item.IsSaveDeleted);
    EXPECT_FALSE(item.IsFile);
  });
  // Reads the document to be saved, not the page, so an item that is shown but would be lost on
  // exit is noticed.
  pugi::xml_node source = core::MyXmlUtil::getRoot().child("mrdi").child("rsl").first_child();
  EXPECT_EQ(std::string(source.child_value("diid")), des_);
  EXPECT_EQ(std::string(source.child("rsil").first_child().child_value("bp")), src_);

  backup::BackupItemUserApi::RemoveLocalItem(des_, src_, true);
  Flush();
  // The files may still be there when RemoveLocalItem returns, so this polls for up to 400 times
  // 25 ms, or 10 seconds. The checks after it decide the result.
  for (int i = 0; i < 400 && (fs::exists(copy) || fs::exists(recycled)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(recycled));
  EXPECT_TRUE(fs::exists(des_));
  OnPage([&](const ui::TRestorePage& page) {
    EXPECT_TRUE(page.vstRestoreShow.Roots()[0]->Children.empty());
    EXPECT_FALSE(page.vstRestoreShow.Roots()[0]->IsVisible);
  });
  // pugixml answers a missing child with an empty node, so the chain is valid at any depth and is
  // false as soon as one level is absent.
  EXPECT_FALSE(core::MyXmlUtil::getRoot().child("mrdi").child("rsl").first_child().child("rsil").first_child());
}

// The whole way on the program's own queue: a local backup made by the backup engine is
// restored by the restore engine into a new folder, and a restart leaves the finished job.
TEST_F(RestoreStepsTest, ALocalBackupIsRestoredThroughTheProgramsQueue) {
  // With the fixture's recorder in place the job would only be noted, and the wait below would run
  // out.
  SetRestoreDownSender({});
  StartCore();
  PutFile(src_ + "/a.txt", Bytes(1000, 1));
  PutFile(src_ + "/sub/b.txt", Bytes(300000, 2));
  PutFile(src_ + "/empty.txt", "");
  LoginAccount(kAccount, kServer, {src_});
  backup::DesItemUserApi::AddLocalItem(des_);
  backup::BackupItemUserApi::AddItem(des_, src_, core::TBackupConfigInfo{});
  ASSERT_TRUE(RunItem(des_, src_));

  TRestoreDownAddParams job = Job(src_, des_, kMyComputer);
  job.IsDeleted = false;
  // These replace the 3 files and 300 bytes that Job fills in, which do not describe this folder.
  // The row must still end at 100 percent.
  job.FileCount = -1;
  job.FileSize = 0;
  job.SavePath = dir_.Sub("save/src");
  RestoreDownUserApi::AddLocalItem(job);
  // Waits up to 2400 times 25 ms, or one minute, and stops as soon as the job is no longer
  // restoring.
  for (int i = 0; i < 2400 && R::ReadIsRestoring(src_, kMyComputer, des_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_FALSE(R::ReadIsRestoring(src_, kMyComputer, des_)) << "the restore did not end";
  Flush();
  for (const char* rel : {"/a.txt", "/sub/b.txt", "/empty.txt"})
    EXPECT_EQ(ReadFile(job.SavePath + rel), ReadFile(src_ + rel)) << rel;
  // A job that failed or was stopped is also no longer restoring, so completion is checked on its
  // own.
  EXPECT_TRUE(R::ReadIsCompleted(src_, kMyComputer, des_));
  OnPage([&](const ui::TRestorePage& page) {
    const ui::TRestoreDownNode* row = JobRow(page, src_);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->Data.IsCompleted);
    EXPECT_FALSE(row->Data.IsRestoring);
    EXPECT_EQ(row->Data.Percentage, 100);
  });

  // Here the program's own queue is in use, so a job wrongly resumed by the restart would really
  // run again.
  StopCore();
  StartCore();
  Flush();
  EXPECT_FALSE(R::ReadIsRestoring(src_, kMyComputer, des_)) << "a finished job is not resumed";
  OnPage([&](const ui::TRestorePage& page) { EXPECT_TRUE(JobRow(page, src_)->Data.IsCompleted); });
}

}  // namespace
}  // namespace stow::test
