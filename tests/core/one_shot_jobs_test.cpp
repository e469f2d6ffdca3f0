#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "core/stowhaven.h"
#include "core/timer.h"
#include "core/update_check.h"
#include "core/web_url.h"
#include "support/fake_web_server.h"
#include "support/test_support.h"

namespace stow::core {
namespace {

class StepClock : public TimerClock {
 public:
  std::chrono::milliseconds Now() override { return now_.load(); }
  void Advance(std::chrono::seconds d) { now_ = now_.load() + d; }

 private:
  std::atomic<std::chrono::milliseconds> now_{std::chrono::hours(1)};
};

// The three jobs the core adds at start, run through 40 seconds of a hand-moved clock.
class OneShotJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    timer_ = std::make_unique<TMyTimerHandler>(&clock_);
    MyTimerHandler = timer_.get();
    StowhavenSteps().CheckForUpdate = [this] {
      ran_.push_back("CheckForUpdate");
      CheckForUpdate();
    };
    InstallStowhavenAutoHooks();
    MyProductUrl::IniUrl();  // as the main window does
    TStowhavenCreate create;
    create.AddMarkAppRunTimeTimer();
    create.AddDownloadRarDllTimer();
    create.AddCheckForUpdateTimer();
  }
  void TearDown() override {
    timer_->StopRun();
    MyTimerHandler = nullptr;
    timer_.reset();
    StowhavenSteps() = TStowhavenSteps{};
    MyStowhavenAutoApi::SetHooks({});
    MyProductUrl::UniniUrl();
  }
  void RunFortySeconds() {
    for (int s = 0; s < 40; ++s) {
      clock_.Advance(std::chrono::seconds(1));
      timer_->CheckTimers();
    }
  }
  int JobsLeft() {
    int n = 0;
    for (const auto& name : timer_->JobNames())
      n += name == "MarkAppRunTime" || name == "DownloadRarDll" || name == "CheckForUpdate";
    return n;
  }

  StepClock clock_;
  std::unique_ptr<TMyTimerHandler> timer_;
  std::vector<std::string> ran_;
};

TEST_F(OneShotJobsTest, EachRunsOnceInOrderAndReachesTheWebService) {
  test::FakeWebServer web;
  ASSERT_NE(web.Start(), 0);
  test::ScopedEnv root("STOWHAVEN_WEB_ROOT", web.Root());
  RunFortySeconds();
  EXPECT_EQ(JobsLeft(), 0) << "each job removes itself";
  ASSERT_EQ(ran_, std::vector<std::string>{"CheckForUpdate"});
  web.WaitForRequests(2, std::chrono::seconds(5));
  auto requests = web.Requests();
  ASSERT_EQ(requests.size(), 2u) << "the archive library is never downloaded";
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/Download/StowhavenClient.inf");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/register/AppRunMark.aspx");
  RunFortySeconds();
  EXPECT_EQ(web.Requests().size(), 2u) << "never again in this run";
}

TEST_F(OneShotJobsTest, EmptyWebRootMakesNoWebCall) {
  test::FakeWebServer web;
  ASSERT_NE(web.Start(), 0);
  test::ScopedEnv root("STOWHAVEN_WEB_ROOT", "");
  RunFortySeconds();
  EXPECT_EQ(JobsLeft(), 0);
  EXPECT_EQ(ran_, std::vector<std::string>{"CheckForUpdate"});
  EXPECT_TRUE(web.Requests().empty());
}

TEST(UpdateCheck, OnlyALaterVersionCounts) {
  EXPECT_EQ(ParseUpdateVersion("[App]\r\nVersion=1.2.3\r\n"), "1.2.3");
  EXPECT_EQ(ParseUpdateVersion("no version here"), "");
  struct Case {
    const char* a;
    const char* b;
    bool later;
  } cases[] = {{"1.0.1", "1.0.0", true}, {"1.0", "1.0.0", false}, {"0.9.9", "1.0.0", false},
               {"1.10.0", "1.9.0", true}, {"2", "1.99.99", true}, {"x", "1.0.0", false}};
  for (const auto& c : cases) EXPECT_EQ(IsLaterVersion(c.a, c.b), c.later) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace stow::core
