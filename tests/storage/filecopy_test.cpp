// Whole-file copies and the compressed copy stream: round trips, streams back
// to back, the stored header, damaged streams, failed reads and writes, and
// progress reports.

#include "storage/filecopy.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/engine.h"
#include "foundation/zlibcomp.h"
#include "storage/basefile.h"
#include "storage/memoryfile.h"
#include "tests/testing/bytes.h"
#include "tests/testing/childprocess.h"
#include "tests/testing/tempdirectory.h"

namespace veskar {
namespace {

constexpr int32_t ReadFailed = -int32_t(VESKAR_READERR);
constexpr int32_t WriteFailed = -int32_t(VESKAR_WRITEERR);

using TBytes = std::vector<uint8_t>;

// Half compressible text, half noise, so that pieces of both kinds occur.
TBytes TestData(size_t Size, uint32_t Seed) {
    TBytes Data(Size);
    uint32_t State = Seed * 2654435761u + 1;
    for (size_t I = 0; I < Size; ++I) {
        State = State * 1664525u + 1013904223u;
        Data[I] = (I / 4096) % 2 ? static_cast<uint8_t>(State >> 24) : static_cast<uint8_t>('a' + I % 26);
    }
    return Data;
}

TBytes Compressed(const TBytes& Data) {
    uint32_t OutBytes = 0;
    void* Out = nullptr;
    CompressBuffer(Data.data(), uint32_t(Data.size()), 6, OutBytes, Out);
    TBytes Result(static_cast<uint8_t*>(Out), static_cast<uint8_t*>(Out) + OutBytes);
    std::free(Out);
    return Result;
}

using testkit::AppendValue;
using testkit::LoadValue;

// A memory file that takes only Capacity bytes in all: a full disk.
class TFullMemoryFile : public TMemoryFile {
public:
    TFullMemoryFile(TDataEngine* Owner, int64_t Capacity) : TMemoryFile(Owner), FLeft(Capacity) {}
    int32_t Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes) override {
        if (NumBytes == 0) return TMemoryFile::Write(FileHandle, Buffer, 0);
        const int32_t Count = int32_t(std::min<int64_t>(NumBytes, FLeft));
        FLeft -= Count;
        return Count == 0 ? 0 : TMemoryFile::Write(FileHandle, Buffer, Count);
    }

private:
    int64_t FLeft;
};

// A memory file whose reads fail from the FailAt-th call on.
class TFailingMemoryFile : public TMemoryFile {
public:
    TFailingMemoryFile(TDataEngine* Owner, int FailAt, int32_t Result)
        : TMemoryFile(Owner), FFailAt(FailAt), FResult(Result) {}
    int32_t Read(int32_t FileHandle, void* Buffer, int32_t NumBytes) override {
        if (FArmed && ++FCalls >= FFailAt)
            return FResult >= 0 ? TMemoryFile::Read(FileHandle, Buffer, std::min(NumBytes, FResult))
                                : FResult;
        return TMemoryFile::Read(FileHandle, Buffer, NumBytes);
    }
    void Arm() { FArmed = true; }

private:
    int FFailAt;
    int32_t FResult;
    int FCalls = 0;
    bool FArmed = false;
};

struct TProgressLog {
    std::vector<std::string> Names;
    std::vector<uint16_t> Percents;
    static void Callback(void* ClientData, const std::string& FileName, uint16_t PercentDone) {
        auto* Log = static_cast<TProgressLog*>(ClientData);
        Log->Names.push_back(FileName);
        Log->Percents.push_back(PercentDone);
    }
};

class FileCopyTest : public ::testing::Test {
protected:
    // A scratch directory, made for the tests that need one.
    const std::string& Dir() {
        if (!FDir) FDir.emplace("veskar-copy");
        return FDir->Path();
    }

