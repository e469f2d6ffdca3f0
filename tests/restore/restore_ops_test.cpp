// The restore job operations: what a job's add, queueing, progress, completion and removal
// change in the model, on the restore page and in the state file, and what reaches the
// restore-job queue and the relay.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/main_thread.h"
#include "core/xml_state.h"
#include "restore/ops/restore_down_ops.h"
#include "restore/state/restore_model.h"
#include "restore/restore_ops_fixture.h"
#include "restore/ops/restore_show_ops.h"
#include "restore/state/restore_versions.h"
#include "storage/cloud_file_handler.h"
#include "faces/restore_faces.h"

namespace stow::test {
namespace {

using namespace restore;
namespace R = RestoreDownInfoReadUtil;
using Strs = std::vector<std::string>;

// A local source is a plain folder, while the network one puts the computer's id and a colon
// before it.
const std::string kDes = "/media/disk";
const std::string kNetFrom = "PEER0001:/store";

// The faces and XML changes that queueing a job queues.
const Strs kSelectFaces = {"TRestoreDownSetIsRestoringFace", "TRestoreDownSetStautsFace",
                            "TRestoreDownSetIsCompletedFace", "TRestoreDownSetIsDesBusyFace",
                            "TRestoreDownErrorClearFace"};
// Of the marks that queueing resets, completion is the one that also goes to the state file.
const Strs kSelectXml = {"TRestoreDownSetIsCompletedXml"};

// Appends the further lists in the order given, so a test can compare the whole sequence of queued
// changes, order included.
template <class... T>
Strs Cat(const Strs& a, const T&... rest) {
  Strs out = a;
  (out.insert(out.end(), rest.begin(), rest.end()), ...);
  return out;
}

// Finds a saved job by its path alone. A missing section or job yields an empty node, which
// pugixml treats as false and whose child values are empty strings, so callers can test the result
// directly.
pugi::xml_node JobEntry(const std::string& path) {
  for (pugi::xml_node c : core::MyXmlUtil::getRoot().child("mrdi").child("rdl").children()) {
    if (std::string(c.child_value("rp")) == path) return c;
  }
  return {};
}

// Joins the files directly in the folder, in whatever order the iterator gives them, which is
// enough for searching. The iterator throws if the folder is missing; the fixture creates it.
std::string ReadLogs(const std::string& folder) {
  std::string all;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(e.path());
    std::stringstream ss;
    ss << in.rdbuf();
    all += ss.str();
  }
  return all;
}

// ---- adding and queueing ----

TEST_F(RestoreOpsTest, AddingALocalJobWritesModelPageAndFileThenQueuesIt) {
  TRestoreDownAddParams p = Job("/home/u/docs", kDes);
  p.IsEncrypt = true;
  p.Password = "s3cret-pass";
  RestoreDownUserApi::AddLocalItem(p);

  // The model is already changed here, before either queue has run. Page and file follow when
  // RunAll applies the queued changes.
  EXPECT_TRUE(R::ReadIsLocal(p.RestorePath, kMyComputer, kDes));
  EXPECT_TRUE(R::ReadIsRestoring(p.RestorePath, kMyComputer, kDes));
  EXPECT_EQ(R::ReadPassword(p.RestorePath, kMyComputer, kDes), "s3cret-pass");
  EXPECT_EQ(FaceNames(), Cat(Strs{"TRestoreDownAddLocalFace"}, kSelectFaces));
  EXPECT_EQ(XmlNames(), Cat(Strs{"TRestoreDownAddLocalXml"}, kSelectXml));
  EXPECT_EQ(Requests(), Strs{"local /home/u/docs My Computer /media/disk"});

  // The name checks above took the first add's changes out of the queues without running them.
  // Adding the same job again gives RunAll something to apply.
  RestoreDownUserApi::AddLocalItem(p);
  RunAll();
  const ui::TVstRestoreDownData& d = Row(p.RestorePath)->Data;
  EXPECT_EQ(d.NodeType, "Local");
  EXPECT_EQ(d.RestoreFromName, kDes);
  EXPECT_EQ(d.OwnerPcName, kMyComputer);
  EXPECT_EQ(d.NodeStatus, "Waiting");
  EXPECT_TRUE(d.IsRestoring);
  EXPECT_TRUE(d.IsEncrypt);
  EXPECT_EQ(d.CompletedSize, 0);
  pugi::xml_node entry = JobEntry(p.RestorePath);
  EXPECT_EQ(std::string(entry.child_value("rdt")), "l");
  // "l" marks a local job in the file and "n" a network one. Flags are saved as "0" for false and
  // "-1" for true, as the completion test below shows.
  EXPECT_EQ(std::string(entry.child_value("ic")), "0");
  EXPECT_EQ(std::string(entry.child_value("OwnerName")), kMyComputer);
  EXPECT_NE(std::string(entry.child_value("pd")), "") << "kept, enciphered";
  // The password must not appear in readable form in the job's entry or in any log file.
  EXPECT_EQ(std::string(entry.child_value("pd")).find("s3cret"), std::string::npos);
  EXPECT_EQ(ReadLogs(dir_.Sub("data/Log")).find("s3cret"), std::string::npos);
}

TEST_F(RestoreOpsTest, AddingANetworkJobShowsItOnlineUnderTheComputersName) {
  // The peer model supplies both the online mark and the name "Anna's PC". The job itself only
  // carries "Anna" as owner name, so the text shown for the source can't have come from there.
  AddPeer("PEER0001", "Anna's PC", true);
  RestoreDownUserApi::AddNetworkItem(Job("/x", kNetFrom, "PEER0001"));
  EXPECT_EQ(Requests(), Strs{"network /x PEER0001 PEER0001:/store"});
  EXPECT_FALSE(R::ReadIsLocal("/x", "PEER0001", kNetFrom));
  RunAll();
  const ui::TVstRestoreDownData& d = Row("/x")->Data;
  EXPECT_EQ(d.NodeType, "Network");
  EXPECT_TRUE(d.IsOnline);
  EXPECT_EQ(d.RestoreFromName, "Anna's PC ( /store )");
  EXPECT_EQ(std::string(JobEntry("/x").child_value("rdt")), "n");
}

TEST_F(RestoreOpsTest, QueueingAJobThatIsQueuedOrRunningDoesNothingAtAll) {
  RestoreDownUserApi::AddLocalItem(Job("/a", kDes));
  // Drop leaves the job's IsRestoring flag in the model, and that flag is what turns away both
  // calls below, whichever kind they ask for. RestoreStop clears it later.
  Drop();
  RestoreDownUserApi::RestoreSelectLocalItem("/a", kMyComputer, kDes);
  RestoreDownUserApi::RestoreSelectNetworkItem("/a", kMyComputer, kDes);
  EXPECT_TRUE(FaceNames().empty());
  EXPECT_TRUE(XmlNames().empty());
  EXPECT_TRUE(Requests().empty());

  // Once the worker released it, it can be queued again; the kind follows the call.
  RestoreDownAppApi::RestoreStop("/a", kMyComputer, kDes);
  RestoreDownUserApi::RestoreSelectNetworkItem("/a", kMyComputer, kDes);
  EXPECT_EQ(Requests(), Strs{"network /a My Computer /media/disk"});
}

// A plain select would be turned away while the job is running. Adding over an existing key resets
// its flags first, so the select that follows gets through: two requests, but still one job, now
// with the new size.
TEST_F(RestoreOpsTest, AddingAJobAgainQueuesItAgainWhileTheFirstRequestRuns) {
  RestoreDownUserApi::AddLocalItem(Job("/a", kDes));
  RestoreDownAppApi::SetStartRestore("/a", kMyComputer, kDes);
  TRestoreDownAddParams again = Job("/a", kDes);
  again.FileSize = 999;
  RestoreDownUserApi::AddLocalItem(again);
  EXPECT_EQ(Requests().size(), 2u);
  ASSERT_EQ(MyRestoreDownInfo->RestoreDownList->size(), 1u);
  EXPECT_EQ((*MyRestoreDownInfo->RestoreDownList)[0]->FileSize, 999);
}

// The guard against queueing twice asks whether the job is restoring, and an absent job answers
// no, so the request goes out.
TEST_F(RestoreOpsTest, AnUnknownJobIsStillHandedToTheQueueButChangesNothing) {
  RestoreDownUserApi::RestoreSelectLocalItem("/nope", kMyComputer, kDes);
  EXPECT_EQ(Requests(), Strs{"local /nope My Computer /media/disk"});
  EXPECT_FALSE(R::ReadIsEnable("/nope", kMyComputer, kDes));
  // The queued changes do run here. They must find no job and leave without creating a row or an
  // entry.
  RunAll();
  EXPECT_TRUE(ui::RestorePage().vstRestoreDown.Roots().empty());
  EXPECT_FALSE(core::MyXmlUtil::getRoot().child("mrdi").child("rdl").first_child());
}

TEST_F(RestoreOpsTest, QueueingClearsCompletionBusyLostConnectionAndErrorRows) {
  RestoreDownUserApi::AddLocalItem(Job("/a", kDes));
  RestoreDownAppApi::SetIsDesBusy("/a", kMyComputer, kDes, true);
  RestoreDownAppApi::SetIsLostConn("/a", kMyComputer, kDes, true);
  TRestoreDownErrorAddParams e;
  e.RestorePath = "/a";
  e.OwnerPcID = kMyComputer;
  e.RestoreFrom = kDes;
  e.FilePath = "/a/f.txt";
  // 40 of 100 bytes gives the 40 percent expected on the error row below.
  e.FileSize = 100;
  e.CompletedSize = 40;
  // The same parameters go to four calls. Each adds a child row below the job with its own status
  // text, in the order of the calls.
  RestoreDownErrorApi::ReadFileError(e);
  RestoreDownErrorApi::WriteFileError(e);
  RestoreDownErrorApi::ReceiveFileError(e);
  RestoreDownErrorApi::LostConnectFileError(e);
  RestoreDownAppApi::RestoreCompleted("/a", kMyComputer, kDes);
  // Needed so that the select further down is not turned away as a job still running.
  RestoreDownAppApi::RestoreStop("/a", kMyComputer, kDes);
  RunAll();
  // This pointer is used again after the second RunAll, which works because queueing changes the
  // existing row instead of building a new one.
  ui::TRestoreDownNode* row = Row("/a");
  ASSERT_EQ(row->Children.size(), 4u);
  Strs texts;
  for (const auto& c : row->Children) texts.push_back(c->Data.NodeStatus);
  EXPECT_EQ(texts, (Strs{"Read File Error", "Write File Error", "Receive File Error", "Lost Connect File Error"}));
  EXPECT_EQ(row->Children[0]->Data.Percentage, 40);
  EXPECT_TRUE(row->Data.IsCompleted);
  EXPECT_TRUE(R::ReadDesBusyList().size() == 0) << "local jobs are never listed busy";

  RestoreDownUserApi::RestoreSelectLocalItem("/a", kMyComputer, kDes);
  RunAll();
  // TRestoreDownErrorClearFace, one of the faces that queueing adds, removes the four error rows.
  EXPECT_TRUE(row->Children.empty());
  EXPECT_FALSE(row->Data.IsCompleted);
  EXPECT_FALSE(row->Data.IsDesBusy);
  EXPECT_EQ(std::string(JobEntry("/a").child_value("ic")), "0");
  auto& job = *(*MyRestoreDownInfo->RestoreDownList)[0];
  EXPECT_FALSE(job.IsCompleted);
  EXPECT_FALSE(job.IsDesBusy);
  EXPECT_FALSE(job.IsLostConn);
}

// ---- a job's run ----

TEST_F(RestoreOpsTest, ACompletedJobIsSavedCompletedAndNotResumedByTheChecks) {
  // The calls come in the order of a real run: analyze, start, complete, stop. All changes stay
  // queued until RunAll, so the page shows the final state.
  RestoreDownUserApi::AddLocalItem(Job("/a", kDes));
  RestoreDownAppApi::SetAnalyzeRestore("/a", kMyComputer, kDes);
  RestoreDownAppApi::SetStartRestore("/a", kMyComputer, kDes);
  RestoreDownAppApi::RestoreCompleted("/a", kMyComputer, kDes);
  RestoreDownAppApi::RestoreStop("/a", kMyComputer, kDes);
  RunAll();
  EXPECT_EQ(std::string(JobEntry("/a").child_value("ic")), "-1");
  // Analyzing raises the first popup and completing the second; the start in between raises none.
  EXPECT_EQ(popups_, (Strs{"restoring /a from /media/disk folder", "completed /a from /media/disk folder"}));
  EXPECT_EQ(Row("/a")->Data.NodeStatus, "");
  EXPECT_FALSE(Row("/a")->Data.IsRestoring);

  requests_.clear();
  // No progress was reported, so 0 of 300 bytes are done. What keeps the job out of both checks is
  // the completed flag, not its sizes.
  RestoreDownAppApi::CheckLocalRestoreOnline();
  RestoreDownAppApi::ContinusRestore();
  EXPECT_TRUE(Requests().empty());
}

// A network source is shown by its computer's name, which is found even while that computer is
// offline. A local one is shown as the whole folder: cutting "/media/a:b" at the colon, as for a
// network source, would lose the end of the path.
TEST_F(RestoreOpsTest, PopupsNameTheComputerOrTheFolderTheJobRestoresFrom) {
  AddPeer("PEER0001", "Anna's PC", false);
  RestoreDownUserApi::AddNetworkItem(Job("/n", kNetFrom, "PEER0001"));
  // A local job saved by the backup log under this computer's own id still names its whole
  // folder, ":" and all, as a job of the restore page's does.
  RestoreDownUserApi::AddLocalItem(Job("/l", "/media/a:b", kMyPcID));
  RestoreDownUserApi::AddLocalItem(Job("/m", "/media/c:d"));
  popups_.clear();
  RestoreDownAppApi::SetAnalyzeRestore("/n", "PEER0001", kNetFrom);
  RestoreDownAppApi::RestoreCompleted("/l", kMyPcID, "/media/a:b");
  RestoreDownAppApi::RestoreCompleted("/m", kMyComputer, "/media/c:d");
  EXPECT_EQ(popups_, (Strs{"restoring /n from Anna's PC folder", "completed /l from /media/a:b folder",
                           "completed /m from /media/c:d folder"}));
}

TEST_F(RestoreOpsTest, ProgressReachesModelPageAndFile) {
  RestoreDownUserApi::AddLocalItem(Job("/a", kDes));
  RunAll();
  // The three numbers are file count 7, size 700 and completed size 100. Adding 250 gives 350,
  // which is half of 700, hence the 50 percent below.
  RestoreDownAppApi::SetSpaceInfo({"/a", kMyComputer, kDes, 7, 700, 100});
  RestoreDownAppApi::AddCompletedSpace("/a", kMyComputer, kDes, 250);
  // 2^32 + 5 is 4,294,967,301. Cut to 32 bits it would arrive as 5.
  RestoreDownAppApi::SetSpeed("/a", kMyComputer, kDes, (int64_t{1} << 32) + 5);
  RestoreDownAppApi::SetScaningCount("/a", kMyComputer, kDes, 42);
  RunAll();
  const ui::TVstRestoreDownData& d = Row("/a")->Data;
  EXPECT_EQ(d.CompletedSize, 350);
  EXPECT_EQ(d.Percentage, 50);
  EXPECT_EQ(d.Speed, (int64_t{1} << 32) + 5) << "speeds are 64-bit";
  EXPECT_EQ(d.AnalyzeCount, 42);
  EXPECT_EQ((*MyRestoreDownInfo->RestoreDownList)[0]->CompletedSize, 350);
  EXPECT_EQ(std::string(JobEntry("/a").child_value("cs")), "350");
  EXPECT_EQ(std::string(JobEntry("/a").child_value("fc")), "7");
}

TEST_F(RestoreOpsTest, ScreenOnlyMarksChangeNeitherModelNorFile) {
  RestoreDownUserApi::AddLocalItem(Job("/a", kDes));
  // Applies the changes of the add first, so the XML queue checked below can hold only what the
  // marks themselves queue.
  RunAll();
  RestoreDownAppApi::SetIsExist("/a", kMyComputer, kDes, false);
  RestoreDownAppApi::SetIsWrite("/a", kMyComputer, kDes, false);
  RestoreDownAppApi::SetIsLackSpace("/a", kMyComputer, kDes, true);
  RestoreDownAppApi::SetIsConnected("/a", kMyComputer, kDes, false);
  // This mark is also kept in the model, as the last check shows, but like the others it queues
  // nothing for the file.
  RestoreDownAppApi::SetIsLostConn("/a", kMyComputer, kDes, true);
  EXPECT_TRUE(XmlNames().empty());
  RunFaces();
  const ui::TVstRestoreDownData& d = Row("/a")->Data;
  EXPECT_FALSE(d.IsRestoreExist);
  EXPECT_FALSE(d.IsWrite);
  EXPECT_TRUE(d.IsLackSpace);
  EXPECT_FALSE(d.IsConnected);
  EXPECT_TRUE((*MyRestoreDownInfo->RestoreDownList)[0]->IsLostConn);
}

TEST_F(RestoreOpsTest, RemovingAJobTakesItFromModelPageAndFile) {
  RestoreDownUserApi::AddLocalItem(Job("/a", kDes));
  RunAll();
  RestoreDownUserApi::RemoveItem("/a", kMyComputer, kDes);
  EXPECT_FALSE(R::ReadIsEnable("/a", kMyComputer, kDes));
  // Taking the names discards the removal of "/a" from page and file. That is why "/b" is added
  // and removed next: its changes are run, and row and entry must both be gone.
  EXPECT_EQ(FaceNames(), Strs{"TRestoreDownRemoveFace"});
  EXPECT_EQ(XmlNames(), Strs{"TRestoreDownRemoveXml"});
  RestoreDownUserApi::AddLocalItem(Job("/b", kDes));
  RestoreDownUserApi::RemoveItem("/b", kMyComputer, kDes);
  RunAll();
  EXPECT_EQ(Row("/b"), nullptr);
  EXPECT_FALSE(JobEntry("/b"));
}

// ---- resuming ----

TEST_F(RestoreOpsTest, ContinueRestoreQueuesLocalJobsAndNetworkJobsOfOnlineComputersOnly) {
  AddPeer("PEER0001", "Anna", true);
  AddPeer("PEER0002", "Ben", false);
  RestoreDownUserApi::AddLocalItem(Job("/l", kDes));
  RestoreDownUserApi::AddNetworkItem(Job("/on", "PEER0001:/s", "PEER0001"));
  RestoreDownUserApi::AddNetworkItem(Job("/off", "PEER0002:/s", "PEER0002"));
  // Adding a job also marks it as restoring, and a resume skips such jobs. Stopping them makes
  // them eligible again, "/off" included, so that it is left out below purely because its computer
  // is offline.
  for (const char* path : {"/l", "/on"}) {
    const std::string from = std::string(path) == "/l" ? kDes : "PEER0001:/s";
    RestoreDownAppApi::RestoreStop(path, std::string(path) == "/l" ? kMyComputer : "PEER0001", from);
  }
  RestoreDownAppApi::RestoreStop("/off", "PEER0002", "PEER0002:/s");
  requests_.clear();

  RestoreDownAppApi::ContinusRestore();
  EXPECT_EQ(Requests(), (Strs{"local /l My Computer /media/disk", "network /on PEER0001 PEER0001:/s"}));
  // The skipped job must not be marked as restoring, or the later check for its computer would
  // pass over it.
  EXPECT_FALSE(R::ReadIsRestoring("/off", "PEER0002", "PEER0002:/s"));

  // The computer comes online: its jobs, and only its jobs, are queued.
  requests_.clear();
  // The peer model still has this computer as offline, so the check goes by the id it is given.
  // The other computer's job is not queued.
  RestoreDownAppApi::CheckPcOnlineRestore("PEER0002");
  EXPECT_EQ(Requests(), Strs{"network /off PEER0002 PEER0002:/s"});
}

// No computer was added to the peer model here, so the marks are matched by the id the job
// carries. The local row stays online throughout.
TEST_F(RestoreOpsTest, ComputersGoingOnlineAndOfflineMarkOnlyTheirNetworkJobs) {
  RestoreDownUserApi::AddNetworkItem(Job("/n", kNetFrom, "PEER0001"));
  RestoreDownUserApi::AddLocalItem(Job("/l", kDes));
  RestoreDownAppApi::SetPcOnline("PEER0001", false);
  RunAll();
  EXPECT_FALSE(Row("/n")->Data.IsOnline);
  EXPECT_TRUE(Row("/l")->Data.IsOnline);
  RestoreDownAppApi::SetPcOnline("PEER0001", true);
  RunAll();
  EXPECT_TRUE(Row("/n")->Data.IsOnline);
}

TEST_F(RestoreOpsTest, ResumeRecordsKeepTheFirstSizeAndGoAway) {
  RestoreDownUserApi::AddLocalItem(Job("/a", kDes));
  RestoreDownContinusApi::AddItem({"/a", kMyComputer, kDes, "/a/f", 100, 40, 45000.5});
  // The same file with a new size, progress and time. Both the model and the file ignore it, so
  // three calls leave two records and the first keeps its size of 100.
  RestoreDownContinusApi::AddItem({"/a", kMyComputer, kDes, "/a/f", 200, 80, 45001.5});
  RestoreDownContinusApi::AddItem({"/a", kMyComputer, kDes, "/a/g", 300, 0, 45002.5});
  RunXml();
  auto list = R::ReadContinuesList("/a", kMyComputer, kDes);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->FileSize, 100);
  // The state file is written by separate change objects, so its duplicate rule is checked on its
  // own: two records below "sdcl", as in the model.
  EXPECT_EQ(std::distance(JobEntry("/a").child("sdcl").begin(), JobEntry("/a").child("sdcl").end()), 2);
  RestoreDownContinusApi::RemoveItem("/a", kMyComputer, kDes, "/a/f");
  RunXml();
  EXPECT_EQ(R::ReadContinuesList("/a", kMyComputer, kDes).size(), 1u);
  EXPECT_EQ(std::string(JobEntry("/a").child("sdcl").first_child().child_value("fp")), "/a/g");
}

