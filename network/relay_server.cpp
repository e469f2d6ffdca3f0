#include "network/relay_server.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/daily_log.h"
#include "core/peer_log.h"
#include "core/debug_thread.h"
#include "core/msg_base.h"
#include "network/pc_info.h"
#include "network/peer_key.h"
#include "network/relay_dialogue.h"
#include "network/relay_keep_alive.h"
#include "network/relay_msgs.h"
#include "network/relay_send_guard.h"

namespace stow::network {

TMyServer* MyServer = nullptr;

namespace {
// A wrapper that names no server is passed on by MyServer.
[[maybe_unused]] const bool kForwardLinkInstalled =
    (SetDefaultRelayForwardLink([]() -> TRelayForwardLink* { return MyServer; }), true);
}  // namespace

namespace {

std::mutex g_variant_mu;
std::shared_ptr<TRelayServerVariant> g_variant;

class TServerRevMsgThread;

// What one link or sender may still pass on: a bucket that refills with time. Not locked:
// its owner locks.
struct TRelayBucket {
  double Tokens = 0;
  std::chrono::steady_clock::time_point At;

  // A new bucket starts full.
  explicit TRelayBucket(int burst, std::chrono::steady_clock::time_point now) : Tokens(burst), At(now) {}
  bool Take(int burst, int per_second, std::chrono::steady_clock::time_point now) {
    Tokens = Available(burst, per_second, now);
    At = now;
    if (Tokens < 1) return false;
    Tokens -= 1;
    return true;
  }
  double Available(int burst, int per_second, std::chrono::steady_clock::time_point now) const {
    return std::min<double>(burst, Tokens + std::chrono::duration<double>(now - At).count() * per_second);
  }
};

// Notices to all that one link may still pass on.
class TFanOutBudget {
 public:
  bool Take(int burst, int per_second) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mu_);
    if (!bucket_) bucket_.emplace(burst, now);
    return bucket_->Take(burst, per_second, now);
  }

 private:
  std::mutex mu_;
  std::optional<TRelayBucket> bucket_;
};

// Who a share of notices to one computer belongs to: the account a link is bound to, else
// the link's computer id. An account and a computer id of the same name are two senders.
struct TRelaySender {
  bool IsAccount = false;
  std::string Name;
  auto operator<=>(const TRelaySender&) const = default;
};

// What taking one from a sender's share toward a computer came to.
enum class TToOneTake {
  Taken,
  Spent,     // the share toward that computer is spent
  NoTarget,  // every share the sender holds is still owed: no computer it has not named
  NoSender,  // every sender the master keeps still owes: no new sender
};

// Notices to one computer that one sender may still pass on, a bucket for each computer it
// names: a flood to one computer costs the others nothing. A bucket that has not refilled
// holds what the sender owes, so it is never forgotten; room for a new computer is made
// only from refilled ones, and without any the new computer is refused. Not locked: its
// owner locks.
class TToOneBudget {
 public:
  TToOneTake Take(const std::string& target, int burst, int per_second, std::chrono::steady_clock::time_point now) {
    // A computer id is 8 characters: a longer name keeps no more than its start, so that
    // the table's size does not grow with what a sender writes.
    const std::string key = target.substr(0, 64);
    auto it = buckets_.find(key);
    if (it == buckets_.end()) {
      if (buckets_.size() >= kMaxRelayTargetsPerSender) {
        ForgetRefilled(burst, per_second, now);
        if (buckets_.size() >= kMaxRelayTargetsPerSender) return TToOneTake::NoTarget;
      }
      it = buckets_.emplace(key, TRelayBucket(burst, now)).first;
    }
    return it->second.Take(burst, per_second, now) ? TToOneTake::Taken : TToOneTake::Spent;
  }
  // Forgets the buckets that have refilled (they hold nothing a new one would not); true
  // when none is left, that is when the sender owes nothing.
  bool ForgetRefilled(int burst, int per_second, std::chrono::steady_clock::time_point now) {
    for (auto it = buckets_.begin(); it != buckets_.end();)
      it = it->second.Available(burst, per_second, now) >= burst ? buckets_.erase(it) : std::next(it);
    return buckets_.empty();
  }

