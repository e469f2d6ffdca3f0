#include "network/relay_client.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/cancel_signal.h"
#include "core/daily_log.h"
#include "core/peer_log.h"
#include "core/debug_thread.h"
#include "core/hosts.h"
#include "core/my_hard_disk.h"
#include "core/security_proof.h"
#include "core/settings.h"
#include "core/system_integration.h"
#include "core/timer.h"
#include "network/lan_search.h"
#include "network/my_pc_info_api.h"
#include "network/network_status_api.h"
#include "network/pc_info.h"
#include "network/peer_key.h"
#include "network/proven_keys.h"
#include "network/relay_dialogue.h"
#include "network/relay_keep_alive.h"
#include "network/relay_msgs.h"
#include "network/relay_send_guard.h"
#include "network/relay_server.h"
#include "network/search_server_run.h"
#include "network/server_key_change.h"
#include "network/tcp_conn.h"

namespace stow::network {

TMyClient* MyClient = nullptr;

namespace {
// A received notice that names no client answers through MyClient.
[[maybe_unused]] const bool kReplyLinkInstalled =
    (SetDefaultRelayReplyLink([]() -> TRelayReplyLink* { return MyClient; }), true);
}  // namespace

namespace {

std::mutex g_hooks_mu;
RelayClientHooks g_hooks;
std::shared_ptr<TRelayClientVariant> g_variant;  // guarded by g_hooks_mu

// Writes the queued lines, oldest first, and the link's keep-alive beat between them. Once
// told to stop writing it drops what is queued and accepts nothing more.
class TClientSendMsgThread : public core::TDebugThread {
 public:
  TClientSendMsgThread(TcpSocket* socket, TRelaySendGuard* guard, std::string beat)
      : core::TDebugThread("TClientSendMsgThread"), socket_(socket), guard_(guard), beat_(std::move(beat)) {}
  ~TClientSendMsgThread() override {
    StopWriting();
    StopAndWait();
  }

  // False when the line was not taken.
  bool AddSendMsg(std::string line) {
    {
      std::lock_guard<std::mutex> lock(MsgLock);
      if (stopped_) return false;
      SendMsgList.push_back(std::move(line));
    }
    cv_.notify_one();
    return true;
  }

  // The number of lines dropped.
  size_t StopWriting() {
    size_t dropped;
    {
      std::lock_guard<std::mutex> lock(MsgLock);
      stopped_ = true;
      dropped = SendMsgList.size();
      SendMsgList.clear();
    }
    cv_.notify_one();
    return dropped;
  }

 protected:
  void Execute() override {
    const auto beat_every = std::chrono::milliseconds(RelayKeepAliveBeatMs());
    auto next_beat = std::chrono::steady_clock::now() + beat_every;
    for (;;) {
      std::string line;
      {
        // The decision to end is made under the queue lock, so a line added at that moment
        // is either sent or counted as dropped, never stranded.
        std::unique_lock<std::mutex> lock(MsgLock);
        cv_.wait_until(lock, next_beat, [this] { return stopped_ || !SendMsgList.empty(); });
        if (stopped_) return;
        // A beat that is due goes first, however long the queue: only beats come back for
        // sure, and they tell this end that the master still hears it.
        if (std::chrono::steady_clock::now() >= next_beat) {
          line = beat_;
          next_beat = std::chrono::steady_clock::now() + beat_every;
        } else {
          line = std::move(SendMsgList.front());
          SendMsgList.pop_front();
        }
      }
      // A failed or overdue send has closed the socket: the receive thread reports the loss.
      if (!guard_->SendLine(socket_, line)) StopWriting();
    }
  }

 private:
  TcpSocket* socket_;        // owned by the client, freed after this thread
  TRelaySendGuard* guard_;   // the client's, outlives this thread
  const std::string beat_;
  std::mutex MsgLock;
  std::condition_variable cv_;
  std::deque<std::string> SendMsgList;
  bool stopped_ = false;
};

class TClientRevMsgThread : public core::TDebugThread {
 public:
  TClientRevMsgThread(TMyClient* client, TcpSocket* socket)
      : core::TDebugThread("TClientRevMsgThread"), client_(client), socket_(socket) {
    if (auto variant = GetRelayClientVariant())
      variant->AddFactories(MsgFactoryList, client);
    else
      AddClientMsgFactories(MsgFactoryList, client);
    NoticeReceived = GetRelayClientHooks().NoticeReceived;
  }
  ~TClientRevMsgThread() override { StopAndWait(); }

