// A user's handle on a shared file: registry codes raised as engine errors,
// positioned reads and writes, 8-bit strings, copies and byte-range locks,
// on memory and on disk files.

#include "storage/enginefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/engine.h"
#include "foundation/errorcodes.h"
#include "tests/testing/bytes.h"
#include "tests/testing/enginefiles.h"
#include "tests/testing/enginetesting.h"
#include "tests/testing/tempdirectory.h"

namespace veskar {
namespace {

using testkit::PatternBytes;
using testkit::RaisedBy;
using testkit::TRaisedError;

// A table file names its errors after its table.
class TNamedFile : public TEngineFile {
public:
    std::string GetProperFileName() const override { return "customer"; }
};

// Each test runs on a memory file and on a disk file.
class EngineFile : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { FEngine->Initialize("db.lck"); }

    bool InMemory() const { return GetParam(); }
    std::string Name(const std::string& Base) const {
        return InMemory() ? "Memory/" + Base : FDirectory.File(Base);
    }
    template <class TFile = TEngineFile>
    std::unique_ptr<TFile> MakeFile(const std::string& Base) {
        auto File = std::make_unique<TFile>();
        File->SetInMemory(InMemory());
        File->SetFileName(Name(Base));
        return File;
    }
    // A file holding Data, closed.
    void CreateWith(const std::string& Base, const std::vector<uint8_t>& Data) {
        testkit::WriteEngineFile(Name(Base), InMemory(), Data);
    }
    std::vector<uint8_t> ContentsOf(const std::string& Base) {
        return testkit::EngineFileBytes(Name(Base), InMemory());
    }

    TEngineHolder FEngine;
    testkit::TTempDirectory FDirectory{"veskar-efile"};
};

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, EngineFile, ::testing::Values(true, false),
                         [](const auto& Info) { return Info.param ? "Memory" : "Disk"; });

TEST_P(EngineFile, WritesSeeksAndReadsBack) {
    auto File = MakeFile("a.dat");
    File->CreateFile();
    EXPECT_TRUE(File->IsOpen());
    EXPECT_GT(File->Handle(), 0);
    ASSERT_NE(File->BaseFile(), nullptr);
    const std::vector<uint8_t> Data = PatternBytes(70000, 3);
    EXPECT_EQ(File->Write(Data.data(), 70000), 70000);
    EXPECT_EQ(File->GetPos(), 70000);
    EXPECT_EQ(File->Seek(SeekFromBeginning, 100), 100);
    EXPECT_EQ(File->GetSize(), 70000);
    EXPECT_EQ(File->GetPos(), 100);  // GetSize keeps the position
    std::vector<uint8_t> Back(50);
    EXPECT_EQ(File->Read(Back.data(), 50), 50);
    EXPECT_EQ(Back, std::vector<uint8_t>(Data.begin() + 100, Data.begin() + 150));
    EXPECT_EQ(File->Seek(SeekFromEnd, -10), 69990);
    EXPECT_EQ(File->Read(Back.data(), 50, /*IgnoreLessBytes=*/true), 10);
    EXPECT_TRUE(File->Flush());

    // A write of 0 bytes cuts the file at the position.
    File->Seek(SeekFromBeginning, 40);
    EXPECT_EQ(File->Write(Data.data(), 0), 0);
    EXPECT_EQ(File->GetSize(), 40);
    File->CloseFile();
    EXPECT_EQ(ContentsOf("a.dat"), std::vector<uint8_t>(Data.begin(), Data.begin() + 40));
}

TEST_P(EngineFile, ReadAndWriteFailuresAreRaised) {
    auto File = MakeFile<TNamedFile>("a.dat");
    uint8_t Buffer[16] = {};
    // Nothing attached.
    EXPECT_EQ(RaisedBy([&] { File->Read(Buffer, 4, true); }).Code, VESKAR_READERR);
    EXPECT_EQ(RaisedBy([&] { File->Write(Buffer, 4); }).Code, VESKAR_WRITEERR);
    EXPECT_EQ(File->Seek(SeekFromBeginning, 5), 0);
    EXPECT_EQ(File->GetSize(), 0);
    EXPECT_FALSE(File->Flush());

    File->CreateFile();
    File->Write(Buffer, 8);
    File->Seek(SeekFromBeginning, 4);
    const TRaisedError Short = RaisedBy([&] { File->Read(Buffer, 8); });
    EXPECT_EQ(Short.Code, VESKAR_READERR);
    EXPECT_EQ(Short.TableName, "customer");
    File->Seek(SeekFromBeginning, 4);
    EXPECT_EQ(File->Read(Buffer, 8, true), 4);
    // A negative count is never a short read.
    EXPECT_EQ(RaisedBy([&] { File->Read(Buffer, -1, true); }).Code, VESKAR_READERR);
    EXPECT_EQ(RaisedBy([&] { File->Write(Buffer, -1); }).Code, VESKAR_WRITEERR);
}

