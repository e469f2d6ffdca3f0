/*
 * Changes this computer's accounts, backup paths and login data in the model and queues the
 * matching XML changes, with a face change where the user should see it. The functions in the
 * namespaces mostly build a handle, fill it and run its Update once. The add handles first run the
 * Update of their read handle, so a reload of saved state can make the same model change without
 * queueing anything. Requests to other computers go through MyClient: the copy count to all, a new
 * password to the server alone.
 */
#include "network/account_api.h"

#include <memory>

#include "network/account_copy_count.h"
#include "network/account_xml.h"
#include "network/my_pc_info_api.h"
#include "network/my_pc_info_xml.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/relay_client.h"
#include "network/relay_msgs.h"
#include "faces/network_faces.h"

namespace stow::network {

void TAccountReadHandle::Update() { TAccountAddInfo(ServerIp, AccountName).Update(); }

void TAccountAddHandle::Update() {
  // The qualified name runs the base step itself; a plain Update() would be a virtual call back
  // into this method without end.
  TAccountReadHandle::Update();
  (new TAccountAddXml(ServerIp, AccountName))->AddChange();
}

void TAccountRemoveHandle::Update() {
  TAccountRemoveInfo(ServerIp, AccountName).Update();
  (new TAccountRemoveXml(ServerIp, AccountName))->AddChange();
}

void TBackupListReadHandle::Update() {
  TBackupListAddInfo add(ServerIp, AccountName);
  add.SetBackupPath(BackupPath);
  add.Update();
}

void TBackupListAddHandle::Update() {
  TBackupListReadHandle::Update();
  auto* xml = new TBackupListAddXml(ServerIp, AccountName);
  xml->SetBackupPath(BackupPath);
  xml->AddChange();
}

void TBackupListRemoveHandle::Update() {
  {
    TBackupListRemoveInfo remove(ServerIp, AccountName);
    remove.SetBackupPath(BackupPath);
    remove.Update();
  }
  auto* xml = new TBackupListRemoveXml(ServerIp, AccountName);
  xml->SetBackupPath(BackupPath);
  xml->AddChange();
}

// Without a record the XML and face changes are still made, with both login ids empty.
void TMyPcInfoSetAccountHandle::Update() {
  // Memberships were vouched for under the old account.
  if (PcInfo && PcInfo->Account.get() != Account) NetworkPcApi::ForgetAccounts();
  // A login at another server is a first login there: whatever answers pins its key anew.
  std::string login_server = PcInfo ? PcInfo->LoginServerPcID.get() : std::string();
  std::string login_master = PcInfo ? PcInfo->LoginMasterPcID.get() : std::string();
  // At the same address both ids are kept, so a mere change of account or password does not lose
  // the known server.
  if (PcInfo && PcInfo->ServerIp.get() != ServerIp) login_server.clear(), login_master.clear();
  if (PcInfo) {
    // Overwrites the account and address that the checks above compare, so it has to come after
    // them.
    PcInfo->SetAccountInfo(Account, Password, ServerIp);
    // Set after SetAccountInfo, so that the record ends with the same ids as the XML change below,
    // whatever that call does to them.
    PcInfo->LoginServerPcID = login_server;
    PcInfo->LoginMasterPcID = login_master;
  }
  auto* xml = new TMyPcInfoSetAccountXml(Account, Password);
  xml->SetServerInfo(ServerIp, ServerSocket);
  xml->SetLoginServerPcID(login_server);
  xml->SetLoginMasterPcID(login_master);
  xml->AddChange();
  (new ui::TAccountNameSetFace(Account))->AddChange();
}

void TMyPcInfoSetIsLoginHandle::Update() {
  if (PcInfo) PcInfo->IsLogin = IsLogin;
  // Without a login no server vouches for anyone: what it vouched for is forgotten.
  if (!IsLogin) NetworkPcApi::ForgetAccounts();
  (new TMyPcInfoSetIsLoginXml(IsLogin))->AddChange();
}

namespace MyPcInfoApi {

// ServerSocket comes before ServerIp here but after it in SetServerInfo. All are strings, so a
// mix-up would compile.
void SetAccountInfo(const std::string& Account, const std::string& Password, const std::string& ServerSocket,
                    const std::string& ServerIp) {
  TMyPcInfoSetAccountHandle handle(Account, Password);
  handle.SetServerInfo(ServerIp, ServerSocket);
  handle.Update();
}

void SetIsLogin(bool IsLogin) { TMyPcInfoSetIsLoginHandle(IsLogin).Update(); }

void SetLoginServerPcID(const std::string& PcID) {
  // An unchanged id queues no XML change, and without a record nothing is done at all.
  if (!PcInfo || PcInfo->LoginServerPcID.get() == PcID) return;
  PcInfo->LoginServerPcID = PcID;
  (new TMyPcInfoSetLoginServerXml(PcID))->AddChange();
}

void SetLoginMasterPcID(const std::string& PcID) {
  if (!PcInfo || PcInfo->LoginMasterPcID.get() == PcID) return;
  PcInfo->LoginMasterPcID = PcID;
  (new TMyPcInfoSetLoginMasterXml(PcID))->AddChange();
}

// Unlike the id setters above, this queues its change even when the password is the same or there
// is no record.
void SetPassword(const std::string& Password) {
  if (PcInfo) PcInfo->Password = Password;
  (new TMyPcInfoSetPasswordXml(Password))->AddChange();
}

}  // namespace MyPcInfoApi

namespace NetworkAccountApi {

void AddAccount(const std::string& Server, const std::string& Account) { TAccountAddHandle(Server, Account).Update(); }

void RemoveAccount(const std::string& Server, const std::string& Account) {
  TAccountRemoveHandle(Server, Account).Update();
}

void AddAccountPath(const std::string& Server, const std::string& Account, const std::string& BackupPath) {
  TBackupListAddHandle handle(Server, Account);
  // Has to precede Update, which passes the path on to both the model and the XML change; it would
  // be empty otherwise.
  handle.SetBackupPath(BackupPath);
  handle.Update();
}

void RemoveAccountPath(const std::string& Server, const std::string& Account, const std::string& BackupPath) {
  TBackupListRemoveHandle handle(Server, Account);
  handle.SetBackupPath(BackupPath);
  handle.Update();
}

void LoginAgain() {
  // Lowering the flag also forgets the vouched accounts, so they are gone before the mode changes.
  MyPcInfoApi::SetIsLogin(false);
  NetworkModeApi::EnterLan();
  (new ui::TAccountLoginAgainFace)->AddChange();
}

// Without a client nothing is sent, yet the count is still set here. Without a record the message
// carries an empty account name.
void SetRemoteCopyCount(int32_t CopyCount) {
  if (MyClient) {
    auto msg = std::make_unique<TAccountSetCopyAccountMsg>();
    msg->SetAccount(PcInfo ? PcInfo->Account.get() : std::string());
    msg->SetCopyCount(CopyCount);
    MyClient->SendMsgToAll(std::move(msg));
  }
  SetLocalCopyCount(CopyCount);
}

}  // namespace NetworkAccountApi

namespace NetworkAccountMsgApi {

PasswordChangeWait::TAnswer ChangePassword(const std::string& Account, const std::string& Password,
                                           int WaitSeconds) {
  // A master this computer did not prove to be a server program would read the password.
  if (!MyClient || !MyClient->getIsProvenServerLink()) return PasswordChangeWait::TAnswer::kFailed;
  // Made before the message, which carries its ChangeID, so the wait already exists however fast
  // the answer comes. It must live until Wait returns.
  PasswordChangeWait::TPending pending(Account);
  // Without an id no answer could be matched to this request, so the password is not sent.
  if (pending.ChangeID().empty()) return PasswordChangeWait::TAnswer::kFailed;
  auto msg = std::make_unique<TAccountChangePasswordMsg>();
  msg->SetAccount(Account);
  msg->SetPassword(Password);
  msg->ChangeID = pending.ChangeID();
  // Only the server checks and keeps account passwords; no other computer may see one.
  MyClient->SendMsgToPc(MyClient->ServerPcID.get(), std::move(msg));
  return pending.Wait(WaitSeconds);
}

}  // namespace NetworkAccountMsgApi

}  // namespace stow::network
