// The operations on backup destinations and items, and the progress operations: what each
// facade changes in the model, which faces and XML changes it queues (in order), which
// event it fires, and what the faces do to the backup page's rows.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "backup/backup_engine.h"
#include "backup/backup_progress_api.h"
#include "backup/backup_xml.h"
#include "core/password_suffix.h"
#include "core/shared_helpers.h"
#include "core/timer.h"
#include "backup/ops_fixture.h"
#include "faces/backup_faces.h"

namespace stow::test {
namespace {

using backup::BackupItemInfoReadUtil::ReadConfigInfo;
using backup::BackupItemInfoReadUtil::ReadIsBackuping;
using backup::BackupItemInfoReadUtil::ReadIsEnable;
using backup::DesItemInfoReadUtil::ReadBackupList;
using backup::DesItemInfoReadUtil::ReadLocaDesList;
using backup::DesItemInfoReadUtil::ReadNetworkDesList;
using Names = std::vector<std::string>;

// Destinations are told apart by form: a plain folder for a local one, and a computer id, a colon
// and a folder for a network one. The id in kNetDes is the one the tests pass to AddPeer and
// PcOnlineBackup, so change them together.
const std::string kDes = "/media/disk";
const std::string kPath = "/home/a/docs";
const std::string kNetDes = "PEER0001:/store";

// A config with its options switched on and distinct numbers (sync type 1, sync value 2, 3
// editions kept), so a mixed-up field fails a check. The two include filters and one exclude
// filter set how many filter XML changes AddItem is expected to queue.
core::TBackupConfigInfo Options() {
  core::TBackupConfigInfo c;
  c.SetIsBackupNow(true);
  c.SetSyncInfo(true, 1, 2);
  c.SetEncryptInfo(true, "secret", "pet");
  c.SetDeleteInfo(true, 3);
  core::TFileFilterList inc;
  inc.push_back(std::make_unique<core::TFileFilterInfo>("Mask", "*.doc"));
  inc.push_back(std::make_unique<core::TFileFilterInfo>("Mask", "*.txt"));
  c.SetIncludeFilterList(std::move(inc));
  core::TFileFilterList exc;
  exc.push_back(std::make_unique<core::TFileFilterInfo>("HiddenFile", ""));
  c.SetExcludeFilterList(std::move(exc));
  return c;
}

// Shared base of the tests here. An operation changes the model at once but just queues its faces
// and XML changes, so the page shows nothing new until the faces are run. Drop throws away what
// has been recorded so far, which lets a test check the output of the next call alone.
class ItemApiTest : public OpsTest {
 protected:
  // A local destination with one item, everything queued so far run and dropped.
  void AddLocalItem() {
    // The destination has to come first: an item added to a destination the model does not hold is
    // not kept.
    backup::DesItemUserApi::AddLocalItem(kDes);
    backup::BackupItemUserApi::AddItem(kDes, kPath, Options());
    RunFaces();
    RunXml();
    Drop();
  }
  // Looks the row up afresh on every call and gives null once the item's row has been removed.
  // Call it again after running more faces instead of holding on to the pointer.
  const ui::TBackupNode* ItemRow(const std::string& des = kDes, const std::string& path = kPath) {
    return ui::TVstBackup::FindChild(ui::BackupPage().VstBackup.FindRoot(des), path);
  }
};

// The cases form one sequence, not independent checks: each starts from the model the one before
// it left, so reordering them changes the expected lists.
TEST_F(ItemApiTest, DestinationOperationsChangeModelQueueFacesAndXmlThenFireTheirEvent) {
  AddPeer("PEER0001", "peer", "127.0.0.9", true);
  // The two destination lists are the whole content of the model after the step, not what the step
  // added or removed.
  struct Case {
    std::string name;
    std::function<void()> op;
    Names faces, xmls, events;
    Names local_des, network_des;
  };
  // Adding the same local destination twice queues its faces and XML and fires its event again,
  // yet the model still lists it once. The network steps fire no event and leave the local list
  // alone.
  const Case cases[] = {
      {"add local", [] { backup::DesItemUserApi::AddLocalItem(kDes); },
       {"TDesItemAddLocalFace", "TFrmLocalDesAdd"}, {"TDesItemAddLocalXml"}, {"LocalAddDesPath " + kDes},
       {kDes}, {}},
      {"add local again", [] { backup::DesItemUserApi::AddLocalItem(kDes); },
       {"TDesItemAddLocalFace", "TFrmLocalDesAdd"}, {"TDesItemAddLocalXml"}, {"LocalAddDesPath " + kDes},
       {kDes}, {}},
      {"add network", [] { backup::DesItemAppApi::AddNetworkItem(kNetDes, 500); },
       {"TDesItemAddNetworkFace", "TFrmNetworkDesAdd", "TFrmBackupPcFilterAdd"}, {"TDesItemAddNetworkXml"}, {},
       {kDes}, {kNetDes}},
      {"remove network", [] { backup::DesItemUserApi::RemoveNetworkItem(kNetDes); },
       {"TDesItemRemoveFace", "TFrmNetworkDesRemove", "TFrmBackupPcFilterRemove"}, {"TDesItemRemoveXml"}, {},
       {kDes}, {}},
      {"remove local", [] { backup::DesItemUserApi::RemoveLocalItem(kDes); },
       {"TDesItemRemoveFace", "TFrmLocalDesRemove"}, {"TDesItemRemoveXml"}, {"LocalRemoveDesPath " + kDes},
       {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs on the test's own thread, and the model is read straight after it, before a single
    // queued face or XML change has been run.
    c.op();
    EXPECT_EQ(ReadLocaDesList(), c.local_des);
    EXPECT_EQ(ReadNetworkDesList(), c.network_des);
    EXPECT_EQ(events_, c.events);
    // The event fires last: the faces and the XML change are queued by then.
    for (const Seen& seen : event_saw_) {
      // A snapshot of both queues taken when the event fired. Cases without an event have no
      // snapshot, so for them the checks of the queues after this loop are what counts.
      EXPECT_EQ(seen.faces, c.faces);
      EXPECT_EQ(seen.xmls, c.xmls);
    }
    EXPECT_EQ(FaceNames(), c.faces);
    EXPECT_EQ(XmlNames(), c.xmls);
    // Without this the next case would also see this one's faces, XML changes and events.
    Drop();
  }
}

TEST_F(ItemApiTest, LocalDestinationShowsItsRootAndATickedDialogRowWithFreeSpace) {
  // Uses a directory that really exists instead of kDes, because the online, exists and writable
  // flags and the free space checked below depend on the disk.
  backup::DesItemUserApi::AddLocalItem(dir_.path());
  RunFaces();
  const ui::TBackupNode* root = ui::BackupPage().VstBackup.FindRoot(dir_.path());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Data.NodeType, "LocalDes");
  EXPECT_EQ(root->Data.ShowName, dir_.path());
  EXPECT_EQ(root->Data.MainIcon, 5);
  EXPECT_EQ(root->Height, 28);
  EXPECT_TRUE(root->Data.IsOnline && root->Data.IsExist && root->Data.IsWrite && root->Data.IsConnected);
  EXPECT_GT(root->Data.AvailableSpace, 0);
  const auto& rows = ui::BackupPage().vstLocalDes.Rows;
  // Stops the test here if the dialog has no row, since indexing an empty list below would be
  // undefined.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Check, ui::TCheckState::kChecked);
  // The tree root and the dialog row are filled by separate faces, but must show the same free
  // space figure.
  EXPECT_EQ(rows[0].Data.AvailaleSpace, root->Data.AvailableSpace);
}

TEST_F(ItemApiTest, NetworkDestinationOfThisComputerIsKeptAndSavedButNeverShown) {
  // The id before the colon decides this: with this computer's own id the model and the XML change
  // are as for a peer, but no face is queued, neither for the tree nor for the dialogs.
  const std::string own = std::string(kMyPcID) + ":/store";
  backup::DesItemAppApi::AddNetworkItem(own, 10);
  EXPECT_EQ(ReadNetworkDesList(), Names{own});
  EXPECT_EQ(FaceNames(), Names{});
  EXPECT_EQ(XmlNames(), Names{"TDesItemAddNetworkXml"});
}

TEST_F(ItemApiTest, NetworkDestinationShowsPeerNameAddressAndFolder) {
  // The address, computer name and online flag checked on the root below come from this record,
  // not from the destination string.
  AddPeer("PEER0001", "peer", "127.0.0.9", true);
  backup::DesItemAppApi::AddNetworkItem(kNetDes, 500);
  RunFaces();
  const ui::TBackupNode* root = ui::BackupPage().VstBackup.FindRoot(kNetDes);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Data.NodeType, "NetworkDes");
  // The expected text is built with the same helper, so this proves that the row uses the helper
  // with the peer's name, not what the wording is.
  EXPECT_EQ(root->Data.ShowName, core::NetworkDesItemUtil::getDesItemShowName(kNetDes, "peer"));
  EXPECT_EQ(root->Data.IpStr, "127.0.0.9");
  EXPECT_EQ(root->Data.DesPcName, "peer");
  EXPECT_TRUE(root->Data.IsOnline);
  EXPECT_EQ(root->Data.MainIcon, 1);
  // Free space of a network destination is the number handed to AddNetworkItem, shown unchanged.
  EXPECT_EQ(root->Data.AvailableSpace, 500);
  // The one call also fills two dialogs. The computer filter row takes the folder after the colon,
  // so "PEER0001:/store" gives "/store", while the network destination row repeats the root's
  // shown name.
  ASSERT_EQ(ui::BackupPage().vstGroupPc.Rows.size(), 1u);
  EXPECT_EQ(ui::BackupPage().vstGroupPc.Rows[0].Data.ComputerName, "peer");
  EXPECT_EQ(ui::BackupPage().vstGroupPc.Rows[0].Data.Directory, "/store");
  ASSERT_EQ(ui::BackupPage().vstNetworkDes.Rows.size(), 1u);
  EXPECT_EQ(ui::BackupPage().vstNetworkDes.Rows[0].Data.DesItemName, root->Data.ShowName);
}

TEST_F(ItemApiTest, AddItemWritesModelFaceXmlAndFiltersInOrderWithoutStartingABackup) {
  backup::DesItemUserApi::AddLocalItem(kDes);
  Drop();
  backup::BackupItemUserApi::AddItem(kDes, kPath, Options());

  // AddItem fires this event even though the destination is local; the destination's own event was
  // dropped above.
  EXPECT_EQ(events_, Names{"HideNetworkError"});
  // A filter list is sent to the page as one face that carries it whole, but to the XML as a clear
  // followed by one add per filter.
  EXPECT_EQ(FaceNames(), (Names{"TBackupItemAddFace", "TBackupItemSetIncludeFilterFace", "TBackupItemSetExcludeFilterFace"}));
  // Six changes: the item itself, then a clear and two adds for "*.doc" and "*.txt", then a clear
  // and one add for the hidden file filter. A clear has to precede its adds or it would wipe them.
  EXPECT_EQ(XmlNames(), (Names{"TBackupItemAddXml", "TBackupItemIncludeFilterClearXml", "TBackupItemIncludeFilterAddXml",
                               "TBackupItemIncludeFilterAddXml", "TBackupItemExcludeFilterClearXml",
                               "TBackupItemExcludeFilterAddXml"}));
  // The face never carries the password; the XML change does (it enciphers it on writing).
  auto* face = LastTaken<ui::TBackupItemAddFace>(taken_faces_);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->PasswordHint, "pet");
  // A new item has a file count of -1, not 0, until SetSpaceInfo supplies a real one.
  EXPECT_EQ(face->FileCount, -1);
  auto* xml = LastTaken<backup::TBackupItemAddXml>(taken_xmls_);
  ASSERT_NE(xml, nullptr);
  EXPECT_EQ(xml->Password, "secret");