 protected:
  void Execute() override {
    const int keep_alive = RelayKeepAliveSeconds();
    while (!Terminated()) {
      const auto waited_from = std::chrono::steady_clock::now();
      std::string line = MySocketUtil::RevData(socket_, keep_alive);
      if (line.empty()) {
        if (Terminated()) return;
        // Own beats come back several times a period: a whole period of silence means the
        // master no longer passes anything on, whatever its connection still looks like.
        const bool silent = socket_->IsOpen() &&
                            std::chrono::steady_clock::now() - waited_from >= std::chrono::seconds(keep_alive);
        client_->ServerLostConn(silent ? "it brought nothing for " + std::to_string(keep_alive) + " s" : "");
        return;
      }
      try {
        if (NoticeReceived) {
          core::TMsgInfo info;
          info.SetMsg(line);
          NoticeReceived(info.MsgType);
        }
        MsgFactoryList.DispatchMsg(line);
      } catch (const std::exception&) {
        // A notice that fails is lost; the link goes on.
      } catch (...) {
      }
    }
  }

 private:
  TMyClient* client_;
  TcpSocket* socket_;
  core::TMsgFactoryList MsgFactoryList;
  std::function<void(const std::string&)> NoticeReceived;
};

}  // namespace

struct TMyClient::Impl {
  TRelaySendGuard guard;  // declared first: freed after every thread that sends
  // One dialogue or take-down at a time: a turn, not a mutex, so that a waiter whose work
  // is being stopped can give up.
  std::mutex turn_mu;
  std::condition_variable turn_cv;
  bool turn_taken = false;  // guarded by turn_mu
  std::mutex dialogue_mu;       // guards dialogue
  TcpSocket* dialogue = nullptr;  // the socket of the dialogue in progress; its caller's
  std::mutex link_mu;     // guards the three pointers
  std::unique_ptr<TcpSocket> ClientSocket;
  std::unique_ptr<TClientSendMsgThread> ClientSendMsgThread;
  std::unique_ptr<TClientRevMsgThread> ClientRevMsgThread;
  // Lines are written only while this holds; cleared by the first to see the link go.
  std::atomic<bool> link_alive{false};
  std::atomic<bool> proven_server{false};

  mutable std::mutex vouched_mu;  // guards vouched
  std::pair<std::string, std::string> vouched;  // the named master's id and key

  std::mutex wait_mu;  // guards wait
  std::unique_ptr<core::TDebugThread> wait;
  std::atomic<bool> WaitCloudFlag{false};
};

namespace {

// Holds the client's turn for a dialogue or take-down while it lives.
class TClientTurn {
 public:
  // Waits for the turn; with |give_up_if_cancelled|, only while the caller's work goes on.
  TClientTurn(TMyClient::Impl* impl, bool give_up_if_cancelled) : impl_(impl) {
    std::unique_lock<std::mutex> lock(impl_->turn_mu);
    while (impl_->turn_taken) {
      impl_->turn_cv.wait_for(lock, std::chrono::milliseconds(100));
      if (give_up_if_cancelled && impl_->turn_taken && core::IsCurrentCancelled()) return;
    }
    impl_->turn_taken = held_ = true;
  }
  ~TClientTurn() {
    if (!held_) return;
    {
      std::lock_guard<std::mutex> lock(impl_->turn_mu);
      impl_->turn_taken = false;
    }
    impl_->turn_cv.notify_one();
  }
  TClientTurn(const TClientTurn&) = delete;
  TClientTurn& operator=(const TClientTurn&) = delete;
  bool held() const { return held_; }

