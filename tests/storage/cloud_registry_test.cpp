/*
 * Checks the registry of backup folders and their items, which is kept twice: as a model in memory
 * and as an XML document. The Info classes change the model and the Xml classes change the
 * document, so the helpers run both steps for each folder or item. Lookups go through
 * MyCloudInfoReadUtil, which answers from the model; the document is inspected directly as pugixml
 * nodes or by rebuilding the model from it. Registry, document and read hooks are global state, so
 * the fixture sets them up and clears them around each test.
 */
#include "storage/cloud_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "core/date_time.h"
#include "core/password_suffix.h"
#include "core/xml_state.h"
#include "support/test_support.h"

namespace stow::storage {
namespace {

// A fresh data folder, state document and registry for each test.
class CloudRegistryTest : public ::testing::Test {
 protected:
  // Members are constructed before SetUp runs, so the data directory variable is already in place
  // when the document is loaded.
  void SetUp() override {
    std::filesystem::create_directories(dir_.Sub("data"));
    core::MyXmlUtil::LoadXml();
    CreateMyCloudInfo();
  }
  // The hooks are reset because one test installs lambdas that capture its local variables by
  // reference; left in place, they would dangle once that test returns.
  void TearDown() override {
    FreeMyCloudInfo();
    core::MyXmlUtil::FreeXml();
    SetCloudReadHooks({});
  }

  static void AddFolder(const std::string& folder) {
    TCloudPathAddInfo(folder).Update();
    TCloudPathAddXml(folder).Update();
  }
  // The two steps get different data on purpose. File flag, backup time and the save-deleted flag
  // go to the document alone, and the size is count * 100 in the model but 5000000000 in the
  // document, so a test can tell after a reload where a value came from. An item counts as
  // encrypted exactly when a password is given.
  static void AddItem(const std::string& folder, const std::string& path, const std::string& owner,
                      int32_t count = 1, const std::string& password = "") {
    TCloudBackupPathAddInfo info(folder);
    info.SetBackupPath(path, owner);
    info.SetSpaceInfo(count, count * 100);
    info.SetEncryptInfo(!password.empty(), password, "hint");
    info.Update();
    TCloudBackupPathAddXml xml(folder);
    xml.SetBackupPath(path, owner);
    xml.SetIsFile(true);
    xml.SetSpaceInfo(count, int64_t{5000000000});
    xml.SetLastBackupTime(45000.5);
    xml.SetIsSaveDeleted(true);
    xml.SetEncryptInfo(!password.empty(), password, "hint");
    xml.Update();
  }
  static std::string Subtree() {
    std::ostringstream out;
    core::MyXmlUtil::getRoot().child("mcif").print(out, "", pugi::format_raw);
    return out.str();
  }
  // A missing parent is a null pugixml node with no children, so a count of 0 means either an
  // empty list or no list at all.
  static size_t CountChildren(pugi::xml_node n) {
    size_t c = 0;
    for (pugi::xml_node x = n.first_child(); x; x = x.next_sibling()) ++c;
    return c;
  }
  // Drops the model and rebuilds it from the document, as at start-up.
  static void Reload() {
    FreeMyCloudInfo();
    CreateMyCloudInfo();
    TMyCloudInfoReadXml().Update();
  }

