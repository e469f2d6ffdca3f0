#pragma once
// The two change queues of the program: the UI change queue runs every face on the main
// thread (through Dispatcher()), the XML writer queue runs every XML change under the one
// XML lock. Any thread may queue a change without waiting; from then on the queue owns it,
// runs it at most once and frees it.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/change_info.h"
#include "core/debug_thread.h"

namespace stow::core {

// A change to what the user sees. Must be made with new; AddChange/InsertChange hand the
// object itself to the UI change queue (or free it unrun when there is no queue), so the
// caller must not touch it afterwards.
class TFaceChangeInfo : public TChangeInfo {
 public:
  void AddChange();
  void InsertChange();  // runs next
};

// A change to the XML state document; as TFaceChangeInfo, for the XML writer queue. Its
// Update runs with the XML lock held and must not take it itself.
class TXmlChangeInfo : public TChangeInfo {
 public:
  void AddChange();
  void InsertChange();
};

// The queue store. Its lock is held only to add or take one entry; whatever is still in
// it when it is destroyed is freed without running.
class TChangeInfoBox {
 public:
  TChangeInfoBox() = default;
  TChangeInfoBox(const TChangeInfoBox&) = delete;
  TChangeInfoBox& operator=(const TChangeInfoBox&) = delete;

  void AddChange(std::unique_ptr<TChangeInfo> change);
  void InsertChange(std::unique_ptr<TChangeInfo> change);
  // The first change, or null when empty.
  std::unique_ptr<TChangeInfo> getChange();
  // The changes waiting (tests).
  size_t getCount();

 private:
  std::mutex Lock;
  std::deque<std::unique_ptr<TChangeInfo>> ChangeInfoList;
};

// A handler thread: takes changes from its box and runs them one at a time. After a stop
// request it ends after the change in hand, or, with IsHandleAll, once the box is empty.
// |box| must outlive the thread.
class TChangeHanldeThread : public TDebugThread {
 public:
  TChangeHanldeThread(std::string class_name, TChangeInfoBox* box, bool handle_all);
  ~TChangeHanldeThread() override;

 protected:
  void Execute() override;
  // Runs one change; the base calls its Update. An error escaping it is logged as "Error".
  virtual void HandleChange(TChangeInfo* change);
  // Called when the box is found empty, before waiting: true when it did some work (the
  // box is looked at again first then). The base does nothing.
  virtual bool HandleIdle() { return false; }
  void WaitForChange() { WaitForWake(); }

  TChangeInfoBox* ChangeInfoBox;
  const bool IsHandleAll;
};

// Runs each face on the main thread and waits for it; errors in Update are dropped.
class TFaceChangeHandleThread : public TChangeHanldeThread {
 public:
  explicit TFaceChangeHandleThread(TChangeInfoBox* box);
  ~TFaceChangeHandleThread() override;

 protected:
  void HandleChange(TChangeInfo* change) override;
  TChangeInfo* SelectChangeInfo = nullptr;  // the change being run
};

// Runs each change under |xml_lock| (not owned; must outlive the thread); errors in
// Update are dropped. The changes of |idle_box| (not owned) run once |box| is empty, or
// after kIdleAfter changes in a row.
class TXmlChangeHandleThread : public TChangeHanldeThread {
 public:
  TXmlChangeHandleThread(TChangeInfoBox* box, TChangeInfoBox* idle_box, std::recursive_mutex* xml_lock);
  ~TXmlChangeHandleThread() override;

  static constexpr int kIdleAfter = 100;

 protected:
  void HandleChange(TChangeInfo* change) override;
  bool HandleIdle() override;
  void Run(TChangeInfo* change);
  TChangeInfoBox* IdleBox;
  std::recursive_mutex* XmlLock;
  int SinceIdle = 0;
};

using TChangeHandleThreadList = std::vector<std::unique_ptr<TChangeHanldeThread>>;

// A queue: a box and its handler threads. Derived classes call AddThread in their
// constructor and StopThread first thing in their destructor.
class TMyChangeBase {
 public:
  TMyChangeBase();
  TMyChangeBase(const TMyChangeBase&) = delete;
  TMyChangeBase& operator=(const TMyChangeBase&) = delete;
  // Stops the threads, then frees the box with the changes still in it, unrun.
  virtual ~TMyChangeBase();

  // Appends |change| and wakes the handlers. Never waits for a change to run.
  void AddChange(std::unique_ptr<TChangeInfo> change);
  // Puts |change| first and wakes the handlers.
  void InsertChange(std::unique_ptr<TChangeInfo> change);
  // Makes |count| handler threads; each starts on the first wake-up.
  void AddThread(int count);
  // Asks every handler to stop, wakes it and waits until it has ended. Changes added
  // later stay queued and are freed with the queue. On the main thread this needs the
  // main-thread pump (SetMainThreadPump) when a handler may be waiting for that thread.
  void StopThread();

 protected:
  virtual std::unique_ptr<TChangeHanldeThread> CreateHandleThread() = 0;
  bool HasThread();
  void WakeThreads();

  std::unique_ptr<TChangeInfoBox> ChangeInfoBox;

 private:

  std::mutex ThreadListLock;
  TChangeHandleThreadList ChangeHandThreadList;
};

// The UI change queue: one handler, which runs each face through Dispatcher()->Invoke.
// Changes still queued when it stops are dropped.
class TMyFaceChange : public TMyChangeBase {
 public:
  TMyFaceChange();
  ~TMyFaceChange() override;
  // Runs |proc| on the main thread and returns once it has run; does nothing once the
  // queue has been stopped. Errors are dropped. Must not be called while the main thread
  // waits for the caller.
  void Sync(const std::function<void()>& proc);

 protected:
  std::unique_ptr<TChangeHanldeThread> CreateHandleThread() override;
};

// The XML writer queue: one handler that runs every change under the XML lock, and drains
// the queue when stopped. Others that touch the document bracket it with EnterXml and
// LeaveXml (the lock is re-entrant).
class TMyXmlChange : public TMyChangeBase {
 public:
  TMyXmlChange();
  ~TMyXmlChange() override;
  void EnterXml();
  void LeaveXml();
  // Queues |change| to run once the changes queued so far have run and the queue is empty
  // (or has run kIdleAfter changes in a row): the place for one piece of work that serves
  // a whole burst of changes, as a save of the document.
  void AddIdleChange(std::unique_ptr<TChangeInfo> change);
  // The changes waiting to run, idle ones included (tests).
  size_t ReadCount();

 protected:
  std::unique_ptr<TChangeHanldeThread> CreateHandleThread() override;

 private:
  std::recursive_mutex XmlLock;
  std::unique_ptr<TChangeInfoBox> IdleBox = std::make_unique<TChangeInfoBox>();
};

// The program-wide queues, set by the core; null until it has made them and after it has
// freed them.
extern TMyFaceChange* MyFaceChange;
extern TMyXmlChange* MyXmlChange;

}  // namespace stow::core
