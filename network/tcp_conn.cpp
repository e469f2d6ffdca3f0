#include "network/tcp_conn.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "core/cancel_signal.h"
#include "core/computer_key.h"
#include "core/settings.h"
#include "network/handshake_log.h"
#include "network/source_penalty.h"
#include "network/source_places.h"
#include "platform/tls.h"

namespace stow::network {

TMyListener* MyListener = nullptr;

namespace {

std::mutex g_hooks_mu;
ConnEditionHooks g_edition_hooks;
std::map<std::string, AcceptHandler> g_handlers;

void ReportMismatch(const std::string& ip, bool is_newer) {
  ConnEditionHooks h;
  {
    std::lock_guard<std::mutex> lock(g_hooks_mu);
    h = g_edition_hooks;
  }
  if (h.ShowExistOldEdition) h.ShowExistOldEdition(ip, is_newer);
}

void ReportMatch(const std::string& ip) {
  ConnEditionHooks h;
  {
    std::lock_guard<std::mutex> lock(g_hooks_mu);
    h = g_edition_hooks;
  }
  if (h.RemoveItem) h.RemoveItem(ip);
}

}  // namespace

void TTcpConnInfo::DescribeProperties(core::PropertyList& p) {
  TMsgBase::DescribeProperties(p);
  p.Int32("ConnEdiiton", ConnEdiiton);
  p.Text("ConnType", ConnType);
}

void SetConnEditionHooks(ConnEditionHooks hooks) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_edition_hooks = std::move(hooks);
}

// ---- connecting side ----

void TMyTcpConn::SetConnSocket(const std::string& ip, const std::string& port) {
  ip_ = ip;
  port_ = MySocketUtil::TextToInt(port);
}

void TMyTcpConn::SetConnType(const std::string& conn_type) { ConnType = conn_type; }

bool TMyTcpConn::ConnAndReadResult() {
  for (;;) {
    // From the listen address when one is set: peers check a connection's source against
    // the address this computer announced.
    const int connect_seconds = connect_seconds_ > 0 ? connect_seconds_ : kConnectSeconds;
    const core::TCancelSignal* stop = core::CurrentCancelSignal();
    if (stop && stop->IsRaised()) return false;
    socket_ = platform::ConnectTcp(ip_, port_, connect_seconds * 1000, &cancel_, core::Settings().bind_address,
                                   stop ? stop->fd() : -1);
    if (!socket_) return false;
    // Everything between the programs runs inside TLS, the connection layer's lines included.
    // A peer that accepts and never speaks must not hold a stop or a restart.
    auto tls = core::ComputerKey::OwnTls();
    if (stop) socket_->SetCancelFd(stop->fd());
    const bool secured = tls && socket_->StartTls(*tls, false, connect_seconds * 1000);
    socket_->SetCancelFd(-1);
    if (!secured) {
      FailedHandshakes::Log(ip_, socket_->TlsFailure());
      socket_.reset();
      return false;
    }
    if (ConnTime >= kMaxResultReads) return false;
    const std::string result = connect_seconds_ > 0 ? MySocketUtil::RevData(socket_.get(), connect_seconds_)
                                                    : MySocketUtil::RevData(socket_.get());
    if (MySocketUtil::ReadMsgToMsgStr(result) == "OK") return true;
    socket_.reset();
    if (connect_seconds_ > 0) return false;  // a quick look tries once
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ++ConnTime;
    if (cancel_ || core::IsCurrentCancelled()) return false;
  }
}

bool TMyTcpConn::SendConnInfo() {
  TTcpConnInfo info;
  info.ConnEdiiton = ConnEdiiton;
  info.ConnType = ConnType;
  if (!MySocketUtil::SendData(socket_.get(), info.getMsg())) return false;
  std::string reply = MySocketUtil::ReadMsgToMsgStr(
      connect_seconds_ > 0 ? MySocketUtil::RevData(socket_.get(), connect_seconds_) : MySocketUtil::RevData(socket_.get()));
  if (reply == "OK") {
    ReportMatch(ip_);
    return true;
  }
  // No reply is a lost connection (or a listener too busy to keep it), not another edition.
  if (!reply.empty()) ReportMismatch(ip_, reply == "NewEditiion");
  return false;
}

bool TMyTcpConn::Conn() {
  try {
    return ConnAndReadResult() && SendConnInfo();
  } catch (...) {
    return false;
  }
}