  auto config = ReadConfigInfo(kDes, kPath);
  ASSERT_NE(config, nullptr);
  EXPECT_TRUE(config->IsBackupupNow && config->IsAuctoSync && config->IsEncrypt && config->IsKeepDeleted);
  EXPECT_EQ(config->SyncTimeType, 1);
  EXPECT_EQ(config->SyncTimeValue, 2);
  EXPECT_EQ(config->Password, "secret");
  EXPECT_EQ(config->KeepEditionCount, 3);
  ASSERT_EQ(config->IncludeFilterList.size(), 2u);
  EXPECT_EQ(config->IncludeFilterList[1]->FilterStr, "*.txt");
  ASSERT_EQ(config->ExcludeFilterList.size(), 1u);
  // "Back up now" is a stored option and not a start command: the option is true above while the
  // item is not running.
  EXPECT_FALSE(ReadIsBackuping(kDes, kPath));
  EXPECT_FALSE(backup::BackupItemInfoReadUtil::ReadIsFile(kDes, kPath));
}

TEST_F(ItemApiTest, AddedItemRowCarriesItsOptionsAndShowsBackUpAll) {
  AddLocalItem();
  const ui::TBackupNode* row = ItemRow();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->Data.NodeType, "Backup");
  EXPECT_EQ(row->Data.ShowName, kPath);
  EXPECT_TRUE(row->Data.IsEncrypted && row->Data.IsAutoSync && row->Data.IsBackupNow && row->Data.IsSaveDeleted);
  EXPECT_EQ(row->Data.PasswordHint, "pet");
  EXPECT_EQ(row->Data.SaveDeletedCount, 3);
  EXPECT_EQ(row->Data.FileCount, -1);
  // With no sizes known the row reads 100 and not 0. Once SetSpaceInfo has given a total, the
  // figure is completed over total.
  EXPECT_EQ(row->Data.Percentage, 100);  // an empty item
  EXPECT_FALSE(row->Data.IncludeFilterStr.empty());
  // A match at position 0 means the text starts with "After "; the remaining text is left
  // unchecked.
  EXPECT_EQ(row->Data.NextSyncTimeShow.rfind("After ", 0), 0u);
  // The destination's root is opened when an item is added under it, so the new row is not hidden
  // in a collapsed branch.
  EXPECT_TRUE(row->Parent->IsExpanded);
  EXPECT_TRUE(ui::BackupPage().Toolbar.BackupAllVisible);
  EXPECT_TRUE(ui::BackupPage().Toolbar.ExpandAllEnabled && ui::BackupPage().Toolbar.CollapseEnabled);
}

