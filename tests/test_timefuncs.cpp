// The date and time library's computations.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>

#include "kiv2DateUtils.h"
#include "kiv2TimeFunctions.h"
#include "kiv2Variant.h"

// Runs f and hands back the text of the EConvertError it throws. Any other exception type passes
// through and fails the calling test. An empty result means f returned normally, so comparing with
// a message catches both a missing error and a wrong one.
static std::string ConvertErrorOf(const std::function<void()> &f) {
  try {
    f();
  } catch (const EConvertError &e) {
    return e.what();
  }
  return "";
}

TEST(TimeFuncs, LeapYearsTakeTheYearAsGiven) {
  EXPECT_FALSE(TTimeLib::IsLeapYear(1900));
  EXPECT_TRUE(TTimeLib::IsLeapYear(2000));
  EXPECT_TRUE(TTimeLib::IsLeapYear(2004));
  EXPECT_FALSE(TTimeLib::IsLeapYear(2001));
  // This case alone could not expose a year cut to 16 bits, since 67536 and 2000 are both leap
  // years. The next one can: 67636 is divisible by 4 but not by 100, while 2100 is divisible by
  // 100 and not by 400.
  EXPECT_TRUE(TTimeLib::IsLeapYear(65536 + 2000));
  EXPECT_TRUE(TTimeLib::IsLeapYear(65536 + 2100));  // the year as given, not modulo 65536
  EXPECT_FALSE(TTimeLib::IsLeapYear(-1));
  // The divisibility rule holds below zero too: -4 leaves no remainder by 4 and a nonzero one by
  // 100. Year 0 is leap through the 400 rule.
  EXPECT_TRUE(TTimeLib::IsLeapYear(-4));
  EXPECT_TRUE(TTimeLib::IsLeapYear(0));
  EXPECT_EQ(IsLeapYearOf(Variant(2000)).Kind(), TVarKind::Boolean);
}

