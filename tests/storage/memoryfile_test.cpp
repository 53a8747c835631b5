// Memory files: 64 KB chunks, per-handle positions, truncation and the
// emulated byte-range locks.

#include "storage/memoryfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/testing/bytes.h"

namespace veskar {
namespace {

using testkit::PatternBytes;

class MemoryFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        FFile = std::make_unique<TMemoryFile>(FEngine.get());
        FFile->SetFileName("Memory/t.dat");
        FHandle = FFile->CreateNew();
        ASSERT_EQ(FHandle, 1);
    }

    void WriteAt(int64_t Position, const std::vector<uint8_t>& Data) {
        ASSERT_EQ(FFile->Seek(FHandle, SeekFromBeginning, Position), Position);
        ASSERT_EQ(FFile->Write(FHandle, Data.data(), int32_t(Data.size())), int32_t(Data.size()));
    }
    std::vector<uint8_t> ReadAt(int64_t Position, int32_t Count) {
        std::vector<uint8_t> Data(size_t(std::max(Count, 0)), 0xEE);
        FFile->Seek(FHandle, SeekFromBeginning, Position);
        const int32_t Got = FFile->Read(FHandle, Data.data(), Count);
        Data.resize(size_t(std::max(Got, 0)));
        return Data;
    }

    TEngineHolder FEngine;
    std::unique_ptr<TMemoryFile> FFile;
    int32_t FHandle = 0;
};

TEST_F(MemoryFileTest, ReadsAndWritesAtAndAcrossTheChunkBoundary) {
    struct TCase {
        int64_t Position;
        size_t Size;
    };
    const TCase Cases[] = {
        {0, 65536},        // exactly one chunk
        {65535, 1},        // last byte of the first chunk
        {65536, 1},        // first byte of the second chunk
        {65530, 12},       // across the boundary
        {65536 - 100, 65536 + 200},  // over a whole chunk and two boundaries
        {3 * 65536 - 1, 2},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Position);
        FFile->Seek(FHandle, SeekFromBeginning, 0);
        ASSERT_EQ(FFile->Write(FHandle, nullptr, 0), 0);  // empty the file
        const auto Data = PatternBytes(C.Size, uint8_t(C.Position));
        WriteAt(C.Position, Data);
        EXPECT_EQ(FFile->FileSize(), C.Position + int64_t(C.Size));
        EXPECT_EQ(FFile->Seek(FHandle, SeekFromCurrent, 0), C.Position + int64_t(C.Size));
        EXPECT_EQ(FFile->FileBufferSize() % 65536, 0);
        EXPECT_GE(FFile->FileBufferSize(), FFile->FileSize());
        EXPECT_EQ(ReadAt(C.Position, int32_t(C.Size)), Data);
        // The gap before the data reads as zeros.
        const auto Gap = ReadAt(0, int32_t(std::min<int64_t>(C.Position, 70000)));
        EXPECT_TRUE(std::all_of(Gap.begin(), Gap.end(), [](uint8_t B) { return B == 0; }));
    }
}

TEST_F(MemoryFileTest, ReadIsCutAtTheEndAndEmptyOutsideTheFile) {
    const auto Data = PatternBytes(120, 1);
    WriteAt(0, Data);
    EXPECT_EQ(ReadAt(90, 100), std::vector<uint8_t>(Data.begin() + 90, Data.end()));
    EXPECT_EQ(FFile->Seek(FHandle, SeekFromCurrent, 0), 120);
    EXPECT_TRUE(ReadAt(120, 10).empty());
    EXPECT_TRUE(ReadAt(500, 10).empty());
    // A negative position reads nothing and writes nothing.
    EXPECT_EQ(FFile->Seek(FHandle, SeekFromBeginning, -5), -5);
    uint8_t Byte = 0;
    EXPECT_EQ(FFile->Read(FHandle, &Byte, 1), 0);
    EXPECT_EQ(FFile->Write(FHandle, &Byte, 1), 0);
    EXPECT_EQ(FFile->FileSize(), 120);
}

TEST_F(MemoryFileTest, ZeroByteWriteTruncatesAndALaterExtensionReadsZeros) {
    WriteAt(0, std::vector<uint8_t>(70000, 0xAA));
    ASSERT_EQ(FFile->Seek(FHandle, SeekFromBeginning, 40), 40);
    EXPECT_EQ(FFile->Write(FHandle, nullptr, 0), 0);
    EXPECT_EQ(FFile->FileSize(), 40);
    EXPECT_EQ(ReadAt(0, 100).size(), 40u);
    // Growing again must not bring back the cut bytes.
    WriteAt(69999, {0x55});
    const auto All = ReadAt(0, 70000);
    ASSERT_EQ(All.size(), 70000u);
    EXPECT_TRUE(std::all_of(All.begin(), All.begin() + 40, [](uint8_t B) { return B == 0xAA; }));
    EXPECT_TRUE(std::all_of(All.begin() + 40, All.end() - 1, [](uint8_t B) { return B == 0; }));
    EXPECT_EQ(All.back(), 0x55);
    // Truncation to 0 frees every chunk.
    FFile->Seek(FHandle, SeekFromBeginning, 0);
    EXPECT_EQ(FFile->Write(FHandle, nullptr, 0), 0);
    EXPECT_EQ(FFile->FileSize(), 0);
    EXPECT_EQ(FFile->FileBufferSize(), 0);
    // A zero-byte write past the end extends the file with zeros.
    FFile->Seek(FHandle, SeekFromBeginning, 65537);
    EXPECT_EQ(FFile->Write(FHandle, nullptr, 0), 0);
    EXPECT_EQ(FFile->FileSize(), 65537);
    const auto Zeros = ReadAt(0, 65537);
    ASSERT_EQ(Zeros.size(), 65537u);
    EXPECT_TRUE(std::all_of(Zeros.begin(), Zeros.end(), [](uint8_t B) { return B == 0; }));
}

