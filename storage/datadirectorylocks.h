// The database lock file: the table list that numbers a database's tables
// (table IDs) and the byte ranges on which every session, in this process or
// another, takes the read, write and transaction locks of the tables.
//
// File format (little-endian):
//   0  4  update counter, advanced on every rewrite (IncrementWrapped)
//   4  4  list length L = 4 + the sum over all names of (1 + name length)
//   8  .  the names in table-ID order, each a length byte and its characters
// The list only grows: a name keeps its ID for the life of the file.
//
// No data lives at the lock ranges: they lie at the top of the offset space
// and serve only as lock names (see the range functions below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "storage/enginefile.h"

namespace veskar {

class TDataEngine;
class TDataDirectoryLocks;

// --- Lock ranges -----------------------------------------------------------------

// A byte range of the lock file: Length bytes from Start.
struct TLockRange {
    int64_t Start = 0;
    int64_t Length = 0;
    bool operator==(const TLockRange&) const = default;
};

// Most table IDs a lock file can hand out (one transaction byte and one
// read/write range each).
inline constexpr int32_t MaxLockFileTables = 4096;
// Read-lock slots: 1 to 65534 of a 65535-byte range.
inline constexpr uint16_t MaxLockSlot = 65534;

// The ranges of the engine's lock-region layout (set by Initialize).
// Table list: read locks one byte of it, write locks all of it.
TLockRange TableListLockRange(const TDataEngine& DataEngine);
// The transaction byte of a table (ID 1 to 4096).
TLockRange TableTransLockRange(const TDataEngine& DataEngine, int32_t TableID);
// All 4096 transaction bytes.
TLockRange DatabaseTransLockRange(const TDataEngine& DataEngine);
// The read/write range of a table: read locks one byte, write locks all.
TLockRange TableReadWriteLockRange(const TDataEngine& DataEngine, int32_t TableID);
// All 4096 read/write ranges.
TLockRange DatabaseWriteLockRange(const TDataEngine& DataEngine);

// --- What the lock file needs of its database ----------------------------------

// Implemented by the database object (TDataDirectory).
class TLockFileOwner {
public:
    virtual ~TLockFileOwner() = default;
    // The database's directory ending with a path delimiter ("/" or "\");
    // may be empty for the in-memory database.
    virtual std::string LockOwnerDirectory() const = 0;
    // The lock file is a memory file of the engine (the in-memory database).
    virtual bool LockOwnerInMemory() const = 0;
    // The database's name for error texts (ProperDataDirectoryName).
    virtual std::string LockOwnerDatabaseName() const = 0;
    // The database's table names (its data files without extension) in
    // listing order; used once, when the lock file is created.
    virtual void LockOwnerTableNames(std::vector<std::string>& Names) = 0;
};

// --- Lock states of one table entry ---------------------------------------------

enum TLockState : uint8_t { lsReadLocked = 0, lsWriteLocked = 1, lsTransLocked = 2 };

// A set of TLockState.
class TLockStates {
public:
    constexpr TLockStates() = default;
    constexpr TLockStates(std::initializer_list<TLockState> States) {
        for (TLockState State : States) Include(State);
    }
    constexpr bool Contains(TLockState State) const { return (FBits >> State) & 1u; }
    constexpr void Include(TLockState State) { FBits = uint8_t(FBits | (1u << State)); }
    constexpr void Exclude(TLockState State) { FBits = uint8_t(FBits & ~(1u << State)); }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr bool operator==(const TLockStates&) const = default;

private:
    uint8_t FBits = 0;
};

// --- One table's entry -----------------------------------------------------------

// A table's entry in the lock file's table list with the locks that this
// database object holds for it. Owned by its TDataDirectoryLocks.
class TDataTableLocks {
public:
    explicit TDataTableLocks(TDataDirectoryLocks* Owner);
    TDataTableLocks(const TDataTableLocks&) = delete;
    TDataTableLocks& operator=(const TDataTableLocks&) = delete;

    // The stored form: a length byte (at most 255) and the name. Read takes
    // the name from Buffer (Size bytes available): the bytes used, 0 when the
    // stored name does not fit in Size (nothing changes then). Write stores
    // it at Buffer (StoredSize bytes) and returns StoredSize.
    size_t Read(const uint8_t* Buffer, size_t Size);
    size_t Write(uint8_t* Buffer) const;
    size_t StoredSize() const;

    // Takes a read lock on one random byte of the table's range: true when
    // taken now, false (locking nothing) when any lock state is held already.
    // Raises 10225.
    bool ReadLock();
    // The unlocks give back only what this entry locked itself; a state
    // marked by the database-wide locks or SetLockStates is just cleared.
    // Releases a held read lock (10226 on failure; the state then stays).
    void ReadUnlock();
    // Takes the whole read/write range, with the transaction byte first when
    // TransLock is asked and not held: true when the transaction byte was
    // taken now; false without locking when the write lock is held already.
    // Raises 10227; a failure leaves nothing of this call held.
    bool WriteLock(bool TransLock);
    // Releases a held write lock and, with TransUnlock, a held transaction
    // byte (10228 on failure). Nothing when the write lock is not held.
    void WriteUnlock(bool TransUnlock);
    // Takes the table's transaction byte: true when taken now, false when
    // held already. Raises 10229.
    bool TransLock();
    // Releases a held transaction byte (10230 on failure).
    void TransUnlock();

