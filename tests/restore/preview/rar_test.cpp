/*
 * Lists RAR archives built in memory and checks what comes back, then checks which shared library
 * files may do the parsing. A test writes its bytes into a temporary folder and either calls
 * ListRarFiles, which returns the items, or drives a TRAR object: SetDLLName first, then the
 * handlers, then OpenFile. The handlers run inside OpenFile and capture locals by reference, so
 * the checks on those locals follow the call. Tests that read the log put a LoggedDataDir in place
 * before they list anything, so the lines they count land in their own folder.
 */
#include "restore/preview/rar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "support/rar_writer.h"
#include "support/test_support.h"

namespace stow::restore::preview {
namespace {

namespace fs = std::filesystem;

// These paths come from the build. kLib must stay absolute: the loading tests show that a relative
// path to the very same file is refused.
const std::string kLib = STOW_RARLIST_LIB;
const std::string kLibWithoutPassword = STOW_RARLIST_WITHOUT_PASSWORD_LIB;
const std::string kLibVersion3 = STOW_RARLIST_VERSION3_LIB;

// A data folder with its log folder, in force for the test's scope.
class LoggedDataDir {
 public:
  LoggedDataDir() : env_("STOWHAVEN_DATA_DIR", dir_.path()) { fs::create_directories(dir_.Sub("Log")); }
  // Log lines holding |text|, over every log file.
  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& f : fs::directory_iterator(dir_.Sub("Log"))) {
      std::string log = test::ReadFile(f.path());
      // The search resumes one character after each hit, so occurrences are counted, not lines: a
      // line holding the text twice adds 2, and overlapping hits count as well.
      for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
    }
    return n;
  }
  const test::TempDir& dir() const { return dir_; }

 private:
  // dir_ has to be declared before env_: members are built in declaration order, and env_ reads
  // dir_.path(). In destruction env_ goes first, while the folder object still exists.
  test::TempDir dir_;
  test::ScopedEnv env_;
};

std::vector<std::string> Names(const std::vector<TRARFileItem>& items) {
  std::vector<std::string> names;
  for (const auto& i : items) names.push_back(i.FileName);
  return names;
}

struct Format {
  const char* name;
  std::function<std::string(const std::vector<test::RarEntry>&)> make;
  bool rar5;
};
const Format kFormats[] = {{"RAR 4", test::MakeRar4, false}, {"RAR 5", test::MakeRar5, true}};

TEST(RarListing, ListsEveryEntryWithItsRecord) {
  test::TempDir dir;
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    test::WriteFile(dir.Sub("s.rar"), f.make(test::SampleRarEntries()));
    auto items = ListRarFiles(dir.Sub("s.rar"), kLib);
    ASSERT_EQ(Names(items), (std::vector<std::string>{"a.txt", "docs", "docs/b.txt"}));
    EXPECT_EQ(items[0].UnCompressedSize, 5u);
    EXPECT_EQ(items[1].UnCompressedSize, 0u);
    EXPECT_EQ(items[2].UnCompressedSize, 3u);
    // 16 is the directory bit of the DOS attributes. The mask leaves other bits, such as archive
    // or read-only, free to differ between the formats.
    EXPECT_EQ(items[0].Attributes & 16, 0u);
    EXPECT_EQ(items[1].Attributes & 16, 16u) << "a folder carries the directory attribute";
    EXPECT_EQ(items[2].Attributes & 16, 0u);
    EXPECT_EQ(items[2].FileNameW, L"docs/b.txt");
    // 10:20:30 UTC as the local wall-clock time: a DOS time in one format, UTC in the other.
    core::TDateTime expected = core::UnixToDateTime(1623752430, false);
    for (const auto& i : items) {
      // Times are in days, so the tolerance is half a second. The sample's 30 seconds are even, so
      // the two-second steps of a DOS time hold them exactly.
      EXPECT_NEAR(i.Time, expected, 0.5 / core::kSecondsPerDay) << i.FileName;
      EXPECT_FALSE(i.Encrypted);
    }
  }
}

