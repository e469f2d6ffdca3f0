#include "transfer/item_version.h"

#include <chrono>

namespace stow::transfer::ItemVersionUtil {

int64_t getLandedVersion(int64_t Current) {
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // A clock set back must not make the version fall.
  return now > Current ? now : Current + 1;
}

TCopyRule getCopyRule(int64_t SourceVersion, int64_t DesVersion) {
  if (SourceVersion <= 0 || DesVersion <= 0) return TCopyRule::ByFileTime;
  return SourceVersion >= DesVersion ? TCopyRule::Replace : TCopyRule::KeepDes;
}

}  // namespace stow::transfer::ItemVersionUtil
