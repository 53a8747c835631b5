// The database lock file within one process: its format and table list,
// reading lists that other processes wrote, the lock ranges, the exclusion
// between two database objects, the read-only fallback and a lock file
// removed while in use.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/engine.h"
#include "foundation/errorcodes.h"
#include "storage/datadirectorylocks.h"
#include "tests/storage/lockfile_testing.h"

namespace veskar {
namespace {

using namespace lockfiletest;

class LockFile : public LockFileFixture {
protected:
    std::vector<uint8_t> Image() const { return ReadFileBytes(LockName()); }
    // A database object of the directory with its lock file opened.
    std::unique_ptr<TSession> OpenSession() {
        auto Session = std::make_unique<TSession>(Dir());
        Session->Locks->Open();
        return Session;
    }
};

// --- Format and table list -------------------------------------------------------

TEST_F(LockFile, NewFileListsTheTablesInListingOrderWithCounterOne) {
    FDirectory.Touch("orders.dat");
    FDirectory.Touch("Customer.dat");
    FDirectory.Touch("notes.txt");
    auto A = OpenSession();
    EXPECT_FALSE(A->Locks->ReadOnly());
    const std::vector<uint8_t> Expected = {0x01, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00,
                                           0x08, 'C',  'u',  's',  't',  'o',  'm',  'e',
                                           'r',  0x06, 'o',  'r',  'd',  'e',  'r',  's'};
    EXPECT_EQ(Image(), Expected);
    EXPECT_EQ(HeldNames(*A->Locks), (std::vector<std::string>{"Customer", "orders"}));
    EXPECT_EQ(A->Locks->UpdateCount(), 1);
    // Nothing but the tables and the lock file: no temporary file is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir()),
                            std::filesystem::directory_iterator()),
              4);
}

TEST_F(LockFile, NewTableAppendsItsNameAndAdvancesTheCounter) {
    FDirectory.Touch("customer.dat");
    FDirectory.Touch("orders.dat");
    auto A = OpenSession();
    auto B = OpenSession();

    TDataTableLocks* Items = A->Locks->AddDataTable("items");
    EXPECT_EQ(Items->TableID(), 3);
    EXPECT_EQ(Image(), LockFileImage(2, {"customer", "orders", "items"}));
    // Known names, in any case, are not written again.
    EXPECT_EQ(A->Locks->AddDataTable("ITEMS"), Items);
    EXPECT_EQ(A->Locks->AddDataTable("Orders")->TableID(), 2);
    EXPECT_EQ(Image(), LockFileImage(2, {"customer", "orders", "items"}));

    // The other object learns the name from the file before registering.
    EXPECT_EQ(B->Locks->AddDataTable("lines")->TableID(), 4);
    EXPECT_EQ(B->Locks->FindDataTable("Items"), 2);
    EXPECT_EQ(A->Locks->AddDataTable("lines")->TableID(), 4);
    EXPECT_EQ(Image(), LockFileImage(3, {"customer", "orders", "items", "lines"}));
}

TEST_F(LockFile, DeletedOrRenamedTablesKeepTheirIDs) {
    FDirectory.Touch("customer.dat");
    FDirectory.Touch("orders.dat");
    OpenSession()->Locks->AddDataTable("items");
    std::filesystem::remove(Dir() + "customer.dat");
    std::filesystem::rename(Dir() + "orders.dat", Dir() + "sales.dat");

    auto A = OpenSession();
    EXPECT_EQ(HeldNames(*A->Locks), (std::vector<std::string>{"customer", "orders", "items"}));
    EXPECT_EQ(A->Locks->AddDataTable("customer")->TableID(), 1);
    EXPECT_EQ(A->Locks->AddDataTable("sales")->TableID(), 4);
    EXPECT_EQ(A->Locks->AddDataTable("orders")->TableID(), 2);
    EXPECT_EQ(Image(), LockFileImage(3, {"customer", "orders", "items", "sales"}));
}

