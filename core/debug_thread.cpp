/*
 * Runs worker threads that can be stopped, woken and waited for, and keeps a registry of the steps
 * they report. Construction registers the object by its address; Start creates the thread, whose
 * Run fills in the id, calls Execute and then sets the finished flag that WaitFor waits for. The
 * stop, wake and finish flags change under state_mu_ and share one condition variable, so each
 * waiter tests its own condition. The registry and the main-thread pump have locks of their own.
 */
#include "core/debug_thread.h"

#include <chrono>
#include <utility>

#include "platform/system.h"

namespace stow::core {
namespace {

struct Pump {
  std::mutex mu;
  std::function<void()> fn;
  std::thread::id owner;
};

Pump& MainPump() {
  static Pump p;
  return p;
}

// The pump when the caller is the thread that installed it; empty otherwise.
std::function<void()> PumpForThisThread() {
  Pump& p = MainPump();
  // The function is returned as a copy, so the pump runs after this mutex is released and may
  // itself come back here through WaitFor.
  std::lock_guard<std::mutex> lock(p.mu);
  if (p.fn && p.owner == std::this_thread::get_id()) return p.fn;
  return {};
}

}  // namespace

// ---- TDebugLock ----

TDebugLock::~TDebugLock() { Clean(); }

void TDebugLock::AddDebug(uint32_t ThreadId, const std::string& ThreadName) {
  try {
    auto item = std::make_unique<TDebugLockItem>();
    item->ThreadId = ThreadId;
    item->ThreadName = ThreadName;
    item->LastTick = platform::TickCount();
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FList.push_back(std::move(item));
  } catch (...) {
  }
}

void TDebugLock::RemoveDebug(uint32_t ThreadId) {
  std::unique_ptr<TDebugLockItem> removed;  // disposed of after the lock is released
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (auto it = FList.begin(); it != FList.end(); ++it) {
    if ((*it)->ThreadId == ThreadId) {
      removed = std::move(*it);
      FList.erase(it);
      break;
    }
  }
}

void TDebugLock::Debug(const std::string& Msg) {
  try {
    uint32_t id = platform::CurrentThreadId();
    std::lock_guard<std::recursive_mutex> lock(FLock);
    for (auto& item : FList) {
      if (item->ThreadId == id) {
        // The older step moves to Msg before the new one is stored: after "A" and then "B", Msg is
        // "A" and MsgLast is "B".
        item->Msg = std::move(item->MsgLast);
        item->MsgLast = Msg;
        item->LastTick = platform::TickCount();
        return;
      }
    }
  } catch (...) {
  }
}

void TDebugLock::Debug(const std::string& MsgType, const std::string& MsgStr) {
  try {
    Debug(MsgType + ": " + MsgStr);
  } catch (...) {
  }
}

void TDebugLock::DebugFile(const std::string& Msg, const std::string& FilePath) {
  try {
    size_t slash = FilePath.find_last_of('/');
    std::string name = slash == std::string::npos ? FilePath : FilePath.substr(slash + 1);
    // A path that ends in a slash has no name part and is reported whole: "/a/b" gives "b",
    // "/a/b/" stays "/a/b/".
    if (name.empty()) name = FilePath;
    Debug(Msg + ": " + name);
  } catch (...) {
  }
}

std::vector<std::pair<uint32_t, std::string>> TDebugLock::getThreadList() {
  std::vector<std::pair<uint32_t, std::string>> list;
  try {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    for (const auto& item : FList) list.emplace_back(item->ThreadId, item->ThreadName);
  } catch (...) {
  }
  return list;
}

std::string TDebugLock::TrackDebug() {
  std::string text = "--TDebugLock.TrackDebug--\r\n\r\n";
  try {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // Read under the lock, after the ticks of the listed items were taken. Read earlier, a step
    // reported meanwhile could carry a later tick, and the difference below would wrap to a huge
    // number.
    uint32_t now = platform::TickCount();
    for (const auto& item : FList) {
      text += "ThreadId: " + std::to_string(item->ThreadId) + "\r\n";
      text += "ThreadName: " + item->ThreadName + "\r\n";
      text += "Msg: " + item->Msg + "\r\n";
      text += "LastMsg: " + item->MsgLast + "\r\n";
      // For example, LastTick 4294967290 and now 10 give 16.
      uint32_t since = now - item->LastTick;  // wraps modulo 2^32 like the tick counter
      text += "LastTick: " + std::to_string(since) + "\r\n";
      text += "\r\n";
    }
  } catch (...) {
  }
  return text;
}

void TDebugLock::Lock() { FLock.lock(); }

void TDebugLock::Unlock() { FLock.unlock(); }

void TDebugLock::Clean() {
  std::vector<std::unique_ptr<TDebugLockItem>> old;
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // The items leave the list under the lock but are destroyed with old, after the lock is
    // released.
    old.swap(FList);
  }
}

void TDebugLock::AddThread(const void* owner, const std::string& ThreadName) {
  try {
    auto item = std::make_unique<TDebugLockItem>();
    item->ThreadName = ThreadName;
    item->LastTick = platform::TickCount();
    // The address is only compared as a key; the registry does not dereference it.
    item->Owner = owner;
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FList.push_back(std::move(item));
  } catch (...) {
  }
}

void TDebugLock::SetThreadId(const void* owner, uint32_t ThreadId) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (auto& item : FList) {
    if (item->Owner == owner) {
      item->ThreadId = ThreadId;
      return;
    }
  }
}