 private:
  std::map<std::string, TRelayBucket> buckets_;
};

// One client's link. The socket belongs to the link from the end of a successful dialogue
// until the link is freed, which happens only after its receive thread has ended.
struct TServerLink {
  std::string ClientPcID;
  std::string ClientAccount;  // bound by the server program's variant; empty: unbound
  std::string ClientIp;
  TFanOutBudget FanOut;  // notices to one computer are its sender's, in TMyServer::Impl
  std::unique_ptr<TcpSocket> Socket;
  std::mutex SendLock;  // one line at a time on this socket
  std::unique_ptr<TServerRevMsgThread> Thread;
  ~TServerLink();
};

// The checks of the server program's variant, when there is one: the envelope is read
// once, and a wrapper from a link that is no longer in the table goes nowhere.
struct TForwardCheck {
  std::shared_ptr<TRelayServerVariant> variant;
  core::TMsgInfo carried;
  bool MayDeliver(const TServerLink& to) const {
    return !variant || variant->MayDeliver({to.ClientPcID, to.ClientAccount, to.ClientIp}, carried);
  }
};

}  // namespace

struct TMyServer::Impl {
  explicit Impl(TMyServer* owner) : owner(owner) {}

  // A link's receive loop has ended: it leaves the table (only if the table still holds
  // this very link) and, while master, the others hear of it.
  void LinkEnded(TServerLink* link);
  void RemoveLink(const std::string& pc_id, const TServerLink* only);
  void SendToLink(TServerLink& link, const std::string& line);
  std::vector<std::shared_ptr<TServerLink>> Snapshot();
  std::string CheckedLine(const std::string& text, const std::string* LinkPcID, TForwardCheck& check);
  // The link of |pc_id| in the table; null when there is none.
  std::shared_ptr<TServerLink> Find(const std::string& pc_id);
  // What |from| may pass on to |target| (null: to all), as TMyServer's header says: false
  // when |text| goes nowhere (a heartbeat has gone back to |from| already). A drop is counted
  // and logged.
  bool FromLink(TServerLink& from, const std::string& text, const std::string* target);
  // Takes one from |sender|'s share toward |target|.
  TToOneTake TakeToOne(const TRelaySender& sender, const std::string& target);
  // Frees the links whose receive thread has ended; never called on a receive thread.
  void ReapFinished();

  TMyServer* owner;
  std::mutex ClientListLock;  // guards the table and ClientCount's changes; never held across I/O
  std::map<std::string, std::shared_ptr<TServerLink>> ServerRevMsgThreadHash;
  std::mutex links_mu;  // guards links
  std::vector<std::shared_ptr<TServerLink>> links;  // every link whose thread may still run
  TRelaySendGuard guard;
  std::atomic<int> all_burst{kRelayAllBurst}, all_per_second{kRelayAllPerSecond};
  std::atomic<int> one_burst{kRelayOneBurst}, one_per_second{kRelayOnePerSecond};
  // The shares of notices to one computer, by sender: the links of one account, and a link
  // that replaces another, spend the same. Kept after a sender's last link has gone, until
  // it owes nothing, so that linking anew gives nothing back.
  std::mutex to_one_mu;  // guards to_one; never held across I/O
  std::map<TRelaySender, TToOneBudget> to_one;
};

namespace {

class TServerRevMsgThread : public core::TDebugThread {
 public:
  TServerRevMsgThread(TMyServer* server, TMyServer::Impl* impl, TServerLink* link)
      : core::TDebugThread("TServerRevMsgThread"), impl_(impl), link_(link) {
    AddServerMsgFactories(MsgFactoryList, server, link->ClientPcID);
  }
  ~TServerRevMsgThread() override { StopAndWait(); }