TEST_F(ItemApiTest, ItemToAMissingDestinationChangesNothingButStillQueuesItsXml) {
  // No destination has been added, so there is nothing in the model or the tree for the item to
  // hang on.
  backup::BackupItemUserApi::AddItem(kDes, kPath, Options());
  EXPECT_FALSE(ReadIsEnable(kDes, kPath));
  RunFaces();
  // The queued XML change must cope with a missing destination when it runs: it writes no item and
  // creates no destination node of its own.
  RunXml();
  EXPECT_TRUE(ui::BackupPage().VstBackup.Roots().empty());
  EXPECT_FALSE(ui::BackupPage().Toolbar.BackupAllVisible);
  EXPECT_TRUE(core::MyXmlUtil::getRoot().child("mbif").child("dil").first_child().empty());
}

// These cases also share one item from start to end. The removal has to stay last, as the steps
// before it need the item and the final check expects it gone.
TEST_F(ItemApiTest, ItemOperationsQueueTheirStepsInOrder) {
  AddLocalItem();
  using namespace backup;
  struct Case {
    std::string name;
    std::function<void()> op;
    Names faces, xmls, events;
  };
  // Lasting settings queue both a face and an XML change. Passing states such as backing up, busy
  // and exists queue a face alone, and a lost connection queues neither. Setting an empty include
  // list gives just the clear, with no adds after it.
  const Case cases[] = {
      {"back up now", [] { BackupItemUserApi::SetIsBackupNow(kDes, kPath, false); },
       {"TBackupItemSetIsBackupNowFace"}, {"TBackupItemSetIsBackupNowXml"}, {}},
      {"schedule", [] { BackupItemUserApi::SetAutoSyncInfo({kDes, kPath, true, 0, 30}); },
       {"TBackupItemSetAutoSyncFace"}, {"TBackupItemSetAutoSyncXml"}, {}},
      {"encryption", [] { BackupItemUserApi::SetEncryptInfo({kDes, kPath, true, "new", "hint"}); },
       {"TBackupItemSetEncryptInfoFace"}, {"TBackupItemSetEncryptInfoXml"}, {}},
      {"editions", [] { BackupItemUserApi::SetSaveDeletedInfo({kDes, kPath, true, 7}); },
       {"TBackupItemSetRecycleFace"}, {"TBackupItemSetDeletedInfoXml"}, {}},
      {"include", [] { BackupItemUserApi::SetIncludeFilterList(kDes, kPath, core::TFileFilterList()); },
       {"TBackupItemSetIncludeFilterFace"}, {"TBackupItemIncludeFilterClearXml"}, {}},
      {"completed", [] { BackupItemAppApi::SetIsCompleted(kDes, kPath, true); },
       {"TBackupItemSetIsCompletedFace"}, {"TBackupItemSetIsCompletedXml"}, {}},
      {"backing up", [] { BackupItemAppApi::SetIsBackuping(kDes, kPath, true); },
       {"TBackupItemSetIsBackupingFace"}, {}, {}},
      {"busy", [] { BackupItemAppApi::SetIsDesBusy(kDes, kPath, true); }, {"TBackupItemSetIsDesBusyFace"}, {}, {}},
      {"lost", [] { BackupItemAppApi::SetIsLostConn(kDes, kPath, true); }, {}, {}, {}},
      {"exists", [] { BackupItemAppApi::SetIsExist(kDes, kPath, false); }, {"TBackupItemSetIsExistFace"}, {}, {}},
      {"last sync", [] { BackupItemAppApi::RefreshLastSyncTime(kDes, kPath); },
       {"TBackupItemSetLastSyncTimeFace"}, {"TBackupItemSetLastSyncTimeXml"}, {}},
      {"remove kept", [] { BackupItemUserApi::RemoveLocalItem(kDes, kPath, false); },
       {"TBackupItemRemoveFace"}, {"TBackupItemRemoveXml"}, {}},
  };
  // Since the queues are compared whole, an operation that starts to queue an extra face or XML
  // change fails its case too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.op();
    EXPECT_EQ(FaceNames(), c.faces);
    EXPECT_EQ(XmlNames(), c.xmls);
    EXPECT_EQ(events_, c.events);
    Drop();
  }
  // What the writes did to the model, read back in one go.
  EXPECT_FALSE(ReadIsEnable(kDes, kPath));
}

