#pragma once
// The network bring-up cycle. One master thread brings this computer's network up and does
// so again on every restart request: reset the peer state, settle addresses and ports, start
// the listeners, run the search of the network mode, wait for contacts, elect a master, link
// to it, then sleep until the next restart.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/cancel_signal.h"
#include "network/port_mapping.h"
#include "network/search_server_run.h"

namespace stow::network {

class TMyTcpConn;

inline constexpr int kPingWaitSeconds = 5;
inline constexpr int kServerWaitSeconds = 20;
// How long after the last contact of a wait that ran past its limit it still waits.
inline constexpr int kContactFollowSeconds = 2;
// Start ports used only when the stored port is not a port number.
inline constexpr int kLanPortFallback = 9393;
inline constexpr int kInternetPortFallback = 16954;
inline constexpr int kUpnpPortFallback = 26954;
inline constexpr int kPortSearchCount = 10001;    // the start port and the 10000 after it
inline constexpr int kPortMappingTries = 101;     // the start port and the 100 after it
inline constexpr int kInternetIpTries = 5;        // gateway and address echo each
inline constexpr int kAddressEchoTimeoutMs = 5000;
inline constexpr int kSearchMasterJobSeconds = 600;

// The server program's steps of the cycle. An empty member keeps the client's step.
struct TMasterCycleVariant {
  int ServerWaitSeconds = kServerWaitSeconds;  // the wait after the election
  int LanPortFallback = kLanPortFallback;      // LAN port search start when the stored one is no port
  // After the peers' reset (client: the backup button is hidden).
  std::function<void()> AfterReset;
  // Once the addresses are settled and their mapping is renewed by its job.
  std::function<void(const std::string& LanIp, const std::string& LanPort, const std::string& InternetIp,
                     const std::string& InternetPort)>
      ShowAddresses;
  // After the mode's search (client: a "MobileSearch" broadcast pass).
  std::function<void()> AfterSearch;
  // Runs AnnounceDelayMs after this computer became master, on a thread that the cycle's
  // stop step ends (a stop within the delay skips it).
  std::function<void()> Announce;
  int AnnounceDelayMs = 500;
  // Whether the proofs take the salt of the cycle's mode (the client); else they keep the
  // cloud's (core::SetProofSalt).
  bool ProofSaltFollowsMode = true;
};
// The server program installs its own before the cycle starts; {} restores the client's.
void SetMasterCycleVariant(TMasterCycleVariant variant);
TMasterCycleVariant GetMasterCycleVariant();

// Picks the runner of the current network mode (TMyNetworkConnInfo::SelectType): the
// factory registered for it with SetSearchServerRunFactory, else the LAN runner.
class TSearchServerRunCreate {
 public:
  std::unique_ptr<TSearchServerRun> get();
};

// Settles this computer's LAN address, LAN port, Internet address, Internet port and port
// mapping, in that order, storing what changed. Short-lived; PcInfo must exist.
class TConfirmNetworkInfoHandle {
 public:
  // |PortMapping|: the cycle's mapper, not owned, may be null. |is_run|: the cycle's run
  // check; a false answer ends the address echo early (empty: always running).
  explicit TConfirmNetworkInfoHandle(TPortMapping* PortMapping, std::function<bool()> is_run = {});
  void Upate();

 private:
  void ConfirmLanIp();
  void ConfirmLanPort();
  void ConfirmInternetIp();
  void ConfirmInternetPort();
  void ConfirmPortMapping();
  bool IsRun() const { return !is_run_ || is_run_(); }

  TPortMapping* PortMapping;
  std::function<bool()> is_run_;
};

// Opens the link to the elected master: a "Server" connection handed to the relay client.
class TConnServerHandle {
 public:
  TConnServerHandle(std::string ServerIp, std::string ServerPort);
  // True when the relay client kept the connection (linked); else the reason goes to |why|
  // when given.
  bool Update(std::string* why = nullptr);
  // Ends a connect in progress (any thread).
  void Cancel();