 private:
  TMyClient::Impl* impl_;
  bool held_ = false;
};

// Marks the socket of a dialogue for its duration, so that a take-down can end it.
class TDialogueMark {
 public:
  TDialogueMark(TMyClient::Impl* impl, TcpSocket* socket) : impl_(impl) {
    std::lock_guard<std::mutex> lock(impl_->dialogue_mu);
    impl_->dialogue = socket;
  }
  ~TDialogueMark() {
    std::lock_guard<std::mutex> lock(impl_->dialogue_mu);
    impl_->dialogue = nullptr;
  }
  TDialogueMark(const TDialogueMark&) = delete;
  TDialogueMark& operator=(const TDialogueMark&) = delete;

 private:
  TMyClient::Impl* impl_;
};

bool IsConnPcMode() { return MyNetworkConnInfo && MyNetworkConnInfo->SelectType.get() == "ConnPc"; }

// Logged in and in the connect-to-computer mode: then its server program is the master.
bool IsServerLogin() { return PcInfo && PcInfo->IsLogin && IsConnPcMode(); }

// The server program this computer proved that |Key| speaks for: the login server, when the
// key is the one pinned for it, or the master it named (|Vouched|), when the key is the one
// it named (|VouchedKey|; with none named, the one pinned). The named master may be met
// here first, or with a new key: its key is taken on the login server's word, unless it
// replaces a server's pin, which a person decides on at the login. Empty: none.
std::string ProvenServerOf(const std::string& Key, const std::string& Vouched, const std::string& VouchedKey) {
  const std::string login_server = PcInfo ? PcInfo->LoginServerPcID.get() : std::string();
  if (!login_server.empty() && PeerKeyUtil::IsPinned(login_server, Key)) return login_server;
  if (Vouched.empty()) return {};
  if (VouchedKey.empty()) return PeerKeyUtil::IsPinned(Vouched, Key) ? Vouched : std::string();
  if (Key != VouchedKey) return {};
  // Where the person declined the named key in place of a server's, the old one stays.
  if (PeerKeyUtil::TakeNamedKey(Vouched, Key, login_server) != PeerKeyUtil::TNamed::kTaken) return {};
  return Vouched;
}

constexpr int kAnswerCheckSeconds = 5;

// Who answered the search at an address: the id it named and its key.
struct TSearchAnswer {
  bool Met = false;  // the key is the one pinned for that id
  std::string PcID, Key;
};

// Asks the computer at |ip|:|port| who it is. The contact ends at once: the answer says no
// to its "PcID_Connect".
TSearchAnswer CheckSearchAnswer(const std::string& ip, const std::string& port) {
  TSearchAnswer answer;
  TMyTcpConn conn;
  conn.SetConnSocket(ip, port);
  conn.SetConnType(ConnType::kSearchServer);
  conn.SetConnectSeconds(kAnswerCheckSeconds);
  if (!conn.Conn()) return answer;
  std::unique_ptr<TcpSocket> socket = conn.TakeSocket();
  answer.PcID = MySocketUtil::ReadMsgToMsgStr(MySocketUtil::RevData(socket.get(), kAnswerCheckSeconds));
  answer.Key = socket->PeerKey();
  answer.Met = !answer.PcID.empty() && PeerKeyUtil::IsPinned(answer.PcID, answer.Key);
  MySocketUtil::SendJsonStr(socket.get(), "PcIDConfirm", false);
  socket->Close();
  if (!answer.Met)
    core::PeerLog::Write(ip, "search answer not met",
                         {RelayDialogue::OneLine("Passed over an answer to the search for the cloud from " + ip + ":" +
                                                 port + ": not a server this computer has met")});
  return answer;
}

// Whether an answer that was passed over is this login's own server with another key: it
// names the login server or the last master with another key than the one pinned, or it
// answers at the address this login goes to under an id not pinned to its key.
bool IsChangedServer(const TSearchAnswer& answer, const TMyClient& client, const std::string& ip,
                     const std::string& port) {
  if (answer.Met || answer.PcID.empty() || !PeerKeyUtil::IsKeyText(answer.Key)) return false;
  const std::string login_server = PcInfo ? PcInfo->LoginServerPcID.get() : std::string();
  for (const std::string& id : {login_server, client.ServerPcID.get(), client.ReadVouchedServer().first})
    if (!id.empty() && id == answer.PcID && !PeerKeyUtil::ReadKey(id).empty()) return true;
  return MyNetworkConnInfo && MyNetworkConnInfo->SelectType.get() == "ConnPc" &&
         MyNetworkConnInfo->SelectValue1.get() == ip && MyNetworkConnInfo->SelectValue2.get() == port;
}

// After a lost link, while logged in: broadcast for the chosen cloud's server every 5 s
// and switch to it when one answers. A server whose use of a security id differs from this
// computer's ignores the broadcast: after a few silent rounds the login's own address is
// asked directly, so that the login there says what is wrong (a missing id, say) rather than
// that no server runs.
class TWaitCloudThread : public core::TDebugThread {
 public:
  TWaitCloudThread(TMyClient* client, std::atomic<bool>* flag)
      : core::TDebugThread("TWaitCloudThread"), client_(client), flag_(flag) {}
  ~TWaitCloudThread() override { StopAndWait(); }