    // A registered file holding Data, open; returns the handle.
    int32_t Make(const std::string& Name, const TBytes& Data, TBaseFile*& File,
                 bool IsMemory = true) {
        const int32_t Handle = E().CreateFile(Name, IsMemory, File);
        EXPECT_GT(Handle, 0);
        if (!Data.empty()) {
            EXPECT_EQ(File->Write(Handle, Data.data(), int32_t(Data.size())), int32_t(Data.size()));
        }
        return Handle;
    }
    static TBytes Content(TBaseFile* File, int32_t Handle) {
        TBytes Data(size_t(File->FileSize()));
        File->Seek(Handle, SeekFromBeginning, 0);
        if (!Data.empty()) {
            EXPECT_EQ(File->Read(Handle, Data.data(), int32_t(Data.size())), int32_t(Data.size()));
        }
        return Data;
    }
    TBytes Content(const std::string& Name, bool IsMemory = true) {
        TBaseFile* File = nullptr;
        TFileOpenFlags Flags;
        const int32_t Handle = E().OpenFile(Name, IsMemory, File, Flags);
        EXPECT_GT(Handle, 0);
        if (Handle <= 0) return {};
        TBytes Data = Content(File, Handle);
        E().CloseFile(File, IsMemory, Handle);
        return Data;
    }
    void Close(TBaseFile* File, int32_t Handle, bool IsMemory = true) {
        EXPECT_EQ(E().CloseFile(File, IsMemory, Handle), 0);
    }
    TDataEngine& E() { return *FEngine; }

