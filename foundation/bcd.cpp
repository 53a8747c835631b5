#include "foundation/bcd.h"

#include <string>

#include "platform/exception.h"

namespace veskar {

namespace {

constexpr uint8_t BcdSignBit = 0x80;
constexpr uint8_t BcdSpecialBit = 0x40;
constexpr uint8_t BcdPlacesMask = 0x3F;

int Nibble(const TBcd& bcd, int index) noexcept {
    const uint8_t byte = bcd.Fraction[index / 2];
    return (index % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
}

void SetNibble(TBcd& bcd, int index, int digit) noexcept {
    uint8_t& byte = bcd.Fraction[index / 2];
    if (index % 2 == 0)
        byte = static_cast<uint8_t>((byte & 0x0F) | (digit << 4));
    else
        byte = static_cast<uint8_t>((byte & 0xF0) | digit);
}

}  // namespace

void CurrencyToBcdValue(int decimals, TBcd& bcd, TCurrency value) {
    bcd = TBcd{};
    if (decimals < 0 || decimals > BcdStoredPrecision)
        throw EConvertError("Invalid BCD decimal places");
    const bool negative = value < 0;
    uint64_t magnitude = negative ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    if (decimals < 4) {
        uint64_t unit = 1;
        for (int i = decimals; i < 4; ++i) unit *= 10;
        const uint64_t rest = magnitude % unit;
        magnitude /= unit;
        if (rest * 2 >= unit) ++magnitude;
    }
    // The digits of magnitude, which carries min(decimals, 4) decimals.
    std::string digits = std::to_string(magnitude);
    const int carried = decimals < 4 ? decimals : 4;
    digits.append(static_cast<size_t>(decimals - carried), '0');
    // Integer digits of the value, without leading zeros.
    int integerDigits = static_cast<int>(digits.size()) - decimals;
    size_t first = 0;
    while (integerDigits > 0 && digits[first] == '0') {
        ++first;
        --integerDigits;
    }
    if (integerDigits > BcdStoredPrecision - decimals) throw EConvertError("BCD overflow");
    bcd.Precision = BcdStoredPrecision;
    bcd.SignSpecialPlaces = static_cast<uint8_t>(decimals);
    // Right-align the digits in the 32 nibbles: the last digit is nibble 31.
    int nibble = BcdStoredPrecision - 1;
    bool nonZero = false;
    for (size_t i = digits.size(); i > first; --i, --nibble) {
        const int digit = digits[i - 1] - '0';
        if (nibble < 0) break;  // only leading zeros of the decimals remain
        nonZero = nonZero || digit != 0;
        SetNibble(bcd, nibble, digit);
    }
    if (negative && nonZero) bcd.SignSpecialPlaces |= BcdSignBit;
}

TCurrency BcdToCurrencyValue(const TBcd& bcd) {
    const int precision = bcd.Precision;
    if (precision == 0) return 0;
    const int places = bcd.SignSpecialPlaces & BcdPlacesMask;
    if (precision > BcdMaxPrecision || places > precision ||
        (bcd.SignSpecialPlaces & BcdSpecialBit) != 0)
        throw EConvertError("Invalid BCD value");
    const bool negative = (bcd.SignSpecialPlaces & BcdSignBit) != 0;
    const uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1u
                                    : static_cast<uint64_t>(INT64_MAX);
    // Keep the integer digits and up to 4 decimals; round on the rest.
    const int kept = precision - places + (places < 4 ? places : 4);
    unsigned __int128 value = 0;
    for (int i = 0; i < kept; ++i) {
        const int digit = Nibble(bcd, i);
        if (digit > 9) throw EConvertError("Invalid BCD value");
        value = value * 10 + static_cast<unsigned>(digit);
        if (value > limit) throw EConvertError("BCD overflow");
    }
    for (int i = places; i < 4; ++i) {
        value *= 10;
        if (value > limit) throw EConvertError("BCD overflow");
    }
    if (kept < precision) {
        int first = -1;
        bool moreNonZero = false;
        for (int i = kept; i < precision; ++i) {
            const int digit = Nibble(bcd, i);
            if (digit > 9) throw EConvertError("Invalid BCD value");
            if (i == kept)
                first = digit;
            else if (digit != 0)
                moreNonZero = true;
        }
        if (first > 5 || (first == 5 && (moreNonZero || (value & 1) != 0))) ++value;
        if (value > limit) throw EConvertError("BCD overflow");
    }
    const uint64_t magnitude = static_cast<uint64_t>(value);
    return negative ? static_cast<TCurrency>(0u - magnitude) : static_cast<TCurrency>(magnitude);
}

}  // namespace veskar
