#include "foundation/datearith.h"

#include <gtest/gtest.h>

#include <chrono>

#include "storage/datatypes.h"
#include "tests/testing/datetimes.h"

namespace veskar {
namespace {

namespace chr = std::chrono;

using testkit::At;

TDateTime FromSysDays(chr::sys_days day) {
    const chr::year_month_day ymd{day};
    return EncodeDate(int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
}

TEST(DateArithTest, DifferencesTruncateTheMillisecondTotal) {
    EXPECT_EQ(DaysBetween(At(2021, 4, 19, 6), At(2021, 4, 18, 18)), 0);
    EXPECT_EQ(DaysBetween(At(2021, 4, 20), At(2021, 4, 18, 18)), 1);
    EXPECT_EQ(DaysBetween(At(2021, 4, 18, 18), At(2021, 4, 20)), -1);
    EXPECT_EQ(HoursBetween(At(2021, 4, 19, 6), At(2021, 4, 18, 18)), 12);
    EXPECT_EQ(MinutesBetween(At(2021, 4, 19, 0, 1), At(2021, 4, 18, 23, 59)), 2);
    EXPECT_EQ(SecondsBetween(At(2021, 4, 19), At(2021, 4, 18)), 86400);
    EXPECT_EQ(SecondsBetween(EncodeTime(0, 0, 1, 999), EncodeTime(0, 0, 0, 0)), 1);
    EXPECT_EQ(SecondsBetween(EncodeTime(0, 0, 0, 0), EncodeTime(0, 0, 1, 999)), -1);
    EXPECT_EQ(WeeksBetween(At(2021, 4, 19), At(2021, 4, 5)), 2);
    EXPECT_EQ(WeeksBetween(At(2021, 4, 18, 23), At(2021, 4, 5)), 1);
    // Across 1899-12-30, where the fraction's sign flips.
    EXPECT_EQ(HoursBetween(0.25, -1.25), 24);  // 1899-12-30 06:00 and 1899-12-29 06:00
    EXPECT_EQ(HoursBetween(-0.25, -1.75), 12);  // 06:00 and the day before at 18:00
    EXPECT_EQ(DaysBetween(At(9999, 12, 31, 23, 59), At(1, 1, 1)), 3652058);
}

// Independent ISO week: the week belongs to the year of its Thursday.
int ChronoIsoWeek(chr::sys_days day, unsigned& isoDay) {
    const chr::weekday wd{day};
    isoDay = wd.iso_encoding();
    const chr::sys_days thursday = day + chr::days(4 - int(isoDay));
    const chr::year isoYear = chr::year_month_day{thursday}.year();
    const auto dayOfYear = (thursday - chr::sys_days{isoYear / chr::January / 1}).count();
    return int(dayOfYear / 7 + 1);
}

TEST(DateArithTest, IsoWeeksAndDaysAgainstChronoFrom1900To2100) {
    const chr::sys_days first = chr::sys_days{chr::year{1900} / chr::January / 1};
    const chr::sys_days last = chr::sys_days{chr::year{2100} / chr::December / 31};
    for (chr::sys_days day = first; day <= last; day += chr::days(1)) {
        const TDateTime date = FromSysDays(day);
        unsigned isoDay = 0;
        const int week = ChronoIsoWeek(day, isoDay);
        const chr::year_month_day ymd{day};
        const auto dayOfYear = (day - chr::sys_days{ymd.year() / chr::January / 1}).count() + 1;
        if (IsoWeekOfYear(date) != week || IsoDayOfWeek(date) != int(isoDay) ||
            DayOfYear(date) != dayOfYear || DayOfWeek(date) != int(chr::weekday{day}.c_encoding()) + 1) {
            ADD_FAILURE() << int(ymd.year()) << "-" << unsigned(ymd.month()) << "-"
                          << unsigned(ymd.day()) << ": week " << IsoWeekOfYear(date) << " expected "
                          << week;
            return;
        }
    }
}

TEST(DateArithTest, IsoWeekCases) {
    EXPECT_EQ(IsoWeekOfYear(EncodeDate(2021, 1, 3)), 53);
    EXPECT_EQ(IsoWeekOfYear(EncodeDate(2021, 1, 4)), 1);
    EXPECT_EQ(IsoWeekOfYear(EncodeDate(2020, 12, 31)), 53);
    EXPECT_EQ(IsoWeekOfYear(EncodeDate(2019, 12, 30)), 1);  // belongs to 2020
    EXPECT_EQ(IsoDayOfWeek(EncodeDate(2021, 4, 18)), 7);    // a Sunday
    EXPECT_EQ(IsoWeekOneStart(2021), EncodeDate(2021, 1, 4));
    EXPECT_EQ(IsoWeekOneStart(2020), EncodeDate(2019, 12, 30));
    EXPECT_EQ(IsoWeekOneStart(2018), EncodeDate(2018, 1, 1));
    EXPECT_EQ(DayOfYear(EncodeDate(2020, 12, 31)), 366);
    EXPECT_EQ(DayOfYear(At(2021, 1, 1, 23, 59)), 1);
    EXPECT_EQ(IsoWeekOfYear(-1.25), 52);  // 1899-12-29, a Friday
}

TEST(DateArithTest, NthWeekdayOfMonthForEveryDayOfThreeYears) {
    // Independent rule: the n-th occurrence has its day in 7(n-1)+1..7n; the
    // last one is within 7 days of the month's end.
    for (int year : {2020, 2021, 2100}) {
        for (chr::sys_days day = chr::sys_days{chr::year{year} / chr::January / 1};
             day <= chr::sys_days{chr::year{year} / chr::December / 31}; day += chr::days(1)) {
            const chr::year_month_day ymd{day};
            const int dom = int(unsigned(ymd.day()));
            const int dim = int(unsigned(chr::year_month_day_last{ymd.year() / ymd.month() / chr::last}.day()));
            const int weekday = int(chr::weekday{day}.c_encoding()) + 1;  // 1 = Sunday
            const TDateTime date = FromSysDays(day) + 0.75;  // the time of day plays no part
            for (int wanted = 1; wanted <= 7; ++wanted) {
                for (int code = 30; code <= 37; ++code) {
                    bool expected = false;
                    if (wanted == weekday && code >= 32 && code <= 35)
                        expected = (dom - 1) / 7 + 1 == code - 31;
                    if (wanted == weekday && code == 36) expected = dom + 7 > dim;
                    if (IsNthWeekdayOfMonth(uint8_t(code), wanted, date) != expected) {
                        ADD_FAILURE() << year << "-" << unsigned(ymd.month()) << "-" << dom
                                      << " code " << code << " weekday " << wanted;
                        return;
                    }
                }
            }
        }
    }
}

TEST(DateArithTest, NthWeekdayCases) {
    EXPECT_TRUE(IsNthWeekdayOfMonth(32, 2, EncodeDate(2021, 4, 5)));
    EXPECT_FALSE(IsNthWeekdayOfMonth(32, 2, EncodeDate(2021, 4, 12)));
    EXPECT_TRUE(IsNthWeekdayOfMonth(36, 6, EncodeDate(2021, 4, 30)));
    EXPECT_FALSE(IsNthWeekdayOfMonth(36, 6, EncodeDate(2021, 4, 23)));
    EXPECT_TRUE(IsNthWeekdayOfMonth(35, 5, EncodeDate(2021, 4, 22)));
    EXPECT_FALSE(IsNthWeekdayOfMonth(0, 5, EncodeDate(2021, 4, 22)));
}

TEST(DateArithTest, MillisecondSplits) {
    const int64_t v = 90061001;
    EXPECT_EQ(YearsFromMSecs(v), 0);
    EXPECT_EQ(DaysFromMSecs(v), 1);
    EXPECT_EQ(HoursFromMSecs(v), 1);
    EXPECT_EQ(MinsFromMSecs(v), 1);
    EXPECT_EQ(SecsFromMSecs(v), 1);
    EXPECT_EQ(MSecsFromMSecs(v), 1);
    const int64_t w = 2 * 31536000000LL + 364 * 86400000LL + 23 * 3600000LL + 59 * 60000 + 59999;
    EXPECT_EQ(YearsFromMSecs(w), 2);
    EXPECT_EQ(DaysFromMSecs(w), 364);
    EXPECT_EQ(HoursFromMSecs(w), 23);
    EXPECT_EQ(MinsFromMSecs(w), 59);
    EXPECT_EQ(SecsFromMSecs(w), 59);
    EXPECT_EQ(MSecsFromMSecs(w), 999);
}

TEST(DateArithTest, PlanWords) {
    EXPECT_EQ(OptimizeLevelText(0), "UN-OPTIMIZED");
    EXPECT_EQ(OptimizeLevelText(1), "PARTIALLY-OPTIMIZED");
    EXPECT_EQ(OptimizeLevelText(2), "OPTIMIZED");
    EXPECT_EQ(OptimizeLevelText(3), "");
    EXPECT_EQ(JoinTypeText(0), "CARTESIAN JOIN");
    EXPECT_EQ(JoinTypeText(1), "INNER JOIN");
    EXPECT_EQ(JoinTypeText(2), "LEFT OUTER JOIN");
    EXPECT_EQ(JoinTypeText(3), "");
    const char* merges[] = {"", "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT",
                            "EXCEPT ALL", ""};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(MergeTypeText(uint8_t(i)), merges[i]);
}

TEST(DateArithTest, DataTypeToSqlText) {
    const struct {
        uint8_t Type, SubType;
        int Size, Scale;
        const char* Text;
    } cases[] = {
        {fdtString, fstFixedChar, 11, 0, "CHAR(10)"},
        {fdtString, fstWideChar, 21, 0, "WIDECHAR(10)"},
        {fdtString, fstGuid, 39, 0, "GUID"},
        {fdtString, fstNone, 41, 0, "VARCHAR(40)"},
        {fdtDate, 0, 4, 0, "DATE"},
        {fdtBlob, fstMemo, 8, 0, "MEMO"},
        {fdtBlob, fstGraphic, 8, 0, "GRAPHIC"},
        {fdtBlob, 0, 8, 0, "BLOB"},
        {fdtBoolean, 0, 2, 0, "BOOLEAN"},
        {fdtSmallInt, 0, 2, 0, "SMALLINT"},
        {fdtInteger, fstAutoInc, 4, 0, "AUTOINC"},
        {fdtInteger, 0, 4, 0, "INTEGER"},
        {fdtFloat, fstMoney, 8, 0, "MONEY"},
        {fdtFloat, 0, 8, 0, "FLOAT"},
        {fdtBcd, 0, 34, 2, "DECIMAL(0,2)"},
        {fdtBytes, 0, 16, 0, "BYTES(16)"},
        {fdtTime, 0, 4, 0, "TIME"},
        {fdtTimeStamp, 0, 8, 0, "TIMESTAMP"},
        {fdtWord, 0, 2, 0, "WORD"},
        {fdtVarBytes, 0, 100, 0, "VARBYTES(100)"},
        {fdtLargeInt, 0, 8, 0, "LARGEINT"},
        {0, 0, 8, 0, ""},
        {13, 0, 8, 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DataTypeToSqlText(c.Type, c.SubType, c.Size, c.Scale), c.Text) << int(c.Type);
}

}  // namespace
}  // namespace veskar
