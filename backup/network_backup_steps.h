#pragma once
// Adds the network backup to the core's backup steps: the backup connection pool is created
// with the backup objects, stopped before the backup queue and freed after it; incoming
// back-connections of type "Backup" go to the pool; network runs are built by
// NetworkBackupUtil::CreateNetworkRun; the backup fields of the relay and network-event
// hooks and the pool's back-connection request are filled while the pool exists.
// Call after backup::FillBackupSteps (it wraps the
// steps that one filled) and before constructing core::TStowhaven.
#include "core/stowhaven.h"

namespace stow::backup {

void FillNetworkBackupSteps(core::TStowhavenSteps& steps);

}  // namespace stow::backup
