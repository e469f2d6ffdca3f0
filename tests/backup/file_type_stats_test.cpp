/*
 * Checks the per-extension file statistics, from the extension of a name to the condensed summary
 * string. A TBackupAnalyzer gathers counts and sizes, TAnalyzeResetHandle stores them for one
 * path, and TBackupMaxAnalyzeReadXml sums them over the paths. The figures end up in two places,
 * the XML document and the item's FileExtList in the model, so the helpers read both back. Changes
 * reach the document through queues: a test has to flush them before it reads.
 */
#include "backup/file_type_stats.h"

#include <gtest/gtest.h>

#include "backup/backup_item_api.h"
#include "backup/backup_model.h"
#include "backup/engine_test_util.h"
#include "core/xml_state.h"
#include "transfer/scan_compare.h"

namespace stow::backup {
namespace {

namespace X = core::MyXmlUtil;

// The stored figures of one path: "tn=fc" per count entry and "tn=fs" per size entry.
struct Stored {
  std::vector<std::string> counts, sizes;
};

// Entries keep their document order, so comparing the vectors also checks the ranking. An absent
// element gives an empty pugixml node whose children are an empty range, so a path without an item
// yields two empty lists.
Stored ReadStored(const std::string& path) {
  Stored s;
  for (pugi::xml_node item : X::getRoot().child("mui").child("mbpl").children("lc")) {
    if (X::GetChildValue(item, "fp") != path) continue;
    for (pugi::xml_node c : item.child("mbcl").children("lc"))
      s.counts.push_back(X::GetChildValue(c, "tn") + "=" + X::GetChildValue(c, "fc"));
    for (pugi::xml_node c : item.child("mbsl").children("lc"))
      s.sizes.push_back(X::GetChildValue(c, "tn") + "=" + X::GetChildValue(c, "fs"));
  }
  return s;
}

// Tells an item without figures (1) from no item (0), which ReadStored returns alike, and shows a
// path stored twice.
int PathItems(const std::string& path) {
  int n = 0;
  for (pugi::xml_node item : X::getRoot().child("mui").child("mbpl").children("lc"))
    if (X::GetChildValue(item, "fp") == path) ++n;
  return n;
}

// The analyzer of a scan of these files (name, size), in order.
std::unique_ptr<TBackupAnalyzer> Analyze(const std::vector<std::pair<std::string, int64_t>>& files) {
  // Files are added in the order given, which matters where equal counts are ranked by first
  // appearance.
  auto analyzer = std::make_unique<TBackupAnalyzer>();
  for (const auto& [name, size] : files) analyzer->AddSpace(getStatsExtension(name), size);
  return analyzer;
}

// Copies the list between EnterData and LeaveData, so the result can be compared after the model
// is released. An unknown item gives an empty list, the same as an item without extensions.
std::vector<std::string> ModelExtList(const std::string& des, const std::string& path) {
  MyBackupInfo->EnterData();
  std::vector<std::string> out;
  for (auto& d : MyBackupInfo->DesItemList)
    if (d->DesItemID == des)
      for (auto& item : d->BackupItemList)
        if (item->BackupPath == path) out = item->FileExtList;
  MyBackupInfo->LeaveData();
  return out;
}

class FileTypeStatsTest : public ::testing::Test {
 protected:
  FileTypeStatsTest() {
    CreateMyBackupInfo();
    DesItemUserApi::AddLocalItem("/des");
    BackupItemUserApi::AddItem("/des", "/src", core::TBackupConfigInfo{});
    // The tests read and change the document on this thread: nothing may be pending.
    EXPECT_TRUE(test::FlushXml());
    EXPECT_TRUE(test::FlushFaces());
  }
  // The body runs before the members are destroyed, so the model is freed while the queue fixture
  // still exists.
  ~FileTypeStatsTest() override { FreeMyBackupInfo(); }