    TEngineHolder FEngine;
    std::optional<testkit::TTempDirectory> FDir;
};

TEST_F(FileCopyTest, WholeFileRoundTrips) {
    const size_t Sizes[] = {0, 1, 65535, 65536, 65537, 200000};
    for (const uint8_t Compression : {0, 1, 9}) {
        for (const size_t Size : Sizes) {
            SCOPED_TRACE(testing::Message() << "size " << Size << " level " << int(Compression));
            const TBytes Data = TestData(Size, uint32_t(Size));
            TBaseFile* Source = nullptr;
            const int32_t H = Make("Temp/source.dat", Data, Source);
            ASSERT_EQ(E().CopyToFile(Source, H, true, "Temp/copy.bak", Compression, nullptr,
                                     nullptr, 5),
                      0);
            Close(Source, H);
            const TBytes Stream = Content("Temp/copy.bak");
            if (Compression == 0) {
                EXPECT_EQ(Stream, Data);
            } else {
                // Header, then one piece per 64 KB (none for an empty file).
                size_t At = CopyStreamHeaderSize, Pieces = 0;
                while (At < Stream.size()) {
                    At += 4 + size_t(LoadValue<int32_t>(Stream, At));
                    ++Pieces;
                }
                EXPECT_EQ(At, Stream.size());
                EXPECT_EQ(Pieces, (Size + 65535) / 65536);
                EXPECT_EQ(Stream[16], Compression);
            }
            TBaseFile* Target = nullptr;
            const int32_t T = Make("Temp/target.dat", {}, Target);
            ASSERT_EQ(E().CopyFromFile(Target, T, true, "Temp/copy.bak", nullptr, nullptr, 5), 0);
            EXPECT_EQ(Content(Target, T), Data);
            Close(Target, T);
            ASSERT_EQ(E().DeleteFile("Temp/copy.bak", true), 0);
        }
    }
}

TEST_F(FileCopyTest, DiskRoundTripThroughACompressedStream) {
    const TBytes Data = TestData(200000, 7);
    TBaseFile* Source = nullptr;
    const int32_t H = Make(Dir() + "/src.dat", Data, Source, false);
    ASSERT_EQ(E().CopyToFile(Source, H, false, Dir() + "/src.bak", 6, nullptr, nullptr, 10), 0);
    Close(Source, H, false);
    TBaseFile* Target = nullptr;
    const int32_t T = Make(Dir() + "/dst.dat", {}, Target, false);
    ASSERT_EQ(E().CopyFromFile(Target, T, false, Dir() + "/SRC.BAK", nullptr, nullptr, 10), 0);
    EXPECT_EQ(Content(Target, T), Data);
    Close(Target, T, false);
    EXPECT_TRUE(E().PhysicalFileList().empty());
}

TEST_F(FileCopyTest, StreamsBackToBackInOneFile) {
    const TBytes A = TestData(65536, 1), B = TestData(70001, 2);
    const std::string Trailer = "END";
    for (const uint8_t Compression : {0, 6}) {
        for (const bool SkipFirst : {false, true}) {
            SCOPED_TRACE(testing::Message() << "level " << int(Compression) << " skip " << SkipFirst);
            TBaseFile *FileA = nullptr, *FileB = nullptr, *Stream = nullptr;
            const int32_t HA = Make("Temp/a.dat", A, FileA);
            const int32_t HB = Make("Temp/b.dat", B, FileB);
            const int32_t HS = Make("Temp/all.bak", {}, Stream);
            ASSERT_EQ(Stream->Write(HS, "HDR", 3), 3);
            ASSERT_EQ(E().CopyToHandle(FileA, HA, Stream, HS, Compression, nullptr, nullptr, 5), 0);
            ASSERT_EQ(E().CopyToHandle(FileB, HB, Stream, HS, Compression, nullptr, nullptr, 5), 0);
            ASSERT_EQ(Stream->Write(HS, Trailer.data(), 3), 3);
            Close(FileA, HA);
            Close(FileB, HB);

            ASSERT_EQ(Stream->Seek(HS, SeekFromBeginning, 3), 3);
            TBaseFile *OutA = nullptr, *OutB = nullptr;
            const int32_t OA = Make("Temp/outa.dat", {}, OutA);
            const int32_t OB = Make("Temp/outb.dat", TBytes(100000, 0xFF), OutB);
            if (SkipFirst) {
                ASSERT_EQ(E().SkipFromHandle(Stream, HS, int64_t(A.size())), 0);
            } else {
                ASSERT_EQ(E().CopyFromHandle(OutA, OA, Stream, HS, int64_t(A.size()), nullptr,
                                             nullptr, 5),
                          0);
                EXPECT_EQ(Content(OutA, OA), A);
            }
            ASSERT_EQ(E().CopyFromHandle(OutB, OB, Stream, HS, int64_t(B.size()), nullptr, nullptr, 5),
                      0);
            // The longer old contents of the target are gone.
            EXPECT_EQ(Content(OutB, OB), B);
            char After[4] = {};
            EXPECT_EQ(Stream->Read(HS, After, 4), 3);
            EXPECT_EQ(std::string(After), Trailer);
            Close(OutA, OA);
            Close(OutB, OB);
            Close(Stream, HS);
            for (const char* Name : {"Temp/a.dat", "Temp/b.dat", "Temp/all.bak", "Temp/outa.dat",
                                     "Temp/outb.dat"})
                ASSERT_EQ(E().DeleteFile(Name, true), 0);
        }
    }
}

TEST_F(FileCopyTest, GoldenHeaderBytes) {
    EXPECT_EQ(MD5DigestToHex(CompressionStreamDigest()), "3F9B112056D1844BBF86D2AB5BF3FEFE");
    const TBytes One = {0x5A};
    TBaseFile* Source = nullptr;
    const int32_t H = Make("Temp/one.dat", One, Source);
    ASSERT_EQ(E().CopyToFile(Source, H, true, "Temp/one.bak", 6, nullptr, nullptr, 5), 0);
    const TBytes Stream = Content("Temp/one.bak");
    const uint8_t Digest[16] = {0x3F, 0x9B, 0x11, 0x20, 0x56, 0xD1, 0x84, 0x4B,
                                0xBF, 0x86, 0xD2, 0xAB, 0x5B, 0xF3, 0xFE, 0xFE};
    ASSERT_GE(Stream.size(), 21u);
    EXPECT_EQ(TBytes(Stream.begin(), Stream.begin() + 16), TBytes(Digest, Digest + 16));
    EXPECT_EQ(Stream[16], 6);
    const int32_t Length = LoadValue<int32_t>(Stream, 17);
    EXPECT_EQ(Stream.size(), 17u + 4u + size_t(Length));
    void* Out = nullptr;
    uint32_t OutBytes = 0;
    DecompressBuffer(Stream.data() + 21, uint32_t(Length), Out, OutBytes);
    EXPECT_EQ(TBytes(static_cast<uint8_t*>(Out), static_cast<uint8_t*>(Out) + OutBytes), One);
    std::free(Out);

    // A 64 KB file is one piece that covers it all, with no empty piece after.
    Source->Seek(H, SeekFromBeginning, 0);
    const TBytes Full = TestData(65536, 3);
    ASSERT_EQ(Source->Write(H, Full.data(), 65536), 65536);
    ASSERT_EQ(E().CopyToFile(Source, H, true, "Temp/full.bak", 6, nullptr, nullptr, 5), 0);
    const TBytes FullStream = Content("Temp/full.bak");
    EXPECT_EQ(FullStream.size(), 21u + size_t(LoadValue<int32_t>(FullStream, 17)));
    Close(Source, H);
}

TEST_F(FileCopyTest, DamagedStreamsFailInBothReaders) {
    const TBytes Piece = TestData(65536, 4);
    const TBytes Small = TestData(1000, 5);
    const TBytes Big = TestData(70000, 6);
    struct TCase {
        const char* Name;
        std::vector<TBytes> Parts;  // stored after the header, as they are
        int64_t Total;              // what the handle reader is told
        bool WholeFileFails;        // the whole-file reader has no total to check
    };
    auto Framed = [](const TBytes& Stored) {
        TBytes Result;
        AppendValue<int32_t>(Result, int32_t(Stored.size()));
        Result.insert(Result.end(), Stored.begin(), Stored.end());
        return Result;
    };
    auto Length = [](int32_t Value) {
        TBytes Result;
        AppendValue<int32_t>(Result, Value);
        return Result;
    };
    const TBytes GoodPiece = Framed(Compressed(Piece));
    const TCase Cases[] = {
        {"negative length", {GoodPiece, Length(-5), Compressed(Small)}, 66536, true},
        {"zero length", {GoodPiece, Length(0), Compressed(Small)}, 66536, true},
        {"length above the reader's buffer", {Length(131073), TBytes(131073, 0)}, 65536, true},
        {"piece cut short", {GoodPiece, Length(5000), TBytes(100, 1)}, 66536, true},
        {"length cut short", {GoodPiece, TBytes{1, 0}}, 66536, true},
        {"piece inflating past 64 KB", {Framed(Compressed(Big))}, 70000, true},
        {"bad zlib data", {GoodPiece, Framed(TBytes{1, 2, 3, 4, 5, 6, 7, 8})}, 66536, true},
        {"short piece before another", {Framed(Compressed(Small)), Framed(Compressed(Small))}, 2000, true},
        {"piece longer than the total", {GoodPiece}, 1000, false},
        {"stream ends before the total", {GoodPiece}, 100000, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TBytes Stream(reinterpret_cast<const uint8_t*>(&CompressionStreamDigest()),
                      reinterpret_cast<const uint8_t*>(&CompressionStreamDigest()) + 16);
        Stream.push_back(6);
        for (const TBytes& Part : C.Parts) Stream.insert(Stream.end(), Part.begin(), Part.end());
        TBaseFile *Source = nullptr, *Target = nullptr;
        const int32_t S = Make("Temp/bad.bak", Stream, Source);
        const int32_t T = Make("Temp/target.dat", {}, Target);

        Source->Seek(S, SeekFromBeginning, 0);
        EXPECT_LT(E().CopyFromHandle(Target, T, Source, S, C.Total, nullptr, nullptr, 5), 0);
        EXPECT_LE(Target->FileSize(), C.Total);
        Source->Seek(S, SeekFromBeginning, 0);
        EXPECT_LT(E().SkipFromHandle(Source, S, C.Total), 0);
        Close(Source, S);
        const int32_t Result = E().CopyFromFile(Target, T, true, "Temp/bad.bak", nullptr, nullptr, 5);
        if (C.WholeFileFails) {
            EXPECT_LT(Result, 0);
        }
        Close(Target, T);
        ASSERT_EQ(E().DeleteFile("Temp/bad.bak", true), 0);
        ASSERT_EQ(E().DeleteFile("Temp/target.dat", true), 0);
    }
}

TEST_F(FileCopyTest, ShortWriteIsAnError) {
    const TBytes Data = TestData(200000, 8);
    TBaseFile* Source = nullptr;
    const int32_t H = Make("Temp/s.dat", Data, Source);
    for (const uint8_t Compression : {0, 1}) {
        SCOPED_TRACE(int(Compression));
        for (const int64_t Capacity : {0, 10, 17, 50000}) {
            TFullMemoryFile Full(&E(), Capacity);
            const int32_t F = Full.CreateNew();
            EXPECT_EQ(E().CopyToHandle(Source, H, &Full, F, Compression, nullptr, nullptr, 5),
                      WriteFailed);
        }
    }
    // Reading a stream into a full target.
    ASSERT_EQ(E().CopyToFile(Source, H, true, "Temp/s.bak", 6, nullptr, nullptr, 5), 0);
    TFullMemoryFile Full(&E(), 150000);
    const int32_t F = Full.CreateNew();
    EXPECT_EQ(E().CopyFromFile(&Full, F, true, "Temp/s.bak", nullptr, nullptr, 5), WriteFailed);
    TBaseFile* Stream = nullptr;
    TFileOpenFlags Flags;
    const int32_t S = E().OpenFile("Temp/s.bak", true, Stream, Flags);
    TFullMemoryFile Full2(&E(), 150000);
    const int32_t F2 = Full2.CreateNew();
    EXPECT_EQ(E().CopyFromHandle(&Full2, F2, Stream, S, 200000, nullptr, nullptr, 5), WriteFailed);
    Close(Stream, S);
    Close(Source, H);
}

TEST_F(FileCopyTest, ForkCopyOntoAFullDiskFails) {
    const std::string Target = Dir() + "/big.copy";
    const int ExitCode = testkit::RunInChildProcess([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit Limit = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &Limit);
        int Status = 0;
        {
            TEngineHolder Engine;
            TBaseFile* Source = nullptr;
            const int32_t H = Engine->CreateFile("Temp/big.dat", true, Source);
            const TBytes Data = TestData(400000, 9);
            Source->Write(H, Data.data(), int32_t(Data.size()));
            for (const uint8_t Compression : {0, 1}) {
                const int32_t Result =
                    Engine->CopyToFile(Source, H, false, Target, Compression, nullptr, nullptr, 5);
                if (Result != WriteFailed) Status |= 1;
                // The partial copy is not left behind to pass for a whole one.
                if (std::filesystem::exists(Target)) Status |= 2;
            }
        }
        return Status;
    });
    ASSERT_NE(ExitCode, -1);  // started, and exited normally
    EXPECT_EQ(ExitCode, 0);
}

TEST_F(FileCopyTest, CopyOntoDevFullFails) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TBaseFile* Source = nullptr;
    const int32_t H = Make("Temp/s.dat", TestData(1000, 1), Source);
    TBaseFile* Full = nullptr;
    TFileOpenFlags Flags;
    const int32_t F = E().OpenFile("/dev/full", false, Full, Flags);
    if (F < 0) GTEST_SKIP() << "/dev/full cannot be opened";
    EXPECT_EQ(E().CopyToHandle(Source, H, Full, F, 0, nullptr, nullptr, 5), WriteFailed);
    EXPECT_EQ(E().CopyToHandle(Source, H, Full, F, 6, nullptr, nullptr, 5), WriteFailed);
    Close(Full, F, false);
    Close(Source, H);
}

