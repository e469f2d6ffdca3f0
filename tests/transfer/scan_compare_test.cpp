/*
 * Exercises the folder and single-file compares, the folder listing beneath them and the result
 * list they fill, against real files in temporary directories. A fixture builds a source tree and
 * a destination tree, a handler takes its settings through setters, and Update() then does the
 * work, so the setters have to run before it. Results are turned into short lines such as "+f
 * a.txt" and held against the wanted ones, sorted where their order does not matter. Subclasses
 * override protected hooks to force an unread level, a stop or a name mapping, and hand their
 * state to the child handlers that compare the sub-levels.
 */
#include "transfer/scan_compare.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/my_file_path.h"
#include "transfer/file_mode.h"
#include "support/test_support.h"

namespace stow::transfer {
namespace {

namespace fs = std::filesystem;
using core::MyFilePath::getLocalBackupPath;

// The value is even, which the two-second cases rely on: kT0 + 1 is an odd second that such a
// store keeps as kT0.
constexpr std::time_t kT0 = 1700000000;  // a fixed write time for fixtures
// Suffix handed to the handlers for encrypted items; the copy of a.txt is then looked for as
// a.txt.e_ABC.
const std::string kExt = ".e_ABC";

// Creates the parent folders, writes |size| bytes and sets both file times. An existing file is
// overwritten. A failed assertion here is recorded but only leaves this function, so the calling
// test goes on.
void Put(const std::string& path, int64_t size, std::time_t mtime = kT0, long nsec = 0) {
  fs::create_directories(fs::path(path).parent_path());
  // The stream is a temporary, closed at the end of this statement. It has to be closed before the
  // time is set, since a later flush would give the file the current time again.
  std::ofstream(path, std::ios::binary) << std::string(static_cast<size_t>(size), 'x');
  struct timespec times[2] = {{mtime, nsec}, {mtime, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A symbolic link at |path| to |target| with its own time |mtime|.
void PutLink(const std::string& path, const std::string& target, std::time_t mtime = kT0) {
  fs::create_directories(fs::path(path).parent_path());
  // The target is stored as written and need not exist, so relative and dangling links can be
  // made; an existing |path| makes this throw.
  fs::create_symlink(target, path);
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  // AT_SYMLINK_NOFOLLOW puts the time on the link itself. Without it the target's time would
  // change, and a dangling link would fail here.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Builds an owning list in the order of |rules|. The handlers are given only a pointer to such a
// list, so the caller has to keep it alive until the compare is over.
core::TFileFilterList Rules(const std::vector<std::pair<std::string, std::string>>& rules) {
  core::TFileFilterList list;
  for (const auto& [type, str] : rules) list.push_back(std::make_unique<core::TFileFilterInfo>(type, str));
  return list;
}

// A source folder and a local destination root; Src("a") is a source path, Des("a") the
// path its copy has under the destination.
class ScanFixture {
 public:
  ScanFixture() : src(dir.Sub("src")), des(dir.Sub("des")) {
    // Only the two roots are made. The folder that mirrors the source below |des| appears when a
    // case puts something there, so an untouched fixture also covers a destination with no copy
    // yet.
    fs::create_directories(src);
    fs::create_directories(des);
  }
  std::string Src(const std::string& rel) const { return src + "/" + rel; }
  std::string Des(const std::string& rel) const { return getLocalBackupPath(des, Src(rel)); }
  std::string DesRoot() const { return getLocalBackupPath(des, src); }

  // One line per result, "+f", "+d", "-f", "-d" and the path relative to the source.
  std::vector<std::string> Lines(const TScanResultList& list, bool sorted = true) const {
    std::vector<std::string> out;
    for (const auto& r : list) {
      std::string kind = dynamic_cast<TScanResultAddFileInfo*>(r.get())       ? "+f "
                         : dynamic_cast<TScanResultAddFolderInfo*>(r.get())   ? "+d "
                         : dynamic_cast<TScanResultRemoveFileInfo*>(r.get())  ? "-f "
                         : dynamic_cast<TScanResultRemoveFolderInfo*>(r.get()) ? "-d "
                                                                                : "?? ";
      // Remove results carry a source-side path too, so one cut serves all kinds: with |src|
      // "/t/src", "/t/src/sub/a" becomes "sub/a". A result for the source root itself would be
      // shorter than the cut and make substr throw.
      out.push_back(kind + r->SourceFilePath.substr(src.size() + 1));
    }
    // In byte order '+' comes before '-' and 'd' before 'f', so wanted lists are written as +d,
    // +f, -d, -f.
    if (sorted) std::sort(out.begin(), out.end());
    return out;
  }

  // Declared before |src| and |des| because members are initialised in declaration order and both
  // paths are derived from it.
  test::TempDir dir;
  std::string src, des;
};

struct CompareOptions {
  // The defaults describe a plain local compare with removal of leftovers. Cases name just the
  // options they change, and designated initialisers have to follow the order of these fields.
  bool support_deleted = true;
  bool encrypted = false;
  bool keep_newer = false;
  bool source_entries = false;
  bool compare_modes = false;
  // Pointers to the last run's notes and to the notes this run fills; the second may be null when
  // nothing is to be noted.
  TRecentCheck recent = {};
  // RunCompare does not read these two lists. The table test turns them into filter lists first,
  // because "@src" in a rule stands for a folder known only once the fixture exists.
  std::vector<std::pair<std::string, std::string>> include = {};
  std::vector<std::pair<std::string, std::string>> exclude = {};
};

// Runs a local compare of the fixture's source with its destination.
template <class Handler = TLocalFolderCompareHandler>
std::unique_ptr<Handler> RunCompare(const ScanFixture& f, TScanResultList* results,
                                    const CompareOptions& opt = {},
                                    const core::TFileFilterList* include = nullptr,
                                    const core::TFileFilterList* exclude = nullptr) {
  // The settings go in first and Update() runs the whole compare, filling |results|. The handler
  // is returned so that a test can read its counters and flags afterwards.
  auto h = std::make_unique<Handler>();
  h->SetSourceFolderPath(f.src);
  h->SetDesRootPath(f.des);
  h->SetResultList(results);
  h->SetIsSupportDeleted(opt.support_deleted);
  h->SetIsKeepNewerDes(opt.keep_newer);
  h->SetEncryptedInfo(opt.encrypted, opt.encrypted ? kExt : "");
  h->SetFilterInfo(include, exclude);
  h->SetIsSourceEntries(opt.source_entries);
  h->SetIsCompareModes(opt.compare_modes);
  h->SetRecentCheck(opt.recent);
  h->Update();
  return h;
}

// ---- Equality rule ---------------------------------------------------------------------------

TEST(ScanFileEquals, SameSecondUnlessStoredInTwoSecondSteps) {
  // The source time is kT0 + source_later, the stored time kT0. In a two-second store one second
  // either way is equal, as the real second may have been rounded down or up, while two seconds
  // are a change. Without that flag a single second is already a change.
  struct Case {
    const char* name;
    int64_t stored_size;
    int source_later;  // seconds the source's time is after the stored one
    bool two_second;   // the stored time was kept in two-second steps
    bool equal;
  } cases[] = {
      {"same second", 10, 0, false, true},
      {"rewritten 1 s later", 10, 1, false, false},
      {"rewritten 2 s later", 10, 2, false, false},
      {"rewritten 4 s later", 10, 4, false, false},
      {"stored 1 s later", 10, -1, false, false},
      {"two-second store, same second", 10, 0, true, true},
      {"two-second store, odd second kept as the even one", 10, 1, true, true},
      {"two-second store, rounded up", 10, -1, true, true},
      {"two-second store, 2 s later", 10, 2, true, false},
      {"two-second store, 4 s later", 10, 4, true, false},
      {"size differs by one", 11, 0, false, false},
      {"large sizes compared in 64 bits", 10 + (int64_t{1} << 32), 0, false, false},
  };
  for (const auto& c : cases) {
    TScanFileInfo source("a"), stored("a");
    source.SetFileInfo(10, core::UnixToDateTime(kT0 + c.source_later, true));
    stored.SetFileInfo(c.stored_size, core::UnixToDateTime(kT0, true));
    // The flag belongs to the stored entry, the argument of getEquals; the source entry keeps its
    // exact second.
    stored.IsTimeTwoSecond = c.two_second;
    EXPECT_EQ(source.getEquals(stored), c.equal) << c.name;
  }
}

// Size and time are the same in each case, so the bits alone decide. An absent record counts as
// equal; otherwise each file of a store without recorded bits would look changed on every compare.
TEST(ScanFileEquals, KnownBitsThatDifferAreAChangeOnlyWhereBitsAreCompared) {
  struct Case {
    const char* name;
    std::optional<uint32_t> source, stored;
    bool compare;
    bool equal;
  } cases[] = {
      {"same bits", 0644u, 0644u, true, true},
      {"narrowed", 0600u, 0644u, true, false},
      {"widened", 0755u, 0700u, true, false},
      {"a store that never recorded them", 0600u, std::nullopt, true, true},
      {"not compared", 0600u, 0644u, false, true},
  };
  for (const auto& c : cases) {
    TScanFileInfo source("a"), stored("a");
    source.SetFileInfo(10, core::UnixToDateTime(kT0, true));
    stored.SetFileInfo(10, core::UnixToDateTime(kT0, true));
    source.FileMode = c.source;
    stored.FileMode = c.stored;
    EXPECT_EQ(source.getEquals(stored, c.compare), c.equal) << c.name;
  }
}

// ---- Folder compare: one table of fixtures and the results they must give --------------------

struct FolderCase {
  const char* name;
  // Builds both trees in a fresh fixture. An assertion that fails inside it leaves only the
  // lambda, so the compare still runs afterwards.
  std::function<void(ScanFixture&)> setup;
  CompareOptions opt;
  std::vector<std::string> want;  // sorted
  int32_t kept = 0;               // destination files kept as later
};

// Each case has its own fixture, so no tree carries over to the next. Files put without a time
// share kT0 on both sides; where no time is given, only size, name, kind or bits can make a
// difference.
TEST(FolderCompare, ResultsByCase) {
  const std::vector<FolderCase> cases = {
      {"new file and folder at an empty destination",
       [](ScanFixture& f) {
         Put(f.Src("a.txt"), 3);
         Put(f.Src("sub/b.txt"), 4);
         // A folder without files still needs an add of its own, since no file below it would
         // bring it about.
         fs::create_directories(f.Src("sub/empty"));
       },
       {},
       {"+d sub", "+d sub/empty", "+f a.txt", "+f sub/b.txt"}},
      {"equal copies give nothing",
       [](ScanFixture& f) {
         Put(f.Src("a.txt"), 3);
         Put(f.Des("a.txt"), 3);
         Put(f.Src("sub/b.txt"), 4);
         Put(f.Des("sub/b.txt"), 4);
       },
       {},
       {}},
      {"changed by size is a remove and an add",
       [](ScanFixture& f) {
         Put(f.Src("a.txt"), 3);
         Put(f.Des("a.txt"), 4);
       },
       {},
       {"+f a.txt", "-f a.txt"}},
      {"within one second is equal (milliseconds are dropped)",
       [](ScanFixture& f) {
         Put(f.Src("a.txt"), 3, kT0, 900000000);
         Put(f.Des("a.txt"), 3, kT0);
       },
       {},
       {}},
      {"rewritten at the same size 1, 2 and 4 seconds after the stored version is changed",
       [](ScanFixture& f) {
         // Differences of 1 and 2 s count as changes here because local destination times are
         // taken as exact seconds, not as kept in two-second steps.
         for (int later : {1, 2, 4}) {
           Put(f.Src(std::to_string(later) + ".txt"), 3, kT0 + later);
           Put(f.Des(std::to_string(later) + ".txt"), 3, kT0);
         }
       },
       {},
       {"+f 1.txt", "+f 2.txt", "+f 4.txt", "-f 1.txt", "-f 2.txt", "-f 4.txt"}},
      {"6 seconds apart is changed",
       [](ScanFixture& f) {
         Put(f.Src("a.txt"), 3, kT0 + 6);
         Put(f.Des("a.txt"), 3, kT0);
       },
       {},
       {"+f a.txt", "-f a.txt"}},
      {"bits: a narrowed file is sent again, a folder whose record differs or is missing gets an add, "
       "the same bits nothing",
       [](ScanFixture& f) {
         Put(f.Src("top/same.txt"), 3);
         Put(f.Des("top/same.txt"), 3);
         Put(f.Src("top/private.txt"), 3);
         Put(f.Des("top/private.txt"), 3);
         // The bits are set outright, as the process's umask would otherwise decide them. Size and
         // time match, so 0600 against 0644 is the one difference; same.txt keeps equal bits
         // because both its files were made under one umask.
         ASSERT_EQ(::chmod(f.Src("top/private.txt").c_str(), 0600), 0);
         ASSERT_EQ(::chmod(f.Des("top/private.txt").c_str(), 0644), 0);
         fs::create_directories(f.Src("top/sub"));
         fs::create_directories(f.Des("top/sub"));
         fs::create_directories(f.Src("top/unrecorded"));
         fs::create_directories(f.Des("top/unrecorded"));
         // A folder's bits are held against the recorded mode, not the destination folder's own
         // bits. top is 0700 with 0755 recorded and gets an add; top/sub is 0750 in both and gives
         // nothing; top/unrecorded has no record and gets an add, though both of its folders were
         // made alike.
         ASSERT_EQ(::chmod(f.Src("top").c_str(), 0700), 0);
         ASSERT_EQ(::chmod(f.Src("top/sub").c_str(), 0750), 0);
         ASSERT_TRUE(FileModeUtil::WriteStoredFolderMode(f.Des("top"), 0755u));
         ASSERT_TRUE(FileModeUtil::WriteStoredFolderMode(f.Des("top/sub"), 0750u));
       },
       {.compare_modes = true},
       {"+d top", "+d top/unrecorded", "+f top/private.txt", "-f top/private.txt"}},
      {"bits are not compared unless asked",
       [](ScanFixture& f) {
         Put(f.Src("private.txt"), 3);
         Put(f.Des("private.txt"), 3);
         ASSERT_EQ(::chmod(f.Src("private.txt").c_str(), 0600), 0);
         ASSERT_EQ(::chmod(f.Des("private.txt").c_str(), 0644), 0);
         // The stored folder has no recorded mode. With the comparison of bits off, that is no
         // reason for an add.
         fs::create_directories(f.Src("sub"));
         fs::create_directories(f.Des("sub"));
       },
       {},
       {}},
      {"a copy whose item's version is unknown: an older source never replaces, a newer one does, down "
       "the tree, and what was kept is counted",
       [](ScanFixture& f) {
         // Each pair differs in size, so the times decide what becomes of the change. The two
         // stored files that are 6 s and 60 s later stay and make up the count of 2. A source that
         // is 6 s later replaces its copy, and so does one with an equal time. The second level
         // below "deeper" shows that the option reaches child handlers.
         Put(f.Src("sub/old.txt"), 3, kT0);
         Put(f.Des("sub/old.txt"), 4, kT0 + 6);
         Put(f.Src("deeper/sub/old.txt"), 3, kT0);
         Put(f.Des("deeper/sub/old.txt"), 4, kT0 + 60);
         Put(f.Src("sub/new.txt"), 3, kT0 + 6);
         Put(f.Des("sub/new.txt"), 4, kT0);
         Put(f.Src("sub/same-time.txt"), 3, kT0);
         Put(f.Des("sub/same-time.txt"), 4, kT0);
       },
       {.keep_newer = true},
       {"+f sub/new.txt", "+f sub/same-time.txt", "-f sub/new.txt", "-f sub/same-time.txt"},
       2},
      {"where the versions decide, a later stored file is replaced like any other",
       [](ScanFixture& f) {
         Put(f.Src("sub/old.txt"), 3, kT0);
         Put(f.Des("sub/old.txt"), 4, kT0 + 6);
         Put(f.Src("sub/same.txt"), 3, kT0);
         Put(f.Des("sub/same.txt"), 3, kT0);
       },
       {},
       {"+f sub/old.txt", "-f sub/old.txt"}},
      {"gone from the source: file and folder removed",
       [](ScanFixture& f) {
         Put(f.Src("keep.txt"), 1);
         Put(f.Des("keep.txt"), 1);
         Put(f.Des("old.txt"), 1);
         // A folder that goes is one result; x.txt inside it gets no line of its own.
         Put(f.Des("oldsub/x.txt"), 1);
       },
       {},
       {"-d oldsub", "-f old.txt"}},
      {"without deleted support leftovers stay",
       [](ScanFixture& f) {
         Put(f.Src("keep.txt"), 1);
         Put(f.Des("old.txt"), 1);
         Put(f.Des("oldsub/x.txt"), 1);
       },
       {.support_deleted = false},
       {"+f keep.txt"}},
      {"letter case differs: remove and add",
       [](ScanFixture& f) {
         // The remove carries the stored spelling and the add the source's. Matching the two
         // without regard to case would leave the old spelling at the destination.
         Put(f.Src("Report.txt"), 1);
         Put(f.Des("report.txt"), 1);
       },
       {},
       {"+f Report.txt", "-f report.txt"}},
      {"deep levels compared below an existing folder",
       [](ScanFixture& f) {
         // a, a/b and a/b/c exist on both sides, so no folder gives a result and the compare has
         // to go down three levels to find the two files that do.
         Put(f.Src("a/b/c/new.txt"), 1);
         Put(f.Src("a/b/same.txt"), 1);
         Put(f.Des("a/b/same.txt"), 1);
         Put(f.Des("a/b/c/gone.txt"), 1);
       },
       {},
       {"+f a/b/c/new.txt", "-f a/b/c/gone.txt"}},
      {"exclude mask: left out, and its stored copy removed",
       [](ScanFixture& f) {
         Put(f.Src("a.txt"), 1);
         Put(f.Src("b.tmp"), 1);
         // The mask takes out the file but not the folder around it, so sub is still added
         // although nothing in it is.
         Put(f.Src("sub/c.tmp"), 1);
         Put(f.Des("b.tmp"), 1);
       },
       {.exclude = {{"Mask", "*.tmp"}}},
       {"+d sub", "+f a.txt", "-f b.tmp"}},
      {"include path: only that folder",
       [](ScanFixture& f) {
         Put(f.Src("in/a.txt"), 1);
         // A folder outside the include rule counts as absent from the source, so its stored copy
         // goes as a whole with one "-d out".
         Put(f.Src("out/b.txt"), 1);
         Put(f.Des("out/b.txt"), 1);
       },
       {.include = {{"Path", "@src/in"}}},
       {"+d in", "+f in/a.txt", "-d out"}},
      {"exclude path folder: nothing below it is read",
       [](ScanFixture& f) {
         Put(f.Src("skip/a.txt"), 1);
         Put(f.Src("b.txt"), 1);
       },
       {.exclude = {{"Path", "@src/skip"}}},
       {"+f b.txt"}},
      {"encrypted: the suffixed copy matches, other stored forms are leftovers",
       [](ScanFixture& f) {
         Put(f.Src("a.txt"), 3);
         Put(f.Des("a.txt" + kExt), 3);
         Put(f.Des("a.txt"), 3);         // stored before encryption was on
         Put(f.Des("a.txt.e_DEF"), 3);   // another password
         Put(f.Src("new.txt"), 1);
       },
       {.encrypted = true},
       {"+f new.txt", "-f a.txt", "-f a.txt.e_DEF"}},
      {"encrypted: a changed copy is removed under its stored name",
       [](ScanFixture& f) {
         Put(f.Src("sub/a.txt"), 3);
         // The remove names what lies at the destination, sub/a.txt.e_ABC, while the add names the
         // source file, sub/a.txt.
         Put(f.Des("sub/a.txt" + kExt), 5);
       },
       {.encrypted = true},
       {"+f sub/a.txt", "-f sub/a.txt" + kExt}},
      {"source link to a folder outside is not followed",
       [](ScanFixture& f) {
         Put(f.dir.Sub("outside/secret.txt"), 1);
         // Neither the link nor secret.txt gives a result in this mode; with source entries on,
         // the link would be an entry of its own.
         fs::create_directory_symlink(f.dir.Sub("outside"), f.Src("link"));
         Put(f.Src("a.txt"), 1);
       },
       {},
       {"+f a.txt"}},
      {"destination link where a folder belongs: removed as a file, never read through",
       [](ScanFixture& f) {
         Put(f.Src("sub/a.txt"), 1);
         Put(f.dir.Sub("outside/a.txt"), 1);
         // Nothing has been put below the destination yet, and create_directory_symlink makes no
         // parent folders.
         fs::create_directories(f.DesRoot());
         fs::create_directory_symlink(f.dir.Sub("outside"), f.Des("sub"));
       },
       {},
       {"+d sub", "-f sub"}},
      {"source entries: a link is an entry of its own, never followed; a pipe is left out",
       [](ScanFixture& f) {
         Put(f.dir.Sub("outside/secret.txt"), 1);
         // Links to a folder, to a file and to nothing each become a file add whose name ends in
         // .qx_link. That secret.txt gives no line shows that the folder link is not entered.
         PutLink(f.Src("folder"), f.dir.Sub("outside"));
         PutLink(f.Src("file"), "a.txt");
         PutLink(f.Src("dangling"), "nowhere/at/all");
         Put(f.Src("a.txt"), 1);
         ASSERT_EQ(::mkfifo(f.Src("pipe").c_str(), 0600), 0);
       },
       {.source_entries = true},
       {"+f a.txt", "+f dangling.qx_link", "+f file.qx_link", "+f folder.qx_link"}},
      {"source entries: a file whose name carries a mark is stored under the file mark",
       [](ScanFixture& f) {
         // Without the second mark a plain file named x.qx_link would take the stored name that a
         // link named x has.
         Put(f.Src("x.qx_link"), 1);
         Put(f.Src("y.qx_file"), 1);
       },
       {.source_entries = true},
       {"+f x.qx_link.qx_file", "+f y.qx_file.qx_file"}},
      {"source entries: an unchanged link is equal, a changed target or time replaces it",
       [](ScanFixture& f) {
         // A link's size is the length of its target text. "target-1" has 8 bytes and matches the
         // 8-byte stored copy; "target-22" has 9 and is a change; "target-3" has 8 again but a
         // time 60 s later, which is a change as well.
         PutLink(f.Src("same"), "target-1");
         Put(f.Des("same.qx_link"), 8);
         PutLink(f.Src("longer"), "target-22");
         Put(f.Des("longer.qx_link"), 8);
         PutLink(f.Src("later"), "target-3", kT0 + 60);
         Put(f.Des("later.qx_link"), 8);
       },
       {.source_entries = true},
       {"+f later.qx_link", "+f longer.qx_link", "-f later.qx_link", "-f longer.qx_link"}},
      {"source entries: a file that became a link replaces its stored copy, and back",
       [](ScanFixture& f) {
         // All four entries are one byte long with the time kT0, so only the mark in the stored
         // name tells a file from a link.
         PutLink(f.Src("was-file"), "t");
         Put(f.Des("was-file"), 1);
         Put(f.Src("was-link"), 1);
         Put(f.Des("was-link.qx_link"), 1);
       },
       {.source_entries = true},
       {"+f was-file.qx_link", "+f was-link", "-f was-file", "-f was-link.qx_link"}},
      {"source entries, encrypted: the stored form of a link carries the suffix after its mark",
       [](ScanFixture& f) {
         PutLink(f.Src("l"), "abc");
         // The mark comes first and the suffix last, l.qx_link.e_ABC. Its 3 bytes equal the length
         // of "abc", so l gives nothing and m alone is added.
         Put(f.Des("l.qx_link" + kExt), 3);
         PutLink(f.Src("m"), "abc");
       },
       {.encrypted = true, .source_entries = true},
       {"+f m.qx_link"}},
      {"a link where a stored copy belongs is never that copy, whatever its size and time",
       [](ScanFixture& f) {
         Put(f.Src("a.txt"), 7);
         // The target text has 7 bytes, so the link equals the source file in both size and time;
         // its kind alone has to rule it out.
         PutLink(f.Des("a.txt"), "1234567");
       },
       {},
       {"+f a.txt", "-f a.txt"}},
  };
  for (const auto& c : cases) {
    ScanFixture f;
    c.setup(f);
    // Takes the rules by value because the case table is const and the text is changed in place.
    // "@src/in" keeps "/in" from position 4 and gets the fixture's source path in front; other
    // rules, such as masks, pass unchanged.
    auto fix = [&](std::vector<std::pair<std::string, std::string>> rules) {
      for (auto& [type, str] : rules)
        if (str.rfind("@src", 0) == 0) str = f.src + str.substr(4);
      return Rules(rules);
    };
    // Both lists live until the end of the round, as the handler receives just their addresses.
    core::TFileFilterList include = fix(c.opt.include), exclude = fix(c.opt.exclude);
    TScanResultList results;
    auto h = RunCompare(f, &results, c.opt, &include, &exclude);
    EXPECT_EQ(f.Lines(results), c.want) << c.name;
    EXPECT_EQ(h->KeptNewerCount, c.kept) << c.name;
    EXPECT_FALSE(h->IsSourceMissing) << c.name;
    EXPECT_FALSE(h->IsStopped) << c.name;
  }
}

// Stores keep whole seconds: a file equal to its copy in size and second, in the span the
// last run noted, is equal only where it is still as that run noted it; this run notes what
// was written since it began, deep too, but no time ahead of the clock.
TEST(FolderCompare, WritesSinceTheLastRunBeganAreEqualOnlyAsThatRunNotedThem) {
  ScanFixture f;
  struct File {
    const char* name;
    std::time_t at;
    long nsec;
  } files[] = {
      {"before.txt", kT0 - 1, 7}, {"noted.txt", kT0, 500}, {"written again.txt", kT0, 900},
      {"settled.txt", kT0 + 1, 3}, {"sub/deep.txt", kT0 + 2, 4}, {"after.txt", kT0 + 6, 8},
  };
  for (const File& file : files) {
    // Each copy has the size and whole second of its source and no nanoseconds, so the plain
    // equality rule alone would find no change in these files.
    Put(f.Src(file.name), 3, file.at, file.nsec);
    Put(f.Des(file.name), 3, file.at);
  }
  TRecentWrites last;
  // The span runs from kT0 to kT0 + 5. before.txt and after.txt lie outside it, so size and second
  // suffice for them. Inside it noted.txt still has its 500 ns and is equal; written again.txt has
  // 900 against 800 and sub/deep.txt 4 against 5, so both are replaced; settled.txt has no note
  // and is taken as equal.
  last.Since = kT0;
  last.Until = kT0 + 5;
  last.Noted[f.Src("noted.txt")] = 500;
  last.Noted[f.Src("written again.txt")] = 800;
  last.Noted[f.Src("sub/deep.txt")] = 5;
  TRecentWrites next;
  // This run notes from kT0 + 1 on: settled.txt, sub/deep.txt and after.txt, with the nanoseconds
  // they have now. A file is noted whether it was equal or gave results; the three files with
  // earlier times are left out.
  next.Since = kT0 + 1;
  TScanResultList results;
  RunCompare(f, &results, {.recent = {&last, &next}});
  EXPECT_EQ(f.Lines(results), (std::vector<std::string>{"+f sub/deep.txt", "+f written again.txt", "-f sub/deep.txt",
                                                        "-f written again.txt"}));
  EXPECT_EQ(next.Noted, (std::unordered_map<std::string, int32_t>{
                            {f.Src("settled.txt"), 3}, {f.Src("sub/deep.txt"), 4}, {f.Src("after.txt"), 8}}));
  EXPECT_FALSE(next.IsOverflow);

  // Beyond what a completed run keeps, every file of its span is unsure.
  last.IsOverflow = true;
  last.Noted.clear();
  TScanResultList again;
  RunCompare(f, &again, {.recent = {&last, nullptr}});
  EXPECT_EQ(f.Lines(again).size(), 8u) << "noted, written again, settled and deep, each removed and added";
}

// At a run's end the notes wait for their seconds to be over and keep only what changed
// since; a time ahead of the clock is never noted.
TEST(RecentWrites, SettlingKeepsOnlyWhatChangedSinceItWasNoted) {
  ScanFixture f;
  // Real time is needed here, since both noting and settling depend on the clock and the fixed kT0
  // lies in the past.
  const std::time_t now = ::time(nullptr);
  Put(f.Src("kept.txt"), 3, now, 100);
  Put(f.Src("changed.txt"), 3, now, 100);
  Put(f.Src("ahead.txt"), 3, now + 3600, 100);
  TRecentWrites notes;
  notes.Since = now - 1;
  // Src("") is the source path with its trailing slash, the folder form that Note and IsUnsure
  // take beside a bare name. The key in Noted is the two joined, a full path.
  for (const char* name : {"kept.txt", "changed.txt", "ahead.txt"})
    notes.Note(f.Src(""), name, core::UnixToDateTime(name == std::string("ahead.txt") ? now + 3600 : now, true), 100);
  EXPECT_EQ(notes.Noted.size(), 2u) << "the time ahead of the clock is not noted";
  Put(f.Src("changed.txt"), 3, now, 200);  // written again within its second
  // Settling waits because a file could still be written within the noted second. It then looks at
  // each noted file again: kept.txt still has its 100 ns and loses its note, while changed.txt has
  // 200 and keeps the old note of 100.
  notes.Settle();
  EXPECT_GT(::time(nullptr), now) << "settled once the noted second was over";
  EXPECT_EQ(notes.Noted, (std::unordered_map<std::string, int32_t>{{f.Src("changed.txt"), 100}}));
  EXPECT_GE(notes.Until, now);
  // The note says 100 and the file now has 200, so a copy made in between may hold the earlier
  // content. The other two have no note, and within a settled span that means there is nothing to
  // doubt.
  EXPECT_TRUE(notes.IsUnsure(f.Src(""), "changed.txt", core::UnixToDateTime(now, true), 200));
  EXPECT_FALSE(notes.IsUnsure(f.Src(""), "kept.txt", core::UnixToDateTime(now, true), 100));
  EXPECT_FALSE(notes.IsUnsure(f.Src(""), "ahead.txt", core::UnixToDateTime(now + 3600, true), 100));
}

TEST(FolderCompare, ChangedFileIsRemovedBeforeItIsAdded) {
  ScanFixture f;
  Put(f.Src("a.txt"), 3, kT0 + 6);
  Put(f.Des("a.txt"), 3, kT0);
  TScanResultList results;
  RunCompare(f, &results);
  // Passing false keeps the list's own order. If results are carried out in that order, an add
  // placed first would have its new copy taken away by the remove of the same name.
  EXPECT_EQ(f.Lines(results, false), (std::vector<std::string>{"-f a.txt", "+f a.txt"}));
  auto* add = dynamic_cast<TScanResultAddFileInfo*>(results[1].get());
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->FileSize, 3);
  EXPECT_EQ(add->FileTime, core::UnixToDateTime(kT0 + 6, true));
  EXPECT_STREQ(add->ClassName(), "TScanResultAddFileInfo");
}

// Add-file results held compactly come back as the same results, in order among the
// others, however often they are made and released.
TEST(ScanResultList, CompactFilesKeepTheirOrderAndComeBackAfterRelease) {
  TScanResultList list;
  // AddFile takes the folder with its trailing slash and the name apart. The list keeps them
  // compactly and makes a result object when an index or an iterator asks for it.
  list.AddFile("/src/a/", "one.txt", 1, 45000.0);
  list.push_back(std::make_unique<TScanResultRemoveFileInfo>("/src/a/gone.txt"));
  list.AddFile("/src/a/", "two.txt", 2, 45001.0);
  // 300 bytes are too long for a length held in a single byte.
  list.AddFile("/src/b/", std::string(300, 'n'), 3, 45002.0);
  std::string long_name(70000, 'x');  // longer than a block of names
  list.AddFile("/src/b/", long_name, 4, 45003.0);
  ASSERT_EQ(list.size(), 5u);
  // The first round ends by releasing each result, so the second has to make the add-file results
  // again from their compact form.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> got;
    for (const auto& r : list) got.push_back(std::string(r->ClassName()) + " " + r->SourceFilePath);
    EXPECT_EQ(got, (std::vector<std::string>{"TScanResultAddFileInfo /src/a/one.txt",
                                             "TScanResultRemoveFileInfo /src/a/gone.txt",
                                             "TScanResultAddFileInfo /src/a/two.txt",
                                             "TScanResultAddFileInfo /src/b/" + std::string(300, 'n'),
                                             "TScanResultAddFileInfo /src/b/" + long_name}));
    auto* add = dynamic_cast<TScanResultAddFileInfo*>(list[3].get());
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->FileSize, 3);
    EXPECT_EQ(add->FileTime, 45002.0);
    for (size_t i = 0; i < list.size(); ++i) list.Release(i);
  }
  EXPECT_NE(list[1].get(), nullptr) << "a pushed result is never released";
}

TEST(ScanResultList, NamesAcrossManyBlocksComeBackExactly) {
  // Lengths from 1 to 600 bytes, so that names end at every point of a block and some
  // lengths need both length bytes.
  TScanResultList list;
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    // As 7 and 600 share no factor, i * 7 % 600 passes through every fill length from 0 to 599.
    // The number in front makes each name unique and the letter changes with i, so a name read
    // from a wrong position would not match.
    names.push_back(std::to_string(i) + std::string(static_cast<size_t>(i * 7 % 600), static_cast<char>('a' + i % 26)));
    // The folder changes every 100 files, so each name has to come back with the right one of 30
    // folders.
    list.AddFile("/f" + std::to_string(i / 100) + "/", names.back(), i, 45000.0 + i);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    auto* add = dynamic_cast<TScanResultAddFileInfo*>(list[i].get());
    ASSERT_NE(add, nullptr) << i;
    EXPECT_EQ(add->SourceFilePath, "/f" + std::to_string(i / 100) + "/" + names[i]) << i;
    EXPECT_EQ(add->FileSize, static_cast<int64_t>(i)) << i;
    list.Release(i);
  }
}

// A walk that gives back what it passed still finds every later result whole, across
// blocks of entries and of names; a passed result is refused, never read from freed room.
TEST(ScanResultList, ForgettingPassedResultsKeepsEveryLaterOneWhole) {
  TScanResultList list;
  std::vector<std::string> want;
  for (int i = 0; i < 40000; ++i) {
    // Pushed results are mixed in at uneven places, so that blocks hold both kinds and forgetting
    // has to keep their positions in step.
    if (i % 997 == 0) {
      list.push_back(std::make_unique<TScanResultRemoveFileInfo>("/gone/" + std::to_string(i)));
      want.push_back("/gone/" + std::to_string(i));
      continue;
    }
    const std::string folder = "/f" + std::to_string(i / 300) + "/";
    const std::string name = std::to_string(i) + std::string(static_cast<size_t>(i % 40), 'n');
    list.AddFile(folder, name, i, 45000.0 + i);
    want.push_back(folder + name);
  }
  // The positions only rise, since what has been forgotten cannot be read again. They include both
  // sides of 8192, where a new block of entries starts, and the size itself, after which nothing
  // is left to read.
  for (size_t at : {size_t{0}, size_t{1}, size_t{8191}, size_t{8192}, size_t{8193}, size_t{20000},
                    size_t{39999}, size_t{40000}}) {
    SCOPED_TRACE(at);
    list.ForgetBefore(at);
    // Moves one entry at a time while it stands next to a multiple of 8192, where a block ends or
    // begins, and 13 at a time elsewhere, which keeps the repeated walks short.
    for (size_t i = at; i < list.size(); i += (i % 8192 < 3 || i % 8192 > 8189) ? 1 : 13) {
      ASSERT_EQ(list[i]->SourceFilePath, want[i]) << i;
      if (auto* add = dynamic_cast<TScanResultAddFileInfo*>(list[i].get())) {
        EXPECT_EQ(add->FileSize, int64_t(i));
      }
      list.Release(i);
    }
    if (at >= 8192) {
      // Asks for the last entry of the last block that lies wholly before |at|: 20000 / 8192 *
      // 8192 - 1 is 16383. Below 8192 no block has been passed as a whole, so there is nothing to
      // ask for.
      EXPECT_THROW(list[at / 8192 * 8192 - 1], std::out_of_range);
    }
    // Forgotten entries still count, so the index of each later result stays the same.
    EXPECT_EQ(list.size(), 40000u);
  }
}

TEST(FolderCompare, CountersCoverTheWholeTree) {
  ScanFixture f;
  Put(f.Src("a.txt"), 10);
  Put(f.Des("a.txt"), 10);
  Put(f.Src("sub/b.txt"), 20);
  Put(f.Src("sub/deeper/c.txt"), 30);
  Put(f.Des("sub/deeper/c.txt"), 30);
  Put(f.Src("sub/deeper/d.txt"), 40);
  Put(f.Des("sub/deeper/d.txt"), 41);
  TScanResultList results;
  auto h = RunCompare(f, &results);
  // All four source files count, 10 + 20 + 30 + 40 bytes. Completed are only those with an equal
  // copy, 10 + 30: b.txt has no copy and d.txt has one of 41 bytes.
  EXPECT_EQ(h->FileCount, 4);
  EXPECT_EQ(h->FileSize, 100);
  EXPECT_EQ(h->CompletedSize, 40);
  EXPECT_TRUE(h->UnreadFolderList.empty());
}

// ---- Unread folders and a missing source --------------------------------------------------

// Reads one chosen source or destination level as unread, as a folder would be that the
// file system refuses to list.
class UnreadCompare : public TLocalFolderCompareHandler {
 public:
  // Both hold source paths, even the one for the destination side, because a level is known by its
  // SourceFolderPath whichever side is being read.
  std::string unread_source, unread_des;

