#include "platform/formatsettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace veskar {
namespace {

// Restores the process-wide settings after a test that changes them.
class FormatSettingsTest : public ::testing::Test {
protected:
    void TearDown() override {
        SetProcessFormatSettings(AnsiFormatSettings());
        ClearThreadFormatSettings();
    }
};

TEST_F(FormatSettingsTest, AnsiDefaults) {
    const TFormatSettings fs = AnsiFormatSettings();
    EXPECT_EQ(fs.DecimalSeparator, '.');
    EXPECT_EQ(fs.ThousandSeparator, ',');
    EXPECT_EQ(fs.DateSeparator, '-');
    EXPECT_EQ(fs.TimeSeparator, ':');
    EXPECT_EQ(fs.ShortDateFormat, "yyyy-mm-dd");
    EXPECT_EQ(fs.LongDateFormat, "dddd, mmmm dd, yyyy");
    EXPECT_EQ(fs.ShortTimeFormat, "hh:mm");
    EXPECT_EQ(fs.LongTimeFormat, "hh:mm:ss");
    EXPECT_EQ(fs.CurrencyString, "");
    EXPECT_EQ(fs.CurrencyDecimals, 2);
    EXPECT_EQ(fs.ShortMonthNames[0], "Jan");
    EXPECT_EQ(fs.LongMonthNames[11], "December");
    EXPECT_EQ(fs.ShortDayNames[0], "Sun");
    EXPECT_EQ(fs.LongDayNames[6], "Saturday");
    EXPECT_EQ(CurrentFormatSettings()->DecimalSeparator, '.');
}

TEST_F(FormatSettingsTest, ThreadOverrideIsInvisibleToOtherThreads) {
    TFormatSettings german = AnsiFormatSettings();
    german.DecimalSeparator = ',';
    std::atomic<int> ready{0};
    std::atomic<bool> release{false};
    char seenByOther = 0;
    std::thread other([&] {
        ready = 1;
        while (!release) std::this_thread::yield();
        seenByOther = CurrentFormatSettings()->DecimalSeparator;
    });
    {
        TFormatSettingsOverride scope(german);
        while (ready == 0) std::this_thread::yield();
        release = true;
        other.join();
        EXPECT_EQ(CurrentFormatSettings()->DecimalSeparator, ',');
        EXPECT_TRUE(HasThreadFormatSettings());
    }
    EXPECT_EQ(seenByOther, '.');
    EXPECT_FALSE(HasThreadFormatSettings());
    EXPECT_EQ(CurrentFormatSettings()->DecimalSeparator, '.');
}

TEST_F(FormatSettingsTest, OverridesNestAndRestore) {
    TFormatSettings a = AnsiFormatSettings();
    a.DateSeparator = '.';
    TFormatSettings b = AnsiFormatSettings();
    b.DateSeparator = '/';
    {
        TFormatSettingsOverride outer(a);
        {
            TFormatSettingsOverride inner(b);
            EXPECT_EQ(CurrentFormatSettings()->DateSeparator, '/');
        }
        EXPECT_EQ(CurrentFormatSettings()->DateSeparator, '.');
    }
    EXPECT_EQ(CurrentFormatSettings()->DateSeparator, '-');
    SetThreadFormatSettings(b);
    EXPECT_EQ(CurrentFormatSettings()->DateSeparator, '/');
    ClearThreadFormatSettings();
    EXPECT_EQ(CurrentFormatSettings()->DateSeparator, '-');
}

TEST_F(FormatSettingsTest, ProcessSettingsReachThreadsWithoutOverride) {
    auto snapshot = CurrentFormatSettings();
    TFormatSettings changed = AnsiFormatSettings();
    changed.DecimalSeparator = ',';
    SetProcessFormatSettings(changed);
    EXPECT_EQ(snapshot->DecimalSeparator, '.');  // a held snapshot stays intact
    EXPECT_EQ(CurrentFormatSettings()->DecimalSeparator, ',');
    EXPECT_EQ(GetProcessFormatSettings().DecimalSeparator, ',');
    char seen = 0;
    std::thread([&] { seen = CurrentFormatSettings()->DecimalSeparator; }).join();
    EXPECT_EQ(seen, ',');
    {
        TFormatSettingsOverride scope(AnsiFormatSettings());
        EXPECT_EQ(CurrentFormatSettings()->DecimalSeparator, '.');
    }
    EXPECT_EQ(CurrentFormatSettings()->DecimalSeparator, ',');
}

TEST_F(FormatSettingsTest, ConcurrentReadersAndWriters) {
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread readers[3];
    for (auto& r : readers)
        r = std::thread([&] {
            while (!stop) {
                const auto fs = CurrentFormatSettings();
                const char d = fs->DecimalSeparator;
                // Each record written below is consistent: ',' goes with '.'.
                if ((d == ',') != (fs->DateSeparator == '.')) ++bad;
            }
        });
    TFormatSettings german = AnsiFormatSettings();
    german.DecimalSeparator = ',';
    german.DateSeparator = '.';
    for (int i = 0; i < 2000; ++i) SetProcessFormatSettings(i % 2 ? german : AnsiFormatSettings());
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace veskar
