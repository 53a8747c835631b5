// The index file: header layout, open checks, definitions, pages through the
// cache, encryption, and the header check and repair with their log lines.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/engine.h"
#include "foundation/errorcodes.h"
#include "foundation/md5.h"
#include "storage/datafile.h"
#include "storage/indexfile.h"
#include "storage/recordbuffer.h"
#include "tests/testing/diskfiles.h"
#include "tests/testing/enginetesting.h"
#include "tests/testing/fielddefinitions.h"
#include "tests/testing/tableowner.h"
#include "tests/testing/tempdirectory.h"

namespace veskar {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

constexpr int32_t PageSize = 1024;

using testkit::ErrorOf;
using testkit::MakeField;
using testkit::RaisedBy;
using testkit::TRaisedError;

// Key parts: Name 22, City 32, Amount 5, Big 402 (more than a third of a
// 1024-byte page), Notes and Pic are BLOBs.
std::vector<TFieldDefinition> TableFields() {
    std::vector<TFieldDefinition> fields = {
        MakeField(1, "Name", fdtString, 20),        MakeField(2, "City", fdtString, 30),
        MakeField(3, "Amount", fdtInteger),         MakeField(4, "Notes", fdtBlob, 0, fstMemo),
        MakeField(5, "Big", fdtString, 400),        MakeField(6, "Pic", fdtBlob),
    };
    AssignFieldOffsets(fields);
    return fields;
}

TIndexDefinition MakeIndex(const std::string& name, std::vector<uint16_t> fields, bool unique,
                           uint8_t compression = 0) {
    TIndexDefinition d{};
    d.IndexName.Set(name);
    d.KeyUnique = unique ? 1 : 0;
    d.KeyCompressionType = compression;
    d.KeyFieldCount = static_cast<uint8_t>(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) d.KeyFields[i] = fields[i];
    const auto sum = ComputeKeyFieldsSizeInList(d, TableFields());
    d.KeySize = IndexKeySize(sum.value_or(0), unique);
    return d;
}

TIndexDefinition FullTextIndex(std::vector<uint16_t> fields) {
    TIndexDefinition d = MakeEmptyFullTextIndex();
    d.KeyFieldCount = static_cast<uint8_t>(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) d.KeyFields[i] = fields[i];
    return d;
}

class IndexFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        Holder->Initialize("db.lck");
    }
    void TearDown() override {
        Index.reset();
        Data.reset();
        if (CipherData) std::free(CipherData);
    }

    std::string DataName() const { return Directory.File("customer.dat"); }
    std::string IndexName() const { return Directory.File("customer.idx"); }

    void NewFiles() {
        Index.reset();
        Data = std::make_unique<TDataFile>(&Table);
        Data->SetFileName(DataName());
        Data->SetVerifyDigest([this](TDataFile& file, const TMD5Digest&) {
            if (!CipherData) Holder->RaiseError(VESKAR_NOTSUFFTABLERIGHTS);
            file.SetCipherData(CipherData);
        });
        Index = std::make_unique<TIndexFile>(&Table, Data.get());
        Index->SetFileName(IndexName());
    }

    // Creates the table: primary index on Name, "ByCity" (not unique) on
    // City, "ByAmount" (not unique) on Amount and Name, the full-text index
    // on Notes, and three pages (roots of the first three indexes).
    void CreateTable(bool encrypted = false) {
        NewFiles();
        Data->CreateFile();
        TMD5Digest stored{};
        if (encrypted) {
            MD5DigestOfString("secret", PasswordDigest);
            int32_t size = 0;
            Holder->CryptoInit(&PasswordDigest, sizeof PasswordDigest, CipherData, size);
            Data->SetCipherData(CipherData);
            stored = PasswordDigest;
            Holder->Encrypt(CipherData, &stored, sizeof stored);
        }
        Data->UpdateHeader(0, 1, 0, encrypted, stored, "Customers", PageSize, 512, 0);
        const auto fields = TableFields();
        Data->SetFieldDefinitions(static_cast<uint16_t>(fields.size()), fields.data());
        Data->WriteHeader(true);
        Data->WriteFieldDefinitions();
        Data->InitializeBuffers();

        Index->CreateFile();
        Index->AddPrimaryIndex(MakeIndex("", {1}, true, 3));
        Index->AddSecondaryIndex(MakeIndex("ByCity", {2}, false, 1));
        Index->AddSecondaryIndex(MakeIndex("ByAmount", {3, 1}, false, 2));
        *Index->GetIndexDefinition(FullTextIndexPos) = FullTextIndex({4});
        Index->SetIndexesDirty();
        Index->InitializeBuffers();
        for (uint8_t pos = 0; pos < 3; ++pos) {
            TBuffer* buffer = nullptr;
            ASSERT_TRUE(Index->GetBuffer(nullptr, pos, Index->IOBlocksUsed() + 1, false,
                                         ReadDirectionNone, buffer));
            auto* page = static_cast<TPage*>(buffer);
            page->SetPageType(ptRootLeafPage);
            Index->SetRootPageNumber(pos, page->Number);
            Index->PutBuffer(page);
        }
        Index->FlushBuffers();
        Index->WriteHeader(true);
        Index->WriteIndexDefinitions(true);
    }

    void CloseTable() {
        if (Index) Index->CloseFile();
        if (Data) Data->CloseFile();
    }

    void OpenTable() {
        NewFiles();
        Data->OpenFile();
        Index->OpenFile();
    }

    Bytes RawIndex() const { return testkit::ReadFileBytes(IndexName()); }
    void WriteRawIndex(const Bytes& bytes) const { testkit::WriteFileBytes(IndexName(), bytes); }

    // The header and definitions as they stand in memory.
    Bytes State() const {
        Bytes state(sizeof(TIndexHeader) + IndexDefinitionsSize);
        std::memcpy(state.data(), &Index->Header(), sizeof(TIndexHeader));
        for (int32_t i = 0; i < 32; ++i)
            std::memcpy(state.data() + sizeof(TIndexHeader) + i * 768, Index->GetIndexDefinition(i), 768);
        return state;
    }

    Lines Repair(bool verifyOnly, bool* result = nullptr) {
        Lines lines;
        const bool valid =
            Index->RepairHeader([&](const std::string& line) { lines.push_back(line); }, verifyOnly);
        if (result) *result = valid;
        return lines;
    }

    TEngineHolder Holder;
    testkit::TTestTableOwner Table;
    testkit::TTempDirectory Directory{"veskar-index"};
    std::unique_ptr<TDataFile> Data;
    std::unique_ptr<TIndexFile> Index;
    TMD5Digest PasswordDigest{};
    void* CipherData = nullptr;
};