 protected:
  void Execute() override {
    TNetworkPcResetHandle().Update();
    NetworkStatusApi::ShowServerNotConn();
    auto going_on = [this] { return client_->IsRun && flag_->load() && !Terminated(); };
    int silent_rounds = 0;
    while (going_on()) {
      bool heard = false;
      SendBroadcastUtil::SendCloudSearch([this, &heard](const std::string& ip, const std::string& port,
                                                        const std::string& cloud_name) {
        RelayClientHooks hooks = GetRelayClientHooks();
        std::string chosen = hooks.ReadLoginCloudName ? hooks.ReadLoginCloudName() : std::string();
        // Nothing chosen matches no server; only the first answer of the chosen cloud counts.
        if (chosen.empty() || !SameCloudName(cloud_name, chosen)) return;
        heard = true;
        Consider(ip, port, chosen);
      });
      silent_rounds = heard ? 0 : silent_rounds + 1;
      if (silent_rounds >= kSilentRounds && going_on()) {
        silent_rounds = 0;
        AskLoginAddress();
      }
      // 5 s between rounds, scaled like the cycle's other intervals.
      const int steps = core::ScaledSeconds(50);
      for (int i = 0; i < steps && going_on(); ++i) {
        if (!SleepUnlessTerminated(100)) break;
      }
    }
    NetworkStatusApi::HideServerNotConn();
  }

 private:
  static constexpr int kSilentRounds = 3;

  // Anyone may answer a search: only a server met before is worth leaving it for (the login
  // there would refuse any other and end this one). This login's own server with a new key
  // is asked about once: a person may take the key shown and go on.
  void Consider(const std::string& ip, const std::string& port, const std::string& shown_cloud) {
    const TSearchAnswer answer = CheckSearchAnswer(ip, port);
    if (!answer.Met) {
      if (!IsChangedServer(answer, *client_, ip, port)) return;
      const std::string login_server = PcInfo ? PcInfo->LoginServerPcID.get() : std::string();
      if (!ServerKeyChange::Ask(shown_cloud + " (" + ip + ":" + port + ")", answer.PcID, answer.Key, login_server,
                                /*Once=*/true))
        return;
    }
    if (!flag_->exchange(false)) return;
    NetworkModeApi::EnterConnToPc(ip, port);
  }

  void AskLoginAddress() {
    if (!IsConnPcMode()) return;
    const std::string domain = MyNetworkConnInfo->SelectValue1.get(), port = MyNetworkConnInfo->SelectValue2.get();
    std::string ip = domain;
    if (!core::MyParseHost::IsIpStr(ip) && !core::MyParseHost::HostToIP(domain, ip)) return;
    if (!core::MyParseHost::IsPortStr(port)) return;
    RelayClientHooks hooks = GetRelayClientHooks();
    std::string chosen = hooks.ReadLoginCloudName ? hooks.ReadLoginCloudName() : std::string();
    const TSearchAnswer answer = CheckSearchAnswer(ip, port);
    // Only the login server itself, as met (or with a changed key, asked about as above).
    const std::string login_server = PcInfo ? PcInfo->LoginServerPcID.get() : std::string();
    if (answer.PcID.empty() || (answer.Met && !login_server.empty() && answer.PcID != login_server)) return;
    if (!answer.Met) {
      if (!IsChangedServer(answer, *client_, domain, port)) return;
      if (!ServerKeyChange::Ask((chosen.empty() ? domain : chosen) + " (" + ip + ":" + port + ")", answer.PcID,
                                answer.Key, login_server, /*Once=*/true))
        return;
    }
    if (!flag_->exchange(false)) return;
    NetworkModeApi::EnterConnToPc(domain, port);
  }

