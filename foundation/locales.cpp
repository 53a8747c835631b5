#include "foundation/locales.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include "platform/ansicase.h"

namespace veskar {

namespace {

// ---------------------------------------------------------------------------
// Code pages: each single-byte ANSI code page decoded once into a table of
// 256 UTF-16 units, with the sorted reverse table for encoding. A byte that
// the code page leaves undefined decodes to a private-use character of its
// own, so that distinct bytes always stay distinct.

struct TCodePage {
    uint16_t Number = 0;
    std::array<UChar, 256> ToUnicode{};
    std::vector<std::pair<UChar, unsigned char>> FromUnicode;  // sorted by UChar

    bool Encode(UChar C, unsigned char& Byte) const {
        const auto It = std::lower_bound(FromUnicode.begin(), FromUnicode.end(),
                                         std::pair<UChar, unsigned char>(C, 0));
        if (It == FromUnicode.end() || It->first != C) return false;
        Byte = It->second;
        return true;
    }
};

constexpr uint16_t KCodePageNumbers[] = {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};
constexpr UChar KUndefinedBase = 0xF700;

void BuildCodePage(TCodePage& Page, uint16_t Number) {
    Page.Number = Number;
    const std::string Name = "windows-" + std::to_string(Number);
    UErrorCode Status = U_ZERO_ERROR;
    UConverter* Converter = ucnv_open(Name.c_str(), &Status);
    if (U_FAILURE(Status)) Converter = nullptr;
    for (unsigned B = 0; B < 256; ++B) {
        UChar Decoded = static_cast<UChar>(B < 0x80 ? B : KUndefinedBase + B);
        if (Converter != nullptr && B >= 0x80) {
            const char Source = static_cast<char>(B);
            UChar Target[4];
            UErrorCode ByteStatus = U_ZERO_ERROR;
            ucnv_reset(Converter);
            const int32_t Length = ucnv_toUChars(Converter, Target, 4, &Source, 1, &ByteStatus);
            if (U_SUCCESS(ByteStatus) && Length == 1 && Target[0] != 0xFFFD && Target[0] != 0x1A)
                Decoded = Target[0];
        }
        Page.ToUnicode[B] = Decoded;
    }
    if (Converter != nullptr) ucnv_close(Converter);
    Page.FromUnicode.reserve(256);
    for (unsigned B = 0; B < 256; ++B)
        Page.FromUnicode.emplace_back(Page.ToUnicode[B], static_cast<unsigned char>(B));
    std::sort(Page.FromUnicode.begin(), Page.FromUnicode.end());
    // Keep the lowest byte for a character that two bytes decode to.
    Page.FromUnicode.erase(std::unique(Page.FromUnicode.begin(), Page.FromUnicode.end(),
                                       [](const auto& A, const auto& B) { return A.first == B.first; }),
                           Page.FromUnicode.end());
}

const TCodePage& GetCodePage(uint16_t Number) {
    constexpr size_t Count = std::size(KCodePageNumbers);
    static TCodePage Pages[Count];
    static std::once_flag Once[Count];
    size_t Slot = 3;  // Windows-1252 for a code page that is not listed
    for (size_t I = 0; I < Count; ++I)
        if (KCodePageNumbers[I] == Number) Slot = I;
    std::call_once(Once[Slot], [Slot] { BuildCodePage(Pages[Slot], KCodePageNumbers[Slot]); });
    return Pages[Slot];
}

// ---------------------------------------------------------------------------
// The rules of one locale: its code page, two collators with pinned settings
// (the order is stored in index files, so it must not follow ICU defaults
// that may change) and its case tables.
//
// Windows compared with "string sort" (punctuation is significant) and
// "ignore non-spacing" (accents do not count): ICU primary strength with
// non-ignorable punctuation; case counts through the case level unless the
// caller ignores case. Built once per locale; a collator's compare is const
// and safe to share between threads.

struct TLocaleRules {
    const TCodePage* Page = nullptr;
    std::unique_ptr<icu::Collator> CaseSensitive;
    std::unique_ptr<icu::Collator> IgnoreCase;
    std::array<unsigned char, 256> Upper{};
    std::array<unsigned char, 256> Lower{};
};

void PinCollator(icu::Collator& Collator, bool IgnoreCase) {
    UErrorCode Status = U_ZERO_ERROR;
    Collator.setAttribute(UCOL_STRENGTH, UCOL_PRIMARY, Status);
    Collator.setAttribute(UCOL_CASE_LEVEL, IgnoreCase ? UCOL_OFF : UCOL_ON, Status);
    Collator.setAttribute(UCOL_CASE_FIRST, UCOL_OFF, Status);
    Collator.setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, Status);
    Collator.setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, Status);
    Collator.setAttribute(UCOL_NUMERIC_COLLATION, UCOL_OFF, Status);
}

