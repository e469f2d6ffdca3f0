/*
 * Tells whether a path is still on the mount where it was first seen, by comparing its mount root
 * now with the one recorded. IsMountPresent makes that decision and updates the record through
 * Save, which changes the locked map and queues the state file change. ReadOrRecord turns the
 * answer into a device number for a source.
 */
#include "backup/source_device.h"

#include <map>
#include <mutex>
#include <utility>

#include "backup/backup_xml.h"
#include "core/my_hard_disk.h"
#include "transfer/scan_compare.h"

namespace stow::backup {

namespace BackupSourceDeviceUtil {
namespace {
std::mutex g_mu;
std::map<std::pair<std::string, std::string>, std::string>& Roots() {
  static std::map<std::pair<std::string, std::string>, std::string> m;
  return m;
}

// True when |inner| lies strictly below |outer| (whole path elements).
bool IsBelow(const std::string& inner, const std::string& outer) {
  // "/" already ends in a slash, so the test below would look for a second one and reject "/mnt".
  if (outer == "/") return inner.size() > 1;
  // The slash check keeps "/mnt/usb2" from counting as below "/mnt/usb". The size test comes first
  // so that the index is in range.
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

void Save(const std::string& DesItemID, const std::string& SourcePath, const std::string& MountRoot) {
  // Write takes g_mu itself, so Save must not be called with that mutex held.
  Write(DesItemID, SourcePath, MountRoot);
  if (SourcePath.empty()) {
    auto* xml = new TDesItemSetMountRootXml(DesItemID);
    xml->SetMountRoot(MountRoot);
    xml->AddChange();
  } else {
    auto* xml = new TBackupItemSetMountRootXml(DesItemID);
    xml->SetBackupPath(SourcePath);
    xml->SetMountRoot(MountRoot);
    xml->AddChange();
  }
}
}  // namespace

bool Read(const std::string& DesItemID, const std::string& SourcePath, std::string* MountRoot) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = Roots().find({DesItemID, SourcePath});
  if (it == Roots().end()) return false;
  *MountRoot = it->second;
  return true;
}

void Write(const std::string& DesItemID, const std::string& SourcePath, const std::string& MountRoot) {
  std::lock_guard<std::mutex> lock(g_mu);
  Roots()[{DesItemID, SourcePath}] = MountRoot;
}

void Clear() {
  std::lock_guard<std::mutex> lock(g_mu);
  Roots().clear();
}

bool IsMountPresent(const std::string& DesItemID, const std::string& SourcePath, const std::string& Path) {
  const std::string now = core::MyHardDisk::getMountRoot(Path);
  if (now.empty()) return false;
  std::string recorded;
  // The first mount root found becomes the reference for later calls; an empty record counts as
  // none.
  if (!Read(DesItemID, SourcePath, &recorded) || recorded.empty()) {
    Save(DesItemID, SourcePath, now);
    return true;
  }
  if (now == recorded) return true;
  // The recorded mount lies below where the path is mounted now: that file system is gone.
  if (IsBelow(recorded, now)) return false;
  // Reached, for example, when "/" was recorded and the path is now on "/mnt/usb". The record
  // moves there, so a later fall back to "/" returns false.
  Save(DesItemID, SourcePath, now);
  return true;
}

bool ReadOrRecord(const std::string& DesItemID, const std::string& SourcePath, uint64_t* Device) {
  if (!transfer::LocalScanUtil::getPathDevice(SourcePath, Device)) return false;
  // An absent mount still returns true, with the all-ones device; false is left for a path whose
  // device cannot be read, and then nothing is recorded.
  if (!IsMountPresent(DesItemID, SourcePath, SourcePath)) *Device = ~uint64_t{0};
  return true;
}
}  // namespace BackupSourceDeviceUtil

}  // namespace stow::backup
