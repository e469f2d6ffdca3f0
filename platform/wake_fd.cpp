/*
 * Wraps a non-blocking eventfd counter: signals add up in it, and one read takes them all and
 * leaves the descriptor unreadable until the next signal.
 */
#include "platform/wake_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace stow::platform {

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeFd::~WakeFd() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeFd::Signal() {
  if (fd_ < 0) return;
  uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}

void WakeFd::Clear() {
  if (fd_ < 0) return;
  uint64_t value = 0;
  (void)!::read(fd_, &value, sizeof value);
}

}  // namespace stow::platform
