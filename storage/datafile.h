// The data file of a table (".dat" by default): the 512-byte header, the
// field definitions and the rows.
//
//   0                      TDataHeader, never enciphered
//   512                    FieldCount x 768-byte TFieldDefinition, enciphered
//                          as one buffer when the table is encrypted
//   512 + 768 x FieldCount row n (from 1) at HeaderSize + (n - 1) x RecordLength,
//                          each row enciphered by itself when encrypted
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/md5.h"
#include "platform/datetime.h"
#include "storage/bufferedfile.h"
#include "storage/dataheader.h"
#include "storage/fielddefinition.h"

namespace veskar {

class TDataFile;
class TDataCursor;

// One row of the data file in the cache (record buffer layout,
// storage/recordbuffer.h). The accessors check that the row is long enough
// for the bytes they touch (8961 otherwise).
class TRecord : public TBuffer {
public:
    explicit TRecord(TDataFile* Owner);

    TDataFile* DataFile() const;

    // Byte 0; setting it marks the buffer dirty.
    uint8_t Status() const;
    void SetStatus(uint8_t Value);
    // Bytes 1..4 when Status is 1 (deleted), else 0; setting stores bytes
    // 1..4 and marks the buffer dirty.
    int32_t NextFreeNumber() const;
    void SetNextFreeNumber(int32_t Value);
    // Bytes 1..4; setting it leaves the dirty mark as it is.
    int32_t OriginalNumber() const;
    void SetOriginalNumber(int32_t Value);
    // Bytes 5..8, marks dirty.
    int32_t ID() const;
    void SetID(int32_t Value);
    // Bytes 9..24, marks dirty.
    TMD5Digest Hash() const;
    void SetHash(const TMD5Digest& Value);

    // Deciphers the row of an encrypted table after copying it in.
    void Read(const uint8_t* ReadBuffer) override;
    // Enciphers the row of an encrypted table after copying it out.
    void Write(uint8_t* WriteBuffer) override;

private:
    // Raises 8961 unless the row holds at least Bytes bytes.
    void CheckRowSize(int32_t Bytes) const;
};

// The items of a remote reply (or of a cursor's kept reply): each a 32-bit
// length n followed by n bytes. The remote session supplies the real reader;
// TReplyBuffer reads from a buffer in memory.
class TReplyReader {
public:
    virtual ~TReplyReader() = default;
    // The bytes of the next item; raises 15002 when the reply holds fewer
    // than its length prefix promises.
    virtual std::string UnpackItem() = 0;
    // Exactly Size bytes into Buffer; raises 15002 for an item of any other
    // size (nothing is copied then).
    void Unpack(void* Buffer, int32_t Size);
    void UnpackString(std::string& Value) { Value = UnpackItem(); }
};

class TReplyBuffer : public TReplyReader {
public:
    TReplyBuffer() = default;
    explicit TReplyBuffer(std::string Bytes) : FBytes(std::move(Bytes)) {}
    std::string UnpackItem() override;
    // Bytes not yet read.
    size_t Remaining() const { return FBytes.size() - FPosition; }

private:
    std::string FBytes;
    size_t FPosition = 0;
};

// Where header repairs report their findings: one line per finding.
using THeaderLogProc = std::function<void(const std::string& Message)>;

// The cursor's log (TDataCursor::DoLog). The cursor layer installs it once;
// RepairHeader(TDataCursor*, ...) of every table file reports through it.
// Without it findings are still counted but not reported.
using TCursorLogProc = void (*)(TDataCursor* DataCursor, const std::string& Message);
void InstallCursorLogProc(TCursorLogProc Proc) noexcept;
// Reports Message through the installed cursor log (nothing without one or
// without a cursor).
void CursorLog(TDataCursor* DataCursor, const std::string& Message);

// The open table's password check (TDataTable::VerifyDigest): called by
// OpenFile of an encrypted table with the stored digest. It finds the
// session's password that opens the digest, installs its cipher data with
// SetCipherData, or raises 10498. Without it an encrypted table does not open
// (10498).
using TVerifyDigestProc = std::function<void(TDataFile& DataFile, const TMD5Digest& Digest)>;

// The local date-time used for LastUpdated (the system clock by default).
using TClockProc = std::function<TDateTime()>;

class TDataFile : public TBufferedFile {
public:
    explicit TDataFile(TBufferedFileOwner* DataTable = nullptr);
    ~TDataFile() override;

