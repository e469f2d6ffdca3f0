#pragma once
// Runs queued faces and message boxes on the GUI thread. A worker that asks waits until the
// GUI thread has run its work, unless shut-down has begun: then the wait ends at once (the
// work is dropped), so the GUI thread can join workers without a deadlock.
#include <condition_variable>
#include <memory>
#include <mutex>

#include <QObject>

#include "core/main_thread.h"

namespace stow::ui {

class QtDispatcher : public core::MainThreadDispatcher {
 public:
  // Construct on the GUI thread: work is posted to an object living there.
  QtDispatcher();
  ~QtDispatcher() override;
  void Invoke(const std::function<void()>& fn) override;
  bool ShowMessage(core::MessageKind kind, const std::string& caption, const std::string& text) override;
  bool SelectFolder(const std::string& title, const std::string& initial, std::string* out) override;

  // From here on waiting workers are released and new work from workers is dropped.
  void BeginShutdown();

 private:
  bool OnGuiThread() const;
  // Runs |fn| on the GUI thread and waits; false when dropped because of shut-down.
  bool RunAndWait(const std::function<void()>& fn);

  // Work is posted to this object rather than to the application, so that work still queued
  // when the dispatcher goes is dropped with it instead of running on a freed dispatcher.
  std::unique_ptr<QObject> context_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool shutting_down_ = false;
};

}  // namespace stow::ui
