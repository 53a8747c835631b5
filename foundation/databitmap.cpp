#include "foundation/databitmap.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace veskar {

namespace {

// Number (0..31) of the k-th (from 1) lowest set bit of Word; Word has at
// least k bits set.
int LowestSetBit(uint32_t Word, int32_t k) {
    while (--k > 0)
        Word &= Word - 1u;
    return std::countr_zero(Word);
}

// Number (0..31) of the k-th (from 1) highest set bit of Word.
int HighestSetBit(uint32_t Word, int32_t k) {
    while (--k > 0)
        Word &= ~(0x80000000u >> std::countl_zero(Word));
    return 31 - std::countl_zero(Word);
}

}  // namespace

uint32_t TDataBitmap::EdgeMask() const {
    return FEdgeBits == 0 ? 0xFFFFFFFFu : (1u << FEdgeBits) - 1u;
}

uint32_t TDataBitmap::SourceWord(const TDataBitmap& Source, int32_t Index) const {
    return Index < Source.FNumOfWords ? Source.FBitmap[static_cast<size_t>(Index)] : 0u;
}

void TDataBitmap::SetBitCount(int32_t Value) {
    if (Value < 0)
        Value = 0;
    if (Value == FBitCount)
        return;
    const int32_t oldWords = FNumOfWords;
    FBitCount = Value;
    FEdgeBits = Value % 32;
    FNumOfWords = static_cast<int32_t>((static_cast<int64_t>(Value) + 31) / 32);
    FAllocatedBits = static_cast<int32_t>(static_cast<int64_t>(FNumOfWords) * 32);
    if (static_cast<size_t>(FNumOfWords) > FBitmap.size())
        FBitmap.resize(static_cast<size_t>(FNumOfWords), 0u);
    // Clear what lies above the new count so that a later growth shows zeros.
    if (FNumOfWords < oldWords)
        std::fill(FBitmap.begin() + FNumOfWords, FBitmap.begin() + oldWords, 0u);
    if (FNumOfWords > 0)
        FBitmap[static_cast<size_t>(FNumOfWords - 1)] &= EdgeMask();
}

bool TDataBitmap::BitSet(int32_t Value) const {
    assert(Value >= 1 && Value <= FBitCount);
    const uint32_t bit = static_cast<uint32_t>(Value - 1);
    return (FBitmap[bit / 32] >> (bit % 32)) & 1u;
}

void TDataBitmap::SetBit(int32_t Value) {
    assert(Value >= 1 && Value <= FBitCount);
    const uint32_t bit = static_cast<uint32_t>(Value - 1);
    FBitmap[bit / 32] |= 1u << (bit % 32);
}

void TDataBitmap::ClearBit(int32_t Value) {
    assert(Value >= 1 && Value <= FBitCount);
    const uint32_t bit = static_cast<uint32_t>(Value - 1);
    FBitmap[bit / 32] &= ~(1u << (bit % 32));
}

int32_t TDataBitmap::TotalBitsSet() const {
    int32_t total = 0;
    for (int32_t i = 0; i < FNumOfWords; ++i)
        total += std::popcount(FBitmap[static_cast<size_t>(i)]);
    return total;
}

bool TDataBitmap::NextBits(int32_t& Value, int32_t NumBits, bool FindSet) const {
    if (NumBits < 1)
        return false;
    const int64_t first = std::max<int64_t>(static_cast<int64_t>(Value) + 1, 1);
    if (first > FBitCount)
        return false;
    int32_t remaining = NumBits;
    const int64_t startBit = first - 1;
    for (int64_t word = startBit / 32; word < FNumOfWords; ++word) {
        uint32_t bits = FBitmap[static_cast<size_t>(word)];
        if (!FindSet)
            bits = ~bits;
        if (word == startBit / 32)
            bits &= 0xFFFFFFFFu << (startBit % 32);
        if (word == FNumOfWords - 1)
            bits &= EdgeMask();
        // Whole words are skipped by their count; only the word holding the
        // wanted bit is searched bit by bit.
        const int32_t count = std::popcount(bits);
        if (count < remaining) {
            remaining -= count;
            continue;
        }
        Value = static_cast<int32_t>(word * 32 + LowestSetBit(bits, remaining) + 1);
        return true;
    }
    return false;
}

bool TDataBitmap::NextBitsSet(int32_t& Value, int32_t NumBits) const {
    return NextBits(Value, NumBits, true);
}

bool TDataBitmap::NextBitsClear(int32_t& Value, int32_t NumBits) const {
    return NextBits(Value, NumBits, false);
}

bool TDataBitmap::PriorBitsSet(int32_t& Value, int32_t NumBits) const {
    if (NumBits < 1)
        return false;
    const int64_t last = std::min<int64_t>(static_cast<int64_t>(Value) - 1, FBitCount);
    if (last < 1)
        return false;
    int32_t remaining = NumBits;
    const int64_t lastBit = last - 1;
    for (int64_t word = lastBit / 32; word >= 0; --word) {
        uint32_t bits = FBitmap[static_cast<size_t>(word)];
        if (word == lastBit / 32)
            bits &= 0xFFFFFFFFu >> (31 - lastBit % 32);
        const int32_t count = std::popcount(bits);
        if (count < remaining) {
            remaining -= count;
            continue;
        }
        Value = static_cast<int32_t>(word * 32 + HighestSetBit(bits, remaining) + 1);
        return true;
    }
    return false;
}

void TDataBitmap::AndBits(const TDataBitmap& Source) {
    for (int32_t i = 0; i < FNumOfWords; ++i)
        FBitmap[static_cast<size_t>(i)] &= SourceWord(Source, i);
}

void TDataBitmap::OrBits(const TDataBitmap& Source) {
    for (int32_t i = 0; i < FNumOfWords; ++i)
        FBitmap[static_cast<size_t>(i)] |= SourceWord(Source, i);
    if (FNumOfWords > 0)
        FBitmap[static_cast<size_t>(FNumOfWords - 1)] &= EdgeMask();
}

void TDataBitmap::XorBits(const TDataBitmap& Source) {
    for (int32_t i = 0; i < FNumOfWords; ++i)
        FBitmap[static_cast<size_t>(i)] ^= SourceWord(Source, i);
    if (FNumOfWords > 0)
        FBitmap[static_cast<size_t>(FNumOfWords - 1)] &= EdgeMask();
}

void TDataBitmap::NotBits() {
    for (int32_t i = 0; i < FNumOfWords; ++i)
        FBitmap[static_cast<size_t>(i)] = ~FBitmap[static_cast<size_t>(i)];
    if (FNumOfWords > 0)
        FBitmap[static_cast<size_t>(FNumOfWords - 1)] &= EdgeMask();
}

void TDataBitmap::ClearBits() {
    std::fill(FBitmap.begin(), FBitmap.end(), 0u);
}

void TDataBitmap::SetBits() {
    std::fill(FBitmap.begin(), FBitmap.begin() + FNumOfWords, 0xFFFFFFFFu);
    if (FNumOfWords > 0)
        FBitmap[static_cast<size_t>(FNumOfWords - 1)] &= EdgeMask();
}

void TDataBitmap::Assign(const TDataBitmap& Source) {
    if (&Source == this)
        return;
    SetBitCount(Source.FBitCount);
    std::copy(Source.FBitmap.begin(), Source.FBitmap.begin() + FNumOfWords, FBitmap.begin());
}

}  // namespace veskar