    // The table's name for messages (the file name without an owner).
    std::string GetProperFileName() const override;

    // --- Opening ------------------------------------------------------------
    // Opens the file and reads the header, then checks in this order: version
    // (12035 for an older known version, 12036 otherwise), signature (the
    // engine's or the default signature's digest, else 12036), FieldCount
    // (above 1024: 8961), and for an encrypted table the password (the
    // verify-digest call, 10498). Then reads the definitions and initialises
    // the cache. Nothing more is checked here (so that a damaged table can be
    // opened for repair): field offsets and sizes are checked where used. On
    // any error the file is closed again.
    void OpenFile() override;
    // Frees the definitions, then closes.
    void CloseFile() override;
    // Creates the file and sets a fresh header in memory: all zero, version 6,
    // the engine's signature digest, NextEndingRecord 1, dirty.
    void CreateFile() override;

    // --- The file's kind ------------------------------------------------------
    std::unique_ptr<TBuffer> CreateBuffer() override;
    [[noreturn]] void RaiseBuffersCorrupt() override;
    void CheckFileLimits() override;
    void IncNextEndingNumber() override;
    int32_t GetMaxBufferCount() override;
    int32_t GetDefaultReadAheadBuffers() override;
    int32_t GetIOBlockSize() override;
    int32_t GetBufferSize() override;
    int64_t GetHeaderSize() override;
    int32_t GetIOBlocksUsed() override;
    uint32_t GetLastUpdateStamp() override;
    int32_t GetMRUBuffers() override;
    int32_t GetBufferExpand() override;
    int32_t GetReadAheadCount(TBufferCursor* DataCursor, uint8_t Direction) override;

    // --- Header -----------------------------------------------------------------
    // Reads the 512 bytes at offset 0 (9217 on a short read); IsDirty := false.
    void ReadHeader() override;
    // When dirty or forced: UpdateStamp + 1, LastUpdated := now, writes the
    // header, marks the table written to, IsDirty := false. Whether it wrote.
    bool WriteHeader(bool ForceHeader) override;
    // UpdateStamp + 1, dirty, table written to (the write follows at commit).
    void UpdateHeaderStamp() override;
    // Cuts the file to HeaderSize and resets the counters and the free chain.
    void ClearHeader() override;
    // Raises 8961 for the first inconsistency, 15878 for a locale that is not
    // installed. Per field in order (sizes recomputed first): a name that is
    // present, starts with an identifier character (upper-cased) and holds
    // at most 60 characters; no other field of that name (trimmed, any case)
    // or number; a data type; a string, bytes or varbytes length of 1..256
    // (wide) or 1..512, no length on other types; valid default, minimum and
    // maximum texts; decimals only on BCD fields; the running offset; the
    // field number = position. Then the row length, the rows in the file
    // (whole rows, NextEndingRecord, NextFreeRecord) and the BLOB field count.
    void CheckHeader() override;
    // The same checks (without the locale and the duplicate field number,
    // which the field number check covers), each finding reported through
    // the cursor's log and, unless VerifyOnly, fixed; true when nothing was
    // found. Values that cannot be stored (offsets or a row length beyond 16
    // bits) are reported as not fixable. Repair then sets version 6 and an
    // empty free chain and marks header and definitions dirty; writing them
    // is the caller's.
    bool RepairHeader(TDataCursor* DataCursor, bool VerifyOnly) override;
    bool RepairHeader(const THeaderLogProc& Log, bool VerifyOnly);
    // Re-reads the header: true when the update stamp moved.
    bool CheckForChanges() override;
    void GetHeader(TDataHeader& Header) const { Header = FHeader; }
    const TDataHeader& Header() const { return FHeader; }
    // Stores all nine values (the description cut to 100 characters); dirty.
    void UpdateHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                      uint16_t NewUserMinorVersion, bool NewEncrypted,
                      const TMD5Digest& NewDigest, const std::string& NewDescription,
                      int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                      int32_t NewLastAutoIncID);
    bool HeaderIsDirty() const { return FHeader.IsDirty != 0; }
    void SetHeaderDirty() { FHeader.IsDirty = 1; }