void TDebugLock::RemoveThread(const void* owner) {
  std::unique_ptr<TDebugLockItem> removed;
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (auto it = FList.begin(); it != FList.end(); ++it) {
    if ((*it)->Owner == owner) {
      removed = std::move(*it);
      FList.erase(it);
      break;
    }
  }
}

TDebugLock* DebugLock() {
  // Created on first use. A thread object reaches this line inside its own constructor, so even a
  // static one is destroyed before the registry and can still unregister.
  static TDebugLock registry;
  return &registry;
}

namespace MyThreadDebugUtil {
void AddDebug(const TDebugThread* thread) { DebugLock()->AddThread(thread, thread->ClassName()); }
void RemoveDebug(const TDebugThread* thread) { DebugLock()->RemoveThread(thread); }
}  // namespace MyThreadDebugUtil

void SetMainThreadPump(std::function<void()> pump) {
  Pump& p = MainPump();
  std::lock_guard<std::mutex> lock(p.mu);
  p.fn = std::move(pump);
  p.owner = std::this_thread::get_id();
}

// ---- TDebugThread ----

TDebugThread::TDebugThread(std::string class_name) : class_name_(std::move(class_name)) {
  MyThreadDebugUtil::AddDebug(this);
}

TDebugThread::~TDebugThread() {
  // The stop must be requested before the wait, or an Execute that loops until Terminated() would
  // never end. The item is removed last, so the report still lists the thread while it winds down.
  Terminate();
  WaitFor();
  MyThreadDebugUtil::RemoveDebug(this);
}

void TDebugThread::Start() {
  std::lock_guard<std::mutex> lock(start_mu_);
  if (started_) return;
  // Marked only once the thread exists: a start that failed (and threw) may be tried again.
  thread_ = std::thread([this] { Run(); });
  started_ = true;
  // start_mu_ stays held during this wait. That cannot block the new thread, because Run takes
  // only the registry's lock and state_mu_ before it sets id_known_.
  std::unique_lock<std::mutex> state(state_mu_);
  state_cv_.wait(state, [this] { return id_known_; });
}

void TDebugThread::Resume() {
  Start();
  Wake();
}

void TDebugThread::Terminate() {
  {
    // The flag is atomic, yet it is set under state_mu_: otherwise the store and the notify could
    // fall between a waiter's test and its sleep, and the stop would be missed.
    std::lock_guard<std::mutex> state(state_mu_);
    terminated_.store(true);
  }
  state_cv_.notify_all();
}

void TDebugThread::WaitFor() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(start_mu_);
    if (!started_) return;
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) return;
      // The first waiter takes the handle and will join. A later one finds thread_ no longer
      // joinable and waits for finished_ alone.
      t = std::move(thread_);
    }
  }
  std::function<void()> pump = PumpForThisThread();
  std::unique_lock<std::mutex> state(state_mu_);
  if (pump) {
    while (!finished_) {
      // The lock is dropped while the pump runs: Run needs it to set finished_, and the work being
      // pumped may call Wake or Finished on this object.
      state.unlock();
      pump();
      state.lock();
      state_cv_.wait_for(state, std::chrono::milliseconds(5), [this] { return finished_; });
    }
  } else {
    state_cv_.wait(state, [this] { return finished_; });
  }
  state.unlock();
  // finished_ is set before Run's last notify, so only the join shows that the thread has stopped
  // using this object.
  if (t.joinable()) t.join();
}

bool TDebugThread::Finished() const {
  std::lock_guard<std::mutex> state(state_mu_);
  return finished_;
}

void TDebugThread::Wake() {
  {
    std::lock_guard<std::mutex> state(state_mu_);
    wake_pending_ = true;
  }
  state_cv_.notify_all();
}

void TDebugThread::WaitForWake() {
  std::unique_lock<std::mutex> state(state_mu_);
  // The wake is a flag, not a count: three Wake calls before this line give one return. After
  // Terminate each call returns at once, so a loop in Execute must also test Terminated().
  state_cv_.wait(state, [this] { return wake_pending_ || terminated_.load(); });
  wake_pending_ = false;
}

void TDebugThread::WaitForWakeFor(int ms) {
  std::unique_lock<std::mutex> state(state_mu_);
  state_cv_.wait_for(state, std::chrono::milliseconds(ms), [this] { return wake_pending_ || terminated_.load(); });
  wake_pending_ = false;
}

bool TDebugThread::SleepUnlessTerminated(int ms) {
  std::unique_lock<std::mutex> state(state_mu_);
  // Only a stop ends this sleep early. A Wake given meanwhile stays pending for the next
  // WaitForWake.
  return !state_cv_.wait_for(state, std::chrono::milliseconds(ms), [this] { return terminated_.load(); });
}

void TDebugThread::Run() {
  uint32_t id = platform::CurrentThreadId();
  // Both ids are stored before id_known_ is set, so once Start returns, ThreadID() and the
  // registry agree.
  thread_id_.store(id);
  DebugLock()->SetThreadId(this, id);
  {
    std::lock_guard<std::mutex> state(state_mu_);
    id_known_ = true;
  }
  state_cv_.notify_all();
  try {
    Execute();
  } catch (...) {
    // No exception may leave a thread; the worker loops log their own errors.
  }
  {
    // Reached also when Execute throws; without it WaitFor would wait forever.
    std::lock_guard<std::mutex> state(state_mu_);
    finished_ = true;
  }
  state_cv_.notify_all();
}

}  // namespace stow::core