 private:
  std::string ServerIp, ServerPort;
  std::atomic<bool> cancel_{false};
  std::mutex conn_mu_;
  TMyTcpConn* conn_ = nullptr;  // the attempt in progress, for Cancel
};

class TMasterThread;

// Owns the master thread. Created with the network objects at start-up; StartRun once the
// saved state has been reloaded; StopRun at shut-down before the relay objects stop. The
// relay objects, contact pools, listener and models it uses must outlive StopRun.
class TMySearchMasterHandler {
 public:
  TMySearchMasterHandler();
  ~TMySearchMasterHandler();
  TMySearchMasterHandler(const TMySearchMasterHandler&) = delete;
  TMySearchMasterHandler& operator=(const TMySearchMasterHandler&) = delete;

  // Starts the first cycle.
  void StartRun();
  // Running and no restart requested since the current cycle began. Every wait and step
  // of a cycle ends early once this turns false.
  bool getIsRun() const { return IsRun && IsConnecting; }
  // False from shut-down on.
  bool getIsAlive() const { return IsRun; }
  // Ends the current cycle (its remaining waits and steps end at once) and starts a new one.
  // Any thread; never blocks on the master thread. A request made while a cycle still runs
  // is never lost: that cycle's sleep returns at once.
  void RestartNetwork();
  // Shut-down: the cycle runs its stop step once more and the thread ends; returns when
  // it has ended.
  void StopRun();

  // Cycles begun so far (diagnostics and tests).
  uint64_t getCycleCount() const { return cycle_count_; }

  // Diagnostics and tests: called on the master thread at each step with the step's name
  // and a value: "Run" (cycle number), "PingWait"/"ServerWait" (seconds to wait),
  // "PingWaitEnd"/"ServerWaitEnd" (whole seconds counted), "BeServer" (1: became master),
  // "ConnServer" (1: sleep follows), "Sleep", "Wake", "Stop", "Stopped". Set before StartRun.
  using TStepHook = std::function<void(const std::string& step, int value)>;
  void SetStepHook(TStepHook hook) { step_hook_ = std::move(hook); }

  // The actions of the timer jobs "PortMapping" and "RestartNetwork".
  void PortMappingJob();
  void RestartNetworkJob();

 private:
  friend class TMasterThread;

  // Master-thread side.
  void BeginCycle();          // IsConnecting := true, remembering the restart generation
  bool SleepFor(int ms);      // false when the cycle should end
  void SleepUntilRestart();
  void SetConnecting(TConnServerHandle* handle);
  void Step(const char* step, int value = 0) {
    if (step_hook_) step_hook_(step, value);
  }

  std::atomic<bool> IsRun{true};
  std::atomic<bool> IsConnecting{false};
  std::atomic<uint64_t> cycle_count_{0};

  mutable std::mutex mu_;  // guards the generations and connecting_; never held across I/O
  std::condition_variable cv_;
  uint64_t generation_ = 0;        // bumped by each restart request
  uint64_t cycle_generation_ = 0;  // the generation the current cycle began with
  bool stopping_ = false;
  TConnServerHandle* connecting_ = nullptr;  // the link attempt in progress
  // Watched by every wait of the master thread: raised by a restart request and by StopRun,
  // lowered when the next cycle begins.
  core::TCancelSignal cycle_stop_;

  std::mutex mapping_mu_;  // the cycle's mapper against the "PortMapping" job
  std::unique_ptr<TPortMapping> PortMapping;

  std::unique_ptr<TMasterThread> MasterThread;
  TStepHook step_hook_;
};

extern TMySearchMasterHandler* MySearchMasterHandler;

// Whether a local destination holds a backup item (the backup layer answers; filled at
// start-up, empty: none). Decides the "no other computer" panel and the restart job.
void SetLocalBackupExistHook(std::function<bool()> hook);

}  // namespace stow::network
