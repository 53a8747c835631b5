// The shared file object: one per file name and kind (disk or memory) in the
// process, reached only through the engine's file registry
// (TDataEngine::CreateFile, OpenFile, CloseFile, ...). Users hold numbered
// handles on it.
//
// No operation raises: results are counts, positions, Booleans, handles > 0 or
// negative engine codes (the negated code of the failing operating-system
// call for disk files).
//
// Positions: a memory file keeps one position per handle; a disk file has one
// position for all its handles (the shared operating-system handle), so a
// caller pairs Seek with Read or Write while holding the file section
// (EnterFileSection / LeaveFileSection).
//
// Byte-range locks belong to the file object, not to a handle: two handles of
// one file exclude each other.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/engine.h"
#include "platform/filelocklist.h"

namespace veskar {

// Short names for the registry's types (declared in the engine's registry block).
using TFileOpenFlags = TDataEngine::TFileOpenFlags;
using TFileCreateFlags = TDataEngine::TFileCreateFlags;
using pCopyFileCallback = TDataEngine::pCopyFileCallback;

// Seek origins.
inline constexpr int32_t SeekFromBeginning = 0;
inline constexpr int32_t SeekFromCurrent = 1;
inline constexpr int32_t SeekFromEnd = 2;

class TBaseFile {
public:
    explicit TBaseFile(TDataEngine* Owner);
    TBaseFile(const TBaseFile&) = delete;
    TBaseFile& operator=(const TBaseFile&) = delete;
    virtual ~TBaseFile();

    TDataEngine* DataEngine() const noexcept { return FDataEngine; }
    virtual bool IsMemory() const noexcept = 0;

    // --- Virtual operations -------------------------------------------------
    // The size in bytes (a disk file: its operating-system size; 0 when the
    // disk file is not open, a negative code when the size cannot be read).
    virtual int64_t GetFileSize();
    int64_t FileSize() { return GetFileSize(); }
    // Empties (or creates) the file and opens a first handle: the handle or a
    // negative code.
    virtual int32_t CreateNew() = 0;
    // Opens another handle at position 0: the handle or a negative code.
    virtual int32_t Open();
    // Drops the handle: 0, or -11010 for a handle that is not open.
    virtual int32_t Close(int32_t FileHandle);
    // Stores the new name: 0 or a negative code.
    virtual int32_t Rename(const std::string& NewName);
    // 0 or a negative code.
    virtual int32_t Delete();
    // Reads up to NumBytes from the handle's position and advances it: the
    // count read (0 at the end, for a negative position or an unknown handle)
    // or a negative code.
    virtual int32_t Read(int32_t FileHandle, void* Buffer, int32_t NumBytes) = 0;
    // Writes NumBytes at the handle's position and advances it: the count
    // written or a negative code. NumBytes 0 truncates the file at the
    // position and returns 0.
    virtual int32_t Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes) = 0;
    virtual bool Flush(int32_t FileHandle);
    // From 0 (start), 1 (current) or 2 (end) plus the signed distance: the new
    // position (an unknown handle: 0; a disk file: a negative code on failure).
    virtual int64_t Seek(int32_t FileHandle, int32_t From, int64_t Position);
    // Non-waiting byte-range lock of LockLength bytes from Offset; false when
    // any overlapping range is held.
    virtual bool Lock(int64_t Offset, int64_t LockLength);
    // Memory: removes the lock starting at Offset (its length is not
    // compared). Disk: the range must match a held lock exactly.
    virtual bool Unlock(int64_t Offset, int64_t LockLength);

    // --- File section ---------------------------------------------------------
    // Serialises every positioned read and write; re-entrant for its owner.
    void EnterFileSection() { FFileSection.lock(); }
    void LeaveFileSection() { FFileSection.unlock(); }
    std::recursive_mutex& FileSection() noexcept { return FFileSection; }

    // --- Flags and name -------------------------------------------------------
    const std::string& FileName() const noexcept { return FFileName; }
    void SetFileName(const std::string& Value) { FFileName = Value; }
    bool Exclusive() const noexcept { return FExclusive; }
    void SetExclusive(bool Value) noexcept { FExclusive = Value; }
    bool ReadOnly() const noexcept { return FReadOnly; }
    void SetReadOnly(bool Value) noexcept { FReadOnly = Value; }
    // The file carries the read-only attribute.
    bool MarkedReadOnly() const noexcept { return FMarkedReadOnly; }
    void SetMarkedReadOnly(bool Value) noexcept { FMarkedReadOnly = Value; }
    bool Temporary() const noexcept { return FTemporary; }
    void SetTemporary(bool Value) noexcept { FTemporary = Value; }
    bool Hidden() const noexcept { return FHidden; }
    void SetHidden(bool Value) noexcept { FHidden = Value; }

    // Open handles.
    uint16_t UseCount() const noexcept { return FUseCount; }
    // The last handle number given out (numbers count up from 1 and are never
    // reused within the object's life).
    int32_t LastHandle() const noexcept { return FLastHandle; }

protected:
    struct THandleEntry {
        int32_t Handle;
        int64_t Position;
    };

    // A new handle at position 0 (UseCount + 1); -11012 when no more handles
    // can be given out. Callers hold the file section.
    int32_t NewHandle();
    // Removes the handle (UseCount - 1); false when it is not open.
    bool DropHandle(int32_t FileHandle);
    // The handle's entry, nullptr when it is not open.
    THandleEntry* FindHandle(int32_t FileHandle);
    void ClearHandles() noexcept;
    // Drops every emulated lock.
    void ClearLocks();

    TDataEngine* FDataEngine;
    std::recursive_mutex FFileSection;
    std::recursive_mutex FLockSection;
    int64_t FFileSize = 0;

private:
    std::string FFileName;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FTemporary = false;
    bool FHidden = false;
    uint16_t FUseCount = 0;
    int32_t FLastHandle = 0;
    // Sorted by handle (handles are appended in rising order).
    std::vector<THandleEntry> FHandlesList;
    // The emulated byte-range locks (memory files).
    TFileLockList FLocksList;
};

}  // namespace veskar
