#include "network/contact_dialogues.h"

#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/security_proof.h"
#include "core/shared_helpers.h"
#include "core/system_integration.h"
#include "network/contact_queues.h"
#include "network/my_pc_info_api.h"
#include "network/network_status_api.h"
#include "network/pc_info.h"
#include "network/peer_key.h"
#include "network/peer_model.h"
#include "network/proven_keys.h"
#include "network/relay_client.h"
#include "network/relay_msgs.h"
#include "network/relay_server.h"

namespace stow::network {

void TPingMsg::DescribeProperties(core::PropertyList& p) {
  core::TMsgBase::DescribeProperties(p);
  p.Text("PcID", PcID);
  p.Text("PcName", PcName);
  p.Text("CloudName", CloudName);
  p.Text("Ip", Ip);
  p.Text("Port", Port);
  p.Bool("IsLanConn", IsLanConn);
  p.Int32("ClientCount", ClientCount);
  p.DateTime("StartTime", StartTime);
  p.Int32("RanNum", RanNum);
}

void TPingMsg2::DescribeProperties(core::PropertyList& p) {
  core::TMsgBase::DescribeProperties(p);
  p.Int32("ClientCount", ClientCount);
  p.DateTime("StartTime", StartTime);
  p.Int32("RanNum", RanNum);
}

namespace {

constexpr int kLineWaitSeconds = 60;

std::string OwnPcID() { return PcInfo ? PcInfo->PcID.get() : std::string(); }


// A line that is a JSON object with a start time. A lost connection reads as the empty
// line, and a message without its start time would count as the earliest start of all
// and win the election: neither may be offered.
bool HasElectionValues(const std::string& line) {
  auto json = nlohmann::json::parse(line, nullptr, false);
  if (!json.is_object()) return false;
  auto it = json.find("StartTime");
  return it != json.end() && it->is_string() && !it->get<std::string>().empty();
}

std::mutex g_election_check_mu;
std::function<TElectionOffer(const TcpSocket&)> g_election_check;

// The client program's rule: with a security id, only a computer that proved it in this
// run (or this computer itself) takes part in the election.
TElectionOffer ClientOfferCheck(const TcpSocket& socket) {
  if (core::ReadCloudID().empty()) return TElectionOffer::kTake;
  if (IsOwnKey(socket) || ProvenKeys::IsIdProven(socket.PeerKey())) return TElectionOffer::kTake;
  return socket.PeerKey().empty() ? TElectionOffer::kRefuse : TElectionOffer::kProveFirst;
}

void OfferToElection(const TcpSocket& socket, const std::string& PcID, int32_t ClientCount,
                     core::TDateTime StartTime, int32_t RanNum) {
  if (!MasterInfo || PcID.empty() || CheckElectionOffer(socket) != TElectionOffer::kTake) return;
  TMasterAddParams params;
  params.PcID = PcID;
  params.ClientCount = ClientCount;
  params.StartTime = StartTime;
  params.RanNum = RanNum;
  MasterInfo->AddItem(params);
}

void MarkReachedFromOutside(bool IsLanConn) {
  if (IsLanConn)
    MyNetworkStatusApi::SetLanSocketSuccess();
  else
    MyNetworkStatusApi::SetInternetSocketSuccess();
}

void FillOwnElectionValues(int32_t& ClientCount, core::TDateTime& StartTime, int32_t& RanNum) {
  ClientCount = getMasterClientCount();
  if (PcInfo) {
    StartTime = PcInfo->StartTime;
    RanNum = PcInfo->RanNum;
  }
}

std::mutex g_login_hook_mu;
TAdvanceLoginHook g_login_hook;
std::atomic<bool> g_ping_lists_servers{true};

TAdvanceLoginHook GetAdvanceLoginHook() {
  std::lock_guard<std::mutex> lock(g_login_hook_mu);
  return g_login_hook;
}

}  // namespace

int32_t getMasterClientCount() { return MyServer && MyServer->getIsBeServer() ? MyServer->getClientCount() : 0; }

std::string OneLine(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

void RecordClaimedAddress(const std::string& PcID, const std::string& Ip, const std::string& Port, bool IsLanConn) {
  if (PcID.empty() || Ip.empty()) return;
  bool confirmed_elsewhere = MyNetPcInfoReadUtil::ReadIsConnect(PcID) &&
                             (MyNetPcInfoReadUtil::ReadIp(PcID) != Ip || MyNetPcInfoReadUtil::ReadPort(PcID) != Port);
  if (!confirmed_elsewhere) {
    NetworkPcApi::SetSocketInfo(PcID, Ip, Port, IsLanConn);
    return;
  }
  if (!MyMasterSendHandler) return;
  if (IsLanConn) {
    MyMasterSendHandler->AddMasterSend(std::make_unique<TMasterSendLanPingInfo>(PcID, Ip, Port));
  } else {
    auto job = std::make_unique<TMasterSendInternetPingInfo>(PcID, "", "");
    job->SetInternetSocket(Ip, Port);
    MyMasterSendHandler->AddMasterSend(std::move(job));
  }
}

// ---- sending side ----

std::string TSendMsgBaseHandle::OwnIp() const {
  if (!PcInfo) return {};
  return IsLanConn ? PcInfo->LanIp.get() : PcInfo->InternetIp.get();
}

std::string TSendMsgBaseHandle::OwnPort() const {
  if (!PcInfo) return {};
  return IsLanConn ? PcInfo->LanPort.get() : PcInfo->InternetPort.get();
}

void TSendPingMsgHandle::Update() {
  TPingMsg ping;
  ping.PcID = OwnPcID();
  ping.PcName = PcInfo ? PcInfo->PcName.get() : std::string();
  ping.CloudName = PcInfo ? PcInfo->CloudName.get() : std::string();  // empty in the client
  ping.Ip = OwnIp();
  ping.Port = OwnPort();
  ping.IsLanConn = IsLanConn;
  FillOwnElectionValues(ping.ClientCount, ping.StartTime, ping.RanNum);
  if (!MySocketUtil::SendData(TcpSocket_, ping.getMsgStr())) return;

  std::string line = MySocketUtil::RevData(TcpSocket_);
  // This ping asked, so this computer proves first, by a proof contact of its own: where the
  // receiver has not seen its proof in this run (it gave no values), or where it has not
  // proven itself here. The proof contact pings again once it passed.
  const bool has_values = HasElectionValues(line);
  const bool receiver_waits = !has_values && !core::ReadCloudID().empty() && !IsOwnKey(*TcpSocket_) &&
                              !TcpSocket_->PeerKey().empty() && PcID != OwnPcID();
  // A ping that followed such a proof asks for no further round: the proof just passed or
  // failed, and another would only repeat it.
  if ((receiver_waits || (has_values && CheckElectionOffer(*TcpSocket_) == TElectionOffer::kProveFirst)) &&
      MyMasterSendHandler && !FollowsProof) {
    auto prove = std::make_unique<TMasterSendProveInfo>(PcID, TcpSocket_->RemoteIp(),
                                                         std::to_string(TcpSocket_->RemotePort()));
    // The receiver's values come only with the ping after the proof: a master told of a new
    // computer by another server pings it so that it links at once rather than after its
    // whole election.
    prove->PingWaits = receiver_waits;
    MyMasterSendHandler->AddMasterSend(std::move(prove));
  }
  if (!has_values) return;
  TPingMsg2 reply;
  reply.SetMsgStr(line);
  OfferToElection(*TcpSocket_, PcID, reply.ClientCount, reply.StartTime, reply.RanNum);
  // The receiver closes after its values, so the hand-over step that could follow would
  // only read a closed connection: it is left out.
}

void TSendConfirmConnectMsgHandle::Update() {
  MySocketUtil::SendData(TcpSocket_, OwnPcID());
  MySocketUtil::SendData(TcpSocket_, OneLine(PcInfo ? PcInfo->PcName.get() : std::string()));
  MySocketUtil::SendData(TcpSocket_, OneLine(OwnIp()));
  MySocketUtil::SendData(TcpSocket_, OneLine(OwnPort()));
  MySocketUtil::SendData(TcpSocket_, IsLanConn);
}

// ---- receiving side ----

void TReceivePingMsgHandle::Update() { Handle(MySocketUtil::RevData(TcpSocket_.get())); }

void TReceivePingMsgHandle::Handle(const std::string& line) {
  auto json = nlohmann::json::parse(line, nullptr, false);
  if (!json.is_object()) return;
  TPingMsg ping;
  ping.SetMsgStr(line);
  if (ping.PcID.empty()) return;
  // Only the key first met for this id may speak for it, or a stranger could move it. The
  // pinger asked, so it proves first: a first key that has not proven the security id, and
  // a pinger whose election values wait for its proof, get no answer, and this computer
  // calls nobody back to prove anything (a pinger learns nothing of it before its proof).
  if (!PeerKeyUtil::Admit(ping.PcID, TcpSocket_.get())) return;

  NetworkPcApi::AddItem(ping.PcID, ping.PcName);
  RecordClaimedAddress(ping.PcID, ping.Ip, ping.Port, ping.IsLanConn);
  if (HasElectionValues(line)) {
    // Its values wait for its proof of the id; one that proved the id and is still refused
    // (a client at a server) proves nothing more by trying again, so it is answered.
    if (ping.PcID != OwnPcID() && CheckElectionOffer(*TcpSocket_) == TElectionOffer::kProveFirst &&
        !ProvenKeys::IsIdProven(TcpSocket_->PeerKey()))
      return;
    OfferToElection(*TcpSocket_, ping.PcID, ping.ClientCount, ping.StartTime, ping.RanNum);
  }
  if (ping.PcID != OwnPcID()) {
    MarkReachedFromOutside(ping.IsLanConn);
    if (g_ping_lists_servers) NetworkServerIpApi::AddServer(ping.Ip, ping.CloudName);
  }
  TPingMsg2 own;
  FillOwnElectionValues(own.ClientCount, own.StartTime, own.RanNum);
  MySocketUtil::SendData(TcpSocket_.get(), own.getMsgStr());
}

void TReceiveConfirmConnectMsgHandle::Update() {
  std::vector<std::string> lines;
  for (int i = 0; i < kCallerLines; ++i) lines.push_back(MySocketUtil::RevData(TcpSocket_.get()));
  Handle(lines);
}

void TReceiveConfirmConnectMsgHandle::Handle(const std::vector<std::string>& lines) {
  if (lines.size() != kCallerLines) return;
  const std::string& pc_id = lines[0];
  const std::string& pc_name = lines[1];
  const std::string& ip = lines[2];
  const std::string& port = lines[3];
  const bool is_lan_conn = MySocketUtil::TextToBool(lines[4]);
  // The sender asked: a key not met yet that has not proven the id is believed in nothing,
  // and nobody is called back to prove anything to it.
  if (pc_id.empty() || !PeerKeyUtil::Admit(pc_id, TcpSocket_.get())) return;
  NetworkPcApi::AddItem(pc_id, pc_name);
  RecordClaimedAddress(pc_id, ip, port, is_lan_conn);
  if (pc_id != OwnPcID()) MarkReachedFromOutside(is_lan_conn);
}

void SetPingListsServers(bool lists) { g_ping_lists_servers = lists; }

void SetAdvanceLoginHook(TAdvanceLoginHook hook) {
  std::lock_guard<std::mutex> lock(g_login_hook_mu);
  g_login_hook = std::move(hook);
}

void SetElectionOfferCheck(std::function<TElectionOffer(const TcpSocket& socket)> check) {
  std::lock_guard<std::mutex> lock(g_election_check_mu);
  g_election_check = std::move(check);
}

TElectionOffer CheckElectionOffer(const TcpSocket& socket) {
  std::function<TElectionOffer(const TcpSocket&)> check;
  {
    std::lock_guard<std::mutex> lock(g_election_check_mu);
    check = g_election_check;
  }
  return check ? check(socket) : ClientOfferCheck(socket);
}

std::string MasterKeyToName(const std::string& MasterPcID, const TcpSocket& socket) {
  if (MasterPcID.empty()) return {};
  if (MasterPcID == OwnPcID()) return socket.OwnKey();
  const std::string key = PeerKeyUtil::ReadKey(MasterPcID);
  return ProvenKeys::IsServerProven(key) ? key : std::string();
}

std::string EndedWhy(const TcpSocket& socket, const std::string& at) {
  return (socket.IsOpen() ? "closed by the caller " : "timed out or dropped to make room ") + at;
}

bool IsOwnKey(const TcpSocket& socket) { return !socket.PeerKey().empty() && socket.PeerKey() == socket.OwnKey(); }

void TReceiveAdvanceMsgHandle::Update() {
  namespace P = core::SecurityProof;
  TcpSocket* socket = TcpSocket_.get();
  // The challenge's share, the check and the answer under one salt, as the caller's.
  const core::TProofSaltScope salt(core::ReadProofSalt());
  const std::string own_id = core::ReadCloudID();
  const std::string own_secret = core::ReadServerLinkSecret();
  const std::string binding = P::ConnectionBinding(*socket, false);
  const std::string challenge = P::NewProofChallenge(own_id, binding);
  if (challenge.empty()) return;  // no fresh challenge, no check
  MySocketUtil::SendJsonStr(socket, "RandomNumStr", challenge);
  // Read with an explicit wait: that read never copies the line to the receive log.
  const std::string line = MySocketUtil::RevData(socket, kLineWaitSeconds);
  std::string security_id = MySocketUtil::ReadMsgToMsgStr(line);
  P::TReplyCheck check = P::CheckReply(security_id, challenge, own_id, binding, own_secret);
  // With an own id, "OK" means the caller proved it on this very socket. Recorded before the
  // verdict goes out: a caller that goes on to sign up once it has read it is proven then.
  const bool is_id_proven = !own_id.empty();
  if (check.Result == "OK") ProvenKeys::Record(socket->PeerKey(), is_id_proven, false);
  MySocketUtil::SendJsonStr(socket, "SecurityIDResult", P::ResultText(check, challenge, own_id, binding, own_secret));
  if (check.Result != "OK") {
    // No answer at all is no failed proof: the contact ended, and its end is told as such.
    if (check.Result == "NotMatch" && !line.empty()) LogFailedProof(*socket, "security id");
    Failure_ = line.empty() ? EndedWhy(*socket, "before its proof") : "security id " + check.Result;
    return;
  }
  const bool is_server_proven = ProveServerAsReceiver(socket, check, challenge, own_secret, kLineWaitSeconds);
  if (is_server_proven) {
    ProvenKeys::Record(socket->PeerKey(), is_id_proven, true);
    socket->MarkProven();
  }
  // A caller that asked for the link secret's round and failed it goes on as any caller that
  // proved the id; it got nothing it came for unless its login passes below.
  if (!is_server_proven && check.IsServerRound) Failure_ = "link secret";
  // The id alone is what every computer of the network holds: the contact keeps its short
  // time up to its login's answer.

  bool is_linked = MyClient && MyClient->getIsConnServer();
  MySocketUtil::SendJsonStr(socket, "IsConnectToServer_Confirm", is_linked);
  if (!is_linked) return;

  // The client program keeps no accounts: without the hook the account lines are skipped.
  std::optional<TRelayLinkProof> proof;
  if (TAdvanceLoginHook login = GetAdvanceLoginHook()) {
    TLoginStep step = login(socket, is_id_proven, is_server_proven);
    if (!step.Account) {
      // One that leaves after its proof asked for nothing: a proof contact.
      if (Failure_.empty() && !step.Result.empty())
        Failure_ = "login " + step.Result;
      else if (Failure_.empty() && !socket->IsOpen())
        Failure_ = EndedWhy(*socket, "before its login");
      return;
    }
    Failure_.clear();
    proof = TRelayLinkProof{*step.Account};
  }
  bool is_master = MyServer && MyServer->getIsBeServer();
  MySocketUtil::SendJsonStr(socket, "IsServer_Confirm", is_master);
  if (is_master) {
    bool linked = proof ? MyServer->ConnectClient(TcpSocket_, *proof) : MyServer->ConnectClient(TcpSocket_);
    if (linked) return;  // the link is the relay's now
  }
  if (!TcpSocket_) return;

  // Where the master can be reached; the joining computer asks it itself.
  std::string master_id, lan_ip, lan_port, internet_ip, internet_port;
  if (is_master && PcInfo) {
    master_id = PcInfo->PcID.get();
    lan_ip = PcInfo->LanIp.get(), lan_port = PcInfo->LanPort.get();
    internet_ip = PcInfo->InternetIp.get(), internet_port = PcInfo->InternetPort.get();
  } else if (MyClient) {
    master_id = MyClient->ServerPcID.get();
    lan_ip = MyClient->ServerLanIp.get(), lan_port = MyClient->ServerLanPort.get();
    internet_ip = MyClient->ServerInternetIp.get(), internet_port = MyClient->ServerInternetPort.get();
  }
  for (const std::string& line : {master_id, MyNetPcInfoReadUtil::ReadName(master_id), lan_ip, lan_port, internet_ip,
                                  internet_port})
    MySocketUtil::SendData(socket, OneLine(line));

  std::string values[6];
  for (std::string& v : values) v = MySocketUtil::RevData(socket);
  // Then the master's key, so that the joining computer takes no other for the master's id.
  // It follows the joining computer's lines: a caller that reads none closes after them.
  MySocketUtil::SendData(socket, MasterKeyToName(master_id, *socket));
  if (values[0].empty() || master_id.empty() || !MyClient) return;
  if (!PeerKeyUtil::Admit(values[0], socket)) return;
  auto msg = std::make_unique<TAdvancePcConnMsg>();
  msg->SetPcID(OwnPcID());
  msg->SetConnPcInfo(values[0], values[1]);
  msg->SetLanSocket(values[2], values[3]);
  msg->SetInternetSocket(values[4], values[5]);
  // The login passed here, not on the master's link: this server vouches for it, and for
  // the key that logged in (the field keeps its old name; an address proves nothing).
  if (proof) msg->SetAccountInfo(proof->Account, socket->PeerKey());
  MyClient->SendMsgToPc(master_id, std::move(msg));
}

}  // namespace stow::network
