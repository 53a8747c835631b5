// A sorted string list that orders its texts by a locale, and the record of
// per-locale format settings.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/stringlist.h"

namespace veskar {

// Sorted, duplicates ignored; texts compare without regard to case by the
// list's locale (CompareLocaleText). Changing the locale does not re-sort.
class TLocaleStringList : public TStringList {
public:
    TLocaleStringList();

    int32_t LocaleID() const noexcept { return FLocaleID; }
    void SetLocaleID(int32_t Value) noexcept { FLocaleID = Value; }

    // Like Find, but an item whose last character is "*" is compared only over
    // its other characters, so it equals every text that starts with them (an
    // item "*" alone equals every text).
    bool FindUsingPartials(std::string_view S, int& Index) const;
    // Binary search from Index on (items before it are ignored) comparing only
    // the first PartialLength characters (0: whole texts); Index receives the
    // result as in Find.
    bool FindPartial(std::string_view S, int& Index, uint16_t PartialLength) const;

protected:
    int CompareStrings(std::string_view S1, std::string_view S2) const override;

private:
    template <class TCompare>
    bool Search(int Low, TCompare Compare, int& Index) const;

    int32_t FLocaleID = 0;
};

// Format settings of one locale: what number, currency, date and time texts
// look like. Months run January first, days Sunday first.
struct TLocaleSettings {
    std::string CurrencyString;
    int32_t CurrencyFormat = 0;
    int32_t NegCurrFormat = 0;
    char ThousandSeparator = ',';
    char DecimalSeparator = '.';
    int32_t CurrencyDecimals = 2;
    char DateSeparator = '/';
    std::string ShortDateFormat;
    std::string LongDateFormat;
    char TimeSeparator = ':';
    std::string TimeAMString;
    std::string TimePMString;
    std::string ShortTimeFormat;
    std::string LongTimeFormat;
    std::array<std::string, 12> ShortMonthNames;
    std::array<std::string, 12> LongMonthNames;
    std::array<std::string, 7> ShortDayNames;
    std::array<std::string, 7> LongDayNames;

    bool operator==(const TLocaleSettings&) const = default;
};

}  // namespace veskar
