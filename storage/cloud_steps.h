#pragma once
// Fills the core's start-up and shut-down steps that belong to the storage side: the
// storage registry and the storage service (created with the backup objects, reloaded from
// "mcif", stopped after the backup threads, freed before the backup model), routes
// incoming "CloudFileRequest" connections to the service, and fills the storage fields of
// the relay and network-event hooks while the service exists. Call before constructing
// core::TStowhaven.
#include "core/stowhaven.h"

namespace stow::storage {

void FillCloudSteps(core::TStowhavenSteps& steps);

}  // namespace stow::storage
