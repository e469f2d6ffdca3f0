#include "network/lan_search.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/cancel_signal.h"
#include "core/change_queue.h"
#include "core/daily_log.h"
#include "core/debug_thread.h"
#include "core/hosts.h"
#include "core/security_proof.h"
#include "core/settings.h"
#include "core/shared_helpers.h"
#include "core/system_integration.h"
#include "network/contact_queues.h"
#include "network/contact_dialogues.h"
#include "network/my_pc_info_api.h"
#include "network/network_status_api.h"
#include "network/pc_info.h"
#include "network/peer_key.h"
#include "network/proven_keys.h"
#include "network/relay_server.h"
#include "network/tcp_conn.h"
#include "platform/udp_socket.h"
#include "faces/login_input.h"

namespace stow::network {

void TLanBroadcastMsg::DescribeProperties(core::PropertyList& p) {
  core::TMsgBase::DescribeProperties(p);
  p.Text("PcID", PcID);
  p.Text("PcName", PcName);
  if (WithCloudName) p.Text("CloudName", CloudName);
  p.Text("LanIp", LanIp);
  p.Text("LanPort", LanPort);
  p.Text("CloudIDNumMD5", CloudIDNumMD5);
  p.Text("BroadcastType", BroadcastType);
  p.Bool("IsClient", IsClient);
  p.Text("ProofSalt", ProofSalt);
}

void TMobileBroadcastReturnMsg::DescribeProperties(core::PropertyList& p) {
  core::TMsgBase::DescribeProperties(p);
  p.Text("Ip", Ip);
  p.Text("Port", Port);
  p.Text("CloudName", CloudName);
  if (!WithServerInfo) return;
  p.Text("ServerName", ServerName);
  p.Text("EditionNumber", EditionNumber);
  p.Text("InternetIp", InternetIp);
  p.Text("InternetPort", InternetPort);
  p.Text("PcID", PcID);
}

std::string DatagramText(const std::string& json) {
  const auto parsed = nlohmann::ordered_json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return QuestionMarkText(json);
  return parsed.dump(-1, ' ', /*ensure_ascii=*/true);
}

std::string QuestionMarkText(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (unsigned char c : utf8) {
    if (c < 0x80)
      out += static_cast<char>(c);
    else if ((c & 0xC0) != 0x80)  // a lead byte: one character, one "?"
      out += '?';
  }
  return out;
}

bool SameCloudName(const std::string& a, const std::string& b) {
  return a == b || a == QuestionMarkText(b) || QuestionMarkText(a) == b;
}

std::string BroadcastIdValue(const std::string& own_id) { return own_id.empty() ? std::string() : kCloudIdMark; }

bool IsSameIdUse(const std::string& own_id, const std::string& value) { return own_id.empty() == value.empty(); }

bool SameProofSalt(const std::string& Tag) { return Tag.empty() || Tag == core::SecurityProof::SaltTag(); }

std::string BytesToAsciiText(const std::string& bytes) {
  std::string out = bytes;
  for (char& c : out)
    if (static_cast<unsigned char>(c) > 127) c = '?';
  return out;
}

namespace {

constexpr int kReplyWaitMs = 200;
// Replies read for one address at most; a flood of replies must not hold the pass forever.
constexpr int kMaxRepliesPerAddress = 256;
constexpr int kListenPollMs = 200;

std::string OwnLanIp() { return PcInfo ? PcInfo->LanIp.get() : std::string(); }


std::mutex g_sends_mu;
TLanRunnerSends g_sends;

TLanRunnerSends GetLanRunnerSends() {
  std::lock_guard<std::mutex> lock(g_sends_mu);
  return g_sends;
}

// When each source address last caused a "SearchPc" restart test. Keyed on the address the
// datagram came from: the id it names costs nothing to change. At most the total bound of
// entries, so the map stays small whatever arrives.
std::mutex g_search_pc_mu;
std::map<std::string, std::chrono::steady_clock::time_point> g_search_pc_last;

bool TakeSearchPcTurn(const std::string& SourceIp) {
  auto now = std::chrono::steady_clock::now();
  auto interval = std::chrono::seconds(TRevBroadcastMsgHandle::kSearchPcIntervalSeconds);
  std::lock_guard<std::mutex> lock(g_search_pc_mu);
  for (auto it = g_search_pc_last.begin(); it != g_search_pc_last.end();)
    it = now - it->second >= interval ? g_search_pc_last.erase(it) : std::next(it);
  if (g_search_pc_last.count(SourceIp)) return false;
  if (g_search_pc_last.size() >= static_cast<size_t>(TRevBroadcastMsgHandle::kSearchPcTotalPerInterval)) return false;
  g_search_pc_last[SourceIp] = now;
  return true;
}

}  // namespace

void ResetSearchPcLimit() {
  std::lock_guard<std::mutex> lock(g_search_pc_mu);
  g_search_pc_last.clear();
}

int32_t BroadcastEdition(const std::string& msg_type) {
  if (msg_type.empty() || msg_type.size() > 9) return 0;
  int32_t n = 0;
  for (char c : msg_type) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

void SetLanRunnerSends(TLanRunnerSends sends) {
  std::lock_guard<std::mutex> lock(g_sends_mu);
  g_sends = std::move(sends);
}

// ---------------------------------------------------------------------------------------------
// Received datagrams

TRevBroadcastMsgHandle::TRevBroadcastMsgHandle(std::string broadcast_str, std::string broadcast_ip,
                                               std::string broadcast_port)
    : BroadcastStr(std::move(broadcast_str)),
      BroadcastIp(std::move(broadcast_ip)),
      BroadcastPort(std::move(broadcast_port)) {}

TBroadcastResult TRevBroadcastMsgHandle::Update() {
  core::TMsgInfo envelope;
  envelope.SetMsg(BroadcastStr);
  int32_t edition = BroadcastEdition(envelope.MsgType);
  if (edition != kConnEdition) {
    if (edition <= 0) return TBroadcastResult::kIgnored;
    // Reported under the address the datagram came from, not the one it claims.
    NetworkErrorStatusApi::ShowExistOldEdition(BroadcastIp, edition > kConnEdition);
    return TBroadcastResult::kOtherEdition;
  }
  LanPcMsgStr = envelope.MsgStr;
  TLanBroadcastMsg body;
  body.SetMsgStr(LanPcMsgStr);
  PcID = body.PcID, PcName = body.PcName, LanIp = body.LanIp, LanPort = body.LanPort;
  CloudIDNumMD5 = body.CloudIDNumMD5, BroadcastType = body.BroadcastType;
  ProofSalt = body.ProofSalt;
  if (PcID.empty()) return TBroadcastResult::kIgnored;
  // A datagram that claims another computer's address could steer contacts elsewhere.
  if (LanIp != BroadcastIp) return TBroadcastResult::kAddressMismatch;
  if (!IsSameIdUse(core::ReadCloudID(), CloudIDNumMD5)) return TBroadcastResult::kOtherCloud;

  core::DebugLock()->Debug(BroadcastType);
  NetworkPcApi::AddItem(PcID, PcName);
  if (BroadcastType == BroadcastType::kStartLan) {
    if (!MyMasterSendHandler) return TBroadcastResult::kIgnored;
    if (!SameProofSalt(ProofSalt)) return TBroadcastResult::kOtherProofSalt;
    auto ping = std::make_unique<TMasterSendLanPingInfo>(PcID, LanIp, LanPort);
    ping->IsPrompted = true;
    MyMasterSendHandler->AddMasterSend(std::move(ping));
    return TBroadcastResult::kPingQueued;
  }
  if (BroadcastType == BroadcastType::kSearchPc) {
    // A searcher salted otherwise (a cloud's server heard by a client in the LAN mode) can
    // neither prove to this computer nor take part in its election: a contact would only
    // fail its proof there and make this address wait.
    if (!SameProofSalt(ProofSalt)) return TBroadcastResult::kOtherProofSalt;
    return HandleSearchPc(PcID, LanIp, LanPort, BroadcastIp);
  }
  if (BroadcastType == BroadcastType::kMobileSearch) return MobileSearch();
  return TBroadcastResult::kIgnored;
}

namespace {

// A "SearchPc" is worth a network restart only to a lone master on the LAN.
bool IsLoneLanMaster() {
  bool is_lan_mode = MyNetworkConnInfo && MyNetworkConnInfo->SelectType.get() == "Local";
  return MyServer && MyServer->getIsBeServer() && MyServer->getClientCount() <= 1 && is_lan_mode;
}

// The restart a search asks for, the searcher reachable at its address and (where the ping
// is not queued yet) pinged there: the next election then meets it.
TBroadcastResult RestartForSearch(const std::string& PcID, const std::string& LanIp, const std::string& LanPort,
                                  const std::string& SourceIp, bool queue_ping) {
  // Each test may end in a network restart: no sender, nor many of them together, may
  // restart it again and again.
  if (!TakeSearchPcTurn(SourceIp)) return TBroadcastResult::kSearchPcRateLimited;
  if (queue_ping) {
    if (!MyTcpUtil::TestConnect(LanIp, LanPort)) {
      NetworkStatusApi::SetConnInfo(PcID, LanIp, LanPort, false, true);
      return TBroadcastResult::kSearchPcUnreachable;
    }
    // A datagram proves no key: the address counts once the computer answered there with it.
    if (MyMasterSendHandler)
      MyMasterSendHandler->AddMasterSend(std::make_unique<TMasterSendLanPingInfo>(PcID, LanIp, LanPort));
  }
  NetworkModeApi::SelectLocalConn(PcID);
  NetworkPcApi::RestartNetwork();
  return TBroadcastResult::kSearchPcRestart;
}

}  // namespace

TBroadcastResult HandleSearchPc(const std::string& PcID, const std::string& LanIp, const std::string& LanPort,
                                const std::string& SourceIp) {
  if (PcInfo && PcID == PcInfo->PcID.get()) return TBroadcastResult::kOwnSearchPc;
  if (!IsLoneLanMaster()) return TBroadcastResult::kIgnored;
  // The datagram tells nothing of the sender's id: with one in force, only a computer that
  // proved it in this run is worth a restart. Any other is asked for its proof first, and
  // the restart follows the proof (a newcomer may have stopped searching by then).
  if (!core::ReadCloudID().empty() && !ProvenKeys::IsIdProven(PeerKeyUtil::ReadKey(PcID))) {
    if (MyMasterSendHandler) {
      auto prove = std::make_unique<TMasterSendProveInfo>(PcID, LanIp, LanPort);
      prove->AfterProof = [PcID, LanIp, LanPort, SourceIp] {
        if (IsLoneLanMaster()) RestartForSearch(PcID, LanIp, LanPort, SourceIp, false);
      };
      MyMasterSendHandler->AddMasterSend(std::move(prove));
    }
    return TBroadcastResult::kSearchPcProofAsked;
  }
  return RestartForSearch(PcID, LanIp, LanPort, SourceIp, true);
}

TBroadcastResult TRevBroadcastMsgHandle::MobileSearch() {
  if (!(MyServer && MyServer->getIsBeServer())) return TBroadcastResult::kNotMaster;
  TMobileBroadcastReturnMsg reply;
  reply.Ip = OwnLanIp();
  reply.Port = PcInfo ? PcInfo->LanPort.get() : std::string();
  SendBroadcastUtil::SendMsgTo(BroadcastIp, std::atoi(BroadcastPort.c_str()), DatagramText(reply.getMsg()));
  return TBroadcastResult::kAnswered;
}

// ---------------------------------------------------------------------------------------------
// Sending

namespace SendBroadcastUtil {

bool OpenSender(platform::UdpSocket& socket) {
  std::string lan_ip = OwnLanIp();
  if (!(core::MyParseHost::IsIpStr(lan_ip) && socket.Bind(lan_ip, 0, false)) && !socket.Bind("", 0, false))
    return false;
  return socket.EnableBroadcast();
}

void SendMsgTo(const std::string& ip, int port, const std::string& text) {
  platform::UdpSocket socket;
  if (OpenSender(socket)) socket.SendTo(ip, port, text);
}

std::string getBroadcastStr(const std::string& broadcast_type, bool is_server) {
  TLanBroadcastMsg msg;
  if (PcInfo) {
    msg.PcID = PcInfo->PcID.get();
    msg.PcName = PcInfo->PcName.get();
    msg.LanIp = PcInfo->LanIp.get();
    msg.LanPort = PcInfo->LanPort.get();
    if (is_server) msg.CloudName = PcInfo->CloudName.get();
  }
  msg.WithCloudName = is_server;
  msg.CloudIDNumMD5 = BroadcastIdValue(core::ReadCloudID());
  msg.BroadcastType = broadcast_type;
  msg.IsClient = !is_server;
  msg.ProofSalt = core::SecurityProof::SaltTag();
  return DatagramText(core::MsgUtil::getMsg(std::to_string(kConnEdition), msg.getMsgStr()));
}

void FindServerStr(const std::string& reply, const ReplyHandler& on_reply) {
  if (reply.empty()) return;
  std::string body = core::MsgUtil::getMsgStr(reply);
  if (body.empty()) return;
  TMobileBroadcastReturnMsg msg;
  msg.SetMsgStr(body);
  NetworkServerIpApi::AddServer(msg.Ip, msg.CloudName);
  if (on_reply) on_reply(msg.Ip, msg.Port, msg.CloudName);
}

namespace {
void SendTo(const std::string& ip, const std::string& text, const ReplyHandler* on_reply) {
  platform::UdpSocket socket;
  if (!OpenSender(socket) || !socket.SendTo(ip, core::Settings().udp_port, text) || !on_reply) return;
  for (int i = 0; i < kMaxRepliesPerAddress && !core::IsCurrentCancelled(); ++i) {
    std::string data;
    if (socket.ReceiveFrom(&data, nullptr, nullptr, kReplyWaitMs) != platform::UdpSocket::RecvStatus::kOk) return;
    if (!data.empty()) FindServerStr(BytesToAsciiText(data), *on_reply);
  }
}
}  // namespace

void SendMsgIp(const std::string& ip, const std::string& text, const ReplyHandler& on_reply) {
  SendTo(ip, text, &on_reply);
}

void SendMsg(const std::string& text, const ReplyHandler& on_reply) {
  for (const std::string& ip : core::MyBroadcastIpList::get()) {
    if (core::IsCurrentCancelled()) return;
    SendMsgIp(ip, text, on_reply);
  }
}

void SendSetttingsMsg() {
  LoginServerListHooks hooks = GetLoginServerListHooks();
  if (!hooks.ReadIpList) return;
  std::string port = std::to_string(core::Settings().server_port);
  for (const std::string& entry : hooks.ReadIpList()) {
    // A server that accepts but never answers would hold a stop for minutes: the stop
    // signal of the calling thread ends the question (and the rest of the list).
    if (core::IsCurrentCancelled()) return;
    // A typed-in entry may carry its own port ("host:port").
    const ui::THostPort hp = ui::SplitServerAddress(entry, port);
    std::string ip = hp.Host;
    if (!core::MyParseHost::IsIpStr(ip) && !core::MyParseHost::HostToIP(hp.Host, ip)) continue;
    std::string cloud_name = MyTcpUtil::ReadCloudName(ip, hp.Port);
    if (cloud_name.empty()) continue;
    // The list belongs to the main thread, where the relay's own changes to it run too.
    auto show = [&] {
      if (hooks.RemoveInputIpFromFace) hooks.RemoveInputIpFromFace(entry);
      if (hooks.AddIpToFace) hooks.AddIpToFace(entry, cloud_name, false);
    };
    if (core::MyFaceChange)
      core::MyFaceChange->Sync(show);
    else
      show();
  }
}

namespace {

// The login window's name refresh off the requesting thread. Ends by itself once no
// request is left.
class TSettingsMsgThread : public core::TDebugThread {
 public:
  TSettingsMsgThread() : core::TDebugThread("TSettingsMsgThread") {}
  ~TSettingsMsgThread() override {
    // A server may be holding the question: the stop ends it rather than its time-outs.
    Stop.Raise();
    StopAndWait();
  }

  // One more refresh after the current one; false once the thread takes no more.
  bool Request() {
    std::lock_guard<std::mutex> lock(mu_);
    if (done_) return false;
    pending_ = true;
    return true;
  }

 protected:
  void Execute() override {
    core::TCancelScope scope(&Stop);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (!pending_ || Terminated() || Stop.IsRaised()) {
          done_ = true;
          return;
        }
        pending_ = false;
      }
      try {
        SendSetttingsMsg();
      } catch (const std::exception& e) {
        core::WriteLog(std::string("Login server refresh failed: ") + e.what());
      } catch (...) {
      }
    }
  }

 private:
  core::TCancelSignal Stop;
  std::mutex mu_;
  bool pending_ = true;  // created for a refresh
  bool done_ = false;
};

// Never freed: a thread left at exit must not meet a destroyed holder.
struct TSettingsMsgHolder {
  std::mutex mu;  // never held while a thread is joined
  std::unique_ptr<TSettingsMsgThread> thread;
};
TSettingsMsgHolder& SettingsMsgHolder() {
  static auto* holder = new TSettingsMsgHolder;
  return *holder;
}

}  // namespace

void StartSettingsMsg() {
  TSettingsMsgHolder& h = SettingsMsgHolder();
  std::unique_ptr<TSettingsMsgThread> ended;
  {
    std::lock_guard<std::mutex> lock(h.mu);
    if (h.thread && h.thread->Request()) return;
    ended = std::move(h.thread);
    h.thread = std::make_unique<TSettingsMsgThread>();
    h.thread->Start();
  }
  // |ended| ran out of requests and is returning: its join is immediate.
}

void StopSettingsMsg() {
  TSettingsMsgHolder& h = SettingsMsgHolder();
  std::unique_ptr<TSettingsMsgThread> doomed;
  {
    std::lock_guard<std::mutex> lock(h.mu);
    doomed = std::move(h.thread);
  }
  doomed.reset();
}

void SendMsgAll(const std::string& text) {
  for (const std::string& ip : core::MyBroadcastIpList::get()) SendTo(ip, text, nullptr);
}

void SendStartLan() { SendMsgAll(getBroadcastStr(BroadcastType::kStartLan)); }

void SendBroadcast() { SendCloudSearch({}); }

void SendCloudSearch(const ReplyHandler& on_reply) {
  SendMsg(getBroadcastStr(BroadcastType::kMobileSearch), on_reply);
  StartSettingsMsg();
}

}  // namespace SendBroadcastUtil

