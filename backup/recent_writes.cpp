/*
 * Holds the latest write notes per destination and source path in a locked map, and queues the
 * same notes for the state file. A run calls Open before it stores files, then Save if it
 * completed or SaveUnfinished if it did not. The stored objects are const and replaced whole, so a
 * reader goes on using the one it got from Read without the lock.
 */
#include "backup/recent_writes.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "backup/backup_xml.h"
#include "core/xml_state.h"

namespace stow::backup {

namespace BackupRecentWritesUtil {
namespace {
using TKey = std::pair<std::string, std::string>;
std::mutex g_mu;
std::map<TKey, std::shared_ptr<const transfer::TRecentWrites>>& Last() {
  static std::map<TKey, std::shared_ptr<const transfer::TRecentWrites>> m;
  return m;
}
}  // namespace

void Write(const std::string& DesItemID, const std::string& SourcePath, transfer::TRecentWrites Writes) {
  auto shared = std::make_shared<const transfer::TRecentWrites>(std::move(Writes));
  std::lock_guard<std::mutex> lock(g_mu);
  Last()[{DesItemID, SourcePath}] = std::move(shared);
}

namespace {
// In memory and in the state file; |Wait|: the state file is written before the answer.
void Keep(const std::string& DesItemID, const std::string& SourcePath, transfer::TRecentWrites Writes, bool Wait) {
  // Passes a copy, because Writes is moved into the queued change below. That change is filled
  // completely before AddChange and not touched afterwards.
  Write(DesItemID, SourcePath, Writes);
  auto* xml = new TBackupItemSetRecentWritesXml(DesItemID);
  xml->SetBackupPath(SourcePath);
  xml->Writes = std::move(Writes);
  xml->AddChange();
  if (Wait) core::MyXmlSaveAutoApi::SaveAndWait();
}
}  // namespace

void Save(const std::string& DesItemID, const std::string& SourcePath, const transfer::TRecentWrites& Writes) {
  // Files that changed while the run read them are sent by the next run only if this lasts.
  Keep(DesItemID, SourcePath, Writes, !Writes.Noted.empty() || Writes.IsOverflow);
}

void Open(const std::string& DesItemID, const std::string& SourcePath, int64_t Since) {
  const std::shared_ptr<const transfer::TRecentWrites> last = Read(DesItemID, SourcePath);
  // An OpenFrom of 0 means closed. Notes open from 100 already cover a run that began at 130, so
  // the blocking save is skipped; notes open from 130 do not cover one from 100 and are widened
  // below.
  if (last && last->OpenFrom > 0 && last->OpenFrom <= Since) return;  // open from before
  transfer::TRecentWrites open;
  if (last) {
    open = *last;
  } else {
    open.Since = Since;
    // With no earlier notes the range is empty, for example Since 100 and Until 99, so only
    // OpenFrom has an effect.
    open.Until = Since - 1;
  }
  open.OpenFrom = open.OpenFrom > 0 ? std::min(open.OpenFrom, Since) : Since;
  Keep(DesItemID, SourcePath, std::move(open), true);
}

void SaveUnfinished(const std::string& DesItemID, const std::string& SourcePath, const transfer::TRecentWrites& Writes) {
  const std::shared_ptr<const transfer::TRecentWrites> last = Read(DesItemID, SourcePath);
  transfer::TRecentWrites merged = Writes;
  merged.OpenFrom = 0;
  if (last) {
    // The merged range starts at the earlier Since, while Until stays that of the run just ended.
    merged.Since = std::min(last->Since, Writes.Since);
    merged.IsOverflow = last->IsOverflow || Writes.IsOverflow;
    // try_emplace leaves an existing entry alone, which is how this run's time wins for a path in
    // both.
    if (!merged.IsOverflow)
      for (const auto& [path, nsec] : last->Noted) merged.Noted.try_emplace(path, nsec);
    // Exactly kMaxKept paths are still kept; one more turns on the overflow flag, which then
    // stands in for the dropped names.
    if (merged.Noted.size() > transfer::TRecentWrites::kMaxKept) merged.IsOverflow = true;
    if (merged.IsOverflow) merged.Noted.clear();
  }
  // Closing the open notes must last too: a failing item would send its files again.
  Keep(DesItemID, SourcePath, std::move(merged), true);
}

std::shared_ptr<const transfer::TRecentWrites> Read(const std::string& DesItemID, const std::string& SourcePath) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = Last().find({DesItemID, SourcePath});
  return it == Last().end() ? nullptr : it->second;
}

void Clear() {
  std::lock_guard<std::mutex> lock(g_mu);
  Last().clear();
}
}  // namespace BackupRecentWritesUtil

}  // namespace stow::backup
