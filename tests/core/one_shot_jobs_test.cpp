/*
 * Runs the start-up jobs against a fake web server and checks what they request, log and show. The
 * fixture points the global timer handler at its own timer, hooks the update result into a
 * recorder and adds the jobs, which then run as RunSeconds moves the clock. The update check
 * fetches on a worker in real time, so a result has to be awaited even after the clock has passed
 * the due time. Tests about threads and shutdown skip the clock: they start the check directly and
 * hold its web reply open. FreeUpdateCheck comes before the recorded results are read without
 * their lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "core/debug_thread.h"
#include "core/main_thread.h"
#include "core/stowhaven.h"
#include "core/timer.h"
#include "core/update_check.h"
#include "core/web_url.h"
#include "support/fake_web_server.h"
#include "support/test_support.h"

namespace stow::core {
namespace {

using namespace std::chrono_literals;

constexpr char kUpdateTarget[] = "/Download/StowhavenClient.inf";
constexpr char kReportTarget[] = "/register/AppRunMark.aspx";

// Time stands still between calls to Advance, so 40 s of timer work needs no real wait. Advance
// loads and stores in two steps, so one thread alone may move the clock, while Now can be read
// from others.
class StepClock : public TimerClock {
 public:
  std::chrono::milliseconds Now() override { return now_.load(); }
  void Advance(std::chrono::seconds d) { now_ = now_.load() + d; }

 private:
  std::atomic<std::chrono::milliseconds> now_{std::chrono::hours(1)};
};

// A dispatcher whose main thread is a thread of its own, as the GUI thread is: Invoke
// hands the work to it and waits until it has run.
class ThreadDispatcher : public MainThreadDispatcher {
 public:
  ThreadDispatcher() : thread_([this] { Loop(); }) {}
  // stop_ is set under the lock so that Loop cannot test it, miss the change and then sleep
  // through the notify. The join must come before the queue and mutex are destroyed.
  ~ThreadDispatcher() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Invoke(const std::function<void()>& fn) override {
    // Work invoked from the dispatcher's own thread runs at once; queued, it would wait for a loop
    // that is itself waiting here.
    if (std::this_thread::get_id() == thread_.get_id()) return fn();
    std::promise<void> done;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The queued item refers to fn and done on the caller's stack, so Invoke has to block until
      // the promise is set.
      work_.push_back([&] {
        fn();
        done.set_value();
      });
    }
    cv_.notify_all();
    done.get_future().wait();
  }
  bool ShowMessage(MessageKind, const std::string&, const std::string&) override { return false; }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !work_.empty(); });
      // An empty queue after waking means stop_ is set. Work still queued at the stop is run
      // first, so a caller waiting in Invoke is released.
      if (work_.empty()) return;
      auto fn = std::move(work_.front());
      work_.pop_front();
      // Holding the lock while fn runs would keep other threads from queueing work.
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> work_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the rest exists
};

// What the update check showed, and on which thread.
struct Shown {
  std::mutex mu;
  std::condition_variable cv;
  // Both vectors grow together under one lock, so threads[i] is the thread that showed results[i].
  std::vector<UpdateCheckResult> results;
  std::vector<std::thread::id> threads;

  void Add(const UpdateCheckResult& r) {
    std::lock_guard<std::mutex> lock(mu);
    results.push_back(r);
    threads.push_back(std::this_thread::get_id());
    cv.notify_all();
  }
  // Waits (bounded) until |n| results have been shown.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, 15s, [&] { return results.size() >= n; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return results.size();
  }
};

// The three jobs the core adds at start, run on a hand-moved clock.
class OneShotJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    timer_ = std::make_unique<TMyTimerHandler>(&clock_);
    MyTimerHandler = timer_.get();
    StowhavenSteps().ShowUpdateResult = [this](const UpdateCheckResult& r) { shown_.Add(r); };
    InstallStowhavenAutoHooks();
    MyProductUrl::IniUrl();  // as the main window does
    TStowhavenCreate create;
    create.AddMarkAppRunTimeTimer();
    create.AddDownloadRarDllTimer();
    create.AddCheckForUpdateTimer();
  }
  // The order matters: the timer stops before the update check is freed, so that it cannot start
  // another one, and the check ends while the hook and shown_ still exist. The global pointer is
  // cleared before its handler is destroyed.
  void TearDown() override {
    timer_->StopRun();
    FreeUpdateCheck();
    MyTimerHandler = nullptr;
    timer_.reset();
    StowhavenSteps() = TStowhavenSteps{};
    MyStowhavenAutoApi::SetHooks({});
    MyProductUrl::UniniUrl();
    SetDispatcher(nullptr);
  }
  // Steps of one second let the job due at 5 s run well before the one due at 30 s; a single jump
  // of 40 s would make both due in the same check.
  void RunSeconds(int n) {
    for (int s = 0; s < n; ++s) {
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
  Shown shown_;
};

TEST_F(OneShotJobsTest, EachRunsOnceInOrderAndReachesTheWebService) {
  test::FakeWebServer web;
  web.SetHandler([](const test::FakeWebServer::Request& r) {
    test::FakeWebServer::Reply reply;
    if (r.target == kUpdateTarget) reply.body = "[App]\r\nVersion=99.1.0\r\n";
    return reply;
  });
  ASSERT_NE(web.Start(), 0);
  test::ScopedEnv root("STOWHAVEN_WEB_ROOT", web.Root());
  // The update check is due at 5 s, the usage report at 30 s.
  RunSeconds(10);
  // The clock waits here at 10 s until the worker has its answer. Without this the report could
  // reach the server first, and the order of requests checked below would depend on thread timing.
  ASSERT_TRUE(shown_.WaitFor(1)) << "the update check showed nothing";
  RunSeconds(30);
  EXPECT_EQ(JobsLeft(), 0) << "each job removes itself";
  web.WaitForRequests(2, 5s);
  auto requests = web.Requests();
  ASSERT_EQ(requests.size(), 2u) << "the archive library is never downloaded";
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, kUpdateTarget);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, kReportTarget);
  RunSeconds(40);
  EXPECT_EQ(web.Requests().size(), 2u) << "never again in this run";
  FreeUpdateCheck();
  ASSERT_EQ(shown_.Count(), 1u);
  EXPECT_TRUE(shown_.results[0].checked);
  EXPECT_TRUE(shown_.results[0].newer);
  EXPECT_EQ(shown_.results[0].version, "99.1.0");
}

TEST_F(OneShotJobsTest, EmptyWebRootMakesNoWebCall) {
  test::FakeWebServer web;
  ASSERT_NE(web.Start(), 0);
  test::ScopedEnv root("STOWHAVEN_WEB_ROOT", "");
  RunSeconds(40);
  EXPECT_EQ(JobsLeft(), 0);
  // A result is shown even when no check was made; checked tells that case apart from a check that
  // found nothing newer.
  ASSERT_TRUE(shown_.WaitFor(1));
  FreeUpdateCheck();
  ASSERT_EQ(shown_.Count(), 1u);
  EXPECT_FALSE(shown_.results[0].checked);
  EXPECT_FALSE(shown_.results[0].newer);
  EXPECT_EQ(shown_.results[0].version, "");
  EXPECT_TRUE(web.Requests().empty());
}

TEST_F(OneShotJobsTest, ArchiveLibraryJobOnlyLogsThatNothingIsDownloaded) {
  test::TempDir data;
  std::filesystem::create_directories(data.Sub("Log"));
  test::ScopedEnv dir("STOWHAVEN_DATA_DIR", data.path());
  test::ScopedEnv root("STOWHAVEN_WEB_ROOT", "");
  RunSeconds(40);
  FreeUpdateCheck();
  std::string log;
  // The text of all log files is joined, so the test does not depend on how they are named.
  for (const auto& f : std::filesystem::directory_iterator(data.Sub("Log"))) log += test::ReadFile(f.path());
  size_t first = log.find("Archive library download skipped");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("Archive library download skipped", first + 1), std::string::npos) << "one line";
  for (const auto& e : std::filesystem::recursive_directory_iterator(data.path()))
    EXPECT_TRUE(e.is_directory() || e.path().parent_path().filename() == "Log") << e.path();
}

// A web service that holds the update description until the test lets it go (at most
// 15 s, so that a fault cannot hang the test).
class HeldUpdateService {
 public:
  HeldUpdateService() {
    web_.SetHandler([this](const test::FakeWebServer::Request& r) {
      test::FakeWebServer::Reply reply;
      if (r.target != kUpdateTarget) return reply;
      std::unique_lock<std::mutex> lock(mu_);
      arrived_ = true;
      cv_.notify_all();
      // The wait gives up mu_, so WaitArrived, Answered and Release can get in while the reply is
      // held. A timeout also goes on to set answered_, so false from Answered means the reply is
      // still held.
      cv_.wait_for(lock, 15s, [this] { return released_; });
      answered_ = true;
      reply.body = "Version=99.0.0\r\n";
      return reply;
    });
  }
  // A handler still waiting must be let go before web_ is destroyed, or stopping the server could
  // last as long as the hold.
  ~HeldUpdateService() { Release(); }
  std::string Start() { return web_.Start() ? web_.Root() : std::string(); }
  bool WaitArrived() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 15s, [this] { return arrived_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  bool Answered() {
    std::lock_guard<std::mutex> lock(mu_);
    return answered_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false, released_ = false, answered_ = false;
  test::FakeWebServer web_;  // last: stopped first
};

TEST_F(OneShotJobsTest, UpdateCheckFetchesOnItsOwnWorkerAndShowsTheResultOnTheMainThread) {
  HeldUpdateService service;
  const std::string root_url = service.Start();
  ASSERT_FALSE(root_url.empty());
  test::ScopedEnv root("STOWHAVEN_WEB_ROOT", root_url);
  ThreadDispatcher main;
  SetDispatcher(&main);

  MyStowhavenAutoApi::CheckForUpdate();  // the job, on this thread as on the timer's
  ASSERT_TRUE(service.WaitArrived());
  EXPECT_FALSE(service.Answered()) << "the job waited for the web service";
  // While the description is held, the main thread still runs work.
  bool ran = false;
  main.Invoke([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(service.Answered()) << "the main thread waited for the web service";
  EXPECT_NE(DebugLock()->TrackDebug().find("ThreadName: TUpdateCheckThread\r\nMsg: \r\nLastMsg: CheckForUpdate"),
            std::string::npos)
      << "the worker is registered with its step";
  EXPECT_EQ(shown_.Count(), 0u);

  service.Release();
  ASSERT_TRUE(shown_.WaitFor(1));
  FreeUpdateCheck();
  ASSERT_EQ(shown_.Count(), 1u);
  EXPECT_EQ(shown_.threads[0], main.id()) << "the result is shown on the main thread";
  EXPECT_TRUE(shown_.results[0].newer);
  EXPECT_EQ(shown_.results[0].version, "99.0.0");
  EXPECT_EQ(DebugLock()->TrackDebug().find("TUpdateCheckThread"), std::string::npos) << "unregistered when freed";
  // The dispatcher is a local that dies before TearDown runs, so the global pointer has to be
  // cleared here.
  SetDispatcher(nullptr);
}

TEST_F(OneShotJobsTest, ShutDownEndsAHeldUpdateCheckWithoutShowingIt) {
  HeldUpdateService service;
  const std::string root_url = service.Start();
  ASSERT_FALSE(root_url.empty());
  test::ScopedEnv root("STOWHAVEN_WEB_ROOT", root_url);
  MyStowhavenAutoApi::CheckForUpdate();
  ASSERT_TRUE(service.WaitArrived());
  // Nothing has released the reply at this point. If the stop waited for the service, the hold
  // would run out after 15 s and Answered would be true.
  FreeUpdateCheck();
  EXPECT_FALSE(service.Answered()) << "the stop waited for the web service";
  EXPECT_EQ(shown_.Count(), 0u);
}

TEST(UpdateCheck, OnlyALaterVersionCounts) {
  EXPECT_EQ(ParseUpdateVersion("[App]\r\nVersion=1.2.3\r\n"), "1.2.3");
  EXPECT_EQ(ParseUpdateVersion("no version here"), "");
  // Parts compare as numbers from the left: 1.10.0 is later than 1.9.0 because 10 exceeds 9,
  // though as text it would sort first. A missing part counts as zero, so 1.0 equals 1.0.0 and is
  // not later. Text that is no version is never an update.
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
