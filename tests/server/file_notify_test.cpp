// The storage-folder watcher on the system's change notification in a temporary folder:
// the text of each kind of change, the repeat rule, folders made or moved while it runs,
// links, a lost queue, and its place in the server's start and stop.
#include "server/file_notify.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/debug_thread.h"
#include "core/stowhaven.h"
#include "core/xml_state.h"
#include "server/server_msgs.h"
#include "server/server_steps.h"
#include "support/loopback_net.h"
#include "support/test_support.h"

namespace stow::server {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 20s;  // bounds every wait; never part of what is checked

void MakeDir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path; }

// Makes an empty file and closes it: one creation and one closed write.
void MakeEmpty(const std::string& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
}

// Rewrites an existing file in place: a closed write and nothing else.
void Rewrite(const std::string& path, const std::string& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::close(fd);
}

void Chmod(const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0640), 0) << path; }
void Rename(const std::string& from, const std::string& to) {
  ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
}

// A folder "F" watched, a folder "O" beside it, and the texts reported so far.
class Watched {
 public:
  explicit Watched(std::function<void(Watched&)> prepare = nullptr) : folder_(dir_.Sub("F")), outside_(dir_.Sub("O")) {
    MakeDir(folder_);
    MakeDir(outside_);
    if (prepare) prepare(*this);
  }
  ~Watched() { watcher_.reset(); }

  // Starts watching (through |layer| when given) as |as_named|; false when the folder did
  // not get watched in time.
  bool Start(std::unique_ptr<platform::FileNotify> layer = nullptr, std::string as_named = "") {
    watcher_ = std::make_unique<TfrmFileNotify>(as_named.empty() ? folder_ : as_named, std::move(layer));
    watcher_->SetFileChangeEvent([this](const std::string& text) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        texts_.push_back(text);
      }
      cv_.notify_all();
    });
    watcher_->Start();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!watcher_->ReadIsSetNotify() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return watcher_->ReadIsSetNotify();
  }

  std::string F(const std::string& relative) const { return folder_ + "/" + relative; }
  std::string O(const std::string& relative) const { return outside_ + "/" + relative; }
  // "F/relative|size|last-write time": the entry itself, a link not followed.
  std::string Sized(const std::string& relative) const {
    struct stat st;
    if (::lstat(F(relative).c_str(), &st) != 0) return F(relative) + "|missing";
    std::tm tm{};
    localtime_r(&st.st_mtim.tv_sec, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    return F(relative) + "|" + std::to_string(st.st_size) + "|" + when;
  }

  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mu_);
    return texts_;
  }
  // Waits until |text| has been reported; false after kPatience.
  bool WaitFor(const std::string& text) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return std::count(texts_.begin(), texts_.end(), text) > 0; });
  }

  // Runs |action|, then makes a marker folder. Once the marker and |count| other texts have
  // come (or kPatience passed), the texts reported since |action| began, the marker's left
  // out. Changes are told in order, so whatever |action| caused is told by then, except a
  // move out of the folder, which is told once its pair could no longer come.
  std::vector<std::string> Changes(const std::function<void()>& action, size_t count) {
    const size_t start = Texts().size();
    action();
    const std::string marker = "marker" + std::to_string(++markers_);
    MakeDir(F(marker));
    const std::string marker_text = "MKDIR: " + F(marker);
    std::vector<std::string> changes;
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, kPatience, [&] {
      changes.clear();
      bool marked = false;
      for (size_t i = start; i < texts_.size(); ++i) {
        if (texts_[i] == marker_text) {
          marked = true;
        } else {
          changes.push_back(texts_[i]);
        }
      }
      return marked && changes.size() >= count;
    });
    return changes;
  }

 private:
  test::TempDir dir_;
  const std::string folder_, outside_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> texts_;
  int markers_ = 0;
  std::unique_ptr<TfrmFileNotify> watcher_;
};

struct ChangeCase {
  const char* name;
  std::function<void(Watched&)> prepare;  // before the watch starts
  std::function<void(Watched&)> action;
  std::function<std::vector<std::string>(Watched&)> expected;  // read after the action
};

