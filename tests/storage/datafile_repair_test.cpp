// Header check, verify and repair of the data file on crafted corruptions:
// the raised error, the exact log lines in both modes, the repaired state and
// a clean verify afterwards.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/datafile.h"
#include "tests/storage/datafile_testing.h"

namespace veskar {
namespace {

using namespace testing_datafile;
using TLines = std::vector<std::string>;
using TChange = std::function<void(TDataHeader&, std::vector<TFieldDefinition>&)>;

// ID INTEGER at 25, Notes BLOB at 30, Qty SMALLINT at 39, Name VARCHAR(20) at
// 42: rows of 64 bytes.
std::vector<TFieldDefinition> BaseFields() {
    return WithOffsets({MakeField(1, "ID", fdtInteger), MakeField(2, "Notes", fdtBlob),
                        MakeField(3, "Qty", fdtSmallInt), MakeField(4, "Name", fdtString, 20)});
}

constexpr int64_t BaseHeaderSize = 512 + 4 * 768;

struct TRepairCase {
    const char* What = "";
    TChange Change{};
    int64_t ExtraBytes = 0;
    uint16_t CheckError = VESKAR_HEADERCORRUPT;
    TLines Verify{};
    TLines Repair{};
    // Verify findings left after the repair (the ones that cannot be fixed).
    TLines After{};
    std::function<void(TDataFile&)> Repaired{};
};

class DataFileRepair : public DataFileFixture, public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { SetUpFixture(GetParam()); }
    void TearDown() override { TearDownFixture(); }

    void MakeBase(const TChange& Change, int64_t ExtraBytes) {
        CreateTable(BaseFields());
        CloseTable();
        Patch(Change, ExtraBytes);
    }

    // RepairHeader in one mode on the file as it is: its result and lines.
    bool Run(bool VerifyOnly, TLines& Lines) {
        TDataFile& File = OpenTable();
        Lines.clear();
        return File.RepairHeader([&](const std::string& Line) { Lines.push_back(Line); },
                                 VerifyOnly);
    }

    void RunCase(const TRepairCase& Case) {
        SCOPED_TRACE(Case.What);
        MakeBase(Case.Change, Case.ExtraBytes);
        const std::vector<uint8_t> Before = RawBytes();

        // CheckHeader raises at the first finding.
        EXPECT_EQ(ErrorOf([&] { OpenTable().CheckHeader(); }), Case.CheckError);
        CloseTable();

        // Verify reports and changes nothing on disk.
        TLines Lines;
        EXPECT_EQ(Run(true, Lines), Case.Verify.empty());
        EXPECT_EQ(Lines, Case.Verify);
        EXPECT_FALSE(FFile->HeaderIsDirty());
        CloseTable();
        EXPECT_EQ(RawBytes(), Before);

        // Repair reports, fixes, and leaves the writing to the caller.
        EXPECT_EQ(Run(false, Lines), Case.Repair.empty());
        EXPECT_EQ(Lines, Case.Repair);
        EXPECT_TRUE(FFile->HeaderIsDirty());
        EXPECT_TRUE(FFile->FieldsAreDirty());
        EXPECT_EQ(FFile->VersionNum(), 6);
        EXPECT_EQ(FFile->NextFreeRecord(), 0);
        if (Case.Repaired) Case.Repaired(*FFile);
        FFile->WriteHeader(false);
        FFile->WriteFieldDefinitions();
        CloseTable();

        EXPECT_EQ(Run(true, Lines), Case.After.empty());
        EXPECT_EQ(Lines, Case.After);
        CloseTable();
    }
};

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, DataFileRepair, ::testing::Values(true, false),
                         [](const auto& Info) { return Info.param ? "Memory" : "Disk"; });

TEST_P(DataFileRepair, ValidHeaderHasNoFindings) {
    RunCase({.What = "valid", .Change = [](auto&, auto&) {}, .CheckError = 0});
}