// ---------------------------------------------------------------------------------------
// Layout and open

TEST(IndexFileLayout, HeaderOffsets) {
    EXPECT_EQ(sizeof(TIndexHeader), 512u);
    EXPECT_EQ(offsetof(TIndexHeader, UpdateStamp), 0u);
    EXPECT_EQ(offsetof(TIndexHeader, EmptySpace1), 4u);
    EXPECT_EQ(offsetof(TIndexHeader, VersionNum), 8u);
    EXPECT_EQ(offsetof(TIndexHeader, FileSignature), 9u);
    EXPECT_EQ(offsetof(TIndexHeader, NextFreePage), 25u);
    EXPECT_EQ(offsetof(TIndexHeader, NextEndingPage), 29u);
    EXPECT_EQ(offsetof(TIndexHeader, IndexCount), 33u);
    EXPECT_EQ(offsetof(TIndexHeader, RootPages), 34u);
    EXPECT_EQ(offsetof(TIndexHeader, DataRootPages), 162u);
    EXPECT_EQ(offsetof(TIndexHeader, IsDirty), 290u);
    EXPECT_EQ(offsetof(TIndexHeader, EmptySpace2), 291u);
    EXPECT_EQ(sizeof(TPageHeader), 13u);
    EXPECT_EQ(offsetof(TPageHeader, NumberOfKeys), 1u);
    EXPECT_EQ(offsetof(TPageHeader, LeftNumber), 3u);
    EXPECT_EQ(offsetof(TPageHeader, RightNumber), 7u);
    EXPECT_EQ(offsetof(TPageHeader, CompressedSize), 11u);
}

TEST_F(IndexFileTest, CreateWriteAndReopen) {
    CreateTable();
    EXPECT_EQ(Index->HeaderSize(), 25088);
    EXPECT_EQ(Index->IOBlockSize(), PageSize);
    EXPECT_EQ(Index->BufferSize(), PageSize - 13);
    CloseTable();

    const Bytes raw = RawIndex();
    ASSERT_EQ(raw.size(), 25088u + 3 * PageSize);
    EXPECT_EQ(raw[8], 6);
    EXPECT_EQ(raw[29], 4);  // NextEndingPage
    EXPECT_EQ(raw[33], 2);  // IndexCount
    EXPECT_EQ(raw[34 + 4], 2);  // RootPages[1]
    // Slots 3..30 are zeros; slot 31 is the full-text definition.
    for (size_t i = 512 + 3 * 768; i < 512 + 31 * 768; ++i) ASSERT_EQ(raw[i], 0) << i;
    EXPECT_EQ(raw[512 + 31 * 768], 8);  // "Sys Text"
    // Page 2 is a root leaf without keys.
    EXPECT_EQ(raw[25088 + PageSize], ptRootLeafPage);

    OpenTable();
    EXPECT_EQ(Index->IndexCount(), 2);
    EXPECT_EQ(Index->NextEndingPage(), 4);
    EXPECT_EQ(Index->GetRootPageNumber(2), 3);
    EXPECT_FALSE(Index->AutoPrimaryIndex());
    EXPECT_EQ(Index->GetIndexDefinition(1)->IndexName.Get(), "ByCity");
    EXPECT_EQ(Index->GetIndexDefinition(2)->KeySize, 31);
    EXPECT_EQ(Index->GetIndexDefinition(31)->KeyFields[0], 4);
    EXPECT_EQ(Index->GetIndexDefinition(0)->IndexName.Get(), "");
    EXPECT_EQ(Index->UpdateStamp(), 1u);
    EXPECT_NO_THROW(Index->CheckHeader());
    bool valid = false;
    EXPECT_EQ(Repair(true, &valid), Lines{});
    EXPECT_TRUE(valid);
}