TEST_F(MemoryFileTest, SeeksFromStartCurrentAndEnd) {
    const auto Data = PatternBytes(1000, 3);
    WriteAt(0, Data);
    EXPECT_EQ(FFile->Seek(FHandle, SeekFromEnd, -10), 990);
    std::vector<uint8_t> Tail(10);
    EXPECT_EQ(FFile->Read(FHandle, Tail.data(), 10), 10);
    EXPECT_EQ(Tail, std::vector<uint8_t>(Data.end() - 10, Data.end()));
    EXPECT_EQ(FFile->Seek(FHandle, SeekFromCurrent, -4), 996);
    EXPECT_EQ(FFile->Seek(FHandle, SeekFromEnd, 24), 1024);
    EXPECT_EQ(FFile->Seek(FHandle, SeekFromBeginning, 7), 7);
    // Positions saturate instead of wrapping.
    EXPECT_EQ(FFile->Seek(FHandle, SeekFromEnd, INT64_MAX), INT64_MAX);
}

TEST_F(MemoryFileTest, EachHandleHasItsOwnPosition) {
    const int32_t Second = FFile->Open();
    ASSERT_EQ(Second, 2);
    EXPECT_EQ(FFile->UseCount(), 2);
    WriteAt(0, PatternBytes(100, 9));
    EXPECT_EQ(FFile->Seek(Second, SeekFromCurrent, 0), 0);
    uint8_t First5[5];
    EXPECT_EQ(FFile->Read(Second, First5, 5), 5);
    EXPECT_EQ(First5[0], PatternBytes(100, 9)[0]);
    EXPECT_EQ(FFile->Seek(FHandle, SeekFromCurrent, 0), 100);
    // An unknown handle reads and writes nothing and seeks to 0.
    EXPECT_EQ(FFile->Read(77, First5, 5), 0);
    EXPECT_EQ(FFile->Write(77, First5, 5), 0);
    EXPECT_EQ(FFile->Seek(77, SeekFromEnd, 0), 0);
    EXPECT_EQ(FFile->FileSize(), 100);
}

TEST_F(MemoryFileTest, CreateNewEmptiesTheFile) {
    WriteAt(0, PatternBytes(70000, 1));
    ASSERT_EQ(FFile->Close(FHandle), 0);
    const int32_t Handle = FFile->CreateNew();
    EXPECT_EQ(Handle, 2);  // numbers are never reused
    EXPECT_EQ(FFile->FileSize(), 0);
    EXPECT_EQ(FFile->FileBufferSize(), 0);
}

// The lock cases: each step's expected result in order.
TEST_F(MemoryFileTest, EmulatedLocks) {
    struct TStep {
        bool Lock;
        int64_t Offset;
        int64_t Length;
        bool Expected;
    };
    const TStep Steps[] = {
        {true, 10, 5, true},     // 10..14
        {true, 14, 1, false},    // inside
        {true, 15, 1, true},     // right after
        {true, 10, 1, false},    // same start
        {true, 5, 5, true},      // 5..9, right before
        {true, 9, 2, false},     // over the start of 10..14
        {true, 0, 100, false},   // over everything
        {false, 10, 99, true},   // unlock ignores the length
        {true, 11, 2, true},     // 10..14 is free again
        {false, 12, 1, false},   // no lock starts at 12
        {false, 10, 5, false},   // already gone
        {true, 20, 0, false},    // empty range
        {true, -1, 2, false},    // negative offset
        {true, INT64_MAX - 1, 2, true},  // the very end
        {true, INT64_MAX, 1, false},
    };
    for (const TStep& S : Steps) {
        SCOPED_TRACE(testing::Message() << (S.Lock ? "lock " : "unlock ") << S.Offset << ","
                                        << S.Length);
        EXPECT_EQ(S.Lock ? FFile->Lock(S.Offset, S.Length) : FFile->Unlock(S.Offset, S.Length),
                  S.Expected);
    }
}

TEST_F(MemoryFileTest, LocksBelongToTheFileAndGoWithTheLastHandle) {
    const int32_t Second = FFile->Open();
    ASSERT_TRUE(FFile->Lock(100, 10));
    // Another handle of the file is another user of the same lock list.
    EXPECT_FALSE(FFile->Lock(105, 1));
    EXPECT_EQ(FFile->Close(Second), 0);
    EXPECT_FALSE(FFile->Lock(105, 1));  // closing another handle keeps it
    EXPECT_EQ(FFile->Close(FHandle), 0);
    EXPECT_EQ(FFile->UseCount(), 0);
    // With no handle open nobody can hold a lock.
    EXPECT_TRUE(FFile->Lock(105, 1));
}

}  // namespace
}  // namespace veskar
