#include <gtest/gtest.h>

#include <cmath>

#include "core/daily_log.h"
#include "core/date_time.h"
#include "core/settings.h"
#include "support/test_support.h"

namespace stow::core {
namespace {

TEST(Settings, DefaultsAndOverrides) {
  test::ScopedEnv port("STOWHAVEN_UDP_PORT", "19542");
  test::ScopedEnv bad("STOWHAVEN_SERVER_PORT", "70000");
  test::ScopedEnv web("STOWHAVEN_WEB_ROOT", "http://127.0.0.1:1/x");
  EXPECT_EQ(Settings().udp_port, 19542);
  EXPECT_EQ(Settings().server_port, 8484);  // out of range keeps the default
  EXPECT_EQ(Settings().web_root, "http://127.0.0.1:1/x/");
  EXPECT_EQ(Settings().cipher_key, "QzHarlowpen7358");
}

TEST(Settings, DataFolderFollowsProgramNameWithoutOverride) {
  test::ScopedEnv no_data("STOWHAVEN_DATA_DIR");
  test::ScopedEnv xdg("XDG_DATA_HOME", "/tmp/xdg-test");
  EXPECT_EQ(Settings().data_dir, "/tmp/xdg-test/Stowhaven_Cloud_Client");
}

// A worker may read a value through a reference taken just before a test reloads; the
// sanitizer build turns a freed object into a failure here.
TEST(Settings, ReferenceTakenBeforeAReloadStaysReadable) {
  test::ScopedEnv first("STOWHAVEN_PC_NAME", "before-reload");
  const AppSettings& before = Settings();
  {
    test::ScopedEnv second("STOWHAVEN_PC_NAME", "after-reload");
    EXPECT_EQ(Settings().pc_name, "after-reload");
    EXPECT_EQ(before.pc_name, "before-reload");
  }
  EXPECT_EQ(before.pc_name, "before-reload");
}

TEST(DateTime, UnixRoundTripAndKnownDay) {
  EXPECT_DOUBLE_EQ(UnixToDateTime(0, true), 25569.0);
  std::time_t t = 1700000000;
  EXPECT_EQ(DateTimeToUnix(UnixToDateTime(t, true), true), t);
  EXPECT_EQ(DateTimeToUnix(UnixToDateTime(t, false), false), t);
  EXPECT_EQ(SecondsBetween(41521.0, 41521.5), 43200);
  // A time from a peer or a file may be no time at all: the conversion stays defined.
  EXPECT_EQ(DateTimeToUnix(std::nan(""), true), 0);
  EXPECT_EQ(DateTimeToUnix(1e300, true), std::time_t{1} << 62);
  EXPECT_EQ(DateTimeToUnix(-HUGE_VAL, false), -(std::time_t{1} << 62));
  // Times a whole number of seconds apart are never read as a fraction less.
  for (int s = 1; s < 200; ++s) {
    TDateTime a = UnixToDateTime(1700000000 + 37 * s, true);
    EXPECT_EQ(SecondsBetween(a, a + s / kSecondsPerDay), s) << s;
    EXPECT_EQ(SecondsBetween(a + s / kSecondsPerDay, a), -s) << s;
  }
}

}  // namespace
}  // namespace stow::core
