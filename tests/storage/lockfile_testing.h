// Helpers of the lock-file tests: a database stand-in that owns the lock
// file object, raw lock-file images, the fixture and the locks of the
// exclusion matrix.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/engine.h"
#include "foundation/errorcodes.h"
#include "platform/stringlist.h"
#include "storage/datadirectorylocks.h"
#include "tests/testing/bytes.h"
#include "tests/testing/childprocess.h"
#include "tests/testing/diskfiles.h"
#include "tests/testing/enginetesting.h"
#include "tests/testing/sessiontesting.h"
#include "tests/testing/stringlists.h"
#include "tests/testing/tempdirectory.h"

namespace veskar::lockfiletest {

using testkit::ErrorOf;
using testkit::LowerLockRetries;
using testkit::ReadFileBytes;
using testkit::TChildProcess;
using testkit::TTempDirectory;
using testkit::WithOwnEngine;
using testkit::WriteFileBytes;

// What the database object gives its lock file: a directory (or the
// in-memory database) whose tables are the data files in it.
class TTestDatabase : public TLockFileOwner {
public:
    explicit TTestDatabase(std::string Directory, bool InMemory = false)
        : FDirectory(std::move(Directory)), FInMemory(InMemory) {}
    std::string LockOwnerDirectory() const override { return FDirectory; }
    bool LockOwnerInMemory() const override { return FInMemory; }
    std::string LockOwnerDatabaseName() const override {
        std::string Name = FDirectory;
        if (!Name.empty() && Name.back() == '/') Name.pop_back();
        return Name;
    }
    void LockOwnerTableNames(std::vector<std::string>& Names) override {
        TStringList List;
        Engine()->GetFileNames(FInMemory, FDirectory + "*" + Engine()->DataExtension(), List,
                               false, false);
        Names = testkit::Items(List);
    }

private:
    std::string FDirectory;
    bool FInMemory;
};

// A database object's lock file: the stand-in database and its locks.
struct TSession {
    explicit TSession(const std::string& Directory, bool InMemory = false)
        : Database(Directory, InMemory), Locks(std::make_unique<TDataDirectoryLocks>(&Database)) {}
    TTestDatabase Database;
    std::unique_ptr<TDataDirectoryLocks> Locks;
};

// A lock-file image: counter, list length and the names.
inline std::vector<uint8_t> LockFileImage(int32_t Counter, const std::vector<std::string>& Names) {
    std::vector<uint8_t> Bytes;
    int32_t Length = 4;
    for (const std::string& Name : Names) Length += 1 + int32_t(Name.size());
    testkit::AppendValue(Bytes, Counter);
    testkit::AppendValue(Bytes, Length);
    for (const std::string& Name : Names) testkit::AppendShortText(Bytes, Name);
    return Bytes;
}

// The names of a well-formed lock-file image (bytes past the stated length,
// left over from an earlier longer list, do not count).
inline std::vector<std::string> ImageNames(const std::vector<uint8_t>& Bytes) {
    std::vector<std::string> Names;
    if (Bytes.size() < 8) return Names;
    const int32_t Length = testkit::LoadValue<int32_t>(Bytes, 4);
    const size_t End = std::min(Bytes.size(), size_t(Length) + 4);
    size_t Pos = 8;
    while (Pos < End && Pos + 1 + Bytes[Pos] <= End) {
        const size_t Length = Bytes[Pos];
        Names.emplace_back(reinterpret_cast<const char*>(&Bytes[Pos + 1]), Length);
        Pos += 1 + Length;
    }
    return Names;
}

// The names held by a lock file object, in table-ID order.
inline std::vector<std::string> HeldNames(const TDataDirectoryLocks& Locks) {
    std::vector<std::string> Names;
    for (int32_t I = 0; I < Locks.DataTableCount(); ++I) {
        EXPECT_EQ(Locks.DataTableLocks(I)->TableID(), I + 1);
        Names.push_back(Locks.DataTableLocks(I)->TableName());
    }
    return Names;
}

// An engine whose lock-file locks fail quickly and a scratch directory for
// the database.
class LockFileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        LowerLockRetries(*FEngine);
        FEngine->Initialize("veskar.lck");
        ASSERT_FALSE(FDirectory.Path().empty());
    }
    // The database directory, with a trailing "/".
    std::string Dir() const { return FDirectory.Dir(); }
    std::string LockName() const { return Dir() + "veskar.lck"; }

    TEngineHolder FEngine;
    TTempDirectory FDirectory{"veskar-lockfile"};
};

