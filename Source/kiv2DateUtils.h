// kiv2DateUtils: the calendar behind the DateTime kind, and date-time text.
//
// A date-time value is a double counting days since 30 December 1899 00:00.
// The integral part (truncated towards zero) is the day, the absolute value of
// the fraction the time of day: 1.25 is 31 December 1899 06:00, -1.25 is
// 29 December 1899 06:00 and -0.5 is 30 December 1899 12:00. The calendar is
// the Gregorian one, also before its introduction. Values are decoded to the
// nearest millisecond.
//
// Format letters of FormatDateTime (letter case does not matter):
//   c       short date, then a blank and the long time unless the time of day
//           is exactly midnight (milliseconds do not count)
//   d dd    day (1..31), two digits    ddd dddd  short / long day name
//   ddddd   short date format          dddddd    long date format
//   m mm    month, two digits          mmm mmmm  short / long month name
//           (m and mm right after an h or hh stand for the minute)
//   yy      year, two digits           yyyy      year, four digits
//   h hh    hour, two digits (12-hour clock when an am/pm letter follows)
//   n nn    minute                     s ss      second
//   z zzz   millisecond, three digits  t tt      short / long time format
//   am/pm a/p   "am"/"pm" or "a"/"p" in the letter case written
//   ampm    the settings' TimeAMString / TimePMString
//   /  :    the settings' date and time separators
//   '...' "..."  literal text; any other character stands for itself
// An empty format is "c".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kiv2Variant.h"

// Milliseconds per day, the resolution of decoded times.
inline constexpr std::int64_t MSecsPerDay = 86400000;

// Gregorian leap year: divisible by 4 and not by 100 unless by 400.
bool IsLeapYear(int year) noexcept;
// Days of a month of a year (February 29 in leap years); 0 for a month
// outside 1..12.
int DaysInMonth(int year, int month) noexcept;

// Years 1..9999, months 1..12, days 1..DaysInMonth. The Try forms report an
// invalid part by returning false; EncodeDate raises EConvertError "Invalid
// argument to date encode".
bool TryEncodeDate(int year, int month, int day, double &date) noexcept;
double EncodeDate(int year, int month, int day);
// Hours 0..23, minutes and seconds 0..59, milliseconds 0..999, as a fraction
// of a day. EncodeTime raises EConvertError "Invalid argument to time encode".
bool TryEncodeTime(int hour, int minute, int second, int msec, double &time) noexcept;
double EncodeTime(int hour, int minute, int second, int msec);
// A date plus a time of day; before 30 December 1899 the time is subtracted,
// as the sign convention of negative values requires.
double ComposeDateTime(double date, double time) noexcept;

// Decoding accepts any value within DateTimeLimit days of 1899-12-30 (years
// far beyond 1..9999 included); NaN, infinities and values beyond the limit
// raise EVariantError "Could not convert <value> to DateTime".
inline constexpr double DateTimeLimit = 1.0e11;  // whole milliseconds stay exact in 64 bits
void DecodeDate(double dt, int &year, int &month, int &day);
void DecodeTime(double dt, int &hour, int &minute, int &second, int &msec);
void DecodeDateTime(double dt, int &year, int &month, int &day, int &hour, int &minute, int &second,
                    int &msec);
// 1 Sunday, 2 Monday, ... 7 Saturday.
int DayOfWeek(double dt);
// dt moved by a number of months; a day beyond the new month's end becomes
// its last day; the time of day carries over. EConvertError "Invalid argument
// to date encode" when the year leaves 1..9999.
double IncMonth(double dt, int months);

// Text from a date-time value, after the format letters above.
std::string FormatDateTime(std::string_view format, double dt, const TFormatSettings &settings);
std::string FormatDateTime(std::string_view format, double dt);
// Format "c": the text of a date value in the value model.
std::string DateTimeToStr(double dt, const TFormatSettings &settings);
std::string DateTimeToStr(double dt);
std::string DateToStr(double dt, const TFormatSettings &settings);  // ShortDateFormat
std::string DateToStr(double dt);
std::string TimeToStr(double dt, const TFormatSettings &settings);  // LongTimeFormat
std::string TimeToStr(double dt);

// Reading dates and times. A date is two or three numbers separated by the
// settings' DateSeparator, in the order of day, month and year found in
// ShortDateFormat; with two numbers the year is the current one; a year of one
// or two digits is placed by TwoDigitYearCenturyWindow. A time is an hour,
// optionally followed by TimeSeparator and minutes, TimeSeparator and
// seconds, DecimalSeparator and a fraction of a second, with an optional AM or
// PM marker (the settings' strings or "AM"/"PM", any letter case) before or
// after it. Blanks around the parts are allowed. A date and time is a date
// followed by an optional time, or a time alone.
bool TryStrToDate(std::string_view s, double &dt, const TFormatSettings &settings);
bool TryStrToDate(std::string_view s, double &dt);
bool TryStrToTime(std::string_view s, double &dt, const TFormatSettings &settings);
bool TryStrToTime(std::string_view s, double &dt);
bool TryStrToDateTime(std::string_view s, double &dt, const TFormatSettings &settings);
bool TryStrToDateTime(std::string_view s, double &dt);
// The same, raising EConvertError "'%s' is not a valid date", "'%s' is not a
// valid time" and "'%s' is not a valid date and time".
double StrToDate(std::string_view s, const TFormatSettings &settings);
double StrToDate(std::string_view s);
double StrToTime(std::string_view s, const TFormatSettings &settings);
double StrToTime(std::string_view s);
double StrToDateTime(std::string_view s, const TFormatSettings &settings);
double StrToDateTime(std::string_view s);
