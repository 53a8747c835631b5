#include "platform/datetime.h"

#include <cmath>
#include <ctime>

#include "platform/ansicase.h"
#include "platform/exception.h"

namespace veskar {

namespace {

// Day number of 1970-01-01 when 0001-01-01 is day 1.
constexpr int64_t UnixEpochDayNumber = 719163;

int64_t FloorDiv(int64_t a, int64_t b) noexcept {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) noexcept {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

void AppendNumber(std::string& out, int64_t value, int minDigits) {
    std::string digits;
    const bool negative = value < 0;
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    while (static_cast<int>(digits.size()) < minDigits) digits.insert(digits.begin(), '0');
    if (negative) out += '-';
    out += digits;
}

char AsciiUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) noexcept {
    if (prefix.empty() || text.size() < prefix.size()) return false;
    return AnsiCompareTextIgnoreCase(text.substr(0, prefix.size()), prefix) == 0;
}

bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) noexcept {
    if (suffix.empty() || text.size() < suffix.size()) return false;
    return AnsiCompareTextIgnoreCase(text.substr(text.size() - suffix.size()), suffix) == 0;
}

// Decoded parts of one value, for the formatter.
struct TDecoded {
    int Year, Month, Day, Hour, Minute, Second, MSec, DayOfWeek;  // DayOfWeek 1 = Sunday
    bool HasTime;
};

TDecoded DecodeForFormat(TDateTime value) {
    TTimeStamp stamp;
    int64_t year = 0;
    TDecoded d{};
    if (!TryDateTimeToTimeStamp(value, stamp)) throw EConvertError("Invalid date/time value");
    DayNumberToCivil(stamp.Date, year, d.Month, d.Day);
    if (year < 1 || year > 9999) throw EConvertError("Invalid date/time value");
    d.Year = static_cast<int>(year);
    d.Hour = stamp.Time / 3600000;
    d.Minute = stamp.Time / 60000 % 60;
    d.Second = stamp.Time / 1000 % 60;
    d.MSec = stamp.Time % 1000;
    d.DayOfWeek = (stamp.Date % 7 + 7) % 7 + 1;  // day 1 was a Monday
    d.HasTime = stamp.Time != 0;
    return d;
}

// Whether the format (outside quoted text) holds an am/pm, a/p or ampm marker.
bool FormatUses12Hour(std::string_view format) noexcept {
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '\'' || c == '"') {
            const size_t close = format.find(c, i + 1);
            if (close == std::string_view::npos) return false;
            i = close;
            continue;
        }
        if (AsciiUpper(c) != 'A') continue;
        const std::string_view rest = format.substr(i);
        if (StartsWithIgnoreCase(rest, "am/pm") || StartsWithIgnoreCase(rest, "a/p") ||
            StartsWithIgnoreCase(rest, "ampm"))
            return true;
    }
    return false;
}

size_t CountRun(std::string_view format, size_t i, char upper) noexcept {
    size_t n = 0;
    while (i + n < format.size() && AsciiUpper(format[i + n]) == upper) ++n;
    return n;
}