    // --- Field definitions -------------------------------------------------------
    // Replaces the definitions (offsets are the caller's): BlobFieldCount
    // recounted (the 257th BLOB field: 9498), RecordLength := 25 + the sum of
    // DataSize + 1 over the stored fields, rounded up to 8 (above 65,534:
    // 9477); more than 1024 fields: 9492. Nothing changes on an error.
    void SetFieldDefinitions(uint16_t NewFieldCount, const TFieldDefinition* Definitions);
    // Reads FieldCount definitions (9217 on a short read), deciphered when
    // encrypted; only the stored members are taken.
    void ReadFieldDefinitions();
    // When changed: writes the stored members of every definition; whether it
    // wrote.
    bool WriteFieldDefinitions();
    // Takes FieldNum, FieldName, SubType, Description, Required, Minimum,
    // Maximum and Default from Buffer (type, sizes and offset stay); false for
    // a position outside 1..FieldCount.
    bool UpdateFieldDefinitionByPos(int32_t FieldIndex, const TFieldDefinition& Buffer);
    bool FieldsAreDirty() const { return FFieldsAreDirty; }
    void SetFieldsDirty() { FFieldsAreDirty = true; }

    // -1 RecordID, -2 RecordHash, 1..FieldCount the definition; else nil.
    TFieldDefinition* GetFieldDefinitionByPos(int32_t FieldIndex);
    // -1 and -2 the pseudo fields, else the first definition with that
    // number (FieldPos set); nil when none.
    TFieldDefinition* GetFieldDefinitionByNumber(int32_t FieldNum);
    // "RecordID" and "RecordHash" in any case first, then the first
    // definition of that name without regard to case (FieldPos set).
    TFieldDefinition* GetFieldDefinitionByName(const std::string& NameOfField);
    // -1, -2, the field's position, or 0.
    int32_t GetFieldNumber(const std::string& NameOfField);

    // Whether the field's has-value byte and value lie inside a row of
    // RecordLength bytes; CheckFieldInRecord raises 8961 (naming the field)
    // when not. Field access by a stored definition goes through this check.
    bool FieldInRecord(const TFieldDefinition& Field) const;
    void CheckFieldInRecord(const TFieldDefinition& Field) const;

    // --- Header values --------------------------------------------------------------
    std::string Description() const { return FHeader.Description.Get(); }
    // The stored value + 693,594.
    TDateTime LastUpdated() const { return FHeader.LastUpdated.Get() + LastUpdatedBias; }
    bool Encrypted() const { return FHeader.Encrypted != 0; }
    TMD5Digest Digest() const { return FHeader.Digest.Get(); }
    uint16_t FieldCount() const { return FHeader.FieldCount; }
    uint16_t BlobFieldCount() const { return FHeader.BlobFieldCount; }
    int32_t BlobBlockSize() const { return FHeader.BlobBlockSize; }
    int32_t IndexPageSize() const { return FHeader.IndexPageSize; }
    int32_t LocaleID() const { return FHeader.LocaleID; }
    uint16_t UserMajorVersion() const { return FHeader.UserMajorVersion; }
    uint16_t UserMinorVersion() const { return FHeader.UserMinorVersion; }
    uint8_t VersionNum() const { return FHeader.VersionNum; }
    uint16_t RecordLength() const { return FHeader.RecordLength; }
    uint32_t UpdateStamp() const { return FHeader.UpdateStamp; }
    int32_t NextEndingRecord() const { return FHeader.NextEndingRecord; }
    int32_t NextFreeRecord() const { return FHeader.NextFreeRecord; }

