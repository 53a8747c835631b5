// The database: its tables (create, open, close, rename, delete, existence,
// temporary names, listing), restricted and unrestricted transactions,
// cursors and statements, and the order in which a session frees its
// databases and passwords.
#include "storage/datadirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/engine.h"
#include "foundation/errorcodes.h"
#include "foundation/md5.h"
#include "foundation/osservices.h"
#include "platform/stringlist.h"
#include "storage/datadirectorylocks.h"
#include "storage/datasession.h"
#include "storage/datatable.h"
#include "storage/indexdefinition.h"
#include "storage/recordbuffer.h"
#include "tests/testing/childprocess.h"
#include "tests/testing/diskfiles.h"
#include "tests/testing/enginetesting.h"
#include "tests/testing/fielddefinitions.h"
#include "tests/testing/sessiontesting.h"
#include "tests/testing/stringlists.h"
#include "tests/testing/tempdirectory.h"

namespace veskar {
namespace {

using testkit::ErrorOf;
using testkit::FileExists;
using testkit::FileHash;
using testkit::Items;
using testkit::LowerLockRetries;
using testkit::LowerSessionLockRetries;
using testkit::MakeField;
using testkit::StartSession;
using testkit::TChildProcess;
using testkit::TTempDirectory;
using testkit::WithOwnEngine;

// A table of two fields (Num integer, Name string 20) with the automatic
// primary index and, optionally, a secondary index on Num.
struct TTableLayout {
    std::vector<TFieldDefinition> Fields{MakeField(1, "Num", fdtInteger),
                                         MakeField(2, "Name", fdtString, 20)};
    TIndexDefinition Primary = MakeAutoPrimaryIndex();
    TIndexDefinition ByNum{};
    TIndexDefinition FullText = MakeEmptyFullTextIndex();
    std::array<const TIndexDefinition*, 32> Slots{};
    uint8_t IndexCount = 0;

    explicit TTableLayout(bool WithIndex = false) {
        AssignFieldOffsets(Fields);
        Slots[0] = &Primary;
        Slots[31] = &FullText;
        if (WithIndex) {
            ByNum.IndexName.Set("ByNum");
            ByNum.KeyFieldCount = 1;
            ByNum.KeyFields[0] = 1;
            ByNum.KeySize = IndexKeySize(KeyPartSize(Fields[0]), false);
            Slots[1] = &ByNum;
            IndexCount = 1;
        }
    }
};

TDataTable* CreateTable(TDataDirectory& Db, const std::string& Name, bool Encrypted = false,
                        const std::string& Password = {}, bool IsTemporary = false) {
    TTableLayout Layout;
    return Db.CreateDataTable(Name, 0, 1, 0, Encrypted, Password, "test table", 4096, 512, -1,
                              uint16_t(Layout.Fields.size()), Layout.Fields.data(),
                              Layout.IndexCount, Layout.Slots.data(), IsTemporary, false, false);
}

// Creates the table's files and closes it again.
void MakeTable(TDataDirectory& Db, const std::string& Name) {
    TDataTable* Table = CreateTable(Db, Name);
    Db.CloseDataTable(Table, false, false, false, false);
}

TDataTable* OpenShared(TDataDirectory& Db, const std::string& Name) {
    return Db.OpenDataTable(Name, Name, false, false, false, false, false, true);
}

void Close(TDataDirectory& Db, TDataTable* Table) {
    Db.CloseDataTable(Table, false, false, false, false);
}

// Appends a row through the table's data-file cache; the caller holds what
// locks the write needs.
void AppendRow(TDataTable& Table, int32_t Num) {
    const int32_t Number = Table.GetNextFreeRecordNumber();
    TRecord* Row = nullptr;
    ASSERT_TRUE(Table.GetRecord(nullptr, Number, false, 0, Row));
    Row->SetStatus(RecordStatusLive);
    Row->SetID(Table.GetNextRecordID());
    const TFieldDefinition* Field = Table.GetFieldDefinitionByPos(1);
    Row->Buffer()[Field->Offset] = 1;
    std::memcpy(Row->Buffer() + Field->Offset + 1, &Num, sizeof Num);
    Row->IsDirty = true;
    Table.PutRecord(Row);
    Table.IncRecordCount();
}

// Outside a transaction: under the table's write lock, flushed.
void AppendRowLocked(TDataTable& Table, int32_t Num) {
    Table.WriteLockTable();
    AppendRow(Table, Num);
    Table.FlushBuffers(false, false, false, false, false);
    Table.WriteUnlockTable();
}

class Database : public ::testing::Test {
protected:
    Database() {
        LowerLockRetries(*FEngine);
        testkit::InitializeWithSessions(*FEngine, "veskar.lck");
        FSession = StartSession(*FEngine);
        LowerSessionLockRetries(*FSession);
        Db = FSession->OpenDataDirectory("Sales", FDir.Dir(), false, false, false);
    }
    ~Database() override { FEngine->CloseDataSession(FSession); }

    TDataSession* NewSession() {
        TDataSession* Session = StartSession(*FEngine);
        LowerSessionLockRetries(*Session);
        return Session;
    }
    std::string Path(const std::string& Name) const { return FDir.Dir() + Name; }

