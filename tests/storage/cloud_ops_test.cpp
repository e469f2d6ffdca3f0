// Storage operations: what changes here and which notices go to whom.
#include "storage/cloud_ops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <filesystem>
#include <limits>
#include <thread>

#include "core/change_queue.h"
#include "core/my_file_path.h"
#include "core/stowhaven.h"
#include "core/xml_state.h"
#include "network/my_pc_info_api.h"
#include "network/net_pc_xml.h"
#include "network/network_events.h"
#include "network/pc_info.h"
#include "network/peer_key.h"
#include "network/peer_model.h"
#include "network/relay_msgs.h"
#include "storage/cloud_file_handler.h"
#include "storage/cloud_registry.h"
#include "storage/cloud_steps.h"
#include "support/held_queue.h"
#include "support/test_support.h"
#include "support/tls_peer.h"
#include "faces/share_path_faces.h"
#include "network/net_pc_xml_read.h"

namespace stow::storage {
using test::HeldQueue;

namespace {

namespace fs = std::filesystem;

constexpr char kMyPc[] = "MYPC0001";
constexpr char kOwnerA[] = "OWNERAAA";
constexpr char kOwnerB[] = "OWNERBBB";
constexpr char kAll[] = "*";

struct Sent {
  std::string to;  // kAll or a computer id
  std::unique_ptr<core::TMsgBase> msg;
  std::string type() const { return msg->getMsgType(); }
  template <class T>
  T* as() const {
    return dynamic_cast<T*>(msg.get());
  }
};

class CloudOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.Sub("data"));
    core::MyXmlUtil::LoadXml();
    CreateMyCloudInfo();
    network::CreatePcInfo();
    network::PcInfo->SetPcInfo(kMyPc, "me");
    core::MyFaceChange = &faces_;
    core::MyXmlChange = &xmls_;
    ui::SharePathList().Clear();
    SetCloudMsgSender({[this](std::unique_ptr<core::TMsgBase> m) { sent_.push_back({kAll, std::move(m)}); },
                       [this](const std::string& pc, std::unique_ptr<core::TMsgBase> m) {
                         sent_.push_back({pc, std::move(m)});
                       }});
  }
  void TearDown() override {
    SetCloudMsgSender({});
    ui::SharePathList().Clear();
    core::MyFaceChange = nullptr;
    core::MyXmlChange = nullptr;
    network::FreePcInfo();
    FreeMyCloudInfo();
    core::MyXmlUtil::FreeXml();
  }

  void RunQueues() {
    for (auto& f : faces_.TakeAll()) f->Update();
    xmls_.EnterXml();
    for (auto& x : xmls_.TakeAll()) x->Update();
    xmls_.LeaveXml();
  }
  std::vector<std::string> Types() const {
    std::vector<std::string> out;
    for (const auto& s : sent_) out.push_back(s.type());
    return out;
  }
  // |key|: the key pinned for the computer (none when empty).
  static void AddPeer(const std::string& id, const std::string& name, const std::string& ip,
                      const std::string& account, const std::string& key = "") {
    network::TNetPcAddInfo add(id);
    add.SetPcName(name);
    add.Update();
    network::TNetPcSocketInfo socket(id);
    socket.SetSocket(ip, "9393");
    socket.Update();
    network::TNetPcSetAccountInfo acc(id);
    acc.SetAccount(account);
    acc.Update();
    if (!key.empty()) network::TNetPcPinKeyInfo(id).Update(key);
  }
  // A key fingerprint per digit: computers told apart by their keys.
  static std::string Key(char digit) { return std::string(64, digit); }
  static TCloudAddBackupParams Item(const std::string& folder, const std::string& owner, const std::string& path) {
    TCloudAddBackupParams p;
    p.CloudPath = folder;
    p.OwnerID = owner;
    p.BackupPath = path;
    p.IsFile = true;
    p.FileCount = 3;
    p.FileSpace = 4096;
    p.LastDateTime = 45000.25;
    p.IsEncrypted = true;
    p.Password = "digest";
    p.PasswordHint = "hint";
    return p;
  }
  // A registered storage folder in which |owners| already keep data.
  std::string Folder(const std::string& name, std::initializer_list<const char*> owners = {}) {
    std::string folder = dir_.Sub(name);
    fs::create_directories(folder);
    for (const char* owner : owners) fs::create_directories(core::MyFilePath::getCloudPcPath(folder, owner));
    TCloudPathAddInfo(folder).Update();
    TCloudPathAddXml(folder).Update();
    return folder;
  }
  static size_t XmlFolderCount() {
    size_t n = 0;
    for (auto c : core::MyXmlUtil::getRoot().child("mcif").child("cpl").children()) (void)c, ++n;
    return n;
  }

  test::TempDir dir_;
  test::ScopedEnv env_{"STOWHAVEN_DATA_DIR", dir_.Sub("data")};
  HeldQueue<core::TMyFaceChange> faces_;
  HeldQueue<core::TMyXmlChange> xmls_;
  std::vector<Sent> sent_;
};

