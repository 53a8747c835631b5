// The data file: header layout and bytes, create and open checks,
// definitions, counters, rows, locks and the remote description.

#include "storage/datafile.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "platform/datetime.h"
#include "storage/recordbuffer.h"
#include "tests/storage/datafile_testing.h"
#include "tests/testing/bytes.h"

namespace veskar {
namespace {

using namespace testing_datafile;

using testkit::LoadValue;

TEST(DataHeaderLayout, OffsetsOfTheStoredRecord) {
    EXPECT_EQ(sizeof(TDataHeader), 512u);
    EXPECT_EQ(offsetof(TDataHeader, UpdateStamp), 0u);
    EXPECT_EQ(offsetof(TDataHeader, EmptySpace1), 4u);
    EXPECT_EQ(offsetof(TDataHeader, VersionNum), 8u);
    EXPECT_EQ(offsetof(TDataHeader, FileSignature), 9u);
    EXPECT_EQ(offsetof(TDataHeader, NextFreeRecord), 25u);
    EXPECT_EQ(offsetof(TDataHeader, NextEndingRecord), 29u);
    EXPECT_EQ(offsetof(TDataHeader, LastRecordID), 33u);
    EXPECT_EQ(offsetof(TDataHeader, LastAutoIncID), 37u);
    EXPECT_EQ(offsetof(TDataHeader, RecordCount), 41u);
    EXPECT_EQ(offsetof(TDataHeader, RecordLength), 45u);
    EXPECT_EQ(offsetof(TDataHeader, FieldCount), 47u);
    EXPECT_EQ(offsetof(TDataHeader, BlobFieldCount), 49u);
    EXPECT_EQ(offsetof(TDataHeader, BlobBlockSize), 51u);
    EXPECT_EQ(offsetof(TDataHeader, LastBlobSignature), 55u);
    EXPECT_EQ(offsetof(TDataHeader, IndexPageSize), 59u);
    EXPECT_EQ(offsetof(TDataHeader, LastUpdated), 63u);
    EXPECT_EQ(offsetof(TDataHeader, Description), 71u);
    EXPECT_EQ(offsetof(TDataHeader, Encrypted), 172u);
    EXPECT_EQ(offsetof(TDataHeader, Digest), 173u);
    EXPECT_EQ(offsetof(TDataHeader, LocaleID), 189u);
    EXPECT_EQ(offsetof(TDataHeader, UserMajorVersion), 193u);
    EXPECT_EQ(offsetof(TDataHeader, UserMinorVersion), 195u);
    EXPECT_EQ(offsetof(TDataHeader, IsDirty), 197u);
    EXPECT_EQ(offsetof(TDataHeader, EmptySpace2), 198u);
}

class DataFile : public DataFileFixture, public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { SetUpFixture(GetParam()); }
    void TearDown() override { TearDownFixture(); }

    static std::vector<TFieldDefinition> OneInteger() {
        return WithOffsets({MakeField(1, "Amount", fdtInteger)});
    }
};

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, DataFile, ::testing::Values(true, false),
                         [](const auto& Info) { return Info.param ? "Memory" : "Disk"; });

// A one-INTEGER-field table created with a fixed clock, compared byte by
// byte at the documented offsets.
TEST_P(DataFile, GoldenBytesOfANewOneFieldTable) {
    TDataFile& File = CreateTable(OneInteger());
    EXPECT_EQ(File.RecordLength(), 32);
    EXPECT_EQ(File.HeaderSize(), 512 + 768);
    AppendRows(1);
    CloseTable();

    const std::vector<uint8_t> Bytes = RawBytes();
    ASSERT_EQ(Bytes.size(), 512u + 768u + 32u);
    // Created: write 1 (stamp 1), then the row's header write (stamp 2).
    EXPECT_EQ(LoadValue<uint32_t>(Bytes, 0), 2u);
    EXPECT_EQ(LoadValue<uint32_t>(Bytes, 4), 0u);
    EXPECT_EQ(Bytes[8], 6);
    TMD5Digest Signature = LoadValue<TMD5Digest>(Bytes, 9);
    EXPECT_TRUE(MD5DigestsEqual(Signature, FEngine->SignatureDigest()));
    EXPECT_EQ(LoadValue<int32_t>(Bytes, 25), 0);   // no free rows
    EXPECT_EQ(LoadValue<int32_t>(Bytes, 29), 2);   // next appended row
    EXPECT_EQ(LoadValue<int32_t>(Bytes, 33), 1);   // last RecordID
    EXPECT_EQ(LoadValue<int32_t>(Bytes, 41), 1);   // rows
    EXPECT_EQ(LoadValue<uint16_t>(Bytes, 45), 32);
    EXPECT_EQ(LoadValue<uint16_t>(Bytes, 47), 1);
    EXPECT_EQ(LoadValue<uint16_t>(Bytes, 49), 0);
    EXPECT_EQ(LoadValue<int32_t>(Bytes, 51), 512);
    EXPECT_EQ(LoadValue<int32_t>(Bytes, 59), 4096);
    // 2021-04-19 00:00 is day 44305: stored as 44305 - 693594.
    EXPECT_EQ(LoadValue<double>(Bytes, 63), -649289.0);
    EXPECT_EQ(Bytes[71], 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&Bytes[72]), 9), "Customers");
    EXPECT_EQ(Bytes[172], 0);
    EXPECT_EQ(LoadValue<uint16_t>(Bytes, 193), 1);
    // The dirty byte is written as it stood: the header was dirty.
    EXPECT_EQ(Bytes[197], 1);
    for (size_t i = 198; i < 512; ++i) ASSERT_EQ(Bytes[i], 0) << i;

    // The definition: stored members only.
    EXPECT_EQ(LoadValue<uint16_t>(Bytes, 512 + 0), 1);
    EXPECT_EQ(Bytes[512 + 2], 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&Bytes[512 + 3]), 6), "Amount");
    EXPECT_EQ(Bytes[512 + 164], fdtInteger);
    EXPECT_EQ(LoadValue<uint16_t>(Bytes, 512 + 169), 4);
    EXPECT_EQ(LoadValue<uint16_t>(Bytes, 512 + 172), 25);

    // The row: number 1, RecordID 1.
    EXPECT_EQ(Bytes[1280], 0);
    EXPECT_EQ(LoadValue<int32_t>(Bytes, 1281), 1);
    EXPECT_EQ(LoadValue<int32_t>(Bytes, 1285), 1);

    TDataFile& Reopened = OpenTable();
    EXPECT_EQ(Reopened.LastUpdated(), 44305.0);
    EXPECT_EQ(Reopened.Description(), "Customers");
    EXPECT_EQ(Reopened.IOBlocksUsed(), 1);
    EXPECT_FALSE(Reopened.HeaderIsDirty());
}