std::unique_ptr<icu::Collator> OpenCollator(const char* LocaleName) {
    UErrorCode Status = U_ZERO_ERROR;
    const icu::Locale Locale = (LocaleName != nullptr && *LocaleName != '\0')
                                   ? icu::Locale::createCanonical(LocaleName)
                                   : icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> Collator(icu::Collator::createInstance(Locale, Status));
    if (U_FAILURE(Status)) {
        Status = U_ZERO_ERROR;
        Collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), Status));
        if (U_FAILURE(Status)) Collator.reset();
    }
    return Collator;
}

// Turkish and Azeri (Latin script) pair i with dotted capital I and dotless i
// with I.
bool UsesTurkicCasing(const TLocaleTableEntry* Entry) {
    if (Entry == nullptr || Entry->CodePage != 1254) return false;
    const uint16_t Primary = PrimaryLanguageId(static_cast<uint16_t>(Entry->ID & 0xFFFF));
    return Primary == 0x1F || Primary == 0x2C;
}

void BuildCaseTables(TLocaleRules& Rules, bool Turkic) {
    const TCodePage& Page = *Rules.Page;
    for (unsigned B = 0; B < 256; ++B) {
        const UChar C = Page.ToUnicode[B];
        UChar32 Up = u_toupper(C);
        UChar32 Low = u_tolower(C);
        if (Turkic && C == u'i') Up = 0x0130;
        if (Turkic && C == u'I') Low = 0x0131;
        unsigned char Byte = static_cast<unsigned char>(B);
        Rules.Upper[B] = (Up <= 0xFFFF && Page.Encode(static_cast<UChar>(Up), Byte))
                             ? Byte
                             : static_cast<unsigned char>(B);
        Byte = static_cast<unsigned char>(B);
        Rules.Lower[B] = (Low <= 0xFFFF && Page.Encode(static_cast<UChar>(Low), Byte))
                             ? Byte
                             : static_cast<unsigned char>(B);
    }
}

void BuildRules(TLocaleRules& Rules, const TLocaleTableEntry* Entry) {
    Rules.Page = &GetCodePage(Entry != nullptr ? Entry->CodePage : 1252);
    Rules.CaseSensitive = OpenCollator(Entry != nullptr ? Entry->CollationLocale : nullptr);
    if (Rules.CaseSensitive) {
        Rules.IgnoreCase.reset(Rules.CaseSensitive->clone());
        PinCollator(*Rules.CaseSensitive, false);
        if (Rules.IgnoreCase) PinCollator(*Rules.IgnoreCase, true);
    }
    BuildCaseTables(Rules, UsesTurkicCasing(Entry));
}

struct TRulesSlot {
    std::once_flag Once;
    TLocaleRules Rules;
};