// ---- toolbar and back-connection ----

TEST_F(RestoreOpsTest, TheWorkerSwitchesTheToolbar) {
  // Each call queues one face. Their names are compared without running them, so the page itself
  // isn't touched.
  RestoreDownAppApi::StartRestore();
  RestoreDownAppApi::PauseRestore();
  RestoreDownAppApi::StopRestore();
  EXPECT_EQ(FaceNames(), (Strs{"TRestoreDownStartFace", "TRestoreDownPauseFace", "TRestoreDownStopFace"}));
}

TEST_F(RestoreOpsTest, BackConnectionAsksTheStorageComputerWithThisComputersId) {
  EXPECT_TRUE(RestoreDownBackConnEvent::AddDown("PEER0001"));
  ASSERT_EQ(sent_.size(), 1u);
  // rfind with position 0 looks at the start of the string only, so this checks that the entry
  // begins with the target computer and the message type.
  EXPECT_EQ(sent_[0].rfind("PEER0001 nb_rbc ", 0), 0u) << sent_[0];
  EXPECT_NE(sent_[0].find(kMyPcID), std::string::npos) << sent_[0];
  // Without a linked relay client the request is dropped.
  SetRestoreDownSender({});
  EXPECT_FALSE(RestoreDownBackConnEvent::AddDown("PEER0001")) << "the caller must not wait for an answer";
  EXPECT_EQ(sent_.size(), 1u);
}

