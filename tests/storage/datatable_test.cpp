// The open table: opening (with a missing or unreadable index file), closing
// (kept-open and temporary tables), creating, deleting, renaming and emptying
// its files, index backups, change detection between sessions and the table
// password.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/storage/datatable_testing.h"

namespace veskar::datatabletest {
namespace {

using DataTable = DataTableFixture;

// --- Opening ---------------------------------------------------------------------------------------

struct TIndexDamage {
    const char* Name;
    int64_t KeepBytes;  // -1: the file is deleted
};

TEST_F(DataTable, OpenRecreatesAMissingOrUnreadableIndexFile) {
    const TIndexDamage Cases[] = {
        {"deleted", -1}, {"empty", 0}, {"short header", 100}, {"short definitions", 1000}};
    for (const TIndexDamage& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        CreateTable("customer");
        {
            TDataTable* Table = Open("customer", true);
            WriteLocked(*Table, [&] { AppendRow(*Table, 41); });
            Close(Table);
        }
        if (Case.KeepBytes < 0) {
            std::filesystem::remove(IndexName("customer"));
        } else {
            std::filesystem::resize_file(IndexName("customer"), uint64_t(Case.KeepBytes));
        }

        TDataTable* Table = Open("customer");
        EXPECT_TRUE(Table->MissingIndex());
        EXPECT_EQ(Table->IndexCount(), 0);
        EXPECT_TRUE(Table->AutoPrimaryIndex());
        EXPECT_EQ(Table->GetIndexDefinition(FullTextIndexPos)->IndexName.Get(), "Sys Text");
        EXPECT_EQ(Table->GetIndexDefinition(FullTextIndexPos)->KeySize.Get(), FullTextKeySize);
        EXPECT_EQ(FileSize(IndexName("customer")), IndexFileHeaderSize);
        // The rows are untouched; only the indexes have to be rebuilt.
        EXPECT_EQ(Table->RecordCount(), 1);
        EXPECT_EQ(RowID(*Table, 1), 41);
        Close(Table);

        Table = Open("customer");
        EXPECT_FALSE(Table->MissingIndex());
        Close(Table);
        Database().DeleteDataTable("customer");
    }
}

TEST_F(DataTable, OpenFailingOnAnIndexOfAnotherEngineClosesEverything) {
    CreateTable("customer");
    std::vector<uint8_t> Bytes = ReadFileBytes(IndexName("customer"));
    Bytes[10] ^= 0xFF;  // the signature digest
    WriteFileBytes(IndexName("customer"), Bytes);

    EXPECT_EQ(ErrorOf([&] { Open("customer"); }), VESKAR_BADSIGNATURE);
    EXPECT_FALSE(Database().DataTableExists("customer", true, false));
    // Nothing of the failed open holds the data file: an exclusive open gets
    // as far as the index file again.
    EXPECT_EQ(ErrorOf([&] { Open("customer", true); }), VESKAR_BADSIGNATURE);

    // A database that keeps its tables open does not keep a failed one.
    TSessionDatabase Keeping(*FEngine, Dir(), true);
    TDataTable Table(Keeping.Database);
    Table.SetTableName("customer");
    EXPECT_EQ(ErrorOf([&] { Table.OpenTable(false, true); }), VESKAR_BADSIGNATURE);
    EXPECT_FALSE(Table.IsOpen());
    EXPECT_EQ(Table.UseCount(), 0);
    EXPECT_FALSE(Table.DataFile()->IsOpen());
}

TEST_F(DataTable, ATableWithoutBlobFieldsHasNoBlobFile) {
    CreateTable("customer");
    EXPECT_FALSE(FileExists(BlobName("customer")));
    TDataTable* Table = Open("customer", true);
    EXPECT_EQ(Table->GetLastAutoIncID(), 0);  // created with -1
    EXPECT_EQ(Table->LastBlobUpdateStamp(), 0u);
    EXPECT_EQ(Table->BlobFileSize(), 0);
    WriteLocked(*Table, [&] { AppendRow(*Table, 1); });
    Table->FlushBuffers(true, true, true, true, true);
    bool DataValid = false, IndexValid = false, BlobValid = false;
    Table->RepairHeaders(nullptr, true, DataValid, IndexValid, BlobValid);
    EXPECT_TRUE(DataValid);
    EXPECT_TRUE(IndexValid);
    EXPECT_TRUE(BlobValid);
    Close(Table);
    EXPECT_FALSE(FileExists(BlobName("customer")));
    Database().DeleteDataTable("customer");
    EXPECT_FALSE(FileExists(DataName("customer")));
    EXPECT_FALSE(FileExists(IndexName("customer")));
}

TEST_F(DataTable, ATableWithBlobFieldsOpensAndDeletesItsBlobFile) {
    CreateTable("customer", true);
    ASSERT_TRUE(FileExists(BlobName("customer")));
    TDataTable* Table = Open("customer");
    EXPECT_TRUE(Table->BlobFile()->IsOpen());
    EXPECT_EQ(Table->BlobFileSize(), 512);
    EXPECT_NE(Table->LastBlobUpdateStamp(), 0u);
    Close(Table);
    Database().DeleteDataTable("customer");
    EXPECT_FALSE(FileExists(BlobName("customer")));
    EXPECT_FALSE(FileExists(DataName("customer")));
}

// --- Closing ----------------------------------------------------------------------------------------

TEST_F(DataTable, AKeptOpenTableIsNotReadAgainWhenReopened) {
    CreateTable("customer");
    TSessionDatabase Keeping(*FEngine, Dir(), true);
    TDataTable* Table = Keeping.Open("customer");
    Keeping.Close(Table);
    EXPECT_TRUE(Table->IsOpen());
    EXPECT_EQ(Table->UseCount(), 0);
    EXPECT_TRUE(Table->DataFile()->IsOpen());

    // A damaged header on disk is not seen by the reopen of the kept table,
    // but by any fresh open.
    std::vector<uint8_t> Bytes = ReadFileBytes(DataName("customer"));
    Bytes[10] ^= 0xFF;
    WriteFileBytes(DataName("customer"), Bytes);
    EXPECT_EQ(Keeping.Open("customer"), Table);
    EXPECT_EQ(Table->UseCount(), 1);
    EXPECT_EQ(ErrorOf([&] { Open("customer"); }), VESKAR_BADSIGNATURE);
    Keeping.Close(Table);
}

TEST_F(DataTable, ClosingATemporaryExclusiveTableDiscardsOrWritesItsChanges) {
    for (const bool FreeIfTemporary : {true, false}) {
        SCOPED_TRACE(FreeIfTemporary ? "discarded" : "written");
        const std::vector<TFieldDefinition> Fields = TableFields(false);
        TIndexSlots Indexes;
        TDataTable* Table = Database().CreateDataTable(
            "scratch", 0, 1, 0, false, "", "", 4096, 512, 0, uint16_t(Fields.size()),
            Fields.data(), 0, Indexes.Slots, true, false, false);
        ASSERT_TRUE(Table->Temporary());
        AppendRow(*Table, 5);
        Database().CloseDataTable(Table, FreeIfTemporary, false, false, false);
        EXPECT_EQ(DiskDataHeader(DataName("scratch")).RecordCount.Get(), FreeIfTemporary ? 0 : 1);
        EXPECT_EQ(DiskDataHeader(DataName("scratch")).NextEndingRecord.Get(),
                  FreeIfTemporary ? 1 : 2);
        Database().DeleteDataTable("scratch");
    }
}

// --- Creating -----------------------------------------------------------------------------------------

struct TCreateFailure {
    const char* Name;
    bool WithBlob;
    bool TooLongRow;     // field definitions the data file refuses
    bool BlankIndexName; // a secondary index the index file refuses
    uint16_t Expected;
};

TEST_F(DataTable, ACreateThatFailsPartWayLeavesNoFiles) {
    const TCreateFailure Cases[] = {
        {"row too long", true, true, false, VESKAR_RECTOOBIG},
        {"unnamed secondary index", false, false, true, VESKAR_INDEXNAMEREQUIRED},
        {"unnamed secondary index with BLOBs", true, false, true, VESKAR_INDEXNAMEREQUIRED},
    };
    for (const TCreateFailure& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::vector<TFieldDefinition> Fields = TableFields(Case.WithBlob);
        if (Case.TooLongRow) {
            for (uint16_t I = 0; I < 300; ++I)
                Fields.push_back(MakeField(uint16_t(10 + I), "S" + std::to_string(I), fdtString, 250));
            AssignFieldOffsets(Fields);
        }
        TIndexDefinition Secondary{};
        Secondary.KeyFieldCount = 1;
        Secondary.KeyFields[0] = 1;
        Secondary.KeySize = 5;
        TIndexSlots Indexes(Case.BlankIndexName ? std::vector<TIndexDefinition>{Secondary}
                                                : std::vector<TIndexDefinition>{});
        EXPECT_EQ(ErrorOf([&] {
                      Database().CreateDataTable("customer", 0, 1, 0, false, "", "", 4096, 512, 0,
                                                 uint16_t(Fields.size()), Fields.data(),
                                                 Indexes.Count(), Indexes.Slots, false, false,
                                                 false);
                  }),
                  Case.Expected);
        EXPECT_FALSE(FileExists(DataName("customer")));
        EXPECT_FALSE(FileExists(IndexName("customer")));
        EXPECT_FALSE(FileExists(BlobName("customer")));
        EXPECT_FALSE(Database().DataTableExists("customer", true, false));
    }
}

TEST_F(DataTable, ACreateOverATableInUseRemovesNothingOfIt) {
    CreateTable("customer", true);
    TSessionDatabase Other(*FEngine, Dir());
    TDataTable* InUse = Other.Open("customer");
    WriteLocked(*InUse, [&] { AppendRow(*InUse, 77); });
    const std::string Hash = FileHash(DataName("customer"));

    const std::vector<TFieldDefinition> Fields = TableFields(true);
    TIndexSlots Indexes;
    EXPECT_EQ(ErrorOf([&] {
                  Database().CreateDataTable("customer", 0, 1, 0, false, "", "", 4096, 512, 0,
                                             uint16_t(Fields.size()), Fields.data(), 0,
                                             Indexes.Slots, false, false, false);
              }),
              VESKAR_OSEACCES);
    EXPECT_EQ(FileHash(DataName("customer")), Hash);
    EXPECT_TRUE(FileExists(IndexName("customer")));
    EXPECT_TRUE(FileExists(BlobName("customer")));
    EXPECT_EQ(RowID(*InUse, 1), 77);
    Other.Close(InUse);
}

// --- Renaming, deleting, emptying ----------------------------------------------------------------------

TEST_F(DataTable, RenameOntoAnExistingTableFailsAndLeavesBothIntact) {
    CreateTable("a", true);
    CreateTable("b", true);
    const std::vector<std::string> Names = {DataName("a"), IndexName("a"), BlobName("a"),
                                            DataName("b"), IndexName("b"), BlobName("b")};
    std::vector<std::string> Hashes;
    for (const std::string& Name : Names) Hashes.push_back(FileHash(Name));

    EXPECT_EQ(ErrorOf([&] { Database().RenameDataTable("a", &Database(), "b", false); }),
              VESKAR_OSEACCES);
    for (size_t I = 0; I < Names.size(); ++I) EXPECT_EQ(FileHash(Names[I]), Hashes[I]) << Names[I];

    // Only a stray index file of the target: the data file, renamed first,
    // is put back.
    std::filesystem::remove(DataName("b"));
    std::filesystem::remove(BlobName("b"));
    EXPECT_EQ(ErrorOf([&] { Database().RenameDataTable("a", &Database(), "b.dat", false); }),
              VESKAR_OSEACCES);
    EXPECT_EQ(FileHash(DataName("a")), Hashes[0]);
    EXPECT_FALSE(FileExists(DataName("b")));
    EXPECT_FALSE(FileExists(BlobName("b")));
    TDataTable* Table = Open("a");
    Close(Table);
}

TEST_F(DataTable, RenameMovesTheFilesAndWithBackupExtensionsReplacesOldBackups) {
    CreateTable("a");
    CreateTable("b", true);
    const std::string DataHash = FileHash(DataName("a"));
    Database().RenameDataTable("a", &Database(), "c", false);
    EXPECT_FALSE(FileExists(DataName("a")));
    EXPECT_EQ(FileHash(DataName("c")), DataHash);
    EXPECT_TRUE(FileExists(IndexName("c")));
    EXPECT_FALSE(FileExists(BlobName("c")));  // none to rename

    WriteFileBytes(Dir() + "b.dbk", {1, 2, 3});
    WriteFileBytes(Dir() + "b.ibk", {4, 5, 6});
    const std::string BlobHash = FileHash(BlobName("b"));
    TTempDirectory Backups{"veskar-datatable"};
    TDataDirectory* Target = Session().OpenDataDirectory("Backups", Backups.Dir(), false, false, true);
    Database().RenameDataTable("b", Target, "b", true);
    EXPECT_EQ(FileHash(Backups.Dir() + "b.bbk"), BlobHash);
    EXPECT_TRUE(FileExists(Backups.Dir() + "b.dbk"));
    EXPECT_FALSE(FileExists(DataName("b")));

    Database().RenameDataTable("c", &Database(), "b", true);
    EXPECT_GT(FileSize(Dir() + "b.dbk"), 3);
    EXPECT_GT(FileSize(Dir() + "b.ibk"), 3);
    EXPECT_EQ(FileHash(Dir() + "b.dbk"), DataHash);
}

TEST_F(DataTable, EmptyTableCutsEveryFileBackToItsHeader) {
    CreateTable("customer", true);
    TDataTable* Table = Open("customer", true);
    WriteLocked(*Table, [&] {
        for (int32_t ID = 1; ID <= 3; ++ID) AppendRow(*Table, ID);
        PutPageByte(*Table, 1, 9);
    });
    TBlock* Block = nullptr;
    ASSERT_TRUE(Table->GetBlock(nullptr, 1, false, ReadDirectionNone, Block));
    Block->PutBlockData(0, 3, "abc");
    Table->PutBlock(Block);
    Table->FlushBuffers(false, false, false, false, false);
    const int64_t DataHeaderSize = 512 + 768 * 3;
    ASSERT_GT(FileSize(DataName("customer")), DataHeaderSize);
    ASSERT_GT(FileSize(IndexName("customer")), IndexFileHeaderSize);
    ASSERT_GT(FileSize(BlobName("customer")), 512);

    Table->EmptyTable();
    Table->FlushBuffers(true, false, false, false, false);
    EXPECT_EQ(Table->RecordCount(), 0);
    EXPECT_EQ(Table->PhysicalRecordsUsed(), 0);
    EXPECT_EQ(Table->PhysicalPagesUsed(), 0);
    EXPECT_EQ(Table->PhysicalBlocksUsed(), 0);
    EXPECT_EQ(Table->DataFile()->BufferCount(), 0);
    EXPECT_EQ(FileSize(DataName("customer")), DataHeaderSize);
    EXPECT_EQ(FileSize(IndexName("customer")), IndexFileHeaderSize);
    EXPECT_EQ(FileSize(BlobName("customer")), 512);
    EXPECT_EQ(DiskDataHeader(DataName("customer")).RecordCount.Get(), 0);
    // Appending starts at row 1 again.
    EXPECT_EQ(AppendRow(*Table, 8), 1);
    Close(Table);
}

// --- Index backup --------------------------------------------------------------------------------------

TEST_F(DataTable, IndexBackupIsRestoredAndRemoved) {
    CreateTable("customer");
    TDataTable* Table = Open("customer", true);
    PutPageByte(*Table, 1, 7);
    Table->InternalBackupIndex(&Database());
    const std::string Saved = FileHash(IndexName("customer"));
    EXPECT_EQ(FileHash(Dir() + "customer.ibk"), Saved);

    PutPageByte(*Table, 1, 9);
    Table->FlushBuffers(false, false, false, false, false);
    ASSERT_NE(FileHash(IndexName("customer")), Saved);
    Table->InternalRestoreIndex(&Database(), true, false);  // nothing copied back
    EXPECT_NE(FileHash(IndexName("customer")), Saved);
    Table->InternalRestoreIndex(&Database(), false, true);
    EXPECT_EQ(FileHash(IndexName("customer")), Saved);
    EXPECT_FALSE(FileExists(Dir() + "customer.ibk"));

    // A backup kept in another database moves into the table's own directory.
    TTempDirectory Scratch{"veskar-datatable"};
    TDataDirectory* Temp = Session().OpenDataDirectory("Scratch", Scratch.Dir(), false, false, true);
    Table->InternalBackupIndex(Temp);
    ASSERT_TRUE(FileExists(Scratch.Dir() + "customer.ibk"));
    Table->InternalRestoreIndex(Temp, true, false);
    EXPECT_FALSE(FileExists(Scratch.Dir() + "customer.ibk"));
    EXPECT_EQ(FileHash(Dir() + "customer.ibk"), Saved);
    Close(Table);
}

// --- Change detection ------------------------------------------------------------------------------------

TEST_F(DataTable, IndexPagesWrittenByOneSessionAreSeenByAnother) {
    CreateTable("customer");
    TDataTable* Writer = Open("customer");
    WriteLocked(*Writer, [&] {
        AppendRow(*Writer, 1);
        PutPageByte(*Writer, 1, 1);
    });

    TSessionDatabase Other(*FEngine, Dir());
    TDataTable* Reader = Other.Open("customer");
    EXPECT_EQ(RowID(*Reader, 1), 1);
    TPage* Page = nullptr;
    ASSERT_TRUE(Reader->GetPage(nullptr, PrimaryIndexPos, 1, Page));
    EXPECT_EQ(Page->Buffer()[0], 1);
    Reader->PutPage(Page);

    // Nothing written: nothing to detect.
    WriteLocked(*Writer, [] {});
    EXPECT_FALSE(Reader->ReadLockTable());
    Reader->ReadUnlockTable();
    EXPECT_GT(Reader->DataFile()->BufferCount(), 0);

    // Only an index page changes; the data header is written all the same.
    const uint32_t DiskStamp = DiskDataHeader(DataName("customer")).UpdateStamp.Get();
    const int64_t DataWrites = Writer->DataWrites();
    WriteLocked(*Writer, [&] { PutPageByte(*Writer, 1, 2); });
    EXPECT_EQ(Writer->DataWrites(), DataWrites);  // no row written
    EXPECT_EQ(DiskDataHeader(DataName("customer")).UpdateStamp.Get(), DiskStamp + 1);

    EXPECT_TRUE(Reader->ReadLockTable());
    EXPECT_EQ(Reader->DataFile()->BufferCount(), 0);
    EXPECT_EQ(Reader->IndexFile()->BufferCount(), 0);
    EXPECT_EQ(Reader->LastIndexUpdateStamp(), Writer->LastIndexUpdateStamp());
    ASSERT_TRUE(Reader->GetPage(nullptr, PrimaryIndexPos, 1, Page));
    EXPECT_EQ(Page->Buffer()[0], 2);
    Reader->PutPage(Page);
    Reader->ReadUnlockTable();

    // A read lock taken while another is held reports nothing.
    WriteLocked(*Writer, [&] { AppendRow(*Writer, 2); });
    Reader->ReadLockTable();
    EXPECT_FALSE(Reader->ReadLockTable());
    Reader->ReadUnlockTable();
    EXPECT_EQ(Reader->RecordCount(), 2);
    Other.Close(Reader);
    Close(Writer);
}

// --- Passwords --------------------------------------------------------------------------------------------

struct TPasswordHost {
    TDataSession* Session = nullptr;
    int Calls = 0;
    std::string Supply;  // added on the first call; empty: gives up
};

bool AnswerPassword(void* ClientData) {
    auto* Host = static_cast<TPasswordHost*>(ClientData);
    ++Host->Calls;
    if (Host->Supply.empty() || Host->Calls > 1) return false;
    Host->Session->AddPassword(Host->Supply);
    return true;
}

TEST_F(DataTable, AnEncryptedTableOpensOnlyWithItsPassword) {
    TPasswordHost Host{&Session(), 0, {}};
    Session().SetPasswordCallback(&Host, AnswerPassword);
    CreateTable("secret", false, true, "Opal-7");
    EXPECT_EQ(Host.Calls, 0);  // the password was added, not asked for
    {
        TDataTable* Table = Open("secret");
        EXPECT_TRUE(Table->Encrypted());
        EXPECT_EQ(Table->Password(), "Opal-7");
        WriteLocked(*Table, [&] { AppendRow(*Table, 0x5A5B5C5D); });
        Close(Table);
    }
    const std::vector<uint8_t> Bytes = ReadFileBytes(DataName("secret"));
    const uint8_t Plain[] = {0x5D, 0x5C, 0x5B, 0x5A};
    EXPECT_EQ(std::search(Bytes.begin(), Bytes.end(), std::begin(Plain), std::end(Plain)),
              Bytes.end());

    for (const char* Supplied : {"", "opal-7", "Opal-7"}) {
        SCOPED_TRACE(Supplied);
        TSessionDatabase Other(*FEngine, Dir());
        TPasswordHost OtherHost{Other.Session.get(), 0, Supplied};
        Other.Session->SetPasswordCallback(&OtherHost, AnswerPassword);
        const bool Opens = std::string(Supplied) == "Opal-7";
        TDataTable* Table = nullptr;
        EXPECT_EQ(ErrorOf([&] { Table = Other.Open("secret"); }),
                  Opens ? 0 : VESKAR_NOTSUFFTABLERIGHTS);
        if (Table) {
            EXPECT_EQ(RowID(*Table, 1), 0x5A5B5C5D);
            Other.Close(Table);
        }
    }
}


// --- In memory and remote ---------------------------------------------------------------------------

TEST_F(DataTable, InMemoryTablesAreSharedBetweenTheSessionsOfTheProcess) {
    TDataDirectory* Memory = Session().OpenDataDirectory("Memory", "", false, false, true);
    ASSERT_TRUE(Memory->InMemory());
    const std::vector<TFieldDefinition> Fields = TableFields(true);
    TIndexSlots Indexes;
    TDataTable* Created = Memory->CreateDataTable("scratch", 0, 1, 0, false, "", "", 4096, 512, 0,
                                                  uint16_t(Fields.size()), Fields.data(), 0,
                                                  Indexes.Slots, false, false, false);
    EXPECT_TRUE(Created->DataFile()->InMemory());
    EXPECT_TRUE(Created->BlobFile()->InMemory());
    Memory->CloseDataTable(Created, false, false, false, false);

    TDataTable* Writer = Memory->OpenDataTable("scratch", "scratch", false, false, false, false,
                                               false, true);
    WriteLocked(*Writer, [&] { AppendRow(*Writer, 3); });
    Writer->LockRecord(1);
    Writer->ReadUnlockTable();

    TSessionDatabase Other(*FEngine, Dir());
    TDataDirectory* OtherMemory = Other.Session->OpenDataDirectory("memory", "", false, false, true);
    TDataTable* Reader = OtherMemory->OpenDataTable("scratch", "scratch", false, false, false, false,
                                                    false, true);
    EXPECT_EQ(RowID(*Reader, 1), 3);
    EXPECT_EQ(TryLock(*Reader, lkRecord, 1), VESKAR_RECLOCKFAILED);
    Writer->UnlockRecord(1);
    EXPECT_EQ(TryLock(*Reader, lkRecord, 1), 0);
    OtherMemory->CloseDataTable(Reader, false, false, false, false);
    Memory->CloseDataTable(Writer, false, false, false, false);
}

// The items of a reply: each a 32-bit length and the bytes.
void AddItem(std::string& Reply, const void* Bytes, uint32_t Size) {
    Reply.append(reinterpret_cast<const char*>(&Size), sizeof Size);
    Reply.append(static_cast<const char*>(Bytes), Size);
}

TEST_F(DataTable, ARemoteTableTakesItsDescriptionFromTheReply) {
    CreateTable("customer", true);
    TDataTable* Local = Open("customer");
    std::string Reply;
    const uint8_t ReadOnly = 0, Marked = 1;
    AddItem(Reply, &ReadOnly, 1);
    AddItem(Reply, &Marked, 1);
    TDataHeader DataHeader;
    Local->GetDataHeader(DataHeader);
    AddItem(Reply, &DataHeader, sizeof DataHeader);
    AddItem(Reply, "", 0);  // no password
    for (int32_t Pos = 1; Pos <= Local->FieldCount(); ++Pos)
        AddItem(Reply, Local->GetFieldDefinitionByPos(Pos), sizeof(TFieldDefinition));
    TIndexHeader IndexHeader;
    Local->GetIndexHeader(IndexHeader);
    AddItem(Reply, &IndexHeader, sizeof IndexHeader);
    for (int32_t Pos = 0; Pos <= Local->IndexCount(); ++Pos)
        AddItem(Reply, Local->GetIndexDefinition(Pos), sizeof(TIndexDefinition));
    AddItem(Reply, Local->GetIndexDefinition(FullTextIndexPos), sizeof(TIndexDefinition));
    TBlobHeader BlobHeader;
    Local->GetBlobHeader(BlobHeader);
    AddItem(Reply, &BlobHeader, sizeof BlobHeader);

    TDataTable Mirror(&Database());
    Mirror.SetTableName("customer");
    TReplyBuffer Buffer(Reply);
    Mirror.UnpackStaticTableInfo(Buffer, 41600);
    EXPECT_EQ(Buffer.Remaining(), 0u);
    EXPECT_TRUE(Mirror.MarkedReadOnly());
    EXPECT_TRUE(Mirror.ReadOnly());  // a marked table is read-only
    EXPECT_EQ(Mirror.FieldCount(), 3);
    EXPECT_EQ(Mirror.GetFieldNumber("Notes"), 3);
    EXPECT_EQ(Mirror.BlobFieldCount(), 1);
    EXPECT_EQ(Mirror.Description(), "Customers");
    EXPECT_EQ(Mirror.GetIndexDefinition(FullTextIndexPos)->IndexName.Get(), "Sys Text");
    EXPECT_EQ(Mirror.LastBlobUpdateStamp(), Local->LastBlobUpdateStamp());
    EXPECT_EQ(Mirror.Password(), "");
    Close(Local);
}

}  // namespace
}  // namespace veskar::datatabletest
