// The BLOB file: header and block layout, the block data operations and their
// bounds, the block cache parameters, open checks, encryption, header check
// and repair.

#include "storage/blobfile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/engine.h"
#include "foundation/errorcodes.h"
#include "storage/enginefile.h"
#include "tests/testing/bytes.h"
#include "tests/testing/enginefiles.h"
#include "tests/testing/enginetesting.h"
#include "tests/testing/tableowner.h"
#include "tests/testing/tempdirectory.h"

namespace veskar {
namespace {

constexpr int32_t BlockSize = 512;
constexpr int32_t DataArea = BlockSize - 18;

using testkit::LoadValue;
using testkit::PatternBytes;
using testkit::RaisedBy;
using testkit::TRaisedError;

void StoreU16(std::vector<uint8_t>& Bytes, size_t Pos, uint16_t Value) {
    std::memcpy(Bytes.data() + Pos, &Value, sizeof Value);
}

// A cursor that wants a given number of blocks per read.
class TTestCursor : public TBufferCursor {
public:
    explicit TTestCursor(int32_t Wanted) : FWanted(Wanted) {}
    bool TryReadLockTable() override { return false; }
    int32_t GetReadAheadRecordCount(int32_t Limit, uint8_t) override { return Limit; }
    int32_t GetReadAheadBlockCount(int32_t Limit) override { return std::min(FWanted, Limit); }

private:
    int32_t FWanted;
};

// Each file test runs on a memory file and on a disk file. The table's data
// file is never opened: its header in memory supplies the block size and the
// encryption flag.
class BlobFile : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        FEngine->Initialize("db.lck");
        FTable.DatabaseName = "sales";
        FTable.Strict = true;
        SetTable(BlockSize, false);
    }
    void TearDown() override {
        FBlob.reset();
        if (FCipherData) std::free(FCipherData);
    }

    bool InMemory() const { return GetParam(); }
    std::string Name() const { return InMemory() ? "Memory/customer.blb" : FDirectory.File("customer.blb"); }

    void SetTable(int32_t NewBlockSize, bool Encrypted) {
        FDataFile.UpdateHeader(0, 1, 0, Encrypted, TMD5Digest{}, "", 4096, NewBlockSize, 0);
        if (Encrypted && !FCipherData) {
            int32_t Bytes = 0;
            const std::string Key = "blob-secret";
            FEngine->CryptoInit(Key.data(), static_cast<int32_t>(Key.size()), FCipherData, Bytes);
            FDataFile.SetCipherData(FCipherData);
        }
    }

    TBlobFile& NewBlob() {
        FBlob = std::make_unique<TBlobFile>(&FTable, &FDataFile);
        FBlob->SetInMemory(InMemory());
        FBlob->SetFileName(Name());
        return *FBlob;
    }
    // A new, empty BLOB file as the table creates it.
    TBlobFile& CreateBlob() {
        TBlobFile& Blob = NewBlob();
        Blob.CreateFile();
        Blob.WriteHeader(true);
        Blob.InitializeBuffers();
        return Blob;
    }
    TBlobFile& OpenBlob() {
        TBlobFile& Blob = NewBlob();
        Blob.OpenFile();
        return Blob;
    }
    void CloseBlob() {
        FBlob->CloseFile();
        FBlob.reset();
    }

    TBlock* GetBlock(int32_t Number, bool ReadAhead = false, TBufferCursor* Cursor = nullptr) {
        TBuffer* Buffer = nullptr;
        EXPECT_TRUE(FBlob->GetBuffer(Cursor, 0, Number, ReadAhead, ReadDirectionForward, Buffer));
        return static_cast<TBlock*>(Buffer);
    }

    // Appends block N with one data byte (an appended block is written only
    // once it is changed).
    void AppendWrittenBlock(int32_t N) {
        TBlock* Block = GetBlock(N);
        const uint8_t Byte = static_cast<uint8_t>(N);
        Block->PutBlockData(0, 1, &Byte);
        FBlob->PutBuffer(Block);
    }

    // The file's bytes as they are (the file closed).
    std::vector<uint8_t> RawBytes() const { return testkit::EngineFileBytes(Name(), InMemory()); }
    void WriteRaw(const std::vector<uint8_t>& Bytes) const {
        testkit::WriteEngineFile(Name(), InMemory(), Bytes);
    }
    // A plain header image.
    std::vector<uint8_t> HeaderImage(int32_t NextEnding, int32_t NextFree, uint8_t Version = 6) const {
        TBlobHeader Header{};
        Header.VersionNum = Version;
        Header.FileSignature = FEngine->SignatureDigest();
        Header.NextEndingBlock = NextEnding;
        Header.NextFreeBlock = NextFree;
        std::vector<uint8_t> Bytes(sizeof Header);
        std::memcpy(Bytes.data(), &Header, sizeof Header);
        return Bytes;
    }