TEST_P(DataFile, HeaderWritesBumpTheStampOnlyWhenDirtyOrForced) {
    TDataFile& File = CreateTable(OneInteger());
    EXPECT_EQ(File.UpdateStamp(), 1u);
    EXPECT_FALSE(File.WriteHeader(false));
    EXPECT_EQ(File.UpdateStamp(), 1u);
    EXPECT_TRUE(File.WriteHeader(true));
    EXPECT_EQ(File.UpdateStamp(), 2u);
    // A forced write of a clean header stores the dirty byte as 0.
    CloseTable();
    EXPECT_EQ(RawBytes()[197], 0);

    TDataFile& Again = OpenTable();
    Again.UpdateHeaderStamp();
    EXPECT_EQ(Again.UpdateStamp(), 3u);
    EXPECT_TRUE(Again.HeaderIsDirty());
    EXPECT_TRUE(FTable.WrittenTo);
    EXPECT_TRUE(Again.WriteHeader(false));
    EXPECT_EQ(Again.UpdateStamp(), 4u);
}

TEST_P(DataFile, StampWrapsAsAPlainIncrement) {
    CreateTable(OneInteger());
    CloseTable();
    Patch([](TDataHeader& H, auto&) { H.UpdateStamp = 0xFFFFFFFFu; });
    TDataFile& Again = OpenTable();
    EXPECT_TRUE(Again.WriteHeader(true));
    EXPECT_EQ(Again.UpdateStamp(), 0u);
}

TEST_P(DataFile, ClearHeaderCutsTheRowsAndResetsTheCounters) {
    TDataFile& File = CreateTable(OneInteger());
    AppendRows(3);
    File.SetLastAutoIncID(9);
    File.ClearHeader();
    EXPECT_EQ(File.GetSize(), 512 + 768);
    EXPECT_EQ(File.UpdateStamp(), 0u);
    EXPECT_EQ(File.RecordCount(), 0);
    EXPECT_EQ(File.LastRecordID(), 0);
    EXPECT_EQ(File.LastAutoIncID(), 0);
    EXPECT_EQ(File.NextEndingRecord(), 1);
    EXPECT_EQ(File.NextFreeRecord(), 0);
    EXPECT_TRUE(File.HeaderIsDirty());
    File.FreeBuffers();
    EXPECT_TRUE(File.WriteHeader(false));
    EXPECT_EQ(File.UpdateStamp(), 1u);
}

TEST_P(DataFile, CheckForChangesSeesAnotherWriter) {
    CreateTable(OneInteger());
    CloseTable();
    TDataFile Other(&FTable);
    Other.SetInMemory(FInMemory);
    Other.SetFileName(Name());
    Other.OpenFile();
    TDataFile& File = OpenTable();
    EXPECT_FALSE(File.CheckForChanges());
    Other.WriteHeader(true);
    EXPECT_TRUE(File.CheckForChanges());
    EXPECT_EQ(File.UpdateStamp(), Other.UpdateStamp());
    EXPECT_FALSE(File.CheckForChanges());
    Other.CloseFile();
}