  // Must stay declared ahead of env_, whose initialiser calls dir_.Sub; members are initialised in
  // declaration order and destroyed in reverse.
  test::TempDir dir_;
  test::ScopedEnv env_{"STOWHAVEN_DATA_DIR", dir_.Sub("data")};
};

TEST_F(CloudRegistryTest, RegisteringAFolderTwiceKeepsOneEntryInModelAndXml) {
  AddFolder("/srv/store");
  AddFolder("/srv/store");
  EXPECT_EQ(MyCloudInfoReadUtil::ReadCloudPathList(), std::vector<std::string>{"/srv/store"});
  // Counted in the document itself, because the model list checked above would not reveal a second
  // node there.
  EXPECT_EQ(CountChildren(core::MyXmlUtil::getRoot().child("mcif").child("cpl")), 1u);
}

TEST_F(CloudRegistryTest, FolderKeysAreExactText) {
  AddFolder("/srv/Store");
  AddFolder("/srv/store");
  EXPECT_EQ(MyCloudInfoReadUtil::ReadCloudPathList(), (std::vector<std::string>{"/srv/Store", "/srv/store"}));
  EXPECT_TRUE(MyCloudInfoReadUtil::ReadCloudPathExist("/srv/store"));
  EXPECT_FALSE(MyCloudInfoReadUtil::ReadCloudPathExist("/srv/STORE"));
}

TEST_F(CloudRegistryTest, ItemForAnUnregisteredFolderChangesNothing) {
  AddItem("/nowhere", "/home/a", "AAAAAAAA");
  EXPECT_TRUE(MyCloudInfoReadUtil::ReadCloudPathList().empty());
  EXPECT_TRUE(MyCloudInfoReadUtil::ReadCloudOwnerBackupPathList("/nowhere", "AAAAAAAA").empty());
  EXPECT_EQ(CountChildren(core::MyXmlUtil::getRoot().child("mcif").child("cpl")), 0u);
}

// Path and owner together identify an item. The third call matches the first, so its count of 7
// replaces 1 while /home/a keeps its place ahead of /home/b; removing and appending would swap
// them.
TEST_F(CloudRegistryTest, ExistingItemIsOverwrittenInPlace) {
  AddFolder("/srv/store");
  AddItem("/srv/store", "/home/a", "AAAAAAAA", 1);
  AddItem("/srv/store", "/home/b", "AAAAAAAA", 2);
  AddItem("/srv/store", "/home/a", "AAAAAAAA", 7);
  auto items = MyCloudInfoReadUtil::ReadCloudOwnerBackupPathList("/srv/store", "AAAAAAAA");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->BackupPath, "/home/a");
  EXPECT_EQ(items[0]->FileCount, 7);
  EXPECT_EQ(items[1]->BackupPath, "/home/b");
  pugi::xml_node cbl = core::MyXmlUtil::getRoot().child("mcif").child("cpl").first_child().child("cbl");
  ASSERT_EQ(CountChildren(cbl), 2u);
  EXPECT_STREQ(cbl.first_child().child_value("bp"), "/home/a");
  EXPECT_STREQ(cbl.first_child().child_value("fc"), "7");
}

TEST_F(CloudRegistryTest, OwnerListIsDistinctInFirstSeenOrderIgnoringCase) {
  AddFolder("/srv/store");
  AddItem("/srv/store", "/x", "AAAAAAAA");
  AddItem("/srv/store", "/y", "BBBBBBBB");
  AddItem("/srv/store", "/z", "AAAAAAAA");
  // Differs from the first owner only in case, so it adds no entry to the owner list, yet the
  // exact comparison leaves /w out of the item list: only /x and /z are counted.
  AddItem("/srv/store", "/w", "aaaaaaaa");
  EXPECT_EQ(MyCloudInfoReadUtil::ReadCloudOwnerList("/srv/store"),
            (std::vector<std::string>{"AAAAAAAA", "BBBBBBBB"}));
  EXPECT_TRUE(MyCloudInfoReadUtil::ReadCloudOwnerList("/other").empty());
  // Item lists compare the owner exactly.
  EXPECT_EQ(MyCloudInfoReadUtil::ReadCloudOwnerBackupPathList("/srv/store", "AAAAAAAA").size(), 2u);
}

TEST_F(CloudRegistryTest, RemovingAFolderRemovesItsItemsButNotItsData) {
  // A real directory on disk, to show that unregistering the folder leaves stored data alone.
  std::filesystem::create_directories(dir_.Sub("store/AAAAAAAA"));
  const std::string folder = dir_.Sub("store");
  AddFolder(folder);
  AddItem(folder, "/x", "AAAAAAAA");
  TCloudPathRemoveInfo(folder).Update();
  TCloudPathRemoveXml(folder).Update();
  EXPECT_TRUE(MyCloudInfoReadUtil::ReadCloudPathList().empty());
  EXPECT_TRUE(MyCloudInfoReadUtil::ReadCloudOwnerList(folder).empty());
  EXPECT_EQ(CountChildren(core::MyXmlUtil::getRoot().child("mcif").child("cpl")), 0u);
  EXPECT_TRUE(std::filesystem::exists(dir_.Sub("store/AAAAAAAA")));
  // Registering it again starts without items.
  AddFolder(folder);
  EXPECT_TRUE(MyCloudInfoReadUtil::ReadCloudOwnerList(folder).empty());
}

TEST_F(CloudRegistryTest, RemovingOneItemLeavesTheOthers) {
  AddFolder("/srv/store");
  AddItem("/srv/store", "/x", "AAAAAAAA");
  // Same path under another owner: a removal that matched by path alone would drop this item too.
  AddItem("/srv/store", "/x", "BBBBBBBB");
  {
    TCloudBackupPathRemoveInfo info("/srv/store");
    info.SetBackupPath("/x", "AAAAAAAA");
    info.Update();
  }
  TCloudBackupPathRemoveXml xml("/srv/store");
  xml.SetBackupPath("/x", "AAAAAAAA");
  xml.Update();
  EXPECT_EQ(MyCloudInfoReadUtil::ReadCloudOwnerList("/srv/store"), std::vector<std::string>{"BBBBBBBB"});
  // The check above sees only the model; after the reload the same answer proves that the document
  // step removed the right item as well.
  Reload();
  EXPECT_EQ(MyCloudInfoReadUtil::ReadCloudOwnerList("/srv/store"), std::vector<std::string>{"BBBBBBBB"});
}

TEST_F(CloudRegistryTest, ReloadRebuildsEveryFieldAndKeepsThePasswordOutOfTheFile) {
  AddFolder("/srv/one");
  AddFolder("/srv/two");
  // Placed in the second folder, so that an item attached to the wrong folder on reload would be
  // noticed.
  AddItem("/srv/two", "/home/a b", "AAAAAAAA", 3, "s3cret-pass");
  EXPECT_EQ(Subtree().find("s3cret-pass"), std::string::npos);
  Reload();
  EXPECT_EQ(MyCloudInfoReadUtil::ReadCloudPathList(), (std::vector<std::string>{"/srv/one", "/srv/two"}));
  auto items = MyCloudInfoReadUtil::ReadCloudOwnerBackupPathList("/srv/two", "AAAAAAAA");
  ASSERT_EQ(items.size(), 1u);
  const TCloudBackupPathInfo& i = *items[0];
  EXPECT_EQ(i.BackupPath, "/home/a b");
  EXPECT_TRUE(i.IsFile);
  EXPECT_EQ(i.FileCount, 3);
  // Larger than 32 bits can hold: cut to 32 bits, it would come back as 705032704.
  EXPECT_EQ(i.ItemSize, int64_t{5000000000});
  EXPECT_DOUBLE_EQ(i.LastBackupTime, 45000.5);
  EXPECT_TRUE(i.IsSaveDeleted);
  EXPECT_TRUE(i.IsEncrypted);
  // The password is absent from the document text yet returns after the reload, so it must be
  // stored in a form that can be turned back, not as a one-way hash.
  EXPECT_EQ(i.Password, "s3cret-pass");
  EXPECT_EQ(i.PasswordHint, "hint");
}

TEST_F(CloudRegistryTest, EntryWithoutValuesLoadsDefaultsAndTheCurrentTime) {
  pugi::xml_node cpl = core::MyXmlUtil::getRoot().append_child("mcif").append_child("cpl");
  pugi::xml_node folder = cpl.append_child("lc");
  folder.append_child("cp").text().set("/srv/store");
  pugi::xml_node item = folder.append_child("cbl").append_child("lc");
  item.append_child("bp").text().set("/x");
  item.append_child("oi").text().set("AAAAAAAA");
  // Text that does not parse as a number has to load as 0 instead of rejecting the item.
  item.append_child("fc").text().set("not a number");
  const core::TDateTime before = core::DateTimeNow();
  Reload();
  auto items = MyCloudInfoReadUtil::ReadCloudOwnerBackupPathList("/srv/store", "AAAAAAAA");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->FileCount, 0);
  EXPECT_FALSE(items[0]->IsEncrypted);
  EXPECT_EQ(items[0]->Password, "");
  // The entry holds no backup time, so the reader fills in the current one. Times count in days,
  // which makes the allowance one second, enough for a clock value rounded down to whole seconds.
  EXPECT_GE(items[0]->LastBackupTime, before - 1.0 / core::kSecondsPerDay);
}

