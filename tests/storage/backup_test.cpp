// Backup files and the database's backup and restore: the stored header and
// table entries, the checks of a reader, the names a restore accepts, round
// trips of whole tables, the log and progress reports, restores that fail
// part-way, and the database-wide locks seen from another process.

#include "storage/backupformat.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/engine.h"
#include "foundation/md5.h"
#include "platform/stringlist.h"
#include "storage/datadirectory.h"
#include "storage/datasession.h"
#include "storage/dataheader.h"
#include "storage/datatable.h"
#include "storage/enginefile.h"
#include "storage/filecopy.h"
#include "storage/recordbuffer.h"
#include "tests/testing/bytes.h"
#include "tests/testing/childprocess.h"
#include "tests/testing/diskfiles.h"
#include "tests/testing/enginetesting.h"
#include "tests/testing/fielddefinitions.h"
#include "tests/testing/sessiontesting.h"
#include "tests/testing/tempdirectory.h"

namespace veskar {
namespace {

using testkit::AppendShortText;
using testkit::AppendValue;
using testkit::ErrorOf;
using testkit::InitializeWithSessions;
using testkit::LowerLockRetries;
using testkit::MakeField;
using testkit::ReadFileBytes;
using testkit::RunInChildProcess;
using testkit::StartSession;
using testkit::TTempDirectory;
using testkit::WriteFileBytes;

using TBytes = std::vector<uint8_t>;

TBytes DigestBytes(const TMD5Digest& Digest) {
    const auto* P = reinterpret_cast<const uint8_t*>(&Digest);
    return TBytes(P, P + sizeof(Digest));
}

TBytes DigestOf(const std::string& Text) {
    TMD5Digest Digest;
    MD5DigestOfString(Text, Digest);
    return DigestBytes(Digest);
}

class BackupFormat : public ::testing::Test {
protected:
    void SetUp() override { FEngine->Initialize("db.lck"); }

    std::string PathOf(const std::string& Name) const { return FDirectory.File(Name); }
    void WriteBytes(const std::string& Name, const TBytes& Data) { WriteFileBytes(PathOf(Name), Data); }
    TBytes ReadBytes(const std::string& Name) { return ReadFileBytes(PathOf(Name)); }
    std::unique_ptr<TEngineFile> OpenFile(const std::string& Name) {
        auto File = std::make_unique<TEngineFile>();
        File->SetFileName(PathOf(Name));
        File->SetExclusive(true);
        File->OpenFile();
        return File;
    }
    // The code of the engine error that Read raises, 0 when none.
    uint16_t HeaderError(const std::string& Name) {
        auto File = OpenFile(Name);
        TBackupHeader Header;
        try {
            ReadBackupHeader(*File, *FEngine, Header);
        } catch (const EVESKAREngineError& E) {
            FLastMessage = E.what();
            return E.ErrorCode();
        }
        return 0;
    }