    TEngineHolder FEngine;
    testkit::TTempDirectory FDirectory{"veskar-blob"};
    testkit::TTestTableOwner FTable;
    TDataFile FDataFile;
    void* FCipherData = nullptr;
    std::unique_ptr<TBlobFile> FBlob;
};

// --- Blocks ------------------------------------------------------------------------------------

// One operation on a block of 512 bytes (494 data bytes) holding StoredLength
// bytes, and what it must answer.
struct TBlockCase {
    const char* Name;
    int32_t StoredLength;
    std::function<int32_t(TBlock&, uint8_t*)> Operation;
    uint16_t Error;          // expected error, 0 for none
    int32_t Result;          // expected result without error
    int32_t LengthAfter;     // expected Length without error
};

TEST_P(BlobFile, BlockDataOperationsStayInsideTheDataArea) {
    const std::vector<TBlockCase> Cases = {
        {"put a full block", 0, [](TBlock& B, uint8_t* D) { return B.PutBlockData(0, 494, D); }, 0, 494, 494},
        {"put one byte too many", 0, [](TBlock& B, uint8_t* D) { return B.PutBlockData(0, 495, D); }, VESKAR_INVALIDBLOBLEN, 0, 0},
        {"put past the end at an offset", 10, [](TBlock& B, uint8_t* D) { return B.PutBlockData(1, 494, D); }, VESKAR_INVALIDBLOBLEN, 0, 0},
        {"put up to the end at an offset", 10, [](TBlock& B, uint8_t* D) { return B.PutBlockData(400, 94, D); }, 0, 94, 494},
        {"put nothing at the end", 10, [](TBlock& B, uint8_t* D) { return B.PutBlockData(494, 0, D); }, 0, 0, 494},
        {"put at a negative offset", 10, [](TBlock& B, uint8_t* D) { return B.PutBlockData(-1, 4, D); }, VESKAR_INVALIDBLOBLEN, 0, 0},
        {"get more than stored", 30, [](TBlock& B, uint8_t* D) { return B.GetBlockData(0, 100, D); }, 0, 30, 30},
        {"get more than the area", 494, [](TBlock& B, uint8_t* D) { return B.GetBlockData(0, 495, D); }, VESKAR_INVALIDBLOBLEN, 0, 0},
        {"get across the end of the area", 494, [](TBlock& B, uint8_t* D) { return B.GetBlockData(490, 100, D); }, 0, 4, 494},
        {"get beyond the area", 494, [](TBlock& B, uint8_t* D) { return B.GetBlockData(495, 1, D); }, VESKAR_INVALIDBLOBLEN, 0, 0},
        {"get a negative count", 30, [](TBlock& B, uint8_t* D) { return B.GetBlockData(0, -1, D); }, VESKAR_INVALIDBLOBLEN, 0, 0},
        {"truncate at the end of the area", 30, [](TBlock& B, uint8_t*) { B.TruncateBlockData(494); return 0; }, VESKAR_INVALIDBLOBLEN, 0, 0},
        {"truncate at a negative offset", 30, [](TBlock& B, uint8_t*) { B.TruncateBlockData(-1); return 0; }, VESKAR_INVALIDBLOBLEN, 0, 0},
        {"truncate inside", 30, [](TBlock& B, uint8_t*) { B.TruncateBlockData(10); return 0; }, 0, 0, 10},
    };
    TBlobFile& Blob = NewBlob();
    const std::vector<uint8_t> Data = PatternBytes(600, 3);
    for (const TBlockCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TBlock Block(&Blob);
        Block.Initialize(0);
        if (Case.StoredLength > 0) Block.PutBlockData(0, Case.StoredLength, Data.data());
        // The source of a put, the target of a get.
        std::vector<uint8_t> Scratch = PatternBytes(600, 77);
        int32_t Result = -1;
        const TRaisedError Raised = RaisedBy([&] { Result = Case.Operation(Block, Scratch.data()); });
        EXPECT_EQ(Raised.Code, Case.Error);
        if (Case.Error != 0) {
            EXPECT_EQ(Block.Length(), Case.StoredLength) << "a refused operation changes nothing";
            continue;
        }
        EXPECT_EQ(Result, Case.Result);
        EXPECT_EQ(Block.Length(), Case.LengthAfter);
    }
}