TEST_F(CloudOpsTest, ComputerComingOnlineHearsEachFolderThenItsItemsOwnerByOwner) {
  AddPeer(kOwnerA, "alpha", "127.0.0.2", "");
  const std::string first = Folder("first", {kOwnerA, kOwnerB});
  const std::string second = Folder("second");
  for (auto [owner, path] : {std::pair{kOwnerA, "/a/1"}, {kOwnerB, "/b/1"}, {kOwnerA, "/a/2"}})
    ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(Item(first, owner, path)));
  sent_.clear();

  MyCloudPcPathAppApi::PcOnline("NEWPC001");

  ASSERT_EQ(Types(), (std::vector<std::string>{"nb_aci", "nb_ari", "nb_ari", "nb_ari", "nb_aci"}));
  for (const auto& s : sent_) EXPECT_EQ(s.to, "NEWPC001") << s.type();
  EXPECT_EQ(sent_[0].as<network::TCloudPathAddMsg>()->CloudPath, first);
  EXPECT_EQ(sent_[4].as<network::TCloudPathAddMsg>()->CloudPath, second);
  const std::vector<std::pair<std::string, std::string>> items = {
      {kOwnerA, "/a/1"}, {kOwnerA, "/a/2"}, {kOwnerB, "/b/1"}};
  for (size_t i = 0; i < items.size(); ++i) {
    auto* m = sent_[i + 1].as<network::TCloudBackupAddRestoreMsg>();
    EXPECT_EQ(m->OwnerID, items[i].first) << i;
    EXPECT_EQ(m->BackupPath, items[i].second) << i;
    EXPECT_EQ(m->CloudPath, first) << i;
    EXPECT_EQ(m->PcID, kMyPc) << i;
  }
  auto* a = sent_[1].as<network::TCloudBackupAddRestoreMsg>();
  EXPECT_EQ(a->OwnerName, "alpha");
  EXPECT_EQ(a->FileCount, 3);
  EXPECT_EQ(a->FileSize, 4096);
  EXPECT_DOUBLE_EQ(a->LastBackupTime, 45000.25);
  EXPECT_TRUE(a->IsEncrypted);
  EXPECT_EQ(a->Password, "digest");
  EXPECT_EQ(sent_[3].as<network::TCloudBackupAddRestoreMsg>()->OwnerName, kOwnerB) << "unknown owner: its id";
}

TEST_F(CloudOpsTest, FolderRegisteredTwiceIsOneRowOneEntryOneXmlItemAndTwoNotices) {
  const std::string folder = dir_.Sub("store");
  fs::create_directories(folder);
  MyCloudPathUserApi::AddItem(folder);
  RunQueues();
  MyCloudPathUserApi::AddItem(folder);
  RunQueues();

  EXPECT_EQ(MyCloudInfoReadUtil::ReadCloudPathList(), std::vector<std::string>{folder});
  EXPECT_EQ(XmlFolderCount(), 1u);
  ASSERT_EQ(ui::SharePathList().Rows().size(), 1u);
  const auto& row = *ui::SharePathList().Rows()[0];
  EXPECT_EQ(row.Caption, folder);
  ASSERT_EQ(row.SubItems.size(), 1u);
  EXPECT_FALSE(row.SubItems[0].empty());
  EXPECT_EQ(row.IconPath, folder) << "an existing folder shows its own icon";
  ASSERT_EQ(Types(), (std::vector<std::string>{"nb_aci", "nb_aci"}));
  for (const auto& s : sent_) {
    EXPECT_EQ(s.to, kAll);
    EXPECT_EQ(s.as<network::TCloudPathAddMsg>()->CloudPath, folder);
    EXPECT_GT(s.as<network::TCloudPathAddMsg>()->AvailableSpace, 0);
  }

  // Withdrawn: row, entry and XML item go; the data stays.
  fs::create_directories(folder + "/" + kOwnerA);
  MyCloudPathUserApi::RemoveItem(folder);
  RunQueues();
  EXPECT_TRUE(MyCloudInfoReadUtil::ReadCloudPathList().empty());
  EXPECT_EQ(XmlFolderCount(), 0u);
  EXPECT_TRUE(ui::SharePathList().Rows().empty());
  EXPECT_EQ(Types().back(), "nb_rci");
  EXPECT_TRUE(fs::is_directory(folder + "/" + kOwnerA));
}

TEST_F(CloudOpsTest, MissingFolderGetsTheGenericIcon) {
  MyCloudPathUserApi::AddItem(dir_.Sub("not-there"));
  RunQueues();
  ASSERT_EQ(ui::SharePathList().Rows().size(), 1u);
  EXPECT_EQ(ui::SharePathList().Rows()[0]->IconPath, "");
}

TEST_F(CloudOpsTest, StoredItemNoticeRegistersAndAnnouncesTheItem) {
  const std::string folder = Folder("store", {kOwnerA});
  ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(Item(folder, kOwnerA, "/docs")));
  RunQueues();
  auto items = MyCloudInfoReadUtil::ReadCloudOwnerBackupPathList(folder, kOwnerA);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->ItemSize, 4096);
  EXPECT_TRUE(core::MyXmlUtil::getRoot().child("mcif").child("cpl").first_child().child("cbl").first_child());
  ASSERT_EQ(Types(), std::vector<std::string>{"nb_ari"});
  EXPECT_EQ(sent_[0].to, kAll);
  EXPECT_EQ(sent_[0].as<network::TCloudBackupAddRestoreMsg>()->Account, "");

  // An item told with its owner's account (a server's cloud) is announced with it.
  auto with_account = Item(folder, kOwnerA, "/mail");
  with_account.Account = "alice";
  ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(with_account));
  RunQueues();
  ASSERT_EQ(Types(), (std::vector<std::string>{"nb_ari", "nb_ari"}));
  EXPECT_EQ(sent_[1].as<network::TCloudBackupAddRestoreMsg>()->Account, "alice");
}

