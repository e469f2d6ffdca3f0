#pragma once
// For tests that watch running programs from outside: when STOWHAVEN_STATUS_FILE names a
// file, the program rewrites it a few times a second with its network state, one
// "name=value" line each (pc, lan, internet, start, ran, cycles, connecting, master,
// clients, linked, server, known, online). Without the variable nothing is written.
namespace stow::apps {

// Starts the writer when the variable is set; call once the network cycle has started.
void StartNetworkStatusFile();
// Stops it and waits for it; call before the network objects stop.
void StopNetworkStatusFile();

}  // namespace stow::apps
