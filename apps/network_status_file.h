#pragma once
// For tests that watch running programs from outside: when STOWHAVEN_STATUS_FILE names a
// file, the program rewrites it a few times a second with its network state, one
// "name=value" line each (pc, lan, internet, start, ran, cycles, connecting, master,
// clients, linked, server, known, online, unreachable: known computers this one could not
// connect to directly; backup_done and backup_todo: the source paths of
// the network backup items, completed or not; restore_items: "<owner id>:<source path>" of
// every stored item that storage computers announced to this one). Without the variable
// nothing is written.
#include <functional>
#include <string>

#include "core/stowhaven.h"

namespace stow::apps {

// Further "name=value\n" lines of the program (the server's accounts and servers), written
// after the network's. Set before StartNetworkStatusFile; an empty function adds nothing.
void SetStatusFileExtraLines(std::function<std::string()> lines);

// Starts the writer when the variable is set; call once the network cycle has started.
void StartNetworkStatusFile();
// Stops it and waits for it; call before the network objects stop.
void StopNetworkStatusFile();

// Puts the two above among the steps: the writer follows the network up and goes before it
// goes down. Call once the network's steps are filled.
void AddStatusFileSteps(core::TStowhavenSteps& steps);

}  // namespace stow::apps