TEST_P(BlobFile, GetCopiesTheStoredBytesFromTheOffset) {
    TBlobFile& Blob = NewBlob();
    TBlock Block(&Blob);
    Block.Initialize(0);
    const std::vector<uint8_t> Data = PatternBytes(DataArea, 9);
    Block.PutBlockData(0, 100, Data.data());
    Block.PutBlockData(100, 50, Data.data() + 300);
    ASSERT_EQ(Block.Length(), 150);
    std::vector<uint8_t> Out(200, 0);
    ASSERT_EQ(Block.GetBlockData(90, 20, Out.data()), 20);
    EXPECT_TRUE(std::equal(Out.begin(), Out.begin() + 10, Data.begin() + 90));
    EXPECT_TRUE(std::equal(Out.begin() + 10, Out.begin() + 20, Data.begin() + 300));
}

TEST_P(BlobFile, TruncateToZeroKeepsAZeroedAllocatedArea) {
    TBlobFile& Blob = NewBlob();
    TBlock Block(&Blob);
    Block.Initialize(0);
    const std::vector<uint8_t> Data = PatternBytes(DataArea, 1);
    Block.PutBlockData(0, DataArea, Data.data());
    Block.IsDirty = false;
    Block.TruncateBlockData(0);
    EXPECT_EQ(Block.Length(), 0);
    EXPECT_TRUE(Block.IsDirty);
    ASSERT_GE(Block.AllocatedSize(), DataArea);
    for (int32_t I = 0; I < DataArea; ++I) ASSERT_EQ(Block.Buffer()[I], 0) << I;
    // Still usable as a whole block.
    EXPECT_EQ(Block.PutBlockData(0, DataArea, Data.data()), DataArea);
    std::vector<uint8_t> Out(DataArea);
    EXPECT_EQ(Block.GetBlockData(0, DataArea, Out.data()), DataArea);
    EXPECT_EQ(Out, Data);
}

TEST_P(BlobFile, HeaderSettersMarkTheBlockDirtyOnlyOnChange) {
    TBlobFile& Blob = NewBlob();
    TBlock Block(&Blob);
    Block.Initialize(0);
    const std::vector<std::function<void(int32_t)>> Setters = {
        [&](int32_t V) { Block.SetPrevNumber(V); },
        [&](int32_t V) { Block.SetNextNumber(V); },
        [&](int32_t V) { Block.SetLength(static_cast<uint16_t>(V)); },
        [&](int32_t V) { Block.SetSignature(V); },
        [&](int32_t V) { Block.SetTotalLength(V); },
    };
    for (size_t I = 0; I < Setters.size(); ++I) {
        SCOPED_TRACE(I);
        Setters[I](0);
        EXPECT_FALSE(Block.IsDirty);
        Setters[I](7);
        EXPECT_TRUE(Block.IsDirty);
        Block.IsDirty = false;
        Setters[I](7);
        EXPECT_FALSE(Block.IsDirty);
    }
    EXPECT_EQ(Block.PrevNumber(), 7);
    EXPECT_EQ(Block.NextNumber(), 7);
    EXPECT_EQ(Block.Length(), 7);
    EXPECT_EQ(Block.Signature(), 7);
    EXPECT_EQ(Block.TotalLength(), 7);
}

TEST_P(BlobFile, CopyTakesTheHeaderAndTheWholeDataArea) {
    TBlobFile& Blob = NewBlob();
    TBlock Source(&Blob), Target(&Blob);
    Source.Initialize(0);
    Target.Initialize(0);
    const std::vector<uint8_t> Data = PatternBytes(DataArea, 5);
    Source.PutBlockData(0, 300, Data.data());
    Source.SetNextNumber(4);
    Source.SetSignature(77);
    Source.SetTotalLength(1000);
    Source.Number = 3;
    Target.PutBlockData(0, 10, Data.data() + 100);

    Target.Copy(Source);
    EXPECT_EQ(Target.Number, 3);
    EXPECT_TRUE(Target.IsDirty);
    EXPECT_EQ(Target.Length(), 300);
    EXPECT_EQ(Target.NextNumber(), 4);
    EXPECT_EQ(Target.Signature(), 77);
    EXPECT_EQ(Target.TotalLength(), 1000);
    std::vector<uint8_t> Out(300);
    EXPECT_EQ(Target.GetBlockData(0, 300, Out.data()), 300);
    EXPECT_TRUE(std::equal(Out.begin(), Out.end(), Data.begin()));
    EXPECT_TRUE(Target.IsEqualTo(Source));
    EXPECT_TRUE(Target.IsEqualToBuffer(Data.data()));
    Source.PutBlockData(299, 1, Data.data() + 400);
    EXPECT_FALSE(Target.IsEqualTo(Source));
}

// --- The file ----------------------------------------------------------------------------------

