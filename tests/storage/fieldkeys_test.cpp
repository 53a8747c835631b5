// Key forms of field values and the validity of default, minimum and maximum
// texts.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/bcd.h"
#include "foundation/keyencoding.h"
#include "storage/fielddefinition.h"
#include "storage/fieldkeys.h"
#include "tests/testing/fielddefinitions.h"

namespace veskar {
namespace {

// Field 1, "F", of the type.
TFieldDefinition MakeField(TFieldDataType type, uint16_t length = 0, TFieldSubType subType = fstNone) {
    return testkit::MakeField(1, "F", type, length, subType);
}

constexpr uint8_t Sentinel = 0xA5;

// The key part (null flag + key form) of one value. The bytes behind the
// part carry a sentinel that must survive.
std::vector<uint8_t> KeyOf(const TFieldDefinition& field, const void* value, int32_t locale = 0,
                           bool caseInsensitive = false) {
    const std::size_t part = FieldKeySize(field) + 1u;
    std::vector<uint8_t> key(part + 8, Sentinel);
    std::memset(key.data(), 0, part);
    key[0] = 1;
    EncodeFieldKey(field, value, key.data(), locale, caseInsensitive);
    for (std::size_t i = part; i < key.size(); ++i) EXPECT_EQ(key[i], Sentinel) << "write past the key part";
    key.resize(part);
    return key;
}

// Encodes each value (given in ascending order) and checks that the key bytes
// ascend strictly as well.
template <class T>
void ExpectKeysAscend(const TFieldDefinition& field, const std::vector<T>& ascending) {
    std::vector<std::vector<uint8_t>> keys;
    for (const T& v : ascending) {
        std::vector<uint8_t> value(field.DataSize, 0);
        std::memcpy(value.data(), &v, sizeof v);
        keys.push_back(KeyOf(field, value.data()));
    }
    for (std::size_t i = 1; i < keys.size(); ++i) {
        EXPECT_LT(std::memcmp(keys[i - 1].data(), keys[i].data(), keys[i].size()), 0)
            << "type " << int(field.DataType) << ": value " << i - 1 << " vs " << i;
    }
}

TEST(EncodeFieldKey, IntegerTypesKeepValueOrder) {
    ExpectKeysAscend(MakeField(fdtSmallInt), std::vector<int16_t>{-32768, -256, -1, 0, 1, 255, 32767});
    ExpectKeysAscend(MakeField(fdtWord), std::vector<uint16_t>{0, 1, 255, 256, 32768, 65535});
    ExpectKeysAscend(MakeField(fdtBoolean), std::vector<uint16_t>{0, 1});
    const std::vector<int32_t> ints = {std::numeric_limits<int32_t>::min(), -65536, -1, 0, 1, 256,
                                       std::numeric_limits<int32_t>::max()};
    ExpectKeysAscend(MakeField(fdtInteger), ints);
    ExpectKeysAscend(MakeField(fdtInteger, 0, fstAutoInc), ints);
    ExpectKeysAscend(MakeField(fdtDate), std::vector<int32_t>{-5, 1, 693594, 693595, 738000});
    ExpectKeysAscend(MakeField(fdtTime), std::vector<int32_t>{0, 1, 999, 1000, 86399999});
    ExpectKeysAscend(MakeField(fdtLargeInt),
                     std::vector<int64_t>{std::numeric_limits<int64_t>::min(), -4294967296LL, -1, 0, 1,
                                          4294967296LL, std::numeric_limits<int64_t>::max()});
}

TEST(EncodeFieldKey, FloatTypesKeepValueOrder) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> values = {-inf, -1e300, -2.5, -1.0, -1e-300, 0.0, 1e-300, 1.0, 2.5, 1e300, inf};
    ExpectKeysAscend(MakeField(fdtFloat), values);
    ExpectKeysAscend(MakeField(fdtFloat, 0, fstMoney), values);
    ExpectKeysAscend(MakeField(fdtTimeStamp), std::vector<double>{-86400000.0, 0.0, 1.0, 5.99e13, 6.4e13});

