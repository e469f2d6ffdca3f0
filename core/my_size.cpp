/*
 * Turns byte counts, percentages and time distances into short display texts, and reads size and
 * percentage texts back into numbers. Size, speed and "done/total" texts share one formatter,
 * getFileSizeStr, and getFileSize approximately reverses it with the same 1024-based units.
 * Nothing here keeps state, and text that cannot be read gives 0 instead of an error.
 */
#include "core/my_size.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace stow::core {
namespace {

constexpr int64_t kKB = 1024;
constexpr int64_t kMB = 1048576;
constexpr int64_t kGB = 1073741824;
constexpr int64_t kTB = 1024 * kGB;

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool ParseInt64(const std::string& text, int64_t* out) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  const char* b = t.data();
  // std::from_chars takes a leading "-" but no "+", so the plus is stepped over by hand.
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, t.data() + t.size(), *out);
  // The whole trimmed text has to be used up: "12x" stops at "x" and fails, as does a number too
  // large for 64 bits.
  return ec == std::errc() && p == t.data() + t.size();
}

// Locale-free; "," is read as the decimal separator too.
bool ParseDouble(const std::string& text, double* out) {
  std::string t = Trim(text);
  for (char& c : t)
    if (c == ',') c = '.';
  if (t.empty()) return false;
  const char* b = t.data();
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, t.data() + t.size(), *out);
  // std::from_chars also accepts "inf" and "nan"; isfinite turns them away before a caller
  // computes with them.
  return ec == std::errc() && p == t.data() + t.size() && std::isfinite(*out);
}

}  // namespace

namespace MySize {

std::string getFileSizeStr(int64_t FileSize) {
  if (FileSize < 0) FileSize = 0;
  int64_t unit = 1;
  const char* unit_text = " B";
  // GB is the largest unit shown, so 2 TB reads "2048 GB".
  if (FileSize >= kGB) {
    unit = kGB;
    unit_text = " GB";
  } else if (FileSize >= kMB) {
    unit = kMB;
    unit_text = " MB";
  } else if (FileSize >= kKB) {
    unit = kKB;
    unit_text = " KB";
  }
  int64_t whole = FileSize / unit;
  // The size of the whole part decides the decimals: two below 10, one below 100, none from 100
  // up.
  int digits = whole < 10 ? 1 : whole < 100 ? 2 : 3;
  if (digits >= 3) return std::to_string(whole) + unit_text;
  // Integer arithmetic keeps the truncation exact where a double product would not.
  int64_t scale = digits == 1 ? 100 : 10;
  // Scaling before dividing keeps the decimals: 1536 bytes give 1536 * 100 / 1024 = 150, split
  // below into "1" and "50" and shown as "1.5 KB".
  auto scaled = static_cast<int64_t>(static_cast<__int128>(FileSize) * scale / unit);
  std::string text = std::to_string(scaled / scale);
  std::string frac = std::to_string(scaled % scale);
  // Leading zeros lost by to_string are put back: 1080 bytes scale to 105, whose remainder 5 must
  // become "05", or 1.05 KB would read as 1.5 KB.
  frac.insert(0, (digits == 1 ? 2 : 1) - frac.size(), '0');
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) text += "." + frac;
  return text + unit_text;
}

int64_t getFileSize(const std::string& FileSizeStr) {
  static const struct {
    const char* text;
    int64_t unit;
  } kUnits[] = {{" GB", kGB}, {" MB", kMB}, {" KB", kKB}, {" B", 1}};
  for (const auto& u : kUnits) {
    // Only the text before the unit is read; what follows is ignored, so a speed text such as "1.5
    // KB / S" works as well.
    size_t pos = FileSizeStr.find(u.text);
    if (pos == std::string::npos) continue;
    std::string number = FileSizeStr.substr(0, pos);
    if (u.unit == 1) {
      int64_t n = 0;
      return ParseInt64(number, &n) ? n : 0;
    }
    double d = 0;
    if (!ParseDouble(number, &d)) return 0;
    double hundredths = std::nearbyint(d * 100);  // ties to even
    if (std::fabs(hundredths) > 9e15) return 0;
    // The unit is divided first, in whole numbers, which makes the result approximate: "1.5 KB"
    // gives 10 * 150 = 1500, though 1536 bytes produce that text.
    return (u.unit / 100) * static_cast<int64_t>(hundredths);
  }
  return 0;
}

int64_t getSizeValue(int32_t FileSizeType, int32_t Value) {
  switch (FileSizeType) {
    case 0: return Value * kKB;
    case 1: return Value * kMB;
    case 2: return Value * kGB;
    case 3: return Value * kTB;
    default: return Value;
  }
}