// One slot per table entry and a last one for ids that the table lacks
// (root collation over Windows-1252).
const TLocaleRules& GetRules(int32_t LocaleID) {
    static const std::span<const TLocaleTableEntry> Table = LocaleTable();
    static const std::unique_ptr<TRulesSlot[]> Slots(new TRulesSlot[Table.size() + 1]);
    const TLocaleTableEntry* Entry = FindLocaleTableEntry(LocaleID);
    const size_t Index = Entry != nullptr ? static_cast<size_t>(Entry - Table.data()) : Table.size();
    TRulesSlot& Slot = Slots[Index];
    std::call_once(Slot.Once, [&Slot, Entry] { BuildRules(Slot.Rules, Entry); });
    return Slot.Rules;
}

// ---------------------------------------------------------------------------
// Comparison.

// A text decoded to UTF-16, in a small inline buffer when it fits.
class TDecodedText {
public:
    TDecodedText(const TCodePage& Page, std::string_view Text) {
        FLength = static_cast<int32_t>(Text.size());
        UChar* Out = FSmall;
        if (Text.size() > sizeof(FSmall) / sizeof(FSmall[0])) {
            FLarge.resize(Text.size());
            Out = FLarge.data();
        }
        for (size_t I = 0; I < Text.size(); ++I)
            Out[I] = Page.ToUnicode[static_cast<unsigned char>(Text[I])];
        FData = Out;
    }
    TDecodedText(const TDecodedText&) = delete;
    TDecodedText& operator=(const TDecodedText&) = delete;
    const UChar* Data() const { return FData; }
    int32_t Length() const { return FLength; }

private:
    UChar FSmall[128];
    std::u16string FLarge;
    const UChar* FData = nullptr;
    int32_t FLength = 0;
};

int Sign(int Value) { return Value < 0 ? -1 : (Value > 0 ? 1 : 0); }

int CompareByRules(const TLocaleRules& Rules, std::string_view A, std::string_view B,
                   bool IgnoreCase) {
    const TDecodedText DA(*Rules.Page, A);
    const TDecodedText DB(*Rules.Page, B);
    const icu::Collator* Collator =
        IgnoreCase ? Rules.IgnoreCase.get() : Rules.CaseSensitive.get();
    if (Collator != nullptr) {
        UErrorCode Status = U_ZERO_ERROR;
        const UCollationResult Result =
            Collator->compare(DA.Data(), DA.Length(), DB.Data(), DB.Length(), Status);
        if (U_SUCCESS(Status)) return Sign(static_cast<int>(Result));
    }
    // Without a collator (no ICU data at all): code unit order.
    return Sign(std::u16string_view(DA.Data(), static_cast<size_t>(DA.Length()))
                    .compare(std::u16string_view(DB.Data(), static_cast<size_t>(DB.Length()))));
}

std::string_view CutText(std::string_view Text, uint16_t PartialLength) {
    const size_t Zero = Text.find('\0');
    if (Zero != std::string_view::npos) Text = Text.substr(0, Zero);
    if (PartialLength != 0 && Text.size() > PartialLength) Text = Text.substr(0, PartialLength);
    return Text;
}

std::string_view ZeroTerminated(const char* Text, uint16_t PartialLength) {
    if (Text == nullptr) return {};
    return {Text, PartialLength != 0 ? strnlen(Text, PartialLength) : std::strlen(Text)};
}

int CompareCut(int32_t LocaleID, std::string_view S1, std::string_view S2, bool IgnoreCase) {
    if (LocaleID == 0)
        return IgnoreCase ? AnsiCompareTextIgnoreCase(S1, S2) : AnsiCompareText(S1, S2);
    return CompareByRules(GetRules(LocaleID), S1, S2, IgnoreCase);
}

}  // namespace

// ---------------------------------------------------------------------------

bool IsInstalledLocale(int32_t LocaleID) noexcept {
    return LocaleID != 0 && FindLocaleTableEntry(LocaleID) != nullptr;
}

