#include "platform/ansicase.h"

#include <gtest/gtest.h>

namespace veskar {
namespace {

TEST(AnsiCaseTest, Windows1252Pairs) {
    const struct {
        unsigned char Upper, Lower;
    } Pairs[] = {{'A', 'a'}, {'Z', 'z'}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8E, 0x9E},
                 {0x9F, 0xFF}, {0xC0, 0xE0}, {0xD6, 0xF6}, {0xD8, 0xF8}, {0xDE, 0xFE}};
    for (const auto& P : Pairs) {
        SCOPED_TRACE(static_cast<int>(P.Upper));
        EXPECT_EQ(static_cast<unsigned char>(AnsiUpperChar(static_cast<char>(P.Lower))), P.Upper);
        EXPECT_EQ(static_cast<unsigned char>(AnsiLowerChar(static_cast<char>(P.Upper))), P.Lower);
    }
    // No partner: sharp s, micro sign, multiplication and division signs, digits.
    for (int C : {0xDF, 0xB5, 0xD7, 0xF7, int('1'), int('_'), 0x80}) {
        EXPECT_EQ(static_cast<unsigned char>(AnsiUpperChar(static_cast<char>(C))), C);
        EXPECT_EQ(static_cast<unsigned char>(AnsiLowerChar(static_cast<char>(C))), C);
    }
    EXPECT_EQ(AnsiUpperCase("Stra\xDF" "e \xE9t\xE9"), "STRA\xDF" "E \xC9T\xC9");
    EXPECT_EQ(AnsiLowerCase("I\xC7"), "i\xE7");
}

TEST(AnsiCaseTest, Comparisons) {
    EXPECT_EQ(AnsiCompareTextIgnoreCase("abc", "ABC"), 0);
    EXPECT_EQ(AnsiCompareTextIgnoreCase("abc", "ABCD"), -1);
    EXPECT_EQ(AnsiCompareText("abc", "ABC"), 1);
    EXPECT_EQ(AnsiCompareText("\x80", "a"), 1);  // unsigned bytes
    EXPECT_EQ(AnsiCompareText("", ""), 0);
}

}  // namespace
}  // namespace veskar
