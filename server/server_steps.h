#pragma once
// The server program's start-up and shut-down steps: those of the client's layers with the
// server's variants in place. The account store is created before the network objects and
// freed after them; the cloud name of the settings window becomes this computer's before
// the network starts; the state file's network part is read in three separate guards
// (known computers, accounts, network mode) and never enters LAN mode for want of a login;
// a first start takes the LAN port setting (default 8484), LAN mode and
// "<data folder>/Stowhaven.Backup" as the first storage folder. The server's variants of
// sign-up and login, relay and election are installed with the network objects and taken
// out after them.
#include <chrono>

#include "core/stowhaven.h"

namespace stow::server {

inline constexpr char kServerProgramName[] = "Stowhaven_Cloud_Server";
inline constexpr char kServerRuleName[] = "StowhavenServer";
inline constexpr char kServerUpdateFile[] = "StowhavenServer.inf";
inline constexpr char kServerUsageAccount[] = "Cloud_Server";
inline constexpr char kFirstCloudFolder[] = "Stowhaven.Backup";

// The names by which the server program differs from the client (data folder, firewall
// rule, usage report). First thing at start, before anything reads the settings.
void SetServerProgramNames();

// Fills every step of |steps| for the server program. Call after SetServerProgramNames and
// before constructing core::TStowhaven; the settings window (FrmSettingsNew) should exist
// by then, else the cloud name is "Rozov Ori".
void FillServerSteps(core::TStowhavenSteps& steps);

// The exit sequence's limit: when it has not ended the process after |limit|, the stall is
// written to the daily log and to stderr and the process ends with exit code 1.
inline constexpr std::chrono::seconds kExitWatchdog{12};
void StartExitWatchdog(std::chrono::milliseconds limit = kExitWatchdog);

// Starts the storage-folder watcher on the first storage folder, its notices going to the
// daily log and the relay client; nothing without a storage folder, and a watcher already
// running stays.
// The steps call it once the storage registry was read, or a first start added the folder.
void StartCloudPathWatcher();
// Stops and frees the watcher; the steps call it before the network threads stop.
void StopCloudPathWatcher();

}  // namespace stow::server