    TEngineHolder FEngine;
    TTempDirectory FDirectory{"veskar-bfmt"};
    std::string FLastMessage;
};

TEST_F(BackupFormat, HeaderIsStoredFieldByField) {
    TBackupHeader Header;
    Header.SignatureDigest = FEngine->SignatureDigest();
    Header.BackupDateTime = 45000.5;
    Header.Description = "Nightly";
    Header.TableNames = {"customer", "parts"};

    TBytes Expected = DigestOf(DefaultEngineSignature);
    AppendValue<int64_t>(Expected, 44300);
    AppendValue<double>(Expected, 45000.5);
    AppendShortText(Expected, "Nightly");
    AppendValue<int32_t>(Expected, 2);
    AppendShortText(Expected, "customer");
    AppendShortText(Expected, "parts");
    EXPECT_EQ(EncodeBackupHeader(Header), Expected);
    EXPECT_EQ(BackupFixedHeaderSize, 32);
}

TEST_F(BackupFormat, LongDescriptionAndNamesAreCutTo255) {
    TBackupHeader Header;
    Header.Description = std::string(300, 'd');
    Header.TableNames = {std::string(256, 'n')};
    const TBytes Bytes = EncodeBackupHeader(Header);
    ASSERT_EQ(Bytes.size(), size_t(32 + 1 + 255 + 4 + 1 + 255));
    EXPECT_EQ(Bytes[32], 255);
    EXPECT_EQ(Bytes[32 + 256 + 4], 255);
}

TEST_F(BackupFormat, HeaderAndEntriesReadBack) {
    TBackupHeader Written;
    Written.SignatureDigest = FEngine->SignatureDigest();
    Written.FormatNumber = 12345;  // read, not compared
    Written.BackupDateTime = 44197.25;
    Written.Description = "All tables";
    Written.TableNames = {"a", "b", "c"};
    {
        auto File = std::make_unique<TEngineFile>();
        File->SetFileName(PathOf("x.bak"));
        File->CreateFile();
        WriteBackupHeader(*File, Written);
        WriteBackupDataEntry(*File, {"a.dat", 1536}, 2);
        WriteBackupFileEntry(*File, {"a.idx", int64_t(5) << 32});
    }
    auto File = OpenFile("x.bak");
    TBackupHeader Read;
    Read.TableNames = {"stale"};
    ReadBackupHeader(*File, *FEngine, Read);
    EXPECT_TRUE(MD5DigestsEqual(Read.SignatureDigest, Written.SignatureDigest));
    EXPECT_EQ(Read.FormatNumber, 12345);
    EXPECT_EQ(Read.BackupDateTime, 44197.25);
    EXPECT_EQ(Read.Description, "All tables");
    EXPECT_EQ(Read.TableNames, (std::vector<std::string>{"a", "b", "c"}));
    TBackupFileEntry Entry;
    int32_t BlobFieldCount = 0;
    ReadBackupDataEntry(*File, Entry, BlobFieldCount);
    EXPECT_EQ(Entry.FileName, "a.dat");
    EXPECT_EQ(BlobFieldCount, 2);
    EXPECT_EQ(Entry.FileSize, 1536);
    ReadBackupFileEntry(*File, Entry);
    EXPECT_EQ(Entry.FileName, "a.idx");
    EXPECT_EQ(Entry.FileSize, int64_t(5) << 32);
}

TEST_F(BackupFormat, ReaderAcceptsConfiguredAndDefaultSignatures) {
    FEngine->SetSignature("Custom signature");
    for (const std::string& Signature : {std::string("Custom signature"),
                                         std::string(DefaultEngineSignature)}) {
        TBytes Data = DigestOf(Signature);
        AppendValue<int64_t>(Data, 44300);
        AppendValue<double>(Data, 0);
        AppendShortText(Data, "");
        AppendValue<int32_t>(Data, 0);
        WriteBytes("ok.bak", Data);
        EXPECT_EQ(HeaderError("ok.bak"), 0) << Signature;
    }
}

TEST_F(BackupFormat, ReaderRejectsDamagedHeaders) {
    TBytes Good = DigestOf(DefaultEngineSignature);
    AppendValue<int64_t>(Good, 44300);
    AppendValue<double>(Good, 0);
    AppendShortText(Good, "d");

    TBytes OtherDigest = DigestOf("Another engine");
    OtherDigest.insert(OtherDigest.end(), Good.begin() + 16, Good.end());
    AppendValue<int32_t>(OtherDigest, 0);
    TBytes NegativeCount = Good;
    AppendValue<int32_t>(NegativeCount, -1);
    TBytes CountBeyondEnd = Good;
    AppendValue<int32_t>(CountBeyondEnd, 1000000);
    AppendShortText(CountBeyondEnd, "only one");

    struct TCase {
        const char* Name;
        TBytes Data;
        uint16_t Code;
    } Cases[] = {
        {"empty", {}, VESKAR_BADSIGNATURE},
        {"short digest", TBytes(Good.begin(), Good.begin() + 10), VESKAR_BADSIGNATURE},
        {"other digest", OtherDigest, VESKAR_BADSIGNATURE},
        {"negative count", NegativeCount, VESKAR_BADSIGNATURE},
        {"truncated after digest", TBytes(Good.begin(), Good.begin() + 20), VESKAR_READERR},
        {"count beyond end", CountBeyondEnd, VESKAR_READERR},
    };
    for (const TCase& Case : Cases) {
        WriteBytes("bad.bak", Case.Data);
        EXPECT_EQ(HeaderError("bad.bak"), Case.Code) << Case.Name;
    }
    WriteBytes("bad.bak", OtherDigest);
    ASSERT_EQ(HeaderError("bad.bak"), VESKAR_BADSIGNATURE);
    EXPECT_EQ(FLastMessage, "VESKAR Engine Error # 12036 The table or backup file '" +
                                PathOf("bad.bak") + "' is not valid");
}

TEST_F(BackupFormat, NegativeFileSizeIsRejected) {
    TBytes Data;
    AppendShortText(Data, "a.dat");
    AppendValue<int32_t>(Data, 0);
    AppendValue<int64_t>(Data, -5);
    WriteBytes("neg.bak", Data);
    auto File = OpenFile("neg.bak");
    TBackupFileEntry Entry;
    int32_t BlobFieldCount = 0;
    try {
        ReadBackupDataEntry(*File, Entry, BlobFieldCount);
        FAIL() << "no error";
    } catch (const EVESKAREngineError& E) {
        EXPECT_EQ(E.ErrorCode(), VESKAR_BADSIGNATURE);
    }
}

TEST(BackupFileNames, OnlyNamesInsideTheDirectoryPass) {
    struct TCase {
        std::string Name;
        bool Plain;
    } Cases[] = {
        {"parts.dat", true},     {"a b.idx", true},       {"..x.dat", true},
        {"x..", true},           {"", false},             {".", false},
        {"..", false},           {" .. ", false},         {"   ", false},
        {"../x.dat", false},     {"..\\x.dat", false},    {"sub/x.dat", false},
        {"/etc/passwd", false},  {"x\\y", false},         {std::string("x\0y", 3), false},
        {"x\ny", false},
    };
    for (const TCase& Case : Cases) EXPECT_EQ(IsPlainFileName(Case.Name), Case.Plain) << Case.Name;
}

// --- Backup and restore of a database ---------------------------------------------

namespace fs = std::filesystem;

// What the database reports: log lines and stepped progress.
struct TReports {
    std::vector<std::string> Log;
    std::vector<std::pair<std::string, uint16_t>> Progress;
    // Runs on each log line (after it is recorded).
    std::function<void(const std::string&)> OnLog;