TEST(RarListing, Rar5NamesKeepTheirUtf8) {
  test::TempDir dir;
  test::WriteFile(dir.Sub("u.rar"), test::MakeRar5({{.name = "m\xC3\xBCsik.txt", .data = "x"}}));
  auto items = ListRarFiles(dir.Sub("u.rar"), kLib);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].FileName, "m\xC3\xBCsik.txt");
  EXPECT_EQ(items[0].FileNameW, L"m\u00FCsik.txt");
}

TEST(RarListing, SizesPastFourGigabytesKeepTheirHighBits) {
  test::TempDir dir;
  // 5 GiB is 2^32 + 1073741824, so a reader that dropped the upper 32 bits would report
  // 1073741824.
  const uint64_t five_gib = 5ull << 30;
  const uint64_t huge = (1ull << 63) - 1;
  test::WriteFile(dir.Sub("big.rar"), test::MakeRar4({{.name = "big.bin", .data = "pack", .claimed_size = five_gib},
                                                      {.name = "huge1", .data = "pack", .claimed_size = huge},
                                                      {.name = "huge2", .data = "pack", .claimed_size = huge}}));
  TRAR rar;
  rar.SetDLLName(kLib);
  std::vector<uint64_t> sizes;
  rar.OnListFile = [&](TRAR&, const TRARFileItem& i) { sizes.push_back(i.UnCompressedSize); };
  EXPECT_TRUE(rar.OpenFile(dir.Sub("big.rar")));
  EXPECT_EQ(sizes, (std::vector<uint64_t>{five_gib, huge, huge}));
  // Unsigned arithmetic works modulo 2^64: the two huge sizes add up to 2^64 - 2, so the total is
  // 5368709120 - 2 = 5368709118.
  EXPECT_EQ(rar.ArchiveInformation().UnCompressedSize, five_gib + huge + huge) << "the sum wraps, never overflows";
}

TEST(RarListing, EachEntryFiresOnceAndEveryCodeIsReported) {
  test::TempDir dir;
  auto entries = test::SampleRarEntries();
  entries.push_back({.name = "c.txt", .data = "sea"});
  test::WriteFile(dir.Sub("s.rar"), test::MakeRar4(entries));
  TRAR rar;
  rar.SetDLLName(kLib);
  int listed = 0;
  std::vector<int> codes;
  rar.OnListFile = [&](TRAR&, const TRARFileItem&) { ++listed; };
  rar.OnError = [&](TRAR&, int code, TRAROperation op) {
    codes.push_back(code);
    EXPECT_EQ(op, TRAROperation::roListFiles);
  };
  EXPECT_TRUE(rar.OpenFile(dir.Sub("s.rar")));
  EXPECT_EQ(listed, 4);
  EXPECT_EQ(codes, std::vector<int>(8, 0)) << "a header and a skip for each entry, each 0";
  EXPECT_EQ(rar.ArchiveInformation().TotalFiles, 3u) << "folders are not counted";
  EXPECT_TRUE(rar.ArchiveInformation().Opened);
  EXPECT_GE(rar.GetDllVersion(), 4);

  // The same object lists again; Abort from the event ends the listing after that entry.
  listed = 0;
  // Only OnListFile is replaced; OnError stays set, so its check on the operation covers this
  // second run too. An aborted listing makes OpenFile return false although no entry was faulty.
  rar.OnListFile = [&](TRAR& sender, const TRARFileItem&) {
    ++listed;
    sender.Abort();
  };
  EXPECT_FALSE(rar.OpenFile(dir.Sub("s.rar")));
  EXPECT_EQ(listed, 1);
}

