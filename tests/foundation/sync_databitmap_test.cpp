#include "foundation/databitmap.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace veskar {
namespace {

// Brute-force model: Bits[n - 1] is bit n.
struct Model {
    std::vector<bool> Bits;

    int32_t Count() const { return static_cast<int32_t>(Bits.size()); }

    // The NumBits-th bit with the wanted state after Value, or 0.
    int32_t Next(int32_t Value, int32_t NumBits, bool Want) const {
        if (NumBits < 1)
            return 0;
        for (int32_t n = std::max(Value + 1, 1); n <= Count(); ++n)
            if (Bits[static_cast<size_t>(n - 1)] == Want && --NumBits == 0)
                return n;
        return 0;
    }
    int32_t Prior(int32_t Value, int32_t NumBits) const {
        if (NumBits < 1)
            return 0;
        for (int32_t n = std::min(Value - 1, Count()); n >= 1; --n)
            if (Bits[static_cast<size_t>(n - 1)] && --NumBits == 0)
                return n;
        return 0;
    }
};

void ExpectSame(const TDataBitmap& bitmap, const Model& model, const std::string& where) {
    ASSERT_EQ(bitmap.BitCount(), model.Count()) << where;
    int32_t total = 0;
    int32_t firstDifference = 0;
    for (int32_t n = 1; n <= model.Count(); ++n) {
        const bool expected = model.Bits[static_cast<size_t>(n - 1)];
        if (bitmap.BitSet(n) != expected && firstDifference == 0)
            firstDifference = n;
        total += expected ? 1 : 0;
    }
    ASSERT_EQ(firstDifference, 0) << where << ": first differing bit";
    ASSERT_EQ(bitmap.TotalBitsSet(), total) << where;
}

void Resize(TDataBitmap& bitmap, Model& model, int32_t count) {
    bitmap.SetBitCount(count);
    model.Bits.resize(static_cast<size_t>(count), false);
}

class DataBitmapModelTest : public ::testing::TestWithParam<int32_t> {};

// Random operations on two bitmaps of about the parameter's size, compared
// with the model after every step; sizes sit around word boundaries.
TEST_P(DataBitmapModelTest, MatchesBruteForceModel) {
    const int32_t base = GetParam();
    std::mt19937 random(static_cast<uint32_t>(base) * 7919u + 17u);
    auto pick = [&](int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(random);
    };

    TDataBitmap a, b;
    Model ma, mb;
    Resize(a, ma, base);
    Resize(b, mb, base);

    for (int step = 0; step < 1500; ++step) {
        const std::string where = "size " + std::to_string(base) + " step " + std::to_string(step);
        const int32_t count = ma.Count();
        const int op = pick(0, 15);
        switch (op) {
            case 0:
            case 1:
            case 2:
                if (count > 0) {
                    const int32_t n = pick(1, count);
                    a.SetBit(n);
                    ma.Bits[static_cast<size_t>(n - 1)] = true;
                }
                if (mb.Count() > 0) {
                    const int32_t n = pick(1, mb.Count());
                    b.SetBit(n);
                    mb.Bits[static_cast<size_t>(n - 1)] = true;
                }
                break;
            case 3:
                if (count > 0) {
                    const int32_t n = pick(1, count);
                    a.ClearBit(n);
                    ma.Bits[static_cast<size_t>(n - 1)] = false;
                }
                break;
            case 4: {  // shrink or grow by a little, both bitmaps alike
                const int32_t newCount = std::max(0, std::min(base + 40, count + pick(-40, 40)));
                Resize(a, ma, newCount);
                Resize(b, mb, newCount);
                break;
            }
            case 5: {
                const int32_t value = pick(-2, count + 2);
                const int32_t numBits = pick(0, 5);
                int32_t found = value;
                const int32_t expected = ma.Next(value, numBits, true);
                ASSERT_EQ(a.NextBitsSet(found, numBits), expected != 0) << where;
                ASSERT_EQ(found, expected != 0 ? expected : value) << where;
                found = value;
                ASSERT_EQ(a.NextBitSet(found), ma.Next(value, 1, true) != 0) << where;
                break;
            }
            case 6: {
                const int32_t value = pick(-2, count + 2);
                const int32_t numBits = pick(0, 5);
                int32_t found = value;
                const int32_t expected = ma.Next(value, numBits, false);
                ASSERT_EQ(a.NextBitsClear(found, numBits), expected != 0) << where;
                ASSERT_EQ(found, expected != 0 ? expected : value) << where;
                break;
            }
            case 7: {
                const int32_t value = pick(-2, count + 3);
                const int32_t numBits = pick(0, 5);
                int32_t found = value;
                const int32_t expected = ma.Prior(value, numBits);
                ASSERT_EQ(a.PriorBitsSet(found, numBits), expected != 0) << where;
                ASSERT_EQ(found, expected != 0 ? expected : value) << where;
                found = value;
                ASSERT_EQ(a.PriorBitSet(found), ma.Prior(value, 1) != 0) << where;
                break;
            }
            case 8:
                a.AndBits(b);
                for (size_t i = 0; i < ma.Bits.size(); ++i)
                    ma.Bits[i] = ma.Bits[i] && mb.Bits[i];
                break;
            case 9:
                a.OrBits(b);
                for (size_t i = 0; i < ma.Bits.size(); ++i)
                    ma.Bits[i] = ma.Bits[i] || mb.Bits[i];
                break;
            case 10:
                a.XorBits(b);
                for (size_t i = 0; i < ma.Bits.size(); ++i)
                    ma.Bits[i] = ma.Bits[i] != mb.Bits[i];
                break;
            case 11:
                a.NotBits();
                ma.Bits.flip();
                break;
            case 12:
                if (pick(0, 3) == 0) {
                    a.ClearBits();
                    ma.Bits.assign(ma.Bits.size(), false);
                } else {
                    b.NotBits();
                    mb.Bits.flip();
                }
                break;
            case 13:
                if (pick(0, 3) == 0) {
                    a.SetBits();
                    ma.Bits.assign(ma.Bits.size(), true);
                }
                break;
            case 14:
                if (pick(0, 2) == 0) {
                    b.Assign(a);
                    mb = ma;
                } else {
                    a.Assign(b);
                    ma = mb;
                }
                break;
            default:
                break;
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSame(a, ma, where + " (a)"));
        ASSERT_NO_FATAL_FAILURE(ExpectSame(b, mb, where + " (b)"));
    }
}

INSTANTIATE_TEST_SUITE_P(WordBoundaries, DataBitmapModelTest,
                         ::testing::Values(1, 31, 32, 33, 63, 64, 65, 1000));

TEST(DataBitmapTest, StartsEmpty) {
    TDataBitmap bitmap;
    EXPECT_EQ(bitmap.BitCount(), 0);
    EXPECT_EQ(bitmap.TotalBitsSet(), 0);
    int32_t value = 0;
    EXPECT_FALSE(bitmap.NextBitSet(value));
    EXPECT_FALSE(bitmap.NextBitClear(value));
    EXPECT_FALSE(bitmap.PriorBitSet(value));
    bitmap.SetBits();
    bitmap.NotBits();
    EXPECT_EQ(bitmap.TotalBitsSet(), 0);
}

TEST(DataBitmapTest, FullBitmapHasNoClearBitAndInvertsToEmpty) {
    TDataBitmap bitmap;
    bitmap.SetBitCount(40);
    bitmap.SetBits();
    int32_t value = 0;
    EXPECT_FALSE(bitmap.NextBitClear(value));
    EXPECT_EQ(value, 0);
    EXPECT_EQ(bitmap.TotalBitsSet(), 40);
    bitmap.NotBits();
    EXPECT_EQ(bitmap.TotalBitsSet(), 0);
}

TEST(DataBitmapTest, ShrinkClearsBitsThatGrowingBackDoesNotRevive) {
    TDataBitmap bitmap;
    bitmap.SetBitCount(100);
    bitmap.SetBits();
    bitmap.SetBitCount(50);
    EXPECT_EQ(bitmap.TotalBitsSet(), 50);
    bitmap.SetBitCount(100);
    EXPECT_EQ(bitmap.TotalBitsSet(), 50);
    for (int32_t n = 51; n <= 100; ++n)
        EXPECT_FALSE(bitmap.BitSet(n)) << n;
    int32_t value = 50;
    EXPECT_TRUE(bitmap.NextBitClear(value));
    EXPECT_EQ(value, 51);
}

TEST(DataBitmapTest, SearchesStopAtTheEnds) {
    TDataBitmap bitmap;
    bitmap.SetBitCount(70);
    bitmap.SetBits();
    int32_t value = 1;
    EXPECT_FALSE(bitmap.PriorBitsSet(value, 1));
    EXPECT_EQ(value, 1);
    value = 70;
    EXPECT_FALSE(bitmap.NextBitsSet(value, 1));
    EXPECT_EQ(value, 70);
    value = 0;
    EXPECT_TRUE(bitmap.NextBitsSet(value, 70));
    EXPECT_EQ(value, 70);
    value = 0;
    EXPECT_FALSE(bitmap.NextBitsSet(value, 71));
    value = 71;
    EXPECT_TRUE(bitmap.PriorBitsSet(value, 70));
    EXPECT_EQ(value, 1);
}

// Bits that straddle a word boundary, searched across words of every kind.
TEST(DataBitmapTest, SearchesAcrossWordBoundaries) {
    TDataBitmap bitmap;
    bitmap.SetBitCount(200);
    for (int32_t n : {32, 33, 64, 65, 129, 200})
        bitmap.SetBit(n);
    int32_t value = 0;
    std::vector<int32_t> forward;
    while (bitmap.NextBitSet(value))
        forward.push_back(value);
    EXPECT_EQ(forward, (std::vector<int32_t>{32, 33, 64, 65, 129, 200}));
    value = 201;
    std::vector<int32_t> backward;
    while (bitmap.PriorBitSet(value))
        backward.push_back(value);
    EXPECT_EQ(backward, (std::vector<int32_t>{200, 129, 65, 64, 33, 32}));
    value = 33;
    EXPECT_TRUE(bitmap.NextBitsSet(value, 3));
    EXPECT_EQ(value, 129);
    value = 64;
    EXPECT_TRUE(bitmap.NextBitsClear(value, 64));  // 66..128 then 130
    EXPECT_EQ(value, 130);
}

}  // namespace
}  // namespace veskar
