#pragma once
// The search of one network mode, run once per network cycle: LAN broadcast ("Local"),
// group directory ("Group") or a direct address ("ConnPc").
#include <functional>
#include <memory>
#include <string>

namespace stow::network {

class TSearchServerRun {
 public:
  virtual ~TSearchServerRun() = default;
  // Runs the mode's search.
  virtual void Update() = 0;
  // "OK", or the error word that parks the network until a restart.
  virtual std::string getRunNetworkStatus() { return "OK"; }
};

// The LAN mode's runner (listens, broadcasts, and re-broadcasts while it lives; what it sends
// is set with SetLanRunnerSends, network/lan_search.h).
std::unique_ptr<TSearchServerRun> NewLanSearchServer();

// The runners of the other modes are plugged in here; a mode without one runs the LAN runner.
using TSearchServerRunFactory = std::function<std::unique_ptr<TSearchServerRun>()>;
void SetSearchServerRunFactory(const std::string& SelectType, TSearchServerRunFactory factory);

namespace SendBroadcastUtil {
// One broadcast pass: the search datagram to every broadcast address (replies list the
// servers found), then the server-name refresh of the login window, which runs on a thread
// of its own (StartSettingsMsg, network/lan_search.h) and may end after the pass.
void SendBroadcast();
// The same pass, each reply also given to |on_reply| (the relay client's wait for its cloud).
void SendCloudSearch(
    const std::function<void(const std::string& Ip, const std::string& Port, const std::string& CloudName)>& on_reply);
}  // namespace SendBroadcastUtil

}  // namespace stow::network
