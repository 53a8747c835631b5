#include "storage/blobfile.h"

#include <algorithm>
#include <climits>

#include "foundation/engine.h"
#include "foundation/errorcodes.h"

namespace veskar {

namespace {

// A block's data area must be described by the 16-bit Length of its header.
constexpr int32_t MaxBlockDataSize = 65535;

}  // namespace

TBlobFile::TBlobFile(TBufferedFileOwner* DataTable, TDataFile* DataFile)
    : TBufferedFile(DataTable), FDataFile(DataFile) {}

TBlobFile::~TBlobFile() {
    // The blocks refer to this object: drop them while it is still whole.
    ReleaseQuietly();
}

std::string TBlobFile::GetProperFileName() const {
    return DataTable() ? DataTable()->OwnerTableName() : FileName();
}

void TBlobFile::RaiseBlobError(uint16_t Code) const {
    Engine()->RaiseError(Code, ErrorContext());
}

void TBlobFile::RaiseBlobErrorWithoutFile(uint16_t Code) { Engine()->RaiseError(Code); }

// --- The table's values ----------------------------------------------------------------

int32_t TBlobFile::BlobBlockSize() const { return FDataFile ? FDataFile->BlobBlockSize() : 0; }

bool TBlobFile::Encrypted() const { return FDataFile && FDataFile->Encrypted(); }

void TBlobFile::EncryptBuffer(void* Buffer, int32_t Size) const {
    if (Encrypted()) FDataFile->EncryptBuffer(Buffer, Size);
}

void TBlobFile::DecryptBuffer(void* Buffer, int32_t Size) const {
    if (Encrypted()) FDataFile->DecryptBuffer(Buffer, Size);
}

// --- Opening ---------------------------------------------------------------------------------

void TBlobFile::OpenFile() {
    if (IsOpen()) return;
    TBufferedFile::OpenFile();
    try {
        FHeader = TBlobHeader{};
        ReadHeader();
        if (FHeader.VersionNum != BlobFileVersion)
            RaiseBlobError(TDataEngine::ValidVersion(FHeader.VersionNum) ? VESKAR_OLDVERSION
                                                                         : VESKAR_BADSIGNATURE);
        if (!Engine()->IsAcceptedSignature(FHeader.FileSignature.Get()))
            RaiseBlobError(VESKAR_BADSIGNATURE);
        InitializeBuffers();
    } catch (...) {
        try {
            TBufferedFile::CloseFile();
        } catch (...) {
        }
        throw;
    }
}

void TBlobFile::CreateFile() {
    TBufferedFile::CreateFile();
    FHeader = TBlobHeader{};
    FHeader.VersionNum = BlobFileVersion;
    FHeader.FileSignature = Engine()->SignatureDigest();
    FHeader.NextEndingBlock = 1;
    FHeader.IsDirty = 1;
}

// --- The file's kind -------------------------------------------------------------------------

std::unique_ptr<TBuffer> TBlobFile::CreateBuffer() { return std::make_unique<TBlock>(this); }

void TBlobFile::RaiseBuffersCorrupt() { RaiseBlobError(VESKAR_MEMOCORRUPT); }

void TBlobFile::CheckFileLimits() { CheckAppendLimits(); }

void TBlobFile::IncNextEndingNumber() {
    FHeader.NextEndingBlock += 1;
    FHeader.IsDirty = 1;
}

int32_t TBlobFile::GetMaxBufferCount() {
    return ComputeMaxBufferCount(Engine()->MaxBlobBufferSize(), Engine()->MaxBlobBufferCount(),
                                 static_cast<int64_t>(sizeof(TBlock)));
}

int32_t TBlobFile::GetIOBlockSize() {
    const int32_t Size = BlobBlockSize();
    if (Size <= BlockHeaderSize || Size - BlockHeaderSize > MaxBlockDataSize) return 0;
    return Size;
}

int32_t TBlobFile::GetBufferSize() {
    const int32_t Size = GetIOBlockSize();
    return Size > 0 ? Size - BlockHeaderSize : 0;
}

int32_t TBlobFile::GetIOBlocksUsed() {
    const int32_t NextEnding = FHeader.NextEndingBlock;
    return NextEnding > 0 ? NextEnding - 1 : 0;
}

int32_t TBlobFile::GetReadAheadCount(TBufferCursor* DataCursor, uint8_t /*Direction*/) {
    if (!DataCursor) return 1;
    return std::max(DataCursor->GetReadAheadBlockCount(ReadAheadBuffers()), 1);
}

// --- Header ---------------------------------------------------------------------------------------

void TBlobFile::ReadHeader() { ReadHeaderImage(FHeader, true); }

bool TBlobFile::WriteHeader(bool ForceHeader) { return WriteHeaderImage(FHeader, ForceHeader, true); }

void TBlobFile::UpdateHeaderStamp() { StampHeader(FHeader); }

void TBlobFile::ClearHeader() {
    TBufferedFile::ClearHeader();
    FHeader.VersionNum = BlobFileVersion;
    FHeader.UpdateStamp = 0;
    FHeader.NextEndingBlock = 1;
    FHeader.NextFreeBlock = 0;
    FHeader.IsDirty = 1;
}

void TBlobFile::CheckHeader() {
    if (GetIOBlockSize() <= 0 || !ValidBlockNumber(FHeader.NextFreeBlock))
        RaiseBlobError(VESKAR_HEADERCORRUPT);
}

bool TBlobFile::CheckForChanges() { return HeaderStampMoved(); }

int32_t TBlobFile::BlocksInFile(int64_t Size) {
    const int32_t BlockSize = GetIOBlockSize();
    if (BlockSize <= 0 || Size <= BlobHeaderSize) return 0;
    // NextEndingBlock must stay representable.
    return static_cast<int32_t>(std::min<int64_t>((Size - BlobHeaderSize) / BlockSize, INT32_MAX - 1));
}

bool TBlobFile::RepairHeader(TDataCursor* DataCursor, bool VerifyOnly) {
    return RepairHeader([DataCursor](const std::string& Message) { CursorLog(DataCursor, Message); },
                        VerifyOnly);
}

bool TBlobFile::RepairHeader(const THeaderLogProc& Log, bool VerifyOnly) {
    bool Valid = true;
    auto Report = [&](const std::string& Finding) {
        Valid = false;
        if (Log) Log(VerifyOnly ? Finding : Finding + ", error fixed");
    };

    const int32_t BlockSize = GetIOBlockSize();
    int64_t Size = 0;
    {
        TFileSectionLock Section(*this);
        Size = GetSize();
    }
    // The length checks need a usable block size; without one (a damaged data
    // header) nothing about the blocks can be judged here.
    if (BlockSize > 0) {
        // 1. A partial block at the end.
        if (Size > BlobHeaderSize && (Size - BlobHeaderSize) % BlockSize != 0) {
            Report("BLOB blocks not aligned on even block size boundaries");
            if (!VerifyOnly) {
                CutFile(Size - (Size - BlobHeaderSize) % BlockSize);
            }
        }
        // 2. The block count.
        const int32_t Blocks = BlocksInFile(Size);
        if (FHeader.NextEndingBlock != Blocks + 1) {
            Report("Physical BLOB block count not correct");
            if (!VerifyOnly) FHeader.NextEndingBlock = Blocks + 1;
        }
        // 3. The free-block chain's head, judged against the blocks that are
        // in the file in both modes.
        const int32_t NextFree = FHeader.NextFreeBlock;
        if (NextFree < 0 || NextFree > Blocks) {
            Report("Invalid free BLOB block pointer in header");
            if (!VerifyOnly) FHeader.NextFreeBlock = 0;
        }
    }
    if (!VerifyOnly) {
        FHeader.VersionNum = BlobFileVersion;
        FHeader.IsDirty = 1;
    }
    return Valid;
}

// --- Header values -----------------------------------------------------------------------------

int32_t TBlobFile::GetNextFreeBlockNumber() const {
    const int32_t NextFree = FHeader.NextFreeBlock;
    return NextFree != 0 ? NextFree : static_cast<int32_t>(FHeader.NextEndingBlock);
}

void TBlobFile::SetNextFreeBlockNumber(int32_t Value) {
    if (FHeader.NextFreeBlock == Value) return;
    FHeader.NextFreeBlock = Value;
    FHeader.IsDirty = 1;
}

bool TBlobFile::ValidBlockNumber(int32_t Value) {
    if (Value == 0) return true;
    return FHeader.NextEndingBlock > 1 && Value > 0 && Value <= GetIOBlocksUsed();
}

// --- Remote tables --------------------------------------------------------------------------------

void TBlobFile::UnpackStaticTableInfo(TReplyReader& Reply) {
    TBlobHeader Image{};
    Reply.Unpack(&Image, BlobHeaderSize);
    FHeader = Image;
}

}  // namespace veskar
