// Byte images as the tests build and inspect them: values at an offset in
// their stored (little-endian) form, short texts and varied filler bytes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace veskar::testkit {

// Numbers are stored little-endian, whatever the host's order; records
// (trivially copyable structs of bytes and little-endian members) are
// stored as they are laid out.
template <class T>
void ToStoredOrder(uint8_t (&Raw)[sizeof(T)]) {
    if constexpr (std::is_arithmetic_v<T> && std::endian::native == std::endian::big)
        std::reverse(Raw, Raw + sizeof(T));
}

template <class T>
void CheckRange(const std::vector<uint8_t>& Bytes, size_t Offset) {
    if (Offset > Bytes.size() || Bytes.size() - Offset < sizeof(T))
        throw std::out_of_range("value beyond the end of the bytes");
}

// The value stored at Offset; std::out_of_range when the bytes end before it
// does.
template <class T>
T LoadValue(const std::vector<uint8_t>& Bytes, size_t Offset) {
    static_assert(std::is_trivially_copyable_v<T>);
    CheckRange<T>(Bytes, Offset);
    uint8_t Raw[sizeof(T)];
    std::memcpy(Raw, Bytes.data() + Offset, sizeof(T));
    ToStoredOrder<T>(Raw);
    T Value;
    std::memcpy(&Value, Raw, sizeof(T));
    return Value;
}

// Appends Value in its stored form.
template <class T>
void AppendValue(std::vector<uint8_t>& Bytes, T Value) {
    static_assert(std::is_trivially_copyable_v<T>);
    uint8_t Raw[sizeof(T)];
    std::memcpy(Raw, &Value, sizeof(T));
    ToStoredOrder<T>(Raw);
    Bytes.insert(Bytes.end(), Raw, Raw + sizeof(T));
}

// Appends a short text: its length in one byte, then its characters.
inline void AppendShortText(std::vector<uint8_t>& Bytes, const std::string& Text) {
    Bytes.push_back(static_cast<uint8_t>(Text.size()));
    Bytes.insert(Bytes.end(), Text.begin(), Text.end());
}

// Size bytes that vary from byte to byte and do not repeat with a short
// period, so that a byte read from or written to the wrong place shows;
// another Seed gives other bytes.
inline std::vector<uint8_t> PatternBytes(size_t Size, uint8_t Seed) {
    std::vector<uint8_t> Data(Size);
    for (size_t I = 0; I < Size; ++I) Data[I] = static_cast<uint8_t>(Seed + I * 7 + I / 251);
    return Data;
}

}  // namespace veskar::testkit
