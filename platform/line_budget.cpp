/*
 * Bytes are reserved by compare-and-swap, so holds on several threads share one budget without a
 * lock and together never pass its capacity.
 */
#include "platform/line_budget.h"

namespace stow::platform {

bool LineBudget::Take(size_t bytes) {
  size_t used = in_use_.load();
  do {
    // Compared by subtraction because used + bytes could wrap; a failed exchange reloads used, so
    // the check runs again.
    if (bytes > capacity_ - used) return false;
  } while (!in_use_.compare_exchange_weak(used, used + bytes));
  size_t peak = peak_.load();
  while (used + bytes > peak && !peak_.compare_exchange_weak(peak, used + bytes)) {
  }
  return true;
}

void LineBudget::Give(size_t bytes) { in_use_.fetch_sub(bytes); }

LineBudget& UnprovenLines() {
  static LineBudget budget(kUnprovenLineBudget);
  return budget;
}

bool LineHold::Reserve(size_t bytes) {
  if (bytes <= held_) return true;
  if (!budget_.Take(bytes - held_)) return false;
  held_ = bytes;
  return true;
}

void LineHold::Release() {
  if (held_ == 0) return;
  budget_.Give(held_);
  held_ = 0;
}

}  // namespace stow::platform