TEST(FileNotify, EachKindOfChangeGivesItsText) {
  const std::vector<ChangeCase> cases = {
      {"a file made", nullptr, [](Watched& w) { MakeEmpty(w.F("new.txt")); },
       [](Watched& w) -> std::vector<std::string> {
         return {"CREATE: " + w.Sized("new.txt"), "UPDATEITEM: " + w.Sized("new.txt")};
       }},
      {"a file written", [](Watched& w) { test::WriteFile(w.F("doc.txt"), "old"); },
       [](Watched& w) { Rewrite(w.F("doc.txt"), "hello"); },
       [](Watched& w) -> std::vector<std::string> { return {"UPDATEITEM: " + w.Sized("doc.txt")}; }},
      {"a folder made", nullptr, [](Watched& w) { MakeDir(w.F("new")); },
       [](Watched& w) -> std::vector<std::string> { return {"MKDIR: " + w.F("new")}; }},
      {"a file deleted", [](Watched& w) { test::WriteFile(w.F("old.txt"), "x"); },
       [](Watched& w) { ASSERT_EQ(::unlink(w.F("old.txt").c_str()), 0); },
       [](Watched& w) -> std::vector<std::string> { return {"DELETE: " + w.F("old.txt")}; }},
      {"a folder removed", [](Watched& w) { MakeDir(w.F("gone")); },
       [](Watched& w) { ASSERT_EQ(::rmdir(w.F("gone").c_str()), 0); },
       [](Watched& w) -> std::vector<std::string> { return {"RMDIR: " + w.F("gone")}; }},
      {"a file renamed into a sub-folder",
       [](Watched& w) {
         test::WriteFile(w.F("a.txt"), "abc");
         MakeDir(w.F("sub"));
       },
       [](Watched& w) { Rename(w.F("a.txt"), w.F("sub/b.txt")); },
       [](Watched& w) -> std::vector<std::string> {
         return {"RENAMEITEM: " + w.F("a.txt") + " <to> " + w.Sized("sub/b.txt")};
       }},
      {"a folder renamed: what changes inside later has the new name",
       [](Watched& w) {
         MakeDir(w.F("old"));
         MakeDir(w.F("old/in"));
         test::WriteFile(w.F("old/in/f"), "x");
       },
       [](Watched& w) {
         Rename(w.F("old"), w.F("new"));
         Chmod(w.F("new/in/f"));
       },
       [](Watched& w) -> std::vector<std::string> {
         return {"RENAMEFOLDER: " + w.F("old") + " <to> " + w.F("new"), "ATTRIBUTES: " + w.F("new/in/f")};
       }},
      {"a file moved in", [](Watched& w) { test::WriteFile(w.O("in.txt"), "abcd"); },
       [](Watched& w) { Rename(w.O("in.txt"), w.F("in.txt")); },
       [](Watched& w) -> std::vector<std::string> { return {"CREATE: " + w.Sized("in.txt")}; }},
      {"a file moved out", [](Watched& w) { test::WriteFile(w.F("out.txt"), "x"); },
       [](Watched& w) { Rename(w.F("out.txt"), w.O("out.txt")); },
       [](Watched& w) -> std::vector<std::string> { return {"DELETE: " + w.F("out.txt")}; }},
      {"a folder moved in is watched whole",
       [](Watched& w) {
         MakeDir(w.O("tree"));
         MakeDir(w.O("tree/sub"));
         test::WriteFile(w.O("tree/sub/f"), "x");
       },
       [](Watched& w) {
         Rename(w.O("tree"), w.F("tree"));
         ASSERT_TRUE(w.WaitFor("MKDIR: " + w.F("tree")));
         Chmod(w.F("tree/sub/f"));
       },
       [](Watched& w) -> std::vector<std::string> {
         return {"MKDIR: " + w.F("tree"), "ATTRIBUTES: " + w.F("tree/sub/f")};
       }},
      {"a folder moved out is no longer watched",
       [](Watched& w) {
         MakeDir(w.F("tree"));
         MakeDir(w.F("tree/sub"));
         test::WriteFile(w.F("tree/sub/f"), "x");
       },
       [](Watched& w) {
         Rename(w.F("tree"), w.O("tree"));
         ASSERT_TRUE(w.WaitFor("RMDIR: " + w.F("tree")));
         Chmod(w.O("tree/sub/f"));
         MakeEmpty(w.O("tree/new"));
       },
       [](Watched& w) -> std::vector<std::string> { return {"RMDIR: " + w.F("tree")}; }},
      {"attributes changed", [](Watched& w) { test::WriteFile(w.F("f"), "x"); }, [](Watched& w) { Chmod(w.F("f")); },
       [](Watched& w) -> std::vector<std::string> { return {"ATTRIBUTES: " + w.F("f")}; }},
      {"a new sub-folder, then a file in it", nullptr,
       [](Watched& w) {
         MakeDir(w.F("n"));
         ASSERT_TRUE(w.WaitFor("MKDIR: " + w.F("n")));
         MakeEmpty(w.F("n/f"));
       },
       [](Watched& w) -> std::vector<std::string> {
         return {"MKDIR: " + w.F("n"), "CREATE: " + w.Sized("n/f"), "UPDATEITEM: " + w.Sized("n/f")};
       }},
      {"a link made is described, not followed",
       [](Watched& w) {
         MakeDir(w.O("sub"));
         test::WriteFile(w.O("big"), std::string(1000, 'x'));
       },
       [](Watched& w) {
         ASSERT_EQ(::symlink(w.O("").c_str(), w.F("l").c_str()), 0);
         ASSERT_TRUE(w.WaitFor("CREATE: " + w.Sized("l")));
         Chmod(w.O("big"));
         MakeEmpty(w.O("sub/new"));
       },
       [](Watched& w) -> std::vector<std::string> { return {"CREATE: " + w.Sized("l")}; }},
      {"a link found at the start leads nowhere",
       [](Watched& w) {
         MakeDir(w.O("sub"));
         ASSERT_EQ(::symlink(w.O("").c_str(), w.F("l").c_str()), 0);
       },
       [](Watched& w) {
         MakeEmpty(w.O("sub/new"));
         MakeEmpty(w.O("new"));
       },
       [](Watched& w) -> std::vector<std::string> { return {}; }},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Watched w(c.prepare);
    ASSERT_TRUE(w.Start());
    // How many texts to wait for does not depend on when the expected ones are read.
    const std::vector<std::string> changes = w.Changes([&] { c.action(w); }, c.expected(w).size());
    const std::vector<std::string> expected = c.expected(w);
    EXPECT_EQ(changes, expected);
  }
}

