/*
 * Checks the debug registry, which lists threads with their latest two steps, and the thread base
 * class that enters itself there. The lock tests register ids by hand and pick single lines out of
 * the text that TrackDebug returns. The thread tests go through ProbeThread, whose body is a
 * function given by the test: construction lists the thread, Start gives the entry its id, and
 * destruction stops it, waits and takes the entry out. Promises and atomics shared with a body are
 * declared ahead of the thread, so they outlive it.
 */
#include "core/debug_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/system.h"

namespace stow::core {
namespace {

// The report block of the first item named |name|, or empty.
std::string BlockOf(const std::string& report, const std::string& name) {
  // The line end is part of the search, so name T does not match TMain; from there the block
  // reaches back to its ThreadId line and on past the closing blank line.
  size_t at = report.find("ThreadName: " + name + "\r\n");
  if (at == std::string::npos) return {};
  size_t start = report.rfind("ThreadId: ", at);
  size_t end = report.find("\r\n\r\n", at);
  return report.substr(start, end + 4 - start);
}

std::string LineAfter(const std::string& block, const std::string& key) {
  // "Msg: " is also the end of "LastMsg: "; the first hit is the right one because the Msg line
  // comes first in a block.
  size_t at = block.find(key);
  // A missing key must not look like an empty value, which several tests expect.
  if (at == std::string::npos) return "<missing>";
  at += key.size();
  return block.substr(at, block.find("\r\n", at) - at);
}

TEST(DebugLock, EmptyReportIsTheHeadingOnly) {
  TDebugLock lock;
  EXPECT_EQ(lock.TrackDebug(), "--TDebugLock.TrackDebug--\r\n\r\n");
}

TEST(DebugLock, ReportShowsTheStepBeforeTheLatestAndTheLatest) {
  TDebugLock lock;
  uint32_t me = platform::CurrentThreadId();
  lock.AddDebug(me, "TWorker");
  lock.Debug("A");
  lock.Debug("B");
  lock.Debug("C");
  std::string report = lock.TrackDebug();
  std::string expected_head = "--TDebugLock.TrackDebug--\r\n\r\nThreadId: " + std::to_string(me) +
                              "\r\nThreadName: TWorker\r\nMsg: B\r\nLastMsg: C\r\nLastTick: ";
  // The text is compared up to LastTick, whose number varies; after A, B and C the report has kept
  // B and C.
  ASSERT_EQ(report.substr(0, expected_head.size()), expected_head);
  std::string tail = report.substr(expected_head.size());
  ASSERT_GE(tail.size(), 5u);
  EXPECT_EQ(tail.substr(tail.size() - 4), "\r\n\r\n");
  EXPECT_LT(std::stoul(tail), 60000u);
}

TEST(DebugLock, ThreadThatNeverReportsShowsEmptyStepsAndTimeSinceRegistration) {
  TDebugLock lock;
  // Too big for a signed 32-bit number, where it would show as -294967295.
  lock.AddDebug(4000000001u, "TIdle");  // printed unsigned
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string block = BlockOf(lock.TrackDebug(), "TIdle");
  EXPECT_EQ(LineAfter(block, "ThreadId: "), "4000000001");
  EXPECT_EQ(LineAfter(block, "Msg: "), "");
  EXPECT_EQ(LineAfter(block, "LastMsg: "), "");
  unsigned long since = std::stoul(LineAfter(block, "LastTick: "));
  // Below the 20 ms slept, to leave room for a coarse tick clock.
  EXPECT_GE(since, 10u);
  EXPECT_LT(since, 60000u);
}

TEST(DebugLock, DebugFromAnUnregisteredThreadChangesNothing) {
  TDebugLock lock;
  lock.AddDebug(platform::CurrentThreadId(), "TMain");
  // Debug finds its entry by the calling thread's id, so this call matches none; the join makes
  // sure it is over before the report.
  std::thread([&] { lock.Debug("from elsewhere"); }).join();
  std::string block = BlockOf(lock.TrackDebug(), "TMain");
  EXPECT_EQ(LineAfter(block, "LastMsg: "), "");
}

TEST(DebugLock, StepTextForms) {
  struct Case {
    std::string path;
    std::string shown;
  } cases[] = {
      {"/home/a/b.txt", "Copy: b.txt"},
      {"b.txt", "Copy: b.txt"},
      {"/home/a/dir/", "Copy: /home/a/dir/"},  // no file-name part: the whole path
  };
  TDebugLock lock;
  lock.AddDebug(platform::CurrentThreadId(), "T");
  for (const auto& c : cases) {
    lock.DebugFile("Copy", c.path);
    EXPECT_EQ(LineAfter(lock.TrackDebug(), "LastMsg: "), c.shown) << c.path;
  }
  lock.Debug("Send", "x.doc");
  EXPECT_EQ(LineAfter(lock.TrackDebug(), "LastMsg: "), "Send: x.doc");
}

TEST(DebugLock, RemoveTakesTheFirstMatchOnly) {
  TDebugLock lock;
  lock.AddDebug(7, "First");
  lock.AddDebug(7, "Second");
  lock.RemoveDebug(99);  // no match: nothing
  // Two entries share id 7; one call takes out First and leaves Second.
  lock.RemoveDebug(7);
  std::string report = lock.TrackDebug();
  EXPECT_EQ(report.find("First"), std::string::npos);
  EXPECT_NE(report.find("Second"), std::string::npos);
  lock.Clean();
  EXPECT_EQ(lock.TrackDebug(), "--TDebugLock.TrackDebug--\r\n\r\n");
}

TEST(DebugLock, HolderOfTheLockCanStillReport) {
  TDebugLock lock;
  lock.Lock();
  // Both calls come back with the lock already held by this thread, so the lock has to be
  // re-entrant.
  lock.AddDebug(1, "T");
  EXPECT_NE(lock.TrackDebug().find("ThreadName: T"), std::string::npos);
  lock.Unlock();
}

// A thread whose body the test supplies.
class ProbeThread : public TDebugThread {
 public:
  explicit ProbeThread(std::string name, std::function<void(ProbeThread*)> body)
      : TDebugThread(std::move(name)), body_(std::move(body)) {}
  // Stopped here and not left to the base: body_ is destroyed before the base destructor runs, and
  // Execute would no longer reach this class.
  ~ProbeThread() override { StopAndWait(); }
  using TDebugThread::SleepUnlessTerminated;
  using TDebugThread::WaitForWake;
  using TDebugThread::Wake;

