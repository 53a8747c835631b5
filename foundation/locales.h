// Locales: the static table of Windows locale ids, the engine's locale
// entries with their character maps, and the locale-aware comparison and
// case-mapping routines that every text comparison of the engine goes through.
//
// Locale 0 ("ANSI Standard") is unsigned byte order with the fixed
// Windows-1252 case tables. Every other locale compares through one shared
// ICU collator (accents ignored, case significant unless asked otherwise)
// over the 8-bit text decoded with the locale's ANSI code page, and maps case
// one character at a time, so a text never changes its length. Nothing here
// depends on the process locale.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace veskar {

class TDataEngine;

// One row of the static locale table.
struct TLocaleTableEntry {
    int32_t ID;                   // Windows locale id (sort id in bits 16-19)
    const char* Name;             // English name as the locale list shows it (Windows-1252)
    const char* ShortName;        // three-letter abbreviation
    uint16_t CodePage;            // ANSI code page of the locale's 8-bit text
    const char* CollationLocale;  // ICU locale whose collation and case rules apply
};

// The table: entry 0 is ANSI Standard (id 0), the others are sorted by name,
// except that German (German Phone Book) follows German (Germany) directly.
std::span<const TLocaleTableEntry> LocaleTable() noexcept;
// The table entry of an id, nullptr when the table has none.
const TLocaleTableEntry* FindLocaleTableEntry(int32_t LocaleID) noexcept;

// The 256 characters in the order of a locale: entries 0-31 are the control
// codes in code order, entries 32-255 the other characters sorted by the
// locale (equal characters keep their code order).
using TLocaleCharMap = std::array<unsigned char, 256>;

// One locale of the engine's locale list.
class TDataLocale {
public:
    explicit TDataLocale(TDataEngine* Owner) : FDataEngine(Owner) {}
    TDataLocale(TDataEngine* Owner, int32_t ID, std::string Name, std::string ShortName)
        : FDataEngine(Owner), FID(ID), FName(std::move(Name)), FShortName(std::move(ShortName)) {}
    TDataLocale(const TDataLocale&) = delete;
    TDataLocale& operator=(const TDataLocale&) = delete;

    TDataEngine* DataEngine() const noexcept { return FDataEngine; }
    int32_t ID() const noexcept { return FID; }
    const std::string& Name() const noexcept { return FName; }
    const std::string& ShortName() const noexcept { return FShortName; }

    // The character map, built on first use (once, also when several threads
    // ask at the same time) and read-only afterwards.
    const TLocaleCharMap& GetCharMap();
    bool CharMapBuilt() const noexcept { return FCharMapBuilt.load(std::memory_order_acquire); }

private:
    TDataEngine* FDataEngine;
    int32_t FID = 0;
    std::string FName;
    std::string FShortName;
    TLocaleCharMap FCharMap{};
    std::once_flag FCharMapOnce;
    std::atomic<bool> FCharMapBuilt{false};
};

// Locale and language ids (the Windows numbering).
constexpr uint32_t MakeLocaleId(uint16_t LanguageId, uint16_t SortId) noexcept {
    return (static_cast<uint32_t>(SortId) << 16) | LanguageId;
}
constexpr uint16_t MakeLanguageId(uint16_t Primary, uint16_t Sub) noexcept {
    return static_cast<uint16_t>((static_cast<unsigned>(Sub) << 10) | (Primary & 0xFFu));
}
constexpr uint16_t PrimaryLanguageId(uint16_t LanguageId) noexcept {
    return static_cast<uint16_t>(LanguageId & 0x3FFu);
}
constexpr uint16_t SubLanguageId(uint16_t LanguageId) noexcept {
    return static_cast<uint16_t>(LanguageId >> 10);
}

// True for a non-zero id of the static table: a locale whose collation this
// system provides.
bool IsInstalledLocale(int32_t LocaleID) noexcept;

// -1, 0 or 1: two characters in the order of the locale (locale 0: unsigned
// byte order). A zero character sorts below every other character.
int CompareCharByLocale(int32_t LocaleID, char A, char B);
inline int CompareCharsByLocale(int32_t LocaleID, char A, char B) {
    return CompareCharByLocale(LocaleID, A, B);
}

// -1, 0 or 1: two zero-terminated texts in the order of the locale.
// PartialLength 0 compares the whole texts, otherwise at most PartialLength
// characters of each (never past a terminating zero). Locale 0 compares
// unsigned bytes (after Windows-1252 upper-casing when IgnoreCase is set); a
// text that is a prefix of the other sorts first. A null pointer is an empty
// text.
int CompareLocaleText(int32_t LocaleID, const char* S1, const char* S2, bool IgnoreCase,
                      uint16_t PartialLength);
// The same over 8-bit strings; the text of each ends at its first zero byte.
int CompareLocaleText(int32_t LocaleID, std::string_view S1, std::string_view S2,
                      bool IgnoreCase, uint16_t PartialLength);

// -1, 0 or 1: the characters at P1 and P2 by CompareCharByLocale. The
// engine's code pages are all single-byte, so no character spans two bytes.
int StrCompareCharAt(uint16_t LocaleID, const char* P1, const char* P2);
// Moves P to the next character (one byte: see StrCompareCharAt).
inline void StrNextChar(bool MultiByte, const char*& P) noexcept {
    (void)MultiByte;
    ++P;
}
inline void StrNextChar(bool MultiByte, char*& P) noexcept {
    (void)MultiByte;
    ++P;
}

// The upper- or lower-case partner of one character under the locale (the
// character itself when it has none in the locale's code page).
char UpperCaseCharLocale(int32_t LocaleID, char Ch);
char LowerCaseCharLocale(int32_t LocaleID, char Ch);

// Case mapping in place, character by character: the text keeps its length
// (German sharp s stays one character). Turkish and Azeri (Latin) map the
// dotted and dotless i by their own rules. The char* forms work on a
// zero-terminated text.
void UpperCaseLocale(int32_t LocaleID, char* Text);
void LowerCaseLocale(int32_t LocaleID, char* Text);
void UpperCaseLocale(int32_t LocaleID, std::string& Text);
void LowerCaseLocale(int32_t LocaleID, std::string& Text);

}  // namespace veskar