  // Stores the analyzer's figures as a run's result and waits for the document. A failed flush
  // only leaves this helper; the calling test goes on.
  void Reset(TBackupAnalyzer* analyzer, const std::string& path = "/src") {
    TAnalyzeResetHandle reset(analyzer);
    reset.SetDesItemID("/des");
    reset.SetBackupPath(path);
    reset.Update();
    ASSERT_TRUE(test::FlushXml());
  }

  // As a member it is built before the constructor body, which already needs the queues for its
  // changes.
  test::QueueFixture queues;
};

TEST(StatsExtension, FromTheLastDotWithCaseKept) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.TXT", ".TXT"}, {"b.txt", ".txt"}, {"archive.tar.gz", ".gz"}, {"Makefile", ""}, {".bashrc", ".bashrc"},
      {"trailing.", "."}};
  for (const auto& [name, ext] : cases) EXPECT_EQ(getStatsExtension(name), ext) << name;
}

TEST(StatsCounting, ScanLevelIsCountedPerExactExtension) {
  transfer::TScanFileHash files;
  auto add = [&](const std::string& name, int64_t size) {
    auto f = std::make_unique<transfer::TScanFileInfo>(name);
    f->SetFileInfo(size, 0);
    files.AddOrSetValue(name, std::move(f));
  };
  add("a.TXT", 10);
  add("b.txt", 20);
  add("c.txt", 5);
  add("README", 7);
  TBackupAnalyzer analyzer;
  TAnalyzeReadHandle read(files);
  read.SetAnalyzer(&analyzer);
  read.Update();
  std::map<std::string, std::pair<int32_t, int64_t>> got;
  // A second entry for an extension would overwrite the first, so .txt split in two would show as
  // (1, 5) instead of (2, 25).
  for (auto& s : analyzer.BackupSpaceList) got[s->TypeName] = {s->FileCount, s->FileSize};
  // Checked before the lookups below, since operator[] would insert a missing key and change the
  // size.
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(got[".TXT"], std::make_pair(1, int64_t{10}));
  EXPECT_EQ(got[".txt"], std::make_pair(2, int64_t{25}));
  EXPECT_EQ(got[""], std::make_pair(1, int64_t{7}));
}

// By count .txt has 3, .jpg 2, and .doc, .pdf and .zip tie at 1, where .doc wins as first met. By
// size .doc has 5000, .pdf 300 and .jpg 2 * 100 = 200.
TEST_F(FileTypeStatsTest, CompletedRunStoresTopThreeByCountAndBySizeAndTheItemsList) {
  auto analyzer = Analyze({{"a.jpg", 100}, {"b.txt", 1}, {"c.jpg", 100}, {"d.doc", 5000}, {"e.pdf", 300},
                           {"f.txt", 1}, {"g.zip", 1}, {"h.txt", 1}});
  Reset(analyzer.get());
  Stored s = ReadStored("/src");
  EXPECT_EQ(s.counts, (std::vector<std::string>{".txt=3", ".jpg=2", ".doc=1"}));
  EXPECT_EQ(s.sizes, (std::vector<std::string>{".doc=5000", ".pdf=300", ".jpg=200"}));
  // Every extension, most frequent first; equal counts in the order first met.
  EXPECT_EQ(ModelExtList("/des", "/src"), (std::vector<std::string>{".txt", ".jpg", ".doc", ".pdf", ".zip"}));
  std::vector<std::string> doc;
  // The fixture adds one destination with one item, so the first children are the right ones.
  pugi::xml_node item = X::getRoot().child("mbif").child("dil").first_child().child("bil").first_child();
  for (pugi::xml_node fe : item.child("fel").children()) doc.push_back(X::GetChildValue(fe, "fe"));
  EXPECT_EQ(doc, ModelExtList("/des", "/src"));
}

TEST_F(FileTypeStatsTest, CaseDifferentExtensionsAreTwoEntries) {
  auto analyzer = Analyze({{"a.TXT", 1}, {"b.txt", 1}});
  Reset(analyzer.get());
  EXPECT_EQ(ReadStored("/src").counts, (std::vector<std::string>{".TXT=1", ".txt=1"}));
}

