// Browse and search of a backup stored on another computer: the test process is the
// client (restore connection cache, explorer and search handles), tests/hosts/storage_host
// the storage computer on loopback. The owner of the backup is a third computer of the same
// account, so every read passes the account's access rule.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/storage_host_process.h"

#include "core/computer_key.h"
#include "core/my_file_path.h"
#include "core/password_suffix.h"
#include "fakes/scripted_storage_peer.h"
#include "support/tls_peer.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"
#include "restore/engines/restore_conn_cache.h"
#include "transfer/remote_find.h"
#include "restore/workers/restore_explorer.h"
#include "restore/restore_ops_fixture.h"
#include "faces/restore_explorer_faces.h"

namespace stow::restore {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::MyFilePath::getAdvanceName;
using ui::RestoreExplorerView;

// From() puts this ID before the cloud folder, and SetStorageAddress() registers the peer under
// it, so both must name the same computer.
constexpr char kStoragePc[] = "STOR0001";
constexpr char kOwner[] = "OWNR0001";
constexpr char kAccount[] = "anna";
// A path on the owner's computer. It need not exist here: Stored() and Recycled() map it into the
// cloud folder.
const std::string kSrc = "/home/anna/docs";

// The storage computer's process: started with its arguments, ended by "quit".
using test::HostProcess;

// Tests write the stored files straight into the cloud folder, then start the host on it. Browse()
// and Search() talk to the host over a connection from cache_ and leave their results as queued
// faces; Show() runs those, and Dump() turns a tree into lines to compare. Checking a tree before
// Show() would miss the rows still queued.
class NetworkExplorerTest : public test::RestoreOpsTest {
 protected:
  void SetUp() override {
    test::RestoreOpsTest::SetUp();
#ifndef STOW_STORAGE_HOST_BIN
    // This returns from SetUp, yet gtest still calls TearDown, which therefore has to work with
    // bind_ and search_queue_ still null.
    GTEST_SKIP() << "storage_host is not built";
#endif
    bind_ = std::make_unique<test::ScopedEnv>("STOWHAVEN_BIND_ADDRESS", "127.0.0.1");
    cloud_ = dir_.Sub("cloud");
    fs::create_directories(cloud_);
    owner_root_ = core::MyFilePath::getCloudPcPath(cloud_, kOwner);
    // The view is shared by the whole process, so rows left by an earlier test would appear in
    // this one's dumps. TearDown clears it again.
    RestoreExplorerView().Reset();
    search_queue_ = std::make_unique<TMyRestoreSearchHandler>();
    // The two handler globals hold plain pointers to this fixture's objects; the fixture keeps
    // ownership, and TearDown sets them to null.
    MyRestoreSearchHandler = search_queue_.get();
    MyRestoreDownConnectHandler = &cache_;
  }
  void TearDown() override {
    // The cache is stopped while the host still runs, and the globals are nulled before
    // search_queue_ is destroyed, so neither global points to a dead object.
    cache_.StopRun();
    host_.Quit();
    MyRestoreDownConnectHandler = nullptr;
    MyRestoreSearchHandler = nullptr;
    search_queue_.reset();
    RestoreExplorerView().Reset();
    bind_.reset();
    test::RestoreOpsTest::TearDown();
  }

  // The host knows this computer (127.0.0.1, by its key) and the owner, with their accounts.
  // |my_port|: where this computer listens for back-connections (none by default); |my_key|:
  // the key the host pins for this computer (default its own).
  void StartHost(const std::string& my_account = kAccount, int my_port = 1, std::string my_key = {}) {
    // An empty key stands for the default, which lets a table of cases pass "" for it.
    if (my_key.empty()) my_key = core::ComputerKey::OwnKey();
    std::vector<std::string> args = {"--data",  dir_.Sub("host"), "--cloud",   cloud_, "--pc-id", kStoragePc,
                                     "--peer",  std::string(kMyPcID) + "=127.0.0.1:" + std::to_string(my_port),
                                     "--account", std::string(kOwner) + "=" + kAccount,
                                     "--key",   std::string(kMyPcID) + "=" + my_key};
    // With an empty account the host is told no account for this computer; the owner's is still
    // passed.
    if (!my_account.empty()) {
      args.push_back("--account");
      args.push_back(std::string(kMyPcID) + "=" + my_account);
    }
    ASSERT_TRUE(host_.Start(args));
    // The port is read from the running host, so the peer's address can be set only after Start().
    SetStorageAddress(host_.port());
  }
  // Also called directly by the test that plays the storage side itself, with no host process.
  void SetStorageAddress(int port) {
    AddPeer(kStoragePc, "storage", true);
    network::TNetPcSocketInfo socket(kStoragePc);
    socket.SetSocket("127.0.0.1", std::to_string(port));
    socket.Update();
  }

