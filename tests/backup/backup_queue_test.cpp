/*
 * Checks in what order, on how many threads and up to what point the backup queue runs its jobs,
 * with a recording function in place of real backup work. The queue's worker calls the recorder,
 * which notes each job's path and thread under its own mutex and blocks on a job named "hold".
 * That block lets the test queue more jobs or stop the queue while the worker is known to be busy.
 * So the order is: queue "hold", wait until it is held, act, then release or wake it, and read the
 * results once the worker has ended.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "backup/backup_engine.h"
#include "backup/backup_progress_api.h"
#include "platform/system.h"

namespace stow::backup {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<TBackupPathInfo> Job(const std::string& path) {
  auto job = std::make_unique<TLocalBackupPathInfo>();
  job->SetItemInfo("/des", path);
  return job;
}

// Records what the worker ran; a job named "hold" waits until released (or the queue stops).
class Recorder {
 public:
  void Run(TMyBackupHandler& queue, TBackupPathInfo& job) {
    std::unique_lock<std::mutex> lock(mu_);
    // The suffix captures the run flag at the moment the job starts, so a job drained after a stop
    // can be told from one that ran normally.
    order_.push_back(job.SourcePath + (queue.getIsRun() ? "" : " (stopped)"));
    threads_.push_back(std::this_thread::get_id());
    cv_.notify_all();
    if (job.SourcePath == "hold") {
      held_ = true;
      cv_.notify_all();
      // The wait gives up the mutex, so the test can call the other methods meanwhile. The ten
      // seconds keep a failing test from hanging forever.
      cv_.wait_for(lock, 10s, [&] { return released_ || !queue.getIsRun(); });
    }
    // Thrown after the job was recorded, so a throwing job still shows up in the order.
    if (job.SourcePath == "throw") throw std::runtime_error("disk gone");
  }
  void WaitHeld() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // Changes no recorder state: it only makes a held job look at the queue's run flag again, which
  // the queue does not announce through this condition variable.
  void Wake() { cv_.notify_all(); }
  std::vector<std::string> Order() {
    std::lock_guard<std::mutex> lock(mu_);
    return order_;
  }
  size_t DistinctThreads() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::thread::id> ids = threads_;
    std::sort(ids.begin(), ids.end());
    return std::unique(ids.begin(), ids.end()) - ids.begin();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> order_;
  std::vector<std::thread::id> threads_;
  bool held_ = false, released_ = false;
};

class BackupQueueTest : public ::testing::Test {
 protected:
  BackupQueueTest() {
    queue_.SetRunJob([this](TBackupPathInfo& job) { rec_.Run(queue_, job); });
  }
  // The recorder is declared after the queue and so is destroyed first; the worker must have ended
  // before that, since its job function uses the recorder.
  ~BackupQueueTest() override { queue_.StopScan(); }

  // Waits (bounded) until no worker consumes the queue.
  void WaitIdle() {
    // 400 rounds of 25 ms give about ten seconds. The count is checked too, so a job still waiting
    // for a worker is not taken for idle.
    for (int i = 0; i < 400 && (queue_.getIsCreateThread() || queue_.getQueueCount()); ++i)
      std::this_thread::sleep_for(25ms);
    ASSERT_FALSE(queue_.getIsCreateThread());
  }

  TMyBackupHandler queue_;
  Recorder rec_;
};

TEST_F(BackupQueueTest, JobsQueuedTogetherRunInOrderOnOneWorker) {
  queue_.AddScanPathInfo(Job("hold"));
  rec_.WaitHeld();
  queue_.AddScanPathInfo(Job("b"));
  queue_.AddScanPathInfo(Job("c"));
  rec_.Release();
  WaitIdle();
  EXPECT_EQ(rec_.Order(), (std::vector<std::string>{"hold", "b", "c"}));
  EXPECT_EQ(rec_.DistinctThreads(), 1u);
  EXPECT_FALSE(IsBackupPause.load());
}

TEST_F(BackupQueueTest, JobAfterTheQueueRanDryStartsANewWorker) {
  queue_.AddScanPathInfo(Job("a"));
  WaitIdle();
  queue_.AddScanPathInfo(Job("b"));
  WaitIdle();
  EXPECT_EQ(rec_.Order(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(BackupQueueTest, UserStopDrainsEveryQueuedJobAndPauses) {
  queue_.AddScanPathInfo(Job("hold"));
  rec_.WaitHeld();
  for (const char* p : {"b", "c", "d"}) queue_.AddScanPathInfo(Job(p));
  // "hold" was recorded before this, so it alone carries no suffix; the three jobs behind it are
  // still handed to the job function, but with the run flag off.
  queue_.IsBackupRun = false;
  rec_.Wake();
  WaitIdle();
  EXPECT_EQ(rec_.Order(), (std::vector<std::string>{"hold", "b (stopped)", "c (stopped)", "d (stopped)"}));
  EXPECT_TRUE(IsBackupPause.load());
  // The next job brings a worker that runs again.
  queue_.AddScanPathInfo(Job("e"));
  WaitIdle();
  EXPECT_EQ(rec_.Order().back(), "e");
  EXPECT_TRUE(queue_.getIsRun());
  EXPECT_FALSE(IsBackupPause.load());
}

TEST_F(BackupQueueTest, FailingJobDoesNotEndTheWorker) {
  queue_.AddScanPathInfo(Job("hold"));
  rec_.WaitHeld();
  queue_.AddScanPathInfo(Job("throw"));
  queue_.AddScanPathInfo(Job("after"));
  rec_.Release();
  WaitIdle();
  EXPECT_EQ(rec_.Order(), (std::vector<std::string>{"hold", "throw", "after"}));
}

TEST_F(BackupQueueTest, ShutDownWaitsForTheRunningJobAndDropsTheRest) {
  queue_.StopScan();  // nothing runs: returns at once
  TMyBackupHandler queue;
  Recorder rec;
  queue.SetRunJob([&](TBackupPathInfo& job) { rec.Run(queue, job); });
  queue.AddScanPathInfo(Job("hold"));
  rec.WaitHeld();
  queue.AddScanPathInfo(Job("left"));
  // StopScan blocks until the running job returns, so it needs its own thread while this one wakes
  // the held job.
  std::thread stopper([&] { queue.StopScan(); });
  // Gives the stopper time to clear the run flag; woken earlier, the held job would see the queue
  // still running and go back to waiting.
  std::this_thread::sleep_for(50ms);
  rec.Wake();
  stopper.join();
  EXPECT_FALSE(queue.getIsCreateThread());
  EXPECT_EQ(rec.Order(), std::vector<std::string>{"hold"});
  EXPECT_EQ(queue.getQueueCount(), 1u);
  queue.AddScanPathInfo(Job("late"));  // a stopped queue drops it
  EXPECT_EQ(queue.getQueueCount(), 1u);
}

}  // namespace
}  // namespace stow::backup
