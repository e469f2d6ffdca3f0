/*
 * Drives the XML and UI change queues with probe changes that write their ids into a Record when
 * they run and count themselves when freed. A test hands probes to a queue, the queue's handler
 * runs them off the test thread or through an installed dispatcher, and the test waits on the
 * Record for a given number of runs. A Gate can hold the handler inside the first change, which
 * makes it certain what is still waiting when the test inserts or stops. Pumps and dispatchers are
 * installed through free functions and outlast a test's scope, so the tests clear them by hand.
 */
#include "core/change_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/daily_log.h"
#include "core/main_thread.h"
#include "support/test_support.h"

namespace stow::core {
namespace {

using namespace std::chrono_literals;

// What the probes did: the ids that ran (in order), and how many were freed.
struct Record {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> ran;
  int freed = 0;

  void Ran(int id) {
    std::lock_guard<std::mutex> lock(mu);
    ran.push_back(id);
    cv.notify_all();
  }
  // Returns false if the limit passes first. The count is tested before sleeping, so runs recorded
  // earlier are not missed; true means the ids are recorded, not that those probes are freed yet.
  bool WaitRan(size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, limit, [&] { return ran.size() >= count; });
  }
  std::vector<int> Ran() {
    std::lock_guard<std::mutex> lock(mu);
    return ran;
  }
};

template <typename Base>
class Probe : public Base {
 public:
  Probe(Record* r, int id, std::function<void()> body = {}) : r_(r), id_(id), body_(std::move(body)) {}
  ~Probe() override {
    std::lock_guard<std::mutex> lock(r_->mu);
    ++r_->freed;
  }
  // The id is recorded after the body, so a body that throws leaves no id, and one held at a gate
  // shows up only once it is let through.
  void Update() override {
    if (body_) body_();
    r_->Ran(id_);
  }

 private:
  // Not owned; the destructor still locks it, so the Record has to outlive the probe.
  Record* r_;
  int id_;
  std::function<void()> body_;
};
using XmlProbe = Probe<TXmlChangeInfo>;
using FaceProbe = Probe<TFaceChangeInfo>;

// A gate the first change waits at, so the test can queue behind it.
struct Gate {
  // A promise can be set once, so a Gate serves a single change; open must stay declared before
  // opened, whose initializer takes its future.
  std::promise<void> entered, open;
  std::shared_future<void> opened = open.get_future().share();
  std::function<void()> Body() {
    return [this] {
      entered.set_value();
      opened.wait();
    };
  }
};

TEST(ChangeQueue, ChangesFromSeveralThreadsRunOnceInOrderPerProducer) {
  Record r;
  {
    TMyXmlChange queue;
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
      producers.emplace_back([&, p] {
        // Ids carry producer and index: producer 2, index 17 is 2017, split again below by / and
        // %.
        for (int i = 0; i < 250; ++i) queue.AddChange(std::make_unique<XmlProbe>(&r, p * 1000 + i));
      });
    }
    for (auto& t : producers) t.join();
    ASSERT_TRUE(r.WaitRan(1000));
  }
  std::vector<int> ran = r.Ran();
  ASSERT_EQ(ran.size(), 1000u);
  std::map<int, int> last;  // producer -> last index seen
  for (int id : ran) {
    int p = id / 1000, i = id % 1000;
    auto it = last.find(p);
    // Producers may interleave, but each one's indexes must start at 0 and rise by one, which
    // shows loss, repeats and reordering alike.
    EXPECT_TRUE(it == last.end() ? i == 0 : i == it->second + 1) << "producer " << p << " index " << i;
    last[p] = i;
  }
  // Read after the queue's destruction, because the last probe records its run before it is freed.
  EXPECT_EQ(r.freed, 1000);
}

TEST(ChangeQueue, InsertedChangeRunsNext) {
  for (bool face : {false, true}) {
    Record r;
    Gate gate;
    std::unique_ptr<TMyChangeBase> queue;
    if (face) {
      queue = std::make_unique<TMyFaceChange>();
      queue->AddChange(std::make_unique<FaceProbe>(&r, 0, gate.Body()));
    } else {
      queue = std::make_unique<TMyXmlChange>();
      queue->AddChange(std::make_unique<XmlProbe>(&r, 0, gate.Body()));
    }
    // Change 0 must already be running; if it were still queued, the inserted 3 could go ahead of
    // it.
    gate.entered.get_future().wait();
    queue->AddChange(std::make_unique<XmlProbe>(&r, 1));
    queue->AddChange(std::make_unique<XmlProbe>(&r, 2));
    queue->InsertChange(std::make_unique<XmlProbe>(&r, 3));
    gate.open.set_value();
    ASSERT_TRUE(r.WaitRan(4)) << (face ? "ui" : "xml");
    EXPECT_EQ(r.Ran(), (std::vector<int>{0, 3, 1, 2})) << (face ? "ui" : "xml");
  }
}

