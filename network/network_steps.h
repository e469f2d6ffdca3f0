#pragma once
// Fills the core's start-up and shut-down steps that belong to the network layer.
#include <exception>
#include <string>

#include "core/daily_log.h"
#include "core/stowhaven.h"

namespace stow::network {

void FillNetworkSteps(core::TStowhavenSteps& steps);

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
