#pragma once
// The connect-to-computer mode ("ConnPc"): this computer joins the network of one computer
// whose address the user gave. The runner contacts it, proves both share the security id,
// logs in to the account, and then either links to it through the relay (when it is the
// master) or tells it where this computer is, so that its master contacts this computer.
// An address that cannot be resolved starts a countdown that restarts the network.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/debug_thread.h"
#include "network/search_server_run.h"
#include "network/socket_util.h"

namespace stow::network {

inline constexpr int kConnAgainSeconds = 300;    // the countdown after an address error
inline constexpr int kTargetBusySeconds = 5;     // pause before asking a busy target again
// A target that closes before naming itself (still starting, or just restarted) is asked
// again this many times, kTargetClosedSeconds apart.
inline constexpr int kTargetClosedTries = 3;
inline constexpr int kTargetClosedSeconds = 2;
inline constexpr int kWaitConnServerSeconds = 5;  // pause before asking a target not yet linked again
inline constexpr int kWaitMasterSeconds = 20;    // how long the target's master has to link us
inline constexpr int kMasterKeyWaitSeconds = 10;  // for the master's key after the address lines
// A loaded server checks the passwords of logins in turn: the wait for "LoginResult".
inline constexpr int kLoginAnswerSeconds = 180;

// Counts down kConnAgainSeconds (scaled), showing the remaining seconds once a second, and
// asks for a network restart once it reaches 0 (again every second until the restart's
// stop step frees the runner, which ends this thread).
class TRestartConnectToPcThread : public core::TDebugThread {
 public:
  TRestartConnectToPcThread();
  ~TRestartConnectToPcThread() override;
  // Starts the countdown; call at most once.
  void RunRestart();

 protected:
  void Execute() override;

 private:
  void ShowRemainTime();
  std::chrono::steady_clock::time_point StartTime;  // written before the thread starts
};

// The runner of the "ConnPc" mode. Runs on the master thread; freed by the cycle's stop
// step, which ends the countdown and closes the contact unless the relay kept it.
class TConnToPcSearchServer : public TSearchServerRun {
 public:
  TConnToPcSearchServer();
  ~TConnToPcSearchServer() override;
  void SetConnPcInfo(const std::string& domain, const std::string& port);
  void SetAccountInfo(const std::string& account, const std::string& password);
  void Update() override;
  // "OK", "IpError", "NotConn" or "SecurityError".
  std::string getRunNetworkStatus() override { return RunNetworkStatus; }

  // Whether the network search still runs; default: the bring-up cycle's getIsRun.
  void SetIsRunCheck(std::function<bool()> is_run) { IsRunCheck = std::move(is_run); }
  // Diagnostics and tests: called at the start of every contact attempt with its number.
  void SetAttemptHook(std::function<void(int attempt)> hook) { AttemptHook = std::move(hook); }

 protected:
  // The program's own steps; the server program's runner overrides them.
  // After "IsConnectToServer_Confirm" true: the client logs in to its account. False ends
  // the attempt (RunNetworkStatus says how).
  virtual bool LoginTarget();
  // The target could not be reached while the search runs (client: logs out).
  virtual void TargetUnreachable();
  // How long the target's master has to link this computer.
  virtual int getWaitMasterSeconds() const { return kWaitMasterSeconds; }
  // Whether LoginTarget sends the account's password, which goes only to a known server (a
  // server's login proves the link secret instead).
  virtual bool SendsPassword() const { return true; }

  std::string PcSocketShow() const { return Domain + ":" + Port; }
  // Whether the search still runs (a read cut short by a restart is then no answer).
  bool IsRun() const;

  std::string Domain, Ip, Port, Account, Password;
  std::unique_ptr<TcpSocket> TcpSocket_;  // the current contact; null once the relay keeps it
  std::unique_ptr<TRestartConnectToPcThread> RestartConnectToPcThread;
  std::string RunNetworkStatus = "OK";
  bool IsTargetProven = false;  // the target proved this computer's security id back
  bool IsTargetServerProven = false;  // and the servers' link secret

 private:
  // kAgain: at once, without the pause of kRetry.
  enum class TAttempt { kDone, kRetry, kAgain };
  TAttempt RunAttempt();
  bool ResolveDomain();
  void LearnCloudName();
  void SelfPing();
  bool ConnTargetPc();
  bool CheckSecurityID();
  bool CheckLoginAccount();
  // Before the proof: whether the target may go on to the proof and the password. At a login
  // again only the key pinned for a server of the cloud goes on; at a first login a server met
  // for the first time goes on once the person accepted its key (kAccepted: the contact was
  // closed for the question, the next attempt goes on). kStop: the person was told why not.
  enum class TMeet { kGo, kAccepted, kStop };
  TMeet MeetTarget();
  bool AdmitLoginServer();
  // The target is not the server whose key this login pinned: the key-changed question,
  // log out.
  void ServerKeyError();
  std::string ServerShow() const;
  bool HandOverToRelay();
  void ExchangeAddresses();
  // The login server named |key| for its master: every contact of the master's id takes that
  // key from now on, in place of a pin a computer holding the security id got for the id in
  // the LAN mode; where the id's pin is a server's, a person decides.
  void TakeNamedMaster(const std::string& key);
  void WaitServerConn();
  // The login server's master leads this computer's election (its ping brought its values).
  bool NamedMasterElected() const;
  // Links to that master as the cycle's link step does; true once linked.
  bool LinkNamedMaster();
  void CloudIDNumberError();
  void LoginAgain(const std::string& warning);
  // Sleeps |seconds| (scaled) in 100 ms steps while the search runs, showing the connecting
  // state every second; false when the search stopped.
  bool WaitSeconds(int seconds);

  bool IsDestorySocket = true;
  std::string TargetPcID;       // "PcID_Connect" of the current contact
  bool IsLoginServer = false;   // the target took this computer's login on this contact
  std::string ServerPcID, ServerPcName, ServerLanIp, ServerLanPort, ServerInternetIp, ServerInternetPort;
  std::string CloudIdNumberResult;
  std::function<bool()> IsRunCheck;
  std::function<void(int)> AttemptHook;
};

// Makes the bring-up cycle run TConnToPcSearchServer in the "ConnPc" mode, with the target
// from the selected mode and this computer's account; the maker below, when set, creates
// the runner instead (the server program's).
void InstallConnToPcSearchServer();
using TConnToPcMaker = std::function<std::unique_ptr<TConnToPcSearchServer>()>;
void SetConnToPcMaker(TConnToPcMaker maker);

}  // namespace stow::network
