// kiv2TimeFunctions: the date and time library of the "Internal" unit. The
// clock, conversions between date-time values and text, calendar arithmetic,
// and the splitting and building of dates and times from their parts.
//
// The calendar and the text forms are those of kiv2DateUtils; texts use the
// engine's settings object (FormatSettings()). Values this library produces
// are of the date kind; the parts DecodeDate and DecodeTime write and the
// result of DayOfWeek are 16-bit unsigned integers.
#pragma once

#include <cstdint>

#include "kiv2LibraryFunctions.h"

class TTimeLib {
public:
  // The local clock as a date-time value (to the millisecond).
  static double Now();
  static double Date();  // today, time of day 0
  static double Time();  // time of day, day 0
  // The year is taken modulo 65536.
  static bool IsLeapYear(std::int32_t year);
  // The parts are handed on as 16-bit unsigned numbers; EConvertError
  // "Invalid argument to date encode" / "Invalid argument to time encode".
  static double EncodeDate(std::int32_t y, std::int32_t m, std::int32_t d);
  static double EncodeTime(std::int32_t h, std::int32_t m, std::int32_t s, std::int32_t ms);
};

// Computations of the one-parameter and parameterless functions.
Variant NowValue();
Variant DateValue();
Variant TimeValue();
Variant DateTimeToStrOf(const Variant &arg);
Variant StrToDateTimeOf(const Variant &arg);
Variant DateToStrOf(const Variant &arg);
Variant StrToDateOf(const Variant &arg);
Variant TimeToStrOf(const Variant &arg);
Variant StrToTimeOf(const Variant &arg);
Variant DayOfWeekOf(const Variant &arg);
Variant IsLeapYearOf(const Variant &arg);

// ---------------------------------------------------------------------------
// Host functions and their dedicated nodes

KIV2_NULLARY_FUNCTION(Now, NowValue)
KIV2_NULLARY_FUNCTION(Date, DateValue)
KIV2_NULLARY_FUNCTION(Time, TimeValue)

KIV2_UNARY_FUNCTION(DateTimeToStr, DateTimeToStrOf)
KIV2_UNARY_FUNCTION(StrToDateTime, StrToDateTimeOf)
KIV2_UNARY_FUNCTION(DateToStr, DateToStrOf)
KIV2_UNARY_FUNCTION(StrToDate, StrToDateOf)
KIV2_UNARY_FUNCTION(TimeToStr, TimeToStrOf)
KIV2_UNARY_FUNCTION(StrToTime, StrToTimeOf)
KIV2_UNARY_FUNCTION(DayOfWeek, DayOfWeekOf)
KIV2_UNARY_FUNCTION(IsLeapYear, IsLeapYearOf)

KIV2_HOST_FUNCTION(FormatDateTime)
KIV2_HOST_FUNCTION(IncMonth)
KIV2_HOST_FUNCTION(DecodeDate)
KIV2_HOST_FUNCTION(EncodeDate)
KIV2_HOST_FUNCTION(DecodeTime)
KIV2_HOST_FUNCTION(EncodeTime)

// Registers the 17 date and time functions with the "Internal" unit; called
// once at start-up.
void RegisterTimeFunctions();
