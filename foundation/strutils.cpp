#include "foundation/strutils.h"

#include <cstring>
#include <unordered_set>

#include "platform/ansicase.h"
#include "platform/stringlist.h"

namespace veskar {

// ---- 8-bit strings ------------------------------------------------------------------

std::string PadTextLeft(std::string_view text, int width, char fill) {
    std::string result;
    if (width > static_cast<int>(text.size()))
        result.assign(static_cast<size_t>(width) - text.size(), fill);
    result.append(text);
    return result;
}

std::string PadTextRight(std::string_view text, int width, char fill) {
    std::string result(text);
    if (width > static_cast<int>(text.size()))
        result.append(static_cast<size_t>(width) - text.size(), fill);
    return result;
}

std::string RepeatText(std::string_view text, int count) {
    std::string result;
    if (count <= 0) return result;
    result.reserve(text.size() * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) result.append(text);
    return result;
}

std::string LeftText(std::string_view text, int count) {
    if (count <= 0) return std::string();
    return std::string(text.substr(0, static_cast<size_t>(count)));
}

std::string RightText(std::string_view text, int count) {
    if (count <= 0) return std::string();
    if (static_cast<size_t>(count) >= text.size()) return std::string(text);
    return std::string(text.substr(text.size() - static_cast<size_t>(count)));
}

std::string CopyText(std::string_view text, int from, int count) {
    if (from < 1) from = 1;
    if (count <= 0 || static_cast<size_t>(from) > text.size()) return std::string();
    return std::string(text.substr(static_cast<size_t>(from) - 1, static_cast<size_t>(count)));
}

int PosText(std::string_view sub, std::string_view text) noexcept {
    if (sub.empty()) return 0;
    const size_t at = text.find(sub);
    return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

int LastPosText(std::string_view sub, std::string_view text) noexcept {
    if (sub.empty() || sub.size() > text.size()) return 0;
    // Compare Sub at positions length, length - 1, ..., 1.
    for (size_t pos = text.size(); pos >= 1; --pos)
        if (text.substr(pos - 1, sub.size()) == sub) return static_cast<int>(pos);
    return 0;
}

std::string RemoveLineBreaks(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') result += c;
    return result;
}

std::string UndoubleQuotes(char quote, std::string_view text) {
    std::string result(text);
    if (quote == '"' || quote == '\'') {
        std::string out;
        out.reserve(result.size());
        for (size_t i = 0; i < result.size(); ++i) {
            out += result[i];
            if (result[i] == quote && i + 1 < result.size() && result[i + 1] == quote) ++i;
        }
        return out;
    }
    // Both quote characters, from the end.
    size_t i = result.size();
    while (i >= 2) {
        const char c = result[i - 1];
        if ((c == '"' || c == '\'') && result[i - 2] == c) {
            result.erase(i - 1, 1);
            i -= 2;
        } else {
            --i;
        }
    }
    return result;
}

std::string QuoteStringLiteral(std::string_view text) {
    std::string result = "'";
    bool previousControl = false;
    for (char c : text) {
        const auto code = static_cast<uint8_t>(c);
        if (code < 32) {
            if (!previousControl) result += '\'';
            result += "+#";
            result += std::to_string(code);
            previousControl = true;
            continue;
        }
        if (previousControl) result += "+'";
        previousControl = false;
        result += c;
        if (c == '\'') result += c;
    }
    if (!previousControl) result += '\'';
    return result;
}

void CutAtDelimiter(std::string& text, std::string_view delimiter, std::string& part) {
    const int pos = PosText(delimiter, text);
    if (pos > 0) {
        part = text.substr(0, static_cast<size_t>(pos) - 1);
        text.erase(0, static_cast<size_t>(pos) - 1 + delimiter.size());
    } else {
        part = std::move(text);
        text.clear();
    }
}

void SplitTextToList(std::string_view text, std::string_view delimiter, TStringList& strings) {
    strings.Clear();
    std::string rest(text);
    std::string part;
    while (!rest.empty()) {
        CutAtDelimiter(rest, delimiter, part);
        strings.Add(part);
    }
}

// ---- Zero-terminated texts ---------------------------------------------------------

char* StrTrimLeftChar(char* text, char ch) noexcept {
    size_t skip = 0;
    while (text[skip] != '\0' && text[skip] == ch) ++skip;
    if (skip > 0) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
    return text;
}

char* StrTrimRightChar(char* text, char ch) noexcept {
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == ch) text[--length] = '\0';
    return text;
}

char* StrTrimChar(char* text, char ch) noexcept {
    return StrTrimLeftChar(StrTrimRightChar(text, ch), ch);
}

char* StrLeftCopy(const char* text, size_t count, char* dest) noexcept {
    size_t length = std::strlen(text);
    if (length > count) length = count;
    std::memmove(dest, text, length);
    dest[length] = '\0';
    return dest;
}

char* StrRightCopy(const char* text, size_t count, char* dest) noexcept {
    const size_t length = std::strlen(text);
    if (length < count) {
        dest[0] = '\0';
        return dest;
    }
    std::memmove(dest, text + (length - count), count);
    dest[count] = '\0';
    return dest;
}

char* StrRepeat(const char* text, int count, char* dest) noexcept {
    const size_t length = std::strlen(text);
    if (count < 1) count = 1;
    for (int i = 0; i < count; ++i) std::memcpy(dest + static_cast<size_t>(i) * length, text, length);
    dest[static_cast<size_t>(count) * length] = '\0';
    return dest;
}

size_t StrPosText(const char* sub, const char* text) noexcept {
    if (sub[0] == '\0') return 0;
    const char* found = std::strstr(text, sub);
    return found ? static_cast<size_t>(found - text) + 1 : 0;
}

size_t StrOccurs(const char* sub, const char* text) noexcept {
    const size_t length = std::strlen(sub);
    if (length == 0) return 0;  // an empty text would be found forever
    size_t count = 0;
    for (const char* p = std::strstr(text, sub); p; p = std::strstr(p + length, sub)) ++count;
    return count;
}

size_t StrReplacedLength(const char* oldText, const char* newText, const char* text) noexcept {
    const size_t length = std::strlen(text);
    const size_t oldLength = std::strlen(oldText);
    if (oldLength == 0) return length;
    const size_t count = StrOccurs(oldText, text);
    return length - count * oldLength + count * std::strlen(newText);
}

char* StrReplaceAll(const char* oldText, const char* newText, const char* text,
                    char* dest) noexcept {
    const size_t oldLength = std::strlen(oldText);
    if (oldLength == 0 || std::strcmp(oldText, newText) == 0) {
        std::memmove(dest, text, std::strlen(text) + 1);
        return dest;
    }
    const size_t newLength = std::strlen(newText);
    char* out = dest;
    const char* p = text;
    for (const char* found = std::strstr(p, oldText); found; found = std::strstr(p, oldText)) {
        std::memcpy(out, p, static_cast<size_t>(found - p));
        out += found - p;
        std::memcpy(out, newText, newLength);
        out += newLength;
        p = found + oldLength;
    }
    const size_t rest = std::strlen(p);
    std::memcpy(out, p, rest + 1);
    return dest;
}

// ---- Matchers ------------------------------------------------------------------------

bool MatchLikePattern(int32_t localeId, std::string_view text, std::string_view pattern,
                      char escape, TLocaleCharCompare compare) {
    const auto locale = static_cast<int32_t>(static_cast<uint32_t>(localeId) & 0xFFFFu);
    const auto same = [&](char a, char b) {
        return (locale == 0 || compare == nullptr) ? a == b : compare(locale, a, b) == 0;
    };
    size_t t = 0;
    size_t p = 0;
    bool backtrack = false;  // one remembered "%" at a time
    size_t backtrackText = 0;
    size_t backtrackPattern = 0;
    while (true) {
        const std::string_view rest = pattern.substr(p);
        if (rest == "%") return true;
        if (t == text.size()) {
            if (p == pattern.size()) return true;
            // Only unescaped "%" left: each matches the empty rest of the text.
            if (escape != '%' && rest.find_first_not_of('%') == std::string_view::npos)
                return true;
        } else if (p < pattern.size()) {
            const char pc = pattern[p];
            if (escape != '\0' && pc == escape) {
                if (p + 1 < pattern.size() && same(pattern[p + 1], text[t])) {
                    p += 2;
                    ++t;
                    continue;
                }
            } else if (pc == '%') {
                backtrack = true;
                backtrackText = t;
                backtrackPattern = p;
                ++p;
                continue;
            } else if (pc == '_' || same(pc, text[t])) {
                ++p;
                ++t;
                continue;
            }
        }
        // Mismatch, or text used up with pattern left.
        if (!backtrack) return false;
        p = backtrackPattern;
        t = backtrackText + 1;
        backtrack = false;
    }
}

namespace {

struct TWildcardMatch {
    std::string_view Text;
    std::string_view Pattern;
    char Many;
    bool SqlMode;
    bool CaseSensitive;
    std::string_view Escape;
    std::unordered_set<uint64_t> Failed;  // (text, pattern) positions known not to match

