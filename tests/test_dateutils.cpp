// The calendar of date-time values, date-time formatting and parsing.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "kiv2DateUtils.h"
#include "kiv2Errors.h"
#include "kiv2RunContext.h"

namespace {

// Turns a result or a thrown error into one string, so that a table can hold both in the same
// column. The prefix tells the two error types apart, and an exception of another type goes on to
// the test framework.
std::string Outcome(const std::function<std::string()> &f) {
  try {
    return f();
  } catch (const EConvertError &e) {
    return std::string("convert error: ") + e.what();
  } catch (const EVariantError &e) {
    return std::string("error: ") + e.what();
  }
}

// "yyyy-mm-dd hh:nn:ss.zzz" of a value.
std::string Stamp(double dt) {
  // Stamp decodes with the function under test, so the tests that compare stamps rely on the
  // Decode cases being right.
  int y, m, d, h, n, s, ms;
  DecodeDateTime(dt, y, m, d, h, n, s, ms);
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, n, s, ms);
  return buf;
}

int CurrentYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900, so 101 stands for 2001.
  return local.tm_year + 1900;
}

// 2001-02-04 (a Sunday) 03:04:05.006
const double Sample = 36926.0 + (3 * 3600000.0 + 4 * 60000.0 + 5 * 1000.0 + 6) / 86400000.0;

}  // namespace

