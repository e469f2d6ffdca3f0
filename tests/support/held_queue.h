#pragma once
// A UI or XML queue without its handler thread: what the code under test queues stays in
// the box until the test takes it.
#include <memory>
#include <vector>

#include "core/change_queue.h"

namespace stow::test {

template <class TQueue>
class HeldQueue : public TQueue {
 public:
  HeldQueue() { this->StopThread(); }
  std::vector<std::unique_ptr<core::TChangeInfo>> TakeAll() {
    std::vector<std::unique_ptr<core::TChangeInfo>> out;
    while (auto c = this->ChangeInfoBox->getChange()) out.push_back(std::move(c));
    return out;
  }
};

}  // namespace stow::test
