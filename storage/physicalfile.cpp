#include "storage/physicalfile.h"

#include "foundation/oserrors.h"

namespace veskar {

TPhysicalFile::TPhysicalFile(TDataEngine* Owner) : TBaseFile(Owner) {}

TPhysicalFile::~TPhysicalFile() { CloseHandle(); }

int32_t TPhysicalFile::OSFailure() {
    const uint16_t Code = FDataEngine ? FDataEngine->OSError() : OsErrorToEngineError(GetLastOsError());
    return -int32_t(Code);
}

void TPhysicalFile::CloseHandle() noexcept {
    std::lock_guard<std::recursive_mutex> Guard(FLockSection);
    if (FPhysicalHandle != InvalidDiskFileHandle) CloseDiskFile(FPhysicalHandle);
    FPhysicalHandle = InvalidDiskFileHandle;
    FHandleReadOnly = false;
}

int64_t TPhysicalFile::GetFileSize() {
    std::lock_guard<std::recursive_mutex> Guard(FFileSection);
    if (FPhysicalHandle == InvalidDiskFileHandle) return 0;
    const int64_t Size = DiskFileSize(FPhysicalHandle);
    return Size < 0 ? OSFailure() : Size;
}

int32_t TPhysicalFile::CreateNew() {
    std::lock_guard<std::recursive_mutex> Guard(FFileSection);
    if (UseCount() > 0) return -int32_t(VESKAR_OSEACCES);
    CloseHandle();
    const TDiskFileHandle Handle = CreateDiskFile(FileName(), Temporary(), Hidden());
    if (Handle == InvalidDiskFileHandle) return OSFailure();
    {
        std::lock_guard<std::recursive_mutex> LockGuard(FLockSection);
        FPhysicalHandle = Handle;
    }
    SetReadOnly(false);
    SetMarkedReadOnly(false);
    const int32_t Result = NewHandle();
    if (Result < 0) CloseHandle();
    return Result;
}

int32_t TPhysicalFile::Open() {
    std::lock_guard<std::recursive_mutex> Guard(FFileSection);
    if (UseCount() > 0 && FPhysicalHandle != InvalidDiskFileHandle) {
        // Another handle on the open disk file: it reports the shared
        // handle's actual access.
        if (FHandleReadOnly) SetReadOnly(true);
        return NewHandle();
    }
    CloseHandle();
    SetMarkedReadOnly(false);
    const int Attribute = GetFileReadOnlyAttribute(FileName(), Hidden());
    if (Attribute < 0) return OSFailure();
    if (Attribute == 1) {
        SetReadOnly(true);
        SetMarkedReadOnly(true);
    }
    TDiskFileHandle Handle =
        OpenDiskFile(FileName(), ReadOnly(), Exclusive(), Temporary(), Hidden());
    if (Handle == InvalidDiskFileHandle) {
        if (ReadOnly()) return OSFailure();
        Handle = OpenDiskFile(FileName(), true, Exclusive(), Temporary(), Hidden());
        if (Handle == InvalidDiskFileHandle) return OSFailure();
        SetReadOnly(true);
    }
    {
        std::lock_guard<std::recursive_mutex> LockGuard(FLockSection);
        FPhysicalHandle = Handle;
        FHandleReadOnly = ReadOnly();
    }
    const int32_t Result = NewHandle();
    if (Result < 0) CloseHandle();
    return Result;
}

int32_t TPhysicalFile::Close(int32_t FileHandle) {
    std::lock_guard<std::recursive_mutex> Guard(FFileSection);
    const int32_t Result = TBaseFile::Close(FileHandle);
    if (Result == 0 && UseCount() == 0) CloseHandle();
    return Result;
}

int32_t TPhysicalFile::Rename(const std::string& NewName) {
    std::lock_guard<std::recursive_mutex> Guard(FFileSection);
    if (!RenameDiskFile(FileName(), NewName)) return OSFailure();
    return TBaseFile::Rename(NewName);
}

int32_t TPhysicalFile::Delete() {
    std::lock_guard<std::recursive_mutex> Guard(FFileSection);
    if (!DeleteDiskFile(FileName())) return OSFailure();
    return 0;
}

int32_t TPhysicalFile::Read(int32_t FileHandle, void* Buffer, int32_t NumBytes) {
    std::lock_guard<std::recursive_mutex> Guard(FFileSection);
    if (!FindHandle(FileHandle) || NumBytes <= 0) return 0;
    const int32_t Count = ReadDiskFile(FPhysicalHandle, Buffer, NumBytes);
    return Count < 0 ? OSFailure() : Count;
}

int32_t TPhysicalFile::Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes) {
    std::lock_guard<std::recursive_mutex> Guard(FFileSection);
    if (!FindHandle(FileHandle) || NumBytes < 0) return 0;
    if (NumBytes == 0) return TruncateDiskFile(FPhysicalHandle) ? 0 : OSFailure();
    const int32_t Count = WriteDiskFile(FPhysicalHandle, Buffer, NumBytes);
    return Count < 0 ? OSFailure() : Count;
}

bool TPhysicalFile::Flush(int32_t) {
    std::lock_guard<std::recursive_mutex> Guard(FFileSection);
    if (FPhysicalHandle == InvalidDiskFileHandle) return false;
    if (FlushDiskFile(FPhysicalHandle)) return true;
    OSFailure();
    return false;
}

int64_t TPhysicalFile::Seek(int32_t FileHandle, int32_t From, int64_t Position) {
    std::lock_guard<std::recursive_mutex> Guard(FFileSection);
    if (!FindHandle(FileHandle)) return 0;
    const int64_t Result = SeekDiskFile(FPhysicalHandle, From, Position);
    return Result < 0 ? OSFailure() : Result;
}

bool TPhysicalFile::Lock(int64_t Offset, int64_t LockLength) {
    std::lock_guard<std::recursive_mutex> Guard(FLockSection);
    if (FPhysicalHandle == InvalidDiskFileHandle) return false;
    return LockFileRegion(FPhysicalHandle, Offset, LockLength);
}

bool TPhysicalFile::Unlock(int64_t Offset, int64_t LockLength) {
    std::lock_guard<std::recursive_mutex> Guard(FLockSection);
    if (FPhysicalHandle == InvalidDiskFileHandle) return false;
    return UnlockFileRegion(FPhysicalHandle, Offset, LockLength);
}

}  // namespace veskar