TEST(RarListing, DamagedArchiveKeepsTheEntriesBeforeTheFault) {
  test::TempDir dir;
  for (const Format& f : kFormats) {
    std::string good = f.make(test::SampleRarEntries());
    // Inside the last entry's header: its name.
    size_t name_at = good.find("b.txt");
    ASSERT_NE(name_at, std::string::npos);
    struct Case {
      const char* what;
      std::string bytes;
      bool fails;  // a cut RAR 5 header reads as the archive's end
    };
    std::string flipped = good;
    // Turns b (0x62) into B (0x42). The name still looks like a valid one, so it takes the
    // header's checksum to give the damage away.
    flipped[name_at] ^= 0x20;  // the header's checksum no longer matches
    std::vector<Case> cases = {{"checksum of the last header", flipped, true},
                               {"cut inside the last header", good.substr(0, name_at), !f.rar5}};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + ": " + c.what);
      test::WriteFile(dir.Sub("d.rar"), c.bytes);
      TRAR rar;
      rar.SetDLLName(kLib);
      std::vector<std::string> names;
      int last_code = 0;
      rar.OnListFile = [&](TRAR&, const TRARFileItem& i) { names.push_back(i.FileName); };
      rar.OnError = [&](TRAR&, int code, TRAROperation) { last_code = code; };
      bool ended = rar.OpenFile(dir.Sub("d.rar"));
      EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "docs"}));
      if (c.fails) {
        EXPECT_FALSE(ended);
        EXPECT_NE(last_code, 0);
      }
    }
  }
}

TEST(RarListing, WhatIsNoArchiveListsNothing) {
  test::TempDir dir;
  test::WriteFile(dir.Sub("empty.rar"), "");
  test::WriteFile(dir.Sub("text.rar"), "just some text, no archive at all\n");
  test::WriteFile(dir.Sub("zip.rar"), std::string("PK\x03\x04", 4) + std::string(60, '\0'));
  // The explicit length keeps the final NUL of the signature, which a plain C string would lose.
  // The signature is right but no header follows, so the file still counts as no archive.
  test::WriteFile(dir.Sub("marker.rar"), std::string("Rar!\x1a\x07\x00", 7));
  fs::create_directories(dir.Sub("folder.rar"));
  // A reader would wait for a writer forever: it must not even be opened for reading.
  ASSERT_EQ(::mkfifo(dir.Sub("fifo.rar").c_str(), 0600), 0);
  for (const char* name : {"empty.rar", "text.rar", "zip.rar", "marker.rar", "folder.rar", "fifo.rar", "missing.rar"}) {
    SCOPED_TRACE(name);
    TRAR rar;
    rar.SetDLLName(kLib);
    int listed = 0;
    rar.OnListFile = [&](TRAR&, const TRARFileItem&) { ++listed; };
    EXPECT_FALSE(rar.OpenFile(dir.Sub(name)));
    EXPECT_EQ(listed, 0);
  }
}

TEST(RarListing, TruncatedOrFlippedArchivesNeverCrash) {
  test::TempDir dir;
  TRAR rar;  // one object, so the library is loaded once
  rar.SetDLLName(kLib);
  size_t listed = 0;
  rar.OnListFile = [&](TRAR&, const TRARFileItem&) { ++listed; };
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    std::string good = f.make(test::SampleRarEntries());
    // n stops one short of the full size, so each file lacks at least its last byte; n = 0 gives
    // an empty file. The result of OpenFile is not checked, since a cut can look like a regular
    // end.
    for (size_t n = 0; n < good.size(); ++n) {
      test::WriteFile(dir.Sub("t.rar"), good.substr(0, n));
      listed = 0;
      rar.OpenFile(dir.Sub("t.rar"));
      EXPECT_LE(listed, 3u) << "cut at " << n;
    }
    std::string noise = test::Bytes(400, 7);
    for (size_t round = 0; round < 200; ++round) {
      std::string bad = good;
      for (int k = 0; k < 3; ++k) {
        // The cast to unsigned keeps bytes from 0x80 up from becoming negative and turning into a
        // huge index. The factor 7 spreads 0 to 255 over 0 to 1785 before the remainder brings the
        // position inside the archive. In the last round, 199 * 2 + 2 is 400, which wraps to noise
        // byte 0.
        size_t at = static_cast<unsigned char>(noise[(round * 2 + k) % noise.size()]) * 7 % bad.size();
        // % binds tighter than <<: in round 9 with k = 1 the shift is 10 % 8 = 2, so the mask is
        // 4. The three flips of a round use different bits and so cannot undo each other.
        bad[at] = static_cast<char>(bad[at] ^ (1 << (round + k) % 8));
      }
      test::WriteFile(dir.Sub("f.rar"), bad);
      rar.OpenFile(dir.Sub("f.rar"));
    }
  }
  EXPECT_TRUE(rar.isDLLLoaded());
}