TEST_F(CloudOpsTest, StoredItemNoticeIsRefusedUnlessTheOwnersFolderIsInOneOfOurStorageFolders) {
  const std::string folder = Folder("store", {kOwnerA});
  const std::string unregistered = dir_.Sub("elsewhere");
  fs::create_directories(core::MyFilePath::getCloudPcPath(unregistered, kOwnerA));
  fs::create_directories(dir_.Sub("target"));
  fs::create_directory_symlink(dir_.Sub("target"), core::MyFilePath::getCloudPcPath(folder, "LINKEDPC"));
  struct Case {
    const char* name;
    std::string folder;
    std::string owner;
  };
  for (const Case& c : {Case{"unknown folder", unregistered, kOwnerA},
                        Case{"owner folder missing", folder, kOwnerB},
                        Case{"owner folder is a link", folder, "LINKEDPC"},
                        Case{"malformed owner", folder, "../x"}}) {
    EXPECT_FALSE(MyCloudPcBackupAppApi::AddItem(Item(c.folder, c.owner, "/docs"))) << c.name;
    RunQueues();
    EXPECT_TRUE(MyCloudInfoReadUtil::ReadCloudOwnerList(c.folder).empty()) << c.name;
    EXPECT_TRUE(sent_.empty()) << c.name;
    EXPECT_FALSE(fs::exists(core::MyFilePath::getCloudPcPath(folder, kOwnerB))) << c.name << ": nothing created";
  }
  EXPECT_FALSE(core::MyXmlUtil::getRoot().child("mcif").child("cpl").first_child().child("cbl").first_child());
}

// Every storage computer hears an owner's notice, but only the one the owner's dialogues
// wrote to holds the newer data: only there does the item's version rise. A server's copy
// that went through hands on its version, which is taken when higher. The version never
// falls, and it is saved after the data it stands for.
TEST_F(CloudOpsTest, ItemVersionRisesOnlyWhereTheOwnerStoredAndNeverFalls) {
  const std::string folder = Folder("store", {kOwnerA});
  auto version = [&] { return MyCloudInfoReadUtil::ReadItemVersion(folder, kOwnerA, "/docs"); };
  auto saved = [] {
    pugi::xml_node item = core::MyXmlUtil::getRoot().child("mcif").child("cpl").first_child().child("cbl").first_child();
    return core::MyXmlUtil::GetChildInt64Value(item, "iv");
  };
  auto copy_notice = [&](int64_t v) {
    auto p = Item(folder, kOwnerA, "/docs");
    p.ItemVersion = v;
    return p;
  };

  ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(Item(folder, kOwnerA, "/docs")));
  RunQueues();
  EXPECT_EQ(version(), 0) << "nothing was stored here: the owner's backup went elsewhere";
  EXPECT_EQ(saved(), 0);

  TCloudItemLandedInfo(kOwnerA, "/docs").Update();
  ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(Item(folder, kOwnerA, "/docs")));
  const int64_t landed = version();
  EXPECT_GT(landed, 0);
  EXPECT_EQ(saved(), 0) << "saved only after the registration";
  RunQueues();
  EXPECT_EQ(saved(), landed);
  ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(Item(folder, kOwnerA, "/docs")));
  EXPECT_EQ(version(), landed) << "one landing raises once";

  // A copy's version is taken when higher and never lowers the one here; it leaves an
  // owner's landing to the owner's notice.
  TCloudItemLandedInfo(kOwnerA, "/docs").Update();
  ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(copy_notice(landed - 1)));
  EXPECT_EQ(version(), landed);
  const int64_t copied = landed + 3600000;
  ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(copy_notice(copied)));
  EXPECT_EQ(version(), copied);
  ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(Item(folder, kOwnerA, "/docs")));
  EXPECT_GT(version(), copied) << "a landing after a copy is newer than the copy, whatever the clock";
  const int64_t last = version();
  RunQueues();
  EXPECT_EQ(saved(), last);

  // Saved and read back at start-up; a rise not saved yet is lost with a crash, so the
  // version errs toward older, never newer.
  TCloudItemLandedInfo(kOwnerA, "/docs").Update();
  ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(Item(folder, kOwnerA, "/docs")));
  EXPECT_GT(version(), last);
  FreeMyCloudInfo();
  CreateMyCloudInfo();
  TMyCloudInfoReadXml().Update();
  EXPECT_EQ(version(), last);
  xmls_.TakeAll();
}