TEST_F(ItemApiTest, SettersReachModelAndRowButThePasswordStaysOffTheScreen) {
  AddLocalItem();
  backup::BackupItemUserApi::SetEncryptInfo({kDes, kPath, true, "new", "hint2"});
  backup::BackupItemUserApi::SetSaveDeletedInfo({kDes, kPath, false, 0});
  backup::BackupItemUserApi::SetAutoSyncInfo({kDes, kPath, false, 2, 5});
  // This flag lives in the model alone and no face carries it, so below it is read back through
  // ReadIsLostConnect and not from the row.
  backup::BackupItemAppApi::SetIsLostConn(kDes, kPath, true);
  backup::BackupItemAppApi::SetIsExist(kDes, kPath, false);
  // Called for its side effect: it moves the queued faces into taken_faces_, where LastTaken and
  // the loop below find them.
  FaceNames();
  auto* face = LastTaken<ui::TBackupItemSetEncryptInfoFace>(taken_faces_);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->PasswordHint, "hint2");
  // The faces have already been taken off the queue, so they are applied by hand here, oldest
  // first, as the queue would have done.
  for (auto& f : taken_faces_) f->Update();

  auto config = ReadConfigInfo(kDes, kPath);
  EXPECT_EQ(config->Password, "new");
  EXPECT_FALSE(config->IsKeepDeleted);
  EXPECT_FALSE(config->IsAuctoSync);
  // The schedule's type and value are stored even when automatic sync is switched off; the row
  // likewise shows the value 5.
  EXPECT_EQ(config->SyncTimeType, 2);
  EXPECT_TRUE(backup::BackupItemInfoReadUtil::ReadIsLostConnect(kDes, kPath));
  const ui::TBackupNode* row = ItemRow();
  EXPECT_EQ(row->Data.PasswordHint, "hint2");
  EXPECT_FALSE(row->Data.IsSaveDeleted);
  EXPECT_EQ(row->Data.SyncTimeValue, 5);
  EXPECT_FALSE(row->Data.IsExist);
}

TEST_F(ItemApiTest, RemovingAnItemTellsOthersOnlyWhenAskedToDelete) {
  AddLocalItem();
  // The last argument asks for the backup to be deleted as well. With true the event goes out
  // naming the destination and the path; with false, as in the "remove kept" case, the item goes
  // silently.
  backup::BackupItemUserApi::RemoveLocalItem(kDes, kPath, true);
  EXPECT_EQ(events_, Names{"LocalRemoveBackupItem " + kDes + " " + kPath});
  // Guards the index used in the next two checks, which show that the face and the XML change were
  // already queued when the event fired.
  ASSERT_EQ(event_saw_.size(), 1u);
  EXPECT_EQ(event_saw_[0].faces, Names{"TBackupItemRemoveFace"});
  EXPECT_EQ(event_saw_[0].xmls, Names{"TBackupItemRemoveXml"});
  RunFaces();
  EXPECT_EQ(ItemRow(), nullptr);
  // The destination is still there, but with its last item gone there is nothing to back up, so
  // the button goes away.
  EXPECT_FALSE(ui::BackupPage().Toolbar.BackupAllVisible);
  EXPECT_FALSE(ui::BackupPage().IsShowBackupAll);

  backup::DesItemAppApi::AddNetworkItem(kNetDes, 1);
  backup::BackupItemUserApi::AddItem(kNetDes, kPath, Options());
  // Drops what the two additions queued and fired, HideNetworkError included, so the removal's
  // event stands alone.
  Drop();
  backup::BackupItemUserApi::RemoveNetworkItem(kNetDes, kPath, true);
  EXPECT_EQ(events_, Names{"NetworkRemoveBackupItem " + kNetDes + " " + kPath});
}

// ---- starting backups ----

