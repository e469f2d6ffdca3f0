#include "network/network_steps.h"

#include <exception>

#include "core/daily_log.h"
#include "core/web_report.h"
#include "network/account_xml.h"
#include "network/my_pc_info_api.h"
#include "network/my_pc_info_xml.h"
#include "network/net_pc_xml.h"
#include "network/network_mode_xml.h"
#include "network/pc_info.h"
#include "network/peer_model.h"

namespace stow::network {

namespace {
// A subtree that fails to load ends its own reading only; the next one is read.
template <class TReader>
void ReadSubtree(const char* name) {
  try {
    TReader().Update();
  } catch (const std::exception& e) {
    core::WriteLog(std::string("State file: ") + name + " could not be read: " + e.what());
  } catch (...) {
    core::WriteLog(std::string("State file: ") + name + " could not be read");
  }
}
}  // namespace

void FillNetworkSteps(core::TStowhavenSteps& steps) {
  steps.CreateNetworkInfo = [] { CreatePcInfo(); };
  steps.ReadMyPcInfo = [] { TMyPcXmlReadHandle().Update(); };
  steps.ReadNetworkInfo = [] {
    ReadSubtree<TNetPcXmlRead>("mnpi");
    ReadSubtree<TMyAccountXmlRead>("mai");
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
