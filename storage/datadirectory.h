// An open database of a session: a directory of table files, or the
// in-memory database "Memory". It keeps the database's open tables (one
// TDataTable per table name), its cursors and SQL statements and its lock
// file, lists, creates, opens, closes, renames and deletes tables, and runs
// transactions over them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/handleobjects.h"
#include "platform/datetime.h"
#include "storage/datadirectorylocks.h"

namespace veskar {

class TDataEngine;
class TDataSession;
class TDataTable;
class TDataDirectoryLocks;
class TStringList;
struct TFieldDefinition;
struct TIndexDefinition;

// Database names are cut to this length.
inline constexpr size_t MaxDataDirectoryNameLength = 60;
// The name of the in-memory database (compared without regard to case).
inline constexpr const char* MemoryDataDirectoryName = "Memory";

// Database rights: bit n of a rights word is right n.
enum TDatabaseRight : int32_t {
    drRead = 0,
    drInsert = 1,
    drUpdate = 2,
    drDelete = 3,
    drCreate = 4,
    drAlter = 5,
    drDrop = 6,
    drRename = 7,
    drMaintain = 8,
    drBackup = 9,
    drRestore = 10,
};

// An object that a host attaches to a session or a database (the component
// layer's wrapper); the engine object owns and frees it.
class TCallbackObject {
public:
    virtual ~TCallbackObject() = default;
};

// What the database asks of its cursors; the cursor class derives from it.
// A cursor removes itself from its database (RemoveDataCursor) when freed.
class TDirectoryCursor {
public:
    virtual ~TDirectoryCursor() = default;
    // Releases the cursor's work state (the database's Reset with cursors).
    virtual void Reset() = 0;
    // Gives every assigned callback of the cursor the new client data.
    virtual void CheckCallbacks(void* NewClientData) = 0;
    // The client's handle of the cursor on a server (0 when none).
    virtual int32_t RemoteID() const = 0;
};

// What the database asks of its SQL statements; the statement class derives
// from it. A statement removes itself (RemoveQueryStatement) when freed.
class TDirectoryStatement {
public:
    virtual ~TDirectoryStatement() = default;
    virtual void Reset() = 0;
    virtual void CheckCallbacks(void* NewClientData) = 0;
};

// Backup and restore callbacks: a step text with a percent 0..100, and a log
// line. Each is called with its client data first.
using pSteppedProgressCallback = void (*)(void* ClientData, const std::string& Step,
                                          uint16_t PercentDone);
using pLogCallback = void (*)(void* ClientData, const std::string& LogMessage);

// Compares Name with the table's name, both trimmed, without regard to case:
// -1, 0 or 1 (the order of the database's open-table list).
int CompareTableNames(const TDataTable& Table, const std::string& Name);
// Lock-file table ID order: a table without a lock-file entry sorts before
// one with an entry; two without are equal. -1, 0 or 1.
int CompareTransactionTables(const TDataTable& A, const TDataTable& B);
// Two record IDs: -1, 0 or 1.
int CompareRecordIDs(int32_t A, int32_t B);
// The first 5 digits of the decimal thread id (taken as a positive 32-bit
// value): the prefix of temporary table names.
std::string TempTableNamePrefix(uint32_t ThreadId);

class TDataDirectory : public THandleObject, public TLockFileOwner {
public:
    // The name is cut to 60 characters. The database of a local session
    // creates and opens its lock file and takes its read-only state; that of
    // a remote session has none.
    TDataDirectory(TDataSession* Owner, const std::string& NewDirectory,
                   const std::string& NewName);
    // Reset(false); frees the statements, the cursors, the transaction list
    // and the tables (each list last to first), then the lock file object.
    // Never raises.
    ~TDataDirectory() override;

    // Frees the callback object; rolls back a running transaction of a local
    // database; resets every statement and, with ResetCursors, every cursor
    // and every table.
    void Reset(bool ResetCursors);

    void IncUseCount();
    // Never below 0.
    void DecUseCount();

