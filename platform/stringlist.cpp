#include "platform/stringlist.h"

#include <algorithm>

#include "platform/ansicase.h"
#include "platform/exception.h"

namespace veskar {

TStringList::~TStringList() {
    if (FObjectDeleter)
        for (TItem& Item : FList) FreeObject(Item.FObject);
}

void TStringList::FreeObject(void* Object) noexcept {
    if (FObjectDeleter && Object) FObjectDeleter(Object);
}

void TStringList::CheckIndex(int Index) const {
    if (Index < 0 || Index >= Count())
        throw EStringListError("List index out of bounds (" + std::to_string(Index) + ")");
}

const std::string& TStringList::Strings(int Index) const {
    CheckIndex(Index);
    return FList[static_cast<size_t>(Index)].FString;
}

void TStringList::SetString(int Index, std::string Value) {
    if (FSorted) throw EStringListError("Operation not allowed on sorted list");
    CheckIndex(Index);
    FList[static_cast<size_t>(Index)].FString = std::move(Value);
}

void* TStringList::Objects(int Index) const {
    CheckIndex(Index);
    return FList[static_cast<size_t>(Index)].FObject;
}

void TStringList::SetObject(int Index, void* Value) {
    CheckIndex(Index);
    void*& Slot = FList[static_cast<size_t>(Index)].FObject;
    if (Slot != Value) {
        FreeObject(Slot);
        Slot = Value;
    }
}

int TStringList::AddObject(std::string S, void* Object) {
    int Index = Count();
    if (FSorted) {
        if (Find(S, Index)) {
            if (FDuplicates == dupIgnore) return Index;
            if (FDuplicates == dupError)
                throw EStringListError("String list does not allow duplicates");
        }
    }
    InsertItem(Index, std::move(S), Object);
    return Index;
}

void TStringList::InsertObject(int Index, std::string S, void* Object) {
    if (FSorted) throw EStringListError("Operation not allowed on sorted list");
    if (Index < 0 || Index > Count())
        throw EStringListError("List index out of bounds (" + std::to_string(Index) + ")");
    InsertItem(Index, std::move(S), Object);
}

void TStringList::InsertItem(int Index, std::string S, void* Object) {
    FList.insert(FList.begin() + Index, TItem{std::move(S), Object});
}

void TStringList::Delete(int Index) {
    CheckIndex(Index);
    void* Object = FList[static_cast<size_t>(Index)].FObject;
    FList.erase(FList.begin() + Index);
    FreeObject(Object);
}

void TStringList::Clear() {
    std::vector<TItem> Old;
    Old.swap(FList);
    for (TItem& Item : Old) FreeObject(Item.FObject);
}

int TStringList::IndexOf(std::string_view S) const {
    if (FSorted) {
        int Index = 0;
        return Find(S, Index) ? Index : -1;
    }
    for (int I = 0; I < Count(); ++I)
        if (CompareStrings(FList[static_cast<size_t>(I)].FString, S) == 0) return I;
    return -1;
}

int TStringList::IndexOfObject(const void* Object) const {
    for (int I = 0; I < Count(); ++I)
        if (FList[static_cast<size_t>(I)].FObject == Object) return I;
    return -1;
}

void TStringList::AddStrings(const TStringList& Source) {
    if (&Source == this) return;
    for (const TItem& Item : Source.FList) AddObject(Item.FString, Item.FObject);
}

void TStringList::Assign(const TStringList& Source) {
    if (&Source == this) return;
    Clear();
    AddStrings(Source);
}

bool TStringList::Find(std::string_view S, int& Index) const {
    bool Found = false;
    int L = 0;
    int H = Count() - 1;
    while (L <= H) {
        const int I = L + (H - L) / 2;
        const int C = CompareStrings(FList[static_cast<size_t>(I)].FString, S);
        if (C < 0) {
            L = I + 1;
        } else {
            H = I - 1;
            if (C == 0) {
                Found = true;
                if (FDuplicates != dupAccept) L = I;  // stop at the first equal met
            }
        }
    }
    Index = L;
    return Found;
}

void TStringList::Sort() {
    std::stable_sort(FList.begin(), FList.end(), [this](const TItem& A, const TItem& B) {
        return CompareStrings(A.FString, B.FString) < 0;
    });
}

void TStringList::SetSorted(bool Value) {
    if (Value == FSorted) return;
    if (Value) Sort();
    FSorted = Value;
}

void TStringList::SetCaseSensitive(bool Value) {
    if (Value == FCaseSensitive) return;
    FCaseSensitive = Value;
    if (FSorted) Sort();
}

void TStringList::SetCapacity(int Value) {
    if (Value > Count()) FList.reserve(static_cast<size_t>(Value));
}

int TStringList::CompareStrings(std::string_view S1, std::string_view S2) const {
    return FCaseSensitive ? AnsiCompareText(S1, S2) : AnsiCompareTextIgnoreCase(S1, S2);
}

}  // namespace veskar