    void Clear() {
        Log.clear();
        Progress.clear();
    }
};

void RecordLog(void* ClientData, const std::string& Message) {
    auto* Reports = static_cast<TReports*>(ClientData);
    Reports->Log.push_back(Message);
    if (Reports->OnLog) Reports->OnLog(Message);
}

void RecordProgress(void* ClientData, const std::string& Step, uint16_t PercentDone) {
    static_cast<TReports*>(ClientData)->Progress.emplace_back(Step, PercentDone);
}

// The log with the date-time at the end of the start and end lines replaced
// by "<now>" (when it has the form of a date-time text).
std::vector<std::string> WithoutTimes(std::vector<std::string> Log) {
    static const std::regex Stamp(R"(( at )\d{4}-\d{2}-\d{2}( \d{2}:\d{2}:\d{2})?$)");
    for (std::string& Line : Log) Line = std::regex_replace(Line, Stamp, "$1<now>");
    return Log;
}

void Fill(TStringList& List, const std::vector<std::string>& Names) {
    List.Clear();
    for (const std::string& Name : Names) List.Add(Name);
}

std::set<std::string> Listing(const std::string& Directory) {
    std::set<std::string> Names;
    for (const auto& Entry : fs::directory_iterator(Directory))
        Names.insert(Entry.path().filename().string());
    return Names;
}

// Creates a table with an integer and a string field and, with Blobs, a memo.
void CreateTable(TDataDirectory& Database, const std::string& Name, bool Blobs,
                 const std::string& Description = "Test table") {
    std::vector<TFieldDefinition> Fields{MakeField(1, "ID", fdtInteger),
                                         MakeField(2, "Name", fdtString, 40)};
    if (Blobs) Fields.push_back(MakeField(3, "Notes", fdtBlob, 0, fstMemo));
    AssignFieldOffsets(Fields);
    TDataTable* Table = Database.CreateDataTable(
        Name, 0, 1, 0, false, "", Description, 4096, 1024, -1, uint16_t(Fields.size()),
        Fields.data(), 0, nullptr, false, false, false);
    Database.CloseDataTable(Table, false, false, false, false);
}

TBytes Pattern(size_t Size, uint32_t Seed) {
    TBytes Data(Size);
    uint32_t State = Seed * 2654435761u + 7;
    for (size_t I = 0; I < Size; ++I) {
        State = State * 1664525u + 1013904223u;
        Data[I] = (I / 3000) % 2 ? uint8_t(State >> 24) : uint8_t('a' + I % 26);
    }
    return Data;
}

// Appends a byte pattern to the file until it holds Size bytes (a BLOB file
// takes any tail).
void PadFile(const std::string& Path, size_t Size, uint32_t Seed) {
    TBytes Data = ReadFileBytes(Path);
    if (Data.size() < Size) {
        const TBytes Tail = Pattern(Size - Data.size(), Seed);
        Data.insert(Data.end(), Tail.begin(), Tail.end());
    }
    WriteFileBytes(Path, Data);
}

// Appends whole rows of a byte pattern to a table's data file, counted in its
// header, until it holds at least MinSize bytes.
void AddRows(const std::string& Path, size_t MinSize, uint32_t Seed) {
    TBytes Data = ReadFileBytes(Path);
    TDataHeader Header;
    ASSERT_GE(Data.size(), sizeof Header);
    std::memcpy(&Header, Data.data(), sizeof Header);
    const size_t RowLength = Header.RecordLength;
    const size_t Rows = (MinSize - std::min(MinSize, Data.size()) + RowLength - 1) / RowLength;
    const TBytes Tail = Pattern(Rows * RowLength, Seed);
    Data.insert(Data.end(), Tail.begin(), Tail.end());
    Header.NextEndingRecord = int32_t(Header.NextEndingRecord) + int32_t(Rows);
    std::memcpy(Data.data(), &Header, sizeof Header);
    WriteFileBytes(Path, Data);
}

// The progress reports of one file copied in 65,536-byte pieces:
// 0, then the truncated percentage after a piece when it reached the last
// report + Step, then 100 unless that was reported last.
std::vector<uint16_t> CopyReports(int64_t Size, uint16_t Step) {
    std::vector<uint16_t> Reports{0};
    for (int64_t Done = 65536; Done < Size; Done += 65536) {
        const auto Percent = uint16_t(Done * 100 / Size);
        if (Percent >= Reports.back() + Step) Reports.push_back(Percent);
    }
    if (Reports.back() != 100) Reports.push_back(100);
    return Reports;
}

// What a probe process tries on a table of a database.
enum class TProbe {
    ReadsOnly,       // opening (a read) works; a write lock and a transaction are refused
    NothingAllowed,  // even the open (a read) is refused
    Everything,      // open and write lock work
};

// Runs in a child process with an engine of its own: 0 when the database
// behaves as Probe expects, else a code naming the first difference.
int ProbeDatabase(const std::string& Directory, const std::string& TableName, TProbe Probe) {
    try {
        TEngineHolder E;
        InitializeWithSessions(*E, "db.lck");
        LowerLockRetries(*E);
        TDataSession* Session = StartSession(*E);
        TDataDirectory* Database =
            Session->OpenDataDirectory("Probe", Directory, false, false, false);
        TDataTable* Table = nullptr;
        const uint16_t OpenCode = ErrorOf([&] {
            Table = Database->OpenDataTable(TableName, TableName, false, false, false, false,
                                            false, true);
        });
        if (Probe == TProbe::NothingAllowed) return OpenCode == VESKAR_READLOCK ? 0 : 10;
        if (OpenCode != 0 || !Table || !Table->DataTableLocks()) return 11;
        TDataTableLocks& Locks = *Table->DataTableLocks();
        const uint16_t WriteCode = ErrorOf([&] { Locks.WriteLock(true); });
        if (Probe == TProbe::ReadsOnly) {
            if (WriteCode != VESKAR_WRITELOCK) return 12;
            if (ErrorOf([&] { Database->StartTransaction(false, nullptr); }) != VESKAR_TRANSLOCK)
                return 13;
        } else {
            if (WriteCode != 0) return 14;
            Locks.WriteUnlock(true);
        }
        Database->CloseDataTable(Table, false, false, false, false);
        return 0;
    } catch (...) {
        return 20;
    }
}

// Forks a probe and waits for it: its exit code, or -1.
int RunProbe(const std::string& Directory, const std::string& TableName, TProbe Probe) {
    return RunInChildProcess([&] { return ProbeDatabase(Directory, TableName, Probe); });
}

class BackupDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeWithSessions(*FEngine, "db.lck");
        fs::create_directory(FSourceDir);
        fs::create_directory(FTargetDir);
        FSession = StartSession(*FEngine);
        FSource = OpenDatabase(FSourceDir);
        FTarget = OpenDatabase(FTargetDir);
        for (TDataDirectory* Database : {FSource, FTarget}) {
            Database->SetLogCallback(&FReports, RecordLog);
            Database->SetSteppedProgressCallback(&FReports, RecordProgress);
        }
    }
    TDataDirectory* OpenDatabase(const std::string& Directory) {
        return FSession->OpenDataDirectory("Db", Directory, false, false, false);
    }

