/*
 * Drives the timer's job list with a hand-moved clock, so that intervals of minutes are tested
 * without waiting. A tick, CheckTimers, runs the due jobs from the last added to the first; each
 * job's name leads to a built-in action or to a hook set by the test. The hooks and the timer
 * pointer are program-wide, so each test has to clear what it sets. One test at the end uses the
 * real thread and clock.
 */
#include "core/timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace stow::core {
namespace {

using namespace std::chrono_literals;

class ManualClock : public TimerClock {
 public:
  // May be read from the ticking thread while the test thread owns the clock.
  std::chrono::milliseconds Now() override { return now_.load(); }
  // The load and the store are two steps, so only one thread at a time may advance the clock.
  void Advance(std::chrono::milliseconds d) { now_ = now_.load() + d; }

 private:
  // Starts far from 0, so a job whose last run was wrongly left at 0 would be due at the first
  // tick and be noticed.
  std::atomic<std::chrono::milliseconds> now_{std::chrono::hours(1000)};
};

// Every test starts with empty hooks and a program-wide timer on a hand-moved clock.
class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetHooks();
    timer_ = std::make_unique<TMyTimerHandler>(&clock_);
    MyTimerHandler = timer_.get();
  }
  void TearDown() override {
    // The timer is stopped and destroyed before the hooks are cleared, and the clock it points to
    // outlives it as an earlier member.
    timer_->StopRun();
    MyTimerHandler = nullptr;
    timer_.reset();
    ResetHooks();
  }
  static void ResetHooks() {
    TimerActions::Clear();
    MyStowhavenAutoApi::SetHooks({});
    AutoBackupApi::SetHooks({});
    AutoRestoreApi::SetHooks({});
  }
  // Moves the clock by |seconds| and ticks once.
  void TickAfter(int seconds) {
    clock_.Advance(std::chrono::seconds(seconds));
    timer_->CheckTimers();
  }
  std::function<void()> Note(const std::string& what) {
    return [this, what] { runs_.push_back(what); };
  }

  ManualClock clock_;
  std::unique_ptr<TMyTimerHandler> timer_;
  std::vector<std::string> runs_;  // touched only by the ticking (test) thread
};

// The order of adding is part of the behaviour, since jobs due together run in the reverse of it.
TEST_F(TimerTest, BuiltInJobsInTheirOrder) {
  EXPECT_EQ(timer_->JobNames(),
            (std::vector<std::string>{"RefreshSpeed", "AotuBackup", "BackupBusy", "BackupIncompleted", "RestoreBusy",
                                      "RestoreLostConn", "RestoreIncompleted", "SaveXml"}));
}

TEST_F(TimerTest, JobRunsByIntervalCountedFromTheEndOfItsLastRun) {
  int runs = 0;
  TimerActions::Set("ClientHeartBeat", [&] {
    ++runs;
    // Moving the clock inside the action makes its start and end differ, which separates the two
    // ways of counting the interval.
    clock_.Advance(2s);  // the action takes two seconds
  });
  timer_->AddTimer("ClientHeartBeat", 5);
  struct Step {
    int after;
    int runs;
  } steps[] = {{4, 0}, {1, 1}, {4, 1}, {1, 2}, {4, 2}, {1, 3}};
  // Runs at 5 and ends at 7, so it is not due at 11 (5 s after its start) but at 12.
  for (const Step& s : steps) {
    TickAfter(s.after);
    EXPECT_EQ(runs, s.runs) << "tick " << s.after << "s after the previous";
  }
}

TEST_F(TimerTest, OneShotJobRunsOnceAndLeavesTheList) {
  int checks = 0;
  MyStowhavenAutoApi::SetHooks({.CheckForUpdate = [&] { ++checks; }});
  timer_->AddTimer("CheckForUpdate", 5);
  TickAfter(4);
  EXPECT_EQ(checks, 0);
  TickAfter(1);
  EXPECT_EQ(checks, 1);
  TickAfter(100);
  EXPECT_EQ(checks, 1);
  auto names = timer_->JobNames();
  // The job has to be gone from the list, not merely idle.
  EXPECT_EQ(std::count(names.begin(), names.end(), "CheckForUpdate"), 0);
}

