#pragma once
// The one base of every worker thread, and the registry that lists every thread object
// with the last two steps it reported (shown by the hidden debug window).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace stow::core {

// One registered thread. Owned by the registry.
struct TDebugLockItem {
  uint32_t ThreadId = 0;  // 0 while a thread object has not run yet
  std::string ThreadName;
  std::string Msg;      // the step reported before the latest
  std::string MsgLast;  // the latest step
  uint32_t LastTick = 0;
  const void* Owner = nullptr;  // the thread object, when registered by one
};

// The thread registry: a diagnostic aid. Every operation may be called from any thread
// at any time and never raises.
class TDebugLock {
 public:
  TDebugLock() = default;
  TDebugLock(const TDebugLock&) = delete;
  TDebugLock& operator=(const TDebugLock&) = delete;
  ~TDebugLock();

  void AddDebug(uint32_t ThreadId, const std::string& ThreadName);
  // Removes the first item with this id; nothing when none matches.
  void RemoveDebug(uint32_t ThreadId);
  // Records a step for the calling thread; a thread that is not registered changes nothing.
  void Debug(const std::string& Msg);
  void Debug(const std::string& MsgType, const std::string& MsgStr);
  // Msg + ": " + the file-name part of FilePath.
  void DebugFile(const std::string& Msg, const std::string& FilePath);
  // The report text, CR LF separated.
  std::string TrackDebug();
  // Id and name of every item, in registry order.
  std::vector<std::pair<uint32_t, std::string>> getThreadList();

  // The registry's lock is re-entrant: a holder may call the operations above.
  void Lock();
  void Unlock();
  void Clean();

  // Thread objects register before their operating-system thread exists, so they are
  // keyed by the object; the id is filled in when the thread starts running.
  void AddThread(const void* owner, const std::string& ThreadName);
  void SetThreadId(const void* owner, uint32_t ThreadId);
  void RemoveThread(const void* owner);

 private:
  std::recursive_mutex FLock;
  std::vector<std::unique_ptr<TDebugLockItem>> FList;
};

// The program-wide registry; lives until the program ends.
TDebugLock* DebugLock();

// Base of every worker thread. Created suspended: the thread starts on the first Start or
// Resume. Registered in the registry from construction to destruction.
//
// A derived class whose Execute uses its own members must call StopAndWait() first thing
// in its destructor: the base destructor runs after those members are gone. An object is
// never destroyed on its own thread.
class TDebugThread {
 public:
  explicit TDebugThread(std::string class_name);
  TDebugThread(const TDebugThread&) = delete;
  TDebugThread& operator=(const TDebugThread&) = delete;
  // Requests the stop, wakes the thread and waits for it; then unregisters.
  virtual ~TDebugThread();

  // Starts the thread when it has not run yet; returns once its id is known.
  void Start();
  // Start, then wake it.
  void Resume();
  // Requests the stop and wakes the thread. Execute must watch Terminated().
  void Terminate();
  bool Terminated() const { return terminated_.load(); }
  // Waits until the thread has ended (returns at once when it never started, or when
  // called on the thread itself).
  void WaitFor();
  void StopAndWait() {
    Terminate();
    WaitFor();
  }
  bool Finished() const;
  // The operating-system id of the running thread; 0 before it started.
  uint32_t ThreadID() const { return thread_id_.load(); }
  const std::string& ClassName() const { return class_name_; }

 protected:
  virtual void Execute() = 0;
  // Wakes the thread from WaitForWake. A wake given while the thread is not waiting is
  // kept, so the next WaitForWake returns at once.
  void Wake();
  // Sleeps until woken or a stop is requested; consumes the wake.
  void WaitForWake();
  // As WaitForWake, but for at most |ms| milliseconds.
  void WaitForWakeFor(int ms);
  // Sleeps up to |ms| milliseconds, returning early on a stop request. False when a stop
  // was requested.
  bool SleepUnlessTerminated(int ms);

 private:
  void Run();

  const std::string class_name_;
  std::atomic<bool> terminated_{false};
  std::atomic<uint32_t> thread_id_{0};

  std::mutex start_mu_;  // guards started_ and thread_
  bool started_ = false;
  std::thread thread_;

  mutable std::mutex state_mu_;  // guards the flags below
  std::condition_variable state_cv_;
  bool wake_pending_ = false;
  bool id_known_ = false;
  bool finished_ = false;
};

// Waiting for a thread on the main thread must keep serving the main thread, or a worker
// blocked in Dispatcher()->Invoke could never end. The Qt program calls this once on its
// GUI thread with a function that processes pending events; every WaitFor made on that
// thread then runs |pump| every few milliseconds until the awaited thread has ended.
// Runs without a display need none. An empty |pump| removes it.
void SetMainThreadPump(std::function<void()> pump);

// Registers thread objects in the program-wide registry; never raises.
namespace MyThreadDebugUtil {
void AddDebug(const TDebugThread* thread);
void RemoveDebug(const TDebugThread* thread);
}  // namespace MyThreadDebugUtil

}  // namespace stow::core