// ---- loading the library ----

TEST(RarLibrary, MissingLibraryGivesAnEmptyListing) {
  test::TempDir dir;
  test::WriteFile(dir.Sub("s.rar"), test::MakeRar4(test::SampleRarEntries()));
  TRAR rar;
  rar.SetDLLName(dir.Sub("lib/librarlist.so"));
  std::vector<int> codes;
  std::vector<TRAROperation> ops;
  rar.OnError = [&](TRAR&, int code, TRAROperation op) {
    codes.push_back(code);
    ops.push_back(op);
  };
  EXPECT_FALSE(rar.OpenFile(dir.Sub("s.rar")));
  EXPECT_EQ(codes, std::vector<int>{kRarNotLoaded});
  EXPECT_EQ(ops, std::vector<TRAROperation>{TRAROperation::roInitArchive});
  EXPECT_EQ(rar.GetDllVersion(), 0);
  EXPECT_TRUE(ListRarFiles(dir.Sub("s.rar"), dir.Sub("lib/librarlist.so")).empty());
}

TEST(RarLibrary, LibraryLackingAnEntryPointIsNotLoaded) {
  test::TempDir dir;
  test::WriteFile(dir.Sub("s.rar"), test::MakeRar4(test::SampleRarEntries()));
  TRAR rar;
  rar.SetDLLName(kLibWithoutPassword);
  EXPECT_FALSE(rar.LoadDLL());
  // A failed load leaves nothing half loaded: the state reads as not loaded and the version as 0,
  // the same as for a missing file.
  EXPECT_FALSE(rar.isDLLLoaded());
  EXPECT_EQ(rar.GetDllVersion(), 0);
  EXPECT_TRUE(ListRarFiles(dir.Sub("s.rar"), kLibWithoutPassword).empty());
}

TEST(RarLibrary, OldInterfaceVersionLogsOneLineAndStillLists) {
  LoggedDataDir data;
  test::TempDir dir;
  test::WriteFile(dir.Sub("s.rar"), test::MakeRar4(test::SampleRarEntries()));
  EXPECT_EQ(ListRarFiles(dir.Sub("s.rar"), kLibVersion3).size(), 3u);
  EXPECT_EQ(data.Count("interface version 3"), 1);
  EXPECT_EQ(data.Count("Archive library"), 1) << "nothing else is logged";
}