// ---- restore sources and items ----

namespace fs = std::filesystem;

// Fills in an item of size 10. The version is left unset, and the tests that compare copies set it
// themselves. The password is just a fixed text for the check of the saved entry.
TRestoreAddParams Item(const std::string& des, const std::string& path, const std::string& owner) {
  TRestoreAddParams p;
  p.DesItemID = des;
  p.BackupPath = path;
  p.OwnerID = owner;
  p.OwnerName = owner == "My Computer" ? "My Computer" : "Anna";
  p.ItemSize = 10;
  p.Password = "5f933566e6a228758725650790720349";
  return p;
}

// The list of restore sources in the state document, a sibling of the job list that JobEntry
// searches.
pugi::xml_node Sources() { return core::MyXmlUtil::getRoot().child("mrdi").child("rsl"); }

TEST_F(RestoreOpsTest, LocalSourcesAndItemsAreSavedNetworkOnesOnlyShown) {
  AddPeer("PEER0001", "Anna's PC", true);
  RestoreDesAppApi::AddLocalItem(kDes);
  RestoreItemAppApi::AddLocalItem(Item(kDes, "/home/u", kMyComputer));
  EXPECT_EQ(FaceNames(), (Strs{"TRestoreDesAddLocalFace", "TRestoreItemAddLocalFace"}));
  EXPECT_EQ(XmlNames(), (Strs{"TRestoreShowAddXml", "TRestoreShowItemAddXml"}));

  RestoreDesAppApi::AddNetworkItem(kNetFrom);
  RestoreItemAppApi::AddNetworkItem(Item(kNetFrom, "/home/a", "PEER0001"));
  RestoreItemAppApi::RemoveNetworkItem(kNetFrom, "/home/a", "PEER0001");
  RestoreDesAppApi::RemoveNetworkItem(kNetFrom);
  RestoreDesAppApi::SetPcOffline("PEER0001");
  // Adding a network item queues a second face, which adds its owner to the computer filter. The
  // local item above queued no such face.
  EXPECT_EQ(FaceNames(), (Strs{"TRestoreDesAddNetworkFace", "TRestoreItemAddNetworkFace", "TFrmRestorePcFilterAdd",
                               "TRestoreItemRemoveFace", "TNetworkRestoreDesRemoveFace", "TRestoreDesFaceOffline"}));
  EXPECT_TRUE(XmlNames().empty());

  // The name checks have emptied the queues, so both sources and both items are added once more
  // for RunAll to apply.
  RestoreDesAppApi::AddLocalItem(kDes);
  RestoreItemAppApi::AddLocalItem(Item(kDes, "/home/u", kMyComputer));
  RestoreDesAppApi::AddNetworkItem(kNetFrom);
  RestoreItemAppApi::AddNetworkItem(Item(kNetFrom, "/home/a", "PEER0001"));
  RunAll();
  const auto& roots = ui::RestorePage().vstRestoreShow.Roots();
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[1]->Data.ShowName, "Anna's PC ( /store )");
  // The filter shows the owner name given with the item, "Anna", while the source's row above uses
  // the peer model's "Anna's PC".
  EXPECT_EQ(ui::RestorePage().vstRestorePcFilter.Rows[0].Data.PcName, "Anna");
  EXPECT_EQ(std::distance(Sources().begin(), Sources().end()), 1) << "one entry however often it is added";
  EXPECT_EQ(std::string(Sources().first_child().child("rsil").first_child().child_value("pd")), Item("", "", "").Password);

  RestoreDesAppApi::RemoveLocalItem(kDes);
  // Despite its name, this face also removes local sources. What differs is the XML change, which
  // is queued for local ones alone.
  EXPECT_EQ(FaceNames(), Strs{"TNetworkRestoreDesRemoveFace"});
  EXPECT_EQ(XmlNames(), Strs{"TRestoreShowRemoveXml"});
}

