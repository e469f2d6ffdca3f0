/*
 * Carries out changes to known computers. A NetworkPcApi function typically fills a handle with
 * its arguments and calls Update, which changes the peer table first and then, depending on the
 * kind, queues a state-file change, raises an event and updates the status rows. The add and
 * socket handles derive from read handles whose Update does the table step alone, so reloading
 * saved state neither writes it back nor raises events. Accounts bypass the handles and work on
 * the table and the state file directly.
 */
#include "network/network_pc_api.h"

#include <atomic>

#include "core/daily_log.h"
#include "network/my_pc_info_api.h"
#include "network/net_pc_xml.h"
#include "network/network_events.h"
#include "network/network_status_api.h"
#include "network/pc_info.h"
#include "network/peer_model.h"

namespace stow::network {

namespace {

// Told once per run: every unpinned row is of a computer online now.
void LogRowsFullOnce() {
  static std::atomic<bool> told{false};
  // exchange returns the former value, so of several threads arriving together just one sees false
  // and logs.
  if (!told.exchange(true))
    core::WriteLog("The table of known computers holds as many computers met without a key as it may, all online: "
                   "later ones are not added.");
}

}  // namespace

void TNetPcReadHandle::Update() {
  TNetPcAddInfo add(PcID);
  add.SetPcName(PcName);
  add.Update();
  Refused = add.Refused;
  // add ends with this call, so its list can be moved rather than copied.
  Dropped = std::move(add.Dropped);
}

void TNetPcAddHandle::Update() {
  // The qualified call runs the table step alone; Refused and Dropped hold its result afterwards.
  TNetPcReadHandle::Update();
  // Runs before the Refused test, so rows that left the table leave the file whatever became of
  // the new one.
  for (const std::string& id : Dropped) (new TNetPcRemoveXml(id))->AddChange();
  if (Refused) {
    LogRowsFullOnce();
    return;
  }
  auto* xml = new TNetPcAddXml(PcID);
  xml->SetPcName(PcName);
  xml->AddChange();
  NetworkPcEvent::AddPc(PcID);
  NetworkStatusApi::AddItem(PcID, PcName);
  // Finding only itself does not mean another computer was found.
  if (!PcInfo || PcID != PcInfo->PcID.get()) NetworkErrorStatusApi::HideNoPcError();
}

void TNetPcSocketReadHandle::Update() {
  TNetPcSocketInfo socket(PcID);
  socket.SetSocket(Ip, Port);
  socket.SetIsLanConn(IsLanConn);
  socket.Update();
}

void TNetPcSetSocketHandle::Update() {
  TNetPcSocketReadHandle::Update();
  auto* xml = new TNetPcSocketXml(PcID);
  xml->SetSocket(Ip, Port);
  xml->SetIsLanConn(IsLanConn);
  xml->AddChange();
  NetworkStatusApi::SetConnInfo(PcID, Ip, Port, true, IsLanConn);
}

void TNetPcOnlineHandle::Update() {
  TNetPcOnlineInfo(PcID).Update();
  // HasAccount, not the text, decides: SetAccount with an empty string still raises the event that
  // carries an account.
  if (HasAccount)
    NetworkPcEvent::PcOnline(PcID, Account);
  else
    NetworkPcEvent::PcOnline(PcID);
  NetworkStatusApi::SetIsOnline(PcID, true);
}

void TNetPcOfflineHandle::Update() {
  TNetPcOfflineInfo(PcID).Update();
  NetworkPcEvent::PcOffline(PcID);
  NetworkStatusApi::SetIsOnline(PcID, false);
  // A computer that has gone no longer stands in the version-mismatch list.
  const std::string ip = MyNetPcInfoReadUtil::ReadIp(PcID);
  // That list is keyed by address, not PcID; with no address there is nothing to look up.
  if (!ip.empty()) NetworkConnEditionErrorApi::RemoveItem(ip);
}

void TNetPcBeServerHandle::Update() {
  TNetPcServerInfo(PcID).Update();
  NetworkStatusApi::SetIsServer(PcID, true);
}

void TNetPcSetCanConnectToHandle::Update() {
  TNetPcSetCanConnectToInfo info(PcID);
  info.SetCanConnectTo(CanConnectTo);
  info.Update();
}

void TNetPcSetCanConnectFromHandle::Update() {
  TNetPcSetCanConnectFromInfo info(PcID);
  info.SetCanConnectFrom(CanConnectFrom);
  info.Update();
}

void TNetworkPcResetHandle::Update() {
  // Going through PcOffline raises the offline event for each computer, which clearing the rows
  // alone would not do. Its row updates are queued before the clear.
  for (const std::string& pc_id : MyNetPcInfoReadUtil::ReadActivatePcList()) NetworkPcApi::PcOffline(pc_id);
  NetworkStatusApi::ClearItem();
  NetworkModeApi::RefreshSecurity();
  NetworkConnEditionErrorApi::ClearItem();
}

namespace NetworkPcApi {

void AddItem(const std::string& PcID, const std::string& PcName) {
  TNetPcAddHandle handle(PcID);
  handle.SetPcName(PcName);
  handle.Update();
}

void SetSocketInfo(const std::string& PcID, const std::string& Ip, const std::string& Port, bool IsLanConn) {
  TNetPcSetSocketHandle handle(PcID);
  handle.SetSocket(Ip, Port);
  handle.SetIsLanConn(IsLanConn);
  handle.Update();
}

void PcOnline(const std::string& PcID) { TNetPcOnlineHandle(PcID).Update(); }
void PcOnline(const std::string& PcID, const std::string& Account) {
  TNetPcOnlineHandle handle(PcID);
  handle.SetAccount(Account);
  handle.Update();
}
void PcOffline(const std::string& PcID) { TNetPcOfflineHandle(PcID).Update(); }

void SetAccount(const std::string& PcID, const std::string& Account) {
  // A repeated account costs no file change: with "ann" stored, a second "ann" returns here.
  if (MyNetPcInfoReadUtil::ReadAccount(PcID) == Account) return;
  {
    TNetPcSetAccountInfo info(PcID);
    info.SetAccount(Account);
    info.Update();
  }
  auto* xml = new TNetPcAccountXml(PcID);
  xml->SetAccount(Account);
  xml->AddChange();
}

void ForgetAccounts() {
  TNetPcClearAccountsInfo().Update();
  (new TNetPcClearAccountsXml)->AddChange();
}
void BeServer(const std::string& PcID) { TNetPcBeServerHandle(PcID).Update(); }

void SetCanConnectTo(const std::string& PcID, bool CanConnectTo) {
  TNetPcSetCanConnectToHandle handle(PcID);
  handle.SetCanConnectTo(CanConnectTo);
  handle.Update();
}

void SetCanConnectFrom(const std::string& PcID, bool CanConnectFrom) {
  TNetPcSetCanConnectFromHandle handle(PcID);
  handle.SetCanConnectFrom(CanConnectFrom);
  handle.Update();
}

void RestartNetwork() { RunRestartNetworkHook(); }

void SetAvailableSpace(const std::string&, int64_t) {}

}  // namespace NetworkPcApi

}  // namespace stow::network
