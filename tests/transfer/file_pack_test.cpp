/*
 * Tests the writing of small files into one stored zip and the unpacking of that zip into a save
 * folder, bytes, times and permission bits alike. A typical test puts source files in a temporary
 * folder, adds them to a pack, closes it into a string and unpacks that string elsewhere, so a
 * pack passes from writer to reader purely in memory. Zips the writer would refuse to make are
 * built with libzip directly, and packs the writer did make are read back with libzip as an
 * independent check. Fault cases swap in a file layer that fails on demand. Unless a test asks for
 * folders to be created, it must make the target folders before it unpacks.
 */
#include "transfer/file_pack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "core/my_file_path.h"
#include "core/my_size.h"
#include "support/test_support.h"
#include "transfer/data_cipher.h"
#include "transfer/fault_env.h"
#include "transfer/file_mode.h"
#include "transfer/file_mode_test_util.h"

namespace stow::transfer {
namespace {
namespace fs = std::filesystem;

constexpr std::time_t kOddSecond = 1600000001;  // DOS times keep even seconds only

// The fixed seed gives the same bytes on every run, since the standard defines the generator's
// sequence exactly; each 32-bit output is cut to its low byte.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// The time is set last, because writing the content would move the modification time to now.
void Put(const std::string& path, const std::string& content, std::time_t t = kOddSecond) {
  fs::create_directories(fs::path(path).parent_path());
  test::WriteFile(path, content);
  core::MyFileSetTime::SetTime(path, core::UnixToDateTime(t, true));
}

// A zip written directly, for names and data our own writer refuses to produce; |deflate|
// compresses the entries, which our writer never does.
// Each entry gets |time| (as DOS fields), and with |time_field| also an extended-timestamp
// field holding it to the second.
std::string RawPack(const std::vector<std::pair<std::string, std::string>>& entries, bool deflate = false,
                    std::time_t time = 0, bool time_field = true) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* za = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
  // Keeps a second reference to the buffer: closing the archive drops the archive's own, and
  // without this one the finished bytes would be freed before they could be read back.
  zip_source_keep(buf);
  for (const auto& [name, data] : entries) {
    // The archive reads its entries only when it is closed, so each needs a copy that lives until
    // then. The final 1 passed with the copy hands it to libzip, which releases it with free(),
    // hence malloc. The extra byte keeps the request above zero for empty data.
    void* copy = std::malloc(data.size() + 1);
    std::memcpy(copy, data.data(), data.size());
    zip_source_t* src = zip_source_buffer(za, copy, data.size(), 1);
    zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    // Zero means no time was asked for: the entry keeps the library's default time and gets no
    // timestamp field either.
    if (time == 0) continue;
    // The library reads and writes DOS fields as local time.
    struct tm utc{};
    // The UTC fields are handed to mktime as if they were local ones, so the library's own
    // conversion to local time puts the UTC fields into the DOS time. With -1 mktime works out
    // itself whether summer time applies.
    gmtime_r(&time, &utc);
    utc.tm_isdst = -1;
    zip_file_set_mtime(za, static_cast<zip_uint64_t>(idx), mktime(&utc), 0);
    if (!time_field) continue;
    const auto t = static_cast<uint32_t>(time);
    // A flag byte saying that a modification time follows, then the seconds in four bytes, lowest
    // first: 1600000003 is 0x5F5E1003 and becomes 1, 03, 10, 5E, 5F.
    const zip_uint8_t field[5] = {1, static_cast<zip_uint8_t>(t), static_cast<zip_uint8_t>(t >> 8),
                                  static_cast<zip_uint8_t>(t >> 16), static_cast<zip_uint8_t>(t >> 24)};
    // Written to the entry's local header and to the central directory, as a reader may consult
    // either one.
    zip_file_extra_field_set(za, static_cast<zip_uint64_t>(idx), 0x5455, ZIP_EXTRA_FIELD_NEW, field, 5,
                             ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
  }
  // Closing is what writes the zip into the buffer; only after it can the buffer be opened again
  // and its final size asked for.
  zip_close(za);
  zip_source_open(buf);
  zip_stat_t st;
  zip_source_stat(buf, &st);
  std::string out(st.size, '\0');
  zip_source_read(buf, out.data(), st.size);
  zip_source_close(buf);
  // Gives up the reference kept above, the last one, which frees the buffer.
  zip_source_free(buf);
  zip_error_fini(&err);
  return out;
}

// A missing file gives 0, which matches none of the times expected here, so a file that was not
// unpacked fails the comparison.
std::time_t MTime(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// Counts the bytes reported and can stop an unpack part way. With stop_after 1 the first question
// compares 0 < 1 and lets the copy go on, the second compares 1 < 1 and stops it. A negative value
// always goes on and leaves asked untouched.
class CountingUnpackOperator : public TFileUnpackOperator {
 public:
  int stop_after = -1;
  int asked = 0;
  int64_t bytes = 0;
  bool ReadIsNextCopy() override { return stop_after < 0 || asked++ < stop_after; }
  void AddSpeedSpace(int64_t n) override { bytes += n; }
};

// Sums what the unpack reports as completed.
class CompletedUnpackOperator : public TFileUnpackOperator {
 public:
  // Each report is added up, so a total equal to the bytes in place shows that no file was counted
  // twice or counted without arriving.
  int64_t completed = 0;
  void RefreshCompletedSpace() override { completed += ReadCompletedSpace(); }
};

// Every regular file below |root|, relative.
std::vector<std::string> FilesBelow(const std::string& root) {
  // Sorted at the end because a directory walk has no fixed order; lists compared with the result
  // must be sorted too. The root has to exist, or the iterator throws.
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

class FilePackTest : public ::testing::Test {
 protected:
  // Returns what the unpack returns: true only if all went well. Folders are not created on the
  // way, and the operator is held by pointer for the length of the call, so a caller's local one
  // is enough.
  bool Unpack(const std::string& pack, TFileUnpackOperator* op = nullptr) {
    TFileUnpackHandle h(pack);
    h.SetSavePath(save_);
    if (op) h.SetFileUnpackOperator(op);
    return h.Update();
  }

  // Three source files in three folders, packed.
  std::string ThreeFilePack() {
    Put(src_ + "/a.txt", a_);
    Put(src_ + "/sub1/b.txt", b_);
    Put(src_ + "/sub2/deep/c.bin", c_);
    TFilePackWriter w;
    // EXPECT rather than ASSERT throughout, since ASSERT returns without a value and cannot be
    // used in a function that returns a string.
    EXPECT_TRUE(w.Open());
    EXPECT_TRUE(w.AddFile("a.txt", src_ + "/a.txt", false, ""));
    EXPECT_TRUE(w.AddFile("sub1/b.txt", src_ + "/sub1/b.txt", false, ""));
    EXPECT_TRUE(w.AddFile("sub2/deep/c.bin", src_ + "/sub2/deep/c.bin", false, ""));
    // Three entries in the order added, so a.txt is index 0, sub1/b.txt 1 and sub2/deep/c.bin 2;
    // the sizes 5, 3000 and 131072 sum to 134077. Tests below rely on both the order and the
    // sizes.
    EXPECT_EQ(w.getZipCount(), 3);
    EXPECT_EQ(w.getTotalSize(), static_cast<int64_t>(a_.size() + b_.size() + c_.size()));
    std::optional<std::string> pack = w.Close();
    EXPECT_TRUE(pack.has_value());
    EXPECT_FALSE(w.getIsOpen());
    return pack.value_or("");
  }

  // Must stay the first member: the two paths after it are initialised from it, and members are
  // initialised in the order they are declared.
  test::TempDir dir_;
  std::string src_ = dir_.Sub("src");
  std::string save_ = dir_.Sub("save");
  std::string a_ = "alpha", b_ = RandomBytes(3000, 2), c_ = RandomBytes(131072, 3);
};

TEST_F(FilePackTest, RoundTripKeepsBytesAndTimesUnderEachFolder) {
  std::string pack = ThreeFilePack();
  EXPECT_EQ(MyZipUtil::getPathList(pack), (std::vector<std::string>{"a.txt", "sub1/b.txt", "sub2/deep/c.bin"}));

  fs::create_directories(save_ + "/sub1");
  fs::create_directories(save_ + "/sub2/deep");
  // A file already under the final name must be replaced, content and time both.
  Put(save_ + "/a.txt", "an older copy");
  CountingUnpackOperator op;
  ASSERT_TRUE(Unpack(pack, &op));
  EXPECT_EQ(op.bytes, static_cast<int64_t>(a_.size() + b_.size() + c_.size()));
  EXPECT_EQ(test::ReadFile(save_ + "/a.txt"), a_);
  // Compared as a bool, so a mismatch fails without printing thousands of random bytes into the
  // log.
  EXPECT_TRUE(test::ReadFile(save_ + "/sub1/b.txt") == b_);
  EXPECT_TRUE(test::ReadFile(save_ + "/sub2/deep/c.bin") == c_);
  for (const char* rel : {"a.txt", "sub1/b.txt", "sub2/deep/c.bin"})
    EXPECT_EQ(MTime(save_ + "/" + rel), kOddSecond) << rel << ": the source's second, odd as it is";
  EXPECT_FALSE(fs::exists(save_ + "/a.txt.qx_part"));
}

TEST_F(FilePackTest, PackIsAZipThatTheZipLibraryReadsWithBackslashNames) {
  std::string pack = ThreeFilePack();
  zip_error_t err;
  zip_error_init(&err);
  // The 0 means libzip borrows the string's memory instead of owning it, so the pack must outlive
  // the archive opened on it.
  zip_source_t* src = zip_source_buffer_create(pack.data(), pack.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  ASSERT_NE(za, nullptr);
  // The raw flag returns the name as it is stored, without any conversion: our writer turns
  // sub1/b.txt into sub1\b.txt, and the path list turns it back.
  EXPECT_STREQ(zip_get_name(za, 1, ZIP_FL_ENC_RAW), "sub1\\b.txt");
  zip_stat_t st;
  zip_stat_index(za, 2, 0, &st);
  EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
  // Another reader takes the whole entry, its checksum included.
  zip_file_t* zf = zip_fopen_index(za, 2, 0);
  ASSERT_NE(zf, nullptr);
  // One byte more than the entry holds, so the read runs into the entry's end instead of stopping
  // just before it, and an entry that is too long shows in the count.
  std::string data(c_.size() + 1, '\0');
  EXPECT_EQ(zip_fread(zf, data.data(), data.size()), static_cast<zip_int64_t>(c_.size()));
  data.resize(c_.size());
  EXPECT_TRUE(data == c_);
  zip_fclose(zf);
  zip_discard(za);
  zip_error_fini(&err);
}

TEST_F(FilePackTest, TimesSurviveALocalTimeZone) {
  const char* old = std::getenv("TZ");
  // Copied before the variable is changed, as setenv may invalidate the pointer getenv gave.
  // Afterwards the old pointer serves only to tell whether TZ was set at all.
  std::string saved = old ? old : "";
  setenv("TZ", "America/New_York", 1);
  tzset();
  std::string pack = ThreeFilePack();
  fs::create_directories(save_);
  TFileUnpackHandle h(pack);
  h.SetSavePath(save_);
  // The result is left unchecked: the subfolders do not exist here, so only a.txt can arrive, and
  // its time is all this test compares.
  h.Update();
  core::TDateTime source = core::MyFileInfo::getFileLastWriteTime(src_ + "/a.txt");
  core::TDateTime unpacked = core::MyFileInfo::getFileLastWriteTime(save_ + "/a.txt");
  // The zone is process-wide, so it is put back before the expectation; tzset makes the C library
  // take up the change.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  EXPECT_EQ(core::SecondsBetween(source, unpacked), 0);
}

// DOS fields are UTC fields: a time that does not exist in the local zone (the hour the
// clocks skip) comes back exactly, not an hour off.
TEST_F(FilePackTest, TimesInTheSkippedHourOfTheLocalZoneStayExact) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "America/New_York", 1);
  tzset();
  // 14 March 2021, 02:30, when New York's clocks jump from 02:00 to 03:00. Years count from 1900
  // and months from 0, so March is 2. Read as UTC by timegm this is 1615689000, an even second
  // that DOS fields can hold exactly.
  struct tm gap{};
  gap.tm_year = 2021 - 1900;
  gap.tm_mon = 2;
  gap.tm_mday = 14;
  gap.tm_hour = 2;
  gap.tm_min = 30;
  const std::time_t t = timegm(&gap);
  Put(src_ + "/gap.txt", "x", t);
  TFilePackWriter w;
  ASSERT_TRUE(w.Open());
  ASSERT_TRUE(w.AddFile("gap.txt", src_ + "/gap.txt", false, ""));
  std::string pack = w.Close().value();
  fs::create_directories(save_);
  // The result and the file's times are gathered first and asserted only once the zone is
  // restored, since a failing ASSERT leaves the test at once.
  const bool ok = Unpack(pack);
  struct stat st{};
  ::stat((save_ + "/gap.txt").c_str(), &st);
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  ASSERT_TRUE(ok);
  EXPECT_EQ(st.st_mtime, t);
}

// Zips that are not of the plain form our writer makes still unpack, through the zip
// library: here compressed entries.
TEST_F(FilePackTest, CompressedZipFromElsewhereStillUnpacks) {
  const std::string text(5000, 't');
  // One name uses a backslash and one has no folder: the path list must give forward slashes, in
  // the order of the entries.
  std::string pack = RawPack({{"sub\\t.txt", text}, {"b.txt", "bb"}}, true);
  ASSERT_EQ(pack.find(text), std::string::npos) << "the entry is compressed";
  EXPECT_EQ(MyZipUtil::getPathList(pack), (std::vector<std::string>{"sub/t.txt", "b.txt"}));
  fs::create_directories(save_ + "/sub");
  ASSERT_TRUE(Unpack(pack));
  EXPECT_EQ(test::ReadFile(save_ + "/sub/t.txt"), text);
  EXPECT_EQ(test::ReadFile(save_ + "/b.txt"), "bb");
}

TEST_F(FilePackTest, EncryptedEntriesStayEnciphered) {
  std::string plain = RandomBytes(1001, 4);
  Put(src_ + "/s.txt", plain);
  TFilePackWriter w;
  ASSERT_TRUE(w.Open());
  // The name goes in exactly as given, suffix included; the flag and password only affect the
  // data. Unpacking is given no password, so what lands on disk is the enciphered stream, and
  // deciphering it must give back the source.
  ASSERT_TRUE(w.AddFile("s.txt.e_ABC", src_ + "/s.txt", true, "pw"));
  std::string pack = w.Close().value();
  fs::create_directories(save_);
  ASSERT_TRUE(Unpack(pack));
  std::string stored = test::ReadFile(save_ + "/s.txt.e_ABC");
  EXPECT_FALSE(stored == plain);
  EXPECT_TRUE(CopyFileUtil::DecryptStream(stored, "pw") == plain);
}

TEST_F(FilePackTest, MissingFolderFailsOnlyItsEntry) {
  std::string pack = ThreeFilePack();
  // sub2 is left out on purpose: its entry fails and makes the whole result false, while the two
  // files whose folders exist are still put in place.
  fs::create_directories(save_ + "/sub1");
  EXPECT_FALSE(Unpack(pack));
  EXPECT_EQ(test::ReadFile(save_ + "/a.txt"), a_);
  EXPECT_TRUE(test::ReadFile(save_ + "/sub1/b.txt") == b_);
  EXPECT_FALSE(fs::exists(save_ + "/sub2"));
}

TEST_F(FilePackTest, StopAfterTheFirstEntry) {
  std::string pack = ThreeFilePack();
  fs::create_directories(save_ + "/sub1");
  // All folders exist, so the stop is the only thing that can keep the second and third files from
  // arriving.
  fs::create_directories(save_ + "/sub2/deep");
  CountingUnpackOperator op;
  op.stop_after = 1;
  EXPECT_FALSE(Unpack(pack, &op));
  EXPECT_TRUE(fs::exists(save_ + "/a.txt"));
  EXPECT_FALSE(fs::exists(save_ + "/sub1/b.txt"));
  EXPECT_FALSE(fs::exists(save_ + "/sub2/deep/c.bin"));
}

// A fault at any point of an unpack: a file under its final name is always whole, no
// temporary name stays behind, and exactly the files that reached their final names count
// as completed.
TEST_F(FilePackTest, FaultsPartWayLeaveOnlyWholeFilesAndCountOnlyThose) {
  // Packed before any fault layer is installed, so the byte budgets below are spent by the unpack
  // alone.
  const std::string pack = ThreeFilePack();
  const std::map<std::string, std::string> content = {{"a.txt", a_}, {"sub1/b.txt", b_}, {"sub2/deep/c.bin", c_}};
  const int64_t a = static_cast<int64_t>(a_.size()), b = static_cast<int64_t>(b_.size());
  struct Case {
    const char* name;
    int64_t append_budget;  // appends fail from this byte on (disk full); -1 never
    const char* fail_rename;  // the rename onto this name fails; null none
    bool fail_sync_file_system;
    // The files expected under their final names, in sorted order to match the directory listing.
    std::vector<std::string> placed;
  };
  // With sizes 5 and 3000 the budgets fall at byte 2, 5, 105 and 7101. A used-up budget stays at
  // 0, so every later file with content fails too; a failed rename affects only its own file, and
  // c.bin still arrives. The last case must succeed in full, as the unpack may not depend on
  // flushing the whole file system.
  const Case cases[] = {
      {"cut inside the first file", 2, nullptr, false, {}},
      {"cut after the first file", a, nullptr, false, {"a.txt"}},
      {"cut inside the second file", a + 100, nullptr, false, {"a.txt"}},
      {"cut inside the last file", a + b + 4096, nullptr, false, {"a.txt", "sub1/b.txt"}},
      {"rename of the second file fails", -1, "b.txt", false, {"a.txt", "sub2/deep/c.bin"}},
      {"no flush of the whole file system", -1, nullptr, true, {"a.txt", "sub1/b.txt", "sub2/deep/c.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(save_);
    fs::create_directories(save_ + "/sub1");
    fs::create_directories(save_ + "/sub2/deep");
    CompletedUnpackOperator op;
    // Declared outside the inner block because the fault layer exists only within it: its
    // constructor installs it, and its destructor puts the previous layer back before the results
    // are checked.
    bool ok;
    {
      test::FaultEnv env;
      env.append_budget = c.append_budget;
      if (c.fail_rename) {
        // The leading slash makes the match cover the whole file name, so a target such as ab.txt
        // would not be hit. The lambda copies the string, which ends with this block while the
        // lambda is called later.
        const std::string suffix = std::string("/") + c.fail_rename;
        env.fail_rename = [suffix](const std::string& to) {
          return to.size() >= suffix.size() && to.compare(to.size() - suffix.size(), suffix.size(), suffix) == 0;
        };
      }
      env.fail_sync_file_system = c.fail_sync_file_system;
      ok = Unpack(pack, &op);
    }
    EXPECT_EQ(ok, c.placed.size() == content.size());
    // The listing takes in every regular file, so a leftover temporary file would break the
    // equality as well as a missing or extra final one.
    EXPECT_EQ(FilesBelow(save_), c.placed);
    int64_t placed_bytes = 0;
    for (const std::string& rel : c.placed) {
      EXPECT_TRUE(test::ReadFile(save_ + "/" + rel) == content.at(rel)) << rel;
      placed_bytes += static_cast<int64_t>(content.at(rel).size());
    }
    EXPECT_EQ(op.completed, placed_bytes);
  }
}

TEST_F(FilePackTest, GivenTimesReplaceTheTwoSecondOnesOfThePack) {
  std::string pack = ThreeFilePack();
  fs::create_directories(save_ + "/sub1");
  fs::create_directories(save_ + "/sub2/deep");
  // Times go to entries by position. The list is shorter than the pack, which shows that an entry
  // past its end falls back to the time in the pack; it is passed by pointer and must live until
  // the update is done.
  const std::vector<int64_t> times = {kOddSecond + 10, kOddSecond + 20};  // the third keeps its own
  TFileUnpackHandle h(pack);
  h.SetSavePath(save_);
  h.SetEntryTimes(&times);
  ASSERT_TRUE(h.Update());
  struct stat st{};
  ASSERT_EQ(::stat((save_ + "/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, kOddSecond + 10);
  ASSERT_EQ(::stat((save_ + "/sub1/b.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, kOddSecond + 20);
  ASSERT_EQ(::stat((save_ + "/sub2/deep/c.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, kOddSecond) << "the pack's own time";
}

// Other zip readers find each entry's exact second in its extended-timestamp field (the
// DOS fields count in steps of two seconds); zips written elsewhere with such a field
// keep their second too, and zips without one (an earlier build's packs) their 2-second
// time.
TEST_F(FilePackTest, EntriesCarryTheirExactSecondForEveryReader) {
  const std::string pack = ThreeFilePack();
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(pack.data(), pack.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  ASSERT_NE(za, nullptr);
  for (zip_uint64_t i = 0; i < 3; ++i) {
    // The field has to be in both places, since one reader goes by the local headers and another
    // by the central directory.
    for (zip_flags_t where : {ZIP_FL_LOCAL, ZIP_FL_CENTRAL}) {
      zip_uint16_t length = 0;
      const zip_uint8_t* field = zip_file_extra_field_get_by_id(za, i, 0x5455, 0, &length, where);
      ASSERT_NE(field, nullptr) << i;
      ASSERT_EQ(length, 5);
      EXPECT_EQ(field[0] & 1, 1) << "the modification time follows";
      // Rebuilds the seconds from four bytes, lowest first. The top byte is widened to unsigned
      // before the shift, as shifting a value of 128 or more by 24 would not fit in an int.
      const int32_t t = static_cast<int32_t>(field[1] | field[2] << 8 | field[3] << 16 | uint32_t{field[4]} << 24);
      EXPECT_EQ(t, kOddSecond);
    }
  }
  zip_discard(za);
  zip_error_fini(&err);

  struct Case {
    const char* name;
    std::string pack;
    // With the field the odd second 1600000003 survives, stored or compressed. Without it only the
    // DOS time is left, which holds half the seconds rounded down: 1600000001 ends in second 41,
    // is kept as 20 and comes back as 40, one second early.
    std::time_t want;
  } cases[] = {
      {"a stored zip with the field", RawPack({{"t.txt", "text"}}, false, kOddSecond + 2), kOddSecond + 2},
      {"a compressed zip with the field", RawPack({{"t.txt", std::string(5000, 't')}}, true, kOddSecond + 2),
       kOddSecond + 2},
      {"a zip without the field", RawPack({{"t.txt", "text"}}, false, kOddSecond, false), kOddSecond - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(save_);
    fs::create_directories(save_);
    ASSERT_TRUE(Unpack(c.pack));
    EXPECT_EQ(MTime(save_ + "/t.txt"), c.want);
  }
}

TEST_F(FilePackTest, EmptyPackUnpacksNothing) {
  TFilePackWriter w;
  ASSERT_TRUE(w.Open());
  // Closing a pack with no entries still gives a pack rather than no value, and unpacking it
  // counts as success.
  std::string pack = w.Close().value();
  EXPECT_TRUE(MyZipUtil::getPathList(pack).empty());
  fs::create_directories(save_);
  EXPECT_TRUE(Unpack(pack));
  EXPECT_TRUE(fs::is_empty(save_));
}

TEST_F(FilePackTest, HostileEntryNamesAreRefused) {
  std::string outside = dir_.Sub("outside");
  fs::create_directories(outside);
  fs::create_directories(save_ + "/sub");
  // A link inside the save folder that leads out of it: an entry named below it would land in the
  // outside folder if the link were followed.
  fs::create_directory_symlink(outside, save_ + "/link");
  // Both separators are tried, since a backslash in an entry name counts as one. The rest climb
  // out, start at the root, pass through the link, contain an empty or dot part, or end in a slash
  // as a folder's name does.
  const char* names[] = {"..\\evil.txt",       "../evil.txt",        "/evil.txt",
                         "\\evil.txt",         "sub\\..\\..\\evil.txt", "sub/../../evil.txt",
                         "link\\evil.txt",     "link/evil.txt",      "sub/./evil.txt",
                         "sub//evil.txt",      "evil.txt/"};
  for (const char* name : names) {
    std::string pack = RawPack({{"good.txt", "fine"}, {name, "bad"}});
    // Listing still shows both names, so the refusal that follows comes from the unpack itself and
    // concerns the one entry: good.txt has to arrive each time.
    ASSERT_EQ(MyZipUtil::getPathList(pack).size(), 2u) << name;
    EXPECT_FALSE(Unpack(pack)) << name;
    EXPECT_EQ(test::ReadFile(save_ + "/good.txt"), "fine") << name;
    EXPECT_TRUE(fs::is_empty(outside)) << name;
    // Where a climbing name would land: one level above the save folder. The check after it covers
    // the dot and double-slash names, which would otherwise resolve to sub/evil.txt.
    EXPECT_FALSE(fs::exists(dir_.Sub("evil.txt"))) << name;
    EXPECT_FALSE(fs::exists(save_ + "/sub/evil.txt")) << name;
    // Removed so that the next round has to unpack it anew instead of finding this round's copy.
    fs::remove(save_ + "/good.txt");
  }
}

TEST_F(FilePackTest, DamagedPacksAndEntriesFail) {
  std::string pack = RawPack({{"a.txt", std::string(1000, 'a')}, {"b.txt", "bbbb"}});
  fs::create_directories(save_);
  // Stored data: flipping one byte of it breaks the entry's checksum.
  std::string damaged = pack;
  // The entry is stored uncompressed, so its 1000 letters stand in the zip as they are. Changing
  // one in the middle leaves the headers and the other entry intact, and only a.txt may fail.
  size_t at = damaged.find(std::string(1000, 'a'));
  ASSERT_NE(at, std::string::npos);
  damaged[at + 500] = 'X';
  EXPECT_FALSE(Unpack(damaged));
  EXPECT_FALSE(fs::exists(save_ + "/a.txt"));
  EXPECT_FALSE(fs::exists(save_ + "/a.txt.qx_part"));
  EXPECT_EQ(test::ReadFile(save_ + "/b.txt"), "bbbb");

  EXPECT_FALSE(Unpack("this is no zip archive at all"));
  // A zip's directory stands at its end, so the first half has entry data but nothing to find it
  // by.
  EXPECT_FALSE(Unpack(pack.substr(0, pack.size() / 2)));
  EXPECT_TRUE(MyZipUtil::getPathList("garbage").empty());
}

TEST_F(FilePackTest, WriterRefusesWhatCouldNotComeBackUnchanged) {
  Put(src_ + "/ok.txt", "ok");
  // One byte above the largest size a pack takes.
  Put(src_ + "/big.bin", std::string(kDataBufSize + 1, 'b'));
  TFilePackWriter w;
  EXPECT_FALSE(w.AddFile("ok.txt", src_ + "/ok.txt", false, "")) << "no pack open";
  ASSERT_TRUE(w.Open());
  // Each of these would be altered or refused on the way back; the backslash, for one, would be
  // read as a separator and turn one file name into a folder and a file.
  for (const char* name : {"back\\slash.txt", "../ok.txt", "/ok.txt", "", "a//ok.txt", "./ok.txt"}) {
    EXPECT_FALSE(w.AddFile(name, src_ + "/ok.txt", false, "")) << name;
  }
  EXPECT_FALSE(w.AddFile("big.bin", src_ + "/big.bin", false, ""));
  EXPECT_FALSE(w.AddFile("gone.txt", src_ + "/gone.txt", false, ""));
  EXPECT_FALSE(w.AddFile("ok.txt", src_ + "/ok.txt", true, "")) << "an empty password cannot encipher";
  // A time the pack could not carry to the second: the file goes on its own.
  Put(src_ + "/2040.txt", "late", std::time_t{2240611200});
  EXPECT_FALSE(w.AddFile("2040.txt", src_ + "/2040.txt", false, ""));
  EXPECT_FALSE(w.AddData("2040.txt", "late", core::UnixToDateTime(2240611200, true)));
  // None of the refusals may leave a partial entry behind, and the same writer must still accept a
  // good file afterwards.
  EXPECT_EQ(w.getZipCount(), 0);
  EXPECT_TRUE(w.AddFile("ok.txt", src_ + "/ok.txt", false, ""));
  EXPECT_EQ(w.getZipCount(), 1);
  EXPECT_EQ(w.getZipSize(), 2);
}

// ---- Permission bits ------------------------------------------------------------------------

// The bits of each entry as another zip reader sees them.
std::vector<std::optional<uint32_t>> UnixModes(const std::string& pack) {
  std::vector<std::optional<uint32_t>> out;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(pack.data(), pack.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  // A pack that cannot be opened gives an empty list, which then fails the comparison instead of
  // crashing.
  for (zip_int64_t i = 0; za && i < zip_get_num_entries(za, 0); ++i) {
    zip_uint8_t host = 0;
    zip_uint32_t external = 0;
    zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &host, &external);
    // The upper 16 bits of the external attributes hold the Unix mode, file type included, but
    // only when the host field says Unix; otherwise the entry counts as having no bits.
    out.push_back(host == ZIP_OPSYS_UNIX ? std::optional<uint32_t>(external >> 16) : std::nullopt);
  }
  if (za) zip_discard(za);
  zip_error_fini(&err);
  return out;
}

// Entries carry their source's bits as Unix attributes: a backing-up computer's files their
// own, a storage computer's copies those kept with them (none for a copy without a record);
// a storage computer unpacks them into private copies that keep the bits as records.
TEST_F(FilePackTest, PermissionBitsRideOnUnixAttributesAndStoredCopiesKeepThemAsRecords) {
  struct File {
    const char* name;
    std::optional<uint32_t> mode;
  };
  const File files[] = {{"u600.txt", 0600}, {"g640.txt", 0640}, {"o644.txt", 0644},
                        {"x755.sh", 0755},  {"sub/unknown.txt", std::nullopt}};
  const std::string stored = dir_.Sub("stored");
  const std::string copies = dir_.Sub("copies");
  for (bool stored_copy : {false, true}) {
    SCOPED_TRACE(stored_copy ? "a storage computer's restore pack" : "a backup's pack");
    TFilePackWriter w;
    // Decides where the writer looks for the bits: in the record kept with a stored copy, or on
    // the file itself.
    w.SetIsStoredCopy(stored_copy);
    ASSERT_TRUE(w.Open());
    std::vector<std::optional<uint32_t>> want;
    for (const File& f : files) {
      const std::string path = (stored_copy ? stored : src_) + "/" + f.name;
      Put(path, std::string("bytes of ") + f.name);
      if (stored_copy) {
        ::chmod(path.c_str(), 0600);
        // The copy itself is 0600 whatever its record says, so a writer that took the file's own
        // bits would show up at once, for example as 0600 in place of 0755.
        ASSERT_TRUE(FileModeUtil::WriteStoredMode(path, f.mode));
      } else {
        ::chmod(path.c_str(), f.mode.value_or(0600));
      }
      ASSERT_TRUE(w.AddFile(f.name, path, false, ""));
      // A plain source always has bits, so the unknown one carries the 0600 it was just given; a
      // stored copy without a record carries none, and the writer then reports 0.
      const std::optional<uint32_t> carried = stored_copy ? f.mode : std::optional<uint32_t>(f.mode.value_or(0600));
      EXPECT_EQ(w.getLastFileMode(), carried.value_or(0)) << f.name;
      // 0100000 marks a regular file, so 0640 is expected in the zip as 0100640.
      want.push_back(carried ? std::optional<uint32_t>(0100000 | *carried) : std::nullopt);
    }
    const std::string pack = w.Close().value_or("");
    EXPECT_EQ(UnixModes(pack), want);

    // The storage side: every copy private, its source's bits in its record.
    fs::remove_all(copies);
    fs::create_directories(copies);
    TFileUnpackHandle unpack(pack);
    unpack.SetSavePath(copies);
    // Lets the unpack make the sub folder, which this test does not create beforehand.
    unpack.SetIsCreateFolders(true);
    unpack.SetIsStoredCopy(true);
    ASSERT_TRUE(unpack.Update());
    for (size_t i = 0; i < std::size(files); ++i) {
      const std::string copy = copies + "/" + files[i].name;
      EXPECT_EQ(test::ModeOf(copy), 0600u) << files[i].name;
      // Masking with 0777 takes the file type off again, 0100640 giving 0640; an entry without
      // bits must leave a copy without a record.
      const std::optional<uint32_t> kept = want[i] ? std::optional<uint32_t>(*want[i] & 0777) : std::nullopt;
      EXPECT_EQ(test::StoredModeOf(copy), kept) << files[i].name;
    }
  }
}

TEST(ZipUnixMode, OnlyARegularFileOfAUnixHostGivesItsPermissionBits) {
  struct Case {
    const char* name;
    uint8_t host;
    uint32_t unix_mode;
    std::optional<uint32_t> want;
  };
  // Bits count only with a Unix host and the regular-file type together. 0107755 is a regular file
  // with all three special bits and gives 0755, while 0644 with no type at all gives nothing.
  const Case cases[] = {
      {"regular 0640", 3, 0100640, 0640},
      {"setuid, setgid and sticky dropped", 3, 0107755, 0755},
      {"a link", 3, 0120777, std::nullopt},
      {"a folder", 3, 040755, std::nullopt},
      {"no file type", 3, 0644, std::nullopt},
      {"a DOS host", 0, 0100644, std::nullopt},
  };
  // The shift puts the mode where a zip keeps it, in the upper half of the attributes: 0100640 is
  // 0x81A0 and is passed as 0x81A00000.
  for (const Case& c : cases)
    EXPECT_EQ(MyZipUtil::getUnixMode(c.host, c.unix_mode << 16), c.want) << c.name;
}

}  // namespace
}  // namespace stow::transfer