TEST_P(BlobFile, CacheParametersFollowTheTablesBlockSize) {
    SetTable(1024, false);
    TBlobFile& Blob = CreateBlob();
    EXPECT_EQ(Blob.IOBlockSize(), 1024);
    EXPECT_EQ(Blob.BufferSize(), 1024 - 18);
    EXPECT_EQ(Blob.BlobBlockBufferSize(), 1024 - 18);
    EXPECT_EQ(Blob.HeaderSize(), 512);
    EXPECT_EQ(Blob.IOBlocksUsed(), 0);
    EXPECT_EQ(Blob.MRUBuffers(), 4);
    EXPECT_EQ(Blob.BufferExpand(), 32);
    EXPECT_EQ(Blob.ReadAheadBuffers(), 1);
    EXPECT_EQ(Blob.ProperFileName(), "customer");
    EXPECT_EQ(Blob.GetNextFreeBlockNumber(), 1);

    const TRaisedError Raised = RaisedBy([&] { GetBlock(0); });
    EXPECT_EQ(Raised.Code, VESKAR_MEMOCORRUPT);
    EXPECT_EQ(Raised.TableName, "customer");
    EXPECT_EQ(Raised.DatabaseName, "sales");

    Blob.WriteHeader(false);
    ASSERT_FALSE(Blob.HeaderIsDirty());
    TBlock* Block = GetBlock(1);
    ASSERT_NE(Block, nullptr);
    EXPECT_EQ(Block->Length(), 0);
    EXPECT_EQ(Blob.NextEndingBlock(), 2);
    EXPECT_TRUE(Blob.HeaderIsDirty());
    EXPECT_EQ(Blob.GetNextFreeBlockNumber(), 2);
    Blob.SetNextFreeBlockNumber(1);
    EXPECT_EQ(Blob.GetNextFreeBlockNumber(), 1);
    Blob.PutBuffer(Block);
}

TEST_P(BlobFile, UnusableBlockSizesAreRefused) {
    for (int32_t Size : {0, 18, 65536 + 18}) {
        SCOPED_TRACE(Size);
        SetTable(Size, false);
        TBlobFile& Blob = CreateBlob();
        EXPECT_EQ(Blob.BufferSize(), 0);
        EXPECT_EQ(RaisedBy([&] { GetBlock(1); }).Code, VESKAR_HEADERCORRUPT);
        EXPECT_EQ(RaisedBy([&] { Blob.CheckHeader(); }).Code, VESKAR_HEADERCORRUPT);
        std::vector<std::string> Lines;
        EXPECT_TRUE(Blob.RepairHeader([&](const std::string& L) { Lines.push_back(L); }, true));
        EXPECT_TRUE(Lines.empty());
        CloseBlob();
    }
    // The largest block size leaves a data area the 16-bit length describes.
    SetTable(65536, false);
    TBlobFile& Blob = CreateBlob();
    EXPECT_EQ(Blob.BufferSize(), 65518);
}

TEST_P(BlobFile, BlocksRoundTripThroughTheFile) {
    TBlobFile& Blob = CreateBlob();
    const std::vector<uint8_t> Data = PatternBytes(2 * DataArea, 11);
    TBlock* First = GetBlock(1);
    TBlock* Second = GetBlock(2);
    First->PutBlockData(0, DataArea, Data.data());
    First->SetNextNumber(2);
    First->SetSignature(0x01020304);
    First->SetTotalLength(DataArea + 100);
    Second->PutBlockData(0, 100, Data.data() + DataArea);
    Second->SetPrevNumber(1);
    Blob.PutBuffer(First);
    Blob.PutBuffer(Second);
    EXPECT_TRUE(Blob.FlushBuffers());
    EXPECT_TRUE(Blob.WriteHeader(false));
    EXPECT_EQ(Blob.UpdateStamp(), 2u) << "one forced write at creation, one now";
    CloseBlob();

    const std::vector<uint8_t> Raw = RawBytes();
    ASSERT_EQ(Raw.size(), 512u + 2 * BlockSize);
    EXPECT_EQ(LoadValue<uint32_t>(Raw, 0), 2u);
    EXPECT_EQ(Raw[8], 6);
    TMD5Digest Signature;
    std::memcpy(&Signature, Raw.data() + 9, 16);
    EXPECT_TRUE(MD5DigestsEqual(Signature, FEngine->SignatureDigest()));
    EXPECT_EQ(LoadValue<uint32_t>(Raw, 25), 0u);
    EXPECT_EQ(LoadValue<uint32_t>(Raw, 29), 3u);
    // Block 1 at 512, block 2 at 1024: prev, next, length, signature, total length.
    EXPECT_EQ(LoadValue<uint32_t>(Raw, 512 + 0), 0u);
    EXPECT_EQ(LoadValue<uint32_t>(Raw, 512 + 4), 2u);
    EXPECT_EQ(LoadValue<uint16_t>(Raw, 512 + 8), DataArea);
    EXPECT_EQ(LoadValue<uint32_t>(Raw, 512 + 10), 0x01020304u);
    EXPECT_EQ(LoadValue<uint32_t>(Raw, 512 + 14), static_cast<uint32_t>(DataArea + 100));
    EXPECT_TRUE(std::equal(Data.begin(), Data.begin() + DataArea, Raw.begin() + 512 + 18));
    EXPECT_EQ(LoadValue<uint32_t>(Raw, 1024 + 0), 1u);
    EXPECT_EQ(LoadValue<uint16_t>(Raw, 1024 + 8), 100);
    EXPECT_TRUE(std::equal(Data.begin() + DataArea, Data.begin() + DataArea + 100, Raw.begin() + 1024 + 18));

    TBlobFile& Again = OpenBlob();
    EXPECT_EQ(Again.IOBlocksUsed(), 2);
    TBlock* Read = GetBlock(2);
    EXPECT_EQ(Read->PrevNumber(), 1);
    EXPECT_EQ(Read->Length(), 100);
    std::vector<uint8_t> Out(DataArea);
    EXPECT_EQ(Read->GetBlockData(0, DataArea, Out.data()), 100);
    EXPECT_TRUE(std::equal(Out.begin(), Out.begin() + 100, Data.begin() + DataArea));
    Again.PutBuffer(Read);
}