// The open checks, in their order.
TEST_P(DataFile, OpenErrors) {
    CreateTable(OneInteger());
    CloseTable();
    const std::vector<uint8_t> Good = RawBytes();

    TMD5Digest Other;
    MD5DigestOfString("some other signature", Other);
    struct TCase {
        const char* What;
        std::function<void(TDataHeader&)> Change;
        uint16_t Expected;
    } Cases[] = {
        {"version 0", [](TDataHeader& H) { H.VersionNum = 0; }, VESKAR_OLDVERSION},
        {"version 5", [](TDataHeader& H) { H.VersionNum = 5; }, VESKAR_OLDVERSION},
        {"version 7", [](TDataHeader& H) { H.VersionNum = 7; }, VESKAR_BADSIGNATURE},
        {"version 255", [](TDataHeader& H) { H.VersionNum = 255; }, VESKAR_BADSIGNATURE},
        // The version is checked before the signature.
        {"version 5, bad signature",
         [&](TDataHeader& H) {
             H.VersionNum = 5;
             H.FileSignature = Other;
         },
         VESKAR_OLDVERSION},
        {"wrong signature", [&](TDataHeader& H) { H.FileSignature = Other; }, VESKAR_BADSIGNATURE},
        {"1025 fields", [](TDataHeader& H) { H.FieldCount = 1025; }, VESKAR_HEADERCORRUPT},
        // The signature is checked before the field count.
        {"bad signature, 1025 fields",
         [&](TDataHeader& H) {
             H.FieldCount = 1025;
             H.FileSignature = Other;
         },
         VESKAR_BADSIGNATURE},
        // Definitions missing from the file.
        {"two fields stored as one", [](TDataHeader& H) { H.FieldCount = 2; }, VESKAR_READERR},
        {"encrypted without a password", [](TDataHeader& H) { H.Encrypted = 1; },
         VESKAR_NOTSUFFTABLERIGHTS},
        {"no error", [](TDataHeader&) {}, 0},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        WriteRaw(Good);
        Patch([&](TDataHeader& H, auto&) { Case.Change(H); });
        TDataFile& File = NewFile();
        const TRaisedError Raised = RaisedBy([&] { File.OpenFile(); });
        EXPECT_EQ(Raised.Code, Case.Expected);
        if (Case.Expected != 0) {
            EXPECT_EQ(Raised.TableName, "customer");
            EXPECT_EQ(FEngine->LastErrorDatabaseName(), "Sales");
            // A failed open leaves the file closed.
            EXPECT_FALSE(File.IsOpen());
        }
        CloseTable();
    }
}

// Errors of the file layer itself (a missing file, a failed write) name the
// database as well as the table.
TEST_P(DataFile, FileErrorsNameTheTableAndTheDatabase) {
    auto ExpectNames = [&](uint16_t Expected, const std::function<void()>& Action) {
        ErrorOf([&] { FEngine->RaiseError(VESKAR_READERR, {.DatabaseName = "other"}); });
        const TRaisedError Raised = RaisedBy(Action);
        EXPECT_EQ(Raised.Code, Expected);
        EXPECT_EQ(Raised.TableName, "customer");
        EXPECT_EQ(FEngine->LastErrorDatabaseName(), "Sales");
    };
    ExpectNames(VESKAR_OSENOENT, [&] { OpenTable(); });
    CloseTable();
    if (FInMemory) return;  // memory files take every write

    // A disk table opened read-only refuses the header write and the rows.
    CreateTable(OneInteger());
    CloseTable();
    TDataFile& File = NewFile();
    File.SetReadOnly(true);
    File.OpenFile();
    ASSERT_TRUE(File.ReadOnly());
    ExpectNames(VESKAR_WRITEERR, [&] { File.WriteHeader(true); });
    TBuffer* Row = nullptr;
    ASSERT_TRUE(File.GetBuffer(nullptr, 0, 1, false, ReadDirectionNone, Row));
    static_cast<TRecord*>(Row)->SetID(7);
    File.PutBuffer(Row);
    ExpectNames(VESKAR_WRITEERR, [&] { File.FlushBuffers(); });
}

TEST_P(DataFile, DefaultSignatureOpensUnderAnotherEngineSignature) {
    CreateTable(OneInteger());  // written with the default signature
    CloseTable();
    FEngine->SetSignature("Fernhollow Signature");
    EXPECT_EQ(ErrorOf([&] { OpenTable(); }), 0);
    CloseTable();

    // A table of the configured signature opens; one of a third does not.
    Patch([&](TDataHeader& H, auto&) { H.FileSignature = FEngine->SignatureDigest(); });
    EXPECT_EQ(ErrorOf([&] { OpenTable(); }), 0);
    CloseTable();
    FEngine->SetSignature("Third Signature");
    EXPECT_EQ(ErrorOf([&] { OpenTable(); }), VESKAR_BADSIGNATURE);
}

TEST_P(DataFile, NewTableGetsTheConfiguredSignature) {
    FEngine->SetSignature("Fernhollow Signature");
    TDataFile& File = CreateTable(OneInteger());
    EXPECT_TRUE(MD5DigestsEqual(File.Header().FileSignature, FEngine->SignatureDigest()));
}

