// Record, table and semaphore locks of the open table between sessions and
// processes, locks kept inside transactions, and the table's commit and
// rollback.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/stringlist.h"
#include "tests/storage/datatable_testing.h"

namespace veskar::datatabletest {
namespace {

class TableLocks : public DataTableFixture {
protected:
    void SetUp() override {
        DataTableFixture::SetUp();
        CreateTable("customer");
        FTable = Open("customer");
    }
    void TearDown() override {
        FContender.reset();
        DataTableFixture::TearDown();
    }

    // The contender of the case tables: another session of this engine, or
    // (Process) a forked child with its own engine.
    TContender& SessionContender() {
        FContender = std::make_unique<TSessionContender>(*FEngine, Dir(), "customer");
        return *FContender;
    }
    TContender& ProcessContender() {
        auto Child = std::make_unique<TProcessContender>(Dir(), "customer");
        EXPECT_TRUE(Child->Ready());
        FContender = std::move(Child);
        return *FContender;
    }

public:
    // Takes a lock on the test's table as a cursor would (the read lock that
    // a record lock leaves is released by the caller).
    void Hold(TLockKind Kind, int32_t Number) {
        switch (Kind) {
            case lkRecord:
                FTable->LockRecord(Number);
                FTable->ReadUnlockTable();
                break;
            case lkTable: FTable->LockTable(); break;
            case lkSemaphore: ASSERT_TRUE(FTable->LockSemaphore(Number)); break;
            case lkWrite: FTable->WriteLockTable(); break;
        }
    }
    void Release(TLockKind Kind, int32_t Number) {
        switch (Kind) {
            case lkRecord: FTable->UnlockRecord(Number); break;
            case lkTable: FTable->UnlockTable(); break;
            case lkSemaphore: ASSERT_TRUE(FTable->UnlockSemaphore(Number)); break;
            case lkWrite: FTable->WriteUnlockTable(); break;
        }
    }
protected:
    void StartTransaction(bool Restricted) {
        TStringList Tables;
        if (Restricted) Tables.Add("customer");
        Database().StartTransaction(false, Restricted ? &Tables : nullptr);
    }

