// The engine's locale list and the per-locale format settings.
#include <algorithm>
#include <cstring>
#include <span>
#include <memory>
#include <mutex>
#include <string>

#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include "foundation/engine.h"
#include "foundation/locales.h"
#include "foundation/localestringlist.h"
#include "platform/ansicase.h"
#include "platform/formatsettings.h"
#include "platform/stringlist.h"

namespace veskar {

// ---------------------------------------------------------------------------
// The list

void TDataEngine::PopulateLocales() {
    FreeLocales();
    const std::span<const TLocaleTableEntry> Table = LocaleTable();
    FLocaleList.reserve(Table.size());
    for (const TLocaleTableEntry& Entry : Table) {
        auto Locale = std::make_unique<TDataLocale>(this, Entry.ID, Entry.Name, Entry.ShortName);
        FLocaleList.push_back(Locale.get());
        Locale.release();
    }
}

void TDataEngine::FreeLocales() {
    while (!FLocaleList.empty()) {
        delete FLocaleList.back();
        FLocaleList.pop_back();
    }
}

bool TDataEngine::IsValidLocale(int32_t LocaleID) const {
    if (LocaleID == 0) return true;
    return std::any_of(FLocaleList.begin(), FLocaleList.end(),
                       [LocaleID](const TDataLocale* Locale) { return Locale->ID() == LocaleID; });
}

bool TDataEngine::IsValidLocaleConstant(const std::string& LocaleConstant) const {
    return std::any_of(FLocaleList.begin(), FLocaleList.end(), [&](const TDataLocale* Locale) {
        return AnsiCompareTextIgnoreCase(Locale->Name(), LocaleConstant) == 0;
    });
}

int32_t TDataEngine::ConvertLocaleConstantToID(const std::string& LocaleConstant) const {
    for (const TDataLocale* Locale : FLocaleList)
        if (AnsiCompareTextIgnoreCase(Locale->Name(), LocaleConstant) == 0) return Locale->ID();
    return 0;
}

void TDataEngine::ConvertIDToLocaleConstant(int32_t LocaleID, std::string& Text) const {
    for (const TDataLocale* Locale : FLocaleList) {
        if (Locale->ID() == LocaleID) {
            Text = Locale->Name();
            return;
        }
    }
    Text.clear();
}

const uint8_t* TDataEngine::GetLocaleCharMap(int32_t LocaleID) const {
    for (TDataLocale* Locale : FLocaleList)
        if (Locale->ID() == LocaleID) return Locale->GetCharMap().data();
    if (!FLocaleList.empty()) return FLocaleList.front()->GetCharMap().data();
    // No list (engine not initialised): the map of ANSI Standard, the identity.
    static const TLocaleCharMap Identity = [] {
        TLocaleCharMap Map{};
        for (unsigned I = 0; I < Map.size(); ++I) Map[I] = static_cast<unsigned char>(I);
        return Map;
    }();
    return Identity.data();
}

void TDataEngine::GetLocaleNames(TStringList& List) const {
    List.Clear();
    for (const TDataLocale* Locale : FLocaleList) List.AddObject(Locale->Name(), IntToObject(Locale->ID()));
}

// ---------------------------------------------------------------------------
// Format settings

namespace {

TLocaleSettings ToLocaleSettings(const TFormatSettings& F) {
    TLocaleSettings S;
    S.CurrencyString = F.CurrencyString;
    S.CurrencyFormat = F.CurrencyFormat;
    S.NegCurrFormat = F.NegCurrFormat;
    S.ThousandSeparator = F.ThousandSeparator;
    S.DecimalSeparator = F.DecimalSeparator;
    S.CurrencyDecimals = F.CurrencyDecimals;
    S.DateSeparator = F.DateSeparator;
    S.ShortDateFormat = F.ShortDateFormat;
    S.LongDateFormat = F.LongDateFormat;
    S.TimeSeparator = F.TimeSeparator;
    S.TimeAMString = F.TimeAMString;
    S.TimePMString = F.TimePMString;
    S.ShortTimeFormat = F.ShortTimeFormat;
    S.LongTimeFormat = F.LongTimeFormat;
    S.ShortMonthNames = F.ShortMonthNames;
    S.LongMonthNames = F.LongMonthNames;
    S.ShortDayNames = F.ShortDayNames;
    S.LongDayNames = F.LongDayNames;
    return S;
}

void CopyToFormatSettings(const TLocaleSettings& S, TFormatSettings& F) {
    F.CurrencyString = S.CurrencyString;
    F.CurrencyFormat = S.CurrencyFormat;
    F.NegCurrFormat = S.NegCurrFormat;
    F.ThousandSeparator = S.ThousandSeparator;
    F.DecimalSeparator = S.DecimalSeparator;
    F.CurrencyDecimals = S.CurrencyDecimals;
    F.DateSeparator = S.DateSeparator;
    F.ShortDateFormat = S.ShortDateFormat;
    F.LongDateFormat = S.LongDateFormat;
    F.TimeSeparator = S.TimeSeparator;
    F.TimeAMString = S.TimeAMString;
    F.TimePMString = S.TimePMString;
    F.ShortTimeFormat = S.ShortTimeFormat;
    F.LongTimeFormat = S.LongTimeFormat;
    F.ShortMonthNames = S.ShortMonthNames;
    F.LongMonthNames = S.LongMonthNames;
    F.ShortDayNames = S.ShortDayNames;
    F.LongDayNames = S.LongDayNames;
}

// The values used where the locale data gives none.
TLocaleSettings FallbackSettings() {
    TLocaleSettings S = ToLocaleSettings(AnsiFormatSettings());
    S.CurrencyString = "$";
    S.CurrencyFormat = 0;
    S.NegCurrFormat = 0;
    S.ThousandSeparator = ',';
    S.DecimalSeparator = '.';
    S.CurrencyDecimals = 2;
    S.DateSeparator = '/';
    S.ShortDateFormat = "M/d/yyyy";
    S.LongDateFormat = "dddd, MMMM dd, yyyy";
    S.TimeSeparator = ':';
    S.TimeAMString = "AM";
    S.TimePMString = "PM";
    S.ShortTimeFormat = "h:mm AMPM";
    S.LongTimeFormat = "h:mm:ss AMPM";
    return S;
}

// ICU falls back to its default locale, which it takes from the process
// environment, when a locale has no data of its own. Pinning the default to
// the root locale keeps every result independent of LANG and LC_*.
void PinIcuDefaultLocale() {
    static std::once_flag Once;
    std::call_once(Once, [] {
        UErrorCode Status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale::getRoot(), Status);
    });
}

// Whether ICU has format data for the locale's language (and script).
bool HasLocaleData(const icu::Locale& Locale) {
    int32_t Count = 0;
    const icu::Locale* Available = icu::Locale::getAvailableLocales(Count);
    for (int32_t I = 0; I < Count; ++I)
        if (std::strcmp(Available[I].getLanguage(), Locale.getLanguage()) == 0) return true;
    return false;
}

// UTF-16 text to the locale's 8-bit code page; false when a character has no
// byte there.
bool EncodeText(uint16_t CodePage, const icu::UnicodeString& Text, std::string& Out) {
    const std::string Name = "windows-" + std::to_string(CodePage);
    UErrorCode Status = U_ZERO_ERROR;
    UConverter* Converter = ucnv_open(Name.c_str(), &Status);
    if (U_FAILURE(Status)) return false;
    ucnv_setFromUCallBack(Converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &Status);
    std::string Buffer(static_cast<size_t>(Text.length()) * 2 + 4, '\0');
    const int32_t Length = ucnv_fromUChars(Converter, Buffer.data(), static_cast<int32_t>(Buffer.size()),
                                           Text.getBuffer(), Text.length(), &Status);
    ucnv_close(Converter);
    if (U_FAILURE(Status)) return false;
    Buffer.resize(static_cast<size_t>(Length));
    Out = std::move(Buffer);
    return true;
}

// Text with the format characters (bidirectional marks) removed.
icu::UnicodeString WithoutFormatChars(const icu::UnicodeString& Text) {
    icu::UnicodeString Result;
    for (int32_t I = 0; I < Text.length(); ++I)
        if (u_charType(Text.charAt(I)) != U_FORMAT_CHAR) Result.append(Text.charAt(I));
    return Result;
}

void EncodeOr(uint16_t CodePage, const icu::UnicodeString& Text, std::string& Target) {
    std::string Encoded;
    if (EncodeText(CodePage, WithoutFormatChars(Text), Encoded) && !Encoded.empty()) Target = Encoded;
}

// One separator character; a space that the code page lacks becomes the
// no-break space or a blank.
void EncodeSeparator(uint16_t CodePage, const icu::UnicodeString& Text, char& Target) {
    const icu::UnicodeString Clean = WithoutFormatChars(Text);
    if (Clean.isEmpty()) return;
    std::string Encoded;
    if (EncodeText(CodePage, Clean.tempSubString(0, 1), Encoded) && Encoded.size() == 1) {
        Target = Encoded[0];
        return;
    }
    if (u_isUWhiteSpace(Clean.charAt(0))) {
        Target = EncodeText(CodePage, icu::UnicodeString(static_cast<UChar>(0xA0)), Encoded) &&
                         Encoded.size() == 1
                     ? Encoded[0]
                     : ' ';
    }
}

// An ICU date pattern in the letters of the settings: d, dd, ddd, dddd (day
// and weekday), M to MMMM (month), yyyy or yy (year), quoted literals kept.
std::string ConvertDatePattern(uint16_t CodePage, const icu::UnicodeString& Pattern) {
    std::string Result;
    const icu::UnicodeString Clean = WithoutFormatChars(Pattern);
    int32_t I = 0;
    while (I < Clean.length()) {
        const UChar C = Clean.charAt(I);
        if (C == u'\'') {
            int32_t J = I + 1;
            while (J < Clean.length()) {
                if (Clean.charAt(J) == u'\'') {
                    if (J + 1 < Clean.length() && Clean.charAt(J + 1) == u'\'') {
                        J += 2;
                        continue;
                    }
                    break;
                }
                ++J;
            }
            std::string Literal;
            if (EncodeText(CodePage, Clean.tempSubString(I, std::min(J + 1, Clean.length()) - I), Literal))
                Result += Literal;
            I = J + 1;
            continue;
        }
        if ((C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z')) {
            int32_t N = 1;
            while (I + N < Clean.length() && Clean.charAt(I + N) == C) ++N;
            switch (C) {
                case u'y': case u'Y': case u'u': Result += "yyyy"; break;
                case u'M': case u'L': Result += std::string(static_cast<size_t>(std::min(N, 4)), 'M'); break;
                case u'd': Result += N >= 2 ? "dd" : "d"; break;
                case u'E': case u'c': case u'e': Result += N >= 4 ? "dddd" : "ddd"; break;
                default: break;  // era and other fields have no counterpart
            }
            I += N;
            continue;
        }
        std::string Other;
        if (EncodeText(CodePage, icu::UnicodeString(C), Other)) Result += Other;
        else if (u_isUWhiteSpace(C)) Result += ' ';
        ++I;
    }
    // Fields dropped above may leave blanks or commas at the ends.
    const size_t First = Result.find_first_not_of(" ,");
    const size_t Last = Result.find_last_not_of(" ,");
    return First == std::string::npos ? std::string() : Result.substr(First, Last - First + 1);
}

// The first separator between two fields of a converted date format.
bool DateSeparatorOf(const std::string& Format, char& Separator) {
    bool InField = false;
    bool InQuote = false;
    for (char C : Format) {
        if (C == '\'') InQuote = !InQuote;
        if (InQuote || C == '\'') continue;
        const bool Letter = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
        if (Letter) InField = true;
        else if (InField && C != ' ' && C != ',') {
            Separator = C;
            return true;
        }
    }
    return false;
}

// Windows currency placement numbers, from a pattern reduced to the symbol
// "$", the number "n", minus, parentheses and single blanks.
constexpr const char* KPositiveCurrencyForms[] = {"$n", "n$", "$ n", "n $"};
constexpr const char* KNegativeCurrencyForms[] = {"($n)", "-$n", "$-n", "$n-", "(n$)", "-n$",
                                                  "n-$",  "n$-", "-n $", "-$ n", "n $-", "$ n-",
                                                  "$ -n", "n- $", "($ n)", "(n $)"};

std::string ReduceCurrencyPattern(const icu::UnicodeString& Pattern) {
    std::string Result;
    bool InNumber = false;
    for (int32_t I = 0; I < Pattern.length(); ++I) {
        const UChar C = Pattern.charAt(I);
        if (C == u'#' || C == u'0' || C == u',' || C == u'.' || (C >= u'1' && C <= u'9')) {
            if (!InNumber) Result += 'n';
            InNumber = true;
            continue;
        }
        InNumber = false;
        if (C == 0x00A4) {
            if (Result.empty() || Result.back() != '$') Result += '$';
        } else if (C == u'-' || C == u'(' || C == u')') {
            Result += static_cast<char>(C);
        } else if (u_isUWhiteSpace(C)) {
            if (!Result.empty() && Result.back() != ' ') Result += ' ';
        }
    }
    while (!Result.empty() && Result.back() == ' ') Result.pop_back();
    while (!Result.empty() && Result.front() == ' ') Result.erase(Result.begin());
    return Result;
}

template <size_t N>
int FindForm(const char* const (&Forms)[N], const std::string& Form) {
    for (size_t I = 0; I < N; ++I)
        if (Form == Forms[I]) return static_cast<int>(I);
    return -1;
}

void CurrencyFormats(const icu::UnicodeString& Pattern, int32_t& Positive, int32_t& Negative) {
    const icu::UnicodeString Clean = WithoutFormatChars(Pattern);
    const int32_t Semicolon = Clean.indexOf(u';');
    const icu::UnicodeString PositivePattern = Semicolon < 0 ? Clean : Clean.tempSubString(0, Semicolon);
    const std::string PositiveForm = ReduceCurrencyPattern(PositivePattern);
    const int P = FindForm(KPositiveCurrencyForms, PositiveForm);
    if (P >= 0) Positive = P;
    const std::string NegativeForm =
        Semicolon < 0 ? "-" + PositiveForm : ReduceCurrencyPattern(Clean.tempSubString(Semicolon + 1));
    const int N = FindForm(KNegativeCurrencyForms, NegativeForm);
    if (N >= 0) Negative = N;
    else if (P >= 0) Negative = (P & 1) == 0 ? (P == 0 ? 1 : 9) : (P == 1 ? 5 : 8);
}

void TimeFormats(uint16_t CodePage, const icu::UnicodeString& Pattern, TLocaleSettings& S) {
    bool TwentyFour = false;
    bool LeadingZero = false;
    bool HourFound = false;
    const icu::UnicodeString Clean = WithoutFormatChars(Pattern);
    for (int32_t I = 0; I < Clean.length(); ++I) {
        const UChar C = Clean.charAt(I);
        if (!HourFound && (C == u'H' || C == u'k' || C == u'h' || C == u'K')) {
            HourFound = true;
            TwentyFour = C == u'H' || C == u'k';
            LeadingZero = I + 1 < Clean.length() && Clean.charAt(I + 1) == C;
            // The separator: the character right after the hours, unless that
            // is a blank, a letter or quoted text ("HH 'h' mm" keeps ':').
            int32_t J = I + 1;
            while (J < Clean.length() && Clean.charAt(J) == C) ++J;
            if (J < Clean.length() && Clean.charAt(J) != u'\'' && !u_isalpha(Clean.charAt(J)) &&
                !u_isUWhiteSpace(Clean.charAt(J)))
                EncodeSeparator(CodePage, Clean.tempSubString(J, 1), S.TimeSeparator);
        }
    }
    const std::string Hours = LeadingZero ? "hh" : "h";
    const std::string Suffix = TwentyFour ? "" : " AMPM";
    S.ShortTimeFormat = Hours + ":mm" + Suffix;
    S.LongTimeFormat = Hours + ":mm:ss" + Suffix;
}

void IcuLocaleSettings(const TLocaleTableEntry& Entry, TLocaleSettings& S) {
    PinIcuDefaultLocale();
    const uint16_t CodePage = Entry.CodePage;
    const icu::Locale Locale(icu::Locale::createCanonical(Entry.CollationLocale).getBaseName());
    if (Locale.isBogus() || !HasLocaleData(Locale)) return;

    UErrorCode Status = U_ZERO_ERROR;
    const icu::DecimalFormatSymbols Symbols(Locale, Status);
    if (U_SUCCESS(Status)) {
        // The local symbol, else the international code; the generic sign of
        // a region without a currency keeps the default.
        const icu::UnicodeString Symbol =
            WithoutFormatChars(Symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol));
        std::string Currency;
        if (Symbol != icu::UnicodeString(static_cast<UChar>(0x00A4))) {
            if (EncodeText(CodePage, Symbol, Currency) && !Currency.empty())
                S.CurrencyString = Currency;
            else
                EncodeOr(CodePage, Symbols.getSymbol(icu::DecimalFormatSymbols::kIntlCurrencySymbol),
                         S.CurrencyString);
        }
        EncodeSeparator(CodePage, Symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol),
                        S.ThousandSeparator);
        EncodeSeparator(CodePage, Symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol),
                        S.DecimalSeparator);
    }

    Status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> Currency(icu::NumberFormat::createCurrencyInstance(Locale, Status));
    if (U_SUCCESS(Status) && Currency) {
        S.CurrencyDecimals = Currency->getMaximumFractionDigits();
        if (auto* Decimal = dynamic_cast<icu::DecimalFormat*>(Currency.get())) {
            icu::UnicodeString Pattern;
            Decimal->toPattern(Pattern);
            CurrencyFormats(Pattern, S.CurrencyFormat, S.NegCurrFormat);
        }
    }

    auto DatePattern = [&Locale](icu::DateFormat::EStyle Style, bool Time) {
        icu::UnicodeString Pattern;
        std::unique_ptr<icu::DateFormat> Format(
            Time ? icu::DateFormat::createTimeInstance(Style, Locale)
                 : icu::DateFormat::createDateInstance(Style, Locale));
        if (auto* Simple = dynamic_cast<icu::SimpleDateFormat*>(Format.get())) Simple->toPattern(Pattern);
        return Pattern;
    };
    const std::string ShortDate = ConvertDatePattern(CodePage, DatePattern(icu::DateFormat::kShort, false));
    const std::string LongDate = ConvertDatePattern(CodePage, DatePattern(icu::DateFormat::kFull, false));
    if (!ShortDate.empty()) {
        S.ShortDateFormat = ShortDate;
        DateSeparatorOf(ShortDate, S.DateSeparator);
    }
    if (!LongDate.empty()) S.LongDateFormat = LongDate;
    TimeFormats(CodePage, DatePattern(icu::DateFormat::kShort, true), S);

    Status = U_ZERO_ERROR;
    const icu::DateFormatSymbols Names(Locale, Status);
    if (U_FAILURE(Status)) return;
    int32_t Count = 0;
    const icu::UnicodeString* AmPm = Names.getAmPmStrings(Count);
    if (Count >= 2) {
        EncodeOr(CodePage, AmPm[0], S.TimeAMString);
        EncodeOr(CodePage, AmPm[1], S.TimePMString);
    }
    using Symbols_t = icu::DateFormatSymbols;
    const icu::UnicodeString* Months =
        Names.getMonths(Count, Symbols_t::STANDALONE, Symbols_t::WIDE);
    for (int32_t I = 0; I < 12 && I < Count; ++I) EncodeOr(CodePage, Months[I], S.LongMonthNames[static_cast<size_t>(I)]);
    Months = Names.getMonths(Count, Symbols_t::STANDALONE, Symbols_t::ABBREVIATED);
    for (int32_t I = 0; I < 12 && I < Count; ++I) EncodeOr(CodePage, Months[I], S.ShortMonthNames[static_cast<size_t>(I)]);
    // ICU's weekday arrays start at index 1 with Sunday.
    const icu::UnicodeString* Days = Names.getWeekdays(Count, Symbols_t::STANDALONE, Symbols_t::WIDE);
    for (int32_t I = 1; I <= 7 && I < Count; ++I) EncodeOr(CodePage, Days[I], S.LongDayNames[static_cast<size_t>(I - 1)]);
    Days = Names.getWeekdays(Count, Symbols_t::STANDALONE, Symbols_t::ABBREVIATED);
    for (int32_t I = 1; I <= 7 && I < Count; ++I) EncodeOr(CodePage, Days[I], S.ShortDayNames[static_cast<size_t>(I - 1)]);
}

}  // namespace

