#pragma once
// One running copy per data folder: a lock file held for the life of the process and a
// local socket beside it. A second start finds the lock taken, sends "show" through the
// socket and exits; two data folders give two independent copies.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace stow::platform {

class SingleInstance {
 public:
  // |folder| must exist. Nothing is taken until TryAcquire.
  explicit SingleInstance(std::string folder);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this process is now the running copy. False when another copy holds the
  // folder (or the lock cannot be taken at all).
  bool TryAcquire();

  // For the running copy: calls |on_show| on a thread of its own each time a later start
  // asks for the main window. Stops with the object.
  void Listen(std::function<void()> on_show);

  // Ends Listen's thread (the lock stays held); |on_show| is not called afterwards.
  void StopListening();

  // For a later start: asks the running copy to show itself; false when none answered.
  bool NotifyRunning();

 private:
  std::string lock_path_;
  std::string socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_[2] = {-1, -1};
  std::thread listener_;
};

}  // namespace stow::platform
