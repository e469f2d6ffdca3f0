#pragma once
// A transfer speed limit as the backup and restore models keep it, and the values a write of
// it holds until its Update.
#include <atomic>
#include <cstdint>

namespace stow::core {

// Read and written without the model lock, one whole field at a time (hence atomics).
// LimitType 1 means MB/s (LimitValue * 1048576 bytes per second), anything else KB/s
// (LimitValue * 1024).
struct TSpeedLimitInfo {
  std::atomic<bool> IsLimit{false};
  std::atomic<int32_t> LimitValue{0};
  std::atomic<int32_t> LimitType{0};
};

class TSpeedLimitSetting {
 public:
  void SetIsLimit(bool is_limit) { IsLimit = is_limit; }
  void SetLimitInfo(int32_t limit_value, int32_t limit_type) {
    LimitValue = limit_value;
    LimitType = limit_type;
  }

 protected:
  // Does nothing without a model (a null Info).
  void WriteTo(TSpeedLimitInfo* Info) const {
    if (!Info) return;
    Info->IsLimit = IsLimit;
    Info->LimitValue = LimitValue;
    Info->LimitType = LimitType;
  }

 private:
  bool IsLimit = false;
  int32_t LimitValue = 0, LimitType = 0;
};

}  // namespace stow::core