TEST_F(LockFile, AnExistingFileIsLoadedNotRebuilt) {
    WriteFileBytes(LockName(), LockFileImage(7, {"x", "y"}));
    FDirectory.Touch("a.dat");
    auto A = OpenSession();
    EXPECT_EQ(HeldNames(*A->Locks), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(A->Locks->UpdateCount(), 7);
    EXPECT_EQ(A->Locks->AddDataTable("a")->TableID(), 3);
    EXPECT_EQ(Image(), LockFileImage(8, {"x", "y", "a"}));
}

TEST_F(LockFile, CounterWrapsToOneNeverZero) {
    WriteFileBytes(LockName(), LockFileImage(INT32_MAX, {"x"}));
    auto A = OpenSession();
    A->Locks->AddDataTable("y");
    EXPECT_EQ(Image(), LockFileImage(1, {"x", "y"}));
}

TEST_F(LockFile, NamesLongerThan255CharactersAreCutAndFoundAgain) {
    const std::string Long(300, 'n');
    auto A = OpenSession();
    TDataTableLocks* Entry = A->Locks->AddDataTable(Long);
    EXPECT_EQ(Entry->TableName(), Long.substr(0, 255));
    EXPECT_EQ(A->Locks->AddDataTable(Long), Entry);
    auto B = OpenSession();
    EXPECT_EQ(B->Locks->FindDataTable(Long), 0);
    EXPECT_EQ(Image().size(), 8u + 256u);
}

// --- Reading a list that another process wrote --------------------------------------

std::vector<uint8_t> WithLength(std::vector<uint8_t> Bytes, int32_t Length) {
    const uint32_t V = uint32_t(Length);
    for (int I = 0; I < 4; ++I) Bytes[size_t(4 + I)] = uint8_t(V >> (8 * I));
    return Bytes;
}

struct TListCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    std::vector<std::string> Loaded;
};

TEST_F(LockFile, ListLengthsReadFromTheFileAreBounded) {
    const std::vector<uint8_t> AB = LockFileImage(5, {"a", "bc"});
    std::vector<uint8_t> NameRunsPast = LockFileImage(5, {"a"});
    NameRunsPast.push_back(200);
    NameRunsPast.push_back('x');
    NameRunsPast = WithLength(NameRunsPast, 4 + 2 + 201);
    const std::vector<TListCase> Cases = {
        {"empty file", {}, {}},
        {"counter only", {5, 0, 0, 0}, {}},
        {"seven bytes", {5, 0, 0, 0, 10, 0, 0}, {}},
        {"complete", AB, {"a", "bc"}},
        {"stated length far too long", WithLength(AB, INT32_MAX), {"a", "bc"}},
        {"stated length negative", WithLength(AB, -20), {}},
        {"stated length below 4", WithLength(AB, 2), {}},
        {"stated length cuts the second name", WithLength(AB, 4 + 2 + 2), {"a"}},
        {"name runs past the end", NameRunsPast, {"a"}},
    };
    for (const TListCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        WriteFileBytes(LockName(), Case.Bytes);
        auto A = OpenSession();
        EXPECT_FALSE(A->Locks->ReadOnly());
        EXPECT_EQ(HeldNames(*A->Locks), Case.Loaded);
        // The object goes on working: a new name gets the next ID.
        EXPECT_EQ(A->Locks->AddDataTable("new")->TableID(), int32_t(Case.Loaded.size()) + 1);
        std::vector<std::string> Expected = Case.Loaded;
        Expected.push_back("new");
        EXPECT_EQ(ImageNames(Image()), Expected);
    }
}

std::vector<std::string> NumberedNames(int32_t Count) {
    std::vector<std::string> Names;
    for (int32_t I = 1; I <= Count; ++I) Names.push_back("t" + std::to_string(I));
    return Names;
}

TEST_F(LockFile, At4096NamesANewTableIsRefused) {
    WriteFileBytes(LockName(), LockFileImage(1, NumberedNames(4096)));
    auto A = OpenSession();
    EXPECT_EQ(A->Locks->DataTableCount(), 4096);
    EXPECT_EQ(A->Locks->AddDataTable("t4096")->TableID(), 4096);
    EXPECT_EQ(ErrorOf([&] { A->Locks->AddDataTable("another"); }), VESKAR_DATABASEFULL);
    EXPECT_EQ(ErrorOf([&] { A->Locks->CheckTableLimit(); }), VESKAR_DATABASEFULL);
    // The table-list lock was given back: the other object can still add.
    auto B = OpenSession();
    EXPECT_EQ(B->Locks->AddDataTable("t1")->TableID(), 1);
}