TEST_P(DataFileRepair, FieldNames) {
    const std::string Long60(60, 'L');
    const std::string A60(60, 'A');
    const TRepairCase Cases[] = {
        {.What = "blank",
         .Change = [](auto&, auto& F) { F[1].FieldName.Set(""); },
         .Verify = {"Invalid field name (blank) for field # 2 in table header"},
         .Repair = {"Invalid field name (blank) for field # 2 in table header, error fixed"},
         .Repaired = [](TDataFile& File) {
             EXPECT_EQ(File.GetFieldDefinitionByPos(2)->FieldName.Get(), "Repaired_Fld2");
         }},
        {.What = "only blanks",
         .Change = [](auto&, auto& F) { F[3].FieldName.Set("   "); },
         .Verify = {"Invalid field name (blank) for field # 4 in table header"},
         .Repair = {"Invalid field name (blank) for field # 4 in table header, error fixed"}},
        {.What = "first character",
         .Change = [](auto&, auto& F) { F[2].FieldName.Set("2nd"); },
         .Verify = {"Invalid field name (first character) for field 2nd in table header"},
         .Repair = {"Invalid field name (first character) for field 2nd in table header, error fixed"},
         .Repaired = [](TDataFile& File) {
             EXPECT_EQ(File.GetFieldDefinitionByPos(3)->FieldName.Get(), "_2nd");
         }},
        // The first character is judged upper-cased: y-diaeresis becomes a
        // letter of the upper range.
        {.What = "first character upper-cased",
         .Change = [](auto&, auto& F) { F[2].FieldName.Set("\xFFtem"); },
         .CheckError = 0},
        {.What = "too long",
         .Change = [&](auto&, auto& F) {
             F[3].FieldName.Set(Long60);
             F[3].FieldName.Length = 61;
         },
         .Verify = {"Invalid field name (too long) for field " + Long60 + " in table header"},
         .Repair = {"Invalid field name (too long) for field " + Long60 + " in table header, error fixed"},
         .Repaired = [&](TDataFile& File) {
             EXPECT_EQ(File.GetFieldDefinitionByPos(4)->FieldName.Length, 60);
         }},
        // Trimmed and without regard to case; the first of the two is renamed,
        // after which the second is unique.
        {.What = "duplicate",
         .Change = [](auto&, auto& F) { F[1].FieldName.Set("qty "); },
         .Verify = {"Invalid field name (duplicate) for field qty  in table header",
                    "Invalid field name (duplicate) for field Qty in table header"},
         .Repair = {"Invalid field name (duplicate) for field qty  in table header, error fixed"},
         .Repaired = [](TDataFile& File) {
             EXPECT_EQ(File.GetFieldDefinitionByPos(2)->FieldName.Get(), "_2qty");
         }},
        // The repaired name stays valid, unique and within 60 characters.
        {.What = "duplicate long names",
         .Change = [&](auto&, auto& F) {
             F[0].FieldName.Set(A60);
             F[1].FieldName.Set(A60);
             F[2].FieldName.Set("_1" + A60.substr(0, 58));
         },
         .Verify = {"Invalid field name (duplicate) for field " + A60 + " in table header",
                    "Invalid field name (duplicate) for field " + A60 + " in table header"},
         .Repair = {"Invalid field name (duplicate) for field " + A60 + " in table header, error fixed"},
         .Repaired = [&](TDataFile& File) {
             const std::string Name = File.GetFieldDefinitionByPos(1)->FieldName.Get();
             EXPECT_EQ(Name, "_1_1" + A60.substr(0, 56));
             EXPECT_TRUE(IsValidFieldName(Name));
         }},
    };
    for (const TRepairCase& Case : Cases) RunCase(Case);
}

