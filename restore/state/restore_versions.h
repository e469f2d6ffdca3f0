#pragma once
// Which version of a stored item each network restore source holds, as the servers that
// hold them announced it (storage/cloud_registry.h: a number that only grows; 0 unknown).
// Kept in memory for this run: a source that goes offline is out of reach, but what it
// held still counts, so that a restore from an older copy can say so. Any thread.
#include <cstdint>
#include <string>

namespace stow::restore {

namespace RestoreVersionUtil {
// A source announced OwnerID's item BackupPath with |Version| (0: unknown, forgets what
// was known of it there); the source is in reach.
void Note(const std::string& DesItemID, const std::string& OwnerID, const std::string& BackupPath, int64_t Version);
// The source withdrew the item / the source is gone (both forget what it held).
void Withdraw(const std::string& DesItemID, const std::string& OwnerID, const std::string& BackupPath);
void RemoveSource(const std::string& DesItemID);
// The sources of that computer are out of reach until they announce their items again.
void SetPcOffline(const std::string& PcID);

// For a restore of |RestorePath| (an item's path or a path inside it) of OwnerID from
// |From|: the source in reach that holds the highest version of the item, when that is
// above From's; empty when From holds the newest in reach or nothing is known.
std::string ReadNewerSource(const std::string& From, const std::string& OwnerID, const std::string& RestorePath);
// The source out of reach that held a higher version than every source in reach, when
// |From| is not that newest; empty otherwise.
std::string ReadNewerOutOfReach(const std::string& From, const std::string& OwnerID, const std::string& RestorePath);
// What a person is told when a restore from |From| brings back an older copy than the one
// ReadNewerOutOfReach names; empty when there is nothing to tell.
std::string ReadOlderNote(const std::string& From, const std::string& OwnerID, const std::string& RestorePath);

// Items a source announced as single files (by owner and backup path; kept while the
// program runs): a file item's own name is stored as it stands, never with a mark, so a
// restore of one reads it so.
void NoteFileItem(const std::string& OwnerID, const std::string& BackupPath);
bool ReadIsFileItem(const std::string& OwnerID, const std::string& Path);

void ClearForTest();
}  // namespace RestoreVersionUtil

}  // namespace stow::restore