TEST_F(IndexFileTest, OpenRejectsVersionSignatureAndIndexCount) {
    CreateTable();
    CloseTable();
    const Bytes good = RawIndex();
    struct Case {
        const char* Name;
        std::function<void(Bytes&)> Patch;
        uint16_t Code;
    };
    const Case cases[] = {
        {"older version", [](Bytes& b) { b[8] = 5; }, VESKAR_OLDVERSION},
        {"unknown version", [](Bytes& b) { b[8] = 7; }, VESKAR_BADSIGNATURE},
        {"foreign signature", [](Bytes& b) { b[9] ^= 0xFF; }, VESKAR_BADSIGNATURE},
        {"31 secondary indexes", [](Bytes& b) { b[33] = 31; }, VESKAR_HEADERCORRUPT},
        {"definitions cut short", [](Bytes& b) { b.resize(512 + 1000); }, VESKAR_READERR},
        {"header cut short", [](Bytes& b) { b.resize(300); }, VESKAR_READERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes patched = good;
        c.Patch(patched);
        WriteRawIndex(patched);
        NewFiles();
        Data->OpenFile();
        const TRaisedError raised = RaisedBy([&] { Index->OpenFile(); });
        EXPECT_EQ(raised.Code, c.Code);
        EXPECT_EQ(raised.TableName, "customer");
        EXPECT_FALSE(Index->IsOpen());
        CloseTable();
    }
    // The default signature's digest opens under another configured signature.
    Holder->SetSignature("Another Signature");
    WriteRawIndex(good);
    EXPECT_NO_THROW(OpenTable());
}

TEST_F(IndexFileTest, DamagedDefinitionsStillOpenForRepair) {
    CreateTable();
    TIndexDefinition* byCity = Index->GetIndexDefinition(1);
    byCity->IndexName.Set("ByAmount");  // duplicate name
    byCity->KeyFields[0] = 99;          // unknown field
    Index->SetIndexesDirty();
    Index->WriteIndexDefinitions(false);
    CloseTable();

    OpenTable();
    EXPECT_EQ(ErrorOf([&] { Index->CheckHeader(); }), VESKAR_HEADERCORRUPT);
    EXPECT_FALSE(Repair(false).empty());
    Index->WriteHeader(false);
    Index->WriteIndexDefinitions(false);
    CloseTable();
    OpenTable();
    EXPECT_NO_THROW(Index->CheckHeader());
    EXPECT_EQ(Index->IndexCount(), 1);  // the index without key fields is gone
    EXPECT_EQ(Index->GetIndexDefinition(1)->IndexName.Get(), "ByAmount");
}

// ---------------------------------------------------------------------------------------
// Encryption

TEST_F(IndexFileTest, EncryptedTableEnciphersHeaderDefinitionsAndPages) {
    CreateTable(true);
    // A page with a key, written through the cache.
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(Index->GetBuffer(nullptr, 0, 1, false, ReadDirectionNone, buffer));
    auto* page = static_cast<TPage*>(buffer);
    Bytes key(22, 0);
    key[0] = 1;
    key[1] = 'A';
    int32_t k = 0;
    page->InsertKey(key.data(), k);
    page->SetRecordNumber(k, 42);
    page->AdjustCompressedSize(k, true, false);
    Index->PutBuffer(page);
    Index->FlushBuffers();
    TIndexHeader plainHeader;
    Index->GetHeader(plainHeader);
    Bytes plainDefinitions(IndexDefinitionsSize, 0);
    for (int32_t i : {0, 1, 2, 31})
        std::memcpy(plainDefinitions.data() + i * 768, Index->GetIndexDefinition(i), 768);
    CloseTable();

    const Bytes raw = RawIndex();
    // The header on disk is the plain header (as last written) enciphered as
    // one buffer; the copy in memory stayed plain.
    plainHeader.IsDirty = 1;  // stored as it stood at the write
    Bytes expectedHeader(512);
    std::memcpy(expectedHeader.data(), &plainHeader, 512);
    Holder->Encrypt(CipherData, expectedHeader.data(), 512);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 512), expectedHeader);
    EXPECT_NE(raw[8], 6);
    Bytes expectedDefinitions = plainDefinitions;
    Holder->Encrypt(CipherData, expectedDefinitions.data(), IndexDefinitionsSize);
    EXPECT_EQ(Bytes(raw.begin() + 512, raw.begin() + 25088), expectedDefinitions);
    // Page 1 deciphers to a root leaf with the key.
    Bytes pageImage(raw.begin() + 25088, raw.begin() + 25088 + PageSize);
    Holder->Decrypt(CipherData, pageImage.data(), PageSize);
    EXPECT_EQ(pageImage[0], ptRootLeafPage);
    EXPECT_EQ(pageImage[1], 1);
    EXPECT_EQ(pageImage[13 + 3], 'A');  // after the L and T bytes and the byte 1

    OpenTable();
    EXPECT_EQ(Index->VersionNum(), 6);
    EXPECT_EQ(Index->IndexCount(), 2);
    EXPECT_EQ(Index->GetIndexDefinition(1)->IndexName.Get(), "ByCity");
    ASSERT_TRUE(Index->GetBuffer(nullptr, 0, 1, false, ReadDirectionNone, buffer));
    page = static_cast<TPage*>(buffer);
    ASSERT_EQ(page->NumberOfKeys(), 1);
    EXPECT_EQ(Bytes(page->GetKey(1), page->GetKey(1) + 22), key);
    EXPECT_EQ(page->GetRecordNumber(1), 42);
    Index->PutBuffer(page);
}

// ---------------------------------------------------------------------------------------
// Pages through the cache

