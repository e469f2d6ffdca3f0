#pragma once
// The group mode's search. This computer logs in to a named group of the web service's
// group directory, contacts every computer listed there, keeps its entry alive with a
// heartbeat and, while it is a lone master, restarts the network when the group's server
// number changes. Leaving the cycle logs out.
//
// The group password goes only to an https directory (certificates checked by the HTTP
// helper) or, for tests, to plain http on a loopback address; otherwise nothing is sent.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/debug_thread.h"
#include "network/search_server_run.h"

namespace stow::network {

inline constexpr long kGroupConnectTimeoutMs = 30000;
inline constexpr long kGroupReadTimeoutMs = 30000;
inline constexpr int kGroupHeartbeatSeconds = 300;
inline constexpr int kGroupServerNumberSeconds = 20;
inline constexpr int kGroupLogoutAtExitSeconds = 3;
// A directory reply is trusted no further than this: more computers, or longer fields,
// than any real group has are left out.
inline constexpr size_t kMaxGroupPcs = 1000;
inline constexpr size_t kMaxGroupFieldLength = 255;

// The reply text of every failed request.
inline constexpr char kGroupConnError[] = "ConnError";

// Whether |url| may receive the group password: https, or http to a literal 127.x.y.z.
bool IsGroupDirectorySafe(const std::string& url);

// One request to the group directory: every form field about this computer, posted to
// the directory address followed by "?cmd=" and the command.
class TFindStandardNetworkHttp {
 public:
  TFindStandardNetworkHttp(std::string CompanyName, std::string Password);
  void SetCmd(const std::string& Cmd) { this->Cmd = Cmd; }
  // A request under way ends (as "ConnError") once |stop| answers true.
  void SetStop(std::function<bool()> stop) { Stop = std::move(stop); }
  // The reply body; "ConnError" when the request failed (HTTP errors included) or could
  // not be sent at all (no directory address, or one the password may not travel to).
  std::string get();

 private:
  std::string CompanyName;
  std::string Password;
  std::string Cmd;
  std::function<bool()> Stop;
};

struct TStandardPcInfo {
  std::string PcID, PcName, LanIp, LanPort, InternetIp, InternetPort;
};
// Keyed by PcID.
using TStandardPcHash = std::map<std::string, TStandardPcInfo>;

// The computer list of a login reply: entries split at "<Pc/>", fields at "<PcPro/>" (empty
// pieces dropped); entries of exactly six fields are kept, a later PcID replacing an
// earlier one. At most kMaxGroupPcs computers; an entry with an over-long field is skipped.
TStandardPcHash ReadStandardPcList(const std::string& StandardPcMsg);

// A server-number reply as a number; empty when it is not one (an outage, or garbage).
std::optional<int32_t> ReadServerNumber(const std::string& reply);

// Keeps the directory entry alive and watches the group's server number. Ends when told
// to; its destructor waits for it (a request under way finishes first).
class TStandardHearBetThread : public core::TDebugThread {
 public:
  TStandardHearBetThread();
  ~TStandardHearBetThread() override;
  // Before Start.
  void SetAccountInfo(const std::string& AccountName, const std::string& Password);

 protected:
  void Execute() override;

 private:
  void CheckServerNumber();

  std::string AccountName;
  std::string Password;
  int32_t LastServerNumber = -1;
  // An unanswered registration is tried again only after the check interval.
  std::chrono::steady_clock::time_point NextRegister{};
};

// The runner of the mode "Group" for one network cycle. Freeing it stops the heartbeat and
// logs out.
class TGroupSearchServer : public TSearchServerRun {
 public:
  TGroupSearchServer();
  ~TGroupSearchServer() override;
  void SetGroupInfo(const std::string& GroupName, const std::string& Password);
  void Update() override;
  // "OK" (logged in, or no directory answered), "GroupNotExist" or "GroupPassowrdError".
  std::string getRunNetworkStatus() override { return RunNetworkStatus; }

 private:
  bool LoginGroup();
  void ReadGroupPcList();
  void PingGroupPcs();

  std::string GroupName;
  std::string Password;
  std::string StandardPcMsg;
  TStandardPcHash StandardPcHash;
  std::string RunNetworkStatus = "OK";
  std::unique_ptr<TStandardHearBetThread> StandardHearBetThread;
  bool IsDirectoryUsable = false;
};

// Registers the group runner for the mode "Group"; it takes the selected group and that
// group's stored password from the network-mode model.
void InstallGroupSearch();

}  // namespace stow::network