    bool Same(char a, char b) const noexcept {
        return CaseSensitive ? a == b : AnsiUpperChar(a) == AnsiUpperChar(b);
    }

    bool OnlyMany(std::string_view pattern) const noexcept {
        return pattern.find_first_not_of(Many) == std::string_view::npos;
    }

    bool Match(size_t t, size_t p) {
        while (true) {
            const std::string_view text = Text.substr(t);
            const std::string_view pattern = Pattern.substr(p);
            if (pattern.size() == 1 && pattern[0] == Many) return true;
            // An empty text matches an empty pattern or one made only of "*".
            if (text.empty()) return OnlyMany(pattern);
            if (pattern.empty()) return false;
            if (!Escape.empty() && pattern.size() > Escape.size() &&
                pattern.substr(0, Escape.size()) == Escape) {
                if (!Same(pattern[Escape.size()], text[0])) return false;
                ++t;
                p += Escape.size() + 1;
                continue;
            }
            if (pattern[0] == Many) {
                const uint64_t key = (static_cast<uint64_t>(t) << 32) | p;
                if (Failed.count(key) != 0) return false;
                if (Match(t, p + 1)) return true;
                Failed.insert(key);
                ++t;
                continue;
            }
            if ((SqlMode && pattern[0] == '_') || Same(pattern[0], text[0])) {
                ++t;
                ++p;
                continue;
            }
            return false;
        }
    }
};

}  // namespace

bool MatchWildcardPattern(std::string_view text, std::string_view pattern, bool sqlMode,
                          bool caseSensitive, std::string_view escape) {
    TWildcardMatch match{text, pattern, sqlMode ? '%' : '*', sqlMode, caseSensitive, escape, {}};
    return match.Match(0, 0);
}

// ---- Character classes ------------------------------------------------------------------

bool IsIdentStartChar(char ch) noexcept {
    const auto code = static_cast<uint8_t>(ch);
    return (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z') || code == '_' ||
           (code >= 128 && code <= 254);
}

bool IsDecimalDigit(char ch) noexcept { return ch >= '0' && ch <= '9'; }

bool IsIdentChar(char ch) noexcept { return IsIdentStartChar(ch) || IsDecimalDigit(ch); }

bool IsIdentSymbolChar(char ch) noexcept { return ch == '!' || ch == '$' || ch == '@'; }

bool IsOperatorChar(char ch) noexcept {
    const auto code = static_cast<uint8_t>(ch);
    return (code >= 42 && code <= 47) || (code >= 58 && code <= 62) || code == 92 || code == 96;
}

// ---- Other ---------------------------------------------------------------------------------

bool StringListsEqual(int32_t localeId, const TStringList* a, const TStringList* b,
                      TLocaleTextCompare compare) {
    if (a == nullptr || b == nullptr) return a == b;
    if (a->Count() != b->Count()) return false;
    for (int i = 0; i < a->Count(); ++i) {
        const int order = (localeId != 0 && compare != nullptr)
                              ? compare(localeId, a->Strings(i), b->Strings(i))
                              : AnsiCompareTextIgnoreCase(a->Strings(i), b->Strings(i));
        if (order != 0) return false;
    }
    return true;
}

void ScrambleBytes(void* buffer, size_t length, uint8_t keyA, uint8_t keyB) noexcept {
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint8_t k = keyB;
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(bytes[i] ^ k ^ static_cast<uint8_t>(keyA + i));
        k = static_cast<uint8_t>(k - 1);
    }
}

}  // namespace veskar