    TEngineHolder FEngine;
    TTempDirectory FDir{"veskar-database"};
    TDataSession* FSession = nullptr;
    TDataDirectory* Db = nullptr;
};

// --- Names, listing, existence ---------------------------------------------------------

TEST_F(Database, ListsItsTablesSortedWithoutExtension) {
    MakeTable(*Db, "beta");
    MakeTable(*Db, "Alpha");
    std::ofstream(Path("notes.idx")).flush();
    TStringList List;
    List.Add("stale");
    Db->ListTableNames(List, false);
    EXPECT_EQ(Items(List), (std::vector<std::string>{"Alpha", "beta"}));
}

TEST_F(Database, MemoryDatabasesKeepTheirFilesInMemoryAndListOnlyTheirOwn) {
    TDataDirectory* Memory = FSession->OpenDataDirectory("MEMORY", "", false, false, false);
    TDataDirectory* Other = FSession->OpenDataDirectory("memory", "other", false, false, false);
    ASSERT_TRUE(Memory->InMemory());
    MakeTable(*Memory, "m1");
    MakeTable(*Other, "o1");
    EXPECT_TRUE(FEngine->FileExists("m1.dat", true));
    EXPECT_TRUE(FEngine->FileExists("other/o1.idx", true));
    EXPECT_FALSE(FileExists("m1.dat"));
    TStringList List;
    Memory->ListTableNames(List, false);
    EXPECT_EQ(Items(List), (std::vector<std::string>{"m1"}));
    Other->ListTableNames(List, false);
    EXPECT_EQ(Items(List), (std::vector<std::string>{"o1"}));
    // With partial directories the directories whose names start with this
    // one's name count too.
    TDataDirectory* Othe = FSession->OpenDataDirectory("Memory", "othe", false, false, false);
    MakeTable(*Othe, "p1");
    Othe->ListTableNames(List, false);
    EXPECT_EQ(Items(List), (std::vector<std::string>{"p1"}));
    Othe->ListTableNames(List, true);
    EXPECT_EQ(Items(List), (std::vector<std::string>{"p1", "o1"}));
    // A second database object of the same memory path sees the same tables.
    TDataSession* Second = NewSession();
    TDataDirectory* Same = Second->OpenDataDirectory("Memory", "other", false, false, false);
    EXPECT_TRUE(Same->DataTableExists("o1", false, false));
    FEngine->CloseDataSession(Second);
}

TEST_F(Database, DataTableExistsFindsOpenTablesByAnyFormOfTheirNameAndOthersByFile) {
    MakeTable(*Db, "cust");
    MakeTable(*Db, "old");
    TDataTable* Cust = OpenShared(*Db, "cust");
    const struct {
        const char* Name;
        bool OpenOnly;
        bool Exists;
    } Cases[] = {
        {"cust", true, true},     {"CUST.dat", true, true},  {"/else/where/cust.dat", true, true},
        {" cust ", true, true},   {"old", true, false},      {"old", false, true},
        {"OLD.DAT", false, true}, {"missing", false, false}, {"missing.dat", true, false},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(Db->DataTableExists(Case.Name, Case.OpenOnly, false), Case.Exists)
            << Case.Name << " OpenOnly " << Case.OpenOnly;
    Close(*Db, Cust);
    EXPECT_FALSE(Db->DataTableExists("cust", true, false));

    FEngine->SetDataTempExtension(".tmp");
    std::ofstream(Path("scratch.tmp")).flush();
    EXPECT_TRUE(Db->DataTableExists("scratch", false, true));
    EXPECT_TRUE(Db->DataTableExists("scratch.dat", false, true));
    EXPECT_FALSE(Db->DataTableExists("scratch", false, false));
}

TEST_F(Database, ATableOpenedWithAndWithoutItsExtensionIsOneTable) {
    MakeTable(*Db, "t");
    TDataTable* A = OpenShared(*Db, "t");
    TDataTable* B = OpenShared(*Db, "T.dat");
    EXPECT_EQ(A, B);
    EXPECT_EQ(A->UseCount(), 2);
    ASSERT_NE(A->DataTableLocks(), nullptr);
    EXPECT_EQ(Db->Locks()->FindDataTable("t.dat"), -1);
    EXPECT_EQ(Db->FindDataTable("t.DAT"), A);
    Close(*Db, A);
    Close(*Db, B);
    EXPECT_FALSE(Db->HasOpenTables());
}

TEST_F(Database, TemporaryNamePrefixIsTheFirstFiveDigitsOfTheThreadId) {
    EXPECT_EQ(TempTableNamePrefix(123456789), "12345");
    EXPECT_EQ(TempTableNamePrefix(42), "42");
    EXPECT_EQ(TempTableNamePrefix(0x80000005u), "21474");  // taken as positive
}

TEST_F(Database, TemporaryNamesAreReservedOnDiskAndCountUp) {
    EXPECT_EQ(Db->GetTempDataTableName("12345"), "123450.dat");
    // The name's data file was created exclusively: the next call moves on.
    EXPECT_TRUE(FileExists(Path("123450.dat")));
    EXPECT_EQ(Db->GetTempDataTableName("12345"), "123451.dat");
    std::ofstream(Path("123452.dat")).flush();
    EXPECT_EQ(Db->GetTempDataTableName("12345"), "123453.dat");
    // The caller creates its table over the reserved name.
    TDataTable* Table = CreateTable(*Db, "123450.dat", false, {}, true);
    EXPECT_TRUE(Table->Temporary());
    Close(*Db, Table);
    // The thread's own prefix.
    const std::string Own = Db->GetTempDataTableName();
    EXPECT_EQ(Own, TempTableNamePrefix(GetThreadIdValue()) + "0.dat");
}

// Sessions on many threads take names with one prefix at the same time (as
// threads or processes whose ids share their first five digits do): every
// name is handed out once, on disk and in memory.
TEST_F(Database, TemporaryNamesRaceAcrossSessionsWithOnePrefix) {
    for (const char* Name : {"Sales", "Memory"}) {
        SCOPED_TRACE(Name);
        constexpr int Threads = 6;
        constexpr int PerThread = 15;
        std::vector<std::vector<std::string>> Taken(Threads);
        std::vector<TDataSession*> Sessions;
        for (int I = 0; I < Threads; ++I) Sessions.push_back(NewSession());
        std::vector<std::thread> Workers;
        for (int I = 0; I < Threads; ++I) {
            Workers.emplace_back([&, I] {
                TDataDirectory* Own =
                    Sessions[size_t(I)]->OpenDataDirectory(Name, FDir.Dir(), false, false, false);
                for (int N = 0; N < PerThread; ++N)
                    Taken[size_t(I)].push_back(Own->GetTempDataTableName("77777"));
            });
        }
        for (std::thread& Worker : Workers) Worker.join();
        std::set<std::string> All;
        for (const auto& List : Taken) All.insert(List.begin(), List.end());
        EXPECT_EQ(All.size(), size_t(Threads * PerThread));
        for (TDataSession* Session : Sessions) FEngine->CloseDataSession(Session);
    }
}

TEST_F(Database, TemporaryNamesRaceAcrossProcessesWithOnePrefix) {
    constexpr int Processes = 4;
    constexpr int PerProcess = 20;
    const std::string Dir = FDir.Dir();
    std::vector<std::unique_ptr<TChildProcess>> Children;
    for (int I = 0; I < Processes; ++I) {
        auto Body = [&](TChildProcess& Parent) {
            TDataSession* Session = StartSession(*Engine());
            TDataDirectory* Own = Session->OpenDataDirectory("Sales", Dir, false, false, false);
            Parent.Receive();  // the gate
            for (int N = 0; N < PerProcess; ++N) {
                const std::string Name = Own->GetTempDataTableName("55555");
                Parent.Send(std::stoi(Name.substr(5)));
            }
            return 0;
        };
        Children.push_back(std::make_unique<TChildProcess>(WithOwnEngine(Body)));
        ASSERT_TRUE(Children.back()->Started());
    }
    for (auto& Child : Children) Child->Send(1);
    std::set<int32_t> All;
    for (auto& Child : Children)
        for (int N = 0; N < PerProcess; ++N) All.insert(Child->Receive());
    for (auto& Child : Children) EXPECT_EQ(Child->Wait(), 0);
    EXPECT_EQ(All.size(), size_t(Processes * PerProcess));
    EXPECT_EQ(All.count(-1), 0u);
}

// --- Create, open, close, rename, delete against tables in use ----------------------------------

enum TTableState { tsNotHeld, tsInUse, tsInUseExclusive, tsInTransaction, tsKeptOpen };
enum TTableOp { opCreate, opOpenShared, opOpenExclusive, opRename, opDelete };

const char* StateName(TTableState State) {
    static const char* const Texts[] = {"NotHeld", "InUse", "InUseExclusive", "InTransaction",
                                        "KeptOpen"};
    return Texts[State];
}
const char* OpName(TTableOp Op) {
    static const char* const Texts[] = {"Create", "OpenShared", "OpenExclusive", "Rename",
                                        "Delete"};
    return Texts[Op];
}

TEST_F(Database, TableOperationsAgainstTablesInUseInATransactionOrKeptOpen) {
    constexpr uint16_t Ok = 0;
    constexpr uint16_t Denied = VESKAR_OSEACCES;
    const struct {
        TTableState State;
        uint16_t Expected[5];  // by TTableOp
    } Cases[] = {
        {tsNotHeld, {Ok, Ok, Ok, Ok, Ok}},
        {tsInUse, {Denied, Ok, Denied, Denied, Denied}},
        {tsInUseExclusive, {Denied, Denied, Denied, Denied, Denied}},
        // In a transaction with no use: still open for the transaction, so the
        // files cannot be made anew, renamed or deleted.
        {tsInTransaction, {Denied, Ok, Ok, Denied, Denied}},
        // Kept open by the database: closed for real first, except that an
        // exclusive open of the shared files is refused.
        {tsKeptOpen, {Ok, Ok, Denied, Ok, Ok}},
    };
    int Round = 0;
    for (bool InMemory : {false, true}) {
        for (const auto& Case : Cases) {
            for (int OpIndex = 0; OpIndex < 5; ++OpIndex) {
                const auto Op = static_cast<TTableOp>(OpIndex);
                SCOPED_TRACE(std::string(InMemory ? "memory " : "disk ") + StateName(Case.State) +
                             " " + OpName(Op));
                TTempDirectory Scratch{"veskar-database"};
                TDataSession* Session = NewSession();
                const std::string Where =
                    InMemory ? "case" + std::to_string(++Round) + "/" : Scratch.Dir();
                TDataDirectory* D = Session->OpenDataDirectory(
                    InMemory ? "Memory" : "Case", Where, Case.State == tsKeptOpen, false, false);
                auto Exists = [&](const std::string& Name) {
                    return FEngine->FileExists(Where + Name, InMemory);
                };
                MakeTable(*D, "t");
                TDataTable* Held = nullptr;
                switch (Case.State) {
                    case tsNotHeld:
                        break;
                    case tsInUse:
                        Held = OpenShared(*D, "t");
                        break;
                    case tsInUseExclusive:
                        Held = D->OpenDataTable("t", "t", true, false, false, false, false, true);
                        break;
                    case tsInTransaction:
                        D->StartTransaction(false, nullptr);
                        Close(*D, OpenShared(*D, "t"));
                        ASSERT_NE(D->FindDataTable("t"), nullptr);
                        break;
                    case tsKeptOpen:
                        Close(*D, OpenShared(*D, "t"));
                        ASSERT_NE(D->FindDataTable("t"), nullptr);
                        ASSERT_TRUE(D->FindDataTable("t")->IsOpen());
                        break;
                }
                TDataTable* Result = nullptr;
                const uint16_t Code = ErrorOf([&] {
                    switch (Op) {
                        case opCreate:
                            Result = CreateTable(*D, "t");
                            break;
                        case opOpenShared:
                            Result = OpenShared(*D, "t");
                            break;
                        case opOpenExclusive:
                            Result =
                                D->OpenDataTable("t", "t", true, false, false, false, false, true);
                            break;
                        case opRename:
                            D->RenameDataTable("t", nullptr, "u", false);
                            break;
                        case opDelete:
                            D->DeleteDataTable("t");
                            break;
                    }
                });
                EXPECT_EQ(Code, Case.Expected[Op]);
                if (Code == 0) {
                    switch (Op) {
                        case opCreate:
                            EXPECT_TRUE(Result->Exclusive());
                            EXPECT_EQ(Result->UseCount(), 1);
                            break;
                        case opRename:
                            EXPECT_FALSE(Exists("t.dat"));
                            EXPECT_TRUE(Exists("u.dat"));
                            EXPECT_TRUE(Exists("u.idx"));
                            EXPECT_EQ(D->FindDataTable("t"), nullptr);
                            break;
                        case opDelete:
                            EXPECT_FALSE(Exists("t.dat"));
                            EXPECT_FALSE(Exists("t.idx"));
                            EXPECT_EQ(D->FindDataTable("t"), nullptr);
                            break;
                        default:
                            break;
                    }
                } else {
                    // Nothing was touched.
                    EXPECT_TRUE(Exists("t.dat"));
                }
                if (Held) Close(*D, Held);
                if (Case.State == tsInTransaction) D->RollbackTransaction(false);
                FEngine->CloseDataSession(Session);
            }
        }
    }
}

TEST_F(Database, RenamingATableKeptOpenClosesItsFilesAndFilesTheObjectUnderTheNewName) {
    std::filesystem::create_directory(FDir.Dir() + "kept");
    TDataDirectory* Kept =
        FSession->OpenDataDirectory("Kept", FDir.Dir() + "kept", true, false, false);
    MakeTable(*Kept, "m");
    MakeTable(*Kept, "zz");
    TDataTable* Table = OpenShared(*Kept, "zz");
    Close(*Kept, Table);
    ASSERT_TRUE(Table->IsOpen());
    Kept->RenameDataTable("zz", nullptr, "a", false);
    EXPECT_FALSE(Table->IsOpen());
    EXPECT_EQ(Table->TableName(), "a");
    EXPECT_EQ(Kept->FindDataTable("a"), Table);
    EXPECT_EQ(Kept->FindDataTable("zz"), nullptr);
    ASSERT_EQ(Kept->DataTableList().size(), 1u);
    EXPECT_TRUE(FileExists(FDir.Dir() + "kept/a.dat"));
    // Filed in order: it opens again under its new name.
    EXPECT_EQ(OpenShared(*Kept, "A"), Table);
    EXPECT_TRUE(Table->IsOpen());
}

TEST_F(Database, RenameIntoAnotherDatabaseAndWithBackupExtensions) {
    TTempDirectory Other{"veskar-database"};
    TDataDirectory* Target =
        FSession->OpenDataDirectory("Target", Other.Dir(), false, false, false);
    MakeTable(*Db, "moved");
    Db->RenameDataTable("moved", Target, "arrived", false);
    EXPECT_FALSE(FileExists(Path("moved.dat")));
    EXPECT_TRUE(Target->DataTableExists("arrived", false, false));

    MakeTable(*Db, "kept");
    std::ofstream(Path("kept.dbk")) << "old backup";
    Db->RenameDataTable("kept", nullptr, "kept", true);
    EXPECT_FALSE(FileExists(Path("kept.dat")));
    EXPECT_TRUE(FileExists(Path("kept.dbk")));
    EXPECT_TRUE(FileExists(Path("kept.ibk")));
    EXPECT_GT(std::filesystem::file_size(Path("kept.dbk")), 10u);
}

TEST_F(Database, ClosingATableTheDatabaseDoesNotHoldRaises11010) {
    MakeTable(*Db, "t");
    TDataSession* Other = NewSession();
    TDataDirectory* OtherDb = Other->OpenDataDirectory("Other", FDir.Dir(), false, false, false);
    TDataTable* Foreign = OpenShared(*OtherDb, "t");
    EXPECT_EQ(ErrorOf([&] { Close(*Db, Foreign); }), VESKAR_OSENOENT);
    EXPECT_EQ(FEngine->LastErrorTableName(), "t");
    Close(*OtherDb, Foreign);
    FEngine->CloseDataSession(Other);
}

TEST_F(Database, UnusedTablesAreFreedUnlessKeptOpenAndExclusiveOnesAlways) {
    MakeTable(*Db, "t");
    TDataTable* Table = OpenShared(*Db, "t");
    EXPECT_EQ(Table->ClientUseCount(), 1);
    Close(*Db, Table);
    EXPECT_FALSE(Db->HasOpenTables());

    Db->SetKeepTablesOpen(true);
    Table = OpenShared(*Db, "t");
    Close(*Db, Table);
    ASSERT_EQ(Db->FindDataTable("t"), Table);
    EXPECT_TRUE(Table->IsOpen());
    EXPECT_EQ(Table->ClientUseCount(), 0);
    // A result-set open counts no client use.
    EXPECT_EQ(Db->OpenDataTable("t", "t", false, false, true, false, false, true), Table);
    EXPECT_EQ(Table->ClientUseCount(), 0);
    Db->CloseDataTable(Table, false, true, false, false);

    Db->DeleteDataTable("t");
    TDataTable* Exclusive = CreateTable(*Db, "x");
    Close(*Db, Exclusive);
    EXPECT_EQ(Db->FindDataTable("x"), nullptr);
}

TEST_F(Database, ReadOnlyDatabaseRefusesChangesAndStartsNoTransaction) {
    TTempDirectory ReadOnlyDir{"veskar-database"};
    {
        TDataDirectory* D = FSession->OpenDataDirectory("Ro", ReadOnlyDir.Dir(), false, false, false);
        MakeTable(*D, "t");
        FSession->CloseDataDirectory(D, false);
    }
    ASSERT_EQ(chmod((ReadOnlyDir.Dir() + "veskar.lck").c_str(), 0444), 0);
    TDataDirectory* D = FSession->OpenDataDirectory("Ro", ReadOnlyDir.Dir(), false, false, false);
    ASSERT_TRUE(D->ReadOnly());
    EXPECT_EQ(ErrorOf([&] { CreateTable(*D, "new"); }), VESKAR_OSEACCES);
    EXPECT_EQ(FEngine->LastErrorTableName(), "new");
    EXPECT_EQ(ErrorOf([&] { D->DeleteDataTable("t"); }), VESKAR_OSEACCES);
    EXPECT_EQ(ErrorOf([&] { D->RenameDataTable("t", nullptr, "u", false); }), VESKAR_OSEACCES);
    D->StartTransaction(false, nullptr);
    EXPECT_FALSE(D->InTransaction());
    TDataTable* Table = OpenShared(*D, "t");
    EXPECT_TRUE(Table->ReadOnly());
    Close(*D, Table);
}

// --- Transactions
// ----------------------------------------------------------------------------------

struct TTriggerLog {
    std::vector<int32_t> Types;
    std::vector<int> TableCounts;
    static void Record(void* ClientData, int32_t TriggerType, TEngineSession*, TDataDirectory*,
                       TStringList* Tables) {
        auto* Log = static_cast<TTriggerLog*>(ClientData);
        Log->Types.push_back(TriggerType);
        Log->TableCounts.push_back(Tables ? Tables->Count() : -1);
    }
};

TEST_F(Database, RestrictedTransactionStartsTablesInLockFileIdOrder) {
    MakeTable(*Db, "b");
    MakeTable(*Db, "a");
    // Registered in the lock file in this order: "b" gets ID 1, "a" ID 2.
    Close(*Db, OpenShared(*Db, "b"));
    Close(*Db, OpenShared(*Db, "a"));
    ASSERT_EQ(Db->Locks()->FindDataTable("b"), 0);
    ASSERT_EQ(Db->Locks()->FindDataTable("a"), 1);

    TTriggerLog Log;
    FEngine->SetTransactionTriggerCallback(&Log, TTriggerLog::Record);
    TStringList Tables;
    Tables.Add("a");
    Tables.Add("B.dat");
    Db->StartTransaction(false, &Tables);
    ASSERT_TRUE(Db->InTransaction());
    EXPECT_TRUE(Db->RestrictedTransaction());
    // The open-table list is sorted by name (a, b); the transaction by ID.
    ASSERT_EQ(Db->TransactionDataTableList().size(), 2u);
    EXPECT_EQ(CompareTextIgnoreCase(Db->TransactionDataTableList()[0]->TableName(), "b"), 0);
    EXPECT_EQ(CompareTextIgnoreCase(Db->TransactionDataTableList()[1]->TableName(), "a"), 0);
    for (TDataTable* Table : Db->TransactionDataTableList()) {
        EXPECT_TRUE(Table->InTransaction());
        EXPECT_TRUE(Table->DataTableLocks()->LockStates().Contains(lsTransLocked));
    }
    // Another session cannot take either table's transaction byte.
    TDataSession* Other = NewSession();
    TDataDirectory* OtherDb = Other->OpenDataDirectory("Other", FDir.Dir(), false, false, false);
    TDataTable* OtherB = OpenShared(*OtherDb, "b");
    EXPECT_EQ(ErrorOf([&] { OtherB->WriteLockTable(); }), VESKAR_WRITELOCK);

    Db->CommitTransaction(false, true, false);
    EXPECT_FALSE(Db->InTransaction());
    EXPECT_TRUE(Db->TransactionDataTableList().empty());
    EXPECT_EQ(Log.Types, (std::vector<int32_t>{ttStartTransaction, ttCommit}));
    EXPECT_EQ(Log.TableCounts, (std::vector<int>{2, -1}));
    // The bytes are free again.
    EXPECT_EQ(ErrorOf([&] {
                  OtherB->WriteLockTable();
                  OtherB->WriteUnlockTable();
              }),
              0);
    Close(*OtherDb, OtherB);
    FEngine->CloseDataSession(Other);
    FEngine->SetTransactionTriggerCallback(nullptr, nullptr);
}

TEST_F(Database, TablesOpenedOnlyForARestrictedTransactionAreFreedAtItsEnd) {
    MakeTable(*Db, "a");
    MakeTable(*Db, "b");
    TStringList Tables;
    Tables.Add("a");
    Tables.Add("b");
    for (bool Commit : {true, false}) {
        SCOPED_TRACE(Commit ? "commit" : "rollback");
        TDataTable* Cursor = OpenShared(*Db, "b");  // a cursor uses "b"
        Db->StartTransaction(false, &Tables);
        TDataTable* A = Db->FindDataTable("a");
        ASSERT_NE(A, nullptr);
        EXPECT_EQ(A->UseCount(), 0);  // a system open counts no use
        EXPECT_TRUE(A->InTransaction());
        if (Commit)
            Db->CommitTransaction(false, true, false);
        else
            Db->RollbackTransaction(false);
        EXPECT_EQ(Db->FindDataTable("a"), nullptr);
        EXPECT_EQ(Db->FindDataTable("b"), Cursor);
        EXPECT_FALSE(Cursor->InTransaction());
        Close(*Db, Cursor);
        EXPECT_FALSE(Db->HasOpenTables());
    }
}

TEST_F(Database, AFailedRestrictedStartLeavesNoTransactionNoTablesAndNoLocks) {
    MakeTable(*Db, "a");
    TStringList Tables;
    Tables.Add("a");
    Tables.Add("missing");
    EXPECT_EQ(ErrorOf([&] { Db->StartTransaction(false, &Tables); }), VESKAR_OSENOENT);
    EXPECT_FALSE(Db->InTransaction());
    EXPECT_FALSE(Db->HasOpenTables());
    // No transaction byte stayed behind.
    TDataSession* Other = NewSession();
    TDataDirectory* OtherDb = Other->OpenDataDirectory("Other", FDir.Dir(), false, false, false);
    TDataTable* A = OpenShared(*OtherDb, "a");
    EXPECT_EQ(ErrorOf([&] {
                  A->WriteLockTable();
                  A->WriteUnlockTable();
              }),
              0);
    Close(*OtherDb, A);
    FEngine->CloseDataSession(Other);
}

// The second table's transaction byte is held by another session: the
// byte already taken for the first is given back and the table opened only
// for the transaction is freed again.
TEST_F(Database, ARestrictedStartRefusedPartWayGivesBackWhatItTook) {
    MakeTable(*Db, "a");
    MakeTable(*Db, "b");
    Close(*Db, OpenShared(*Db, "a"));  // "a" gets ID 1, "b" ID 2
    Close(*Db, OpenShared(*Db, "b"));
    TDataSession* Other = NewSession();
    TDataDirectory* OtherDb = Other->OpenDataDirectory("Other", FDir.Dir(), false, false, false);
    TDataTable* OtherA = OpenShared(*OtherDb, "a");
    TDataTable* OtherB = OpenShared(*OtherDb, "b");
    ASSERT_TRUE(OtherB->DataTableLocks()->TransLock());

    TDataTable* Cursor = OpenShared(*Db, "b");
    TStringList Tables;
    Tables.Add("a");
    Tables.Add("b");
    EXPECT_EQ(ErrorOf([&] { Db->StartTransaction(false, &Tables); }), VESKAR_TRANSLOCK);
    EXPECT_FALSE(Db->InTransaction());
    EXPECT_TRUE(Db->TransactionDataTableList().empty());
    EXPECT_FALSE(Cursor->InTransaction());
    EXPECT_TRUE(Cursor->DataTableLocks()->LockStates().Empty());
    EXPECT_EQ(Db->FindDataTable("a"), nullptr);
    EXPECT_EQ(ErrorOf([&] {
                  OtherA->WriteLockTable();
                  OtherA->WriteUnlockTable();
              }),
              0);

    // Once the byte is free the same transaction starts.
    OtherB->DataTableLocks()->TransUnlock();
    Db->StartTransaction(false, &Tables);
    EXPECT_TRUE(Db->InTransaction());
    Db->RollbackTransaction(false);
    Close(*Db, Cursor);
    Close(*OtherDb, OtherA);
    Close(*OtherDb, OtherB);
    FEngine->CloseDataSession(Other);
}

// A reader of another session is in the way of the database write lock:
// the commit fails and the transaction, its locks and its changes stay as
// they were until a later commit gets through.
TEST_F(Database, AnUnrestrictedCommitRefusedItsWriteLockStaysInTheTransaction) {
    MakeTable(*Db, "t");
    TDataTable* Table = OpenShared(*Db, "t");
    TDataSession* Other = NewSession();
    TDataDirectory* OtherDb = Other->OpenDataDirectory("Other", FDir.Dir(), false, false, false);
    TDataTable* Reader = OpenShared(*OtherDb, "t");
    const std::string Before = FileHash(Path("t.dat"));

    Db->StartTransaction(false, nullptr);
    AppendRow(*Table, 1);
    ASSERT_TRUE(Reader->DataTableLocks()->ReadLock());
    EXPECT_EQ(ErrorOf([&] { Db->CommitTransaction(false, true, false); }), VESKAR_TRANSLOCK);
    EXPECT_TRUE(Db->InTransaction());
    EXPECT_TRUE(Table->InTransaction());
    EXPECT_EQ(FileHash(Path("t.dat")), Before);
    EXPECT_FALSE(Table->DataTableLocks()->LockStates().Contains(lsWriteLocked));
    Reader->ReadUnlockTable();
    // Still held off by the transaction.
    EXPECT_EQ(ErrorOf([&] { Reader->WriteLockTable(); }), VESKAR_WRITELOCK);

    Db->CommitTransaction(false, true, false);
    EXPECT_FALSE(Db->InTransaction());
    EXPECT_NE(FileHash(Path("t.dat")), Before);
    EXPECT_EQ(ErrorOf([&] {
                  Reader->WriteLockTable();
                  Reader->WriteUnlockTable();
              }),
              0);
    EXPECT_EQ(Reader->RecordCount(), 1);
    Close(*OtherDb, Reader);
    FEngine->CloseDataSession(Other);
    Close(*Db, Table);
}

TEST_F(Database, UnrestrictedTransactionRefusesOtherSessionsWritesToAnyTable) {
    MakeTable(*Db, "open");
    MakeTable(*Db, "closed");
    TDataTable* Open = OpenShared(*Db, "open");
    Db->StartTransaction(false, nullptr);
    ASSERT_TRUE(Db->InTransaction());
    EXPECT_FALSE(Db->RestrictedTransaction());
    EXPECT_TRUE(Open->InTransaction());

    TDataSession* Other = NewSession();
    TDataDirectory* OtherDb = Other->OpenDataDirectory("Other", FDir.Dir(), false, false, false);
    for (const char* Name : {"open", "closed"}) {
        SCOPED_TRACE(Name);
        TDataTable* Table = OpenShared(*OtherDb, Name);
        EXPECT_EQ(ErrorOf([&] { Table->WriteLockTable(); }), VESKAR_WRITELOCK);
        // Reading goes on.
        EXPECT_EQ(ErrorOf([&] {
                      Table->ReadLockTable();
                      Table->ReadUnlockTable();
                  }),
                  0);
        Close(*OtherDb, Table);
    }
    // A second transaction of the other session cannot start either.
    EXPECT_EQ(ErrorOf([&] { OtherDb->StartTransaction(false, nullptr); }), VESKAR_TRANSLOCK);
    EXPECT_FALSE(OtherDb->InTransaction());

    // A table opened during the transaction joins it.
    TDataTable* Late = OpenShared(*Db, "closed");
    EXPECT_TRUE(Late->InTransaction());

    Db->CommitTransaction(false, true, false);
    EXPECT_FALSE(Open->InTransaction());
    TDataTable* Table = OpenShared(*OtherDb, "closed");
    EXPECT_EQ(ErrorOf([&] { AppendRowLocked(*Table, 5); }), 0);
    Close(*OtherDb, Table);
    Close(*Db, Late);
    Close(*Db, Open);
    FEngine->CloseDataSession(Other);
}

// The child is started before the parent takes any lock: a forked child
// would otherwise inherit a copy of the parent's in-process lock lists.
TEST_F(Database, UnrestrictedTransactionRefusesWritesOfAnotherProcess) {
    MakeTable(*Db, "t");
    const std::string Dir = FDir.Dir();
    TChildProcess Child(WithOwnEngine([&](TChildProcess& Parent) {
        TDataSession* Session = StartSession(*Engine());
        TDataDirectory* D = Session->OpenDataDirectory("Sales", Dir, false, false, false);
        TDataTable* Table = OpenShared(*D, "t");
        Parent.Send(0);
        Parent.Receive();  // the parent is in its transaction
        Parent.Send(ErrorOf([&] { Table->WriteLockTable(); }));
        Parent.Receive();  // the parent has committed
        Parent.Send(ErrorOf([&] { AppendRowLocked(*Table, 9); }));
        Close(*D, Table);
        return 0;
    }));
    ASSERT_TRUE(Child.Started());
    ASSERT_EQ(Child.Receive(), 0);
    Db->StartTransaction(false, nullptr);
    Child.Send(1);
    EXPECT_EQ(Child.Receive(), VESKAR_WRITELOCK);
    Db->CommitTransaction(false, true, false);
    Child.Send(1);
    EXPECT_EQ(Child.Receive(), 0);
    EXPECT_EQ(Child.Wait(), 0);
    TDataTable* Table = OpenShared(*Db, "t");
    EXPECT_EQ(Table->RecordCount(), 1);
    Close(*Db, Table);
}

TEST_F(Database, CommitWithoutReleasingLocksWritesAndStaysInTheTransaction) {
    MakeTable(*Db, "t");
    TDataTable* Table = OpenShared(*Db, "t");
    const std::string Before = FileHash(Path("t.dat"));
    Db->StartTransaction(false, nullptr);
    AppendRow(*Table, 1);
    Table->FlushBuffers(false, false, false, false, false);
    EXPECT_EQ(FileHash(Path("t.dat")), Before);  // nothing reaches the file yet

    Db->CommitTransaction(false, false, false);
    const std::string Written = FileHash(Path("t.dat"));
    EXPECT_NE(Written, Before);
    EXPECT_TRUE(Db->InTransaction());
    EXPECT_TRUE(Table->InTransaction());
    // Other sessions are still held off.
    TDataSession* Other = NewSession();
    TDataDirectory* OtherDb = Other->OpenDataDirectory("Other", FDir.Dir(), false, false, false);
    TDataTable* OtherTable = OpenShared(*OtherDb, "t");
    EXPECT_EQ(OtherTable->RecordCount(), 1);
    EXPECT_EQ(ErrorOf([&] { OtherTable->WriteLockTable(); }), VESKAR_WRITELOCK);

    // A rollback now drops only what came after the commit.
    AppendRow(*Table, 2);
    Db->RollbackTransaction(false);
    EXPECT_FALSE(Db->InTransaction());
    EXPECT_EQ(FileHash(Path("t.dat")), Written);
    EXPECT_EQ(Table->RecordCount(), 1);
    EXPECT_EQ(ErrorOf([&] {
                  OtherTable->WriteLockTable();
                  OtherTable->WriteUnlockTable();
              }),
              0);
    Close(*OtherDb, OtherTable);
    FEngine->CloseDataSession(Other);
    Close(*Db, Table);
}

TEST_F(Database, RollbackDiscardsEveryChangeOfTheTransaction) {
    MakeTable(*Db, "t");
    TDataTable* Table = OpenShared(*Db, "t");
    AppendRowLocked(*Table, 1);
    const std::string Data = FileHash(Path("t.dat"));
    const std::string Index = FileHash(Path("t.idx"));
    for (bool Restricted : {false, true}) {
        SCOPED_TRACE(Restricted ? "restricted" : "unrestricted");
        TStringList Tables;
        Tables.Add("t");
        Db->StartTransaction(false, Restricted ? &Tables : nullptr);
        AppendRow(*Table, 2);
        AppendRow(*Table, 3);
        Table->SetLastAutoIncID(77);
        Table->FlushBuffers(false, true, true, false, false);
        EXPECT_EQ(Table->RecordCount(), 3);
        Db->RollbackTransaction(false);
        EXPECT_EQ(FileHash(Path("t.dat")), Data);
        EXPECT_EQ(FileHash(Path("t.idx")), Index);
        EXPECT_EQ(Table->RecordCount(), 1);
        EXPECT_EQ(Table->GetLastAutoIncID(), 0);
    }
    Close(*Db, Table);
}

TEST_F(Database, CheckTransactionAndResetEndARunningTransaction) {
    MakeTable(*Db, "t");
    TDataTable* Table = OpenShared(*Db, "t");
    Db->StartTransaction(false, nullptr);
    AppendRow(*Table, 1);
    Db->CheckTransaction();
    EXPECT_FALSE(Db->InTransaction());
    EXPECT_EQ(Table->RecordCount(), 1);

    Db->StartTransaction(false, nullptr);
    AppendRow(*Table, 2);
    Db->Reset(false);
    EXPECT_FALSE(Db->InTransaction());
    EXPECT_EQ(Table->RecordCount(), 1);
    Close(*Db, Table);
}

TEST_F(Database, SuppressedTriggersAreNotFired) {
    TTriggerLog Log;
    FEngine->SetTransactionTriggerCallback(&Log, TTriggerLog::Record);
    Db->SetSuppressTriggers(true);
    Db->StartTransaction(false, nullptr);
    Db->RollbackTransaction(false);
    EXPECT_TRUE(Log.Types.empty());
    Db->SetSuppressTriggers(false);
    Db->StartTransaction(false, nullptr);
    Db->RollbackTransaction(false);
    EXPECT_EQ(Log.Types, (std::vector<int32_t>{ttStartTransaction, ttRollback}));
    FEngine->SetTransactionTriggerCallback(nullptr, nullptr);
}

TEST_F(Database, AFailingStartTriggerUndoesTheTransaction) {
    MakeTable(*Db, "t");
    TDataTable* Table = OpenShared(*Db, "t");
    FEngine->SetTransactionTriggerCallback(
        nullptr, [](void*, int32_t Type, TEngineSession*, TDataDirectory*, TStringList*) {
            if (Type == ttStartTransaction) throw Exception("refused by the host");
        });
    EXPECT_THROW(Db->StartTransaction(false, nullptr), Exception);
    EXPECT_FALSE(Db->InTransaction());
    EXPECT_FALSE(Table->InTransaction());
    FEngine->SetTransactionTriggerCallback(nullptr, nullptr);
    // The database transaction lock was given back.
    TDataSession* Other = NewSession();
    TDataDirectory* OtherDb = Other->OpenDataDirectory("Other", FDir.Dir(), false, false, false);
    OtherDb->StartTransaction(false, nullptr);
    EXPECT_TRUE(OtherDb->InTransaction());
    OtherDb->RollbackTransaction(false);
    FEngine->CloseDataSession(Other);
    Close(*Db, Table);
}

// --- Cursors and statements ----------------------------------------------------------------------

struct TFakeCursor : TDirectoryCursor {
    TFakeCursor(TDataDirectory* Owner, int32_t Id) : Db(Owner), Id(Id) { Db->AddDataCursor(this); }
    ~TFakeCursor() override { Db->RemoveDataCursor(this); }
    void Reset() override { ++Resets; }
    void CheckCallbacks(void* NewClientData) override { ClientData = NewClientData; }
    int32_t RemoteID() const override { return Id; }
    TDataDirectory* Db;
    int32_t Id;
    int Resets = 0;
    void* ClientData = nullptr;
};

struct TFakeStatement : TDirectoryStatement {
    explicit TFakeStatement(TDataDirectory* Owner) : Db(Owner) { Db->AddQueryStatement(this); }
    ~TFakeStatement() override { Db->RemoveQueryStatement(this); }
    void Reset() override { ++Resets; }
    void CheckCallbacks(void* NewClientData) override { ClientData = NewClientData; }
    TDataDirectory* Db;
    int Resets = 0;
    void* ClientData = nullptr;
};

TEST_F(Database, CursorsAndStatementsAreResetCalledBackAndFreedWithTheDatabase) {
    TDataDirectory* D = FSession->OpenDataDirectory("Memory", "cs", false, false, true);
    auto* C1 = new TFakeCursor(D, 11);
    auto* C2 = new TFakeCursor(D, 12);
    auto* S = new TFakeStatement(D);
    EXPECT_EQ(D->FindCursorByRemoteID(12), C2);
    EXPECT_EQ(D->FindCursorByRemoteID(13), nullptr);

    int Data = 0;
    D->CheckCallbacks(&Data);
    EXPECT_EQ(D->SteppedProgressClientData(), nullptr);  // no callback set
    EXPECT_EQ(C1->ClientData, &Data);
    EXPECT_EQ(S->ClientData, &Data);
    D->SetSteppedProgressCallback(nullptr, [](void*, const std::string&, uint16_t) {});
    D->CheckCallbacks(&Data);
    EXPECT_EQ(D->SteppedProgressClientData(), &Data);

    D->Reset(false);
    EXPECT_EQ(S->Resets, 1);
    EXPECT_EQ(C1->Resets, 0);
    D->Reset(true);
    EXPECT_EQ(S->Resets, 2);
    EXPECT_EQ(C1->Resets, 1);

    delete C1;  // removes itself
    EXPECT_EQ(D->DataCursorList().size(), 1u);
    // The rest go with the database (no double free: removals are ignored
    // while the database frees its lists).
    FSession->CloseDataDirectory(D, false);
}

TEST_F(Database, ResetFreesTheCallbackObject) {
    struct TWrapper : TCallbackObject {
        explicit TWrapper(bool& Freed) : Flag(Freed) {}
        ~TWrapper() override { Flag = true; }
        bool& Flag;
    };
    bool Freed = false;
    Db->SetCallbackDatabaseObject(new TWrapper(Freed));
    Db->Reset(false);
    EXPECT_TRUE(Freed);
    EXPECT_EQ(Db->CallbackDatabaseObject(), nullptr);
}

// --- The session frees its databases before its passwords ----------------------------------------

// An encrypted table still open when its session goes: its cached rows are
// enciphered on the way out with the password's cipher state, which must
// still be alive then.
TEST_F(Database, ASessionFreesItsTablesBeforeThePasswordsTheyUse) {
    TDataSession* Owner = NewSession();
    TDataDirectory* D = Owner->OpenDataDirectory("Secret", FDir.Dir(), false, false, false);
    TDataTable* Table = CreateTable(*D, "vault", true, "pw");
    ASSERT_TRUE(Owner->CheckForPassword("pw"));
    AppendRow(*Table, 4711);
    Owner->DeletePassword("pw");       // removed passwords are kept until the session goes
    FEngine->CloseDataSession(Owner);  // the table is still open and exclusive

    TDataSession* Reader = NewSession();
    Reader->AddPassword("pw");
    TDataDirectory* R = Reader->OpenDataDirectory("Secret", FDir.Dir(), false, false, false);
    TDataTable* Again = OpenShared(*R, "vault");
    ASSERT_EQ(Again->RecordCount(), 1);
    TRecord* Row = nullptr;
    ASSERT_TRUE(Again->GetRecord(nullptr, 1, false, 0, Row));
    int32_t Num = 0;
    std::memcpy(&Num, Row->Buffer() + Again->GetFieldDefinitionByPos(1)->Offset + 1, 4);
    Again->PutRecord(Row);
    EXPECT_EQ(Num, 4711);
    Close(*R, Again);
    FEngine->CloseDataSession(Reader);
}

TEST_F(Database, AnEncryptedTableNeedsTheSessionsPassword) {
    TDataTable* Table = CreateTable(*Db, "locked", true, "Key");
    Close(*Db, Table);
    TDataSession* Other = NewSession();
    TDataDirectory* OtherDb = Other->OpenDataDirectory("Other", FDir.Dir(), false, false, false);
    Other->AddPassword("key");  // the wrong case does not open it
    EXPECT_EQ(ErrorOf([&] { OpenShared(*OtherDb, "locked"); }), VESKAR_NOTSUFFTABLERIGHTS);
    EXPECT_FALSE(OtherDb->HasOpenTables());
    Other->SetPasswordCallback(Other, [](void* ClientData) {
        auto* S = static_cast<TDataSession*>(ClientData);
        if (S->CheckForPassword("Key")) return false;
        S->AddPassword("Key");
        return true;
    });
    TDataTable* Opened = OpenShared(*OtherDb, "locked");
    EXPECT_EQ(Opened->Password(), "Key");
    Close(*OtherDb, Opened);
    FEngine->CloseDataSession(Other);
}

}  // namespace
}  // namespace veskar
