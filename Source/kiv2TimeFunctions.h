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

#define KIV2_CLOCK_NODE(Name, Compute)                                      \
  class T##Name##FuncExpr : public TNullaryFuncExpr<Compute> {              \
  public:                                                                   \
    using TNullaryFuncExpr::TNullaryFuncExpr;                               \
  };                                                                        \
  class T##Name##Func : public TNullaryLibFunc<Compute, T##Name##FuncExpr> {};

KIV2_CLOCK_NODE(Now, NowValue)
KIV2_CLOCK_NODE(Date, DateValue)
KIV2_CLOCK_NODE(Time, TimeValue)
#undef KIV2_CLOCK_NODE

#define KIV2_TIME_NODE(Name, Compute)                                       \
  class T##Name##FuncExpr : public TUnaryFuncExpr<Compute> {                \
  public:                                                                   \
    using TUnaryFuncExpr::TUnaryFuncExpr;                                   \
  };                                                                        \
  class T##Name##Func : public TUnaryLibFunc<Compute, T##Name##FuncExpr> {};

KIV2_TIME_NODE(DateTimeToStr, DateTimeToStrOf)
KIV2_TIME_NODE(StrToDateTime, StrToDateTimeOf)
KIV2_TIME_NODE(DateToStr, DateToStrOf)
KIV2_TIME_NODE(StrToDate, StrToDateOf)
KIV2_TIME_NODE(TimeToStr, TimeToStrOf)
KIV2_TIME_NODE(StrToTime, StrToTimeOf)
KIV2_TIME_NODE(DayOfWeek, DayOfWeekOf)
KIV2_TIME_NODE(IsLeapYear, IsLeapYearOf)
#undef KIV2_TIME_NODE

#define KIV2_TIME_FUNC(Name)                       \
  class T##Name##Func : public TInternalFunction { \
  public:                                         \
    void Execute() override;                      \
  };

KIV2_TIME_FUNC(FormatDateTime)
KIV2_TIME_FUNC(IncMonth)
KIV2_TIME_FUNC(DecodeDate)
KIV2_TIME_FUNC(EncodeDate)
KIV2_TIME_FUNC(DecodeTime)
KIV2_TIME_FUNC(EncodeTime)
#undef KIV2_TIME_FUNC

// Registers the 17 date and time functions with the "Internal" unit; called
// once at start-up.
void RegisterTimeFunctions();
