#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "platform/exception.h"

namespace veskar {
namespace {

namespace chr = std::chrono;

TEST(DateTimeTest, EveryDayOfTheCalendarAgainstChrono) {
    const chr::sys_days epoch = chr::sys_days{chr::year{1899} / chr::December / 30};
    const chr::sys_days first = chr::sys_days{chr::year{1} / chr::January / 1};
    const chr::sys_days last = chr::sys_days{chr::year{9999} / chr::December / 31};
    for (chr::sys_days day = first; day <= last; day += chr::days(1)) {
        const chr::year_month_day ymd{day};
        const int y = int(ymd.year());
        const int m = int(unsigned(ymd.month()));
        const int d = int(unsigned(ymd.day()));
        TDateTime value = 0;
        int dy = 0, dm = 0, dd = 0;
        const auto expected = static_cast<double>((day - epoch).count());
        if (!TryEncodeDate(y, m, d, value) || value != expected ||
            !TryDecodeDate(value, dy, dm, dd) || dy != y || dm != m || dd != d ||
            DayOfWeek(value) != int(chr::weekday{day}.c_encoding()) + 1) {
            ADD_FAILURE() << y << "-" << m << "-" << d << " encoded as " << value;
            return;
        }
    }
}

TEST(DateTimeTest, EncodeRejectsInvalidParts) {
    TDateTime v = 0;
    EXPECT_FALSE(TryEncodeDate(0, 1, 1, v));
    EXPECT_FALSE(TryEncodeDate(10000, 1, 1, v));
    EXPECT_FALSE(TryEncodeDate(2021, 2, 29, v));
    EXPECT_TRUE(TryEncodeDate(2000, 2, 29, v));
    EXPECT_FALSE(TryEncodeDate(1900, 2, 29, v));
    EXPECT_FALSE(TryEncodeDate(2021, 0, 1, v));
    EXPECT_FALSE(TryEncodeDate(2021, 13, 1, v));
    EXPECT_FALSE(TryEncodeDate(2021, 4, 31, v));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, v));
    EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, v));
    EXPECT_FALSE(TryEncodeTime(0, 0, 60, 0, v));
    EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, v));
    EXPECT_FALSE(TryEncodeTime(-1, 0, 0, 0, v));
    EXPECT_THROW(EncodeDate(2021, 2, 29), EConvertError);
    EXPECT_THROW(EncodeTime(25, 0, 0, 0), EConvertError);
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1, 1, 1), MinDateTime);
    EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
}

TEST(DateTimeTest, NegativeValuesCarryTheTimeAsAbsoluteFraction) {
    const TDateTime v = ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0));
    EXPECT_EQ(v, -1.25);
    int y, m, d, h, n, s, ms;
    DecodeDate(-1.25, y, m, d);
    DecodeTime(-1.25, h, n, s, ms);
    EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
    EXPECT_EQ(h, 6);
    DecodeDate(-0.25, y, m, d);  // the same time on 1899-12-30
    DecodeTime(-0.25, h, n, s, ms);
    EXPECT_EQ(y * 10000 + m * 100 + d, 18991230);
    EXPECT_EQ(h, 6);
    const TTimeStamp stamp = DateTimeToTimeStamp(-1.25);
    EXPECT_EQ(stamp.Date, DateDelta - 1);
    EXPECT_EQ(stamp.Time, 6 * 3600000);
    EXPECT_EQ(TimeStampToDateTime(stamp), -1.25);
    EXPECT_EQ(ComposeDateTime(EncodeDate(1899, 12, 31), EncodeTime(6, 0, 0, 0)), 1.25);
    EXPECT_EQ(ComposeDateTime(EncodeDate(1, 1, 1), EncodeTime(23, 59, 59, 999)),
              -693593.0 - 86399999.0 / 86400000.0);
}

TEST(DateTimeTest, TimeStampsRoundToTheMillisecondAndRejectNonFinite) {
    const TTimeStamp a = DateTimeToTimeStamp(0.5 + 0.4 / 86400000.0);
    EXPECT_EQ(a.Time, 43200000);
    const TTimeStamp b = DateTimeToTimeStamp(1.0 - 0.2 / 86400000.0);  // rounds to the next day
    EXPECT_EQ(b.Date, DateDelta + 1);
    EXPECT_EQ(b.Time, 0);
    // Before 1899-12-30 the value is day -1 with 23:59:59.9998 as its time:
    // rounded, that is midnight of the next day, 1899-12-30 (not two days
    // back, as rounding the raw negative value would give).
    const TTimeStamp early = DateTimeToTimeStamp(-2.0 + 0.2 / 86400000.0);
    EXPECT_EQ(early.Date, DateDelta);
    EXPECT_EQ(early.Time, 0);
    // 1800-01-01 23:59:59.9998 is midnight of 1800-01-02.
    const TTimeStamp earlier = DateTimeToTimeStamp(EncodeDate(1800, 1, 1) - 1.0 + 0.2 / 86400000.0);
    EXPECT_EQ(earlier.Date, DateTimeToTimeStamp(EncodeDate(1800, 1, 2)).Date);
    EXPECT_EQ(earlier.Time, 0);
    const TTimeStamp half = DateTimeToTimeStamp(-1.5 - 0.3 / 86400000.0);
    EXPECT_EQ(half.Date, DateDelta - 1);
    EXPECT_EQ(half.Time, 43200000);
    TTimeStamp c;
    EXPECT_FALSE(TryDateTimeToTimeStamp(std::nan(""), c));
    EXPECT_FALSE(TryDateTimeToTimeStamp(INFINITY, c));
    EXPECT_FALSE(TryDateTimeToTimeStamp(1e12, c));
    EXPECT_THROW(DateTimeToTimeStamp(std::nan("")), EConvertError);
    int y, m, d;
    EXPECT_FALSE(TryDecodeDate(MinDateTime - 1, y, m, d));  // year 0
    EXPECT_FALSE(TryDecodeDate(2958466.0, y, m, d));       // year 10000
}