TEST_F(CloudRegistryTest, ReaderUsesTheInstalledReadHandles) {
  AddFolder("/srv/store");
  AddItem("/srv/store", "/x", "AAAAAAAA");
  std::vector<std::string> seen;
  CloudReadHooks hooks;
  hooks.ReadCloudPath = [&](const std::string& p) { seen.push_back("folder " + p); };
  hooks.ReadCloudBackupPath = [&](const std::string& p, const TCloudBackupPathInfo& i) {
    seen.push_back("item " + p + " " + i.BackupPath + " " + i.OwnerID);
  };
  // Installed after the folder and item were added, so the log holds only what the reader reports
  // during the reload: the folder first, then its item.
  SetCloudReadHooks(hooks);
  Reload();
  EXPECT_EQ(seen, (std::vector<std::string>{"folder /srv/store", "item /srv/store /x AAAAAAAA"}));
  EXPECT_TRUE(MyCloudInfoReadUtil::ReadCloudPathList().empty()) << "the hooks own the model step";
}

TEST_F(CloudRegistryTest, StoredAndRecyclePathsFollowTheLayout) {
  EXPECT_EQ(MyCloudInfoReadUtil::ReadCloudPcPath("/srv/store", "K3B9Q2ZT"), "/srv/store/K3B9Q2ZT");
  // The trailing slash on the folder must not be doubled in the result.
  EXPECT_EQ(MyCloudInfoReadUtil::ReadCloudFilePath("/srv/store/", "K3B9Q2ZT", "/home/a/x"),
            "/srv/store/K3B9Q2ZT/_Driver/home/a/x");
  EXPECT_EQ(MyCloudInfoReadUtil::ReadCloudRecyclePath("/srv/store", "K3B9Q2ZT", "/home/a/x"),
            "/srv/store/K3B9Q2ZT/Recycled/_Driver/home/a/x");
}

