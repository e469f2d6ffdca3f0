#pragma once
// Waiting for the change queues, and a folder of the data folder kind with the two queues
// and the state document, without the whole core.
#include <chrono>
#include <future>

#include "core/change_queue.h"
#include "core/xml_state.h"
#include "support/test_support.h"

namespace stow::test {

template <class Base>
class QueueMarker : public Base {
 public:
  explicit QueueMarker(std::promise<void>* p) : p_(p) {}
  void Update() override { p_->set_value(); }

 private:
  std::promise<void>* p_;
};

// True once every XML change queued before the call has run (false after 20 s).
inline bool FlushXml() {
  if (!core::MyXmlChange) return false;
  std::promise<void> p;
  auto f = p.get_future();
  (new QueueMarker<core::TXmlChangeInfo>(&p))->AddChange();
  return f.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

// The same for faces.
inline bool FlushFaces() {
  if (!core::MyFaceChange) return false;
  std::promise<void> p;
  auto f = p.get_future();
  (new QueueMarker<core::TFaceChangeInfo>(&p))->AddChange();
  return f.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

// A data folder with a loaded state document and both change queues running.
class QueueFixture {
 public:
  QueueFixture() : data_("STOWHAVEN_DATA_DIR", dir_.Sub("data")), web_("STOWHAVEN_WEB_ROOT", "") {
    core::MyXmlUtil::LoadXml();
    core::MyXmlChange = new core::TMyXmlChange;
    core::MyFaceChange = new core::TMyFaceChange;
  }
  ~QueueFixture() {
    core::MyFaceChange->StopThread();
    delete core::MyFaceChange;
    core::MyFaceChange = nullptr;
    core::MyXmlChange->StopThread();
    delete core::MyXmlChange;
    core::MyXmlChange = nullptr;
    core::MyXmlUtil::FreeXml();
  }
  QueueFixture(const QueueFixture&) = delete;
  QueueFixture& operator=(const QueueFixture&) = delete;

  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  ScopedEnv data_, web_;
};

}  // namespace stow::test
