#include "network/conn_to_pc.h"

#include <mutex>
#include <thread>

#include "core/app_data.h"
#include "core/computer_id.h"
#include "core/daily_log.h"
#include "core/peer_log.h"
#include "core/date_time.h"
#include "core/hosts.h"
#include "core/msg_base.h"
#include "core/security_proof.h"
#include "core/settings.h"
#include "core/shared_helpers.h"
#include "core/string_cipher.h"
#include "core/system_integration.h"
#include "network/account_api.h"
#include "network/contact_dialogues.h"
#include "network/master_contact.h"
#include "network/my_pc_info_api.h"
#include "network/network_status_api.h"
#include "network/pc_info.h"
#include "network/peer_key.h"
#include "network/peer_model.h"
#include "network/proven_keys.h"
#include "network/relay_client.h"
#include "network/search_master.h"
#include "network/server_key_change.h"
#include "network/tcp_conn.h"
#include "faces/backup_faces.h"

namespace stow::network {

namespace {

// A name or an address from the target is shown and stored; anything longer is cut.
constexpr size_t kMaxFieldChars = 256;

std::string Bounded(const std::string& text) { return OneLine(text.substr(0, kMaxFieldChars)); }

std::string OwnText(core::TSharedText TPcInfo::*field) { return PcInfo ? (PcInfo->*field).get() : std::string(); }

bool LinkedToMaster() { return MyClient && MyClient->getIsConnServer(); }

// The 100 ms steps of a wait of |seconds|, scaled like the cycle's other intervals.
int ScaledTenths(int seconds) { return core::ScaledSeconds(seconds * 10); }

void ReplacePc(std::string& text, const std::string& pc) {
  auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, pc);
}

}  // namespace

// ---- TRestartConnectToPcThread ----

TRestartConnectToPcThread::TRestartConnectToPcThread() : core::TDebugThread("TRestartConnectToPcThread") {}

TRestartConnectToPcThread::~TRestartConnectToPcThread() { StopAndWait(); }

void TRestartConnectToPcThread::RunRestart() {
  StartTime = std::chrono::steady_clock::now();
  ShowRemainTime();
  Start();
}

void TRestartConnectToPcThread::Execute() {
  auto last = std::chrono::steady_clock::now();
  while (!Terminated()) {
    if (!SleepUnlessTerminated(100)) break;
    auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::seconds(1)) continue;
    last = now;
    ShowRemainTime();
  }
}

void TRestartConnectToPcThread::ShowRemainTime() {
  auto passed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - StartTime);
  int remain = core::ScaledSeconds(kConnAgainSeconds) - static_cast<int>(passed.count());
  NetworkErrorStatusApi::ShowConnAgainRemain(remain < 0 ? 0 : remain);
  if (remain <= 0) RunRestartNetworkHook();
}

// ---- TConnToPcSearchServer ----

TConnToPcSearchServer::TConnToPcSearchServer()
    : RestartConnectToPcThread(std::make_unique<TRestartConnectToPcThread>()) {}

TConnToPcSearchServer::~TConnToPcSearchServer() {
  RestartConnectToPcThread.reset();
  if (TcpSocket_) TcpSocket_->Close();
}

void TConnToPcSearchServer::SetConnPcInfo(const std::string& domain, const std::string& port) {
  Domain = domain;
  Port = port;
}

void TConnToPcSearchServer::SetAccountInfo(const std::string& account, const std::string& password) {
  Account = account;
  Password = password;
}

bool TConnToPcSearchServer::IsRun() const {
  if (IsRunCheck) return IsRunCheck();
  return MySearchMasterHandler && MySearchMasterHandler->getIsRun();
}

