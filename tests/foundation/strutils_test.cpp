#include "foundation/strutils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ansicase.h"
#include "platform/stringlist.h"

namespace veskar {
namespace {

struct LikeCase {
    const char* Text;
    const char* Pattern;
    char Escape;
    bool Expected;
};

TEST(StrUtilsLikeTest, TableOfCases) {
    const LikeCase cases[] = {
        {"abc", "a%c", 0, true},
        {"abc", "a_c", 0, true},
        {"abc", "%b%", 0, true},
        {"abc", "ab", 0, false},
        {"abc", "abc", 0, true},
        {"abc", "ABC", 0, false},  // locale 0 compares bytes
        {"abc", "%", 0, true},
        {"abc", "____", 0, false},
        {"abc", "___", 0, true},
        {"\xE9t\xE9", "_t_", 0, true},
        // Empty texts and patterns made of "%" only.
        {"", "", 0, true},
        {"", "%", 0, true},
        {"", "%%", 0, true},
        {"a", "a%%", 0, true},
        {"a", "a%%%", 0, true},
        {"a", "%a%%", 0, true},
        {"", "_", 0, false},
        {"", "a", 0, false},
        {"a", "", 0, false},
        {"", "%_", 0, false},
        {"a", "a%_", 0, false},
        // Backtracking over the last "%".
        {"abcbc", "%bc", 0, true},
        {"abcbd", "%bc", 0, false},
        {"aXbYc", "a%b%c", 0, true},
        {"abab", "%ab%ab", 0, true},
        {"mississippi", "%iss%ppi", 0, true},
        {"mississippi", "m%issip%", 0, true},
        {"mississippi", "%sip%pi", 0, true},
        {"mississippi", "%ss%ss%ss%", 0, false},
        {"ab", "%a%b%c", 0, false},
        {"aaa", "%aaaa", 0, false},
        {"xaab", "%aab", 0, true},
        // Escapes: tested before "%" and "_".
        {"10%", "10\\%", '\\', true},
        {"10x", "10\\%", '\\', false},
        {"105", "10\\%", '\\', false},
        {"10", "10\\%", '\\', false},
        {"_", "\\_", '\\', true},
        {"a", "\\_", '\\', false},
        {"\\", "\\\\", '\\', true},
        {"a%xyz", "a\\%%", '\\', true},
        {"a%", "a\\%%", '\\', true},
        {"a", "a\\%%", '\\', false},
        {"a", "a\\", '\\', false},
        {"ab", "a\\", '\\', false},
        {"a%", "a%%", '%', true},   // "%" as escape: "%%" is a literal "%"
        {"ab", "a%%", '%', false},
        {"a\\b", "a\\b", 0, true},  // no escape: backslash is plain
        {"x10%y", "%10!%%", '!', true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchLikePattern(0, c.Text, c.Pattern, c.Escape), c.Expected)
            << "'" << c.Text << "' LIKE '" << c.Pattern << "' escape " << int(c.Escape);
    }
}

int IgnoreCaseCompare(int32_t localeId, char a, char b) {
    EXPECT_EQ(localeId, 1031);  // only the low 16 bits reach the comparison
    return int(uint8_t(AnsiUpperChar(a))) - int(uint8_t(AnsiUpperChar(b)));
}

TEST(StrUtilsLikeTest, NonZeroLocaleUsesTheGivenComparison) {
    EXPECT_TRUE(MatchLikePattern(1031, "ABC", "a%c", 0,
                                 IgnoreCaseCompare));
    EXPECT_TRUE(MatchLikePattern(0x00010407, "ABC", "a_C", 0, IgnoreCaseCompare));
    // Low 16 bits zero: byte comparison, the hook is not called.
    EXPECT_FALSE(MatchLikePattern(0x00010000, "ABC", "abc", 0, IgnoreCaseCompare));
    // No hook: bytes.
    EXPECT_FALSE(MatchLikePattern(1031, "ABC", "abc", 0));
}

struct WildcardCase {
    const char* Text;
    const char* Pattern;
    bool SqlMode;
    bool CaseSensitive;
    const char* Escape;
    bool Expected;
};

TEST(StrUtilsWildcardTest, TableOfCases) {
    const WildcardCase cases[] = {
        {"192.168.1.5", "192.168.*", false, false, "", true},
        {"192.168.1.5", "192.168.*.6", false, false, "", false},
        {"192.168.1.6", "192.168.*.6", false, false, "", true},
        {"", "*", false, false, "", true},
        {"anything", "*", false, false, "", true},
        {"", "", false, false, "", true},
        {"", "a", false, false, "", false},
        {"a", "", false, false, "", false},
        {"a", "a**", false, false, "", true},
        {"", "**", false, false, "", true},
        {"abc", "a*c", false, false, "", true},
        {"ABC", "a*c", false, false, "", true},
        {"ABC", "a*c", false, true, "", false},
        {"\xC9T\xC9", "\xE9t\xE9", false, false, "", true},  // Windows-1252 case folding
        {"table.dat", "*.DAT", false, false, "", true},
        {"table.dat", "*.idx", false, false, "", false},
        {"a_c", "a_c", false, false, "", true},
        {"abc", "a_c", false, false, "", false},  // "_" is plain outside SqlMode
        {"abc", "a_c", true, false, "", true},
        {"abc", "a%", true, false, "", true},
        {"abc", "a*", true, false, "", false},    // "*" is plain in SqlMode
        {"a*", "a*", true, false, "", true},
        {"", "%%", true, false, "", true},
        {"a*c", "a\\*c", false, false, "\\", true},
        {"abc", "a\\*c", false, false, "\\", false},
        {"a%c", "a\\%c", true, false, "\\", true},
        {"abc", "a\\%c", true, false, "\\", false},
        {"user7", "user?", false, false, "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchWildcardPattern(c.Text, c.Pattern, c.SqlMode, c.CaseSensitive, c.Escape),
                  c.Expected)
            << "'" << c.Text << "' against '" << c.Pattern << "' sql " << c.SqlMode;
    }
}

TEST(StrUtilsWildcardTest, ManyWildcardsAgainstALongTextStayFast) {
    const std::string text(2000, 'a');
    EXPECT_FALSE(MatchWildcardPattern(text, "*a*a*a*a*a*a*a*a*a*a*b", false, true, ""));
    EXPECT_TRUE(MatchWildcardPattern(text + "b", "*a*a*a*a*a*a*a*a*a*a*b", false, true, ""));
}

TEST(StrUtilsTest, QuoteStringLiteral) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "''"},
        {"abc", "'abc'"},
        {"it's", "'it''s'"},
        {"ab\r\ncd", "'ab'+#13+#10+'cd'"},
        {"ab\r\n", "'ab'+#13+#10"},
        {"\t", "''+#9"},
        {std::string("\x01'", 2), "''+#1+''''"},
        {"'", "''''"},
        {"\xE9", "'\xE9'"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(QuoteStringLiteral(text), expected);
}

TEST(StrUtilsTest, UndoubleQuotes) {
    EXPECT_EQ(UndoubleQuotes('\'', "it''s"), "it's");
    EXPECT_EQ(UndoubleQuotes('\'', "''''"), "''");
    EXPECT_EQ(UndoubleQuotes('\'', "a\"\"b"), "a\"\"b");
    EXPECT_EQ(UndoubleQuotes('"', "a\"\"b''"), "a\"b''");
    EXPECT_EQ(UndoubleQuotes('x', "a''b\"\"c"), "a'b\"c");
    EXPECT_EQ(UndoubleQuotes('x', "'''"), "''");
    EXPECT_EQ(UndoubleQuotes('x', ""), "");
}

TEST(StrUtilsTest, PaddingSlicingAndSearching) {
    EXPECT_EQ(PadTextLeft("ab", 5, '*'), "***ab");
    EXPECT_EQ(PadTextRight("ab", 5, ' '), "ab   ");
    EXPECT_EQ(PadTextLeft("abcdef", 3, '*'), "abcdef");
    EXPECT_EQ(RepeatText("ab", 3), "ababab");
    EXPECT_EQ(RepeatText("ab", 0), "");
    EXPECT_EQ(RepeatText("ab", -2), "");
    EXPECT_EQ(LeftText("abc", 5), "abc");
    EXPECT_EQ(LeftText("abc", 2), "ab");
    EXPECT_EQ(LeftText("abc", -1), "");
    EXPECT_EQ(RightText("abc", 5), "abc");
    EXPECT_EQ(RightText("abc", 2), "bc");
    EXPECT_EQ(CopyText("abcdef", 0, 2), "ab");
    EXPECT_EQ(CopyText("abcdef", -5, 2), "ab");
    EXPECT_EQ(CopyText("abcdef", 3, 100), "cdef");
    EXPECT_EQ(CopyText("abc", 4, 1), "");
    EXPECT_EQ(CopyText("abc", 2, 0), "");
    EXPECT_EQ(PosText("b", "abcb"), 2);
    EXPECT_EQ(PosText("x", "abc"), 0);
    EXPECT_EQ(PosText("", "abc"), 0);
    EXPECT_EQ(LastPosText(".", "a.b.c"), 4);
    EXPECT_EQ(LastPosText("bc", "abcbc"), 4);
    EXPECT_EQ(LastPosText("abcd", "abc"), 0);
    EXPECT_EQ(LastPosText("", "abc"), 0);
    EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\r"), "abc");
}

TEST(StrUtilsTest, CutAtDelimiterAndSplitTextToList) {
    std::string text = "key::value::more";
    std::string part;
    CutAtDelimiter(text, "::", part);
    EXPECT_EQ(part, "key");
    EXPECT_EQ(text, "value::more");
    text = "plain";
    CutAtDelimiter(text, ",", part);
    EXPECT_EQ(part, "plain");
    EXPECT_EQ(text, "");

    TStringList list;
    list.Add("stale");
    SplitTextToList("a,,b", ",", list);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list[0], "a");
    EXPECT_EQ(list[1], "");
    EXPECT_EQ(list[2], "b");
    SplitTextToList("a,b,", ",", list);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[1], "b");
    SplitTextToList("", ",", list);
    EXPECT_EQ(list.Count(), 0);
    SplitTextToList(",", ",", list);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0], "");
}