  TMyClient* client_;
  std::atomic<bool>* flag_;  // the client's; the client joins this thread before it goes
};

}  // namespace

void SetRelayClientHooks(RelayClientHooks hooks) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_hooks = std::move(hooks);
}

RelayClientHooks GetRelayClientHooks() {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  return g_hooks;
}

void SetRelayClientVariant(std::shared_ptr<TRelayClientVariant> variant) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_variant = std::move(variant);
}

std::shared_ptr<TRelayClientVariant> GetRelayClientVariant() {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  return g_variant;
}

TMyClient::TMyClient() : impl_(std::make_unique<Impl>()) {
  core::TimerActions::Set(kClientHeartBeatJob, [] { MyClientOnTimerApi::SendHeartBeat(); });
}

TMyClient::~TMyClient() {
  StopRun();
  ClientLostConn();
}

bool TMyClient::ConnectServer(std::unique_ptr<TcpSocket>& socket, bool IsMasterProven, std::string* why) {
  auto refused = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  // A dialogue on another thread may wait for a silent peer a while: a caller whose work is
  // being stopped (a network restart) does not wait behind it.
  TClientTurn turn(impl_.get(), /*give_up_if_cancelled=*/true);
  if (!turn.held()) return refused("the network starts again");
  if (!IsRun || !socket) return refused("the program is ending");
  TcpSocket* s = socket.get();
  TDialogueMark mark(impl_.get(), s);
  // Refusals go to the log by the dialler's address: a stranger dials as often as it likes.
  const std::string from = s->RemoteIp();
  std::shared_ptr<TRelayClientVariant> variant = GetRelayClientVariant();
  // A server links only within its cloud. Without a security id (or link secret) it proves
  // one that only this process knows, so the one master it can link to is itself.
  std::string cloud_id, server_secret;
  if (variant) {
    cloud_id = core::ReadCloudID();
    if (cloud_id.empty()) cloud_id = core::SecurityProof::ProcessID();
    server_secret = core::ReadServerLinkSecret();
    if (server_secret.empty()) server_secret = core::SecurityProof::ProcessID();
    if (cloud_id.empty() || server_secret.empty()) return refused("no security id to prove");
  }

  // Checked on the key before the account is named.
  std::string proven_id;
  if (!variant && IsServerLogin()) {
    const auto [vouched, vouched_key] = ReadVouchedServer();
    proven_id = ProvenServerOf(s->PeerKey(), vouched, vouched_key);
    if (proven_id.empty()) {
      core::PeerLog::Write(from, "A master at " + from + " that is no server this computer proved was refused");
      return refused("not a server this computer proved");
    }
  } else if (!variant && IsConnPcMode() && !ProvenKeys::IsServerProven(s->PeerKey())) {
    // The mode's login names the master: before it passed, the first computer to dial under
    // the master's id would be taken for it, and its key pinned. A key that proved the
    // servers' link secret here is a server of this cloud, whoever dials.
    core::PeerLog::Write(from, "A master at " + from + " that dialed before the login passed was refused");
    return refused("the login has not passed yet");
  } else if (!variant && !core::ReadCloudID().empty() && s->PeerKey() != s->OwnKey() &&
             !ProvenKeys::IsIdProven(s->PeerKey())) {
    // Within a cloud of its own, a computer's master is one that proved the id.
    core::PeerLog::Write(from, "A master at " + from + " that did not prove the security id was refused");
    return refused("it did not prove the security id");
  }

  if (!RelayDialogue::ReadBool(MySocketUtil::RevJsonStr(s), false)) return refused("it is not master, or did not say");
  bool linked = IsConnServer;
  MySocketUtil::SendJsonStr(s, "IsConnectToServer", linked);
  if (linked) return refused("this computer is linked already");

  std::string own_id = PcInfo ? PcInfo->PcID.get() : std::string();
  MySocketUtil::SendJsonStr(s, "PcID_Check", own_id);
  if (RelayDialogue::ReadBool(MySocketUtil::RevJsonStr(s), true))
    return refused("it holds a link of this computer's id already, or did not say");

  MySocketUtil::SendJsonStr(s, "PcID_Enter", own_id);
  MySocketUtil::SendJsonStr(s, "Account_Enter",
                            variant ? variant->EnterAccount() : PcInfo ? PcInfo->Account.get() : std::string());

  // A master that does not introduce itself has refused the link (its checks after
  // "PcID_Enter"); a link to an unknown master would carry nothing anyway.
  std::string line = MySocketUtil::RevData(s);
  // A master challenges a server's account unless the socket proved it before; the
  // envelope's type tells the challenge from the introduction. Either way the master has
  // proved the id before anything of the link is believed.
  if (variant) {
    core::TMsgInfo first;
    first.SetMsg(line);
    if (first.MsgType == "RandomNumStr") {
      core::SecurityProof::TResultCheck read = ProveAsCaller(s, first.MsgStr, cloud_id, server_secret, "");
      if (!read.IsProven || !read.IsServerProven) {
        core::PeerLog::Write(from, RelayDialogue::OneLine("The master at " + from +
                                                          " refused this server's link or did not prove the security "
                                                          "id and link secret: " +
                                                          read.Result.substr(0, 64)));
        return refused("it refused this server's proof or did not prove its own");
      }
      line = MySocketUtil::RevData(s);
    } else if (!IsMasterProven || core::ReadCloudID().empty() || core::ReadServerLinkSecret().empty()) {
      core::PeerLog::Write(from,
                           "A master at " + from + " that did not prove the security id and link secret was refused");
      return refused("it did not prove the security id and link secret");
    }
  }
  TServerInfoMsg info;
  info.SetMsg(line);
  if (info.ServerPcID.empty()) return refused("it refused the link (no introduction)");
  if (!proven_id.empty() && info.ServerPcID != proven_id) {
    core::PeerLog::Write(from, RelayDialogue::OneLine("A master at " + from + " that introduced itself as " +
                                                      info.ServerPcID.substr(0, 64) + " with the key of " + proven_id +
                                                      " was refused"));
    return refused("it introduced itself with another id");
  }
  if (!PeerKeyUtil::Admit(info.ServerPcID, s)) return refused("its key is not the one met before for its id");
  // The master took this link (proving the id where one is set): relay lines may be long.
  s->MarkProven();
  TuneRelaySocket(s);
  ServerPcID = info.ServerPcID;
  ServerLanIp = info.ServerLanIp;
  ServerLanPort = info.ServerLanPort;
  ServerInternetIp = info.ServerInternetIp;
  ServerInternetPort = info.ServerInternetPort;

  TClientSendMsgThread* send;
  TClientRevMsgThread* rev;
  {
    std::lock_guard<std::mutex> link_lock(impl_->link_mu);
    impl_->ClientSocket = std::move(socket);
    impl_->ClientSendMsgThread = std::make_unique<TClientSendMsgThread>(s, &impl_->guard, RelayKeepAliveLine(own_id));
    impl_->ClientRevMsgThread = std::make_unique<TClientRevMsgThread>(this, s);
    impl_->link_alive = true;
    impl_->proven_server = !proven_id.empty();
    send = impl_->ClientSendMsgThread.get();
    rev = impl_->ClientRevMsgThread.get();
  }
  send->Start();
  rev->Start();
  if (core::MyTimerHandler) core::MyTimerHandler->AddTimer(kClientHeartBeatJob, core::ScaledSeconds(kClientHeartBeatSeconds));
  NetworkPcApi::BeServer(ServerPcID);
  IsConnServer = true;
  if (variant) {
    variant->Announce(*this);
    return true;
  }

  auto online = std::make_unique<TPcOnlineMsg>();
  if (PcInfo) {
    online->SetPcID(PcInfo->PcID);
    online->SetPcName(PcInfo->PcName);
    online->SetLanSocket(PcInfo->LanIp, PcInfo->LanPort);
    online->SetInternetSocket(PcInfo->InternetIp, PcInfo->InternetPort);
    online->SetAccount(PcInfo->Account);
  }
  // To all, not to the master alone: every computer must learn that this one is online
  // (and confirm its address); each answers with "pst_bol", and this computer hears its
  // own announcement back, which resumes its local backups.
  SendMsgToAll(std::move(online));
  return true;
}

