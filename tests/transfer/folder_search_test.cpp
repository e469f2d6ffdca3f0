/*
 * Walks small temporary trees with folder searches and checks which names come back and in how
 * many batches. The local test records each hand-over in a subclass, while the wire tests put an
 * asker and a storage side on the two ends of a socket pair and check what passes between them. A
 * search gets its folder, pattern and result maps first, then Update walks and LastRefresh hands
 * over what is left.
 */
#include "transfer/folder_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "network/socket_util.h"
#include "support/test_support.h"
#include "transfer/remote_find.h"
#include "transfer/transfer_test_util.h"

namespace stow::transfer {
namespace {
namespace fs = std::filesystem;
namespace Sock = network::MySocketUtil;
using test::MakeSocketPair;
using test::RunBoth;

// The one-byte content is the size 1 that the wire test expects in its line.
void Touch(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  test::WriteFile(path, "x");
}

struct Batch {
  std::set<std::string> files, folders;
};

// Copies the names out, so a recorded batch does not change with the maps it came from, and sets
// make the comparison independent of walk order.
Batch Take(const TScanFileHash& files, const TScanFolderHash& folders) {
  Batch b;
  for (const auto& [name, f] : files) b.files.insert(name);
  for (const auto& [name, f] : folders) b.folders.insert(name);
  return b;
}

// A local search that records every hand-over.
class RecordSearch : public TFolderSearchHandle {
 public:
  explicit RecordSearch(std::vector<Batch>* batches) : batches_(batches) {}

 protected:
  void RefreshResult() override { batches_->push_back(Take(*ResultFileHash, *ResultFolderHash)); }
  // A child gets the same vector, so its hand-overs land in the one list the test counts.
  std::unique_ptr<TFolderSearchHandle> CreateChildHandle() override {
    return std::make_unique<RecordSearch>(batches_);
  }

 private:
  // Not owned; the vector must outlive the search and its children.
  std::vector<Batch>* batches_;
};

// The folder d does not match "*.txt" yet is still entered, and e.TXT shows that case is ignored.
// With encrypted set, f.txt.e_A1B is matched as f.txt but reported under its stored name, while
// g.doc.e_A1B still fails the pattern.
TEST(FolderSearch, MatchesStrippedNamesKeepsStoredNamesAndDescendsIntoMatchingFolders) {
  test::TempDir dir;
  for (const char* rel : {"a.txt", "b.doc", "sub.txt/c.txt", "d/e.TXT", "d/f.txt.e_A1B", "d/g.doc.e_A1B",
                          "r/h.txt.d_2"}) {
    Touch(dir.Sub(std::string("top/") + rel));
  }
  struct Case {
    const char* name;
    bool encrypted, deleted;
    std::set<std::string> files;
  };
  const Case cases[] = {
      {"plain names", false, false, {"a.txt", "sub.txt/c.txt", "d/e.TXT"}},
      {"encrypted names", true, false, {"a.txt", "sub.txt/c.txt", "d/e.TXT", "d/f.txt.e_A1B"}},
      {"edition names", false, true, {"a.txt", "sub.txt/c.txt", "d/e.TXT", "r/h.txt.d_2"}},
  };
  for (const Case& c : cases) {
    std::vector<Batch> batches;
    TScanFileHash files;
    TScanFolderHash folders;
    RecordSearch search(&batches);
    search.SetFolderPath(dir.Sub("top"));
    search.SetSerachName("*.txt");
    // The suffix is passed in all three cases, so the flag alone decides whether it is stripped.
    search.SetEncryptInfo(c.encrypted, ".e_A1B");
    search.SetIsDeleted(c.deleted);
    search.SetResultFile(&files);
    search.SetResultFolder(&folders);
    EXPECT_TRUE(search.Update()) << c.name;
    search.LastRefresh();
    // A walk shorter than a second hands over once, at the end.
    ASSERT_EQ(batches.size(), 1u) << c.name;
    EXPECT_EQ(batches[0].files, c.files) << c.name;
    EXPECT_EQ(batches[0].folders, std::set<std::string>{"sub.txt"}) << c.name;
  }
}

// The storage side of request "21" as its dispatcher runs it.
void ServeSearch(platform::TcpSocket* s, const std::string& folder, bool* finished = nullptr) {
  TScanFileHash files;
  TScanFolderHash folders;
  TNetworkFolderSearchAccessHandle search;
  search.SetTcpSocket(s);
  search.SetFolderPath(folder);
  search.SetSerachName("*.txt");
  search.SetResultFile(&files);
  search.SetResultFolder(&folders);
  // Kept before LastRefresh, which runs even when the walk was cut short.
  bool done = search.Update();
  if (finished) *finished = done;
  search.LastRefresh();
}

TEST(FolderSearchWire, AShortWalkSendsOneBatchThenTheEndMarker) {
  test::TempDir dir;
  Touch(dir.Sub("top/x/a.txt"));
  test::SocketPair pair = MakeSocketPair();
  std::vector<std::string> lines;
  RunBoth(
      [&] {
        platform::TcpSocket* s = pair.a.get();
        lines.push_back(Sock::RevData(s, 10));
        // The storage side waits for this answer to its batch; false lets it go on to the end
        // marker.
        Sock::SendData(s, false);
        lines.push_back(Sock::RevData(s, 10));
      },
      [&] { ServeSearch(pair.b.get(), dir.Sub("top")); });
  ASSERT_EQ(lines.size(), 2u);
  // The last field is copied from the received line itself, so the expectation fixes the path and
  // size but not that field's value.
  EXPECT_EQ(lines[0], "<Empty><t>x/a.txt<fi>1<fi>" + lines[0].substr(lines[0].rfind("<fi>") + 4));
  EXPECT_EQ(lines[1], "-1");
}

class StopAfterFirst : public TNetworkFolderSearchHandle {
 public:
  std::vector<size_t> shown;