TEST(StrUtilsTest, ZeroTerminatedTrimAndCopy) {
    char buffer[32];
    std::strcpy(buffer, "xxabxx");
    EXPECT_STREQ(StrTrimChar(buffer, 'x'), "ab");
    std::strcpy(buffer, "xxabxx");
    EXPECT_STREQ(StrTrimLeftChar(buffer, 'x'), "abxx");
    std::strcpy(buffer, "xxabxx");
    EXPECT_STREQ(StrTrimRightChar(buffer, 'x'), "xxab");
    std::strcpy(buffer, "xxxx");
    EXPECT_STREQ(StrTrimChar(buffer, 'x'), "");

    char dest[32];
    EXPECT_STREQ(StrLeftCopy("abc", 5, dest), "abc");
    EXPECT_STREQ(StrLeftCopy("abc", 2, dest), "ab");
    EXPECT_STREQ(StrRightCopy("abc", 5, dest), "");
    EXPECT_STREQ(StrRightCopy("abc", 2, dest), "bc");
    EXPECT_STREQ(StrRightCopy("abc", 3, dest), "abc");
    EXPECT_STREQ(StrRepeat("ab", 3, dest), "ababab");
    EXPECT_STREQ(StrRepeat("ab", 0, dest), "ab");
    EXPECT_EQ(StrPosText("c", "abc"), 3u);
    EXPECT_EQ(StrPosText("d", "abc"), 0u);
    EXPECT_EQ(StrPosText("", "abc"), 0u);
}

