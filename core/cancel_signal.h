#pragma once
// A stop signal for blocking work: whoever stops a piece of work raises it, and the waits of
// that work (connects, line reads, pauses) end within a moment instead of running out their
// time-outs. A thread names the signal its waits watch with a TCancelScope; the network's
// connects and line reads on that thread then end, as if the peer had gone, once it is raised.
#include <atomic>
#include <mutex>

#include "platform/wake_fd.h"

namespace stow::core {

class TCancelSignal {
 public:
  TCancelSignal() = default;
  TCancelSignal(const TCancelSignal&) = delete;
  TCancelSignal& operator=(const TCancelSignal&) = delete;

  // Any thread; stays raised until Reset.
  void Raise();
  // Lowers it again for the next run of the work; the owner calls it between runs.
  void Reset();
  bool IsRaised() const { return raised_.load(); }
  // Readable while raised (-1: none could be made; IsRaised still answers).
  int fd() const { return wake_.fd(); }
  const std::atomic<bool>& Flag() const { return raised_; }

 private:
  std::mutex mu_;
  std::atomic<bool> raised_{false};
  platform::WakeFd wake_;
};

// Sets the signal the calling thread's waits watch, for the life of the scope (the previous
// one comes back after). The signal must outlive the scope.
class TCancelScope {
 public:
  explicit TCancelScope(const TCancelSignal* signal);
  ~TCancelScope();
  TCancelScope(const TCancelScope&) = delete;
  TCancelScope& operator=(const TCancelScope&) = delete;

 private:
  const TCancelSignal* previous_;
};

// The signal the calling thread's waits watch; null when none.
const TCancelSignal* CurrentCancelSignal();
// Whether that signal is raised.
bool IsCurrentCancelled();

}  // namespace stow::core
