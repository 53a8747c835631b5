// A disk file: one operating-system handle shared by every handle of the
// object in the process, one file position for all of them (kept with the
// operating-system handle, reached with positioned I/O), share modes and
// byte-range locks of the operating-system layer (foundation/osfiles.h). Every
// data operation runs inside the file section.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/osfiles.h"
#include "storage/basefile.h"

namespace veskar {

class TPhysicalFile : public TBaseFile {
public:
    explicit TPhysicalFile(TDataEngine* Owner);
    // Closes the operating-system handle when it is still open.
    ~TPhysicalFile() override;

    bool IsMemory() const noexcept override { return false; }
    int64_t GetFileSize() override;
    // Creates (or empties) the disk file, read-write and exclusive, then a
    // first handle.
    int32_t CreateNew() override;
    // The first open in the process opens the disk file: its read-only
    // attribute sets ReadOnly and MarkedReadOnly; when a read-write open fails,
    // a read-only one is tried and sets ReadOnly.
    int32_t Open() override;
    // The last close closes the operating-system handle.
    int32_t Close(int32_t FileHandle) override;
    // Renames the disk file (never over an existing one), then the name.
    int32_t Rename(const std::string& NewName) override;
    int32_t Delete() override;
    int32_t Read(int32_t FileHandle, void* Buffer, int32_t NumBytes) override;
    int32_t Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes) override;
    bool Flush(int32_t FileHandle) override;
    int64_t Seek(int32_t FileHandle, int32_t From, int64_t Position) override;
    bool Lock(int64_t Offset, int64_t LockLength) override;
    bool Unlock(int64_t Offset, int64_t LockLength) override;

    // The operating-system handle; InvalidDiskFileHandle while closed.
    TDiskFileHandle PhysicalHandle() const noexcept { return FPhysicalHandle; }

private:
    // The negated engine code of the last operating-system error.
    int32_t OSFailure();
    void CloseHandle() noexcept;

    TDiskFileHandle FPhysicalHandle = InvalidDiskFileHandle;
    // The shared handle could only be opened for reading.
    bool FHandleReadOnly = false;
};

}  // namespace veskar
