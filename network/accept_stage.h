#pragma once
// The opening of accepted connections before any worker holds them: the TLS handshake, the
// "ConnResult" line and the wait for the connecting side's first line run for all of them on
// one thread that polls, each connection against its own deadline. Connections that stay
// silent, or stop halfway through the handshake, so cost a descriptor for a few seconds and
// never a worker. Failed openings go to the daily log (FailedHandshakes).
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network/socket_util.h"
#include "platform/wake_fd.h"

namespace stow::network {

// Each of the first lines of an accepted connection's dialogue, until it is proven, waits at
// most this long.
inline constexpr int kOpeningLineSeconds = 20;
// "TcpConnect" is a short line: a longer first line is no connecting program's.
inline constexpr size_t kMaxConnInfoBytes = 4096;

// The accepted connections that each key has open, from the TLS handshake until the handler
// of its type returned (the listener bounds each address itself). Any thread.
class TOpeningCounts {
 public:
  // Takes a place for |key|; false when it holds kMaxPerSource already.
  bool Take(const std::string& key);
  void Give(const std::string& key);

  static constexpr int kMaxPerSource = 3;

 private:
  std::mutex mu_;
  std::map<std::string, int> held_;
};

// A key's place in TOpeningCounts, given back when destroyed.
class TOpeningPlace {
 public:
  // Null when |key| holds every place it may.
  static std::unique_ptr<TOpeningPlace> Take(std::shared_ptr<TOpeningCounts> counts, const std::string& key);
  ~TOpeningPlace() { counts_->Give(key_); }
  TOpeningPlace(const TOpeningPlace&) = delete;
  TOpeningPlace& operator=(const TOpeningPlace&) = delete;

 private:
  TOpeningPlace(std::shared_ptr<TOpeningCounts> counts, std::string key)
      : counts_(std::move(counts)), key_(std::move(key)) {}
  std::shared_ptr<TOpeningCounts> counts_;
  std::string key_;
};


class TAcceptStage {
 public:
  // Gets each connection whose opening is done: TLS up, "ConnResult" sent, its first line
  // buffered, and its key's place taken. Called on the stage's thread.
  using OpenedHandler = std::function<void(std::unique_ptr<TcpSocket>, std::unique_ptr<TOpeningPlace>)>;

  // |on_tick| is called on the stage's thread at least once a second. The TLS handshake, and
  // then the first line, each get |step_seconds|.
  TAcceptStage(std::shared_ptr<TOpeningCounts> openings, OpenedHandler on_opened, std::function<void()> on_tick,
               int step_seconds);
  // Stops; the connections still in the stage are closed.
  ~TAcceptStage();
  TAcceptStage(const TAcceptStage&) = delete;
  TAcceptStage& operator=(const TAcceptStage&) = delete;

  // Takes an accepted connection. One address holds at most kMaxPerSource places (more are
  // closed at once); when all kMaxConnections are taken, the newcomer takes the place of the
  // oldest connection of the address that holds the most. Any thread.
  void Add(std::unique_ptr<TcpSocket> socket);

  // For tests: the connections of address |ip| in the stage.
  int ReadCount(const std::string& ip);

  static constexpr size_t kMaxConnections = 512;
  static constexpr int kMaxPerSource = 16;

 private:
  class Thread;
  struct TConn;
  void Run(const std::function<bool()>& terminated);
  // Moves what Add took into the stage, making room as Add says.
  void TakeArrivals();
  // One step of |conn| after its descriptor was ready; false when it left the stage.
  bool Advance(TConn& conn);
  bool AfterTls(TConn& conn);
  bool CheckLine(TConn& conn);
  void Remove(size_t index);

  std::shared_ptr<TOpeningCounts> openings_;
  OpenedHandler on_opened_;
  std::function<void()> on_tick_;
  const std::chrono::seconds step_;
  std::vector<TConn> conns_;  // the stage's thread's own
  std::mutex mu_;
  std::vector<std::unique_ptr<TcpSocket>> arrivals_;  // under mu_
  std::map<std::string, int> count_by_ip_;            // under mu_: the stage's and the arrivals'
  platform::WakeFd wake_;                             // signalled by Add
  std::unique_ptr<Thread> thread_;
};

}  // namespace stow::network
