#include "network/network_steps.h"

#include <exception>
#include <set>
#include <string>

#include "core/daily_log.h"
#include "core/web_report.h"
#include "network/account_xml.h"
#include "network/account_xml_read.h"
#include "network/conn_to_pc.h"
#include "network/group_search.h"
#include "network/lan_search.h"
#include "network/master_contact.h"
#include "network/my_pc_info_api.h"
#include "network/my_pc_info_xml.h"
#include "network/my_pc_info_xml_read.h"
#include "network/net_pc_xml.h"
#include "network/net_pc_xml_read.h"
#include "network/network_mode_xml.h"
#include "network/network_mode_xml_read.h"
#include "network/network_status_api.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/relay_client.h"
#include "network/relay_server.h"
#include "network/search_master.h"
#include "network/tcp_conn.h"
#include "network/upnp_mapping.h"

namespace stow::network {

namespace {

void RestartNetworkNow() {
  if (MySearchMasterHandler) MySearchMasterHandler->RestartNetwork();
}

// The objects of the peer network, after the models, in the order the others rely on:
// each exists before anything that hands it work.
void CreateNetworkObjects() {
  MyServer = new TMyServer;
  MyClient = new TMyClient;
  MyMasterSendHandler = new TMyMasterSendHandler;
  MyMasterReceiveHandler = new TMyMasterReceiveHandler;
  MyListener = new TMyListener;
  MySearchMasterHandler = new TMySearchMasterHandler;
  AcceptDispatch::SetHandler(ConnType::kServer, [](std::unique_ptr<TcpSocket> socket) {
    if (MyServer) MyServer->AcceptClient(std::move(socket));
  });
  AcceptDispatch::SetHandler(ConnType::kClient, [](std::unique_ptr<TcpSocket> socket) {
    if (MyClient) MyClient->AcceptServer(std::move(socket));
  });
  AcceptDispatch::SetHandler(ConnType::kSearchServer, [](std::unique_ptr<TcpSocket> socket) {
    if (MyMasterReceiveHandler) MyMasterReceiveHandler->ReceiveConn(std::move(socket));
  });
  SetRestartNetworkHook(&RestartNetworkNow);
  SetConnEditionHooks({&NetworkErrorStatusApi::ShowExistOldEdition, &NetworkConnEditionErrorApi::RemoveItem});
  InstallUpnpPortMapping();
  InstallConnToPcSearchServer();
  InstallGroupSearch();
}

// The cycle first: its stop step takes the relay link down and steps down from master
// while the relay objects still run; then the listener's workers, which may be handing a
// connection to a contact pool or to the relay, before those pools and the relay stop.
void StopNetworkThreads() {
  if (MySearchMasterHandler) MySearchMasterHandler->StopRun();
  if (MyListener) MyListener->StopRun();
  if (MyMasterSendHandler) MyMasterSendHandler->StopRun();
  if (MyMasterReceiveHandler) MyMasterReceiveHandler->StopRun();
  if (MyClient) MyClient->StopRun();
  if (MyServer) MyServer->StopRun();
  // Last: the relay client's wait for its cloud may have asked for a name refresh after
  // the cycle's stop.
  SendBroadcastUtil::StopSettingsMsg();
}

template <typename T>
void Free(T*& object) {
  T* doomed = object;
  object = nullptr;
  delete doomed;
}

void FreeNetworkObjects() {
  SetRestartNetworkHook(nullptr);
  SetConnEditionHooks({});
  AcceptDispatch::SetHandler(ConnType::kServer, {});
  AcceptDispatch::SetHandler(ConnType::kClient, {});
  AcceptDispatch::SetHandler(ConnType::kSearchServer, {});
  Free(MySearchMasterHandler);
  Free(MyListener);
  Free(MyMasterReceiveHandler);
  Free(MyMasterSendHandler);
  Free(MyClient);
  Free(MyServer);
}

}  // namespace

// The login server and the master it named: this computer's account and password go to
// their keys alone, so neither pin ever goes for age or room.
bool ReadLoginPcIDs(std::set<std::string>& PcIDs) {
  if (!PcInfo) return true;
  for (const std::string& pc_id : {PcInfo->LoginServerPcID.get(), PcInfo->LoginMasterPcID.get()})
    if (!pc_id.empty()) PcIDs.insert(pc_id);
  return true;
}

void FillNetworkSteps(core::TStowhavenSteps& steps) {
  steps.CreateNetworkInfo = [] {
    CreatePcInfo();
    CreateNetworkObjects();
    SetPinKeeper(TPinKeeper::kLogin, &ReadLoginPcIDs);
  };
  steps.StartSearchMaster = [] {
    if (MySearchMasterHandler) MySearchMasterHandler->StartRun();
  };
  steps.StopNetworkThreads = [] { StopNetworkThreads(); };
  steps.ReadMyPcInfo = [] { TMyPcXmlReadHandle().Update(); };
  steps.ReadNetworkInfo = [] {
    ReadStateSubtree<TNetPcXmlRead>("mnpi");
    ReadStateSubtree<TMyAccountXmlRead>("mai");
    // The mode read and the LAN check share one guard (the caller's).
    TNetworkModeXmlRead().Update();
    if (PcInfo && !PcInfo->IsLogin) NetworkModeApi::EnterLan();
  };
  steps.FirstSetMyPcInfo = [] { MyPcInfoApi::FirstSet("8383"); };
  steps.FirstSetNetworkMode = [] { NetworkModeApi::SelectLocalNetwork(); };
  steps.FreeNetworkInfo = [] {
    SetPinKeeper(TPinKeeper::kLogin, nullptr);
    FreeNetworkObjects();
    FreePcInfo();
  };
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
