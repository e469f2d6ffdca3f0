#pragma once
// A bound on the memory that lines of connections not yet proven may hold together. Each
// such connection may gather a line up to the per-line limit; without a shared bound, many
// at once (or many in turn, each kept by the allocator) hold many times that. A LineHold
// takes bytes from a budget while a line is gathered and gives them back when it ends.
#include <atomic>
#include <cstddef>

namespace stow::platform {

// What all lines of unproven connections of the process may hold at once.
inline constexpr size_t kUnprovenLineBudget = 48u << 20;

class LineBudget {
 public:
  explicit LineBudget(size_t capacity) : capacity_(capacity) {}
  LineBudget(const LineBudget&) = delete;
  LineBudget& operator=(const LineBudget&) = delete;

  size_t capacity() const { return capacity_; }
  // Bytes held by all holds on this budget now.
  size_t InUse() const { return in_use_.load(); }
  // The most ever held at once: what a flood really made the process gather, which the
  // machine's load does not change (its resident-memory peak it does).
  size_t Peak() const { return peak_.load(); }

 private:
  friend class LineHold;
  bool Take(size_t bytes);
  void Give(size_t bytes);

  const size_t capacity_;
  std::atomic<size_t> in_use_{0};
  std::atomic<size_t> peak_{0};
};

// The budget of the process's unproven connections (kUnprovenLineBudget).
LineBudget& UnprovenLines();

// Bytes one line holds of a budget; all given back when the hold ends. |budget| must
// outlive the hold. One thread uses a hold at a time.
class LineHold {
 public:
  explicit LineHold(LineBudget& budget = UnprovenLines()) : budget_(budget) {}
  ~LineHold() { Release(); }
  LineHold(const LineHold&) = delete;
  LineHold& operator=(const LineHold&) = delete;

  // Grows the hold to |bytes| (never shrinks it); false, and the hold unchanged, when the
  // budget has not that much left.
  bool Reserve(size_t bytes);
  // Gives everything back.
  void Release();
  size_t held() const { return held_; }

 private:
  LineBudget& budget_;
  size_t held_ = 0;
};

}  // namespace stow::platform
