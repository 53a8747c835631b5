// The 34-byte packed BCD record of decimal fields and its conversions to and
// from currency values.
//
// Byte layout (stored in rows and sent on the wire as is):
//   byte 0      Precision: the number of digits held, 0..64 (0: the value 0)
//   byte 1      SignSpecialPlaces: bit 7 set = negative; bit 6 must be 0;
//               bits 0..5 = Places, the digits after the decimal point
//               (Places <= Precision)
//   bytes 2-33  Fraction: the Precision digits packed two per byte, high
//               nibble first, most significant digit first, starting at
//               byte 2; the first Precision - Places digits are the integer
//               part, the last Places digits the decimals; nibbles after the
//               last digit are 0.
// Example: 12.5 written with precision 32 and 2 places has Precision 32,
// SignSpecialPlaces 0x02, Fraction bytes 0..13 = 00, byte 14 = 0x12,
// byte 15 = 0x50, bytes 16..31 = 00; -12.5 differs only in byte 1 (0x82).
#pragma once

#include <cstdint>

#include "foundation/numconv.h"

namespace veskar {

#pragma pack(push, 1)
struct TBcd {
    uint8_t Precision = 0;
    uint8_t SignSpecialPlaces = 0;
    uint8_t Fraction[32] = {};
};
#pragma pack(pop)
static_assert(sizeof(TBcd) == 34);

inline constexpr int BcdMaxPrecision = 64;
inline constexpr int BcdStoredPrecision = 32;

// Zeroes the record, then writes Value with precision 32 and Decimals places
// (0..32). With fewer than 4 places the value is rounded half away from zero.
// Raises EConvertError when Decimals is outside 0..32 or the integer part does
// not fit the 32 - Decimals integer digits.
void CurrencyToBcdValue(int decimals, TBcd& bcd, TCurrency value);

// The currency value (x 10,000, rounded to the nearest integer, ties to even,
// when the record has more than 4 places); a record with precision 0 gives 0.
// Raises EConvertError for a malformed record or a value outside the currency
// range.
TCurrency BcdToCurrencyValue(const TBcd& bcd);

}  // namespace veskar
