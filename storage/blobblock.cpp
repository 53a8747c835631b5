#include "storage/blobblock.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/errorcodes.h"
#include "storage/blobfile.h"

namespace veskar {

TBlock::TBlock(TBlobFile* Owner) : TBuffer(Owner), FBlobFile(Owner) {}

int32_t TBlock::DataAreaSize() const {
    return FBlobFile ? std::max(FBlobFile->BufferSize(), 0) : AllocatedSize();
}

void TBlock::EnsureDataArea() {
    const int32_t Size = DataAreaSize();
    if (AllocatedSize() < Size || this->Size() != Size) SetSize(Size);
}

void TBlock::RaiseError(uint16_t Code) const {
    if (FBlobFile) FBlobFile->RaiseBlobError(Code);
    TBlobFile::RaiseBlobErrorWithoutFile(Code);
}

int32_t TBlock::CheckedLength() const {
    const int32_t Value = FHeader.Length;
    if (Value > DataAreaSize() || Value > AllocatedSize()) RaiseError(VESKAR_MEMOCORRUPT);
    return Value;
}

// --- Header fields -----------------------------------------------------------------

void TBlock::SetPrevNumber(int32_t Value) {
    if (FHeader.PrevNumber == Value) return;
    FHeader.PrevNumber = Value;
    IsDirty = true;
}

void TBlock::SetNextNumber(int32_t Value) {
    if (FHeader.NextNumber == Value) return;
    FHeader.NextNumber = Value;
    IsDirty = true;
}

void TBlock::SetLength(uint16_t Value) {
    if (FHeader.Length == Value) return;
    FHeader.Length = Value;
    IsDirty = true;
}

void TBlock::SetSignature(int32_t Value) {
    if (FHeader.Signature == Value) return;
    FHeader.Signature = Value;
    IsDirty = true;
}

void TBlock::SetTotalLength(int32_t Value) {
    if (FHeader.TotalLength == Value) return;
    FHeader.TotalLength = Value;
    IsDirty = true;
}

// --- Data area ---------------------------------------------------------------------

int32_t TBlock::GetBlockData(int32_t Offset, int32_t LengthToGet, void* BlobBuffer) {
    const int32_t AreaSize = DataAreaSize();
    if (LengthToGet < 0 || LengthToGet > AreaSize || Offset < 0 || Offset > AreaSize)
        RaiseError(VESKAR_INVALIDBLOBLEN);
    EnsureDataArea();
    // Never past the end of the data area, whatever the caller's offset.
    const int32_t Count = std::min({LengthToGet, CheckedLength(), AreaSize - Offset});
    if (Count > 0) std::memcpy(BlobBuffer, Buffer() + Offset, static_cast<size_t>(Count));
    return Count;
}

int32_t TBlock::PutBlockData(int32_t Offset, int32_t LengthToSet, const void* BlobBuffer) {
    const int32_t AreaSize = DataAreaSize();
    if (LengthToSet < 0 || LengthToSet > AreaSize || Offset < 0 ||
        Offset > AreaSize - LengthToSet)
        RaiseError(VESKAR_INVALIDBLOBLEN);
    EnsureDataArea();
    FHeader.Length = static_cast<uint16_t>(Offset + LengthToSet);
    if (LengthToSet > 0) std::memmove(Buffer() + Offset, BlobBuffer, static_cast<size_t>(LengthToSet));
    IsDirty = true;
    return LengthToSet;
}

void TBlock::TruncateBlockData(int32_t Offset) {
    const int32_t AreaSize = DataAreaSize();
    if (Offset < 0 || Offset >= AreaSize) RaiseError(VESKAR_INVALIDBLOBLEN);
    EnsureDataArea();
    FHeader.Length = static_cast<uint16_t>(Offset);
    std::memset(Buffer() + Offset, 0, static_cast<size_t>(AllocatedSize() - Offset));
    IsDirty = true;
}

// --- Buffer operations -------------------------------------------------------------------

void TBlock::Initialize(uint8_t DefinitionPos) {
    EnsureDataArea();
    TBuffer::Initialize(DefinitionPos);
    FHeader = TBlockHeader{};
}

void TBlock::Read(const uint8_t* ReadBuffer) {
    if (!MayRefresh()) return;
    EnsureDataArea();
    const int32_t BlockSize = FBlobFile ? FBlobFile->IOBlockSize() : BlockHeaderSize + AllocatedSize();
    if (BlockSize < BlockHeaderSize) return;
    const int32_t AreaSize = std::min(DataAreaSize(), BlockSize - BlockHeaderSize);
    const uint8_t* Source = ReadBuffer;
    // The read buffer belongs to the cache: the block is deciphered in a copy.
    std::vector<uint8_t> Plain;
    if (FBlobFile && FBlobFile->Encrypted()) {
        Plain.assign(ReadBuffer, ReadBuffer + BlockSize);
        FBlobFile->DecryptBuffer(Plain.data(), BlockSize);
        Source = Plain.data();
    }
    std::memcpy(&FHeader, Source, sizeof FHeader);
    if (AreaSize > 0)
        std::memcpy(Buffer(), Source + BlockHeaderSize, static_cast<size_t>(AreaSize));
    IsDirty = false;
}

void TBlock::Write(uint8_t* WriteBuffer) {
    EnsureDataArea();
    const int32_t BlockSize = FBlobFile ? FBlobFile->IOBlockSize() : BlockHeaderSize + AllocatedSize();
    if (BlockSize >= BlockHeaderSize) {
        const int32_t AreaSize = std::min(DataAreaSize(), BlockSize - BlockHeaderSize);
        std::memcpy(WriteBuffer, &FHeader, sizeof FHeader);
        if (AreaSize > 0)
            std::memcpy(WriteBuffer + BlockHeaderSize, Buffer(), static_cast<size_t>(AreaSize));
        if (FBlobFile && FBlobFile->Encrypted()) FBlobFile->EncryptBuffer(WriteBuffer, BlockSize);
    }
    IsDirty = false;
    WriteFlag = false;
}

void TBlock::Copy(const TBuffer& ToCopy) {
    IsDirty = ToCopy.IsDirty;
    Number = ToCopy.Number;
    EnsureDataArea();
    // The whole data area: the bytes behind a shorter Length belong to the
    // copied block too.
    const int32_t Count = std::min(AllocatedSize(), ToCopy.AllocatedSize());
    if (Count > 0) std::memmove(Buffer(), ToCopy.Buffer(), static_cast<size_t>(Count));
    if (const auto* Block = dynamic_cast<const TBlock*>(&ToCopy)) FHeader = Block->FHeader;
}

void TBlock::CopyBuffer(const void* BufferToCopy) {
    const int32_t Count = CheckedLength();
    if (Count > 0) std::memmove(Buffer(), BufferToCopy, static_cast<size_t>(Count));
    IsDirty = true;
}

void TBlock::CopyToBuffer(void* BufferToCopyTo) const {
    const int32_t Count = CheckedLength();
    if (Count > 0) std::memmove(BufferToCopyTo, Buffer(), static_cast<size_t>(Count));
}

bool TBlock::IsEqualTo(const TBuffer& ToCompare) const {
    const int32_t Count = CheckedLength();
    const auto* Block = dynamic_cast<const TBlock*>(&ToCompare);
    const int32_t OtherCount = Block ? Block->CheckedLength() : ToCompare.Size();
    if (Count > OtherCount || Count > ToCompare.AllocatedSize()) return false;
    return Count == 0 || std::memcmp(Buffer(), ToCompare.Buffer(), static_cast<size_t>(Count)) == 0;
}

bool TBlock::IsEqualToBuffer(const void* BufferToCompare) const {
    const int32_t Count = CheckedLength();
    return Count == 0 || std::memcmp(Buffer(), BufferToCompare, static_cast<size_t>(Count)) == 0;
}

}  // namespace veskar
