/*
 * Takes accepted connections through TLS and their first line on one polling thread, then passes
 * them to a callback. Add queues a socket under mu_ and signals wake_; Run moves the queue into
 * conns_, which its thread alone touches, drops what is past its deadline, ticks and polls.
 * Advance leads a ready connection from StepTls through AfterTls to CheckLine, and whenever it
 * returns false the caller must Remove the entry. count_by_ip_ covers a connection from Add until
 * Remove, so queued ones weigh on their address too.
 */
#include "network/accept_stage.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

#include "core/computer_key.h"
#include "core/debug_thread.h"
#include "network/handshake_log.h"
#include "platform/tls.h"

namespace stow::network {

using Clock = std::chrono::steady_clock;

namespace {
// How often the stage looks at its deadlines and calls its tick while nothing happens.
constexpr int kIdlePollMs = 500;
}  // namespace

struct TAcceptStage::TConn {
  std::unique_ptr<TcpSocket> Socket;
  std::string Ip;
  Clock::time_point Since, Deadline;
  bool IsTlsDone = false;
  short Events = POLLIN;
  std::unique_ptr<TOpeningPlace> Place;
};

class TAcceptStage::Thread : public core::TDebugThread {
 public:
  explicit Thread(TAcceptStage* owner) : TDebugThread("TAcceptStage"), owner_(owner) {}
  // The flag is raised before the wake-up, so that the loop sees it when poll returns. The join
  // must end before the owner's members go, since Run uses them.
  ~Thread() override {
    Terminate();
    owner_->wake_.Signal();
    WaitFor();
  }

 protected:
  void Execute() override { owner_->Run([this] { return Terminated(); }); }

 private:
  TAcceptStage* owner_;
};

bool TOpeningCounts::Take(const std::string& key) {
  // An empty key is let through uncounted; Give later finds no entry for it.
  if (key.empty()) return true;
  std::lock_guard<std::mutex> lock(mu_);
  int& held = held_[key];
  if (held >= kMaxPerSource) return false;
  ++held;
  return true;
}

void TOpeningCounts::Give(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = held_.find(key);
  if (it != held_.end() && --it->second <= 0) held_.erase(it);
}

// The object is made only after the count was taken, so the Give in its destructor always has a
// Take to match.
std::unique_ptr<TOpeningPlace> TOpeningPlace::Take(std::shared_ptr<TOpeningCounts> counts, const std::string& key) {
  if (!counts || !counts->Take(key)) return nullptr;
  return std::unique_ptr<TOpeningPlace>(new TOpeningPlace(std::move(counts), key));
}

TAcceptStage::TAcceptStage(std::shared_ptr<TOpeningCounts> openings, OpenedHandler on_opened,
                           std::function<void()> on_tick, int step_seconds)
    : openings_(std::move(openings)),
      on_opened_(std::move(on_opened)),
      on_tick_(std::move(on_tick)),
      step_(step_seconds) {
  // Started last, because Run uses the other members at once.
  thread_ = std::make_unique<Thread>(this);
  thread_->Start();
}

TAcceptStage::~TAcceptStage() { thread_.reset(); }

void TAcceptStage::Add(std::unique_ptr<TcpSocket> socket) {
  if (!socket) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    int& held = count_by_ip_[socket->RemoteIp()];
    // Past its share, or with the stage's thread far behind: closed with the object.
    if (held >= kMaxPerSource || arrivals_.size() >= kMaxConnections) {
      // The count is 0 here only when the lookup above has just made the entry and the queue is
      // full; it would otherwise stay behind empty.
      if (held == 0) count_by_ip_.erase(socket->RemoteIp());
      return;
    }
    ++held;
    arrivals_.push_back(std::move(socket));
  }
  wake_.Signal();
}

int TAcceptStage::ReadCount(const std::string& ip) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = count_by_ip_.find(ip);
  return it == count_by_ip_.end() ? 0 : it->second;
}

