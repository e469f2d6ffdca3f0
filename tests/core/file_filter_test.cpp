/*
 * Tables of cases for the include and exclude filters, followed by tests of the backup settings
 * and of the text form of file editions. A row gives rules as type and text; MakeList turns them
 * into a filter list, Rec makes up the scanned file's size and flags, and the result is compared
 * with the wanted one under the row's name. The table paths are made up, while the display lines
 * need a real folder. The edition tests parse text into a hash and flatten it with Entries so it
 * can be compared in one step.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/backup_config.h"
#include "core/file_edition.h"
#include "core/file_filter.h"
#include "core/my_size.h"
#include "support/test_support.h"

namespace stow::core {
namespace {

using Rules = std::vector<std::pair<std::string, std::string>>;

// Builds a fresh list per call, since the entries are owned by unique_ptr and a list cannot be
// copied.
TFileFilterList MakeList(const Rules& rules) {
  TFileFilterList list;
  for (const auto& [type, str] : rules) list.push_back(std::make_unique<TFileFilterInfo>(type, str));
  return list;
}

TFileSearchRec Rec(int64_t size, bool hidden = false, bool system = false) {
  TFileSearchRec r;
  r.Size = size;
  r.IsHidden = hidden;
  r.IsSystem = system;
  return r;
}

struct FileCase {
  const char* name;
  Rules rules;
  std::string path;
  TFileSearchRec rec;
  bool want;
};

// Mask rules are alternatives to each other, and so are path rules, but the kinds must agree: with
// masks *.doc and *.txt either will do, while mask *.doc with path /d/x turns down /d/y/a.doc.
// Size limits include the limit itself, so LargerThan 1000 keeps 1000 and drops 999. Hidden,
// system and unknown types have no say here.
TEST(FileFilter, IncludeTable) {
  const FileCase cases[] = {
      {"empty list includes all", {}, "/d/a.txt", Rec(5), true},
      {"mask ignores case", {{"Mask", "*.doc"}}, "/d/a.DOC", Rec(5), true},
      {"mask mismatch drops", {{"Mask", "*.doc"}}, "/d/a.txt", Rec(5), false},
      {"any mask may match", {{"Mask", "*.doc"}, {"Mask", "*.txt"}}, "/d/a.txt", Rec(5), true},
      {"mask tests the file name only", {{"Mask", "d*"}}, "/d/a.txt", Rec(5), false},
      {"larger-than keeps equal size", {{"LargerThan", "1000"}}, "/d/a", Rec(1000), true},
      {"larger-than drops smaller", {{"LargerThan", "1000"}}, "/d/a", Rec(999), false},
      {"smaller-than keeps equal size", {{"Smallthan", "1000"}}, "/d/a", Rec(1000), true},
      {"smaller-than drops larger", {{"Smallthan", "1000"}}, "/d/a", Rec(1001), false},
      {"64-bit sizes", {{"LargerThan", "5000000000"}}, "/d/a", Rec(4999999999LL), false},
      {"size that is no number counts as 0", {{"LargerThan", "big"}}, "/d/a", Rec(0), true},
      {"below first path", {{"Path", "/d/x"}, {"Path", "/d/y"}}, "/d/x/a", Rec(1), true},
      {"below second path", {{"Path", "/d/x"}, {"Path", "/d/y"}}, "/d/y/s/a", Rec(1), true},
      {"path itself", {{"Path", "/d/x/a"}}, "/d/x/a", Rec(1), true},
      {"below neither path", {{"Path", "/d/x"}, {"Path", "/d/y"}}, "/d/z/a", Rec(1), false},
      {"path compare is case-sensitive", {{"Path", "/d/x"}}, "/d/X/a", Rec(1), false},
      {"name prefix is not below", {{"Path", "/d/x"}}, "/d/xy/a", Rec(1), false},
      {"mask and path both needed", {{"Mask", "*.doc"}, {"Path", "/d/x"}}, "/d/y/a.doc", Rec(1), false},
      {"mask and path both met", {{"Mask", "*.doc"}, {"Path", "/d/x"}}, "/d/x/a.doc", Rec(1), true},
      {"size fails before mask matches", {{"Mask", "*"}, {"Smallthan", "10"}}, "/d/a", Rec(11), false},
      {"hidden and system rules ignored", {{"HiddenFile", ""}, {"SystemFile", ""}}, "/d/.a", Rec(1, true, true),
       true},
      {"unknown type ignored", {{"Colour", "red"}}, "/d/a", Rec(1), true},
      {"invalid mask matches nothing", {{"Mask", "[a"}}, "/d/[a", Rec(1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileFilterUtil::IsFileInclude(c.path, c.rec, MakeList(c.rules)), c.want);
  }
}

// Here one matching rule is enough, and hidden and system rules do count. Size limits are strict:
// Smallthan 1000 excludes 999 but not 1000, so a file exactly at the limit passes both filters.
// The limit x counts as 0, and size 0 is not below 0, so nothing is excluded.
TEST(FileFilter, ExcludeTable) {
  const FileCase cases[] = {
      {"empty list excludes nothing", {}, "/d/.a", Rec(1, true, true), false},
      {"smaller-than excludes smaller", {{"Smallthan", "1000"}}, "/d/a", Rec(999), true},
      {"smaller-than keeps equal size", {{"Smallthan", "1000"}}, "/d/a", Rec(1000), false},
      {"larger-than excludes larger", {{"LargerThan", "1000"}}, "/d/a", Rec(1001), true},
      {"larger-than keeps equal size", {{"LargerThan", "1000"}}, "/d/a", Rec(1000), false},
      {"mask", {{"Mask", "*.tmp"}}, "/d/a.TMP", Rec(1), true},
      {"mask mismatch", {{"Mask", "*.tmp"}}, "/d/a.txt", Rec(1), false},
      {"path below", {{"Path", "/d/cache"}}, "/d/cache/a", Rec(1), true},
      {"path itself", {{"Path", "/d/cache/a"}}, "/d/cache/a", Rec(1), true},
      {"path elsewhere", {{"Path", "/d/cache"}}, "/d/cached/a", Rec(1), false},
      {"hidden", {{"HiddenFile", ""}}, "/d/.a", Rec(1, true), true},
      {"not hidden", {{"HiddenFile", ""}}, "/d/a", Rec(1), false},
      {"system", {{"SystemFile", ""}}, "/d/fifo", Rec(0, false, true), true},
      {"any rule suffices", {{"Mask", "*.tmp"}, {"HiddenFile", ""}}, "/d/.a", Rec(1, true), true},
      {"size that is no number counts as 0", {{"Smallthan", "x"}}, "/d/a", Rec(0), false},
      {"unknown type ignored", {{"Colour", "red"}}, "/d/a", Rec(1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileFilterUtil::IsFileExclude(c.path, c.rec, MakeList(c.rules)), c.want);
  }
}

// With no path rule a folder is included and not excluded; masks and sizes play no part. Otherwise
// both answers come from the same test: the folder equals a rule's path or lies below it. A parent
// such as /d for the rule /d/x fails it.
TEST(FileFilter, FolderIncludeAndExcludeLookAtPathRulesOnly) {
  struct Case {
    const char* name;
    Rules rules;
    std::string folder;
    bool include, exclude;
  } cases[] = {
      {"empty list", {}, "/d", true, false},
      {"no path rule", {{"Mask", "*.doc"}, {"LargerThan", "9"}}, "/d", true, false},
      {"equal to a rule", {{"Path", "/d/x"}, {"Path", "/d/y"}}, "/d/y", true, true},
      {"below a rule", {{"Path", "/d/x"}, {"Path", "/d/y"}}, "/d/x/s", true, true},
      {"neither", {{"Path", "/d/x"}, {"Path", "/d/y"}}, "/d/z", false, false},
      {"above a rule", {{"Path", "/d/x"}}, "/d", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = MakeList(c.rules);
    EXPECT_EQ(FileFilterUtil::IsFolderInclude(c.folder, list), c.include);
    EXPECT_EQ(FileFilterUtil::IsFolderExclude(c.folder, list), c.exclude);
  }
}

TEST(FileFilter, ListEqualityIgnoresOrder) {
  const Rules ab = {{"Mask", "*.doc"}, {"Path", "/d"}};
  struct Case {
    const char* name;
    Rules other;
    bool want;
  } cases[] = {
      {"same order", ab, true},
      {"other order", {{"Path", "/d"}, {"Mask", "*.doc"}}, true},
      {"shorter", {{"Mask", "*.doc"}}, false},
      {"longer", {{"Mask", "*.doc"}, {"Path", "/d"}, {"Path", "/e"}}, false},
      {"text differs in case", {{"Mask", "*.DOC"}, {"Path", "/d"}}, false},
      {"type differs", {{"Mask", "*.doc"}, {"Mask", "/d"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared both ways round: a one-way check that the rules of one list occur in the other
    // would call the shorter list equal to ab in one direction.
    EXPECT_EQ(FileFilterUtil::getIsEquals(MakeList(ab), MakeList(c.other)), c.want);
    EXPECT_EQ(FileFilterUtil::getIsEquals(MakeList(c.other), MakeList(ab)), c.want);
  }
  EXPECT_TRUE(FileFilterUtil::getIsEquals(MakeList({}), MakeList({})));
}

TEST(FileFilter, CloneIsAnIndependentCopyInOrder) {
  auto list = MakeList({{"Mask", "*.a"}, {"Path", "/b"}});
  auto clone = FileFilterUtil::getCloneFilter(list);
  // Changed after cloning: had the clone shared the entry, it would show the new text.
  list[0]->FilterStr = "*.changed";
  ASSERT_EQ(clone.size(), 2u);
  EXPECT_EQ(clone[0]->FilterStr, "*.a");
  EXPECT_EQ(clone[1]->FilterType, "Path");
}

TEST(FileFilter, DisplayLines) {
  test::TempDir dir;
  std::string missing = dir.Sub("nofile");
  auto list = MakeList({{"Smallthan", "2048"},
                        {"LargerThan", "1024"},
                        {"SystemFile", ""},
                        {"HiddenFile", ""},
                        {"Mask", "*.doc"},
                        {"Path", dir.path()},
                        {"Path", missing}});
  // Sizes are worded by MySize itself, so a change of its format does not break this test.
  std::vector<std::string> want = {"Smaller Than  " + MySize::getFileSizeStr(2048),
                                   "Larger Than  " + MySize::getFileSizeStr(1024),
                                   "System Files",
                                   "Hidden Files",
                                   "*.doc",
                                   dir.path() + "/*.*",
                                   missing};
  EXPECT_EQ(FileFilterUtil::getStringList(list), want);
  // The same lines joined by a break mark between them, with none after the last.
  EXPECT_EQ(FileFilterUtil::getFilterStr(MakeList({{"HiddenFile", ""}, {"Mask", "*.doc"}})),
            "Hidden Files<br />*.doc");
}

TEST(FileFilter, SearchRecordOfAScannedFile) {
  struct Case {
    const char* name;
    bool regular_or_folder, hidden, system;
  } cases[] = {
      {"a.txt", true, false, false},
      {".bashrc", true, true, false},
      {"fifo", false, false, true},
      {".sock", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Hidden comes from the leading dot and system from the last argument being false; the two are
    // independent, as .sock shows.
    TFileSearchRec r = FileFilterUtil::getSearchRec(c.name, 42, c.regular_or_folder);
    EXPECT_EQ(r.Size, 42);
    EXPECT_EQ(r.IsHidden, c.hidden);
    EXPECT_EQ(r.IsSystem, c.system);
  }
}

TEST(BackupConfig, ListSettersTakeTheListOver) {
  TBackupConfigInfo config;
  config.SetIncludeFilterList(MakeList({{"Mask", "*.doc"}}));
  config.SetExcludeFilterList(MakeList({{"HiddenFile", ""}, {"Mask", "*.tmp"}}));
  // 2 and 3 differ so that swapped arguments would show.
  config.SetSyncInfo(true, 2, 3);
  EXPECT_EQ(config.IncludeFilterList.size(), 1u);
  EXPECT_EQ(config.ExcludeFilterList.size(), 2u);
  EXPECT_TRUE(config.IsAuctoSync);
  EXPECT_EQ(config.SyncTimeType, 2);
  EXPECT_EQ(config.SyncTimeValue, 3);
}

// Entries come in the hash's own order, which the tests below expect to be by path.
std::vector<std::pair<std::string, int32_t>> Entries(const TFileEditionHash& hash) {
  std::vector<std::pair<std::string, int32_t>> out;
  for (const auto& e : hash) out.emplace_back(e.first, e.second->EditionNum);
  return out;
}

// Text is cut into pieces at the f mark and pieces into parts at the i mark, with empty parts
// skipped; a piece counts if exactly two parts remain. So a doubled i mark between /a and 4 still
// gives /a with 4, a piece of three parts is dropped, and its neighbours are unaffected. A number
// that does not parse becomes 0, and a later entry for the same path wins.
TEST(FileEdition, TextParseTable) {
  using E = std::vector<std::pair<std::string, int32_t>>;
  struct Case {
    const char* name;
    std::string text;
    E want;
  } cases[] = {
      {"empty", "", {}},
      {"two entries", "/a.txt<i>2<f>/b.txt<i>0", {{"/a.txt", 2}, {"/b.txt", 0}}},
      {"piece without <i> lost alone", "/a<f>/b<i>1", {{"/b", 1}}},
      {"piece with two <i> lost alone", "/a<i>1<i>2<f>/b<i>3", {{"/b", 3}}},
      {"empty pieces and parts skipped", "<f><f>/a<i><i>4<f>", {{"/a", 4}}},
      {"path only", "/a<i>", {}},
      {"bad number gives 0", "/a<i>x7", {{"/a", 0}}},
      {"same path replaced", "/a<i>1<f>/a<i>5", {{"/a", 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFileEditionHash hash;
    FileEditionUtil::SetStr(c.text, hash);
    EXPECT_EQ(Entries(hash), c.want);
  }
}

TEST(FileEdition, TextRoundTripsPathsHoldingMarksAndLineBreaks) {
  // A null hash and an empty one both give empty text.
  EXPECT_EQ(FileEditionUtil::getStr(nullptr), "");
  TFileEditionHash hash;
  EXPECT_EQ(FileEditionUtil::getStr(&hash), "");
  hash.AddOrSetValue("/a.txt", std::make_unique<TFileEditionInfo>("/a.txt", 2));
  hash.AddOrSetValue("/b.txt", std::make_unique<TFileEditionInfo>("/b.txt", 0));
  // Sent as is, this path would come back as the entry ("/y", 3), and the next as two lines.
  hash.AddOrSetValue("/x<f>/y<i>3", std::make_unique<TFileEditionInfo>("/x<f>/y<i>3", 1));
  hash.AddOrSetValue("/n\nl\r", std::make_unique<TFileEditionInfo>("/n\nl\r", 4));
  std::string text = FileEditionUtil::getStr(&hash);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  // 23 characters: 10 for each entry and 3 for the mark between them.
  EXPECT_EQ(text.substr(0, 23), "/a.txt<i>2<f>/b.txt<i>0") << "plain paths are sent as they are";
  TFileEditionHash back;
  FileEditionUtil::SetStr(text, back);
  // Parsed into a second hash, so the result owes nothing to the first; /n comes before /x here
  // though it was added later, as the order is by path.
  EXPECT_EQ(Entries(back), (std::vector<std::pair<std::string, int32_t>>{
                               {"/a.txt", 2}, {"/b.txt", 0}, {"/n\nl\r", 4}, {"/x<f>/y<i>3", 1}}));
}

}  // namespace
}  // namespace stow::core