TEST_P(DataFileRepair, FieldTypesLengthsAndTexts) {
    const TRepairCase Cases[] = {
        // A field without type cannot be repaired; the next field's offset
        // follows from the recomputed size.
        {.What = "data type 0",
         .Change = [](auto&, auto& F) { F[2].DataType = fdtUnknown; },
         .Verify = {"Invalid field data type (Unknown) for field Qty in table header",
                    "Invalid field offset for field Name in table header"},
         .Repair = {"Invalid field data type (Unknown) for field Qty in table header, error cannot be fixed",
                    "Invalid field offset for field Name in table header, error fixed"},
         .After = {"Invalid field data type (Unknown) for field Qty in table header"}},
        {.What = "string too long",
         .Change = [](auto&, auto& F) { F[3].Length = 600; },
         .Verify = {"Invalid field length for field Name in table header (600)",
                    "Invalid physical record length in table header"},
         .Repair = {"Invalid field length for field Name in table header (600), error fixed",
                    "Invalid physical record length in table header, error fixed"},
         .Repaired = [](TDataFile& File) {
             EXPECT_EQ(File.GetFieldDefinitionByPos(4)->Length, 512);
             EXPECT_EQ(File.GetFieldDefinitionByPos(4)->DataSize, 513);
             EXPECT_EQ(File.RecordLength(), 560);  // 42 + 514 rounded up
         }},
        {.What = "wide string too long",
         .Change = [](auto&, auto& F) {
             F[3].SubType = fstWideChar;
             F[3].Length = 257;
         },
         .Verify = {"Invalid field length for field Name in table header (257)",
                    "Invalid physical record length in table header"},
         .Repair = {"Invalid field length for field Name in table header (257), error fixed",
                    "Invalid physical record length in table header, error fixed"},
         .Repaired = [](TDataFile& File) {
             EXPECT_EQ(File.GetFieldDefinitionByPos(4)->Length, 256);
         }},
        // Length 0 fails the check as it fails the repair.
        {.What = "string of length 0",
         .Change = [](auto&, auto& F) { F[3].Length = 0; },
         .Verify = {"Invalid field length for field Name in table header (0)",
                    "Invalid physical record length in table header"},
         .Repair = {"Invalid field length for field Name in table header (0), error cannot be fixed",
                    "Invalid physical record length in table header, error fixed"},
         .After = {"Invalid field length for field Name in table header (0)"}},
        {.What = "bytes of length 0",
         .Change = [](auto&, auto& F) {
             F[3].DataType = fdtBytes;
             F[3].Length = 0;
         },
         .Verify = {"Invalid field length for field Name in table header (0)",
                    "Invalid physical record length in table header"},
         .Repair = {"Invalid field length for field Name in table header (0), error cannot be fixed",
                    "Invalid physical record length in table header, error fixed"},
         .After = {"Invalid field length for field Name in table header (0)"}},
        {.What = "length on an integer",
         .Change = [](auto&, auto& F) { F[0].Length = 4; },
         .Verify = {"Invalid field length for field ID in table header"},
         .Repair = {"Invalid field length for field ID in table header, error fixed"},
         .Repaired = [](TDataFile& File) { EXPECT_EQ(File.GetFieldDefinitionByPos(1)->Length, 0); }},
        {.What = "default, minimum and maximum",
         .Change = [](auto&, auto& F) {
             F[0].Default.Set("abc");
             F[0].Minimum.Set("1.5");
             F[0].Maximum.Set("10");
             F[1].Default.Set("text");
         },
         .Verify = {"Invalid default value for field ID in table header",
                    "Invalid minimum value for field ID in table header",
                    "Invalid default value for field Notes in table header"},
         .Repair = {"Invalid default value for field ID in table header, error fixed",
                    "Invalid minimum value for field ID in table header, error fixed",
                    "Invalid default value for field Notes in table header, error fixed"},
         .Repaired = [](TDataFile& File) {
             EXPECT_EQ(File.GetFieldDefinitionByPos(1)->Default.Get(), "");
             EXPECT_EQ(File.GetFieldDefinitionByPos(1)->Maximum.Get(), "10");
         }},
        {.What = "decimals",
         .Change = [](auto&, auto& F) { F[2].Decimals = 2; },
         .Verify = {"Invalid field decimals for field Qty in table header"},
         .Repair = {"Invalid field decimals for field Qty in table header, error fixed"},
         .Repaired = [](TDataFile& File) {
             EXPECT_EQ(File.GetFieldDefinitionByPos(3)->Decimals, 0);
             EXPECT_EQ(File.GetFieldDefinitionByPos(3)->DataDecimals, 0);
         }},
        {.What = "offset",
         .Change = [](auto&, auto& F) { F[0].Offset = 26; },
         .Verify = {"Invalid field offset for field ID in table header"},
         .Repair = {"Invalid field offset for field ID in table header, error fixed"},
         .Repaired = [](TDataFile& File) { EXPECT_EQ(File.GetFieldDefinitionByPos(1)->Offset, 25); }},
        {.What = "field number",
         .Change = [](auto&, auto& F) { F[2].FieldNum = 9; },
         .Verify = {"Invalid field number for field Qty in table header"},
         .Repair = {"Invalid field number for field Qty in table header, error fixed"},
         .Repaired = [](TDataFile& File) { EXPECT_EQ(File.GetFieldDefinitionByPos(3)->FieldNum, 3); }},
        {.What = "field number of another field",
         .Change = [](auto&, auto& F) { F[2].FieldNum = 1; },
         .Verify = {"Invalid field number for field Qty in table header"},
         .Repair = {"Invalid field number for field Qty in table header, error fixed"}},
    };
    for (const TRepairCase& Case : Cases) RunCase(Case);
}

