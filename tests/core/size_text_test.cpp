// Size, speed, percentage and time texts shown on screen and read back for sorting.
#include <gtest/gtest.h>

#include "core/my_size.h"
#include "core/shared_helpers.h"
#include "support/test_support.h"

namespace stow::core {
namespace {

// Sizes are cut to at most three significant digits, trailing zeros dropped: 12902 / 1024 is
// 12.599 and shows as 12.5. Whole parts are never shortened, so 1000 KB keeps four digits because
// the unit changes only at 1024. GB is the largest unit, which is why INT64_MAX gives a ten-digit
// count.
TEST(SizeText, ThreeDigitsTruncated) {
  struct Case {
    int64_t size;
    const char* text;
  } cases[] = {
      {0, "0 B"},           {-5, "0 B"},           {1023, "1023 B"},
      {1024, "1 KB"},       {1536, "1.5 KB"},      {1048575, "1023 KB"},
      {1073741824, "1 GB"}, {1288490, "1.22 MB"},  // 1.2288 MB truncated, not rounded
      {12902, "12.5 KB"},   {1024 * 1000, "1000 KB"}, {1100, "1.07 KB"},
      {INT64_MAX, "8589934591 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(MySize::getFileSizeStr(c.size), c.text) << c.size;
  EXPECT_EQ(getSpeedStr(1572864), "1.5 MB / S");
}

// Parsing counts in hundredths of a unit with whole-number division, so it gives a sort key and
// not the original size: "1.5 KB" is 150 * (1024 / 100) = 1500, though 1536 bytes produced that
// text. Plain bytes come back exactly, a comma works as a decimal point, and text without a unit
// or a number gives 0.
TEST(SizeText, ParseBackForSorting) {
  struct Case {
    const char* text;
    int64_t size;
  } cases[] = {
      {"1023 B", 1023},         {"1.5 KB", 1500},        {"1,5 KB", 1500},
      {"2 MB", 200 * (1048576 / 100)}, {"1 GB", 100 * (1073741824 / 100)},
      {"1023", 0},              {"abc KB", 0},           {"", 0},
      {"0.125 KB", 10 * 12},  // ties go to even hundredths
  };
  for (const auto& c : cases) EXPECT_EQ(MySize::getFileSize(c.text), c.size) << c.text;
}

TEST(SizeText, UnitValues) {
  EXPECT_EQ(MySize::getSizeValue(0, 2), 2048);
  EXPECT_EQ(MySize::getSizeValue(3, 1), 1099511627776LL);
  // An unknown unit code leaves the value unscaled.
  EXPECT_EQ(MySize::getSizeValue(9, 7), 7);
  EXPECT_EQ(MySize::getSpaceValue(3, "MB"), 3 * 1048576);
  // The textual form does not know "TB" and returns the number as it is, unlike code 3 above,
  // which multiplies by 1024 to the fourth power.
  EXPECT_EQ(MySize::getSpaceValue(3, "TB"), 3);
  EXPECT_EQ(MySize::compareSize(2, 1), 1);
  EXPECT_EQ(MySize::compareSize(1, 1), 0);
  EXPECT_EQ(MySize::compareSize(0, 1), -1);
}

TEST(PercentText, ClampedAndTruncated) {
  // A total of zero or less counts as complete, which also avoids a division by zero.
  EXPECT_EQ(MyPercentage::getPercent(5, 0), 100);
  EXPECT_EQ(MyPercentage::getPercent(5, -1), 100);
  EXPECT_EQ(MyPercentage::getPercent(200, 100), 100);
  EXPECT_EQ(MyPercentage::getPercent(2, 3), 66);
  // Only the upper end is clamped here; the text form below also raises negatives to 0.
  EXPECT_EQ(MyPercentage::getPercent(-50, 100), -50);
  // Multiplying by 100 first would exceed 64 bits. Halving the odd INT64_MAX rounds down, so the
  // share is just under one half and truncates to 49.
  EXPECT_EQ(MyPercentage::getPercent(INT64_MAX / 2, INT64_MAX), 49);  // no overflow
  EXPECT_EQ(MyPercentage::getPercentageStr(150), "100 %");
  EXPECT_EQ(MyPercentage::getPercentageStr(-3), "0 %");
  EXPECT_EQ(MyPercentage::getPercentageStr(int64_t{1}, int64_t{4}), "25 %");
  EXPECT_EQ(MyPercentage::getStrToPercentage("42 %"), 42);
  // The " %" ending is required; a bare number reads as 0.
  EXPECT_EQ(MyPercentage::getStrToPercentage("42"), 0);
  EXPECT_EQ(MyPercentage::getStrToPercentage("x %"), 0);
  EXPECT_EQ(MyPercentage::getCompareStr(1536, 1048576), "1.5 KB/1 MB");
}

TEST(TimeText, DistancesAndEquality) {
  const TDateTime now = 45000.5;
  // TDateTime counts days, so one second is 1/86400.
  const double sec = 1.0 / 86400;
  struct Case {
    double ago_seconds;
    const char* text;
  } cases[] = {
      {20, "1 Minutes"},         {0, "1 Minutes"},         {150, "2 Minutes"},
      {3 * 3600 + 5, "3 Hours"}, {2 * 86400, "2 Days"},    {400 * 86400.0, "365 Days"},
      {-2 * 86400, "2 Days"},    // a time in the future counts the same distance
  };
  for (const auto& c : cases)
    EXPECT_EQ(getTimeDistanceStr(now - c.ago_seconds * sec, now), c.text) << c.ago_seconds;
  EXPECT_EQ(MyDatetime::getAgoStr(DateTimeNow() - 2.0), "2 Days ago");

  // Times are kept to the second: one second apart is another time, except where a store
  // keeps only even seconds.
  EXPECT_TRUE(MyDatetime::Equals(now, now));
  EXPECT_FALSE(MyDatetime::Equals(now, now + 1 * sec));
  EXPECT_FALSE(MyDatetime::Equals(now + 1 * sec, now));
  EXPECT_FALSE(MyDatetime::Equals(now, now + 4 * sec));
  EXPECT_TRUE(MyDatetime::EqualsTwoSecond(now, now + 1 * sec));
  EXPECT_TRUE(MyDatetime::EqualsTwoSecond(now + 1 * sec, now));
  // The tolerance stops short of two full seconds.
  EXPECT_FALSE(MyDatetime::EqualsTwoSecond(now, now + 2 * sec));
  EXPECT_EQ(MyDatetime::Compare(now + sec, now), 1);
  EXPECT_EQ(MyDatetime::Compare(now, now), 0);
  EXPECT_EQ(MyDatetime::Compare(now, now + sec), -1);
}

TEST(TimeText, ScheduleTypes) {
  EXPECT_EQ(TimeTypeUtil::getMins(3, 2), 20160);
  EXPECT_EQ(TimeTypeUtil::getMins(4, 1), 43200);
  EXPECT_EQ(TimeTypeUtil::getMins(9, 7), 7);
  struct Case {
    // The largest unit that fits wins and the rest is dropped: 90000 minutes / 43200 per 30-day
    // month gives type 4, value 2.
    int mins, type, value;
  } find[] = {{20160, 3, 2}, {59, 0, 59}, {60, 1, 1}, {1439, 1, 23}, {1440, 2, 1}, {90000, 4, 2}};
  for (const auto& c : find) {
    // Starting at -1, which no case expects, exposes an output left unset.
    int32_t type = -1, value = -1;
    TimeTypeUtil::FindTimeInfo(c.mins, type, value);
    EXPECT_EQ(type, c.type) << c.mins;
    EXPECT_EQ(value, c.value) << c.mins;
  }
  EXPECT_EQ(TimeTypeUtil::getTimeShow(2, 2), "2 Days");
  EXPECT_EQ(TimeTypeUtil::getTimeTypeStr(7), "Minutes");
  struct Show {
    std::string got, want;
  } shows[] = {
      {TimeTypeUtil::getMinShowStr(90), "1.5 Hours"},  {TimeTypeUtil::getMinShowStr(61), "1 Hours"},
      {TimeTypeUtil::getMinShowStr(30), "30 Minutes"}, {TimeTypeUtil::getMinShowStr(1440), "1 Days"},
      {TimeTypeUtil::getSecondShowStr(5400), "1.5 Hours"},
      {TimeTypeUtil::getSecondShowStr(59), "59 Seconds"},
      {TimeTypeUtil::getSecondShowStr(129600), "1.5 Days"},
  };
  // At most one decimal survives: 61 / 60 is 1.017 and shows as "1 Hours".
  for (const auto& s : shows) EXPECT_EQ(s.got, s.want);
}

TEST(NumberText, DotWhateverTheLocaleAndCountGroups) {
  EXPECT_EQ(MyRegionUtil::getDecimalSeparator(), ".");
  EXPECT_EQ(MyRegionUtil::ReadRemoteTimeStr(41521.5), "41521.5");
  EXPECT_EQ(MyRegionUtil::ReadRemoteTimeStr(41521.0), "41521");
  EXPECT_DOUBLE_EQ(MyRegionUtil::ReadLocalTime("41521.5"), 41521.5);
  EXPECT_DOUBLE_EQ(MyRegionUtil::ReadLocalTime("41521,5"), 41521.5);
  // Taken before the call, so the fallback's own clock reading cannot be earlier.
  TDateTime before = DateTimeNow();
  EXPECT_GE(MyRegionUtil::ReadLocalTime("not a time"), before);  // falls back to now
  double v = 45123.123456789012;
  // The tolerance is in days, about 86 microseconds.
  EXPECT_NEAR(MyRegionUtil::ReadLocalTime(MyRegionUtil::ReadRemoteTimeStr(v)), v, 1e-9);

  EXPECT_EQ(MyCount::getCountStr(1234567), "1,234,567");
  EXPECT_EQ(MyCount::getCountStr(999), "999");
  EXPECT_EQ(MyCount::getCountStr(0), "0");
  EXPECT_EQ(MyCount::getCountInt("1,234,567"), 1234567);
  // One stray character voids the whole text; the leading 12 is not kept.
  EXPECT_EQ(MyCount::getCountInt("12a"), 0);
  EXPECT_EQ(MyCount::getCountInt(""), 0);
}

}  // namespace
}  // namespace stow::core
