/*
 * Stores the copy count in this computer's record, if there is one, and in either case passes it
 * to two faces, as text and as a number.
 */
#include "network/account_copy_count.h"

#include <string>

#include "network/pc_info.h"
#include "faces/network_faces.h"

namespace stow::network {

namespace NetworkAccountApi {

void SetLocalCopyCount(int32_t CopyCount) {
  if (PcInfo) PcInfo->CopyCount = CopyCount;
  (new ui::TNetStatusCopyCountInfo(std::to_string(CopyCount)))->AddChange();
  auto* settings = new ui::TSetttingCopyQtyInfo;
  settings->SetCopyCount(CopyCount);
  settings->AddChange();
}

}  // namespace NetworkAccountApi

}  // namespace stow::network
