#pragma once
// The server program's variants of the network cycle: its LAN broadcasts and their
// handling, its election waits and announcement, its ping and direct-connection steps, its
// own record, ports and port-mapping description. The client program's behaviour is what
// remains when none is installed.
#include <cstdint>

namespace stow::server {

inline constexpr int kElectionServerWaitSeconds = 5;  // from becoming master to linking
inline constexpr int kServerLanPortFallback = 9494;
inline constexpr int32_t kServerUpnpPortBase = 16160;
inline constexpr int kAnnounceDelayMs = 500;
inline constexpr char kServerMappingDescription[] = "Stowhaven_Server";

// Installs every variant. Call at start-up before the saved state is read and before the
// network cycle starts; the order against the network objects' creation does not matter.
void InstallServerElection();
// Restores the client program's behaviour.
void UninstallServerElection();

}  // namespace stow::server
