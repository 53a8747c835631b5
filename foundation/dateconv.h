// Date, time and timestamp values: their stored forms, the canonical
// (locale-independent) texts, parsing by caller-given formats, and the
// in-place conversions of value buffers.
//
// Stored forms: a date is a 32-bit day number (0001-01-01 = day 1, the whole
// days of a TDateTime + 693,594); a time is 32-bit milliseconds since
// midnight; a timestamp is a double holding day number x 86,400,000 +
// milliseconds since midnight.
//
// Canonical texts: a date is yyyy-mm-dd (the year with at least 4 digits); a
// time is hh:mm, then ":ss" only when the seconds are not 0, then, only in
// that case and when the milliseconds are not 0, "." and the milliseconds
// without padding (09:05:07.5 is 5 ms past 09:05:07). The 12-hour form runs
// 12, 1..11 and appends " AM" or " PM". A timestamp is the date, one blank and
// the time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace veskar {

// ---- Stored forms ------------------------------------------------------------------

int32_t DateTimeToStoredDate(TDateTime value);
int32_t DateTimeToStoredTime(TDateTime value);
double DateTimeToStoredTimeStamp(TDateTime value);
TDateTime StoredDateToDateTime(int32_t dayNumber) noexcept;
TDateTime StoredTimeToDateTime(int32_t msecs) noexcept;
// The stored value is rounded to a whole millisecond first.
TDateTime StoredTimeStampToDateTime(double value) noexcept;

// ---- Canonical texts ------------------------------------------------------------------

std::string DateToCanonicalText(TDateTime date);
std::string TimeToCanonicalText(bool use24Hour, TDateTime time);
std::string DateTimeToCanonicalText(bool use24Hour, TDateTime value);

// Raise EConvertError "'<text>' is not a valid date", "... valid time" and
// "... valid date and time".
// Date: year, month and day separated by "-" (numbers of any width).
TDateTime CanonicalTextToDate(std::string_view text);
// Time: an optional "AM" or "PM" anywhere (any case) is removed first; then
// hours ":" minutes, optionally ":" seconds, optionally "." milliseconds.
TDateTime CanonicalTextToTime(std::string_view text);
// Date and time separated by the first blank; without a blank a text holding
// ":" is a time, otherwise a date.
TDateTime CanonicalTextToDateTime(std::string_view text);

bool IsValidDateText(std::string_view text) noexcept;
bool IsValidTimeText(std::string_view text) noexcept;
bool IsValidDateTimeText(std::string_view text) noexcept;
// By the short date format and separators of the format settings in force.
bool IsValidLocaleDateText(std::string_view text);
bool IsValidLocaleTimeText(std::string_view text);
bool IsValidLocaleDateTimeText(std::string_view text);

// ---- Parsing by format -------------------------------------------------------------
// Raise EConvertError with the messages above.

// D, M and Y (any case) give the order of day, month and year by their first
// appearance; blanks are ignored; the first other character separates the
// parts. A year of at most 2 characters goes through the two-digit-year
// window of the format settings in force.
TDateTime ParseDateByFormat(std::string_view text, std::string_view format);
// H, M (minutes), S and Z (milliseconds) give the order of up to four parts;
// "AM"/"PM" (an A or P followed by M) marks the 12-hour form; blanks are
// ignored; the first other character separates the parts (else "." does).
TDateTime ParseTimeByFormat(std::string_view text, std::string_view format);
// Date and time parts split at the first blank; both parts and both formats
// must be non-empty.
TDateTime ParseDateTimeByFormat(std::string_view text, std::string_view dateFormat,
                                std::string_view timeFormat);

// ---- Value buffers converted in place ------------------------------------------------
// Data types: 2 date, 10 time, 11 timestamp; any other type is left alone
// and the result is true.

// Canonical text -> stored value. When the text does not parse, the stored
// value of date-time 0 (1899-12-30 00:00) is written and the result is false.
// The buffer holds the zero-terminated text and at least 8 bytes.
bool TextToStoredDateTime(void* buffer, uint8_t dataType);
// The same by ParseDateByFormat, ParseTimeByFormat or ParseDateTimeByFormat.
bool FormattedTextToStoredDateTime(void* buffer, uint8_t dataType, std::string_view dateFormat,
                                   std::string_view timeFormat);
// Stored value -> zero-terminated text by FormatDateTime with DateFormat,
// TimeFormat, or DateFormat, a blank and TimeFormat. False (and an empty
// text) when the value cannot be formatted or the text does not fit
// bufferSize bytes with its terminator.
bool StoredDateTimeToText(void* buffer, size_t bufferSize, uint8_t dataType,
                          std::string_view dateFormat, std::string_view timeFormat);

// The year of today's local date.
int CurrentYear();

}  // namespace veskar
