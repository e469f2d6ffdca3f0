#pragma once
// How lower layers reach the screen: every face and every message box goes through the
// dispatcher. The Qt program installs one that runs work on the GUI thread; without a
// display the headless one runs work on the caller's thread (one at a time) and answers
// every question with the safe default.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace stow::core {

enum class MessageKind { kError, kErrorTop, kWarning, kOk, kConfirm };

class MainThreadDispatcher {
 public:
  virtual ~MainThreadDispatcher() = default;
  // Runs |fn| on the main thread and returns once it has run. Must not be called while
  // the main thread waits for the caller.
  virtual void Invoke(const std::function<void()>& fn) = 0;
  // A modal box. The result matters only for kConfirm: true only when the user said Yes.
  virtual bool ShowMessage(MessageKind kind, const std::string& caption, const std::string& text) = 0;
  // A folder picker titled |title| opening at |initial|; false when cancelled (or no display).
  virtual bool SelectFolder(const std::string& title, const std::string& initial, std::string* out) {
    return false;
  }
};

// Runs work inline, serialised by one lock as if on one main thread; message boxes are
// written to the daily log and answered No. Keeps the last messages for tests.
class HeadlessDispatcher : public MainThreadDispatcher {
 public:
  void Invoke(const std::function<void()>& fn) override;
  bool ShowMessage(MessageKind kind, const std::string& caption, const std::string& text) override;

  struct Shown {
    MessageKind kind;
    std::string caption;
    std::string text;
  };
  std::vector<Shown> TakeShown();

 private:
  std::recursive_mutex main_;
  std::mutex shown_mu_;
  std::vector<Shown> shown_;
};

// The dispatcher in use; never null (a process-wide headless one until another is set).
MainThreadDispatcher* Dispatcher();
// Installs |d| (not owned; must outlive its use), or the headless default when null.
void SetDispatcher(MainThreadDispatcher* d);

}  // namespace stow::core