    // customer (a data file of about 10,000 bytes), parts (with BLOBs: data
    // about 200,000 bytes, BLOB file 140,000 bytes) and orders (about 5,000),
    // all in the source database.
    void MakeThreeTables() {
        CreateTable(*FSource, "customer", false);
        CreateTable(*FSource, "parts", true);
        CreateTable(*FSource, "orders", false);
        AddRows(Source("customer.dat"), 10000, 1);
        AddRows(Source("parts.dat"), 200000, 2);
        PadFile(Source("parts.blb"), 140000, 3);
        AddRows(Source("orders.dat"), 5000, 4);
    }

    bool BackupTables(const std::vector<std::string>& Names, uint8_t Compression,
                      const std::string& Description = "Nightly") {
        TStringList List;
        Fill(List, Names);
        const bool Result =
            FSource->Backup(FBackupName, Description, Compression, List, false, false);
        if (!Result && !FReports.Log.empty()) ADD_FAILURE() << FReports.Log.back();
        return Result;
    }
    bool RestoreTables(const std::vector<std::string>& Names) {
        TStringList List;
        Fill(List, Names);
        return FTarget->Restore(FBackupName, List, false, false);
    }

    std::string Source(const std::string& Name) const { return FSourceDir + "/" + Name; }
    std::string Target(const std::string& Name) const { return FTargetDir + "/" + Name; }
    std::string Size(const std::string& Path) const {
        return std::to_string(fs::file_size(Path));
    }

    TEngineHolder FEngine;
    TDataSession* FSession = nullptr;
    TDataDirectory* FSource = nullptr;
    TDataDirectory* FTarget = nullptr;
    TTempDirectory FRoot{"veskar-backup"};
    const std::string FSourceDir = FRoot.File("src");
    const std::string FTargetDir = FRoot.File("dst");
    const std::string FBackupName = FRoot.File("tables.bak");
    TReports FReports;
};

class BackupDatabaseCompression : public BackupDatabase,
                                  public ::testing::WithParamInterface<uint8_t> {};

INSTANTIATE_TEST_SUITE_P(Levels, BackupDatabaseCompression, ::testing::Values(0, 6),
                         [](const auto& Info) { return "Level" + std::to_string(Info.param); });

TEST_P(BackupDatabaseCompression, RestoresOneTableByteForByteAndNothingElse) {
    MakeThreeTables();
    ASSERT_TRUE(BackupTables({"customer", "parts", "orders"}, GetParam()));
    const std::set<std::string> Before = Listing(FTargetDir);

    ASSERT_TRUE(RestoreTables({"parts"})) << ::testing::PrintToString(FReports.Log);
    std::set<std::string> Expected = Before;
    for (const char* Name : {"parts.dat", "parts.idx", "parts.blb"}) {
        EXPECT_EQ(ReadFileBytes(Target(Name)), ReadFileBytes(Source(Name))) << Name;
        Expected.insert(Name);
    }
    EXPECT_EQ(Listing(FTargetDir), Expected);

    // The restored table opens with its BLOB field.
    TDataTable* Table = FTarget->OpenDataTable("parts", "parts", false, false, false, false,
                                               false, true);
    EXPECT_EQ(Table->BlobFieldCount(), 1);
    FTarget->CloseDataTable(Table, false, false, false, false);
}

TEST_P(BackupDatabaseCompression, RestoreOfAllTablesReplacesExistingOnes) {
    MakeThreeTables();
    ASSERT_TRUE(BackupTables({"customer", "parts", "orders"}, GetParam()));
    // Older versions of two tables; customer's has a BLOB file that the
    // restored customer does not have.
    CreateTable(*FTarget, "customer", true, "Old customer");
    CreateTable(*FTarget, "parts", true, "Old parts");
    const std::set<std::string> Before = Listing(FTargetDir);
    ASSERT_TRUE(fs::exists(Target("customer.blb")));

    ASSERT_TRUE(RestoreTables({"orders", "customer", "parts"}))
        << ::testing::PrintToString(FReports.Log);
    std::set<std::string> Expected = Before;
    Expected.erase("customer.blb");
    for (const char* Name : {"customer.dat", "customer.idx", "parts.dat", "parts.idx",
                             "parts.blb", "orders.dat", "orders.idx"}) {
        EXPECT_EQ(ReadFileBytes(Target(Name)), ReadFileBytes(Source(Name))) << Name;
        Expected.insert(Name);
    }
    EXPECT_EQ(Listing(FTargetDir), Expected);
}