TEST(RarLibrary, LibraryOthersMayReplaceIsRefused) {
  LoggedDataDir data;
  test::TempDir dir;
  test::WriteFile(dir.Sub("s.rar"), test::MakeRar4(test::SampleRarEntries()));
  struct Case {
    const char* what;
    fs::perms folder;
    fs::perms file;
    bool loads;
  };
  using P = fs::perms;
  // These are modes 755 and 644. The first row of the table uses them as they are and loads; each
  // further row adds one write bit, so a refusal can be put down to that bit alone.
  const P rwxr_xr_x = P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec;
  const P rw_r__r__ = P::owner_read | P::owner_write | P::group_read | P::others_read;
  const Case cases[] = {
      {"owner-only writes", rwxr_xr_x, rw_r__r__, true},
      {"group-writable file", rwxr_xr_x, rw_r__r__ | P::group_write, false},
      {"world-writable file", rwxr_xr_x, rw_r__r__ | P::others_write, false},
      {"group-writable folder", rwxr_xr_x | P::group_write, rw_r__r__, false},
      {"world-writable folder", rwxr_xr_x | P::others_write, rw_r__r__, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string folder = dir.Sub("lib" + std::to_string(n++));
    fs::create_directories(folder);
    fs::copy_file(kLib, folder + "/librarlist.so");
    fs::permissions(folder + "/librarlist.so", c.file);
    fs::permissions(folder, c.folder);
    EXPECT_EQ(ListRarFiles(dir.Sub("s.rar"), folder + "/librarlist.so").size(), c.loads ? 3u : 0u);
  }

  // What is loaded is the file a link points at: its own folder decides.
  fs::create_directories(dir.Sub("open"));
  fs::copy_file(kLib, dir.Sub("open/librarlist.so"));
  fs::permissions(dir.Sub("open"), P::group_write, fs::perm_options::add);
  fs::create_directories(dir.Sub("safe"));
  fs::create_symlink(dir.Sub("open/librarlist.so"), dir.Sub("safe/librarlist.so"));
  EXPECT_TRUE(ListRarFiles(dir.Sub("s.rar"), dir.Sub("safe/librarlist.so")).empty()) << "link into an open folder";

  // Only an absolute path is loaded, never one the loader would search for.
  EXPECT_TRUE(ListRarFiles(dir.Sub("s.rar"), "librarlist.so").empty());
  // The file exists and can be reached by this path, so the refusal comes from the path being
  // relative, not from a missing file.
  EXPECT_TRUE(ListRarFiles(dir.Sub("s.rar"), fs::relative(kLib).string()).empty());

  // Another owner: only root can make such a file here.
  if (::geteuid() == 0) {
    fs::create_directories(dir.Sub("theirs"));
    fs::copy_file(kLib, dir.Sub("theirs/librarlist.so"));
    ASSERT_EQ(::chown(dir.Sub("theirs/librarlist.so").c_str(), 65534, 65534), 0);
    EXPECT_TRUE(ListRarFiles(dir.Sub("s.rar"), dir.Sub("theirs/librarlist.so")).empty()) << "file of another user";
  }
  // The four refused rows of the table and the link make five; the relative paths and the case for
  // root can add more, so this is a lower bound.
  EXPECT_GE(data.Count("not loaded"), 5) << "each refusal says why in the log";
}

TEST(RarLibrary, TheProgramsOwnLibraryIsFoundFromTheRunningProgram) {
  // The test program sits one folder below the build root, as the programs do.
  std::string path = MyPreviewUtil::getRarDllPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(fs::path(path).filename(), "librarlist.so");
  EXPECT_TRUE(fs::equivalent(path, kLib)) << path;
  test::TempDir dir;
  test::WriteFile(dir.Sub("s.rar"), test::MakeRar5(test::SampleRarEntries()));
  EXPECT_EQ(ListRarFiles(dir.Sub("s.rar")).size(), 3u);
}

TEST(RarLibrary, DownloadFetchesAndWritesNothing) {
  LoggedDataDir data;
  for (int i = 0; i < 3; ++i) MyPreviewUtil::DownloadRarDll("http://127.0.0.1:9/unrar.dll");
  // The bound also allows 0: if an earlier call in the same process has already logged the line,
  // this test finds none.
  EXPECT_LE(data.Count("download skipped"), 1) << "one line in a run at most";
  // Walks the whole data folder; a file is accepted only directly inside Log, so a downloaded
  // library anywhere else would fail here.
  for (const auto& e : fs::recursive_directory_iterator(data.dir().path()))
    EXPECT_TRUE(e.is_directory() || e.path().parent_path().filename() == "Log") << e.path();
}

}  // namespace
}  // namespace stow::restore::preview
