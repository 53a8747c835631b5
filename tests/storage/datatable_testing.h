// Helpers of the open-table tests: an engine with a session and a database in
// a scratch directory, table creation, raw file inspection, rows and pages
// written through the table's caches, and child processes that use the same
// tables from their own engine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/engine.h"
#include "foundation/errorcodes.h"
#include "storage/datadirectory.h"
#include "storage/datadirectorylocks.h"
#include "storage/datasession.h"
#include "storage/datatable.h"
#include "storage/recordbuffer.h"
#include "tests/testing/childprocess.h"
#include "tests/testing/diskfiles.h"
#include "tests/testing/enginetesting.h"
#include "tests/testing/fielddefinitions.h"
#include "tests/testing/sessiontesting.h"
#include "tests/testing/tempdirectory.h"

namespace veskar::datatabletest {

using testkit::ErrorOf;
using testkit::FileExists;
using testkit::FileHash;
using testkit::LowerLockRetries;
using testkit::LowerSessionLockRetries;
using testkit::MakeField;
using testkit::ReadFileBytes;
using testkit::TChildProcess;
using testkit::TTempDirectory;
using testkit::WriteFileBytes;

// An integer, a string and, with WithBlob, a memo field.
inline std::vector<TFieldDefinition> TableFields(bool WithBlob) {
    std::vector<TFieldDefinition> Fields = {MakeField(1, "ID", fdtInteger),
                                            MakeField(2, "Name", fdtString, 20)};
    if (WithBlob) Fields.push_back(MakeField(3, "Notes", fdtBlob, 0, fstMemo));
    AssignFieldOffsets(Fields);
    return Fields;
}

// The automatic primary index on RecordID.
inline TIndexDefinition AutoPrimaryIndexDefinition() {
    TIndexDefinition D{};
    D.KeyUnique = 1;
    D.KeyFieldCount = 1;
    D.KeyFields[0] = RecordIDFieldNum;
    D.KeySize = 5;
    return D;
}

inline TIndexDefinition FullTextIndexDefinition() {
    TIndexDefinition D{};
    D.IndexName.Set(std::string(FullTextIndexName));
    D.KeySize = FullTextKeySize;
    D.KeyCompressionType = KeyCompressionFull;
    D.NoKeyStatistics = 1;
    return D;
}

// The index slots of a table creation: the automatic primary index, the
// given secondary indexes and the full-text slot.
struct TIndexSlots {
    explicit TIndexSlots(std::vector<TIndexDefinition> Secondary = {})
        : SecondaryIndexes(std::move(Secondary)) {
        for (size_t I = 0; I < SecondaryIndexes.size(); ++I) Slots[I + 1] = &SecondaryIndexes[I];
        Slots[PrimaryIndexPos] = &Primary;
        Slots[FullTextIndexPos] = &FullText;
    }
    TIndexSlots(const TIndexSlots&) = delete;
    TIndexSlots& operator=(const TIndexSlots&) = delete;
    uint8_t Count() const { return static_cast<uint8_t>(SecondaryIndexes.size()); }

    TIndexDefinition Primary = AutoPrimaryIndexDefinition();
    TIndexDefinition FullText = FullTextIndexDefinition();
    std::vector<TIndexDefinition> SecondaryIndexes;
    const TIndexDefinition* Slots[IndexDefinitionSlots] = {};
};

inline int64_t FileSize(const std::string& Name) {
    std::error_code Error;
    const auto Size = std::filesystem::file_size(Name, Error);
    return Error ? -1 : static_cast<int64_t>(Size);
}

// The data header as it is on disk.
inline TDataHeader DiskDataHeader(const std::string& Name) {
    TDataHeader Header{};
    const std::vector<uint8_t> Bytes = ReadFileBytes(Name);
    if (Bytes.size() >= sizeof Header) std::memcpy(&Header, Bytes.data(), sizeof Header);
    return Header;
}

// A session of the engine with one database on a directory.
struct TSessionDatabase {
    TSessionDatabase(TDataEngine& Engine, const std::string& Directory,
                     bool KeepTablesOpen = false)
        : Session(std::make_unique<TDataSession>(Engine)) {
        LowerSessionLockRetries(*Session);
        Database = Session->OpenDataDirectory("Sales", Directory, KeepTablesOpen, false, true);
    }
    // A shared open of the table (one use, a client open).
    TDataTable* Open(const std::string& Name, bool Exclusive = false) {
        return Database->OpenDataTable(Name, Name, Exclusive, false, false, false, false, true);
    }
    void Close(TDataTable* Table) { Database->CloseDataTable(Table, false, false, false, false); }