 protected:
  void Execute() override {
    const std::string& id = link_->ClientPcID;
    TcpSocket* socket = link_->Socket.get();
    const int keep_alive = RelayKeepAliveSeconds();
    while (!Terminated()) {
      const auto waited_from = std::chrono::steady_clock::now();
      std::string line = MySocketUtil::RevData(socket, keep_alive);
      if (line.empty()) {
        RelayReceiveLog("\r\n" + id + " Lost Connect\r\n");
        // A client beats several times a period: one that stays silent for a whole period
        // is gone, however open its connection still looks.
        if (!Terminated() && socket->IsOpen() &&
            std::chrono::steady_clock::now() - waited_from >= std::chrono::seconds(keep_alive))
          core::PeerLog::Write(link_->ClientIp, RelayDialogue::OneLine("Relay: the link of " + id.substr(0, 64) +
                                                                       " brought nothing for " +
                                                                       std::to_string(keep_alive) + " s; closed"));
        break;
      }
      RelayReceiveLog("Receive From " + id + ": " + line);
      // In the client program the new client's "Account_Enter" is the first line read
      // here; no factory takes it. The server program's variant has read it already.
      try {
        MsgFactoryList.DispatchMsg(line);
      } catch (const std::exception&) {
        // One bad notice does not end the link.
      }
    }
    socket->Close();
    impl_->LinkEnded(link_);
  }

 private:
  TMyServer::Impl* impl_;  // outlives the thread: the server joins every thread before it goes
  TServerLink* link_;      // owns this thread
  core::TMsgFactoryList MsgFactoryList;
};

TServerLink::~TServerLink() {
  if (Socket) Socket->Close();
  Thread.reset();
}


}  // namespace

std::string RelayForwardLine(const std::string& text, const std::string* link_pc_id) {
  // The text is sent as a line of its own: a line break inside would let one client write
  // extra lines to the others.
  std::string line = RelayDialogue::OneLine(text);
  // Read as its receivers will read it: an envelope or a notice that they refuse (a member in
  // a form that two readers could take two ways) goes nowhere.
  core::TMsgInfo info;
  if (!info.SetMsg(line)) return {};
  std::optional<nlohmann::ordered_json> body = core::JsonUtil::ReadObject(info.MsgStr);
  if (!body) {
    if (nlohmann::ordered_json::parse(info.MsgStr, nullptr, /*allow_exceptions=*/false).is_object()) return {};
    return line;  // not a notice's text at all: nobody reads members from it
  }
  if (!link_pc_id) return line;
  // Pass it on only when the sender it names, if it names one, is the client of the link it
  // came in on.
  if (!body->contains("PcID")) return line;
  TPcMsgBase named;
  named.SetMsgStr(info.MsgStr);
  if (named.PcID != *link_pc_id) return {};
  return line;
}

void TMyServer::Impl::RemoveLink(const std::string& pc_id, const TServerLink* only) {
  bool removed = false;
  std::string account, ip;
  {
    std::lock_guard<std::mutex> lock(ClientListLock);
    auto it = ServerRevMsgThreadHash.find(pc_id);
    if (it != ServerRevMsgThreadHash.end() && (!only || it->second.get() == only)) {
      account = it->second->ClientAccount;
      ip = it->second->ClientIp;
      ServerRevMsgThreadHash.erase(it);
      if (owner->ClientCount > 0) --owner->ClientCount;
      removed = true;
    }
  }
  // At shut-down the table still empties, so that a step-down after StopRun ends, but
  // nobody is told.
  if (!removed || !owner->IsRun) return;
  if (owner->IsBeServer) {
    TPcOfflineMsg offline;
    offline.SetPcID(pc_id);
    TSendClientAllMsg all;
    all.LinkServer = owner;
    all.SetSendMsgBase(offline);
    all.Update();
  }
  if (auto variant = GetRelayServerVariant()) variant->LinkRemoved(*owner, {pc_id, account, ip});
}

void TMyServer::Impl::LinkEnded(TServerLink* link) { RemoveLink(link->ClientPcID, link); }

void TMyServer::Impl::SendToLink(TServerLink& link, const std::string& line) {
  std::lock_guard<std::mutex> lock(link.SendLock);
  if (!link.Socket || !link.Socket->IsOpen()) return;
  // A failed or overdue send closes the socket; the link's receive loop then ends it.
  guard.SendLine(link.Socket.get(), line);
}

std::vector<std::shared_ptr<TServerLink>> TMyServer::Impl::Snapshot() {
  std::lock_guard<std::mutex> lock(ClientListLock);
  std::vector<std::shared_ptr<TServerLink>> out;
  out.reserve(ServerRevMsgThreadHash.size());
  for (const auto& [id, link] : ServerRevMsgThreadHash) out.push_back(link);
  return out;
}