// A landing goes above every version held or seen for the item, also on a server whose
// clock lags the other's by an hour or runs ahead of it; what was seen is saved with the
// item and still counts after a restart.
TEST_F(CloudOpsTest, ALandingGoesAboveEveryVersionHeldOrSeenWhateverTheClock) {
  const std::string folder = Folder("store", {kOwnerA});
  const int64_t real_now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const struct {
    const char* name;
    const char* offset_ms;
  } clocks[] = {{"an hour behind", "-3600000"}, {"right", "0"}, {"an hour ahead", "3600000"}};
  for (const auto& c : clocks) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv clock("STOWHAVEN_TEST_CLOCK_OFFSET_MS", c.offset_ms);
    const std::string path = std::string("/docs/") + c.offset_ms;
    auto version = [&] { return MyCloudInfoReadUtil::ReadItemVersion(folder, kOwnerA, path); };
    auto land = [&] {
      TCloudItemLandedInfo(kOwnerA, path).Update();
      EXPECT_TRUE(MyCloudPcBackupAppApi::AddItem(Item(folder, kOwnerA, path)));
    };
    ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(Item(folder, kOwnerA, path)));

    // The other server's copy went through: taken, and a landing after it is newer.
    auto copied = Item(folder, kOwnerA, path);
    copied.ItemVersion = real_now;
    ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(copied));
    land();
    EXPECT_GT(version(), real_now);

    // A copy seen but not taken (it broke off, or this server's copy was kept out there):
    // the version here stays, and the next landing goes above the one seen.
    const int64_t seen = version() + 600000;
    MyCloudItemVersionApi::SeeItemVersion(folder, kOwnerA, path, seen);
    MyCloudItemVersionApi::SeeItemVersion(folder, kOwnerA, path, seen - 1);
    EXPECT_LT(version(), seen);
    RunQueues();
    FreeMyCloudInfo();
    CreateMyCloudInfo();
    TMyCloudInfoReadXml().Update();
    land();
    EXPECT_GT(version(), seen) << "what was seen is kept over a restart";
    RunQueues();
  }
}

// Another server naming the largest version, in a copy's header or answer (seen) or in a
// copy that went through (taken), makes no landing here wrap or fall back: each landing
// after it goes above the one before.
TEST_F(CloudOpsTest, TheLargestVersionAnotherServerNamesLeavesRoomForEveryLandingAfterIt) {
  const std::string folder = Folder("store", {kOwnerA});
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
  const struct {
    const char* path;
    bool taken;
  } cases[] = {{"/seen", false}, {"/taken", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto version = [&] { return MyCloudInfoReadUtil::ReadItemVersion(folder, kOwnerA, c.path); };
    ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(Item(folder, kOwnerA, c.path)));
    if (c.taken) {
      auto copied = Item(folder, kOwnerA, c.path);
      copied.ItemVersion = kLargest;
      ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(copied));
    } else {
      MyCloudItemVersionApi::SeeItemVersion(folder, kOwnerA, c.path, kLargest);
    }
    int64_t before = version();
    for (int landing = 0; landing < 3; ++landing) {
      TCloudItemLandedInfo(kOwnerA, c.path).Update();
      ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(Item(folder, kOwnerA, c.path)));
      EXPECT_GT(version(), before) << "landing " << landing;
      before = version();
    }
    RunQueues();
  }
}

// The mark of an owner's write is saved before the write is answered: a restart between
// the write and the run's notice still raises the version, and the raise uses the mark up.
TEST_F(CloudOpsTest, AWriteMarkOutlivesARestartUntilTheNoticeUsesItUp) {
  const std::string folder = Folder("store", {kOwnerA});
  ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(Item(folder, kOwnerA, "/docs")));
  RunQueues();
  auto version = [&] { return MyCloudInfoReadUtil::ReadItemVersion(folder, kOwnerA, "/docs"); };
  auto restart = [&] {
    FreeMyCloudInfo();
    core::MyXmlUtil::FreeXml();
    core::MyXmlUtil::LoadXml();
    CreateMyCloudInfo();
    TMyCloudInfoReadXml().Update();
  };
  {
    // Real saves: the writer queue runs on its own thread while the write waits.
    core::TMyXmlChange writer;
    core::MyXmlChange = &writer;
    MyCloudItemVersionApi::MarkLanded(kOwnerA, "/docs");
    MyCloudItemVersionApi::MarkLanded(kOwnerA, "/docs");
    core::MyXmlChange = &xmls_;
  }
  restart();
  ASSERT_EQ(version(), 0);
  ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(Item(folder, kOwnerA, "/docs")));
  const int64_t raised = version();
  EXPECT_GT(raised, 0) << "the notice after the restart found the saved mark";
  RunQueues();
  ASSERT_TRUE(core::MyXmlSaveAutoApi::SaveNow());
  restart();
  EXPECT_EQ(version(), raised);
  ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(Item(folder, kOwnerA, "/docs")));
  EXPECT_EQ(version(), raised) << "one write raises once";

  // A withdrawn item takes its mark along: the same item registered again later has no
  // landing of its own here until a write comes.
  {
    core::TMyXmlChange writer;
    core::MyXmlChange = &writer;
    MyCloudItemVersionApi::MarkLanded(kOwnerA, "/docs");
    ASSERT_TRUE(MyCloudPcBackupAppApi::RemoveItem(folder, kOwnerA, "/docs"));
    ASSERT_TRUE(core::MyXmlSaveAutoApi::SaveAndWait());
    core::MyXmlChange = &xmls_;
  }
  restart();
  ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(Item(folder, kOwnerA, "/docs")));
  EXPECT_EQ(version(), 0);
}

