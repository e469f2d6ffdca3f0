/*
 * Turns a choice of network into changes of the shared model, then queued face updates, then
 * queued XML changes. The NetworkModeApi functions build a short-lived handle, fill it and call
 * Update; the join and connect handles call back into those functions to add what is not yet
 * remembered, select it and restart. The mode in use is a type with two values in
 * MyNetworkConnInfo: "Group" keeps the group name in the first, "ConnPc" keeps domain and port,
 * and "Local" starts with both empty. Selecting a mode only records it; the network is restarted
 * by a separate step.
 */
#include "network/network_mode_api.h"

#include <vector>

#include "core/app_data.h"
#include "core/my_file_path.h"
#include "core/system_integration.h"
#include "network/my_pc_info_api.h"
#include "network/network_mode_xml.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "faces/network_faces.h"

namespace stow::network {

void TNetworkGroupReadHandle::Update() {
  TNetworkGroupAddInfo add(GroupName);
  add.SetPassword(Password);
  add.Update();
  (new ui::TPmGroupAddFace(GroupName))->AddChange();
  (new ui::TCbbGroupAddFace(GroupName))->AddChange();
}

void TNetworkGroupAddHandle::Update() {
  // The qualified name calls the base version directly. A plain Update() is virtual and would
  // enter this method again without end.
  TNetworkGroupReadHandle::Update();
  auto* xml = new TNetworkGroupAddXml(GroupName);
  xml->SetPassword(Password);
  xml->AddChange();
}

void TNetworkGroupSetPasswordHandle::Update() {
  {
    TNetworkGroupSetPasswordInfo info(GroupName);
    info.SetPassword(Password);
    info.Update();
  }
  (new ui::TCbbGroupSetPasswordFace(GroupName))->AddChange();
  auto* xml = new TNetworkGroupSetPasswordXml(GroupName);
  xml->SetPassword(Password);
  xml->AddChange();
}

void TNetworkGroupRemoveHandle::Update() {
  TNetworkGroupRemoveInfo(GroupName).Update();
  (new ui::TPmGroupRemoveFace(GroupName))->AddChange();
  (new ui::TCbbGroupRemoveFace(GroupName))->AddChange();
  (new TNetworkGroupRemoveXml(GroupName))->AddChange();
}

void TNetworkPcConnReadHandle::Update() {
  TNetworkPcConnAddInfo(Domain, Port).Update();
  (new ui::TPmPcConnAddFace(Domain, Port))->AddChange();
  (new ui::TCbbConnToPcAddFace(Domain, Port))->AddChange();
}

void TNetworkPcConnAddHandle::Update() {
  TNetworkPcConnReadHandle::Update();
  (new TNetworkPcConnAddXml(Domain, Port))->AddChange();
}

void TNetworkPcConnRemoveHandle::Update() {
  TNetworkPcConnRemoveInfo(Domain, Port).Update();
  (new ui::TPmPcConnRemoveFace(Domain, Port))->AddChange();
  (new ui::TCbbConnToPcRemoveFace(Domain, Port))->AddChange();
  (new TNetworkPcConnRemoveXml(Domain, Port))->AddChange();
}

void TNetworkModeReadHandle::Update() {
  // Without the model object the mode is still shown in both faces and, when called from the set
  // handle, still saved.
  if (MyNetworkConnInfo) {
    MyNetworkConnInfo->SelectType = SelectType;
    MyNetworkConnInfo->SelectValue1 = SelectValue1;
    MyNetworkConnInfo->SelectValue2 = SelectValue2;
  }
  auto* menu = new ui::TPmNetworkModeSelectFace(SelectType);
  menu->SetValue(SelectValue1, SelectValue2);
  menu->AddChange();
  auto* settings = new ui::TCbbNetworkModeSelectFace(SelectType);
  settings->SetValue(SelectValue1, SelectValue2);
  settings->AddChange();
}

void TNetworkModeSetHandle::Update() {
  // Memberships were vouched for by a server of the connect-to-computer mode; no other mode
  // has one.
  const bool was_server = MyNetworkConnInfo && MyNetworkConnInfo->SelectType.get() == "ConnPc";
  // The old mode is read before the base Update overwrites SelectType in the model; read
  // afterwards, it would be the new one. Going from "ConnPc" to "Group" forgets the accounts,
  // while going from "Local" to "Group" does not.
  if (was_server && SelectType != "ConnPc") NetworkPcApi::ForgetAccounts();
  TNetworkModeReadHandle::Update();
  auto* xml = new TNetworkModeChangeXml(SelectType);
  xml->SetValue(SelectValue1, SelectValue2);
  xml->AddChange();
}

namespace {

// A null value2 leaves the second value out of the comparison, as for a group, which has only a
// name. Without the model nothing counts as selected, so the callers go on to select and restart.
bool IsSelected(const std::string& type, const std::string& value1, const std::string* value2) {
  if (!MyNetworkConnInfo) return false;
  if (MyNetworkConnInfo->SelectType.get() != type || MyNetworkConnInfo->SelectValue1.get() != value1) return false;
  return !value2 || MyNetworkConnInfo->SelectValue2.get() == *value2;
}

// A marked menu entry is the mode in use: clicking it only offers a restart.
void ConfirmRestart() {
  if (core::MyMessageBox::ShowConfirm("Are you sure to restart network?")) RunRestartNetworkHook();
}

}  // namespace

void TJoinAGroupHandle::Update() {
  if (!NetworkGroupInfoReadUtil::ReadIsExist(GroupName)) NetworkModeApi::AddGroup(GroupName, Password);
  bool password_changed = false;
  // AddGroup above was given this same password, so the branch is meant for a group already
  // remembered with a different one.
  if (NetworkGroupInfoReadUtil::ReadPassword(GroupName) != Password) {
    NetworkModeApi::SetPassword(GroupName, Password);
    password_changed = true;
  }
  // A changed password goes on even for the selected group. Joining the selected group "A" again
  // with its password "1" returns here; joining it with "2" saves "2" and restarts the network.
  if (IsSelected("Group", GroupName, nullptr) && !password_changed) return;
  NetworkModeApi::EnterGroup(GroupName);
}

void TConnToPcHandle::Update() {
  if (!NetworkConnToPcInfoReadUtil::ReadIsExist(Domain, Port)) NetworkModeApi::AddConnToPc(Domain, Port);
  // Both domain and port must match, so another port on the same domain is selected anew and
  // restarts the network.
  if (IsSelected("ConnPc", Domain, &Port)) return;
  // The Select form is used because EnterConnToPc runs the restart hook itself, and the restart is
  // requested on the next line.
  NetworkModeApi::SelectConnToPc(Domain, Port);
  NetworkPcApi::RestartNetwork();
}

namespace NetworkModeApi {

// The Select functions below all come through here, so each of them updates the model, the faces
// and the saved mode, and none restarts the network.
void SetNetworkMode(const std::string& SelectType, const std::string& SelectValue1, const std::string& SelectValue2) {
  TNetworkModeSetHandle handle(SelectType);
  handle.SetValue(SelectValue1, SelectValue2);
  handle.Update();
}

void SelectLocalNetwork() { SetNetworkMode("Local", "", ""); }
void SelectGroup(const std::string& GroupName) { SetNetworkMode("Group", GroupName, ""); }
void SelectConnToPc(const std::string& Domain, const std::string& Port) { SetNetworkMode("ConnPc", Domain, Port); }

void EnterLan() {
  // Selected first, so that the model already holds the new mode when the restart hook runs. The
  // other Enter functions keep the same order.
  SelectLocalNetwork();
  RunRestartNetworkHook();
}

void EnterGroup(const std::string& GroupName) {
  SelectGroup(GroupName);
  RunRestartNetworkHook();
}

void EnterConnToPc(const std::string& Domain, const std::string& Port) {
  SelectConnToPc(Domain, Port);
  RunRestartNetworkHook();
}

// Changes only the model: no face or XML change is queued and nothing restarts. The check on the
// mode matters because in the other modes SelectValue1 holds the group name or the domain, which a
// computer id would overwrite. Selecting the local network again empties the value.
void SelectLocalConn(const std::string& PcID) {
  if (MyNetworkConnInfo && MyNetworkConnInfo->SelectType.get() == "Local") MyNetworkConnInfo->SelectValue1 = PcID;
}

void RestartNetwork() { RunRestartNetworkHook(); }

void AddGroup(const std::string& GroupName, const std::string& Password) {
  TNetworkGroupAddHandle handle(GroupName);
  handle.SetPassword(Password);
  handle.Update();
}

void SetPassword(const std::string& GroupName, const std::string& Password) {
  TNetworkGroupSetPasswordHandle handle(GroupName);
  handle.SetPassword(Password);
  handle.Update();
}

void RemoveGroup(const std::string& GroupName) { TNetworkGroupRemoveHandle(GroupName).Update(); }
void AddConnToPc(const std::string& Domain, const std::string& Port) { TNetworkPcConnAddHandle(Domain, Port).Update(); }
void RemoveConnToPc(const std::string& Domain, const std::string& Port) {
  TNetworkPcConnRemoveHandle(Domain, Port).Update();
}

void JoinAGroup(const std::string& GroupName, const std::string& Password) {
  TJoinAGroupHandle(GroupName, Password).Update();
}

void ConnToAPc(const std::string& Domain, const std::string& Port) { TConnToPcHandle(Domain, Port).Update(); }

void PmSelectGroupFace(const std::string& Caption, bool IsMarked) {
  if (IsMarked) return ConfirmRestart();
  EnterGroup(Caption);
}

void PmSelectConnToPcFace(const std::string& Caption, bool IsMarked) {
  if (IsMarked) return ConfirmRestart();
  // The caption has to give exactly a domain and a port: "host:9393" enters "host" with port
  // "9393", while a caption without a colon, or with a second one, does nothing.
  std::vector<std::string> pieces = core::MySplitStr::getList(Caption, ":");
  if (pieces.size() == 2) EnterConnToPc(pieces[0], pieces[1]);
}

void RefreshSecurity() {
  auto* face = new ui::TSbNetworkSecuritySetFace;
  // Shown as not secure when the settings object does not exist.
  face->SetIsSecurity(core::CloudSafeSettingInfo && core::CloudSafeSettingInfo->IsCloudSafe);
  face->AddChange();
}

void AccountNotExist(const std::string& GroupName, const std::string& Password) {
  // The password stays with the caller: the dialog asks for it again.
  (new ui::TStandardAccountError(GroupName))->AddChange();
}

// Like the other error reports here, this only queues a face; the selected mode and the remembered
// groups stay as they are.
void PasswordError(const std::string& GroupName) { (new ui::TStandardPasswordError(GroupName))->AddChange(); }
void DnsIpError(const std::string& Domain, const std::string& Port) { (new ui::TAdvanceDnsError(Domain, Port))->AddChange(); }
void CloudIDError() { (new ui::TAdvanceSecurityIDError)->AddChange(); }

}  // namespace NetworkModeApi

}  // namespace stow::network
