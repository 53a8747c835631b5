// A growable array of bits numbered from 1, stored in 32-bit words: bit n is
// bit (n - 1) mod 32, least significant first, of word (n - 1) div 32. Bits
// beyond BitCount are always clear.
#pragma once

#include <cstdint>
#include <vector>

namespace veskar {

class TDataBitmap {
public:
    TDataBitmap() = default;
    TDataBitmap(const TDataBitmap&) = delete;
    TDataBitmap& operator=(const TDataBitmap&) = delete;

    int32_t BitCount() const { return FBitCount; }
    // Changes the number of bits. The word block only grows (new words are
    // zero); bits above the new count are cleared.
    void SetBitCount(int32_t Value);

    // Single-bit routines: the caller keeps Value within 1..BitCount.
    bool BitSet(int32_t Value) const;
    void SetBit(int32_t Value);
    void ClearBit(int32_t Value);

    int32_t TotalBitsSet() const;

    // Searches: find the NumBits-th set (or clear) bit after Value (0 = from
    // the start) or before it; true and Value := its number, else false and
    // Value unchanged. Only bits 1..BitCount are considered.
    bool NextBitSet(int32_t& Value) const { return NextBitsSet(Value, 1); }
    bool NextBitsSet(int32_t& Value, int32_t NumBits) const;
    bool NextBitClear(int32_t& Value) const { return NextBitsClear(Value, 1); }
    bool NextBitsClear(int32_t& Value, int32_t NumBits) const;
    bool PriorBitSet(int32_t& Value) const { return PriorBitsSet(Value, 1); }
    bool PriorBitsSet(int32_t& Value, int32_t NumBits) const;

    // Word-by-word combinations with a bitmap of the same bit count (words
    // missing in Source count as zero; bits above BitCount stay clear).
    void AndBits(const TDataBitmap& Source);
    void OrBits(const TDataBitmap& Source);
    void XorBits(const TDataBitmap& Source);
    void NotBits();
    void ClearBits();
    void SetBits();
    // Same bit count as Source, words copied.
    void Assign(const TDataBitmap& Source);

private:
    bool NextBits(int32_t& Value, int32_t NumBits, bool FindSet) const;
    uint32_t EdgeMask() const;
    uint32_t SourceWord(const TDataBitmap& Source, int32_t Index) const;

    std::vector<uint32_t> FBitmap;  // FBitmapSize = FBitmap.size() * 4 bytes
    int32_t FBitCount = 0;
    int32_t FAllocatedBits = 0;
    int32_t FEdgeBits = 0;  // bits used in the last word; 0 when it is full
    int32_t FNumOfWords = 0;
};

}  // namespace veskar