TEST_P(DataFileRepair, HeaderCountersAndRows) {
    const TRepairCase Cases[] = {
        {.What = "record length",
         .Change = [](auto& H, auto&) { H.RecordLength = 72; },
         .Verify = {"Invalid physical record length in table header"},
         .Repair = {"Invalid physical record length in table header, error fixed"},
         .Repaired = [](TDataFile& File) { EXPECT_EQ(File.RecordLength(), 64); }},
        // Without a row length the rows cannot be counted: only the length
        // is reported, and the repair counts them by the repaired length.
        {.What = "record length 0",
         .Change = [](auto& H, auto&) {
             H.RecordLength = 0;
             H.NextEndingRecord = 3;
         },
         .ExtraBytes = 2 * 64,
         .Verify = {"Invalid physical record length in table header"},
         .Repair = {"Invalid physical record length in table header, error fixed"},
         .Repaired = [](TDataFile& File) {
             EXPECT_EQ(File.RecordLength(), 64);
             EXPECT_EQ(File.IOBlocksUsed(), 2);
         }},
        // Three rows and 5 bytes of a fourth.
        {.What = "partial row",
         .Change = [](auto& H, auto&) { H.NextEndingRecord = 4; },
         .ExtraBytes = 3 * 64 + 5,
         .Verify = {"Physical records not aligned on even record size boundaries"},
         .Repair = {"Physical records not aligned on even record size boundaries, error fixed"},
         .Repaired = [](TDataFile& File) {
             EXPECT_EQ(File.GetSize(), BaseHeaderSize + 3 * 64);
             EXPECT_EQ(File.NextEndingRecord(), 4);
         }},
        {.What = "partial row and row count",
         .Change = [](auto&, auto&) {},
         .ExtraBytes = 3 * 64 + 5,
         .Verify = {"Physical records not aligned on even record size boundaries",
                    "Physical record count not correct"},
         .Repair = {"Physical records not aligned on even record size boundaries, error fixed",
                    "Physical record count not correct, error fixed"},
         .Repaired = [](TDataFile& File) { EXPECT_EQ(File.NextEndingRecord(), 4); }},
        {.What = "row count",
         .Change = [](auto& H, auto&) { H.NextEndingRecord = 9; },
         .ExtraBytes = 2 * 64,
         .Verify = {"Physical record count not correct"},
         .Repair = {"Physical record count not correct, error fixed"},
         .Repaired = [](TDataFile& File) { EXPECT_EQ(File.IOBlocksUsed(), 2); }},
        {.What = "free pointer beyond the rows",
         .Change = [](auto& H, auto&) {
             H.NextEndingRecord = 3;
             H.NextFreeRecord = 3;
         },
         .ExtraBytes = 2 * 64,
         .Verify = {"Invalid next free record pointer"},
         .Repair = {"Invalid next free record pointer, error fixed"}},
        {.What = "negative free pointer",
         .Change = [](auto& H, auto&) { H.NextFreeRecord = -1; },
         .Verify = {"Invalid next free record pointer"},
         .Repair = {"Invalid next free record pointer, error fixed"}},
        // A valid free pointer is no finding; the repair still empties the
        // chain (the row pass rebuilds it).
        {.What = "valid free pointer",
         .Change = [](auto& H, auto&) {
             H.NextEndingRecord = 3;
             H.NextFreeRecord = 2;
         },
         .ExtraBytes = 2 * 64,
         .CheckError = 0},
        {.What = "BLOB field count",
         .Change = [](auto& H, auto&) { H.BlobFieldCount = 0; },
         .Verify = {"Invalid BLOB field count in table header"},
         .Repair = {"Invalid BLOB field count in table header, error fixed"},
         .Repaired = [](TDataFile& File) { EXPECT_EQ(File.BlobFieldCount(), 1); }},
        // The repair raises the version of a header it rewrites.
        {.What = "several at once",
         .Change = [](auto& H, auto& F) {
             F[0].FieldName.Set("");
             F[3].Length = 700;
             H.BlobFieldCount = 3;
         },
         .Verify = {"Invalid field name (blank) for field # 1 in table header",
                    "Invalid field length for field Name in table header (700)",
                    "Invalid physical record length in table header",
                    "Invalid BLOB field count in table header"},
         .Repair = {"Invalid field name (blank) for field # 1 in table header, error fixed",
                    "Invalid field length for field Name in table header (700), error fixed",
                    "Invalid physical record length in table header, error fixed",
                    "Invalid BLOB field count in table header, error fixed"}},
    };
    for (const TRepairCase& Case : Cases) RunCase(Case);
}

