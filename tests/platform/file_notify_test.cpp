// The change-notification layer: what it refuses to watch, what it lists, and its stop.
#include "platform/file_notify.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace stow::platform {
namespace {

// The tree gives each refusal something real to refuse: both links lead to a sibling folder that
// holds a subfolder and a file, so a path followed through a link would succeed and show up as a
// failure here.
class FileNotifyLayerTest : public ::testing::Test {
 protected:
  FileNotifyLayerTest() : root_(dir_.Sub("root")) {
    ::mkdir(root_.c_str(), 0700);
    ::mkdir((root_ + "/a").c_str(), 0700);
    ::mkdir((root_ + "/a/b").c_str(), 0700);
    ::mkdir(dir_.Sub("outside").c_str(), 0700);
    ::mkdir(dir_.Sub("outside/sub").c_str(), 0700);
    test::WriteFile(root_ + "/file", "x");
    test::WriteFile(dir_.Sub("outside/secret"), "x");
    ::symlink(dir_.Sub("outside").c_str(), (root_ + "/link").c_str());
    ::symlink(dir_.Sub("outside").c_str(), (root_ + "/a/link").c_str());
  }

  // Events until one named |name| has come, or up to 10 s.
  std::vector<FileNotifyEvent> ReadUntil(FileNotify& layer, const std::string& name) {
    // One vector goes to each Read and is searched whole every round. On a timeout it is returned
    // as it stands, perhaps empty, so callers check what came.
    std::vector<FileNotifyEvent> events;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // The short wait brings control back to the deadline check, so an event that never comes
      // ends the loop instead of blocking it.
      layer.Read(&events, 100);
      if (std::any_of(events.begin(), events.end(), [&](const FileNotifyEvent& e) { return e.name == name; })) break;
    }
    return events;
  }

  // Must stay declared before root_, whose initializer calls dir_.Sub: members are initialized in
  // declaration order.
  test::TempDir dir_;
  const std::string root_;
};

TEST_F(FileNotifyLayerTest, LinksDotDotAndFilesAreNeverWatched) {
  std::unique_ptr<FileNotify> layer = NewPosixFileNotify();
  ASSERT_TRUE(layer);
  // "a/./b/.." would end at a, inside the root, and is refused all the same, so a ".." is turned
  // away wherever it leads. "file" exists but is no folder, and "none" does not exist.
  for (const char* relative : {"link", "link/sub", "a/link", "a/link/sub", "..", "a/../..", "a/./b/..", "file", "none"}) {
    EXPECT_EQ(layer->AddWatch(root_, relative), -1) << relative;
  }
  // An empty relative path stands for the root itself.
  EXPECT_GE(layer->AddWatch(root_, ""), 0);
  const int b = layer->AddWatch(root_, "a/b");
  EXPECT_GE(b, 0);
  EXPECT_EQ(layer->AddWatch(root_, "a//b/"), b) << "the same folder keeps its watch";
}

TEST_F(FileNotifyLayerTest, EventsNameTheEntryInsideTheWatchedFolder) {
  std::unique_ptr<FileNotify> layer = NewPosixFileNotify();
  ASSERT_TRUE(layer);
  const int wd = layer->AddWatch(root_, "a/b");
  ASSERT_GE(wd, 0);
  // Written only after the watch is in place, because inotify reports nothing that happened
  // earlier.
  test::WriteFile(root_ + "/a/b/new", "data");
  std::vector<FileNotifyEvent> events = ReadUntil(*layer, "new");
  ASSERT_FALSE(events.empty());
  // inotify queues events in the order they happen, so the creation comes before the write and the
  // close.
  EXPECT_EQ(events[0].wd, wd);
  EXPECT_EQ(events[0].name, "new");
  EXPECT_TRUE(events[0].mask & IN_CREATE);
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const FileNotifyEvent& e) {
    return e.name == "new" && (e.mask & IN_CLOSE_WRITE);
  }));
}

TEST_F(FileNotifyLayerTest, StopEndsAReadInProgressAndEveryLaterOne) {
  std::unique_ptr<FileNotify> layer = NewPosixFileNotify();
  ASSERT_TRUE(layer);
  ASSERT_GE(layer->AddWatch(root_, ""), 0);
  // The reader asks for 60 s while the test waits 30 s for it, so a read that merely timed out
  // cannot pass for a stopped one. Stop may run before or after the thread enters Read, and both
  // orders must give kStopped.
  auto reading = std::async(std::launch::async, [&] {
    std::vector<FileNotifyEvent> events;
    return layer->Read(&events, 60 * 1000);
  });
  layer->Stop();
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the read was not ended";
  EXPECT_EQ(reading.get(), FileNotify::ReadResult::kStopped);
  std::vector<FileNotifyEvent> events;
  // The stop is a lasting state: the first stopped read does not use it up.
  EXPECT_EQ(layer->Read(&events, 0), FileNotify::ReadResult::kStopped);
}

TEST_F(FileNotifyLayerTest, ListingTellsFoldersFromLinksAndRefusesALinkOnTheWay) {
  std::vector<DirEntry> entries;
  ASSERT_TRUE(ListBeneath(root_, "", &entries));
  std::vector<std::string> seen;
  // A link to a folder is listed without the slash, as is_dir is false for the link itself. The
  // names are sorted because directory order is not fixed.
  for (const DirEntry& e : entries) seen.push_back(e.name + (e.is_dir ? "/" : ""));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"a/", "file", "link"}));
  // Emptied so that the last check shows the refused listings added nothing.
  entries.clear();
  EXPECT_FALSE(ListBeneath(root_, "link", &entries));
  EXPECT_FALSE(ListBeneath(root_, "a/link", &entries));
  EXPECT_FALSE(ListBeneath(root_, "..", &entries));
  EXPECT_TRUE(entries.empty());
}

}  // namespace
}  // namespace stow::platform