// An encrypted table keeps the header plain and enciphers the definitions
// as one buffer and each row by itself.
TEST_P(DataFile, EncryptedTableEnciphersDefinitionsAndRows) {
    const std::vector<TFieldDefinition> Fields =
        WithOffsets({MakeField(1, "Amount", fdtInteger), MakeField(2, "Name", fdtString, 30)});
    TDataFile& File = CreateTable(Fields, true);
    EXPECT_EQ(File.RecordLength(), 64);
    AppendRows(2);
    CloseTable();

    std::vector<uint8_t> Bytes = RawBytes();
    ASSERT_EQ(Bytes.size(), 512u + 2 * 768u + 2 * 64u);
    EXPECT_EQ(Bytes[8], 6);
    EXPECT_EQ(Bytes[172], 1);
    EXPECT_EQ(LoadValue<uint16_t>(Bytes, 45), 64);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&Bytes[72]), 9), "Customers");
    EXPECT_TRUE(MD5DigestsEqual(LoadValue<TMD5Digest>(Bytes, 173), StoredDigest()));

    // Definitions: one cipher run over both records.
    std::vector<uint8_t> Plain(2 * 768);
    for (size_t i = 0; i < 2; ++i) {
        const TFieldDefinition Stored = StoredFieldImage(Fields[i]);
        std::memcpy(Plain.data() + i * 768, &Stored, 768);
    }
    std::vector<uint8_t> Area(Bytes.begin() + 512, Bytes.begin() + 512 + 2 * 768);
    EXPECT_NE(Area, Plain);
    std::vector<uint8_t> Expected = Plain;
    FEngine->Encrypt(FCipherData, Expected.data(), static_cast<int32_t>(Expected.size()));
    EXPECT_EQ(Area, Expected);

    // Rows: each enciphered alone, so both start the cipher afresh.
    for (int Row = 0; Row < 2; ++Row) {
        std::vector<uint8_t> Image(64, 0);
        SetRecordOriginalNumber(Image.data(), static_cast<uint32_t>(Row + 1));
        SetRecordID(Image.data(), Row + 1);
        FEngine->Encrypt(FCipherData, Image.data(), 64);
        const size_t Start = 512 + 2 * 768 + static_cast<size_t>(Row) * 64;
        EXPECT_EQ(std::vector<uint8_t>(Bytes.begin() + Start, Bytes.begin() + Start + 64), Image);
    }

    // Reopened with the password: readable.
    TDataFile& Reopened = OpenTable();
    EXPECT_EQ(Reopened.CipherData(), FCipherData);
    ASSERT_NE(Reopened.GetFieldDefinitionByPos(2), nullptr);
    EXPECT_EQ(Reopened.GetFieldDefinitionByPos(2)->FieldName.Get(), "Name");
    TBuffer* Buffer = nullptr;
    ASSERT_TRUE(Reopened.GetBuffer(nullptr, 0, 2, false, ReadDirectionNone, Buffer));
    EXPECT_EQ(static_cast<TRecord*>(Buffer)->ID(), 2);
    Reopened.PutBuffer(Buffer);
    CloseTable();

    // Another password does not open it.
    MakePassword("wrong");
    TDataFile& Refused = NewFile();
    EXPECT_EQ(ErrorOf([&] { Refused.OpenFile(); }), VESKAR_NOTSUFFTABLERIGHTS);
    EXPECT_FALSE(Refused.IsOpen());
}

TEST_P(DataFile, EncryptedWithoutCipherDataNeverWritesPlainBytes) {
    TDataFile& File = CreateTable(OneInteger(), true);
    File.SetCipherData(nullptr);
    File.SetFieldsDirty();
    EXPECT_EQ(ErrorOf([&] { File.WriteFieldDefinitions(); }), VESKAR_NOTSUFFTABLERIGHTS);
}

TEST_P(DataFile, SetFieldDefinitionsComputesRowLengthAndLimits) {
    TDataFile& File = CreateTable(OneInteger());
    // 25 + (4 + 1) + (21 + 1) + (8 + 1) = 61 -> 64; an expression field takes no room.
    std::vector<TFieldDefinition> Fields = WithOffsets(
        {MakeField(1, "A", fdtInteger), MakeField(2, "B", fdtString, 20), MakeField(3, "C", fdtBlob)});
    TFieldDefinition Computed = MakeField(4, "D", fdtString, 500);
    Computed.ExpressionField = 1;
    Fields.push_back(Computed);
    File.SetFieldDefinitions(4, Fields.data());
    EXPECT_EQ(File.RecordLength(), 64);
    EXPECT_EQ(File.FieldCount(), 4);
    EXPECT_EQ(File.BlobFieldCount(), 1);
    EXPECT_EQ(File.HeaderSize(), 512 + 4 * 768);
    EXPECT_TRUE(File.FieldsAreDirty());

    // Errors leave everything as it was.
    std::vector<TFieldDefinition> Blobs(257, MakeField(1, "B", fdtBlob));
    EXPECT_EQ(ErrorOf([&] { File.SetFieldDefinitions(257, Blobs.data()); }), VESKAR_BLOBLIMIT);
    Blobs.resize(256);
    std::vector<TFieldDefinition> Wide(130, MakeField(1, "W", fdtString, 512));
    EXPECT_EQ(ErrorOf([&] { File.SetFieldDefinitions(130, Wide.data()); }), VESKAR_RECTOOBIG);
    std::vector<TFieldDefinition> Many(1025, MakeField(1, "S", fdtSmallInt));
    EXPECT_EQ(ErrorOf([&] { File.SetFieldDefinitions(1025, Many.data()); }), VESKAR_FLDLIMIT);
    EXPECT_EQ(File.FieldCount(), 4);
    EXPECT_EQ(File.RecordLength(), 64);
    EXPECT_EQ(File.BlobFieldCount(), 1);

    // The limits themselves are allowed: 256 BLOB fields, a 65,528-byte row.
    File.SetFieldDefinitions(256, Blobs.data());
    EXPECT_EQ(File.BlobFieldCount(), 256);
    std::vector<TFieldDefinition> Big(127, MakeField(1, "W", fdtString, 512));
    Big.push_back(MakeField(128, "Z", fdtString, 65528 - 25 - 127 * 514 - 2));
    File.SetFieldDefinitions(128, Big.data());
    EXPECT_EQ(File.RecordLength(), 65528);
}

