// Number, currency and date-time format settings, independent of the process
// locale. There is one process-wide record and, per thread, an optional
// override that only that thread sees; every conversion that does not take a
// settings record explicitly reads CurrentFormatSettings().
#pragma once

#include <array>
#include <memory>
#include <string>

namespace veskar {

struct TFormatSettings {
    std::string CurrencyString;
    int CurrencyFormat = 0;
    int NegCurrFormat = 0;
    char ThousandSeparator = ',';
    char DecimalSeparator = '.';
    int CurrencyDecimals = 2;
    char DateSeparator = '-';
    std::string ShortDateFormat = "yyyy-mm-dd";
    std::string LongDateFormat = "dddd, mmmm dd, yyyy";
    char TimeSeparator = ':';
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    std::string ShortTimeFormat = "hh:mm";
    std::string LongTimeFormat = "hh:mm:ss";
    std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<std::string, 12> LongMonthNames{"January", "February", "March",     "April",
                                               "May",     "June",     "July",      "August",
                                               "September", "October", "November", "December"};
    // Sunday first.
    std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
    // Two-digit years: with window w, a year is placed in the 100 years that
    // start w years before the current year; 0 keeps the current century.
    int TwoDigitYearCenturyWindow = 50;
};

// The fixed settings of locale 0 ("ANSI Standard"); the member defaults above.
// They are also the initial process-wide settings.
TFormatSettings AnsiFormatSettings();

// The settings in force on the calling thread: its override when one is set,
// else the process-wide record. The snapshot stays valid while it is held,
// whatever other threads change meanwhile.
std::shared_ptr<const TFormatSettings> CurrentFormatSettings();

// The process-wide record (seen by every thread without an override).
TFormatSettings GetProcessFormatSettings();
void SetProcessFormatSettings(const TFormatSettings& settings);

// The calling thread's override. Set replaces it; Clear returns the thread to
// the process-wide record.
void SetThreadFormatSettings(const TFormatSettings& settings);
void ClearThreadFormatSettings();
bool HasThreadFormatSettings();

// Installs an override for the calling thread for the lifetime of the object
// and restores the thread's previous state (override or none) on destruction.
// Nests; create and destroy on the same thread.
class TFormatSettingsOverride {
public:
    explicit TFormatSettingsOverride(const TFormatSettings& settings);
    ~TFormatSettingsOverride();
    TFormatSettingsOverride(const TFormatSettingsOverride&) = delete;
    TFormatSettingsOverride& operator=(const TFormatSettingsOverride&) = delete;

private:
    std::shared_ptr<const TFormatSettings> FPrevious;
};

}  // namespace veskar