    TDataTable* FTable = nullptr;
    std::unique_ptr<TContender> FContender;
};

// --- Contention -------------------------------------------------------------------------------------

struct TContentionCase {
    TLockKind Held;
    int32_t HeldNumber;
    TLockKind Tried;
    int32_t TriedNumber;
    int32_t Expected;  // while held
};

const TContentionCase ContentionCases[] = {
    {lkRecord, 5, lkRecord, 5, VESKAR_RECLOCKFAILED},
    {lkRecord, 5, lkRecord, 6, 0},
    {lkRecord, 5, lkTable, 0, VESKAR_LOCKED},
    {lkTable, 0, lkRecord, 5, VESKAR_RECLOCKFAILED},
    {lkTable, 0, lkTable, 0, VESKAR_LOCKED},
    {lkTable, 0, lkSemaphore, 1, 0},
    {lkSemaphore, 3, lkSemaphore, 3, 1},
    {lkSemaphore, 3, lkSemaphore, 4, 0},
    {lkSemaphore, 1024, lkRecord, 1, 0},
    {lkWrite, 0, lkRecord, 5, VESKAR_READLOCK},  // the record lock's read lock waits
};

void RunContentionCases(TableLocks& Test, TContender& Contender,
                        void (TableLocks::*Hold)(TLockKind, int32_t),
                        void (TableLocks::*Release)(TLockKind, int32_t)) {
    for (const TContentionCase& Case : ContentionCases) {
        SCOPED_TRACE(std::string(LockKindName(Case.Held)) + " " + std::to_string(Case.HeldNumber) +
                     " against " + LockKindName(Case.Tried) + " " + std::to_string(Case.TriedNumber));
        (Test.*Hold)(Case.Held, Case.HeldNumber);
        EXPECT_EQ(Contender.Try(Case.Tried, Case.TriedNumber), Case.Expected);
        (Test.*Release)(Case.Held, Case.HeldNumber);
        EXPECT_EQ(Contender.Try(Case.Tried, Case.TriedNumber), 0);
    }
}

TEST_F(TableLocks, ContendedLocksFailThenSucceedAfterUnlockInProcess) {
    RunContentionCases(*this, SessionContender(), &TableLocks::Hold, &TableLocks::Release);
}

TEST_F(TableLocks, ContendedLocksFailThenSucceedAfterUnlockProcess) {
    RunContentionCases(*this, ProcessContender(), &TableLocks::Hold, &TableLocks::Release);
}

// --- Locks kept in transactions -----------------------------------------------------------------------

enum TTransactionEnd { teCommit, teRollback, teCommitAndGoOn };

struct TKeptCase {
    bool Restricted;
    TLockKind Kind;
    TTransactionEnd End;
};

const TKeptCase KeptCases[] = {
    {false, lkRecord, teCommit},        {false, lkRecord, teRollback},
    {true, lkRecord, teCommit},         {true, lkRecord, teRollback},
    {false, lkTable, teCommit},         {true, lkTable, teRollback},
    {true, lkRecord, teCommitAndGoOn},  {false, lkTable, teCommitAndGoOn},
};

void RunKeptCases(TDataTable& Table, TDataDirectory& Database,
                  TContender& Contender, const std::function<void(bool)>& Start) {
    for (const TKeptCase& Case : KeptCases) {
        SCOPED_TRACE(std::string(Case.Restricted ? "restricted " : "unrestricted ") +
                     LockKindName(Case.Kind) + " end " + std::to_string(Case.End));
        const int32_t Number = Case.Kind == lkRecord ? 5 : 0;
        const int32_t Refused = Case.Kind == lkRecord ? VESKAR_RECLOCKFAILED : VESKAR_LOCKED;
        Start(Case.Restricted);
        ASSERT_TRUE(Table.InTransaction());
        if (Case.Kind == lkRecord) {
            Table.LockRecord(Number);
            Table.UnlockRecord(Number);
            EXPECT_FALSE(Table.RecordIsLocked(Number));
            EXPECT_TRUE(Table.CheckForTransactionRecordLock(Number));
        } else {
            Table.LockTable();
            Table.UnlockTable();
            EXPECT_FALSE(Table.TableIsLocked());
        }
        // Released, but kept: others are still refused, and the transaction
        // byte refuses their writes.
        EXPECT_EQ(Contender.Try(Case.Kind, Number), Refused);
        EXPECT_EQ(Contender.Try(lkWrite, 0), VESKAR_WRITELOCK);
        switch (Case.End) {
            case teCommit: Database.CommitTransaction(false, true, false); break;
            case teRollback: Database.RollbackTransaction(false); break;
            case teCommitAndGoOn:
                Database.CommitTransaction(false, false, false);
                EXPECT_TRUE(Table.InTransaction());
                EXPECT_EQ(Contender.Try(Case.Kind, Number), Refused);
                EXPECT_EQ(Contender.Try(lkWrite, 0), VESKAR_WRITELOCK);
                Database.CommitTransaction(false, true, false);
                break;
        }
        EXPECT_FALSE(Table.InTransaction());
        EXPECT_FALSE(Table.CheckForTransactionRecordLock(Number));
        EXPECT_FALSE(Table.TransactionTableLock());
        EXPECT_EQ(Contender.Try(Case.Kind, Number), 0);
        EXPECT_EQ(Contender.Try(lkWrite, 0), 0);
    }
}

TEST_F(TableLocks, LocksReleasedInsideATransactionStayHeldUntilItEndsInProcess) {
    RunKeptCases(*FTable, Database(), SessionContender(),
                 [this](bool Restricted) { StartTransaction(Restricted); });
}

TEST_F(TableLocks, LocksReleasedInsideATransactionStayHeldUntilItEndsProcess) {
    RunKeptCases(*FTable, Database(), ProcessContender(),
                 [this](bool Restricted) { StartTransaction(Restricted); });
}

TEST_F(TableLocks, AKeptRecordIsLockedAgainWithoutTouchingTheFile) {
    StartTransaction(false);
    FTable->LockRecord(7);
    FTable->UnlockRecord(7);
    // Locking the byte on the file again would fail: it is still held.
    EXPECT_EQ(ErrorOf([&] { FTable->LockRecord(7); }), 0);
    EXPECT_TRUE(FTable->RecordIsLocked(7));
    EXPECT_FALSE(FTable->CheckForTransactionRecordLock(7));
    // A record locked at the commit is still locked after it.
    Database().CommitTransaction(false, true, false);
    EXPECT_TRUE(FTable->RecordIsLocked(7));
    EXPECT_EQ(SessionContender().Try(lkRecord, 7), VESKAR_RECLOCKFAILED);
    FTable->UnlockRecord(7);
    EXPECT_EQ(FContender->Try(lkRecord, 7), 0);
}

// --- Rules of the table object ---------------------------------------------------------------------------

TEST_F(TableLocks, TheTableObjectRefusesWhatItCannotDo) {
    EXPECT_EQ(ErrorOf([&] { FTable->LockRecord(0); }), VESKAR_RECLOCKFAILED);
    EXPECT_EQ(ErrorOf([&] { FTable->UnlockRecord(3); }), VESKAR_UNLOCKFAILED);
    EXPECT_EQ(ErrorOf([&] { FTable->UnlockTable(); }), VESKAR_UNLOCKFAILED);
    EXPECT_FALSE(FTable->RecordIsLocked(0));
    EXPECT_FALSE(FTable->RecordIsLocked(1 << 20));

    FTable->LockRecord(3);
    FTable->ReadUnlockTable();
    EXPECT_EQ(ErrorOf([&] { FTable->LockRecord(3); }), VESKAR_RECLOCKFAILED);
    EXPECT_EQ(ErrorOf([&] { FTable->LockTable(); }), VESKAR_LOCKED);
    FTable->UnlockRecord(3);

    // A record unlocked in the transaction still blocks the table lock.
    StartTransaction(false);
    FTable->LockRecord(3);
    FTable->UnlockRecord(3);
    EXPECT_EQ(ErrorOf([&] { FTable->LockTable(); }), VESKAR_LOCKED);
    Database().RollbackTransaction(false);

    // The table lock covers every record: nothing is recorded for them.
    EXPECT_FALSE(FTable->LockTable());
    EXPECT_EQ(ErrorOf([&] { FTable->LockTable(); }), VESKAR_LOCKED);
    EXPECT_FALSE(FTable->LockRecord(9));
    EXPECT_FALSE(FTable->RecordIsLocked(9));
    FTable->UnlockRecord(9);  // nothing
    FTable->UnlockTable();

    for (const int32_t Number : {0, -1, 1025}) {
        EXPECT_FALSE(FTable->LockSemaphore(Number)) << Number;
        EXPECT_FALSE(FTable->UnlockSemaphore(Number)) << Number;
    }
    EXPECT_FALSE(FTable->UnlockSemaphore(5));  // not held
    EXPECT_TRUE(FTable->LockSemaphore(1024));
    EXPECT_FALSE(FTable->LockSemaphore(1024));  // the same byte, also for its holder
    EXPECT_TRUE(FTable->UnlockSemaphore(1024));
}

TEST_F(TableLocks, WithoutRetriesALockFailsAtTheFirstRefusal) {
    FTable->LockRecord(2);
    FTable->ReadUnlockTable();
    ASSERT_TRUE(FTable->LockSemaphore(2));
    TSessionDatabase Other(*FEngine, Dir());
    Other.Session->SetLockRetries(0);
    Other.Session->SetLockWait(60000);  // a sleep would stall the test
    TDataTable* Table = Other.Open("customer");
    EXPECT_EQ(TryLock(*Table, lkRecord, 2), VESKAR_RECLOCKFAILED);
    EXPECT_EQ(TryLock(*Table, lkTable, 0), VESKAR_LOCKED);
    EXPECT_EQ(TryLock(*Table, lkSemaphore, 2), 1);
    EXPECT_EQ(TryLock(*Table, lkRecord, 3), 0);
    Other.Close(Table);
    FTable->UnlockRecord(2);
    FTable->UnlockSemaphore(2);
}

TEST_F(TableLocks, ClosingReleasesEveryLockOfTheTable) {
    FTable->LockRecord(4);
    FTable->ReadUnlockTable();
    FTable->LockSemaphore(8);
    TContender& Other = SessionContender();
    EXPECT_EQ(Other.Try(lkRecord, 4), VESKAR_RECLOCKFAILED);
    EXPECT_EQ(Other.Try(lkSemaphore, 8), 1);
    Close(FTable);
    FTable = nullptr;
    EXPECT_EQ(Other.Try(lkRecord, 4), 0);
    EXPECT_EQ(Other.Try(lkSemaphore, 8), 0);
    FTable = Open("customer");
}

// --- The read lock of a record lock -----------------------------------------------------------------------

bool HoldsReadLock(const TDataTable& Table) {
    return Table.DataTableLocks() && Table.DataTableLocks()->LockStates().Contains(lsReadLocked);
}

TEST_F(TableLocks, ARecordLockReleasesOnlyAReadLockItTookItself) {
    TSessionDatabase Other(*FEngine, Dir());
    TDataTable* Holder = Other.Open("customer");
    Holder->LockRecord(5);
    Holder->ReadUnlockTable();

    // The caller's own read lock survives a failed record lock.
    ASSERT_FALSE(FTable->ReadLockTable());
    ASSERT_TRUE(HoldsReadLock(*FTable));
    EXPECT_EQ(ErrorOf([&] { FTable->LockRecord(5); }), VESKAR_RECLOCKFAILED);
    EXPECT_TRUE(HoldsReadLock(*FTable));
    FTable->ReadUnlockTable();

    // A read lock taken by the record lock is gone after a failure ...
    EXPECT_EQ(ErrorOf([&] { FTable->LockRecord(5); }), VESKAR_RECLOCKFAILED);
    EXPECT_FALSE(HoldsReadLock(*FTable));
    // ... and stays held after a success, for the caller to release.
    EXPECT_FALSE(FTable->LockRecord(6));
    EXPECT_TRUE(HoldsReadLock(*FTable));
    FTable->ReadUnlockTable();
    FTable->UnlockRecord(6);

    // Between tries the record lock gives back its own read lock and takes it
    // again, so a writer gets through; the lock then reports the change.
    Session().SetLockRetries(250);
    Session().SetLockWait(2);
    FEngine->SetWriteLockRetries(5000);
    std::thread Writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        WriteLocked(*Holder, [&] { AppendRow(*Holder, 1); });
        Holder->UnlockRecord(5);
    });
    bool Changed = false;
    const uint16_t Code = ErrorOf([&] { Changed = FTable->LockRecord(5); });
    Writer.join();
    EXPECT_EQ(Code, 0);
    EXPECT_TRUE(Changed);
    EXPECT_TRUE(HoldsReadLock(*FTable));
    EXPECT_EQ(FTable->RecordCount(), 1);
    FTable->ReadUnlockTable();
    FTable->UnlockRecord(5);
    Other.Close(Holder);
}