void FormatInto(std::string& out, std::string_view format, const TDecoded& d,
                const TFormatSettings& fs, int depth) {
    if (depth > 3) return;
    if (format.empty()) format = "c";
    const bool twelveHour = FormatUses12Hour(format);
    bool afterHour = false;
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        const char u = AsciiUpper(c);
        switch (u) {
        case '\'':
        case '"': {
            size_t close = format.find(c, i + 1);
            if (close == std::string_view::npos) close = format.size();
            out.append(format.substr(i + 1, close - i - 1));
            i = close + 1;
            continue;
        }
        case 'C':
            FormatInto(out, fs.ShortDateFormat, d, fs, depth + 1);
            if (d.HasTime) {
                out += ' ';
                FormatInto(out, fs.LongTimeFormat, d, fs, depth + 1);
            }
            ++i;
            afterHour = false;
            continue;
        case 'D': {
            size_t n = CountRun(format, i, 'D');
            if (n > 6) n = 6;
            switch (n) {
            case 1: AppendNumber(out, d.Day, 1); break;
            case 2: AppendNumber(out, d.Day, 2); break;
            case 3: out += fs.ShortDayNames[d.DayOfWeek - 1]; break;
            case 4: out += fs.LongDayNames[d.DayOfWeek - 1]; break;
            case 5: FormatInto(out, fs.ShortDateFormat, d, fs, depth + 1); break;
            default: FormatInto(out, fs.LongDateFormat, d, fs, depth + 1); break;
            }
            i += n;
            afterHour = false;
            continue;
        }
        case 'M': {
            size_t n = CountRun(format, i, 'M');
            if (n > 4) n = 4;
            if (afterHour && n <= 2) {
                AppendNumber(out, d.Minute, static_cast<int>(n));
            } else {
                switch (n) {
                case 1: AppendNumber(out, d.Month, 1); break;
                case 2: AppendNumber(out, d.Month, 2); break;
                case 3: out += fs.ShortMonthNames[d.Month - 1]; break;
                default: out += fs.LongMonthNames[d.Month - 1]; break;
                }
            }
            i += n;
            afterHour = false;
            continue;
        }
        case 'Y': {
            size_t n = CountRun(format, i, 'Y');
            if (n > 4) n = 4;
            if (n <= 2)
                AppendNumber(out, d.Year % 100, 2);
            else
                AppendNumber(out, d.Year, 4);
            i += n;
            afterHour = false;
            continue;
        }
        case 'H': {
            size_t n = CountRun(format, i, 'H');
            if (n > 2) n = 2;
            int hour = d.Hour;
            if (twelveHour) {
                hour %= 12;
                if (hour == 0) hour = 12;
            }
            AppendNumber(out, hour, static_cast<int>(n));
            i += n;
            afterHour = true;
            continue;
        }
        case 'N':
        case 'S': {
            size_t n = CountRun(format, i, u);
            if (n > 2) n = 2;
            AppendNumber(out, u == 'N' ? d.Minute : d.Second, static_cast<int>(n));
            i += n;
            afterHour = false;
            continue;
        }
        case 'Z': {
            const size_t n = CountRun(format, i, 'Z') >= 3 ? 3 : 1;
            AppendNumber(out, d.MSec, n == 3 ? 3 : 1);
            i += n;
            afterHour = false;
            continue;
        }
        case 'T': {
            const size_t n = CountRun(format, i, 'T') >= 2 ? 2 : 1;
            FormatInto(out, n == 2 ? fs.LongTimeFormat : fs.ShortTimeFormat, d, fs, depth + 1);
            i += n;
            afterHour = false;
            continue;
        }
        case 'A': {
            const std::string_view rest = format.substr(i);
            const bool pm = d.Hour >= 12;
            if (StartsWithIgnoreCase(rest, "am/pm")) {
                out.append(pm ? rest.substr(3, 2) : rest.substr(0, 2));
                i += 5;
            } else if (StartsWithIgnoreCase(rest, "a/p")) {
                out += pm ? rest[2] : rest[0];
                i += 3;
            } else if (StartsWithIgnoreCase(rest, "ampm")) {
                out += pm ? fs.TimePMString : fs.TimeAMString;
                i += 4;
            } else {
                out += c;
                ++i;
            }
            continue;
        }
        case '/':
            out += fs.DateSeparator;
            ++i;
            continue;
        case ':':
            out += fs.TimeSeparator;
            ++i;
            continue;
        default:
            out += c;
            ++i;
            continue;
        }
    }
}

// Reads an unsigned decimal number of at most 9 digits at text[pos].
bool ReadNumber(std::string_view text, size_t& pos, int& value, int& digits) noexcept {
    value = 0;
    digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        if (digits == 9) return false;
        value = value * 10 + (text[pos] - '0');
        ++digits;
        ++pos;
    }
    return digits > 0;
}

int CurrentYearOfClock() {
    int year = 0, month = 0, day = 0;
    DecodeDate(CurrentDate(), year, month, day);
    return year;
}

}  // namespace

bool IsLeapYear(int year) noexcept {
    return (year % 4 == 0) && ((year % 100 != 0) || (year % 400 == 0));
}

int DaysInMonth(int year, int month) noexcept {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return (month == 2 && IsLeapYear(year)) ? 29 : days[month - 1];
}

