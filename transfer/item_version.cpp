#include "transfer/item_version.h"

#include <algorithm>
#include <chrono>

#include "core/settings.h"

namespace stow::transfer::ItemVersionUtil {

int64_t getLandedVersion(int64_t Current, int64_t Seen) {
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count() +
                      core::Settings().test_clock_offset_ms;
  // Neither a clock set back nor one that lags another server's may leave the landing
  // below a version already held or seen for the item.
  const int64_t floor = std::max(Current, Seen);
  return now > floor ? now : getNextVersion(floor);
}

int64_t getOtherVersion(int64_t Version) { return std::clamp<int64_t>(Version, 0, kMaxOtherVersion); }

int64_t getNextVersion(int64_t Version) {
  return Version < std::numeric_limits<int64_t>::max() ? Version + 1 : Version;
}

TCopyRule getCopyRule(int64_t SourceVersion, int64_t DesVersion) {
  if (SourceVersion <= 0 || DesVersion <= 0) return TCopyRule::ByFileTime;
  return SourceVersion >= DesVersion ? TCopyRule::Replace : TCopyRule::KeepDes;
}

}  // namespace stow::transfer::ItemVersionUtil