namespace MyTcpUtil {

bool TestConnect(const std::string& ip, const std::string& port) {
  TMyTcpConn conn;
  conn.SetConnSocket(ip, port);
  conn.SetConnType(ConnType::kTestConn);
  return conn.Conn();
}

std::string ReadCloudName(const std::string& ip, const std::string& port) {
  TMyTcpConn conn;
  conn.SetConnSocket(ip, port);
  conn.SetConnType(ConnType::kReadCloudName);
  if (!conn.Conn()) return {};
  auto socket = conn.TakeSocket();
  return MySocketUtil::RevData(socket.get());
}

}  // namespace MyTcpUtil

// ---- accepting side ----

namespace AcceptDispatch {
void SetHandler(const std::string& conn_type, AcceptHandler handler) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_handlers[conn_type] = std::move(handler);
}
void ClearHandlers() {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_handlers.clear();
}
}  // namespace AcceptDispatch

bool TAcceptSocketHandle::Open() {
  auto tls = core::ComputerKey::OwnTls();
  if (!tls) return false;
  if (!socket_->StartTls(*tls, true, kConnInfoSeconds * 1000)) {
    FailedHandshakes::Log(socket_->RemoteIp(), socket_->TlsFailure());
    return false;
  }
  if (openings_) {
    place_ = TOpeningPlace::Take(openings_, socket_->PeerKey());
    if (!place_) return false;
    socket_->SetOpening(kOpeningLineSeconds, nullptr);
  }
  return MySocketUtil::SendJsonStr(socket_.get(), "ConnResult", "OK");
}

void TAcceptSocketHandle::Update() {
  try {
    if (!socket_->IsTls() && !Open()) return;
    std::string line = MySocketUtil::RevLine(socket_.get(), kConnInfoSeconds, kMaxConnInfoBytes);
    if (line.empty()) return;
    TTcpConnInfo info;
    info.SetMsg(line);
    std::string reply = info.ConnEdiiton == kConnEdition ? "OK" : info.ConnEdiiton > kConnEdition ? "Error" : "NewEditiion";
    MySocketUtil::SendJsonStr(socket_.get(), "ConnEdition", reply);
    const std::string ip = socket_->RemoteIp();
    if (reply != "OK") {
      ReportMismatch(ip, info.ConnEdiiton > kConnEdition);
      return;
    }
    ReportMatch(ip);
    DispatchConnType(info.ConnType);
  } catch (...) {
  }
}

void TAcceptSocketHandle::DispatchConnType(const std::string& conn_type) {
  AcceptHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_hooks_mu);
    auto it = g_handlers.find(conn_type);
    if (it != g_handlers.end()) handler = it->second;
  }
  // Back-connections wait in a pool for their first use, which may be long in coming.
  if (conn_type == ConnType::kBackup || conn_type == ConnType::kRestore) socket_->EndOpening();
  // A type without a handler in this program is closed (the socket goes with this handle).
  if (handler) handler(std::move(socket_));
}

class TListenThread : public core::TDebugThread {
 public:
  TListenThread(TMyListener* owner) : TDebugThread("TListenThread"), owner_(owner) {}
  ~TListenThread() override {
    Terminate();
    ListenSocket.Close();
    WaitFor();
  }
  bool Listen(int port) { return ListenSocket.Listen(core::Settings().bind_address, port); }

  platform::TcpListener ListenSocket;

 protected:
  void Execute() override {
    while (!Terminated()) {
      auto socket = ListenSocket.Accept(500);
      if (socket) {
        owner_->AddTcpAccept(std::move(socket));
      } else if (ListenSocket.LastAcceptFailed()) {
        // Out of descriptors or the like: the pending connection stays readable, so pause
        // rather than spin.
        SleepUnlessTerminated(100);
      }
    }
  }

 private:
  TMyListener* owner_;
};

class THandleListenThread : public core::TDebugThread {
 public:
  explicit THandleListenThread(TMyListener* owner) : TDebugThread("THandleListenThread"), owner_(owner) {}
  ~THandleListenThread() override { StopAndWait(); }

 protected:
  void Execute() override {
    TMyListener::TQueued next;
    while (owner_->getTcpAccept(this, &next)) {
      TAcceptSocketHandle(std::move(next.Socket)).Update();
      next = {};  // its key's place goes back once the handler has returned
    }
  }

