#pragma once
// UI and XML queues without handler threads, installed as the program's queues while they
// live: what the code under test queues is run (or dropped) by the target itself.
#include <memory>

#include "core/change_queue.h"

namespace stow::fuzz {

template <class TQueue>
class HeldQueue : public TQueue {
 public:
  HeldQueue() { this->StopThread(); }
  // Runs (or drops) everything queued so far.
  void Drain(bool run) {
    while (auto c = this->ChangeInfoBox->getChange()) {
      if (run) c->Update();
    }
  }
};

struct HeldQueues {
  HeldQueues() {
    core::MyFaceChange = &faces;
    core::MyXmlChange = &xmls;
  }
  ~HeldQueues() {
    core::MyFaceChange = nullptr;
    core::MyXmlChange = nullptr;
  }
  // The XML changes run under the XML lock, as on the writer thread; then the faces.
  void RunAll() {
    xmls.EnterXml();
    xmls.Drain(true);
    xmls.LeaveXml();
    faces.Drain(true);
  }
  HeldQueue<core::TMyFaceChange> faces;
  HeldQueue<core::TMyXmlChange> xmls;
};

}  // namespace stow::fuzz