// The match is exact and case-sensitive, and unlike getSizeValue there is no TB: that text counts
// as bytes.
int64_t getSpaceValue(int32_t Value, const std::string& SpaceType) {
  if (SpaceType == "KB") return Value * kKB;
  if (SpaceType == "MB") return Value * kMB;
  if (SpaceType == "GB") return Value * kGB;
  return Value;
}

int32_t compareSize(int64_t Size1, int64_t Size2) {
  // Compared instead of subtracted, since the difference of two 64-bit sizes can overflow.
  return Size1 > Size2 ? 1 : Size1 < Size2 ? -1 : 0;
}

}  // namespace MySize

std::string getSpeedStr(int32_t Speed) { return MySize::getFileSizeStr(Speed) + " / S"; }

namespace MyPercentage {

int32_t getPercent(int64_t Position, int64_t FileSize) {
  if (FileSize <= 0) return 100;
  // 128 bits hold Position * 100 even where 64 would overflow. Truncation means 1 of 3 gives 33,
  // and 100 appears only once Position reaches FileSize.
  __int128 p = static_cast<__int128>(Position) * 100 / FileSize;
  if (p > 100) return 100;
  // A negative Position stays negative (-50 of 200 gives -25); only values that do not fit the
  // return type are raised here. getPercentageStr shows them as "0 %".
  if (p < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(p);
}

std::string getPercentageStr(int32_t Percentage) {
  if (Percentage < 0) Percentage = 0;
  if (Percentage > 100) Percentage = 100;
  return std::to_string(Percentage) + " %";
}

std::string getPercentageStr(int64_t Position, int64_t FileSize) {
  return getPercentageStr(getPercent(Position, FileSize));
}

int32_t getStrToPercentage(const std::string& Text) {
  size_t pos = Text.find(" %");
  if (pos == std::string::npos) return 0;
  int64_t n = 0;
  // The value is checked against the 32-bit range but not clamped to 0..100, so "250 %" gives 250.
  if (!ParseInt64(Text.substr(0, pos), &n) || n < INT32_MIN || n > INT32_MAX) return 0;
  return static_cast<int32_t>(n);
}

std::string getCompareStr(int64_t Position, int64_t FileSize) {
  return MySize::getFileSizeStr(Position) + "/" + MySize::getFileSizeStr(FileSize);
}

}  // namespace MyPercentage

namespace MyDatetime {

bool Equals(TDateTime t1, TDateTime t2) { return SecondsBetween(t1, t2) == 0; }

bool EqualsTwoSecond(TDateTime t1, TDateTime t2) {
  int64_t secs = SecondsBetween(t1, t2);
  // Testing both sides of zero makes the order of the two times irrelevant, even if the count
  // carries a sign.
  return secs < 2 && secs > -2;
}

int32_t Compare(TDateTime t1, TDateTime t2) { return t1 > t2 ? 1 : t1 < t2 ? -1 : 0; }

std::string getAfterStr(TDateTime t) { return getTimeDistanceStr(t); }

std::string getAgoStr(TDateTime t) { return getTimeDistanceStr(t) + " ago"; }

}  // namespace MyDatetime

std::string getTimeDistanceStr(TDateTime t) { return getTimeDistanceStr(t, DateTimeNow()); }

// The sign of the distance is dropped, so a time ahead of |now| reads like one equally far behind.
// Only the largest whole unit is shown: 7199 seconds give "1 Hours", 90000 give "1 Days".
std::string getTimeDistanceStr(TDateTime t, TDateTime now) {
  // Half a millisecond absorbs the rounding of day serials.
  double secs = std::floor(std::fabs(now - t) * kSecondsPerDay + 0.0005);
  // A NaN or infinite distance ends as "1 Minutes"; converting it to an integer below would be
  // undefined.
  if (!std::isfinite(secs)) secs = 0;
  if (secs >= 86400) {
    double days = std::floor(secs / 86400);
    // The cap is applied while the value is still a double, so a huge distance is never converted.
    return std::to_string(days > 365 ? 365 : static_cast<int64_t>(days)) + " Days";
  }
  int64_t hours = static_cast<int64_t>(secs / 3600);
  if (hours > 0) return std::to_string(hours) + " Hours";
  int64_t mins = static_cast<int64_t>(secs / 60);
  return std::to_string(mins < 1 ? 1 : mins) + " Minutes";
}

}  // namespace stow::core