void TDataEngine::GetDefaultLocaleSettings(int32_t LocaleID, TLocaleSettings& LocaleSettings) const {
    if (LocaleID == 0) {
        LocaleSettings = ToLocaleSettings(AnsiFormatSettings());
        return;
    }
    TLocaleSettings S = FallbackSettings();
    if (const TLocaleTableEntry* Entry = FindLocaleTableEntry(LocaleID)) IcuLocaleSettings(*Entry, S);
    LocaleSettings = std::move(S);
}

void TDataEngine::GetLocaleSettings(TLocaleSettings& LocaleSettings) const {
    LocaleSettings = ToLocaleSettings(*CurrentFormatSettings());
}

// The settings go to the calling thread only (its override of the
// process-wide record), so a caller that swaps them for a while never changes
// what other threads see. Settings equal to the process-wide record drop the
// override, which is how a caller's restore ends the swap.
void TDataEngine::SetLocaleSettings(const TLocaleSettings& NewLocaleSettings) {
    const TFormatSettings Process = GetProcessFormatSettings();
    TFormatSettings Fresh = *CurrentFormatSettings();
    CopyToFormatSettings(NewLocaleSettings, Fresh);
    if (ToLocaleSettings(Process) == NewLocaleSettings &&
        Fresh.TwoDigitYearCenturyWindow == Process.TwoDigitYearCenturyWindow)
        ClearThreadFormatSettings();
    else
        SetThreadFormatSettings(Fresh);
}

}  // namespace veskar