  // Where the owner's current copy of |source| lies on the storage computer. A non-empty |ext| is
  // the password suffix and makes it the name of an encrypted copy; edition 0 goes with a copy
  // that is not deleted.
  std::string Stored(const std::string& source, const std::string& ext = "") {
    return core::MyFilePath::getLocalBackupPath(owner_root_, getAdvanceName(!ext.empty(), false, source, ext, 0));
  }
  // Like Stored(), but for deleted edition |edition| in the recycle folder.
  std::string Recycled(const std::string& source, int32_t edition, const std::string& ext = "") {
    return core::MyFilePath::getLocalRecyclePath(owner_root_, getAdvanceName(!ext.empty(), true, source, ext, edition));
  }

  std::string From() const { return std::string(kStoragePc) + ":" + cloud_; }

  // One request, run on the calling thread: its faces are queued when it returns. |is_file|
  // chooses between one file and the direct children of a folder, |is_deleted| between the stored
  // copies and the deleted editions. A non-empty |ext| marks the item as encrypted.
  void Browse(const std::string& path, bool is_file, bool is_deleted, const std::string& ext = "") {
    TNetworkRestoreExplorerInfo info;
    info.SetItemInfo(path, kOwner, From());
    info.SetExplorerInfo(is_file, is_deleted);
    info.SetEncryptedInfo(!ext.empty(), ext);
    info.SetIsSearch(false);
    TRestoreExplorerStartHandle(info).Update();
  }
  // Searches below kSrc on the calling thread. |has_deleted| adds a second search, through the
  // deleted files, after the one through the stored copies; |from| replaces the fixture's own
  // cloud folder when the storage side is scripted.
  void Search(const std::string& mask, bool has_deleted, const std::string& from = "") {
    TNetworkRestoreSearchInfo info;
    info.SetItemInfo(kSrc, kOwner, from.empty() ? From() : from);
    info.SetSearchInfo(false, has_deleted);
    info.SetEncryptedInfo(false, "");
    info.SetSearchName(mask);
    TNetworkRestoreSearchHandle search;
    search.SetRestoreScanInfo(info);
    search.Update();
  }
  // Runs the queued faces; the explorer tabs are written by them.
  void Show() {
    // TakeAll() empties the queue, so a later Show() runs just the faces queued since this one.
    for (auto& f : faces_.TakeAll()) f->Update();
  }
  // Lists a tree depth first, a parent before its children, two spaces per level. Folders end in
  // "/", an edition number above 0 follows as "#n", and a deleted row ends in " del": edition 3 of
  // a deleted old.txt at the root gives "old.txt#3 del".
  template <class TData>
  static std::vector<std::string> Dump(const ui::TExplorerTree<TData>& tree) {
    std::vector<std::string> out;
    // A std::function, because the lambda has to call itself for the children.
    std::function<void(const typename ui::TExplorerTree<TData>::NodeList&, int)> walk = [&](const auto& list,
                                                                                             int depth) {
      for (const auto& node : list) {
        std::string line(static_cast<size_t>(depth) * 2, ' ');
        line += node->Data.ShowName;
        if (!node->Data.IsFile) line += "/";
        // The trees have different row types. The requires test drops this part at compile time
        // for rows without the field, so one Dump serves them all.
        if constexpr (requires { node->Data.EditionNum; })
          if (node->Data.EditionNum > 0) line += "#" + std::to_string(node->Data.EditionNum);
        if constexpr (requires { node->Data.IsDeleted; })
          if (node->Data.IsDeleted) line += " del";
        out.push_back(line);
        walk(node->Children, depth + 1);
      }
    };
    walk(tree.Roots(), 0);
    return out;
  }
  // Puts the item's top row into both explorer tabs, as if the user had opened it. Browse results
  // for paths below it then become its children; without such a row they show as roots.
  void OpenFolderItem(const std::string& path) {
    auto* top = RestoreExplorerView().vstExplorer.Insert(nullptr, 0);
    top->Data.FilePath = top->Data.ShowName = path;
    top->HasChildren = true;
    auto* deleted = RestoreExplorerView().vstDeleteFile.Insert(nullptr, 0);
    deleted->Data.FilePath = deleted->Data.ShowName = path;
    deleted->HasChildren = true;
  }

