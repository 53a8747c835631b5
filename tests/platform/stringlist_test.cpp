#include "platform/stringlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exception.h"
#include "tests/testing/stringlists.h"

namespace veskar {
namespace {

using testkit::Items;

TEST(StringListTest, UnsortedKeepsOrderAndDuplicates) {
    TStringList List;
    EXPECT_EQ(List.Add("b"), 0);
    EXPECT_EQ(List.Add("a"), 1);
    EXPECT_EQ(List.Add("B"), 2);
    List.Insert(0, "c");
    EXPECT_EQ(Items(List), (std::vector<std::string>{"c", "b", "a", "B"}));
    EXPECT_EQ(List.IndexOf("b"), 1);  // first match, without regard to case
    EXPECT_EQ(List.IndexOf("A"), 2);
    EXPECT_EQ(List.IndexOf("x"), -1);
    List.SetString(0, "d");
    List.Delete(1);
    EXPECT_EQ(Items(List), (std::vector<std::string>{"d", "a", "B"}));
}

TEST(StringListTest, SortedDuplicateModes) {
    struct TCase {
        TDuplicates Mode;
        bool Throws;
        std::vector<std::string> Expected;
    };
    const TCase Cases[] = {
        {dupIgnore, false, {"alpha", "beta", "gamma"}},
        {dupAccept, false, {"alpha", "BETA", "beta", "gamma"}},
        {dupError, true, {"alpha", "beta", "gamma"}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(static_cast<int>(C.Mode));
        TStringList List;
        List.SetSorted(true);
        List.SetDuplicates(C.Mode);
        List.Add("gamma");
        List.Add("beta");
        List.Add("alpha");
        if (C.Throws) {
            EXPECT_THROW(List.Add("BETA"), EStringListError);
        } else {
            const int Index = List.Add("BETA");
            EXPECT_EQ(Index, 1);
        }
        EXPECT_EQ(Items(List), C.Expected);
    }
}

TEST(StringListTest, FindGivesPositionOrInsertionPoint) {
    TStringList List;
    List.SetSorted(true);
    List.SetDuplicates(dupAccept);
    for (const char* S : {"b", "d", "d", "D", "d", "f"}) List.Add(S);
    int Index = -1;
    EXPECT_TRUE(List.Find("d", Index));
    EXPECT_EQ(Index, 1);  // first of the equal run
    EXPECT_FALSE(List.Find("c", Index));
    EXPECT_EQ(Index, 1);
    EXPECT_FALSE(List.Find("a", Index));
    EXPECT_EQ(Index, 0);
    EXPECT_FALSE(List.Find("z", Index));
    EXPECT_EQ(Index, 6);
    EXPECT_EQ(List.IndexOf("F"), 5);
}

TEST(StringListTest, IgnoresCaseInWindows1252ByDefault) {
    TStringList List;
    List.SetSorted(true);
    List.Add("\xC9t\xE9");  // Ete with accents, mixed case
    List.Add("zebra");
    List.Add("Apple");
    EXPECT_EQ(List.IndexOf("\xE9T\xC9"), 2);  // accented letters sort after z
    EXPECT_EQ(List.IndexOf("APPLE"), 0);

    List.SetCaseSensitive(true);  // re-sorted by bytes
    EXPECT_EQ(Items(List), (std::vector<std::string>{"Apple", "zebra", "\xC9t\xE9"}));
    EXPECT_EQ(List.IndexOf("APPLE"), -1);
}

TEST(StringListTest, SortedListRefusesPositionalChanges) {
    TStringList List;
    List.Add("b");
    List.Add("a");
    List.SetSorted(true);
    EXPECT_EQ(Items(List), (std::vector<std::string>{"a", "b"}));
    EXPECT_THROW(List.Insert(0, "x"), EStringListError);
    EXPECT_THROW(List.SetString(0, "x"), EStringListError);
    EXPECT_THROW(List.Strings(2), EStringListError);
    EXPECT_THROW(List.Delete(-1), EStringListError);
    EXPECT_THROW(List.Objects(5), EStringListError);
}

TEST(StringListTest, ObjectsTravelWithTheirStrings) {
    TStringList List;
    List.AddObject("two", IntToObject(2));
    List.AddObject("one", IntToObject(1));
    List.AddObject("three", IntToObject(3));
    List.SetSorted(true);
    EXPECT_EQ(Items(List), (std::vector<std::string>{"one", "three", "two"}));
    EXPECT_EQ(ObjectToInt(List.Objects(0)), 1);
    EXPECT_EQ(ObjectToInt(List.Objects(1)), 3);
    EXPECT_EQ(ObjectToInt(List.Objects(2)), 2);
    EXPECT_EQ(List.IndexOfObject(IntToObject(3)), 1);

    TStringList Copy;
    Copy.Assign(List);
    EXPECT_EQ(Items(Copy), Items(List));
    EXPECT_EQ(ObjectToInt(Copy.Objects(2)), 2);
}

struct TCounted {
    explicit TCounted(int& Counter) : FCounter(Counter) {}
    ~TCounted() { ++FCounter; }
    int& FCounter;
};

TEST(StringListTest, OwnedObjectsAreFreed) {
    int Freed = 0;
    {
        TStringList List;
        List.OwnObjects<TCounted>();
        List.SetSorted(true);
        List.AddObject("a", new TCounted(Freed));
        List.AddObject("b", new TCounted(Freed));
        List.AddObject("c", new TCounted(Freed));
        List.AddObject("d", new TCounted(Freed));
        TCounted Kept(Freed);
        EXPECT_EQ(List.AddObject("A", &Kept), 0);  // ignored duplicate: not taken
        List.Delete(0);
        EXPECT_EQ(Freed, 1);
        List.SetObject(0, new TCounted(Freed));
        EXPECT_EQ(Freed, 2);
        List.Clear();
        EXPECT_EQ(Freed, 5);
        List.AddObject("e", new TCounted(Freed));
        EXPECT_EQ(&List.ObjectAs<TCounted>(0)->FCounter, &Freed);
    }
    EXPECT_EQ(Freed, 7);  // "e" at the list's end, Kept at its scope's end
}

// A list whose order is reversed: Add, Find, Sort and IndexOf all follow it.
class TReversedList : public TStringList {
protected:
    int CompareStrings(std::string_view S1, std::string_view S2) const override {
        return -TStringList::CompareStrings(S1, S2);
    }
};

TEST(StringListTest, DerivedComparisonDecidesTheOrder) {
    TReversedList List;
    List.Add("b");
    List.Add("c");
    List.Add("a");
    List.SetSorted(true);
    EXPECT_EQ(Items(List), (std::vector<std::string>{"c", "b", "a"}));
    List.Add("d");
    List.Add("B");  // duplicate ignored
    EXPECT_EQ(Items(List), (std::vector<std::string>{"d", "c", "b", "a"}));
    EXPECT_EQ(List.IndexOf("A"), 3);
}

TEST(StringListTest, CapacityAndAddStrings) {
    TStringList List;
    List.SetCapacity(22);
    EXPECT_GE(List.Capacity(), 22);
    EXPECT_EQ(List.Count(), 0);
    TStringList Other;
    Other.Add("x");
    Other.Add("y");
    List.Add("w");
    List.AddStrings(Other);
    EXPECT_EQ(Items(List), (std::vector<std::string>{"w", "x", "y"}));
}

}  // namespace
}  // namespace veskar