// A date is a count of days with 1899-12-30 as day 0, so earlier dates are negative and 1900-01-01
// is 2.
TEST(DateUtils, EncodeDate) {
  struct TCase {
    int Y, M, D;
    std::string Expected;
  };
  // The failing rows sit just outside the limits: years run from 1 to 9999, and 29 February exists
  // in 2000 but not in 1900, a century year not divisible by 400.
  const std::vector<TCase> cases = {
      {1899, 12, 30, "0"},      {1899, 12, 31, "1"},       {1900, 1, 1, "2"},
      {1800, 1, 1, "-36522"},   {2000, 1, 1, "36526"},     {2001, 2, 4, "36926"},
      {2000, 2, 29, "36585"},   {1, 1, 1, "-693593"},      {9999, 12, 31, "2958465"},
      {2001, 2, 29, "convert error: Invalid argument to date encode"},
      {1900, 2, 29, "convert error: Invalid argument to date encode"},
      {2001, 4, 31, "convert error: Invalid argument to date encode"},
      {2001, 13, 1, "convert error: Invalid argument to date encode"},
      {2001, 0, 1, "convert error: Invalid argument to date encode"},
      {2001, 1, 0, "convert error: Invalid argument to date encode"},
      {0, 1, 1, "convert error: Invalid argument to date encode"},
      {10000, 1, 1, "convert error: Invalid argument to date encode"},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(Outcome([&] { return FloatToStr(EncodeDate(c.Y, c.M, c.D)); }), c.Expected)
        << c.Y << "-" << c.M << "-" << c.D;
}

// A time is a fraction of a day. The last millisecond is 86399999 / 86400000, which gives
// 0.999999988425926 in the table.
TEST(DateUtils, EncodeTime) {
  struct TCase {
    int H, N, S, MS;
    std::string Expected;
  };
  // A field over its limit is refused, not carried: 0:60 does not become 1:00.
  const std::vector<TCase> cases = {
      {12, 0, 0, 0, "0.5"},
      {6, 0, 0, 0, "0.25"},
      {0, 0, 0, 0, "0"},
      {23, 59, 59, 999, "0.999999988425926"},
      {24, 0, 0, 0, "convert error: Invalid argument to time encode"},
      {0, 60, 0, 0, "convert error: Invalid argument to time encode"},
      {0, 0, 60, 0, "convert error: Invalid argument to time encode"},
      {0, 0, 0, 1000, "convert error: Invalid argument to time encode"},
      {-1, 0, 0, 0, "convert error: Invalid argument to time encode"},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(Outcome([&] { return FloatToStr(EncodeTime(c.H, c.N, c.S, c.MS)); }), c.Expected) << c.H;
}

// The day is the value cut toward zero and the time is the absolute value of what remains. For
// -1.25 that is day -1, 29 December, at 0.25 of a day, 06:00. As a result -0.5 and 0.5 decode to
// the same moment.
TEST(DateUtils, Decode) {
  // In the rounding row the value is about 0.0009 ms short of midnight, so it rounds up and
  // carries into the next day. The last row shows that decoding reaches into year 0, which
  // EncodeDate refuses.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "1899-12-30 00:00:00.000"},
      {0.5, "1899-12-30 12:00:00.000"},
      {-1.25, "1899-12-29 06:00:00.000"},  // the time of a negative value is its fraction's absolute value
      {-0.5, "1899-12-30 12:00:00.000"},
      {36526.75, "2000-01-01 18:00:00.000"},
      {Sample, "2001-02-04 03:04:05.006"},
      {36926.99999999999, "2001-02-05 00:00:00.000"},  // to the nearest millisecond
      {-693593, "0001-01-01 00:00:00.000"},
      {2958465.5, "9999-12-31 12:00:00.000"},
      {-693594, "0000-12-31 00:00:00.000"},
  };
  for (const auto &[value, stamp] : cases) EXPECT_EQ(Stamp(value), stamp) << value;
  // Not a number, infinity and a day count far beyond year 9999 raise the variant error, not the
  // convert error of the encoders.
  for (double bad : {std::nan(""), HUGE_VAL, 1e12})
    EXPECT_EQ(Outcome([&] { return Stamp(bad); }), "error: Could not convert " + FloatToStr(bad) + " to DateTime");
}

TEST(DateUtils, Calendar) {
  EXPECT_EQ(DayOfWeek(0), 7);  // 30 December 1899 was a Saturday
  // Days of the week run from 1 for Sunday to 7 for Saturday.
  EXPECT_EQ(DayOfWeek(1), 1);
  EXPECT_EQ(DayOfWeek(-1), 6);
  // The value is cut toward zero to day 0, a Saturday. Rounding down would give day -1, a Friday.
  EXPECT_EQ(DayOfWeek(-0.5), 7);
  EXPECT_EQ(DayOfWeek(Sample), 1);
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 2, 29)), 5);

  // A century year is a leap year only when 400 divides it, hence 1600 and 2000 but not 1900.
  const std::vector<std::pair<int, bool>> years = {{1900, false}, {2000, true}, {2004, true}, {2001, false}, {1600, true}};
  for (const auto &[year, leap] : years) EXPECT_EQ(IsLeapYear(year), leap) << year;
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  EXPECT_EQ(DaysInMonth(2001, 2), 28);
  // A month out of range gives 0 days and no exception.
  EXPECT_EQ(DaysInMonth(2001, 13), 0);

  struct TIncCase {
    double From;
    int Months;
    std::string Expected;
  };
  const double jan31 = EncodeDate(2001, 1, 31), mar31 = EncodeDate(2001, 3, 31);
  // A day the target month lacks becomes that month's last day, so 31 January plus one month is 28
  // February. The time of day is kept: 0.4375 of a day stays 10:30. Months carry over years in
  // both directions, as in January 2001 less 13 months, which is December 1999.
  const std::vector<TIncCase> cases = {
      {jan31, 1, "2001-02-28 00:00:00.000"},
      {mar31, -1, "2001-02-28 00:00:00.000"},
      {jan31 + 0.4375, 12, "2002-01-31 10:30:00.000"},
      {EncodeDate(2001, 1, 15), -13, "1999-12-15 00:00:00.000"},
      {EncodeDate(2000, 2, 29), 48, "2004-02-29 00:00:00.000"},
      {-1.25, 1, "1900-01-29 06:00:00.000"},
      {EncodeDate(1900, 1, 15) + 0.25, -1, "1899-12-15 06:00:00.000"},
  };
  for (const TIncCase &c : cases) EXPECT_EQ(Stamp(IncMonth(c.From, c.Months)), c.Expected) << c.Months;
  // Crossing day 0 changes the sign of the time part. The 06:00 in -1.25 is subtracted from day
  // -1, but after the move to a positive day it has to be added.
  EXPECT_EQ(IncMonth(-1.25, 1), EncodeDate(1900, 1, 29) + 0.25);
  // The other way round: 1899-12-15 is day -15, so 06:00 on it is -15.25.
  EXPECT_EQ(IncMonth(EncodeDate(1900, 1, 15) + 0.25, -1), EncodeDate(1899, 12, 15) - 0.25);
  // The month after December 9999 is out of range and fails with EncodeDate's own message.
  EXPECT_EQ(Outcome([] { return FloatToStr(IncMonth(EncodeDate(9999, 12, 1), 1)); }),
            "convert error: Invalid argument to date encode");
}