TEST_F(IndexFileTest, PagesTakeKeyPropertiesOfTheirIndexAndRejectDamage) {
    CreateTable();
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(Index->GetBuffer(nullptr, 2, 3, false, ReadDirectionNone, buffer));
    auto* page = static_cast<TPage*>(buffer);
    EXPECT_EQ(page->KeySize(), 31);
    EXPECT_FALSE(page->KeyUnique());
    EXPECT_EQ(page->KeyCompressionType(), 2);
    EXPECT_EQ(page->BufferSize(), PageSize - 13);
    Bytes key(31, 0);
    key[1] = 7;
    for (int i = 0; i < 10; ++i) {
        int32_t k = page->NumberOfKeys();
        key[30] = static_cast<uint8_t>(i);
        page->InsertKey(key.data(), k);
        page->SetRecordNumber(k, i + 1);
        page->AdjustCompressedSize(k, true, false);
    }
    Index->PutBuffer(page);
    Index->FlushBuffers();
    CloseTable();

    // A damaged page on disk: its count promises more keys than it holds.
    Bytes raw = RawIndex();
    raw[25088 + 2 * PageSize + 1] = 200;
    WriteRawIndex(raw);
    OpenTable();
    const TRaisedError raised =
        RaisedBy([&] { Index->GetBuffer(nullptr, 2, 3, false, ReadDirectionNone, buffer); });
    EXPECT_EQ(raised.Code, VESKAR_INDEXCORRUPT);
    EXPECT_EQ(raised.TableName, "customer");
    // Block 0 is never a page.
    EXPECT_EQ(ErrorOf([&] { Index->GetBuffer(nullptr, 0, 0, false, ReadDirectionNone, buffer); }),
              VESKAR_INDEXCORRUPT);
}

TEST_F(IndexFileTest, ClearHeaderKeepsDefinitions) {
    CreateTable();
    Index->SetNextFreePageNumber(2);
    Index->SetDataRootPageNumber(31, 3);
    Index->ClearHeader();
    EXPECT_EQ(Index->IndexCount(), 2);
    EXPECT_EQ(Index->NextEndingPage(), 1);
    EXPECT_EQ(Index->NextFreePage(), 0);
    EXPECT_EQ(Index->UpdateStamp(), 0u);
    for (int32_t i = 0; i < 32; ++i) {
        EXPECT_EQ(Index->GetRootPageNumber(i), 0);
        EXPECT_EQ(Index->GetDataRootPageNumber(i), 0);
    }
    EXPECT_TRUE(Index->HeaderIsDirty());
    EXPECT_EQ(Index->GetSize(), 25088);
    EXPECT_TRUE(Index->WriteHeader(false));
    EXPECT_EQ(Index->UpdateStamp(), 1u);
    EXPECT_EQ(Index->GetIndexDefinition(2)->IndexName.Get(), "ByAmount");
}

TEST_F(IndexFileTest, PageNumbersAndChangeDetection) {
    CreateTable();
    CloseTable();
    OpenTable();  // shared, not the creator's exclusive handle
    EXPECT_TRUE(Index->ValidPageNumber(0));
    EXPECT_TRUE(Index->ValidPageNumber(3));
    EXPECT_FALSE(Index->ValidPageNumber(4));
    EXPECT_FALSE(Index->ValidPageNumber(-1));
    EXPECT_EQ(Index->GetNextFreePageNumber(), 4);
    Index->WriteHeader(true);
    EXPECT_FALSE(Index->HeaderIsDirty());
    Index->SetNextFreePageNumber(0);
    Index->SetRootPageNumber(1, 2);
    EXPECT_FALSE(Index->HeaderIsDirty()) << "setters mark dirty only on change";
    Index->SetNextFreePageNumber(2);
    EXPECT_TRUE(Index->HeaderIsDirty());
    EXPECT_EQ(Index->GetNextFreePageNumber(), 2);

    // Another handle's header write is seen by CheckForChanges.
    TIndexFile other(&Table, Data.get());
    other.SetFileName(IndexName());
    other.OpenFile();
    EXPECT_FALSE(other.CheckForChanges());
    Index->WriteHeader(false);
    EXPECT_TRUE(other.CheckForChanges());
    EXPECT_EQ(other.NextFreePage(), 2);
    other.CloseFile();
}

// ---------------------------------------------------------------------------------------
// Definitions