 protected:
  TFolderReadState ReadSourceFolder() override {
    if (SourceFolderPath == unread_source) return TFolderReadState::Unread;
    return TLocalFolderCompareHandler::ReadSourceFolder();
  }
  TFolderReadState ReadDesFolder() override {
    if (SourceFolderPath == unread_des) return TFolderReadState::Unread;
    return TLocalFolderCompareHandler::ReadDesFolder();
  }
  // Sub-levels are compared by handlers made here. Without the copied paths the child for the
  // chosen level would read it as usual and the test would check nothing.
  std::unique_ptr<TLocalFolderCompareHandler> NewLocalChild() override {
    auto child = std::make_unique<UnreadCompare>();
    child->unread_source = unread_source;
    child->unread_des = unread_des;
    return child;
  }
};

void FillForUnread(ScanFixture& f) {
  Put(f.Src("a.txt"), 1);
  Put(f.Des("a.txt"), 1);
  Put(f.Src("locked/b.txt"), 5);
  Put(f.Des("locked/b.txt"), 1);       // changed: would be replaced
  Put(f.Des("locked/gone.txt"), 1);    // would be removed
  Put(f.Des("locked/inner/x.txt"), 1); // would be removed
  // A readable level beside the locked one: its add and its remove have to come through, which
  // shows that one unread level does not end the whole compare.
  Put(f.Src("open/c.txt"), 1);
  Put(f.Des("open/old.txt"), 1);
}

TEST(FolderCompare, UnreadLevelYieldsNothingBelowIt) {
  for (bool source_side : {true, false}) {
    SCOPED_TRACE(source_side ? "source unread" : "destination unread");
    ScanFixture f;
    FillForUnread(f);
    TScanResultList results;
    auto h = std::make_unique<UnreadCompare>();
    (source_side ? h->unread_source : h->unread_des) = f.Src("locked");
    h->SetSourceFolderPath(f.src);
    h->SetDesRootPath(f.des);
    h->SetResultList(&results);
    h->Update();
    // With one side unlisted, nothing can be said about which entries are new, changed or gone, so
    // the locked level yields neither adds nor removes. Taking the unread side for an empty one
    // would remove or resend everything there.
    EXPECT_EQ(f.Lines(results), (std::vector<std::string>{"+f open/c.txt", "-f open/old.txt"}));
    // The level is reported by its source path, also when its destination is the side that could
    // not be read.
    EXPECT_EQ(h->UnreadFolderList, std::vector<std::string>{f.Src("locked")});
  }
}

TEST(FolderCompare, UnreadSourceRootRemovesNothing) {
  ScanFixture f;
  Put(f.Des("a.txt"), 1);
  TScanResultList results;
  auto h = std::make_unique<UnreadCompare>();
  // If the unread root were taken for an empty folder, the stored a.txt would count as a leftover
  // and be removed.
  h->unread_source = f.src;
  h->SetSourceFolderPath(f.src);
  h->SetDesRootPath(f.des);
  h->SetResultList(&results);
  h->Update();
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(h->UnreadFolderList, std::vector<std::string>{f.src});
}

// The real file system refusing to list a folder; the check runs in a child process
// without root's rights so that the permission bits count.
TEST(FolderCompare, FolderWithoutReadPermissionIsUnread) {
  ScanFixture f;
  FillForUnread(f);
  ::chmod(f.dir.path().c_str(), 0755);
  ::chmod(f.Src("locked").c_str(), 0);
  // Rights once dropped cannot be taken back, so a child does the compare. It answers by exit
  // code: 0 for the wanted results, 1 for others, 2 when it could not drop its rights. _exit runs
  // no destructors, which leaves the fixture to the parent.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group has to change first, because after setuid the process may no longer change it. The
    // fixture's folder was opened with 0755 beforehand so that the new user can still reach the
    // tree.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    TScanResultList results;
    auto h = RunCompare(f, &results);
    // Collected in a bool, as a failed expectation inside the child would not reach the parent's
    // test result.
    bool ok = f.Lines(results) == std::vector<std::string>{"+f open/c.txt", "-f open/old.txt"} &&
              h->UnreadFolderList == std::vector<std::string>{f.Src("locked")};
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot drop root's rights here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FolderCompare, MissingSourceRootRemovesNothing) {
  ScanFixture f;
  Put(f.Des("a.txt"), 1);
  Put(f.Des("sub/b.txt"), 1);
  // The fixture made the source root, so it has to be taken away again. Read as an empty folder,
  // it would turn both stored entries into removes.
  fs::remove_all(f.src);
  TScanResultList results;
  auto h = RunCompare(f, &results);
  EXPECT_TRUE(h->IsSourceMissing);
  EXPECT_TRUE(results.empty());
}

TEST(FolderCompare, CopyInProgressAtTheDestinationIsLeftAlone) {
  ScanFixture f;
  Put(f.Src("a.txt"), 3);
  Put(f.Des("a.txt") + ".qx_part", 1);  // an interrupted copy, resumed by the run
  TScanResultList results;
  RunCompare(f, &results);
  // The .qx_part file has no counterpart in the source and would go as a leftover if the compare
  // treated it like other names.
  EXPECT_EQ(f.Lines(results), std::vector<std::string>{"+f a.txt"});
}

TEST(FolderCompare, SourceRootOnAnotherDeviceRemovesNothing) {
  ScanFixture f;
  Put(f.Des("a.txt"), 1);  // the source is "empty", as an unmounted mount point reads
  uint64_t device = 0;
  ASSERT_TRUE(LocalScanUtil::getPathDevice(f.src, &device));

  TScanResultList results;
  auto h = std::make_unique<TLocalFolderCompareHandler>();
  h->SetSourceFolderPath(f.src);
  h->SetDesRootPath(f.des);
  h->SetResultList(&results);
  // Any number other than the folder's own device will do; it plays the part of a recorded disk
  // that is not mounted at this path.
  h->SetSourceDevice(device + 1);
  h->Update();
  EXPECT_TRUE(h->IsSourceMissing);
  EXPECT_TRUE(results.empty());

  // On the recorded device the same tree compares as usual.
  TScanResultList again;
  auto same = std::make_unique<TLocalFolderCompareHandler>();
  same->SetSourceFolderPath(f.src);
  same->SetDesRootPath(f.des);
  same->SetResultList(&again);
  same->SetSourceDevice(device);
  same->Update();
  EXPECT_FALSE(same->IsSourceMissing);
  // On the right device an empty source is believed, and the stored file is removed.
  EXPECT_EQ(f.Lines(again), std::vector<std::string>{"-f a.txt"});
}

// ---- Stopping, skipped names, destination reads -------------------------------------------

class StopAfter : public TLocalFolderCompareHandler {
 public:
  // One counter shared by the handlers of all levels, so that the limit holds for the tree as a
  // whole. The caller owns it, and it has to outlive the compare.
  int* budget = nullptr;

