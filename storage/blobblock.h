// The BLOB file's stored records (its 512-byte header and the 18-byte header
// of each block) and the cached block TBlock.
//
// Block n (from 1) of a BLOB file lies at 512 + (n - 1) x BlobBlockSize: the
// 18-byte block header, then a data area of BlobBlockSize - 18 bytes. A
// value's chain links its blocks through PrevNumber and NextNumber; a freed
// block's NextNumber links the free-block chain.
#pragma once

#include <cstddef>
#include <cstdint>

#include <type_traits>

#include "storage/buffer.h"
#include "storage/dataheader.h"
#include "storage/unaligned.h"

namespace veskar {

class TBlobFile;

inline constexpr int32_t BlobHeaderSize = 512;
inline constexpr int32_t BlockHeaderSize = 18;
inline constexpr uint8_t BlobFileVersion = 6;

// The header of the BLOB file; enciphered as one 512-byte buffer when the
// table is encrypted.
struct TBlobHeader {
    TUInt32LE UpdateStamp;      // raised by one at every header write
    uint8_t EmptySpace1[4] = {};
    uint8_t VersionNum = 0;     // 6
    TDigestLE FileSignature;    // the engine's signature digest
    TInt32LE NextFreeBlock;     // head of the free-block chain, 0 when empty
    TInt32LE NextEndingBlock;   // blocks used + 1
    uint8_t IsDirty = 0;        // in-memory flag, stored as it stands
    uint8_t EmptySpace[478] = {};
};
static_assert(sizeof(TBlobHeader) == BlobHeaderSize);
static_assert(alignof(TBlobHeader) == 1);
static_assert(std::is_trivially_copyable_v<TBlobHeader>);
static_assert(offsetof(TBlobHeader, VersionNum) == 8);
static_assert(offsetof(TBlobHeader, FileSignature) == 9);
static_assert(offsetof(TBlobHeader, NextFreeBlock) == 25);
static_assert(offsetof(TBlobHeader, NextEndingBlock) == 29);
static_assert(offsetof(TBlobHeader, IsDirty) == 33);

// The header at the start of every block.
struct TBlockHeader {
    TInt32LE PrevNumber;   // previous block of the chain, 0 = none
    TInt32LE NextNumber;   // next block of the chain (or of the free chain), 0 = none
    TUInt16LE Length;      // data bytes used in this block
    TInt32LE Signature;    // the value's BLOB signature (first block of a chain)
    TInt32LE TotalLength;  // the value's stored length (first block of a chain)
};
static_assert(sizeof(TBlockHeader) == BlockHeaderSize);
static_assert(alignof(TBlockHeader) == 1);
static_assert(offsetof(TBlockHeader, Length) == 8);
static_assert(offsetof(TBlockHeader, Signature) == 10);
static_assert(offsetof(TBlockHeader, TotalLength) == 14);

// One cached block of a BLOB file: its header and its data area.
//
// Length is the block's logical byte count: CopyBuffer, CopyToBuffer and the
// comparisons move or compare Length bytes (Copy takes the whole block). The
// data area stays
// allocated with the file's full BufferSize for the block's whole life (the
// base Size keeps that value), because reads and writes always move the whole
// area, also at Length 0.
//
// The data operations trust nothing read from disk: a stored Length beyond
// the data area raises 8963 (VESKAR_MEMOCORRUPT), and no operation touches a
// byte outside the area.
class TBlock : public TBuffer {
public:
    explicit TBlock(TBlobFile* Owner);

    TBlobFile* BlobFile() const { return FBlobFile; }

    // The header fields; each setter marks the block dirty only when the
    // value changes.
    int32_t PrevNumber() const { return FHeader.PrevNumber; }
    void SetPrevNumber(int32_t Value);
    int32_t NextNumber() const { return FHeader.NextNumber; }
    void SetNextNumber(int32_t Value);
    uint16_t Length() const { return FHeader.Length; }
    void SetLength(uint16_t Value);
    int32_t Signature() const { return FHeader.Signature; }
    void SetSignature(int32_t Value);
    int32_t TotalLength() const { return FHeader.TotalLength; }
    void SetTotalLength(int32_t Value);
    const TBlockHeader& Header() const { return FHeader; }

    // The size of the data area: the file's BlobBlockSize - 18.
    int32_t DataAreaSize() const;

    // Copies min(LengthToGet, Length) bytes from Offset of the data area into
    // BlobBuffer, never past the end of the area: the count copied. 10029
    // for a LengthToGet beyond the data area or an Offset outside it (or a
    // negative count); 8963 for a stored Length beyond the data area.
    int32_t GetBlockData(int32_t Offset, int32_t LengthToGet, void* BlobBuffer);
    // Stores LengthToSet bytes at Offset; Length := Offset + LengthToSet; the
    // block becomes dirty. Returns LengthToSet. 10029 when the bytes would not
    // fit the data area.
    int32_t PutBlockData(int32_t Offset, int32_t LengthToSet, const void* BlobBuffer);
    // Length := Offset and the data area from Offset on zeroed; the block
    // becomes dirty. 10029 for an Offset outside 0..BufferSize - 1.
    void TruncateBlockData(int32_t Offset);

    // Base initialisation (data area zeroed) and the header zeroed.
    void Initialize(uint8_t DefinitionPos) override;
    // From the BlobBlockSize bytes of a block just read (deciphered first
    // when the table is encrypted): the header and the data area, unless the
    // buffer must keep its contents.
    void Read(const uint8_t* ReadBuffer) override;
    // Header and data area into BlobBlockSize bytes, enciphered in place when
    // the table is encrypted; IsDirty and WriteFlag cleared.
    void Write(uint8_t* WriteBuffer) override;
    // IsDirty, Number, the whole data area and (from a block) the header.
    void Copy(const TBuffer& ToCopy) override;
    // Length bytes in (dirty) or out; Length bytes compared.
    void CopyBuffer(const void* BufferToCopy) override;
    void CopyToBuffer(void* BufferToCopyTo) const override;
    bool IsEqualTo(const TBuffer& ToCompare) const override;
    bool IsEqualToBuffer(const void* BufferToCompare) const override;

private:
    // Makes sure the data area holds the file's BufferSize bytes.
    void EnsureDataArea();
    // Length, checked against the data area (8963 when beyond it).
    int32_t CheckedLength() const;
    [[noreturn]] void RaiseError(uint16_t Code) const;

    TBlobFile* FBlobFile;
    TBlockHeader FHeader;
};

}  // namespace veskar
