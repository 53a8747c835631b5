// The whole storage road: a session opens a database in a directory, creates
// an encrypted table with a secondary index, writes rows through the open
// table into the data file's cache and the index's keys into a page of the
// index file's cache, flushes both onto disk, backs the database up and
// restores it into another directory and into the in-memory database, finds
// the restored files byte for byte equal to the originals, and reads back the
// same rows and keys under the same password.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/blowfish.h"
#include "foundation/engine.h"
#include "foundation/errorcodes.h"
#include "foundation/md5.h"
#include "platform/stringlist.h"
#include "storage/datadirectory.h"
#include "storage/datasession.h"
#include "storage/datatable.h"
#include "storage/enginefile.h"
#include "storage/fieldkeys.h"
#include "storage/indexdefinition.h"
#include "storage/page.h"
#include "storage/recordbuffer.h"
#include "tests/testing/diskfiles.h"
#include "tests/testing/enginefiles.h"
#include "tests/testing/fielddefinitions.h"
#include "tests/testing/passworddigest.h"
#include "tests/testing/sessiontesting.h"
#include "tests/testing/tempdirectory.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;
using TRow = std::vector<uint8_t>;

constexpr const char* Password = "Road-Key";
constexpr int32_t RowCount = 120;

using testkit::EngineFileBytes;
using testkit::IndependentStoredDigest;
using testkit::MakeField;
using testkit::ReadFileBytes;
using testkit::ReadFileText;

// One key of an index page: its bytes and its record number.
using TKey = std::pair<std::vector<uint8_t>, int32_t>;

class StorageRoad : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::InitializeWithSessions(*FEngine, "veskar.lck");
        fs::create_directory(FRoot + "src");
        fs::create_directory(FRoot + "dst");
    }

    TDataSession* StartSession(bool WithPassword) {
        TDataSession* Session = testkit::StartSession(*FEngine);
        if (WithPassword) Session->AddPassword(Password);
        return Session;
    }

    // Every row of the table as stored in its data file's cache (deciphered).
    static std::vector<TRow> ReadRows(TDataTable& Table) {
        std::vector<TRow> Rows;
        Table.ReadLockTable();
        for (int32_t Number = 1; Number <= Table.PhysicalRecordsUsed(); ++Number) {
            TRecord* Row = nullptr;
            EXPECT_TRUE(Table.GetRecord(nullptr, Number, true, 0, Row));
            if (!Row) break;
            Rows.emplace_back(Row->Buffer(), Row->Buffer() + Row->Size());
            Table.PutRecord(Row);
        }
        Table.ReadUnlockTable();
        return Rows;
    }

    // The keys of the root leaf page of an index, read through the index
    // file's cache (deciphered).
    static std::vector<TKey> ReadKeys(TDataTable& Table, uint8_t IndexPos) {
        std::vector<TKey> Keys;
        Table.ReadLockTable();
        TPage* Page = nullptr;
        EXPECT_TRUE(Table.GetPage(nullptr, IndexPos, Table.GetRootPageNumber(IndexPos), Page));
        if (Page) {
            EXPECT_EQ(Page->PageType(), ptRootLeafPage);
            for (int32_t K = 1; K <= Page->NumberOfKeys(); ++K)
                Keys.emplace_back(std::vector<uint8_t>(Page->GetKey(K), Page->GetKey(K) + Page->KeySize()),
                                  Page->GetRecordNumber(K));
            Table.PutPage(Page);
        }
        Table.ReadUnlockTable();
        return Keys;
    }

    TEngineHolder FEngine;
    testkit::TTempDirectory FDirectory{"veskar-road"};
    const std::string FRoot = FDirectory.Dir();
};