// --- Transactions and the files ----------------------------------------------------------------------------

TEST_F(TableLocks, FilesChangeOnlyAtCommit) {
    const std::string Data = DataName("customer");
    const std::string Index = IndexName("customer");
    const std::string DataBefore = FileHash(Data);
    const std::string IndexBefore = FileHash(Index);

    StartTransaction(false);
    AppendRow(*FTable, 11);
    PutPageByte(*FTable, 1, 3);
    FTable->FlushBuffers(true, true, true, true, true);
    EXPECT_EQ(FileHash(Data), DataBefore);
    EXPECT_EQ(FileHash(Index), IndexBefore);
    Database().CommitTransaction(true, true, false);
    EXPECT_NE(FileHash(Data), DataBefore);
    EXPECT_NE(FileHash(Index), IndexBefore);
    const std::string DataCommitted = FileHash(Data);
    const std::string IndexCommitted = FileHash(Index);

    StartTransaction(true);
    AppendRow(*FTable, 12);
    PutPageByte(*FTable, 1, 4);
    FTable->FlushBuffers(false, false, false, false, false);
    Database().RollbackTransaction(false);
    EXPECT_EQ(FileHash(Data), DataCommitted);
    EXPECT_EQ(FileHash(Index), IndexCommitted);
    EXPECT_EQ(FTable->RecordCount(), 1);
    EXPECT_EQ(FTable->PhysicalRecordsUsed(), 1);
    EXPECT_EQ(RowID(*FTable, 1), 11);

    // Another session sees the committed row.
    TSessionDatabase Other(*FEngine, Dir());
    TDataTable* Reader = Other.Open("customer");
    EXPECT_EQ(Reader->RecordCount(), 1);
    EXPECT_EQ(RowID(*Reader, 1), 11);
    Other.Close(Reader);
}