  // Held by pointer so that TearDown can undo the setting before the base class cleans up.
  std::unique_ptr<test::ScopedEnv> bind_;
  std::string cloud_, owner_root_;
  HostProcess host_;
  std::unique_ptr<TMyRestoreSearchHandler> search_queue_;
  TMyRestoreDownConnectHandler cache_;
};

TEST_F(NetworkExplorerTest, BrowseShowsOneLevelOneFileAndNumberedDeletedEditions) {
  test::PutFile(Stored(kSrc + "/a.txt"), test::Bytes(10, 1), 3600);
  test::PutFile(Stored(kSrc + "/sub/deep.txt"), "x");
  // Edition 2 is written before edition 1, so the expected order cannot come from the order of
  // creation.
  for (int32_t n : {2, 1}) test::PutFile(Recycled(kSrc + "/a.txt", n), test::Bytes(100 + n, n));
  // Begins with the same letter as a.txt: matching editions by a loose prefix would wrongly list
  // it under a.txt.
  test::PutFile(Recycled(kSrc + "/ab.txt", 1), "other file");
  ASSERT_NO_FATAL_FAILURE(StartHost());
  OpenFolderItem(kSrc);

  Browse(kSrc, false, false);
  Browse(kSrc + "/a.txt", true, true);
  Show();
  auto& view = RestoreExplorerView();
  // Folders come before files, and sub/deep.txt is absent because a browse goes one level down. An
  // ASSERT, since the next check indexes into these rows.
  ASSERT_EQ(Dump(view.vstExplorer), (std::vector<std::string>{kSrc + "/", "  sub/", "  a.txt"}));
  EXPECT_EQ(view.vstExplorer.Roots()[0]->Children[1]->Data.FileSize, 10);
  // The file row shows the newest edition, the editions under it, all under the plain name.
  EXPECT_EQ(Dump(view.vstDeleteFile),
            (std::vector<std::string>{kSrc + "/", "  a.txt#1", "    a.txt#1", "    a.txt#2"}));

  // Drops the opened item as well, so the next file found becomes a root row.
  view.Reset();
  Browse(kSrc + "/a.txt", true, false);
  // A file that is not stored adds no row; the single root checked below is a.txt.
  Browse(kSrc + "/missing.txt", true, false);
  Show();
  ASSERT_EQ(view.vstExplorer.Roots().size(), 1u);
  EXPECT_EQ(view.vstExplorer.Roots()[0]->Data.FilePath, kSrc + "/a.txt");
  EXPECT_EQ(cache_.getCacheCount(), 1u) << "every browse reused the one connection";
}

// Names that look like marks of the listing text or hold a line break show whole in the
// browse, in a file's editions (its path on a raw line) and in the search.
TEST_F(NetworkExplorerTest, NamesHoldingListMarksAndLineBreaksShowWhole) {
  for (const std::string name : {"y", "x<f>y", "report<fi>2024.txt", "new\nline.txt"})
    test::PutFile(Stored(kSrc + "/" + name), "1");
  test::PutFile(Stored(kSrc + "/a<t>b/<fo1>"), "2");
  test::PutFile(Recycled(kSrc + "/x<f>y", 1), "old");
  ASSERT_NO_FATAL_FAILURE(StartHost());
  OpenFolderItem(kSrc);
  Browse(kSrc, false, false);
  Browse(kSrc + "/x<f>y", true, true);
  Show();
  auto& view = RestoreExplorerView();
  EXPECT_EQ(Dump(view.vstExplorer), (std::vector<std::string>{kSrc + "/", "  a<t>b/", "  new\nline.txt",
                                                               "  report<fi>2024.txt", "  x<f>y", "  y"}));
  // A lone edition gets no child rows, unlike the two editions of a.txt in the test above.
  EXPECT_EQ(Dump(view.vstDeleteFile), (std::vector<std::string>{kSrc + "/", "  x<f>y#1"}));

  // The view's search state, which the window's Stop turns off; each search test turns it on
  // first.
  view.IsSearching = true;
  Search("*", false);
  Show();
  auto rows = Dump(view.vstSearchFile);
  // Sorted because the order of hits is not what is being tested.
  std::sort(rows.begin(), rows.end());
  // Search rows are flat, without the path, and "*" matches folders too: both "a<t>b/" and the
  // "<fo1>" inside it appear.
  EXPECT_EQ(rows, (std::vector<std::string>{"<fo1>", "a<t>b/", "new\nline.txt", "report<fi>2024.txt", "x<f>y", "y"}))
      << ::testing::PrintToString(rows);
  EXPECT_EQ(cache_.getCacheCount(), 1u) << "the connection stayed in step";
}

// A name is bytes: names that are not UTF-8 show whole in the browse (a folder of such a
// name browsed too), in a file's editions and in the search.
TEST_F(NetworkExplorerTest, NamesThatAreNotUtf8ShowWhole) {
  // Each hex escape ends at the next character that is not a hex digit, here ".", "t" or the
  // closing quote, so it yields exactly one byte.
  const std::string file = "caf\xe9.txt", folder = "\xe9t\xe9";
  test::PutFile(Stored(kSrc + "/" + file), "1");
  test::PutFile(Stored(kSrc + "/" + folder + "/in\xff.txt"), "2");
  test::PutFile(Recycled(kSrc + "/" + file, 1), "old");
  ASSERT_NO_FATAL_FAILURE(StartHost());
  OpenFolderItem(kSrc);
  Browse(kSrc, false, false);
  Browse(kSrc + "/" + file, true, true);
  Show();
  auto& view = RestoreExplorerView();
  std::vector<std::string> rows = Dump(view.vstExplorer);
  std::sort(rows.begin(), rows.end());
  // Sorting puts the root row last: the child lines start with a space (0x20), which is below "/"
  // (0x2f).
  EXPECT_EQ(rows, (std::vector<std::string>{"  " + file, "  " + folder + "/", kSrc + "/"}))
      << ::testing::PrintToString(rows);
  EXPECT_EQ(Dump(view.vstDeleteFile), (std::vector<std::string>{kSrc + "/", "  " + file + "#1"}));

  view.Reset();
  Browse(kSrc + "/" + folder, false, false);
  Show();
  EXPECT_EQ(Dump(view.vstExplorer), (std::vector<std::string>{"in\xff.txt"}));

  view.IsSearching = true;
  Search("*", false);
  Show();
  rows = Dump(view.vstSearchFile);
  std::sort(rows.begin(), rows.end());
  // std::string compares chars as unsigned, so the folder starting with byte 0xe9 sorts after the
  // ASCII letters.
  EXPECT_EQ(rows, (std::vector<std::string>{file, "in\xff.txt", folder + "/"})) << ::testing::PrintToString(rows);
  EXPECT_EQ(cache_.getCacheCount(), 1u) << "the connection stayed in step";
}

TEST_F(NetworkExplorerTest, EncryptedItemShowsOnlyItsNamesAndThemPlain) {
  const std::string ext = core::MyEncrypt::getPasswordExt("Secret-1");
  // The content need not be real cipher text, as a browse reads names and not file data.
  test::PutFile(Stored(kSrc + "/a.txt", ext), "enciphered");
  test::PutFile(Stored(kSrc + "/plain.txt"), "not of this item");
  ASSERT_NO_FATAL_FAILURE(StartHost());
  OpenFolderItem(kSrc);
  // With the suffix given, stored names lacking it (plain.txt) are left out, and those having it
  // are shown with it cut off.
  Browse(kSrc, false, false, ext);
  Show();
  EXPECT_EQ(Dump(RestoreExplorerView().vstExplorer), (std::vector<std::string>{kSrc + "/", "  a.txt"}));
  RestoreExplorerView().Reset();
  Browse(kSrc + "/a.txt", true, false, ext);
  Show();
  EXPECT_EQ(Dump(RestoreExplorerView().vstExplorer), (std::vector<std::string>{"a.txt"}));
}

TEST_F(NetworkExplorerTest, SearchWithDeletedFilesRunsBothOnOneConnection) {
  test::PutFile(Stored(kSrc + "/a.txt"), "1");
  test::PutFile(Stored(kSrc + "/sub/b.txt"), "2");
  test::PutFile(Stored(kSrc + "/c.doc"), "3");
  test::PutFile(Recycled(kSrc + "/old.txt", 3), "4");
  ASSERT_NO_FATAL_FAILURE(StartHost());
  RestoreExplorerView().IsSearching = true;
  // The mask drops c.doc and the folder sub but still reaches sub/b.txt. The deleted old.txt comes
  // from the second search.
  Search("*.txt", true);
  Show();
  auto rows = Dump(RestoreExplorerView().vstSearchFile);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"a.txt", "b.txt", "old.txt#3 del"})) << ::testing::PrintToString(rows);
  EXPECT_EQ(cache_.getCacheCount(), 1u) << "one connection, given back in step";
}