TEST_F(TimerTest, JobsDueInOneTickRunLastAddedFirst) {
  for (const char* name : {"RefreshSpeed", "RestartNetwork", "PortMapping", "ClientHeartBeat"}) {
    TimerActions::Set(name, Note(name));
  }
  timer_->AddTimer("RestartNetwork", 1);
  timer_->AddTimer("PortMapping", 1);
  timer_->AddTimer("ClientHeartBeat", 1);
  // One second is also enough for "RefreshSpeed", which is why it joins the three jobs added here.
  TickAfter(1);
  // "RefreshSpeed" is built in, so added first.
  EXPECT_EQ(runs_, (std::vector<std::string>{"ClientHeartBeat", "PortMapping", "RestartNetwork", "RefreshSpeed"}));
}

TEST_F(TimerTest, NowCheckRunsAtTheNextTickAndTheIntervalRestartsFromThere) {
  AutoBackupApi::SetHooks({.CheckLocalOnTime = Note("local"),
                           .CheckNetworkOnTime = Note("network"),
                           .CheckLostConn = Note("lost"),
                           .RefreshAutoSyncTime = Note("refresh")});
  TickAfter(10);
  EXPECT_TRUE(runs_.empty());
  // This only marks the job; nothing runs until the next tick, which needs no time to pass.
  timer_->NowCheck("AotuBackup");
  timer_->NowCheck("NoSuchJob");  // nothing
  TickAfter(0);
  // One run of this job makes four notes, so the sizes 4 and 8 below mean one run and two.
  EXPECT_EQ(runs_, (std::vector<std::string>{"local", "network", "lost", "refresh"}));
  // The hurried run was at second 10. At 69 the job is still waiting and at 70 it is due, a full
  // 60 seconds later; counted from its creation it would have run at 60.
  TickAfter(59);
  EXPECT_EQ(runs_.size(), 4u);
  TickAfter(1);
  EXPECT_EQ(runs_.size(), 8u);
}

TEST_F(TimerTest, FailingActionEndsTheTickAndStaysDue) {
  bool fail = true;
  TimerActions::Set("RestartNetwork", Note("earlier"));
  TimerActions::Set("PortMapping", [&] {
    runs_.push_back("failing");
    if (fail) throw std::runtime_error("no gateway");
  });
  timer_->AddTimer("RestartNetwork", 600);
  timer_->AddTimer("PortMapping", 600);
  // The job added last runs first and throws, so "RestartNetwork" is not reached in this tick. The
  // exception must stay inside CheckTimers, as nothing here catches it.
  TickAfter(600);
  EXPECT_EQ(runs_, std::vector<std::string>{"failing"});
  fail = false;
  // No time passes, yet both jobs run: one failed and the other was never reached, so both are
  // still due.
  TickAfter(0);  // the failing job kept its old LastTime
  EXPECT_EQ(runs_, (std::vector<std::string>{"failing", "failing", "earlier"}));
  // One second short of the interval: the successful runs have restarted it for both jobs.
  TickAfter(599);
  EXPECT_EQ(runs_.size(), 3u);
}

TEST_F(TimerTest, SelfRemovingJobIsNotRunAgainAndTheTickGoesOn) {
  TimerActions::Set("RestartNetwork", Note("earlier"));
  MyStowhavenAutoApi::SetHooks({.DownloadRarDllFile = Note("download")});
  timer_->AddTimer("RestartNetwork", 10);
  timer_->AddTimer("DownloadRarDll", 10);
  // "DownloadRarDll" runs first and takes itself off the list in the middle of the tick; the job
  // before it must still get its turn. The second tick finds only that one.
  TickAfter(10);
  TickAfter(10);
  EXPECT_EQ(runs_, (std::vector<std::string>{"download", "earlier", "earlier"}));
}

