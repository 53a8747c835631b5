// The run time's date-time value and its calendar arithmetic.
//
// A TDateTime counts days since 1899-12-30 00:00 as a double. Before that day
// the value is negative and read as "integer part = the day, absolute value
// of the fraction = the time of day": -1.25 is 1899-12-29 06:00, and -0.25
// is 1899-12-30 06:00 like 0.25. The valid calendar range is 0001-01-01
// (-693593) to 9999-12-31; dates are proleptic Gregorian.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/formatsettings.h"

namespace veskar {

using TDateTime = double;

inline constexpr int64_t MSecsPerDay = 86400000;
inline constexpr int32_t SecsPerDay = 86400;
// Day number of 1899-12-30 when 0001-01-01 is day 1.
inline constexpr int32_t DateDelta = 693594;
inline constexpr TDateTime MinDateTime = -693593.0;       // 0001-01-01 00:00
inline constexpr TDateTime MaxDateTime = 2958465.99999999; // 9999-12-31 23:59:59.999

// A date-time split into whole units: Date is the day number (0001-01-01 =
// day 1), Time the milliseconds since midnight (0..86,399,999).
struct TTimeStamp {
    int32_t Time = 0;
    int32_t Date = 0;
};

bool IsLeapYear(int year) noexcept;
// Days of the month, 0 for a month outside 1..12.
int DaysInMonth(int year, int month) noexcept;

// Day numbers (0001-01-01 = day 1) and the proleptic Gregorian calendar, for
// any year (no range check).
int64_t CivilToDayNumber(int64_t year, int month, int day) noexcept;
void DayNumberToCivil(int64_t dayNumber, int64_t& year, int& month, int& day) noexcept;

// Encoding: years 1..9999, hours 0..23, minutes and seconds 0..59,
// milliseconds 0..999. The raising forms throw EConvertError.
bool TryEncodeDate(int year, int month, int day, TDateTime& result) noexcept;
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) noexcept;
TDateTime EncodeTime(int hour, int minute, int second, int msec);
// A date plus a time of day, keeping the convention for negative values.
TDateTime ComposeDateTime(TDateTime date, TDateTime time) noexcept;

// Split into day number and milliseconds, rounding to the nearest
// millisecond. Fails (or raises EConvertError) for a value that is not finite
// or lies far outside the calendar range.
bool TryDateTimeToTimeStamp(TDateTime value, TTimeStamp& result) noexcept;
TTimeStamp DateTimeToTimeStamp(TDateTime value);
// The inverse; no range check.
TDateTime TimeStampToDateTime(const TTimeStamp& stamp) noexcept;

// Decoding (rounded to the millisecond). DecodeDate raises EConvertError when
// the date lies outside 0001-01-01..9999-12-31; DecodeTime never does for a
// valid time stamp.
bool TryDecodeDate(TDateTime value, int& year, int& month, int& day) noexcept;
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);

// The local date and time of the system clock (time zone from the system,
// not from the locale).
TDateTime CurrentDateTime();
TDateTime CurrentDate();

// Two-digit-year window: the year of the two digits in the 100 years starting
// `window` years before currentYear (window 0: the current century).
int ExpandTwoDigitYear(int twoDigits, int currentYear, int window) noexcept;

// Date-time formatting by format string. Tokens (letters in any case):
//   c         short date format, then a blank and the long time format when
//             the time is not midnight
//   d dd      day without / with leading zero; ddd dddd short / long day name;
//   ddddd dddddd   short / long date format
//   m mm      month (minute when directly after an hour token); mmm mmmm names
//   yy yyyy   two-digit / four-digit year (y and yyy likewise)
//   h hh      hour (12-hour when the format holds am/pm, a/p or ampm)
//   n nn      minute;   s ss  second;   z zzz  millisecond (zzz: 3 digits)
//   t tt      short / long time format
//   am/pm a/p the marker in the case written; ampm the settings' AM/PM texts
//   /  :      the date and time separators of the settings
//   '..' ".." literal text; any other character is copied.
// An empty format means "c". Raises EConvertError for a value outside the
// calendar range.
std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings);
std::string FormatDateTime(std::string_view format, TDateTime value);

// Parsing by the settings' short date format and separators (the "locale"
// forms): a date is two or three numbers separated by DateSeparator in the
// order of ShortDateFormat (two numbers: day and month of the current year);
// a time is hours[:minutes[:seconds[.milliseconds]]] with TimeSeparator and
// DecimalSeparator and an optional AM/PM marker (the settings' texts or
// "AM"/"PM"); a date-time is a date, a blank and a time, or either alone.
bool TryStrToDate(std::string_view text, TDateTime& result, const TFormatSettings& settings);
bool TryStrToTime(std::string_view text, TDateTime& result, const TFormatSettings& settings);
bool TryStrToDateTime(std::string_view text, TDateTime& result, const TFormatSettings& settings);

}  // namespace veskar
