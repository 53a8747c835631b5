// The open table: one object per database and table name, shared by every
// cursor of that database that uses the table. It owns the table's three
// files with their caches, keeps the headers consistent with other sessions
// (change detection on the data header's update stamp), flushes, enciphers
// with the table password, and holds the table's record, table and semaphore
// locks and its part in transactions.
//
// A table object is used by its session's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/databitmap.h"
#include "foundation/md5.h"
#include "platform/datetime.h"
#include "storage/blobfile.h"
#include "storage/bufferedfile.h"
#include "storage/datafile.h"
#include "storage/dataheader.h"
#include "storage/fielddefinition.h"
#include "storage/indexdefinition.h"
#include "storage/indexfile.h"
#include "storage/indexheader.h"
#include "storage/page.h"

namespace veskar {

class TDataDirectory;
class TDataSession;
class TDataTableLocks;
class TDataPassword;
class TDataCursor;

// Initial size of the two record-lock bitmaps (grown on demand).
inline constexpr int32_t InitialRecordLockBits = 8192;

class TDataTable : public TBufferedFileOwner {
public:
    // Owner: the database whose session the table belongs to.
    explicit TDataTable(TDataDirectory* Owner);
    TDataTable(const TDataTable&) = delete;
    TDataTable& operator=(const TDataTable&) = delete;
    // CloseTable(FreeIfTemporary = true, SystemOpen = false), errors swallowed.
    ~TDataTable() override;

    // Nothing to reset; kept for the database's reset pass.
    void Reset() {}

    // --- Owner, names and flags ------------------------------------------------
    TDataDirectory* DataDirectory() const { return FDataDirectory; }
    TDataSession* DataSession() const;
    std::string ProperDataDirectoryName() const;
    bool IsRemote() const;
    bool Connected() const;

    const std::string& TableName() const { return FTableName; }
    void SetTableName(const std::string& Value) { FTableName = Value; }
    const std::string& ErrorTableName() const { return FErrorTableName; }
    void SetErrorTableName(const std::string& Value) { FErrorTableName = Value; }
    // ErrorTableName when set, else TableName.
    std::string ProperTableName() const;

    uint16_t UseCount() const { return FUseCount; }
    uint16_t ClientUseCount() const { return FClientUseCount; }
    // Client opens (see the database); never below 0.
    void IncClientUseCount() { ++FClientUseCount; }
    void DecClientUseCount() {
        if (FClientUseCount > 0) --FClientUseCount;
    }

    bool IsOpen() const { return FIsOpen; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool Value) { FTemporary = Value; }
    bool MissingIndex() const { return FMissingIndex; }
    bool InTransaction() const { return FInTransaction; }
    bool WrittenTo() const { return FWrittenTo; }
    void SetWrittenTo(bool Value) { FWrittenTo = Value; }
    // The table's entry in the database's lock file; nil for exclusive,
    // marked read-only and remote tables.
    TDataTableLocks* DataTableLocks() const { return FDataTableLocks; }

    TDataFile* DataFile() const { return FDataFile.get(); }
    TIndexFile* IndexFile() const { return FIndexFile.get(); }
    TBlobFile* BlobFile() const { return FBlobFile.get(); }

    // The table password in use (a copy of the session's password object:
    // it does not own the cipher state); nil before any is chosen.
    TDataPassword* DataPassword() const { return FDataPassword.get(); }
    // Copies Value's text, digest and cipher state reference (nil clears).
    void SetDataPassword(const TDataPassword* Value);
    // The text of the password in use, empty when none.
    std::string Password() const;

