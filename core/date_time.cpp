#include "core/date_time.h"

#include <algorithm>
#include <cmath>

namespace stow::core {
namespace {
// Days from 1899-12-30 to 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;
}

TDateTime UnixToDateTime(std::time_t t, bool utc) {
  if (!utc) {
    std::tm tm{};
    localtime_r(&t, &tm);
    t += tm.tm_gmtoff;
  }
  return kUnixEpochDays + static_cast<double>(t) / kSecondsPerDay;
}

std::time_t DateTimeToUnix(TDateTime d, bool utc) {
  double whole = std::floor((d - kUnixEpochDays) * kSecondsPerDay + 0.5e-3);
  // Times come from peers and files too: NaN or a value past the range of time_t would make
  // the conversion undefined. Such a time becomes the epoch or the nearest bound (2^62 s).
  constexpr double kBound = 4611686018427387904.0;
  if (std::isnan(whole)) whole = 0;
  auto secs = static_cast<std::time_t>(std::clamp(whole, -kBound, kBound));
  if (!utc) {
    std::tm tm{};
    localtime_r(&secs, &tm);
    secs -= tm.tm_gmtoff;
  }
  return secs;
}

TDateTime DateTimeNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  double secs = static_cast<double>(ts.tv_sec + tm.tm_gmtoff) + ts.tv_nsec / 1e9;
  return kUnixEpochDays + secs / kSecondsPerDay;
}

TDateTime DateTimeNowUtc() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  double secs = static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
  return kUnixEpochDays + secs / kSecondsPerDay;
}

int64_t SecondsBetween(TDateTime from, TDateTime to) {
  // Whole milliseconds first: day fractions are not exact, and 5 s must not read as 4.999.
  int64_t ms = std::llround((to - from) * kSecondsPerDay * 1000.0);
  return ms / 1000;
}

}  // namespace stow::core