TEST_P(BlobFile, ReadAheadIsTheSmallerOfTheCursorsWishAndTheFilesLimit) {
    TBlobFile& Blob = CreateBlob();
    for (int32_t N = 1; N <= 6; ++N) AppendWrittenBlock(N);
    Blob.FlushBuffers();
    Blob.WriteHeader(false);
    CloseBlob();

    TTestCursor WantsThree(3);
    TBlobFile& Again = OpenBlob();
    Again.PutBuffer(GetBlock(1, true, &WantsThree));
    EXPECT_EQ(Again.BufferCount(), 1) << "ReadAheadBuffers 1 bounds the read";
    Again.SetReadAheadBuffers(8);
    Again.PutBuffer(GetBlock(2, true, &WantsThree));
    EXPECT_EQ(Again.Reads(), 2);
    EXPECT_EQ(Again.BufferCount(), 4) << "blocks 2 to 4 in one read";
    EXPECT_NE(Again.CachedBuffer(4), nullptr);
    EXPECT_EQ(Again.CachedBuffer(5), nullptr);
}

// A stored Length beyond the data area is damage, reported as 8963 before any
// byte is moved (the sanitizers watch the copies).
TEST_P(BlobFile, StoredLengthBeyondTheDataAreaIsCorruption) {
    TBlobFile& Blob = CreateBlob();
    const std::vector<uint8_t> Data = PatternBytes(DataArea, 21);
    for (int32_t N = 1; N <= 3; ++N) {
        TBlock* Block = GetBlock(N);
        Block->PutBlockData(0, DataArea, Data.data());
        Blob.PutBuffer(Block);
    }
    Blob.FlushBuffers();
    Blob.WriteHeader(false);
    CloseBlob();

    std::vector<uint8_t> Raw = RawBytes();
    StoreU16(Raw, 512 + 8, DataArea + 1);        // block 1: one byte too long
    StoreU16(Raw, 1024 + 8, 0xFFFF);             // block 2: far beyond
    WriteRaw(Raw);

    TBlobFile& Again = OpenBlob();
    std::vector<uint8_t> Out(DataArea);
    for (int32_t N : {1, 2}) {
        SCOPED_TRACE(N);
        TBlock* Block = GetBlock(N);
        std::vector<uint8_t> Big(70000);
        const std::vector<std::function<void()>> Uses = {
            [&] { Block->GetBlockData(0, DataArea, Out.data()); },
            [&] { Block->GetBlockData(0, 1, Out.data()); },
            [&] { Block->CopyToBuffer(Big.data()); },
            [&] { Block->CopyBuffer(Big.data()); },
            [&] { Block->IsEqualToBuffer(Big.data()); },
        };
        for (size_t I = 0; I < Uses.size(); ++I) {
            const TRaisedError Raised = RaisedBy(Uses[I]);
            EXPECT_EQ(Raised.Code, VESKAR_MEMOCORRUPT) << I;
            EXPECT_EQ(Raised.TableName, "customer") << I;
        }
        // Rewriting the block's data gives it a sound length again.
        EXPECT_EQ(Block->PutBlockData(0, 10, Data.data()), 10);
        EXPECT_EQ(Block->GetBlockData(0, DataArea, Out.data()), 10);
        Again.PutBuffer(Block);
    }
    TBlock* Sound = GetBlock(3);
    EXPECT_EQ(Sound->GetBlockData(0, DataArea, Out.data()), DataArea);
    EXPECT_EQ(Out, Data);
    Again.PutBuffer(Sound);
}