TEST(StrUtilsTest, ZeroTerminatedReplace) {
    EXPECT_EQ(StrOccurs("aa", "aaaaa"), 2u);
    EXPECT_EQ(StrOccurs("x", "abc"), 0u);
    EXPECT_EQ(StrOccurs("", "abc"), 0u);  // must not loop
    EXPECT_EQ(StrReplacedLength("aa", "b", "aaaaa"), 3u);
    EXPECT_EQ(StrReplacedLength("a", "xyz", "banana"), 12u);
    EXPECT_EQ(StrReplacedLength("", "x", "abc"), 3u);

    char dest[64];
    EXPECT_STREQ(StrReplaceAll("aa", "b", "aaaaa", dest), "bba");
    EXPECT_STREQ(StrReplaceAll("a", "xyz", "banana", dest), "bxyznxyznxyz");
    EXPECT_STREQ(StrReplaceAll("b", "", "abcb", dest), "ac");
    EXPECT_STREQ(StrReplaceAll("", "x", "abc", dest), "abc");
    EXPECT_STREQ(StrReplaceAll("a", "a", "aba", dest), "aba");
    EXPECT_STREQ(StrReplaceAll("q", "x", "abc", dest), "abc");
    EXPECT_EQ(std::strlen(StrReplaceAll("a", "xyz", "banana", dest)),
              StrReplacedLength("a", "xyz", "banana"));
}