TEST(TimeFuncs, EncodeChecksItsParts) {
  // A date is a count of days from 30 December 1899 and a time is a fraction of a day, so noon is
  // 0.5. These values are exact in binary, which permits plain equality.
  EXPECT_EQ(TTimeLib::EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(TTimeLib::EncodeDate(1899, 12, 31), 1.0);
  EXPECT_EQ(TTimeLib::EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(TTimeLib::EncodeTime(0, 0, 0, 0), 0.0);
  const std::string DateText = "Invalid argument to date encode", TimeText = "Invalid argument to time encode";
  // Each call breaks one rule: a day past its month's end, a month outside 1 to 12, or a year
  // outside 1 to 9999. All of them must end in the same text, whichever part is wrong.
  for (auto f : std::initializer_list<std::function<void()>>{
           [] { TTimeLib::EncodeDate(2001, 2, 29); }, [] { TTimeLib::EncodeDate(0, 1, 1); },
           [] { TTimeLib::EncodeDate(10000, 1, 1); }, [] { TTimeLib::EncodeDate(2001, 13, 1); },
           [] { TTimeLib::EncodeDate(2001, 0, 1); }, [] { TTimeLib::EncodeDate(2001, 4, 31); },
           [] { TTimeLib::EncodeDate(-1, 1, 1); }, [] { TTimeLib::EncodeDate(INT32_MIN, INT32_MAX, 1); },
           // Parts beyond 16 bits are not taken modulo 65536.
           [] { TTimeLib::EncodeDate(65536 + 2001, 1, 1); }, [] { TTimeLib::EncodeDate(2001, 65536 + 1, 1); }})
    EXPECT_EQ(ConvertErrorOf(f), DateText);
  // The first values past each range, plus parts that would become valid if cut to 16 bits: 65536
  // + 12 would turn into hour 12, and 65536 milliseconds into 0.
  for (auto f : std::initializer_list<std::function<void()>>{
           [] { TTimeLib::EncodeTime(24, 0, 0, 0); }, [] { TTimeLib::EncodeTime(0, 60, 0, 0); },
           [] { TTimeLib::EncodeTime(0, 0, 60, 0); }, [] { TTimeLib::EncodeTime(0, 0, 0, 1000); },
           [] { TTimeLib::EncodeTime(-1, 0, 0, 0); }, [] { TTimeLib::EncodeTime(65536 + 12, 0, 0, 0); },
           [] { TTimeLib::EncodeTime(0, 0, 0, 65536); }})
    EXPECT_EQ(ConvertErrorOf(f), TimeText);
  // The accepting side of the limits: 2000 is leap by the 400 rule, and 23:59:59.999 is the last
  // millisecond of a day.
  EXPECT_NO_THROW(TTimeLib::EncodeDate(2000, 2, 29));
  EXPECT_NO_THROW(TTimeLib::EncodeTime(23, 59, 59, 999));
}

TEST(TimeFuncs, DayOfWeekIsAWord) {
  // Days are numbered from Sunday as 1 to Saturday as 7. Day 0 is a Saturday, hence 7, and day 1
  // wraps round to 1.
  const Variant sat = DayOfWeekOf(Variant(0));
  EXPECT_EQ(sat.Kind(), TVarKind::Word);
  EXPECT_EQ(sat.ToInteger(), 7);
  EXPECT_EQ(DayOfWeekOf(Variant(1)).ToInteger(), 1);
  // The fraction is cut towards zero, so -1.5 counts as day -1. Rounding down would give day -2, a
  // Thursday, and the result 5.
  EXPECT_EQ(DayOfWeekOf(Variant(-1.5)).ToInteger(), 6); // 29 December 1899, a Friday
  EXPECT_EQ(DayOfWeekOf(Variant::MakeDate(TTimeLib::EncodeDate(2024, 1, 1))).ToInteger(), 2);
}

TEST(TimeFuncs, TextConversionsUseTheEngineSettings) {
  const double dt = TTimeLib::EncodeDate(2001, 2, 3) + TTimeLib::EncodeTime(4, 5, 6, 0);
  EXPECT_EQ(DateTimeToStrOf(Variant::MakeDate(dt)).ToString(), "2001-02-03 04:05:06");
  // A value without a fraction prints as the date alone, so midnight leaves no "00:00:00" in the
  // text.
  EXPECT_EQ(DateTimeToStrOf(Variant::MakeDate(std::floor(dt))).ToString(), "2001-02-03");
  EXPECT_EQ(DateToStrOf(Variant::MakeDate(dt)).ToString(), "2001-02-03");
  EXPECT_EQ(TimeToStrOf(Variant::MakeDate(dt)).ToString(), "04:05:06");

  const Variant parsed = StrToDateTimeOf(Variant("2001-02-03 04:05:06"));
  EXPECT_EQ(parsed.Kind(), TVarKind::Date);
  // Date and time are added in floating point, so the last bits may differ. The tolerance of 1e-9
  // day is about 0.09 milliseconds, well below the smallest unit a time is encoded from.
  EXPECT_NEAR(parsed.ToFloat(), dt, 1e-9);
  EXPECT_EQ(StrToDateOf(Variant("2001-02-03")).ToFloat(), std::floor(dt));
  EXPECT_EQ(StrToDateOf(Variant("2001-02-03")).Kind(), TVarKind::Date);
  EXPECT_NEAR(StrToTimeOf(Variant("04:05:06")).ToFloat(), dt - std::floor(dt), 1e-9);

  // The message quotes the input unchanged and names the kind that was asked for, so each of the
  // three conversions has its own wording.
  EXPECT_EQ(ConvertErrorOf([] { StrToDateOf(Variant("x")); }), "'x' is not a valid date");
  EXPECT_EQ(ConvertErrorOf([] { StrToTimeOf(Variant("25:00")); }), "'25:00' is not a valid time");
  EXPECT_EQ(ConvertErrorOf([] { StrToDateTimeOf(Variant("2001-13-01")); }), "'2001-13-01' is not a valid date and time");
}

TEST(TimeFuncs, ClockValues) {
  // The three values come from separate clock reads and may fall on either side of midnight. They
  // are therefore checked one by one and not against each other.
  const Variant now = NowValue(), date = DateValue(), time = TimeValue();
  EXPECT_EQ(now.Kind(), TVarKind::Date);
  EXPECT_EQ(date.Kind(), TVarKind::Date);
  EXPECT_EQ(time.Kind(), TVarKind::Date);
  EXPECT_EQ(date.ToFloat(), std::floor(date.ToFloat()));
  // A time is the fraction of a day only: 0 is allowed at midnight, but 1 would already be the
  // next day.
  EXPECT_GE(time.ToFloat(), 0.0);
  EXPECT_LT(time.ToFloat(), 1.0);
  // Some day after this code was written and before the calendar ends.
  EXPECT_GT(now.ToFloat(), TTimeLib::EncodeDate(2024, 1, 1));
  EXPECT_LT(now.ToFloat(), TTimeLib::EncodeDate(9999, 12, 31));
}
