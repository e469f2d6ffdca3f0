/*
 * Holds waiting connections on one polling thread and calls a handler for each complete line. Add,
 * on the caller's thread, checks the limits and counts the connection, then queues it; the stage's
 * thread moves it into conns_, which that thread alone touches, so only the queues and counts need
 * mu_. Run repeats one cycle: take arrivals, carry out evictions, expire deadlines, tick, poll,
 * serve. Whatever ends a connection passes through Remove, except arrivals still queued at
 * shutdown. Callbacks run without mu_ held.
 */
#include "network/line_stage.h"

#include <poll.h>

#include <algorithm>

#include "core/debug_thread.h"

namespace stow::network {

namespace {
// How often the stage calls its tick and looks at its deadlines while nothing happens.
constexpr int kIdlePollMs = 500;

int& CountIn(std::map<std::string, int>& counts, const std::string& name) { return counts[name]; }

// Erasing at zero keeps the map from growing with every address ever seen, and leaves max_element
// in Add only names that still hold something.
void Drop(std::map<std::string, int>& counts, const std::string& name) {
  auto it = counts.find(name);
  if (it != counts.end() && --it->second <= 0) counts.erase(it);
}

int CountOf(const std::map<std::string, int>& counts, const std::string& name) {
  auto it = counts.find(name);
  return it == counts.end() ? 0 : it->second;
}
}  // namespace

struct TLineStage::TConn {
  std::unique_ptr<TcpSocket> Socket;
  // Copied out of the socket because Forget still needs them after a handler has moved the socket
  // away.
  std::string Ip, Key;
  bool IsKnown = false;
  Clock::time_point Since, Deadline;
  LineHandler OnLine;
  DropHandler OnDropped;
};

class TLineStage::Thread : public core::TDebugThread {
 public:
  Thread(const std::string& name, TLineStage* owner) : TDebugThread(name), owner_(owner) {}
  // The flag must be set before the signal: a thread woken first could clear the wake, find itself
  // not terminated and sleep through another poll.
  ~Thread() override {
    Terminate();
    owner_->wake_.Signal();
    WaitFor();
  }

 protected:
  void Execute() override { owner_->Run([this] { return Terminated(); }); }

 private:
  TLineStage* owner_;
};

TLineStage::TLineStage(const std::string& name, TLimits limits, std::function<void()> on_tick)
    : limits_(limits), on_tick_(std::move(on_tick)) {
  thread_ = std::make_unique<Thread>(name, this);
  thread_->Start();
}

TLineStage::~TLineStage() { thread_.reset(); }

bool TLineStage::Add(std::unique_ptr<TcpSocket>& socket, Clock::time_point deadline, bool is_known, LineHandler on_line,
                     const std::function<void(TcpSocket&)>& on_admitted, DropHandler on_dropped) {
  if (!socket || !on_line) return false;
  TConn conn;
  conn.Ip = socket->RemoteIp();
  conn.Key = socket->PeerKey();
  conn.IsKnown = is_known;
  conn.Since = Clock::now();
  conn.Deadline = deadline;
  conn.OnLine = std::move(on_line);
  conn.OnDropped = std::move(on_dropped);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!conn.Key.empty() && CountOf(count_by_key_, conn.Key) >= limits_.PerKey) return false;
    if (!is_known && CountOf(count_by_ip_, conn.Ip) >= limits_.PerAddress) return false;
    if (count_ >= limits_.All) {
      // Full: the address whose strangers hold the most gives up its oldest, unless the
      // newcomer is one of them (or of an address that holds nearly as many).
      auto most = std::max_element(count_by_ip_.begin(), count_by_ip_.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
      const int own = is_known ? -1 : CountOf(count_by_ip_, conn.Ip);
      // A newcomer whose address holds 3 is refused while the largest holds 4 (4 <= 3 + 1), but
      // admitted when it holds 5. A known key counts as -1, so one stranger anywhere is enough to
      // make room.
      if (most == count_by_ip_.end() || most->second <= own + 1) return false;
      evictions_.push_back(most->first);
    }
    // Counted in the same locked step as the checks, so parallel calls cannot both take the last
    // place. The evicted connection stays counted until Remove, so count_ can pass the limit for a
    // moment.
    ++count_;
    if (!conn.Key.empty()) ++CountIn(count_by_key_, conn.Key);
    if (!is_known) ++CountIn(count_by_ip_, conn.Ip);
  }
  // The connection is not queued yet, so the stage's thread cannot read from or close the socket
  // during this call.
  if (on_admitted) on_admitted(*socket);
  conn.Socket = std::move(socket);
  {
    std::lock_guard<std::mutex> lock(mu_);
    arrivals_.push_back(std::move(conn));
  }
  wake_.Signal();
  return true;
}

std::string TLineStage::TakeLine(TcpSocket& socket) {
  std::string line;
  // The current time as deadline leaves no time to wait for more input. An empty line and a failed
  // read look the same to the handler.
  if (socket.ReadLine(&line, kMaxLineBytes, Clock::now()) != TcpSocket::LineStatus::kOk) return {};
  return line;
}

int TLineStage::ReadCount(const std::string& ip) {
  std::lock_guard<std::mutex> lock(mu_);
  return CountOf(count_by_ip_, ip);
}