TEST_F(LockFile, NamesBeyond4096InAForeignFileAreIgnored) {
    // IDs above 4096 would lie on the bytes of other tables' locks.
    WriteFileBytes(LockName(), LockFileImage(1, NumberedNames(4100)));
    auto A = OpenSession();
    EXPECT_EQ(A->Locks->DataTableCount(), 4096);
    EXPECT_EQ(A->Locks->FindDataTable("t4097"), -1);
}

// --- Lock ranges ---------------------------------------------------------------------

struct TRangeExpectation {
    int64_t TableListStart;
    int64_t TransByte1;
    int64_t TransByte4096;
    int64_t Table1First;
    int64_t Table1Last;
    int64_t DatabaseWriteFirst;
    int64_t DatabaseWriteLast;
};

class LockFileRanges : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        LowerLockRetries(*FEngine);
        FEngine->SetLargeFileSupport(GetParam());
        FEngine->Initialize("veskar.lck");
    }
    TRangeExpectation Expected() const {
        if (!GetParam())
            return {0xFFFF0000, 0xFFFEFFFF, 0xFFFEF000, 0xFFFDF001,
                    0xFFFEEFFF, 0xEFFF0000, 0xFFFEEFFF};
        return {INT64_C(0x7FFFFFFFFFFF0000), INT64_C(0x7FFFFFFFFFFEFFFF),
                INT64_C(0x7FFFFFFFFFFEF000), INT64_C(0x7FFFFFFFFFFDF001),
                INT64_C(0x7FFFFFFFFFFEEFFF), INT64_C(0x7FFFFFFFEFFF0000),
                INT64_C(0x7FFFFFFFFFFEEFFF)};
    }
    TEngineHolder FEngine;
    TTempDirectory FDirectory{"veskar-lockfile"};
};

TEST_P(LockFileRanges, MatchTheLayout) {
    const TRangeExpectation X = Expected();
    const TDataEngine& E = *FEngine;
    EXPECT_EQ(TableListLockRange(E), (TLockRange{X.TableListStart, 65535}));
    EXPECT_EQ(TableTransLockRange(E, 1), (TLockRange{X.TransByte1, 1}));
    EXPECT_EQ(TableTransLockRange(E, 4096), (TLockRange{X.TransByte4096, 1}));
    EXPECT_EQ(DatabaseTransLockRange(E), (TLockRange{X.TransByte4096, 4096}));
    EXPECT_EQ(TableReadWriteLockRange(E, 1), (TLockRange{X.Table1First, 65535}));
    EXPECT_EQ(X.Table1First + 65535 - 1, X.Table1Last);
    EXPECT_EQ(DatabaseWriteLockRange(E), (TLockRange{X.DatabaseWriteFirst, 268431360}));
    EXPECT_EQ(X.DatabaseWriteFirst + 268431360 - 1, X.DatabaseWriteLast);
    // The table list ends just below the top byte; ranges of neighbouring
    // tables touch without overlapping.
    EXPECT_EQ(X.TableListStart + 65535 - 1, E.FileLockByte() - 1);
    EXPECT_EQ(TableReadWriteLockRange(E, 2).Start + 65535, X.Table1First);
    EXPECT_EQ(TableReadWriteLockRange(E, 4096).Start, X.DatabaseWriteFirst);
}

