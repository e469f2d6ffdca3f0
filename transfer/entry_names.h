#pragma once
// How the names below a stored folder item read. This build stores a link "x" as the file
// "x.qx_link" and a file whose own name ends with a mark as "<name>.qx_file"
// (core::MyFilePath::getEntryName); earlier builds stored every name as it stood, so a
// person's own "old.qx_link" there is a file of that name. The marks are read only below a
// stored folder that carries the record kEntryNamesRecord: this build records an item's
// folder when it makes it, and brings an item of an earlier build to the marked form (and
// records it) before it writes there. Everything else reads as it stands. A file system
// that keeps no records cannot tell the two apart: names there read marked, as this build
// writes them.
#include <string>

namespace stow::transfer::EntryNamesUtil {

// The record's name; "1" on a folder whose names below read marked, "0" while an earlier
// build's names there are being renamed (read marked too: most of them are).
inline constexpr char kEntryNamesRecord[] = "stowhaven.entries";

// Whether the names below the stored folder |Folder| read marked: it or a folder above it,
// below |Top| (the destination or the owner's folder, never itself an item), carries the
// record, or the file system keeps no records. |Folder| need not exist.
bool ReadIsMarked(const std::string& Top, const std::string& Folder);

// Makes the stored folder item |Root| (below |Top|) read marked, its deleted editions under
// |RecycleRoot| along with it. Nothing to do when it or a folder above it is recorded, or
// when the file system keeps no records. A missing |Root| is made (kept private) and
// recorded. An earlier build's folder has every stored file whose name, less the edition
// suffix and, where |IsEncrypt|, the encryption suffix, ends with a mark renamed to carry
// kFileMark after that name, and is then recorded. Where that name is too long or taken (a
// folder of that name), the file is kept under its name cut short with "~1" .. "~9" before
// the mark, said in the daily log: it still reads as a file, never as a link. Each renamed
// file keeps a record of its own, so that a renaming cut short goes on where it stopped.
// One caller at a time per process. False when it could not be done: nothing may then be
// written into the item.
bool EnsureMarked(const std::string& Top, const std::string& Root, const std::string& RecycleRoot, bool IsEncrypt);

// Before names below the stored folder |Folder| are read: an earlier build's item at or above
// it whose renaming was cut short (recorded "0") is brought to the marked form, as
// EnsureMarked does; its deleted editions lie in the "Recycled" tree of |Top|. False when
// that could not be done (its names then read marked).
bool FinishMarking(const std::string& Top, const std::string& Folder, bool IsEncrypt);

// Records the folder |Folder| (below |Top|), just made where none was and so holding no
// earlier build's names, as marked, unless a folder above it is recorded already. False
// when the record could not be written.
bool RecordNewFolder(const std::string& Top, const std::string& Folder);

}  // namespace stow::transfer::EntryNamesUtil
