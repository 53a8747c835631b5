#include "storage/enginefile.h"

#include <algorithm>

#include "foundation/engine.h"
#include "foundation/errorcodes.h"

namespace veskar {

TEngineFile::TEngineFile() = default;

TEngineFile::~TEngineFile() {
    try {
        if (FIsOpen || FHandle > 0) TEngineFile::CloseFile();
    } catch (...) {
    }
}

std::string TEngineFile::GetProperFileName() const { return FFileName; }

TErrorContext TEngineFile::ErrorContext() const { return {.TableName = ProperFileName()}; }

void TEngineFile::RaiseFileError(uint16_t Code) const { Engine()->RaiseError(Code, ErrorContext()); }

void TEngineFile::CheckResult(int32_t Result) const {
    if (Result < 0) RaiseFileError(static_cast<uint16_t>(-Result));
}

void TEngineFile::OpenFile() {
    if (!Exists()) RaiseFileError(VESKAR_OSENOENT);
    FMarkedReadOnly = false;
    TDataEngine::TFileOpenFlags Flags;
    Flags.Exclusive = FExclusive;
    Flags.ReadOnly = FReadOnly;
    Flags.Temporary = FTemporary;
    Flags.Hidden = FHidden;
    TBaseFile* NewFile = nullptr;
    const int32_t Result = Engine()->OpenFile(FFileName, FInMemory, NewFile, Flags);
    CheckResult(Result);
    FBaseFile = NewFile;
    FHandle = Result;
    FReadOnly = Flags.ReadOnly;
    FMarkedReadOnly = Flags.MarkedReadOnly;
    FIsOpen = true;
}

void TEngineFile::CloseFile() {
    if (FHandle > 0 && FBaseFile) Engine()->CloseFile(FBaseFile, FInMemory, FHandle);
    FBaseFile = nullptr;
    FHandle = 0;
    FIsOpen = false;
}

void TEngineFile::CreateFile() {
    TDataEngine::TFileCreateFlags Flags;
    Flags.Temporary = FTemporary;
    Flags.Hidden = FHidden;
    TBaseFile* NewFile = nullptr;
    const int32_t Result = Engine()->CreateFile(FFileName, FInMemory, NewFile, Flags);
    CheckResult(Result);
    FBaseFile = NewFile;
    FHandle = Result;
    FIsOpen = true;
}

void TEngineFile::DeleteFile() { CheckResult(Engine()->DeleteFile(FFileName, FInMemory)); }

void TEngineFile::RenameFile(const std::string& NewName) {
    CheckResult(Engine()->RenameFile(FFileName, FInMemory, NewName));
    FFileName = NewName;
}

void TEngineFile::CopyToFile(const std::string& NewName, uint8_t Compression, void* ClientData,
                             pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent) {
    if (!FBaseFile) RaiseFileError(VESKAR_READERR);
    CheckResult(Engine()->CopyToFile(FBaseFile, FHandle, FInMemory, NewName, Compression,
                                     ClientData, CopyFileCallback, ProgressPercent));
}

void TEngineFile::CopyFromFile(const std::string& FromName, void* ClientData,
                               pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent) {
    // This copy names the file itself, not the table it belongs to.
    TErrorContext Context = ErrorContext();
    Context.TableName = FFileName;
    if (!FBaseFile) Engine()->RaiseError(VESKAR_WRITEERR, Context);
    const int32_t Result = Engine()->CopyFromFile(FBaseFile, FHandle, FInMemory, FromName,
                                                  ClientData, CopyFileCallback, ProgressPercent);
    if (Result < 0) Engine()->RaiseError(static_cast<uint16_t>(-Result), Context);
}

void TEngineFile::CopyTo(TEngineFile& EngineFile, uint8_t Compression, void* ClientData,
                         pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent) {
    if (!FBaseFile) RaiseFileError(VESKAR_READERR);
    if (!EngineFile.FBaseFile) RaiseFileError(VESKAR_WRITEERR);
    CheckResult(Engine()->CopyToHandle(FBaseFile, FHandle, EngineFile.FBaseFile,
                                       EngineFile.FHandle, Compression, ClientData,
                                       CopyFileCallback, ProgressPercent));
}

void TEngineFile::CopyFrom(TEngineFile& EngineFile, int64_t TotalBytes, void* ClientData,
                           pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent) {
    if (!FBaseFile) RaiseFileError(VESKAR_WRITEERR);
    if (!EngineFile.FBaseFile) RaiseFileError(VESKAR_READERR);
    CheckResult(Engine()->CopyFromHandle(FBaseFile, FHandle, EngineFile.FBaseFile,
                                         EngineFile.FHandle, TotalBytes, ClientData,
                                         CopyFileCallback, ProgressPercent));
}

void TEngineFile::SkipFrom(TEngineFile& EngineFile, int64_t TotalBytes) {
    if (!EngineFile.FBaseFile) RaiseFileError(VESKAR_READERR);
    CheckResult(Engine()->SkipFromHandle(EngineFile.FBaseFile, EngineFile.FHandle, TotalBytes));
}

int32_t TEngineFile::Read(void* Buffer, int32_t NumBytes, bool IgnoreLessBytes) {
    if (!FBaseFile || NumBytes < 0) RaiseFileError(VESKAR_READERR);
    const int32_t Count = FBaseFile->Read(FHandle, Buffer, NumBytes);
    // A negative count is a failed read, never a short one.
    if (Count < 0 || (Count < NumBytes && !IgnoreLessBytes)) RaiseFileError(VESKAR_READERR);
    return Count;
}

void TEngineFile::ReadString(std::string& Buffer, bool IgnoreLessBytes) {
    uint8_t Length = 0;
    Read(&Length, 1, false);
    Buffer.assign(Length, '\0');
    const int32_t Count = Read(Buffer.data(), Length, IgnoreLessBytes);
    Buffer.resize(static_cast<size_t>(Count));
}

int32_t TEngineFile::Write(const void* Buffer, int32_t NumBytes) {
    if (!FBaseFile || NumBytes < 0) RaiseFileError(VESKAR_WRITEERR);
    const int32_t Count = FBaseFile->Write(FHandle, Buffer, NumBytes);
    if (Count < NumBytes) RaiseFileError(VESKAR_WRITEERR);
    return Count;
}

bool TEngineFile::Flush() { return FBaseFile && FBaseFile->Flush(FHandle); }

void TEngineFile::WriteString(const std::string& Buffer) {
    const uint8_t Length = static_cast<uint8_t>(std::min<size_t>(Buffer.size(), 255));
    // One write keeps the length byte and the text together.
    uint8_t Data[256];
    Data[0] = Length;
    std::copy_n(Buffer.data(), Length, Data + 1);
    Write(Data, Length + 1);
}

int64_t TEngineFile::Seek(int32_t From, int64_t Position) {
    if (!FBaseFile) return 0;
    return FBaseFile->Seek(FHandle, From, Position);
}

int64_t TEngineFile::GetSize() {
    if (!FBaseFile) return 0;
    TFileSectionLock Section(*this);
    const int64_t OldPosition = Seek(SeekFromCurrent, 0);
    const int64_t Size = Seek(SeekFromEnd, 0);
    Seek(SeekFromBeginning, OldPosition);
    return Size;
}

bool TEngineFile::Exists() const { return Engine()->FileExists(FFileName, FInMemory, FHidden); }

void TEngineFile::LockFile() {
    if (FBaseFile) FBaseFile->EnterFileSection();
}

void TEngineFile::UnlockFile() {
    if (FBaseFile) FBaseFile->LeaveFileSection();
}

bool TEngineFile::LockRegion(bool LockIt, int64_t Offset, int64_t LockLength) {
    if (!FBaseFile) return false;
    return LockIt ? FBaseFile->Lock(Offset, LockLength) : FBaseFile->Unlock(Offset, LockLength);
}

}  // namespace veskar
