/*
 * Checks resumable file copying, the naming of partial files and the speed limiter. Copies run
 * through a fixture that writes a source of repeatable random bytes, runs a new copy handle over
 * it and lets a recording operator count the callbacks. Data gathers in a partial file beside the
 * destination, so an interrupted copy can go on from the size found there while an older
 * destination stays intact. The speed tests replace the clock with one that moves only when told
 * to, which makes the waiting times exact.
 */
#include "transfer/local_copy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "core/list_name.h"
#include "core/my_file_path.h"
#include "support/test_support.h"
#include "transfer/data_cipher.h"
#include "transfer/fault_env.h"

namespace stow::transfer {
namespace {
namespace fs = std::filesystem;

// The tests with sources of 9 * 1048576 bytes or slightly more expect one full chunk and one
// remainder, so this value must be below 9 MiB and at least about half of it.
constexpr int64_t kChunk = kMaxChunkSize;
// A fixed time in the past, so a copy that merely got the time of its writing would not match.
constexpr std::time_t kSourceTime = 1577934246;  // 2020-01-02 03:04:06 UTC

// The same seed gives the same bytes on each run, and random content makes a misplaced or repeated
// block show up in a comparison.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// What the file would hold when enciphered in one go, buffer by buffer.
std::string EncipherLikeACopy(const std::string& plain, const std::string& password) {
  std::string out;
  for (size_t pos = 0; pos < plain.size(); pos += kDataBufSize) {
    std::string piece = plain.substr(pos, kDataBufSize);
    // Encrypts the piece in place and hands nothing on from the piece before, so the output
    // depends on where pieces begin. That is why a resumed cipher copy has to start at a multiple
    // of kDataBufSize.
    CopyFileUtil::Encrypt(piece.data(), static_cast<int32_t>(piece.size()), password);
    out += piece;
  }
  return out;
}

class RecordingOperator : public TCopyFileOperator {
 public:
  int stop_after_chunks = -1;  // ReadIsNextCopy answers false once this many were written
  std::vector<int64_t> chunks;
  int refreshes = 0, marks = 0, lack = 0, read_errors = 0, write_errors = 0;
  // Stays -1 until a mark arrives, then holds the position from which the copy could be resumed.
  int64_t pos_at_mark = -1;

  bool ReadIsNextCopy() override {
    // Each written chunk adds one entry through AddSpeedSpace, so a limit of 1 lets the first
    // chunk through and refuses the second. A negative limit never stops the copy.
    return stop_after_chunks < 0 || static_cast<int>(chunks.size()) < stop_after_chunks;
  }
  void AddSpeedSpace(int64_t n) override { chunks.push_back(n); }
  void RefreshCompletedSpace() override { ++refreshes; }
  void MarkContinusCopy() override {
    ++marks;
    pos_at_mark = ReadFilePos();
  }
  void DesWriteSpaceLack() override { ++lack; }
  void ReadFileError() override { ++read_errors; }
  void WriteFileError() override { ++write_errors; }
  // Marks are left out because a copy stopped on request is marked for resuming without having
  // failed.
  int failures() const { return lack + read_errors + write_errors; }
};

class LocalCopyTest : public ::testing::Test {
 protected:
  std::string MakeSource(size_t size, uint32_t seed = 1) {
    std::string data = RandomBytes(size, seed);
    test::WriteFile(src_, data);
    // Set after the write, since writing the file would replace the time again.
    core::MyFileSetTime::SetTime(src_, core::UnixToDateTime(kSourceTime, true));
    return data;
  }

  // Builds a new handle for each call, so a resumed copy knows nothing of the earlier run except
  // the position passed in and what is on disk. An empty password leaves that cipher direction
  // unset, and an empty from means the fixture's source.
  bool Copy(RecordingOperator& op, int64_t position = 0, const std::string& encrypt = "",
            const std::string& decrypt = "", const std::string& from = "") {
    TCopyFileHandle h;
    h.SetPathInfo(from.empty() ? src_ : from, des_);
    h.SetCopyFileOperator(&op);
    if (position > 0) h.SetPosition(position);
    if (!encrypt.empty()) h.SetEncryptInfo(true, encrypt);
    if (!decrypt.empty()) h.SetDecryptInfo(true, decrypt);
    return h.Update();
  }