TEST_P(BlobFile, AnEncryptedTableEnciphersHeaderAndBlocks) {
    SetTable(BlockSize, true);
    TBlobFile& Blob = CreateBlob();
    const std::vector<uint8_t> Data = PatternBytes(DataArea, 33);
    TBlock* Block = GetBlock(1);
    Block->PutBlockData(0, DataArea, Data.data());
    Block->SetSignature(5);
    Block->SetTotalLength(DataArea);
    Blob.PutBuffer(Block);
    Blob.FlushBuffers();
    Blob.WriteHeader(false);
    // The header in memory stays plain.
    EXPECT_EQ(Blob.VersionNum(), 6);
    EXPECT_EQ(Blob.NextEndingBlock(), 2);
    const TBlobHeader Plain = Blob.Header();
    CloseBlob();

    std::vector<uint8_t> Raw = RawBytes();
    ASSERT_EQ(Raw.size(), 512u + BlockSize);
    std::vector<uint8_t> PlainBytes(512);
    std::memcpy(PlainBytes.data(), &Plain, 512);
    PlainBytes[33] = 1;  // the dirty flag is stored as it stood at the write
    std::vector<uint8_t> Header(Raw.begin(), Raw.begin() + 512);
    EXPECT_NE(Header, PlainBytes);
    FEngine->Decrypt(FCipherData, Header.data(), 512);
    EXPECT_EQ(Header, PlainBytes) << "the header is enciphered as one 512-byte buffer";

    std::vector<uint8_t> Stored(Raw.begin() + 512, Raw.end());
    EXPECT_FALSE(std::equal(Data.begin(), Data.end(), Stored.begin() + 18));
    FEngine->Decrypt(FCipherData, Stored.data(), BlockSize);
    EXPECT_EQ(LoadValue<uint16_t>(Stored, 8), DataArea);
    EXPECT_EQ(LoadValue<uint32_t>(Stored, 10), 5u);
    EXPECT_TRUE(std::equal(Data.begin(), Data.end(), Stored.begin() + 18))
        << "each block is enciphered whole, header and data";

    TBlobFile& Again = OpenBlob();
    EXPECT_EQ(Again.NextEndingBlock(), 2);
    EXPECT_EQ(Again.UpdateStamp(), 2u);
    TBlock* Read = GetBlock(1);
    std::vector<uint8_t> Out(DataArea);
    EXPECT_EQ(Read->GetBlockData(0, DataArea, Out.data()), DataArea);
    EXPECT_EQ(Out, Data);
    Again.PutBuffer(Read);
    CloseBlob();

    // Without the table's cipher the file does not open.
    FDataFile.SetCipherData(nullptr);
    EXPECT_EQ(RaisedBy([&] { OpenBlob(); }).Code, VESKAR_NOTSUFFTABLERIGHTS);
    EXPECT_FALSE(FBlob->IsOpen());
}

TEST_P(BlobFile, OpenChecksVersionAndSignature) {
    struct TCase {
        const char* Name;
        uint8_t Version;
        bool ForeignSignature;
        uint16_t Error;
    } Cases[] = {
        {"current", 6, false, 0},
        {"older known version", 5, false, VESKAR_OLDVERSION},
        {"oldest known version", 0, false, VESKAR_OLDVERSION},
        {"unknown version", 7, false, VESKAR_BADSIGNATURE},
        {"foreign signature", 6, true, VESKAR_BADSIGNATURE},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::vector<uint8_t> Image = HeaderImage(1, 0, Case.Version);
        if (Case.ForeignSignature) Image[9] ^= 0xFF;
        WriteRaw(Image);
        const TRaisedError Raised = RaisedBy([&] { OpenBlob(); });
        EXPECT_EQ(Raised.Code, Case.Error);
        EXPECT_EQ(FBlob->IsOpen(), Case.Error == 0) << "a refused file is closed again";
        if (Case.Error) {
            EXPECT_EQ(Raised.TableName, "customer");
        }
        if (FBlob->IsOpen()) CloseBlob();
    }
}