TEST_P(DataFileRepair, LocaleIsCheckedByTheHeaderCheckOnly) {
    MakeBase([](TDataHeader& H, auto&) { H.LocaleID = 0x7FFF; }, 0);
    EXPECT_EQ(ErrorOf([&] { OpenTable().CheckHeader(); }), VESKAR_CANNOTLOADLDDRV);
    CloseTable();
    MakeBase([](TDataHeader& H, auto&) { H.LocaleID = 1033; }, 0);
    EXPECT_EQ(ErrorOf([&] { OpenTable().CheckHeader(); }), 0);
}

TEST_P(DataFileRepair, CheckErrorsNameTheTable) {
    MakeBase([](auto&, auto& F) { F[0].Offset = 26; }, 0);
    const TRaisedError Raised = RaisedBy([&] { OpenTable().CheckHeader(); });
    EXPECT_EQ(Raised.Code, VESKAR_HEADERCORRUPT);
    EXPECT_EQ(Raised.TableName, "customer");
    EXPECT_EQ(FEngine->LastErrorDatabaseName(), "Sales");
}

// Offsets and a row length beyond 16 bits are never stored cut short.
TEST_P(DataFileRepair, LayoutsBeyondSixteenBitsCannotBeFixed) {
    std::vector<TFieldDefinition> Fields;
    for (uint16_t i = 1; i <= 129; ++i)
        Fields.push_back(MakeField(i, "F" + std::to_string(i), fdtBytes, 1));
    CreateTable(WithOffsets(Fields));
    CloseTable();
    Patch([](auto&, auto& F) {
        for (auto& Field : F) Field.Length = 512;
    });
    TLines Lines;
    EXPECT_FALSE(Run(false, Lines));
    ASSERT_EQ(Lines.size(), 129u);  // offsets of fields 2 to 129, the row length
    EXPECT_EQ(Lines[0], "Invalid field offset for field F2 in table header, error fixed");
    EXPECT_EQ(Lines[126], "Invalid field offset for field F128 in table header, error fixed");
    EXPECT_EQ(Lines[127], "Invalid field offset for field F129 in table header, error cannot be fixed");
    EXPECT_EQ(Lines[128], "Invalid physical record length in table header, error cannot be fixed");
    EXPECT_EQ(FFile->GetFieldDefinitionByPos(128)->Offset, 25 + 127 * 513);
    EXPECT_EQ(FFile->GetFieldDefinitionByPos(129)->Offset, 25 + 128 * 2);
    EXPECT_EQ(FFile->RecordLength(), 288);
}

// Findings through the cursor's log once the cursor layer has installed it.
TEST_P(DataFileRepair, CursorLogReceivesFindings) {
    MakeBase([](auto& H, auto&) { H.BlobFieldCount = 0; }, 0);
    static TLines Seen;
    static TDataCursor* SeenCursor = nullptr;
    Seen.clear();
    int Marker = 0;
    TDataCursor* Cursor = reinterpret_cast<TDataCursor*>(&Marker);
    TDataFile& File = OpenTable();
    EXPECT_FALSE(File.RepairHeader(Cursor, true));  // no log installed: counted only
    InstallCursorLogProc([](TDataCursor* C, const std::string& Line) {
        SeenCursor = C;
        Seen.push_back(Line);
    });
    EXPECT_FALSE(File.RepairHeader(Cursor, true));
    InstallCursorLogProc(nullptr);
    EXPECT_EQ(Seen, TLines{"Invalid BLOB field count in table header"});
    EXPECT_EQ(SeenCursor, Cursor);
}

}  // namespace
}  // namespace veskar
