#pragma once
// Holds the XML lock for a scope. The start-up readers use it: the writer thread may already
// apply changes queued earlier in the start-up while they walk the document.
#include "core/change_queue.h"

namespace stow::network {

class TStateXmlLock {
 public:
  TStateXmlLock() : queue_(core::MyXmlChange) {
    if (queue_) queue_->EnterXml();
  }
  ~TStateXmlLock() {
    if (queue_) queue_->LeaveXml();
  }
  TStateXmlLock(const TStateXmlLock&) = delete;
  TStateXmlLock& operator=(const TStateXmlLock&) = delete;

 private:
  core::TMyXmlChange* queue_;
};

}  // namespace stow::network