    // --- Tables -----------------------------------------------------------------
    // Clears the list and adds the names of the database's tables (data files
    // without path and extension), sorted. With PartialDirectory the names of
    // tables in the directories whose names start with this directory's name.
    void ListTableNames(TStringList& TableNameList, bool PartialDirectory);
    // Creates the table's files through a new (or an unused) table object and
    // returns it open, exclusive and used once. 11013 on a read-only database
    // or over a table object that is in use or in a transaction.
    TDataTable* CreateDataTable(const std::string& NewTableName, int32_t NewLocaleID,
                                uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                                bool NewEncrypted, const std::string& NewPassword,
                                const std::string& NewDescription, int32_t NewIndexPageSize,
                                int32_t NewBlobBlockSize, int32_t NewLastAutoIncID,
                                uint16_t NumberOfFields, const TFieldDefinition* FieldDefinitions,
                                uint8_t NumberOfIndexes,
                                const TIndexDefinition* const* IndexDefinitions, bool IsTemporary,
                                bool UseTemporaryFlag, bool IsResultSet);
    // The table object of that name, opened once more or created and opened.
    // Names are kept trimmed and without the data extension ("t" and "t.dat"
    // are one table). A client open is one that is neither only a source
    // table nor only a result set; only client opens count client uses.
    // 11013 when it or this open is exclusive and it is in use (or, kept
    // open by the database, not in a transaction).
    TDataTable* OpenDataTable(const std::string& ExistingTableName,
                              const std::string& ExistingErrorTableName, bool IsExclusive,
                              bool IsTemporary, bool IsResultSet, bool IsSourceTable,
                              bool IsSystemOpen, bool DoHeaderChecks);
    // Closes one use; frees the object when it is no longer used (unless the
    // database keeps shared tables open). 11010 for an object not held here.
    void CloseDataTable(TDataTable* ExistingDataTable, bool FreeIfTemporary, bool IsResultSet,
                        bool IsSourceTable, bool IsSystemOpen);
    // 11013 on a read-only database or for a table object in use or in a
    // transaction.
    void RenameDataTable(const std::string& ExistingTableName, TDataDirectory* NewDataDirectory,
                         const std::string& NewTableName, bool BackupExtensions);
    void DeleteDataTable(const std::string& ExistingTableName);
    // An open table object of the name reduced to its base name; else (unless
    // OpenOnly) whether the data file (or, with IsTemporary, the temporary
    // data file) exists in the database's medium.
    bool DataTableExists(const std::string& SearchTableName, bool OpenOnly, bool IsTemporary);
    // A free temporary table name: the first 5 digits of the thread id and a
    // counter, with the data extension. Its temporary data file is created
    // exclusively here, so no other session or process can take the same
    // name; the caller creates the table over it.
    std::string GetTempDataTableName();
    // The same with a given prefix instead of the thread's.
    std::string GetTempDataTableName(const std::string& Prefix);
    // The open table object of that name (trimmed, any case), nil when none.
    TDataTable* FindDataTable(const std::string& Name) const;
    // 11013 (with the table and database names) on a read-only database.
    void CheckNotReadOnly(const std::string& TableName) const;

    // --- Transactions -------------------------------------------------------------
    // Commits a running transaction, flushing and releasing its locks.
    void CheckTransaction();
    // Without tables (nil or empty list): all tables of the database, under
    // the database transaction lock. With tables: only those, their
    // transaction bytes taken in lock-file table ID order; tables not open
    // are opened for the transaction and freed again at its end.
    void StartTransaction(bool NoRemoteCall, const TStringList* TablesList);
    // Without ReleaseLocks the changes are written and the transaction goes on.
    void CommitTransaction(bool ForceFlush, bool ReleaseLocks, bool NoRemoteCall);
    void RollbackTransaction(bool NoRemoteCall);

    // --- Cursors and statements ---------------------------------------------------
    void AddDataCursor(TDirectoryCursor* Cursor);
    // Ignored while the lists are being freed and for a cursor not held.
    void RemoveDataCursor(TDirectoryCursor* Cursor);
    void AddQueryStatement(TDirectoryStatement* Statement);
    void RemoveQueryStatement(TDirectoryStatement* Statement);
    // The first cursor with that remote ID, nil when none.
    TDirectoryCursor* FindCursorByRemoteID(int32_t ID) const;
    // The stepped-progress client data (when that callback is set), then
    // every cursor's and statement's callbacks, get NewClientData.
    void CheckCallbacks(void* NewClientData);

