// Locale table, locale comparison, case mapping and character maps.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/unistr.h>

#include "foundation/locales.h"
#include "platform/ansicase.h"

namespace veskar {
namespace {

constexpr int32_t English = 0x0409;
constexpr int32_t German = 0x0407;
constexpr int32_t GermanPhoneBook = 0x10407;
constexpr int32_t Swedish = 0x041D;
constexpr int32_t Turkish = 0x041F;
constexpr int32_t AzeriLatin = 0x042C;
constexpr int32_t Russian = 0x0419;
constexpr int32_t Greek = 0x0408;
constexpr int32_t SpanishTraditional = 0x040A;
constexpr int32_t SpanishModern = 0x0C0A;

// ---------------------------------------------------------------------------
// The table

TEST(LocaleTable, StartsWithAnsiStandardAndIsLarge) {
    const auto Table = LocaleTable();
    ASSERT_GE(Table.size(), 100u);
    EXPECT_EQ(Table[0].ID, 0);
    EXPECT_STREQ(Table[0].Name, "ANSI Standard");
    EXPECT_STREQ(Table[0].ShortName, "ANSI");
}

TEST(LocaleTable, IdsNamesAndShortNamesAreUnique) {
    std::set<int32_t> Ids;
    std::set<std::string> Names;
    std::set<std::string> ShortNames;
    for (const TLocaleTableEntry& Entry : LocaleTable()) {
        EXPECT_TRUE(Ids.insert(Entry.ID).second) << Entry.Name;
        EXPECT_TRUE(Names.insert(AnsiUpperCase(Entry.Name)).second) << Entry.Name;
        EXPECT_TRUE(ShortNames.insert(Entry.ShortName).second) << Entry.Name;
        EXPECT_EQ(FindLocaleTableEntry(Entry.ID), &Entry);
    }
}

TEST(LocaleTable, EntriesAreWellFormed) {
    const std::set<uint16_t> SingleByte = {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};
    for (const TLocaleTableEntry& Entry : LocaleTable().subspan(1)) {
        EXPECT_EQ(std::strlen(Entry.ShortName), 3u) << Entry.Name;
        EXPECT_TRUE(SingleByte.count(Entry.CodePage)) << Entry.Name;
        EXPECT_NE(Entry.ID, 0) << Entry.Name;
        EXPECT_TRUE(IsInstalledLocale(Entry.ID)) << Entry.Name;
    }
    EXPECT_FALSE(IsInstalledLocale(0));
    EXPECT_FALSE(IsInstalledLocale(0x7777));
    EXPECT_EQ(FindLocaleTableEntry(0x7777), nullptr);
}

TEST(LocaleTable, SortedByNameWithPhoneBookAfterGermany) {
    const auto Table = LocaleTable();
    // The order is checked with ICU's root collation, independently of the
    // engine's own comparison routines.
    UErrorCode Status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> Root(icu::Collator::createInstance(icu::Locale::getRoot(), Status));
    ASSERT_TRUE(U_SUCCESS(Status));
    auto Name = [](const TLocaleTableEntry& E) { return icu::UnicodeString(E.Name, "windows-1252"); };

    size_t German_ = 0;
    const TLocaleTableEntry* Previous = nullptr;
    for (size_t I = 1; I < Table.size(); ++I) {
        if (Table[I].ID == GermanPhoneBook) continue;
        if (Table[I].ID == German) German_ = I;
        if (Previous != nullptr) {
            EXPECT_EQ(Root->compare(Name(*Previous), Name(Table[I])), UCOL_LESS)
                << Previous->Name << " / " << Table[I].Name;
        }
        Previous = &Table[I];
    }
    ASSERT_NE(German_, 0u);
    ASSERT_LT(German_ + 1, Table.size());
    EXPECT_STREQ(Table[German_].Name, "German (Germany)");
    EXPECT_EQ(Table[German_ + 1].ID, GermanPhoneBook);
    EXPECT_STREQ(Table[German_ + 1].Name, "German (German Phone Book)");
    EXPECT_STREQ(Table[German_ + 1].ShortName, "DEP");
    EXPECT_EQ(GermanPhoneBook, 66567);
}

TEST(LocaleIds, WindowsNumbering) {
    EXPECT_EQ(MakeLanguageId(7, 1), 0x0407);
    EXPECT_EQ(MakeLocaleId(0x0407, 1), 0x10407u);
    EXPECT_EQ(PrimaryLanguageId(0x0C0A), 0x0A);
    EXPECT_EQ(SubLanguageId(0x0C0A), 3);
}

// ---------------------------------------------------------------------------
// Comparison

struct TCompareCase {
    int32_t Locale;
    const char* A;
    const char* B;
    bool IgnoreCase;
    uint16_t Partial;
    int Expected;
};

// Texts are Windows code-page bytes of the locale: 1252 for the western
// locales, 1254 Turkish, 1251 Russian.
const TCompareCase KCompareCases[] = {
    // Locale 0: unsigned bytes, the terminating zero counts.
    {0, "abc", "ABC", false, 0, 1},
    {0, "abc", "ABD", true, 0, -1},
    {0, "abc", "ABC", true, 0, 0},
    {0, "ab", "abc", false, 0, -1},
    {0, "abX", "abY", false, 2, 0},
    {0, "\x01", "\xFF", false, 0, -1},
    {0, "\xE9", "\xC9", true, 0, 0},
    {0, "", "", false, 0, 0},
    // Accents do not count, case does unless ignored.
    {English, "resume", "r\xE9sum\xE9", false, 0, 0},
    {English, "a", "A", false, 0, -1},
    {English, "a", "A", true, 0, 0},
    {English, "abc", "ABD", true, 0, -1},
    {English, "abcX", "abcY", false, 3, 0},
    {English, "ab", "abc", false, 3, -1},
    {English, "co-op", "coop", false, 0, -1},  // punctuation is significant
    // German: a umlaut is an accented a; the phone book spells it ae.
    {German, "\xE4", "a", false, 0, 0},
    {German, "\xE4", "b", false, 0, -1},
    {German, "M\xFCller", "Mueller", false, 0, 1},  // u umlaut is u: "Mul" > "Mue"
    {GermanPhoneBook, "\xE4", "ae", false, 0, 0},
    {GermanPhoneBook, "M\xFCller", "Mueller", false, 0, 0},
    {GermanPhoneBook, "\xE4", "a", false, 0, 1},
    // Swedish: a ring, a umlaut, o umlaut are letters after z, in that order.
    {Swedish, "\xE5", "z", false, 0, 1},
    {Swedish, "\xE4", "\xE5", false, 0, 1},
    {Swedish, "\xF6", "\xE4", false, 0, 1},
    {Swedish, "zz", "\xE5" "a", false, 0, -1},
    // Spanish: traditional sort puts ch after cz.
    {SpanishTraditional, "cha", "cza", false, 0, 1},
    {SpanishModern, "cha", "cza", false, 0, -1},
    // Turkish: dotless i before i; I is the capital of dotless i.
    {Turkish, "\xFD", "i", false, 0, -1},
    {Turkish, "I", "\xFD", true, 0, 0},
    {Turkish, "\xDD", "i", true, 0, 0},
    {Turkish, "I", "i", true, 0, -1},
    // Russian in Windows-1251.
    {Russian, "\xE0", "\xC0", true, 0, 0},
    {Russian, "\xFF", "\xE0", false, 0, 1},
    // An id that the table lacks still compares.
    {0x7777, "b", "a", false, 0, 1},
};

TEST(LocaleCompare, CasesPerLocale) {
    for (const TCompareCase& C : KCompareCases) {
        SCOPED_TRACE(testing::Message() << std::hex << C.Locale << " '" << C.A << "' '" << C.B << "' ic="
                                        << C.IgnoreCase << " partial=" << std::dec << C.Partial);
        EXPECT_EQ(CompareLocaleText(C.Locale, C.A, C.B, C.IgnoreCase, C.Partial), C.Expected);
        EXPECT_EQ(CompareLocaleText(C.Locale, C.B, C.A, C.IgnoreCase, C.Partial), -C.Expected);
        EXPECT_EQ(CompareLocaleText(C.Locale, std::string_view(C.A), std::string_view(C.B), C.IgnoreCase,
                                    C.Partial),
                  C.Expected);
    }
}

TEST(LocaleCompare, CharactersPerLocale) {
    EXPECT_EQ(CompareCharByLocale(0, '\x01', '\xFF'), -1);
    EXPECT_EQ(CompareCharByLocale(0, 'a', 'A'), 1);
    EXPECT_EQ(CompareCharByLocale(Swedish, '\xE5', 'z'), 1);
    EXPECT_EQ(CompareCharByLocale(German, '\xE4', 'a'), 0);
    EXPECT_EQ(CompareCharsByLocale(English, 'a', 'b'), -1);
    // The end of a text sorts before every character.
    EXPECT_EQ(CompareCharByLocale(English, '\0', 'a'), -1);
    EXPECT_EQ(CompareCharByLocale(English, 'a', '\0'), 1);
    const char P1[] = "x\xE4";
    const char P2[] = "ya";
    EXPECT_EQ(StrCompareCharAt(German, P1 + 1, P2 + 1), 0);
    EXPECT_EQ(StrCompareCharAt(German, P1, P2), -1);
    // Only the language part of the phone-book id reaches the LIKE matcher.
    EXPECT_EQ(StrCompareCharAt(static_cast<uint16_t>(GermanPhoneBook), P1 + 1, P2 + 1), 0);
}

// Every result is -1, 0 or 1 and reverses with the operands.
TEST(LocaleCompare, ResultsAreSigns) {
    const int32_t Locales[] = {0, English, German, GermanPhoneBook, Swedish, Turkish, Russian, Greek, 0x041E, 0x042A};
    std::vector<std::string> Texts;
    for (unsigned C = 32; C < 256; C += 7) Texts.push_back(std::string(1, static_cast<char>(C)) + "x");
    Texts.push_back("");
    Texts.push_back("abc");
    Texts.push_back("ABC");
    for (int32_t Locale : Locales) {
        for (const std::string& A : Texts) {
            for (const std::string& B : Texts) {
                for (bool IgnoreCase : {false, true}) {
                    const int R = CompareLocaleText(Locale, A.c_str(), B.c_str(), IgnoreCase, 0);
                    ASSERT_TRUE(R == -1 || R == 0 || R == 1) << Locale << " " << R;
                    ASSERT_EQ(CompareLocaleText(Locale, B.c_str(), A.c_str(), IgnoreCase, 0), -R);
                }
                const int R = CompareCharByLocale(Locale, A.empty() ? '\0' : A[0], B.empty() ? '\0' : B[0]);
                ASSERT_TRUE(R == -1 || R == 0 || R == 1);
            }
        }
    }
}

// Texts in heap blocks of exactly their size: a read past the terminating
// zero is caught by the address sanitizer.
std::unique_ptr<char[]> ExactText(const char* Text) {
    const size_t Size = std::strlen(Text) + 1;
    std::unique_ptr<char[]> Block(new char[Size]);
    std::memcpy(Block.get(), Text, Size);
    return Block;
}

TEST(LocaleCompare, PartialLengthLongerThanTextStopsAtZero) {
    for (int32_t Locale : {0, English}) {
        for (bool IgnoreCase : {false, true}) {
            SCOPED_TRACE(testing::Message() << Locale << " " << IgnoreCase);
            auto A = ExactText("ab");
            auto B = ExactText("ab");
            auto C = ExactText("abc");
            EXPECT_EQ(CompareLocaleText(Locale, A.get(), B.get(), IgnoreCase, 100), 0);
            EXPECT_EQ(CompareLocaleText(Locale, A.get(), C.get(), IgnoreCase, 100), -1);
            EXPECT_EQ(CompareLocaleText(Locale, C.get(), A.get(), IgnoreCase, 65535), 1);
            auto Empty = ExactText("");
            EXPECT_EQ(CompareLocaleText(Locale, Empty.get(), A.get(), IgnoreCase, 9), -1);
        }
    }
    EXPECT_EQ(CompareLocaleText(0, nullptr, "", false, 0), 0);
    EXPECT_EQ(CompareLocaleText(0, nullptr, "a", false, 5), -1);
}

TEST(LocaleCompare, LongTexts) {
    const std::string A(600, 'a');
    std::string B = A;
    B[599] = '\xE4';
    EXPECT_EQ(CompareLocaleText(German, A.c_str(), B.c_str(), false, 0), 0);
    B[599] = 'b';
    EXPECT_EQ(CompareLocaleText(German, A.c_str(), B.c_str(), false, 0), -1);
    EXPECT_EQ(CompareLocaleText(German, A.c_str(), B.c_str(), false, 599), 0);
}

// ---------------------------------------------------------------------------
// Case mapping

struct TCaseCase {
    int32_t Locale;
    const char* Text;
    const char* Upper;
    const char* Lower;
};

const TCaseCase KCaseCases[] = {
    {0, "abc\xE9\xFF\xB5\xDF\x9A", "ABC\xC9\x9F\xB5\xDF\x8A", "abc\xE9\xFF\xB5\xDF\x9A"},
    {English, "Stra\xDF" "e i", "STRA\xDF" "E I", "stra\xDF" "e i"},
    {German, "\xE4\xF6\xFC\xDF", "\xC4\xD6\xDC\xDF", "\xE4\xF6\xFC\xDF"},
    // Turkish (1254): i / dotted capital I (DD), dotless i (FD) / I.
    {Turkish, "i", "\xDD", "i"},
    {Turkish, "I", "I", "\xFD"},
    {Turkish, "\xFD", "I", "\xFD"},
    {Turkish, "\xDD", "\xDD", "i"},
    {AzeriLatin, "iI", "\xDDI", "i\xFD"},
    {English, "iI", "II", "ii"},
    // Russian (1251) and Greek (1253).
    {Russian, "\xE0\xFF", "\xC0\xDF", "\xE0\xFF"},
    {Greek, "\xD3\xE1", "\xD3\xC1", "\xF3\xE1"},
};

TEST(LocaleCase, PerCharacterAndLengthKept) {
    for (const TCaseCase& C : KCaseCases) {
        SCOPED_TRACE(testing::Message() << std::hex << C.Locale << " " << C.Text);
        std::string Upper = C.Text;
        UpperCaseLocale(C.Locale, Upper);
        EXPECT_EQ(Upper, C.Upper);
        std::string Lower = C.Text;
        LowerCaseLocale(C.Locale, Lower);
        EXPECT_EQ(Lower, C.Lower);

        std::vector<char> Buffer(C.Text, C.Text + std::strlen(C.Text) + 1);
        UpperCaseLocale(C.Locale, Buffer.data());
        EXPECT_STREQ(Buffer.data(), C.Upper);
        LowerCaseLocale(C.Locale, Buffer.data());
        EXPECT_EQ(std::strlen(Buffer.data()), std::strlen(C.Text));
    }
}

// The compiled-in tables of locale 0 agree with the Windows-1252 case mapping
// that ICU derives for English.
TEST(LocaleCase, AnsiTablesMatchCodePage1252) {
    for (unsigned B = 1; B < 256; ++B) {
        const char C = static_cast<char>(B);
        EXPECT_EQ(UpperCaseCharLocale(0, C), UpperCaseCharLocale(English, C)) << B;
        EXPECT_EQ(LowerCaseCharLocale(0, C), LowerCaseCharLocale(English, C)) << B;
    }
}

// ---------------------------------------------------------------------------
// Character maps

void ExpectValidCharMap(int32_t Locale, const TLocaleCharMap& Map) {
    for (unsigned I = 0; I < 32; ++I) EXPECT_EQ(Map[I], I);
    std::vector<unsigned char> Sorted(Map.begin(), Map.end());
    std::sort(Sorted.begin(), Sorted.end());
    for (unsigned I = 0; I < 256; ++I) ASSERT_EQ(Sorted[I], I) << "not a permutation";
    for (unsigned I = 32; I < 255; ++I)
        ASSERT_LE(CompareCharByLocale(Locale, static_cast<char>(Map[I]), static_cast<char>(Map[I + 1])), 0)
            << I;
}

TEST(LocaleCharMap, AnsiStandardIsTheIdentity) {
    TDataLocale Locale(nullptr, 0, "ANSI Standard", "ANSI");
    EXPECT_FALSE(Locale.CharMapBuilt());
    const TLocaleCharMap& Map = Locale.GetCharMap();
    EXPECT_TRUE(Locale.CharMapBuilt());
    for (unsigned I = 0; I < 256; ++I) EXPECT_EQ(Map[I], I);
}

TEST(LocaleCharMap, SwedishOrder) {
    TDataLocale Locale(nullptr, Swedish, "Swedish (Sweden)", "SVE");
    const TLocaleCharMap& Map = Locale.GetCharMap();
    ExpectValidCharMap(Swedish, Map);
    auto Position = [&Map](unsigned char C) { return std::find(Map.begin(), Map.end(), C) - Map.begin(); };
    EXPECT_LT(Position('a'), Position('z'));
    EXPECT_LT(Position('z'), Position(0xE5));
    EXPECT_LT(Position(0xE5), Position(0xE4));
    EXPECT_LT(Position(0xE4), Position(0xF6));
}

TEST(LocaleCharMap, BuiltOnceUnderManyThreads) {
    for (int32_t Id : {German, Turkish, Russian}) {
        TDataLocale Locale(nullptr, Id, "", "");
        constexpr int ThreadCount = 12;
        std::atomic<int> Ready{0};
        std::vector<const TLocaleCharMap*> Seen(ThreadCount, nullptr);
        std::vector<TLocaleCharMap> Copies(ThreadCount);
        std::vector<std::thread> Threads;
        for (int T = 0; T < ThreadCount; ++T) {
            Threads.emplace_back([&, T] {
                Ready.fetch_add(1);
                while (Ready.load() < ThreadCount) std::this_thread::yield();
                Seen[T] = &Locale.GetCharMap();
                Copies[T] = *Seen[T];
            });
        }
        for (std::thread& Thread : Threads) Thread.join();
        for (int T = 0; T < ThreadCount; ++T) {
            EXPECT_EQ(Seen[T], Seen[0]);
            EXPECT_EQ(Copies[T], Copies[0]);
        }
        ExpectValidCharMap(Id, Copies[0]);
    }
}

// Many threads comparing with the same, shared collators at once.
TEST(LocaleCompare, SharedCollatorsUnderManyThreads) {
    std::vector<std::thread> Threads;
    std::atomic<int> Failures{0};
    for (int T = 0; T < 8; ++T) {
        Threads.emplace_back([&Failures, T] {
            const int32_t Locale = (T % 2) ? Swedish : GermanPhoneBook;
            for (int I = 0; I < 300; ++I) {
                const int R = Locale == Swedish ? CompareLocaleText(Locale, "\xE5", "z", false, 0)
                                                : CompareLocaleText(Locale, "\xE4", "ae", false, 0);
                if (R != (Locale == Swedish ? 1 : 0)) Failures.fetch_add(1);
            }
        });
    }
    for (std::thread& Thread : Threads) Thread.join();
    EXPECT_EQ(Failures.load(), 0);
}

}  // namespace
}  // namespace veskar

namespace veskar {
namespace {

// Every locale of the table has a usable collation and a valid map.
TEST(LocaleCharMap, EveryTableLocale) {
    for (const TLocaleTableEntry& Entry : LocaleTable()) {
        SCOPED_TRACE(Entry.Name);
        TDataLocale Locale(nullptr, Entry.ID, Entry.Name, Entry.ShortName);
        ExpectValidCharMap(Entry.ID, Locale.GetCharMap());
        if (Entry.ID != 0) {
            EXPECT_EQ(CompareLocaleText(Entry.ID, "a", "b", false, 0), -1);
            EXPECT_EQ(CompareLocaleText(Entry.ID, "a", "A", true, 0), 0);
        }
    }
}

}  // namespace
}  // namespace veskar