TEST(DateUtils, Format) {
  struct TCase {
    const char *Format;
    double Value;
    std::string Expected;
  };
  const double afternoon = EncodeDate(2001, 2, 4) + EncodeTime(15, 0, 0, 0);
  const double morning = EncodeDate(2001, 2, 4) + EncodeTime(3, 0, 0, 0);
  const double midnightHalf = EncodeDate(2001, 2, 4) + EncodeTime(0, 30, 0, 0);
  const double noon = EncodeDate(2001, 2, 4) + 0.5;
  // Letters count in either case. An am/pm marker anywhere in the format switches h to the 12-hour
  // clock, so 00:30 is 12 and 15:00 is 3, but the same text in quotes is copied and leaves h at
  // 15. A quote that is never closed runs to the end. An empty format acts as "c", which leaves
  // the time out at midnight.
  const std::vector<TCase> cases = {
      {"c", Sample, "2001-02-04 03:04:05"},
      {"c", 36926, "2001-02-04"},
      {"c", 36926 + 1 / 86400000.0, "2001-02-04"},  // milliseconds do not count
      {"", noon, "2001-02-04 12:00:00"},
      {"d/m/yy", Sample, "4-2-01"},
      {"dd.mm.yyyy", Sample, "04.02.2001"},
      {"YYYY-MM-DD", Sample, "2001-02-04"},
      {"ddd dddd", Sample, "Sun Sunday"},
      {"mmm mmmm", Sample, "Feb February"},
      {"h:n:s.z", Sample, "3:4:5.6"},
      {"hh:nn:ss.zzz", Sample, "03:04:05.006"},
      {"hh:mm", Sample, "03:04"},  // m right after h is the minute
      {"mm", Sample, "02"},
      {"h am/pm", afternoon, "3 pm"},
      {"h AM/PM", morning, "3 AM"},
      {"h Am/pM", afternoon, "3 pM"},
      {"h A/P", afternoon, "3 P"},
      {"hh ampm", midnightHalf, "12 AM"},
      {"h:nn am/pm", noon, "12:00 pm"},
      {"hh", afternoon, "15"},
      {"h 'am/pm'", afternoon, "15 am/pm"},
      {"'day' d \"of\" mmmm", Sample, "day 4 of February"},
      {"'open", Sample, "open"},
      {"ddddd", Sample, "2001-02-04"},
      {"dddddd", Sample, "Sunday, February 4, 2001"},
      {"t", Sample, "03:04"},
      {"tt", Sample, "03:04:05"},
      {"yy", EncodeDate(2009, 1, 1), "09"},
      {"yyyy", EncodeDate(5, 1, 1), "0005"},
      {"yyyy-mm-dd hh:nn", -1.25, "1899-12-29 06:00"},
      {"x;b", Sample, "x;b"},
  };
  for (const TCase &c : cases) EXPECT_EQ(FormatDateTime(c.Format, c.Value), c.Expected) << c.Format;

  TFormatSettings slash;
  slash.DateSeparator = '/';
  slash.TimeSeparator = '.';
  // In a format, "/" and ":" stand for the separators of the settings, here "/" and ".".
  EXPECT_EQ(FormatDateTime("yyyy/mm/dd hh:nn", Sample, slash), "2001/02/04 03.04");
  slash.ShortDateFormat = "c";  // a format naming itself stops expanding
  // The value has no time part, so "c" expands to the short date format alone, which is "c" again,
  // and nothing is written.
  EXPECT_EQ(FormatDateTime("c", 36926, slash), "");

  EXPECT_EQ(DateTimeToStr(0), "1899-12-30");
  EXPECT_EQ(DateTimeToStr(0.5), "1899-12-30 12:00:00");
  EXPECT_EQ(DateToStr(Sample), "2001-02-04");
  EXPECT_EQ(TimeToStr(Sample), "03:04:05");
}