void TMyServer::Impl::ReapFinished() {
  std::vector<std::shared_ptr<TServerLink>> done;
  {
    std::lock_guard<std::mutex> lock(links_mu);
    for (auto it = links.begin(); it != links.end();) {
      if (!(*it)->Thread || (*it)->Thread->Finished()) {
        done.push_back(std::move(*it));
        it = links.erase(it);
      } else {
        ++it;
      }
    }
  }
  // |done| frees them here, outside the lock.
}

TMyServer::TMyServer() : impl_(std::make_unique<Impl>(this)) {}

TMyServer::~TMyServer() {
  IsRun = false;
  IsBeServer = false;
  std::vector<std::shared_ptr<TServerLink>> links;
  {
    std::lock_guard<std::mutex> lock(impl_->links_mu);
    for (auto& link : impl_->links) {
      if (link->Socket) link->Socket->Close();
    }
    links.swap(impl_->links);
  }
  // Each thread ends on its closed socket and is joined as its link is freed.
  for (auto& link : links) link->Thread.reset();
  links.clear();
  std::lock_guard<std::mutex> lock(impl_->ClientListLock);
  impl_->ServerRevMsgThreadHash.clear();
}

bool TMyServer::ConnectClient(std::unique_ptr<TcpSocket>& socket) { return Link(socket, nullptr); }

bool TMyServer::ConnectClient(std::unique_ptr<TcpSocket>& socket, const TRelayLinkProof& proof) {
  return Link(socket, &proof);
}