// ---------------------------------------------------------------------------------------------
// The LAN runner

namespace {

// Reads the broadcast port and queues each datagram for the receiving handler.
class TUdpListenThread : public core::TDebugThread {
 public:
  TUdpListenThread() : core::TDebugThread("TUdpListenThread") {}
  ~TUdpListenThread() override { StopAndWait(); }

  // All addresses, shared with the other programs of this computer that listen on it.
  bool Bind(int port) { return Socket.Bind("", port, true); }

 protected:
  void Execute() override {
    while (!Terminated()) {
      std::string data, ip;
      int port = 0;
      auto status = Socket.ReceiveFrom(&data, &ip, &port, kListenPollMs);
      if (status == platform::UdpSocket::RecvStatus::kError) {
        SleepUnlessTerminated(kListenPollMs);
        continue;
      }
      if (status != platform::UdpSocket::RecvStatus::kOk || data.empty()) continue;
      if (TContactReceiver* handler = MyMasterReceiveHandler)
        handler->ReceiveBroadcast(BytesToAsciiText(data), ip, std::to_string(port));
    }
  }

 private:
  platform::UdpSocket Socket;
};

class TLanSearchPcThread : public core::TDebugThread {
 public:
  explicit TLanSearchPcThread(TLanRunnerSends sends)
      : core::TDebugThread("TLanSearchPcThread"), Sends(std::move(sends)) {}
  ~TLanSearchPcThread() override {
    // A pass may be asking a server that never answers: the stop ends that too.
    Stop.Raise();
    StopAndWait();
  }