// The editions chosen below a deleted folder go with its job, and are filed before the job
// is queued: a run that began first would restore edition 1 of each file.
TEST_F(RestoreOpsTest, ADeletedFoldersChosenEditionsAreFiledBeforeItsJobIsQueued) {
  // Runs the same check for a local and a network source, since each goes through its own add
  // function.
  AddPeer("PEER0001", "Anna", true);
  for (const std::string& from : {kDes, kNetFrom}) {
    SCOPED_TRACE(from);
    Strs filed;
    RestoreDownSender sender;
    // Reads the edition hash at the very moment the request is handed over. If the editions were
    // filed afterwards, the list would come out empty. It writes to a variable of this loop round,
    // so no job may be queued through this sender once the round has ended.
    sender.AddRestorePath = [&](std::unique_ptr<TRestorePathInfo> r) {
      auto hash = RestoreDownInfoReadUtil::ReadFileEditionHash(r->RestorePath, r->OwnerID, r->RestoreFrom);
      for (const auto& [path, edition] : *hash) filed.push_back(path + " " + std::to_string(edition->EditionNum));
    };
    SetRestoreDownSender(sender);
    TRestoreDownAddParams job = Job("/home/u/old", from);
    job.IsDeleted = true;
    job.FileEditions = {{"/home/u/old/x.txt", 3}, {"/home/u/old/sub/y.txt", 2}};
    if (from == kDes)
      RestoreDownUserApi::AddLocalItem(job);
    else
      RestoreDownUserApi::AddNetworkItem(job);
    // The hash gives no fixed order, so the entries are sorted before comparing; "sub/y.txt" then
    // comes before "x.txt".
    std::sort(filed.begin(), filed.end());
    EXPECT_EQ(filed, (Strs{"/home/u/old/sub/y.txt 2", "/home/u/old/x.txt 3"}));
  }
}

