#include "platform/filelocklist.h"

#include <algorithm>
#include <limits>

namespace veskar {

bool TFileLockList::ValidRange(int64_t Offset, int64_t Length) noexcept {
    return Offset >= 0 && Length >= 1 &&
           Length - 1 <= std::numeric_limits<int64_t>::max() - Offset;
}

size_t TFileLockList::LowerBound(int64_t Offset) const noexcept {
    return static_cast<size_t>(
        std::lower_bound(FRanges.begin(), FRanges.end(), Offset,
                         [](const TRange& R, int64_t O) { return R.Start < O; }) -
        FRanges.begin());
}

bool TFileLockList::Overlaps(int64_t Offset, int64_t Length) const {
    if (!ValidRange(Offset, Length)) return false;
    const int64_t Last = Offset + (Length - 1);
    const size_t I = LowerBound(Offset);
    // The ranges are disjoint and sorted: only the one before I can reach
    // into the range from below, only the one at I can start inside it.
    if (I > 0 && FRanges[I - 1].Last >= Offset) return true;
    if (I < FRanges.size() && FRanges[I].Start <= Last) return true;
    return false;
}

bool TFileLockList::Lock(int64_t Offset, int64_t Length, uint64_t Owner) {
    if (!ValidRange(Offset, Length) || Overlaps(Offset, Length)) return false;
    const size_t I = LowerBound(Offset);
    FRanges.insert(FRanges.begin() + static_cast<std::ptrdiff_t>(I),
                   TRange{Offset, Offset + (Length - 1), Owner});
    return true;
}

bool TFileLockList::Holds(int64_t Offset, int64_t Length, uint64_t Owner) const {
    if (!ValidRange(Offset, Length)) return false;
    const size_t I = LowerBound(Offset);
    return I < FRanges.size() && FRanges[I].Start == Offset &&
           FRanges[I].Last == Offset + (Length - 1) && FRanges[I].Owner == Owner;
}

bool TFileLockList::Unlock(int64_t Offset, int64_t Length, uint64_t Owner) {
    if (!Holds(Offset, Length, Owner)) return false;
    FRanges.erase(FRanges.begin() + static_cast<std::ptrdiff_t>(LowerBound(Offset)));
    return true;
}

bool TFileLockList::UnlockAt(int64_t Offset) {
    const size_t I = LowerBound(Offset);
    if (I >= FRanges.size() || FRanges[I].Start != Offset) return false;
    FRanges.erase(FRanges.begin() + static_cast<std::ptrdiff_t>(I));
    return true;
}

int TFileLockList::RemoveOwner(uint64_t Owner) {
    const auto Removed = std::remove_if(FRanges.begin(), FRanges.end(),
                                        [Owner](const TRange& R) { return R.Owner == Owner; });
    const int Count = static_cast<int>(FRanges.end() - Removed);
    FRanges.erase(Removed, FRanges.end());
    return Count;
}

}  // namespace veskar
