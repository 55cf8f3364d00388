// kiv2DateUtils: calendar arithmetic, date-time formatting and parsing.
#include "kiv2DateUtils.h"

#include <cmath>
#include <ctime>
#include <initializer_list>
#include <utility>

#include "kiv2Errors.h"
#include "kiv2RunContext.h"
#include "kiv2Variant.h"

namespace {

// Day 0 of date-time values (1899-12-30) counted from 1970-01-01.
constexpr std::int64_t DateDeltaFromUnixEpoch = -25569;

// Days since 1970-01-01 of a proleptic Gregorian date. Years are counted in
// eras of 400 years (146097 days), which repeat exactly.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) noexcept {
  // January and February count as the last months of the year before, which puts the leap day at
  // the very end of the counted year.
  y -= m <= 2;
  // Rounds towards minus infinity where plain division would round towards zero: year -1 gives era
  // -1, so yoe becomes 399 and is never negative.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;                                   // 0..399
  // Months run from 0 for March to 11 for February, and (153 * month + 2) / 5 is the number of
  // days before the month: April (1) gives 155 / 5 = 31, May (2) gives 308 / 5 = 61.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;  // 0..365, from March 1
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;           // 0..146096
  // Moves the origin from March 1 of year 0 to 1970-01-01. For that day era is 4 and doe is
  // 135080, and 584388 + 135080 - 719468 gives 0.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, with the same eras and the same years that begin in March.
void CivilFromDays(std::int64_t z, int &year, int &month, int &day) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far, so that dividing by 365 gives the year. The last term
  // matters only on the final day of an era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where
  // 146000 would give 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted with the year before, so the calendar year is one higher.
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// A value split into whole days since 1899-12-30 and milliseconds of the day.
struct TDaySplit {
  // May be negative; MSec never is. For a negative value MSec is the size of the fraction, not the
  // distance from the midnight before.
  std::int64_t Day;
  std::int64_t MSec;
};

TDaySplit SplitDateTime(double dt) {
  // Written as a negated "<=" so that NaN, for which every comparison is false, is refused as
  // well.
  if (!(std::fabs(dt) <= DateTimeLimit)) throw EVariantError("Could not convert " + FloatToStr(dt) + " to DateTime");
  // Rounds to whole milliseconds before splitting, so a time that rounds up to midnight carries
  // into the next day instead of giving a 24th hour.
  const std::int64_t total = std::llround(dt * static_cast<double>(MSecsPerDay));
  // -1.25 gives day -1 and a quarter of a day, that is 06:00 on 1899-12-29; -0.25 and 0.25 both
  // give 06:00 on day 0.
  const std::int64_t day = total / MSecsPerDay;  // truncates towards zero
  const std::int64_t msec = (total < 0 ? -total : total) % MSecsPerDay;
  return {day, msec};
}

// All parts of a value, decoded once for formatting.
struct TDateParts {
  // DayOfWeek runs from 1 for Sunday to 7 for Saturday; the formatter uses DayOfWeek - 1 and Month
  // - 1 as indexes into the name lists.
  int Year, Month, Day, DayOfWeek;
  int Hour, Minute, Second, MSec;
};

TDateParts DecodeParts(double dt) {
  TDateParts p{};
  const TDaySplit split = SplitDateTime(dt);
  CivilFromDays(split.Day + DateDeltaFromUnixEpoch, p.Year, p.Month, p.Day);
  // The remainder is negative for days before day 0, and the added 7 lifts it back. Day 0 gives 13
  // % 7 + 1 = 7, day 1 gives 14 % 7 + 1 = 1.
  p.DayOfWeek = static_cast<int>(((split.Day % 7) + 7 + 6) % 7) + 1;  // day 0 was a Saturday
  std::int64_t ms = split.MSec;
  p.Hour = static_cast<int>(ms / 3600000);
  ms %= 3600000;
  p.Minute = static_cast<int>(ms / 60000);
  ms %= 60000;
  p.Second = static_cast<int>(ms / 1000);
  p.MSec = static_cast<int>(ms % 1000);
  return p;
}

char UpperAscii(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWithNoCase(std::string_view s, std::size_t pos, std::string_view prefix) noexcept {
  // An empty prefix matches nothing; otherwise an empty AM or PM string in the settings would
  // match at any place. Testing pos first keeps the unsigned subtraction from wrapping round.
  if (prefix.empty() || pos > s.size() || s.size() - pos < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (UpperAscii(s[pos + i]) != UpperAscii(prefix[i])) return false;
  return true;
}

// The sign is not counted in minDigits: -5 with two digits becomes "-05". The value is widened
// before it is negated because the smallest int has no positive counterpart.
void AppendNumber(std::string &out, int value, int minDigits) {
  std::string digits = std::to_string(value < 0 ? -static_cast<std::int64_t>(value) : value);
  if (value < 0) out += '-';
  for (int i = static_cast<int>(digits.size()); i < minDigits; ++i) out += '0';
  out += digits;
}

// Nested formats (c, ddddd, t...) expand the settings' own formats; a format
// naming itself stops expanding at this depth.
constexpr int MaxFormatNesting = 3;

// Expands one format into Out. It keeps references to the parts and the settings, so both must
// outlive it. Copying is disabled because two copies would each refund the same charge.
class TDateFormatter {
public:
  TDateFormatter(const TDateParts &parts, const TFormatSettings &settings) : P(parts), FS(settings) {}
  ~TDateFormatter() { RefundMemory(Charged); }
  TDateFormatter(const TDateFormatter &) = delete;
  TDateFormatter &operator=(const TDateFormatter &) = delete;

  void Append(std::string_view fmt, int depth) {
    // The caller's format has depth 0, so formats down to depth 3 are expanded; anything deeper
    // adds no text, which ends a format that names itself.
    if (depth > MaxFormatNesting) return;
    char lastToken = ' ';
    std::size_t i = 0;
    while (i < fmt.size()) {
      const char c = fmt[i];
      char token = UpperAscii(c);
      if (token >= 'A' && token <= 'Z') {
        // An M whose previous letter token was H means minutes: in "hh:mm" the separator does not
        // change lastToken. The M is then remembered as N, so in "h:m m" the second m is the month
        // again. Nested formats start with a lastToken of their own.
        if (token == 'M' && lastToken == 'H') token = 'N';
        lastToken = token;
      }
      Worked(1);
      switch (token) {
        case 'Y': {
          const std::size_t n = Count(fmt, i);
          // Up to two letters give the year within its century, so 2024 becomes "24". The double
          // remainder keeps the result in 0..99 for negative years too.
          if (n <= 2)
            AppendNumber(Out, ((P.Year % 100) + 100) % 100, 2);
          else
            AppendNumber(Out, P.Year, 4);
          break;
        }
        case 'M': {
          const std::size_t n = Count(fmt, i);
          if (n == 1) AppendNumber(Out, P.Month, 1);
          else if (n == 2) AppendNumber(Out, P.Month, 2);
          else if (n == 3) Out += FS.ShortMonthNames[P.Month - 1];
          else Out += FS.LongMonthNames[P.Month - 1];
          break;
        }
        case 'D': {
          const std::size_t n = Count(fmt, i);
          if (n == 1) AppendNumber(Out, P.Day, 1);
          else if (n == 2) AppendNumber(Out, P.Day, 2);
          else if (n == 3) Out += FS.ShortDayNames[P.DayOfWeek - 1];
          else if (n == 4) Out += FS.LongDayNames[P.DayOfWeek - 1];
          else if (n == 5) Append(FS.ShortDateFormat, depth + 1);
          else Append(FS.LongDateFormat, depth + 1);
          break;
        }
        case 'H': {
          const std::size_t start = i;
          const std::size_t n = Count(fmt, i);
          int hour = P.Hour;
          // The scan starts behind this run of h, as an H met on the way would end it.
          if (TwelveHourClockFollows(fmt, start + n)) {
            // 13 becomes 1, while 0 and 12 both become 12.
            hour %= 12;
            if (hour == 0) hour = 12;
          }
          AppendNumber(Out, hour, n >= 2 ? 2 : 1);
          break;
        }
        case 'N':
          AppendNumber(Out, P.Minute, Count(fmt, i) >= 2 ? 2 : 1);
          break;
        case 'S':
          AppendNumber(Out, P.Second, Count(fmt, i) >= 2 ? 2 : 1);
          break;
        case 'Z':
          AppendNumber(Out, P.MSec, Count(fmt, i) >= 2 ? 3 : 1);
          break;
        case 'T':
          Append(Count(fmt, i) == 1 ? FS.ShortTimeFormat : FS.LongTimeFormat, depth + 1);
          break;
        case 'C':
          // Called only to move i past the run, so "ccc" prints the same as "c".
          Count(fmt, i);
          Append(FS.ShortDateFormat, depth + 1);
          // Midnight prints the date alone. Milliseconds are not looked at, so half a second past
          // midnight does too.
          if (P.Hour != 0 || P.Minute != 0 || P.Second != 0) {
            Out += ' ';
            Append(FS.LongTimeFormat, depth + 1);
          }
          break;
        case 'A':
          AppendAmPm(fmt, i);
          break;
        case '/':
          Out += FS.DateSeparator;
          ++i;
          break;
        case ':':
          Out += FS.TimeSeparator;
          ++i;
          break;
        case '\'':
        case '"':
          AppendQuoted(fmt, i);
          break;
        default:
          // Adds the character as written, not its upper-case token. An unknown letter lands here
          // as well, but it has already replaced lastToken.
          Out += c;
          ++i;
          break;
      }
    }
  }

  std::string Out;

private:
  // Counts bytes of the format read and of text written; a format of many
  // megabytes looks at the run's stop request as it goes, and the text it
  // makes counts against the run's memory while it grows (given back when
  // the formatter goes: the result is counted again where it is kept).
  void Worked(std::size_t bytes) {
    Work += bytes;
    // Two triggers are needed: a long format may add little text, and a short one may add much
    // through long names from the settings.
    if (Work >= PollPiece || Out.size() >= Accounted + PollPiece) Account();
  }

  // Looks at the stop request, then at the length limit, and charges only the growth of Out since
  // the last call.
  void Account() {
    Work = 0;
    PollStop();
    if (Out.size() > Variant::MaxStringLength) throw EScriptError(StringTooLongMessage);
    // Charged grows only when ChargeMemory returns true, so the destructor gives back what was
    // counted. Accounted moves on in either case, so no stretch of text is offered twice.
    if (ChargeMemory(Out.size() - Accounted)) Charged += Out.size() - Accounted;
    Accounted = Out.size();
  }

  // Length of the run of the letter at i (any letter case); moves i past it.
  std::size_t Count(std::string_view fmt, std::size_t &i) {
    // Needs i inside the format, and then returns at least 1, so the main loop makes progress.
    // "yYyY" is one run of four.
    const char letter = UpperAscii(fmt[i]);
    std::size_t n = 0;
    while (i < fmt.size() && UpperAscii(fmt[i]) == letter) {
      Worked(1);
      ++i;
      ++n;
    }
    return n;
  }

  // The text between the quote at i and its partner (or the format's end),
  // searched and copied piece by piece; moves i past the closing quote.
  void AppendQuoted(std::string_view fmt, std::size_t &i) {
    // Only the same kind of quote closes the text, so an apostrophe between double quotes is
    // copied like other characters.
    const char quote = fmt[i++];
    while (i < fmt.size()) {
      const std::string_view piece = fmt.substr(i, PollPiece);
      // Without a closing quote in this piece, close is npos and the whole piece is copied; the
      // search goes on in the next one.
      const std::size_t close = piece.find(quote);
      Out.append(piece.substr(0, close));
      Worked(piece.size());
      if (close != std::string_view::npos) {
        i += close + 1;
        return;
      }
      i += piece.size();
    }
  }

  // An hour is shown on the 12-hour clock when the next 'a' or 'h' outside
  // quotes after it starts an am/pm marker.
  bool TwelveHourClockFollows(std::string_view fmt, std::size_t from) {
    bool quoted = false;
    for (std::size_t j = from; j < fmt.size(); ++j) {
      Worked(1);
      const char u = UpperAscii(fmt[j]);
      if (u == '\'' || u == '"') {
        quoted = !quoted;
      } else if (!quoted && u == 'A') {
        // The first unquoted A settles the question, whether or not it starts a marker. "h:nn
        // am/pm" shows 15 hours as 3.
        return StartsWithNoCase(fmt, j, "AM/PM") || StartsWithNoCase(fmt, j, "A/P") ||
               StartsWithNoCase(fmt, j, "AMPM");
      } else if (!quoted && u == 'H') {
        // A later H ends the search, so a marker belongs only to the last hour before it.
        return false;
      }
    }
    return false;
  }

  void AppendAmPm(std::string_view fmt, std::size_t &i) {
    const bool pm = P.Hour >= 12;
    if (StartsWithNoCase(fmt, i, "AM/PM")) {
      // The letters come from the format itself and keep their case: at 15 hours "am/pm" prints
      // "pm", taken 3 places on. "ampm" below prints the strings of the settings instead.
      Out.append(fmt.substr(pm ? i + 3 : i, 2));
      i += 5;
    } else if (StartsWithNoCase(fmt, i, "A/P")) {
      Out += fmt[pm ? i + 2 : i];
      i += 3;
    } else if (StartsWithNoCase(fmt, i, "AMPM")) {
      Out += pm ? FS.TimePMString : FS.TimeAMString;
      i += 4;
    } else {
      // A lone A that starts no marker is ordinary text.
      Out += fmt[i];
      ++i;
    }
  }

  const TDateParts &P;
  const TFormatSettings &FS;
  std::size_t Work = 0;
  std::size_t Accounted = 0;  // of Out, looked at
  std::size_t Charged = 0;    // of that, counted against the run's memory
};

// ---------------------------------------------------------------------------
// Parsing

class TDateScanner {
public:
  // Keeps a view of the text and a reference to the settings; both must outlive the scanner. The
  // scan methods move Pos on as they read and do not put it back when they fail.
  TDateScanner(std::string_view s, const TFormatSettings &settings) : S(s), FS(settings) {}

  // Skips blanks first, so blanks at the end of the text are accepted.
  bool AtEnd() {
    SkipBlanks();
    return Pos >= S.size();
  }

  // date: number sep number [sep number]
  bool ScanDate(double &date) {
    int n[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    if (!ScanNumber(n[0], digits[0]) || !ScanChar(FS.DateSeparator) || !ScanNumber(n[1], digits[1])) return false;
    int count = 2;
    // A second separator without a number behind it is put back. "1/2/" then scans as two numbers,
    // and the leftover "/" makes ScanWhole refuse the text.
    const std::size_t save = Pos;
    if (ScanChar(FS.DateSeparator)) {
      if (ScanNumber(n[2], digits[2]))
        count = 3;
      else
        Pos = save;
    }
    int year, month, day, yearDigits;
    const char order = DateOrder();
    if (count == 3) {
      if (order == 'Y') {
        year = n[0], month = n[1], day = n[2], yearDigits = digits[0];
      } else if (order == 'D') {
        day = n[0], month = n[1], year = n[2], yearDigits = digits[2];
      } else {
        month = n[0], day = n[1], year = n[2], yearDigits = digits[2];
      }
      // The digits typed decide, not the value: "24" is placed in a century, while "0024" stays
      // the year 24.
      if (yearDigits <= 2) year = PlaceTwoDigitYear(year);
    } else {
      // With two numbers the year is the current one, and a format that begins with the year reads
      // them as month and day.
      year = CurrentYear();
      if (order == 'D') {
        day = n[0], month = n[1];
      } else {
        month = n[0], day = n[1];
      }
    }
    // Ranges are tested only here, so a date such as February 30 fails at this point.
    return TryEncodeDate(year, month, day, date);
  }

  // time: [ampm] hour [sep minute [sep second [decimal fraction]]] [ampm]
  bool ScanTime(double &time) {
    // half holds the hours to add: 0 for AM, 12 for PM, -1 as long as no marker was found.
    int half = ScanAmPm();
    int hour, minute = 0, second = 0, msec = 0, digits;
    if (!ScanNumber(hour, digits)) return false;
    if (ScanChar(FS.TimeSeparator)) {
      if (!ScanNumber(minute, digits)) return false;
      if (ScanChar(FS.TimeSeparator)) {
        if (!ScanNumber(second, digits)) return false;
        if (ScanChar(FS.DecimalSeparator) && !ScanFraction(msec)) return false;
      }
    }
    // Looked for only when none stood in front, so a text with a marker at both ends keeps the
    // second one unread and is refused by ScanWhole.
    if (half < 0) half = ScanAmPm();
    if (half >= 0) {
      if (hour < 1 || hour > 12) return false;
      // 12 AM gives 0, 12 PM gives 12 and 5 PM gives 17.
      hour = hour % 12 + half;
    }
    // A fraction of .9996 is 999.6 ms and rounds to 1000, which TryEncodeTime refuses. The time is
    // therefore encoded without it and one second is added; the result must still be less than a
    // whole day.
    if (msec == 1000) {  // a fraction that rounds up to the next second
      double t;
      if (!TryEncodeTime(hour, minute, second, 0, t)) return false;
      time = t + 1000.0 / static_cast<double>(MSecsPerDay);
      return time < 1.0;
    }
    return TryEncodeTime(hour, minute, second, msec, time);
  }

  std::size_t Pos = 0;

private:
  void SkipBlanks() {
    while (Pos < S.size() && (S[Pos] == ' ' || S[Pos] == '\t')) ++Pos;
  }

  bool ScanChar(char c) {
    SkipBlanks();
    if (Pos < S.size() && S[Pos] == c) {
      ++Pos;
      return true;
    }
    return false;
  }

  // Up to 9 significant digits; more digits make the part invalid anyway.
  bool ScanNumber(int &value, int &digits) {
    SkipBlanks();
    std::int64_t v = 0;
    digits = 0;
    while (Pos < S.size() && S[Pos] >= '0' && S[Pos] <= '9') {
      // Stops growing at 1000000000, so a long run of digits can't overflow; the digits are still
      // read and counted.
      if (v < 1000000000) v = v * 10 + (S[Pos] - '0');
      ++Pos;
      ++digits;
    }
    // The limit fits an int and lies far above every range the encoders accept, so an overlong
    // number is refused there.
    value = static_cast<int>(v > 1000000000 ? 1000000000 : v);
    return digits > 0;
  }

  // The digits after the decimal separator, as milliseconds (rounded).
  bool ScanFraction(int &msec) {
    double scale = 100.0, ms = 0.0;
    const std::size_t start = Pos;
    while (Pos < S.size() && S[Pos] >= '0' && S[Pos] <= '9') {
      // The first digit counts 100 ms, the next 10 and so on: "25" gives 200 + 50 = 250. Blanks
      // are not skipped, so the digits must follow the separator directly.
      ms += (S[Pos] - '0') * scale;
      scale /= 10.0;
      ++Pos;
    }
    msec = static_cast<int>(std::lround(ms));
    return Pos > start;
  }

  // 0 for an AM marker, 12 for PM, -1 for none.
  int ScanAmPm() {
    SkipBlanks();
    // The strings of the settings are tried before the plain AM and PM, which are accepted
    // whatever the settings say.
    for (const auto &[marker, half] : {std::pair<std::string_view, int>{FS.TimeAMString, 0},
                                       {FS.TimePMString, 12}, {"AM", 0}, {"PM", 12}}) {
      if (StartsWithNoCase(S, Pos, marker)) {
        Pos += marker.size();
        return half;
      }
    }
    return -1;
  }

  // 'D', 'M' or 'Y': which of day, month and year comes first in the short
  // date format.
  char DateOrder() const {
    for (char c : FS.ShortDateFormat) {
      const char u = UpperAscii(c);
      if (u == 'D' || u == 'M' || u == 'Y') return u;
    }
    return 'M';
  }

  static int CurrentYear() {
    const std::time_t now = std::time(nullptr);
    // The year of the local time zone; tm_year counts from 1900.
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
  }

  // Places the year in the hundred years that begin window years before the current one. With 2024
  // and a window of 50, base is 1974: 80 becomes 1980, while 30 first becomes 1930 and then 2030.
  // A window of 0 keeps the century of the current year.
  int PlaceTwoDigitYear(int year) const {
    const int window = FS.TwoDigitYearCenturyWindow;
    const int base = CurrentYear() - window;
    year += base / 100 * 100;
    if (window > 0 && year < base) year += 100;
    return year;
  }

  std::string_view S;
  const TFormatSettings &FS;
};

template <class Scan>
bool ScanWhole(std::string_view s, const TFormatSettings &settings, double &out, Scan scan) {
  // The text must be used up to its end for the scan to count, and out is written only on success.
  TDateScanner scanner(s, settings);
  double v;
  if (!scan(scanner, v) || !scanner.AtEnd()) return false;
  out = v;
  return true;
}

[[noreturn]] void RaiseInvalidText(std::string_view pattern, std::string_view s) {
  throw EConvertError(Format(pattern, s));
}

}  // namespace

// ---------------------------------------------------------------------------
// Calendar

bool IsLeapYear(int year) noexcept { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) noexcept {
  static constexpr int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Returns 0 for an invalid month instead of reading outside the table.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : Days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, double &date) noexcept {
  // The month is tested before DaysInMonth is asked. On failure date keeps its old value.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  // Turns days since 1970 into days since 1899-12-30: 1970-01-01 gives 0 + 25569.
  date = static_cast<double>(DaysFromCivil(year, month, day) - DateDeltaFromUnixEpoch);
  return true;
}

double EncodeDate(int year, int month, int day) {
  double date;
  if (!TryEncodeDate(year, month, day, date)) throw EConvertError("Invalid argument to date encode");
  return date;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, double &time) noexcept {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    return false;
  // The parts become one whole number of milliseconds before the single division, so 12:00 is
  // 43200000 ms and gives exactly 0.5.
  const std::int64_t ms = ((hour * 60 + minute) * 60 + second) * std::int64_t{1000} + msec;
  time = static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
  return true;
}

double EncodeTime(int hour, int minute, int second, int msec) {
  double time;
  if (!TryEncodeTime(hour, minute, second, msec, time)) throw EConvertError("Invalid argument to time encode");
  return time;
}

double ComposeDateTime(double date, double time) noexcept {
  // Before day 0 the time is subtracted, matching how SplitDateTime reads a value: day -1 at 06:00
  // is -1.25. Adding would give -0.75, which is a time on day 0.
  return date < 0 ? date - std::fabs(time) : date + std::fabs(time);
}

void DecodeDate(double dt, int &year, int &month, int &day) {
  // Throws EVariantError for values outside DateTimeLimit, as do the other decoders. The value is
  // rounded to milliseconds first, so the date may be that of the next day.
  const TDateParts p = DecodeParts(dt);
  year = p.Year, month = p.Month, day = p.Day;
}

void DecodeTime(double dt, int &hour, int &minute, int &second, int &msec) {
  const TDateParts p = DecodeParts(dt);
  hour = p.Hour, minute = p.Minute, second = p.Second, msec = p.MSec;
}

void DecodeDateTime(double dt, int &year, int &month, int &day, int &hour, int &minute, int &second, int &msec) {
  const TDateParts p = DecodeParts(dt);
  year = p.Year, month = p.Month, day = p.Day;
  hour = p.Hour, minute = p.Minute, second = p.Second, msec = p.MSec;
}

int DayOfWeek(double dt) { return DecodeParts(dt).DayOfWeek; }

double IncMonth(double dt, int months) {
  const TDateParts p = DecodeParts(dt);
  // Counts months from year 0 with January as 0, in 64 bits so that a large step can't overflow.
  // January 2024 plus 1 gives 24289, which is year 2024, remainder 1, so February.
  const std::int64_t monthIndex = static_cast<std::int64_t>(p.Year) * 12 + (p.Month - 1) + months;
  std::int64_t year = monthIndex / 12;
  std::int64_t month0 = monthIndex % 12;
  // Division rounds towards zero, so a negative index leaves a negative remainder; this moves it
  // into 0..11 of the year before.
  if (month0 < 0) {
    month0 += 12;
    --year;
  }
  if (year < 1 || year > 9999) throw EConvertError("Invalid argument to date encode");
  const int y = static_cast<int>(year), m = static_cast<int>(month0) + 1;
  // A day the new month doesn't have becomes its last day: January 31, 2024 plus one month is
  // February 29. Going back a month therefore does not always restore the date.
  const int d = p.Day > DaysInMonth(y, m) ? DaysInMonth(y, m) : p.Day;
  return ComposeDateTime(EncodeDate(y, m, d), EncodeTime(p.Hour, p.Minute, p.Second, p.MSec));
}

// ---------------------------------------------------------------------------
// Formatting

std::string FormatDateTime(std::string_view format, double dt, const TFormatSettings &settings) {
  const TDateParts parts = DecodeParts(dt);
  // parts is declared first and so outlives the formatter that refers to it.
  TDateFormatter formatter(parts, settings);
  formatter.Append(format.empty() ? std::string_view("c") : format, 0);
  // Moves the text out before the destructor runs; the refund there uses only Charged and does not
  // need Out.
  return std::move(formatter.Out);
}

std::string FormatDateTime(std::string_view format, double dt) { return FormatDateTime(format, dt, FormatSettings()); }
std::string DateTimeToStr(double dt, const TFormatSettings &settings) { return FormatDateTime("c", dt, settings); }
std::string DateTimeToStr(double dt) { return DateTimeToStr(dt, FormatSettings()); }
// Five d's expand to the short date format, and "tt" below expands to the long time format.
std::string DateToStr(double dt, const TFormatSettings &settings) { return FormatDateTime("ddddd", dt, settings); }
std::string DateToStr(double dt) { return DateToStr(dt, FormatSettings()); }
std::string TimeToStr(double dt, const TFormatSettings &settings) { return FormatDateTime("tt", dt, settings); }
std::string TimeToStr(double dt) { return TimeToStr(dt, FormatSettings()); }

// ---------------------------------------------------------------------------
// Parsing

bool TryStrToDate(std::string_view s, double &dt, const TFormatSettings &settings) {
  return ScanWhole(s, settings, dt, [](TDateScanner &sc, double &v) { return sc.ScanDate(v); });
}

bool TryStrToTime(std::string_view s, double &dt, const TFormatSettings &settings) {
  return ScanWhole(s, settings, dt, [](TDateScanner &sc, double &v) { return sc.ScanTime(v); });
}

bool TryStrToDateTime(std::string_view s, double &dt, const TFormatSettings &settings) {
  // Tries a date with an optional time behind it. Blanks between the two are skipped, and
  // ComposeDateTime joins them so that dates before day 0 decode back to the same time.
  const bool dateFirst = ScanWhole(s, settings, dt, [](TDateScanner &sc, double &v) {
    double date, time = 0.0;
    if (!sc.ScanDate(date)) return false;
    if (!sc.AtEnd() && !sc.ScanTime(time)) return false;
    v = ComposeDateTime(date, time);
    return true;
  });
  // A text that is no date, such as "10:30" with "/" as the date separator, is tried as a time
  // alone and then lies on day 0. If both fail, dt is unchanged.
  return dateFirst || TryStrToTime(s, dt, settings);
}

bool TryStrToDate(std::string_view s, double &dt) { return TryStrToDate(s, dt, FormatSettings()); }
bool TryStrToTime(std::string_view s, double &dt) { return TryStrToTime(s, dt, FormatSettings()); }
bool TryStrToDateTime(std::string_view s, double &dt) { return TryStrToDateTime(s, dt, FormatSettings()); }

double StrToDate(std::string_view s, const TFormatSettings &settings) {
  double dt;
  // RaiseInvalidText does not return, so dt is set whenever the return is reached.
  if (!TryStrToDate(s, dt, settings)) RaiseInvalidText("'%s' is not a valid date", s);
  return dt;
}

double StrToTime(std::string_view s, const TFormatSettings &settings) {
  double dt;
  if (!TryStrToTime(s, dt, settings)) RaiseInvalidText("'%s' is not a valid time", s);
  return dt;
}

double StrToDateTime(std::string_view s, const TFormatSettings &settings) {
  double dt;
  if (!TryStrToDateTime(s, dt, settings)) RaiseInvalidText("'%s' is not a valid date and time", s);
  return dt;
}

double StrToDate(std::string_view s) { return StrToDate(s, FormatSettings()); }
double StrToTime(std::string_view s) { return StrToTime(s, FormatSettings()); }
double StrToDateTime(std::string_view s) { return StrToDateTime(s, FormatSettings()); }