// Under a run whose stop is requested, a format of megabytes gives way to
// the stop whichever of its parts is long; without a stop it formats whole.
TEST(DateUtils, LongFormatGivesWayToAStop) {
  const std::size_t mega = std::size_t(5) << 20;
  // Each format is long in a different way, so that one part of the formatter that does not look
  // for the stop would show up as a run to the end.
  const std::string formats[] = {
      std::string(mega, 'x'),                // plain characters
      std::string(mega, 'y'),                // one run of a letter
      "'" + std::string(mega, 'x') + "'",    // quoted text
      "h" + std::string(mega, 'x') + "am/pm",  // the look for an am/pm marker
      std::string(mega / 8, 'c'),            // nested formats
  };
  // The stop is requested before any formatting begins, so the outcome does not depend on timing.
  std::atomic<std::uint64_t> state{RunStopBit};
  TRunContext context;
  context.StopState = &state;
  {
    // FormatDateTime takes no context argument. It works under this one only while the scope
    // lives, which is why the last check of the test stands outside the block.
    TRunContextScope scope(&context);
    for (std::size_t i = 0; i < std::size(formats); ++i) {
      try {
        FormatDateTime(formats[i], Sample);
        ADD_FAILURE() << "format " << i << " ran to its end";
      } catch (const EScriptError &e) {
        EXPECT_STREQ(e.what(), StoppedMessage) << i;
      }
    }
    // A short format still completes with the stop requested.
    EXPECT_EQ(FormatDateTime("yyyy", Sample), "2001");
  }
  const std::string text(mega, 'x');
  // The format is a quoted text, then yy, then a second quoted text left open, so the result is
  // the two texts around "01".
  EXPECT_EQ(FormatDateTime("'" + text + "'yy\"" + text, Sample), text + "01" + text);
}

// A format that makes far more text than it reads counts that text against
// the run's memory while it grows, and gives it back when it is done.
TEST(DateUtils, LongFormatCountsItsTextAgainstTheBudget) {
  TRunContext context;
  context.MemoryBudget = std::size_t(1) << 20;
  {
    TRunContextScope scope(&context);
    try {
      std::string format;
      // The loop runs 262144 times, as the shift binds tighter than the comparison. The format
      // takes 524288 bytes, half the budget, but each "c " becomes the 20 bytes of "2001-02-04
      // 03:04:05 ", which makes five times the budget.
      for (int i = 0; i < 256 << 10; ++i) format += "c ";  // ten bytes for each byte
      FormatDateTime(format, Sample);
      ADD_FAILURE() << "the format ran to its end";
    } catch (const EScriptError &e) {
      EXPECT_STREQ(e.what(), MemoryLimitMessage);
    }
    // The count must return to zero on the way out through the exception as well, or later work in
    // the same run would start with less memory.
    EXPECT_EQ(context.MemoryHeld, 0u);
    std::string format;
    for (int i = 0; i < 10000; ++i) format += "c ";
    const std::string one = FormatDateTime("c ", Sample);
    // Ten thousand times 20 bytes is 200000, well within the budget of 1048576.
    EXPECT_EQ(FormatDateTime(format, Sample).size(), 10000 * one.size());
    EXPECT_EQ(context.MemoryHeld, 0u);
  }
}