// A table without fields still has rows; writing its (empty) definition
// area must not cut them off.
TEST_P(DataFile, TableWithoutFieldsKeepsItsRows) {
    TDataFile& File = CreateTable({});
    EXPECT_EQ(File.RecordLength(), 32);
    AppendRows(2);
    File.SetFieldsDirty();
    EXPECT_TRUE(File.WriteFieldDefinitions());
    CloseTable();
    EXPECT_EQ(RawSize(), 512 + 2 * 32);
    EXPECT_EQ(OpenTable().IOBlocksUsed(), 2);
}

TEST_P(DataFile, DefinitionsRoundTripStoredMembersOnly) {
    std::vector<TFieldDefinition> Fields =
        WithOffsets({MakeField(1, "Amount", fdtInteger), MakeField(2, "Name", fdtString, 30)});
    Fields[1].Description.Set("The name");
    Fields[1].Default.Set("none");
    Fields[1].Hidden = 1;
    Fields[1].FieldOrigin.Set("not stored");
    Fields[1].OriginFieldNum = 7;
    TDataFile& File = CreateTable(Fields);
    EXPECT_FALSE(File.FieldsAreDirty());
    EXPECT_FALSE(File.WriteFieldDefinitions());
    CloseTable();

    TDataFile& Reopened = OpenTable();
    const TFieldDefinition* F = Reopened.GetFieldDefinitionByPos(2);
    ASSERT_NE(F, nullptr);
    EXPECT_EQ(F->Description.Get(), "The name");
    EXPECT_EQ(F->Default.Get(), "none");
    EXPECT_EQ(F->Hidden, 1);
    EXPECT_EQ(F->FieldOrigin.Get(), "");
    EXPECT_EQ(F->OriginFieldNum, 0);
    EXPECT_EQ(F->Offset, 30);

    // Only the descriptive members are updated by position.
    TFieldDefinition Update = MakeField(2, "Title", fdtBlob, 99);
    Update.Required = 1;
    Update.Maximum.Set("zzz");
    EXPECT_TRUE(Reopened.UpdateFieldDefinitionByPos(2, Update));
    EXPECT_FALSE(Reopened.UpdateFieldDefinitionByPos(3, Update));
    EXPECT_FALSE(Reopened.UpdateFieldDefinitionByPos(0, Update));
    EXPECT_EQ(F->FieldName.Get(), "Title");
    EXPECT_EQ(F->DataType, fdtString);
    EXPECT_EQ(F->Length, 30);
    EXPECT_EQ(F->Offset, 30);
    EXPECT_EQ(F->Required, 1);
    EXPECT_EQ(F->Maximum.Get(), "zzz");
    EXPECT_TRUE(Reopened.WriteFieldDefinitions());
    CloseTable();
    EXPECT_EQ(OpenTable().GetFieldDefinitionByPos(2)->FieldName.Get(), "Title");
}

TEST_P(DataFile, LookupsFindPseudoFieldsFirst) {
    TDataFile& File = CreateTable(WithOffsets({MakeField(1, "recordid", fdtInteger),
                                               MakeField(2, "Name", fdtString, 10),
                                               MakeField(3, "name", fdtInteger)}));
    EXPECT_EQ(File.GetFieldDefinitionByPos(-1)->Offset, 5);
    EXPECT_EQ(File.GetFieldDefinitionByPos(-2)->Offset, 9);
    EXPECT_EQ(File.GetFieldDefinitionByPos(-2)->SubType, fstRecordHash);
    EXPECT_EQ(File.GetFieldDefinitionByPos(-1)->FieldNum, 0xFFFF);
    EXPECT_EQ(File.GetFieldDefinitionByPos(0), nullptr);
    EXPECT_EQ(File.GetFieldDefinitionByPos(4), nullptr);
    EXPECT_EQ(File.GetFieldDefinitionByName("RECORDID"), File.GetFieldDefinitionByPos(-1));
    EXPECT_EQ(File.GetFieldDefinitionByName("recordHASH"), File.GetFieldDefinitionByPos(-2));
    EXPECT_EQ(File.GetFieldDefinitionByNumber(-1), File.GetFieldDefinitionByPos(-1));
    EXPECT_EQ(File.GetFieldDefinitionByNumber(0xFFFE), File.GetFieldDefinitionByPos(-2));

    TFieldDefinition* ByName = File.GetFieldDefinitionByName("NAME");
    ASSERT_NE(ByName, nullptr);
    EXPECT_EQ(ByName->FieldNum, 2);  // the first of that name
    EXPECT_EQ(ByName->FieldPos, 2);
    EXPECT_EQ(File.GetFieldDefinitionByNumber(3)->FieldPos, 3);
    EXPECT_EQ(File.GetFieldDefinitionByNumber(4), nullptr);
    EXPECT_EQ(File.GetFieldDefinitionByName("nothing"), nullptr);
    EXPECT_EQ(File.GetFieldNumber("RecordID"), -1);
    EXPECT_EQ(File.GetFieldNumber("RecordHash"), -2);
    EXPECT_EQ(File.GetFieldNumber("NAME"), 2);
    EXPECT_EQ(File.GetFieldNumber("nothing"), 0);
}

