/*
 * Checks WriteLog against the Log folder under the data directory: with no folder nothing is
 * written or created, and entries from several threads at once land whole in the day's file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <regex>
#include <thread>
#include <vector>

#include "core/daily_log.h"
#include "support/test_support.h"

namespace stow::core {
namespace {

// The day is taken in local time, so near midnight the name can differ from the UTC date.
std::string TodayFile(const std::string& folder) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char name[32];
  std::strftime(name, sizeof name, "Log.%Y%m%d.txt", &tm);
  return folder + "/" + name;
}

TEST(DailyLog, NothingIsWrittenWhileTheLogFolderIsMissing) {
  test::TempDir dir;
  test::ScopedEnv data("STOWHAVEN_DATA_DIR", dir.path());
  WriteLog("lost");
  struct stat st;
  EXPECT_NE(::stat(dir.Sub("Log").c_str(), &st), 0) << "the log folder is never created";
}

TEST(DailyLog, ConcurrentEntriesComeOutWholeInTheirFormat) {
  test::TempDir dir;
  test::ScopedEnv data("STOWHAVEN_DATA_DIR", dir.path());
  ::mkdir(dir.Sub("Log").c_str(), 0700);
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) WriteLog("thread " + std::to_string(t) + " entry " + std::to_string(i));
    });
  for (auto& th : threads) th.join();

  std::string text = test::ReadFile(TodayFile(dir.Sub("Log")));
  // The time part is optional, so a stamp of just the date also matches; a blank line closes the
  // entry.
  const std::regex entry(R"(\d{4}-\d{2}-\d{2}( \d{2}:\d{2}:\d{2})?   thread \d entry \d+\r\n\r\n)");
  auto count = std::distance(std::sregex_iterator(text.begin(), text.end(), entry), std::sregex_iterator());
  // 4 threads times 50 entries, 200 in all.
  EXPECT_EQ(count, kThreads * kEach);
  // Nothing but whole entries: removing every entry leaves nothing.
  EXPECT_EQ(std::regex_replace(text, entry, ""), "");
}

}  // namespace
}  // namespace stow::core