TEST_P(BackupDatabaseCompression, LogAndProgressFollowEachFile) {
    MakeThreeTables();
    FSession->SetProgress(20);  // a report every 5 percent
    ASSERT_TRUE(BackupTables({"customer", "parts", "orders"}, GetParam()));
    const std::vector<std::string> BackupLog{
        "Backup of database " + FSourceDir + " started at <now>",
        "Backup file " + FBackupName + " created",
        "Starting backup of table customer",
        "Backing up table customer (data) " + Size(Source("customer.dat")) + " bytes",
        "Backing up table customer (index) " + Size(Source("customer.idx")) + " bytes",
        "Backup of table customer completed",
        "Starting backup of table parts",
        "Backing up table parts (data) " + Size(Source("parts.dat")) + " bytes",
        "Backing up table parts (index) " + Size(Source("parts.idx")) + " bytes",
        "Backing up table parts (BLOBs) 140000 bytes",
        "Backup of table parts completed",
        "Starting backup of table orders",
        "Backing up table orders (data) " + Size(Source("orders.dat")) + " bytes",
        "Backing up table orders (index) " + Size(Source("orders.idx")) + " bytes",
        "Backup of table orders completed",
        "Backup of database " + FSourceDir + " completed at <now>",
    };
    EXPECT_EQ(WithoutTimes(FReports.Log), BackupLog);

    using TSteps = std::vector<std::pair<std::string, uint16_t>>;
    const auto StepsOf = [&](const std::string& Step, const std::string& File) {
        TSteps Steps;
        for (uint16_t Percent : CopyReports(int64_t(fs::file_size(Source(File))), 5))
            Steps.emplace_back(Step, Percent);
        return Steps;
    };
    TSteps PartsSteps = StepsOf("parts (data)", "parts.dat");
    ASSERT_GE(PartsSteps.size(), 5u);  // several pieces
    const TSteps PartsIndex = StepsOf("parts (indexes)", "parts.idx");
    PartsSteps.insert(PartsSteps.end(), PartsIndex.begin(), PartsIndex.end());
    // 65,536-byte pieces of 140,000 bytes: 46 % and 93 %.
    PartsSteps.insert(PartsSteps.end(), {{"parts (BLOBs)", 0},
                                         {"parts (BLOBs)", 46},
                                         {"parts (BLOBs)", 93},
                                         {"parts (BLOBs)", 100}});
    TSteps Expected;
    for (const TSteps& Part :
         {StepsOf("customer (data)", "customer.dat"),
          StepsOf("customer (indexes)", "customer.idx"), PartsSteps,
          StepsOf("orders (data)", "orders.dat"), StepsOf("orders (indexes)", "orders.idx")})
        Expected.insert(Expected.end(), Part.begin(), Part.end());
    EXPECT_EQ(FReports.Progress, Expected);

    FReports.Clear();
    ASSERT_TRUE(RestoreTables({"parts"}));
    const std::vector<std::string> RestoreLog{
        "Restore of database " + FTargetDir + " started at <now>",
        "Backup file " + FBackupName + " read",
        "Starting restore of table parts",
        "Restoring table parts (data) " + Size(Source("parts.dat")) + " bytes",
        "Restoring table parts (indexes) " + Size(Source("parts.idx")) + " bytes",
        "Restoring table parts (BLOBs) 140000 bytes",
        "Restore of table parts completed",
        "Restore of database " + FTargetDir + " completed at <now>",
    };
    EXPECT_EQ(WithoutTimes(FReports.Log), RestoreLog);
    EXPECT_EQ(FReports.Progress, PartsSteps);
}

TEST_P(BackupDatabaseCompression, FileHoldsHeaderThenEachTableRecord) {
    CreateTable(*FSource, "customer", false);
    CreateTable(*FSource, "parts", true);
    PadFile(Source("parts.blb"), 70000, 5);
    const TDateTime Before = CurrentDateTime();
    ASSERT_TRUE(BackupTables({"customer", "parts.dat"}, GetParam(), "Golden"));
    const TDateTime After = CurrentDateTime();
    const TBytes Stored = ReadFileBytes(FBackupName);

    TBytes Expected = DigestOf(DefaultEngineSignature);
    AppendValue<int64_t>(Expected, 44300);
    ASSERT_GE(Stored.size(), 32u);
    double Stamp;
    std::memcpy(&Stamp, Stored.data() + 24, 8);
    EXPECT_GE(Stamp, Before - 1e-6);
    EXPECT_LE(Stamp, After + 1e-6);
    Expected.insert(Expected.end(), Stored.begin() + 24, Stored.begin() + 32);
    AppendShortText(Expected, "Golden");
    AppendValue<int32_t>(Expected, 2);
    AppendShortText(Expected, "customer");
    AppendShortText(Expected, "parts");
    const auto AppendFile = [&](const std::string& Name, const int32_t* BlobFieldCount) {
        const TBytes Data = ReadFileBytes(Source(Name));
        AppendShortText(Expected, Name);
        if (BlobFieldCount) AppendValue<int32_t>(Expected, *BlobFieldCount);
        AppendValue<int64_t>(Expected, int64_t(Data.size()));
        if (GetParam() == 0) {
            Expected.insert(Expected.end(), Data.begin(), Data.end());
            return;
        }
        // A compressed stream: its digest and level, then the pieces as the
        // file copy writes them; only the header is compared here, the
        // pieces by the restore below.
        const TBytes Digest = DigestBytes(CompressionStreamDigest());
        Expected.insert(Expected.end(), Digest.begin(), Digest.end());
        Expected.push_back(GetParam());
    };
    const int32_t NoBlobs = 0, OneBlobField = 1;
    if (GetParam() == 0) {
        AppendFile("customer.dat", &NoBlobs);
        AppendFile("customer.idx", nullptr);
        AppendFile("parts.dat", &OneBlobField);
        AppendFile("parts.idx", nullptr);
        AppendFile("parts.blb", nullptr);
        EXPECT_TRUE(Stored == Expected);
        EXPECT_EQ(Stored.size(), Expected.size());
    } else {
        AppendFile("customer.dat", &NoBlobs);
        ASSERT_GE(Stored.size(), Expected.size());
        EXPECT_TRUE(TBytes(Stored.begin(), Stored.begin() + std::ptrdiff_t(Expected.size())) ==
                    Expected);
    }

    std::string Description;
    TDateTime BackupDateTime = 0;
    TStringList Names;
    Names.Add("stale");
    ASSERT_TRUE(FTarget->BackupInfo(FBackupName, Description, BackupDateTime, Names));
    EXPECT_EQ(Description, "Golden");
    EXPECT_EQ(BackupDateTime, Stamp);
    ASSERT_EQ(Names.Count(), 2);
    EXPECT_EQ(Names[0], "customer");
    EXPECT_EQ(Names[1], "parts");

    ASSERT_TRUE(RestoreTables({"customer", "parts"}));
    for (const char* Name : {"customer.dat", "customer.idx", "parts.dat", "parts.idx",
                             "parts.blb"})
        EXPECT_EQ(ReadFileBytes(Target(Name)), ReadFileBytes(Source(Name))) << Name;
    EXPECT_FALSE(fs::exists(Target("customer.blb")));
}

