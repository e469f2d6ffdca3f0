#pragma once
// Fills the core's start-up and shut-down steps that belong to the backup layer (backup
// model, queue and engine, backup-log queue, speed meter, reload of the backup state and
// of the file-type summary), the timer's "RefreshSpeed" action, the automatic backup
// checks, the backup events (BackupEventHooks) and the queue's run job (a backup run). Call after network::FillNetworkSteps
// and before constructing core::TStowhaven.
#include "core/stowhaven.h"
#include "core/web_report.h"

namespace stow::backup {

void FillBackupSteps(core::TStowhavenSteps& steps);

// The usage report's backup counts (LocalBackup, NetworkBackup) and the file-type summary
// (BackupAnalyze), added to |hooks| without touching the rest.
void AddBackupUsageHooks(core::UsageReportHooks& hooks);

}  // namespace stow::backup