class StartTest : public ItemApiTest {
 protected:
  // Installs a real backup handler whose job is replaced by a recorder: the queue and its worker
  // run as usual but no files are copied. The recorder runs on the worker's thread, which is why
  // it takes jobs_mu_.
  void SetUp() override {
    ItemApiTest::SetUp();
    handler_ = std::make_unique<backup::TMyBackupHandler>();
    handler_->SetRunJob([this](backup::TBackupPathInfo& job) {
      std::lock_guard<std::mutex> lock(jobs_mu_);
      // The job's dynamic type tells which kind of start queued it; anything that is not a local
      // job is recorded as a network one.
      const char* kind = dynamic_cast<backup::TLocalBackupPathInfo*>(&job) ? "local " : "network ";
      jobs_.push_back(kind + job.DesItemID + " " + job.SourcePath);
    });
    // The global is a plain pointer and handler_ stays the owner, so TearDown has to clear it
    // before the handler is destroyed.
    backup::MyBackupHandler = handler_.get();
  }
  // The order matters: wait for the worker, detach the global, destroy the handler, then tear down
  // the base. Members are destroyed in reverse order of declaration, so without the explicit reset
  // jobs_ and jobs_mu_, which the recorder uses, would go before the handler.
  void TearDown() override {
    Jobs();
    backup::MyBackupHandler = nullptr;
    handler_.reset();
    ItemApiTest::TearDown();
  }
  // The jobs the queue ran, once its worker has run out of jobs.
  Names Jobs() {
    // Polls for at most 1000 times 10 ms, about ten seconds, and then carries on, so a stuck job
    // shows up as a wrong list.
    for (int i = 0; i < 1000 && handler_->getIsCreateThread(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Stopped before the lock is taken: a job still running needs the same lock to record itself
    // and could not finish while it is held here.
    handler_->StopScan();
    std::lock_guard<std::mutex> lock(jobs_mu_);
    return jobs_;
  }

  // Declared before the mutex and the list its job uses, so do not rely on implicit destruction to
  // stop the worker in time.
  std::unique_ptr<backup::TMyBackupHandler> handler_;
  std::mutex jobs_mu_;
  Names jobs_;
};

TEST_F(StartTest, SelectedItemIsMarkedWaitingAndQueued) {
  AddLocalItem();
  AllowPath(kPath);
  // Sets the completed and lost connection flags first, so that the start has old state to reset.
  backup::BackupItemAppApi::SetIsCompleted(kDes, kPath, true);
  backup::BackupItemAppApi::SetIsLostConn(kDes, kPath, true);
  Drop();
  // The worker's own faces are not this operation's: keep it from starting.
  handler_->IsRun = false;
  backup::BackupItemUserApi::BackupSelectItem(kDes, kPath);

  // Old errors are cleared before the "Waiting" status is shown, and the completed and busy marks
  // are queued last.
  EXPECT_EQ(FaceNames(), (Names{"TBackupItemErrorClearFace", "TBackupItemSetStatusFace", "TBackupItemSetIsBackupingFace",
                                "TBackupItemSetIsCompletedFace", "TBackupItemSetIsDesBusyFace"}));
  EXPECT_EQ(XmlNames(), (Names{"TBackupItemSetIsCompletedXml", "TBackupLogClearIncompletedXml"}));
  EXPECT_EQ(LastTaken<ui::TBackupItemSetStatusFace>(taken_faces_)->BackupItemStatus, "Waiting");
  // The item counts as running from the moment it is queued, before its job has begun. That mark
  // is what makes a second start refuse.
  EXPECT_TRUE(ReadIsBackuping(kDes, kPath));
  EXPECT_FALSE(backup::BackupItemInfoReadUtil::ReadIsLostConnect(kDes, kPath));
  EXPECT_TRUE(backup::DesItemInfoReadUtil::ReadIncompletedList(kDes).empty());
}

TEST_F(StartTest, RefusedStartsChangeNothing) {
  // AllowPath is not called in this test, so the network item is refused because of the account,
  // while the local one can be refused just for being marked as running.
  backup::DesItemAppApi::AddNetworkItem(kNetDes, 1);
  backup::BackupItemUserApi::AddItem(kNetDes, kPath, Options());
  AddLocalItem();
  Drop();
  // A network item whose path the logged-in account does not list.
  backup::BackupItemUserApi::BackupSelectItem(kNetDes, kPath);
  EXPECT_EQ(FaceNames(), Names{});
  EXPECT_EQ(XmlNames(), Names{});
  // Already running.
  backup::BackupItemAppApi::SetIsBackuping(kDes, kPath, true);
  Drop();
  backup::BackupItemUserApi::BackupSelectItem(kDes, kPath);
  EXPECT_EQ(FaceNames(), Names{});
  EXPECT_EQ(XmlNames(), Names{});
  // An unchanged page does not prove that the queue was left alone, so the recorded jobs are
  // checked too.
  EXPECT_EQ(Jobs(), Names{});
}

TEST_F(StartTest, LocalItemRunsWhateverTheAccountLists) {
  AddLocalItem();  // the account lists no path at all
  // The same missing path list that stops a network item has no say over a local one.
  backup::BackupItemUserApi::BackupSelectItem(kDes, kPath);
  EXPECT_EQ(Jobs(), Names{"local " + kDes + " " + kPath});
}

TEST_F(StartTest, SameItemStartedFromManyThreadsAtOnceIsQueuedOnce) {
  AddLocalItem();
  AllowPath(kPath);
  // The job holds the item running until every caller has tried, as a long run would.
  std::atomic<bool> all_tried{false};
  // Replaces the recorder from SetUp before any start, so the worker picks up this job.
  handler_->SetRunJob([&](backup::TBackupPathInfo& job) {
    // The wait is capped at about ten seconds, so a caller that never returns cannot hold the
    // worker for good.
    for (int i = 0; i < 1000 && !all_tried; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> lock(jobs_mu_);
    jobs_.push_back("local " + job.DesItemID + " " + job.SourcePath);
  });
  // The threads spin on this flag, so their calls overlap instead of running one by one as the
  // threads are created.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      backup::BackupItemUserApi::BackupSelectItem(kDes, kPath);
    });
  }
  go = true;
  // Once all threads are joined, the eight calls have returned while the first job was still held.
  // Releasing the job earlier could let a late caller find the item idle and rightly queue it
  // again.
  for (auto& t : threads) t.join();
  all_tried = true;
  // Besides giving the result, this waits for the worker while all_tried still exists: the job
  // refers to that local, which is gone by the time TearDown runs.
  EXPECT_EQ(Jobs(), Names{"local " + kDes + " " + kPath});
}

// The items are added as /n1, /l1, /l2, /l3 and must run as /l1, /l3, /n1: local ones first in the
// order they were added, the network one last, and /l2 left out because its "back up now" option
// is off.
TEST_F(StartTest, BackupAllStartsLocalBackUpNowItemsBeforeNetworkOnes) {
  backup::DesItemAppApi::AddNetworkItem(kNetDes, 1);
  backup::DesItemUserApi::AddLocalItem(kDes);
  core::TBackupConfigInfo now = Options();
  core::TBackupConfigInfo later = Options();
  later.SetIsBackupNow(false);
  backup::BackupItemUserApi::AddItem(kNetDes, "/n1", now);
  backup::BackupItemUserApi::AddItem(kDes, "/l1", now);
  backup::BackupItemUserApi::AddItem(kDes, "/l2", later);
  backup::BackupItemUserApi::AddItem(kDes, "/l3", now);
  // The network item /n1 needs this to be started at all; the local ones would run without it.
  for (const char* p : {"/n1", "/l1", "/l2", "/l3"}) AllowPath(p);
  // The paths are all different, so recording the path alone is enough to show the order.
  handler_->SetRunJob([this](backup::TBackupPathInfo& job) {
    std::lock_guard<std::mutex> lock(jobs_mu_);
    jobs_.push_back(job.SourcePath);
  });
  backup::BackupItemUserApi::BackupAllItem();
  EXPECT_EQ(Jobs(), (Names{"/l1", "/l3", "/n1"}));
}

