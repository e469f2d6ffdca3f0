/*
 * Takes and releases a model's lock; calls must pair on one thread.
 */
#include "core/data_info.h"

namespace stow::core {

void TMyDataInfo::EnterData() { DataLock.lock(); }
void TMyDataInfo::LeaveData() { DataLock.unlock(); }

}  // namespace stow::core