TEST(StrUtilsTest, CharacterClasses) {
    for (int code = 0; code < 256; ++code) {
        const char c = static_cast<char>(code);
        const bool letter = (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
        const bool digit = code >= '0' && code <= '9';
        const bool identStart = letter || code == '_' || (code >= 128 && code <= 254);
        EXPECT_EQ(IsIdentStartChar(c), identStart) << code;
        EXPECT_EQ(IsDecimalDigit(c), digit) << code;
        EXPECT_EQ(IsIdentChar(c), identStart || digit) << code;
        EXPECT_EQ(IsIdentSymbolChar(c), code == '!' || code == '$' || code == '@') << code;
        const bool op = std::strchr("*+,-./:;<=>\\`", code) != nullptr && code != 0;
        EXPECT_EQ(IsOperatorChar(c), op) << code;
    }
}

TEST(StrUtilsTest, StringListsEqual) {
    TStringList a, b;
    EXPECT_TRUE(StringListsEqual(0, nullptr, nullptr));
    EXPECT_FALSE(StringListsEqual(0, &a, nullptr));
    EXPECT_FALSE(StringListsEqual(0, nullptr, &b));
    EXPECT_TRUE(StringListsEqual(0, &a, &b));
    a.Add("abc");
    a.Add("\xE9t\xE9");
    b.Add("ABC");
    EXPECT_FALSE(StringListsEqual(0, &a, &b));
    b.Add("\xC9T\xC9");
    EXPECT_TRUE(StringListsEqual(0, &a, &b));
    b.SetString(1, "x");
    EXPECT_FALSE(StringListsEqual(0, &a, &b));
    // A non-zero locale uses the given comparison.
    const TLocaleTextCompare alwaysEqual = [](int32_t, std::string_view, std::string_view) {
        return 0;
    };
    EXPECT_TRUE(StringListsEqual(1031, &a, &b, alwaysEqual));
    EXPECT_FALSE(StringListsEqual(0, &a, &b, alwaysEqual));
}

TEST(StrUtilsTest, ScrambleBytesGoldenAndInvolution) {
    uint8_t data[4] = {'A', 'B', 'C', 'D'};
    ScrambleBytes(data, 4, 0x10, 0x05);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 4), (std::vector<uint8_t>{0x54, 0x57, 0x52, 0x55}));
    uint8_t wrap[3] = {0, 0, 0};  // KeyA + i and the running key both wrap
    ScrambleBytes(wrap, 3, 0xFE, 0x00);
    EXPECT_EQ(std::vector<uint8_t>(wrap, wrap + 3), (std::vector<uint8_t>{0xFE, 0x00, 0xFE}));

    std::vector<uint8_t> buffer(1000);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 37 + 11);
    const auto original = buffer;
    ScrambleBytes(buffer.data(), buffer.size(), 0x9C, 0x3D);
    EXPECT_NE(buffer, original);
    ScrambleBytes(buffer.data(), buffer.size(), 0x9C, 0x3D);
    EXPECT_EQ(buffer, original);
}

}  // namespace
}  // namespace veskar