// A network restore takes the newest copy in reach, also for a path inside the item; where
// only an older copy than one seen before is in reach, it says so, before it starts and
// where it asks about replacing files.
TEST_F(RestoreOpsTest, ANetworkRestoreTakesTheNewestCopyInReachOrSaysItsCopyIsOlder) {
  AddPeer("SRVA0001", "A", true);
  AddPeer("SRVB0001", "B", true);
  // The known versions are global and not reset by the fixture, so this test clears them at its
  // start and at its end.
  RestoreVersionUtil::ClearForTest();
  core::HeadlessDispatcher dispatcher;
  core::SetDispatcher(&dispatcher);
  const std::string a = "SRVA0001:/store", b = "SRVB0001:/store";
  // Makes a source offer the item "/home/a" in the given version. Announcing again replaces the
  // version known for that source.
  auto announce = [](const std::string& from, int64_t version) {
    TRestoreAddParams p = Item(from, "/home/a", "PEER0001");
    p.ItemVersion = version;
    RestoreItemAppApi::AddNetworkItem(p);
  };
  // Takes the messages shown since the last call, so each check sees just what its own step
  // caused.
  auto told = [&] {
    Strs out;
    for (const auto& shown : dispatcher.TakeShown()) out.push_back(shown.text);
    return out;
  };
  announce(a, 100);
  announce(b, 200);
  // A is asked for, but B holds version 200 against A's 100. The function returns the source it
  // really used, and "/home/a/docs" is covered because it lies inside the item "/home/a".
  EXPECT_EQ(RestoreDownUserApi::AddNetworkItem(Job("/home/a/docs", a, "PEER0001")), b);
  EXPECT_EQ(Requests(), Strs{"network /home/a/docs PEER0001 " + b});
  EXPECT_EQ(told(), Strs{});
  // "/home/ab" begins with the same letters as "/home/a" but doesn't lie below it, so the versions
  // of that item must not redirect this job.
  EXPECT_EQ(RestoreDownUserApi::AddNetworkItem(Job("/home/ab", a, "PEER0001")), a) << "another item";
  TRestoreDownAddParams editions = Job("/home/a/old", a, "PEER0001");
  editions.IsDeleted = true;
  EXPECT_EQ(RestoreDownUserApi::AddNetworkItem(editions), a) << "deleted editions are numbered as the browsed source keeps them";

  // B is away: A holds all that is in reach, and the person is told it is older.
  RestoreDesAppApi::SetPcOffline("SRVB0001");
  // B's version 200 is remembered although B is offline. A's 100 is the best in reach, so the job
  // stays on A and one message names B as holder of the newer copy.
  EXPECT_EQ(RestoreDownUserApi::AddNetworkItem(Job("/home/a", a, "PEER0001")), a);
  const Strs shown = told();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("older"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("B ( /store )"), std::string::npos) << shown[0];
  EXPECT_NE(RestoreVersionUtil::ReadOlderNote(a, "PEER0001", "/home/a/x.txt"), "") << "what the question says";

  // The cases build on each other, so their order matters. B returns with 200 and wins over 100.
  // Then A has 200 as well, and a tie stays with the source asked for. Next B withdraws its item,
  // which forgets its version, unlike going offline, so A's 100 is no longer called older. Last, A
  // announces 0, which means unknown, so not even B's 300 moves the job.
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string from_a;  // the source a restore from A takes
    bool note;
  } cases[] = {
      {"B back with its copy", [&] { announce(b, 200); }, b, false},
      {"A got B's copy", [&] { announce(a, 200); }, a, false},
      {"B withdrew the item, A older again", [&] { announce(a, 100); RestoreItemAppApi::RemoveNetworkItem(b, "/home/a", "PEER0001"); }, a, false},
      {"A's version unknown: nothing to compare", [&] { announce(b, 300); announce(a, 0); }, a, false},
  };
  for (const Case& c : cases) {
    c.change();
    EXPECT_EQ(RestoreDownUserApi::AddNetworkItem(Job("/home/a", a, "PEER0001")), c.from_a) << c.what;
    EXPECT_EQ(told().size(), c.note ? 1u : 0u) << c.what;
  }
  // The dispatcher is a local variable, so the global pointer to it is cleared before it goes out
  // of scope.
  core::SetDispatcher(nullptr);
  RestoreVersionUtil::ClearForTest();
}

