// The engine's locale list, locale-sorted string lists and per-locale format
// settings.
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/engine.h"
#include "foundation/locales.h"
#include "foundation/localestringlist.h"
#include "platform/formatsettings.h"
#include "platform/stringlist.h"
#include "tests/testing/stringlists.h"

namespace veskar {
namespace {

class LocaleListTest : public testing::Test {
protected:
    void SetUp() override { Engine->PopulateLocales(); }
    TEngineHolder Engine;
};

TEST_F(LocaleListTest, BuiltFromTheTable) {
    const auto& List = Engine->LocaleList();
    ASSERT_EQ(List.size(), LocaleTable().size());
    EXPECT_EQ(List[0]->ID(), 0);
    EXPECT_EQ(List[0]->Name(), "ANSI Standard");
    EXPECT_EQ(List[0]->ShortName(), "ANSI");
    EXPECT_EQ(List[0]->DataEngine(), Engine.get());
    // A second build replaces the entries instead of adding to them.
    Engine->PopulateLocales();
    EXPECT_EQ(Engine->LocaleList().size(), LocaleTable().size());
    Engine->FreeLocales();
    EXPECT_TRUE(Engine->LocaleList().empty());
}

TEST_F(LocaleListTest, NamesAndIds) {
    EXPECT_EQ(Engine->ConvertLocaleConstantToID("ansi standard"), 0);
    EXPECT_EQ(Engine->ConvertLocaleConstantToID("GERMAN (GERMAN PHONE BOOK)"), 0x10407);
    EXPECT_EQ(Engine->ConvertLocaleConstantToID("Swedish (Sweden)"), 0x041D);
    EXPECT_EQ(Engine->ConvertLocaleConstantToID("Klingon (Qo'noS)"), 0);
    EXPECT_TRUE(Engine->IsValidLocaleConstant("english (united states)"));
    EXPECT_FALSE(Engine->IsValidLocaleConstant("English"));

    std::string Text = "stale";
    Engine->ConvertIDToLocaleConstant(0x0407, Text);
    EXPECT_EQ(Text, "German (Germany)");
    Engine->ConvertIDToLocaleConstant(0x7777, Text);
    EXPECT_EQ(Text, "");
}

TEST_F(LocaleListTest, ValidLocalesAreZeroAndTheListedIds) {
    EXPECT_TRUE(Engine->IsValidLocale(0));
    EXPECT_TRUE(Engine->IsValidLocale(0x0407));
    EXPECT_TRUE(Engine->IsValidLocale(0x10407));
    EXPECT_FALSE(Engine->IsValidLocale(0x0411));   // no single-byte code page: not listed
    EXPECT_FALSE(Engine->IsValidLocale(0x20407));  // an unknown sort id
    EXPECT_FALSE(Engine->IsValidLocale(-1));
    Engine->FreeLocales();
    EXPECT_TRUE(Engine->IsValidLocale(0));
    EXPECT_FALSE(Engine->IsValidLocale(0x0407));
}

TEST_F(LocaleListTest, CharMaps) {
    const uint8_t* Unknown = Engine->GetLocaleCharMap(0x7777);
    for (unsigned I = 0; I < 256; ++I) ASSERT_EQ(Unknown[I], I);
    EXPECT_EQ(Unknown, Engine->GetLocaleCharMap(0));

    const uint8_t* Swedish = Engine->GetLocaleCharMap(0x041D);
    EXPECT_EQ(Swedish, Engine->GetLocaleCharMap(0x041D));
    TDataLocale Own(nullptr, 0x041D, "", "");
    EXPECT_TRUE(std::equal(Own.GetCharMap().begin(), Own.GetCharMap().end(), Swedish));
    // The highest character of the locale closes the map.
    for (unsigned I = 32; I < 255; ++I)
        EXPECT_LE(CompareCharByLocale(0x041D, static_cast<char>(Swedish[I]), static_cast<char>(Swedish[255])), 0);

    Engine->FreeLocales();
    const uint8_t* Empty = Engine->GetLocaleCharMap(0x041D);
    for (unsigned I = 0; I < 256; ++I) ASSERT_EQ(Empty[I], I);
}

TEST_F(LocaleListTest, LocaleNames) {
    TStringList List;
    List.Add("old");
    Engine->GetLocaleNames(List);
    ASSERT_EQ(static_cast<size_t>(List.Count()), Engine->LocaleList().size());
    for (int I = 0; I < List.Count(); ++I) {
        EXPECT_EQ(List[I], Engine->LocaleList()[static_cast<size_t>(I)]->Name());
        EXPECT_EQ(ObjectToInt(List.Objects(I)), Engine->LocaleList()[static_cast<size_t>(I)]->ID());
    }
}

// ---------------------------------------------------------------------------
// Format settings

TEST_F(LocaleListTest, DefaultSettingsOfAnsiStandard) {
    TLocaleSettings S;
    Engine->GetDefaultLocaleSettings(0, S);
    EXPECT_EQ(S.CurrencyString, "");
    EXPECT_EQ(S.CurrencyFormat, 0);
    EXPECT_EQ(S.ThousandSeparator, ',');
    EXPECT_EQ(S.DecimalSeparator, '.');
    EXPECT_EQ(S.CurrencyDecimals, 2);
    EXPECT_EQ(S.DateSeparator, '-');
    EXPECT_EQ(S.ShortDateFormat, "yyyy-mm-dd");
    EXPECT_EQ(S.LongDateFormat, "dddd, mmmm dd, yyyy");
    EXPECT_EQ(S.ShortTimeFormat, "hh:mm");
    EXPECT_EQ(S.LongTimeFormat, "hh:mm:ss");
    EXPECT_EQ(S.ShortMonthNames[0], "Jan");
    EXPECT_EQ(S.LongMonthNames[11], "December");
    EXPECT_EQ(S.ShortDayNames[0], "Sun");
    EXPECT_EQ(S.LongDayNames[6], "Saturday");
}

TEST_F(LocaleListTest, DefaultSettingsFromLocaleData) {
    TLocaleSettings De;
    Engine->GetDefaultLocaleSettings(0x0407, De);
    EXPECT_EQ(De.DecimalSeparator, ',');
    EXPECT_EQ(De.ThousandSeparator, '.');
    EXPECT_EQ(De.CurrencyString, "\x80");  // the euro sign in Windows-1252
    EXPECT_EQ(De.CurrencyFormat, 3);       // 1 $
    EXPECT_EQ(De.NegCurrFormat, 8);        // -1 $
    EXPECT_EQ(De.DateSeparator, '.');
    EXPECT_EQ(De.ShortDateFormat, "dd.MM.yyyy");
    EXPECT_EQ(De.ShortTimeFormat, "hh:mm");
    EXPECT_EQ(De.LongTimeFormat, "hh:mm:ss");
    EXPECT_EQ(De.LongMonthNames[2], "M\xE4rz");
    EXPECT_EQ(De.LongDayNames[0], "Sonntag");

    TLocaleSettings Us;
    Engine->GetDefaultLocaleSettings(0x0409, Us);
    EXPECT_EQ(Us.CurrencyString, "$");
    EXPECT_EQ(Us.CurrencyFormat, 0);
    EXPECT_EQ(Us.ShortDateFormat, "M/d/yyyy");
    EXPECT_EQ(Us.DateSeparator, '/');
    EXPECT_EQ(Us.ShortTimeFormat, "h:mm AMPM");
    EXPECT_EQ(Us.LongDateFormat, "dddd, MMMM d, yyyy");
    EXPECT_EQ(Us.TimeAMString, "AM");
    EXPECT_EQ(Us.LongMonthNames[0], "January");

    TLocaleSettings Fi;
    Engine->GetDefaultLocaleSettings(0x040B, Fi);
    EXPECT_EQ(Fi.TimeSeparator, '.');
    EXPECT_EQ(Fi.ShortTimeFormat, "h:mm");
}

TEST_F(LocaleListTest, DefaultSettingsOfEveryLocaleAreComplete) {
    for (const TLocaleTableEntry& Entry : LocaleTable()) {
        SCOPED_TRACE(Entry.Name);
        TLocaleSettings S;
        Engine->GetDefaultLocaleSettings(Entry.ID, S);
        EXPECT_NE(S.DecimalSeparator, '\0');
        EXPECT_NE(S.ThousandSeparator, '\0');
        EXPECT_NE(S.DateSeparator, '\0');
        EXPECT_NE(S.TimeSeparator, '\0');
        EXPECT_NE(S.ShortDateFormat.find('y'), std::string::npos);
        EXPECT_NE(S.ShortDateFormat.find_first_of("Mm"), std::string::npos);
        EXPECT_NE(S.LongTimeFormat.find(":mm:ss"), std::string::npos);
        EXPECT_GE(S.CurrencyFormat, 0);
        EXPECT_LE(S.CurrencyFormat, 3);
        EXPECT_GE(S.NegCurrFormat, 0);
        EXPECT_LE(S.NegCurrFormat, 15);
        for (const std::string& Name : S.LongMonthNames) EXPECT_FALSE(Name.empty());
        for (const std::string& Name : S.ShortDayNames) EXPECT_FALSE(Name.empty());
    }
}

// Without locale data the defaults apply, never data of the process locale.
TEST_F(LocaleListTest, DefaultSettingsWithoutLocaleData) {
    for (int32_t Id : {0x7777, 0x103B /* Sami, Lule */}) {
        TLocaleSettings S;
        Engine->GetDefaultLocaleSettings(Id, S);
        EXPECT_EQ(S.CurrencyString, "$") << Id;
        EXPECT_EQ(S.ShortDateFormat, "M/d/yyyy") << Id;
        EXPECT_EQ(S.LongDateFormat, "dddd, MMMM dd, yyyy") << Id;
        EXPECT_EQ(S.DateSeparator, '/') << Id;
        EXPECT_EQ(S.LongMonthNames[0], "January") << Id;
    }
}

// Replacing the settings for a while changes only the calling thread; the
// restore leaves no override behind.
TEST_F(LocaleListTest, SwappedSettingsStayOnTheirThread) {
    SetProcessFormatSettings(AnsiFormatSettings());
    TLocaleSettings German;
    Engine->GetDefaultLocaleSettings(0x0407, German);

    std::atomic<int> Phase{0};
    char SeenByOther = 0;
    std::thread Other([&] {
        while (Phase.load() != 1) std::this_thread::yield();
        SeenByOther = CurrentFormatSettings()->DecimalSeparator;
        Phase.store(2);
    });

    Engine->LockLocaleSettings();
    TLocaleSettings Saved;
    Engine->GetLocaleSettings(Saved);
    Engine->SetLocaleSettings(German);
    EXPECT_EQ(CurrentFormatSettings()->DecimalSeparator, ',');
    EXPECT_EQ(CurrentFormatSettings()->ShortDateFormat, "dd.MM.yyyy");
    TLocaleSettings Now;
    Engine->GetLocaleSettings(Now);
    EXPECT_EQ(Now, German);
    Phase.store(1);
    while (Phase.load() != 2) std::this_thread::yield();
    Engine->SetLocaleSettings(Saved);
    Engine->UnlockLocaleSettings();
    Other.join();

    EXPECT_EQ(SeenByOther, '.');
    EXPECT_EQ(CurrentFormatSettings()->DecimalSeparator, '.');
    EXPECT_FALSE(HasThreadFormatSettings());
    EXPECT_EQ(GetProcessFormatSettings().DecimalSeparator, '.');
}

// ---------------------------------------------------------------------------
// TLocaleStringList

using testkit::Items;

TEST(LocaleStringList, SortsAndFindsByLocaleIgnoringCase) {
    TLocaleStringList List;
    EXPECT_TRUE(List.Sorted());
    EXPECT_EQ(List.Duplicates(), dupIgnore);
    EXPECT_EQ(List.LocaleID(), 0);
    List.SetLocaleID(0x041D);
    for (const char* S : {"\xF6l", "zebra", "Apa", "\xE5sna"}) List.Add(S);
    EXPECT_EQ(Items(List), (std::vector<std::string>{"Apa", "zebra", "\xE5sna", "\xF6l"}));
    int Index = -1;
    EXPECT_TRUE(List.Find("ZEBRA", Index));
    EXPECT_EQ(Index, 1);
    EXPECT_FALSE(List.Find("b", Index));
    EXPECT_EQ(Index, 1);
    List.Add("APA");  // a duplicate without regard to case
    EXPECT_EQ(List.Count(), 4);

    // A new locale does not re-sort; Sort does.
    List.SetLocaleID(0x0409);
    EXPECT_EQ(List[2], "\xE5sna");
    List.Sort();
    EXPECT_EQ(Items(List), (std::vector<std::string>{"Apa", "\xE5sna", "\xF6l", "zebra"}));
}

TEST(LocaleStringList, FindGivesFirstOfEqualRunWhenDuplicatesAccepted) {
    TLocaleStringList List;
    List.SetDuplicates(dupAccept);
    for (const char* S : {"b", "B", "a", "b", "c"}) List.Add(S);
    int Index = -1;
    EXPECT_TRUE(List.Find("b", Index));
    EXPECT_EQ(Index, 1);
}

TEST(LocaleStringList, FindUsingPartials) {
    TLocaleStringList List;
    for (const char* S : {"ab*", "xyz", "m"}) List.Add(S);
    int Index = -1;
    for (const char* S : {"ab", "ABC", "abd", "AB-anything", "xyz", "XYZ", "m"})
        EXPECT_TRUE(List.FindUsingPartials(S, Index)) << S;
    for (const char* S : {"a", "xy", "xyzz", "mm", "b"}) EXPECT_FALSE(List.FindUsingPartials(S, Index)) << S;
    EXPECT_FALSE(List.Find("abc", Index));  // plain Find takes the * literally

    TLocaleStringList All;
    All.Add("*");
    EXPECT_TRUE(All.FindUsingPartials("anything", Index));
}

TEST(LocaleStringList, FindPartialStartsAtIndex) {
    TLocaleStringList List;
    for (const char* S : {"alpha", "beta", "betamax", "gamma"}) List.Add(S);
    int Index = 0;
    EXPECT_TRUE(List.FindPartial("BET", Index, 3));
    EXPECT_EQ(Index, 1);
    Index = 2;
    EXPECT_TRUE(List.FindPartial("bet", Index, 3));
    EXPECT_EQ(Index, 2);
    Index = 3;
    EXPECT_FALSE(List.FindPartial("bet", Index, 3));
    EXPECT_EQ(Index, 3);
    Index = 0;
    EXPECT_FALSE(List.FindPartial("delta", Index, 3));
    EXPECT_EQ(Index, 3);
}

}  // namespace
}  // namespace veskar
