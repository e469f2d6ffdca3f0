#pragma once
// Drives and free space. Linux has no drive letters: the mount points stand in for
// drives ("/" always among them), and the "drive" of an absolute path is "/".
// - getPathList: ready mount points of block devices and network file systems, plus "/".
// - getAllHardDisk: mount points of local block devices (loop devices left out), plus "/".
// - getBiggestHardDIsk: among those the caller can write to, and the caller's home
//   folder (standing in for the root of its own disk), the one with the most free space.
// Sizes are in bytes.
#include <cstdint>
#include <string>
#include <vector>

namespace stow::core {

namespace MyHardDisk {
// Free bytes available to the caller where the path (or its nearest existing folder)
// lies; -1 when nothing of it can be queried.
int64_t getHardDiskFreeSize(const std::string& BackupFolderPath);
// Free bytes available at the path; -1 when the query fails.
int64_t getNetworkFolderFree(const std::string& Path);
// Total bytes of the file system holding the path (or its nearest existing folder); -1.
int64_t getHardDiskAllSize(const std::string& Path);
// getHardDiskFreeSize strictly greater than FileSize.
bool CheckHardDisk(const std::string& BackupFoldePath, int64_t FileSize);
std::vector<std::string> getAllHardDisk();
// Throws std::runtime_error when there is no candidate at all.
std::string getBiggestHardDIsk();
// An absolute path is returned unchanged (its drive "/" always exists); a relative one
// is placed under getBiggestHardDIsk.
std::string getAvailablePath(const std::string& FilePath);
// The drive of an absolute path ("/") exists; false for a relative path.
bool getPathDriverExist(const std::string& FilePath);
std::vector<std::string> getPathList();
// True when the file system at Driver can be queried.
bool getDriverExist(const std::string& Driver);
// The Index-th (from 0) of a run of NUL-terminated texts ended by an empty one.
std::string GetDriveString(const std::string& FDriveStrings, int32_t Index);
// The folder at which the file system holding |Path| is mounted: the highest ancestor of
// |Path| (itself included) on the same device. Empty when |Path| is not there.
std::string getMountRoot(const std::string& Path);
}  // namespace MyHardDisk

namespace MyFilePath {
// True when the path is one of the ready mount points (MyHardDisk::getPathList).
bool getIsDriver(const std::string& FullPath);
}  // namespace MyFilePath

}  // namespace stow::core