TEST(DateTimeTest, FormatTokens) {
    const TFormatSettings fs = AnsiFormatSettings();
    const TDateTime v = ComposeDateTime(EncodeDate(2021, 4, 5), EncodeTime(13, 7, 9, 45));
    const std::pair<const char*, const char*> cases[] = {
        {"d/m/yy", "5-4-21"},
        {"dd.mm.yyyy", "05.04.2021"},
        {"ddd dddd", "Mon Monday"},
        {"mmm mmmm", "Apr April"},
        {"ddddd", "2021-04-05"},
        {"dddddd", "Monday, April 05, 2021"},
        {"h:n:s", "13:7:9"},
        {"hh:nn:ss.zzz", "13:07:09.045"},
        {"hh:mm", "13:07"},            // m after h is the minute
        {"h:mm:ss z", "13:07:09 45"},
        {"hh mm", "13 07"},
        {"hh:nn am/pm", "01:07 pm"},
        {"h:nn AM/PM", "1:07 PM"},
        {"h A/P", "1 P"},
        {"h ampm", "1 PM"},
        {"t", "13:07"},
        {"tt", "13:07:09"},
        {"c", "2021-04-05 13:07:09"},
        {"", "2021-04-05 13:07:09"},
        {"'d' \"m\" d", "d m 5"},
        {"yyyy-mm-dd\"T\"hh:nn", "2021-04-05T13:07"},
        {"x", "x"},
    };
    for (const auto& [format, expected] : cases)
        EXPECT_EQ(FormatDateTime(format, v, fs), expected) << format;
    EXPECT_EQ(FormatDateTime("c", EncodeDate(2021, 4, 5), fs), "2021-04-05");
    EXPECT_EQ(FormatDateTime("h:nn am/pm", EncodeTime(0, 5, 0, 0), fs), "12:05 am");
    EXPECT_EQ(FormatDateTime("h:nn am/pm", EncodeTime(12, 5, 0, 0), fs), "12:05 pm");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd", EncodeDate(812, 3, 5), fs), "0812-03-05");
    EXPECT_EQ(FormatDateTime("yy", EncodeDate(2005, 3, 5), fs), "05");
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", -1.25, fs), "29-12-1899 06:00");
    EXPECT_THROW(FormatDateTime("yyyy", MinDateTime - 1, fs), EConvertError);
    TFormatSettings other = fs;
    other.DateSeparator = '.';
    other.TimeSeparator = '.';
    other.TimeAMString = "vorm.";
    other.TimePMString = "nachm.";
    other.LongMonthNames[3] = "April!";
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn ampm mmmm", v, other),
              "05.04.2021 01.07 nachm. April!");
}

TEST(DateTimeTest, ParsingByTheSettings) {
    TFormatSettings fs = AnsiFormatSettings();
    TDateTime v = 0;
    EXPECT_TRUE(TryStrToDate("2021-04-05", v, fs));
    EXPECT_EQ(v, EncodeDate(2021, 4, 5));
    EXPECT_FALSE(TryStrToDate("2021-04-31", v, fs));
    EXPECT_FALSE(TryStrToDate("2021/04/05", v, fs));
    fs.ShortDateFormat = "dd.MM.yyyy";
    fs.DateSeparator = '.';
    EXPECT_TRUE(TryStrToDate(" 05.04.2021 ", v, fs));
    EXPECT_EQ(v, EncodeDate(2021, 4, 5));
    fs.ShortDateFormat = "M/d/yyyy";
    fs.DateSeparator = '/';
    EXPECT_TRUE(TryStrToDate("4/5/2021", v, fs));
    EXPECT_EQ(v, EncodeDate(2021, 4, 5));
    EXPECT_TRUE(TryStrToTime("13:07:09.045", v, fs));
    EXPECT_EQ(DateTimeToTimeStamp(v).Time, 47229045);
    EXPECT_TRUE(TryStrToTime("1:07 PM", v, fs));
    EXPECT_EQ(DateTimeToTimeStamp(v).Time, 47220000);
    EXPECT_TRUE(TryStrToTime("12:07 am", v, fs));
    EXPECT_EQ(DateTimeToTimeStamp(v).Time, 420000);
    EXPECT_FALSE(TryStrToTime("13:07 PM", v, fs));
    EXPECT_FALSE(TryStrToTime("13", v, fs));
    EXPECT_FALSE(TryStrToTime("13:07:09:01", v, fs));
    EXPECT_TRUE(TryStrToDateTime("4/5/2021 13:07", v, fs));
    EXPECT_EQ(v, ComposeDateTime(EncodeDate(2021, 4, 5), EncodeTime(13, 7, 0, 0)));
    EXPECT_TRUE(TryStrToDateTime("13:07", v, fs));
    EXPECT_FALSE(TryStrToDateTime("4/5/2021 x", v, fs));
}

TEST(DateTimeTest, CurrentDateIsAWholeDayInRange) {
    const TDateTime today = CurrentDate();
    EXPECT_EQ(today, std::trunc(today));
    EXPECT_GT(today, EncodeDate(2024, 1, 1));
    EXPECT_GE(CurrentDateTime(), today);
}

}  // namespace
}  // namespace veskar