TEST_F(TableLocks, ACommitThatGoesOnWritesAndKeepsTheTransaction) {
    TContender& Other = SessionContender();
    StartTransaction(true);
    FTable->LockRecord(4);
    FTable->UnlockRecord(4);
    AppendRow(*FTable, 21);
    const std::string Before = FileHash(DataName("customer"));
    Database().CommitTransaction(false, false, false);
    EXPECT_NE(FileHash(DataName("customer")), Before);
    EXPECT_EQ(DiskDataHeader(DataName("customer")).RecordCount.Get(), 1);
    EXPECT_TRUE(FTable->InTransaction());
    EXPECT_TRUE(FTable->DataTableLocks()->LockStates().Contains(lsTransLocked));
    EXPECT_FALSE(FTable->DataTableLocks()->LockStates().Contains(lsWriteLocked));
    EXPECT_TRUE(FTable->CheckForTransactionRecordLock(4));
    EXPECT_EQ(Other.Try(lkRecord, 4), VESKAR_RECLOCKFAILED);
    Database().RollbackTransaction(false);
    EXPECT_EQ(Other.Try(lkRecord, 4), 0);
    // What the first commit wrote stays.
    EXPECT_EQ(FTable->RecordCount(), 1);
}

// Makes the next flush of the index file fail: a leaf page holding more keys
// than a page can take is refused when it is written.
void SpoilIndexPage(TDataTable& Table) {
    TPage* Page = nullptr;
    ASSERT_TRUE(Table.GetPage(nullptr, PrimaryIndexPos, Table.PhysicalPagesUsed() + 1, Page));
    Page->SetPageType(ptLeafPage);
    Page->SetNumberOfKeys(2000);
    Page->IsDirty = true;
    Table.PutPage(Page);
}