void TMyClient::AcceptServer(std::unique_ptr<TcpSocket> socket) {
  // A master that dials a server asks for the link, so it would prove first; the link's
  // dialogue has the server answer the master's challenge, which it does only for a key
  // that proved the link secret here in this run. A stranger who dials gets no proof.
  if (socket && GetRelayClientVariant() && socket->PeerKey() != socket->OwnKey() &&
      !ProvenKeys::IsServerProven(socket->PeerKey())) {
    socket->Close();
    return;
  }
  if (ConnectServer(socket)) return;
  if (socket) socket->Close();
}

void TMyClient::SendMsgToPc(const std::string& PcID, std::unique_ptr<core::TMsgBase> msg) {
  if (!msg || !IsRun || !IsConnServer || !impl_->link_alive) return;
  auto wrapper = std::make_unique<TSendClientMsg>();
  wrapper->SetTargetPcID(PcID);
  wrapper->SetSendMsgBase(*msg);
  QueueLine(std::move(wrapper));
}

void TMyClient::SendMsgToAll(std::unique_ptr<core::TMsgBase> msg) {
  if (!msg || !IsRun || !IsConnServer || !impl_->link_alive) return;
  auto wrapper = std::make_unique<TSendClientAllMsg>();
  wrapper->SetSendMsgBase(*msg);
  QueueLine(std::move(wrapper));
}