TEST_F(StartTest, ContinueSkipsNetworkItemsOfOfflineComputers) {
  AddPeer("PEER0001", "on", "127.0.0.2", true);
  AddPeer("PEER0002", "off", "127.0.0.3", false);
  backup::DesItemUserApi::AddLocalItem(kDes);
  backup::DesItemAppApi::AddNetworkItem("PEER0001:/s", 1);
  backup::DesItemAppApi::AddNetworkItem("PEER0002:/s", 1);
  for (const std::string& des : {kDes, std::string("PEER0001:/s"), std::string("PEER0002:/s")}) {
    backup::BackupItemUserApi::AddItem(des, "/x", Options());
  }
  // The path is allowed for both network destinations, so the offline peer is the one reason for
  // the third item to be skipped.
  AllowPath("/x");
  backup::BackupItemAppApi::BackupContinus();
  EXPECT_EQ(Jobs(), (Names{"local " + kDes + " /x", "network PEER0001:/s /x"}));
  // The skipped item must not be left marked as running, or later starts would refuse it.
  EXPECT_FALSE(ReadIsBackuping("PEER0002:/s", "/x"));
}

TEST_F(StartTest, DestinationStartAndOnlineStartsCoverTheirItems) {
  backup::DesItemUserApi::AddLocalItem(kDes);
  backup::DesItemAppApi::AddNetworkItem(kNetDes, 1);
  for (const char* p : {"/a", "/b"}) {
    backup::BackupItemUserApi::AddItem(kDes, p, Options());
    backup::BackupItemUserApi::AddItem(kNetDes, p, Options());
    AllowPath(p);
  }
  // A completed item is passed over when its computer comes online, so of the two network items
  // just /a is expected.
  backup::BackupItemAppApi::SetIsCompleted(kNetDes, "/b", true);
  backup::DesItemUserApi::BackupSelectItem(kDes);
  // Takes the computer id without a folder and starts items of the destination whose id begins
  // with it, here kNetDes.
  backup::BackupItemAppApi::PcOnlineBackup("PEER0001");
  EXPECT_EQ(Jobs(), (Names{"local " + kDes + " /a", "local " + kDes + " /b", "network " + kNetDes + " /a"}));
}

TEST_F(ItemApiTest, CompletionMarksTheItemAndSendsItsDetailsWithTheFileFlagFromDisk) {
  const std::string file = dir_.Sub("one.txt");
  WriteFile(file, "x");
  backup::DesItemUserApi::AddLocalItem(kDes);
  backup::BackupItemUserApi::AddItem(kDes, file, Options());
  const core::TDateTime before = backup::BackupItemInfoReadUtil::ReadRestoreSourceInfo(kDes, file).LastSyncTime;
  // The numbers are file count, total size and completed size: one file with 10 of 10 done.
  backup::TBackupSetSpaceParams space{kDes, file, 1, 10, 10};
  backup::BackupItemAppApi::SetSpaceInfo(space);
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);  // a folder now: the flag follows the disk
  Drop();

  backup::BackupItemAppApi::SetLocalBackupCompleted(kDes, file);
  EXPECT_EQ(FaceNames(), (Names{"TBackupItemSetIsCompletedFace", "TBackupItemSetLastSyncTimeFace"}));
  EXPECT_EQ(XmlNames(), (Names{"TBackupItemSetIsCompletedXml", "TBackupItemSetLastSyncTimeXml"}));
  // One completion must send its details exactly once; the check also guards the index below.
  ASSERT_EQ(completed_.size(), 1u);
  const auto& p = completed_[0];
  EXPECT_EQ(p.DesItemID, kDes);
  EXPECT_FALSE(p.IsFile);
  EXPECT_EQ(p.FileCount, 1);
  EXPECT_EQ(p.FileSpce, 10);
  EXPECT_TRUE(p.IsEncrypted && p.IsSaveDeleted);
  // The password leaves in MD5-encoded form, not as the plain text the model keeps.
  EXPECT_EQ(p.Password, core::MyEncrypt::EncodeMD5String("secret"));
  EXPECT_EQ(p.PasswordHint, "pet");
  auto source = backup::BackupItemInfoReadUtil::ReadRestoreSourceInfo(kDes, file);
  // Equal times are accepted, since both could fall within the same clock reading.
  EXPECT_GE(source.LastSyncTime, before);
  EXPECT_TRUE(backup::DesItemInfoReadUtil::ReadIncompletedList(kDes).empty());
}

TEST_F(ItemApiTest, AccountViewShowsOnlyTheAccountsNetworkItemsIgnoringCaseAndEveryLocalOne) {
  AddPeer("PEER0001", "peer", "127.0.0.9", true);
  backup::DesItemUserApi::AddLocalItem(kDes);
  backup::DesItemAppApi::AddNetworkItem(kNetDes, 1);
  backup::BackupItemUserApi::AddItem(kNetDes, "/Home/A", Options());
  backup::BackupItemUserApi::AddItem(kNetDes, "/home/b", Options());
  backup::BackupItemUserApi::AddItem(kDes, "/home/b", Options());
  // The single allowed path is lower case. It matches "/Home/A" when case is ignored but not
  // "/home/b", and the local item with that same path stays visible because the account does not
  // apply to it.
  AllowPath("/home/a");
  // The rows have to exist before the account refresh, which changes their visibility and is
  // itself a queued face.
  RunFaces();
  backup::DesItemAppApi::RefreshAccountFace();
  RunFaces();
  EXPECT_TRUE(ItemRow(kNetDes, "/Home/A")->IsVisible);
  EXPECT_FALSE(ItemRow(kNetDes, "/home/b")->IsVisible);
  EXPECT_TRUE(ItemRow(kDes, "/home/b")->IsVisible);
  EXPECT_TRUE(ui::BackupPage().Toolbar.BackupAllVisible);
  // Hides the button regardless of the rows: items are still visible in the tree at this point.
  backup::DesItemAppApi::HideBackupBtn();
  RunFaces();
  EXPECT_FALSE(ui::BackupPage().Toolbar.BackupAllVisible);
}