TEST_P(BlobFile, TheDefaultSignatureOpensUnderAnotherEngineSignature) {
    CreateBlob();
    CloseBlob();
    FEngine->SetSignature("Another Signature");
    EXPECT_EQ(RaisedBy([&] { OpenBlob(); }).Code, 0);
    CloseBlob();
    // A file made under that signature does not open under a third one.
    CreateBlob();
    CloseBlob();
    FEngine->SetSignature("A Third Signature");
    EXPECT_EQ(RaisedBy([&] { OpenBlob(); }).Code, VESKAR_BADSIGNATURE);
}

TEST_P(BlobFile, ClearHeaderCutsTheFileToItsHeader) {
    TBlobFile& Blob = CreateBlob();
    for (int32_t N = 1; N <= 3; ++N) AppendWrittenBlock(N);
    Blob.SetNextFreeBlockNumber(2);
    Blob.FlushBuffers();
    Blob.WriteHeader(false);
    Blob.FreeBuffers();
    ASSERT_EQ(Blob.GetSize(), 512 + 3 * BlockSize);

    Blob.ClearHeader();
    EXPECT_EQ(Blob.GetSize(), 512);
    EXPECT_EQ(Blob.NextEndingBlock(), 1);
    EXPECT_EQ(Blob.NextFreeBlock(), 0);
    EXPECT_EQ(Blob.UpdateStamp(), 0u);
    EXPECT_EQ(Blob.VersionNum(), 6);
    EXPECT_TRUE(Blob.HeaderIsDirty());
    EXPECT_TRUE(Blob.WriteHeader(false));
    EXPECT_EQ(Blob.UpdateStamp(), 1u);
}

TEST_P(BlobFile, StampsAndChangeDetection) {
    TBlobFile& Writer = CreateBlob();
    Writer.WriteHeader(false);
    EXPECT_FALSE(Writer.WriteHeader(false)) << "nothing to write";
    Writer.UpdateHeaderStamp();
    EXPECT_EQ(Writer.UpdateStamp(), 2u);
    EXPECT_TRUE(Writer.HeaderIsDirty());
    EXPECT_TRUE(Writer.WriteHeader(false));
    EXPECT_EQ(Writer.UpdateStamp(), 3u);
    CloseBlob();

    TBlobFile Reader(&FTable, &FDataFile);
    Reader.SetInMemory(InMemory());
    Reader.SetFileName(Name());
    Reader.OpenFile();
    TBlobFile& Other = OpenBlob();
    EXPECT_FALSE(Reader.CheckForChanges());
    Other.SetNextFreeBlockNumber(0);
    Other.UpdateHeaderStamp();
    Other.WriteHeader(false);
    EXPECT_TRUE(Reader.CheckForChanges());
    EXPECT_EQ(Reader.UpdateStamp(), 5u);
    EXPECT_FALSE(Reader.CheckForChanges());
    Reader.CloseFile();
}

TEST_P(BlobFile, CheckHeaderValidatesTheFreeBlockPointer) {
    struct TCase {
        int32_t NextEnding;
        int32_t NextFree;
        bool Valid;
    } Cases[] = {{1, 0, true}, {1, 1, false}, {4, 3, true}, {4, 4, false}, {4, -1, false}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(testing::Message() << Case.NextEnding << " " << Case.NextFree);
        std::vector<uint8_t> Image = HeaderImage(Case.NextEnding, Case.NextFree);
        Image.resize(512 + static_cast<size_t>(Case.NextEnding - 1) * BlockSize);
        WriteRaw(Image);
        TBlobFile& Blob = OpenBlob();
        const TRaisedError Raised = RaisedBy([&] { Blob.CheckHeader(); });
        EXPECT_EQ(Raised.Code, Case.Valid ? 0 : VESKAR_HEADERCORRUPT);
        EXPECT_EQ(Blob.ValidBlockNumber(Case.NextFree), Case.Valid);
        CloseBlob();
    }
}