    // --- Properties -----------------------------------------------------------------
    TDataSession* DataSession() const { return FDataSession; }
    TDataEngine* DataEngine() const;
    // The name used in error texts: the database name for a remote database or
    // inside the server, else the directory without its trailing delimiter.
    std::string ProperDataDirectoryName() const;
    bool IsRemote() const;
    bool IsEncrypted() const;
    bool Connected() const;
    int32_t RemoteID() const { return FRemoteID; }
    void SetRemoteID(int32_t Value) { FRemoteID = Value; }
    // Open tables, sorted by name (owned).
    const std::vector<TDataTable*>& DataTableList() const { return FDataTableList; }
    // The tables of a restricted transaction in lock order (not owned).
    const std::vector<TDataTable*>& TransactionDataTableList() const {
        return FTransactionDataTableList;
    }
    const std::vector<TDirectoryCursor*>& DataCursorList() const { return FDataCursorList; }
    const std::vector<TDirectoryStatement*>& QueryStatementList() const {
        return FQueryStatementList;
    }
    bool HasOpenTables() const { return !FDataTableList.empty(); }
    const std::string& Name() const { return FName; }
    // Cut to 60 characters.
    void SetName(const std::string& Value);
    // With a trailing "/"; empty for a remote database and for "Memory"
    // opened without a path.
    const std::string& Directory() const { return FDirectory; }
    // The name is "Memory" (any case).
    bool InMemory() const;
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool KeepTablesOpen() const { return FKeepTablesOpen; }
    void SetKeepTablesOpen(bool Value) { FKeepTablesOpen = Value; }
    uint16_t UseCount() const { return FUseCount; }
    bool Resetting() const { return FResetting; }
    // The lock file; nil for a remote database.
    TDataDirectoryLocks* Locks() const { return FLocks.get(); }
    bool InTransaction() const { return FInTransaction; }
    bool RestrictedTransaction() const { return FRestrictedTransaction; }
    bool SuppressTriggers() const { return FSuppressTriggers; }
    void SetSuppressTriggers(bool Value) { FSuppressTriggers = Value; }
    int32_t ServerRights() const { return FServerRights; }
    void SetServerRights(int32_t Value) { FServerRights = Value; }
    // The session's progress step.
    uint16_t ProgressPercent() const;
    int32_t RemoteEngineVersion() const;
    int32_t RemoteEngineBuildNumber() const;
    TCallbackObject* CallbackDatabaseObject() const { return FCallbackDatabaseObject.get(); }
    // Takes ownership (a previous object is freed).
    void SetCallbackDatabaseObject(TCallbackObject* Value) { FCallbackDatabaseObject.reset(Value); }

    void SetSteppedProgressCallback(void* ClientData, pSteppedProgressCallback Callback) {
        FSteppedProgressClientData = ClientData;
        FSteppedProgressCallback = Callback;
    }
    void SetLogCallback(void* ClientData, pLogCallback Callback) {
        FLogClientData = ClientData;
        FLogCallback = Callback;
    }
    pSteppedProgressCallback SteppedProgressCallback() const { return FSteppedProgressCallback; }
    void* SteppedProgressClientData() const { return FSteppedProgressClientData; }
    pLogCallback LogCallback() const { return FLogCallback; }
    void* LogClientData() const { return FLogClientData; }

    // --- The lock file's view of the database ---------------------------------------
    std::string LockOwnerDirectory() const override { return FDirectory; }
    bool LockOwnerInMemory() const override { return InMemory(); }
    std::string LockOwnerDatabaseName() const override { return ProperDataDirectoryName(); }
    void LockOwnerTableNames(std::vector<std::string>& Names) override;