TEST_F(TableLocks, AFailedCommitFlushStillReleasesTheLocks) {
    TContender& Other = SessionContender();
    for (const bool Restricted : {true, false}) {
        SCOPED_TRACE(Restricted ? "restricted" : "unrestricted");
        StartTransaction(Restricted);
        FTable->LockRecord(3);
        FTable->UnlockRecord(3);
        FTable->LockRecord(4);
        FTable->ReadUnlockTable();
        SpoilIndexPage(*FTable);
        EXPECT_EQ(ErrorOf([&] { FTable->CommitTransaction(false, true); }), VESKAR_INDEXCORRUPT);
        EXPECT_FALSE(FTable->InTransaction());
        EXPECT_FALSE(FTable->CheckForTransactionRecordLock(3));
        // The kept lock is gone; the lock taken before the commit stays.
        EXPECT_EQ(Other.Try(lkRecord, 3), 0);
        EXPECT_EQ(Other.Try(lkRecord, 4), VESKAR_RECLOCKFAILED);
        if (Restricted) {
            EXPECT_TRUE(FTable->DataTableLocks()->LockStates().Empty());
            EXPECT_EQ(Other.Try(lkWrite, 0), 0);
        }
        FTable->UnlockRecord(4);
        // The spoiled page is dropped with the rest of the cache.
        FTable->FreeBuffers(true, true, true);
        Database().RollbackTransaction(false);
        EXPECT_EQ(Other.Try(lkWrite, 0), 0);
    }
}

