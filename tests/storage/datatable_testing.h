// Helpers of the open-table tests: an engine with a session and a database in
// a scratch directory, table creation, raw file inspection, rows and pages
// written through the table's caches, and child processes that use the same
// tables from their own engine.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/engine.h"
#include "foundation/errorcodes.h"
#include "foundation/md5.h"
#include "platform/random.h"
#include "storage/datadirectory.h"
#include "storage/datadirectorylocks.h"
#include "storage/datasession.h"
#include "storage/datatable.h"
#include "storage/recordbuffer.h"

namespace veskar::datatabletest {

// The engine error code raised by Action; 0 when none, 1 for any other
// exception.
inline uint16_t ErrorOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const EVESKAREngineError& E) {
        return E.ErrorCode();
    } catch (...) {
        return 1;
    }
    return 0;
}

// Lock-file locks fail after two quick retries.
inline void LowerEngineLockRetries(TDataEngine& E) {
    E.SetReadLockRetries(2);
    E.SetReadLockWaitTime(1);
    E.SetWriteLockRetries(2);
    E.SetWriteLockWaitTime(1);
    E.SetTransLockRetries(2);
    E.SetTransLockWaitTime(1);
}

// Record, table and semaphore locks: one retry after 1 ms.
inline void LowerSessionLockRetries(TDataSession& Session) {
    Session.SetLockRetries(1);
    Session.SetLockWait(1);
}

inline TFieldDefinition MakeField(uint16_t Number, const std::string& Name, TFieldDataType Type,
                                  uint16_t Length = 0, TFieldSubType SubType = fstNone) {
    TFieldDefinition F{};
    F.FieldNum = Number;
    F.FieldName.Set(Name);
    F.DataType = Type;
    F.SubType = SubType;
    F.Length = Length;
    ComputeFieldSize(F);
    ComputeFieldDecimals(F);
    return F;
}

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

// A fresh directory (with a trailing "/"), removed afterwards.
class TTempDirectory {
public:
    TTempDirectory() {
        char Template[] = "/tmp/veskar-datatable-XXXXXX";
        if (mkdtemp(Template)) FPath = std::string(Template) + "/";
    }
    ~TTempDirectory() {
        std::error_code Error;
        if (!FPath.empty()) std::filesystem::remove_all(FPath, Error);
    }
    TTempDirectory(const TTempDirectory&) = delete;
    TTempDirectory& operator=(const TTempDirectory&) = delete;
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

inline std::vector<uint8_t> ReadBytes(const std::string& Name) {
    std::ifstream In(Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& Name, const std::vector<uint8_t>& Bytes) {
    std::ofstream Out(Name, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

inline bool FileExists(const std::string& Name) { return std::filesystem::exists(Name); }

inline int64_t FileSize(const std::string& Name) {
    std::error_code Error;
    const auto Size = std::filesystem::file_size(Name, Error);
    return Error ? -1 : static_cast<int64_t>(Size);
}

// MD5 of a file's bytes as text ("" for a missing file).
inline std::string FileHash(const std::string& Name) {
    if (!FileExists(Name)) return {};
    const std::vector<uint8_t> Bytes = ReadBytes(Name);
    TMD5Digest Digest;
    MD5DigestOfBuffer(Bytes.data(), Bytes.size(), Digest);
    return MD5DigestToHex(Digest);
}

// The data header as it is on disk.
inline TDataHeader DiskDataHeader(const std::string& Name) {
    TDataHeader Header{};
    const std::vector<uint8_t> Bytes = ReadBytes(Name);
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
    return ErrorOf([&] {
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
                if (!Table.LockSemaphore(Number)) throw std::runtime_error("refused");
                Table.UnlockSemaphore(Number);
                break;
            case lkWrite:
                Table.WriteLockTable();
                Table.WriteUnlockTable();
                break;
        }
    });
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
    TProcessContender(const std::string& Directory, const std::string& Table) {
        int Ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Ends) != 0) return;
        FPid = fork();
        if (FPid == 0) {
            close(Ends[0]);
            FChannel = Ends[1];
            _exit(Serve(Directory, Table));
        }
        close(Ends[1]);
        FChannel = Ends[0];
        // The child reports 0 once its table is open.
        FReady = Receive() == 0;
    }
    ~TProcessContender() override { Finish(); }
    TProcessContender(const TProcessContender&) = delete;
    TProcessContender& operator=(const TProcessContender&) = delete;

    bool Ready() const { return FReady; }
    int32_t Try(TLockKind Kind, int32_t Number) override {
        Send(Kind);
        Send(Number);
        return Receive();
    }
    // Ends the child: its exit code (-1 when it did not exit normally).
    int Finish() {
        if (FPid > 0) {
            Send(-1);
            int Status = 0;
            waitpid(FPid, &Status, 0);
            FPid = -1;
            FExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
        }
        if (FChannel >= 0) close(FChannel);
        FChannel = -1;
        return FExitCode;
    }

private:
    int Serve(const std::string& Directory, const std::string& Table) {
        int Result = 0;
        try {
            TEngineHolder Holder;
            LowerEngineLockRetries(*Holder);
            Holder->Initialize("veskar.lck");
            Randomize();
            TSessionDatabase Database(*Holder, Directory);
            TDataTable* Opened = Database.Open(Table);
            Send(0);
            for (;;) {
                const int32_t Kind = Receive();
                if (Kind < 0) break;
                const int32_t Number = Receive();
                Send(TryLock(*Opened, static_cast<TLockKind>(Kind), Number));
            }
            Database.Close(Opened);
        } catch (...) {
            Send(-2);
            Result = 101;
        }
        return Result;
    }
    int32_t Receive() {
        int32_t Value = -1;
        size_t Done = 0;
        auto* P = reinterpret_cast<uint8_t*>(&Value);
        while (Done < sizeof Value) {
            const ssize_t N = read(FChannel, P + Done, sizeof Value - Done);
            if (N <= 0) return -1;
            Done += size_t(N);
        }
        return Value;
    }
    void Send(int32_t Value) {
        if (FChannel < 0) return;
        const ssize_t N = write(FChannel, &Value, sizeof Value);
        (void)N;
    }

    pid_t FPid = -1;
    int FChannel = -1;
    int FExitCode = -1;
    bool FReady = false;
};

// An engine, a scratch directory and a session with a database on it.
class DataTableFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(FTemp.Path().empty());
        LowerEngineLockRetries(*FEngine);
        FEngine->Initialize("veskar.lck");
        FMain = std::make_unique<TSessionDatabase>(*FEngine, Dir());
    }
    void TearDown() override { FMain.reset(); }

    const std::string& Dir() const { return FTemp.Path(); }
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
    TTempDirectory FTemp;
    std::unique_ptr<TSessionDatabase> FMain;
};

}  // namespace veskar::datatabletest
