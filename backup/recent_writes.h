#pragma once
// What each item's last completed run noted of the files written since it began
// (transfer::TRecentWrites), kept in the state file, so that the next run can tell a later
// write within a second from the one its copy was read after.
#include <memory>
#include <string>

#include "transfer/scan_compare.h"

namespace stow::backup {

namespace BackupRecentWritesUtil {
// Records them in memory only (the state file's reader uses this).
void Write(const std::string& DesItemID, const std::string& SourcePath, transfer::TRecentWrites Writes);
// A run that noted |Writes| completed: they replace the last ones, and are saved.
void Save(const std::string& DesItemID, const std::string& SourcePath, const transfer::TRecentWrites& Writes);
// A run that began at |Since| is about to store files: until a run settles, every file of a
// second from then on is unsure, so that what it stored is compared again should it be cut
// off (saved at once; the last notes stay in force otherwise).
void Open(const std::string& DesItemID, const std::string& SourcePath, int64_t Since);
// A run that opened its notes ended without completing, having settled |Writes|: they join
// the notes in force (this run's where both name a file) and close them; what the last run
// left to send again stays so.
void SaveUnfinished(const std::string& DesItemID, const std::string& SourcePath, const transfer::TRecentWrites& Writes);
// The last completed run's notes; null where no run of this build completed.
std::shared_ptr<const transfer::TRecentWrites> Read(const std::string& DesItemID, const std::string& SourcePath);
void Clear();
}  // namespace BackupRecentWritesUtil

}  // namespace stow::backup