TEST_P(DataFile, CountersWrapAndMarkTheHeader) {
    TDataFile& File = CreateTable(OneInteger());
    EXPECT_FALSE(File.HeaderIsDirty());
    File.SetRecordCount(0);
    File.SetLastRecordID(0);
    File.SetLastAutoIncID(0);
    File.SetLastBlobSignature(0);
    File.SetNextFreeRecordNumber(0);
    EXPECT_FALSE(File.HeaderIsDirty());  // nothing changed

    File.SetLastRecordID(INT32_MAX);
    EXPECT_TRUE(File.HeaderIsDirty());
    EXPECT_EQ(File.IncLastRecordID(), 1);
    File.SetLastBlobSignature(INT32_MAX - 1);
    EXPECT_EQ(File.IncLastBlobSignature(), INT32_MAX);
    EXPECT_EQ(File.IncLastBlobSignature(), 1);

    File.WriteHeader(false);
    File.IncRecordCount();
    EXPECT_TRUE(File.HeaderIsDirty());
    File.IncRecordCount();
    File.DecRecordCount();
    EXPECT_EQ(File.RecordCount(), 1);

    EXPECT_EQ(File.GetNextFreeRecordNumber(), 1);  // the append position
    File.SetNextFreeRecordNumber(7);
    EXPECT_EQ(File.GetNextFreeRecordNumber(), 7);

    // An appended row moves the end of the table: the header must be written.
    File.WriteHeader(false);
    TBuffer* Row = nullptr;
    ASSERT_TRUE(File.GetBuffer(nullptr, 0, 1, false, ReadDirectionNone, Row));
    File.PutBuffer(Row);
    EXPECT_EQ(File.NextEndingRecord(), 2);
    EXPECT_TRUE(File.HeaderIsDirty());
}

TEST_P(DataFile, RecordAccessorsAndDirtyMarks) {
    TDataFile& File = CreateTable(OneInteger());
    TRecord Row(&File);
    EXPECT_EQ(Row.Size(), 32);
    Row.SetOriginalNumber(12);
    EXPECT_FALSE(Row.IsDirty);
    EXPECT_EQ(Row.OriginalNumber(), 12);
    EXPECT_EQ(Row.NextFreeNumber(), 0);  // a live row has no next free row
    Row.SetStatus(RecordStatusDeleted);
    EXPECT_TRUE(Row.IsDirty);
    EXPECT_EQ(Row.NextFreeNumber(), 12);

    const struct {
        const char* What;
        std::function<void(TRecord&)> Change;
    } Setters[] = {
        {"status", [](TRecord& R) { R.SetStatus(1); }},
        {"next free", [](TRecord& R) { R.SetNextFreeNumber(3); }},
        {"id", [](TRecord& R) { R.SetID(5); }},
        {"hash", [](TRecord& R) { R.SetHash(TMD5Digest{1, 2, 3, 4}); }},
    };
    for (const auto& Setter : Setters) {
        SCOPED_TRACE(Setter.What);
        TRecord R(&File);
        Setter.Change(R);
        EXPECT_TRUE(R.IsDirty);
    }
    TRecord R(&File);
    R.SetID(-7);
    R.SetHash(TMD5Digest{1, 2, 3, 4});
    EXPECT_EQ(R.ID(), -7);
    EXPECT_EQ(R.Hash().C, 3u);
    EXPECT_EQ(GetRecordID(R.Buffer()), -7);
}

// Sizes from a header are not trusted: a row shorter than the record header
// and fields beyond the row are refused where they are used.
TEST_P(DataFile, DamagedSizesAreCheckedWhereUsed) {
    CreateTable(OneInteger());
    CloseTable();
    Patch([](TDataHeader&, std::vector<TFieldDefinition>& F) { F[0].Offset = 40; });
    TDataFile& File = OpenTable();  // the open stays permissive
    const TFieldDefinition& Field = *File.GetFieldDefinitionByPos(1);
    EXPECT_FALSE(File.FieldInRecord(Field));
    EXPECT_EQ(ErrorOf([&] { File.CheckFieldInRecord(Field); }), VESKAR_HEADERCORRUPT);
    EXPECT_EQ(FEngine->LastErrorFieldName(), "Amount");
    EXPECT_TRUE(File.FieldInRecord(*File.GetFieldDefinitionByPos(-2)));
    TFieldDefinition Low = Field;
    Low.Offset = 3;
    Low.DataSize = 1;
    EXPECT_FALSE(File.FieldInRecord(Low));
    Low.Offset = 27;
    EXPECT_TRUE(File.FieldInRecord(Low));
    CloseTable();

    // A row of 8 bytes cannot hold the record header.
    TDataFile Remote(&FTable);
    TDataHeader Header{};
    Header.VersionNum = 6;
    Header.RecordLength = 8;
    std::string Reply(4, '\0');
    const uint32_t Length = 512;
    std::memcpy(Reply.data(), &Length, 4);
    Reply.append(reinterpret_cast<const char*>(&Header), 512);
    TReplyBuffer Buffer(Reply);
    Remote.UnpackStaticTableInfo(Buffer, 41500, nullptr);
    TRecord Row(&Remote);
    EXPECT_EQ(Row.Size(), 8);
    EXPECT_EQ(Row.Status(), 0);
    EXPECT_EQ(ErrorOf([&] { Row.ID(); }), VESKAR_HEADERCORRUPT);
    EXPECT_EQ(ErrorOf([&] { Row.SetHash(TMD5Digest{}); }), VESKAR_HEADERCORRUPT);
    EXPECT_EQ(Row.OriginalNumber(), 0);
}