// A mark ends without its notice when the owner's next run completed at another computer:
// its writes here are unsent, which outlives a restart, takes the version of the latest copy
// that comes and ends once such a copy went through to its end. A run here is unsent until
// copied out.
TEST_F(CloudOpsTest, AMarkLeftBehindBecomesUnsentWritesUntilALaterCopyOrRun) {
  const std::string folder = Folder("store", {kOwnerA});
  ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(Item(folder, kOwnerA, "/docs")));
  RunQueues();
  auto unsent = [&] { return MyCloudInfoReadUtil::ReadUnsentVersion(folder, kOwnerA, "/docs"); };
  auto restart = [&] {
    RunQueues();
    ASSERT_TRUE(core::MyXmlSaveAutoApi::SaveNow());
    FreeMyCloudInfo();
    core::MyXmlUtil::FreeXml();
    core::MyXmlUtil::LoadXml();
    CreateMyCloudInfo();
    TMyCloudInfoReadXml().Update();
  };
  auto notice = [&](const std::string& des) {
    TCloudAddBackupParams p = Item(folder, kOwnerA, "/docs");
    p.DesPcID = des;
    ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(p));
  };
  const auto before = std::chrono::system_clock::now();
  {
    core::TMyXmlChange writer;
    core::MyXmlChange = &writer;
    MyCloudItemVersionApi::MarkLanded(kOwnerA, "/docs");
    core::MyXmlChange = &xmls_;
  }
  restart();
  const std::optional<int64_t> made = TCloudItemLandedInfo(kOwnerA, "/docs").LastWriteMs();
  ASSERT_TRUE(made) << "the mark came back";
  EXPECT_GE(*made, std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count())
      << "with the time it was made";

  notice("SRVOTHER");
  EXPECT_FALSE(TCloudItemLandedInfo(kOwnerA, "/docs").IsMarked());
  EXPECT_EQ(MyCloudInfoReadUtil::ReadItemVersion(folder, kOwnerA, "/docs"), 0) << "a run elsewhere raises nothing here";
  restart();
  EXPECT_FALSE(TCloudItemLandedInfo(kOwnerA, "/docs").IsMarked()) << "the saved mark went too";
  EXPECT_EQ(unsent(), TCloudBackupPathInfo::kUnsentPending);
  // That notice may overtake the notice of a run here: this run still raises the version
  // while no copy came in since, but only when its notice names this computer.
  notice("");
  EXPECT_EQ(MyCloudInfoReadUtil::ReadItemVersion(folder, kOwnerA, "/docs"), 0);
  notice(kMyPc);
  const int64_t overtaken = MyCloudInfoReadUtil::ReadItemVersion(folder, kOwnerA, "/docs");
  EXPECT_GT(overtaken, 0);
  MyCloudItemVersionApi::CopiedOut(folder, kOwnerA, "/docs", overtaken);
  EXPECT_EQ(unsent(), 0);
  {
    core::TMyXmlChange writer;
    core::MyXmlChange = &writer;
    MyCloudItemVersionApi::MarkLanded(kOwnerA, "/docs");
    core::MyXmlChange = &xmls_;
  }
  notice("SRVOTHER");
  restart();
  EXPECT_EQ(unsent(), TCloudBackupPathInfo::kUnsentPending);
  EXPECT_EQ(MyCloudItemVersionApi::MeetCopy(folder, kOwnerA, "/docs", 60), 60);
  EXPECT_EQ(MyCloudItemVersionApi::MeetCopy(folder, kOwnerA, "/docs", 60), 60);
  restart();
  EXPECT_EQ(unsent(), 60);
  EXPECT_EQ(MyCloudItemVersionApi::MeetCopy(folder, kOwnerA, "/docs", 70), 70) << "a copy cut off before its end settles nothing";
  restart();
  EXPECT_EQ(unsent(), 70);
  TCloudAddBackupParams copied = Item(folder, kOwnerA, "/docs");
  copied.ItemVersion = 60;
  ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(copied));
  EXPECT_EQ(unsent(), 70) << "the notice of an older copy";
  copied.ItemVersion = 70;
  ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(copied));
  restart();
  EXPECT_EQ(unsent(), 0) << "the copy that kept went through to its end";

  // A notice that names this computer, or none (an earlier client), is a run here: what it
  // wrote is unsent until a copy of it goes through to another server.
  for (const char* des : {kMyPc, ""}) {
    SCOPED_TRACE(*des ? "named" : "not named");
    {
      core::TMyXmlChange writer;
      core::MyXmlChange = &writer;
      MyCloudItemVersionApi::MarkLanded(kOwnerA, "/docs");
      EXPECT_TRUE(MyCloudItemVersionApi::EndMark(folder, kOwnerA, "/docs", "a test"));
      MyCloudItemVersionApi::MarkLanded(kOwnerA, "/docs");
      core::MyXmlChange = &xmls_;
    }
    const int64_t version = MyCloudInfoReadUtil::ReadItemVersion(folder, kOwnerA, "/docs");
    notice(des);
    const int64_t raised = MyCloudInfoReadUtil::ReadItemVersion(folder, kOwnerA, "/docs");
    EXPECT_GT(raised, version);
    restart();
    EXPECT_EQ(unsent(), TCloudBackupPathInfo::kUnsentPending);
    MyCloudItemVersionApi::CopiedOut(folder, kOwnerA, "/docs", raised - 1);
    EXPECT_EQ(unsent(), TCloudBackupPathInfo::kUnsentPending) << "an older version's copy";
    MyCloudItemVersionApi::CopiedOut(folder, kOwnerA, "/docs", raised);
    restart();
    EXPECT_EQ(unsent(), 0);
  }
}