    const TFieldDefinition f = MakeField(fdtFloat);
    const double zero = 0.0, negZero = -0.0;
    EXPECT_EQ(KeyOf(f, &zero), KeyOf(f, &negZero));
}

TEST(EncodeFieldKey, NumbersUseTheDesignedEncodings) {
    uint8_t expected[8];
    const int32_t i = -1;
    EncodeIntegerKey(i, expected);
    EXPECT_EQ(std::memcmp(KeyOf(MakeField(fdtInteger), &i).data() + 1, expected, 4), 0);
    const double d = 1.0;
    const std::vector<uint8_t> k = KeyOf(MakeField(fdtFloat), &d);
    EXPECT_EQ(k, (std::vector<uint8_t>{1, 0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
    const int16_t s = -32768;
    EXPECT_EQ(KeyOf(MakeField(fdtSmallInt), &s), (std::vector<uint8_t>{1, 0, 0}));
}

TBcd Bcd(TCurrency value, int decimals = 4) {
    TBcd b;
    CurrencyToBcdValue(decimals, b, value);
    return b;
}

TEST(EncodeFieldKey, BcdKeysKeepValueOrderInEightBytes) {
    const TFieldDefinition f = MakeField(fdtBcd);
    EXPECT_EQ(FieldKeySize(f), 8);
    const std::vector<TCurrency> ascending = {std::numeric_limits<int64_t>::min() + 1,
                                              -10000000000000LL, -5000, -1, 0, 1, 5000, 125000,
                                              std::numeric_limits<int64_t>::max()};
    std::vector<std::vector<uint8_t>> keys;
    for (TCurrency c : ascending) {
        const TBcd b = Bcd(c);
        keys.push_back(KeyOf(f, &b));
        EXPECT_EQ(keys.back().size(), 9u);
    }
    for (std::size_t i = 1; i < keys.size(); ++i) {
        EXPECT_LT(std::memcmp(keys[i - 1].data(), keys[i].data(), 9), 0) << i;
    }
    // The same value with other decimal places gives the same key.
    const TBcd twoPlaces = Bcd(125000, 2), fourPlaces = Bcd(125000, 4);
    EXPECT_EQ(KeyOf(f, &twoPlaces), KeyOf(f, &fourPlaces));
    // Precision 0 is the value 0.
    const TBcd empty{};
    const TBcd zero = Bcd(0);
    EXPECT_EQ(KeyOf(f, &empty), KeyOf(f, &zero));
}

// A BCD record of precision 32 with `places` decimals holding the digits given
// (most significant first, right-aligned).
TBcd BcdDigits(const std::string& digits, int places, bool negative = false) {
    TBcd b;
    b.Precision = 32;
    b.SignSpecialPlaces = static_cast<uint8_t>(places | (negative ? 0x80 : 0));
    const std::size_t first = 32 - digits.size();
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const std::size_t nibble = first + i;
        const auto digit = static_cast<uint8_t>(digits[i] - '0');
        b.Fraction[nibble / 2] |= static_cast<uint8_t>(nibble % 2 == 0 ? digit << 4 : digit);
    }
    return b;
}

TEST(EncodeFieldKey, BcdRoundsToNearestTiesToEven) {
    struct Case {
        std::string digits;
        int places;
        bool negative;
        TCurrency currency;
    };
    const Case cases[] = {
        {"5", 5, false, 0},         // 0.00005 -> 0 (tie, even)
        {"15", 5, false, 2},        // 0.00015 -> 0.0002 (tie, even)
        {"25", 5, false, 2},        // 0.00025 -> 0.0002 (tie, even)
        {"251", 6, false, 3},       // 0.000251 -> above the half
        {"249", 6, false, 2},       // 0.000249 -> below the half
        {"15", 5, true, -2},        // -0.00015 -> -0.0002
        {"35", 5, true, -4},        // -0.00035 -> -0.0004
        {"123456789", 5, false, 12345679},  // 1234.56789 -> 1234.5679
    };
    const TFieldDefinition f = MakeField(fdtBcd);
    for (const Case& c : cases) {
        const TBcd b = BcdDigits(c.digits, c.places, c.negative);
        uint8_t expected[9] = {1};
        EncodeCurrencyKey(c.currency, expected + 1);
        const std::vector<uint8_t> key = KeyOf(f, &b);
        EXPECT_EQ(std::memcmp(key.data(), expected, 9), 0) << c.digits << " / " << c.places;
    }
}

std::vector<uint8_t> StringKey(const TFieldDefinition& f, const std::string& text, int32_t locale = 0,
                               bool caseInsensitive = false) {
    std::vector<char> value(f.DataSize, 0);
    std::memcpy(value.data(), text.data(), std::min<std::size_t>(text.size(), value.size()));
    return KeyOf(f, value.data(), locale, caseInsensitive);
}

TEST(EncodeFieldKey, StringsAreCopiedWithTheirTerminator) {
    const TFieldDefinition f = MakeField(fdtString, 6);
    EXPECT_EQ(StringKey(f, "abc"), (std::vector<uint8_t>{1, 'a', 'b', 'c', 0, 0, 0, 0}));
    // Byte order without case folding: "" < "A" < "AB" < "B" < "a".
    const std::vector<std::string> ascending = {"", "A", "AB", "B", "a", "\xC4"};
    for (std::size_t i = 1; i < ascending.size(); ++i) {
        EXPECT_LT(StringKey(f, ascending[i - 1]), StringKey(f, ascending[i])) << ascending[i];
    }
    // A value without its terminator inside DataSize still gives a terminated key.
    TFieldDefinition g = MakeField(fdtString, 3);
    const char full[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(KeyOf(g, full), (std::vector<uint8_t>{1, 'w', 'x', 'y', 0}));
}

TEST(EncodeFieldKey, CaseInsensitiveStringsAreUpperCasedByLocale) {
    const TFieldDefinition f = MakeField(fdtString, 10);
    EXPECT_EQ(StringKey(f, "abc", 0, true), StringKey(f, "ABC", 0, false));
    EXPECT_EQ(StringKey(f, "\xE4rger", 0, true), StringKey(f, "\xC4RGER", 0, true));
    EXPECT_NE(StringKey(f, "abc", 0, false), StringKey(f, "ABC", 0, false));
    EXPECT_LT(StringKey(f, "abc", 0, true), StringKey(f, "ABD", 0, true));
    // Sharp s stays one character: the key keeps the text's length.
    EXPECT_EQ(StringKey(f, "stra\xDF" "e", 0, true), StringKey(f, "STRA\xDF" "E", 0, false));
    // A table locale (German) folds the same way.
    EXPECT_EQ(StringKey(f, "\xE4" "b", 0x0407, true), StringKey(f, "\xC4" "B", 0x0407, true));
}

TEST(EncodeFieldKey, BytesAreCopiedAsTheyAre) {
    const TFieldDefinition f = MakeField(fdtBytes, 4);
    const uint8_t raw[4] = {0, 0xFF, 0, 7};
    EXPECT_EQ(KeyOf(f, raw), (std::vector<uint8_t>{1, 0, 0xFF, 0, 7}));
    const TFieldDefinition v = MakeField(fdtVarBytes, 4);
    EXPECT_EQ(KeyOf(v, raw), (std::vector<uint8_t>{1, 0, 0xFF, 0, 7}));
    EXPECT_EQ(KeyOf(RecordHashFieldDefinition(), std::vector<uint8_t>(16, 9).data()),
              (std::vector<uint8_t>{1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}));
}

TEST(EncodeFieldKey, BlobsWriteNothing) {
    const TFieldDefinition f = MakeField(fdtBlob, 0, fstMemo);
    const uint8_t ref[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(KeyOf(f, ref), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// ---------------------------------------------------------------------------

TEST(FieldValueText, EmptyTextIsValidForEveryType) {
    for (int type = 0; type < 256; ++type) {
        EXPECT_TRUE(IsValidFieldValueText("", static_cast<TFieldDataType>(type))) << type;
    }
}

TEST(FieldValueText, CasesByType) {
    struct Case {
        TFieldDataType type;
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {fdtBlob, "x", false},
        {fdtBlob, " ", false},
        {fdtBlob, "CURRENT_DATE", false},
        {fdtDate, "CURRENT_DATE", true},
        {fdtDate, "current_date", true},
        {fdtDate, "2021-04-19", true},
        {fdtDate, "2021-13-01", false},
        {fdtDate, "CURRENT_TIME", false},
        {fdtDate, "CURRENT_TIMESTAMP", false},
        {fdtTime, "CURRENT_TIME", true},
        {fdtTime, "Current_Time", true},
        {fdtTime, "10:30", true},
        {fdtTime, "10:30:15.250", true},
        {fdtTime, "abc", false},
        {fdtTime, "CURRENT_DATE", false},
        {fdtTimeStamp, "CURRENT_TIMESTAMP", true},
        {fdtTimeStamp, "CURRENT_DATE", true},
        {fdtTimeStamp, "CURRENT_TIME", true},
        {fdtTimeStamp, "current_time", true},
        {fdtTimeStamp, "2021-04-19", true},
        {fdtTimeStamp, "2021-04-19 10:30", true},
        {fdtTimeStamp, "10:30", true},
        {fdtTimeStamp, "CURRENT_GUID", false},
        {fdtTimeStamp, "x", false},
        {fdtBoolean, "True", true},
        {fdtBoolean, "FALSE", true},
        {fdtBoolean, "yes", false},
        {fdtSmallInt, "32767", true},
        {fdtSmallInt, "-32768", true},
        {fdtSmallInt, "32768", false},
        {fdtInteger, "-2147483648", true},
        {fdtInteger, "2147483648", false},
        {fdtInteger, "1.5", false},
        {fdtFloat, "1.5", true},
        {fdtFloat, "-1E10", true},
        {fdtFloat, "1,5", false},
        {fdtBcd, "12.3456", true},
        {fdtBcd, "abc", false},
        {fdtWord, "65535", true},
        {fdtWord, "-1", false},
        {fdtWord, "65536", false},
        {fdtLargeInt, "9223372036854775807", true},
        {fdtLargeInt, "9223372036854775808", false},
        {fdtString, "anything at all", true},
        {fdtString, "CURRENT_GUID", true},
        {fdtBytes, "\x01\x02", true},
        {fdtVarBytes, "zz", true},
        {fdtUnknown, "zz", true},
        {static_cast<TFieldDataType>(13), "zz", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidFieldValueText(c.text, c.type), c.valid) << int(c.type) << " '" << c.text << "'";
    }
}

}  // namespace
}  // namespace veskar