TEST_P(LockFileRanges, LocksLandOnTheseBytes) {
    const TRangeExpectation X = Expected();
    TSession A(FDirectory.Dir());
    TSession Probe(FDirectory.Dir());
    A.Locks->Open();
    Probe.Locks->Open();
    TDataTableLocks* Table = A.Locks->AddDataTable("a");
    ASSERT_EQ(Table->TableID(), 1);
    TEngineFile& File = Probe.Locks->LockFile();
    // True when the byte is free (it is then given back at once).
    const auto Free = [&](int64_t Byte) {
        if (!File.LockRegion(true, Byte, 1)) return false;
        EXPECT_TRUE(File.LockRegion(false, Byte, 1));
        return true;
    };

    EXPECT_TRUE(Table->WriteLock(true));
    for (int64_t Byte : {X.TransByte1, X.Table1First, X.Table1Last}) EXPECT_FALSE(Free(Byte));
    for (int64_t Byte : {X.TransByte1 - 1, X.Table1First - 1, X.Table1Last + 1})
        EXPECT_TRUE(Free(Byte));
    Table->WriteUnlock(true);

    EXPECT_TRUE(Table->ReadLock());
    const int64_t Slot = Table->ReadLockSlot();
    EXPECT_GE(Slot, 1);
    EXPECT_LE(Slot, 65534);
    EXPECT_FALSE(Free(X.Table1First + Slot - 1));
    Table->ReadUnlock();
    EXPECT_TRUE(Free(X.Table1First + Slot - 1));

    A.Locks->TransLockDataDirectory();
    for (int64_t Byte : {X.TransByte1, X.TransByte4096}) EXPECT_FALSE(Free(Byte));
    EXPECT_TRUE(Free(X.TransByte4096 - 1));
    EXPECT_TRUE(Free(X.TransByte1 + 1));
    A.Locks->TransUnlockDataDirectory();

    A.Locks->TransWriteLockDataDirectory();
    for (int64_t Byte : {X.DatabaseWriteFirst, X.DatabaseWriteLast}) EXPECT_FALSE(Free(Byte));
    EXPECT_TRUE(Free(X.DatabaseWriteFirst - 1));
    EXPECT_TRUE(Free(X.DatabaseWriteLast + 1));
    A.Locks->TransWriteUnlockDataDirectory();

    A.Locks->WriteLockLockFile();
    for (int64_t Byte : {X.TableListStart, X.TableListStart + 65534}) EXPECT_FALSE(Free(Byte));
    EXPECT_TRUE(Free(X.TableListStart - 1));
    A.Locks->WriteUnlockLockFile();
}

INSTANTIATE_TEST_SUITE_P(LargeFileSupport, LockFileRanges, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "Large" : "Small"; });

// --- Exclusion between two database objects of one process --------------------------

TEST_F(LockFile, ExclusionMatrixBetweenTwoObjects) {
    FDirectory.Touch("a.dat");
    for (const TExclusionCase& Case : ExclusionMatrix()) {
        SCOPED_TRACE(std::string(LockOpName(Case.First)) + " then " + LockOpName(Case.Second));
        auto A = OpenSession();
        auto B = OpenSession();
        TDataTableLocks& TableA = *A->Locks->AddDataTable("a");
        TDataTableLocks& TableB = *B->Locks->AddDataTable("a");
        ASSERT_EQ(TakeLock(*A->Locks, TableA, Case.First), 0);
        EXPECT_EQ(TakeLock(*B->Locks, TableB, Case.Second), Case.Expected);
        if (Case.Expected == 0) {
            EXPECT_EQ(ReleaseLock(*B->Locks, TableB, Case.Second), 0);
        }
        EXPECT_EQ(ReleaseLock(*A->Locks, TableA, Case.First), 0);
        // Once the first is gone, the second is always possible.
        EXPECT_EQ(TakeLock(*B->Locks, TableB, Case.Second), 0);
        EXPECT_EQ(ReleaseLock(*B->Locks, TableB, Case.Second), 0);
    }
}

TEST_F(LockFile, LocksOfDifferentTablesDoNotMeet) {
    FDirectory.Touch("a.dat");
    FDirectory.Touch("b.dat");
    auto A = OpenSession();
    auto B = OpenSession();
    EXPECT_TRUE(A->Locks->AddDataTable("a")->WriteLock(true));
    EXPECT_TRUE(B->Locks->AddDataTable("b")->WriteLock(true));
    EXPECT_TRUE(A->Locks->AddDataTable("c")->TransLock());
}