void TMyClient::QueueLine(std::unique_ptr<core::TMsgBase> wrapper) {
  std::string line = wrapper->getMsg();
  std::lock_guard<std::mutex> lock(impl_->link_mu);
  if (impl_->ClientSendMsgThread && impl_->link_alive) impl_->ClientSendMsgThread->AddSendMsg(std::move(line));
}

void TMyClient::ServerLostConn(const std::string& why) {
  // Only the first to see the link go acts; a take-down has cleared the flag already.
  if (!impl_->link_alive.exchange(false)) return;
  impl_->proven_server = false;
  size_t dropped = 0;
  std::string master_ip;
  {
    std::lock_guard<std::mutex> lock(impl_->link_mu);
    if (impl_->ClientSendMsgThread) dropped = impl_->ClientSendMsgThread->StopWriting();
    // A master that may still be there learns at once that this end has given up; the
    // socket itself is freed when the link is taken down.
    if (impl_->ClientSocket) {
      impl_->ClientSocket->Close();
      master_ip = impl_->ClientSocket->RemoteIp();
    }
  }
  // A master that links and leaves again and again is told of once, and then with a count.
  core::PeerLog::Write(master_ip, "lost " + ServerPcID.get() + " " + why,
                       {RelayDialogue::OneLine("Lost the link to the master " + ServerPcID.get() +
                                               (why.empty() ? std::string() : " (" + why + ")") + "; " +
                                               std::to_string(dropped) + " queued notices dropped")});
  // A server elects a master again.
  if (GetRelayClientVariant()) {
    if (IsRun) NetworkPcApi::RestartNetwork();
    return;
  }
  NetworkServerIpApi::RemoveServer(PcInfo ? PcInfo->ServerIp.get() : std::string());
  NetworkConnStatusShowApi::SetNotConnected();
  if (!IsRun || !PcInfo) return;
  if (!PcInfo->IsLogin) {
    // Nothing else would ever look for a new master: the cycle sleeps while linked.
    NetworkPcApi::RestartNetwork();
    return;
  }

  std::lock_guard<std::mutex> lock(impl_->wait_mu);
  if (impl_->wait && !impl_->wait->Finished()) {
    if (impl_->WaitCloudFlag) return;  // already searching
    impl_->wait->WaitFor();            // found its server a moment ago and is ending
  }
  // Raised before the thread starts, so a search that has just begun is never mistaken
  // for one that is ending.
  impl_->WaitCloudFlag = true;
  impl_->wait = std::make_unique<TWaitCloudThread>(this, &impl_->WaitCloudFlag);
  impl_->wait->Start();
}

