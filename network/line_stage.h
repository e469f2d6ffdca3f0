#pragma once
// Accepted connections that wait for their peer's next lines without holding a thread: one
// thread polls them all, each against a deadline of its own, and hands a connection to its
// handler (on that thread) whenever a whole line of it is there. A slow or silent peer so
// costs a descriptor until its deadline, never a worker. The stage is bounded per address
// and per key, and in all.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network/socket_util.h"
#include "platform/wake_fd.h"

namespace stow::network {

class TLineStage {
 public:
  using Clock = std::chrono::steady_clock;

  struct TLimits {
    size_t All = 128;     // connections waiting at once
    int PerAddress = 16;  // of one address, unless their key is known
    int PerKey = 8;       // of one key
  };

  // Called on the stage's thread once a whole line is buffered on |socket|: TakeLine gives it
  // at once, and more may follow. The handler takes the socket (moves it out) once its wait
  // is over, or leaves it to wait for its next line; false has the connection closed. It may
  // send short lines (a fresh connection's send buffer takes them at once), never wait.
  using LineHandler = std::function<bool(std::unique_ptr<TcpSocket>& socket)>;

  // |name| names the stage's thread; |on_tick| (may be empty) runs on it about twice a second.
  TLineStage(const std::string& name, TLimits limits, std::function<void()> on_tick = {});
  // Stops; the connections still waiting are closed.
  ~TLineStage();
  TLineStage(const TLineStage&) = delete;
  TLineStage& operator=(const TLineStage&) = delete;

  // Called on the stage's thread when the stage itself ends a waiting connection (|why|: its
  // deadline passed, it made room for a newcomer, or its line was too long), just before it
  // is closed; not when its peer closed it or its handler let it go.
  using DropHandler = std::function<void(TcpSocket& socket, const char* why)>;

  // Takes |socket| to wait for its lines until |deadline|, when it is closed. |is_known|: its
  // key is one this computer knows (no address's share holds it back). |on_admitted| (may be
  // empty) runs on the calling thread once the place is taken, before any line is looked at:
  // what it sends goes out ahead of anything a handler sends. False, with |socket| left to the
  // caller, when its key or its address holds its share already, or when the stage is full
  // and the address holding the most is the caller's own (else that address's oldest
  // connection makes room). |on_dropped| (may be empty) as DropHandler says.
  bool Add(std::unique_ptr<TcpSocket>& socket, Clock::time_point deadline, bool is_known, LineHandler on_line,
           const std::function<void(TcpSocket&)>& on_admitted = {}, DropHandler on_dropped = {});

  // The whole line buffered on |socket| (for a handler); empty when none.
  static std::string TakeLine(TcpSocket& socket);

  // What waits: of address |ip| (unknown keys), and in all.
  int ReadCount(const std::string& ip);
  size_t ReadSize();

  // A line of a waiting connection is at most this long.
  static constexpr size_t kMaxLineBytes = 32u << 10;

 private:
  class Thread;
  struct TConn;
  void Run(const std::function<bool()>& terminated);
  void TakeArrivals();
  // Hands |conn| each whole line buffered; false once it is to leave the stage, with |*why|
  // set where the stage ends it itself.
  bool Serve(TConn& conn, const char** why);
  // Takes |index| out of the stage (closing its connection unless a handler took it); with
  // |why|, the stage ends it (its DropHandler hears of it).
  void Remove(size_t index, const char* why = nullptr);
  void Forget(const TConn& conn);  // mu_ held

  const TLimits limits_;
  std::function<void()> on_tick_;
  std::vector<TConn> conns_;  // the stage's thread's own
  std::mutex mu_;
  std::vector<TConn> arrivals_;                  // under mu_
  std::vector<std::string> evictions_;           // under mu_: addresses that give up their oldest
  size_t count_ = 0;                             // under mu_: the stage's and the arrivals'
  std::map<std::string, int> count_by_ip_;       // under mu_: unknown keys' only
  std::map<std::string, int> count_by_key_;      // under mu_
  platform::WakeFd wake_;
  std::unique_ptr<Thread> thread_;
};

}  // namespace stow::network
