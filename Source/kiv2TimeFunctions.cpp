// kiv2TimeFunctions: the date and time library's host functions.
#include "kiv2TimeFunctions.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "kiv2DateUtils.h"

// ---------------------------------------------------------------------------
// The clock

// The local date and time of day, read once.
struct TLocalClock {
  double Date;
  double Time;
};

static TLocalClock ReadLocalClock() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  if (ms < 0)
    ms += 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  // A leap second (tm_sec 60) reads as the last second of its minute.
  return {::EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
          ::EncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>(ms))};
}

double TTimeLib::Now() {
  const TLocalClock clock = ReadLocalClock();
  return clock.Date + clock.Time;
}

double TTimeLib::Date() { return ReadLocalClock().Date; }
double TTimeLib::Time() { return ReadLocalClock().Time; }

// ---------------------------------------------------------------------------
// Calendar

bool TTimeLib::IsLeapYear(std::int32_t year) { return ::IsLeapYear(static_cast<std::uint16_t>(year)); }

double TTimeLib::EncodeDate(std::int32_t y, std::int32_t m, std::int32_t d) {
  return ::EncodeDate(static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m), static_cast<std::uint16_t>(d));
}

double TTimeLib::EncodeTime(std::int32_t h, std::int32_t m, std::int32_t s, std::int32_t ms) {
  return ::EncodeTime(static_cast<std::uint16_t>(h), static_cast<std::uint16_t>(m), static_cast<std::uint16_t>(s),
                      static_cast<std::uint16_t>(ms));
}

// ---------------------------------------------------------------------------
// Computations of the functions with dedicated nodes

Variant NowValue() { return Variant::MakeDate(TTimeLib::Now()); }
Variant DateValue() { return Variant::MakeDate(TTimeLib::Date()); }
Variant TimeValue() { return Variant::MakeDate(TTimeLib::Time()); }

Variant DateTimeToStrOf(const Variant &arg) { return Variant(::DateTimeToStr(arg.ToDate())); }
Variant StrToDateTimeOf(const Variant &arg) { return Variant::MakeDate(::StrToDateTime(arg.ToString())); }
Variant DateToStrOf(const Variant &arg) { return Variant(::DateToStr(arg.ToDate())); }
Variant StrToDateOf(const Variant &arg) { return Variant::MakeDate(::StrToDate(arg.ToString())); }
Variant TimeToStrOf(const Variant &arg) { return Variant(::TimeToStr(arg.ToDate())); }
Variant StrToTimeOf(const Variant &arg) { return Variant::MakeDate(::StrToTime(arg.ToString())); }
Variant DayOfWeekOf(const Variant &arg) {
  return Variant::MakeWord(static_cast<std::uint16_t>(::DayOfWeek(arg.ToDate())));
}
Variant IsLeapYearOf(const Variant &arg) { return Variant(TTimeLib::IsLeapYear(arg.ToInteger())); }
