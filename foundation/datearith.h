// Date arithmetic on TDateTime values (differences in whole units, ISO
// weekdays and weeks, day of year), millisecond splits of up times, the
// weekday-of-month rule of scheduled events, the words of the optimisation
// plan and the SQL type text of a field.
#pragma once

#include <cstdint>
#include <string>

#include "platform/datetime.h"

namespace veskar {

// A - B in whole units, truncated toward zero (positive when A is later). The
// difference is taken in milliseconds from the day numbers and the
// milliseconds since midnight of both values, then divided.
int64_t MilliSecondsDifference(TDateTime a, TDateTime b);
int64_t SecondsBetween(TDateTime a, TDateTime b);
int64_t MinutesBetween(TDateTime a, TDateTime b);
int64_t HoursBetween(TDateTime a, TDateTime b);
int64_t DaysBetween(TDateTime a, TDateTime b);
int64_t WeeksBetween(TDateTime a, TDateTime b);

// Monday = 1 ... Sunday = 7.
int IsoDayOfWeek(TDateTime date);
// 1 for 1 January.
int DayOfYear(TDateTime date);
// The Monday that starts ISO week 1 of Year (the week holding 4 January).
TDateTime IsoWeekOneStart(int year);
// 1..53.
int IsoWeekOfYear(TDateTime date);

// Splits of a millisecond count, each after taking away the larger units:
// 365-day years, days, hours, minutes, seconds and the remaining milliseconds.
int64_t YearsFromMSecs(int64_t value) noexcept;
int64_t DaysFromMSecs(int64_t value) noexcept;
int64_t HoursFromMSecs(int64_t value) noexcept;
int64_t MinsFromMSecs(int64_t value) noexcept;
int64_t SecsFromMSecs(int64_t value) noexcept;
int64_t MSecsFromMSecs(int64_t value) noexcept;

// The day-of-month rule of scheduled events (Weekday 1 = Sunday ... 7 =
// Saturday): codes 32..35 the first to fourth occurrence of Weekday in the
// date's month, 36 the last one; any other code false.
bool IsNthWeekdayOfMonth(uint8_t code, int weekday, TDateTime date);

// Plan words; other codes give an empty text.
std::string OptimizeLevelText(uint8_t level);  // 0 UN-OPTIMIZED, 1 PARTIALLY-, 2 OPTIMIZED
std::string JoinTypeText(uint8_t joinType);    // 0 CARTESIAN, 1 INNER, 2 LEFT OUTER JOIN
std::string MergeTypeText(uint8_t mergeType);  // 1 UNION ... 6 EXCEPT ALL

// The SQL type text of a field definition from its data type, subtype, data
// size and scale: CHAR(n), VARCHAR(n), WIDECHAR(n) with n the declared
// character length, GUID, DATE, MEMO, ... DECIMAL(0,s), BYTES(size); empty for
// an unknown type.
std::string DataTypeToSqlText(uint8_t dataType, uint8_t subType, int size, int scale);

}  // namespace veskar