TEST_F(TableLocks, ACommitWhoseWriteLockIsRefusedStaysInTheTransaction) {
    TSessionDatabase Other(*FEngine, Dir());
    TDataTable* Reader = Other.Open("customer");
    StartTransaction(true);
    ASSERT_TRUE(Reader->DataTableLocks()->ReadLock());  // a reader in the way
    EXPECT_EQ(ErrorOf([&] { Database().CommitTransaction(false, true, false); }),
              VESKAR_WRITELOCK);
    EXPECT_TRUE(FTable->InTransaction());
    Reader->ReadUnlockTable();
    Database().CommitTransaction(false, true, false);
    EXPECT_FALSE(FTable->InTransaction());
    Other.Close(Reader);
}

// --- Locks whose change detection fails ---------------------------------------------------------

// Moves the data header's update stamp on disk, as another session's write
// would, so that the next lock of the table runs its change detection.
void BumpDiskStamp(const std::string& DataFileName) {
    std::fstream File(DataFileName, std::ios::in | std::ios::out | std::ios::binary);
    uint32_t Stamp = 0;
    File.read(reinterpret_cast<char*>(&Stamp), sizeof Stamp);
    ++Stamp;
    File.seekp(0);
    File.write(reinterpret_cast<const char*>(&Stamp), sizeof Stamp);
}

// A lock whose change detection cannot re-read the headers (here: an index
// file cut short by a damaged disk) raises, and nothing of it stays held, so
// that no other session is locked out by a lock nobody will release.
TEST_F(TableLocks, ALockWhoseChangeDetectionFailsLeavesNothingHeld) {
    TSessionDatabase Other(*FEngine, Dir());
    TDataTable* OtherTable = Other.Open("customer");
    TDataTableLocks& OtherLocks = *OtherTable->DataTableLocks();
    std::filesystem::resize_file(IndexName("customer"), 100);
    const auto NothingHeld = [&] {
        EXPECT_TRUE(FTable->DataTableLocks()->LockStates().Empty());
        // The other session takes the whole range and the transaction byte.
        EXPECT_EQ(ErrorOf([&] { OtherLocks.WriteLock(true); }), 0);
        EXPECT_EQ(ErrorOf([&] { OtherLocks.WriteUnlock(true); }), 0);
    };

    const struct {
        const char* Name;
        std::function<void()> Lock;
    } Cases[] = {
        {"ReadLockTable", [&] { FTable->ReadLockTable(); }},
        {"WriteLockTable", [&] { FTable->WriteLockTable(); }},
        {"LockRecord", [&] { FTable->LockRecord(3); }},
        {"restricted StartTransaction", [&] { StartTransaction(true); }},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        BumpDiskStamp(DataName("customer"));
        EXPECT_EQ(ErrorOf(Case.Lock), VESKAR_READERR);
        NothingHeld();
        EXPECT_FALSE(FTable->InTransaction());
        EXPECT_FALSE(Database().InTransaction());
        EXPECT_FALSE(FTable->RecordIsLocked(3));
    }
    Other.Close(OtherTable);
}

}  // namespace
}  // namespace veskar::datatabletest