TEST_F(StorageRoad, EncryptedIndexedTableSurvivesWriteBackupAndRestore) {
    // 1. A session opens a directory database and creates the table.
    TDataSession* Writer = StartSession(false);
    TDataDirectory* Source = Writer->OpenDataDirectory("Road", FRoot + "src", false, false, false);
    ASSERT_FALSE(Source->ReadOnly());
    std::vector<TFieldDefinition> Fields{MakeField(1, "Num", fdtInteger),
                                         MakeField(2, "Name", fdtString, 30)};
    AssignFieldOffsets(Fields);
    TIndexDefinition Primary = MakeAutoPrimaryIndex();
    TIndexDefinition ByNum{};
    ByNum.IndexName.Set("ByNum");
    ByNum.KeyFieldCount = 1;
    ByNum.KeyFields[0] = 1;
    ByNum.KeySize = IndexKeySize(KeyPartSize(Fields[0]), false);
    TIndexDefinition FullText = MakeEmptyFullTextIndex();
    std::array<const TIndexDefinition*, 32> Slots{};
    Slots[0] = &Primary;
    Slots[1] = &ByNum;
    Slots[31] = &FullText;
    TDataTable* Created = Source->CreateDataTable(
        "orders", 0, 2, 7, true, Password, "Road orders", 4096, 512, -1, uint16_t(Fields.size()),
        Fields.data(), 1, Slots.data(), false, false, false);
    // Creating an encrypted table makes its password known to the session.
    EXPECT_TRUE(Writer->CheckForPassword(Password));
    Source->CloseDataTable(Created, false, false, false, false);

    // 2. Rows are written through the open table and its data file's cache.
    TDataTable* Table =
        Source->OpenDataTable("orders", "orders", false, false, false, false, false, true);
    ASSERT_TRUE(Table->Encrypted());
    const TFieldDefinition& Num = *Table->GetFieldDefinitionByPos(1);
    const TFieldDefinition& Name = *Table->GetFieldDefinitionByPos(2);
    Table->WriteLockTable();
    // The index's keys go into one root leaf page of the index file.
    const int32_t RootPage = Table->GetNextFreePageNumber();
    TPage* Leaf = nullptr;
    ASSERT_TRUE(Table->GetPage(nullptr, 1, RootPage, Leaf));
    Leaf->SetPageType(ptRootLeafPage);
    const uint16_t KeySize = Table->GetIndexDefinition(1)->KeySize;
    for (int32_t I = 1; I <= RowCount; ++I) {
        const int32_t Number = Table->GetNextFreeRecordNumber();
        TRecord* Row = nullptr;
        ASSERT_TRUE(Table->GetRecord(nullptr, Number, false, 0, Row));
        Row->SetStatus(RecordStatusLive);
        const int32_t RecordID = Table->GetNextRecordID();
        Row->SetID(RecordID);
        // Written in descending order of Num, each key goes in front.
        const int32_t Value = (RowCount + 1 - I) * 37;
        std::vector<uint8_t> Key(KeySize, 0);
        Key[0] = 1;
        EncodeFieldKey(*Table->GetFieldDefinitionByPos(1), &Value, Key.data(), 0, false);
        for (int B = 0; B < 4; ++B)
            Key[size_t(KeySize - 4 + B)] = uint8_t(uint32_t(RecordID) >> (24 - 8 * B));
        int32_t Slot = 0;
        Leaf->InsertKey(Key.data(), Slot);
        Leaf->SetRecordNumber(Slot, Number);
        Row->Buffer()[Num.Offset] = 1;
        std::memcpy(Row->Buffer() + Num.Offset + 1, &Value, 4);
        const std::string Text = "PLAINROW-" + std::to_string(I);
        Row->Buffer()[Name.Offset] = 1;
        std::memcpy(Row->Buffer() + Name.Offset + 1, Text.c_str(), Text.size() + 1);
        Row->IsDirty = true;
        Table->PutRecord(Row);
        Table->IncRecordCount();
    }
    Leaf->IsDirty = true;
    Table->PutPage(Leaf);
    Table->SetRootPageNumber(1, RootPage);
    Table->FlushBuffers(true, false, false, false, true);
    Table->WriteUnlockTable();
    const std::vector<TRow> Written = ReadRows(*Table);
    ASSERT_EQ(Written.size(), size_t(RowCount));
    // The keys come back from the file in ascending order of Num.
    Table->FreeBuffers(true, true, true);
    const std::vector<TKey> Keys = ReadKeys(*Table, 1);
    ASSERT_EQ(Keys.size(), size_t(RowCount));
    for (size_t K = 1; K < Keys.size(); ++K) ASSERT_LT(Keys[K - 1].first, Keys[K].first);
    EXPECT_EQ(Keys.front().second, RowCount);
    Source->CloseDataTable(Table, false, false, false, false);
    const std::vector<uint8_t> SourceData = ReadFileBytes(FRoot + "src/orders.dat");
    const std::vector<uint8_t> SourceIndex = ReadFileBytes(FRoot + "src/orders.idx");
    ASSERT_GT(SourceIndex.size(), size_t(IndexFileHeaderSize));

    // On disk the rows are enciphered and the header holds the stored digest.
    const std::string DataFile = ReadFileText(FRoot + "src/orders.dat");
    EXPECT_EQ(DataFile.find("PLAINROW-"), std::string::npos);
    TDataHeader Header;
    ASSERT_GE(DataFile.size(), sizeof Header);
    std::memcpy(&Header, DataFile.data(), sizeof Header);
    EXPECT_NE(Header.Encrypted, 0);
    EXPECT_TRUE(MD5DigestsEqual(Header.Digest.Get(), IndependentStoredDigest(Password)));
    EXPECT_EQ(Header.RecordCount, RowCount);

    // 3. Backup of the database, then restore into another directory.
    TStringList Tables;
    Tables.Add("orders");
    const std::string BackupName = FRoot + "road.bak";
    ASSERT_TRUE(Source->Backup(BackupName, "the road", 6, Tables, false, false));
    std::string Description;
    TDateTime When = 0;
    TStringList Listed;
    ASSERT_TRUE(Source->BackupInfo(BackupName, Description, When, Listed));
    EXPECT_EQ(Description, "the road");
    ASSERT_EQ(Listed.Count(), 1);
    EXPECT_EQ(Listed[0], "orders");
    FEngine->CloseDataSession(Writer);

    struct TTarget {
        const char* Name;
        std::string Path;
        bool InMemory;
    } const Targets[] = {{"Restored", FRoot + "dst", false}, {"Memory", "road", true}};
    for (const TTarget& Target : Targets) {
        SCOPED_TRACE(Target.Name);
        TDataSession* Restorer = StartSession(false);
        TDataDirectory* Into =
            Restorer->OpenDataDirectory(Target.Name, Target.Path, false, false, false);
        ASSERT_TRUE(Into->Restore(BackupName, Tables, false, false));
        FEngine->CloseDataSession(Restorer);
        // The restored files are the backed-up ones, byte for byte, and no
        // BLOB file came with them.
        const std::string Prefix = Target.Path + "/orders";
        EXPECT_TRUE(EngineFileBytes(Prefix + ".dat", Target.InMemory) == SourceData);
        EXPECT_TRUE(EngineFileBytes(Prefix + ".idx", Target.InMemory) == SourceIndex);
        EXPECT_FALSE(FEngine->FileExists(Prefix + ".blb", Target.InMemory));
        if (!Target.InMemory) {
            std::vector<std::string> Listed;
            for (const auto& Entry : fs::directory_iterator(Target.Path))
                Listed.push_back(Entry.path().filename().string());
            std::sort(Listed.begin(), Listed.end());
            EXPECT_EQ(Listed, (std::vector<std::string>{"orders.dat", "orders.idx", "veskar.lck"}));
        }

        // 4. A new session without the password is refused; with it, the
        // same rows, index definitions and header values come back.
        TDataSession* Stranger = StartSession(false);
        TDataDirectory* Closed =
            Stranger->OpenDataDirectory(Target.Name, Target.Path, false, false, false);
        try {
            Closed->OpenDataTable("orders", "orders", false, false, false, false, false, true);
            ADD_FAILURE() << "opened without the password";
        } catch (const EVESKAREngineError& E) {
            EXPECT_EQ(E.ErrorCode(), VESKAR_NOTSUFFTABLERIGHTS);
        }
        FEngine->CloseDataSession(Stranger);

        TDataSession* Reader = StartSession(true);
        TDataDirectory* Restored =
            Reader->OpenDataDirectory(Target.Name, Target.Path, false, false, false);
        TDataTable* Again =
            Restored->OpenDataTable("orders", "orders", false, false, false, false, false, true);
        EXPECT_EQ(Again->Password(), Password);
        EXPECT_EQ(Again->RecordCount(), RowCount);
        EXPECT_EQ(Again->Description(), "Road orders");
        EXPECT_EQ(Again->UserMajorVersion(), 2);
        EXPECT_EQ(Again->UserMinorVersion(), 7);
        EXPECT_EQ(Again->IndexCount(), 1);
        ASSERT_NE(Again->GetIndexDefinition(1), nullptr);
        EXPECT_EQ(Again->GetIndexDefinition(1)->IndexName.Get(), "ByNum");
        EXPECT_EQ(Again->GetIndexDefinition(1)->KeyFields[0], 1);
        EXPECT_EQ(ReadRows(*Again), Written);
        EXPECT_EQ(Again->GetRootPageNumber(1), RootPage);
        EXPECT_EQ(ReadKeys(*Again, 1), Keys);
        Restored->CloseDataTable(Again, false, false, false, false);
        FEngine->CloseDataSession(Reader);
    }
}

}  // namespace
}  // namespace veskar
