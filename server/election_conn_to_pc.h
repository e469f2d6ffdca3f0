#pragma once
// The server program's runner of the connect-to-computer mode: as the client's, but it
// logs in with the servers' relay account and an empty password (the target accepts that
// only from a caller that passed its security-id check), and an unreachable or refusing
// target is asked again after the restart countdown instead of logging out. A target that
// turns out to be a client program is said once (daily log, Server page) and not asked
// again until the network restarts.
#include "network/conn_to_pc.h"

namespace stow::server {

inline constexpr int kServerWaitMasterSeconds = 5;

class TConnToPcSearchServer : public network::TConnToPcSearchServer {
 protected:
  bool LoginTarget() override;
  void TargetUnreachable() override;
  int getWaitMasterSeconds() const override { return kServerWaitMasterSeconds; }
  bool SendsPassword() const override { return false; }

 private:
  // Shows the connection error and starts the countdown to the next attempt.
  void RetryLater();
  void TargetIsNotAServer();
  void TargetIsAServer();
};

// At each network cycle's reset: the note on a target that is no server goes once the
// mode no longer names that target.
void ConnPcNotServerCycleReset();

}  // namespace stow::server
