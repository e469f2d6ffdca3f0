#pragma once
// Date-times are day-serial numbers as the stored files and the wire carry them: whole days
// since 1899-12-30 plus the fraction of the day.
#include <cstdint>
#include <ctime>

namespace stow::core {

using TDateTime = double;

// Now, in local time.
TDateTime DateTimeNow();
// Now, in UTC.
TDateTime DateTimeNowUtc();
// A POSIX time as a day serial: in local time, or in UTC when |utc|.
TDateTime UnixToDateTime(std::time_t t, bool utc);
// The reverse of UnixToDateTime (whole seconds, truncated). NaN gives 0; a time past the
// range of time_t gives the nearest of -2^62 and 2^62 seconds.
std::time_t DateTimeToUnix(TDateTime d, bool utc);
// Whole seconds from |from| to |to| (negative when |to| is earlier), truncated.
int64_t SecondsBetween(TDateTime from, TDateTime to);

constexpr double kSecondsPerDay = 86400.0;

}  // namespace stow::core