TEST(DateUtils, Parse) {
  using TTry = bool (*)(std::string_view, double &);
  struct TCase {
    TTry Parse;
    const char *Text;
    std::string Expected;  // a stamp, or "fail"
  };
  // The functions are overloaded, with a form that also takes format settings. The type TTry
  // selects the form with two arguments.
  const TTry date = TryStrToDate, time = TryStrToTime, both = TryStrToDateTime;
  // The whole text has to be used up, so a trailing "x" or an open "12:" fails. Digits after the
  // point are a decimal fraction, so ".5" is 500 ms. With an am/pm marker, on either side of the
  // time, the hour must be from 1 to 12. A time without a date falls on day 0, 1899-12-30.
  const std::vector<TCase> cases = {
      {date, "2001-02-04", "2001-02-04 00:00:00.000"},
      {date, " 2001 - 2 - 4 ", "2001-02-04 00:00:00.000"},
      {date, "99-12-31", "1999-12-31 00:00:00.000"},
      {date, "2001-02-30", "fail"},
      {date, "2001/02/04", "fail"},
      {date, "2001-02-04x", "fail"},
      {date, "2001-", "fail"},
      {date, "abc", "fail"},
      {date, "", "fail"},
      {time, "12:00", "1899-12-30 12:00:00.000"},
      {time, "12", "1899-12-30 12:00:00.000"},
      {time, "3:04:05.006", "1899-12-30 03:04:05.006"},
      {time, "3:04:05.5", "1899-12-30 03:04:05.500"},
      {time, "3 PM", "1899-12-30 15:00:00.000"},
      {time, "12 am", "1899-12-30 00:00:00.000"},
      {time, "12:30 pm", "1899-12-30 12:30:00.000"},
      {time, "pm 3:00", "1899-12-30 15:00:00.000"},
      {time, "13 PM", "fail"},
      {time, "0 AM", "fail"},
      {time, "24:00", "fail"},
      {time, "12:60", "fail"},
      {time, "12:", "fail"},
      {time, "", "fail"},
      {both, "2001-02-04 03:04:05", "2001-02-04 03:04:05.000"},
      {both, "2001-02-04", "2001-02-04 00:00:00.000"},
      {both, "12:00", "1899-12-30 12:00:00.000"},
      {both, "1899-12-29 06:00", "1899-12-29 06:00:00.000"},
      {both, "2001-02-04 25:00", "fail"},
      {both, "2001-02-04 x", "fail"},
  };
  for (const TCase &c : cases) {
    double v = 0;
    EXPECT_EQ(c.Parse(c.Text, v) ? Stamp(v) : std::string("fail"), c.Expected) << "'" << c.Text << "'";
  }
  double v = 0;
  ASSERT_TRUE(TryStrToDateTime("1899-12-29 06:00", v));
  // On a day before day 0 the time is subtracted: -1 - 0.25.
  EXPECT_EQ(v, -1.25);
  ASSERT_TRUE(TryStrToDate("02-04", v));  // the current year
  EXPECT_EQ(v, EncodeDate(CurrentYear(), 2, 4));

  // The short date format sets the order of the fields, so "4/2/2001" here and "2/4/2001" under
  // "m/d/yyyy" are the same day. The number of letters does not set the number of digits: "dd"
  // accepts "4".
  TFormatSettings dmy;
  dmy.ShortDateFormat = "dd/mm/yyyy";
  dmy.DateSeparator = '/';
  ASSERT_TRUE(TryStrToDate("4/2/2001", v, dmy));
  EXPECT_EQ(v, 36926);
  dmy.ShortDateFormat = "m/d/yyyy";
  ASSERT_TRUE(TryStrToDate("2/4/2001", v, dmy));
  EXPECT_EQ(v, 36926);
  dmy.TwoDigitYearCenturyWindow = 0;
  ASSERT_TRUE(TryStrToDate("2/4/01", v, dmy));
  // With a window of 0 a two-digit year belongs to the current century. The integer division drops
  // the last two digits, so 2034 gives 2000, plus 1.
  EXPECT_EQ(v, EncodeDate(CurrentYear() / 100 * 100 + 1, 2, 4));

  // The forms without Try throw a convert error that quotes the text.
  EXPECT_EQ(Outcome([] { return FloatToStr(StrToDate("x")); }), "convert error: 'x' is not a valid date");
  EXPECT_EQ(Outcome([] { return FloatToStr(StrToTime("x")); }), "convert error: 'x' is not a valid time");
  EXPECT_EQ(Outcome([] { return FloatToStr(StrToDateTime("x")); }), "convert error: 'x' is not a valid date and time");
  EXPECT_EQ(StrToDateTime("2001-02-04 12:00"), 36926.5);

  // Whatever DateTimeToStr writes, StrToDateTime reads back.
  for (double value : {0.0, 0.5, -1.25, 36926.0, EncodeDate(2001, 2, 4) + EncodeTime(23, 59, 59, 0), -693593.0})
    EXPECT_EQ(StrToDateTime(DateTimeToStr(value)), value) << DateTimeToStr(value);
}