TEST_F(FileTypeStatsTest, SingleFileRunStoresAnEmptyPathItem) {
  TBackupAnalyzer empty;
  Reset(&empty);
  // The item must exist even without figures; the empty lists below would not prove that.
  EXPECT_EQ(PathItems("/src"), 1);
  EXPECT_TRUE(ReadStored("/src").counts.empty());
  EXPECT_TRUE(ModelExtList("/des", "/src").empty());
}

TEST_F(FileTypeStatsTest, LaterRunOfTheSamePathReplacesTheFigures) {
  auto first = Analyze({{"a.jpg", 1}, {"b.jpg", 1}});
  Reset(first.get());
  auto second = Analyze({{"a.txt", 9}});
  Reset(second.get());
  EXPECT_EQ(PathItems("/src"), 1);
  EXPECT_EQ(ReadStored("/src").counts, std::vector<std::string>{".txt=1"});
  EXPECT_EQ(ReadStored("/src").sizes, std::vector<std::string>{".txt=9"});
}

// AddCount and AddSize don't create the path's item; AddPath has to come first.
TEST_F(FileTypeStatsTest, FiguresForAPathWithoutItemAreNotWritten) {
  MaxBackupPathApi::AddCount("/nowhere", ".txt", 3);
  MaxBackupPathApi::AddSize("/nowhere", ".txt", 3);
  ASSERT_TRUE(test::FlushXml());
  EXPECT_EQ(PathItems("/nowhere"), 0);
}

struct SummaryCase {
  const char* name;
  // Totals over both paths of the test, not the figures of each.
  std::vector<std::pair<std::string, std::pair<int32_t, int64_t>>> figures;  // per path: tn -> (fc, fs)
  std::string expected;
};

// The expected text is the top three by count, "|", then the top three by size, each joined with
// "_". In the first case .pdf has only 3 files and drops out of the left half, yet its 300000000
// bytes rank second on the right.
TEST_F(FileTypeStatsTest, SummaryCondensesEveryPathsFigures) {
  const std::vector<SummaryCase> cases = {
      {"three of each",
       {{".jpg", {500, 2000000000}}, {".txt", {120, 0}}, {".doc", {40, 10000000}}, {".pdf", {3, 300000000}}},
       ".jpg_.txt_.doc|.jpg_.pdf_.doc"},
      {"no extension adds nothing", {{"", {10, 0}}, {".txt", {5, 0}}}, ".txt|"},
      {"nothing stored", {}, "|"},
  };
  for (const SummaryCase& c : cases) {
    // Drops the previous case's figures, which would otherwise be added to this one's.
    X::getRoot().remove_child("mui");
    if (!c.figures.empty()) {
      MaxBackupPathApi::AddPath("/p1");
      MaxBackupPathApi::AddPath("/p2");
      // Split each figure over two paths: the summary adds them up.
      for (const auto& [tn, f] : c.figures) {
        MaxBackupPathApi::AddCount("/p1", tn, f.first / 2);
        // The second path takes the remainder, so odd counts keep their sum: 3 becomes 1 and 2.
        MaxBackupPathApi::AddCount("/p2", tn, f.first - f.first / 2);
        // A zero size gets no entry, so .txt appears only in the count half.
        if (f.second) MaxBackupPathApi::AddSize("/p2", tn, f.second);
      }
      ASSERT_TRUE(test::FlushXml());
    }
    EXPECT_EQ(TBackupMaxAnalyzeReadXml().get(), c.expected) << c.name;
  }
}

TEST_F(FileTypeStatsTest, SummaryOfADocumentWithoutStatisticsAddsTheirElements) {
  X::getRoot().remove_child("mui");
  EXPECT_EQ(TBackupMaxAnalyzeReadXml().get(), "|");
  // Only the read ran since "mui" was removed, so the read itself must have put the elements back.
  EXPECT_TRUE(X::getRoot().child("mui").child("mbpl"));
}

}  // namespace
}  // namespace stow::backup