    // --- Life cycle ------------------------------------------------------------------
    // Names the three files after the database's directory and the table
    // name with the engine's (temporary) extensions; copies Exclusive,
    // ReadOnly, the database's in-memory flag and (with UseTemporaryFlag) the
    // Temporary flag into each file. A result set outside memory buffers all
    // of its index pages.
    void AssignTableParams(bool UseTemporaryFlag, bool IsResultSet);
    // Counts a use (unless SystemOpen) and opens the files when not open. A
    // missing (11010) or unreadable (9217) index file is recreated empty with
    // the default definitions (MissingIndex). Registers the table in the
    // lock file (unless exclusive or marked read-only) and reads the headers
    // under the read lock, checking them with DoHeaderChecks. On any error
    // what was opened is closed and the error raised again.
    void OpenTable(bool SystemOpen, bool DoHeaderChecks);
    // Drops a use (unless SystemOpen); at the last use outside a transaction
    // writes (or, for a temporary table with FreeIfTemporary, discards) an
    // exclusive table's buffers, releases every lock and closes the files,
    // unless the database keeps shared tables open.
    void CloseTable(bool FreeIfTemporary, bool SystemOpen);
    // Creates the table's files (the BLOB file only with BLOB fields) and
    // leaves them open with one use. IndexDefinitions: 32 slots (0 the
    // primary index, 1..NumberOfIndexes the secondary indexes, 31 the
    // full-text slot; unused slots may be nil). A NewLastAutoIncID of -1
    // means 0. An encrypted table's password is added to the session first.
    // On any error every file created is closed and deleted.
    void CreateTable(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                     uint16_t NewUserMinorVersion, bool NewEncrypted,
                     const std::string& NewPassword, const std::string& NewDescription,
                     int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                     int32_t NewLastAutoIncID, uint16_t NumberOfFields,
                     const TFieldDefinition* FieldDefinitions, uint8_t NumberOfIndexes,
                     const TIndexDefinition* const* IndexDefinitions, bool UseTemporaryFlag,
                     bool IsResultSet);
    // Deletes the data and index files (errors raised) and the BLOB file when
    // it exists.
    void DeleteTable();
    // Renames the existing files into NewDataDirectory under NewTableName's
    // base name. With BackupExtensions the backup extensions are used and an
    // existing backup of that name is deleted first; without them an
    // existing target makes the rename fail.
    void RenameTable(TDataDirectory* NewDataDirectory, const std::string& NewTableName,
                     bool BackupExtensions);
    // Clears the headers of the open files, cutting each file back to its
    // header, and drops every cached buffer.
    void EmptyTable();
    // Clears the index header (cutting the index file) and drops its pages.
    void EmptyIndex();
    // Flushes the table and copies the index file to TempDataDirectory under
    // the table name with the index backup extension.
    void InternalBackupIndex(TDataDirectory* TempDataDirectory);
    // Copies that backup back over the index file (unless RemoveOnly); then
    // deletes the backup (RemoveBackup) or, when it lies in another
    // database, moves it into the table's own directory.
    void InternalRestoreIndex(TDataDirectory* TempDataDirectory, bool RemoveOnly,
                              bool RemoveBackup);

    // --- Remote tables ------------------------------------------------------------------
    // ReadOnly and MarkedReadOnly (1 byte each), then the static parts of the
    // data, index and BLOB files.
    void UnpackStaticTableInfo(TReplyReader& Reply, int32_t RemoteEngineVersion);
    void UnpackVariableTableInfo(TReplyReader& Reply);
    void LocalUnpackVariableTableInfo(TReplyReader& CursorReply);

