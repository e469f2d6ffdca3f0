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

// Installs the worker that runs each kind of restore request as the maker of that queue
// kind's file operator. The restore start-up step calls it before it makes the queues;
// tests that make queues themselves call it first. Calling it again changes nothing.
void WireRestoreQueues();

// Every layer a program built on the client's layers runs, in order: the network, the
// backup engine with its network kind, the storage service with its preview answers, the
// restore side, and the backup figures of the usage report. Programs add their own steps
// (and the picture builder of previews, which needs the image library) after it.
void FillClientLayerSteps(core::TStowhavenSteps& steps);

}  // namespace stow::restore
