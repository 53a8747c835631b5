#include "foundation/dateconv.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "foundation/numconv.h"
#include "platform/exception.h"
#include "platform/formatsettings.h"
#include "storage/datatypes.h"
#include "tests/testing/converterror.h"
#include "tests/testing/datetimes.h"

namespace veskar {
namespace {

using testkit::At;
using testkit::ConvertMessage;

TEST(DateConvCanonicalTest, DateAndTimeTexts) {
    EXPECT_EQ(DateToCanonicalText(EncodeDate(812, 3, 5)), "0812-03-05");
    EXPECT_EQ(DateToCanonicalText(EncodeDate(9999, 12, 31)), "9999-12-31");
    const struct {
        int H, M, S, Ms;
        const char* Text24;
        const char* Text12;
    } cases[] = {
        {9, 5, 0, 250, "09:05", "09:05 AM"},
        {9, 5, 7, 250, "09:05:07.250", "09:05:07.250 AM"},
        {9, 5, 7, 5, "09:05:07.5", "09:05:07.5 AM"},
        {9, 5, 7, 0, "09:05:07", "09:05:07 AM"},
        {0, 30, 0, 0, "00:30", "12:30 AM"},
        {13, 0, 0, 0, "13:00", "01:00 PM"},
        {12, 0, 0, 0, "12:00", "12:00 PM"},
        {23, 59, 59, 999, "23:59:59.999", "11:59:59.999 PM"},
    };
    for (const auto& c : cases) {
        const TDateTime t = EncodeTime(c.H, c.M, c.S, c.Ms);
        EXPECT_EQ(TimeToCanonicalText(true, t), c.Text24);
        EXPECT_EQ(TimeToCanonicalText(false, t), c.Text12);
    }
}

// Text -> time -> text for every second of the day and for every millisecond
// value, in both forms.
TEST(DateConvCanonicalTest, TimeTextRoundTrips) {
    const auto check = [](int h, int m, int s, int ms) {
        const TDateTime t = EncodeTime(h, m, s, ms);
        const TDateTime shown = s != 0 ? t : EncodeTime(h, m, 0, 0);  // no seconds, no ms
        for (bool use24 : {true, false}) {
            const std::string text = TimeToCanonicalText(use24, t);
            const TDateTime back = CanonicalTextToTime(text);
            if (DateTimeToStoredTime(back) != DateTimeToStoredTime(shown)) {
                ADD_FAILURE() << text << " read back as " << DateTimeToStoredTime(back);
                return false;
            }
        }
        return true;
    };
    for (int second = 0; second < 86400; ++second)
        if (!check(second / 3600, second / 60 % 60, second % 60, second * 7 % 1000)) return;
    for (int ms = 0; ms < 1000; ++ms)
        for (int h = 0; h < 24; ++h)
            if (!check(h, ms % 60, 1 + ms % 59, ms)) return;
}

TEST(DateConvCanonicalTest, TimeParsing) {
    EXPECT_EQ(DateTimeToStoredTime(CanonicalTextToTime("12:15 AM")), 15 * 60000);
    EXPECT_EQ(DateTimeToStoredTime(CanonicalTextToTime("12:15 PM")), (12 * 60 + 15) * 60000);
    EXPECT_EQ(DateTimeToStoredTime(CanonicalTextToTime("01:05 pm")), (13 * 60 + 5) * 60000);
    EXPECT_EQ(DateTimeToStoredTime(CanonicalTextToTime("AM 1:05")), 65 * 60000);
    EXPECT_EQ(DateTimeToStoredTime(CanonicalTextToTime("1:05:07.5")), 3907005);
    EXPECT_EQ(DateTimeToStoredTime(CanonicalTextToTime("0:00")), 0);
    for (const char* bad : {"", "10", "13:00 PM", "24:00", "10:60", "10:30:", "10:30.5",
                            "10:30:60", "10:30:15.1000", "10:30 XM", "a:b", "10:30 AM PM"})
        EXPECT_FALSE(IsValidTimeText(bad)) << bad;
    EXPECT_EQ(ConvertMessage([] { CanonicalTextToTime("25:00"); }), "'25:00' is not a valid time");
}

TEST(DateConvCanonicalTest, DateParsing) {
    EXPECT_EQ(CanonicalTextToDate("2021-04-19"), EncodeDate(2021, 4, 19));
    EXPECT_EQ(CanonicalTextToDate("812-3-5"), EncodeDate(812, 3, 5));
    EXPECT_EQ(CanonicalTextToDate("2020-02-29"), EncodeDate(2020, 2, 29));
    for (const char* bad : {"", "2021-02-29", "0-1-1", "10000-01-01", "2021-04", "2021-04-19-1",
                            "2021/04/19", "2021-13-01", "2021-00-10", "x-1-1"})
        EXPECT_FALSE(IsValidDateText(bad)) << bad;
    EXPECT_EQ(ConvertMessage([] { CanonicalTextToDate("2021-02-29"); }),
              "'2021-02-29' is not a valid date");
}

TEST(DateConvCanonicalTest, DateTimeParsing) {
    EXPECT_EQ(CanonicalTextToDateTime("2021-04-19"), EncodeDate(2021, 4, 19));
    EXPECT_EQ(CanonicalTextToDateTime("10:30"), EncodeTime(10, 30, 0, 0));
    EXPECT_EQ(CanonicalTextToDateTime("2021-04-19 10:30"), At(2021, 4, 19, 10, 30));
    EXPECT_EQ(CanonicalTextToDateTime("2021-04-19 10:30 PM"), At(2021, 4, 19, 22, 30));
    EXPECT_EQ(CanonicalTextToDateTime("1899-12-29 06:00"), -1.25);
    EXPECT_FALSE(IsValidDateTimeText("10:30 AM"));  // the blank separates date and time
    EXPECT_FALSE(IsValidDateTimeText("2021-04-19 "));
    EXPECT_FALSE(IsValidDateTimeText("2021-04-19 25:00"));
    EXPECT_EQ(ConvertMessage([] { CanonicalTextToDateTime("x"); }),
              "'x' is not a valid date and time");
}

TEST(DateConvCanonicalTest, DateTimeRoundTripsAcrossTheRange) {
    const int days[][3] = {{1, 1, 1},     {1, 1, 2},      {1899, 12, 29}, {1899, 12, 30},
                           {1899, 12, 31}, {1900, 2, 28}, {2000, 2, 29},  {9999, 12, 31}};
    const int times[][4] = {{0, 0, 0, 0}, {6, 0, 0, 0}, {12, 0, 1, 1}, {23, 59, 59, 999}};
    for (const auto& d : days)
        for (const auto& t : times)
            for (bool use24 : {true, false}) {
                const TDateTime value = At(d[0], d[1], d[2], t[0], t[1], t[2], t[3]);
                const std::string text = DateTimeToCanonicalText(use24, value);
                const TDateTime back = CanonicalTextToDateTime(text);
                EXPECT_EQ(DateTimeToStoredTimeStamp(back), DateTimeToStoredTimeStamp(value)) << text;
                EXPECT_EQ(DateTimeToCanonicalText(use24, back), text);
            }
    EXPECT_EQ(DateTimeToCanonicalText(true, -1.25), "1899-12-29 06:00");
    EXPECT_EQ(DateTimeToCanonicalText(true, -0.25), "1899-12-30 06:00");
    EXPECT_EQ(DateTimeToCanonicalText(false, At(1, 1, 1, 23, 59, 59, 999)),
              "0001-01-01 11:59:59.999 PM");
    // Without seconds the milliseconds are not written.
    EXPECT_EQ(DateTimeToCanonicalText(true, At(1, 1, 1, 12, 0, 0, 1)), "0001-01-01 12:00");
    // A time that rounds up to midnight moves the date as well.
    EXPECT_EQ(DateTimeToCanonicalText(true, 1.0 - 1e-10), "1899-12-31 00:00");
}

TEST(DateConvStoredTest, StoredForms) {
    EXPECT_EQ(DateTimeToStoredDate(EncodeDate(1, 1, 1)), 1);
    EXPECT_EQ(DateTimeToStoredDate(0.0), 693594);
    EXPECT_EQ(DateTimeToStoredDate(-1.25), 693593);
    EXPECT_EQ(DateTimeToStoredTime(-1.25), 6 * 3600000);
    EXPECT_EQ(DateTimeToStoredTimeStamp(-1.25), 693593.0 * 86400000 + 6 * 3600000);
    EXPECT_EQ(StoredTimeStampToDateTime(693593.0 * 86400000 + 6 * 3600000), -1.25);
    EXPECT_EQ(StoredTimeStampToDateTime(693594.0 * 86400000 + 43200000.4), 0.5);
    EXPECT_EQ(StoredDateToDateTime(1), EncodeDate(1, 1, 1));
    EXPECT_EQ(StoredTimeToDateTime(43200000), 0.5);
}

TEST(DateConvStoredTest, TextToStoredDateTimeInPlace) {
    char buffer[64];
    int32_t i32 = 0;
    double f64 = 0;
    std::strcpy(buffer, "0001-01-01");
    EXPECT_TRUE(TextToStoredDateTime(buffer, fdtDate));
    std::memcpy(&i32, buffer, 4);
    EXPECT_EQ(i32, 1);
    std::strcpy(buffer, "2021-02-30");
    EXPECT_FALSE(TextToStoredDateTime(buffer, fdtDate));
    std::memcpy(&i32, buffer, 4);
    EXPECT_EQ(i32, 693594);
    std::strcpy(buffer, "10:30:00.250");
    EXPECT_TRUE(TextToStoredDateTime(buffer, fdtTime));
    std::memcpy(&i32, buffer, 4);
    EXPECT_EQ(i32, 37800250);
    std::strcpy(buffer, "bad");
    EXPECT_FALSE(TextToStoredDateTime(buffer, fdtTime));
    std::memcpy(&i32, buffer, 4);
    EXPECT_EQ(i32, 0);
    std::strcpy(buffer, "0001-01-02 00:00:01.001");
    EXPECT_TRUE(TextToStoredDateTime(buffer, fdtTimeStamp));
    std::memcpy(&f64, buffer, 8);
    EXPECT_EQ(f64, 2.0 * 86400000 + 1001);
    std::strcpy(buffer, "bad");
    EXPECT_FALSE(TextToStoredDateTime(buffer, fdtTimeStamp));
    std::memcpy(&f64, buffer, 8);
    EXPECT_EQ(f64, 693594.0 * 86400000);
    std::strcpy(buffer, "text");
    EXPECT_TRUE(TextToStoredDateTime(buffer, fdtString));
    EXPECT_STREQ(buffer, "text");
}

TEST(DateConvStoredTest, FormattedTextsInPlace) {
    char buffer[64];
    int32_t i32 = 0;
    double f64 = 0;
    std::strcpy(buffer, "19.04.2021");
    EXPECT_TRUE(FormattedTextToStoredDateTime(buffer, fdtDate, "dd.mm.yyyy", "hh:mm"));
    std::memcpy(&i32, buffer, 4);
    EXPECT_EQ(i32, DateTimeToStoredDate(EncodeDate(2021, 4, 19)));
    EXPECT_TRUE(StoredDateTimeToText(buffer, sizeof buffer, fdtDate, "dddd d mmmm yyyy", ""));
    EXPECT_STREQ(buffer, "Monday 19 April 2021");

    std::strcpy(buffer, "10:30 PM");
    EXPECT_TRUE(FormattedTextToStoredDateTime(buffer, fdtTime, "", "hh:mm AMPM"));
    std::memcpy(&i32, buffer, 4);
    EXPECT_EQ(i32, 22 * 3600000 + 30 * 60000);
    EXPECT_TRUE(StoredDateTimeToText(buffer, sizeof buffer, fdtTime, "", "hh:nn:ss.zzz"));
    EXPECT_STREQ(buffer, "22:30:00.000");

    std::strcpy(buffer, "19/04/2021 10:30:15");
    EXPECT_TRUE(FormattedTextToStoredDateTime(buffer, fdtTimeStamp, "dd/mm/yyyy", "hh:mm:ss"));
    std::memcpy(&f64, buffer, 8);
    EXPECT_EQ(f64, DateTimeToStoredTimeStamp(At(2021, 4, 19, 10, 30, 15)));
    f64 += 0.6;  // milliseconds are rounded before formatting
    std::memcpy(buffer, &f64, 8);
    EXPECT_TRUE(StoredDateTimeToText(buffer, sizeof buffer, fdtTimeStamp, "yyyy-mm-dd", "hh:nn:ss.zzz"));
    EXPECT_STREQ(buffer, "2021-04-19 10:30:15.001");

    std::strcpy(buffer, "19.04.2021");
    EXPECT_FALSE(FormattedTextToStoredDateTime(buffer, fdtTimeStamp, "dd.mm.yyyy", "hh:mm"));
    std::memcpy(&f64, buffer, 8);
    EXPECT_EQ(f64, 693594.0 * 86400000);

    // Day 0 lies before 0001-01-01: it cannot be formatted.
    i32 = 0;
    std::memcpy(buffer, &i32, 4);
    EXPECT_FALSE(StoredDateTimeToText(buffer, sizeof buffer, fdtDate, "yyyy-mm-dd", ""));
    EXPECT_STREQ(buffer, "");
    // A text that does not fit the buffer.
    i32 = 1;
    std::memcpy(buffer, &i32, 4);
    EXPECT_FALSE(StoredDateTimeToText(buffer, 8, fdtDate, "yyyy-mm-dd", ""));
    EXPECT_STREQ(buffer, "");
}

TEST(DateConvFormatTest, ParseDateByFormat) {
    TFormatSettings settings = AnsiFormatSettings();
    settings.TwoDigitYearCenturyWindow = 50;
    TFormatSettingsOverride scope(settings);
    // The window places 21 in the 100 years from this year - 50: 2021 for any
    // current year from 1972 to 2070.
    EXPECT_EQ(ParseDateByFormat("19.04.21", "dd.mm.yy"), EncodeDate(2021, 4, 19));
    EXPECT_EQ(ParseDateByFormat("19.04.2021", "dd.mm.yyyy"), EncodeDate(2021, 4, 19));
    EXPECT_EQ(ParseDateByFormat("2021/4/19", "yyyy/m/d"), EncodeDate(2021, 4, 19));
    EXPECT_EQ(ParseDateByFormat("4-19-2021", "MM-DD-YYYY"), EncodeDate(2021, 4, 19));
    EXPECT_EQ(ParseDateByFormat("0021-4-19", "yyyy-m-d"), EncodeDate(21, 4, 19));  // 4 characters
    for (const char* bad : {"19.04", "32.01.2021", "19.04.2021.5", "19-04-2021", "", "a.b.c"})
        EXPECT_THROW(ParseDateByFormat(bad, "dd.mm.yyyy"), EConvertError) << bad;
    EXPECT_EQ(ConvertMessage([] { ParseDateByFormat("31.02.2021", "dd.mm.yyyy"); }),
              "'31.02.2021' is not a valid date");

    settings.TwoDigitYearCenturyWindow = 0;  // the current century
    TFormatSettingsOverride inner(settings);
    EXPECT_EQ(ParseDateByFormat("19.04.99", "dd.mm.yy"),
              EncodeDate(CurrentYear() / 100 * 100 + 99, 4, 19));
}

TEST(DateConvFormatTest, TwoDigitYearWindow) {
    EXPECT_EQ(ExpandTwoDigitYear(21, 2021, 50), 2021);
    EXPECT_EQ(ExpandTwoDigitYear(80, 2021, 50), 1980);
    EXPECT_EQ(ExpandTwoDigitYear(71, 2021, 50), 1971);
    EXPECT_EQ(ExpandTwoDigitYear(70, 2021, 50), 2070);
    EXPECT_EQ(ExpandTwoDigitYear(21, 2021, 0), 2021);
    EXPECT_EQ(ExpandTwoDigitYear(99, 2021, 0), 2099);
    EXPECT_EQ(ExpandTwoDigitYear(5, 2099, 10), 2105);
}

TEST(DateConvFormatTest, ParseTimeByFormat) {
    const auto ms = [](std::string_view text, std::string_view format) {
        return DateTimeToStoredTime(ParseTimeByFormat(text, format));
    };
    EXPECT_EQ(ms("10:30", "hh:mm"), 37800000);
    EXPECT_EQ(ms("10:30:15.250", "hh:mm:ss.zzz"), 37815250);
    EXPECT_EQ(ms("10.30", "hh.mm"), 37800000);
    EXPECT_EQ(ms("30:10", "mm:hh"), 37800000);
    EXPECT_EQ(ms("10:30 PM", "hh:mm AMPM"), 81000000);
    EXPECT_EQ(ms("12:05 am", "hh:mm am/pm"), 300000);
    EXPECT_EQ(ms("12:05 PM", "h:mm AM/PM"), 43500000);
    EXPECT_EQ(ms("9 pm", "h ampm"), 75600000);
    for (const char* bad : {"25:00", "10:30:15", "10:", "", "10:30 PM"})
        EXPECT_THROW(ParseTimeByFormat(bad, "hh:mm"), EConvertError) << bad;
    EXPECT_THROW(ParseTimeByFormat("13:00 PM", "hh:mm AMPM"), EConvertError);
    EXPECT_EQ(ConvertMessage([] { ParseTimeByFormat("x", "hh:mm"); }), "'x' is not a valid time");
}

TEST(DateConvFormatTest, ParseDateTimeByFormat) {
    EXPECT_EQ(ParseDateTimeByFormat("19.04.2021 10:30", "dd.mm.yyyy", "hh:mm"),
              At(2021, 4, 19, 10, 30));
    EXPECT_EQ(ParseDateTimeByFormat("29.12.1899 06:00", "dd.mm.yyyy", "hh:mm"), -1.25);
    EXPECT_EQ(ConvertMessage([] { ParseDateTimeByFormat("19.04.2021", "dd.mm.yyyy", "hh:mm"); }),
              "'19.04.2021' is not a valid date and time");
    EXPECT_THROW(ParseDateTimeByFormat("19.04.2021 10:30", "", "hh:mm"), EConvertError);
    EXPECT_THROW(ParseDateTimeByFormat("19.04.2021 10:30", "dd.mm.yyyy", ""), EConvertError);
    EXPECT_THROW(ParseDateTimeByFormat(" 10:30", "dd.mm.yyyy", "hh:mm"), EConvertError);
}

TEST(DateConvLocaleTest, LocaleFormsFollowTheSettingsInForce) {
    EXPECT_TRUE(IsValidLocaleDateText("2021-04-19"));
    EXPECT_FALSE(IsValidLocaleDateText("19.04.2021"));
    EXPECT_TRUE(IsValidLocaleTimeText("10:30:15"));
    EXPECT_TRUE(IsValidLocaleDateTimeText("2021-04-19 10:30"));
    TFormatSettings german = AnsiFormatSettings();
    german.DateSeparator = '.';
    german.ShortDateFormat = "dd.MM.yyyy";
    german.DecimalSeparator = ',';
    TFormatSettingsOverride scope(german);
    EXPECT_TRUE(IsValidLocaleDateText("19.04.2021"));
    EXPECT_FALSE(IsValidLocaleDateText("2021-04-19"));
    EXPECT_TRUE(IsValidLocaleTimeText("10:30:15,250"));
    EXPECT_TRUE(IsValidLocaleTimeText("10:30 PM"));
    EXPECT_FALSE(IsValidLocaleTimeText("25:30"));
    EXPECT_TRUE(IsValidLocaleDateTimeText("19.04.2021 10:30"));
    EXPECT_FALSE(IsValidLocaleDateTimeText("19.04.2021 x"));
}

// Switching the C library's locale must not change any text or parse.
TEST(DateConvLocaleTest, ProcessLocaleIsIgnored) {
    const std::string before = FloatToCanonicalText(-1234.5) + "|" + FloatToText(0.25) + "|" +
                               DateTimeToCanonicalText(false, At(2021, 4, 19, 13, 5, 7, 9)) + "|" +
                               FormatDateTime("dddd mmmm", At(2021, 4, 19));
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    bool switched = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "tr_TR.UTF-8", "tr_TR.utf8"})
        if (std::setlocale(LC_ALL, name) != nullptr) {
            switched = true;
            const std::string after = FloatToCanonicalText(-1234.5) + "|" + FloatToText(0.25) +
                                      "|" +
                                      DateTimeToCanonicalText(false, At(2021, 4, 19, 13, 5, 7, 9)) +
                                      "|" + FormatDateTime("dddd mmmm", At(2021, 4, 19));
            EXPECT_EQ(after, before) << name;
            EXPECT_EQ(CanonicalTextToFloat("1.5"), 1.5) << name;
            EXPECT_TRUE(TextToBoolean("true")) << name;  // Turkish dotless i must not matter
            EXPECT_TRUE(IsValidDateTimeText("2021-04-19 10:30 pm")) << name;
        }
    std::setlocale(LC_ALL, saved.c_str());
    if (!switched) GTEST_SKIP() << "no German or Turkish locale installed";
}

TEST(DateConvLocaleTest, CurrentYearIsPlausible) {
    const int year = CurrentYear();
    EXPECT_GE(year, 2024);
    EXPECT_LE(year, 9999);
}

}  // namespace
}  // namespace veskar