    // --- Headers, buffers and flushing ------------------------------------------------
    // True when another session changed the table since the headers were
    // read: the caches are then dropped and the index and BLOB headers
    // re-read (the data header was re-read by the check).
    bool PerformChangeDetection();
    // Writes dirty buffers, headers and definitions (inside a transaction only
    // the stamps move). When only the index or BLOB header was written, the
    // data header is written too, so that other sessions see the change.
    void FlushBuffers(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                      bool ForceBlobHeader, bool ForceOSFlush);
    void UpdateHeaderStamps(bool UpdateDataHeader, bool UpdateIndexHeader,
                            bool UpdateBlobHeader);
    void FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes);
    void FlushOSBuffers();
    void ReadHeaders();
    void CheckHeaders();
    void ClearHeaders();
    void ClearIndexHeader();
    void RepairHeaders(TDataCursor* DataCursor, bool VerifyOnly, bool& DataValid,
                       bool& IndexValid, bool& BlobValid);
    void GetDataHeader(TDataHeader& Header) const;
    void GetIndexHeader(TIndexHeader& Header) const;
    // Left untouched without BLOB fields.
    void GetBlobHeader(TBlobHeader& Header) const;
    void UpdateDataHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                          uint16_t NewUserMinorVersion, bool NewEncrypted,
                          const std::string& NewPassword, const std::string& NewDescription,
                          int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                          int32_t NewLastAutoIncID);

    // --- Buffer access for cursors ----------------------------------------------------------
    // Each answers false (with a nil buffer) when the cursor's read lock found
    // the table changed; the caller re-synchronises and asks again.
    bool GetRecord(TBufferCursor* DataCursor, int32_t RecordNum, bool ReadAhead,
                   uint8_t Direction, TRecord*& RecordToGet);
    bool GetPage(TBufferCursor* DataCursor, uint8_t DefinitionPos, int32_t PageNum,
                 TPage*& PageToGet);
    bool GetBlock(TBufferCursor* DataCursor, int32_t BlockNum, bool ReadAhead,
                  uint8_t Direction, TBlock*& BlockToGet);
    void PutRecord(TRecord* RecordToPut);
    void PutPage(TPage* PageToPut);
    void PutBlock(TBlock* BlockToPut);
    // Free-standing, initialised buffers of the table's files.
    std::unique_ptr<TRecord> CreateRecord();
    std::unique_ptr<TPage> CreatePage(uint8_t IndexPos);
    void FreeRecord(std::unique_ptr<TRecord>& ExistingRecord) { ExistingRecord.reset(); }
    void FreePage(std::unique_ptr<TPage>& ExistingPage) { ExistingPage.reset(); }

    // --- Passwords and encryption -------------------------------------------------------------
    // Finds the session's password that opens the stored digest (asking the
    // host while it supplies more) and makes it the table's; 10498 otherwise.
    // Installs its cipher state in the data file.
    void VerifyDigest(const TMD5Digest& Value);
    // The stored digest for the password Value (asking the host while the
    // session does not know it); the password becomes the table's. 10498
    // when the host gives up.
    void GetDigestForPassword(const std::string& Value, TMD5Digest& Digest);
    // The session's password whose key opens the digest, nil when none.
    TDataPassword* CheckForDigest(const TMD5Digest& Value) const;
    // The session's password with exactly this text, nil when none.
    TDataPassword* GetDataPassword(const std::string& Value) const;
    // The session's password callback: true to look again.
    bool AskForPassword();
    // The engine's cipher with the table password's state.
    void Encrypt(void* Buffer, int32_t BufferSize);
    void Decrypt(void* Buffer, int32_t BufferSize);

    // --- Forwarded header values ---------------------------------------------------------------
    int32_t RecordCount() const;
    void SetRecordCount(int32_t Value);
    void IncRecordCount();
    void DecRecordCount();
    uint16_t FieldCount() const;
    uint16_t BlobFieldCount() const;
    int32_t BlobBlockSize() const;
    int32_t IndexPageSize() const;
    int32_t LocaleID() const;
    uint16_t UserMajorVersion() const;
    uint16_t UserMinorVersion() const;
    uint8_t VersionNum() const;
    std::string Description() const;
    bool Encrypted() const;
    TDateTime LastUpdated() const;
    int32_t RecordSize() const;
    int32_t RecordBufferSize() const;
    int32_t GetLastRecordID() const;
    void SetLastRecordID(int32_t Value);
    int32_t GetNextRecordID();
    int32_t GetLastAutoIncID() const;
    void SetLastAutoIncID(int32_t Value);
    int32_t GetLastBlobSignature() const;
    void SetLastBlobSignature(int32_t Value);
    int32_t GetNextBlobSignature();
    int32_t GetNextFreeRecordNumber() const;
    void SetNextFreeRecordNumber(int32_t Value);
    TFieldDefinition* GetFieldDefinitionByPos(int32_t FieldIndex);
    TFieldDefinition* GetFieldDefinitionByNumber(int32_t FieldNum);
    TFieldDefinition* GetFieldDefinitionByName(const std::string& NameOfField);
    int32_t GetFieldNumber(const std::string& NameOfField);
    bool UpdateFieldDefinitionByPos(int32_t FieldIndex, const TFieldDefinition& Buffer);

    uint8_t IndexCount() const;
    void SetIndexCount(uint8_t Value);
    bool AutoPrimaryIndex() const;
    TIndexDefinition* GetIndexDefinition(int32_t IndexPos);
    void SetIndexDefinition(int32_t IndexPos, const TIndexDefinition& Buffer);
    void UpdateIndexDefinition(int32_t IndexPos, const TIndexDefinition& Buffer);
    bool IndexExists(const std::string& NewName) const;
    void AddPrimaryIndex(const TIndexDefinition& NewIndexDefinition);
    void AddSecondaryIndex(const TIndexDefinition& NewIndexDefinition);
    void DeleteIndex(int32_t IndexPos, bool AdjustIndexDefinitions);
    int32_t GetRootPageNumber(int32_t IndexPos) const;
    void SetRootPageNumber(int32_t IndexPos, int32_t Value);
    int32_t GetDataRootPageNumber(int32_t IndexPos) const;
    void SetDataRootPageNumber(int32_t IndexPos, int32_t Value);
    int32_t GetNextFreePageNumber() const;
    void SetNextFreePageNumber(int32_t Value);
    int32_t IndexPageBufferSize() const;

    int32_t GetNextFreeBlockNumber() const;
    void SetNextFreeBlockNumber(int32_t Value);
    int32_t BlobBlockBufferSize() const;

    uint32_t LastDataUpdateStamp() const;
    uint32_t LastIndexUpdateStamp() const;
    // 0 without BLOB fields.
    uint32_t LastBlobUpdateStamp() const;
    int32_t PhysicalRecordsUsed() const;
    int32_t PhysicalPagesUsed() const;
    int32_t PhysicalBlocksUsed() const;
    int64_t DataFileSize() const;
    int64_t IndexFileSize() const;
    // 0 without BLOB fields.
    int64_t BlobFileSize() const;
    int64_t DataCacheHits() const { return FDataFile->CacheHits(); }
    int64_t DataCacheMisses() const { return FDataFile->CacheMisses(); }
    int64_t DataReads() const { return FDataFile->Reads(); }
    int64_t DataWrites() const { return FDataFile->Writes(); }
    int64_t IndexCacheHits() const { return FIndexFile->CacheHits(); }
    int64_t IndexCacheMisses() const { return FIndexFile->CacheMisses(); }
    int64_t IndexReads() const { return FIndexFile->Reads(); }
    int64_t IndexWrites() const { return FIndexFile->Writes(); }
    int64_t BlobCacheHits() const { return FBlobFile->CacheHits(); }
    int64_t BlobCacheMisses() const { return FBlobFile->CacheMisses(); }
    int64_t BlobReads() const { return FBlobFile->Reads(); }
    int64_t BlobWrites() const { return FBlobFile->Writes(); }

    // --- Record, table and semaphore locks (storage/tablelocks.cpp) --------------------------
    // True when the table changed (change detection ran and found a change).
    // Without strict change detection the lock-file read lock is taken first
    // and, when this call took it, stays held on success for the caller to
    // release.
    bool LockRecord(int32_t RecordToLock);
    void UnlockRecord(int32_t RecordToUnlock);
    // With TransactionLocks the locks kept for the transaction, else the
    // current record locks and the table lock.
    void UnlockAll(bool TransactionLocks);
    bool RecordIsLocked(int32_t RecordNum) const;
    bool CheckForRecordLock(int32_t RecordNum) const;
    bool CheckForTransactionRecordLock(int32_t RecordNum) const;
    bool LockTable();
    void UnlockTable();
    bool TableIsLocked() const { return FTableLock; }
    bool TransactionTableLock() const { return FTransactionTableLock; }
    bool LockSemaphore(int32_t SemaphoreToLock);
    bool UnlockSemaphore(int32_t SemaphoreToUnlock);
    void UnlockAllSemaphores();
    bool SemaphoreIsLocked(int32_t SemaphoreNum) const;

    // Lock-file locks of the table (nothing without an entry or while the
    // table lock is held).
    bool ReadLockTable();
    void ReadUnlockTable();
    bool WriteLockTable();
    void WriteUnlockTable();

    // The table's steps of its database's transactions.
    void StartTransaction();
    void CommitTransaction(bool ForceFlush, bool ReleaseLocks);
    void RollbackTransaction();

    // --- TBufferedFileOwner ------------------------------------------------------------------------
    std::string OwnerTableName() const override { return ProperTableName(); }
    std::string OwnerDataDirectoryName() const override { return ProperDataDirectoryName(); }
    bool OwnerInTransaction() const override { return FInTransaction; }
    bool OwnerWrittenTo() const override { return FWrittenTo; }
    void SetOwnerWrittenTo(bool Value) override { FWrittenTo = Value; }
    bool OwnerForceBufferFlush() const override;
    bool OwnerStrictChangeDetection() const override;