TEST_F(CloudOpsTest, WithdrawnItemQueuesItsStoredAndRecycleCopiesForRemoval) {
  MyCloudFileHandler = new TMyCloudFileHandler;
  const std::string folder = Folder("store", {kOwnerA, kOwnerB});
  ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(Item(folder, kOwnerA, "/docs")));
  const std::string stored = core::MyFilePath::getCloudFilePath(folder, kOwnerA, "/docs");
  const std::string recycled = core::MyFilePath::getCloudRecyclePath(folder, kOwnerA, "/docs");
  const std::string other = core::MyFilePath::getCloudFilePath(folder, kOwnerB, "/docs");
  for (const std::string& dir : {stored, recycled, other}) test::PutFile(dir + "/f.txt", "x");
  ASSERT_TRUE(fs::exists(stored + "/f.txt"));
  sent_.clear();

  ASSERT_TRUE(MyCloudPcBackupAppApi::RemoveItem(folder, kOwnerA, "/docs"));
  RunQueues();
  EXPECT_TRUE(MyCloudInfoReadUtil::ReadCloudOwnerBackupPathList(folder, kOwnerA).empty());
  ASSERT_EQ(Types(), std::vector<std::string>{"nb_rri"});
  auto* m = sent_[0].as<network::TCloudBackupRemoveRestoreMsg>();
  EXPECT_EQ(sent_[0].to, kAll);
  EXPECT_EQ(m->OwnerID, kOwnerA);
  EXPECT_EQ(m->BackupPath, "/docs");
  // The removal worker runs in the background.
  for (int i = 0; i < 500 && (fs::exists(stored) || fs::exists(recycled)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(stored));
  EXPECT_FALSE(fs::exists(recycled));
  EXPECT_TRUE(fs::exists(other + "/f.txt")) << "another owner's copy stays";

  // A folder that is not one of ours: nothing is withdrawn, nothing deleted.
  const std::string foreign = dir_.Sub("foreign");
  test::PutFile(core::MyFilePath::getCloudFilePath(foreign, kOwnerA, "/docs") + "/f.txt", "x");
  EXPECT_FALSE(MyCloudPcBackupAppApi::RemoveItem(foreign, kOwnerA, "/docs"));
  EXPECT_EQ(sent_.size(), 1u);
  delete MyCloudFileHandler;
  MyCloudFileHandler = nullptr;
  EXPECT_TRUE(fs::exists(core::MyFilePath::getCloudFilePath(foreign, kOwnerA, "/docs") + "/f.txt"));
}

TEST_F(CloudOpsTest, BackConnectionAnswersGoToTheAskingComputer) {
  struct Case {
    void (*raise)(const std::string&);
    const char* type;
  };
  for (const Case& c : {Case{&CloudBackConnEvent::BackupConnBusy, "nb_bbcb"},
                        Case{&CloudBackConnEvent::BackupConnError, "nb_bbce"},
                        Case{&CloudBackConnEvent::RestoreConnBusy, "nb_rbcb"},
                        Case{&CloudBackConnEvent::RestoreConnError, "nb_rbce"}}) {
    sent_.clear();
    c.raise("ASKER001");
    ASSERT_EQ(sent_.size(), 1u) << c.type;
    EXPECT_EQ(sent_[0].to, "ASKER001") << c.type;
    EXPECT_EQ(sent_[0].type(), c.type);
    EXPECT_EQ(dynamic_cast<network::TPcMsgBase*>(sent_[0].msg.get())->PcID, kMyPc) << c.type;
  }
}

TEST_F(CloudOpsTest, StorageStepsFillOnlyTheirOwnHookFieldsAndClearThemAgain) {
  network::RelayMsgHooks relay;
  bool other_called = false;
  relay.AddNetworkDes = [&](const std::string&, int64_t) { other_called = true; };
  network::SetRelayMsgHooks(relay);
  core::TStowhavenSteps steps;
  FillCloudSteps(steps);
  FreeMyCloudInfo();
  steps.CreateCloudInfo();
  const std::string folder = Folder("store", {kOwnerA});

  ASSERT_TRUE(network::GetRelayMsgHooks().CloudAddBackup);
  network::GetRelayMsgHooks().CloudAddBackup(Item(folder, kOwnerA, "/docs"));
  EXPECT_EQ(MyCloudInfoReadUtil::ReadCloudOwnerList(folder), std::vector<std::string>{kOwnerA});
  ASSERT_TRUE(network::GetNetworkEventHooks().CloudPcOnline);
  sent_.clear();
  network::GetNetworkEventHooks().CloudPcOnline("NEWPC001");
  EXPECT_EQ(Types(), (std::vector<std::string>{"nb_aci", "nb_ari"}));
  network::GetRelayMsgHooks().AddNetworkDes("x", 0);
  EXPECT_TRUE(other_called) << "another layer's field survives";

  steps.StopCloudThreads();
  steps.FreeCloudInfo();
  EXPECT_FALSE(network::GetRelayMsgHooks().CloudAddBackup);
  EXPECT_FALSE(network::GetNetworkEventHooks().CloudPcOnline);
  EXPECT_TRUE(network::GetRelayMsgHooks().AddNetworkDes);
  network::SetRelayMsgHooks({});
  CreateMyCloudInfo();
}

