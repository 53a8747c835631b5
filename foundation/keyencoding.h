// Order-preserving key encodings, the byte-run counters of key compression,
// 32-bit bit tests and 256-bit character sets.
//
// Index keys compare as plain byte strings (unsigned bytes, first byte most
// significant), so each encoder writes bytes whose order equals the order of
// the values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/textindex.h"

namespace veskar {

// 2 bytes, big-endian, most significant bit inverted.
void EncodeSmallIntKey(int16_t value, uint8_t* key) noexcept;
// 2 bytes, big-endian, unchanged (word and boolean fields).
void EncodeWordKey(uint16_t value, uint8_t* key) noexcept;
// 4 bytes, big-endian, most significant bit inverted (integer, autoincrement,
// date as day number, time as milliseconds).
void EncodeIntegerKey(int32_t value, uint8_t* key) noexcept;
// 8 bytes, big-endian, most significant bit inverted.
void EncodeInt64Key(int64_t value, uint8_t* key) noexcept;
// 8 bytes: the currency value (x 10,000) as EncodeInt64Key.
void EncodeCurrencyKey(int64_t value, uint8_t* key) noexcept;
// 8 bytes: values >= 0 (negative zero included) big-endian with the most
// significant bit set; negative values and NaN big-endian with all bits
// inverted.
void EncodeFloatKey(double value, uint8_t* key) noexcept;

// The number of leading bytes in which A and B agree, at most Count and at
// most 254.
uint16_t CountEqualPrefixBytes(const uint8_t* a, const uint8_t* b, uint16_t count) noexcept;
// Starting at the byte Last and moving backwards, the number of zero bytes
// before the first non-zero one, at most Count and at most 254.
uint16_t CountTrailingZeroBytes(const uint8_t* last, uint16_t count) noexcept;
// Fills Count bytes with zeros.
void ZeroBytes(void* buffer, uint8_t count) noexcept;

// Bit (Bit mod 32) of a 32-bit value.
bool TestBit32(uint32_t value, uint8_t bit) noexcept;
void SetBit32(uint32_t& value, uint8_t bit, bool flag) noexcept;

// Character sets: TCharSet (foundation/textindex.h), 32 bytes, character
// code n is bit (n mod 8) of byte (n div 8), least significant bit first.
// The characters 1..255 of the set in ascending order (code 0 never listed).
std::string CharSetToText(const TCharSet& set);
// A cleared set with the bit of every character of the text set.
void TextToCharSet(std::string_view text, TCharSet& set) noexcept;

}  // namespace veskar