 protected:
  // Turns true as soon as one batch has been shown, so a second entry in shown would mean the stop
  // was ignored.
  bool getIsStop() override { return !shown.empty(); }
  void RefreshResult() override { shown.push_back(ResultFileHash.Count() + ResultFolderHash.Count()); }
};

TEST(FolderSearchWire, AStopAfterTheFirstBatchEndsTheWalkAndLeavesTheConnectionInStep) {
  test::TempDir dir;
  // More results than one batch holds, so the first batch goes before the walk ends.
  for (int i = 0; i < kSearchBatchMax + 100; ++i) Touch(dir.Sub("top/f" + std::to_string(i) + ".txt"));
  test::SocketPair pair = MakeSocketPair();
  StopAfterFirst asker;
  bool finished = true;
  std::string after;
  RunBoth(
      [&] {
        asker.SetTcpSocket(pair.a.get());
        asker.Update();
        // Reads "next request" only if the asker has consumed all of the search's traffic; a
        // leftover line would turn up here instead.
        after = Sock::RevData(pair.a.get(), 10);
      },
      [&] {
        ServeSearch(pair.b.get(), dir.Sub("top"), &finished);
        Sock::SendData(pair.b.get(), "next request");
      });
  EXPECT_FALSE(finished);
  ASSERT_EQ(asker.shown.size(), 1u);
  // The first batch goes once a second or when full, whichever comes first: a slow walk
  // (a loaded machine, a sanitizer) hands on fewer, never more than one line holds.
  EXPECT_GT(asker.shown[0], 0u);
  EXPECT_LE(asker.shown[0], static_cast<size_t>(kSearchBatchMax) + 1);
  EXPECT_EQ(after, "next request");
}

TEST(FolderSearchWire, AClosedAskerStopsTheWalk) {
  test::TempDir dir;
  for (int i = 0; i < kSearchBatchMax + 100; ++i) Touch(dir.Sub("top/f" + std::to_string(i) + ".txt"));
  test::SocketPair pair = MakeSocketPair();
  // Starts as true so that the false expected below has to come from Update.
  bool finished = true;
  RunBoth(
      [&] {
        Sock::RevData(pair.a.get(), 10);
        pair.a->Close();
      },
      [&] { ServeSearch(pair.b.get(), dir.Sub("top"), &finished); });
  EXPECT_FALSE(finished);
}

TEST(FolderSearchWire, ASilentStorageSideEndsTheAsker) {
  test::SocketPair pair = MakeSocketPair();
  StopAfterFirst asker;
  asker.SetTcpSocket(pair.a.get());
  // getIsStop stays false here as nothing is shown, so Update has to return because of the closed
  // connection.
  pair.b->Close();
  asker.Update();
  EXPECT_TRUE(asker.shown.empty());
}

}  // namespace
}  // namespace stow::transfer