size_t TLineStage::ReadSize() {
  std::lock_guard<std::mutex> lock(mu_);
  return count_;
}

void TLineStage::Forget(const TConn& conn) {
  if (count_ > 0) --count_;
  if (!conn.Key.empty()) Drop(count_by_key_, conn.Key);
  if (!conn.IsKnown) Drop(count_by_ip_, conn.Ip);
}

// Releases the counts first, then reports, closes and fills the gap with the last element, so the
// index of that last element changes. A null why skips the report.
void TLineStage::Remove(size_t index, const char* why) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    Forget(conns_[index]);
  }
  TConn& conn = conns_[index];
  if (why && conn.Socket && conn.OnDropped) {
    try {
      conn.OnDropped(*conn.Socket, why);
    } catch (...) {
      // Only a report: the connection goes all the same.
    }
  }
  if (conn.Socket) conn.Socket->Close();
  if (index + 1 != conns_.size()) std::swap(conns_[index], conns_.back());
  conns_.pop_back();
}

void TLineStage::TakeArrivals() {
  std::vector<TConn> arrived;
  std::vector<std::string> evictions;
  {
    std::lock_guard<std::mutex> lock(mu_);
    arrived.swap(arrivals_);
    evictions.swap(evictions_);
  }
  for (TConn& conn : arrived) {
    conns_.push_back(std::move(conn));
    // What came with the connection may be there already: the descriptor would not tell.
    const char* why = nullptr;
    if (!Serve(conns_.back(), &why)) Remove(conns_.size() - 1, why);
  }
  // After the arrivals: the one that makes room may have come in the same batch.
  for (const std::string& ip : evictions) {
    // The size stands for "none found": the address's strangers may all have left since the
    // eviction was queued.
    size_t oldest = conns_.size();
    for (size_t i = 0; i < conns_.size(); ++i)
      if (!conns_[i].IsKnown && conns_[i].Ip == ip && (oldest == conns_.size() || conns_[i].Since < conns_[oldest].Since))
        oldest = i;
    if (oldest != conns_.size()) Remove(oldest, "dropped to make room");
  }
}

// Loops until no whole line is left, since poll does not report bytes already buffered: three
// lines arriving together mean three handler calls, then kTimeout keeps the connection. A handler
// may call Add here, as that only fills arrivals_ and leaves conn in place.
bool TLineStage::Serve(TConn& conn, const char** why) {
  for (;;) {
    switch (conn.Socket->PollLine(kMaxLineBytes)) {
      case TcpSocket::LineStatus::kTimeout:
        return true;
      case TcpSocket::LineStatus::kTooLong:
        *why = "line too long";
        return false;
      case TcpSocket::LineStatus::kClosed:
        return false;
      case TcpSocket::LineStatus::kOk:
        break;
    }
    bool keep = false;
    try {
      keep = conn.OnLine(conn.Socket);
    } catch (...) {
      keep = false;
    }
    if (!keep || !conn.Socket || !conn.Socket->IsOpen()) return false;
  }
}

void TLineStage::Run(const std::function<bool()>& terminated) {
  std::vector<pollfd> fds;
  auto last_tick = Clock::now();
  while (!terminated()) {
    TakeArrivals();
    auto now = Clock::now();
    // From the back, so that a removal (the last moved into its place) skips nothing.
    for (size_t i = conns_.size(); i-- > 0;)
      if (now >= conns_[i].Deadline) Remove(i, "timed out");
    if (now - last_tick >= std::chrono::milliseconds(kIdlePollMs)) {
      last_tick = now;
      if (on_tick_) on_tick_();
    }
    int timeout_ms = kIdlePollMs;
    fds.assign(1, pollfd{wake_.fd(), POLLIN, 0});
    for (const TConn& conn : conns_) {
      fds.push_back({conn.Socket->fd(), POLLIN, 0});
      // The cast drops fractions, so 0.4 ms left would become 0 and poll would spin; adding 1
      // wakes just after the deadline instead. The clamp keeps the smallest wait so far, at most
      // 500 ms.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(conn.Deadline - now).count() + 1;
      timeout_ms = static_cast<int>(std::clamp<long>(left, 0, timeout_ms));
    }
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0) continue;  // EINTR
    // Cleared before the next TakeArrivals, so a signal that comes later still wakes the following
    // poll.
    if (fds[0].revents) wake_.Clear();
    // Entry i pairs with fds[i + 1]. Going backwards keeps that true for the indexes still to
    // come, because Remove only moves an element already visited.
    for (size_t i = conns_.size(); i-- > 0;) {
      const char* why = nullptr;
      if (fds[i + 1].revents && !Serve(conns_[i], &why)) Remove(i, why);
    }
  }
  while (!conns_.empty()) Remove(conns_.size() - 1);
  // Connections queued after the last TakeArrivals never reached conns_; they are uncounted here
  // and destroyed once the lock is released, without a call to OnDropped.
  std::vector<TConn> arrived;
  {
    std::lock_guard<std::mutex> lock(mu_);
    arrived.swap(arrivals_);
    for (const TConn& conn : arrived) Forget(conn);
  }
}

}  // namespace stow::network
