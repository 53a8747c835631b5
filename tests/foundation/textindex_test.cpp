// Text-index parameters, hooks and the word splitter.
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/engine.h"
#include "foundation/localestringlist.h"
#include "foundation/textindex.h"
#include "platform/stringlist.h"

namespace veskar {
namespace {

TEST(TextIndexCharSet, BitLayout) {
    TCharSet Set;
    EXPECT_TRUE(Set.IsEmpty());
    Set.Include('A');  // 65: byte 8, bit 1
    Set.Include(0);
    Set.Include(255);
    EXPECT_EQ(Set.Bits[8], 0x02);
    EXPECT_EQ(Set.Bits[0], 0x01);
    EXPECT_EQ(Set.Bits[31], 0x80);
    EXPECT_TRUE(Set.Contains('A'));
    EXPECT_FALSE(Set.Contains('B'));
    Set.Exclude('A');
    EXPECT_EQ(Set.Bits[8], 0x00);
}

class TextIndexTest : public testing::Test {
protected:
    void SetUp() override {
        Engine->GetDefaultTextIndexSpaceChars(Space);
        Engine->GetDefaultTextIndexIncludeChars(Include);
    }

    // Splits Text with the default sets into a list of the given locale.
    void Split(const std::string& Text, bool Occurrences = false, bool PartialWords = false,
               int32_t Locale = 0) {
        Words.SetLocaleID(Locale);
        Engine->BuildWordList("T", "F", Text.data(), static_cast<int32_t>(Text.size()), Words, Space, Include,
                              Occurrences, PartialWords);
    }
    // The value of a word's item, -1 when the list lacks it.
    intptr_t Value(const std::string& Word) const {
        int Index = 0;
        return Words.Find(Word, Index) ? ObjectToInt(Words.Objects(Index)) : -1;
    }