    std::unique_ptr<TDataSession> Session;
    TDataDirectory* Database = nullptr;
};

// Appends a row with the given ID through the cache (marking the buffer
// dirty); nothing is written.
inline int32_t AppendRow(TDataTable& Table, int32_t ID) {
    TRecord* Record = nullptr;
    const int32_t Number = Table.PhysicalRecordsUsed() + 1;
    EXPECT_TRUE(Table.GetRecord(nullptr, Number, false, ReadDirectionNone, Record));
    if (!Record) return 0;
    Record->SetStatus(0);
    Record->SetID(ID);
    Table.PutRecord(Record);
    Table.IncRecordCount();
    return Number;
}

// The RecordID of row Number as the table's cache reads it.
inline int32_t RowID(TDataTable& Table, int32_t Number) {
    TRecord* Record = nullptr;
    EXPECT_TRUE(Table.GetRecord(nullptr, Number, false, ReadDirectionNone, Record));
    if (!Record) return -1;
    const int32_t ID = Record->ID();
    Table.PutRecord(Record);
    return ID;
}

// Writes what is cached under the table's write lock (outside a
// transaction: transaction byte and write range).
inline void WriteLocked(TDataTable& Table, const std::function<void()>& Change) {
    Table.WriteLockTable();
    try {
        Change();
        Table.FlushBuffers(false, false, false, false, false);
    } catch (...) {
        Table.WriteUnlockTable();
        throw;
    }
    Table.WriteUnlockTable();
}

// Stores Value in the first byte of index page Number (appending the page
// when Number is one past the last page), as a raw page.
inline void PutPageByte(TDataTable& Table, int32_t Number, uint8_t Value) {
    TPage* Page = nullptr;
    EXPECT_TRUE(Table.GetPage(nullptr, PrimaryIndexPos, Number, Page));
    if (!Page) return;
    Page->SetPageType(ptRawPage);
    Page->AllocateBuffer();
    Page->Buffer()[0] = Value;
    Page->IsDirty = true;
    Table.PutPage(Page);
}

// The locks a contender tries in the case tables.
enum TLockKind : int32_t {
    lkRecord = 0,     // LockRecord(N) (then released)
    lkTable = 1,      // LockTable
    lkSemaphore = 2,  // LockSemaphore(N): 0 when taken, 1 when refused
    lkWrite = 3,      // WriteLockTable (transaction byte and write range)
};

inline const char* LockKindName(TLockKind Kind) {
    static const char* const Names[] = {"Record", "Table", "Semaphore", "Write"};
    return Names[Kind];
}

// Tries the lock on Table and gives it back at once: 0 when it was taken,
// else the error code (1 for a refused semaphore).
inline int32_t TryLock(TDataTable& Table, TLockKind Kind, int32_t Number) {
    bool Refused = false;
    const uint16_t Code = ErrorOf([&] {
        switch (Kind) {
            case lkRecord:
                Table.LockRecord(Number);
                Table.UnlockRecord(Number);
                Table.ReadUnlockTable();
                break;
            case lkTable:
                Table.LockTable();
                Table.UnlockTable();
                break;
            case lkSemaphore:
                Refused = !Table.LockSemaphore(Number);
                if (!Refused) Table.UnlockSemaphore(Number);
                break;
            case lkWrite:
                Table.WriteLockTable();
                Table.WriteUnlockTable();
                break;
        }
    });
    return Refused ? 1 : Code;
}

// Who tries locks against the test's table: another session of the same
// engine, or a child process with its own engine.
class TContender {
public:
    virtual ~TContender() = default;
    virtual int32_t Try(TLockKind Kind, int32_t Number) = 0;
};

class TSessionContender : public TContender {
public:
    TSessionContender(TDataEngine& Engine, const std::string& Directory, const std::string& Table)
        : FDatabase(Engine, Directory) {
        FTable = FDatabase.Open(Table);
    }
    ~TSessionContender() override {
        try {
            if (FTable) FDatabase.Close(FTable);
        } catch (...) {
        }
    }
    int32_t Try(TLockKind Kind, int32_t Number) override { return TryLock(*FTable, Kind, Number); }

private:
    TSessionDatabase FDatabase;
    TDataTable* FTable = nullptr;
};

// A forked child that opens the table in its own engine and answers each
// (kind, number) request with TryLock's result. Its exit code is 0 when it
// ended normally.
class TProcessContender : public TContender {
public:
    TProcessContender(const std::string& Directory, const std::string& Table)
        : FChild(testkit::WithOwnEngine([Directory, Table](TChildProcess& Parent) {
              return Serve(Parent, Directory, Table);
          })) {
        // The child reports 0 once its table is open.
        FReady = FChild.Receive() == 0;
    }
    ~TProcessContender() override { Finish(); }

