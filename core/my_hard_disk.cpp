/*
 * Answers where data can be stored and how much room is there, by reading the mount table and
 * asking the file system. Size queries first climb to an existing folder, so a destination that
 * has not been created yet still gets an answer. The mount table is read anew for each list of
 * disks, with nothing cached, so two calls can differ when a disk is mounted in between. Choosing
 * a default disk builds on that list, and completing a relative path builds on that choice.
 */
#include "core/my_hard_disk.h"

#include <sys/stat.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/my_file_path.h"
#include "platform/system.h"

namespace stow::core {
namespace {

struct Mount {
  std::string source;
  std::string point;
  std::string type;
};

// /proc/self/mounts writes blanks and other awkward bytes as "\ooo".
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The bound makes sure three characters follow the backslash; anything but three octal digits
    // is copied as it stands. For example "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
    if (s[i] == '\\' && i + 3 < s.size() &&
        std::all_of(s.begin() + i + 1, s.begin() + i + 4, [](char c) { return c >= '0' && c <= '7'; })) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<Mount> ReadMounts() {
  std::vector<Mount> out;
  std::ifstream in("/proc/self/mounts");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Mount m;
    if (!(fields >> m.source >> m.point >> m.type)) continue;
    // Unescaping must come after the split into fields, or a mount point holding a blank would be
    // cut in two.
    m.source = Unescape(m.source);
    m.point = Unescape(m.point);
    out.push_back(std::move(m));
  }
  return out;
}

bool IsLocalDisk(const Mount& m) {
  // Loop devices are left out because they present a file as a disk, not storage of their own.
  return m.source.rfind("/dev/", 0) == 0 && m.source.rfind("/dev/loop", 0) != 0;
}

bool IsNetworkFs(const Mount& m) {
  static const char* kTypes[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p"};
  return std::any_of(std::begin(kTypes), std::end(kTypes),
                     [&](const char* t) { return m.type == t; });
}

void AddOnce(std::vector<std::string>* list, const std::string& s) {
  if (std::find(list->begin(), list->end(), s) == list->end()) list->push_back(s);
}

// The path itself or, when it does not exist yet, its nearest existing folder.
std::string NearestExisting(const std::string& path) {
  std::string p = path;
  while (!p.empty()) {
    if (::access(p.c_str(), F_OK) == 0) return p;
    std::string up = MyString::CutLastFolder(p);
    // Stops the climb when cutting no longer shortens the path, which would otherwise loop
    // forever.
    if (up == p) break;
    p = up;
  }
  return {};
}

}  // namespace

namespace MyHardDisk {

int64_t getHardDiskFreeSize(const std::string& BackupFolderPath) {
  std::string p = NearestExisting(BackupFolderPath);
  // -1 means no existing folder was found. CheckHardDisk relies on it: -1 is never greater than a
  // size of 0 or more, so the check fails.
  return p.empty() ? -1 : platform::FreeSpace(p);
}

int64_t getNetworkFolderFree(const std::string& Path) { return platform::FreeSpace(Path); }

int64_t getHardDiskAllSize(const std::string& Path) {
  std::string p = NearestExisting(Path);
  return p.empty() ? -1 : platform::TotalSpace(p);
}

bool CheckHardDisk(const std::string& BackupFoldePath, int64_t FileSize) {
  // Strictly greater: a file that would fill the disk to the last byte is refused.
  return getHardDiskFreeSize(BackupFoldePath) > FileSize;
}

std::vector<std::string> getAllHardDisk() {
  // "/" is listed first whatever its device, so the list is never empty, even when the mount table
  // cannot be read.
  std::vector<std::string> out{"/"};
  for (const auto& m : ReadMounts())
    if (IsLocalDisk(m)) AddOnce(&out, m.point);
  return out;
}

std::string getBiggestHardDIsk() {
  std::vector<std::string> candidates;
  for (const auto& root : getAllHardDisk())
    if (::access(root.c_str(), W_OK) == 0) candidates.push_back(root);
  // The home folder lets a user who cannot write to any mount point still get a place.
  if (const char* home = std::getenv("HOME"); home && *home == '/' && ::access(home, W_OK) == 0)
    AddOnce(&candidates, home);
  std::string best;
  // Starts below -1 so that a candidate reporting -1 can still be picked when nothing better turns
  // up.
  int64_t best_free = -2;
  for (const auto& c : candidates) {
    int64_t free = platform::FreeSpace(c);
    // On a tie the earlier candidate stays, so a writable "/" wins over a home folder reporting
    // the same free space.
    if (free > best_free) {
      best = c;
      best_free = free;
    }
  }
  if (best.empty()) throw std::runtime_error("no writable disk");
  return best;
}

std::string getAvailablePath(const std::string& FilePath) {
  if (!FilePath.empty() && FilePath[0] == '/') return FilePath;
  // Passes on the exception of getBiggestHardDIsk when nothing is writable. With "/data" as the
  // biggest, "a/b" becomes "/data/a/b".
  return MyFilePath::getPath(getBiggestHardDIsk()) + FilePath;
}

bool getPathDriverExist(const std::string& FilePath) {
  return !FilePath.empty() && FilePath[0] == '/';
}

std::vector<std::string> getPathList() {
  std::vector<std::string> out{"/"};
  for (const auto& m : ReadMounts())
    if ((IsLocalDisk(m) || IsNetworkFs(m)) && getDriverExist(m.point)) AddOnce(&out, m.point);
  return out;
}

bool getDriverExist(const std::string& Driver) {
  struct statvfs st;
  return !Driver.empty() && ::statvfs(Driver.c_str(), &st) == 0;
}

std::string GetDriveString(const std::string& FDriveStrings, int32_t Index) {
  return MySplitStr::GetDriveString(FDriveStrings, Index);
}

// Climbs while the parent is on the same device as Path; the last folder before the device changes
// is the root. With a disk mounted at "/mnt/usb", "/mnt/usb/a" gives "/mnt/usb". Empty for a
// relative or missing path.
std::string getMountRoot(const std::string& Path) {
  struct stat st;
  if (Path.empty() || Path[0] != '/' || ::stat(Path.c_str(), &st) != 0) return {};
  std::string root = Path;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  while (root != "/") {
    size_t slash = root.find_last_of('/');
    // When the only slash is the leading one, it is kept, so the parent of "/data" is "/" and not
    // an empty text.
    std::string parent(root, 0, slash == 0 ? 1 : slash);
    struct stat pst;
    if (::stat(parent.c_str(), &pst) != 0 || pst.st_dev != st.st_dev) break;
    root.swap(parent);
  }
  return root;
}

}  // namespace MyHardDisk

namespace MyFilePath {

bool getIsDriver(const std::string& FullPath) {
  auto roots = MyHardDisk::getPathList();
  // Compares text exactly, so "/data/" does not match the mount point "/data".
  return std::find(roots.begin(), roots.end(), FullPath) != roots.end();
}

}  // namespace MyFilePath

}  // namespace stow::core
