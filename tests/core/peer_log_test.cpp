#include "core/peer_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "core/daily_log.h"
#include "support/test_support.h"

namespace stow::core {
namespace {

std::atomic<std::time_t> g_now{0};
std::time_t TestNow() { return g_now.load(); }

// The |n|th address of the test's network |net|.
std::string Address(int net, size_t n) {
  return "10." + std::to_string(net) + "." + std::to_string(n / 250) + "." + std::to_string(n % 250);
}

// A local time of an ordinary day.
std::time_t At(int hour, int minute) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 4;
  tm.tm_mday = 14;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// The daily log in a folder of the test's own, and the clock of the counts in the test's hand.
class PeerLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(LogFolder());
    g_now = At(0, 30);
    PeerLog::SetClock(&TestNow);
    PeerLog::Clear();
  }
  void TearDown() override {
    PeerLog::SetClock(nullptr);
    PeerLog::Clear();
  }
  std::string Log() const { return test::ReadFolderFiles(LogFolder()); }
  size_t Entries() const { return test::CountOf(Log(), "\r\n\r\n"); }
  size_t Lines(const std::string& text) const { return test::CountOf(Log(), text); }

  // A failure of |kind| from |source|, |times| times.
  static void Fail(const std::string& source, const std::string& kind, int times = 1) {
    for (int i = 0; i < times; ++i) PeerLog::Write(source, "Failed from " + source + ": " + kind);
  }

  test::TempDir dir_;
  test::ScopedEnv data_{"STOWHAVEN_DATA_DIR", dir_.path()};
};

// Whatever floods the log, another address's first failure is still told, and the day's
// lines stay within the bound.
TEST_F(PeerLogTest, AFloodLeavesRoomForANewSource) {
  const struct Case {
    const char* name;
    int sources, kinds, repeats;
    size_t entries;  // what the flood writes
  } cases[] = {
      {"one address, one failure", 1, 1, 5000, 1},
      {"one address, many failures", 1, 50, 20, PeerLog::kMaxKindsPerSource + 1},
      {"52 addresses", 52, 3, 50, 52 * 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(LogFolder());
    std::filesystem::create_directories(LogFolder());
    PeerLog::Clear();
    for (int r = 0; r < c.repeats; ++r)
      for (int s = 0; s < c.sources; ++s)
        for (int k = 0; k < c.kinds; ++k) Fail("10.1.0." + std::to_string(s), "kind " + std::to_string(k));
    EXPECT_EQ(Entries(), c.entries) << Log();
    Fail("10.2.0.1", "kind 0");
    EXPECT_EQ(Lines("Failed from 10.2.0.1: kind 0"), 1u) << "a new source is told";
  }
}

TEST_F(PeerLogTest, SourcesBeyondTheDaysShareAreCountedAndToldHourly) {
  const int beyond = 40;
  for (size_t s = 0; s < PeerLog::kMaxSources + beyond; ++s) Fail(Address(3, s), "x");
  EXPECT_EQ(Entries(), PeerLog::kMaxSources + 1);
  EXPECT_EQ(Lines("More than " + std::to_string(PeerLog::kMaxSources) + " addresses caused log lines today"), 1u);
  g_now += PeerLog::kRepeatSeconds;
  Fail("10.9.9.9", "x");
  EXPECT_EQ(Lines("Not logged since 00:30: " + std::to_string(beyond) + " lines caused by further addresses"), 1u)
      << Log();
  // Sources that made it into the day still tell of repeats.
  Fail("10.3.0.0", "x");
  EXPECT_EQ(Lines("Failed from 10.3.0.0: x (1 time more since 00:30)"), 0u) << "no repeat was left out";
  EXPECT_EQ(Lines("Failed from 10.3.0.0: x"), 2u);
}

TEST_F(PeerLogTest, RepeatsAreWrittenWithTheirCountAtMostHourlyPerSource) {
  Fail("10.4.0.1", "first", 10);
  g_now = At(0, 45);
  Fail("10.4.0.1", "second", 3);
  EXPECT_EQ(Entries(), 2u);
  g_now = At(1, 29);
  Fail("10.4.0.1", "first");
  EXPECT_EQ(Entries(), 2u) << "not an hour since its line";
  g_now = At(1, 31);
  Fail("10.4.0.1", "first");
  EXPECT_EQ(Lines("Failed from 10.4.0.1: first (10 times more since 00:30)\r\n"), 1u) << Log();
  // The second kind's hour is over too, but its source has told one repeat this hour.
  g_now = At(1, 50);
  Fail("10.4.0.1", "second");
  EXPECT_EQ(Entries(), 3u);
  g_now = At(2, 31);
  Fail("10.4.0.1", "second");
  EXPECT_EQ(Lines("Failed from 10.4.0.1: second (3 times more since 00:45)\r\n"), 1u) << Log();
}

TEST_F(PeerLogTest, ADayBoundsEveryLineAndTheNextNamesEveryoneAgain) {
  const size_t sources = PeerLog::kMaxSources + 10;
  // Every source fails in more ways than it may tell, every half hour of the day.
  for (g_now = At(0, 30); g_now < At(23, 59); g_now += 1800)
    for (size_t s = 0; s < sources; ++s)
      for (int k = 0; k < PeerLog::kMaxKindsPerSource + 2; ++k)
        Fail(Address(5, s), "kind " + std::to_string(k));
  const size_t entries = Entries();
  EXPECT_LE(entries, PeerLog::kMaxSources * (PeerLog::kMaxKindsPerSource + 25) + 25);
  EXPECT_GE(entries, PeerLog::kMaxSources * (PeerLog::kMaxKindsPerSource + 1)) << "every source told of its share";
  g_now = At(23, 59) + 120;
  Fail("10.5.0.0", "kind 0");
  EXPECT_EQ(Entries(), entries + 1) << "a new day";
}

TEST_F(PeerLogTest, AnEntryIsCutAndSeveralGoTogether) {
  std::string long_text(5000, 'y');
  long_text += "\xC3\xA9";
  const std::vector<std::string> first{"Received from 10.6.0.1", long_text, ""};
  const std::vector<std::string> again{"Received from 10.6.0.1", "again", ""};
  PeerLog::Write("10.6.0.1", "broadcast", first);
  PeerLog::Write("10.6.0.1", "broadcast", again);
  const std::string log = Log();
  EXPECT_EQ(Entries(), 3u) << log;
  std::string cut(PeerLog::kMaxEntryBytes, 'y');
  cut += "...\r\n";
  EXPECT_EQ(test::CountOf(log, cut), 1u);
  EXPECT_EQ(test::CountOf(log, "again"), 0u);
}

}  // namespace
}  // namespace stow::core
