// One user's open handle on a shared file of the engine's file registry.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/engineerror.h"
#include "storage/basefile.h"

namespace veskar {

// Carries the file name and the open flags, turns the registry's negative
// codes into raised engine errors (named after ProperFileName) and offers
// positioned reads and writes, 8-bit strings, copies and byte-range locks.
//
// A disk file has one position for all handles of the process: a caller that
// pairs Seek with Read or Write does both between LockFile and UnlockFile.
class TEngineFile {
public:
    TEngineFile();
    TEngineFile(const TEngineFile&) = delete;
    TEngineFile& operator=(const TEngineFile&) = delete;
    // Closes an open file; never raises.
    virtual ~TEngineFile();

    // The name used in error texts: the file name here; the table files
    // answer with their table's name.
    virtual std::string GetProperFileName() const;
    std::string ProperFileName() const { return GetProperFileName(); }

    // 11010 when the file does not exist; else the registry's open with this
    // object's flags (a negative result is raised as its absolute value).
    // ReadOnly and MarkedReadOnly then hold the file's state.
    virtual void OpenFile();
    // Closes the handle (when one is held); IsOpen := false in any case.
    virtual void CloseFile();
    // Creates (or empties) the file and opens it exclusively.
    virtual void CreateFile();
    virtual void DeleteFile();
    // Renames the file in the registry; FileName := NewName afterwards.
    virtual void RenameFile(const std::string& NewName);
    // Copies this file into a new file NewName of the same registry
    // (Compression 1..9: the compressed copy stream).
    virtual void CopyToFile(const std::string& NewName, uint8_t Compression, void* ClientData,
                            pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent);
    // Fills this file from the file or copy stream FromName of the same
    // registry; errors are named after FileName.
    virtual void CopyFromFile(const std::string& FromName, void* ClientData,
                              pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent);
    // Copies this file into EngineFile at its current position.
    virtual void CopyTo(TEngineFile& EngineFile, uint8_t Compression, void* ClientData,
                        pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent);
    // Fills this file from the stream at EngineFile's current position,
    // holding TotalBytes bytes of data.
    virtual void CopyFrom(TEngineFile& EngineFile, int64_t TotalBytes, void* ClientData,
                          pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent);
    // Moves EngineFile past such a stream.
    virtual void SkipFrom(TEngineFile& EngineFile, int64_t TotalBytes);
    // Reads NumBytes at the current position: the count read. Raises 9217
    // when no file is attached, for a negative count or a failing read, and
    // for a short read unless IgnoreLessBytes.
    virtual int32_t Read(void* Buffer, int32_t NumBytes, bool IgnoreLessBytes = false);
    // A length byte, then that many bytes (9217 on a short read of the
    // length, and of the text unless IgnoreLessBytes).
    virtual void ReadString(std::string& Buffer, bool IgnoreLessBytes = false);
    // Writes NumBytes at the current position (0 cuts the file there).
    // Raises 9218 when no file is attached or fewer bytes were written.
    virtual int32_t Write(const void* Buffer, int32_t NumBytes);
    // Flushes the attached file to the operating system; false when that
    // failed or no file is attached.
    virtual bool Flush();

    // A length byte min(255, length), then that many bytes.
    void WriteString(const std::string& Buffer);
    // From 0 (start), 1 (current), 2 (end): the new position; 0 when no file
    // is attached.
    int64_t Seek(int32_t From, int64_t Position);
    int64_t GetPos() { return Seek(SeekFromCurrent, 0); }
    // The size; the position is kept.
    int64_t GetSize();
    bool Exists() const;
    // Enter and leave the shared file's file section (nothing when closed).
    void LockFile();
    void UnlockFile();
    // Lock (LockIt) or unlock a byte range; false when no file is attached.
    bool LockRegion(bool LockIt, int64_t Offset, int64_t LockLength);

    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool Value) { FInMemory = Value; }
    TBaseFile* BaseFile() const { return FBaseFile; }
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& Value) { FFileName = Value; }
    int32_t Handle() const { return FHandle; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    bool IsOpen() const { return FIsOpen; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool Value) { FTemporary = Value; }
    bool Hidden() const { return FHidden; }
    void SetHidden(bool Value) { FHidden = Value; }

protected:
    // The names an error of this file carries: ProperFileName as the table
    // name here; a table's files add their database's name.
    virtual TErrorContext ErrorContext() const;
    // Raises Code with the file's error context.
    [[noreturn]] void RaiseFileError(uint16_t Code) const;
    // Raises the absolute value of a negative registry result.
    void CheckResult(int32_t Result) const;

private:
    bool FInMemory = false;
    TBaseFile* FBaseFile = nullptr;
    std::string FFileName;
    int32_t FHandle = 0;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FIsOpen = false;
    bool FTemporary = false;
    bool FHidden = false;
};

// Holds the file section of a file's shared file for a scope (nothing when
// the file is not open).
class TFileSectionLock {
public:
    explicit TFileSectionLock(const TEngineFile& File) : FBaseFile(File.BaseFile()) {
        if (FBaseFile) FBaseFile->EnterFileSection();
    }
    TFileSectionLock(const TFileSectionLock&) = delete;
    TFileSectionLock& operator=(const TFileSectionLock&) = delete;
    ~TFileSectionLock() {
        if (FBaseFile) FBaseFile->LeaveFileSection();
    }

private:
    TBaseFile* FBaseFile;
};

}  // namespace veskar