int64_t CivilToDayNumber(int64_t year, int month, int day) noexcept {
    // Days from 1970-01-01 in the proleptic Gregorian calendar, counted in
    // 400-year eras of 146,097 days with years starting on 1 March.
    const int64_t y = year - (month <= 2 ? 1 : 0);
    const int64_t era = FloorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t mp = month > 2 ? month - 3 : month + 9;
    const int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + UnixEpochDayNumber;
}

void DayNumberToCivil(int64_t dayNumber, int64_t& year, int& month, int& day) noexcept {
    const int64_t z = dayNumber - UnixEpochDayNumber + 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) noexcept {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    result = static_cast<TDateTime>(CivilToDayNumber(year, month, day) - DateDelta);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime result = 0;
    if (!TryEncodeDate(year, month, day, result))
        throw EConvertError("Invalid argument to date encode");
    return result;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) noexcept {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        msec < 0 || msec > 999)
        return false;
    const int64_t ms = ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + msec;
    result = static_cast<TDateTime>(ms) / static_cast<TDateTime>(MSecsPerDay);
    return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    TDateTime result = 0;
    if (!TryEncodeTime(hour, minute, second, msec, result))
        throw EConvertError("Invalid argument to time encode");
    return result;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) noexcept {
    const TDateTime t = std::fabs(time - std::trunc(time));
    return date < 0 ? date - t : date + t;
}

bool TryDateTimeToTimeStamp(TDateTime value, TTimeStamp& result) noexcept {
    // Far beyond the calendar, but the day number still fits 32 bits.
    if (!std::isfinite(value) || std::fabs(value) > 1.0e9) return false;
    // The day and the time of day are taken apart before rounding: below 0
    // the value is not monotonic in the time (-1.9999 is late on day -1), so
    // rounding the whole value would move a time that rounds up to midnight
    // two days back instead of one day on.
    const double day = std::trunc(value);
    int64_t dayNumber = static_cast<int64_t>(day);
    int64_t time = static_cast<int64_t>(
        std::nearbyint(std::fabs(value - day) * static_cast<double>(MSecsPerDay)));
    if (time >= MSecsPerDay) {  // rounded up to the next midnight
        time -= MSecsPerDay;
        ++dayNumber;
    }
    result.Date = static_cast<int32_t>(DateDelta + dayNumber);
    result.Time = static_cast<int32_t>(time);
    return true;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
    TTimeStamp stamp;
    if (!TryDateTimeToTimeStamp(value, stamp)) throw EConvertError("Invalid date/time value");
    return stamp;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) noexcept {
    const TDateTime days = static_cast<TDateTime>(static_cast<int64_t>(stamp.Date) - DateDelta);
    const TDateTime time = static_cast<TDateTime>(stamp.Time) / static_cast<TDateTime>(MSecsPerDay);
    return days < 0 ? days - time : days + time;
}

bool TryDecodeDate(TDateTime value, int& year, int& month, int& day) noexcept {
    TTimeStamp stamp;
    if (!TryDateTimeToTimeStamp(value, stamp)) return false;
    int64_t y = 0;
    DayNumberToCivil(stamp.Date, y, month, day);
    if (y < 1 || y > 9999) return false;
    year = static_cast<int>(y);
    return true;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    if (!TryDecodeDate(value, year, month, day)) throw EConvertError("Invalid date/time value");
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    hour = stamp.Time / 3600000;
    minute = stamp.Time / 60000 % 60;
    second = stamp.Time / 1000 % 60;
    msec = stamp.Time % 1000;
}

int DayOfWeek(TDateTime value) {
    // Day 1 (0001-01-01) was a Monday.
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    return static_cast<int>((stamp.Date % 7 + 7) % 7) + 1;
}

TDateTime CurrentDateTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    const TDateTime date = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec;  // leap second
    const TDateTime time = EncodeTime(local.tm_hour, local.tm_min, second,
                                      static_cast<int>(now.tv_nsec / 1000000));
    return ComposeDateTime(date, time);
}

TDateTime CurrentDate() { return std::trunc(CurrentDateTime()); }

int ExpandTwoDigitYear(int twoDigits, int currentYear, int window) noexcept {
    const int base = currentYear - window;
    int year = base / 100 * 100 + twoDigits;
    if (window != 0 && year < base) year += 100;
    return year;
}