TEST(FileNotify, SameChangeOfTheSamePathIsToldOnceAnotherChangeAgain) {
  Watched w([](Watched& w) {
    test::WriteFile(w.F("f"), "x");
    test::WriteFile(w.F("g"), "x");
  });
  ASSERT_TRUE(w.Start());
  const std::vector<std::string> changes = w.Changes(
      [&] {
        Chmod(w.F("f"));
        // Read apart, so that the kernel cannot merge the two.
        ASSERT_TRUE(w.WaitFor("ATTRIBUTES: " + w.F("f")));
        Chmod(w.F("f"));
        Rewrite(w.F("f"), "longer");
        Chmod(w.F("f"));
        Chmod(w.F("g"));
      },
      4);
  EXPECT_EQ(changes, (std::vector<std::string>{"ATTRIBUTES: " + w.F("f"), "UPDATEITEM: " + w.Sized("f"),
                                               "ATTRIBUTES: " + w.F("f"), "ATTRIBUTES: " + w.F("g")}));
}

TEST(FileNotify, FoldersMadeFasterThanTheyAreWatchedAreFoundAndWatched) {
  Watched w;
  ASSERT_TRUE(w.Start());
  MakeDir(w.F("a"));
  MakeDir(w.F("a/b"));
  MakeDir(w.F("a/b/c"));
  MakeEmpty(w.F("a/b/c/f"));
  for (const char* folder : {"a", "a/b", "a/b/c"}) EXPECT_TRUE(w.WaitFor("MKDIR: " + w.F(folder))) << folder;
  // Told by the walk or by the watch, whichever saw it first.
  EXPECT_TRUE(w.WaitFor("CREATE: " + w.Sized("a/b/c/f")));
  Chmod(w.F("a/b/c/f"));
  EXPECT_TRUE(w.WaitFor("ATTRIBUTES: " + w.F("a/b/c/f"))) << "the deepest folder is watched";
}

// The system's layer with a lost-queue notice that a test puts in, and counts of watches.
class OverflowingNotify : public platform::FileNotify {
 public:
  explicit OverflowingNotify(std::unique_ptr<platform::FileNotify> real) : real_(std::move(real)) {}
  int AddWatch(const std::string& root, const std::string& relative) override {
    ++adds;
    return real_->AddWatch(root, relative);
  }
  void RemoveWatch(int wd) override {
    ++removes;
    real_->RemoveWatch(wd);
  }
  ReadResult Read(std::vector<platform::FileNotifyEvent>* events, int timeout_ms) override {
    if (overflow.exchange(false)) {
      platform::FileNotifyEvent e;
      e.mask = IN_Q_OVERFLOW;
      events->push_back(e);
      return ReadResult::kEvents;
    }
    return real_->Read(events, std::min(timeout_ms, 20));
  }
  void Stop() override { real_->Stop(); }

