#pragma once
// Sizes, percentages and time distances as the screens and lists show them, and back.
// Texts always use "." as decimal separator; readers accept "," as well.
#include <cstdint>
#include <string>

#include "core/date_time.h"

namespace stow::core {

// Size texts ("0 B", "1.5 KB", "1023 KB", "1 GB"): three significant digits, truncated.
namespace MySize {
std::string getFileSizeStr(int64_t FileSize);
// Inverse of getFileSizeStr for sorting: close to, not equal to, the size that made the
// text. 0 when the text holds no unit or no number.
int64_t getFileSize(const std::string& FileSizeStr);
// FileSizeType: 0 = KB, 1 = MB, 2 = GB, 3 = TB, anything else bytes.
int64_t getSizeValue(int32_t FileSizeType, int32_t Value);
// SpaceType: "B", "KB", "MB" or "GB"; any other text counts as bytes.
int64_t getSpaceValue(int32_t Value, const std::string& SpaceType);
// 1, 0 or -1.
int32_t compareSize(int64_t Size1, int64_t Size2);
}  // namespace MySize

// Size text of a speed in bytes per second, followed by " / S".
std::string getSpeedStr(int32_t Speed);

namespace MyPercentage {
// 100 for an empty or negative size; otherwise Position*100/FileSize truncated, at most 100.
int32_t getPercent(int64_t Position, int64_t FileSize);
// The value clamped to 0..100 followed by " %".
std::string getPercentageStr(int32_t Percentage);
std::string getPercentageStr(int64_t Position, int64_t FileSize);
// The number before the first " %"; 0 when there is none.
int32_t getStrToPercentage(const std::string& Text);
// "<size text of Position>/<size text of FileSize>".
std::string getCompareStr(int64_t Position, int64_t FileSize);
}  // namespace MyPercentage

namespace MyDatetime {
// The same whole second: the time half of the file-equality rule, for times that are kept
// to the second (every store and file system this system writes to).
bool Equals(TDateTime t1, TDateTime t2);
// Less than 2 seconds apart: the same rule where one of the times may have been kept in
// two-second steps (a file system that keeps no odd seconds), which may round either way.
bool EqualsTwoSecond(TDateTime t1, TDateTime t2);
// 1 when t1 is later, -1 when earlier, 0 when equal.
int32_t Compare(TDateTime t1, TDateTime t2);
std::string getAfterStr(TDateTime t);
// getAfterStr followed by " ago".
std::string getAgoStr(TDateTime t);
}  // namespace MyDatetime

// Distance between t (local time) and now: "N Days" (at most 365), "N Hours" or
// "N Minutes" (at least 1).
std::string getTimeDistanceStr(TDateTime t);
// The same, measured from |now| (for callers that already hold the time, and tests).
std::string getTimeDistanceStr(TDateTime t, TDateTime now);

}  // namespace stow::core