TEST_F(CloudRegistryTest, StoredCopyCountsOnlyWhenItIsOnDiskBeneathItsOwner) {
  const std::string store = dir_.Sub("store");
  const std::string owner = store + "/OWNERAAA/_Driver";
  std::filesystem::create_directories(owner + "/home/dir");
  test::WriteFile(owner + "/home/plain.txt", "p");
  // An encrypted file is stored under its plain name plus an extension derived from the password,
  // so the lookup needs the item's password to find it.
  const std::string ext = core::MyEncrypt::getPasswordExt("pw");
  test::WriteFile(owner + "/home/secret.txt" + ext, "s");
  std::filesystem::create_directories(dir_.Sub("outside/x"));
  // The link leads to a directory that exists, so /home/link and /home/link/x would both be found
  // if links were followed; both are expected to be refused.
  std::filesystem::create_symlink(dir_.Sub("outside"), owner + "/home/link");
  struct Case {
    std::string path;
    bool is_file, encrypted;
    bool exists;
  } cases[] = {
      {"/home/dir", false, false, true},
      {"/home/plain.txt", true, false, true},
      {"/home/secret.txt", true, true, true},   // under its encrypted name
      {"/home/secret.txt", true, false, false},  // not encrypted: the plain name is missing
      {"/home/missing", false, false, false},
      {"/home/link", false, false, false},
      {"/home/link/x", false, false, false},
      {"/home/../../../outside/x", false, false, false},
  };
  for (const Case& c : cases) {
    // The item is built by hand and never registered: the check works from the store folder and
    // the item's own fields together with the disk.
    TCloudBackupPathInfo item(c.path, "OWNERAAA");
    item.SetIsFile(c.is_file);
    item.SetEncryptInfo(c.encrypted, "pw", "");
    EXPECT_EQ(MyCloudInfoReadUtil::ReadStoredPathExist(store, item), c.exists) << c.path << " " << c.encrypted;
  }
  TCloudBackupPathInfo foreign("/home/dir", "../store");
  EXPECT_FALSE(MyCloudInfoReadUtil::ReadStoredPathExist(store, foreign)) << "not an owner id";
}

TEST_F(CloudRegistryTest, WithoutARegistryWritesDoNothingAndReadsAreEmpty) {
  // TearDown frees the registry once more, so freeing has to tolerate one that is already gone.
  FreeMyCloudInfo();
  TCloudPathAddInfo("/srv/store").Update();
  EXPECT_TRUE(MyCloudInfoReadUtil::ReadCloudPathList().empty());
  EXPECT_FALSE(MyCloudInfoReadUtil::ReadCloudPathExist("/srv/store"));
}

}  // namespace
}  // namespace stow::storage