// The locks of the exclusion tests, taken on one table entry or on the
// whole database.
enum TLockOp : int32_t {
    opReadLock,       // ReadLock
    opWriteLock,      // WriteLock(TransLock = true)
    opRangeLock,      // WriteLock(TransLock = false): the read/write range only
    opTransLock,      // TransLock
    opDatabaseTrans,  // TransLockDataDirectory
    opDatabaseWrite   // TransWriteLockDataDirectory
};

inline const char* LockOpName(TLockOp Op) {
    static const char* const Names[] = {"ReadLock",  "WriteLock",     "RangeLock",
                                        "TransLock", "DatabaseTrans", "DatabaseWrite"};
    return Names[Op];
}

// Takes the lock: the error code (0 when taken).
inline uint16_t TakeLock(TDataDirectoryLocks& Locks, TDataTableLocks& Table, TLockOp Op) {
    return ErrorOf([&] {
        switch (Op) {
            case opReadLock: Table.ReadLock(); break;
            case opWriteLock: Table.WriteLock(true); break;
            case opRangeLock: Table.WriteLock(false); break;
            case opTransLock: Table.TransLock(); break;
            case opDatabaseTrans: Locks.TransLockDataDirectory(); break;
            case opDatabaseWrite: Locks.TransWriteLockDataDirectory(); break;
        }
    });
}

// Gives it back: the error code (0 when released).
inline uint16_t ReleaseLock(TDataDirectoryLocks& Locks, TDataTableLocks& Table, TLockOp Op) {
    return ErrorOf([&] {
        switch (Op) {
            case opReadLock: Table.ReadUnlock(); break;
            case opWriteLock: Table.WriteUnlock(true); break;
            case opRangeLock: Table.WriteUnlock(false); break;
            case opTransLock: Table.TransUnlock(); break;
            case opDatabaseTrans: Locks.TransUnlockDataDirectory(); break;
            case opDatabaseWrite: Locks.TransWriteUnlockDataDirectory(); break;
        }
    });
}

// One line of the exclusion matrix: Second tried while First is held.
struct TExclusionCase {
    TLockOp First;
    TLockOp Second;
    uint16_t Expected;  // 0: allowed
};

// Table "a" (ID 1) unless said otherwise.
inline const std::vector<TExclusionCase>& ExclusionMatrix() {
    static const std::vector<TExclusionCase> Cases = {
        {opReadLock, opReadLock, 0},
        {opReadLock, opWriteLock, VESKAR_WRITELOCK},
        {opReadLock, opRangeLock, VESKAR_WRITELOCK},
        {opReadLock, opTransLock, 0},
        {opWriteLock, opReadLock, VESKAR_READLOCK},
        {opWriteLock, opWriteLock, VESKAR_WRITELOCK},
        {opWriteLock, opTransLock, VESKAR_TRANSLOCK},
        {opRangeLock, opReadLock, VESKAR_READLOCK},
        {opTransLock, opTransLock, VESKAR_TRANSLOCK},
        {opTransLock, opWriteLock, VESKAR_WRITELOCK},
        {opTransLock, opReadLock, 0},
        {opTransLock, opRangeLock, 0},
        {opDatabaseTrans, opTransLock, VESKAR_TRANSLOCK},
        {opDatabaseTrans, opWriteLock, VESKAR_WRITELOCK},
        {opDatabaseTrans, opReadLock, 0},
        {opDatabaseTrans, opDatabaseTrans, VESKAR_TRANSLOCK},
        {opTransLock, opDatabaseTrans, VESKAR_TRANSLOCK},
        {opDatabaseWrite, opReadLock, VESKAR_READLOCK},
        {opDatabaseWrite, opRangeLock, VESKAR_WRITELOCK},
        {opDatabaseWrite, opTransLock, 0},
        {opDatabaseWrite, opDatabaseWrite, VESKAR_TRANSLOCK},
        {opReadLock, opDatabaseWrite, VESKAR_TRANSLOCK},
        {opWriteLock, opDatabaseWrite, VESKAR_TRANSLOCK},
        {opDatabaseWrite, opDatabaseTrans, 0},
    };
    return Cases;
}

}  // namespace veskar::lockfiletest