    bool Ready() const { return FReady; }
    int32_t Try(TLockKind Kind, int32_t Number) override {
        FChild.Send(Kind);
        FChild.Send(Number);
        return FChild.Receive();
    }
    // Ends the child: its exit code (-1 when it did not exit normally).
    int Finish() {
        FChild.Send(-1);
        const int ExitCode = FChild.Wait();
        FChild.CloseChannel();
        return ExitCode;
    }

private:
    static int Serve(TChildProcess& Parent, const std::string& Directory, const std::string& Table) {
        try {
            TSessionDatabase Database(*Engine(), Directory);
            TDataTable* Opened = Database.Open(Table);
            Parent.Send(0);
            for (;;) {
                const int32_t Kind = Parent.Receive();
                if (Kind < 0) break;
                const int32_t Number = Parent.Receive();
                Parent.Send(TryLock(*Opened, static_cast<TLockKind>(Kind), Number));
            }
            Database.Close(Opened);
        } catch (...) {
            Parent.Send(-2);
            return TChildProcess::BodyRaised;
        }
        return 0;
    }

    TChildProcess FChild;
    bool FReady = false;
};

// An engine, a scratch directory and a session with a database on it.
class DataTableFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(FTemp.Path().empty());
        LowerLockRetries(*FEngine);
        FEngine->Initialize("veskar.lck");
        FMain = std::make_unique<TSessionDatabase>(*FEngine, Dir());
    }
    void TearDown() override { FMain.reset(); }

    std::string Dir() const { return FTemp.Dir(); }
    std::string DataName(const std::string& Table) const { return Dir() + Table + ".dat"; }
    std::string IndexName(const std::string& Table) const { return Dir() + Table + ".idx"; }
    std::string BlobName(const std::string& Table) const { return Dir() + Table + ".blb"; }
    TDataDirectory& Database() { return *FMain->Database; }
    TDataSession& Session() { return *FMain->Session; }

    // Creates the table's files and closes the table again.
    void CreateTable(const std::string& Name, bool WithBlob = false, bool Encrypted = false,
                     const std::string& Password = {}) {
        const std::vector<TFieldDefinition> Fields = TableFields(WithBlob);
        TIndexSlots Indexes;
        TDataTable* Table = Database().CreateDataTable(
            Name, 0, 1, 0, Encrypted, Password, "Customers", 4096, 512, -1,
            static_cast<uint16_t>(Fields.size()), Fields.data(), Indexes.Count(), Indexes.Slots,
            false, false, false);
        Database().CloseDataTable(Table, false, false, false, false);
    }
    TDataTable* Open(const std::string& Name, bool Exclusive = false) {
        return FMain->Open(Name, Exclusive);
    }
    void Close(TDataTable* Table) { FMain->Close(Table); }

    TEngineHolder FEngine;
    TTempDirectory FTemp{"veskar-datatable"};
    std::unique_ptr<TSessionDatabase> FMain;
};

}  // namespace veskar::datatabletest