TEST_P(DataFile, LockBytesFollowTheEngineLayout) {
    TDataFile& File = CreateTable(OneInteger());
    TBaseFile* Shared = File.BaseFile();
    const int64_t Top = FEngine->RecordLockByte();
    const int64_t Range = FEngine->RecordLockRange();
    const int64_t Semaphores = FEngine->SemaphoreLockByte();
    ASSERT_EQ(Semaphores, Top - Range);

    EXPECT_TRUE(File.LockRecord(5));
    EXPECT_FALSE(Shared->Lock(Top - 5, 1));
    EXPECT_TRUE(Shared->Lock(Top - 4, 1));
    EXPECT_TRUE(Shared->Unlock(Top - 4, 1));
    EXPECT_FALSE(File.LockRecord(5));
    EXPECT_FALSE(File.LockTable());  // a record is locked
    EXPECT_TRUE(File.UnlockRecord(5));
    EXPECT_FALSE(File.UnlockRecord(5));

    EXPECT_TRUE(File.LockTable());
    EXPECT_FALSE(File.LockRecord(1));
    EXPECT_FALSE(File.LockRecord(static_cast<int32_t>(Range)));
    EXPECT_FALSE(Shared->Lock(Top - Range, 1));
    // Semaphores lie below the record range.
    EXPECT_TRUE(File.LockSemaphore(1));
    EXPECT_FALSE(Shared->Lock(Semaphores - 1, 1));
    EXPECT_TRUE(File.LockSemaphore(1024));
    EXPECT_TRUE(File.UnlockSemaphore(1));
    EXPECT_TRUE(File.UnlockSemaphore(1024));
    EXPECT_TRUE(File.UnlockTable());
    EXPECT_TRUE(File.LockRecord(static_cast<int32_t>(Range)));
    EXPECT_TRUE(File.UnlockRecord(static_cast<int32_t>(Range)));

    // Numbers outside their region are refused rather than placed elsewhere.
    EXPECT_FALSE(File.LockRecord(0));
    EXPECT_FALSE(File.LockRecord(-1));
    EXPECT_FALSE(File.LockSemaphore(0));
    EXPECT_FALSE(File.LockSemaphore(1025));
    EXPECT_TRUE(File.LockTable());
    EXPECT_TRUE(File.UnlockTable());
}

TEST_P(DataFile, ReadAheadAndCacheParameters) {
    TDataFile& File = CreateTable(OneInteger());
    EXPECT_EQ(File.MRUBuffers(), 4);
    EXPECT_EQ(File.BufferExpand(), 64);
    EXPECT_EQ(File.IOBlockSize(), 32);
    EXPECT_EQ(File.BufferSize(), 32);
    EXPECT_EQ(File.ReadAheadBuffers(), std::max(File.BufferCapacity() / 4, 1));
    AppendRows(3);
    EXPECT_EQ(File.IOBlocksUsed(), 3);
    EXPECT_EQ(File.FileSize(), 512 + 768 + 3 * 32);
    TBuffer* Buffer = nullptr;
    EXPECT_EQ(ErrorOf([&] { File.GetBuffer(nullptr, 0, 0, false, 0, Buffer); }),
              VESKAR_FILECORRUPT);
}

TEST(DataFileLimits, FullTableRaises9479) {
    TEngineHolder Engine;
    Engine->Initialize("db.lck");
    testkit::TTestTableOwner Table;
    TDataFile File(&Table);
    File.SetInMemory(true);
    File.SetFileName("Memory/full.dat");
    File.CreateFile();
    TFieldDefinition F = MakeField(1, "A", fdtInteger);
    F.Offset = 25;
    File.SetFieldDefinitions(1, &F);
    File.WriteHeader(true);
    File.WriteFieldDefinitions();
    File.InitializeBuffers();
    // A header claiming the engine's maximum of rows.
    TDataHeader Header;
    File.GetHeader(Header);
    std::string Reply;
    const uint32_t Size = 512;
    Header.NextEndingRecord = Engine->MaximumNumRecords() + 1;
    Reply.append(reinterpret_cast<const char*>(&Size), 4);
    Reply.append(reinterpret_cast<const char*>(&Header), 512);
    const uint32_t DefSize = 768;
    Reply.append(reinterpret_cast<const char*>(&DefSize), 4);
    Reply.append(reinterpret_cast<const char*>(&F), 768);
    TReplyBuffer Buffer(Reply);
    File.UnpackStaticTableInfo(Buffer, 0, nullptr);
    EXPECT_EQ(File.IOBlocksUsed(), Engine->MaximumNumRecords());
    EXPECT_EQ(ErrorOf([&] { File.CheckFileLimits(); }), VESKAR_TABLEFULL);
    File.CloseFile();
}

// --- Remote description -------------------------------------------------------------

std::string Item(const void* Data, uint32_t Size) {
    std::string Bytes(reinterpret_cast<const char*>(&Size), 4);
    Bytes.append(static_cast<const char*>(Data), Size);
    return Bytes;
}

class DataFileRemote : public ::testing::Test {
protected:
    void SetUp() override { FEngine->Initialize("db.lck"); }
    TEngineHolder FEngine;
};

