#include "foundation/datearith.h"

#include <cmath>

#include "storage/datatypes.h"

namespace veskar {

namespace {

constexpr int64_t MSecsPerSecond = 1000;
constexpr int64_t MSecsPerMinute = 60 * MSecsPerSecond;
constexpr int64_t MSecsPerHour = 60 * MSecsPerMinute;
constexpr int64_t MSecsPerWeek = 7 * MSecsPerDay;
constexpr int64_t MSecsPerYear = 365 * MSecsPerDay;

int32_t DayNumber(TDateTime value) { return DateTimeToTimeStamp(value).Date; }

// Monday = 1 ... Sunday = 7 of a day number (day 1 was a Monday).
int IsoDayOfDayNumber(int64_t dayNumber) noexcept {
    return static_cast<int>(((dayNumber - 1) % 7 + 7) % 7) + 1;
}

int64_t WeekOneStartDay(int64_t year) noexcept {
    const int64_t first = CivilToDayNumber(year, 1, 1);
    int64_t monday = first + (8 - IsoDayOfDayNumber(first)) % 7;
    if (monday - first > 3) monday -= 7;  // after 4 January
    return monday;
}

}  // namespace

int64_t MilliSecondsDifference(TDateTime a, TDateTime b) {
    const TTimeStamp sa = DateTimeToTimeStamp(a);
    const TTimeStamp sb = DateTimeToTimeStamp(b);
    return (static_cast<int64_t>(sa.Date) - sb.Date) * MSecsPerDay +
           (static_cast<int64_t>(sa.Time) - sb.Time);
}

int64_t SecondsBetween(TDateTime a, TDateTime b) { return MilliSecondsDifference(a, b) / MSecsPerSecond; }
int64_t MinutesBetween(TDateTime a, TDateTime b) { return MilliSecondsDifference(a, b) / MSecsPerMinute; }
int64_t HoursBetween(TDateTime a, TDateTime b) { return MilliSecondsDifference(a, b) / MSecsPerHour; }
int64_t DaysBetween(TDateTime a, TDateTime b) { return MilliSecondsDifference(a, b) / MSecsPerDay; }
int64_t WeeksBetween(TDateTime a, TDateTime b) { return MilliSecondsDifference(a, b) / MSecsPerWeek; }

int IsoDayOfWeek(TDateTime date) { return IsoDayOfDayNumber(DayNumber(date)); }

int DayOfYear(TDateTime date) {
    const int32_t day = DayNumber(date);
    int64_t year = 0;
    int month = 0, dayOfMonth = 0;
    DayNumberToCivil(day, year, month, dayOfMonth);
    return static_cast<int>(day - CivilToDayNumber(year, 1, 1)) + 1;
}

TDateTime IsoWeekOneStart(int year) {
    return static_cast<TDateTime>(WeekOneStartDay(year) - DateDelta);
}

int IsoWeekOfYear(TDateTime date) {
    const int32_t day = DayNumber(date);
    int64_t year = 0;
    int month = 0, dayOfMonth = 0;
    DayNumberToCivil(day, year, month, dayOfMonth);
    int64_t start = WeekOneStartDay(year);
    const int64_t nextStart = WeekOneStartDay(year + 1);
    if (day >= nextStart)
        start = nextStart;
    else if (day < start)
        start = WeekOneStartDay(year - 1);
    return static_cast<int>((day - start + 1 + 6) / 7);
}

int64_t YearsFromMSecs(int64_t value) noexcept { return value / MSecsPerYear; }
int64_t DaysFromMSecs(int64_t value) noexcept { return value % MSecsPerYear / MSecsPerDay; }
int64_t HoursFromMSecs(int64_t value) noexcept { return value % MSecsPerDay / MSecsPerHour; }
int64_t MinsFromMSecs(int64_t value) noexcept { return value % MSecsPerHour / MSecsPerMinute; }
int64_t SecsFromMSecs(int64_t value) noexcept { return value % MSecsPerMinute / MSecsPerSecond; }
int64_t MSecsFromMSecs(int64_t value) noexcept { return value % MSecsPerSecond; }

bool IsNthWeekdayOfMonth(uint8_t code, int weekday, TDateTime date) {
    if (code < 32 || code > 36) return false;
    const int32_t day = DayNumber(date);
    int64_t year = 0;
    int month = 0, dayOfMonth = 0;
    DayNumberToCivil(day, year, month, dayOfMonth);
    const int64_t first = CivilToDayNumber(year, month, 1);
    const int days = DaysInMonth(static_cast<int>(year), month);
    // Weekday of a day number, 1 = Sunday.
    const auto weekdayOf = [](int64_t n) { return static_cast<int>((n % 7 + 7) % 7) + 1; };
    if (code == 36) {
        for (int d = days; d >= 1; --d)
            if (weekdayOf(first + d - 1) == weekday) return d == dayOfMonth;
        return false;
    }
    const int wanted = code - 31;  // 1..4
    int seen = 0;
    for (int d = 1; d <= days; ++d) {
        if (weekdayOf(first + d - 1) == weekday && ++seen == wanted) return d == dayOfMonth;
    }
    return false;
}

std::string OptimizeLevelText(uint8_t level) {
    switch (level) {
    case 0: return "UN-OPTIMIZED";
    case 1: return "PARTIALLY-OPTIMIZED";
    case 2: return "OPTIMIZED";
    default: return std::string();
    }
}

std::string JoinTypeText(uint8_t joinType) {
    switch (joinType) {
    case 0: return "CARTESIAN JOIN";
    case 1: return "INNER JOIN";
    case 2: return "LEFT OUTER JOIN";
    default: return std::string();
    }
}

std::string MergeTypeText(uint8_t mergeType) {
    switch (mergeType) {
    case 1: return "UNION";
    case 2: return "UNION ALL";
    case 3: return "INTERSECT";
    case 4: return "INTERSECT ALL";
    case 5: return "EXCEPT";
    case 6: return "EXCEPT ALL";
    default: return std::string();
    }
}

std::string DataTypeToSqlText(uint8_t dataType, uint8_t subType, int size, int scale) {
    const auto sized = [](const char* word, int n) {
        return std::string(word) + "(" + std::to_string(n) + ")";
    };
    switch (dataType) {
    case fdtString:
        switch (subType) {
        case fstFixedChar: return sized("CHAR", size - 1);
        // A wide character takes two bytes: the data size is 2 x length + 1.
        case fstWideChar: return sized("WIDECHAR", (size - 1) / 2);
        case fstGuid: return "GUID";
        default: return sized("VARCHAR", size - 1);
        }
    case fdtDate: return "DATE";
    case fdtBlob:
        if (subType == fstMemo) return "MEMO";
        if (subType == fstGraphic) return "GRAPHIC";
        return "BLOB";
    case fdtBoolean: return "BOOLEAN";
    case fdtSmallInt: return "SMALLINT";
    case fdtInteger: return subType == fstAutoInc ? "AUTOINC" : "INTEGER";
    case fdtFloat: return subType == fstMoney ? "MONEY" : "FLOAT";
    case fdtBcd: return "DECIMAL(0," + std::to_string(scale) + ")";
    case fdtBytes: return sized("BYTES", size);
    case fdtTime: return "TIME";
    case fdtTimeStamp: return "TIMESTAMP";
    case fdtWord: return "WORD";
    case fdtVarBytes: return sized("VARBYTES", size);
    case fdtLargeInt: return "LARGEINT";
    default: return std::string();
    }
}

}  // namespace veskar
