#pragma once
// Fills the core's start-up and shut-down steps that belong to the restore side: the
// restore model and the four restore request queues (created after the storage objects,
// reloaded from "mrdi" with the interrupted local jobs queued again, stopped after the
// storage threads, freed before the storage objects), and every hook through which the
// other layers reach restore: the state file's readers, the automatic restore checks of
// the timer, the local backup events, the backup log's restore and preview actions, and
// the restore fields of the relay and network-event hooks. Call after
// storage::FillCloudSteps and before constructing core::TStowhaven.
#include "core/stowhaven.h"

namespace stow::restore {

void FillRestoreSteps(core::TStowhavenSteps& steps);

// Every layer a program built on the client's layers runs, in order: the network, the
// backup engine with its network kind, the storage service with its preview answers, the
// restore side, and the backup figures of the usage report. Programs add their own steps
// (and the picture builder of previews, which needs the image library) after it.
void FillClientLayerSteps(core::TStowhavenSteps& steps);

}  // namespace stow::restore
