#include "core/change_queue.h"

#include <chrono>
#include <thread>
#include <utility>

#include "core/daily_log.h"
#include "core/main_thread.h"

namespace stow::core {

TMyFaceChange* MyFaceChange = nullptr;
TMyXmlChange* MyXmlChange = nullptr;

namespace {
// With no queue there is no one to run or keep the change: it is freed unrun.
void Queue(TMyChangeBase* queue, TChangeInfo* change, bool first) {
  std::unique_ptr<TChangeInfo> owned(change);
  if (!queue) return;
  if (first) {
    queue->InsertChange(std::move(owned));
  } else {
    queue->AddChange(std::move(owned));
  }
}
}  // namespace

void TFaceChangeInfo::AddChange() { Queue(MyFaceChange, this, false); }
void TFaceChangeInfo::InsertChange() { Queue(MyFaceChange, this, true); }
void TXmlChangeInfo::AddChange() { Queue(MyXmlChange, this, false); }
void TXmlChangeInfo::InsertChange() { Queue(MyXmlChange, this, true); }

// ---- TChangeInfoBox ----

void TChangeInfoBox::AddChange(std::unique_ptr<TChangeInfo> change) {
  if (!change) return;
  try {
    std::lock_guard<std::mutex> lock(Lock);
    ChangeInfoList.push_back(std::move(change));
  } catch (...) {
  }
}

void TChangeInfoBox::InsertChange(std::unique_ptr<TChangeInfo> change) {
  if (!change) return;
  try {
    std::lock_guard<std::mutex> lock(Lock);
    ChangeInfoList.push_front(std::move(change));
  } catch (...) {
  }
}

std::unique_ptr<TChangeInfo> TChangeInfoBox::getChange() {
  std::lock_guard<std::mutex> lock(Lock);
  if (ChangeInfoList.empty()) return nullptr;
  std::unique_ptr<TChangeInfo> change = std::move(ChangeInfoList.front());
  ChangeInfoList.pop_front();
  return change;
}

size_t TChangeInfoBox::getCount() {
  std::lock_guard<std::mutex> lock(Lock);
  return ChangeInfoList.size();
}

// ---- handler threads ----

TChangeHanldeThread::TChangeHanldeThread(std::string class_name, TChangeInfoBox* box, bool handle_all)
    : TDebugThread(std::move(class_name)), ChangeInfoBox(box), IsHandleAll(handle_all) {}

TChangeHanldeThread::~TChangeHanldeThread() { StopAndWait(); }

void TChangeHanldeThread::Execute() {
  int counter = 0;
  for (;;) {
    if (Terminated() && !IsHandleAll) break;
    std::unique_ptr<TChangeInfo> change = ChangeInfoBox->getChange();
    if (!change) {
      if (HandleIdle()) continue;
      // A draining handler ends only when it finds the box empty after it saw the stop
      // request: changes queued between the look above and the stop must still run.
      if (Terminated()) {
        if (ChangeInfoBox->getCount() == 0 && !HandleIdle()) break;
        continue;
      }
      WaitForChange();
      continue;
    }
    try {
      HandleChange(change.get());
    } catch (...) {
      WriteLog("Error");
    }
    change.reset();
    if (++counter == 10) {
      // Yield now and then so a flood of changes does not starve the main thread.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      counter = 0;
    }
  }
}

void TChangeHanldeThread::HandleChange(TChangeInfo* change) { change->Update(); }

TFaceChangeHandleThread::TFaceChangeHandleThread(TChangeInfoBox* box)
    : TChangeHanldeThread("TFaceChangeHandleThread", box, false) {}

TFaceChangeHandleThread::~TFaceChangeHandleThread() { StopAndWait(); }

void TFaceChangeHandleThread::HandleChange(TChangeInfo* change) {
  SelectChangeInfo = change;
  Dispatcher()->Invoke([change] {
    try {
      change->Update();
    } catch (...) {
    }
  });
  SelectChangeInfo = nullptr;
}

TXmlChangeHandleThread::TXmlChangeHandleThread(TChangeInfoBox* box, TChangeInfoBox* idle_box,
                                               std::recursive_mutex* xml_lock)
    : TChangeHanldeThread("TXmlChangeHandleThread", box, true), IdleBox(idle_box), XmlLock(xml_lock) {}

TXmlChangeHandleThread::~TXmlChangeHandleThread() { StopAndWait(); }

void TXmlChangeHandleThread::Run(TChangeInfo* change) {
  std::lock_guard<std::recursive_mutex> lock(*XmlLock);
  try {
    change->Update();
  } catch (...) {
  }
}

void TXmlChangeHandleThread::HandleChange(TChangeInfo* change) {
  Run(change);
  // A queue that never runs dry still gets its idle work done now and then.
  if (++SinceIdle >= kIdleAfter) HandleIdle();
}

bool TXmlChangeHandleThread::HandleIdle() {
  SinceIdle = 0;
  // One at a time: changes queued meanwhile run before the next idle one.
  std::unique_ptr<TChangeInfo> change = IdleBox->getChange();
  if (!change) return false;
  Run(change.get());
  return true;
}

// ---- queues ----

TMyChangeBase::TMyChangeBase() : ChangeInfoBox(std::make_unique<TChangeInfoBox>()) {}

TMyChangeBase::~TMyChangeBase() { StopThread(); }

void TMyChangeBase::AddChange(std::unique_ptr<TChangeInfo> change) {
  ChangeInfoBox->AddChange(std::move(change));
  WakeThreads();
}

void TMyChangeBase::InsertChange(std::unique_ptr<TChangeInfo> change) {
  ChangeInfoBox->InsertChange(std::move(change));
  WakeThreads();
}

void TMyChangeBase::AddThread(int count) {
  std::lock_guard<std::mutex> lock(ThreadListLock);
  for (int i = 0; i < count; ++i) ChangeHandThreadList.push_back(CreateHandleThread());
}

void TMyChangeBase::StopThread() {
  // Taken out of the list first, so that producers (and changes run while we wait) never
  // wait for this stop.
  TChangeHandleThreadList threads;
  {
    std::lock_guard<std::mutex> lock(ThreadListLock);
    threads.swap(ChangeHandThreadList);
  }
  for (auto& t : threads) t->Terminate();
  for (auto& t : threads) t->WaitFor();
  threads.clear();
}

bool TMyChangeBase::HasThread() {
  std::lock_guard<std::mutex> lock(ThreadListLock);
  return !ChangeHandThreadList.empty();
}

void TMyChangeBase::WakeThreads() {
  try {
    std::lock_guard<std::mutex> lock(ThreadListLock);
    for (auto& t : ChangeHandThreadList) t->Resume();
  } catch (...) {
    // A thread that cannot be started leaves the change queued; the next add retries.
  }
}

TMyFaceChange::TMyFaceChange() { AddThread(1); }

TMyFaceChange::~TMyFaceChange() { StopThread(); }

void TMyFaceChange::Sync(const std::function<void()>& proc) {
  if (!HasThread()) return;
  try {
    Dispatcher()->Invoke(proc);
  } catch (...) {
  }
}

std::unique_ptr<TChangeHanldeThread> TMyFaceChange::CreateHandleThread() {
  return std::make_unique<TFaceChangeHandleThread>(ChangeInfoBox.get());
}

TMyXmlChange::TMyXmlChange() { AddThread(1); }

TMyXmlChange::~TMyXmlChange() { StopThread(); }

void TMyXmlChange::EnterXml() { XmlLock.lock(); }

void TMyXmlChange::LeaveXml() { XmlLock.unlock(); }

void TMyXmlChange::AddIdleChange(std::unique_ptr<TChangeInfo> change) {
  IdleBox->AddChange(std::move(change));
  WakeThreads();
}

size_t TMyXmlChange::ReadCount() { return ChangeInfoBox->getCount() + IdleBox->getCount(); }

std::unique_ptr<TChangeHanldeThread> TMyXmlChange::CreateHandleThread() {
  return std::make_unique<TXmlChangeHandleThread>(ChangeInfoBox.get(), IdleBox.get(), &XmlLock);
}

}  // namespace stow::core
