#pragma once
// Fills the core's start-up and shut-down steps that belong to the network layer.
#include <exception>
#include <set>
#include <string>

#include "core/daily_log.h"
#include "core/stowhaven.h"

namespace stow::network {

void FillNetworkSteps(core::TStowhavenSteps& steps);

// The pin keeper of a login (TPinKeeper::kLogin, which the steps install): adds the ids of
// this computer's login server and of the master that server named.
bool ReadLoginPcIDs(std::set<std::string>& PcIDs);

// Runs one reader of the state file: a subtree that fails to load ends its own reading
// only (logged); the next one is read.
template <class TReader>
void ReadStateSubtree(const char* name) {
  try {
    TReader().Update();
  } catch (const std::exception& e) {
    core::WriteLog(std::string("State file: ") + name + " could not be read: " + e.what());
  } catch (...) {
    core::WriteLog(std::string("State file: ") + name + " could not be read");
  }
}

}  // namespace stow::network