TEST_F(NetworkExplorerTest, ReadsNeedTheOwnersAccountAndThisComputersKey) {
  test::PutFile(Stored(kSrc + "/a.txt"), "1");
  struct Case {
    const char* name;
    const char* my_account;
    std::string my_key;
  };
  // Each case breaks one condition and keeps the other: the first has the right key (the empty
  // string becomes this computer's own), the second the right account.
  const Case cases[] = {
      {"another account", "someone-else", ""},
      {"the account's computer at its address, known by another key", kAccount,
       test::FakePeerTls()->OwnKey()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartHost(c.my_account, 1, c.my_key));
    Browse(kSrc + "/a.txt", true, false);
    Show();
    // A refused read shows up as a missing row, not as an error the test could catch.
    EXPECT_TRUE(RestoreExplorerView().vstExplorer.Roots().empty());
    // Each case needs a host started with other arguments, so this one ends before the next
    // StartHost().
    host_.Quit();
    RestoreExplorerView().Reset();
  }
}

// The window's "Stop", pressed once the search tab shows |rows| hits.
struct StopOnSearchRows : ui::TRestoreExplorerObserver {
  explicit StopOnSearchRows(size_t rows) : rows(rows) {}
  // Called while Show() runs the queued faces. It acts at exactly |rows| root rows in the search
  // tab and ignores other tabs and counts.
  void TreeChanged(ui::TRestoreExplorerTab tab) override {
    if (tab != ui::TRestoreExplorerTab::kSearch || RestoreExplorerView().vstSearchFile.Roots().size() != rows) return;
    RestoreExplorerView().SearchButtons.StopEnabled = false;
    // The running search answers the storage side's next batch with "-1" instead of "0" once this
    // is false.
    MyRestoreSearchHandler->IsRestoreRun = false;
    RestoreExplorerView().IsSearching = false;
  }
  size_t rows;
};