TEST_F(ItemApiTest, AutoBackupNowCheckHurriesTheTimersAutoBackupJob) {
  core::TMyTimerHandler timer;
  core::MyTimerHandler = &timer;
  // The name must match the one AutoBackupNowCheck looks for, spelling included. The long interval
  // keeps the job from being due at the first check.
  timer.AddTimer("AotuBackup", 3600);
  int runs = 0;
  core::AutoBackupHooks hooks;
  hooks.CheckLocalOnTime = [&] { ++runs; };
  core::AutoBackupApi::SetHooks(hooks);
  timer.CheckTimers();
  EXPECT_EQ(runs, 0);
  // Runs nothing by itself; it makes the job due, and the next CheckTimers call runs the hook.
  backup::BackupItemAppApi::AutoBackupNowCheck();
  timer.CheckTimers();
  EXPECT_EQ(runs, 1);
  // The hook refers to the local counter and the global points at the local timer, so both are
  // cleared before the test returns.
  core::AutoBackupApi::SetHooks({});
  core::MyTimerHandler = nullptr;
}

// ---- progress, resume list, errors, speed limit ----

TEST_F(ItemApiTest, ProgressOperationsQueueTheirStepsInOrder) {
  AddLocalItem();
  using namespace backup;
  struct Case {
    std::string name;
    std::function<void()> op;
    Names faces, xmls;
  };
  // Again one running sequence. Sizes go to the page and the XML, while speed, scan count and
  // status reach the page alone; the resume list goes to the XML alone. Analyze and start queue
  // their counter's face ahead of the status.
  const Case cases[] = {
      {"space", [] { BackupItemAppApi::SetSpaceInfo({kDes, kPath, 3, 300, 100}); },
       {"TBackupItemSetSpaceInfoFace"}, {"TBackupItemSetSpaceInfoXml"}},
      {"completed space", [] { BackupItemAppApi::AddBackupCompletedSpace(kDes, kPath, 50); },
       {"TBackupItemSetAddCompletedSpaceFace"}, {"TBackupItemSetAddCompletedSpaceXml"}},
      {"speed", [] { BackupItemAppApi::SetSpeed(kDes, kPath, 9); }, {"TBackupItemSetSpeedFace"}, {}},
      {"count", [] { BackupItemAppApi::SetScaningCount(kDes, kPath, 9); }, {"TBackupItemSetAnalyizeCountFace"}, {}},
      {"waiting", [] { BackupItemAppApi::SetWaitingBackup(kDes, kPath); }, {"TBackupItemSetStatusFace"}, {}},
      {"analyze", [] { BackupItemAppApi::SetAnalyzeBackup(kDes, kPath); },
       {"TBackupItemSetAnalyizeCountFace", "TBackupItemSetStatusFace"}, {}},
      {"start", [] { BackupItemAppApi::SetStartBackup(kDes, kPath); },
       {"TBackupItemSetSpeedFace", "TBackupItemSetStatusFace"}, {}},
      {"stop", [] { BackupItemAppApi::SetStopBackup(kDes, kPath); },
       {"TBackupItemSetIsBackupingFace", "TBackupItemSetStatusFace"}, {}},
      {"resume add", [] { BackupContinusAppApi::AddItem({kDes, kPath, kPath + "/f", 10, 1.5}); }, {},
       {"TBackupContinusAddXml"}},
      {"resume add again", [] { BackupContinusAppApi::AddItem({kDes, kPath, kPath + "/f", 99, 2.5}); }, {},
       {"TBackupContinusAddXml"}},
      {"read error", [] { BackupErrorAppApi::ReadFileError({kDes, kPath, kPath + "/f", 10, 5, "anything"}); },
       {"TBackupItemErrorAddFace"}, {}},
      {"clear errors", [] { BackupErrorAppApi::ClearItem(kDes, kPath); }, {"TBackupItemErrorClearFace"}, {}},
      {"speed limit", [] { BackupSpeedApi::SetLimit(true, 1, 2); },
       {"TBackupSpeedLimitFace", "TMainBackupSpeedLimitFace"}, {"TBackupSpeedLimitXml"}},
      {"worker start", [] { BackupItemAppApi::BackupStart(); }, {"TStartBackupFace", "TStartBackupTrayFace"}, {}},
      {"worker pause", [] { BackupItemAppApi::BackupPause(); }, {"TPauseBackupFace", "TStopBackupTrayFace"}, {}},
      {"worker stop", [] { BackupItemAppApi::BackupStop(); }, {"TStopBackupFace", "TStopBackupTrayFace"}, {}},
      {"resume remove", [] { BackupContinusAppApi::RemoveItem(kDes, kPath, kPath + "/f"); }, {},
       {"TBackupContinusRemoveXml"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.op();
    EXPECT_EQ(FaceNames(), c.faces);
    EXPECT_EQ(XmlNames(), c.xmls);
    // These extra checks are tied to the case names in the table: rename a case without changing
    // them and its check is silently skipped.
    if (c.name == "completed space") {
      // Adding 50 completed raises the done part from 100 to 150 but leaves the total at 300.
      EXPECT_EQ(backup::BackupItemInfoReadUtil::ReadRestoreSourceInfo(kDes, kPath).ItemSpace, 300);
    }
    if (c.name == "resume add again") {
      // The second add carries size 99 for the same file. It still queues an XML change, but the
      // model neither adds a second mark nor updates the first.
      auto list = backup::BackupItemInfoReadUtil::ReadContinuesList(kDes, kPath);
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0]->FileSize, 10);  // the first mark stays
    }
    if (c.name == "read error") {
      // The caller passed "anything" as the text; the operation puts its own in its place. The
      // face is still at hand because Drop comes at the end of the loop body.
      EXPECT_EQ(LastTaken<ui::TBackupItemErrorAddFace>(taken_faces_)->ErrorStatus, "Read File Error");
    }
    if (c.name == "worker start") {
      EXPECT_FALSE(backup::IsBackupPause);
    }
    if (c.name == "worker pause") {
      EXPECT_TRUE(backup::IsBackupPause);
    }
    Drop();
  }
  EXPECT_TRUE(backup::BackupItemInfoReadUtil::ReadContinuesList(kDes, kPath).empty());
  EXPECT_TRUE(backup::BackupItemInfoReadUtil::ReadIsCompleted(kDes, kPath) == false);  // 150 of 300
}