TEST_P(EngineFile, StringsAreCutTo255BytesAndShortReadsAreRaised) {
    auto File = MakeFile("s.dat");
    File->CreateFile();
    const std::string Long(300, 'x');
    File->WriteString(Long);
    File->WriteString("");
    File->WriteString("abc");
    EXPECT_EQ(File->GetSize(), 1 + 255 + 1 + 1 + 3);
    File->Seek(SeekFromBeginning, 0);
    std::string Text;
    File->ReadString(Text);
    EXPECT_EQ(Text, std::string(255, 'x'));
    File->ReadString(Text);
    EXPECT_EQ(Text, "");
    File->ReadString(Text);
    EXPECT_EQ(Text, "abc");
    EXPECT_EQ(RaisedBy([&] { File->ReadString(Text, true); }).Code, VESKAR_READERR);

    // A length byte promising more than the file holds.
    const uint8_t Truncated[] = {10, 'h', 'i'};
    File->Write(Truncated, 3);
    File->Seek(SeekFromCurrent, -3);
    EXPECT_EQ(RaisedBy([&] { File->ReadString(Text); }).Code, VESKAR_READERR);
    File->Seek(SeekFromCurrent, -3);
    File->ReadString(Text, true);
    EXPECT_EQ(Text, "hi");
}

TEST_P(EngineFile, OpeningAMissingFileRaises11010NamedAfterTheTable) {
    auto File = MakeFile<TNamedFile>("missing.dat");
    EXPECT_FALSE(File->Exists());
    const TRaisedError Raised = RaisedBy([&] { File->OpenFile(); });
    EXPECT_EQ(Raised.Code, VESKAR_OSENOENT);
    EXPECT_EQ(Raised.TableName, "customer");
    EXPECT_FALSE(File->IsOpen());
}

TEST_P(EngineFile, ExclusiveOpensConflictWithOtherHandles) {
    CreateWith("x.dat", PatternBytes(10, 1));
    struct TCase {
        bool FirstExclusive;
        bool SecondExclusive;
        uint16_t Expected;
    };
    for (const TCase& Case : {TCase{false, false, 0}, TCase{false, true, VESKAR_OSEACCES},
                              TCase{true, false, VESKAR_OSEACCES}}) {
        SCOPED_TRACE(testing::Message() << Case.FirstExclusive << Case.SecondExclusive);
        auto First = MakeFile("x.dat");
        First->SetExclusive(Case.FirstExclusive);
        First->OpenFile();
        auto Second = MakeFile("x.dat");
        Second->SetExclusive(Case.SecondExclusive);
        EXPECT_EQ(RaisedBy([&] { Second->OpenFile(); }).Code, Case.Expected);
        EXPECT_EQ(Second->IsOpen(), Case.Expected == 0);
        if (Case.Expected == 0) {
            EXPECT_EQ(Second->BaseFile(), First->BaseFile());
            EXPECT_NE(Second->Handle(), First->Handle());
        }
    }
    // The destructors closed every handle: an exclusive open succeeds.
    auto Last = MakeFile("x.dat");
    Last->SetExclusive(true);
    EXPECT_NO_THROW(Last->OpenFile());
}

TEST_P(EngineFile, CloseDetachesAndCanBeRepeated) {
    CreateWith("c.dat", PatternBytes(4, 1));
    auto File = MakeFile("c.dat");
    File->OpenFile();
    File->CloseFile();
    EXPECT_FALSE(File->IsOpen());
    EXPECT_EQ(File->Handle(), 0);
    EXPECT_EQ(File->BaseFile(), nullptr);
    EXPECT_NO_THROW(File->CloseFile());
    EXPECT_FALSE(File->LockRegion(true, 0, 1));
}

TEST_P(EngineFile, RenameAndDeleteGoThroughTheRegistry) {
    CreateWith("old.dat", PatternBytes(20, 2));
    auto File = MakeFile<TNamedFile>("old.dat");
    File->RenameFile(Name("new.dat"));
    EXPECT_EQ(File->FileName(), Name("new.dat"));
    EXPECT_TRUE(File->Exists());
    EXPECT_FALSE(MakeFile("old.dat")->Exists());
    EXPECT_EQ(ContentsOf("new.dat"), PatternBytes(20, 2));

    // An open file can be neither renamed nor deleted.
    auto Other = MakeFile("new.dat");
    Other->OpenFile();
    const TRaisedError Raised = RaisedBy([&] { File->DeleteFile(); });
    EXPECT_EQ(Raised.Code, VESKAR_OSEACCES);
    EXPECT_EQ(Raised.TableName, "customer");
    EXPECT_EQ(RaisedBy([&] { File->RenameFile(Name("third.dat")); }).Code, VESKAR_OSEACCES);
    EXPECT_EQ(File->FileName(), Name("new.dat"));
    Other->CloseFile();
    File->DeleteFile();
    EXPECT_FALSE(File->Exists());
}