// Names are not unique. Two equal jobs beat twice per interval, and each removal takes away one of
// them, so the count goes from 2 to 3 and then stays.
TEST_F(TimerTest, SameNameTwiceMakesTwoJobsAndRemoveTakesTheFirst) {
  TimerActions::Set("ClientHeartBeat", Note("beat"));
  timer_->AddTimer("ClientHeartBeat", 180);
  timer_->AddTimer("ClientHeartBeat", 180);
  TickAfter(180);
  EXPECT_EQ(runs_.size(), 2u);
  timer_->RemoveTimer("ClientHeartBeat");
  TickAfter(180);
  EXPECT_EQ(runs_.size(), 3u);
  timer_->RemoveTimer("ClientHeartBeat");
  timer_->RemoveTimer("ClientHeartBeat");  // none left: nothing
  TickAfter(180);
  EXPECT_EQ(runs_.size(), 3u);
}

TEST_F(TimerTest, NothingAfterStopRun) {
  TimerActions::Set("ClientHeartBeat", Note("beat"));
  timer_->AddTimer("ClientHeartBeat", 1);
  timer_->StopRun();
  // After the stop, adding, hurrying and removing are accepted but do nothing, and even the
  // built-in jobs are gone from the list.
  timer_->AddTimer("ClientHeartBeat", 1);
  timer_->NowCheck("ClientHeartBeat");
  timer_->RemoveTimer("ClientHeartBeat");
  TickAfter(100);
  EXPECT_TRUE(runs_.empty());
  EXPECT_TRUE(timer_->JobNames().empty());
}

TEST_F(TimerTest, OtherThreadsAddJobsWhileASlowActionRuns) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> beats{0};
  TimerActions::Set("ClientHeartBeat", [&] {
    // Only the first beat blocks. A second call of set_value on the same promise would throw.
    if (++beats == 1) {
      entered.set_value();
      released.wait();
    }
  });
  timer_->AddTimer("ClientHeartBeat", 180);
  clock_.Advance(180s);
  std::thread ticker([&] { timer_->CheckTimers(); });
  // From here on the action is known to be running, so the calls below really overlap with it.
  entered.get_future().wait();

  auto added = std::async(std::launch::async, [&] {
    timer_->AddTimer("RestartNetwork", 600);
    timer_->NowCheck("ClientHeartBeat");  // asked while it runs: kept for the next tick
  });
  // The wait is limited so that a timer holding its lock during an action gives a failed test and
  // not a hang.
  bool returned = added.wait_for(10s) == std::future_status::ready;
  // The action is released and both threads are finished before the assertion, which may leave the
  // function: destroying a thread that is not joined ends the program.
  release.set_value();
  ticker.join();
  added.wait();
  ASSERT_TRUE(returned) << "AddTimer waited for a running action";
  auto names = timer_->JobNames();
  EXPECT_EQ(names.back(), "RestartNetwork");
  timer_->CheckTimers();  // no time has passed: only the hurry makes it run
  EXPECT_EQ(beats.load(), 2);
  // The request was used up by the run before, so a further tick at the same time does nothing.
  timer_->CheckTimers();
  EXPECT_EQ(beats.load(), 2);
}

TEST_F(TimerTest, BackupChecksWhilePaused) {
  bool paused = true;
  AutoBackupApi::SetHooks({.CheckLocalOnTime = Note("auto"),
                           .CheckBusy = Note("busy"),
                           .IsBackupPaused = [&] { return paused; },
                           .CheckLocal = Note("incomplete local"),
                           .CheckNetwork = Note("incomplete network")});
  TickAfter(300);  // "AotuBackup", "BackupBusy" and "BackupIncompleted" are all due
  // "BackupIncompleted" was added last and has its turn first, but while backups are paused it
  // starts neither check. The other two do not depend on the pause.
  EXPECT_EQ(runs_, (std::vector<std::string>{"busy", "auto"}));
  paused = false;
  runs_.clear();
  AutoBackupApi::CheckIncompleted();
  EXPECT_EQ(runs_, (std::vector<std::string>{"incomplete local", "incomplete network"}));
}