TEST_F(LockFile, TwoReadersHoldDifferentBytes) {
    auto A = OpenSession();
    auto B = OpenSession();
    TDataTableLocks* TableA = A->Locks->AddDataTable("a");
    TDataTableLocks* TableB = B->Locks->AddDataTable("a");
    EXPECT_TRUE(TableA->ReadLock());
    EXPECT_TRUE(TableB->ReadLock());
    EXPECT_NE(TableA->ReadLockSlot(), TableB->ReadLockSlot());
    EXPECT_EQ(TableA->LockStates(), TLockStates{lsReadLocked});
}

TEST_F(LockFile, ResultsTellWhetherALockWasTakenNow) {
    auto A = OpenSession();
    TDataTableLocks& T = *A->Locks->AddDataTable("a");
    EXPECT_TRUE(T.TransLock());
    EXPECT_FALSE(T.TransLock());
    // A read lock is refused while any state is held, and locks nothing.
    EXPECT_FALSE(T.ReadLock());
    EXPECT_EQ(T.LockStates(), TLockStates{lsTransLocked});
    auto B = OpenSession();
    EXPECT_EQ(TakeLock(*B->Locks, *B->Locks->AddDataTable("a"), opRangeLock), 0);
    ReleaseLock(*B->Locks, *B->Locks->DataTableLocks(0), opRangeLock);
    // The transaction byte is held already: WriteLock does not take it now.
    EXPECT_FALSE(T.WriteLock(true));
    EXPECT_FALSE(T.WriteLock(true));
    EXPECT_EQ(T.LockStates(), (TLockStates{lsTransLocked, lsWriteLocked}));
    // Without TransUnlock the byte stays.
    T.WriteUnlock(false);
    EXPECT_EQ(T.LockStates(), TLockStates{lsTransLocked});
    T.TransUnlock();
    EXPECT_TRUE(T.LockStates().Empty());
    EXPECT_TRUE(T.WriteLock(true));
    T.WriteUnlock(true);
    EXPECT_TRUE(T.LockStates().Empty());
    // Unlocks of states not held do nothing.
    T.ReadUnlock();
    T.WriteUnlock(true);
    T.TransUnlock();
}

TEST_F(LockFile, FailedWriteLockLeavesNothingHeld) {
    auto A = OpenSession();
    auto B = OpenSession();
    auto C = OpenSession();
    TDataTableLocks& Reader = *A->Locks->AddDataTable("a");
    TDataTableLocks& Writer = *B->Locks->AddDataTable("a");
    TDataTableLocks& Other = *C->Locks->AddDataTable("a");
    ASSERT_TRUE(Reader.ReadLock());
    EXPECT_EQ(ErrorOf([&] { Writer.WriteLock(true); }), VESKAR_WRITELOCK);
    EXPECT_TRUE(Writer.LockStates().Empty());
    // The transaction byte was given back.
    EXPECT_TRUE(Other.TransLock());
    Other.TransUnlock();

    // A transaction byte held before the failing call stays held.
    ASSERT_TRUE(Writer.TransLock());
    EXPECT_EQ(ErrorOf([&] { Writer.WriteLock(true); }), VESKAR_WRITELOCK);
    EXPECT_EQ(Writer.LockStates(), TLockStates{lsTransLocked});
    EXPECT_EQ(ErrorOf([&] { Other.TransLock(); }), VESKAR_TRANSLOCK);
}

TEST_F(LockFile, DatabaseWideLocksMarkEveryEntry) {
    auto A = OpenSession();
    auto B = OpenSession();
    TDataTableLocks& TA = *A->Locks->AddDataTable("a");
    TDataTableLocks& TB = *A->Locks->AddDataTable("b");
    A->Locks->TransLockDataDirectory();
    EXPECT_EQ(TA.LockStates(), TLockStates{lsTransLocked});
    EXPECT_EQ(TB.LockStates(), TLockStates{lsTransLocked});
    // Marked, not locked by the entry: its unlock clears the mark and leaves
    // the database lock alone.
    TA.TransUnlock();
    EXPECT_TRUE(TA.LockStates().Empty());
    EXPECT_EQ(TakeLock(*B->Locks, *B->Locks->AddDataTable("a"), opTransLock), VESKAR_TRANSLOCK);
    A->Locks->TransWriteLockDataDirectory();
    EXPECT_EQ(TB.LockStates(), (TLockStates{lsTransLocked, lsWriteLocked}));
    A->Locks->TransWriteUnlockDataDirectory();
    A->Locks->TransUnlockDataDirectory();
    EXPECT_TRUE(TB.LockStates().Empty());
    EXPECT_EQ(TakeLock(*B->Locks, *B->Locks->AddDataTable("b"), opWriteLock), 0);
    // Unlocking what is not held fails with the unlock codes.
    EXPECT_EQ(ErrorOf([&] { A->Locks->TransUnlockDataDirectory(); }), VESKAR_TRANSUNLOCK);
    EXPECT_EQ(ErrorOf([&] { A->Locks->TransWriteUnlockDataDirectory(); }), VESKAR_TRANSUNLOCK);
}