    // --- Counters (setters mark the header dirty when the value changes; the
    // increments always) ------------------------------------------------------------
    int32_t RecordCount() const { return FHeader.RecordCount; }
    void SetRecordCount(int32_t Value);
    void IncRecordCount();
    void DecRecordCount();
    int32_t LastRecordID() const { return FHeader.LastRecordID; }
    void SetLastRecordID(int32_t Value);
    // The next RecordID (after 2,147,483,647 comes 1).
    int32_t IncLastRecordID();
    int32_t LastAutoIncID() const { return FHeader.LastAutoIncID; }
    void SetLastAutoIncID(int32_t Value);
    int32_t LastBlobSignature() const { return FHeader.LastBlobSignature; }
    void SetLastBlobSignature(int32_t Value);
    int32_t IncLastBlobSignature();

    // Head of the free-row chain, else the append position.
    int32_t GetNextFreeRecordNumber() const;
    void SetNextFreeRecordNumber(int32_t Value);

    // --- Locks (byte ranges of the engine's lock-region layout) ----------------------
    // Record n (1..RecordLockRange): 1 byte at RecordLockByte - n.
    bool LockRecord(int32_t RecordToLock);
    bool UnlockRecord(int32_t RecordToLock);
    // RecordLockRange bytes from RecordLockByte - RecordLockRange.
    bool LockTable();
    bool UnlockTable();
    // Semaphore n (1..SemaphoreLockRange): 1 byte at SemaphoreLockByte - n.
    bool LockSemaphore(int32_t SemaphoreToLock);
    bool UnlockSemaphore(int32_t SemaphoreToLock);

    // --- Encryption -------------------------------------------------------------------
    // The cipher data of the table password in use (TDataEngine::CryptoInit
    // output, owned by the password object); nil when none.
    void* CipherData() const { return FCipherData; }
    void SetCipherData(void* Value) { FCipherData = Value; }
    // Enciphers / deciphers a buffer in place when the table is encrypted
    // (nothing otherwise); 10498 when encrypted without cipher data.
    void EncryptBuffer(void* Buffer, int32_t Size) const override;
    void DecryptBuffer(void* Buffer, int32_t Size) const override;
    void SetVerifyDigest(TVerifyDigestProc Proc) { FVerifyDigest = std::move(Proc); }
    void SetClock(TClockProc Proc) { FClock = std::move(Proc); }

    // --- Remote tables ---------------------------------------------------------------------
    // The header; from servers of version 41600 on the table password (handed
    // to SetPassword, which initialises the table's password object; nil:
    // the text is read and dropped); then FieldCount definitions taken whole
    // (ExpressionTokens nil). Items of another size raise 15002; a FieldCount
    // above 1024 raises 8961.
    using TPasswordProc = std::function<void(const std::string& Password)>;
    void UnpackStaticTableInfo(TReplyReader& Reply, int32_t RemoteEngineVersion,
                               const TPasswordProc& SetPassword);
    // Rows used (NextEndingRecord := value + 1), LastAutoIncID, LastUpdated as
    // a date-time, RecordCount.
    void UnpackVariableTableInfo(TReplyReader& Reply);
    // The same four items from a cursor's kept reply.
    void LocalUnpackVariableTableInfo(TReplyReader& CursorReply) {
        UnpackVariableTableInfo(CursorReply);
    }

private:
    friend class TRecord;
    enum class TCheckMode { Check, Verify, Repair };
    // The header checks of CheckHeader (Check: raise at the first finding)
    // and RepairHeader (log, and fix in Repair mode).
    bool RunHeaderChecks(TCheckMode Mode, const THeaderLogProc& Log);
    [[noreturn]] void RaiseHeaderError(uint16_t Code) const;
    void ClearDefinitions() noexcept;
    void ClearHeaderImage() noexcept { FHeader = TDataHeader{}; }

    TDataHeader FHeader{};
    bool FFieldsAreDirty = false;
    // Positions 1..FieldCount at index 0..FieldCount - 1.
    std::vector<std::unique_ptr<TFieldDefinition>> FFieldDefinitions;
    TFieldDefinition FRecordIDField;
    TFieldDefinition FRecordHashField;
    void* FCipherData = nullptr;
    TVerifyDigestProc FVerifyDigest;
    TClockProc FClock;
};

}  // namespace veskar