bool TMyServer::Link(std::unique_ptr<TcpSocket>& socket, const TRelayLinkProof* proof) {
  if (!IsRun || !socket) return false;
  impl_->ReapFinished();
  TcpSocket* s = socket.get();
  std::shared_ptr<TRelayServerVariant> variant = GetRelayServerVariant();

  bool is_server = IsBeServer;
  MySocketUtil::SendJsonStr(s, "IsServer", is_server);
  if (!is_server) return false;

  // A client already linked elsewhere, or one that says nothing we can read, stays out.
  if (RelayDialogue::ReadBool(MySocketUtil::RevJsonStr(s), true)) return false;

  // A link of a bound account may be replaced by a newer one bound to the same account
  // (its computer lost the old one without the master noticing); an unbound link never.
  // Without a proof the account is known only after the account step: the answer here is
  // provisional and the account step decides.
  auto may_replace = [&](const TServerLink& old, const std::string* account) {
    if (!variant || old.ClientAccount.empty()) return false;
    return !account || *account == old.ClientAccount;
  };
  std::string pc_id_check = MySocketUtil::RevJsonStr(s);
  bool exists = pc_id_check.empty();
  if (!exists) {
    std::lock_guard<std::mutex> lock(impl_->ClientListLock);
    auto it = impl_->ServerRevMsgThreadHash.find(pc_id_check);
    exists = it != impl_->ServerRevMsgThreadHash.end() &&
             !may_replace(*it->second, proof ? &proof->Account : nullptr);
  }
  MySocketUtil::SendJsonStr(s, "IsExistClient", exists);
  if (exists) return false;

  // The key of the link must be the id that was checked, or one link could take the place
  // of another.
  std::string pc_id_enter = MySocketUtil::RevJsonStr(s);
  if (pc_id_enter != pc_id_check) return false;
  // Another key than the one met before is refused at once, unless a server of the cloud
  // may come back with it (its proof below decides); a first key is pinned only once the
  // link's own checks (a server's proof or login) have passed.
  const std::string pinned = PeerKeyUtil::ReadKey(pc_id_enter);
  if (!pinned.empty() && pinned != s->PeerKey() && !(variant && PeerKeyUtil::IsServerPin(pc_id_enter))) return false;

  // The client program reads nothing more here: its link's first line, "Account_Enter",
  // goes to the receive thread, which drops it.
  std::string account;
  if (variant) {
    std::optional<std::string> bound = variant->BindLink(s, pc_id_enter, proof);
    if (!bound) return false;
    account = *bound;
    std::lock_guard<std::mutex> lock(impl_->ClientListLock);
    auto it = impl_->ServerRevMsgThreadHash.find(pc_id_enter);
    if (it != impl_->ServerRevMsgThreadHash.end() && !may_replace(*it->second, &account)) {
      core::PeerLog::Write(s->RemoteIp(),
                           RelayDialogue::OneLine("Relay: a link of " + pc_id_enter.substr(0, 64) +
                                                  " is up under another account; the new one is refused"));
      return false;
    }
  }

  // A server's link passed its own checks above (a proof, a login on it, or a vouch for this
  // key); a client-run master has nothing but the key's proof of the security id.
  if (!(variant ? PeerKeyUtil::AdmitChecked(pc_id_enter, s, account) : PeerKeyUtil::Admit(pc_id_enter, s)))
    return false;

  TServerInfoMsg info;
  if (PcInfo) {
    info.SetServerPcID(PcInfo->PcID);
    info.SetLanInfo(PcInfo->LanIp, PcInfo->LanPort);
    info.SetInternetInfo(PcInfo->InternetIp, PcInfo->InternetPort);
  }
  if (!MySocketUtil::SendData(s, info.getMsg())) return false;

  auto link = std::make_shared<TServerLink>();
  link->ClientPcID = pc_id_enter;
  link->ClientAccount = account;
  link->ClientIp = s->RemoteIp();
  std::shared_ptr<TServerLink> replaced;
  {
    // The checks of step 4 again: another dialogue or a step-down may have come between.
    std::lock_guard<std::mutex> lock(impl_->ClientListLock);
    if (!IsRun || !IsBeServer) return false;
    auto it = impl_->ServerRevMsgThreadHash.find(pc_id_enter);
    if (it != impl_->ServerRevMsgThreadHash.end()) {
      if (!may_replace(*it->second, &account)) return false;
      replaced = it->second;
    }
    // Every check of the link passed: relay lines may be long from here on.
    s->MarkProven();
    TuneRelaySocket(s);
    link->Socket = std::move(socket);
    link->Thread = std::make_unique<TServerRevMsgThread>(this, impl_.get(), link.get());
    impl_->ServerRevMsgThreadHash[pc_id_enter] = link;
    if (!replaced) ++ClientCount;
  }
  // The older link ends on its closed socket; its end finds the newer link in the table and
  // leaves it alone.
  if (replaced) {
    std::lock_guard<std::mutex> lock(replaced->SendLock);
    if (replaced->Socket) replaced->Socket->Close();
  }
  {
    std::lock_guard<std::mutex> lock(impl_->links_mu);
    impl_->links.push_back(link);
  }
  try {
    link->Thread->Start();
  } catch (const std::exception&) {
    link->Socket->Close();
    impl_->RemoveLink(pc_id_enter, link.get());
    return true;
  }
  if (variant) variant->LinkAdded(*this, {pc_id_enter, account, link->ClientIp});
  return true;
}

void TMyServer::AcceptClient(std::unique_ptr<TcpSocket> socket) {
  if (ConnectClient(socket)) return;
  if (socket) socket->Close();
}

void TMyServer::BeServer() {
  IsBeServer = true;
  ClientCount = 0;
}