TEST_F(LockFile, LockErrorsNameTheTableAndTheDatabase) {
    auto A = OpenSession();
    auto B = OpenSession();
    ASSERT_TRUE(A->Locks->AddDataTable("customer")->WriteLock(true));
    TDataTableLocks& T = *B->Locks->AddDataTable("customer");
    try {
        T.ReadLock();
        FAIL() << "no error";
    } catch (const EVESKAREngineError& E) {
        EXPECT_EQ(E.ErrorCode(), VESKAR_READLOCK);
        EXPECT_EQ(E.ErrorTableName(), "customer");
        EXPECT_EQ(E.ErrorDatabaseName() + "/", Dir());
        EXPECT_NE(std::string(E.what()).find("Cannot read lock the table 'customer'"),
                  std::string::npos);
    }
}

TEST_F(LockFile, FreeingAnObjectGivesBackItsLocks) {
    auto B = OpenSession();
    TDataTableLocks& TB = *B->Locks->AddDataTable("a");
    TDataTableLocks& TB2 = *B->Locks->AddDataTable("b");
    {
        auto A = OpenSession();
        A->Locks->AddDataTable("a")->WriteLock(true);
        A->Locks->AddDataTable("b")->ReadLock();
        A->Locks->ReadLockLockFile();
    }
    // B keeps the shared file open, so only the object's own release helps.
    EXPECT_EQ(TakeLock(*B->Locks, TB, opWriteLock), 0);
    EXPECT_EQ(TakeLock(*B->Locks, TB2, opWriteLock), 0);
    EXPECT_EQ(ErrorOf([&] { B->Locks->AddDataTable("c"); }), 0);
    EXPECT_EQ(ReleaseLock(*B->Locks, TB, opWriteLock), 0);
    EXPECT_EQ(ReleaseLock(*B->Locks, TB2, opWriteLock), 0);
    {
        auto A = OpenSession();
        A->Locks->TransLockDataDirectory();
        A->Locks->TransWriteLockDataDirectory();
    }
    EXPECT_EQ(TakeLock(*B->Locks, TB, opDatabaseTrans), 0);
    EXPECT_EQ(TakeLock(*B->Locks, TB, opDatabaseWrite), 0);
}

// --- In-memory database ------------------------------------------------------------------

TEST_F(LockFile, InMemoryDatabaseUsesAMemoryLockFile) {
    TSession A("", true);
    TSession B("", true);
    A.Locks->Open();
    B.Locks->Open();
    EXPECT_TRUE(A.Locks->LockFile().InMemory());
    EXPECT_FALSE(A.Locks->ReadOnly());
    EXPECT_EQ(A.Locks->LockFileName(), "veskar.lck");
    EXPECT_EQ(A.Locks->AddDataTable("t1")->TableID(), 1);
    EXPECT_EQ(B.Locks->AddDataTable("t2")->TableID(), 2);
    ASSERT_TRUE(A.Locks->DataTableLocks(0)->WriteLock(true));
    EXPECT_EQ(TakeLock(*B.Locks, *B.Locks->AddDataTable("t1"), opReadLock), VESKAR_READLOCK);

    // The memory file keeps the list after every object is gone.
    TSession C("", true);
    C.Locks->Open();
    EXPECT_EQ(HeldNames(*C.Locks), (std::vector<std::string>{"t1", "t2"}));
}