  std::atomic<int> adds{0}, removes{0};
  std::atomic<bool> overflow{false};

 private:
  std::unique_ptr<platform::FileNotify> real_;
};

TEST(FileNotify, ALostQueueRenewsEveryWatchAndTellsTheFolder) {
  Watched w([](Watched& w) {
    MakeDir(w.F("sub"));
    MakeDir(w.F("sub/deep"));
    test::WriteFile(w.F("sub/deep/f"), "x");
  });
  auto layer = std::make_unique<OverflowingNotify>(platform::NewPosixFileNotify());
  OverflowingNotify* notify = layer.get();
  ASSERT_TRUE(w.Start(std::move(layer), w.F("")));  // named with a final "/"
  EXPECT_EQ(notify->adds.load(), 3);
  const std::vector<std::string> changes = w.Changes(
      [&] {
        notify->overflow = true;
        ASSERT_TRUE(w.WaitFor("UPDATEDIR: " + w.F("")));
        Chmod(w.F("sub/deep/f"));
      },
      2);
  EXPECT_EQ(changes, (std::vector<std::string>{"UPDATEDIR: " + w.F(""), "ATTRIBUTES: " + w.F("sub/deep/f")}));
  EXPECT_EQ(notify->removes.load(), 3);
  EXPECT_EQ(notify->adds.load(), 6 + 1) << "renewed, and the marker folder";
}

// The server's own start and stop, in a fresh data folder on loopback.
class ServerWatcherStart : public ::testing::Test {
 protected:
  ServerWatcherStart() : data_("STOWHAVEN_DATA_DIR", dir_.path()) {
    core::StowhavenSteps() = core::TStowhavenSteps{};
    FillServerSteps(core::StowhavenSteps());
    core::StowhavenSteps().StartSearchMaster = {};
    core::StowhavenSteps().FreeNetworkInfo = [free = core::StowhavenSteps().FreeNetworkInfo, this] {
      watcher_left_to_network_free_ = FrmFileNotify() != nullptr;
      if (free) free();
    };
  }
  ~ServerWatcherStart() override { core::StowhavenSteps() = core::TStowhavenSteps{}; }

  // The running watcher watches the first storage folder.
  void ExpectWatchingTheFirstStorageFolder() {
    TfrmFileNotify* watcher = FrmFileNotify();
    ASSERT_NE(watcher, nullptr);
    const std::string folder = ReadFirstCloudPath();
    EXPECT_FALSE(folder.empty());
    EXPECT_EQ(watcher->ReadWatchedFolder(), folder);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!watcher->ReadIsSetNotify() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(watcher->ReadIsSetNotify());
    EXPECT_NE(core::DebugLock()->TrackDebug().find("ThreadName: TfrmFileNotify"), std::string::npos);
  }

  test::TempDir dir_;
  test::ScopedEnv data_;
  test::ScopedLoopbackNetwork net_;
  bool watcher_left_to_network_free_ = true;
};

TEST_F(ServerWatcherStart, FirstAndLaterStartsWatchTheFirstStorageFolderUntilTheNetworkStops) {
  {
    core::TStowhaven core;  // no state file: the first storage folder is added
    ExpectWatchingTheFirstStorageFolder();
    EXPECT_EQ(FrmFileNotify()->ReadWatchedFolder(), dir_.Sub("Stowhaven.Backup"));
    core::MyXmlUtil::LastSaveXml();
  }
  EXPECT_FALSE(watcher_left_to_network_free_) << "stopped with the network threads";
  EXPECT_EQ(FrmFileNotify(), nullptr);
  core::MyXmlUtil::LastSaveXml();
  core::MyXmlUtil::FreeXml();

  watcher_left_to_network_free_ = true;
  {
    core::TStowhaven core;  // the storage registry read from the state file
    ExpectWatchingTheFirstStorageFolder();
  }
  core::MyXmlUtil::FreeXml();
  EXPECT_FALSE(watcher_left_to_network_free_);
  EXPECT_EQ(FrmFileNotify(), nullptr);
}

}  // namespace
}  // namespace stow::server