    TEngineHolder Engine;
    TCharSet Space;
    TCharSet Include;
    TLocaleStringList Words;
};

TEST_F(TextIndexTest, DefaultSets) {
    for (unsigned C = 0; C < 256; ++C) {
        const bool ExpectSpace = (C >= 1 && C <= 32) || (C >= 42 && C <= 47) || (C >= 58 && C <= 62) || C == 92 ||
                                 C == 96;
        const bool ExpectInclude = (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') ||
                                   C == '_' || (C >= 128 && C <= 254);
        EXPECT_EQ(Space.Contains(static_cast<unsigned char>(C)), ExpectSpace) << C;
        EXPECT_EQ(Include.Contains(static_cast<unsigned char>(C)), ExpectInclude) << C;
    }
}

TEST_F(TextIndexTest, DefaultParams) {
    TStringList StopWords;
    TCharSet S;
    TCharSet I;
    Engine->GetDefaultTextIndexParams(StopWords, S, I);
    ASSERT_EQ(StopWords.Count(), 22);
    EXPECT_EQ(StopWords[0], "A");
    EXPECT_EQ(StopWords[13], "THE");
    EXPECT_EQ(StopWords[21], "WILL");
    EXPECT_EQ(S, Space);
    EXPECT_EQ(I, Include);
}

TEST_F(TextIndexTest, WordsAndPositions) {
    Split("Hello, world-wide WEB");
    ASSERT_EQ(Words.Count(), 4);
    EXPECT_EQ(Value("Hello"), 0);
    EXPECT_EQ(Value("world"), 7);
    EXPECT_EQ(Value("wide"), 13);
    EXPECT_EQ(Value("WEB"), 18);
}

TEST_F(TextIndexTest, OtherBytesAreSkippedWithoutEndingTheWord) {
    Split("don't");
    ASSERT_EQ(Words.Count(), 1);
    EXPECT_EQ(Words[0], "dont");
    EXPECT_EQ(Value("dont"), 0);

    Split(std::string("a!b\0c\xFF" "d", 7) + " x");
    ASSERT_EQ(Words.Count(), 2);
    EXPECT_EQ(Words[0], "abcd");
    EXPECT_EQ(Value("x"), 8);
}

TEST_F(TextIndexTest, WordsKeepAtMost61Characters) {
    std::string Long;
    for (int I = 0; I < 70; ++I) Long += static_cast<char>('a' + I % 26);
    Split(Long + " next");
    ASSERT_EQ(Words.Count(), 2);
    EXPECT_EQ(Words[0], Long.substr(0, 61));
    EXPECT_EQ(Value("next"), 71);

    Split(std::string(61, 'q'));
    ASSERT_EQ(Words.Count(), 1);
    EXPECT_EQ(Words[0].size(), 61u);
}

TEST_F(TextIndexTest, PartialWordsKeepTheAsterisk) {
    Split("data*", false, true);
    ASSERT_EQ(Words.Count(), 1);
    EXPECT_EQ(Words[0], "data*");

    Split("data*", false, false);
    ASSERT_EQ(Words.Count(), 1);
    EXPECT_EQ(Words[0], "data");

    Split("da*ta x", false, true);
    EXPECT_EQ(Words[0], "da*ta");
}

TEST_F(TextIndexTest, Occurrences) {
    Split("the THE tHe", true);
    ASSERT_EQ(Words.Count(), 1);
    EXPECT_EQ(Words[0], "the");  // the first form met
    EXPECT_EQ(Value("THE"), 3);

    Split("the THE tHe", false);
    ASSERT_EQ(Words.Count(), 1);
    EXPECT_EQ(Value("the"), 0);  // the first occurrence's position

    std::string Many;
    for (int I = 0; I < 65540; ++I) Many += "a ";
    Split(Many, true);
    EXPECT_EQ(Value("a"), 65535);
}

TEST_F(TextIndexTest, WordsCompareByTheListsLocale) {
    Split("\xC4pfel \xE4pfel Apfel", true, false, 0x0407);
    // Case is ignored; the accent is ignored too under the German locale.
    ASSERT_EQ(Words.Count(), 1);
    EXPECT_EQ(Value("\xC4PFEL"), 3);

    Split("\xC4pfel \xE4pfel Apfel", true, false, 0);
    ASSERT_EQ(Words.Count(), 2);
    EXPECT_EQ(Value("\xE4PFEL"), 2);
}

TEST_F(TextIndexTest, EmptyInputGivesEmptyList) {
    Words.Add("stale");
    Split("");
    EXPECT_EQ(Words.Count(), 0);
    Split(" ,.- ");
    EXPECT_EQ(Words.Count(), 0);
    Words.Add("stale");
    Engine->BuildWordList("T", "F", nullptr, 10, Words, Space, Include, false, false);
    EXPECT_EQ(Words.Count(), 0);
}

// ---------------------------------------------------------------------------
// Hooks

struct TTokenLog {
    std::vector<std::string> Words;
    std::vector<bool> IncludeOnEntry;
};

void ExcludeX(void* ClientData, const std::string& Table, const std::string& Field, const std::string& Token,
              bool& Include) {
    auto* Log = static_cast<TTokenLog*>(ClientData);
    EXPECT_EQ(Table, "T");
    EXPECT_EQ(Field, "F");
    Log->Words.push_back(Token);
    Log->IncludeOnEntry.push_back(Include);
    if (Token[0] == 'x') Include = false;
    else if (Token[0] == 'k') Include = true;
    // any other word keeps the previous decision
}

void RaiseOnToken(void*, const std::string&, const std::string&, const std::string&, bool& Include) {
    Include = false;
    throw std::runtime_error("token hook failed");
}

TEST_F(TextIndexTest, TokenHookDecidesAndSeesThePreviousDecision) {
    TTokenLog Log;
    Engine->SetTextIndexTokenFilterCallback(&Log, ExcludeX);
    Split("keep xdrop other kept");
    EXPECT_EQ(Log.Words, (std::vector<std::string>{"keep", "xdrop", "other", "kept"}));
    EXPECT_EQ(Log.IncludeOnEntry, (std::vector<bool>{false, true, false, false}));
    // "other" inherited the exclusion of "xdrop".
    EXPECT_EQ(Words.Count(), 2);
    EXPECT_EQ(Value("keep"), 0);
    EXPECT_EQ(Value("kept"), 17);
    EXPECT_EQ(Value("other"), -1);
}

TEST_F(TextIndexTest, RaisingTokenHookLeavesWordsIncluded) {
    Engine->SetTextIndexTokenFilterCallback(nullptr, RaiseOnToken);
    Split("one two");
    EXPECT_EQ(Words.Count(), 2);
    bool Include = false;
    Engine->TextIndexTokenFilter("T", "F", "w", Include);
    EXPECT_TRUE(Include);

    Engine->SetTextIndexTokenFilterCallback(nullptr, nullptr);
    Include = false;
    Engine->TextIndexTokenFilter("T", "F", "w", Include);
    EXPECT_TRUE(Include);
}

void UpperHook(void* ClientData, const std::string& Table, const std::string& Field, std::string& Text) {
    *static_cast<std::string*>(ClientData) = Table + "." + Field;
    for (char& C : Text)
        if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
    Text += "!";
}

void EmptyHook(void*, const std::string&, const std::string&, std::string& Text) { Text.clear(); }

void RaiseOnText(void*, const std::string&, const std::string&, std::string& Text) {
    Text = "changed";
    throw std::runtime_error("text hook failed");
}

TEST_F(TextIndexTest, TextHook) {
    const char In[] = "abc";
    const void* Out = nullptr;
    int32_t OutBytes = 0;

    Engine->TextIndexFilter("T", "F", In, 3, Out, OutBytes);
    EXPECT_EQ(Out, In);
    EXPECT_EQ(OutBytes, 3);

    std::string Seen;
    Engine->SetTextIndexFilterCallback(&Seen, UpperHook);
    Engine->TextIndexFilter("T", "F", In, 3, Out, OutBytes);
    ASSERT_NE(Out, In);
    EXPECT_EQ(std::string(static_cast<const char*>(Out), static_cast<size_t>(OutBytes)), "ABC!");
    EXPECT_EQ(Seen, "T.F");
    std::free(const_cast<void*>(Out));

    Engine->SetTextIndexFilterCallback(nullptr, EmptyHook);
    Engine->TextIndexFilter("T", "F", In, 3, Out, OutBytes);
    EXPECT_NE(Out, In);
    EXPECT_EQ(OutBytes, 0);
    std::free(const_cast<void*>(Out));

    Engine->SetTextIndexFilterCallback(nullptr, RaiseOnText);
    Engine->TextIndexFilter("T", "F", In, 3, Out, OutBytes);
    EXPECT_EQ(Out, In);
    EXPECT_EQ(OutBytes, 3);
}

}  // namespace
}  // namespace veskar