 protected:
  void Execute() override {
    core::TCancelScope scope(&Stop);
    auto last = std::chrono::steady_clock::now();
    auto interval = std::chrono::seconds(core::ScaledSeconds(Sends.RepeatSeconds));
    while (SleepUnlessTerminated(100)) {
      if (std::chrono::steady_clock::now() - last < interval) continue;
      if (Sends.SendRepeat)
        Sends.SendRepeat();
      else
        SendBroadcastUtil::SendBroadcast();
      last = std::chrono::steady_clock::now();
    }
  }

 private:
  const TLanRunnerSends Sends;
  core::TCancelSignal Stop;
};

class TLanSearchServer : public TSearchServerRun {
 public:
  TLanSearchServer() : Sends(GetLanRunnerSends()) {
    UdpServer = std::make_unique<TUdpListenThread>();
    if (UdpServer->Bind(core::Settings().udp_port)) {
      UdpServer->Start();
    } else {
      BindSocketReuslt = "Bind Failed";
      UdpServer.reset();
    }
    LanSearchPcThread = std::make_unique<TLanSearchPcThread>(Sends);
    LanSearchPcThread->Start();
  }
  ~TLanSearchServer() override {
    LanSearchPcThread.reset();
    UdpServer.reset();
  }

  void Update() override {
    core::DebugLock()->Debug("Lan Search Server");
    MyNetworkStatusApi::LanConnections();
    MyNetworkStatusApi::SetBroadcastPort(std::to_string(core::Settings().udp_port), BindSocketReuslt);
    if (Sends.SendStart) {
      Sends.SendStart();
      return;
    }
    SendBroadcastUtil::SendStartLan();
    SendBroadcastUtil::SendBroadcast();
  }

 private:
  const TLanRunnerSends Sends;
  std::unique_ptr<TUdpListenThread> UdpServer;
  std::string BindSocketReuslt;
  std::unique_ptr<TLanSearchPcThread> LanSearchPcThread;
};

}  // namespace

std::unique_ptr<TSearchServerRun> NewLanSearchServer() { return std::make_unique<TLanSearchServer>(); }

}  // namespace stow::network
