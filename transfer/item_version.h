#pragma once
// The version of a stored item (owner computer + backed-up item) on a storage computer: a
// number that only grows. It rises when an owner's backup lands there (to the time of the
// landing in milliseconds, and always above what it was), and a server's copy carries the
// copying server's version, which the destination takes once the copy went through. 0 is
// unknown: an item stored before versions were kept, or one that never got any.
//
// Which side of a server's copy is newer is decided by these versions, never by the
// user's file times (a restored older edition, "cp -p" or an unpacked archive bring older
// times with newer data). Where a version is unknown the copy falls back to the file
// times: a stored file later than the source's stays.
//
// On the wire, beside what already travels: the "SourcePath" line of a server copy's item
// dialogue names the stored item and its version (TCopySourceLine), and the storage side's
// "CloudAccessResult" answer gives its own version of that item (TCopyAccessLine).
#include <cstdint>
#include <limits>
#include <string>

#include "core/msg_base.h"

namespace stow::transfer {

enum class TCopyRule {
  Replace,     // the source is as new or newer: the destination becomes equal to it
  KeepDes,     // the destination is newer: nothing of it is overwritten
  ByFileTime,  // a version is unknown: a destination file later than the source's stays
};

namespace ItemVersionUtil {
// The most a version that another server names counts for here. Far above any clock's
// milliseconds, and far enough below the largest number that the landings after it, one
// above the other, never run out of room.
inline constexpr int64_t kMaxOtherVersion = std::numeric_limits<int64_t>::max() / 2;
// |Version| as another server named it: at most kMaxOtherVersion, and 0 for none or below.
int64_t getOtherVersion(int64_t Version);
// One above |Version|; the largest number stays itself rather than wrap.
int64_t getNextVersion(int64_t Version);
// The version after an owner's backup landed: now (milliseconds since 1970), or one above
// the higher of |Current| and |Seen| (the highest version another server was seen to
// hold of the item) when that is not below now. Whatever the clocks, a landing outranks
// every version this computer knows of the item.
int64_t getLandedVersion(int64_t Current, int64_t Seen = 0);
// The rule of a copy from a source holding |SourceVersion| to a destination holding
// |DesVersion| (0: unknown).
TCopyRule getCopyRule(int64_t SourceVersion, int64_t DesVersion);
}  // namespace ItemVersionUtil

// The "SourcePath" line of a server copy's dialogue header, naming the stored item whose
// path the copy carries and the copying server's version of it. A storage computer that
// does not know the added members reads the line as before.
class TCopySourceLine : public core::TMsgInfo {
 public:
  std::string OwnerID;
  std::string BackupPath;
  int64_t ItemVersion = 0;
  void DescribeProperties(core::PropertyList& p) override {
    core::TMsgInfo::DescribeProperties(p);
    p.Text("OwnerID", OwnerID);
    p.Text("BackupPath", BackupPath);
    p.Int64("ItemVersion", ItemVersion);
  }
};

// The "CloudAccessResult" answer to a server copy that named a stored item, with the
// storage computer's version of it (0: it holds none known).
class TCopyAccessLine : public core::TMsgInfo {
 public:
  int64_t ItemVersion = 0;
  void DescribeProperties(core::PropertyList& p) override {
    core::TMsgInfo::DescribeProperties(p);
    p.Int64("ItemVersion", ItemVersion);
  }
};

}  // namespace stow::transfer
