#pragma once
// A queued command: the queue that receives it runs Update once and then frees it.

namespace stow::core {

class TChangeInfo {
 public:
  TChangeInfo() = default;
  TChangeInfo(const TChangeInfo&) = delete;
  TChangeInfo& operator=(const TChangeInfo&) = delete;
  virtual ~TChangeInfo() = default;

  virtual void Update() {}
};

}  // namespace stow::core
