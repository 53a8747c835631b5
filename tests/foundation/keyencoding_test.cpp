#include "foundation/keyencoding.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace veskar {
namespace {

using Bytes = std::vector<uint8_t>;

template <class T, class Encoder>
std::vector<Bytes> EncodeAll(const std::vector<T>& values, size_t size, Encoder encode) {
    std::vector<Bytes> keys;
    for (T v : values) {
        Bytes key(size + 2, 0xAA);  // guard bytes on both sides
        encode(v, key.data() + 1);
        EXPECT_EQ(key.front(), 0xAA);
        EXPECT_EQ(key.back(), 0xAA);
        keys.emplace_back(key.begin() + 1, key.end() - 1);
    }
    return keys;
}

// Values are given in ascending order; every pair of keys must compare as
// the values do (memcmp: unsigned bytes, first byte most significant).
void ExpectOrderPreserved(const std::vector<Bytes>& keys) {
    for (size_t i = 0; i < keys.size(); ++i)
        for (size_t j = 0; j < keys.size(); ++j) {
            const int c = std::memcmp(keys[i].data(), keys[j].data(), keys[i].size());
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ((c > 0) - (c < 0), expected) << "values #" << i << " and #" << j;
        }
}

TEST(KeyEncodingTest, SmallIntOrderAndGoldenBytes) {
    const std::vector<int16_t> values = {INT16_MIN, -32767, -256, -1, 0, 1, 255, 256, 32766, INT16_MAX};
    const auto keys = EncodeAll(values, 2, EncodeSmallIntKey);
    ExpectOrderPreserved(keys);
    EXPECT_EQ(keys.front(), (Bytes{0x00, 0x00}));
    EXPECT_EQ(keys.back(), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(keys[3], (Bytes{0x7F, 0xFF}));  // -1
    EXPECT_EQ(keys[4], (Bytes{0x80, 0x00}));  // 0
}

TEST(KeyEncodingTest, WordOrderIsPlainBigEndian) {
    const std::vector<uint16_t> values = {0, 1, 255, 256, 0x7FFF, 0x8000, 65534, 65535};
    const auto keys = EncodeAll(values, 2, EncodeWordKey);
    ExpectOrderPreserved(keys);
    EXPECT_EQ(keys[3], (Bytes{0x01, 0x00}));
    EXPECT_EQ(keys.back(), (Bytes{0xFF, 0xFF}));
}

TEST(KeyEncodingTest, IntegerOrderAndGoldenBytes) {
    const std::vector<int32_t> values = {INT32_MIN, INT32_MIN + 1, -65536, -256, -1, 0, 1, 255, 65536, INT32_MAX - 1, INT32_MAX};
    const auto keys = EncodeAll(values, 4, EncodeIntegerKey);
    ExpectOrderPreserved(keys);
    EXPECT_EQ(keys[4], (Bytes{0x7F, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(keys[5], (Bytes{0x80, 0x00, 0x00, 0x00}));
    EXPECT_EQ(keys[6], (Bytes{0x80, 0x00, 0x00, 0x01}));
    EXPECT_EQ(keys.front(), (Bytes{0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(keys.back(), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(KeyEncodingTest, Int64AndCurrencyOrder) {
    const std::vector<int64_t> values = {INT64_MIN, INT64_MIN + 1, -(int64_t(1) << 40), -1, 0, 1, int64_t(1) << 40, INT64_MAX - 1, INT64_MAX};
    const auto keys = EncodeAll(values, 8, EncodeInt64Key);
    ExpectOrderPreserved(keys);
    EXPECT_EQ(keys[3], (Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(keys[4], (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(keys.front(), (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
    const auto currencyKeys = EncodeAll(values, 8, EncodeCurrencyKey);
    EXPECT_EQ(currencyKeys, keys);
}

TEST(KeyEncodingTest, FloatOrderIncludingInfinitiesZerosAndDenormals) {
    const double inf = std::numeric_limits<double>::infinity();
    const double denormal = std::numeric_limits<double>::denorm_min();
    const std::vector<double> values = {-inf, -std::numeric_limits<double>::max(), -1e100, -1.0,
                                        -std::numeric_limits<double>::min(), -denormal * 3, -denormal,
                                        0.0, denormal, denormal * 3, std::numeric_limits<double>::min(),
                                        1e-300, 0.5, 1.0, 1.0000000000000002, 2.0, 1e300,
                                        std::numeric_limits<double>::max(), inf};
    const auto keys = EncodeAll(values, 8, EncodeFloatKey);
    ExpectOrderPreserved(keys);
}

TEST(KeyEncodingTest, FloatGoldenBytes) {
    uint8_t key[8];
    EncodeFloatKey(0.0, key);
    EXPECT_EQ(Bytes(key, key + 8), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
    EncodeFloatKey(-0.0, key);  // negative zero sorts as zero
    EXPECT_EQ(Bytes(key, key + 8), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
    EncodeFloatKey(1.0, key);
    EXPECT_EQ(Bytes(key, key + 8), (Bytes{0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
    EncodeFloatKey(-1.0, key);
    EXPECT_EQ(Bytes(key, key + 8), (Bytes{0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // NaN takes the inverted branch.
    EncodeFloatKey(std::bit_cast<double>(uint64_t{0x7FF8000000000000}), key);
    EXPECT_EQ(Bytes(key, key + 8), (Bytes{0x80, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(KeyEncodingTest, EqualPrefixCountIsCapped) {
    std::vector<uint8_t> a(300, 7), b(300, 7);
    EXPECT_EQ(CountEqualPrefixBytes(a.data(), b.data(), 300), 254);
    EXPECT_EQ(CountEqualPrefixBytes(a.data(), b.data(), 10), 10);
    EXPECT_EQ(CountEqualPrefixBytes(a.data(), b.data(), 0), 0);
    b[5] = 8;
    EXPECT_EQ(CountEqualPrefixBytes(a.data(), b.data(), 300), 5);
    b[0] = 0;
    EXPECT_EQ(CountEqualPrefixBytes(a.data(), b.data(), 300), 0);
}

TEST(KeyEncodingTest, TrailingZeroCountIsCappedAndStopsAtNonZero) {
    std::vector<uint8_t> key(300, 0);
    key[0] = 1;
    EXPECT_EQ(CountTrailingZeroBytes(&key.back(), 299), 254);
    EXPECT_EQ(CountTrailingZeroBytes(&key.back(), 12), 12);
    key[296] = 9;  // three zero bytes behind it
    EXPECT_EQ(CountTrailingZeroBytes(&key.back(), 299), 3);
    key.back() = 1;
    EXPECT_EQ(CountTrailingZeroBytes(&key.back(), 299), 0);
}

TEST(KeyEncodingTest, ZeroBytesFillsExactlyCount) {
    uint8_t buffer[6] = {1, 2, 3, 4, 5, 6};
    ZeroBytes(buffer + 1, 4);
    EXPECT_EQ(Bytes(buffer, buffer + 6), (Bytes{1, 0, 0, 0, 0, 6}));
    ZeroBytes(buffer, 0);
    EXPECT_EQ(buffer[0], 1);
}

TEST(KeyEncodingTest, BitTestsUseBitModulo32) {
    uint32_t value = 0;
    SetBit32(value, 0, true);
    SetBit32(value, 31, true);
    SetBit32(value, 37, true);  // bit 5
    EXPECT_EQ(value, 0x80000021u);
    EXPECT_TRUE(TestBit32(value, 5));
    EXPECT_TRUE(TestBit32(value, 63));
    EXPECT_FALSE(TestBit32(value, 1));
    SetBit32(value, 32, false);  // bit 0
    EXPECT_EQ(value, 0x80000020u);
}

TEST(KeyEncodingTest, CharSetRoundTripAndLayout) {
    TCharSet set;
    for (auto& b : set.Bits) b = 0xFF;
    TextToCharSet(std::string("ba\x01\xFF" "a", 5), set);
    EXPECT_EQ(set.Bits[0], 0x02);  // code 1: byte 0, bit 1
    EXPECT_EQ(set.Bits['a' / 8], 1u << ('a' % 8) | 1u << ('b' % 8));
    EXPECT_EQ(set.Bits[31], 0x80);  // code 255
    EXPECT_EQ(CharSetToText(set), std::string("\x01" "ab\xFF", 4));
    // Code 0 is never listed.
    TextToCharSet(std::string("\0z", 2), set);
    EXPECT_EQ(set.Bits[0], 0x01);
    EXPECT_EQ(CharSetToText(set), "z");
}

}  // namespace
}  // namespace veskar