TEST_F(BackupDatabase, ListedNamesMatchWithOrWithoutExtensionInAnyCase) {
    MakeThreeTables();
    ASSERT_TRUE(BackupTables({"customer", "parts", "orders"}, 0));
    const std::set<std::string> Before = Listing(FTargetDir);
    ASSERT_TRUE(RestoreTables({"PARTS.DAT", "Orders", "missing"}));
    std::set<std::string> Expected = Before;
    Expected.insert({"parts.dat", "parts.idx", "parts.blb", "orders.dat", "orders.idx"});
    EXPECT_EQ(Listing(FTargetDir), Expected);
}

TEST_F(BackupDatabase, BadDigestFailsInfoAndRestoreWithTheErrorLogged) {
    CreateTable(*FSource, "customer", false);
    ASSERT_TRUE(BackupTables({"customer"}, 0));
    TBytes Data = ReadFileBytes(FBackupName);
    Data[0] ^= 0xFF;
    WriteFileBytes(FBackupName, Data);

    std::string Description = "kept";
    TDateTime Stamp = 0;
    TStringList Names;
    Names.Add("stale");
    EXPECT_FALSE(FTarget->BackupInfo(FBackupName, Description, Stamp, Names));
    EXPECT_EQ(Names.Count(), 0);
    EXPECT_FALSE(FTarget->BackupInfo(FRoot.File("none.bak"), Description, Stamp, Names));

    const std::set<std::string> Before = Listing(FTargetDir);
    FReports.Clear();
    EXPECT_FALSE(RestoreTables({"customer"}));
    const std::vector<std::string> Log{
        "Restore of database " + FTargetDir + " started at <now>",
        "Backup file " + FBackupName + " read",
        "Error during restore of database " + FTargetDir +
            " - VESKAR Engine Error # 12036 The table or backup file '" + FBackupName +
            "' is not valid",
    };
    EXPECT_EQ(WithoutTimes(FReports.Log), Log);
    EXPECT_EQ(Listing(FTargetDir), Before);
    // The locks are released: another session can take them.
    TDataSession* Other = StartSession(*FEngine);
    TDataDirectory* Again = Other->OpenDataDirectory("Again", FTargetDir, false, false, false);
    EXPECT_EQ(ErrorOf([&] { Again->StartTransaction(false, nullptr); }), 0);
    Again->RollbackTransaction(false);
}

TEST_F(BackupDatabase, FailedBackupLeavesNoFileAndReleasesTheLock) {
    CreateTable(*FSource, "customer", false);
    TStringList Names;
    Fill(Names, {"customer", "missing"});
    EXPECT_FALSE(FSource->Backup(FBackupName, "", 6, Names, false, false));
    EXPECT_FALSE(fs::exists(FBackupName));
    ASSERT_FALSE(FReports.Log.empty());
    EXPECT_EQ(FReports.Log.back().rfind("Error during backup of database " + FSourceDir +
                                            " - VESKAR Engine Error # 11010 ",
                                        0),
              0u)
        << FReports.Log.back();
    EXPECT_EQ(FReports.Log[FReports.Log.size() - 2], "Starting backup of table missing");
    TDataSession* Other = StartSession(*FEngine);
    TDataDirectory* Again = Other->OpenDataDirectory("Again", FSourceDir, false, false, false);
    EXPECT_EQ(ErrorOf([&] { Again->StartTransaction(false, nullptr); }), 0);
    Again->RollbackTransaction(false);
}

TEST_F(BackupDatabase, FailedBackupKeepsAnOlderBackupOfTheSameName) {
    CreateTable(*FSource, "customer", false);
    TStringList Good, Bad;
    Fill(Good, {"customer"});
    Fill(Bad, {"customer", "missing"});
    ASSERT_TRUE(FSource->Backup(FBackupName, "First", 0, Good, false, false));
    const TBytes Before = ReadFileBytes(FBackupName);
    EXPECT_FALSE(FSource->Backup(FBackupName, "Second", 6, Bad, false, false));
    EXPECT_TRUE(ReadFileBytes(FBackupName) == Before);
    // No temporary file of the failed backup is left beside it.
    const fs::path Dir = fs::path(FBackupName).parent_path();
    const std::string Name = fs::path(FBackupName).filename().string();
    for (const auto& Entry : fs::directory_iterator(Dir)) {
        const std::string Other = Entry.path().filename().string();
        if (Other == Name) continue;
        EXPECT_NE(Other.rfind(Name, 0), 0u) << Other;
    }
    // A complete backup replaces it.
    ASSERT_TRUE(FSource->Backup(FBackupName, "Third", 6, Good, false, false));
    EXPECT_FALSE(ReadFileBytes(FBackupName) == Before);
}

// A backup whose one table record names the given files.
void WriteCraftedBackup(const std::string& Path, const TDataEngine& E,
                        const std::string& DataName, const std::string& IndexName) {
    TEngineFile File;
    File.SetFileName(Path);
    File.CreateFile();
    TBackupHeader Header;
    Header.SignatureDigest = E.SignatureDigest();
    Header.TableNames = {"x"};
    WriteBackupHeader(File, Header);
    const std::string Contents = "0123456789";
    WriteBackupDataEntry(File, {DataName, int64_t(Contents.size())}, 0);
    File.Write(Contents.data(), int32_t(Contents.size()));
    WriteBackupFileEntry(File, {IndexName, int64_t(Contents.size())});
    File.Write(Contents.data(), int32_t(Contents.size()));
    File.CloseFile();
}