  test::TempDir dir_;
  // The members below are initialised in this order, and partial_ is worked out from des_, which
  // needs dir_; reordering them would read a member before it exists.
  std::string src_ = dir_.Sub("source.bin");
  std::string des_ = dir_.Sub("des/sub/source.bin");
  std::string partial_ = CopyFileUtil::getPartialPath(des_);
};

// An empty source reports no chunk but must still produce a file. The cases share one destination,
// so the second and third also replace an existing copy.
TEST_F(LocalCopyTest, CopiesInChunksAndKeepsTheTime) {
  struct Case {
    size_t size;
    std::vector<int64_t> chunks;
  } cases[] = {{0, {}}, {1000, {1000}}, {9 * 1048576, {kChunk, 9 * 1048576 - kChunk}}};
  for (const Case& c : cases) {
    std::string data = MakeSource(c.size);
    RecordingOperator op;
    ASSERT_TRUE(Copy(op)) << "size " << c.size;
    EXPECT_TRUE(test::ReadFile(des_) == data) << "size " << c.size;
    EXPECT_EQ(op.chunks, c.chunks) << "size " << c.size;
    EXPECT_EQ(op.failures() + op.marks, 0) << "size " << c.size;
    EXPECT_GE(op.refreshes, 1) << "size " << c.size;
    EXPECT_EQ(core::MyFileInfo::getFileLastWriteTime(des_), core::UnixToDateTime(kSourceTime, true));
    EXPECT_FALSE(fs::exists(partial_)) << "size " << c.size;
  }
}

// One chunk is written before the operator says stop, so the mark and the partial file both stand
// at kChunk. The resumed run then reports a single chunk holding the rest, 9 * 1048576 + 5 -
// kChunk bytes.
TEST_F(LocalCopyTest, StoppedCopyLeavesTheOldCopyAndResumesFromThePartialFile) {
  fs::create_directories(fs::path(des_).parent_path());
  test::WriteFile(des_, "the good old copy");
  std::string data = MakeSource(9 * 1048576 + 5);
  RecordingOperator stopped;
  stopped.stop_after_chunks = 1;
  EXPECT_FALSE(Copy(stopped));
  EXPECT_EQ(stopped.marks, 1);
  EXPECT_EQ(stopped.pos_at_mark, kChunk);
  EXPECT_EQ(stopped.failures(), 0);
  EXPECT_EQ(test::ReadFile(des_), "the good old copy");
  EXPECT_EQ(CopyFileUtil::ReadPartialSize(des_), kChunk);

  RecordingOperator resumed;
  ASSERT_TRUE(Copy(resumed, CopyFileUtil::ReadPartialSize(des_)));
  EXPECT_EQ(resumed.chunks, std::vector<int64_t>{9 * 1048576 + 5 - kChunk});
  EXPECT_TRUE(test::ReadFile(des_) == data);
  EXPECT_FALSE(fs::exists(partial_));
}

TEST_F(LocalCopyTest, EncryptedCopyKilledByAWriteFaultResumesAndDeciphers) {
  const std::string password = "pa55word";
  std::string data = MakeSource(9 * 1048576 + 13);
  {
    // Confined to this block so that the resumed copy below runs without the write budget.
    test::FaultEnv env;
    env.append_budget = kChunk + 100000;  // the second chunk's write fails part way
    RecordingOperator op;
    EXPECT_FALSE(Copy(op, 0, password));
    EXPECT_EQ(op.write_errors, 1);
    EXPECT_EQ(op.marks, 1);
    EXPECT_EQ(op.pos_at_mark, kChunk);
  }
  // The half-written chunk was cut off: the partial file holds what was confirmed.
  EXPECT_EQ(CopyFileUtil::ReadPartialSize(des_), kChunk);
  EXPECT_FALSE(fs::exists(des_));

  RecordingOperator op;
  ASSERT_TRUE(Copy(op, CopyFileUtil::ReadPartialSize(des_), password));
  std::string stored = test::ReadFile(des_);
  // Equality with the one-go result shows that the resume left no seam in the enciphered data.
  EXPECT_TRUE(stored == EncipherLikeACopy(data, password));
  EXPECT_TRUE(CopyFileUtil::DecryptStream(stored, password) == data);
}

TEST_F(LocalCopyTest, CipherResumeGoesBackToABufferBoundary) {
  const std::string password = "k";
  std::string data = MakeSource(3 * kDataBufSize + 77);
  std::string enciphered = EncipherLikeACopy(data, password);
  // A crash left two whole buffers and a ragged, partly garbage tail.
  fs::create_directories(fs::path(des_).parent_path());
  // The tail of 1234 bytes is shorter than a buffer, so the resume position rounds down to 2 *
  // kDataBufSize and the garbage is overwritten. One buffer and 77 bytes remain to be copied, as
  // the chunk list below confirms.
  test::WriteFile(partial_, enciphered.substr(0, 2 * kDataBufSize) + std::string(1234, 'X'));
  RecordingOperator op;
  ASSERT_TRUE(Copy(op, CopyFileUtil::ReadPartialSize(des_), password));
  EXPECT_EQ(op.chunks, std::vector<int64_t>{kDataBufSize + 77});
  EXPECT_TRUE(test::ReadFile(des_) == enciphered);

  // Restoring deciphers the same way, resume included.
  std::string restored = dir_.Sub("restored.bin");
  // Here the partial file holds plain text while the source is enciphered. Enciphering keeps the
  // length, so one position serves both files, and kDataBufSize + 5 falls back to kDataBufSize.
  test::WriteFile(CopyFileUtil::getPartialPath(restored), data.substr(0, kDataBufSize + 5));
  TCopyFileHandle back;
  back.SetPathInfo(des_, restored);
  back.SetPosition(kDataBufSize + 5);
  back.SetDecryptInfo(true, password);
  ASSERT_TRUE(back.Update());
  EXPECT_TRUE(test::ReadFile(restored) == data);
}

// Without a cipher there is no rounding: 333 bytes are kept and 1000 - 333 = 667 are copied.
TEST_F(LocalCopyTest, PlainResumeKeepsTheWholePartialFile) {
  std::string data = MakeSource(1000);
  fs::create_directories(fs::path(des_).parent_path());
  test::WriteFile(partial_, data.substr(0, 333));
  RecordingOperator op;
  ASSERT_TRUE(Copy(op, 333));
  EXPECT_EQ(op.chunks, std::vector<int64_t>{667});
  EXPECT_TRUE(test::ReadFile(des_) == data);
}

// A position with nothing on disk to match it ends the copy before it starts, with neither an
// error callback nor a mark, so the caller has to act on the false result.
TEST_F(LocalCopyTest, ResumeWithoutThePartialFileAnswersFalseSilently) {
  MakeSource(1000);
  RecordingOperator op;
  EXPECT_FALSE(Copy(op, 500));
  EXPECT_EQ(op.failures() + op.marks, 0);
  EXPECT_FALSE(fs::exists(des_));
}

TEST_F(LocalCopyTest, FailuresAreReportedOnce) {
  MakeSource(100);
  {
    RecordingOperator op;
    EXPECT_FALSE(Copy(op, 0, "", "", dir_.Sub("missing.bin")));
    EXPECT_EQ(op.read_errors, 1);
    // The sum of 1 shows that no second error and no mark came with the read error; a copy that
    // never began has nothing to resume.
    EXPECT_EQ(op.failures() + op.marks, 1);
  }
  {
    // A file where a folder must go.
    test::WriteFile(dir_.Sub("des"), "not a folder");
    RecordingOperator op;
    EXPECT_FALSE(Copy(op));
    EXPECT_EQ(op.write_errors, 1);
    EXPECT_EQ(op.failures() + op.marks, 1);
  }
}

TEST_F(LocalCopyTest, MissingDestinationRootCreatesNothing) {
  MakeSource(100);
  std::string root = dir_.Sub("unplugged");
  TCopyFileHandle h;
  RecordingOperator op;
  h.SetPathInfo(src_, root + "/_Driver/a/b.bin");
  // With a root set, a missing root counts as a write error instead of being created, so an absent
  // drive does not get a stray folder in its place. Once the root exists, the folders below it are
  // created as usual.
  h.SetDesRootPath(root);
  h.SetCopyFileOperator(&op);
  EXPECT_FALSE(h.Update());
  EXPECT_EQ(op.write_errors, 1);
  EXPECT_FALSE(fs::exists(root));

  fs::create_directories(root);
  // No operator is set on this handle; a copy also works without one.
  TCopyFileHandle again;
  again.SetPathInfo(src_, root + "/_Driver/a/b.bin");
  again.SetDesRootPath(root);
  EXPECT_TRUE(again.Update());
}

TEST(PartialName, RecognisedBySuffixOnly) {
  EXPECT_TRUE(CopyFileUtil::getIsPartialName("a.txt.qx_part"));
  EXPECT_TRUE(CopyFileUtil::getIsPartialName("/x/a.txt.e_ABC.qx_part"));
  EXPECT_FALSE(CopyFileUtil::getIsPartialName("a.qx_part.txt"));
  // With a cipher the 3 bytes past the second buffer are dropped; without one the position is kept
  // as it is.
  EXPECT_EQ(CopyFileUtil::getResumePos(2 * kDataBufSize + 3, true), 2 * kDataBufSize);
  EXPECT_EQ(CopyFileUtil::getResumePos(2 * kDataBufSize + 3, false), 2 * kDataBufSize + 3);
}

// A partial name fits wherever the name fits: up to 247 bytes the name and the suffix, beyond
// that a shorter name of the same folder, its own for each name, the same on every computer
// (sender and receiver both look for it), and never cutting a character in two.
TEST(PartialName, FitsWhereverTheNameFits) {
  const std::string folder = "/des/_Driver/x/";
  // The suffix takes 8 bytes, so 247 + 8 = 255 just fits the limit checked below, and 248 + 8 =
  // 256 does not.
  struct Case {
    const char* name;
    std::string file;
    bool plain;  // the name and the suffix
  } cases[] = {
      {"short", "a.txt", true},
      {"247 bytes", std::string(247, 'a'), true},
      {"248 bytes", std::string(248, 'a'), false},
      {"255 bytes", std::string(255, 'a'), false},
      {"255 bytes of two-byte letters", std::string(1, 'x') + [] {
         // The leading x and 127 two-byte letters make 1 + 254 = 255 bytes. The x puts the letters
         // at odd offsets, so a plain cut at an even length would split one.
         std::string s;
         for (int i = 0; i < 127; ++i) s += "\xc3\xa9";
         return s;
       }(), false},
  };
  std::set<std::string> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string partial = CopyFileUtil::getPartialPath(folder + c.file);
    ASSERT_EQ(partial.compare(0, folder.size(), folder), 0) << "beside the file";
    const std::string name = partial.substr(folder.size());
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(CopyFileUtil::getIsPartialName(name));
    if (c.plain) EXPECT_EQ(name, c.file + ".qx_part");
    EXPECT_EQ(CopyFileUtil::getPartialPath(folder + c.file), partial) << "always the same";
    // The shortened name depends on the file's name and not on its folder.
    EXPECT_EQ(CopyFileUtil::getPartialPath(c.file), name) << "without a folder too";
    EXPECT_TRUE(core::ListNameUtil::IsUtf8(name)) << "no letter cut in two";
    // The names of 248 and 255 letters begin alike, so this fails if shortening merely cuts them
    // off.
    EXPECT_TRUE(seen.insert(name).second);
  }
  // Long names that differ only at their ends have partial names of their own.
  EXPECT_NE(CopyFileUtil::getPartialPath(std::string(250, 'a') + "1"),
            CopyFileUtil::getPartialPath(std::string(250, 'a') + "2"));
}

// ---- Speed reader ------------------------------------------------------------------------

class FakeClock : public TSpeedClock {
 public:
  // Atomic because several threads use one clock in the shared limit test.
  std::atomic<int64_t> now{0};
  std::atomic<int64_t> slept{0};
  int64_t NowMs() override { return now.load(); }
  // Moves the time forward instead of waiting, so a window that is slept out is really over for
  // the reader.
  void SleepMs(int64_t ms) override {
    slept += ms;
    now += ms;
  }
};

TEST(SpeedReader, LimitSleepsOutTheRestOfTheWindow) {
  FakeClock clock;
  TSpeedReader reader(&clock);
  reader.SetLimitInfo(true, 1000000);
  EXPECT_FALSE(reader.AddCompleted(524288));
  EXPECT_EQ(clock.slept, 0);
  clock.now = 100;
  // The total reaches 1048576, above the budget of 1000000, at 100 ms, so the remaining 900 ms of
  // the one-second window are slept out. The excess of 48576 goes into the next window, where
  // another 524288 still fits.
  EXPECT_TRUE(reader.AddCompleted(524288));
  EXPECT_EQ(clock.slept, 900);
  EXPECT_EQ(reader.ReadLastSpeed(), 1048576);
  EXPECT_FALSE(reader.AddCompleted(524288));  // a fresh window with budget left
  EXPECT_EQ(clock.slept, 900);
}

TEST(SpeedReader, ThreadsShareOneLimit) {
  FakeClock clock;
  TSpeedReader reader(&clock);
  reader.SetLimitInfo(true, 1000000);
  clock.now = 100;
  std::atomic<int> windows{0};
  std::vector<std::thread> threads;
  // The three calls add the same amount, so their order does not matter: two fill the first
  // window, whose end is reported to one caller, and the third fits into the next.
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      if (reader.AddCompleted(524288)) ++windows;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(clock.slept, 900);
  EXPECT_EQ(windows, 1);
  // The first window's excess over its budget is carried into this one.
  EXPECT_EQ(reader.ReadAvailableSpeed(), 1000000 - 524288 - 48576);
}

TEST(SpeedReader, ALumpBeyondTheBudgetIsWaitedForInTheNextWindows) {
  FakeClock clock;
  TSpeedReader reader(&clock);
  reader.SetLimitInfo(true, 1000000);
  EXPECT_TRUE(reader.AddCompleted(3500000));  // a whole pack at once
  EXPECT_EQ(clock.slept, 1000);
  // The first wait leaves 2500000 carried over. The first two calls each wait out another window,
  // and the third finds 500003 spent, which is below the budget and needs no sleep.
  for (int i = 0; i < 3; ++i) reader.AddCompleted(1);
  // 3.5 s worth of data: three windows waited out, and half the fourth's budget spent.
  EXPECT_EQ(clock.slept, 3000);
  EXPECT_EQ(reader.ReadAvailableSpeed(), 500000 - 3);
}

TEST(SpeedReader, UnlimitedMeasuresWholeWindowsAndShowsSpentBudget) {
  FakeClock clock;
  TSpeedReader reader(&clock);
  reader.SetLimitInfo(false, 1000);
  EXPECT_FALSE(reader.AddCompleted(2000));
  // The budget of 1000 is still counted down without a limit, so 2000 completed bytes leave -1000
  // and nothing sleeps.
  EXPECT_EQ(reader.ReadAvailableSpeed(), -1000);
  EXPECT_FALSE(reader.ReadIsLimited());
  clock.now = 999;
  EXPECT_FALSE(reader.AddCompleted(0));
  // A window closes at the first call after a full second, so this one lasted 1500 ms: 3000 bytes
  // over 1.5 s give a speed of 2000.
  clock.now = 1500;
  EXPECT_TRUE(reader.AddCompleted(1000));
  EXPECT_EQ(reader.ReadLastSpeed(), 2000);
  EXPECT_EQ(clock.slept, 0);
}

}  // namespace
}  // namespace stow::transfer