std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings) {
    const TDecoded decoded = DecodeForFormat(value);
    std::string out;
    FormatInto(out, format, decoded, settings, 0);
    return out;
}

std::string FormatDateTime(std::string_view format, TDateTime value) {
    return FormatDateTime(format, value, *CurrentFormatSettings());
}

bool TryStrToDate(std::string_view text, TDateTime& result, const TFormatSettings& settings) {
    text = TrimBlanks(text);
    int numbers[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    int count = 0;
    size_t pos = 0;
    while (true) {
        if (count == 3 || !ReadNumber(text, pos, numbers[count], digits[count])) return false;
        ++count;
        if (pos == text.size()) break;
        if (text[pos] != settings.DateSeparator) return false;
        ++pos;
    }
    if (count < 2) return false;

    char order = 'M';  // the first of D, M, Y in the short date format
    for (char c : settings.ShortDateFormat) {
        const char u = AsciiUpper(c);
        if (u == 'D' || u == 'M' || u == 'Y') {
            order = u;
            break;
        }
    }
    int year = 0, month = 0, day = 0;
    bool twoDigitYear = false;
    if (count == 3) {
        int* target[3];
        if (order == 'D') {
            target[0] = &day; target[1] = &month; target[2] = &year;
        } else if (order == 'Y') {
            target[0] = &year; target[1] = &month; target[2] = &day;
        } else {
            target[0] = &month; target[1] = &day; target[2] = &year;
        }
        for (int k = 0; k < 3; ++k) {
            *target[k] = numbers[k];
            if (target[k] == &year) twoDigitYear = digits[k] <= 2;
        }
    } else {
        if (order == 'D') {
            day = numbers[0];
            month = numbers[1];
        } else {
            month = numbers[0];
            day = numbers[1];
        }
        year = CurrentYearOfClock();
    }
    if (twoDigitYear)
        year = ExpandTwoDigitYear(year, CurrentYearOfClock(), settings.TwoDigitYearCenturyWindow);
    return TryEncodeDate(year, month, day, result);
}

bool TryStrToTime(std::string_view text, TDateTime& result, const TFormatSettings& settings) {
    text = TrimBlanks(text);
    int marker = 0;  // 1 AM, 2 PM
    const std::string_view amTexts[2] = {settings.TimeAMString, "AM"};
    const std::string_view pmTexts[2] = {settings.TimePMString, "PM"};
    for (int k = 0; k < 2 && marker == 0; ++k) {
        for (int which = 1; which <= 2 && marker == 0; ++which) {
            const std::string_view m = which == 1 ? amTexts[k] : pmTexts[k];
            if (EndsWithIgnoreCase(text, m)) {
                text.remove_suffix(m.size());
                marker = which;
            } else if (StartsWithIgnoreCase(text, m)) {
                text.remove_prefix(m.size());
                marker = which;
            }
        }
    }
    text = TrimBlanks(text);
    int parts[4] = {0, 0, 0, 0};
    int digits = 0;
    int count = 0;
    size_t pos = 0;
    while (true) {
        if (!ReadNumber(text, pos, parts[count], digits)) return false;
        ++count;
        if (pos == text.size()) break;
        const char sep = count == 3 ? settings.DecimalSeparator : settings.TimeSeparator;
        if (count == 4 || text[pos] != sep) return false;
        ++pos;
    }
    if (count < 2 && marker == 0) return false;
    int hour = parts[0];
    if (marker != 0) {
        if (hour > 12) return false;
        if (marker == 2 && hour != 12) hour += 12;
        if (marker == 1 && hour == 12) hour = 0;
    }
    return TryEncodeTime(hour, parts[1], parts[2], parts[3], result);
}

bool TryStrToDateTime(std::string_view text, TDateTime& result, const TFormatSettings& settings) {
    text = TrimBlanks(text);
    if (TryStrToDate(text, result, settings)) return true;
    const size_t blank = text.find(' ');
    if (blank != std::string_view::npos) {
        TDateTime date = 0, time = 0;
        if (TryStrToDate(text.substr(0, blank), date, settings) &&
            TryStrToTime(text.substr(blank + 1), time, settings)) {
            result = ComposeDateTime(date, time);
            return true;
        }
    }
    return TryStrToTime(text, result, settings);
}

}  // namespace veskar
