#include "foundation/numconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "foundation/bcd.h"
#include "platform/exception.h"
#include "platform/formatsettings.h"
#include "storage/datatypes.h"
#include "tests/testing/converterror.h"

namespace veskar {
namespace {

using testkit::ConvertMessage;

TEST(NumConvFloatTextTest, GeneralFormat) {
    const double denormal = std::numeric_limits<double>::denorm_min();
    const std::pair<double, const char*> cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1.0, "1"},
        {-1.5, "-1.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {100.0, "100"},
        {123.456, "123.456"},
        {123456789012345.0, "123456789012345"},
        {1e14, "100000000000000"},
        {1e15, "1E15"},
        {1234567890123456.0, "1.23456789012346E15"},
        {1e20, "1E20"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {1e-5, "1E-5"},
        {1.5e-5, "1.5E-5"},
        {-2.5e300, "-2.5E300"},
        {1e-300, "1E-300"},
        {std::numeric_limits<double>::max(), "1.79769313486232E308"},
        {denormal, "4.94065645841247E-324"},
        {999999999999999.9, "1E15"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(FloatToCanonicalText(value), expected);
        EXPECT_EQ(FloatToGeneralText(value, '.'), expected);
    }
    EXPECT_EQ(FloatToTextWithSeparator(-1.25, ','), "-1,25");
    EXPECT_EQ(FloatToTextWithSeparator(1.5e-5, ','), "1,5E-5");
}

TEST(NumConvFloatTextTest, ParsingAndRoundTrip) {
    const std::pair<const char*, double> good[] = {
        {"1.5", 1.5},      {" -1.5e3 ", -1500.0}, {"+5", 5.0},  {"1.", 1.0},
        {".5", 0.5},       {"1E-5", 1e-5},        {"1e+2", 100.0},
        {"1e-400", 0.0},   {"000.250", 0.25},     {"0", 0.0},
        {"1.7976931348623157E308", 1.7976931348623157e308},
    };
    for (const auto& [text, value] : good) EXPECT_EQ(CanonicalTextToFloat(text), value) << text;
    EXPECT_TRUE(std::isinf(CanonicalTextToFloat("-INF")));
    EXPECT_TRUE(std::isnan(CanonicalTextToFloat("nan")));
    for (const char* bad : {"", " ", ".", "abc", "1,5", "1.2.3", "--5", "1e", "1e+", "1.8e308",
                            "1e400", "5 5", "0x10", "-nan"})
        EXPECT_FALSE(IsValidFloatText(bad)) << bad;
    EXPECT_EQ(ConvertMessage([] { CanonicalTextToFloat("abc"); }),
              "'abc' is not a valid floating point value");
    EXPECT_EQ(TextToFloatWithSeparator("12,75", ','), 12.75);
    EXPECT_THROW(TextToFloatWithSeparator("12.75", ','), EConvertError);

    for (double v : {0.1, -123.456, 1e20, 1.5e-5, 123456789012345.0, 0.333333333333333,
                     -9.87654321e-200})
        EXPECT_EQ(CanonicalTextToFloat(FloatToCanonicalText(v)), v) << v;
}

TEST(NumConvFloatTextTest, SettingsDecimalSeparatorOnlyForTheLocaleForms) {
    TFormatSettings german = AnsiFormatSettings();
    german.DecimalSeparator = ',';
    TFormatSettingsOverride scope(german);
    EXPECT_EQ(FloatToText(2.5), "2,5");
    EXPECT_EQ(TextToFloat("2,5"), 2.5);
    EXPECT_EQ(CurrencyToText(25000), "2,5");
    EXPECT_EQ(TextToCurrency("2,5"), 25000);
    // The canonical forms ignore the settings.
    EXPECT_EQ(FloatToCanonicalText(2.5), "2.5");
    EXPECT_EQ(CanonicalTextToFloat("2.5"), 2.5);
    EXPECT_FALSE(IsValidFloatText("2,5"));
    EXPECT_EQ(CurrencyToCanonicalText(25000), "2.5");
}

TEST(NumConvIntegerTest, TextsAndLimits) {
    EXPECT_EQ(IntegerToText(INT32_MIN), "-2147483648");
    EXPECT_EQ(Int64ToText(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(TextToInteger("2147483647"), INT32_MAX);
    EXPECT_EQ(TextToInteger("-2147483648"), INT32_MIN);
    EXPECT_EQ(TextToInteger("  +12"), 12);
    EXPECT_EQ(TextToInt64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(TextToInt64("9223372036854775807"), INT64_MAX);
    for (const char* bad : {"", "-", "+", "2147483648", "-2147483649", "12x", "12 ", "1.0", "0x10"})
        EXPECT_FALSE(IsValidIntegerText(bad)) << bad;
    EXPECT_FALSE(IsValidInt64Text("9223372036854775808"));
    EXPECT_FALSE(IsValidInt64Text("-9223372036854775809"));
    // Twenty digits whose value times ten wraps 64 bits back to a small
    // number: refused, never read as that small number.
    int64_t wrapped = 0;
    for (const char* bad : {"18446744073709551620", "-92233720368547758080", "184467440737095516150",
                            "99999999999999999999999"}) {
        EXPECT_FALSE(TryTextToInt64(bad, wrapped)) << bad << " read as " << wrapped;
        EXPECT_FALSE(IsValidInt64Text(bad)) << bad;
    }
    EXPECT_TRUE(IsValidSmallIntText("-32768"));
    EXPECT_FALSE(IsValidSmallIntText("32768"));
    EXPECT_TRUE(IsValidWordText("65535"));
    EXPECT_FALSE(IsValidWordText("-1"));
    EXPECT_FALSE(IsValidWordText("65536"));
    EXPECT_EQ(ConvertMessage([] { TextToInteger("12x"); }), "'12x' is not a valid integer value");
}

TEST(NumConvCurrencyTest, TextsLimitsAndTiesToEven) {
    EXPECT_EQ(CurrencyToCanonicalText(INT64_MAX), "922337203685477.5807");
    EXPECT_EQ(CurrencyToCanonicalText(INT64_MIN), "-922337203685477.5808");
    EXPECT_EQ(CurrencyToCanonicalText(125000), "12.5");
    EXPECT_EQ(CurrencyToCanonicalText(-1), "-0.0001");
    EXPECT_EQ(CurrencyToCanonicalText(0), "0");
    EXPECT_EQ(CanonicalTextToCurrency("922337203685477.5807"), INT64_MAX);
    EXPECT_EQ(CanonicalTextToCurrency("-922337203685477.5808"), INT64_MIN);
    EXPECT_FALSE(IsValidCurrencyText("922337203685477.5808"));
    EXPECT_FALSE(IsValidCurrencyText("-922337203685477.5809"));
    EXPECT_FALSE(IsValidCurrencyText("1e30"));
    EXPECT_FALSE(IsValidCurrencyText("INF"));
    EXPECT_EQ(CanonicalTextToCurrency("1.23455"), 12346);  // tie, odd: up
    EXPECT_EQ(CanonicalTextToCurrency("1.23445"), 12344);  // tie, even: stays
    EXPECT_EQ(CanonicalTextToCurrency("1.234451"), 12345);
    EXPECT_EQ(CanonicalTextToCurrency("-1.23455"), -12346);
    EXPECT_EQ(CanonicalTextToCurrency("0.00005"), 0);
    EXPECT_EQ(CanonicalTextToCurrency("0.00015"), 2);
    EXPECT_EQ(CanonicalTextToCurrency("1.5E-2"), 150);
    EXPECT_EQ(CanonicalTextToCurrency("1e3"), 10000000);
    EXPECT_EQ(CanonicalTextToCurrency("1e-30"), 0);
    EXPECT_EQ(CurrencyToFixedText(125000, 2, ','), "12,50");
    EXPECT_EQ(CurrencyToFixedText(-50, 2, '.'), "-0.01");
    EXPECT_EQ(CurrencyToFixedText(-49, 2, '.'), "0.00");
    EXPECT_EQ(CurrencyToFixedText(15000, 0, '.'), "2");
    EXPECT_EQ(CurrencyToFixedText(5, 6, '.'), "0.000500");
    EXPECT_EQ(CurrencyToFixedText(INT64_MIN, 4, '.'), "-922337203685477.5808");

    TCurrency c = 0;
    EXPECT_TRUE(TryFloatToCurrency(-2.7, c));
    EXPECT_EQ(c, -27000);
    EXPECT_TRUE(TryFloatToCurrency(0.00005L, c));
    EXPECT_EQ(c, 0);
    EXPECT_TRUE(TryFloatToCurrency(0.00015L, c));
    EXPECT_EQ(c, 2);
    EXPECT_FALSE(TryFloatToCurrency(1e15, c));
    EXPECT_FALSE(TryFloatToCurrency(std::numeric_limits<double>::quiet_NaN(), c));
}

TEST(NumConvRoundingTest, FloatsHalfAwayFromZeroAndTruncation) {
    const struct {
        int Places;
        double X, Rounded, Truncated;
    } cases[] = {
        {2, 2.567, 2.57, 2.56},
        {2, -2.567, -2.57, -2.56},
        {0, 2.5, 3, 2},
        {0, -2.5, -3, -2},
        {0, 0.5, 1, 0},
        {0, 0.49, 0, 0},
        {2, 2.57, 2.57, 2.57},   // the double lies just below 2.57
        {2, 1.005, 1.01, 1.0},   // and this one just below 1.005
        {1, 9.96, 10, 9.9},
        {2, 0.004, 0, 0},
        {2, 0.005, 0.01, 0},
        {3, -0.0005, -0.001, 0},
        {0, 0, 0, 0},
        {2, 1e300, 1e300, 1e300},
        {25, 1.23456789, 1.23456789, 1.23456789},  // places capped at 20
        {-1, 2.5, 3, 2},                           // below 0 counts as 0
        {4, 123456.123456, 123456.1235, 123456.1234},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoundFloat(c.Places, c.X), c.Rounded) << c.Places << " " << c.X;
        EXPECT_EQ(TruncateFloat(c.Places, c.X), c.Truncated) << c.Places << " " << c.X;
    }
    EXPECT_TRUE(std::isinf(RoundFloat(2, std::numeric_limits<double>::infinity())));
    EXPECT_TRUE(std::isnan(TruncateFloat(2, std::numeric_limits<double>::quiet_NaN())));
}

TEST(NumConvRoundingTest, Currency) {
    EXPECT_EQ(RoundCurrency(2, 12345), 12300);
    EXPECT_EQ(RoundCurrency(2, 12350), 12400);
    EXPECT_EQ(RoundCurrency(2, -12350), -12400);
    EXPECT_EQ(RoundCurrency(0, 25000), 30000);
    EXPECT_EQ(RoundCurrency(0, -25000), -30000);
    EXPECT_EQ(RoundCurrency(4, 12345), 12345);
    EXPECT_EQ(RoundCurrency(9, 12345), 12345);
    EXPECT_EQ(RoundCurrency(2, INT64_MAX), INT64_MAX - 7);
    EXPECT_THROW(RoundCurrency(0, INT64_MAX), EConvertError);
    EXPECT_THROW(RoundCurrency(0, INT64_MIN), EConvertError);
    EXPECT_EQ(TruncateCurrency(2, 12399), 12300);
    EXPECT_EQ(TruncateCurrency(2, -12399), -12300);
    EXPECT_EQ(TruncateCurrency(0, INT64_MIN), INT64_MIN + 5808);
    EXPECT_EQ(TruncateCurrency(0, INT64_MAX), INT64_MAX - 5807);
}

TEST(NumConvRoundingTest, PackedDecimals) {
    EXPECT_EQ(PackedDecimalToCurrency(12345), 123);       // 0.01234 -> 0.0123
    EXPECT_EQ(PackedDecimalToCurrency(1232), 12300);      // 1.23
    EXPECT_EQ(PackedDecimalToCurrency(-1232), -12300);
    EXPECT_EQ(PackedDecimalToCurrency(1230), 1230000);    // 123
    EXPECT_EQ(PackedDecimalToCurrency(123455), 1234);     // 0.12345, tie to even
    EXPECT_EQ(PackedDecimalToCurrency(123465), 1235);     // 0.12346
    EXPECT_EQ(PackedDecimalToCurrency(5), 0);
    EXPECT_EQ(PackedDecimalToCurrency(0), 0);
    EXPECT_EQ(PackedDecimalToCurrency(INT64_MAX), 922337203685478);  // 92233720368.547758 -> .5478
    EXPECT_THROW(PackedDecimalToCurrency(9223372036854775800), EConvertError);  // no places: too large
}

TEST(NumConvHelpersTest, WrappingNegationAndMinMax) {
    EXPECT_EQ(IncrementWrapped(INT32_MAX), 1);
    EXPECT_EQ(IncrementWrapped(-1), 0);
    EXPECT_EQ(IncrementWrapped(INT32_MIN), INT32_MIN + 1);
    EXPECT_EQ(NegateInteger(INT32_MIN), INT32_MIN);
    EXPECT_EQ(NegateInteger(5), -5);
    EXPECT_EQ(NegateInteger(-INT32_MAX), INT32_MAX);
    EXPECT_EQ(RoundUpToMultiple(30, 8), 32);
    EXPECT_EQ(RoundUpToMultiple(32, 8), 32);
    EXPECT_EQ(RoundUpToMultiple(0, 8), 0);
    EXPECT_EQ(RoundUpToMultiple(7, 0), 7);
    const long double nan = std::numeric_limits<long double>::quiet_NaN();
    EXPECT_EQ(MaxFloat(nan, 1.0L), 1.0L);
    EXPECT_TRUE(std::isnan(MaxFloat(1.0L, nan)));
    EXPECT_EQ(MinFloat(nan, 1.0L), 1.0L);
    EXPECT_TRUE(std::isnan(MinFloat(1.0L, nan)));
    EXPECT_EQ(MaxSmallInt(-3, 2), 2);
    EXPECT_EQ(MinWord(65535, 2), 2);
    EXPECT_EQ(MaxCurrency(INT64_MIN, -1), -1);
    EXPECT_EQ(MinByte(255, 0), 0);
}

TEST(NumConvHelpersTest, BooleansAndPointerLists) {
    EXPECT_EQ(BooleanToText(true), "True");
    EXPECT_EQ(BooleanToText(false), "False");
    EXPECT_TRUE(TextToBoolean("true"));
    EXPECT_TRUE(TextToBoolean("TRUE"));
    EXPECT_FALSE(TextToBoolean("fAlSe"));
    EXPECT_TRUE(IsValidBooleanText("False"));
    EXPECT_FALSE(IsValidBooleanText("yes"));
    EXPECT_EQ(ConvertMessage([] { TextToBoolean("yes"); }), "'yes' is not a valid boolean");

    int a = 1, b = 2;
    std::vector<int*> source;
    source.reserve(10);
    source.push_back(&a);
    source.push_back(&b);
    std::vector<int*> dest{&b};
    CopyPointerList(source, dest);
    EXPECT_EQ(dest, source);
    EXPECT_GE(dest.capacity(), 10u);

    char* block = static_cast<char*>(std::malloc(8));
    FreeAndNilMem(block);
    EXPECT_EQ(block, nullptr);
    FreeAndNilMem(block);  // nil: nothing
}

TEST(BcdTest, LayoutAndGoldenValue) {
    static_assert(sizeof(TBcd) == 34);
    EXPECT_EQ(offsetof(TBcd, Precision), 0u);
    EXPECT_EQ(offsetof(TBcd, SignSpecialPlaces), 1u);
    EXPECT_EQ(offsetof(TBcd, Fraction), 2u);

    TBcd bcd;
    std::memset(static_cast<void*>(&bcd), 0xEE, sizeof bcd);
    CurrencyToBcdValue(2, bcd, 125000);  // 12.5
    uint8_t expected[34] = {32, 0x02};
    expected[2 + 14] = 0x12;
    expected[2 + 15] = 0x50;
    EXPECT_EQ(std::memcmp(&bcd, expected, 34), 0);
    EXPECT_EQ(BcdToCurrencyValue(bcd), 125000);

    CurrencyToBcdValue(2, bcd, -27000);  // -2.70
    uint8_t negative[34] = {32, 0x82};
    negative[2 + 14] = 0x02;
    negative[2 + 15] = 0x70;
    EXPECT_EQ(std::memcmp(&bcd, negative, 34), 0);

    CurrencyToBcdValue(0, bcd, 0);
    uint8_t zero[34] = {32, 0};
    EXPECT_EQ(std::memcmp(&bcd, zero, 34), 0);
}

TEST(BcdTest, RoundTripsAndLimits) {
    for (int decimals = 4; decimals <= 17; ++decimals)
        for (TCurrency value : {TCurrency(0), TCurrency(1), TCurrency(-1), TCurrency(123456789),
                                INT64_MAX, INT64_MIN}) {
            TBcd bcd;
            CurrencyToBcdValue(decimals, bcd, value);
            EXPECT_EQ(BcdToCurrencyValue(bcd), value) << decimals << " " << value;
        }
    TBcd bcd;
    EXPECT_THROW(CurrencyToBcdValue(18, bcd, INT64_MAX), EConvertError);  // 15 integer digits
    CurrencyToBcdValue(31, bcd, 15000);
    EXPECT_EQ(BcdToCurrencyValue(bcd), 15000);
    EXPECT_THROW(CurrencyToBcdValue(32, bcd, 15000), EConvertError);
    CurrencyToBcdValue(32, bcd, 5000);  // 0.5 needs no integer digit
    EXPECT_EQ(BcdToCurrencyValue(bcd), 5000);
    EXPECT_THROW(CurrencyToBcdValue(33, bcd, 0), EConvertError);
    EXPECT_THROW(CurrencyToBcdValue(-1, bcd, 0), EConvertError);
    // Fewer than 4 places: half away from zero.
    CurrencyToBcdValue(2, bcd, 12350);
    EXPECT_EQ(BcdToCurrencyValue(bcd), 12400);
    CurrencyToBcdValue(2, bcd, -12350);
    EXPECT_EQ(BcdToCurrencyValue(bcd), -12400);
    CurrencyToBcdValue(0, bcd, -4999);
    EXPECT_EQ(BcdToCurrencyValue(bcd), 0);
    EXPECT_EQ(bcd.SignSpecialPlaces, 0);  // no negative zero
}

TEST(BcdTest, ReadingForeignRecords) {
    TBcd bcd{};
    EXPECT_EQ(BcdToCurrencyValue(bcd), 0);  // precision 0
    // 1.234565 with precision 7 and 6 places: rounded to 4 places.
    const auto make = [](const char* digits, int places, bool negative) {
        TBcd b{};
        const int n = static_cast<int>(std::strlen(digits));
        b.Precision = static_cast<uint8_t>(n);
        b.SignSpecialPlaces = static_cast<uint8_t>(places | (negative ? 0x80 : 0));
        for (int i = 0; i < n; ++i) {
            const int d = digits[i] - '0';
            b.Fraction[i / 2] = static_cast<uint8_t>(b.Fraction[i / 2] | (i % 2 ? d : d << 4));
        }
        return b;
    };
    EXPECT_EQ(BcdToCurrencyValue(make("1234565", 6, false)), 12346);
    EXPECT_EQ(BcdToCurrencyValue(make("1234550", 6, false)), 12346);  // tie, odd
    EXPECT_EQ(BcdToCurrencyValue(make("1234450", 6, true)), -12344);  // tie, even
    EXPECT_EQ(BcdToCurrencyValue(make("12", 0, false)), 120000);
    EXPECT_EQ(BcdToCurrencyValue(make("000", 1, true)), 0);
    EXPECT_EQ(BcdToCurrencyValue(make("9223372036854775807", 4, false)), INT64_MAX);
    EXPECT_THROW(BcdToCurrencyValue(make("9223372036854775808", 4, false)), EConvertError);
    EXPECT_EQ(BcdToCurrencyValue(make("9223372036854775808", 4, true)), INT64_MIN);
    TBcd bad = make("12", 0, false);
    bad.Fraction[0] = 0xA2;
    EXPECT_THROW(BcdToCurrencyValue(bad), EConvertError);
    bad = make("12", 3, false);  // more places than digits
    EXPECT_THROW(BcdToCurrencyValue(bad), EConvertError);
    bad = make("12", 0, false);
    bad.Precision = 65;
    EXPECT_THROW(BcdToCurrencyValue(bad), EConvertError);
}

TEST(NumConvStoredTest, NumberTextsInValueBuffers) {
    char buffer[64];
    std::strcpy(buffer, "12,5");
    EXPECT_TRUE(NumberTextToStoredValue(buffer, fdtFloat, 0, ','));
    double d = 0;
    std::memcpy(&d, buffer, sizeof d);
    EXPECT_EQ(d, 12.5);
    EXPECT_TRUE(StoredNumberToText(buffer, sizeof buffer, fdtFloat, ','));
    EXPECT_STREQ(buffer, "12,5");

    std::strcpy(buffer, "-12,345");
    EXPECT_TRUE(NumberTextToStoredValue(buffer, fdtBcd, 2, ','));
    TBcd bcd;
    std::memcpy(&bcd, buffer, sizeof bcd);
    EXPECT_EQ(BcdToCurrencyValue(bcd), -123500);
    EXPECT_TRUE(StoredNumberToText(buffer, sizeof buffer, fdtBcd, '.'));
    EXPECT_STREQ(buffer, "-12.35");

    std::strcpy(buffer, "x");
    EXPECT_FALSE(NumberTextToStoredValue(buffer, fdtFloat, 0, '.'));
    std::memcpy(&d, buffer, sizeof d);
    EXPECT_EQ(d, 0.0);
    std::strcpy(buffer, "1e30");
    EXPECT_FALSE(NumberTextToStoredValue(buffer, fdtBcd, 2, '.'));
    std::memcpy(&bcd, buffer, sizeof bcd);
    EXPECT_EQ(BcdToCurrencyValue(bcd), 0);

    std::strcpy(buffer, "keep");
    EXPECT_TRUE(NumberTextToStoredValue(buffer, fdtInteger, 0, '.'));
    EXPECT_STREQ(buffer, "keep");

    d = 1.0 / 3;
    std::memcpy(buffer, &d, sizeof d);
    EXPECT_FALSE(StoredNumberToText(buffer, 10, fdtFloat, '.'));  // 17 characters do not fit
    EXPECT_STREQ(buffer, "");
}

}  // namespace
}  // namespace veskar