// --- Read-only fallback -----------------------------------------------------------------

TEST_F(LockFile, ReadOnlyLockFileMakesEveryLockSucceedWithoutLocking) {
    WriteFileBytes(LockName(), LockFileImage(3, {"a", "b"}));
    ASSERT_EQ(chmod(LockName().c_str(), 0444), 0);
    auto A = OpenSession();
    auto B = OpenSession();
    EXPECT_TRUE(A->Locks->ReadOnly());
    EXPECT_TRUE(A->Locks->LockFile().IsOpen());
    // The list is neither read nor written.
    EXPECT_EQ(A->Locks->DataTableCount(), 0);
    TDataTableLocks& TA = *A->Locks->AddDataTable("b");
    TDataTableLocks& TB = *B->Locks->AddDataTable("b");
    EXPECT_EQ(TA.TableID(), 1);
    EXPECT_TRUE(TA.WriteLock(true));
    EXPECT_TRUE(TB.WriteLock(true));
    A->Locks->TransWriteLockDataDirectory();
    B->Locks->TransWriteLockDataDirectory();
    A->Locks->TransWriteUnlockDataDirectory();
    EXPECT_EQ(Image(), LockFileImage(3, {"a", "b"}));
}

TEST_F(LockFile, LockFileThatCannotBeCreatedMakesTheDatabaseReadOnly) {
    // A directory that does not exist: nothing can be created in it.
    TSession A(Dir() + "missing/");
    A.Locks->Open();
    EXPECT_TRUE(A.Locks->ReadOnly());
    EXPECT_FALSE(A.Locks->LockFile().IsOpen());
    TDataTableLocks& T = *A.Locks->AddDataTable("a");
    EXPECT_TRUE(T.ReadLock());
    T.ReadUnlock();
    EXPECT_TRUE(T.WriteLock(true));
    T.WriteUnlock(true);
}

// --- A lock file removed while in use ------------------------------------------------------

TEST_F(LockFile, RemovedLockFileRaisesTheLockFileError) {
    auto A = OpenSession();
    TDataTableLocks& T = *A->Locks->AddDataTable("a");
    ASSERT_TRUE(T.ReadLock());
    T.ReadUnlock();
    ASSERT_EQ(unlink(LockName().c_str()), 0);

    EXPECT_EQ(ErrorOf([&] { T.ReadLock(); }), VESKAR_LOCKREADLOCK);
    EXPECT_EQ(ErrorOf([&] { T.WriteLock(true); }), VESKAR_LOCKWRITELOCK);
    EXPECT_EQ(ErrorOf([&] { T.TransLock(); }), VESKAR_LOCKWRITELOCK);
    EXPECT_EQ(ErrorOf([&] { A->Locks->AddDataTable("b"); }), VESKAR_LOCKWRITELOCK);
    EXPECT_EQ(ErrorOf([&] { A->Locks->TransLockDataDirectory(); }), VESKAR_LOCKWRITELOCK);
    EXPECT_EQ(ErrorOf([&] { A->Locks->TransWriteLockDataDirectory(); }), VESKAR_LOCKWRITELOCK);
    EXPECT_TRUE(T.LockStates().Empty());
    // Another object of this process would join the removed file: refused.
    TSession B(Dir());
    EXPECT_EQ(ErrorOf([&] { B.Locks->Open(); }), VESKAR_LOCKREADLOCK);
    EXPECT_FALSE(std::filesystem::exists(LockName()));
}

TEST_F(LockFile, ReplacedLockFileRaisesTheLockFileError) {
    auto A = OpenSession();
    TDataTableLocks& T = *A->Locks->AddDataTable("a");
    ASSERT_EQ(rename(LockName().c_str(), (Dir() + "old.lck").c_str()), 0);
    WriteFileBytes(LockName(), LockFileImage(1, {"a"}));
    EXPECT_EQ(ErrorOf([&] { T.WriteLock(true); }), VESKAR_LOCKWRITELOCK);
    EXPECT_TRUE(T.LockStates().Empty());
}

}  // namespace
}  // namespace veskar
