// The restore request queues: order, the worker's life, the run flags and the stop.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/daily_log.h"
#include "restore/queue/restore_queue.h"
#include "restore/workers/restore_pipeline.h"
#include "support/test_support.h"

namespace stow::test {
namespace {

using namespace restore;
using namespace std::chrono_literals;

// A door a worker waits at until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until open, or until |give_up| answers true (checked every 10 ms).
  void Wait(const std::function<bool()>& give_up = nullptr) {
    std::unique_lock<std::mutex> lock(mu_);
    while (!open_ && !(give_up && give_up())) cv_.wait_for(lock, 10ms);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Records what the worker does; hooks let a test hold it at one step.
class RecordingOperator : public TRestoreFileOperator {
 public:
  std::function<void(const std::string&)> on_handle;  // inside the handling of a request
  std::function<void()> on_stop;                       // first thing in the stop hook
  std::function<void()> after_stop;                    // last thing in the stop hook
  bool set_run_on_start = false;                       // as the restore-job and search kinds

  void StartRestoreHandle() override {
    if (set_run_on_start) MyRestoreHandler->IsRestoreRun = true;
    std::lock_guard<std::mutex> lock(mu_);
    ++starts_;
  }
  void StopRestoreHandle() override {
    if (on_stop) on_stop();
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++stops_;
      cv_.notify_all();
    }
    TRestoreFileOperator::StopRestoreHandle();
    if (after_stop) after_stop();
  }
  void RestorePathHandle(TRestorePathInfo& request) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      max_active_ = std::max(max_active_, ++active_);
    }
    if (on_handle) on_handle(request.RestorePath);
    std::lock_guard<std::mutex> lock(mu_);
    --active_;
    handled_.push_back(request.RestorePath);
    cv_.notify_all();
  }

  // Waits (at most 30 s) until |n| requests were handled; the paths handled so far.
  std::vector<std::string> WaitHandled(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, 30s, [&] { return handled_.size() >= n; });
    return handled_;
  }
  // Waits (at most 30 s) until the stop hook ran |n| times.
  bool WaitStops(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return stops_ >= n; });
  }
  int starts() {
    std::lock_guard<std::mutex> lock(mu_);
    return starts_;
  }
  int stops() {
    std::lock_guard<std::mutex> lock(mu_);
    return stops_;
  }
  int max_active() {
    std::lock_guard<std::mutex> lock(mu_);
    return max_active_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> handled_;
  int starts_ = 0, stops_ = 0, active_ = 0, max_active_ = 0;
};

class TestQueue : public TMyRestoreHandler {
 public:
  explicit TestQueue(RecordingOperator** op) {
    auto owned = std::make_unique<RecordingOperator>();
    *op = owned.get();
    QueueName = "TestQueue";
    SetFileOperator(std::move(owned));
  }
};

std::unique_ptr<TRestorePathInfo> Job(const std::string& path) {
  auto job = std::make_unique<TLocalRestorePathInfo>();
  job->SetItemInfo(path, "My Computer", "/media/disk");
  return job;
}

