#include "network/master_contact.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/date_time.h"
#include "core/debug_thread.h"
#include "core/peer_log.h"
#include "core/shared_helpers.h"
#include "core/system_integration.h"
#include "core/web_report.h"
#include "network/contact_dialogues.h"
#include "network/lan_search.h"
#include "network/line_stage.h"
#include "network/my_pc_info_api.h"
#include "network/network_status_api.h"
#include "network/pc_info.h"
#include "network/peer_key.h"
#include "network/peer_model.h"
#include "network/prompted_contacts.h"
#include "network/proven_keys.h"
#include "network/relay_server.h"
#include "network/source_penalty.h"
#include "network/source_places.h"
#include "network/tcp_conn.h"
#include "network/unproven_contacts.h"

namespace stow::network {

namespace {

constexpr int kNotDuePauseMs = 100;
constexpr int kStopPollMs = 100;
constexpr size_t kMaxWaitingPrompted = 32;

std::string OwnPcID() { return PcInfo ? PcInfo->PcID.get() : std::string(); }

// 1 for a proof contact, 2 for a job a broadcast prompted, 0 for any other job.
int PromptedKind(const TMasterSendInfo* job) {
  if (dynamic_cast<const TMasterSendProveInfo*>(job)) return 1;
  auto* conn = dynamic_cast<const TMasterSendConnInfo*>(job);
  return conn && conn->IsPrompted ? 2 : 0;
}

std::mutex g_broadcast_handler_mu;
TBroadcastHandler g_broadcast_handler;

TBroadcastHandler GetBroadcastHandler() {
  std::lock_guard<std::mutex> lock(g_broadcast_handler_mu);
  return g_broadcast_handler;
}

// ---- one contact job run ----

// Connects to the job's target (LAN address, then Internet address), runs the opening and
// the dialogue of the job's kind.
class TMasterSendHandle {
 public:
  explicit TMasterSendHandle(TMasterSendConnInfo* job) : MasterSendInfo(job), PcID(job->PcID) {}
  ~TMasterSendHandle() {
    if (TcpSocket_) TcpSocket_->Close();
  }
  // False when the receiver was busy (the job is not done).
  bool Update();

 private:
  // Handshake, "PcID_Connect" and "PcIDConfirm"; true when the right computer answered.
  bool ConnTo(const std::string& ip, const std::string& port);

  // Runs the proof contact; a ping follows once the key was admitted by it.
  void Prove();
  void QueuePing(bool FollowsProof);