TEST_P(EngineFile, RegionLocksExcludeOverlapsAcrossHandles) {
    CreateWith("l.dat", PatternBytes(4, 1));
    auto First = MakeFile("l.dat");
    First->OpenFile();
    auto Second = MakeFile("l.dat");
    Second->OpenFile();
    EXPECT_TRUE(First->LockRegion(true, 10, 5));
    EXPECT_FALSE(Second->LockRegion(true, 14, 1));
    EXPECT_FALSE(First->LockRegion(true, 10, 5));
    EXPECT_TRUE(Second->LockRegion(true, 15, 1));
    EXPECT_TRUE(First->LockRegion(false, 10, 5));
    EXPECT_TRUE(Second->LockRegion(true, 14, 1));
    EXPECT_TRUE(Second->LockRegion(false, 14, 1));
    EXPECT_TRUE(Second->LockRegion(false, 15, 1));
}

TEST_P(EngineFile, CopiesRoundTripRawAndCompressed) {
    const std::vector<uint8_t> Data = PatternBytes(70000, 9);
    CreateWith("src.dat", Data);
    for (uint8_t Compression : {uint8_t{0}, uint8_t{6}}) {
        SCOPED_TRACE(int(Compression));
        auto Source = MakeFile("src.dat");
        Source->OpenFile();
        Source->CopyToFile(Name("copy.dat"), Compression, nullptr, nullptr, 10);
        auto Target = MakeFile("back.dat");
        Target->CreateFile();
        Target->CopyFromFile(Name("copy.dat"), nullptr, nullptr, 10);
        Target->CloseFile();
        EXPECT_EQ(ContentsOf("back.dat"), Data);
        MakeFile("copy.dat")->DeleteFile();
    }
    // A missing source names this file, not its proper name.
    auto Target = MakeFile<TNamedFile>("back.dat");
    Target->OpenFile();
    const TRaisedError Raised =
        RaisedBy([&] { Target->CopyFromFile(Name("none.dat"), nullptr, nullptr, 10); });
    EXPECT_EQ(Raised.Code, VESKAR_OSENOENT);
    EXPECT_EQ(Raised.TableName, Name("back.dat"));
}

TEST_P(EngineFile, StreamsOfSeveralFilesAreCopiedAndSkippedByHandle) {
    const std::vector<uint8_t> A = PatternBytes(100, 1), B = PatternBytes(70000, 2);
    CreateWith("a.dat", A);
    CreateWith("b.dat", B);
    auto Container = MakeFile("all.bak");
    Container->CreateFile();
    for (const char* Base : {"a.dat", "b.dat"}) {
        auto Source = MakeFile(Base);
        Source->OpenFile();
        Source->CopyTo(*Container, 5, nullptr, nullptr, 10);
    }
    Container->Seek(SeekFromBeginning, 0);
    auto Skipper = MakeFile("unused.dat");
    Skipper->SkipFrom(*Container, static_cast<int64_t>(A.size()));
    auto Target = MakeFile("b2.dat");
    Target->CreateFile();
    Target->CopyFrom(*Container, static_cast<int64_t>(B.size()), nullptr, nullptr, 10);
    Target->CloseFile();
    EXPECT_EQ(ContentsOf("b2.dat"), B);

    Container->Seek(SeekFromBeginning, 0);
    auto First = MakeFile("a2.dat");
    First->CreateFile();
    First->CopyFrom(*Container, static_cast<int64_t>(A.size()), nullptr, nullptr, 10);
    First->CloseFile();
    EXPECT_EQ(ContentsOf("a2.dat"), A);
}

// --- Disk only ---------------------------------------------------------------------------------

TEST_P(EngineFile, AReadOnlyDiskFileRefusesWrites) {
    if (InMemory()) GTEST_SKIP() << "disk attribute";
    CreateWith("r.dat", PatternBytes(8, 1));
    {
        auto File = MakeFile("r.dat");
        File->SetReadOnly(true);
        File->OpenFile();
        EXPECT_TRUE(File->ReadOnly());
        EXPECT_FALSE(File->MarkedReadOnly());
        uint8_t Byte = 0;
        EXPECT_EQ(RaisedBy([&] { File->Write(&Byte, 1); }).Code, VESKAR_WRITEERR);
    }
    ASSERT_EQ(chmod(Name("r.dat").c_str(), 0444), 0);
    auto File = MakeFile("r.dat");
    File->OpenFile();
    EXPECT_TRUE(File->ReadOnly());
    EXPECT_TRUE(File->MarkedReadOnly());
}

}  // namespace
}  // namespace veskar

namespace veskar {
namespace {

// A read that fails (here: the unmapped first page of the process's own
// memory, which reads as an I/O error) is raised even where short reads are
// accepted, and never passes for a count.
TEST(EngineFileFailures, AFailedReadIsRaisedAlsoWhereShortReadsAreAccepted) {
    TEngineHolder Engine;
    Engine->Initialize("db.lck");
    TNamedFile File;
    File.SetFileName("/proc/self/mem");
    File.SetReadOnly(true);
    if (!File.Exists() || RaisedBy([&] { File.OpenFile(); }).Code != 0)
        GTEST_SKIP() << "/proc/self/mem cannot be opened here";
    uint8_t Buffer[16] = {};
    ASSERT_EQ(File.Seek(SeekFromBeginning, 0), 0);
    EXPECT_EQ(RaisedBy([&] { File.Read(Buffer, 16, true); }).Code, VESKAR_READERR);
    File.CloseFile();
}

}  // namespace
}  // namespace veskar