TEST(RestoreQueue, RequestsAddedWhileBusyRunInTheOrderAdded) {
  RecordingOperator* op;
  Gate first, entered;  // outlive the queue's worker
  TestQueue queue(&op);
  op->on_handle = [&](const std::string& path) {
    if (path != "/a") return;
    entered.Open();
    first.Wait();
  };
  queue.AddRestorePath(Job("/a"));
  entered.Wait();
  for (const char* p : {"/b", "/c", "/d"}) queue.AddRestorePath(Job(p));
  EXPECT_EQ(queue.getQueueCount(), 3u) << "the worker holds the first, the rest wait";
  first.Open();
  EXPECT_EQ(op->WaitHandled(4), (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
  ASSERT_TRUE(op->WaitStops(1));
  EXPECT_EQ(op->starts(), 1) << "one worker ran them all";
}

TEST(RestoreQueue, ARequestAfterTheQueueRanEmptyStartsANewWorker) {
  RecordingOperator* op;
  TestQueue queue(&op);
  queue.AddRestorePath(Job("/a"));
  ASSERT_TRUE(op->WaitStops(1));
  queue.AddRestorePath(Job("/b"));
  EXPECT_EQ(op->WaitHandled(2).size(), 2u);
  ASSERT_TRUE(op->WaitStops(2));
  EXPECT_EQ(op->starts(), 2);

  // Requests racing the worker's "empty": every one is run, never two at a time.
  const size_t many = 300;
  for (size_t i = 0; i < many; ++i) {
    queue.AddRestorePath(Job("/r" + std::to_string(i)));
    if (i % 7 == 0) std::this_thread::yield();
    if (i % 50 == 0) op->WaitHandled(2 + i);
  }
  EXPECT_EQ(op->WaitHandled(2 + many).size(), 2 + many) << "no request is left without a worker";
  EXPECT_EQ(op->max_active(), 1);
}

TEST(RestoreQueue, AnEndingWorkerNeverReleasesTheNextWorkersClaim) {
  RecordingOperator* op;
  // The first worker finds the queue empty and is held in its stop hook.
  Gate hold_stop, stop_entered, second_entered, hold_second, stop_done;
  std::atomic<bool> first_stop{true};
  TestQueue queue(&op);
  op->set_run_on_start = true;
  op->on_stop = [&] {
    if (!first_stop.exchange(false)) return;
    stop_entered.Open();
    hold_stop.Wait();
  };
  op->after_stop = [&] { stop_done.Open(); };
  op->on_handle = [&](const std::string& path) {
    if (path != "/second") return;
    second_entered.Open();
    hold_second.Wait();
  };
  queue.AddRestorePath(Job("/first"));
  stop_entered.Wait();
  // A new request starts a second worker while the first still ends; then the user stops,
  // so the first worker's stop hook finds the queue not running.
  queue.AddRestorePath(Job("/second"));
  second_entered.Wait();
  queue.IsRestoreRun = false;
  hold_stop.Open();
  stop_done.Wait();
  queue.IsRestoreRun = true;
  EXPECT_TRUE(queue.getIsCreateThread()) << "the second worker still holds the queue";
  queue.AddRestorePath(Job("/third"));
  hold_second.Open();
  EXPECT_EQ(op->WaitHandled(3), (std::vector<std::string>{"/first", "/second", "/third"}));
  EXPECT_EQ(op->max_active(), 1) << "two workers ran at once";
}

TEST(RestoreQueue, UserStopEndsTheRunAndLeavesTheRestQueuedForTheNextRequest) {
  RecordingOperator* op;
  Gate started, stopped;
  TestQueue queue(&op);
  op->after_stop = [&] { stopped.Open(); };
  op->on_handle = [&](const std::string& path) {
    if (path != "/a") return;
    started.Open();
    // The job runs until it sees the stop, as a job's cancel reader does.
    Gate never;
    never.Wait([&] { return !queue.getIsRun(); });
  };
  for (const char* p : {"/a", "/b", "/c"}) queue.AddRestorePath(Job(p));
  started.Wait();
  queue.IsRestoreRun = false;
  stopped.Wait();
  EXPECT_EQ(op->WaitHandled(1), std::vector<std::string>{"/a"});
  EXPECT_EQ(queue.getQueueCount(), 2u) << "the other jobs stay queued";
  EXPECT_FALSE(queue.getIsCreateThread());

  queue.IsRestoreRun = true;  // the next run's start hook sets it again
  queue.AddRestorePath(Job("/d"));
  EXPECT_EQ(op->WaitHandled(4), (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
}

TEST(RestoreQueue, StopRunOnAnIdleQueueReturnsAndRefusesLaterRequests) {
  RecordingOperator* op;
  TestQueue queue(&op);
  queue.StopRun();
  queue.AddRestorePath(Job("/late"));
  EXPECT_EQ(queue.getQueueCount(), 0u) << "a request after the stop is not queued";
  EXPECT_FALSE(queue.getIsCreateThread());
  EXPECT_EQ(op->starts(), 0);
}

TEST(RestoreQueue, StopRunWaitsForAWorkerThatSeesTheStop) {
  RecordingOperator* op;
  Gate started;
  TestQueue queue(&op);
  op->on_handle = [&](const std::string&) {
    started.Open();
    Gate never;
    never.Wait([&] { return !queue.getIsRun(); });
  };
  queue.AddRestorePath(Job("/a"));
  queue.AddRestorePath(Job("/b"));
  started.Wait();
  queue.StopRun();
  EXPECT_EQ(op->stops(), 1) << "StopRun returned before the stop hook ran";
  EXPECT_EQ(queue.getQueueCount(), 1u);
}

TEST(RestoreQueue, StopRunGivesUpOnAStuckWorkerAndLogsItAndTheQueueOutlivesIt) {
  TempDir dir;
  std::filesystem::create_directories(dir.Sub("data/Log"));
  ScopedEnv data("STOWHAVEN_DATA_DIR", dir.Sub("data"));
  Gate release, started;
  std::atomic<bool> stop_hook_ran{false};
  std::thread opener;
  {
    RecordingOperator* op;
    TestQueue queue(&op);
    queue.SetStopWaitMs(200);
    op->on_handle = [&](const std::string&) {
      started.Open();
      release.Wait();  // deaf to the stop
    };
    op->after_stop = [&] { stop_hook_ran = true; };
    queue.AddRestorePath(Job("/stuck"));
    started.Wait();
    queue.StopRun();
    EXPECT_FALSE(stop_hook_ran) << "StopRun returned because it gave up";
    std::string log;
    for (auto& e : std::filesystem::directory_iterator(dir.Sub("data/Log"))) log += ReadFile(e.path().string());
    EXPECT_NE(log.find("TestQueue.StopRun: a worker is still running"), std::string::npos) << log;
    opener = std::thread([&] {
      std::this_thread::sleep_for(50ms);
      release.Open();
    });
    // The destructor waits for the worker, which reads the queue to its last step.
  }
  opener.join();
  EXPECT_TRUE(stop_hook_ran);
}

TEST(RestoreQueue, RequestsOfAnotherKindAreTakenAndDropped) {
  // The restore-job kind runs only restore jobs; a test operator replaces the pipeline.
  struct JobOperator : TRestoreDownFileOperator {
    std::vector<std::string>* ran;
    void RunRestoreJob(TRestoreDownloadInfo& request) override { ran->push_back(request.RestorePath); }
  };
  struct DownQueue : TMyRestoreHandler {
    explicit DownQueue(std::vector<std::string>* ran) {
      auto op = std::make_unique<JobOperator>();
      op->ran = ran;
      SetFileOperator(std::move(op));
    }
  };
  std::vector<std::string> ran;
  {
    DownQueue queue(&ran);
    auto browse = std::make_unique<TLocalRestoreExplorerInfo>();
    browse->SetItemInfo("/browse", "My Computer", "/media/disk");
    queue.AddRestorePath(std::move(browse));
    queue.AddRestorePath(Job("/job"));
    for (int i = 0; i < 3000 && (queue.getIsCreateThread() || queue.getQueueCount() > 0); ++i)
      std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(ran, std::vector<std::string>{"/job"});
}

}  // namespace
}  // namespace stow::test
