#include "storage/basefile.h"

#include <algorithm>
#include <cstdint>

namespace veskar {

TBaseFile::TBaseFile(TDataEngine* Owner) : FDataEngine(Owner) {}

TBaseFile::~TBaseFile() = default;

int64_t TBaseFile::GetFileSize() {
    std::lock_guard<std::recursive_mutex> Guard(FFileSection);
    return FFileSize;
}

int32_t TBaseFile::Open() {
    std::lock_guard<std::recursive_mutex> Guard(FFileSection);
    return NewHandle();
}

int32_t TBaseFile::Close(int32_t FileHandle) {
    std::lock_guard<std::recursive_mutex> Guard(FFileSection);
    if (!DropHandle(FileHandle)) return -int32_t(VESKAR_OSENOENT);
    // Locks belong to the users of the file: once nobody has it open, none
    // can be held any more.
    if (FUseCount == 0) ClearLocks();
    return 0;
}

int32_t TBaseFile::Rename(const std::string& NewName) {
    std::lock_guard<std::recursive_mutex> Guard(FFileSection);
    FFileName = NewName;
    return 0;
}

int32_t TBaseFile::Delete() { return 0; }

bool TBaseFile::Flush(int32_t) { return true; }

int64_t TBaseFile::Seek(int32_t FileHandle, int32_t From, int64_t Position) {
    std::lock_guard<std::recursive_mutex> Guard(FFileSection);
    THandleEntry* Entry = FindHandle(FileHandle);
    if (!Entry) return 0;
    int64_t Base;
    switch (From) {
        case SeekFromBeginning:
            Base = 0;
            break;
        case SeekFromCurrent:
            Base = Entry->Position;
            break;
        case SeekFromEnd:
            Base = GetFileSize();
            break;
        default:
            return Entry->Position;
    }
    int64_t NewPosition;
    // A distance that leaves the 64-bit range stops at its edge.
    if (__builtin_add_overflow(Base, Position, &NewPosition))
        NewPosition = Position < 0 ? INT64_MIN : INT64_MAX;
    Entry->Position = NewPosition;
    return NewPosition;
}

bool TBaseFile::Lock(int64_t Offset, int64_t LockLength) {
    std::lock_guard<std::recursive_mutex> Guard(FLockSection);
    return FLocksList.Lock(Offset, LockLength);
}

bool TBaseFile::Unlock(int64_t Offset, int64_t) {
    std::lock_guard<std::recursive_mutex> Guard(FLockSection);
    return FLocksList.UnlockAt(Offset);
}

int32_t TBaseFile::NewHandle() {
    if (FUseCount == UINT16_MAX || FLastHandle == INT32_MAX) return -int32_t(VESKAR_OSEMFILE);
    FHandlesList.push_back(THandleEntry{++FLastHandle, 0});
    ++FUseCount;
    return FLastHandle;
}

TBaseFile::THandleEntry* TBaseFile::FindHandle(int32_t FileHandle) {
    const auto It = std::lower_bound(
        FHandlesList.begin(), FHandlesList.end(), FileHandle,
        [](const THandleEntry& Entry, int32_t Handle) { return Entry.Handle < Handle; });
    if (It == FHandlesList.end() || It->Handle != FileHandle) return nullptr;
    return &*It;
}

bool TBaseFile::DropHandle(int32_t FileHandle) {
    THandleEntry* Entry = FindHandle(FileHandle);
    if (!Entry) return false;
    FHandlesList.erase(FHandlesList.begin() + (Entry - FHandlesList.data()));
    --FUseCount;
    return true;
}

void TBaseFile::ClearHandles() noexcept {
    FHandlesList.clear();
    FUseCount = 0;
}

void TBaseFile::ClearLocks() {
    std::lock_guard<std::recursive_mutex> Guard(FLockSection);
    FLocksList.Clear();
}

}  // namespace veskar