    // Backup and restore
    // (implemented in storage/databasebackup.cpp)
    // Writes the listed tables into a new backup file; false (after logging
    // the error) when it could not be written.
    bool Backup(const std::string& BackupName, const std::string& BackupDescription,
                uint8_t Compression, const TStringList& BackupTables, bool SendProgress,
                bool SendLog);
    // Description, date-time and table names of a backup file; false when it
    // cannot be read or is no backup file.
    bool BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                    TDateTime& BackupDateTime, TStringList& BackupTables);
    // Restores the listed tables of a backup file into this database.
    bool Restore(const std::string& BackupName, const TStringList& BackupTables, bool SendProgress,
                 bool SendLog);
    void DoSteppedProgress(const std::string& Step, uint16_t PercentDone);
    void DoLog(const std::string& LogMessage);
    // End of backup and restore

private:
    enum class TReserveResult { Reserved, Taken, Failed };

    // Binary search of the open-table list: whether found, with Index the
    // position found or the position where the name belongs.
    bool FindDataTable(const std::string& Name, size_t& Index) const;
    // Takes the object out of the open-table list (nothing when absent).
    void RemoveFromTableList(TDataTable* Table);
    void InsertIntoTableList(TDataTable* Table);
    // The name without directory and data (or temporary data) extension, cut
    // to 60 characters: how DataTableExists and restricted transactions look
    // tables up.
    std::string ReduceTableName(const std::string& Name, bool IsTemporary) const;
    // The name under which a table object is kept and registered in the lock
    // file: trimmed, without the data (for a temporary table also the
    // temporary data) extension, so that "t" and "t.dat" are one table.
    std::string TableKey(const std::string& Name, bool IsTemporary) const;
    // The directory + the name with the (temporary) data extension.
    std::string TableFileName(const std::string& TableName, bool IsTemporary) const;
    [[noreturn]] void RaiseTableInUse(const TDataTable& Table) const;
    // Closes the files of a table kept open by the database (unused, not in a
    // transaction), with the keep-open setting off for that close.
    void CloseKeptTable(TDataTable* Table);
    // Every open table no longer used is closed (non-system, FreeIfTemporary)
    // and freed, last to first.
    void CloseUnusedDataTables();
    // Frees a table object (closing it), never raising.
    static void FreeTable(TDataTable* Table) noexcept;
    // The engine's transaction trigger unless suppressed.
    void FireTransactionTrigger(int32_t TriggerType, const TStringList* Tables);
    // Creates the file exclusively (O_EXCL on disk, under the registry's
    // section in memory). Failed leaves the OS error for TDataEngine::OSError.
    TReserveResult ReserveFileName(const std::string& FileName);
    void StartRestrictedTransaction(const TStringList& TablesList);
    void StartUnrestrictedTransaction();
    // Undo of a failed start: rolls back the tables, last to first.
    static void UndoStartTransaction(const std::vector<TDataTable*>& Started) noexcept;

    // The remote path of the database's requests (list names 50, start 110,
    // commit 120, rollback 130, table exists 450); sent by the client
    // protocol.
    void RemoteListTableNames(TStringList& TableNameList);
    void RemoteStartTransaction(const TStringList* TablesList);
    void RemoteCommitTransaction(bool ForceFlush, bool ReleaseLocks);
    void RemoteRollbackTransaction();
    bool RemoteDataTableExists(const std::string& SearchTableName);

    TDataSession* FDataSession;
    int32_t FRemoteID = 0;
    std::string FName;
    std::string FDirectory;
    bool FReadOnly = false;
    bool FKeepTablesOpen = false;
    std::unique_ptr<TDataDirectoryLocks> FLocks;
    bool FFreeing = false;
    std::vector<TDataTable*> FDataTableList;
    std::vector<TDataTable*> FTransactionDataTableList;
    std::vector<TDirectoryCursor*> FDataCursorList;
    std::vector<TDirectoryStatement*> FQueryStatementList;
    uint16_t FUseCount = 0;
    bool FResetting = false;
    bool FInTransaction = false;
    bool FRestrictedTransaction = false;
    bool FSuppressTriggers = false;
    int32_t FServerRights = 0;
    pSteppedProgressCallback FSteppedProgressCallback = nullptr;
    void* FSteppedProgressClientData = nullptr;
    pLogCallback FLogCallback = nullptr;
    void* FLogClientData = nullptr;
    std::unique_ptr<TCallbackObject> FCallbackDatabaseObject;
};

}  // namespace veskar