TEST_F(DataFileRemote, StaticInfoTakesHeaderPasswordAndWholeDefinitions) {
    TDataHeader Header{};
    Header.VersionNum = 6;
    Header.FieldCount = 2;
    Header.RecordLength = 64;
    Header.NextEndingRecord = 11;
    TFieldDefinition A = MakeField(1, "A", fdtInteger);
    A.Offset = 25;
    TFieldDefinition B = MakeField(2, "B", fdtString, 20);
    B.Offset = 30;
    B.ExpressionField = 1;
    B.ExpressionTokens = 0x12345678;  // a sender's pointer: never taken
    B.FieldOrigin.Set("orders.B");
    B.OriginFieldNum = 4;
    B.FieldPos = 2;
    B.FieldDatabaseOrigin.Set("Sales");

    for (const int32_t Version : {41500, 41600}) {
        SCOPED_TRACE(Version);
        std::string Reply = Item(&Header, 512);
        if (Version >= 41600) Reply += Item("pw", 2);
        Reply += Item(&A, 768) + Item(&B, 768);
        TReplyBuffer Buffer(Reply);
        TDataFile File;
        std::string Password = "unset";
        File.UnpackStaticTableInfo(Buffer, Version,
                                   [&](const std::string& Text) { Password = Text; });
        EXPECT_EQ(Password, Version >= 41600 ? "pw" : "unset");
        EXPECT_EQ(Buffer.Remaining(), 0u);
        EXPECT_EQ(File.FieldCount(), 2);
        EXPECT_EQ(File.IOBlocksUsed(), 10);
        const TFieldDefinition* Got = File.GetFieldDefinitionByPos(2);
        ASSERT_NE(Got, nullptr);
        EXPECT_EQ(Got->ExpressionField, 1);
        EXPECT_EQ(Got->ExpressionTokens, 0u);
        EXPECT_EQ(Got->FieldOrigin.Get(), "orders.B");
        EXPECT_EQ(Got->OriginFieldNum, 4);
        EXPECT_EQ(Got->FieldDatabaseOrigin.Get(), "Sales");
    }
}

TEST_F(DataFileRemote, ItemsOfTheWrongSizeOrShortRepliesAreRefused) {
    TDataHeader Header{};
    Header.FieldCount = 1;
    TFieldDefinition A = MakeField(1, "A", fdtInteger);
    const std::string Good = Item(&Header, 512) + Item(&A, 768);
    struct TCase {
        const char* What;
        std::string Reply;
        uint16_t Expected;
    } Cases[] = {
        {"good", Good, 0},
        {"short header item", Item(&Header, 511) + Item(&A, 768), VESKAR_UNCOMPRESS},
        {"bytes left for the next reader", Item(&Header, 512) + Item(&A, 768) + "x", 0},
        {"definition of 769 bytes", Item(&Header, 512) + Item(std::string(769, 'a').data(), 769),
         VESKAR_UNCOMPRESS},
        {"reply cut in the item", Good.substr(0, Good.size() - 1), VESKAR_UNCOMPRESS},
        {"reply cut in the length", Good.substr(0, 518), VESKAR_UNCOMPRESS},
        {"length beyond the reply", std::string("\xff\xff\xff\xff", 4) + Good, VESKAR_UNCOMPRESS},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        TReplyBuffer Buffer(Case.Reply);
        TDataFile File;
        EXPECT_EQ(ErrorOf([&] { File.UnpackStaticTableInfo(Buffer, 41500, nullptr); }),
                  Case.Expected);
        // A refused reply leaves the file's description as it was.
        if (Case.Expected != 0) {
            EXPECT_EQ(File.FieldCount(), 0);
        }
    }

    Header.FieldCount = 1025;
    TReplyBuffer TooMany(Item(&Header, 512));
    TDataFile File;
    EXPECT_EQ(ErrorOf([&] { File.UnpackStaticTableInfo(TooMany, 41500, nullptr); }),
              VESKAR_HEADERCORRUPT);
}

TEST_F(DataFileRemote, VariableInfoSetsTheChangingValues) {
    const int32_t Rows = 41;
    const int32_t AutoInc = 17;
    const double Updated = 44305.5;
    const int32_t Count = 40;
    const std::string Reply = Item(&Rows, 4) + Item(&AutoInc, 4) + Item(&Updated, 8) + Item(&Count, 4);
    TDataFile File;
    TReplyBuffer Buffer(Reply);
    File.UnpackVariableTableInfo(Buffer);
    EXPECT_EQ(File.NextEndingRecord(), 42);
    EXPECT_EQ(File.LastAutoIncID(), 17);
    EXPECT_EQ(File.LastUpdated(), 44305.5);
    EXPECT_EQ(File.Header().LastUpdated.Get(), 44305.5 - 693594);
    EXPECT_EQ(File.RecordCount(), 40);

    TReplyBuffer Kept(Reply);
    TDataFile Local;
    Local.LocalUnpackVariableTableInfo(Kept);
    EXPECT_EQ(Local.RecordCount(), 40);

    // The date-time item must be 8 bytes.
    TReplyBuffer Wrong(Item(&Rows, 4) + Item(&AutoInc, 4) + Item(&Count, 4) + Item(&Count, 4));
    EXPECT_EQ(ErrorOf([&] { File.UnpackVariableTableInfo(Wrong); }), VESKAR_UNCOMPRESS);
}

}  // namespace
}  // namespace veskar