// The copy lies at the destination plus "/_Driver" plus the item's path, the deleted editions at
// the same place below "/Recycled". A slash at the end of the destination is not doubled. A
// destination or path that isn't absolute, or a path with an empty, "." or ".." part, is refused
// by leaving both results empty.
TEST(LocalItemCopyPaths, StayBeneathTheDestinationOrAreRefused) {
  struct Case {
    const char* des;
    const char* path;
    const char* copy;
    const char* recycle;
  };
  const Case cases[] = {
      {"/d", "/home/a", "/d/_Driver/home/a", "/d/Recycled/_Driver/home/a"},
      {"/d/", "/home/a/f.txt", "/d/_Driver/home/a/f.txt", "/d/Recycled/_Driver/home/a/f.txt"},
      {"/d", "/a\\..\\b", "/d/_Driver/a\\..\\b", "/d/Recycled/_Driver/a\\..\\b"},  // one name
      {"/d", "/", "/d/_Driver", "/d/Recycled/_Driver"},
      {"/d", "/home/../../etc", "", ""},
      {"/d", "/home/./a", "", ""},
      {"/d", "/home//a", "", ""},
      {"/d", "Recycled", "", ""},  // relative: would name the recycled area itself
      {"/d", "", "", ""},
      {"", "/home/a", "", ""},
      {"d", "/home/a", "", ""},
  };
  for (const Case& c : cases) {
    TLocalItemCopyPaths p = getLocalItemCopyPaths(c.des, c.path);
    EXPECT_EQ(p.BackupPath, c.copy) << c.des << " " << c.path;
    EXPECT_EQ(p.RecyclePath, c.recycle) << c.des << " " << c.path;
  }
}

