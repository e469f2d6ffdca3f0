#pragma once
// The one path from the network to backup, storage and restore when a computer is added,
// comes online or goes offline. Reactions run synchronously on the calling thread, in a
// fixed order; the layers that own them fill NetworkEventHooks at start-up (an empty hook
// does nothing). Hooks may be set and changed while events arrive: each event runs on a
// copy of the hooks taken under a lock as it begins.
#include <functional>
#include <string>

namespace stow::network {

struct NetworkEventHooks {
  // Online, in this order.
  std::function<void(const std::string& PcID, bool IsOnline)> SetDesPcIsOnline;  // backup destinations
  std::function<void(const std::string& PcID)> PcOnlineBackup;   // unfinished backups to that computer
  std::function<void()> LocalOnlineBackup;                        // own id only: unfinished local backups
  std::function<void(const std::string& PcID, bool IsOnline)> RestoreSetPcOnline;  // restore jobs
  std::function<void(const std::string& PcID)> CheckPcOnlineRestore;  // waiting restore jobs
  std::function<void(const std::string& PcID)> CloudPcOnline;         // tell it what is stored for it
  // The server program's form of CloudPcOnline, which tells only what the computer's
  // account keeps; when set it runs in CloudPcOnline's place.
  std::function<void(const std::string& PcID, const std::string& Account)> CloudPcOnlineAccount;
  // Offline, after SetDesPcIsOnline(false) and RestoreSetPcOnline(false).
  std::function<void(const std::string& PcID)> RestoreDesSetPcOffline;  // restore sources
};
void SetNetworkEventHooks(NetworkEventHooks hooks);
NetworkEventHooks GetNetworkEventHooks();
// Changes the hooks in one step, so that layers filling their own members at the same time
// keep each other's.
void ChangeNetworkEventHooks(const std::function<void(NetworkEventHooks&)>& change);

namespace NetworkPcEvent {
void AddPc(const std::string& PcID);
void PcOnline(const std::string& PcID);
// The server program's: the account of the computer goes with the event.
void PcOnline(const std::string& PcID, const std::string& Account);
void PcOffline(const std::string& PcID);
}  // namespace NetworkPcEvent

}  // namespace stow::network
