#pragma once
// A descriptor that turns readable once signalled and stays so until cleared: a poll on a
// socket that also watches it ends as soon as another thread asks it to.
namespace stow::platform {

class WakeFd {
 public:
  WakeFd();
  ~WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  // Any thread.
  void Signal();
  // Makes it unreadable again.
  void Clear();
  // -1 when none could be made (the caller then relies on its own flag).
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace stow::platform