TEST_F(BackupDatabase, RestoreRejectsFileNamesOutsideTheTable) {
    struct TCase {
        std::string DataName, IndexName, Listed, Rejected;
    } Cases[] = {
        {"../x.dat", "../x.idx", "x", "../x.dat"},
        {"..\\x.dat", "..\\x.idx", "x", "..\\x.dat"},
        {"x.dat", "../x.idx", "x", "../x.idx"},
        {"x.dat", "sub/x.idx", "x", "sub/x.idx"},
        {"x.dat", "..", "x", ".."},
        {"x.dat", "y.idx", "x", "y.idx"},
        {"db.lck", "db.idx", "db.lck", "db.lck"},
    };
    fs::create_directory(Target("sub"));
    for (const TCase& Case : Cases) {
        WriteCraftedBackup(FBackupName, *FEngine, Case.DataName, Case.IndexName);
        const std::set<std::string> Before = Listing(FTargetDir);
        const TBytes LockFile = ReadFileBytes(Target("db.lck"));
        FReports.Clear();
        EXPECT_FALSE(RestoreTables({Case.Listed})) << Case.DataName << " " << Case.IndexName;
        ASSERT_FALSE(FReports.Log.empty());
        EXPECT_EQ(FReports.Log.back(),
                  "Error during restore of database " + FTargetDir +
                      " - VESKAR Engine Error # 12036 The table or backup file '" +
                      Case.Rejected + "' is not valid");
        EXPECT_EQ(Listing(FTargetDir), Before) << Case.DataName;
        EXPECT_TRUE(Listing(Target("sub")).empty());
        EXPECT_EQ(ReadFileBytes(Target("db.lck")), LockFile);
        EXPECT_EQ(Listing(FRoot.Path()), (std::set<std::string>{"dst", "src", "tables.bak"}));
    }
}

TEST_P(BackupDatabaseCompression, InterruptedRestoreKeepsTheOldTable) {
    CreateTable(*FSource, "parts", true);
    AddRows(Source("parts.dat"), 150000, 6);
    PadFile(Source("parts.blb"), 150000, 7);
    ASSERT_TRUE(BackupTables({"parts"}, GetParam()));
    const TBytes Whole = ReadFileBytes(FBackupName);
    CreateTable(*FTarget, "parts", true, "The old parts");
    const std::set<std::string> Before = Listing(FTargetDir);
    std::vector<TBytes> Old;
    for (const char* Name : {"parts.dat", "parts.idx", "parts.blb"})
        Old.push_back(ReadFileBytes(Target(Name)));

    // Cut in the data stream, in the index stream, before the BLOB entry,
    // and in the BLOB stream.
    const size_t DataStart = 32 + 1 + 7 + 4 + 1 + 5 + 1 + 9 + 4 + 8;
    for (const size_t Cut : {DataStart + 1000, Whole.size() / 2, Whole.size() - 1000}) {
        SCOPED_TRACE(Cut);
        WriteFileBytes(FBackupName, TBytes(Whole.begin(), Whole.begin() + std::ptrdiff_t(Cut)));
        FReports.Clear();
        EXPECT_FALSE(RestoreTables({"parts"}));
        ASSERT_FALSE(FReports.Log.empty());
        const std::string ErrorLine = "Error during restore of database " + FTargetDir + " - ";
        EXPECT_EQ(FReports.Log.back().rfind(ErrorLine, 0), 0u) << FReports.Log.back();
        EXPECT_EQ(Listing(FTargetDir), Before);
        int I = 0;
        for (const char* Name : {"parts.dat", "parts.idx", "parts.blb"})
            EXPECT_EQ(ReadFileBytes(Target(Name)), Old[size_t(I++)]) << Name;
    }
    // The whole backup then replaces the table.
    WriteFileBytes(FBackupName, Whole);
    ASSERT_TRUE(RestoreTables({"parts"}));
    for (const char* Name : {"parts.dat", "parts.idx", "parts.blb"})
        EXPECT_EQ(ReadFileBytes(Target(Name)), ReadFileBytes(Source(Name))) << Name;
    EXPECT_EQ(Listing(FTargetDir), Before);
}

TEST_F(BackupDatabase, TableInUseIsNotReplaced) {
    CreateTable(*FSource, "customer", false);
    ASSERT_TRUE(BackupTables({"customer"}, 0));
    CreateTable(*FTarget, "customer", false, "In use");
    const TBytes Old = ReadFileBytes(Target("customer.dat"));
    TDataTable* Table = FTarget->OpenDataTable("customer", "customer", false, false, false,
                                               false, false, true);
    const std::set<std::string> Before = Listing(FTargetDir);
    EXPECT_FALSE(RestoreTables({"customer"}));
    EXPECT_EQ(FReports.Log.back(), "Error during restore of database " + FTargetDir +
                                       " - VESKAR Engine Error # 11013 Access denied to table "
                                       "or backup file 'customer'");
    EXPECT_EQ(ReadFileBytes(Target("customer.dat")), Old);
    EXPECT_EQ(Listing(FTargetDir), Before);
    FTarget->CloseDataTable(Table, false, false, false, false);
    EXPECT_TRUE(RestoreTables({"customer"}));
    EXPECT_EQ(ReadFileBytes(Target("customer.dat")), ReadFileBytes(Source("customer.dat")));
}

TEST_F(BackupDatabase, RunningTransactionIsCommittedFirst) {
    CreateTable(*FSource, "customer", false);
    FSource->StartTransaction(false, nullptr);
    ASSERT_TRUE(FSource->InTransaction());
    ASSERT_TRUE(BackupTables({"customer"}, 0));
    EXPECT_FALSE(FSource->InTransaction());
    FTarget->StartTransaction(false, nullptr);
    ASSERT_TRUE(RestoreTables({"customer"}));
    EXPECT_FALSE(FTarget->InTransaction());
}