int CompareCharByLocale(int32_t LocaleID, char A, char B) {
    if (A == B) return 0;
    const unsigned char UA = static_cast<unsigned char>(A);
    const unsigned char UB = static_cast<unsigned char>(B);
    if (LocaleID == 0 || UA == 0 || UB == 0) return UA < UB ? -1 : 1;
    return CompareByRules(GetRules(LocaleID), std::string_view(&A, 1), std::string_view(&B, 1),
                          false);
}

int CompareLocaleText(int32_t LocaleID, const char* S1, const char* S2, bool IgnoreCase,
                      uint16_t PartialLength) {
    return CompareCut(LocaleID, ZeroTerminated(S1, PartialLength), ZeroTerminated(S2, PartialLength),
                      IgnoreCase);
}

int CompareLocaleText(int32_t LocaleID, std::string_view S1, std::string_view S2, bool IgnoreCase,
                      uint16_t PartialLength) {
    return CompareCut(LocaleID, CutText(S1, PartialLength), CutText(S2, PartialLength), IgnoreCase);
}

int StrCompareCharAt(uint16_t LocaleID, const char* P1, const char* P2) {
    return CompareCharByLocale(LocaleID, *P1, *P2);
}

char UpperCaseCharLocale(int32_t LocaleID, char Ch) {
    if (LocaleID == 0) return AnsiUpperChar(Ch);
    return static_cast<char>(GetRules(LocaleID).Upper[static_cast<unsigned char>(Ch)]);
}

char LowerCaseCharLocale(int32_t LocaleID, char Ch) {
    if (LocaleID == 0) return AnsiLowerChar(Ch);
    return static_cast<char>(GetRules(LocaleID).Lower[static_cast<unsigned char>(Ch)]);
}

namespace {

// The case table of a locale; locale 0 has the fixed Windows-1252 one.
template <class TText>
void MapCase(int32_t LocaleID, bool ToUpper, TText& Text) {
    if (LocaleID == 0) {
        for (char& Ch : Text) Ch = ToUpper ? AnsiUpperChar(Ch) : AnsiLowerChar(Ch);
        return;
    }
    const TLocaleRules& Rules = GetRules(LocaleID);
    const auto& Table = ToUpper ? Rules.Upper : Rules.Lower;
    for (char& Ch : Text) Ch = static_cast<char>(Table[static_cast<unsigned char>(Ch)]);
}

// A zero-terminated text as a range of its characters.
struct TZeroTerminated {
    char* Text;
    char* begin() const { return Text; }
    char* end() const { return Text + std::strlen(Text); }
};

}  // namespace

void UpperCaseLocale(int32_t LocaleID, char* Text) {
    if (Text == nullptr) return;
    TZeroTerminated Range{Text};
    MapCase(LocaleID, true, Range);
}

void LowerCaseLocale(int32_t LocaleID, char* Text) {
    if (Text == nullptr) return;
    TZeroTerminated Range{Text};
    MapCase(LocaleID, false, Range);
}

void UpperCaseLocale(int32_t LocaleID, std::string& Text) { MapCase(LocaleID, true, Text); }

void LowerCaseLocale(int32_t LocaleID, std::string& Text) { MapCase(LocaleID, false, Text); }

// ---------------------------------------------------------------------------

const TLocaleCharMap& TDataLocale::GetCharMap() {
    std::call_once(FCharMapOnce, [this] {
        for (unsigned I = 0; I < 32; ++I) FCharMap[I] = static_cast<unsigned char>(I);
        std::array<unsigned char, 224> Chars;
        std::iota(Chars.begin(), Chars.end(), static_cast<unsigned char>(32));
        if (FID != 0) {
            const int32_t ID = FID;
            std::stable_sort(Chars.begin(), Chars.end(), [ID](unsigned char A, unsigned char B) {
                return CompareCharByLocale(ID, static_cast<char>(A), static_cast<char>(B)) < 0;
            });
        }
        std::copy(Chars.begin(), Chars.end(), FCharMap.begin() + 32);
        FCharMapBuilt.store(true, std::memory_order_release);
    });
    return FCharMap;
}

}  // namespace veskar