void TMyServer::ServerLostConn() {
  IsBeServer = false;
  for (const auto& link : impl_->Snapshot()) link->Socket->Close();
  const auto waiting_from = std::chrono::steady_clock::now();
  bool told = false;
  for (;;) {
    size_t left;
    {
      std::lock_guard<std::mutex> lock(impl_->ClientListLock);
      left = impl_->ServerRevMsgThreadHash.size();
    }
    if (left == 0) break;
    // The network cycle waits here: a link whose end takes long is worth a word.
    if (!told && std::chrono::steady_clock::now() - waiting_from >= std::chrono::seconds(10)) {
      core::WriteLog("Relay: stepping down still waits for " + std::to_string(left) + " links to end");
      told = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ClientCount = 0;
  impl_->ReapFinished();
}

void TMyServer::ClientLostConn(const std::string& ClientPcID) { impl_->RemoveLink(ClientPcID, nullptr); }

void TMyServer::StopRun() { IsRun = false; }


// The line to pass on, with the variant's checks of the sender done; empty: dropped.
std::string TMyServer::Impl::CheckedLine(const std::string& text, const std::string* LinkPcID, TForwardCheck& check) {
  check.variant = GetRelayServerVariant();
  // The variant checks the sender's id itself: servers may speak for the owners they hold.
  std::string line = RelayForwardLine(text, check.variant ? nullptr : LinkPcID);
  if (line.empty() || !check.variant) return line;
  check.carried.SetMsg(line);
  if (!LinkPcID) return line;
  TRelayLinkInfo from{*LinkPcID, {}, {}};
  {
    std::lock_guard<std::mutex> lock(ClientListLock);
    auto it = ServerRevMsgThreadHash.find(*LinkPcID);
    if (it == ServerRevMsgThreadHash.end()) return {};
    from.Account = it->second->ClientAccount;
    from.Ip = it->second->ClientIp;
  }
  if (!check.variant->MayForward(*owner, from, check.carried)) return {};
  return check.variant->TakeOver(*owner, from, check.carried) ? std::string() : line;
}

std::shared_ptr<TServerLink> TMyServer::Impl::Find(const std::string& pc_id) {
  std::lock_guard<std::mutex> lock(ClientListLock);
  auto it = ServerRevMsgThreadHash.find(pc_id);
  return it == ServerRevMsgThreadHash.end() ? nullptr : it->second;
}

bool TMyServer::Impl::FromLink(TServerLink& from, const std::string& text, const std::string* target) {
  const std::string id = from.ClientPcID.substr(0, 64);
  if (text.size() > kMaxRelayedLineBytes) {
    core::PeerLog::Write(from.ClientIp, "relay too long " + id,
                         {RelayDialogue::OneLine("Relay: dropped a notice from " + id + ": longer than " +
                                                 std::to_string(kMaxRelayedLineBytes) + " bytes")});
    return false;
  }
  core::TMsgInfo carried;
  carried.SetMsg(text);
  // A beat keeps its own link alive and is for nobody else: passed on, each one would reach
  // every computer.
  if (carried.MsgType == TPcHeartBeatMsg::MsgTypeText()) {
    TForwardCheck check;
    const std::string line = CheckedLine(text, &from.ClientPcID, check);
    if (!line.empty() && check.MayDeliver(from)) SendToLink(from, line);
    return false;
  }
  std::shared_ptr<TRelayServerVariant> variant = GetRelayServerVariant();
  if (variant && !variant->IsRelayBounded({from.ClientPcID, from.ClientAccount, from.ClientIp})) return true;
  if (!target) {
    if (from.FanOut.Take(all_burst, all_per_second)) return true;
    core::PeerLog::Write(from.ClientIp, "relay rate " + id,
                         {RelayDialogue::OneLine("Relay: dropped notices to all from " + id + ": more than " +
                                                 std::to_string(all_burst) + " at once or " +
                                                 std::to_string(all_per_second) + " a second")});
    return false;
  }
  const TRelaySender sender = from.ClientAccount.empty() ? TRelaySender{false, from.ClientPcID}
                                                         : TRelaySender{true, from.ClientAccount};
  const TToOneTake taken = TakeToOne(sender, *target);
  if (taken == TToOneTake::Taken) return true;
  // Logged once per sender (and address): the computers of an account spend one share.
  const std::string who = sender.IsAccount ? id + " (account " + sender.Name.substr(0, 64) + ")" : id;
  const std::string kind = (sender.IsAccount ? "account " : "pc ") + sender.Name.substr(0, 64);
  std::string what, line;
  if (taken == TToOneTake::Spent) {
    what = "relay rate to one " + kind;
    line = "Relay: dropped notices from " + who + " to one computer: more than " + std::to_string(one_burst) +
           " at once or " + std::to_string(one_per_second) + " a second";
  } else if (taken == TToOneTake::NoTarget) {
    what = "relay targets " + kind;
    line = "Relay: dropped notices from " + who + " to a computer it had not named: its shares toward " +
           std::to_string(kMaxRelayTargetsPerSender) + " others are still spent";
  } else {
    what = "relay senders";
    line = "Relay: dropped notices from " + who + " to one computer: " + std::to_string(kMaxRelayBoundedSenders) +
           " other senders still owe their shares";
  }
  core::PeerLog::Write(from.ClientIp, what, {RelayDialogue::OneLine(line)});
  return false;
}

TToOneTake TMyServer::Impl::TakeToOne(const TRelaySender& sender, const std::string& target) {
  const auto now = std::chrono::steady_clock::now();
  const int burst = one_burst, per_second = one_per_second;
  std::lock_guard<std::mutex> lock(to_one_mu);
  auto it = to_one.find(sender);
  if (it == to_one.end()) {
    // Only a sender that owes nothing makes room.
    if (to_one.size() >= kMaxRelayBoundedSenders) {
      for (auto s = to_one.begin(); s != to_one.end();)
        s = s->second.ForgetRefilled(burst, per_second, now) ? to_one.erase(s) : std::next(s);
      if (to_one.size() >= kMaxRelayBoundedSenders) return TToOneTake::NoSender;
    }
    it = to_one.emplace(sender, TToOneBudget()).first;
  }
  return it->second.Take(target, burst, per_second, now);
}

void TMyServer::ForwardToPc(const std::string& TargetPcID, const std::string& text, const std::string* LinkPcID) {
  if (LinkPcID) {
    std::shared_ptr<TServerLink> from = impl_->Find(*LinkPcID);
    if (!from || !impl_->FromLink(*from, text, &TargetPcID)) return;
  }
  TForwardCheck check;
  std::string line = impl_->CheckedLine(text, LinkPcID, check);
  if (line.empty()) return;
  std::shared_ptr<TServerLink> target;
  {
    std::lock_guard<std::mutex> lock(impl_->ClientListLock);
    auto it = impl_->ServerRevMsgThreadHash.find(TargetPcID);
    if (it == impl_->ServerRevMsgThreadHash.end()) return;
    target = it->second;
  }
  if (check.MayDeliver(*target)) impl_->SendToLink(*target, line);
}

void TMyServer::ForwardToAll(const std::string& text, const std::string* LinkPcID) {
  if (LinkPcID) {
    std::shared_ptr<TServerLink> from = impl_->Find(*LinkPcID);
    if (!from || !impl_->FromLink(*from, text, nullptr)) return;
  }
  TForwardCheck check;
  std::string line = impl_->CheckedLine(text, LinkPcID, check);
  if (line.empty()) return;
  for (const auto& link : impl_->Snapshot())
    if (check.MayDeliver(*link)) impl_->SendToLink(*link, line);
}

std::vector<std::string> TMyServer::LinkedPcIDs() {
  std::vector<std::string> ids;
  for (const auto& link : impl_->Snapshot()) ids.push_back(link->ClientPcID);
  return ids;
}

std::string TMyServer::ReadLinkAccount(const std::string& PcID) {
  std::lock_guard<std::mutex> lock(impl_->ClientListLock);
  auto it = impl_->ServerRevMsgThreadHash.find(PcID);
  return it == impl_->ServerRevMsgThreadHash.end() ? std::string() : it->second->ClientAccount;
}

bool TMyServer::HasAccountLink(const std::string& Account) {
  if (Account.empty()) return false;
  std::lock_guard<std::mutex> lock(impl_->ClientListLock);
  for (const auto& [id, link] : impl_->ServerRevMsgThreadHash)
    if (link->ClientAccount == Account) return true;
  return false;
}

void TMyServer::SetSendTimeoutMs(int timeout_ms) { impl_->guard.SetTimeoutMs(timeout_ms); }

void TMyServer::SetFanOutBounds(int burst, int per_second) {
  impl_->all_burst = burst;
  impl_->all_per_second = per_second;
}

void TMyServer::SetToOneBounds(int burst, int per_second) {
  impl_->one_burst = burst;
  impl_->one_per_second = per_second;
}

void SetRelayServerVariant(std::shared_ptr<TRelayServerVariant> variant) {
  std::lock_guard<std::mutex> lock(g_variant_mu);
  g_variant = std::move(variant);
}

std::shared_ptr<TRelayServerVariant> GetRelayServerVariant() {
  std::lock_guard<std::mutex> lock(g_variant_mu);
  return g_variant;
}

}  // namespace stow::network
