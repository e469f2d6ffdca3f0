#pragma once
// The user's side of a folder item: what an entry path (core::MyFilePath::getEntryName)
// stands for on disk there, read for a backup and made by a restore. A symbolic link is
// data: its target text, read with readlink and made with symlink, never followed; a
// file is opened as itself, and a link or special file that stands at a file's name by
// now is refused rather than followed or opened.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "core/date_time.h"

namespace stow::transfer {

namespace SourceEntryUtil {
// The longest target a link can have here (PATH_MAX less its end mark).
inline constexpr int64_t kMaxLinkSize = 4095;

// Opens the entry at |EntryPath| for reading; -1 when it is missing or of another kind
// now. A file is opened without following a link at its name and without waiting on a
// special file; a link is opened as data in memory holding its target text. *St (when
// given) gets the data's status: the file's own, or for a link its own time and size
// with the bits of a private regular file. The caller closes the descriptor.
int OpenEntry(const std::string& EntryPath, struct stat* St = nullptr);
// Size and UTC last-write time (whole seconds) of the entry, as a scan lists it; false
// when it is missing or of another kind now.
bool getEntryInfo(const std::string& EntryPath, int64_t* Size, core::TDateTime* Time);
// The target text and own UTC last-write time of the link at |Path|; false when no link
// stands there.
bool ReadLink(const std::string& Path, std::string* Target, core::TDateTime* Time);
// True when |Target| can be the target of a link: 1 to kMaxLinkSize bytes, none of them 0.
bool getIsLinkTarget(const std::string& Target);
// Makes a link to |Target| at |Path| with the last-write time |Time|. It is made under a
// temporary name in the same folder, timed, renamed over whatever stands at |Path| (a link
// or a file there is replaced itself, never written through; a folder stays and the call
// fails), and the rename is flushed unless |SyncFolder| is false (the caller then flushes
// the folder once after all its entries, before it tells anyone the link is in place).
// False when the link is not in place.
bool PlaceLink(const std::string& Path, const std::string& Target, core::TDateTime Time, bool SyncFolder = true);
}  // namespace SourceEntryUtil

}  // namespace stow::transfer