void TAcceptStage::TakeArrivals() {
  std::vector<std::unique_ptr<TcpSocket>> arrived;
  {
    // Only the swap runs under the lock, so that handshake work never holds up Add.
    std::lock_guard<std::mutex> lock(mu_);
    arrived.swap(arrivals_);
  }
  if (arrived.empty()) return;
  auto tls = core::ComputerKey::OwnTls();
  for (auto& socket : arrived) {
    TConn conn;
    conn.Ip = socket->RemoteIp();
    conn.Socket = std::move(socket);
    conn.Since = Clock::now();
    conn.Deadline = conn.Since + step_;
    if (conns_.size() >= kMaxConnections) {
      // Full: the address that holds the most gives up its oldest, unless the newcomer's
      // own address is that one.
      std::map<std::string, int> held;
      for (const TConn& c : conns_) ++held[c.Ip];
      auto most = std::max_element(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
      // With 5 as the highest count, a newcomer whose address holds 4 is dropped (5 <= 4 + 1),
      // while one whose address holds 3 displaces a connection. Evicting thus never just passes
      // the lead to the newcomer's address.
      if (most->second <= held[conn.Ip] + 1) {
        // Put in only so that Remove gives back the count that Add took for it.
        conns_.push_back(std::move(conn));
        Remove(conns_.size() - 1);
        continue;
      }
      size_t oldest = conns_.size();
      for (size_t i = 0; i < conns_.size(); ++i)
        if (conns_[i].Ip == most->first && (oldest == conns_.size() || conns_[i].Since < conns_[oldest].Since)) oldest = i;
      Remove(oldest);
    }
    conns_.push_back(std::move(conn));
    TConn& added = conns_.back();
    if (!tls || !added.Socket->BeginTls(*tls, true) || !Advance(added)) Remove(conns_.size() - 1);
  }
}

bool TAcceptStage::Advance(TConn& conn) {
  if (conn.IsTlsDone) return CheckLine(conn);
  switch (conn.Socket->StepTls()) {
    case TcpSocket::TlsStep::kWantRead:
      conn.Events = POLLIN;
      return true;
    case TcpSocket::TlsStep::kWantWrite:
      conn.Events = POLLOUT;
      return true;
    case TcpSocket::TlsStep::kDone:
      return AfterTls(conn);
    case TcpSocket::TlsStep::kFailed:
      break;
  }
  FailedHandshakes::Log(conn.Ip, conn.Socket->TlsFailure());
  return false;
}

bool TAcceptStage::AfterTls(TConn& conn) {
  conn.IsTlsDone = true;
  // A key at its share: closed without a word, so that its caller tries again shortly.
  conn.Place = TOpeningPlace::Take(openings_, conn.Socket->PeerKey());
  if (!conn.Place) return false;
  conn.Socket->SetOpening(kOpeningLineSeconds, nullptr);
  // The send buffer of a connection this fresh takes one short line at once: it never
  // holds the stage.
  if (!MySocketUtil::SendJsonStr(conn.Socket.get(), "ConnResult", "OK")) return false;
  conn.Deadline = Clock::now() + step_;
  conn.Events = POLLIN;
  // The line may have arrived with the last handshake bytes and already lie in the TLS buffer,
  // where poll on the descriptor would not report it.
  return CheckLine(conn);
}

bool TAcceptStage::CheckLine(TConn& conn) {
  switch (conn.Socket->PollLine(kMaxConnInfoBytes)) {
    case TcpSocket::LineStatus::kTimeout:
      return true;
    case TcpSocket::LineStatus::kOk:
      // Ip stays behind, as Remove needs it to lower the address's count. The false that follows
      // means handed on here, not failed.
      on_opened_(std::move(conn.Socket), std::move(conn.Place));
      return false;
    case TcpSocket::LineStatus::kTooLong:
      FailedHandshakes::Log(conn.Ip, "connection line too long");
      return false;
    case TcpSocket::LineStatus::kClosed:
      FailedHandshakes::Log(conn.Ip, "closed before the connection line");
      return false;
  }
  return false;
}

// Changes the order of conns_ and leaves references to the removed and the last entry stale, so
// callers must not use a TConn& afterwards.
void TAcceptStage::Remove(size_t index) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = count_by_ip_.find(conns_[index].Ip);
    if (it != count_by_ip_.end() && --it->second <= 0) count_by_ip_.erase(it);
  }
  if (index + 1 != conns_.size()) std::swap(conns_[index], conns_.back());
  conns_.pop_back();
}

void TAcceptStage::Run(const std::function<bool()>& terminated) {
  std::vector<pollfd> fds;
  auto last_tick = Clock::now();
  while (!terminated()) {
    TakeArrivals();
    auto now = Clock::now();
    // From the back, so that a removal (the last moved into its place) skips nothing.
    for (size_t i = conns_.size(); i-- > 0;) {
      TConn& conn = conns_[i];
      if (now < conn.Deadline) continue;
      if (conn.IsTlsDone) {
        FailedHandshakes::Log(conn.Ip, "no connection line in time");
      } else {
        conn.Socket->AbandonTls();
        FailedHandshakes::Log(conn.Ip, conn.Socket->TlsFailure());
      }
      Remove(i);
    }
    // Measured by the clock, not by turns of the loop, so busy connections do not make the tick
    // come more often.
    if (now - last_tick >= std::chrono::milliseconds(kIdlePollMs)) {
      last_tick = now;
      if (on_tick_) on_tick_();
    }
    int timeout_ms = kIdlePollMs;
    // Slot 0 is the wake descriptor, so connection i sits at fds[i + 1].
    fds.assign(1, pollfd{wake_.fd(), POLLIN, 0});
    for (const TConn& conn : conns_) {
      fds.push_back({conn.Socket->fd(), conn.Events, 0});
      // The cast rounds down: 0.4 ms left would give 0 and make the loop spin until the deadline,
      // while the added 1 lets poll sleep past it. The clamp keeps the shortest wait of all
      // connections, within 0 to kIdlePollMs.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(conn.Deadline - now).count() + 1;
      timeout_ms = static_cast<int>(std::clamp<long>(left, 0, timeout_ms));
    }
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0) continue;  // EINTR
    if (fds[0].revents) wake_.Clear();
    // Going down keeps fds and conns_ in step: a removal only moves an entry that was already
    // handled into slot i, and the indexes below stay as they were when fds was filled.
    for (size_t i = conns_.size(); i-- > 0;)
      if (fds[i + 1].revents && !Advance(conns_[i])) Remove(i);
  }
  conns_.clear();
  std::lock_guard<std::mutex> lock(mu_);
  arrivals_.clear();
  count_by_ip_.clear();
}

}  // namespace stow::network
