#include "foundation/localestringlist.h"

#include "foundation/locales.h"

namespace veskar {

TLocaleStringList::TLocaleStringList() {
    SetDuplicates(dupIgnore);
    SetSorted(true);
}

int TLocaleStringList::CompareStrings(std::string_view S1, std::string_view S2) const {
    return CompareLocaleText(FLocaleID, S1, S2, true, 0);
}

// The binary search of Find over the items from Low on, with the given
// comparison of an item and the searched text.
template <class TCompare>
bool TLocaleStringList::Search(int Low, TCompare Compare, int& Index) const {
    bool Found = false;
    int L = Low < 0 ? 0 : Low;
    int H = Count() - 1;
    while (L <= H) {
        const int I = L + (H - L) / 2;
        const int C = Compare(Strings(I));
        if (C < 0) {
            L = I + 1;
        } else {
            H = I - 1;
            if (C == 0) {
                Found = true;
                if (Duplicates() != dupAccept) L = I;  // stop at the first equal met
            }
        }
    }
    Index = L;
    return Found;
}

bool TLocaleStringList::FindUsingPartials(std::string_view S, int& Index) const {
    return Search(
        0,
        [this, S](const std::string& Item) {
            if (!Item.empty() && Item.back() == '*') {
                const size_t Length = Item.size() - 1;
                if (Length == 0) return 0;
                const uint16_t Partial = static_cast<uint16_t>(Length > 0xFFFF ? 0xFFFF : Length);
                return CompareLocaleText(FLocaleID, Item, S, true, Partial);
            }
            return CompareLocaleText(FLocaleID, Item, S, true, 0);
        },
        Index);
}

bool TLocaleStringList::FindPartial(std::string_view S, int& Index, uint16_t PartialLength) const {
    return Search(
        Index,
        [this, S, PartialLength](const std::string& Item) {
            return CompareLocaleText(FLocaleID, Item, S, true, PartialLength);
        },
        Index);
}

}  // namespace veskar
