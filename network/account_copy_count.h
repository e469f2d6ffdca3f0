#pragma once
// This computer's copy count as its account sets it (the master's "acs_ai", or the user
// through NetworkAccountApi::SetRemoteCopyCount): the record and the faces that show it.
#include <cstdint>

namespace stow::network {

namespace NetworkAccountApi {
void SetLocalCopyCount(int32_t CopyCount);
}  // namespace NetworkAccountApi

}  // namespace stow::network