  TMasterSendConnInfo* MasterSendInfo;  // not owned
  std::string PcID, Ip, Port;
  bool IsLanConn = true;
  bool MustProve = false;
  std::unique_ptr<TcpSocket> TcpSocket_;
};

bool TMasterSendHandle::ConnTo(const std::string& ip, const std::string& port) {
  TcpSocket_.reset();
  if (ip.empty()) return false;
  TMyTcpConn conn;
  conn.SetConnSocket(ip, port);
  conn.SetConnType(ConnType::kSearchServer);
  if (!conn.Conn()) return false;
  TcpSocket_ = conn.TakeSocket();
  // The answer must come from the key first met for the id: an address proves nothing. A
  // first key that has not proven the security id is met for its proof only.
  PeerKeyUtil::TAdmit admit = PeerKeyUtil::TAdmit::kRefused;
  if (!PcID.empty() && MySocketUtil::RevJsonStr(TcpSocket_.get()) == PcID)
    admit = PeerKeyUtil::Check(PcID, TcpSocket_.get());
  const bool is_target = admit != PeerKeyUtil::TAdmit::kRefused;
  MySocketUtil::SendJsonStr(TcpSocket_.get(), "PcIDConfirm", is_target);
  if (!is_target) {
    TcpSocket_->Close();
    TcpSocket_.reset();
    return false;
  }
  MustProve = admit == PeerKeyUtil::TAdmit::kUnproven;
  Ip = ip;
  Port = port;
  return true;
}

bool TMasterSendHandle::Update() {
  core::DebugLock()->Debug("Conn Pc", PcID);
  auto* internet = dynamic_cast<TMasterSendInternerInfo*>(MasterSendInfo);
  IsLanConn = true;
  bool answered = ConnTo(MasterSendInfo->Ip, MasterSendInfo->Port);
  if (!answered && internet && !internet->InternetIp.empty()) {
    IsLanConn = false;
    answered = ConnTo(internet->InternetIp, internet->InternetPort);
  }
  if (!answered) {
    if (!MasterSendInfo->Ip.empty())
      NetworkStatusApi::SetConnInfo(PcID, MasterSendInfo->Ip, MasterSendInfo->Port, false, true);
    if (internet && !internet->InternetIp.empty())
      NetworkStatusApi::SetConnInfo(PcID, internet->InternetIp, internet->InternetPort, false, false);
    return true;
  }
  if (MySocketUtil::RevJsonBool(TcpSocket_.get())) return false;  // "IsBusy"

  core::DebugLock()->Debug("Handle", MasterSendInfo->getClassName());
  if (MustProve || dynamic_cast<TMasterSendProveInfo*>(MasterSendInfo)) {
    Prove();
    return true;
  }
  // The computer answered with the right id at this address: now it counts as confirmed.
  NetworkPcApi::SetSocketInfo(PcID, Ip, Port, IsLanConn);
  if (dynamic_cast<TMasterSendConfirmConnectInfo*>(MasterSendInfo)) {
    MySocketUtil::SendJsonStr(TcpSocket_.get(), "SearchServerType", SearchServerType::kConfirmConnect);
    TSendConfirmConnectMsgHandle handle(TcpSocket_.get());
    handle.SetPcID(PcID);
    handle.SetIsLanConn(IsLanConn);
    handle.Update();
  } else {
    MySocketUtil::SendJsonStr(TcpSocket_.get(), "SearchServerType", SearchServerType::kPing);
    TSendPingMsgHandle handle(TcpSocket_.get());
    handle.SetPcID(PcID);
    handle.SetIsLanConn(IsLanConn);
    handle.SetFollowsProof(MasterSendInfo->FollowsProof);
    handle.Update();
  }
  return true;
}

void TMasterSendHandle::Prove() {
  const bool was_pinned = !PeerKeyUtil::ReadKey(PcID).empty();
  MySocketUtil::SendJsonStr(TcpSocket_.get(), "SearchServerType", SearchServerType::kConnectToPc);
  const std::string challenge = MySocketUtil::RevJsonStr(TcpSocket_.get());  // "RandomNumStr"
  ProveAsCaller(TcpSocket_.get(), challenge, core::ReadCloudID(), core::ReadServerLinkSecret(),
                core::MyRegionUtil::ReadRemoteTimeStr(core::DateTimeNow()));
  // The proof was the errand: the rest of the dialogue is not wanted. A first key is pinned,
  // and the address believed, only once it proved the id.
  if (!PeerKeyUtil::Admit(PcID, TcpSocket_.get())) return;
  NetworkPcApi::SetSocketInfo(PcID, Ip, Port, IsLanConn);
  // A computer met for the first time gets the errand it was called for (a ping tells it
  // where this computer is), as does one whose proof an errand waited for; otherwise a ping
  // only where it may take part in the election.
  auto* prove = dynamic_cast<TMasterSendProveInfo*>(MasterSendInfo);
  const bool waited =
      prove && (prove->AfterProof || prove->PingWaits) && ProvenKeys::IsIdProven(TcpSocket_->PeerKey());
  if (MustProve || !was_pinned || waited || CheckElectionOffer(*TcpSocket_) == TElectionOffer::kTake)
    QueuePing(waited);
  if (waited && prove->AfterProof) prove->AfterProof();
}

void TMasterSendHandle::QueuePing(bool FollowsProof) {
  if (!MyMasterSendHandler) return;
  std::unique_ptr<TMasterSendConnInfo> job;
  if (IsLanConn) {
    job = std::make_unique<TMasterSendLanPingInfo>(PcID, Ip, Port);
  } else {
    auto internet = std::make_unique<TMasterSendInternetPingInfo>(PcID, "", "");
    internet->SetInternetSocket(Ip, Port);
    job = std::move(internet);
  }
  job->FollowsProof = FollowsProof;
  MyMasterSendHandler->AddMasterSend(std::move(job));
}

// The master links a client: a "Client" connection that the relay server keeps.
void ConnectClient(const std::string& ClientPcID) {
  core::DebugLock()->Debug("ConnectClientHandle: " + ClientPcID);
  std::string ip = MyNetPcInfoReadUtil::ReadIp(ClientPcID);
  std::string port = MyNetPcInfoReadUtil::ReadPort(ClientPcID);
  if (ip.empty() || !MyServer) return;
  TMyTcpConn conn;
  conn.SetConnSocket(ip, port);
  conn.SetConnType(ConnType::kClient);
  if (!conn.Conn()) return;
  std::unique_ptr<TcpSocket> socket = conn.TakeSocket();
  if (!MyServer->ConnectClient(socket) && socket) socket->Close();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Send side

class TMasterSendThread : public core::TDebugThread {
 public:
  TMasterSendThread(TMyMasterSendHandler* owner, TMyMasterSendHandler::Impl* impl)
      : core::TDebugThread("TMasterSendThread"), owner_(owner), impl_(impl) {}
  ~TMasterSendThread() override { StopAndWait(); }

 protected:
  void Execute() override;

 private:
  void Handle(std::unique_ptr<TMasterSendInfo> job);
  // Both outlive the thread (StopRun waits for it).
  TMyMasterSendHandler* owner_;
  TMyMasterSendHandler::Impl* impl_;
};

struct TMyMasterSendHandler::Impl {
  std::atomic<bool> IsRun{true};
  // Guards the queue and the thread list together, so that a thread's decision to end and
  // its leaving the list are one step: a job queued meanwhile always finds a thread.
  std::mutex DataLock;
  std::deque<std::unique_ptr<TMasterSendInfo>> MasterSendList;
  std::list<std::unique_ptr<TMasterSendThread>> MasterSendThreadList;
  std::list<std::unique_ptr<TMasterSendThread>> Finished;  // ended, not yet destroyed
  // The prompted jobs of the last minute; under DataLock.
  TPromptedContacts Prompted;

  // Under DataLock.
  void StartThread(TMyMasterSendHandler* owner) {
    MasterSendThreadList.push_back(std::make_unique<TMasterSendThread>(owner, this));
    MasterSendThreadList.back()->Start();
  }
  // Under DataLock: moves |self| to Finished.
  void LeaveList(TMasterSendThread* self) {
    for (auto it = MasterSendThreadList.begin(); it != MasterSendThreadList.end(); ++it) {
      if (it->get() == self) {
        Finished.splice(Finished.end(), MasterSendThreadList, it);
        return;
      }
    }
  }
  // The next job, or null once the thread must end (it has then left the list).
  std::unique_ptr<TMasterSendInfo> TakeJob(TMasterSendThread* self) {
    std::lock_guard<std::mutex> lock(DataLock);
    if (self->Terminated() || !IsRun || MasterSendList.empty()) {
      LeaveList(self);
      return nullptr;
    }
    std::unique_ptr<TMasterSendInfo> job = std::move(MasterSendList.front());
    MasterSendList.pop_front();
    return job;
  }
  void PutBack(std::unique_ptr<TMasterSendInfo> job) {
    std::lock_guard<std::mutex> lock(DataLock);
    MasterSendList.push_back(std::move(job));
  }
  std::list<std::unique_ptr<TMasterSendThread>> TakeFinished() {
    std::lock_guard<std::mutex> lock(DataLock);
    return std::move(Finished);
  }
};

void TMasterSendThread::Execute() {
  for (;;) {
    std::unique_ptr<TMasterSendInfo> job = impl_->TakeJob(this);
    if (!job) return;
    try {
      Handle(std::move(job));
    } catch (const std::exception& e) {
      core::MyWebDebug::AddItem("Master Send Msg", e.what());
    }
  }
}

void TMasterSendThread::Handle(std::unique_ptr<TMasterSendInfo> job) {
  if (auto* client = dynamic_cast<TMasterConnClientInfo*>(job.get())) {
    ConnectClient(client->ClientPcID);
    return;
  }
  auto* conn = dynamic_cast<TMasterSendConnInfo*>(job.get());
  if (!conn) return;
  core::DebugLock()->Debug(std::string("HandleSend: ") + job->getClassName());
  if (core::DateTimeNow() < conn->SendTime) {
    SleepUnlessTerminated(kNotDuePauseMs);
    impl_->PutBack(std::move(job));
    return;
  }
  TMasterSendHandle handle(conn);
  if (!handle.Update()) owner_->AddMasterBusySend(std::move(job));
}

TMyMasterSendHandler::TMyMasterSendHandler() : impl_(std::make_unique<Impl>()) {}

TMyMasterSendHandler::~TMyMasterSendHandler() {
  StopRun();
  std::lock_guard<std::mutex> lock(impl_->DataLock);
  impl_->MasterSendList.clear();
}

void TMyMasterSendHandler::AddMasterSend(std::unique_ptr<TMasterSendInfo> job) {
  if (!job || !impl_->IsRun) return;
  // Ended threads are destroyed (joined) after the lock below is released.
  std::list<std::unique_ptr<TMasterSendThread>> finished = impl_->TakeFinished();
  // Asked before the lock: the peer model has a lock of its own.
  const int prompted_kind = PromptedKind(job.get());
  const bool is_known_id =
      prompted_kind && IsKnownKey(PeerKeyUtil::ReadKey(static_cast<const TMasterSendConnInfo*>(job.get())->PcID));
  std::lock_guard<std::mutex> lock(impl_->DataLock);
  if (!impl_->IsRun) return;
  // Anyone may prompt a proof contact (a ping of an id not met yet) or a ping (a broadcast):
  // of each kind one waits per id, and only so many at once, so that a flood of made-up ids
  // costs this computer little.
  if (const int kind = prompted_kind) {
    const auto* conn = static_cast<const TMasterSendConnInfo*>(job.get());
    size_t waiting = 0;
    for (const auto& queued : impl_->MasterSendList) {
      if (PromptedKind(queued.get()) != kind) continue;
      const auto* other = static_cast<const TMasterSendConnInfo*>(queued.get());
      if (other->PcID == conn->PcID || ++waiting >= kMaxWaitingPrompted) return;
    }
    if (!impl_->Prompted.Take(conn->Ip, is_known_id)) {
      core::PeerLog::Write(conn->Ip, "prompted contacts over bound",
                           {"Contacts prompted toward " + conn->Ip + " beyond " +
                            std::to_string(TPromptedContacts::kMaxPerAddress) + " a minute (or beyond " +
                            std::to_string(TPromptedContacts::kOwnShare) + " once " +
                            std::to_string(TPromptedContacts::kMaxShared) +
                            " toward all addresses were made) were not made"});
      return;
    }
  }
  impl_->MasterSendList.push_back(std::move(job));
  if (impl_->MasterSendThreadList.size() < kMaxThreads) impl_->StartThread(this);
}

void TMyMasterSendHandler::AddMasterBusySend(std::unique_ptr<TMasterSendInfo> job) {
  if (!job || !impl_->IsRun) return;
  if (auto* conn = dynamic_cast<TMasterSendConnInfo*>(job.get()))
    conn->SendTime = core::DateTimeNow() + kBusyDelayMs / 1000.0 / core::kSecondsPerDay;
  std::lock_guard<std::mutex> lock(impl_->DataLock);
  if (!impl_->IsRun) return;
  impl_->MasterSendList.push_back(std::move(job));
  // The send thread that got the busy answer goes on with the queue; one is started only
  // when none runs.
  if (impl_->MasterSendThreadList.empty()) impl_->StartThread(this);
}

bool TMyMasterSendHandler::getIsRuning() {
  std::lock_guard<std::mutex> lock(impl_->DataLock);
  return impl_->IsRun && !impl_->MasterSendThreadList.empty();
}

void TMyMasterSendHandler::StopRun() {
  impl_->IsRun = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(impl_->DataLock);
      if (impl_->MasterSendThreadList.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
  }
  impl_->TakeFinished();  // destroyed here, each already ended
}

// ---------------------------------------------------------------------------------------------
// Receive side

class TMasterReceiveThread : public core::TDebugThread {
 public:
  TMasterReceiveThread(TMyMasterReceiveHandler::Impl* owner, std::unique_ptr<TcpSocket> socket,
                       std::unique_ptr<TSourcePlaces::TPlace> place, uint64_t unproven_id,
                       std::chrono::steady_clock::time_point deadline)
      : core::TDebugThread("TMasterReceiveThread"), owner_(owner), TcpSocket_(std::move(socket)),
        Place(std::move(place)), UnprovenId(unproven_id), Deadline(deadline) {}
  ~TMasterReceiveThread() override;

 protected:
  void Execute() override;

 private:
  TMyMasterReceiveHandler::Impl* owner_;  // outlives the thread (StopRun waits for it)
  std::unique_ptr<TcpSocket> TcpSocket_;  // null once a dialogue handed it on
  std::unique_ptr<TSourcePlaces::TPlace> Place;  // the caller's, given back as the dialogue ends
  uint64_t UnprovenId;  // among the contacts that may make room (0: not)
  std::chrono::steady_clock::time_point Deadline;  // the contact's, to its proof
  const std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
  // Ends the contact's count among those that may make room, then its socket and place.
  void Finish();
};

class TMasterReceiveBroadcastThread : public core::TDebugThread {
 public:
  explicit TMasterReceiveBroadcastThread(TMyMasterReceiveHandler::Impl* owner)
      : core::TDebugThread("TMasterReceiveBroadcastThread"), owner_(owner) {}
  ~TMasterReceiveBroadcastThread() override { StopAndWait(); }

 protected:
  void Execute() override;

 private:
  TMyMasterReceiveHandler::Impl* owner_;
};

struct TBroadcastInfo {
  std::string Ip, Port, MsgStr;
};

struct TMyMasterReceiveHandler::Impl {
  std::atomic<bool> IsRun{true};
  int ProofSeconds = TMyMasterReceiveHandler::kProofSeconds;
  std::chrono::milliseconds DropGrace = TMyMasterReceiveHandler::kDropGrace;

  // Contacts waiting for their "PcIDConfirm"; made with the first contact.
  std::mutex StageLock;
  std::unique_ptr<TLineStage> Stage;

  std::mutex ThreadLock;  // the receive-thread list
  std::list<std::unique_ptr<TMasterReceiveThread>> MasterReceiveThreadList;
  std::list<std::unique_ptr<TMasterReceiveThread>> Finished;
  const std::shared_ptr<TSourcePlaces> Places = TSourcePlaces::Create(
      {TMyMasterReceiveHandler::kMaxThreads + TMyMasterReceiveHandler::kMaxKnownThreads,
       TMyMasterReceiveHandler::kMaxThreads, TMyMasterReceiveHandler::kMaxThreadsPerAddress,
       TMyMasterReceiveHandler::kMaxThreadsPerKey});
  // The strangers on receive threads; set with the handler.
  std::shared_ptr<TUnprovenContacts> Unproven;

  std::mutex MsgLock;  // the datagram queue and IsCreateThread together
  std::deque<TBroadcastInfo> BroadcastList;
  bool IsCreateThread = false;
  std::unique_ptr<TMasterReceiveBroadcastThread> MasterReceiveBroadcastThread;

  void LeaveList(TMasterReceiveThread* self) {
    std::lock_guard<std::mutex> lock(ThreadLock);
    for (auto it = MasterReceiveThreadList.begin(); it != MasterReceiveThreadList.end(); ++it) {
      if (it->get() == self) {
        Finished.splice(Finished.end(), MasterReceiveThreadList, it);
        return;
      }
    }
  }
  std::list<std::unique_ptr<TMasterReceiveThread>> TakeFinished() {
    std::lock_guard<std::mutex> lock(ThreadLock);
    return std::move(Finished);
  }
  // On the stage's thread, with the contact's "PcIDConfirm" there: a receive thread for it
  // when its source has a place, else "IsBusy" true. False: the contact is closed.
  bool OnConfirm(std::unique_ptr<TcpSocket>& socket) {
    if (!MySocketUtil::TextToBool(MySocketUtil::ReadMsgToMsgStr(TLineStage::TakeLine(*socket)))) return false;
    std::lock_guard<std::mutex> lock(ThreadLock);
    // Whether the key is known is asked now: it may have proved itself meanwhile.
    std::unique_ptr<TSourcePlaces::TPlace> place;
    // A stranger whose address keeps ending its contacts without a login waits: its redials
    // take no place a newcomer needs.
    const TPlaceSource source = SourceOf(*socket);
    if (IsRun && (source.IsKnown || !SourcePenalties().IsWaiting(source.Ip))) {
      place = Places->Take(source);
      // Many addresses' slow or failing strangers could otherwise keep every newcomer out. The
      // place goes to a source that holds none: a crowd's own redials make no room for it.
      const bool holds_none = Places->ReadKeyCount(source.Key) == 0 &&
                              (source.IsKnown || Places->ReadAddressCount(source.Ip) == 0);
      if (!place && holds_none) place = Unproven->TakeFromOne(*Places, source);
    }
    if (!place) {
      MySocketUtil::SendJsonStr(socket.get(), "IsBusy", true);
      if (IsRun && !source.IsKnown) SourcePenalties().ToldBusy(source.Ip);
      return false;
    }
    MySocketUtil::SendJsonStr(socket.get(), "IsBusy", false);
    // Counted before its deadline is set, which this clears.
    const uint64_t unproven_id = place->Source().IsKnown ? 0 : Unproven->Add(*socket, *place);
    // The time to the proof runs from here, where this computer starts on the contact:
    // what it took to get here on a loaded computer was not the caller's slowness.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ProofSeconds);
    socket->SetOpeningDeadline(deadline);
    MasterReceiveThreadList.push_back(
        std::make_unique<TMasterReceiveThread>(this, std::move(socket), std::move(place), unproven_id, deadline));
    MasterReceiveThreadList.back()->Start();
    return true;
  }
  // On a receive thread, after the dialogue's type: the rest of a ping or a ConfirmConnect
  // (lines the caller sends before any answer) is gathered in the stage without a thread or
  // a place, and handled there once it is in, so that a caller who spaces those lines holds
  // neither. |deadline|: the contact's own. Where the stage does not take it, the socket is
  // left to the caller.
  void GatherLines(std::unique_ptr<TcpSocket>& socket, const std::string& type,
                   std::chrono::steady_clock::time_point deadline) {
    const bool is_ping = type == SearchServerType::kPing;
    const size_t count = is_ping ? TReceivePingMsgHandle::kCallerLines : TReceiveConfirmConnectMsgHandle::kCallerLines;
    const bool known = SourceOf(*socket).IsKnown;
    auto lines = std::make_shared<std::vector<std::string>>();
    std::lock_guard<std::mutex> lock(StageLock);
    if (!Stage || !IsRun) return;
    Stage->Add(
        socket, deadline, known,
        [lines, count, is_ping](std::unique_ptr<TcpSocket>& s) {
          lines->push_back(TLineStage::TakeLine(*s));
          if (lines->size() < count) return true;
          if (is_ping)
            TReceivePingMsgHandle(s).Handle(lines->front());
          else
            TReceiveConfirmConnectMsgHandle(s).Handle(*lines);
          return false;  // done: closed
        },
        {}, DroppedStranger(known));
  }
  // What the stage reports of a stranger's contact it ended: a mark on its address.
  static TLineStage::DropHandler DroppedStranger(bool known) {
    if (known) return {};
    return [](TcpSocket& s, const char* why) { SourcePenalties().Failed(s.RemoteIp(), why); };
  }
  std::unique_ptr<TLineStage> TakeStage() {
    std::lock_guard<std::mutex> lock(StageLock);
    return std::move(Stage);
  }
  // The next datagram; false once the thread must end (IsCreateThread is then clear).
  bool TakeBroadcast(TMasterReceiveBroadcastThread* self, TBroadcastInfo* info) {
    std::lock_guard<std::mutex> lock(MsgLock);
    if (!IsRun || self->Terminated() || BroadcastList.empty()) {
      IsCreateThread = false;
      return false;
    }
    *info = std::move(BroadcastList.front());
    BroadcastList.pop_front();
    return true;
  }
};

void TMasterReceiveThread::Execute() {
  const TPlaceSource source = Place->Source();
  std::string type = MySocketUtil::RevJsonStr(TcpSocket_.get());
  core::DebugLock()->Debug("Handle", type);
  // Why the contact ended without what it came for; empty where it got it, or asked nothing
  // this computer could refuse.
  std::string failure;
  try {
    if (type == SearchServerType::kPing || type == SearchServerType::kConfirmConnect) {
      if (UnprovenId) owner_->Unproven->Forget(UnprovenId);
      UnprovenId = 0;
      owner_->GatherLines(TcpSocket_, type, Deadline);
    } else if (type == SearchServerType::kConnectToPc) {
      TReceiveAdvanceMsgHandle handle(TcpSocket_);
      handle.Update();
      failure = handle.Failure();
    } else {
      failure = type.empty() ? EndedWhy(*TcpSocket_, "before its dialogue") : "no such dialogue";
    }
  } catch (const std::exception& e) {
    core::MyWebDebug::AddItem("Master Receive Msg", e.what());
  }
  // A caller that leaves at once held no place a newcomer needed: a new computer that met a
  // key it does not know closes to ask its person, and many may share one address.
  // (A contact that ended within the grace ended by its caller: no deadline is that short.)
  const bool left_at_once = (failure.ends_with(" before its proof") || failure.ends_with(" before its dialogue")) &&
                            std::chrono::steady_clock::now() - Started < owner_->DropGrace;
  if (!failure.empty() && !source.IsKnown && !left_at_once) SourcePenalties().Failed(source.Ip, failure);
  Finish();
  owner_->LeaveList(this);
}

TMasterReceiveThread::~TMasterReceiveThread() {
  StopAndWait();
  Finish();
}

void TMasterReceiveThread::Finish() {
  // Forgotten first: a newcomer may take the place over only while both are alive.
  if (UnprovenId) owner_->Unproven->Forget(UnprovenId);
  UnprovenId = 0;
  if (TcpSocket_) {
    TcpSocket_->Close();
    TcpSocket_.reset();
  }
  Place.reset();
}

void TMasterReceiveBroadcastThread::Execute() {
  TBroadcastInfo info;
  while (owner_->TakeBroadcast(this, &info)) {
    try {
      if (TBroadcastHandler handler = GetBroadcastHandler())
        handler(info.MsgStr, info.Ip, info.Port);
      else
        TRevBroadcastMsgHandle(info.MsgStr, info.Ip, info.Port).Update();
    } catch (const std::exception&) {
      // A datagram that cannot be handled is dropped.
    }
  }
}

void SetBroadcastHandler(TBroadcastHandler handler) {
  std::lock_guard<std::mutex> lock(g_broadcast_handler_mu);
  g_broadcast_handler = std::move(handler);
}

TMyMasterReceiveHandler::TMyMasterReceiveHandler(int proof_seconds, std::chrono::milliseconds drop_grace)
    : impl_(std::make_unique<Impl>()) {
  impl_->ProofSeconds = proof_seconds;
  impl_->DropGrace = drop_grace;
  impl_->Unproven = TUnprovenContacts::Create(drop_grace);
}

TMyMasterReceiveHandler::~TMyMasterReceiveHandler() { StopRun(); }

void TMyMasterReceiveHandler::ReceiveConn(std::unique_ptr<TcpSocket> socket) {
  if (!socket) return;
  if (!impl_->IsRun) {
    socket->Close();
    return;
  }
  // One deadline for the wait for "PcIDConfirm", and then one from the thread's start to the
  // proof, on every read and send of the contact's socket: a caller that spaces its lines
  // holds a place no longer than one that sends nothing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(impl_->ProofSeconds);
  socket->SetOpeningDeadline(deadline);
  // Ended threads are destroyed (joined) without the locks below.
  std::list<std::unique_ptr<TMasterReceiveThread>> finished = impl_->TakeFinished();
  const bool known = SourceOf(*socket).IsKnown;
  {
    std::lock_guard<std::mutex> lock(impl_->StageLock);
    if (!impl_->Stage && impl_->IsRun)
      impl_->Stage = std::make_unique<TLineStage>("TMasterReceiveStage", TLineStage::TLimits{128, 8, 4});
    Impl* impl = impl_.get();
    if (impl_->Stage && impl_->Stage->Add(
                            socket, deadline, known,
                            [impl](std::unique_ptr<TcpSocket>& s) { return impl->OnConfirm(s); },
                            [](TcpSocket& s) { MySocketUtil::SendJsonStr(&s, "PcID_Connect", OwnPcID()); },
                            Impl::DroppedStranger(known)))
      return;
  }
  // A source at its share of the stage: closed without a word, so that it tries again later.
  socket->Close();
}

void TMyMasterReceiveHandler::ReceiveBroadcast(const std::string& text, const std::string& ip,
                                               const std::string& port) {
  if (!impl_->IsRun) return;
  std::unique_ptr<TMasterReceiveBroadcastThread> ended;
  {
    std::lock_guard<std::mutex> lock(impl_->MsgLock);
    if (!impl_->IsRun || impl_->BroadcastList.size() >= kMaxQueuedBroadcasts) return;
    impl_->BroadcastList.push_back({ip, port, text});
    if (!impl_->IsCreateThread) {
      impl_->IsCreateThread = true;
      // The previous thread has decided to end (it cleared IsCreateThread): only its
      // object remains.
      ended = std::move(impl_->MasterReceiveBroadcastThread);
      impl_->MasterReceiveBroadcastThread = std::make_unique<TMasterReceiveBroadcastThread>(impl_.get());
      impl_->MasterReceiveBroadcastThread->Start();
    }
  }
}

bool TMyMasterReceiveHandler::getIsRuning() {
  if (!impl_->IsRun) return false;
  {
    std::lock_guard<std::mutex> lock(impl_->StageLock);
    if (impl_->Stage && impl_->Stage->ReadSize() > 0) return true;
  }
  {
    std::lock_guard<std::mutex> lock(impl_->ThreadLock);
    if (!impl_->MasterReceiveThreadList.empty()) return true;
  }
  std::lock_guard<std::mutex> lock(impl_->MsgLock);
  return impl_->IsCreateThread;
}

size_t TMyMasterReceiveHandler::ReadHeldPlaces() { return impl_->Places->ReadCount(); }

void TMyMasterReceiveHandler::StopRun() {
  impl_->IsRun = false;
  impl_->TakeStage().reset();  // closes the contacts still waiting; starts no thread from here
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(impl_->ThreadLock);
      if (impl_->MasterReceiveThreadList.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(impl_->MsgLock);
      if (!impl_->IsCreateThread) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
  }
  std::unique_ptr<TMasterReceiveBroadcastThread> ended;
  {
    std::lock_guard<std::mutex> lock(impl_->MsgLock);
    ended = std::move(impl_->MasterReceiveBroadcastThread);
    impl_->BroadcastList.clear();
  }
  impl_->TakeFinished();  // destroyed here, each already ended
}

}  // namespace stow::network
