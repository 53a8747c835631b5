// Tables that give objects small integer handles (1..maximum size), optionally
// with a spin lock per handle. A table is not thread-safe itself: its users
// guard adding, removing and lookups. The per-handle locks may be taken and
// released by any thread at any time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/databitmap.h"
#include "foundation/spinlock.h"

namespace veskar {

// Base of every object known by a handle; handle 0 means none.
class THandleObject {
public:
    THandleObject() = default;
    THandleObject(const THandleObject&) = delete;
    THandleObject& operator=(const THandleObject&) = delete;
    virtual ~THandleObject();

    int32_t Handle() const { return FHandle; }
    void SetHandle(int32_t Value) { FHandle = Value; }

private:
    int32_t FHandle = 0;
};

class THandleObjects {
public:
    THandleObjects(int32_t MaximumSize, bool ObjectsAreLockable);
    THandleObjects(const THandleObjects&) = delete;
    THandleObjects& operator=(const THandleObjects&) = delete;
    // Frees the objects still in the table.
    ~THandleObjects();

    // Gives Value the lowest free handle. Raises Exception when the table is
    // full; with AcquireLock on a lockable table also takes the handle's lock
    // (one try, no wait), raising Exception (and taking Value out again) when
    // that fails.
    void AddObject(THandleObject* Value, bool AcquireLock);
    // Takes Value out of the table (with ReleaseLock also frees its handle's
    // lock, except while FreeObjects runs); sets its handle to 0. Returns
    // whether its handle was in use.
    bool RemoveObject(THandleObject* Value, bool ReleaseLock);
    // Puts Value into the table under the handle it already carries
    // (1..maximum); no lock change.
    void SetObject(THandleObject* Value);
    // Takes Value's handle out of the table; frees nothing.
    void ClearObject(THandleObject* Value);

    bool ObjectExists(int32_t Handle) const;
    // The object with that handle; nullptr when out of range or not in use.
    THandleObject* FindObject(int32_t Handle) const;
    // The next handle in use above Handle (start with 0) and its object.
    bool NextObject(int32_t& Handle, THandleObject*& HandleObject) const;

    // The handle's lock: up to WaitCount tries, WaitTime ms between them.
    bool LockObject(const THandleObject* Value, uint32_t WaitCount, uint32_t WaitTime);
    bool UnlockObject(const THandleObject* Value);

    // Takes every object out of the table without freeing it.
    void ClearObjects();
    // Takes every object out in handle order and frees it.
    void FreeObjects();

    int32_t NumObjects() const { return FNumObjects.load(std::memory_order_acquire); }

private:
    bool ValidHandle(int32_t Handle) const { return Handle >= 1 && Handle <= FHandles.BitCount(); }
    void PutObject(int32_t Handle, THandleObject* Value);

    TDataBitmap FHandles;
    bool FLockableObjects;
    bool FFreeing = false;
    std::vector<THandleObject*> FObjects;  // by handle; FObjectCapacity = its size
    // One lock per possible handle, allocated once at full size: lock and
    // unlock calls run on other threads while objects are added.
    std::unique_ptr<TSpinCounter[]> FObjectLocks;
    std::atomic<int32_t> FNumObjects{0};
    int32_t FObjectExpandCount;
};

}  // namespace veskar
