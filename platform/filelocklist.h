// The byte-range locks held on one file within the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veskar {

// A sorted list of non-overlapping locked ranges. A lock is refused when it
// overlaps any range in the list, whoever took it. Offsets are 0 to
// INT64_MAX; a range has at least one byte and its last byte is at most
// INT64_MAX. Each range carries the tag of its owner (0 when the caller does
// not tell owners apart); Unlock and Holds match the owner as well.
//
// Not synchronised: the owner guards it (disk files with their lock mutex,
// memory files with their lock section).
class TFileLockList {
public:
    struct TRange {
        int64_t Start;
        int64_t Last;  // last byte, inclusive
        uint64_t Owner;
    };

    // True when (Offset, Length) is a valid range: Offset >= 0, Length >= 1,
    // Offset + Length - 1 <= INT64_MAX.
    static bool ValidRange(int64_t Offset, int64_t Length) noexcept;

    // Adds the range; false when it is invalid or overlaps a held range.
    bool Lock(int64_t Offset, int64_t Length, uint64_t Owner = 0);
    // Removes the range held by Owner with exactly this offset and length;
    // false when there is none.
    bool Unlock(int64_t Offset, int64_t Length, uint64_t Owner = 0);
    // Removes the range that starts at Offset whatever its length; false when
    // there is none.
    bool UnlockAt(int64_t Offset);
    // True when Owner holds exactly this range.
    bool Holds(int64_t Offset, int64_t Length, uint64_t Owner = 0) const;
    // Removes every range of Owner; returns how many were removed.
    int RemoveOwner(uint64_t Owner);
    // True when any held range overlaps (Offset, Length).
    bool Overlaps(int64_t Offset, int64_t Length) const;

    int Count() const noexcept { return static_cast<int>(FRanges.size()); }
    const TRange& Range(int Index) const { return FRanges.at(static_cast<size_t>(Index)); }
    void Clear() noexcept { FRanges.clear(); }

private:
    // Index of the first range starting at or after Offset.
    size_t LowerBound(int64_t Offset) const noexcept;

    std::vector<TRange> FRanges;
};

}  // namespace veskar
