#include "storage/bufferedfile.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "foundation/engine.h"
#include "foundation/errorcodes.h"

namespace veskar {

namespace {

// Empties a vector and gives its memory back.
template <class T>
void ReleaseVector(std::vector<T>& Vector) noexcept {
    std::vector<T>().swap(Vector);
}

}  // namespace

TBufferedFile::TBufferedFile(TBufferedFileOwner* DataTable) : FDataTable(DataTable) {}

TBufferedFile::~TBufferedFile() { ReleaseQuietly(); }

void TBufferedFile::ReleaseQuietly() noexcept {
    try {
        if (IsOpen())
            TBufferedFile::CloseFile();
        else
            FreeBuffers();
    } catch (...) {
    }
}

// --- Opening ---------------------------------------------------------------------

void TBufferedFile::OpenFile() {
    if (!IsOpen()) TEngineFile::OpenFile();
}

void TBufferedFile::CloseFile() {
    if (!IsOpen()) return;
    FreeBuffers();
    TEngineFile::CloseFile();
}

void TBufferedFile::CreateFile() {
    FreeBuffers();
    TEngineFile::CreateFile();
}

// --- Owner -------------------------------------------------------------------------

std::string TBufferedFile::TableName() const {
    return FDataTable ? FDataTable->OwnerTableName() : std::string();
}

std::string TBufferedFile::ProperDataDirectoryName() const {
    return FDataTable ? FDataTable->OwnerDataDirectoryName() : std::string();
}

bool TBufferedFile::WrittenTo() const {
    return FDataTable ? FDataTable->OwnerWrittenTo() : FWrittenTo;
}

void TBufferedFile::SetWrittenTo() {
    if (FDataTable)
        FDataTable->SetOwnerWrittenTo(true);
    else
        FWrittenTo = true;
}

bool TBufferedFile::InTransaction() const {
    return FDataTable && FDataTable->OwnerInTransaction();
}

bool TBufferedFile::ForceBufferFlush() const {
    return FDataTable && FDataTable->OwnerForceBufferFlush();
}

TErrorContext TBufferedFile::ErrorContext() const {
    return {.DatabaseName = ProperDataDirectoryName(), .TableName = ProperFileName()};
}

int64_t TBufferedFile::FileSize() {
    return HeaderSize() + static_cast<int64_t>(IOBlocksUsed()) * IOBlockSize();
}

// --- Limits --------------------------------------------------------------------------

void TBufferedFile::CheckAppendLimits(int64_t MaxBlocks) {
    const bool TooManyBlocks = MaxBlocks > 0 && IOBlocksUsed() >= MaxBlocks;
    const bool TooLarge = FileSize() + IOBlockSize() > Engine()->MaximumFileSize();
    if (TooManyBlocks || TooLarge) Engine()->RaiseError(VESKAR_TABLEFULL, ErrorContext());
}

int32_t TBufferedFile::ComputeMaxBufferCount(int32_t MaxBufferSize, int32_t MaxBufferCount,
                                             int64_t BufferObjectSize) {
    const int64_t Size = BufferSize();
    int64_t Count = MaxBufferCount;
    if (Size > 0) Count = MaxBufferSize / (Size + std::max<int64_t>(BufferObjectSize, 0));
    return static_cast<int32_t>(std::clamp<int64_t>(Count, 1, std::max(MaxBufferCount, 1)));
}

void TBufferedFile::CheckBlockSizes() {
    const int32_t BlockSize = IOBlockSize();
    const int32_t Size = BufferSize();
    if (BlockSize <= 0 || Size <= 0 || Size > BlockSize)
        Engine()->RaiseError(VESKAR_HEADERCORRUPT, ErrorContext());
}

int32_t TBufferedFile::GetReadAheadCount(TBufferCursor* /*DataCursor*/, uint8_t /*Direction*/) {
    return 1;
}

// --- Chain and sorted list --------------------------------------------------------------

void TBufferedFile::LinkFirst(TBuffer* Buffer) {
    Buffer->PrevBuffer = nullptr;
    Buffer->NextBuffer = FFirstBuffer;
    if (FFirstBuffer)
        FFirstBuffer->PrevBuffer = Buffer;
    else
        FLastBuffer = Buffer;
    FFirstBuffer = Buffer;
}

void TBufferedFile::Unlink(TBuffer* Buffer) {
    if (Buffer->PrevBuffer)
        Buffer->PrevBuffer->NextBuffer = Buffer->NextBuffer;
    else if (FFirstBuffer == Buffer)
        FFirstBuffer = Buffer->NextBuffer;
    if (Buffer->NextBuffer)
        Buffer->NextBuffer->PrevBuffer = Buffer->PrevBuffer;
    else if (FLastBuffer == Buffer)
        FLastBuffer = Buffer->PrevBuffer;
    Buffer->PrevBuffer = nullptr;
    Buffer->NextBuffer = nullptr;
}

void TBufferedFile::MoveToFront(TBuffer* Buffer) {
    if (FFirstBuffer == Buffer) return;
    Unlink(Buffer);
    LinkFirst(Buffer);
}

void TBufferedFile::DropBuffer(TBuffer* Buffer) {
    const size_t Pos = LowerBound(Buffer->Number);
    if (Pos >= FBuffers.size() || FBuffers[Pos].get() != Buffer) return;
    Unlink(Buffer);
    FBuffers.erase(FBuffers.begin() + static_cast<std::ptrdiff_t>(Pos));
}

size_t TBufferedFile::LowerBound(int32_t BufferNum) const {
    const auto It = std::lower_bound(
        FBuffers.begin(), FBuffers.end(), BufferNum,
        [](const std::unique_ptr<TBuffer>& Buffer, int32_t Num) { return Buffer->Number < Num; });
    return static_cast<size_t>(It - FBuffers.begin());
}

TBuffer* TBufferedFile::CachedBuffer(int32_t Number) const {
    const size_t Pos = LowerBound(Number);
    if (Pos < FBuffers.size() && FBuffers[Pos]->Number == Number) return FBuffers[Pos].get();
    return nullptr;
}

// --- Taking buffers ----------------------------------------------------------------------

namespace {

bool IsReusable(const TBuffer& Buffer) {
    return !Buffer.IsDirty && !Buffer.WriteFlag && Buffer.UseCount == 0;
}

}  // namespace

TBuffer* TBufferedFile::FindVictim() {
    auto LeastRecentReusable = [this]() -> TBuffer* {
        for (TBuffer* Buffer = FLastBuffer; Buffer; Buffer = Buffer->PrevBuffer)
            if (IsReusable(*Buffer)) return Buffer;
        return nullptr;
    };
    if (Exclusive()) {
        if (FBufferAll) return nullptr;
        for (;;) {
            if (TBuffer* Victim = LeastRecentReusable()) return Victim;
            if (!FlushBuffers()) return nullptr;
        }
    }
    // A shared file keeps its dirty buffers until the table flushes them.
    if (static_cast<int64_t>(FWriteBuffers.size()) + FReadAheadBuffers <
        static_cast<int64_t>(FBuffers.size()))
        return LeastRecentReusable();
    return nullptr;
}

std::unique_ptr<TBuffer> TBufferedFile::TakeBuffer(uint8_t DefinitionPos, int32_t BufferNum) {
    auto MakeNew = [&]() {
        std::unique_ptr<TBuffer> Buffer = CreateBuffer();
        Buffer->Initialize(DefinitionPos);
        Buffer->Number = BufferNum;
        return Buffer;
    };
    if (static_cast<int64_t>(FBuffers.size()) < FBufferCapacity) return MakeNew();
    TBuffer* Victim = FindVictim();
    if (!Victim) {
        FBufferCapacity += std::max(BufferExpand(), 1);
        return MakeNew();
    }
    const size_t Pos = LowerBound(Victim->Number);
    if (Pos >= FBuffers.size() || FBuffers[Pos].get() != Victim) RaiseBuffersCorrupt();
    std::unique_ptr<TBuffer> Buffer = std::move(FBuffers[Pos]);
    FBuffers.erase(FBuffers.begin() + static_cast<std::ptrdiff_t>(Pos));
    Unlink(Victim);
    Victim->Initialize(DefinitionPos);
    Victim->Number = BufferNum;
    return Buffer;
}

TBuffer* TBufferedFile::AddBuffer(uint8_t DefinitionPos, int32_t BufferNum) {
    std::unique_ptr<TBuffer> Buffer = TakeBuffer(DefinitionPos, BufferNum);
    const size_t Pos = LowerBound(BufferNum);
    if (Pos < FBuffers.size() && FBuffers[Pos]->Number == BufferNum) RaiseBuffersCorrupt();
    TBuffer* Result = Buffer.get();
    FBuffers.insert(FBuffers.begin() + static_cast<std::ptrdiff_t>(Pos), std::move(Buffer));
    LinkFirst(Result);
    return Result;
}

// --- GetBuffer / PutBuffer -------------------------------------------------------------------

bool TBufferedFile::GetBuffer(TBufferCursor* DataCursor, uint8_t DefinitionPos, int32_t BufferNum,
                              bool ReadAhead, uint8_t Direction, TBuffer*& BufferToGet) {
    BufferToGet = nullptr;
    if (BufferNum <= 0) RaiseBuffersCorrupt();
    CheckBlockSizes();
    const int64_t BlocksUsed = IOBlocksUsed();

    if (BufferNum == BlocksUsed + 1) {
        // A new block at the end: initialised, never read.
        CheckFileLimits();
        TBuffer* Buffer = AddBuffer(DefinitionPos, BufferNum);
        Buffer->IncUseCount();
        ++FCacheHits;
        IncNextEndingNumber();
        BufferToGet = Buffer;
        return true;
    }

    auto Hit = [&](TBuffer* Buffer) {
        MoveToFront(Buffer);
        ++FCacheHits;
        Buffer->IncUseCount();
        BufferToGet = Buffer;
        return true;
    };
    TBuffer* Probe = FFirstBuffer;
    for (int32_t I = 0, Count = MRUBuffers(); I < Count && Probe; ++I, Probe = Probe->NextBuffer)
        if (Probe->Number == BufferNum) return Hit(Probe);
    if (TBuffer* Buffer = CachedBuffer(BufferNum)) return Hit(Buffer);

    // A miss: without strict change detection the cursor first takes the
    // table's read lock, which may show that the table was changed.
    const bool Strict = FDataTable && FDataTable->OwnerStrictChangeDetection();
    if (DataCursor && !Strict && DataCursor->TryReadLockTable()) return false;

    int64_t Count = 1;
    if (ReadAhead && (Direction == ReadDirectionForward || Direction == ReadDirectionBackward)) {
        Count = GetReadAheadCount(DataCursor, Direction);
        if (Direction == ReadDirectionForward) {
            const int64_t BlocksLeft = BlocksUsed - BufferNum + 1;
            const size_t Pos = LowerBound(BufferNum);
            // Bounded by the next cached block when the block lies between
            // cached ones, else by the end of the file.
            if (Pos > 0 && Pos < FBuffers.size())
                Count = std::min<int64_t>(Count, FBuffers[Pos]->Number - BufferNum);
            Count = std::min(Count, BlocksLeft);
        } else {
            Count = std::min<int64_t>(Count, BufferNum);
        }
        Count = std::max<int64_t>(Count, 1);
    }
    // One read stays within the size a single read can transfer.
    Count = std::min<int64_t>(Count, std::max(INT32_MAX / IOBlockSize(), 1));

    TBuffer* Buffer = ReadBlocks(DefinitionPos, BufferNum, static_cast<int32_t>(Count), Direction);
    Buffer->IncUseCount();
    BufferToGet = Buffer;
    return true;
}

void TBufferedFile::PutBuffer(TBuffer* BufferToRelease) {
    if (!BufferToRelease) return;
    BufferToRelease->DecUseCount();
    if (BufferToRelease->IsDirty && !BufferToRelease->WriteFlag) {
        FWriteBuffers.push_back(BufferToRelease);
        BufferToRelease->WriteFlag = true;
    }
}

// --- Reading blocks --------------------------------------------------------------------------

TBuffer* TBufferedFile::ReadBlocks(uint8_t DefinitionPos, int32_t BufferNum, int32_t Count,
                                   uint8_t Direction) {
    const int32_t BlockSize = IOBlockSize();
    const int32_t ReadSize = Count * BlockSize;
    const bool Backward = Direction == ReadDirectionBackward;
    // A backward read ends with BufferNum.
    const int64_t FirstBlock = Backward ? static_cast<int64_t>(BufferNum) - Count + 1 : BufferNum;
    const int64_t Position = HeaderSize() + (FirstBlock - 1) * BlockSize;

    ++FCacheMisses;
    // The window and the read buffer go when the read ends, also on an error;
    // a ReadFlag that a flush set inside the window and that no refresh
    // consumed goes with them.
    struct TReadWindow {
        TBufferedFile& File;
        int64_t First;
        int64_t Last;
        ~TReadWindow() {
            File.FReadSize = 0;
            File.FReadFilePos = 0;
            ReleaseVector(File.FReadBuffer);
            for (size_t Pos = File.LowerBound(static_cast<int32_t>(First));
                 Pos < File.FBuffers.size() && File.FBuffers[Pos]->Number <= Last; ++Pos)
                File.FBuffers[Pos]->ReadFlag = false;
        }
    } Window{*this, FirstBlock, FirstBlock + Count - 1};

    FReadBuffer.assign(static_cast<size_t>(ReadSize), 0);
    FReadFilePos = Position;
    FReadSize = ReadSize;
    int32_t BytesRead = 0;
    {
        TFileSectionLock Section(*this);
        if (Seek(SeekFromBeginning, Position) != Position)
            Engine()->RaiseError(VESKAR_READERR, ErrorContext());
        BytesRead = Read(FReadBuffer.data(), ReadSize, true);
    }
    // Appended blocks may still be only in the cache of an exclusive file or
    // of a transaction: a short read is accepted there.
    if (BytesRead < ReadSize && !((Exclusive() || InTransaction()) && WrittenTo()))
        Engine()->RaiseError(VESKAR_READERR, ErrorContext());
    ++FReads;
    FTotalReads += BytesRead;

    // The blocks are handed out so that BufferNum comes last and ends at the
    // front of the chain. The blocks read are numbered from the real start of
    // the read, so a short backward read misses BufferNum.
    const int32_t BlocksRead = BytesRead / BlockSize;
    auto HandOut = [&](int64_t Block) {
        const uint8_t* Data =
            FReadBuffer.data() + static_cast<size_t>(Block - FirstBlock) * BlockSize;
        TBuffer* Buffer = CachedBuffer(static_cast<int32_t>(Block));
        if (Buffer) {
            Buffer->Read(Data);
            return;
        }
        // A block that does not unpack (a damaged page) must not stay cached
        // as an empty buffer: the next request would take it for valid.
        Buffer = AddBuffer(DefinitionPos, static_cast<int32_t>(Block));
        try {
            Buffer->Read(Data);
        } catch (...) {
            DropBuffer(Buffer);
            throw;
        }
    };
    if (Backward) {
        for (int64_t Block = FirstBlock; Block < FirstBlock + BlocksRead; ++Block) HandOut(Block);
    } else {
        for (int64_t Block = FirstBlock + BlocksRead - 1; Block >= FirstBlock; --Block)
            HandOut(Block);
    }

    if (BufferNum >= FirstBlock + BlocksRead) RaiseBuffersCorrupt();
    TBuffer* Result = CachedBuffer(BufferNum);
    if (!Result) RaiseBuffersCorrupt();
    return Result;
}

// --- Writing blocks ----------------------------------------------------------------------------

void TBufferedFile::WriteRun(const std::vector<TBuffer*>& Run) {
    const int32_t BlockSize = IOBlockSize();
    const int32_t Length = static_cast<int32_t>(Run.size()) * BlockSize;
    const int64_t Position = HeaderSize() + static_cast<int64_t>(Run.front()->Number - 1) * BlockSize;
    FWriteBuffer.assign(static_cast<size_t>(Length), 0);
    for (size_t I = 0; I < Run.size(); ++I) Run[I]->Write(FWriteBuffer.data() + I * BlockSize);
    {
        TFileSectionLock Section(*this);
        if (Seek(SeekFromBeginning, Position) != Position)
            Engine()->RaiseError(VESKAR_WRITEERR, ErrorContext());
        Write(FWriteBuffer.data(), Length);
    }
    SetWrittenTo();
    ++FWrites;

    // A read in progress took the older bytes of these blocks: its refresh of
    // the cached ones is skipped (ReadFlag), and the bytes it holds are
    // replaced by those now in the file, for blocks that are handed out to
    // buffers made after this write.
    if (FReadSize <= 0) return;
    const int64_t ReadEnd = FReadFilePos + FReadSize;
    for (size_t I = 0; I < Run.size(); ++I) {
        const int64_t BlockPos = Position + static_cast<int64_t>(I) * BlockSize;
        if (BlockPos < FReadFilePos || BlockPos >= ReadEnd) continue;
        Run[I]->ReadFlag = true;
        const int64_t Bytes = std::min<int64_t>(BlockSize, ReadEnd - BlockPos);
        std::memcpy(FReadBuffer.data() + (BlockPos - FReadFilePos),
                    FWriteBuffer.data() + I * BlockSize, static_cast<size_t>(Bytes));
    }
}

bool TBufferedFile::FlushBuffers() {
    if (Exclusive()) {
        // An exclusive file writes every released dirty buffer, in block order.
        FWriteBuffers.clear();
        for (const auto& Buffer : FBuffers)
            if (Buffer->WriteFlag && Buffer->UseCount == 0) FWriteBuffers.push_back(Buffer.get());
    }
    if (FWriteBuffers.empty()) return false;
    CheckBlockSizes();

    std::vector<TBuffer*> List;
    List.swap(FWriteBuffers);
    const int32_t MaxRun = std::max(INT32_MAX / IOBlockSize(), 1);
    size_t Next = 0;
    std::vector<TBuffer*> Run;
    try {
        while (Next < List.size()) {
            Run.assign(1, List[Next]);
            while (Next + Run.size() < List.size() &&
                   static_cast<int32_t>(Run.size()) < MaxRun &&
                   List[Next + Run.size()]->Number == Run.back()->Number + 1)
                Run.push_back(List[Next + Run.size()]);
            for (TBuffer* Buffer : Run)
                if (Buffer->UseCount > 0) RaiseBuffersCorrupt();
            WriteRun(Run);
            Next += Run.size();
            Run.clear();
        }
    } catch (...) {
        // What was not written stays dirty and on the write list.
        for (TBuffer* Buffer : Run) {
            Buffer->IsDirty = true;
            Buffer->WriteFlag = true;
        }
        FWriteBuffers.assign(List.begin() + static_cast<std::ptrdiff_t>(Next), List.end());
        ReleaseVector(FWriteBuffer);
        throw;
    }
    ReleaseVector(FWriteBuffer);
    return true;
}

// --- Cache size -------------------------------------------------------------------------------

void TBufferedFile::FreeBuffers() {
    FWriteBuffers.clear();
    FFirstBuffer = nullptr;
    FLastBuffer = nullptr;
    FBuffers.clear();
}

void TBufferedFile::AdjustBuffers() {
    const int32_t MaxCount = GetMaxBufferCount();
    bool Flushed = false;
    while (static_cast<int64_t>(FBuffers.size()) > MaxCount) {
        TBuffer* Victim = nullptr;
        for (TBuffer* Buffer = FLastBuffer; Buffer && !Victim; Buffer = Buffer->PrevBuffer)
            if (IsReusable(*Buffer)) Victim = Buffer;
        if (!Victim) {
            if (Exclusive() && !Flushed) {
                Flushed = true;
                if (FlushBuffers()) continue;
            }
            break;
        }
        const size_t Pos = LowerBound(Victim->Number);
        if (Pos >= FBuffers.size() || FBuffers[Pos].get() != Victim) RaiseBuffersCorrupt();
        Unlink(Victim);
        FBuffers.erase(FBuffers.begin() + static_cast<std::ptrdiff_t>(Pos));
    }
    FBufferCapacity = std::max(static_cast<int32_t>(FBuffers.size()), MaxCount);
    FWriteBuffers.reserve(static_cast<size_t>(FBufferCapacity));
}

void TBufferedFile::InitializeBuffers() {
    FCacheHits = 0;
    FCacheMisses = 0;
    FReads = 0;
    FTotalReads = 0;
    FWrites = 0;
    FBufferCapacity = GetMaxBufferCount();
    FWriteBuffers.reserve(static_cast<size_t>(std::max(FBufferCapacity, 0)));
    FReadAheadBuffers = GetDefaultReadAheadBuffers();
}

// --- Header ---------------------------------------------------------------------------------------

void TBufferedFile::ClearHeader() { CutFile(HeaderSize()); }

void TBufferedFile::EncryptBuffer(void* /*Buffer*/, int32_t /*Size*/) const {}

void TBufferedFile::DecryptBuffer(void* /*Buffer*/, int32_t /*Size*/) const {}

void TBufferedFile::ReadImage(int64_t Offset, void* Image, int32_t Size, bool Enciphered) {
    int32_t Count;
    {
        TFileSectionLock Section(*this);
        if (Seek(SeekFromBeginning, Offset) != Offset) RaiseFileError(VESKAR_READERR);
        Count = Read(Image, Size, true);
    }
    if (Count < Size) RaiseFileError(VESKAR_READERR);
    if (Enciphered) DecryptBuffer(Image, Size);
}

void TBufferedFile::WriteImage(int64_t Offset, const void* Image, int32_t Size, bool Enciphered) {
    const void* Data = Image;
    std::vector<uint8_t> Copy;
    if (Enciphered) {
        const auto* Bytes = static_cast<const uint8_t*>(Image);
        Copy.assign(Bytes, Bytes + Size);
        EncryptBuffer(Copy.data(), Size);
        Data = Copy.data();
    }
    TFileSectionLock Section(*this);
    if (Seek(SeekFromBeginning, Offset) != Offset) RaiseFileError(VESKAR_WRITEERR);
    Write(Data, Size);
}

void TBufferedFile::CutFile(int64_t NewSize) {
    {
        TFileSectionLock Section(*this);
        if (Seek(SeekFromBeginning, NewSize) != NewSize) RaiseFileError(VESKAR_WRITEERR);
        const uint8_t Nothing = 0;
        Write(&Nothing, 0);
    }
    if (ForceBufferFlush()) Flush();
    SetWrittenTo();
}

bool TBufferedFile::HeaderStampMoved() {
    const uint32_t Stamp = LastUpdateStamp();
    ReadHeader();
    return LastUpdateStamp() != Stamp;
}

}  // namespace veskar