TEST_F(FileCopyTest, FailedOrShortReadIsAnError) {
    const TBytes Data = TestData(200000, 10);
    for (const int32_t FailResult : {-int32_t(VESKAR_OSUNKNOWN), 100}) {
        SCOPED_TRACE(FailResult);
        TFailingMemoryFile Source(&E(), 2, FailResult);
        const int32_t H = Source.CreateNew();
        ASSERT_EQ(Source.Write(H, Data.data(), int32_t(Data.size())), int32_t(Data.size()));
        Source.Arm();
        TMemoryFile Target(&E());
        const int32_t T = Target.CreateNew();
        EXPECT_EQ(E().CopyToHandle(&Source, H, &Target, T, 0, nullptr, nullptr, 5), ReadFailed);
        EXPECT_EQ(E().CopyToFile(&Source, H, true, "Temp/x.bak", 6, nullptr, nullptr, 5), ReadFailed);
        EXPECT_FALSE(E().FileExists("Temp/x.bak", true));
    }
    // A raw stream that ends before its total.
    TBaseFile* Raw = nullptr;
    const int32_t R = Make("Temp/raw.bak", TestData(1000, 1), Raw);
    TMemoryFile Target(&E());
    const int32_t T = Target.CreateNew();
    Raw->Seek(R, SeekFromBeginning, 0);
    EXPECT_EQ(E().CopyFromHandle(&Target, T, Raw, R, 5000, nullptr, nullptr, 5), ReadFailed);
    EXPECT_LE(Target.FileSize(), 5000);
    Raw->Seek(R, SeekFromBeginning, 0);
    EXPECT_EQ(E().SkipFromHandle(Raw, R, 5000), ReadFailed);
    Close(Raw, R);
}

