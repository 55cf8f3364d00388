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

// ---------------------------------------------------------------------------
// The other host functions

void TFormatDateTimeFunc::Execute() {
  const std::string frm = Info->ReadValue("frm").ToString();
  Info->WriteResult(Variant(::FormatDateTime(frm, Info->ReadValue("dt").ToDate())));
}

void TIncMonthFunc::Execute() {
  const double dt = Info->ReadValue("dt").ToFloat();
  Info->WriteResult(Variant::MakeDate(::IncMonth(dt, Info->ReadValue("nb").ToInteger())));
}

static Variant Part(int value) { return Variant::MakeWord(static_cast<std::uint16_t>(value)); }

void TDecodeDateFunc::Execute() {
  int y, m, d;
  ::DecodeDate(Info->ReadValue("dt").ToDate(), y, m, d);
  Info->WriteValue("y", Part(y));
  Info->WriteValue("m", Part(m));
  Info->WriteValue("d", Part(d));
}

void TEncodeDateFunc::Execute() {
  const std::int32_t y = Info->ReadValue("y").ToInteger();
  const std::int32_t m = Info->ReadValue("m").ToInteger();
  const std::int32_t d = Info->ReadValue("d").ToInteger();
  Info->WriteResult(Variant::MakeDate(TTimeLib::EncodeDate(y, m, d)));
}

void TDecodeTimeFunc::Execute() {
  int h, m, s, ms;
  ::DecodeTime(Info->ReadValue("dt").ToDate(), h, m, s, ms);
  Info->WriteValue("h", Part(h));
  Info->WriteValue("m", Part(m));
  Info->WriteValue("s", Part(s));
  Info->WriteValue("ms", Part(ms));
}

void TEncodeTimeFunc::Execute() {
  const std::int32_t h = Info->ReadValue("h").ToInteger();
  const std::int32_t m = Info->ReadValue("m").ToInteger();
  const std::int32_t s = Info->ReadValue("s").ToInteger();
  const std::int32_t ms = Info->ReadValue("ms").ToInteger();
  Info->WriteResult(Variant::MakeDate(TTimeLib::EncodeTime(h, m, s, ms)));
}

void RegisterTimeFunctions() {
  const std::string I = "Integer", F = "Float", S = "String", B = "Boolean", DT = "DateTime";
  RegisterInternalFunction<TNowFunc>("Now", {}, DT);
  RegisterInternalFunction<TDateFunc>("Date", {}, DT);
  RegisterInternalFunction<TTimeFunc>("Time", {}, DT);
  RegisterInternalFunction<TDateTimeToStrFunc>("DateTimeToStr", {"dt", DT}, S);
  RegisterInternalFunction<TStrToDateTimeFunc>("StrToDateTime", {"str", S}, DT);
  RegisterInternalFunction<TDateToStrFunc>("DateToStr", {"dt", DT}, S);
  RegisterInternalFunction<TStrToDateFunc>("StrToDate", {"str", S}, DT);
  RegisterInternalFunction<TTimeToStrFunc>("TimeToStr", {"dt", DT}, S);
  RegisterInternalFunction<TStrToTimeFunc>("StrToTime", {"str", S}, DT);
  RegisterInternalFunction<TDayOfWeekFunc>("DayOfWeek", {"dt", DT}, I);
  RegisterInternalFunction<TFormatDateTimeFunc>("FormatDateTime", {"frm", S, "dt", DT}, S);
  RegisterInternalFunction<TIsLeapYearFunc>("IsLeapYear", {"year", I}, B);
  RegisterInternalFunction<TIncMonthFunc>("IncMonth", {"dt", F, "nb", I}, F);
  RegisterInternalFunction<TDecodeDateFunc>("DecodeDate", {"dt", DT, "@y", I, "@m", I, "@d", I}, "");
  RegisterInternalFunction<TEncodeDateFunc>("EncodeDate", {"y", I, "m", I, "d", I}, DT);
  RegisterInternalFunction<TDecodeTimeFunc>("DecodeTime", {"dt", DT, "@h", I, "@m", I, "@s", I, "@ms", I}, "");
  RegisterInternalFunction<TEncodeTimeFunc>("EncodeTime", {"h", I, "m", I, "s", I, "ms", I}, DT);
}