// One "21" batch as the storage side sends it.
std::string Batch(const std::vector<std::string>& names) {
  transfer::TScanFileHash files;
  for (const std::string& name : names) {
    auto f = std::make_unique<transfer::TScanFileInfo>(name);
    f->SetFileInfo(1, 45000.5);
    files.AddOrSetValue(name, std::move(f));
  }
  transfer::TScanFolderHash folders;
  // The handle is given pointers to both maps, so they must live until get() has built the text.
  transfer::TGetNetworkFullFolderResultStrHandle text;
  text.SetFileHash(&files);
  text.SetFolderHash(&folders);
  return text.get();
}

// The storage side of a search scripted line by line, so that the Stop falls between two
// batches: a batch arriving after the user's Stop is not shown, and the closing exchange
// leaves the connection in the cache for the next request.
TEST_F(NetworkExplorerTest, StopAfterTheFirstBatchShowsThatBatchOnlyAndKeepsTheConnection) {
  namespace Sock = network::MySocketUtil;
  // The test thread plays the storage side, so each receive and send below must follow the order
  // the client keeps. A skipped read would put all later ones out of step.
  test::ScriptedStoragePeer storage;
  ASSERT_GT(storage.port(), 0);
  SetStorageAddress(storage.port());
  StopOnSearchRows stop_button(2);
  // The view keeps a plain pointer to this local object; it is unhooked before the second search.
  RestoreExplorerView().Observer = &stop_button;
  RestoreExplorerView().IsSearching = true;
  // What opens a request on a new and on a cached connection alike: cloud folder, owner and item
  // path are read, then access is granted.
  auto header = [](platform::TcpSocket* s) {
    EXPECT_EQ(Sock::RevJsonStr(s), "/srv/cloud");
    EXPECT_EQ(Sock::RevJsonStr(s), kOwner);
    EXPECT_EQ(Sock::RevJsonStr(s), kSrc);
    Sock::SendJsonStr(s, "CloudAccessResult", "OK");
  };
  auto request = [](platform::TcpSocket* s) {
    EXPECT_EQ(Sock::RevData(s, 5), "21");
    EXPECT_EQ(Sock::RevData(s, 5), kSrc);
    EXPECT_EQ(Sock::RevData(s, 5), "0") << "the backup copy first";
    EXPECT_EQ(Sock::RevData(s, 5), "*.txt");
    // The last two fields are not checked, but they must be read so that the next receive gets the
    // answer to a batch.
    Sock::RevData(s, 5);
    Sock::RevData(s, 5);
  };
  const std::string from = std::string(kStoragePc) + ":/srv/cloud";

  // Search() waits for the storage side's replies, so it needs its own thread while this one sends
  // them. If an ASSERT returns early, the future's destructor still waits for that thread.
  auto search = std::async(std::launch::async, [&] { Search("*.txt", true, from); });
  auto server = storage.Next();
  ASSERT_TRUE(server);
  // Sent on a new connection only; the cached one below starts with the "24" exchange instead.
  Sock::SendJsonStr(server.get(), "IsCloudBusy", "0");
  header(server.get());
  request(server.get());
  ASSERT_TRUE(Sock::SendData(server.get(), Batch({"a1.txt", "a2.txt"})));
  // Read before Show(): pressing Stop earlier could turn this answer into "-1". The client answers
  // each batch with "0" to go on or "-1" to stop.
  EXPECT_EQ(Sock::RevData(server.get(), 5), "0") << "go on: nobody pressed Stop yet";
  Show();  // the first batch's rows appear; the user presses Stop
  EXPECT_FALSE(search_queue_->IsRestoreRun);
  // The second batch was already on its way.
  ASSERT_TRUE(Sock::SendData(server.get(), Batch({"b.txt"})));
  EXPECT_EQ(Sock::RevData(server.get(), 5), "-1") << "stop";
  // The walk ends: its closing batch and the end marker.
  ASSERT_TRUE(Sock::SendData(server.get(), Batch({})));
  // The closing batch is answered too, and must be read before the end marker's answer.
  EXPECT_EQ(Sock::RevData(server.get(), 5), "-1");
  ASSERT_TRUE(Sock::SendData(server.get(), "-1"));
  // This search asked for deleted files, so without the Stop a second request would come here
  // instead of "-1".
  EXPECT_EQ(Sock::RevData(server.get(), 5), "-1") << "the request sequence ends, no deleted-files search";
  ASSERT_EQ(search.wait_for(10s), std::future_status::ready);
  search.get();
  // Runs whatever was queued after the Stop; the tree must still hold the first batch alone.
  Show();
  EXPECT_EQ(Dump(RestoreExplorerView().vstSearchFile), (std::vector<std::string>{"a1.txt", "a2.txt"}));
  EXPECT_EQ(cache_.getCacheCount(), 1u) << "the stopped search gave its connection back";

  // The next search on that computer takes the cached connection and runs in full.
  RestoreExplorerView().Observer = nullptr;
  RestoreExplorerView().vstSearchFile.Clear();
  RestoreExplorerView().IsSearching = true;
  // The Stop left this false, and the next search would otherwise stop at its first batch.
  search_queue_->IsRestoreRun = true;
  search = std::async(std::launch::async, [&] { Search("*.txt", false, from); });
  // The cache probes a kept connection with "24" before lending it out, and needs the same text
  // back.
  EXPECT_EQ(Sock::RevData(server.get(), 5), "24");
  Sock::SendData(server.get(), "24");
  header(server.get());
  request(server.get());
  ASSERT_TRUE(Sock::SendData(server.get(), Batch({"c.txt"})));
  EXPECT_EQ(Sock::RevData(server.get(), 5), "0");
  ASSERT_TRUE(Sock::SendData(server.get(), "-1"));
  // Here "-1" is the normal end: no deleted-files search was asked for, so nothing follows the
  // stored copies.
  EXPECT_EQ(Sock::RevData(server.get(), 5), "-1");
  ASSERT_EQ(search.wait_for(10s), std::future_status::ready);
  search.get();
  Show();
  EXPECT_EQ(Dump(RestoreExplorerView().vstSearchFile), (std::vector<std::string>{"c.txt"}));
  // Next() already took the first connection, so a count of 0 means that no other one arrived.
  EXPECT_EQ(storage.Accepted(), 0u) << "no new connection";
  EXPECT_EQ(cache_.getCacheCount(), 1u);
  cache_.StopRun();
}

