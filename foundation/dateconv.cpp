#include "foundation/dateconv.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "foundation/numconv.h"
#include "foundation/strutils.h"
#include "platform/ansicase.h"
#include "platform/exception.h"
#include "storage/datatypes.h"

namespace veskar {

namespace {

std::string_view TrimBlanks(std::string_view text) noexcept {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

[[noreturn]] void RaiseInvalid(std::string_view text, const char* what) {
    std::string message = "'";
    message.append(text);
    message += "' is not a valid ";
    message += what;
    throw EConvertError(std::move(message));
}

void AppendPadded(std::string& out, int64_t value, int width) {
    const bool negative = value < 0;
    std::string digits = std::to_string(negative ? -value : value);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(digits.begin(), static_cast<size_t>(width) - digits.size(), '0');
    if (negative) out += '-';
    out += digits;
}

char AsciiUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Removes the first "AM" or "PM" (any case) from text; 0 none, 1 AM, 2 PM.
int RemoveDayHalfMarker(std::string& text) {
    for (const char* marker : {"AM", "PM"}) {
        for (size_t i = 0; i + 1 < text.size(); ++i) {
            if (AsciiUpper(text[i]) == marker[0] && AsciiUpper(text[i + 1]) == 'M') {
                text.erase(i, 2);
                return marker[0] == 'A' ? 1 : 2;
            }
        }
    }
    return 0;
}

void ApplyDayHalf(int marker, int& hour) noexcept {
    if (marker == 2 && hour != 12) hour += 12;
    if (marker == 1 && hour == 12) hour = 0;
}

bool TryCanonicalDate(std::string_view text, TDateTime& result) {
    std::string rest(text);
    std::string yearText, monthText;
    CutAtDelimiter(rest, "-", yearText);
    CutAtDelimiter(rest, "-", monthText);
    int32_t year = 0, month = 0, day = 0;
    return TryTextToInteger(yearText, year) && TryTextToInteger(monthText, month) &&
           TryTextToInteger(rest, day) && TryEncodeDate(year, month, day, result);
}

bool TryCanonicalTime(std::string_view text, TDateTime& result) {
    std::string rest(text);
    const int marker = RemoveDayHalfMarker(rest);
    rest = std::string(TrimBlanks(rest));
    if (PosText(":", rest) == 0) return false;
    std::string hourText, minuteText, secondText, msecText;
    bool hasSeconds = false, hasMsec = false;
    CutAtDelimiter(rest, ":", hourText);
    if (PosText(":", rest) > 0) {
        CutAtDelimiter(rest, ":", minuteText);
        hasSeconds = true;
        if (PosText(".", rest) > 0) {
            CutAtDelimiter(rest, ".", secondText);
            msecText = rest;
            hasMsec = true;
        } else {
            secondText = rest;
        }
    } else {
        minuteText = rest;
    }
    int32_t hour = 0, minute = 0, second = 0, msec = 0;
    if (!TryTextToInteger(hourText, hour) || !TryTextToInteger(minuteText, minute)) return false;
    if (hasSeconds && !TryTextToInteger(secondText, second)) return false;
    if (hasMsec && !TryTextToInteger(msecText, msec)) return false;
    if (marker != 0 && (hour < 0 || hour > 12)) return false;
    ApplyDayHalf(marker, hour);
    return TryEncodeTime(hour, minute, second, msec, result);
}

bool TryCanonicalDateTime(std::string_view text, TDateTime& result) {
    const size_t blank = text.find(' ');
    if (blank == std::string_view::npos) {
        if (text.find(':') != std::string_view::npos) return TryCanonicalTime(text, result);
        return TryCanonicalDate(text, result);
    }
    TDateTime date = 0, time = 0;
    if (!TryCanonicalDate(text.substr(0, blank), date) ||
        !TryCanonicalTime(text.substr(blank + 1), time))
        return false;
    result = ComposeDateTime(date, time);
    return true;
}

bool TryParseDateByFormat(std::string_view text, std::string_view format, TDateTime& result) {
    std::string order;  // up to three of D, M, Y
    std::string separator;
    for (char c : format) {
        const char u = AsciiUpper(c);
        if (u == 'D' || u == 'M' || u == 'Y') {
            if (order.find(u) == std::string::npos && order.size() < 3) order += u;
        } else if (c != ' ' && separator.empty()) {
            separator = c;
        }
    }
    std::string rest(text);
    std::string parts[3];
    CutAtDelimiter(rest, separator, parts[0]);
    CutAtDelimiter(rest, separator, parts[1]);
    parts[2] = rest;  // the last part is the rest
    int32_t day = 0, month = 0, year = 0;
    bool twoDigitYear = false;
    for (size_t i = 0; i < 3; ++i) {
        if (i >= order.size()) {
            if (!parts[i].empty()) return false;
            continue;
        }
        int32_t value = 0;
        if (!TryTextToInteger(parts[i], value)) return false;
        switch (order[i]) {
        case 'D': day = value; break;
        case 'M': month = value; break;
        default:
            year = value;
            twoDigitYear = parts[i].size() <= 2 && value >= 0;
            break;
        }
    }
    if (twoDigitYear) {
        const auto settings = CurrentFormatSettings();
        year = ExpandTwoDigitYear(year, CurrentYear(), settings->TwoDigitYearCenturyWindow);
    }
    return TryEncodeDate(year, month, day, result);
}

bool TryParseTimeByFormat(std::string_view text, std::string_view format, TDateTime& result) {
    std::string order;  // up to four of H, M, S, Z
    std::string separator;
    bool twelveHour = false;
    for (size_t i = 0; i < format.size(); ++i) {
        const char u = AsciiUpper(format[i]);
        if ((u == 'A' || u == 'P') && i + 1 < format.size() && AsciiUpper(format[i + 1]) == 'M') {
            twelveHour = true;
            ++i;
        } else if (u == 'H' || u == 'M' || u == 'S' || u == 'Z') {
            if (order.find(u) == std::string::npos && order.size() < 4) order += u;
        } else if (format[i] != ' ' && separator.empty()) {
            separator = format[i];
        }
    }
    // Cut at the separator while it occurs, else at "."; the rest is the
    // last part (so "10:" has an empty second part).
    std::string rest(text);
    std::string parts[4];
    size_t count = 0;
    bool restTaken = false;
    while (count < 4) {
        if (!separator.empty() && PosText(separator, rest) > 0) {
            CutAtDelimiter(rest, separator, parts[count++]);
        } else if (PosText(".", rest) > 0) {
            CutAtDelimiter(rest, ".", parts[count++]);
        } else {
            parts[count++] = std::move(rest);
            restTaken = true;
            break;
        }
    }
    if (!restTaken || count > order.size()) return false;
    int marker = 0;
    if (twelveHour) {
        for (size_t i = 0; i < count; ++i) {
            const int found = RemoveDayHalfMarker(parts[i]);
            if (found != 0) {
                marker = found;
                parts[i] = std::string(TrimBlanks(parts[i]));
            }
        }
    }
    int32_t hour = 0, minute = 0, second = 0, msec = 0;
    for (size_t i = 0; i < count; ++i) {
        int32_t value = 0;
        if (!TryTextToInteger(parts[i], value)) return false;
        switch (order[i]) {
        case 'H': hour = value; break;
        case 'M': minute = value; break;
        case 'S': second = value; break;
        default: msec = value; break;
        }
    }
    if (marker != 0 && (hour < 0 || hour > 12)) return false;
    ApplyDayHalf(marker, hour);
    return TryEncodeTime(hour, minute, second, msec, result);
}

bool TryParseDateTimeByFormat(std::string_view text, std::string_view dateFormat,
                              std::string_view timeFormat, TDateTime& result) {
    const size_t blank = text.find(' ');
    if (blank == std::string_view::npos || dateFormat.empty() || timeFormat.empty()) return false;
    const std::string_view datePart = text.substr(0, blank);
    const std::string_view timePart = text.substr(blank + 1);
    if (datePart.empty() || timePart.empty()) return false;
    TDateTime date = 0, time = 0;
    if (!TryParseDateByFormat(datePart, dateFormat, date) ||
        !TryParseTimeByFormat(timePart, timeFormat, time))
        return false;
    result = ComposeDateTime(date, time);
    return true;
}

// Writes the stored form of value (or of date-time 0 when value is empty).
bool WriteStoredDateTime(void* buffer, uint8_t dataType, std::optional<TDateTime> value) {
    TTimeStamp stamp{0, DateDelta};
    bool ok = value.has_value() && TryDateTimeToTimeStamp(*value, stamp);
    if (!ok) stamp = TTimeStamp{0, DateDelta};
    if (dataType == fdtDate) {
        std::memcpy(buffer, &stamp.Date, sizeof stamp.Date);
    } else if (dataType == fdtTime) {
        std::memcpy(buffer, &stamp.Time, sizeof stamp.Time);
    } else {
        const double stored = static_cast<double>(stamp.Date) * MSecsPerDay + stamp.Time;
        std::memcpy(buffer, &stored, sizeof stored);
    }
    return ok;
}

bool IsDateTimeType(uint8_t dataType) noexcept {
    return dataType == fdtDate || dataType == fdtTime || dataType == fdtTimeStamp;
}

}  // namespace

// ---- Stored forms ------------------------------------------------------------------

int32_t DateTimeToStoredDate(TDateTime value) { return DateTimeToTimeStamp(value).Date; }

int32_t DateTimeToStoredTime(TDateTime value) { return DateTimeToTimeStamp(value).Time; }

double DateTimeToStoredTimeStamp(TDateTime value) {
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    return static_cast<double>(stamp.Date) * MSecsPerDay + stamp.Time;
}

TDateTime StoredDateToDateTime(int32_t dayNumber) noexcept {
    return static_cast<TDateTime>(static_cast<int64_t>(dayNumber) - DateDelta);
}

TDateTime StoredTimeToDateTime(int32_t msecs) noexcept {
    return static_cast<TDateTime>(msecs) / static_cast<TDateTime>(MSecsPerDay);
}

TDateTime StoredTimeStampToDateTime(double value) noexcept {
    if (!std::isfinite(value) || std::fabs(value) > 8.0e16)
        return std::numeric_limits<double>::quiet_NaN();
    const auto total = static_cast<int64_t>(std::nearbyint(value));
    int64_t days = total / MSecsPerDay;
    int64_t msecs = total % MSecsPerDay;
    if (msecs < 0) {
        msecs += MSecsPerDay;
        --days;
    }
    return TimeStampToDateTime(TTimeStamp{static_cast<int32_t>(msecs), static_cast<int32_t>(days)});
}

// ---- Canonical texts ------------------------------------------------------------------

std::string DateToCanonicalText(TDateTime date) {
    const TTimeStamp stamp = DateTimeToTimeStamp(date);
    int64_t year = 0;
    int month = 0, day = 0;
    DayNumberToCivil(stamp.Date, year, month, day);
    std::string out;
    AppendPadded(out, year, 4);
    out += '-';
    AppendPadded(out, month, 2);
    out += '-';
    AppendPadded(out, day, 2);
    return out;
}

std::string TimeToCanonicalText(bool use24Hour, TDateTime time) {
    const int32_t ms = DateTimeToTimeStamp(time).Time;
    const int hour = ms / 3600000;
    const int minute = ms / 60000 % 60;
    const int second = ms / 1000 % 60;
    const int msec = ms % 1000;
    std::string out;
    int shownHour = hour;
    if (!use24Hour) {
        shownHour = hour % 12;
        if (shownHour == 0) shownHour = 12;
    }
    AppendPadded(out, shownHour, 2);
    out += ':';
    AppendPadded(out, minute, 2);
    if (second != 0) {
        out += ':';
        AppendPadded(out, second, 2);
        if (msec != 0) {
            out += '.';
            out += std::to_string(msec);
        }
    }
    if (!use24Hour) out += hour < 12 ? " AM" : " PM";
    return out;
}

std::string DateTimeToCanonicalText(bool use24Hour, TDateTime value) {
    // Split once so that a time rounding up to midnight moves the date too.
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    const TDateTime date = TimeStampToDateTime(TTimeStamp{0, stamp.Date});
    const TDateTime time = TimeStampToDateTime(TTimeStamp{stamp.Time, DateDelta});
    return DateToCanonicalText(date) + ' ' + TimeToCanonicalText(use24Hour, time);
}

TDateTime CanonicalTextToDate(std::string_view text) {
    TDateTime result = 0;
    if (!TryCanonicalDate(text, result)) RaiseInvalid(text, "date");
    return result;
}

TDateTime CanonicalTextToTime(std::string_view text) {
    TDateTime result = 0;
    if (!TryCanonicalTime(text, result)) RaiseInvalid(text, "time");
    return result;
}

TDateTime CanonicalTextToDateTime(std::string_view text) {
    TDateTime result = 0;
    if (!TryCanonicalDateTime(text, result)) RaiseInvalid(text, "date and time");
    return result;
}

bool IsValidDateText(std::string_view text) noexcept {
    try {
        TDateTime result = 0;
        return TryCanonicalDate(text, result);
    } catch (...) {
        return false;
    }
}

bool IsValidTimeText(std::string_view text) noexcept {
    try {
        TDateTime result = 0;
        return TryCanonicalTime(text, result);
    } catch (...) {
        return false;
    }
}

bool IsValidDateTimeText(std::string_view text) noexcept {
    try {
        TDateTime result = 0;
        return TryCanonicalDateTime(text, result);
    } catch (...) {
        return false;
    }
}

bool IsValidLocaleDateText(std::string_view text) {
    TDateTime result = 0;
    return TryStrToDate(text, result, *CurrentFormatSettings());
}

bool IsValidLocaleTimeText(std::string_view text) {
    TDateTime result = 0;
    return TryStrToTime(text, result, *CurrentFormatSettings());
}

bool IsValidLocaleDateTimeText(std::string_view text) {
    TDateTime result = 0;
    return TryStrToDateTime(text, result, *CurrentFormatSettings());
}

// ---- Parsing by format -------------------------------------------------------------

TDateTime ParseDateByFormat(std::string_view text, std::string_view format) {
    TDateTime result = 0;
    if (!TryParseDateByFormat(text, format, result)) RaiseInvalid(text, "date");
    return result;
}

TDateTime ParseTimeByFormat(std::string_view text, std::string_view format) {
    TDateTime result = 0;
    if (!TryParseTimeByFormat(text, format, result)) RaiseInvalid(text, "time");
    return result;
}

TDateTime ParseDateTimeByFormat(std::string_view text, std::string_view dateFormat,
                                std::string_view timeFormat) {
    TDateTime result = 0;
    if (!TryParseDateTimeByFormat(text, dateFormat, timeFormat, result))
        RaiseInvalid(text, "date and time");
    return result;
}

// ---- Value buffers ------------------------------------------------------------------

bool TextToStoredDateTime(void* buffer, uint8_t dataType) {
    if (!IsDateTimeType(dataType)) return true;
    const std::string text(static_cast<const char*>(buffer));
    TDateTime value = 0;
    bool ok = false;
    if (dataType == fdtDate)
        ok = TryCanonicalDate(text, value);
    else if (dataType == fdtTime)
        ok = TryCanonicalTime(text, value);
    else
        ok = TryCanonicalDateTime(text, value);
    return WriteStoredDateTime(buffer, dataType, ok ? std::optional<TDateTime>(value) : std::nullopt);
}

bool FormattedTextToStoredDateTime(void* buffer, uint8_t dataType, std::string_view dateFormat,
                                   std::string_view timeFormat) {
    if (!IsDateTimeType(dataType)) return true;
    const std::string text(static_cast<const char*>(buffer));
    TDateTime value = 0;
    bool ok = false;
    if (dataType == fdtDate)
        ok = TryParseDateByFormat(text, dateFormat, value);
    else if (dataType == fdtTime)
        ok = TryParseTimeByFormat(text, timeFormat, value);
    else
        ok = TryParseDateTimeByFormat(text, dateFormat, timeFormat, value);
    return WriteStoredDateTime(buffer, dataType, ok ? std::optional<TDateTime>(value) : std::nullopt);
}

bool StoredDateTimeToText(void* buffer, size_t bufferSize, uint8_t dataType,
                          std::string_view dateFormat, std::string_view timeFormat) {
    if (!IsDateTimeType(dataType)) return true;
    std::string text;
    bool ok = true;
    try {
        if (dataType == fdtDate) {
            int32_t day = 0;
            std::memcpy(&day, buffer, sizeof day);
            text = FormatDateTime(dateFormat, StoredDateToDateTime(day));
        } else if (dataType == fdtTime) {
            int32_t msecs = 0;
            std::memcpy(&msecs, buffer, sizeof msecs);
            text = FormatDateTime(timeFormat, StoredTimeToDateTime(msecs));
        } else {
            double stored = 0;
            std::memcpy(&stored, buffer, sizeof stored);
            std::string format(dateFormat);
            format += ' ';
            format += timeFormat;
            text = FormatDateTime(format, StoredTimeStampToDateTime(stored));
        }
    } catch (const EConvertError&) {
        ok = false;
    }
    if (ok && text.size() >= bufferSize) ok = false;
    if (!ok) text.clear();
    if (bufferSize > 0) std::memcpy(buffer, text.c_str(), text.size() + 1);
    return ok;
}

int CurrentYear() {
    int year = 0, month = 0, day = 0;
    DecodeDate(CurrentDate(), year, month, day);
    return year;
}

}  // namespace veskar