TEST_F(ItemApiTest, EachErrorOperationShowsItsOwnTextAsAnErrorRow) {
  AddLocalItem();
  // The four operations share one signature, so they can be called through a table with identical
  // arguments, leaving the text as the one thing that differs.
  const std::pair<void (*)(const backup::TBackupErrorAddParams&), std::string> ops[] = {
      {backup::BackupErrorAppApi::ReadFileError, "Read File Error"},
      {backup::BackupErrorAppApi::WriteFileError, "Write File Error"},
      {backup::BackupErrorAppApi::SendFileError, "Send File Error"},
      {backup::BackupErrorAppApi::LostConnectError, "Lost Connect Error"},
  };
  for (const auto& [op, text] : ops) op({kDes, kPath, kPath + "/f", 200, 50, "caller text"});
  RunFaces();
  const ui::TBackupNode* row = ItemRow();
  ASSERT_EQ(row->Children.size(), 4u);
  // The error rows stand in call order, which lets the row index double as the index into ops.
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(ops[i].second);
    const ui::TVstBackupData& e = row->Children[i]->Data;
    EXPECT_EQ(e.NodeType, "ErrorItem");
    EXPECT_EQ(e.NodeStatus, ops[i].second);
    EXPECT_EQ(e.ItemID, kPath + "/f");
    EXPECT_EQ(e.ItemSize, 200);
    // 50 of 200 bytes done gives 25.
    EXPECT_EQ(e.Percentage, 25);
  }
  EXPECT_TRUE(row->IsExpanded);
  backup::BackupErrorAppApi::ClearItem(kDes, kPath);
  RunFaces();
  EXPECT_TRUE(ItemRow()->Children.empty());
}

TEST_F(ItemApiTest, SpeedLimitInBytesPerSecondIgnoresTheOnFlag) {
  struct Case {
    bool on;
    int32_t type, value;
    int64_t bytes;
  };
  // Type 1 multiplies by 1048576, so 3 gives 3145728; types 0 and 5 multiply by 1024, so 100 gives
  // 102400 and 2 gives 2048. The last row, 4096 times 1048576, is 2 to the power 32, which needs
  // the product to be computed in 64 bits.
  const Case cases[] = {{true, 0, 100, 102400}, {true, 1, 3, 3145728}, {false, 5, 2, 2048}, {true, 1, 4096, 4294967296LL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    backup::BackupSpeedApi::SetLimit(c.on, c.type, c.value);
    EXPECT_EQ(backup::BackupSpeedInfoReadUtil::getIsLimit(), c.on);
    EXPECT_EQ(backup::BackupSpeedInfoReadUtil::getLimitType(), c.type);
    EXPECT_EQ(backup::BackupSpeedInfoReadUtil::getLimitValue(), c.value);
    // The third case has the limit off and still expects 2048, so code that uses this speed has to
    // ask getIsLimit as well.
    EXPECT_EQ(backup::BackupSpeedInfoReadUtil::getLimitSpeed(), c.bytes);
  }
  backup::BackupSpeedApi::SetLimit(true, 1, 2);
  // Throws away the first call's faces, so the caption below can come just from the second,
  // identical call: setting the same limit again still refreshes the page.
  Drop();
  backup::BackupSpeedApi::SetLimit(true, 1, 2);
  RunFaces();
  EXPECT_EQ(ui::BackupPage().Toolbar.SpeedCaption, "Speed ( Limited )");
  EXPECT_NE(ui::BackupPage().Toolbar.SpeedHint.find("Limit to 2 MB / S"), std::string::npos);
  // Type and value are the same as before; the flag alone switches the caption and the hint.
  backup::BackupSpeedApi::SetLimit(false, 1, 2);
  RunFaces();
  EXPECT_EQ(ui::BackupPage().Toolbar.SpeedCaption, "Speed");
  EXPECT_NE(ui::BackupPage().Toolbar.SpeedHint.find("Unlimited"), std::string::npos);
}

TEST_F(ItemApiTest, StatusAndCountersOfARunReachTheItemRow) {
  AddLocalItem();
  // The order of calls matters: analyze queues a scan count face and start queues a speed face, so
  // the real count and speed have to be set after them to be what the row ends up showing.
  backup::BackupItemAppApi::SetAnalyzeBackup(kDes, kPath);
  backup::BackupItemAppApi::SetScaningCount(kDes, kPath, 1234);
  backup::BackupItemAppApi::SetSpaceInfo({kDes, kPath, 4, 1000, 0});
  backup::BackupItemAppApi::SetStartBackup(kDes, kPath);
  backup::BackupItemAppApi::SetSpeed(kDes, kPath, 512);
  backup::BackupItemAppApi::AddBackupCompletedSpace(kDes, kPath, 250);
  RunFaces();
  const ui::TVstBackupData& d = ItemRow()->Data;
  EXPECT_EQ(d.NodeStatus, "Backuping");
  EXPECT_EQ(d.AnalyizeCount, 1234);
  EXPECT_EQ(d.Speed, 512);
  EXPECT_EQ(d.FileCount, 4);
  EXPECT_EQ(d.CompletedSize, 250);
  // The run began at 0 of 1000 and one step of 250 was added, which gives 25.
  EXPECT_EQ(d.Percentage, 25);
  backup::BackupItemAppApi::SetStopBackup(kDes, kPath);
  RunFaces();
  EXPECT_EQ(ItemRow()->Data.NodeStatus, "");
  EXPECT_FALSE(ItemRow()->Data.IsBackuping);
}

}  // namespace
}  // namespace stow::test