 protected:
  // The test comes before the decrement: a budget of 2 allows two checks and refuses the third. It
  // goes on falling below zero, so later checks are refused too.
  bool CheckNextScan() override { return (*budget)-- > 0; }
  std::unique_ptr<TLocalFolderCompareHandler> NewLocalChild() override {
    auto child = std::make_unique<StopAfter>();
    child->budget = budget;
    return child;
  }
};

// A compare of the fixture's trees that stops after |budget| checks; its handler.
std::unique_ptr<StopAfter> CompareStoppingAfter(ScanFixture& f, int& budget, TScanResultList& results) {
  auto h = std::make_unique<StopAfter>();
  h->budget = &budget;
  h->SetSourceFolderPath(f.src);
  h->SetDesRootPath(f.des);
  h->SetResultList(&results);
  h->Update();
  return h;
}

TEST(FolderCompare, StoppedCompareRemovesNothingUnvisited) {
  ScanFixture f;
  for (const char* n : {"a", "b", "c", "d"}) Put(f.Src(n), 1);
  Put(f.Des("zz-gone"), 1);
  Put(f.Src("sub/e"), 1);
  Put(f.Des("sub/gone"), 1);
  Put(f.Des("oldsub/x"), 1);
  // The top level alone has four files, so two checks run out before it is finished.
  int budget = 2;
  TScanResultList results;
  auto h = CompareStoppingAfter(f, budget, results);
  EXPECT_TRUE(h->IsStopped);
  EXPECT_EQ(h->FileCount, 2);
  // Names not yet visited look just like names that are gone. A stopped compare therefore may not
  // give removes; adds for the files it did visit can stand.
  for (const auto& line : f.Lines(results)) EXPECT_EQ(line.substr(0, 2), "+f") << line;
}

class SkipNames : public TLocalFolderCompareHandler {
 protected:
  // The hook maps a source name to its stored name. An empty result means the file gets no stored
  // form, and the compare has to pass over it without an add.
  std::string getDesFileName(const std::string& name) override { return name == "skip" ? "" : name; }
};

TEST(FolderCompare, EmptyStoredNameIsCountedButGivesNoResult) {
  ScanFixture f;
  Put(f.Src("skip"), 7);
  Put(f.Src("keep"), 1);
  TScanResultList results;
  auto h = RunCompare<SkipNames>(f, &results);
  EXPECT_EQ(f.Lines(results), std::vector<std::string>{"+f keep"});
  // Counted before the stored name is considered: two files with 7 + 1 bytes, though just one of
  // them gives a result.
  EXPECT_EQ(h->FileCount, 2);
  EXPECT_EQ(h->FileSize, 8);
}

// Two source names that map to one stored name: the stored file answers the first only.
class FoldNames : public TLocalFolderCompareHandler {
 protected:
  // Keeps the first character, so "a" and "a2" both ask for the stored name "a", and "b1" asks for
  // "b".
  std::string getDesFileName(const std::string& name) override { return name.substr(0, 1); }
};

TEST(FolderCompare, StoredFileMatchesOneSourceNameOnly) {
  ScanFixture f;
  Put(f.Src("a"), 1);
  Put(f.Src("a2"), 1);
  Put(f.Des("a"), 1);
  Put(f.Src("b1"), 1);
  Put(f.Des("b"), 1);
  Put(f.Des("c"), 1);
  TScanResultList results;
  auto h = RunCompare<FoldNames>(f, &results);
  // a takes the stored "a", so a2 finds it used and is added without a remove. b1 is equal to the
  // stored "b", and only "c" is left without a source. The two equal files of one byte each give
  // the completed size of 2.
  EXPECT_EQ(f.Lines(results), (std::vector<std::string>{"+f a2", "-f c"}));
  EXPECT_EQ(h->CompletedSize, 2);
}

class CountDesReads : public TLocalFolderCompareHandler {
 public:
  std::vector<std::string>* reads = nullptr;

