// Plain routines over 8-bit (Windows-1252) texts: padding, slicing and
// searching with 1-based positions, the zero-terminated forms used by the
// expression evaluator, the LIKE and wildcard matchers, SQL string literals,
// character classes and the byte scrambler of old file formats.
// Case-insensitive comparisons here use the fixed Windows-1252 case tables
// (platform/ansicase.h), never the process locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veskar {

class TStringList;

// ---- 8-bit strings (positions count from 1) ------------------------------------

// Text with Fill added before (after) it until it is at least Width long.
std::string PadTextLeft(std::string_view text, int width, char fill);
std::string PadTextRight(std::string_view text, int width, char fill);
// Text repeated Count times; empty when Count <= 0.
std::string RepeatText(std::string_view text, int count);
// The first (last) Count characters; the whole text when shorter; empty when
// Count <= 0.
std::string LeftText(std::string_view text, int count);
std::string RightText(std::string_view text, int count);
// Count characters from position From (From below 1 counts as 1; the rest of
// the text when Count is too large).
std::string CopyText(std::string_view text, int from, int count);
// Position of the first (last) occurrence of Sub; 0 when absent or Sub empty.
int PosText(std::string_view sub, std::string_view text) noexcept;
int LastPosText(std::string_view sub, std::string_view text) noexcept;
// Text without any CR or LF character.
std::string RemoveLineBreaks(std::string_view text);
// Quote " or ': every doubled pair of that character becomes one. Any other
// Quote: doubled pairs of both quote characters become one, scanning from the
// end.
std::string UndoubleQuotes(char quote, std::string_view text);
// An SQL string literal: 'ab'+#13+#10+'cd' for ab CR LF cd; '' for the empty
// text; quotes doubled.
std::string QuoteStringLiteral(std::string_view text);

// When Delimiter occurs in Text: Part := the text before its first occurrence,
// Text := the text after it; otherwise Part := Text and Text := empty.
void CutAtDelimiter(std::string& text, std::string_view delimiter, std::string& part);
// Clears the list and adds the parts of Text between delimiters. Consecutive
// delimiters give empty parts; a delimiter at the end gives no empty last
// part; an empty text gives an empty list.
void SplitTextToList(std::string_view text, std::string_view delimiter, TStringList& strings);

// ---- Zero-terminated texts (the caller's buffers are large enough) -------------

// Remove all leading and trailing (only leading, only trailing) occurrences of
// Ch in place; return Text.
char* StrTrimChar(char* text, char ch) noexcept;
char* StrTrimLeftChar(char* text, char ch) noexcept;
char* StrTrimRightChar(char* text, char ch) noexcept;
// Dest := at most the first Count characters.
char* StrLeftCopy(const char* text, size_t count, char* dest) noexcept;
// Dest := the last Count characters; empty when Text is shorter than Count.
char* StrRightCopy(const char* text, size_t count, char* dest) noexcept;
// Dest := Text written Count times, at least once.
char* StrRepeat(const char* text, int count, char* dest) noexcept;
// 1-based position of the first occurrence of Sub; 0 when absent or Sub empty.
size_t StrPosText(const char* sub, const char* text) noexcept;
// Non-overlapping occurrences of Sub, left to right; 0 for an empty Sub.
size_t StrOccurs(const char* sub, const char* text) noexcept;
// Length of Text after every occurrence of Old is replaced by New (the length
// of Text when Old is empty).
size_t StrReplacedLength(const char* oldText, const char* newText, const char* text) noexcept;
// Dest := Text with every non-overlapping occurrence of Old replaced by New,
// left to right; a plain copy when Old is empty or equals New. Dest must hold
// StrReplacedLength + 1 bytes and must not overlap Text.
char* StrReplaceAll(const char* oldText, const char* newText, const char* text,
                    char* dest) noexcept;

// ---- Matchers ------------------------------------------------------------------

// Compares two characters under a locale: < 0, 0 or > 0. The locale module
// supplies the comparison of non-zero locales (CompareCharByLocale fits).
using TLocaleCharCompare = int (*)(int32_t localeId, char a, char b);

// The SQL LIKE test: "%" any run, "_" one character, Escape (0 for none)
// makes the next pattern character literal (tested before "%" and "_").
// Only the low 16 bits of LocaleID count. Locale 0, or no Compare given,
// compares bytes; any other locale compares characters with Compare
// (case-sensitive), which receives the 16-bit id.
bool MatchLikePattern(int32_t localeId, std::string_view text, std::string_view pattern,
                      char escape, TLocaleCharCompare compare = nullptr);

// The wildcard test of server configuration entries and file masks: "*" any
// run (in SqlMode "%" any run and "_" one character); Escape (may be empty)
// followed by a character matches that character literally. Case-insensitive
// in the Windows-1252 sense unless CaseSensitive.
bool MatchWildcardPattern(std::string_view text, std::string_view pattern, bool sqlMode,
                          bool caseSensitive, std::string_view escape);

// ---- Character classes (8-bit codes) ----------------------------------------------

// A-Z, a-z, "_" and the codes 128 to 254.
bool IsIdentStartChar(char ch) noexcept;
// 0-9.
bool IsDecimalDigit(char ch) noexcept;
bool IsIdentChar(char ch) noexcept;
// "!", "$" and "@".
bool IsIdentSymbolChar(char ch) noexcept;
// * + , - . /  : ; < = >  \  and the grave accent.
bool IsOperatorChar(char ch) noexcept;

// ---- Other -----------------------------------------------------------------------

// Compares two whole texts under a locale ignoring case: < 0, 0 or > 0.
using TLocaleTextCompare = int (*)(int32_t localeId, std::string_view a, std::string_view b);

// False when only one list is given (true when neither is); otherwise whether
// both hold the same count of texts and the texts at each position compare
// equal ignoring case: with Compare when given and the locale is not 0, else
// by the Windows-1252 case tables.
bool StringListsEqual(int32_t localeId, const TStringList* a, const TStringList* b,
                      TLocaleTextCompare compare = nullptr);

// The byte scrambler of old file formats: a running key k starts at KeyB; byte
// i (from 0) := byte XOR k XOR ((KeyA + i) mod 256), then k := (k - 1) mod
// 256. Applying it twice with the same keys restores the data.
void ScrambleBytes(void* buffer, size_t length, uint8_t keyA, uint8_t keyB) noexcept;

}  // namespace veskar