// Crafted damage, verified and then repaired: the exact lines of both modes.
TEST_P(BlobFile, RepairHeaderReportsAndFixesCraftedDamage) {
    struct TCase {
        const char* Name;
        int32_t Tail;        // bytes of a partial block after 3 whole blocks
        int32_t NextEnding;  // stored
        int32_t NextFree;    // stored
        std::vector<std::string> Findings;
        int32_t FixedNextFree;
    };
    const std::string Aligned = "BLOB blocks not aligned on even block size boundaries";
    const std::string Count = "Physical BLOB block count not correct";
    const std::string Free = "Invalid free BLOB block pointer in header";
    const std::vector<TCase> Cases = {
        {"sound", 0, 4, 2, {}, 2},
        {"partial block", 100, 4, 0, {Aligned}, 0},
        {"partial block and count", 100, 2, 3, {Aligned, Count}, 3},
        {"count and free pointer", 0, 9, 7, {Count, Free}, 0},
        {"negative free pointer", 0, 4, -1, {Free}, 0},
        {"all three", 511, 1, 4, {Aligned, Count, Free}, 0},
    };
    for (const TCase& Case : Cases) {
        for (const bool VerifyOnly : {true, false}) {
            SCOPED_TRACE(testing::Message() << Case.Name << (VerifyOnly ? " verify" : " repair"));
            std::vector<uint8_t> Image = HeaderImage(Case.NextEnding, Case.NextFree, 6);
            Image.resize(512 + 3 * BlockSize + static_cast<size_t>(Case.Tail), 0x5A);
            WriteRaw(Image);
            TBlobFile& Blob = OpenBlob();

            std::vector<std::string> Lines;
            const bool Valid = Blob.RepairHeader([&](const std::string& L) { Lines.push_back(L); }, VerifyOnly);
            std::vector<std::string> Expected = Case.Findings;
            if (!VerifyOnly)
                for (std::string& Line : Expected) Line += ", error fixed";
            EXPECT_EQ(Lines, Expected);
            EXPECT_EQ(Valid, Case.Findings.empty());

            if (VerifyOnly) {
                EXPECT_EQ(Blob.GetSize(), static_cast<int64_t>(Image.size()));
                EXPECT_EQ(Blob.NextEndingBlock(), Case.NextEnding);
                EXPECT_EQ(Blob.NextFreeBlock(), Case.NextFree);
                EXPECT_FALSE(Blob.HeaderIsDirty());
            } else {
                EXPECT_EQ(Blob.GetSize(), 512 + 3 * BlockSize);
                EXPECT_EQ(Blob.NextEndingBlock(), 4);
                EXPECT_EQ(Blob.NextFreeBlock(), Case.FixedNextFree);
                EXPECT_EQ(Blob.VersionNum(), 6);
                EXPECT_TRUE(Blob.HeaderIsDirty());
                Lines.clear();
                EXPECT_TRUE(Blob.RepairHeader([&](const std::string& L) { Lines.push_back(L); }, true));
                EXPECT_TRUE(Lines.empty()) << "a repaired header verifies clean";
                EXPECT_EQ(RaisedBy([&] { Blob.CheckHeader(); }).Code, 0);
            }
            CloseBlob();
        }
    }
}

TEST_P(BlobFile, RepairThroughTheCursorLog) {
    static std::vector<std::string>* Captured = nullptr;
    std::vector<std::string> Lines;
    Captured = &Lines;
    InstallCursorLogProc([](TDataCursor*, const std::string& Message) { Captured->push_back(Message); });
    std::vector<uint8_t> Image = HeaderImage(3, 0, 6);
    Image.resize(512 + 2 * BlockSize + 7);
    WriteRaw(Image);
    TBlobFile& Blob = OpenBlob();
    int Anchor = 0;
    EXPECT_FALSE(Blob.RepairHeader(reinterpret_cast<TDataCursor*>(&Anchor), false));
    InstallCursorLogProc(nullptr);
    Captured = nullptr;
    EXPECT_EQ(Lines, std::vector<std::string>{
                         "BLOB blocks not aligned on even block size boundaries, error fixed"});
    EXPECT_EQ(Blob.GetSize(), 512 + 2 * BlockSize);
}

TEST_P(BlobFile, RemoteHeaderComesFromTheReply) {
    TBlobFile& Blob = NewBlob();
    const std::vector<uint8_t> Image = HeaderImage(12, 5);
    auto Item = [](const std::vector<uint8_t>& Bytes) {
        std::string Out(4, '\0');
        const uint32_t Length = static_cast<uint32_t>(Bytes.size());
        std::memcpy(Out.data(), &Length, 4);
        return Out + std::string(Bytes.begin(), Bytes.end());
    };
    TReplyBuffer Reply(Item(Image));
    Blob.UnpackStaticTableInfo(Reply);
    EXPECT_EQ(Blob.NextEndingBlock(), 12);
    EXPECT_EQ(Blob.NextFreeBlock(), 5);

    TReplyBuffer Short(Item(std::vector<uint8_t>(100)));
    EXPECT_EQ(RaisedBy([&] { Blob.UnpackStaticTableInfo(Short); }).Code, VESKAR_UNCOMPRESS);
    EXPECT_EQ(Blob.NextEndingBlock(), 12) << "a refused reply leaves the header alone";
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, BlobFile, ::testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& Info) {
                             return Info.param ? "Memory" : "Disk";
                         });

}  // namespace
}  // namespace veskar