 protected:
  TFolderReadState ReadDesFolder() override {
    // IsDesReaded is set on a level whose destination the deep read of a level above has already
    // delivered, so only real reads are recorded.
    if (!IsDesReaded) reads->push_back(SourceFolderPath);
    return TLocalFolderCompareHandler::ReadDesFolder();
  }
  std::unique_ptr<TLocalFolderCompareHandler> NewLocalChild() override {
    auto child = std::make_unique<CountDesReads>();
    child->reads = reads;
    return child;
  }
};

TEST(FolderCompare, DestinationIsReadOnceByTheDeepRead) {
  for (bool des_empty : {true, false}) {
    SCOPED_TRACE(des_empty ? "empty destination" : "filled destination");
    ScanFixture f;
    Put(f.Src("a/b/c/x"), 1);
    Put(f.Src("a/y"), 1);
    if (!des_empty) {
      Put(f.Des("a/b/c/x"), 1);
      Put(f.Des("a/y"), 1);
    }
    std::vector<std::string> reads;
    TScanResultList results;
    auto h = std::make_unique<CountDesReads>();
    h->reads = &reads;
    h->SetSourceFolderPath(f.src);
    h->SetDesRootPath(f.des);
    h->SetResultList(&results);
    h->Update();
    // The tree has four levels, but the read at the root brings in everything below it, so no
    // child reads for itself. An empty destination has to behave the same way, and then gives five
    // adds: a, a/b, a/b/c, x and y.
    EXPECT_EQ(reads, std::vector<std::string>{f.src});
    EXPECT_EQ(f.Lines(results).size(), des_empty ? 5u : 0u);
  }
}

// More folders than one deep read of the destination holds: the sub-levels' destinations
// are read ahead on another thread. Every folder differs in one way from its copy.
std::vector<std::string> FillBeyondOneDeepRead(ScanFixture& f) {
  constexpr int kFolders = 56, kFiles = 100;  // 56 * 101 entries > kDesDeepMax
  // 56 * 101 is 5656. Checked at compile time, so that raising kDesDeepMax stops the build here
  // instead of letting the tests below pass without any reading ahead.
  static_assert(kFolders * (kFiles + 1) > TLocalFolderCompareHandler::kDesDeepMax);
  std::vector<std::string> want;
  for (int i = 0; i < kFolders; ++i) {
    const std::string d = "f" + std::to_string(i) + "/s/";
    for (int k = 0; k < kFiles; ++k) {
      Put(f.Src(d + std::to_string(k)), 1);
      Put(f.Des(d + std::to_string(k)), 1);
    }
    // Each kind falls on 14 of the 56 folders. One of them gives two lines and the others one
    // each, so with the leftover at the top there are 5 * 14 + 1 = 71 wanted lines.
    switch (i % 4) {
      case 0:
        Put(f.Src(d + "changed"), 2);
        Put(f.Des(d + "changed"), 3);
        want.push_back("+f " + d + "changed");
        want.push_back("-f " + d + "changed");
        break;
      case 1:
        Put(f.Src(d + "new"), 1);
        want.push_back("+f " + d + "new");
        break;
      case 2:
        Put(f.Des(d + "gone"), 1);
        want.push_back("-f " + d + "gone");
        break;
      default:
        Put(f.Des(d + "old/x"), 1);
        want.push_back("-d " + d + "old");
    }
  }
  // A leftover at the top level, so that removal is also checked where the compare starts and not
  // just in the levels read ahead.
  Put(f.Des("gone/x"), 1);
  want.push_back("-d gone");
  std::sort(want.begin(), want.end());
  return want;
}

TEST(FolderCompare, TreesBeyondOneDeepReadGiveTheSameResultsWithTheDestinationReadAhead) {
  ScanFixture f;
  const std::vector<std::string> want = FillBeyondOneDeepRead(f);
  TScanResultList results;
  auto h = RunCompare(f, &results);
  EXPECT_EQ(f.Lines(results), want);
  EXPECT_TRUE(h->UnreadFolderList.empty());
  EXPECT_FALSE(h->IsStopped);
}

// Levels whose destination was read ahead but that end before they take it (a stopped
// compare, an unread level): the compare ends, and nothing of the unread level is removed.
TEST(FolderCompare, LevelsThatEndEarlyLeaveWhatWasReadAheadUnused) {
  ScanFixture f;
  FillBeyondOneDeepRead(f);
  // One budget ends near the start and the other well into the more than 5600 source files, so
  // that levels are cut off at different stages of the reading ahead.
  for (int stop_after : {50, 2000}) {
    // The compare counts this variable down, so each round starts from a fresh copy.
    int budget = stop_after;
    TScanResultList results;
    EXPECT_TRUE(CompareStoppingAfter(f, budget, results)->IsStopped) << stop_after;
  }
  // Folder 0 holds a changed file and folder 55, as 55 % 4 is 3, a leftover folder. Each would
  // give results if its level were compared, so an empty outcome for it means something.
  for (int i : {0, 55}) {
    for (bool source_side : {true, false}) {
      const std::string level = f.Src("f" + std::to_string(i) + "/s");
      SCOPED_TRACE(level + (source_side ? " source unread" : " destination unread"));
      TScanResultList results;
      auto h = std::make_unique<UnreadCompare>();
      (source_side ? h->unread_source : h->unread_des) = level;
      h->SetSourceFolderPath(f.src);
      h->SetDesRootPath(f.des);
      h->SetResultList(&results);
      h->Update();
      EXPECT_EQ(h->UnreadFolderList, std::vector<std::string>{level});
      for (const std::string& line : f.Lines(results))
        EXPECT_EQ(line.find("f" + std::to_string(i) + "/s/"), std::string::npos) << line;
    }
  }
}

// ---- Single-file compare ----------------------------------------------------------------------

TEST(FileCompare, ResultsByCase) {
  struct Case {
    const char* name;
    bool encrypted;
    std::function<void(ScanFixture&)> setup;
    std::vector<std::string> want;  // in order
    // Whether the source counts as done without a copy being made; CompletedSize is then its 3
    // bytes and otherwise 0.
    bool completed;
    bool keep_newer = false;
    std::optional<int32_t> noted = std::nullopt;  // the last run noted these nanoseconds
  } cases[] = {
      {"no stored copy", false, [](ScanFixture& f) { Put(f.Src("f.doc"), 3); }, {"+f f.doc"}, false},
      {"equal copy", false,
       [](ScanFixture& f) {
         Put(f.Src("f.doc"), 3, kT0, 500000000);
         Put(f.Des("f.doc"), 3, kT0);
       },
       {}, true},
      {"rewritten at the same size a second after its copy", false,
       [](ScanFixture& f) {
         Put(f.Src("f.doc"), 3, kT0 + 1);
         Put(f.Des("f.doc"), 3, kT0);
       },
       {"-f f.doc", "+f f.doc"}, false},
      {"an equal copy, written since the last run began, as that run noted it", false,
       [](ScanFixture& f) {
         Put(f.Src("f.doc"), 3, kT0, 250);
         Put(f.Des("f.doc"), 3, kT0);
       },
       {}, true, false, 250},
      {"an equal copy, written again within the second that run noted", false,
       [](ScanFixture& f) {
         // 750 ns against the noted 250: size and second still match, so only the note brings the
         // second write to light.
         Put(f.Src("f.doc"), 3, kT0, 750);
         Put(f.Des("f.doc"), 3, kT0);
       },
       {"-f f.doc", "+f f.doc"}, false, false, 250},
      {"encrypted copy under its suffix", true,
       [](ScanFixture& f) {
         Put(f.Src("f.doc"), 3);
         Put(f.Des("f.doc"), 3);  // the plain name is not this item's copy
         // The 4 bytes under the suffixed name differ from the source's 3 and make the change. The
         // plain f.doc gives no result here, whereas a folder compare would remove it as a
         // leftover.
         Put(f.Des("f.doc" + kExt), 4);
       },
       {"-f f.doc" + kExt, "+f f.doc"}, false},
      {"missing source gives nothing", false, [](ScanFixture& f) { Put(f.Des("f.doc"), 3); }, {}, false},
      {"a copy whose item's version is unknown: a later stored copy stays", false,
       [](ScanFixture& f) {
         // The later copy is kept even though its size differs. The file then counts as completed,
         // and IsKeptNewer tells this apart from an equal copy.
         Put(f.Src("f.doc"), 3, kT0);
         Put(f.Des("f.doc"), 5, kT0 + 6);
       },
       {}, true, true},
      {"a copy whose item's version is unknown: an earlier stored copy is replaced", false,
       [](ScanFixture& f) {
         Put(f.Src("f.doc"), 3, kT0 + 6);
         Put(f.Des("f.doc"), 5, kT0);
       },
       {"-f f.doc", "+f f.doc"}, false, true},
      {"where the versions decide, a later stored copy is replaced", false,
       [](ScanFixture& f) {
         Put(f.Src("f.doc"), 3, kT0);
         Put(f.Des("f.doc"), 5, kT0 + 6);
       },
       {"-f f.doc", "+f f.doc"}, false},
  };
  for (const auto& c : cases) {
    ScanFixture f;
    c.setup(f);
    TScanResultList results;
    TLocalFileCompareHandler h;
    h.SetSourceFilePath(f.Src("f.doc"));
    h.SetDesRootPath(f.des);
    h.SetEncryptedInfo(c.encrypted, c.encrypted ? kExt : "");
    h.SetIsKeepNewerDes(c.keep_newer);
    TRecentWrites last, next;
    // The span covers kT0 to kT0 + 10 and so the source times of the two noted cases. The check is
    // handed over in those cases only, so the others show the compare without it.
    last.Since = next.Since = kT0;
    last.Until = kT0 + 10;
    if (c.noted) last.Noted[f.Src("f.doc")] = *c.noted;
    if (c.noted) h.SetRecentCheck({&last, &next});
    h.SetResultList(&results);
    h.Update();
    EXPECT_EQ(f.Lines(results, false), c.want) << c.name;
    EXPECT_EQ(h.CompletedSize, c.completed ? 3 : 0) << c.name;
    // Of the two cases that keep later copies, the completed one is the one where a copy was kept;
    // the other replaces an earlier copy.
    EXPECT_EQ(h.IsKeptNewer, c.keep_newer && c.completed) << c.name;
    // The source was written at next.Since, so this run notes it whether the copy was equal or
    // replaced.
    if (c.noted) EXPECT_EQ(next.Noted.size(), 1u) << c.name;
  }
}

TEST(FileCompare, SourceOnAnotherDeviceGivesNothing) {
  ScanFixture f;
  Put(f.Src("f.doc"), 3);
  Put(f.Des("f.doc"), 9);
  uint64_t device = 0;
  ASSERT_TRUE(LocalScanUtil::getPathDevice(f.Src("f.doc"), &device));
  TScanResultList results;
  TLocalFileCompareHandler h;
  h.SetSourceFilePath(f.Src("f.doc"));
  h.SetDesRootPath(f.des);
  // On its own device this pair, 3 bytes against 9, would give a remove and an add.
  h.SetSourceDevice(device + 1);
  h.SetResultList(&results);
  h.Update();
  EXPECT_TRUE(h.IsSourceMissing);
  EXPECT_TRUE(results.empty());
}

// ---- Scanners ---------------------------------------------------------------------------------

TEST(LocalFolderFind, ListsFilesAndFoldersWithSizeAndUtcTime) {
  test::TempDir dir;
  Put(dir.Sub("a.bin"), 5, kT0, 999000000);
  Put(dir.Sub(".hidden"), 1);
  fs::create_directories(dir.Sub("sub"));
  ASSERT_EQ(::mkfifo(dir.Sub("pipe").c_str(), 0600), 0);
  fs::create_symlink(dir.Sub("a.bin"), dir.Sub("link"));
  TScanFileHash files;
  TScanFolderHash folders;
  TLocalFolderFindHandle find;
  find.SetFolderPath(dir.path());
  find.SetScanFile(&files);
  find.SetScanFolder(&folders);
  find.Update();
  EXPECT_EQ(find.ReadState, TFolderReadState::Read);
  // The two are a.bin and .hidden; a leading dot does not keep a file out of the listing.
  ASSERT_EQ(files.Count(), 2u);  // the pipe and the link are left out
  const TScanFileInfo* a = files.TryGetValue("a.bin");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->FileSize, 5);
  EXPECT_EQ(a->FileTime, core::UnixToDateTime(kT0, true));
  ASSERT_NE(folders.TryGetValue("sub"), nullptr);
  // No deep budget was set, so the sub-folder is named but its content is not read.
  EXPECT_FALSE(folders.TryGetValue("sub")->IsReaded);
  // Counts the listed entries, files and folders together: a.bin, .hidden and sub.
  EXPECT_EQ(find.DeepCount, 3);