private:
    bool HasBlobFields() const { return FDataFile->BlobFieldCount() > 0; }
    bool BlobFileOpen() const { return HasBlobFields() && FBlobFile->IsOpen(); }
    // The database's restricted-transaction mark (false without a database).
    bool RestrictedTransaction() const;
    // Recreates an empty index file with the default definitions.
    void RecreateIndexFile();
    void SetDefaultIndexDefinitions();
    // Flushes a file to the operating system; 9218 when that fails.
    void FlushFileToOS(TBufferedFile& File);
    // Closes the three files and marks the table closed; never raises.
    void CloseFiles() noexcept;
    // The file name for the table in Directory with Extension (the table
    // name's own data or temporary extension replaced).
    std::string TableFileName(const std::string& Directory, const std::string& Extension) const;
    std::string IndexBackupFileName(TDataDirectory* TempDataDirectory) const;
    // Releases every lock the table holds (record, table, semaphore and
    // lock-file locks) and forgets them; never raises.
    void ReleaseAllLocks() noexcept;
    // Takes the lock-file read lock: Taken tells whether this call took it;
    // the result is whether change detection found a change.
    bool TakeReadLock(bool& Taken);
    // Raises Code with the table's and the database's names.
    [[noreturn]] void RaiseTableError(uint16_t Code) const;
    // Grows both record-lock bitmaps to hold RecordNum.
    void GrowRecordLocks(int32_t RecordNum);
    uint8_t SessionLockRetries() const;
    uint16_t SessionLockWait() const;

    TDataDirectory* FDataDirectory;
    uint16_t FUseCount = 0;
    uint16_t FClientUseCount = 0;
    std::string FTableName;
    std::string FErrorTableName;
    bool FIsOpen = false;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FTemporary = false;
    TDataTableLocks* FDataTableLocks = nullptr;
    TDataBitmap FRecordLocks;
    TDataBitmap FTransactionRecordLocks;
    bool FTableLock = false;
    bool FTransactionTableLock = false;
    TDataBitmap FSemaphoreLocks;
    std::unique_ptr<TDataFile> FDataFile;
    std::unique_ptr<TIndexFile> FIndexFile;
    std::unique_ptr<TBlobFile> FBlobFile;
    bool FMissingIndex = false;
    bool FInTransaction = false;
    bool FWrittenTo = false;
    std::unique_ptr<TDataPassword> FDataPassword;
};

}  // namespace veskar
