#pragma once
// Where each item's source root and each local destination root were mounted when first
// seen, kept in the state file. An unmounted drive leaves an empty mount-point folder
// behind: its path then falls under the parent file system, so the source reads as
// missing rather than as empty (nothing is removed at the destination), and a destination
// reads as not there (nothing fills the parent file system). A drive mounted again at its
// place, even as another device, is accepted.
#include <cstdint>
#include <string>

namespace stow::backup {

namespace BackupSourceDeviceUtil {
// The recorded mount root of a source (|SourcePath| empty: of the destination itself).
bool Read(const std::string& DesItemID, const std::string& SourcePath, std::string* MountRoot);
// Records it in memory only (the state file's reader uses this).
void Write(const std::string& DesItemID, const std::string& SourcePath, const std::string& MountRoot);
void Clear();
// True when |Path| is on the file system recorded for it; records (and saves) the mount
// root at the first sight, and follows a new mount at or below the recorded place.
bool IsMountPresent(const std::string& DesItemID, const std::string& SourcePath, const std::string& Path);
// The device to hold the source root to: the one it is on now when its mount is present,
// else one no file is on. False when the source is not there at all.
bool ReadOrRecord(const std::string& DesItemID, const std::string& SourcePath, uint64_t* Device);
}  // namespace BackupSourceDeviceUtil

}  // namespace stow::backup
