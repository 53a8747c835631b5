// A little-endian integer at any byte position of a stored record, zero until
// assigned. It has alignment 1, so records built from it need no packing, and
// reading it gives a plain value: binding a reference to a member never
// touches a misaligned integer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace veskar {

static_assert(std::endian::native == std::endian::little,
              "stored records are little-endian images");

template <class T>
struct TUnaligned {
    static_assert(std::is_integral_v<T>);

    uint8_t Bytes[sizeof(T)] = {};

    // No converting constructor: a value only converts out of it, so mixed
    // expressions (a ? 8 : Size) stay unambiguous. Assign to store.

    T Get() const noexcept {
        T v;
        std::memcpy(&v, Bytes, sizeof v);
        return v;
    }
    void Set(T value) noexcept { std::memcpy(Bytes, &value, sizeof value); }

    operator T() const noexcept { return Get(); }
    TUnaligned& operator=(T value) noexcept {
        Set(value);
        return *this;
    }
    // Wrapping arithmetic, as the stored counters wrap.
    TUnaligned& operator+=(T delta) noexcept {
        using U = std::make_unsigned_t<T>;
        Set(static_cast<T>(static_cast<U>(static_cast<U>(Get()) + static_cast<U>(delta))));
        return *this;
    }
    TUnaligned& operator-=(T delta) noexcept {
        using U = std::make_unsigned_t<T>;
        Set(static_cast<T>(static_cast<U>(static_cast<U>(Get()) - static_cast<U>(delta))));
        return *this;
    }
};

using TUInt16LE = TUnaligned<uint16_t>;
using TInt16LE = TUnaligned<int16_t>;
using TUInt32LE = TUnaligned<uint32_t>;
using TInt32LE = TUnaligned<int32_t>;

static_assert(sizeof(TUInt16LE) == 2 && alignof(TUInt16LE) == 1);
static_assert(sizeof(TUInt32LE) == 4 && alignof(TUInt32LE) == 1);

}  // namespace veskar
