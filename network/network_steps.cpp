#include "network/network_steps.h"

#include "core/web_report.h"
#include "network/my_pc_info_api.h"
#include "network/my_pc_info_xml.h"
#include "network/pc_info.h"
#include "network/peer_model.h"

namespace stow::network {

void FillNetworkSteps(core::TStowhavenSteps& steps) {
  steps.CreateNetworkInfo = [] { CreatePcInfo(); };
  steps.ReadMyPcInfo = [] { TMyPcXmlReadHandle().Update(); };
  steps.ReadNetworkInfo = [] {
    // The mode read and the LAN check share one guard (the caller's).
    TNetworkModeXmlRead().Update();
    if (PcInfo && !PcInfo->IsLogin) NetworkModeApi::EnterLan();
  };
  steps.FirstSetMyPcInfo = [] { MyPcInfoApi::FirstSet("8383"); };
  steps.FirstSetNetworkMode = [] { NetworkModeApi::SelectLocalNetwork(); };
  steps.FreeNetworkInfo = [] { FreePcInfo(); };
  steps.ReadIsLogin = [] { return PcInfo && PcInfo->IsLogin; };
  steps.EnterLan = [] { NetworkModeApi::EnterLan(); };

  core::UsageReportHooks usage = core::UsageReport::GetHooks();
  usage.PcID = [] { return PcInfo ? PcInfo->PcID.get() : std::string(); };
  usage.PcName = [] { return PcInfo ? PcInfo->PcName.get() : std::string(); };
  usage.NetworkMode = [] { return MyNetworkConnInfo ? MyNetworkConnInfo->SelectType.get() : std::string(); };
  usage.NetworkPc = [] { return MyNetPcInfoReadUtil::ReadPcCount(); };
  core::UsageReport::SetHooks(usage);
}

}  // namespace stow::network