bool TConnToPcSearchServer::WaitSeconds(int seconds) {
  const int steps = ScaledTenths(seconds);
  for (int i = 1; i <= steps && IsRun(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (i % 10 == 0) NetworkConnStatusShowApi::SetConnecting();
  }
  return IsRun();
}

void TConnToPcSearchServer::Update() {
  core::DebugLock()->Debug("Connect to pc Search Server");
  MyNetworkStatusApi::ConnToPcConnections(PcSocketShow());
  MyNetworkStatusApi::SetBroadcastDisable();
  // A target not yet linked to its master is asked again after a pause, in this loop: a
  // new runner inside the old one would deepen the stack with every retry.
  for (int attempt = 1;; ++attempt) {
    RunNetworkStatus = "OK";
    if (AttemptHook) AttemptHook(attempt);
    const TAttempt result = RunAttempt();
    if (result == TAttempt::kDone) return;
    if (result == TAttempt::kAgain) continue;
    core::DebugLock()->Debug("Wait Conn Server");
    if (!WaitSeconds(kWaitConnServerSeconds)) return;
  }
}

TConnToPcSearchServer::TAttempt TConnToPcSearchServer::RunAttempt() {
  if (TcpSocket_) TcpSocket_->Close();
  TcpSocket_.reset();
  if (!ResolveDomain()) {
    NetworkErrorStatusApi::ShowIpError(Domain, Port);
    RestartConnectToPcThread->RunRestart();
    RunNetworkStatus = "IpError";
    return TAttempt::kDone;
  }
  LearnCloudName();
  SelfPing();
  if (!ConnTargetPc()) {
    // A restart or stop during the attempt is no refusal: logging out would also undo a
    // mode the user has just chosen.
    if (!IsRun()) {
      RunNetworkStatus = "NotConn";
      return TAttempt::kDone;
    }
    TargetUnreachable();
    return TAttempt::kDone;
  }
  // A restart or stop cuts the dialogue's reads short: an empty answer then is no refusal.
  auto stopped = [this] {
    if (IsRun()) return false;
    RunNetworkStatus = "NotConn";
    return true;
  };
  // Whoever asks proves first: the id is proved, and the password sent, only to a server met
  // before, or at a first login to one whose key the person accepted, never to whatever key
  // answers at the address.
  switch (MeetTarget()) {
    case TMeet::kGo: break;
    case TMeet::kAccepted: return TAttempt::kAgain;
    case TMeet::kStop: return TAttempt::kDone;
  }
  if (!CheckSecurityID()) {
    if (stopped()) return TAttempt::kDone;
    RunNetworkStatus = "SecurityError";
    CloudIDNumberError();
    return TAttempt::kDone;
  }
  if (!MySocketUtil::RevJsonBool(TcpSocket_.get())) return TAttempt::kRetry;  // "IsConnectToServer_Confirm"
  if (stopped()) return TAttempt::kDone;
  if (!LoginTarget()) return TAttempt::kDone;
  if (HandOverToRelay()) return TAttempt::kDone;
  ExchangeAddresses();
  if (TcpSocket_) TcpSocket_->Close();
  TcpSocket_.reset();
  WaitServerConn();
  return TAttempt::kDone;
}

bool TConnToPcSearchServer::ResolveDomain() {
  if (core::MyParseHost::IsIpStr(Domain)) {
    Ip = Domain;
    return true;
  }
  return core::MyParseHost::HostToIP(Domain, Ip);
}

// A login chosen without its cloud's name (no broadcast told it) proves for the cloud that the
// server tells, as a sign-up does: a proof salted with no name fits no server's.
void TConnToPcSearchServer::LearnCloudName() {
  const std::string id = core::ReadCloudID();
  if (id.empty()) return;
  const core::TProofSalt salt = core::ReadProofSalt();
  if (salt.Kind != core::TProofSaltKind::kCloud || !salt.Name.empty()) return;
  const std::string name = MyTcpUtil::ReadCloudName(Ip, Port);
  if (name.empty()) return;
  core::SetProofCloudName(name);
  core::SecurityProof::PrepareKey(id);
  core::WriteLog("The login at " + Bounded(PcSocketShow()) + " proves for the cloud that server names: " +
                 Bounded(name));
}

// This computer enters its own peer table with its LAN address, as every other mode's
// contacts would have done.
void TConnToPcSearchServer::SelfPing() {
  if (!MyMasterSendHandler || !PcInfo) return;
  MyMasterSendHandler->AddMasterSend(
      std::make_unique<TMasterSendLanPingInfo>(PcInfo->PcID.get(), PcInfo->LanIp.get(), PcInfo->LanPort.get()));
}

bool TConnToPcSearchServer::ConnTargetPc() {
  int closed = 0;
  while (true) {
    core::DebugLock()->Debug("Connect to Target Pc");
    TMyTcpConn conn;
    conn.SetConnSocket(Ip, Port);
    conn.SetConnType(ConnType::kSearchServer);
    if (!conn.Conn()) return false;
    TcpSocket_ = conn.TakeSocket();
    TargetPcID = MySocketUtil::RevJsonStr(TcpSocket_.get());  // "PcID_Connect"
    if (TargetPcID.empty()) {
      // Closed before it named itself: no answer about its key or anything else.
      TcpSocket_->Close();
      TcpSocket_.reset();
      if (++closed > kTargetClosedTries || !WaitSeconds(kTargetClosedSeconds)) return false;
      continue;
    }
    MySocketUtil::SendJsonStr(TcpSocket_.get(), "PcIDConfirm", true);
    if (!MySocketUtil::RevJsonBool(TcpSocket_.get())) {  // "IsBusy"
      MySocketUtil::SendJsonStr(TcpSocket_.get(), "SearchServerType", SearchServerType::kConnectToPc);
      return true;
    }
    if (!WaitSeconds(kTargetBusySeconds)) return false;
    TcpSocket_->Close();
    TcpSocket_.reset();
  }
}

bool TConnToPcSearchServer::CheckSecurityID() {
  const std::string challenge = MySocketUtil::RevJsonStr(TcpSocket_.get());
  core::SecurityProof::TResultCheck read =
      ProveAsCaller(TcpSocket_.get(), challenge, core::ReadCloudID(), core::ReadServerLinkSecret(),
                    core::MyRegionUtil::ReadRemoteTimeStr(core::DateTimeNow()));
  CloudIdNumberResult = Bounded(read.Result);
  IsTargetProven = read.IsProven;
  IsTargetServerProven = read.IsServerProven;
  return CloudIdNumberResult == "OK";
}

void TConnToPcSearchServer::CloudIDNumberError() {
  std::string kind, text;
  if (CloudIdNumberResult == "NotSet") {
    kind = "MySet";
    text = "You set up Security ID Number but %s did not";
  } else if (!core::ReadCloudID().empty()) {
    kind = "NotMatch";
    text = "Your Security ID Number and %s Security ID Number are not matched";
  } else {
    kind = "OtherSet";
    text = "%s set up Security ID Number but You did not";
  }
  ReplacePc(text, PcSocketShow());
  core::MyMessageBox::ShowWarnning(text);
  NetworkModeApi::CloudIDError();
  NetworkErrorStatusApi::ShowSecurityError(Domain, Port, kind);
}

bool TConnToPcSearchServer::LoginTarget() {
  IsLoginServer = false;
  if (MyClient) MyClient->SetVouchedServer("", "");
  if (!CheckLoginAccount()) return false;
  IsLoginServer = true;
  MyPcInfoApi::SetIsLogin(true);
  auto* face = new ui::TDesItemSetAccountFace();
  for (const std::string& path : AccountBackupReadUtil::ReadAccountPathList(Account)) face->AddPath(path);
  face->AddChange();
  return true;
}

void TConnToPcSearchServer::TargetUnreachable() { LoginAgain("Server cannot connect."); }

TConnToPcSearchServer::TMeet TConnToPcSearchServer::MeetTarget() {
  const std::string key = TcpSocket_ ? TcpSocket_->PeerKey() : std::string();
  const std::string login_server = PcInfo ? PcInfo->LoginServerPcID.get() : std::string();
  if (!SendsPassword() && login_server.empty()) return TMeet::kGo;
  const ServerKeyChange::TMet met = ServerKeyChange::Met(TargetPcID, key);
  if (met == ServerKeyChange::TMet::kServer) return TMeet::kGo;
  // Closed before the person is asked, so that nothing waits on it meanwhile; the key stays
  // known to the socket for the question.
  TcpSocket_->Close();
  core::PeerLog::Write(Domain, Bounded("Proved nothing to " + PcSocketShow()) +
                                   ": its key is not one met for a server as " + Bounded(TargetPcID));
  if (met == ServerKeyChange::TMet::kNotAServer && (login_server.empty() || PeerKeyUtil::IsPinned(TargetPcID, key))) {
    LoginAgain(ServerKeyChange::NotAServer(ServerShow()));
    return TMeet::kStop;
  }
  // A login again meets only its own servers: any other key there is its server's, changed
  // (perhaps under a new id).
  if (met == ServerKeyChange::TMet::kChangedKey || !login_server.empty()) {
    ServerKeyError();
    return TMeet::kStop;
  }
  if (ServerKeyChange::AskFirstMeeting(ServerShow(), TargetPcID, key)) return TMeet::kAccepted;
  LoginAgain(ServerKeyChange::FirstMeetingDeclined(ServerShow()));
  return TMeet::kStop;
}

bool TConnToPcSearchServer::AdmitLoginServer() {
  const std::string login_server = PcInfo ? PcInfo->LoginServerPcID.get() : std::string();
  // Another server of the cloud may take over the login (its master went away), but only
  // one this computer has met already: a first meeting pins a key only at a login that
  // starts there, never at one that a search for the cloud prompts.
  if (!login_server.empty() && TargetPcID != login_server &&
      !PeerKeyUtil::IsPinned(TargetPcID, TcpSocket_ ? TcpSocket_->PeerKey() : std::string())) {
    core::PeerLog::Write(Domain, Bounded("Did not log in at " + PcSocketShow()) + ": it is neither the server " +
                                     login_server + " of this login nor a computer met before");
    return false;
  }
  // A first login goes where the person chose: what dialled this computer under that id
  // before proved no more than this connection did.
  if (login_server.empty()) PeerKeyUtil::TakeFirstLoginKey(TargetPcID, TcpSocket_.get());
  return PeerKeyUtil::Admit(TargetPcID, TcpSocket_.get());
}

std::string TConnToPcSearchServer::ServerShow() const {
  const std::string login_server = PcInfo ? PcInfo->LoginServerPcID.get() : std::string();
  const std::string id = login_server.empty() ? TargetPcID : login_server;
  RelayClientHooks hooks = GetRelayClientHooks();
  std::string name = hooks.ReadLoginCloudName ? hooks.ReadLoginCloudName() : std::string();
  if (name.empty()) name = MyNetPcInfoReadUtil::ReadName(id);
  if (name.empty()) name = id;
  return Bounded(name) + " (" + Bounded(PcSocketShow()) + ")";
}

void TConnToPcSearchServer::ServerKeyError() {
  const std::string login_server = PcInfo ? PcInfo->LoginServerPcID.get() : std::string();
  // The person sees the new key and may take it; the login window follows either way (after
  // a Yes, its next login there goes to that key, and only to it).
  ServerKeyChange::Ask(ServerShow(), TargetPcID, TcpSocket_ ? TcpSocket_->PeerKey() : std::string(), login_server);
  LoginAgain("");
}

bool TConnToPcSearchServer::CheckLoginAccount() {
  if (!AdmitLoginServer()) {
    ServerKeyError();
    return false;
  }
  MySocketUtil::SendJsonStr(TcpSocket_.get(), "AccountName", Account);
  MySocketUtil::SendJsonStr(TcpSocket_.get(), "AccountPassword", Password);
  const std::string result =
      MySocketUtil::ReadMsgToMsgStr(MySocketUtil::RevData(TcpSocket_.get(), kLoginAnswerSeconds));
  if (result == "Completed") {
    // A re-login, also one a search for the cloud prompts, goes to this server alone; and
    // it stays known as a server of the cloud when a login goes elsewhere.
    MyPcInfoApi::SetLoginServerPcID(TargetPcID);
    PeerKeyUtil::MarkServerPin(TargetPcID, TcpSocket_->PeerKey());
    return true;
  }
  if (!IsRun()) {
    RunNetworkStatus = "NotConn";
    return false;
  }
  std::string warning;
  if (result == "AccountNotExist") {
    warning = "Account name \"%s\" does not exist.";
    ReplacePc(warning, Account);
  } else if (result == "PasswordError") {
    warning = "Password is incorrect.Please input password again.";
  }
  LoginAgain(warning);
  return false;
}

void TConnToPcSearchServer::LoginAgain(const std::string& warning) {
  if (!warning.empty()) core::MyMessageBox::ShowWarnning(warning);
  NetworkAccountApi::LoginAgain();
  RunNetworkStatus = "NotConn";
}

bool TConnToPcSearchServer::HandOverToRelay() {
  if (!MySocketUtil::RevJsonBool(TcpSocket_.get())) return false;  // "IsServer_Confirm"
  // A server takes as master only a target that proved the link secret as well.
  const bool proven = IsTargetProven && (core::ReadServerLinkSecret().empty() || IsTargetServerProven);
  if (!MyClient || !MyClient->ConnectServer(TcpSocket_, proven)) return false;
  IsDestorySocket = false;
  TcpSocket_.reset();
  return true;
}

void TConnToPcSearchServer::ExchangeAddresses() {
  TcpSocket* socket = TcpSocket_.get();
  if (!socket) return;
  std::string* fields[] = {&ServerPcID,    &ServerPcName,     &ServerLanIp,
                           &ServerLanPort, &ServerInternetIp, &ServerInternetPort};
  for (std::string* field : fields) *field = Bounded(MySocketUtil::RevData(socket));
  // Only a well-formed master is recorded or contacted later.
  if (!core::MyComputerID::IsValidID(ServerPcID)) ServerPcID.clear();
  for (std::string* ip : {&ServerLanIp, &ServerInternetIp})
    if (!core::MyParseHost::IsIpStr(*ip)) ip->clear();
  for (std::string* port : {&ServerLanPort, &ServerInternetPort})
    if (!core::MyParseHost::IsPortStr(*port)) port->clear();
  if (!ServerPcID.empty()) NetworkPcApi::AddItem(ServerPcID, ServerPcName.empty() ? ServerPcID : ServerPcName);

  for (core::TSharedText TPcInfo::*field : {&TPcInfo::PcID, &TPcInfo::PcName, &TPcInfo::LanIp, &TPcInfo::LanPort,
                                             &TPcInfo::InternetIp, &TPcInfo::InternetPort})
    MySocketUtil::SendData(socket, OneLine(OwnText(field)));
  // The master's key follows (an older server sends none and closes): the first computer to
  // dial this one under the master's id is not taken for it unless it shows that key.
  std::string master_key = MySocketUtil::RevData(socket, kMasterKeyWaitSeconds);
  if (!PeerKeyUtil::IsKeyText(master_key)) master_key.clear();
  // The server that took this login names its master: that master may link this computer.
  if (!IsLoginServer || !MyClient) return;
  TakeNamedMaster(master_key);
  MyClient->SetVouchedServer(ServerPcID, master_key);
}

void TConnToPcSearchServer::TakeNamedMaster(const std::string& key) {
  if (ServerPcID.empty() || key.empty()) return;
  if (!core::ReadCloudID().empty() && !IsTargetProven) return;
  const PeerKeyUtil::TNamed named = PeerKeyUtil::TakeNamedKey(ServerPcID, key, TargetPcID);
  // Its pin is kept as one that guards data (see the login keeper in network_steps.cpp).
  if (named == PeerKeyUtil::TNamed::kTaken) MyPcInfoApi::SetLoginMasterPcID(ServerPcID);
  if (named != PeerKeyUtil::TNamed::kAsk) return;
  std::string shown = ServerPcName.empty() ? ServerPcID : ServerPcName;
  if (!ServerLanIp.empty()) shown += " (" + ServerLanIp + ":" + ServerLanPort + ")";
  ServerKeyChange::Ask(Bounded(shown), ServerPcID, key, "", /*Once=*/true);
}

void TConnToPcSearchServer::WaitServerConn() {
  const int steps = ScaledTenths(getWaitMasterSeconds());
  bool tried = false;
  for (int i = 1; i <= steps && IsRun() && !LinkedToMaster(); ++i) {
    // The master named by the login server has pinged with its values: link to it now, as
    // the cycle would only after its election waits. One try; the cycle tries again.
    if (!tried && NamedMasterElected()) {
      tried = true;
      if (LinkNamedMaster()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (i % 10 == 0) NetworkConnStatusShowApi::SetConnecting();
  }
  if (!IsRun() || LinkedToMaster() || ServerPcID.empty() || !MyMasterSendHandler) return;
  auto job = std::make_unique<TMasterSendInternetPingInfo>(ServerPcID, ServerLanIp, ServerLanPort);
  job->SetInternetSocket(ServerInternetIp, ServerInternetPort);
  MyMasterSendHandler->AddMasterSend(std::move(job));
}

bool TConnToPcSearchServer::NamedMasterElected() const {
  return !ServerPcID.empty() && MasterInfo && MasterInfo->getMaxPcID() == ServerPcID;
}

bool TConnToPcSearchServer::LinkNamedMaster() {
  const std::string ip = MyNetPcInfoReadUtil::ReadIp(ServerPcID), port = MyNetPcInfoReadUtil::ReadPort(ServerPcID);
  if (ip.empty()) return false;
  TConnServerHandle handle(ip, port);
  return handle.Update() || LinkedToMaster();
}

namespace {
std::mutex g_maker_mu;
TConnToPcMaker g_maker;
}  // namespace

void SetConnToPcMaker(TConnToPcMaker maker) {
  std::lock_guard<std::mutex> lock(g_maker_mu);
  g_maker = std::move(maker);
}

void InstallConnToPcSearchServer() {
  SetSearchServerRunFactory("ConnPc", []() -> std::unique_ptr<TSearchServerRun> {
    TConnToPcMaker maker;
    {
      std::lock_guard<std::mutex> lock(g_maker_mu);
      maker = g_maker;
    }
    std::unique_ptr<TConnToPcSearchServer> run = maker ? maker() : nullptr;
    if (!run) run = std::make_unique<TConnToPcSearchServer>();
    if (MyNetworkConnInfo) run->SetConnPcInfo(MyNetworkConnInfo->SelectValue1.get(), MyNetworkConnInfo->SelectValue2.get());
    if (PcInfo) run->SetAccountInfo(PcInfo->Account.get(), PcInfo->Password.get());
    return run;
  });
}

}  // namespace stow::network
