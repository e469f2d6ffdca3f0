#pragma once
// Base of every in-memory model (backup, storage registry, peers, network modes, accounts,
// restore). A model is read and written only through short-lived access objects that call
// EnterData in their constructor and LeaveData in their destructor; such an object must
// never be kept across I/O, a queued change or another model's access object that could
// wait on this one. The lock is re-entrant, so an access object may call a read facade of
// the same model on its own thread.
#include <mutex>

namespace stow::core {

class TMyDataInfo {
 public:
  TMyDataInfo() = default;
  TMyDataInfo(const TMyDataInfo&) = delete;
  TMyDataInfo& operator=(const TMyDataInfo&) = delete;
  virtual ~TMyDataInfo() = default;

  void EnterData();
  void LeaveData();

 private:
  std::recursive_mutex DataLock;
};

}  // namespace stow::core
