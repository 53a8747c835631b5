// The per-file block cache: hits and misses, read-ahead bounds, victims of
// exclusive and shared files, runs of dirty blocks, growth and shrinking, the
// file limits and the ReadFlag race, asserted on the cache's I/O counters.

#include "storage/bufferedfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/engine.h"
#include "foundation/errorcodes.h"
#include "tests/testing/enginetesting.h"
#include "tests/testing/tableowner.h"
#include "tests/testing/tempdirectory.h"

namespace veskar {
namespace {

constexpr int32_t HeaderBytes = 16;
constexpr int32_t BlockBytes = 32;

// The contents a block holds on disk: its number, a version and a fill.
std::vector<uint8_t> BlockImage(int32_t Number, uint8_t Version, int32_t Size = BlockBytes) {
    std::vector<uint8_t> Data(static_cast<size_t>(Size));
    for (size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<uint8_t>(Number * 3 + I);
    Data[0] = static_cast<uint8_t>(Number);
    Data[1] = Version;
    return Data;
}

using testkit::ErrorOf;

// The table-side answers of the cache.
struct TFakeTable : testkit::TTestTableOwner {
    TFakeTable() { TableName = "orders"; }
};

// A cursor that counts the lock requests and answers "changed" on demand.
struct TFakeCursor : TBufferCursor {
    bool ReportChange = false;
    int LockRequests = 0;
    bool TryReadLockTable() override {
        ++LockRequests;
        return ReportChange;
    }
    int32_t GetReadAheadRecordCount(int32_t, uint8_t) override { return 1; }
    int32_t GetReadAheadBlockCount(int32_t) override { return 1; }
};

// A buffer that refuses a block whose version byte marks it as damaged, as
// a page that does not unpack does.
constexpr uint8_t DamagedVersion = 0xEE;
struct TCheckedBuffer : TBuffer {
    using TBuffer::TBuffer;
    void Read(const uint8_t* ReadBuffer) override {
        if (ReadBuffer[1] == DamagedVersion) Engine()->RaiseError(VESKAR_INDEXCORRUPT);
        TBuffer::Read(ReadBuffer);
    }
};

// A table file of plain blocks; its "header" holds the blocks-used count.
class TTestFile : public TBufferedFile {
public:
    explicit TTestFile(TBufferedFileOwner* Owner = nullptr) : TBufferedFile(Owner) {}
    ~TTestFile() override { CloseFile(); }

    int32_t BlockSize = BlockBytes;
    int32_t BufSize = BlockBytes;
    int32_t NextEnding = 1;
    int32_t MaxBuffers = 8;
    int32_t ReadAheadCount = 1;
    int64_t MaxBlocks = 0;

    std::unique_ptr<TBuffer> CreateBuffer() override {
        if (RefuseDamaged) return std::make_unique<TCheckedBuffer>(this);
        return std::make_unique<TBuffer>(this);
    }
    bool RefuseDamaged = false;
    [[noreturn]] void RaiseBuffersCorrupt() override {
        Engine()->RaiseError(VESKAR_FILECORRUPT, ErrorContext());
    }
    void CheckFileLimits() override { CheckAppendLimits(MaxBlocks); }
    void IncNextEndingNumber() override { ++NextEnding; }
    int32_t GetMaxBufferCount() override { return MaxBuffers; }
    int32_t GetDefaultReadAheadBuffers() override { return 1; }
    int32_t GetIOBlockSize() override { return BlockSize; }
    int32_t GetBufferSize() override { return BufSize; }
    int64_t GetHeaderSize() override { return HeaderBytes; }
    int32_t GetIOBlocksUsed() override { return NextEnding - 1; }
    uint32_t GetLastUpdateStamp() override { return 0; }
    int32_t GetMRUBuffers() override { return 2; }
    int32_t GetBufferExpand() override { return 4; }
    int32_t GetReadAheadCount(TBufferCursor*, uint8_t) override { return ReadAheadCount; }
    void ReadHeader() override {
        TFileSectionLock Section(*this);
        Seek(SeekFromBeginning, 0);
        Read(&NextEnding, sizeof NextEnding);
    }
    bool WriteHeader(bool) override {
        TFileSectionLock Section(*this);
        Seek(SeekFromBeginning, 0);
        Write(&NextEnding, sizeof NextEnding);
        return true;
    }
    void UpdateHeaderStamp() override {}
    void CheckHeader() override {}
    bool RepairHeader(TDataCursor*, bool) override { return true; }
    bool CheckForChanges() override { return false; }

    // Writes blocks 1..Count (version 0) after a header and sets the count.
    void Fill(int32_t Count) {
        std::vector<uint8_t> Header(HeaderBytes, 0);
        TFileSectionLock Section(*this);
        Seek(SeekFromBeginning, 0);
        Write(Header.data(), HeaderBytes);
        for (int32_t N = 1; N <= Count; ++N) Write(BlockImage(N, 0).data(), BlockSize);
        NextEnding = Count + 1;
        WriteHeader(true);
    }
    // The bytes of block N in the file.
    std::vector<uint8_t> OnDisk(int32_t N) {
        std::vector<uint8_t> Data(static_cast<size_t>(BlockSize));
        TFileSectionLock Section(*this);
        Seek(SeekFromBeginning, HeaderBytes + int64_t(N - 1) * BlockSize);
        Data.resize(size_t(Read(Data.data(), BlockSize, true)));
        return Data;
    }
    // Gets block N (which must be given) and returns its buffer.
    TBuffer* Get(int32_t N, uint8_t Direction = ReadDirectionNone,
                 TBufferCursor* Cursor = nullptr) {
        TBuffer* Buffer = nullptr;
        EXPECT_TRUE(GetBuffer(Cursor, 0, N, Direction != ReadDirectionNone, Direction, Buffer));
        return Buffer;
    }
    // Gets block N, stores a new version of its contents and releases it.
    void Change(int32_t N, uint8_t Version) {
        TBuffer* Buffer = Get(N);
        Buffer->CopyBuffer(BlockImage(N, Version).data());
        PutBuffer(Buffer);
    }
    // Gets and releases block N.
    void Touch(int32_t N, uint8_t Direction = ReadDirectionNone, TBufferCursor* Cursor = nullptr) {
        PutBuffer(Get(N, Direction, Cursor));
    }
};

std::vector<uint8_t> Contents(const TBuffer* Buffer) {
    return {Buffer->Buffer(), Buffer->Buffer() + Buffer->Size()};
}

// The counters of a file, taken before an action and compared after it.
struct TCounters {
    int64_t Hits, Misses, Reads, TotalReads, Writes;
    explicit TCounters(const TBufferedFile& F)
        : Hits(F.CacheHits()), Misses(F.CacheMisses()), Reads(F.Reads()),
          TotalReads(F.TotalReads()), Writes(F.Writes()) {}
};

class BufferCache : public ::testing::Test {
protected:
    void SetUp() override { FEngine->Initialize("db.lck"); }

    // A memory file with Blocks blocks, reopened with the given sharing.
    std::unique_ptr<TTestFile> MakeFile(int32_t Blocks, bool Exclusive, int32_t MaxBuffers = 8,
                                        TBufferedFileOwner* Owner = nullptr,
                                        const std::string& Name = "Memory/t.dat") {
        auto File = std::make_unique<TTestFile>(Owner);
        File->SetInMemory(true);
        File->SetFileName(Name);
        File->CreateFile();
        File->Fill(Blocks);
        File->CloseFile();
        File->SetExclusive(Exclusive);
        File->OpenFile();
        File->ReadHeader();
        File->MaxBuffers = MaxBuffers;
        File->InitializeBuffers();
        return File;
    }

    TEngineHolder FEngine;
};

// --- The buffer ---------------------------------------------------------------------------

TEST_F(BufferCache, ARefreshIsSkippedForHeldDirtyOrFlaggedBuffersAndConsumesTheFlag) {
    auto File = MakeFile(0, true);
    const std::vector<uint8_t> Old = BlockImage(1, 1), New = BlockImage(1, 2);
    enum TState { Clean, Held, Dirty, Flagged };
    for (TState State : {Clean, Held, Dirty, Flagged}) {
        SCOPED_TRACE(State);
        TBuffer Buffer(File.get());
        ASSERT_EQ(Buffer.Size(), BlockBytes);
        Buffer.CopyBuffer(Old.data());
        Buffer.IsDirty = State == Dirty;
        Buffer.UseCount = State == Held ? 1 : 0;
        Buffer.ReadFlag = State == Flagged;
        Buffer.Read(New.data());
        EXPECT_EQ(Contents(&Buffer), State == Clean ? New : Old);
        EXPECT_FALSE(Buffer.ReadFlag);
        EXPECT_EQ(Buffer.IsDirty, State == Dirty);
    }
}

TEST_F(BufferCache, ABufferGrowsWithZerosAndKeepsItsAllocationWhenShrunk) {
    auto File = MakeFile(0, true);
    TBuffer Buffer(File.get());
    Buffer.CopyBuffer(BlockImage(1, 1).data());
    Buffer.SetSize(8);
    EXPECT_EQ(Buffer.AllocatedSize(), BlockBytes);
    Buffer.SetSize(40);
    EXPECT_EQ(Buffer.Buffer()[9], BlockImage(1, 1)[9]);
    EXPECT_EQ(Buffer.Buffer()[39], 0);
    TBuffer Small(File.get());
    Small.SetSize(4);
    Small.Copy(Buffer);  // min of both sizes
    EXPECT_TRUE(Small.IsDirty);
    EXPECT_TRUE(Small.IsEqualToBuffer(Buffer.Buffer()));
    EXPECT_FALSE(Small.IsEqualTo(Buffer) && Buffer.IsEqualTo(Small));
    Buffer.WriteFlag = Buffer.ReadFlag = true;
    Buffer.Initialize(0);
    EXPECT_FALSE(Buffer.IsDirty || Buffer.WriteFlag || Buffer.ReadFlag);
    EXPECT_EQ(Contents(&Buffer), std::vector<uint8_t>(40, 0));
    Buffer.SetSize(0);
    EXPECT_EQ(Buffer.AllocatedSize(), 0);
}

// --- Hits, misses and the chain --------------------------------------------------------

TEST_F(BufferCache, HitsComeFromTheCacheAndTheLeastRecentlyUsedBufferIsReused) {
    auto File = MakeFile(10, /*Exclusive=*/true, /*MaxBuffers=*/3);
    File->Touch(1);
    File->Touch(2);
    File->Touch(3);
    EXPECT_EQ(File->Reads(), 3);
    EXPECT_EQ(File->CacheMisses(), 3);

    TCounters Before(*File);
    File->Touch(1);  // deep in the chain: found by bisection, moved to the front
    File->Touch(1);  // found by the MRU probe
    EXPECT_EQ(File->CacheHits() - Before.Hits, 2);
    EXPECT_EQ(File->Reads(), Before.Reads);
    EXPECT_EQ(File->FirstBuffer()->Number, 1);

    File->Touch(4);  // the cache is full: block 2 is the least recently used
    EXPECT_EQ(File->BufferCount(), 3);
    EXPECT_EQ(File->CachedBuffer(2), nullptr);
    ASSERT_NE(File->CachedBuffer(1), nullptr);
    EXPECT_EQ(Contents(File->CachedBuffer(4)), BlockImage(4, 0));
    EXPECT_EQ(File->FirstBuffer()->Number, 4);
    EXPECT_EQ(File->LastBuffer()->Number, 3);
}

TEST_F(BufferCache, BlockZeroAndNegativeBlocksAreCorruptRequests) {
    auto File = MakeFile(3, true);
    for (int32_t N : {0, -1}) {
        TBuffer* Buffer = reinterpret_cast<TBuffer*>(1);
        EXPECT_EQ(ErrorOf([&] { File->GetBuffer(nullptr, 0, N, false, 0, Buffer); }),
                  VESKAR_FILECORRUPT);
        EXPECT_EQ(Buffer, nullptr);
    }
}

TEST_F(BufferCache, TheBlockAfterTheLastIsAppendedInitialisedWithoutARead) {
    auto File = MakeFile(3, true);
    TCounters Before(*File);
    TBuffer* Buffer = File->Get(4);
    EXPECT_EQ(File->IOBlocksUsed(), 4);
    EXPECT_EQ(Buffer->Number, 4);
    EXPECT_EQ(Buffer->UseCount, 1);
    EXPECT_EQ(Contents(Buffer), std::vector<uint8_t>(BlockBytes, 0));
    EXPECT_EQ(File->Reads(), Before.Reads);
    EXPECT_EQ(File->CacheHits() - Before.Hits, 1);
    File->PutBuffer(Buffer);
}

TEST_F(BufferCache, ABlockThatFailsToReadIsNotLeftInTheCache) {
    auto File = MakeFile(6, true);
    File->RefuseDamaged = true;
    {
        // Damage block 4 on disk.
        TFileSectionLock Section(*File);
        File->Seek(SeekFromBeginning, HeaderBytes + 3 * BlockBytes);
        File->Write(BlockImage(4, DamagedVersion).data(), BlockBytes);
    }
    File->ReadAheadCount = 4;
    for (int Try = 0; Try < 2; ++Try) {
        TBuffer* Buffer = nullptr;
        EXPECT_EQ(ErrorOf([&] { File->GetBuffer(nullptr, 0, 3, true, ReadDirectionForward, Buffer); }),
                  VESKAR_INDEXCORRUPT)
            << "try " << Try;
        EXPECT_EQ(File->CachedBuffer(4), nullptr);
    }
    // The blocks that did read are good; block 4 fails again when asked for.
    EXPECT_EQ(ErrorOf([&] { File->Touch(4); }), VESKAR_INDEXCORRUPT);
    EXPECT_EQ(File->CachedBuffer(4), nullptr);
    File->Touch(2);
    EXPECT_EQ(Contents(File->CachedBuffer(2)), BlockImage(2, 0));
}

// --- Read-ahead -------------------------------------------------------------------------------

TEST_F(BufferCache, ForwardReadAheadStopsAtTheNextCachedBlock) {
    auto File = MakeFile(20, true);
    File->Touch(5);
    File->Touch(13);
    File->ReadAheadCount = 8;
    TCounters Before(*File);
    TBuffer* Buffer = File->Get(10, ReadDirectionForward);
    EXPECT_EQ(File->Reads() - Before.Reads, 1);
    EXPECT_EQ(File->TotalReads() - Before.TotalReads, 3 * BlockBytes);
    EXPECT_EQ(File->CacheMisses() - Before.Misses, 1);
    for (int32_t N : {10, 11, 12}) {
        ASSERT_NE(File->CachedBuffer(N), nullptr) << N;
        EXPECT_EQ(Contents(File->CachedBuffer(N)), BlockImage(N, 0));
    }
    EXPECT_EQ(File->BufferCount(), 5);
    EXPECT_EQ(File->FirstBuffer(), Buffer);
    File->PutBuffer(Buffer);
}

TEST_F(BufferCache, ForwardReadAheadIsBoundedByTheEndOfTheFile) {
    auto File = MakeFile(12, true, 16);
    File->ReadAheadCount = 50;
    TCounters Before(*File);
    File->Touch(9, ReadDirectionForward);
    EXPECT_EQ(File->Reads() - Before.Reads, 1);
    EXPECT_EQ(File->TotalReads() - Before.TotalReads, 4 * BlockBytes);
    EXPECT_EQ(File->BufferCount(), 4);
}

TEST_F(BufferCache, BackwardReadAheadNeverStartsBeforeTheFirstBlock) {
    auto File = MakeFile(10, true);
    File->ReadAheadCount = 8;
    TCounters Before(*File);
    TBuffer* Buffer = File->Get(3, ReadDirectionBackward);
    EXPECT_EQ(File->Reads() - Before.Reads, 1);
    EXPECT_EQ(File->TotalReads() - Before.TotalReads, 3 * BlockBytes);
    for (int32_t N : {1, 2, 3}) EXPECT_EQ(Contents(File->CachedBuffer(N)), BlockImage(N, 0));
    EXPECT_EQ(File->FirstBuffer(), Buffer);
    File->PutBuffer(Buffer);
}

TEST_F(BufferCache, AReadAheadKeepsDirtyAndInUseBuffersAndRefreshesCleanOnes) {
    enum TState { Clean, Dirty, InUse };
    for (TState State : {Clean, Dirty, InUse}) {
        SCOPED_TRACE(State);
        auto File = MakeFile(20, true);
        // Block 13 lies above every cached block, so the read from block 10
        // covers it.
        TBuffer* Cached = File->Get(13);
        const std::vector<uint8_t> Changed = BlockImage(13, 7);
        std::copy(Changed.begin(), Changed.end(), Cached->Buffer());
        if (State == Dirty) Cached->IsDirty = true;
        if (State != InUse) File->PutBuffer(Cached);

        File->ReadAheadCount = 8;
        TCounters Before(*File);
        File->Touch(10, ReadDirectionForward);
        EXPECT_EQ(File->Reads() - Before.Reads, 1);
        EXPECT_EQ(File->TotalReads() - Before.TotalReads, 8 * BlockBytes);
        ASSERT_EQ(File->CachedBuffer(13), Cached);
        EXPECT_EQ(Contents(Cached), State == Clean ? BlockImage(13, 0) : Changed);
        EXPECT_EQ(Cached->IsDirty, State == Dirty);
        if (State == InUse) File->PutBuffer(Cached);
    }
}

TEST_F(BufferCache, AShortBackwardReadNumbersItsBlocksFromTheStartOfTheRead) {
    auto File = MakeFile(10, true);
    // The header claims two more blocks than the file holds: an exclusive
    // file that has been written to accepts the short read.
    File->Change(1, 1);
    ASSERT_TRUE(File->FlushBuffers());
    File->NextEnding = 13;
    File->ReadAheadCount = 4;
    TCounters Before(*File);
    EXPECT_EQ(ErrorOf([&] { File->Get(12, ReadDirectionBackward); }), VESKAR_FILECORRUPT);
    EXPECT_EQ(File->Reads() - Before.Reads, 1);
    EXPECT_EQ(File->TotalReads() - Before.TotalReads, 2 * BlockBytes);
    ASSERT_NE(File->CachedBuffer(9), nullptr);
    ASSERT_NE(File->CachedBuffer(10), nullptr);
    EXPECT_EQ(Contents(File->CachedBuffer(9)), BlockImage(9, 0));
    EXPECT_EQ(Contents(File->CachedBuffer(10)), BlockImage(10, 0));
    EXPECT_EQ(File->CachedBuffer(11), nullptr);
    EXPECT_EQ(File->CachedBuffer(12), nullptr);
}

TEST_F(BufferCache, AShortReadIsAcceptedOnlyForAWrittenExclusiveFileOrTransaction) {
    struct TCase {
        bool Exclusive;
        bool InTransaction;
        bool WrittenTo;
        uint16_t Expected;
    };
    const TCase Cases[] = {
        {false, false, false, VESKAR_READERR},  {true, false, false, VESKAR_READERR},
        {false, true, false, VESKAR_READERR},   {false, false, true, VESKAR_READERR},
        {true, false, true, VESKAR_FILECORRUPT}, {false, true, true, VESKAR_FILECORRUPT},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(testing::Message() << Case.Exclusive << Case.InTransaction << Case.WrittenTo);
        TFakeTable Table;
        auto File = MakeFile(5, Case.Exclusive, 8, &Table);
        Table.InTransaction = Case.InTransaction;
        Table.WrittenTo = Case.WrittenTo;
        File->NextEnding = 8;  // blocks 6 and 7 are not in the file
        // The error names the table file and the database.
        try {
            File->Get(7);
            ADD_FAILURE() << "no error";
        } catch (const EVESKAREngineError& E) {
            EXPECT_EQ(E.ErrorCode(), Case.Expected);
            EXPECT_EQ(E.ErrorDatabaseName(), "Sales");
            EXPECT_EQ(E.ErrorTableName(), "Memory/t.dat");
        }
        EXPECT_EQ(File->CachedBuffer(7), nullptr);
    }
}

TEST_F(BufferCache, BlockAndBufferSizesOfZeroOrLessAreRefused) {
    struct TCase {
        int32_t BlockSize;
        int32_t BufferSize;
    };
    for (const TCase& Case : {TCase{0, 0}, TCase{-8, 8}, TCase{32, 0}, TCase{32, -5},
                              TCase{32, 40}}) {
        SCOPED_TRACE(testing::Message() << Case.BlockSize << " " << Case.BufferSize);
        auto File = MakeFile(4, true);
        File->Change(2, 1);
        File->BlockSize = Case.BlockSize;
        File->BufSize = Case.BufferSize;
        EXPECT_EQ(ErrorOf([&] { File->Touch(1); }), VESKAR_HEADERCORRUPT);
        EXPECT_EQ(ErrorOf([&] { File->FlushBuffers(); }), VESKAR_HEADERCORRUPT);
        EXPECT_EQ(File->Reads(), 1);
        EXPECT_EQ(File->Writes(), 0);
        // The cache size falls back to the count limit.
        File->MaxBuffers = 0;
        EXPECT_NO_THROW(File->InitializeBuffers());
    }
}

// --- Change detection through the cursor ---------------------------------------------------------

TEST_F(BufferCache, AMissAsksTheCursorForTheReadLockUnlessDetectionIsStrict) {
    TFakeTable Table;
    auto File = MakeFile(6, false, 8, &Table);
    TFakeCursor Cursor;
    File->Touch(1, ReadDirectionNone, &Cursor);
    EXPECT_EQ(Cursor.LockRequests, 1);
    File->Touch(1, ReadDirectionNone, &Cursor);  // a hit asks nothing
    EXPECT_EQ(Cursor.LockRequests, 1);

    Cursor.ReportChange = true;
    TCounters Before(*File);
    TBuffer* Buffer = reinterpret_cast<TBuffer*>(1);
    EXPECT_FALSE(File->GetBuffer(&Cursor, 0, 2, false, 0, Buffer));
    EXPECT_EQ(Buffer, nullptr);
    EXPECT_EQ(File->Reads(), Before.Reads);
    EXPECT_EQ(File->CachedBuffer(2), nullptr);

    Table.Strict = true;  // the cursor already holds the lock
    File->Touch(2, ReadDirectionNone, &Cursor);
    EXPECT_EQ(Cursor.LockRequests, 2);
    EXPECT_EQ(File->Reads() - Before.Reads, 1);
}

// --- Writing ------------------------------------------------------------------------------------

TEST_F(BufferCache, DirtyBlocksAreWrittenInRunsOfConsecutiveBlocks) {
    struct TCase {
        bool Exclusive;
        std::vector<int32_t> ReleaseOrder;
        int64_t Writes;
    };
    const TCase Cases[] = {
        {true, {9, 5, 4, 6}, 2},   // block order: 4-6 and 9
        {false, {4, 5, 6, 9}, 2},  // release order, consecutive
        {false, {9, 5, 4, 6}, 4},  // release order breaks the runs
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Exclusive);
        auto File = MakeFile(10, Case.Exclusive);
        for (int32_t N : Case.ReleaseOrder) File->Change(N, 2);
        EXPECT_EQ(File->WriteBufferCount(), 4);
        TCounters Before(*File);
        EXPECT_TRUE(File->FlushBuffers());
        EXPECT_EQ(File->Writes() - Before.Writes, Case.Writes);
        EXPECT_EQ(File->WriteBufferCount(), 0);
        for (int32_t N = 1; N <= 10; ++N) {
            const bool Changed = N == 4 || N == 5 || N == 6 || N == 9;
            EXPECT_EQ(File->OnDisk(N), BlockImage(N, Changed ? 2 : 0)) << N;
            if (TBuffer* Buffer = File->CachedBuffer(N)) {
                EXPECT_FALSE(Buffer->IsDirty);
                EXPECT_FALSE(Buffer->WriteFlag);
            }
        }
        EXPECT_FALSE(File->FlushBuffers());
        EXPECT_EQ(File->Writes() - Before.Writes, Case.Writes);
    }
}

TEST_F(BufferCache, ADirtyBufferReleasedTwiceIsWrittenOnce) {
    auto File = MakeFile(4, false);
    TBuffer* Buffer = File->Get(2);
    TBuffer* Again = File->Get(2);
    ASSERT_EQ(Buffer, Again);
    Buffer->CopyBuffer(BlockImage(2, 3).data());
    File->PutBuffer(Buffer);
    File->PutBuffer(Again);
    EXPECT_EQ(Buffer->UseCount, 0);
    EXPECT_EQ(File->WriteBufferCount(), 1);
    EXPECT_TRUE(File->FlushBuffers());
    EXPECT_EQ(File->Writes(), 1);
}

TEST_F(BufferCache, AnInUseBufferOnTheWriteListIsACorruptCache) {
    auto File = MakeFile(4, false);
    File->Change(2, 1);
    TBuffer* Held = File->Get(2);
    EXPECT_EQ(ErrorOf([&] { File->FlushBuffers(); }), VESKAR_FILECORRUPT);
    EXPECT_EQ(File->Writes(), 0);
    // Nothing was lost: the buffer is still waiting to be written.
    EXPECT_EQ(File->WriteBufferCount(), 1);
    File->PutBuffer(Held);
    EXPECT_TRUE(File->FlushBuffers());
    EXPECT_EQ(File->OnDisk(2), BlockImage(2, 1));
}

// --- Victims, growth and shrinking -------------------------------------------------------------------

TEST_F(BufferCache, ASharedFileNeverEvictsADirtyBuffer) {
    auto File = MakeFile(10, /*Exclusive=*/false, /*MaxBuffers=*/3);
    File->Change(1, 1);
    File->Touch(2);
    File->Touch(3);
    // One dirty + read-ahead 1 < 3 buffers: the least recently used clean
    // buffer goes, not the dirty block 1.
    File->Touch(4);
    EXPECT_EQ(File->BufferCount(), 3);
    EXPECT_EQ(File->CachedBuffer(2), nullptr);
    ASSERT_NE(File->CachedBuffer(1), nullptr);
    EXPECT_TRUE(File->CachedBuffer(1)->IsDirty);

    // Two dirty + 1 is not below 3: the cache grows instead.
    File->Change(3, 1);
    File->Touch(5);
    EXPECT_EQ(File->BufferCount(), 4);
    EXPECT_EQ(File->BufferCapacity(), 3 + 4);
    EXPECT_EQ(File->Writes(), 0);
    for (int32_t N : {1, 3}) {
        ASSERT_NE(File->CachedBuffer(N), nullptr);
        EXPECT_EQ(Contents(File->CachedBuffer(N)), BlockImage(N, 1));
    }
    EXPECT_EQ(File->OnDisk(1), BlockImage(1, 0));
}

TEST_F(BufferCache, AnExclusiveFileWritesItsDirtyBuffersWhenNoneIsClean) {
    auto File = MakeFile(10, /*Exclusive=*/true, /*MaxBuffers=*/2);
    File->Change(1, 1);
    File->Change(2, 1);
    TCounters Before(*File);
    File->Touch(3);
    EXPECT_EQ(File->Writes() - Before.Writes, 1);
    EXPECT_EQ(File->BufferCount(), 2);
    EXPECT_EQ(File->BufferCapacity(), 2);
    EXPECT_EQ(File->OnDisk(1), BlockImage(1, 1));
    EXPECT_EQ(File->OnDisk(2), BlockImage(2, 1));
}

TEST_F(BufferCache, WithBufferAllAnExclusiveCacheOnlyGrows) {
    auto File = MakeFile(10, true, 2);
    File->SetBufferAll(true);
    for (int32_t N = 1; N <= 7; ++N) File->Touch(N);
    EXPECT_EQ(File->BufferCount(), 7);
    EXPECT_EQ(File->BufferCapacity(), 2 + 4 + 4);
    EXPECT_EQ(File->Reads(), 7);
}

TEST_F(BufferCache, AdjustBuffersShrinksToTheLimitKeepingDirtyAndHeldBuffers) {
    auto File = MakeFile(12, false, 4);
    for (int32_t N = 1; N <= 3; ++N) File->Change(N, 1);
    TBuffer* Held = File->Get(4);
    for (int32_t N = 5; N <= 9; ++N) File->Touch(N);
    ASSERT_GT(File->BufferCount(), 4);
    File->AdjustBuffers();
    // Blocks 1-3 are dirty and 4 is held: only clean, unused ones went.
    EXPECT_EQ(File->BufferCount(), 4);
    EXPECT_EQ(File->BufferCapacity(), 4);
    for (int32_t N = 1; N <= 4; ++N) EXPECT_NE(File->CachedBuffer(N), nullptr) << N;
    File->PutBuffer(Held);
    EXPECT_TRUE(File->FlushBuffers());
    File->MaxBuffers = 2;
    File->AdjustBuffers();
    EXPECT_EQ(File->BufferCount(), 2);
    EXPECT_EQ(File->BufferCapacity(), 2);
    EXPECT_EQ(File->OnDisk(3), BlockImage(3, 1));
}

TEST_F(BufferCache, AdjustingAnExclusiveFileFlushesOnceToFreeDirtyBuffers) {
    auto File = MakeFile(8, true, 8);
    for (int32_t N = 1; N <= 6; ++N) File->Change(N, 4);
    File->MaxBuffers = 2;
    File->AdjustBuffers();
    EXPECT_EQ(File->Writes(), 1);
    EXPECT_EQ(File->BufferCount(), 2);
    for (int32_t N = 1; N <= 6; ++N) EXPECT_EQ(File->OnDisk(N), BlockImage(N, 4)) << N;
}

TEST_F(BufferCache, InitializeBuffersResetsCountersAndSizesTheCache) {
    auto File = MakeFile(4, true);
    File->Touch(1);
    File->Touch(1);
    File->MaxBuffers = 5;
    File->SetReadAheadBuffers(9);
    File->InitializeBuffers();
    EXPECT_EQ(File->CacheHits(), 0);
    EXPECT_EQ(File->CacheMisses(), 0);
    EXPECT_EQ(File->Reads(), 0);
    EXPECT_EQ(File->TotalReads(), 0);
    EXPECT_EQ(File->Writes(), 0);
    EXPECT_EQ(File->BufferCapacity(), 5);
    EXPECT_EQ(File->ReadAheadBuffers(), 1);
}

// --- File limits ----------------------------------------------------------------------------------------

TEST_F(BufferCache, AppendingPastTheFileLimitFailsWithTheHeaderUnchanged) {
    const int64_t MaxSize = Engine()->MaximumFileSize();
    const int64_t MaxRecords = Engine()->MaximumNumRecords();
    ASSERT_GT(MaxSize, 0);
    struct TCase {
        const char* Name;
        int32_t BlockSize;
        int32_t BlocksUsed;
        int64_t MaxBlocks;
        uint16_t Expected;
    };
    // Blocks of 1000 bytes: the last one that fits ends exactly at the limit.
    const int32_t Fitting = static_cast<int32_t>((MaxSize - HeaderBytes) / 1000);
    const TCase Cases[] = {
        {"size reached", 1000, Fitting, 0, VESKAR_TABLEFULL},
        {"last block fits", 1000, Fitting - 1, 0, 0},
        {"block count reached", 8, static_cast<int32_t>(MaxRecords), MaxRecords,
         VESKAR_TABLEFULL},
        {"below block count", 8, static_cast<int32_t>(MaxRecords) - 1, MaxRecords, 0},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        auto File = MakeFile(0, true);
        File->BlockSize = File->BufSize = Case.BlockSize;
        File->MaxBlocks = Case.MaxBlocks;
        File->NextEnding = Case.BlocksUsed + 1;
        File->WriteHeader(true);
        const int64_t SizeBefore = File->GetSize();

        TBuffer* Buffer = nullptr;
        const uint16_t Code = ErrorOf([&] {
            ASSERT_TRUE(File->GetBuffer(nullptr, 0, Case.BlocksUsed + 1, false, 0, Buffer));
        });
        EXPECT_EQ(Code, Case.Expected);
        if (Code != 0) {
            EXPECT_EQ(Buffer, nullptr);
            EXPECT_EQ(File->IOBlocksUsed(), Case.BlocksUsed);
            EXPECT_EQ(File->BufferCount(), 0);
            File->ReadHeader();
            EXPECT_EQ(File->IOBlocksUsed(), Case.BlocksUsed);
        } else {
            EXPECT_EQ(File->IOBlocksUsed(), Case.BlocksUsed + 1);
            File->PutBuffer(Buffer);
            File->FreeBuffers();  // not written: the test file stays small
        }
        EXPECT_EQ(File->GetSize(), SizeBefore);
        EXPECT_EQ(File->Writes(), 0);
    }
}

// --- The ReadFlag race ----------------------------------------------------------------------------------

// Blocks 11 and 12 are dirty in a full cache of two; a read of blocks 10-13
// must take a buffer for block 13, which flushes 11 and 12 in the middle of
// handing out the blocks it read before that write. Neither the cached
// buffers nor the blocks handed out afterwards may fall back to the older
// bytes of the read.
TEST_F(BufferCache, AFlushDuringAReadAheadLosesNothing) {
    auto File = MakeFile(13, /*Exclusive=*/true, /*MaxBuffers=*/2);
    File->Change(11, 5);
    File->Change(12, 5);
    File->ReadAheadCount = 4;
    TCounters Before(*File);
    TBuffer* Buffer = File->Get(10, ReadDirectionForward);
    EXPECT_EQ(File->Reads() - Before.Reads, 1);
    EXPECT_EQ(File->TotalReads() - Before.TotalReads, 4 * BlockBytes);
    EXPECT_EQ(File->Writes() - Before.Writes, 1);
    EXPECT_EQ(Contents(Buffer), BlockImage(10, 0));
    File->PutBuffer(Buffer);
    EXPECT_EQ(File->OnDisk(11), BlockImage(11, 5));
    EXPECT_EQ(File->OnDisk(12), BlockImage(12, 5));
    for (int32_t N = 10; N <= 13; ++N) {
        if (TBuffer* Cached = File->CachedBuffer(N)) {
            EXPECT_FALSE(Cached->ReadFlag) << N;
            EXPECT_EQ(Contents(Cached), BlockImage(N, N == 11 || N == 12 ? 5 : 0)) << N;
        }
    }
    for (int32_t N = 10; N <= 13; ++N) {
        TBuffer* Again = File->Get(N);
        EXPECT_EQ(Contents(Again), BlockImage(N, N == 11 || N == 12 ? 5 : 0)) << N;
        File->PutBuffer(Again);
    }
}

// --- Disk ------------------------------------------------------------------------------------------------

class BufferCacheOnDisk : public BufferCache {
protected:
    // Creates the file with Blocks blocks and opens it.
    std::unique_ptr<TTestFile> MakeDiskFile(int32_t Blocks, bool Exclusive,
                                            TBufferedFileOwner* Owner = nullptr) {
        {
            TTestFile Creator;
            Creator.SetFileName(FDirectory.File("t.dat"));
            Creator.CreateFile();
            Creator.Fill(Blocks);
        }
        return OpenDiskFile(Exclusive, false, Owner);
    }
    // Opens the existing file.
    std::unique_ptr<TTestFile> OpenDiskFile(bool Exclusive, bool ReadOnly = false,
                                            TBufferedFileOwner* Owner = nullptr) {
        auto File = std::make_unique<TTestFile>(Owner);
        File->SetFileName(FDirectory.File("t.dat"));
        File->SetExclusive(Exclusive);
        File->SetReadOnly(ReadOnly);
        File->OpenFile();
        File->ReadHeader();
        File->MaxBuffers = 16;
        File->InitializeBuffers();
        return File;
    }