  // Listed as files where a copy belongs, so they can be replaced or removed.
  TScanFileHash files2;
  TScanFolderHash folders2;
  TLocalFolderFindHandle find2;
  find2.SetFolderPath(dir.path());
  find2.SetScanFile(&files2);
  find2.SetScanFolder(&folders2);
  // In this mode the link and the pipe join the two files, each with its own FileKind, so a
  // compare can tell them from real copies that happen to share a name.
  find2.SetIsLinkAsFile(true);
  find2.Update();
  EXPECT_EQ(files2.Count(), 4u);
  EXPECT_EQ(folders2.Count(), 1u);
  EXPECT_EQ(files2.TryGetValue("a.bin")->FileKind, TFileKind::File);
  EXPECT_EQ(files2.TryGetValue("link")->FileKind, TFileKind::Link);
  EXPECT_EQ(files2.TryGetValue("pipe")->FileKind, TFileKind::Other);
}

TEST(LocalFolderFind, SourceEntriesListLinksAsThemselvesAndCountSpecialFiles) {
  test::TempDir dir;
  Put(dir.Sub("a.bin"), 5);
  PutLink(dir.Sub("link"), "a.bin", kT0 + 3);
  PutLink(dir.Sub("sub/dangling"), "../../gone", kT0 + 5);
  PutLink(dir.Sub("to-folder"), dir.path());
  ASSERT_EQ(::mkfifo(dir.Sub("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(dir.Sub("sub/pipe2").c_str(), 0600), 0);
  TScanFileHash files;
  TScanFolderHash folders;
  TSpecialFileList specials;
  TLocalFolderFindHandle find;
  find.SetFolderPath(dir.path());
  find.SetScanFile(&files);
  find.SetScanFolder(&folders);
  // Starts at a count of 0 with room for 100 entries, so sub is read in the same pass and its
  // entries can be checked below.
  find.SetDeepInfo(0, 100);
  find.SetIsSourceEntries(true, &specials);
  find.Update();
  ASSERT_EQ(find.ReadState, TFolderReadState::Read);
  EXPECT_EQ(files.Count(), 3u);  // a.bin and the two links; the pipe is left out
  const TScanFileInfo* link = files.TryGetValue("link.qx_link");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->FileKind, TFileKind::Link);
  EXPECT_EQ(link->FileSize, 5);  // the target's length, never the target's size
  EXPECT_EQ(link->FileTime, core::UnixToDateTime(kT0 + 3, true));
  ASSERT_NE(files.TryGetValue("to-folder.qx_link"), nullptr);
  EXPECT_EQ(folders.Count(), 1u);  // a link to a folder is no folder
  const TScanFolderInfo* sub = folders.TryGetValue("sub");
  ASSERT_TRUE(sub != nullptr && sub->IsReaded);
  const TScanFileInfo* dangling = sub->ScanFileHash->TryGetValue("dangling.qx_link");
  ASSERT_NE(dangling, nullptr);
  // "../../gone" has 10 characters. As the link leads nowhere, the size can come only from the
  // link's own text.
  EXPECT_EQ(dangling->FileSize, 10);
  EXPECT_EQ(dangling->FileTime, core::UnixToDateTime(kT0 + 5, true));
  // One list serves the whole pass, so the pipe in the sub-folder is counted with the one at the
  // top.
  EXPECT_EQ(specials.Count, 2);
  std::vector<std::string> named = specials.Paths;
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, (std::vector<std::string>{dir.Sub("pipe"), dir.Sub("sub/pipe2")}));
}

// A source entry whose stored name cannot be (too long once marked and suffixed, or the
// name of a folder beside it) is left out and named with its reason; everything else of
// the level and below it is listed as ever, so the run can complete.
TEST(LocalFolderFind, SourceEntriesWhoseStoredNamesCannotBeAreNamedAndLeftOut) {
  struct Case {
    const char* name;
    // The limit applies to the finished name. The link mark .qx_link adds 8 bytes: 247 + 8 is 255
    // and fits, 248 + 8 does not. The suffix .pw4712 adds 7, so a name of 250 ends at 257. A file
    // already ending in .qx_link gets another 8-byte mark, 255 + 8.
    std::string suffix;   // an encrypted item's
    std::string entry;    // the source entry, made in the folder "sub"
    bool is_link;
    bool is_folder_too;   // a folder of the entry's stored name stands beside it
    const char* reason;   // empty: listed
  } cases[] = {
      {"a 247-byte link name fits", "", std::string(247, 'l'), true, false, ""},
      {"a 248-byte link name is too long", "", std::string(248, 'l'), true, false, "longer than 255 bytes"},
      {"a 255-byte file name fits", "", std::string(255, 'f'), false, false, ""},
      {"a file name too long for the suffix", ".pw4712", std::string(250, 'f'), false, false, "longer than 255 bytes"},
      {"a marked file name too long", "", std::string(247, 'f') + ".qx_link", false, false, "longer than 255 bytes"},
      {"a link beside the folder of its stored name", "", "y", true, true, "folder y.qx_link"},
      {"an encrypted file beside the folder of its stored name", ".pw4712", "z.txt", false, true,
       "folder z.txt.pw4712"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    Put(dir.Sub("kept.txt"), 3);
    Put(dir.Sub("sub/kept2.txt"), 4);
    const std::string entry_path = dir.Sub("sub/" + c.entry);
    if (c.is_link)
      PutLink(entry_path, "kept2.txt", kT0);
    else
      Put(entry_path, 2);
    // The name with its mark but without the suffix. Listings are keyed by this form, whereas the
    // folder made beside it carries the suffix, because that full name is the one that would
    // clash.
    const std::string stored = core::MyFilePath::getEntryName(c.entry, c.is_link);
    if (c.is_folder_too) Put(dir.Sub("sub/" + stored + c.suffix + "/inner.txt"), 1);
    TScanFileHash files;
    TScanFolderHash folders;
    TSpecialFileList specials;
    TLocalFolderFindHandle find;
    find.SetFolderPath(dir.path());
    find.SetScanFile(&files);
    find.SetScanFolder(&folders);
    find.SetDeepInfo(0, 100);
    find.SetIsSourceEntries(true, &specials);
    find.SetStoredSuffix(c.suffix);
    find.Update();
    ASSERT_EQ(find.ReadState, TFolderReadState::Read);
    EXPECT_NE(files.TryGetValue("kept.txt"), nullptr);
    const TScanFolderInfo* sub = folders.TryGetValue("sub");
    ASSERT_TRUE(sub != nullptr && sub->IsReaded);
    EXPECT_NE(sub->ScanFileHash->TryGetValue("kept2.txt"), nullptr);
    // An empty reason means that the entry has to be listed, and a given reason that it must not
    // be.
    EXPECT_EQ(sub->ScanFileHash->ContainsKey(stored), *c.reason == '\0');
    if (c.is_folder_too) {
      const TScanFolderInfo* beside = sub->ScanFolderHash->TryGetValue(stored + c.suffix);
      ASSERT_TRUE(beside != nullptr && beside->IsReaded) << "the folder stays";
      EXPECT_NE(beside->ScanFileHash->TryGetValue("inner.txt"), nullptr);
    }
    // Entries without a possible stored name are counted apart from pipes and other special files.
    EXPECT_EQ(specials.Count, 0);
    if (*c.reason == '\0') {
      EXPECT_EQ(specials.UnstorableCount, 0);
      continue;
    }
    EXPECT_EQ(specials.UnstorableCount, 1);
    ASSERT_EQ(specials.Unstorable.size(), 1u);
    EXPECT_EQ(specials.Unstorable[0].first, entry_path);
    EXPECT_NE(specials.Unstorable[0].second.find(c.reason), std::string::npos) << specials.Unstorable[0].second;
  }
}

TEST(LocalFolderFind, MissingFolderIsMissingNotUnread) {
  test::TempDir dir;
  TScanFileHash files;
  TScanFolderHash folders;
  TLocalFolderFindHandle find;
  find.SetFolderPath(dir.Sub("none"));
  find.SetScanFile(&files);
  find.SetScanFolder(&folders);
  find.Update();
  EXPECT_EQ(find.ReadState, TFolderReadState::Missing);

  Put(dir.Sub("file"), 1);
  // The same object is used again, so Update() has to set the state anew. A path that exists but
  // cannot be listed as a folder is Unread: that is no proof that the folder is gone, as Missing
  // would be.
  find.SetFolderPath(dir.Sub("file"));
  find.Update();
  EXPECT_EQ(find.ReadState, TFolderReadState::Unread);
}

TEST(LocalFolderFind, DeepBudgetIsTestedBeforeEachSubFolder) {
  struct Case {
    int top_files;
    int32_t budget;
    bool sub_read, inner_read;
  } cases[] = {{0, 0, false, false},
               {3, 10, true, true},     // 4 counted, then 6 after "sub": "inner" is read
               {8, 10, true, false},    // 9 counted, then 11: the budget is spent
               {9, 10, false, false},   // 10 counted: nothing below
               {12, 10, false, false}};
  for (const auto& c : cases) {
    test::TempDir dir;
    for (int i = 0; i < c.top_files; ++i) Put(dir.Sub("f" + std::to_string(i)), 1);
    Put(dir.Sub("sub/x"), 1);
    Put(dir.Sub("sub/inner/y"), 1);
    TScanFileHash files;
    TScanFolderHash folders;
    TLocalFolderFindHandle find;
    find.SetFolderPath(dir.path());
    find.SetScanFile(&files);
    find.SetScanFolder(&folders);
    // A level is counted as a whole before its sub-folders are tested, so the count can pass the
    // budget by up to one level's entries: at 9 of 10 sub is still read, and its two entries bring
    // the count to 11.
    find.SetDeepInfo(0, c.budget);
    find.Update();
    const TScanFolderInfo* sub = folders.TryGetValue("sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->IsReaded, c.sub_read) << c.top_files << " files, budget " << c.budget;
    // An unread sub-folder has its hashes too, only empty ones. IsReaded is what tells it from a
    // folder with nothing in it.
    EXPECT_EQ(sub->ScanFileHash->Count(), c.sub_read ? 1u : 0u);
    if (c.sub_read) {
      EXPECT_EQ(sub->ScanFolderHash->TryGetValue("inner")->IsReaded, c.inner_read) << c.top_files;
    }
  }
}

// A listing that starts while another one on the same thread is under way (here from a
// filter hook) must not share the outer one's buffer: both list every entry.
class NestedListingFind : public TLocalFolderFindHandle {
 public:
  std::string inner_folder;
  size_t inner_files = 0;

 protected:
  // Runs for each file of the outer listing while that listing is still open. Returning false
  // leaves the file in, so the outer count stays complete.
  bool IsFileFilter(const std::string& file_path, const core::TFileSearchRec& rec) override {
    TScanFileHash files;
    TScanFolderHash folders;
    TLocalFolderFindHandle inner;
    inner.SetFolderPath(inner_folder);
    inner.SetScanFile(&files);
    inner.SetScanFolder(&folders);
    inner.Update();
    inner_files += files.Count();
    return false;
  }
};

TEST(LocalFolderFind, ListingInsideAListingKeepsBothWhole) {
  test::TempDir dir;
  // Long names fill the buffer, so the outer listing needs more than one read of the folder.
  const std::string pad(200, 'n');
  for (int i = 0; i < 400; ++i) Put(dir.Sub("outer/" + pad + std::to_string(i)), 1);
  for (int i = 0; i < 300; ++i) Put(dir.Sub("inner/" + pad + "x" + std::to_string(i)), 1);
  TScanFileHash files;
  TScanFolderHash folders;
  NestedListingFind find;
  find.inner_folder = dir.Sub("inner");
  find.SetFolderPath(dir.Sub("outer"));
  find.SetScanFile(&files);
  find.SetScanFolder(&folders);
  find.Update();
  EXPECT_EQ(find.ReadState, TFolderReadState::Read);
  EXPECT_EQ(files.Count(), 400u);
  // Each of the 400 outer files starts an inner listing that has to find all 300 files, so a
  // single short inner listing would show in the sum.
  EXPECT_EQ(find.inner_files, 400u * 300u);
  for (int i = 0; i < 400; ++i) EXPECT_NE(files.TryGetValue(pad + std::to_string(i)), nullptr) << i;
}

TEST(FilterFind, EncryptedAndEditionListingByParsedSuffixes) {
  test::TempDir dir;
  // b.e_ABC.txt holds the suffix text in the middle, where it must not count as a suffix. The
  // endings d_10 and d_11 begin like d_1, so a comparison by prefix would let them through as
  // edition 1.
  for (const char* n : {"a.txt", "a.txt.e_ABC", "a.txt.e_DEF", "b.e_ABC.txt", "c.txt.e_ABC.d_1",
                        "c.txt.e_ABC.d_2", "c.txt.e_ABC.d_10", "d.txt.d_1", "d.txt.d_2", "d.txt.d_11",
                        "e.txt.e_ABC.d_1", "e.txt.e_ABC.d_2"})
    Put(dir.Sub(n), 1);
  // The table is keyed by the full path without any suffix. It asks for edition 2 of e.txt; files
  // that are not in it fall back to edition 1.
  core::TFileEditionHash chosen;
  chosen.AddOrSetValue(dir.Sub("e.txt"), std::make_unique<core::TFileEditionInfo>(dir.Sub("e.txt"), 2));

  struct Case {
    const char* name;
    bool encrypted, edition;
    const core::TFileEditionHash* table;
    std::vector<std::string> want;  // sorted
  } cases[] = {
      {"plain listing", false, false, nullptr,
       {"a.txt", "a.txt.e_ABC", "a.txt.e_DEF", "b.e_ABC.txt", "c.txt.e_ABC.d_1", "c.txt.e_ABC.d_10",
        "c.txt.e_ABC.d_2", "d.txt.d_1", "d.txt.d_11", "d.txt.d_2", "e.txt.e_ABC.d_1", "e.txt.e_ABC.d_2"}},
      {"encrypted current files", true, false, nullptr, {"a.txt.e_ABC"}},
      {"plain editions: edition 1 only, not 10 or 11", false, true, nullptr,
       {"c.txt.e_ABC.d_1", "d.txt.d_1", "e.txt.e_ABC.d_1"}},
      {"encrypted editions: edition 1, or the chosen one", true, true, &chosen,
       {"c.txt.e_ABC.d_1", "e.txt.e_ABC.d_2"}},
  };
  for (const auto& c : cases) {
    TScanFileHash files;
    TScanFolderHash folders;
    TLocalFolderFilterFindHandle find;
    find.SetFolderPath(dir.path());
    find.SetScanFile(&files);
    find.SetScanFolder(&folders);
    // The suffix is passed in every case; the flag decides whether it counts. With the flag off
    // .e_ABC is simply part of a name, which is why c.txt.e_ABC.d_1 appears among the plain
    // editions.
    find.SetEncryptedInfo(c.encrypted, kExt);
    find.SetEditionInfo(c.edition, c.table);
    find.Update();
    std::vector<std::string> got;
    for (const auto& [name, info] : files) got.push_back(name);
    // The order in which the hash yields its names is not part of what is tested, so they are
    // sorted to match the wanted lists.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace stow::transfer