// Stops |queue| on a thread of its own and returns once the stop has been requested (the
// stopping thread's pump runs only while it waits, i.e. after the request).
std::thread StopOnOwnThread(TMyChangeBase* queue, std::promise<void>* requested) {
  return std::thread([queue, requested] {
    std::atomic<bool> told{false};
    SetMainThreadPump([&] {
      // The pump may run many times while the stop waits, and a second set_value would throw;
      // exchange lets the first call through.
      if (!told.exchange(true)) requested->set_value();
    });
    queue->StopThread();
    SetMainThreadPump(nullptr);
  });
}

TEST(ChangeQueue, StoppedXmlQueueRunsEverythingQueuedFirst) {
  Record r;
  {
    TMyXmlChange queue;
    Gate gate;
    queue.AddChange(std::make_unique<XmlProbe>(&r, 0, gate.Body()));
    gate.entered.get_future().wait();
    for (int i = 1; i <= 100; ++i) queue.AddChange(std::make_unique<XmlProbe>(&r, i));
    std::promise<void> requested;
    std::thread stopper = StopOnOwnThread(&queue, &requested);
    // The gate opens after the stop is requested, so 1 to 100 are still waiting when the stop
    // arrives and must be drained by it.
    requested.get_future().wait();
    gate.open.set_value();
    stopper.join();
    EXPECT_EQ(r.Ran().size(), 101u);
    // After the stop nothing runs; the change is freed with the queue.
    queue.AddChange(std::make_unique<XmlProbe>(&r, 500));
  }
  EXPECT_EQ(r.Ran().size(), 101u);
  // 101 that ran plus the late 500, which was freed unrun.
  EXPECT_EQ(r.freed, 102);
}

// Repeated 50 times because which side gets there first depends on scheduling.
TEST(ChangeQueue, StopRightAfterAddingStillDrainsTheXmlQueue) {
  // The stop may arrive before the handler has taken the first change.
  for (int round = 0; round < 50; ++round) {
    Record r;
    {
      TMyXmlChange queue;
      for (int i = 0; i < 20; ++i) queue.AddChange(std::make_unique<XmlProbe>(&r, i));
      queue.StopThread();
    }
    ASSERT_EQ(r.Ran().size(), 20u) << "round " << round;
  }
}

// Plays the GUI thread: Invoke from a worker waits until the test thread serves it.
class FakeMainThread : public MainThreadDispatcher {
 public:
  void Invoke(const std::function<void()>& fn) override {
    std::promise<void> done;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Capturing fn and done by reference works because Invoke stays blocked until this entry has
      // run.
      pending_.push_back([&] {
        fn();
        done.set_value();
      });
    }
    cv_.notify_all();
    done.get_future().wait();
  }
  bool ShowMessage(MessageKind, const std::string&, const std::string&) override { return false; }
  void Serve() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Swapped out and run unlocked, so a worker can queue its next call while this one runs;
      // that call waits for the next Serve.
      work.swap(pending_);
    }
    for (auto& w : work) w();
  }
  void WaitPending() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !pending_.empty(); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> pending_;
};

TEST(ChangeQueue, StoppingUiQueueOnTheMainThreadWhileItsHandlerWaitsForItDropsTheRest) {
  FakeMainThread main;
  SetDispatcher(&main);
  // While StopThread waits, it calls this pump, which runs the handler's pending call and so lets
  // the handler finish.
  SetMainThreadPump([&] { main.Serve(); });
  Record r;
  std::thread::id ran_on;
  {
    TMyFaceChange queue;
    queue.AddChange(std::make_unique<FaceProbe>(&r, 0, [&] { ran_on = std::this_thread::get_id(); }));
    main.WaitPending();  // the handler now waits for this thread
    for (int i = 1; i <= 100; ++i) queue.AddChange(std::make_unique<FaceProbe>(&r, i));
    queue.StopThread();  // would never return if the wait did not serve the main thread
    EXPECT_EQ(r.Ran(), std::vector<int>{0});
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    queue.Sync([&] { r.Ran(999); });  // after the stop: not run
  }
  SetMainThreadPump(nullptr);
  SetDispatcher(nullptr);
  EXPECT_EQ(r.Ran(), std::vector<int>{0});
  // One that ran and 100 dropped by the stop: dropped changes are still freed.
  EXPECT_EQ(r.freed, 101);
}

TEST(ChangeQueue, ChangeAddedWhileTheHandlerGoesToSleepStillRuns) {
  // Each change finds the handler idle or about to sleep; a lost wake-up leaves it unrun.
  for (bool face : {false, true}) {
    Record r;
    std::unique_ptr<TMyChangeBase> queue;
    if (face) {
      queue = std::make_unique<TMyFaceChange>();
    } else {
      queue = std::make_unique<TMyXmlChange>();
    }
    for (int i = 0; i < 3000; ++i) {
      queue->AddChange(std::make_unique<XmlProbe>(&r, i));
      ASSERT_TRUE(r.WaitRan(i + 1)) << (face ? "ui" : "xml") << " change " << i << " never ran";
    }
  }
}

