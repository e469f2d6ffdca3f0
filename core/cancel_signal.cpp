#include "core/cancel_signal.h"

namespace stow::core {

namespace {
thread_local const TCancelSignal* t_current = nullptr;
}  // namespace

// Flag and descriptor change together, so they never disagree after a raise and a reset
// that cross.
void TCancelSignal::Raise() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!raised_.exchange(true)) wake_.Signal();
}

void TCancelSignal::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  if (raised_.exchange(false)) wake_.Clear();
}

TCancelScope::TCancelScope(const TCancelSignal* signal) : previous_(t_current) { t_current = signal; }

TCancelScope::~TCancelScope() { t_current = previous_; }

const TCancelSignal* CurrentCancelSignal() { return t_current; }

bool IsCurrentCancelled() { return t_current && t_current->IsRaised(); }

}  // namespace stow::core
