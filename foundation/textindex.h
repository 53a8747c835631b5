// Full-text index parameters: character sets, the default stop words and the
// limits of the word splitter (TDataEngine::BuildWordList).
#pragma once

#include <cstdint>

namespace veskar {

// A set of 8-bit characters, 32 bytes: bit n (byte n div 8, bit n mod 8,
// least significant first) stands for the character with code n.
struct TCharSet {
    uint8_t Bits[32] = {};

    bool Contains(unsigned char C) const noexcept { return ((Bits[C >> 3] >> (C & 7u)) & 1u) != 0; }
    void Include(unsigned char C) noexcept { Bits[C >> 3] = static_cast<uint8_t>(Bits[C >> 3] | (1u << (C & 7u))); }
    void Exclude(unsigned char C) noexcept { Bits[C >> 3] = static_cast<uint8_t>(Bits[C >> 3] & ~(1u << (C & 7u))); }
    bool IsEmpty() const noexcept {
        for (uint8_t B : Bits)
            if (B != 0) return false;
        return true;
    }
    bool operator==(const TCharSet&) const = default;
};
static_assert(sizeof(TCharSet) == 32);

// The engine's default stop words, in their order.
inline constexpr int DefaultTextIndexStopWordCount = 22;
inline constexpr const char* DefaultTextIndexStopWords[DefaultTextIndexStopWordCount] = {
    "A",  "AN", "AND", "BE",   "FOR", "HOW",  "IN",   "IS",   "IT",    "OF",  "ON",
    "OR", "THAT", "THE", "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};

// The longest word the splitter keeps; further characters of a word are dropped.
inline constexpr int MaxTextIndexWordLength = 61;
// The highest occurrence count kept for one word.
inline constexpr int MaxTextIndexOccurrences = 65535;

}  // namespace veskar
