#include "foundation/handleobjects.h"

#include <algorithm>
#include <string>

#include "platform/exception.h"

namespace veskar {

THandleObject::~THandleObject() = default;

THandleObjects::THandleObjects(int32_t MaximumSize, bool ObjectsAreLockable)
    : FLockableObjects(ObjectsAreLockable),
      // A table smaller than 16 still grows by at least one slot.
      FObjectExpandCount(std::max<int32_t>(MaximumSize / 16, 1)) {
    FHandles.SetBitCount(MaximumSize);
    if (FLockableObjects)
        FObjectLocks = std::make_unique<TSpinCounter[]>(static_cast<size_t>(FHandles.BitCount()) + 1);
}

THandleObjects::~THandleObjects() {
    FreeObjects();
}

void THandleObjects::PutObject(int32_t Handle, THandleObject* Value) {
    const int32_t needed = Handle + 1;
    // Grown first: when that fails nothing of the table has changed.
    if (static_cast<size_t>(needed) > FObjects.size()) {
        const int64_t capacity =
            (static_cast<int64_t>(needed) + FObjectExpandCount - 1) / FObjectExpandCount * FObjectExpandCount;
        FObjects.resize(static_cast<size_t>(capacity), nullptr);
    }
    if (needed > FNumObjects.load(std::memory_order_relaxed))
        FNumObjects.store(needed, std::memory_order_release);
    FObjects[static_cast<size_t>(Handle)] = Value;
}

void THandleObjects::AddObject(THandleObject* Value, bool AcquireLock) {
    int32_t handle = 0;
    if (!FHandles.NextBitClear(handle))
        throw Exception("Handle objects container capacity (" + std::to_string(FHandles.BitCount()) +
                        ") exceeded");
    PutObject(handle, Value);
    FHandles.SetBit(handle);
    Value->SetHandle(handle);
    if (AcquireLock && FLockableObjects && !LockObject(Value, 1, 0)) {
        // The caller gets no object back, so the table must not keep it.
        FHandles.ClearBit(handle);
        FObjects[static_cast<size_t>(handle)] = nullptr;
        Value->SetHandle(0);
        throw Exception("Cannot lock new handle object (" + std::to_string(handle) + ")");
    }
}

bool THandleObjects::RemoveObject(THandleObject* Value, bool ReleaseLock) {
    const int32_t handle = Value->Handle();
    if (handle == 0)
        return false;
    bool wasSet = false;
    if (ValidHandle(handle) && FHandles.BitSet(handle)) {
        wasSet = true;
        FHandles.ClearBit(handle);
        FObjects[static_cast<size_t>(handle)] = nullptr;
        if (ReleaseLock && FLockableObjects && !FFreeing)
            UnlockObject(Value);
    }
    Value->SetHandle(0);
    return wasSet;
}

void THandleObjects::SetObject(THandleObject* Value) {
    const int32_t handle = Value->Handle();
    if (!ValidHandle(handle))
        return;
    PutObject(handle, Value);
    FHandles.SetBit(handle);
}

void THandleObjects::ClearObject(THandleObject* Value) {
    const int32_t handle = Value->Handle();
    if (!ValidHandle(handle))
        return;
    FHandles.ClearBit(handle);
    if (static_cast<size_t>(handle) < FObjects.size())
        FObjects[static_cast<size_t>(handle)] = nullptr;
}

bool THandleObjects::ObjectExists(int32_t Handle) const {
    return ValidHandle(Handle) && FHandles.BitSet(Handle);
}

THandleObject* THandleObjects::FindObject(int32_t Handle) const {
    return ObjectExists(Handle) ? FObjects[static_cast<size_t>(Handle)] : nullptr;
}

bool THandleObjects::NextObject(int32_t& Handle, THandleObject*& HandleObject) const {
    int32_t handle = Handle;
    if (FHandles.NextBitSet(handle)) {
        Handle = handle;
        HandleObject = FObjects[static_cast<size_t>(handle)];
        return true;
    }
    HandleObject = nullptr;
    return false;
}

bool THandleObjects::LockObject(const THandleObject* Value, uint32_t WaitCount, uint32_t WaitTime) {
    const int32_t handle = Value->Handle();
    if (!FLockableObjects || !ValidHandle(handle))
        return false;
    return AcquireExclusive(FObjectLocks[static_cast<size_t>(handle)], WaitCount, WaitTime);
}

bool THandleObjects::UnlockObject(const THandleObject* Value) {
    const int32_t handle = Value->Handle();
    if (!FLockableObjects || !ValidHandle(handle) || handle >= NumObjects())
        return false;
    return ReleaseExclusive(FObjectLocks[static_cast<size_t>(handle)]);
}

void THandleObjects::ClearObjects() {
    FHandles.ClearBits();
    std::fill(FObjects.begin(), FObjects.end(), nullptr);
}

void THandleObjects::FreeObjects() {
    struct FreeingScope {
        bool& Flag;
        bool Old;
        explicit FreeingScope(bool& flag) : Flag(flag), Old(flag) { Flag = true; }
        ~FreeingScope() { Flag = Old; }
    } scope(FFreeing);
    // The next handle is searched after each free: freeing one object may
    // take others out of the table.
    int32_t handle = 0;
    while (FHandles.NextBitSet(handle)) {
        THandleObject* object = FObjects[static_cast<size_t>(handle)];
        FHandles.ClearBit(handle);
        FObjects[static_cast<size_t>(handle)] = nullptr;
        delete object;
    }
}

}  // namespace veskar