// This computer cannot reach the storage computer: the cache asks it through the relay,
// the host connects back with a "Restore" connection and the browse runs on it.
TEST_F(NetworkExplorerTest, UnreachableHostConnectsBackForTheBrowse) {
  test::PutFile(Stored(kSrc + "/a.txt"), test::Bytes(10, 1));
  network::TMyListener listener;
  int my_port = 0;
  // Another process can take the port between finding it free and listening on it, hence up to 20
  // tries.
  for (int i = 0; i < 20 && my_port == 0; ++i) {
    int p = test::ScriptedStoragePeer::FreePort();
    if (p > 0 && listener.StartListenLan(p)) my_port = p;
  }
  ASSERT_GT(my_port, 0);
  // The handler captures this fixture, so it is cleared at the end of the test, after the listener
  // has stopped.
  network::AcceptDispatch::SetHandler(network::ConnType::kRestore, [this](std::unique_ptr<platform::TcpSocket> s) {
    cache_.AddBackConn(std::move(s));
  });
  ASSERT_NO_FATAL_FAILURE(StartHost(kAccount, my_port));
  {
    // Its address does not answer (a quick direct look comes first).
    network::TNetPcSocketInfo socket(kStoragePc);
    // Replaces the working address set by StartHost() with a port nobody listens on, so a direct
    // connection fails.
    socket.SetSocket("127.0.0.1", std::to_string(test::ScriptedStoragePeer::FreePort()));
    socket.Update();
  }
  {
    network::TNetPcSetCanConnectToInfo info(kStoragePc);
    // Marks the storage computer as one this computer cannot connect to, which sends the cache the
    // back-connection way.
    info.SetCanConnectTo(false);
    info.Update();
  }
  std::vector<std::string> asked;
  RestoreDownSender sender;
  // Takes the place of the relay: it records the message and tells the host directly to connect
  // back to this computer.
  sender.SendMsgToPc = [&](const std::string& pc, std::unique_ptr<core::TMsgBase> m) {
    asked.push_back(pc + " " + m->getMsgType());
    host_.Send("backconn-restore " + std::string(kMyPcID));
  };
  SetRestoreDownSender(sender);

  // Waits inside the cache until the back-connection has passed from the listener through the
  // handler into cache_, then browses over it.
  Browse(kSrc + "/a.txt", true, false);
  Show();
  // Exactly one request goes out, to the storage computer; a repeated one would make the list
  // longer.
  EXPECT_EQ(asked, (std::vector<std::string>{std::string(kStoragePc) + " nb_rbc"}));
  ASSERT_EQ(RestoreExplorerView().vstExplorer.Roots().size(), 1u);
  EXPECT_EQ(RestoreExplorerView().vstExplorer.Roots()[0]->Data.FilePath, kSrc + "/a.txt");
  EXPECT_EQ(RestoreExplorerView().vstExplorer.Roots()[0]->Data.FileSize, 10);
  EXPECT_EQ(cache_.getCacheCount(), 1u) << "the back-connection is cached like any other";
  // Stopped in this order so that no connection can reach the handler, and through it cache_, once
  // the handlers are cleared.
  cache_.StopRun();
  listener.StopListen();
  listener.StopRun();
  network::AcceptDispatch::ClearHandlers();
}

}  // namespace
}  // namespace stow::restore
