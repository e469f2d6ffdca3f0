#pragma once
// This computer's record for the peer-network targets, made once, and a fresh peer table
// and election list for every input, so that inputs do not build on each other and the
// table does not grow over a long run.
#include "network/pc_info.h"
#include "network/peer_model.h"

namespace stow::fuzz {

inline constexpr char kOwnPcId[] = "OWNPC001";
inline constexpr char kOwnAccount[] = "acc";

inline void FreshPeerTable() {
  static const bool made = [] {
    network::CreatePcInfo();
    network::PcInfo->SetPcInfo(kOwnPcId, "own");
    network::PcInfo->SetLanInfo("127.0.0.1", "9393");
    network::PcInfo->SetInternetInfo("127.0.0.2", "9494");
    network::PcInfo->SetAccountInfo(kOwnAccount, "", "");
    return true;
  }();
  (void)made;
  delete network::MyNetPcInfo;
  network::MyNetPcInfo = new network::TMyNetPcInfo;
  network::MasterInfo->ResetMasterPc();
}

}  // namespace stow::fuzz