    TDataDirectoryLocks* DataDirectoryLocks() const { return FDataDirectoryLocks; }
    int32_t TableID() const { return FTableID; }
    void SetTableID(int32_t Value) { FTableID = Value; }
    const std::string& TableName() const { return FTableName; }
    void SetTableName(const std::string& Value) { FTableName = Value; }
    TLockStates LockStates() const { return FLockStates; }
    // For a table joining an unrestricted transaction, whose transaction
    // byte the database holds already (and for the database-wide locks).
    void SetLockStates(TLockStates Value) { FLockStates = Value; }
    uint16_t ReadLockSlot() const { return FReadLockSlot; }
    std::string ProperDataDirectoryName() const;

private:
    friend class TDataDirectoryLocks;
    // Gives back every range this entry locked itself (the database object
    // is going away); never raises.
    void ReleaseHeldLocks() noexcept;
    [[noreturn]] void RaiseTableError(uint16_t Code) const;
    [[noreturn]] void RaiseDatabaseError(uint16_t Code) const;

    TDataDirectoryLocks* FDataDirectoryLocks;
    int32_t FTableID = 0;
    std::string FTableName;
    TLockStates FLockStates;
    uint16_t FReadLockSlot = 0;
    // The states whose ranges this entry locked itself; the others were
    // marked (by the database-wide locks or SetLockStates) and are released
    // by whoever locked them.
    TLockStates FHeldLocks;
};

// --- The lock file of one database object --------------------------------------

class TDataDirectoryLocks {
public:
    // Owner must outlive this object. Nothing is opened yet.
    explicit TDataDirectoryLocks(TLockFileOwner* Owner);
    TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
    TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;
    // Frees the entries and closes the lock file (the file itself stays).
    // Locks still held go with the close of the last handle of the process.
    ~TDataDirectoryLocks();

    // Creates or opens the lock file and loads the table list. A lock file
    // that cannot be created or opened, or that is read-only, is no error:
    // ReadOnly is then set and every lock succeeds without locking. Raises
    // the lock-file error (10221) when the open file is no longer the one
    // under the lock file's name (removed or replaced while in use).
    void Open();

    // The table's entry, registering the name when new (9480 beyond 4096
    // names; 10223 / 10224 when the table list cannot be locked / unlocked).
    TDataTableLocks* AddDataTable(const std::string& TableName);
    // 0-based position of the name (compared without regard to case), -1.
    int32_t FindDataTable(const std::string& TableName) const;
    // 9480 when the list holds 4096 names or more.
    void CheckTableLimit() const;

    // Database-wide locks: all transaction bytes (TransLock...) and all
    // read/write ranges (TransWriteLock...). Locking raises 10229, unlocking
    // 10230; each marks or clears the state on every entry of the list.
    void TransLockDataDirectory();
    void TransUnlockDataDirectory();
    void TransWriteLockDataDirectory();
    void TransWriteUnlockDataDirectory();

    // Table-list locks: a read lock on one random byte of the table-list
    // range (10221 / 10222), a write lock on all of it (10223 / 10224).
    void ReadLockLockFile();
    void ReadUnlockLockFile();
    void WriteLockLockFile();
    void WriteUnlockLockFile();
    // Reads the names that other objects registered since the last load
    // (nothing when read-only or when the counter has not moved). A list
    // whose stated or name lengths run past the file's end is cut there; a
    // file too short for the counter and length is an empty list.
    void LoadTableList();

    TLockFileOwner* DataDirectory() const { return FDataDirectory; }
    TEngineFile& LockFile() const { return *FLockFile; }
    // The lock file's full name: directory + the engine's LockFileName.
    std::string LockFileName() const;
    int32_t DataTableCount() const { return static_cast<int32_t>(FDataTableLocksList.size()); }
    // The entry at a 0-based position (its table ID is Index + 1).
    TDataTableLocks* DataTableLocks(int32_t Index) const {
        return FDataTableLocksList[size_t(Index)].get();
    }
    bool ReadOnly() const { return FReadOnly; }
    int32_t UpdateCount() const { return FUpdateCount; }
    std::string ProperDataDirectoryName() const;

private:
    friend class TDataTableLocks;

    // The primitive lock steps: each succeeds at once without locking when
    // the lock file is read-only; a failed try sleeps Wait ms before the next,
    // at most Count + 1 tries.
    bool LockRandomSlot(uint16_t& Slot, uint16_t Count, uint16_t Wait, int64_t Start);
    bool UnlockSlot(uint16_t Slot, int64_t Start);
    bool LockRange(uint16_t Count, uint16_t Wait, int64_t Length, int64_t Start);
    bool UnlockRange(int64_t Length, int64_t Start);
    // True when the open disk file is no longer the file under its name.
    bool LockFileReplaced() const;
    // After a lock was taken: when the file was replaced, undoes it with
    // Undo and raises Code.
    template <class TUndo>
    void CheckLockFileIdentity(uint16_t Code, TUndo Undo);

    // Creates the file under a temporary name and links it into place (disk)
    // or creates the memory file under the registry's section: true when a
    // lock file exists afterwards (made by this call or by another).
    bool CreateLockFile();
    void BuildTableList();
    void SaveTableList();
    // The stored table list (counter, length, names) for the current entries.
    void EncodeTableList(int32_t Counter);
    void ClearTableList();
    void SizeLockFileBuffer(size_t Size);
    TDataTableLocks* AppendEntry(const std::string& TableName);
    [[noreturn]] void RaiseDatabaseError(uint16_t Code) const;

    TLockFileOwner* FDataDirectory;
    std::unique_ptr<TEngineFile> FLockFile;
    std::vector<uint8_t> FLockFileBuffer;
    int32_t FUpdateCount = 0;
    uint16_t FLockSlot = 0;
    std::vector<std::unique_ptr<TDataTableLocks>> FDataTableLocksList;
    bool FReadOnly = false;
    // The database-wide locks are held.
    bool FDatabaseTransHeld = false;
    bool FDatabaseWriteHeld = false;
};

}  // namespace veskar