    testkit::TTempDirectory FDirectory{"veskar-cache"};
};

TEST_F(BufferCacheOnDisk, RunsReachTheDiskAndReadBackInOneRead) {
    {
        auto Writer = MakeDiskFile(10, true);
        for (int32_t N : {9, 6, 4, 5}) Writer->Change(N, 8);
        EXPECT_TRUE(Writer->FlushBuffers());
        EXPECT_EQ(Writer->Writes(), 2);
    }
    auto File = OpenDiskFile(false);
    File->ReadAheadCount = 10;
    TBuffer* First = File->Get(1, ReadDirectionForward);
    EXPECT_EQ(File->Reads(), 1);
    EXPECT_EQ(File->TotalReads(), 10 * BlockBytes);
    File->PutBuffer(First);
    for (int32_t N = 1; N <= 10; ++N) {
        const bool Changed = N == 4 || N == 5 || N == 6 || N == 9;
        ASSERT_NE(File->CachedBuffer(N), nullptr) << N;
        EXPECT_EQ(Contents(File->CachedBuffer(N)), BlockImage(N, Changed ? 8 : 0)) << N;
    }
}

TEST_F(BufferCacheOnDisk, AFailedWriteKeepsTheBuffersDirtyAndWaiting) {
    { MakeDiskFile(6, false); }
    auto File = OpenDiskFile(false, /*ReadOnly=*/true);
    ASSERT_TRUE(File->ReadOnly());
    File->Change(2, 1);
    File->Change(3, 1);
    File->Change(5, 1);
    EXPECT_EQ(ErrorOf([&] { File->FlushBuffers(); }), VESKAR_WRITEERR);
    EXPECT_EQ(File->WriteBufferCount(), 3);
    for (int32_t N : {2, 3, 5}) {
        EXPECT_TRUE(File->CachedBuffer(N)->IsDirty) << N;
        EXPECT_TRUE(File->CachedBuffer(N)->WriteFlag) << N;
        EXPECT_EQ(Contents(File->CachedBuffer(N)), BlockImage(N, 1));
    }
}

TEST_F(BufferCacheOnDisk, ClearHeaderCutsTheFileBackToItsHeader) {
    TFakeTable Table;
    auto File = MakeDiskFile(5, true, &Table);
    ASSERT_EQ(File->GetSize(), HeaderBytes + 5 * BlockBytes);
    File->ClearHeader();
    EXPECT_EQ(File->GetSize(), HeaderBytes);
    EXPECT_TRUE(Table.WrittenTo);
}

}  // namespace
}  // namespace veskar
