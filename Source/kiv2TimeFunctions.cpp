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
  // Day part and time-of-day part share one scale, so that their plain sum in Now is a complete
  // date-time.
  double Date;
  double Time;
};

// Derives both parts from a single clock reading, so the date and the time belong to the same
// instant even when a call falls on midnight.
static TLocalClock ReadLocalClock() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  // Keeps only the milliseconds within the second: a count ending in 123 gives 123. Before 1970
  // the count is negative and so is the remainder, which is why 1000 is added: -250 becomes 750,
  // within 0..999.
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  if (ms < 0)
    ms += 1000;
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets below: March 2024 arrives as 124
  // and 2 and is encoded as 2024 and 3.
  std::tm local{};
  // localtime_r fills the caller's own struct, where localtime would return a buffer shared
  // between threads.
  localtime_r(&seconds, &local);
  // A leap second (tm_sec 60) reads as the last second of its minute.
  return {::EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
          ::EncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>(ms))};
}

double TTimeLib::Now() {
  // Calling Date() and Time() instead would read the clock twice: with midnight in between, the
  // old day plus a time near zero would come out almost a day early.
  const TLocalClock clock = ReadLocalClock();
  return clock.Date + clock.Time;
}

double TTimeLib::Date() { return ReadLocalClock().Date; }
double TTimeLib::Time() { return ReadLocalClock().Time; }

// ---------------------------------------------------------------------------
// Calendar

// The parts are checked as given: a part outside its range is an error, never
// taken modulo 65536.
bool TTimeLib::IsLeapYear(std::int32_t year) { return ::IsLeapYear(year); }

// The leading :: matters: an unqualified EncodeDate here would name this very function and recurse
// without end. The same holds for EncodeTime.
double TTimeLib::EncodeDate(std::int32_t y, std::int32_t m, std::int32_t d) { return ::EncodeDate(y, m, d); }

double TTimeLib::EncodeTime(std::int32_t h, std::int32_t m, std::int32_t s, std::int32_t ms) {
  return ::EncodeTime(h, m, s, ms);
}

// ---------------------------------------------------------------------------
// Computations of the functions with dedicated nodes

Variant NowValue() { return Variant::MakeDate(TTimeLib::Now()); }
Variant DateValue() { return Variant::MakeDate(TTimeLib::Date()); }
Variant TimeValue() { return Variant::MakeDate(TTimeLib::Time()); }

Variant DateTimeToStrOf(const Variant &arg) { return Variant(::DateTimeToStr(arg.ToDate())); }
// A date is a plain double, which its C++ type cannot tell from a float, so MakeDate states the
// kind; strings need no such help.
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

void TFormatDateTimeFunc::Invoke(TCallArgs &args) {
  const std::string frm = args[0].ToString();
  args.Result(Variant(::FormatDateTime(frm, args[1].ToDate())));
}

void TIncMonthFunc::Invoke(TCallArgs &args) {
  const double dt = args[0].ToFloat();
  args.Result(Variant::MakeDate(::IncMonth(dt, args[1].ToInteger())));
}

// The cast keeps the low 16 bits, so 65536 would turn into 0 without notice; callers must pass
// values in 0..65535.
static Variant Part(int value) { return Variant::MakeWord(static_cast<std::uint16_t>(value)); }

// The parts are Words: a date whose year lies outside 0..65535 cannot be
// decoded into them.
static constexpr int MaxDecodedYear = 65535;

void TDecodeDateFunc::Invoke(TCallArgs &args) {
  int y, m, d;
  ::DecodeDate(args[0].ToDate(), y, m, d);
  // Tested before the first cell is written, so a rejected date leaves the caller's y, m and d as
  // they were. Without it, year -1 would be stored as 65535.
  if (y < 0 || y > MaxDecodedYear)
    throw EConvertError(Format("Invalid argument to date decode: the year %d does not fit 0..%d", y, MaxDecodedYear));
  args.Cell(1) = Part(y);
  args.Cell(2) = Part(m);
  args.Cell(3) = Part(d);
}

void TEncodeDateFunc::Invoke(TCallArgs &args) {
  // Separate statements fix the order of the conversions; written inside the call, C++ would leave
  // open which argument is converted, and possibly fails, first.
  const std::int32_t y = args[0].ToInteger();
  const std::int32_t m = args[1].ToInteger();
  const std::int32_t d = args[2].ToInteger();
  args.Result(Variant::MakeDate(TTimeLib::EncodeDate(y, m, d)));
}

void TDecodeTimeFunc::Invoke(TCallArgs &args) {
  int h, m, s, ms;
  ::DecodeTime(args[0].ToDate(), h, m, s, ms);
  // Hours, minutes, seconds and milliseconds stay far below 65536, so unlike the year they need no
  // range test before Part.
  args.Cell(1) = Part(h);
  args.Cell(2) = Part(m);
  args.Cell(3) = Part(s);
  args.Cell(4) = Part(ms);
}

void TEncodeTimeFunc::Invoke(TCallArgs &args) {
  const std::int32_t h = args[0].ToInteger();
  const std::int32_t m = args[1].ToInteger();
  const std::int32_t s = args[2].ToInteger();
  const std::int32_t ms = args[3].ToInteger();
  args.Result(Variant::MakeDate(TTimeLib::EncodeTime(h, m, s, ms)));
}

// Parameter lists are flat name and type pairs, and a pair's position, from 0, is the index Invoke
// uses. Reordering a list therefore means changing the matching Invoke.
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
  // dt is args[0]; the names with @ are the ones Invoke writes back, here through Cell(1) to
  // Cell(3).
  RegisterInternalFunction<TDecodeDateFunc>("DecodeDate", {"dt", DT, "@y", I, "@m", I, "@d", I}, "");
  RegisterInternalFunction<TEncodeDateFunc>("EncodeDate", {"y", I, "m", I, "d", I}, DT);
  RegisterInternalFunction<TDecodeTimeFunc>("DecodeTime", {"dt", DT, "@h", I, "@m", I, "@s", I, "@ms", I}, "");
  RegisterInternalFunction<TEncodeTimeFunc>("EncodeTime", {"h", I, "m", I, "s", I, "ms", I}, DT);
}