TEST_F(FileCopyTest, ProgressReports) {
    const TBytes Data = TestData(200000, 11);
    TBaseFile* Source = nullptr;
    const int32_t H = Make("Temp/p.dat", Data, Source);
    TProgressLog Log;
    ASSERT_EQ(E().CopyToFile(Source, H, true, "Temp/p.bak", 0, &Log, TProgressLog::Callback, 25), 0);
    EXPECT_EQ(Log.Percents, (std::vector<uint16_t>{0, 32, 65, 98, 100}));
    EXPECT_EQ(Log.Names.front(), "Temp/p.dat");

    TBaseFile* Target = nullptr;
    const int32_t T = Make("Temp/q.dat", {}, Target);
    TProgressLog Back;
    ASSERT_EQ(E().CopyFromFile(Target, T, true, "Temp/p.bak", &Back, TProgressLog::Callback, 50), 0);
    EXPECT_EQ(Back.Percents, (std::vector<uint16_t>{0, 65, 100}));
    EXPECT_EQ(Back.Names.front(), "Temp/q.dat");

    TProgressLog Empty;
    TBaseFile* Nothing = nullptr;
    const int32_t N = Make("Temp/n.dat", {}, Nothing);
    ASSERT_EQ(E().CopyToFile(Nothing, N, true, "Temp/n.bak", 6, &Empty, TProgressLog::Callback, 5), 0);
    EXPECT_EQ(Empty.Percents, (std::vector<uint16_t>{0, 100}));
    Close(Nothing, N);
    Close(Target, T);
    Close(Source, H);
}

