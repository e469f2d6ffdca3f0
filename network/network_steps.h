#pragma once
// Fills the core's start-up and shut-down steps that belong to the network layer.
#include "core/stowhaven.h"

namespace stow::network {

void FillNetworkSteps(core::TStowhavenSteps& steps);

}  // namespace stow::network
