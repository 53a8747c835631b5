#include "foundation/keyencoding.h"

#include <bit>
#include <cstring>

namespace veskar {

namespace {

template <class T>
void StoreBigEndian(T value, uint8_t* key) noexcept {
    for (int i = static_cast<int>(sizeof(T)) - 1; i >= 0; --i) {
        key[i] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

}  // namespace

void EncodeSmallIntKey(int16_t value, uint8_t* key) noexcept {
    StoreBigEndian(static_cast<uint16_t>(static_cast<uint16_t>(value) ^ 0x8000u), key);
}

void EncodeWordKey(uint16_t value, uint8_t* key) noexcept { StoreBigEndian(value, key); }

void EncodeIntegerKey(int32_t value, uint8_t* key) noexcept {
    StoreBigEndian(static_cast<uint32_t>(value) ^ 0x80000000u, key);
}

void EncodeInt64Key(int64_t value, uint8_t* key) noexcept {
    StoreBigEndian(static_cast<uint64_t>(value) ^ 0x8000000000000000ull, key);
}

void EncodeCurrencyKey(int64_t value, uint8_t* key) noexcept { EncodeInt64Key(value, key); }

void EncodeFloatKey(double value, uint8_t* key) noexcept {
    uint64_t bits = std::bit_cast<uint64_t>(value);
    if (value >= 0.0)  // negative zero compares equal to zero; NaN fails
        bits |= 0x8000000000000000ull;
    else
        bits = ~bits;
    StoreBigEndian(bits, key);
}

uint16_t CountEqualPrefixBytes(const uint8_t* a, const uint8_t* b, uint16_t count) noexcept {
    const uint16_t limit = count < 254 ? count : 254;
    uint16_t n = 0;
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

uint16_t CountTrailingZeroBytes(const uint8_t* last, uint16_t count) noexcept {
    const uint16_t limit = count < 254 ? count : 254;
    uint16_t n = 0;
    while (n < limit && *(last - n) == 0) ++n;
    return n;
}

void ZeroBytes(void* buffer, uint8_t count) noexcept {
    if (count != 0) std::memset(buffer, 0, count);
}

bool TestBit32(uint32_t value, uint8_t bit) noexcept { return (value >> (bit % 32)) & 1u; }

void SetBit32(uint32_t& value, uint8_t bit, bool flag) noexcept {
    const uint32_t mask = 1u << (bit % 32);
    value = flag ? (value | mask) : (value & ~mask);
}

std::string CharSetToText(const TCharSet& set) {
    std::string text;
    for (int code = 1; code < 256; ++code)
        if (set.Contains(static_cast<unsigned char>(code))) text += static_cast<char>(code);
    return text;
}

void TextToCharSet(std::string_view text, TCharSet& set) noexcept {
    set = TCharSet{};
    for (char ch : text) set.Include(static_cast<unsigned char>(ch));
}

}  // namespace veskar
