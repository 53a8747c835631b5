#include "platform/filelocklist.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace veskar {
namespace {

TEST(FileLockListTest, OverlapsAreRefused) {
    TFileLockList List;
    EXPECT_TRUE(List.Lock(10, 5));    // bytes 10..14
    EXPECT_FALSE(List.Lock(14, 1));
    EXPECT_FALSE(List.Lock(10, 1));   // same start
    EXPECT_FALSE(List.Lock(5, 6));    // reaches byte 10
    EXPECT_FALSE(List.Lock(0, 100));  // covers it
    EXPECT_TRUE(List.Lock(15, 1));
    EXPECT_TRUE(List.Lock(5, 5));     // bytes 5..9
    ASSERT_EQ(List.Count(), 3);
    EXPECT_EQ(List.Range(0).Start, 5);
    EXPECT_EQ(List.Range(1).Start, 10);
    EXPECT_EQ(List.Range(2).Last, 15);
}

TEST(FileLockListTest, UnlockMatchesExactlyOrByStart) {
    TFileLockList List;
    ASSERT_TRUE(List.Lock(10, 5, 1));
    EXPECT_FALSE(List.Unlock(10, 4, 1));
    EXPECT_FALSE(List.Unlock(10, 5, 2));  // another owner
    EXPECT_TRUE(List.Holds(10, 5, 1));
    EXPECT_TRUE(List.Unlock(10, 5, 1));
    EXPECT_FALSE(List.Unlock(10, 5, 1));

    // The memory-file rule: an unlock names the start only.
    ASSERT_TRUE(List.Lock(10, 5));
    EXPECT_FALSE(List.UnlockAt(11));
    EXPECT_TRUE(List.UnlockAt(10));
    EXPECT_EQ(List.Count(), 0);
}

TEST(FileLockListTest, RemoveOwnerDropsOnlyItsRanges) {
    TFileLockList List;
    ASSERT_TRUE(List.Lock(1, 1, 7));
    ASSERT_TRUE(List.Lock(2, 1, 8));
    ASSERT_TRUE(List.Lock(3, 1, 7));
    EXPECT_EQ(List.RemoveOwner(7), 2);
    ASSERT_EQ(List.Count(), 1);
    EXPECT_TRUE(List.Holds(2, 1, 8));
}

TEST(FileLockListTest, HighestOffsetsAndInvalidRanges) {
    constexpr int64_t Top = INT64_MAX;
    TFileLockList List;
    EXPECT_TRUE(List.Lock(Top, 1));
    EXPECT_TRUE(List.Lock(Top - 0xFFFF, 0xFFFF));
    EXPECT_FALSE(List.Lock(Top - 1, 2));
    EXPECT_FALSE(List.Lock(Top, 2));  // would end beyond INT64_MAX
    EXPECT_FALSE(List.Lock(-1, 1));
    EXPECT_FALSE(List.Lock(0, 0));
    EXPECT_FALSE(List.Overlaps(Top - 0x10000, 1));
    EXPECT_TRUE(List.Overlaps(Top - 0x10000, 2));
    EXPECT_FALSE(List.Lock(0, Top));  // reaches the range held below the top
    EXPECT_TRUE(List.Lock(0, Top - 0xFFFF));
    EXPECT_EQ(List.Count(), 3);
}

}  // namespace
}  // namespace veskar