 private:
  friend class TMyListener;
  TMyListener* owner_;
  std::string SourceIp;  // of the socket in hand; under the listener's DataLock
};

TMyListener::TMyListener(int opening_seconds) {
  // Made last: its thread calls back into the members above.
  stage_ = std::make_unique<TAcceptStage>(
      openings_,
      [this](std::unique_ptr<TcpSocket> socket, std::unique_ptr<TOpeningPlace> place) {
        AddOpened(std::move(socket), std::move(place));
      },
      [this] { DropExpired(); }, opening_seconds);
}

TMyListener::~TMyListener() {
  StopListen();
  StopRun();
}

bool TMyListener::StartListenLan(int port) {
  auto t = std::make_unique<TListenThread>(this);
  if (!t->Listen(port)) return false;
  t->Start();
  ListenLanThread = std::move(t);
  return true;
}

bool TMyListener::StartListenInternet(int port) {
  auto t = std::make_unique<TListenThread>(this);
  if (!t->Listen(port)) return false;
  t->Start();
  ListenInternetThread = std::move(t);
  return true;
}

void TMyListener::StopListen() {
  ListenLanThread.reset();
  ListenInternetThread.reset();
}

void TMyListener::StopRun() {
  IsRun = false;
  std::unique_ptr<TAcceptStage> stage;
  {
    std::lock_guard<std::mutex> lock(stage_mu_);
    stage.swap(stage_);
  }
  stage.reset();  // closes what is still opening; hands nothing on from here
  for (int i = 0; i < 600; ++i) {
    {
      std::lock_guard<std::mutex> lock(DataLock);
      if (HandleListenThreadList.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::list<std::unique_ptr<THandleListenThread>> done;
  std::deque<TQueued> queued;
  {
    std::lock_guard<std::mutex> lock(DataLock);
    done.swap(finished_);
    queued.swap(TcpAcceptList);
    queued_by_ip_.clear();
  }
  done.clear();  // joins
}

void TMyListener::AddTcpAccept(std::unique_ptr<TcpSocket> socket) {
  if (!IsRun || !socket) return;  // closed with the object
  const std::string ip = socket->RemoteIp();
  const bool waiting = SourcePenalties().IsWaiting(ip);
  std::lock_guard<std::mutex> lock(stage_mu_);
  if (!stage_) return;
  // An address whose contacts keep ending without a login opens one at a time, one a second:
  // its redials cost no handshakes that a newcomer's waits behind.
  if (waiting) {
    const auto now = std::chrono::steady_clock::now();
    if (waiting_let_in_.size() >= kMaxWaitingLetIn)
      std::erase_if(waiting_let_in_, [&](const auto& e) { return now - e.second >= kWaitingLetInEvery; });
    if (waiting_let_in_.size() >= kMaxWaitingLetIn && !waiting_let_in_.count(ip)) return;
    auto [last, fresh] = waiting_let_in_.try_emplace(ip, now);
    if (!fresh && (now - last->second < kWaitingLetInEvery || stage_->ReadCount(ip) > 0)) return;
    last->second = now;
  }
  stage_->Add(std::move(socket));
}

void TMyListener::AddOpened(std::unique_ptr<TcpSocket> socket, std::unique_ptr<TOpeningPlace> place) {
  if (!IsRun) return;  // closed with the object
  ReapFinished();
  TQueued entry;
  entry.Ip = socket->RemoteIp();
  entry.IsKnown = IsKnownKey(socket->PeerKey());
  // A stranger from such an address would be told busy by its handler: it takes no worker
  // and no place in the queue meanwhile.
  if (!entry.IsKnown && SourcePenalties().IsWaiting(entry.Ip)) return;
  entry.Since = std::chrono::steady_clock::now();
  entry.Socket = std::move(socket);
  entry.Place = std::move(place);
  std::lock_guard<std::mutex> lock(DataLock);
  const std::string& ip = entry.Ip;
  if (TcpAcceptList.size() >= kMaxQueued || queued_by_ip_[ip] >= kMaxQueuedPerSource) {
    if (queued_by_ip_[ip] == 0) queued_by_ip_.erase(ip);
    return;  // closed with the entry
  }
  ++queued_by_ip_[ip];
  // A source at its share waits for one of its own workers, which takes it next.
  auto working = working_by_ip_.find(ip);
  const bool at_share = working != working_by_ip_.end() && working->second >= kMaxWorkersPerSource;
  TcpAcceptList.push_back(std::move(entry));
  if (HandleListenThreadList.size() < kMaxWorkers && !at_share) {
    auto worker = std::make_unique<THandleListenThread>(this);
    THandleListenThread* raw = worker.get();
    HandleListenThreadList.push_back(std::move(worker));
    raw->Start();
  }
}

void TMyListener::DropExpired() {
  std::vector<TQueued> expired;  // closed after the lock
  const auto oldest = std::chrono::steady_clock::now() - std::chrono::seconds(kMaxQueuedSeconds);
  std::lock_guard<std::mutex> lock(DataLock);
  for (auto it = TcpAcceptList.begin(); it != TcpAcceptList.end();) {
    if (it->Since > oldest) {
      ++it;
      continue;
    }
    auto queued = queued_by_ip_.find(it->Ip);
    if (queued != queued_by_ip_.end() && --queued->second <= 0) queued_by_ip_.erase(queued);
    expired.push_back(std::move(*it));
    it = TcpAcceptList.erase(it);
  }
}

size_t TMyListener::ReadWorkerCount() {
  std::lock_guard<std::mutex> lock(DataLock);
  return HandleListenThreadList.size();
}

int TMyListener::ReadOpeningCount(const std::string& ip) {
  std::lock_guard<std::mutex> lock(DataLock);
  auto it = working_by_ip_.find(ip);
  return it == working_by_ip_.end() ? 0 : it->second;
}

int TMyListener::ReadQueuedCount(const std::string& ip) {
  std::lock_guard<std::mutex> lock(DataLock);
  auto it = queued_by_ip_.find(ip);
  return it == queued_by_ip_.end() ? 0 : it->second;
}

int TMyListener::ReadStageCount(const std::string& ip) {
  std::lock_guard<std::mutex> lock(stage_mu_);
  return stage_ ? stage_->ReadCount(ip) : 0;
}

bool TMyListener::getTcpAccept(THandleListenThread* worker, TQueued* out) {
  std::lock_guard<std::mutex> lock(DataLock);
  if (!worker->SourceIp.empty()) {
    auto done = working_by_ip_.find(worker->SourceIp);
    if (done != working_by_ip_.end() && --done->second <= 0) working_by_ip_.erase(done);
    worker->SourceIp.clear();
  }
  // The oldest connection of a known key, else the oldest of all, from a source below its
  // share of the workers. A source at its share has a worker that comes back here when it is
  // done, so nothing waits forever.
  auto below_share = [this](const TQueued& q) {
    auto working = working_by_ip_.find(q.Ip);
    return working == working_by_ip_.end() || working->second < kMaxWorkersPerSource;
  };
  auto it = TcpAcceptList.end();
  if (IsRun) {
    it = std::find_if(TcpAcceptList.begin(), TcpAcceptList.end(),
                      [&](const TQueued& q) { return q.IsKnown && below_share(q); });
    if (it == TcpAcceptList.end()) it = std::find_if(TcpAcceptList.begin(), TcpAcceptList.end(), below_share);
  }
  if (it != TcpAcceptList.end()) {
    *out = std::move(*it);
    TcpAcceptList.erase(it);
    auto queued = queued_by_ip_.find(out->Ip);
    if (queued != queued_by_ip_.end() && --queued->second <= 0) queued_by_ip_.erase(queued);
    ++working_by_ip_[out->Ip];
    worker->SourceIp = out->Ip;
    return true;
  }
  // The decision that nothing can be taken and leaving the worker list happen under one
  // lock, so a connection queued right now starts a new worker.
  for (auto wit = HandleListenThreadList.begin(); wit != HandleListenThreadList.end(); ++wit) {
    if (wit->get() == worker) {
      finished_.push_back(std::move(*wit));
      HandleListenThreadList.erase(wit);
      break;
    }
  }
  return false;
}

void TMyListener::ReapFinished() {
  std::list<std::unique_ptr<THandleListenThread>> done;
  {
    std::lock_guard<std::mutex> lock(DataLock);
    for (auto it = finished_.begin(); it != finished_.end();) {
      if ((*it)->Finished()) {
        done.push_back(std::move(*it));
        it = finished_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

}  // namespace stow::network