 protected:
  void Execute() override { body_(this); }

 private:
  std::function<void(ProbeThread*)> body_;
};

TEST(DebugThread, NeverStartedThreadIsListedWithIdZeroAndRemovedOnDestroy) {
  {
    ProbeThread t("TNeverStarted", [](ProbeThread*) {});
    std::string block = BlockOf(DebugLock()->TrackDebug(), "TNeverStarted");
    EXPECT_EQ(LineAfter(block, "ThreadId: "), "0");
    EXPECT_EQ(t.ThreadID(), 0u);
  }
  EXPECT_EQ(DebugLock()->TrackDebug().find("TNeverStarted"), std::string::npos);
}

TEST(DebugThread, RunningThreadReportsItsStepsUnderItsOwnId) {
  std::promise<void> reported;
  ProbeThread t("TReporter", [&](ProbeThread* self) {
    DebugLock()->Debug("scan");
    DebugLock()->Debug("send");
    reported.set_value();
    // Keeps the thread running while the report is read; the destructor's stop ends the wait.
    self->WaitForWake();  // until the stop
  });
  t.Start();
  ASSERT_NE(t.ThreadID(), 0u);  // known once Start returns
  reported.get_future().wait();
  std::string block = BlockOf(DebugLock()->TrackDebug(), "TReporter");
  EXPECT_EQ(LineAfter(block, "ThreadId: "), std::to_string(t.ThreadID()));
  EXPECT_EQ(LineAfter(block, "Msg: "), "scan");
  EXPECT_EQ(LineAfter(block, "LastMsg: "), "send");
}

TEST(DebugThread, EndedThreadStaysListedUntilDestroyed) {
  auto t = std::make_unique<ProbeThread>("TShortLived", [](ProbeThread*) {});
  t->Start();
  t->WaitFor();
  EXPECT_TRUE(t->Finished());
  EXPECT_NE(DebugLock()->TrackDebug().find("TShortLived"), std::string::npos);
  t.reset();
  EXPECT_EQ(DebugLock()->TrackDebug().find("TShortLived"), std::string::npos);
}

TEST(DebugThread, WakeGivenBeforeTheWaitIsNotLost) {
  std::promise<void> ready;
  std::atomic<bool> go{false};
  std::atomic<int> wakes{0};
  ProbeThread t("TWaker", [&](ProbeThread* self) {
    ready.set_value();
    while (!go.load()) std::this_thread::yield();
    self->WaitForWake();  // the wake came before this wait
    // A stop would end the wait too, so it is told apart from the real wake.
    if (!self->Terminated()) wakes = 1;
  });
  t.Start();
  ready.get_future().wait();
  // Resume comes before go, so the wake is already given when the worker starts to wait.
  t.Resume();
  go = true;
  t.WaitFor();  // hangs here if the wake were lost
  EXPECT_EQ(wakes.load(), 1);
}

TEST(DebugThread, DestroyStopsASleepingThreadAndSwallowsItsException) {
  std::promise<void> started;
  std::atomic<int> full_sleeps{0};
  std::atomic<bool> saw_stop{false}, threw{false};
  {
    ProbeThread t("TSleeper", [&](ProbeThread* self) {
      started.set_value();
      // A sleep that ends without a stop request counts as a full one.
      while (self->SleepUnlessTerminated(60000)) ++full_sleeps;
      saw_stop = self->Terminated();
      threw = true;
      // Must end this thread alone; an exception leaving a plain std::thread body would terminate
      // the process.
      throw std::runtime_error("after stop");
    });
    t.Start();
    started.get_future().wait();
    EXPECT_NE(DebugLock()->TrackDebug().find("ThreadName: TSleeper"), std::string::npos);
  }  // the process lives on past the exception
  EXPECT_EQ(full_sleeps.load(), 0) << "the sleep was cut short by the stop";
  EXPECT_TRUE(saw_stop);
  EXPECT_TRUE(threw) << "the body ran to its end before the destructor returned";
  EXPECT_EQ(DebugLock()->TrackDebug().find("TSleeper"), std::string::npos) << "unregistered";
}

TEST(DebugThread, WaitOnTheMainThreadKeepsRunningThePump) {
  // The worker needs the "main thread" (this one) to do something before it can end.
  std::atomic<bool> served{false};
  std::atomic<int> pumped{0};
  SetMainThreadPump([&] {
    ++pumped;
    served = true;
  });
  ProbeThread t("TNeedsMain", [&](ProbeThread*) {
    while (!served.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  t.Start();
  // The worker ignores the stop and ends once served is set, which happens in the pump; without
  // pumping this wait would not return.
  t.StopAndWait();
  SetMainThreadPump(nullptr);
  EXPECT_GE(pumped.load(), 1);
}

}  // namespace
}  // namespace stow::core