void TMyClient::ClientLostConn() {
  {
    // A link being made on another thread ends now rather than hold the take-down.
    std::lock_guard<std::mutex> lock(impl_->dialogue_mu);
    if (impl_->dialogue) impl_->dialogue->Close();
  }
  TClientTurn turn(impl_.get(), /*give_up_if_cancelled=*/false);
  if (!IsConnServer) return;
  if (!GetRelayClientVariant()) NetworkConnStatusShowApi::SetNotConnected();
  IsConnServer = false;
  impl_->link_alive = false;
  impl_->proven_server = false;
  std::unique_ptr<TcpSocket> socket;
  std::unique_ptr<TClientRevMsgThread> rev;
  std::unique_ptr<TClientSendMsgThread> send;
  {
    std::lock_guard<std::mutex> link_lock(impl_->link_mu);
    socket = std::move(impl_->ClientSocket);
    rev = std::move(impl_->ClientRevMsgThread);
    send = std::move(impl_->ClientSendMsgThread);
  }
  if (socket) socket->Close();
  rev.reset();
  send.reset();
  if (core::MyTimerHandler) core::MyTimerHandler->RemoveTimer(kClientHeartBeatJob);
  socket.reset();
}

void TMyClient::StopRun() {
  IsRun = false;
  // The wait for the cloud ends within one broadcast pass once IsRun is false; nothing it
  // reads may be freed before it has ended.
  std::unique_ptr<core::TDebugThread> wait;
  {
    std::lock_guard<std::mutex> lock(impl_->wait_mu);
    wait = std::move(impl_->wait);
  }
  wait.reset();
}

void TMyClient::FileChangeHandle(const std::string& text) {
  if (!PcInfo) return;
  auto notice = std::make_unique<TFileChangeNotifyMsg>();
  notice->SetPcID(PcInfo->PcID);
  notice->SetFileChangeStr(text);
  SendMsgToAll(std::move(notice));
}

void TMyClient::SetVouchedServer(const std::string& PcID, const std::string& Key) {
  std::lock_guard<std::mutex> lock(impl_->vouched_mu);
  impl_->vouched = {PcID, Key};
}

std::pair<std::string, std::string> TMyClient::ReadVouchedServer() const {
  std::lock_guard<std::mutex> lock(impl_->vouched_mu);
  return impl_->vouched;
}

bool TMyClient::getIsLinkAlive() const { return impl_->link_alive; }

bool TMyClient::getIsWaitCloud() const { return impl_->WaitCloudFlag; }

bool TMyClient::getIsProvenServerLink() const { return impl_->proven_server; }

void TMyClient::SetSendTimeoutMs(int timeout_ms) { impl_->guard.SetTimeoutMs(timeout_ms); }

void TClientHeartBeatHandle::Update() {
  if (!client_ || !PcInfo) return;
  std::string own_id = PcInfo->PcID;
  auto beat = std::make_unique<TPcHeartBeatMsg>();
  beat->SetPcID(own_id);
  // Back to this computer alone: the master passes a beat to nobody else.
  client_->SendMsgToPc(own_id, std::move(beat));
  RelayClientHooks hooks = GetRelayClientHooks();
  if (!hooks.ReadCloudPathList) return;
  for (const std::string& path : hooks.ReadCloudPathList()) {
    auto space = std::make_unique<TCloudPathSetAvailableSpaceMsg>();
    space->SetPcID(own_id);
    space->SetCloudPath(path);
    space->SetAvailableSpace(core::MyHardDisk::getHardDiskFreeSize(path));
    client_->SendMsgToAll(std::move(space));
  }
}

namespace MyClientOnTimerApi {
void SendHeartBeat() {
  TMyClient* client = MyClient;
  if (client && client->IsRun) TClientHeartBeatHandle(client).Update();
}
}  // namespace MyClientOnTimerApi

}  // namespace stow::network