TEST_F(BackupDatabase, ReadOnlyDatabaseIsNotRestoredInto) {
    CreateTable(*FSource, "customer", false);
    ASSERT_TRUE(BackupTables({"customer"}, 0));
    const std::set<std::string> Before = Listing(FTargetDir);
    FTarget->SetReadOnly(true);
    EXPECT_FALSE(RestoreTables({"customer"}));
    ASSERT_FALSE(FReports.Log.empty());
    EXPECT_EQ(FReports.Log.back().rfind("Error during restore of database " + FTargetDir +
                                            " - VESKAR Engine Error # 11013 ",
                                        0),
              0u)
        << FReports.Log.back();
    EXPECT_EQ(Listing(FTargetDir), Before);
}

TEST_F(BackupDatabase, InMemoryDatabaseBacksUpToDiskAndRestores) {
    TDataDirectory* Memory = FSession->OpenDataDirectory("Memory", "", false, false, false);
    CreateTable(*Memory, "notes", true);
    TStringList List;
    Fill(List, {"notes"});
    ASSERT_TRUE(Memory->Backup(FBackupName, "From memory", 3, List, false, false));
    ASSERT_TRUE(fs::exists(FBackupName));
    ASSERT_TRUE(RestoreTables({"notes"}));
    TDataTable* Table = FTarget->OpenDataTable("notes", "notes", false, false, false, false,
                                               false, true);
    EXPECT_EQ(Table->BlobFieldCount(), 1);
    FTarget->CloseDataTable(Table, false, false, false, false);
    // And back into memory, over the table that is there.
    CreateTable(*FSource, "notes", false, "Without BLOBs");
    TStringList Names;
    Fill(Names, {"notes"});
    ASSERT_TRUE(FSource->Backup(FBackupName, "", 0, Names, false, false));
    ASSERT_TRUE(Memory->Restore(FBackupName, Names, false, false));
    Table = Memory->OpenDataTable("notes", "notes", false, false, false, false, false, true);
    EXPECT_EQ(Table->BlobFieldCount(), 0);
    EXPECT_EQ(Table->Description(), "Without BLOBs");
    Memory->CloseDataTable(Table, false, false, false, false);
    EXPECT_FALSE(FEngine->FileExists("notes.blb", true));
}

TEST_F(BackupDatabase, SteppedProgressNamesTheFilePart) {
    struct TCase {
        std::string Step;
        std::string Reported;  // empty: nothing reported
    } Cases[] = {
        {"/db/parts.dat", "parts (data)"},     {"/db/Parts.DAT", "Parts (data)"},
        {"parts.idx", "parts (indexes)"},      {"/db/a.b.blb", "a.b (BLOBs)"},
        {"/db/parts.txt", ""},                 {"/db.dat/parts", ""},
    };
    for (const TCase& Case : Cases) {
        FReports.Clear();
        FSource->DoSteppedProgress(Case.Step, 40);
        if (Case.Reported.empty()) {
            EXPECT_TRUE(FReports.Progress.empty()) << Case.Step;
        } else {
            EXPECT_EQ(FReports.Progress,
                      (std::vector<std::pair<std::string, uint16_t>>{{Case.Reported, 40}}));
        }
    }
    FSource->SetSteppedProgressCallback(nullptr, nullptr);
    FSource->SetLogCallback(nullptr, nullptr);
    FReports.Clear();
    FSource->DoSteppedProgress("/db/parts.dat", 40);
    FSource->DoLog("nobody listens");
    EXPECT_TRUE(FReports.Progress.empty());
    EXPECT_TRUE(FReports.Log.empty());
}

TEST_F(BackupDatabase, RemoteDatabaseRaisesInsteadOfReturningFalse) {
    TDataSession* Remote = StartSession(*FEngine);
    Remote->SetIsRemote(true);
    TDataDirectory* Database = Remote->OpenDataDirectory("Sales", "", false, true, false);
    Database->SetSteppedProgressCallback(&FReports, RecordProgress);
    Database->DoSteppedProgress("Backing up parts", 7);
    EXPECT_EQ(FReports.Progress,
              (std::vector<std::pair<std::string, uint16_t>>{{"Backing up parts", 7}}));
    TStringList Names;
    Fill(Names, {"parts"});
    std::string Description;
    TDateTime Stamp = 0;
    EXPECT_ANY_THROW(Database->Backup(FBackupName, "", 0, Names, true, true));
    EXPECT_ANY_THROW(Database->BackupInfo(FBackupName, Description, Stamp, Names));
    EXPECT_ANY_THROW(Database->Restore(FBackupName, Names, true, true));
    EXPECT_FALSE(fs::exists(FBackupName));
}

TEST_F(BackupDatabase, ForkedWriterIsRefusedDuringBackupReaderIsNot) {
    MakeThreeTables();
    int During = -2;
    FReports.OnLog = [&](const std::string& Line) {
        if (Line.rfind("Backing up table parts (data)", 0) == 0)
            During = RunProbe(FSourceDir, "customer", TProbe::ReadsOnly);
    };
    ASSERT_TRUE(BackupTables({"customer", "parts"}, 1));
    EXPECT_EQ(During, 0);
    EXPECT_EQ(RunProbe(FSourceDir, "customer", TProbe::Everything), 0);
}

TEST_F(BackupDatabase, ForkedReaderIsRefusedDuringRestore) {
    MakeThreeTables();
    ASSERT_TRUE(BackupTables({"customer", "parts"}, 0));
    CreateTable(*FTarget, "orders", false);
    int During = -2;
    FReports.OnLog = [&](const std::string& Line) {
        if (Line.rfind("Restoring table parts (data)", 0) == 0)
            During = RunProbe(FTargetDir, "orders", TProbe::NothingAllowed);
    };
    ASSERT_TRUE(RestoreTables({"parts"}));
    EXPECT_EQ(During, 0);
    EXPECT_EQ(RunProbe(FTargetDir, "orders", TProbe::Everything), 0);
}

}  // namespace
}  // namespace veskar