// ---- who may read and write an owner's stored data ----

TEST_F(CloudOpsTest, OwnersDataIsWrittenByTheOwnerAloneAndReadAlsoByItsAccount) {
  AddPeer("OWNERPC1", "owner", "127.0.0.2", "acc", Key('2'));
  AddPeer("SAMEACC1", "same", "127.0.0.3", "acc", Key('3'));
  AddPeer("OTHERAC1", "other", "127.0.0.4", "other", Key('4'));
  AddPeer("NOACC001", "none", "127.0.0.5", "", Key('5'));
  AddPeer("NOACC002", "none2", "127.0.0.6", "", Key('6'));
  struct Case {
    const char* name;
    const char* owner;
    std::string key;
    bool write;
    bool allowed;
  };
  for (const Case& c : {
           Case{"owner writes", "OWNERPC1", Key('2'), true, true},
           Case{"owner reads", "OWNERPC1", Key('2'), false, true},
           Case{"same account reads", "OWNERPC1", Key('3'), false, true},
           Case{"same account writes", "OWNERPC1", Key('3'), true, false},
           Case{"other account reads", "OWNERPC1", Key('4'), false, false},
           Case{"unknown key reads", "OWNERPC1", Key('9'), false, false},
           Case{"no account is no shared account", "NOACC001", Key('6'), false, false},
           Case{"the owner's address is no key", "OWNERPC1", "127.0.0.2", false, false},
           Case{"empty key", "OWNERPC1", "", false, false},
       }) {
    EXPECT_EQ(CloudAccessUtil::CheckAccess(c.owner, c.key, c.write), c.allowed) << c.name;
  }
}

