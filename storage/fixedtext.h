// Fixed-capacity text inside stored records: one length byte, then Capacity
// characters. The bytes behind the text carry no meaning; this code writes them
// as zeros.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace veskar {

template <std::size_t Capacity>
struct TFixedText {
    static_assert(Capacity > 0 && Capacity < 256);

    uint8_t Length = 0;
    char Chars[Capacity] = {};

    // The text; a length byte beyond the capacity (a damaged record) is read
    // as the full capacity.
    std::string Get() const { return std::string(Chars, Size()); }
    std::string_view View() const { return std::string_view(Chars, Size()); }
    std::size_t Size() const { return std::min<std::size_t>(Length, Capacity); }
    bool Empty() const { return Size() == 0; }

    // Stores the text cut to the capacity and zero-fills the rest.
    void Set(std::string_view text) {
        const std::size_t n = std::min(text.size(), Capacity);
        Length = static_cast<uint8_t>(n);
        if (n > 0) std::memcpy(Chars, text.data(), n);
        std::memset(Chars + n, 0, Capacity - n);
    }

    void Clear() { Set({}); }

    static constexpr std::size_t capacity() { return Capacity; }
};

}  // namespace veskar