TEST_F(IndexFileTest, AddIndexErrors) {
    CreateTable();
    struct Case {
        const char* Name;
        std::function<void()> Action;
        uint16_t Code;
        const char* Index;
        const char* Field;
    };
    TIndexDefinition tooMany = MakeIndex("Many", {2}, false);
    tooMany.KeyFieldCount = 129;
    const Case cases[] = {
        {"second primary", [&] { Index->AddPrimaryIndex(MakeIndex("", {2}, true)); },
         VESKAR_PRIMARYKEYREDEFINE, "", ""},
        {"blank name", [&] { Index->AddSecondaryIndex(MakeIndex("  ", {2}, false)); },
         VESKAR_INDEXNAMEREQUIRED, "", ""},
        {"bad first character", [&] { Index->AddSecondaryIndex(MakeIndex("1st", {2}, false)); },
         VESKAR_INVALIDINDEXNAME, "1st", ""},
        {"same name other case", [&] { Index->AddSecondaryIndex(MakeIndex(" bycity", {3}, false)); },
         VESKAR_INDEXEXISTS, " bycity", ""},
        {"blob key field", [&] { Index->AddSecondaryIndex(MakeIndex("ByPic", {3, 6}, false)); },
         VESKAR_SEARCHCOLREQD, "ByPic", "Pic"},
        {"129 key fields", [&] { Index->AddSecondaryIndex(tooMany); }, VESKAR_INDEXLIMIT, "Many", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRaisedError raised = RaisedBy(c.Action);
        EXPECT_EQ(raised.Code, c.Code);
        EXPECT_EQ(raised.TableName, "customer");
        EXPECT_EQ(raised.IndexName, c.Index);
        EXPECT_EQ(raised.FieldName, c.Field);
        EXPECT_EQ(Index->IndexCount(), 2);
    }
    // The primary index may replace the automatic one only.
    Index->DeleteIndex(0, true);
    ASSERT_TRUE(Index->AutoPrimaryIndex());
    const TRaisedError raised = RaisedBy([&] { Index->AddPrimaryIndex(MakeIndex("", {1, 4}, true)); });
    EXPECT_EQ(raised.Code, VESKAR_SEARCHCOLREQD);
    EXPECT_EQ(raised.IndexName, "Primary");
    EXPECT_EQ(raised.FieldName, "Notes");
    TIndexDefinition named = MakeIndex("Named", {2}, false);
    Index->SetRootPageNumber(0, 1);
    Index->AddPrimaryIndex(named);
    EXPECT_EQ(Index->GetIndexDefinition(0)->IndexName.Get(), "");
    EXPECT_TRUE(Index->GetIndexDefinition(0)->KeyUnique);
    EXPECT_EQ(Index->GetRootPageNumber(0), 0);
    EXPECT_FALSE(Index->AutoPrimaryIndex());

    // 30 secondary indexes are the limit.
    for (int i = Index->IndexCount(); i < 30; ++i)
        Index->AddSecondaryIndex(MakeIndex("Idx" + std::to_string(i), {3}, false));
    EXPECT_EQ(Index->IndexCount(), 30);
    EXPECT_EQ(ErrorOf([&] { Index->AddSecondaryIndex(MakeIndex("Extra", {3}, false)); }),
              VESKAR_INDEXLIMIT);
}

TEST_F(IndexFileTest, SetIndexDefinitionCopiesListedMembers) {
    CreateTable();
    TIndexDefinition source = MakeIndex("Renamed", {3}, true, 3);
    source.KeyForeign = 1;
    source.IndexChanged = 1;
    source.RemoveIndex = 1;
    source.EmptySpace[0] = 9;
    source.KeyDescendingFields[0] = 1;
    source.NoKeyStatistics = 1;
    Index->SetIndexDefinition(1, source);
    const TIndexDefinition& slot = *Index->GetIndexDefinition(1);
    EXPECT_EQ(slot.IndexName.Get(), "Renamed");
    EXPECT_EQ(slot.KeySize, 5);
    EXPECT_EQ(slot.KeyCompressionType, 3);
    EXPECT_EQ(slot.KeyDescendingFields[0], 1);
    EXPECT_EQ(slot.NoKeyStatistics, 1);
    EXPECT_EQ(slot.KeyForeign, 0);
    EXPECT_EQ(slot.IndexChanged, 0);
    EXPECT_EQ(slot.EmptySpace[0], 0);
    EXPECT_EQ(Index->GetRootPageNumber(1), 0);
    EXPECT_TRUE(Index->IndexesAreDirty());

    TIndexDefinition update = MakeIndex("Again", {2, 1}, false);
    update.KeySize = 1;
    Index->UpdateIndexDefinition(1, update);
    EXPECT_EQ(slot.IndexName.Get(), "Again");
    EXPECT_EQ(slot.KeyFields[1], 1);
    EXPECT_EQ(slot.KeySize, 5) << "only name and key fields are updated";
}

TEST_F(IndexFileTest, DeleteIndexMovesLaterSlotsDown) {
    CreateTable();
    for (int i = 3; i <= 30; ++i) Index->AddSecondaryIndex(MakeIndex("Idx" + std::to_string(i), {3}, false));
    ASSERT_EQ(Index->IndexCount(), 30);
    for (int i = 1; i <= 30; ++i) Index->SetRootPageNumber(i, 1000 + i);
    Index->DeleteIndex(3, true);
    EXPECT_EQ(Index->IndexCount(), 29);
    EXPECT_EQ(Index->GetIndexDefinition(3)->IndexName.Get(), "Idx4");
    EXPECT_EQ(Index->GetRootPageNumber(3), 1004);
    EXPECT_EQ(Index->GetIndexDefinition(29)->IndexName.Get(), "Idx30");
    EXPECT_EQ(Index->GetRootPageNumber(29), 1030);
    EXPECT_EQ(Index->GetIndexDefinition(30)->KeyFieldCount, 0);
    EXPECT_EQ(Index->GetRootPageNumber(30), 0);
    EXPECT_EQ(Index->GetIndexDefinition(2)->IndexName.Get(), "ByAmount");

    // Without adjusting, a secondary slot only loses its root.
    Index->DeleteIndex(2, false);
    EXPECT_EQ(Index->GetRootPageNumber(2), 0);
    EXPECT_EQ(Index->GetIndexDefinition(2)->IndexName.Get(), "ByAmount");

    // Slot 0: a declared primary index becomes the automatic one; the
    // automatic one stays as it is.
    Index->DeleteIndex(0, true);
    EXPECT_TRUE(Index->AutoPrimaryIndex());
    const TIndexDefinition automatic = *Index->GetIndexDefinition(0);
    EXPECT_EQ(automatic.KeySize, 5);
    EXPECT_TRUE(automatic.KeyUnique);
    EXPECT_EQ(Index->GetRootPageNumber(0), 0);
    Index->SetRootPageNumber(0, 2);
    Index->WriteHeader(true);
    Index->WriteIndexDefinitions(true);
    Index->DeleteIndex(0, true);
    EXPECT_EQ(Index->GetRootPageNumber(0), 2);
    EXPECT_EQ(std::memcmp(Index->GetIndexDefinition(0), &automatic, 768), 0);
    EXPECT_TRUE(Index->HeaderIsDirty());
    EXPECT_TRUE(Index->IndexesAreDirty());
}

TEST_F(IndexFileTest, IndexExistsComparesUntrimmed) {
    CreateTable();
    EXPECT_TRUE(Index->IndexExists("BYCITY"));
    EXPECT_TRUE(Index->IndexExists(""));  // the primary index
    EXPECT_FALSE(Index->IndexExists(" ByCity"));
    EXPECT_FALSE(Index->IndexExists("Sys Text"));
}

TEST_F(IndexFileTest, RemoteTableInfo) {
    CreateTable();
    std::string reply;
    auto item = [&](const void* data, uint32_t size) {
        reply.append(reinterpret_cast<const char*>(&size), 4);
        reply.append(static_cast<const char*>(data), size);
    };
    item(&Index->Header(), 512);
    for (int32_t i : {0, 1, 2, 31}) item(Index->GetIndexDefinition(i), 768);
    TIndexFile remote(&Table, Data.get());
    TReplyBuffer buffer(reply);
    remote.UnpackStaticTableInfo(buffer);
    EXPECT_EQ(buffer.Remaining(), 0u);
    EXPECT_EQ(remote.IndexCount(), 2);
    EXPECT_EQ(remote.GetIndexDefinition(2)->IndexName.Get(), "ByAmount");
    EXPECT_EQ(remote.GetIndexDefinition(31)->KeyFields[0], 4);

    TIndexHeader bad = Index->Header();
    bad.IndexCount = 40;
    std::string badReply;
    const uint32_t size = 512;
    badReply.append(reinterpret_cast<const char*>(&size), 4);
    badReply.append(reinterpret_cast<const char*>(&bad), 512);
    TReplyBuffer badBuffer(badReply);
    EXPECT_EQ(ErrorOf([&] { remote.UnpackStaticTableInfo(badBuffer); }), VESKAR_HEADERCORRUPT);
}

// ---------------------------------------------------------------------------------------
// Header check and repair

struct RepairCase {
    const char* Name;
    std::function<void(TIndexFile&)> Damage;
    Lines Verify;
    Lines Repair;
    std::function<void(TIndexFile&)> After;  // checks after the repair
    bool Fixed = true;                       // CheckHeader passes after the repair
};

std::string Long(char c, size_t n) { return std::string(n, c); }

std::vector<RepairCase> RepairCases() {
    const std::string a60 = Long('a', 60);
    const std::string A60 = Long('A', 60);
    const std::string taken = "_" + Long('a', 57) + "_1";
    return {
        {"free page pointer", [](TIndexFile& f) { f.SetNextFreePageNumber(9); },
         {"Invalid free index page pointer"}, {"Invalid free index page pointer"},
         [](TIndexFile& f) { EXPECT_EQ(f.NextFreePage(), 9); }, false},
        {"first character", [](TIndexFile& f) { f.GetIndexDefinition(1)->IndexName.Set("9City"); },
         {"Invalid index name for index 9City"}, {"Invalid index name for index 9City, error fixed"},
         [](TIndexFile& f) { EXPECT_EQ(f.GetIndexDefinition(1)->IndexName.Get(), "_9City"); }},
        {"blank secondary name", [](TIndexFile& f) { f.GetIndexDefinition(2)->IndexName.Set("  "); },
         {"Invalid index name for index   "}, {"Invalid index name for index   , error fixed"},
         [](TIndexFile& f) { EXPECT_EQ(f.GetIndexDefinition(2)->IndexName.Get(), "_  "); }},
        {"too long",
         [a60](TIndexFile& f) {
             f.GetIndexDefinition(1)->IndexName.Set(a60);
             f.GetIndexDefinition(1)->IndexName.Length = 75;
         },
         {"Invalid index name (too long) for index " + a60},
         {"Invalid index name (too long) for index " + a60 + ", error fixed"},
         [](TIndexFile& f) { EXPECT_EQ(f.GetIndexDefinition(1)->IndexName.Length, 60); }},
        {"duplicate names", [](TIndexFile& f) { f.GetIndexDefinition(2)->IndexName.Set(" bycity"); },
         {"Duplicate index name for index ByCity", "Duplicate index name for index  bycity"},
         {"Duplicate index name for index ByCity, error fixed"},
         [](TIndexFile& f) {
             EXPECT_EQ(f.GetIndexDefinition(1)->IndexName.Get(), "_ByCity");
             EXPECT_EQ(f.GetIndexDefinition(2)->IndexName.Get(), " bycity");
         }},
        {"duplicate long names, the plain repair taken",
         [=](TIndexFile& f) {
             f.GetIndexDefinition(1)->IndexName.Set(a60);
             f.GetIndexDefinition(2)->IndexName.Set(A60);
             f.AddSecondaryIndex(MakeIndex(taken, {3}, false));
         },
         {"Duplicate index name for index " + a60, "Duplicate index name for index " + A60},
         {"Duplicate index name for index " + a60 + ", error fixed"},
         [=](TIndexFile& f) {
             const std::string name = f.GetIndexDefinition(1)->IndexName.Get();
             EXPECT_EQ(name, "_" + Long('a', 57) + "_2");
             EXPECT_TRUE(IsValidIndexName(name));
             EXPECT_EQ(f.GetIndexDefinition(3)->IndexName.Get(), taken);
         }},
        {"duplicate where \"_\" + name is taken",
         [](TIndexFile& f) {
             f.GetIndexDefinition(2)->IndexName.Set("ByCity");
             f.AddSecondaryIndex(MakeIndex("_ByCity", {3}, false));
         },
         {"Duplicate index name for index ByCity", "Duplicate index name for index ByCity"},
         {"Duplicate index name for index ByCity, error fixed"},
         [](TIndexFile& f) { EXPECT_EQ(f.GetIndexDefinition(1)->IndexName.Get(), "_ByCity_1"); }},
        {"named primary", [](TIndexFile& f) { f.GetIndexDefinition(0)->IndexName.Set("Prim"); },
         {"Invalid primary index definition"}, {"Invalid primary index definition, error fixed"},
         [](TIndexFile& f) { EXPECT_EQ(f.GetIndexDefinition(0)->IndexName.Get(), ""); }},
        {"primary not unique", [](TIndexFile& f) { f.GetIndexDefinition(0)->KeyUnique = 0; },
         // Verify sees the key size of a non-unique index too; repair fixed it first.
         {"Invalid primary index definition", "Invalid key size of 22 for index "},
         {"Invalid primary index definition, error fixed"},
         [](TIndexFile& f) { EXPECT_TRUE(f.GetIndexDefinition(0)->KeyUnique); }},
        {"primary without fields", [](TIndexFile& f) { f.GetIndexDefinition(0)->KeyFields[0] = 0; },
         {"Invalid primary index definition", "Invalid key size of 0 for index ",
          "Invalid key field count of 1 for index "},
         {"Invalid primary index definition, error fixed"},
         [](TIndexFile& f) { EXPECT_TRUE(f.AutoPrimaryIndex()); }},
        {"unknown key field",
         [](TIndexFile& f) {
             TIndexDefinition& d = *f.GetIndexDefinition(2);
             d.KeyFields[1] = 99;
             d.KeyFields[2] = 1;
             d.KeyDescendingFields[0] = 1;
             d.KeyDescendingFields[2] = 1;
         },
         {"Invalid field number 99 in index ByAmount"},
         {"Invalid field number 99 in index ByAmount, error fixed and field removed from index"},
         [](TIndexFile& f) {
             const TIndexDefinition& d = *f.GetIndexDefinition(2);
             EXPECT_EQ(d.KeyFields[0], 3);
             EXPECT_EQ(d.KeyFields[1], 1);
             EXPECT_EQ(d.KeyFields[2], 0);
             EXPECT_EQ(d.KeyDescendingFields[1], 1) << "the flags move with their fields";
             EXPECT_EQ(d.KeyDescendingFields[2], 0);
         }},
        {"zero inside the key field list", [](TIndexFile& f) {
             TIndexDefinition& d = *f.GetIndexDefinition(2);
             d.KeyFields[1] = 0;
             d.KeyFields[2] = 1;
         },
         {"Invalid field number 0 in index ByAmount"},
         {"Invalid field number 0 in index ByAmount, error fixed and field removed from index"},
         [](TIndexFile& f) { EXPECT_EQ(f.GetIndexDefinition(2)->KeyFields[1], 1); }},
        {"blob key field", [](TIndexFile& f) { f.GetIndexDefinition(1)->KeyFields[0] = 6; },
         {"Invalid field number 6 in index ByCity", "Invalid key size of 0 for index ByCity",
          "Invalid key field count of 1 for index ByCity"},
         {"Invalid field number 6 in index ByCity, error fixed and field removed from index",
          "Invalid key size of 0 for index ByCity, error fixed and index removed",
          "Invalid key field count of 1 for index ByCity, error fixed"},
         [](TIndexFile& f) {
             EXPECT_EQ(f.IndexCount(), 1);
             EXPECT_EQ(f.GetIndexDefinition(1)->IndexName.Get(), "ByAmount");
         }},
        {"key too large for the page", [](TIndexFile& f) { f.GetIndexDefinition(1)->KeyFields[0] = 5; },
         {"Invalid key size of 402 for index ByCity"},
         {"Invalid key size of 402 for index ByCity, error fixed and index removed"},
         [](TIndexFile& f) {
             EXPECT_EQ(f.IndexCount(), 1);
             EXPECT_EQ(f.GetIndexDefinition(1)->IndexName.Get(), "ByAmount");
             EXPECT_EQ(f.GetRootPageNumber(1), 3) << "the root moves with its slot";
             EXPECT_EQ(f.GetRootPageNumber(2), 0);
             EXPECT_EQ(f.GetIndexDefinition(2)->KeyFieldCount, 0);
         }},
        {"primary key too large", [](TIndexFile& f) { f.GetIndexDefinition(0)->KeyFields[0] = 5; },
         {"Invalid key size of 402 for index "},
         {"Invalid key size of 402 for index , error fixed and index removed"},
         [](TIndexFile& f) {
             EXPECT_TRUE(f.AutoPrimaryIndex());
             EXPECT_EQ(f.IndexCount(), 2);
         }},
        {"stored key size", [](TIndexFile& f) { f.GetIndexDefinition(1)->KeySize = 40; },
         {"Invalid key size of 40 for index ByCity"}, {"Invalid key size of 40 for index ByCity, error fixed"},
         [](TIndexFile& f) { EXPECT_EQ(f.GetIndexDefinition(1)->KeySize, 36); }},
        {"key field count", [](TIndexFile& f) { f.GetIndexDefinition(1)->KeyFieldCount = 200; },
         {"Invalid key field count of 200 for index ByCity"},
         {"Invalid key field count of 200 for index ByCity, error fixed"},
         [](TIndexFile& f) { EXPECT_EQ(f.GetIndexDefinition(1)->KeyFieldCount, 1); }},
        {"root pointers", [](TIndexFile& f) {
             f.SetRootPageNumber(1, 50);
             f.SetDataRootPageNumber(31, -1);
         },
         {"Invalid root page pointer for index ByCity", "Invalid data root page pointer for index Sys Text"},
         {"Invalid root page pointer for index ByCity", "Invalid data root page pointer for index Sys Text"},
         [](TIndexFile& f) { EXPECT_EQ(f.GetRootPageNumber(1), 50); }, false},
        {"full-text definition", [](TIndexFile& f) {
             f.GetIndexDefinition(31)->IndexName.Set("Words");
             f.GetIndexDefinition(31)->NoKeyStatistics = 0;
         },
         {"Invalid index definition for index Words"},
         {"Invalid index definition for index Words, error fixed"},
         [](TIndexFile& f) {
             const TIndexDefinition& d = *f.GetIndexDefinition(31);
             EXPECT_EQ(d.IndexName.Get(), "Sys Text");
             EXPECT_EQ(d.NoKeyStatistics, 1);
             EXPECT_EQ(d.KeyFields[0], 4);
         }},
        {"full-text field type", [](TIndexFile& f) {
             TIndexDefinition& d = *f.GetIndexDefinition(31);
             d.KeyFields[0] = 3;
             d.KeyFields[1] = 4;
             d.KeyFields[2] = 6;
             d.KeyFieldCount = 3;
         },
         {"Invalid field type INTEGER in index Sys Text", "Invalid field type BLOB in index Sys Text",
          "Invalid key field count of 3 for index Sys Text"},
         {"Invalid field type INTEGER in index Sys Text, error fixed and field removed from index",
          "Invalid field type BLOB in index Sys Text, error fixed and field removed from index",
          "Invalid key field count of 3 for index Sys Text, error fixed"},
         [](TIndexFile& f) {
             EXPECT_EQ(f.GetIndexDefinition(31)->KeyFields[0], 4);
             EXPECT_EQ(f.GetIndexDefinition(31)->KeyFields[1], 0);
             EXPECT_EQ(f.GetIndexDefinition(31)->KeyFieldCount, 1);
         }},
    };
}

TEST_F(IndexFileTest, AnUnusablePageSizeInTheDataHeaderRemovesNoIndexInRepair) {
    CreateTable();
    // A damaged data header: a page too small to hold a page header.
    Data->UpdateHeader(0, 1, 0, false, TMD5Digest{}, "Customers", 5, 512, 0);
    for (bool verifyOnly : {true, false}) {
        bool valid = false;
        EXPECT_EQ(Repair(verifyOnly, &valid), Lines{}) << verifyOnly;
        EXPECT_TRUE(valid);
    }
    EXPECT_EQ(Index->IndexCount(), 2);
    EXPECT_EQ(Index->GetIndexDefinition(1)->IndexName.Get(), "ByCity");
    EXPECT_EQ(Index->GetIndexDefinition(2)->IndexName.Get(), "ByAmount");
    EXPECT_FALSE(Index->AutoPrimaryIndex());
    CloseTable();
}

TEST_F(IndexFileTest, CheckAndRepairCraftedDamage) {
    for (const RepairCase& c : RepairCases()) {
        SCOPED_TRACE(c.Name);
        CreateTable();
        c.Damage(*Index);
        EXPECT_EQ(ErrorOf([&] { Index->CheckHeader(); }), VESKAR_HEADERCORRUPT);

        const Bytes before = State();
        bool valid = true;
        EXPECT_EQ(Repair(true, &valid), c.Verify);
        EXPECT_FALSE(valid);
        EXPECT_EQ(State(), before) << "verifying changes nothing";

        EXPECT_EQ(Repair(false, &valid), c.Repair);
        EXPECT_FALSE(valid);
        EXPECT_EQ(Index->VersionNum(), 6);
        EXPECT_TRUE(Index->HeaderIsDirty());
        EXPECT_TRUE(Index->IndexesAreDirty());
        c.After(*Index);
        // Every secondary name left is valid and unique.
        for (int i = 1; i <= Index->IndexCount(); ++i) {
            const std::string name = TrimDefinitionName(Index->GetIndexDefinition(i)->IndexName.View());
            EXPECT_TRUE(IsValidIndexName(name)) << name;
            for (int j = i + 1; j <= Index->IndexCount(); ++j)
                EXPECT_FALSE(SameTrimmedDefinitionName(name, Index->GetIndexDefinition(j)->IndexName.View()));
        }
        if (c.Fixed) {
            EXPECT_NO_THROW(Index->CheckHeader());
            EXPECT_EQ(Repair(true, &valid), Lines{});
            EXPECT_TRUE(valid);
        }
        CloseTable();
    }
}

}  // namespace
}  // namespace veskar
