/*
 * Passes work and message boxes to the installed dispatcher, or to a process-wide headless one
 * when none is set. The headless one runs work on the calling thread, logs each message and keeps
 * a copy under a second lock, so showing a message never waits for running work.
 */
#include "core/main_thread.h"

#include <atomic>
#include <utility>

#include "core/daily_log.h"

namespace stow::core {
namespace {
std::atomic<MainThreadDispatcher*> g_dispatcher{nullptr};

HeadlessDispatcher* DefaultDispatcher() {
  static HeadlessDispatcher d;
  return &d;
}

const char* KindName(MessageKind k) {
  switch (k) {
    case MessageKind::kError:
    case MessageKind::kErrorTop: return "Error";
    case MessageKind::kWarning: return "Warning";
    case MessageKind::kOk: return "OK";
    case MessageKind::kConfirm: return "Confirm";
  }
  return "";
}
}  // namespace

// The lock is recursive so that |fn| may call Invoke again on the same thread without deadlocking.
void HeadlessDispatcher::Invoke(const std::function<void()>& fn) {
  std::lock_guard<std::recursive_mutex> lock(main_);
  fn();
}

bool HeadlessDispatcher::ShowMessage(MessageKind kind, const std::string& caption, const std::string& text) {
  WriteLog(std::string(KindName(kind)) + " (no display): " + text);
  std::lock_guard<std::mutex> lock(shown_mu_);
  shown_.push_back({kind, caption, text});
  // The 101st message pushes out the oldest.
  if (shown_.size() > 100) shown_.erase(shown_.begin());
  return false;
}

std::vector<HeadlessDispatcher::Shown> HeadlessDispatcher::TakeShown() {
  std::lock_guard<std::mutex> lock(shown_mu_);
  return std::exchange(shown_, {});
}

MainThreadDispatcher* Dispatcher() {
  MainThreadDispatcher* d = g_dispatcher.load();
  return d ? d : DefaultDispatcher();
}

void SetDispatcher(MainThreadDispatcher* d) { g_dispatcher.store(d); }

}  // namespace stow::core