TEST(ChangeQueue, ErrorInUpdateIsDroppedQuietlyAndTheNextRuns) {
  test::TempDir dir;
  // The log writes nothing without this folder, so it has to exist for the emptiness check at the
  // end to mean anything.
  std::filesystem::create_directories(dir.Sub("Log"));
  test::ScopedEnv env("STOWHAVEN_DATA_DIR", dir.path());
  for (bool face : {false, true}) {
    Record r;
    std::unique_ptr<TMyChangeBase> queue;
    if (face) {
      queue = std::make_unique<TMyFaceChange>();
    } else {
      queue = std::make_unique<TMyXmlChange>();
    }
    queue->AddChange(std::make_unique<XmlProbe>(&r, 0, [] { throw std::runtime_error("bad"); }));
    queue->AddChange(std::make_unique<XmlProbe>(&r, 1));
    // Satisfied by change 1, as change 0 throws before its id is recorded.
    ASSERT_TRUE(r.WaitRan(1));
    queue.reset();
    EXPECT_EQ(r.Ran(), std::vector<int>{1});
    EXPECT_EQ(r.freed, 2);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Sub("Log")));
}

// A dispatcher that fails once outside any change, as a broken synchronisation would.
class FailingOnceDispatcher : public HeadlessDispatcher {
 public:
  void Invoke(const std::function<void()>& fn) override {
    // exchange returns the old value, so the first call throws before fn runs and its change is
    // lost; later calls go through.
    if (!failed_.exchange(true)) throw std::runtime_error("sync failed");
    HeadlessDispatcher::Invoke(fn);
  }

 private:
  std::atomic<bool> failed_{false};
};

TEST(ChangeQueue, ErrorOutsideUpdateIsLoggedAndTheNextRuns) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.Sub("Log"));
  test::ScopedEnv env("STOWHAVEN_DATA_DIR", dir.path());
  FailingOnceDispatcher failing;
  // Installed before the queue exists and removed after the queue is destroyed, since the handler
  // calls the dispatcher.
  SetDispatcher(&failing);
  Record r;
  {
    TMyFaceChange queue;
    queue.AddChange(std::make_unique<FaceProbe>(&r, 0));
    queue.AddChange(std::make_unique<FaceProbe>(&r, 1));
    ASSERT_TRUE(r.WaitRan(1));
  }
  SetDispatcher(nullptr);
  EXPECT_EQ(r.Ran(), std::vector<int>{1});
  std::string log;
  for (auto& e : std::filesystem::directory_iterator(dir.Sub("Log"))) log += test::ReadFile(e.path().string());
  EXPECT_NE(log.find("   Error\r\n"), std::string::npos) << log;
}

TEST(ChangeQueue, ProgramWideQueuesTakeChangesAndFreeThemWhenAbsent) {
  Record r;
  (new FaceProbe(&r, 1))->AddChange();  // no queue yet: freed unrun
  (new XmlProbe(&r, 2))->InsertChange();
  EXPECT_EQ(r.freed, 2);
  {
    TMyFaceChange face;
    TMyXmlChange xml;
    // These pointers refer to locals, so they are cleared before the block ends.
    MyFaceChange = &face;
    MyXmlChange = &xml;
    (new FaceProbe(&r, 3))->AddChange();
    (new XmlProbe(&r, 4))->AddChange();
    ASSERT_TRUE(r.WaitRan(2));
    bool synced = false;
    face.Sync([&] { synced = true; });
    EXPECT_TRUE(synced);
    MyFaceChange = nullptr;
    MyXmlChange = nullptr;
  }
  // Two queues have two handlers, so either order is right.
  EXPECT_TRUE(r.Ran() == (std::vector<int>{3, 4}) || r.Ran() == (std::vector<int>{4, 3}));
  EXPECT_EQ(r.freed, 4);
}

TEST(ChangeQueue, XmlChangesRunUnderTheXmlLock) {
  TMyXmlChange queue;
  Record r;
  std::atomic<bool> held_by_test{false};
  std::atomic<bool> overlap{false};
  queue.EnterXml();
  queue.EnterXml();  // re-entrant for its holder
  held_by_test = true;
  queue.AddChange(std::make_unique<XmlProbe>(&r, 1, [&] {
    if (held_by_test.load()) overlap = true;
  }));
  EXPECT_FALSE(r.WaitRan(1, 50ms));  // waits for the lock
  // Cleared before the lock is released, so a change that waited properly sees false; the two
  // leaves match the two enters.
  held_by_test = false;
  queue.LeaveXml();
  queue.LeaveXml();
  ASSERT_TRUE(r.WaitRan(1));
  EXPECT_FALSE(overlap.load());
}

}  // namespace
}  // namespace stow::core