// The part before the colon names the computer that is asked about: "ONLINE01:/store/b" goes over
// the network, while "OFFLINE1" is not online and its job is left alone. A local source is started
// without that question.
TEST_F(TimerTest, IncompleteRestoresStartLocalAndOnlineOnly) {
  std::vector<std::string> started;
  AutoRestoreApi::SetHooks({
      .ReadIncompletedList =
          [] {
            return std::vector<TRestoreJobKey>{{"/r/a", "OWNER001", "/mnt/backup/a"},
                                               {"/r/b", "OWNER001", "ONLINE01:/store/b"},
                                               {"/r/c", "OWNER001", "OFFLINE1:/store/c"}};
          },
      .ReadIsLocal = [](const TRestoreJobKey& k) { return k.RestoreFrom.rfind("/mnt", 0) == 0; },
      .ReadIsOnline = [](const std::string& pc) { return pc == "ONLINE01"; },
      .RestoreSelectNetworkItem = [&](const TRestoreJobKey& k) { started.push_back("net " + k.RestorePath); },
      .RestoreSelectLocalItem = [&](const TRestoreJobKey& k) { started.push_back("local " + k.RestorePath); },
  });
  AutoRestoreApi::CheckIncompleted();
  EXPECT_EQ(started, (std::vector<std::string>{"local /r/a", "net /r/b"}));
}

// These jobs go straight to the network hook; no hook for the local or online question is set
// here.
TEST_F(TimerTest, BusyAndLostRestoresRestartOverTheNetwork) {
  std::vector<std::string> started;
  AutoRestoreApi::SetHooks({
      .ReadDesBusyList = [] { return std::vector<TRestoreJobKey>{{"/r/busy", "O", "P:/x"}}; },
      .ReadLostConnList = [] { return std::vector<TRestoreJobKey>{{"/r/lost", "O", "P:/y"}}; },
      .RestoreSelectNetworkItem = [&](const TRestoreJobKey& k) { started.push_back(k.RestorePath); },
  });
  TickAfter(300);  // "RestoreLostConn" was added after "RestoreBusy", so it runs first
  EXPECT_EQ(started, (std::vector<std::string>{"/r/lost", "/r/busy"}));
}

TEST(TimerActionsTest, OnlyNamesWithoutABuiltInActionTakeAHook) {
  std::vector<std::string> ran;
  auto note = [&](const char* what) { return [&ran, what] { ran.push_back(what); }; };
  // Set reports whether the name takes a hook. A name with a built-in action refuses one, and so
  // does a name the timer does not know.
  EXPECT_TRUE(TimerActions::Set("SaveXml", note("save hook")));
  EXPECT_FALSE(TimerActions::Set("AotuBackup", note("backup hook")));
  EXPECT_FALSE(TimerActions::Set("Unknown", note("unknown hook")));
  AutoBackupApi::SetHooks({.CheckLocalOnTime = note("built-in backup check")});
  // "AotuBackup" has to reach its built-in check and not the refused hook, and "Unknown" has to
  // pass without effect.
  for (const char* name : {"SaveXml", "AotuBackup", "Unknown"}) TTimerHandleThread::HandleTimer(name);
  EXPECT_EQ(ran, (std::vector<std::string>{"save hook", "built-in backup check"}));
  TimerActions::Clear();
  TTimerHandleThread::HandleTimer("SaveXml");
  EXPECT_EQ(ran.size(), 2u) << "a cleared action does nothing";
  // The hooks outlive this test but write to its local list, so they must not stay set.
  AutoBackupApi::SetHooks({});
}

TEST(TimerThread, RealThreadRunsJobsAndStopsForGood) {
  std::atomic<int> beats{0};
  TimerActions::Set("ClientHeartBeat", [&] { ++beats; });
  TMyTimerHandler timer;
  // With an interval of 0 the job is due at each tick.
  timer.AddTimer("ClientHeartBeat", 0);
  timer.StartRun();
  // Waits for up to 500 steps of 10 ms, about 5 seconds, but goes on as soon as one beat is seen.
  for (int i = 0; i < 500 && beats.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(beats.load(), 1);
  timer.StopRun();  // returns once the thread has ended
  // Read only after the stop has returned, so no late beat can raise the count unnoticed.
  int after_stop = beats.load();
  timer.AddTimer("ClientHeartBeat", 0);  // ignored, raises nothing
  timer.StartRun();                      // ignored
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(beats.load(), after_stop);
  // The action refers to the local counter and has to be gone before that is.
  TimerActions::Clear();
}

}  // namespace
}  // namespace stow::core