// A host's compression step that gives a piece the readers would refuse
// (empty, or longer than their buffer) fails the copy instead of writing a
// stream that can never be read back.
TEST_F(FileCopyTest, PiecesTheReadersWouldRefuseAreNeverWritten) {
    static int32_t PieceBytes = 0;
    auto Step = [](void*, const void*, int32_t, int32_t& OutBytes, void*& OutBuffer, uint8_t) {
        OutBuffer = std::calloc(size_t(std::max(PieceBytes, 1)), 1);
        OutBytes = PieceBytes;
    };
    E().SetCompressCallback(nullptr, Step);
    TBaseFile* Source = nullptr;
    const int32_t H = Make("Temp/s.dat", TestData(1000, 1), Source);
    for (const int32_t Bytes : {0, CopyMaxStoredPieceSize + 1}) {
        SCOPED_TRACE(Bytes);
        PieceBytes = Bytes;
        EXPECT_EQ(E().CopyToFile(Source, H, true, "Temp/c.bak", 6, nullptr, nullptr, 5),
                  -int32_t(VESKAR_COMPRESS));
        EXPECT_FALSE(E().FileExists("Temp/c.bak", true));
    }
    // The largest piece the readers take is written.
    PieceBytes = CopyMaxStoredPieceSize;
    EXPECT_EQ(E().CopyToFile(Source, H, true, "Temp/c.bak", 6, nullptr, nullptr, 5), 0);
    E().SetCompressCallback(nullptr, nullptr);
    Close(Source, H);
}

TEST_F(FileCopyTest, TargetThatCannotBeMadeCopiesNothing) {
    TBaseFile* Source = nullptr;
    const int32_t H = Make("Temp/s.dat", TestData(100, 1), Source);
    TBaseFile* Busy = nullptr;
    const int32_t B = Make("Temp/busy.bak", TBytes{1, 2, 3}, Busy);
    EXPECT_EQ(E().CopyToFile(Source, H, true, "Temp/busy.bak", 0, nullptr, nullptr, 5),
              -int32_t(VESKAR_OSEACCES));
    EXPECT_EQ(Content(Busy, B), (TBytes{1, 2, 3}));
    EXPECT_EQ(E().CopyFromFile(Source, H, true, "Temp/none.bak", nullptr, nullptr, 5),
              -int32_t(VESKAR_OSENOENT));
    EXPECT_EQ(E().CopyFromFile(Source, H, true, "Temp/busy.bak", nullptr, nullptr, 5),
              -int32_t(VESKAR_OSEACCES));
    EXPECT_EQ(Source->FileSize(), 100);
    EXPECT_EQ(E().CopyToFile(Source, H, true, "Temp/c.bak", 10, nullptr, nullptr, 5),
              -int32_t(VESKAR_COMPRESS));
    EXPECT_FALSE(E().FileExists("Temp/c.bak", true));
    Close(Busy, B);
    Close(Source, H);
}

}  // namespace
}  // namespace veskar
