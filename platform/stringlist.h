// A list of 8-bit strings, each with an object slot, optionally kept sorted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veskar {

// What a sorted list does when a string that it already holds is added.
enum TDuplicates {
    dupIgnore,  // the add is dropped; the index of the existing string is returned
    dupAccept,  // the string is added again (before the equal ones)
    dupError    // EStringListError is raised
};

// Strings with one untyped object slot each. Unsorted by default; a sorted
// list keeps its strings in CompareStrings order and applies Duplicates.
// Comparisons ignore case in the Windows-1252 sense unless CaseSensitive is
// set. Derived lists change the order by overriding CompareStrings (and, if
// they need to, Find and Sort).
//
// Objects are not owned unless an object deleter is set (OwnObjects<T>()):
// then every object that leaves the list (Delete, Clear, SetObject, the
// destructor) is passed to the deleter. An add that a sorted list ignores as a
// duplicate does not take the object: the caller keeps it.
//
// Not thread-safe: a list is used by one thread at a time.
class TStringList {
public:
    using TObjectDeleter = void (*)(void*);

    TStringList() = default;
    virtual ~TStringList();
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;

    int Count() const noexcept { return static_cast<int>(FList.size()); }
    const std::string& Strings(int Index) const;
    const std::string& operator[](int Index) const { return Strings(Index); }
    // Replaces the string at Index; not allowed on a sorted list.
    void SetString(int Index, std::string Value);

    void* Objects(int Index) const;
    template <class T>
    T* ObjectAs(int Index) const { return static_cast<T*>(Objects(Index)); }
    void SetObject(int Index, void* Value);

    // Appends (unsorted) or inserts at the sorted position; returns the index.
    int Add(std::string S) { return AddObject(std::move(S), nullptr); }
    int AddObject(std::string S, void* Object);
    // Positional insert (0 <= Index <= Count); not allowed on a sorted list.
    void Insert(int Index, std::string S) { InsertObject(Index, std::move(S), nullptr); }
    void InsertObject(int Index, std::string S, void* Object);
    void Delete(int Index);
    void Clear();

    // Index of the string (compared by CompareStrings), -1 when absent.
    int IndexOf(std::string_view S) const;
    // Index of the first item holding the object, -1 when none does.
    int IndexOfObject(const void* Object) const;
    // Adds every string and object of Source (objects are shared, not copied).
    void AddStrings(const TStringList& Source);
    // Clear, then AddStrings.
    void Assign(const TStringList& Source);

    // Binary search of a sorted list. True when S is found; Index is then its
    // position (with dupAccept the first of the equal run), otherwise the
    // position where S would be inserted.
    virtual bool Find(std::string_view S, int& Index) const;
    // Sorts the items by CompareStrings (stable).
    virtual void Sort();

    bool Sorted() const noexcept { return FSorted; }
    void SetSorted(bool Value);  // sorting is done when it is switched on
    TDuplicates Duplicates() const noexcept { return FDuplicates; }
    void SetDuplicates(TDuplicates Value) noexcept { FDuplicates = Value; }
    bool CaseSensitive() const noexcept { return FCaseSensitive; }
    void SetCaseSensitive(bool Value);  // a sorted list is sorted again
    int Capacity() const noexcept { return static_cast<int>(FList.capacity()); }
    void SetCapacity(int Value);

    void SetObjectDeleter(TObjectDeleter Deleter) noexcept { FObjectDeleter = Deleter; }
    template <class T>
    void OwnObjects() noexcept {
        FObjectDeleter = [](void* P) { delete static_cast<T*>(P); };
    }
    bool OwnsObjects() const noexcept { return FObjectDeleter != nullptr; }

protected:
    // -1, 0 or 1: the order of two strings in this list.
    virtual int CompareStrings(std::string_view S1, std::string_view S2) const;
    // Inserts without any sorted-list checks.
    void InsertItem(int Index, std::string S, void* Object);
    void CheckIndex(int Index) const;

private:
    struct TItem {
        std::string FString;
        void* FObject;
    };
    void FreeObject(void* Object) noexcept;

    std::vector<TItem> FList;
    bool FSorted = false;
    bool FCaseSensitive = false;
    TDuplicates FDuplicates = dupIgnore;
    TObjectDeleter FObjectDeleter = nullptr;
};

// Integer values kept in a string list's object slot.
inline void* IntToObject(std::intptr_t Value) noexcept { return reinterpret_cast<void*>(Value); }
inline std::intptr_t ObjectToInt(const void* Object) noexcept {
    return reinterpret_cast<std::intptr_t>(Object);
}

}  // namespace veskar