// The two links sit at different depths: for the copy it is "_Driver" itself, for the recycled
// area the "home" folder one level further down. Both results must be empty, so looking at the
// first or the last part of the path alone would not be enough.
TEST(LocalItemCopyPaths, RefuseAPathThroughALink) {
  TempDir dir;
  const std::string des = dir.Sub("des"), outside = dir.Sub("outside");
  fs::create_directories(des);
  fs::create_directories(outside + "/home/a");
  fs::create_directory_symlink(outside, des + "/_Driver");
  fs::create_directories(des + "/Recycled/_Driver");
  fs::create_directory_symlink(outside + "/home", des + "/Recycled/_Driver/home");
  TLocalItemCopyPaths p = getLocalItemCopyPaths(des, "/home/a");
  EXPECT_EQ(p.BackupPath, "");
  EXPECT_EQ(p.RecyclePath, "");
}

// The stored copy and its deleted editions go on the storage side's remover; a crafted
// path deletes nothing, and a link inside the copy is removed, never followed.
class LocalItemRemovalTest : public RestoreOpsTest {
 protected:
  void SetUp() override {
    RestoreOpsTest::SetUp();
    des_ = dir_.Sub("des");
    outside_ = dir_.Sub("outside");
    PutFile(outside_ + "/sentinel", "keep");
    PutFile(outside_ + "/sub/kept.txt", "keep");
    // Files are removed through this global handler, so the tests here need one.
    storage::MyCloudFileHandler = new storage::TMyCloudFileHandler;
  }
  // The handler goes first: its destructor waits for a remover still at work, which must not run
  // on while the base class takes down the rest. A test may already have deleted it and set the
  // pointer to null, which delete accepts.
  void TearDown() override {
    delete storage::MyCloudFileHandler;
    storage::MyCloudFileHandler = nullptr;
    RestoreOpsTest::TearDown();
  }
  // Waits, a bounded time, until |path| is gone.
  static bool Gone(const std::string& path) {
    // At most 800 waits of 10 ms, about 8 seconds. symlink_status looks at a link itself, so a
    // link whose target is missing still counts as present.
    for (int i = 0; i < 800 && fs::exists(fs::symlink_status(path)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !fs::exists(fs::symlink_status(path));
  }
  std::string des_, outside_;
};

TEST_F(LocalItemRemovalTest, RemovesCopyAndEditionsButNothingOutside) {
  const std::string copy = des_ + "/_Driver/home/u/docs";
  const std::string recycle = des_ + "/Recycled/_Driver/home/u/docs";
  PutFile(copy + "/a.txt", "a");
  PutFile(copy + "/deep/b.txt", "b");
  PutFile(recycle + "/a.txt.d_1", "old");
  // The sibling's name begins with "docs", so removal by text prefix would take it as well.
  PutFile(des_ + "/_Driver/home/u/docs2/c.txt", "sibling");
  // One link to a folder and one to a file, both pointing outside. Removing the copy has to delete
  // the links and leave their targets, whose contents are read back below.
  fs::create_directory_symlink(outside_ + "/sub", copy + "/link");
  fs::create_symlink(outside_ + "/sentinel", copy + "/file-link");

  // A crafted item first: refused before anything is queued.
  RestoreItemAppApi::RemoveLocalItem(des_, "/home/u/docs/../../../../../outside", kMyComputer);
  // The five ".." steps in the call above would leave docs, u, home, _Driver and des, and so
  // arrive at the real outside folder. This path is refused because it doesn't start with a slash.
  RestoreItemAppApi::RemoveLocalItem(des_, "home", kMyComputer);
  RestoreItemAppApi::RemoveLocalItem(des_, "/home/u/docs", kMyComputer);
  // Removal runs in the background, so the test waits for the paths to vanish before it looks at
  // what must have stayed.
  EXPECT_TRUE(Gone(copy));
  EXPECT_TRUE(Gone(recycle));
  EXPECT_EQ(ReadFile(outside_ + "/sentinel"), "keep");
  EXPECT_EQ(ReadFile(outside_ + "/sub/kept.txt"), "keep");
  EXPECT_TRUE(fs::exists(des_ + "/_Driver/home/u/docs2/c.txt"));
  // All three calls queue a face and an XML change: a refused path keeps its files from being
  // touched, but the item is still taken off the page and out of the state file.
  EXPECT_EQ(FaceNames(), (Strs{"TRestoreItemRemoveFace", "TRestoreItemRemoveFace", "TRestoreItemRemoveFace"}));
  EXPECT_EQ(XmlNames(), (Strs{"TRestoreShowItemRemoveXml", "TRestoreShowItemRemoveXml", "TRestoreShowItemRemoveXml"}));
}

// For a file the stored names may carry further parts, such as "f.txt.e_A1B", and ".d_1" after
// that in the recycled area. "f.txt2" merely begins with the same letters and belongs to another
// item, so it stays.
TEST_F(LocalItemRemovalTest, AFileItemTakesItsStoredFormsOnly) {
  const std::string folder = des_ + "/_Driver/home/u";
  PutFile(folder + "/f.txt.e_A1B", "enc");
  PutFile(folder + "/f.txt2", "other");
  PutFile(des_ + "/Recycled/_Driver/home/u/f.txt.e_A1B.d_1", "old");
  RestoreItemAppApi::RemoveLocalItem(des_, "/home/u/f.txt", kMyComputer);
  EXPECT_TRUE(Gone(folder + "/f.txt.e_A1B"));
  EXPECT_TRUE(Gone(des_ + "/Recycled/_Driver/home/u/f.txt.e_A1B.d_1"));
  EXPECT_TRUE(fs::exists(folder + "/f.txt2"));
}

TEST_F(LocalItemRemovalTest, NothingIsDeletedOnceTheStorageSideStopped) {
  PutFile(des_ + "/_Driver/home/u/a.txt", "a");
  // After StopRun a removal request must leave the files alone. The handler is deleted before the
  // check, so a remover that had started anyway would have finished and its damage would be seen.
  storage::MyCloudFileHandler->StopRun();
  RestoreItemAppApi::RemoveLocalItem(des_, "/home/u", kMyComputer);
  delete storage::MyCloudFileHandler;  // waits for any remover
  storage::MyCloudFileHandler = nullptr;
  EXPECT_TRUE(fs::exists(des_ + "/_Driver/home/u/a.txt"));
  RestoreItemAppApi::RemoveLocalItem(des_, "/home/u", kMyComputer);  // no storage side at all
  EXPECT_TRUE(fs::exists(des_ + "/_Driver/home/u/a.txt"));
}

}  // namespace
}  // namespace stow::test