std::atomic<int64_t> g_pin_now{1'000'000'000};
int64_t PinNowForTest() { return g_pin_now.load(); }

// No bound hands an owner's stored data to a stranger. The owner's pin is a day or a month
// old, proven or not, and the owner has an item registered here, only its folder (a first
// backup not completed yet), or nothing; the table has room, or is full when a newcomer
// comes. Then a stranger claims the owner's id with its own key and tries the data. A pin
// that guards data stays and the stranger gets nothing; one that guards nothing may go (a
// month unmet, or never proven and met longest ago at a full table), and the claim takes it.
TEST_F(CloudOpsTest, NoBoundHandsAnOwnersStoredDataToAStranger) {
  core::TStowhavenSteps steps;
  FillCloudSteps(steps);
  FreeMyCloudInfo();
  steps.CreateCloudInfo();  // the storage side tells the pin table whose data it holds
  const std::string folder = Folder("store");
  network::SetPinClock(&PinNowForTest);
  const int64_t day = 24 * 3600;
  enum Owns { kItem, kFolderOnly, kNothing };
  int n = 0;
  for (int64_t age : {day, 31 * day})
    for (bool proven : {false, true})
      for (Owns owns : {kItem, kFolderOnly, kNothing})
        for (bool full : {false, true}) {
          char id[16];
          std::snprintf(id, sizeof id, "OWNER%03d", ++n % 1000);
          const std::string what = std::string(id) + (age > day ? " a month" : " a day") +
                                   (proven ? " proven" : " unproven") +
                                   (owns == kItem ? " item" : owns == kFolderOnly ? " folder" : " nothing") +
                                   (full ? " full" : " room");
          network::FreePcInfo();
          network::CreatePcInfo();
          network::PcInfo->SetPcInfo(kMyPc, "me");
          network::TPinBounds bounds;
          bounds.MaxPins = 6;
          bounds.Reserve = 0;
          network::SetPinBounds(bounds);
          g_pin_now = 1'000'000'000;
          const std::string owner_key = Key('2');
          ASSERT_EQ(network::TNetPcPinKeyInfo(id).Update(owner_key, proven), network::TNetPcPinKeyInfo::TResult::kPinned);
          if (owns != kNothing) fs::create_directories(core::MyFilePath::getCloudPcPath(folder, id));
          if (owns == kItem) MyCloudPcBackupAppApi::AddItem(Item(folder, id, "/docs"));
          g_pin_now += age;
          if (full) {
            // Strangers that proved nothing, met after the owner, fill the table.
            const auto kept = network::ReadKeptPcIDs();
            for (int i = 0; i < 5; ++i) {
              network::TNetPcPinKeyInfo filler("FILLER0" + std::to_string(i));
              filler.SetKeptPcIDs(kept ? &*kept : nullptr);
              ASSERT_EQ(filler.Update(Key('a' + i), false), network::TNetPcPinKeyInfo::TResult::kPinned) << what;
            }
            EXPECT_TRUE(network::PeerKeyUtil::AdmitKey("NEWCOMER", Key('9'))) << what << ": a newcomer";
          }

          const bool goes = owns == kNothing && (age > 30 * day || (full && !proven));
          auto pair = test::MakeTlsPair(test::FakePeerTlsOf(std::string("X") + (id + 1)));
          ASSERT_TRUE(pair.Receiver) << what;
          const std::string stranger_key = pair.Receiver->PeerKey();
          EXPECT_EQ(network::PeerKeyUtil::Admit(id, pair.Receiver.get()), goes) << what << ": the claim";
          EXPECT_EQ(CloudAccessUtil::CheckAccess(id, stranger_key, false), goes) << what << ": the stranger reads";
          EXPECT_EQ(CloudAccessUtil::CheckAccess(id, stranger_key, true), goes) << what << ": writes or deletes";
          EXPECT_EQ(CloudAccessUtil::CheckAccess(id, owner_key, true), !goes) << what << ": the owner";
        }
  network::SetPinClock(nullptr);
  network::SetPinBounds();
  steps.StopCloudThreads();
  steps.FreeCloudInfo();
  EXPECT_EQ(network::ReadKeptPcIDs(), std::optional<std::set<std::string>>(std::set<std::string>{}))
      << "the storage side's keeper is cleared";
  CreateMyCloudInfo();
}

// The same-account read stands on memberships a server program vouched for: the online
// notices that reach a logged-in computer through its server master. They are kept in the
// state file and forgotten when this computer logs out or changes account.
TEST_F(CloudOpsTest, SameAccountReadNeedsAVouchedMembershipKeptUntilLogout) {
  // The link of a server program this computer proved.
  struct ServerLink : network::TRelayReplyLink {
    void SendMsgToPc(const std::string&, std::unique_ptr<core::TMsgBase>) override {}
    bool getIsProvenServerLink() const override { return true; }
  } server_link;
  // Each computer's key is pinned when it is first met, and kept in the state file.
  auto announce = [&](const std::string& id, const std::string& ip, const std::string& account, char key) {
    network::NetworkPcApi::AddItem(id, id);
    network::NetworkPcApi::SetSocketInfo(id, ip, "9393", true);
    ASSERT_TRUE(network::PeerKeyUtil::AdmitKey(id, Key(key)));
    network::TPcOnlineMsg online;
    online.SetPcID(id);
    online.SetAccount(account);
    online.ReplyClient = &server_link;
    online.Update();
  };
  auto announce_both = [&] {
    announce("OWNERPC1", "127.0.0.2", "acc", '2');
    announce("SAMEACC1", "127.0.0.3", "acc", '3');
  };
  auto apply_xml = [this] {
    xmls_.EnterXml();
    for (auto& x : xmls_.TakeAll()) x->Update();
    xmls_.LeaveXml();
  };
  auto restart = [&] {
    apply_xml();
    ASSERT_TRUE(core::MyXmlUtil::LastSaveXml());
    const bool logged_in = network::PcInfo->IsLogin;
    network::FreePcInfo();
    core::MyXmlUtil::FreeXml();
    ASSERT_EQ(core::MyXmlUtil::LoadXml(), core::MyXmlUtil::LoadResult::kLoaded);
    network::CreatePcInfo();
    network::PcInfo->SetPcInfo(kMyPc, "me");
    network::PcInfo->SetAccountInfo("acc", "pw", "127.0.0.9");
    network::PcInfo->SetIsLogin(logged_in);
    network::TNetPcXmlRead().Update();
  };
  auto reads = [] { return CloudAccessUtil::CheckAccess("OWNERPC1", Key('3'), false); };
  auto owner_reads = [] { return CloudAccessUtil::CheckAccess("OWNERPC1", Key('2'), false); };

  // LAN mode: the same account only claimed.
  announce_both();
  EXPECT_FALSE(reads()) << "LAN mode";
  EXPECT_TRUE(owner_reads()) << "the owner itself, LAN mode";

  network::MyPcInfoApi::SetAccountInfo("acc", "pw", "", "127.0.0.9");
  network::MyPcInfoApi::SetIsLogin(true);
  announce_both();
  EXPECT_TRUE(reads()) << "vouched";
  EXPECT_FALSE(CloudAccessUtil::CheckAccess("OWNERPC1", Key('3'), true)) << "vouched, but not the owner";

  restart();
  EXPECT_TRUE(reads()) << "after a restart, from the state file";

  network::MyPcInfoApi::SetIsLogin(false);
  EXPECT_FALSE(reads()) << "after logout";
  restart();
  EXPECT_FALSE(reads()) << "after logout and a restart";
  EXPECT_TRUE(owner_reads()) << "the owner itself after logout";

  network::MyPcInfoApi::SetIsLogin(true);
  announce_both();
  EXPECT_TRUE(reads()) << "logged in again";
  network::MyPcInfoApi::SetAccountInfo("another", "pw", "", "127.0.0.9");
  EXPECT_FALSE(reads()) << "after an account change";
}

}  // namespace
}  // namespace stow::storage
